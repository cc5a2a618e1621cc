#!/usr/bin/env bash
# Builds korvedan, builds the demo disk and opens it. Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)" --target korvedan unicode_table
demo="$build/demo"
bash "$root/scripts/make_demo_disk.sh" "$demo"
cd "$demo"
exec "$build/korvedan" --hdd "$demo/demo.img" --drive A="$demo/out" --drive C="$demo/out"
