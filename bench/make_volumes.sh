#!/usr/bin/env bash
# Builds the benchmark volumes in OUTDIR with real tools (skipped when already there):
#   ntfs50k.img  512 MiB NTFS (mkntfs, filled through ntfs-3g): 500 folders of 100 small files,
#                every 20th file deleted (5%), and comp/, 12 compressed text files of 4 MiB.
#   fat50k.img   512 MiB FAT32 (mkfs.fat, filled with mtools): the same tree, the same 5% deleted.
# Needs root and FUSE for the ntfs-3g mount. Usage: make_volumes.sh OUTDIR
set -euo pipefail
out=$(realpath "${1:?usage: make_volumes.sh OUTDIR}")
mkdir -p "$out"
need() { command -v "$1" >/dev/null || apt-get install -y "$2" >/dev/null; }
need mkntfs ntfs-3g; need ntfs-3g ntfs-3g; need mkfs.fat dosfstools; need mcopy mtools
need setfattr attr

work=$(mktemp -d)
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"; }
trap cleanup EXIT

# The tree: d000..d499, each with f00000.txt.. (100 files of 40-400 bytes of text).
make_tree() {  # make_tree DIR
  python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(500):
    folder = os.path.join(root, "d%03d" % d)
    os.makedirs(folder, exist_ok=True)
    for f in range(100):
        n = d * 100 + f
        with open(os.path.join(folder, "f%05d.txt" % n), "w") as out:
            out.write(("file %d of folder %d\n" % (n, d)) * (2 + n % 20))
PY
}
# Every 20th file, as paths relative to the volume root.
deleted_list() {
  python3 -c '
for n in range(0, 50000, 20):
    print("d%03d/f%05d.txt" % (n // 100, n))'
}

if [ ! -e "$out/ntfs50k.img" ]; then
  img="$work/ntfs50k.img"
  truncate -s 512M "$img"
  mkntfs -F -f -q -L KVBENCH "$img" >/dev/null
  ntfs-3g -o rw,compression "$img" "$mnt"
  make_tree "$mnt"
  mkdir "$mnt/comp"
  setfattr -h -n system.ntfs_attrib_be -v 0x00000810 "$mnt/comp"
  # Files of 4 MiB keep their run lists in their own records (no attribute list).
  python3 - "$mnt/comp" <<'PY'
import sys
for k in range(12):
    with open("%s/c%02d.txt" % (sys.argv[1], k), "w") as f:
        for i in range(4 * 1024 * 1024 // 64):
            f.write("line %08d: the quick brown fox jumps over the lazy dog %04d\n" % (i, (i * k) % 9973))
PY
  sync; umount "$mnt"
  ntfs-3g -o rw "$img" "$mnt"
  (cd "$mnt" && deleted_list | xargs rm)
  sync; umount "$mnt"
  mv "$img" "$out/ntfs50k.img"
fi

if [ ! -e "$out/fat50k.img" ]; then
  img="$work/fat50k.img"
  tree="$work/tree"
  mkdir -p "$tree"
  make_tree "$tree"
  truncate -s 512M "$img"
  mkfs.fat -F 32 -n KVBENCH "$img" >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -i "$img" -s -Q "$tree"/* ::/
  deleted_list | sed 's|^|::/|' | MTOOLS_SKIP_CHECK=1 xargs mdel -i "$img"
  mv "$img" "$out/fat50k.img"
fi
echo "volumes in $out"
