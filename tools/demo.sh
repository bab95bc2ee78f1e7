#!/usr/bin/env bash
# The demo: release build, then the whole upgrade of the small reference installation by the
# installer, unattended: backup, unpacking and placement, and the six maintenance steps over the
# database; then a short summary of what changed in the database.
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
  --default-dir "$PWD/$demo/installation" --upgrade-of "$demo/installation"
"$bin/tools/demokit/app/demokit" update-archives "$demo/package-source" \
  --installation "$demo/installation" --keys "$demo/keys"
echo
echo "== zorp package build =="
"$bin/src/cli/zorp" package build --from "$demo/package-source" \
  --rules "$demo/package-source/rules.txt" --out "$demo/package"
echo
echo "== zorpinstall --unattended =="
status=0
"$bin/src/installer/app/zorpinstall" --unattended --press-key --package "$demo/package" \
  --target "$demo/installation" --system-dir "$demo/system" \
  --transcript "$demo/transcript.txt" >"$demo/output.txt" || status=$?
grep -E '^\[(window|row|message|exit|end)\]|^  ' "$demo/output.txt" || true
echo
echo "== what the upgrade changed (the whole output: $demo/output.txt; the transcript:"
echo "   $demo/transcript.txt, one event a line: kind, title, text, answer, detail) =="
grep '^\[summary\]' "$demo/output.txt" | sed 's/^\[summary\] //' || true
echo
echo "zorpinstall exit status: $status"
exit "$status"
