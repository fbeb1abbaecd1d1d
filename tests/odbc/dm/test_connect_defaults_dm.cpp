// What a connect settles for the connection and its new statements, seen
// through the unixODBC manager against the stand-in: the concurrency a new
// statement starts with under ODBC 2 and 3 (and the ODBC 2 downgrade after
// an execution), MODIFYSQL as connection attribute 1043, the protocol
// version list in its accepted forms, what a read-only source leaves of
// the forward-only cursor's attributes, and SQL_MAX_DRIVER_CONNECTIONS under
// the WORKAROUNDS bits 0x4 and 0x100.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <string>

#include "dm_fixture.h"

namespace {

// The stand-in's ODBC integer 12 is its forward-only cursor attributes 2.
const char* const kForwardOnlyValues = "/standin/info?set=odbc:12%3D9";  // read only | by values
const char* const kReadOnlySource = "/standin/info?set=bit:7%3D1";

class ConnectDefaultsDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    // Each test connects with the version and service it needs.
    void SetUp() override { ASSERT_GT(standIn->port, 0); }
    void TearDown() override
    {
        freeHandles();
        standIn->get("/standin/info?reset=1");
    }
    // Connects with the version and keys given; the statement is allocated
    // apart (its return code is the test's).
    void connect(SQLULEN version, const std::string& extra = std::string())
    {
        ASSERT_NO_FATAL_FAILURE(allocateHandles(version));
        ASSERT_TRUE(SQL_SUCCEEDED(connectStandIn(extra))) << diag(SQL_HANDLE_DBC, dbc);
    }
    SQLULEN concurrency(SQLULEN version)
    {
        SQLULEN value = 0x5A5A;
        // An ODBC 2 application asks as ODBC 2 did.
        const SQLRETURN rc = version == SQL_OV_ODBC2
                                 ? SQLGetStmtOption(stmt, SQL_CONCURRENCY, &value)
                                 : SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &value, sizeof value, nullptr);
        EXPECT_EQ(rc, SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
        return value;
    }
    void makeRows()
    {
        ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::exec(dbc, "DROP TABLE IF EXISTS cd_rows")));
        ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::exec(dbc, "CREATE TABLE cd_rows (id INTEGER PRIMARY KEY, k TEXT)")));
        ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::exec(dbc, "INSERT INTO cd_rows VALUES (1, 'a'), (2, 'a'), (3, 'b')")));
    }
};

// ---- the concurrency of a new statement ----

struct NewStatementCase {
    const char* name;
    SQLULEN version;
    bool forwardOnlyValues;  // the service's forward-only cursor offers optimistic concurrency
    SQLULEN concurrency;
};

class NewStatementConcurrency : public ConnectDefaultsDm, public ::testing::WithParamInterface<NewStatementCase> {};

TEST_P(NewStatementConcurrency, CopiedFromTheConnectThroughTheGrant)
{
    const NewStatementCase& c = GetParam();
    if (c.forwardOnlyValues)
        standIn->get(kForwardOnlyValues);
    ASSERT_NO_FATAL_FAILURE(connect(c.version));
    // A default lowered to what the cursor type offers is no warning.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(concurrency(c.version), c.concurrency);
    SQLULEN type = 99;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, sizeof type, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
    // A second statement of the same connection starts the same way.
    SQLHSTMT other = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
    SQLULEN second = 0x5A5A;
    EXPECT_EQ(SQLGetStmtAttr(other, SQL_ATTR_CONCURRENCY, &second, sizeof second, nullptr), SQL_SUCCESS);
    EXPECT_EQ(second, c.concurrency);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewStatementConcurrency,
    ::testing::Values(NewStatementCase{"Odbc3ReadOnlyOffered", SQL_OV_ODBC3, false, SQL_CONCUR_READ_ONLY},
                      NewStatementCase{"Odbc3ValuesOffered", SQL_OV_ODBC3, true, SQL_CONCUR_READ_ONLY},
                      NewStatementCase{"Odbc2ReadOnlyOffered", SQL_OV_ODBC2, false, SQL_CONCUR_READ_ONLY},
                      NewStatementCase{"Odbc2ValuesOffered", SQL_OV_ODBC2, true, SQL_CONCUR_VALUES}),
    [](const auto& i) { return std::string(i.param.name); });

// An ODBC 2 statement whose query cannot be changed goes down to read only
// after its execution, with 01S02; one that can keeps its concurrency.  The
// lowered value lasts while the statement keeps its preparation: a close
// that takes it back to allocated (a direct execution's), or the next text
// on a prepared one, gives the application's concurrency back.
struct DowngradeCase {
    const char* name;
    const char* query;
    bool prepared;  // SQLPrepare and SQLExecute, else SQLExecDirect
    SQLRETURN rc;
    SQLULEN concurrency;
    SQLULEN afterClose;
};

class Odbc2Downgrade : public ConnectDefaultsDm, public ::testing::WithParamInterface<DowngradeCase> {};

TEST_P(Odbc2Downgrade, AfterTheExecution)
{
    const DowngradeCase& c = GetParam();
    standIn->get(kForwardOnlyValues);
    ASSERT_NO_FATAL_FAILURE(connect(SQL_OV_ODBC2));
    ASSERT_NO_FATAL_FAILURE(makeRows());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(concurrency(SQL_OV_ODBC2), static_cast<SQLULEN>(SQL_CONCUR_VALUES));
    if (c.prepared) {
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)c.query, SQL_NTS), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQLExecute(stmt), c.rc) << diag(SQL_HANDLE_STMT, stmt);
    } else {
        EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)c.query, SQL_NTS), c.rc) << diag(SQL_HANDLE_STMT, stmt);
    }
    if (c.rc == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "01S02") << lastMessage;
    }
    EXPECT_EQ(concurrency(SQL_OV_ODBC2), c.concurrency);
    // The rows are there either way.
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(concurrency(SQL_OV_ODBC2), c.afterClose);
    // The next plain query runs at the application's concurrency, no warning.
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, k FROM cd_rows", SQL_NTS), SQL_SUCCESS)
        << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(concurrency(SQL_OV_ODBC2), static_cast<SQLULEN>(SQL_CONCUR_VALUES));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Odbc2Downgrade,
    ::testing::Values(DowngradeCase{"GroupBy", "SELECT k, COUNT(*) FROM cd_rows GROUP BY k", false,
                                    SQL_SUCCESS_WITH_INFO, SQL_CONCUR_READ_ONLY, SQL_CONCUR_VALUES},
                      DowngradeCase{"Union", "SELECT id FROM cd_rows UNION SELECT id FROM cd_rows", false,
                                    SQL_SUCCESS_WITH_INFO, SQL_CONCUR_READ_ONLY, SQL_CONCUR_VALUES},
                      DowngradeCase{"PlainTable", "SELECT id, k FROM cd_rows", false, SQL_SUCCESS, SQL_CONCUR_VALUES,
                                    SQL_CONCUR_VALUES},
                      DowngradeCase{"GroupByPrepared", "SELECT k, COUNT(*) FROM cd_rows GROUP BY k", true,
                                    SQL_SUCCESS_WITH_INFO, SQL_CONCUR_READ_ONLY, SQL_CONCUR_READ_ONLY},
                      DowngradeCase{"UnionPrepared", "SELECT id FROM cd_rows UNION SELECT id FROM cd_rows", true,
                                    SQL_SUCCESS_WITH_INFO, SQL_CONCUR_READ_ONLY, SQL_CONCUR_READ_ONLY},
                      DowngradeCase{"PlainTablePrepared", "SELECT id, k FROM cd_rows", true, SQL_SUCCESS,
                                    SQL_CONCUR_VALUES, SQL_CONCUR_VALUES}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- MODIFYSQL ----

struct ModifySqlCase {
    const char* name;
    const char* keys;
    SQLUINTEGER flag;
};

class ModifySql : public ConnectDefaultsDm, public ::testing::WithParamInterface<ModifySqlCase> {};

TEST_P(ModifySql, IsConnectionAttribute1043)
{
    const ModifySqlCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect(SQL_OV_ODBC3, c.keys));
    SQLUINTEGER flag = 7;
    ASSERT_EQ(SQLGetConnectAttr(dbc, 1043, &flag, sizeof flag, nullptr), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(flag, c.flag);
}

// The service declares the Unicode workarounds: an ODBC 3 connect reports
// its UTF-16 wide text as mode 3, an ODBC 2 one keeps 1, a mode the
// application chose stays; wide text reads the same in each.
struct WideModeCase {
    const char* name;
    SQLULEN version;
    SQLULEN chosen;  // set before the connect, 0 for none
    SQLUINTEGER mode;
};

class WideStringMode : public ConnectDefaultsDm, public ::testing::WithParamInterface<WideModeCase> {};

TEST_P(WideStringMode, IsConnectionAttribute1061)
{
    const WideModeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(allocateHandles(c.version));
    if (c.chosen != 0) {
        ASSERT_EQ(SQLSetConnectAttr(dbc, 1061, reinterpret_cast<SQLPOINTER>(c.chosen), SQL_IS_UINTEGER), SQL_SUCCESS)
            << diag(SQL_HANDLE_DBC, dbc);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(connectStandIn(""))) << diag(SQL_HANDLE_DBC, dbc);
    SQLUINTEGER mode = 7;
    ASSERT_EQ(SQLGetConnectAttr(dbc, 1061, &mode, sizeof mode, nullptr), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(mode, c.mode);
    if (c.chosen != 0)
        return;
    SQLWCHAR name[64] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetInfoW(dbc, SQL_DBMS_NAME, name, sizeof name, &length), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
    ASSERT_GT(length, 0);
    EXPECT_GE(name[0], u'A');
    EXPECT_LE(name[0], u'z');
}

INSTANTIATE_TEST_SUITE_P(Cases, WideStringMode,
                         ::testing::Values(WideModeCase{"Odbc3", SQL_OV_ODBC3, 0, 3},
                                           WideModeCase{"Odbc2", SQL_OV_ODBC2, 0, 1},
                                           WideModeCase{"Odbc3Utf8Chosen", SQL_OV_ODBC3, 2, 2}),
                         [](const auto& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, ModifySql,
                         ::testing::Values(ModifySqlCase{"Absent", "", 1}, ModifySqlCase{"On", ";MODIFYSQL=1", 1},
                                           ModifySqlCase{"Off", ";MODIFYSQL=0", 0},
                                           ModifySqlCase{"OffByAlias", ";MS=0", 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the protocol version list ----

struct ProtocolListCase {
    const char* name;
    const char* list;
    bool accepted;
    const char* words;  // what the refusal names
};

class ProtocolListDm : public ConnectDefaultsDm, public ::testing::WithParamInterface<ProtocolListCase> {};

TEST_P(ProtocolListDm, AcceptedOrNamed)
{
    const ProtocolListCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(allocateHandles(SQL_OV_ODBC3));
    const SQLRETURN rc = connectStandIn(std::string(";CryptoProtocolVersion=") + c.list);
    if (c.accepted) {
        EXPECT_EQ(rc, SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
        return;
    }
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "HY000");
    EXPECT_NE(lastMessage.find(c.words), std::string::npos) << lastMessage;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolListDm,
    ::testing::Values(ProtocolListCase{"AnyLetterCase", "tlsv1.2,TLSv1.3", true, ""},
                      ProtocolListCase{"InParentheses", "(TLSv1.2)", true, ""},
                      ProtocolListCase{"InBracesAndParentheses", "{(TLSv1.2, TLSv1.3)}", true, ""},
                      ProtocolListCase{"Gap", "TLSv1,TLSv1.2", false, "unbroken range"},
                      // The unknown name, and the versions a connection gets without the option.
                      ProtocolListCase{"UnknownName", "TLSV9", false, "TLSV9 is not known"},
                      ProtocolListCase{"AcceptedListNamed", "TLSv1.2,tlsv9", false, "TLSV1.2, TLSV1.3"}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- a read-only source ----

struct ReadOnlyCase {
    const char* name;
    bool readOnly;
    SQLUINTEGER forwardOnly1;
    SQLRETURN position;  // SQLSetPos(SQL_POSITION) within a forward-only block
};

class ReadOnlySource : public ConnectDefaultsDm, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlySource, KeepsNothingEmulatedOfTheForwardOnlyCursor)
{
    const ReadOnlyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect(SQL_OV_ODBC3));
    ASSERT_NO_FATAL_FAILURE(makeRows());
    if (c.readOnly) {
        // The rows are made; the next login finds the source read-only.
        freeHandles();
        standIn->get(kReadOnlySource);
        ASSERT_NO_FATAL_FAILURE(connect(SQL_OV_ODBC3));
    }
    SQLCHAR answer[4] = {};
    ASSERT_EQ(SQLGetInfo(dbc, SQL_DATA_SOURCE_READ_ONLY, answer, sizeof answer, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(answer), c.readOnly ? "Y" : "N");
    SQLUINTEGER attributes = 0;
    ASSERT_EQ(SQLGetInfo(dbc, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &attributes, sizeof attributes, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(attributes, c.forwardOnly1);
    // What the attributes say is what SQLSetPos does.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(setStmt(SQL_ATTR_ROW_ARRAY_SIZE, 2), SQL_SUCCESS);
    SQLINTEGER ids[2] = {};
    SQLLEN lengths[2] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, lengths), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id FROM cd_rows ORDER BY id", SQL_NTS), SQL_SUCCESS)
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), c.position) << diag(SQL_HANDLE_STMT, stmt);
    if (c.position == SQL_ERROR) {
        EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HYC00") << lastMessage;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnlySource,
    ::testing::Values(ReadOnlyCase{"Writable", false, SQL_CA1_NEXT | SQL_CA1_POS_POSITION | SQL_CA1_LOCK_NO_CHANGE,
                                   SQL_SUCCESS},
                      ReadOnlyCase{"ReadOnly", true, SQL_CA1_NEXT, SQL_ERROR}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- SQL_MAX_DRIVER_CONNECTIONS under the WORKAROUNDS bits ----

// The stand-in's database information integer 16 is the service's number.
// Bit 0x4 reports 1 as 0, bit 0x100 reports 0 as 1; each reads the number
// the connection answers (the service's, or a pooled connection's pool size),
// so with both 0 is 1 and 1 is 0.
struct ConnectionLimitCase {
    const char* name;
    const char* workarounds;
    int service;
    SQLUSMALLINT reported;
    const char* pool = "";  // keys that put the connection in a pool, whose size it answers
};

class MaxDriverConnections : public ConnectDefaultsDm, public ::testing::WithParamInterface<ConnectionLimitCase> {};

TEST_P(MaxDriverConnections, TheBitsActOnTheServicesNumber)
{
    const ConnectionLimitCase& c = GetParam();
    ASSERT_EQ("ok\n", standIn->get("/standin/info?set=int:16%3D" + std::to_string(c.service)));
    ASSERT_NO_FATAL_FAILURE(connect(SQL_OV_ODBC3, std::string(";WORKAROUNDS=") + c.workarounds + c.pool));
    SQLUSMALLINT limit = 0x5A5A;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetInfo(dbc, SQL_MAX_DRIVER_CONNECTIONS, &limit, sizeof limit, &length);
    const std::string records = diag(SQL_HANDLE_DBC, dbc);
    // A pooled session outlives the disconnect: the pools are shut down.
    if (*c.pool != 0) {
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, 1068, reinterpret_cast<SQLPOINTER>(7600), 0)));
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << records;
    EXPECT_EQ(limit, c.reported);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(sizeof limit));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaxDriverConnections,
    ::testing::Values(ConnectionLimitCase{"NoBitService0", "0", 0, 0}, ConnectionLimitCase{"NoBitService1", "0", 1, 1},
                      ConnectionLimitCase{"NoBitService7", "0", 7, 7},
                      ConnectionLimitCase{"Bit4Service0", "4", 0, 0}, ConnectionLimitCase{"Bit4Service1", "4", 1, 0},
                      ConnectionLimitCase{"Bit4Service7", "4", 7, 7},
                      ConnectionLimitCase{"Bit256Service0", "256", 0, 1},
                      ConnectionLimitCase{"Bit256Service1", "256", 1, 1},
                      ConnectionLimitCase{"Bit256Service7", "256", 7, 7},
                      ConnectionLimitCase{"Bits260Service0", "260", 0, 1},
                      ConnectionLimitCase{"Bits260Service1", "260", 1, 0},
                      ConnectionLimitCase{"Bits260Service7", "260", 7, 7},
                      // Pooled, the connection answers its pool's size and the bits read that.
                      ConnectionLimitCase{"PooledNoBitSize1", "0", 0, 1, ";Pooling=1;MaxPoolSize=1"},
                      ConnectionLimitCase{"PooledBit4Size1", "4", 0, 0, ";Pooling=1;MaxPoolSize=1"},
                      ConnectionLimitCase{"PooledBit4Size5", "4", 1, 5, ";Pooling=1;MaxPoolSize=5"},
                      ConnectionLimitCase{"PooledBit256Size1", "256", 0, 1, ";Pooling=1;MaxPoolSize=1"},
                      ConnectionLimitCase{"PooledBits260Size1", "260", 0, 0, ";Pooling=1;MaxPoolSize=1"}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace

#endif
