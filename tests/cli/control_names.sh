# Names read from a disk that hold control characters reach neither standard output nor standard
# error as such: ls shows them with "?" in its table and escaped in its JSON, the messages that
# quote them (here: a missing item below such a folder) show "?" too, and recover writes them
# under safe host names inside --to.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
export MTOOLS_SKIP_CHECK=1
truncate -s 8M disk.img
printf 'label: dos\nstart=2048, type=6\n' | sfdisk -q --no-reread --no-tell-kernel disk.img >/dev/null
mkfs.fat -F 16 -s 1 --offset=2048 disk.img 14336 >/dev/null 2>&1
mmd -i disk.img@@1M "::evXl dir"
echo hi >f
mcopy -i disk.img@@1M f "::evXl dir/evXl file.txt"
mcopy -i disk.img@@1M f "::evYl c1.txt"
# No tool writes an ESC into a long name: the "X" of both long names becomes one, and the "Y"
# the C1 control U+009B (which some terminals take as the start of an escape sequence).
python3 - <<'PY'
d = open('disk.img', 'rb').read()
old, new = 'evXl'.encode('utf-16-le'), 'ev\x1bl'.encode('utf-16-le')
assert d.count(old) == 2
d = d.replace(old, new).replace('evYl'.encode('utf-16-le'), 'ev\u009bl'.encode('utf-16-le'))
open('disk.img', 'wb').write(d)
PY

no_control() {  # no_control FILE WHAT: FILE holds no control character but newline
  if LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$1"; then kv_die "$2: a control character: $(od -c "$1")"; fi
  if LC_ALL=C grep -q $'\xc2[\x80-\x9f]' "$1"; then kv_die "$2: a C1 control: $(od -c "$1")"; fi
}
kv_run ls --hdd disk.img C: -r
kv_expect_status 0 "ls"
kv_expect_in "$KV_OUT" "ls" "ev?l dir/ev?l file.txt"
kv_expect_in "$KV_OUT" "ls" "ev?l c1.txt"
no_control "$KV_WORK/.stdout" "ls"
kv_run ls --hdd disk.img C: -r --json
[ "$(jq -r '.[1].path' <<<"$KV_OUT")" = $'ev\x1bl dir/ev\x1bl file.txt' ] || kv_die "ls --json: $KV_OUT"
LC_ALL=C sed $'s/\xc2\x9b//g' "$KV_WORK/.stdout" > json-no-c1  # U+009B stays in JSON: data
no_control json-no-c1 "ls --json"
kv_run ls --hdd disk.img C: EVXLDI~1/NOPE
kv_expect_status 2 "missing item"
kv_expect_in "$KV_ERR" "missing item" "no item /ev?l dir/NOPE"
no_control "$KV_WORK/.stderr" "missing item"
kv_run recover --hdd disk.img C: --to out
kv_expect_status 0 "recover"
[ "$(cat "out/ev_l dir/ev_l file.txt")" = hi ] || kv_die "recover: $(find out)"
echo "control characters in names: ok"
