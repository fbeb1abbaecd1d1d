// Statement attributes of the shipped driver through the unixODBC manager
// against the stand-in: the transaction-bound driver attributes begin the
// transaction first, QueryTimeout=-1 makes the statements' time-outs
// ignored, and the cursor sensitivity picks a cursor type and concurrency
// from what the connection answers for the cursor attributes.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <string>

#include "dm_fixture.h"

namespace {

class StmtAttrBranchesDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY, {"--seed-demo"}); }
    void SetUp() override { ASSERT_GT(standIn->port, 0); }
    SQLRETURN setAutocommit(SQLULEN value)
    {
        return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(value), 0);
    }
};

struct TransactionCase {
    const char* name;
    SQLINTEGER attribute;  // 0: none set
};

class TransactionAttributeDm : public StmtAttrBranchesDm, public ::testing::WithParamInterface<TransactionCase> {};

// In manual-commit mode the attribute begins a transaction before it is
// refused as not offered: switching autocommit back on then commits it
// (01000); without it there is nothing to commit.
TEST_P(TransactionAttributeDm, BeginsTheTransactionBeforeTheRefusal)
{
    const TransactionCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(SQL_SUCCESS, setAutocommit(SQL_AUTOCOMMIT_OFF)) << diag(SQL_HANDLE_DBC, dbc);
    if (c.attribute != 0) {
        EXPECT_EQ(SQL_ERROR, setStmt(c.attribute, 1));
        EXPECT_EQ("HYC00", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
    }
    const SQLRETURN rc = setAutocommit(SQL_AUTOCOMMIT_ON);
    if (c.attribute != 0) {
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc);
        EXPECT_EQ("01000", state(SQL_HANDLE_DBC, dbc)) << lastMessage;
    } else {
        EXPECT_EQ(SQL_SUCCESS, rc) << diag(SQL_HANDLE_DBC, dbc);
    }
}

INSTANTIATE_TEST_SUITE_P(Attributes, TransactionAttributeDm,
                         ::testing::Values(TransactionCase{"A1041", 1041}, TransactionCase{"A1042", 1042},
                                           TransactionCase{"A1045", 1045}, TransactionCase{"NoneSet", 0}),
                         [](const auto& i) { return std::string(i.param.name); });

struct TimeoutCase {
    const char* name;
    const char* keys;
    SQLULEN set;
    SQLULEN readBack;
};

class QueryTimeoutDm : public StmtAttrBranchesDm, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(QueryTimeoutDm, StatementTimeoutKeptUnlessTheConnectionIgnoresThem)
{
    const TimeoutCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, c.keys));
    EXPECT_EQ(SQL_SUCCESS, setStmt(SQL_ATTR_QUERY_TIMEOUT, c.set)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(c.readBack, getStmt(SQL_ATTR_QUERY_TIMEOUT));
    // The statement still runs.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 1", SQL_NTS))) << diag(SQL_HANDLE_STMT, stmt);
}

INSTANTIATE_TEST_SUITE_P(Keys, QueryTimeoutDm,
                         ::testing::Values(TimeoutCase{"Default", "", 7, 7},
                                           TimeoutCase{"ConnectionSeconds", ";QueryTimeout=30", 7, 7},
                                           TimeoutCase{"IgnoredSeconds", ";QueryTimeout=-1", 7, 0},
                                           TimeoutCase{"IgnoredZero", ";QueryTimeout=-1", 0, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// Statement attribute 1062, the bulk-load switch, starts from the
// connection's EnableBulkLoad in every new statement; the application may
// switch it either way afterwards.  An INSERT still runs with it on.
struct BulkLoadCase {
    const char* name;
    const char* keys;
    SQLULEN initial;   // 1062 of a new statement
};

class BulkLoadSwitchDm : public StmtAttrBranchesDm, public ::testing::WithParamInterface<BulkLoadCase> {};

TEST_P(BulkLoadSwitchDm, NewStatementsStartFromTheKey)
{
    const BulkLoadCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, c.keys));
    EXPECT_EQ(c.initial, getStmt(1062));
    // A second statement of the connection starts the same way.
    SQLHSTMT second = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second)));
    SQLULEN value = 0x5A5A;
    EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(second, 1062, &value, sizeof value, nullptr));
    EXPECT_EQ(c.initial, value);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, second));
    // One parameter set takes the array path when the switch is on and the
    // threshold is 1: the row arrives all the same.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"DROP TABLE IF EXISTS bulk_switch", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"CREATE TABLE bulk_switch (v INTEGER)", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    SQLINTEGER v = 41;
    SQLLEN vLength = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &vLength));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO bulk_switch (v) VALUES (?)", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ("41", dmfixture::scalar(dbc, "SELECT v FROM bulk_switch"));
    // The application's setting wins over the key.
    EXPECT_EQ(SQL_SUCCESS, setStmt(1062, c.initial != 0 ? 0 : 1));
    EXPECT_EQ(c.initial != 0 ? 0u : 1u, getStmt(1062));
}

INSTANTIATE_TEST_SUITE_P(Keys, BulkLoadSwitchDm,
                         ::testing::Values(BulkLoadCase{"Absent", "", 0},
                                           BulkLoadCase{"Off", ";EnableBulkLoad=0", 0},
                                           BulkLoadCase{"On", ";EnableBulkLoad=1;BulkLoadThreshold=1", 1},
                                           BulkLoadCase{"OnByAlias", ";EBL=7;BulkLoadThreshold=1", 1},
                                           BulkLoadCase{"NotANumber", ";EnableBulkLoad=yes", 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// The concurrency a cursor-attributes mask offers, as the driver picks it:
// a sensitive cursor the first of lock, row versions, values; an
// unspecified one read only first.
SQLULEN offered(SQLUINTEGER mask, bool sensitive, SQLULEN otherwise)
{
    if (!sensitive && (mask & SQL_CA2_READ_ONLY_CONCURRENCY))
        return SQL_CONCUR_READ_ONLY;
    if (mask & SQL_CA2_LOCK_CONCURRENCY)
        return SQL_CONCUR_LOCK;
    if (mask & SQL_CA2_OPT_ROWVER_CONCURRENCY)
        return SQL_CONCUR_ROWVER;
    if (mask & SQL_CA2_OPT_VALUES_CONCURRENCY)
        return SQL_CONCUR_VALUES;
    return otherwise;
}

struct SensitivityCase {
    const char* name;
    SQLULEN sensitivity;
    SQLULEN startType;  // set before, to see it replaced
};

class SensitivityDm : public StmtAttrBranchesDm, public ::testing::WithParamInterface<SensitivityCase> {};

// The service's connection offers forward-only cursors first: the cursor
// type becomes forward only and the concurrency follows what the
// connection answers for SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2.
TEST_P(SensitivityDm, CursorTypeAndConcurrencyFollow)
{
    const SensitivityCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession());
    SQLUINTEGER mask = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, &mask, sizeof mask, nullptr));
    ASSERT_TRUE(SQL_SUCCEEDED(setStmt(SQL_ATTR_CURSOR_TYPE, c.startType)));
    ASSERT_TRUE(SQL_SUCCEEDED(setStmt(SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES)));
    const SQLULEN before = getStmt(SQL_ATTR_CONCURRENCY);
    const SQLRETURN rc = setStmt(SQL_ATTR_CURSOR_SENSITIVITY, c.sensitivity);
    const bool sensitive = c.sensitivity == SQL_SENSITIVE;
    // A concurrency the new cursor type does not offer is lowered to read only.
    const SQLUINTEGER beforeBit = before == SQL_CONCUR_LOCK     ? SQL_CA2_LOCK_CONCURRENCY
                                  : before == SQL_CONCUR_ROWVER ? SQL_CA2_OPT_ROWVER_CONCURRENCY
                                  : before == SQL_CONCUR_VALUES ? SQL_CA2_OPT_VALUES_CONCURRENCY
                                                                : SQL_CA2_READ_ONLY_CONCURRENCY;
    const SQLULEN kept = (mask & beforeBit) != 0 ? before : SQL_CONCUR_READ_ONLY;
    const SQLULEN expected = offered(mask, sensitive, kept);
    // A sensitive cursor that no concurrency serves is noted.
    const bool noted = sensitive && expected == kept && offered(mask, true, 0) == 0;
    EXPECT_EQ(noted ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, rc) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY), getStmt(SQL_ATTR_CURSOR_TYPE));
    EXPECT_EQ(expected, getStmt(SQL_ATTR_CONCURRENCY)) << "mask " << mask;
    EXPECT_EQ(c.sensitivity, getStmt(SQL_ATTR_CURSOR_SENSITIVITY));
}

INSTANTIATE_TEST_SUITE_P(
    Values, SensitivityDm,
    ::testing::Values(SensitivityCase{"SensitiveFromStatic", SQL_SENSITIVE, SQL_CURSOR_STATIC},
                      SensitivityCase{"UnspecifiedFromStatic", SQL_UNSPECIFIED, SQL_CURSOR_STATIC},
                      SensitivityCase{"SensitiveFromForwardOnly", SQL_SENSITIVE, SQL_CURSOR_FORWARD_ONLY}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace

#endif
