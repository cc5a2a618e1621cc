#!/usr/bin/env bash
# Ctrl+F by mask on the FAT32 and the NTFS volume: matches one at a time, Ctrl+F for the next,
# Enter opens the match's folder in the file panel, where the match is copied or unerased and
# checked on disk; Esc at a match opens nothing; the mask is kept for the next search.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
kv_start
kv_wait "HDD 80h"

# search MASK: Ctrl+F, clear the field, type MASK, Enter.
search() {
  kv_keys C-f
  kv_wait "Type file name or mask to search by:"
  kv_keys End BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace
  kv_type "$1"
  kv_keys Enter
}

kv_keys Down
kv_wait "DEMO_FAT32"
search "letter*"
kv_wait "Found:    Letters "
kv_see "Location: Documents\\ "
kv_see "<<FOLDER>>"
kv_see "ENTER - go to  Ctrl+F - next"
kv_keys C-f
kv_wait "Found:    Letter to grandmother.txt"
kv_see "Location: Documents\\Letters\\"
kv_see "Size:     2301 "
kv_see "Deleted:  No"
kv_keys Enter
kv_wait "C:\\DOCUME~1\\LETTERS\\"
kv_see "LETTER~1 TXT"
kv_keys Down Down C-c
kv_wait "File name: LETTER~1.TXT"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
kv_wait_file "$KV_WORK/c/LETTER~1.TXT"
kv_result "Copied/restored 1 of 1."
kv_same_story "$KV_WORK/c/LETTER~1.TXT" "Letter to grandmother" 30
kv_esc "F1-Help  ENTER-Scan"

# The last mask comes back; a deleted match in the root; Esc opens nothing.
kv_keys C-f
kv_wait "letter*"
kv_keys End BSpace BSpace BSpace BSpace BSpace BSpace BSpace
kv_type "*.MP3"
kv_keys Enter
kv_wait "Found:    Favourite song.mp3"
kv_see "Location: <<ROOT>>"
kv_see "Deleted: Yes"
kv_esc "F1-Help  ENTER-Scan"
kv_not_see "Search Results"

# No match: a box says so, and after a key the Drives list comes back.
search "NOSUCH*"
kv_wait "No matching files found."
kv_not_see "Search is in progress"
kv_keys Enter
kv_wait_gone "No matching files found."
kv_wait "F1-Help  ENTER-Scan"
kv_not_see "Search Results"

# NTFS: the deleted report, found by mask and unerased from the folder the search opened.
kv_keys Down Down
kv_wait "File system: NTFS"
search "q*.txt"
kv_wait "Found:    Quarterly report.txt"
kv_see "Deleted: Yes"
kv_see "Size:     70992 "
kv_keys Enter
kv_wait "D:\\USERS\\ANNA\\DOCUM~42\\"
kv_keys End C-u
kv_wait "File name: QUART~"
kv_keys Enter
kv_wait_gone "SAVE IN DOS REAL MODE"
report=$(ls -d "$KV_WORK"/c/QUART*.TXT)
kv_wait_file "$report"
kv_result "Copied/restored 1 of 1."
kv_same_story "$report" "Quarterly report draft" 900
kv_esc "F1-Help  ENTER-Scan"

kv_quit
kv_pass
