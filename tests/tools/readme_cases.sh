#!/bin/bash
# What the README tells a new user, done as written: install the driver
# (stripped) into a folder, register it and the sample data source with
# unixODBC's odbcinst in a private ODBCSYSINI, then
#   register: query with isql, with no other variable and an empty HOME, and
#             read a refused login's message text.
# (readme_examples.sh runs the README's own examples as written.)
# Usage: readme_cases.sh register <build dir> <stand-in> [<sanitizer runtimes to preload>]
set -u
mode=$1
build=$2
standin=$3
preload=${4:-}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

dir=$(mktemp -d /tmp/ko_readme_XXXXXX)
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL $*"; exit 1; }

"$standin" --db "$dir/demo.db" --seed-demo --port 0 --user demo:demo > "$dir/port" &
standin_pid=$!
for _ in $(seq 1 300); do
  [ -s "$dir/port" ] && break
  sleep 0.1
done
port=$(head -1 "$dir/port")
[ -n "$port" ] || fail "the stand-in did not start"

cmake --install "$build" --prefix "$dir/install" --strip > "$dir/install.log" 2>&1 ||
  { cat "$dir/install.log"; fail "cmake --install --strip"; }
for f in odbcinst.ini odbc.ini lib/${KO_PREFIX:-nx}tessa01.so; do
  [ -e "$dir/install/$f" ] || fail "the install laid out no $f"
done
if file -L "$dir/install/lib/${KO_PREFIX:-nx}tessa01.so" | grep -q "not stripped"; then
  fail "--strip left the driver's symbols"
fi

# A private unixODBC set-up: nothing of the machine's or the user's is read.
mkdir -p "$dir/sys" "$dir/home"
# As the unixodbc package leaves them in /etc: present, empty.
touch "$dir/sys/odbc.ini" "$dir/sys/odbcinst.ini"
export ODBCSYSINI=$dir/sys HOME=$dir/home
unset ODBCINI ODBCINSTINI ODBCINST NX_INSTALLDIR LANG LC_ALL LC_MESSAGES
odbcinst -i -d -f "$dir/install/odbcinst.ini" > /dev/null || fail "odbcinst -i -d"
sed "s/^PortNumber = .*/PortNumber = $port/" "$dir/install/odbc.ini" > "$dir/sample.ini"
odbcinst -i -s -l -f "$dir/sample.ini" > /dev/null || fail "odbcinst -i -s -l"

if [ -n "$preload" ]; then
  # The tools are not built with the sanitizers; the driver is.
  export LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0
fi

case $mode in
  register)
    out=$(printf 'SELECT name FROM customers WHERE id = 1\n' | timeout 120 isql -b -v TessalineSample demo demo 2>&1)
    rc=$?
    [ $rc -eq 0 ] && grep -q "SQLRowCount\|1 rows\|rows fetched" <<<"$out" ||
      { echo "$out"; fail "isql through the registered data source (exit $rc)"; }
    # The catalogue is found beside the library: a refused login reads as text.
    out=$(printf 'SELECT 1\n' | timeout 120 isql -b -v TessalineSample demo wrong 2>&1)
    grep -q "\[Orvane\]" <<<"$out" || { echo "$out"; fail "no message text for a refused login"; }
    if grep -qE "\]\s*[0-9]+\s*$" <<<"$out"; then
      echo "$out"; fail "a message came out as a bare number"
    fi
    ;;
  *) fail "unknown case $mode" ;;
esac
echo "PASS $mode"
