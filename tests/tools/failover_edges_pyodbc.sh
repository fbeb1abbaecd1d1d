#!/bin/bash
# Failover's edges as pyodbc meets them through unixODBC: a result lost in the
# middle with failover off leaves the cursor closable and the next
# cursor.execute reaches the driver (the loss, never 24000); a batch whose
# write hides behind a bracketed or back-quoted name, or behind a parameter
# name, is a write: lost with its server its commit fails, its answer cut it
# is not run again.
# Usage: failover_edges_pyodbc.sh <driver> <message catalogue> <stand-in> [<sanitizer runtimes to preload>]
set -u
driver=$1
catalogue=$2
standin=$3
preload=${4:-}

dir=$(mktemp -d /tmp/ko_fepy_XXXXXX)
cleanup() {
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/install/locale/en_US/LC_MESSAGES"
cp "$catalogue" "$dir/install/locale/en_US/LC_MESSAGES/"
cp "$(dirname "$0")/../../messages/tessaDefaults.properties" "$dir/install/"
printf '[Tessaline]\nDriver=%s\n' "$driver" > "$dir/odbcinst.ini"
: > "$dir/odbc.ini"
export ODBCSYSINI=$dir ODBCINSTINI=odbcinst.ini ODBCINST=$dir/odbcinst.ini ODBCINI=$dir/odbc.ini
export NX_INSTALLDIR=$dir/install HOME=$dir
unset LANG LC_ALL LC_MESSAGES
if [ -n "$preload" ]; then
  # Python is not built with the sanitizers; the driver is.
  export LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0
fi

export KO_STANDIN=$standin KO_DIR=$dir
timeout 600 /usr/bin/python3 - <<'PY'
import os, signal, sqlite3, subprocess, sys, time, urllib.request
import pyodbc

standin, folder = os.environ["KO_STANDIN"], os.environ["KO_DIR"]
failures = []
started = []

def start(db, host="127.0.0.1"):
    out = open(os.path.join(folder, "port%d" % len(started)), "w+")
    p = subprocess.Popen([standin, "--db", db, "--port", "0", "--user", "test:secret-pw", "--host", host],
                         stdout=out, stderr=subprocess.DEVNULL)
    started.append(p)
    for _ in range(600):
        out.seek(0)
        line = out.readline().strip()
        if line:
            return p, int(line)
        time.sleep(0.1)
    raise SystemExit("FAIL the stand-in did not start")

def stop(p):
    if p.poll() is None:
        p.terminate()
        p.wait(60)

def switch(host, port, path):
    urllib.request.urlopen("http://%s:%d%s" % (host, port, path), timeout=30).read()

rows = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3000) SELECT n FROM c"

# Failover off, 20 rows an answer: the service goes after the first 20 rows
# (its process ended, or its answers cut while received).
for how in ("killed", "cut"):
    db = os.path.join(folder, "lost_%s.db" % how)
    sqlite3.connect(db).close()
    server, port = start(db)
    try:
        conn = pyodbc.connect("DRIVER={Tessaline};Service=127.0.0.1;PortNumber=%d;Database=main;EncryptionMethod=0;"
                              "UID=test;PWD=secret-pw;MaxFetchRows=20" % port, autocommit=True)
        cur = conn.cursor()
        cur.execute(rows)
        got = [cur.fetchone()[0] for _ in range(20)]
        if got != list(range(1, 21)):
            failures.append("%s: the first rows were %s" % (how, got))
        if how == "killed":
            server.send_signal(signal.SIGTERM)
            server.wait(60)
        else:
            switch("127.0.0.1", port, "/standin/down?set=1")
        try:
            cur.fetchone()
            failures.append("%s: the fetch after the loss succeeded" % how)
        except pyodbc.Error as e:
            if "08S01" not in str(e):
                failures.append("%s: the fetch failed with %s" % (how, e))
            if how == "cut" and ("onnect to" in str(e) or "answer was read whole" not in str(e)):
                failures.append("%s: a cut answer does not read as a lost answer: %s" % (how, e))
        # pyodbc closes the cursor (SQLFreeStmt) before it runs the next text.
        try:
            cur.execute("SELECT 4247")
            failures.append("%s: the next statement ran without the service" % how)
        except pyodbc.Error as e:
            if "08S01" not in str(e) or "24000" in str(e):
                failures.append("%s: the next statement failed with %s" % (how, e))
        if how == "cut":
            switch("127.0.0.1", port, "/standin/down?set=0")
            try:
                cur.execute("SELECT 4247")
                if cur.fetchone()[0] != 4247:
                    failures.append("cut: the next statement read another value")
            except pyodbc.Error as e:
                failures.append("cut: the statement after the service came back failed with %s" % e)
        conn.close()
    except pyodbc.Error as e:
        failures.append("lost result (%s): %s" % (how, e))
    finally:
        stop(server)

# A write behind a name quoted the way the service does not quote.
db = os.path.join(folder, "quoted.db")
with sqlite3.connect(db) as s:
    s.execute("CREATE TABLE q (v INTEGER)")
# SQLite reads a parameter name with a parenthesis up to its ")", past the
# quote or comment that opens inside it; the "?" in it is one bound value.
for name, sql, params in (("bracket", "SELECT 1 AS [x'y]; INSERT INTO q VALUES (4246); -- '", ()),
                          ("back quote", "SELECT 1 AS `x'y`; INSERT INTO q VALUES (4246); -- '", ()),
                          ("colon name", "SELECT :a(?') ; INSERT INTO q VALUES (4246); -- ')", (1,)),
                          ("at name", "SELECT @a(?/*) ; INSERT INTO q VALUES (4246); -- */)", (1,))):
    for lost in ("transaction", "answer"):
        with sqlite3.connect(db) as s:
            s.execute("DELETE FROM q")
        primary, first = start(db, "127.0.0.2")
        alternate, second = start(db)
        try:
            conn = pyodbc.connect("DRIVER={Tessaline};Service=127.0.0.2;PortNumber=%d;Database=main;EncryptionMethod=0;"
                                  "UID=test;PWD=secret-pw;FailoverMode=2;ConnectionRetryDelay=0;"
                                  "AlternateServers=(HostName=127.0.0.1:PortNumber=%d)" % (first, second),
                                  autocommit=(lost == "answer"))
            cur = conn.cursor()
            if lost == "transaction":
                cur.execute(sql, *params)
                primary.send_signal(signal.SIGTERM)
                primary.wait(60)
                try:
                    cur.execute("SELECT COUNT(*) FROM q")
                    failures.append("%s, transaction: the next query went on" % name)
                except pyodbc.Error as e:
                    if "08S01" not in str(e):
                        failures.append("%s, transaction: the next query failed with %s" % (name, e))
                try:
                    conn.commit()
                    failures.append("%s, transaction: the commit of the lost insert succeeded" % name)
                except pyodbc.Error as e:
                    if "40001" not in str(e):
                        failures.append("%s, transaction: the commit failed with %s" % (name, e))
                wanted = 0
            else:
                switch("127.0.0.2", first, "/standin/fault?add=drop:execute")
                try:
                    cur.execute(sql, *params)
                    failures.append("%s, answer cut: the execution succeeded" % name)
                except pyodbc.Error as e:
                    if "08S01" not in str(e):
                        failures.append("%s, answer cut: the execution failed with %s" % (name, e))
                wanted = 1
            with sqlite3.connect(db) as s:
                n = s.execute("SELECT COUNT(*) FROM q WHERE v = 4246").fetchone()[0]
            if n != wanted:
                failures.append("%s, %s: %d rows in the file, not %d" % (name, lost, n, wanted))
            conn.close()
        except pyodbc.Error as e:
            failures.append("%s (%s): %s" % (name, lost, e))
        finally:
            stop(primary)
            stop(alternate)

for p in started:
    stop(p)
if failures:
    print("FAIL failover_edges_pyodbc:\n  " + "\n  ".join(failures))
    sys.exit(1)
print("ok   failover_edges_pyodbc (a lost result closed and the next statement, writes behind quoted or parameter names)")
PY
