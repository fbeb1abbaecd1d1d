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
