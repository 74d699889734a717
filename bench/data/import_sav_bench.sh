#!/usr/bin/env bash
# velmo data import of a 1,000,000 x 20 SPSS system file against PSPP's own reading of it.
# usage: bench/data/import_sav_bench.sh [BUILD] [ROWS] [ROUNDS]   (defaults build, 1000000, 3)
# PSPP writes the file (an ID and 19 normal doubles) in a temporary directory; each round
# times PSPP's GET + EXECUTE and velmo's import of it, and the best round of each counts.
# Goal: the import takes at most 1.5 times PSPP's read.
set -euo pipefail
build=${1:-build}
rows=${2:-1000000}
rounds=${3:-3}
velmo=$(cd "$build" && pwd)/bin/velmo
command -v pspp >/dev/null || { echo "pspp is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat >make.sps <<SPS
INPUT PROGRAM.
LOOP #I = 1 TO $rows.
COMPUTE ID = #I.
END CASE.
END LOOP.
END FILE.
END INPUT PROGRAM.
DO REPEAT V = X1 TO X19.
COMPUTE V = RV.NORMAL(0, 1).
END REPEAT.
SAVE OUTFILE='big.sav'.
SPS
pspp make.sps >/dev/null
printf "GET FILE='big.sav'.\nEXECUTE.\n" >read.sps
# The wall time of a command in seconds.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
best_pspp=""
best_velmo=""
for _ in $(seq "$rounds"); do
  p=$(seconds pspp read.sps)
  v=$(seconds "$velmo" data import big.sav BIG --replace)
  if [ -z "$best_pspp" ] || [ "$(echo "$p < $best_pspp" | bc -l)" -eq 1 ]; then best_pspp=$p; fi
  if [ -z "$best_velmo" ] || [ "$(echo "$v < $best_velmo" | bc -l)" -eq 1 ]; then best_velmo=$v; fi
done
printf "file: %s rows x 20 doubles, %s bytes\n" "$rows" "$(stat -c %s big.sav)"
printf "PSPP GET + EXECUTE: %.3f s\n" "$best_pspp"
printf "velmo data import:  %.3f s\n" "$best_velmo"
printf "ratio: %.2f (goal at most 1.5)\n" "$(echo "$best_velmo / $best_pspp" | bc -l)"
