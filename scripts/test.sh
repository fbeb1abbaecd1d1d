#!/usr/bin/env bash
# Installs the dependencies, builds both sets and runs every test:
# the 64-bit set under AddressSanitizer and UndefinedBehaviorSanitizer,
# the 32-bit set under qemu-i386.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "${KO_SKIP_DEPS:-0}" = 1 ] || bash "$root/scripts/install-deps.sh"

jobs=$(nproc)
status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

bash "$root/scripts/build.sh" x64-asan
echo "== 64-bit tests (ASan + UBSan)"
ctest --test-dir "$root/build/x64-asan" --output-on-failure -j "$jobs" | tee -a "$log" || status=1
echo "== long tests, once (64-bit)"
ctest --test-dir "$root/build/x64-asan" --output-on-failure -C long -L long | tee -a "$log" || status=1

# The threads suites under ThreadSanitizer: only their programs are built.
bash "$root/scripts/build.sh" x64-tsan
echo "== threads suites (ThreadSanitizer)"
bash "$root/scripts/tsan.sh" | tee -a "$log" || status=1

bash "$root/scripts/build.sh" x86
echo "== 32-bit tests (qemu-i386)"
ctest --test-dir "$root/build/x86" --output-on-failure -j "$jobs" --timeout 600 | tee -a "$log" || status=1

if [ -f "$root/tests/fuzz/run.sh" ]; then
  echo "== fuzz targets"
  bash "$root/tests/fuzz/run.sh" "${KO_FUZZ_SECONDS:-30}" || status=1
fi

# One closing line over both sets.
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$log"
exit $status
