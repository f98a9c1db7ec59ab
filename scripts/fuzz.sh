#!/usr/bin/env bash
# fuzz.sh TARGET CORPUS_DIR [libFuzzer options...]
# Runs a fuzz target over the committed corpus without writing to it: new
# inputs go to a scratch folder that is removed afterwards.
set -euo pipefail
target=$1 corpus=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
exec_args=("$scratch")
[ -d "$corpus" ] && exec_args+=("$corpus")
"$target" -seed=1 -print_final_stats=0 "$@" "${exec_args[@]}" 2>"$scratch.log" || {
  rc=$?; tail -n 60 "$scratch.log"; rm -f "$scratch.log"; exit $rc; }
tail -n 3 "$scratch.log"; rm -f "$scratch.log"
