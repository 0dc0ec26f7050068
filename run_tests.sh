#!/usr/bin/env bash
# Builds and runs the test suite.
#   ./run_tests.sh            plain build
#   ./run_tests.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer
#   ./run_tests.sh tsan       ThreadSanitizer, the tests labelled "concurrency"
#   ./run_tests.sh wine       the Windows build (mingw-w64), its modules'
#                             exports and imports, and its tests under Wine
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-plain}
if [ "$mode" = wine ]; then
  build=build/wine
  ./scripts/configure-windows.sh "$build"
  cmake --build "$build" -j "$(nproc)"
  ./scripts/check-windows-modules.sh "$build/bin"
  exec ./scripts/run-wine.sh --each-test "$build/bin/wine_cryptoapi_test.exe"
fi
./scripts/install-deps.sh
case "$mode" in
  plain) sanitize="" ;;
  asan) sanitize=asan ;;
  tsan) sanitize=tsan ;;
  *) echo "usage: $0 [plain|asan|tsan|wine]" >&2; exit 2 ;;
esac
build=build/$mode
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCSP_WERROR=ON -DCSP_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$jobs"
ctest_args=(--test-dir "$build" --output-on-failure -j "$jobs" --timeout 300)
[ "$mode" = tsan ] && ctest_args+=(-L concurrency)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
ctest "${ctest_args[@]}"
