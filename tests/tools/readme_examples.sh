#!/bin/bash
# Every example a user is told to run, as written: the sh, python and c blocks of
# README.md, then those of docs/keywords.md, in order, in a folder laid out as
# scripts/run.sh leaves the source tree (out/x64 installed, the stand-in built),
# with a private unixODBC set-up and an empty HOME.  The only change made to the
# text is the port: 8080 becomes a free port (and the stand-in script's default,
# through KO_STANDIN_PORT), so that runs do not meet.
# A block fails when it exits non-zero or prints an error line of isql or of
# the driver.
# Usage: readme_examples.sh <build dir> <stand-in> [<sanitizer runtimes to preload>]
set -u
build=$1
standin=$2
preload=${3:-}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

dir=$(mktemp -d /tmp/ko_examples_XXXXXX)
cleanup() {
  (cd "$dir" && bash scripts/standin.sh stop > /dev/null 2>&1)
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL $*"; exit 1; }

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
[ -n "$port" ] || fail "no free port"
# The stand-in script's own default, for the block that starts it with none.
export KO_STANDIN_PORT=$port

# The tree as the main command leaves it.
mkdir -p "$dir/build/x64/tests/standin" "$dir/docs" "$dir/sys" "$dir/home"
ln -s "$source_dir/scripts" "$dir/scripts"
ln -s "$standin" "$dir/build/x64/tests/standin/tessaline-standin"
cmake --install "$build" --prefix "$dir/out/x64" > "$dir/install.log" 2>&1 ||
  { cat "$dir/install.log"; fail "cmake --install"; }
sed -i "s/8080/$port/g" "$dir/out/x64/odbc.ini"
# The 32-bit set's two registrable files, as run.sh lays them out (the
# registration copies their text; it loads no library).
mkdir -p "$dir/out/x86"
for f in odbcinst.ini odbc.ini; do
  sed -e 's|/out/x64|/out/x86|g' -e "s|${KO_PREFIX:-nx}tessa01|nytessa01|g" "$dir/out/x64/$f" > "$dir/out/x86/$f"
done

# As the unixodbc package leaves the system files: present, empty.
touch "$dir/sys/odbc.ini" "$dir/sys/odbcinst.ini"
export ODBCSYSINI=$dir/sys HOME=$dir/home
unset ODBCINI ODBCINSTINI ODBCINST NX_INSTALLDIR LANG LC_ALL LC_MESSAGES

# The fenced blocks of one kind ("sh" or "python") of a Markdown file, each
# into its own numbered file.
extract() {
  awk -v kind="$2" -v out="$3" '
    /^```/ { if (grab) { grab = 0; close(file); next } if ($0 == "```" kind) { grab = 1; n++; file = sprintf("%s.%02d", out, n); printf "" > file; next } }
    grab { print > file }' "$1"
}

run_block() {
  local file=$1 how=$2 out rc=0
  echo "== $file"
  cat "$file"
  sed -i "s/8080/$port/g" "$file"
  if [ -n "$preload" ]; then
    # The tools are not built with the sanitizers; the driver is.  iusql copies a
    # string onto itself (harmless, but ASan's string checks stop it).
    out=$(cd "$dir" && LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0:replace_str=0 timeout 300 $how "$file" 2>&1) || rc=$?
  else
    out=$(cd "$dir" && timeout 300 $how "$file" 2>&1) || rc=$?
  fi
  printf '%s\n' "$out"
  [ $rc -eq 0 ] || fail "$file exited with $rc"
  if grep -qE '^\[ISQL\]ERROR|^\[[0-9A-Z]{5}\]|Traceback' <<<"$out"; then
    fail "$file printed an error"
  fi
}

count=0
for doc in README.md docs/keywords.md; do
  name=$(basename "$doc" .md)
  extract "$source_dir/$doc" sh "$dir/$name.sh"
  extract "$source_dir/$doc" python "$dir/$name.py"
  for f in "$dir/$name".sh.* ; do
    [ -e "$f" ] || continue
    run_block "$f" "bash -eo pipefail"
    count=$((count + 1))
  done
  for f in "$dir/$name".py.* ; do
    [ -e "$f" ] || continue
    run_block "$f" /usr/bin/python3
    count=$((count + 1))
  done
  # A C program is built as the text says (cc ... -lodbc) and run in a UTF-8
  # locale, as a user's shell has.  One that sets its locale must fail
  # without that line: the text it sends is garbled then, as the README says.
  extract "$source_dir/$doc" c "$dir/$name.c"
  for f in "$dir/$name".c.* ; do
    [ -e "$f" ] || continue
    cp "$f" "$f.c"
    sed -i "s/8080/$port/g" "$f.c"
    cc -Wall -Werror -o "$f.bin" "$f.c" -lodbc || fail "$f does not build"
    printf '#!/bin/sh\nLANG=C.UTF-8 exec %s\n' "$f.bin" > "$f.run"
    run_block "$f.run" sh
    if grep -q 'setlocale(LC_ALL, "")' "$f.c"; then
      sed 's/setlocale(LC_ALL, "");//' "$f.c" > "$f.nolocale.c"
      cc -Wall -Werror -o "$f.nolocale" "$f.nolocale.c" -lodbc || fail "$f without setlocale does not build"
      rc=0
      if [ -n "$preload" ]; then
        (cd "$dir" && LANG=C.UTF-8 LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 timeout 300 "$f.nolocale") || rc=$?
      else
        (cd "$dir" && LANG=C.UTF-8 timeout 300 "$f.nolocale") || rc=$?
      fi
      # 1 is the program's own "the text came back other than it was sent".
      [ $rc -eq 1 ] || fail "$f without setlocale exited with $rc, not with the garbled text's 1"
      echo "   without setlocale the text comes back garbled, as the README says"
    fi
    count=$((count + 1))
  done
done
[ $count -ge 3 ] || fail "only $count examples found"
# The 32-bit steps registered the sample data source in a folder of its own.
grep -q '^\[TessalineSample\]' "$dir/home/odbc32/odbc.ini" 2>/dev/null ||
  fail "the 32-bit steps registered no data source in \$HOME/odbc32"
echo "PASS: $count examples"
