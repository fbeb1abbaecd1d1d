// Statement operations not built yet (parameters, data at execution,
// cursor names, positioned operations, catalog functions, cancel): each
// answers IM001 or HYC00 with a record.
#include "odbc/stmt/basestmt.h"

// Each BaseStatement method here answers for one statement operation without carrying it out. The
// ODBC entry points name their function id to notAvailable and hand its SQLRETURN back, while the
// internal int methods go through notBuilt, which posts a record and returns 1. Most parameters
// have no name because nothing reads them, so buffers and lengths stay as the caller passed them,
// except where a method clears its outputs first. The public catalog functions do not call their
// internal counterparts, and no method here depends on another having run.
SQLRETURN BaseStatement::SQLBindParameter(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                          SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notAvailable(SQL_API_SQLBINDPARAMETER);
}
SQLRETURN BaseStatement::SQLBulkOperations(SQLSMALLINT) { return notAvailable(SQL_API_SQLBULKOPERATIONS); }
SQLRETURN BaseStatement::SQLCancel() { return notAvailable(SQL_API_SQLCANCEL); }
// The wide-character entry points pass the plain function id, here SQL_API_SQLCOLUMNPRIVILEGES,
// since ODBC gives the W form no id of its own.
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
// The output pointers are left unwritten, so a caller must look at the return code before it reads
// a type, size, scale or nullability.
SQLRETURN BaseStatement::SQLDescribeParam(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*)
{
    return notAvailable(SQL_API_SQLDESCRIBEPARAM);
}
SQLRETURN BaseStatement::SQLForeignKeysW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                         SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notAvailable(SQL_API_SQLFOREIGNKEYS);
}
SQLRETURN BaseStatement::SQLGetTypeInfo(SQLSMALLINT) { return notAvailable(SQL_API_SQLGETTYPEINFO); }
// The count is not set to 0 on this path; a caller that ignores the return code reads whatever its
// variable held before.
SQLRETURN BaseStatement::SQLNumParams(SQLSMALLINT*) { return notAvailable(SQL_API_SQLNUMPARAMS); }
// In the data-at-execution exchange this call hands out the token of the parameter that wants
// data; here no token is written.
SQLRETURN BaseStatement::SQLParamData(SQLPOINTER*) { return notAvailable(SQL_API_SQLPARAMDATA); }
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
SQLRETURN BaseStatement::SQLPutData(SQLPOINTER, SQLLEN) { return notAvailable(SQL_API_SQLPUTDATA); }
SQLRETURN BaseStatement::SQLSetPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return notAvailable(SQL_API_SQLSETPOS); }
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

namespace {

// Common tail of the internal methods. The record is posted before the return, so a caller only
// has to pass the failure on. The 1 is this class's int failure value, with 0 for success, and not
// an SQLRETURN: there 1 is SQL_SUCCESS_WITH_INFO, so it must not reach the application
// unconverted.
int notBuilt()
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

} // namespace

// Both named outputs are cleared before the failure, so the caller holds a null text of length 0
// instead of stale values. The unnamed output between them is not touched. text and length are
// written without a test and must not be null.
int BaseStatement::getSchemaName(KoWChar** text, std::int32_t*, std::uint32_t* length)
{
    *text = nullptr;
    *length = 0;
    return notBuilt();
}

int BaseStatement::sortCatalogRows(BaseCatalogInfoW*) { return notBuilt(); }

// Zeroing the two references keeps a caller from working with uninitialised bounds. The pair 0 and
// 0 does not itself signal failure; only the return value 1 does.
int BaseStatement::searchForParameterRows(BaseStatement*, int, short, short, std::uint32_t& first,
                                          std::uint32_t& last)
{
    first = 0;
    last = 0;
    return notBuilt();
}

// The string object is not modified, so after the failure it still holds the text as it was
// passed.
int BaseStatement::replaceCOfCClauseW(BaseStatement*, BaseSqlStringW*) { return notBuilt(); }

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

int BaseStatement::SQLStatisticsInternalW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                          SQLUSMALLINT, SQLUSMALLINT, int)
{
    return notBuilt();
}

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

// Neither the text nor its length is read, so the caller still has all of its data after the
// failure.
int BaseStatement::writeTextParam(SQLSMALLINT, const KoWChar*, std::uint64_t) { return notBuilt(); }
int BaseStatement::copyTextParam(SQLSMALLINT, const KoWChar*, std::uint64_t) { return notBuilt(); }
