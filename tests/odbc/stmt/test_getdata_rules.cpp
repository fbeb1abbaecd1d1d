// What the connection and statement settings do to a value on its way out:
// SQL_ATTR_MAX_LENGTH for character and binary values (SQLGetData in pieces
// and bound columns), the empty-value workarounds, the long value that
// finds no room, and exact lengths for streamed values (GETDATALENGTH=2).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rows_statement.h"
#include "tests/odbc/conn/conn_access.h"
#include "stmt_test_util.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// Runs values from an in-memory table through SQLGetData or a bound column and checks return code,
// bytes and length indicator together. The shared fixture owns one connection and one statement
// per test; its open() loads a single value and fetches it, so a test body can read column 1 at
// once. Connection settings are written straight into the connection's settings before open(),
// while the length limit goes through the statement's options. The parameterized suites derive
// from the same fixture and take their expected results from case tables.
const std::string kText = "0123456789abcdefghij";
// The length 6 is given because the first byte is zero; without it the string would be built
// empty.
const std::string kBytes = std::string("\x00\x01\xAB\xFF\x10\x7F", 6);

// State lives for one test: the statement is created on the connection member and dropped in
// TearDown, before that member is destroyed.
class RulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    // Leaves the cursor on the only row with nothing bound. A test that needs a column bound
    // before the fetch has to build its table itself.
    void open(SQLSMALLINT sqlType, const MemValue& value, bool streamed = false)
    {
        MemTable t;
        t.columns = {{sqlType, 100}};
        t.rows = {{value}};
        ASSERT_EQ(0, stmt->open(t));
        // Written on every call, so a second open() in the same test does not inherit streaming
        // from the first.
        fetchExtras(stmt->framework())->streamValues = streamed;
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    }
    // Sets the number and its source directly, with no connection string parsed, so the value must
    // be in the form the settings store it.
    void setOption(KoOptionId id, std::int64_t value)
    {
        ConnAccess::settings(connection).options[id].number = value;
        ConnAccess::settings(connection).options[id].source = KO_SRC_STRING;
    }
    std::string state() { return firstState(stmt->framework()->getDiagnostics()); }
    // Gives the message number of the record at position 1 as text, or an empty string when there
    // is no such record.
    std::string lastMessage()
    {
        KoError* e = stmt->framework()->getDiagnostics()->getErrorAtPos(1);
        return e == nullptr ? "" : std::to_string(e->getMessageNumber());
    }

    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
};

// One SQLGetData call and its outcome. The buffer size is in bytes and includes the terminator for
// text; the indicator is what was left before this call, counted up to the limit.
struct Piece {
    SQLLEN buffer;
    SQLRETURN rc;
    std::string bytes;  // the data bytes returned (without terminator)
    SQLLEN indicator;
};

struct LimitCase {
    const char* name;
    SQLSMALLINT sqlType;
    SQLSMALLINT cType;
    bool streamed;
    SQLULEN maxLength;
    std::vector<Piece> pieces;  // then SQL_NO_DATA
};

class MaxLength : public RulesTest, public ::testing::WithParamInterface<LimitCase> {};

// Reads the value piece by piece as the case lists, then expects SQL_NO_DATA: what lies past the
// limit is not offered later. With limit 8 and 4-byte buffers, the calls give "012", "345" and
// "67" with indicators 8, 5 and 2, and just the first two warn, because their buffers were too
// small.
TEST_P(MaxLength, ValuesStopAtTheLimitWithoutAWarning)
{
    const LimitCase& k = GetParam();
    const bool binary = k.sqlType == SQL_VARBINARY || k.sqlType == SQL_LONGVARBINARY;
    open(k.sqlType, binary ? kBytes : kText, k.streamed);
    // The row is already fetched here, so the limit has to take effect when SQLGetData reads the
    // value.
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_MAX_LENGTH, k.maxLength, 0));
    ASSERT_EQ(stmtAccess(stmt).options().maxLength, static_cast<SQLULEN>(k.maxLength));
    for (size_t i = 0; i < k.pieces.size(); ++i) {
        const Piece& p = k.pieces[i];
        // Eight spare bytes follow the size passed to the call, so a write past the end lands in
        // the '#' filling and is seen.
        std::vector<char> buffer(static_cast<size_t>(p.buffer) + 8, '#');
        SQLLEN ind = -77;
        ASSERT_EQ(p.rc, stmt->SQLGetData(1, k.cType, buffer.data(), p.buffer, &ind)) << i << " " << state();
        EXPECT_EQ(p.indicator, ind) << i;
        // Compared by count, since binary and wide data contain zero bytes that would end a C
        // string early.
        EXPECT_EQ(p.bytes, std::string(buffer.data(), p.bytes.size())) << i;
        // Nothing past the buffer the caller gave.
        EXPECT_EQ('#', buffer[static_cast<size_t>(p.buffer)]) << i;
    }
    SQLLEN ind = -77;
    char rest[64];
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLGetData(1, k.cType, rest, sizeof rest, &ind));
}

// Five UTF-16 characters, low byte first. The literals are split because "\01" in one piece would
// be read as a single octal escape.
const std::string kWideHead("0\0" "1\0" "2\0" "3\0" "4\0", 10);

// The limit counts bytes of wide text after conversion (10 gives five characters), but bytes of
// binary data before it becomes hex: 3 bytes give the 6 characters "0001AB".
const LimitCase kLimits[] = {
    {"TextBelowTheLimit", SQL_VARCHAR, SQL_C_CHAR, false, 50, {{64, SQL_SUCCESS, kText, 20}}},
    {"TextCutAtTheLimit", SQL_VARCHAR, SQL_C_CHAR, false, 5, {{64, SQL_SUCCESS, "01234", 5}}},
    {"TextExactlyAtTheLimit", SQL_VARCHAR, SQL_C_CHAR, false, 20, {{64, SQL_SUCCESS, kText, 20}}},
    {"TextInPiecesUpToTheLimit",
     SQL_VARCHAR,
     SQL_C_CHAR,
     false,
     8,
     {{4, SQL_SUCCESS_WITH_INFO, "012", 8}, {4, SQL_SUCCESS_WITH_INFO, "345", 5}, {4, SQL_SUCCESS, "67", 2}}},
    {"WideTextCountsBytes", SQL_VARCHAR, SQL_C_WCHAR, false, 10, {{64, SQL_SUCCESS, kWideHead, 10}}},
    {"BytesCutAtTheLimit", SQL_VARBINARY, SQL_C_BINARY, false, 3, {{64, SQL_SUCCESS, kBytes.substr(0, 3), 3}}},
    {"BytesAsHexTextTwiceAsLong", SQL_VARBINARY, SQL_C_CHAR, false, 3, {{64, SQL_SUCCESS, "0001AB", 6}}},
    {"StreamedTextCutAtTheLimit", SQL_LONGVARCHAR, SQL_C_CHAR, true, 5, {{64, SQL_SUCCESS, "01234", 5}}},
    {"StreamedBytesCutAtTheLimit",
     SQL_LONGVARBINARY,
     SQL_C_BINARY,
     true,
     4,
     {{64, SQL_SUCCESS, kBytes.substr(0, 4), 4}}},
};
INSTANTIATE_TEST_SUITE_P(Cases, MaxLength, ::testing::ValuesIn(kLimits),
                         [](const auto& i) { return std::string(i.param.name); });

// A limit of 2 would turn 123456 into "12" if it were applied to numbers read as text.
TEST_F(RulesTest, MaxLengthLeavesNumbersAlone)
{
    open(SQL_INTEGER, memInt(123456));
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_MAX_LENGTH, 2, 0));
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_SLONG, &v, 0, &ind));
    EXPECT_EQ(123456, v);
    // Read again from a fresh row: a number as text is not cut either.
    open(SQL_INTEGER, memInt(123456));
    char text[16];
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &ind));
    EXPECT_STREQ("123456", text);
}

// The table is opened by hand because open() would fetch before the column is bound. The first
// row's indicator is the cut length 6, not 20, and the fetch returns plain SQL_SUCCESS.
TEST_F(RulesTest, MaxLengthCutsBoundColumnsSilently)
{
    MemTable t;
    t.columns = {{SQL_VARCHAR, 100}};
    t.rows = {{kText}, {std::string("xy")}};
    ASSERT_EQ(0, stmt->open(t));
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_MAX_LENGTH, 6, 0));
    char buffer[32];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_CHAR, buffer, sizeof buffer, &ind));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_STREQ("012345", buffer);
    EXPECT_EQ(6, ind);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    // The buffer still held "012345", so this also shows that the shorter value got its own
    // terminator.
    EXPECT_STREQ("xy", buffer);
    EXPECT_EQ(2, ind);
}

struct EmptyCase {
    const char* name;
    std::uint64_t workarounds;
    std::uint64_t workarounds2;
    SQLLEN indicator;
    SQLRETURN rc;
};

class EmptyValues : public RulesTest, public ::testing::WithParamInterface<EmptyCase> {};

// Covers bit 0x80 of the first set, which reports SQL_NULL_DATA, and bit 0x1000 of the second,
// which reports length 1. With both on, null is expected.
TEST_P(EmptyValues, AnEmptyValueReadsAsTheWorkaroundsSay)
{
    const EmptyCase& k = GetParam();
    ConnAccess::settings(connection).workarounds = k.workarounds;
    setOption(OPT_WORKAROUNDS2, static_cast<std::int64_t>(k.workarounds2));
    open(SQL_VARCHAR, std::string());
    char buffer[8];
    // The filling makes the zero checked at the end one that the call wrote, in the null case too.
    std::memset(buffer, '#', sizeof buffer);
    SQLLEN ind = -77;
    ASSERT_EQ(k.rc, stmt->SQLGetData(1, SQL_C_CHAR, buffer, sizeof buffer, &ind)) << state();
    EXPECT_EQ(k.indicator, ind);
    EXPECT_EQ(0, buffer[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyValues,
                         ::testing::Values(EmptyCase{"Plain", 0, 0, 0, SQL_SUCCESS},
                                           EmptyCase{"AsNull", 0x80, 0, SQL_NULL_DATA, SQL_SUCCESS},
                                           EmptyCase{"AsOneZeroByte", 0, 0x1000, 1, SQL_SUCCESS},
                                           EmptyCase{"NullWins", 0x80, 0x1000, SQL_NULL_DATA, SQL_SUCCESS}),
                         [](const auto& i) { return std::string(i.param.name); });

// Without an indicator there is nowhere to report SQL_NULL_DATA, hence 22002.
TEST_F(RulesTest, EmptyAsNullNeedsAnIndicator)
{
    ConnAccess::settings(connection).workarounds = 0x80;
    open(SQL_VARCHAR, std::string());
    char buffer[8];
    EXPECT_EQ(SQL_ERROR, stmt->SQLGetData(1, SQL_C_CHAR, buffer, sizeof buffer, nullptr));
    EXPECT_EQ("22002", state());
}

// Length 1 is also what the one-zero-byte rule reports, so the text comparison is what tells the
// two apart.
TEST_F(RulesTest, EmptyRulesLeaveValuesWithData)
{
    ConnAccess::settings(connection).workarounds = 0x80;
    setOption(OPT_WORKAROUNDS2, 0x1000);
    open(SQL_VARCHAR, std::string("x"));
    char buffer[8];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_CHAR, buffer, sizeof buffer, &ind));
    EXPECT_EQ(1, ind);
    EXPECT_STREQ("x", buffer);
}

// A one-byte buffer has room for the terminator alone. The call then reports the configured 3072
// instead of the real length 20, and the unchanged getDataCalls shows that the statement was not
// asked for the value.
TEST_F(RulesTest, ALongValueWithoutRoomIsNotReadUnderWorkaround2Bit100)
{
    setOption(OPT_WORKAROUNDS2, 0x100);
    // As stored after reading "DLDBL=3": in bytes.
    setOption(OPT_DEFAULTLONGDATABUFFLEN, 3072);
    open(SQL_LONGVARCHAR, kText);
    const int readsBefore = stmt->getDataCalls;
    char buffer[1] = {'#'};
    SQLLEN ind = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(1, SQL_C_CHAR, buffer, 1, &ind));
    EXPECT_EQ(3072, ind);
    EXPECT_EQ("01004", state());
    EXPECT_EQ("6008", lastMessage());
    EXPECT_EQ(readsBefore, stmt->getDataCalls);
    // With room the value is read as usual.
    char whole[32];
    // The refused call used up nothing, so this read starts at the first character.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_CHAR, whole, sizeof whole, &ind));
    EXPECT_STREQ(kText.c_str(), whole);
}

struct LengthCase {
    const char* name;
    std::int64_t getDataLength;  // -1: not given
    bool exact;
};

class StreamedLengths : public RulesTest, public ::testing::WithParamInterface<LengthCase> {};

// The value has 3003 characters and each call can return 1000, so it takes four calls. In the
// exact case the three cut pieces report 3003, 2003 and 1003; otherwise each reports SQL_NO_TOTAL.
TEST_P(StreamedLengths, EveryPieceTellsTheRestWhenAskedTo)
{
    const LengthCase& k = GetParam();
    // With -1 the option is left untouched, so "not given" is tested apart from an explicit 0.
    if (k.getDataLength >= 0)
        setOption(OPT_GETDATALENGTH, k.getDataLength);
    stmt->streamKnowsLength = false;
    const std::string value = std::string(3000, 'v') + "end";
    open(SQL_LONGVARCHAR, value, true);
    std::string got;
    char buffer[1001];
    SQLLEN ind = 0;
    SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
    while (rc == SQL_SUCCESS_WITH_INFO) {
        const size_t before = got.size();
        rc = stmt->SQLGetData(1, SQL_C_CHAR, buffer, sizeof buffer, &ind);
        // Any other return code ends the test here, before stale buffer contents could be
        // appended.
        ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << state();
        got += buffer;
        if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(k.exact ? static_cast<SQLLEN>(value.size() - before) : SQL_NO_TOTAL, ind) << before;
        }
    }
    EXPECT_EQ(value, got);
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLGetData(1, SQL_C_CHAR, buffer, sizeof buffer, &ind));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamedLengths,
                         ::testing::Values(LengthCase{"NotGiven", -1, false}, LengthCase{"Zero", 0, false},
                                           LengthCase{"Exact", 2, true}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
