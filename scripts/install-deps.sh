#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian 12 machine (run as root).
#   scripts/install-deps.sh         the build, the demo and the tests
#   scripts/install-deps.sh build   the build and the demo only (scripts/run.sh)
set -euo pipefail

what=${1:-test}
case $what in
  build | test) ;;
  *) echo "usage: install-deps.sh [build|test]" >&2; exit 2 ;;
esac

export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# On a new machine the system's own updates often hold dpkg's and apt's locks
# for a while after boot: wait for them (at most this many seconds) instead of
# failing, and say so.
lock_wait=300
locks="/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock"

# The process that holds the lock file $1 (apt and dpkg take fcntl locks), or nothing.
lock_holder() {
  [ -e "$1" ] || return 0
  $SUDO perl -MFcntl -e '
    open(my $fh, "<", $ARGV[0]) or exit 0;
    my $l = pack("s s x4 q q i x4", F_WRLCK, 0, 0, 0, 0);
    fcntl($fh, F_GETLK, $l) or exit 0;
    my ($type, $whence, $start, $len, $pid) = unpack("s s x4 q q i x4", $l);
    print $pid if $type != F_UNLCK;' "$1"
}

# Waits until no package tool holds a lock, saying what it waits for.
wait_for_locks() {
  local waited=0 said="" f pid
  while :; do
    pid=""
    for f in $locks; do
      pid=$(lock_holder "$f")
      [ -z "$pid" ] || break
    done
    [ -n "$pid" ] || break
    if [ "$said" != "$pid" ]; then
      echo "install-deps: another package install holds $f (process $pid," \
        "$(ps -o comm= -p "$pid" 2>/dev/null || echo gone)); waiting for it, up to ${lock_wait} s" >&2
      said=$pid
    fi
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "install-deps: $f is still held after ${lock_wait} s; giving up" >&2
      return 1
    fi
    sleep 2
    waited=$((waited + 2))
  done
  [ -z "$said" ] || echo "install-deps: the package locks are free after ${waited} s; going on" >&2
}

# apt-get also waits by itself, for a lock taken between the check and its start.
apt_get() {
  wait_for_locks
  $SUDO apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  wait_for_locks
  $SUDO dpkg --add-architecture i386
fi
apt_get update -q
# Both sets, the stand-in service and the demo's isql; the CA bundle the
# install copies.
apt_get install -y -q --no-install-recommends \
  build-essential g++ g++-multilib gcc-multilib cmake ninja-build ccache pkg-config \
  qemu-user libc-bin file binutils ca-certificates \
  libcurl4-openssl-dev libssl-dev libicu-dev zlib1g-dev libsqlite3-dev libcpp-httplib-dev \
  unixodbc unixodbc-dev odbcinst openssl \
  libcurl4-openssl-dev:i386 libssl-dev:i386 libicu-dev:i386 zlib1g-dev:i386 unixodbc-dev:i386
[ "$what" = test ] || exit 0

# The tests: GoogleTest, the fuzz targets' clang, the tools' checks, the
# 32-bit test programs' libraries.
apt_get install -y -q --no-install-recommends \
  clang libclang-rt-14-dev locales gettext-base \
  libgtest-dev libgmock-dev googletest \
  python3 python3-pyodbc python3-pandas libxml2-utils \
  libgtest-dev:i386 libsqlite3-dev:i386
# Authentication: a throwaway Kerberos realm and LDAP directory for the daemon tests.
apt_get install -y -q --no-install-recommends \
  krb5-kdc krb5-admin-server krb5-user libkrb5-dev libgssapi-krb5-2 libgssapi-krb5-2:i386 \
  slapd ldap-utils libldap-dev libldap-2.5-0:i386

# Locales that the multibyte and catalogue tests step through.
for spec in en_US.UTF-8:UTF-8:en_US en_US.ISO-8859-1:ISO-8859-1:en_US \
            ja_JP.SJIS:SHIFT_JIS:ja_JP ja_JP.EUC-JP:EUC-JP:ja_JP; do
  IFS=: read -r name charmap input <<<"$spec"
  $SUDO localedef -c -f "$charmap" -i "$input" "$name" 2>/dev/null || true
done
