#!/usr/bin/env bash
# Runs the real korvedan binary in a real terminal (tmux): start on a fixture disk, read the
# Drives list, move, open and close the help, leave with Esc, and check the farewell box and
# that the terminal was given back.
set -euo pipefail
program=${1:?usage: tmux_smoke.sh KORVEDAN FIXTURE_DIR}
fixtures=${2:?usage: tmux_smoke.sh KORVEDAN FIXTURE_DIR}
command -v tmux >/dev/null || { echo "tmux is missing"; exit 1; }

work=$(mktemp -d)
session="kv-smoke-$$"
export TMUX_TMPDIR="$work"
cleanup() { tmux kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

cp "$fixtures/mbr_disk.img" "$work/disk.img"
sum_before=$(sha256sum "$work/disk.img" | cut -d' ' -f1)
mkdir -p "$work/out"

screen() { tmux capture-pane -p -t "$session"; }
fail() { echo "FAIL: $*"; echo "---- screen ----"; screen || true; exit 1; }
wait_for() {  # text, seconds
  for _ in $(seq 1 $(( ${2:-10} * 10 ))); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "did not see '$1'"
}

tmux new-session -d -s "$session" -x 100 -y 30 -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 \
  -e TERM=tmux-256color \
  "cd '$work/out' && '$program' --hdd '$work/disk.img' --drive A='$work/out'; echo \"KV-EXIT=\$?\"; stty -a | tr ' ;' '\\n\\n' | grep -qx echo && echo ECHO-ON || echo ECHO-OFF; sleep 30"

wait_for "Drives"
wait_for "HDD 80h"
for row in "Logical C:" "Logical D:" "Extended" "Logical E:" "Logical F:" "Unallocated"; do
  screen | grep -qF "$row" || fail "row '$row' missing"
done
screen | grep -qF "Physical drive 80h" || fail "panel of HDD 80h missing"

tmux send-keys -t "$session" Down
wait_for "Logical drive C:"
wait_for "FAT32"

tmux send-keys -t "$session" F1
sleep 0.5
before_help=$(screen)
tmux send-keys -t "$session" Escape
sleep 0.5
[ "$before_help" != "$(screen)" ] || fail "F1 showed nothing"

# Recovery journey: open the second logical drive, unerase its deleted file into C: (the
# current folder), and check the file on disk.
tmux send-keys -t "$session" Down Down Down Down
wait_for "Logical drive F:"
tmux send-keys -t "$session" Enter
wait_for "TWO"
tmux send-keys -t "$session" End
sleep 0.3
tmux send-keys -t "$session" C-u
wait_for "SAVE IN DOS REAL MODE"
tmux send-keys -t "$session" Enter
for _ in $(seq 1 50); do
  ls "$work/out"/?ONE.TXT >/dev/null 2>&1 && break
  sleep 0.1
done
recovered=$(ls "$work/out"/?ONE.TXT 2>/dev/null | head -n 1)
[ -n "$recovered" ] || fail "the unerased file is not in the destination folder"
[ "$(cat "$recovered")" = "deleted on the second logical drive" ] || fail "unerased content differs"
wait_for "Copied/restored 1 of 1."
tmux send-keys -t "$session" x
sleep 0.3
tmux send-keys -t "$session" Escape
wait_for "Drives"
sleep 0.3

tmux send-keys -t "$session" Escape
wait_for "KV-EXIT=0"
screen | grep -qF "Thank you for using korvedan" || fail "farewell box missing"
wait_for "ECHO-ON" 5

[ "$(sha256sum "$work/disk.img" | cut -d' ' -f1)" = "$sum_before" ] || fail "the disk image changed"
echo "tmux smoke test passed"
