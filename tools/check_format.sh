#!/usr/bin/env bash
# Fails, naming them, when clang-format (with the repository's .clang-format) would change any
# C++ file that git tracks. Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
bad=()
while IFS= read -r -d '' f; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done < <(git ls-files -z -- '*.cpp' '*.h')
if [ ${#bad[@]} -gt 0 ]; then
  echo "format: clang-format would change ${#bad[@]} file(s):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "format: run clang-format -i on them" >&2
  exit 1
fi
echo "format: every C++ file is formatted"
