#!/usr/bin/env bash
# An 8-colour terminal (TERM=screen) with a non-UTF-8 locale (LC_ALL=C): the screen is still
# readable and usable: rows, panels, the file panel, the dialog and an unerase that lands on disk.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck disable=SC2034  # read by kv_setup
KV_TERM=screen KV_LOCALE=C
kv_setup "$@"
kv_start
kv_wait "HDD 80h"
for row in "Logical C:" "Logical D:" "Extended" "Logical E:" "Logical F:" "Unallocated" \
           "Physical drive 80h" "Total number of sectors:        524288"; do
  kv_see "$row"
done
kv_keys Down
kv_wait "Volume label:        DEMO_FAT32"
kv_keys Enter
kv_wait "DOCUME~1"
kv_see "<<FOLDER>>"
kv_see "AVOUR~1 MP3"
# The cursor bar shows in colour alone: moving it from DOCUME~1 to PICTURES (both folders, so
# the key bar stays) changes the colours on the screen and not its text.
kv_settle
plain=$(kv_screen)
styled=$(kv_tmux capture-pane -p -e -t "$KV_SESSION")
kv_keys Down
tries=40
while [ "$(kv_tmux capture-pane -p -e -t "$KV_SESSION")" = "$styled" ]; do
  [ "$tries" -gt 0 ] || kv_fail "the cursor bar did not move in colour"
  sleep 0.05
  tries=$(( tries - 1 ))
done
kv_settle
[ "$(kv_screen)" = "$plain" ] || kv_fail "moving the cursor changed the text of the screen"
kv_keys Down C-u
kv_wait "SAVE IN DOS REAL MODE"
kv_see "Result: C:\\OLD"
kv_keys Enter
kv_wait "Copied/restored 2 of 2"
kv_same_story "$KV_WORK/c/OLD/_ECIPES.TXT" "Recipe book" 500
kv_keys x
kv_wait_gone "Copied/restored"
kv_keys F1
kv_wait "Deleted files and folders  are marked with"
kv_esc "DOCUME~1"
kv_esc "F1-Help  ENTER-Scan"

kv_quit
kv_pass
