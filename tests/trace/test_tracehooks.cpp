// The hooks as a driver manager calls them: golden argument lines with the
// constant names, values behind attribute and info pointers, and secrets.
#include <sql.h>

#include <atomic>
#include <functional>
#include <thread>

#include "trace_fixture.h"
#include "trace/trchooks.h"

namespace {

// An argument line at level 0: the type column, then the value text.
std::string arg(const char* type, const std::string& value)
{
    char column[64];
    // The type is padded or cut to exactly 25 characters and followed by one blank, so values
    // start in the same column whatever the type is called.
    std::snprintf(column, sizeof column, "\t\t%-25.25s ", type);
    return column + value;
}
// Prints the value modulo 65,536 in eight places, after three blanks. The closing blank lets a
// constant name follow directly, as in "<SQL_DROP>" after 1. One row passes the low part of an
// address through here.
std::string u16(unsigned v)
{
    char b[32];
    std::snprintf(b, sizeof b, "   %8hu ", static_cast<unsigned short>(v));
    return b;
}
// The signed form of the same column, needed for lengths such as -3. The rows use it for arguments
// of type SQLINTEGER too, with numbers that fit 16 bits, such as 9999.
std::string s16(int v)
{
    char b[32];
    std::snprintf(b, sizeof b, "   %8hd ", static_cast<short>(v));
    return b;
}
// A pointer with a blank on both sides, so that a length and text or the mark (NYI) can come right
// after it.
std::string at(const void* p)
{
    return " " + p16(p) + " ";
}

// These handles are plain numbers that no driver manager gave out. They serve for hooks whose
// handle is only printed. A connect that is reported as successful needs managerConnection()
// instead, because the trace then puts questions to the connection.
SQLHENV const kEnv = reinterpret_cast<SQLHENV>(0x1100);
SQLHDBC const kDbc = reinterpret_cast<SQLHDBC>(0x2200);
SQLHSTMT const kStmt = reinterpret_cast<SQLHSTMT>(0x3300);

// A connection of the real driver manager that never connects: connects that
// the trace sees succeed ask it for the information file's values.
SQLHDBC managerConnection()
{
    // The handles are made on the first call and shared by the later ones. They are not freed, so
    // rows can use the connection in whatever order they run.
    static SQLHDBC dbc = [] {
        SQLHENV env = SQL_NULL_HANDLE;
        SQLHDBC made = SQL_NULL_HANDLE;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // Attribute 200 is SQL_ATTR_ODBC_VERSION. It has to be set before the connection is
        // allocated, because the driver manager refuses connections on an environment without a
        // version.
        SQLSetEnvAttr(env, 200, reinterpret_cast<SQLPOINTER>(3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &made);
        return made;
    }();
    return dbc;
}

// These buffers live for the whole program because the trace reads them again in TraceReturn,
// after the row's call has returned. A local buffer in the lambda would be gone by then. The
// expected lines also contain their addresses.
char gText[100] = "Tessaline";
// This is the length of "Tessaline", and the row GetInfoText expects it in the brackets before the
// text. Change both together.
SQLSMALLINT gTextLength = 9;
SQLUSMALLINT gSmall = 77;
SQLUSMALLINT gSupported = 0;
SQLLEN gIndicator = 0;
SQLLEN gNumeric = 0;
SQLCHAR gState[6] = "42000";
SQLINTEGER gNative = 0;
SQLCHAR gDsn[] = "MemoryDSN";
SQLCHAR gUser[] = "tracer";
SQLCHAR gPassword[] = "s3cretPwd";
// The first value holds a semicolon and a doubled closing brace inside its braces. Masking has to
// read {a;b}}c} as one value; stopping at the first semicolon or brace would leave part of it in
// the trace.
SQLCHAR gConnIn[] = "DSN=MemoryDSN;PWD={a;b}}c};UID=tracer;ApiKey=k9k9";
// The output buffer is filled beforehand, as if a driver had written it, since no driver runs in
// these tests.
SQLCHAR gConnOut[200] = "DSN=MemoryDSN;PWD={a;b}}c};UID=tracer;ApiKey=k9k9";
// The length of the unmasked text above. The trace prints this 49 in the brackets although the
// masked text has another length.
SQLSMALLINT gConnOutLength = 49;
char gCatalog[] = "db";

// A row calls one hook and returns its handle, and rc is the return code then reported for it.
// Every text in present must appear in the trace, and none of those in absent may.
struct HookCase {
    const char* label;
    std::function<unsigned short()> call;
    int rc;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// The hooks are called directly and the return codes are made up, so a row can show any outcome
// without a database. Where several argument lines are joined into one expected text, their order
// and the absence of lines between them are checked as well.
std::vector<HookCase> hookCases()
{
    // Input arguments already appear at ENTER, but a buffer that the call fills is shown as text
    // only after a success. That is why GetInfoText and GetInfoTextFailed differ in nothing but
    // the return code, and the second must not contain "Tessaline".
    return {
        {"FreeStmtDrop", [] { return TraceSQLFreeStmt(kStmt, 1); }, 0,
         {"\nENTER SQLFreeStmt \n" + arg("HSTMT", " " + p16(kStmt) + "\n") + arg("UWORD", u16(1) + "<SQL_DROP>\n"),
          "\nEXIT  SQLFreeStmt  with return code 0 (SQL_SUCCESS)\n"},
         {}},
        {"FreeStmtUnknown", [] { return TraceSQLFreeStmt(kStmt, 7); }, 0, {arg("UWORD", u16(7) + "<unknown>\n")}, {}},
        {"SetConnectAttrUnicodeType",
         [] { return TraceSQLSetConnectAttr(kDbc, 1064, reinterpret_cast<SQLPOINTER>(1), 0); }, 0,
         {arg("SQLINTEGER", s16(1064) + "<SQL_ATTR_APP_UNICODE_TYPE>\n") + arg("SQLPOINTER", "        1\n")},
         {}},
        {"SetStmtAttrUnknown", [] { return TraceSQLSetStmtAttr(kStmt, 9999, gText, 0); }, 0,
         {arg("SQLINTEGER", s16(9999) + "<unknown>\n") + arg("SQLPOINTER", " [Unknown attribute 9999]\n")},
         {}},
        {"GetInfoText", [] { return TraceSQLGetInfo(kDbc, 17, gText, 100, &gTextLength); }, 0,
         {arg("UWORD", u16(17) + "<SQL_DBMS_NAME>\n") + arg("PTR", at(gText) + "\n"),
          arg("PTR", at(gText) + "[       9] \"Tessaline\"\n")},
         {}},
        {"GetInfoTextFailed", [] { return TraceSQLGetInfo(kDbc, 17, gText, 100, &gTextLength); }, -1, {},
         {"Tessaline"}},
        {"GetInfoSixteenBits", [] { return TraceSQLGetInfo(kDbc, 30, &gSmall, 2, &gTextLength); }, 0,
         {arg("UWORD", u16(30) + "<SQL_MAX_COLUMN_NAME_LEN>\n") +
          arg("PTR", u16(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&gSmall))) + "\n")},
         {}},
        {"GetFunctions", [] { return TraceSQLGetFunctions(kDbc, 1001, &gSupported); }, 0,
         {arg("UWORD", u16(1001) + "<SQL_API_SQLALLOCHANDLE>\n")}, {}},
        {"ColAttributesW",
         [] { return TraceSQLColAttributesW(kStmt, 1, 1, gText, 100, &gTextLength, &gNumeric); }, 0,
         {"\nENTER SQLColAttributesW \n", arg("UWORD", u16(1) + "<SQL_COLUMN_NAME>\n")}, {}},
        {"ColAttributeW",
         [] { return TraceSQLColAttributeW(kStmt, 1, 1001, gText, 100, &gTextLength, &gNumeric); }, 0,
         {"\nENTER SQLColAttributeW \n", arg("SQLSMALLINT", s16(1001) + "<SQL_DESC_COUNT>\n")}, {}},
        {"ColAttributesAnsi",
         [] { return TraceSQLColAttributes(kStmt, 1, 14, gText, 100, &gTextLength, &gNumeric); }, 0,
         {arg("UWORD", u16(14) + "<SQL_COLUMN_TYPE_NAME>\n")}, {}},
        {"BindParam",
         [] { return TraceSQLBindParam(kStmt, 1, 1, 12, 12, 0, gText, &gIndicator); }, 0,
         {arg("SQLSMALLINT", s16(1) + "<SQL_C_CHAR>\n") + arg("SQLSMALLINT", s16(12) + "<SQL_VARCHAR>\n") +
          arg("SQLINTEGER", s16(12) + "<SQL_VARCHAR>\n")},
         {}},
        {"BindCol", [] { return TraceSQLBindCol(kStmt, 1, 1, gText, 100, &gIndicator); }, 0,
         {arg("SWORD", s16(1) + "<SQL_C_CHAR>\n") + arg("PTR", p16(gText) + "\n")}, {}},
        {"GetDataText", [] { return TraceSQLGetData(kStmt, 1, 1, gText, 100, &gIndicator); }, 0,
         {arg("SWORD", s16(1) + "<SQL_C_CHAR>\n")}, {}},
        {"Fetch", [] { return TraceSQLFetch(kStmt); }, 100,
         {"\nENTER SQLFetch \n" + arg("HSTMT", " " + p16(kStmt) + "\n") + "\nEXIT  SQLFetch  with return code 100 "
                                                                            "(SQL_NO_DATA_FOUND)\n"},
         {}},
        {"ErrorStateOnEnter",
         [] { return TraceSQLError(kEnv, kDbc, kStmt, gState, &gNative, gState, 6, &gTextLength); }, -1,
         {"\nENTER SQLError \n", arg("UCHAR *", at(gState) + "(NYI)\n")}, {}},
        {"FetchScroll", [] { return TraceSQLFetchScroll(kStmt, 5, 3); }, 0,
         {arg("SQLSMALLINT", s16(5) + "<SQL_FETCH_ABSOLUTE>\n")}, {}},
        {"AllocHandle", [] { return TraceSQLAllocHandle(3, kDbc, nullptr); }, 0,
         {arg("SQLSMALLINT", s16(3) + "<SQL_HANDLE_STMT>\n")}, {}},
        {"SetEnvAttrVersion", [] { return TraceSQLSetEnvAttr(kEnv, 200, reinterpret_cast<SQLPOINTER>(3), 0); }, 0,
         {arg("SQLINTEGER", s16(200) + "<SQL_ATTR_ODBC_VERSION>\n") + arg("SQLPOINTER", "        3\n")}, {}},
        // A text attribute: its length argument is no length kind, so the
        // text is measured once it may be read.
        {"SetConnectAttrCatalog", [] { return TraceSQLSetConnectAttr(kDbc, 109, gCatalog, -3); }, 0,
         {arg("SQLINTEGER", s16(109) + "<SQL_ATTR_CURRENT_CATALOG>\n") + arg("SQLPOINTER", at(gCatalog) + "(NYI)\n"),
          arg("SQLPOINTER", at(gCatalog) + "[  2] \"db\"\n")},
         {}},
        {"SetStmtAttrRowStatus", [] { return TraceSQLSetStmtAttr(kStmt, 25, gText, 0); }, 0,
         {arg("SQLPOINTER", " " + p16(gText) + "\n")}, {}},
        {"BindParameter",
         [] { return TraceSQLBindParameter(kStmt, 1, 1, 1, 12, 10, 0, gText, 100, &gIndicator); }, 0,
         {arg("SWORD", s16(1) + "<SQL_PARAM_INPUT>\n") + arg("SWORD", s16(1) + "<SQL_C_CHAR>\n") +
          arg("SWORD", s16(12) + "<SQL_VARCHAR>\n")},
         {}},
        {"InternalAllocHandleStd", [] { return TraceSQLAllocHandleStd(1, nullptr, nullptr); }, 0,
         {"\nENTER SQLAllocHandleStd \n", arg("SQLSMALLINT", s16(1) + "\n")}, {"<SQL_HANDLE_ENV>"}},
        {"ConnectPassword",
         [] { return TraceSQLConnect(kDbc, gDsn, -3, gUser, -3, gPassword, -3); }, -1,
         {arg("UCHAR *", at(gDsn) + "[      -3] \"MemoryDSN\\x00\"\n"),
          arg("UCHAR *", at(gPassword) + "[      -3] \"*****\"\n") + arg("SWORD", s16(-3) + "\n")},
         {"s3cretPwd"}},
        {"ConnectPasswordCounted",
         [] { return TraceSQLConnect(managerConnection(), gDsn, 9, gUser, 6, gPassword, 9); }, 0,
         {arg("UCHAR *", at(gPassword) + "[       9] \"*****\"\n")}, {"s3cretPwd"}},
        {"DriverConnectInAndOut",
         [] {
             // The input has length -3, the mark for terminated text, so its line ends in \x00.
             // The output is counted by gConnOutLength and ends without it. The fragments in the
             // absent list are what would remain if masking ended too early.
             return TraceSQLDriverConnect(managerConnection(), nullptr, gConnIn, -3, gConnOut, 200, &gConnOutLength,
                                          0);
         }, 0,
         {arg("UCHAR *", at(gConnIn) + "[      -3] \"DSN=MemoryDSN;PWD=*****;UID=tracer;ApiKey=*****\\x00\"\n"),
          arg("UCHAR *", at(gConnOut) + "[      49] \"DSN=MemoryDSN;PWD=*****;UID=tracer;ApiKey=*****\"\n"),
          arg("UWORD", u16(0) + "<SQL_DRIVER_NOPROMPT>\n")},
         {"a;b", "}}c", "k9k9"}},
        {"BrowseConnect",
         [] { return TraceSQLBrowseConnect(managerConnection(), gConnIn, -3, gConnOut, 200, &gConnOutLength); }, 1,
         {"DSN=MemoryDSN;PWD=*****;UID=tracer;ApiKey=*****\"\n"}, {"a;b", "k9k9"}},
    };
}

class TraceHooks : public TraceFolder, public ::testing::WithParamInterface<HookCase> {};

TEST_P(TraceHooks, GoldenLines)
{
    const HookCase& c = GetParam();
    // Each row starts with a fresh trace, which is also why the first handle is 1.
    ASSERT_EQ(openPlain(), 0);
    const unsigned short handle = c.call();
    ASSERT_EQ(handle, 1);  // nothing else pending
    // This writes the EXIT part for the handle, including the values that are known only after the
    // call. Without it the trace would hold just the ENTER part.
    TraceReturn(handle, c.rc);
    TraceCloseLogFile();
    const std::string text = read(plainFile());
    // The expected texts are searched for and not compared with the whole file, so a row needs to
    // name only the lines it is about.
    for (const std::string& want : c.present)
        EXPECT_NE(text.find(want), std::string::npos) << "missing:\n" << want << "\nin:\n" << text;
    for (const std::string& unwanted : c.absent)
        EXPECT_EQ(text.find(unwanted), std::string::npos) << unwanted << " in:\n" << text;
    // Every ENTER has its EXIT with the code given.
    EXPECT_NE(text.find(" with return code " + std::to_string(c.rc) + " ("), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceHooks, ::testing::ValuesIn(hookCases()),
                         [](const ::testing::TestParamInfo<HookCase>& p) { return std::string(p.param.label); });

// A wide connect on a connection of Unicode type 1 shows its three texts as
// wide text, the authentication masked.
TEST_F(TraceFolder, WideConnectOnAUtf16Connection)
{
    ASSERT_EQ(openPlain(), 0);
    // Attribute 1064 is SQL_ATTR_APP_UNICODE_TYPE. Reporting its success tells the trace that wide
    // text on this connection has type 1, so this must come before the two wide connects.
    TraceReturn(TraceSQLSetConnectAttr(kDbc, 1064, reinterpret_cast<SQLPOINTER>(1), 0), 0);
    // The last letter lies outside ASCII and must appear as \x00E9, with four hex digits for the
    // 16-bit unit.
    SQLWCHAR dsn[] = {'M', 'e', 'm', 0xE9, 0};
    SQLWCHAR user[] = {'u', 0};
    SQLWCHAR password[] = {'p', 'w', 'x', 'y', 0};
    SQLWCHAR in[] = {'P', 'W', 'D', '=', 'p', 'w', 'x', 'y', ';', 'U', 'I', 'D', '=', 'u', 0};
    // Both connects are reported as failed. The handle is a made-up number, and a success would
    // have the trace ask it for information values.
    TraceReturn(TraceSQLConnectW(kDbc, dsn, -3, user, -3, password, -3), -1);
    TraceReturn(TraceSQLDriverConnectW(kDbc, nullptr, in, -3, nullptr, 0, nullptr, 0), -1);
    TraceCloseLogFile();
    const std::string text = read(plainFile());
    EXPECT_NE(text.find("\nENTER SQLConnectW \n"), std::string::npos) << text;
    EXPECT_NE(text.find(arg("WCHAR *", at(dsn) + "[      -3] L\"Mem\\x00E9\"\n")), std::string::npos) << text;
    EXPECT_NE(text.find(arg("WCHAR *", at(user) + "[      -3] L\"u\"\n")), std::string::npos) << text;
    EXPECT_NE(text.find(arg("WCHAR *", at(password) + "[      -3] L\"*****\"\n")), std::string::npos) << text;
    EXPECT_NE(text.find("L\"PWD=*****;UID=u\"\n"), std::string::npos) << text;
    // Wide text is printed as ordinary letters after the L, so a plain search finds the value if
    // either connect let it through.
    EXPECT_EQ(text.find("pwxy"), std::string::npos) << text;
}

// A hook with nothing else pending gets handle 1; the next pending one 2.
TEST_F(TraceFolder, HooksHandOutHandles)
{
    ASSERT_EQ(openPlain(), 0);
    const unsigned short first = TraceSQLFetch(kStmt);
    // The first call is still pending here, so the second one cannot have its handle.
    const unsigned short second = TraceSQLExecute(kStmt);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    // The calls end in reverse order, as nested calls do. Once both are finished, the next hook
    // starts again at 1.
    TraceReturn(second, 0);
    TraceReturn(first, 0);
    EXPECT_EQ(TraceSQLCancel(kStmt), 1);
    TraceReturn(1, 0);
}

// Hooks from eight threads at once: every call gets a handle and its ENTER
// and EXIT, while the threads teach the library Unicode types.  The threads
// suite also runs under ThreadSanitizer.
class TraceHookThreads : public TraceFolder {};

TEST_F(TraceHookThreads, EightThreadsCallHooks)
{
    ASSERT_EQ(openPlain(), 0);
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    // The threads only count failures, and the main thread checks the total after the joins.
    std::atomic<int> noHandle{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &noHandle] {
            // Each thread has a connection number of its own, from 0x10000 to 0x10007, so the
            // types learnt can be checked one by one at the end.
            auto* dbc = reinterpret_cast<SQLHDBC>(static_cast<std::uintptr_t>(0x10000 + t));
            for (int i = 0; i < kCalls; ++i) {
                const unsigned short set = TraceSQLSetConnectAttr(dbc, 1064, reinterpret_cast<SQLPOINTER>(1), 0);
                const unsigned short free = TraceSQLFreeStmt(kStmt, 0);
                // Handle 0 means that none was given. Each thread has at most two calls pending,
                // so sixteen at once is the most that the library has to serve.
                if (set == 0 || free == 0)
                    ++noHandle;
                // The inner call is finished first. Each handle goes back exactly once, or the
                // ENTER and EXIT counts below would differ.
                TraceReturn(free, 0);
                TraceReturn(set, 0);
            }
        });
    }
    // All threads must be done before the close, or late lines would arrive after the trace is
    // shut.
    for (auto& t : threads)
        t.join();
    TraceCloseLogFile();
    EXPECT_EQ(noHandle.load(), 0);
    const std::string text = read(plainFile());
    std::size_t enters = 0;
    std::size_t exits = 0;
    // The newline in the pattern ties each match to the start of a line, and the search goes on
    // one character after the last match.
    for (std::size_t at = text.find("\nENTER "); at != std::string::npos; at = text.find("\nENTER ", at + 1))
        ++enters;
    for (std::size_t at = text.find("\nEXIT  "); at != std::string::npos; at = text.find("\nEXIT  ", at + 1))
        ++exits;
    // Eight threads with 200 rounds of two hooks make 3,200 entries, and the same number of exits.
    // A lost or torn header line shows up as a lower count.
    EXPECT_EQ(enters, 2u * kThreads * kCalls);
    EXPECT_EQ(exits, 2u * kThreads * kCalls);
    // The lookups run with mutex_writebuf held. Keep the checks inside as EXPECT: a failing ASSERT
    // would return from the test with the mutex still locked.
    pthread_mutex_lock(&mutex_writebuf);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(traceUnicodeTypeOf(0x10000 + static_cast<std::uint64_t>(t)), 1);
    pthread_mutex_unlock(&mutex_writebuf);
}

// The text handed to the masking and the text that must come back, used for both the narrow and
// the wide form.
struct MaskCase {
    const char* in;
    const char* out;
};

class TraceSecretMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(TraceSecretMask, ConnectionStrings)
{
    const std::string in = GetParam().in;
    // The function is not told how large the output is, so the caller must provide enough. Masking
    // can lengthen the text: "PWD=;UID=u" has 10 characters and becomes "PWD=*****;UID=u" with 15.
    std::vector<unsigned char> out(4 * in.size() + 16);
    const std::size_t n = traceMaskConnectionString(reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                                                    out.data());
    // The result is taken by the returned count and not up to a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), GetParam().out);
    // The wide form masks the same way.
    std::vector<unsigned short> wideIn(in.begin(), in.end());
    // All samples are ASCII, so each character is one 16-bit unit and the same expected text
    // serves both forms.
    std::vector<unsigned short> wideOut(4 * in.size() + 16);
    const std::size_t w = traceMaskConnectionString(wideIn.data(), wideIn.size(), wideOut.data());
    EXPECT_EQ(std::string(wideOut.begin(), wideOut.begin() + static_cast<long>(w)), GetParam().out);
}

// The key may be in capitals or small letters, and names such as SessionToken or ApiKey count as
// secret too. An empty value is masked like a full one, so the trace does not tell that it was
// empty. A brace that is never closed takes the rest of the text with it. A word without an equals
// sign and an empty entry between semicolons stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Keys, TraceSecretMask,
    ::testing::Values(MaskCase{"DSN=a;UID=b;PWD=c", "DSN=a;UID=b;PWD=*****"},
                      MaskCase{"pwd=c;DSN=a", "pwd=*****;DSN=a"},
                      MaskCase{"Password={x;y}}z};Host=h", "Password=*****;Host=h"},
                      MaskCase{"SessionToken=t;ClientSecret=s;ApiKey=k", "SessionToken=*****;ClientSecret=*****;ApiKey=*****"},
                      MaskCase{"PWD=;UID=u", "PWD=*****;UID=u"}, MaskCase{"PWD={unclosed;UID=u", "PWD=*****"},
                      MaskCase{"DSN=a;;UID=b", "DSN=a;;UID=b"}, MaskCase{"novalue;PWD=p", "novalue;PWD=*****"},
                      MaskCase{"PWD", "PWD"}, MaskCase{"", ""}, MaskCase{"PWD= {p};X=1", "PWD=*****;X=1"}),
    [](const ::testing::TestParamInfo<MaskCase>& p) { return "Case" + std::to_string(p.index); });

} // namespace
