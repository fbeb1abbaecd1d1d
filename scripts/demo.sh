#!/usr/bin/env bash
# The demo on a fresh machine: build and install the 64-bit set, start the
# stand-in service on its demo database, register the driver and a data
# source in private INI files, run a few queries with isql, stop the stand-in.
#   bash scripts/demo.sh
# KO_SKIP_DEPS=1 skips the package installation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "${KO_SKIP_DEPS:-0}" = 1 ] || bash "$root/scripts/install-deps.sh"

bash "$root/scripts/build.sh" x64
cmake --install "$root/build/x64" --prefix "$root/out/x64" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-demo.XXXXXX")
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$root/build/x64/tests/standin/tessaline-standin" --db "$work/demo.db" --seed-demo --port 0 \
  --user demo:demo > "$work/standin.out" &
standin_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/standin.out" ] && break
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
export ODBCSYSINI=$work ODBCINSTINI=odbcinst.ini ODBCINI=$work/odbc.ini NX_INSTALLDIR=$root/out/x64

run() {
  echo "== $1"
  printf '%s\n' "$1" | isql -v -b -c TessalineDemo demo demo
}
run "SELECT c.name, COUNT(o.id) AS orders FROM customers c JOIN orders o ON o.customer_id = c.id GROUP BY c.name ORDER BY orders DESC LIMIT 5"
run "SELECT status, COUNT(*), SUM(total) FROM orders GROUP BY status"
run "SELECT id, name, notes FROM customers WHERE name NOT GLOB '*[A-Za-z]*' LIMIT 3"
run "SELECT id, email, since FROM customers WHERE email IS NULL LIMIT 3"
run "SELECT {fn UCASE('a')}"
echo "== done; the stand-in stops"
