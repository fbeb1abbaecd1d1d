#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine (run as root).
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential g++ g++-multilib gcc-multilib cmake ninja-build ccache pkg-config \
  clang libclang-rt-14-dev qemu-user locales gettext-base libc-bin file binutils \
  libgtest-dev libgmock-dev googletest \
  libcurl4-openssl-dev libssl-dev libicu-dev zlib1g-dev libsqlite3-dev libcpp-httplib-dev \
  unixodbc unixodbc-dev odbcinst python3 python3-pyodbc python3-pandas openssl libxml2-utils \
  libcurl4-openssl-dev:i386 libssl-dev:i386 libicu-dev:i386 zlib1g-dev:i386 \
  unixodbc-dev:i386 libgtest-dev:i386 libsqlite3-dev:i386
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
