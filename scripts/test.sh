#!/usr/bin/env bash
# Installs the dependencies, builds both sets and runs every test:
# the 64-bit set under AddressSanitizer and UndefinedBehaviorSanitizer,
# the threads suites under ThreadSanitizer, the 32-bit set under qemu-i386,
# then the fuzz targets side by side.  The tests run with HOME set to a new
# empty folder, so nothing of the machine's own set-up can make them pass.
# Each phase ends with its time (wall, and CPU as user+sys of its processes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "${KO_SKIP_DEPS:-0}" = 1 ] || bash "$root/scripts/install-deps.sh" test

jobs=$(nproc)
status=0
log=$(mktemp)
home=$(mktemp -d "${TMPDIR:-/tmp}/ko-test-home.XXXXXX")
trap 'rm -rf "$log" "$log".test_* "$home"' EXIT

# Runs a phase and prints its wall and CPU seconds.
TIMEFORMAT='   (%R s wall, %U s user + %S s sys)'
phase() {
  local name=$1
  shift
  echo "== $name"
  time "$@"
}

# One test per GoogleTest suite; the long test starts first, beside the rest.
asan_tests() {
  HOME=$home ctest --test-dir "$root/build/x64-asan" --output-on-failure -C long -j "$jobs" | tee -a "$log"
}
# The unit-test programs once more, each whole in one process with its cases
# in shuffled order (CTest runs them one suite at a time, in their own
# order): a case that passes only after another fails here.  Every unit
# program of the set takes part, found by name (a new folder's program
# too); the driver-manager programs (*_dm), whose suites start stand-ins
# of their own, run per suite only.  The seed is new at each run and
# printed; KO_SHUFFLE_SEED repeats an order.  Leaks are the per-suite runs'
# to find: a whole program holds the one-time allocations of every library
# it loads.
shuffled_tests() {
  local seed=${KO_SHUFFLE_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}
  local tests=$root/build/x64-asan/tests
  echo "seed $seed (KO_SHUFFLE_SEED=$seed repeats this order)"
  local programs=()
  for p in "$tests"/test_*; do
    case $p in *_dm|*.*) continue ;; esac
    if [ -f "$p" ] && [ -x "$p" ]; then programs+=("$(basename "$p")"); fi
  done
  echo "programs: ${programs[*]}"
  local failed=0
  printf '%s\n' "${programs[@]}" |
    (cd "$tests" && HOME=$home ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0 \
      UBSAN_OPTIONS=print_stacktrace=1 xargs -P "$jobs" -I{} sh -c \
      '"$0"/{} --gtest_brief=1 --gtest_shuffle --gtest_random_seed='"$seed"' > "'"$log"'.{}" 2>&1 ||
       { echo "{}: failed in shuffled order (seed '"$seed"')"; exit 1; }' "$tests") || failed=1
  [ $failed = 0 ] && return 0
  # Each failed case by name; a program that ended without naming one
  # (a crash, a sanitizer's report) shows the end of its output.
  for p in "${programs[@]}"; do
    [ -f "$log.$p" ] || continue
    if grep -qE '^\[  FAILED  \]' "$log.$p"; then
      grep -E '^\[  FAILED  \]' "$log.$p" | tee -a "$log"
    elif ! grep -qE '^\[  PASSED  \]' "$log.$p"; then
      echo "-- $p ended without a result; its last lines:"
      tail -n 30 "$log.$p"
    fi
  done
  return 1
}
tsan_tests() {
  HOME=$home bash "$root/scripts/tsan.sh" | tee -a "$log"
}
x86_tests() {
  HOME=$home ctest --test-dir "$root/build/x86" --output-on-failure -j "$jobs" | tee -a "$log"
}

phase "64-bit build (ASan + UBSan)" bash "$root/scripts/build.sh" x64-asan
phase "64-bit tests (ASan + UBSan), with the long tests" asan_tests || status=1
phase "64-bit unit tests in shuffled order" shuffled_tests || status=1

# The threads suites under ThreadSanitizer: only the sources that hold them are built.
phase "threads build (ThreadSanitizer)" bash "$root/scripts/build.sh" x64-tsan
phase "threads suites (ThreadSanitizer)" tsan_tests || status=1

phase "32-bit build" bash "$root/scripts/build.sh" x86
phase "32-bit tests (qemu-i386)" x86_tests || status=1

if [ -f "$root/tests/fuzz/run.sh" ]; then
  phase "fuzz targets" env HOME="$home" KO_FUZZ_JOBS="$jobs" bash "$root/tests/fuzz/run.sh" "${KO_FUZZ_SECONDS:-30}" \
    || status=1
fi

# One closing line over both sets (ctest counts suites), then every failed
# case by name from GoogleTest's own lines.
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     END { printf "tests (a GoogleTest suite counts once): %d passed, %d failed\n", total - failed, failed }' "$log"
grep -E '^\[  FAILED  \] [^ ]+' "$log" | grep -v ' listed below:' |
  awk '{ name = $4; sub(/,$/, "", name); print "failed case:", name }' | sort -u || true
exit $status
