#!/usr/bin/env bash
# Unpacks the demo disk into the folder given as $1 (demo.img), with an empty folder out/ beside
# it for what korvedan writes. demo/build_demo_disk.sh is how the disk was made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:?usage: make_demo_disk.sh FOLDER}
mkdir -p "$dest/out"
if [ ! -f "$dest/demo.img" ] || [ "$root/demo/demo.img.xz" -nt "$dest/demo.img" ]; then
  xz -dc "$root/demo/demo.img.xz" > "$dest/demo.img.tmp"
  mv "$dest/demo.img.tmp" "$dest/demo.img"
fi
