#!/usr/bin/env bash
# A GPT disk (sfdisk --label gpt, FAT16 EFI system partition, Microsoft reserved, NTFS basic
# data) in a real terminal: the Drives list shows its entries, the disk panel its table and GUID,
# a partition panel its type and name, and the NTFS volume browses.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
disk=$KV_WORK/gpt.img
truncate -s 32M "$disk"
sfdisk -q --no-reread --no-tell-kernel "$disk" >/dev/null <<'SFDISK'
label: gpt
label-id: 4B56D15C-0000-4000-8000-0000000000E2
unit: sectors
start=2048, size=16384, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name="EFI system partition"
start=18432, size=2048, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE, name="Microsoft reserved partition"
start=20480, size=40960, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name="Daten"
SFDISK
mkfs.fat -F 16 -s 1 -n KVEFI --offset=2048 "$disk" 8192 >/dev/null 2>&1
printf 'hello from GPT\n' >"$KV_WORK/hello.txt"
ntfs=$KV_WORK/ntfs.img
truncate -s $((40960 * 512)) "$ntfs"
mkntfs -F -Q -q -L KVGPT "$ntfs" 2>/dev/null
ntfscp -q "$ntfs" "$KV_WORK/hello.txt" HELLO.TXT >/dev/null
dd if="$ntfs" of="$disk" bs=1M seek=$((20480 * 512)) oflag=seek_bytes conv=notrunc status=none
kv_use_disk "$disk"
kv_start
kv_wait "HDD 80h"
kv_see "recovers files and partitions from FAT, exFAT and NTFS"
kv_see "Partition table: GPT"
kv_see "Disk GUID: 4B56D15C-0000-4000-8000-0000000000E2"
kv_see "└─► MS reserved"

kv_keys Down Down
kv_wait "GPT partition 80h"
kv_see "Microsoft reserved partition"
kv_see "Ctrl+I-Image   Ctrl+S-Sectors"
# F1 on it: the page of a partition without a letter (not the logical drive's, whose keys it
# does not take).
kv_keys F1
kv_wait " PARTITION INFORMATION "
kv_see "     Ctrl + S - run Disk Viewer to preview the partition's"
kv_esc "Microsoft reserved partition"

kv_keys Down
kv_wait "Logical drive D:"
kv_see "Name:        Daten"
kv_see "File system: NTFS"
kv_keys Enter
kv_wait "D:\\"
kv_wait "HELLO    TXT"
kv_esc "Logical drive D:"
kv_quit
kv_disk_unchanged
kv_pass
