#!/usr/bin/env bash
# The command-line image (-image80h=) of a large sparse disk, run in a terminal: Escape stops it
# early with "Process stopped at sector N", the key is not echoed, and the terminal settings are given back
# as they were. SIGTERM on a second run ends it and gives them back too.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
# 4 GiB of holes: far more than the image can write before the key arrives.
big="$KV_WORK/big.img"
truncate -s 4G "$big"
KV_DISK=$big   # only read, and too large to checksum quickly; the image is compared instead
image="$KV_WORK/c/Drive_80.hdd"

kv_start '-image80h=C:\'
kv_wait "% complete"
kv_keys Escape
kv_wait "KV-EXIT=" 20
kv_see "Process stopped at sector"
kv_not_see "Disk Image has been created successfully."
kv_not_see "^["
size=$(stat -c %s "$image")
[ "$size" -lt $(( 1024 * 1024 * 1024 )) ] || kv_fail "Escape did not stop the image early ($size bytes)"
w=100
while [ ! -s "$KV_WORK/stty.after" ] && [ "$w" -gt 0 ]; do sleep 0.05; w=$(( w - 1 )); done
cmp -s "$KV_WORK/stty.before" "$KV_WORK/stty.after" ||
  kv_fail "terminal settings not restored: $(cat "$KV_WORK/stty.before") vs $(cat "$KV_WORK/stty.after")"

# SIGTERM during the image: the handler gives the settings back before the program ends.
kv_stop
rm -f "$KV_WORK"/c/*
kv_start '-image80h=C:\'
kv_wait "% complete"
shell=$(kv_tmux display-message -p -t "$KV_SESSION" '#{pane_pid}')
program=$(pgrep -P "$shell" | head -n 1)
[ -n "$program" ] || kv_fail "no program process under the pane's shell"
kill -TERM "$program"
kv_wait "KV-EXIT=143" 20
kv_not_see "Disk Image has been created successfully."
w=100
while [ ! -s "$KV_WORK/stty.after" ] && [ "$w" -gt 0 ]; do sleep 0.05; w=$(( w - 1 )); done
cmp -s "$KV_WORK/stty.before" "$KV_WORK/stty.after" ||
  kv_fail "terminal settings not restored after SIGTERM"
kv_pass
