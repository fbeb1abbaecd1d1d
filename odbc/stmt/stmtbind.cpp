// SQLBindCol: a result column's buffers in the ARD, checked by the next fetch.
#include "odbc/diag/odbcstate.h"
#include "odbc/conn/workarounds.h"
#include "odbc/convert/valtypes.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// The datetime or interval code of a C type, 0 for the others.
SQLSMALLINT intervalCodeOf(SQLSMALLINT cType)
{
    // These three are listed by hand because their C type codes do not lie in the interval range
    // tested below.
    switch (cType) {
    case SQL_C_TYPE_DATE:
        return SQL_CODE_DATE;
    case SQL_C_TYPE_TIME:
        return SQL_CODE_TIME;
    case SQL_C_TYPE_TIMESTAMP:
        return SQL_CODE_TIMESTAMP;
    default:
        // The interval C types run without a gap from 101 to 113, each 100 above its interval
        // code, so SQL_C_INTERVAL_YEAR (101) gives 1.
        if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
            return static_cast<SQLSMALLINT>(cType - 100);
        return 0;
    }
}

// True for the types whose bufferLength must not be negative. For other types a negative length is
// let through.
bool variableLength(SQLSMALLINT cType)
{
    return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY || cType == SQL_C_DEFAULT ||
           cType == SQL_C_NUMERIC || cType == SQL_C_VARBOOKMARK;
}

}  // namespace

// A null value unbinds the column; any other value fills its ARD record. Every return goes through
// standardExit, even when standardEntrance fails.
SQLRETURN BaseStatement::odbcBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                     SQLLEN* indicator)
{
    if (standardEntrance(SQL_API_SQLBINDCOL) != 0)
        return standardExit(SQL_ERROR);
    if (checkStateFor(SQL_API_SQLBINDCOL) != 0)
        return standardExit(SQL_ERROR);
    if (column == 0) {
        // Column 0 is the bookmark, which exists only with bookmarks on.
        if (options.useBookmarks == SQL_UB_OFF) {
            addOdbcError(ODBC_07009);
            return standardExit(SQL_ERROR);
        }
        // One nonzero capability among the three cursor types is enough; HYC00 is raised only when
        // all three are 0.
        if (getCursorCapabilities(SQL_CURSOR_KEYSET_DRIVEN) == 0 && getCursorCapabilities(SQL_CURSOR_DYNAMIC) == 0 &&
            getCursorCapabilities(SQL_CURSOR_STATIC) == 0) {
            addOdbcError(ODBC_HYC00);
            return standardExit(SQL_ERROR);
        }
    }
    // Only a real binding grows the ARD. Unbinding a column that has no record must not create
    // one.
    if (value != nullptr && ard->getRecord(static_cast<std::uint32_t>(column)) == nullptr &&
        ard->setCount(column) != 0)
        return standardExit(SQL_ERROR);
    if (value != nullptr && bufferLength < 0 && variableLength(cType)) {
        // A negative length would let a later write run before or past the buffer.
        addOdbcError(ODBC_HY090);
        return standardExit(SQL_ERROR);
    }
    bindFlags |= KO_BIND_BINDINGS_CHANGED;
    // Looked up after setCount, so a record added by the growth above is found.
    BaseRecord* rec = ard->getRecord(static_cast<std::uint32_t>(column));
    if (value == nullptr) {
        // Runs before the pointers are cleared, so on failure the record keeps its old binding.
        if (hooks->unbindFlds() != 0)
            return standardExit(SQL_ERROR);
        if (rec != nullptr) {
            rec->dataPtr = nullptr;
            rec->indicatorPtr = nullptr;
            rec->octetLengthPtr = nullptr;
        }
        std::uint16_t highest = 0;
        // Scans down to the highest column still bound. With a count of 5 and columns 1, 3 and 5
        // bound, unbinding 5 skips 5 and 4 and stops at 3. The bookmark column is not looked at,
        // and 0 means no data column is bound.
        for (std::uint16_t c = static_cast<std::uint16_t>(ard->getCount()); c >= 1; --c) {
            const BaseRecord* r = ard->getRecord(static_cast<std::uint32_t>(c));
            if (r != nullptr && r->dataPtr != nullptr) {
                highest = c;
                break;
            }
        }
        cursor_.maxBoundColumn = highest;
        return standardExit(SQL_SUCCESS);
    }
    if (rec == nullptr) {
        addOdbcError(ODBC_07009);
        return standardExit(SQL_ERROR);
    }
    SQLSMALLINT type = cType;
    const bool odbc2 = connection != nullptr && connection->diagOdbc2Environment();
    // WORKAROUNDS2 0x800: ODBC 3 applications that still bind the ODBC 2 codes.
    const bool oldDateCodes =
        odbc2 || (connection != nullptr &&
                  (static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_ODBC2_DATE_CODES) != 0);
    // Adding 82 turns the ODBC 2 codes 9, 10 and 11 into 91, 92 and 93. This must come before
    // intervalCodeOf, which knows only the newer codes and would return 0 for 9.
    if (oldDateCodes && (type == SQL_C_DATE || type == SQL_C_TIME || type == SQL_C_TIMESTAMP))
        type = static_cast<SQLSMALLINT>(type + 82);
    const SQLSMALLINT code = intervalCodeOf(type);
    SQLLEN length = bufferLength;
    // A nonzero fixed size overrides the caller's length; 0 keeps bufferLength as passed.
    if (const SQLLEN fixed = koFixedCTypeSize(type))
        length = fixed;
    rec->setType(type);
    rec->conciseType = type;
    rec->intervalCode = code;
    rec->dataPtr = value;
    // The one indicator argument serves as both length and null indicator, so both fields share
    // its address.
    rec->octetLengthPtr = indicator;
    rec->indicatorPtr = indicator;
    rec->octetLength = length;
    rec->bindingChanged = 1;
    // Binding can only raise the maximum: rebinding column 2 while it is 5 leaves 5. Lowering it
    // is left to the unbind scan.
    if (column > cursor_.maxBoundColumn)
        cursor_.maxBoundColumn = column;
    return standardExit(SQL_SUCCESS);
}
