#!/usr/bin/env bash
# bench.sh BUILD_DIR
# make bench: every figure beside a baseline measured in the same run, with
# its goal and PASS or MISS. The default run takes under five minutes:
#  - the idle memory of the release program beside a trivial program;
#  - passive agent.ping throughput and latency of the agent (StartAgents 3)
#    next to a minimal responder built with the same toolchain under the same
#    Wine that admits only 127.0.0.1 as the agent's Server check does, with
#    8 and 64 native clients; the responder also runs without the check, to
#    show what the check itself costs;
#  - eventlog[] reading against a minimal reader making the same calls;
#  - log[] scanning against grep -E -c.
# BENCH_LONG=1 adds the long runs (about 20 more minutes): the agent's memory
# after 200,000 requests and its CPU over 60 idle seconds, the collector,
# the common and Windows items, and the log files' other figures.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath "${1:-$root/build}")
. "$here/wine-env.sh"
qrn_wine_ready

agent=$build/windows/bin/quorin_agentd.exe
responder=$build/windows/bin/min_responder.exe
benchdir=$build/bench-native
# The load generator gets its own optimised build: the native test build has
# sanitizers, which would make the clients the bottleneck.
cmake -S "$root" -B "$benchdir" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build "$benchdir" --target passive_bench >/dev/null || exit 1
load=$benchdir/bin/passive_bench
for f in "$agent" "$responder" "$load"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "bench: missing $f" >&2; exit 1; }
done

"$root/bench/idle_memory.sh" "$build"
echo

. "$root/bench/bench_lib.sh"

agent_port=$(free_port)
responder_port=$(free_port)
peer_port=$(free_port)
cat >"$work/bench.conf" <<CONF
Server=127.0.0.1
ListenIP=127.0.0.1
ListenPort=$agent_port
StartAgents=3
Hostname=bench
LogFile=$(sed 's|/|\\|g; s|^|Z:|' <<<"$work/agent.log")
DebugLevel=3
Timeout=3
CONF

wine "$agent" -c "Z:${work//\//\\}\\bench.conf" >"$work/agent.out" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")
wine "$responder" "$responder_port" 3 >"$work/responder.out" 2>&1 &
pids+=("$!")
wine "$responder" "$peer_port" 3 peer >"$work/responder-peer.out" 2>&1 &
pids+=("$!")
wait_listening "$agent_port"
wait_listening "$responder_port"
wait_listening "$peer_port"

# Settle, then take the resident memory of the idle agent.
"$load" 127.0.0.1 "$agent_port" 4 1 >/dev/null
"$load" 127.0.0.1 "$responder_port" 4 1 >/dev/null
"$load" 127.0.0.1 "$peer_port" 4 1 >/dev/null
sleep 2
rss_idle=$(rss_kib "$agent_pid")

seconds=5
echo "Passive agent.ping over loopback, each run ${seconds} s; best of three rounds"
printf '%-8s %-16s %10s %10s %10s %8s\n' clients server req/s p50_ms p99_ms errors
# The agent against one yardstick: ratio LABEL SERVER NOTE (in the loop below).
ratio() {
  printf '%-8s %-16s %10.2f %10s %10.2f   %s\n' "$clients" "$1" \
    "$(calc "${best_rps[agent]} / ${best_rps[$2]}")" "" \
    "$(calc "${best_p99[agent]} / ${best_p99[$2]}")" "$3"
}
servers=(agent responder responder+peer)
declare -A ports=([agent]=$agent_port [responder]=$responder_port [responder+peer]=$peer_port)
for clients in 8 64; do
  declare -A best_rps=() best_p50=() best_p99=() best_err=()
  for round in 0 1 2; do
    # Each server takes each place in the order once, so that a burst of
    # load from elsewhere on the machine does not always fall on the same one.
    for i in 0 1 2; do
      server=${servers[$(((round + i) % 3))]}
      port=${ports[$server]}
      line=$("$load" 127.0.0.1 "$port" "$clients" "$seconds")
      keep_best "$server" "$line"
    done
  done
  for server in "${servers[@]}"; do
    printf '%-8s %-16s %10s %10.2f %10.2f %8s\n' "$clients" "$server" "${best_rps[$server]}" \
      "$(calc "${best_p50[$server]} / 1000")" "$(calc "${best_p99[$server]} / 1000")" \
      "${best_err[$server]}"
  done
  ratio agent/resp+peer responder+peer "(goal: throughput >= 0.95, p99 <= 1.20)"
  ratio agent/resp. responder "(against a responder that admits anyone)"
  verdict "  $clients clients: agent/responder+peer throughput and p99" \
    "${best_rps[agent]} / ${best_rps[responder+peer]} >= 0.95 && ${best_p99[agent]} / ${best_p99[responder+peer]} <= 1.20"
  unset best_rps best_p50 best_p99 best_err
done

if [ "${BENCH_LONG:-0}" = 1 ]; then
echo
echo "Resident memory of the agent (200,000 requests, 16 clients)"
line=$("$load" 127.0.0.1 "$agent_port" 16 600 100000)
rss_half=$(rss_kib "$agent_pid")
line2=$("$load" 127.0.0.1 "$agent_port" 16 600 100000)
rss_full=$(rss_kib "$agent_pid")
printf '  idle: %d KiB; after 100,000: %d KiB; after 200,000: %d KiB (errors: %s + %s)\n' \
  "$rss_idle" "$rss_half" "$rss_full" "$(field errors "$line")" "$(field errors "$line2")"

echo
echo "CPU of the idle agent over 60 s"
sleep 2
t0=$(cpu_ticks "$agent_pid")
sleep 60
t1=$(cpu_ticks "$agent_pid")
hz=$(getconf CLK_TCK)
printf '  %d ticks of %d/s: %.3f s CPU, %.3f%% of one core\n' "$((t1 - t0))" "$hz" \
  "$(calc "($t1 - $t0) / $hz")" "$(calc "($t1 - $t0) / $hz / 60 * 100")"
fi

kill -INT "$agent_pid"
for _ in $(seq 100); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.1; done
wait "$agent_pid"
echo
echo "agent stopped on Ctrl+C with exit status $?"

echo
"$root/bench/tls_bench.sh" "$build"

echo
/usr/bin/python3 "$root/bench/eventlog_bench.py" "$build"

# Log files: scanning speed against grep; with BENCH_LONG, CPU per line from
# the end of a small and a huge file, and memory while following a gigabyte.
echo
/usr/bin/python3 "$root/bench/logs_bench.py" "$build"

[ "${BENCH_LONG:-0}" = 1 ] || exit 0

echo
"$root/bench/collector_bench.sh" "$build"

# The common items: checksums of a 1 GB file and the SSH service check.
echo
QRN_AGENT_EXE="$agent" QRN_BUILD_DIR="$build/windows" QRN_ROOT="$root" \
  /usr/bin/python3 "$root/bench/items_bench.py"

echo
/usr/bin/python3 "$root/bench/winitems_bench.py" "$build"

# Active checks: the time to set up a list of 10,000 to 300,000 checks.
echo
QRN_AGENT_EXE="$agent" QRN_BUILD_DIR="$build/windows" QRN_ROOT="$root" \
  /usr/bin/python3 "$root/bench/active_list_bench.py"

# Rotated logs under load: 8 agents side by side, a rotation every 0.3 s
# (about a minute a round; ROTATION_RUNS=20 for the full count).
echo
/usr/bin/python3 "$root/bench/rotation_bench.py" "$build"
