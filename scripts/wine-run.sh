#!/usr/bin/env bash
# wine-run.sh PROGRAM.exe [ARGS...]
# Runs a Windows program under the checkout's Wine prefix. Wine's service
# processes inherit the stderr of a launch and outlive it, so the program's
# stderr goes to a file first and is replayed afterwards; otherwise a caller
# reading the pipe (CTest, pytest) would wait for those processes.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
qrn_wine_ready
err=$(mktemp)
trap 'rm -f "$err"' EXIT
wine "$@" 2>"$err"
rc=$?
cat "$err" >&2
exit $rc
