// Statement operations not built yet: the catalog helpers of the procedure
// parameter description that work on another statement's catalog rows.
// Each answers HYC00 with a record.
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

