# korvedan carve on a quick-formatted FAT16 stick (mkfs.fat, mtools): every sample file made by a
# real encoder comes back byte-exact, named by its contents, with its time; a file written after
# the format is left out of the free space and found with --whole; the destination's names stay
# inside it and the image is never written.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
kv_cli_setup "$@"
samples=$here/../fixtures/carve/files
command -v mcopy >/dev/null || kv_die "mtools missing (scripts/deps.sh)"

img=$KV_WORK/stick.img
truncate -s 32M "$img"
mkfs.fat -F 16 -s 8 -n KVSTICK -i 5713C0DE "$img" >/dev/null
# First 64 KiB of FFh, which no format starts with: the file written after the format lands there.
head -c 65536 /dev/zero | tr '\0' '\377' >"$KV_WORK/pad.bin"
mcopy -i "$img" "$KV_WORK/pad.bin" ::PAD.BIN
for f in "$samples"/*; do mcopy -i "$img" "$f" "::$(basename "$f")"; done
# Quick format: a new FAT and root folder over the old data.
mkfs.fat -F 16 -s 8 -n KVSTICK -i 5713C0DF "$img" >/dev/null
mcopy -i "$img" "$samples/image.gif" ::AFTER.GIF
before=$(sha256sum "$img")

kv_run carve --hdd "$img" @0 --to "$KV_WORK/out" --json
kv_expect_status 0 "carve of the free space"
[ "$(sha256sum "$img")" = "$before" ] || kv_die "the image was written"
json=$KV_OUT
n_samples=$(ls "$samples" | wc -l)
# Every sample by content, once; the GIF written after the format is in use, so not carved.
for f in "$samples"/*; do
  sum=$(sha256sum <"$f" | cut -d' ' -f1)
  hits=$(find "$KV_WORK/out" -type f -exec sha256sum {} + | grep -c "^$sum " || true)
  [ "$hits" = 1 ] || kv_die "$(basename "$f"): $hits copies carved"
done
[ "$(jq '.files | length' <<<"$json")" = "$n_samples" ] || kv_die "files listed: $json"
[ "$(jq '[.files[] | select(.complete)] | length' <<<"$json")" = "$n_samples" ] || kv_die "not all complete: $json"
kv_expect_in "$KV_ERR" "summary" "korvedan: carved $n_samples complete and 0 partial"
kv_expect_in "$KV_ERR" "counts per type" "jpg           3 complete      0 partial"

# Names from the contents, twins numbered, folders by type; times from the metadata.
for name in "jpg/2025-08-09 03-15-08 CX-100.jpg" "jpg/2025-08-09 03-15-08 CX-100 (2).jpg" \
    "jpg/2024-12-31 23-59-59 Mk II test.jpg" "pdf/Quarterly report.pdf" "docx" "xlsx" "sqlite"; do
  [ -e "$KV_WORK/out/$name" ] || kv_die "no $name in: $(cd "$KV_WORK/out" && find . | sort)"
done
[ "$(stat -c %Y "$KV_WORK/out/jpg/2025-08-09 03-15-08 CX-100.jpg")" = 1754709308 ] ||
  kv_die "the photo's time is not its EXIF date"
png=$(jq -r '.files[] | select(.type == "png") | .name' <<<"$json")
sector=$(jq -r '.files[] | select(.type == "png") | .first_sector' <<<"$json")
[ "$png" = "png/png $(printf %08u "$sector").png" ] || kv_die "png named $png (first sector $sector)"

# --whole takes the file in use too; carving again beside the first run numbers the twins.
kv_run carve --hdd "$img" @0 --to "$KV_WORK/out" --whole --types gif
kv_expect_status 0 "carve --whole"
[ "$(find "$KV_WORK/out/gif" -type f | wc -l)" = 3 ] || kv_die "gifs: $(ls "$KV_WORK/out/gif")"

# Usage errors.
kv_run carve --hdd "$img" @0 --to "$KV_WORK/x" --types jpg,tga
kv_expect_status 2 "an unknown type"
kv_expect_in "$KV_ERR" "an unknown type" 'no format called "tga"'
kv_run carve --hdd "$img" @0
kv_expect_status 2 "no --to"
echo "carve_formatted: ok"
