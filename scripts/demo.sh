#!/usr/bin/env bash
# The demo on a fresh machine: build and install the 64-bit set, start the
# stand-in service on its demo database, register the driver and a data
# source in private INI files, run a few queries with isql, stop the stand-in.
#   bash scripts/demo.sh
# KO_SKIP_DEPS=1 skips the package installation.  A query that fails ends the
# demo with one line naming it and a non-zero status; nothing is left in the
# temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "${KO_SKIP_DEPS:-0}" = 1 ] || bash "$root/scripts/install-deps.sh" build

# The deliverables and the stand-in; the test programs are the test command's.
KO_BUILD_TESTS=${KO_BUILD_TESTS:-OFF} bash "$root/scripts/build.sh" x64
cmake --install "$root/build/x64" --prefix "$root/out/x64" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-demo.XXXXXX")
standin_pid=""
cleanup() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$root/build/x64/tests/standin/tessaline-standin" --db "$work/demo.db" --seed-demo --port 0 \
  --user demo:demo > "$work/standin.out" &
standin_pid=$!
for _ in $(seq 1 600); do
  [ -s "$work/standin.out" ] || ! kill -0 "$standin_pid" 2>/dev/null && break
  sleep 0.1
done
port=$(head -1 "$work/standin.out")
[ -n "$port" ] || { echo "demo: the stand-in did not start" >&2; exit 1; }
echo "== stand-in on 127.0.0.1:$port, database $work/demo.db"

# Private INI files: nothing of the machine's own ODBC set-up is touched.
cat > "$work/odbcinst.ini" <<INI
[Tessaline]
Description = Tessaline ODBC driver
Driver = $root/out/x64/lib/nxtessa01.so
INI
cat > "$work/odbc.ini" <<INI
[TessalineDemo]
Driver = Tessaline
Service = 127.0.0.1
PortNumber = $port
EncryptionMethod = 0
Database = main
INI
# unixODBC's own variables: the folder of the system files, the driver file's
# name in it, the data source file.
export ODBCSYSINI=$work ODBCINSTINI=odbcinst.ini ODBCINI=$work/odbc.ini

# isql's status does not tell every failure (a failed statement in batch mode
# ends it with 0): a query is good when isql ends with 0, prints no error and
# reports its rows.
run() {
  local sql=$1 out status=0 problem
  echo "== $sql"
  out=$(printf '%s\n' "$sql" | isql -v -b -c TessalineDemo demo demo 2>&1) || status=$?
  printf '%s\n' "$out"
  problem=$(grep -E '^\[' <<<"$out" | grep -v '^\[ISQL\]INFO' | head -1 || true)
  if [ "$status" -ne 0 ] || grep -q '^\[ISQL\]ERROR' <<<"$out" || ! grep -qE '^[0-9]+ rows? fetched' <<<"$out"; then
    echo "demo: query failed (isql status $status): $sql${problem:+: $problem}" >&2
    exit 1
  fi
}
run "SELECT c.name, COUNT(o.id) AS orders FROM customers c JOIN orders o ON o.customer_id = c.id GROUP BY c.name ORDER BY orders DESC LIMIT 5"
run "SELECT status, COUNT(*), SUM(total) FROM orders GROUP BY status"
run "SELECT id, name, notes FROM customers WHERE name NOT GLOB '*[A-Za-z]*' LIMIT 3"
run "SELECT id, email, since FROM customers WHERE email IS NULL LIMIT 3"
run "SELECT {fn UCASE('a')}"
echo "== done; the stand-in stops"
