#!/usr/bin/env bash
# The ext deleted-files measurement: 58 files (bench/make_ext_deleted.py) copied onto a fresh
# 256 MiB ext4 volume (4 KiB blocks, journal, extents) through the kernel, then all deleted with
# rm -r (two folders, 32 files) and rm (26 files), nothing written after. Counts, for korvedan
# and the peers Debian has, the files that come back byte-exact (by their bytes, wherever they
# land) and those under their original path. Needs root and a loop device.
# usage: bench/ext_deleted.sh [WORKDIR]   (default bench/.ext_deleted)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/bench/.ext_deleted}
kv=${KV_PROGRAM:-$root/build/korvedan}
rm -rf "$work" && mkdir -p "$work/mnt"
cd "$work"
python3 "$root/bench/make_ext_deleted.py" src
truncate -s 256M vol.img
mke2fs -q -F -t ext4 -b 4096 vol.img
mount -o loop vol.img mnt
cp -a src/. mnt/
umount mnt
mount -o loop vol.img mnt
rm -r mnt/home/photos mnt/home/docs/notes
rm mnt/home/docs/*.pdf mnt/home/archive/*.zip mnt/home/data/*.bin mnt/todo*.txt
umount mnt
(cd src && find . -type f -exec sha256sum {} +) | sort >src.sums
cut -c1-64 src.sums | sort -u >src.hashes

# exact TOOL DIR: files under DIR whose bytes are one of the 58; and those at their own path.
exact() {
  local dir=$1 bytes paths=0
  bytes=$(find "$dir" -type f -exec sha256sum {} + 2>/dev/null | cut -c1-64 | sort -u |
    comm -12 - src.hashes | wc -l)
  if [ -n "${2:-}" ]; then
    while read -r sum path; do
      [ -f "$2/$path" ] && [ "$(sha256sum <"$2/$path" | cut -c1-64)" = "$sum" ] && paths=$((paths + 1))
    done <src.sums
    printf '%-12s %3d byte-exact, %3d under their own path\n' "$3" "$bytes" "$paths"
  else
    printf '%-12s %3d byte-exact\n' "$3" "$bytes"
  fi
}

start=$(date +%s.%N)
"$kv" recover --hdd vol.img @0 --deleted-only --to out_kv >kv.out 2>kv.err || true
kv_time=$(echo "$(date +%s.%N) - $start" | bc)
exact out_kv out_kv korvedan
echo "             ($(grep -c 'cannot be brought back' kv.err || true) refused with a reason; ${kv_time}s)"
# ext4magic: every file the journal lets it find, deleted within the last hour.
if command -v ext4magic >/dev/null; then
  ext4magic vol.img -M -a $(($(date +%s) - 3600)) -b "$(date +%s)" -d out_e4m >e4m.out 2>&1 || true
  exact out_e4m out_e4m ext4magic
fi
if command -v extundelete >/dev/null; then
  if extundelete --restore-all vol.img >eu.out 2>&1; then
    mkdir -p RECOVERED_FILES
    exact RECOVERED_FILES RECOVERED_FILES extundelete
  else
    echo "extundelete  failed: $(tail -1 eu.out)"
  fi
fi
# PhotoRec carving the free blocks.
if command -v photorec >/dev/null; then
  mkdir -p out_pr
  photorec /log /d out_pr/f /cmd vol.img fileopt,everything,enable,freespace,search >pr.out 2>&1 || true
  exact out_pr "" photorec
fi
if command -v fls >/dev/null; then
  echo "fls -rd      $(fls -r -d vol.img 2>/dev/null | grep -c '^r/r' || true) deleted file names listed"
fi

# The same files on ext2, where the kernel clears a deleted inode's map and no journal keeps an
# older one: recover names each file it refuses with the reason, and carving the free blocks
# brings back what has a structure to find.
truncate -s 256M vol2.img
mke2fs -q -F -t ext2 -b 4096 vol2.img
mount -o loop vol2.img mnt
cp -a src/. mnt/
umount mnt
mount -o loop vol2.img mnt
rm -r mnt/home mnt/todo*.txt
umount mnt
"$kv" recover --hdd vol2.img @0 --deleted-only --to out_kv2 >kv2.out 2>kv2.err || true
exact out_kv2 out_kv2 "ext2 recover"
echo "             ($(grep -c 'cannot be brought back' kv2.err || true) refused with a reason)"
"$kv" carve --hdd vol2.img @0 --to out_carve2 >carve2.out 2>&1 || true
exact out_carve2 "" "ext2 carve"
