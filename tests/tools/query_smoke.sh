#!/bin/bash
# Queries of the shipped driver from isql, iusql and Python's pyodbc through
# unixODBC against the stand-in on its demo database; pyodbc's values are
# compared with what Python's own sqlite3 reads from the same file.
# Usage: query_smoke.sh <driver> <message catalogue> <stand-in> [<sanitizer runtimes to preload>]
set -u
driver=$1
catalogue=$2
standin=$3
preload=${4:-}

dir=$(mktemp -d /tmp/ko_query_XXXXXX)
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
"$standin" --db "$dir/demo.db" --seed-demo --port 0 --user demo:demo-pw > "$dir/port" &
standin_pid=$!
for _ in $(seq 1 300); do
  [ -s "$dir/port" ] && break
  sleep 0.1
done
port=$(head -1 "$dir/port")
[ -n "$port" ] || { echo "FAIL the stand-in did not start"; exit 1; }

mkdir -p "$dir/install/locale/en_US/LC_MESSAGES"
cp "$catalogue" "$dir/install/locale/en_US/LC_MESSAGES/"
cp "$(dirname "$0")/../../messages/tessaDefaults.properties" "$dir/install/"
printf '[Tessaline]\nDriver=%s\n' "$driver" > "$dir/odbcinst.ini"
printf '[Demo]\nDriver=Tessaline\nService=127.0.0.1\nPortNumber=%s\nEncryptionMethod=0\nDatabase=main\n' "$port" \
  > "$dir/odbc.ini"
export ODBCSYSINI=$dir ODBCINSTINI=odbcinst.ini ODBCINST=$dir/odbcinst.ini ODBCINI=$dir/odbc.ini
export NX_INSTALLDIR=$dir/install HOME=$dir
export DEMO_DB=$dir/demo.db
unset LANG LC_ALL LC_MESSAGES
asan="detect_leaks=0"
if [ -n "$preload" ]; then
  # The tools are not built with the sanitizers; the driver is.
  export LD_PRELOAD=$preload ASAN_OPTIONS=$asan
fi

# The bulk export's oracle alone (its own CTest, label bulk).
if [ "${KO_SMOKE_PART:-}" = bulk ]; then
  timeout 840 /usr/bin/python3 "$(dirname "$0")/bulk_oracle.py" Demo "$DEMO_DB" "$dir/bulk"
  exit $?
fi

failures=0
# expect <name> <text the output must hold> <sql> <command...>
expect() {
  local name=$1 text=$2 sql=$3
  shift 3
  local out rc
  out=$(printf '%s\n' "$sql" | timeout 120 "$@" 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || ! grep -aqF -- "$text" <<<"$out"; then
    echo "FAIL $name: exit $rc, output:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect isql_escape "| A" "SELECT {fn UCASE('a')}" isql -v -b Demo demo demo-pw
expect isql_non_latin "Bjørn 1" "SELECT name FROM customers WHERE id = 1" isql -v -b Demo demo demo-pw
expect isql_aggregate "2000" "SELECT COUNT(*) FROM orders o JOIN customers c ON c.id = o.customer_id" \
  isql -v -b Demo demo demo-pw
expect isql_service_error "no such table" "SELECT * FROM missing_table" isql -v -b Demo demo demo-pw
# iusql copies its own buffers onto themselves, which ASan's string checks
# report; it prints each UTF-16 unit as one byte, so U+00F8 comes out as 0xF8.
ASAN_OPTIONS=$asan:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0 \
  expect iusql_non_latin $'Bj\xf8rn 1' "SELECT name FROM customers WHERE id = 1" \
  iusql -v -b Demo demo demo-pw

out=$(timeout 300 /usr/bin/python3 - <<'PY' 2>&1
import datetime, decimal, os, sqlite3, sys
import pyodbc
conn = pyodbc.connect("DSN=Demo;UID=demo;PWD=demo-pw", autocommit=True)
cur = conn.cursor()
ref = sqlite3.connect(os.environ["DEMO_DB"])
bad = 0
def check(what, got, want):
    global bad
    if got != want:
        bad += 1
        print("mismatch", what, repr(got)[:200], repr(want)[:200])
# Every value of the customers and products tables.
for table in ("customers", "products"):
    rows = cur.execute("SELECT * FROM %s ORDER BY id" % table).fetchall()
    expected = ref.execute("SELECT * FROM %s ORDER BY id" % table).fetchall()
    check(table + " rows", len(rows), len(expected))
    for r, e in zip(rows, expected):
        for i, (g, w) in enumerate(zip(r, e)):
            if g is None or w is None:
                check((table, r[0], i), g, w)
            elif isinstance(g, (datetime.date, datetime.time, datetime.datetime)):
                check((table, r[0], i), str(g).rstrip("0").rstrip("."), str(w).rstrip("0").rstrip("."))
            elif isinstance(g, bool):
                check((table, r[0], i), int(g), int(w))
            elif isinstance(g, (float, decimal.Decimal)):
                if abs(float(g) - float(w)) > 1e-6 * max(1.0, abs(float(w))):
                    check((table, r[0], i), float(g), float(w))
            elif isinstance(g, bytes):
                check((table, r[0], i), g, bytes(w))
            else:
                check((table, r[0], i), g, w)
# Long text and blobs of several megabytes.
for (i,) in ref.execute("SELECT id FROM documents"):
    g = cur.execute("SELECT body, data FROM documents WHERE id = %d" % i).fetchone()
    w = ref.execute("SELECT body, data FROM documents WHERE id = ?", (i,)).fetchone()
    check(("documents", i, "body"), g[0], w[0])
    check(("documents", i, "data"), None if g[1] is None else bytes(g[1]), w[1])
try:
    cur.execute("SELECT * FROM missing_table")
    check("error", "no error", "an error")
except pyodbc.Error as e:
    check("error state", e.args[0], "42000")
print("values compared, mismatches:", bad)
sys.exit(1 if bad else 0)
PY
)
rc=$?
if [ $rc -ne 0 ]; then
  echo "FAIL pyodbc_values: exit $rc, output:"
  echo "$out"
  failures=$((failures + 1))
else
  echo "ok   pyodbc_values ($out)"
fi

# Parameters from pyodbc: a WHERE clause with one, executemany (a parameter
# array), a 3 MiB bytes value and fast_executemany of 10,000 mixed rows, each
# read back and compared.
out=$(timeout 600 /usr/bin/python3 - <<'PY' 2>&1
import datetime, decimal, os, sqlite3, sys
import pyodbc
conn = pyodbc.connect("DSN=Demo;UID=demo;PWD=demo-pw", autocommit=True)
cur = conn.cursor()
ref = sqlite3.connect(os.environ["DEMO_DB"])
bad = 0
def check(what, got, want):
    global bad
    if got != want:
        bad += 1
        print("mismatch", what, repr(got)[:80], repr(want)[:80])
row = cur.execute("SELECT name FROM customers WHERE id = ?", 5).fetchone()
want = ref.execute("SELECT name FROM customers WHERE id = 5").fetchone()
check("where", None if row is None else row[0], want[0])
cur.execute("CREATE TABLE IF NOT EXISTS smoke_many (id INTEGER, name VARCHAR(20), amount DOUBLE)")
cur.execute("DELETE FROM smoke_many")
rows = [(i, None if i % 7 == 0 else "name %d" % i, i * 1.5) for i in range(50)]
cur.executemany("INSERT INTO smoke_many (id, name, amount) VALUES (?, ?, ?)", rows)
got = [tuple(r) for r in cur.execute("SELECT id, name, amount FROM smoke_many ORDER BY id").fetchall()]
check("executemany", got, rows)
# A long binary value.
blob = bytes((i * 7 + i // 256) % 256 for i in range(3 * 1024 * 1024))
cur.execute("CREATE TABLE IF NOT EXISTS smoke_blob (id INTEGER, data BLOB)")
cur.execute("DELETE FROM smoke_blob")
cur.execute("INSERT INTO smoke_blob (id, data) VALUES (?, ?)", 1, blob)
got = cur.execute("SELECT data FROM smoke_blob WHERE id = ?", 1).fetchone()
check("3 MiB bytes", None if got is None else bytes(got[0]), blob)
# fast_executemany: one parameter array of many mixed rows.
cur.execute("CREATE TABLE IF NOT EXISTS smoke_fast (id INTEGER, name VARCHAR(40), amount DOUBLE, "
            "price DECIMAL(12,2), day DATE, flag BIT)")
cur.execute("DELETE FROM smoke_fast")
base = datetime.date(2020, 1, 1)
fast = [(i, None if i % 11 == 0 else "row %d" % i, i / 4.0, decimal.Decimal(i) / 100,
         base + datetime.timedelta(days=i % 1000), i % 2) for i in range(10000)]
cur.fast_executemany = True
cur.executemany("INSERT INTO smoke_fast (id, name, amount, price, day, flag) VALUES (?, ?, ?, ?, ?, ?)", fast)
cur.fast_executemany = False
got = [tuple(r) for r in cur.execute("SELECT id, name, amount, price, day, flag FROM smoke_fast ORDER BY id")]
check("fast_executemany count", len(got), len(fast))
for g, w in zip(got, fast):
    g = (g[0], g[1], float(g[2]), decimal.Decimal(g[3]).quantize(decimal.Decimal("0.01")),
         g[4] if isinstance(g[4], datetime.date) else datetime.date.fromisoformat(str(g[4])[:10]), int(g[5]))
    w = (w[0], w[1], float(w[2]), w[3].quantize(decimal.Decimal("0.01")), w[4], w[5])
    if g != w:
        check(("fast_executemany", w[0]), g, w)
        if bad > 5:
            break
print("parameter rows compared, mismatches:", bad)
sys.exit(1 if bad else 0)
PY
)
rc=$?
if [ $rc -ne 0 ]; then
  echo "FAIL pyodbc_params: exit $rc, output:"
  echo "$out"
  failures=$((failures + 1))
else
  echo "ok   pyodbc_params ($out)"
fi

# None from pyodbc into a column of every type the service maps, one column
# at a time and all at once: pyodbc binds None with whatever size it has
# (a TIMESTAMP of size 1 among them); SQLite must then hold NULL everywhere.
out=$(timeout 300 /usr/bin/python3 - <<'PY' 2>&1
import os, sqlite3, sys
import pyodbc
conn = pyodbc.connect("DSN=Demo;UID=demo;PWD=demo-pw", autocommit=True)
cur = conn.cursor()
types = ["BIT", "TINYINT", "SMALLINT", "INTEGER", "BIGINT", "REAL", "FLOAT", "DOUBLE", "NUMERIC(10,2)",
         "DECIMAL(12,3)", "CHAR(5)", "VARCHAR(20)", "TEXT", "NCHAR(5)", "NVARCHAR(20)", "NTEXT", "BINARY(4)",
         "VARBINARY(10)", "BLOB", "DATE", "TIME", "TIMESTAMP"]
cols = ["c%d" % i for i in range(len(types))]
cur.execute("DROP TABLE IF EXISTS smoke_nulls")
cur.execute("CREATE TABLE smoke_nulls (id INTEGER, %s)" % ", ".join("%s %s" % (c, t) for c, t in zip(cols, types)))
bad = 0
for i, (c, t) in enumerate(zip(cols, types)):
    try:
        cur.execute("INSERT INTO smoke_nulls (id, %s) VALUES (?, ?)" % c, i, None)
    except pyodbc.Error as e:
        bad += 1
        print("refused", t, e)
try:
    cur.execute("INSERT INTO smoke_nulls (id, %s) VALUES (?, %s)" % (", ".join(cols), ", ".join("?" * len(cols))),
                100, *([None] * len(cols)))
except pyodbc.Error as e:
    bad += 1
    print("refused all at once", e)
ref = sqlite3.connect(os.environ["DEMO_DB"])
rows = ref.execute("SELECT id, %s FROM smoke_nulls ORDER BY id" % ", ".join(cols)).fetchall()
if len(rows) != len(types) + 1:
    bad += 1
    print("rows", len(rows))
for r in rows:
    if any(v is not None for v in r[1:]):
        bad += 1
        print("not NULL", r)
print("NULL columns checked, mismatches:", bad)
sys.exit(1 if bad else 0)
PY
)
rc=$?
if [ $rc -ne 0 ]; then
  echo "FAIL pyodbc_nulls: exit $rc, output:"
  echo "$out"
  failures=$((failures + 1))
else
  echo "ok   pyodbc_nulls ($out)"
fi

# Catalogs from pyodbc: tables(), columns(), primaryKeys(), foreignKeys(),
# statistics() and getTypeInfo() over the demo tables, compared with what
# SQLite's schema says; columns() beside the description of a query.
out=$(timeout 300 /usr/bin/python3 - <<'PY' 2>&1
import os, sqlite3, sys
import pyodbc
conn = pyodbc.connect("DSN=Demo;UID=demo;PWD=demo-pw", autocommit=True)
cur = conn.cursor()
ref = sqlite3.connect(os.environ["DEMO_DB"])
bad = 0
def check(what, got, want):
    global bad
    if got != want:
        bad += 1
        print("mismatch", what, got, want)
tables = [r.table_name for r in cur.tables(tableType="TABLE").fetchall()]
check("tables", tables, [r[0] for r in ref.execute(
    "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name")])
views = [r.table_name for r in cur.tables(tableType="VIEW").fetchall()]
check("views", views, [r[0] for r in ref.execute("SELECT name FROM sqlite_schema WHERE type = 'view' ORDER BY name")])
for t in tables:
    cols = [(r.column_name, r.ordinal_position, r.nullable) for r in cur.columns(table=t).fetchall()]
    info = ref.execute("SELECT * FROM pragma_table_info(?) ORDER BY cid", (t,)).fetchall()
    # A table's lone INTEGER PRIMARY KEY is SQLite's row id: never NULL,
    # although the pragma does not mark it NOT NULL.
    rowid = [r[1] for r in info if r[5] > 0 and r[2].upper() == "INTEGER"] if sum(r[5] > 0 for r in info) == 1 else []
    check("columns of " + t, cols, [(r[1], r[0] + 1, 0 if r[3] or r[1] in rowid else 1) for r in info])
    keys = [(r.column_name, r.key_seq) for r in cur.primaryKeys(t).fetchall()]
    check("primary key of " + t, keys, [(r[0], r[1]) for r in ref.execute(
        "SELECT name, pk FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk", (t,))])
    imported = sorted((r.pktable_name, r.fkcolumn_name) for r in cur.foreignKeys(foreignTable=t).fetchall())
    check("foreign keys of " + t, imported, sorted((r[2], r[3]) for r in ref.execute(
        "SELECT * FROM pragma_foreign_key_list(?)", (t,))))
    stats = cur.statistics(t).fetchall()
    count = ref.execute('SELECT count(*) FROM "%s"' % t).fetchone()[0]
    check("table row of " + t, (stats[0].type, stats[0].cardinality), (0, count))
    indexes = sorted({r.index_name for r in stats if r.index_name is not None})
    check("indexes of " + t, indexes, sorted(r[1] for r in ref.execute("SELECT * FROM pragma_index_list(?)", (t,))))
    # columns() describes each column as a query over the table does: the
    # size, and text as the wide types with three bytes a character.
    desc = cur.execute('SELECT * FROM "%s"' % t).description
    cat = cur.columns(table=t).fetchall()
    check("described columns of " + t, [r.column_name for r in cat], [d[0] for d in desc])
    for r, d in zip(cat, desc):
        check(("size", t, r.column_name), r.column_size, min(d[3], 2**31 - 1))
        if d[1] is str:
            check(("wide type", t, r.column_name), r.data_type in (-8, -9, -10), True)
            check(("octets", t, r.column_name), r.char_octet_length, min(3 * r.column_size, 2**31 - 1))
        elif d[1] in (bytes, bytearray):
            check(("octets", t, r.column_name), r.char_octet_length, r.column_size)
        else:
            check(("no octets", t, r.column_name), r.char_octet_length, None)
types = cur.getTypeInfo().fetchall()
codes = [r.data_type for r in types]
check("type order", codes, sorted(codes))
check("integer type", [r.type_name for r in types if r.data_type == 4][:1], ["INTEGER"])
print("catalogs compared for", len(tables), "tables, mismatches:", bad)
sys.exit(1 if bad else 0)
PY
)
rc=$?
if [ $rc -ne 0 ]; then
  echo "FAIL pyodbc_catalogs: exit $rc, output:"
  echo "$out"
  failures=$((failures + 1))
else
  echo "ok   pyodbc_catalogs ($out)"
fi

# Batches from pyodbc: every result's rows after fetchall(), fetchone() or no
# fetch at all, with long texts the service streams (the demo's documents)
# in the rows a later result skips.
out=$(timeout 300 /usr/bin/python3 - <<'PY' 2>&1
import os, sqlite3, sys
import pyodbc
conn = pyodbc.connect("DSN=Demo;UID=demo;PWD=demo-pw", autocommit=True)
cur = conn.cursor()
ref = sqlite3.connect(os.environ["DEMO_DB"])
bad = 0
def check(what, got, want):
    global bad
    if got != want:
        bad += 1
        print("mismatch", what, repr(got)[:120], repr(want)[:120])
def rows(r):
    return [tuple(x) for x in r]
cur.execute("SELECT 1 AS a; SELECT 2 AS b; SELECT 3 AS c")
for n in (1, 2, 3):
    if n > 1:
        check("nextset before %d" % n, cur.nextset(), True)
    check("result %d" % n, rows(cur.fetchall()), [(n,)])
check("nextset at the end", cur.nextset(), False)
docs = ref.execute("SELECT id, body FROM documents ORDER BY id").fetchall()
ids = [(r[0],) for r in docs]
for read in ("all", "one", "none"):
    cur.execute("SELECT id, body FROM documents ORDER BY id; SELECT id FROM documents ORDER BY id; SELECT 7 AS z")
    if read == "all":
        check("documents " + read, rows(cur.fetchall()), [tuple(r) for r in docs])
    elif read == "one":
        check("documents " + read, tuple(cur.fetchone()), tuple(docs[0]))
    check("nextset after " + read, cur.nextset(), True)
    check("ids after " + read, rows(cur.fetchall()), ids)
    check("nextset 3 after " + read, cur.nextset(), True)
    check("last after " + read, rows(cur.fetchall()), [(7,)])
    check("end after " + read, cur.nextset(), False)
print("batches compared, mismatches:", bad)
sys.exit(1 if bad else 0)
PY
)
rc=$?
if [ $rc -ne 0 ]; then
  echo "FAIL pyodbc_batches: exit $rc, output:"
  echo "$out"
  failures=$((failures + 1))
else
  echo "ok   pyodbc_batches ($out)"
fi

# Text in windows-1252 from pyodbc (setencoding("cp1252") with
# IANAAppCodePage=2252): pyodbc gives the encoded length, 6 bytes for the 6
# characters of "café €", as the column size; a column size counts
# characters, so the text goes in and reads back the same, the service
# keeping it as UTF-8. One character more than the size is refused.
out=$(timeout 300 /usr/bin/python3 - <<'PY' 2>&1
import os, sqlite3, sys
import pyodbc
conn = pyodbc.connect("DSN=Demo;UID=demo;PWD=demo-pw;IANAAppCodePage=2252", autocommit=True)
conn.setencoding(encoding="cp1252")
conn.setdecoding(pyodbc.SQL_CHAR, encoding="cp1252")
cur = conn.cursor()
ref = sqlite3.connect(os.environ["DEMO_DB"])
bad = 0
def check(what, got, want):
    global bad
    if got != want:
        bad += 1
        print("mismatch", what, repr(got), repr(want))
cur.execute("CREATE TABLE IF NOT EXISTS smoke_1252 (id INTEGER, name VARCHAR(6))")
cur.execute("DELETE FROM smoke_1252")
text = "caf\u00e9 \u20ac"
cur.execute("INSERT INTO smoke_1252 (id, name) VALUES (?, ?)", 1, text)
check("read back", cur.execute("SELECT name FROM smoke_1252 WHERE id = ?", 1).fetchone()[0], text)
check("stored", ref.execute("SELECT name FROM smoke_1252 WHERE id = 1").fetchone()[0], text)
cur.setinputsizes([None, (pyodbc.SQL_VARCHAR, 5, 0)])
try:
    cur.execute("INSERT INTO smoke_1252 (id, name) VALUES (?, ?)", 2, text)
    check("six characters into a size of 5", "stored", "22001")
except pyodbc.Error as e:
    check("six characters into a size of 5", e.args[0], "22001")
print("windows-1252 text compared, mismatches:", bad)
sys.exit(1 if bad else 0)
PY
)
rc=$?
if [ $rc -ne 0 ]; then
  echo "FAIL pyodbc_cp1252: exit $rc, output:"
  echo "$out"
  failures=$((failures + 1))
else
  echo "ok   pyodbc_cp1252 ($out)"
fi

# A primary server nobody serves: the connect goes on to the alternate (the
# stand-in) and runs a query there.
out=$(timeout 300 /usr/bin/python3 - "$port" <<'PY' 2>&1
import socket, sys
import pyodbc
s = socket.socket()
s.bind(("127.0.0.1", 0))
dead = s.getsockname()[1]
s.close()
conn = pyodbc.connect("DSN=Demo;UID=demo;PWD=demo-pw;PortNumber=%d;ConnectionRetryDelay=0;"
                      "AlternateServers=(HostName=127.0.0.1:PortNumber=%s)" % (dead, sys.argv[1]), autocommit=True)
n = conn.cursor().execute("SELECT COUNT(*) FROM customers").fetchone()[0]
print("reached the alternate, customers:", n)
sys.exit(0 if n > 0 else 1)
PY
)
rc=$?
if [ $rc -ne 0 ]; then
  echo "FAIL pyodbc_alternate_server: exit $rc, output:"
  echo "$out"
  failures=$((failures + 1))
else
  echo "ok   pyodbc_alternate_server ($out)"
fi
exit $failures
