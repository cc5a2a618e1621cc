#!/usr/bin/env bash
# After a quick format: Ctrl+D on the Found row of the new, empty NTFS volume
# (tests/fixtures/ntfs_unfmt.img.xz) runs the deep scan, whose chooser offers the old MFT;
# Enter browses it in the file panel under the deep scan's folder, and a deleted letter of the
# old tree comes back byte-exact. The same on the quick-formatted FAT32 volume
# (tests/fixtures/make_fat_unfmt.sh): an old folder copied whole from a found tree. Ctrl+F in
# the chooser searches a tree.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
built=$(dirname "$KV_PROGRAM")/fixtures
xz -dc "$KV_SOURCE/tests/fixtures/ntfs_unfmt.img.xz" >"$KV_WORK/ntfs.img"
kv_use_disk "$KV_WORK/ntfs.img"
KV_NAMES=long kv_start
kv_wait "HDD 80h"

# The volume starts at sector 0: the disk scan finds it as a Found row.
kv_keys C-j
kv_wait "Found: 6.00 Mb - NTFS"
kv_keys Down Down
kv_wait "Logical drive ?:"
kv_keys F1
kv_wait "Ctrl + D - deep scan"
kv_esc "Logical drive ?:"
kv_keys C-d
kv_wait "Found by deep scan"
kv_see "MFT_32           NTFS    127 files"
kv_keys F1
kv_wait "FOUND BY DEEP SCAN"
kv_esc "MFT_32"
kv_keys Enter
kv_wait "FOUND BY DEEP SCAN !!!\\MFT_32\\"
kv_see "TOPLE~6A TXT"
kv_keys Tab Down Enter
kv_wait "MFT_32\\docs\\"
kv_keys Down Down Enter
kv_wait "MFT_32\\docs\\letters\\"
kv_keys Down Down Down Down Down
kv_wait "Ctrl+U-Unerase"
# The viewer previews a file of the old tree as of any volume.
kv_keys Enter
kv_wait "letter03.txt (restored)"
kv_esc "Ctrl+U-Unerase"
kv_keys C-u
kv_wait "File name: letter03.txt"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
kv_wait_file "$KV_WORK/c/letter03.txt"
kv_result "Copied/restored 1 of 1."
want=$(grep ' deleted:docs/letters/letter03.txt$' "$KV_SOURCE/tests/fixtures/ntfs_unfmt_manifest.txt" | cut -d' ' -f1)
[ "$(sha256sum <"$KV_WORK/c/letter03.txt" | cut -d' ' -f1)" = "$want" ] ||
  kv_fail "the deleted letter of the old tree differs from the manifest"
# Ctrl+D in a found tree's panel starts no scan of its own; Esc goes back to the chooser.
kv_keys C-d
kv_not_see "Deep scan"
kv_esc "Found by deep scan"
# Ctrl+F in the chooser searches the tree; Enter at the match opens the panel in its folder.
kv_keys C-f
kv_wait "Type file name or mask to search by:"
kv_type "frag2.bin"
kv_keys Enter
kv_wait "Found:    frag2.bin"
kv_keys Enter
kv_wait "MFT_32\\SRC\\"
kv_see "FRAG1    BIN"
kv_esc "Found by deep scan"
kv_esc "Logical drive ?:"
# Ctrl+D in the file panel of the new volume: the same scan, the same tree.
kv_keys Enter
kv_wait "?:\\"
kv_keys C-d
kv_wait "Found by deep scan"
kv_see "MFT_32           NTFS    127 files"
kv_esc "Tab-"
kv_esc "Logical drive ?:"
kv_quit "Drives"
kv_stop

# FAT32: the old letters folder of DIR_3, deleted letter included, copied whole.
cp "$built/fat_unfmt.img" "$KV_WORK/fat.img"
kv_use_disk "$KV_WORK/fat.img"
KV_NAMES=long kv_start
kv_wait "HDD 80h"
kv_keys C-j
kv_wait "Found: "
kv_keys Down Down C-d
kv_wait "Found by deep scan"
kv_see "FAT_1292"
kv_see "FAT32"
kv_keys Enter
kv_wait "DEEP SCAN !!!\\FAT_1292\\"
kv_see "D0000003"
kv_keys Tab
kv_wait "DIR_3 "
kv_keys Home Enter
kv_wait "FAT_1292\\DIR_3\\"
kv_keys Down Down
kv_wait "Ctrl+C-Copy"
kv_keys C-c
kv_wait "Result: C:\\letters"
kv_keys Enter
kv_wait "Copied/restored" 30
kv_see "of 12"
kv_keys x
kv_wait_gone "Copied/restored"
count=0
while read -r sum path; do
  case $path in *DIR_3/letters/*) ;; *) continue ;; esac
  name=${path##*/}
  # A deleted entry has lost its first letter; the copy names it with "_" in its place.
  [ "${path#deleted:}" != "$path" ] && name=_${name#?}
  [ "$(sha256sum <"$KV_WORK/c/letters/$name" | cut -d' ' -f1)" = "$sum" ] ||
    kv_fail "letters/$name of the old FAT tree differs from the manifest"
  count=$((count + 1))
done <"$built/fat_unfmt_manifest.txt"
[ "$count" = 12 ] || kv_fail "the manifest lists $count letters"
kv_esc "Found by deep scan"
kv_esc "Logical drive ?:"
kv_quit "Drives"
kv_pass
