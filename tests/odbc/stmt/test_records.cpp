// Descriptor records: buffer stepping through row-wise and column-wise
// arrays with bind offsets, display size and radix by type.
#include <gtest/gtest.h>

#include <string>

#include "tests/odbc/stmt/stmt_test_util.h"

namespace {

class StepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rec = static_cast<BaseAXDRecord*>(nullptr);
        ASSERT_EQ(desc.setCount(1), 0);
        rec = static_cast<BaseAXDRecord*>(desc.getRecord(1));
        rec->dataPtr = data;
        rec->indicatorPtr = lengths;
        rec->octetLengthPtr = lengths;
    }
    char* dataAt(SQLLEN bytes) { return data + bytes; }
    SQLLEN* lengthAt(SQLLEN bytes) { return reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(lengths) + bytes); }

    MemoryConnection connection;
    BaseAXDWR desc{&connection};
    BaseAXDRecord* rec = nullptr;
    char data[512] = {};
    SQLLEN lengths[64] = {};
};

TEST_F(StepTest, ColumnWiseMovesByElementSizes)
{
    rec->octetLength = 20;
    rec->bumpUpDataPtr(0, 3);
    EXPECT_EQ(rec->dataPtr, dataAt(60));
    // Length elements are SQLLEN wide in each build.
    EXPECT_EQ(rec->indicatorPtr, lengthAt(3 * static_cast<SQLLEN>(sizeof(SQLLEN))));
    EXPECT_EQ(rec->octetLengthPtr, rec->indicatorPtr);
    rec->bumpBackDataPtr(0, 3);
    EXPECT_EQ(rec->dataPtr, data);
    EXPECT_EQ(rec->indicatorPtr, lengths);
    EXPECT_EQ(rec->octetLengthPtr, lengths);
}

TEST_F(StepTest, RowWiseWithBindOffset)
{
    SQLLEN offset = 8;
    desc.bindOffsetPtr = &offset;
    rec->bumpUpDataPtr(48, 2);
    EXPECT_EQ(rec->dataPtr, dataAt(104));
    EXPECT_EQ(rec->indicatorPtr, lengthAt(104));
    EXPECT_EQ(rec->lastDisplacement, 104);
    // The offset may change between the two calls: the way back uses what was applied.
    offset = 1000;
    rec->bumpBackDataPtr(48, 2);
    EXPECT_EQ(rec->dataPtr, data);
    EXPECT_EQ(rec->indicatorPtr, lengths);
}

TEST_F(StepTest, ColumnWiseOffsetAppliesToEveryBuffer)
{
    SQLLEN offset = 16;
    desc.bindOffsetPtr = &offset;
    rec->octetLength = 10;
    rec->bumpUpDataPtr(0, 1);
    EXPECT_EQ(rec->dataPtr, dataAt(26));
    EXPECT_EQ(rec->indicatorPtr, lengthAt(16 + static_cast<SQLLEN>(sizeof(SQLLEN))));
    rec->bumpBackDataPtr(0, 1);
    EXPECT_EQ(rec->dataPtr, data);
    EXPECT_EQ(rec->indicatorPtr, lengths);
}

TEST_F(StepTest, RowZeroWithoutOffsetMovesNothing)
{
    rec->octetLength = 10;
    rec->bumpUpDataPtr(0, 0);
    EXPECT_EQ(rec->dataPtr, data);
    EXPECT_EQ(rec->lastDisplacement, 0);
    rec->bumpBackDataPtr(0, 0);
    EXPECT_EQ(rec->dataPtr, data);
}

TEST_F(StepTest, NullBuffersStayNull)
{
    rec->indicatorPtr = nullptr;
    rec->octetLengthPtr = nullptr;
    rec->bumpUpDataPtr(32, 3);
    EXPECT_EQ(rec->indicatorPtr, nullptr);
    EXPECT_EQ(rec->octetLengthPtr, nullptr);
    EXPECT_EQ(rec->dataPtr, dataAt(96));
}

TEST_F(StepTest, WalkRowsAndRestore)
{
    rec->octetLength = 4;
    rec->bumpUpDataPtrZeroRow(2);
    EXPECT_EQ(rec->dataPtr, dataAt(2));
    rec->bumpBackDataPtrAllRows();
    EXPECT_EQ(rec->dataPtr, data);

    rec->bumpUpDataPtrFirstRow(0);
    EXPECT_EQ(rec->dataPtr, dataAt(4));
    EXPECT_EQ(rec->indicatorPtr, lengths + 1);
    rec->bumpUpDataPtrOneRow(0);
    EXPECT_EQ(rec->dataPtr, dataAt(8));
    EXPECT_EQ(rec->octetLengthPtr, lengths + 2);
    rec->bumpBackDataPtrAllRows();
    EXPECT_EQ(rec->dataPtr, data);
    EXPECT_EQ(rec->indicatorPtr, lengths);

    rec->bumpUpDataPtrFirstRow(24);
    rec->bumpUpDataPtrOneRow(24);
    EXPECT_EQ(rec->dataPtr, dataAt(48));
    EXPECT_EQ(rec->indicatorPtr, lengthAt(48));
    rec->bumpBackDataPtrAllRows();
    EXPECT_EQ(rec->octetLengthPtr, lengths);
}

struct DisplayCase {
    const char* name;
    SQLSMALLINT type;
    SQLSMALLINT precision;
    SQLSMALLINT scale;
    SQLLEN length;
    SQLINTEGER leading;
    std::uint16_t flags;
    SQLLEN expected;
};

class DisplaySizeTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplaySizeTest, ByType)
{
    const DisplayCase& c = GetParam();
    BaseIRDRecord rec(nullptr);
    rec.setType(c.type);
    rec.precision = c.precision;
    rec.scale = c.scale;
    rec.length = c.length;
    rec.intervalPrecision = c.leading;
    rec.attributeFlags = c.flags;
    EXPECT_EQ(rec.getDisplaySize(), c.expected);
    EXPECT_EQ(rec.decodeType, c.type);
}

constexpr SQLLEN kMaxLen = static_cast<SQLLEN>(~static_cast<SQLULEN>(0) >> 1);

INSTANTIATE_TEST_SUITE_P(
    Types, DisplaySizeTest,
    ::testing::Values(DisplayCase{"DecimalSigned", SQL_DECIMAL, 10, 2, 0, 0, 0, 12},
                      DisplayCase{"DecimalUnsigned", SQL_DECIMAL, 10, 2, 0, 0, KO_REC_UNSIGNED, 11},
                      DisplayCase{"DecimalNegativeScale", SQL_DECIMAL, 5, -2, 0, 0, 0, 8},
                      DisplayCase{"NumericNoSign", SQL_NUMERIC, 5, 0, 0, 0, KO_REC_NO_SIGN_POSITION, 5},
                      DisplayCase{"Integer", SQL_INTEGER, 0, 0, 0, 0, 0, 11},
                      DisplayCase{"IntegerUnsigned", SQL_INTEGER, 0, 0, 0, 0, KO_REC_UNSIGNED, 10},
                      DisplayCase{"TinyInt", SQL_TINYINT, 0, 0, 0, 0, 0, 4},
                      DisplayCase{"BigInt", SQL_BIGINT, 0, 0, 0, 0, 0, 20},
                      DisplayCase{"Double", SQL_DOUBLE, 0, 0, 0, 0, 0, 22},
                      DisplayCase{"Real", SQL_REAL, 0, 0, 0, 0, 0, 13},
                      DisplayCase{"Time", SQL_TYPE_TIME, 0, 0, 0, 0, 0, 8},
                      DisplayCase{"TimestampScale3", SQL_TYPE_TIMESTAMP, 0, 3, 0, 0, 0, 23},
                      DisplayCase{"Timestamp", SQL_TYPE_TIMESTAMP, 0, 0, 0, 0, 0, 19},
                      DisplayCase{"DayToSecond", SQL_INTERVAL_DAY_TO_SECOND, 0, 6, 0, 2, 0, 18},
                      DisplayCase{"DayToSecondNoScale", SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 0, 2, 0, 11},
                      DisplayCase{"Month", SQL_INTERVAL_MONTH, 0, 0, 0, 4, 0, 4},
                      DisplayCase{"YearToMonth", SQL_INTERVAL_YEAR_TO_MONTH, 0, 0, 0, 2, 0, 5},
                      DisplayCase{"Varchar", SQL_VARCHAR, 0, 0, 40, 0, 0, 40},
                      DisplayCase{"Varbinary", SQL_VARBINARY, 0, 0, 100, 0, 0, 200},
                      DisplayCase{"HugeBinary", SQL_LONGVARBINARY, 0, 0, kMaxLen / 2 + 1, 0, 0, kMaxLen},
                      DisplayCase{"Guid", SQL_GUID, 36, 0, 0, 0, 0, 36},
                      DisplayCase{"Unknown", 77, 0, 0, 0, 0, 0, SQL_NO_TOTAL}),
    [](const ::testing::TestParamInfo<DisplayCase>& i) { return std::string(i.param.name); });

TEST(RecordRadix, ByType)
{
    BaseRecord rec(nullptr);
    const std::pair<SQLSMALLINT, SQLSMALLINT> cases[] = {{SQL_INTEGER, 10}, {SQL_DECIMAL, 10}, {SQL_BIT, 10},
                                                         {SQL_DOUBLE, 2},   {SQL_REAL, 2},     {SQL_VARCHAR, 0}};
    for (const auto& c : cases) {
        rec.setType(c.first);
        EXPECT_EQ(rec.getPrecRadix(), c.second) << c.first;
    }
}

} // namespace
