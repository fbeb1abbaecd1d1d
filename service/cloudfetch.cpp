// Fetching the rows of a result where they stand in the response, and
// handing their values to the framework's conversions.
#include <chrono>
#include <cstring>

#include "core/cpconv.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "odbc/convert/convbound.h"
#include "odbc/convert/convcto.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/stmtpools.h"
#include "service/clouderror.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/cloudresponse.h"
#include "service/connect.h"
#include "service/statemen.h"

namespace {

KoColumnDesc describe(const BaseIRDRecord* rec)
{
    KoColumnDesc d;
    d.sqlType = rec->type;
    d.columnSize = isSqlCharacterOrBinary(rec->type) ? rec->length : rec->precision;
    d.octetLength = rec->octetLength;
    d.scale = rec->scale;
    d.unsignedFlag = (rec->attributeFlags & KO_REC_UNSIGNED) != 0;
    d.codePage = KO_PAGE_UTF8;
    return d;
}

bool isBinarySqlType(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

// A value that could not be read: NULL in the buffer, the reason posted
// with the column's name and position.
int postUnreadable(BaseIRD* results, SQLUSMALLINT column, BaseOutString* out, SQLSMALLINT cType,
                   unsigned short message, std::uint64_t row)
{
    out->setNull(terminatorSize(cType));
    const BaseRecord* rec = results->getRecord(static_cast<std::uint32_t>(column));
    KoError* e = addOdbcError(ODBC_HY000, message);
    if (rec != nullptr && rec->name != nullptr)
        *e << rec->name;
    else
        *e << static_cast<int>(column);
    e->row = static_cast<std::int64_t>(row);
    e->column = column;
    return 1;
}

}  // namespace

int CloudStatement::fetchRow(unsigned short* noData)
{
    *noData = 1;
    if (responseComplete || endOfRows || exchange == nullptr)
        return resultCut != 0 ? postResultCut() : 0;
    CloudConnection* c = cloud();
    CloudWireReader reader(exchange->answer.data(), exchange->answer.length(), responseOffset);
    reader.setDiagnosticFile(c->session.keys.diagnosticFile);
    const CloudRowDecoder decoder(c->session.keys.protocolVersion, &c->session.errors);
    // The query time-out bounds the whole fetch, continuations included.
    const std::int64_t timeout = static_cast<std::int64_t>(site->statementOptions().queryTimeout);
    if (timeout != 0) {
        // One reading of the clock per fetch call: the rows after a call's
        // first one come in turn and keep its start.
        const std::int64_t* row = site->statementDiagnostics()->rowIndexSource;
        const std::int64_t at = row != nullptr ? *row : -1;
        if (!callClockHeld && (at <= 0 || at != fetchCallRow + 1))
            fetchCallStart = std::chrono::steady_clock::now();
        fetchCallRow = at;
    }
    const auto start = fetchCallStart;
    bool errorSeen = false;
    // Ends the result here: nothing after a malformed or lost answer is read.
    auto abandon = [&](KoSize at) {
        responseOffset = at;
        responseComplete = true;
        if (keepingRows)
            holdCurrentRow();
        releaseExchange();
        return 1;
    };
    while (!reader.atEnd()) {
        const KoSize at = reader.offset();
        unsigned char token = 0;
        reader.readU8(&token);
        switch (token) {
        case CLOUD_TOK_ERROR:
        case CLOUD_TOK_WARNING:
            if (processError(reader, token == CLOUD_TOK_ERROR ? 1 : 0, &c->session.errors) != 0) {
                responseOffset = at;
                return 1;
            }
            if (token == CLOUD_TOK_ERROR)
                errorSeen = true;
            break;
        case CLOUD_TOK_ROW: {
            releaseContinueSources();
            bool valueError = false;
            bool notSent = false;
            if (decoder.decodeRow(reader, columns, site->resultColumnCount(), &valueError, &notSent) != 0) {
                // Malformed: nothing after it can be trusted.
                responseOffset = at;
                responseComplete = true;
                releaseExchange();
                return 1;
            }
            responseOffset = reader.offset();
            rowStart = at + 1;
            rowEnd = reader.offset();
            rowSelfContained = !notSent;
            rowInAnswer = true;
            storeRow = -1;
            *noData = 0;
            ++rowsFetched;
            if (openStreams() != 0)
                return 1;
            return errorSeen || valueError ? 1 : 0;
        }
        case CLOUD_TOK_END_OF_ROWS:
            if (reader.atEnd()) {
                // The rows' end came, the answer's end token did not.
                cloudPostIncomplete("fetch", reader.length());
                return abandon(reader.offset());
            }
            endOfRows = true;
            if (reader.data()[reader.offset()] == CLOUD_END)
                break;
            responseOffset = reader.offset();
            return errorSeen ? 1 : 0;
        case CLOUD_TOK_CONTINUE: {
            std::int64_t left = 0;
            if (timeout != 0) {
                const auto spent = std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::steady_clock::now() - start).count();
                left = timeout - static_cast<std::int64_t>(spent);
                if (left <= 0) {
                    addOdbcError(ODBC_HYT00);
                    resultCut = ODBC_HY000;
                    return abandon(at);
                }
            }
            // The next answer replaces this one: the current row's values not
            // sent in the next rows stand for it.
            if (holdCurrentRow() != 0) {
                responseOffset = at;
                return 1;
            }
            if (getMoreData(exchange, reader, timeout != 0 ? &left : nullptr) != 0) {
                // The rows after this answer did not come: the result is
                // cut here, and no later fetch reads on as if it had ended.
                // An answer that came too late lost no link.
                resultCut = exchange->transferFailed && !exchange->answerTimedOut ? ODBC_08S01 : ODBC_HY000;
                // Nothing carries the result on without a failover, nor
                // after an answer that came too late (which starts none):
                // this call says so too, not only the next fetch.  A lost
                // link's failover that finds no server has the call say it
                // then (resultLostForGood).
                cutUntold = resultCut == ODBC_08S01 && c->failsOver();
                if (!cutUntold)
                    *appendTextToErrorAtPos(kMsgCloudResultCut, KoErrorKeeper::currentCount() - 1)
                        << static_cast<long long>(rowsFetched);
                return abandon(at);
            }
            break;
        }
        case CLOUD_TOK_METADATA:
            // A second description inside a result is no row of it.
            cloudPostMalformed("fetch", "Column description inside a result", -1, at, reader.length());
            return abandon(at);
        case CLOUD_END:
            responseComplete = true;
            if (!reader.atEnd() && c->session.keys.postExcessResponseWarnings)
                *addOdbcWarning(ODBC_01000, kMsgCloudData) << "Excess fetch response";
            responseOffset = reader.offset();
            // The block's last row is still read where the answer held it.
            if (keepingRows && holdCurrentRow() != 0)
                return 1;
            releaseExchange();
            return errorSeen ? 1 : 0;
        default:
            cloudPostMalformed("fetch", "Unknown token", token, at, reader.length());
            return abandon(at);
        }
    }
    // Nothing at all: the continuation that was to bring the next rows was
    // lost with the link, as the call that met it said.
    if (reader.length() == 0) {
        addOdbcError(ODBC_08S01, KO_MSG_NET_CONNECTION_LOST);
        resultCut = ODBC_08S01;
        return abandon(0);
    }
    // The response ended without its end token: the rows read are not the
    // whole result, and the end of the result is not reported as such.
    cloudPostIncomplete("fetch", reader.length());
    return abandon(reader.offset());
}

int CloudStatement::openStreams(bool owned)
{
    CloudConnection* c = cloud();
    const unsigned count = site->resultColumnCount();
    for (unsigned i = 0; i < count; ++i) {
        CloudRowColumn& v = columns[i];
        if (!v.streamed)
            continue;
        if (sources[i] == nullptr) {
            // Made by the connection (kind 4, getDriverSource); the statement keeps it.
            sources[i] = static_cast<KoContinueSource*>(c->getSource(KO_SOURCE_CONTINUE));
            if (sources[i] == nullptr)
                return 1;
            ++sourcesMade;
        }
        const std::int32_t threshold = c->session.info.integers[isBinarySqlType(v.sqlType) ? 34 : 33];
        // A kept row's stream is the block's to clear, not the source's.
        const bool release = owned && threshold > 0 && v.valueLength >= threshold;
        if (sources[i]->init(c, v.streamExec, v.streamId, v.streamSeq, v.valueLength, release) != 0)
            return 1;
        if (site->valuesStream() != 0)  // useConverterForColumn picks the reads that stream
            return 1;
    }
    return 0;
}

int CloudStatement::keepRowsetRow(SQLULEN row)
{
    if (exchange == nullptr || !rowInAnswer || rowEnd < rowStart || rowEnd > exchange->answer.length()) {
        *addOdbcError(ODBC_HY000, kMsgCloudData) << "The row to keep is no longer in the answer";
        return 1;
    }
    if (!keepingRows) {
        rowStore.start(cloud()->session.transport.settings.maxResponseSize);
        keepingRows = true;
        // The first row's values not sent stand for a row of the rowset
        // before: what they stand for is kept with it.
        if (!rowSelfContained) {
            if (rowStore.keepBase(static_cast<KoSize>(row), columns, site->resultColumnCount()) != 0) {
                addOdbcError(ODBC_HY001);
                return 1;
            }
            // The columns read the kept values from now on: what they pointed
            // at may be an area the store has just let go.
            rowStore.restoreBase(static_cast<KoSize>(row), columns, site->resultColumnCount());
        }
    }
    // The row stays where the answer holds it (the store takes the answer's
    // area before the exchange reuses it).
    return rowStore.add(static_cast<KoSize>(row), exchange->answer.data() + rowStart, rowEnd - rowStart,
                        rowSelfContained, &exchange->answer);
}

int CloudStatement::holdCurrentRow()
{
    if (!rowInAnswer || exchange == nullptr)
        return 0;
    rowInAnswer = false;
    if (!keepingRows) {
        // A rowset of one: the store keeps the current row and nothing older.
        // Values not sent stood for rows whose areas go now: they are kept
        // with the row, and the columns read them there.
        const unsigned count = site->resultColumnCount();
        rowStore.start(cloud()->session.transport.settings.maxResponseSize);
        if (!rowSelfContained) {
            if (rowStore.keepBase(0, columns, count) != 0) {
                addOdbcError(ODBC_HY001);
                return 1;
            }
            rowStore.restoreBase(0, columns, count);
        }
    }
    if (rowStore.hold(&exchange->answer) != 0) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    return 0;
}

int CloudStatement::decodeKeptRow(KoSize row)
{
    const unsigned char* bytes = nullptr;
    KoSize length = 0;
    bool self = false;
    if (!rowStore.get(row, &bytes, &length, &self)) {
        addOdbcError(ODBC_HY109);
        return 1;
    }
    // A value not sent stands for the row before: start from the nearest
    // row that holds all its values.
    KoSize first = row;
    while (!self && first > 0 && rowStore.get(first - 1, &bytes, &length, &self))
        --first;
    rowStore.get(first, &bytes, &length, &self);
    releaseContinueSources();
    if (!self && !rowStore.restoreBase(first, columns, site->resultColumnCount())) {
        // What the first row's values stood for went with the last rowset.
        for (unsigned i = 0; i < site->resultColumnCount(); ++i) {
            columns[i].valueLength = CLOUD_VALUE_GONE;
            columns[i].value = nullptr;
            columns[i].streamed = false;
        }
    }
    CloudConnection* c = cloud();
    const CloudRowDecoder decoder(c->session.keys.protocolVersion, &c->session.errors);
    // The row's diagnostics went out with its fetch.
    KoErrorList scratch(nullptr, 1);
    KoErrorKeeper::setErrorList(&scratch);
    int rc = 0;
    for (KoSize k = first; k <= row && rc == 0; ++k) {
        if (!rowStore.get(k, &bytes, &length, &self)) {
            rc = 1;
            break;
        }
        CloudWireReader reader(bytes, length);
        bool errorSeen = false;
        rc = decoder.decodeRow(reader, columns, site->resultColumnCount(), &errorSeen);
    }
    KoErrorKeeper::giveUpErrorList();
    if (rc != 0) {
        *addOdbcError(ODBC_HY000, kMsgCloudData) << "A kept row cannot be decoded again";
        return 1;
    }
    storeRow = static_cast<std::int64_t>(row);
    return openStreams(false);
}

int CloudStatement::restoreRowsetRow(SQLULEN row)
{
    if (!keepingRows) {
        addOdbcError(ODBC_HY109);
        return 1;
    }
    return decodeKeptRow(static_cast<KoSize>(row));
}

void CloudStatement::dropRowsetRows()
{
    if (!keepingRows)
        return;
    // The columns stand on the fetch's last row again, out of the store: the
    // next row's values not sent stand for it.
    const std::int64_t last = rowStore.lastRow();
    if (storeRow >= 0) {
        KoErrorList scratch(nullptr, 1);
        KoErrorKeeper::setErrorList(&scratch);
        // The columns point into what the store keeps until the next
        // rowset's first row has taken what it needs (keepRowsetRow).
        if (storeRow != last && last >= 0)
            decodeKeptRow(static_cast<KoSize>(last));
        KoErrorKeeper::giveUpErrorList();
    }
    keepingRows = false;
    storeRow = -1;
    flushDeferredClears();
}

void CloudStatement::resultLostForGood(KoSize linkRecord)
{
    if (!cutUntold || resultCut == 0)
        return;
    cutUntold = false;
    *appendTextToErrorAtPos(kMsgCloudResultCut, linkRecord) << static_cast<long long>(rowsFetched);
}

int CloudStatement::postResultCut()
{
    cutUntold = false;
    if (resultCut == ODBC_08S01)
        addOdbcError(ODBC_08S01, KO_MSG_NET_CONNECTION_LOST);
    else
        *addOdbcError(ODBC_HY000, kMsgCloudData) << "the request for the result's next rows failed.";
    *appendTextToErrorAtPos(kMsgCloudResultCut, KoErrorKeeper::currentCount() - 1) << static_cast<long long>(rowsFetched);
    return 1;
}

int CloudStatement::postGone(SQLUSMALLINT column, BaseOutString* out, SQLSMALLINT cType, const char* reason)
{
    if (out != nullptr)
        out->setNull(terminatorSize(cType));
    const BaseRecord* rec = site->resultDescriptor()->getRecord(static_cast<std::uint32_t>(column));
    KoError* e = addOdbcError(ODBC_HY109, kMsgCloudValueGone);
    if (rec != nullptr && rec->name != nullptr)
        *e << rec->name;
    else
        *e << static_cast<int>(column);
    *e << static_cast<int>(storeRow + 1) << reason;
    e->column = column;
    return 1;
}

int CloudStatement::fetchRandomRow(SQLLEN, unsigned short*, int)
{
    *addOdbcError(ODBC_HY000) << " fetchRandomRow";
    return 1;
}

int CloudStatement::heldColumnValue(SQLUSMALLINT column, std::int64_t* length, const void** bytes)
{
    *length = -4;
    *bytes = nullptr;
    if (column < 1 || column > site->resultColumnCount() || columns == nullptr)
        return 0;
    const CloudRowColumn& v = columns[column - 1];
    if (v.valueLength == CLOUD_VALUE_ERROR || v.valueLength == CLOUD_VALUE_UNUSABLE)
        return 1;
    *length = v.valueLength;
    // A streamed value counts by its total length; its bytes stay with the
    // service until the application reads them.
    if (!v.streamed && v.valueLength > 0)
        *bytes = v.value;
    return 0;
}

int CloudStatement::useConverterForColumn(SQLUSMALLINT column, SQLSMALLINT cType)
{
    // A streamed value read as text or bytes goes piece by piece from the service to the
    // application through a converter, never held whole (a length the converter cannot know
    // yet is SQL_NO_TOTAL); other reads load it (their conversions need all of it).  A row
    // of the rowset before the current one loads it too: a stream the service no longer
    // gives is then named with its row.
    return column >= 1 && column <= site->resultColumnCount() && columns[column - 1].streamed && storeRow < 0 &&
                   (cType == SQL_C_BINARY || cType == SQL_C_CHAR || cType == SQL_C_WCHAR)
               ? 1
               : 0;
}

int CloudStatement::loadStreamedValue(CloudRowColumn& v, KoContinueSource* inner)
{
    KoDataSource* source = inner;
    const KoSize announced = static_cast<KoSize>(v.valueLength);
    // At most the announced bytes; text, judged as an inline value is, may
    // grow by two bytes for each byte replaced.
    KoSize limit = announced;
    if (isSqlCharacter(v.sqlType)) {
        textSource.bind(inner, static_cast<unsigned>(&v - columns) + 1);
        source = &textSource;
        limit = announced * 3;
    }
    if (source->reset() != 0)
        return 1;
    KoSize capacity = announced;
    KoSize copied = 0;
    int more = 1;
    while (more != 0) {
        if (copied == capacity) {
            if (capacity >= limit)
                break;
            capacity = capacity + capacity / 2 + 16 < limit ? capacity + capacity / 2 + 16 : limit;
        }
        if (v.savedCapacity < capacity || v.savedValue == nullptr) {
            unsigned char* grown = static_cast<unsigned char*>(ramAlloc(capacity != 0 ? capacity : 1));
            if (grown == nullptr) {
                addOdbcError(ODBC_HY001);
                return 1;
            }
            if (copied != 0)
                std::memcpy(grown, v.savedValue, copied);
            ramFreeC(v.savedValue);
            v.savedValue = grown;
            v.savedCapacity = capacity != 0 ? capacity : 1;
        }
        unsigned long got = 0;
        const KoSize want = capacity - copied;
        const unsigned long step = want > 0x40000000u ? 0x40000000u : static_cast<unsigned long>(want);
        if (source->getData(v.savedValue + copied, step, &got, &more) != 0)
            return 1;
        if (got == 0)
            break;
        copied += got;
    }
    v.value = v.savedValue;
    v.valueLength = static_cast<std::int64_t>(copied);
    v.streamed = false;
    return 0;
}

void CloudStatement::describeColumns()
{
    if (columnDescsValid)
        return;
    for (unsigned i = 0; i < site->resultColumnCount(); ++i)
        columnDescs[i] = describe(static_cast<const BaseIRDRecord*>(site->resultDescriptor()->getRecord(static_cast<std::uint32_t>(i + 1))));
    columnDescsValid = true;
}

namespace {

// A decoded value as the framework converts it; false when only getData
// can read it (an error or unusable value, a streamed one).
bool heldCell(const CloudRowColumn& v, const KoColumnDesc* desc, KoCellValue* cell)
{
    if (v.streamed || (v.valueLength < 0 && v.valueLength != CLOUD_VALUE_NULL))
        return false;
    static const unsigned char empty = 0;
    cell->data = v.value != nullptr ? v.value : &empty;
    cell->length = v.valueLength;
    cell->internalType = v.internalType;
    cell->desc = desc;
    return true;
}

}  // namespace

int CloudStatement::currentCellValue(SQLUSMALLINT column, KoCellValue* cell)
{
    if (column < 1 || column > site->resultColumnCount() || columns == nullptr || columnDescs == nullptr)
        return 1;
    if (!columnDescsValid)
        describeColumns();
    return heldCell(columns[column - 1], &columnDescs[column - 1], cell) ? 0 : 1;
}

void CloudStatement::currentRowValues(SQLUSMALLINT count, KoCellValue* values)
{
    const unsigned have = columns != nullptr && columnDescs != nullptr ? site->resultColumnCount() : 0;
    if (have != 0 && !columnDescsValid)
        describeColumns();
    for (unsigned i = 0; i < count; ++i)
        if (i >= have || !heldCell(columns[i], &columnDescs[i], &values[i]))
            values[i].desc = nullptr;
}

int CloudStatement::loadOrName(CloudRowColumn& v, SQLUSMALLINT column, SQLSMALLINT cType)
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    const KoSize mark = list != nullptr ? list->getCount() : 0;
    if (sources[column - 1] != nullptr && loadStreamedValue(v, sources[column - 1]) == 0)
        return 0;
    if (storeRow >= 0) {
        // What the application can act on comes first; the service's
        // refusal follows as its cause, with the value's row and column, so
        // that the records read in the order posted here.
        postGone(column, nullptr, cType, "the service did not give its stream again");
        if (list != nullptr && list->getCount() > mark + 1) {
            const KoError* gone = list->getErrorAt(list->getCount() - 1);
            for (KoSize i = mark; i + 1 < list->getCount(); ++i) {
                KoError* cause = list->getErrorAt(i);
                if (cause->row < 1)
                    cause->row = gone->row;
                if (cause->column < 1)
                    cause->column = gone->column;
            }
            list->moveLastErrorToPos(mark);
        }
    }
    return 1;
}

int CloudStatement::getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead& read)
{
    int adjusted = 0;
    if (catalogLayout != CATALOG_PLAIN && catalogCell(&column, cType, out, read, &adjusted))
        return adjusted;
    if (column < 1 || column > site->resultColumnCount() || columns == nullptr) {
        addOdbcError(ODBC_07009);
        return 1;
    }
    CloudRowColumn& v = columns[column - 1];
    switch (v.valueLength) {
    case CLOUD_VALUE_NULL:
        return out->setNull(terminatorSize(cType));
    case CLOUD_VALUE_ERROR:
        return postUnreadable(site->resultDescriptor(), column, out, cType, kMsgCloudValueInError, rowsFetched);
    case CLOUD_VALUE_UNUSABLE:
        return postUnreadable(site->resultDescriptor(), column, out, cType, kMsgCloudValueUnusable, rowsFetched);
    case CLOUD_VALUE_GONE:
        return postGone(column, out, cType, "it stands for a row of the rowset before, which is no longer kept");
    default:
        break;
    }
    // A streamed value read as another type than text or bytes: whole.
    if (v.streamed && loadOrName(v, column, cType) != 0)
        return 1;
    describeColumns();
    static const unsigned char empty = 0;
    return ::convertInternalToC(read.context, read.position, column, columnDescs[column - 1], cType, out,
                                v.value != nullptr ? v.value : &empty, static_cast<std::uint64_t>(v.valueLength),
                                v.internalType, read.app);
}

int CloudStatement::getBinaryCharacterData(SQLUSMALLINT column, SQLSMALLINT cType, KoDataSink* sink, int* isNull,
                                           BaseIRDRecord*, KoDataConverter** converter, const KoCellRead& read)
{
    *isNull = 0;
    *converter = nullptr;
    if (column < 1 || column > site->resultColumnCount()) {
        addOdbcError(ODBC_07009);
        return 1;
    }
    CloudRowColumn& v = columns[column - 1];
    if (v.valueLength == CLOUD_VALUE_NULL) {
        *isNull = 1;
        return 0;
    }
    if (v.valueLength == CLOUD_VALUE_GONE) {
        *isNull = 1;
        return postGone(column, nullptr, cType, "it stands for a row of the rowset before, which is no longer kept");
    }
    if (v.valueLength == CLOUD_VALUE_ERROR) {
        *isNull = 1;
        BaseOutString none(nullptr, static_cast<std::int64_t>(0), static_cast<SQLLEN*>(nullptr),
                           static_cast<SQLLEN*>(nullptr));
        return postUnreadable(site->resultDescriptor(), column, &none, cType, kMsgCloudValueInError, rowsFetched);
    }
    KoStreamPools& pools = *read.pools;
    KoDataSource* source = nullptr;
    bool borrowed = false;
    bool text = false;
    if (v.streamed && sources[column - 1] != nullptr) {
        source = sources[column - 1];
        borrowed = true;
        // Text is judged as an inline value is: what is not UTF-8 is replaced, with a warning.
        if (isSqlCharacter(v.sqlType)) {
            textSource.bind(source, column);
            source = &textSource;
            text = true;
        }
        // A new converter reads the value from its start, wherever an earlier read left it.
        if (source->reset() != 0)
            return 1;
    } else {
        source = pools.getMemorySource(v.value, static_cast<std::uint64_t>(v.valueLength > 0 ? v.valueLength : 0));
        if (source == nullptr)
            return 1;
    }
    const std::int64_t length = v.valueLength;
    std::int64_t outputLength = length;
    KoDataConverter* made = nullptr;
    if (isBinarySqlType(v.sqlType)) {
        BinaryType form = KO_BINARY_RAW;
        if (cType == SQL_C_CHAR) {
            form = KO_BINARY_HEX;
            outputLength = length * 2;
        } else if (cType == SQL_C_WCHAR) {
            form = KO_BINARY_WIDE_HEX;
            outputLength = length * 4;
        }
        made = pools.getBinaryConverter(source, sink, form, cType != SQL_C_BINARY ? 1 : 0);
    } else if (cType == SQL_C_BINARY) {
        made = pools.getBinaryConverter(source, sink, KO_BINARY_RAW, 0);
    } else {
        const long target = static_cast<long>(cType == SQL_C_WCHAR ? read.context->getConvertSettings().wideCodePage
                                                                     : read.context->getAppCodePage());
        if (target != KO_PAGE_UTF8)
            outputLength = -1;
        made = pools.getCharConverter(source, sink, KO_PAGE_UTF8, target, 1);
    }
    if (made == nullptr) {
        if (!borrowed)
            pools.freeSource(source, KO_SOURCE_MEMORY);
        return 1;
    }
    made->sourceBorrowed = borrowed ? 1 : 0;
    // Bytes as they are: the stream fills the application's buffer itself,
    // each piece received there where it fits (one copy, none through the
    // converter).
    // Text in the page it travels in is received there too, checked in place.
    made->readIntoSink = borrowed && (made->convertType == KO_CONVERT_CHAR || cType == SQL_C_BINARY) ? 1 : 0;
    made->remainingOutput = outputLength;
    if (text)
        textSource.attach(made);
    *converter = made;
    return 0;
}
