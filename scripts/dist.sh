#!/usr/bin/env bash
# Builds the release packages from an already built agent:
#
#   dist.sh --exe AGENT.exe --sample-tool QRN_SAMPLE_CONFIG --version-file FILE
#           --stage DIR --out DIR
#   dist.sh --msi-only --stage DIR --out DIR [--msi-version A.B.C]
#
# The first form strips the agent (its debug information goes to a file of
# its own), writes the sample configuration with the agent's own table and
# puts the archive, the installer and the debug file into --out. The second
# builds only the installer again from a stage folder, with another version
# number if asked (the tests use it for a newer build).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exe="" sample_tool="" version_file="" stage="" out="" msi_version="" msi_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --exe) exe=$2; shift 2 ;;
    --sample-tool) sample_tool=$2; shift 2 ;;
    --version-file) version_file=$2; shift 2 ;;
    --stage) stage=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --msi-version) msi_version=$2; shift 2 ;;
    --msi-only) msi_only=1; shift ;;
    *) echo "dist.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$stage" ] && [ -n "$out" ] || { echo "dist.sh: --stage and --out are required" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Text files get Windows line ends: Notepad on older systems shows one line
# otherwise.
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"; }

if [ "$msi_only" -eq 0 ]; then
  version=$(tr -d '\r\n' <"$version_file")
  # Packages of an earlier version would look current.
  rm -f "$out"/quorin_agent-*-win32.*
  rm -rf "$stage"
  mkdir -p "$stage/files"
  files=$stage/files
  echo "$version" >"$stage/version"

  "$root/scripts/strip-agent.sh" "$exe" "$files/quorin_agentd.exe" "$stage/quorin_agentd.exe.debug"

  "$sample_tool" "$files/quorin_agentd.conf"
  sed "s/@VERSION@/$version/g" "$root/packaging/README-windows.txt" >"$stage/README.tmp"
  crlf "$stage/README.tmp" "$files/README.txt"
  rm "$stage/README.tmp"
  crlf "$root/LICENSE" "$files/LICENSE.txt"
  crlf "$root/NOTICES" "$files/NOTICES.txt"

  size=$(stat -c %s "$files/quorin_agentd.exe")
  echo "dist: quorin_agentd.exe $version, stripped: $size bytes ($((size / 1024)) KB, limit 1331 KB)"
  # 1.3 MB: the TLS library takes about 390 KB of it.
  if [ "$size" -ge 1363148 ]; then
    echo "dist: the stripped program is over 1.3 MB" >&2
    exit 1
  fi
fi

version=$(cat "$stage/version")
files=$stage/files
name=quorin_agent-$version-win32
# MSI versions are three numbers; 2.2.9rc1 installs as 2.2.9.
[ -n "$msi_version" ] || msi_version=$(echo "$version" | grep -oE '^[0-9]+\.[0-9]+\.[0-9]+')

msi=$out/$name.msi
rm -f "$msi"
# wixl takes the files' paths relative to the folder it runs in.
(cd "$files" && wixl -D Version="$msi_version" -o "$msi" "$root/packaging/quorin_agent.wxs")
upgrade_code=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "UpgradeCode" { print toupper($2) }')
# What wixl has no attribute for:
# - install_service_rollback runs only when the install is rolled back
#   (deferred 0x400 | rollback 0x100, no impersonation, exit code ignored);
# - a build of the same version (2.2.9 after 2.2.9rc1) replaces an installed
#   one instead of going in beside it: the upgrade row includes its maximum
#   (0x200; the row's attributes are part of its key, so it is written anew);
# - the settings may be given to a per-machine install from the command line.
msibuild "$msi" \
  -q "UPDATE \`CustomAction\` SET \`Type\` = 3410 WHERE \`Action\` = 'install_service_rollback'" \
  -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'" \
  -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$msi_version', 513, 'WIX_UPGRADE_DETECTED')" \
  -q "UPDATE \`Property\` SET \`Value\` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;SERVER;SERVERACTIVE;HOSTNAME;LISTENPORT;LOGFILE' WHERE \`Property\` = 'SecureCustomProperties'"
echo "dist: $msi ($msi_version)"

if [ "$msi_only" -eq 0 ]; then
  zip=$out/$name.zip
  rm -f "$zip"
  rm -rf "$stage/$name"
  cp -r "$files" "$stage/$name"
  (cd "$stage" && zip -q -X -r "$zip" "$name")
  rm -rf "$stage/$name"
  cp "$stage/quorin_agentd.exe.debug" "$out/$name.debug"
  echo "dist: $zip"
  echo "dist: $out/$name.debug (debug information of quorin_agentd.exe)"
fi
