#include "core/ramgbvar.h"
#include "odbc/stmt/basestmt.h"

// ---- statement ----

BaseStatement::BaseStatement(BaseConnection* owner)
    : connection(owner), diagnostics(owner), errorList(&diagnostics)
{
    connection->statements.append(this);
}

BaseStatement::~BaseStatement()
{
    handleTag = KO_TAG_FREED;
    delete implicitArd;
    delete implicitApd;
    delete ird;
    delete ipd;
    delete describeIpd;
    ramFreeC(cursorName);
    discardSavedSql();
    delete keptSql;
    if (connection->statements.contains(this))
        connection->statements.unlink(this);
}

// The statement's own descriptors; 0, or 1 with the memory error posted.
int BaseStatement::initialize()
{
    implicitArd = new BaseAXDWR(connection, KO_DESC_IMPLICIT);
    implicitApd = new BaseAXDWR(connection, KO_DESC_IMPLICIT);
    ird = new BaseIRDWR(connection, this);
    ipd = new BaseIPDWR(connection, this);
    describeIpd = new BaseIPDWR(connection, this);
    if (implicitArd == nullptr || implicitApd == nullptr || ird == nullptr || ipd == nullptr ||
        describeIpd == nullptr)
        return 1;
    implicitApd->isImplicitApd = 1;
    ard = implicitArd;
    apd = implicitApd;
    return 0;
}

int BaseStatement::nonStdColAttributes(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*)
{
    addOdbcError(ODBC_HY091);
    return 1;
}

void BaseStatement::descriptorFreed(BaseDescriptor* descriptor)
{
    if (apd == descriptor)
        apd = implicitApd;
    if (ard == descriptor) {
        ard = implicitArd;
        bindFlags |= 0x2;
    }
}

int BaseStatement::standardEntrance(unsigned short functionId)
{
    KoCriticalSection* lock = connection->getCallLock();
    if (lock == nullptr && connection->threadingMode == THREADSAFE)
        lock = &statementLock;
    if (lock != nullptr)
        lock->enter();
    lockedByEntrance_ = lock;
    errorList->clearForCall(functionId);
    KoErrorKeeper::setErrorList(errorList);
    return 0;
}

SQLRETURN BaseStatement::standardExit(SQLRETURN rc)
{
    rc = errorList->exitResult(rc);
    errorList->resetDynamicFunction();
    KoErrorKeeper::giveUpErrorList();
    errorList->sortForReading();
    KoCriticalSection* lock = lockedByEntrance_;
    lockedByEntrance_ = nullptr;
    if (lock != nullptr)
        lock->leave();
    return rc;
}

SQLRETURN BaseStatement::notAvailable(unsigned short functionId)
{
    if (standardEntrance(functionId) == 0)
        addOdbcError(ODBC_IM001);
    return standardExit(SQL_ERROR);
}

SQLRETURN BaseStatement::SQLBindCol(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notAvailable(SQL_API_SQLBINDCOL);
}
SQLRETURN BaseStatement::SQLBindParameter(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                          SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notAvailable(SQL_API_SQLBINDPARAMETER);
}
SQLRETURN BaseStatement::SQLBulkOperations(SQLSMALLINT) { return notAvailable(SQL_API_SQLBULKOPERATIONS); }
SQLRETURN BaseStatement::SQLCancel() { return notAvailable(SQL_API_SQLCANCEL); }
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
SQLRETURN BaseStatement::SQLDescribeParam(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*)
{
    return notAvailable(SQL_API_SQLDESCRIBEPARAM);
}
SQLRETURN BaseStatement::SQLExtendedFetch(SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*)
{
    return notAvailable(SQL_API_SQLEXTENDEDFETCH);
}
SQLRETURN BaseStatement::SQLFetch() { return notAvailable(SQL_API_SQLFETCH); }
SQLRETURN BaseStatement::SQLFetchScroll(SQLSMALLINT, SQLLEN) { return notAvailable(SQL_API_SQLFETCHSCROLL); }
SQLRETURN BaseStatement::SQLForeignKeysW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                         SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notAvailable(SQL_API_SQLFOREIGNKEYS);
}
SQLRETURN BaseStatement::SQLGetData(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notAvailable(SQL_API_SQLGETDATA);
}
SQLRETURN BaseStatement::SQLGetTypeInfo(SQLSMALLINT) { return notAvailable(SQL_API_SQLGETTYPEINFO); }
SQLRETURN BaseStatement::SQLNumParams(SQLSMALLINT*) { return notAvailable(SQL_API_SQLNUMPARAMS); }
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
SQLRETURN BaseStatement::SQLSetScrollOptions(SQLUSMALLINT, SQLLEN, SQLUSMALLINT)
{
    return notAvailable(SQL_API_SQLSETSCROLLOPTIONS);
}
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

