#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
#   scripts/install-deps.sh        the Linux build
#   scripts/install-deps.sh wine   also the Windows build and its run under
#                                  Wine (cross compiler, Wine, Xvfb, and the
#                                  source lists for Debian's openssl source)
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libssl-dev nettle-dev
          libgcrypt20-dev libgtest-dev libgmock-dev libbenchmark-dev openssl)
wine=no
if [ "${1:-}" = wine ]; then
  wine=yes
  packages+=(mingw-w64 wine64 xvfb xauth dpkg-dev googletest perl make)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The Windows OpenSSL is built from Debian's source package: its source lists
# must be enabled.
need_src=no
if [ $wine = yes ] && [ -z "$(apt-cache showsrc openssl 2>/dev/null | head -1)" ]; then
  need_src=yes
fi
[ ${#missing[@]} -eq 0 ] && [ $need_src = no ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  [ ${#missing[@]} -gt 0 ] && echo "Missing packages: ${missing[*]}" >&2 &&
    echo "Run as root: apt-get install -y ${missing[*]}" >&2
  [ $need_src = yes ] && echo "Enable Debian's deb-src lists (as root: $0 wine)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ $need_src = yes ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/debian-src.sources
  elif [ -f /etc/apt/sources.list ]; then
    sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/debian-src.list
  fi
fi
apt-get update -qq
[ ${#missing[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${missing[@]}"
