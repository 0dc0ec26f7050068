#!/usr/bin/env bash
# Checks the Windows modules in a folder: orvxcsp.dll exports exactly the
# entry points of provider/orvxcsp.def, tovrap11.dll exactly its functions
# marked for export, and both import system DLLs only.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$1
objdump=x86_64-w64-mingw32-objdump
# System DLLs a module may import; nothing the build makes or ships.
system='^(kernel32|user32|gdi32|advapi32|crypt32|comctl32|shlwapi|wtsapi32|ole32|ws2_32|msvcrt|bcrypt|secur32)\.dll$'
status=0

exports() {
  "$objdump" -p "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^\t\[/ {print $NF} t && /^$/ {t = 0}'
}

check() {
  local module=$1 expected=$2
  local got
  got=$(exports "$bin/$module" | sort -u)
  if [ "$got" != "$(sort -u <<<"$expected")" ]; then
    echo "$module: exports differ from the expected list:" >&2
    diff <(sort -u <<<"$expected") <(echo "$got") >&2 || true
    status=1
  else
    echo "$module: exports exactly the $(wc -l <<<"$got") expected functions"
  fi
  local imports
  imports=$("$objdump" -p "$bin/$module" | awk '/DLL Name:/ {print tolower($3)}')
  local bad
  bad=$(grep -Ev "$system" <<<"$imports" || true)
  if [ -n "$bad" ]; then
    echo "$module: imports other than system DLLs: $bad" >&2
    status=1
  else
    echo "$module: imports system DLLs only ($(tr '\n' ' ' <<<"$imports"))"
  fi
}

check orvxcsp.dll "$(awk '/^  CP/ {print $1}' provider/orvxcsp.def)"
check tovrap11.dll "$(grep -ho '^TSIM_EXPORT [^(]*(' platform/tovrap11/src/*.cpp | sed -E 's/.* ([A-Za-z_0-9]+)\($/\1/')"
exit $status
