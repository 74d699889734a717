#!/usr/bin/env bash
# Runs the top-level Makefile's build and test targets on a tiny CMake project and checks that
# they show the build's progress and the result, and none of make's directory bookkeeping.
set -u
makefile=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$makefile" "$work/Makefile"
printf '#!/bin/sh\nexit 0\n' >"$work/scripts/install-deps.sh"
chmod +x "$work/scripts/install-deps.sh"
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(tiny NONE)
add_subdirectory(part)
enable_testing()
add_test(NAME tiny_passes COMMAND true)
CMAKE
mkdir -p "$work/part"
echo 'add_custom_target(tiny_part ALL COMMAND true)' >"$work/part/CMakeLists.txt"

# The make running this test may pass its own flags on; the check is of a plain make.
unset MAKEFLAGS MAKELEVEL MFLAGS MAKEOVERRIDES
failed=0
check() { # target, text that must appear
  local out
  out=$(cd "$work" && make "$1" JOBS=2 2>&1)
  if [ $? -ne 0 ]; then
    echo "make $1 failed:"; echo "$out"; failed=1; return
  fi
  if grep -q 'ing directory' <<<"$out"; then
    echo "make $1 shows make's directory lines:"; echo "$out"; failed=1
  fi
  if ! grep -qF "$2" <<<"$out"; then
    echo "make $1 does not show '$2':"; echo "$out"; failed=1
  fi
}
check build 'Built target tiny_part'
check test '100% tests passed'
exit $failed
