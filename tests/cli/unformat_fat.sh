# After a quick format (mkfs.fat -F 32 over a filled FAT32 volume) the live tree is empty; ls --deep
# and recover --deep bring the old folders back from their surviving clusters: the old root's
# folders as DIR_<cluster>, the files below them under their own names, fragmented ones included.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
F=$(dirname "$KV_PROGRAM")/fixtures
IMG=$F/fat_unfmt.img
MAN=$F/fat_unfmt_manifest.txt
deep='!FOUND BY DEEP SCAN!/FAT_1292'

kv_run ls --hdd "$IMG" @0 -r
kv_expect_status 0 "ls of the new volume"
kv_expect_not_in "$KV_OUT" "ls of the new volume" "letters"

kv_run ls --hdd "$IMG" @0 -r --deleted --deep --json
kv_expect_status 0 "ls --deep"
python3 - "$KV_WORK/.stdout" "$deep" <<'PY' || kv_die "ls --deep rows"
import json, sys
rows = {r["path"]: r for r in json.load(open(sys.argv[1]))}
deep = sys.argv[2]
tops = sorted(p[len(deep) + 1:] for p in rows if p.startswith(deep + "/") and p.count("/") == 2)
assert tops == ["DIR_144", "DIR_3", "DIR_645", "DIR_660", "DIR_824"], tops
mine = rows[deep + "/DIR_645/Überprüfung der Änderungen.txt"]
assert mine["size"] == 1234 and mine["found_by"] == "deep-scan", mine
gone = rows[deep + "/DIR_3/letters/_etter03.txt"]
assert gone["deleted"] and gone["size"] == 1291, gone
PY

# Status 1: two deleted files of fill\ lost their clusters to the fragmented files written
# after them, which is told as damage.
kv_run recover --hdd "$IMG" @0 --deep --to out
kv_expect_status 1 "recover --deep"
kv_expect_in "$KV_ERR" "recover --deep" "DIR_660/_06: file has been overwritten"
# A deleted entry kept in its short entry alone has lost its first letter.
kv_manifest_score "out/$deep" "$MAN" lost-first-letter
[ $((KV_OK * 100)) -ge $((KV_TOTAL * 93)) ] || kv_die "recover --deep: $KV_OK of $KV_TOTAL files byte-exact"
# Written in seven pieces across the holes of fill\, between live files.
[ "$(sha256sum <"out/$deep/DIR_824/frag1.bin" | cut -d' ' -f1)" = "$(grep ' DIR_824/frag1.bin$' "$MAN" | cut -d' ' -f1)" ] ||
  kv_die "recover --deep: frag1.bin"
echo "ok: $KV_OK of $KV_TOTAL files back under their paths"
