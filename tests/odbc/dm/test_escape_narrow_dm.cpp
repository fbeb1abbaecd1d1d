// The 8-bit escape hook of a connection that keeps the framework's own
// conversions, through unixODBC on the test copy of the driver: with
// TestEightBitEscapes=1 the connection clears its UTF-16 hook flag, so each
// escape's argument reaches the 8-bit writer in the application code page
// (IANAAppCodePage) and the writer's output comes back as UTF-16.  The
// writer notes the argument's length in bytes, which tells the page it read.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>

namespace {

const SQLINTEGER kJournalAttr = 30102;

struct NarrowEscapeCase {
    const char* name;
    const char* keys;        // after DSN=MemoryDSN;TestEightBitEscapes=1
    std::u16string text;     // the application's text
    std::u16string native;   // what SQLNativeSqlW returns
};

const NarrowEscapeCase kCases[] = {
    // Without the key the page is UTF-8, as when it is named: two bytes for é.
    {"FunctionInDefaultPage", "", u"SELECT {fn ucase('\u00e9')} FROM t", u"SELECT  8BIT('\u00e9')/*6*/ FROM t"},
    // ISO-8859-1 named: one byte for é.
    {"FunctionInLatin1", ";IANAAppCodePage=4", u"SELECT {fn ucase('\u00e9')} FROM t",
     u"SELECT  8BIT('\u00e9')/*5*/ FROM t"},
    {"FunctionInUtf8", ";IANAAppCodePage=106", u"SELECT {fn ucase('\u00e9')} FROM t",
     u"SELECT  8BIT('\u00e9')/*6*/ FROM t"},
    // windows-1252 holds the euro sign in one byte, Shift_JIS a kana in two.
    {"FunctionInWindows1252", ";IANAAppCodePage=2252", u"SELECT {fn lcase('\u20ac')}", u"SELECT  8BIT('\u20ac')/*5*/"},
    {"FunctionInShiftJis", ";IANAAppCodePage=17", u"SELECT {fn lcase('\u3042')}", u"SELECT  8BIT('\u3042')/*6*/"},
    // A literal escape hands over its text without the quotes.
    {"DateLiteral", "", u"SELECT * FROM t WHERE d = {d '2024-01-02'}",
     u"SELECT * FROM t WHERE d =  8BIT2024-01-02/*10*/"},
    // Markers and text without escapes come back untouched.
    {"NoEscape", ";IANAAppCodePage=106", u"SELECT '\u00e9' FROM t WHERE a = ?", u"SELECT '\u00e9' FROM t WHERE a = ?"},
};

class NarrowEscapesDm : public ::testing::TestWithParam<NarrowEscapeCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        const std::string text = std::string("DSN=MemoryDSN;TestEightBitEscapes=1") + GetParam().keys;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)))
            << state(SQL_HANDLE_DBC, dbc);
        connected = true;
    }
    void TearDown() override
    {
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected)
            SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // The units as hex, so that a substituted character shows.
    static std::string dump(const std::u16string& text)
    {
        std::string out;
        char unit[8];
        for (char16_t u : text) {
            std::snprintf(unit, sizeof unit, u < 128 ? "%c" : "\\u%04x", static_cast<unsigned>(u));
            out += unit;
        }
        return out;
    }
    static std::string state(SQLSMALLINT type, SQLHANDLE h)
    {
        SQLCHAR s[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLCHAR text[512] = {};
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, s, &native, text, sizeof text, &length)))
            return "none";
        return std::string(reinterpret_cast<char*>(s)) + " " + reinterpret_cast<char*>(text);
    }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    bool connected = false;
};

TEST_P(NarrowEscapesDm, NativeSqlThroughTheEightBitWriter)
{
    const NarrowEscapeCase& c = GetParam();
    std::u16string in = c.text;
    SQLWCHAR out[256] = {};
    SQLINTEGER outLength = 0;
    ASSERT_EQ(SQLNativeSqlW(dbc, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 256, &outLength), SQL_SUCCESS)
        << state(SQL_HANDLE_DBC, dbc);
    const std::u16string got(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(outLength));
    EXPECT_TRUE(got == c.native) << dump(got);
}

// The prepare pipeline expands through the same writer: the compiled text
// (the journal writes units above 127 as '?') holds its output.
TEST_P(NarrowEscapesDm, PrepareThroughTheEightBitWriter)
{
    const NarrowEscapeCase& c = GetParam();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    ASSERT_EQ(SQLSetConnectAttr(dbc, kJournalAttr, nullptr, 0), SQL_SUCCESS);
    std::u16string in = c.text;
    // The test server may refuse the text itself; only what it compiled counts.
    (void)SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS);
    char journal[1024] = {};
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLGetConnectAttr(dbc, kJournalAttr, journal, sizeof journal, &length), SQL_SUCCESS);
    std::string expected;
    for (char16_t u : c.native)
        expected += u < 128 ? static_cast<char>(u) : '?';
    EXPECT_EQ(std::string(journal), expected + "\n") << state(SQL_HANDLE_STMT, stmt);
}

INSTANTIATE_TEST_SUITE_P(Cases, NarrowEscapesDm, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A character the application's page cannot hold (the euro sign in
// ISO-8859-1) on its way to the 8-bit writer, as
// ReportCodepageConversionErrors says: 0 substitutes quietly, 1 fails the
// call, 2 substitutes with a warning.  The converter of the page that the
// connect keeps (reading the page's sizes) is armed for the setting too.
struct UnmappableCase {
    const char* name;
    const char* keys;
    SQLRETURN rc;
    const char* state;       // of the first record; "" none
    std::u16string native;   // when the call succeeds
};

const UnmappableCase kUnmappable[] = {
    {"Quiet", ";IANAAppCodePage=4", SQL_SUCCESS, "", u"SELECT  8BIT('\x1a')/*5*/"},
    {"QuietByName", ";IANAAppCodePage=4;ReportCodepageConversionErrors=0", SQL_SUCCESS, "",
     u"SELECT  8BIT('\x1a')/*5*/"},
    {"Refused", ";IANAAppCodePage=4;ReportCodepageConversionErrors=1", SQL_ERROR, "HY000", u""},
    {"Warned", ";IANAAppCodePage=4;RCCE=2", SQL_SUCCESS_WITH_INFO, "01000", u"SELECT  8BIT('\x1a')/*5*/"},
    // A page that holds it converts it whatever the setting.
    {"RefusedButHeld", ";IANAAppCodePage=2252;RCCE=1", SQL_SUCCESS, "", u"SELECT  8BIT('\u20ac')/*5*/"},
};

class UnmappableEscapesDm : public ::testing::TestWithParam<UnmappableCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    }
    void TearDown() override
    {
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected)
            SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    void connect(const std::string& keys)
    {
        const std::string text = "DSN=MemoryDSN;TestEightBitEscapes=1" + keys;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)));
        connected = true;
    }
    static std::string firstState(SQLSMALLINT type, SQLHANDLE h)
    {
        SQLCHAR s[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLCHAR text[512] = {};
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, s, &native, text, sizeof text, &length)))
            return "";
        return reinterpret_cast<char*>(s);
    }
    void expectNativeSql(const UnmappableCase& c, const char* when)
    {
        std::u16string in = u"SELECT {fn lcase('\u20ac')}";
        SQLWCHAR out[256] = {};
        SQLINTEGER outLength = 0;
        const SQLRETURN rc = SQLNativeSqlW(dbc, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 256, &outLength);
        EXPECT_EQ(c.rc, rc) << when;
        EXPECT_EQ(std::string(c.state), firstState(SQL_HANDLE_DBC, dbc)) << when;
        if (SQL_SUCCEEDED(rc)) {
            const std::u16string got(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(outLength));
            EXPECT_TRUE(got == c.native) << when;
        }
    }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    bool connected = false;
};

TEST_P(UnmappableEscapesDm, AsTheConnectionSays)
{
    const UnmappableCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect(c.keys));
    expectNativeSql(c, "first connect");
    // The prepare pipeline goes through the same writer.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    std::u16string in = u"SELECT {fn lcase('\u20ac')}";
    const SQLRETURN prepared = SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS);
    if (c.rc == SQL_ERROR) {
        EXPECT_EQ(SQL_ERROR, prepared);
        EXPECT_EQ(std::string(c.state), firstState(SQL_HANDLE_STMT, stmt));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HANDLE;
}

// The same handle connected again under another setting answers as the new
// setting says, not as the converters the first connect kept.
TEST_P(UnmappableEscapesDm, AfterReconnectingWithAnotherSetting)
{
    const UnmappableCase& c = GetParam();
    const bool refusing = c.rc == SQL_ERROR;
    ASSERT_NO_FATAL_FAILURE(connect(refusing ? ";IANAAppCodePage=4;RCCE=2" : ";IANAAppCodePage=4;RCCE=1"));
    std::u16string in = u"SELECT {fn lcase('\u20ac')}";
    SQLWCHAR out[256] = {};
    SQLINTEGER outLength = 0;
    (void)SQLNativeSqlW(dbc, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 256, &outLength);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc)));
    connected = false;
    ASSERT_NO_FATAL_FAILURE(connect(c.keys));
    expectNativeSql(c, "second connect");
}

INSTANTIATE_TEST_SUITE_P(Modes, UnmappableEscapesDm, ::testing::ValuesIn(kUnmappable),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
