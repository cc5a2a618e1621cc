#!/usr/bin/env bash
# The sector viewer on the physical disk and on a FAT32 and an NTFS drive: Ctrl+G, PgUp/PgDn at
# both ends, Tab between hex and text, scrolling, the region labels, and Alt+S dumps whose bytes
# are checked against the disk.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
kv_start
kv_wait "HDD 80h"

# go_to N: Ctrl+G, clear the preset number, type N.
go_to() {
  kv_keys C-g
  kv_wait "Enter sector number:"
  kv_keys DC DC DC DC DC DC DC DC DC DC
  kv_type "$1"
  kv_keys Enter
  kv_wait_gone "Enter sector number:"
}

kv_keys C-s
kv_wait " Physical drive 80h "
kv_wait " Sector: 0 "
kv_see "0000-0000   $(kv_hex_line 0 0)"
kv_keys PgUp                   # stays at the first sector
kv_wait " Sector: 0 "
go_to 2048
kv_wait " Sector: 2048 "
kv_see "0000-0000   $(kv_hex_line 2048 0)"
kv_see "mkfs.fat"
kv_keys PgDn
kv_wait " Sector: 2049 "
kv_see "0000-0000   $(kv_hex_line 2049 0)"
kv_keys PgUp
kv_wait " Sector: 2048 "
kv_keys End
kv_wait "0000-01F0   $(kv_hex_line 2048 31)"
kv_not_see "0000-0000"
kv_keys Home
kv_wait "0000-0000"
kv_keys M-s
kv_wait_file "$KV_WORK/run/2048.80h"
kv_disk_bytes 2048 1 | cmp -s - "$KV_WORK/run/2048.80h" || kv_fail "physical sector dump differs"
kv_keys Tab
kv_wait_gone "0000-0000"
kv_see " Sector: 2048 "
kv_see "press any key to try again ..."
kv_keys Tab
kv_wait "0000-0000   $(kv_hex_line 2048 0)"
go_to 99999999                 # beyond the end: the last sector
kv_wait " Sector: 524287 "
kv_keys PgDn
kv_wait " Sector: 524287 "
kv_keys C-g
kv_wait "Enter sector number:"
kv_esc " Sector: 524287 "          # Esc in the box keeps the position
kv_esc "Ctrl+B-Backup MBR"

# Logical sectors of the FAT32 drive C: (32 reserved sectors, two FATs of 630).
kv_keys Down
kv_wait "DEMO_FAT32"
kv_keys C-s
kv_wait " Logical drive C: "
kv_wait " Sector: 0     BOOT"
kv_see "0000-0000   $(kv_hex_line 2048 0)"
go_to 32
kv_wait " Sector: 32     Primary FAT"
go_to 662
kv_wait " Sector: 662     Secondary FAT"
go_to 1292
kv_wait " Sector: 1292     Cluster: 2"
kv_see "0000-0000   $(kv_hex_line $(( 2048 + 1292 )) 0)"
kv_keys M-s
kv_wait_file "$KV_WORK/run/1292.(C)"
kv_disk_bytes $(( 2048 + 1292 )) 1 | cmp -s - "$KV_WORK/run/1292.(C)" || kv_fail "logical sector dump differs"
kv_esc "F1-Help  ENTER-Scan"

# NTFS drive D: its $MFT starts at cluster 4 of 8 sectors, so sector 31 is still BOOT.
kv_keys Down Down
kv_wait "File system: NTFS"
kv_keys C-s
kv_wait " Logical drive D: "
go_to 31
kv_wait " Sector: 31     BOOT"
kv_see "0000-0000   $(kv_hex_line $(( 92160 + 31 )) 0)"
kv_esc "F1-Help  ENTER-Scan"

kv_quit
kv_pass
