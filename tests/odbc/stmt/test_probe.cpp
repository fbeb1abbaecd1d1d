// The two optional text checks: long numeric literals of a select list
// replaced by a placeholder with a generated alias, and quoted literals of
// an INSERT or UPDATE held against their columns' lengths by a probe query
// on a hidden statement before the execution.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/ramgbvar.h"
#include "odbc/stmt/stmtprobe.h"
#include "tests/odbc/stmt/exec_statement.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// The pointer refers to the string's own buffer, with const cast away because the ODBC entry
// points take SQLWCHAR*. The string must therefore outlive the call. A temporary built from a
// literal lasts only to the end of the full expression that contains the call.
SQLWCHAR* w(const std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.c_str())); }

// Gives exactly one char per UTF-16 unit, so lengths and offsets stay the same. A unit of 128 or
// more turns into '?', and a surrogate pair into two of them.
std::string narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// ---- numeric-precision rewrite ----

struct RewriteCase {
    const char* name;
    const char* text;
    const char* expected;  // null: the text stays as it is
};

// A literal counts as long from 20 characters, sign and decimal point included: 19 digits stay,
// but 19 digits with a minus or a point are replaced. The alias number is the item's zero-based
// place in the select list, not a count of replacements, so SignCounts yields ALIAS1. An AS clause
// is dropped in favour of the generated alias. Arithmetic on a long literal, or an alias without
// AS, gives up the whole rewrite, even for items already accepted. A FROM inside parentheses does
// not end the list, and text after the outer FROM is copied untouched.
const RewriteCase kRewrites[] = {
    {"TwentyDigits", "SELECT 12345678901234567890 FROM t", "select 101234567890123456. AS NXVOR_NUMERIC_ALIAS0 FROM t"},
    {"NineteenDigits", "SELECT 1234567890123456789 FROM t", nullptr},
    {"TwentyFourDigits", "SELECT 123456789012345678901234 FROM t",
     "select 101234567890123456. AS NXVOR_NUMERIC_ALIAS0 FROM t"},
    {"SignCounts", "SELECT a, -1234567890123456789 FROM t",
     "select a, 101234567890123456. AS NXVOR_NUMERIC_ALIAS1 FROM t"},
    {"DecimalPoint", "SELECT 123456789.0123456789 FROM t",
     "select 101234567890123456. AS NXVOR_NUMERIC_ALIAS0 FROM t"},
    {"Parenthesised", "SELECT (12345678901234567890) FROM t",
     "select (101234567890123456.)  AS NXVOR_NUMERIC_ALIAS0 FROM t"},
    {"ParenthesisedSigned", "SELECT x, (-12345678901234567890) FROM t",
     "select x, (101234567890123456.)  AS NXVOR_NUMERIC_ALIAS1 FROM t"},
    {"AsClauseReplaced", "SELECT 12345678901234567890 AS big, 1 FROM t",
     "select 101234567890123456. AS NXVOR_NUMERIC_ALIAS0 , 1 FROM t"},
    {"TwoLiterals", "SELECT 11111111111111111111, 22222222222222222222 FROM t",
     "select 101234567890123456. AS NXVOR_NUMERIC_ALIAS0 , 101234567890123456. AS NXVOR_NUMERIC_ALIAS1 FROM t"},
    {"NoFrom", "SELECT 12345678901234567890", "select 101234567890123456. AS NXVOR_NUMERIC_ALIAS0 "},
    {"SubqueryFromNotTheEnd", "SELECT (SELECT 1 FROM u), 12345678901234567890 FROM t WHERE 12345678901234567890 = 1",
     "select (SELECT 1 FROM u), 101234567890123456. AS NXVOR_NUMERIC_ALIAS1 FROM t WHERE 12345678901234567890 = 1"},
    {"LowerCaseSelect", "select 12345678901234567890 from t",
     "select 101234567890123456. AS NXVOR_NUMERIC_ALIAS0 from t"},
    {"AdditionAbandons", "SELECT 12345678901234567890 + 1 FROM t", nullptr},
    {"AliasWithoutAsAbandons", "SELECT 12345678901234567890 big FROM t", nullptr},
    {"LaterAdditionAbandonsAll", "SELECT 11111111111111111111, 22222222222222222222 * 2 FROM t", nullptr},
    {"ShortLiteralWithAddition", "SELECT 1 + 12345678901234567890 FROM t", nullptr},
    {"NotSelect", "INSERT INTO t VALUES (12345678901234567890)", nullptr},
    {"NoLongLiteral", "SELECT a, 2, 'x' FROM t", nullptr},
    {"LongLiteralOnlyAfterFrom", "SELECT a FROM t WHERE a = 12345678901234567890", nullptr},
    {"QuotedDigits", "SELECT '12345678901234567890' FROM t", nullptr},
    {"Empty", "", nullptr},
};

// The connection is declared before the statement because members are initialized in that order
// and the statement's initializer takes the connection's address. TearDown drops the statement
// while the connection still exists.
class Rewrite : public ::testing::TestWithParam<RewriteCase> {
protected:
    void TearDown() override { statement->SQLFreeStmt(SQL_DROP); }
    ExecConnection connection;
    ExecStatement* statement = [this] {
        auto* s = newTestStatement<ExecStatement>(&connection);
        s->initialize();
        return s;
    }();
};

TEST_P(Rewrite, OutputAndUnchangedFlag)
{
    const RewriteCase& c = GetParam();
    const std::u16string text = wide(c.text);
    // Capacity counts UTF-16 units, not bytes. "SELECT 12345678901234567890 FROM t" has 34 units,
    // which gives 69, enough for the 57 units of its rewrite and the terminator. The extra unit
    // also keeps the allocation above zero for the empty text.
    KoSize capacity = 2 * text.size() + 1;
    auto* buffer = static_cast<KoWChar*>(ramAlloc(capacity * sizeof(KoWChar)));
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 0, capacity * sizeof(KoWChar));
    // The start value is neither 0 nor 1, so either expectation below passes only if the call has
    // really written the flag.
    std::uint32_t unchanged = 7;
    // Buffer and capacity go in by address because the call may put a larger allocation in their
    // place. After it, only the updated pointer may be read or freed.
    ASSERT_EQ(statement->framework()->parseSQLForNumericPrecisionGreaterThan38(reinterpret_cast<const KoWChar*>(text.c_str()),
                                                                  text.size(), &buffer, &capacity, &unchanged),
              0);
    if (c.expected == nullptr) {
        EXPECT_EQ(unchanged, 1u);
        // The list must be absent even where a long literal had already been found before the
        // rewrite was given up, as in LaterAdditionAbandonsAll.
        EXPECT_EQ(stmtAccess(statement).numericAliasList(), nullptr);
    } else {
        EXPECT_EQ(unchanged, 0u);
        EXPECT_EQ(narrow(reinterpret_cast<const char16_t*>(buffer)), c.expected);
        EXPECT_NE(stmtAccess(statement).numericAliasList(), nullptr);
    }
    ramFreeC(buffer);
}

// The case name becomes part of the test name, so names in the table must be unique and may hold
// only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, Rewrite, ::testing::ValuesIn(kRewrites),
                         [](const ::testing::TestParamInfo<RewriteCase>& p) { return std::string(p.param.name); });

// Lets one statement go through several rewrites, so that a test can look at the list a run leaves
// behind and at what the next run does to it.
class RewriteList : public ::testing::Test {
protected:
    void TearDown() override
    {
        ramFreeC(buffer);
        statement->SQLFreeStmt(SQL_DROP);
    }
    // Each run starts with a fresh zeroed buffer and releases the one before, which is null on the
    // first run. The text is kept in a member, so the units passed in stay valid after the return.
    // The buffer and capacity members may both differ afterwards from what was allocated here.
    int run(const char* text, std::uint32_t* unchanged)
    {
        source = wide(text);
        ramFreeC(buffer);
        capacity = 2 * source.size() + 1;
        buffer = static_cast<KoWChar*>(ramAlloc(capacity * sizeof(KoWChar)));
        std::memset(buffer, 0, capacity * sizeof(KoWChar));
        return statement->framework()->parseSQLForNumericPrecisionGreaterThan38(reinterpret_cast<const KoWChar*>(source.c_str()),
                                                                   source.size(), &buffer, &capacity, unchanged);
    }
    // A null pointer gets a text of its own, so a failed comparison shows whether a field was
    // missing or merely empty.
    static std::string textOf(const KoWChar* units)
    {
        return units == nullptr ? std::string("(null)") : narrow(reinterpret_cast<const char16_t*>(units));
    }

    ExecConnection connection;
    ExecStatement* statement = [this] {
        auto* s = newTestStatement<ExecStatement>(&connection);
        s->initialize();
        return s;
    }();
    std::u16string source;
    KoWChar* buffer = nullptr;
    KoSize capacity = 0;
};

// One node per select-list item, the replaced ones with their literal's
// digits, scale, length and position, the AS clause and alias kept.
TEST_F(RewriteList, RecordsEverySelectListItem)
{
    std::uint32_t unchanged = 1;
    // The second literal has 17 digits before the point and 4 after it: 21 digits, scale 4, and a
    // length of 22 because the point counts. The third has 21 digits and a sign, again 22
    // characters, with scale 0. Its parentheses belong to the item text but not to the literal
    // length.
    ASSERT_EQ(run("SELECT id, 12345678901234567.8901 AS amount, (-123456789012345678901) FROM t", &unchanged), 0);
    ASSERT_EQ(unchanged, 0u);
    std::vector<const KoNumericAlias*> nodes;
    for (const KoNumericAlias* n = stmtAccess(statement).numericAliasList(); n != nullptr; n = n->next)
        nodes.push_back(n);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(textOf(nodes[0]->itemText), "id");
    // An item that was not replaced still gets a node, marked by position -1, so the nodes line up
    // one to one with the select list.
    EXPECT_EQ(nodes[0]->position, -1);
    EXPECT_EQ(nodes[0]->hadAs, 0);
    EXPECT_EQ(textOf(nodes[1]->itemText), "12345678901234567.8901 AS amount");
    EXPECT_EQ(nodes[1]->digits, 21);
    EXPECT_EQ(nodes[1]->scale, 4);
    EXPECT_EQ(nodes[1]->literalLength, 22);
    // The position is zero-based, like the number in the generated alias, and so this is the
    // second item.
    EXPECT_EQ(nodes[1]->position, 1);
    EXPECT_EQ(nodes[1]->hadAs, 1);
    EXPECT_EQ(textOf(nodes[1]->aliasText), "amount");
    EXPECT_EQ(textOf(nodes[2]->itemText), "(-123456789012345678901)");
    EXPECT_EQ(nodes[2]->digits, 21);
    EXPECT_EQ(nodes[2]->scale, 0);
    EXPECT_EQ(nodes[2]->literalLength, 22);
    EXPECT_EQ(nodes[2]->position, 2);
    EXPECT_EQ(nodes[2]->aliasText, nullptr);
}

// The previous list goes at the start of every rewrite, also one that
// changes nothing.
TEST_F(RewriteList, EachRewriteDropsThePreviousList)
{
    std::uint32_t unchanged = 1;
    ASSERT_EQ(run("SELECT 12345678901234567890 FROM t", &unchanged), 0);
    // Without a list from the first run, the null check at the end would pass even if nothing had
    // been released.
    ASSERT_NE(stmtAccess(statement).numericAliasList(), nullptr);
    ASSERT_EQ(run("SELECT 1 FROM t", &unchanged), 0);
    EXPECT_EQ(unchanged, 1u);
    EXPECT_EQ(stmtAccess(statement).numericAliasList(), nullptr);
}

// Twenty-digit items give a longer result than twice the text plus one: the
// buffer grows instead of being overrun (the sanitizers watch the writes).
TEST_F(RewriteList, OutputLongerThanTwiceTheTextGrowsTheBuffer)
{
    std::string text = "SELECT ";
    std::string expected = "select ";
    // The source comes to 7 + 30 * 20 + 29 + 7 = 643 units, so run() allocates 1287. In the output
    // ten items take 44 units and twenty take 45, because their alias number has two digits. With
    // the commas, "select " and "FROM t" that makes 1382, or 1383 with the terminator.
    for (int i = 0; i < 30; ++i) {
        text += i == 0 ? "" : ",";
        text += "12345678901234567890";
        expected += i == 0 ? "" : ",";
        expected += "101234567890123456. AS NXVOR_NUMERIC_ALIAS" + std::to_string(i) + " ";
    }
    text += " FROM t";
    // No blank goes before FROM here because each replaced item already ends with one.
    expected += "FROM t";
    std::uint32_t unchanged = 1;
    ASSERT_EQ(run(text.c_str(), &unchanged), 0);
    ASSERT_EQ(unchanged, 0u);
    // Checks the premise of the test itself: if the literals or the alias were changed so that the
    // result fitted, growth would no longer be exercised.
    EXPECT_GT(expected.size() + 1, 2 * text.size() + 1);
    EXPECT_GE(capacity, expected.size() + 1);
    EXPECT_EQ(textOf(buffer), expected);
}


// The rewrite runs in SQLPrepareW and SQLExecDirectW when the statement's
// connection asks for it, and the compile hook sees the rewritten text.
struct EntryCase {
    const char* name;
    // True goes through SQLExecDirectW, false through SQLPrepareW alone.
    bool direct;
    bool rewrite;
    const char* expected;
};

const EntryCase kEntries[] = {
    {"PrepareOn", false, true, "select 101234567890123456. AS NXVOR_NUMERIC_ALIAS0 FROM t"},
    {"ExecDirectOn", true, true, "select 101234567890123456. AS NXVOR_NUMERIC_ALIAS0 FROM t"},
    {"PrepareOff", false, false, "SELECT 12345678901234567890 FROM t"},
    {"ExecDirectOff", true, false, "SELECT 12345678901234567890 FROM t"},
};

class RewriteEntry : public ::testing::TestWithParam<EntryCase> {
protected:
    void TearDown() override { statement->SQLFreeStmt(SQL_DROP); }
    ExecConnection connection;
    ExecStatement* statement = [this] {
        auto* s = newTestStatement<ExecStatement>(&connection);
        s->initialize();
        return s;
    }();
};

TEST_P(RewriteEntry, CompileHookSeesTheWorkingText)
{
    const EntryCase& c = GetParam();
    ServiceOffers offers;
    offers.rewriteNumeric = c.rewrite;
    // The setting has to be in place before the text is handed over, since the rewrite happens
    // inside the prepare or direct execution call.
    StmtScenario::serviceOffers(statement, offers);
    statement->results.push_back(ScriptResult{{{"X", SQL_NUMERIC, 20, 20, 0}}, 0});
    const std::u16string text = wide("SELECT 12345678901234567890 FROM t");
    // The two branches also cover both ways to give a length: SQL_NTS for a terminated text and an
    // explicit count of units.
    const SQLRETURN rc = c.direct ? statement->SQLExecDirectW(w(text), SQL_NTS)
                                  : statement->SQLPrepareW(w(text), static_cast<SQLINTEGER>(text.size()));
    ASSERT_EQ(rc, SQL_SUCCESS) << firstState(statement->framework()->getDiagnostics());
    EXPECT_EQ(narrow(statement->compiled), c.expected);
    // The alias list exists exactly when the rewrite was asked for, so code that reads results can
    // tell the two situations apart by the pointer.
    EXPECT_EQ(stmtAccess(statement).numericAliasList() != nullptr, c.rewrite);
    // The reset to the allocated state frees the list.
    ASSERT_EQ(statement->framework()->resetToAllocated(0, 0), 0);
    EXPECT_EQ(stmtAccess(statement).numericAliasList(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, RewriteEntry, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<EntryCase>& p) { return std::string(p.param.name); });

// A memory failure inside the rewrite fails the call with HY001 and leaves
// nothing behind.
TEST(RewriteMemory, FailureFailsThePrepare)
{
    ExecConnection connection;
    auto* statement = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(statement->initialize(), 0);
    ServiceOffers offers;
    offers.rewriteNumeric = true;
    StmtScenario::serviceOffers(statement, offers);
    const std::u16string text = wide("SELECT 12345678901234567890, 12345678901234567890 FROM t");
    // A late failure point may lie beyond the last allocation of the prepare, and that round then
    // succeeds. The flag makes sure that at least one round really failed, as otherwise the loop
    // would prove nothing.
    bool failedOnce = false;
    for (unsigned long n = 1; n < 12; ++n) {
        // The failure is armed only around the prepare and set back to 0 straight after it, so
        // that reading the diagnostics and the reset below are not hit by it.
        ramFailAllocationAfter(n);
        const SQLRETURN rc = statement->SQLPrepareW(w(text), SQL_NTS);
        ramFailAllocationAfter(0);
        if (rc == SQL_ERROR) {
            failedOnce = true;
            EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY001") << n;
        }
        // Puts the statement back to the allocated state after success and failure alike, so each
        // round prepares from the same starting point.
        statement->framework()->resetToAllocated(0, 0);
    }
    EXPECT_TRUE(failedOnce);
    statement->SQLFreeStmt(SQL_DROP);
}

// ---- column-size probe ----

struct ProbeColumn {
    const char* name;
    SQLSMALLINT type;
    // Reported as both the length and the octet length of the described column.
    SQLLEN length;
};

// The table "limits" of the probe connection.
const ProbeColumn kLimits[] = {
    {"A", SQL_VARCHAR, 5}, {"B", SQL_CHAR, 3}, {"N", SQL_INTEGER, 10}, {"W", SQL_WVARCHAR, 4},
    {"BIN", SQL_VARBINARY, 2}, {"G", -96, 3},
};

// Compares without regard to ASCII case, because the probe repeats column names as the user wrote
// them: "a" in the statement has to find "A" in the table. The length check first keeps b[i]
// within its text, and the casts matter because toupper is undefined for negative char values.
bool sameName(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Strips blanks only. A text of nothing but blanks comes back empty, which matches no column and
// so makes the hidden prepare fail.
std::string trim(const std::string& s)
{
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

class ProbeConnection;

// The hidden statement the probe makes: describes the columns its SELECT
// names from "limits" (at prepare or at execution), anything else fails.
class LimitsStatement : public BaseStatementHooks {
public:
    explicit LimitsStatement(ProbeConnection* owner);
    ~LimitsStatement() override;
    // Plays the server's part for the probe query: it records the text, checks its shape and
    // resolves the column names. The columns found are kept for describe(), which runs now or at
    // the execution.
    int prepareCompileW(BaseSqlStringW* sql) override;
    int executePreparedStmt(KoExecSets* sets) override;
    int setToAllocatedState(int) override { return 0; }
    void describe();

    // Not owned. The constructor and destructor both count on it, so the connection must outlive
    // each hidden statement.
    ProbeConnection* owner;
    // Points into the static kLimits table, in the order the query names the columns. That order
    // decides which literal is held against which column.
    std::vector<const ProbeColumn*> columns;
};

// Hands out the hidden statements and gathers what they did. The user's own statement is created
// directly by the fixture and is not counted in made or destroyed.
class ProbeConnection : public ExecConnection {
public:
    int allocStatement(BaseStatement** out) override
    {
        if (failAlloc) {
            addOdbcError(ODBC_HY001);
            *out = nullptr;
            return 1;
        }
        // The first argument is the connection the statement is created on, the second goes to the
        // LimitsStatement constructor as its owner. The caller receives the framework object, not
        // the hooks object.
        auto* hooks = newTestStatement<LimitsStatement>(this, this);
        *out = hooks != nullptr ? hooks->framework() : nullptr;
        return *out == nullptr ? 1 : 0;
    }

    // When false, the prepare succeeds without a description, and the columns become known only
    // through executePreparedStmt.
    bool describeAtPrepare = true;
    bool failAlloc = false;
    // Each query text given to a hidden prepare, the refused ones included.
    std::vector<std::string> probes;
    int made = 0;
    int destroyed = 0;
    int executions = 0;
};

// The constructor and destructor are defined here, after ProbeConnection, because they touch its
// counters and need the complete type.
LimitsStatement::LimitsStatement(ProbeConnection* o) : owner(o) { ++owner->made; }
LimitsStatement::~LimitsStatement() { ++owner->destroyed; }

int LimitsStatement::prepareCompileW(BaseSqlStringW* sql)
{
    const std::string text = narrow(std::u16string(reinterpret_cast<const char16_t*>(sql->data), sql->length));
    // Recorded before any check, so a test can also see the text of a query that is then refused,
    // such as the one on "other".
    owner->probes.push_back(text);
    columns.clear();
    const auto from = text.find(" FROM ");
    // For "SELECT n, b, a FROM limits WHERE 0=1" the FROM is found at offset 14 and the 13
    // characters from there must match. The blank after the table name is part of the comparison,
    // so a longer name that merely begins with "limits" is refused.
    if (text.compare(0, 7, "SELECT ") != 0 || from == std::string::npos ||
        text.compare(from, 13, " FROM limits ") != 0) {
        addOdbcError(ODBC_42000);
        return 1;
    }
    // The added comma closes the last name, so the loop needs no special step for it: "n, b, a"
    // becomes "n, b, a," and gives three names.
    std::string list = text.substr(7, from - 7) + ",";
    for (std::string::size_type at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
        const std::string name = trim(list.substr(at, comma - at));
        bool found = false;
        // The loop does not stop at the first match because "*" takes all columns, in table order.
        // An INSERT without a column list is paired in that order: first value with A, second with
        // B, third with N.
        for (const ProbeColumn& c : kLimits)
            if (name == "*" || sameName(name, c.name)) {
                columns.push_back(&c);
                found = true;
            }
        if (!found) {
            addOdbcError(ODBC_42000);
            return 1;
        }
    }
    if (owner->describeAtPrepare)
        describe();
    return 0;
}

int LimitsStatement::executePreparedStmt(KoExecSets*)
{
    ++owner->executions;
    describe();
    return 0;
}

// The count is set first so that the records exist before they are filled, and the framework is
// told of the result only once they are complete. Descriptor records are numbered from 1, hence i
// + 1.
void LimitsStatement::describe()
{
    stmtAccess(this).ird()->setCount(static_cast<std::uint16_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
        auto* rec = static_cast<BaseIRDRecord*>(stmtAccess(this).ird()->getRecord(static_cast<SQLSMALLINT>(i + 1)));
        rec->setType(columns[i]->type);
        rec->length = columns[i]->length;
        rec->octetLength = columns[i]->length;
    }
    framework()->resultDescribed(static_cast<std::uint16_t>(columns.size()));
}

struct ProbeCase {
    const char* name;
    const char16_t* text;
    const char* probe;  // the probe query, null: none is made
    const char* state;  // "" the execution goes on
};

// Lengths are counted in characters of the value: 'ab''cd' is 5 and fits A, 'ab''cde' is 6 and
// does not, and four surrogate pairs are 4 and fit W. N is not checked, so 12 digits pass its
// length of 10. An INSERT's column list goes into the probe as written, while an UPDATE's names
// are joined with bare commas after a split that ignores commas in parentheses. A value beyond the
// last column has nothing to be held against. Texts without a quoted literal to check cause no
// probe, malformed ones fail before any.
const ProbeCase kProbes[] = {
    {"VarcharTooLong", u"INSERT INTO limits (a) VALUES ('abcdef')", "SELECT a FROM limits WHERE 0=1", "22001"},
    {"VarcharFits", u"INSERT INTO limits (a) VALUES ('abcde')", "SELECT a FROM limits WHERE 0=1", ""},
    {"PairsByPosition", u"INSERT INTO limits (n, b, a) VALUES (1, 'abc', 'abcdef')",
     "SELECT n, b, a FROM limits WHERE 0=1", "22001"},
    {"NoColumnListStillEmpty", u"INSERT INTO limits VALUES ('abc', 'xyzw', 1)", "SELECT * FROM limits WHERE 0=1",
     "22001"},
    {"NoColumnListFits", u"insert limits values ('abc', 'xyz', 1)", "SELECT * FROM limits WHERE 0=1", ""},
    {"DoubledQuoteCountsOnce", u"INSERT INTO limits (a) VALUES ('ab''cd')", "SELECT a FROM limits WHERE 0=1", ""},
    {"DoubledQuoteTooLong", u"INSERT INTO limits (a) VALUES ('ab''cde')", "SELECT a FROM limits WHERE 0=1", "22001"},
    {"IntegerNotChecked", u"INSERT INTO limits (n) VALUES ('123456789012')", "SELECT n FROM limits WHERE 0=1", ""},
    {"WideTooLong", u"INSERT INTO limits (w) VALUES ('abcde')", "SELECT w FROM limits WHERE 0=1", "22001"},
    {"SurrogatePairsCountOnce", u"INSERT INTO limits (w) VALUES ('\U0001F600\U0001F600\U0001F600\U0001F600')",
     "SELECT w FROM limits WHERE 0=1", ""},
    {"BinaryTooLong", u"INSERT INTO limits (bin) VALUES ('abc')", "SELECT bin FROM limits WHERE 0=1", "22001"},
    {"GraphicNotCheckedWithoutSupport", u"INSERT INTO limits (g) VALUES ('abcd')", "SELECT g FROM limits WHERE 0=1",
     ""},
    {"SecondRowTooLong", u"INSERT INTO limits (a, b) VALUES ('a', 'b'), ('abcdef', 'b')",
     "SELECT a, b FROM limits WHERE 0=1", "22001"},
    {"MoreValuesThanColumns", u"INSERT INTO limits (b) VALUES ('abc', 'abcdefgh')", "SELECT b FROM limits WHERE 0=1",
     ""},
    {"UpdateSplitOutsideParentheses", u"UPDATE limits SET a='x', b=(1,2) WHERE n = 1",
     "SELECT a,b FROM limits WHERE 0=1", ""},
    {"UpdateSecondAssignmentTooLong", u"UPDATE limits SET n=(1,2), b='abcd' WHERE a = 'abcdefgh'",
     "SELECT n,b FROM limits WHERE 0=1", "22001"},
    {"UpdateWhereLiteralNotChecked", u"UPDATE limits SET a = 'ab' WHERE b = 'abcdefgh'",
     "SELECT a FROM limits WHERE 0=1", ""},
    {"UpdateStatistics", u"UPDATE STATISTICS limits", nullptr, ""},
    {"SelectNotProbed", u"SELECT * FROM limits WHERE a = 'abcdefgh'", nullptr, ""},
    {"NoQuotedLiteral", u"INSERT INTO limits (n) VALUES (5)", nullptr, ""},
    {"InsertSelect", u"INSERT INTO limits (a) SELECT 'abcdefgh' FROM t", nullptr, ""},
    {"InsertWithoutTable", u"INSERT INTO", nullptr, "HY000"},
    {"InsertParenthesisFirst", u"INSERT INTO (a) VALUES ('x')", nullptr, "HY000"},
    {"ProbeRefusedByServer", u"INSERT INTO other (a) VALUES ('x')", "SELECT a FROM other WHERE 0=1", "42000"},
};

// Runs an ordinary statement on a ProbeConnection with the size probe switched on. The
// connection's counters show what the hidden statements did, and the statement's own executions
// show whether the user's text got through.
class Probe : public ::testing::Test {
protected:
    void SetUp() override
    {
        statement = newTestStatement<ExecStatement>(&connection);
        ASSERT_EQ(statement->initialize(), 0);
        ServiceOffers offers;
        offers.columnSizeProbe = true;
        StmtScenario::serviceOffers(statement, offers);
        statement->rowsPerExecution = {1};
    }
    void TearDown() override
    {
        // The drop comes before the comparison, so that a hidden statement released only together
        // with its parent would be counted as well.
        statement->SQLFreeStmt(SQL_DROP);
        // Every hidden statement was reset and destroyed, on every path.
        EXPECT_EQ(connection.made, connection.destroyed);
    }
    // The temporary string made from the argument lives until SQLExecDirectW has returned, which
    // is enough for a call that both prepares and executes.
    SQLRETURN exec(const char16_t* text) { return statement->SQLExecDirectW(w(text), SQL_NTS); }
    std::string state() { return firstState(statement->framework()->getDiagnostics()); }

    ProbeConnection connection;
    ExecStatement* statement = nullptr;
};

class ProbeTable : public Probe, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTable, RefusesOnlyOversizedLiterals)
{
    const ProbeCase& c = GetParam();
    const SQLRETURN rc = exec(c.text);
    // An empty state means the check lets the text pass and it runs exactly once. In the other
    // cases the error must come before the user's statement is executed, so its count stays at 0.
    if (c.state[0] == 0) {
        EXPECT_EQ(rc, SQL_SUCCESS) << state();
        EXPECT_EQ(statement->executions, 1);
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(statement->executions, 0);
    }
    if (c.probe == nullptr) {
        EXPECT_TRUE(connection.probes.empty());
        EXPECT_EQ(connection.made, 0);
    } else {
        // Stops the test when there is no probe, because the next line reads the first element.
        ASSERT_EQ(connection.probes.size(), 1u);
        EXPECT_EQ(connection.probes[0], c.probe);
        EXPECT_EQ(connection.made, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeTable, ::testing::ValuesIn(kProbes),
                         [](const ::testing::TestParamInfo<ProbeCase>& p) { return std::string(p.param.name); });

TEST_F(Probe, InvalidTextSaysSo)
{
    ASSERT_EQ(exec(u"INSERT"), SQL_ERROR);
    // Diagnostic records are numbered from 1, so this is the first one.
    KoError* record = statement->framework()->getDiagnostics()->getErrorAtPos(1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(state(), "HY000");
    const KoWChar* message = record->getErrorTextW();
    ASSERT_NE(message, nullptr);
    EXPECT_NE(narrow(reinterpret_cast<const char16_t*>(message)).find("Invalid SQL String"), std::string::npos);
    EXPECT_EQ(statement->executions, 0);
}

// Graphic types are checked only on a connection that supports them.
TEST_F(Probe, GraphicCheckedWithSupport)
{
    ServiceOffers offers;
    // Only the graphic support is named here, and the probe switched on in SetUp is still expected
    // to run. The literal has 4 characters against the 3 of G, the same text that passes in the
    // table without this support.
    offers.graphicAsCharacter = true;
    StmtScenario::serviceOffers(statement, offers);
    EXPECT_EQ(exec(u"INSERT INTO limits (g) VALUES ('abcd')"), SQL_ERROR);
    EXPECT_EQ(state(), "22001");
    EXPECT_EQ(statement->executions, 0);
}

// Without a description from the preparation the probe executes its query,
// which reads nothing: it always ends in WHERE 0=1.
TEST_F(Probe, DescriptionOnlyFromTheExecution)
{
    connection.describeAtPrepare = false;
    EXPECT_EQ(exec(u"INSERT INTO limits VALUES ('abcdef')"), SQL_ERROR);
    EXPECT_EQ(state(), "22001");
    // This counts executions of the hidden statement. The user's statement has a counter of its
    // own.
    EXPECT_EQ(connection.executions, 1);
    ASSERT_EQ(connection.probes.size(), 1u);
    EXPECT_EQ(connection.probes[0], "SELECT * FROM limits WHERE 0=1");
}

TEST_F(Probe, DescriptionFromThePreparationIsNotExecuted)
{
    // The same text and the same refusal as in the test before, but the description made at the
    // prepare is enough, so the hidden query is never run.
    EXPECT_EQ(exec(u"INSERT INTO limits VALUES ('abcdef')"), SQL_ERROR);
    EXPECT_EQ(connection.executions, 0);
}

TEST_F(Probe, NotWithAsyncEnabled)
{
    Marks async;
    async.optionOn = KO_OPT_ASYNC;
    StmtScenario::marked(statement, async);
    // The literal is too long for A and would be refused with 22001 by the probe. Success
    // therefore shows that the check was skipped, not that the value fitted.
    EXPECT_EQ(exec(u"INSERT INTO limits (a) VALUES ('abcdef')"), SQL_SUCCESS);
    EXPECT_TRUE(connection.probes.empty());
    EXPECT_EQ(statement->executions, 1);
}

TEST_F(Probe, OffUnlessTheConnectionAsks)
{
    ServiceOffers offers;
    offers.columnSizeProbe = false;
    StmtScenario::serviceOffers(statement, offers);
    EXPECT_EQ(exec(u"INSERT INTO limits (a) VALUES ('abcdef')"), SQL_SUCCESS);
    EXPECT_TRUE(connection.probes.empty());
    EXPECT_EQ(connection.made, 0);
}

TEST_F(Probe, NoHiddenStatementFailsTheExecution)
{
    // The literal fits its column, so the missing hidden statement is the only reason for the
    // failure. An execution whose check cannot be made is refused rather than let through
    // unchecked.
    connection.failAlloc = true;
    EXPECT_EQ(exec(u"INSERT INTO limits (a) VALUES ('abc')"), SQL_ERROR);
    EXPECT_EQ(state(), "HY001");
    EXPECT_EQ(statement->executions, 0);
}

// A prepared statement is probed before each execution.
TEST_F(Probe, EveryExecutionOfAPreparedStatement)
{
    ASSERT_EQ(statement->SQLPrepareW(w(u"INSERT INTO limits (a) VALUES ('abc')"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    // Two executions give two probes, so the prepare alone makes none.
    EXPECT_EQ(connection.probes.size(), 2u);
    EXPECT_EQ(statement->executions, 2);
}

// A parameter's value is the server's to check: only literals are held.
TEST_F(Probe, ParameterMarkerNeverChecked)
{
    static char value[] = "abcdefghij";
    static SQLLEN length = 10;
    // The parameter is described directly in the descriptors, without SQLBindParameter. Both
    // counts must be set first, since record 1 is fetched and filled right after.
    ASSERT_EQ(stmtAccess(statement).apd()->setCount(1), 0);
    ASSERT_EQ(stmtAccess(statement).ipd()->setCount(1), 0);
    auto* a = static_cast<BaseAXDRecord*>(stmtAccess(statement).apd()->getRecord(1));
    auto* r = static_cast<BaseIPDRecord*>(stmtAccess(statement).ipd()->getRecord(1));
    a->type = SQL_C_CHAR;
    a->dataPtr = value;
    a->octetLength = sizeof value;
    // One variable serves as length and indicator. Its 10 is the length of the value without the
    // terminator, which sizeof above includes.
    a->octetLengthPtr = &length;
    a->indicatorPtr = &length;
    r->setType(SQL_VARCHAR);
    r->precision = 10;
    r->length = 10;
    r->paramTypeInEffect = SQL_PARAM_INPUT;
    // The quoted 'abc' is there on purpose: without a quoted literal no probe would be made and
    // the marker would never meet the check. The bound value has 10 characters against the 5 of A
    // and still passes.
    EXPECT_EQ(exec(u"INSERT INTO limits (b, a) VALUES ('abc', ?)"), SQL_SUCCESS) << state();
    EXPECT_EQ(connection.probes.size(), 1u);
    EXPECT_EQ(statement->executions, 1);
}

}  // namespace
