#!/usr/bin/env bash
# Fails when a tracked C++ file is not formatted as .clang-format says, and when clang-format
# is not installed (scripts/install-deps.sh installs it): an unchecked format is no pass.
set -eu
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || { echo "clang-format not installed: format not checked"; exit 1; }
bad=$(git ls-files '*.cpp' '*.h' | while read -r f; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"
done)
if [ -n "$bad" ]; then
  echo "not formatted (run clang-format -i):"
  echo "$bad"
  exit 1
fi
