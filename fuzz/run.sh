#!/usr/bin/env bash
# Fuzzes each target with libFuzzer for a given number of seconds (default 60), with a
# dictionary of PDF keywords (fuzz/pdf.dict).
# New crash inputs land in fuzz/crashes/<target>/; keep them: the test command replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
BUILD=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLEMMO_SANITIZE=ON \
  -DKLEMMO_LIBFUZZER=ON -DKLEMMO_BUILD_APP=OFF
cmake --build "$BUILD" -j "$(nproc)" --target $(cd fuzz && ls Fuzz*.cpp | sed 's/\.cpp$//')
for src in fuzz/Fuzz*.cpp; do
  name=$(basename "$src" .cpp)
  mkdir -p "fuzz/crashes/$name" "fuzz/out/$name"
  "$BUILD/fuzz/$name" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 -dict=fuzz/pdf.dict \
    -artifact_prefix="fuzz/crashes/$name/" "fuzz/out/$name" "fuzz/corpus/$name" tests/fixtures ../shared/fixtures || true
done
