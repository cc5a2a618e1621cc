#!/usr/bin/env bash
# Backs up the MBR with Ctrl+B onto A: and checks every record of the file against the disk;
# then damages a copy of the disk (partition table and C:'s boot sector zeroed), sees that it
# shows no partitions, and starts again with -restoreMBR=80h: the drives come back from the
# backup, C: is browsed over its saved boot sector and a deleted folder is unerased from it.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
kv_start
kv_wait "HDD 80h"
kv_wait "Ctrl+B-Backup MBR"

kv_keys C-b
kv_wait 'MBR has been saved to "A:\HDD80h.MBR".'
kv_see 'software with a parameter "-RestoreMBR=80h",'
kv_see 'A:\>KORVEDAN.EXE -restoreMBR=80h'
kv_keys x
kv_wait_gone "MBR has been saved"
backup="$KV_WORK/a/HDD80h.MBR"
[ -f "$backup" ] || kv_fail "no backup file in A:"

# le32 N: four little-endian bytes.
le32() { local h; h=$(printf '%08x' "$1"); printf '%b' "\\x${h:6:2}\\x${h:4:2}\\x${h:2:2}\\x${h:0:2}"; }
# The records after the 25-byte drive record: MBR, the boot sectors of C: (FAT32) and D: (NTFS),
# then for each EBR of the extended partition its "T" record and the "B" record of its drive.
expected="$KV_WORK/expected.mbr"
{
  kv_disk_bytes 0 1
  kv_disk_bytes 2048 1
  kv_disk_bytes 92160 1
  printf T; le32 190464; kv_disk_bytes 190464 1 | tail -c +447 | head -c 64
  printf B; le32 192512; kv_disk_bytes 192512 1
  printf T; le32 258048; kv_disk_bytes 258048 1 | tail -c +447 | head -c 64
  printf B; le32 260096; kv_disk_bytes 260096 1
} > "$expected"
[ "$(stat -c %s "$backup")" = $(( 25 + $(stat -c %s "$expected") )) ] ||
  kv_fail "backup has $(stat -c %s "$backup") bytes, expected $(( 25 + $(stat -c %s "$expected") ))"
tail -c +26 "$backup" | cmp -s - "$expected" || kv_fail "backup records differ from the disk"
[ "$(head -c 1 "$backup" | od -An -tx1 | tr -d ' ')" = 80 ] || kv_fail "drive record is not for 80h"
[ "$(head -c 21 "$backup" | tail -c 4 | od -An -tu4 | tr -d ' ')" = 524288 ] ||
  kv_fail "drive record does not hold the disk's sector count"

# A second Ctrl+B asks before replacing; No keeps the file and shows no error.
kv_keys C-b
kv_wait "File already exists. Replace?"
kv_keys n
kv_wait_gone "File already exists. Replace?"
kv_not_see "Current MBR has not been saved."
tail -c +26 "$backup" | cmp -s - "$expected" || kv_fail "declining the replacement changed the backup"
kv_quit
kv_stop

# The damaged copy: no partition table, and C:'s boot sector gone.
damaged="$KV_WORK/damaged.img"
cp --sparse=always "$KV_WORK/demo.img" "$damaged"
dd if=/dev/zero of="$damaged" bs=512 seek=0 count=1 conv=notrunc status=none
dd if=/dev/zero of="$damaged" bs=512 seek=2048 count=1 conv=notrunc status=none
kv_use_disk "$damaged"
kv_start
kv_wait "HDD 80h"
kv_see "Unallocated"
kv_not_see "Logical C:"
kv_quit
kv_stop

kv_start -restoreMBR=80h
kv_wait "HDD 80h"
for row in "Logical C:" "Logical D:" "Extended" "Logical E:" "Logical F:"; do kv_see "$row"; done
kv_keys Down
kv_wait "Volume label:        DEMO_FAT32"
kv_keys Enter
kv_wait "AVOUR~1 MP3"
kv_keys Down Down C-u
kv_wait "Result: C:\\OLD"
kv_keys Enter
kv_wait "Copied/restored 2 of 2"
kv_same_story "$KV_WORK/c/OLD/_ECIPES.TXT" "Recipe book" 500
kv_same_story "$KV_WORK/c/OLD/_OLIDAY.TXT" "Holiday plans" 200
kv_keys x
kv_wait_gone "Copied/restored"
kv_esc "F1-Help  ENTER-Scan"
kv_quit

# The script subcommands take the same backup: C: is listed and unerased over its saved boot
# sector, and recover writes what the panel wrote.
"$KV_PROGRAM" ls --hdd "$damaged" --drive A="$KV_WORK/a" -restoreMBR=80h C: /OLD --deleted \
  >"$KV_WORK/ls.out" || kv_fail "ls with -restoreMBR: status $?"
grep -q "_ECIPES.TXT" "$KV_WORK/ls.out" || kv_fail "ls with -restoreMBR: $(cat "$KV_WORK/ls.out")"
"$KV_PROGRAM" recover --hdd "$damaged" --drive A="$KV_WORK/a" -restoreMBR=80h C: /OLD \
  --to "$KV_WORK/cli" --names=dos 2>/dev/null || kv_fail "recover with -restoreMBR: status $?"
diff -r "$KV_WORK/c/OLD" "$KV_WORK/cli/OLD" >/dev/null || kv_fail "recover with -restoreMBR differs"

# A backup with one byte too many is refused before the screen starts.
kv_stop
printf X >> "$backup"
kv_start -restoreMBR=80h
kv_wait "Error reading MBR image or file format is not correct."
kv_see "Program terminated."
kv_wait "KV-EXIT=0"
kv_disk_unchanged
kv_pass
