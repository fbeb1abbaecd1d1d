/*
 * Exercises the diagnostic list from posting to reading: errors and warnings are added while a
 * list is current on the thread, then read back through SQLGetDiagRecW and SQLGetDiagFieldW. The
 * first test instead compares the SQLSTATE table with the message catalogue source, in both
 * directions. The other tests share a fixture whose list is tied to a fake owner, and the owner
 * supplies names, ODBC version and workaround settings when a record is read. Sorting is a
 * separate step: tests that depend on the final record order call sortForReading before reading.
 * Parameterised suites cover buffer sizes, the ODBC 2 states and the dynamic function fields.
 */
#include <gtest/gtest.h>

#include <set>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "test_diag_util.h"

namespace {

// Matches the default name given by the fake owner. Tests that change the owner's long name, or
// use a list without an owner, spell out their expected prefix instead.
const std::string kPrefix = "[Orvane][ODBC Tessaline driver]";

// ---- the table and the catalogue agree ----

std::map<int, std::string> readCatalogueSource()
{
    std::ifstream in(std::string(KO_TEST_SOURCE_DIR) + "/messages/tessa01.msg");
    std::map<int, std::string> texts;
    std::string line;
    // The whole line must be a number, one space and a quoted text; other lines are skipped
    // without complaint. The greedy group runs to the last quote, so quotes inside a text are
    // kept.
    const std::regex entry("^([0-9]+) \"(.*)\"$");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, entry))
            texts[std::stoi(m[1])] = m[2];
    }
    return texts;
}

TEST(OdbcStateTable, AgreesWithTheCatalogue)
{
    const auto texts = readCatalogueSource();
    // An unreadable file yields an empty map, not an error. Stopping here reports that directly
    // instead of as a missing entry for a row.
    ASSERT_FALSE(texts.empty());
    unsigned count = 0;
    const OdbcStateInfo* table = odbcStateTable(&count);
    ASSERT_GT(count, 0u);
    for (unsigned i = 0; i < count; ++i) {
        const OdbcStateInfo& row = table[i];
        SCOPED_TRACE(row.number);
        // The comparison is strict, so it rules out duplicate numbers as well as wrong order.
        if (i > 0) {
            EXPECT_LT(table[i - 1].number, row.number) << "the lookup needs ascending numbers";
        }
        EXPECT_LT(row.number, KO_ODBC_NUMBER_LIMIT);
        EXPECT_EQ(std::strlen(row.sqlState), 5u);
        auto state = texts.find(row.number);
        ASSERT_NE(state, texts.end()) << "catalogue lacks the SQLSTATE";
        EXPECT_EQ(state->second, row.sqlState);
        // The catalogue holds two entries per row: the SQLSTATE under the row's number, and the
        // default text under that number plus the fixed offset.
        auto text = texts.find(row.number + KO_ODBC_TEXT_OFFSET);
        ASSERT_NE(text, texts.end()) << "catalogue lacks the default text";
        EXPECT_EQ(text->second, row.defaultText);
        // Comparing addresses requires the lookup to return this very table row, not merely one
        // with equal contents.
        EXPECT_EQ(findOdbcState(row.number), &row);
    }
    // The reverse direction: a state added to the catalogue but forgotten in the table would pass
    // the loop above. Numbers from the limit upwards are texts and are not looked up.
    for (const auto& [number, text] : texts)
        if (number < KO_ODBC_NUMBER_LIMIT) {
            EXPECT_NE(findOdbcState(static_cast<unsigned short>(number)), nullptr)
                << "catalogue number " << number << " (" << text << ") is not in the table";
        }
    EXPECT_EQ(findOdbcState(1), nullptr);
    EXPECT_EQ(findOdbcState(149), nullptr);
}

// ---- fixture: a list owned by a stand-in connection, current on the thread ----

class DiagTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a catalogue that did not open
    // is reported once and not as many wrong texts.
    void SetUp() override { ASSERT_TRUE(catalogue.isOpen()); }

    // The list is current just for the duration of this call, so tests using this helper leave no
    // current list behind. A msg of 0 selects the default text of the state. The returned record
    // can still be changed before it is read.
    KoError* post(unsigned short state, unsigned short msg = 0, bool warning = false)
    {
        CurrentList current(&list);
        return warning ? addOdbcWarning(state, msg) : addOdbcError(state, msg);
    }
    std::string sqlState(long n)
    {
        // Five characters and the terminator. The null text pointer with length 0 must not turn
        // the result into a truncation warning.
        SQLWCHAR state[6];
        EXPECT_EQ(list.SQLGetDiagRecW(static_cast<SQLSMALLINT>(n), state, nullptr, nullptr, 0, nullptr),
                  SQL_SUCCESS);
        return narrow(state);
    }
    std::string message(long n)
    {
        SQLWCHAR text[1024];
        SQLSMALLINT length = 0;
        EXPECT_EQ(list.SQLGetDiagRecW(static_cast<SQLSMALLINT>(n), nullptr, nullptr, text, 1024, &length),
                  SQL_SUCCESS);
        // SQLGetDiagRecW reports its length in characters, so it is compared with the character
        // count directly.
        EXPECT_EQ(static_cast<size_t>(length), narrow(text).size());
        return narrow(text);
    }
    // For string fields. Lengths are in bytes both ways, so the capacity is sizeof text and an
    // eight-character value reports 16. The start value -7 cannot match a real length, which
    // exposes a call that leaves it unset.
    std::string field(long n, SQLSMALLINT id)
    {
        SQLWCHAR text[256];
        SQLSMALLINT length = -7;
        EXPECT_EQ(list.SQLGetDiagFieldW(static_cast<SQLSMALLINT>(n), id, text, sizeof text, &length), SQL_SUCCESS);
        EXPECT_EQ(static_cast<size_t>(length), narrow(text).size() * 2);
        return narrow(text);
    }

    BuiltCatalogue catalogue;
    // Declared before the list because the list keeps a pointer to it: members are destroyed in
    // reverse order, so the owner outlives the list.
    FakeOwner owner;
    BaseErrorList list{&owner};
};

TEST_F(DiagTest, RecordCarriesStateNativeAndPrefixedDefaultText)
{
    post(ODBC_HY000);
    SQLWCHAR state[6];
    SQLINTEGER native = -1;
    SQLWCHAR text[256];
    SQLSMALLINT length = 0;
    ASSERT_EQ(list.SQLGetDiagRecW(1, state, &native, text, 256, &length), SQL_SUCCESS);
    EXPECT_EQ(narrow(state), "HY000");
    EXPECT_EQ(native, 0);
    EXPECT_EQ(narrow(text), kPrefix + "General error");
    // "General error" has 13 characters. The length covers prefix and text but not the terminator.
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(kPrefix.size() + 13));
}

TEST_F(DiagTest, RecordNumbersOutsideTheList)
{
    post(ODBC_HY000);
    SQLWCHAR state[6];
    // The two calls treat a negative record number differently: SQLGetDiagRecW gives SQL_ERROR,
    // while SQLGetDiagFieldW below gives SQL_NO_DATA. A number past the end gives SQL_NO_DATA in
    // both.
    EXPECT_EQ(list.SQLGetDiagRecW(0, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(list.SQLGetDiagRecW(-1, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(list.SQLGetDiagRecW(2, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    SQLINTEGER native = 0;
    EXPECT_EQ(list.SQLGetDiagFieldW(-1, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(list.SQLGetDiagFieldW(2, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_NO_DATA);
    // Record fields are not header fields.
    EXPECT_EQ(list.SQLGetDiagFieldW(0, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(list.SQLGetDiagFieldW(0, SQL_DIAG_RETURNCODE, &native, 0, nullptr), SQL_ERROR);
    // The record exists, so the unknown field identifier alone causes the error.
    EXPECT_EQ(list.SQLGetDiagFieldW(1, 999, &native, 0, nullptr), SQL_ERROR);
}

TEST_F(DiagTest, NullStateStillGivesMessageAndNative)
{
    KoError* record = post(ODBC_HY000);
    record->setNativeError(77);
    SQLINTEGER native = 0;
    SQLWCHAR text[256];
    ASSERT_EQ(list.SQLGetDiagRecW(1, nullptr, &native, text, 256, nullptr), SQL_SUCCESS);
    EXPECT_EQ(native, 77);
    // Only the end of the message is checked, because a nonzero native code puts a further bracket
    // between the prefix and the text.
    EXPECT_EQ(narrow(text).rfind("General error"), narrow(text).size() - 13);
}

TEST_F(DiagTest, MemoryErrorIsRecordOne)
{
    post(ODBC_01004, 0, true);
    // This sets a state on the list and posts nothing, yet readers must see it as record 1. The
    // warning posted earlier moves to number 2, the record count becomes 2 and record 3 does not
    // exist.
    list.markOutOfMemory();
    SQLINTEGER native = 0;
    SQLWCHAR state[6];
    ASSERT_EQ(list.SQLGetDiagRecW(1, state, &native, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(state), "HY001");
    EXPECT_EQ(native, 30190);
    EXPECT_EQ(message(1), kPrefix + "Out Of Memory");
    EXPECT_EQ(sqlState(2), "01004");
    SQLINTEGER count = 0;
    ASSERT_EQ(list.SQLGetDiagFieldW(0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(list.SQLGetDiagFieldW(1, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(native, 30190);
    EXPECT_EQ(list.SQLGetDiagRecW(3, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
}

TEST_F(DiagTest, ParserRecordReportsItsMessageNumberAsNative)
{
    {
        // addError takes a message number without an ODBC state. The record then reads as HY000
        // and its native code is the message number itself.
        CurrentList current(&list);
        *addError(2704) << 9;
    }
    SQLINTEGER native = 0;
    SQLWCHAR state[6];
    ASSERT_EQ(list.SQLGetDiagRecW(1, state, &native, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(state), "HY000");
    EXPECT_EQ(native, 2704);
}

TEST_F(DiagTest, OrderOfRecordsAfterSorting)
{
    // Posted in this order; ODBC wants 08S01, 01S01, the error classes in
    // arrival order, IM, then the other warnings.
    const unsigned short posted[][2] = {{ODBC_01004, 1}, {ODBC_HY000, 0}, {ODBC_IM001, 0}, {ODBC_08S01, 0},
                                        {ODBC_42000, 0}, {ODBC_01000, 1}, {ODBC_HY010, 0}};
    // The second value of each pair says whether to post a warning. The order is deliberately
    // mixed, so arrival order alone cannot satisfy the expectation.
    for (const auto& p : posted)
        post(p[0], 0, p[1] != 0);
    {
        CurrentList current(&list);
        // The state is overwritten after posting. Sorting must go by the replaced text 01S01, or
        // the record would land among the ordinary warnings.
        addOdbcWarning(ODBC_01000)->setSqlState("01S01");
    }
    list.sortForReading();
    // 08S01 was posted fourth and comes first; 01S01 was posted last and comes second. HY000,
    // 42000 and HY010 keep their arrival order, as do 01004 and 01000 at the end, and IM001 moves
    // from third to sixth place.
    const char* expected[] = {"08S01", "01S01", "HY000", "42000", "HY010", "IM001", "01004", "01000"};
    for (long i = 0; i < 8; ++i)
        EXPECT_EQ(sqlState(i + 1), expected[i]) << "position " << i + 1;
}

TEST_F(DiagTest, RowsOrderBeforeArrival)
{
    std::int64_t row = 4;
    unsigned short column = 2;
    // The list reads the position through these pointers when a record is posted. Changing the
    // variables afterwards must not alter the first record, which still reports row 5 and column
    // 2.
    list.rowIndexSource = &row;
    list.columnSource = &column;
    post(ODBC_22001);
    row = 0;
    column = 7;
    post(ODBC_22001);
    // Without sources a record has no position and reports -1 for both row and column.
    list.rowIndexSource = nullptr;
    list.columnSource = nullptr;
    post(ODBC_22001);
    list.sortForReading();
    // Row indexes count from 0 and reported row numbers from 1, so 4 becomes 5 and 0 becomes 1;
    // columns are reported unchanged. The sorted order is the reverse of posting, with the record
    // without a row first.
    const std::int64_t rows[] = {-1, 1, 5};
    const SQLINTEGER columns[] = {-1, 7, 2};
    for (long i = 0; i < 3; ++i) {
        SQLLEN r = 0;
        SQLINTEGER c = 0;
        SQLSMALLINT width = 0;
        ASSERT_EQ(list.SQLGetDiagFieldW(static_cast<SQLSMALLINT>(i + 1), SQL_DIAG_ROW_NUMBER, &r, 0, &width),
                  SQL_SUCCESS);
        // For numeric fields the reported length is the width of the value, even though the buffer
        // length passed is 0. Row numbers are SQLLEN wide and column numbers 4 bytes, so the
        // variables must have matching types.
        EXPECT_EQ(width, static_cast<SQLSMALLINT>(sizeof(SQLLEN)));
        EXPECT_EQ(r, rows[i]);
        ASSERT_EQ(list.SQLGetDiagFieldW(static_cast<SQLSMALLINT>(i + 1), SQL_DIAG_COLUMN_NUMBER, &c, 0, &width),
                  SQL_SUCCESS);
        EXPECT_EQ(width, 4);
        EXPECT_EQ(c, columns[i]);
    }
}

TEST_F(DiagTest, HeaderFields)
{
    post(ODBC_HY000);
    post(ODBC_01004, 0, true);
    // The three counts differ from one another, so a field that returned the wrong one would be
    // noticed.
    list.rowCount = 12;
    list.cursorRowCount = 345;
    list.setDynamicFunction(KO_VERB_INSERT, KO_NOUN_NONE, 0, 0);
    SQLINTEGER number = 0;
    SQLSMALLINT width = 0;
    ASSERT_EQ(list.SQLGetDiagFieldW(0, SQL_DIAG_NUMBER, &number, 0, &width), SQL_SUCCESS);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(width, 4);
    SQLLEN count = 0;
    ASSERT_EQ(list.SQLGetDiagFieldW(0, SQL_DIAG_ROW_COUNT, &count, 0, &width), SQL_SUCCESS);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(width, static_cast<SQLSMALLINT>(sizeof(SQLLEN)));
    ASSERT_EQ(list.SQLGetDiagFieldW(0, SQL_DIAG_CURSOR_ROW_COUNT, &count, 0, &width), SQL_SUCCESS);
    EXPECT_EQ(count, 345);
    SQLINTEGER code = 0;
    ASSERT_EQ(list.SQLGetDiagFieldW(0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, &width), SQL_SUCCESS);
    EXPECT_EQ(code, 50);
    EXPECT_EQ(field(0, SQL_DIAG_DYNAMIC_FUNCTION), "INSERT");
    list.resetDynamicFunction();
    // After the reset the name reads as an empty string with SQL_SUCCESS, not as missing data.
    EXPECT_EQ(field(0, SQL_DIAG_DYNAMIC_FUNCTION), "");
}

TEST_F(DiagTest, OriginAndNameFields)
{
    post(ODBC_HY000);
    post(ODBC_IM001);
    // Set after posting: the server name is fetched from the owner at reading time. The same holds
    // for odbc2 and longName below, which change what existing records report.
    owner.dsn = u"SalesDSN";
    // The origin depends on the record's state: HY000 belongs to the ISO standard, IM001 to ODBC.
    // The owner's version affects the ODBC text.
    EXPECT_EQ(field(1, SQL_DIAG_CLASS_ORIGIN), "ISO 9075");
    EXPECT_EQ(field(2, SQL_DIAG_CLASS_ORIGIN), "ODBC 3.0");
    owner.odbc2 = true;
    EXPECT_EQ(field(2, SQL_DIAG_CLASS_ORIGIN), "ODBC 2.0");
    EXPECT_EQ(field(1, SQL_DIAG_SUBCLASS_ORIGIN), "ISO 9075");
    EXPECT_EQ(field(1, SQL_DIAG_CONNECTION_NAME), "Orvane ODBC Tessaline driver");
    EXPECT_EQ(field(1, SQL_DIAG_SERVER_NAME), "SalesDSN");
    owner.longName = "Tessaline Cloud";
    EXPECT_EQ(field(1, SQL_DIAG_CONNECTION_NAME), "Orvane ODBC Tessaline Cloud driver");
    EXPECT_EQ(message(1), "[Orvane][ODBC Tessaline Cloud driver]General error");
}

TEST_F(DiagTest, ListWithoutOwner)
{
    BaseErrorList plain;
    {
        CurrentList current(&plain);
        addOdbcError(ODBC_HYC00);
    }
    SQLWCHAR text[256];
    ASSERT_EQ(plain.SQLGetDiagRecW(1, nullptr, nullptr, text, 256, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(text), "[Orvane][ODBC ]Optional feature not implemented");
    const std::u16string name = u"Tessaline driver";
    // The list's own name fills the gap in the message prefix when there is no owner. It does not
    // feed the connection name field, which stays empty below.
    plain.listName = reinterpret_cast<const KoWChar*>(name.c_str());
    ASSERT_EQ(plain.SQLGetDiagRecW(1, nullptr, nullptr, text, 256, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(text), "[Orvane][ODBC Tessaline driver]Optional feature not implemented");
    SQLSMALLINT length = -1;
    ASSERT_EQ(plain.SQLGetDiagFieldW(1, SQL_DIAG_CONNECTION_NAME, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 0);
    ASSERT_EQ(plain.SQLGetDiagFieldW(1, SQL_DIAG_SERVER_NAME, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 0);
}

TEST_F(DiagTest, ServiceComponentBracketAndCompleteText)
{
    // Four records that differ in native code or flags alone, so any difference in their messages
    // comes from those two. Record 1 has native code 0 and gets no service bracket.
    KoError* plain = post(ODBC_HY000);
    KoError* fromService = post(ODBC_HY000);
    fromService->setNativeError(1234);
    KoError* reserved = post(ODBC_HY000);
    reserved->setNativeError(5);
    // A nonzero native code would normally add the service bracket; this flag suppresses it, so
    // record 3 reads like record 1.
    reserved->flags |= KoError::FLAG_RESERVED;
    KoError* complete = post(ODBC_HY000);
    // This flag marks a text that is already complete, so even the driver prefix is left out.
    complete->flags |= KoError::FLAG_SERVER;
    (void)plain;
    EXPECT_EQ(message(1), kPrefix + "General error");
    EXPECT_EQ(message(2), kPrefix + "[Tessaline]General error");
    // Replaces the name in the service bracket for a record that was posted earlier, so the
    // bracket is built at each read.
    owner.component = u"Tessa Gateway";
    EXPECT_EQ(message(2), kPrefix + "[Tessa Gateway]General error");
    EXPECT_EQ(message(3), kPrefix + "General error");
    EXPECT_EQ(message(4), "General error");
    SQLINTEGER native = 0;
    ASSERT_EQ(list.SQLGetDiagFieldW(2, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(native, 1234);
}

TEST_F(DiagTest, ResourceTextsComeFromTheOwner)
{
    post(ODBC_HY000, 1201);
    // The fake owner answers a resource number with this text, which shows that the number reached
    // the owner and the result was placed after the prefix.
    EXPECT_EQ(message(1), kPrefix + "resource 1201");
    BaseErrorList plain;
    {
        CurrentList current(&plain);
        addOdbcError(ODBC_HY000, 3900);
    }
    SQLWCHAR text[64];
    SQLSMALLINT length = -1;
    ASSERT_EQ(plain.SQLGetDiagRecW(1, nullptr, nullptr, text, 64, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 0);  // no owner: empty text, empty message
    EXPECT_EQ(text[0], 0);
}

TEST_F(DiagTest, PostingWithoutAListIsHarmless)
{
    // The test depends on no list being current on the thread. A scope left open by an earlier
    // test would show up here.
    ASSERT_EQ(KoErrorKeeper::getCurrentList(), nullptr);
    // With nowhere to post, the caller still gets a record, a dummy, and not null. Callers can
    // therefore stream arguments into it without testing the pointer first.
    KoError* record = addOdbcError(ODBC_HY000);
    ASSERT_NE(record, nullptr);
    *record << "ignored" << 5;
    EXPECT_TRUE(record->isDummy());
    EXPECT_TRUE(addOdbcError(nullptr, ODBC_HY000, 0)->isDummy());
}

TEST_F(DiagTest, PostingOnAGivenList)
{
    BaseErrorList other(&owner);
    // No list is current here, so the explicit argument alone decides where the record goes. The
    // fixture's list must stay empty although it has the same owner.
    addOdbcError(&other, ODBC_HY092, 0);
    EXPECT_EQ(other.getRecordCount(), 1u);
    EXPECT_EQ(list.getRecordCount(), 0u);
}

TEST_F(DiagTest, ExitResultFromTheList)
{
    EXPECT_EQ(list.exitResult(SQL_SUCCESS), SQL_SUCCESS);
    // With nothing posted the return code passes through unchanged; SQL_NO_DATA must not become an
    // error.
    EXPECT_EQ(list.exitResult(SQL_NO_DATA), SQL_NO_DATA);
    post(ODBC_01004, 0, true);
    EXPECT_EQ(list.exitResult(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
    // An error left by a step that recovered never fails a call that succeeded;
    // it goes, the warning stays.
    post(ODBC_HY000);
    EXPECT_EQ(list.exitResult(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
    ASSERT_EQ(list.getRecordCount(), 1u);
    EXPECT_EQ(sqlState(1), "01004");
    // Success with information keeps what it reports.
    post(ODBC_HY000);
    EXPECT_EQ(list.exitResult(SQL_SUCCESS_WITH_INFO), SQL_SUCCESS_WITH_INFO);
    // The two records are the warning kept from before and the new error. The same step with plain
    // SQL_SUCCESS would have removed the error.
    EXPECT_EQ(list.getRecordCount(), 2u);
    EXPECT_EQ(list.exitResult(SQL_ERROR), SQL_ERROR);
    EXPECT_EQ(list.getRecordCount(), 2u);
    BaseErrorList quiet(&owner);
    {
        CurrentList current(&quiet);
        addOdbcError(ODBC_HY000, 0);
    }
    // With an error but no warning, success stays plain success, not success with information, and
    // the error is removed.
    EXPECT_EQ(quiet.exitResult(SQL_SUCCESS), SQL_SUCCESS);
    EXPECT_EQ(quiet.getRecordCount(), 0u);
    BaseErrorList empty(&owner);
    // The opposite gap: a failing call that posted nothing. A general HY000 record is added so the
    // application has something to read.
    EXPECT_EQ(empty.exitResult(SQL_ERROR), SQL_ERROR);
    ASSERT_EQ(empty.getRecordCount(), 1u);  // a failure always has a record
    SQLWCHAR state[6];
    ASSERT_EQ(empty.SQLGetDiagRecW(1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(state), "HY000");
}

// One record per condition: a record repeated in one call is kept once,
// records that differ in anything are all kept.
TEST_F(DiagTest, ExitKeepsOneRecordPerCondition)
{
    // The five equal records collapse into one, while different arguments, a different native code
    // or a different state each keep a record of their own. Nine records are posted and four
    // remain: two with arguments, one with native code 77 and one warning.
    for (int i = 0; i < 5; ++i)
        *post(ODBC_HY000, 6121) << "0, 1";
    *post(ODBC_HY000, 6121) << "2, 3";
    post(ODBC_HY000, 0)->native = 77;
    post(ODBC_01004, 0, true);
    post(ODBC_01004, 0, true);
    EXPECT_EQ(list.exitResult(SQL_ERROR), SQL_ERROR);
    EXPECT_EQ(list.getRecordCount(), 4u);
    list.sortForReading();
    // Three of the four records share the state HY000, so a plain set would lose the count.
    std::multiset<std::string> states;
    std::multiset<std::string> texts;
    for (long n = 1; n <= 4; ++n) {
        states.insert(sqlState(n));
        texts.insert(message(n));
    }
    EXPECT_EQ(states, (std::multiset<std::string>{"HY000", "HY000", "HY000", "01004"}));
    EXPECT_EQ(texts.size(), 4u);
    // Counts the messages that carry arguments. Two means that both "0, 1" and "2, 3" survived,
    // since the five equal ones were reduced to one.
    size_t filled = 0;
    for (const std::string& t : texts)
        filled += t.find("0, 1") != std::string::npos || t.find("2, 3") != std::string::npos;
    EXPECT_EQ(filled, 2u);
}

TEST_F(DiagTest, ClearForCallDropsEverything)
{
    post(ODBC_HY000);
    post(ODBC_01004, 0, true);
    // Included because this condition is not an ordinary record: clearing just the records would
    // leave it to surface as record 1 of the next call.
    list.markOutOfMemory();
    list.clearForCall(SQL_API_SQLEXECUTE);
    EXPECT_EQ(list.getRecordCount(), 0u);
    EXPECT_EQ(list.getErrorCount(), 0u);
    EXPECT_EQ(list.getWarningCount(), 0u);
    // Clearing also notes which function is running. The ODBC 2 mapping of 07009 depends on this
    // value later.
    EXPECT_EQ(list.currentFunction, SQL_API_SQLEXECUTE);
    EXPECT_EQ(list.inCall, 1);
}

TEST_F(DiagTest, TruncationIsNotReportedUnderTheWorkaround)
{
    post(ODBC_HY000);
    SQLWCHAR text[8];
    SQLSMALLINT length = 0;
    EXPECT_EQ(list.SQLGetDiagRecW(1, nullptr, nullptr, text, 8, &length), SQL_SUCCESS_WITH_INFO);
    // The setting changes the return code alone. The text is still cut and the length still
    // reports the full size, so a caller can detect the truncation by comparing lengths.
    owner.suppress = true;
    EXPECT_EQ(list.SQLGetDiagRecW(1, nullptr, nullptr, text, 8, &length), SQL_SUCCESS);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(kPrefix.size() + 13));
    // Eight units hold seven characters and the terminator.
    EXPECT_EQ(narrow(text), kPrefix.substr(0, 7));
}

// ---- buffer lengths on guarded buffers ----

enum class Size { Zero, One, Exact, ExactPlusOne, Null };

struct BufferCase {
    const char* name;
    Size size;
};

class DiagBufferTest : public DiagTest, public ::testing::WithParamInterface<BufferCase> {
protected:
    // Units of 0xFFFF placed on both sides of the buffer, so a write just before or just after it
    // is detected.
    static constexpr int kGuard = 8;
    // Capacity in units for a text of length n.
    static long capacity(Size s, long n)
    {
        switch (s) {
        case Size::Zero: return 0;
        case Size::One: return 1;
        case Size::Exact: return n;
        case Size::ExactPlusOne: return n + 1;
        // A negative capacity stands for a null pointer and keeps that case distinct from a real
        // buffer of length 0. Callers clamp it to 0 before using it as a size.
        default: return -1;
        }
    }
    // Checks the guards and the written text; cap units between the guards.
    static void checkBuffer(const std::vector<SQLWCHAR>& buf, long cap, const std::string& full)
    {
        for (int i = 0; i < kGuard; ++i) {
            EXPECT_EQ(buf[static_cast<size_t>(i)], 0xFFFF) << "front guard " << i;
            EXPECT_EQ(buf[static_cast<size_t>(kGuard + cap + i)], 0xFFFF) << "back guard " << i;
        }
        // With no capacity not even a terminator may be written. The front and back guards then
        // lie next to each other and both must be intact.
        if (cap == 0)
            return;
        // One unit is reserved for the terminator. For the 44-character message a capacity of 44
        // keeps 43 characters, and 45 keeps all 44.
        const long kept = std::min<long>(cap - 1, static_cast<long>(full.size()));
        EXPECT_EQ(narrow(&buf[kGuard], kept), full.substr(0, static_cast<size_t>(kept)));
        EXPECT_EQ(buf[static_cast<size_t>(kGuard + kept)], 0);
        // Beyond the terminator the buffer must keep its filler, so padding the rest with zeros
        // would fail.
        for (long i = kept + 1; i < cap; ++i)
            EXPECT_EQ(buf[static_cast<size_t>(kGuard + i)], 0xFFFF) << "untouched past the terminator";
    }
};

TEST_P(DiagBufferTest, DiagRecMessage)
{
    post(ODBC_HY000);
    const std::string full = kPrefix + "General error";
    const long n = static_cast<long>(full.size());
    const long cap = capacity(GetParam().size, n);
    std::vector<SQLWCHAR> buf(static_cast<size_t>(2 * kGuard + std::max(cap, 0L)), 0xFFFF);
    SQLSMALLINT length = -1;
    SQLWCHAR* out = cap < 0 ? nullptr : &buf[kGuard];
    const SQLRETURN rc =
        list.SQLGetDiagRecW(1, nullptr, nullptr, out, static_cast<SQLSMALLINT>(std::max(cap, 0L)), &length);
    // The full length is reported for every capacity, also for a null buffer, so an application
    // can ask for the size first and allocate afterwards.
    EXPECT_EQ(length, n);
    // A null buffer is a plain length query and succeeds, while a real buffer of length 0 counts
    // as truncated. The capacity must exceed n because the terminator needs a place.
    EXPECT_EQ(rc, cap < 0 || cap > n ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
    checkBuffer(buf, std::max(cap, 0L), full);
}

TEST_P(DiagBufferTest, DiagFieldMessageInBytes)
{
    post(ODBC_HY000);
    const std::string full = kPrefix + "General error";
    const long n = static_cast<long>(full.size());
    const long cap = capacity(GetParam().size, n);
    std::vector<SQLWCHAR> buf(static_cast<size_t>(2 * kGuard + std::max(cap, 0L)), 0xFFFF);
    SQLSMALLINT length = -1;
    SQLPOINTER out = cap < 0 ? nullptr : &buf[kGuard];
    const SQLRETURN rc = list.SQLGetDiagFieldW(1, SQL_DIAG_MESSAGE_TEXT, out,
                                               static_cast<SQLSMALLINT>(std::max(cap, 0L) * 2), &length);
    // The same 44-character message reports 88 here, because this call measures in bytes while
    // SQLGetDiagRecW measures in characters.
    EXPECT_EQ(length, 2 * n);
    EXPECT_EQ(rc, cap < 0 || cap > n ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
    checkBuffer(buf, std::max(cap, 0L), full);
}

TEST_P(DiagBufferTest, DiagFieldStringInBytes)
{
    post(ODBC_IM001);
    // The three fields have texts of 5, 8 and 28 characters, so length and capacity are worked out
    // again for each and the guarded buffer is built afresh.
    for (SQLSMALLINT id : {SQL_DIAG_SQLSTATE, SQL_DIAG_CLASS_ORIGIN, SQL_DIAG_CONNECTION_NAME}) {
        SCOPED_TRACE(id);
        const std::string full = id == SQL_DIAG_SQLSTATE ? "IM001"
                                 : id == SQL_DIAG_CLASS_ORIGIN ? "ODBC 3.0" : "Orvane ODBC Tessaline driver";
        const long n = static_cast<long>(full.size());
        const long cap = capacity(GetParam().size, n);
        std::vector<SQLWCHAR> buf(static_cast<size_t>(2 * kGuard + std::max(cap, 0L)), 0xFFFF);
        SQLSMALLINT length = -1;
        SQLPOINTER out = cap < 0 ? nullptr : &buf[kGuard];
        const SQLRETURN rc =
            list.SQLGetDiagFieldW(1, id, out, static_cast<SQLSMALLINT>(std::max(cap, 0L) * 2), &length);
        EXPECT_EQ(length, 2 * n);
        EXPECT_EQ(rc, cap < 0 || cap > n ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
        checkBuffer(buf, std::max(cap, 0L), full);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, DiagBufferTest,
                         ::testing::Values(BufferCase{"Zero", Size::Zero}, BufferCase{"One", Size::One},
                                           BufferCase{"Exact", Size::Exact},
                                           BufferCase{"ExactPlusOne", Size::ExactPlusOne},
                                           BufferCase{"Null", Size::Null}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DiagTest, OddByteLengthKeepsWholeUnits)
{
    post(ODBC_HY000);
    SQLWCHAR buf[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    SQLSMALLINT length = 0;
    // 5 bytes hold two units: one character and the terminator.
    EXPECT_EQ(list.SQLGetDiagFieldW(1, SQL_DIAG_SQLSTATE, buf, 5, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(buf[0], 'H');
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 0xFFFF);
    // Five characters at two bytes each: the length is that of the whole state, not of the part
    // that was stored.
    EXPECT_EQ(length, 10);
    // Negative lengths are refused by both calls, although the record exists and the pointer is
    // valid.
    EXPECT_EQ(list.SQLGetDiagFieldW(1, SQL_DIAG_SQLSTATE, buf, -2, &length), SQL_ERROR);
    EXPECT_EQ(list.SQLGetDiagRecW(1, nullptr, nullptr, buf, -1, &length), SQL_ERROR);
}

// ---- ODBC 2.x SQLSTATEs ----

struct StateCase {
    const char* odbc3;
    // The function current when the state is read. In the cases below it matters for 07009; the
    // other states are tried with 0.
    unsigned short function;
    const char* odbc2;
};

class Odbc2StateTest : public DiagTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(Odbc2StateTest, MappedAtReadTime)
{
    const StateCase& c = GetParam();
    {
        CurrentList current(&list);
        addOdbcError(ODBC_HY000)->setSqlState(c.odbc3);
    }
    // Set after posting and before reading, because the mapping looks at it when the record is
    // read and the stored state keeps its ODBC 3 form.
    list.currentFunction = c.function;
    SQLWCHAR state[6];
    // The last argument asks for ODBC 2 behaviour. Both reading calls take it and must agree.
    ASSERT_EQ(list.SQLGetDiagRecW(1, state, nullptr, nullptr, 0, nullptr, 1), SQL_SUCCESS);
    EXPECT_EQ(narrow(state), c.odbc2);
    SQLWCHAR text[8];
    ASSERT_EQ(list.SQLGetDiagFieldW(1, SQL_DIAG_SQLSTATE, text, sizeof text, nullptr, 1), SQL_SUCCESS);
    EXPECT_EQ(narrow(text), c.odbc2);
    // Without ODBC 2 behaviour the state stays as posted.
    ASSERT_EQ(list.SQLGetDiagRecW(1, state, nullptr, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(narrow(state), c.odbc3);
    char narrowState[6];
    // Copies the five characters and the terminator, because the translation below works in place
    // and must not touch the literal.
    std::memcpy(narrowState, c.odbc3, 6);
    list.translate3SQLStateTo2SQLState(narrowState);
    EXPECT_STREQ(narrowState, c.odbc2);
}

// 07009 becomes S1093 for the two parameter functions and S1002 for the column and fetch functions
// listed, but stays 07009 for SQLExecute. States with no ODBC 2 counterpart in the mapping, such
// as 08S01 and IM001, come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Map, Odbc2StateTest,
    ::testing::Values(StateCase{"01S07", 0, "01004"}, StateCase{"42000", 0, "37000"}, StateCase{"07002", 0, "S1002"},
                      StateCase{"07005", 0, "24000"}, StateCase{"07008", 0, "S1000"},
                      StateCase{"07009", SQL_API_SQLDESCRIBEPARAM, "S1093"},
                      StateCase{"07009", SQL_API_SQLBINDPARAMETER, "S1093"},
                      StateCase{"07009", SQL_API_SQLBINDCOL, "S1002"},
                      StateCase{"07009", SQL_API_SQLCOLATTRIBUTES, "S1002"},
                      StateCase{"07009", SQL_API_SQLDESCRIBECOL, "S1002"},
                      StateCase{"07009", SQL_API_SQLGETDATA, "S1002"},
                      StateCase{"07009", SQL_API_SQLFETCH, "S1002"},
                      StateCase{"07009", SQL_API_SQLFETCHSCROLL, "S1002"},
                      StateCase{"07009", SQL_API_SQLEXECUTE, "07009"}, StateCase{"22007", 0, "22008"},
                      StateCase{"22018", 0, "22005"}, StateCase{"HY007", 0, "S1010"}, StateCase{"HY020", 0, "S1011"},
                      StateCase{"HY018", 0, "70100"}, StateCase{"HY024", 0, "S1009"}, StateCase{"HY000", 0, "S1000"},
                      StateCase{"HY001", 0, "S1001"}, StateCase{"HYC00", 0, "S1C00"}, StateCase{"42S02", 0, "S0002"},
                      StateCase{"42S22", 0, "S0022"}, StateCase{"08S01", 0, "08S01"}, StateCase{"01004", 0, "01004"},
                      StateCase{"IM001", 0, "IM001"}, StateCase{"08001", 0, "08001"}));

// ---- dynamic function ----

struct DynamicCase {
    KoSqlVerb verb;
    KoSqlNoun noun;
    // Separates the cursor forms of DELETE and UPDATE from the searched ones: DELETE gives 38 when
    // set and 19 when not.
    int positioned;
    // Takes precedence over the verb: SELECT with this set is reported as CALL with code 7.
    int isCall;
    const char* text;
    int code;
};

class DynamicFunctionTest : public DiagTest, public ::testing::WithParamInterface<DynamicCase> {};

TEST_P(DynamicFunctionTest, HeaderFields)
{
    const DynamicCase& c = GetParam();
    list.setDynamicFunction(KO_VERB_SELECT, KO_NOUN_NONE, 0, 0);  // overwritten, not kept
    list.setDynamicFunction(c.verb, c.noun, c.positioned, c.isCall);
    EXPECT_EQ(field(0, SQL_DIAG_DYNAMIC_FUNCTION), c.text);
    // No case expects 99, so a code left unwritten fails even where the expected code is 0.
    SQLINTEGER code = 99;
    ASSERT_EQ(list.SQLGetDiagFieldW(0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(code, c.code);
}

// A combination without an entry, such as ALTER with a view, gives an empty name and code 0, the
// same as no statement at all. The index statements have negative codes, so the code must be
// handled as signed.
INSTANTIATE_TEST_SUITE_P(
    Table, DynamicFunctionTest,
    ::testing::Values(DynamicCase{KO_VERB_SELECT, KO_NOUN_NONE, 0, 1, "CALL", 7},
                      DynamicCase{KO_VERB_ALTER, KO_NOUN_TABLE, 0, 0, "ALTER TABLE", 4},
                      DynamicCase{KO_VERB_ALTER, KO_NOUN_VIEW, 0, 0, "", 0},
                      DynamicCase{KO_VERB_CREATE, KO_NOUN_INDEX, 0, 0, "CREATE INDEX", -1},
                      DynamicCase{KO_VERB_CREATE, KO_NOUN_VIEW, 0, 0, "CREATE VIEW", 84},
                      DynamicCase{KO_VERB_CREATE, KO_NOUN_TABLE, 0, 0, "CREATE TABLE", 77},
                      DynamicCase{KO_VERB_DELETE, KO_NOUN_NONE, 1, 0, "DYNAMIC DELETE CURSOR", 38},
                      DynamicCase{KO_VERB_DELETE, KO_NOUN_NONE, 0, 0, "DELETE WHERE", 19},
                      DynamicCase{KO_VERB_DROP, KO_NOUN_INDEX, 0, 0, "DROP INDEX", -2},
                      DynamicCase{KO_VERB_DROP, KO_NOUN_VIEW, 0, 0, "DROP VIEW", 36},
                      DynamicCase{KO_VERB_DROP, KO_NOUN_TABLE, 0, 0, "DROP TABLE", 32},
                      DynamicCase{KO_VERB_GRANT, KO_NOUN_NONE, 0, 0, "GRANT", 48},
                      DynamicCase{KO_VERB_INSERT, KO_NOUN_NONE, 0, 0, "INSERT", 50},
                      DynamicCase{KO_VERB_REVOKE, KO_NOUN_NONE, 0, 0, "REVOKE", 59},
                      DynamicCase{KO_VERB_SELECT, KO_NOUN_NONE, 0, 0, "SELECT CURSOR", 85},
                      DynamicCase{KO_VERB_UPDATE, KO_NOUN_NONE, 1, 0, "DYNAMIC UPDATE CURSOR", 81},
                      DynamicCase{KO_VERB_UPDATE, KO_NOUN_NONE, 0, 0, "UPDATE WHERE", 82},
                      DynamicCase{KO_VERB_NONE, KO_NOUN_NONE, 0, 0, "", 0}));

TEST_F(DiagTest, WidePrefixIsShared)
{
    KoWChar wide[32];
    KoWChar* end = setErrorStringStarterW(wide, 32);
    EXPECT_EQ(narrow(wide), "[Orvane][ODBC ");
    // The returned pointer stands on the terminator, 14 units in, so a caller can append the
    // driver name from there.
    EXPECT_EQ(end - wide, 14);
    KoWChar tiny[4];
    setErrorStringStarterW(tiny, 4);
    // A short buffer receives a cut but terminated text: three characters for four units, and
    // seven for the eight bytes of the narrow version below.
    EXPECT_EQ(narrow(tiny), "[Or");
    unsigned char eight[8];
    setErrorStringStarter(eight, 8);
    EXPECT_STREQ(reinterpret_cast<char*>(eight), "[Orvane");
}

} // namespace
