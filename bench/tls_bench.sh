#!/usr/bin/env bash
# tls_bench.sh BUILD_DIR
# Passive agent.ping over TLS (part of make bench): requests per second and
# latency with a full handshake per connection, pre-shared key and
# certificates (ECDSA P-256, both sides), next to the same agent program in
# clear text in the same run, at 8 and 64 clients. Goal: PSK at least half
# of clear text. The ceiling: the same handshakes made natively by OpenSSL
# with as many threads as the agent's listeners (tls_native_responder).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath "${1:-$root/build}")
. "$root/scripts/wine-env.sh"
qrn_wine_ready

agent=$build/windows/bin/quorin_agentd.exe
benchdir=$build/bench-native
cmake -S "$root" -B "$benchdir" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build "$benchdir" --target passive_bench tls_native_responder >/dev/null || exit 1
load=$benchdir/bin/passive_bench

. "$root/bench/bench_lib.sh"
win() { sed 's|/|\\|g; s|^|Z:|' <<<"$1"; }

# Keys and certificates of this run.
psk=$(openssl rand -hex 32)
echo "$psk" >"$work/psk.key"
(
  cd "$work" || exit 1
  ec="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
  openssl req -x509 $ec -keyout ca.key -out ca.crt -days 2 -subj "/CN=Bench CA" 2>/dev/null
  for name in agent client; do
    openssl req -new $ec -keyout $name.key -out $name.csr -subj "/CN=$name" 2>/dev/null
    openssl x509 -req -in $name.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
      -out $name.crt 2>/dev/null
  done
) || exit 1

clear_port=$(free_port)
tls_port=$(free_port)
write_conf() {  # FILE PORT [TLS lines...]
  local file=$1 port=$2
  shift 2
  {
    printf 'Server=127.0.0.1\nListenIP=127.0.0.1\nListenPort=%s\nStartAgents=3\n' "$port"
    printf 'Hostname=bench\nDebugLevel=3\nTimeout=3\nLogFile=%s\n' "$(win "$file.log")"
    printf '%s\n' "$@"
  } >"$file"
}
write_conf "$work/clear.conf" "$clear_port"
write_conf "$work/tls.conf" "$tls_port" "TLSIncoming=psk,cert" "TLSPSKIdentity=bench" \
  "TLSPSKFile=$(win "$work/psk.key")" "TLSCAFile=$(win "$work/ca.crt")" \
  "TLSCertFile=$(win "$work/agent.crt")" "TLSKeyFile=$(win "$work/agent.key")"
for name in clear tls; do
  wine "$agent" -c "$(win "$work/$name.conf")" >"$work/$name.out" 2>&1 &
  pids+=("$!")
done
native_psk_port=$(free_port)
native_cert_port=$(free_port)
"$benchdir/bin/tls_native_responder" "$native_psk_port" 3 psk bench "$psk" &
pids+=("$!")
"$benchdir/bin/tls_native_responder" "$native_cert_port" 3 cert "$work/ca.crt" "$work/agent.crt" \
  "$work/agent.key" &
pids+=("$!")
for port in "$clear_port" "$tls_port" "$native_psk_port" "$native_cert_port"; do
  wait_listening "$port"
done

declare -A args=([clear]="" [psk]="0 psk bench $psk"
                 [cert]="0 cert $work/ca.crt $work/client.crt $work/client.key")
args[psk-nat]=${args[psk]}
args[cert-nat]=${args[cert]}
declare -A ports=([clear]=$clear_port [psk]=$tls_port [cert]=$tls_port
                  [psk-nat]=$native_psk_port [cert-nat]=$native_cert_port)
modes=(clear psk cert psk-nat cert-nat)
for mode in "${modes[@]}"; do
  # shellcheck disable=SC2086
  "$load" 127.0.0.1 "${ports[$mode]}" 4 1 ${args[$mode]} >/dev/null
done

seconds=5
echo "Passive agent.ping over TLS (a full handshake per connection), each run ${seconds} s;" \
  "best of three rounds"
printf '%-8s %-8s %10s %10s %10s %8s\n' clients mode req/s p50_ms p99_ms errors
for clients in 8 64; do
  declare -A best_rps=() best_p50=() best_p99=() best_err=()
  for round in 1 2 3; do
    for mode in "${modes[@]}"; do
      # shellcheck disable=SC2086
      line=$("$load" 127.0.0.1 "${ports[$mode]}" "$clients" "$seconds" ${args[$mode]})
      keep_best "$mode" "$line"
    done
  done
  for mode in "${modes[@]}"; do
    printf '%-8s %-8s %10s %10.2f %10.2f %8s\n' "$clients" "$mode" "${best_rps[$mode]}" \
      "$(calc "${best_p50[$mode]:-0} / 1000")" "$(calc "${best_p99[$mode]:-0} / 1000")" \
      "${best_err[$mode]:-?}"
  done
  for mode in psk cert; do
    r=$(calc "${best_rps[$mode]} / ${best_rps[clear]}")
    verdict=MISS
    [ "$mode" = cert ] && verdict="(no goal)"
    [ "$mode" = psk ] && awk "BEGIN {exit !($r >= 0.5)}" && verdict=PASS
    printf '%-8s %-8s %10.2f   %s\n' "$clients" "$mode/clr" "$r" \
      "$([ "$mode" = psk ] && echo "(goal: >= 0.50) $verdict" || echo "$verdict")"
  done
  for mode in psk cert; do
    printf '%-8s %-8s %10.2f   (of the native ceiling)\n' "$clients" "$mode/nat" \
      "$(calc "${best_rps[$mode]} / ${best_rps[$mode-nat]}")"
  done
  unset best_rps best_p50 best_p99 best_err
done
