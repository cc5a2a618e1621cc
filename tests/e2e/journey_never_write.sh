#!/usr/bin/env bash
# The examined disk is never written. A long session (viewer and dumps, MBR backup, Extended
# Disk Scan, browsing a found volume, search, previews, unerasing from FAT and NTFS, imaging) and a second run from the backup with
# -restoreMBR=80h run on a disk that is read-only (mode 0444, and immutable where chattr can make
# it so, since the test may run as root); afterwards the disk's checksum is unchanged, and under
# strace no open of the disk asked for write access and nothing was opened for writing outside
# the destination folders.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
chmod 0444 "$KV_DISK"
chattr +i "$KV_DISK" 2>/dev/null && echo "disk made immutable" || echo "chattr +i not available here"
traced=no
if kv_strace_usable; then
  traced=yes
  kv_trace_opens session
else
  echo "strace is not usable here: only the checksum and the file mode guard the disk"
fi
kv_start
kv_wait "HDD 80h" 20

# Physical sectors, a dump, the MBR backup.
kv_keys C-s
kv_wait " Physical drive 80h "
kv_keys PgDn
kv_wait " Sector: 1 "
kv_keys M-s
kv_wait_file "$KV_WORK/run/1.80h"
kv_keys Tab
kv_wait_gone "0000-0000"
kv_esc "Ctrl+B-Backup MBR"
kv_keys C-b
kv_wait "MBR has been saved to"
kv_keys x
kv_wait_gone "MBR has been saved to"
kv_keys C-j
kv_wait "Found: 24.0 Mb - FAT16" 30
kv_wait_gone "Scanning ..."

# FAT32: search, preview a deleted file, unerase a deleted folder, view logical sectors.
kv_keys Down
kv_wait "DEMO_FAT32"
kv_keys C-f
kv_wait "Type file name or mask to search by:"
kv_type "letter*"
kv_keys Enter
kv_wait "Found:    Letters "
kv_keys C-f
kv_wait "Found:    Letter to grandmother.txt"
kv_keys Enter
kv_wait "C:\\DOCUME~1\\LETTERS\\"
kv_esc "F1-Help  ENTER-Scan"
kv_keys Enter
kv_wait "AVOUR~1 MP3"
kv_keys End Enter
kv_wait "Favourite song.mp3 (restored)"
kv_keys PgDn
kv_wait " Sector: 1 "
kv_esc "AVOUR~1 MP3"
kv_keys Up C-u
kv_wait "Result: C:\\OLD"
kv_keys Enter
kv_wait "Copied/restored 2 of 2"
kv_keys x
kv_wait_gone "Copied/restored"
kv_esc "F1-Help  ENTER-Scan"
kv_keys C-s
kv_wait " Logical drive C: "
kv_keys PgDn
kv_wait " Sector: 1 "
kv_esc "F1-Help  ENTER-Scan"

# NTFS: unerase the deleted folder and copy the compressed one.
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
kv_keys Up C-c
kv_wait "Result: C:\\COMPR~44"
kv_keys Enter
kv_wait "Copied/restored 2 of 2"
kv_keys x
kv_wait_gone "Copied/restored"
kv_esc "F1-Help  ENTER-Scan"

# FAT16 and FAT12: browse, then image F:.
kv_keys Down Down
kv_wait "DEMO_FAT16"
kv_keys Enter
kv_wait "PROJECTS"
kv_esc "F1-Help  ENTER-Scan"
kv_keys Down
kv_wait "DEMO_FAT12"
kv_keys C-i
kv_wait "File name: Drive_F.dim"
kv_keys Enter
kv_wait_size "$KV_WORK/c/Drive_F.dim" $(( 16384 * 512 ))
kv_wait_gone "Creating image of the drive."

# The deleted volume found by the scan: browse it and copy a file from it.
kv_keys End
kv_wait "Volume label:        LOST_PART"
kv_keys Enter
kv_wait "SAVED"
kv_keys Enter
kv_wait "?:\\SAVED\\"
kv_keys End C-c
kv_wait "File name: RECIPES.TXT"
kv_keys Enter
kv_wait_file "$KV_WORK/c/RECIPES.TXT"
kv_result "Copied/restored 1 of 1."
kv_esc "F1-Help  ENTER-Scan"
kv_quit
[ "$traced" = no ] || kv_check_opens session
kv_stop

# Second run from the backup.
[ "$traced" = no ] || kv_trace_opens restored
kv_start -restoreMBR=80h
kv_wait "HDD 80h" 20
kv_keys Down
kv_wait "DEMO_FAT32"
kv_keys Enter
kv_wait "DOCUME~1"
kv_esc "F1-Help  ENTER-Scan"
kv_quit
[ "$traced" = no ] || kv_check_opens restored

[ "$(stat -c %a "$KV_DISK")" = 444 ] || kv_fail "the disk's mode changed"
kv_disk_unchanged
kv_pass
