// The defaults of the positioned-operation and row-change hooks, which a
// statement that changes rows itself overrides: the framework's own work
// (setPosition, replaceCOfCClauseW answer 2), refusal with HYC00 for the
// changes, nothing for the abort and the unlock, the application's name
// for the cursor towards the server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "stmt_access.h"
#include "stmt_test_util.h"
#include "test_statement_hooks.h"

namespace {

// Pairs one hook call with the return code and the diagnostic state its default must give. The
// call is stored as a function because the hooks take different arguments.
struct HookDefaultCase {
    const char* name;
    std::function<int(BaseStatementHooks*)> call;
    int rc;
    const char* state;  // "" when the default posts nothing
};

// A 2 hands the work back and a 0 reports it done, both without a diagnostic. A 1 is an error and
// has to come with a state, or the application would see a failure without a reason; HYC00 is
// ODBC's state for an optional feature not implemented.
const HookDefaultCase kDefaults[] = {
    {"SetPositionLeavesItToTheFramework",
     [](BaseStatementHooks* h) { return h->setPosition(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE); }, 2, ""},
    {"PrepareForUpdateRefused", [](BaseStatementHooks* h) { return h->prepareForUpdate(); }, 1, "HYC00"},
    {"PrepareForInsertRefused", [](BaseStatementHooks* h) { return h->prepareForInsert(); }, 1, "HYC00"},
    {"UpdateColumnRefused", [](BaseStatementHooks* h) { return h->updateColumn(1, KoRowValue()); }, 1, "HYC00"},
    {"UpdateRowRefused", [](BaseStatementHooks* h) { return h->updateRow(); }, 1, "HYC00"},
    {"InsertRowRefused", [](BaseStatementHooks* h) { return h->insertRow(); }, 1, "HYC00"},
    {"DeleteRowRefused", [](BaseStatementHooks* h) { return h->deleteRow(); }, 1, "HYC00"},
    {"AbortDoesNothing", [](BaseStatementHooks* h) { return h->abortRowModification(); }, 0, ""},
    {"UnlockDoesNothing", [](BaseStatementHooks* h) { return h->unlockRandomRow(3); }, 0, ""},
    {"PositionedClauseLeftToTheEmulation",
     [](BaseStatementHooks* h) { return h->replaceCOfCClauseW(nullptr, nullptr); }, 2, ""},
};

class RowHookDefaults : public ::testing::TestWithParam<HookDefaultCase> {
protected:
    void SetUp() override
    {
        stmt = newPlainStatement(&connection);
        // Errors posted through the keeper have to land in the statement's own list, since that is
        // the one the test reads.
        KoErrorKeeper::setErrorList(stmt->getDiagnostics());
    }
    void TearDown() override
    {
        // The list comes from the statement, so the keeper must let go of it before the statement
        // is deleted.
        KoErrorKeeper::giveUpErrorList();
        delete stmt;
    }
    MemoryConnection connection;
    BaseStatement* stmt = nullptr;
};

TEST_P(RowHookDefaults, AsTheFrameworkGivesThem)
{
    const HookDefaultCase& c = GetParam();
    EXPECT_EQ(c.call(stmt->hooks), c.rc);
    EXPECT_EQ(firstState(stmt->getDiagnostics()), c.state);
}

INSTANTIATE_TEST_SUITE_P(Hooks, RowHookDefaults, ::testing::ValuesIn(kDefaults),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RowHookDefaultsName, DriverCursorNameIsTheApplications)
{
    MemoryConnection connection;
    std::unique_ptr<BaseStatement> stmt(newPlainStatement(&connection));
    ASSERT_NE(stmt, nullptr);
    const KoWChar name[] = {'c', '1', 0};
    // Compares addresses, not text: the default returns the very pointer it was given, so the name
    // lives only as long as the caller's buffer. Null passes through as null.
    EXPECT_EQ(stmt->hooks->getDriverCursorName(name), name);
    EXPECT_EQ(stmt->hooks->getDriverCursorName(nullptr), nullptr);
}

}  // namespace
