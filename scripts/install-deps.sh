#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing: CMake, GoogleTest,
# Google Benchmark, libcsv (CSV import), ncurses (velmo edit), tmux (the editor's tests), clang
# with its runtime (fuzzers), clang-format (the format check).
set -eu
packages="cmake g++ libgtest-dev libbenchmark-dev libcsv-dev libncurses-dev tmux clang
  libclang-rt-14-dev clang-format"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq -o DPkg::Lock::Timeout=600 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 $missing
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update -qq -o DPkg::Lock::Timeout=600 && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 $missing
else
  echo "please install:$missing" >&2
  exit 1
fi
