#!/usr/bin/env bash
# Installs what the Windows build needs, builds (or finds cached) the static
# OpenSSL for Windows, and configures the Windows build in the given folder.
#   scripts/configure-windows.sh <build folder>
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh wine
openssl=$(./scripts/build-openssl-mingw.sh)
cmake -S . -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCSP_OPENSSL_WIN64="$openssl" -DCSP_WERROR=ON >/dev/null
