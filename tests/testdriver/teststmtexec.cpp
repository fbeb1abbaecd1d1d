// Parameter values of the test statement: what a service would check of a
// value before it accepts the set.
#include <cstring>

#include "testdriver/teststmt.h"
#include "odbc/stmt/stmt_access.h"

int TestStatement::bindParam(const KoParamValue& v)
{
    const SQLUSMALLINT param = v.number;
    const void* data = v.data;
    const std::int64_t length = v.length;
    auto* a = static_cast<BaseAXDRecord*>(stmtAccess(this).apd()->getRecord(static_cast<SQLSMALLINT>(param)));
    if (a != nullptr && data != nullptr && length >= static_cast<std::int64_t>(sizeof(SQLINTEGER)) &&
        (a->type == SQL_C_SLONG || a->type == SQL_C_LONG)) {
        SQLINTEGER value = 0;
        std::memcpy(&value, data, sizeof(value));
        if (value < 0) {
            addOdbcError(ODBC_22003);
            return 1;
        }
    }
    ++valuesBound;
    return 0;
}
