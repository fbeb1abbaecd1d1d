// Statement operations not built yet: the catalog functions. Each answers
// IM001 or HYC00 with a record.
#include "odbc/stmt/basestmt.h"

namespace {

int notBuilt()
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

} // namespace

// Like the other entry points here, it leaves its arguments unnamed and unread: null names, bad
// lengths and valid patterns all end in the same notAvailable answer. Only the SQL_API number
// differs from one entry point to the next, and it must be the function's own.
SQLRETURN BaseStatement::SQLColumnPrivilegesW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                              SQLWCHAR*, SQLSMALLINT)
{
    return notAvailable(SQL_API_SQLCOLUMNPRIVILEGES);
}

SQLRETURN BaseStatement::SQLColumnsW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                     SQLWCHAR*, SQLSMALLINT)
{
    return notAvailable(SQL_API_SQLCOLUMNS);
}

SQLRETURN BaseStatement::SQLForeignKeysW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                         SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notAvailable(SQL_API_SQLFOREIGNKEYS);
}

// The type asked for is not looked at, so SQL_ALL_TYPES and a single type number get the same
// answer.
SQLRETURN BaseStatement::SQLGetTypeInfo(SQLSMALLINT) { return notAvailable(SQL_API_SQLGETTYPEINFO); }

SQLRETURN BaseStatement::SQLPrimaryKeysW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notAvailable(SQL_API_SQLPRIMARYKEYS);
}

SQLRETURN BaseStatement::SQLProcedureColumnsW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                              SQLWCHAR*, SQLSMALLINT)
{
    return notAvailable(SQL_API_SQLPROCEDURECOLUMNS);
}

SQLRETURN BaseStatement::SQLProceduresW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notAvailable(SQL_API_SQLPROCEDURES);
}

// The identifier type, scope and nullable values are not range-checked, so a wrong one gets the
// same answer as a right one.
SQLRETURN BaseStatement::SQLSpecialColumnsW(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                            SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT)
{
    return notAvailable(SQL_API_SQLSPECIALCOLUMNS);
}

SQLRETURN BaseStatement::SQLStatisticsW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                        SQLUSMALLINT, SQLUSMALLINT)
{
    return notAvailable(SQL_API_SQLSTATISTICS);
}

SQLRETURN BaseStatement::SQLTablePrivilegesW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notAvailable(SQL_API_SQLTABLEPRIVILEGES);
}

SQLRETURN BaseStatement::SQLTablesW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                    SQLSMALLINT)
{
    return notAvailable(SQL_API_SQLTABLES);
}

// The Internal forms return 0 or 1 instead of an SQLRETURN and go through notBuilt, which is given
// no function number. No result set is made, so a caller must stop at the 1 and not go on to
// fetch.
int BaseStatement::SQLColumnsInternalW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                       SQLWCHAR*, SQLSMALLINT)
{
    return notBuilt();
}

int BaseStatement::SQLSpecialColumnsInternalW(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                              SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT)
{
    return notBuilt();
}

// The last int has no counterpart in SQLStatisticsW; it is ignored with the rest.
int BaseStatement::SQLStatisticsInternalW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                          SQLUSMALLINT, SQLUSMALLINT, int)
{
    return notBuilt();
}

// The trailing unsigned short is likewise an extra over SQLTablesW and has no effect on the
// answer.
int BaseStatement::SQLTablesInternalW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                      SQLWCHAR*, SQLSMALLINT, unsigned short)
{
    return notBuilt();
}

int BaseStatement::SQLColumnPrivilegesInternalW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                                SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notBuilt();
}

int BaseStatement::SQLForeignKeysInternalW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                           SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notBuilt();
}

int BaseStatement::SQLPrimaryKeysInternalW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notBuilt();
}

int BaseStatement::SQLProcedureColumnsInternalW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                                SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notBuilt();
}

int BaseStatement::SQLProceduresInternalW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notBuilt();
}

int BaseStatement::SQLTablePrivilegesInternalW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                               SQLSMALLINT)
{
    return notBuilt();
}
