#!/usr/bin/env bash
# Installs every package that building, running and testing PDF Klemmo needs on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential g++ clang cmake make ninja-build pkg-config git ca-certificates python3 \
  googletest libgtest-dev libgmock-dev \
  qt6-base-dev libgl-dev \
  libfreetype-dev libfontconfig-dev fontconfig libharfbuzz-dev \
  fonts-liberation2 fonts-dejavu-core fonts-dejavu-extra fonts-urw-base35 \
  libxml2-dev libxml2-utils libssl-dev zlib1g-dev libopenjp2-7-dev libopenjp2-tools libjpeg62-turbo-dev \
  xvfb xauth \
  qpdf poppler-utils locales openssl
# A locale whose decimal separator is "," so tests can prove PDF numbers ignore the locale.
if ! locale -a 2>/dev/null | grep -qi "^de_DE.utf8$"; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
fi
