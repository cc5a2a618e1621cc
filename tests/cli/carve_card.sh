# korvedan carve on a quick-formatted exFAT camera card (tests/fixtures/carve/make_card_source.sh:
# photos written through exfat-fuse, four of them in two pieces around others): every photo live
# at the format comes back byte-exact, the fragmented ones too, those with EXIF named by it.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
kv_cli_setup "$@"
fixtures=$here/../fixtures/carve
xz -dc "$fixtures/carve_card.img.xz" >"$KV_WORK/card.img"
manifest=$fixtures/carve_card_manifest.txt

kv_run carve --hdd "$KV_WORK/card.img" @0 --to "$KV_WORK/out" --json
kv_expect_status 0 "carve of the card"
json=$KV_OUT
find "$KV_WORK/out" -type f -exec sha256sum {} + >"$KV_WORK/got.txt"
missing=0
while read -r sum size pieces name; do
  grep -q "^$sum " "$KV_WORK/got.txt" || { echo "missing: $name ($size bytes, $pieces pieces)" >&2; missing=$((missing + 1)); }
done <"$manifest"
[ "$missing" = 0 ] || kv_die "$missing photos did not come back byte-exact"
want=$(wc -l <"$manifest")
[ "$(jq '[.files[] | select(.complete)] | length' <<<"$json")" = "$want" ] || kv_die "complete files: $json"
[ "$(jq '[.files[] | select(.fragmented)] | length' <<<"$json")" = "$(awk '$3 == 2' "$manifest" | wc -l)" ] ||
  kv_die "fragmented files: $json"
named=$(jq '[.files[] | select(.name | test("^jpg/20[0-9][0-9]-"))] | length' <<<"$json")
[ "$named" = 20 ] || kv_die "$named photos named by their EXIF date, 20 expected"
kv_expect_in "$KV_ERR" "summary" "(4 joined from two pieces)"
echo "carve_card: ok"
