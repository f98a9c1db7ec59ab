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
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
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
