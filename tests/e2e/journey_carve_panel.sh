#!/usr/bin/env bash
# Ctrl+R in the file panel of a quick-formatted FAT16 volume: the types dialog (only jpg kept),
# the destination dialog, the copy's result and the carving's counts; the photos written before
# the format are back byte-exact, in the volume's free space only.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
samples=$KV_SOURCE/tests/fixtures/carve/files
command -v mcopy >/dev/null || kv_fail "mtools missing (scripts/deps.sh)"
vol=$KV_WORK/vol.img
truncate -s 16M "$vol"
mkfs.fat -F 16 -s 8 -n KVSTICK "$vol" >/dev/null
for f in photo_baseline.jpg photo_progressive.jpg image.png notes.txt; do mcopy -i "$vol" "$samples/$f" "::$f"; done
mkfs.fat -F 16 -s 8 -n KVSTICK "$vol" >/dev/null
disk=$KV_WORK/disk.img
truncate -s 20M "$disk"
sfdisk -q --no-reread --no-tell-kernel "$disk" >/dev/null <<'SFDISK'
label: dos
unit: sectors
start=2048, size=32768, type=6
SFDISK
dd if="$vol" of="$disk" bs=512 seek=2048 conv=notrunc status=none
before=$(sha256sum <"$disk")
kv_use_disk "$disk"
KV_NAMES=long kv_start
kv_wait "HDD 80h"
kv_keys Down
kv_wait "KVSTICK"
kv_keys Enter
kv_wait "C:\\"
kv_keys C-r
kv_wait "Types to look for"
kv_keys a Space Enter          # every type off, then jpg (the first) on
kv_wait "Result: C:\\"
kv_keys Enter
kv_wait "Copied/restored 2 of 2."
kv_keys x
kv_wait "Written: 2 complete, 0 partial."
kv_keys x
kv_wait_gone "Written:"
kv_see "C:\\"
for f in photo_baseline.jpg photo_progressive.jpg; do
  sum=$(sha256sum <"$samples/$f" | cut -d' ' -f1)
  find "$KV_WORK/c/jpg" -type f -exec sha256sum {} + | grep -q "^$sum " || kv_fail "not carved back: $f"
done
[ "$(find "$KV_WORK/c" -type f | wc -l)" = 2 ] || kv_fail "other files were written: $(cd "$KV_WORK/c" && find . -type f)"
[ "$(sha256sum <"$disk")" = "$before" ] || kv_fail "the disk was written"
kv_quit
echo "journey_carve_panel: ok"
