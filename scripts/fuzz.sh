#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds,
# starting from its seed corpus (fuzz/<target>/corpus) and replaying it first. FUZZ_TARGETS
# names the targets to run (default: every directory of fuzz/ with sources, but selftest);
# FUZZ_JOBS of them run at a time.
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
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $(printf 'fuzz_%s ' $targets)
mkdir -p "$build/logs" "$build/findings"

# Runs one target; its log is kept only when it found something. Returns 1 then.
fuzz_one() {
  local t=$1 work log seeds status=0
  work=$(mktemp -d)
  log=$build/logs/fuzz_$t.log
  seeds=fuzz/$t/corpus
  [ -d "$seeds" ] || seeds=""
  TMPDIR="$work" "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 -artifact_prefix="$build/findings/fuzz_$t-" "$work" $seeds \
    >"$log" 2>&1 || status=$?
  rm -rf "$work"
  if [ "$status" -ne 0 ] || grep -qE 'runtime error|ERROR: [A-Za-z]*Sanitizer|WARNING: [A-Za-z]*Sanitizer' "$log"; then
    tail -50 "$log"
    echo "fuzz_$t: found a fault (status $status); log kept in $log"
    return 1
  fi
  rm -f "$log"
}

# FUZZ_JOBS targets at a time (default 4: each may take up to 2 GB).
jobs=${FUZZ_JOBS:-4}
failed=0
running=0
for t in $targets; do
  echo "fuzz_$t: ${seconds}s"
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz smoke: all targets ran clean"
