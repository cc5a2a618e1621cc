#!/usr/bin/env bash
# Names in many scripts on FAT32, NTFS and exFAT (the world_disk fixture: Cyrillic, CJK, Arabic
# and Korean folders, an emoji file name, a deleted file with a Korean name). In a UTF-8 locale
# the long-name view shows every top folder's own name with the box lines in their columns, a
# search for "Отчёт за*" finds its file and opens its folder under its own path, and the
# deleted Korean file is unerased under its exact name. Under LANG=C the same volumes show the
# code-page screen, and the unerase still writes the exact name.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
kv_setup "$@"
F=$(dirname "$KV_PROGRAM")/fixtures
[ -f "$F/world_disk.img" ] || kv_die "no fixture $F/world_disk.img"
cp --sparse=always "$F/world_disk.img" "$KV_WORK/world.img"
kv_use_disk "$KV_WORK/world.img"
source "$KV_SOURCE/tests/fixtures/world/world_names.sh"

TOPS=("Документы" "写真" "تقارير" "한국어 폴더" "🎉 party 🎂.png")

# The columns of the box lines on every row that holds a wide character are those of the panel's
# header row, counted in cells as the terminal lays them out.
box_lines_aligned() {
  kv_screen | python3 -c '
import sys, unicodedata
def cells(ch):
    if unicodedata.combining(ch): return 0
    return 2 if unicodedata.east_asian_width(ch) in "WF" else 1
def columns(row):
    out, col = [], 0
    for ch in row:
        if ch in "║│╟╢┬┼╔╗╚╝": out.append(col)
        col += cells(ch)
    return out
rows = sys.stdin.read().splitlines()
header = next(r for r in rows if "Long file name" in r)
wide = [r for r in rows if any(cells(c) == 2 for c in r)]
bad = [r for r in wide if columns(r) != columns(header)]
if not wide or bad:
    print("\n".join(bad) or "no row with a wide character")
    sys.exit(1)
'
}

# open_long LETTER: Enter on the selected volume's row, then the long-name view.
open_long() {
  kv_keys Enter
  kv_wait "Tab-Long names"
  kv_keys Tab
  kv_wait "Long file name"
}

# search MASK: Ctrl+F on the Drives list; the earlier mask is offered selected, typing replaces it.
search() {
  kv_keys C-f
  kv_wait "Type file name or mask to search by:"
  kv_type "$1"
  kv_keys Enter
}

# unerase_korean FOUND: the deleted Korean file found by a mask, its folder opened and the file
# unerased under its exact name into C:, with the bytes it was made with.
unerase_korean() {
  local mask=$1 found=$2 got
  search "$mask"
  kv_wait "Found:    $found"
  kv_see "Deleted: Yes"
  kv_keys Enter
  kv_wait "Tab-Long names"
  # The cursor onto the deleted row (marked ▓, "a" in the line-drawing set of a terminal that is
  # not UTF-8), counted from "." (<< ROOT >>).
  kv_settle
  local down
  down=$(kv_screen | awk '/<< ROOT >>/ { root = NR } root && (/▓/ || /x a/) { print NR - root; exit }')
  [ -n "$down" ] || kv_fail "no deleted row in the folder"
  kv_keys Home
  for _ in $(seq "$down"); do kv_keys Down; done
  kv_keys C-u
  kv_wait "SAVE IN DOS REAL MODE"
  kv_wait "Names: long"
  kv_keys Enter
  kv_result "Copied/restored 1 of 1."
  got="$KV_WORK/c/$(basename "$WORLD_DELETED")"
  [ -f "$got" ] || kv_fail "not unerased under its own name: $(ls "$KV_WORK/c")"
  world_text "$WORLD_DELETED" | cmp -s - "$got" || kv_fail "bytes of the unerased file"
  rm "$got"
  kv_esc "F1-Help  ENTER-Scan"
}

KV_NAMES=long kv_start
kv_wait "HDD 80h"
for letter in C D E; do
  kv_keys Down
  kv_wait "Logical drive $letter:"
  open_long
  for name in "${TOPS[@]}"; do kv_see "  $name"; done
  kv_not_see "??"
  box_lines_aligned || kv_fail "box lines out of their columns"
  kv_esc "F1-Help  ENTER-Scan"

  search "Отчёт за*"
  kv_wait "Found:    Отчёт за 2024 год.txt"
  kv_see "Deleted:  No"
  kv_keys Enter
  kv_wait "Tab-Long names"
  kv_keys Tab
  kv_wait "$letter:\\Документы\\"
  kv_see "  Отчёт за 2024 год.txt"
  kv_esc "F1-Help  ENTER-Scan"

  unerase_korean "지난*" "지난 회의록.txt"
done
kv_quit

# The code-page screen: the names as the code page has them, searched and unerased the same.
kv_stop
KV_LOCALE=C KV_NAMES=long kv_start
kv_wait "HDD 80h"
for letter in C D E; do
  kv_keys Down
  kv_wait "Logical drive $letter:"
  open_long
  kv_see "  ?????????"
  kv_see "  ?? party ??.png"
  kv_not_see "Документы"
  kv_esc "F1-Help  ENTER-Scan"
  unerase_korean "?? ???.txt" "?? ???.txt"
done
kv_quit
kv_pass
