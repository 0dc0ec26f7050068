#!/usr/bin/env bash
# Builds the provider and runs the example client against it.
#   ./run_example.sh        on Linux, through the CryptoAPI host
#   ./run_example.sh wine   the Windows build, under Wine's CryptoAPI
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = wine ]; then
  shift
  ./scripts/configure-windows.sh build/wine
  cmake --build build/wine -j "$(nproc)" --target example_client
  exec ./scripts/run-wine.sh build/wine/bin/example_client.exe "$@"
fi
./scripts/install-deps.sh
cmake -S . -B build/example -G Ninja >/dev/null
cmake --build build/example -j "$(nproc)" --target example_client
exec build/example/bin/example_client "$@"
