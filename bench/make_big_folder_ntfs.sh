#!/usr/bin/env bash
# Builds OUTDIR/ntfsbigdir.img (skipped when already there): a 256 MiB NTFS volume (mkntfs,
# filled through ntfs-3g) whose folder big/ holds 50,000 small files f00000.txt..f49999.txt,
# every 20th of them deleted. Needs root and FUSE. Usage: make_big_folder_ntfs.sh OUTDIR
set -euo pipefail
out=$(realpath "${1:?usage: make_big_folder_ntfs.sh OUTDIR}")
[ -e "$out/ntfsbigdir.img" ] && exit 0
mkdir -p "$out"
work=$(mktemp -d)
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"; }
trap cleanup EXIT
img="$work/ntfsbigdir.img"
truncate -s 256M "$img"
mkntfs -F -f -q -L KVBIGDIR "$img" >/dev/null 2>&1
ntfs-3g -o rw "$img" "$mnt"
python3 - "$mnt/big" <<'PY'
import os, sys
folder = sys.argv[1]
os.mkdir(folder)
for n in range(50000):
    with open(os.path.join(folder, "f%05d.txt" % n), "w") as f:
        f.write("file %d of the big folder\n" % n)
for n in range(0, 50000, 20):
    os.remove(os.path.join(folder, "f%05d.txt" % n))
PY
sync; umount "$mnt"
mv "$img" "$out/ntfsbigdir.img"
echo "$out/ntfsbigdir.img"
