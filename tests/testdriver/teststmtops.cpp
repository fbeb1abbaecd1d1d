// Public operations of the test statement over its hooks, standing in for
// the framework's own fetch and get data until those exist.  They keep the
// framework's state rules (checkStateFor).
#include "odbc/convert/basestr.h"
#include "testdriver/teststmt.h"

// Moves to the next row through fetchRow and records the position that SQLGetData relies on:
// rowsetStart is the 1-based row, or -1 past the end. Forgetting the last column read makes data
// start afresh on the new row.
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
    // currentRow counts from 0 and rowsetStart from 1, so the first row gives 0 + 1 = 1 and cannot
    // be mistaken for the 0 that SQLGetData refuses.
    rowsetStart = currentRow + 1;
    rowInRowset = 0;
    return standardExit(SQL_SUCCESS);
}

SQLRETURN TestStatement::SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                    SQLLEN* indicator)
{
    if (standardEntrance(SQL_API_SQLGETDATA) != 0 || checkStateFor(SQL_API_SQLGETDATA) != 0)
        return standardExit(SQL_ERROR);
    // 0 and -1 both mean that the cursor stands on no row, so there is no cell to read.
    if (rowsetStart == 0 || rowsetStart == -1) {
        addOdbcError(ODBC_24000);
        return standardExit(SQL_ERROR);
    }
    // Another column or another C type starts the value from its beginning. The same pair again
    // continues it, and gives SQL_NO_DATA once piecesDone is set.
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

