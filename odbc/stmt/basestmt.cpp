#include "core/ramgbvar.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/failover/connfailover.h"
#include "odbc/stmt/stmtprobe.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/stmthooks.h"

// ---- statement ----

namespace {
// The connection layer cannot name statements: this layer answers for them.
// Constant-initialised (no destructor, nothing to construct at run time),
// so the order of static initialisation does not matter.
class StatementLayer final : public KoStatementLayer {
public:
    int endTransaction(KoNode* statement, unsigned short behaviour, int keepPrepared,
                       bool closesEveryStatement) override
    {
        return closesEveryStatement ? koStatementTransactionEndClosing(statement, behaviour, keepPrepared)
                                    : koStatementTransactionEnd(statement, behaviour, keepPrepared);
    }
    int takeDefault(KoNode* statement, std::int32_t attribute, std::uint64_t value) override
    {
        return statementTakesDefault(statement, attribute, value);
    }
    KoCallGate* statementGate(KoNode* node) override { return &static_cast<BaseStatement*>(node)->callGate; }
    KoCallGate* descriptorGate(KoNode* node) override { return &static_cast<BaseDescriptor*>(node)->callGate; }
    int exportTable(BaseConnection* connection, const SQLCHAR* table8, const SQLWCHAR* tableW, const SQLCHAR* file8,
                    const SQLWCHAR* fileW, SQLLEN codePage, SQLINTEGER errorTolerance, SQLINTEGER warningTolerance,
                    const SQLCHAR* log8, const SQLWCHAR* logW) override
    {
        return ::exportTable(connection, table8, tableW, file8, fileW, codePage, errorTolerance, warningTolerance,
                             log8, logW);
    }
    int validateTable(BaseConnection* connection, const SQLCHAR* table8, const SQLWCHAR* tableW,
                      const SQLCHAR* config8, const SQLWCHAR* configW, SQLCHAR* messages8, SQLWCHAR* messagesW,
                      SQLULEN messageListSize, SQLULEN* numMessages) override
    {
        return ::validateTable(connection, table8, tableW, config8, configW, messages8, messagesW, messageListSize,
                               numMessages);
    }
    int idleQuery(BaseConnection* connection, const KoWChar* text) override { return runIdleQuery(connection, text); }
    void linkLost(BaseConnection* connection, KoErrorList* list, KoHandleHold* call, bool workToldLost) override
    {
        connectionFailoverIfNeeded(connection, list, call, workToldLost);
    }
    void preconnect(BaseConnection* connection) override { preconnectIfAsked(connection); }
};

StatementLayer gStatementLayer;
const bool gStatementLayerSet = (BaseConnection::statementLayer = &gStatementLayer, true);
}  // namespace

BaseStatement* koNewStatement(BaseConnection* connection, BaseStatementHooks* (*make)(BaseStatementSite* site))
{
    auto* s = new (std::nothrow) BaseStatement(connection);
    BaseStatementHooks* made = s != nullptr ? make(s) : nullptr;
    if (made == nullptr) {
        delete s;
        addOdbcError(ODBC_HY001);
        return nullptr;
    }
    made->framework_ = s;
    s->hooks = made;
    return s;
}

BaseCatalogInfoW* BaseStatement::catalogRequest() const { return run_.catalogArgs; }
BaseCatalogInfo* BaseStatement::catalogTwinRequest() const { return run_.catalogLink; }

BaseStatement::BaseStatement(BaseConnection* owner)
    : connection(owner), diagnostics(owner), errorList(&diagnostics), ownLockOnly(owner->settings().threadingMode == THREADSAFE),
      widePageAt_(&owner->settings().wideCodePage)
{
    connection->joinStatement(this);
    call_.internalCallCodes.setGrowthStep(16);
}

BaseStatement::~BaseStatement()
{
    // A call that found the gate shut on its way in (its free, or a call,
    // beside the disconnect that deletes the statement) has left before the
    // memory goes; this thread's counted drop keeps its count and is told.
    callGate.drain(KoCountedDrop::ownCalls(this));
    KoCountedDrop::deleted(this);
    koClearHandleTag(&handleTag);
    // The service's hooks go first: ending their work still reads the
    // statement.  Nothing below calls a hook.
    delete hooks;
    hooks = nullptr;
    dropCatalogResults();
    // A later statement may be made at this address: an explicit descriptor
    // must not take it for one that checked it.
    if (ard != nullptr && ard != implicitArd)
        ard->dropStmtBound(this);
    if (apd != nullptr && apd != implicitApd)
        apd->dropStmtBound(this);
    delete implicitArd;
    delete implicitApd;
    delete ird;
    // Its borrowed records belong to the IPD.
    cleanUpLiteralStoredProcIPD();
    delete ipd;
    delete describeIpd;
    delete run_.sqlText;
    delete prep_.keptSql;
    ramFreeC(prep_.readsText);
    delete prep_.suspendedPrepare;
    ramFreeC(call_.asyncString);
    delete positioned_.cofcRecords;
    if (positioned_.setPosStmt() != nullptr)
        positioned_.setPosStmt()->resetToAllocated(1, 0);
    delete positioned_.setPosStmt();
    dropCofcChild();
    ramFreeC(names_.cursorName);
    ramFreeC(positioned_.cofcCursorName);
    koFreeNumericAliases(prep_.numericAliasList);
    discardSavedSql();
    ramFreeC(prep_.savedSqlSpare);
    releaseFailoverRecords();
    connection->leaveStatement(this);
}

int BaseStatement::allocOwn(BaseStatement* owner, BaseStatement** out)
{
    *out = nullptr;
    BaseConnection* c = owner->connection;
    BaseStatement* made = nullptr;
    int failed = 0;
    {
        KoCallLockGuard listed(owner->ownLockOnly ? c : nullptr);
        failed = c->allocStatement(&made) != 0 || made == nullptr;
        if (!failed)
            c->leaveStatement(made);
    }
    if (failed)
        return 1;
    made->servesOwnersCall = true;
    *out = made;
    return 0;
}

int BaseStatement::startTransactionStep(bool writes)
{
    KoConnectionStep step(this);
    if (connection->startTransactionIfNecessary() != 0)
        return 1;
    if (writes && connection->sessionState().autocommit == 0 && connection->stub != nullptr)
        connection->stub->failover.transactionWrote = 1;
    return 0;
}

void BaseStatement::deleteOwn(BaseStatement* made)
{
    if (made == nullptr)
        return;
    KoCallLockGuard listed(made->ownLockOnly ? made->connection : nullptr);
    delete made;
}

// The statement's own descriptors; 0, or 1 with the memory error posted.
int BaseStatement::baseInitialize()
{
    implicitArd = new BaseAXDWR(connection, KO_DESC_IMPLICIT);
    if (implicitArd == nullptr)
        return 1;
    implicitApd = new BaseAXDWR(connection, KO_DESC_IMPLICIT);
    if (implicitApd == nullptr)
        return 1;
    implicitApd->isImplicitApd = 1;
    if (hooks->allocIPD(&ipd) != 0 || hooks->allocIRD(&ird) != 0)
        return 1;
    ard = implicitArd;
    apd = implicitApd;
    if (hooks->allocIPD(&describeIpd) != 0)
        return 1;
    // Bulk loading starts as the connection's EnableBulkLoad sets it.
    names_.attr1062 = connection->optionNumber(OPT_EnableBulkLoad) != 0 ? 1 : 0;
    return 0;
}

void BaseStatement::descriptorFreed(BaseDescriptor* descriptor)
{
    cursor_.nextRowReady = false;
    if (apd == descriptor)
        apd = implicitApd;
    if (ard == descriptor) {
        ard = implicitArd;
        bindFlags |= KO_BIND_BINDINGS_CHANGED;
    }
}

int BaseStatement::getNumRowsCached(SQLULEN* rows)
{
    if (cursor_.numRowsCached != -1 && (stmtFlags & KO_STMT_ROW_COUNT_STALE) == 0) {
        *rows = static_cast<SQLULEN>(cursor_.numRowsCached);
        return 0;
    }
    if (hooks->getNumRows(rows) != 0)
        return 1;
    cursor_.numRowsCached = static_cast<std::int64_t>(*rows);
    return 0;
}

SQLRETURN BaseStatement::notAvailable(unsigned short functionId)
{
    // Sequence errors come first, so the state rules hold for every function.
    if (standardEntrance(functionId) == 0 && checkStateFor(functionId) == 0)
        addOdbcError(ODBC_IM001);
    return standardExit(SQL_ERROR);
}
