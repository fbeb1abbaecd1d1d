// The statement tests reach the state a statement keeps through this one
// accessor, never through its members: when a member moves (into the
// state of the engine that writes it), only this header follows it.
#pragma once

#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmthooks.h"

// A value its owner writes only through an operation: reading it reads the
// owner's accessor, assigning to it calls the operation.
template <class State, class T, T (State::*Get)() const, void (State::*Set)(T)>
struct OwnedField {
    State& state;
    operator T() const { return (state.*Get)(); }
    OwnedField& operator=(T value)
    {
        (state.*Set)(value);
        return *this;
    }
};

// Puts a statement in a state the way calls would: by the moves the state
// table allows, through need data and a parameter handed out when the
// state asked for lies beyond them.
inline void walkToState(BaseStatement* s, std::int32_t to)
{
    // The shortest way by the table's moves (seven states: a short search).
    std::int32_t before[7];
    for (std::int32_t& b : before)
        b = -1;
    std::int32_t queue[7];
    int head = 0;
    int tail = 0;
    const std::int32_t from = s->state;
    queue[tail++] = from;
    before[from] = from;
    while (head < tail && before[to] < 0) {
        const std::int32_t at = queue[head++];
        for (std::int32_t next = KO_STMT_ALLOCATED; next <= KO_STMT_CURSOR_OPEN; ++next)
            if (before[next] < 0 && koStatementMoveAllowed(at, next)) {
                before[next] = at;
                queue[tail++] = next;
            }
    }
    std::int32_t path[7];
    int steps = 0;
    for (std::int32_t at = to; at != from; at = before[at])
        path[steps++] = at;
    while (steps > 0)
        s->moveState(path[--steps]);
}

// The state number as a test reads and sets it: setting walks the moves.
struct StateField {
    BaseStatement* s;
    operator std::int32_t() const { return s->state; }
    StateField& operator=(std::int32_t to)
    {
        walkToState(s, to);
        return *this;
    }
};

struct StmtAccess {
    BaseStatement* s;

    template <std::int64_t (KoCursorState::*Get)() const, void (KoCursorState::*Set)(std::int64_t)>
    OwnedField<KoCursorState, std::int64_t, Get, Set> cursorField() const
    {
        return {s->writeCursor()};
    }
    template <std::int64_t (KoExecRun::*Get)() const, void (KoExecRun::*Set)(std::int64_t)>
    OwnedField<KoExecRun, std::int64_t, Get, Set> execField() const
    {
        return {s->writeExecRun()};
    }

    auto& connection() const { return s->connection; }
    auto& diagnostics() const { return s->diagnostics; }
    auto& errorList() const { return s->errorList; }
    StateField state() const { return {s}; }
    auto& statementLock() const { return s->statementLock; }
    auto& callGate() const { return s->callGate; }
    auto& exitLock() const { return s->exitLock; }
    auto& ard() const { return s->ard; }
    auto& apd() const { return s->apd; }
    auto& ird() const { return s->ird; }
    auto& ipd() const { return s->ipd; }
    auto& describeIpd() const { return s->describeIpd; }
    auto& literalProcIPD() const { return s->literalProcIPD; }
    auto& implicitArd() const { return s->implicitArd; }
    auto& implicitApd() const { return s->implicitApd; }
    auto& bindFlags() const { return s->bindFlags; }
    auto& execKind() const { return s->execKind; }
    auto& options() const { return s->options; }
    auto& execCaps() const { return s->execCaps; }
    auto& stmtFlags() const { return s->stmtFlags; }
    auto& execFlags() const { return s->execFlags; }
    auto& describeFlags() const { return s->describeFlags; }
    auto& numLiteralParams() const { return s->numLiteralParams; }

    // KoCursorState
    // The position is written only through the cursor's own operations.
    auto rowsetStart() const { return cursorField<&KoCursorState::rowsetStart, &KoCursorState::startRowsetAt>(); }
    auto rowInRowset() const { return cursorField<&KoCursorState::rowInRowset, &KoCursorState::moveTo>(); }
    auto rowsInRowset() const { return cursorField<&KoCursorState::rowsInRowset, &KoCursorState::fillRowset>(); }
    auto internalRowStatus() const
    {
        return OwnedField<KoCursorState, SQLUSMALLINT*, &KoCursorState::internalRowStatus,
                          &KoCursorState::useExtendedRowStatus>{s->writeCursor()};
    }
    auto lockedRow() const { return cursorField<&KoCursorState::lockedRow, &KoCursorState::lockRow>(); }
    auto& maxBoundColumn() const { return s->writeCursor().maxBoundColumn; }
    auto& nextRowReady() const { return s->writeCursor().nextRowReady; }
    auto& numRowsCached() const { return s->writeCursor().numRowsCached; }
    auto& staticRowsCached() const { return s->writeCursor().staticRowsCached; }
    auto& getDataConvertedLen() const { return s->writeCursor().getDataConvertedLen; }
    auto& getDataSourceOffset() const { return s->writeCursor().getDataSourceOffset; }
    auto& getDataDelivered() const { return s->writeCursor().getDataDelivered; }
    auto& lastGetDataCol() const { return s->writeCursor().lastGetDataCol; }
    auto& lastGetDataType() const { return s->writeCursor().lastGetDataType; }
    auto& activeConverter() const { return s->writeCursor().activeConverter; }
    auto& fetchState() const { return s->writeCursor().fetchState; }

    // KoExecRun
    // The counts are written only through the execution's own operations.
    auto affectedRowCount() const { return execField<&KoExecRun::affectedRowCount, &KoExecRun::setRowCount>(); }
    auto rowCountValid() const
    {
        return OwnedField<KoExecRun, std::int32_t, &KoExecRun::rowCountValid, &KoExecRun::setRowCountValid>{
            s->writeExecRun()};
    }
    auto paramRowsProcessed() const { return execField<&KoExecRun::paramRowsProcessed, &KoExecRun::setProcessed>(); }
    auto currentParamRow() const { return execField<&KoExecRun::currentParamRow, &KoExecRun::moveToSet>(); }
    auto& ipdStatusSave() const { return s->writeExecRun().ipdStatusSave; }
    auto dataAtExecParam() const
    {
        return OwnedField<KoExecRun, std::uint16_t, &KoExecRun::dataAtExecParam, &KoExecRun::awaitDataAtExec>{
            s->writeExecRun()};
    }
    auto& sqlText() const { return s->writeExecRun().sqlText; }
    auto& sqlTextRead() const { return s->writeExecRun().sqlTextRead; }
    auto& cachedApd() const { return s->writeExecRun().cachedApd; }
    auto& savedApd() const { return s->writeExecRun().savedApd; }
    auto& cachedValues() const { return s->writeExecRun().cachedValues; }
    auto& catalogArgs() const { return s->writeExecRun().catalogArgs; }

    // KoPrepFindings
    auto& sqlVerb() const { return s->writePrepFindings().sqlVerb; }
    auto& sqlNoun() const { return s->writePrepFindings().sqlNoun; }
    auto& sqlPositioned() const { return s->writePrepFindings().sqlPositioned; }
    auto& sqlCall() const { return s->writePrepFindings().sqlCall; }
    auto& sqlGroupBy() const { return s->writePrepFindings().sqlGroupBy; }
    auto& sqlUnion() const { return s->writePrepFindings().sqlUnion; }
    auto& sqlIntersect() const { return s->writePrepFindings().sqlIntersect; }
    auto& sqlHaving() const { return s->writePrepFindings().sqlHaving; }
    auto& sqlFromComma() const { return s->writePrepFindings().sqlFromComma; }
    auto& sqlSelectListMarkers() const { return s->writePrepFindings().sqlSelectListMarkers; }
    auto& keptSql() const { return s->writePrepFindings().keptSql; }
    auto& savedSql1() const { return s->writePrepFindings().savedSql1; }
    auto& savedSql2() const { return s->writePrepFindings().savedSql2; }
    auto& numericAliasList() const { return s->writePrepFindings().numericAliasList; }
    auto& numResultCols() const { return s->writePrepFindings().numResultCols; }
    auto& hiddenColumns() const { return s->writePrepFindings().hiddenColumns; }
    auto& numParams() const { return s->writePrepFindings().numParams; }
    auto& describeParamDone() const { return s->writePrepFindings().describeParamDone; }

    // KoPositionedState
    auto& setPosOperation() const { return s->writePositioned().setPosOperation; }
    auto& setPosRowNumber() const { return s->writePositioned().setPosRowNumber; }
    auto setPosStmt() const
    {
        return OwnedField<KoPositionedState, BaseStatement*, &KoPositionedState::setPosStmt,
                          &KoPositionedState::keepWaitingChange>{s->writePositioned()};
    }
    auto& setPosProgress() const { return s->writePositioned().setPosProgress; }
    auto& cofcStmt() const { return s->writePositioned().cofcStmt; }
    auto& cofcRecords() const { return s->writePositioned().cofcRecords; }
    auto& cofcDescriptor() const { return s->writePositioned().cofcDescriptor; }
    auto& cofcCursorName() const { return s->writePositioned().cofcCursorName; }
    auto cofcChild() const
    {
        return OwnedField<KoPositionedState, BaseStatement*, &KoPositionedState::cofcChild,
                          &KoPositionedState::keepWaitingCurrentOf>{s->writePositioned()};
    }

    // KoCallState
    auto& currentFunctionId() const { return s->writeCall().currentFunctionId; }
    auto& lastFunctionId() const { return s->writeCall().lastFunctionId; }
    auto& cancelled() const { return s->writeCall().cancelled; }
    auto& internalCallCodes() const { return s->writeCall().internalCallCodes; }
    auto& lastThreadId() const { return s->writeCall().lastThreadId; }
    auto& threadInfo() const { return s->writeCall().threadInfo; }

    // KoStmtNames
    auto& cursorName() const { return s->writeNames().cursorName; }
    auto& attr1061() const { return s->writeNames().attr1061; }
    auto& attr1062() const { return s->writeNames().attr1062; }
    auto& attr1063() const { return s->writeNames().attr1063; }
    auto& attr1064() const { return s->writeNames().attr1064; }
    auto& exportOptions() const { return s->writeNames().exportOptions; }
    auto& xmlSchemaMode() const { return s->writeNames().xmlSchemaMode; }

    // KoFailoverState
    auto& failoverStep() const { return s->writeFailover().failoverStep; }
    auto& failoverRepeated() const { return s->writeFailover().failoverRepeated; }
    auto& failoverCursorClosed() const { return s->writeFailover().failoverCursorClosed; }
    auto& failoverOrigState() const { return s->writeFailover().failoverOrigState; }
    auto& failoverMismatch() const { return s->writeFailover().failoverMismatch; }
    auto& failoverUnchecked() const { return s->writeFailover().failoverUnchecked; }
    auto& failoverReplaying() const { return s->writeFailover().failoverReplaying; }
    auto& replayable() const { return s->writeFailover().replayable; }
    auto& stateAtEntrance() const { return s->writeFailover().stateAtEntrance; }
    auto& rowsetAtEntrance() const { return s->writeFailover().rowsetAtEntrance; }
    auto& rowsInRowsetAtEntrance() const { return s->writeFailover().rowsInRowsetAtEntrance; }
    auto& rowHashes() const { return s->writeFailover().rowHashes; }
    auto& hashRowCount() const { return s->writeFailover().hashRowCount; }
    auto& hashedRowsPosition() const { return s->writeFailover().hashedRowsPosition; }
    auto& failoverFetchCount() const { return s->writeFailover().failoverFetchCount; }
    auto& replayHistory() const { return s->writeFailover().replayHistory; }
    auto& replayCursor() const { return s->writeFailover().replayCursor; }
    auto& failoverSql() const { return s->writeFailover().failoverSql; }
    auto& failoverSqlLength() const { return s->writeFailover().failoverSqlLength; }
};

// A test statement's hooks reach the statement they serve.
inline StmtAccess stmtAccess(BaseStatementHooks* h) { return {h->framework()}; }
inline StmtAccess stmtAccess(BaseStatement* s)
{
    return StmtAccess{s};
}
