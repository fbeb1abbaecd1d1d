// Statement operations not built yet: positioned updates and bulk
// operations. Each answers IM001 or HYC00 with a record.
#include "odbc/stmt/basestmt.h"

namespace {

int notBuilt()
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

} // namespace

SQLRETURN BaseStatement::SQLBulkOperations(SQLSMALLINT) { return notAvailable(SQL_API_SQLBULKOPERATIONS); }

SQLRETURN BaseStatement::SQLSetPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return notAvailable(SQL_API_SQLSETPOS); }

int BaseStatement::replaceCOfCClauseW(BaseStatement*, BaseSqlStringW*) { return notBuilt(); }
