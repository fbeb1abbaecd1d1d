// The statement tests reach the state a statement keeps through this one
// accessor, never through its members: when a member moves (into the
// state of the engine that writes it), only this header follows it.
#pragma once

#include "odbc/stmt/basestmt.h"

struct StmtAccess {
    BaseStatement* s;

    auto& connection() const { return s->connection; }
    auto& diagnostics() const { return s->diagnostics; }
    auto& errorList() const { return s->errorList; }
    auto& state() const { return s->state; }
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
    auto& attr1061() const { return s->attr1061; }
    auto& attr1062() const { return s->attr1062; }
    auto& attr1063() const { return s->attr1063; }
    auto& attr1064() const { return s->attr1064; }
    auto& sqlText() const { return s->sqlText; }
    auto& sqlTextRead() const { return s->sqlTextRead; }
    auto& execCaps() const { return s->execCaps; }
    auto& numericAliasList() const { return s->numericAliasList; }
    auto& savedSql1() const { return s->savedSql1; }
    auto& savedSql2() const { return s->savedSql2; }
    auto& sqlGroupBy() const { return s->sqlGroupBy; }
    auto& sqlUnion() const { return s->sqlUnion; }
    auto& sqlIntersect() const { return s->sqlIntersect; }
    auto& sqlHaving() const { return s->sqlHaving; }
    auto& sqlFromComma() const { return s->sqlFromComma; }
    auto& sqlSelectListMarkers() const { return s->sqlSelectListMarkers; }
    auto& currentFunctionId() const { return s->currentFunctionId; }
    auto& lastFunctionId() const { return s->lastFunctionId; }
    auto& cancelled() const { return s->cancelled; }
    auto& internalCallCodes() const { return s->internalCallCodes; }
    auto& stmtFlags() const { return s->stmtFlags; }
    auto& execFlags() const { return s->execFlags; }
    auto& describeFlags() const { return s->describeFlags; }
    auto& rowNumberFlags() const { return s->rowNumberFlags; }
    auto& generalGetDataFlag() const { return s->generalGetDataFlag; }
    auto& sqlVerb() const { return s->sqlVerb; }
    auto& sqlNoun() const { return s->sqlNoun; }
    auto& sqlPositioned() const { return s->sqlPositioned; }
    auto& sqlCall() const { return s->sqlCall; }
    auto& keptSql() const { return s->keptSql; }
    auto& preparedSql() const { return s->preparedSql; }
    auto& cursorName() const { return s->cursorName; }
    auto& numResultCols() const { return s->numResultCols; }
    auto& hiddenColumns() const { return s->hiddenColumns; }
    auto& numParams() const { return s->numParams; }
    auto& numLiteralParams() const { return s->numLiteralParams; }
    auto& maxBoundColumn() const { return s->maxBoundColumn; }
    auto& dataAtExecParam() const { return s->dataAtExecParam; }
    auto& describeParamDone() const { return s->describeParamDone; }
    auto& affectedRowCount() const { return s->affectedRowCount; }
    auto& rowCountValid() const { return s->rowCountValid; }
    auto& numRowsCached() const { return s->numRowsCached; }
    auto& paramRowsProcessed() const { return s->paramRowsProcessed; }
    auto& currentParamRow() const { return s->currentParamRow; }
    auto& rowsetStart() const { return s->rowsetStart; }
    auto& rowInRowset() const { return s->rowInRowset; }
    auto& rowsInRowset() const { return s->rowsInRowset; }
    auto& internalRowStatus() const { return s->internalRowStatus; }
    auto& lockedRow() const { return s->lockedRow; }
    auto& setPosOperation() const { return s->setPosOperation; }
    auto& setPosRowNumber() const { return s->setPosRowNumber; }
    auto& setPosStmt() const { return s->setPosStmt; }
    auto& setPosProgress() const { return s->setPosProgress; }
    auto& convertBufferSize() const { return s->convertBufferSize; }
    auto& getDataConvertedLen() const { return s->getDataConvertedLen; }
    auto& getDataConsumed() const { return s->getDataConsumed; }
    auto& getDataSourceOffset() const { return s->getDataSourceOffset; }
    auto& getDataDelivered() const { return s->getDataDelivered; }
    auto& lastGetDataCol() const { return s->lastGetDataCol; }
    auto& lastGetDataType() const { return s->lastGetDataType; }
    auto& activeConverter() const { return s->activeConverter; }
    auto& fetchState() const { return s->fetchState; }
    auto& staticRowsCached() const { return s->staticRowsCached; }
    auto& cofcStmt() const { return s->cofcStmt; }
    auto& cofcRecords() const { return s->cofcRecords; }
    auto& cofcDescriptor() const { return s->cofcDescriptor; }
    auto& cofcCursorName() const { return s->cofcCursorName; }
    auto& cofcChild() const { return s->cofcChild; }
    auto& exportOptions() const { return s->exportOptions; }
    auto& xmlSchemaMode() const { return s->xmlSchemaMode; }
    auto& catalogArgs() const { return s->catalogArgs; }
    auto& failoverStep() const { return s->failoverStep; }
    auto& failoverRepeated() const { return s->failoverRepeated; }
    auto& failoverOrigState() const { return s->failoverOrigState; }
    auto& failoverMismatch() const { return s->failoverMismatch; }
    auto& failoverUnchecked() const { return s->failoverUnchecked; }
    auto& failoverReplaying() const { return s->failoverReplaying; }
    auto& replayable() const { return s->replayable; }
    auto& stateAtEntrance() const { return s->stateAtEntrance; }
    auto& rowsetAtEntrance() const { return s->rowsetAtEntrance; }
    auto& rowsInRowsetAtEntrance() const { return s->rowsInRowsetAtEntrance; }
    auto& rowHashes() const { return s->rowHashes; }
    auto& hashRowCount() const { return s->hashRowCount; }
    auto& hashedRowsPosition() const { return s->hashedRowsPosition; }
    auto& failoverFetchCount() const { return s->failoverFetchCount; }
    auto& replayHistory() const { return s->replayHistory; }
    auto& replayCursor() const { return s->replayCursor; }
    auto& failoverSql() const { return s->failoverSql; }
    auto& failoverSqlLength() const { return s->failoverSqlLength; }
    auto& cachedApd() const { return s->cachedApd; }
    auto& savedApd() const { return s->savedApd; }
    auto& cachedValues() const { return s->cachedValues; }
    auto& lastThreadId() const { return s->lastThreadId; }
    auto& threadInfo() const { return s->threadInfo; }
    auto& convertBuffer() const { return s->convertBuffer; }
};

inline StmtAccess stmtAccess(BaseStatement* s)
{
    return StmtAccess{s};
}
