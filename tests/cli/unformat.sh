# After a quick format (mkntfs -Q over a filled volume) the live tree is empty; ls --deep and
# recover --deep bring the old tree back from the surviving file records: every file of the
# manifest byte-exact under its old path, deleted, fragmented and resident ones included.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
F=$(dirname "$KV_PROGRAM")/fixtures
IMG=$F/ntfs_unfmt.img
MAN=$F/ntfs_unfmt_manifest.txt
deep='!FOUND BY DEEP SCAN!/MFT_32'

kv_run ls --hdd "$IMG" @0 -r
kv_expect_status 0 "ls of the new volume"
kv_expect_not_in "$KV_OUT" "ls of the new volume" "docs"

kv_run ls --hdd "$IMG" @0 -r --deleted --deep --json
kv_expect_status 0 "ls --deep"
kv_expect_in "$KV_OUT" "ls --deep" "\"path\": \"$deep/docs/letters/letter03.txt\""
kv_expect_in "$KV_OUT" "ls --deep" '"found_by": "deep-scan"'
python3 - "$KV_WORK/.stdout" "$deep" <<'PY' || kv_die "ls --deep rows"
import json, sys
rows = {r["path"]: r for r in json.load(open(sys.argv[1]))}
gone = rows[sys.argv[2] + "/docs/letters/letter03.txt"]
assert gone["deleted"] and gone["size"] == 211 and gone["found_by"] == "deep-scan", gone
assert "found_by" not in rows["!UNASSIGNED!"], "the live tree's rows are its own"
PY

kv_run ls --hdd "$IMG" @0 "$deep/src" --deep
kv_expect_status 0 "ls into a tree"
kv_expect_in "$KV_OUT" "ls into a tree" "$deep/src/frag1.bin"
kv_run ls --hdd "$IMG" @0 '!FOUND BY DEEP SCAN!/MFT_99' --deep
kv_expect_status 2 "ls of a tree not found"

kv_run recover --hdd "$IMG" @0 --deep --to out
kv_expect_status 0 "recover --deep"
kv_manifest_score "out/$deep" "$MAN"
[ "$KV_OK" = "$KV_TOTAL" ] || kv_die "recover --deep: $KV_OK of $KV_TOTAL files byte-exact"

# One path inside a tree goes alone into DIR, as any PATH does.
kv_run recover --hdd "$IMG" @0 --deep "$deep/photos/2019" --to one
kv_expect_status 0 "recover of a tree's folder"
[ -f one/2019/IMG_0005.JPG ] && [ ! -e one/docs ] || kv_die "recover of a tree's folder: $(find one)"
echo "ok: $KV_OK of $KV_TOTAL files back under their paths"
