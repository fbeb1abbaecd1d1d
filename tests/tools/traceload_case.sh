#!/usr/bin/env bash
# The call-trace library loads into a bare process and writes its trace file.
# usage: traceload_case.sh "EMULATOR" TRACELOAD LIBRARY
set -u
emulator=$1 program=$2 library=$3
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf '[ODBC]\nTraceFilePerProcess=0\n' > "$dir/odbc.ini"
printf '[ODBC]\n' > "$dir/odbcinst.ini"
export ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini HOME=$dir
# shellcheck disable=SC2086
$emulator "$program" "$library" "$dir/load.log" || { echo "FAIL: traceload exited with $?"; exit 1; }
grep -q 'Generic Trace Init: Version 3 \[loaded\]' "$dir/load_01.log" || { echo "FAIL: no line in $dir/load_01.log"; exit 1; }
[ "$(stat -c %a "$dir/load_01.log")" = 600 ] || { echo "FAIL: mode of the trace file"; exit 1; }
echo "ok: the call-trace library wrote its trace file"
