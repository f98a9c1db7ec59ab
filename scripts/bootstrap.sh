#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: it does
# nothing when everything is already there.
set -euo pipefail

packages=(
  g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686
  cmake make g++ googletest gnulib
  clang-14 libclang-rt-14-dev
  python3 python3-pytest
  msitools wixl zip
  wine wine32:i386 wine64
  # Servers the black-box tests start on loopback ports of their own.
  dropbear-bin openssh-server opensmtpd vsftpd dovecot-pop3d dovecot-imapd
  leafnode xinetd inetutils-telnetd nginx-light busybox slapd dnsmasq
  # TLS: the library natively (the Windows build compiles Debian's source
  # package of the same version, fetched by scripts/mbedtls-source.sh), and
  # the TLS peers of the tests.
  libmbedtls-dev dpkg-dev openssl stunnel4
  # The TLS load generator of make bench: OpenSSL's key exchange is cheap
  # enough that the agent's side is what the figures measure.
  libssl-dev
  # Rotates the log files the log tests follow, as on a real host.
  logrotate
)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# `apt-get source` needs a source entry; the default lists have none. One is
# added for the mirror and suites already configured.
has_source_entry() {
  grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! has_source_entry; then
  uris=$(grep -rhsE '^URIs:' /etc/apt/sources.list.d/*.sources | head -1 | sed 's/^URIs:[[:space:]]*//')
  suites=$(grep -rhsE '^Suites:' /etc/apt/sources.list.d/*.sources | head -1 | sed 's/^Suites:[[:space:]]*//')
  if [ -z "$uris" ] && [ -f /etc/apt/sources.list ]; then
    read -r _ uris suites _ < <(grep -E '^deb ' /etc/apt/sources.list | head -1)
  fi
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uris" "$suites" | $sudo tee /etc/apt/sources.list.d/quorin-src.sources >/dev/null
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
# The servers' package scripts would start them as system services; the
# tests run their own instances, so none may be started here (policy-rc.d
# 101: "action forbidden"). An existing policy is left as it is.
policy=/usr/sbin/policy-rc.d
made_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  made_policy=1
  trap '[ -n "$made_policy" ] && $sudo rm -f "$policy"' EXIT
fi
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
