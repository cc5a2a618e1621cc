# Damaged exFAT entry sets: a folder whose set has one name byte changed (its checksum left
# stale, as real damage leaves it) is listed under the name as read, marked damaged, and its
# photos list and recover below it; a file entry with no usable stream extension is said and
# makes ls and recover exit 1.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
F=$(dirname "$KV_PROGRAM")/fixtures
crc32() { gzip -c | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n'; }
# patch IMAGE NAME OFFSET BYTE: changes one byte of the root set named NAME (the root folder is
# cluster 5, 4 KiB clusters after a heap at sector 4096).
patch() {
  python3 - "$@" <<'PY'
import sys
path, name, off, value = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4], 0)
data = bytearray(open(path, "rb").read())
root = (4096 + 24) * 512
for e in range(root, root + 4096, 32):
    if data[e] != 0x85:
        continue
    n = data[e + 32 + 3]
    units = [int.from_bytes(data[e + 64 + 32 * (k // 15) + 2 + 2 * (k % 15):][:2], "little")
             for k in range(n)]
    if "".join(map(chr, units)) == name:
        data[e + off] = value
        open(path, "wb").write(data)
        sys.exit(0)
sys.exit("no set " + name)
PY
}

cp "$F/exfat_main.img" damaged.img
patch damaged.img DCIM $((64 + 2 + 6)) 0x4E  # DCIM becomes DCIN
kv_run ls --hdd damaged.img @0 -r --deleted --json
kv_expect_status 0 "ls of a damaged set"
[ "$(jq -r '.[] | select(.path == "DCIN") | "\(.type) \(.damaged)"' <<<"$KV_OUT")" = "dir true" ] ||
  kv_die "ls --json: DCIN is not a damaged folder: $KV_OUT"
[ "$(jq '[.[] | select(.damaged)] | length' <<<"$KV_OUT")" = 1 ] || kv_die "ls --json: more damaged"
[ "$(jq '[.[] | select(.path | startswith("DCIN/100CAMERA/"))] | length' <<<"$KV_OUT")" = 36 ] ||
  kv_die "ls --json: the photos below DCIN"
kv_run ls --hdd damaged.img @0
[[ $KV_OUT == *$'\n!'*"dir"*"DCIN"* ]] || kv_die "ls: DCIN has no damaged mark: $KV_OUT"
kv_run recover --hdd damaged.img @0 /DCIN --to "$KV_WORK/out"
kv_expect_status 0 "recover below a damaged set"
n=0
while read -r image path size crc; do
  [[ $path == DCIM/* ]] || continue
  [ "$(crc32 <"out/DCIN/${path#DCIM/}")" = "$crc" ] || kv_die "recover: $path bytes"
  n=$((n + 1))
done < <(grep -v " deleted:" "$F/exfat_manifest.txt")
[ "$n" = 27 ] || kv_die "recover: $n camera files checked"

# big.bin's stream extension becomes a name entry: the set cannot be used.
cp "$F/exfat_main.img" unusable.img
patch unusable.img big.bin 32 0xC1
kv_run ls --hdd unusable.img @0
kv_expect_status 1 "ls with an unusable set"
kv_expect_in "$KV_ERR" "ls" "/: 1 entry set(s) could not be used"
[[ $KV_OUT != *"big.bin"* && $KV_OUT == *"over.txt"* ]] || kv_die "ls: $KV_OUT"
kv_run recover --hdd unusable.img @0 --to "$KV_WORK/all"
kv_expect_status 1 "recover with an unusable set"
kv_expect_in "$KV_ERR" "recover" "1 entry set(s) could not be used"
[ -f all/over.txt ] || kv_die "recover: over.txt not written"
echo "exFAT damaged sets: ok"
