// Connection attributes the service keeps (manual commit, isolation,
// current catalog), the session state a re-login restores, and browse
// connect, through the unixODBC manager: against the stand-in program with
// the shipped driver, and with the test copy of the driver.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#ifdef KO_STANDIN_BINARY
#include "dm_fixture.h"
#endif

namespace {

#ifdef KO_STANDIN_BINARY

class ServiceAttributes : public dmfixture::OwnStandInTest {
protected:
    std::string serviceKeys() const
    {
        return "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(standIn->port) +
               ";EncryptionMethod=0;Database=main";
    }
    void connect()
    {
        const std::string text = serviceKeys() + ";UID=test;PWD=secret-pw";
        // A fatal assertion in a helper returns from the helper alone: after a failed connect the
        // log is not cleared and the calling test goes on to its next line.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)))
            << firstState() << " " << lastMessage;
        // Drops the login and whatever else the connect sent, so that the first received() of a
        // test starts from an empty list.
        standIn->get("/standin/received?clear=1");
    }
    std::string firstState() { return state(SQL_HANDLE_DBC, dbc); }
    // The requests since the last look, one "action body" a line.
    std::vector<std::string> received()
    {
        // Reading also clears, so a second call straight after the first gives an empty list. The
        // bodies are asked for in hex, the form the tests compare with.
        const std::string text = standIn->get("/standin/received?hex=1&clear=1");
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // A last line without a newline is still taken: substr runs to the end of the text,
            // and at then equals text.size(), which ends the loop.
            at = end == std::string::npos ? text.size() : end + 1;
            const std::size_t space = line.find(' ');
            const std::size_t auth = line.find(" auth=");
            const std::size_t body = line.find(" body=");
            // A line that lacks one of the three marks is skipped, not reported, since the
            // positions below would be meaningless.
            if (space == std::string::npos || auth == std::string::npos || body == std::string::npos)
                continue;
            // The action lies between the first blank and " auth=", and the body follows the six
            // characters of " body=". A line "7 transaction auth=x body=3814ff" has the blank at 1
            // and " auth=" at 13, so 11 characters from 2 give "transaction" and the entry is
            // "transaction 3814ff".
            out.push_back(line.substr(space + 1, auth - space - 1) + " " + line.substr(body + 6));
        }
        return out;
    }
    SQLUINTEGER integerAttribute(SQLINTEGER attribute)
    {
        // A start value that no test expects, so a call that reports success without writing the
        // attribute shows up in the comparison.
        SQLUINTEGER value = 12345;
        EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, attribute, &value, sizeof value, nullptr));
        return value;
    }
    SQLRETURN setInteger(SQLINTEGER attribute, SQLULEN value)
    {
        // ODBC passes an integer attribute in the pointer argument itself, not through an address;
        // the length argument has no meaning for it.
        return SQLSetConnectAttr(dbc, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    }
    std::string catalog()
    {
        SQLCHAR text[64] = {};
        SQLINTEGER length = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, text, sizeof text, &length));
        // The reported length counts the characters without the terminator, 4 for "main". The
        // buffer starts zeroed, so a call that writes nothing yields an empty string here.
        EXPECT_EQ(static_cast<SQLINTEGER>(std::string(reinterpret_cast<char*>(text)).size()), length);
        return reinterpret_cast<char*>(text);
    }
};

// Comparing the whole list, not searching it, also proves that a change sends one request and
// nothing beside it.
TEST_F(ServiceAttributes, ManualCommitGoesToTheServiceOnlyWhenItChanges)
{
    connect();
    // An ODBC connection starts in autocommit, so this sets the value it already has and must send
    // nothing.
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON));
    EXPECT_TRUE(received().empty());
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF)) << firstState() << lastMessage;
    EXPECT_EQ(std::vector<std::string>{"transaction 3814ff"}, received());
    EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF), integerAttribute(SQL_ATTR_AUTOCOMMIT));
    // Nothing is open yet: the ends send nothing.
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    // The rollback is tried as well as the commit, because both ends must notice that no statement
    // has run since manual commit began.
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
    EXPECT_TRUE(received().empty());
    // Going back to autocommit is a change again, so it does send a request, with a body different
    // from the one that turned it off.
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON));
    EXPECT_EQ(std::vector<std::string>{"transaction 3813ff"}, received());
}

TEST_F(ServiceAttributes, IsolationGoesToTheServiceAndIsReadBack)
{
    connect();
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED)) << firstState();
    EXPECT_EQ(std::vector<std::string>{"transaction 3b14ff"}, received());
    // The level read back must be the one just set; the helper's start value would show an answer
    // that was never written.
    EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_TXN_READ_UNCOMMITTED), integerAttribute(SQL_ATTR_TXN_ISOLATION));
}

TEST_F(ServiceAttributes, CurrentCatalogIsTheServicesChoice)
{
    connect();
    EXPECT_EQ("main", catalog());
    // The catalog is already "main", yet the request is sent, unlike autocommit set to its present
    // value. The list holding this one entry also shows that reading the catalog just before sent
    // nothing.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "main", SQL_NTS))
        << firstState() << lastMessage;
    EXPECT_EQ(std::vector<std::string>{"attribute 3d1414176d61696eff"}, received());
    // An unknown name is refused with the service's text in the record, and the catalog read
    // afterwards must still be the old one: a failed change may not alter what the driver reports.
    EXPECT_EQ(SQL_ERROR, SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "nosuch", SQL_NTS));
    EXPECT_EQ("HY024", firstState()) << lastMessage;
    EXPECT_NE(std::string::npos, lastMessage.find("Unknown catalog")) << lastMessage;
    EXPECT_EQ("main", catalog());
}

TEST_F(ServiceAttributes, ReadOnlyAccessStaysWithTheDriver)
{
    connect();
    // The mode is kept and read back without any request, so the log must be empty after both the
    // set and the get.
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY));
    EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_MODE_READ_ONLY), integerAttribute(SQL_ATTR_ACCESS_MODE));
    EXPECT_TRUE(received().empty());
}

TEST_F(ServiceAttributes, ANewSessionGetsIsolationManualCommitAndCatalogBack)
{
    connect();
    // Three settings are put in place first, so that there is something of each kind to restore.
    // Their own requests are thrown away before the fault is armed, otherwise they would shift the
    // indexes below.
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED));
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "main", SQL_NTS));
    received();
    // The service drops the session at the next request: the driver logs in
    // anew, restores the state in order, then sends the request again.
    standIn->get("/standin/fault?add=relogin-new:transaction:1");
    // A level other than the present one, so that the call has to send a transaction request and
    // meet the fault.
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE)) << firstState() << lastMessage;
    const std::vector<std::string> got = received();
    // Fatal, because the lines below index the list up to 5. The order is the request that met the
    // fault, the login, isolation, manual commit, catalog, and the request again.
    ASSERT_EQ(6u, got.size());
    EXPECT_EQ("transaction 3b1bff", got[0]);
    // The login's body is not compared, just its action: position 0 means the entry starts with
    // "login ".
    EXPECT_EQ(0u, got[1].find("login "));
    // The restored level is the earlier one, since the new level had not been accepted when the
    // session was lost. The new one arrives with the repeated request at the end, and is what the
    // attribute reports afterwards.
    EXPECT_EQ("transaction 3b14ff", got[2]);
    EXPECT_EQ("transaction 3814ff", got[3]);
    EXPECT_EQ("attribute 3d1414176d61696eff", got[4]);
    EXPECT_EQ("transaction 3b1bff", got[5]);
    EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE), integerAttribute(SQL_ATTR_TXN_ISOLATION));
}

// ---- transactions with statements ----

class ServiceTransactions : public ServiceAttributes {
protected:
    // other stays in autocommit as an outside observer of what dbc has committed. The table is
    // created while dbc is still in autocommit, so other can see it at once. The log is emptied
    // last, so the tests begin without the requests of this set-up.
    void SetUp() override
    {
        ServiceAttributes::SetUp();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &other)));
        const std::string text = serviceKeys() + ";UID=test;PWD=secret-pw";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(other, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)));
        connect();
        ASSERT_EQ(SQL_SUCCESS, run(dbc, "CREATE TABLE t(v INTEGER)")) << statementState;
        received();
    }
    void TearDown() override
    {
        // A connection must be disconnected before its handle is freed, and freed before its
        // environment can be. So other goes before the base class cleans up.
        SQLDisconnect(other);
        SQLFreeHandle(SQL_HANDLE_DBC, other);
        ServiceAttributes::TearDown();
    }
    // Runs sql on connection c; the statement's first SQLSTATE is kept.
    SQLRETURN run(SQLHDBC c, const char* sql)
    {
        // Each call uses a statement of its own, so no cursor or record is carried from one to the
        // next. If the handle cannot be allocated, statementState keeps the text of the call
        // before.
        SQLHSTMT st = SQL_NULL_HANDLE;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c, &st)))
            return SQL_ERROR;
        const SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
        SQLCHAR state[6] = {};
        SQLCHAR message[512] = {};
        SQLINTEGER native = 0;
        // Set before the look at the diagnostics, so that a clean call does not leave an older
        // failure's text behind.
        statementState = "none";
        // The record has to be read before the handle is freed, as it goes with it. The text
        // starts with the SQLSTATE, so tests check for position 0, as in find("HYT00") == 0.
        if (SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, message, sizeof message, nullptr) == SQL_SUCCESS)
            statementState = std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return rc;
    }
    // Rows of t as the other connection sees them (-1 when it cannot say).
    long visibleRows()
    {
        SQLHSTMT st = SQL_NULL_HANDLE;
        // -1 keeps a failed query apart from an empty table, which the tests expect as 0. Each
        // step runs only if the one before succeeded.
        long n = -1;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, other, &st)))
            return n;
        SQLINTEGER value = 0;
        SQLLEN indicator = 0;
        if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT COUNT(*) FROM t", SQL_NTS)) &&
            SQL_SUCCEEDED(SQLFetch(st)) &&
            SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &value, sizeof value, &indicator)))
            n = value;
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return n;
    }
    // The transaction requests since the last look.
    std::vector<std::string> transactions()
    {
        // Reads through received(), so it empties the log of the other requests too. The prefix
        // "transaction " is 12 characters long and is cut off: "transaction 39ff" becomes "39ff".
        std::vector<std::string> out;
        for (const std::string& r : received())
            if (r.rfind("transaction ", 0) == 0)
                out.push_back(r.substr(12));
        return out;
    }

    SQLHDBC other = SQL_NULL_HANDLE;
    std::string statementState;
};

// The other connection sees 0 rows before the commit, 1 after it, and still 1 after the second
// insert is rolled back.
TEST_F(ServiceTransactions, CommitAndRollbackAsSqliteShows)
{
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
    ASSERT_EQ(SQL_SUCCESS, run(dbc, "INSERT INTO t VALUES (1)")) << statementState;
    EXPECT_EQ(0, visibleRows());
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)) << firstState() << lastMessage;
    EXPECT_EQ(1, visibleRows());
    ASSERT_EQ(SQL_SUCCESS, run(dbc, "INSERT INTO t VALUES (2)")) << statementState;
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK)) << firstState() << lastMessage;
    EXPECT_EQ(1, visibleRows());
    // Three requests in all: manual commit, the commit and the rollback. The inserts add none of
    // this kind, so the second transaction starts without a request to open it.
    EXPECT_EQ((std::vector<std::string>{"3814ff", "39ff", "3aff"}), transactions());
}

TEST_F(ServiceTransactions, ModeOneRefusesTheEnd)
{
    // SetUp has already connected dbc without a TransactionMode key. The handle must be
    // disconnected before it can connect with another string, and connect() cannot be used because
    // its keys are fixed.
    SQLDisconnect(dbc);
    const std::string text = serviceKeys() + ";UID=test;PWD=secret-pw;TransactionMode=1";
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
    ASSERT_EQ(SQL_SUCCESS, run(dbc, "INSERT INTO t VALUES (1)")) << statementState;
    // In this mode manual commit and the insert are accepted, and the refusal comes at the end of
    // the transaction. With mode 0 the refusal already comes when manual commit is asked for.
    EXPECT_EQ(SQL_ERROR, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    EXPECT_EQ("HY000", firstState());
    EXPECT_NE(std::string::npos, lastMessage.find(" endTransaction")) << lastMessage;
}

TEST_F(ServiceTransactions, ModeZeroRefusesManualCommit)
{
    SQLDisconnect(dbc);
    const std::string text = serviceKeys() + ";UID=test;PWD=secret-pw;TransactionMode=0";
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    // The failure is on the attribute itself, so no statement is needed to provoke it. HYC00 is
    // ODBC's state for an optional feature that is not implemented.
    EXPECT_EQ(SQL_ERROR, setInteger(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
    EXPECT_EQ("HYC00", firstState());
}

TEST_F(ServiceTransactions, ATimedOutTransactionWaitsForTheRollback)
{
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
    ASSERT_EQ(SQL_SUCCESS, run(dbc, "INSERT INTO t VALUES (1)")) << statementState;
    // Armed after the first insert, so the transaction is already open when the next execute meets
    // the timeout.
    standIn->get("/standin/fault?add=txn-timeout:execute:1");
    EXPECT_EQ(SQL_ERROR, run(dbc, "INSERT INTO t VALUES (2)"));
    EXPECT_EQ(0u, statementState.find("HYT00")) << statementState;
    // Empties the log of the insert that timed out, so that the check for an empty log further
    // down covers exactly the SELECT and the commit.
    received();
    // Nothing reaches the service until the rollback.
    EXPECT_EQ(SQL_ERROR, run(dbc, "SELECT 1"));
    EXPECT_EQ(0u, statementState.find("HYT00")) << statementState;
    // A commit is refused like a statement, with the same state and without a request. Only the
    // rollback frees the connection.
    EXPECT_EQ(SQL_ERROR, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    EXPECT_EQ("HYT00", firstState());
    EXPECT_TRUE(received().empty());
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK)) << firstState() << lastMessage;
    EXPECT_EQ(std::vector<std::string>{"3aff"}, transactions());
    EXPECT_EQ(SQL_SUCCESS, run(dbc, "INSERT INTO t VALUES (3)")) << statementState;
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    // One row, the value 3: row 1 went with the rollback and the insert of 2 had failed.
    EXPECT_EQ(1, visibleRows());
}

TEST_F(ServiceTransactions, ACommitAfterANewSessionFails)
{
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
    ASSERT_EQ(SQL_SUCCESS, run(dbc, "INSERT INTO t VALUES (1)")) << statementState;
    standIn->get("/standin/fault?add=relogin-new:execute:1");
    // The insert succeeds, because the driver logs in anew and repeats it. Row 1 belonged to the
    // lost session, so the transaction is now incomplete although no call has failed so far.
    ASSERT_EQ(SQL_SUCCESS, run(dbc, "INSERT INTO t VALUES (2)")) << statementState;
    received();
    // The loss is reported here. Committing would keep row 2 without row 1, so the driver sends a
    // rollback in place of the commit, and the other connection sees 0 rows.
    EXPECT_EQ(SQL_ERROR, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    EXPECT_EQ("08S01", firstState()) << lastMessage;
    EXPECT_NE(std::string::npos, lastMessage.find("replaced by a new login")) << lastMessage;
    EXPECT_EQ(std::vector<std::string>{"3aff"}, transactions());
    EXPECT_EQ(0, visibleRows());
    // The application goes on with a new transaction.
    ASSERT_EQ(SQL_SUCCESS, run(dbc, "INSERT INTO t VALUES (3)")) << statementState;
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)) << firstState() << lastMessage;
    EXPECT_EQ(1, visibleRows());
}

// ---- open cursors at a commit ----

struct CursorCase {
    // Becomes the end of the test's name, so it must be unique among the cases and hold just
    // letters, digits and underscores.
    const char* name;
    const char* info;     // database information change, "" for none
    SQLRETURN fetch;      // the fetch after the commit
    const char* state;    // its SQLSTATE when it fails
};

// The fixture does not connect by itself, which leaves the test room to change the service's
// information first.
class CursorAtCommit : public ServiceAttributes, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorAtCommit, FollowsTheServicesBehaviour)
{
    const CursorCase& k = GetParam();
    // The change is made while nothing is connected, so whatever is read during the connect
    // already has it. An empty text skips the step.
    if (k.info[0] != 0) {
        ASSERT_EQ("ok\n", standIn->get(std::string("/standin/info?set=") + k.info));
    }
    connect();
    SQLHSTMT st = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)));
    // Table and rows are made in autocommit, so they are settled before the transaction that the
    // SELECT opens. One statement handle serves all three, as the first two leave no cursor open.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"CREATE TABLE c(v INTEGER)", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"INSERT INTO c VALUES (1), (2)", SQL_NTS)));
    ASSERT_EQ(SQL_SUCCESS, setInteger(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT v FROM c ORDER BY v", SQL_NTS)));
    // Row 1 is fetched before the commit, so the cursor is open and stands in the middle of its
    // two rows when the transaction ends.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(st));
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)) << firstState() << lastMessage;
    EXPECT_EQ(k.fetch, SQLFetch(st));
    if (k.state != nullptr) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[256] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, message, sizeof message, nullptr));
        EXPECT_STREQ(k.state, reinterpret_cast<char*>(state)) << message;
    } else {
        SQLINTEGER v = 0;
        SQLLEN indicator = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(st, 1, SQL_C_SLONG, &v, sizeof v, &indicator));
        // The value 2 shows that the cursor kept its place: it was neither run again from row 1
        // nor moved past the end.
        EXPECT_EQ(2, v);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// In the information texts %3D is the escaped form of "=", so that it passes through the query
// string as part of the value of set.
INSTANTIATE_TEST_SUITE_P(Behaviours, CursorAtCommit,
                         // The manager reads the behaviour too: a cursor the commit
                         // closed or deleted is a sequence error to it.
                         ::testing::Values(CursorCase{"preserve", "", SQL_SUCCESS, nullptr},
                                           CursorCase{"close", "bit:56%3D0", SQL_ERROR, "HY010"},
                                           CursorCase{"delete", "bit:58%3D0", SQL_ERROR, "HY010"}),
                         [](const ::testing::TestParamInfo<CursorCase>& i) { return std::string(i.param.name); });

// ---- native SQL ----

struct NativeCase {
    const char* name;
    const char* odbc;
    const char* native;  // null: refused with state
    // Read only when native is null; the accepted cases leave it null.
    const char* state;
};

class NativeSqlThroughManager : public ServiceAttributes, public ::testing::WithParamInterface<NativeCase> {};

TEST_P(NativeSqlThroughManager, ShowsTheTextAsTheServiceGetsIt)
{
    connect();
    const NativeCase& k = GetParam();
    SQLCHAR out[256] = {};
    SQLINTEGER length = -1;
    const SQLRETURN rc = SQLNativeSql(dbc, (SQLCHAR*)k.odbc, SQL_NTS, out, sizeof out, &length);
    // A refused text has no output to compare, so the case ends after its SQLSTATE.
    if (k.native == nullptr) {
        EXPECT_EQ(SQL_ERROR, rc);
        EXPECT_EQ(k.state, firstState()) << lastMessage;
        return;
    }
    ASSERT_EQ(SQL_SUCCESS, rc) << firstState() << " " << lastMessage;
    EXPECT_STREQ(k.native, reinterpret_cast<char*>(out));
    // The length leaves out the terminator, 8 for "SELECT 1". It starts at -1, so a length that
    // was never written cannot pass.
    EXPECT_EQ(static_cast<SQLINTEGER>(std::string(k.native).size()), length);
    // Nothing of it reached the service.
    EXPECT_TRUE(received().empty());
}

// The function escape stays an escape and just its keyword changes case. The NATIVE escape is
// replaced by " SELECT 2 ", with a blank at either end, which is why two blanks follow UNION.
// Parentheses nested inside it, and REFRESH, are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, NativeSqlThroughManager,
    ::testing::Values(NativeCase{"plain", "SELECT 1", "SELECT 1", nullptr},
                      // The native form stands where the escape stood.
                      NativeCase{"function", "SELECT {fn UCASE('a')}", "SELECT {FN UCASE('a')}", nullptr},
                      NativeCase{"native", "SELECT 1 UNION {NATIVE (SELECT 2)}", "SELECT 1 UNION  SELECT 2 ", nullptr},
                      NativeCase{"native_nested", "{NATIVE (SELECT (2))}", nullptr, "42000"},
                      NativeCase{"refresh", "{REFRESH t}", nullptr, "42000"}),
    [](const ::testing::TestParamInfo<NativeCase>& i) { return std::string(i.param.name); });

TEST_F(ServiceAttributes, NativeSqlTruncatesWithTheFullLength)
{
    connect();
    SQLCHAR out[8] = {};
    SQLINTEGER length = -1;
    // The input length is given as 12 instead of SQL_NTS. The buffer of 8 takes 7 characters and
    // the terminator, "SELECT " with its blank, while length reports the full 12 so that a caller
    // can size a second try.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLNativeSql(dbc, (SQLCHAR*)"SELECT 12345", 12, out, sizeof out, &length));
    EXPECT_EQ("01004", firstState());
    EXPECT_STREQ("SELECT ", reinterpret_cast<char*>(out));
    EXPECT_EQ(12, length);
}

// ---- browse connect ----

// The service connection asks for nothing in a browse: a string that only
// names the driver or leaves keys to ask fails with the refusing hook's
// record, logs nothing on, and the connection is free for a normal connect.
struct BrowseRefusal {
    const char* name;
    const char* extra;  // appended to the service keys; null: the driver alone
    // Text that the error message must contain.
    const char* hook;
};

class BrowseThroughManager : public ServiceAttributes, public ::testing::WithParamInterface<BrowseRefusal> {};

TEST_P(BrowseThroughManager, RefusedAndTheConnectionStaysUsable)
{
    const BrowseRefusal& c = GetParam();
    // Null and "" are different cases: null gives the driver's name alone, "" gives the complete
    // service keys without credentials.
    const std::string text = c.extra == nullptr ? std::string("DRIVER={TessaTest}") : serviceKeys() + c.extra;
    SQLCHAR out[512] = {};
    SQLSMALLINT length = -7;
    ASSERT_EQ(SQL_ERROR, SQLBrowseConnect(dbc, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out, &length));
    SQLINTEGER native = -1;
    EXPECT_EQ("HY000", state(SQL_HANDLE_DBC, dbc, &native));
    EXPECT_NE(std::string::npos, lastMessage.find(c.hook)) << lastMessage;
    SQLCHAR second[6] = {};
    // Asks for record 2 and expects none, so the refusal leaves exactly one record on the
    // connection.
    EXPECT_EQ(SQL_NO_DATA, SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 2, second, &native, nullptr, 0, nullptr));
    EXPECT_EQ(std::string::npos, standIn->get("/standin/received").find("login"));
    // A second refusal the same way: the first left no browse running.
    EXPECT_EQ(SQL_ERROR, SQLBrowseConnect(dbc, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out, &length));
    EXPECT_EQ("HY000", firstState());
    EXPECT_NE(std::string::npos, lastMessage.find(c.hook)) << lastMessage;
    // The same handle is used without any clean-up between, which shows that the refusals left it
    // in the unconnected state. The driver then answers for the database's name.
    connect();
    SQLCHAR name[64] = {};
    EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, nullptr));
    EXPECT_STREQ("SQLite", reinterpret_cast<char*>(name));
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
}

// The three cases leave out more or less of the string but must all be stopped by the same hook.
INSTANTIATE_TEST_SUITE_P(
    Refusal, BrowseThroughManager,
    ::testing::Values(BrowseRefusal{"OnlyTheDriver", nullptr, "modifyBrowse"},
                      BrowseRefusal{"CredentialsMissing", "", "modifyBrowse"},
                      BrowseRefusal{"PasswordMissing", ";UID=test", "modifyBrowse"}),
    [](const ::testing::TestParamInfo<BrowseRefusal>& row) { return std::string(row.param.name); });

// A browse whose input leaves nothing to ask connects at once and answers
// the completed string.
TEST_F(ServiceAttributes, CompleteBrowseConnects)
{
    const std::string text = serviceKeys() + ";UID=test;PWD=secret-pw";
    SQLCHAR out[512] = {};
    SQLSMALLINT length = -7;
    // SQL_SUCCESS, not SQL_NEED_DATA: the browse is over and the connection is open after this one
    // call.
    ASSERT_EQ(SQL_SUCCESS, SQLBrowseConnect(dbc, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out, &length))
        << firstState() << " " << lastMessage;
    const std::string completed(reinterpret_cast<char*>(out));
    EXPECT_EQ(static_cast<SQLSMALLINT>(completed.size()), length);
    EXPECT_NE(std::string::npos, completed.find("UID=test")) << completed;
    // The keys go back under their short names.
    EXPECT_NE(std::string::npos, completed.find(";PORT=" + std::to_string(standIn->port) + ";")) << completed;
    // connect() was not used, so the log has not been cleared and still holds the login that the
    // browse sent.
    EXPECT_NE(std::string::npos, standIn->get("/standin/received").find("login"));
    SQLCHAR name[64] = {};
    EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, nullptr));
    EXPECT_STREQ("SQLite", reinterpret_cast<char*>(name));
    EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
}

// A complete browse answers a string that connects again: the data source
// (or the driver), the user id and the password, each named once, wherever
// the connect found them: the data source's LogonID and Password too.
struct CompletedCase {
    const char* name;
    const char* text;    // "{port}" stands for the stand-in's port, "{service}" for serviceKeys()
    const char* source;  // DSN or DRIVER: the one the answer names
};

class CompletedBrowse : public ServiceAttributes, public ::testing::WithParamInterface<CompletedCase> {
protected:
    // Replaces each mark wherever it occurs: with port 5000, "PortNumber={port}" becomes
    // "PortNumber=5000". The search goes on behind the inserted text, so a replacement is never
    // searched itself and the loop ends.
    std::string fill(std::string text) const
    {
        for (const auto& mark : {std::string("{port}"), std::string("{service}")}) {
            const std::string by = mark == "{port}" ? std::to_string(standIn->port) : serviceKeys();
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
                text.replace(at, mark.size(), by);
        }
        return text;
    }
};

TEST_P(CompletedBrowse, NamesEachKeyOnceAndConnectsAgain)
{
    const CompletedCase& c = GetParam();
    const std::string text = fill(c.text);
    SQLCHAR out[1024] = {};
    SQLSMALLINT length = -7;
    ASSERT_EQ(SQL_SUCCESS, SQLBrowseConnect(dbc, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out, &length))
        << firstState() << " " << lastMessage;
    const std::string completed(reinterpret_cast<char*>(out));
    EXPECT_EQ(static_cast<SQLSMALLINT>(completed.size()), length);
    // Key (upper case) = value, in order.
    std::vector<std::pair<std::string, std::string>> pairs;
    // Splits at every ";" and then at the first "=". Braces are not treated specially, which is
    // enough while no value holds a semicolon. A final ";" adds no empty item, because at then
    // equals the size and the loop stops.
    for (size_t at = 0; at < completed.size();) {
        size_t end = completed.find(';', at);
        if (end == std::string::npos)
            end = completed.size();
        const std::string item = completed.substr(at, end - at);
        const size_t equals = item.find('=');
        std::string key = item.substr(0, equals);
        for (char& ch : key)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // An item without "=" is kept as a key with an empty value, so it still counts when a key
        // is looked for.
        pairs.emplace_back(key, equals == std::string::npos ? "" : item.substr(equals + 1));
        at = end + 1;
    }
    // Counts the items under any of the given spellings and leaves the last match in value. With
    // no match value is untouched, so the count must be checked before the value means anything.
    auto named = [&](std::initializer_list<const char*> keys, std::string* value) {
        int n = 0;
        for (const auto& p : pairs)
            for (const char* k : keys)
                if (p.first == k) {
                    ++n;
                    *value = p.second;
                }
        return n;
    };
    std::string value;
    EXPECT_EQ(1, named({c.source}, &value)) << completed;
    // The other of the two source keys must be absent, as the answer should name either the data
    // source or the driver.
    EXPECT_EQ(0, named({std::string(c.source) == "DSN" ? "DRIVER" : "DSN"}, &value)) << completed;
    // The short and long spellings are counted together, so an answer with both UID and LogonID
    // gives 2 and fails, even if the values agree.
    EXPECT_EQ(1, named({"UID", "USER", "LOGONID"}, &value)) << completed;
    EXPECT_EQ("test", value) << completed;
    EXPECT_EQ(1, named({"PWD", "PASSWORD"}, &value)) << completed;
    EXPECT_EQ("secret-pw", value) << completed;
    EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
    // Fatal, since the connect below needs the handle to be disconnected.
    ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    // The answer alone connects.
    std::string again;
    ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::driverConnect(dbc, completed, &again)))
        << completed << ": " << firstState() << " " << lastMessage;
    EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
}

// The cases differ in where the credentials come from: the data source, the string with short
// names, the string with long names, or a string that names the driver. The last has its port from
// serviceKeys() and needs no {port} mark.
INSTANTIATE_TEST_SUITE_P(
    Strings, CompletedBrowse,
    ::testing::Values(
        // CredDSN holds LogonID and Password (test_driver_manager.cpp).
        CompletedCase{"CredentialsInTheDataSource", "DSN=CredDSN;PortNumber={port}", "DSN"},
        CompletedCase{"CredentialsInTheString",
                      "DSN=TessaDSN;PortNumber={port};Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw", "DSN"},
        CompletedCase{"LongNamesInTheString",
                      "DSN=TessaDSN;PortNumber={port};Database=main;EncryptionMethod=0;LogonID=test;"
                      "Password=secret-pw",
                      "DSN"},
        CompletedCase{"DriverString", "{service};UID=test;PWD=secret-pw", "DRIVER"}),
    [](const ::testing::TestParamInfo<CompletedCase>& row) { return std::string(row.param.name); });

// No dialog exists: a connect that lacks the user id or the password is
// refused before anything is sent to the service (the manager itself
// refuses a prompt without a window).
struct MissingCredentials {
    const char* name;
    const char* extra;
    SQLUSMALLINT completion;
};

class CredentialsThroughManager : public ServiceAttributes,
                                  public ::testing::WithParamInterface<MissingCredentials> {};

TEST_P(CredentialsThroughManager, RefusedWithoutALogin)
{
    const std::string text = serviceKeys() + GetParam().extra;
    // Cleared before the attempt, so a login found afterwards could come only from the refused
    // connect.
    standIn->get("/standin/received?clear=1");
    ASSERT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                          GetParam().completion));
    EXPECT_EQ("HY000", firstState());
    EXPECT_NE(std::string::npos, lastMessage.find("No dialog can be shown")) << lastMessage;
    EXPECT_EQ(std::string::npos, standIn->get("/standin/received").find("login"));
    // The refusal must leave the handle free: a complete string connects on it straight away.
    connect();
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialsThroughManager,
    ::testing::Values(MissingCredentials{"NoUserId", ";PWD=secret-pw", SQL_DRIVER_NOPROMPT},
                      MissingCredentials{"NoPassword", ";UID=test", SQL_DRIVER_NOPROMPT},
                      MissingCredentials{"Neither", "", SQL_DRIVER_NOPROMPT}),
    [](const ::testing::TestParamInfo<MissingCredentials>& row) { return std::string(row.param.name); });

// A complete browse whose logon fails ends the browse: the call fails, the
// logon's record is kept (as a warning), and the next connect is a new one.
TEST_F(ServiceAttributes, CompleteBrowseWithAWrongPasswordFails)
{
    const std::string text = serviceKeys() + ";UID=test;PWD=not-the-password";
    SQLCHAR out[512] = {};
    SQLSMALLINT length = -7;
    ASSERT_EQ(SQL_ERROR, SQLBrowseConnect(dbc, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out, &length));
    // All records are searched, not just the first, because the logon's 28000 need not be at the
    // front once the browse itself has failed.
    const std::string all = dmfixture::records(SQL_HANDLE_DBC, dbc);
    EXPECT_NE(std::string::npos, all.find("28000")) << all;
    SQLCHAR name[64] = {};
    // Fails because no connection is open, which proves that the failed browse did not leave one
    // half made. The same call succeeds after connect().
    EXPECT_EQ(SQL_ERROR, SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, nullptr));
    connect();
    EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, nullptr));
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
}

#endif

// The test copy of the driver has no keys to ask for: a browse connects.
TEST(BrowseTestDriver, ConnectsThroughTheManager)
{
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    // The ODBC version must be set on the environment before a connection can be allocated on it.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    SQLCHAR out[512] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLBrowseConnect(dbc, (SQLCHAR*)"DSN=MemoryDSN", SQL_NTS, out, sizeof out, &length);
    if (!SQL_SUCCEEDED(rc)) {
        SQLCHAR state[6] = {}, message[512] = {};
        SQLINTEGER native = 0;
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, nullptr);
        // Reports the driver's record without leaving the test, so the checks and the freeing of
        // the handles below still run.
        ADD_FAILURE() << state << " " << message;
    }
    EXPECT_EQ(SQL_SUCCESS, rc);
    EXPECT_NE(std::string::npos, std::string(reinterpret_cast<char*>(out)).find("DSN=MemoryDSN")) << out;
    // The order is fixed by ODBC: disconnect, free the connection, then free the environment.
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

} // namespace
