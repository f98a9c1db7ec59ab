#!/usr/bin/env bash
# run-agent.sh AGENT.exe CONFIG
# Runs the agent in the console under the checkout's Wine prefix until Ctrl+C.
# It starts in the build directory, so a relative LogFile lands there.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
qrn_wine_ready
[ -z "${QRN_WINEPREFIX:-}" ] && qrn_wine_console_fast
agent=$(realpath "$1")
conf=$(realpath "$2")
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
