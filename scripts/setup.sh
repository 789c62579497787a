#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine: the
# toolchain, the libraries, the programs the tests drive, and the Italian
# locale the report texts are checked under. Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format
  libpugixml-dev nlohmann-json3-dev nettle-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libcups2-dev libcairo2-dev libgtk-3-dev
  locales xvfb xdotool x11-apps imagemagick socat lighttpd
  cups cups-ipp-utils poppler-utils
  dpkg-dev file lintian man-db adduser iproute2 xauth python3
  clang libclang-rt-14-dev strace
  fuse3 libfuse3-dev
)

missing=()
for p in "${packages[@]}"; do
  [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == *"install ok installed"* ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! grep -qi '^it_IT\.utf-\?8$' <<<"$(locale -a 2>/dev/null)"; then
  localedef -i it_IT -f UTF-8 it_IT.UTF-8
fi
