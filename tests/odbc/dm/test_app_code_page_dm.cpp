// The application code page through the unixODBC manager against the
// stand-in: REPORTCODEPAGECONVERSIONERRORS acts on 8-bit input parameters
// whose bytes the page cannot read, UTF-8 (named or without the key)
// included (0 substitutes in silence, 1 fails the call with a record naming
// the parameter and the key and stores nothing, 2 substitutes with a
// warning), bound or sent with SQLPutData whole or byte by byte, as it does
// on results; only valid UTF-8 reaches the service. EnableFallbackMapping
// reaches the values and the parameters a statement converts. An
// IANAAppCodePage that names no code page fails the connect with a record
// that names the key.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <algorithm>
#include <cstring>
#include <string>

#include "dm_fixture.h"

namespace {

class AppCodePageDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    // Each test connects with keys of its own.
    void SetUp() override {}
    std::string sdiag() { return diag(SQL_HANDLE_STMT, stmt); }
    void run(const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << sdiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Column 1 of the first row of sql as text.
    std::string text(const std::string& sql) { return dmfixture::scalar(dbc, sql); }
};

enum Way { BOUND, PUT_WHOLE, PUT_BYTES };

struct InputCase {
    const char* name;
    const char* keys;        // the page: IANAAppCodePage, or none for UTF-8
    const char* mode;        // REPORTCODEPAGECONVERSIONERRORS
    const char* bytes;       // the SQL_C_CHAR value in that page
    Way way;                 // bound, or sent with SQLPutData whole or a byte a piece
    SQLRETURN rc;            // of SQLExecute (or of the SQLParamData that sends it)
    const char* state;       // first record, "none" without one
    const char* storedHex;   // hex() of what the table holds, "" for no row
};

class InputPageDm : public AppCodePageDm, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputPageDm, BytesThePageCannotRead)
{
    const InputCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        openSession(SQL_OV_ODBC3, std::string(c.keys) + ";REPORTCODEPAGECONVERSIONERRORS=" + c.mode));
    run("DROP TABLE IF EXISTS page_in");
    run("CREATE TABLE page_in (v VARCHAR(20))");
    const std::string value(c.bytes);
    const bool atExecution = c.way != BOUND;
    SQLLEN length = atExecution ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(value.size()))
                                : static_cast<SQLLEN>(value.size());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO page_in VALUES (?)", SQL_NTS))) << sdiag();
    SQLPOINTER token = atExecution ? reinterpret_cast<SQLPOINTER>(1) : (SQLPOINTER)value.data();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, token, 0, &length)));
    SQLRETURN rc = SQLExecute(stmt);
    if (atExecution) {
        ASSERT_EQ(SQL_NEED_DATA, rc) << sdiag();
        SQLPOINTER asked = nullptr;
        ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &asked)) << sdiag();
        const size_t step = c.way == PUT_WHOLE ? value.size() : 1;
        for (size_t at = 0; at < value.size(); at += step)
            ASSERT_TRUE(SQL_SUCCEEDED(SQLPutData(stmt, (SQLPOINTER)(value.data() + at),
                                                 static_cast<SQLLEN>(std::min(step, value.size() - at)))))
                << sdiag();
        rc = SQLParamData(stmt, &asked);
    }
    EXPECT_EQ(c.rc, rc) << sdiag();
    EXPECT_EQ(std::string(c.state), state(SQL_HANDLE_STMT, stmt)) << lastMessage;
    if (rc == SQL_ERROR) {
        // The driver's own record: the parameter, and the key whose page it is.
        const std::string all = dmfixture::records(SQL_HANDLE_STMT, stmt);
        EXPECT_NE(std::string::npos, all.find("Parameter 1")) << all;
        EXPECT_NE(std::string::npos, all.find("IANAAppCodePage")) << all;
        // Named once: the record's own text names the parameter, no note repeats it.
        EXPECT_EQ(std::string::npos, all.find("(parameter")) << all;
        EXPECT_EQ(all.find("Parameter 1"), all.rfind("Parameter 1")) << all;
        EXPECT_EQ(std::string::npos, all.find("[Service]")) << all;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(*c.storedHex != 0 ? "1" : "0", text("SELECT COUNT(*) FROM page_in"));
    if (*c.storedHex != 0) {
        EXPECT_EQ(std::string(c.storedHex), text("SELECT hex(v) FROM page_in"));
    }
}

const char* const kUnset = "";
const char* const kUtf8 = ";IANAAppCodePage=106";
const char* const k1252 = ";IANAAppCodePage=2252";
const char* const kShiftJis = ";IANAAppCodePage=17";

// Shift_JIS: 80 and FF FE are no characters of the page; AB is a half-width
// katakana (UTF-8 EF BD AB) and the lead byte 82 that follows it has no
// trail byte; 82 A0 is U+3042. UTF-8: FF and FE start no sequence, E6 97
// is a character cut short, C0 AF an overlong "/", ED A0 80 a surrogate;
// each unreadable piece becomes U+FFFD (EF BF BD). windows-1252 reads every
// byte.
INSTANTIATE_TEST_SUITE_P(
    Modes, InputPageDm,
    ::testing::Values(
        InputCase{"SilentLoneByte", kShiftJis, "0", "a\x80z", BOUND, SQL_SUCCESS, "none", "611A7A"},
        InputCase{"SilentCutCharacter", kShiftJis, "0", "\xab\x82", BOUND, SQL_SUCCESS, "none", "EFBDAB1A"},
        InputCase{"ErrorLoneByte", kShiftJis, "1", "a\x80z", BOUND, SQL_ERROR, "HY000", ""},
        InputCase{"ErrorCutCharacter", kShiftJis, "1", "\xab\x82", BOUND, SQL_ERROR, "HY000", ""},
        InputCase{"ErrorNoCharacter", kShiftJis, "1", "\xff\xfe", BOUND, SQL_ERROR, "HY000", ""},
        InputCase{"ErrorAtExecution", kShiftJis, "1", "a\x80z", PUT_WHOLE, SQL_ERROR, "HY000", ""},
        InputCase{"ErrorByteByByte", kShiftJis, "1", "\x82\xa0\x80", PUT_BYTES, SQL_ERROR, "HY000", ""},
        InputCase{"WarningLoneByte", kShiftJis, "2", "a\x80z", BOUND, SQL_SUCCESS_WITH_INFO, "01000", "611A7A"},
        InputCase{"WarningNoCharacter", kShiftJis, "2", "\xff\xfe", BOUND, SQL_SUCCESS_WITH_INFO, "01000",
                  "1A1A"},
        InputCase{"WarningAtExecution", kShiftJis, "2", "a\x80z", PUT_WHOLE, SQL_SUCCESS_WITH_INFO, "01000",
                  "611A7A"},
        InputCase{"ReadableText", kShiftJis, "1", "a\x82\xa0z", BOUND, SQL_SUCCESS, "none", "61E381827A"},
        InputCase{"UnsetSilent", kUnset, "0", "ab\xff\xfe" "c", BOUND, SQL_SUCCESS, "none",
                  "6162EFBFBDEFBFBD63"},
        InputCase{"UnsetSilentWhole", kUnset, "0", "ab\xff\xfe" "c", PUT_WHOLE, SQL_SUCCESS, "none",
                  "6162EFBFBDEFBFBD63"},
        InputCase{"UnsetSilentCut", kUnset, "0", "a\xe6\x97", PUT_BYTES, SQL_SUCCESS, "none", "61EFBFBD"},
        InputCase{"UnsetError", kUnset, "1", "ab\xff\xfe" "c", BOUND, SQL_ERROR, "HY000", ""},
        InputCase{"UnsetErrorWhole", kUnset, "1", "ab\xff\xfe" "c", PUT_WHOLE, SQL_ERROR, "HY000", ""},
        InputCase{"UnsetErrorBytes", kUnset, "1", "ab\xff\xfe" "c", PUT_BYTES, SQL_ERROR, "HY000", ""},
        InputCase{"UnsetErrorCut", kUnset, "1", "a\xe6\x97", BOUND, SQL_ERROR, "HY000", ""},
        InputCase{"UnsetErrorOverlong", kUnset, "1", "\xc0\xaf", BOUND, SQL_ERROR, "HY000", ""},
        InputCase{"UnsetErrorSurrogate", kUnset, "1", "\xed\xa0\x80", BOUND, SQL_ERROR, "HY000", ""},
        InputCase{"UnsetWarning", kUnset, "2", "ab\xff\xfe" "c", BOUND, SQL_SUCCESS_WITH_INFO, "01000",
                  "6162EFBFBDEFBFBD63"},
        InputCase{"UnsetWarningBytes", kUnset, "2", "ab\xff\xfe" "c", PUT_BYTES, SQL_SUCCESS_WITH_INFO, "01000",
                  "6162EFBFBDEFBFBD63"},
        InputCase{"UnsetReadable", kUnset, "1", "caf\xc3\xa9 \xe6\x97\xa5", PUT_BYTES, SQL_SUCCESS, "none",
                  "636166C3A920E697A5"},
        InputCase{"Utf8Silent", kUtf8, "0", "ab\xff\xfe" "c", PUT_WHOLE, SQL_SUCCESS, "none",
                  "6162EFBFBDEFBFBD63"},
        InputCase{"Utf8Error", kUtf8, "1", "ab\xff\xfe" "c", BOUND, SQL_ERROR, "HY000", ""},
        InputCase{"Utf8ErrorBytes", kUtf8, "1", "\xe6\x97\xa5\xe6\x97", PUT_BYTES, SQL_ERROR, "HY000", ""},
        InputCase{"Utf8Warning", kUtf8, "2", "ab\xff\xfe" "c", PUT_BYTES, SQL_SUCCESS_WITH_INFO, "01000",
                  "6162EFBFBDEFBFBD63"},
        InputCase{"Cp1252ReadsEveryByte", k1252, "1", "ab\xff\xfe" "c", BOUND, SQL_SUCCESS, "none",
                  "6162C3BFC3BE63"},
        InputCase{"Cp1252ReadsEveryByteInPieces", k1252, "1", "a\x81\x9d", PUT_BYTES, SQL_SUCCESS, "none",
                  "61C281C29D"}),
    [](const auto& i) { return std::string(i.param.name); });

// A result character the page cannot hold, for comparison: the same mode
// gives the same answer on the way out.
TEST_F(AppCodePageDm, ResultsAnswerAsParametersDo)
{
    for (const auto& mode : {std::pair<const char*, SQLRETURN>{"1", SQL_ERROR},
                             std::pair<const char*, SQLRETURN>{"2", SQL_SUCCESS_WITH_INFO}}) {
        ASSERT_NO_FATAL_FAILURE(
            openSession(SQL_OV_ODBC3, std::string(";IANAAppCodePage=17;REPORTCODEPAGECONVERSIONERRORS=") + mode.first));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT char(97, 233, 122)", SQL_NTS))) << sdiag();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
        char out[16] = "";
        SQLLEN length = 0;
        EXPECT_EQ(mode.second, SQLGetData(stmt, 1, SQL_C_CHAR, out, sizeof out, &length)) << mode.first;
        EXPECT_EQ(mode.second == SQL_ERROR ? "HY000" : "01000", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
        freeHandles();
    }
}

// U+FF21 (fullwidth A) has no character of windows-1252 but a fallback, "A":
// EnableFallbackMapping decides between it and the substitute 1A for every
// way a statement converts text for the application, in each threading mode.
struct FallbackCase {
    const char* name;
    const char* keys;
    const char* expectedHex;  // of char(65313) || 'x' as SQL_C_CHAR
};

class FallbackDm : public AppCodePageDm, public ::testing::WithParamInterface<FallbackCase> {
protected:
    void selectFullwidth(bool staticCursor)
    {
        if (staticCursor) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                                     reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)))
                << sdiag();
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT char(65313) || 'x'", SQL_NTS))) << sdiag();
    }
    static std::string hex(const char* p, SQLLEN n)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        for (SQLLEN i = 0; i < n; ++i) {
            out += digits[static_cast<unsigned char>(p[i]) >> 4];
            out += digits[static_cast<unsigned char>(p[i]) & 15];
        }
        return out;
    }
};

TEST_P(FallbackDm, ReachesValuesAndParameters)
{
    const FallbackCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, c.keys));
    char out[16];
    SQLLEN length = 0;
    for (bool staticCursor : {false, true}) {
        SCOPED_TRACE(staticCursor ? "static, SQLGetData" : "forward-only, SQLGetData");
        ASSERT_NO_FATAL_FAILURE(selectFullwidth(staticCursor));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
        std::memset(out, 0x7f, sizeof out);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, out, sizeof out, &length))) << sdiag();
        EXPECT_EQ(std::string(c.expectedHex), hex(out, length));
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0)));
    }
    {
        SCOPED_TRACE("bound column");
        std::memset(out, 0x7f, sizeof out);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_CHAR, out, sizeof out, &length)));
        ASSERT_NO_FATAL_FAILURE(selectFullwidth(false));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
        EXPECT_EQ(std::string(c.expectedHex), hex(out, length));
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
    {
        // The stand-in gives output parameters the first row's columns.
        SCOPED_TRACE("output parameter");
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"SELECT char(65313) || 'x' WHERE ? IS NULL", SQL_NTS)))
            << sdiag();
        std::memset(out, 0x7f, sizeof out);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, out,
                                                   sizeof out, &length)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
        EXPECT_EQ(std::string(c.expectedHex), hex(out, length));
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FallbackDm,
    ::testing::Values(FallbackCase{"Off", ";IANAAppCodePage=2252;EnableFallbackMapping=0", "1A78"},
                      FallbackCase{"On", ";IANAAppCodePage=2252;EnableFallbackMapping=1", "4178"},
                      FallbackCase{"OffThreadSafe", ";IANAAppCodePage=2252;EFM=0;THREADCAPABILITY=THREADSAFE",
                                   "1A78"},
                      FallbackCase{"OnThreadSafe", ";IANAAppCodePage=2252;EFM=1;THREADCAPABILITY=THREADSAFE",
                                   "4178"},
                      FallbackCase{"OnPerDriver", ";IANAAppCodePage=2252;EFM=1;THREADCAPABILITY=THREADPERDRIVER",
                                   "4178"}),
    [](const auto& i) { return std::string(i.param.name); });

struct PageKeyCase {
    const char* name;
    const char* keys;
    bool connects;
};

class PageKeyDm : public AppCodePageDm, public ::testing::WithParamInterface<PageKeyCase> {};

TEST_P(PageKeyDm, ConnectChecksThePage)
{
    const PageKeyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(allocateHandles());
    const SQLRETURN rc = connectStandIn(c.keys);
    if (c.connects) {
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_DBC, dbc);
        return;
    }
    EXPECT_EQ(SQL_ERROR, rc);
    const std::string all = dmfixture::records(SQL_HANDLE_DBC, dbc);
    // The record names the key as the string writes it.
    const std::string keys = c.keys;
    EXPECT_NE(std::string::npos, all.find("option " + keys.substr(1, keys.find('=') - 1) + " ")) << all;
    EXPECT_NE(std::string::npos, all.find("HY000")) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Values, PageKeyDm,
    ::testing::Values(PageKeyCase{"ShiftJis", ";IANAAppCodePage=17", true},
                      PageKeyCase{"Utf8", ";IANAAppCodePage=106", true},
                      PageKeyCase{"Windows1252", ";IANAAppCodePage=2252", true},
                      PageKeyCase{"UnknownNumber", ";IANAAppCodePage=99999", false},
                      PageKeyCase{"NotANumber", ";IANAAppCodePage=latin1", false},
                      PageKeyCase{"ShortName", ";IACP=12345", false},
                      PageKeyCase{"Negative", ";IANAAppCodePage=-4", false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace

#endif
