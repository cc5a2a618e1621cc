#!/usr/bin/env bash
# Images a logical drive with Ctrl+I (the FAT12 drive F:, 16384 sectors) and checks the image
# file byte for byte against the disk; a second image under the same name asks before replacing:
# No keeps the first file, Yes writes it again; Esc in the dialog writes nothing.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
kv_start
kv_wait "HDD 80h"

kv_keys Down Down Down Down Down Down
kv_wait "Logical drive F:"
kv_wait "DEMO_FAT12"
kv_keys C-i
kv_wait "SAVE IN DOS REAL MODE"
kv_wait "File name: Drive_F.dim"
kv_see "Result: C:\\Drive_F.dim"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
image="$KV_WORK/c/Drive_F.dim"
kv_wait_size "$image" $(( 16384 * 512 ))
kv_wait_gone "Creating image of the drive."
kv_disk_bytes 260096 16384 | cmp -s - "$image" || kv_fail "image differs from the drive's sectors"
[ "$(ls "$KV_WORK/c")" = "Drive_F.dim" ] || kv_fail "unexpected files in C: $(ls "$KV_WORK/c")"

# The same name again: No keeps the file as it is.
echo "marker" > "$image"
kv_keys Tab                    # Tab acts as Ctrl+I
kv_wait "File name: Drive_F.dim"
kv_keys Enter
kv_wait "File already exists. Replace?"
kv_keys n
kv_wait_gone "File already exists. Replace?"
kv_wait "F1-Help  ENTER-Scan"
[ "$(cat "$image")" = "marker" ] || kv_fail "declining the replacement changed the file"

# Yes writes it again.
kv_keys C-i
kv_wait "File name: Drive_F.dim"
kv_keys Enter
kv_wait "File already exists. Replace?"
kv_keys y
kv_wait_gone "File already exists. Replace?"
kv_wait_size "$image" $(( 16384 * 512 ))
kv_wait_gone "Creating image of the drive."
kv_disk_bytes 260096 16384 | cmp -s - "$image" || kv_fail "the replaced image differs from the drive's sectors"

# Esc in the dialog: nothing is written.
kv_keys C-i
kv_wait "SAVE IN DOS REAL MODE"
kv_esc "F1-Help  ENTER-Scan"
[ "$(ls "$KV_WORK/c")" = "Drive_F.dim" ] || kv_fail "unexpected files in C: $(ls "$KV_WORK/c")"

kv_quit
kv_pass
