#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing: CMake, GoogleTest,
# Google Benchmark, libcsv (CSV import), ReadStat (SPSS, Stata and SAS files), libxlsxwriter,
# minizip and expat (.xlsx workbooks), PLplot with its cairo drivers (PLOT's images; cairo also
# reads them back in the tests), ncurses (velmo edit), tmux and strace (the editor's tests and
# the terminal's), clang with its runtime (fuzzers), clang-format (the format check), GMP
# (exact rationals, the reference of LINREG's tests on ill-conditioned designs). The programs
# whose files the data tools' tests read and write (PSPP, R with foreign, Python's openpyxl)
# come without the packages they merely recommend.
set -eu
packages="cmake g++ libgtest-dev libbenchmark-dev libcsv-dev libreadstat-dev libxlsxwriter-dev
  libminizip-dev libexpat1-dev libplplot-dev plplot-driver-cairo libcairo2-dev libncurses-dev
  tmux strace clang libclang-rt-14-dev clang-format libgmp-dev"
programs="pspp r-base-core r-cran-foreign python3-openpyxl"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
missing_programs=""
for p in $programs; do
  dpkg -s "$p" >/dev/null 2>&1 || missing_programs="$missing_programs $p"
done
[ -z "$missing$missing_programs" ] && exit 0
echo "installing:$missing$missing_programs"
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1; then
  sudo="sudo"
else
  echo "please install:$missing$missing_programs" >&2
  exit 1
fi
$sudo apt-get update -qq -o DPkg::Lock::Timeout=600
if [ -n "$missing" ]; then
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 $missing
fi
if [ -n "$missing_programs" ]; then
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 $missing_programs
fi
