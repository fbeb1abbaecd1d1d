// Handle allocation when memory runs out, on the driver's code linked into
// this program: each failing allocation gives -1 with a null handle, leaves
// no reference behind (environment count, catalogue) and leaks nothing.
#include <gtest/gtest.h>

#include "core/perthred.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "platform/libmain.h"

namespace {

// Bound for the step loops: an allocation that never succeeds ends in a failed check, not in an
// endless loop.
constexpr unsigned long kMaxSteps = 400;

// The count is kept as the pointer value itself in the per-task slot, so an empty slot reads as 0.
std::intptr_t environments() { return reinterpret_cast<std::intptr_t>(mdsGetPerTaskData(MDS_TASK_ENV_COUNT)); }

// Each round lets the simulated shortage strike one step later, until the call gets through. That
// way every allocation on the path has its turn to fail, without the test knowing how many there
// are.
TEST(AllocationFailure, EnvironmentHandle)
{
    // The count need not be 0 here, so each round is compared with this starting value.
    const KoSize catalogueRefs = BKOHINSTREF;
    bool succeeded = false;
    for (unsigned long n = 1; n < kMaxSteps && !succeeded; ++n) {
        // Starts as a non-null value: the null check below passes only if the driver writes the
        // handle on failure.
        SQLHANDLE env = reinterpret_cast<SQLHANDLE>(1);
        ramFailAllocationAfter(n);
        const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // Switched off at once, so that the checks and the freeing run with memory available.
        ramFailAllocationAfter(0);
        if (rc == SQL_SUCCESS) {
            succeeded = true;
            EXPECT_EQ(environments(), 1);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        } else {
            EXPECT_EQ(rc, SQL_ERROR) << n;
            EXPECT_EQ(env, nullptr) << n;
        }
        // Holds for both outcomes, since a successful round has already freed its handle.
        EXPECT_EQ(environments(), 0) << n;
        EXPECT_EQ(BKOHINSTREF, catalogueRefs) << n;
        EXPECT_EQ(mdsGetPerTaskData(MDS_TASK_DRIVER_LOCKS), nullptr) << n;
    }
    EXPECT_TRUE(succeeded);
}

TEST(AllocationFailure, ConnectionStatementAndDescriptorHandles)
{
    SQLHANDLE env = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    auto* environment = static_cast<BaseEnv*>(env);

    SQLHANDLE dbc = nullptr;
    for (unsigned long n = 1; n < kMaxSteps && dbc == nullptr; ++n) {
        ramFailAllocationAfter(n);
        const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        ramFailAllocationAfter(0);
        if (rc != SQL_SUCCESS) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(dbc, nullptr);
            EXPECT_EQ(environment->connectionCount, 0);
            SQLWCHAR state[6];
            // There is no connection handle to ask after a failure, so the record is read from the
            // parent environment.
            ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_ENV, env, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
            EXPECT_EQ(state[4], '1');  // HY001
        }
    }
    ASSERT_NE(dbc, nullptr);
    EXPECT_EQ(environment->connectionCount, 1);

    // The first connect makes the connection object; out of memory there too.
    SQLWCHAR text[] = {'H', 'O', 'S', 'T', '=', 'x', ';', 'U', 'I', 'D', '=', 'u', ';', 'P', 'W', 'D', '=', 'p', 0};
    // The same dbc serves every round, so a connect that ran out of memory must leave it fit for
    // another try. SQL_ERROR comes back even when memory suffices; only the SQLSTATE tells the two
    // apart.
    for (unsigned long n = 1; n < kMaxSteps; ++n) {
        ramFailAllocationAfter(n);
        const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        ramFailAllocationAfter(0);
        ASSERT_EQ(rc, SQL_ERROR);
        SQLWCHAR state[6];
        ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
        // The first character decides: 'H' of HY001 means memory ran out, '0' of 08001 that all
        // allocations were passed.
        if (state[0] == '0')
            break;  // 08001: got through to the service connect
        EXPECT_EQ(state[4], '1') << n;  // HY001
    }
    // Although no connect succeeded, the connection object has to be there afterwards.
    ASSERT_NE(static_cast<BaseStubConnection*>(dbc)->getCurrentConnection(), nullptr);

    for (SQLSMALLINT type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
        SQLHANDLE child = nullptr;
        for (unsigned long n = 1; n < kMaxSteps && child == nullptr; ++n) {
            ramFailAllocationAfter(n);
            const SQLRETURN rc = SQLAllocHandle(type, dbc, &child);
            ramFailAllocationAfter(0);
            if (rc != SQL_SUCCESS) {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(child, nullptr);
                SQLWCHAR state[6];
                ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
                EXPECT_EQ(state[4], '1');
            }
        }
        ASSERT_NE(child, nullptr);
        // Handles go in the order child, connection, environment, as a parent must outlive its
        // children.
        EXPECT_EQ(SQLFreeHandle(type, child), SQL_SUCCESS);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(environments(), 0);
}

} // namespace
