#!/usr/bin/env bash
# Installs what is needed, builds an optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
BUILD=${KLEMMO_RUN_BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKLEMMO_BUILD_TESTS=OFF
cmake --build "$BUILD" -j "$(nproc)"
if [ -x "$BUILD/app/pdfklemmo" ]; then
  exec "$BUILD/app/pdfklemmo"
else
  echo "The window is not built yet: the engines and their tests are. Run 'bash tools/test.sh' to test them."
fi
