// The rules that compare a table column with a description column.
#include "odbc/bulk/bulkvalidate.h"
#include "odbc/bulk/loadfile.h"
#include "bulk_test_util.h"

namespace {

// A table column, the description column set against it, and the expected outcome.
struct PairCase {
    const char* label;
    BulkTableColumn table;
    int fileType;
    std::uint64_t fileLength;  // or precision
    std::int64_t fileScale;
    std::int64_t fileSourcePage;
    // Both 1 and 2 bring message 6163 when the table column is NOT NULL; 2 is the case where the
    // description says nothing about nulls.
    int fileNullable;
    std::vector<unsigned short> messages;
    int unsupported;
};

// The defaults, page 0 and nullable, suit the types without text, so a case names them only when
// its rule depends on them.
BulkTableColumn tableOf(int type, std::uint64_t length, std::int64_t precision, std::int64_t scale,
                        std::int64_t page = 0, int nullable = 1)
{
    BulkTableColumn t;
    t.mappedType = type;
    t.length = length;
    t.precision = precision;
    t.scale = scale;
    t.codePage = page;
    t.nullable = nullable;
    return t;
}

class ColumnPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ColumnPair, MessagesInOrder)
{
    const PairCase& c = GetParam();
    BulkLoadColumn file;
    file.dataType = c.fileType;
    // For DECIMAL the record's length member carries the precision, which is why one field of the
    // case serves both.
    file.length = c.fileLength;
    file.scale = c.fileScale;
    file.sourceCodePage = c.fileSourcePage;
    file.nullable = c.fileNullable;
    unsigned short messages[4] = {};
    // Starts at a value that no case expects, so a comparison that forgot to set the flag would
    // fail.
    int unsupported = -1;
    const int n = bulkCompareColumn(c.table, file, messages, &unsupported);
    // The return value is the number of messages stored; just that many entries of the array are
    // compared, in order.
    EXPECT_EQ(std::vector<unsigned short>(messages, messages + n), c.messages);
    EXPECT_EQ(unsupported, c.unsupported);
}

// The nullability message comes first, then those about the type: NOT NULL INTEGER against a
// nullable BIGINT gives 6163, 6153. When a decimal loses its fraction and is too large as well,
// 6151 comes before 6153. For a DECIMAL(10,2) table column, DECIMAL(12,2) gives 6153, but
// DECIMAL(9,3) gives 6154 although its precision is smaller. A long file column has no length, yet
// going into VARCHAR it counts as too long and gives 6152. Message 6150 goes together with the
// unsupported flag.
INSTANTIATE_TEST_SUITE_P(
    Rules, ColumnPair,
    ::testing::Values(
        PairCase{"VarcharLonger", tableOf(12, 10, 10, 0, 106), 12, 20, 0, 106, 1, {6152}, 0},
        PairCase{"VarcharShorter", tableOf(12, 10, 10, 0, 106), 12, 5, 0, 106, 1, {}, 0},
        PairCase{"CharPage4AgainstUtf8", tableOf(1, 5, 5, 0, 4), 1, 5, 0, 106, 1, {6162}, 0},
        PairCase{"CharPage106AgainstUtf8", tableOf(1, 5, 5, 0, 106), 1, 5, 0, 106, 1, {}, 0},
        PairCase{"CharSamePage", tableOf(1, 5, 5, 0, 4), 1, 5, 0, 4, 1, {}, 0},
        PairCase{"LongFileIntoVarchar", tableOf(12, 10, 10, 0, 106), -1, 0, 0, 106, 1, {6152}, 0},
        PairCase{"AnythingIntoLongvarchar", tableOf(-1, 0, 0, 0, 106), -10, 0, 0, 1014, 1, {}, 0},
        PairCase{"IntegerIntoVarchar", tableOf(12, 10, 10, 0, 106), -16, 0, 0, 0, 1, {6155}, 0},
        PairCase{"GuidIntoVarchar", tableOf(12, 10, 10, 0, 106), -11, 0, 0, 0, 1, {6150}, 1},
        PairCase{"NotNullAgainstUnknown", tableOf(-16, 10, 10, 0, 0, 0), -16, 0, 0, 0, 2, {6163}, 0},
        PairCase{"NotNullThenType", tableOf(-16, 10, 10, 0, 0, 0), -25, 0, 0, 0, 1, {6163, 6153}, 0},
        PairCase{"Decimal12_2", tableOf(3, 10, 10, 2), 3, 12, 2, 0, 1, {6153}, 0},
        PairCase{"Decimal9_3", tableOf(3, 10, 10, 2), 3, 9, 3, 0, 1, {6154}, 0},
        PairCase{"Decimal10_2", tableOf(3, 10, 10, 2), 3, 10, 2, 0, 1, {}, 0},
        PairCase{"IntegerDecimal9_0", tableOf(-16, 10, 10, 0), 3, 9, 0, 0, 1, {}, 0},
        PairCase{"IntegerDecimal9_2", tableOf(-16, 10, 10, 0), 3, 9, 2, 0, 1, {6151}, 0},
        PairCase{"IntegerDecimal12_2", tableOf(-16, 10, 10, 0), 3, 12, 2, 0, 1, {6151, 6153}, 0},
        PairCase{"UnsignedIntegerDecimal", tableOf(-18, 10, 10, 0), 3, 5, 0, 0, 1, {6153}, 0},
        PairCase{"UnsignedIntegerSignedFile", tableOf(-18, 10, 10, 0), -16, 0, 0, 0, 1, {6153}, 0},
        PairCase{"BigintTakesSmallint", tableOf(-25, 19, 19, 0), -15, 0, 0, 0, 1, {}, 0},
        PairCase{"SmallintRefusesInteger", tableOf(-15, 5, 5, 0), -16, 0, 0, 0, 1, {6153}, 0},
        PairCase{"IntegerFromDouble", tableOf(-16, 10, 10, 0), 8, 0, 0, 0, 1, {6151, 6153}, 0},
        PairCase{"DoubleFromBigint", tableOf(8, 15, 15, 0), -25, 0, 0, 0, 1, {6154}, 0},
        PairCase{"DoubleFromDecimal20", tableOf(8, 15, 15, 0), 3, 20, 2, 0, 1, {6154}, 0},
        PairCase{"DoubleFromHugeScale", tableOf(8, 15, 15, 0), 3, 2, 5, 0, 1, {6153}, 0},
        PairCase{"RealFromInteger", tableOf(7, 7, 7, 0), -16, 0, 0, 0, 1, {6154}, 0},
        PairCase{"Decflot16FromDouble", tableOf(129, 16, 16, 0), 8, 0, 0, 0, 1, {6161}, 0},
        PairCase{"Decfloat16FromDate", tableOf(129, 16, 16, 0), 9, 0, 0, 0, 1, {}, 0},
        PairCase{"Decfloat34FromChar", tableOf(130, 34, 34, 0), 12, 5, 0, 106, 1, {6155}, 0},
        PairCase{"Decfloat34FromDecfloat34", tableOf(130, 34, 34, 0), 130, 0, 0, 0, 1, {6153}, 0},
        PairCase{"Decfloat34FromDatetime", tableOf(130, 34, 34, 0), 11, 0, 3, 0, 1, {6151}, 0},
        PairCase{"DateFromDatetime", tableOf(9, 10, 10, 0), 11, 0, 0, 0, 1, {6151}, 0},
        PairCase{"DateFromSmallint", tableOf(9, 10, 10, 0), -15, 0, 0, 0, 1, {6155}, 0},
        PairCase{"DateFromDecimal8_1", tableOf(9, 10, 10, 0), 3, 8, 1, 0, 1, {6154}, 0},
        PairCase{"TimeFromDecimalAllScale", tableOf(10, 8, 8, 0), 3, 4, 4, 0, 1, {}, 0},
        PairCase{"TimestampFromFinerTimestamp", tableOf(11, 23, 23, 3), 11, 0, 6, 0, 1, {6154}, 0},
        PairCase{"TimestampFromTime", tableOf(11, 23, 23, 3), 10, 0, 0, 0, 1, {}, 0},
        PairCase{"TimestampTzFromTimestamp", tableOf(131, 30, 30, 6), 11, 0, 3, 0, 1, {}, 0},
        PairCase{"BinaryLonger", tableOf(-3, 8, 8, 0), -3, 16, 0, 0, 1, {6152}, 0},
        PairCase{"BinaryFromLongFile", tableOf(-3, 8, 8, 0), -4, 0, 0, 0, 1, {6152}, 0},
        PairCase{"LongBinaryTakesAll", tableOf(-4, 0, 0, 0), -4, 0, 0, 0, 1, {}, 0},
        PairCase{"BinaryFromChar", tableOf(-2, 4, 4, 0), 1, 4, 0, 4, 1, {6155}, 0},
        PairCase{"GuidTable", tableOf(-11, 36, 36, 0), -11, 0, 0, 0, 1, {6150}, 1},
        PairCase{"IntervalTable", tableOf(103, 10, 10, 0), 103, 0, 0, 0, 1, {6150}, 1}),
    [](const ::testing::TestParamInfo<PairCase>& p) { return std::string(p.param.label); });

// The second argument is a length or a precision, the third the scale, the fourth the sign flag.
TEST(TypeText, LengthsScalesAndSigns)
{
    char out[96];
    bulkTypeText(12, 20, 0, 0, out, sizeof out);
    EXPECT_STREQ(out, "VARCHAR (20)");
    bulkTypeText(3, 10, 2, 0, out, sizeof out);
    EXPECT_STREQ(out, "DECIMAL (10,2)");
    // DATETIME shows its scale alone, so the length passed here is 0.
    bulkTypeText(93, 0, 3, 0, out, sizeof out);
    EXPECT_STREQ(out, "DATETIME (3)");
    // An integer type shows no size, so the 10 passed as its precision does not appear; the sign
    // flag 1 adds UNSIGNED.
    bulkTypeText(-18, 10, 0, 1, out, sizeof out);
    EXPECT_STREQ(out, "UNSIGNED INTEGER");
    // A long type is written without brackets.
    bulkTypeText(-10, 0, 0, 0, out, sizeof out);
    EXPECT_STREQ(out, "UNICODE_LONGVARCHAR");
    // Signed and unsigned INTEGER count as the same name, because they differ in nothing but the
    // sign; INTEGER and BIGINT do not match.
    EXPECT_TRUE(dataTypeNamesMatch(-16, -18));
    EXPECT_FALSE(dataTypeNamesMatch(-16, -25));
}

} // namespace
