// The statement's entrance and exit, and the ODBC sequence rules of each
// function against the statement's state.
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtfetch.h"

namespace {

// The SQLSTATE a function gets in each state 0..6; 0 = allowed.
struct StateRule {
    unsigned short functionId;
    unsigned short errors[7];
};

constexpr unsigned short OK = 0;
constexpr unsigned short SEQ = ODBC_HY010;
constexpr unsigned short CUR = ODBC_24000;

// States:                       alloc prep need param put  exec open
constexpr StateRule kRules[] = {
    {SQL_API_SQLBINDCOL,          {OK,  OK,  SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLBINDPARAMETER,    {OK,  OK,  SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLBULKOPERATIONS,   {SEQ, SEQ, SEQ, SEQ, SEQ, CUR, OK}},
    {SQL_API_SQLCLOSECURSOR,      {CUR, CUR, SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLCOLATTRIBUTE,     {SEQ, OK,  SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLCOLUMNPRIVILEGES, {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLCOLUMNS,          {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLDESCRIBECOL,      {SEQ, OK,  SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLDESCRIBEPARAM,    {SEQ, OK,  SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLEXECDIRECT,       {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLEXECUTE,          {SEQ, OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLEXTENDEDFETCH,    {SEQ, SEQ, SEQ, SEQ, SEQ, CUR, OK}},
    {SQL_API_SQLFETCH,            {SEQ, SEQ, SEQ, SEQ, SEQ, CUR, OK}},
    {SQL_API_SQLFETCHSCROLL,      {SEQ, SEQ, SEQ, SEQ, SEQ, CUR, OK}},
    {SQL_API_SQLFOREIGNKEYS,      {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLFREESTMT,         {OK,  OK,  SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLGETDATA,          {SEQ, SEQ, SEQ, SEQ, SEQ, CUR, OK}},
    {SQL_API_SQLGETSTMTATTR,      {OK,  OK,  SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLGETTYPEINFO,      {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLMORERESULTS,      {OK,  OK,  SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLNUMPARAMS,        {SEQ, OK,  SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLNUMRESULTCOLS,    {SEQ, OK,  SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLPARAMDATA,        {SEQ, SEQ, OK,  SEQ, OK,  SEQ, SEQ}},
    {SQL_API_SQLPREPARE,          {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLPRIMARYKEYS,      {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLPROCEDURECOLUMNS, {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLPROCEDURES,       {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLPUTDATA,          {SEQ, SEQ, SEQ, OK,  OK,  SEQ, SEQ}},
    {SQL_API_SQLROWCOUNT,         {SEQ, SEQ, SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLSETCURSORNAME,    {OK,  OK,  SEQ, SEQ, SEQ, CUR, CUR}},
    {SQL_API_SQLSETPOS,           {SEQ, SEQ, SEQ, SEQ, SEQ, CUR, OK}},
    {SQL_API_SQLSETSCROLLOPTIONS, {OK,  SEQ, SEQ, SEQ, SEQ, SEQ, SEQ}},
    {SQL_API_SQLSETSTMTATTR,      {OK,  OK,  SEQ, SEQ, SEQ, OK,  OK}},
    {SQL_API_SQLSPECIALCOLUMNS,   {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLSTATISTICS,       {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLTABLEPRIVILEGES,  {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
    {SQL_API_SQLTABLES,           {OK,  OK,  SEQ, SEQ, SEQ, OK,  CUR}},
};

// Each function's rule by its id, so every call's check is one look-up
// rather than a walk of the table: entry i + 1 of kRules, 0 for none.
constexpr unsigned kRuleIds = 1024;
struct RuleIndex {
    unsigned char at[kRuleIds];
};
constexpr RuleIndex makeRuleIndex()
{
    RuleIndex index{};
    for (unsigned i = 0; i < sizeof kRules / sizeof kRules[0]; ++i)
        if (kRules[i].functionId < kRuleIds)
            index.at[kRules[i].functionId] = static_cast<unsigned char>(i + 1);
    return index;
}
constexpr RuleIndex kRuleIndex = makeRuleIndex();
static_assert(sizeof kRules / sizeof kRules[0] < 255, "rule numbers fit the index");

bool isCursorAttribute(SQLINTEGER attribute)
{
    switch (attribute) {
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_SENSITIVITY:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_USE_BOOKMARKS:
        return true;
    default:
        return false;
    }
}

// The dynamic function of the diagnostics header for what prepare found.
void setDynamicFunctionFromText(BaseErrorList* list, std::int32_t verb, std::int32_t noun, std::int32_t positioned,
                                std::int32_t call)
{
    list->setDynamicFunction(static_cast<KoSqlVerb>(verb), static_cast<KoSqlNoun>(noun), positioned, call);
}

} // namespace

unsigned short koStatementStateError(unsigned short functionId, std::int32_t state)
{
    if (state < KO_STMT_ALLOCATED || state > KO_STMT_CURSOR_OPEN)
        return ODBC_HY010;
    if (functionId < kRuleIds) {
        const unsigned char at = kRuleIndex.at[functionId];
        return at != 0 ? kRules[at - 1].errors[state] : 0;
    }
    for (const StateRule& rule : kRules)
        if (rule.functionId == functionId)
            return rule.errors[state];
    return 0;
}

int BaseStatement::checkStateFor(unsigned short functionId)
{
    unsigned short error = koStatementStateError(functionId, state);
    // A suspended operation is resumed only by the function that started it.
    if (error == 0 && functionId == SQL_API_SQLEXECUTE && execKind != KO_EXEC_PREPARED)
        error = ODBC_HY010;
    if (error == 0)
        return 0;
    addOdbcError(error);
    return 1;
}

int BaseStatement::checkAttributeState(SQLINTEGER attribute)
{
    if (!isCursorAttribute(attribute))
        return 0;
    // The cursor is chosen at prepare: too late once prepared or executed
    // (HY011), and an open cursor is an invalid cursor state (24000).
    if (state == KO_STMT_CURSOR_OPEN) {
        addOdbcError(ODBC_24000);
        return 1;
    }
    if (state == KO_STMT_PREPARED || state == KO_STMT_EXECUTED) {
        addOdbcError(ODBC_HY011);
        return 1;
    }
    return 0;
}

int BaseStatement::registerThread()
{
    const std::uint64_t self = bosGetThreadID();
    if (call_.threadInfo != nullptr && call_.lastThreadId == self && call_.threadInfo->getThreadId() == self &&
        call_.threadInfo->getUseCount() > 0)
        return 0;
    // The use taken here is never given back by the statement: the record
    // is released when its thread ends, and thread ids are reused, so an
    // old record may by now be another thread's and is not touched.
    KoThreadInfo* mine = mdsPerThreadInit() != 0 ? findThreadInfo() : nullptr;
    if (mine == nullptr) {
        call_.threadInfo = nullptr;
        if (KoError* e = addOdbcError(errorList, ODBC_HY000, 0))
            e->appendText(reinterpret_cast<const unsigned char*>(" mdsPerThreadInit failed."));
        return 1;
    }
    call_.threadInfo = mine;
    call_.lastThreadId = self;
    return 0;
}

KoCriticalSection* BaseStatement::entranceLock()
{
    // THREADSAFE mode has no call lock: each statement serialises its own.
    KoCriticalSection* lock = connection->threadingMode == THREADSAFE ? nullptr : connection->getCallLock();
    if (lock == nullptr)
        lock = &statementLock;
    return lock;
}

int BaseStatement::standardEntrance(unsigned short functionId)
{
    // A cursor the failover left to rebuild is rebuilt before the lock: the
    // rebuild makes the statement's own calls.
    if (failover_.failoverStep == 2 && functionId != SQL_API_SQLFREESTMT && functionId != SQL_API_SQLCLOSECURSOR) {
        failover_.failoverStep = 3;
        // Failed without a row comparison: the result is lost (error due).
        if (stmtFailoverLazy() != 0 && failover_.failoverMismatch == 0)
            failover_.failoverStep = 6;
    }
    call_.cancelled.store(0);
    KoCriticalSection* lock = entranceLock();
    if (lock != nullptr)
        lock->enter();
    lockedByEntrance_ = lock;
    call_.currentFunctionId = functionId;
    errorList->clearForCall(functionId);
    errorList->cursorRowCount = 0;
    // The same thread as last time, still registered: nothing to take again.
    const std::uint64_t self = bosGetThreadID();
    const bool registered = call_.threadInfo != nullptr && call_.lastThreadId == self &&
                            call_.threadInfo->getThreadId() == self && call_.threadInfo->getUseCount() > 0;
    if (!registered && registerThread() != 0)
        return 1;
    KoErrorKeeper::setErrorList(errorList, call_.threadInfo);
    // A cancel from another thread that arrived while we waited for the lock.
    if (call_.cancelled.load() != 0) {
        addOdbcError(ODBC_HY008);
        return 1;
    }
    failover_.stateAtEntrance = state;
    if (failover_.failoverReplaying == 0) {
        failover_.rowsetAtEntrance = cursor_.rowsetStart();
        failover_.rowsInRowsetAtEntrance = cursor_.rowsInRowset();
    }
    // Only a failover under way, a count to zero or a close has work there.
    if ((failover_.failoverStep != 0 || failover_.failoverReplaying != 0 || failover_.failoverFetchCount != 0 ||
         functionId == SQL_API_SQLFREESTMT || functionId == SQL_API_SQLCLOSECURSOR) &&
        failoverEntrance(functionId) != 0)
        return 1;
    if (hooks->driverStandardEntrance() != 0)
        return 1;
    return 0;
}

SQLRETURN BaseStatement::standardExit(SQLRETURN rc)
{
    // The calls made once per row or cell get an exit of their own, with
    // what concerns the other calls folded away.
    const unsigned short fid = call_.currentFunctionId;
    if (fid == SQL_API_SQLFETCH)
        return exitCall(rc, SQL_API_SQLFETCH);
    if (fid == SQL_API_SQLGETDATA)
        return exitCall(rc, SQL_API_SQLGETDATA);
    return exitCall(rc, fid);
}

__attribute__((always_inline)) inline SQLRETURN BaseStatement::exitCall(SQLRETURN rc, unsigned short fid)
{
    // An empty list leaves every result but a failure as it is.
    if (rc == SQL_ERROR || errorList->getCount() != 0 || errorList->errorCount != 0 || errorList->warningCount != 0)
        rc = errorList->exitResult(rc);
    // A cancel from another thread decides under this lock: it sees the call
    // either running or ended, never half-way.
    exitLock.enter();
    // A cancelled call abandons the value it was streaming.
    if (call_.cancelled.load() != 0)
        releaseActiveConverter(this);
    call_.cancelled.store(0);
    switch (fid) {
    case SQL_API_SQLEXECDIRECT:
    case SQL_API_SQLEXECUTE:
        errorList->rowCount = run_.affectedRowCount();
        setDynamicFunctionFromText(errorList, prep_.sqlVerb, prep_.sqlNoun, prep_.sqlPositioned, prep_.sqlCall);
        break;
    case SQL_API_SQLBULKOPERATIONS:
    case SQL_API_SQLPARAMDATA:
    case SQL_API_SQLMORERESULTS:
    case SQL_API_SQLSETPOS:
        errorList->rowCount = run_.affectedRowCount();
        errorList->resetDynamicFunction();
        break;
    default:
        errorList->rowCount = 0;
        errorList->resetDynamicFunction();
        break;
    }
    // The cursor row count means something only after the calls that open a
    // cursor, and only for a cursor type that knows its rows by then.
    const bool opensCursor = fid == SQL_API_SQLEXECDIRECT || fid == SQL_API_SQLEXECUTE ||
                             fid == SQL_API_SQLPARAMDATA || fid == SQL_API_SQLMORERESULTS;
    if (!opensCursor || (getCursorCapabilities(options.cursorType) & CURSOR_CAP_ROW_COUNT) == 0)
        errorList->cursorRowCount = 0;
    // Under ODBC 3 a searched UPDATE, DELETE or INSERT that touched no rows
    // answers SQL_NO_DATA; a positioned one keeps its warning (its row is gone).
    const bool positioned = positioned_.cofcCursorName != nullptr && (bindFlags & KO_BIND_COFC_PARAMS) != 0;
    if ((fid == SQL_API_SQLEXECDIRECT || fid == SQL_API_SQLEXECUTE || fid == SQL_API_SQLPARAMDATA) &&
        (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && prep_.numResultCols == 0 && errorList->rowCount == 0 &&
        (prep_.sqlVerb == KO_VERB_DELETE || prep_.sqlVerb == KO_VERB_INSERT || prep_.sqlVerb == KO_VERB_UPDATE) &&
        !positioned && !connection->diagOdbc2Environment())
        rc = SQL_NO_DATA;
    call_.lastFunctionId = fid;
    call_.currentFunctionId = 0xFFFF;
    exitLock.leave();
    if (errorList->slotAddress != nullptr)
        KoErrorKeeper::giveUpErrorList(call_.threadInfo);
    // Nothing to number or sort in an empty list (it is left deferred).
    if (errorList->getCount() != 0 || (errorList->getSortFlags() & KoSortedArray::DEFER_SORT) == 0)
        errorList->sortForReading();
    // Only a statement that changes no data may run again after a failover.
    if ((fid == SQL_API_SQLEXECDIRECT || fid == SQL_API_SQLEXECUTE || fid == SQL_API_SQLPREPARE) && prep_.sqlVerb != 0)
        failover_.replayable = prep_.sqlVerb == KO_VERB_SELECT ? 1 : 0;
    if (connection->failoverMode != 0 && state != failover_.stateAtEntrance)
        setStateNXAF(state);
    if (fid == SQL_API_SQLEXECDIRECT || fid == SQL_API_SQLEXECUTE) {
        prep_.sqlVerb = 0;
        prep_.sqlNoun = 0;
    }
    if (hooks->driverStandardExit() != 0) {
        rc = SQL_ERROR;
        if (!errorList->isExistingError())
            addOdbcError(errorList, ODBC_HY000, 0);
    }
    KoCriticalSection* lock = lockedByEntrance_;
    lockedByEntrance_ = nullptr;
    if (lock != nullptr)
        lock->leave();
    // A lost server moves the connection handle (with FailoverMode on); a
    // rebuilt statement has the call made again.
    if ((rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) && failoverIfNeeded(&rc, fid) != 0)
        return KO_STMT_RC_REPEAT;
    return rc;
}
