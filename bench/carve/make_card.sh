#!/usr/bin/env bash
# Makes the benchmark camera card (needs root, FUSE, ImageMagick, exiftool, ffmpeg):
#   card256.img - 256 MiB exFAT, 32 KiB clusters, as a camera formats it: 150 photos (about
#   1 MiB, EXIF date and model on 140) and 3 short MP4 videos written through exfat-fuse; then
#   four times one photo deleted and a larger one written into its hole (two pieces each); then
#   quick-formatted. card256_manifest.txt: "sha256 size pieces name" of every file live at the
#   format.
# Usage: bench/carve/make_card.sh OUTDIR
set -euo pipefail
out=$(realpath "${1:?usage: make_card.sh OUTDIR}")
mkdir -p "$out"
# shellcheck source=../../tests/fixtures/loop_work.sh
source "$(cd "$(dirname "$0")" && pwd)/../../tests/fixtures/loop_work.sh"
convert=/usr/bin/convert
photo() {  # photo SEED WIDTH HEIGHT FILE [DATE]
  $convert -seed "$1" -size "$2x$3" plasma:fractal -attenuate 0.4 +noise Gaussian -quality 88 "$4"
  [ $# -lt 5 ] || exiftool -q -overwrite_original -DateTimeOriginal="$5" -Make=Korv -Model=CX-100 "$4"
}
img="$work/card.img"
truncate -s 256M "$img"
dev=$(losetup -f --show "$img")
mkfs.exfat -c 32K -L KVCARD "$dev" >/dev/null
mount.exfat-fuse "$dev" "$mnt"
mkdir -p "$mnt/DCIM/100KORV"
for i in $(seq 1 150); do
  name=$(printf 'IMG_%04d.JPG' "$i")
  if [ $((i % 15)) = 0 ]; then photo "$i" 1200 900 "$work/$name"
  else photo "$i" 1200 900 "$work/$name" "2025:08:$(printf %02d $((i % 28 + 1))) 1$((i % 10)):$(printf %02d $((i % 60))):00"; fi
  cp "$work/$name" "$mnt/DCIM/100KORV/"
  if [ $((i % 50)) = 0 ]; then
    v=$(printf 'MVI_%04d.MP4' "$i")
    ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 4 -pix_fmt yuv420p -c:v mpeg4 -q:v 3 \
      -metadata creation_time=2025-08-1$((i / 50))T12:00:00Z "$work/$v"
    cp "$work/$v" "$mnt/DCIM/100KORV/"
  fi
done
sync
for k in 1 2 3 4; do
  rm "$mnt/DCIM/100KORV/$(printf 'IMG_%04d.JPG' $((k * 30 + 1)))"
  sync
  name=$(printf 'IMG_%04d.JPG' $((200 + k)))
  photo $((200 + k)) 1800 1350 "$work/$name" "2025:09:0$k 12:00:00"
  cp "$work/$name" "$mnt/DCIM/100KORV/"
  sync
done
ls "$mnt/DCIM/100KORV" >"$work/live.txt"
umount "$mnt"
mkfs.exfat -c 32K -L KVCARD "$dev" >/dev/null
losetup -d "$dev"
dev=""
cp "$img" "$out/card256.img"
python3 - "$img" "$work" "$out/card256_manifest.txt" <<'PY'
import hashlib, os, sys
img = open(sys.argv[1], "rb").read()
lines = []
for name in open(os.path.join(sys.argv[2], "live.txt")).read().split():
    data = open(os.path.join(sys.argv[2], name), "rb").read()
    lines.append("%s %d %d %s" % (hashlib.sha256(data).hexdigest(), len(data), 1 if img.find(data) >= 0 else 2, name))
open(sys.argv[3], "w").write("\n".join(lines) + "\n")
PY
awk '{print $3}' "$out/card256_manifest.txt" | sort | uniq -c
