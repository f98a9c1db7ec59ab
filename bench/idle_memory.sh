#!/usr/bin/env bash
# idle_memory.sh BUILD_DIR
# Resident memory of the idle agent as it ships (the stripped release
# program, sampling every processor through the live pdh stand-in, three
# listeners) beside a trivial program of the same toolchain that sleeps, both
# in one Wine prefix of their own. Goal: at most 8 MiB above the trivial one.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(realpath "${1:-$here/../build}")
export QRN_WINEPREFIX=$build/windows/wineprefix-bench-idle
. "$here/../scripts/wine-env.sh"
qrn_wine_ready
qrn_wine_console_fast
. "$here/bench_lib.sh"

agent=$build/windows/run/quorin_agentd.exe
baseline=$build/windows/bin/idle_baseline.exe
pdh=$build/windows/standins/pdh/pdh.dll
for f in "$agent" "$baseline" "$pdh"; do
  [ -f "$f" ] || { echo "bench: missing $f" >&2; exit 1; }
done
# Stripped as the agent is: Wine keeps a DLL's debug sections resident, and
# the system's pdh.dll has none.
i686-w64-mingw32-objcopy --strip-all "$pdh" "$WINEPREFIX/drive_c/windows/system32/pdh.dll"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;pdh=n,b"
i686-w64-mingw32-objcopy --strip-all "$baseline" "$work/idle_baseline.exe"

port=$(free_port)
cat >"$work/agent.conf" <<CONF
Server=127.0.0.1
ListenIP=127.0.0.1
ListenPort=$port
StartAgents=3
Hostname=bench
LogFile=$(sed 's|/|\\|g; s|^|Z:|' <<<"$work/agent.log")
DebugLevel=3
CONF
wine "$agent" -c "Z:${work//\//\\}\\agent.conf" >"$work/agent.out" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")
wine "$work/idle_baseline.exe" >/dev/null 2>&1 &
baseline_pid=$!
pids+=("$baseline_pid")
wait_listening "$port"
# A few collector rounds, then the larger of three readings a second apart.
sleep 5
agent_kib=0 baseline_kib=0
for _ in 1 2 3; do
  a=$(rss_kib "$agent_pid") b=$(rss_kib "$baseline_pid")
  [ "$a" -gt "$agent_kib" ] && agent_kib=$a
  [ "$b" -gt "$baseline_kib" ] && baseline_kib=$b
  sleep 1
done
above=$(calc "($agent_kib - $baseline_kib) / 1024")
echo "Idle resident memory: the stripped release agent ($(nproc) processors sampled) beside a program that sleeps"
printf '  agent: %d KiB; trivial program: %d KiB\n' "$agent_kib" "$baseline_kib"
verdict "  agent above the trivial program: $above MiB (goal: at most 8 MiB)" "$above <= 8"
kill -INT "$agent_pid"
wait "$agent_pid" 2>/dev/null
