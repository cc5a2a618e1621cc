#!/usr/bin/env bash
# Carves IMG with korvedan, PhotoRec (brute force on) and foremost, in turns, ROUNDS times, with
# the floor (cat of the image to /dev/null) beside them, and scores each by content against
# MANIFEST ("sha256 size pieces name" per file that should come back).
# Usage: bench/carve/compare.sh KORVEDAN IMG MANIFEST [ROUNDS]
set -euo pipefail
kv=$(realpath "${1:?usage: compare.sh KORVEDAN IMG MANIFEST [ROUNDS]}")
img=$(realpath "$2")
manifest=$(realpath "$3")
rounds=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

score() {  # score DIR: "found/total (fragmented found/total)"
  find "$1" -type f -exec sha256sum {} + 2>/dev/null | cut -d' ' -f1 | sort -u >"$work/got"
  local found=0 total=0 ffound=0 ftotal=0
  while read -r sum _ pieces _; do
    total=$((total + 1))
    [ "$pieces" = 2 ] && ftotal=$((ftotal + 1))
    if grep -qx "$sum" "$work/got"; then
      found=$((found + 1))
      [ "$pieces" = 2 ] && ffound=$((ffound + 1))
    fi
  done <"$manifest"
  echo "$found/$total byte-exact ($ffound/$ftotal fragmented)"
}
timed() {  # timed NAME COMMAND...: seconds on stdout
  local start end
  start=$(date +%s.%N)
  "${@:2}" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$1 $(echo "$end - $start" | bc)" >>"$work/times"
}
for r in $(seq 1 "$rounds"); do
  rm -rf "$work/kv" "$work/pr" "$work/fm"
  mkdir -p "$work/pr"
  timed floor cat "$img"
  timed korvedan "$kv" carve --hdd "$img" @0 --whole --to "$work/kv"
  timed photorec photorec /log /d "$work/pr/r" /cmd "$img" partition_none,options,paranoid_bf,keep_corrupted_file_no,fileopt,everything,enable,search
  timed foremost foremost -q -i "$img" -o "$work/fm"
done
for tool in floor korvedan photorec foremost; do
  awk -v t=$tool '$1 == t {s += $2; n++; if (min == "" || $2 < min) min = $2} END {printf "%-9s best %.2f s  mean %.2f s\n", t, min, s / n}' "$work/times"
done
echo "korvedan: $(score "$work/kv")"
echo "photorec: $(score "$work/pr")"
echo "foremost: $(score "$work/fm")"
named=$(find "$work/kv" -path "*/jpg/20*" | wc -l); all=$(find "$work/kv" -path "*/jpg/*" -type f | wc -l)
echo "korvedan: $named of $all JPEGs named by their EXIF date"
