#!/usr/bin/env bash
# Builds everything from scratch-or-cache in build/ and runs the whole test suite; then the hardening runs
# of scripts/hardening.sh (sanitizer builds and fuzz targets; QZ_HARDENING=none skips them) and, as root
# (CI), the Debian packages are built, installed, run and purged (scripts/packages.sh; QZ_SKIP_PACKAGES=1
# skips it).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)
# Then the sanitizer builds and the fuzz targets over the same suite (QZ_HARDENING=none skips them).
if [[ "${QZ_HARDENING:-}" != none ]]; then
  ./scripts/hardening.sh
fi
if [[ "${QZ_SKIP_PACKAGES:-0}" == 1 ]]; then
  echo "packages: skipped (QZ_SKIP_PACKAGES=1)"
elif [[ $(id -u) == 0 ]]; then
  ./scripts/packages.sh
else
  echo "packages: skipped (installing packages needs root)"
fi
