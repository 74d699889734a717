#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds,
# starting from its seed corpus (fuzz/<target>/corpus) and replaying it first. FUZZ_TARGETS
# names the targets to run (default: every directory of fuzz/ with sources, but selftest).
#
# A run fails when the fuzzer stops on a finding or when its log holds a sanitizer report (a
# report the sanitizer recovered from would otherwise pass unseen). The log of such a run is
# kept in build-fuzz/logs/, and the input that caused it in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DVELMO_FUZZ=ON -DVELMO_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=${FUZZ_TARGETS:-$(find fuzz -mindepth 2 -maxdepth 2 -name '*.cpp' -printf '%h\n' | sort -u |
  xargs -r -n1 basename | grep -vx selftest || true)}
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
for t in $targets; do
  cmake --build "$build" -j"$(nproc)" --target "fuzz_$t"
done
mkdir -p "$build/logs" "$build/findings"
failed=0
for t in $targets; do
  work=$(mktemp -d)
  log=$build/logs/fuzz_$t.log
  seeds=fuzz/$t/corpus
  [ -d "$seeds" ] || seeds=""
  echo "fuzz_$t: ${seconds}s"
  status=0
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 -artifact_prefix="$build/findings/fuzz_$t-" "$work" $seeds \
    >"$log" 2>&1 || status=$?
  rm -rf "$work"
  if [ "$status" -ne 0 ] || grep -qE 'runtime error|ERROR: [A-Za-z]*Sanitizer|WARNING: [A-Za-z]*Sanitizer' "$log"; then
    tail -50 "$log"
    echo "fuzz_$t: found a fault (status $status); log kept in $log"
    failed=1
  else
    rm -f "$log"
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz smoke: all targets ran clean"
