// The statement's entrance and exit, and the ODBC sequence rules of each
// function against the statement's state.
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtcall.h"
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

// The moves a call may make, by the state it found (row) and the state it
// leaves (column): the ODBC transitions, with need data (2), a parameter
// handed out (3) and data put (4) reached only in their order.  Moves back
// out of them are a cancel, a failure or the execution's end; an execution
// marks need data again (from 4) before it hands out the next parameter.
// To:                                 alloc prep  need  param put   exec  open
constexpr bool kMoves[7][7] = {
    /* allocated */                   {true, true, true, false, false, true, true},
    /* prepared */                    {true, true, true, false, false, true, true},
    /* need data */                   {true, true, true, true,  false, true, true},
    /* parameter handed out */        {true, true, false, true, true,  true, true},
    /* data put */                    {true, true, true, true,  true,  true, true},
    /* executed */                    {true, true, true, false, false, true, true},
    /* cursor open */                 {true, true, true, false, false, true, true},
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

// The calls that read an open cursor's rows.
bool readsCursor(unsigned short functionId)
{
    switch (functionId) {
    case SQL_API_SQLFETCH:
    case SQL_API_SQLFETCHSCROLL:
    case SQL_API_SQLEXTENDEDFETCH:
    case SQL_API_SQLGETDATA:
    case SQL_API_SQLSETPOS:
        return true;
    default:
        return false;
    }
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

bool koStatementMoveAllowed(std::int32_t from, std::int32_t to)
{
    if (from < KO_STMT_ALLOCATED || from > KO_STMT_CURSOR_OPEN || to < KO_STMT_ALLOCATED || to > KO_STMT_CURSOR_OPEN)
        return false;
    return kMoves[from][to];
}

int BaseStatement::checkStateFor(unsigned short functionId)
{
    unsigned short error = koStatementStateError(functionId, state);
    // A suspended operation is resumed only by the function that started it.
    if (error == 0 && functionId == SQL_API_SQLEXECUTE && execKind != KO_EXEC_PREPARED)
        error = ODBC_HY010;
    // A cursor a failover closed is no longer open: the application, which
    // did not close it, hears of the cursor, not of a call out of sequence.
    if (error == ODBC_HY010 && failover_.failoverCursorClosed != 0 &&
        (state == KO_STMT_ALLOCATED || state == KO_STMT_PREPARED) && readsCursor(functionId))
        error = ODBC_24000;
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

int BaseStatement::standardEntrance(unsigned short functionId)
{
    if (functionId == SQL_API_SQLGETDATA)
        return enterCall(SQL_API_SQLGETDATA);
    return enterCall(functionId);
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
