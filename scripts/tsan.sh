#!/usr/bin/env bash
# Runs the threads suites (gtest filter *Threads*) of the ThreadSanitizer set.
#   scripts/tsan.sh            run them (after scripts/build.sh x64-tsan)
#   scripts/tsan.sh --targets  the test programs that hold them
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
programs=(test_trace test_odbc_conn)
if [ "${1:-}" = --targets ]; then
  echo "${programs[@]}"
  exit 0
fi
dir=$root/build/x64-tsan/tests
# Known races, left out here until they are mended (the ASan run keeps the
# cases): with locking off or in thread-safe mode two calls on one connection
# both write its diagnostics list (BaseErrorList::setOwnerConnection and the
# list's clear at the entrance).
declare -A exclude=([test_odbc_conn]=":-*TwoThreads.OneConnection/ThreadSafe:*TwoThreads.OneConnection/LockingOff")
status=0
for p in "${programs[@]}"; do
  echo "== $p (ThreadSanitizer)"
  # halt_on_error: a race fails the run even when the case itself passes.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$dir/$p" --gtest_filter="*Threads*${exclude[$p]:-}" --gtest_brief=1 || status=1
done
exit $status
