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
        return {s->cursorState()};
    }
    template <std::int64_t (KoExecRun::*Get)() const, void (KoExecRun::*Set)(std::int64_t)>
    OwnedField<KoExecRun, std::int64_t, Get, Set> execField() const
    {
        return {s->execRun()};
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
                          &KoCursorState::useExtendedRowStatus>{s->cursorState()};
    }
    auto lockedRow() const { return cursorField<&KoCursorState::lockedRow, &KoCursorState::lockRow>(); }
    auto& maxBoundColumn() const { return s->cursorState().maxBoundColumn; }
    auto& nextRowReady() const { return s->cursorState().nextRowReady; }
    auto& numRowsCached() const { return s->cursorState().numRowsCached; }
    auto& staticRowsCached() const { return s->cursorState().staticRowsCached; }
    auto& getDataConvertedLen() const { return s->cursorState().getDataConvertedLen; }
    auto& getDataSourceOffset() const { return s->cursorState().getDataSourceOffset; }
    auto& getDataDelivered() const { return s->cursorState().getDataDelivered; }
    auto& lastGetDataCol() const { return s->cursorState().lastGetDataCol; }
    auto& lastGetDataType() const { return s->cursorState().lastGetDataType; }
    auto& activeConverter() const { return s->cursorState().activeConverter; }
    auto& fetchState() const { return s->cursorState().fetchState; }

    // KoExecRun
    // The counts are written only through the execution's own operations.
    auto affectedRowCount() const { return execField<&KoExecRun::affectedRowCount, &KoExecRun::setRowCount>(); }
    auto rowCountValid() const
    {
        return OwnedField<KoExecRun, std::int32_t, &KoExecRun::rowCountValid, &KoExecRun::setRowCountValid>{
            s->execRun()};
    }
    auto paramRowsProcessed() const { return execField<&KoExecRun::paramRowsProcessed, &KoExecRun::setProcessed>(); }
    auto currentParamRow() const { return execField<&KoExecRun::currentParamRow, &KoExecRun::moveToSet>(); }
    auto& dataAtExecParam() const { return s->execRun().dataAtExecParam; }
    auto& sqlText() const { return s->execRun().sqlText; }
    auto& sqlTextRead() const { return s->execRun().sqlTextRead; }
    auto& cachedApd() const { return s->execRun().cachedApd; }
    auto& savedApd() const { return s->execRun().savedApd; }
    auto& cachedValues() const { return s->execRun().cachedValues; }
    auto& catalogArgs() const { return s->execRun().catalogArgs; }

    // KoPrepFindings
    auto& sqlVerb() const { return s->prepFindings().sqlVerb; }
    auto& sqlNoun() const { return s->prepFindings().sqlNoun; }
    auto& sqlPositioned() const { return s->prepFindings().sqlPositioned; }
    auto& sqlCall() const { return s->prepFindings().sqlCall; }
    auto& sqlGroupBy() const { return s->prepFindings().sqlGroupBy; }
    auto& sqlUnion() const { return s->prepFindings().sqlUnion; }
    auto& sqlIntersect() const { return s->prepFindings().sqlIntersect; }
    auto& sqlHaving() const { return s->prepFindings().sqlHaving; }
    auto& sqlFromComma() const { return s->prepFindings().sqlFromComma; }
    auto& sqlSelectListMarkers() const { return s->prepFindings().sqlSelectListMarkers; }
    auto& keptSql() const { return s->prepFindings().keptSql; }
    auto& savedSql1() const { return s->prepFindings().savedSql1; }
    auto& savedSql2() const { return s->prepFindings().savedSql2; }
    auto& numericAliasList() const { return s->prepFindings().numericAliasList; }
    auto& numResultCols() const { return s->prepFindings().numResultCols; }
    auto& hiddenColumns() const { return s->prepFindings().hiddenColumns; }
    auto& numParams() const { return s->prepFindings().numParams; }
    auto& describeParamDone() const { return s->prepFindings().describeParamDone; }

    // KoPositionedState
    auto& setPosOperation() const { return s->positionedState().setPosOperation; }
    auto& setPosRowNumber() const { return s->positionedState().setPosRowNumber; }
    auto& setPosStmt() const { return s->positionedState().setPosStmt; }
    auto& setPosProgress() const { return s->positionedState().setPosProgress; }
    auto& cofcStmt() const { return s->positionedState().cofcStmt; }
    auto& cofcRecords() const { return s->positionedState().cofcRecords; }
    auto& cofcDescriptor() const { return s->positionedState().cofcDescriptor; }
    auto& cofcCursorName() const { return s->positionedState().cofcCursorName; }
    auto& cofcChild() const { return s->positionedState().cofcChild; }

    // KoCallState
    auto& currentFunctionId() const { return s->callState().currentFunctionId; }
    auto& lastFunctionId() const { return s->callState().lastFunctionId; }
    auto& cancelled() const { return s->callState().cancelled; }
    auto& internalCallCodes() const { return s->callState().internalCallCodes; }
    auto& lastThreadId() const { return s->callState().lastThreadId; }
    auto& threadInfo() const { return s->callState().threadInfo; }

    // KoStmtNames
    auto& cursorName() const { return s->stmtNames().cursorName; }
    auto& attr1061() const { return s->stmtNames().attr1061; }
    auto& attr1062() const { return s->stmtNames().attr1062; }
    auto& attr1063() const { return s->stmtNames().attr1063; }
    auto& attr1064() const { return s->stmtNames().attr1064; }
    auto& exportOptions() const { return s->stmtNames().exportOptions; }
    auto& xmlSchemaMode() const { return s->stmtNames().xmlSchemaMode; }

    // KoFailoverState
    auto& failoverStep() const { return s->failoverState().failoverStep; }
    auto& failoverRepeated() const { return s->failoverState().failoverRepeated; }
    auto& failoverOrigState() const { return s->failoverState().failoverOrigState; }
    auto& failoverMismatch() const { return s->failoverState().failoverMismatch; }
    auto& failoverUnchecked() const { return s->failoverState().failoverUnchecked; }
    auto& failoverReplaying() const { return s->failoverState().failoverReplaying; }
    auto& replayable() const { return s->failoverState().replayable; }
    auto& stateAtEntrance() const { return s->failoverState().stateAtEntrance; }
    auto& rowsetAtEntrance() const { return s->failoverState().rowsetAtEntrance; }
    auto& rowsInRowsetAtEntrance() const { return s->failoverState().rowsInRowsetAtEntrance; }
    auto& rowHashes() const { return s->failoverState().rowHashes; }
    auto& hashRowCount() const { return s->failoverState().hashRowCount; }
    auto& hashedRowsPosition() const { return s->failoverState().hashedRowsPosition; }
    auto& failoverFetchCount() const { return s->failoverState().failoverFetchCount; }
    auto& replayHistory() const { return s->failoverState().replayHistory; }
    auto& replayCursor() const { return s->failoverState().replayCursor; }
    auto& failoverSql() const { return s->failoverState().failoverSql; }
    auto& failoverSqlLength() const { return s->failoverState().failoverSqlLength; }
};

// A test statement's hooks reach the statement they serve.
inline StmtAccess stmtAccess(BaseStatementHooks* h) { return {h->framework()}; }
inline StmtAccess stmtAccess(BaseStatement* s)
{
    return StmtAccess{s};
}
