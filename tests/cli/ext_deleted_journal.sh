# Files deleted through the kernel (rm and rm -r on a loop-mounted ext4 volume, nothing written
# after) come back byte-exact under their names and folders from the journal's older copies of
# their inodes and folder blocks. On ext2 the kernel clears a deleted inode's block map and no
# journal holds an older copy: every one of those files is listed and refused, never written as
# zeros. Needs root and a loop device; skipped without them.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
if [ "$(id -u)" != 0 ] || ! command -v mke2fs >/dev/null || ! losetup -f >/dev/null 2>&1; then
  echo "ext deleted files: needs root, mke2fs and a loop device: skipped"
  exit 0
fi
mkdir -p src/photos src/work/sub mnt
for i in $(seq 1 20); do head -c $((i * 3000 + 100)) /dev/urandom >"src/photos/p$i.jpg"; done
for i in $(seq 1 10); do head -c $((i * 7000)) /dev/urandom >"src/work/w$i.dat"; done
for i in $(seq 1 8); do head -c 500 /dev/urandom >"src/work/sub/s$i.txt"; done
for i in $(seq 1 20); do head -c 2000 /dev/urandom >"src/k$i.bin"; done
for fs in ext4 ext2; do
  truncate -s 64M "$fs.img"
  mke2fs -q -F -t "$fs" -b 4096 "$fs.img"
  mount -o loop "$fs.img" mnt || { echo "no $fs mount: skipped"; continue; }
  cp -a src/. mnt/
  umount mnt
  mount -o loop "$fs.img" mnt
  rm -r mnt/photos mnt/work/sub
  rm mnt/work/w*.dat mnt/k1*.bin
  umount mnt
  kv_run recover --hdd "$fs.img" @0 --deleted-only --to "$KV_WORK/out_$fs"
  if [ "$fs" = ext2 ]; then
    kv_expect_status 1 "$fs recover"
    kv_expect_in "$KV_OUT$KV_ERR" "$fs recover" "0 copied, 49 damaged, 0 failed"
    kv_expect_in "$KV_ERR" "$fs recover" ": cannot be brought back: its blocks are not recorded anywhere"
    [ -z "$(find "out_$fs" -type f)" ] || kv_die "$fs: a file was written for a cleared inode"
    continue
  fi
  kv_expect_status 0 "$fs recover"
  kv_expect_in "$KV_OUT$KV_ERR" "$fs recover" "49 copied, 0 damaged, 0 failed"
  while IFS= read -r f; do
    cmp -s "src/$f" "out_$fs/$f" || kv_die "$fs: $f differs"
  done < <(cd src && find photos work k1*.bin -type f)
  [ ! -e "out_$fs/k2.bin" ] || kv_die "$fs: a live file in a deleted-only copy"
  # The kernel's journal (csum v3) passes its checksums; a descriptor block whose checksum
  # fails is reported and still used.
  kv_expect_not_in "$KV_ERR" "$fs recover" "checksums failed"
  python3 - "$fs.img" <<'PY'
import sys
with open(sys.argv[1], 'r+b') as f:
    data = f.read()
    for at in range(0, len(data), 4096):
        if data[at:at + 8] == bytes.fromhex('c03b399800000001'):
            f.seek(at + 4096 - 8)
            f.write(b'\x5a')
            break
PY
  kv_run recover --hdd "$fs.img" @0 --deleted-only --to "$KV_WORK/again_$fs"
  kv_expect_in "$KV_ERR" "$fs damaged descriptor" "checksums failed: 1 journal block(s)"
  kv_expect_in "$KV_ERR" "$fs damaged descriptor" "49 copied, 0 damaged, 0 failed"
done
echo "ext deleted files: ok"
