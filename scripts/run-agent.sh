#!/usr/bin/env bash
# run-agent.sh AGENT.exe CONFIG [STANDIN.dll...]
# Runs the agent in the console under the Wine prefix (QRN_WINEPREFIX, else
# the checkout's) until Ctrl+C. Each stand-in DLL goes into the prefix's
# system folder, the only place the agent loads such a DLL from, and Wine is
# told to prefer it to its builtin. It starts in the build directory, so a
# relative LogFile lands there.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
qrn_wine_ready
qrn_wine_console_fast
agent=$(realpath "$1")
conf=$(realpath "$2")
shift 2
for standin in "$@"; do
  name=$(basename "$standin" .dll)
  cp "$standin" "$WINEPREFIX/drive_c/windows/system32/.$name.dll.new" &&
    mv -f "$WINEPREFIX/drive_c/windows/system32/.$name.dll.new" \
      "$WINEPREFIX/drive_c/windows/system32/$name.dll" || exit 1
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$name=n,b"
done
rundir=$(dirname "$(dirname "$agent")")
# Drive Z: is the Linux root in every Wine prefix.
winconf="Z:${conf//\//\\}"

port=$(sed -n 's/^ListenPort=\([0-9]*\).*/\1/p' "$conf" | tail -1)
logfile=$(sed -n 's/^LogFile=//p' "$conf" | tail -1)
logshown="the Windows event log"
[ -n "$logfile" ] && logshown="$rundir/$logfile"
cat <<TEXT
quorin agent: running in the console with $conf
  log:       $logshown
  query it:  tools/qrn_get.py -p ${port:-10050} agent.ping
             tools/qrn_get.py -p ${port:-10050} agent.hostname
             tools/qrn_get.py -p ${port:-10050} -u agent.version   (unframed request)
  stop it:   Ctrl+C
TEXT
cd "$rundir" || exit 1
exec wine "$agent" -c "$winconf"
