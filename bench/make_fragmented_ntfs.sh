#!/usr/bin/env bash
# Builds OUTDIR/ntfsfrag.img (skipped when already there): a 160 MiB NTFS volume (mkntfs, 512-byte
# clusters) filled through ntfs-3g with files of two clusters until it is full; every other one is
# then deleted and frag/big.bin written into the holes, so that it is made of thousands of runs
# (its run list spills into extension records named by an attribute list). Needs root and FUSE.
# Usage: make_fragmented_ntfs.sh OUTDIR
set -euo pipefail
out=$(realpath "${1:?usage: make_fragmented_ntfs.sh OUTDIR}")
[ -e "$out/ntfsfrag.img" ] && exit 0
mkdir -p "$out"
work=$(mktemp -d)
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"; }
trap cleanup EXIT
img="$work/ntfsfrag.img"
truncate -s 160M "$img"
mkntfs -F -f -q -c 512 -L KVFRAG "$img" >/dev/null 2>&1
ntfs-3g -o rw "$img" "$mnt"
mkdir "$mnt/frag"
python3 - "$mnt/frag" <<'PY'
import errno, os, sys
folder = sys.argv[1]
names = []
try:
    while True:
        name = os.path.join(folder, "f%06d" % len(names))
        with open(name, "wb") as f:
            f.write(b"%-1023d\n" % len(names))  # two clusters: not resident
        names.append(name)
except OSError as e:
    if e.errno != errno.ENOSPC:
        raise
    if os.path.exists(name) and name not in names:
        os.remove(name)
freed = 0
for name in names[::2]:
    os.remove(name)
    freed += 1024
# Into the holes, less a margin for the records the big file's run list needs.
size = freed * 3 // 4
with open(os.path.join(folder, "big.bin"), "wb", buffering=0) as f:
    for i in range(size // 512):
        f.write(b"%-511d\n" % i)
PY
sync; umount "$mnt"
mv "$img" "$out/ntfsfrag.img"
echo "$out/ntfsfrag.img"
