#!/usr/bin/env bash
# strip-agent.sh IN.exe OUT.exe OUT.debug
# The program as it ships: stripped, its debug information in a file of its
# own. The program names that file, so a debugger finds it beside it.
set -euo pipefail
objcopy=i686-w64-mingw32-objcopy
mkdir -p "$(dirname "$2")" "$(dirname "$3")"
"$objcopy" --only-keep-debug "$1" "$3"
"$objcopy" --strip-all "$1" "$2"
out=$(realpath "$2")
(cd "$(dirname "$3")" && "$objcopy" --add-gnu-debuglink="$(basename "$3")" "$out")
