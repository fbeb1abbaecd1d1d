// SQLPrepareW and the preparation pipeline that every path shares: escapes
// expanded through the connection, markers counted, FOR UPDATE added or cut,
// the text handed to the compile hook.
#include <cstring>

#include "core/ramgbvar.h"
#include "odbc/conn/workarounds.h"
#include "odbc/convert/convctx.h"
#include "odbc/sqltext/escconn.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmtprobe.h"
#include "odbc/stmt/stmthooks.h"

namespace {

const KoWChar kForUpdateWord[] = {'F', 'R', 'O', 'M', 0};

// Case-insensitive search of an ASCII word; -1 when absent.
long findWordCi(const KoWChar* text, KoSize length, const KoWChar* word)
{
    KoSize n = 0;
    while (word[n] != 0)
        ++n;
    for (KoSize i = 0; i + n <= length; ++i) {
        KoSize k = 0;
        for (; k < n; ++k) {
            KoWChar c = text[i + k];
            if (c >= 'a' && c <= 'z')
                c = static_cast<KoWChar>(c - 32);
            if (c != word[k])
                break;
        }
        if (k == n)
            return static_cast<long>(i);
    }
    return -1;
}

long findUnit(const KoWChar* text, KoSize length, KoWChar unit)
{
    for (KoSize i = 0; i < length; ++i)
        if (text[i] == unit)
            return static_cast<long>(i);
    return -1;
}

bool autocommitOn(BaseStatement* s)
{
    KoConnectionStep step(s);
    return s->connection->sessionState().autocommit != 0;
}

// Servers that quote identifiers with back quotes.
int quotesToBackquotes(BaseSqlStringW* sql)
{
    if (sql->makeCopy() != 0)
        return 1;
    for (KoSize i = 0; i < sql->length; ++i)
        if (sql->data[i] == 0x22)
            sql->data[i] = 0x60;
    return 0;
}

// Servers that take a lone back quote as an empty identifier quote.
int dropLoneBackquotes(BaseSqlStringW* sql)
{
    if (sql->makeCopy() != 0)
        return 1;
    KoSize out = 0;
    for (KoSize i = 0; i < sql->length; ++i) {
        const bool lone = sql->data[i] == 0x60 && (i == 0 || sql->data[i - 1] != 0x60) &&
                          (i + 1 >= sql->length || sql->data[i + 1] != 0x60);
        if (!lone)
            sql->data[out++] = sql->data[i];
    }
    sql->length = out;
    return 0;
}

// The connection's 8-bit code page for the compile hook: its application
// code page and its 8-bit code-page kind, over the statement's converters.
class CompileCodePage : public KoConvertContext {
public:
    CompileCodePage(const BaseConnection& connection, KoStmtConvertContext& converters)
        : connection_(connection), converters_(converters)
    {
    }
    std::int64_t getAppCodePage() const override { return connection_.settings().IANAAppCodePage; }
    unsigned long getAppMaxCharSize() const override { return 4; }
    unsigned long getAppCharWidth() const override { return 1; }
    int getCodePageKind() const override
    {
        const int kind = static_cast<int>(connection_.sessionState().resourceCodePage);
        return kind == KO_CPKIND_UTF16 || kind == KO_CPKIND_UTF8 ? kind : 1;
    }
    KoICUHandleCache* getICUHandleCache() override { return &converters_.icuCache; }
    CharacterConverter* getCharacterConverter() override { return &converters_.characterConverter; }
    KoPCU8Cache* getLeadByteCache() override { return &converters_.leadBytes; }
    int isAnsiApplication() const override { return connection_.ansiMapping(); }

private:
    const BaseConnection& connection_;
    KoStmtConvertContext& converters_;
};

}  // namespace

void BaseStatement::discardSavedSql()
{
    // A short text's block is kept for the next text: a statement run again
    // and again allocates none.
    if (prep_.savedSql1 != nullptr && prep_.savedSqlRoom <= KoPrepFindings::kSavedSqlSpareUnits &&
        prep_.savedSqlRoom > prep_.savedSqlSpareRoom) {
        ramFreeC(prep_.savedSqlSpare);
        prep_.savedSqlSpare = prep_.savedSql1;
        prep_.savedSqlSpareRoom = prep_.savedSqlRoom;
    } else {
        ramFreeC(prep_.savedSql1);
    }
    prep_.savedSql1 = nullptr;
    prep_.savedSql2 = 0;
    prep_.savedSqlRoom = 0;
}

int BaseStatement::compileText(BaseSqlStringW* sql)
{
    return connection->settings().declarations.eightBitCompile ? basePrepareCompile2(sql) : hooks->prepareCompileW(sql);
}

int BaseStatement::basePrepareCompile2(BaseSqlStringW* sql)
{
    KoFetchExtras* extras = fetchExtras(this);
    if (extras == nullptr)
        return 1;
    CompileCodePage codePage(*connection, extras->context);
    BaseSqlString text;
    if (text.copyConstruct(*sql, &codePage) != 0)
        return 1;
    if (hooks->prepareCompile(&text) != 0)
        return 1;
    return sql->copyConstruct(text, &codePage);
}

// The text as the application gave it, kept for preparing it again (and
// for SQLPrepareW's same-text shortcut) unless a copy is kept already.
int BaseStatement::keepSubmittedText(const BaseSqlStringW* sql)
{
    if (prep_.savedSql1 != nullptr)
        return 0;
    const KoSize units = sql->length;
    if (prep_.savedSqlSpare != nullptr && units + 1 <= prep_.savedSqlSpareRoom) {
        prep_.savedSql1 = prep_.savedSqlSpare;
        prep_.savedSqlRoom = prep_.savedSqlSpareRoom;
        prep_.savedSqlSpare = nullptr;
        prep_.savedSqlSpareRoom = 0;
    } else {
        prep_.savedSql1 = static_cast<KoWChar*>(ramAllocC((units + 1) * sizeof(KoWChar)));
        if (prep_.savedSql1 == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        prep_.savedSqlRoom = units + 1;
    }
    if (units != 0)
        std::memcpy(prep_.savedSql1, sql->data, units * sizeof(KoWChar));
    prep_.savedSql1[units] = 0;
    prep_.savedSql2 = static_cast<std::int64_t>(units);
    return 0;
}

// Escapes expanded through the connection, markers counted and the text's
// findings recorded on the statement.  0, or 1 posted (the statement reset
// when the expansion or the scan failed).
int BaseStatement::scanPreparedText(BaseSqlStringW* sql)
{
    std::uint16_t markers = 0;
    std::uint32_t returnDropped = 0;
    bool markersKnown = false;
    const bool noScan = (options.flags & KO_OPT_NOSCAN) != 0;
    prep_.sqlReadsOnly = 0;
    if (!noScan) {
        prep_.sqlCall = 0;
        BaseEscapeConnection* escapes = hooks->escapeConnection();
        if (escapes != nullptr) {
            std::uint32_t callKind = 0;
            if (escapes->expandEscapesW(*sql, 0, &markers, &returnDropped, 0, &callKind) != 0) {
                resetToAllocated(0, 0);
                return 1;
            }
            prep_.sqlCall = static_cast<std::int32_t>(callKind);
            markersKnown = true;
        }
    }
    if (returnDropped != 0)
        bindFlags |= KO_BIND_EMULATED_RETURN;
    else
        bindFlags &= ~static_cast<std::uint32_t>(KO_BIND_EMULATED_RETURN);
    const bool emulated = (bindFlags & KO_BIND_EMULATED_RETURN) != 0;

    const BaseEscapeConnection* quoting = hooks->escapeConnection();
    const bool orderByRewrite =
        (connection->settings().workarounds & KO_WA1_ORDER_BY_REWRITE) != 0 && execKind != KO_EXEC_CATALOG;
    // The verb is found in the scan's own pass, unless the rewrite needs it
    // first or the verb would read differently there: the verb alone is read
    // with the text's default quotes, the scan with the connection's.
    bool verbFirst = orderByRewrite || sql->verb != KO_VERB_NONE;
    if (!verbFirst && quoting != nullptr)
        for (int q = 0; q < 3 && !verbFirst; ++q)
            verbFirst = quoting->quoteChars[q] != sql->quoteChars[q] &&
                        ((sql->quoteChars[q] != 0 && findUnit(sql->data, sql->length, sql->quoteChars[q]) >= 0) ||
                         (quoting->quoteChars[q] != 0 &&
                          findUnit(sql->data, sql->length, quoting->quoteChars[q]) >= 0));
    std::uint32_t flags = 0;
    if (verbFirst) {
        const KoSqlVerb verb = sql->getVerb();
        if (verb == KO_VERB_SELECT || verb == KO_VERB_UPDATE || verb == KO_VERB_DELETE)
            flags |= KO_SCAN_CURRENT_OF;
        if (orderByRewrite && verb == KO_VERB_SELECT) {
            const long star = findUnit(sql->data, sql->length, '*');
            const long from = findWordCi(sql->data, sql->length, kForUpdateWord);
            if (star < 0 || (from >= 0 && star > from))
                flags |= KO_SCAN_ORDER_BY;
        }
    } else {
        flags |= KO_SCAN_VERB_CURRENT_OF;
    }
    // Without an expander nobody counted: the scan must.
    if (markers != 0 || noScan || emulated || !markersKnown)
        flags |= KO_SCAN_MARKERS;
    prep_.numParams = 0;
    prep_.hiddenColumns = 0;
    if (flags != 0) {
        KoWChar ownQuotes[3];
        std::memcpy(ownQuotes, sql->quoteChars, sizeof(ownQuotes));
        if (quoting != nullptr)
            std::memcpy(sql->quoteChars, quoting->quoteChars, sizeof(sql->quoteChars));
        std::uint16_t added = 0;
        if (sql->scanSql(flags, &added) != 0) {
            resetToAllocated(0, 0);
            return 1;
        }
        const KoSqlVerb verb = sql->verb;
        const bool scanned = (flags & ~static_cast<std::uint32_t>(KO_SCAN_VERB_CURRENT_OF)) != 0 ||
                             verb == KO_VERB_SELECT || verb == KO_VERB_UPDATE || verb == KO_VERB_DELETE;
        if (scanned) {
            prep_.hiddenColumns = added;
            prep_.numParams = static_cast<std::uint16_t>(sql->markers.getCount() + (emulated ? 1 : 0));
        } else {
            // Only the verb was read: the text keeps its own quotes.
            std::memcpy(sql->quoteChars, ownQuotes, sizeof(ownQuotes));
        }
    }

    prep_.sqlVerb = sql->getVerb();
    if (prep_.sqlVerb != KO_VERB_SELECT)
        prep_.sqlReadsOnly = 0;
    else if (keepTextToRead(*sql))
        prep_.sqlReadsOnly = KoPrepFindings::kReadsUnread;
    else
        prep_.sqlReadsOnly = sql->readsOnly() ? 1 : 0;  // no room to keep it: read now
    prep_.sqlNoun = sql->objectKind;
    prep_.sqlPositioned = sql->currentOfPosition != 0 ? 1 : 0;
    prep_.sqlGroupBy = sql->groupBySeen;
    prep_.sqlUnion = sql->unionSeen;
    prep_.sqlIntersect = sql->intersectSeen;
    prep_.sqlHaving = sql->havingSeen;
    prep_.sqlFromComma = sql->severalTables;
    prep_.sqlSelectListMarkers = sql->selectListMarkers;
    return 0;
}

// FOR UPDATE cut where the server refuses it, or added by the workaround
// (*added).  0, or 1 posted (the statement reset when adding failed).
int BaseStatement::settleForUpdate(BaseSqlStringW* sql, bool* added)
{
    *added = false;
    describeFlags &=
        static_cast<std::uint32_t>(~(KO_DESCR_FOR_UPDATE | KO_DESCR_SELECT_INTO | KO_DESCR_COFC_REWRITTEN));
    if (sql->forUpdatePosition != 0)
        describeFlags |= KO_DESCR_FOR_UPDATE;
    if (sql->intoSeen != 0)
        describeFlags |= KO_DESCR_SELECT_INTO;
    const bool forUpdateRefused =
        execCaps.acceptsForUpdate == 0 || (autocommitOn(this) && execCaps.noForUpdateInAutocommit != 0);
    if (sql->forUpdatePosition != 0 && forUpdateRefused)
        sql->stripForUpdate();

    if ((connection->settings().workarounds & KO_WA1_ADD_FOR_UPDATE) != 0 && prep_.sqlVerb == KO_VERB_SELECT &&
        sql->forUpdatePosition == 0 && prep_.sqlGroupBy == 0 && prep_.sqlUnion == 0 && prep_.sqlHaving == 0 && !forUpdateRefused &&
        options.concurrency != SQL_CONCUR_READ_ONLY) {
        if (sql->addForUpdate() != 0) {
            resetToAllocated(0, 0);
            return 1;
        }
        *added = true;
    }
    return 0;
}

// A positioned UPDATE or DELETE: the cursor it names found and kept, the
// statement then emulated, or *asText when the text (its cursor name made
// the server's) is compiled as any other.  0, or 1 posted with the
// statement reset.
int BaseStatement::preparePositioned(BaseSqlStringW* sql, bool* asText)
{
    *asText = false;
    BaseStatement* cursor = findStmtByCursorName(sql->cursorName.data, static_cast<long>(sql->cursorName.length));
    if (cursor == nullptr) {
        addOdbcError(ODBC_34000, KO_MSG_NO_SUCH_CURSOR);
        resetToAllocated(0, 0);
        return 1;
    }
    // A cursor that is not open (closed, or left by a failover to be
    // rebuilt at its next call) has no concurrency or query to check yet:
    // the execution checks them, or answers that it is not open.
    if (cursor->state == KO_STMT_CURSOR_OPEN && (cursor->describeFlags & KO_DESCR_FOR_UPDATE) == 0 &&
        cursor->options.concurrency == SQL_CONCUR_READ_ONLY) {
        addOdbcError(ODBC_34000, KO_MSG_CURSOR_READ_ONLY);
        resetToAllocated(0, 0);
        return 1;
    }
    positioned_.cofcStmt = cursor;
    if (positionedOnServer(sql, cursor)) {
        // The execution tests the cursor by the application's name, as the
        // emulation does, before the driver runs the text.
        if (keepPositionedCursorName(sql) != 0) {
            resetToAllocated(0, 0);
            return 1;
        }
        // The server positions on its own cursor: only the name it knows
        // the cursor by may differ from the application's.
        const KoWChar* name = cursor->hooks->getDriverCursorName(cursor->stmtNames().cursorName);
        const KoSubStringW given = sql->cursorName;
        if (name != nullptr && sql->replaceSubString(given, name, static_cast<KoSize>(koTextLengthW(name))) != 0) {
            resetToAllocated(0, 0);
            return 1;
        }
        *asText = true;
        return 0;
    }
    const int rewritten = hooks->replaceCOfCClauseW(cursor, sql);
    if (rewritten == 1) {
        resetToAllocated(0, 0);
        return 1;
    }
    if (rewritten == 0) {
        if (keepPositionedCursorName(sql) != 0) {
            resetToAllocated(0, 0);
            return 1;
        }
        *asText = true;
        return 0;
    }
    // Emulated: each execution runs the text with the clause turned into a
    // predicate on the key of the cursor's current row.
    if (prepareCurrentOf(sql, cursor) != 0) {
        resetToAllocated(0, 0);
        return 1;
    }
    moveState(KO_STMT_PREPARED);
    describeFlags |= KO_DESCR_FRESHLY_PREPARED;
    return 0;
}

// The name of the cursor a positioned text names, kept for its execution.
int BaseStatement::keepPositionedCursorName(const BaseSqlStringW* sql)
{
    KoWChar* name = koDupTextW(sql->cursorName.data, static_cast<long>(sql->cursorName.length));
    if (name == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    ramFreeC(positioned_.cofcCursorName);
    positioned_.cofcCursorName = name;
    return 0;
}

// Whether the server runs a positioned UPDATE or DELETE on cursor's own
// cursor: when the connection takes the verb positioned, or the cursor's
// driver numbers its rows itself (ROWNUM_EMULATED_POSITIONED clear); never in
// autocommit where FOR UPDATE is refused, nor on the driver's spooled
// static cursor, which the server does not know.
bool BaseStatement::positionedOnServer(BaseSqlStringW* sql, BaseStatement* cursor)
{
    if (autocommitOn(this) && execCaps.noForUpdateInAutocommit != 0)
        return false;
    const bool ownRows = (cursor->positionedState().rowNumberFlags & KoPositionedState::ROWNUM_EMULATED_POSITIONED) == 0;
    const KoSqlVerb verb = sql->getVerb();
    const bool server = (verb == KO_VERB_UPDATE && (execCaps.positionedUpdate != 0 || ownRows)) ||
                        (verb == KO_VERB_DELETE && (execCaps.positionedDelete != 0 || ownRows));
    if (!server)
        return false;
    return !(cursor->options.cursorType == SQL_CURSOR_STATIC &&
             (cursor->getCursorCapabilities(SQL_CURSOR_STATIC) & CURSOR_CAP_STATIC_SPOOL) != 0);
}

// The text handed to the compile hook; a FOR UPDATE this statement added
// itself is dropped and the text compiled again when the first attempt
// fails.  0, or 1 posted with the statement reset.
int BaseStatement::compilePrepared(BaseSqlStringW* sql, bool addedForUpdate)
{
    const bool cofc = (bindFlags & KO_BIND_COFC_PARAMS) != 0;
    if (cofc && execCaps.compileCofcParams == 0)
        return 0;
    if (compileText(sql) != 0) {
        if (!addedForUpdate) {
            resetToAllocated(0, 0);
            return 1;
        }
        // Retry without the clause this statement added itself.
        errorList->clearForCall(errorList->currentFunction);
        if (hooks->setToAllocatedState(0) != 0) {
            resetToAllocated(0, 0);
            return 1;
        }
        sql->stripForUpdate();
        if (compileText(sql) != 0) {
            resetToAllocated(0, 0);
            return 1;
        }
    }
    if ((describeFlags & KO_DESCR_DESCRIBED) != 0)
        calcPrecisionAndScale();
    return 0;
}

// A SELECT's text kept as the scan left it, for preparedReadsOnly; false
// when there is no room for it.
bool BaseStatement::keepTextToRead(const BaseSqlStringW& sql)
{
    const KoSize units = sql.length;
    if (prep_.readsRoom < units + 1) {
        KoWChar* grown = static_cast<KoWChar*>(ramAlloc((units + 1) * sizeof(KoWChar)));
        if (grown == nullptr)
            return false;
        ramFreeC(prep_.readsText);
        prep_.readsText = grown;
        prep_.readsRoom = units + 1;
    }
    if (units != 0)
        std::memcpy(prep_.readsText, sql.data, units * sizeof(KoWChar));
    prep_.readsText[units] = 0;
    prep_.readsUnits = units;
    std::memcpy(prep_.readsQuotes, sql.quoteChars, sizeof(prep_.readsQuotes));
    prep_.readsBrackets = sql.bracketQuoting;
    return true;
}

bool BaseStatement::preparedReadsOnly() const
{
    if (prep_.sqlReadsOnly == KoPrepFindings::kReadsUnread) {
        BaseSqlStringW text(reinterpret_cast<const SQLWCHAR*>(prep_.readsText),
                            static_cast<std::int64_t>(prep_.readsUnits));
        std::memcpy(text.quoteChars, prep_.readsQuotes, sizeof(text.quoteChars));
        text.bracketQuoting = prep_.readsBrackets;
        prep_.sqlReadsOnly = text.readsOnly() ? 1 : 0;
    }
    return prep_.sqlReadsOnly != 0;
}

// The final text kept where a rewrite or the connection needs it again.
int BaseStatement::keepFinalText(const BaseSqlStringW* sql)
{
    if ((describeFlags & KO_DESCR_COFC_REWRITTEN) == 0 && (execCaps.keepTextsWithMarkers == 0 || prep_.numParams == 0))
        return 0;
    if (prep_.keptSql == nullptr) {
        prep_.keptSql = new (std::nothrow) BaseSqlStringW();
        if (prep_.keptSql == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
    }
    if (prep_.keptSql != sql && prep_.keptSql->copyConstruct(*sql) != 0)
        return 1;
    return 0;
}

// With bookmarks on, column 0 describes a BIGINT bookmark.
void BaseStatement::describeBookmarkColumn()
{
    if (options.useBookmarks == SQL_UB_OFF || ird == nullptr)
        return;
    auto* bookmark = static_cast<BaseIRDRecord*>(ird->getRecord(0));
    if (bookmark == nullptr)
        return;
    bookmark->setType(SQL_BIGINT);
    bookmark->octetLength = 8;
    bookmark->precision = 8;
    bookmark->scale = 0;
    bookmark->attributeFlags = 0;
    bookmark->searchable = 0;
    bookmark->isBaseColumn = 0;
}

int BaseStatement::prepare(BaseSqlStringW* sql) { return prepare(sql, false); }

int BaseStatement::prepare(BaseSqlStringW* sql, bool resumable)
{
    if (connection->preProcessSql(sql) != 0)
        return 1;
    // Where an interrupted preparation goes on: the positioned clause or the compile.
    KoSize step = KO_PREPARE_WHOLE;
    if (resumable && resumePending() && popResume(&step) != 0)
        return 1;
    bool addedForUpdate = false;
    if (step != KO_PREPARE_AT_POSITIONED && step != KO_PREPARE_AT_COMPILE) {
        if (keepSubmittedText(sql) != 0)
            return 1;
        if (describeIpd != nullptr && prep_.describeParamDone == 0)
            describeIpd->setCount(0);
        if ((connection->settings().workarounds & KO_WA1_QUOTES_TO_BACKQUOTES) != 0 && quotesToBackquotes(sql) != 0)
            return 1;
        if (scanPreparedText(sql) != 0)
            return 1;
        if (startTransactionStep() != 0)
            return 1;
        if (settleForUpdate(sql, &addedForUpdate) != 0)
            return 1;
        if ((static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_DROP_BACKQUOTES) != 0 &&
            dropLoneBackquotes(sql) != 0)
            return 1;
    }
    if (step == KO_PREPARE_AT_POSITIONED || (step != KO_PREPARE_AT_COMPILE && sql->currentOfPosition != 0)) {
        bool asText = false;
        if (preparePositioned(sql, &asText) != 0)
            return 1;
        // Sent to the server, the text is compiled as any other.
        if (!asText)
            return resumable && resumePending() ? pushResume(KO_PREPARE_AT_POSITIONED) : 0;
    }
    if (compilePrepared(sql, addedForUpdate) != 0)
        return 1;
    // The compile goes on asynchronously: the next SQLPrepareW finishes it.
    if (resumable && resumePending())
        return pushResume(KO_PREPARE_AT_COMPILE);
    if (keepFinalText(sql) != 0)
        return 1;
    moveState(KO_STMT_PREPARED);
    describeFlags |= KO_DESCR_FRESHLY_PREPARED;
    describeBookmarkColumn();
    return 0;
}

SQLRETURN BaseStatement::resumePrepare()
{
    KoSize code = 0;
    BaseSqlStringW* sql = prep_.suspendedPrepare;
    prep_.suspendedPrepare = nullptr;
    if (popResume(&code) != 0 || prepare(sql, true) != 0) {
        delete sql;
        discardSavedSql();
        return SQL_ERROR;
    }
    return suspendOrFinishPrepare(sql, true);
}

SQLRETURN BaseStatement::suspendOrFinishPrepare(BaseSqlStringW* sql, bool owned)
{
    if (!resumePending()) {
        if (owned)
            delete sql;
        return SQL_SUCCESS;
    }
    if (keepSuspendedPrepare(sql, owned) != 0 || pushResume(KO_RESUME_PREPARING) != 0) {
        clearResume();
        discardSavedSql();
        return SQL_ERROR;
    }
    return SQL_STILL_EXECUTING;
}

int BaseStatement::keepSuspendedPrepare(BaseSqlStringW* sql, bool owned)
{
    // The text as prepare left it, with everything its scan found, is kept
    // for the call that goes on.
    BaseSqlStringW* kept = sql;
    if (!owned) {
        kept = new (std::nothrow) BaseSqlStringW();
        if (kept == nullptr || kept->copyConstruct(*sql) != 0) {
            if (kept == nullptr)
                KoErrorKeeper::addMemoryError();
            delete kept;
            return 1;
        }
    } else if (kept->makeCopy() != 0) {
        delete kept;
        return 1;
    }
    delete prep_.suspendedPrepare;
    prep_.suspendedPrepare = kept;
    return 0;
}

int BaseStatement::continueSuspendedPrepare()
{
    BaseSqlStringW* sql = prep_.suspendedPrepare;
    prep_.suspendedPrepare = nullptr;
    if (sql == nullptr) {
        // A resume without its text would compile garbage.
        addOdbcError(ODBC_HY000);
        return 1;
    }
    if (prepare(sql, true) != 0) {
        delete sql;
        return 1;
    }
    if (!resumePending()) {
        delete sql;
        return 0;
    }
    return keepSuspendedPrepare(sql, true);
}

SQLRETURN BaseStatement::odbcPrepareW(SQLWCHAR* text, SQLINTEGER length)
{
    if (standardEntrance(SQL_API_SQLPREPARE) != 0)
        return standardExit(SQL_ERROR);
    // A preparation the compile left running goes on with the text it had.
    if (prep_.suspendedPrepare != nullptr && resumePending() &&
        call_.internalCallCodes.getAt(call_.internalCallCodes.getCount() - 1) == KO_RESUME_PREPARING)
        return standardExit(resumePrepare());
    // An open cursor is handled below: the workaround may close it.
    if (state != KO_STMT_CURSOR_OPEN && checkStateFor(SQL_API_SQLPREPARE) != 0)
        return standardExit(SQL_ERROR);
    return standardExit(prepareOp(text, length));
}

SQLRETURN BaseStatement::prepareOp(SQLWCHAR* text, SQLINTEGER length)
{
    if (text == nullptr) {
        addOdbcError(ODBC_HY009);
        discardSavedSql();
        return SQL_ERROR;
    }
    if (length < 0 && length != SQL_NTS) {
        addOdbcError(ODBC_HY090);
        discardSavedSql();
        return SQL_ERROR;
    }
    if (state == KO_STMT_CURSOR_OPEN) {
        if ((static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_CLOSE_OPEN_CURSOR) == 0) {
            addOdbcError(ODBC_24000);
            return SQL_ERROR;
        }
        if ((execKind == KO_EXEC_PREPARED ? resetToPrepared() : resetToAllocated(0, 0)) != 0) {
            discardSavedSql();
            return SQL_ERROR;
        }
    }
    if ((static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_NO_SAME_TEXT_SHORTCUT) != 0)
        discardSavedSql();

    std::int64_t units = length;
    if (units == SQL_NTS) {
        units = 0;
        while (text[units] != 0)
            ++units;
    }
    KoRewrittenText rewritten;
    if (rewritten.run(this, reinterpret_cast<const KoWChar*>(text), &units) != 0) {
        discardSavedSql();
        return SQL_ERROR;
    }
    if (rewritten.text != nullptr)
        text = reinterpret_cast<SQLWCHAR*>(rewritten.text);

    // The same text again: the preparation stands.
    if (prep_.savedSql1 != nullptr && state != KO_STMT_ALLOCATED && units == prep_.savedSql2 &&
        std::memcmp(prep_.savedSql1, text, static_cast<size_t>(units) * sizeof(KoWChar)) == 0) {
        SQLULEN behaviour = 0;
        if (hooks->getConnectionInfo(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) != 0) {
            discardSavedSql();
            return SQL_ERROR;
        }
        if (behaviour != SQL_CB_DELETE) {
            execKind = KO_EXEC_PREPARED;
            return SQL_SUCCESS;
        }
    }

    if (state != KO_STMT_ALLOCATED && resetToAllocated(0, 0) != 0) {
        discardSavedSql();
        return SQL_ERROR;
    }
    execKind = KO_EXEC_PREPARED;
    BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(text), units);
    if (prepare(&sql, true) != 0) {
        discardSavedSql();
        return SQL_ERROR;
    }
    return suspendOrFinishPrepare(&sql, false);
}

void BaseStatement::forgetPreparation()
{
    discardSavedSql();
    delete prep_.keptSql;
    prep_.keptSql = nullptr;
    prep_.numParams = 0;
    prep_.hiddenColumns = 0;
    prep_.sqlPositioned = prep_.sqlGroupBy = prep_.sqlUnion = prep_.sqlIntersect = prep_.sqlHaving = prep_.sqlFromComma = 0;
    prep_.sqlSelectListMarkers = 0;
    prep_.sqlCall = 0;
    prep_.describeParamDone = 0;
    // The descriptions belonged to the text that goes.
    stmtFlags &= ~static_cast<std::uint32_t>(KO_STMT_PARAMS_DESCRIBED);
    run_.setRowCountValid(0);
    execFlags &= ~static_cast<std::uint32_t>(KO_EXEC_LITERAL_PROC_PARAMS | KO_EXEC_PROC_FROM_CATALOG);
    cleanUpLiteralStoredProcIPD();
    numLiteralParams = 0;
    describeFlags &= static_cast<std::uint32_t>(~(KO_DESCR_FOR_UPDATE | KO_DESCR_DESCRIBED | KO_DESCR_FRESHLY_PREPARED |
                                                   KO_DESCR_COFC_REWRITTEN));
    bindFlags &= ~static_cast<std::uint32_t>(KO_BIND_COFC_PARAMS | KO_BIND_EMULATED_RETURN | KO_BIND_REPREPARE);
    positioned_.cofcStmt = nullptr;
    ramFreeC(positioned_.cofcCursorName);
    positioned_.cofcCursorName = nullptr;
    prep_.numResultCols = 0;
    if (ird != nullptr)
        ird->setCount(0);
}
