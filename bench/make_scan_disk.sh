#!/usr/bin/env bash
# Builds the disk for the partition scan benchmark in OUTDIR (skipped when already there):
#   disk1t.img  a sparse 1 TiB disk with 1 MiB alignment whose MBR (sfdisk) lists one live NTFS
#               partition; four more volumes lie on it whose table entries were deleted:
#     start sector  size     volume                          entry
#     2048          256 MiB  NTFS KVLIVE (mkntfs)            listed
#     209715200     256 MiB  FAT32 KVF32 (mkfs.fat)          deleted
#     1048576000    256 MiB  NTFS KVNTFS, first sector gone  deleted
#     1572864000    256 MiB  FAT32 KVF32B, first sector gone deleted
#     2147350528    64 MiB   FAT16 KVF16 near the disk's end deleted
# Only the volumes' metadata is written; the rest of the disk stays a hole.
# Usage: make_scan_disk.sh OUTDIR
set -euo pipefail
out=$(realpath "${1:?usage: make_scan_disk.sh OUTDIR}")
mkdir -p "$out"
need() { command -v "$1" >/dev/null || apt-get install -y "$2" >/dev/null; }
need mkntfs ntfs-3g; need mkfs.fat dosfstools; need sfdisk fdisk
[ -e "$out/disk1t.img" ] && { echo "disk in $out"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
disk=$work/disk1t.img
truncate -s 1T "$disk"
mib=2048  # sectors

# Writes volume image VOL into the disk at sector START, keeping holes.
place() { dd if="$1" of="$disk" bs=1M seek=$(($2 / mib)) conv=notrunc,sparse status=none; }
zero_sector() { dd if=/dev/zero of="$disk" bs=512 seek="$1" count=1 conv=notrunc status=none; }
ntfs() {  # ntfs START SECTORS LABEL
  local vol=$work/vol.img
  rm -f "$vol"; truncate -s $(($2 * 512)) "$vol"
  mkntfs -F -Q -q -L "$3" -p "$1" -H 255 -S 63 "$vol" 2>/dev/null
  place "$vol" "$1"; rm -f "$vol"
}
fat() {  # fat BITS START SECTORS LABEL [SECTORS_PER_CLUSTER]
  local vol=$work/vol.img
  rm -f "$vol"; truncate -s $(($3 * 512)) "$vol"
  mkfs.fat -F "$1" ${5:+-s $5} -n "$4" -h "$2" "$vol" >/dev/null
  place "$vol" "$2"; rm -f "$vol"
}

ntfs 2048 $((256 * mib)) KVLIVE
fat 32 209715200 $((256 * mib)) KVF32 1
ntfs 1048576000 $((256 * mib)) KVNTFS
fat 32 1572864000 $((256 * mib)) KVF32B 1
fat 16 2147350528 $((64 * mib)) KVF16
zero_sector 1048576000
zero_sector 1572864000

sfdisk -q --no-reread --no-tell-kernel "$disk" >/dev/null <<SFDISK
label: dos
label-id: 0x4b565343
unit: sectors
start=2048, size=$((256 * mib)), type=7
SFDISK
mv "$disk" "$out/disk1t.img"
echo "disk in $out"
