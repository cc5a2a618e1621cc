# After a quick format (mkfs.exfat over a filled exFAT volume) the live tree is empty; ls --deep
# and recover --deep bring the old folders back from the entry sets that survive in the cluster
# heap: the old root's folders as DIR_<cluster>, the files below them, each one run of clusters,
# under their own names, the deleted one included.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
F=$(dirname "$KV_PROGRAM")/fixtures
IMG=$F/exfat_unfmt.img
MAN=$F/exfat_unfmt_manifest.txt
deep='!FOUND BY DEEP SCAN!/EXFAT_4096'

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
assert tops == ["DIR_11", "DIR_6", "DIR_9"], tops
mine = rows[deep + "/DIR_9/Überprüfung der Änderungen.txt"]
assert mine["size"] == 1234 and mine["found_by"] == "deep-scan", mine
gone = rows[deep + "/DIR_6/letters/letter03.txt"]
assert gone["deleted"] and gone["size"] == 3000, gone
PY

kv_run recover --hdd "$IMG" @0 --deep --to out
kv_expect_status 0 "recover --deep"
kv_manifest_score "out/$deep" "$MAN"
[ "$KV_OK" -eq "$KV_TOTAL" ] || kv_die "recover --deep: $KV_OK of $KV_TOTAL files byte-exact"
# 100 KiB in one run of 25 clusters, past the folders and files written before it.
[ "$(sha256sum <"out/$deep/DIR_11/big.bin" | cut -d' ' -f1)" = "$(grep ' DIR_11/big.bin$' "$MAN" | cut -d' ' -f1)" ] ||
  kv_die "recover --deep: big.bin"
echo "ok: $KV_OK of $KV_TOTAL files back under their paths"
