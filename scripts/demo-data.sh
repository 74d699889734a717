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
# The monthly CO2 series of the forecasting example, with 12 observations of room for the
# forecasts.
"$build/bin/velmo" data import "$work/data/CO2.csv" CO2 --data-dir "$work" \
  --text "Mauna Loa atmospheric CO2, monthly 1959-1997 (ppm)"
"$build/bin/velmo" data extend CO2 12 --data-dir "$work"
echo "== velmo data status CO2"
"$build/bin/velmo" data status CO2 --data-dir "$work"
echo
