#!/usr/bin/env bash
# Renders the main window on Qt's offscreen platform into docs/window.png,
# the picture the README shows.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${KLEMMO_SCREENSHOT_BUILD:-build-screenshot}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKLEMMO_BUILD_APP=ON -DKLEMMO_BUILD_TESTS=ON > /dev/null
cmake --build "$BUILD" -j "$(nproc)" --target klemmo-drive
mkdir -p docs
QT_QPA_PLATFORM=offscreen "$BUILD/tools/klemmo-drive" --screenshot docs/window.png
echo "written: docs/window.png"
