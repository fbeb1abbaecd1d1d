// Multi-row insert: INSERT texts against their segments, and the text the
// writer sends for rows of values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/sqltext/mrinsert.h"
#include "tests/odbc/sqltext/sqltext_support.h"

namespace {

// The tests feed INSERT texts to a multi-row insert and check how it splits them into segments,
// which texts it refuses, and what it sends once rows are written. Control runs from init through
// parseSQL and one writeData per parameter to flush, and the finished text reaches the recording
// statement defined here. The insert's buffer size can be set per test, which decides whether rows
// gather until flush or go out earlier. Diagnostics are read through a scope object in each test,
// next to the return codes.
class RecordingStatement : public BaseMultiRowStatement {
public:
    // The text is recorded before the failure switch is looked at, so a refused execution still
    // shows up in sent.
    int executeMultiRow(const unsigned char* text, KoSize length) override
    {
        sent.emplace_back(reinterpret_cast<const char*>(text), length);
        if (fail) {
            addOdbcError(60);
            return 1;
        }
        return 0;
    }
    std::vector<std::string> sent;
    bool fail = false;
};

class TestInsert : public BaseMultiRowInsert {
public:
    // Gives the insert a new buffer of batch bytes and sets its length back to zero. Since batch
    // is read here, a test has to set it before the insert first asks for a buffer.
    int prepareOutput() override
    {
        output.unInitialize();
        if (output.initialize(batch, KO_CP_UTF8) != 0)
            return 1;
        output.length = 0;
        ++prepared;
        return 0;
    }
    // Segment 0 is the text up to and including VALUES, which every sent text has to start with.
    int copyFirstSegment() override { return copySegment(0); }
    // Counts the calls and ignores the argument.
    void setAlreadyExecuted(int) override { ++executedMarks; }

    // Cuts segment i out of the insert's own copy of the SQL. Nothing checks i here, so it must
    // stay below segmentStart.getCount().
    std::string segment(KoSize i) const
    {
        return std::string(reinterpret_cast<const char*>(sql.data + segmentStart.getAt(i)), segmentLength.getAt(i));
    }
    // The front of the output buffer up to pendingLength: segment 0 and the complete rows that
    // have not been sent successfully.
    std::string pending() const
    {
        return std::string(reinterpret_cast<const char*>(output.data), pendingLength);
    }

    KoSize batch = 4096;
    int prepared = 0;
    int executedMarks = 0;
};

struct ParseCase {
    // Becomes the suffix of the test name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    std::vector<std::string> segments;
    // Offset of the marker inside a function segment, else 0. In "f(?, 1)" the marker is at 2; a
    // bare "?" and a literal both give 0.
    std::vector<KoSize> markers;  // per segment
    std::string table;
    std::string columns;
    unsigned parameters;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, SplitsAroundTheMarkers)
{
    const ParseCase& c = GetParam();
    DiagScope diag;
    std::u16string source = u16(c.text);
    BaseSqlStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    TestInsert ins;
    ASSERT_EQ(0, ins.parseSQL(text));
    // parseSQL also returns 0 for a text it refuses, so only the state tells that the text was
    // accepted.
    ASSERT_EQ(BaseMultiRowInsert::STATE_PARSED, ins.state) << c.name << ": " << (diag.count() ? "error" : "");
    std::vector<std::string> segments;
    std::vector<KoSize> markers;
    for (KoSize i = 0; i < ins.segmentStart.getCount(); ++i) {
        segments.push_back(ins.segment(i));
        markers.push_back(ins.segmentMarker.getAt(i));
    }
    EXPECT_EQ(c.segments, segments);
    EXPECT_EQ(c.markers, markers);
    EXPECT_EQ(c.table, std::string(reinterpret_cast<const char*>(ins.sql.data + ins.tableStart), ins.tableLength));
    EXPECT_EQ(c.columns,
              std::string(reinterpret_cast<const char*>(ins.sql.data + ins.columnsStart), ins.columnsLength));
    EXPECT_EQ(c.parameters, ins.parameterCount());
    // A function counts only when it holds a marker: now() leaves its entry at 0 and
    // containsScalarFunctions() false.
    bool functions = false;
    for (KoSize m : markers)
        functions = functions || m != 0;
    EXPECT_EQ(functions, ins.containsScalarFunctions());
    EXPECT_EQ(0u, diag.count());
}

// Blanks and comments around a value stay out of its segment, while those before VALUES stay in
// segment 0. A question mark inside a comment or a quoted string is no parameter, so
// QuotedTableAndComments has one.
const ParseCase kParses[] = {
    {"ColumnList", "INSERT INTO t (a, b) VALUES (?, ?)", {"INSERT INTO t (a, b) VALUES", "?", "?"}, {0, 0, 0}, "t",
     "(a, b)", 2},
    {"LiteralAndFunction", "INSERT INTO t VALUES (?, 5, f(?, 1))", {"INSERT INTO t VALUES", "?", "5", "f(?, 1)"},
     {0, 0, 0, 2}, "t", "", 2},
    {"SchemaTableWithoutColumns", "insert into s.t values ('x''y', -1, a + 2, ?)",
     {"insert into s.t values", "'x''y'", "-1", "a + 2", "?"}, {0, 0, 0, 0, 0}, "s.t", "", 1},
    {"QuotedTableAndComments", "INSERT /* c */ INTO \"my t\" (\"a\") VALUES ( ? /* ? */ , 'a?' ) -- end",
     {"INSERT /* c */ INTO \"my t\" (\"a\") VALUES", "?", "'a?'"}, {0, 0, 0}, "\"my t\"", "(\"a\")", 1},
    {"FunctionWithoutMarker", "INSERT INTO t VALUES (now(), ?)", {"INSERT INTO t VALUES", "now()", "?"}, {0, 0, 0},
     "t", "", 1},
    {"NonLatin", "INSERT INTO \xE8\xA1\xA8 (\xE5\x88\x97) VALUES (?)",
     {"INSERT INTO \xE8\xA1\xA8 (\xE5\x88\x97) VALUES", "?"}, {0, 0}, "\xE8\xA1\xA8", "(\xE5\x88\x97)", 1},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseTable, ::testing::ValuesIn(kParses),
                         [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

struct RefusedCase {
    const char* name;
    std::string text;
    // An empty string means the end of the text. For "INSERT t VALUES (?)" the offset is 19 - 12 =
    // 7, the position of t.
    std::string stopsAt;  // the text from the offset reported
};

class ParseRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ParseRefused, Posts6138WithTheOffset)
{
    const RefusedCase& c = GetParam();
    DiagScope diag;
    std::u16string source = u16(c.text);
    BaseSqlStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    TestInsert ins;
    ASSERT_EQ(0, ins.parseSQL(text));
    EXPECT_EQ(BaseMultiRowInsert::STATE_RESET, ins.state) << c.name;
    EXPECT_EQ(std::vector<int>{60}, diag.states());
    ASSERT_EQ(std::vector<unsigned short>{6138}, diag.messages());
    EXPECT_EQ(c.text.size() - c.stopsAt.size(), ins.failedAt);
    // Markers met before the refusal are not kept, as in MissingComma, where one was already read.
    EXPECT_EQ(0u, ins.parameterCount());
}

// A marker must be a whole value or sit inside a function call: "a + 2" parses in the table above,
// but "a + ?" stops at the marker.
const RefusedCase kRefused[] = {
    {"Update", "UPDATE t SET a = ?", "UPDATE t SET a = ?"},
    {"NoInto", "INSERT t VALUES (?)", "t VALUES (?)"},
    {"NoValues", "INSERT INTO t (a)", ""},
    {"NoValueList", "INSERT INTO t VALUES ?", "?"},
    {"MissingComma", "INSERT INTO t VALUES (? ?)", "?)"},
    {"SecondValues", "INSERT INTO t VALUES (VALUES)", "VALUES)"},
    {"EscapeAsValue", "INSERT INTO t VALUES ({fn x()})", "{fn x()})"},
    {"MarkerInExpression", "INSERT INTO t VALUES (a + ?)", "?)"},
    {"SecondRow", "INSERT INTO t VALUES (?), (?)", ", (?)"},
    {"SelectSource", "INSERT INTO t SELECT a FROM u", ""},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseRefused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// A value: SQL type, bytes, null flag.
struct Value {
    // Decides the quoting: in these tests 12 comes out as a quoted string, and 4, 8 and -5 as bare
    // numbers.
    int type;
    std::string bytes;
    // Takes precedence over bytes, so a null number may have empty bytes, which would otherwise be
    // refused.
    bool isNull;
};

// Parameter numbers start at 1. The first failing write ends the row and its code is returned,
// leaving the row incomplete.
int writeRow(TestInsert& ins, const std::vector<Value>& row, int escapeStrings)
{
    for (unsigned p = 0; p < row.size(); ++p) {
        const Value& v = row[p];
        int rc = ins.writeData(p + 1, v.type, reinterpret_cast<const unsigned char*>(v.bytes.data()), v.bytes.size(),
                               v.isNull, escapeStrings, 0);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// True only if the text was accepted, not merely parsed without an error code. The source string
// ends with this call, so later writes rely on what the insert holds itself.
bool parse(TestInsert& ins, const std::string& sql)
{
    std::u16string source = u16(sql);
    BaseSqlStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    return ins.parseSQL(text) == 0 && ins.state == BaseMultiRowInsert::STATE_PARSED;
}

TEST(MultiRowWrite, ValuesBecomeLiterals)
{
    DiagScope diag;
    RecordingStatement stmt;
    TestInsert ins;
    ins.init(&stmt);
    ASSERT_TRUE(parse(ins, "INSERT INTO t (a, b) VALUES (?, ?)"));
    ASSERT_EQ(0, writeRow(ins, {{4, "1", false}, {12, "O'Brien", false}}, 1));
    // The explicit length 5 keeps the zero byte and the c behind it. With escapeStrings set, the
    // backslash is doubled, the zero byte becomes two backslashes and 000, and the literal gets an
    // E prefix. O'Brien above has neither, so it only gets its quote doubled.
    ASSERT_EQ(0, writeRow(ins, {{4, "", true}, {12, std::string("a\\b\0c", 5), false}}, 1));
    // Without escapeStrings the backslash is still doubled, but no E is put in front.
    ASSERT_EQ(0, writeRow(ins, {{8, "-1.5E+3", false}, {12, "a\\b", false}}, 0));
    EXPECT_TRUE(stmt.sent.empty());
    ASSERT_EQ(0, ins.flush());
    ASSERT_EQ(1u, stmt.sent.size());
    EXPECT_EQ("INSERT INTO t (a, b) VALUES(1,'O''Brien'),(null,E'a\\\\b\\\\000c'),(-1.5E+3,'a\\\\b')", stmt.sent[0]);
    EXPECT_EQ(0u, diag.count());
}

TEST(MultiRowWrite, FunctionAndLiteralSegments)
{
    DiagScope diag;
    RecordingStatement stmt;
    TestInsert ins;
    ins.init(&stmt);
    // Only the two markers take values. The writer itself repeats 5 and 'k' in each row, and puts
    // the second value at offset 2 of the function segment, giving f(2, 1).
    ASSERT_TRUE(parse(ins, "INSERT INTO t VALUES (?, 5, f(?, 1), 'k')"));
    ASSERT_EQ(0, writeRow(ins, {{12, "x", false}, {4, "2", false}}, 0));
    ASSERT_EQ(0, writeRow(ins, {{12, "y", false}, {4, "3", false}}, 0));
    ASSERT_EQ(0, ins.flush());
    ASSERT_EQ(1u, stmt.sent.size());
    EXPECT_EQ("INSERT INTO t VALUES('x',5,f(2, 1),'k'),('y',5,f(3, 1),'k')", stmt.sent[0]);
}

TEST(MultiRowWrite, NumbersAreCheckedBeforeGoingUnquoted)
{
    // A number goes into the text without quotes, so anything beyond a plain numeric literal would
    // be read as SQL. Even a trailing blank is refused.
    const char* bad[] = {"1); DROP TABLE t; --", "", "-", "1e", "1.2.3", "0x10", "1 ", "'1'"};
    for (const char* v : bad) {
        DiagScope diag;
        RecordingStatement stmt;
        TestInsert ins;
        ins.init(&stmt);
        ASSERT_TRUE(parse(ins, "INSERT INTO t VALUES (?)"));
        EXPECT_EQ(1, writeRow(ins, {{4, v, false}}, 0)) << v;
        EXPECT_EQ(std::vector<int>{41}, diag.states()) << v;
    }
    // A sign, an exponent, and a missing digit group on one side of the point are all accepted.
    const char* good[] = {"0", "+12", "-3.25", ".5", "5.", "1e10", "2.5E-3"};
    for (const char* v : good) {
        DiagScope diag;
        RecordingStatement stmt;
        TestInsert ins;
        ins.init(&stmt);
        ASSERT_TRUE(parse(ins, "INSERT INTO t VALUES (?)"));
        EXPECT_EQ(0, writeRow(ins, {{-5, v, false}}, 0)) << v;
        EXPECT_EQ(0u, diag.count()) << v;
    }
}

TEST(MultiRowWrite, FullBatchesAreSentAndTheRowGoesOn)
{
    DiagScope diag;
    RecordingStatement stmt;
    TestInsert ins;
    ins.batch = 1200;
    ins.init(&stmt);
    ASSERT_TRUE(parse(ins, "INSERT INTO t VALUES (?, ?)"));
    std::string big(60, 'x');
    std::vector<std::string> rows;
    // Rows take 66 or 67 bytes, 2709 in all with their commas, so batches of 1200 need at least
    // three texts.
    for (int r = 0; r < 40; ++r) {
        std::string a = std::to_string(r);
        ASSERT_EQ(0, writeRow(ins, {{4, a, false}, {12, big, false}}, 0)) << r;
        rows.push_back("(" + a + ",'" + big + "')");
    }
    ASSERT_EQ(0, ins.flush());
    EXPECT_FALSE(ins.gaveUp());
    ASSERT_GT(stmt.sent.size(), 1u);
    // Every text is segment 0 and complete rows; together they hold every row once, in order.
    std::string all;
    for (const std::string& s : stmt.sent) {
        ASSERT_EQ(0u, s.find("INSERT INTO t VALUES(")) << s;
        EXPECT_LE(s.size(), ins.batch);
        EXPECT_EQ(')', s.back());
        // No comma is sent between the last row of one text and the first of the next, so it is
        // put back here before comparing.
        all += (all.empty() ? "" : ",") + s.substr(std::string("INSERT INTO t VALUES").size());
    }
    std::string expected;
    for (const std::string& r : rows)
        expected += (expected.empty() ? "" : ",") + r;
    EXPECT_EQ(expected, all);
    EXPECT_EQ(0u, diag.count());
}

TEST(MultiRowWrite, ValueThatDoesNotFitSendsPendingRowsFirst)
{
    DiagScope diag;
    RecordingStatement stmt;
    TestInsert ins;
    ins.batch = 3000;
    ins.init(&stmt);
    ASSERT_TRUE(parse(ins, "INSERT INTO t VALUES (?, ?)"));
    ASSERT_EQ(0, writeRow(ins, {{4, "1", false}, {12, "a", false}}, 0));
    // The second row's text value needs more room than is left after row 1,
    // and fits behind segment 0 of a fresh buffer.
    std::string big(2955, 'y');
    // Behind segment 0 this row makes 20 + 2961 = 2981 bytes, leaving 19 of the 3000.
    ASSERT_EQ(0, writeRow(ins, {{4, "2", false}, {12, big, false}}, 0));
    // Row 2 then leaves less than the send threshold, so it goes at once.
    ASSERT_EQ(2u, stmt.sent.size());
    EXPECT_EQ("INSERT INTO t VALUES(1,'a')", stmt.sent[0]);
    // Two texts have gone out but the mark was set once, so it does not count texts.
    EXPECT_EQ(1, ins.executedMarks);
    ASSERT_EQ(0, ins.flush());
    ASSERT_EQ(2u, stmt.sent.size());
    EXPECT_EQ("INSERT INTO t VALUES(2,'" + big + "')", stmt.sent[1]);
}

TEST(MultiRowWrite, GivesUpWhenOneRowCannotFit)
{
    DiagScope diag;
    RecordingStatement stmt;
    TestInsert ins;
    ins.batch = 64;
    ins.init(&stmt);
    ASSERT_TRUE(parse(ins, "INSERT INTO t VALUES (?)"));
    // Giving up is not an error: the write returns 0, though the row needs 124 bytes and the
    // buffer has 64. A caller has to ask gaveUp(), because the flush below also returns 0 while
    // sending nothing.
    ASSERT_EQ(0, writeRow(ins, {{12, std::string(100, 'z'), false}}, 0));
    EXPECT_TRUE(ins.gaveUp());
    EXPECT_TRUE(stmt.sent.empty());
    EXPECT_EQ(0, ins.flush());
    EXPECT_TRUE(stmt.sent.empty());
}

TEST(MultiRowWrite, RefusedOutOfState)
{
    DiagScope diag;
    TestInsert ins;
    unsigned char v = '1';
    // Neither init nor parseSQL has run yet, which is reported as state 44.
    EXPECT_EQ(1, ins.writeData(1, 4, &v, 1, 0, 0, 0));
    EXPECT_EQ(std::vector<int>{44}, diag.states());
    diag.clear();
    RecordingStatement stmt;
    ins.init(&stmt);
    ASSERT_TRUE(parse(ins, "INSERT INTO t VALUES (?)"));
    // The text has one marker, so parameter 2 does not exist.
    EXPECT_EQ(1, ins.writeData(2, 4, &v, 1, 0, 0, 0));
    EXPECT_EQ(std::vector<int>{60}, diag.states());
}

TEST(MultiRowWrite, FailingExecuteIsReturned)
{
    DiagScope diag;
    RecordingStatement stmt;
    stmt.fail = true;
    TestInsert ins;
    ins.init(&stmt);
    ASSERT_TRUE(parse(ins, "INSERT INTO t VALUES (?)"));
    // The row is only buffered here, so the failure cannot show before flush.
    ASSERT_EQ(0, writeRow(ins, {{4, "1", false}}, 0));
    EXPECT_EQ(1, ins.flush());
    EXPECT_EQ(std::vector<int>{60}, diag.states());
    // The unsent row stays in the buffer after the failure, and the statement's own diagnostic is
    // the only one posted.
    EXPECT_EQ("INSERT INTO t VALUES(1)", ins.pending());
}

} // namespace
