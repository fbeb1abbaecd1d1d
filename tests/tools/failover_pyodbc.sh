#!/bin/bash
# An open cursor read row by row from pyodbc (SQLFetch and SQLGetData through
# unixODBC) goes on from the alternate server when its service is stopped
# mid-result, for every FailoverGranularity: no row lost, none twice; an
# insert that starts with WITH, lost with its server or its answer cut, is
# reported and never run twice.
# Usage: failover_pyodbc.sh <driver> <message catalogue> <stand-in> [<sanitizer runtimes to preload>]
set -u
driver=$1
catalogue=$2
standin=$3
preload=${4:-}

dir=$(mktemp -d /tmp/ko_fopy_XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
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
timeout 840 /usr/bin/python3 - <<'PY'
import os, signal, sqlite3, subprocess, sys, time
import pyodbc

standin, folder = os.environ["KO_STANDIN"], os.environ["KO_DIR"]
rows = 100000
failures = []
# KO_FAILOVER_PART runs a part: the cursors of the first three granularities
# (cursor-a), of the rest (cursor-b), or the other cases (others); all when unset.
part = os.environ.get("KO_FAILOVER_PART", "")

def finish():
    if failures:
        print("FAIL pyodbc_failover%s:\n  " % (" " + part if part else "") + "\n  ".join(failures))
        sys.exit(1)
    print("ok   pyodbc_failover%s (%d rows, granularities 0-3, manual commit and autocommit, another host, "
          "a WITH insert)" % (" " + part if part else "", rows))
    sys.exit(0)

def start(db, host="127.0.0.1"):
    out = open(os.path.join(folder, "port%d" % len(os.listdir(folder))), "w+")
    p = subprocess.Popen([standin, "--db", db, "--port", "0", "--user", "test:secret-pw", "--host", host],
                         stdout=out, stderr=subprocess.DEVNULL)
    for _ in range(600):
        out.seek(0)
        line = out.readline().strip()
        if line:
            return p, int(line)
        time.sleep(0.1)
    raise SystemExit("FAIL the stand-in did not start")

# pyodbc's default is manual commit: the SELECT then runs inside a transaction
# that has only read, and is run again on the alternate all the same.
cursors = ((0, False), (1, False), (2, False), (3, False), (0, True))
cursors = {"cursor-a": cursors[:3], "cursor-b": cursors[3:], "others": ()}.get(part, cursors)
for granularity, autocommit in cursors:
    db = os.path.join(folder, "g%d%s.db" % (granularity, "a" if autocommit else "m"))
    with sqlite3.connect(db) as s:
        s.execute("CREATE TABLE big (n INTEGER, t VARCHAR(20))")
        s.execute("INSERT INTO big WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %d) "
                  "SELECT n, 'row ' || n FROM c" % rows)
    primary, first = start(db)
    alternate, second = start(db)
    try:
        text = ("DRIVER={Tessaline};Service=127.0.0.1;HostName=127.0.0.1;PortNumber=%d;Database=main;"
                "EncryptionMethod=0;UID=test;PWD=secret-pw;FailoverMode=2;FailoverGranularity=%d;"
                "ConnectionRetryDelay=0;AlternateServers=(HostName=127.0.0.1:PortNumber=%d)"
                % (first, granularity, second))
        conn = pyodbc.connect(text, autocommit=autocommit)
        cur = conn.cursor()
        cur.execute("SELECT n, t FROM big ORDER BY n")
        got = [tuple(cur.fetchone()) for _ in range(10)]
        primary.send_signal(signal.SIGTERM)
        primary.wait(60)
        error = None
        try:
            while True:
                r = cur.fetchone()
                if r is None:
                    break
                got.append(tuple(r))
        except pyodbc.Error as e:
            error = e
        wanted = [(n, "row %d" % n) for n in range(1, rows + 1)]
        if error is not None or got != wanted:
            lost = next((i for i, (a, b) in enumerate(zip(got, wanted)) if a != b), min(len(got), len(wanted)))
            failures.append("granularity %d, autocommit %s: %d rows, first difference at row %d, error %s"
                            % (granularity, autocommit, len(got), lost + 1, error))
        # The connection goes on working on the alternate.
        cur.execute("SELECT COUNT(*) FROM big")
        count = cur.fetchone()[0]
        if count != rows:
            failures.append("granularity %d: count %s after the failover" % (granularity, count))
        conn.close()
    except pyodbc.Error as e:
        failures.append("granularity %d: %s" % (granularity, e))
    finally:
        for p in (primary, alternate):
            if p.poll() is None:
                p.terminate()
                p.wait(60)

if part in ("cursor-a", "cursor-b"):
    finish()

# A transaction that has written is not run again elsewhere: its writes went
# with the server, so the cursor fails instead of reading another state.
db = os.path.join(folder, "written.db")
with sqlite3.connect(db) as s:
    s.execute("CREATE TABLE big (n INTEGER, t VARCHAR(20))")
    s.execute("INSERT INTO big WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %d) "
              "SELECT n, 'row ' || n FROM c" % rows)
primary, first = start(db)
alternate, second = start(db)
try:
    text = ("DRIVER={Tessaline};Service=127.0.0.1;HostName=127.0.0.1;PortNumber=%d;Database=main;"
            "EncryptionMethod=0;UID=test;PWD=secret-pw;FailoverMode=2;"
            "ConnectionRetryDelay=0;AlternateServers=(HostName=127.0.0.1:PortNumber=%d)" % (first, second))
    conn = pyodbc.connect(text, autocommit=False)
    cur = conn.cursor()
    cur.execute("INSERT INTO big VALUES (0, 'written')")
    cur.execute("SELECT n, t FROM big ORDER BY n")
    for _ in range(10):
        cur.fetchone()
    primary.send_signal(signal.SIGTERM)
    primary.wait(60)
    read = 10
    try:
        while cur.fetchone() is not None:
            read += 1
        failures.append("a written transaction's cursor went on after the failover (%d rows)" % read)
    except pyodbc.Error as e:
        if "08S01" not in str(e) and "08S02" not in str(e):
            failures.append("a written transaction's cursor failed with %s" % e)
finally:
    for p in (primary, alternate):
        if p.poll() is None:
            p.terminate()
            p.wait(60)

# The primary on another host (127.0.0.2) than its alternate (127.0.0.1): an
# open cursor goes on from the alternate's host, and a transaction that wrote
# is reported lost and its commit fails.
db = os.path.join(folder, "hosts.db")
with sqlite3.connect(db) as s:
    s.execute("CREATE TABLE big (n INTEGER, t VARCHAR(20))")
    s.execute("INSERT INTO big WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %d) "
              "SELECT n, 'row ' || n FROM c" % rows)
for written in (False, True):
    primary, first = start(db, "127.0.0.2")
    alternate, second = start(db)
    try:
        text = ("DRIVER={Tessaline};Service=127.0.0.2;PortNumber=%d;Database=main;EncryptionMethod=0;UID=test;"
                "PWD=secret-pw;FailoverMode=2;ConnectionRetryDelay=0;AlternateServers=(HostName=127.0.0.1:PortNumber=%d)"
                % (first, second))
        conn = pyodbc.connect(text, autocommit=False)
        cur = conn.cursor()
        if written:
            cur.execute("INSERT INTO big VALUES (0, 'lost')")
        cur.execute("SELECT n, t FROM big WHERE n > 0 ORDER BY n")
        got = [tuple(cur.fetchone()) for _ in range(10)]
        primary.send_signal(signal.SIGTERM)
        primary.wait(60)
        error = None
        try:
            while True:
                r = cur.fetchone()
                if r is None:
                    break
                got.append(tuple(r))
        except pyodbc.Error as e:
            error = e
        if not written:
            if error is not None or got != [(n, "row %d" % n) for n in range(1, rows + 1)]:
                failures.append("other host: %d rows, error %s" % (len(got), error))
            conn.commit()
        else:
            # pyodbc's message carries the first record: the link failure (40001 follows it).
            if error is None or "08S01" not in str(error):
                failures.append("other host, written: the cursor went on or failed with %s" % error)
            try:
                conn.commit()
                failures.append("other host, written: the commit of the lost insert succeeded")
            except pyodbc.Error as e:
                if "40001" not in str(e) or "changes are lost" not in str(e):
                    failures.append("other host, written: the commit failed with %s" % e)
            with sqlite3.connect(db) as s:
                if s.execute("SELECT COUNT(*) FROM big WHERE t = 'lost'").fetchone()[0] != 0:
                    failures.append("other host, written: the lost insert is in the database")
        # The connection answers from 127.0.0.1.
        cur = conn.cursor()
        cur.execute("SELECT COUNT(*) FROM big WHERE n > 0")
        if cur.fetchone()[0] != rows:
            failures.append("other host: the count after the failover is wrong")
        conn.close()
    except pyodbc.Error as e:
        failures.append("other host (written %s): %s" % (written, e))
    finally:
        for p in (primary, alternate):
            if p.poll() is None:
                p.terminate()
                p.wait(60)

# A write that starts with WITH is a write: lost with its server, it is
# reported and its commit fails; its answer cut, it is not run again.
import urllib.request
db = os.path.join(folder, "with.db")
with sqlite3.connect(db) as s:
    s.execute("CREATE TABLE w (v INTEGER)")
write = "WITH c(x) AS (SELECT 4242) INSERT INTO w SELECT x FROM c"
for lost in ("transaction", "answer"):
    with sqlite3.connect(db) as s:
        s.execute("DELETE FROM w")
    primary, first = start(db, "127.0.0.2")
    alternate, second = start(db)
    try:
        text = ("DRIVER={Tessaline};Service=127.0.0.2;PortNumber=%d;Database=main;EncryptionMethod=0;UID=test;"
                "PWD=secret-pw;FailoverMode=2;ConnectionRetryDelay=0;AlternateServers=(HostName=127.0.0.1:PortNumber=%d)"
                % (first, second))
        conn = pyodbc.connect(text, autocommit=(lost == "answer"))
        cur = conn.cursor()
        if lost == "transaction":
            cur.execute(write)
            primary.send_signal(signal.SIGTERM)
            primary.wait(60)
            try:
                cur.execute("SELECT COUNT(*) FROM w")
                failures.append("WITH insert, transaction: the next query went on (%s)" % cur.fetchone()[0])
            except pyodbc.Error as e:
                if "08S01" not in str(e):
                    failures.append("WITH insert, transaction: the next query failed with %s" % e)
            try:
                conn.commit()
                failures.append("WITH insert, transaction: the commit of the lost insert succeeded")
            except pyodbc.Error as e:
                if "40001" not in str(e):
                    failures.append("WITH insert, transaction: the commit failed with %s" % e)
            wanted = 0
        else:
            urllib.request.urlopen("http://127.0.0.2:%d/standin/fault?add=drop:execute" % first, timeout=30).read()
            try:
                cur.execute(write)
                failures.append("WITH insert, answer cut: the execution succeeded")
            except pyodbc.Error as e:
                if "08S01" not in str(e):
                    failures.append("WITH insert, answer cut: the execution failed with %s" % e)
            wanted = 1
        with sqlite3.connect(db) as s:
            n = s.execute("SELECT COUNT(*) FROM w").fetchone()[0]
        if n != wanted:
            failures.append("WITH insert, %s: %d rows in the file, not %d" % (lost, n, wanted))
        conn.close()
    except pyodbc.Error as e:
        failures.append("WITH insert (%s): %s" % (lost, e))
    finally:
        for p in (primary, alternate):
            if p.poll() is None:
                p.terminate()
                p.wait(60)

finish()
PY
