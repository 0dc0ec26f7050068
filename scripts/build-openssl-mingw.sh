#!/usr/bin/env bash
# Builds a static OpenSSL for x86_64 Windows from Debian's openssl source
# package and prints the folder it is installed in. The build is cached
# outside the tree by source version and configuration, so only the first run
# of a version pays for it.
set -euo pipefail
# no-pinshared: a module that links it in must stay unloadable, as the
# CryptoAPI frees a provider at its last release.
config=(mingw64 no-shared no-module enable-md2 no-pinshared no-tests)
cross=x86_64-w64-mingw32-
dsc=$(apt-get source -qq --print-uris openssl | grep -o "openssl_[^ ']*\.dsc" | head -1)
[ -n "$dsc" ] || { echo "no openssl source package (are the deb-src lists enabled?)" >&2; exit 1; }
version=${dsc#openssl_}; version=${version%.dsc}; version=${version//%7e/\~}
# The cache holds the library and the openssl tool, which the example client
# runs under Wine to verify its signature.
tag=$(printf '%s\n' "${config[*]}" "$cross" "openssl.exe" | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvxcsp/openssl-win64/$version-$tag
if [ -f "$cache/lib/libcrypto.a" ] && [ -f "$cache/bin/openssl.exe" ]; then
  echo "$cache"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
  cd "$work"
  apt-get source -qq openssl >/dev/null 2>&1 || apt-get source openssl >&2
  cd openssl-*/
  ./Configure "${config[@]}" --cross-compile-prefix=$cross \
    --prefix="$work/install" --libdir=lib >&2
  make -j"$(nproc)" build_libs >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; exit 1; }
  make -j"$(nproc)" build_programs >>"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; exit 1; }
  make install_dev >>"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; exit 1; }
  mkdir -p "$work/install/bin"
  cp apps/openssl.exe "$work/install/bin/"
)
mkdir -p "$(dirname "$cache")"
rm -rf "$cache.part"
mv "$work/install" "$cache.part"
mv "$cache.part" "$cache"
echo "$cache"
