// SQLGetData and the bound columns of a fetched row: which path reads a
// column (the driver's getData, a streaming converter, the spool), the
// position inside a value between pieces, and the return codes.
#include "core/cpconv.h"
#include "odbc/stmt/stmtfetch.h"

#include <cstdio>
#include <new>

#include "odbc/conn/conninfo.h"
#include "odbc/conn/workarounds.h"
#include "odbc/convert/convmsgno.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/boundrow.h"
#include "odbc/stmt/stmtmsgno.h"
#include "platform/tmpmeasure.h"
#include "odbc/stmt/stmthooks.h"

namespace {


bool isStreamingCType(SQLSMALLINT t) { return t == SQL_C_CHAR || t == SQL_C_WCHAR || t == SQL_C_BINARY; }

bool isLongSqlType(SQLSMALLINT t) { return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY; }

// The application's buffer of a C type: wide text in UTF-8 when the
// connection's applications take their wide characters so, else UTF-16.
koCPType bufferKind(const BaseStatement* s, SQLSMALLINT cType)
{
    if (cType != SQL_C_WCHAR)
        return KO_CP_LOCALE;
    return static_cast<koCPType>(s->widePage() == KO_PAGE_UTF8 ? KO_CPKIND_UTF8 : KO_CPKIND_UTF16);
}

// The terminator of a C type in the statement's application buffers.
int appTerminator(const BaseStatement* s, SQLSMALLINT cType)
{
    return terminatorSize(cType, s->widePage());
}

void releaseConverter(BaseStatement* s, KoFetchExtras* x)
{
    if (s->cursorState().activeConverter != nullptr) {
        KoDataConverter* converter = s->takeConverter();
        x->pools.freeConverter(converter, converter->convertType);
    }
}

// The last record added since mark is a 01004 that says more can be read.
bool morePieces(BaseErrorList* list, KoSize mark)
{
    if (list->getCount() <= mark)
        return false;
    KoError* last = list->getErrorAt(list->getCount() - 1);
    return last->isWarning() && last->getOdbcErrorNumber() == ODBC_01004 &&
           last->getMessageNumber() != KO_MSG_STORED_TRUNCATED;
}

// A piece cut short says so as a whole value cut short does: the state's
// sentence and the column after it.
void warnTruncated(SQLUSMALLINT column)
{
    KoError* record = addOdbcWarning(ODBC_01004);
    if (record->isDummy())
        return;
    unsigned char note[64];
    winGetString(note, sizeof note, KO_MSG_COLUMN_NOTE);
    record->appendText(note);
    record->restartParams();
    *record << static_cast<long long>(column);
}

// Whether the caller lent a buffer: a null one or one of no bytes only asks
// for the length, and may do so again and again.
bool lentBuffer(const BaseOutString* out) { return out->buffer != nullptr && out->bufferSize > 0; }

// Counts the pieces in a row that gave a lent buffer nothing; after as many
// as a converter's sink may lend, no character is coming: 1 with the error
// posted in place of what the piece posted since mark.
int countEmptyPiece(BaseStatement* s, KoFetchExtras* x, SQLUSMALLINT column, bool empty, KoSize mark)
{
    x->emptyPieces = empty ? x->emptyPieces + 1 : 0;
    if (x->emptyPieces < KO_STREAM_MAX_EMPTY_BUFFERS)
        return 0;
    x->emptyPieces = 0;
    s->errorList->trimTo(mark);
    postStreamConversionFailed();
    char detail[96];
    std::snprintf(detail, sizeof detail, " The buffer has no room for the next character of column %u.",
                  static_cast<unsigned>(column));
    KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(detail));
    return 1;
}

// GETDATALENGTH=2: a value whose length the converter cannot tell is read
// once into a temporary file, so that every piece reports the exact rest.
// 0, or 1 posted with the converter as it was.
int measureValue(KoFetchExtras* x, KoDataConverter* c)
{
    auto* sink = static_cast<KoTmpFileSink*>(x->pools.getSink(KO_SINK_TMPFILE));
    auto* source = sink != nullptr ? static_cast<KoTmpFileSource*>(x->pools.getSource(KO_SOURCE_TMPFILE)) : nullptr;
    if (source == nullptr) {
        if (sink != nullptr)
            x->pools.freeSink(sink, KO_SINK_TMPFILE);
        return 1;
    }
    const bool borrowed = c->sourceBorrowed != 0;
    KoDataSource* old = nullptr;
    const int rc = calculateSinkBytes(c, sink, source, &old);
    // The value's first source is spent once the pass has run; whatever the
    // converter does not hold goes back.
    if (old != nullptr && old != c->source) {
        if (!borrowed)
            x->pools.freeSource(old, old->sourceType);
        c->sourceBorrowed = 0;
    }
    if (rc != 0) {
        if (c->spoolSink != sink && c->sink != sink)
            x->pools.freeSink(sink, KO_SINK_TMPFILE);
        if (c->source != source)
            x->pools.freeSource(source, KO_SOURCE_TMPFILE);
        return 1;
    }
    return 0;
}

// Streams the next piece of a long value through the active converter.
int streamPiece(BaseStatement* s, KoFetchExtras* x, SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out,
                int continuing)
{
    KoMemorySink* sink = nullptr;
    if (continuing && s->cursorState().activeConverter != nullptr) {
        sink = static_cast<KoMemorySink*>(s->cursorState().activeConverter->sink);
        sink->aim(out->buffer, out->buffer != nullptr && out->bufferSize > 0
                                   ? static_cast<std::uint64_t>(out->bufferSize) : 0);
        if (s->cursorState().activeConverter->resetSink() != 0)
            return 1;
    } else {
        releaseConverter(s, x);
        x->emptyPieces = 0;  // a new value
        sink = x->pools.getMemorySink(out->buffer, out->buffer != nullptr && out->bufferSize > 0
                                                       ? static_cast<std::uint64_t>(out->bufferSize) : 0);
        if (sink == nullptr)
            return 1;
        int isNull = 0;
        KoDataConverter* converter = nullptr;
        BaseIRDRecord* rec = static_cast<BaseIRDRecord*>(s->ird->getRecord(static_cast<std::uint32_t>(column)));
        KoAppPrecision precision;
        KoCellRead read;
        cellRead(s, x, column, cType, &precision, &read);
        if (s->hooks->getBinaryCharacterData(column, cType, sink, &isNull, rec, &converter, read) != 0 || isNull ||
            converter == nullptr) {
            if (converter != nullptr)
                x->pools.freeConverter(converter, converter->convertType);
            else
                x->pools.freeSink(sink, KO_SINK_MEMORY);
            if (!isNull)
                return 1;
            return out->setNull(terminatorSize(cType));
        }
        if (s->connection->optionNumber(OPT_GETDATALENGTH) == 2 && converter->remainingOutput < 0 &&
            measureValue(x, converter) != 0) {
            x->pools.freeConverter(converter, converter->convertType);
            return 1;
        }
        s->useConverter(converter);
    }
    const KoSize mark = s->errorList->getCount();
    if (s->cursorState().activeConverter->convert() != 0)
        return 1;
    const std::int64_t written = static_cast<std::int64_t>(sink->written);
    if (sink->truncated) {
        // A buffer too small for the next character, the terminator's room
        // alone included, goes back empty and the converter keeps the
        // character for a larger one.
        if (countEmptyPiece(s, x, column, written == 0 && lentBuffer(out), mark) != 0)
            return 1;
        const std::int64_t rest = s->cursorState().activeConverter->remainingOutput;
        out->setWrittenLength(rest >= 0 ? rest + written : SQL_NO_TOTAL);
        if (written > 0)
            s->noteColumnStarted();
        warnTruncated(column);
        return 0;
    }
    x->emptyPieces = 0;
    out->setWrittenLength(written);
    return 0;
}

}  // namespace

KoStmtConvertContext::KoStmtConvertContext() { characterConverter.initialize(8); }

void KoStmtConvertContext::followWidePage() const
{
    settings.wideCodePage = *widePage;
    settings.wideCharWidth = koIsUtf16Page(settings.wideCodePage) ? 2 : 1;
}

void KoStmtConvertContext::attach(BaseConnection* c, const std::int64_t* page)
{
    connection = c;
    widePage = page != nullptr ? page : (c != nullptr ? &c->settings().wideCodePage : &settings.wideCodePage);
}

void BaseStatement::setOwnWidePage(std::int64_t page)
{
    if (page == ownWidePage_)
        return;
    ownWidePage_ = page;
    aimWidePage();
}

void BaseStatement::aimWidePage()
{
    widePageAt_ = ownWidePage_ != 0 ? &ownWidePage_ : &connection->settings().wideCodePage;
    // The conversions take the page in force from here on, without asking
    // which of the two holds it on every call.
    if (KoFetchExtras* x = cursor_.fetchState.extras) {
        x->context.widePage = widePageAt_;
        x->context.followWidePage();
    }
}

void moveStreamPools(BaseStatement* s, BaseConnection* to)
{
    s->aimWidePage();
    KoFetchExtras* x = s->cursorState().fetchState.extras;
    if (x == nullptr)
        return;
    x->context.attach(to, s->widePageSource());
    const bool shared = x->pools.sharesConnection();
    x->pools.useConnection(to, shared);
    // A character converter in use keeps the ICU handles of the pools it
    // came from: those of the connection it leaves.
    KoDataConverter* c = s->cursorState().activeConverter;
    if (shared && c != nullptr &&
        (c->convertType == KO_CONVERT_CHAR || c->convertType == KO_CONVERT_CHAR_INPUT ||
         c->convertType == KO_CONVERT_SIMPLE_CHAR))
        static_cast<KoCharConverter*>(c)->setHandleCache(&to->icuHandleCache);
}

void releaseActiveConverter(BaseStatement* s)
{
    if (KoFetchExtras* x = s->cursorState().fetchState.extras)
        releaseConverter(s, x);
}

void koFreeFetchExtras(KoFetchExtras* extras, KoDataConverter** active)
{
    if (extras != nullptr && active != nullptr && *active != nullptr) {
        extras->pools.freeConverter(*active, (*active)->convertType);
        *active = nullptr;
    }
    delete extras;
}

namespace {

// The connection keys that steer value conversions in both directions.
void readConvertSettings(const BaseConnection& c, KoConvertSettings* s)
{
    s->doubleToStringPrecision = static_cast<int>(c.optionNumber(OPT_DoubleToStringPrecision));
    s->roundingMode = c.optionNumber(OPT_RoundingMode) == 1 ? 1 : 0;
    s->doubleToDecimalMethod = static_cast<int>(c.optionNumber(OPT_MethodForDoubleToDecimalConversion));
    s->timestampTruncation = c.optionNumber(OPT_TimestampTruncationBehavior) == 1 ? 1 : 0;
    s->allowHH24 = c.optionNumber(OPT_AllowHH24) == 1 ? 1 : 0;
    s->usePositiveScale = c.optionNumber(OPT_USEPOSITIVESCALE) != 0 ? 1 : 0;
    // The conversions test their own WORKAROUNDS bits (trailing zeros).
    s->workarounds = c.settings().workarounds;
}

// SQL_C_CHAR data in the application's code page (UTF-8 without the key);
// characters that page cannot hold are handled, and fallbacks taken, as the
// connection says.
void readAppCodePage(const BaseConnection& c, KoStmtConvertContext* ctx)
{
    if (c.settings().appCodePageGiven && c.settings().IANAAppCodePage != KO_PAGE_UTF8) {
        ctx->appCodePage = c.settings().IANAAppCodePage;
        ctx->appMaxCharSize = c.settings().appMaxCharSize;
    }
    ctx->icuCache.setSubstitutionMode(c.conversionErrorMode);
    ctx->characterConverter.setSubstitutionMode(c.conversionErrorMode);
    const int fallback = c.optionNumber(OPT_EnableFallbackMapping) != 0 ? 1 : 0;
    ctx->icuCache.setEnableFallbackMapping(fallback);
    ctx->characterConverter.setEnableFallbackMapping(static_cast<unsigned>(fallback));
}

}  // namespace

KoFetchExtras* fetchExtras(BaseStatement* stmt)
{
    if (stmt->cursorState().fetchState.extras == nullptr) {
        KoFetchExtras* made = new (std::nothrow) KoFetchExtras();
        if (made == nullptr) {
            addOdbcError(ODBC_HY001);
        } else {
            made->context.attach(stmt->connection, stmt->connection != nullptr ? stmt->widePageSource() : nullptr);
            if (stmt->connection != nullptr) {
                // The connection's reading raises the option to at least 1000;
                // 0 means it was never read and the default stands.
                const std::int64_t limit = stmt->connection->optionNumber(OPT_STATICCURSORLONGCOLBUFFLEN);
                if (limit > 0)
                    made->staticLongColBuffLen = limit < 1000 ? 1000 : limit;
                readConvertSettings(*stmt->connection, &made->context.settings);
                readAppCodePage(*stmt->connection, &made->context);
                // One lock covers every statement of the connection outside
                // threading mode 0: they share the connection's pools.
                made->pools.useConnection(stmt->connection, stmt->connection->settings().threadingMode != THREADSAFE);
            }
        }
        stmt->keepFetchExtras(made);
    }
    return stmt->cursorState().fetchState.extras;
}

void releaseCursorResources(BaseStatement* s)
{
    // A positioned change that waits or runs on ends with its cursor.
    if (s->positionedState().setPosStmt() != nullptr)
        s->dropSetPosWork();
    if (KoFetchExtras* x = s->cursorState().fetchState.extras) {
        releaseConverter(s, x);
        x->spool.clear();
        x->spoolReady = false;
        dropKeptRows(s);
    }
    s->forgetResult();
    s->bindFlags &= ~(KO_BIND_END_OF_ROWS | KO_BIND_GETDATA_COLUMN_DONE);
    s->stmtFlags &= ~KO_STMT_EXTENDED_FETCH_MODE;
}

void dropKeptRows(BaseStatement* s)
{
    if (s->cursorState().keepsRows())
        s->hooks->dropRowsetRows();
    s->stopKeepingRows();
}

void koFreeBoundPlans(KoBoundPlan* plans) { delete[] plans; }

int terminatorSize(SQLSMALLINT cType, std::int64_t widePage)
{
    switch (cType) {
    case SQL_C_CHAR:
        return 1;
    case SQL_C_WCHAR:
        return koIsUtf16Page(widePage) ? 2 : 1;
    case SQL_C_LONG:
    case SQL_C_FLOAT:
        return 4;
    case SQL_C_SHORT:
        return 2;
    case SQL_C_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

void resetGetDataState(BaseStatement* s)
{
    s->startGetDataColumn();
    if (KoFetchExtras* x = s->cursorState().fetchState.extras) {
        x->getData.startColumn();
        releaseConverter(s, x);
    }
}

namespace {

bool isBinarySqlType(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

bool isTextCType(SQLSMALLINT t) { return t == SQL_C_CHAR || t == SQL_C_WCHAR; }

// A length variable for the duration of one read, where the caller gave
// none: the rules below read the written length back.  A NULL still needs
// the caller's own variable (22002).
class LengthProbe {
public:
    LengthProbe(BaseOutString* out, bool needed) : out_(out)
    {
        if (needed && out->len16 == nullptr && out->len32 == nullptr && out->len64 == nullptr && out->flag32 == nullptr &&
            out->flag64 == nullptr) {
            out->len64 = &local_;
            substituted_ = true;
        }
    }
    ~LengthProbe() { release(); }
    void release()
    {
        if (substituted_)
            out_->len64 = nullptr;
        substituted_ = false;
    }
    bool substituted() const { return substituted_; }
    std::int64_t length() const { return substituted_ ? local_ : out_->getOdbcReturnLen(0); }

private:
    BaseOutString* out_;
    SQLLEN local_ = 0;
    bool substituted_ = false;
};

// The last record added since mark, when it says more of the value remains.
KoError* pendingTruncation(BaseErrorList* list, KoSize mark)
{
    if (list->getCount() <= mark)
        return nullptr;
    KoError* last = list->getErrorAt(list->getCount() - 1);
    if (!last->isWarning() || last->getOdbcErrorNumber() != ODBC_01004 ||
        last->getMessageNumber() == KO_MSG_STORED_TRUNCATED)
        return nullptr;
    return last;
}

// Whether a read of column as cType goes through a streaming converter.
bool streamsColumn(BaseStatement* s, KoFetchExtras* x, SQLUSMALLINT column, SQLSMALLINT cType)
{
    if (!x->streamValues || !isStreamingCType(cType))
        return false;
    const BaseRecord* col = s->ird->getRecord(static_cast<std::uint32_t>(column));
    return col != nullptr && (isLongSqlType(col->type) || isSqlCharacterOrBinary(col->type)) &&
           s->hooks->useConverterForColumn(column, cType) != 0;
}

// Whether the bound columns of the current row may take the conversions
// chosen for them: values the driver's getData would read, under none of
// the rules that change a value on its way (SQL_ATTR_MAX_LENGTH, the
// empty-value and no-room workarounds).
bool chosenConversions(BaseStatement* s, KoFetchExtras* x)
{
    if (s->execKind == KO_EXEC_CATALOG && s->execRun().catalogArgs != nullptr)
        return false;
    if (s->options.cursorType == SQL_CURSOR_STATIC &&
        (s->getCursorCapabilities(SQL_CURSOR_STATIC) & CURSOR_CAP_STATIC_SPOOL) != 0)
        return false;
    if (s->options.maxLength != 0 || (s->connection->settings().workarounds & KO_WA1_EMPTY_AS_NULL) != 0)
        return false;
    const std::uint64_t workarounds2 = static_cast<std::uint64_t>(s->connection->optionNumber(OPT_WORKAROUNDS2));
    return (workarounds2 & (KO_WA2_EMPTY_AS_ZERO_BYTE | KO_WA2_NO_ROOM_FOR_LONG_VALUES)) == 0;
}

// A column of the catalog result set: the catalog-name columns that the
// WORKAROUNDS bits hide are NULL.
int baseGetCatalogData(BaseStatement* s, KoFetchExtras* x, SQLUSMALLINT column, SQLSMALLINT cType,
                       BaseOutString* out)
{
    BaseCatalogInfoW* set = s->execRun().catalogArgs;
    const std::int32_t kind = set->catalogKind();
    const std::uint64_t workarounds = s->connection->settings().workarounds;
    bool hidden = false;
    if ((workarounds & KO_WA1_NO_CATALOG_NAMES) != 0 && kind >= 0)
        hidden = (column == 1 && kind != DICT_TYPE_INFO && kind != DICT_SPECIAL_COLUMNS) ||
                 (column == 5 && (kind == DICT_FOREIGN_KEYS || kind == DICT_STATISTICS));
    if ((workarounds & KO_WA1_NO_STATISTICS_QUALIFIER) != 0 && column == 5 && kind == DICT_STATISTICS)
        hidden = true;
    if (hidden)
        return out->setNull(terminatorSize(cType));
    if (cType != CONVERTED_TEXT_TYPE)
        return set->getData(column, cType, out) != 0 ? 1 : 0;
    // UTF-16LE for the framework's own reader, the statement's page put back after.
    const StatementWidePage utf16(s, KO_PAGE_UTF16LE);
    const koCPType savedKind = out->codePageKind;
    out->codePageKind = static_cast<koCPType>(KO_CPKIND_UTF16);
    const int rc = set->getData(column, SQL_C_WCHAR, out);
    out->codePageKind = savedKind;
    return rc != 0 ? 1 : 0;
}

// Whether the connection's SQL_GETDATA_EXTENSIONS let a column be read that
// is at or below the last bound one (SQL_GD_ANY_COLUMN, and SQL_GD_BOUND
// when it is bound itself) or before the last one read (SQL_GD_ANY_ORDER).
// 0, or 1 posted (07009).
int getDataAllowed(BaseStatement* s, SQLUSMALLINT column)
{
    KoInfoAnswer answer;
    if (s->connection->getInfo(SQL_GETDATA_EXTENSIONS, &answer) != 0)
        return 1;
    const std::uint64_t offered = answer.number;
    bool allowed = true;
    if (column <= s->cursorState().maxBoundColumn) {
        const BaseRecord* rec = s->ard->getRecord(column);
        const bool bound = rec != nullptr && rec->dataPtr != nullptr;
        allowed = (offered & SQL_GD_ANY_COLUMN) != 0 && (!bound || (offered & SQL_GD_BOUND) != 0);
    }
    if (allowed && column < s->cursorState().lastGetDataCol)
        allowed = (offered & SQL_GD_ANY_ORDER) != 0;
    if (!allowed)
        addOdbcError(ODBC_07009);
    return allowed ? 0 : 1;
}

// Reads one piece by the path the column takes (spool, stream, driver).
int readPiece(BaseStatement* s, KoFetchExtras* x, SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out,
              int continuing)
{
    if (s->execKind == KO_EXEC_CATALOG && s->execRun().catalogArgs != nullptr)
        return baseGetCatalogData(s, x, column, cType, out);
    if (s->options.cursorType == SQL_CURSOR_STATIC &&
        (s->getCursorCapabilities(SQL_CURSOR_STATIC) & CURSOR_CAP_STATIC_SPOOL) != 0)
        return s->hooks->getStaticData(column, cType, out) != 0 ? 1 : 0;
    if (streamsColumn(s, x, column, cType))
        return streamPiece(s, x, column, cType, out, continuing);
    if (!continuing) {
        releaseConverter(s, x);
        x->emptyPieces = 0;  // a new value
    }
    const KoSize mark = s->errorList->getCount();
    const std::int64_t before = s->cursorState().getDataSourceOffset;
    if (s->readCell(column, cType, out) != 0)
        return 1;
    // An inline value is cut anywhere, so only a buffer with room for the
    // terminator alone goes back empty; it ends as the streamed ones do.
    const bool empty = lentBuffer(out) && pendingTruncation(s->errorList, mark) != nullptr &&
                       x->getData.delivered == 0 && s->cursorState().getDataSourceOffset == before;
    return countEmptyPiece(s, x, column, empty, mark);
}

}  // namespace

int baseGetData(BaseStatement* s, SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, int continuing,
                int bound)
{
    (void)bound;
    KoFetchExtras* x = fetchExtras(s);
    if (x == nullptr)
        return 1;
    const BaseRecord* col = s->ird->getRecord(static_cast<std::uint32_t>(column));
    const SQLSMALLINT sqlType = col != nullptr ? col->type : 0;
    const bool sized = isSqlCharacterOrBinary(sqlType) || isLongSqlType(sqlType);
    const int terminator = isTextCType(cType) ? appTerminator(s, cType) : 0;
    const std::uint64_t workarounds = s->connection->settings().workarounds;
    const std::uint64_t workarounds2 = static_cast<std::uint64_t>(s->connection->optionNumber(OPT_WORKAROUNDS2));

    // SQL_ATTR_MAX_LENGTH: a character or binary value stops after that many
    // bytes (hexadecimal text: twice as many characters), without a warning.
    std::int64_t allowance = -1;
    bool limited = false;
    if (s->options.maxLength != 0 && sized && (isTextCType(cType) || cType == SQL_C_BINARY)) {
        allowance = static_cast<std::int64_t>(s->options.maxLength) - s->cursorState().getDataDelivered;
        if (allowance < 0)
            allowance = 0;
        if (isBinarySqlType(sqlType) && isTextCType(cType))
            allowance *= 2;
        allowance += terminator;
        if (out->bufferSize >= allowance) {
            out->bufferSize = allowance;
            limited = true;
        }
    }

    const bool emptyRules = (workarounds & KO_WA1_EMPTY_AS_NULL) != 0 || (workarounds2 & KO_WA2_EMPTY_AS_ZERO_BYTE) != 0;
    LengthProbe probe(out, allowance >= 0 || emptyRules);
    const KoSize mark = s->errorList->getCount();
    // No room for any of a long value: it is not read at all.
    const bool noRoom = out->bufferSize <= terminator || out->buffer == nullptr;
    if ((workarounds2 & KO_WA2_NO_ROOM_FOR_LONG_VALUES) != 0 && noRoom && isLongSqlType(sqlType) && allowance < 0) {
        // The option is stored in bytes (its reader scales kilobytes).
        out->setFixedLength(s->connection->optionNumber(OPT_DEFAULTLONGDATABUFFLEN));
        *addOdbcWarning(ODBC_01004, KO_MSG_NO_ROOM_FOR_LONG) << static_cast<int>(column);
        return 0;
    }
    if (readPiece(s, x, column, cType, out, continuing) != 0)
        return 1;

    const std::int64_t length = probe.length();
    if (probe.substituted() && length == SQL_NULL_DATA) {
        // The caller has nowhere to learn of the NULL.
        addOdbcError(ODBC_22002);
        return 1;
    }
    if (allowance >= 0) {
        const std::int64_t room = allowance - terminator;
        if (KoError* cut = pendingTruncation(s->errorList, mark)) {
            if (limited) {
                // The limit is reached: this piece is the value's end.
                out->setFixedLength(room);
                (void)cut;
                s->errorList->clearLastError();
            } else if (length > room || length == SQL_NO_TOTAL) {
                out->setFixedLength(room);
            }
        }
        return 0;
    }
    if (emptyRules && length == 0 && pendingTruncation(s->errorList, mark) == nullptr) {
        if ((workarounds & KO_WA1_EMPTY_AS_NULL) != 0) {
            // An empty value reads as NULL.
            probe.release();
            return out->setNull(terminator);
        }
        if ((workarounds2 & KO_WA2_EMPTY_AS_ZERO_BYTE) != 0) {
            static const unsigned char zero = 0;
            return out->setValue(&zero, 1, 0, 0);
        }
    }
    return 0;
}

namespace {

// Bound column c of the current row by its chosen conversion: true when the
// value is in the application's buffer, false when it takes the general path.
// value is the cell as the driver holds it (a null desc: only getData can
// read it).
bool boundCell(BaseStatement* s, KoFetchExtras* x, std::uint16_t c, std::uint16_t last, const BaseRecord* rec,
               SQLSMALLINT cType, char* data, SQLLEN* lengthPtr, SQLLEN* indicatorPtr, const KoCellValue& value)
{
    if (value.desc == nullptr || streamsColumn(s, x, c, cType))
        return false;
    KoBoundPlan* plan = s->boundPlan(c, last);
    if (plan == nullptr)
        return false;
    KoAppPrecision precision;
    const KoAppPrecision* app = cType == SQL_C_NUMERIC ? applicationPrecision(s, c, cType, &precision) : nullptr;
    const std::int64_t size = static_cast<std::int64_t>(rec->octetLength);
    if (!koBoundPlanFits(*plan, *value.desc, cType, size, app))
        koChooseBoundConversion(&x->context, *value.desc, cType, size, app, appTerminator(s, cType), plan);
    return koRunBoundConversion(*plan, value, reinterpret_cast<unsigned char*>(data), lengthPtr, indicatorPtr) == 0;
}

// The current row's values of columns 1..last, asked of the driver at once;
// null when the array cannot grow (each cell is then asked alone).
const KoCellValue* rowValues(BaseStatement* s, KoFetchExtras* x, std::uint16_t last)
{
    if (last > x->rowValueCount) {
        KoCellValue* grown = new (std::nothrow) KoCellValue[last];
        if (grown == nullptr)
            return nullptr;
        x->rowValues.reset(grown);
        x->rowValueCount = last;
    }
    s->hooks->currentRowValues(last, x->rowValues.get());
    return x->rowValues.get();
}

}  // namespace

void cellRead(BaseStatement* s, KoFetchExtras* x, SQLUSMALLINT column, SQLSMALLINT cType, KoAppPrecision* precision,
              KoCellRead* read)
{
    read->context = &x->context;
    read->position = &x->getData;
    read->pools = &x->pools;
    read->app = applicationPrecision(s, column, cType, precision);
}

int BaseStatement::readCell(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out)
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    KoAppPrecision precision;
    KoCellRead read;
    cellRead(this, x, column, cType, &precision, &read);
    return hooks->getData(column, cType, out, read);
}

int BaseStatement::valuesStream()
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    x->streamValues = true;
    return 0;
}

const KoAppPrecision* applicationPrecision(BaseStatement* s, SQLUSMALLINT column, SQLSMALLINT cType,
                                           KoAppPrecision* app)
{
    const bool interval = cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND;
    if (cType != SQL_C_NUMERIC && !interval)
        return nullptr;  // the common case: no record to look up per cell
    *app = KoAppPrecision();
    const auto* a = static_cast<const BaseAXDRecord*>(s->ard->getRecord(static_cast<std::uint32_t>(column)));
    if (cType == SQL_C_NUMERIC) {
        if (a == nullptr)
            return nullptr;
        app->precision = a->precision;
        app->scale = a->scale;
        app->precisionSet = a->precisionSet;
        app->scaleSet = a->scaleSet;
        return app;
    }
    // A column bound as this interval type takes its record's precisions;
    // any other read has ODBC's defaults, 2 leading digits and 6 of the second.
    app->leading = 2;
    app->seconds = 6;
    if (a != nullptr && a->conciseType == cType) {
        app->leading = static_cast<int>(a->intervalPrecision);
        if (a->precisionSet)
            app->seconds = a->precision;
    }
    return app;
}

int baseGetBoundColumns(BaseStatement* s, SQLULEN row, std::int64_t bookmark)
{
    KoFetchExtras* x = fetchExtras(s);
    if (x == nullptr)
        return 1;
    BaseAXD* ard = s->ard;
    BaseErrorList* list = s->errorList;
    list->columnSource = &x->columnCounter;
    const SQLLEN r = static_cast<SQLLEN>(row);
    int failed = 0;
    const std::uint16_t last = s->cursorState().maxBoundColumn < s->prepFindings().numResultCols ? s->cursorState().maxBoundColumn : s->prepFindings().numResultCols;
    const bool chosen = chosenConversions(s, x);
    // Values asked for the whole row hold until a column takes the general
    // path, which may read on and move what the later columns hold.  Asked
    // when most columns are bound (as the last row had them): a few bound
    // columns of a wide row are cheaper asked one by one.
    const KoCellValue* held = chosen && last > 0 && 2 * x->boundInRow >= last ? rowValues(s, x, last) : nullptr;
    KoCellValue asked;  // a cell asked alone
    std::uint16_t bound = 0;
    // A column's read starts from a cleared get data state; a bound
    // conversion leaves it as it found it.
    bool cleared = false;
    for (std::uint16_t c = 0; c <= last; ++c) {
        BaseRecord* rec = ard->getRecord(static_cast<std::uint32_t>(c));
        if (rec == nullptr || rec->dataPtr == nullptr)
            continue;
        x->columnCounter = c;
        const KoBoundRow at = koBoundRow(ard, rec, row, rec->octetLength);
        char* data = at.data;
        SQLLEN* lengthPtr = at.length;
        SQLLEN* indicatorPtr = at.indicator;
        if (indicatorPtr == lengthPtr)
            indicatorPtr = nullptr;  // one variable for both
        SQLSMALLINT cType = rec->type;
        if (c == 0) {
            if (cursorCapabilities(s) & CURSOR_CAP_ROW_NUMBER_BOOKMARK) {
                if (cType == SQL_C_DEFAULT)
                    cType = SQL_C_BOOKMARK;
                BaseOutString out(data, static_cast<std::int64_t>(rec->octetLength), lengthPtr, indicatorPtr,
                                  bufferKind(s, cType));
                const std::uint64_t mark = static_cast<std::uint64_t>(bookmark != 0 ? bookmark : s->cursorState().rowsetStart() + r);
                KoColumnDesc desc;
                desc.sqlType = SQL_BIGINT;
                desc.unsignedFlag = 1;
                desc.columnSize = 20;
                x->getData.startColumn();
                if (::convertInternalToC(&x->context, &x->getData, 0, desc, cType, &out, &mark, sizeof mark,
                                       KO_IT_UBIGINT, nullptr) != 0)
                    failed = 1;
                continue;
            }
            // The driver's own bookmark is its column 0, read as any column
            // by the general path; the row's values are asked again after it.
            if (cType == SQL_C_DEFAULT) {
                const BaseRecord* col = s->ird->getRecord(0);
                cType = koResolvedCTypeFor(cType, col != nullptr ? col->type : SQL_BIGINT, *s->connection);
            }
            resetGetDataState(s);
            s->bindFlags &= ~KO_BIND_GETDATA_COLUMN_DONE;
            cleared = false;
            BaseOutString out(data, static_cast<std::int64_t>(rec->octetLength), lengthPtr, indicatorPtr,
                              bufferKind(s, cType));
            if (baseGetData(s, 0, cType, &out, 0, 1) != 0)
                failed = 1;  // the next column is still filled
            if (held != nullptr)
                held = rowValues(s, x, last);
            continue;
        }
        ++bound;
        if (!cleared) {
            resetGetDataState(s);
            s->bindFlags &= ~KO_BIND_GETDATA_COLUMN_DONE;
            cleared = true;
        }
        if (chosen) {
            const KoCellValue* value = held != nullptr ? &held[c - 1] : &asked;
            if ((held != nullptr || s->hooks->currentCellValue(c, &asked) == 0) &&
                boundCell(s, x, c, last, rec, cType, data, lengthPtr, indicatorPtr, *value))
                continue;
        }
        held = nullptr;
        cleared = false;
        BaseOutString out(data, static_cast<std::int64_t>(rec->octetLength), lengthPtr, indicatorPtr,
                          bufferKind(s, cType));
        if (baseGetData(s, c, cType, &out, 0, 1) != 0)
            failed = 1;  // the next column is still filled
    }
    x->boundInRow = bound;
    list->columnSource = nullptr;
    return failed;
}

int BaseStatement::convertInternalToC(SQLUSMALLINT column, const void* value, std::int64_t length,
                                      int internalType)
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    const auto* rec = static_cast<const BaseAXDRecord*>(ard->getRecord(static_cast<SQLSMALLINT>(column)));
    if (rec == nullptr || rec->dataPtr == nullptr)
        return 0;
    const auto* irdRec = column >= 1 && column <= prep_.numResultCols
                             ? static_cast<const BaseIRDRecord*>(ird->getRecord(static_cast<SQLSMALLINT>(column)))
                             : nullptr;
    if (irdRec == nullptr) {
        addOdbcError(ODBC_07009, KO_MSG_BOUND_BEYOND_COLUMNS);
        return 1;
    }
    // Row rowInRowset of the binding, as baseGetBoundColumns finds it.
    const KoBoundRow at = koBoundRow(ard, rec, static_cast<SQLULEN>(cursor_.rowInRowset()), rec->octetLength);
    char* data = at.data;
    SQLLEN* lengthPtr = at.length;
    SQLLEN* indicatorPtr = at.indicator;
    if (indicatorPtr == lengthPtr)
        indicatorPtr = nullptr;
    const SQLSMALLINT cType = rec->type;
    BaseOutString out(data, static_cast<std::int64_t>(rec->octetLength), lengthPtr, indicatorPtr, bufferKind(this, cType));
    if (length == SQL_NULL_DATA)
        return out.setNull(appTerminator(this, cType));
    KoAppPrecision precision;
    precision.precision = rec->precision;
    precision.scale = rec->scale;
    precision.precisionSet = rec->precisionSet;
    precision.scaleSet = rec->scaleSet;
    // A value of its own: the SQLGetData position of the column being read stays.
    KoGetDataState whole;
    return ::convertInternalToC(&x->context, &whole, column, describeColumn(irdRec), cType, &out, value,
                                static_cast<std::uint64_t>(length < 0 ? 0 : length), internalType, &precision);
}

int BaseStatement::getDataPiece(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, int* more)
{
    *more = 0;
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    int continuing = 0;
    if (column != cursor_.lastGetDataCol) {
        cursor_.lastGetDataCol = column;
        resetGetDataState(this);
        bindFlags &= ~KO_BIND_GETDATA_COLUMN_DONE;
    } else if (cType == cursor_.lastGetDataType && !(bindFlags & KO_BIND_GETDATA_COLUMN_DONE)) {
        continuing = 1;
    } else {
        resetGetDataState(this);
        bindFlags &= ~KO_BIND_GETDATA_COLUMN_DONE;
    }
    const std::int64_t before = cursor_.getDataSourceOffset;
    x->getData.offset = static_cast<std::uint64_t>(before);
    x->getData.delivered = 0;
    const KoSize mark = errorList->getCount();
    if (baseGetData(this, column, cType, out, continuing, 0) != 0)
        return 1;
    if (!morePieces(errorList, mark)) {
        bindFlags |= KO_BIND_GETDATA_COLUMN_DONE;
        return 0;
    }
    *more = 1;
    cursor_.lastGetDataType = cType;
    if (cursor_.activeConverter == nullptr) {
        if (cursor_.getDataSourceOffset == before) {
            x->getData.advance();
            cursor_.getDataSourceOffset = static_cast<std::int64_t>(x->getData.offset);
        }
        cursor_.getDataDelivered = cursor_.getDataSourceOffset;
    }
    return 0;
}

SQLRETURN BaseStatement::odbcGetData(SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER value,
                                     SQLLEN bufferLength, SQLLEN* indicator)
{
    if (standardEntrance(SQL_API_SQLGETDATA) != 0)
        return standardExit(SQL_ERROR);
    if (checkStateFor(SQL_API_SQLGETDATA) != 0)
        return standardExit(SQL_ERROR);
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return standardExit(SQL_ERROR);
    if (bufferLength < 0 && (targetType == SQL_C_CHAR || targetType == SQL_C_WCHAR || targetType == SQL_C_BINARY ||
                             targetType == SQL_C_DEFAULT)) {
        addOdbcError(ODBC_HY090);
        return standardExit(SQL_ERROR);
    }
    if (cursor_.rowsetStart() <= 0) {
        addOdbcError(ODBC_24000);
        return standardExit(SQL_ERROR);
    }
    // A forward-only block is read from the rows its fetch kept.
    if (options.cursorType == SQL_CURSOR_FORWARD_ONLY && cursor_.rowsInRowset() > 1 && !cursor_.rowsetKept) {
        addOdbcError(ODBC_HY109);
        return standardExit(SQL_ERROR);
    }
    BaseOutString out(value, static_cast<std::int64_t>(bufferLength), indicator, static_cast<SQLLEN*>(nullptr),
                      bufferKind(this, targetType));
    const std::uint64_t bookmarks =
        column == 0 ? cursorCapabilities(this) & (CURSOR_CAP_ROW_NUMBER_BOOKMARK | CURSOR_CAP_BOOKMARK) : 0;
    if (column == 0 && (options.useBookmarks == SQL_UB_OFF || bookmarks == 0)) {
        addOdbcError(ODBC_07009);
        return standardExit(SQL_ERROR);
    }
    // Row-number bookmarks are the framework's; the driver's own are read
    // from it as a column (below).
    if ((bookmarks & CURSOR_CAP_ROW_NUMBER_BOOKMARK) != 0) {
        const std::uint64_t mark = static_cast<std::uint64_t>(cursor_.rowsetStart() + cursor_.rowInRowset());
        KoColumnDesc desc;
        desc.sqlType = SQL_BIGINT;
        desc.unsignedFlag = 1;
        desc.columnSize = 20;
        KoGetDataState once;
        const SQLSMALLINT t = targetType == SQL_C_DEFAULT ? SQL_C_BOOKMARK : targetType;
        const int rc = ::convertInternalToC(&x->context, &once, 0, desc, t, &out, &mark, sizeof mark, KO_IT_UBIGINT,
                                          nullptr);
        return standardExit(rc != 0 ? SQL_ERROR : SQL_SUCCESS);
    }
    if (column > prep_.numResultCols - prep_.hiddenColumns) {
        addOdbcError(ODBC_07009);
        return standardExit(SQL_ERROR);
    }
    // Columns read in order after the bound ones need nothing of the
    // connection; only the others ask what it allows.
    if ((column <= cursor_.maxBoundColumn || column < cursor_.lastGetDataCol) && getDataAllowed(this, column) != 0)
        return standardExit(SQL_ERROR);
    const SQLUSMALLINT rowStatus = ird->rowStatusArray != nullptr && cursor_.rowInRowset() >= 0
                                       ? ird->rowStatusArray[cursor_.rowInRowset()] : SQL_ROW_SUCCESS;
    if (rowStatus == SQL_ROW_DELETED || rowStatus == SQL_ROW_ERROR) {
        addOdbcError(ODBC_HY109);
        return standardExit(SQL_ERROR);
    }
    if (rowStatus == SQL_ROW_NOROW) {
        addOdbcError(ODBC_24000);
        return standardExit(SQL_ERROR);
    }
    // Another row of a forward-only block: the driver decodes its kept copy.
    if (cursor_.rowsetKept && cursor_.driverRow != cursor_.rowInRowset() && !catalogHeld(this)) {
        resetGetDataState(this);
        // A column a failover cut stays cut on the row restored.
        if (!(bindFlags & KO_BIND_GETDATA_PIECE_LOST))
            cursor_.lastGetDataCol = 0;
        if (hooks->restoreRowsetRow(static_cast<SQLULEN>(cursor_.rowInRowset())) != 0)
            return standardExit(SQL_ERROR);
        cursor_.driverRow = cursor_.rowInRowset();
    }
    x->rowCounter = cursor_.rowInRowset();
    x->columnCounter = column;
    errorList->rowIndexSource = &x->rowCounter;
    errorList->columnSource = &x->columnCounter;
    auto leave = [&](SQLRETURN rc) {
        errorList->rowIndexSource = nullptr;
        errorList->columnSource = nullptr;
        return standardExit(rc);
    };

    const BaseRecord* col = ird->getRecord(static_cast<std::uint32_t>(column));
    SQLSMALLINT type = targetType;
    const bool odbc2 = connection != nullptr && connection->diagOdbc2Environment();
    if (odbc2 && (type == SQL_C_DATE || type == SQL_C_TIME || type == SQL_C_TIMESTAMP))
        type = static_cast<SQLSMALLINT>(type + 82);
    if (type == SQL_ARD_TYPE) {
        const BaseRecord* a = ard->getRecord(static_cast<std::uint32_t>(column));
        type = a != nullptr && a->conciseType != 0 ? a->conciseType : SQL_C_DEFAULT;
    }
    type = koResolvedCTypeFor(type, col->type, *connection);

    int continuing = 0;
    if (column != cursor_.lastGetDataCol) {
        cursor_.lastGetDataCol = column;
        resetGetDataState(this);
        bindFlags &= ~(KO_BIND_GETDATA_COLUMN_DONE | KO_BIND_GETDATA_PIECE_LOST);
    } else if (bindFlags & (KO_BIND_GETDATA_COLUMN_DONE | KO_BIND_GETDATA_PIECE_LOST)) {
        // A failover's rebuild lost where the pieces stood: never the value's
        // start again as if it went on.
        if (bindFlags & KO_BIND_GETDATA_PIECE_LOST) {
            postPieceLost();
            return leave(SQL_ERROR);
        }
        if (indicator != nullptr)
            *indicator = 0;
        return leave(SQL_NO_DATA);
    } else if (type == cursor_.lastGetDataType) {
        continuing = 1;
    } else if (cursor_.getDataSourceOffset != 0 || x->getData.offset != 0) {
        // Part of the value went out in another type.
        addOdbcError(ODBC_HY003);
        return leave(SQL_ERROR);
    } else {
        resetGetDataState(this);
    }
    if (BaseIsSqlToCValid(column, col->type, type, odbc2 ? 1 : 0) != 0)
        return leave(SQL_ERROR);

    // A driver's getData serves the piece from getDataSourceOffset: either
    // it moves that on itself, or the conversion state says what it delivered.
    const std::int64_t before = cursor_.getDataSourceOffset;
    x->getData.offset = static_cast<std::uint64_t>(before);
    x->getData.delivered = 0;
    const KoSize mark = errorList->getCount();
    if (baseGetData(this, column, type, &out, continuing, 0) != 0)
        return leave(SQL_ERROR);
    if (!morePieces(errorList, mark)) {
        bindFlags |= KO_BIND_GETDATA_COLUMN_DONE;
        return leave(SQL_SUCCESS);
    }
    // More remains: the next call goes on from here.
    cursor_.lastGetDataType = type;
    if (cursor_.activeConverter == nullptr) {
        if (cursor_.getDataSourceOffset == before) {
            x->getData.advance();
            cursor_.getDataSourceOffset = static_cast<std::int64_t>(x->getData.offset);
        }
        cursor_.getDataDelivered = cursor_.getDataSourceOffset;
    }
    return leave(SQL_SUCCESS);
}
