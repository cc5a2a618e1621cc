#!/usr/bin/env bash
# Recovers every deleted file of the four volumes of the demo disk (FAT32, NTFS, FAT16, FAT12)
# from the Drives list, one Ctrl+U per volume, counting the keys sent for each (at most 10), and
# compares the bytes of what came back with what The Sleuth Kit reads for the same deleted files
# (fls lists them, icat reads them). Then the marks: Insert marks, paging and the short/long name
# switch keep them, and one question copies the marked set.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
command -v fls >/dev/null && command -v icat >/dev/null || kv_die "The Sleuth Kit (fls, icat) is missing"

# Every key sent is counted: kv_keys and kv_type go through here.
KV_SENT=0
count_keys() { KV_SENT=$(( KV_SENT + $# )); kv_keys "$@"; }

# sha256 of every deleted regular file of the volume at sector $1 as TSK reads it, sorted
# ($OrphanFiles holds the NTFS system records that were never files of the user).
tsk_deleted() {
  fls -r -d -p -o "$1" "$KV_DISK" | awk -F'\t' '$1 ~ /^(r\/r|-\/r) \*/ && $2 !~ /^\$OrphanFiles/ {
      split($1, a, " "); print a[3] }' | sed 's/:$//' |
    while read -r inode; do icat -o "$1" "$KV_DISK" "$inode" | sha256sum | cut -d' ' -f1; done | sort
}
recovered() {
  find "$1" -type f -print0 | xargs -0 -r sha256sum | cut -d' ' -f1 | sort
}

kv_start
kv_wait "HDD 80h"

# row-moves: the Downs from the row before; name: the folder made; sector: the volume's start.
volume() {
  local downs=$1 name=$2 sector=$3 label=$4 i
  KV_SENT=0
  for (( i = 0; i < downs; i++ )); do count_keys Down; done
  kv_wait "$label"
  count_keys C-u
  kv_wait "SAVE IN DOS REAL MODE"
  kv_wait "Result: C:\\$name"
  count_keys Enter
  kv_wait "Copied/restored" 60
  local expected
  expected=$(tsk_deleted "$sector")
  local n
  n=$(echo "$expected" | grep -c .)
  kv_see "Copied/restored $n of $n."
  count_keys x
  kv_wait_gone "Copied/restored"
  # The NTFS folder scan drew its progress over the boot panel: the panel is whole again.
  kv_not_see "Please wait"
  kv_not_see "to stop process"
  [ "$KV_SENT" -le 10 ] || kv_fail "$name took $KV_SENT keys"
  [ -d "$KV_WORK/c/$name" ] || kv_fail "no folder $name"
  [ "$(recovered "$KV_WORK/c/$name")" = "$expected" ] ||
    kv_fail "the files recovered into $name differ from the deleted files TSK reads"
  echo "$name: $n deleted files in $KV_SENT keys"
}

volume 1 Logical_C 2048 "DEMO_FAT32"
volume 2 Logical_D 92160 "File system: NTFS"
volume 2 Logical_E 192512 "DEMO_FAT16"
volume 1 Logical_F 260096 "DEMO_FAT12"
# Only deleted items came back, with the live folders that lead to them.
[ -f "$KV_WORK/c/Logical_C/DOCUME~1/_EPORT.TXT" ] || kv_fail "the deleted report lost its folder"
[ ! -e "$KV_WORK/c/Logical_C/PICTURES" ] || kv_fail "a folder without deleted items was made"
[ ! -e "$KV_WORK/c/Logical_E/NOTES.TXT" ] || kv_fail "a live file was copied"

# Ctrl+C on the volume row: the whole FAT12 volume, live and deleted.
KV_SENT=0
count_keys C-c
kv_wait "Result: C:\\Logical_F"
count_keys Enter
kv_wait "Folder already exists. Replace existing files?"
count_keys n
kv_result "Copied/restored 1 of 2. Skipped 1 existing file."
kv_same_story "$KV_WORK/c/Logical_F/MINUTES.TXT" "Minutes of the garden club" 40

# Marks on the FAT32 root: Insert marks and moves down, the long-name view and back keep the
# marks, the path line counts them, and one destination question takes the marked set; Ctrl+U
# brings the deleted items of the marked live folders and the marked deleted files.
count_keys Up Up Up Up Up
kv_wait "DEMO_FAT32"
count_keys Enter
kv_wait "AVOUR~1 MP3"
count_keys IC IC
kv_wait "2 marked, 0 bytes"
count_keys Tab
kv_wait "Favourite song.mp3"
kv_see "2 marked, 0 bytes"
count_keys Tab End IC
kv_wait "3 marked, 400000 bytes"
kv_see "Ctrl+C/Ctrl+U-Marked"
count_keys C-u
kv_wait "SAVE IN DOS REAL MODE"
kv_wait "Result: C:\\"
count_keys Enter
kv_result "Copied/restored 2 of 2."
cmp -s "$KV_WORK/c/FAVOUR~1.MP3" "$KV_WORK/c/Logical_C/FAVOUR~1.MP3" || kv_fail "the marked song differs"
kv_same_story "$KV_WORK/c/DOCUME~1/_EPORT.TXT" "Quarterly report draft" 900
[ ! -e "$KV_WORK/c/PICTURES" ] || kv_fail "a marked folder without deleted items was made"
kv_see "3 marked, 400000 bytes"           # the marks stay while the folder stays
kv_esc "F1-Help  ENTER-Scan"

kv_quit
kv_pass
