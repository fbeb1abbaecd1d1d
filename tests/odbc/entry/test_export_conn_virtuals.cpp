// The connection's ODBC operations are virtual: a connection of a driver's
// own that replaces some of them is obeyed through the exports, and the
// ones it leaves are the framework's.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <new>
#include <string>
#include <vector>

#include "odbc/conn/baseconn.h"
#include "odbc/entry/dummyenv.h"

namespace {

// What the replacements answer: no framework call answers it without a record.
constexpr SQLRETURN kReplaced = SQL_SUCCESS_WITH_INFO;

// Points at a list owned by the running test. note() follows it without a check, so it must be set
// before the first export that reaches a replaced operation.
std::vector<std::string>* gCalls = nullptr;

// Each replaced operation ignores its arguments and goes through note(), so a call leaves its name
// in gCalls and the caller's output buffers untouched.
class ReplacingConnection : public BaseConnection {
public:
    explicit ReplacingConnection(BaseEnv* environment) : BaseConnection(environment) {}
    // Gives no statement: the test works on the connection handle alone.
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    int setToAllocatedState() override { return 0; }

    SQLRETURN SQLDriverConnectW(SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT) override
    {
        return note("SQLDriverConnectW");
    }
    SQLRETURN SQLGetFunctions(SQLUSMALLINT, SQLUSMALLINT*) override { return note("SQLGetFunctions"); }
    SQLRETURN SQLNativeSqlW(SQLWCHAR*, SQLINTEGER, SQLWCHAR*, SQLINTEGER, SQLINTEGER*) override
    {
        return note("SQLNativeSqlW");
    }
    // Reached through SQLEndTran on a connection handle, so this is the one name in the list that
    // differs from the export called.
    SQLRETURN SQLTransact(SQLSMALLINT) override { return note("SQLTransact"); }
    SQLRETURN SQLGetInfoW(SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*) override
    {
        return note("SQLGetInfoW");
    }
    SQLRETURN SQLSetConnectAttrW(SQLINTEGER, SQLPOINTER, SQLINTEGER) override { return note("SQLSetConnectAttrW"); }
    SQLRETURN SQLGetConnectAttrW(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) override
    {
        return note("SQLGetConnectAttrW");
    }

    // The name is copied into the list as a string, in the order of the calls.
    SQLRETURN note(const char* name)
    {
        gCalls->push_back(name);
        return kReplaced;
    }
};

// With nothrow, running out of memory gives a null pointer, not an exception through the factory's
// caller.
BaseConnection* makeReplacing(BaseEnv* env) { return new (std::nothrow) ReplacingConnection(env); }

TEST(ConnectionVirtuals, TheExportsCallTheDriversOperations)
{
    std::vector<std::string> calls;
    gCalls = &calls;
    // Set before the connection handle is made and used, so that its connection object comes from
    // makeReplacing.
    koSetConnectionFactory(makeReplacing);
    SQLHANDLE env = nullptr, dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLWCHAR text[] = {'H', 'O', 'S', 'T', '=', 'x', 0};
    EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT), kReplaced);
    SQLUSMALLINT supported = 0;
    EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_SQLTABLES, &supported), kReplaced);
    SQLWCHAR out[16];
    SQLINTEGER outLength = 0;
    EXPECT_EQ(SQLNativeSqlW(dbc, text, SQL_NTS, out, 16, &outLength), kReplaced);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), kReplaced);
    SQLWCHAR name[32];
    // The length is in bytes here, while SQLNativeSqlW above takes its 16 in characters.
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_DBMS_NAME, name, sizeof name, nullptr), kReplaced);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              kReplaced);
    SQLUINTEGER value = 0;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &value, sizeof value, nullptr), kReplaced);
    // Compares names, number and order: an export that reached a second replaced operation would
    // add an entry and fail here. SQLEndTran shows up as SQLTransact.
    EXPECT_EQ(calls, (std::vector<std::string>{"SQLDriverConnectW", "SQLGetFunctions", "SQLNativeSqlW", "SQLTransact",
                                               "SQLGetInfoW", "SQLSetConnectAttrW", "SQLGetConnectAttrW"}));
    // Not replaced: the framework's disconnect runs, and the driver is not asked.
    calls.clear();
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    // Takes the factory out again, since it is set for the whole process: a later test would
    // otherwise get connections that note their calls in this test's list, which ends with it.
    koSetConnectionFactory(nullptr);
}

} // namespace
