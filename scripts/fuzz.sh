#!/usr/bin/env bash
# Builds the table reader's fuzz target with clang (libFuzzer, ASan, UBSan)
# into build-fuzz/ and runs it for the given number of seconds.
#   scripts/fuzz.sh SECONDS [extra libFuzzer options]
# Findings (crash-*, timeout-*, leak-*, oom-*) land in build-fuzz/fuzz/.
set -euo pipefail

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [libFuzzer options]" >&2
  exit 2
fi
seconds=$1
shift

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
    -DPDX_FUZZ=ON -DPDX_SANITIZE=ON -DPDX_BUILD_GUI=OFF
fi
cmake --build "$build" -j2 --target fuzz_table fuzz_seeds

seeds="$build/fuzz/seeds"
corpus="$build/fuzz/corpus"
mkdir -p "$corpus"
"$build/fuzz/fuzz_seeds" "$seeds"

exec "$build/fuzz/fuzz_table" \
  -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/fuzz/" \
  "$@" "$corpus" "$seeds"
