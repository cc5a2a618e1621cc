#!/usr/bin/env bash
# F1 on every screen: the right page for every kind of Drives list row, the file panel and the
# sector viewer; nothing in dialogs without help; keys other than Esc keep the page open, and
# Esc gives back exactly the screen beneath.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
kv_start
kv_wait "HDD 80h"

# help_page TITLE LINE: F1 shows the page, Enter and F1 leave it open, Esc restores the screen.
help_page() {
  local before
  kv_settle
  before=$(kv_screen)
  kv_keys F1
  kv_wait "$1"
  kv_see "$2"
  kv_keys Enter F1 x
  kv_settle
  kv_see "$1"
  kv_keys Escape
  kv_wait_screen "$before"
}

# no_help: F1 changes nothing.
no_help() {
  local before
  kv_settle
  before=$(kv_screen)
  kv_keys F1
  kv_settle
  [ "$(kv_screen)" = "$before" ] || kv_fail "F1 showed something where no help exists"
}

help_page " HARD DISK DRIVE INFORMATION " "     Ctrl + Enter - Extended Disk Scan: search the whole disk for"
kv_keys Down
kv_wait "DEMO_FAT32"
help_page " LOGICAL DRIVE INFORMATION " '                the mask including "*", "?" symbols'
kv_keys Down
kv_wait "Unallocated area"
help_page " UNALLOCATED AREA " "     [ENTER]  - scan the area for the boot sectors of deleted"
kv_keys Down Down
kv_wait "Extended partition"
help_page " EXTENDED PARTITION INFORMATION " "     There is nothing to do on this row itself:"
kv_keys Up Up Up
kv_wait "DEMO_FAT32"

kv_keys Enter
kv_wait "DOCUME~1"
help_page " LOGICAL DRIVE ═" "  Deleted files and folders  are marked with [▓] at the left side."
kv_keys Down Down Down Enter
kv_wait "Favourite song.mp3 (restored)"
help_page " DISK VIEWER " "   Ctrl + G          - Go to the particular sector and display it"
kv_keys C-g
kv_wait "Enter sector number:"
no_help
kv_esc " Sector: 0 "
kv_esc "C:\\"
kv_keys C-u
kv_wait "SAVE IN DOS REAL MODE"
no_help
kv_esc "AVOUR~1 MP3"
kv_esc "F1-Help  ENTER-Scan"

kv_quit
kv_pass
