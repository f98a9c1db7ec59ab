# Sourced by the benchmark scripts: a work folder with the processes to stop
# on exit, ports, and readings of a process from /proc.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# Something listens on the port (state 0A in the kernel's tables).
listening() {
  awk -v port="$(printf '%04X' "$1")" '$4 == "0A" && $2 ~ (":" port "$") {found = 1}
    END {exit !found}' /proc/net/tcp /proc/net/tcp6
}
calc() { awk "BEGIN {printf \"%.4f\", $1}"; }
# field NAME LINE: the number after NAME= in a load generator's line.
field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
# keep_best KEY LINE: keeps LINE's figures under KEY when its rate beats the
# one kept (in the caller's associative arrays best_rps, best_p50, best_p99
# and best_err).
keep_best() {
  local rps
  rps=$(field rps "$2")
  [ -n "$rps" ] || rps=0
  if [ -z "${best_rps[$1]:-}" ] || [ "${rps%.*}" -gt "${best_rps[$1]%.*}" ]; then
    best_rps[$1]=$rps
    best_p50[$1]=$(field p50_us "$2")
    best_p99[$1]=$(field p99_us "$2")
    best_err[$1]=$(field errors "$2")
  fi
}
free_port() {
  local p
  for _ in $(seq 200); do
    p=$((20000 + RANDOM % 12000))
    listening "$p" || { echo "$p"; return; }
  done
  return 1
}
wait_listening() {
  for _ in $(seq 600); do listening "$1" && return 0; sleep 0.1; done
  echo "bench: nothing listens on $1" >&2
  exit 1
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# verdict TEXT CONDITION: TEXT and PASS when the awk condition holds, else MISS.
verdict() { if awk "BEGIN {exit !($2)}"; then echo "$1 PASS"; else echo "$1 MISS"; fi; }
