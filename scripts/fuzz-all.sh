#!/usr/bin/env bash
# fuzz-all.sh NATIVE_BUILD_DIR SECONDS: runs every fuzz target for SECONDS each.
set -euo pipefail
build=$1 seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
found=0
for corpus in "$root"/tests/fuzz/*/corpus; do
  name=$(basename "$(dirname "$corpus")")
  target="$build/bin/fuzz_$name"
  [ -x "$target" ] || continue
  found=1
  echo "== fuzz_$name for ${seconds}s"
  "$root/scripts/fuzz.sh" "$target" "$corpus" -max_total_time="$seconds" -print_final_stats=1
done
[ $found -eq 1 ] || echo "no fuzz targets built"
