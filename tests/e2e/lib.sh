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
  # The journeys were written for 8.3 names; one that wants long names sets KV_NAMES=long.
  cmd+=" --drive A=$(printf '%q' "$KV_WORK/a") --drive C=$(printf '%q' "$KV_WORK/c")"
  cmd+=" --names=${KV_NAMES:-dos}$args;"
  cmd+=" echo \"KV-EXIT=\$?\"; stty -g > ../stty.after; sleep 600"
  kv_tmux new-session -d -s "$KV_SESSION" -x "$KV_COLS" -y "$KV_ROWS" \
    -e LANG="$KV_LOCALE" -e LC_ALL="$KV_LOCALE" -e TERM="$KV_TERM" "$cmd"
}

kv_screen() { kv_tmux capture-pane -p -t "$KV_SESSION"; }

kv_fail() {
  echo "FAIL: $*" >&2
  echo "---- last keys sent ----" >&2
  tail -n 8 "$KV_WORK/keys.log" >&2 2>/dev/null || true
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

# kv_see TEXT / kv_not_see TEXT: checks the screen, allowing two seconds for a redraw to finish
# (a capture can land in the middle of one, with only its upper rows new).
kv_see() { kv_wait "$1" 2; }
kv_not_see() { kv_wait_gone "$1" 2; }

# kv_settle: waits until the screen stays the same for a tenth of a second.
kv_settle() {
  local tries=100 last now
  last=$(kv_screen)
  while [ "$tries" -gt 0 ]; do
    sleep 0.1
    now=$(kv_screen)
    [ "$now" = "$last" ] && return 0
    last=$now
    tries=$(( tries - 1 ))
  done
  kv_fail "the screen did not settle"
}

# kv_wait_screen TEXT [SECONDS]: waits until the whole screen reads TEXT.
kv_wait_screen() {
  local tries=$(( ${2:-5} * 20 ))
  while [ "$tries" -gt 0 ]; do
    [ "$(kv_screen)" = "$1" ] && return 0
    sleep 0.05
    tries=$(( tries - 1 ))
  done
  kv_fail "the screen differs from the one expected"
}

# kv_row N: the text of screen row N (0-based).
kv_row() { kv_screen | sed -n "$(( $1 + 1 ))p"; }

# kv_keys KEY...: tmux key names (Down, Enter, C-u, F1, ...), sent in order. The program reads
# them in order, so several keys may go at once, except after an Escape: an Escape with a key
# right behind it (within the terminal's escape delay) reads as Alt+key, so each Escape is
# followed by a pause before anything else is sent.
kv_keys() {
  echo "keys: $*" >> "$KV_WORK/keys.log"
  local batch=() k
  for k in "$@"; do
    batch+=("$k")
    if [ "$k" = Escape ]; then
      kv_tmux send-keys -t "$KV_SESSION" "${batch[@]}"
      batch=()
      sleep 0.15
    fi
  done
  [ ${#batch[@]} -eq 0 ] || kv_tmux send-keys -t "$KV_SESSION" "${batch[@]}"
}
# kv_type TEXT: literal characters.
kv_type() { echo "text: $1" >> "$KV_WORK/keys.log"; kv_tmux send-keys -t "$KV_SESSION" -l -- "$1"; }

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

# kv_strace_usable: strace is installed and may trace here (containers can forbid ptrace).
kv_strace_usable() { command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; }

# kv_trace_opens NAME: the next kv_start runs the program under strace, logging every open of a
# file to $KV_WORK/NAME.PID (one file per process, so no line is split), with fds shown as paths.
kv_trace_opens() {
  KV_WRAPPER="strace -f -ff -y -qq -e trace=open,openat,openat2,creat -o $(printf '%q' "$KV_WORK/$1")"
}

# kv_check_opens NAME: from the logs of kv_trace_opens, checks that the examined disk was opened,
# never with write access, and that every open asking for write access aimed at the destination
# folders A: and C:, the program's current folder or the terminal.
kv_check_opens() {
  local logs=("$KV_WORK/$1".*)
  [ -e "${logs[0]}" ] || kv_fail "no strace log for $1"
  local report
  report=$(cat "${logs[@]}" | awk -v disk="$KV_DISK" -v work="$KV_WORK" '
    function allowed(p) {
      return index(p, work "/a/") == 1 || index(p, work "/c/") == 1 || index(p, work "/run/") == 1 ||
             p ~ /^\/dev\/(pts\/[0-9]+|tty|null)$/
    }
    /^(open|openat|openat2|creat)\(/ {
      line = $0
      call = substr(line, 1, index(line, "(") - 1)
      # The requested path: the first quoted string; a relative one is joined to its dirfd.
      q = index(line, "\""); rest = substr(line, q + 1); path = substr(rest, 1, index(rest, "\"") - 1)
      if (substr(path, 1, 1) != "/" && match(line, /^[a-z0-9]+\([A-Z_0-9]*<[^>]*>/)) {
        dir = substr(line, RSTART, RLENGTH); dir = substr(dir, index(dir, "<") + 1); sub(/>$/, "", dir)
        path = dir "/" path
      }
      target = path
      if (match(line, /= [0-9]+<[^>]*>$/)) {
        target = substr(line, RSTART, RLENGTH); target = substr(target, index(target, "<") + 1)
        sub(/>$/, "", target)
      }
      write = call == "creat" || line ~ /O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND/
      if (path == disk || target == disk) {
        opened++
        if (write) print "disk opened for writing: " line
      } else if (write && !allowed(target)) {
        print "write access outside the destinations: " line
      }
    }
    END { if (!opened) print "the disk was never opened: the trace proves nothing" }')
  [ -z "$report" ] || kv_fail "$report"
}

# kv_result TEXT: waits for the result box of a copy (TEXT, e.g. "Copied/restored 1 of 1."),
# then closes it with a key.
kv_result() {
  kv_wait "$1" 30
  kv_keys x
  kv_wait_gone "$1"
}
