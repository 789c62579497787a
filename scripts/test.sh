#!/usr/bin/env bash
# Builds everything from scratch-or-cache in build/ and runs the whole test suite, then the hardening
# runs of scripts/hardening.sh (sanitizer builds and fuzz targets).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)
# Then the sanitizer builds and the fuzz targets over the same suite (QZ_HARDENING=none skips them).
if [[ "${QZ_HARDENING:-}" != none ]]; then
  ./scripts/hardening.sh
fi
