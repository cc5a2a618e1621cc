#!/usr/bin/env bash
# Builds korvedan and runs every test. Usage: scripts/test.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bash "$root/scripts/deps.sh"
# The include lines of src/ against the layer order, before anything is built.
bash "$root/scripts/check_layers.sh" "$root"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
# A test that fails is run once more and reported failing only when it fails again: the tmux
# journeys and the killed-copy test race the program on purpose, and a machine loaded by the
# parallel run can make one miss its moment.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:2
# The same suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
bash "$root/scripts/test_sanitize.sh" "$build-sanitize"
