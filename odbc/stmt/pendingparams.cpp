// Statement operations not built yet: parameters, their description and
// data at execution. Each answers IM001 or HYC00 with a record.
#include "odbc/stmt/basestmt.h"

namespace {

int notBuilt()
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

} // namespace

SQLRETURN BaseStatement::SQLBindParameter(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                          SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notAvailable(SQL_API_SQLBINDPARAMETER);
}

SQLRETURN BaseStatement::SQLDescribeParam(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*)
{
    return notAvailable(SQL_API_SQLDESCRIBEPARAM);
}

SQLRETURN BaseStatement::SQLNumParams(SQLSMALLINT*) { return notAvailable(SQL_API_SQLNUMPARAMS); }

SQLRETURN BaseStatement::SQLParamData(SQLPOINTER*) { return notAvailable(SQL_API_SQLPARAMDATA); }

SQLRETURN BaseStatement::SQLPutData(SQLPOINTER, SQLLEN) { return notAvailable(SQL_API_SQLPUTDATA); }

int BaseStatement::sortCatalogRows(BaseCatalogInfoW*) { return notBuilt(); }

int BaseStatement::searchForParameterRows(BaseStatement*, int, short, short, std::uint32_t& first,
                                          std::uint32_t& last)
{
    first = 0;
    last = 0;
    return notBuilt();
}

int BaseStatement::writeTextParam(SQLSMALLINT, const KoWChar*, std::uint64_t) { return notBuilt(); }

int BaseStatement::copyTextParam(SQLSMALLINT, const KoWChar*, std::uint64_t) { return notBuilt(); }

int BaseStatement::getSchemaName(KoWChar** text, std::int32_t*, std::uint32_t* length)
{
    *text = nullptr;
    *length = 0;
    return notBuilt();
}
