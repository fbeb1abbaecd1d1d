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

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
# Both sets, the stand-in service and the demo's isql; the CA bundle the
# install copies.
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential g++ g++-multilib gcc-multilib cmake ninja-build ccache pkg-config \
  qemu-user libc-bin file binutils ca-certificates \
  libcurl4-openssl-dev libssl-dev libicu-dev zlib1g-dev libsqlite3-dev libcpp-httplib-dev \
  unixodbc unixodbc-dev odbcinst openssl \
  libcurl4-openssl-dev:i386 libssl-dev:i386 libicu-dev:i386 zlib1g-dev:i386 unixodbc-dev:i386
[ "$what" = test ] || exit 0

# The tests: GoogleTest, the fuzz targets' clang, the tools' checks, the
# 32-bit test programs' libraries.
$SUDO apt-get install -y -q --no-install-recommends \
  clang libclang-rt-14-dev locales gettext-base \
  libgtest-dev libgmock-dev googletest \
  python3 python3-pyodbc python3-pandas libxml2-utils \
  libgtest-dev:i386 libsqlite3-dev:i386
# Authentication: a throwaway Kerberos realm and LDAP directory for the daemon tests.
$SUDO apt-get install -y -q --no-install-recommends \
  krb5-kdc krb5-admin-server krb5-user libkrb5-dev libgssapi-krb5-2 libgssapi-krb5-2:i386 \
  slapd ldap-utils libldap-dev libldap-2.5-0:i386

# Locales that the multibyte and catalogue tests step through.
for spec in en_US.UTF-8:UTF-8:en_US en_US.ISO-8859-1:ISO-8859-1:en_US \
            ja_JP.SJIS:SHIFT_JIS:ja_JP ja_JP.EUC-JP:EUC-JP:ja_JP; do
  IFS=: read -r name charmap input <<<"$spec"
  $SUDO localedef -c -f "$charmap" -i "$input" "$name" 2>/dev/null || true
done
