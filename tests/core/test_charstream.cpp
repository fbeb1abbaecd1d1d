// Streaming character converter: the documented buffer rules, warnings,
// predicted lengths, measuring by spooling and the simple block converter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/charstream.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/memsrc.h"
#include "platform/tmpmeasure.h"
#include "platform/tmpsink.h"
#include "test_error_scope.h"

namespace {

typedef std::basic_string<unsigned char> Bytes;

// The explicit length is needed for text with zero bytes in it, such as UTF-16 literals; the
// overload below stops at the first zero.
Bytes B(const char* s, size_t n) { return Bytes(reinterpret_cast<const unsigned char*>(s), n); }
Bytes B(const char* s) { return B(s, std::strlen(s)); }

class CharStreamTest : public ::testing::Test {
protected:
    unsigned count(unsigned short msg)
    {
        unsigned n = 0;
        for (KoSize i = 0; i < list->getCount(); ++i)
            n += list->getErrorAt(i)->getMessageNumber() == msg;
        return n;
    }
    // Converts src in one call per piece into a buffer of size bytes; returns the pieces.
    std::vector<Bytes> pieces(KoCharConverter& c, const Bytes& src, long from, long to, size_t size, int term,
                              std::vector<unsigned char>* last = nullptr)
    {
        // A failed convert() ends the loop without a test failure here, so callers detect it from
        // the number and content of the pieces.
        std::vector<Bytes> out;
        // The sink is told only about size bytes; the four beyond it keep the 0xEE pattern unless
        // something writes past the end.
        std::vector<unsigned char> buf(size + 4, 0xEE);
        auto* sink = new KoMemorySink(buf.data(), size);
        EXPECT_EQ(0, c.reset(new KoMemorySource(src.data(), src.size()), sink, from, to, term));
        // The limit keeps a converter that reports truncation forever from hanging the test.
        for (int i = 0; i < 100; ++i) {
            // Refilling before each call keeps bytes of the previous piece from passing for output
            // of this one.
            std::fill(buf.begin(), buf.end(), 0xEE);
            if (c.convert() != 0)
                break;
            out.push_back(Bytes(buf.data(), sink->written));
            // Copies the whole buffer, terminator and untouched bytes included; each pass
            // overwrites it, so the caller sees the final piece.
            if (last)
                *last = buf;
            if (!sink->truncated)
                break;
            // The sink gets its empty buffer first, then the converter is told to go on with it;
            // the source position is kept.
            sink->aim(buf.data(), size);
            EXPECT_EQ(0, c.resetSink());
        }
        return out;
    }
    // Must stay declared before list, which is initialised from it.
    ErrorListScope errors;
    KoErrorList* const list = &errors.list();
};

TEST_F(CharStreamTest, PredictedLengths)
{
    // The largest unsigned long marks a length or character count that is not given; an expected
    // -1 means that no prediction is possible.
    const unsigned long unknown = static_cast<unsigned long>(-1);
    struct Case { long from, to; unsigned long len, chars; std::int64_t expected; };
    // A byte length is enough when both sides have fixed widths: 100 bytes of UTF-16 give 50
    // single bytes, and 30 single bytes give 60. UTF-8 on one side of a conversion makes it
    // unknown, but passing UTF-8 through keeps its 100 bytes. A character count alone predicts
    // fixed-width targets, so 5 characters give 10 bytes for 1013, while 9 characters of UTF-8
    // stay unknown.
    const Case cases[] = {
        {1014, 2252, 100, unknown, 50},  {106, 2252, 100, unknown, -1}, {106, 1014, 100, unknown, -1},
        {106, 106, 100, unknown, 100},   {4, 1014, 30, unknown, 60},    {1014, 106, 100, unknown, -1},
        {2252, 4, unknown, 7, 7},        {4, 4, unknown, 9, 9},          {106, 106, unknown, 9, -1},
        {106, 1013, unknown, 5, 10},
    };
    for (const Case& k : cases) {
        KoCharConverter c;
        unsigned char buf[4];
        // The source is empty, so the prediction can rest only on the two arguments passed below.
        ASSERT_EQ(0, c.reset(new KoMemorySource(buf, 0), new KoMemorySink(buf, 4), k.from, k.to, 0));
        c.calculateSinkBytes(k.len, k.chars);
        EXPECT_EQ(k.expected, c.remainingOutput) << k.from << " to " << k.to;
    }
}

TEST_F(CharStreamTest, OddUtf16BufferEndsOnAUnitAndATwoByteTerminator)
{
    KoCharConverter c;
    std::vector<unsigned char> last;
    // Of 7 bytes, 2 go to the terminator and 5 remain, which hold two whole units. The six letters
    // thus come as three pieces of 4 bytes, each with its terminator at offsets 4 and 5 and offset
    // 6 untouched.
    auto p = pieces(c, B("abcdef"), 106, 1014, 7, 1, &last);
    ASSERT_GE(p.size(), 1u);
    EXPECT_EQ(B("a\0b\0", 4), p[0]);
    EXPECT_EQ(0, last[4]);
    EXPECT_EQ(0, last[5]);
    EXPECT_EQ(0xEE, last[6]);
    Bytes all;
    for (auto& x : p)
        all += x;
    // Joining the pieces shows that no character is lost or repeated at a buffer boundary.
    EXPECT_EQ(B("a\0b\0c\0d\0e\0f\0", 12), all);
}

TEST_F(CharStreamTest, SurrogatePairThatDoesNotFitComesWholeNext)
{
    // "ab" and U+1F600: into 8-byte terminated UTF-16LE buffers (6 usable bytes).
    KoCharConverter c;
    auto p = pieces(c, B("ab\xF0\x9F\x98\x80"), 106, 1014, 8, 1);
    ASSERT_EQ(2u, p.size());
    // After "ab" 2 of the 6 usable bytes are free, enough for half the pair; they stay unused
    // because a piece must not end inside a character.
    EXPECT_EQ(B("a\0b\0", 4), p[0]);
    EXPECT_EQ(B("\x3D\xD8\x00\xDE", 4), p[1]);
}

TEST_F(CharStreamTest, PassThroughDoubleByteCarriesTheLeadByte)
{
    // Shift_JIS "A" + two kanji (2 bytes each); a 5-byte terminated buffer holds 4.
    const Bytes sjis = B("A\x93\xFA\x96\x7B");
    KoCharConverter c;
    std::vector<unsigned char> last;
    auto p = pieces(c, sjis, 17, 17, 5, 1, &last);
    ASSERT_EQ(2u, p.size());
    // The fourth usable byte could take only the lead byte 0x96, so it is held back and comes out
    // together with 0x7B in the next piece.
    EXPECT_EQ(B("A\x93\xFA"), p[0]);
    EXPECT_EQ(B("\x96\x7B"), p[1]);
    // The UTF-8 pass-through keeps characters whole too.
    KoCharConverter u;
    // Five bytes are usable: "x" and the first 3-byte character take four, and the one left cannot
    // hold the next character.
    auto q = pieces(u, B("x\xE6\x97\xA5\xE6\x9C\xAC"), 106, 106, 6, 1);
    ASSERT_EQ(2u, q.size());
    EXPECT_EQ(B("x\xE6\x97\xA5"), q[0]);
    EXPECT_EQ(B("\xE6\x9C\xAC"), q[1]);
}

TEST_F(CharStreamTest, FixedWidthPassThroughOfOddBufferCarriesTheLastByte)
{
    KoCharConverter c;
    // Without a terminator all 5 bytes are usable, but the fifth would split the unit of "c", so
    // that byte is carried over.
    auto p = pieces(c, B("a\0b\0c\0", 6), 1014, 1014, 5, 0);
    ASSERT_EQ(2u, p.size());
    EXPECT_EQ(B("a\0b\0", 4), p[0]);
    EXPECT_EQ(B("c\0", 2), p[1]);
}

TEST_F(CharStreamTest, EbcdicTargetConvertsPlainLetters)
{
    KoCharConverter c;
    auto p = pieces(c, B("AB12"), 106, 2028, 16, 1);
    ASSERT_EQ(1u, p.size());
    EXPECT_EQ(B("\xC1\xC2\xF1\xF2"), p[0]);
}

TEST_F(CharStreamTest, SubstitutionWarnsOncePerCallOnlyWhenAsked)
{
    struct Case { int mode; unsigned warnings; };
    // Both modes replace each unmappable character with 0x1A. Mode 2 also warns, once for the
    // call, although two characters are replaced here.
    for (const Case& k : {Case{0, 0}, Case{2, 1}}) {
        list->deleteContents();
        list->errorCount = list->warningCount = 0;
        // Declared before the converter that uses it, so it is destroyed after it.
        KoICUHandleCache cache;
        cache.setSubstitutionMode(k.mode);
        KoCharConverter c;
        c.setHandleCache(&cache);
        auto p = pieces(c, B("a\xE4\xB8\xAD\xE4\xB8\xADz"), 106, 2252, 16, 1);
        ASSERT_EQ(1u, p.size());
        EXPECT_EQ(B("a\x1A\x1Az"), p[0]);
        EXPECT_EQ(k.warnings, count(KO_MSG_CONVERSION_SUBSTITUTED)) << k.mode;
        if (k.warnings) {
            char state[6];
            list->getErrorAt(0)->getSqlState(state);
            EXPECT_STREQ("01000", state);
            EXPECT_TRUE(list->getErrorAt(0)->isWarning());
        }
        c.prepareToCache();
    }
    // Without a pool the converter's own record does the same.
    KoCharConverter own;
    own.setSubstitutionMode(2);
    // Clears the warning of the last case, which would otherwise be counted again below.
    list->deleteContents();
    list->errorCount = list->warningCount = 0;
    pieces(own, B("\xE4\xB8\xAD"), 106, 4, 8, 1);
    EXPECT_EQ(1u, count(KO_MSG_CONVERSION_SUBSTITUTED));
}

TEST_F(CharStreamTest, FailingModeStopsAtTheCharacter)
{
    KoICUHandleCache cache;
    cache.setSubstitutionMode(1);
    KoCharConverter c;
    c.setHandleCache(&cache);
    unsigned char buf[16];
    const Bytes src = B("a\xE4\xB8\xAD");
    auto* sink = new KoMemorySink(buf, sizeof buf);
    ASSERT_EQ(0, c.reset(new KoMemorySource(src.data(), src.size()), sink, 106, 2252, 1));
    // In mode 1 the unmappable character makes the call fail instead of being replaced.
    EXPECT_EQ(1, c.convert());
    EXPECT_GE(list->getErrorCount(), 1u);
    // The error stays for every later call on this value.
    EXPECT_EQ(1, c.convert());
}

TEST_F(CharStreamTest, TextEndingInALoneHighSurrogateFailsOnTheNextCall)
{
    const Bytes src = B("a\0\x3D\xD8", 4);  // "a" and a lone high surrogate, UTF-16LE
    KoCharConverter c;
    unsigned char buf[16];
    auto* sink = new KoMemorySink(buf, sizeof buf);
    ASSERT_EQ(0, c.reset(new KoMemorySource(src.data(), src.size()), sink, 1014, 1013, 1));
    // The first call succeeds and delivers the "a" before the incomplete pair, with its high byte
    // first; the error is held until the next call, so output already converted is not lost.
    ASSERT_EQ(0, c.convert());
    EXPECT_EQ(2u, sink->written);
    EXPECT_EQ(0, std::memcmp(buf, "\0a", 2));
    EXPECT_EQ(0u, list->getErrorCount());
    sink->aim(buf, sizeof buf);
    c.resetSink();
    EXPECT_EQ(1, c.convert());
    EXPECT_EQ(1u, count(KO_MSG_CONVERSION_FAILED));
}

// Collects what is pushed into it.
class PushSink : public KoDataSink {
public:
    // Without direct access the converter has to push through writeData(). The two direct-buffer
    // methods below return failure, so a converter that used them anyway would fail the test.
    PushSink() { directAccess = 0; }
    int init() override { return 0; }
    int reset() override { data.clear(); return 0; }
    int writeData(const void* d, unsigned long len, int) override
    {
        data.append(static_cast<const unsigned char*>(d), len);
        return 0;
    }
    int getData(void**, unsigned long*, int*) override { return 1; }
    int dataWritten(unsigned long, int) override { return 1; }
    Bytes data;
};

TEST_F(CharStreamTest, SinkWithoutDirectAccessGetsEverything)
{
    Bytes text;
    // Each round adds three characters of 2, 3 and 1 bytes. They take 6 bytes in UTF-16 and 6 in
    // UTF-8, but 5 in Shift_JIS, where the first two need 2 bytes each.
    for (int i = 0; i < 3000; ++i)
        text += B("\xCE\xB1\xE6\x97\xA5x");
    struct Case { long to; size_t unitBytes; };
    for (const Case& k : {Case{1014, 6}, Case{106, 6}, Case{17, 5}}) {
        auto* sink = new PushSink;
        KoCharConverter c;
        KoMultiMemorySource* src = new KoMultiMemorySource(1000);
        src->append(text.data(), static_cast<unsigned long>(text.size()));
        ASSERT_EQ(0, c.reset(src, sink, 106, k.to, 1));
        ASSERT_EQ(0, c.convert());
        // The exact size also shows that the terminator asked for in reset() is not pushed as
        // data.
        EXPECT_EQ(3000 * k.unitBytes, sink->data.size()) << k.to;
    }
}

TEST_F(CharStreamTest, MeasuringBySpoolingThenPassingThrough)
{
    Bytes text;
    for (int i = 0; i < 20000; ++i)
        text += B("\xE6\x97\xA5z");
    KoCharConverter c;
    // The odd size leaves 9998 usable bytes after the 2-byte terminator, so the 80000 bytes need
    // nine calls.
    std::vector<unsigned char> buf(10001);
    auto* sink = new KoMemorySink(buf.data(), buf.size());
    auto* src = new KoMultiMemorySource(7000);
    src->append(text.data(), static_cast<unsigned long>(text.size()));
    ASSERT_EQ(0, c.reset(src, sink, 106, 1014, 1));
    auto* tmpSink = new KoTmpFileSink(4096);
    tmpSink->init();
    auto* tmpSource = new KoTmpFileSource;
    KoDataSource* old = nullptr;
    // Measuring comes before the first convert(), since it reads the source to its end. The
    // converter then goes on from tmpSource, and the replaced source is handed back for the caller
    // to delete.
    ASSERT_EQ(0, calculateSinkBytes(&c, tmpSink, tmpSource, &old));
    EXPECT_EQ(src, old);
    delete old;
    // Each of the 20000 rounds gives two UTF-16 units, 4 bytes.
    EXPECT_EQ(80000, c.remainingOutput);
    Bytes all;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(0, c.convert());
        EXPECT_EQ(0u, sink->written % 2);
        all.append(buf.data(), sink->written);
        if (!sink->truncated)
            break;
        sink->aim(buf.data(), buf.size());
        ASSERT_EQ(0, c.resetSink());
    }
    EXPECT_EQ(80000u, all.size());
    // remainingOutput falls as pieces are delivered and reaches zero with the last one.
    EXPECT_EQ(0, c.remainingOutput);
    EXPECT_EQ(B("\xE5\x65z\0", 4), all.substr(0, 4));
}

TEST_F(CharStreamTest, SimpleConverterCutsTheBlockAtWholeCharacters)
{
    const Bytes text = B("ab\xE6\x97\xA5\xE6\x9C\xAC");
    KoSimpleCharConverter c;
    unsigned char buf[6];
    auto* sink = new KoMemorySink(buf, sizeof buf);
    ASSERT_EQ(0, c.reset(text.data(), static_cast<unsigned long>(text.size()), sink, 106, 1));
    c.calculateSinkBytes(static_cast<unsigned long>(text.size()), 0);
    EXPECT_EQ(8, c.remainingOutput);
    ASSERT_EQ(0, c.convert());
    // Five of the 6 bytes are usable, just enough for "ab" and the first 3-byte character; the
    // second one is left out whole and truncated is set.
    EXPECT_EQ(B("ab\xE6\x97\xA5"), Bytes(buf, sink->written));
    EXPECT_EQ(1, sink->truncated);
    KoDataSource* old = nullptr;
    // The simple converter supports neither measuring by spooling nor a reset without arguments.
    // Both calls fail, and together they leave the two messages counted below.
    EXPECT_EQ(1, calculateSinkBytes(&c, nullptr, nullptr, &old));
    EXPECT_EQ(1, c.reset());
    EXPECT_EQ(2u, count(KO_MSG_CONVERSION_FAILED));
}


// Counts the chunks taken from a memory source; can be told to fail.
class CountingSource : public KoMemorySource {
public:
    CountingSource(const Bytes& d, bool fail) : KoMemorySource(d.data(), d.size()), failing(fail) {}
    int getData(const void** p, unsigned long* len, int* more) override
    {
        // Counted before the failure check, so a failed attempt counts as a read too.
        ++reads;
        if (failing) {
            addError(KO_MSG_CONVERSION_FAILED);
            return 1;
        }
        return KoMemorySource::getData(p, len, more);
    }
    using KoMemorySource::getData;
    int reads = 0;
    bool failing;
};

TEST_F(CharStreamTest, ResetReadsTheFirstChunkAheadWhenConverting)
{
    const Bytes text = B("h\xC3\xA9llo");
    struct Case { long from, to; int readsInReset; };
    // The first three pairs need real conversion and read one chunk inside reset(); the last two
    // read nothing until convert().
    for (const Case& k : {Case{106, 1014, 1}, Case{106, 4, 1}, Case{106, 2252, 1}, Case{106, 106, 0},
                          Case{1014, 1015, 0}}) {
        SCOPED_TRACE(k.to);
        Bytes src = text;
        if (k.from == 1014)
            src = B("h\0i\0", 4);
        auto* source = new CountingSource(src, false);
        unsigned char buf[32];
        auto* sink = new KoMemorySink(buf, sizeof buf);
        KoCharConverter c;
        ASSERT_EQ(0, c.reset(source, sink, k.from, k.to, 0));
        EXPECT_EQ(k.readsInReset, source->reads);
        ASSERT_EQ(0, c.convert());
        // The chunk read ahead is converted, not read again or lost.
        EXPECT_EQ(1, source->reads);
        // The five characters take 6 bytes in UTF-8 because one needs two: 10 bytes result in
        // UTF-16, 6 when passed through and 5 in the single-byte targets.
        const size_t want = k.from == 1014 ? 4u : (k.to == 1014 ? 10u : (k.to == 106 ? 6u : 5u));
        EXPECT_EQ(want, sink->written);
    }
    // A source that cannot deliver fails the reset itself.
    auto* bad = new CountingSource(text, true);
    unsigned char buf[8];
    KoCharConverter c;
    EXPECT_EQ(1, c.reset(bad, new KoMemorySink(buf, sizeof buf), 106, 1014, 1));
    // Reads the source after the failed reset, so reset() must not have freed it.
    EXPECT_EQ(1, bad->reads);
    // The single message is the one the source added itself; the converter adds no second one.
    EXPECT_EQ(1u, count(KO_MSG_CONVERSION_FAILED));
}

}  // namespace
