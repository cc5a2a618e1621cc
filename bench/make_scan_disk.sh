#!/usr/bin/env bash
# Builds the disks for the partition scan benchmark in OUTDIR (each skipped when already there),
# two sparse 1 TiB disks that differ in their alignment. Each MBR (sfdisk) lists one live NTFS
# partition; four more volumes lie on each disk whose table entries were deleted.
#   disk1t.img    1 MiB alignment (2048-sector tracks):
#     start sector  size     volume                          entry
#     2048          256 MiB  NTFS KVLIVE (mkntfs)            listed
#     209715200     256 MiB  FAT32 KVF32 (mkfs.fat)          deleted
#     1048576000    256 MiB  NTFS KVNTFS, first sector gone  deleted
#     1572864000    256 MiB  FAT32 KVF32B, first sector gone deleted
#     2147350528    64 MiB   FAT16 KVF16 near the disk's end deleted
#   disk1t63.img  cylinder alignment (63-sector tracks, 255 heads: 16065-sector cylinders), the
#                 same volumes rounded to whole cylinders (33 cylinders, and 8 for the FAT16):
#     63            NTFS KVLIVE                              listed
#     209728575     FAT32 KVF32 (cylinder 13055)             deleted
#     1048578615    NTFS KVNTFS, first sector gone (65271)   deleted
#     1572875955    FAT32 KVF32B, first sector gone (97907)  deleted
#     2147344290    FAT16 KVF16, the last 8 cylinders        deleted
# Only the volumes' metadata is written; the rest of each disk stays a hole.
# Usage: make_scan_disk.sh OUTDIR
set -euo pipefail
out=$(realpath "${1:?usage: make_scan_disk.sh OUTDIR}")
mkdir -p "$out"
need() { command -v "$1" >/dev/null || apt-get install -y "$2" >/dev/null; }
need mkntfs ntfs-3g; need mkfs.fat dosfstools; need sfdisk fdisk

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mib=2048  # sectors

# Writes volume image VOL into the disk at sector START, keeping holes.
place() {
  dd if="$1" of="$disk" bs=1M seek=$(($2 * 512)) oflag=seek_bytes conv=notrunc,sparse status=none
}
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

# make_disk NAME LABEL_ID BIG SMALL LIVE F32 NTFS F32B F16: the five volumes at the sectors given,
# BIG sectors long each but the FAT16, which is SMALL long.
make_disk() {
  local name=$1 id=$2 big=$3 small=$4
  [ -e "$out/$name" ] && return 0
  disk=$work/$name
  truncate -s 1T "$disk"
  ntfs "$5" "$big" KVLIVE
  fat 32 "$6" "$big" KVF32 1
  ntfs "$7" "$big" KVNTFS
  fat 32 "$8" "$big" KVF32B 1
  fat 16 "$9" "$small" KVF16
  zero_sector "$7"
  zero_sector "$8"
  sfdisk -q --no-reread --no-tell-kernel "$disk" >/dev/null <<SFDISK
label: dos
label-id: $id
unit: sectors
start=$5, size=$big, type=7
SFDISK
  mv "$disk" "$out/$name"
}

make_disk disk1t.img 0x4b565343 $((256 * mib)) $((64 * mib)) \
  2048 209715200 1048576000 1572864000 2147350528
cyl=16065
make_disk disk1t63.img 0x4b563633 $((33 * cyl)) $((8 * cyl)) \
  63 $((13055 * cyl)) $((65271 * cyl)) $((97907 * cyl)) $((133666 * cyl))
echo "disks in $out"
