#!/usr/bin/env bash
# The whole test suite: sanitizer build (ASan + UBSan), every CTest label.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset test >/dev/null
cmake --build --preset test
export QT_QPA_PLATFORM=offscreen
ctest --preset test "$@"
