#!/usr/bin/env bash
# fuzz-all.sh FUZZ_BUILD_DIR SECONDS [PARALLEL]
# Runs every fuzz target of the build for SECONDS each, PARALLEL at a time
# (default 4). Each target's corpus grows in FUZZ_BUILD_DIR/corpus/<target>,
# seeded from its committed corpus, which stays untouched; crashes, leaks
# and slow inputs go to FUZZ_BUILD_DIR/findings/<target>. Prints a table of
# targets, executions, executions per second and findings; exits 1 when
# there is any finding.
set -uo pipefail
build=$1 seconds=$2 parallel=${3:-4}
list="$build/fuzz-targets.txt"
[ -s "$list" ] || { echo "no fuzz targets built in $build"; exit 1; }
logs="$build/fuzz-logs"
mkdir -p "$logs"

run_one() {
  local name=$1 committed=$2
  local corpus="$build/corpus/$name" findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  local seeds=()
  [ -d "$committed" ] && seeds+=("$committed")
  "$build/bin/$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1
  echo $? >"$logs/$name.rc"
}

while IFS='|' read -r name committed; do
  [ -n "$name" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  echo "== $name for ${seconds}s"
  run_one "$name" "$committed" &
done <"$list"
wait

status=0
printf '%-28s %12s %10s %9s\n' target executions execs/s findings
while IFS='|' read -r name committed; do
  [ -n "$name" ] || continue
  log="$logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  found=$(find "$build/findings/$name" -type f | wc -l)
  [ "$(cat "$logs/$name.rc")" = 0 ] || [ "$found" -gt 0 ] || found=1
  [ "$found" -eq 0 ] || status=1
  printf '%-28s %12s %10s %9s\n' "$name" "${execs:--}" "${rate:--}" "$found"
done <"$list"
[ $status -eq 0 ] || echo "findings: see $build/findings and $logs"
exit $status
