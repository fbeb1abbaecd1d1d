// The bulk data-file reader: values, quotes, comments, byte-order marks,
// LOB references, buffer boundaries, row skipping, offsets and the discard
// file, with 1 KB read buffers.
#include <gtest/gtest.h>

#include <nl_types.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "odbc/bulk/loadfile.h"
#include "bulk_test_util.h"
#include "odbc/diag/baseerr.h"
#include "test_error_scope.h"

namespace {

// Stands for NULL in the expected rows, so that NULL and an empty value, which the reader keeps
// apart, also differ as text.
const char* const kNull = "<NULL>";

// One value as the reader handed it out.
struct Value {
    // All pieces joined, in the byte order the reader used.
    std::string bytes;
    bool isNull = false;
    bool fromLob = false;
    std::int64_t codePage = 0;
    // One entry for each readColumn call, so tests can check where a value was divided.
    std::vector<std::string> pieces;
};

// Rows of values; rows may differ in length, as the reader doesn't demand one field per described
// column.
typedef std::vector<std::vector<Value>> Rows;

// Makes UTF-16 file content in the wanted byte order. No byte-order mark is added, so callers put
// one in front where the case needs it.
std::string widen(const std::string& ascii, bool bigEndian)
{
    std::string out;
    const std::vector<KoWChar> w = utf16(ascii);
    // The last unit from utf16 is the terminator and is left out.
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        // For "a" (0x0061) lo is 0x61 and hi is 0, giving 61 00 in little-endian and 00 61 in
        // big-endian order.
        const char lo = static_cast<char>(w[i] & 0xFF), hi = static_cast<char>(w[i] >> 8);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// UTF-16 in the machine's (little-endian) order back to 8-bit text (BMP, ASCII tests).
std::string narrowUnits(const std::string& bytes)
{
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the
        // other half of the unit.
        const unsigned u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += static_cast<char>(u < 0x100 ? u : '?');
    }
    return out;
}

// Holds one reader that a test can open several times, each time on fresh files in the test's own
// folder. The usual order is open, then optional settings on the reader, then next or readAll.
class Reader : public TempDirTest {
protected:
    // Writes the description (types as datatype keywords with their
    // attributes) and the data file, then prepares the reader.
    int open(const std::string& data, const std::vector<std::string>& columns, const char* page = "UTF-8",
             std::uint64_t kb = 1, bool withDiscard = false)
    {
        // The column elements are named c1, c2 and so on. The description is written as data.xml
        // beside data.csv, and only the data file's path is handed to init, so the two names have
        // to stay alike.
        std::string xml = std::string("<table codepage=\"") + page + "\"><row>";
        int n = 0;
        for (const std::string& c : columns)
            xml += "<column " + c + ">c" + std::to_string(++n) + "</column>";
        xml += "</row></table>";
        writeText(dir + "/data.xml", xml);
        dataPath = dir + "/data.csv";
        writeText(dataPath, data);
        discardPath = dir + "/discard.csv";
        // A test may call open more than once, and rows of an earlier discard file must not be
        // counted with the new ones.
        unlink(discardPath.c_str());
        // kb is the read buffer size; with 1 a buffer holds 1024 bytes, the figure on which the
        // boundary cases are built.
        return reader.init(dataPath.c_str(), nullptr, nullptr, withDiscard ? discardPath.c_str() : nullptr, kb,
                           nullptr);
    }

    // The next value, all its pieces; false at the end of the data or on
    // an error (rc then 1).
    bool next(Value* v, int* rc)
    {
        *v = Value();
        // Declared outside the loop, while the other outputs are reset for each piece.
        int more = 0;
        for (;;) {
            const unsigned char* p = nullptr;
            KoSize length = 0;
            int isNull = 0;
            std::int64_t page = 0;
            *rc = reader.readColumn(&p, &length, &more, &isNull, &page);
            // Pieces gathered before a failure stay in v, but the caller is told there is no
            // value.
            if (*rc != 0)
                return false;
            // The end of the data is a call with rc 0, no pointer, no length and nothing more to
            // come. It counts as the end only before the first piece.
            if (p == nullptr && length == 0 && more == 0 && v->pieces.empty())
                return false;
            // A NULL value also has a pointer, so NULL must be read from isNull and never from p.
            EXPECT_NE(p, nullptr);
            EXPECT_LE(length, reader.bufferBytes);
            // The bytes are copied at once, before the next readColumn call can load another block
            // into the buffer.
            v->pieces.emplace_back(reinterpret_cast<const char*>(p), length);
            v->bytes += v->pieces.back();
            v->isNull = isNull != 0;
            // Asked after the piece was read, since it describes the value just handed out.
            v->fromLob = reader.valueFromLob();
            v->codePage = page;
            if (more == 0)
                return true;
        }
    }

    // All rows; rc is 1 when a call failed.
    Rows readAll(int* rc, int maxRows = 1000000)
    {
        Rows rows;
        std::vector<Value> row;
        Value v;
        // The row limit is tested before next is called, so no value of the following row is
        // consumed. The offset tests need this to stop exactly at a row start.
        while (static_cast<int>(rows.size()) < maxRows && next(&v, rc)) {
            row.push_back(v);
            // True after the last value of a row, so rows are divided by the reader's own view and
            // not by a column count.
            if (reader.rowEnded()) {
                rows.push_back(row);
                row.clear();
            }
        }
        // Keeps the values read before a failure in the middle of a row, so that tests can inspect
        // them too.
        if (!row.empty())
            rows.push_back(row);
        return rows;
    }

    // Rows as text ("<NULL>" for NULL), UTF-16 values narrowed.
    static std::vector<std::vector<std::string>> texts(const Rows& rows, bool wide = false)
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& row : rows) {
            out.emplace_back();
            // NULL is tested first, because its bytes would otherwise look like an empty value.
            for (const Value& v : row)
                out.back().push_back(v.isNull ? kNull : wide ? narrowUnits(v.bytes) : v.bytes);
        }
        return out;
    }

    // The discard file without its header line (8-bit or UTF-16 units).
    std::string discardRows(bool wide = false, bool bigEndian = false)
    {
        // Checks that the file begins with the header comment and gives back what follows its
        // first line feed, for a comparison byte by byte.
        const std::string all = readText(discardPath);
        if (!wide) {
            const size_t nl = all.find('\n');
            EXPECT_NE(nl, std::string::npos);
            // Only the fixed 12 characters are compared; the rest of the header line is left open.
            EXPECT_EQ(all.compare(0, 12, "/*-----Load "), 0);
            return nl == std::string::npos ? "" : all.substr(nl + 1);
        }
        // The length is given because the string contains a zero byte, at which a plain literal
        // would end.
        const std::string lf = bigEndian ? std::string("\0\n", 2) : std::string("\n\0", 2);
        // Steps by whole units, so that a zero byte and an 0x0A belonging to two neighbouring
        // units are not taken for a line feed.
        for (size_t i = 0; i + 1 < all.size(); i += 2)
            if (all.compare(i, 2, lf) == 0) {
                // Four bytes are the two units of the comment opening. They stand at the very
                // start, so the wide discard file is expected without a byte-order mark.
                EXPECT_EQ(all.substr(0, 4), widen("/*", bigEndian));
                return all.substr(i + 2);
            }
        ADD_FAILURE() << "no header line";
        return "";
    }

    // Declared before the reader, so it is built first and destroyed last.
    ErrorListScope scope;
    BulkLoadFile reader;
    std::string dataPath;
    std::string discardPath;
};

// Column attributes put into the description as they stand. The binary kind matters for values
// that begin with 0x.
const std::string kVarchar = "datatype=\"VARCHAR\" length=\"4000\"";
const std::string kVarbinary = "datatype=\"VARBINARY\" length=\"4000\"";

// --- A table of 8-bit files -------------------------------------------------

struct FileCase {
    const char* label;
    std::string data;
    std::vector<std::vector<std::string>> rows;  // expected values
    // With a number here, the rows are not compared and only the failure is checked.
    unsigned message = 0;                        // or the error
    unsigned char fieldDelimiter = ',';
    // 0 means lines: a line feed ends the row and a carriage return directly before it is dropped.
    // With a delimiter of its own, such as |, the carriage return stays in the value.
    unsigned char recordDelimiter = 0;
    // Most cases keep these three columns although their rows have fewer fields; one has four.
    std::vector<std::string> columns = {kVarchar, kVarchar, kVarchar};
};

class ReaderFiles : public Reader, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReaderFiles, ValuesOrError)
{
    const FileCase& c = GetParam();
    ASSERT_EQ(open(c.data, c.columns), 0) << scope.lastText();
    // The delimiters are set between init and the first read, so the whole file is read with them.
    reader.fieldDelimiter = c.fieldDelimiter;
    reader.recordDelimiter = c.recordDelimiter;
    int rc = 0;
    const Rows rows = readAll(&rc);
    if (c.message != 0) {
        EXPECT_EQ(rc, 1);
        // The last record counts, so the format error must be the final one reported.
        EXPECT_EQ(scope.lastNumber(), c.message);
    } else {
        EXPECT_EQ(rc, 0) << scope.lastText();
        EXPECT_EQ(texts(rows), c.rows);
        // Both checks come after readAll has met the end of the data. rowsRead must count a last
        // row without a delimiter as well.
        EXPECT_TRUE(reader.atEndOfData());
        EXPECT_EQ(reader.rowsRead, static_cast<std::int64_t>(c.rows.size()));
    }
}

// An unquoted field that is empty or blank is NULL, while a quoted empty one is an empty value.
// Six quotes in a row are an outer pair around two doubled ones and give two quotes. A comment is
// recognised only before a value starts, so the one behind the 2 stays data. A leading 0x is
// removed only from an unquoted value of a binary column: 0x0AFF gives 0AFF there and is unchanged
// in a VARCHAR column.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFiles,
    ::testing::Values(
        FileCase{"Plain", "1,2,3\n4,5,6\n", {{"1", "2", "3"}, {"4", "5", "6"}}},
        FileCase{"NoLastDelimiter", "1,2\n3,4", {{"1", "2"}, {"3", "4"}}},
        FileCase{"BlanksAround", "1, 2 ,3 \n \t4\t,5,  6\n", {{"1", "2", "3"}, {"4", "5", "6"}}},
        FileCase{"EmptyIsNullQuotedEmptyIsNot", ",,\n\"\",x,\"\"\n",
                 {{kNull, kNull, kNull}, {"", "x", ""}}},
        FileCase{"TrailingDelimiterAtEnd", "a,", {{"a", kNull}}},
        FileCase{"BlankOnlyFieldIsNull", "a,   ,b\n", {{"a", kNull, "b"}}},
        FileCase{"DoubledQuotes", "\"a\"\"b\",\"\"\"\"\"\",\"x\"\n", {{"a\"b", "\"\"", "x"}}},
        FileCase{"QuotedDelimitersAndLines", "\"a,b\nc\",\" d \"\n", {{"a,b\nc", " d "}}},
        FileCase{"BlanksAroundQuoted", "  \"a\"  ,\"b\" \n", {{"a", "b"}}},
        FileCase{"QuoteInsideUnquoted", "a\"b,c\n", {{"a\"b", "c"}}},
        FileCase{"Comments", "// stamp\n// query\n/* a */ 1,/* b */2 /* not a comment */\n",
                 {{"1", "2 /* not a comment */"}}},
        FileCase{"CommentsBetweenRows", "1\n/* x\ny */2\n// z\n", {{"1"}, {"2"}}},
        FileCase{"SlashStartsValue", "/a,b/\n", {{"/a", "b/"}}},
        FileCase{"UnterminatedBlockComment", "1\n/* open", {}, 6124},
        FileCase{"UnterminatedLineComment", "1\n// open", {}, 6124},
        FileCase{"QuotedEndsAtEndOfData", "a,\"open", {{"a", "open"}}},
        FileCase{"GarbageAfterQuoted", "\"a\"x,b\n", {}, 6124},
        FileCase{"CrLf", "a,b\r\nc, d \r\n", {{"a", "b"}, {"c", "d"}}},
        FileCase{"QuotedThenCrLf", "\"a\" \r\n\"b\"\r\n", {{"a"}, {"b"}}},
        FileCase{"LoneCrIsData", "a\rb,c\r\n", {{"a\rb", "c"}}},
        FileCase{"EmptyLineIsNullRow", "a\n\nb\n", {{"a"}, {kNull}, {"b"}}},
        FileCase{"CustomDelimiters", "a;b|c;\"d|e\"|", {{"a", "b"}, {"c", "d|e"}}, 0, ';', '|'},
        FileCase{"RecordDelimiterKeepsCr", "a\r|b|", {{"a\r"}, {"b"}}, 0, ',', '|'},
        FileCase{"TabDelimiterIsNotBlank", "a\t\tb\n", {{"a", kNull, "b"}}, 0, '\t'},
        FileCase{"HexPrefixOnlyInBinary", "0x0AFF,0x0AFF,0X1b\n", {{"0AFF", "0x0AFF", "1b"}}, 0, ',', 0,
                 {kVarbinary, kVarchar, kVarbinary}},
        FileCase{"HexPrefixAloneIsEmptyNotNull", "0x,\n", {{"", kNull}}, 0, ',', 0, {kVarbinary, kVarbinary}},
        FileCase{"QuotedBinaryKeepsPrefix", "\"0x12\"\n", {{"0x12"}}, 0, ',', 0, {kVarbinary}},
        FileCase{"MoreFieldsThanColumns", "1,2,3,4\n", {{"1", "2", "3", "4"}}}),
    [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.label); });

TEST_F(Reader, FormatErrorNamesOffsetAndFile)
{
    // The texts of the catalogue the build compiled.
    const std::string catalogue = std::string(KO_TEST_BINARY_DIR) + "/" KO_PREFIX_STR "tessa01.mo";
    nl_catd catd = catopen(catalogue.c_str(), 0);
    // catopen reports failure with -1 cast to its handle type, not with null.
    ASSERT_NE(catd, reinterpret_cast<nl_catd>(-1));
    // The lookup function is taken out and a real catalogue put in, because this test compares the
    // wording of the message and not just its number.
    koSetCatalogueLookup(nullptr);
    koSetCatalogueDescriptor(catd);
    ASSERT_EQ(open("ab,\"c\"x\n", {kVarchar, kVarchar}), 0);
    int rc = 0;
    readAll(&rc);
    ASSERT_EQ(rc, 1);
    EXPECT_EQ(scope.lastNumber(), 6124);
    // The offset is counted from 0 and names the first unexpected byte: in ab,"c"x the closing
    // quote is at 5 and the x at 6.
    EXPECT_NE(scope.lastText().find("offset 6 of " + dataPath), std::string::npos) << scope.lastText();
    // Taken out before catclose, so that the error code isn't left with a closed descriptor.
    koSetCatalogueDescriptor(nullptr);
    catclose(catd);
}

// --- Byte-order marks ---------------------------------------------------------

struct MarkCase {
    const char* label;
    const char* page;
    std::string data;
    // 6169 is expected where the mark contradicts the declared code page.
    unsigned message;  // 0: reads "a","b"
};

class ReaderMarks : public Reader, public ::testing::WithParamInterface<MarkCase> {};

// open succeeds even for a contradicting mark; the failure comes with the first read.
TEST_P(ReaderMarks, MarkAgainstCodePage)
{
    const MarkCase& c = GetParam();
    ASSERT_EQ(open(c.data, {kVarchar, kVarchar}, c.page), 0) << scope.lastText();
    int rc = 0;
    const Rows rows = readAll(&rc);
    if (c.message != 0) {
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(scope.lastNumber(), c.message);
        return;
    }
    ASSERT_EQ(rc, 0) << scope.lastText();
    // Six characters match UTF-16LE and UTF-16BE alike, because values of both are handed out in
    // machine order.
    const bool wide = std::strncmp(c.page, "UTF-16", 6) == 0;
    EXPECT_EQ(texts(rows, wide), (std::vector<std::vector<std::string>>{{"a", "b"}}));
    // Both UTF-16 pages are reported as 1014, also for a big-endian file, since the code page
    // describes the bytes handed out and not those in the file.
    EXPECT_EQ(rows[0][0].codePage, wide ? 1014 : std::strcmp(c.page, "UTF-8") == 0 ? 106 : 4);
}

// The mark and the text are separate literals, since a hex escape takes in all hex digits that
// follow and would swallow the a. The UTF-8 mark before UTF-16 data gets a zero byte to make it
// four bytes, so the units behind it stay aligned; the case with one odd byte tests the misaligned
// end by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderMarks,
    ::testing::Values(MarkCase{"Utf8WithMark", "UTF-8", "\xEF\xBB\xBF" "a,b\n", 0},
                      MarkCase{"Utf8WithoutMark", "UTF-8", "a,b\n", 0},
                      MarkCase{"Utf8MarkInLatin1", "iso-8859-1", "\xEF\xBB\xBF" "a,b\n", 6169},
                      MarkCase{"Utf16MarkInLatin1", "iso-8859-1", "\xFF\xFE" "a,b\n", 6169},
                      MarkCase{"LittleEndianAgrees", "UTF-16LE", "\xFF\xFE" + widen("a,b\n", false), 0},
                      MarkCase{"LittleEndianWithoutMark", "UTF-16LE", widen("a,b\n", false), 0},
                      MarkCase{"BigEndianAgrees", "UTF-16BE", "\xFE\xFF" + widen("a,b\n", true), 0},
                      MarkCase{"LittleEndianGetsBigMark", "UTF-16LE", "\xFE\xFF" + widen("a,b\n", false), 6169},
                      MarkCase{"BigEndianGetsLittleMark", "UTF-16BE", "\xFF\xFE" + widen("a,b\n", true), 6169},
                      MarkCase{"Utf8MarkInUtf16", "UTF-16LE", std::string("\xEF\xBB\xBF\x00", 4) + widen("a,b\n", false), 6169},
                      MarkCase{"OddByteInUtf16", "UTF-16LE", widen("a,b\n", false) + "x", 6124}),
    [](const ::testing::TestParamInfo<MarkCase>& i) { return std::string(i.param.label); });

TEST_F(Reader, Utf16BigEndianValuesQuotesAndCommentsInMachineOrder)
{
    // One row of four values: quoted with a doubled quote, blanks around, empty, and a LOB
    // reference, after a comment line and with a carriage return at the end.
    const std::string text = "// head\n\"x\"\"y\", 2 ,,{nx lobfile \"l.txt\"}\r\n";
    writeText(dir + "/l.txt", "lob");
    ASSERT_EQ(open("\xFE\xFF" + widen(text, true), {kVarchar, kVarchar, kVarchar, kVarchar}, "UTF-16BE"), 0);
    int rc = 0;
    const Rows rows = readAll(&rc);
    ASSERT_EQ(rc, 0) << scope.lastText();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 4u);
    // Expected in little-endian order although the file is big-endian. The reader swaps the units,
    // the quote handling included.
    EXPECT_EQ(rows[0][0].bytes, widen("x\"y", false));
    EXPECT_EQ(rows[0][1].bytes, widen("2", false));
    EXPECT_TRUE(rows[0][2].isNull);
    EXPECT_TRUE(rows[0][3].fromLob);
    // The content of the LOB file is not UTF-16 and is handed out unchanged.
    EXPECT_EQ(rows[0][3].bytes, "lob");
    EXPECT_EQ(rows[0][0].codePage, 1014);
}

// --- Buffer boundaries ----------------------------------------------------------

// A filler field, then the token placed so that the first read buffer ends
// after `split` of its characters, then a line feed.
struct BoundaryCase {
    const char* label;
    std::string token;
    // Counted in characters of the token as written, quotes and blanks included.
    size_t split;
    std::string expected;
    bool binary = false;
    // False only means that the number of pieces isn't checked.
    bool twoPieces = false;  // handed out in two pieces, the first ending at the boundary
};

class ReaderBoundary : public Reader, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(ReaderBoundary, ValueAcrossBuffers)
{
    const BoundaryCase& c = GetParam();
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "UTF-16LE" : "8-bit");
        // A 1 KB buffer holds 1024 one-byte characters but 512 UTF-16 units.
        const size_t unitsInBuffer = wide ? 512 : 1024;
        // Filler, comma and the first part of the token fill the buffer exactly: for a split of 3
        // in 8-bit form that is 1020 + 1 + 3 = 1024.
        const std::string filler(unitsInBuffer - 1 - c.split, 'f');
        const std::string text = filler + "," + c.token + "\nz\n";
        ASSERT_EQ(open(wide ? widen(text, false) : text, {kVarchar, c.binary ? kVarbinary : kVarchar},
                       wide ? "UTF-16LE" : "iso-8859-1"),
                  0);
        int rc = 0;
        const Rows rows = readAll(&rc);
        ASSERT_EQ(rc, 0) << scope.lastText();
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_EQ(rows[0].size(), 2u);
        EXPECT_EQ(wide ? narrowUnits(rows[0][0].bytes) : rows[0][0].bytes, filler);
        const Value& v = rows[0][1];
        EXPECT_EQ(v.isNull ? kNull : wide ? narrowUnits(v.bytes) : v.bytes, c.expected);
        if (c.twoPieces) {
            ASSERT_EQ(v.pieces.size(), 2u);
            // An empty first piece would meet the count of two without any text having been handed
            // out before the boundary.
            EXPECT_FALSE(v.pieces[0].empty());
        }
        // The row behind the token shows that the reader has found the right place again after the
        // boundary.
        EXPECT_EQ(texts(Rows{rows[1]}, wide), (std::vector<std::vector<std::string>>{{"z"}}));
    }
}

// The splits fall where one character doesn't decide the meaning. After "ab" with its second quote
// last in the buffer, only the next block tells a doubled quote from a closing one. A carriage
// return needs the line feed behind it, a 0 needs the x, and blanks need what follows them to be
// dropped or kept. With a split of 0 the comma is the last character of the buffer and the empty
// field begins the next.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderBoundary,
    ::testing::Values(BoundaryCase{"UnquotedInTwoPieces", "abcdef", 3, "abcdef", false, true},
                      BoundaryCase{"QuotedInTwoPieces", "\"abcdef\"", 3, "abcdef", false, true},
                      BoundaryCase{"DoubledQuoteSplit", "\"ab\"\"cd\"", 4, "ab\"cd", false, true},
                      BoundaryCase{"DoubledQuoteBeforeSplit", "\"ab\"\"cd\"", 6, "ab\"cd", false, true},
                      BoundaryCase{"ClosingQuoteLastInBuffer", "\"abc\"", 5, "abc"},
                      BoundaryCase{"ClosingQuoteThenBlanks", "\"abc\"   ", 6, "abc"},
                      BoundaryCase{"TrailingBlanksSplit", "abc    ", 5, "abc"},
                      BoundaryCase{"InnerBlanksSplit", "ab   cd", 4, "ab   cd", false, true},
                      BoundaryCase{"CrLastInBuffer", "abc\r", 4, "abc"},
                      BoundaryCase{"BlanksThenCrSplit", "abc  \r", 5, "abc"},
                      BoundaryCase{"HexPrefixSplit", "0x0AFF", 1, "0AFF", true},
                      BoundaryCase{"HexPrefixThenBoundary", "0x0AFF", 2, "0AFF", true},
                      BoundaryCase{"HexPrefixInTextColumn", "0x0AFF", 1, "0x0AFF", false, true},
                      BoundaryCase{"EmptyFieldAtBoundary", "", 0, kNull}),
    [](const ::testing::TestParamInfo<BoundaryCase>& i) { return std::string(i.param.label); });

TEST_F(Reader, LongValuesComeInPiecesOfOneBufferAtMost)
{
    // 3000 characters can't fit in one buffer, so the closing quote is found several blocks after
    // the opening one.
    const std::string quoted(3000, 'q');
    std::string doubled;
    for (int i = 0; i < 700; ++i)
        doubled += "a\"\"";
    // The third field has 700 groups of three characters in the file, 2100 in all, but its value
    // has only 1400.
    const std::string text = std::string(2500, 'u') + ",\"" + quoted + "\",\"" + doubled + "\"\n";
    ASSERT_EQ(open(text, {kVarchar, kVarchar, kVarchar}, "iso-8859-1"), 0);
    int rc = 0;
    const Rows rows = readAll(&rc);
    ASSERT_EQ(rc, 0) << scope.lastText();
    ASSERT_EQ(rows.size(), 1u);
    std::string expectedDoubled;
    for (int i = 0; i < 700; ++i)
        expectedDoubled += "a\"";
    EXPECT_EQ(rows[0][0].bytes, std::string(2500, 'u'));
    EXPECT_EQ(rows[0][1].bytes, quoted);
    EXPECT_EQ(rows[0][2].bytes, expectedDoubled);
    for (const Value& v : rows[0]) {
        // The blocks set the count, not the value's length: the third value would fit in two
        // buffers, but its field starts at offset 5504 and lies across three blocks.
        EXPECT_GE(v.pieces.size(), 3u);
        for (const std::string& p : v.pieces)
            EXPECT_LE(p.size(), 1024u);
    }
}

// Runs of blanks longer than a read buffer: trailing before a delimiter,
// kept inside a value.
TEST_F(Reader, BlankRunsLongerThanABuffer)
{
    // 2001 blanks with a tab among them, more than a whole 1 KB buffer. The reader can't tell from
    // one block whether they belong to the value.
    const std::string run = std::string(700, ' ') + "\t" + std::string(1300, ' ');
    struct Case {
        std::string field;  // the first field and what ends it
        std::string value;
    };
    // The same run is dropped before a delimiter or line end and kept before more text. A carriage
    // return not followed by a line feed is data, so the blanks before it are kept as well.
    const Case cases[] = {
        {"abc" + run + ",", "abc"},
        {"abc" + run + "def,", "abc" + run + "def"},
        {"abc" + run + "\r\n", "abc"},
        {"abc" + run + "\rz,", "abc" + run + "\rz"},
        {"abc" + run + run + ",", "abc"},
        {"abc" + run + run + "def,", "abc" + run + run + "def"},
    };
    // The prefixes move the run against the buffer edge. With 1021 the letters abc end exactly at
    // 1024 characters and the run begins a new block; with 509 the same happens at the 512 units
    // of a wide buffer.
    for (const bool wide : {false, true})
        for (const size_t prefix : {0, 500, 509, 1000, 1021})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::to_string(wide) + "/" + std::to_string(prefix) + "/" + std::to_string(c.value.size()));
                const std::string text = std::string(prefix, 'p') + c.field + "x\n";
                ASSERT_EQ(open(wide ? widen(text, false) : text, {kVarchar, kVarchar}, wide ? "UTF-16LE" : "UTF-8"), 0);
                int rc = 0;
                const Rows rows = readAll(&rc);
                ASSERT_EQ(rc, 0) << scope.lastText();
                // Fields ending in a line feed close the row, so the x behind them is a row of its
                // own and not the second value.
                const bool rowEnds = c.field.back() == '\n';
                std::vector<std::vector<std::string>> expected{{std::string(prefix, 'p') + c.value}};
                if (rowEnds)
                    expected.push_back({"x"});
                else
                    expected[0].push_back("x");
                EXPECT_EQ(texts(rows, wide), expected);
            }
    // At the end of the data.
    ASSERT_EQ(open("abc" + run, {kVarchar}), 0);
    // Here nothing follows the run at all, and it still counts as trailing.
    int rc = 0;
    EXPECT_EQ(texts(readAll(&rc)), (std::vector<std::vector<std::string>>{{"abc"}}));
    EXPECT_EQ(rc, 0);
}

// --- LOB references ---------------------------------------------------------------

TEST_F(Reader, LobReferenceReadsTheFileInPieces)
{
    std::string content;
    // A fixed seed gives the same bytes in every run. All byte values may occur, so quotes, commas
    // and zero bytes in a LOB file must not be interpreted.
    std::mt19937 random(7);
    for (int i = 0; i < 2500; ++i)
        content += static_cast<char>(random() & 0xFF);
    writeText(dir + "/pic.bin", content);
    writeText(dir + "/t.txt", "text");
    // The marker is accepted in either case and with extra blanks before the file name and after
    // the brace. In the second row the whole reference is quoted and its inner quotes are doubled.
    ASSERT_EQ(open("1,{NX LOBFILE \"pic.bin\"},{nx LobFile   \"t.txt\" } \n2,\"{NX LOBFILE \"\"pic.bin\"\"}\",x\n",
                   {kVarchar, kVarbinary,
                    "datatype=\"LONGVARCHAR\" sourcecodepage=\"UTF-8\" externalfilecodepage=\"iso-8859-1\""}),
              0);
    int rc = 0;
    const Rows rows = readAll(&rc);
    ASSERT_EQ(rc, 0) << scope.lastText();
    ASSERT_EQ(rows.size(), 2u);
    const Value& pic = rows[0][1];
    EXPECT_TRUE(pic.fromLob);
    EXPECT_EQ(pic.bytes, content);
    // 2500 bytes come as 1024, 1024 and 452.
    EXPECT_EQ(pic.pieces.size(), 3u);
    EXPECT_EQ(pic.pieces[0].size(), 1024u);
    EXPECT_EQ(rows[0][2].bytes, "text");
    EXPECT_EQ(rows[0][2].codePage, 4);  // the column's external code page
    EXPECT_FALSE(rows[0][0].fromLob);
    // Quoted, the marker is only text.
    EXPECT_FALSE(rows[1][1].fromLob);
    EXPECT_EQ(rows[1][1].bytes, "{NX LOBFILE \"pic.bin\"}");
    // 0 is the state without an open LOB file, which must hold again after the last reference was
    // read.
    EXPECT_EQ(reader.lobFd, 0);
}

TEST_F(Reader, LobReferenceAcrossTheBufferBoundary)
{
    writeText(dir + "/pic.bin", "PIC");
    const std::string token = "{NX LOBFILE \"pic.bin\"}";
    // The reference has 22 characters, so the splits are 1, 6, 11, 16 and 21: within the marker,
    // within the file name, and just before the closing brace.
    for (size_t split = 1; split < token.size(); split += 5) {
        // Filler, comma and the split part of the reference make up the 1024 bytes of the first
        // buffer.
        const std::string filler(1023 - split, 'f');
        ASSERT_EQ(open(filler + "," + token + "\n", {kVarchar, kVarbinary}, "iso-8859-1"), 0);
        int rc = 0;
        const Rows rows = readAll(&rc);
        ASSERT_EQ(rc, 0) << scope.lastText();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][1].bytes, "PIC") << split;
    }
}

// A reference the reader must not follow, with the error it gives instead.
struct LobRefusal {
    const char* label;
    const char* reference;
    unsigned message;
};

class ReaderLobRefusal : public Reader, public ::testing::WithParamInterface<LobRefusal> {};

TEST_P(ReaderLobRefusal, Refused)
{
    // This file, the link to it and the file in the subfolder all exist, so those references are
    // refused for their form or kind and not because nothing is there.
    writeText(dir + "/target.bin", "secret");
    ASSERT_EQ(symlink((dir + "/target.bin").c_str(), (dir + "/link.bin").c_str()), 0);
    mkdir((dir + "/sub").c_str(), 0700);
    writeText(dir + "/sub/x", "x");
    // The first field is a normal value, so the failure comes in the middle of a row.
    ASSERT_EQ(open(std::string("1,") + GetParam().reference + "\n", {kVarchar, kVarbinary}), 0);
    int rc = 0;
    const Rows rows = readAll(&rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(scope.lastNumber(), GetParam().message) << scope.lastText();
    // A refusal must not leave a descriptor open either.
    EXPECT_EQ(reader.lobFd, 0);
    // Values read before the failure are still in rows, and none may hold the content of the
    // target file.
    for (const auto& row : rows)
        for (const Value& v : row)
            EXPECT_NE(v.bytes, "secret");
}

// A name must stand for a regular file directly in the data file's folder: path separators, the
// parent folder, an empty name, a symbolic link and a folder are all refused. The last four cases
// name the existing target.bin or no file and break the syntax around the name instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderLobRefusal,
    ::testing::Values(LobRefusal{"ParentFolder", "{NX LOBFILE \"../x\"}", 6124},
                      LobRefusal{"SubFolder", "{NX LOBFILE \"sub/x\"}", 6124},
                      LobRefusal{"Absolute", "{NX LOBFILE \"/etc/passwd\"}", 6124},
                      LobRefusal{"DotDot", "{NX LOBFILE \"..\"}", 6124},
                      LobRefusal{"Empty", "{NX LOBFILE \"\"}", 6124},
                      LobRefusal{"SymbolicLink", "{NX LOBFILE \"link.bin\"}", 6124},
                      LobRefusal{"Folder", "{NX LOBFILE \"sub\"}", 6124},
                      LobRefusal{"NoClosingBrace", "{NX LOBFILE \"target.bin\" x", 6124},
                      LobRefusal{"NoQuote", "{NX LOBFILE target.bin}", 6124},
                      LobRefusal{"MarkerOnly", "{NX LOBFILE ", 6124},
                      LobRefusal{"GarbageAfter", "{NX LOBFILE \"target.bin\"} x", 6124}),
    [](const ::testing::TestParamInfo<LobRefusal>& i) { return std::string(i.param.label); });

// The number depends on the platform, so the test only demands an error different from 6124, which
// stands for a refused or malformed reference.
TEST_F(Reader, MissingLobFileFailsWithThePlatformError)
{
    ASSERT_EQ(open("{NX LOBFILE \"absent.bin\"}\n", {kVarbinary}), 0);
    int rc = 0;
    readAll(&rc);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(scope.lastNumber(), 0);
    EXPECT_NE(scope.lastNumber(), 6124);
}

TEST_F(Reader, SkippedRowsOpenNoLobFile)
{
    // The first row names a file that doesn't exist and has a comma within quotes, the second has
    // a name that would be refused. Reading either would fail, so a clean skip shows that
    // references are passed over unopened, while quotes are still followed to find the row ends.
    ASSERT_EQ(open("{NX LOBFILE \"absent.bin\"},\"a,b\"\n{NX LOBFILE \"../x\"}\nlast\n", {kVarbinary, kVarchar}), 0);
    ASSERT_EQ(reader.skipRows(2), 0) << scope.lastText();
    EXPECT_EQ(reader.rowsSkipped, 2);
    int rc = 0;
    EXPECT_EQ(texts(readAll(&rc)), (std::vector<std::vector<std::string>>{{"last"}}));
    EXPECT_EQ(rc, 0);
}

// --- Rows, offsets ---------------------------------------------------------------

std::string numberedRows(int count)
{
    // The header comment doesn't count as a row. The third field has i * 7 % 90 characters, 7 for
    // row 1 and 1 for row 13, so rows differ in length and meet the buffer edges at different
    // places.
    std::string text = "// header\n";
    for (int i = 1; i <= count; ++i)
        text += std::to_string(i) + ",\"row " + std::to_string(i) + "\"," + std::string(i * 7 % 90, 'p') + "\n";
    return text;
}

TEST_F(Reader, SkipRowsThenRead)
{
    // 40 is the number of rows, so the list covers none, all but one, exactly all, and one too
    // many.
    for (const std::int64_t skip : {0, 1, 2, 39, 40, 41}) {
        ASSERT_EQ(open(numberedRows(40), {kVarchar, kVarchar, kVarchar}), 0);
        ASSERT_EQ(reader.skipRows(skip), 0);
        // Skipping beyond the end is no error; the count stops at the rows that exist.
        EXPECT_EQ(reader.rowsSkipped, skip < 40 ? skip : 40);
        int rc = 0;
        const Rows rows = readAll(&rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(rows.size(), static_cast<size_t>(skip < 40 ? 40 - skip : 0)) << skip;
        if (!rows.empty()) {
            // Rows are numbered from 1, so after skipping 39 the first value is 40.
            EXPECT_EQ(rows[0][0].bytes, std::to_string(skip + 1));
        }
    }
}

TEST_F(Reader, SkipToEndOfRowAndOfNextRow)
{
    ASSERT_EQ(open("1,a,b\n2,c\n3,d\n4\n", {kVarchar, kVarchar, kVarchar}), 0);
    Value v;
    int rc = 0;
    // Reads only the 1, so the rest of its row is left for skipToEndOfRow.
    ASSERT_TRUE(next(&v, &rc));
    ASSERT_EQ(reader.skipToEndOfRow(), 0);
    // Columns count from 1, and after a skip the reader stands before the first value of the next
    // row.
    EXPECT_EQ(reader.currentColumn(), 1);
    ASSERT_TRUE(next(&v, &rc));
    EXPECT_EQ(v.bytes, "2");
    // Called after the 2 was read, it passes the rest of that row and the whole row of 3, so the
    // next value is 4.
    ASSERT_EQ(reader.skipToEndOfNextRow(), 0);
    ASSERT_TRUE(next(&v, &rc));
    EXPECT_EQ(v.bytes, "4");
    EXPECT_TRUE(reader.rowEnded());
    ASSERT_EQ(reader.skipToEndOfRow(), 0);  // nothing left of the row
    // The end of the data, told from a failure by rc staying 0.
    EXPECT_FALSE(next(&v, &rc));
    EXPECT_EQ(rc, 0);
}

TEST_F(Reader, OffsetRoundTripAcrossBuffers)
{
    ASSERT_EQ(open(numberedRows(120), {kVarchar, kVarchar, kVarchar}), 0);
    int rc = 0;
    // Stops after three whole rows, with nothing of the fourth consumed.
    Rows first = readAll(&rc, 3);
    ASSERT_EQ(first.size(), 3u);
    const std::int64_t offset = reader.getCurrentOffset();
    // Between two rows the current offset is the start of the next row, which is what makes it fit
    // for setFileOffset with column 1.
    EXPECT_EQ(offset, reader.rowStartOffset());
    const Rows rest = readAll(&rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(rest.size(), 117u);
    // The second argument is the column that begins at the offset, because the reader can't derive
    // it from the bytes. By now the reader is at the end of the data, so this is a jump back over
    // several blocks.
    ASSERT_EQ(reader.setFileOffset(offset, 1), 0) << scope.lastText();
    const Rows again = readAll(&rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(texts(again), texts(rest));
    // Back into a block still loaded, in the middle of a row.
    ASSERT_EQ(reader.setFileOffset(offset + 2, 2), 0);
    Value v;
    ASSERT_TRUE(next(&v, &rc));
    // Two bytes past the row start lie behind the 4 and its comma, at the quote of the second
    // field, which is why column 2 was passed with the offset.
    EXPECT_EQ(v.bytes, "row 4");
    // 1 MB is far beyond the end of this file, so the move itself fails and not a later read.
    EXPECT_EQ(reader.setFileOffset(1 << 20, 1), 1);
    EXPECT_EQ(scope.lastNumber(), 6124);
}

TEST_F(Reader, OffsetOfAColumnIsNotedPerRow)
{
    ASSERT_EQ(open("a, bb,c\nd,e,f\n", {kVarchar, kVarchar, kVarchar}), 0);
    // Has to be set before the column is read; the offset is noted while the reader passes it.
    ASSERT_EQ(reader.setGetOffsetColumn(2), 0);
    Value v;
    int rc = 0;
    ASSERT_TRUE(next(&v, &rc));
    // -1 until the chosen column of the row has been reached.
    EXPECT_EQ(reader.offsetFound(), -1);
    ASSERT_TRUE(next(&v, &rc));
    // The offset of the value and not of its field: the comma is at 1, the blank at 2 and bb
    // starts at 3.
    EXPECT_EQ(reader.offsetFound(), 3);
    // Finishes the first row by reading its last value, so the next two calls give d and e.
    readAll(&rc, 1);
    ASSERT_TRUE(next(&v, &rc));
    ASSERT_TRUE(next(&v, &rc));
    // The second row starts at 8, so e is at 10.
    EXPECT_EQ(reader.offsetFound(), 10);
}

TEST_F(Reader, ReadHandsOutWholeBlocks)
{
    const std::string text(2500, 'b');
    ASSERT_EQ(open(text, {kVarchar}), 0);
    std::string all;
    for (;;) {
        const unsigned char* p = nullptr;
        KoSize n = 0;
        // Gives the raw bytes of the file without looking for fields; a length of 0 with rc 0 is
        // the end.
        ASSERT_EQ(reader.read(&p, &n), 0);
        if (n == 0)
            break;
        EXPECT_LE(n, 1024u);
        all.append(reinterpret_cast<const char*>(p), n);
    }
    EXPECT_EQ(all, text);
}

// Passed to the hook through its user pointer, so it must live as long as the hook is set.
struct HookCount {
    int calls = 0;
    int failAt = 0;  // 0: never
};

// A hook returning other than 0 fails the read. It adds the error record itself.
int countingHook(BulkLoadFile*, void* user)
{
    HookCount* h = static_cast<HookCount*>(user);
    // Counted before the comparison, so failAt is the number of the failing call, starting from 1.
    ++h->calls;
    if (h->calls == h->failAt) {
        addOdbcError(60, 6124);
        return 1;
    }
    return 0;
}

TEST_F(Reader, ReadHookRunsBeforeEveryBlockAndItsFailureFailsTheRead)
{
    for (const int failAt : {0, 3}) {
        // 5001 bytes make four full blocks of 1024 and one of 905.
        ASSERT_EQ(open(std::string(5000, 'h') + "\n", {kVarchar}), 0);
        HookCount hook;
        hook.failAt = failAt;
        reader.setReadHook(countingHook, &hook);
        int rc = 0;
        const Rows rows = readAll(&rc);
        if (failAt == 0) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(rows[0][0].bytes, std::string(5000, 'h'));
            EXPECT_EQ(hook.calls, 5);  // blocks 0 to 4, the last one short
        } else {
            EXPECT_EQ(rc, 1);
            // The failing call is the last one: the reader doesn't ask for another block after it.
            EXPECT_EQ(hook.calls, 3);
        }
        // The counter is local to this pass of the loop, so the hook is removed before it goes out
        // of scope.
        reader.setReadHook(nullptr, nullptr);
    }
}

// Each byte may equal the byte of either pattern at its place, which accepts mixed case without a
// case conversion. The refused examples differ in the last and in the first byte, so all 12 are
// shown to count.
TEST(ReaderMemEqual, EitherPatternPerByte)
{
    const unsigned char* upper = reinterpret_cast<const unsigned char*>("{NX LOBFILE ");
    const unsigned char* lower = reinterpret_cast<const unsigned char*>("{nx lobfile ");
    EXPECT_TRUE(BulkLoadFile::memEqual(reinterpret_cast<const unsigned char*>("{Nx LobFILE "), upper, lower, 12));
    EXPECT_FALSE(BulkLoadFile::memEqual(reinterpret_cast<const unsigned char*>("{NX LOBFILE_"), upper, lower, 12));
    EXPECT_FALSE(BulkLoadFile::memEqual(reinterpret_cast<const unsigned char*>("[nx lobfile "), upper, lower, 12));
}

// --- Discard file -----------------------------------------------------------------

// Reads every row; rows whose first value is in `rejected` go to the
// discard file after `readBefore` of their values were read.
struct DiscardCase {
    const char* label;
    std::vector<std::string> rows;  // each with its record delimiter
    std::vector<int> rejected;      // 0-based rows
    int readBefore;                 // values read before rejecting (99: the whole row)
};

class ReaderDiscard : public Reader, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(ReaderDiscard, RowsByteForByte)
{
    const DiscardCase& c = GetParam();
    for (const int form : {0, 1, 2}) {  // 8-bit, UTF-16LE, UTF-16BE
        SCOPED_TRACE(form);
        const bool wide = form != 0, big = form == 2;
        // The wide forms begin with their mark, which must not turn up among the discarded rows.
        std::string data = wide ? (big ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : "";
        std::string expected;
        std::vector<std::string> firsts;
        data += wide ? widen("// head\n", big) : "// head\n";
        for (size_t i = 0; i < c.rows.size(); ++i) {
            // The row in the form it has in the file. The same bytes go into the data and, if
            // rejected, into the expected discard text.
            const std::string row = wide ? widen(c.rows[i], big) : c.rows[i];
            data += row;
            for (const int r : c.rejected)
                if (r == static_cast<int>(i))
                    expected += row;
        }
        // The only tests besides the failed-row list that open the reader with a discard file.
        ASSERT_EQ(open(data, {kVarchar, kVarchar, kVarchar}, form == 0 ? "UTF-8" : big ? "UTF-16BE" : "UTF-16LE", 1,
                       true),
                  0)
            << scope.lastText();
        std::vector<std::string> kept;
        // Works through the file as a loader would: reads values of a row, then either keeps it or
        // sends it to the discard file.
        for (int row = 0;; ++row) {
            bool reject = false;
            for (const int r : c.rejected)
                reject = reject || r == row;
            Value v;
            int rc = 0;
            int read = 0;
            bool ended = false;
            std::string first;
            // With readBefore 0 a rejected row is discarded before any of its values is read. With
            // 99 the count is never reached, and the loop ends at the row's end.
            while (!(reject && read == c.readBefore)) {
                if (!next(&v, &rc)) {
                    ended = true;
                    break;
                }
                if (read == 0)
                    first = wide ? narrowUnits(v.bytes) : v.bytes;
                ++read;
                if (reader.rowEnded())
                    break;
            }
            ASSERT_EQ(rc, 0) << scope.lastText();
            // No value at all means the end of the file and not another row.
            if (ended && read == 0)
                break;
            if (reject) {
                const unsigned char* p = nullptr;
                KoSize n = 0;
                // Starts at 1, so the later check proves that the call itself set it to 0.
                int more = 1, isNull = 0;
                std::int64_t page = 0;
                // Copies the row from its first byte, however much of it was read already, and
                // leaves the reader at the next row, since the loop goes straight on with it.
                ASSERT_EQ(reader.writeCurrentRowToDiscard(&p, &n, &more, &isNull, &page), 0) << scope.lastText();
                EXPECT_EQ(more, 0);
            } else {
                kept.push_back(first);
            }
        }
        // Compared before close, so the rows must already have reached the file. Quotes, doubled
        // quotes and carriage returns are expected as they were, and a last row without a
        // delimiter gets none added.
        EXPECT_EQ(discardRows(wide, big), expected);
        EXPECT_EQ(kept.size(), c.rows.size() - c.rejected.size());
        // Closes both files before the next form opens the same paths again.
        ASSERT_EQ(reader.close(), 0);
    }
}

// The long rows exceed the 1 KB buffer in different ways. In one case most of the row is still
// unread when it is rejected; in the last, a first value of 1100 characters has already pushed the
// row's start out of the current block, so the copy has to begin with bytes no longer in the
// buffer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderDiscard,
    ::testing::Values(
        DiscardCase{"AfterFirstValue", {"1,a,b\n", "2,\"c,\"\"d\",e\r\n", "3,f,g\n"}, {1}, 1},
        DiscardCase{"WholeRowRead", {"1,a,b\n", "2,c,d\n", "3,e,f\n"}, {0, 2}, 99},
        DiscardCase{"FirstRowBeforeAnyValue", {"1,a,b\n", "2,c,d\n"}, {0}, 0},
        DiscardCase{"LastRowWithoutDelimiter", {"1,a\n", "2,b"}, {1}, 1},
        DiscardCase{"LongRowAcrossBuffers",
                    {"1,a\n", "2," + std::string(2600, 'x') + ",\"" + std::string(1500, 'y') + "\"\n", "3,z\n"},
                    {1},
                    1},
        DiscardCase{"LongRowReadWhole", {std::string(1500, 'w') + ",a\n", "2," + std::string(1800, 'v') + "\n", "3\n"},
                    {0, 1},
                    99},
        DiscardCase{"RowAfterLongValueBegunEarlier", {std::string(1100, 'l') + "," + std::string(1100, 'm') + "\n"}, {0},
                    1}),
    [](const ::testing::TestParamInfo<DiscardCase>& i) { return std::string(i.param.label); });

TEST_F(Reader, FailedRowsListGoesToTheDiscardFile)
{
    const std::string text = "1,a\n2,b\n3,c\n";
    ASSERT_EQ(open(text, {kVarchar, kVarchar}, "UTF-8", 1, true), 0);
    // A failed row is noted as a byte range whose end is exclusive: each row has 4 bytes, so the
    // second is 4 to 8 and the first 0 to 4.
    ASSERT_EQ(reader.addFailedRow(4, 8), 0);
    ASSERT_EQ(reader.addFailedRow(0, 4), 0);
    EXPECT_EQ(reader.failedRowCount(), 2u);
    // Index 1 is the row added second, so the list keeps the order of the calls.
    EXPECT_EQ(reader.failedRow(1).end, 4);
    ASSERT_EQ(reader.writeFailedRowsToDiscard(), 0);
    // Writing empties the list, so a second call would not write the same rows again.
    EXPECT_EQ(reader.failedRowCount(), 0u);
    // The order of adding decides, not the position in the file.
    EXPECT_EQ(discardRows(), "2,b\n1,a\n");
    // The scan is not disturbed by the copy.
    int rc = 0;
    EXPECT_EQ(texts(readAll(&rc)).size(), 3u);
}

// --- Random files against their generator -------------------------------------------

// Rows of random fields written in the forms the reader accepts; the
// values the generator meant are the expected ones.
TEST_F(Reader, RandomFilesMatchTheirGenerator)
{
    // The fixed seed lets a failing file be made again; the trace below gives its number.
    std::mt19937 random(20261214);
    // The first ten characters are letters, digits and a blank, and the unquoted form picks from
    // these alone. Delimiters, quotes and line ends stand behind them.
    const char alphabet[] = "abcXYZ019 ,\"\n\r\t;-";
    for (int file = 0; file < 60; ++file) {
        // Alternates buffers of 1 KB and 2 KB.
        const std::uint64_t kb = 1 + file % 2;
        std::vector<std::vector<std::string>> expected;
        std::string text = file % 3 == 0 ? "// generated\n" : "";
        const int rows = 1 + static_cast<int>(random() % 60);
        for (int r = 0; r < rows; ++r) {
            expected.emplace_back();
            const int fields = 1 + static_cast<int>(random() % 6);
            for (int f = 0; f < fields; ++f) {
                if (f > 0)
                    text += ',';
                const int form = static_cast<int>(random() % 6);
                // About one value in five may have up to 2499 characters, longer than either
                // buffer.
                const size_t length = random() % 5 == 0 ? random() % 2500 : random() % 20;
                std::string value;
                // NULL is written as nothing or as up to three blanks, which the reader must treat
                // alike.
                if (form == 0) {
                    expected.back().push_back(kNull);
                    if (random() % 2)
                        text += std::string(random() % 4, ' ');
                    continue;
                }
                if (form <= 2) {  // quoted, anything inside
                    // The size is reduced by one to keep the literal's terminator out of the
                    // values.
                    for (size_t i = 0; i < length; ++i)
                        value += alphabet[random() % (sizeof alphabet - 1)];
                    std::string quoted = "\"";
                    // A quote within the value is doubled; other characters, line feeds and
                    // delimiters included, need no change inside quotes.
                    for (const char ch : value) {
                        quoted += ch;
                        if (ch == '"')
                            quoted += '"';
                    }
                    text += std::string(random() % 3, ' ') + quoted + "\"" + std::string(random() % 3, ' ');
                } else {  // unquoted: no delimiters, no blank at either end
                    // At least one character, because an empty unquoted field would be read as
                    // NULL.
                    for (size_t i = 0; i < length + 1; ++i) {
                        char ch = alphabet[random() % 10];
                        // A blank at either end would be dropped by the reader, and the value
                        // would no longer equal the expected one.
                        if (ch == ' ' && (i == 0 || i == length))
                            ch = 'q';
                        value += ch;
                    }
                    if (value[0] == '"' || value[0] == '/')
                        value[0] = 'k';
                    text += std::string(random() % 3, ' ') + value + std::string(random() % 3, ' ');
                }
                expected.back().push_back(value);
            }
            // Both line ends are mixed within one file. The last row has one too.
            text += random() % 4 == 0 ? "\r\n" : "\n";
        }
        SCOPED_TRACE("file " + std::to_string(file));
        // Every fourth file in UTF-16 big-endian, with its mark.
        const bool wide = file % 4 == 3;
        const std::string bytes = wide ? "\xFE\xFF" + widen(text, true) : text;
        const char* page = wide ? "UTF-16BE" : "UTF-8";
        // Only one column is described although rows have up to six fields, so the further fields
        // are read without a description.
        ASSERT_EQ(open(bytes, {kVarchar}, page, kb), 0);
        int rc = 0;
        const Rows got = readAll(&rc);
        ASSERT_EQ(rc, 0) << scope.lastText();
        ASSERT_EQ(texts(got, wide), expected);
        // Skipping gives the same rows.
        const int skip = static_cast<int>(random() % (rows + 1));
        // The first pass has reached the end, so the file is opened anew before skipping.
        ASSERT_EQ(open(bytes, {kVarchar}, page, kb), 0);
        ASSERT_EQ(reader.skipRows(skip), 0);
        const Rows rest = readAll(&rc);
        ASSERT_EQ(rc, 0);
        // skip can be anything from 0 to the number of rows; at the upper end the expected list is
        // empty.
        EXPECT_EQ(texts(rest, wide), std::vector<std::vector<std::string>>(expected.begin() + skip, expected.end()));
    }
}

} // namespace
