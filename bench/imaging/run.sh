#!/usr/bin/env bash
# Imaging speed against dd: builds a source disk image (random bytes, or sparse), then images it
# into the same folder with `dd bs=1M` and with korvedan's command-line imaging path, several
# times each, and prints the best time of each and their ratio.
#
#   bench/imaging/run.sh [BUILD_DIR]
#   SIZE_MB=1024 SOURCE=random|sparse RUNS=3 WORK=/tmp bench/imaging/run.sh
#
# BUILD_DIR is a configured and built korvedan build (default: build/ beside the sources).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
size_mb=${SIZE_MB:-1024}
source_kind=${SOURCE:-random}
runs=${RUNS:-3}

lib=$build/libkorvedan_core.a
[ -f "$lib" ] || { echo "no $lib: build korvedan first" >&2; exit 2; }
work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/kv-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

bench=$work/image_bench
c++ -std=c++20 -O2 -I"$root/src" "$root/bench/imaging/image_bench.cpp" "$lib" -lncursesw -o "$bench"

disk=$work/source.img
case $source_kind in
  random) head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$disk" ;;
  sparse) truncate -s $((size_mb * 1024 * 1024)) "$disk" ;;
  *) echo "SOURCE must be random or sparse" >&2; exit 2 ;;
esac
cat "$disk" >/dev/null  # both readers start from a warm page cache
dest=$work/dest
mkdir -p "$dest"

now() { date +%s.%N; }
best_dd=""
best_kv=""
for ((i = 1; i <= runs; i++)); do
  t0=$(now)
  dd if="$disk" of="$dest/dd.img" bs=1M status=none
  t1=$(now)
  rm -f "$dest/dd.img"
  kv=$("$bench" "$disk" "$dest")
  pieces=("$dest/Drive_80.hdd")
  for piece in "$dest"/Drive_80.[0-9]*; do [ -e "$piece" ] && pieces+=("$piece"); done
  cmp -s <(cat "${pieces[@]}") "$disk" || { echo "image differs from the source" >&2; exit 1; }
  rm -f "$dest"/Drive_80.*
  dd_time=$(echo "$t1 - $t0" | bc -l)
  echo "run $i: dd ${dd_time}s, korvedan ${kv}s"
  if [ -z "$best_dd" ] || (($(echo "$dd_time < $best_dd" | bc -l))); then best_dd=$dd_time; fi
  if [ -z "$best_kv" ] || (($(echo "$kv < $best_kv" | bc -l))); then best_kv=$kv; fi
done
printf 'source: %s MiB %s, folder %s\n' "$size_mb" "$source_kind" "$dest"
printf 'dd bs=1M: %.3fs  korvedan: %.3fs  ratio: %.2f\n' "$best_dd" "$best_kv" \
  "$(echo "$best_kv / $best_dd" | bc -l)"
