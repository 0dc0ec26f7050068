#!/usr/bin/env bash
# Builds the provider and runs the example client against it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/example -G Ninja >/dev/null
cmake --build build/example -j "$(nproc)" --target example_client
exec build/example/bin/example_client "$@"
