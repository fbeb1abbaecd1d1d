// Public operations of the test statement over its hooks, standing in for
// the framework's own prepare, execute, fetch and get data until those
// exist.  They keep the framework's state rules (checkStateFor).
#include "odbc/convert/basestr.h"
#include "testdriver/teststmt.h"

int TestStatement::finishExecute()
{
    if (executePreparedStmt() != 0 || calcNumResultCols() != 0)
        return 1;
    if (numResultCols > 0) {
        affectedRowCount = -1;
        state = KO_STMT_CURSOR_OPEN;
        rowsetStart = 0;
        return 0;
    }
    SQLLEN n = -1;
    if (rowCount(&n) != 0)
        return 1;
    affectedRowCount = n;
    state = KO_STMT_EXECUTED;
    return 0;
}

SQLRETURN TestStatement::SQLPrepareW(SQLWCHAR* text, SQLINTEGER length)
{
    if (standardEntrance(SQL_API_SQLPREPARE) != 0 || checkStateFor(SQL_API_SQLPREPARE) != 0)
        return standardExit(SQL_ERROR);
    resetToAllocated(0, 0);
    if (compileText(reinterpret_cast<const KoWChar*>(text), length) != 0 || calcNumResultCols() != 0) {
        resetToAllocated(0, 0);
        return standardExit(SQL_ERROR);
    }
    execKind = KO_EXEC_PREPARED;
    state = KO_STMT_PREPARED;
    return standardExit(SQL_SUCCESS);
}

SQLRETURN TestStatement::SQLExecute()
{
    if (standardEntrance(SQL_API_SQLEXECUTE) != 0 || checkStateFor(SQL_API_SQLEXECUTE) != 0)
        return standardExit(SQL_ERROR);
    sqlVerb = verb;
    return standardExit(finishExecute() == 0 ? SQL_SUCCESS : SQL_ERROR);
}

SQLRETURN TestStatement::SQLExecDirectW(SQLWCHAR* text, SQLINTEGER length)
{
    if (standardEntrance(SQL_API_SQLEXECDIRECT) != 0 || checkStateFor(SQL_API_SQLEXECDIRECT) != 0)
        return standardExit(SQL_ERROR);
    if (state != KO_STMT_ALLOCATED)
        resetToAllocated(0, 0);
    if (compileText(reinterpret_cast<const KoWChar*>(text), length) != 0)
        return standardExit(SQL_ERROR);
    execKind = KO_EXEC_DIRECT;
    sqlVerb = verb;
    return standardExit(finishExecute() == 0 ? SQL_SUCCESS : SQL_ERROR);
}

SQLRETURN TestStatement::SQLNumResultCols(SQLSMALLINT* count)
{
    if (standardEntrance(SQL_API_SQLNUMRESULTCOLS) != 0 || checkStateFor(SQL_API_SQLNUMRESULTCOLS) != 0)
        return standardExit(SQL_ERROR);
    if (count != nullptr)
        *count = static_cast<SQLSMALLINT>(numResultCols);
    return standardExit(SQL_SUCCESS);
}

SQLRETURN TestStatement::SQLFetch()
{
    if (standardEntrance(SQL_API_SQLFETCH) != 0 || checkStateFor(SQL_API_SQLFETCH) != 0)
        return standardExit(SQL_ERROR);
    unsigned short end = 0;
    if (fetchRow(&end) != 0)
        return standardExit(SQL_ERROR);
    lastGetDataCol = 0;
    getDataSourceOffset = 0;
    piecesDone = 0;
    if (end != 0) {
        rowsetStart = -1;
        return standardExit(SQL_NO_DATA);
    }
    rowsetStart = currentRow + 1;
    rowInRowset = 0;
    return standardExit(SQL_SUCCESS);
}

SQLRETURN TestStatement::SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                    SQLLEN* indicator)
{
    if (standardEntrance(SQL_API_SQLGETDATA) != 0 || checkStateFor(SQL_API_SQLGETDATA) != 0)
        return standardExit(SQL_ERROR);
    if (rowsetStart == 0 || rowsetStart == -1) {
        addOdbcError(ODBC_24000);
        return standardExit(SQL_ERROR);
    }
    if (column != lastGetDataCol || cType != lastGetDataType) {
        lastGetDataCol = column;
        lastGetDataType = cType;
        getDataSourceOffset = 0;
        piecesDone = 0;
    } else if (piecesDone != 0) {
        return standardExit(SQL_NO_DATA);
    }
    BaseOutString out(value, bufferLength < 0 ? 0 : static_cast<std::int64_t>(bufferLength), indicator, nullptr,
                      cType == SQL_C_WCHAR ? KO_CP_UCS2 : KO_CP_LOCALE);
    return standardExit(getData(column, cType, &out) == 0 ? SQL_SUCCESS : SQL_ERROR);
}

SQLRETURN TestStatement::SQLRowCount(SQLLEN* count)
{
    if (standardEntrance(SQL_API_SQLROWCOUNT) != 0 || checkStateFor(SQL_API_SQLROWCOUNT) != 0)
        return standardExit(SQL_ERROR);
    if (count != nullptr)
        *count = static_cast<SQLLEN>(affectedRowCount);
    return standardExit(SQL_SUCCESS);
}
