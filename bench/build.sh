#!/usr/bin/env bash
# Builds the benchmark driver against a release build of korvedan_core in bench/.build, and the
# korvedan program of that build (bench/.build/core/korvedan, which `bench.py ls` runs).
# Prints the driver's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/bench/.build"
cmake -S "$root" -B "$out/core" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF >/dev/null
ninja -C "$out/core" -j8 korvedan_core korvedan >/dev/null
c++ -std=c++20 -O2 -Wall -Wextra -I"$root/src" "$root/bench/kv_bench.cpp" \
  "$out/core/libkorvedan_core.a" -lncursesw -o "$out/kv_bench"
echo "$out/kv_bench"
