#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: quiet when all is present.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config clang-format
  # libraries
  libexpat1-dev libzip-dev zip unzip qt6-base-dev libcli11-dev libfmt-dev
  # the desktop wizard: Qt's own texts (folder picker, dialogs) in Spanish
  qt6-translations-l10n
  # tests: GoogleTest and the independent xBase readers
  libgtest-dev libgmock-dev python3-dbf python3-dbfread libdbd-xbase-perl
  # benchmarks: the peers they measure against
  libsqlite3-dev libpugixml-dev python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get update -qq >/tmp/zorp-apt.log 2>&1 ||
   ! "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >>/tmp/zorp-apt.log 2>&1; then
  echo "setup: installing packages failed; see /tmp/zorp-apt.log:" >&2
  tail -n 20 /tmp/zorp-apt.log >&2
  exit 1
fi
echo "setup: done"
