#!/bin/bash
# A streamed value is copied once on its way to the application's buffer:
# bench_query's passes of 256 KB cells (of a long type, which the stand-in
# streams), bound and by SQLGetData, as bytes and as text in the page it
# travels in, run with the copy counter preloaded; every memcpy and memmove
# of the process counts.  Copied through the answer's area first, a value
# cost two bytes copied a byte.
# Usage: copy_once.sh <bench_query> <copy counter library> <database file>
set -u
bench=$1
counter=$2
db=$3
status=0
for pass in bin256k getbin256k text256k gettext256k; do
  out=$(LD_PRELOAD=$counter "$bench" --rows 20 --cell-rows 20 --long-mb 1 --pass "$pass" --db "$db" 2>&1)
  ratio=$(printf '%s\n' "$out" | sed -n 's/^driver,.* copied \([0-9.]*\) bytes\/byte.*/\1/p' | head -1)
  if [ -z "$ratio" ]; then
    echo "$pass: no copy count in the pass's output:"
    printf '%s\n' "$out"
    status=1
  elif awk -v r="$ratio" 'BEGIN { exit !(r > 1.25) }'; then
    echo "$pass: $ratio bytes copied per byte of value, more than one copy"
    status=1
  else
    echo "$pass: $ratio bytes copied per byte of value"
  fi
done
exit $status
