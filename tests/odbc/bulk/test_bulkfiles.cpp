// Names and keywords of the bulk files, the description writer, and the
// description reader against column records and messages.
#include <cstring>

#include "odbc/bulk/bulkfiles.h"
#include "odbc/bulk/loadfile.h"
#include "bulk_test_util.h"
#include "core/ramgbvar.h"
#include "platform/buffout.h"
#include "test_error_scope.h"

namespace {

// Keeps the low byte of each code unit, which is enough for the ASCII names compared here; a unit
// above 0xFF would lose its high byte. The length must leave out the terminator that utf16()
// appends, so the callers pass a computed base length or a record's nameLength.
std::string narrow(const KoWChar* text, KoSize length)
{
    std::string out;
    for (KoSize i = 0; i < length; ++i)
        out.push_back(static_cast<char>(text[i]));
    return out;
}

// One type code with the keyword expected for sign flag 0 and for sign flag 1. For a type without
// a signed and an unsigned variant both texts are the same.
struct KeywordCase {
    int type;
    const char* plain;
    const char* signedForm;
};

class WrittenKeyword : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(WrittenKeyword, PlainAndWithSign)
{
    EXPECT_STREQ(getTypeName(GetParam().type, 0), GetParam().plain);
    EXPECT_STREQ(getTypeName(GetParam().type, 1), GetParam().signedForm);
}

// The sign is visible with flag 1 alone: -18 and -16 both give INTEGER with flag 0, but UNSIGNED
// INTEGER and SIGNED INTEGER with flag 1. Code 4 has no keyword and must give the text UNKNOWN,
// not a null pointer, since both results are compared as strings.
INSTANTIATE_TEST_SUITE_P(
    Types, WrittenKeyword,
    ::testing::Values(KeywordCase{1, "CHAR", "CHAR"}, KeywordCase{2, "DECIMAL", "DECIMAL"},
                      KeywordCase{6, "SINGLE_PRECISION", "SINGLE_PRECISION"}, KeywordCase{91, "DATE", "DATE"},
                      KeywordCase{92, "TIME", "TIME"}, KeywordCase{93, "DATETIME", "DATETIME"},
                      KeywordCase{104, "INTERVAL_HOUR", "INTERVAL_HOUR"},
                      KeywordCase{113, "INTERVAL_MINUTE_TO_SECOND", "INTERVAL_MINUTE_TO_SECOND"},
                      KeywordCase{-18, "INTEGER", "UNSIGNED INTEGER"}, KeywordCase{-16, "INTEGER", "SIGNED INTEGER"},
                      KeywordCase{-28, "TINYINT", "UNSIGNED TINYINT"}, KeywordCase{-25, "BIGINT", "SIGNED BIGINT"},
                      KeywordCase{-17, "SMALLINT", "UNSIGNED SMALLINT"}, KeywordCase{-10, "UNICODE_LONGVARCHAR", "UNICODE_LONGVARCHAR"},
                      KeywordCase{131, "DATETIME_WITH_TZ", "DATETIME_WITH_TZ"}, KeywordCase{4, "UNKNOWN", "UNKNOWN"}));

// The reader takes forms that getTypeName() does not write: lower case, and an underscore in place
// of the space in Unsigned_Integer. Plain INTEGER means the signed type -16. VARCHAR2 must fail
// although it starts with a valid keyword, and so must UNKNOWN, although the writer can produce
// that text.
TEST(ReadKeyword, AnyCaseWholeTextOnly)
{
    struct {
        const char* text;
        int ok;
        int type;
    } cases[] = {{"varchar", 1, 12}, {"INTEGER", 1, -16}, {"Unsigned_Integer", 1, -18}, {"VARCHAR2", 0, 0},
                 {"UNKNOWN", 0, 0},  {"xml_text", 1, 133}, {"decfloat_34", 1, 130},     {"", 0, 0}};
    for (const auto& c : cases) {
        const std::vector<KoWChar> w = utf16(c.text);
        int type = 0;
        EXPECT_EQ(bulkTypeFromKeyword(w.data(), w.size() - 1, &type), c.ok) << c.text;
        // The type is compared for accepted keywords only, so the table's 0 for a refused one is a
        // filler and sets no rule for the output parameter.
        if (c.ok) {
            EXPECT_EQ(type, c.type) << c.text;
        }
    }
}

// Only a dot after the last separator counts: /d.x/data keeps its full length, and a.b.c is cut to
// its first 3 characters. A dot at the very start of the text is kept, as in .hidden, but one
// right after a separator is cut, so dir/.rc leaves the 4 characters of dir/.
TEST(BulkNames, BaseNameCutsTheLastExtensionOfTheLastComponent)
{
    struct {
        const char* name;
        const char* base;
    } cases[] = {{"/d/data.csv", "/d/data"}, {"/d.x/data", "/d.x/data"}, {".hidden", ".hidden"},
                 {"a.b.c", "a.b"},           {"dir/.rc", "dir/"},         {"plain", "plain"}};
    for (const auto& c : cases) {
        const std::vector<KoWChar> w = utf16(c.name);
        EXPECT_EQ(narrow(w.data(), bulkBaseNameLength(w.data(), w.size() - 1)), c.base) << c.name;
    }
}

// The function fills the buffer and returns the length, from which the string is built. Counters
// up to 999999 are padded to six digits; the next one, 1000000, switches to eight digits and gives
// _01000000.lob, two characters longer than _999999.lob.
TEST(BulkNames, LobSuffixForSmallAndLargeCounters)
{
    char out[32];
    EXPECT_EQ(std::string(out, bulkLobSuffix(1, out)), "_000001.lob");
    EXPECT_EQ(std::string(out, bulkLobSuffix(7, out)), "_000007.lob");
    EXPECT_EQ(std::string(out, bulkLobSuffix(999999, out)), "_999999.lob");
    EXPECT_EQ(std::string(out, bulkLobSuffix(1000000, out)), "_01000000.lob");
}

TEST(BulkNames, DescriptionNameDerivation)
{
    struct {
        const char* data;
        const char* description;
    } cases[] = {{"data.csv", "data.xml"}, {"DATA.CSV", "DATA.xml"}, {"data.txt", "data.txt.xml"}, {"x", "x.xml"}};
    for (const auto& c : cases) {
        char* n8 = bulkDescriptionNameFor(c.data);
        ASSERT_NE(n8, nullptr);
        EXPECT_STREQ(n8, c.description);
        // The name is allocated for the caller, who releases it with ramFreeC(); the same holds
        // for the wide result below.
        ramFreeC(n8);
        const std::vector<KoWChar> w = utf16(c.data);
        KoWChar* nw = bulkDescriptionNameFor(w.data());
        ASSERT_NE(nw, nullptr);
        // The range takes one unit more than the text length, because utf16() ends with a zero
        // unit. The comparison therefore also checks that the wide name is terminated.
        EXPECT_EQ(std::vector<KoWChar>(nw, nw + std::strlen(c.description) + 1), utf16(c.description));
        ramFreeC(nw);
    }
}

// A reference may name a file but no path: both kinds of slash are refused, as are the directory
// names . and .. on their own.
TEST(BulkNames, LobReferenceMustBeAPlainName)
{
    const char* refused[] = {"/etc/passwd", "../x", "..", ".", "a/b", "a\\b", ""};
    for (const char* name : refused) {
        const std::vector<KoWChar> w = utf16(name);
        EXPECT_FALSE(bulkLobNameIsPlain(w.data(), w.size() - 1)) << name;
    }
    const std::vector<KoWChar> ok = utf16("data_000001.lob");
    EXPECT_TRUE(bulkLobNameIsPlain(ok.data(), ok.size() - 1));
    // Two leading dots are no reason to refuse a name when more text follows and there is no
    // separator.
    const std::vector<KoWChar> dots = utf16("..lob");
    EXPECT_TRUE(bulkLobNameIsPlain(dots.data(), dots.size() - 1));
}

// Writes descriptions through the real writer, or lets a test place its own file in dir. Since
// SetUp() makes a new directory for each test, fixed names such as d.xml cannot clash.
class Description : public TempDirTest {
protected:
    std::string write(const std::vector<BulkDescColumn>& columns, const char* page = "UTF-8")
    {
        const std::string path = dir + "/d.xml";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // The non-fatal EXPECT forms are used because the ASSERT macros return without a value and
        // so do not compile in a function that returns a string.
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(writeBulkDescription(f, page, columns.data(), columns.size()), 0);
        // The file is closed before the path is handed out, so that buffered output has reached
        // the disk when the caller reads it.
        std::fclose(f);
        return path;
    }
    // Sets the name and type and leaves the other members at their defaults. The writer omits
    // attributes that were not set: the column n in the test below comes out with its datatype
    // alone.
    static BulkDescColumn column(const char* name, int type)
    {
        BulkDescColumn c;
        c.name = name;
        c.nameLength = std::strlen(name);
        c.type = type;
        return c;
    }
};

// Each column shows another set of attributes, and the whole file is compared, so a change in
// order, spacing or line ends fails too. Code pages 4 and 106 are written as iso-8859-1 and UTF-8,
// nullable 1 and 0 as true and false.
TEST_F(Description, ExactBytesOfEveryAttributeForm)
{
    BulkDescColumn text = column("name", 12);
    text.length = 20;
    text.sourceCodePage = 4;
    text.externalCodePage = 106;
    text.nullable = 1;
    BulkDescColumn blob = column("pic", -3);
    blob.length = 8;
    blob.nullable = 0;
    BulkDescColumn money = column("amount", 3);
    money.precision = 10;
    money.scale = 2;
    BulkDescColumn stamp = column("at", 93);
    stamp.scale = 3;
    BulkDescColumn count = column("n", -18);
    // Both pages are 1014, so the external page adds nothing and its attribute is left out; the
    // column name, where 4 and 106 differ, gets both attributes.
    BulkDescColumn memo = column("memo", -10);
    memo.sourceCodePage = 1014;
    memo.externalCodePage = 1014;
    const std::string path = write({text, blob, money, stamp, count, memo});
    EXPECT_EQ(readText(path),
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<table codepage=\"UTF-8\" xsi:noNamespaceSchemaLocation=\"http://www.tessaline.com/ns/bulk/BulkData.xsd\""
              " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "  <row>\n"
              "    <column datatype=\"VARCHAR\" length=\"20\" sourcecodepage=\"iso-8859-1\" "
              "externalfilecodepage=\"UTF-8\" nullable=\"true\">name</column>\n"
              "    <column datatype=\"VARBINARY\" length=\"8\" nullable=\"false\">pic</column>\n"
              "    <column datatype=\"DECIMAL\" precision=\"10\" scale=\"2\">amount</column>\n"
              "    <column datatype=\"DATETIME\" scale=\"3\">at</column>\n"
              "    <column datatype=\"INTEGER\">n</column>\n"
              "    <column datatype=\"UNICODE_LONGVARCHAR\" sourcecodepage=\"UTF-16LE\">memo</column>\n"
              "  </row>\n"
              "</table>\n");
}

// Checks the escaping twice: in the bytes of the file, and by reading the name back through
// BulkLoadFile, which must undo it.
TEST_F(Description, ColumnNamesAreEscapedAndReadBack)
{
    BulkDescColumn odd = column("a<b>&\"c\"", -18);
    const std::string path = write({odd});
    EXPECT_NE(readText(path).find(">a&lt;b&gt;&amp;&quot;c&quot;</column>"), std::string::npos);
    ErrorListScope scope;
    BulkLoadFile reader;
    const std::vector<KoWChar> name = utf16(path);
    const std::vector<KoWChar> empty = utf16("");
    // The null data name means that just the description is read. The message of a failed init is
    // taken from the scope, which must exist before the call.
    ASSERT_EQ(reader.init(nullptr, nullptr, name.data(), nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0)
        << scope.lastText();
    ASSERT_EQ(reader.columnCount(), 1u);
    EXPECT_EQ(narrow(reader.column(0)->name, reader.column(0)->nameLength), "a<b>&\"c\"");
    EXPECT_EQ(reader.column(0)->dataType, -16);  // INTEGER reads back signed
}

// A page number without a known name is written as IANA followed by the number. The searched text
// runs on to the closing bracket, so it also proves that no external page attribute follows when
// both pages are equal.
TEST_F(Description, UnnamedCodePageIsWrittenAsIanaNumber)
{
    BulkDescColumn text = column("t", 1);
    text.length = 3;
    text.sourceCodePage = 987654;
    text.externalCodePage = 987654;
    EXPECT_NE(readText(write({text})).find(" sourcecodepage=\"IANA987654\">t<"), std::string::npos);
}

// A description file in the test's folder, read into column records.
struct ReadCase {
    const char* label;
    const char* body;  // inside <row>..</row> unless it starts with "<table"
    // Expected result of init: 0 when the description is accepted, even with a message posted, and
    // 1 when it is refused.
    int rc;
    // The full list in posting order, so an extra or missing message fails the case as well.
    std::vector<unsigned> messages;
};

// TempDirTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class DescriptionRead : public TempDirTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(DescriptionRead, ColumnRecordsOrMessages)
{
    const ReadCase& c = GetParam();
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    // A body that starts with <table replaces the standard wrapper, which lets a case change the
    // code page attribute or the number of rows. The text has no byte order mark, unlike the
    // writer's output, and must still be read.
    if (std::strncmp(c.body, "<table", 6) == 0)
        text += c.body;
    else
        text += std::string("<table codepage=\"UTF-16BE\"><row>") + c.body + "</row></table>";
    const std::string path = dir + "/desc.xml";
    writeText(path, text);
    ErrorListScope scope;
    BulkLoadFile reader;
    const std::vector<KoWChar> name = utf16(path);
    EXPECT_EQ(reader.init(nullptr, nullptr, name.data(), nullptr, nullptr, nullptr, nullptr, 0, nullptr), c.rc);
    EXPECT_EQ(postedNumbers(), c.messages);
}

// Message 6144 marks an attribute that is ignored, and the read goes on with result 0. 6145 is
// posted once for each missing attribute: DECIMAL without precision and scale gives it twice, and
// TIME with a length gives 6145 for the missing scale, then 6144 for the length. A bad number and
// faults in the table's structure share 6620. Labels become test names, so they must be unique and
// hold letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionRead,
    ::testing::Values(
        ReadCase{"LowerCaseKeyword", "<column datatype=\"varchar\" length=\"10\">A</column>", 0, {}},
        ReadCase{"UnknownKeyword", "<column datatype=\"VARCHAR2\" length=\"10\">A</column>", 1, {6140}},
        ReadCase{"LengthAndPrecision", "<column datatype=\"VARCHAR\" length=\"10\" precision=\"3\">A</column>", 1,
                 {6147}},
        ReadCase{"MissingLength", "<column datatype=\"VARCHAR\">A</column>", 1, {6145}},
        ReadCase{"LongWithLength", "<column datatype=\"LONGVARCHAR\" length=\"9\">A</column>", 0, {6144}},
        ReadCase{"UnknownAttribute", "<column datatype=\"BIT\" default=\"1\">A</column>", 0, {6144}},
        ReadCase{"BadNullable", "<column datatype=\"BIT\" nullable=\"yes\">A</column>", 1, {6148}},
        ReadCase{"RepeatedType", "<column datatype=\"BIT\" datatype=\"BIT\">A</column>", 1, {6146}},
        ReadCase{"NoType", "<column length=\"3\">A</column>", 1, {6145}},
        ReadCase{"DecimalNeedsBoth", "<column datatype=\"DECIMAL\">A</column>", 1, {6145, 6145}},
        ReadCase{"TimeNeedsScale", "<column datatype=\"TIME\" length=\"4\">A</column>", 1, {6145, 6144}},
        ReadCase{"UnknownSourcePage", "<column datatype=\"CHAR\" length=\"1\" sourcecodepage=\"nope\">A</column>", 1,
                 {6143}},
        ReadCase{"BadNumber", "<column datatype=\"CHAR\" length=\"x1\">A</column>", 1, {6620}},
        ReadCase{"ColumnWithoutText", "<column datatype=\"BIT\"></column>", 1, {6620}},
        ReadCase{"EmptyRow", "<table codepage=\"UTF-8\"><row></row></table>", 1, {6620}},
        ReadCase{"NoCodePage", "<table><row><column datatype=\"BIT\">A</column></row></table>", 1, {6620}},
        ReadCase{"TwoRows",
                 "<table codepage=\"UTF-8\"><row><column datatype=\"BIT\">A</column></row>"
                 "<row><column datatype=\"BIT\">B</column></row></table>",
                 1, {6620}},
        ReadCase{"UnknownTablePage", "<table codepage=\"klingon\"><row><column datatype=\"BIT\">A</column></row></table>",
                 1, {6143}}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.label); });

// UTF-16BE is held as the little-endian page 1014 plus the swap flag. A column without an external
// page takes its own source page, here 4, or, if it has none, the table's page, reported as 1013
// and not as 1014.
TEST_F(Description, BigEndianPageAndExternalPageDefaults)
{
    const std::string path = dir + "/desc.xml";
    writeText(path, "<?xml version=\"1.0\" encoding=\"utf-8\"?><table codepage=\"UTF-16BE\"><row>"
                    "<column datatype=\"CHAR\" length=\"2\" sourcecodepage=\"iso-8859-1\">A</column>"
                    "<column datatype=\"LONGVARCHAR\">B</column>"
                    "<column datatype=\"BINARY\" length=\"4\" scale=\"1\">C</column></row></table>");
    ErrorListScope scope;
    BulkLoadFile reader;
    const std::vector<KoWChar> name = utf16(path);
    ASSERT_EQ(reader.init(nullptr, nullptr, name.data(), nullptr, nullptr, nullptr, nullptr, 1, nullptr), 0);
    EXPECT_EQ(reader.codePage, 1014);
    EXPECT_EQ(reader.swap, 1);
    EXPECT_EQ(reader.fullCount, 512u);
    ASSERT_EQ(reader.columnCount(), 3u);
    EXPECT_EQ(reader.column(0)->externalCodePage, 4);
    EXPECT_EQ(reader.column(1)->externalCodePage, 1013);
    // The scale attribute does not apply to BINARY: it is dropped with warning 6144 and the member
    // stays 0, while the length of the same column is kept.
    EXPECT_EQ(reader.column(2)->scale, 0);
    EXPECT_EQ(reader.column(2)->length, 4u);
    // The index in the record counts from 1, the argument of column() from 0.
    EXPECT_EQ(reader.column(2)->index, 3);
    EXPECT_EQ(postedNumbers(), std::vector<unsigned>{6144});
}

// The same reader is initialised twice, and the second call must replace the state of the first:
// the code page goes from 4 to 106.
TEST_F(Description, EmptyNameReadsNoneAndDerivedNameIsLookedUp)
{
    ErrorListScope scope;
    BulkLoadFile reader;
    const std::vector<KoWChar> empty = utf16("");
    ASSERT_EQ(reader.init(nullptr, nullptr, empty.data(), nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(reader.codePage, 4);
    EXPECT_EQ(reader.columnCount(), 0u);

    writeText(dir + "/data.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><table codepage=\"UTF-8\"><row>"
                                 "<column datatype=\"BIT\">A</column></row></table>");
    writeText(dir + "/data.csv", "1\n");
    const std::string data = dir + "/data.csv";
    // With a null description name the reader derives it from the data name, so data.csv leads to
    // the data.xml written above.
    ASSERT_EQ(reader.init(data.c_str(), nullptr, nullptr, nullptr, 1, nullptr), 0) << scope.lastText();
    EXPECT_EQ(reader.codePage, 106);
    // Descriptor 0 stands for no open file, so a value other than 0 shows that the data file was
    // opened.
    EXPECT_NE(reader.dataFd, 0);
}

// The log stays in single bytes whatever the data encoding is, while the discard file follows the
// description's page, here UTF-16BE.
TEST_F(Description, LogAndDiscardGetTheLoadHeaderInTheDataEncoding)
{
    writeText(dir + "/data.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><table codepage=\"UTF-16BE\"><row>"
                                 "<column datatype=\"BIT\">A</column></row></table>");
    writeText(dir + "/data.csv", "");
    const std::string data = dir + "/data.csv", log = dir + "/l.log", discard = dir + "/d.bad";
    ErrorListScope scope;
    BulkLoadFile reader;
    ASSERT_EQ(reader.init(data.c_str(), nullptr, log.c_str(), discard.c_str(), 1, nullptr), 0);
    reader.close();
    const std::string header = readText(log);
    ASSERT_EQ(header.size(), 73u);
    EXPECT_EQ(header.rfind("/*-----Load Started: ", 0), 0u);
    std::string wide;
    // Big-endian UTF-16 of ASCII text is a zero byte before each character. The discard header
    // must match exactly, so it is 146 bytes long and has no byte order mark.
    for (char ch : header) {
        wide.push_back('\0');
        wide.push_back(ch);
    }
    EXPECT_EQ(readText(discard), wide);
}

} // namespace
