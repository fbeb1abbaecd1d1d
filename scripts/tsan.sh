#!/usr/bin/env bash
# Runs the threads and keep-alive suites (gtest filter *Threads*:*KeepAlive*)
# of the ThreadSanitizer set; the driver-manager program (the driver loaded by
# unixODBC, against the stand-in) also runs its other cases that start threads.
#   scripts/tsan.sh            run them (after scripts/build.sh x64-tsan)
#   scripts/tsan.sh --targets  the test programs that hold them
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The cheap ones by default; KO_TSAN_PROGRAMS="test_trace test_odbc_conn
# test_core test_platform" adds the core and platform threads suites (clean,
# but four times the compile time).
read -r -a programs <<< "${KO_TSAN_PROGRAMS:-test_trace test_odbc_conn test_odbc_stmt test_odbc_entry test_odbc_dm}"
if [ "${1:-}" = --targets ]; then
  echo "${programs[@]}"
  exit 0
fi
dir=$root/build/x64-tsan/tests
# Cases a known race keeps out of this run until it is mended (the ASan run
# keeps them): program=":-pattern:pattern".  None at present.
declare -A exclude=()
# Cases outside the threads suites that run threads of their own (their files
# are built into the set by tests/CMakeLists.txt, ko_dm_threads_sources).
declare -A include=(
  [test_odbc_dm]=":CancelDm.RunningQueryCancelledFromAnotherThreadEndsPromptly:ServiceEdges.EveryConnectionHasAPacketLogOfItsOwn"
)
status=0
for p in "${programs[@]}"; do
  echo "== $p (ThreadSanitizer)"
  # halt_on_error: a race fails the run even when the case itself passes.
  # ignore_noninstrumented_modules: the memory a library that is not built
  # here touches through malloc, free or memcpy is not checked (its locks
  # still count).  The driver manager's Threading=0 entry takes no lock of
  # its own, so two threads on one statement (a call and a cancel) meet
  # inside libodbc's handle; the driver and the tests are checked whole.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 ${TSAN_OPTIONS:-}" \
    "$dir/$p" --gtest_filter="*Threads*:*KeepAlive*${include[$p]:-}${exclude[$p]:-}" --gtest_brief=1 || status=1
done
exit $status
