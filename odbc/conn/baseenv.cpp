#include "odbc/conn/baseenv.h"

#include "core/koarray.h"
#include "core/perthred.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connattrs.h"
#include "platform/libmain.h"

KoCriticalSection ProcessLevelLock __attribute__((init_priority(210)));
KoCriticalSection ConnPoolMgrLock __attribute__((init_priority(210)));

namespace {

const KoWChar kEnvListName[] = {'T', 'e', 's', 's', 'a', 'l', 'i', 'n', 'e', ' ', 'd', 'r', 'i', 'v', 'e', 'r', 0};

std::intptr_t environmentCount() { return reinterpret_cast<std::intptr_t>(mdsGetPerTaskData(MDS_TASK_ENV_COUNT)); }

void setEnvironmentCount(std::intptr_t n) { mdsSetPerTaskData(MDS_TASK_ENV_COUNT, reinterpret_cast<void*>(n)); }

} // namespace

namespace {
// One driver's call lock under THREADPERDRIVER.
struct DriverLock : KoHandleLock {
    DriverLock() : KoHandleLock(KoLockRank::Call, "getDriverLock") {}
};
} // namespace

KoHandleLock* getDriverLock(int driverNumber)
{
    auto* table = static_cast<DriverLock*>(mdsGetPerTaskData(MDS_TASK_DRIVER_LOCKS));
    if (table == nullptr || driverNumber < 0 || driverNumber >= KO_DRIVER_LOCK_COUNT)
        return nullptr;
    return &table[driverNumber];
}

BaseEnv::BaseEnv(int driverNumber) : _OdbcDriverNumber(driverNumber)
{
    diagnostics.listName = kEnvListName;
    KoSectionGuard guard(ProcessLevelLock);
    const std::intptr_t count = environmentCount();
    if (count == 0) {
        // The first environment of the process makes the lock table.
        auto* table = new DriverLock[KO_DRIVER_LOCK_COUNT];
        if (table == nullptr)
            return;  // initialize() reports it
        mdsSetPerTaskData(MDS_TASK_DRIVER_LOCKS, table);
        bosSetInstallDir(nullptr);
    }
    setEnvironmentCount(count + 1);
    counted_ = 1;
}

BaseEnv::~BaseEnv()
{
    koClearHandleTag(&handleTag);
    if (counted_) {
        KoSectionGuard guard(ProcessLevelLock);
        const std::intptr_t count = environmentCount() - 1;
        setEnvironmentCount(count);
        if (count == 0) {
            auto* table = static_cast<DriverLock*>(mdsGetPerTaskData(MDS_TASK_DRIVER_LOCKS));
            mdsSetPerTaskData(MDS_TASK_DRIVER_LOCKS, static_cast<void*>(nullptr));
            delete[] table;
        }
    }
    // Connection handles on the list belong to the application; a driver
    // manager frees them first.  Forget any that remain.
    while (connectionHandles.count() > 0)
        connectionHandles.removeFirstNode();
}

int BaseEnv::initialize()
{
    if (!counted_) {
        // The lock table could not be made (the memory error is already marked).
        return 1;
    }
    return 0;
}

void BaseEnv::addConnection(BaseStubConnection* handle)
{
    KoHandleHold guard(&lock_);
    connectionHandles.append(handle);
    ++connectionCount;
}

void BaseEnv::delConnection(BaseStubConnection* handle)
{
    KoHandleHold guard(&lock_);
    if (!connectionHandles.contains(handle))
        return;
    connectionHandles.unlink(handle);
    if (connectionCount > 0)
        --connectionCount;
}

std::uint16_t BaseEnv::connectionCountNow()
{
    KoHandleHold guard(&lock_);
    return connectionCount;
}

int BaseEnv::standardEntrance(unsigned short functionId, int)
{
    const std::uint64_t self = bosGetThreadID();
    if (entranceHolder_.load(std::memory_order_acquire) == self) {
        ++entranceDepth_;
    } else {
        KoHandleHold hold(&lock_);
        entranceHold_ = std::move(hold);
        entranceDepth_ = 1;
        entranceHolder_.store(self, std::memory_order_release);
    }
    diagnostics.clearForCall(functionId);
    KoErrorKeeper::setErrorList(&diagnostics);
    return 0;
}

SQLRETURN BaseEnv::standardExit(SQLRETURN rc, int)
{
    rc = diagnostics.exitResult(rc);
    KoErrorKeeper::giveUpErrorList();
    diagnostics.sortForReading();
    if (entranceHolder_.load(std::memory_order_acquire) == bosGetThreadID() && --entranceDepth_ == 0) {
        entranceHolder_.store(0, std::memory_order_release);
        entranceHold_.release();
    }
    return rc;
}

SQLRETURN BaseEnv::SQLGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER* stringLength)
{
    standardEntrance(1012);
    SQLINTEGER answer = 0;
    switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
        answer = odbc2Flag ? SQL_OV_ODBC2 : SQL_OV_ODBC3;
        break;
    case KO_ENV_ATTR_DRIVER_UNICODE_TYPE:
    case SQL_ATTR_OUTPUT_NTS:
        answer = 1;
        break;
    default:
        // Pooling is the driver manager's; a number ODBC does not define is no attribute.
        addOdbcError(attribute == SQL_ATTR_CONNECTION_POOLING || attribute == SQL_ATTR_CP_MATCH ? ODBC_HYC00
                                                                                               : ODBC_HY092);
        return standardExit(SQL_ERROR);
    }
    if (value == nullptr) {
        addOdbcError(ODBC_HY009);
        return standardExit(SQL_ERROR);
    }
    *static_cast<SQLINTEGER*>(value) = answer;
    if (stringLength != nullptr)
        *stringLength = sizeof answer;
    return standardExit(SQL_SUCCESS);
}

SQLRETURN BaseEnv::SQLSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER)
{
    standardEntrance(1019);
    if (attribute == SQL_ATTR_ODBC_VERSION)
        odbc2Flag = reinterpret_cast<SQLLEN>(value) == SQL_OV_ODBC2 ? 1 : 0;
    return standardExit(SQL_SUCCESS);
}

SQLRETURN BaseEnv::SQLTransact(SQLSMALLINT completionType)
{
    // Each handle as the connection's form does it: after a failover under
    // way, on the connection the handle is on, inside that connection's
    // call (a lost connection is left alone).  The environment's lock is
    // not held meanwhile: a failover adds its new connection under it.  A
    // handle being freed is passed over; one counted here refuses its free.
    KoArrayPVoid handles;
    bool listed = true;
    {
        KoHandleHold guard(&lock_);
        KoNode* node = connectionHandles.first();
        for (KoSize i = connectionHandles.count(); i > 0 && node != nullptr; --i, node = node->next) {
            auto* handle = static_cast<BaseStubConnection*>(node);
            if (!handle->callGate.enter())
                continue;
            if (handles.add(handle) != 0) {
                handle->callGate.leave();
                listed = false;
                break;
            }
        }
    }
    // The records of each handle that did not simply succeed, read under
    // its call lock as a diagnostics read is.
    BaseErrorList records;
    bool failed = !listed;
    for (KoSize i = 0; i < handles.getCount(); ++i) {
        auto* handle = static_cast<BaseStubConnection*>(handles.getAt(i));
        const SQLRETURN rc = handle->endTranSettled(completionType, true);
        if (!SQL_SUCCEEDED(rc))
            failed = true;
        if (rc != SQL_SUCCESS) {
            KoHandleCallGuard calls(handle);
            if (records.copyErrorsFromList(handle->getDiagnostics()) != 0)
                failed = true;
        }
        handle->callGate.leave();
    }
    standardEntrance(23);
    if (!listed)
        KoErrorKeeper::addMemoryError();
    if (diagnostics.copyErrorsFromList(&records) != 0 || records.isOutOfMemory())
        failed = true;
    return standardExit(failed ? SQL_ERROR : SQL_SUCCESS);
}
