#!/bin/bash
# isql and iusql connect through unixODBC to the test copy of the driver,
# which logs on from memory, and leave again; a data source whose logon is
# refused and one that does not exist make them fail.
# Usage: isql_connect.sh <test driver> <message catalogue> [<sanitizer runtimes to preload>]
set -u
driver=$1
catalogue=$2
preload=${3:-}

dir=$(mktemp -d /tmp/ko_isql_XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/install/locale/en_US/LC_MESSAGES"
cp "$catalogue" "$dir/install/locale/en_US/LC_MESSAGES/"
printf '[TessaMemory]\nDriver=%s\nThreading=0\n' "$driver" > "$dir/odbcinst.ini"
printf '[MemoryDSN]\nDriver=TessaMemory\n\n[RefusedDSN]\nDriver=TessaMemory\nTestLogonState=28000\n' > "$dir/odbc.ini"
export ODBCSYSINI=$dir ODBCINSTINI=odbcinst.ini ODBCINST=$dir/odbcinst.ini ODBCINI=$dir/odbc.ini
export NX_INSTALLDIR=$dir/install HOME=$dir
unset LANG LC_ALL LC_MESSAGES
if [ -n "$preload" ]; then
  # The tools are not built with the sanitizers; the driver is.
  export LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0
fi

failures=0
# expect <name> <wanted exit: 0 or nonzero> <text the output must hold> <command...>
expect() {
  local name=$1 wanted=$2 text=$3
  shift 3
  local out rc
  out=$(printf 'quit\n' | timeout 120 "$@" 2>&1)
  rc=$?
  if { [ "$wanted" = 0 ] && [ $rc -ne 0 ]; } || { [ "$wanted" != 0 ] && [ $rc -eq 0 ]; } ||
     ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $name: exit $rc, output:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect isql_connects 0 "Connected!" isql -v MemoryDSN
expect isql_connects_with_user 0 "Connected!" isql -v MemoryDSN someone secret
expect iusql_connects 0 "Connected!" iusql -v MemoryDSN
expect isql_driver_string 0 "Connected!" isql -v -k "DSN=MemoryDSN;UID=someone;PWD=secret"
expect isql_odbc3_calls 0 "Connected!" isql -v -3 MemoryDSN
expect isql_refused_logon nonzero "[28000]" isql -v RefusedDSN someone secret
expect iusql_refused_logon nonzero "logon refused" iusql -v RefusedDSN
expect isql_unknown_dsn nonzero "[IM002]" isql -v NoSuchDSN
# A refused logon never reports the password it was given.
out=$(printf 'quit\n' | timeout 120 isql -v RefusedDSN someone Secret123 2>&1)
if grep -q "Secret123" <<<"$out"; then
  echo "FAIL isql_no_secret_in_output: $out"
  failures=$((failures + 1))
else
  echo "ok   isql_no_secret_in_output"
fi
exit $failures
