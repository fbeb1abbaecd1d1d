// The application's wide characters as the connection takes them
// (SQL_ATTR_APP_WCHAR_TYPE 1061: 1 UTF-16, 2 UTF-8) reach its statements:
// SQL_C_WCHAR results through SQLGetData and bound columns, with their
// terminator and truncation, and SQL_C_WCHAR parameters bound or sent with
// SQLPutData, SQL_NTS measured in the same form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exec_statement.h"
#include "tests/odbc/conn/conn_access.h"
#include "rows_statement.h"
#include "stmt_access.h"
#include "stmt_test_util.h"
#include "test_statement_hooks.h"

namespace {

const SQLINTEGER kAppWcharType = 1061;

struct WideCase {
    const char* name;
    SQLULEN attribute;   // SQL_ATTR_APP_WCHAR_TYPE
    std::string text;    // "café" in the application's wide form, without terminator
    int terminator;      // zero bytes after it
};

const WideCase kWide[] = {
    {"Utf16", 1, std::string("c\0a\0f\0\xE9\0", 8), 2},
    {"Utf8", 2, std::string("caf\xC3\xA9"), 1},
};

std::string caseName(const ::testing::TestParamInfo<WideCase>& i) { return i.param.name; }

// Sets the connection's wide kind as SQLSetConnectAttr does on a
// connected handle (a test connection never connects).
void chooseWideKind(BaseConnection& connection, SQLULEN value)
{
    ConnAccess::settings(connection).declarations.wideTypeAttributes = true;
    ASSERT_EQ(0, connection.reallySetConnectOption(kAppWcharType, value, 0));
}

// ---- results ----

class WideResults : public ::testing::TestWithParam<WideCase> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(chooseWideKind(connection, GetParam().attribute));
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
        MemTable t;
        t.columns = {{SQL_WVARCHAR, 20}};
        t.rows = {{std::string("caf\xC3\xA9")}};
        ASSERT_EQ(0, stmt->open(t));
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    std::string state() { return firstState(stmt->framework()->errorList); }

    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
};

// A buffer of exactly the text and its terminator takes the whole value,
// with no truncation and nothing written after the terminator.
TEST_P(WideResults, GetDataFillsTheBufferInTheApplicationsForm)
{
    const WideCase& c = GetParam();
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch()) << state();
    char buffer[32];
    std::memset(buffer, 0x7E, sizeof buffer);
    SQLLEN length = 0;
    const SQLLEN size = static_cast<SQLLEN>(c.text.size()) + c.terminator;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_WCHAR, buffer, size, &length)) << state();
    EXPECT_EQ(static_cast<SQLLEN>(c.text.size()), length);
    EXPECT_EQ(c.text + std::string(static_cast<size_t>(c.terminator), '\0'),
              std::string(buffer, static_cast<size_t>(size)));
    EXPECT_EQ('\x7E', buffer[size]);
}

TEST_P(WideResults, BoundColumnInTheApplicationsForm)
{
    const WideCase& c = GetParam();
    char buffer[32];
    std::memset(buffer, 0x7E, sizeof buffer);
    SQLLEN length = 0;
    const SQLLEN size = static_cast<SQLLEN>(c.text.size()) + c.terminator;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_WCHAR, buffer, size, &length)) << state();
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch()) << state();
    EXPECT_EQ(static_cast<SQLLEN>(c.text.size()), length);
    EXPECT_EQ(c.text + std::string(static_cast<size_t>(c.terminator), '\0'),
              std::string(buffer, static_cast<size_t>(size)));
}

// One byte short of the terminator: the piece keeps the room of a
// terminator of the application's width, reports the truncation with the
// full length, and the next piece gives the rest.
TEST_P(WideResults, ShortBufferLeavesTheRestForTheNextPiece)
{
    const WideCase& c = GetParam();
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch()) << state();
    char buffer[32];
    std::memset(buffer, 0x7E, sizeof buffer);
    SQLLEN length = 0;
    const SQLLEN size = static_cast<SQLLEN>(c.text.size()) + c.terminator - 1;
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(1, SQL_C_WCHAR, buffer, size, &length)) << state();
    EXPECT_EQ("01004", state());
    EXPECT_EQ(static_cast<SQLLEN>(c.text.size()), length);
    // Whole 16-bit units for UTF-16, bytes for UTF-8.
    const size_t kept = static_cast<size_t>(size - c.terminator) / static_cast<size_t>(c.terminator) *
                        static_cast<size_t>(c.terminator);
    EXPECT_EQ(c.text.substr(0, kept) + std::string(static_cast<size_t>(c.terminator), '\0'),
              std::string(buffer, kept + static_cast<size_t>(c.terminator)));
    std::memset(buffer, 0x7E, sizeof buffer);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_WCHAR, buffer, sizeof buffer, &length)) << state();
    EXPECT_EQ(static_cast<SQLLEN>(c.text.size() - kept), length);
    EXPECT_EQ(c.text.substr(kept) + std::string(static_cast<size_t>(c.terminator), '\0'),
              std::string(buffer, c.text.size() - kept + static_cast<size_t>(c.terminator)));
}

// A static cursor keeps wide text in its spool as UTF-16 and hands it to
// the application in the application's form.
TEST_P(WideResults, StaticCursorThroughTheSpool)
{
    const WideCase& c = GetParam();
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_CLOSE));
    ASSERT_EQ(SQL_SUCCESS,
              stmt->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0))
        << state();
    MemTable t;
    t.columns = {{SQL_WVARCHAR, 20}};
    t.rows = {{std::string("caf\xC3\xA9")}};
    ASSERT_EQ(0, stmt->open(t)) << state();
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_LAST, 0)) << state();
    char buffer[32];
    std::memset(buffer, 0x7E, sizeof buffer);
    SQLLEN length = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_WCHAR, buffer, sizeof buffer, &length)) << state();
    EXPECT_EQ(static_cast<SQLLEN>(c.text.size()), length);
    EXPECT_EQ(c.text + std::string(static_cast<size_t>(c.terminator), '\0'),
              std::string(buffer, c.text.size() + static_cast<size_t>(c.terminator)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WideResults, ::testing::ValuesIn(kWide), caseName);

// ---- parameters ----

class WideParams : public ::testing::TestWithParam<WideCase> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(chooseWideKind(connection, GetParam().attribute));
        statement = newTestStatement<ExecStatement>(&connection);
        ASSERT_EQ(0, statement->initialize());
        statement->rowsPerExecution = {1};
        // The value with its terminator and what follows it in memory.
        value = GetParam().text + std::string(static_cast<size_t>(GetParam().terminator), '\0') + "zz\0\0";
    }
    void TearDown() override { statement->SQLFreeStmt(SQL_DROP); }
    std::string state() { return firstState(statement->framework()->getDiagnostics()); }
    SQLRETURN execute()
    {
        static const char16_t text[] = u"INSERT INTO t VALUES (?)";
        return statement->SQLExecDirectW(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)), SQL_NTS);
    }

    ExecConnection connection;
    ExecStatement* statement = nullptr;
    std::string value;
};

TEST_P(WideParams, BoundValueWithNtsIsMeasuredInTheApplicationsForm)
{
    const WideCase& c = GetParam();
    SQLLEN indicator = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS, statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0,
                                                       value.data(), 0, &indicator));
    ASSERT_EQ(SQL_SUCCESS, execute()) << state();
    ASSERT_EQ(1u, statement->bound.size());
    EXPECT_EQ(static_cast<SQLLEN>(c.text.size()), statement->bound[0].length);
    EXPECT_EQ(c.text, statement->bound[0].bytes);
}

TEST_P(WideParams, PutDataPiecesWithNtsAreMeasuredInTheApplicationsForm)
{
    const WideCase& c = GetParam();
    SQLLEN indicator = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQL_SUCCESS, statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0,
                                                       value.data(), 0, &indicator));
    ASSERT_EQ(SQL_NEED_DATA, execute()) << state();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, statement->SQLParamData(&token)) << state();
    ASSERT_EQ(SQL_SUCCESS, statement->SQLPutData(value.data(), SQL_NTS)) << state();
    ASSERT_EQ(SQL_SUCCESS, statement->SQLPutData(value.data(), SQL_NTS)) << state();
    ASSERT_EQ(SQL_SUCCESS, statement->SQLParamData(&token)) << state();
    ASSERT_EQ(1u, statement->bound.size());
    EXPECT_EQ(static_cast<SQLLEN>(2 * c.text.size()), statement->bound[0].length);
    EXPECT_EQ(c.text + c.text, statement->bound[0].bytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WideParams, ::testing::ValuesIn(kWide), caseName);

}  // namespace
