// The statement state table through unixODBC on the test copy of the
// driver: each function in each state that an application can reach, with
// the SQLSTATE that ODBC gives it there.  A function that the state allows
// must not fail with a sequence error; whether it then succeeds is its own
// tests' business.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

namespace {

// States an application reaches with the test copy.
enum State { S1_ALLOCATED, S2_PREPARED, S3_PREPARED_SELECT, S4_EXECUTED, S5_OPEN, S6_FETCHED, STATE_COUNT };
// Indexed by State, so the order must follow the enum.
const char* const kStateNames[] = {"allocated", "prepared", "prepared select", "executed", "open", "fetched"};

// Each value selects one ODBC call in call() and has one row in kTable.
enum Function {
    PREPARE, EXECUTE, EXEC_DIRECT, NUM_RESULT_COLS, FETCH, GET_DATA, ROW_COUNT, CLOSE_CURSOR, FREE_CLOSE,
    SET_CURSOR_TYPE, GET_ATTR, SET_CURSOR_NAME, PARAM_DATA, PUT_DATA, TABLES, NUM_PARAMS
};

// One row is one test instance; expected is indexed by State, so its columns must stay in the
// enum's order.
struct Row {
    Function function;
    const char* name;
    // Per state S1..S6: "" allowed, else the SQLSTATE ("a|b": either).
    const char* expected[STATE_COUNT];
};

// Read across a row to follow one function. Fetch, for example, is out of sequence (HY010) until
// something is executed, gives 24000 after an UPDATE because there is no cursor, and is allowed
// once a SELECT is open.
const Row kTable[] = {
    //                                 S1       S2       S3       S4       S5       S6
    {PREPARE, "Prepare",             {"",      "",      "",      "",      "24000", "24000"}},
    // S5 and S6 come from a direct execution: not prepared either.
    {EXECUTE, "Execute",             {"HY010", "",      "",      "",      "24000|HY010", "24000|HY010"}},
    {EXEC_DIRECT, "ExecDirect",      {"",      "",      "",      "",      "24000", "24000"}},
    {NUM_RESULT_COLS, "NumResultCols", {"HY010", "",    "",      "",      "",      ""}},
    {FETCH, "Fetch",                 {"HY010", "HY010", "HY010", "24000", "",      ""}},
    {GET_DATA, "GetData",            {"HY010", "HY010", "HY010", "24000", "24000", ""}},
    {ROW_COUNT, "RowCount",          {"HY010", "HY010", "HY010", "",      "",      ""}},
    {CLOSE_CURSOR, "CloseCursor",    {"24000", "24000", "24000", "24000", "",      ""}},
    {FREE_CLOSE, "FreeStmtClose",    {"",      "",      "",      "",      "",      ""}},
    {SET_CURSOR_TYPE, "SetCursorType", {"",    "HY011", "HY011", "24000", "24000", "24000"}},
    {GET_ATTR, "GetStmtAttr",        {"",      "",      "",      "",      "",      ""}},
    {SET_CURSOR_NAME, "SetCursorName", {"",    "",      "",      "24000", "24000", "24000"}},
    {PARAM_DATA, "ParamData",        {"HY010", "HY010", "HY010", "HY010", "HY010", "HY010"}},
    {PUT_DATA, "PutData",            {"HY010", "HY010", "HY010", "HY010", "HY010", "HY010"}},
    {TABLES, "Tables",               {"",      "",      "",      "",      "24000", "24000"}},
    {NUM_PARAMS, "NumParams",        {"HY010", "",      "",      "",      "",      ""}},
};

// The states that mean "not now". In a cell marked as allowed, only these count as a failure; any
// other error passes.
bool isSequenceState(const std::string& s) { return s == "HY010" || s == "24000" || s == "HY011"; }

// Each table row gets its own environment and connection, and walks through all states on it with
// a new statement for each.
class StateTableTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // The ODBC version has to be set before a connection handle can be allocated from the
        // environment.
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=MemoryDSN", SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "connect: " << diag(SQL_HANDLE_DBC, dbc);
        // Reached only when the connect succeeded, since the assertion above returns early;
        // TearDown disconnects only then.
        connected = true;
    }
    // Runs even when SetUp stopped halfway, hence the checks on each handle. The order is fixed by
    // ODBC: statement, disconnect, connection, environment, because a parent cannot be freed while
    // its child is in use.
    void TearDown() override
    {
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected) {
            EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        }
        if (dbc != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    // Gives the first record as "SQLSTATE message", or an empty string when there is none.
    static std::string diag(SQLSMALLINT type, SQLHANDLE handle)
    {
        SQLCHAR state[6] = {};
        SQLCHAR text[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length)))
            return "";
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
    }
    std::string firstState() { return diag(SQL_HANDLE_STMT, stmt).substr(0, 5); }

    // A fresh statement in state s.
    void reach(State s)
    {
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        // Cleared first, so that a failed allocation does not leave the freed handle for TearDown
        // to free again.
        stmt = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
        // The ODBC call is the argument, so it has already run when the lambda checks it. A failed
        // assertion leaves only the lambda: the steps after it in reach still run, and the test
        // notices through HasFatalFailure.
        auto run = [&](SQLRETURN rc) { ASSERT_TRUE(SQL_SUCCEEDED(rc)) << kStateNames[s] << ": " << firstState(); };
        switch (s) {
        case S1_ALLOCATED: break;
        case S2_PREPARED: run(SQLPrepare(stmt, (SQLCHAR*)"UPDATE people SET NAME = 'x'", SQL_NTS)); break;
        case S3_PREPARED_SELECT: run(SQLPrepare(stmt, (SQLCHAR*)"SELECT * FROM people", SQL_NTS)); break;
        // An UPDATE leaves no result set, so this state is executed but without a cursor. It is
        // prepared first, which is why Execute is allowed again here, unlike in the two states
        // below.
        case S4_EXECUTED:
            run(SQLPrepare(stmt, (SQLCHAR*)"UPDATE people SET NAME = 'x'", SQL_NTS));
            run(SQLExecute(stmt));
            break;
        case S5_OPEN: run(SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM people", SQL_NTS)); break;
        case S6_FETCHED:
            run(SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM people", SQL_NTS));
            run(SQLFetch(stmt));
            break;
        default: break;
        }
    }

    // Makes the one call under test on the current statement. The output arguments are thrown
    // away; only the return code and the diagnostics matter to the caller.
    SQLRETURN call(Function f)
    {
        SQLSMALLINT count = 0;
        SQLLEN n = 0;
        SQLULEN size = 0;
        SQLPOINTER token = nullptr;
        char buffer[32];
        switch (f) {
        case PREPARE: return SQLPrepare(stmt, (SQLCHAR*)"SELECT * FROM numbers", SQL_NTS);
        case EXECUTE: return SQLExecute(stmt);
        case EXEC_DIRECT: return SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM numbers", SQL_NTS);
        case NUM_RESULT_COLS: return SQLNumResultCols(stmt, &count);
        case FETCH: return SQLFetch(stmt);
        case GET_DATA: return SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &n);
        case ROW_COUNT: return SQLRowCount(stmt, &n);
        case CLOSE_CURSOR: return SQLCloseCursor(stmt);
        case FREE_CLOSE: return SQLFreeStmt(stmt, SQL_CLOSE);
        case SET_CURSOR_TYPE:
            return SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
        case GET_ATTR: return SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr);
        case SET_CURSOR_NAME: return SQLSetCursorName(stmt, (SQLCHAR*)"C1", SQL_NTS);
        case PARAM_DATA: return SQLParamData(stmt, &token);
        case PUT_DATA: return SQLPutData(stmt, buffer, 1);
        case TABLES: return SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
        case NUM_PARAMS: return SQLNumParams(stmt, &count);
        }
        // For a value outside the enum; every enumerator returns above.
        return SQL_ERROR;
    }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    bool connected = false;
};

TEST_P(StateTableTest, EachStateGivesTheOdbcSqlState)
{
    const Row& row = GetParam();
    for (int s = 0; s < STATE_COUNT; ++s) {
        reach(static_cast<State>(s));
        // A fatal assertion in reach returns from reach alone, so the test must stop itself;
        // otherwise it would judge the call in a state that was never reached.
        if (HasFatalFailure())
            return;
        const SQLRETURN rc = call(row.function);
        // Read at once, because the next ODBC call on the statement replaces its records. Other
        // return codes, such as SQL_NO_DATA, leave the state empty.
        const std::string state = rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO ? firstState() : "";
        const std::string expected = row.expected[s];
        if (expected.empty()) {
            EXPECT_FALSE(rc == SQL_ERROR && isSequenceState(state))
                << row.name << " in state " << kStateNames[s] << ": " << state;
            // An invalid handle is a separate return code, not SQL_ERROR, so the check above would
            // let it through.
            EXPECT_NE(rc, SQL_INVALID_HANDLE) << row.name << " in state " << kStateNames[s];
        } else {
            EXPECT_EQ(rc, SQL_ERROR) << row.name << " in state " << kStateNames[s];
            // The bars at both ends make each alternative match whole: for "24000|HY010" the text
            // searched is "|24000|HY010|", and a state of HY010 is looked up as "|HY010|".
            EXPECT_TRUE(!state.empty() && ("|" + expected + "|").find("|" + state + "|") != std::string::npos)
                << row.name << " in state " << kStateNames[s] << ": " << state << ", expected " << expected;
        }
    }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Functions, StateTableTest, ::testing::ValuesIn(kTable),
                         [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

} // namespace
