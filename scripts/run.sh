#!/usr/bin/env bash
# The driver's main job on a fresh machine: install what the build needs,
# build and install both sets (the deliverables and the stand-in service, not
# the tests), load every installed library with the test tool (the driver, the
# call-trace library, the HTTP client, ICU and OpenSSL libraries), then run the
# demo: queries with isql through unixODBC against the stand-in service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "${KO_SKIP_DEPS:-0}" = 1 ] || bash "$root/scripts/install-deps.sh" build

for kind in x64 x86; do
  KO_BUILD_TESTS=OFF bash "$root/scripts/build.sh" $kind
  cmake --install "$root/build/$kind" --prefix "$root/out/$kind" >/dev/null
done

for set in x64:nx x86:ny; do
  kind=${set%%:*} p=${set##*:}
  emu=""; [ "$kind" = x86 ] && emu="qemu-i386 -L /"
  echo "== $kind install directory: $root/out/$kind"
  # The call-trace library has no version function (its version comes through
  # TraceVersion, for a driver manager): the tool says so after loading it.
  for lib in ${p}tessa01.so ${p}trc28.so lib${p}curl28.so lib${p}icu.so lib${p}openssl30.so; do
    out=$($emu "$root/out/$kind/bin/${p}testlib" "$root/out/$kind/lib/$lib")
    printf '%s\n' "$out"
    grep -q "^Load of .* successful" <<<"$out" || { echo "run: $lib does not load" >&2; exit 1; }
  done
done

KO_SKIP_DEPS=1 KO_BUILD_TESTS=OFF bash "$root/scripts/demo.sh"
