#!/bin/sh
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them side by side, each for a fixed time.
#   tests/fuzz/run.sh [seconds per target, default 30]
# The targets over the widest inputs (the SQL text expander and a statement's
# whole answer) run twice as long.
# KO_FUZZ_BUILD_DIR chooses the build directory (default build/fuzz in the tree).
# Exit status is non-zero when a target finds a fault (the input that shows
# it is left in the build directory: crash-*, timeout-*, oom-*) or leaves
# files in its temporary folder.
set -eu

base_seconds=${1:-30}
case $base_seconds in
    '' | *[!0-9]*) echo "run.sh: seconds must be a whole number" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
build=${KO_FUZZ_BUILD_DIR:-$(cd "$here/../.." && pwd)/build/fuzz}

# -O1 with line tables, as libFuzzer's own guide builds: a third less to
# compile than -O2 -g, and findings still name their lines.
CC=clang CXX=clang++ cmake -G Ninja -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" \
    -DKO_FUZZ=ON >/dev/null
cmake --build "$build"

# Every target has a seed corpus folder of its own name; the targets run side
# by side, KO_FUZZ_JOBS at a time (default: one per processor).
fuzz_one() {
    target=$1
    case $target in
        fuzz_sqltext | fuzz_statement) seconds=$((base_seconds * 2)) ;;
        *) seconds=$base_seconds ;;
    esac
    # Work on a copy so that the seed corpus in the tree stays as it is.
    corpus=$(mktemp -d "${TMPDIR:-/tmp}/ko-fuzz-corpus.XXXXXX")
    cp "$here/corpus/$target"/* "$corpus"/
    # Each target's temporary files go to a folder of its own, which must be
    # empty again when the target ends.
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/ko-fuzz-tmp.XXXXXX")
    if TMPDIR="$scratch" ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
       UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
       "$build/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
           -print_final_stats=1 -artifact_prefix="$build/$target-" "$corpus" > "$build/$target.log" 2>&1; then
        result=0
        echo "== $target: $seconds s, no finding"
    else
        result=1
        cat "$build/$target.log" >&2
        echo "== $target: finding (see $build/$target-*)" >&2
    fi
    if [ -n "$(ls -A "$scratch")" ]; then
        result=1
        echo "== $target: left temporary files behind: $(ls -A "$scratch" | tr '\n' ' ')" >&2
    fi
    rm -rf "$corpus" "$scratch"
    return $result
}

jobs=${KO_FUZZ_JOBS:-$(nproc)}
status=0
pids=""
for target in $(ls "$here/corpus"); do
    # Keep at most $jobs targets running.
    while [ "$(echo $pids | wc -w)" -ge "$jobs" ]; do
        set -- $pids
        wait "$1" || status=1
        shift
        pids="$*"
    done
    fuzz_one "$target" &
    pids="$pids $!"
done
for pid in $pids; do
    wait "$pid" || status=1
done
exit $status
