#!/bin/bash
# What the README tells a new user, done as written: install the driver
# (stripped) into a folder, register it and the sample data source with
# unixODBC's odbcinst in a private ODBCSYSINI, then
#   register: query with isql, with no other variable and an empty HOME, and
#             read a refused login's message text.
#   users:    from pyodbc, a host named with another driver's key (Server,
#             Servername, Address) and no Service, in a connection string and
#             in a registered data source, fails with one record naming
#             Service, and nothing reaches the stand-in, the connection's
#             proxy; with Service it connects.  A copy of the install whose
#             driver binds a libcurl that is not there fails with one record
#             naming the library, the loader's reason and the package.
# (readme_examples.sh runs the README's own examples as written.)
# Usage: readme_cases.sh register|users <build dir> <stand-in> [<sanitizer runtimes to preload>]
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
  users)
    # Whatever the driver sends, to any host, reaches the stand-in as its proxy.
    proxy="ProxyHost=127.0.0.1;ProxyPort=$port"
    printf '[PsqlHabit]\nDriver = Tessaline\nServer = db.example.com\nPortNumber = %s\nEncryptionMethod = 0\nProxyHost = 127.0.0.1\nProxyPort = %s\n' \
      "$port" "$port" > "$dir/habit.ini"
    odbcinst -i -s -l -f "$dir/habit.ini" > /dev/null || fail "odbcinst -i -s -l of the data source with Server"
    # The install's driver with the name it binds libcurl by pointing at no file.
    cp -a "$dir/install" "$dir/nocurl"
    /usr/bin/python3 - "$dir/nocurl/lib/${KO_PREFIX:-nx}tessa01.so" <<'PY' || fail "the libcurl name was not found in the driver"
import sys
path = sys.argv[1]
data = open(path, "rb").read()
if data.count(b"libcurl.so.4\0") != 1:
    sys.exit(1)
open(path, "wb").write(data.replace(b"libcurl.so.4\0", b"libnocurl.so\0"))
PY
    KO_PORT=$port KO_PROXY=$proxy KO_NOCURL="$dir/nocurl/lib/${KO_PREFIX:-nx}tessa01.so" \
      timeout 300 /usr/bin/python3 - <<'PY' || fail "pyodbc cases"
import os, urllib.request, pyodbc

port, proxy, nocurl = os.environ["KO_PORT"], os.environ["KO_PROXY"], os.environ["KO_NOCURL"]

# The stand-in's log of what it received, asked directly (no proxy of the machine's).
direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))

def received(clear=False):
    url = "http://127.0.0.1:%s/standin/received%s" % (port, "?clear=1" if clear else "")
    with direct.open(url, timeout=60) as answer:
        return answer.read().decode()

received(clear=True)
base = "PortNumber=%s;EncryptionMethod=0;Database=main;UID=demo;PWD=demo;%s" % (port, proxy)
failures = []

def refused(text, state, *pieces):
    try:
        pyodbc.connect(text).close()
        failures.append("connected: " + text)
    except pyodbc.Error as e:
        # pyodbc shows the first record: it must be the one that says it all.
        if e.args[0] != state or any(p not in e.args[1] for p in pieces):
            failures.append("%s: %r" % (text, e.args))

for key in ("Server", "Servername", "Address"):
    refused("DRIVER={Tessaline};%s=db.example.com;%s" % (key, base), "HY000",
            "%s=db.example.com" % key, "Service=db.example.com")
refused("DSN=PsqlHabit;UID=demo;PWD=demo", "HY000", "Server=db.example.com", "Service=db.example.com")
refused("DRIVER=%s;Service=127.0.0.1;%s" % (nocurl, base), "08001",
        "libnocurl.so: cannot open shared object file", "Debian package libcurl4")
# Nothing of those reached the stand-in, the proxy of every one of them.
if received():
    failures.append("the stand-in received: " + received())
# With Service the host is that one, as before, and the proxy sees its logon.
pyodbc.connect("DRIVER={Tessaline};Server=db.example.com;Service=127.0.0.1;" + base).close()
if "POST login " not in received():
    failures.append("the logon to Service did not pass the proxy")
for f in failures:
    print("FAIL", f)
raise SystemExit(1 if failures else 0)
PY
    ;;
  *) fail "unknown case $mode" ;;
esac
echo "PASS $mode"
