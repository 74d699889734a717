#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds,
# starting from its seed corpus (fuzz/<target>/corpus) and replaying it first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DVELMO_FUZZ=ON -DVELMO_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(find fuzz -mindepth 2 -maxdepth 2 -name '*.cpp' -printf '%h\n' | sort -u | xargs -r -n1 basename)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
for t in $targets; do
  cmake --build "$build" -j"$(nproc)" --target "fuzz_$t"
done
for t in $targets; do
  work=$(mktemp -d)
  seeds=fuzz/$t/corpus
  [ -d "$seeds" ] || seeds=""
  echo "fuzz_$t: ${seconds}s"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 "$work" $seeds >"$work.log" 2>&1 || { tail -50 "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done
echo "fuzz smoke: all targets ran clean"
