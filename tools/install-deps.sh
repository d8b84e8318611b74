#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing PDF Klemmo
# need. Only what is missing is installed: when every package is already there
# nothing is fetched and neither root nor the network is needed.
set -euo pipefail
PACKAGES=(
  build-essential g++ clang cmake make ninja-build pkg-config git ca-certificates python3
  googletest libgtest-dev libgmock-dev
  qt6-base-dev libgl-dev
  libfreetype-dev libfontconfig-dev fontconfig libharfbuzz-dev
  fonts-liberation2 fonts-dejavu-core fonts-dejavu-extra fonts-urw-base35
  libxml2-dev libxml2-utils libssl-dev zlib1g-dev libopenjp2-7-dev libopenjp2-tools libjpeg62-turbo-dev
  xvfb xauth
  qpdf poppler-utils mupdf-tools locales openssl python3-pypdf
)

# A package counts as present when dpkg has it fully installed.
installed() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null) || return 1
  grep -qx installed <<<"$status"
}

# Root runs the commands itself; anyone else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

MISSING=()
for package in "${PACKAGES[@]}"; do
  installed "$package" || MISSING+=("$package")
done
if [ "${#MISSING[@]}" -gt 0 ]; then
  echo "Installing: ${MISSING[*]}"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${MISSING[@]}"
fi

# A locale whose decimal separator is "," so tests can prove PDF numbers ignore the locale.
if ! locale -a 2>/dev/null | grep -qi "^de_DE.utf8$"; then
  as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
fi
