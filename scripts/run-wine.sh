#!/usr/bin/env bash
# Runs a Windows program under Wine (wine64, in Xvfb for the dialogs) in a
# fresh Wine prefix of its own, in a private temporary folder removed
# afterwards. A watchdog ends a run that hangs.
#   scripts/run-wine.sh <program.exe> [arguments...]
#   scripts/run-wine.sh --each-test <gtest program.exe>
#       every test case in a process of its own, as the Linux suite runs
#       them, in the one prefix
set -euo pipefail
each=no
if [ "${1:-}" = --each-test ]; then
  each=yes
  shift
fi
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
work=$(mktemp -d)
export WINEPREFIX=$work/prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers in the fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
run() { timeout "${WINE_TIMEOUT:-300}" xvfb-run -a "$wine" "$@" 2> >(grep -Ev '^X connection to|^wine: (created the configuration|configuration in|failed to open .*rundll32)' >&2); }
if [ $each = no ]; then
  run "$@"
  exit
fi
program=$1
tests=$(run "$program" --gtest_list_tests | tr -d '\r' | awk '/^[^ ]/ {suite = $1} /^  / {print suite $1}' | grep -v 'DISABLED_')
failed=()
for t in $tests; do
  if ! run "$program" --gtest_filter="$t" --gtest_brief=1; then
    failed+=("$t")
  fi
done
[ ${#failed[@]} -eq 0 ] || echo "failed: ${failed[*]}"
echo "wine: $(($(wc -w <<<"$tests") - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
