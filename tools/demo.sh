#!/usr/bin/env bash
# The demo: release build, then the installer over the built-in demo installation and package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zorp zorpinstall demokit
bin=build/release
echo
echo "== zorp: the command-line tool =="
"$bin/src/cli/zorp" --help

demo="$bin/demo"
rm -rf "$demo"
mkdir -p "$demo"
echo
echo "== demo kit: an installation and a package source =="
"$bin/tools/demokit/app/demokit" installation "$demo/installation"
"$bin/tools/demokit/app/demokit" package-source "$demo/package-source" \
  --default-dir "$PWD/$demo/installation"
"$bin/tools/demokit/app/demokit" update-archives "$demo/package-source" \
  --installation "$demo/installation" --keys "$demo/keys"
echo
echo "== zorp package build =="
"$bin/src/cli/zorp" package build --from "$demo/package-source" \
  --rules "$demo/package-source/rules.txt" --out "$demo/package"
echo
echo "== zorpinstall --unattended =="
status=0
"$bin/src/installer/app/zorpinstall" --unattended --package "$demo/package" \
  --target "$demo/installation" --system-dir "$demo/system" \
  --transcript "$demo/transcript.txt" || status=$?
echo
echo "== transcript ($demo/transcript.txt; kind, title, text, answer, detail) =="
cat "$demo/transcript.txt"
echo
echo "== the installation after the run =="
(cd "$demo/installation" && find . -path ./Temp -prune -o -type f -print | sort)
echo
echo "zorpinstall exit status: $status"
exit "$status"
