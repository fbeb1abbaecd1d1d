// Statement attribute 1053: the open result set written as an XML document
// through the statement's own fetch and get data, the cursor put back where
// it was afterwards.
#include "odbc/stmt/stmtxml.h"

#include <cstring>

#include "core/cpconv.h"
#include "odbc/bulk/xpst.h"
#include "core/ramgbvar.h"
#include "odbc/convert/cpxlate.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/stmtfetch.h"

namespace {

const KoWChar kInternalError[] = {'I', 'n', 't', 'e', 'r', 'n', 'a', 'l', 'E', 'r', 'r', 'o', 'r', 0};

// Decimal and numeric columns count as character data so that their digits travel as text and lose
// nothing in a binary number. convertSQLToXMLCType asks this first, which is why its own switch
// has no case for them.
bool isCharacterColumn(int sqlType)
{
    switch (sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: case -95: case -96: case -97: case SQL_NUMERIC: case SQL_DECIMAL:
        return true;
    default:
        return false;
    }
}

// The file name of the attribute: length units (never past a terminator),
// a terminated text for a negative length, "InternalError" for 0.
KoWChar* copyFileName(const void* value, int length)
{
    const KoWChar* text = static_cast<const KoWChar*>(value);
    // Tested before the null check, so length 0 gives a name even with a null value. persistAsXML
    // relies on this: a null result for length 0 can only be a memory failure.
    if (length == 0)
        return ramAllocStrW(kInternalError);
    if (text == nullptr)
        return nullptr;
    if (length < 0)
        return ramAllocStrW(text);
    // Whichever comes first ends the name: a length of 10 over the text "a.xml" copies 5 units.
    long units = 0;
    while (units < length && text[units] != 0)
        ++units;
    // The copy belongs to the caller, who releases it with ramFreeC.
    return ramAllocStrW(text, units);
}

// Bytes of a UTF-8 text cut at an arbitrary byte, without a broken
// character at its end.
std::uint64_t wholeUtf8(const unsigned char* text, std::uint64_t length)
{
    // Steps back over trailing continuation bytes (10xxxxxx) to the byte that leads them. For E2
    // 82 AC cut to E2 82, back is 1 and start is 1, so the lead is E2; it needs 2 bytes, has 1,
    // and the result is 0. With all three bytes present back is 2 and the full length 3 is
    // returned.
    std::uint64_t start = length;
    int back = 0;
    while (start > 0 && back < 4 && (text[start - 1] & 0xC0) == 0x80) {
        --start;
        ++back;
    }
    // An empty text, or one of continuation bytes alone, has no lead to judge by and keeps its
    // length.
    if (start == 0)
        return length;
    const unsigned char lead = text[start - 1];
    // The number of continuation bytes the lead calls for; 0 for ASCII, so a text ending in a
    // plain character is never shortened.
    const int need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    return need > back ? start - 1 : length;
}

}  // namespace

SQLSMALLINT convertSQLToXMLCType(SQLSMALLINT sqlType, int isUnsigned)
{
    if (isCharacterColumn(sqlType))
        return SQL_C_CHAR;
    switch (sqlType) {
    case SQL_INTEGER: return isUnsigned ? SQL_C_ULONG : SQL_C_SLONG;
    case SQL_SMALLINT: return isUnsigned ? SQL_C_USHORT : SQL_C_SSHORT;
    case SQL_TINYINT: return isUnsigned ? SQL_C_UTINYINT : SQL_C_STINYINT;
    case SQL_BIGINT: return isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT;
    case SQL_FLOAT: case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_C_BINARY;
    default: return 0;
    }
}

// On success the caller owns the array and releases it with FreeColumnDesc. On failure the output
// stays null, which FreeColumnDesc accepts, so a caller can clean up the same way in both cases.
int GetColumnInfo(XML_PERSIST_COL_DESC** out, std::uint16_t count, BaseIRD* ird)
{
    *out = nullptr;
    XML_PERSIST_COL_DESC* columns =
        static_cast<XML_PERSIST_COL_DESC*>(ramAllocC(static_cast<int>(count * sizeof(XML_PERSIST_COL_DESC))));
    if (columns == nullptr)
        return 1;
    // A column without a record keeps these zeros in all fields but its name.
    std::memset(columns, 0, count * sizeof(XML_PERSIST_COL_DESC));
    for (std::uint16_t i = 0; i < count; ++i) {
        // IRD records are numbered from 1 for the columns, the array from 0.
        const BaseRecord* rec = ird->getRecord(static_cast<std::uint32_t>(i + 1));
        static const KoWChar empty[1] = {0};
        // A missing name becomes an empty text, so a null here means only that memory ran out.
        KoWChar* name = ramAllocStrW(rec != nullptr && rec->name != nullptr ? rec->name : empty);
        if (name == nullptr) {
            // Entry i has no name yet: a failure at the third column (i = 2) frees names 0 and 1,
            // then the array.
            FreeColumnDesc(columns, i);
            return 1;
        }
        XML_PERSIST_COL_DESC& d = columns[i];
        d.name = name;
        if (rec == nullptr)
            continue;
        // Either length or precision and scale is filled, not both: a DECIMAL(10,2) gets length 0,
        // precision 10 and scale 2.
        const bool numeric = rec->type == SQL_NUMERIC || rec->type == SQL_DECIMAL;
        d.sqlType = rec->type;
        d.length = numeric ? 0 : static_cast<std::uint32_t>(rec->length);
        d.precision = numeric ? rec->precision : 0;
        d.scale = numeric ? rec->scale : 0;
        d.nullable = rec->nullable;
        d.isUnsigned = (rec->attributeFlags & KO_REC_UNSIGNED) != 0 ? 1 : 0;
    }
    *out = columns;
    return 0;
}

void FreeColumnDesc(XML_PERSIST_COL_DESC* columns, std::uint16_t count)
{
    if (columns == nullptr)
        return;
    for (std::uint16_t i = 0; i < count; ++i)
        ramFreeC(columns[i].name);
    ramFreeC(columns);
}

// Appends one column of the current row to values. The buffer must hold capacity + 1 bytes, as the
// terminator is written beyond the data. Returns 0 once the value is appended, 1 on failure.
int BaseStatement::readColumnForXML(SQLUSMALLINT column, SQLSMALLINT cType, unsigned char* buffer,
                                    std::int64_t capacity, void* values)
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    // Read whole, from its start.
    cursor_.lastGetDataCol = 0;
    resetGetDataState(this);
    bindFlags &= ~KO_BIND_GETDATA_COLUMN_DONE;
    SQLLEN indicator = 0;
    // capacity bytes of data and a terminator.
    BaseOutString out(buffer, capacity + 1, &indicator, static_cast<SQLLEN*>(nullptr), KO_CP_LOCALE);
    // On a connection with wide hooks character data come as wide characters
    // with the statement's wide page switched to UTF-8 for the call: the document
    // gets every character, whatever the application's code page holds.
    const bool wide = cType == SQL_C_CHAR && connection != nullptr && connection->settings().declarations.wideHooks;
    int rc;
    if (wide) {
        // Lives only for this block, so the page covers this one read and nothing after it.
        const StatementWidePage utf8(this, KO_PAGE_UTF8);
        rc = baseGetData(this, column, SQL_C_WCHAR, &out, 0, 1);
    } else {
        rc = baseGetData(this, column, cType, &out, 0, 1);
    }
    if (rc != 0)
        return 1;
    // NULL goes in as a null pointer with length -1, which keeps it apart from an empty value,
    // passed as the buffer with length 0.
    if (indicator == SQL_NULL_DATA)
        return XPstTmpDataSetNextData(values, nullptr, -1) != 0 ? 1 : 0;
    // What arrived: a cut value keeps the bytes received, never more.
    std::uint64_t length = indicator >= 0 ? static_cast<std::uint64_t>(indicator) : 0;
    // SQL_NO_TOTAL is negative, so the line above made it 0; the buffer is then taken as full.
    // With a capacity of 3000, an indicator of 5000 also gives 3000.
    if (indicator == SQL_NO_TOTAL || length > static_cast<std::uint64_t>(capacity))
        length = static_cast<std::uint64_t>(capacity);
    if (cType != SQL_C_CHAR)
        return XPstTmpDataSetNextData(values, buffer, static_cast<std::int32_t>(length)) != 0 ? 1 : 0;
    const std::int64_t appPage = x->context.getAppCodePage();
    if (wide || appPage == KO_PAGE_UTF8) {
        // A value cut at the capacity can end inside a character, which would make the document
        // invalid UTF-8.
        length = wholeUtf8(buffer, length);
        return XPstTmpDataSetNextData(values, buffer, static_cast<std::int32_t>(length)) != 0 ? 1 : 0;
    }
    // Text in another application code page becomes UTF-8.
    const std::uint64_t room = length == 0 ? 1 : length * 3;
    unsigned char* converted = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(room)));
    if (converted == nullptr)
        return 1;
    std::uint64_t convertedLength = 0;
    int truncated = 0;
    rc = convertData(&x->context, appPage, buffer, length, KO_PAGE_UTF8, converted, room, &convertedLength, &truncated,
                     0);
    if (rc == 0)
        rc = XPstTmpDataSetNextData(values, converted, static_cast<std::int32_t>(convertedLength)) != 0 ? 1 : 0;
    ramFreeC(converted);
    return rc;
}

int BaseStatement::recordPersistEvent(const void* fileName, int length)
{
    KoWChar* name = copyFileName(fileName, length);
    if (name == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    std::int32_t units = 0;
    while (name[units] != 0)
        ++units;
    // The event takes its length in bytes, hence the units times the unit size, without the
    // terminator.
    BaseBufferedEvent* event = connection->addEventEntry(2, KO_STMT_ATTR_PERSIST_XML, 0, units * static_cast<std::int32_t>(sizeof(KoWChar)),
                                                         name, this);
    ramFreeC(name);
    // The copy is terminated, so the replay's reading in characters stops
    // at its end within the length in bytes.
    return event == nullptr ? 1 : 0;
}

// Each step runs only while failed is unset, and all paths meet at the clean-up and the return to
// the old position. The result stays 1 until XPstClose succeeds.
int BaseStatement::persistAsXML(void* fileName, int length)
{
    KoWChar* name = copyFileName(fileName, length);
    // A null name is a memory failure only where a copy was due. A null fileName with a nonzero
    // length goes on, and XPstCreate gets the null name.
    if (name == nullptr && (length == 0 || fileName != nullptr)) {
        ramAddMemoryError();
        return 1;
    }
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr) {
        ramFreeC(name);
        return 1;
    }
    // Where the cursor stands, to come back to it.
    const std::int64_t savedStart = cursor_.rowsetStart();
    const std::int64_t savedRow = cursor_.rowInRowset();
    // At least 1, so that the restoring fetch asks for a rowset that is not empty.
    const std::int64_t savedRows = cursor_.rowsInRowset() > 0 ? cursor_.rowsInRowset() : 1;

    void* writer = nullptr;
    void* values = nullptr;
    XML_PERSIST_COL_DESC* columns = nullptr;
    unsigned char* buffer = nullptr;
    // Hidden columns are taken to be the last ones: 12 result columns with 2 hidden leave columns
    // 1 to 10.
    const std::uint16_t count = static_cast<std::uint16_t>(prep_.numResultCols - prep_.hiddenColumns);
    std::uint64_t rowCount = 0;
    int result = 1;

    const int created = XPstCreate(name, static_cast<std::uint32_t>(names_.xmlSchemaMode), &writer);
    ramFreeC(name);
    bool failed = created != 0;
    if (!failed && (GetColumnInfo(&columns, count, ird) != 0 || XPstDescribeColumns(writer, columns, count) != 0 ||
                    XPstTmpDataCreate(&values) != 0))
        failed = true;
    // A setting of 400 is raised to 1000 and gives a capacity of 3000; one of 8000 gives 24000.
    const std::int64_t keep = x->staticLongColBuffLen < 1000 ? 1000 : x->staticLongColBuffLen;
    const std::int64_t capacity = 3 * keep;
    if (!failed) {
        buffer = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(capacity + 1)));
        failed = buffer == nullptr;
    }
    unsigned short noData = 0;
    SQLULEN fetched = 0;
    // Starts at the first row wherever the cursor stood, one row at a time. An empty result set
    // sets noData, and the document is still written with its columns and 0 rows.
    if (!failed)
        failed = baseFetch(this, SQL_FETCH_FIRST, 1, 1, FETCH_OP_EXTENDED_FETCH, &fetched, &noData) != 0;
    while (!failed && !noData) {
        ++rowCount;
        // Values are appended row after row with no mark between rows; the row count passed to
        // XPstAppendRowData later gives the division. 3 rows of 4 columns make 12 values.
        for (SQLUSMALLINT c = 1; c <= count && !failed; ++c) {
            const XML_PERSIST_COL_DESC& d = columns[c - 1];
            const SQLSMALLINT cType = convertSQLToXMLCType(static_cast<SQLSMALLINT>(d.sqlType), d.isUnsigned);
            failed = readColumnForXML(c, cType, buffer, capacity, values) != 0;
        }
        if (!failed)
            failed = baseFetch(this, SQL_FETCH_NEXT, 1, 1, FETCH_OP_EXTENDED_FETCH, &fetched, &noData) != 0;
    }
    ramFreeC(buffer);
    buffer = nullptr;
    if (!failed) {
        // The API counts rows in 32 bits, so a larger count fails here instead of wrapping.
        if (rowCount > 0xFFFFFFFFULL || XPstAppendRowData(writer, values, static_cast<std::uint32_t>(rowCount)) != 0) {
            failed = true;
        } else {
            result = XPstClose(writer) != 0 ? 1 : 0;
            // Cleared even when the close failed, so that the clean-up does not cancel a writer
            // already closed.
            writer = nullptr;
        }
    }
    // The clean-up empties the list: what made the call fail is kept aside.
    KoErrorList kept(nullptr, 1);
    kept.moveErrorsFromList(errorList);
    if (writer != nullptr)
        XPstCancel(writer);
    if (values != nullptr)
        XPstTmpDataDestroy(values);
    FreeColumnDesc(columns, count);
    errorList->moveErrorsFromList(&kept);

    // Back where it was: before the start, on its row, or after the end.
    cursor_.lastGetDataCol = 0;
    resetGetDataState(this);
    int restore;
    if (savedStart == 0) {
        // Absolute row 0 is the place before the first row. The noData this brings is expected and
        // is not a failure.
        restore = baseFetch(this, SQL_FETCH_ABSOLUTE, 0, 1, FETCH_OP_EXTENDED_FETCH, &fetched, &noData);
    } else if (savedStart < 0) {
        SQLULEN rows = 0;
        // One past the last row is after the end: with 5 rows, row 6 is asked for.
        restore = getNumRowsCached(&rows);
        if (restore == 0)
            restore = baseFetch(this, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(rows) + 1, 1, FETCH_OP_EXTENDED_FETCH,
                                &fetched, &noData);
    } else {
        restore = baseFetch(this, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(savedStart),
                            static_cast<SQLULEN>(savedRows), FETCH_OP_EXTENDED_FETCH, &fetched, &noData);
        // The row in the rowset counts from 0. A rowset starting at 11 with savedRow 3 goes back
        // to row 14; row 0 is already current after the fetch and needs no second one.
        if (restore == 0 && !noData && savedRow < cursor_.rowsInRowset()) {
            cursor_.moveTo(savedRow);
            if (savedRow != 0) {
                unsigned short status = 0;
                restore = baseFetchRandomRow(this, static_cast<SQLLEN>(savedStart + savedRow), &status, 0);
            }
        }
    }
    // A cursor that could not be put back fails the call even if the document was written.
    if (restore != 0)
        result = 1;
    return result;
}
