// Parameters written into the text as literals (for a service that takes
// values inside the SQL text), against a scripted statement whose connection
// copies escape arguments as they are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "odbc/conn/baseenv.h"
#include "tests/odbc/conn/conn_access.h"
#include "tests/odbc/stmt/exec_statement.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// Drops the const of a literal for ODBC signatures, so the callee must not write through the
// pointer. It relies on SQLWCHAR being as wide as char16_t.
SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// Keeps the low byte of each character, so U+00E9 comes out as \xE9 and anything above 0xFF would
// be cut. A null text gives an empty string.
std::string narrow(const KoStringW* text)
{
    std::string out;
    for (KoSize i = 0; text != nullptr && i < text->length; ++i)
        out += static_cast<char>(text->data[i]);
    return out;
}

class LiteralParams : public ::testing::Test {
protected:
    void SetUp() override
    {
        statement = newTestStatement<ExecStatement>(&connection);
        ASSERT_EQ(statement->initialize(), 0);
    }
    void TearDown() override { statement->SQLFreeStmt(SQL_DROP); }
    // Routines called directly post on the thread's list: this one.
    std::string state() { return firstState(&directList); }
    // Empties the fixture's list, installs it for the duration of the call and takes it away
    // again. The list keeps its entries afterwards, so state() reports on the latest direct() call
    // only.
    template <typename F> int direct(F f)
    {
        directList.clearForCall(0);
        KoErrorKeeper::setErrorList(&directList);
        const int rc = f();
        KoErrorKeeper::giveUpErrorList();
        return rc;
    }
    void prepare(const char16_t* text) { ASSERT_EQ(statement->SQLPrepareW(w(text), SQL_NTS), SQL_SUCCESS); }
    // Data and indicator are bound by address, as ODBC does, so the tests keep both in locals that
    // outlive the substitution.
    void bind(SQLUSMALLINT n, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, void* data,
              SQLLEN bufferLength, SQLLEN* indicator)
    {
        ASSERT_EQ(statement->SQLBindParameter(n, SQL_PARAM_INPUT, cType, sqlType, size, digits, data, bufferLength,
                                              indicator),
                  SQL_SUCCESS);
    }
    // The text once every marker got the value bound to it.
    std::string substituted(SQLUSMALLINT count, const void* const* values, const SQLLEN* lengths)
    {
        // Markers count from 1 and the arrays from 0. The first refusal ends the run, and its
        // SQLSTATE lands in the returned string, where the comparison prints it.
        for (SQLUSMALLINT n = 1; n <= count; ++n)
            if (direct([&] { return statement->framework()->textualBindParam(n, values[n - 1], lengths[n - 1], 1); }) != 0)
                return "FAILED " + state();
        // Comes after the last value; the statement's text is read only once this has succeeded.
        if (direct([&] { return statement->framework()->finishTextualBind(); }) != 0)
            return "FAILED " + state();
        return narrow(stmtAccess(statement).sqlText());
    }

    ExecConnection connection;
    ExecStatement* statement = nullptr;
    BaseErrorList directList;
};

// The number gets a space on each side, and .5 also gains a leading zero. The quote inside the
// text is doubled. SQL_NULL_DATA in the length decides for NULL even though the value pointer
// still leads to text.
TEST_F(LiteralParams, NumbersTextAndNullTakeTheirLiteralForms)
{
    prepare(u"INSERT INTO t VALUES (?, ?, ?, ?)");
    SQLINTEGER number = 42;
    char decimal[] = ".5";
    char text[] = "it's";
    SQLLEN lengths[4] = {4, 2, SQL_NTS, SQL_NULL_DATA};
    bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, &lengths[0]);
    bind(2, SQL_C_CHAR, SQL_DECIMAL, 10, 2, decimal, sizeof decimal, &lengths[1]);
    bind(3, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text, &lengths[2]);
    bind(4, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text, &lengths[3]);
    const void* values[4] = {&number, decimal, text, text};
    EXPECT_EQ(substituted(4, values, lengths), "INSERT INTO t VALUES ( 42 ,  0.5 , 'it''s', NULL)");
}

// The value arrives as characters, just like a decimal would; the SQL type SQL_DOUBLE is what adds
// the E0.
TEST_F(LiteralParams, FloatingValuesAreMarkedAsSuch)
{
    prepare(u"SELECT ? FROM t");
    char value[] = "2.5";
    SQLLEN length = 3;
    bind(1, SQL_C_CHAR, SQL_DOUBLE, 0, 0, value, sizeof value, &length);
    const void* values[1] = {value};
    EXPECT_EQ(substituted(1, values, &length), "SELECT  2.5E0  FROM t");
}

// Only the last question mark counts as a marker, so value 1 lands there and the quoted ones stay.
// The space in front of -7 also means a minus before a marker could not join it to form a comment.
TEST_F(LiteralParams, MarkersInsideQuotesAreLeftAlone)
{
    prepare(u"SELECT '?', \"a?\" FROM t WHERE a = ?");
    SQLINTEGER number = -7;
    SQLLEN length = 4;
    bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, &length);
    const void* values[1] = {&number};
    EXPECT_EQ(substituted(1, values, &length), "SELECT '?', \"a?\" FROM t WHERE a =  -7 ");
}

// Text that already has the {d '...'} form gets no quotes around it and none of its own doubled,
// unlike ordinary character values.
TEST_F(LiteralParams, DateTextInEscapeFormIsCopiedAsGiven)
{
    prepare(u"SELECT * FROM t WHERE d = ?");
    char value[] = "{d '2024-01-02'}";
    SQLLEN length = SQL_NTS;
    bind(1, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, value, sizeof value, &length);
    const void* values[1] = {value};
    EXPECT_EQ(substituted(1, values, &length), "SELECT * FROM t WHERE d = {d '2024-01-02'}");
}

// The structure is turned into 2024-02-29, with the month padded to two digits, and handed to the
// connection, whose counter shows exactly one call.
TEST_F(LiteralParams, DateValueGoesThroughTheConnectionsEscapeWriter)
{
    prepare(u"SELECT * FROM t WHERE d = ?");
    SQL_DATE_STRUCT date{2024, 2, 29};
    SQLLEN length = sizeof date;
    bind(1, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &date, 0, &length);
    // Taken after prepare and bind, so the difference covers the substitution alone.
    const int escapesBefore = connection.escapes;
    const void* values[1] = {&date};
    // This connection copies the argument as it is.
    EXPECT_EQ(substituted(1, values, &length), "SELECT * FROM t WHERE d = 2024-02-29");
    EXPECT_EQ(connection.escapes, escapesBefore + 1);
}

// Six characters meet a column of four, so the call returns 1 with 22001. The refused value leaves
// the marker free: the second attempt below fills the same one without a new prepare.
TEST_F(LiteralParams, WideTextLongerThanTheColumnIsRefused)
{
    prepare(u"SELECT ? FROM t");
    SQLWCHAR value[8] = {'a', 'b', 'c', 'd', 'e', 'f', 0};
    SQLLEN length = 6 * sizeof(SQLWCHAR);
    bind(1, SQL_C_WCHAR, SQL_WVARCHAR, 4, 0, value, sizeof value, &length);
    EXPECT_EQ(direct([&] { return statement->framework()->textualBindParam(1, value, length, 1); }), 1);
    EXPECT_EQ(state(), "22001");
    // Within the column it goes in quoted.
    length = 4;
    // Lengths of wide text are in bytes: 4 bytes are two characters, hence 'ab'.
    const void* values[1] = {value};
    EXPECT_EQ(substituted(1, values, &length), "SELECT 'ab' FROM t");
}

// Wide text of an application whose wide characters are UTF-8 goes in as
// the same text, SQL_NTS measured in bytes.
TEST_F(LiteralParams, WideTextInUtf8TakesItsCharacters)
{
    ConnAccess::settings(connection).declarations.wideTypeAttributes = true;
    ASSERT_EQ(0, connection.reallySetConnectOption(1061, 2, 0));
    prepare(u"SELECT ? FROM t");
    // Ten bytes before the terminator make eight characters, since each é takes two bytes. The zz
    // behind the terminator would appear in the result if SQL_NTS were measured by the buffer
    // size.
    char value[] = "it's \xC3\xA9t\xC3\xA9\0zz";
    SQLLEN length = SQL_NTS;
    bind(1, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, value, sizeof value, &length);
    const void* values[1] = {value};
    EXPECT_EQ(substituted(1, values, &length), "SELECT 'it''s \xE9t\xE9' FROM t");
}

// Binding a second parameter succeeds although the text has one marker. The mismatch shows only
// when value 2 finds no marker left, which returns 1 with 07009.
TEST_F(LiteralParams, MoreValuesThanMarkersAreRefused)
{
    prepare(u"SELECT ? FROM t");
    SQLINTEGER number = 1;
    SQLLEN length = 4;
    bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, &length);
    bind(2, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, &length);
    ASSERT_EQ(direct([&] { return statement->framework()->textualBindParam(1, &number, length, 1); }), 0);
    EXPECT_EQ(direct([&] { return statement->framework()->textualBindParam(2, &number, length, 1); }), 1);
    EXPECT_EQ(state(), "07009");
}

// Nothing is prepared here, so copying a text parameter fails with HY010. The null literal needs
// no text in progress and still comes back, ended by a zero.
TEST_F(LiteralParams, WritersWithoutATextInProgressAreRefused)
{
    const KoWChar text[] = {'x'};
    EXPECT_EQ(direct([&] { return statement->copyTextParam(SQL_VARCHAR, text, 2); }), 1);
    EXPECT_EQ(state(), "HY010");
    const KoWChar* null = statement->getNullLiteral(SQL_INTEGER);
    // Stops the test on a null pointer, because the lines below read through it.
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null[0], 'N');
    EXPECT_EQ(null[3], 'L');
    EXPECT_EQ(null[4], 0);
}

}  // namespace
