#!/usr/bin/env bash
# Makes the tour's data file: imports examples/data/CITIES.csv into CITIES.SVO in the tour's
# scratch directory and shows its status.
set -euo pipefail
build=$1
work=$2
"$build/bin/velmo" data import "$work/data/CITIES.csv" CITIES --data-dir "$work" \
  --text "Ten Finnish cities (rounded figures)"
echo "== velmo data status CITIES"
"$build/bin/velmo" data status CITIES --data-dir "$work"
echo
