// Row values decoded in place: every SQL type from its byte form, NULLs and
// the other codes, non-Latin text, streamed values, errors in place of a
// value, decimals of every protocol form, and malformed rows refused with
// (60, 1204) without a byte read past the response.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/ramgbvar.h"
#include "odbc/convert/dttext.h"
#include "odbc/diag/odbcstate.h"
#include "service/clouderror.h"
#include "service/cloudreader.h"
#include "service/cloudrow.h"
#include "test_case_name.h"
#include "row_support.h"
#include "wire_support.h"

using namespace wiretest;

namespace {

// One value and the text render() must give for it. In this table the protocol number changes only
// how a decimal's length and scale are written.
struct ValueCase {
    const char* name;
    SQLSMALLINT sqlType;
    SQLSMALLINT scale;
    bool isUnsigned;
    bool decimalAsDouble;
    int protocol;
    const char* bytes;     // one value
    const char* expected;  // render() of it
};

// Fixed-width types carry a length byte and then big-endian bytes; SQL_BIT is the value byte
// alone. An ff in that first byte means NULL. Character, binary and protocol 13 decimal values
// start with a compressed length, where 16 means 0x16 - 0x13 = 3 and 12 means -1, NULL. A decimal
// is a scale and then a two's complement value: 17 00 02 ff 85 has length 4, scale 2 and value
// -123, so -1.23. Protocol 10 writes that length as a plain byte, and protocol 8 also shrinks the
// scale to one byte.
const ValueCase kValues[] = {
    {"integer", SQL_INTEGER, 0, false, false, 13, "04 ff ff ff fe", "-2"},
    {"integer_unsigned", SQL_INTEGER, 0, true, false, 13, "04 ff ff ff fe", "4294967294"},
    {"smallint", SQL_SMALLINT, 0, false, false, 13, "02 80 00", "-32768"},
    {"bigint_min", SQL_BIGINT, 0, false, false, 13, "08 80 00 00 00 00 00 00 00", "-9223372036854775808"},
    {"bigint_unsigned", SQL_BIGINT, 0, true, false, 13, "08 ff ff ff ff ff ff ff ff", "18446744073709551615"},
    {"tinyint", SQL_TINYINT, 0, false, false, 13, "01 ff", "-1"},
    {"tinyint_unsigned", SQL_TINYINT, 0, true, false, 13, "01 ff", "255"},
    {"bit", SQL_BIT, 0, false, false, 13, "01", "1"},
    {"real", SQL_REAL, 0, false, false, 13, "04 3f c0 00 00", "1.5"},
    {"double", SQL_DOUBLE, 0, false, false, 13, "08 40 09 21 fb 54 44 2d 18", "3.14159265358979"},
    {"float", SQL_FLOAT, 0, false, false, 13, "08 c0 00 00 00 00 00 00 00", "-2"},
    {"date", SQL_TYPE_DATE, 0, false, false, 13, "04 07 e8 02 1d", "2024-02-29"},
    {"date_negative_year", SQL_TYPE_DATE, 0, false, false, 13, "04 ff ff 01 01", "-001-01-01"},
    {"time", SQL_TYPE_TIME, 0, false, false, 13, "03 17 3b 3a", "23:59:58"},
    {"time_with_fraction", SQL_TYPE_TIME, 9, false, false, 13, "07 17 3b 3a 07 5b cd 15", "23:59:58.123456789"},
    {"time_fraction_column_short_form", SQL_TYPE_TIME, 3, false, false, 13, "03 01 02 03", "01:02:03.000000000"},
    {"timestamp_seven_bytes", SQL_TYPE_TIMESTAMP, 0, false, false, 13, "07 07 e8 02 1d 17 3b 3a",
     "2024-02-29 23:59:58.000000000"},
    {"timestamp_eleven_bytes", SQL_TYPE_TIMESTAMP, 9, false, false, 13, "0b 07 e8 02 1d 17 3b 3a 00 00 00 05",
     "2024-02-29 23:59:58.000000005"},
    {"decimal_positive", SQL_DECIMAL, 2, false, false, 13, "16 00 02 7b", "1.23"},
    {"decimal_negative", SQL_DECIMAL, 2, false, false, 13, "17 00 02 ff 85", "-1.23"},
    {"numeric_zero", SQL_NUMERIC, 0, false, false, 13, "16 00 00 00", "0"},
    {"decimal_minus_one", SQL_DECIMAL, 0, false, false, 13, "16 00 00 ff", "-1"},
    {"decimal_negative_scale", SQL_DECIMAL, 0, false, false, 13, "16 ff fe 05", "500"},
    {"decimal_small_fraction", SQL_DECIMAL, 5, false, false, 13, "16 00 05 07", "0.00007"},
    {"decimal_top_bit_needs_sign_byte", SQL_DECIMAL, 0, false, false, 13, "17 00 00 00 80", "128"},
    {"decimal_most_negative_byte", SQL_DECIMAL, 0, false, false, 13, "16 00 00 80", "-128"},
    // Values of up to eight bytes are read by machine division, longer ones byte by byte.
    {"decimal_eight_bytes_most_negative", SQL_DECIMAL, 0, false, false, 13, "1d 00 00 80 00 00 00 00 00 00 00",
     "-9223372036854775808"},
    {"decimal_eight_bytes_largest", SQL_DECIMAL, 4, false, false, 13, "1d 00 04 7f ff ff ff ff ff ff ff",
     "922337203685477.5807"},
    {"decimal_nine_bytes", SQL_DECIMAL, 0, false, false, 13, "1e 00 00 00 80 00 00 00 00 00 00 00",
     "9223372036854775808"},
    {"decimal_nine_bytes_negative", SQL_DECIMAL, 0, false, false, 13, "1e 00 00 ff 7f ff ff ff ff ff ff ff",
     "-9223372036854775809"},
    {"decimal_sign_bytes_stripped_to_eight", SQL_DECIMAL, 0, false, false, 13, "1f 00 00 ff ff 80 00 00 00 00 00 00 00",
     "-9223372036854775808"},
    {"decimal_38_digits", SQL_DECIMAL, 0, false, false, 13,
     "25 00 00 4b 3b 4c a8 5a 86 c4 7a 09 8a 22 3f ff ff ff ff", "99999999999999999999999999999999999999"},
    {"decimal_one_byte_length_protocol_10", SQL_DECIMAL, 2, false, false, 10, "04 00 02 ff 85", "-1.23"},
    {"decimal_one_byte_scale_protocol_8", SQL_DECIMAL, 2, false, false, 8, "03 02 ff 85", "-1.23"},
    {"decimal_as_double", SQL_DOUBLE, 0, false, true, 13, "16 00 02 7b", "1.23"},
    {"decimal_as_double_negative", SQL_DOUBLE, 0, false, true, 13, "17 00 03 ff 85", "-0.123"},
    {"varchar", SQL_VARCHAR, 0, false, false, 13, "18 68 65 6c 6c 6f", "hello"},
    {"varchar_empty", SQL_VARCHAR, 0, false, false, 13, "13", ""},
    {"wvarchar_non_latin", SQL_WVARCHAR, 0, false, false, 13, "1c c3 a9 e6 97 a5 f0 9f 98 80",
     "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
    {"longvarchar", SQL_LONGVARCHAR, 0, false, false, 13, "16 61 62 63", "abc"},
    {"char", SQL_CHAR, 0, false, false, 13, "15 61 20", "a "},
    {"varbinary", SQL_VARBINARY, 0, false, false, 13, "16 00 ff 7f", "x:00ff7f"},
    {"binary_empty", SQL_LONGVARBINARY, 0, false, false, 13, "13", "x:"},
    {"varchar_streamed", SQL_VARCHAR, 0, false, false, 13, "08 00 0c 14 15 14 02 0e 40 53",
     "stream 1/2/1 total 1000000"},
    {"binary_streamed", SQL_LONGVARBINARY, 0, false, false, 13, "08 00 0c 1a 17 14 01 00 00",
     "stream 7/4/1 total 493"},
    {"null_integer", SQL_INTEGER, 0, false, false, 13, "ff", "NULL"},
    {"null_bit", SQL_BIT, 0, false, false, 13, "ff", "NULL"},
    {"null_timestamp", SQL_TYPE_TIMESTAMP, 0, false, false, 13, "ff", "NULL"},
    {"null_varchar", SQL_VARCHAR, 0, false, false, 13, "12", "NULL"},
    {"null_binary", SQL_VARBINARY, 0, false, false, 13, "12", "NULL"},
    {"null_decimal_compressed", SQL_DECIMAL, 2, false, false, 13, "12", "NULL"},
    {"null_decimal_one_byte", SQL_DECIMAL, 2, false, false, 10, "ff", "NULL"},
};

class RowValues : public WireTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(RowValues, DecodeFromTheirByteForm)
{
    const ValueCase& c = GetParam();
    CloudRowColumn col;
    col.sqlType = c.sqlType;
    col.scale = c.scale;
    col.isUnsigned = c.isUnsigned;
    col.decimalAsDouble = c.decimalAsDouble;
    CloudRowArea area;
    // layout gives the columns their slots in area, which fixed-width values are decoded into, so
    // it comes before the first decode, and area has to live as long as the columns are read.
    ASSERT_EQ(0, area.layout(&col, 1));
    Bytes data = hex(c.bytes);
    CloudWireReader reader(data.data(), data.size());
    CloudRowDecoder decoder(c.protocol, nullptr);
    bool errorSeen = false;
    ASSERT_EQ(0, decoder.decodeValue(reader, col, 1, &errorSeen)) << lastText();
    EXPECT_EQ(c.expected, render(col));
    EXPECT_FALSE(errorSeen);
    // Exact consumption matters because values follow one another without separators; one byte too
    // few or too many would shift the columns after it.
    EXPECT_TRUE(reader.atEnd()) << "consumed " << reader.offset() << " of " << data.size();
    EXPECT_EQ(nullptr, last());
    // Character and binary values point into the response, not at a copy.
    if (isSqlCharacterOrBinary(c.sqlType) && col.valueLength > 0 && !col.streamed) {
        EXPECT_GE(col.value, data.data());
        EXPECT_LE(col.value + col.valueLength, data.data() + data.size());
    }
    // Skipping the same value reads exactly as far, a streamed value's
    // reference included (its execution number is reported).
    CloudWireReader skipper(data.data(), data.size());
    std::int32_t exec = 0;
    ASSERT_EQ(0, decoder.skipRow(skipper, &col, 1, &exec)) << lastText();
    EXPECT_TRUE(skipper.atEnd());
    if (col.streamed)
        EXPECT_EQ(col.streamExec, exec);
    else
        EXPECT_EQ(0, exec);
}

INSTANTIATE_TEST_SUITE_P(Types, RowValues, ::testing::ValuesIn(kValues),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

// One value that must be refused, with the exact text of the diagnostic. Rows whose detail lacks
// the "Row data truncated" start fail inside the reader, while the decoder is still fetching a
// compressed number.
struct MalformedCase {
    const char* name;
    SQLSMALLINT sqlType;
    int protocol;
    const char* bytes;
    const char* detail;  // the text after "Row data truncated: ", or a reader text
};

// Length and content are checked separately. 02 00 01 00 00 is refused as an integer although
// enough bytes follow, because the width has to be 4. 15 00 02 is a complete decimal field of
// length 2, but the scale uses both bytes and no value remains. 08 01 gives -5, one below the
// streamed code -4 and without a meaning. fe 06 is an error code followed by a token other than
// the 05 that opens an error block.
const MalformedCase kMalformed[] = {
    {"integer_cut", SQL_INTEGER, 13, "04 00 00 00", "Row data truncated: SQL_INTEGER/REAL"},
    {"integer_wrong_width", SQL_INTEGER, 13, "02 00 01 00 00", "Row data truncated: SQL_INTEGER/REAL"},
    {"smallint_cut", SQL_SMALLINT, 13, "02 00", "Row data truncated: SQL_SMALLINT"},
    {"bigint_cut", SQL_BIGINT, 13, "08 00 00 00 00 00 00 00", "Row data truncated: SQL_BIGINT/FLOAT/DOUBLE"},
    {"tinyint_wrong_width", SQL_TINYINT, 13, "02 00 00", "Row data truncated: SQL_TINYINT"},
    {"double_length_zero", SQL_DOUBLE, 13, "00 01 02 03 04 05 06 07 08", "Row data truncated: SQL_BIGINT/FLOAT/DOUBLE"},
    {"integer_length_zero", SQL_INTEGER, 13, "00", "Row data truncated: SQL_INTEGER/REAL"},
    {"date_cut", SQL_TYPE_DATE, 13, "04 07 e8 02", "Row data truncated: SQL_TYPE_DATE"},
    {"time_five_bytes", SQL_TYPE_TIME, 13, "05 01 02 03 04 05", "Row data truncated: SQL_TYPE_TIME"},
    {"timestamp_cut", SQL_TYPE_TIMESTAMP, 13, "0b 07 e8 02 1d 17 3b 3a 00 00 00",
     "Row data truncated: SQL_TYPE_TIMESTAMP"},
    {"missing_length_byte", SQL_INTEGER, 13, "", "Row data truncated: Missing single-byte data length"},
    {"bit_missing", SQL_BIT, 13, "", "Row data truncated: SQL_BIT"},
    {"varchar_bytes_cut", SQL_VARCHAR, 13, "18 68 65 6c 6c", "Row data truncated: dataLen exceeds available data"},
    {"varchar_length_cut", SQL_VARCHAR, 13, "01 00", "Invalid compressed length"},
    {"varchar_length_64_bit", SQL_VARCHAR, 13, "04 00 00 00 00 01", "Compressed length overflow"},
    {"varchar_length_minus_five", SQL_VARCHAR, 13, "08 01", "Row data truncated: Invalid value length"},
    {"streamed_without_continue_token", SQL_VARCHAR, 13, "08 00 0b 14 15 14 14",
     "Row data truncated: CLOUD_CONTINUE"},
    {"streamed_numbers_cut", SQL_VARCHAR, 13, "08 00 0c 14 15", "Invalid compressed length"},
    {"streamed_negative_total", SQL_VARCHAR, 13, "08 00 0c 14 15 14 12", "Row data truncated: Negative streamed length"},
    {"error_code_without_block_token", SQL_INTEGER, 13, "fe 06", "Row data truncated: CLOUD_ERROR"},
    {"error_code_at_the_end", SQL_VARCHAR, 13, "11", "Row data truncated: CLOUD_ERROR"},
    {"decimal_value_cut", SQL_DECIMAL, 13, "17 00 02 ff", "Row data truncated: SQL_DECIMAL/NUMERIC"},
    {"decimal_without_value_byte", SQL_DECIMAL, 13, "15 00 02", "Row data truncated: SQL_DECIMAL/NUMERIC"},
    {"decimal_length_code_minus_four", SQL_DECIMAL, 13, "08 00", "Row data truncated: SQL_DECIMAL/NUMERIC"},
    {"decimal_one_byte_length_above_127", SQL_DECIMAL, 10, "80 00 02 01", "Row data truncated: SQL_DECIMAL/NUMERIC"},
};

class MalformedValues : public WireTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedValues, AreRefusedWithoutReadingPastTheResponse)
{
    const MalformedCase& c = GetParam();
    CloudRowColumn col;
    col.sqlType = c.sqlType;
    col.scale = 2;
    CloudRowArea area;
    ASSERT_EQ(0, area.layout(&col, 1));
    // The fixture in a block of its own size: ASan sees any read past it.
    Bytes data = hex(c.bytes);
    // malloc(0) may return null, so an empty fixture still gets one byte; the reader is told the
    // true size 0 and must not touch it.
    unsigned char* exact = static_cast<unsigned char*>(std::malloc(data.empty() ? 1 : data.size()));
    if (!data.empty())
        std::memcpy(exact, data.data(), data.size());
    CloudWireReader reader(exact, data.size());
    CloudRowDecoder decoder(c.protocol, nullptr);
    bool errorSeen = false;
    EXPECT_EQ(1, decoder.decodeValue(reader, col, 1, &errorSeen));
    EXPECT_TRUE(lastIs(60, 1204, false));
    EXPECT_EQ(c.detail, lastText());
    // Even a failing decode must not move the reader beyond the end, or an unsigned count of the
    // remaining bytes would wrap.
    EXPECT_LE(reader.offset(), data.size());
    clear();
    CloudWireReader skipper(exact, data.size());
    std::int32_t exec = 0;
    // A skip fails the same way.
    EXPECT_EQ(1, decoder.skipRow(skipper, &col, 1, &exec)) << c.name;
    EXPECT_TRUE(lastIs(60, 1204, false));
    std::free(exact);
}

INSTANTIATE_TEST_SUITE_P(Types, MalformedValues, ::testing::ValuesIn(kMalformed),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

// The body of an error block: four numbers, then the state and the text as strings. The token 05
// in front of it is left to the caller. The first number, 4711, comes back as the native error.
Bytes errorBlock(const char* state, const char* text)
{
    Bytes out;
    putInt(out, 4711);
    putInt(out, 3);
    putInt(out, 1);
    putInt(out, 2);
    putString(out, state);
    putString(out, text);
    return out;
}

class RowDecoding : public WireTest {
protected:
    void SetUp() override
    {
        WireTest::SetUp();
        context.messagePrefix = wc(prefix);
    }
    std::u16string prefix = u"[Orvane][ODBC Tessaline driver][";
    CloudErrorContext context;
};

TEST_F(RowDecoding, ErrorInPlaceOfAValueIsPostedAndTheRowGoesOn)
{
    CloudRowColumn cols[3];
    cols[0].sqlType = SQL_BIT;
    cols[1].sqlType = SQL_VARCHAR;
    cols[2].sqlType = SQL_INTEGER;
    CloudRowArea area;
    ASSERT_EQ(0, area.layout(cols, 3));
    // A SQL_BIT value has no length byte, so fe stands where the value would; SQL_VARCHAR gives
    // the same code as compressed length 0x11, which is -2. Both are followed by 05 and the block,
    // so the row covers both ways into the error path.
    Bytes data = hex("fe 05");
    Bytes block = errorBlock("22003", "value out of range");
    data.insert(data.end(), block.begin(), block.end());
    data.push_back(0x11);
    data.push_back(0x05);
    data.insert(data.end(), block.begin(), block.end());
    Bytes tail = hex("04 00 00 00 2a");
    data.insert(data.end(), tail.begin(), tail.end());
    CloudWireReader reader(data.data(), data.size());
    CloudRowDecoder decoder(13, &context);
    bool errorSeen = false;
    // Returns 0, because an error sent in place of a value is a result of the row and not a
    // failure to read it. errorSeen is what tells the caller.
    ASSERT_EQ(0, decoder.decodeRow(reader, cols, 3, &errorSeen));
    EXPECT_TRUE(errorSeen);
    EXPECT_EQ("ERROR", render(cols[0]));
    EXPECT_EQ("ERROR", render(cols[1]));
    // 42 is 0x2a, and reading it right shows that both blocks were consumed to their last byte.
    EXPECT_EQ("42", render(cols[2]));
    EXPECT_TRUE(reader.atEnd());
    ASSERT_NE(nullptr, last());
    EXPECT_FALSE(last()->isWarning());
    EXPECT_EQ(4711, last()->getNativeError());
    char state[6];
    last()->getSqlState(state);
    EXPECT_EQ(std::string("22003"), state);

    // Skipping the same row reads past both blocks and posts nothing.
    clear();
    CloudWireReader skipper(data.data(), data.size());
    std::int32_t exec = 0;
    // The skip has to parse the blocks all the same, because a block has no total length in front
    // by which it could be jumped.
    ASSERT_EQ(0, decoder.skipRow(skipper, cols, 3, &exec));
    EXPECT_TRUE(skipper.atEnd());
    EXPECT_EQ(nullptr, last());
}

TEST_F(RowDecoding, NotSentKeepsThePreviousRowsValue)
{
    CloudRowColumn cols[2];
    cols[0].sqlType = SQL_VARCHAR;
    cols[1].sqlType = SQL_INTEGER;
    CloudRowArea area;
    ASSERT_EQ(0, area.layout(cols, 2));
    // Two rows in one buffer: abc and 7, then only the not-sent codes, 10 (length -3) for the
    // character column and fd as the length byte of the integer.
    Bytes data = hex("16 61 62 63 04 00 00 00 07 10 fd");
    CloudWireReader reader(data.data(), data.size());
    CloudRowDecoder decoder(13, nullptr);
    bool errorSeen = false;
    ASSERT_EQ(0, decoder.decodeRow(reader, cols, 2, &errorSeen));
    // Decoded into the same columns without a reset, because the old value has to be there to be
    // kept. For the character column that value is a pointer into data, so the bytes of the
    // earlier row must still exist.
    ASSERT_EQ(0, decoder.decodeRow(reader, cols, 2, &errorSeen));
    EXPECT_TRUE(cols[0].valueNotSent);
    EXPECT_TRUE(cols[1].valueNotSent);
    EXPECT_EQ("abc", render(cols[0]));
    EXPECT_EQ("7", render(cols[1]));
}

TEST_F(RowDecoding, DecimalOfMoreThanAThousandDigitsBecomesNullWithAWarning)
{
    CloudRowColumn cols[2];
    cols[0].sqlType = SQL_DECIMAL;
    cols[1].sqlType = SQL_SMALLINT;
    CloudRowArea area;
    ASSERT_EQ(0, area.layout(cols, 2));
    // 416 bytes of 7f are the shortest such value over the limit: 415 of them have 1000 digits,
    // 416 have 1002. With 5000 bytes the outcome is the same, however long the input.
    for (unsigned valueBytes : {416u, 417u, 5000u}) {
        Bytes data;
        putInt(data, static_cast<std::int64_t>(valueBytes) + 2);
        data.push_back(0);
        data.push_back(0);
        data.insert(data.end(), valueBytes, 0x7f);
        Bytes tail = hex("02 00 09");
        data.insert(data.end(), tail.begin(), tail.end());
        CloudWireReader reader(data.data(), data.size());
        CloudRowDecoder decoder(13, nullptr);
        bool errorSeen = false;
        clear();
        ASSERT_EQ(0, decoder.decodeRow(reader, cols, 2, &errorSeen)) << valueBytes;
        // 0x7f repeated 416 times already has 1002 digits.
        EXPECT_EQ("NULL", render(cols[0])) << valueBytes;
        EXPECT_TRUE(lastIs(2, kMsgCloudDecimalDigits, true)) << valueBytes;
        // The 9 after the decimal is read correctly only if the decoder passed over the full
        // value, although it kept none of it.
        EXPECT_EQ("9", render(cols[1]));
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST_F(RowDecoding, DecimalOfExactlyAThousandDigitsIsKept)
{
    // 10^1000 - 1 as big-endian bytes, built by repeated multiplication.
    std::vector<unsigned char> mag(1, 0);
    // Each round computes mag * 10 + 9, so the value runs 0, 9, 99, 999 and ends as a thousand
    // nines. The most significant byte comes first, hence the inner loop from the end. There v is
    // at most 255 * 10 + 9 = 2559 and the carry at most 9.
    for (int i = 0; i < 1000; ++i) {
        unsigned carry = 9;
        for (std::size_t k = mag.size(); k-- > 0;) {
            const unsigned v = mag[k] * 10u + carry;
            mag[k] = static_cast<unsigned char>(v & 0xff);
            carry = v >> 8;
        }
        // What is left over becomes a new leading byte: 99 * 10 + 9 = 999 = 0x03e7 leaves e7 and
        // puts 03 in front.
        while (carry != 0) {
            mag.insert(mag.begin(), static_cast<unsigned char>(carry & 0xff));
            carry >>= 8;
        }
    }
    // The value is read as two's complement, so a set top bit would make it negative; a zero byte
    // in front keeps it positive.
    if (mag[0] & 0x80)
        mag.insert(mag.begin(), 0);
    CloudRowColumn col;
    col.sqlType = SQL_NUMERIC;
    CloudRowArea area;
    ASSERT_EQ(0, area.layout(&col, 1));
    Bytes data;
    putInt(data, static_cast<std::int64_t>(mag.size()) + 2);
    data.push_back(0);
    data.push_back(0);
    data.insert(data.end(), mag.begin(), mag.end());
    CloudWireReader reader(data.data(), data.size());
    CloudRowDecoder decoder(13, nullptr);
    bool errorSeen = false;
    ASSERT_EQ(0, decoder.decodeValue(reader, col, 1, &errorSeen));
    // This number takes 416 bytes, as many as the shortest refused one in the test above, so the
    // limit is on digits and not on bytes.
    EXPECT_EQ(std::string(1000, '9'), render(col));
    EXPECT_EQ(nullptr, last());
}

// Decimals whose scale puts the point where its 16-bit position cannot
// go: 22003 in place of the value and the row goes on, never a value with
// the position wrapped; the edges that fit keep their exact position.
struct ScaleCase {
    const char* name;
    bool decimalAsDouble;
    const char* scaleAndValue;  // the scale (2 bytes) and the unscaled value
    bool outOfRange;
    int point;                  // the position kept (decimal) when in range
    const char* expected;       // render() when in range
};

// The point position is the number of digits minus the scale, and 32767 is the largest that fits.
// Scale bytes 80 02 are -32766: with value 1 the position is 1 + 32766 = 32767 and is kept; with
// 0c, the two digits of 12, it is 32768 and refused. 80 05 is -32763, and 1000 with its four
// digits lands on 32767 again. For doubles the range of the type decides: fe 70 is scale -400, so
// 1e400 is refused, and fe d4 is -300, so 1e300 is kept.
const ScaleCase kScales[] = {
    {"scale_minus_32768", false, "80 00 01", true, 0, ""},
    {"scale_minus_32768_negative", false, "80 00 ff", true, 0, ""},
    {"scale_minus_32767", false, "80 01 01", true, 0, ""},
    {"two_digits_past_the_edge", false, "80 02 0c", true, 0, ""},
    {"last_position_that_fits", false, "80 02 01", false, 32767, nullptr},
    {"scale_32767", false, "7f ff 01", false, -32766, nullptr},
    {"four_digits_at_the_last_position", false, "80 05 03 e8", false, 32767, nullptr},
    {"double_scale_minus_32768", true, "80 00 01", true, 0, ""},
    {"double_beyond_its_range", true, "fe 70 01", true, 0, ""},
    {"double_in_its_range", true, "fe d4 01", false, 0, "1e+300"},
};

class DecimalScales : public WireTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(DecimalScales, APointOutsideSixteenBitsIsAnErrorInPlace)
{
    const ScaleCase& c = GetParam();
    CloudRowColumn cols[2];
    cols[0].sqlType = c.decimalAsDouble ? SQL_DOUBLE : SQL_DECIMAL;
    cols[0].decimalAsDouble = c.decimalAsDouble;
    cols[1].sqlType = SQL_SMALLINT;
    CloudRowArea area;
    ASSERT_EQ(0, area.layout(cols, 2));
    const Bytes value = hex(c.scaleAndValue);
    Bytes data;
    putInt(data, static_cast<std::int64_t>(value.size()));
    data.insert(data.end(), value.begin(), value.end());
    const Bytes tail = hex("02 00 09");
    data.insert(data.end(), tail.begin(), tail.end());
    CloudWireReader reader(data.data(), data.size());
    CloudRowDecoder decoder(13, nullptr);
    bool errorSeen = false;
    ASSERT_EQ(0, decoder.decodeRow(reader, cols, 2, &errorSeen)) << lastText();
    EXPECT_EQ("9", render(cols[1]));
    EXPECT_TRUE(reader.atEnd());
    if (c.outOfRange) {
        EXPECT_TRUE(errorSeen);
        EXPECT_EQ("ERROR", render(cols[0]));
        ASSERT_NE(nullptr, last());
        EXPECT_FALSE(last()->isWarning());
        EXPECT_EQ(ODBC_22003, last()->getOdbcErrorNumber());
        return;
    }
    EXPECT_FALSE(errorSeen);
    EXPECT_EQ(nullptr, last());
    if (c.decimalAsDouble) {
        EXPECT_EQ(c.expected, render(cols[0]));
        return;
    }
    // For a decimal column value points at an InternalDecimal. Only its position is compared,
    // since the text of such a number would run to more than 32000 characters; that is why
    // expected is null in these rows.
    const InternalDecimal* d = reinterpret_cast<const InternalDecimal*>(cols[0].value);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(c.point, d->pointPosition);
}

INSTANTIATE_TEST_SUITE_P(Hostile, DecimalScales, ::testing::ValuesIn(kScales),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

TEST_F(RowDecoding, EveryPrefixOfARowOfAllTypesFailsCleanly)
{
    const SQLSMALLINT types[] = {SQL_INTEGER,   SQL_SMALLINT,   SQL_BIGINT,         SQL_TINYINT,   SQL_BIT,
                                 SQL_REAL,      SQL_DOUBLE,     SQL_TYPE_DATE,      SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP,
                                 SQL_DECIMAL,   SQL_VARCHAR,    SQL_WVARCHAR,       SQL_VARBINARY, SQL_LONGVARCHAR};
    const unsigned n = sizeof types / sizeof types[0];
    CloudRowColumn cols[n];
    for (unsigned i = 0; i < n; ++i)
        cols[i].sqlType = types[i];
    CloudRowArea area;
    ASSERT_EQ(0, area.layout(cols, n));
    // One value for each entry of types, in the same order, so the two lists have to change
    // together. 17 00 02 30 39 is the decimal: 0x3039 = 12345 with scale 2 gives 123.45. The
    // streamed value at the end closes with 01 00 00, a total of 493, so the last cuts fall inside
    // a compressed number.
    const Bytes row = hex("04 00 00 00 01  02 00 02  08 00 00 00 00 00 00 00 03  01 04  01  04 3f 80 00 00"
                          "  08 3f f0 00 00 00 00 00 00  04 07 e8 01 02  03 0a 0b 0c  0b 07 e8 01 02 03 04 05 00 00 00 06"
                          "  17 00 02 30 39  16 c3 a9 78  15 e6 97  15 00 ff  08 00 0c 14 15 14 01 00 00");
    CloudRowDecoder decoder(13, nullptr);
    // The bound is inclusive: the full length checks that the row itself is valid, without which
    // the failures of the shorter prefixes would prove little.
    for (std::size_t len = 0; len <= row.size(); ++len) {
        clear();
        unsigned char* exact = static_cast<unsigned char*>(std::malloc(len != 0 ? len : 1));
        std::memcpy(exact, row.data(), len);
        CloudWireReader reader(exact, len);
        bool errorSeen = false;
        const int rc = decoder.decodeRow(reader, cols, n, &errorSeen);
        if (len == row.size()) {
            EXPECT_EQ(0, rc) << lastText();
            EXPECT_TRUE(reader.atEnd());
            EXPECT_EQ("1", render(cols[0]));
            EXPECT_EQ("123.45", render(cols[10]));
            EXPECT_EQ("\xc3\xa9x", render(cols[11]));
            EXPECT_EQ("stream 1/2/1 total 493", render(cols[14]));
        } else {
            EXPECT_EQ(1, rc) << "prefix " << len;
            EXPECT_TRUE(lastIs(60, 1204, false)) << "prefix " << len;
        }
        // Freed only after the checks, as the character columns point into this block.
        std::free(exact);
    }
}

TEST_F(RowDecoding, KeptRowsOutliveTheAnswerTheyPointInto)
{
    CloudRowColumn cols[2];
    cols[0].sqlType = SQL_VARCHAR;
    cols[1].sqlType = SQL_VARBINARY;
    CloudRowArea area;
    ASSERT_EQ(0, area.layout(cols, 2));
    CloudAnswerArea answer;
    const Bytes first = hex("18 68 65 6c 6c 6f 15 01 02");
    ASSERT_EQ(0, answer.append(first.data(), first.size()));
    CloudRowStore store;
    store.start(1u << 20);
    // The last argument offers the area the bytes lie in, so that the store can keep the block
    // itself instead of a copy.
    ASSERT_EQ(0, store.add(0, answer.data(), answer.length(), true, &answer));
    const unsigned char* at = answer.data();

    // The exchange's next request: the store keeps the bytes, the exchange
    // goes on with another block, which the next answer fills.
    answer.takeBack();
    EXPECT_EQ(0u, answer.length());
    EXPECT_NE(at, answer.data());
    // If the new answer shared its block with the stored row, these 0xEE bytes would replace hello
    // in the decode below.
    const Bytes next(first.size(), 0xEE);
    ASSERT_EQ(0, answer.append(next.data(), next.size()));

    const unsigned char* bytes = nullptr;
    KoSize length = 0;
    bool self = false;
    ASSERT_TRUE(store.get(0, &bytes, &length, &self));
    EXPECT_EQ(at, bytes);  // not copied
    CloudWireReader reader(bytes, length);
    CloudRowDecoder decoder(13, nullptr);
    bool errorSeen = false;
    ASSERT_EQ(0, decoder.decodeRow(reader, cols, 2, &errorSeen));
    EXPECT_EQ("hello", render(cols[0]));
    EXPECT_EQ("x:0102", render(cols[1]));

    // Nothing borrows the new block: taking it back only empties it.
    const unsigned char* second = answer.data();
    answer.takeBack();
    EXPECT_EQ(second, answer.data());

    // The rows go: the area they kept goes to the connection's idle areas.
    CloudAnswerSpares pool;
    // release gives the borrowed area up to the pool, so the bytes from get and the columns
    // decoded from them must not be used afterwards.
    store.release(&pool);
    EXPECT_EQ(1u, pool.heldAreas());
    EXPECT_EQ(0u, store.heldBytes());
}

TEST_F(RowDecoding, ABorrowThatCannotBeNotedLendsNothing)
{
    CloudAnswerArea answer;
    const Bytes row = hex("16 61 62 63");
    ASSERT_EQ(0, answer.append(row.data(), row.size()));
    CloudRowStore store;
    store.start(1u << 20);
    // A copied row first, so that the next row's only allocation is the note of the area.
    ASSERT_EQ(0, store.add(0, row.data(), row.size(), true));
    // Set right before the call under test and cleared right after it, so that the allocation that
    // fails is the one inside add.
    ramFailAllocationAfter(1);
    EXPECT_EQ(1, store.add(1, answer.data(), answer.length(), true, &answer));
    ramFailAllocationAfter(0);
    EXPECT_TRUE(list.isOutOfMemory() || last() != nullptr);
    const unsigned char* at = answer.data();
    // An area that had been lent would change its block here, as the test before shows.
    answer.takeBack();
    EXPECT_EQ(at, answer.data());  // never lent: the exchange keeps its block
}

TEST_F(RowDecoding, BaseValuesSurviveTheAreasTheyCameFrom)
{
    // The current row stands where an answer held it; the store keeps what
    // it holds as the base of the next rowset, the columns read the copy,
    // and a second base is built while the columns still read the first.
    CloudRowColumn cols[2];
    cols[0].sqlType = SQL_VARCHAR;
    cols[1].sqlType = SQL_INTEGER;
    CloudRowArea area;
    ASSERT_EQ(0, area.layout(cols, 2));
    Bytes data = hex("18 68 65 6c 6c 6f 04 00 00 00 07");
    CloudWireReader reader(data.data(), data.size());
    CloudRowDecoder decoder(13, nullptr);
    bool errorSeen = false;
    ASSERT_EQ(0, decoder.decodeRow(reader, cols, 2, &errorSeen));
    CloudRowStore store;
    // From the second round on the columns read from the base that the store holds itself, so
    // start and keepBase must not release or overwrite it before the new base is complete.
    for (int round = 0; round < 3; ++round) {
        store.start(1u << 20);
        // keepBase copies what the columns show now, and restoreBase then points the columns at
        // that copy, so the two calls belong in this order.
        ASSERT_EQ(0, store.keepBase(0, cols, 2));
        ASSERT_TRUE(store.restoreBase(0, cols, 2));
        // Overwrites the response that the character column pointed to at first; hello survives
        // only if the column now reads the store's copy. In the later rounds data already holds
        // these bytes.
        std::fill(data.begin(), data.end(), 0xEE);
        EXPECT_EQ("hello", render(cols[0])) << round;
        EXPECT_EQ("7", render(cols[1])) << round;
    }
}

TEST_F(RowDecoding, RowAreaAlignsEverySlotAndRefusesUnknownTypes)
{
    // Laid out in this order the slots would need gaps, the first of them between the single
    // SQL_TINYINT byte and the decimal.
    const SQLSMALLINT types[] = {SQL_TINYINT, SQL_DECIMAL, SQL_INTEGER, SQL_BIT,          SQL_DOUBLE,
                                 SQL_SMALLINT, SQL_TYPE_TIMESTAMP, SQL_TYPE_DATE, SQL_BIGINT, SQL_VARCHAR};
    const unsigned n = sizeof types / sizeof types[0];
    CloudRowColumn cols[n];
    for (unsigned i = 0; i < n; ++i)
        cols[i].sqlType = types[i];
    CloudRowArea area;
    ASSERT_EQ(0, area.layout(cols, n));
    for (unsigned i = 0; i < n; ++i) {
        // Character values point into the response, so the column gets no slot.
        if (types[i] == SQL_VARCHAR) {
            EXPECT_EQ(nullptr, cols[i].slot);
            continue;
        }
        ASSERT_NE(nullptr, cols[i].slot);
        // The types left for the final 2 are SQL_SMALLINT, SQL_TYPE_DATE and SQL_DECIMAL.
        const unsigned align = types[i] == SQL_DOUBLE || types[i] == SQL_BIGINT ? 8
                               : types[i] == SQL_INTEGER || types[i] == SQL_TYPE_TIMESTAMP ? 4
                               : types[i] == SQL_TINYINT || types[i] == SQL_BIT ? 1 : 2;
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(cols[i].slot) % align) << types[i];
    }
    // The plain sum of the slot sizes, 1054, with 1008 for the decimal: no padding is spent, which
    // works when the slots go from the strictest alignment to the loosest.
    EXPECT_EQ(8u + 8u + 4u + 16u + 1008u + 2u + 6u + 1u + 1u, area.size());

    CloudRowColumn guid;
    guid.sqlType = SQL_GUID;
    CloudRowArea other;
    // An unsupported type is refused here, before a row is read, and not at its first value.
    EXPECT_EQ(1, other.layout(&guid, 1));
    EXPECT_TRUE(lastIs(60, 0, false));
    // The record says what was refused, not only "General error".
    EXPECT_NE(std::string::npos, lastText().find(" SQL type not supported")) << lastText();
}

} // namespace
