// The states a statement test starts from, each built by one scenario
// builder: the state number by the moves the state table allows, the rest
// through the statement's own operations where it has one, else by the
// one test writer of the state the statement keeps (StmtScenario, a friend
// of BaseStatement).  Tests read that state through StmtAccess
// (stmt_access.h), which hands out no way to change it.
//
// Every builder takes the statement or the hooks object that serves it;
// each option struct says what the scenario varies, and what a test leaves
// out is left as the statement has it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/failover/failoverstep.h"
#include "odbc/stmt/stmthooks.h"
#include "stmt_access.h"

// A prepared statement: its parameter markers.
struct Prepared {
    std::uint16_t params = 0;
};

// What an execution leaves: the verb it ran, its row count, and how far
// it went through the parameter sets.
struct Executed {
    std::optional<std::int32_t> verb{};       // KoSqlVerb
    std::optional<std::int64_t> rows{};       // the affected row count (-1 unknown)
    std::optional<std::int32_t> rowCountValid{};
    std::optional<std::int64_t> setsProcessed{};
    std::optional<std::int64_t> firstSetToReport{};  // the first set the status array gets (from 0)
};

// A result opened: its columns (the last hidden ones included), whether
// they are described already, and the text the cursor was opened from.
struct OpenCursor {
    std::uint16_t columns = 0;
    std::uint16_t hidden = 0;
    bool described = false;          // else described afresh on first use
    const char16_t* text = nullptr;  // kept as the text of the cursor's SELECT
};

// Where an open cursor stands and what its fetch knows of the result.
struct CursorAt {
    std::optional<std::int64_t> rowsetStart;  // 0 before the first row
    std::optional<std::int64_t> rowInRowset;
    std::optional<std::int64_t> rowsInRowset;
    std::optional<std::int64_t> rowsCached;  // the result's row count, -1 unknown
    std::optional<std::int64_t> lockedRow;   // held under SQL_CONCUR_LOCK, 0 none
    std::optional<std::uint16_t> boundThrough;  // the last bound column the fetch checked
};

// A failover at work on the statement: its step and what it keeps.
struct MidFailover {
    std::optional<KoFailoverStep> step;
    std::optional<std::int32_t> cursorClosed;  // the rebuild closed the cursor
    std::optional<std::int32_t> repeated;
    std::optional<std::int32_t> replayable;
    std::optional<std::int32_t> replaying;     // the rebuild runs the statement's own calls
    std::optional<std::int64_t> hashRows;      // row hashes still to replace
    std::optional<std::int64_t> hashedPosition;
    const KoWChar* text = nullptr;             // the text to prepare again (copied)
};

// What the service's statement offers the framework (KoExecCaps), as a
// service sets it up with its statement; what is left out stays.
struct ServiceOffers {
    std::optional<bool> acceptsForUpdate;
    std::optional<bool> noForUpdateInAutocommit;
    std::optional<bool> compileCofcParams;
    std::optional<bool> keepTextsWithMarkers;
    std::optional<bool> checksParams;
    std::optional<bool> acceptsDefaultParams;
    std::optional<bool> resultRowCounts;
    std::optional<bool> uncappedLongData;
    std::optional<bool> updatableJoins;
    std::optional<bool> graphicAsCharacter;
    std::optional<bool> negativeScale;
    std::optional<bool> columnSizeProbe;
    std::optional<bool> rewriteNumeric;
    std::optional<bool> positionedUpdate;
    std::optional<bool> positionedDelete;
};

// How the statement came by its text (KoExecKind) and the marks its steps
// left: bits set (on) and cleared (off) in the description, binding,
// statement and execution flags, and in the options' flags (KO_OPT_*),
// which no attribute sets.
struct Marks {
    std::optional<std::int32_t> execKind;
    std::uint32_t describeOn = 0;
    std::uint32_t describeOff = 0;
    std::uint32_t bindOn = 0;
    std::uint32_t bindOff = 0;
    std::uint32_t stmtOn = 0;
    std::uint32_t stmtOff = 0;
    std::uint32_t execOn = 0;
    std::uint32_t execOff = 0;
    std::uint32_t optionOn = 0;
    std::uint32_t optionOff = 0;
};

// Bookmarks a statement holds though no cursor type of its connection
// offers them: the attribute step lowers SQL_ATTR_USE_BOOKMARKS to off
// there (01S02), so no call leads to this setting on such a connection.
struct HeldBookmarks {
    SQLULEN useBookmarks = SQL_UB_VARIABLE;
};

struct StmtScenario {
    static BaseStatement* of(BaseStatement* s) { return s; }
    static BaseStatement* of(BaseStatementHooks* h) { return h->framework(); }

    // A statement in state n, reached by the allowed moves, nothing else
    // changed.
    template <class S>
    static void inState(S* stmt, std::int32_t n)
    {
        walkToState(of(stmt), n);
    }

    // A prepared statement with p.params parameter markers (a statement
    // further on stays where it is).
    template <class S>
    static void prepared(S* stmt, const Prepared& p)
    {
        BaseStatement* s = of(stmt);
        if (s->state == KO_STMT_ALLOCATED)
            walkToState(s, KO_STMT_PREPARED);
        s->writePrepFindings().numParams = p.params;
    }

    // An executed statement (an open cursor stays open), with what its
    // execution counted.
    template <class S>
    static void executed(S* stmt, const Executed& e)
    {
        BaseStatement* s = of(stmt);
        if (s->state < KO_STMT_EXECUTED)
            walkToState(s, KO_STMT_EXECUTED);
        if (e.verb)
            s->writePrepFindings().sqlVerb = *e.verb;
        KoExecRun& run = s->writeExecRun();
        if (e.rows)
            run.setRowCount(*e.rows);
        if (e.rowCountValid)
            run.setRowCountValid(*e.rowCountValid);
        if (e.setsProcessed)
            run.setProcessed(*e.setsProcessed);
        if (e.firstSetToReport)
            run.ipdStatusSave = *e.firstSetToReport;
    }

    // An execution that left no result set.
    template <class S>
    static void executedWithoutResult(S* stmt, const Executed& e)
    {
        BaseStatement* s = of(stmt);
        walkToState(s, KO_STMT_EXECUTED);
        s->resultDescribed(0);
        executed(s, e);
    }

    // A new result open: the cursor before its first row, nothing fetched
    // and nothing known of its row count, as an execution leaves it.
    template <class S>
    static void openCursor(S* stmt, const OpenCursor& o)
    {
        BaseStatement* s = of(stmt);
        if (o.described)
            s->resultDescribed(o.columns);
        else
            s->setResultColumnCount(o.columns);
        s->writePrepFindings().hiddenColumns = o.hidden;
        walkToState(s, KO_STMT_CURSOR_OPEN);
        KoCursorState& c = s->writeCursor();
        c.resetForNextResult();
        c.numRowsCached = -1;
        if (o.text != nullptr) {
            KoPrepFindings& p = s->writePrepFindings();
            const auto* text = reinterpret_cast<const KoWChar*>(o.text);
            const KoSize units = strLen(text);
            ramFreeC(p.savedSql1);
            p.savedSql1 = ramAllocStrW(text, static_cast<long>(units));
            p.savedSql2 = static_cast<std::int64_t>(units);
        }
    }

    // The open cursor moved, or its fetch's knowledge changed.
    template <class S>
    static void cursorAt(S* stmt, const CursorAt& at)
    {
        KoCursorState& c = of(stmt)->writeCursor();
        if (at.rowsetStart)
            c.startRowsetAt(*at.rowsetStart);
        if (at.rowInRowset)
            c.moveTo(*at.rowInRowset);
        if (at.rowsInRowset)
            c.fillRowset(*at.rowsInRowset);
        if (at.rowsCached)
            c.numRowsCached = *at.rowsCached;
        if (at.lockedRow)
            c.lockRow(*at.lockedRow);
        if (at.boundThrough)
            c.maxBoundColumn = *at.boundThrough;
    }

    // Waiting for data at execution at parameter p: need data, or with p
    // handed out by SQLParamData.
    template <class S>
    static void waitingForData(S* stmt, std::uint16_t p, bool handedOut)
    {
        BaseStatement* s = of(stmt);
        walkToState(s, handedOut ? KO_STMT_PARAM_DATA : KO_STMT_NEED_DATA);
        s->writeExecRun().awaitDataAtExec(p);
    }

    // A positioned operation of SQLSetPos or SQLBulkOperations under way.
    template <class S>
    static void positionedOperation(S* stmt, std::uint16_t operation)
    {
        of(stmt)->writePositioned().setPosOperation = operation;
    }

    // A failover's state placed at a step, as the tests of the step table start.
    static void placeStep(KoFailoverState& f, KoFailoverStep step) { f.failoverStep_.step_ = step; }

    // A failover at the given step (or done with: step None, nothing kept).
    template <class S>
    static void midFailover(S* stmt, const MidFailover& m)
    {
        KoFailoverState& f = of(stmt)->writeFailover();
        if (m.step)
            f.failoverStep_.step_ = *m.step;
        if (m.cursorClosed)
            f.failoverCursorClosed = *m.cursorClosed;
        if (m.repeated)
            f.failoverRepeated = *m.repeated;
        if (m.replayable)
            f.replayable = *m.replayable;
        if (m.replaying)
            f.failoverReplaying = *m.replaying;
        if (m.hashRows)
            f.hashRowCount = *m.hashRows;
        if (m.hashedPosition)
            f.hashedRowsPosition = *m.hashedPosition;
        if (m.text != nullptr) {
            ramFreeC(f.failoverSql);
            f.failoverSql = ramAllocStrW(m.text);
            f.failoverSqlLength = static_cast<std::int64_t>(strLen(m.text));
        }
    }

    // The cancel flag as SQLCancel from another thread sets it (1), or a
    // mark a test watches the next call's entrance clear.
    template <class S>
    static void cancelFlag(S* stmt, int value = 1)
    {
        of(stmt)->writeCall().cancelled.store(value);
    }

    // The service's statement offers what o gives.
    template <class S>
    static void serviceOffers(S* stmt, const ServiceOffers& o)
    {
        KoExecCaps& c = of(stmt)->execCaps;
        const auto put = [](unsigned char& field, const std::optional<bool>& v) {
            if (v)
                field = *v ? 1 : 0;
        };
        put(c.acceptsForUpdate, o.acceptsForUpdate);
        put(c.noForUpdateInAutocommit, o.noForUpdateInAutocommit);
        put(c.compileCofcParams, o.compileCofcParams);
        put(c.keepTextsWithMarkers, o.keepTextsWithMarkers);
        put(c.checksParams, o.checksParams);
        put(c.acceptsDefaultParams, o.acceptsDefaultParams);
        put(c.resultRowCounts, o.resultRowCounts);
        put(c.uncappedLongData, o.uncappedLongData);
        put(c.updatableJoins, o.updatableJoins);
        put(c.graphicAsCharacter, o.graphicAsCharacter);
        put(c.negativeScale, o.negativeScale);
        put(c.columnSizeProbe, o.columnSizeProbe);
        put(c.rewriteNumeric, o.rewriteNumeric);
        put(c.positionedUpdate, o.positionedUpdate);
        put(c.positionedDelete, o.positionedDelete);
    }

    // The kind of execution and the flags' marks of m (a bit both set and
    // cleared ends cleared).
    template <class S>
    static void marked(S* stmt, const Marks& m)
    {
        BaseStatement* s = of(stmt);
        if (m.execKind)
            s->execKind = *m.execKind;
        s->describeFlags = (s->describeFlags | m.describeOn) & ~m.describeOff;
        s->bindFlags = (s->bindFlags | m.bindOn) & ~m.bindOff;
        s->stmtFlags = (s->stmtFlags | m.stmtOn) & ~m.stmtOff;
        s->execFlags = (s->execFlags | m.execOn) & ~m.execOff;
        s->options.flags = (s->options.flags | m.optionOn) & ~m.optionOff;
    }

    // Bookmarks held as b says, the cursor type left as it is.
    template <class S>
    static void heldBookmarks(S* stmt, const HeldBookmarks& b)
    {
        of(stmt)->options.useBookmarks = b.useBookmarks;
    }

    // How the statement came by its text (KoExecKind), nothing else changed.
    template <class S>
    static void executionKind(S* stmt, std::int32_t kind)
    {
        of(stmt)->execKind = kind;
    }

    // The statement served by another connection, as a failover's move
    // leaves it (its pools and the hooks' owner moved by the caller).
    template <class S>
    static void servedBy(S* stmt, BaseConnection* connection)
    {
        of(stmt)->connection = connection;
    }
};
