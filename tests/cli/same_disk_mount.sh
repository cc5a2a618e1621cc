# A destination on a file system of the examined image, mounted by the kernel (ext4 over a loop
# device on one of its partitions) or by a FUSE driver (NTFS over a loop device given as the
# examined disk, whose mount has no block device number): recover --to, standard output sent
# there and the command-line image are refused with status 2 and nothing is made; with
# --allow-same-disk the copy goes ahead with a warning. Needs root, loop devices and mount;
# skipped (77) otherwise.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
kv_cli_setup "$@"

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root"
for tool in losetup mkfs.ext4 mkfs.fat mcopy mount umount sfdisk; do
  command -v "$tool" >/dev/null || skip "no $tool"
done

loops=()
mounts=()
cleanup() {
  local m l
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$KV_WORK"
}
trap cleanup EXIT

# Partition 1 FAT16 (what is recovered), 2 ext4, 3 NTFS; sectors of 512 bytes.
img=$KV_WORK/disk.img
truncate -s 96M "$img"
printf 'label: dos\n2048,32768,6\n34816,65536,83\n100352,,7\n' | sfdisk -q "$img"
loopOver() {  # VAR FIRST COUNT [FILE]: VAR names a new loop device over those sectors
  local dev
  dev=$(losetup -f --show -o $(($2 * 512)) --sizelimit $(($3 * 512)) "${4:-$img}") || return 1
  loops=("$dev" "${loops[@]}")  # detached in reverse order: a loop over a loop first
  printf -v "$1" %s "$dev"
}
loopOver p1 2048 32768 || skip "no loop device"
mkfs.fat -F 16 -n KVSAME "$p1" >/dev/null
printf 'recovered bytes\n' >"$KV_WORK/hello.txt"
mcopy -i "$p1" "$KV_WORK/hello.txt" ::HELLO.TXT
loopOver p2 34816 65536
mkfs.ext4 -q -F "$p2"
mkdir -p "$KV_WORK/ext4"
mount "$p2" "$KV_WORK/ext4" || skip "cannot mount ext4"
mounts+=("$KV_WORK/ext4")

# Nothing else of the host is taken for the examined disk: a folder beside the image is fine.
kv_run recover --hdd "$img" C: --to "$KV_WORK/beside"
kv_expect_status 0 "recover beside the image"
[ -f "$KV_WORK/beside/HELLO.TXT" ] || kv_die "recover beside the image: no HELLO.TXT"

kv_run recover --hdd "$img" C: --to "$KV_WORK/ext4/out"
kv_expect_status 2 "recover onto the ext4 partition"
kv_expect_in "$KV_ERR" "recover onto the ext4 partition" "is on a disk being examined"
[ ! -e "$KV_WORK/ext4/out" ] || kv_die "recover onto the ext4 partition: the folder was made"

KV_STATUS=0
"$KV_PROGRAM" ls --hdd "$img" C: >"$KV_WORK/ext4/list.txt" 2>"$KV_WORK/.stderr" || KV_STATUS=$?
KV_ERR=$(cat "$KV_WORK/.stderr") KV_OUT=
kv_expect_status 2 "ls into a file on the ext4 partition"
kv_expect_in "$KV_ERR" "ls into a file there" "standard output is on a disk being examined"
[ ! -s "$KV_WORK/ext4/list.txt" ] || kv_die "ls into a file there: it was written"

kv_run --hdd "$img" --drive "C=$KV_WORK/ext4" '-image80h=C:\'
kv_expect_status 2 "command-line image onto the ext4 partition"
kv_expect_in "$KV_OUT" "command-line image there" "is on a disk being examined"
[ -z "$(ls "$KV_WORK/ext4" | grep -v -e lost+found -e list.txt)" ] ||
  kv_die "command-line image there: $(ls "$KV_WORK/ext4")"

kv_run recover --hdd "$img" C: --to "$KV_WORK/ext4/out" --allow-same-disk
kv_expect_status 0 "recover onto the ext4 partition, allowed"
kv_expect_in "$KV_ERR" "recover there, allowed" "warning: --to $KV_WORK/ext4/out is on a disk"
[ "$(cat "$KV_WORK/ext4/out/HELLO.TXT")" = "recovered bytes" ] || kv_die "allowed: no HELLO.TXT"

# FUSE: the whole image as a loop device given as the disk, NTFS over a loop device on that
# device's third partition, mounted by ntfs-3g.
if command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null && [ -e /dev/fuse ]; then
  loopOver whole 0 196608
  loopOver p3 100352 96256 "$whole"
  mkntfs -q -Q -F "$p3" >/dev/null 2>&1
  mkdir -p "$KV_WORK/ntfs"
  if ntfs-3g "$p3" "$KV_WORK/ntfs" 2>/dev/null; then
    mounts+=("$KV_WORK/ntfs")
    kv_run recover --hdd "$whole" C: --to "$KV_WORK/ntfs/out"
    kv_expect_status 2 "recover onto the FUSE mount"
    kv_expect_in "$KV_ERR" "recover onto the FUSE mount" "is on a disk being examined"
    [ ! -e "$KV_WORK/ntfs/out" ] || kv_die "recover onto the FUSE mount: the folder was made"
  else
    echo "note: ntfs-3g could not mount; the FUSE case was not run"
  fi
fi
echo "PASS"
