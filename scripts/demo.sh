#!/usr/bin/env bash
# The tour: copies examples/ into a scratch directory, runs every command of tour.edt through
# the host and prints the resulting edit field. A command of the tour that fails fails the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/. "$work/"
if [ -x scripts/demo-data.sh ]; then scripts/demo-data.sh "$build" "$work"; fi
echo "== velmo run tour.edt"
"$build/bin/velmo" run "$work/tour.edt" --unattended
echo
echo "== the edit field after the run"
cat "$work/tour.edt"
