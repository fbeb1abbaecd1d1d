// Statement attributes: each attribute set and read back in its ODBC width
// (a SQLULEN or a pointer, into a 0xFF-filled cell), kept, substituted with
// 01S02 or refused; the descriptor attributes; the driver's own numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/odbc/stmt/memory_statement.h"
#include "tests/odbc/conn/conn_access.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// The cursor attributes 2 as a connection reports them; the scroll options
// and concurrency are the connection's information answers.
class ScrollingStatement : public MemoryStatement {
public:
    ScrollingStatement() = default;
    // With captureExport the export only records what it was given.
    int exportToFile(const unsigned char* file8, const KoWChar* file, long codePage, long errorTolerance,
                     long warningTolerance, const unsigned char* log8, const KoWChar* log) override
    {
        // Off by default, so the persistence cases run the real export down to its failing fetch.
        // The log and code page tests switch it on and end here, without rows being fetched or a
        // file written.
        if (!captureExport)
            return MemoryStatement::exportToFile(file8, file, codePage, errorTolerance, warningTolerance, log8, log);
        // Tells a test that the call came this far; a test that sets attribute 1055 in a loop
        // clears it before each round.
        exported = true;
        exportCodePage = codePage;
        // Has to be read inside the call: the statement's wide page differs only while the export
        // runs and is back to its former value when SQLSetStmtAttrW returns.
        exportWidePage = framework()->widePage();
        // Taken at the same moment as the statement's page, to show that the switch does not touch
        // the connection.
        exportConnectionPage = stmtAccess(this).connection()->settings().wideCodePage;
        // A null log pointer becomes "(none)", so that no log asked for can be told from an empty
        // name.
        exportLog = log == nullptr ? "(none)" : "";
        // The null test belongs to the loop condition because log may be null here. Narrowing a
        // character to char keeps ASCII names only, which is what the tests use.
        for (const KoWChar* p = log; p != nullptr && *p != 0; ++p)
            exportLog += static_cast<char>(*p);
        // Zero is success to the caller, so setting attribute 1055 returns SQL_SUCCESS.
        return 0;
    }
    // The cursor attributes 2 of each cursor type, by information type.
    int getConnectionInfo(SQLUSMALLINT infoType, SQLULEN* value) override
    {
        // Noted before the switch, so it holds the last type asked for, including one that is
        // passed on to MemoryStatement.
        asked = infoType;
        switch (infoType) {
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2: *value = forwardOnly2; return 0;
        case SQL_STATIC_CURSOR_ATTRIBUTES2: *value = static2; return 0;
        case SQL_KEYSET_CURSOR_ATTRIBUTES2: *value = keyset2; return 0;
        case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
            // Fails the way a connection does: a record is added, a non-zero code returned and the
            // value left unwritten. The caller must then keep the cursor as it was.
            if (dynamicFails) {
                addOdbcError(ODBC_HY000);
                return 1;
            }
            *value = dynamic2;
            return 0;
        // Scroll options and scroll concurrency take this way, so setScrolling on the connection
        // decides those answers.
        default: return MemoryStatement::getConnectionInfo(infoType, value);
        }
    }
    // Masks of SQL_CA2_ concurrency bits, one per cursor type. Zero offers no concurrency for that
    // type.
    SQLULEN forwardOnly2 = 0, static2 = 0, keyset2 = 0, dynamic2 = 0;
    bool dynamicFails = false;
    SQLUSMALLINT asked = 0;
    bool captureExport = false;
    bool exported = false;
    long exportCodePage = 0;
    std::int64_t exportWidePage = 0;        // the statement's wide page during the export
    std::int64_t exportConnectionPage = 0;  // the connection's meanwhile
    std::string exportLog;
};

// Gives a test one connection and one initialized statement. The framework builds a new fixture
// for every test and every parameter row, so attributes set by one never show in another.
class AttributeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The connection lowers a row array above 1000.
        ConnAccess::settings(connection).declarations.rowArrayLimit = 1000;
        // The connection must be set up before this point and initialize() called after it; only
        // then is the statement used by the test body.
        statement = newTestStatement<ScrollingStatement>(&connection);
        ASSERT_NE(statement, nullptr);
        ASSERT_EQ(statement->initialize(), 0);
    }
    // SQL_DROP ends the statement's life, so the pointer is not used or deleted afterwards. The
    // expectation also makes a test fail if it leaves the statement in a state that cannot be
    // dropped.
    void TearDown() override { EXPECT_EQ(statement->SQLFreeStmt(SQL_DROP), SQL_SUCCESS); }

    SQLRETURN set(SQLINTEGER attribute, SQLULEN value)
    {
        // ODBC passes an integer attribute in the pointer argument itself. The length has no
        // meaning for these attributes and is 0.
        return statement->SQLSetStmtAttrW(attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    }
    // Reads into a 0xFF-filled cell: all of the SQLULEN must be written.
    SQLULEN get(SQLINTEGER attribute)
    {
        SQLULEN cell;
        // A driver that wrote only 32 bits would be caught: on a 64-bit little-endian machine 30
        // would read back as 0xFFFFFFFF0000001E instead of 0x1E.
        std::memset(&cell, 0xFF, sizeof cell);
        // An expectation and not an assertion, since a function that returns a value cannot use
        // ASSERT. If the read fails without writing, the caller gets the all-ones cell, which then
        // fails its own comparison as well.
        EXPECT_EQ(statement->SQLGetStmtAttrW(attribute, &cell, 0, nullptr), SQL_SUCCESS) << attribute;
        return cell;
    }

    // Outlives the statement that points to it: TearDown drops the statement before the fixture's
    // members are destroyed.
    MemoryConnection connection;
    ScrollingStatement* statement = nullptr;
};

// One row of the attribute table: what is set, how the call answers and what a read returns
// afterwards. For a substituted value, readBack differs from value and state is 01S02.
struct AttrCase {
    const char* name;
    SQLINTEGER attribute;
    SQLULEN value;
    SQLRETURN rc;
    const char* state;  // "" for none
    SQLULEN readBack;   // after the call; kUnreadable: the read is refused too
};

// All bits set, the same pattern as a cell get() left unwritten, so no row can use it as a real
// value to read back.
constexpr SQLULEN kUnreadable = ~static_cast<SQLULEN>(0);

// Each row starts from a new statement. That is why a refused size of 0 is expected to read back
// as 1, the default, and not as a value from an earlier row.
class AttributeCaseTest : public AttributeTest, public ::testing::WithParamInterface<AttrCase> {};

// Sets the attribute, checks the return code and first record, then reads it back, or checks that
// the read is refused.
TEST_P(AttributeCaseTest, SetAndReadBack)
{
    const AttrCase& c = GetParam();
    EXPECT_EQ(set(c.attribute, c.value), c.rc);
    // Checked before the read that follows, because an ODBC call on a handle clears the records of
    // the call before it.
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), std::string(c.state));
    if (c.readBack != kUnreadable) {
        EXPECT_EQ(get(c.attribute), c.readBack);
        return;
    }
    // A marker value: a refused read must leave the caller's cell untouched.
    SQLULEN cell = 0x5A;
    EXPECT_EQ(statement->SQLGetStmtAttrW(c.attribute, &cell, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(cell, 0x5Au);
}

// Three groups: values kept as given, values replaced with a warning, and values refused. For
// example, a row array of 5000 meets the limit of 1000 from SetUp, so the call returns
// SQL_SUCCESS_WITH_INFO with 01S02 and 1000 is read back; a row array of 0 is an error with HY024
// and leaves the default of 1.
INSTANTIATE_TEST_SUITE_P(
    Attributes, AttributeCaseTest,
    ::testing::Values(
        // kept
        AttrCase{"QueryTimeout", SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS, "", 30},
        AttrCase{"MaxRows", SQL_ATTR_MAX_ROWS, 500, SQL_SUCCESS, "", 500},
        AttrCase{"MaxLength", SQL_ATTR_MAX_LENGTH, 4096, SQL_SUCCESS, "", 4096},
        AttrCase{"NoScan", SQL_ATTR_NOSCAN, SQL_NOSCAN_ON, SQL_SUCCESS, "", SQL_NOSCAN_ON},
        AttrCase{"RetrieveDataOff", SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF, SQL_SUCCESS, "", SQL_RD_OFF},
        AttrCase{"RowArraySize", SQL_ATTR_ROW_ARRAY_SIZE, 50, SQL_SUCCESS, "", 50},
        AttrCase{"RowBindType", SQL_ATTR_ROW_BIND_TYPE, 48, SQL_SUCCESS, "", 48},
        AttrCase{"ParamsetSize", SQL_ATTR_PARAMSET_SIZE, 7, SQL_SUCCESS, "", 7},
        AttrCase{"ParamBindType", SQL_ATTR_PARAM_BIND_TYPE, 24, SQL_SUCCESS, "", 24},
        AttrCase{"RowsetSize", SQL_ROWSET_SIZE, 10, SQL_SUCCESS, "", 10},
        AttrCase{"StaticCursor", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS, "", SQL_CURSOR_STATIC},
        AttrCase{"ValuesConcurrency", SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES, SQL_SUCCESS, "", SQL_CONCUR_VALUES},
        AttrCase{"MetadataId", SQL_ATTR_METADATA_ID, SQL_TRUE, SQL_SUCCESS, "", SQL_TRUE},
        AttrCase{"KeysetZero", SQL_ATTR_KEYSET_SIZE, 0, SQL_SUCCESS, "", 0},
        // substituted
        AttrCase{"DynamicBecomesStatic", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SUCCESS_WITH_INFO, "01S02",
                 SQL_CURSOR_STATIC},
        AttrCase{"KeysetBecomesStatic", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, SQL_SUCCESS_WITH_INFO,
                 "01S02", SQL_CURSOR_STATIC},
        AttrCase{"LockBecomesValues", SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS_WITH_INFO, "01S02",
                 SQL_CONCUR_VALUES},
        AttrCase{"RowverBecomesValues", SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER, SQL_SUCCESS_WITH_INFO, "01S02",
                 SQL_CONCUR_VALUES},
        AttrCase{"RowArrayAboveMaximum", SQL_ATTR_ROW_ARRAY_SIZE, 5000, SQL_SUCCESS_WITH_INFO, "01S02", 1000},
        AttrCase{"BookmarksWithoutSupport", SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, SQL_SUCCESS_WITH_INFO, "01S02",
                 SQL_UB_OFF},
        AttrCase{"KeysetNonZero", SQL_ATTR_KEYSET_SIZE, 20, SQL_SUCCESS_WITH_INFO, "01S02", 0},
        AttrCase{"SimulateCursor", SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE, SQL_SUCCESS_WITH_INFO, "01S02", 0},
        // refused
        AttrCase{"AsyncEnable", SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_ERROR, "HYC00", kUnreadable},
        AttrCase{"RowNumberIsReadOnly", SQL_ATTR_ROW_NUMBER, 3, SQL_ERROR, "HY092", kUnreadable},
        AttrCase{"RowArrayZero", SQL_ATTR_ROW_ARRAY_SIZE, 0, SQL_ERROR, "HY024", 1},
        AttrCase{"ParamsetZero", SQL_ATTR_PARAMSET_SIZE, 0, SQL_ERROR, "HY024", 1},
        AttrCase{"UnknownNumber", 99999, 1, SQL_ERROR, "HY092", kUnreadable},
        AttrCase{"UnknownNegative", -77, 1, SQL_ERROR, "HY092", kUnreadable},
        AttrCase{"NewerThanTheDriver", 29, 1, SQL_ERROR, "HY092", kUnreadable}),
    [](const ::testing::TestParamInfo<AttrCase>& i) { return std::string(i.param.name); });

TEST_F(AttributeTest, RefusedAttributeKeepsThePreviousValue)
{
    // Reading the async attribute is refused too: the connection has none.
    SQLULEN cell = 0;
    // Calls the entry directly because get() expects every read to succeed.
    EXPECT_EQ(statement->SQLGetStmtAttrW(SQL_ATTR_ASYNC_ENABLE, &cell, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HYC00");
    // Two kinds of refusal follow: an unknown attribute must not disturb one set before it, and a
    // bad value must not disturb the same attribute.
    ASSERT_EQ(set(SQL_ATTR_MAX_ROWS, 9), SQL_SUCCESS);
    EXPECT_EQ(set(99999, 1), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY092");
    EXPECT_EQ(get(SQL_ATTR_MAX_ROWS), 9u);
    // Set to 4 first, so that keeping the previous value can be told from falling back to the
    // default of 1.
    ASSERT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 4), SQL_SUCCESS);
    EXPECT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 0), SQL_ERROR);
    EXPECT_EQ(get(SQL_ATTR_ROW_ARRAY_SIZE), 4u);
}

// Checks each pointer attribute twice, in the field where it must land and through the read call.
// Row attributes belong to the ARD and IRD, parameter attributes to the APD and IPD, and the
// bookmark pointer to the statement's options.
TEST_F(AttributeTest, PointerAttributesLandInTheDescriptors)
{
    // Only the addresses of these variables matter: nothing is executed or fetched, so one
    // variable can serve several attributes.
    SQLLEN offset = 0;
    SQLUSMALLINT status[4];
    SQLULEN processed = 0;
    const struct {
        SQLINTEGER attribute;
        void* pointer;
        // Address of the field itself, taken before the attribute is set and read after it. This
        // holds as long as the statement keeps the same descriptors during the loop.
        void* const* where;
    } cases[] = {
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, reinterpret_cast<void* const*>(&stmtAccess(statement).ard()->bindOffsetPtr)},
        {SQL_ATTR_ROW_STATUS_PTR, status, reinterpret_cast<void* const*>(&stmtAccess(statement).ird()->arrayStatusPtr)},
        {SQL_ATTR_ROWS_FETCHED_PTR, &processed, reinterpret_cast<void* const*>(&stmtAccess(statement).ird()->rowsProcessedPtr)},
        {SQL_ATTR_ROW_OPERATION_PTR, status, reinterpret_cast<void* const*>(&stmtAccess(statement).ard()->arrayStatusPtr)},
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, reinterpret_cast<void* const*>(&stmtAccess(statement).apd()->bindOffsetPtr)},
        {SQL_ATTR_PARAM_OPERATION_PTR, status, reinterpret_cast<void* const*>(&stmtAccess(statement).apd()->arrayStatusPtr)},
        {SQL_ATTR_PARAM_STATUS_PTR, status, reinterpret_cast<void* const*>(&stmtAccess(statement).ipd()->arrayStatusPtr)},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, reinterpret_cast<void* const*>(&stmtAccess(statement).ipd()->rowsProcessedPtr)},
        {SQL_ATTR_FETCH_BOOKMARK_PTR, &offset, reinterpret_cast<void* const*>(&stmtAccess(statement).options().fetchBookmarkPtr)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(statement->SQLSetStmtAttrW(c.attribute, c.pointer, 0), SQL_SUCCESS) << c.attribute;
        // Looks at the field directly, so that a pointer stored in the wrong descriptor is found
        // even if the read call would look in the same wrong place.
        EXPECT_EQ(*c.where, c.pointer) << c.attribute;
        EXPECT_EQ(reinterpret_cast<void*>(get(c.attribute)), c.pointer) << c.attribute;
    }
}

TEST_F(AttributeTest, ApplicationDescriptorsAttachAndRevert)
{
    // An explicit descriptor of the same connection, which the statement may use in place of its
    // implicit one.
    auto* mine = new BaseAXDWR(&connection);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).ard(), mine);
    EXPECT_EQ(reinterpret_cast<void*>(get(SQL_ATTR_APP_ROW_DESC)), static_cast<void*>(mine));
    // A null handle gives the implicit descriptor back.
    ASSERT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS);
    // Comparing addresses shows that the statement returns to the very descriptor it began with,
    // not to a new one.
    EXPECT_EQ(stmtAccess(statement).ard(), stmtAccess(statement).implicitArd());
    // The same descriptor now serves as the parameter descriptor: an application descriptor is not
    // tied to the row role it had before.
    ASSERT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_APP_PARAM_DESC, mine, 0), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_APP_PARAM_DESC, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).apd(), stmtAccess(statement).implicitApd());
    // The implicit descriptor of another statement, or an implementation one, is refused.
    std::unique_ptr<BaseStatement> other(newPlainStatement(&connection));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->baseInitialize(), 0);
    // An implicit descriptor belongs to its own statement, so attaching it elsewhere gives HY017.
    // The IRD below is refused with HY024 instead, because it is an implementation descriptor and
    // not an application one.
    EXPECT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_APP_ROW_DESC, stmtAccess(other.get()).implicitArd(), 0), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY017");
    EXPECT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_APP_ROW_DESC, stmtAccess(statement).ird(), 0), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY024");
    // Neither refusal may change the attachment: the implicit descriptor from the earlier null
    // handle is still in use.
    EXPECT_EQ(stmtAccess(statement).ard(), stmtAccess(statement).implicitArd());
    // The implementation descriptor can be read but not replaced, and the read must return the
    // statement's own IRD.
    EXPECT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_IMP_ROW_DESC, mine, 0), SQL_ERROR);
    EXPECT_EQ(reinterpret_cast<void*>(get(SQL_ATTR_IMP_ROW_DESC)), static_cast<void*>(stmtAccess(statement).ird()));
}

TEST_F(AttributeTest, DriverAttributes)
{
    // The driver's numbers do not read back as given: -5 set through 1061 comes back as -1, and 77
    // set through 1062 comes back as 1.
    ASSERT_EQ(set(1061, static_cast<SQLULEN>(-5)), SQL_SUCCESS);
    std::int64_t v = 0;
    SQLINTEGER length = 0;
    ASSERT_EQ(statement->SQLGetStmtAttrW(1061, &v, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(v, -1);
    // The value is written as a 64-bit number, and the length reports its 8 bytes.
    EXPECT_EQ(length, 8);
    ASSERT_EQ(set(1062, 77), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLGetStmtAttrW(1062, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    // 1047 writes into the caller's number and refuses a null pointer.
    EXPECT_EQ(statement->SQLSetStmtAttrW(1047, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY009");
    // With a proper pointer the next check answers: there is no open cursor whose rows could be
    // counted, hence 24000. The null pointer was refused before that check.
    SQLULEN rows = 0;
    EXPECT_EQ(statement->SQLSetStmtAttrW(1047, &rows, 0), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "24000");
    // Transaction-bound attributes fail with a record.
    for (SQLINTEGER attribute : {1041, 1042, 1045}) {
        EXPECT_EQ(set(attribute, 1), SQL_ERROR) << attribute;
        EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HYC00") << attribute;
    }
}

// A connection whose transactions can be begun or refused.
class TransactionConnection : public MemoryConnection {
public:
    int startTransaction() override
    {
        // Counted before the refusal, so a refused begin still shows as one attempt.
        ++starts;
        if (refuse) {
            addOdbcError(ODBC_08S01);
            return 1;
        }
        return 0;
    }
    bool refuse = false;
    int starts = 0;
};

// A row chooses the commit mode and whether the begin succeeds. The expected state then tells
// which step failed.
struct TransactionCase {
    const char* name;
    SQLINTEGER attribute;
    bool manualCommit;
    bool refuse;
    const char* state;  // the first record
    bool open;          // a transaction is open afterwards
};

class TransactionAttributeTest : public ::testing::TestWithParam<TransactionCase> {};

// Before it is refused as not offered, a transaction-bound attribute begins
// the transaction a manual-commit connection needs; a refused begin is the
// call's error.
TEST_P(TransactionAttributeTest, BeginsTheTransactionFirst)
{
    const TransactionCase& c = GetParam();
    TransactionConnection connection;
    // Autocommit is the opposite of the row's flag and must be set before the attribute, since it
    // decides whether a transaction has to be begun.
    ConnAccess::session(connection).autocommit = c.manualCommit ? 0 : 1;
    connection.refuse = c.refuse;
    auto* s = newTestStatement<ScrollingStatement>(&connection);
    ASSERT_EQ(s->initialize(), 0);
    // An error in every row, so the return code says little: HYC00 means that the attribute itself
    // was refused, 08S01 that the begin before it failed.
    EXPECT_EQ(s->SQLSetStmtAttrW(c.attribute, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
    EXPECT_EQ(firstState(s->framework()->getDiagnostics()), c.state);
    // Exactly one begin under manual commit, even a refused one, and none under autocommit.
    EXPECT_EQ(connection.starts, c.manualCommit ? 1 : 0);
    // A transaction begun for the attribute stays open although the attribute is then refused;
    // only a refused begin or autocommit leaves none.
    EXPECT_EQ(connection.transactionOpen(), c.open);
    // The connection is local to this test, so the statement has to be dropped before the test
    // returns.
    EXPECT_EQ(s->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransactionAttributeTest,
                         ::testing::Values(TransactionCase{"A1041Manual", 1041, true, false, "HYC00", true},
                                           TransactionCase{"A1042Manual", 1042, true, false, "HYC00", true},
                                           TransactionCase{"A1045Manual", 1045, true, false, "HYC00", true},
                                           TransactionCase{"A1041Autocommit", 1041, false, false, "HYC00", false},
                                           TransactionCase{"A1045BeginRefused", 1045, true, true, "08S01", false}),
                         [](const auto& i) { return std::string(i.param.name); });

// QueryTimeout=-1 on the connection: the statements' time-outs are ignored.
TEST_F(AttributeTest, QueryTimeoutIgnoredWhenTheConnectionSaysSo)
{
    // A value set while time-outs still count. It must survive the ignored 30 and the ignored 0,
    // both of which report success.
    ASSERT_EQ(set(SQL_ATTR_QUERY_TIMEOUT, 12), SQL_SUCCESS);
    ConnAccess::settings(connection).queryTimeoutWasMinusOne = 1;
    EXPECT_EQ(set(SQL_ATTR_QUERY_TIMEOUT, 30), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_QUERY_TIMEOUT), 12u);
    EXPECT_EQ(set(SQL_ATTR_QUERY_TIMEOUT, 0), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_QUERY_TIMEOUT), 12u);
    // The flag is looked at on each call and not when the statement is made: once it is cleared,
    // the same statement accepts 0 again.
    ConnAccess::settings(connection).queryTimeoutWasMinusOne = 0;
    EXPECT_EQ(set(SQL_ATTR_QUERY_TIMEOUT, 0), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_QUERY_TIMEOUT), 0u);
}

// One row of the sensitivity table: what the connection offers, and the cursor type and
// concurrency the statement must derive from it.
struct SensitivityCase {
    const char* name;
    SQLULEN sensitivity;
    SQLUINTEGER scroll;
    // Same order as the fields of ScrollingStatement. Several rows give the cursor types that must
    // not be chosen other bits, so reading the wrong mask gives a wrong concurrency.
    SQLULEN forwardOnly2, static2, keyset2, dynamic2;
    SQLRETURN rc;
    SQLULEN cursorType;
    SQLULEN concurrency;   // kUnchanged: the one set before
    SQLUSMALLINT asked;    // the information type read
};

// Not a concurrency value of ODBC, so it cannot be mistaken for an expected result.
constexpr SQLULEN kUnchanged = 99;

class SensitivityTest : public AttributeTest, public ::testing::WithParamInterface<SensitivityCase> {};

TEST_P(SensitivityTest, CursorTypeAndConcurrencyFollow)
{
    const SensitivityCase& c = GetParam();
    // Moves the concurrency away from the read-only default, so that a row expecting it unchanged
    // can tell kept from reset.
    ASSERT_EQ(set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES), SQL_SUCCESS);
    connection.setScrolling(c.scroll, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES);
    statement->forwardOnly2 = c.forwardOnly2;
    statement->static2 = c.static2;
    statement->keyset2 = c.keyset2;
    statement->dynamic2 = c.dynamic2;
    EXPECT_EQ(set(SQL_ATTR_CURSOR_SENSITIVITY, c.sensitivity), c.rc);
    // The warning has its record and plain success has none; the table holds no other return code.
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), c.rc == SQL_SUCCESS_WITH_INFO ? "01S02" : "");
    // Shows that the concurrency came from the mask of the cursor type chosen. It is checked
    // before the reads below because the field keeps the last question asked.
    EXPECT_EQ(statement->asked, c.asked);
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), c.cursorType);
    EXPECT_EQ(get(SQL_ATTR_CONCURRENCY), c.concurrency == kUnchanged ? SQL_CONCUR_VALUES : c.concurrency);
    // The sensitivity is stored as asked for, even when the call warned that no suitable
    // concurrency was found.
    EXPECT_EQ(get(SQL_ATTR_CURSOR_SENSITIVITY), c.sensitivity);
}

// Short forms that keep the masks in the table below readable.
constexpr SQLULEN RO = SQL_CA2_READ_ONLY_CONCURRENCY, LK = SQL_CA2_LOCK_CONCURRENCY,
                  RV = SQL_CA2_OPT_ROWVER_CONCURRENCY, VL = SQL_CA2_OPT_VALUES_CONCURRENCY;

// The cursor type is the first one offered in the order forward only, static, keyset, dynamic.
// Sensitive passes over the read-only bit and takes lock, row versions or values, in that order:
// RO | RV | VL gives row versions. Unspecified takes read only when it is offered, else lock from
// LK | RV. With nothing suitable the concurrency stays, and only the sensitive request warns with
// 01S02.
INSTANTIATE_TEST_SUITE_P(
    Cases, SensitivityTest,
    ::testing::Values(
        SensitivityCase{"SensitiveForwardOnlyValues", SQL_SENSITIVE, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, RO | VL, LK,
                        0, 0, SQL_SUCCESS, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_VALUES,
                        SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2},
        SensitivityCase{"UnspecifiedForwardOnlyReadOnly", SQL_UNSPECIFIED, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC,
                        RO | LK | VL, 0, 0, 0, SQL_SUCCESS, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY,
                        SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2},
        SensitivityCase{"UnspecifiedWithoutReadOnlyTakesLock", SQL_UNSPECIFIED, SQL_SO_FORWARD_ONLY, LK | RV, 0, 0, 0,
                        SQL_SUCCESS, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2},
        SensitivityCase{"SensitiveStaticLock", SQL_SENSITIVE, SQL_SO_STATIC | SQL_SO_KEYSET_DRIVEN, 0, RO | LK | RV, RV,
                        0, SQL_SUCCESS, SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, SQL_STATIC_CURSOR_ATTRIBUTES2},
        SensitivityCase{"SensitiveKeysetRowVersions", SQL_SENSITIVE, SQL_SO_KEYSET_DRIVEN | SQL_SO_DYNAMIC, 0, 0,
                        RO | RV | VL, LK, SQL_SUCCESS, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_ROWVER,
                        SQL_KEYSET_CURSOR_ATTRIBUTES2},
        SensitivityCase{"SensitiveDynamicNothingNoted", SQL_SENSITIVE, SQL_SO_DYNAMIC, LK, LK, LK, RO,
                        SQL_SUCCESS_WITH_INFO, SQL_CURSOR_DYNAMIC, kUnchanged, SQL_DYNAMIC_CURSOR_ATTRIBUTES2},
        SensitivityCase{"UnspecifiedDynamicNothingKept", SQL_UNSPECIFIED, SQL_SO_DYNAMIC, 0, 0, 0, 0, SQL_SUCCESS,
                        SQL_CURSOR_DYNAMIC, kUnchanged, SQL_DYNAMIC_CURSOR_ATTRIBUTES2}),
    [](const auto& i) { return std::string(i.param.name); });

// A connection that cannot answer the cursor attributes fails the setting
// and leaves the cursor as it was.
TEST_F(AttributeTest, SensitivityFailsWithTheConnectionsAnswer)
{
    // Both start values differ from what the failing call would set, so a half-made change would
    // show in the reads at the end.
    ASSERT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
    ASSERT_EQ(set(SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE), SQL_SUCCESS);
    // Offering dynamic cursors alone makes the statement ask for the dynamic attributes, the one
    // question that dynamicFails turns into an error.
    connection.setScrolling(SQL_SO_DYNAMIC, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES);
    statement->dynamicFails = true;
    EXPECT_EQ(set(SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY000");
    // The failed question must come before any change: cursor type and sensitivity both keep their
    // earlier values.
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    EXPECT_EQ(get(SQL_ATTR_CURSOR_SENSITIVITY), static_cast<SQLULEN>(SQL_INSENSITIVE));
}

// XML persistence (1053, 1054), export (1055) and export options (1056):
// the checks in their order, then the bulk operation.  The export reaches
// the rows, which this statement without a service cannot fetch (IM001); the persistence of a result this statement
// does not describe fails (1022, no columns) and keeps that record.
enum PersistSetup { NOTHING, OPEN, EXECUTED_NO_COLUMNS };

// A row describes the statement's situation and the one attribute set in it; the expected state
// names the check that stops the call.
struct PersistCase {
    const char* name;
    bool staticCursor;
    PersistSetup setup;
    SQLINTEGER attribute;
    bool nullValue;
    SQLINTEGER length;
    // Also the first word of the options record. Version 2 is refused when it is set, and the
    // later export is expected to refuse it again.
    std::int64_t optionsVersion;  // 0: no options set through 1056
    const char* expected;         // "" success
};

// The rows fix the order of checks. For export, a null name comes first, and missing options give
// HY009, a bad length HY090 and a wrong version HY092, while a missing result gives 24000. For the
// options record, SQL_LEN_BINARY_ATTR(40) is -140, the ODBC way to give the length of a binary
// value, so a plain 40 is refused with HY090.
const PersistCase kPersistCases[] = {
    {"XmlNeedsStaticCursor", false, OPEN, 1053, false, SQL_NTS, 0, "HY000"},
    {"XmlNeedsAResult", true, NOTHING, 1053, false, SQL_NTS, 0, "24000"},
    {"XmlReachesThePersistence", true, OPEN, 1053, false, SQL_NTS, 0, "HY000"},
    {"SchemaModeNeedsStaticCursor", false, OPEN, 1054, false, 0, 0, "HY000"},
    {"SchemaModeNeedsAResult", true, NOTHING, 1054, false, 0, 0, "24000"},
    {"SchemaModeKept", true, OPEN, 1054, false, 0, 0, ""},
    {"ExportNullName", true, OPEN, 1055, true, SQL_NTS, 1, "HY009"},
    {"ExportWithoutOptions", true, OPEN, 1055, false, SQL_NTS, 0, "HY009"},
    {"ExportZeroLength", true, OPEN, 1055, false, 0, 1, "HY090"},
    {"ExportNegativeLength", true, OPEN, 1055, false, -5, 1, "HY090"},
    {"ExportWrongOptionsVersion", true, OPEN, 1055, false, SQL_NTS, 2, "HY092"},
    {"ExportNeedsAResult", true, NOTHING, 1055, false, SQL_NTS, 1, "24000"},
    {"ExportNeedsColumns", true, EXECUTED_NO_COLUMNS, 1055, false, SQL_NTS, 1, "24000"},
    {"ExportReachesTheExport", true, OPEN, 1055, false, SQL_NTS, 1, "IM001"},
    {"OptionsNull", false, NOTHING, 1056, true, SQL_LEN_BINARY_ATTR(40), 0, "HY009"},
    {"OptionsWrongLength", false, NOTHING, 1056, false, 40, 0, "HY090"},
    {"OptionsKept", false, NOTHING, 1056, false, SQL_LEN_BINARY_ATTR(40), 0, ""},
};

class PersistAttributeTest : public AttributeTest, public ::testing::WithParamInterface<PersistCase> {};

TEST_P(PersistAttributeTest, ChecksComeInOrder)
{
    const PersistCase& c = GetParam();
    // Five words of 8 bytes make the 40 bytes that attribute 1056 expects. Without a version in
    // the row the record still carries 1, so the rows that set 1056 themselves use a valid one.
    std::int64_t options[5] = {c.optionsVersion == 0 ? 1 : c.optionsVersion, 106, 0, 0, 0};
    // Comes before the execution, because the cursor type cannot be changed while a cursor is
    // open.
    if (c.staticCursor) {
        ASSERT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
    }
    if (c.optionsVersion != 0) {
        // A refused version still leaves the pointer with the statement, and this is how the
        // export row with version 2 gets to HY092 instead of the HY009 for missing options.
        const SQLRETURN rc = statement->SQLSetStmtAttrW(1056, options, SQL_LEN_BINARY_ATTR(40));
        EXPECT_EQ(rc, c.optionsVersion == 1 ? SQL_SUCCESS : SQL_ERROR);
    }
    SQLWCHAR select2[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '2', 0};
    SQLWCHAR other[] = {'x', 0};
    // The two texts lead to different results: SELECT 2 gives one with columns and an open cursor,
    // the other text one without columns, on which an export must end with 24000.
    if (c.setup == OPEN) {
        ASSERT_EQ(statement->SQLExecDirectW(select2, SQL_NTS), SQL_SUCCESS);
    } else if (c.setup == EXECUTED_NO_COLUMNS) {
        ASSERT_EQ(statement->SQLExecDirectW(other, SQL_NTS), SQL_SUCCESS);
    }
    // The export writes its files into a folder of its own.
    char folder[] = "/tmp/ko_attr_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the name has to be an array that
    // can be changed. A name of its own keeps parallel runs apart.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/out";
    std::vector<SQLWCHAR> file(path.begin(), path.end());
    // SQL_NTS makes the driver look for the terminating zero, which the copied string does not
    // bring along.
    file.push_back(0);
    // The file name is the default, and later conditions replace it: the number 2 for 1054, the
    // record for 1056. The null case comes last because it must win over them.
    SQLPOINTER value = file.data();
    if (c.attribute == 1054)
        value = reinterpret_cast<SQLPOINTER>(2);
    if (c.attribute == 1056)
        value = options;
    if (c.nullValue)
        value = nullptr;
    // Taken after the setup, so it is the state the attribute call itself finds.
    const std::int32_t before = stmtAccess(statement).state();
    const SQLRETURN rc = statement->SQLSetStmtAttrW(c.attribute, value, c.length);
    if (std::string(c.expected).empty()) {
        EXPECT_EQ(rc, SQL_SUCCESS);
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), c.expected);
    }
    // Setting these never moves the statement.
    EXPECT_EQ(stmtAccess(statement).state(), before);
    // Removes the folder with whatever the export may have left in it.
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, PersistAttributeTest, ::testing::ValuesIn(kPersistCases),
                         [](const ::testing::TestParamInfo<PersistCase>& p) { return std::string(p.param.name); });

// Export option word 2 asks for a log beside the file: a final ".csv" in
// any case gives way to ".log", any other name gets ".log" added.
TEST_F(AttributeTest, ExportLogNameFollowsTheFileName)
{
    // Each row holds a file name, the log word of the options and the log name to expect.
    struct Case {
        const char* file;
        std::int64_t logWord;
        const char* log;
    };
    // The extension is replaced only if something stands before it: "a.csv" gives "a.log", but
    // ".csv" alone gives ".csv.log". The rest of the name keeps its case, so "OUT.Csv" becomes
    // "OUT.log". With the log word at 0 no name is passed.
    const Case cases[] = {{"/tmp/out.csv", 1, "/tmp/out.log"},   {"/tmp/OUT.Csv", 1, "/tmp/OUT.log"},
                          {"/tmp/out.txt", 1, "/tmp/out.txt.log"}, {".csv", 1, ".csv.log"},
                          {"a.csv", 1, "a.log"},                    {"/tmp/out.csv", 0, "(none)"}};
    SQLWCHAR select2[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '2', 0};
    // One open result serves all rounds. The cursor type stays at its default, as the export,
    // unlike 1053 and 1054, does not ask for a static cursor.
    ASSERT_EQ(statement->SQLExecDirectW(select2, SQL_NTS), SQL_SUCCESS);
    statement->captureExport = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::int64_t options[5] = {1, 1014, c.logWord, 0, 0};
        // Set anew in every round because the statement keeps the pointer and the record lives
        // only as long as the round.
        ASSERT_EQ(statement->SQLSetStmtAttrW(1056, options, SQL_LEN_BINARY_ATTR(40)), SQL_SUCCESS);
        std::vector<SQLWCHAR> file(c.file, c.file + std::strlen(c.file));
        file.push_back(0);
        // Cleared so that the check below speaks of this round's call and not of an earlier one.
        statement->exported = false;
        EXPECT_EQ(statement->SQLSetStmtAttrW(1055, file.data(), SQL_NTS), SQL_SUCCESS);
        EXPECT_TRUE(statement->exported);
        // The second word of the record reaches the export unchanged as the code page of the file.
        EXPECT_EQ(statement->exportCodePage, 1014);
        EXPECT_EQ(statement->exportLog, c.log);
    }
}

// The export's wide text is in the file's code page while it runs, on the
// statement: the connection's stays as it is for its other statements.
TEST_F(AttributeTest, ExportSwitchesTheWideCodePage)
{
    struct Case {
        std::int64_t filePage;
        std::int64_t during;
    };
    // File pages 106 and 1014 are used as they are, and 1013 makes the wide text run in 1014. For
    // 2252 nothing is switched, so the 4 set on the connection stays in use.
    const Case cases[] = {{106, 106}, {1013, 1014}, {1014, 1014}, {2252, 4}};
    SQLWCHAR select2[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '2', 0};
    ASSERT_EQ(statement->SQLExecDirectW(select2, SQL_NTS), SQL_SUCCESS);
    statement->captureExport = true;
    SQLWCHAR file[] = {'/', 't', 'm', 'p', '/', 'x', 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filePage);
        ConnAccess::settings(connection).wideCodePage = 4;  // neither of the two the export switches to
        std::int64_t options[5] = {1, c.filePage, 0, 0, 0};
        ASSERT_EQ(statement->SQLSetStmtAttrW(1056, options, SQL_LEN_BINARY_ATTR(40)), SQL_SUCCESS);
        ASSERT_EQ(statement->SQLSetStmtAttrW(1055, file, SQL_NTS), SQL_SUCCESS);
        // Recorded inside the export. The connection's page, recorded at the same time, must still
        // be 4.
        EXPECT_EQ(statement->exportWidePage, c.during);
        EXPECT_EQ(statement->exportConnectionPage, 4);
        EXPECT_EQ(connection.settings().wideCodePage, 4);
        // After the call the statement is back on the connection's page, so the switch does not
        // leak into later work.
        EXPECT_EQ(statement->framework()->widePage(), 4);
    }
    ConnAccess::settings(connection).wideCodePage = 1014;
}

// The environment of driver number 16 keeps its wide code page.
class Env16 : public BaseEnv {
public:
    // The driver number goes to the base class, where the export's check can find it.
    Env16() : BaseEnv(16) {}
    int allocNewComnConnection(BaseConnection** out, int) override
    {
        *out = nullptr;
        // This environment makes no connections: the test puts it under one that exists already.
        return -1;
    }
};

TEST_F(AttributeTest, ExportOfDriverSixteenKeepsTheWideCodePage)
{
    // Local to the test body and therefore destroyed before TearDown drops the statement, so the
    // connection must have let go of it by then.
    Env16 env16;
    SQLWCHAR select2[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '2', 0};
    ASSERT_EQ(statement->SQLExecDirectW(select2, SQL_NTS), SQL_SUCCESS);
    statement->captureExport = true;
    ConnAccess::settings(connection).wideCodePage = 4;
    connection.env = &env16;
    std::int64_t options[5] = {1, 106, 0, 0, 0};
    SQLWCHAR file[] = {'/', 't', 'm', 'p', '/', 'x', 0};
    // Expectations instead of assertions: after a failure the test must go on to take the
    // environment off the connection.
    EXPECT_EQ(statement->SQLSetStmtAttrW(1056, options, SQL_LEN_BINARY_ATTR(40)), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLSetStmtAttrW(1055, file, SQL_NTS), SQL_SUCCESS);
    // Back to no environment, as the fixture's connection was made, while env16 still exists.
    connection.env = nullptr;
    // The same file page 106 switches the statement to 106 in the test before; here the page stays
    // at 4.
    EXPECT_EQ(statement->exportWidePage, 4);
    ConnAccess::settings(connection).wideCodePage = 1014;
}

// A row gives the attribute, the kind of value passed, and how many events the history must hold
// for it afterwards.
struct EventCase {
    const char* name;
    SQLINTEGER attribute;
    int value;     // 0 a number, 1 the options record, 2 a file name, 3 a row count
    SQLINTEGER length;
    bool open;     // a static cursor is open first
    SQLRETURN rc;
    // Either 0 or 1: a second event for the same call would make the replay set the attribute
    // twice.
    int events;    // of kind 2 for the attribute, afterwards
    SQLINTEGER eventLength;
};

class AttributeEventTest : public AttributeTest, public ::testing::WithParamInterface<EventCase> {};

// With failover on every driver attribute set is kept for the replay: the
// value and the length as given (so that the replay can set it again); a
// refused one is not, except 1053, whose document is written again and is
// kept before its checks.
TEST_P(AttributeEventTest, KeptForTheReplay)
{
    const EventCase& c = GetParam();
    std::int64_t options[5] = {1, 106, 0, 0, 0};
    SQLWCHAR file[] = {'/', 'n', 'o', '/', 's', 'u', 'c', 'h', '/', 'x', 0};
    SQLULEN rows = 0;
    // Done while failover is still off, so the preparing calls leave no events of their own. The
    // options record is set here because the export needs one.
    if (c.open) {
        ASSERT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
        ASSERT_EQ(statement->SQLSetStmtAttrW(1056, options, SQL_LEN_BINARY_ATTR(40)), SQL_SUCCESS);
        SQLWCHAR select2[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '2', 0};
        ASSERT_EQ(statement->SQLExecDirectW(select2, SQL_NTS), SQL_SUCCESS);
        statement->captureExport = true;
    }
    // The row count the result knows already.
    if (c.attribute == 1047 && c.open) {
        // Gives the statement 3 known rows, so that attribute 1047 can answer from them; the
        // number must arrive in rows at the end.
        CursorAt counted;
        counted.rowsCached = 3;
        StmtScenario::cursorAt(statement, counted);
    }
    // Switched on last, directly before the one call whose events are counted.
    ConnAccess::session(connection).failoverMode = 1;
    // The number 5 travels in the pointer itself, and the event must keep it that way. The other
    // kinds of value pass an address.
    SQLPOINTER value = reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(5));
    if (c.value == 1)
        value = options;
    else if (c.value == 2)
        value = file;
    else if (c.value == 3)
        value = &rows;
    EXPECT_EQ(statement->SQLSetStmtAttrW(c.attribute, value, c.length), c.rc)
        << firstState(statement->framework()->getDiagnostics());
    int found = 0;
    // The walk ends at last() and does not depend on the last node having a null next pointer. An
    // empty history ends it at once if first() is null.
    for (KoDNode* n = ConnAccess::history(connection).first(); n != nullptr;
         n = n == ConnAccess::history(connection).last() ? nullptr : n->next) {
        auto* e = static_cast<BaseBufferedEvent*>(n);
        // The history may hold other events as well; only those of kind 2 that carry this
        // attribute's number count.
        if (e->kind != 2 || e->id != c.attribute)
            continue;
        ++found;
        // The event names the framework's statement as its owner, not the test's hooks object.
        EXPECT_EQ(e->owner, static_cast<void*>(statement->framework()));
        EXPECT_EQ(e->length, c.eventLength);
        // For the other attributes the event holds the number or the caller's pointer itself, so
        // it can be compared directly. The event of 1053 is checked by its length alone.
        if (c.attribute != 1053) {
            EXPECT_EQ(e->data, reinterpret_cast<std::uintptr_t>(value));
        }
    }
    // The replay sets the options record again as the event keeps it.
    if (c.attribute == 1056 && c.rc == SQL_SUCCESS) {
        // A second walk with the event's own data and length, as a replay would use them. Setting
        // the attribute with failover still on is itself kept as an event, so the loop must stop
        // after the first match.
        for (KoDNode* n = ConnAccess::history(connection).first(); n != nullptr;
             n = n == ConnAccess::history(connection).last() ? nullptr : n->next) {
            auto* e = static_cast<BaseBufferedEvent*>(n);
            if (e->kind == 2 && e->id == 1056) {
                EXPECT_EQ(statement->SQLSetStmtAttrW(e->id, reinterpret_cast<SQLPOINTER>(e->data), e->length),
                          SQL_SUCCESS);
                break;
            }
        }
    }
    // Counted before the attribute was set again, so the event of that second call is not
    // included.
    EXPECT_EQ(found, c.events);
    if (c.attribute == 1047 && c.open) {
        EXPECT_EQ(rows, 3u);
    }
    // Off again before the fixture drops the statement.
    ConnAccess::session(connection).failoverMode = 0;
}

// Lengths are kept as given, for example SQL_NTS for 1055. For 1053 the event has 20 instead: the
// file name has 10 characters of 2 bytes each. Refused rows expect no event, with 1053 as the
// exception.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeEventTest,
    ::testing::Values(EventCase{"RowCount1047", 1047, 3, 0, true, SQL_SUCCESS, 1, 0},
                      EventCase{"Refused1047", 1047, 3, 0, false, SQL_ERROR, 0, 0},
                      EventCase{"Xml1053RefusedButKept", 1053, 2, SQL_NTS, false, SQL_ERROR, 1, 20},
                      EventCase{"SchemaMode1054", 1054, 0, 0, true, SQL_SUCCESS, 1, 0},
                      EventCase{"Refused1054", 1054, 0, 0, false, SQL_ERROR, 0, 0},
                      EventCase{"Export1055", 1055, 2, SQL_NTS, true, SQL_SUCCESS, 1, SQL_NTS},
                      EventCase{"Options1056", 1056, 1, SQL_LEN_BINARY_ATTR(40), false, SQL_SUCCESS, 1, SQL_LEN_BINARY_ATTR(40)},
                      EventCase{"Refused1056", 1056, 1, 40, false, SQL_ERROR, 0, 0},
                      EventCase{"Driver1061", 1061, 0, 0, false, SQL_SUCCESS, 1, 0},
                      EventCase{"Driver1062", 1062, 0, 0, false, SQL_SUCCESS, 1, 0},
                      EventCase{"Driver1063", 1063, 0, 0, false, SQL_SUCCESS, 1, 0},
                      EventCase{"Driver1064", 1064, 0, 4, false, SQL_SUCCESS, 1, 4}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(AttributeTest, SchemaModeGoesBackToEmbeddedAtEveryReset)
{
    // Attribute 1054 needs both a static cursor and a result, so these steps must come first and
    // in this order.
    ASSERT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
    SQLWCHAR select2[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '2', 0};
    ASSERT_EQ(statement->SQLExecDirectW(select2, SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLSetStmtAttrW(1054, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).xmlSchemaMode(), 2);
    // SQL_CLOSE ends the cursor but not the statement, so its state can still be read. The mode
    // goes from 2 back to 1.
    ASSERT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).xmlSchemaMode(), 1);
}

// Shows what a later export relies on: it finds the refused record and answers with its version
// error, not with the error for missing options.
TEST_F(AttributeTest, RefusedOptionsVersionStillKeepsThePointer)
{
    std::int64_t options[5] = {7, 106, 0, 0, 0};
    EXPECT_EQ(statement->SQLSetStmtAttrW(1056, options, SQL_LEN_BINARY_ATTR(40)), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY092");
    // The address of the caller's own array, so the statement holds the pointer and not a copy.
    EXPECT_EQ(stmtAccess(statement).exportOptions(), static_cast<void*>(options));
}

TEST_F(AttributeTest, ScrollableAndSensitivityMoveTheCursorType)
{
    // Each step starts from the cursor type the step before it left: scrollable makes it static,
    // and not scrollable makes it forward only again.
    ASSERT_EQ(set(SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    EXPECT_EQ(get(SQL_ATTR_CURSOR_SCROLLABLE), static_cast<SQLULEN>(SQL_SCROLLABLE));
    ASSERT_EQ(set(SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
    // Set to values first, so that the read-only result below is seen to come from the insensitive
    // setting.
    ASSERT_EQ(set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES), SQL_SUCCESS);
    ASSERT_EQ(set(SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    EXPECT_EQ(get(SQL_ATTR_CONCURRENCY), static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
    // Without static cursors an insensitive cursor is only noted.
    connection.setScrolling(SQL_SO_FORWARD_ONLY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES);
    EXPECT_EQ(set(SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE), SQL_SUCCESS_WITH_INFO);
    // A static cursor asked for directly is not offered either, so the cursor falls back to
    // forward only with a warning.
    EXPECT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
}

TEST_F(AttributeTest, BookmarkAndRowNumberNeedACursor)
{
    SQLULEN cell = 0;
    // No cursor is open yet, so there is no row whose number could be given.
    EXPECT_EQ(statement->SQLGetStmtAttrW(SQL_ATTR_ROW_NUMBER, &cell, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "24000");
    StmtScenario::openCursor(statement, {});
    // Open, but before the first row.
    EXPECT_EQ(statement->SQLGetStmtAttrW(13, &cell, 0, nullptr), SQL_ERROR);
    // The same state as with no cursor at all: an open cursor does not help until it stands on a
    // row.
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "24000");
    // On a row: the bookmark needs bookmarks, the row number does not.
    CursorAt fourth;
    // The number 4 is what both the row number and, further down, the static cursor's bookmark
    // must return.
    fourth.rowsetStart = 4;
    StmtScenario::cursorAt(statement, fourth);
    EXPECT_EQ(statement->SQLGetStmtAttrW(13, &cell, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY011");
    EXPECT_EQ(statement->SQLGetStmtAttrW(SQL_ATTR_ROW_NUMBER, &cell, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(cell, 4u);
    // Bookmarks on a cursor whose row numbers are no bookmarks: the
    // standard path answers.
    // The cursor type by the attribute step itself: the open cursor's state
    // check is the entry's, not what this case is about.
    StmtScenario::heldBookmarks(statement, {});
    ASSERT_EQ(statement->setStmtOption(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, 0), 0);
    // Filled with ones so that the expected 0 proves the whole SQLULEN was written.
    std::memset(&cell, 0xFF, sizeof cell);
    EXPECT_EQ(statement->SQLGetStmtAttrW(13, &cell, 0, nullptr), SQL_SUCCESS)
        << firstState(statement->framework()->getDiagnostics());
    EXPECT_EQ(cell, 0u);
    // A static cursor's bookmark is its row number.
    ASSERT_EQ(statement->setStmtOption(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, 0), 0);
    // Makes sure the type was really taken without substitution, as the answer below depends on
    // it.
    ASSERT_EQ(stmtAccess(statement).options().cursorType, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    // A 32-bit cell for the static cursor's bookmark, unlike the SQLULEN used for the forward-only
    // answer above.
    SQLUINTEGER bookmark = 0;
    EXPECT_EQ(statement->SQLGetStmtAttrW(13, &bookmark, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(bookmark, 4u);
    // From here on the built state is undone: bookmarks off, statement allocated, no row position.
    // TearDown then drops a statement that no longer claims an open cursor.
    ASSERT_EQ(statement->setStmtOption(SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF, 0), 0);
    StmtScenario::inState(statement, KO_STMT_ALLOCATED);
    CursorAt before;
    before.rowsetStart = 0;
    StmtScenario::cursorAt(statement, before);
}

} // namespace

namespace {

// A row gives the cursor types offered and the option's value, then the answer to asking for a
// static cursor.
struct FallbackCase {
    const char* name;
    SQLUINTEGER scroll;
    std::int64_t staticToKeyset;  // the STATICTOKEYSET option
    SQLRETURN rc;
    SQLULEN cursorType;
};

class StaticFallbackTest : public AttributeTest, public ::testing::WithParamInterface<FallbackCase> {};

// A static cursor the connection does not offer becomes a keyset cursor
// only with STATICTOKEYSET and keyset cursors offered; else forward only.
TEST_P(StaticFallbackTest, StaticAskedFor)
{
    // The connection's answers are changed after the statement was made, so the choice has to be
    // made when the attribute is set.
    const FallbackCase& c = GetParam();
    connection.setScrolling(c.scroll, SQL_SCCO_READ_ONLY);
    ConnAccess::settings(connection).options[OPT_STATICTOKEYSET].number = c.staticToKeyset;
    EXPECT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), c.rc);
    // A substitution has the 01S02 record, and a granted static cursor leaves none.
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), c.rc == SQL_SUCCESS ? "" : "01S02");
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), c.cursorType);
}

// The first two rows offer the same cursor types and differ only in the option: with 1 the result
// is keyset, with 0 forward only. The third has the option but no keyset cursors, and the last
// shows that an offered static cursor is never replaced because of the option.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaticFallbackTest,
    ::testing::Values(
        FallbackCase{"KeysetWithTheOption", SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN, 1, SQL_SUCCESS_WITH_INFO,
                     SQL_CURSOR_KEYSET_DRIVEN},
        FallbackCase{"ForwardOnlyWithoutIt", SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN, 0, SQL_SUCCESS_WITH_INFO,
                     SQL_CURSOR_FORWARD_ONLY},
        FallbackCase{"NoKeysetOffered", SQL_SO_FORWARD_ONLY, 1, SQL_SUCCESS_WITH_INFO, SQL_CURSOR_FORWARD_ONLY},
        FallbackCase{"StaticOfferedStays", SQL_SO_FORWARD_ONLY | SQL_SO_STATIC | SQL_SO_KEYSET_DRIVEN, 1, SQL_SUCCESS,
                     SQL_CURSOR_STATIC}),
    [](const auto& i) { return std::string(i.param.name); });

// A row pairs the bits offered and the concurrency asked for with the one granted.
struct ConcurrencyCase {
    const char* name;
    SQLUINTEGER bits;  // SQL_SCROLL_CONCURRENCY of the connection
    SQLULEN asked;
    SQLRETURN rc;
    SQLULEN granted;
};

class ConnectionConcurrencyTest : public AttributeTest, public ::testing::WithParamInterface<ConcurrencyCase> {};

// The statement grants what the connection's SQL_SCROLL_CONCURRENCY offers.
TEST_P(ConnectionConcurrencyTest, GrantedFromTheConnectionsAnswer)
{
    const ConcurrencyCase& c = GetParam();
    // Static and forward-only cursors stay on offer in every row, so only the concurrency bits
    // differ.
    connection.setScrolling(SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, c.bits);
    EXPECT_EQ(set(SQL_ATTR_CONCURRENCY, c.asked), c.rc);
    EXPECT_EQ(get(SQL_ATTR_CONCURRENCY), c.granted);
}

// The mask 0xF holds the four SQL_SCCO_ bits, so lock and row versions are granted as asked.
// Without the lock bit a lock becomes row versions, and with read only as the single bit a request
// for values becomes read only, both with a warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionConcurrencyTest,
    ::testing::Values(ConcurrencyCase{"LockOffered", 0xF, SQL_CONCUR_LOCK, SQL_SUCCESS, SQL_CONCUR_LOCK},
                      ConcurrencyCase{"RowverOffered", 0xF, SQL_CONCUR_ROWVER, SQL_SUCCESS, SQL_CONCUR_ROWVER},
                      ConcurrencyCase{"LockToRowver", SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_ROWVER, SQL_CONCUR_LOCK,
                                      SQL_SUCCESS_WITH_INFO, SQL_CONCUR_ROWVER},
                      ConcurrencyCase{"ValuesToReadOnly", SQL_SCCO_READ_ONLY, SQL_CONCUR_VALUES, SQL_SUCCESS_WITH_INFO,
                                      SQL_CONCUR_READ_ONLY}),
    [](const auto& i) { return std::string(i.param.name); });

// Bookmarks follow the connection's mask of the current cursor type.
TEST_F(AttributeTest, BookmarksFollowTheConnectionsMask)
{
    // Has to come first, because the mask that decides about bookmarks is the one of the cursor
    // type in force.
    ASSERT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
    EXPECT_EQ(set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS);
    // Kept so that the connection's own mask can be put back at the end of the test.
    const std::uint64_t kept = connection.profile().staticMask;
    ConnAccess::profile(connection).staticMask = CURSOR_CAP_STATIC_SPOOL;
    // The same request that was granted above now ends with bookmarks off: the mask is looked at
    // on each setting, and an earlier grant does not carry over.
    EXPECT_EQ(set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(get(SQL_ATTR_USE_BOOKMARKS), static_cast<SQLULEN>(SQL_UB_OFF));
    ConnAccess::profile(connection).staticMask = kept;
}

}  // namespace
