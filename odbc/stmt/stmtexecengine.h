// The execute engine behind SQLExecute, SQLExecDirectW and SQLParamData
// (BaseStatement::baseExecute): every parameter set bound and run, one set at a
// time, collected by the service or as the whole array at once, with the
// statuses, row counts and the transaction around the array.
//
// An engine lives for one call.  What outlives it stays in the statement's
// KoExecRun: the set being bound (currentParamRow, paramRowsProcessed), the
// counts; the state stays on the statement; an execution that goes on asynchronously keeps the engine's
// own bookkeeping in a record on the statement (KoExecResume) for the next
// call.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/kotypes.h"
#include "odbc/stmt/stmtenginestate.h"
#include "odbc/stmt/stmtsite.h"

class BaseStatement;
class BaseIPDRecord;

class ExecuteEngine {
public:
    // startParam: the parameters of the first set bound already (an
    // SQLParamData that supplied them); rowsAffected may be null.
    ExecuteEngine(BaseStatement* stmt, SQLUSMALLINT startParam, unsigned short* needData,
                  unsigned short* rowsAffected);
    ~ExecuteEngine();
    ExecuteEngine(const ExecuteEngine&) = delete;
    ExecuteEngine& operator=(const ExecuteEngine&) = delete;

    // The whole execution (BaseStatement::baseExecute).  0, or 1 posted.
    int run();

private:
    // Where a suspended execution goes on.
    enum ResumeCode : KoSize { RESUME_NONE = 0, RESUME_SET_LOOP = 1, RESUME_WHOLE_ARRAY = 2 };

    int takeResume();
    void suspend(ResumeCode code);
    int checkArraySelect();
    int collectIgnored();
    int switchAutocommit();
    int switchAutocommitOn();
    int beginExecution();
    int runWholeArray(bool* leave);
    int runSets(bool* leave);
    int runSet(SQLULEN set, bool* leave, bool* stop);
    int shrinkArray();
    int endAutocommit();
    int finishFailed();
    int finishSucceeded();

    int bindOneSet(SQLULEN setIndex);
    int bindWholeArray(int* fellBack);
    int checkRedefinition(unsigned short p, BaseIPDRecord* r);
    int afterExecution(bool* resultSet);
    void placeStatuses(const KoExecSets& answer, SQLULEN lastSet);
    void settleStatuses();
    int runPrepared(SQLULEN count, SQLULEN lastSet);
    bool resuming() const { return resumeCode_ != RESUME_NONE; }
    bool ignoredSet(SQLULEN set) const { return ignored_ != nullptr && ignored_[set] != 0; }

    BaseStatement* s_;
    KoExecRun& exec_;  // the statement's execution state, which this engine writes
    SQLUSMALLINT startParam_;
    unsigned short* needData_;
    unsigned short* rowsAffected_;

    KoSize resumeCode_ = RESUME_NONE;  // the call goes on with a suspended execution
    SQLULEN savedArraySize_ = 0;       // the APD's array size when the execution started
    SQLULEN sets_ = 1;
    SQLULEN requestSets_ = 1;          // the sets one request carries (bindParam)
    int mode_ = 0;                     // KO_PARAMS_* of determineParamArray
    bool cofc_ = false;                // the parameters of a positioned statement
    bool bulkCandidate_ = false;       // an INSERT the bulk load may take
    bool literalsBorrowed_ = false;    // the call's arguments read for this execution
    const SQLUSMALLINT* status_ = nullptr;  // the IPD's status array, may be null (written through KoExecRun)
    unsigned char* ignored_ = nullptr; // owned, ram functions: sets the application left out
    bool autocommitSwitched_ = false;  // one transaction around the array
    int failed_ = 0;
    int executionFailed_ = 0;          // the service refused a run (not a binding)
    bool anySucceeded_ = false;        // a set ran alone and succeeded
    bool wholeArrayDone_ = false;
    SQLULEN skipped_ = 0;
    SQLULEN executedSets_ = 0;
};
