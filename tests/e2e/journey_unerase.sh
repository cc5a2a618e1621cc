#!/usr/bin/env bash
# Unerases deleted files and deleted folders from the FAT32 and the NTFS volume and checks every
# recovered byte on disk: the text files against their regenerated contents, the deleted song
# (the same bytes on both volumes) against each other.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
kv_start
kv_wait "HDD 80h"

# FAT32: the deleted folder OLD and the deleted song in the root.
kv_keys Down
kv_wait "DEMO_FAT32"
kv_keys Enter
kv_wait "AVOUR~1 MP3"
kv_keys Down Down
kv_wait "Ctrl+U-Unerase"
kv_keys C-c                    # Ctrl+C on a deleted item does nothing
kv_keys C-u
kv_wait "SAVE IN DOS REAL MODE"
kv_wait "Result: C:\\OLD"
kv_keys Enter
kv_wait "Copied/restored 2 of 2"
kv_keys x
kv_wait_gone "Copied/restored"
kv_same_story "$KV_WORK/c/OLD/_ECIPES.TXT" "Recipe book" 500
kv_same_story "$KV_WORK/c/OLD/_OLIDAY.TXT" "Holiday plans" 200

kv_keys Down C-u
kv_wait "File name: FAVOUR~1.MP3"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
kv_wait_file "$KV_WORK/c/FAVOUR~1.MP3"
kv_result "Copied/restored 1 of 1."
[ "$(stat -c %s "$KV_WORK/c/FAVOUR~1.MP3")" = 400000 ] || kv_fail "FAT song has the wrong size"
kv_esc "F1-Help  ENTER-Scan"

# NTFS: the deleted folder "Trash folder" in the root.
kv_keys Down Down
kv_wait "File system: NTFS"
kv_keys Enter
kv_wait "TRASH~45"
kv_keys Down Down C-u
kv_wait "Result: C:\\TRASH~45"
kv_keys Enter
kv_wait "Copied/restored 2 of 2"
kv_keys x
kv_wait_gone "Copied/restored"
kv_same_story "$(ls -d "$KV_WORK"/c/TRASH~45/MINUT*.TXT)" "Minutes of the garden club" 40
kv_same_story "$(ls -d "$KV_WORK"/c/TRASH~45/HOLID*.TXT)" "Holiday plans" 200

# NTFS: the deleted report in Users\Anna\Documents.
kv_keys End Enter
kv_wait "D:\\USERS\\"
kv_keys End Enter
kv_wait "D:\\USERS\\ANNA\\"
kv_keys Down Down Enter
kv_wait "D:\\USERS\\ANNA\\DOCUM~42\\"
kv_keys End C-u
kv_wait "File name: QUART~"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
report=$(ls -d "$KV_WORK"/c/QUART*.TXT)
kv_wait_file "$report"
kv_result "Copied/restored 1 of 1."
kv_same_story "$report" "Quarterly report draft" 900

# NTFS: the deleted song, saved into a folder made in the dialog.
kv_keys Home Down Enter
kv_wait "FAVOU~49 MP3"
kv_keys Down Down Down Down C-u
kv_wait "SAVE IN DOS REAL MODE"
kv_keys Tab Tab Enter
kv_wait "Enter new folder name:"
kv_type "MUSIC"
kv_keys Enter
kv_wait_gone "Enter new folder name:"
[ -d "$KV_WORK/c/MUSIC" ] || kv_fail "the new folder was not made"
kv_keys BTab Home
kv_wait "MUSIC"
kv_keys Enter
kv_wait "Result: C:\\MUSIC\\"
kv_keys Tab Tab Tab Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
song=$(ls -d "$KV_WORK"/c/MUSIC/*.MP3)
kv_wait_file "$song"
kv_result "Copied/restored 1 of 1."
cmp -s "$song" "$KV_WORK/c/FAVOUR~1.MP3" || kv_fail "the song unerased from NTFS differs from the FAT one"
kv_esc "F1-Help  ENTER-Scan"

kv_quit
kv_pass
