#!/usr/bin/env bash
# Runs a Windows program under Wine (wine64, in Xvfb for the dialogs) in a
# fresh Wine prefix of its own, in a private temporary folder removed
# afterwards. A watchdog ends a run that hangs.
#   scripts/run-wine.sh <program.exe> [arguments...]
set -euo pipefail
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
work=$(mktemp -d)
export WINEPREFIX=$work/prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers in the fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  WINEPREFIX=$WINEPREFIX "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
status=0
timeout "${WINE_TIMEOUT:-600}" xvfb-run -a "$wine" "$@" || status=$?
exit $status
