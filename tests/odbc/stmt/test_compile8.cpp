// Compiling through the 8-bit hook: the prepared text reaches the hook in the
// connection's 8-bit code page with its markers and CURRENT OF span at byte
// offsets, and whatever the hook leaves comes back as UTF-16 with every
// offset mapped again.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <unicode/ustring.h>

#include "odbc/sqltext/sqlstr.h"
#include "tests/odbc/conn/conn_access.h"
#include "tests/odbc/stmt/exec_statement.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "test_statement_hooks.h"

namespace {

// Checks that SQL text and its scan results survive a trip through a compile hook that works on
// 8-bit text. A recording statement copies what the hook receives, then fails, rewrites the object
// word or leaves the text alone. The table-driven suite scans a wide string itself and hands it to
// basePrepareCompile2; the prepare suites go through SQLPrepareW and look at the statement
// afterwards. The eightBitCompile declaration and the code-page settings must be in place before
// the compile, because they pick the hook and the converter.
std::u16string wide(const std::string& utf8)
{
    // UTF-8 never decodes to more UTF-16 units than it has bytes (four bytes give two units), so
    // this size suffices. The extra unit keeps &out[0] a real element when the input is empty.
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t n = 0;
    UErrorCode st = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(&out[0]), static_cast<int32_t>(out.size()), &n, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &st);
    // Malformed UTF-8 yields an empty string instead of a partly converted one.
    out.resize(U_SUCCESS(st) ? static_cast<size_t>(n) : 0);
    return out;
}

// The UTF-16LE bytes of UTF-8 text.
std::string utf16le(const std::string& utf8)
{
    std::string out;
    for (char16_t u : wide(utf8)) {
        // Low byte first: U+00E9 becomes E9 00.
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// Copies by count rather than to a terminator, so the zero bytes of the UTF-16LE case stay in.
std::string bytesOf(const unsigned char* p, KoSize n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Finds the expected marker offsets without the scanner. This works because no test text has a
// question mark inside a literal; such a text would need its offsets given by hand. Offsets are
// bytes for std::string and units for std::u16string.
template <class Text>
std::vector<KoSize> allQuestionMarks(const Text& text)
{
    std::vector<KoSize> out;
    for (KoSize i = 0; i < text.size(); ++i)
        if (text[i] == '?')
            out.push_back(i);
    return out;
}

// A vector lets EXPECT_EQ compare the offsets and print them on a mismatch.
std::vector<KoSize> markersOf(const KoArrayKOSIZE_T& a)
{
    std::vector<KoSize> out;
    for (KoSize i = 0; i < a.getCount(); ++i)
        out.push_back(a.getAt(i));
    return out;
}

// Records what the 8-bit hook is given and may put another object name in
// place of the one the text names.
class Compile8Statement : public ExecStatement {
public:
    Compile8Statement() = default;

    int prepareCompile(BaseSqlString* sql) override
    {
        ++compiles8;
        // Everything is copied before the replacement below, which alters the text and its offsets
        // in place.
        seen = bytesOf(sql->data, sql->length);
        seenKind = sql->codePage;
        seenVerb = sql->verb;
        seenMarkers = markersOf(sql->markers);
        seenSelectListMarkers = sql->selectListMarkers;
        // Position 0 stands for no span, which is unambiguous because the clause cannot begin a
        // statement.
        seenCurrentOf = sql->currentOfPosition == 0 ? "" : bytesOf(sql->data + sql->currentOfPosition,
                                                                   sql->currentOfLength);
        seenCursor = bytesOf(sql->cursorName.data, sql->cursorName.length);
        // The failure comes after the recording, so a failed call still counts in compiles8. The
        // diagnostic is added first, because the prepare is expected to report it.
        if (fail8) {
            addOdbcError(ODBC_42000);
            return 1;
        }
        // The new word may differ in length, so later markers move. In HookRenamesTheTable 3 bytes
        // become 14, and the first marker goes from byte 19 to byte 30; in UTF-16 it goes from
        // unit 17 to unit 25.
        if (!newObject.empty())
            return sql->replaceSubString(sql->objectWord, reinterpret_cast<const unsigned char*>(newObject.data()),
                                         newObject.size());
        return 0;
    }

    int compiles8 = 0;
    bool fail8 = false;
    std::string newObject;  // in the hook's code page
    std::string seen;
    koCPType seenKind = KO_CP_LOCALE;
    KoSqlVerb seenVerb = KO_VERB_NONE;
    std::vector<KoSize> seenMarkers;
    std::uint64_t seenSelectListMarkers = 0;
    std::string seenCurrentOf;
    std::string seenCursor;
};

// Marker offsets are not listed: the test derives them from the question marks in hookText and in
// result.
struct CompileCase {
    const char* name;
    std::string text;       // UTF-8
    int kind;               // the connection's 8-bit code-page kind
    std::int64_t appPage;   // its application code page
    std::string hookText;   // the bytes the hook is given
    std::string newObject;  // what the hook writes over the object word ("" nothing)
    std::string result;     // the UTF-16 text afterwards, as UTF-8
    std::string currentOf;  // the CURRENT OF span afterwards, "" none
    std::string cursor;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would print as raw
// bytes.
void PrintTo(const CompileCase& c, std::ostream* os) { *os << c.name; }

// Turns the declaration on for each case and leaves the code page to the test body.
class EightBitCompile : public ::testing::TestWithParam<CompileCase> {
protected:
    void SetUp() override
    {
        ConnAccess::settings(connection).declarations.eightBitCompile = true;
        statement = newTestStatement<Compile8Statement>(&connection);
        ASSERT_EQ(0, statement->initialize());
    }
    void TearDown() override
    {
        // SetUp can stop before a statement exists, hence the null check. The drop happens here
        // while the connection member is still alive.
        if (statement != nullptr)
            statement->SQLFreeStmt(SQL_DROP);
    }
    // Both values matter. In the table kind 3 gives UTF-8 and kind 2 UTF-16LE with page 4, kind 1
    // with page 4 gives Latin-1, and page 106 gives UTF-8 even with kind 1.
    void setCodePage(int kind, std::int64_t appPage)
    {
        ConnAccess::session(connection).resourceCodePage = static_cast<std::uint64_t>(kind);
        ConnAccess::settings(connection).IANAAppCodePage = appPage;
    }

    ExecConnection connection;
    Compile8Statement* statement = nullptr;
};

TEST_P(EightBitCompile, TextAndScanSurviveTheRoundTrip)
{
    const CompileCase& c = GetParam();
    setCodePage(c.kind, c.appPage);
    statement->newObject = c.newObject;
    std::u16string source = wide(c.text);
    BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(source.data()), static_cast<std::int64_t>(source.size()));
    sql.getVerb();
    // The compile does not get offsets from the test; it maps the ones this scan stores in sql.
    ASSERT_EQ(0, sql.scanSql(KO_SCAN_MARKERS | KO_SCAN_CURRENT_OF, nullptr));
    // Saved now because the compile updates sql in place; comparing later without these copies
    // would compare sql with itself.
    const KoSqlVerb verb = sql.verb;
    const std::uint64_t selectListMarkers = sql.selectListMarkers;

    ASSERT_EQ(0, statement->framework()->basePrepareCompile2(&sql)) << firstState(statement->framework()->getDiagnostics());
    EXPECT_EQ(1, statement->compiles8);
    EXPECT_EQ(0, statement->compiles);

    // What the hook was given: the text in the code page, byte offsets.
    EXPECT_EQ(c.hookText, statement->seen);
    // Byte offsets in the hook's encoding. In MarkersAfterThreeByteUtf8 the first marker is at
    // byte 17 here but at unit 13 in the UTF-16 text, since two characters take six bytes.
    EXPECT_EQ(allQuestionMarks(c.hookText), statement->seenMarkers);
    EXPECT_EQ(verb, statement->seenVerb);
    EXPECT_EQ(selectListMarkers, statement->seenSelectListMarkers);
    // The kind is checked just for the UTF-8 cases; the others are covered by the bytes
    // themselves.
    if (c.kind == 3 || c.appPage == 106) {
        EXPECT_EQ(KO_CP_UTF8, statement->seenKind);
    }

    // What came back: the hook's text in UTF-16, unit offsets.
    const std::u16string result = wide(c.result);
    EXPECT_EQ(result, std::u16string(reinterpret_cast<const char16_t*>(sql.data), sql.length));
    EXPECT_EQ(allQuestionMarks(result), markersOf(sql.markers));
    EXPECT_EQ(verb, sql.verb);
    EXPECT_EQ(selectListMarkers, sql.selectListMarkers);
    // The span is cut out by its stored position and length, so an offset left in bytes would show
    // as wrong text.
    const std::u16string span = sql.currentOfPosition == 0
                                    ? std::u16string()
                                    : std::u16string(reinterpret_cast<const char16_t*>(sql.data) + sql.currentOfPosition,
                                                     sql.currentOfLength);
    EXPECT_EQ(wide(c.currentOf), span);
    EXPECT_EQ(wide(c.cursor),
              std::u16string(reinterpret_cast<const char16_t*>(sql.cursorName.data), sql.cursorName.length));
    // The application's text is untouched.
    EXPECT_EQ(wide(c.text), source);
}

// Non-ASCII text is spelled in bytes. A hex escape takes in all hex digits that follow, so a
// letter from a to f right after one needs a split literal.
const CompileCase kCompiles[] = {
    {"AsciiUtf8", "SELECT a, ? FROM t WHERE b = ?", 3, 4, "SELECT a, ? FROM t WHERE b = ?", "",
     "SELECT a, ? FROM t WHERE b = ?", "", ""},
    {"AsciiLatin1", "SELECT a, ? FROM t WHERE b = ?", 1, 4, "SELECT a, ? FROM t WHERE b = ?", "",
     "SELECT a, ? FROM t WHERE b = ?", "", ""},
    {"MarkersAfterTwoByteLatin1", "SELECT '\xC3\xA9\xC3\xA9', ? FROM t WHERE b = ?", 1, 4,
     "SELECT '\xE9\xE9', ? FROM t WHERE b = ?", "", "SELECT '\xC3\xA9\xC3\xA9', ? FROM t WHERE b = ?", "", ""},
    {"MarkersAfterThreeByteUtf8", "SELECT '\xE2\x82\xAC\xE5\x90\x8D', ? FROM t WHERE b = ?", 3, 4,
     "SELECT '\xE2\x82\xAC\xE5\x90\x8D', ? FROM t WHERE b = ?", "",
     "SELECT '\xE2\x82\xAC\xE5\x90\x8D', ? FROM t WHERE b = ?", "", ""},
    {"MarkersAfterSurrogatePairAppPage", "SELECT '\xF0\x9F\x98\x80', ? FROM t WHERE b = ?", 1, 106,
     "SELECT '\xF0\x9F\x98\x80', ? FROM t WHERE b = ?", "", "SELECT '\xF0\x9F\x98\x80', ? FROM t WHERE b = ?", "",
     ""},
    {"CurrentOfMultiByteCursor", "UPDATE \xE8\xA1\xA8 SET a = ? WHERE CURRENT OF c\xC3\xBC\xE5\x90\x8D", 3, 4,
     "UPDATE \xE8\xA1\xA8 SET a = ? WHERE CURRENT OF c\xC3\xBC\xE5\x90\x8D", "",
     "UPDATE \xE8\xA1\xA8 SET a = ? WHERE CURRENT OF c\xC3\xBC\xE5\x90\x8D", "CURRENT OF c\xC3\xBC\xE5\x90\x8D",
     "c\xC3\xBC\xE5\x90\x8D"},
    {"HookRenamesTheTable", "UPDATE \xE8\xA1\xA8 SET a = ?, b = '\xC3\xA9' WHERE CURRENT OF c1", 3, 4,
     "UPDATE \xE8\xA1\xA8 SET a = ?, b = '\xC3\xA9' WHERE CURRENT OF c1", "sch\xC3\xA9ma.\xE8\xA1\xA8\xE5\x90\x8D",
     "UPDATE sch\xC3\xA9ma.\xE8\xA1\xA8\xE5\x90\x8D SET a = ?, b = '\xC3\xA9' WHERE CURRENT OF c1", "CURRENT OF c1",
     "c1"},
    {"Latin1ObjectName", "SELECT ? FROM \xC3\xA4 WHERE b = ?", 1, 4, "SELECT ? FROM \xE4 WHERE b = ?", "",
     "SELECT ? FROM \xC3\xA4 WHERE b = ?", "", ""},
    {"Ucs2Kind", "SELECT '\xC3\xA9', ? FROM t", 2, 4,
     utf16le("SELECT '\xC3\xA9', ? FROM t"), "",
     "SELECT '\xC3\xA9', ? FROM t", "", ""},
};

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Texts, EightBitCompile, ::testing::ValuesIn(kCompiles),
                         [](const ::testing::TestParamInfo<CompileCase>& i) { return std::string(i.param.name); });

// Leaves the declaration at its default, so a test must turn it on to reach the 8-bit hook.
class EightBitPrepare : public ::testing::Test {
protected:
    void SetUp() override
    {
        statement = newTestStatement<Compile8Statement>(&connection);
        ASSERT_EQ(0, statement->initialize());
        ConnAccess::session(connection).resourceCodePage = 3;
    }
    void TearDown() override
    {
        if (statement != nullptr)
            statement->SQLFreeStmt(SQL_DROP);
    }
    SQLRETURN prepare(const std::string& utf8)
    {
        // Kept in a member so that the buffer outlives the call; the length is passed explicitly,
        // without relying on a terminator.
        text = wide(utf8);
        return statement->SQLPrepareW(reinterpret_cast<SQLWCHAR*>(&text[0]), static_cast<SQLINTEGER>(text.size()));
    }

    ExecConnection connection;
    Compile8Statement* statement = nullptr;
    std::u16string text;
};

// The connection's declaration picks the hook; the other is never called.
TEST_F(EightBitPrepare, TheDeclarationPicksTheHook)
{
    ASSERT_EQ(SQL_SUCCESS, prepare("SELECT a FROM t WHERE b = ?"));
    EXPECT_EQ(1, statement->compiles);
    EXPECT_EQ(0, statement->compiles8);

    ConnAccess::settings(connection).declarations.eightBitCompile = true;
    ASSERT_EQ(SQL_SUCCESS, prepare("SELECT a FROM \xE8\xA1\xA8 WHERE b = ? AND c = ?"));
    // Still 1 from the first prepare: the wide hook was not called again.
    EXPECT_EQ(1, statement->compiles);
    EXPECT_EQ(1, statement->compiles8);
    EXPECT_EQ("SELECT a FROM \xE8\xA1\xA8 WHERE b = ? AND c = ?", statement->seen);
    // Both markers are counted although the table name before them takes three bytes.
    EXPECT_EQ(2u, stmtAccess(statement).numParams());
}

// The statement keeps the text the hook left, in UTF-16 with its markers.
TEST_F(EightBitPrepare, KeptTextIsTheHooksText)
{
    ConnAccess::settings(connection).declarations.eightBitCompile = true;
    ServiceOffers keeps;
    // Set before the prepare, which is when the text is kept.
    keeps.keepTextsWithMarkers = true;
    StmtScenario::serviceOffers(statement, keeps);
    // One byte becomes six, or two UTF-16 units, so the first marker is kept at unit 18 instead of
    // 17.
    statement->newObject = "\xE8\xA1\xA8\xE5\x90\x8D";
    ASSERT_EQ(SQL_SUCCESS, prepare("UPDATE t SET a = ?, b = '\xC3\xA9' WHERE c = ?"));
    const BaseSqlStringW* keptSql = stmtAccess(statement).keptSql();
    ASSERT_NE(nullptr, keptSql);
    const std::u16string kept(reinterpret_cast<const char16_t*>(keptSql->data), keptSql->length);
    EXPECT_EQ(wide("UPDATE \xE8\xA1\xA8\xE5\x90\x8D SET a = ?, b = '\xC3\xA9' WHERE c = ?"), kept);
    EXPECT_EQ(allQuestionMarks(kept), markersOf(keptSql->markers));
}

struct FailCase {
    const char* name;
    bool hookFails;
    std::int64_t appPage;
    std::string state;
};

class EightBitFailure : public EightBitPrepare, public ::testing::WithParamInterface<FailCase> {};

// A failing hook or a code page without a converter fails the prepare with
// its diagnostic.
TEST_P(EightBitFailure, PrepareFails)
{
    const FailCase& c = GetParam();
    ConnAccess::settings(connection).declarations.eightBitCompile = true;
    // Replaces the kind 3 of SetUp, which gives UTF-8 without regard to page 4 in the table above;
    // with kind 1 the application page decides the converter.
    ConnAccess::session(connection).resourceCodePage = 1;
    ConnAccess::settings(connection).IANAAppCodePage = c.appPage;
    statement->fail8 = c.hookFails;
    EXPECT_EQ(SQL_ERROR, prepare("SELECT a FROM t WHERE b = ?"));
    EXPECT_EQ(c.state, firstState(statement->framework()->getDiagnostics()));
    // Without a converter the prepare fails before the hook is reached, so the count stays 0.
    EXPECT_EQ(c.hookFails ? 1 : 0, statement->compiles8);
}

INSTANTIATE_TEST_SUITE_P(Cases, EightBitFailure,
                         ::testing::Values(FailCase{"HookFails", true, 4, "42000"},
                                           FailCase{"NoConverter", false, 999999, "HY000"}),
                         [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

} // namespace
