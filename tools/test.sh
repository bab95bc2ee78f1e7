#!/usr/bin/env bash
# The whole test suite: sanitizer build (ASan + UBSan), every CTest label. The build must be
# free of compiler warnings: any warning in what this run compiles fails it, and is listed.
# ZORP_CLEAN_BUILD=1 recompiles everything first, so that no warning can hide in an object
# built earlier (.ci/run does this).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset test >/dev/null
log=build/test/build.log
clean=()
[ "${ZORP_CLEAN_BUILD:-0}" = 1 ] && clean=(--clean-first)
cmake --build --preset test "${clean[@]}" 2>&1 | tee "$log"
if grep -q 'warning:' "$log"; then
  echo "build: compiler warnings ($(grep -c 'warning:' "$log")):" >&2
  grep 'warning:' "$log" | sed 's/^/  /' >&2
  exit 1
fi
export QT_QPA_PLATFORM=offscreen
ctest --preset test "$@"
