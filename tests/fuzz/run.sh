#!/bin/sh
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a fixed time.
#   tests/fuzz/run.sh [seconds per target, default 30]
# KO_FUZZ_BUILD_DIR chooses the build directory (default build/fuzz in the tree).
# Exit status is non-zero when a target finds a fault; the input that shows
# it is left in the build directory (crash-*, timeout-*, oom-*).
set -eu

seconds=${1:-30}
case $seconds in
    '' | *[!0-9]*) echo "run.sh: seconds must be a whole number" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
build=${KO_FUZZ_BUILD_DIR:-$(cd "$here/../.." && pwd)/build/fuzz}

CC=clang CXX=clang++ cmake -G Ninja -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKO_FUZZ=ON >/dev/null
cmake --build "$build"

status=0
# Every target has a seed corpus folder of its own name.
for target in $(ls "$here/corpus"); do
    # Work on a copy so that the seed corpus in the tree stays as it is.
    corpus=$(mktemp -d "${TMPDIR:-/tmp}/ko-fuzz-corpus.XXXXXX")
    cp "$here/corpus/$target"/* "$corpus"/
    echo "== $target for $seconds s"
    if ! ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
         UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
         "$build/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
             -print_final_stats=1 -artifact_prefix="$build/$target-" "$corpus"; then
        echo "== $target: finding (see $build/$target-*)" >&2
        status=1
    fi
    rm -rf "$corpus"
done
exit $status
