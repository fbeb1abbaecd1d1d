// Column binding, fetch, get data and the static-cursor spool until they
// are built.  The bodies here move out one by one as the operations get
// their own files.
#include "odbc/stmt/basestmt.h"

SQLRETURN BaseStatement::SQLBindCol(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notAvailable(SQL_API_SQLBINDCOL);
}
SQLRETURN BaseStatement::SQLExtendedFetch(SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*)
{
    return notAvailable(SQL_API_SQLEXTENDEDFETCH);
}
SQLRETURN BaseStatement::SQLFetchScroll(SQLSMALLINT, SQLLEN) { return notAvailable(SQL_API_SQLFETCHSCROLL); }
SQLRETURN BaseStatement::SQLFetch() { return notAvailable(SQL_API_SQLFETCH); }
SQLRETURN BaseStatement::SQLGetData(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notAvailable(SQL_API_SQLGETDATA);
}

int BaseStatement::fetchStaticRow(SQLLEN row, unsigned short* status, int)
{
    *status = row > staticRowsCached ? 3 : 0;
    return 0;
}

int BaseStatement::cacheStaticRows()
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

int BaseStatement::getStaticData(SQLUSMALLINT, SQLSMALLINT, BaseOutString*)
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

int BaseStatement::getDataAsInternal(SQLUSMALLINT, BaseOutString*, void*, std::int64_t, std::int64_t*,
                                     std::int32_t*, int*)
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

SQLSMALLINT BaseStatement::StaticCursorMapSqlTypeToCType(SQLSMALLINT, SQLUSMALLINT, const BaseIRDRecord*)
{
    return SQL_C_WCHAR;
}

int BaseStatement::getNumRows(SQLULEN*)
{
    // Only an open scrollable result has a row count to probe for.
    addOdbcError(state == KO_STMT_CURSOR_OPEN ? ODBC_HYC00 : ODBC_24000);
    return 1;
}
