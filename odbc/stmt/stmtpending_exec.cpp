// Prepare, execute, more results, row count and result-column
// description until they are built: each answers IM001.  The bodies here
// move out one by one as the operations get their own files.
#include "odbc/stmt/basestmt.h"

SQLRETURN BaseStatement::SQLColAttributeW(SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*)
{
    return notAvailable(SQL_API_SQLCOLATTRIBUTE);
}
SQLRETURN BaseStatement::SQLDescribeColW(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*,
                                         SQLSMALLINT*, SQLSMALLINT*)
{
    return notAvailable(SQL_API_SQLDESCRIBECOL);
}
SQLRETURN BaseStatement::SQLExecDirectW(SQLWCHAR*, SQLINTEGER) { return notAvailable(SQL_API_SQLEXECDIRECT); }
SQLRETURN BaseStatement::SQLExecute() { return notAvailable(SQL_API_SQLEXECUTE); }
SQLRETURN BaseStatement::SQLMoreResults() { return notAvailable(SQL_API_SQLMORERESULTS); }
SQLRETURN BaseStatement::SQLNumResultCols(SQLSMALLINT*) { return notAvailable(SQL_API_SQLNUMRESULTCOLS); }
SQLRETURN BaseStatement::SQLPrepareW(SQLWCHAR*, SQLINTEGER) { return notAvailable(SQL_API_SQLPREPARE); }
SQLRETURN BaseStatement::SQLRowCount(SQLLEN*) { return notAvailable(SQL_API_SQLROWCOUNT); }

int BaseStatement::calcNumResultCols()
{
    // A positioned statement has no result; anything else keeps its IRD.
    if (sqlPositioned != 0) {
        numResultCols = 0;
        describeFlags |= KO_DESCR_DESCRIBED;
        return 0;
    }
    numResultCols = static_cast<std::uint16_t>(ird->getCount());
    return 0;
}

int BaseStatement::execute(SQLUSMALLINT, unsigned short* needData, unsigned short*)
{
    *needData = 0;
    addOdbcError(ODBC_IM001);
    return 1;
}
