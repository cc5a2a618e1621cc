#!/usr/bin/env bash
# Measures the host disk's block cache shapes: for each block size and block count, builds the
# driver from a copy of the sources with those two constants changed and times the first NTFS
# folder open (one pass over the MFT), an NTFS walk and a FAT walk, with the image in the page
# cache (warm) and evicted from it first (cold, posix_fadvise DONTNEED on the image alone).
# Usage: tune_block_cache.sh   (after make_volumes.sh; prints a table)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
vol="$here/.volumes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
evict() { python3 -c 'import os,sys; fd=os.open(sys.argv[1], os.O_RDONLY); os.posix_fadvise(fd,0,0,os.POSIX_FADV_DONTNEED)' "$1"; }
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
median3() { sort -n | sed -n 2p; }
echo "| block | blocks | cache | NTFS first open warm | cold | NTFS walk warm | FAT walk warm | cold |"
echo "|---|---|---|---|---|---|---|---|"
IFS=, read -ra shapes <<< "${SHAPES:-32 64,32 256,64 128,128 16,128 64,128 256,256 64,512 16,512 64,2048 16}"
for shape in "${shapes[@]}"; do
  set -- $shape
  rm -rf "$work/src"; cp -r "$root" "$work/src"; rm -rf "$work/src/build" "$work/src/bench/.build" "$work/src/bench/.volumes"
  sed -i "s/kBlockSectors = [0-9]*;/kBlockSectors = $1;/; s/kMaxCachedBlocks = [0-9]*;/kMaxCachedBlocks = $2;/" \
    "$work/src/src/platform/host_disk.h"
  kv=$("$work/src/bench/build.sh")
  run() {  # run MODE IMAGE FIELD cold?
    for i in 1 2 3; do
      [ "$4" = cold ] && evict "$2"
      "$kv" "$1" "$2" 0 | field "$3"
    done | median3
  }
  nfw=$(run ntfs-open "$vol/ntfs50k.img" first_total_ms warm)
  nfc=$(run ntfs-open "$vol/ntfs50k.img" first_total_ms cold)
  nww=$(run ntfs-walk "$vol/ntfs50k.img" walk_ms warm)
  fww=$(run fat-walk "$vol/fat50k.img" walk_ms warm)
  fwc=$(run fat-walk "$vol/fat50k.img" walk_ms cold)
  echo "| $(($1 / 2)) KiB | $2 | $(($1 * $2 / 2048)) MiB | $nfw ms | $nfc ms | $nww ms | $fww ms | $fwc ms |"
done
