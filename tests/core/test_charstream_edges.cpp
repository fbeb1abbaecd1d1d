// Streaming character converter at its edges: an empty value from a source
// that has no chunk at all, and sinks whose buffers cannot hold a character.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/binstream.h"
#include "core/charstream.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/memsrc.h"
#include "test_error_scope.h"

namespace {

// Runs the character and binary converters at the limits of their input and output: no source
// bytes, no output room, or room too small for the next character. Each test hands a source and a
// sink to reset(), then calls convert(), which takes buffers from the sink's getData() and reports
// through dataWritten() how much of each was filled. The lending sinks join everything into one
// byte string, so a test compares the whole value however it was split. A run must end either with
// 0 and the exact bytes, or with 1 and a conversion failure as the last posted error. Sources and
// sinks are made with new and not deleted here, and the tests read a sink only while its converter
// is in scope.
typedef std::basic_string<unsigned char> Bytes;

struct PagePair {
    long from;
    long to;
    // Width of one zero character in the target page: 2 where the target is 1014, otherwise 1.
    unsigned terminatorBytes;
};

// UTF-8, UTF-16LE, windows-1252, Shift_JIS (2252 is windows-1252, 1014 UTF-16LE, 17 Shift_JIS).
const PagePair kPairs[] = {
    {106, 2252, 1}, {106, 1014, 2}, {106, 106, 1}, {1014, 106, 1}, {1014, 2252, 1},
    {1014, 1014, 2}, {2252, 106, 1}, {2252, 1014, 2}, {106, 17, 1}, {2252, 2252, 1},
};

class EmptyValue : public ::testing::TestWithParam<PagePair> {};

TEST_P(EmptyValue, GivesAnEmptyTerminatedValue)
{
    const PagePair k = GetParam();
    ErrorListScope errors;
    // Both sources hold no bytes, but the memory source has an address with length 0, while the
    // multi-memory source has had nothing added to it.
    for (int useMulti = 0; useMulti < 2; ++useMulti) {
        SCOPED_TRACE(useMulti ? "multi-memory source" : "memory source");
        // The sink is told of the first 8 bytes only. The empty source points at byte 12, outside
        // that range, so output cannot overlap it.
        unsigned char buf[16];
        // The filler differs from zero, so a terminator byte that was not written shows up as 0xEE
        // in the checks below.
        std::memset(buf, 0xEE, sizeof buf);
        auto* sink = new KoMemorySink(buf, 8);
        KoDataSource* src = nullptr;
        if (useMulti)
            src = new KoMultiMemorySource(64);
        else
            src = new KoMemorySource(buf + 12, 0);
        KoCharConverter c;
        // The last argument asks for a terminator, the only output an empty value can produce.
        ASSERT_EQ(0, c.reset(src, sink, k.from, k.to, 1));
        ASSERT_EQ(0, c.convert()) << errors.lastText();
        // The count leaves the terminator out: it stays 0 although one or two zero bytes were
        // stored.
        EXPECT_EQ(0u, sink->written);
        EXPECT_EQ(0, sink->truncated);
        for (unsigned i = 0; i < k.terminatorBytes; ++i)
            EXPECT_EQ(0, buf[i]) << "terminator byte " << i;
        // For 106 to 1014 this looks at buf[2], for 106 to 2252 at buf[1]. A terminator of the
        // wrong width fails here or in the loop above.
        EXPECT_EQ(0xEE, buf[k.terminatorBytes]) << "nothing past the terminator";
        EXPECT_EQ(0u, errors.count());
        // Asking again gives another empty piece, not a failure.
        sink->aim(buf, 8);
        // The sink must be aimed at its buffer first; resetSink() then readies the converter for
        // another piece without a new source.
        ASSERT_EQ(0, c.resetSink());
        EXPECT_EQ(0, c.convert());
        EXPECT_EQ(0u, sink->written);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, EmptyValue, ::testing::ValuesIn(kPairs));

// Lends buffers of a fixed size as long as the caller wants them, and keeps
// everything written; gives up after a bound so a converter that makes no
// progress fails the test instead of hanging it.
class TinyBufferSink : public KoDataSink {
public:
    // A size of 0 still allocates one byte, so the lent pointer is a real address and only the
    // reported length says there is no room.
    explicit TinyBufferSink(unsigned long n) : KoDataSink(KO_SINK_MEMORY), size(n), buffer(n ? n : 1) {}
    int init() override { return 0; }
    // The count of lent buffers is kept, so it covers the whole life of the sink and not just the
    // time since the last reset.
    int reset() override { data.clear(); return 0; }
    // Bytes handed over directly land in the same string as bytes written into lent buffers, so
    // the comparison does not depend on which way the converter chose.
    int writeData(const void* p, unsigned long len, int) override
    {
        data.append(static_cast<const unsigned char*>(p), len);
        return 0;
    }
    int getData(void** b, unsigned long* n, int* more) override
    {
        // The request that goes over the bound is counted too, and it gets an error in place of a
        // buffer.
        if (++lent > 100000)
            return postStreamConversionFailed();
        *b = buffer.data();
        *n = size;
        *more = 1;
        return 0;
    }
    // The length counts from the start of the buffer lent last. That buffer is reused for the next
    // loan, so its content has to be copied out here.
    int dataWritten(unsigned long len, int) override
    {
        data.append(buffer.data(), len);
        return 0;
    }
    unsigned long size;
    std::vector<unsigned char> buffer;
    Bytes data;
    unsigned long lent = 0;
};

struct TinyCase {
    long from;
    long to;
    unsigned long bufferSize;
    bool converts;  // false: no buffer of this size can ever take a character
};

class TinyBuffers : public ::testing::TestWithParam<TinyCase> {};

TEST_P(TinyBuffers, FailOrProgressButNeverSpin)
{
    const TinyCase k = GetParam();
    ErrorListScope errors;
    // "h\u00e9\u65e5!" in UTF-8; the same text in UTF-16LE for a UTF-16 source.
    const Bytes utf8 = Bytes(reinterpret_cast<const unsigned char*>("h\xC3\xA9\xE6\x97\xA5!"));
    // 0x65E5 is stored low byte first as E5 65. The array serves both as the UTF-16 source and as
    // the expected UTF-16 output.
    const unsigned char u16[] = {'h', 0, 0xE9, 0, 0xE5, 0x65, '!', 0};
    const Bytes text = k.from == 1014 ? Bytes(u16, sizeof u16) : utf8;
    auto* sink = new TinyBufferSink(k.bufferSize);
    KoCharConverter c;
    // No terminator is requested, so the whole of each buffer is available to characters and the
    // sizes in the table mean what they say.
    ASSERT_EQ(0, c.reset(new KoMemorySource(text.data(), text.size()), sink, k.from, k.to, 0));
    const int rc = c.convert();
    // The text is 7 bytes in UTF-8 and 8 in UTF-16, so even one-byte buffers need far fewer than
    // 100 loans. The limit is well below the sink's own bound, which shows that the converter
    // itself stopped.
    EXPECT_LT(sink->lent, 100u) << "the converter kept asking for buffers";
    if (k.converts) {
        EXPECT_EQ(0, rc);
        const Bytes want = k.to == 1014 ? Bytes(u16, sizeof u16) : utf8;
        EXPECT_EQ(want, sink->data);
    } else {
        EXPECT_EQ(1, rc);
        // The index count() - 1 below is valid only when at least one error was posted, so this
        // check has to end the test.
        ASSERT_GE(errors.count(), 1u);
        EXPECT_EQ(KO_MSG_CONVERSION_FAILED, errors.list().getErrorAt(errors.count() - 1)->getMessageNumber());
    }
}

// With one-byte buffers 106 to 1014 must fail, since a UTF-16 unit takes two bytes, yet 1014 to
// 1014 must succeed: when the page stays the same, a unit need not fit into one buffer. A size of
// 0 fails for every pair listed.
INSTANTIATE_TEST_SUITE_P(Sizes, TinyBuffers,
                         ::testing::Values(TinyCase{106, 1014, 1, false}, TinyCase{106, 1014, 0, false},
                                           TinyCase{106, 1014, 2, true}, TinyCase{106, 106, 0, false},
                                           TinyCase{106, 106, 1, true}, TinyCase{1014, 1014, 0, false},
                                           TinyCase{1014, 106, 0, false}, TinyCase{1014, 106, 1, true},
                                           TinyCase{106, 2252, 0, false}, TinyCase{2252, 106, 0, false},
                                           TinyCase{1014, 1014, 1, true}));

struct HexCase {
    BinaryType type;
    unsigned long bufferSize;
    const char* expected;  // null: the buffers can never take a character
};

class TinyHexBuffers : public ::testing::TestWithParam<HexCase> {};

TEST_P(TinyHexBuffers, FailOrProgressButNeverSpin)
{
    const HexCase k = GetParam();
    ErrorListScope errors;
    // The first value has a leading zero digit, so dropping it would give "1ABFF" and not
    // "01ABFF".
    const unsigned char bytes[] = {0x01, 0xAB, 0xFF};
    auto* sink = new TinyBufferSink(k.bufferSize);
    KoBinaryConverter c;
    ASSERT_EQ(0, c.reset(new KoMemorySource(bytes, sizeof bytes), sink, k.type, 0));
    const int rc = c.convert();
    EXPECT_LT(sink->lent, 100u) << "the converter kept asking for buffers";
    if (k.expected != nullptr) {
        EXPECT_EQ(0, rc);
        Bytes want = Bytes(reinterpret_cast<const unsigned char*>(k.expected));
        // The table holds plain digits; wide output puts a zero byte after each, so "01" becomes
        // 30 00 31 00 in hexadecimal.
        if (k.type == KO_BINARY_WIDE_HEX) {
            Bytes wide;
            for (unsigned char ch : want) {
                wide.push_back(ch);
                wide.push_back(0);
            }
            want = wide;
        }
        EXPECT_EQ(want, sink->data);
    } else {
        EXPECT_EQ(1, rc);
        ASSERT_GE(errors.count(), 1u);
        EXPECT_EQ(KO_MSG_CONVERSION_FAILED, errors.list().getErrorAt(errors.count() - 1)->getMessageNumber());
    }
}

// A source byte becomes two digits: 2 bytes of plain hexadecimal or 4 of wide. Sizes 1 and 3 are
// therefore the largest that must fail for the two forms, and a raw byte fails only with no room
// at all.
INSTANTIATE_TEST_SUITE_P(Sizes, TinyHexBuffers,
                         ::testing::Values(HexCase{KO_BINARY_HEX, 1, nullptr}, HexCase{KO_BINARY_HEX, 0, nullptr},
                                           HexCase{KO_BINARY_HEX, 2, "01ABFF"}, HexCase{KO_BINARY_HEX, 3, "01ABFF"},
                                           HexCase{KO_BINARY_WIDE_HEX, 3, nullptr},
                                           HexCase{KO_BINARY_WIDE_HEX, 4, "01ABFF"},
                                           HexCase{KO_BINARY_RAW, 0, nullptr}));

// Lends buffers of the sizes given in turn, the last size from then on, and
// keeps everything written.
class GrowingSink : public KoDataSink {
public:
    explicit GrowingSink(std::vector<unsigned long> s) : KoDataSink(KO_SINK_MEMORY), sizes(std::move(s)) {}
    int init() override { return 0; }
    // Only the collected bytes are dropped. The position in the list of sizes stays, so a reset
    // does not start the sizes over.
    int reset() override { data.clear(); return 0; }
    int writeData(const void* p, unsigned long len, int) override
    {
        data.append(static_cast<const unsigned char*>(p), len);
        return 0;
    }
    int getData(void** b, unsigned long* n, int* more) override
    {
        if (++lent > 1000)
            return postStreamConversionFailed();
        // The counter is already raised, so loan 1 takes sizes[0]. With {2, 3} the loans are 2, 3,
        // 3, 3 and so on. The list must not be empty, because its last element is the fallback.
        const unsigned long size = sizes[lent - 1 < sizes.size() ? lent - 1 : sizes.size() - 1];
        // Each loan refills and may move the single buffer, so an earlier pointer is dead after
        // the next request. Bytes reported but never written would appear as 0xEE in the result.
        buffer.assign(size ? size : 1, 0xEE);
        *b = buffer.data();
        *n = size;
        *more = 1;
        return 0;
    }
    int dataWritten(unsigned long len, int) override
    {
        data.append(buffer.data(), len);
        return 0;
    }
    std::vector<unsigned long> sizes;
    std::vector<unsigned char> buffer;
    Bytes data;
    unsigned long lent = 0;
};

struct GrowCase {
    long from;
    long to;
    std::vector<unsigned long> sizes;
    bool converts;  // false: the sink never lends room for the next character
};

// Sizes that repeat: n buffers of size, then the rest.
std::vector<unsigned long> repeated(std::vector<unsigned long> head, unsigned n, unsigned long size,
                                    std::vector<unsigned long> tail)
{
    // For example, repeated({2}, 3, 3, {4, 2}) gives {2, 3, 3, 3, 4, 2}. The last size of the
    // result is also the one the sink goes on lending.
    head.insert(head.end(), n, size);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class GrowingBuffers : public ::testing::TestWithParam<GrowCase> {};

// A buffer too small for the next character goes back empty and the next
// one is asked for: the value arrives whole once one is large enough, and
// the conversion fails only after a bounded run of empty buffers.
TEST_P(GrowingBuffers, ConvertWhileTheSinkLendsRoomOrFailAfterTheBound)
{
    const GrowCase& k = GetParam();
    ErrorListScope errors;
    // "a", U+1F600 (a surrogate pair in UTF-16), "b".
    const Bytes utf8 = Bytes(reinterpret_cast<const unsigned char*>("a\xF0\x9F\x98\x80" "b"));
    // U+1F600 is the pair D83D DE00, four bytes that must fit together when 106 is converted to
    // 1014.
    const unsigned char u16[] = {'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 'b', 0};
    const Bytes text = k.from == 1014 ? Bytes(u16, sizeof u16) : utf8;
    auto* sink = new GrowingSink(k.sizes);
    KoCharConverter c;
    ASSERT_EQ(0, c.reset(new KoMemorySource(text.data(), text.size()), sink, k.from, k.to, 0));
    const int rc = c.convert();
    if (k.converts) {
        ASSERT_EQ(0, rc) << errors.lastText();
        EXPECT_EQ(k.to == 1014 ? Bytes(u16, sizeof u16) : utf8, sink->data);
        // Traced for 106 to 1014 with {2, 2, 4, 2}: "a" fills the first buffer, the second goes
        // back empty, the third takes the pair and the fourth takes "b". The slack of 3 allows a
        // few closing requests but no long run of them.
        EXPECT_LE(sink->lent, k.sizes.size() + 3);
        EXPECT_EQ(0u, errors.count());
    } else {
        EXPECT_EQ(1, rc);
        // Not before the bound, and not long after it.
        EXPECT_GE(sink->lent, KO_STREAM_MAX_EMPTY_BUFFERS);
        // With {1, 3, 3, 3, 2} one buffer is too small for "a" and the next one takes it, so a
        // full run of empty buffers after that ends at the bound plus 2.
        EXPECT_LE(sink->lent, KO_STREAM_MAX_EMPTY_BUFFERS + 2);
        ASSERT_GE(errors.count(), 1u);
        EXPECT_EQ(KO_MSG_CONVERSION_FAILED, errors.list().getErrorAt(errors.count() - 1)->getMessageNumber());
    }
}

// The repeated rows sit on both sides of the limit: one fewer empty buffer than the bound still
// converts once room comes, while a full run fails even though a buffer of 8 would have followed.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GrowingBuffers,
    ::testing::Values(GrowCase{106, 1014, {2, 2, 4, 2}, true}, GrowCase{106, 1014, {1, 2, 3, 4}, true},
                      GrowCase{106, 1014, {0, 64}, true}, GrowCase{1014, 1014, {2, 2, 8}, true},
                      GrowCase{1014, 106, {1, 3, 4}, true}, GrowCase{106, 106, {1, 4}, true},
                      GrowCase{1014, 106, {1, 2, 8}, true},
                      // Empty buffers no larger than the one before, then room.
                      GrowCase{106, 1014, {1, 1, 6}, true}, GrowCase{106, 1014, {2, 3, 3, 3, 4, 2}, true},
                      GrowCase{106, 1014, {2, 3, 1, 0, 2, 8}, true}, GrowCase{1014, 106, {0, 0, 0, 8}, true},
                      GrowCase{106, 1014, repeated({2}, KO_STREAM_MAX_EMPTY_BUFFERS - 1, 3, {4, 2}), true},
                      GrowCase{106, 1014, repeated({}, KO_STREAM_MAX_EMPTY_BUFFERS - 1, 1, {8}), true},
                      // Never room for the whole surrogate pair, or for anything.
                      GrowCase{106, 1014, {2, 3}, false}, GrowCase{106, 1014, {1, 3, 3, 3, 2}, false},
                      GrowCase{1014, 1014, {0}, false}, GrowCase{106, 2252, {0}, false},
                      GrowCase{106, 1014, repeated({2}, KO_STREAM_MAX_EMPTY_BUFFERS, 3, {8}), false}));

struct HexGrowCase {
    std::vector<unsigned long> sizes;
    bool converts;
};

class GrowingHexBuffersTable : public ::testing::TestWithParam<HexGrowCase> {};

// The same rule for the binary converter: wide hexadecimal text needs four
// bytes for each byte of the value.
TEST_P(GrowingHexBuffersTable, ConvertWhileTheSinkLendsRoomOrFailAfterTheBound)
{
    const HexGrowCase& k = GetParam();
    ErrorListScope errors;
    const unsigned char bytes[] = {0x01, 0xAB};
    // Two source bytes give eight output bytes, in two groups of four.
    const unsigned char wide[] = {'0', 0, '1', 0, 'A', 0, 'B', 0};
    auto* sink = new GrowingSink(k.sizes);
    KoBinaryConverter c;
    ASSERT_EQ(0, c.reset(new KoMemorySource(bytes, sizeof bytes), sink, KO_BINARY_WIDE_HEX, 0));
    const int rc = c.convert();
    if (k.converts) {
        ASSERT_EQ(0, rc) << errors.lastText();
        EXPECT_EQ(Bytes(wide, sizeof wide), sink->data);
        EXPECT_EQ(0u, errors.count());
    } else {
        EXPECT_EQ(1, rc);
        EXPECT_GE(sink->lent, KO_STREAM_MAX_EMPTY_BUFFERS);
        EXPECT_LE(sink->lent, KO_STREAM_MAX_EMPTY_BUFFERS + 2);
        ASSERT_GE(errors.count(), 1u);
        EXPECT_EQ(KO_MSG_CONVERSION_FAILED, errors.list().getErrorAt(errors.count() - 1)->getMessageNumber());
    }
}

// In {3, 2, 3, 4, 4} three buffers go back empty before each 4 takes one source byte. The last row
// fails although its 8 would hold the whole value, because the run of empty buffers reaches the
// bound first.
INSTANTIATE_TEST_SUITE_P(Sizes, GrowingHexBuffersTable,
                         ::testing::Values(HexGrowCase{{1, 1, 8}, true}, HexGrowCase{{3, 2, 3, 4, 4}, true},
                                           HexGrowCase{repeated({}, KO_STREAM_MAX_EMPTY_BUFFERS - 1, 3, {8}), true},
                                           HexGrowCase{{3}, false},
                                           HexGrowCase{repeated({}, KO_STREAM_MAX_EMPTY_BUFFERS, 2, {8}), false}));

TEST(GrowingHexBuffers, ConvertWhenALargerBufferFollowsAnEmptyOne)
{
    ErrorListScope errors;
    const unsigned char bytes[] = {0x01, 0xAB};
    const unsigned char wide[] = {'0', 0, '1', 0, 'A', 0, 'B', 0};
    // Empty and filled buffers alternate: 3 is too small, 4 takes 01, 2 is too small, 4 takes AB.
    // An empty buffer in the middle of the value must neither lose nor repeat a byte.
    auto* sink = new GrowingSink({3, 4, 2, 4});
    KoBinaryConverter c;
    ASSERT_EQ(0, c.reset(new KoMemorySource(bytes, sizeof bytes), sink, KO_BINARY_WIDE_HEX, 0));
    ASSERT_EQ(0, c.convert()) << errors.lastText();
    EXPECT_EQ(Bytes(wide, sizeof wide), sink->data);
    EXPECT_EQ(0u, errors.count());
}

// A length-only request: the sink lends no buffer at all.
TEST(StreamLengthOnly, NullBufferReportsTruncationWithoutWriting)
{
    ErrorListScope errors;
    const Bytes text = Bytes(reinterpret_cast<const unsigned char*>("h\xC3\xA9llo"));
    for (long to : {2252L, 1014L, 106L}) {
        SCOPED_TRACE(to);
        // Unlike the lending sinks with size 0, this one has no address to write to, and the
        // conversion must return 0 and not an error. A terminator is requested too, but there is
        // no place for it.
        auto* sink = new KoMemorySink(nullptr, 0);
        KoCharConverter c;
        ASSERT_EQ(0, c.reset(new KoMemorySource(text.data(), text.size()), sink, 106, to, 1));
        EXPECT_EQ(0, c.convert()) << errors.lastText();
        EXPECT_EQ(0u, sink->written);
    }
    const unsigned char bytes[] = {1, 2};
    auto* sink = new KoMemorySink(nullptr, 0);
    KoBinaryConverter b;
    ASSERT_EQ(0, b.reset(new KoMemorySource(bytes, sizeof bytes), sink, KO_BINARY_HEX, 1));
    EXPECT_EQ(0, b.convert());
    EXPECT_EQ(0u, sink->written);
    // Two bytes would need four digits, none of which had room, so the value must be marked as cut
    // although convert() succeeded.
    EXPECT_EQ(1, sink->truncated);
}

}  // namespace
