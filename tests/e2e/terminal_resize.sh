#!/usr/bin/env bash
# Terminal size: a start in a terminal smaller than 80 x 25 shows the notice and goes on once
# enlarged; a resize while a dialog is open redraws the page with the dialog; shrinking shows
# the notice, and after enlarging the dialog still takes keys and does its work.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck disable=SC2034  # read by kv_setup
KV_COLS=60 KV_ROWS=20
kv_setup "$@"
kv_start
kv_wait "Please enlarge the terminal to at least 80 x 25"
kv_see "(it is now 60 x 20)"
kv_not_see "HDD 80h"
kv_tmux resize-window -t "$KV_SESSION" -x 79 -y 40
kv_wait "(it is now 79 x 40)"
kv_tmux resize-window -t "$KV_SESSION" -x 80 -y 25
kv_wait "HDD 80h"
kv_wait_gone "Please enlarge"

kv_keys Down
kv_wait "DEMO_FAT32"
kv_keys Enter
kv_wait "AVOUR~1 MP3"
kv_keys Down Down C-u
kv_wait "SAVE IN DOS REAL MODE"
kv_settle
page=$(kv_screen | head -n 25 | sed 's/ *$//')

# Larger: the same page, dialog included, drawn again.
kv_tmux resize-window -t "$KV_SESSION" -x 120 -y 40
kv_wait "SAVE IN DOS REAL MODE"
kv_wait "Result: C:\\OLD"
# The destination is a host folder, not on the image examined: no same-drive warning.
kv_not_see "PLEASE DO NOT RECOVER FILE TO THE SAME DRIVE"
kv_see "Logical drive C:"
tries=40
until [ "$(kv_screen | head -n 25 | sed 's/ *$//')" = "$page" ]; do
  [ "$tries" -gt 0 ] || kv_fail "the page after the resize differs from the page before it"
  sleep 0.05
  tries=$(( tries - 1 ))
done

# Smaller than 80 x 25: the notice in place of the page.
kv_tmux resize-window -t "$KV_SESSION" -x 70 -y 24
kv_wait "Please enlarge the terminal to at least 80 x 25"
kv_see "(it is now 70 x 24)"
kv_not_see "SAVE IN DOS REAL MODE"
kv_tmux resize-window -t "$KV_SESSION" -x 100 -y 30
kv_wait "SAVE IN DOS REAL MODE"
kv_wait_gone "Please enlarge"
kv_keys Enter
kv_wait "Copied/restored 2 of 2"
kv_same_story "$KV_WORK/c/OLD/_OLIDAY.TXT" "Holiday plans" 200
kv_keys x
kv_wait_gone "Copied/restored"
kv_esc "F1-Help  ENTER-Scan"

kv_quit
kv_pass
