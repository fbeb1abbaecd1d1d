#!/usr/bin/env bash
# Every deliverable exports exactly its own symbols, at the right version.
set -u
prefix=$1 driver=$2 curl=$3 icu=$4 openssl=$5 trace=$6
fail=0

exports() {  # defined dynamic symbols as name@version, runtime noise removed
  nm -D --defined-only --with-symbol-versions "$1" | awk '{print $3}' |
    grep -v -E '^(_init|_fini|_edata|_end|__bss_start)(@.*)?$' |
    grep -v -E '^VERS_3\.52$' | sed 's/@@/@/' | sort
}

expect() {  # file, soname, expected symbols (one per line)
  local got want
  got=$(exports "$1")
  want=$(printf '%s\n' "${@:3}" | sort)
  if [ "$got" != "$want" ]; then
    echo "FAIL: exports of $1"; diff <(echo "$want") <(echo "$got"); fail=1
  else
    echo "ok: exports of $(basename "$1")"
  fi
  local soname
  soname=$(readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "$2" ] || { echo "FAIL: SONAME of $1 is '$soname', want $2"; fail=1; }
  readelf -d "$1" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || { echo "FAIL: RUNPATH of $1"; fail=1; }
}

# The ODBC set, the bulk extensions and the two version functions.
driver_exports=(SQLGetEnvAttr SQLSetEnvAttr SQLEndTran SQLConnectW SQLDriverConnectW SQLBrowseConnectW
  SQLDisconnect SQLGetConnectAttrW SQLSetConnectAttrW SQLGetInfoW SQLGetFunctions SQLNativeSqlW SQLBindCol
  SQLBindParameter SQLBulkOperations SQLCancel SQLCloseCursor SQLColAttributeW SQLColumnPrivilegesW
  SQLColumnsW SQLDescribeColW SQLDescribeParam SQLExecDirectW SQLExecute SQLExtendedFetch SQLFetch
  SQLFetchScroll SQLForeignKeysW SQLFreeStmt SQLGetCursorNameW SQLGetData SQLGetStmtAttrW SQLGetTypeInfoW
  SQLMoreResults SQLNumParams SQLNumResultCols SQLParamData SQLPrepareW SQLPrimaryKeysW SQLProcedureColumnsW
  SQLProceduresW SQLPutData SQLRowCount SQLSetCursorNameW SQLSetPos SQLSetScrollOptions SQLSetStmtAttrW
  SQLSpecialColumnsW SQLStatisticsW SQLTablePrivilegesW SQLTablesW SQLCopyDesc SQLGetDescFieldW
  SQLGetDescRecW SQLSetDescFieldW SQLSetDescRec SQLAllocHandle SQLFreeHandle SQLGetDiagRecW SQLGetDiagFieldW
  ExportTableToFile ExportTableToFileW ValidateTableFromFile ValidateTableFromFileW LoadTableFromFile
  LoadTableFromFileW GetBulkDiagRec GetBulkDiagRecW getFileVersionString getCompanyNameString)
[ ${#driver_exports[@]} -eq 70 ] || { echo "FAIL: driver list has ${#driver_exports[@]}"; fail=1; }
expect "$driver" "${prefix}tessa01.so" $(printf '%s@VERS_3.52 ' "${driver_exports[@]}")
forwarders=(KO_SSL_CTX_get_cert_store KO_SSL_CTX_load_verify_locations KO_sk_X509_num
  KO_X509_STORE_add_cert KO_X509_free KO_EVP_PKEY_free KO_X509_VERIFY_PARAM_new
  KO_X509_VERIFY_PARAM_free KO_SSL_CTX_set1_param KO_X509_VERIFY_PARAM_set_hostflags
  KO_X509_VERIFY_PARAM_set1_host KO_SSL_CTX_set_verify KO_BIO_new KO_BIO_s_file KO_BIO_ctrl
  KO_d2i_PKCS12_bio KO_PKCS12_parse KO_BIO_free KO_sk_X509_value KO_ERR_error_string_n
  KO_SSL_load_error_strings KO_ERR_get_error KO_ERR_peek_error KO_PEM_read_bio_X509_AUX
  KO_D2I_x509 KO_BIO_new_mem_buf KO_OSSL_PROVIDER_load KO_OSSL_LIB_CTX_load_config
  KO_OSSL_PROVIDER_set_default_search_path KO_EVP_set_default_properties)
[ ${#forwarders[@]} -eq 30 ] || { echo "FAIL: forwarder list has ${#forwarders[@]}"; fail=1; }
expect "$curl" "lib${prefix}curl28.so" "${forwarders[@]}" getFileVersionString
expect "$icu" "lib${prefix}icu.so" getFileVersionString
expect "$openssl" "lib${prefix}openssl30.so" getFileVersionString
# The call-trace library: the four Trace functions, the five nx functions and
# one hook per ODBC function, 77 ANSI and 37 wide (the rows of trchooks.def).
hooks=($(sed -n 's/^TRACE_HOOK\(_W\)\{0,1\}(\([A-Za-z]*\),.*/TraceSQL\2/p' "$(dirname "$0")/../../trace/trchooks.def"))
wide=$(printf '%s\n' "${hooks[@]}" | grep -c 'W$')
[ ${#hooks[@]} -eq 114 ] && [ "$wide" -eq 37 ] ||
  { echo "FAIL: hook rows ${#hooks[@]}, wide $wide"; fail=1; }
expect "$trace" "${prefix}trc28.so" TraceVersion@VERS_3.52 TraceOpenLogFile@VERS_3.52 \
  TraceCloseLogFile@VERS_3.52 TraceReturn@VERS_3.52 nxTraceInit@VERS_3.52 nxTraceEntry@VERS_3.52 \
  nxTraceExit@VERS_3.52 nxTraceData@VERS_3.52 nxSetTraceLevel@VERS_3.52 \
  $(printf '%s@VERS_3.52 ' "${hooks[@]}")

# The call-trace library carries its own ICU and the driver manager's libraries.
for dep in libicuuc.so.72 libodbc.so.2 libodbcinst.so.2; do
  readelf -d "$trace" | grep -q "NEEDED.*\[$dep\]" || { echo "FAIL: $trace does not need $dep"; fail=1; }
done

# The HTTP client library carries libcurl, OpenSSL and zlib.
for dep in libcurl.so.4 libssl.so.3 libcrypto.so.3 libz.so.1; do
  readelf -d "$curl" | grep -q "NEEDED.*\[$dep\]" || { echo "FAIL: $curl does not need $dep"; fail=1; }
done

# The driver never exports or defines the global operator new.
if nm -D "$driver" | grep -E ' [TW] _Zn[wa]m' >/dev/null; then
  echo "FAIL: driver defines a global operator new"; fail=1
fi
[ $fail -eq 0 ] && echo "all exports as expected"
exit $fail
