# The Extended Disk Scan finds deleted ext partitions by their first superblock and, when that
# is wiped, by a backup superblock of a later group (1 KiB blocks: 1024 bytes into the track;
# 2 KiB: at the track itself), at the volume's own start, once, and the find browses.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
command -v mke2fs >/dev/null || { echo "ext scan: needs mke2fs: skipped"; exit 0; }
mkdir t
printf 'hello\n' >t/a.txt
disk() {  # NAME BLOCK-SIZE VOLUME-MiB START-SECTOR
  mke2fs -q -F -t ext4 -b "$2" -d t "vol_$1.img" "$3M"
  truncate -s $(($3 + 8))M "$1.img"
  dd if="vol_$1.img" of="$1.img" bs=512 seek="$4" conv=notrunc status=none
}
wipe() { dd if=/dev/zero of="$1.img" bs=512 seek=$(($2 + 2)) count=2 conv=notrunc status=none; }
disk k1 1024 24 2048
disk k2 2048 40 4096
wipe k2 4096
for d in k1 k2; do
  start=2048; len=49152
  [ "$d" = k2 ] && start=4096 && len=81920
  kv_run scan --hdd "$d.img"
  kv_expect_status 0 "$d scan"
  [ "$(grep -c '^found' <<<"$KV_OUT")" = 1 ] || kv_die "$d: not one find: $KV_OUT"
  [[ $(grep '^found' <<<"$KV_OUT") == *" $start "*"$len"*"ext4"* ]] || kv_die "$d: the find: $KV_OUT"
  kv_run cat --hdd "$d.img" found:1 a.txt
  [ "$KV_OUT" = hello ] || kv_die "$d: cat: $KV_OUT"
done
wipe k1 2048
kv_run scan --hdd k1.img
[[ $(grep '^found' <<<"$KV_OUT") == *" 2048 "*"49152"*"ext4"* ]] || kv_die "k1 wiped: $KV_OUT"
kv_run cat --hdd k1.img found:1 a.txt
[ "$KV_OUT" = hello ] || kv_die "k1 wiped: cat: $KV_OUT"
echo "ext scan: ok"
