# Disks of 4096-byte sectors, as image files and (as root, where loop devices work) as read-only
# `losetup -b 4096` devices: the Drives list in the disk's own sectors (as mmls -b 4096 prints
# them), every file and every deleted file of the FAT32, exFAT and NTFS volumes recovered
# byte-exact, the scan finding a volume whose entry was deleted, and an image of the disk read
# back the same.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
F=$(dirname "$KV_PROGRAM")/fixtures
[ -e "$F/4kn_gpt.img" ] || kv_die "4Kn fixtures missing"

crc() { python3 -c 'import sys,zlib; d=open(sys.argv[1],"rb").read(); print(len(d), "%08x" % zlib.crc32(d))' "$1"; }

# The rows of `list` as "START LENGTH" for the volumes.
volume_rows() { awk '$1 == "logical" || $1 == "found" { print $4, $5 }' <<<"$KV_OUT"; }

# check_disk DISK IMAGE: the list, each volume's files, as the manifest of IMAGE says.
check_disk() {
  local disk=$1 image=$2 where="$2 as $1"
  kv_run list --hdd "$disk"
  kv_expect_status 0 "$where: list"
  if command -v mmls >/dev/null; then
    # mmls -b 4096 names the same starts and lengths for every partition listed.
    while read -r start length; do
      mmls -b 4096 "$F/$image" | awk -v s="$start" -v l="$length" \
        '$3 + 0 == s && $5 + 0 == l { found = 1 } END { exit !found }' ||
        kv_die "$where: $start $length is no partition of mmls -b 4096"
    done < <(volume_rows)
  fi
  local letters
  letters=$(awk '$1 == "logical" { print $2 }' <<<"$KV_OUT")
  [ "$(wc -w <<<"$letters")" -ge 2 ] || kv_die "$where: volumes missing:
$KV_OUT"
  for letter in $letters; do
    local start
    start=$(awk -v l="$letter" '$2 == l { print $4 }' <<<"$KV_OUT")
    rm -rf out && mkdir out
    kv_run recover --hdd "$disk" "$letter" --to out
    kv_expect_status 0 "$where: recover $letter"
    while read -r img at path size sum; do
      [ "$img" = "$image" ] && [ "$at" = "$start" ] || continue
      local file="out/$path"
      if [[ $path == deleted:* ]]; then
        # FAT loses a deleted name's first letter ("_one.bin"); exFAT and NTFS keep it.
        file=$(find out -maxdepth 1 -name "*${path#deleted:?}" | head -1)
        [ -n "$file" ] || kv_die "$where: $letter: deleted ${path#deleted:} not recovered"
      fi
      [ "$(crc "$file")" = "$size $sum" ] || kv_die "$where: $letter: $path differs"
    done <"$F/4kn_manifest.txt"
  done
}

check_disk "$F/4kn_gpt.img" 4kn_gpt.img
kv_expect_in "$KV_ERR" "detected size told" "read in 4096-byte sectors: a GPT header at byte 4096"
check_disk "$F/4kn_mbr.img" 4kn_mbr.img

# The exFAT volume whose MBR entry was wiped is found by the scan, at its 4096-byte start.
kv_run scan --hdd "$F/4kn_mbr.img"
kv_expect_status 0 "scan"
kv_expect_in "$KV_OUT" "scan" "74496    4096  07h exFAT"

# The given size wins over what the tables show: read as 512-byte sectors, no volume is there.
kv_run list --hdd "$F/4kn_gpt.img" --sector-size 512
kv_expect_status 0 "given 512"
kv_expect_not_in "$KV_OUT" "given 512" "logical"
kv_run list --hdd "$F/4kn_gpt.img" --sector-size 2048
kv_expect_status 2 "2048"
kv_expect_in "$KV_ERR" "2048" "2048-byte sectors are not supported"

# The disk's image, read back, is the same disk.
mkdir img
kv_run --hdd "$F/4kn_gpt.img" --drive "C=$KV_WORK/img" '-image80h=C:\'
kv_expect_status 0 "image"
cmp -s "$F/4kn_gpt.img" img/Drive_80.hdd || kv_die "image: bytes differ"

if [ "$(id -u)" = 0 ] && dev=$(losetup -r -f --show -b 4096 "$F/4kn_gpt.img" 2>/dev/null); then
  trap 'losetup -d "$dev"; rm -rf "$KV_WORK"' EXIT
  check_disk "$dev" 4kn_gpt.img
  kv_expect_not_in "$KV_ERR" "device" "read in 4096-byte sectors:"
  kv_run list --hdd "$dev" --sector-size 512
  kv_expect_status 2 "device of 4096-byte sectors given 512"
  kv_expect_in "$KV_ERR" "device given 512" "is a device of 4096-byte sectors"
else
  echo "no 4096-byte loop device here: the image file only"
fi
