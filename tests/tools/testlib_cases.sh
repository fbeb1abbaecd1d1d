#!/usr/bin/env bash
# The library-load test tool: usage, failure, version and fallback lines.
set -u
emu=$1 tool=$2 curl=$3 icu=$4 openssl=$5 driver=$6 noversion=$7
fail=0
run() { $emu "$tool" "$@"; echo "rc=$?"; }

check() {  # name, expected output pattern (grep -E over the whole output), output
  if printf '%s\n' "$3" | tr '\n' '|' | grep -qE -- "$2"; then echo "ok: $1"; else
    echo "FAIL: $1"; printf '%s\n' "$3" | sed 's/^/    /'; fail=1; fi
}

name=$(basename "$tool")
check "no argument" "^Usage:  [^ ]*$name <libname>\|rc=0\|$" "$(run)"
check "two arguments" "^Usage:  [^ ]*$name <libname>\|rc=0\|$" "$(run a b)"
check "missing library" "^Load of /nonexistent/libx.so failed: .*No such file.*\|rc=0\|$" \
  "$(run /nonexistent/libx.so)"
hex='0x[0-9A-F]+'
check "http client library" "^Load of $curl successful, kohandle is ${hex}\|File version: 08\.02\.1975\|rc=0\|$" "$(run "$curl")"
check "ICU build" "^Load of $icu successful, kohandle is ${hex}\|File version: 08\.02\.1850\|rc=0\|$" "$(run "$icu")"
check "OpenSSL build" "^Load of $openssl successful, kohandle is ${hex}\|File version: 08\.02\.1610\|rc=0\|$" "$(run "$openssl")"
check "driver" "^Load of $driver successful, kohandle is ${hex}\|File version: 4\.62\.0601 \(B3758, U3829\)\|rc=0\|$" "$(run "$driver")"
check "library without version" "^Load of $noversion successful, kohandle is ${hex}\|Unable to obtain version information\.  Orvane ODBC drivers prior to version 4\.2 SP3 have no version information available via this method\.\|rc=0\|$" "$(run "$noversion")"
# No leading zeros in the handle.
out=$(run "$curl")
check "handle without leading zeros" "kohandle is 0x[1-9A-F]" "$out"
[ $fail -eq 0 ] && echo "all test-tool cases passed"
exit $fail
