#!/usr/bin/env bash
# Unpacks Debian's mbedtls source package into DIR (once) and prints the path
# of its top folder. The Windows build compiles the library from it with the
# configuration in src/libs/qrncomms/mbedtls_config.h; nothing of it enters
# the source tree.
# usage: scripts/mbedtls-source.sh DIR
set -euo pipefail
dir=$1
found() { compgen -G "$dir/mbedtls-2.28*/library/ssl_tls.c" | head -1 | sed 's,/library/ssl_tls.c$,,'; }
if [ -z "$(found)" ]; then
  mkdir -p "$dir"
  tmp=$(mktemp -d "$dir/fetch.XXXXXX")
  # The library's major version is pinned: its configuration names are 2.x's.
  version=$(apt-cache showsrc mbedtls | sed -n 's/^Version: \(2\.28\..*\)/\1/p' | head -1)
  [ -n "$version" ] || { echo "mbedtls-source: no mbedtls 2.28 source package (run make bootstrap)" >&2; exit 1; }
  (cd "$tmp" && apt-get source -qq "mbedtls=$version" >/dev/null 2>&1) ||
    { echo "mbedtls-source: apt-get source mbedtls=$version failed" >&2; rm -rf "$tmp"; exit 1; }
  mv "$tmp"/mbedtls-2.28* "$dir"/ && rm -rf "$tmp"
fi
found
