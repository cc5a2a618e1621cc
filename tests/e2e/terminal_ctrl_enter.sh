#!/usr/bin/env bash
# Ctrl+Enter, as a terminal with extended keys reports it (tmux sends "ESC [ 13 ; 5 u" once the
# program asks for modifyOtherKeys), starts the Extended Disk Scan on the hard disk row, as the
# panel's hint says; the terminal is given back as it was.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
# The journey's own tmux server starts with extended keys allowed.
printf 'set -g extended-keys on\n' > "$KV_WORK/tmux.conf"
kv_tmux() { tmux -L "$KV_SOCKET" -f "$KV_WORK/tmux.conf" "$@"; }
kv_start
kv_wait "HDD 80h"
kv_see "Ctrl+[ENTER] - Perform Extended Disk Scan"
kv_settle
kv_keys C-Enter
kv_wait "Found: 24.0 Mb - FAT16" 30
kv_wait_gone "Scanning ..."
kv_quit
kv_pass
