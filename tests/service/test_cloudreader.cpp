// The bounded reader: checked lengths, strings in their three forms, counts,
// raw bytes, the diagnostic dump, and every prefix of valid data.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/ramgbvar.h"
#include "service/cloudreader.h"
#include "service/cloudwire.h"
#include "wire_support.h"

using namespace wiretest;

namespace {

class ReaderLengths : public WireTest {};

// Lead 04 and its five value bytes go through both readLength overloads, so the refusal comes from
// the width of the target and not from the bytes. The five zero bytes stand for 4311810541, the
// first value of this lead, which is already above 2147483647.
TEST_F(ReaderLengths, LeadFourIsAnOverflowInThirtyTwoBitsOnly)
{
    Bytes data = hex("04 00 00 00 00 00");
    CloudWireReader narrowReader(data.data(), data.size());
    std::int32_t v32 = 0;
    EXPECT_EQ(1, narrowReader.readLength(&v32));
    EXPECT_TRUE(lastIs(60, 1204, false));
    EXPECT_EQ("Compressed length overflow", lastText());

    CloudWireReader wide(data.data(), data.size());
    std::int64_t v64 = 0;
    EXPECT_EQ(0, wide.readLength(&v64));
    EXPECT_EQ(4311810541LL, v64);
}

struct BadLength {
    const char* bytes;
    bool narrow;
    const char* detail;
};

// Rows with too few bytes after the lead give the invalid text; rows with complete bytes but a
// value outside the target give the overflow text. The row 03 7e fe fe 13 sits on the edge: lead
// 04 starts at 4311810541, so lead 03 starts 2^32 lower at 16843245, and 0x7efefe13 plus that is
// exactly 2^31, one more than a signed 32-bit target holds.
const BadLength kBadLengths[] = {
    {"", true, "Invalid compressed length"},
    {"00", true, "Invalid compressed length"},     // lead 00 as the last byte
    {"03 01 02", true, "Invalid compressed length"},
    {"07 00", false, "Invalid compressed length"},
    {"05 00 00 00 00 00 00", true, "Compressed length overflow"},
    {"0c 00 00 00 00 00", true, "Compressed length overflow"},
    {"0f 00 00 00 00 00 00 00 00", true, "Compressed length overflow"},
    // Lead 3 and 11 reach past the signed 32-bit range: refused, not wrapped.
    {"03 7e fe fe 13", true, "Compressed length overflow"},
    {"0b 7e fe fe fd", true, "Compressed length overflow"},
    {"07 ff ff ff ff ff ff ff ff", false, "Compressed length overflow"},
};

class BadLengthCase : public WireTest, public ::testing::WithParamInterface<BadLength> {};

TEST_P(BadLengthCase, FailsWithItsDetailAndKeepsTheOffset)
{
    Bytes data = hex(GetParam().bytes);
    CloudWireReader reader(data.data(), data.size());
    int rc = 0;
    if (GetParam().narrow) {
        std::int32_t v = 0;
        rc = reader.readLength(&v);
    } else {
        std::int64_t v = 0;
        rc = reader.readLength(&v);
    }
    EXPECT_EQ(1, rc);
    EXPECT_TRUE(lastIs(60, 1204, false));
    EXPECT_EQ(GetParam().detail, lastText());
    // A failed read leaves the reader at the lead byte, so the offset still names the field that
    // could not be read.
    EXPECT_EQ(0u, reader.offset());
}

INSTANTIATE_TEST_SUITE_P(Table, BadLengthCase, ::testing::ValuesIn(kBadLengths));

TEST_F(ReaderLengths, NullTargetSkipsTheField)
{
    Bytes data = hex("01 01 fb 14");
    CloudWireReader reader(data.data(), data.size());
    // The cast picks the overload, as a bare nullptr fits both pointer types. The field is still
    // parsed in full, lead 01 and two bytes, which is what brings the next read to 0x14.
    EXPECT_EQ(0, reader.readLength(static_cast<std::int32_t*>(nullptr)));
    EXPECT_EQ(3u, reader.offset());
    std::int32_t v = 0;
    EXPECT_EQ(0, reader.readLength(&v));
    // A single-byte length carries its value shifted by 0x13, so 0x14 gives 1.
    EXPECT_EQ(1, v);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(1, reader.readU8(nullptr));
    EXPECT_EQ("Response truncated", lastText());
}

TEST_F(ReaderLengths, CountsAreCheckedAgainstCapAndRemainingBytes)
{
    // A count passes when it is not negative, not above cap, and count times perItem fits in the
    // tail bytes that follow it. With 8 bytes left and 2 per item, 4 passes (8) and 5 fails (10).
    // The last row has perItem 0, which leaves only the cap to check, so 2147483647 passes with 4
    // bytes left.
    struct Case {
        std::int64_t count;
        std::size_t tail;
        std::int32_t cap;
        KoSize perItem;
        bool ok;
    } cases[] = {
        {3, 3, 10, 1, true},  {3, 2, 10, 1, false}, {11, 100, 10, 1, false}, {-1, 10, 10, 1, false},
        {4, 8, 10, 2, true},  {5, 8, 10, 2, false}, {0, 0, 10, 1, true},     {2147483647, 4, 2147483647, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Bytes data;
        putInt(data, c.count);
        data.insert(data.end(), c.tail, 0x13);
        CloudWireReader reader(data.data(), data.size());
        std::int32_t got = -99;
        EXPECT_EQ(c.ok ? 0 : 1, reader.readCount(&got, c.perItem, c.cap));
        if (c.ok) {
            EXPECT_EQ(c.count, got);
        } else {
            EXPECT_EQ(-99, got);
            EXPECT_EQ("Count out of range", lastText());
            // The count's own bytes were readable, yet the reader goes back before them.
            EXPECT_EQ(0u, reader.offset());
        }
    }
}

TEST_F(ReaderLengths, RawBytesStayInsideTheBody)
{
    Bytes data = hex("01 02 03");
    CloudWireReader reader(data.data(), data.size(), 1);
    const unsigned char* p = nullptr;
    EXPECT_EQ(1, reader.readBytes(3, &p));
    EXPECT_EQ("Bytes truncated", lastText());
    // This works only because the refused read of 3 consumed nothing.
    EXPECT_EQ(0, reader.readBytes(2, &p));
    EXPECT_EQ(data.data() + 1, p);
    EXPECT_EQ(0, reader.readBytes(0, &p));
    // The largest 64-bit count tests the form of the check: offset 3 plus this count wraps to 2,
    // which a sum compared with the size would accept.
    EXPECT_EQ(1, reader.readBytes(~0ULL, &p));
}

// The three string readers on the special lengths.
struct StringCase {
    const char* bytes;
    int fixedRc;          // reader into a fixed buffer
    const char* fixedText;
    int allocRc;          // allocating reader: "N" for null, "D" for the default
    const char* allocText;
    int utf8Rc;
    long utf8Length;      // -1: null pointer
};

// A single length byte means its value minus 0x13: 13 is 0, 12 is -1, 11 is -2, 10 is -3 and 16 is
// 3, while 08 00 is -4. The allocating reader turns -1 into null and -3 into the caller's default;
// the fixed one reads -1 as an empty text and refuses -3.
const StringCase kStrings[] = {
    {"13", 0, "", 0, "", 0, 0},
    {"12", 0, "", 0, "N", 0, -1},
    {"10", 1, nullptr, 0, "D", 1, 0},
    {"11", 1, nullptr, 1, nullptr, 1, 0},
    {"08 00", 1, nullptr, 1, nullptr, 1, 0},
    {"16 61 62 63", 0, "abc", 0, "abc", 0, 3},
    {"16 61 62", 1, nullptr, 1, nullptr, 1, 0},
};

class StringReaders : public WireTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringReaders, SpecialLengths)
{
    const StringCase& c = GetParam();
    Bytes data = hex(c.bytes);
    KoWChar fixed[8] = {'x', 'x', 0};
    CloudWireReader r1(data.data(), data.size());
    EXPECT_EQ(c.fixedRc, r1.readString(fixed, 8));
    if (c.fixedRc == 0) {
        EXPECT_EQ(c.fixedText, narrow(fixed));
        EXPECT_TRUE(r1.atEnd());
    } else {
        EXPECT_TRUE(lastIs(60, 1204, false));
    }

    // Compared by address below: the default is handed out itself, not copied, so it must not go
    // to ramFreeC.
    static KoWChar deflt[] = {'d', 'e', 'f', 0};
    KoWChar* allocated = reinterpret_cast<KoWChar*>(1);
    CloudWireReader r2(data.data(), data.size());
    EXPECT_EQ(c.allocRc, r2.readString(&allocated, deflt));
    if (c.allocRc == 0) {
        std::string want = c.allocText;
        if (want == "N") {
            EXPECT_EQ(nullptr, allocated);
        } else if (want == "D") {
            EXPECT_EQ(deflt, allocated);
        } else {
            // An empty text still yields an allocated string, which keeps it apart from null. The
            // caller owns it and frees it.
            ASSERT_NE(nullptr, allocated);
            EXPECT_EQ(want, narrow(allocated));
            ramFreeC(allocated);
        }
    }

    const unsigned char* bytes = reinterpret_cast<const unsigned char*>("untouched");
    const unsigned char* before = bytes;
    KoSize length = 77;
    CloudWireReader r3(data.data(), data.size());
    EXPECT_EQ(c.utf8Rc, r3.readStringUTF8(&bytes, &length));
    if (c.utf8Rc == 0) {
        if (c.utf8Length < 0) {
            EXPECT_EQ(nullptr, bytes);
            EXPECT_EQ(0u, length);
        } else if (c.utf8Length == 0) {
            // With length 0 the pointer is left as it was, so a caller has to test the length
            // before using the pointer.
            EXPECT_EQ(before, bytes);
            EXPECT_EQ(0u, length);
        } else {
            // The text is not copied: for 16 61 62 63 the pointer is data plus 1, right behind the
            // length byte.
            EXPECT_EQ(data.data() + data.size() - c.utf8Length, bytes);
            EXPECT_EQ(static_cast<KoSize>(c.utf8Length), length);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StringReaders, ::testing::ValuesIn(kStrings));

class StringConversion : public WireTest {};

TEST_F(StringConversion, NegativeAndTruncatedLengthsNameTheirFault)
{
    Bytes negative = hex("11");
    KoWChar out[4];
    CloudWireReader r1(negative.data(), negative.size());
    EXPECT_EQ(1, r1.readString(out, 4));
    EXPECT_EQ("Negative string length", lastText());
    Bytes cut = hex("17 61 62");
    CloudWireReader r2(cut.data(), cut.size());
    EXPECT_EQ(1, r2.readString(out, 4));
    EXPECT_EQ("String truncated", lastText());
    EXPECT_EQ(0u, r2.offset());
}

TEST_F(StringConversion, TextCutToItsBufferWithWarning)
{
    Bytes data;
    putString(data, "abcdefgh");
    KoWChar out[6];
    CloudWireReader reader(data.data(), data.size());
    EXPECT_EQ(0, reader.readString(out, 6));
    EXPECT_EQ("abcde", narrow(out));
    EXPECT_TRUE(lastIs(2, 1205, true));
    // The whole field is consumed even though only part was stored; otherwise the next field would
    // start inside this text.
    EXPECT_TRUE(reader.atEnd());
}

TEST_F(StringConversion, CutNeverLeavesHalfASurrogatePair)
{
    Bytes data;
    putString(data, "ab\xf0\x9f\x98\x80z");  // a, b, U+1F600, z
    // In UTF-16 the text is five units, U+1F600 taking two. Three fit beside the terminator, and
    // the third would be a high surrogate alone, so the cut moves back to two.
    KoWChar out[4];
    CloudWireReader reader(data.data(), data.size());
    EXPECT_EQ(0, reader.readString(out, 4));
    EXPECT_EQ(u"ab", fromW(out));
    EXPECT_TRUE(lastIs(2, 1205, true));
}

TEST_F(StringConversion, InvalidUtf8IsAConversionError)
{
    // A byte that starts no sequence, a lead byte without its continuation, and a surrogate
    // encoded as three bytes.
    for (const char* bad : {"\xff", "a\xc3", "\xed\xa0\x80"}) {
        Bytes data;
        putString(data, bad);
        KoWChar out[8];
        CloudWireReader r1(data.data(), data.size());
        EXPECT_EQ(1, r1.readString(out, 8));
        EXPECT_TRUE(lastIs(60, 1201, false));
        EXPECT_EQ(u"", fromW(out));
        KoWChar* allocated = nullptr;
        CloudWireReader r2(data.data(), data.size());
        EXPECT_EQ(1, r2.readString(&allocated, nullptr));
        EXPECT_EQ(nullptr, allocated);
        EXPECT_TRUE(lastIs(60, 1201, false));
    }
}

TEST_F(StringConversion, AllocatingReaderReportsMemoryFailure)
{
    Bytes data;
    putString(data, "hello");
    KoWChar* allocated = nullptr;
    CloudWireReader reader(data.data(), data.size());
    // The argument 1 makes the next allocation fail and 0 switches this off again, which has to
    // happen before anything else allocates.
    ramFailAllocationAfter(1);
    EXPECT_EQ(1, reader.readString(&allocated, nullptr));
    ramFailAllocationAfter(0);
    EXPECT_EQ(nullptr, allocated);
    EXPECT_TRUE(list.isOutOfMemory());
}

TEST_F(StringConversion, NullTargetOnlySkips)
{
    Bytes data;
    putString(data, "skip");
    putInt(data, -3);
    CloudWireReader reader(data.data(), data.size());
    EXPECT_EQ(0, reader.readString(static_cast<KoWChar**>(nullptr), nullptr));
    EXPECT_EQ(0, reader.readString(static_cast<KoWChar**>(nullptr), nullptr));
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(0u, list.getCount());
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DiagnosticDump : public WireTest {
protected:
    void SetUp() override
    {
        WireTest::SetUp();
        char dir[] = "/tmp/ko-wire-dump.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        folder = dir;
        path = folder + "/diag.txt";
    }
    void TearDown() override
    {
        // Either file may be absent, and a failed unlink is ignored. Both calls come before rmdir,
        // which takes only an empty folder.
        unlink(path.c_str());
        unlink((folder + "/link").c_str());
        rmdir(folder.c_str());
        WireTest::TearDown();
    }
    std::string folder;
    std::string path;
};

TEST_F(DiagnosticDump, WindowAroundTheFailingFieldWithTheByteMarked)
{
    // 40 bytes; the string at offset 10 claims more bytes than remain.
    Bytes data(10, 0x13);
    data.push_back(0x60);  // length 77
    while (data.size() < 40)
        data.push_back(static_cast<unsigned char>(data.size()));
    CloudWireReader reader(data.data(), data.size(), 10);
    reader.setDiagnosticFile(path.c_str());
    EXPECT_EQ(1, reader.readStringUTF8(nullptr, nullptr));
    std::string text = readFile(path);
    std::string expectedData = "data: ";
    for (std::size_t i = 0; i < data.size(); ++i) {
        char b[8];
        std::snprintf(b, sizeof b, i == 10 ? "*%02x*" : "%02x", data[i]);
        expectedData += b;
    }
    // No lead byte is at fault here, so the dump prints -1 for it, and the window is cut to the 40
    // bytes there are.
    EXPECT_EQ("String truncated\noffset: 10\nsize:   40\nbyte: -1\nlen:  77\nstart: 0, end: 40\n" + expectedData + "\n",
              text);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(DiagnosticDump, OverflowShowsTheLeadAndALimitedWindow)
{
    Bytes data(300, 0x13);
    data[200] = 0x05;
    CloudWireReader reader(data.data(), data.size(), 200);
    reader.setDiagnosticFile(path.c_str());
    std::int32_t v = 0;
    EXPECT_EQ(1, reader.readLength(&v));
    std::string text = readFile(path);
    EXPECT_NE(std::string::npos, text.find("Compressed length overflow\noffset: 200\nsize:   300\nbyte: 05\nlen:  0\n"));
    // The window starts 128 bytes before the failing byte, 200 - 128 = 72, and ends with the data
    // at 300.
    EXPECT_NE(std::string::npos, text.find("start: 72, end: 300\n"));
    EXPECT_NE(std::string::npos, text.find("*05*"));
    // 228 bytes of two digits plus the four characters of the marks.
    std::size_t dataAt = text.find("data: ") + 6;
    EXPECT_EQ(228u * 2 + 2 + 1, text.size() - dataAt);
}

TEST_F(DiagnosticDump, NoFileNamedOrALinkMeansNoDump)
{
    Bytes data = hex("00");
    CloudWireReader plain(data.data(), data.size());
    std::int32_t v = 0;
    EXPECT_EQ(1, plain.readLength(&v));
    std::string target = folder + "/diag.txt";
    std::string link = folder + "/link";
    // The link points at a name that does not exist yet; an open that followed it would create the
    // target.
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    CloudWireReader linked(data.data(), data.size());
    linked.setDiagnosticFile(link.c_str());
    EXPECT_EQ(1, linked.readLength(&v));
    EXPECT_NE(0, access(target.c_str(), F_OK));
}

// A sequence of fields of every kind, and the decoder the test reads it with.
Bytes validFields()
{
    Bytes data;
    putInt(data, 5);
    putString(data, "h\xc3\xa9llo w\xe2\x82\xacrld");
    putInt(data, 4311810541LL);
    putInt(data, -1);
    putInt(data, 3);
    data.insert(data.end(), {1, 2, 3});
    putString(data, "");
    putInt(data, -70000);
    putString(data, "\xf0\x9f\x98\x80");
    // A final single byte makes even the longest proper prefix fail.
    data.push_back(CLOUD_END);
    return data;
}

// The calls follow the order of validFields, and || stops at the first failure, so 1 means that
// some field was refused and nothing after it was read.
int decodeFields(CloudWireReader& r)
{
    std::int32_t n = 0;
    std::int64_t big = 0;
    KoWChar fixed[32];
    KoWChar* owned = nullptr;
    const unsigned char* bytes = nullptr;
    KoSize length = 0;
    unsigned char end = 0;
    if (r.readLength(&n) || r.readString(fixed, 32) || r.readLength(&big) || r.readString(&owned, nullptr))
        return 1;
    ramFreeC(owned);
    // At least one byte per item and at most 16 items. After success n is not negative, so the
    // cast keeps its value.
    if (r.readCount(&n, 1, 16) || r.readBytes(static_cast<KoSize>(n), &bytes) || r.readStringUTF8(&bytes, &length) ||
        r.readLength(&n) || r.readString(&owned, nullptr))
        return 1;
    ramFreeC(owned);
    return r.readU8(&end);
}

TEST_F(StringConversion, EveryPrefixOfValidFieldsFailsCleanly)
{
    Bytes data = validFields();
    {
        CloudWireReader whole(data.data(), data.size());
        // Without this check the loop below would also pass for fields that cannot be decoded at
        // all.
        ASSERT_EQ(0, decodeFields(whole));
        ASSERT_EQ(0u, list.getCount());
    }
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A copy of exactly the prefix, so ASan sees any read past it.
        Bytes prefix(data.begin(), data.begin() + static_cast<long>(cut));
        unsigned char* heap = static_cast<unsigned char*>(std::malloc(cut));
        std::copy(prefix.begin(), prefix.end(), heap);
        CloudWireReader reader(heap, cut);
        EXPECT_EQ(1, decodeFields(reader));
        EXPECT_TRUE(lastIs(60, 1204, false));
        EXPECT_LE(reader.offset(), cut);
        std::free(heap);
        clear();
    }
}

} // namespace
