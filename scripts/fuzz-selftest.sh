#!/usr/bin/env bash
# Checks that scripts/fuzz.sh fails on a sanitizer finding and keeps its log: runs it on the
# target with a planted fault (fuzz/selftest), whose seed triggers the fault at once.
set -uo pipefail
cd "$(dirname "$0")/.."
log=build-fuzz/logs/fuzz_selftest.log
rm -f "$log"
if FUZZ_TARGETS=selftest scripts/fuzz.sh 5 >/dev/null 2>&1; then
  echo "fuzz self-test: a planted fault passed the fuzz run unseen"
  exit 1
fi
if ! grep -q 'runtime error' "$log" 2>/dev/null; then
  echo "fuzz self-test: the run failed but kept no log of the finding ($log)"
  exit 1
fi
rm -f "$log" build-fuzz/findings/fuzz_selftest-*
echo "fuzz self-test: a planted fault fails the fuzz run, its log is kept"
