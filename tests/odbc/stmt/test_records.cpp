// Descriptor records: buffer stepping through row-wise and column-wise
// arrays with bind offsets, display size and radix by type.
#include <gtest/gtest.h>

#include <string>

#include "odbc/stmt/boundrow.h"
#include "tests/odbc/stmt/stmt_test_util.h"

namespace {

// Holds one descriptor record whose data and length buffers are plain arrays, so a test can step
// the record and compare its pointers with addresses it works out itself. Indicator and octet
// length share one array, so both must take the same displacement and meet again at its start
// after the way back.
class StepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rec = static_cast<BaseAXDRecord*>(nullptr);
        // Setting the count first gives getRecord(1) a record to hand out; the numbering used here
        // starts at 1.
        ASSERT_EQ(desc.setCount(1), 0);
        rec = static_cast<BaseAXDRecord*>(desc.getRecord(1));
        rec->dataPtr = data;
        rec->indicatorPtr = lengths;
        rec->octetLengthPtr = lengths;
    }
    char* dataAt(SQLLEN bytes) { return data + bytes; }
    // Takes bytes, not elements, because row-wise steps and bind offsets are byte counts. Plain
    // arithmetic on SQLLEN* would multiply a step of 104 by the element size.
    SQLLEN* lengthAt(SQLLEN bytes) { return reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(lengths) + bytes); }

    MemoryConnection connection;
    BaseAXDWR desc{&connection};
    BaseAXDRecord* rec = nullptr;
    char data[512] = {};
    SQLLEN lengths[64] = {};
};

// Bind type 0 is column-wise: each buffer moves by the row times its own element size. Row 3 with
// octetLength 20 is 60 bytes for the data, while the lengths move by three SQLLEN.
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

// Row-wise, the bind type is the size of one whole row and applies to data and lengths alike: 2 *
// 48 + 8 = 104.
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
    // Worked out again from the new offset, the way back would be 2 * 48 + 1000 = 1096 bytes and
    // end 992 bytes before the start of data. The 104 remembered in lastDisplacement avoids that.
    rec->bumpBackDataPtr(48, 2);
    EXPECT_EQ(rec->dataPtr, data);
    EXPECT_EQ(rec->indicatorPtr, lengths);
}

// The offset is a byte count added once to each buffer, scaled neither by the row nor by an
// element size: 16 + 10 = 26 for the data, 16 plus one SQLLEN for the lengths.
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
    // Rows count from 0 here, so the element size of 10 is multiplied by zero. Counting from 1
    // would already land on byte 10.
    rec->bumpUpDataPtr(0, 0);
    EXPECT_EQ(rec->dataPtr, data);
    EXPECT_EQ(rec->lastDisplacement, 0);
    rec->bumpBackDataPtr(0, 0);
    EXPECT_EQ(rec->dataPtr, data);
}

// A null indicator or length pointer means that no such array is bound. Adding 3 * 32 to it would
// give a non-null address that looks like a real buffer, so only the data pointer moves to 96.
TEST_F(StepTest, NullBuffersStayNull)
{
    rec->indicatorPtr = nullptr;
    rec->octetLengthPtr = nullptr;
    rec->bumpUpDataPtr(32, 3);
    EXPECT_EQ(rec->indicatorPtr, nullptr);
    EXPECT_EQ(rec->octetLengthPtr, nullptr);
    EXPECT_EQ(rec->dataPtr, dataAt(96));
}

// The walking calls keep adding to the same pointers, and bumpBackDataPtrAllRows undoes the whole
// sum at once. Column-wise with element size 4 the data goes to 4 and then 8; row-wise with 24 the
// two steps make 48. Each round starts from the addresses the one before restored, so an
// incomplete restore would also upset the checks that follow it.
TEST_F(StepTest, WalkRowsAndRestore)
{
    rec->octetLength = 4;
    // The zero-row step moves the data by its argument, 2 bytes, and not by the element size of 4.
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

// The address of row r of a binding, as every reader and writer of bound
// rows finds it: data, indicator and length arrays given apart.
struct RowCase {
    const char* name;
    SQLULEN bindType;   // 0: column-wise
    // Decides whether the descriptor gets an offset pointer at all. Without one the offset value
    // has no effect, as the case with 500 shows.
    bool withOffset;
    SQLLEN offset;
    SQLULEN row;
    SQLLEN elementSize; // data element of a column-wise array
    bool withIndicator;
    bool withLength;
    SQLLEN dataBytes;   // expected displacement of the data buffer
    SQLLEN lengthBytes; // expected displacement of the indicator and length arrays
};

// Kept symbolic because the width differs between builds: 3 * kLen is 24 with an 8-byte SQLLEN and
// 12 with a 4-byte one.
constexpr SQLLEN kLen = static_cast<SQLLEN>(sizeof(SQLLEN));

class BoundRowTest : public ::testing::TestWithParam<RowCase> {};

// Asks for the same row in three ways, through koBoundRow, koRowDisplacement and the record's own
// stepping, and wants one answer. koBoundRow has to leave the record's pointers as they were,
// since the stepping afterwards starts from them.
TEST_P(BoundRowTest, AddressOfRow)
{
    const RowCase& c = GetParam();
    MemoryConnection connection;
    BaseAXDWR desc{&connection};
    ASSERT_EQ(desc.setCount(1), 0);
    auto* rec = static_cast<BaseAXDRecord*>(desc.getRecord(1));
    // The byte arrays are handed over as SQLLEN*, so they take its alignment. Indicators and
    // lengths lie apart here, which would reveal one being returned for the other.
    alignas(SQLLEN) char data[1024] = {};
    alignas(SQLLEN) char indicators[1024] = {};
    alignas(SQLLEN) char lengths[1024] = {};
    SQLLEN offset = c.offset;
    desc.bindType = c.bindType;
    desc.bindOffsetPtr = c.withOffset ? &offset : nullptr;
    rec->dataPtr = data;
    rec->indicatorPtr = c.withIndicator ? reinterpret_cast<SQLLEN*>(indicators) : nullptr;
    rec->octetLengthPtr = c.withLength ? reinterpret_cast<SQLLEN*>(lengths) : nullptr;
    rec->octetLength = 999;  // the element size given wins over the record's buffer length

    const KoBoundRow at = koBoundRow(&desc, rec, c.row, c.elementSize);
    EXPECT_EQ(at.data, data + c.dataBytes);
    EXPECT_EQ(at.indicator, c.withIndicator ? reinterpret_cast<SQLLEN*>(indicators + c.lengthBytes) : nullptr);
    EXPECT_EQ(at.length, c.withLength ? reinterpret_cast<SQLLEN*>(lengths + c.lengthBytes) : nullptr);

    // The displacement is worked out without looking at the buffers: ColumnNoLengths binds neither
    // length array and still expects 7 * kLen.
    const KoRowDisplacement d = koRowDisplacement(c.bindType, desc.bindOffsetPtr, c.row, c.elementSize);
    EXPECT_EQ(d.data, c.dataBytes);
    EXPECT_EQ(d.lengths, c.lengthBytes);

    // The record's own stepping lands on the same row and comes back.
    rec->octetLength = c.elementSize;
    // Stepping has no element size argument and takes it from octetLength, so the 999 had to be
    // replaced first. ColumnRow3 would otherwise move 2997 bytes instead of 60.
    rec->bumpUpDataPtr(c.bindType, c.row);
    EXPECT_EQ(rec->dataPtr, static_cast<void*>(data + c.dataBytes));
    EXPECT_EQ(rec->indicatorPtr, at.indicator);
    EXPECT_EQ(rec->octetLengthPtr, at.length);
    rec->bumpBackDataPtr(c.bindType, c.row);
    EXPECT_EQ(rec->dataPtr, static_cast<void*>(data));
    EXPECT_EQ(rec->indicatorPtr, c.withIndicator ? reinterpret_cast<SQLLEN*>(indicators) : nullptr);
    EXPECT_EQ(rec->octetLengthPtr, c.withLength ? reinterpret_cast<SQLLEN*>(lengths) : nullptr);
}

// Column-wise is offset + row * element size: ColumnOffsetRow2 gives 16 + 2 * 10 = 36 for the data
// and 16 + 2 * kLen for the lengths. Row-wise is offset + row * bind type for all buffers:
// RowIndicatorOnly gives 4 + 3 * 32 = 100, and an element size of 1000 changes nothing. The name
// becomes part of the test's name, so it must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, BoundRowTest,
    ::testing::Values(
        RowCase{"ColumnRow0", SQL_BIND_BY_COLUMN, false, 0, 0, 20, true, true, 0, 0},
        RowCase{"ColumnRow3", SQL_BIND_BY_COLUMN, false, 0, 3, 20, true, true, 60, 3 * kLen},
        RowCase{"ColumnNullOffsetPointer", SQL_BIND_BY_COLUMN, false, 500, 3, 4, true, true, 12, 3 * kLen},
        RowCase{"ColumnOffsetRow0", SQL_BIND_BY_COLUMN, true, 16, 0, 20, true, true, 16, 16},
        RowCase{"ColumnOffsetRow2", SQL_BIND_BY_COLUMN, true, 16, 2, 10, true, true, 36, 16 + 2 * kLen},
        RowCase{"ColumnIndicatorOnly", SQL_BIND_BY_COLUMN, true, 8, 5, 4, true, false, 28, 8 + 5 * kLen},
        RowCase{"ColumnLengthOnly", SQL_BIND_BY_COLUMN, false, 0, 5, 8, false, true, 40, 5 * kLen},
        RowCase{"ColumnNoLengths", SQL_BIND_BY_COLUMN, false, 0, 7, 2, false, false, 14, 7 * kLen},
        RowCase{"RowRow0", 48, false, 0, 0, 20, true, true, 0, 0},
        RowCase{"RowRow2", 48, false, 0, 2, 20, true, true, 96, 96},
        RowCase{"RowOffsetRow2", 48, true, 8, 2, 20, true, true, 104, 104},
        RowCase{"RowOffsetRow0", 48, true, 24, 0, 20, true, true, 24, 24},
        RowCase{"RowIgnoresElementSize", 32, false, 0, 3, 1000, true, true, 96, 96},
        RowCase{"RowIndicatorOnly", 32, true, 4, 3, 20, true, false, 100, 100},
        RowCase{"RowLengthOnly", 32, false, 0, 3, 20, false, true, 96, 96}),
    [](const ::testing::TestParamInfo<RowCase>& p) { return std::string(p.param.name); });

struct DisplayCase {
    const char* name;
    SQLSMALLINT type;
    SQLSMALLINT precision;
    SQLSMALLINT scale;
    SQLLEN length;
    // Digits of an interval's leading field, stored as intervalPrecision.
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
    // setType has to leave decodeType equal to the type it was given, even for the unknown code
    // 77.
    EXPECT_EQ(rec.decodeType, c.type);
}

// The largest SQLLEN: all bits set in the unsigned type, then one shift right to clear the sign
// bit. The shift has to be unsigned, or a zero would not be sure to come in at the top.
constexpr SQLLEN kMaxLen = static_cast<SQLLEN>(~static_cast<SQLULEN>(0) >> 1);

// Decimals add one character for a sign and one for a point: 10 + 1 + 1 = 12. A scale of -2 adds
// two digits instead of a point: 5 + 2 + 1 = 8. A timestamp takes 19, plus a point and 3 digits at
// scale 3, which makes 23. Binary data shows two hex digits per byte, so kMaxLen / 2 + 1 bytes
// would double to one more than SQLLEN holds; the answer stops at kMaxLen.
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

// One record serves the types in turn, so the answer for one must not linger into the next:
// SQL_VARCHAR follows SQL_REAL and must give 0, not 2. Exact numbers count decimal digits,
// floating types count bits, and a type without numeric precision gives 0.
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
