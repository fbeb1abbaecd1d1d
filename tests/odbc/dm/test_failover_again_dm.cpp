// A statement that one failover moved meets a second lost link, through the
// unixODBC manager against stand-ins on two loopback hosts sharing one
// database file: the primary on 127.0.0.2 is lost and another statement's
// call moves the handle to the alternate (that statement then stays idle),
// the statement under test goes on without a close (a prepared INSERT run
// again and again after its notice, or a cursor rebuilt at
// FailoverGranularity 2 and read on), then the alternate is lost with the
// primary back.  Its own
// call starts the second failover: it logs in at the primary, and no call
// of it answers the lost link twice in a row.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <tuple>

#include "dm_fixture.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;

using dmfixture::exec;
using dmfixture::logins;
using dmfixture::records;

constexpr int kRows = 120;

class FailoverAgain : public dmfixture::TwoHostsTest {
protected:
    static void SetUpTestSuite() { startHosts(kStandIn, "/tmp/ko_failover_again_XXXXXX"); }
    static void TearDownTestSuite() { stopHosts(); }
    void SetUp() override
    {
        TwoHostsTest::SetUp();
        ASSERT_NE(exec(side, "CREATE TABLE IF NOT EXISTS fa_rows (n INTEGER)"), SQL_ERROR);
        ASSERT_NE(exec(side, "DELETE FROM fa_rows"), SQL_ERROR);
        ASSERT_EQ(exec(side, "INSERT INTO fa_rows WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                             "WHERE n < " + std::to_string(kRows) + ") SELECT n FROM c"),
                  SQL_SUCCESS);
        ASSERT_NE(exec(side, "CREATE TABLE IF NOT EXISTS fa_written (v INTEGER)"), SQL_ERROR);
        ASSERT_NE(exec(side, "DELETE FROM fa_written"), SQL_ERROR);
        clearCounts({primary, alternate});
    }
    // The primary with the alternate listed, retries as extra says (no
    // CRD=0 of the fixture's text: the defaults are a case of their own).
    SQLRETURN connectHandle(int mode, const std::string& extra)
    {
        const std::string in = "DRIVER={TessaTest};Service=" + std::string(kPrimaryHost) +
                               ";PortNumber=" + std::to_string(primaryPort) +
                               ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw;MaxFetchRows=20"
                               ";FailoverGranularity=2;FailoverMode=" + std::to_string(mode) +
                               ";AlternateServers=" + alternates() + extra;
        return connect(dbc, in);
    }
};

// A prepared INSERT first run after the move (its notice then, and it runs
// on), one run before the move too, or a cursor read on.
enum class Shape { PreparedInsert, RunInsert, Cursor };

using Param = std::tuple<int, Shape, bool>;  // FailoverMode, shape, retries off

// A statement's calls in turn: none answers the lost link right after
// another that did.
class Calls {
public:
    explicit Calls(SQLHSTMT s) : s_(s) {}
    SQLRETURN note(SQLRETURN rc, const std::string& what)
    {
        last = records(SQL_HANDLE_STMT, s_);
        const bool lost = rc == SQL_ERROR && last.find("08S01") != std::string::npos;
        EXPECT_FALSE(lost && lostBefore_) << what << " answered 08S01 after the call before it did:\n" << last;
        lostBefore_ = lost;
        return rc;
    }
    std::string last;

private:
    SQLHSTMT s_;
    bool lostBefore_ = false;
};

class FailoverAgainTable : public FailoverAgain, public ::testing::WithParamInterface<Param> {};

TEST_P(FailoverAgainTable, TheMovedStatementsOwnCallFailsOverAgain)
{
    const auto [mode, shape, retriesOff] = GetParam();
    ASSERT_EQ(connectHandle(mode, retriesOff ? ";ConnectionRetryDelay=0;WSRetryCount=0" : ""), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    clearCounts({primary, alternate}, false);
    SQLHSTMT idle = newStatement();
    SQLHSTMT s = newStatement();
    ASSERT_TRUE(idle != SQL_NULL_HANDLE && s != SQL_NULL_HANDLE);
    Calls calls(s);
    SQLINTEGER v = 0;
    SQLLEN vInd = 0;
    int nextRow = 1;  // the row the cursor's next fetch returns
    // A fetch reads the next row; a call that met the lost link reads again.
    const auto fetchOn = [&](const std::string& what) {
        const SQLRETURN rc = calls.note(SQLFetch(s), what);
        if (SQL_SUCCEEDED(rc)) {
            EXPECT_EQ(v, nextRow) << what << "\n" << calls.last;
            nextRow = v + 1;
        }
        return rc;
    };
    const bool insert = shape != Shape::Cursor;
    if (insert) {
        ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"INSERT INTO fa_written (v) VALUES (?)", SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &vInd),
                  SQL_SUCCESS);
        v = 1;
        if (shape == Shape::RunInsert) {
            ASSERT_EQ(calls.note(SQLExecute(s), "the first run"), SQL_SUCCESS) << calls.last;
        }
    } else {
        ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"SELECT n FROM fa_rows ORDER BY n", SQL_NTS), SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, s);
        ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &v, 0, &vInd), SQL_SUCCESS);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(fetchOn("a fetch on the primary"), SQL_SUCCESS) << calls.last;
    }

    // The first failover, run by the other statement's call; that statement
    // stays idle from now on.
    primary->get("/standin/down?set=1");
    const SQLRETURN moved = SQLExecDirect(idle, (SQLCHAR*)"SELECT 1", SQL_NTS);
    const std::string movedRecords = records(SQL_HANDLE_STMT, idle);
    ASSERT_EQ(logins(*alternate), 1) << moved << "\n" << movedRecords;

    // The statement under test goes on on the alternate without a close.
    if (insert) {
        // Its next run learns of the move; after that each run runs.
        for (int i = 2; i <= 4; ++i) {
            v = i;
            const SQLRETURN rc = calls.note(SQLExecute(s), "run " + std::to_string(i));
            if (i == 2 && rc == SQL_ERROR)
                continue;  // FailoverMode 1 reports the statement's lost state first
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "run " << i << "\n" << calls.last;
        }
    } else if (mode == 2) {
        // Rebuilt and put back during the failover: it reads on, past the
        // alternate's first page.
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(SQL_SUCCEEDED(fetchOn("a fetch on the alternate"))) << calls.last;
    } else {
        // Its result was lost: the next call says so, the application runs
        // the query again and reads on.
        EXPECT_EQ(calls.note(SQLFetch(s), "the fetch after the move"), SQL_ERROR) << calls.last;
        EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS) << records(SQL_HANDLE_STMT, s);
        ASSERT_EQ(calls.note(SQLExecDirect(s, (SQLCHAR*)"SELECT n FROM fa_rows ORDER BY n", SQL_NTS), "the run again"),
                  SQL_SUCCESS)
            << calls.last;
        nextRow = 1;
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(SQL_SUCCEEDED(fetchOn("a fetch on the alternate"))) << calls.last;
    }
    EXPECT_EQ(logins(*primary), 0);

    // The second loss: the alternate is gone, the primary serves again.
    primary->get("/standin/down?set=0");
    alternate->get("/standin/down?set=1");
    clearCounts({primary, alternate}, false);
    SQLRETURN lostRc = SQL_SUCCESS;
    if (insert) {
        v = 10;
        lostRc = calls.note(SQLExecute(s), "the run that meets the loss");
    } else {
        // Fetches until one needs the service (the next page).
        for (int i = 0; i < 25 && logins(*primary) == 0 && SQL_SUCCEEDED(lostRc); ++i)
            lostRc = fetchOn("a fetch after the loss");
    }
    const std::string lostRecords = calls.last;
    // The statement's own call failed over to the primary.
    EXPECT_EQ(logins(*primary), 1) << lostRc << "\n" << lostRecords;
    // Only a read may be made again, and in FailoverMode 2 it is: the fetch
    // that met the loss returns its row.  Any other call reports the loss.
    if (shape == Shape::Cursor && mode == 2) {
        EXPECT_TRUE(SQL_SUCCEEDED(lostRc)) << lostRecords;
    } else {
        EXPECT_EQ(lostRc, SQL_ERROR) << lostRecords;
        EXPECT_NE(lostRecords.find("08S01"), std::string::npos) << lostRecords;
        // The notice names the server reached: the primary again.
        EXPECT_NE(lostRecords.find("40001 [Orvane][ODBC Tessaline driver]The connection failed over to the server: "
                                   "HostName=" + std::string(kPrimaryHost) + ":PortNumber=" +
                                   std::to_string(primaryPort)),
                  std::string::npos)
            << lostRecords;
    }

    // And it goes on on the primary.
    if (insert) {
        v = 11;
        EXPECT_TRUE(SQL_SUCCEEDED(calls.note(SQLExecute(s), "the run after the second failover"))) << calls.last;
        // The side handle's server is down: read through the handle itself.
        EXPECT_EQ(dmfixture::scalar(dbc, "SELECT count(*) FROM fa_written WHERE v = 11"), "1");
    } else if (mode == 2) {
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(SQL_SUCCEEDED(fetchOn("a fetch on the primary again"))) << calls.last;
    } else {
        // The cursor went with the connection: its next call answers
        // without the lost link, and a new run reads from the primary.
        EXPECT_EQ(calls.note(SQLFetch(s), "the fetch after the second move"), SQL_ERROR) << calls.last;
        EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS) << records(SQL_HANDLE_STMT, s);
        ASSERT_EQ(calls.note(SQLExecDirect(s, (SQLCHAR*)"SELECT n FROM fa_rows ORDER BY n", SQL_NTS), "the run again"),
                  SQL_SUCCESS)
            << calls.last;
        nextRow = 1;
        EXPECT_EQ(fetchOn("a fetch on the primary again"), SQL_SUCCESS) << calls.last;
    }
    EXPECT_EQ(logins(*alternate), 0);
    EXPECT_EQ(logins(*primary), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, FailoverAgainTable,
                         ::testing::Combine(::testing::Values(1, 2),
                                            ::testing::Values(Shape::PreparedInsert, Shape::RunInsert, Shape::Cursor),
                                            ::testing::Values(true, false)),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return "Mode" + std::to_string(std::get<0>(i.param)) +
                                    (std::get<1>(i.param) == Shape::PreparedInsert ? "_PreparedInsert"
                                     : std::get<1>(i.param) == Shape::RunInsert  ? "_RunInsert"
                                                                                 : "_Cursor") +
                                    (std::get<2>(i.param) ? "_NoRetries" : "_Defaults");
                         });

}  // namespace

#endif
