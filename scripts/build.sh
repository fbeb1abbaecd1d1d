#!/usr/bin/env bash
# Configures and builds one architecture set.
#   scripts/build.sh x64        64-bit release build           -> build/x64
#   scripts/build.sh x64-asan   64-bit with ASan and UBSan     -> build/x64-asan
#   scripts/build.sh x86        32-bit (-m32, run under qemu)  -> build/x86
#   scripts/build.sh x64-tsan   64-bit with ThreadSanitizer, only the test
#                               programs of the threads suites -> build/x64-tsan
# KO_BUILD_TESTS=OFF builds the deliverables and the stand-in service only.
# The test command's sets compile their test programs in batches
# (KO_UNITY_TESTS); the x64 set, rebuilt at each edit, file by file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?usage: build.sh x64|x64-asan|x86}
dir=$root/build/$kind
args=(-G Ninja -S "$root" -B "$dir" -DKO_BUILD_TESTS="${KO_BUILD_TESTS:-ON}")
# The test command's sets carry line tables only (-g1): what sanitizer reports
# and backtraces name; full debug information costs a cold build a sixth more.
lines=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
case $kind in
  x64)      args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  x64-asan) args+=(-DCMAKE_BUILD_TYPE=Debug "${lines[@]}" -DKO_SANITIZE=ON) ;;
  x64-tsan) args+=(-DCMAKE_BUILD_TYPE=Debug "${lines[@]}" -DKO_TSAN=ON) ;;
  x86)      args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                   "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                   -DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-i386.cmake) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
# The test programs' settings go only to a build that has them: CMake warns
# of a variable given to a build that never reads it (the main command's).
if [ "${KO_BUILD_TESTS:-ON}" != OFF ]; then
  [ "$kind" = x64 ] || args+=(-DKO_UNITY_TESTS=ON)
  if [ "$kind" = x86 ]; then
    # The 32-bit set's smoke query runs against a 64-bit stand-in when one is built.
    for s in "$root/build/x64-asan" "$root/build/x64"; do
      if [ -x "$s/tests/standin/tessaline-standin" ]; then
        args+=(-DKO_STANDIN_SMOKE_PROGRAM="$s/tests/standin/tessaline-standin"); break
      fi
    done
  fi
fi
export CCACHE_DIR=${CCACHE_DIR:-$root/build/.ccache}
cmake "${args[@]}" >/dev/null
if [ "$kind" = x64-tsan ]; then
  cmake --build "$dir" --parallel "${KO_JOBS:-$(nproc)}" --target $(bash "$root/scripts/tsan.sh" --targets)
else
  cmake --build "$dir" --parallel "${KO_JOBS:-$(nproc)}"
fi
