# Shared helpers for the command-line tests: each runs the real korvedan binary without a
# terminal and checks its exit status and its texts.
# Usage from a test:  source lib.sh; kv_cli_setup "$@"; kv_run ARGS...; kv_expect_status N ...
set -euo pipefail

kv_die() { echo "FAIL: $*" >&2; exit 1; }

kv_cli_setup() {
  KV_PROGRAM=${1:?usage: TEST KORVEDAN}
  [ -x "$KV_PROGRAM" ] || kv_die "no program at $KV_PROGRAM"
  KV_PROGRAM=$(realpath "$KV_PROGRAM")
  KV_WORK=$(mktemp -d "${TMPDIR:-/tmp}/kv-cli.XXXXXX")
  trap 'rm -rf "$KV_WORK"' EXIT
  cd "$KV_WORK"
}

# Runs the program with standard input from /dev/null; sets KV_STATUS, KV_OUT and KV_ERR.
kv_run() {
  KV_STATUS=0
  "$KV_PROGRAM" "$@" </dev/null >"$KV_WORK/.stdout" 2>"$KV_WORK/.stderr" || KV_STATUS=$?
  KV_OUT=$(tr -d '\r' <"$KV_WORK/.stdout")
  KV_ERR=$(cat "$KV_WORK/.stderr")
}

kv_expect_status() {
  [ "$KV_STATUS" = "$1" ] || kv_die "$2: exit status $KV_STATUS, expected $1
stdout: $KV_OUT
stderr: $KV_ERR"
}

# kv_expect_in TEXT WHERE WHAT: TEXT must hold the fixed string WHAT.
kv_expect_in() {
  grep -qF -- "$3" <<<"$1" || kv_die "$2: \"$3\" missing from:
$1"
}

kv_expect_not_in() {
  if grep -qF -- "$3" <<<"$1"; then kv_die "$2: \"$3\" unexpected in:
$1"; fi
}

# kv_manifest_score ROOT MANIFEST [lost-first-letter]: of the files MANIFEST lists, one
# "SHA256 PATH" a line ("deleted:PATH" for a deleted one), counts into KV_OK those found under
# ROOT byte-exact, and all of them into KV_TOTAL. With lost-first-letter a deleted file is looked
# for under its name with the first letter "_", as a deleted short entry alone gives it back.
kv_manifest_score() {
  local root=$1 manifest=$2 lost_first=${3:-} sum path f
  KV_OK=0
  KV_TOTAL=0
  while read -r sum path; do
    KV_TOTAL=$((KV_TOTAL + 1))
    f="$root/${path#deleted:}"
    if [ -n "$lost_first" ] && [ "$path" != "${path#deleted:}" ]; then
      f="${f%/*}/_$(basename "$f" | cut -c2-)"
    fi
    if [ -f "$f" ] && [ "$(sha256sum <"$f" | cut -d' ' -f1)" = "$sum" ]; then
      KV_OK=$((KV_OK + 1))
    fi
  done <"$manifest"
}
