// The static cursor emulated over a forward-only result: execute reads the
// whole result into the spool, scrolling reads rows back by number, and
// get data converts spooled values into the application's types.
#include <chrono>
#include <cstring>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "odbc/convert/convfromc.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// Internal type of a value read as cType; fixed-size forms give their length.
std::int32_t internalTypeFor(SQLSMALLINT cType, int unsignedColumn)
{
    switch (cType) {
    case SQL_C_NUMERIC: return KO_IT_DECIMAL;
    case SQL_C_LONG: return unsignedColumn ? KO_IT_UINTEGER : KO_IT_INTEGER;
    case SQL_C_SHORT: return unsignedColumn ? KO_IT_USMALLINT : KO_IT_SMALLINT;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: return KO_IT_DOUBLE;
    case SQL_C_TYPE_DATE: return KO_IT_DATE;
    case SQL_C_TYPE_TIME: return KO_IT_TIME;
    case SQL_C_TYPE_TIMESTAMP: return KO_IT_TIMESTAMP;
    case SQL_C_UTINYINT: return KO_IT_UTINYINT;
    case SQL_C_UBIGINT: return KO_IT_UBIGINT;
    case SQL_C_STINYINT: return KO_IT_TINYINT;
    case SQL_C_SBIGINT: return KO_IT_BIGINT;
    case SQL_C_ULONG: return KO_IT_UINTEGER;
    case SQL_C_USHORT: return KO_IT_USMALLINT;
    case SQL_C_SLONG: return KO_IT_INTEGER;
    case SQL_C_SSHORT: return KO_IT_SMALLINT;
    case SQL_C_BIT: return KO_IT_BIT;
    case SQL_C_TINYINT: return unsignedColumn ? KO_IT_UTINYINT : KO_IT_TINYINT;
    case SQL_C_BINARY: return KO_IT_BINARY;
    case SQL_C_GUID: return KO_IT_GUID;
    default: return KO_IT_CHAR;  // text and intervals
    }
}

}  // namespace

KoColumnDesc describeColumn(const BaseRecord* rec)
{
    KoColumnDesc d;
    d.sqlType = rec->type;
    const bool sized = isSqlCharacterOrBinary(rec->type);
    d.columnSize = sized ? rec->length : rec->precision;
    d.octetLength = rec->octetLength;
    d.scale = rec->scale;
    d.unsignedFlag = (rec->attributeFlags & KO_REC_UNSIGNED) != 0;
    d.codePage = static_cast<const BaseIRDRecord*>(rec)->codePage != 0
                     ? static_cast<const BaseIRDRecord*>(rec)->codePage
                     : KO_PAGE_UTF8;
    return d;
}

SQLSMALLINT BaseStatementHooks::StaticCursorMapSqlTypeToCType(SQLSMALLINT sqlType, SQLUSMALLINT, const BaseIRDRecord* rec)
{
    const SQLSMALLINT cType = BaseMapSqlTypeToCType(sqlType, 0);
    if (cType != SQL_C_CHAR || rec == nullptr)
        return cType;
    // Text in another page than the application's is kept in UTF-16, so
    // that nothing the narrow page cannot hold is lost in the spool.
    KoFetchExtras* x = framework() != nullptr ? fetchExtras(framework()) : nullptr;
    const std::int64_t page = rec->codePage != 0 ? rec->codePage : KO_PAGE_UTF8;
    return x != nullptr && page != x->context.getAppCodePage() ? static_cast<SQLSMALLINT>(SQL_C_WCHAR) : cType;
}

namespace {

// Whether the driver streams the column's values read as cType.
bool spoolStreams(const KoFetchExtras* x, SQLSMALLINT sqlType, SQLSMALLINT cType)
{
    if (!x->streamValues || (cType != SQL_C_CHAR && cType != SQL_C_WCHAR && cType != SQL_C_BINARY))
        return false;
    return sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR || sqlType == SQL_LONGVARBINARY ||
           isSqlCharacterOrBinary(sqlType);
}

}  // namespace

int BaseStatement::baseGetDataAsInternal(SQLUSMALLINT column, BaseOutString* out, void* valueBuffer,
                                     std::int64_t valueBufferSize, std::int64_t* valueLength,
                                     std::int32_t* internalType, int* truncated)
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    BaseIRDRecord* rec = static_cast<BaseIRDRecord*>(ird->getRecord(static_cast<std::uint32_t>(column)));
    const SQLSMALLINT cType = hooks->StaticCursorMapSqlTypeToCType(rec->type, column, rec);
    // The spool keeps wide text in UTF-16 whatever the application's wide
    // page: the driver's reads for it take UTF-16 meanwhile.
    const StatementWidePage utf16(this, KO_PAGE_UTF16LE);
    resetGetDataState(this);
    const KoSize mark = errorList->getCount();
    *internalType = internalTypeFor(cType, (rec->attributeFlags & KO_REC_UNSIGNED) != 0);
    *truncated = 0;
    // At most the connection's long-column length is kept of one value.
    const std::int64_t term = cType == SQL_C_WCHAR ? 2 : (cType == SQL_C_CHAR ? 1 : 0);
    std::int64_t room = out->bufferSize - term;
    const std::int64_t keep = x->staticLongColBuffLen < 1000 ? 1000 : x->staticLongColBuffLen;
    if (room > keep)
        room = keep;
    SQLLEN length = 0;
    out->len64 = nullptr;
    out->len32 = nullptr;
    if (spoolStreams(x, rec->type, cType)) {
        // A long value comes through the driver's converter, once, as far as the spool keeps it.
        KoMemorySink* sink = x->pools.getMemorySink(out->buffer, static_cast<std::uint64_t>(room + term));
        if (sink == nullptr)
            return 1;
        int isNull = 0;
        KoDataConverter* converter = nullptr;
        KoAppPrecision precision;
        KoCellRead read;
        cellRead(this, x, column, cType, &precision, &read);
        if (hooks->getBinaryCharacterData(column, cType, sink, &isNull, rec, &converter, read) != 0 || isNull ||
            converter == nullptr) {
            if (converter != nullptr)
                x->pools.freeConverter(converter, converter->convertType);
            else
                x->pools.freeSink(sink, KO_SINK_MEMORY);
            if (!isNull)
                return 1;
            *valueLength = -1;
            return 0;
        }
        const int rc = converter->convert();
        length = static_cast<SQLLEN>(sink->written);
        *truncated = sink->truncated != 0 ? 1 : 0;
        x->pools.freeConverter(converter, converter->convertType);
        if (rc != 0)
            return 1;
    } else {
        BaseOutString cell(out->buffer, out->bufferSize, &length, static_cast<SQLLEN*>(nullptr),
                           cType == SQL_C_WCHAR ? static_cast<koCPType>(KO_CPKIND_UTF16) : KO_CP_LOCALE);
        if (readCell(column, cType, &cell) != 0)
            return 1;
        if (length == SQL_NULL_DATA) {
            errorList->trimTo(mark);
            *valueLength = -1;
            return 0;
        }
        if (length == SQL_NO_TOTAL || length > room) {
            length = static_cast<SQLLEN>(room);
            *truncated = 1;
        }
    }
    errorList->trimTo(mark);  // a cut value is marked, not announced now
    if (cType == SQL_C_WCHAR)
        length &= ~static_cast<SQLLEN>(1);
    if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY) {
        // Text and bytes are kept as they came, in the spool's code page.
        if (length > valueBufferSize) {
            length = static_cast<SQLLEN>(valueBufferSize);
            *truncated = 1;
        }
        std::memcpy(valueBuffer, out->buffer, static_cast<size_t>(length));
        *valueLength = length;
        return 0;
    }
    // Everything else, intervals among them, becomes its internal value:
    // an interval structure is kept as its text.
    KoColumnDesc desc = describeColumn(rec);
    if (rec->decodeType != 0)
        desc.sqlType = rec->decodeType;
    std::int64_t result = 0;
    if (::convertCToInternal(&x->context, cType, desc, out->buffer, length, *internalType, desc.codePage, valueBuffer,
                           &result, valueBufferSize, column, nullptr) != 0)
        return 1;
    errorList->trimTo(mark);
    *valueLength = result;
    return 0;
}

int BaseStatement::baseCacheStaticRows()
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    cursor_.staticRowsCached = 0;
    x->spoolReady = false;
    if (x->spool.start(prep_.numResultCols) != 0)
        return 1;
    const std::int64_t keep = x->staticLongColBuffLen < 1000 ? 1000 : x->staticLongColBuffLen;
    // One read buffer (room for the longest text in UTF-16 and a terminator)
    // and one internal-value buffer for the whole run.
    const std::int64_t readSize = keep * 4 + 8;
    const std::int64_t valueSize = keep * 3 + 7 > 1008 ? keep * 3 + 7 : 1008;
    unsigned char* readBuffer = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(readSize)));
    unsigned char* valueBuffer = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(valueSize)));
    int rc = readBuffer == nullptr || valueBuffer == nullptr ? 1 : 0;
    // The query time-out bounds the whole spool, not only each row's wait:
    // an answer that keeps paging must not fill the disk.
    const std::int64_t timeout = static_cast<std::int64_t>(options.queryTimeout);
    const auto start = std::chrono::steady_clock::now();
    while (rc == 0) {
        if (timeout > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(timeout)) {
            addOdbcError(ODBC_HYT00);
            rc = 1;
            break;
        }
        unsigned short end = 0;
        if (hooks->fetchRow(&end) != 0) {
            rc = 1;
            break;
        }
        if (end)
            break;
        for (SQLUSMALLINT c = 1; c <= prep_.numResultCols && rc == 0; ++c) {
            bindFlags &= ~KO_BIND_GETDATA_COLUMN_DONE;
            SQLLEN ignored = 0;
            BaseOutString read(readBuffer, readSize, &ignored, static_cast<SQLLEN*>(nullptr));
            std::int64_t length = 0;
            std::int32_t type = 0;
            int cut = 0;
            if (hooks->getDataAsInternal(c, &read, valueBuffer, valueSize, &length, &type, &cut) != 0 ||
                x->spool.addCell(valueBuffer, length, type, cut) != 0)
                rc = 1;
        }
        if (rc == 0 && x->spool.endRow() != 0)
            rc = 1;
    }
    ramFreeC(readBuffer);
    ramFreeC(valueBuffer);
    resetGetDataState(this);
    if (rc != 0) {
        // Nothing of a spool that could not be finished is kept.
        x->spool.clear();
        return 1;
    }
    cursor_.staticRowsCached = static_cast<std::int64_t>(x->spool.rows());
    x->spoolReady = true;
    errorList->cursorRowCount = cursor_.staticRowsCached;
    return 0;
}

int BaseStatement::baseFetchStaticRow(SQLLEN row, unsigned short* status, int)
{
    *status = row < 1 || row > cursor_.staticRowsCached ? SQL_ROW_NOROW : SQL_ROW_SUCCESS;
    return 0;
}

int BaseStatement::baseGetStaticData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out)
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    return getSpooledData(&x->spool, static_cast<std::uint64_t>(cursor_.rowsetStart() + cursor_.rowInRowset()), column, cType, out);
}

int BaseStatement::getSpooledData(StaticSpool* spool, std::uint64_t row, SQLUSMALLINT column, SQLSMALLINT cType,
                                  BaseOutString* out)
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    KoSpoolCell cell;
    if (spool->readCell(row, column, &cell) != 0)
        return 1;
    if (cell.truncated == KO_SPOOL_UNREADABLE) {
        *addOdbcError(ODBC_HY000, KO_MSG_SPOOL_UNREADABLE) << static_cast<int>(column);
        return 1;
    }
    if (cell.length < 0)
        return out->setNull(terminatorSize(cType));
    const BaseIRDRecord* rec = static_cast<const BaseIRDRecord*>(ird->getRecord(static_cast<std::uint32_t>(column)));
    KoColumnDesc desc = describeColumn(rec);
    const SQLSMALLINT spoolType = hooks->StaticCursorMapSqlTypeToCType(rec->decodeType != 0 ? rec->decodeType : rec->type,
                                                                column, rec);
    if (spoolType == SQL_C_WCHAR)
        desc.codePage = KO_PAGE_UTF16LE;
    else if (spoolType == SQL_C_CHAR)
        desc.codePage = x->context.getAppCodePage();
    // The value comes back whole for every piece; the position is the get-data state's.
    unsigned char* value = nullptr;
    if (cell.length > 0) {
        value = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(cell.length)));
        if (value == nullptr)
            return 1;
        if (spool->readValue(cell, 0, value, static_cast<std::uint64_t>(cell.length)) != 0) {
            ramFreeC(value);
            return 1;
        }
    }
    static const unsigned char empty = 0;
    // The application's precisions apply as they do to a value the driver reads.
    KoAppPrecision precision;
    const KoAppPrecision* app = applicationPrecision(this, column, cType, &precision);
    const KoSize mark = errorList->getCount();
    const int rc = ::convertInternalToC(&x->context, &x->getData, column, desc, cType, out,
                                      value != nullptr ? value : &empty, static_cast<std::uint64_t>(cell.length),
                                      cell.type, app);
    ramFreeC(value);
    if (rc != 0)
        return 1;
    const bool warned = errorList->getCount() > mark;
    const KoError* last = warned ? errorList->getErrorAt(errorList->getCount() - 1) : nullptr;
    if (warned && (last->getOdbcErrorNumber() == ODBC_01004 || !last->isWarning()))
        return 0;
    if (cell.truncated)
        *addOdbcWarning(ODBC_01004, KO_MSG_STORED_TRUNCATED) << static_cast<int>(column);
    return 0;
}
