#!/usr/bin/env bash
# The demo: release build, then the main job over the built-in demo installation and package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
bin=build/release
echo
echo "== zorp: the command-line tool =="
"$bin/src/cli/zorp" --help
