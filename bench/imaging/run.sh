#!/usr/bin/env bash
# Imaging speed against dd: builds a source disk image (random bytes, or sparse), then images it
# with `dd bs=1M` and with korvedan's command-line imaging path, taking turns run by run, into an
# ext4 folder and into a tmpfs one. Both sides are timed as whole processes; it prints min /
# median / max of each, the ratio of the medians and min / median / max of the ratios run by run,
# the write calls of one run of each (strace), and the floor: reading the source alone
# (`cat SOURCE > /dev/null`). SPARSE=1 images with holes on both sides (`dd conv=sparse`,
# korvedan's --sparse) and adds the space each image takes.
#
#   bench/imaging/run.sh [BUILD_DIR]
#   SIZE_MB=1024 SOURCE=random|sparse|mixed RUNS=5 SPARSE=0|1 WORK=/tmp \
#     DESTS="ext4=/tmp tmpfs=/dev/shm" bench/imaging/run.sh
#
# A mixed source is random bytes in every other MiB, zeros (holes) in the others.
#
# BUILD_DIR is a configured and built korvedan build (default: build/ beside the sources). The
# source lies in WORK (default /tmp); DESTS lists label=folder pairs (default: WORK, and /dev/shm
# when it is a tmpfs).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
size_mb=${SIZE_MB:-1024}
source_kind=${SOURCE:-random}
runs=${RUNS:-5}
dd_sparse=() kv_sparse=()
if [ "${SPARSE:-0}" = 1 ]; then dd_sparse=(conv=sparse) kv_sparse=(--sparse); fi

lib=$build/libkorvedan_core.a
[ -f "$lib" ] || { echo "no $lib: build korvedan first" >&2; exit 2; }
work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/kv-bench-XXXXXX")
dest_dirs=()
cleanup() { rm -rf "$work" "${dest_dirs[@]}"; }
trap cleanup EXIT

bench=$work/image_bench
c++ -std=c++20 -O2 -I"$root/src" "$root/bench/imaging/image_bench.cpp" "$lib" -lncursesw -o "$bench"

disk=$work/source.img
case $source_kind in
  random) head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$disk" ;;
  sparse) truncate -s $((size_mb * 1024 * 1024)) "$disk" ;;
  mixed)
    truncate -s $((size_mb * 1024 * 1024)) "$disk"
    for ((m = 0; m < size_mb; m += 2)); do
      head -c 1048576 /dev/urandom | dd of="$disk" bs=1M seek=$m conv=notrunc status=none
    done ;;
  *) echo "SOURCE must be random, sparse or mixed" >&2; exit 2 ;;
esac
cat "$disk" >/dev/null  # every reader starts from a warm page cache

dests=${DESTS:-"$(stat -f -c %T "$work" | sed 's|ext2/ext3|ext4|')=$work"}
if [ -z "${DESTS:-}" ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  dests="$dests tmpfs=/dev/shm"
fi

now() { date +%s.%N; }
# Seconds taken by one run of the command.
timed() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
# The write calls of one run of the command (strace -f -c), or "n/a" without strace.
writes() {
  command -v strace >/dev/null || { echo n/a; return; }
  local out=$work/strace.txt
  strace -f -c -e trace=write -o "$out" "$@" >/dev/null 2>&1
  awk '$NF == "write" { print $4; found = 1 } END { if (!found) print 0 }' "$out"
}
# min / median / max in ms of the seconds given.
spread() {
  python3 -c 'import statistics, sys
v = sorted(float(x) * 1000 for x in sys.argv[1:])
print(f"{v[0]:.0f} / {statistics.median(v):.0f} / {v[-1]:.0f} ms")' "$@"
}
# min / median / max of korvedan's time over dd's, run by run (the two runs of a pair follow each
# other): the first half of the arguments are dd's times, the second half korvedan's.
pair_ratios() {
  python3 -c 'import statistics, sys
v = [float(x) for x in sys.argv[1:]]
n = len(v) // 2
r = sorted(k / d for d, k in zip(v[:n], v[n:]))
print(f"{r[0]:.2f} / {statistics.median(r):.2f} / {r[-1]:.2f}")' "$@"
}
median() {
  python3 -c 'import statistics, sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"
}
check_image() {
  local pieces=("$1/Drive_80.hdd")
  for piece in "$1"/Drive_80.[0-9]*; do [ -e "$piece" ] && pieces+=("$piece"); done
  cmp -s <(cat "${pieces[@]}") "$disk" || { echo "image differs from the source" >&2; exit 1; }
}

# MiB of space the files take (their allocated blocks).
allocated() {
  local blocks=0 f
  for f in "$@"; do blocks=$((blocks + $(stat -c %b "$f"))); done
  echo $((blocks * 512 / 1048576))
}

echo "source: $size_mb MiB $source_kind in $work ($(stat -f -c %T "$work")); $runs alternating runs;"
echo "whole-process wall time${dd_sparse:+; holes kept on both sides (dd conv=sparse, korvedan --sparse)}"
echo
echo "| destination | dd bs=1M min / median / max | korvedan min / median / max | ratio (medians) | ratio per pair min / median / max | write calls dd / korvedan | space taken dd / korvedan | floor: cat > /dev/null min / median / max |"
echo "|---|---|---|---|---|---|---|---|"
for pair in $dests; do
  label=${pair%%=*}
  dest=$(mktemp -d "${pair#*=}/kv-image-XXXXXX")
  dest_dirs+=("$dest")
  dd_times=() kv_times=() cat_times=()
  for ((i = 1; i <= runs; i++)); do
    cat_times+=("$(timed cat "$disk")")
    dd_times+=("$(timed dd if="$disk" of="$dest/dd.img" bs=1M "${dd_sparse[@]}" status=none)")
    dd_space=$(allocated "$dest/dd.img")
    rm -f "$dest/dd.img"
    kv_times+=("$(timed "$bench" "$disk" "$dest" "${kv_sparse[@]}")")
    check_image "$dest"
    kv_space=$(allocated "$dest"/Drive_80.*)
    rm -f "$dest"/Drive_80.*
  done
  dd_writes=$(writes dd if="$disk" of="$dest/dd.img" bs=1M "${dd_sparse[@]}" status=none)
  rm -f "$dest/dd.img"
  kv_writes=$(writes "$bench" "$disk" "$dest" "${kv_sparse[@]}")
  rm -f "$dest"/Drive_80.*
  ratio=$(echo "$(median "${kv_times[@]}") / $(median "${dd_times[@]}")" | bc -l)
  printf '| %s | %s | %s | %.2f | %s | %s / %s | %s / %s MiB | %s |\n' "$label" \
    "$(spread "${dd_times[@]}")" "$(spread "${kv_times[@]}")" "$ratio" \
    "$(pair_ratios "${dd_times[@]}" "${kv_times[@]}")" "$dd_writes" "$kv_writes" "$dd_space" \
    "$kv_space" "$(spread "${cat_times[@]}")"
done
