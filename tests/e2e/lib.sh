# Shared helpers for the terminal journeys: each journey runs the real korvedan binary in its own
# tmux server on its own copy of the demo disk, drives it with keys, waits for texts on the
# screen and checks what landed in the destination folders.
#
# Usage from a journey:  source lib.sh; kv_setup "$@"; kv_start; kv_wait "Drives"; ...; kv_quit
# Arguments of every journey: KORVEDAN SOURCE_DIR.
#
# Layout of a journey's work folder ($KV_WORK):
#   demo.img   the examined disk (only ever read)
#   a/ c/      the folders behind DOS drives A: and C:
#   run/       the program's current folder (sector dumps land here)
set -euo pipefail

kv_die() { echo "FAIL: $*" >&2; exit 1; }

kv_setup() {
  KV_PROGRAM=${1:?usage: JOURNEY KORVEDAN SOURCE_DIR}
  KV_SOURCE=${2:?usage: JOURNEY KORVEDAN SOURCE_DIR}
  [ -x "$KV_PROGRAM" ] || kv_die "no program at $KV_PROGRAM"
  KV_PROGRAM=$(realpath "$KV_PROGRAM")
  KV_SOURCE=$(realpath "$KV_SOURCE")
  command -v tmux >/dev/null || kv_die "tmux is missing"
  KV_WORK=$(mktemp -d "${TMPDIR:-/tmp}/kv-journey.XXXXXX")
  # A private tmux server per journey: its socket lives in the journey's own folder.
  export TMUX_TMPDIR="$KV_WORK"
  unset TMUX
  KV_SOCKET="kv"
  KV_SESSION="journey"
  trap kv_cleanup EXIT
  mkdir -p "$KV_WORK/a" "$KV_WORK/c" "$KV_WORK/run"
  xz -dc "$KV_SOURCE/demo/demo.img.xz" > "$KV_WORK/demo.img"
  kv_use_disk "$KV_WORK/demo.img"
  # Terminal defaults; a journey may change them before kv_start.
  KV_COLS=${KV_COLS:-100}
  KV_ROWS=${KV_ROWS:-30}
  KV_TERM=${KV_TERM:-tmux-256color}
  KV_LOCALE=${KV_LOCALE:-C.UTF-8}
  KV_WRAPPER=${KV_WRAPPER:-}
}

kv_cleanup() {
  local rc=$?
  tmux -L "$KV_SOCKET" kill-server 2>/dev/null || true
  if [ -n "${KV_KEEP:-}" ]; then
    echo "work folder kept: $KV_WORK"
  else
    chattr -i "$KV_DISK" 2>/dev/null || true
    rm -rf "$KV_WORK"
  fi
  exit "$rc"
}

kv_tmux() { tmux -L "$KV_SOCKET" "$@"; }

# Starts the program; extra arguments are passed to it after the disk and drive options.
# The pane records the exit code and the terminal settings before and after the run, then
# stays open so that the last screen can be read.
kv_start() {
  local args="" a
  for a in "$@"; do args+=" $(printf '%q' "$a")"; done
  local cmd
  cmd="cd $(printf '%q' "$KV_WORK/run") && stty -g > ../stty.before;"
  cmd+=" $KV_WRAPPER $(printf '%q' "$KV_PROGRAM") --hdd $(printf '%q' "$KV_DISK")"
  cmd+=" --drive A=$(printf '%q' "$KV_WORK/a") --drive C=$(printf '%q' "$KV_WORK/c")$args;"
  cmd+=" echo \"KV-EXIT=\$?\"; stty -g > ../stty.after; sleep 600"
  kv_tmux new-session -d -s "$KV_SESSION" -x "$KV_COLS" -y "$KV_ROWS" \
    -e LANG="$KV_LOCALE" -e LC_ALL="$KV_LOCALE" -e TERM="$KV_TERM" "$cmd"
}

kv_screen() { kv_tmux capture-pane -p -t "$KV_SESSION"; }

kv_fail() {
  echo "FAIL: $*" >&2
  echo "---- screen ----" >&2
  kv_screen >&2 || true
  echo "----------------" >&2
  exit 1
}

# kv_wait TEXT [SECONDS]: waits until TEXT is on the screen.
kv_wait() {
  local tries=$(( ${2:-10} * 20 ))
  while [ "$tries" -gt 0 ]; do
    kv_screen | grep -qF -- "$1" && return 0
    sleep 0.05
    tries=$(( tries - 1 ))
  done
  kv_fail "did not see '$1'"
}

# kv_wait_gone TEXT [SECONDS]: waits until TEXT has left the screen.
kv_wait_gone() {
  local tries=$(( ${2:-10} * 20 ))
  while [ "$tries" -gt 0 ]; do
    kv_screen | grep -qF -- "$1" || return 0
    sleep 0.05
    tries=$(( tries - 1 ))
  done
  kv_fail "'$1' stayed on the screen"
}

# kv_see TEXT / kv_not_see TEXT: checks the screen as it is now.
kv_see() { kv_screen | grep -qF -- "$1" || kv_fail "'$1' is not on the screen"; }
kv_not_see() { ! kv_screen | grep -qF -- "$1" || kv_fail "'$1' should not be on the screen"; }

# kv_row N: the text of screen row N (0-based).
kv_row() { kv_screen | sed -n "$(( $1 + 1 ))p"; }

# kv_keys KEY...: tmux key names (Down, Enter, C-u, F1, ...), sent in order. The program reads
# them in order, so several keys may go at once; a lone Escape must be followed by a wait,
# since an Escape with a key right behind it reads as Alt+key.
kv_keys() { kv_tmux send-keys -t "$KV_SESSION" "$@"; }
# kv_type TEXT: literal characters.
kv_type() { kv_tmux send-keys -t "$KV_SESSION" -l -- "$1"; }

# kv_esc TEXT: Escape, then wait for TEXT (what the screen below shows again).
kv_esc() { kv_keys Escape; kv_wait "$1"; }

# kv_wait_file PATH [SECONDS]: waits until PATH exists and its size stops changing.
kv_wait_file() {
  local tries=$(( ${2:-10} * 20 )) last=-1 size
  while [ "$tries" -gt 0 ]; do
    if [ -e "$1" ]; then
      size=$(stat -c %s "$1")
      [ "$size" = "$last" ] && return 0
      last=$size
    fi
    sleep 0.05
    tries=$(( tries - 1 ))
  done
  kv_fail "file $1 did not appear"
}

# kv_story TITLE LINES: the text files of the demo disk, regenerated exactly as they were made.
kv_story() {
  local i
  for i in $(seq 1 "$2"); do echo "$1, line $i: the quick brown fox jumps over the lazy dog."; done
}

# kv_same_story FILE TITLE LINES: FILE holds exactly that story.
kv_same_story() {
  [ -f "$1" ] || kv_fail "missing file $1"
  kv_story "$2" "$3" | cmp -s - "$1" || kv_fail "content of $1 differs from '$2' x $3"
}

# kv_disk_bytes SECTOR COUNT: bytes of the examined disk, read here with dd.
kv_disk_bytes() { dd if="$KV_DISK" bs=512 skip="$1" count="$2" status=none; }

kv_disk_unchanged() {
  [ "$(sha256sum "$KV_DISK" | cut -d' ' -f1)" = "$KV_DISK_SUM" ] || kv_fail "the examined disk changed"
}

# kv_quit SCREEN_TEXT: Escape until the program has ended (SCREEN_TEXT is what shows after each
# Escape but the last: usually "Drives"); then checks the exit code, the farewell box, the
# terminal settings given back and the examined disk.
kv_quit() {
  local tries=10
  while ! kv_screen | grep -qF "KV-EXIT="; do
    [ "$tries" -gt 0 ] || kv_fail "the program did not end on Escape"
    kv_keys Escape
    local wait=20
    while [ "$wait" -gt 0 ] && ! kv_screen | grep -qF "KV-EXIT="; do sleep 0.05; wait=$(( wait - 1 )); done
    tries=$(( tries - 1 ))
  done
  kv_see "KV-EXIT=0"
  kv_see "Thank you for using korvedan"
  local w=100
  while [ ! -s "$KV_WORK/stty.after" ] && [ "$w" -gt 0 ]; do sleep 0.05; w=$(( w - 1 )); done
  cmp -s "$KV_WORK/stty.before" "$KV_WORK/stty.after" ||
    kv_fail "terminal settings not restored: $(cat "$KV_WORK/stty.before") vs $(cat "$KV_WORK/stty.after" 2>/dev/null)"
  kv_disk_unchanged
}

kv_pass() { echo "journey $(basename "$0" .sh) passed"; }

# kv_hex_line SECTOR LINE: the viewer's hex columns of 16 bytes of the examined disk
# ("EB 58 90 ..."), read here with dd and od.
kv_hex_line() {
  dd if="$KV_DISK" bs=16 skip=$(( $1 * 32 + $2 )) count=1 status=none |
    od -An -tx1 -v | tr 'a-f' 'A-F' | sed 's/^ //'
}

# kv_wait_size PATH BYTES [SECONDS]: waits until PATH has exactly BYTES bytes.
kv_wait_size() {
  local tries=$(( ${3:-20} * 20 ))
  while [ "$tries" -gt 0 ]; do
    [ -e "$1" ] && [ "$(stat -c %s "$1")" = "$2" ] && return 0
    sleep 0.05
    tries=$(( tries - 1 ))
  done
  kv_fail "file $1 did not reach $2 bytes (has $(stat -c %s "$1" 2>/dev/null || echo none))"
}

# kv_use_disk PATH: the disk that the next kv_start examines (and kv_quit checks).
kv_use_disk() {
  KV_DISK=$1
  KV_DISK_SUM=$(sha256sum "$KV_DISK" | cut -d' ' -f1)
}

# kv_stop: ends the tmux session of the last run so that kv_start can run the program again.
kv_stop() {
  kv_tmux kill-session -t "$KV_SESSION" 2>/dev/null || true
  rm -f "$KV_WORK/stty.before" "$KV_WORK/stty.after"
}
