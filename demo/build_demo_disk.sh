#!/usr/bin/env bash
# Builds the demo disk with real tools: sfdisk, mkfs.fat, mtools, mkntfs and ntfs-3g (the NTFS
# volume is filled through a FUSE mount, so this needs root and /dev/fuse). The result is
# committed compressed as demo/demo.img.xz; scripts/make_demo_disk.sh only unpacks it.
#
# Layout (512-byte sectors, 1 MiB alignment, 256 MiB disk):
#   p1  FAT32 (0Ch)        2048  .. +40 MiB
#   gap unallocated        4 MiB
#   p2  NTFS (07h)         48 MiB
#   p3  extended (0Fh)     holding a logical FAT16 (06h) of 32 MiB and a logical FAT12 (01h) of
#                          8 MiB, with free space left inside it
#   deleted FAT16 volume   24 MiB whose MBR entry was removed (found by the Extended Disk Scan)
#   the rest unallocated
set -euo pipefail
out=${1:-demo.img}
work=$(mktemp -d)
trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

rm -f "$out"
truncate -s 256M "$out"
sfdisk -q "$out" <<'LAYOUT'
label: dos
unit: sectors
start=2048, size=81920, type=c
start=92160, size=98304, type=7
start=190464, size=110592, type=f
start=301056, size=49152, type=6
start=192512, size=65536, type=6
start=260096, size=16384, type=1
LAYOUT
sfdisk -d "$out" > "$work/layout"

# Text content that is pleasant to look at in the viewer, and binary content with a checksum.
story() { for i in $(seq 1 "$2"); do echo "$1, line $i: the quick brown fox jumps over the lazy dog."; done; }
blob() { head -c "$2" /dev/urandom > "$1"; }
mkdir -p "$work/files"
cd "$work/files"
story "Minutes of the garden club" 40 > minutes.txt
story "Holiday plans" 200 > holiday.txt
story "Letter to grandmother" 30 > letter.txt
story "Recipe book" 500 > recipes.txt
story "Quarterly report draft" 900 > report.txt
blob photo.jpg 180000
blob music.mp3 400000
blob archive.zip 64000
cd - >/dev/null

fat_volume() {  # offset-in-sectors size-in-sectors fat-bits label
  local img="$work/vol.img"
  rm -f "$img"
  truncate -s $(( $2 * 512 )) "$img"
  local spc=()
  [ "$3" = 32 ] && spc=(-s 1)
  mkfs.fat -F "$3" "${spc[@]}" -n "$4" -h "$1" -S 512 "$img" >/dev/null
  echo "$img"
}
put_volume() { dd if="$1" of="$out" bs=512 seek="$2" conv=notrunc,sparse status=none; }

# p1: FAT32 with folders, long names and deleted files and a deleted folder.
v=$(fat_volume 2048 81920 32 DEMO_FAT32)
mmd -i "$v" ::Documents ::Documents/Letters ::Pictures ::Old
mcopy -i "$v" "$work/files/minutes.txt" "::Documents/Minutes of the garden club meeting in May.txt"
mcopy -i "$v" "$work/files/report.txt" ::Documents/REPORT.TXT
mcopy -i "$v" "$work/files/letter.txt" "::Documents/Letters/Letter to grandmother.txt"
mcopy -i "$v" "$work/files/photo.jpg" "::Pictures/Beach at sunset.jpg"
mcopy -i "$v" "$work/files/holiday.txt" ::Old/HOLIDAY.TXT
mcopy -i "$v" "$work/files/recipes.txt" ::Old/RECIPES.TXT
mcopy -i "$v" "$work/files/music.mp3" "::Favourite song.mp3"
mdel -i "$v" "::Favourite song.mp3" ::Documents/REPORT.TXT
mdeltree -i "$v" ::Old
put_volume "$v" 2048

# Logical FAT16 in the extended partition.
v=$(fat_volume 192512 65536 16 DEMO_FAT16)
mmd -i "$v" ::PROJECTS ::PROJECTS/ALPHA
mcopy -i "$v" "$work/files/report.txt" ::PROJECTS/ALPHA/PLAN.TXT
mcopy -i "$v" "$work/files/archive.zip" ::PROJECTS/BACKUP.ZIP
mcopy -i "$v" "$work/files/letter.txt" ::NOTES.TXT
mdel -i "$v" ::PROJECTS/BACKUP.ZIP
put_volume "$v" 192512

# Logical FAT12 in the extended partition.
v=$(fat_volume 260096 16384 12 DEMO_FAT12)
mcopy -i "$v" "$work/files/minutes.txt" ::MINUTES.TXT
mcopy -i "$v" "$work/files/holiday.txt" ::HOLIDAY.TXT
mdel -i "$v" ::HOLIDAY.TXT
put_volume "$v" 260096

# The deleted FAT16 volume: formatted and filled, then its MBR entry removed below.
v=$(fat_volume 301056 49152 16 LOST_PART)
mmd -i "$v" ::SAVED
mcopy -i "$v" "$work/files/recipes.txt" ::SAVED/RECIPES.TXT
mcopy -i "$v" "$work/files/photo.jpg" ::SAVED/FAMILY.JPG
put_volume "$v" 301056

# p2: NTFS through ntfs-3g, with deleted files and folders and compressed files.
v="$work/ntfs.img"
rm -f "$v"
truncate -s $(( 98304 * 512 )) "$v"
mkntfs -F -Q -q -L DEMO_NTFS -p 92160 -H 255 -S 63 "$v" >/dev/null 2>&1
mkdir -p "$work/mnt"
ntfs-3g -o compression "$v" "$work/mnt"
m="$work/mnt"
mkdir -p "$m/Users/Anna/Documents" "$m/Users/Anna/Photos" "$m/Compressed" "$m/Trash folder"
cp "$work/files/letter.txt" "$m/Users/Anna/Documents/Letter to grandmother.txt"
cp "$work/files/report.txt" "$m/Users/Anna/Documents/Quarterly report.txt"
cp "$work/files/photo.jpg" "$m/Users/Anna/Photos/Beach at sunset.jpg"
cp "$work/files/music.mp3" "$m/Users/Anna/Favourite song.mp3"
echo "small resident note" > "$m/Users/Anna/note.txt"
setfattr -h -v 0x00000800 -n system.ntfs_attrib_be "$m/Compressed"
cp "$work/files/recipes.txt" "$m/Compressed/Recipes.txt"
cp "$work/files/report.txt" "$m/Compressed/Report copy.txt"
cp "$work/files/holiday.txt" "$m/Trash folder/Holiday plans.txt"
cp "$work/files/minutes.txt" "$m/Trash folder/Minutes.txt"
sync
rm "$m/Users/Anna/Favourite song.mp3" "$m/Users/Anna/Documents/Quarterly report.txt"
rm -r "$m/Trash folder"
umount "$m"
put_volume "$v" 92160

# Remove the deleted volume's MBR entry (partition 4).
sfdisk -q --delete "$out" 4
echo "built $out"
