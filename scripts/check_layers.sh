#!/usr/bin/env bash
# Checks that the #include lines of src/ run one way through the layers, and names every line
# that does not. Usage: scripts/check_layers.sh [SOURCE_ROOT]
#
# The order, from the bottom:
#   base      the standard library and base only
#   platform  base, platform
#   ui        base, platform, ui
#   disk      base, platform, disk
#   fs        base, platform, disk, fs
#   recovery, imaging, viewer, search, carve (the engines)
#             base, platform, ui, disk, fs, themselves, and the engine edges listed below
#   shell     anything in src/ but main.cpp and cli
#   cli       anything in src/ but main.cpp (the script subcommands, on top of the shell's start-up)
#   main.cpp  anything
# base also includes no system header: its angle includes are C++ standard headers, which carry
# no ".h" (<cstdio>, never <unistd.h>).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# What each layer may include besides itself.
declare -A allowed=(
  [base]=""
  [platform]="base"
  [ui]="base platform"
  [disk]="base platform"
  [fs]="base platform disk"
  [recovery]="base platform ui disk fs"
  [imaging]="base platform ui disk fs"
  [viewer]="base platform ui disk fs"
  [search]="base platform ui disk fs"
  [carve]="base platform ui disk fs"
  [shell]="base platform ui disk fs recovery imaging viewer search carve"
  [cli]="base platform ui disk fs recovery imaging viewer search carve shell"
)

# Engines that use one another: the file panel opens the sector viewer on a file and marks
# items by the search's DOS mask, and the imaging screens ask for their destination folder
# through the destination dialog; the carver writes its files through the copy engine.
allowed[recovery]+=" viewer search"
allowed[imaging]+=" recovery"
allowed[carve]+=" recovery"

# Known exceptions, file -> included header ("src/a/b.cpp -> c/d.h"): none. An include that
# runs against the order is mended, not listed; an entry whose include is gone is reported.
known_exceptions=()

is_known() {
  local entry
  for entry in "${known_exceptions[@]}"; do
    [[ $entry == "$1" ]] && return 0
  done
  return 1
}

failures=0
used_exceptions=()
fail() {
  echo "layer violation: $1" >&2
  failures=$((failures + 1))
}

cd "$root"
while IFS= read -r file; do
  layer=${file#src/}
  layer=${layer%%/*}
  [[ $layer == main.cpp ]] && continue
  if [[ -z ${allowed[$layer]+set} ]]; then
    fail "$file: src/$layer/ is no known layer (add it to scripts/check_layers.sh)"
    continue
  fi
  lineno=0
  while IFS= read -r line; do
    lineno=$((lineno + 1))
    [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+) ]] || continue
    kind=${BASH_REMATCH[1]}
    header=${BASH_REMATCH[2]}
    if [[ $kind == "<" ]]; then
      if [[ $layer == base && $header == *.h ]]; then
        fail "$file:$lineno: base includes the system header <$header>"
      fi
      continue
    fi
    target=${header%%/*}
    if [[ $target == "$header" ]]; then
      fail "$file:$lineno: \"$header\" names no layer folder (write \"layer/$header\")"
      continue
    fi
    [[ $target == "$layer" ]] && continue
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      if is_known "$file -> $header"; then
        used_exceptions+=("$file -> $header")
        continue
      fi
      fail "$file:$lineno: $layer/ includes \"$header\" ($layer may use: ${allowed[$layer]:-only itself})"
    fi
  done <"$file"
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

# An exception whose include is gone is stale: it is named so that it gets removed from the list
# above, without failing the check.
for entry in "${known_exceptions[@]}"; do
  found=0
  for used in "${used_exceptions[@]+"${used_exceptions[@]}"}"; do
    [[ $used == "$entry" ]] && found=1 && break
  done
  if [[ $found == 0 ]]; then
    echo "check_layers: known exception no longer needed, remove it from scripts/check_layers.sh: $entry" >&2
  fi
done

if ((failures > 0)); then
  echo "check_layers: $failures include line(s) against the layer order" >&2
  exit 1
fi
echo "check_layers: every include runs with the layer order (${#known_exceptions[@]} known exceptions)"
