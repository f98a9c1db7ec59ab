#!/usr/bin/env bash
# fuzz-all.sh FUZZ_BUILD_DIR SECONDS [PARALLEL] [TARGETS]
# Runs every fuzz target of the build (or only TARGETS, names separated by
# spaces, with or without their fuzz_ prefix) for SECONDS each, PARALLEL at
# a time (default 4). Each target's corpus grows in
# FUZZ_BUILD_DIR/corpus/<target>, seeded from its committed corpus, which
# stays untouched; crashes, leaks and slow inputs go to
# FUZZ_BUILD_DIR/findings/<target>. Prints a table of targets, executions,
# executions per second, whether that rate reaches the goal and findings;
# exits 1 when there is any finding or an unknown target is named.
set -uo pipefail
build=$1 seconds=$2 parallel=${3:-4} wanted=${4:-}
# Executions a second each target should sustain: 10 million in an hour.
goal=2800
built="$build/fuzz-targets.txt"
[ -s "$built" ] || { echo "no fuzz targets built in $build"; exit 1; }
logs="$build/fuzz-logs"
mkdir -p "$logs"

# The lines of the built list to run: all, or those named.
list="$logs/targets.txt"
if [ -z "$wanted" ]; then
  grep -v '^$' "$built" >"$list"
else
  : >"$list"
  for want in $wanted; do
    line=$(awk -F'|' -v name="fuzz_${want#fuzz_}" '$1 == name' "$built")
    [ -n "$line" ] || { echo "no fuzz target $want in $build"; exit 1; }
    echo "$line" >>"$list"
  done
fi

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
misses=0
printf '%-28s %12s %10s %-11s %9s\n' target executions execs/s "goal $goal" findings
while IFS='|' read -r name committed; do
  [ -n "$name" ] || continue
  log="$logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  found=$(find "$build/findings/$name" -type f | wc -l)
  [ "$(cat "$logs/$name.rc")" = 0 ] || [ "$found" -gt 0 ] || found=1
  [ "$found" -eq 0 ] || status=1
  verdict=MISS
  [ "${rate:-0}" -ge "$goal" ] && verdict=PASS
  [ $verdict = PASS ] || misses=$((misses + 1))
  printf '%-28s %12s %10s %-11s %9s\n' "$name" "${execs:--}" "${rate:--}" "$verdict" "$found"
done <"$list"
echo "$misses of $(wc -l <"$list") targets below $goal executions a second"
[ $status -eq 0 ] || echo "findings: see $build/findings and $logs"
exit $status
