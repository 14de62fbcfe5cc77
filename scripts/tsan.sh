#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the engine, pdxexport, the window and their tests with
# ThreadSanitizer into build-tsan/ and runs the engine and command-line tests
# (pdx_tests) and the window tests (pdx_gui_tests, headless). The first
# report of a race stops the run. tests/tsan.supp silences races inside Qt
# and the system's libraries only; child processes the tests start inherit
# the same TSAN_OPTIONS.
#   scripts/tsan.sh [GoogleTest options, e.g. --gtest_filter=Export.*]
# PDX_JOBS sets the build's parallel jobs (default: the number of cores).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tsan"
cd "$root"

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^PDX_SANITIZE:STRING=thread$' "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDX_SANITIZE=thread -DPDX_BUILD_TESTS=ON -DPDX_BUILD_GUI=ON
fi
cmake --build "$build" -j "${PDX_JOBS:-$(nproc)}" --target pdx_tests pdx_gui_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
cd "$build"
status=0
echo "== engine and command-line tests (pdx_tests)"
./tests/pdx_tests "$@" || status=1
echo "== window tests (pdx_gui_tests)"
./tests/gui/pdx_gui_tests "$@" || status=1
exit "$status"
