#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer in a second build
# folder and runs it (the fuzz corpus replay included). Usage: scripts/test_sanitize.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-sanitize}
jobs=${KV_JOBS:-$(nproc)}
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=ON
cmake --build "$build" -j"$jobs"
# Leaks are findings too; a UBSan report stops the test (-fno-sanitize-recover in the build).
# The leak checker cannot run under ptrace, so the test that watches the program's file opens
# with strace runs without it.
asan=${ASAN_OPTIONS:-abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
ASAN_OPTIONS="detect_leaks=0:$asan" ctest --test-dir "$build" --output-on-failure -j"$jobs" \
  --timeout 600 --repeat until-pass:2 -R never_write || status=$?
# The main run comes last, so its summary is the closing line.
ASAN_OPTIONS="detect_leaks=1:$asan" ctest --test-dir "$build" --output-on-failure -j"$jobs" \
  --timeout 600 --repeat until-pass:2 -E never_write || status=$?
exit $status
