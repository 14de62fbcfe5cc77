#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) into
# build-fuzz/ and runs one of them for the given number of seconds.
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options]
# TARGET is table or csv. The run starts from the committed seeds
# (fuzz/corpus/TARGET) and the inputs that once failed (fuzz/regressions/
# TARGET); what it finds new goes to build-fuzz/fuzz/corpus/TARGET, and
# findings (crash-*, timeout-*, leak-*, oom-*) to build-fuzz/fuzz/TARGET-*.
# A finding belongs in fuzz/regressions/TARGET/ once it is understood: the
# tests replay that folder.
set -euo pipefail

if [ $# -lt 2 ] || ! [[ "$1" =~ ^(table|csv)$ ]] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 table|csv SECONDS [libFuzzer options]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
for tool in clang clang++ cmake; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (sudo apt-get install clang cmake)" >&2; exit 1; }
done
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPDX_FUZZ=ON -DPDX_SANITIZE=ON -DPDX_BUILD_GUI=OFF -DPDX_BUILD_TESTS=OFF
fi
cmake --build "$build" -j2 --target "fuzz_$target"

corpus="$build/fuzz/corpus/$target"
mkdir -p "$corpus"
exec "$build/fuzz/fuzz_$target" \
  -max_total_time="$seconds" -max_len=131072 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/fuzz/$target-" \
  "$@" "$corpus" "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target"
