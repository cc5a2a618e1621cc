# FAT entries that share a first cluster, and deleted entries whose first letter is lost, through
# the script subcommands (fixture fat_shared.img, see make_fat_shared.sh): a reference names one
# entry, a deleted entry has one 8.3 name wherever it is listed or written, and a deleted file
# whose first cluster another deleted entry claims is written but counted damaged.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
kv_cli_setup "$@"
img=$(dirname "$KV_PROGRAM")/fixtures/fat_shared.img
[ -f "$img" ] || kv_die "no fixture $img"

# The fixture content rule: lines "TAGnnnnnn" numbered from 1, cut to SIZE bytes.
lines() {
  local n=1 text=""
  while [ ${#text} -lt "$2" ]; do text+=$(printf '%s%06u' "$1" $n)$'\n'; n=$((n + 1)); done
  printf '%s' "${text:0:$2}"
}
same_bytes() {  # same_bytes FILE TAG SIZE WHAT
  cmp -s "$1" <(lines "$2" "$3") || kv_die "$4: $1 does not hold $2 x $3"
}

kv_run ls --hdd "$img" @0 -r --deleted --json
kv_expect_status 0 "ls"
listing=$KV_OUT
field() {  # field PATH KEY
  jq -r --arg p "$1" --arg k "$2" '.[] | select(.path == $p) | .[$k]' <<<"$listing"
}

# References: one per entry, though frag_B.bin and live.bin share a first cluster.
[ "$(jq '[.[].ref] | length == (unique | length)' <<<"$listing")" = true ] ||
  kv_die "two items share a reference: $listing"
ref_b=$(field frag/frag_B.bin ref)
ref_live=$(field frag2/live.bin ref)
kv_run cat --hdd "$img" @0 --ref "$ref_live"
kv_expect_status 0 "cat --ref of the live file"
[ "$KV_OUT" = "$(lines LIV 900)" ] || kv_die "cat --ref of the live file: other bytes"
# The overwritten deleted file is refused by reference exactly as by path.
for how in "--ref $ref_b" "frag/frag_B.bin"; do
  # shellcheck disable=SC2086
  kv_run cat --hdd "$img" @0 $how
  kv_expect_status 1 "cat $how"
  kv_expect_in "$KV_ERR" "cat $how" "/frag/frag_B.bin: file has been overwritten or damaged"
  [ -z "$KV_OUT" ] || kv_die "cat $how wrote another file's bytes"
done

# One 8.3 name: the letter the long name's checksum restores, at the root and in a folder; an
# entry kept in its short entry alone keeps its lower-case flags, with "_" for the lost letter.
for p in "deleted file.bin" "dir/deleted file.bin"; do
  [ "$(field "$p" short_name)" = DELETE~1.BIN ] || kv_die "ls 8.3 name of $p: $(field "$p" short_name)"
done
[ "$(field _.txt short_name)" = _.TXT ] || kv_die "ls: a.txt deleted: $listing"
kv_run ls --hdd "$img" @0 --deleted
kv_expect_in "$KV_OUT" "ls table" "DELETE~1.BIN  deleted file.bin"
kv_run recover --hdd "$img" @0 / --to dos --names=dos
[ -f dos/DELETE~1.BIN ] && [ -f dos/DIR/DELETE~1.BIN ] && [ -f dos/_.TXT ] ||
  kv_die "recover --names=dos: $(cd dos && find . -type f | sort | tr '\n' ' ')"
same_bytes dos/DELETE~1.BIN DEL 1200 "recover --names=dos"
same_bytes dos/DIR/DELETE~1.BIN DIR 800 "recover --names=dos in a folder"
kv_run recover --hdd "$img" @0 _.txt --to long
same_bytes long/_.txt LOW 300 "recover of a deleted lower-case 8.3 name"
# A PATH names the lost first letter with "_" or "?", or gives the restored one.
for p in "?ELETE~1.BIN" "_elete~1.bin" "DELETE~1.BIN" "dir/?ELETE~1.BIN" "?.txt"; do
  kv_run cat --hdd "$img" @0 "$p"
  kv_expect_status 0 "cat $p"
done

# frag_E1.bin's first cluster was frag_E2.bin's after it: both are written, neither is "copied".
kv_run recover --hdd "$img" @0 frag3 frag4 --to shared
kv_expect_status 1 "recover of two deleted files of one first cluster"
kv_expect_in "$KV_ERR" "recover frag3" "frag3/frag_E1.bin: may be overwritten"
kv_expect_in "$KV_ERR" "recover frag4" "frag4/frag_E2.bin: may be overwritten"
kv_expect_in "$KV_OUT$KV_ERR" "recover summary" "0 copied, 2 damaged"
[ "$(stat -c %s shared/frag3/frag_E1.bin)" = 1000 ] || kv_die "frag_E1.bin not written whole"
same_bytes shared/frag4/frag_E2.bin FE2 700 "frag_E2.bin"
kv_run cat --hdd "$img" @0 frag4/frag_E2.bin
kv_expect_status 1 "cat of a file that may be overwritten"
kv_expect_in "$KV_ERR" "cat frag_E2.bin" "may be overwritten"
[ "$KV_OUT" = "$(lines FE2 700)" ] || kv_die "cat frag_E2.bin: not its bytes"
# A live file of the same first cluster as a deleted one is no reason for doubt.
kv_run recover --hdd "$img" @0 frag2/live.bin --to live
kv_expect_status 0 "recover of the live file"
same_bytes live/live.bin LIV 900 "live.bin"
echo "ok"
