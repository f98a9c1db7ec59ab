#!/usr/bin/env bash
# collector_bench.sh BUILD_DIR
# The collector's costs (part of make bench): the agent's CPU use over 60
# idle seconds while the collector samples the total, every processor of this
# machine and the queue length (live pdh stand-in), against the same agent
# whose collector samples nothing (scripted stand-in without names) in the
# same run; its resident memory after one minute and after
# COLLECTOR_BENCH_SECONDS (default 600) of sampling; the time of one
# system.cpu.util[,,avg15] request next to agent.ping as the history grows;
# and the cost of one average over a full 900-value ring (ring_bench).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath "${1:-$root/build}")
total_seconds=${COLLECTOR_BENCH_SECONDS:-600}
# A prefix of its own: the agent loads pdh.dll from the system folder only,
# so the stand-in goes there.
export QRN_WINEPREFIX=$build/windows/wineprefix-bench-collector
. "$root/scripts/wine-env.sh"
qrn_wine_ready
qrn_wine_console_fast

benchdir=$build/bench-native
cmake -S "$root" -B "$benchdir" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build "$benchdir" --target ring_bench >/dev/null || exit 1
echo "One average over a counter's history (native, Release)"
"$benchdir/bin/ring_bench" | sed 's/^/  /'

agent=$build/windows/bin/quorin_agentd.exe
pdh=$build/windows/standins/pdh/pdh.dll
for f in "$agent" "$pdh"; do
  [ -f "$f" ] || { echo "bench: missing $f" >&2; exit 1; }
done
. "$here/bench_lib.sh"
cp "$pdh" "$WINEPREFIX/drive_c/windows/system32/pdh.dll"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;pdh=n,b"
winpath() { sed 's|/|\\|g; s|^|Z:|' <<<"$1"; }

# start NAME [ENV=VALUE...]: the agent from a folder of its own; sets
# port_NAME and pid_NAME.
start() {
  local name=$1 port
  shift
  port=$(free_port)
  mkdir -p "$work/$name"
  cp "$agent" "$work/$name/"
  cat >"$work/$name/agent.conf" <<CONF
Server=127.0.0.1
ListenIP=127.0.0.1
ListenPort=$port
StartAgents=3
Hostname=bench
LogFile=$(winpath "$work/$name/agent.log")
DebugLevel=3
CONF
  env "$@" wine "$work/$name/quorin_agentd.exe" -c "$(winpath "$work/$name/agent.conf")" \
    >"$work/$name/out" 2>&1 &
  pids+=("$!")
  printf -v "pid_$name" %s "$!"
  printf -v "port_$name" %s "$port"
}

# No names: the CPU collector cannot start, the sampler has nothing to do.
printf 'name\t1\tNothing\n' >"$work/empty-script.txt"
start live
start idle "QRN_PDH_SCRIPT=$(winpath "$work/empty-script.txt")"
wait_listening "$port_live"
wait_listening "$port_idle"
started=$(date +%s)

# latency PORT: median and 99th percentile (ms) of 200 sequential requests
# for the avg15 utilisation and for agent.ping.
latency() {
  /usr/bin/python3 - "$1" "$root/tools" <<'PY'
import sys, time
sys.path.insert(0, sys.argv[2])
from qrn_get import passive_check
port = int(sys.argv[1])
for key in ("system.cpu.util[,,avg15]", "agent.ping"):
    times = []
    for _ in range(200):
        t = time.perf_counter()
        answer = passive_check("127.0.0.1", port, key)
        times.append((time.perf_counter() - t) * 1000)
    times.sort()
    print(f"    {key:26s} p50 {times[100]:7.3f} ms  p99 {times[197]:7.3f} ms  ({answer})")
PY
}
held() { echo $(($(date +%s) - started)); }

# The requests come before the first memory reading and after the last, so
# that both readings see the same connections served. The first values
# arrive one or two cycles after the start.
sleep 5
echo
echo "Request time with $(held) values in each history"
latency "$port_live"

sleep $((60 - ($(date +%s) - started)))
rss_live_1=$(rss_kib "$pid_live")
rss_idle_1=$(rss_kib "$pid_idle")

echo
echo "CPU of the agent over 60 idle seconds, collector sampling $(nproc) processors, the total and the queue"
hz=$(getconf CLK_TCK)
l0=$(cpu_ticks "$pid_live"); i0=$(cpu_ticks "$pid_idle")
sleep 60
l1=$(cpu_ticks "$pid_live"); i1=$(cpu_ticks "$pid_idle")
share=$(calc "($l1 - $l0) / $hz / 60 * 100")
verdict "$(printf '  sampling:      %4d ticks of %d/s: %.3f%% of one core (goal: at most 0.2%%)' \
  "$((l1 - l0))" "$hz" "$share")" "$share <= 0.2"
printf '  not sampling:  %4d ticks of %d/s: %.3f%% of one core\n' \
  "$((i1 - i0))" "$hz" "$(calc "($i1 - $i0) / $hz / 60 * 100")"
printf '  ratio sampling / not sampling: %s\n' \
  "$(calc "($l1 - $l0 + 0.5) / ($i1 - $i0 + 0.5)")"

sleep $((total_seconds - ($(date +%s) - started)))
rss_live_n=$(rss_kib "$pid_live")
rss_idle_n=$(rss_kib "$pid_idle")
echo
echo "Request time with $(held) values in each history (target: as with few)"
latency "$port_live"

echo
echo "Resident memory after 1 and $((total_seconds / 60)) minutes (target: equal while sampling)"
printf '  sampling:      %d KiB, %d KiB (ratio %s)\n' "$rss_live_1" "$rss_live_n" \
  "$(calc "$rss_live_n / $rss_live_1")"
printf '  not sampling:  %d KiB, %d KiB (ratio %s)\n' "$rss_idle_1" "$rss_idle_n" \
  "$(calc "$rss_idle_n / $rss_idle_1")"

for p in "$pid_live" "$pid_idle"; do kill -INT "$p"; done
for p in "$pid_live" "$pid_idle"; do wait "$p"; done
pids=()
