#!/usr/bin/env bash
# Extended Disk Scan (Ctrl+J, which stands for Ctrl+Enter) finds every volume of the demo disk,
# the deleted FAT16 one included, once each; the deleted volume is browsed and its files copied
# and checked on disk (its photo against the same photo copied from C:). Then, in a fresh run,
# the area scan of the last unallocated area asks before adding: N adds nothing, Y adds it.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
kv_start
kv_wait "HDD 80h"

kv_keys C-j
kv_wait "Found: 24.0 Mb - FAT16" 30
kv_wait_gone "Scanning ..."
for row in "Found: 40.0 Mb - FAT32" "Found: 48.0 Mb - NTFS" "Found: 32.0 Mb - FAT16" \
           "Found: 8.00 Mb - FAT12"; do
  kv_see "$row"
done
kv_settle
[ "$(kv_screen | grep -c 'Found:')" = 5 ] || kv_fail "expected five found rows"

# The deleted volume is the last row.
kv_keys End
kv_wait "Volume label:        LOST_PART"
kv_see "Drive's first sector:           301056"
kv_keys Enter
kv_wait "?:\\"
kv_wait "SAVED"
kv_keys Enter
kv_wait "?:\\SAVED\\"
kv_keys Down Down C-c
kv_wait "File name: FAMILY.JPG"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
kv_wait_size "$KV_WORK/c/FAMILY.JPG" 180000
kv_result "Copied/restored 1 of 1."
kv_keys Down C-c
kv_wait "File name: RECIPES.TXT"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
kv_wait_file "$KV_WORK/c/RECIPES.TXT"
kv_result "Copied/restored 1 of 1."
kv_same_story "$KV_WORK/c/RECIPES.TXT" "Recipe book" 500
kv_esc "F1-Help  ENTER-Scan"

# The same photo on C:\Pictures.
kv_keys Home Down
kv_wait "Volume label:        DEMO_FAT32"
kv_keys Enter
kv_wait "PICTURES"
kv_keys Down Enter
kv_wait "C:\\PICTURES\\"
kv_keys Down Down C-c
kv_wait "SAVE IN DOS REAL MODE"
kv_keys Tab Tab Tab Home DC DC DC DC DC DC DC DC DC DC DC DC
kv_type "BEACH.JPG"
kv_wait "Result: C:\\BEACH.JPG"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
kv_wait_size "$KV_WORK/c/BEACH.JPG" 180000
kv_result "Copied/restored 1 of 1."
cmp -s "$KV_WORK/c/BEACH.JPG" "$KV_WORK/c/FAMILY.JPG" || kv_fail "the photo from the deleted volume differs"
kv_esc "F1-Help  ENTER-Scan"
kv_quit
kv_stop

# Area scan of the unallocated space after the extended partition, where the deleted volume lies.
kv_start
kv_wait "HDD 80h"
kv_keys Down Down Down Down Down Down Down Down Down
kv_wait "Unallocated area"
kv_keys Enter
kv_wait "Detected logical drive" 30
kv_see "Drive's first sector:  301056"
kv_see "File system: FAT16"
kv_see "drive to the drives list?     [Y/N]"
kv_keys n
kv_wait_gone "Detected logical drive" 30
kv_wait_gone "Scanning ..." 30
kv_not_see "Found:"
kv_keys Enter
kv_wait "Detected logical drive" 30
kv_keys y
kv_wait "Found: 24.0 Mb - FAT16" 30
kv_wait_gone "Scanning ..." 30
kv_settle
[ "$(kv_screen | grep -c 'Found:')" = 1 ] || kv_fail "expected one found row"
kv_keys End
kv_wait "Volume label:        LOST_PART"
kv_quit
kv_pass
