#!/usr/bin/env bash
# run-agent.sh AGENT.exe CONFIG
# Starts the agent in the console under the checkout's Wine prefix.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
qrn_wine_ready
agent=$1 conf=$2
echo "quorin agent: printing known items with $conf"
exec wine "$agent" -c "$conf" -p
