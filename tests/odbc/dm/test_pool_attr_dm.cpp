// Connection attributes of pooled connections through unixODBC against the
// stand-in: the pool statistics (1070) answer the pool's own figures as
// connections are taken and given back, a plain connection answers none,
// and the current user (1069) cannot change on a pooled connection; the
// completed string of a pooled connect, however long; and where the pools'
// shutdown (1068 set to 7600) is heard.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

using Figures = std::vector<std::uint64_t>;

// Attribute 1070 of dbc: six 64-bit values.
Figures statistics(SQLHDBC dbc, SQLRETURN* rc)
{
    std::uint64_t values[6] = {9, 9, 9, 9, 9, 9};
    SQLINTEGER length = 0;
    *rc = SQLGetConnectAttr(dbc, 1070, values, sizeof values, &length);
    EXPECT_EQ(static_cast<SQLINTEGER>(sizeof values), length);
    return Figures(values, values + 6);
}

struct PoolFiguresCase {
    const char* label;
    const char* keys;
    int handles;          // connected one after the other with the same string
    int givenBack;        // of them disconnected again (the last ones)
    Figures expected;     // read on the first handle afterwards
};

const PoolFiguresCase kFigures[] = {
    // 1, held, in use, idle, MinPoolSize, MaxPoolSize
    {"OneTaken", ";MinPoolSize=1;MaxPoolSize=4", 1, 0, {1, 1, 1, 0, 1, 4}},
    {"TwoTaken", ";MinPoolSize=1;MaxPoolSize=4", 2, 0, {1, 2, 2, 0, 1, 4}},
    {"OneGivenBack", ";MinPoolSize=1;MaxPoolSize=4", 3, 1, {1, 3, 2, 1, 1, 4}},
    {"PreOpened", ";MinPoolSize=2;MaxPoolSize=3", 1, 0, {1, 2, 1, 1, 2, 3}},
    {"PreOpenedThenTaken", ";MinPoolSize=2;MaxPoolSize=3", 2, 0, {1, 2, 2, 0, 2, 3}},
};

// Handles connected by a case, disconnected and freed after it.
class PoolHandles : public dmfixture::PoolTest {
protected:
    void TearDown() override
    {
        for (SQLHDBC dbc : handles) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        handles.clear();
        PoolTest::TearDown();
    }
    SQLHDBC connected(const std::string& in)
    {
        SQLHDBC dbc = allocDbc();
        EXPECT_TRUE(dbc != SQL_NULL_HANDLE);
        if (dbc == SQL_NULL_HANDLE)
            return dbc;
        handles.push_back(dbc);
        const SQLRETURN rc = connect(dbc, in);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << dmfixture::diagText(SQL_HANDLE_DBC, dbc);
        return SQL_SUCCEEDED(rc) ? dbc : SQL_NULL_HANDLE;
    }
    std::vector<SQLHDBC> handles;
};

class PoolAttributes : public PoolHandles, public ::testing::WithParamInterface<PoolFiguresCase> {};

TEST_P(PoolAttributes, StatisticsAreThePoolsFigures)
{
    const PoolFiguresCase& c = GetParam();
    for (int i = 0; i < c.handles; ++i)
        ASSERT_TRUE(connected(text(c.keys)) != SQL_NULL_HANDLE);
    for (int i = 0; i < c.givenBack; ++i)
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDisconnect(handles[handles.size() - 1 - i])));
    SQLRETURN rc = SQL_ERROR;
    const Figures figures = statistics(handles[0], &rc);
    ASSERT_EQ(SQL_SUCCESS, rc) << dmfixture::diagText(SQL_HANDLE_DBC, handles[0]);
    EXPECT_EQ(c.expected, figures);
}

INSTANTIATE_TEST_SUITE_P(Figures, PoolAttributes, ::testing::ValuesIn(kFigures),
                         [](const ::testing::TestParamInfo<PoolFiguresCase>& p) { return p.param.label; });

class PlainAttributes : public PoolAttributes {};

TEST_F(PlainAttributes, UnpooledConnectionAnswersNoPool)
{
    const SQLHDBC dbc = connected(dmfixture::connectionText(server->port, ";MinPoolSize=1;MaxPoolSize=4"));
    ASSERT_TRUE(dbc != SQL_NULL_HANDLE);
    SQLRETURN rc = SQL_ERROR;
    EXPECT_EQ((Figures{1, 0, 0, 0, 0, 0}), statistics(dbc, &rc));
    EXPECT_EQ(SQL_SUCCESS, rc);
    // The current user may change on a connection of its own.
    std::u16string user = u"other";
    EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(dbc, 1069, &user[0], SQL_NTS)))
        << dmfixture::diagText(SQL_HANDLE_DBC, dbc);
}

TEST_F(PlainAttributes, PooledConnectionRefusesAnotherCurrentUser)
{
    const SQLHDBC dbc = connected(text(";MaxPoolSize=2"));
    ASSERT_TRUE(dbc != SQL_NULL_HANDLE);
    std::u16string user = u"other";
    EXPECT_EQ(SQL_ERROR, SQLSetConnectAttrW(dbc, 1069, &user[0], SQL_NTS));
    EXPECT_EQ("HY000", dmfixture::diagText(SQL_HANDLE_DBC, dbc).substr(0, 5));
    // Nothing else changed: the connection still works.
    EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
}

// Only a connect that never asks the user is pooled: the same pooled string
// completed or prompted connects a connection of its own.
struct CompletionCase {
    const char* label;
    SQLUSMALLINT completion;
    Figures expected;
};

class PoolCompletion : public PoolAttributes {};

TEST_F(PoolCompletion, OnlyNoPromptIsPooled)
{
    const CompletionCase cases[] = {{"NoPrompt", SQL_DRIVER_NOPROMPT, {1, 1, 1, 0, 1, 4}},
                                    {"Complete", SQL_DRIVER_COMPLETE, {1, 0, 0, 0, 0, 0}},
                                    {"CompleteRequired", SQL_DRIVER_COMPLETE_REQUIRED, {1, 0, 0, 0, 0, 0}}};
    for (const CompletionCase& c : cases) {
        SCOPED_TRACE(c.label);
        SQLHDBC dbc = allocDbc();
        ASSERT_TRUE(dbc != SQL_NULL_HANDLE);
        handles.push_back(dbc);
        const std::string in = text(";MinPoolSize=1;MaxPoolSize=4");
        SQLCHAR out[1024];
        SQLSMALLINT outLength = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, reinterpret_cast<SQLHWND>(1), (SQLCHAR*)in.c_str(), SQL_NTS,
                                                   out, sizeof out, &outLength, c.completion)))
            << dmfixture::diagText(SQL_HANDLE_DBC, dbc);
        SQLRETURN rc = SQL_ERROR;
        EXPECT_EQ(c.expected, statistics(dbc, &rc));
        EXPECT_EQ(SQL_SUCCESS, rc);
        SQLDisconnect(dbc);
    }
}

// A buffer the application says is shorter gets what fits, and 01004.
TEST_F(PlainAttributes, ShortBufferIsNeverOverrun)
{
    const SQLHDBC dbc = connected(text(";MaxPoolSize=2"));
    ASSERT_TRUE(dbc != SQL_NULL_HANDLE);
    unsigned char buffer[24];
    std::memset(buffer, 0xEE, sizeof buffer);
    SQLINTEGER length = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetConnectAttr(dbc, 1070, buffer, 16, &length));
    EXPECT_EQ("01004", dmfixture::diagText(SQL_HANDLE_DBC, dbc).substr(0, 5));
    EXPECT_EQ(48, length);
    std::uint64_t first[2] = {};
    std::memcpy(first, buffer, sizeof first);
    EXPECT_EQ(1u, first[0]);
    EXPECT_EQ(1u, first[1]);
    for (size_t i = 16; i < sizeof buffer; ++i)
        EXPECT_EQ(0xEE, buffer[i]) << i;
}

// A completed string longer than the inner connect's old 1,024-unit area
// (a 1,500-character Description), on the connect that makes the pool and
// on the one that takes from it: a large buffer gets it whole and true, a
// small one a true prefix with 01004 and the whole length; nothing is read
// or written past either.
struct LongOutCase {
    const char* label;
    SQLSMALLINT buffer;  // units of the application's output buffer
};

class PoolLongCompletedString : public PoolAttributes {};

TEST_F(PoolLongCompletedString, IsWholeAndTrueOnEveryConnect)
{
    const std::string description(1500, 'd');
    const std::string in = text(";MaxPoolSize=2;Description=" + description);
    const LongOutCase cases[] = {{"Large", 4000}, {"Small", 100}, {"Exact", 0}};
    std::string whole;
    for (int round = 0; round < 2; ++round) {
        for (const LongOutCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + " round " + std::to_string(round));
            SQLHDBC dbc = allocDbc();
            ASSERT_TRUE(dbc != SQL_NULL_HANDLE);
            handles.push_back(dbc);
            // "Exact" is the whole string and its terminator, learnt from the first.
            const SQLSMALLINT size = c.buffer != 0 ? c.buffer : static_cast<SQLSMALLINT>(whole.size() + 1);
            std::vector<SQLWCHAR> out(static_cast<size_t>(size) + 16, 0xEEEE);
            SQLSMALLINT length = -1;
            std::u16string wide(in.begin(), in.end());
            const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&wide[0]), SQL_NTS,
                                                   out.data(), size, &length, SQL_DRIVER_NOPROMPT);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << dmfixture::diagText(SQL_HANDLE_DBC, dbc);
            for (size_t i = static_cast<size_t>(size); i < out.size(); ++i)
                ASSERT_EQ(0xEEEE, out[i]) << "written past the buffer at " << i;
            std::string got;
            for (size_t i = 0; i < static_cast<size_t>(size) && out[i] != 0; ++i) {
                ASSERT_LT(out[i], 0x80) << "not the completed string's text at " << i;
                got += static_cast<char>(out[i]);
            }
            if (whole.empty()) {
                ASSERT_EQ(SQL_SUCCESS, rc) << dmfixture::records(SQL_HANDLE_DBC, dbc);
                ASSERT_NE(std::string::npos, got.find(description)) << got.size();
                whole = got;
            }
            EXPECT_EQ(static_cast<SQLSMALLINT>(whole.size()), length);
            if (static_cast<size_t>(size) > whole.size()) {
                EXPECT_EQ(SQL_SUCCESS, rc) << dmfixture::records(SQL_HANDLE_DBC, dbc);
                EXPECT_EQ(whole, got);
            } else {
                EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc);
                EXPECT_EQ("01004", dmfixture::diagText(SQL_HANDLE_DBC, dbc).substr(0, 5));
                EXPECT_EQ(whole.substr(0, static_cast<size_t>(size) - 1), got);
            }
            // Back to the pool for the next connect to take.
            ASSERT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc)));
        }
    }
}

// ---- shutting the pools down (1068 set to 7600) ----

// Where the shutdown is set, after two pooled connects of which one (or both)
// went back to the pool.  The driver hears a connection attribute only on a
// handle that is connected, or at the connect of a handle it was set on
// before: unixODBC keeps a value set on a handle without a connection and
// hands it over at that handle's next connect.
enum class ShutdownAt {
    ConnectedPooledHandle,    // the one still in use, before its disconnect
    NewPlainConnection,       // after the last disconnect, on a Pooling=0 connection
    HandleBeforeItsConnect,   // after the last disconnect, set first, then connected with Pooling=0
    DisconnectedHandle,       // after the last disconnect, and nothing connected after
};

struct ShutdownCase {
    const char* label;
    ShutdownAt at;
    long logoutsAfterSet;  // the idle pooled sessions logged out
    long logoutsAtEnd;     // once every handle is disconnected
};

const ShutdownCase kShutdowns[] = {
    {"OnTheConnectedPooledHandle", ShutdownAt::ConnectedPooledHandle, 1, 2},
    {"OnANewPlainConnection", ShutdownAt::NewPlainConnection, 2, 3},
    {"OnAHandleBeforeItsConnect", ShutdownAt::HandleBeforeItsConnect, 2, 3},
    // unixODBC answers success and keeps the value: the sessions stay open.
    {"OnADisconnectedHandleIsNotHeard", ShutdownAt::DisconnectedHandle, 0, 0},
};

class PoolShutdown : public PoolHandles, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(PoolShutdown, LogsOutTheIdleSessionsWhereTheDriverHearsIt)
{
    const ShutdownCase& c = GetParam();
    const auto shut = [](SQLHDBC dbc) {
        const SQLRETURN rc = SQLSetConnectAttr(dbc, 1068, reinterpret_cast<SQLPOINTER>(7600), 0);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << dmfixture::diagText(SQL_HANDLE_DBC, dbc);
    };
    const SQLHDBC kept = connected(text());
    const SQLHDBC idle = connected(text());
    ASSERT_TRUE(kept != SQL_NULL_HANDLE && idle != SQL_NULL_HANDLE);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDisconnect(idle)));
    if (c.at != ShutdownAt::ConnectedPooledHandle)
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDisconnect(kept)));
    ASSERT_EQ(0, count("logout")) << "the pool keeps both sessions open";
    const std::string plain = dmfixture::connectionText(server->port);
    switch (c.at) {
    case ShutdownAt::ConnectedPooledHandle:
        shut(kept);
        break;
    case ShutdownAt::NewPlainConnection:
        ASSERT_TRUE(connected(plain) != SQL_NULL_HANDLE);
        shut(handles.back());
        break;
    case ShutdownAt::HandleBeforeItsConnect: {
        SQLHDBC late = allocDbc();
        ASSERT_TRUE(late != SQL_NULL_HANDLE);
        shut(late);
        EXPECT_EQ(0, count("logout")) << "heard before the handle connected";
        handles.push_back(late);
        ASSERT_TRUE(SQL_SUCCEEDED(connect(late, plain))) << dmfixture::diagText(SQL_HANDLE_DBC, late);
        break;
    }
    case ShutdownAt::DisconnectedHandle:
        shut(kept);
        break;
    }
    EXPECT_EQ(c.logoutsAfterSet, count("logout"));
    for (SQLHDBC dbc : handles)
        SQLDisconnect(dbc);
    EXPECT_EQ(c.logoutsAtEnd, count("logout"));
}

INSTANTIATE_TEST_SUITE_P(Where, PoolShutdown, ::testing::ValuesIn(kShutdowns),
                         [](const ::testing::TestParamInfo<ShutdownCase>& p) { return p.param.label; });

}  // namespace

#endif
