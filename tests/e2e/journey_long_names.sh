#!/usr/bin/env bash
# Copies and unerases in long-name mode (the default without --names=dos): folders and files
# land under the volume's own names, a deleted long name comes back whole, and Ctrl+N shows
# the 8.3 name and back.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
KV_NAMES=long kv_start
kv_wait "HDD 80h"

# FAT32: the live folder Documents, with its sub-folder Letters.
kv_keys Down
kv_wait "DEMO_FAT32"
kv_keys Enter
kv_wait "AVOUR~1 MP3"
kv_wait "Ctrl+C-Copy"
kv_keys C-c
kv_wait "SAVE IN DOS REAL MODE"
kv_wait "Names: long"
kv_wait "Result: C:\\Documents"
kv_keys Enter
kv_wait "Copied/restored"
kv_keys x
kv_wait_gone "Copied/restored"
kv_same_story "$KV_WORK/c/Documents/Minutes of the garden club meeting in May.txt" \
  "Minutes of the garden club" 40
[ -f "$KV_WORK/c/Documents/Letters/Letter to grandmother.txt" ] || kv_fail "no letter"

# The deleted song: its long name is restored with its first letter; Ctrl+N shows the 8.3
# name, Ctrl+N again the long one, which is what is written.
kv_keys End C-u
kv_wait "File name: Favourite s…"
kv_keys C-n
kv_wait "Names: DOS 8.3"
kv_wait "File name: FAVOUR~1.MP3"
kv_keys C-n
kv_wait "Names: long"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
kv_wait_file "$KV_WORK/c/Favourite song.mp3"
[ "$(stat -c %s "$KV_WORK/c/Favourite song.mp3")" = 400000 ] || kv_fail "song has the wrong size"
kv_wait "Copied/restored 1 of 1"
kv_keys x
kv_wait_gone "Copied/restored"
kv_esc "F1-Help  ENTER-Scan"

# NTFS: the deleted folder "Trash folder" comes back under its own name.
kv_keys Down Down
kv_wait "File system: NTFS"
kv_keys Enter
kv_wait "TRASH~45"
kv_keys Down Down C-u
kv_wait "Result: C:\\Trash folder"
kv_keys Enter
kv_wait "Copied/restored 2 of 2"
kv_keys x
kv_wait_gone "Copied/restored"
kv_same_story "$KV_WORK/c/Trash folder/Minutes.txt" "Minutes of the garden club" 40
kv_same_story "$KV_WORK/c/Trash folder/Holiday plans.txt" "Holiday plans" 200
kv_esc "F1-Help  ENTER-Scan"

kv_quit
kv_pass
