// The statement tests read the state a statement keeps through this one
// accessor, never through its members: when a member moves (into the
// state of the engine that writes it), only this header follows it.
// Every member comes back read-only, a pointer member as its value (the
// connection or descriptor it names is an object with calls of its own): a
// test that needs a state gets it by the statement's own operations (an
// attribute by setStmtOption, a binding by its bind call) or builds it
// with the scenario builders (scenarios.h).
#pragma once

#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmthooks.h"

// Puts a statement in a state the way calls would: by the moves the state
// table allows, through need data and a parameter handed out when the
// state asked for lies beyond them.
inline void walkToState(BaseStatement* s, std::int32_t to)
{
    // The shortest way by the table's moves (seven states: a short search).
    std::int32_t before[7];
    // A value of -1 marks a state not reached yet. Otherwise the entry holds the state it was
    // reached from, so this one array serves both as the visited mark and as the way back.
    for (std::int32_t& b : before)
        b = -1;
    // Seven places are enough: a state is queued at the moment its entry in before stops being -1,
    // so it enters at most once.
    std::int32_t queue[7];
    int head = 0;
    int tail = 0;
    const std::int32_t from = s->state;
    queue[tail++] = from;
    before[from] = from;
    // The search runs level by level, so the first way found to the target is a shortest one, and
    // it stops once the target has a predecessor. When the statement is already in the wanted
    // state, that entry is set from the start, the loop does not run and no move is made.
    while (head < tail && before[to] < 0) {
        const std::int32_t at = queue[head++];
        for (std::int32_t next = KO_STMT_ALLOCATED; next <= KO_STMT_CURSOR_OPEN; ++next)
            if (before[next] < 0 && koStatementMoveAllowed(at, next)) {
                // State numbers index the arrays directly, so the range from KO_STMT_ALLOCATED to
                // KO_STMT_CURSOR_OPEN has to stay within 0 to 6. A state added to the table needs
                // larger arrays here.
                before[next] = at;
                queue[tail++] = next;
            }
    }
    std::int32_t path[7];
    int steps = 0;
    // Follows the predecessors from the target back to the start, which itself is not stored. The
    // target must be reachable by the table's moves, because the walk ends only on arriving at the
    // start.
    for (std::int32_t at = to; at != from; at = before[at])
        path[steps++] = at;
    // The path was stored backwards, so it is replayed from its end. For a way from A over B to C,
    // path holds C, B and steps is 2: the statement moves to B first, then to C, and moveState
    // sees one allowed move at a time.
    while (steps > 0)
        s->moveState(path[--steps]);
}

// A plain view made of one pointer, cheap to copy and to build anew in every expectation.
// Accessors returning by value give a snapshot; those returning a reference to a member show later
// changes too, so a test that compares before and after must copy the value first.
struct StmtAccess {
    // Borrowed, not owned: nothing here frees the statement, and it must still exist when an
    // accessor is called.
    BaseStatement* s;

    // The connection the statement serves: the pointer, never the member.
    BaseConnection* connection() const { return s->connection; }
    const BaseErrorList& diagnostics() const { return s->diagnostics; }
    // Gives the pointer the statement holds at the moment, while diagnostics() refers to the list
    // object inside the statement. Comparing this pointer with the address of that object shows
    // whether the two are the same list.
    const BaseErrorList* errorList() const { return s->errorList; }
    // Returned by value, so a test can keep the state from before a call and compare it with the
    // state afterwards.
    std::int32_t state() const { return s->state; }
    // Locks and gates come back as const references: a test can look at them but cannot take or
    // release them through a member that is not const.
    const KoHandleLock& statementLock() const { return s->statementLock; }
    const KoCallGate& callGate() const { return s->callGate; }
    const KoHandleQuickLock& exitLock() const { return s->exitLock; }
    // The descriptors in use: the pointers, never the members (an explicit
    // one by SQL_ATTR_APP_ROW_DESC, the header fields by their attributes).
    BaseAXD* ard() const { return s->ard; }
    // Compare with implicitApd() to learn whether an explicit descriptor is attached: the two
    // pointers are equal again after a null handle was set.
    BaseAXD* apd() const { return s->apd; }
    // Read-only ends at the pointer: the descriptor behind it is not const, so its own members,
    // such as arrayStatusPtr, can be reached through it.
    BaseIRD* ird() const { return s->ird; }
    BaseIPD* ipd() const { return s->ipd; }
    BaseIPD* describeIpd() const { return s->describeIpd; }
    BaseCofC* literalProcIPD() const { return s->literalProcIPD; }
    BaseAXD* implicitArd() const { return s->implicitArd; }
    BaseAXD* implicitApd() const { return s->implicitApd; }
    std::uint32_t bindFlags() const { return s->bindFlags; }
    std::int32_t execKind() const { return s->execKind; }
    // A reference to the live options, so the address of one of them can be taken before a call
    // and read after it, as the pointer attribute test does with fetchBookmarkPtr.
    const BaseStmtOptions& options() const { return s->options; }
    const KoExecCaps& execCaps() const { return s->execCaps; }
    std::uint32_t stmtFlags() const { return s->stmtFlags; }
    std::uint32_t execFlags() const { return s->execFlags; }
    std::uint32_t describeFlags() const { return s->describeFlags; }
    std::uint16_t numLiteralParams() const { return s->numLiteralParams; }

    // KoCursorState
    std::int64_t rowsetStart() const { return s->cursorState().rowsetStart(); }
    std::int64_t rowInRowset() const { return s->cursorState().rowInRowset(); }
    std::int64_t rowsInRowset() const { return s->cursorState().rowsInRowset(); }
    // The array behind this pointer is not const; a test should read the row statuses and leave
    // the writing to the statement.
    SQLUSMALLINT* internalRowStatus() const { return s->cursorState().internalRowStatus(); }
    std::int64_t lockedRow() const { return s->cursorState().lockedRow(); }
    // With const auto& the type follows the member, so a changed member type needs no edit here.
    // Accessors with a written type call a getter of the state object instead of naming a member.
    const auto& maxBoundColumn() const { return s->cursorState().maxBoundColumn; }
    const auto& nextRowReady() const { return s->cursorState().nextRowReady; }
    const auto& numRowsCached() const { return s->cursorState().numRowsCached; }
    const auto& staticRowsCached() const { return s->cursorState().staticRowsCached; }
    const auto& getDataConvertedLen() const { return s->cursorState().getDataConvertedLen; }
    const auto& getDataSourceOffset() const { return s->cursorState().getDataSourceOffset; }
    const auto& getDataDelivered() const { return s->cursorState().getDataDelivered; }
    const auto& lastGetDataCol() const { return s->cursorState().lastGetDataCol; }
    const auto& lastGetDataType() const { return s->cursorState().lastGetDataType; }
    const auto& activeConverter() const { return s->cursorState().activeConverter; }
    const auto& fetchState() const { return s->cursorState().fetchState; }

    // KoExecRun
    std::int64_t affectedRowCount() const { return s->execRun().affectedRowCount(); }
    // Passed on as the number that is kept, not turned into a bool.
    std::int32_t rowCountValid() const { return s->execRun().rowCountValid(); }
    std::int64_t paramRowsProcessed() const { return s->execRun().paramRowsProcessed(); }
    std::int64_t currentParamRow() const { return s->execRun().currentParamRow(); }
    const auto& ipdStatusSave() const { return s->execRun().ipdStatusSave; }
    std::uint16_t dataAtExecParam() const { return s->execRun().dataAtExecParam(); }
    const auto& sqlText() const { return s->execRun().sqlText; }
    const auto& sqlTextRead() const { return s->execRun().sqlTextRead; }
    const auto& cachedApd() const { return s->execRun().cachedApd; }
    const auto& savedApd() const { return s->execRun().savedApd; }
    const auto& cachedValues() const { return s->execRun().cachedValues; }
    const auto& catalogArgs() const { return s->execRun().catalogArgs; }

    // KoPrepFindings
    const auto& sqlVerb() const { return s->prepFindings().sqlVerb; }
    const auto& sqlNoun() const { return s->prepFindings().sqlNoun; }
    const auto& sqlPositioned() const { return s->prepFindings().sqlPositioned; }
    const auto& sqlCall() const { return s->prepFindings().sqlCall; }
    const auto& sqlGroupBy() const { return s->prepFindings().sqlGroupBy; }
    const auto& sqlUnion() const { return s->prepFindings().sqlUnion; }
    const auto& sqlIntersect() const { return s->prepFindings().sqlIntersect; }
    const auto& sqlHaving() const { return s->prepFindings().sqlHaving; }
    const auto& sqlFromComma() const { return s->prepFindings().sqlFromComma; }
    const auto& sqlSelectListMarkers() const { return s->prepFindings().sqlSelectListMarkers; }
    const auto& keptSql() const { return s->prepFindings().keptSql; }
    const auto& savedSql1() const { return s->prepFindings().savedSql1; }
    const auto& savedSql2() const { return s->prepFindings().savedSql2; }
    const auto& numericAliasList() const { return s->prepFindings().numericAliasList; }
    const auto& numResultCols() const { return s->prepFindings().numResultCols; }
    const auto& hiddenColumns() const { return s->prepFindings().hiddenColumns; }
    const auto& numParams() const { return s->prepFindings().numParams; }
    const auto& describeParamDone() const { return s->prepFindings().describeParamDone; }

    // KoPositionedState
    const auto& setPosOperation() const { return s->positionedState().setPosOperation; }
    const auto& setPosRowNumber() const { return s->positionedState().setPosRowNumber; }
    // Another statement, not this one: wrap the result in stmtAccess() to read its state in turn,
    // after checking that it is not null.
    BaseStatement* setPosStmt() const { return s->positionedState().setPosStmt(); }
    const auto& setPosProgress() const { return s->positionedState().setPosProgress; }
    const auto& cofcStmt() const { return s->positionedState().cofcStmt; }
    const auto& cofcRecords() const { return s->positionedState().cofcRecords; }
    const auto& cofcDescriptor() const { return s->positionedState().cofcDescriptor; }
    const auto& cofcCursorName() const { return s->positionedState().cofcCursorName; }
    // A statement of its own as well, read through stmtAccess() like the one from setPosStmt().
    BaseStatement* cofcChild() const { return s->positionedState().cofcChild(); }

    // KoCallState
    const auto& currentFunctionId() const { return s->callState().currentFunctionId; }
    const auto& lastFunctionId() const { return s->callState().lastFunctionId; }
    const auto& cancelled() const { return s->callState().cancelled; }
    const auto& internalCallCodes() const { return s->callState().internalCallCodes; }
    const auto& lastThreadId() const { return s->callState().lastThreadId; }
    const auto& threadInfo() const { return s->callState().threadInfo; }

    // KoStmtNames
    const auto& cursorName() const { return s->stmtNames().cursorName; }
    const auto& attr1061() const { return s->stmtNames().attr1061; }
    const auto& attr1062() const { return s->stmtNames().attr1062; }
    const auto& attr1063() const { return s->stmtNames().attr1063; }
    const auto& attr1064() const { return s->stmtNames().attr1064; }
    // The caller's own pointer as set through attribute 1056, not a copy of the record. It is kept
    // even when the record's version was refused, so the record has to outlive its use by the
    // export.
    const auto& exportOptions() const { return s->stmtNames().exportOptions; }
    const auto& xmlSchemaMode() const { return s->stmtNames().xmlSchemaMode; }

    // KoFailoverState
    KoFailoverStep failoverStep() const { return s->failoverState().failoverStep(); }
    const auto& failoverRepeated() const { return s->failoverState().failoverRepeated; }
    const auto& failoverCursorClosed() const { return s->failoverState().failoverCursorClosed; }
    const auto& failoverOrigState() const { return s->failoverState().failoverOrigState; }
    const auto& failoverMismatch() const { return s->failoverState().failoverMismatch; }
    const auto& failoverReplaying() const { return s->failoverState().failoverReplaying; }
    const auto& replayable() const { return s->failoverState().replayable; }
    const auto& stateAtEntrance() const { return s->failoverState().stateAtEntrance; }
    const auto& rowsetAtEntrance() const { return s->failoverState().rowsetAtEntrance; }
    const auto& rowsInRowsetAtEntrance() const { return s->failoverState().rowsInRowsetAtEntrance; }
    const auto& rowHashes() const { return s->failoverState().rowHashes; }
    const auto& hashRowCount() const { return s->failoverState().hashRowCount; }
    const auto& hashedRowsPosition() const { return s->failoverState().hashedRowsPosition; }
    const auto& failoverFetchCount() const { return s->failoverState().failoverFetchCount; }
    const auto& replayHistory() const { return s->failoverState().replayHistory; }
    const auto& replayCursor() const { return s->failoverState().replayCursor; }
    const auto& failoverSql() const { return s->failoverState().failoverSql; }
    const auto& failoverSqlLength() const { return s->failoverState().failoverSqlLength; }
};

// A test statement's hooks reach the statement they serve.
inline StmtAccess stmtAccess(BaseStatementHooks* h) { return {h->framework()}; }
// For a statement without test hooks, such as one from newPlainStatement; the overload above gets
// to the same kind of pointer through framework().
inline StmtAccess stmtAccess(BaseStatement* s)
{
    // The pointer is stored unchecked, so a null one shows up only when an accessor follows it.
    return StmtAccess{s};
}
