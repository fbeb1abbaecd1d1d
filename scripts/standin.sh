#!/usr/bin/env bash
# The stand-in service on the demo database, left running for a data source
# of your own (the sample TessalineSample of out/x64/odbc.ini uses port 8080):
#   bash scripts/standin.sh start [port]   start it (default port 8080, or KO_STANDIN_PORT; user test,
#                                          password test)
#   bash scripts/standin.sh stop           stop it
# The database and the process id live in out/standin/; the stand-in is the
# one scripts/run.sh built (build/x64/tests/standin/tessaline-standin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
state=$root/out/standin
program=$root/build/x64/tests/standin/tessaline-standin

running() { [ -s "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null; }

case ${1:-} in
  start)
    port=${2:-${KO_STANDIN_PORT:-8080}}
    [ -x "$program" ] || { echo "standin: no $program; run scripts/run.sh first" >&2; exit 1; }
    if running; then
      echo "standin: already running on port $(head -1 "$state/port") (pid $(cat "$state/pid"))"
      exit 0
    fi
    mkdir -p "$state"
    rm -f "$state/port"
    nohup "$program" --db "$state/demo.db" --seed-demo --port "$port" --user test:test \
      > "$state/port" 2> "$state/standin.log" < /dev/null &
    echo $! > "$state/pid"
    for _ in $(seq 1 300); do
      [ -s "$state/port" ] && break
      kill -0 "$(cat "$state/pid")" 2>/dev/null || break
      sleep 0.1
    done
    if [ ! -s "$state/port" ]; then
      echo "standin: it did not start:" >&2
      cat "$state/standin.log" >&2
      rm -f "$state/pid"
      exit 1
    fi
    echo "standin: running on 127.0.0.1:$(head -1 "$state/port") (pid $(cat "$state/pid")), user test, password test," \
      "database $state/demo.db"
    ;;
  stop)
    if running; then
      kill "$(cat "$state/pid")"
      echo "standin: stopped"
    else
      echo "standin: not running"
    fi
    rm -f "$state/pid" "$state/port"
    ;;
  *)
    echo "usage: standin.sh start [port] | stop" >&2
    exit 2
    ;;
esac
