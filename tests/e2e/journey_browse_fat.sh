#!/usr/bin/env bash
# Browses the FAT32, FAT16 and FAT12 volumes of the demo disk: short and long names, folders in
# and out, and a copy of an existing file whose bytes are checked on disk.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
kv_start
kv_wait "HDD 80h"

kv_keys Down
kv_wait "Logical drive C:"
kv_wait "DEMO_FAT32"
kv_keys Enter
kv_wait "C:\\"
kv_wait "DOCUME~1"
kv_see "PICTURES"
kv_see "AVOUR~1 MP3"
kv_see "Tab-Long names"
kv_keys Tab
kv_wait "Documents"
kv_see "Favourite song.mp3"
kv_see "Tab-DOS names"
kv_keys Tab
kv_wait "DOCUME~1"

# Into Documents, then Letters, where the existing letter is copied to C:.
kv_keys Enter
kv_wait "C:\\DOCUME~1\\"
kv_see "LETTERS"
kv_see "EPORT   TXT"
kv_keys Down Down Enter
kv_wait "C:\\DOCUME~1\\LETTERS\\"
kv_see "LETTER~1 TXT"
kv_see "2301"
kv_keys Down Down
kv_wait "ENTER-Preview"
kv_keys C-u                    # Ctrl+U on an existing file does nothing
kv_keys C-c
kv_wait "SAVE IN DOS REAL MODE"
kv_wait "File name: LETTER~1.TXT"
kv_see "Result: C:\\LETTER~1.TXT"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
kv_wait_file "$KV_WORK/c/LETTER~1.TXT"
kv_result "Copied/restored 1 of 1."
kv_same_story "$KV_WORK/c/LETTER~1.TXT" "Letter to grandmother" 30
[ "$(ls "$KV_WORK/c")" = "LETTER~1.TXT" ] || kv_fail "unexpected files in C: $(ls "$KV_WORK/c")"

# ".." goes one level up, "." back to the root.
kv_keys Home Down Enter
kv_wait "C:\\DOCUME~1\\ "
kv_keys Home Enter
kv_wait "C:\\ "
kv_see "PICTURES"
kv_esc "F1-Help  ENTER-Scan"

# The logical FAT16 and FAT12 drives in the extended partition.
kv_keys Down Down Down Down
kv_wait "Logical drive E:"
kv_wait "DEMO_FAT16"
kv_keys Enter
kv_wait "PROJECTS"
kv_see "NOTES    TXT"
kv_keys Enter
kv_wait "E:\\PROJECTS\\"
kv_see "ALPHA"
kv_see "ACKUP   ZIP"
kv_esc "F1-Help  ENTER-Scan"
kv_keys Down
kv_wait "Logical drive F:"
kv_wait "DEMO_FAT12"
kv_keys Enter
kv_wait "MINUTES  TXT"
kv_see "OLIDAY  TXT"
kv_esc "F1-Help  ENTER-Scan"

kv_quit
kv_pass
