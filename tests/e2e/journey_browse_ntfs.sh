#!/usr/bin/env bash
# Browses the NTFS volume of the demo disk: long and short names, the folder of lost items, a
# resident file, a compressed folder copied out (decompressed on the way) and a compressed file
# previewed raw.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
kv_start
kv_wait "HDD 80h"

kv_keys Down Down Down
kv_wait "Logical drive D:"
kv_wait "File system: NTFS"
kv_keys Enter
kv_wait "D:\\"
kv_wait "COMPR~44"
kv_see "USERS"
kv_see "!UNASSIGNED!"
kv_keys Tab
kv_wait "Long file name"
kv_see "Compressed"
kv_see "Trash folder"
kv_see "!!! UNASSIGNED !!!"

# Copy the compressed folder to C: and check that both files came out decompressed.
kv_keys Down
kv_wait "Ctrl+C-Copy"
kv_keys C-c
kv_wait "SAVE IN DOS REAL MODE"
kv_wait "Result: C:\\COMPR~44"
kv_not_see "File name:"
kv_keys Enter
kv_wait "Copied/restored 2 of 2"
kv_keys x
kv_wait_gone "Copied/restored"
kv_same_story "$(ls -d "$KV_WORK"/c/COMPR~44/RECIP*.TXT)" "Recipe book" 500
kv_same_story "$(ls -d "$KV_WORK"/c/COMPR~44/REPOR*.TXT)" "Quarterly report draft" 900

# Preview a compressed file: the warning first, then the raw data in the viewer.
kv_keys Enter
kv_wait "D:\\Compressed\\"  # the long-name view's path holds the long names
kv_wait "Recipes.txt"
kv_keys Down Down
kv_wait "ENTER-Preview"
kv_keys Enter
kv_wait "File has been compressed. You will see raw compressed data."
kv_keys x
kv_wait "Recipes.txt ═"
kv_see "Logical number:"
kv_esc "Report copy.txt"

# A small resident file: previewed from the record itself, then copied and checked.
kv_keys Home Enter
kv_wait "Users"
kv_keys End Enter
kv_wait "D:\\Users\\"
kv_keys End Enter
kv_wait "D:\\Users\\Anna\\"
kv_see "note.txt"
kv_see "Favourite song.mp3"
kv_keys End Enter
kv_wait "Resident data from \$MFT"
kv_see "73 6D 61 6C 6C 20 72 65 73 69 64 65 6E 74 20 6E   small resident n"
kv_keys Tab
kv_wait "small resident note◙"
kv_esc "Favourite song.mp3"
kv_keys C-c
kv_wait "SAVE IN DOS REAL MODE"
kv_wait "File name: NOTE.TXT"
# Rename it in the name field (Drives, Folders, New folder, then the field).
kv_keys Tab Tab Tab End BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace
kv_type "note.txt"
kv_wait "Result: C:\\note.txt"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
kv_wait_file "$KV_WORK/c/note.txt"
kv_result "Copied/restored 1 of 1."
[ "$(cat "$KV_WORK/c/note.txt")" = "small resident note" ] || kv_fail "resident file content differs"
kv_esc "F1-Help  ENTER-Scan"

kv_quit
kv_pass
