#!/usr/bin/env bash
# A quick-formatted camera card (tests/fixtures/carve/carve_card.img.xz): Ctrl+R on its hard
# disk row asks for a folder, shows its progress window and ends with the counts; every photo
# live at the format is back, the four in two pieces too, the disk untouched.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
fixtures=$KV_SOURCE/tests/fixtures/carve
xz -dc "$fixtures/carve_card.img.xz" >"$KV_WORK/card.img"
kv_use_disk "$KV_WORK/card.img"
KV_NAMES=long kv_start
kv_wait "HDD 80h"
kv_keys C-r
kv_wait "Types to look for"
kv_keys Enter
kv_wait "Result: C:\\"
kv_keys Enter
kv_wait "Copied/restored 24 of 24."
kv_keys x
kv_wait "Written: 24 complete, 0 partial (4 in two pieces)."
kv_keys x
kv_wait_gone "Written:"
find "$KV_WORK/c" -type f -exec sha256sum {} + >"$KV_WORK/got.txt"
while read -r sum _ _ name; do
  grep -q "^$sum " "$KV_WORK/got.txt" || kv_fail "not carved back: $name"
done <"$fixtures/carve_card_manifest.txt"
[ -f "$KV_WORK/c/jpg/2025-09-01 12-00-00 CX-100.jpg" ] || kv_fail "no photo named by its EXIF date"
kv_quit "Drives"
kv_pass
