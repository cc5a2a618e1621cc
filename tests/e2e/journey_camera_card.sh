#!/usr/bin/env bash
# A camera card (the exFAT fixture volume on a GPT basic-data partition) in long-name mode: its
# Drives-list row says exFAT, Ctrl+U on it brings back every deleted file that can come back
# under its own name into Logical_C in a few keys (the overwritten one is refused), each byte
# as the fixture's manifest says; then marks on the card's folders copy a set with one question.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
F=$(dirname "$KV_PROGRAM")/fixtures
crc32() { gzip -c | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n'; }
disk=$KV_WORK/card.img
truncate -s 24M "$disk"
sfdisk -q --no-reread --no-tell-kernel "$disk" >/dev/null <<'SFDISK'
label: gpt
unit: sectors
start=2048, size=2048, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE, name="Microsoft reserved partition"
start=4096, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name="camera card"
SFDISK
dd if="$F/exfat_main.img" of="$disk" bs=512 seek=4096 conv=notrunc status=none
kv_use_disk "$disk"
KV_NAMES=long kv_start
kv_wait "HDD 80h"

KV_SENT=0
count_keys() { KV_SENT=$(( KV_SENT + $# )); kv_keys "$@"; }
count_keys Down Down
kv_wait "File system: exFAT"
kv_see "Name:        camera card"
count_keys C-u
kv_wait "Names: long"
kv_wait "Result: C:\\Logical_C"
count_keys Enter
kv_wait "File has been overwritten or damaged."
count_keys a
kv_wait "Copied/restored 13 of 14."
count_keys x
kv_wait_gone "Copied/restored"
[ "$KV_SENT" -le 10 ] || kv_fail "the card's deleted files took $KV_SENT keys"
n=0
while read -r _ path size crc; do
  path=${path#deleted:}
  [ -f "$KV_WORK/c/Logical_C/$path" ] || kv_fail "not recovered: $path"
  [ "$(crc32 <"$KV_WORK/c/Logical_C/$path")" = "$crc" ] || kv_fail "bytes of $path"
  [ "$(stat -c %s "$KV_WORK/c/Logical_C/$path")" = "$size" ] || kv_fail "size of $path"
  n=$((n + 1))
done < <(grep " deleted:" "$F/exfat_manifest.txt")
[ "$n" = 13 ] || kv_fail "the manifest lists $n deleted files"
[ ! -e "$KV_WORK/c/Logical_C/docs/victim.txt" ] || kv_fail "the overwritten file was written"
[ ! -e "$KV_WORK/c/Logical_C/big.bin" ] || kv_fail "a live file came with the deleted ones"
[ "$(find "$KV_WORK/c/Logical_C" -type f | wc -l)" = 13 ] || kv_fail "other files were written"

# Marks on the card's folders: DCIM and olddir (live and deleted), one Ctrl+C, one destination
# (the drive's root), one result.
kv_keys Enter
kv_wait "C:\\ "
kv_keys Tab
kv_wait "Long file name"
kv_keys Home
kv_wait "DCIM"
kv_keys Insert Down Insert
kv_wait "2 marked"
kv_keys C-c
kv_wait "Result: C:\\ "
kv_keys Enter
kv_wait "Copied/restored 38 of 38."
kv_keys x
kv_wait_gone "Copied/restored"
for path in DCIM/100CAMERA/IMG_0001.JPG DCIM/100CAMERA/IMG_0004.JPG olddir/kept2.txt; do
  crc=$(awk -v p="$path" '$2 == p || $2 == "deleted:" p { print $4 }' "$F/exfat_manifest.txt")
  [ "$(crc32 <"$KV_WORK/c/$path")" = "$crc" ] || kv_fail "marked copy: bytes of $path"
done
kv_esc "F1-Help  ENTER-Scan"
kv_disk_unchanged
kv_quit
kv_pass
