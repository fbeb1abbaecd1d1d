// Streaming binary converters: bytes to hexadecimal text and back, in source
// chunks and output buffers of every size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/binstream.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/memsrc.h"
#include "platform/tmpmeasure.h"
#include "platform/tmpsink.h"
#include "test_error_scope.h"

namespace {

// Drives the two binary converters one piece at a time and compares the joined pieces with an
// independently computed result. A source goes through reset into a converter together with a
// sink; convert then fills the sink until the value ends or the buffer is full, which the sink
// shows in truncated. While truncated is set, the caller saves the written bytes, aims the sink at
// the buffer again and calls resetSink before the next convert. The loops in drain and runInput
// follow that order, for bytes to digits and for digits to bytes. The fixture's error list
// collects what a refused conversion posts.
class BinStreamTest : public ::testing::Test {
protected:
    ErrorListScope errors;
    KoErrorList* const list = &errors.list();
};

// The same n and seed give the same bytes on every run, so a failing combination can be repeated.
// The unsigned arithmetic wraps by definition, and each byte is the top eight bits of the state.
std::vector<unsigned char> randomBytes(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    unsigned x = seed * 7919u + 17u;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return v;
}

// Builds the expected digits without the converter, high half first and in upper case. With wide
// set, a zero byte follows each digit: 0xAB gives "AB", or the four bytes A, 0, B, 0. The string's
// size counts those zeros, so compare the results as std::string, not as C strings.
std::string hexOf(const std::vector<unsigned char>& bytes, bool wide)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        s += d[b >> 4];
        if (wide)
            s += '\0';
        s += d[b & 15];
        if (wide)
            s += '\0';
    }
    return s;
}

// A source that serves the data in chunks of a fixed size.
KoMultiMemorySource* chunked(const void* data, size_t n, unsigned long chunk)
{
    // init comes before append here. The callers pass the returned object straight to reset and do
    // not delete it themselves.
    auto* s = new KoMultiMemorySource(chunk);
    s->init();
    s->append(data, static_cast<unsigned long>(n));
    return s;
}

// Collects what is pushed into it (a sink without direct access).
class PushSink : public KoDataSink {
public:
    // With directAccess 0 the converter has to hand its output to writeData. The two direct-access
    // calls below return 1, so a converter that used them anyway would get an error instead of a
    // buffer.
    PushSink() { directAccess = 0; }
    int init() override { return 0; }
    int reset() override { data.clear(); return 0; }
    int writeData(const void* d, unsigned long len, int more) override
    {
        data.append(static_cast<const char*>(d), len);
        lastMore = more;
        ++calls;
        return 0;
    }
    int getData(void**, unsigned long*, int*) override { return 1; }
    int dataWritten(unsigned long, int) override { return 1; }
    std::string data;
    // Starts at -1, which tells "never called" from a last call that said 0, no more data.
    int lastMore = -1;
    int calls = 0;
};

// Runs a converter into a memory sink of the given size until the value ends;
// returns the pieces' concatenation and checks each piece.
std::string drain(KoBinaryConverter& c, KoMemorySink* sink, std::vector<unsigned char>& buf, int type, int term)
{
    std::string out;
    for (int guard = 0; guard < 100000; ++guard) {
        // Refilled before every convert, so that the byte after the output shows whether a
        // terminator was written there (0) or nothing was (0x7E), and no digits remain from the
        // piece before.
        std::memset(buf.data(), 0x7E, buf.size());
        EXPECT_EQ(0, c.convert());
        std::string piece(reinterpret_cast<char*>(buf.data()), sink->written);
        // Bytes of output for one byte of input: 2 digits, 4 bytes for 2 wide digits, or the raw
        // byte itself. A piece must hold whole units, since a pair is never split between two
        // buffers.
        const size_t unit = type == KO_BINARY_HEX ? 2 : (type == KO_BINARY_WIDE_HEX ? 4 : 1);
        EXPECT_EQ(0u, piece.size() % unit) << "a digit pair was cut";
        // written does not count the terminator, so the terminator stands at index written. Raw
        // output gets none even when term is set.
        if (term && type != KO_BINARY_RAW && sink->written < buf.size()) {
            EXPECT_EQ(0, buf[sink->written]) << "no terminator";
        }
        if ((!term || type == KO_BINARY_RAW) && sink->written < buf.size()) {
            EXPECT_EQ(0x7E, buf[sink->written]) << "unasked terminator";
        }
        out += piece;
        if (!sink->truncated)
            return out;
        EXPECT_GT(sink->written, 0u) << "no progress";
        // Without this return, a buffer too small for one unit would repeat the same empty piece
        // until the guard runs out.
        if (sink->written == 0)
            return out;
        sink->aim(buf.data(), buf.size());
        EXPECT_EQ(0, c.resetSink());
    }
    ADD_FAILURE() << "did not end";
    return out;
}

TEST_F(BinStreamTest, DocumentedBufferCases)
{
    const unsigned char value[] = {0xAB, 0xCD, 0xEF};
    struct Case {
        int type;
        size_t bufSize;
        std::string first;   // bytes of the first piece
        std::string second;  // bytes of the second piece, empty when none
    };
    // The terminator takes its room from the digits. In 7 bytes, 6 digits and a zero fit; in 6
    // bytes, only 4 digits and the zero do, so EF waits for the second piece. Wide text in 10
    // bytes is 8 bytes of digits and a 2-byte terminator. Raw output uses the whole buffer.
    const Case cases[] = {
        {KO_BINARY_HEX, 7, "ABCDEF", ""},
        {KO_BINARY_HEX, 6, "ABCD", "EF"},
        {KO_BINARY_WIDE_HEX, 10, std::string("A\0B\0C\0D\0", 8), std::string("E\0F\0", 4)},
        {KO_BINARY_RAW, 3, "\xAB\xCD\xEF", ""},
        {KO_BINARY_RAW, 2, "\xAB\xCD", "\xEF"},
    };
    for (const Case& k : cases) {
        std::vector<unsigned char> buf(k.bufSize, 0x7E);
        auto* sink = new KoMemorySink(buf.data(), buf.size());
        KoBinaryConverter c;
        ASSERT_EQ(0, c.reset(new KoMemorySource(value, 3), sink, static_cast<BinaryType>(k.type), 1));
        // Sets remainingOutput from the source length. The conversion counts it down, so it must
        // be 0 once the last piece is out.
        c.calculateSinkBytes(3, 0);
        ASSERT_EQ(0, c.convert());
        EXPECT_EQ(k.first, std::string(reinterpret_cast<char*>(buf.data()), sink->written)) << k.bufSize;
        if (k.type != KO_BINARY_RAW) {
            EXPECT_EQ(0, buf[sink->written]);
        } else if (sink->written < buf.size()) {
            EXPECT_EQ(0x7E, buf[sink->written]);
        }
        EXPECT_EQ(k.second.empty() ? 0 : 1, sink->truncated);
        if (k.second.empty()) {
            EXPECT_EQ(0, c.remainingOutput);
            continue;
        }
        sink->aim(buf.data(), buf.size());
        ASSERT_EQ(0, c.resetSink());
        ASSERT_EQ(0, c.convert());
        EXPECT_EQ(k.second, std::string(reinterpret_cast<char*>(buf.data()), sink->written));
        EXPECT_EQ(0, sink->truncated);
        EXPECT_EQ(0, c.remainingOutput);
    }
}

TEST_F(BinStreamTest, PredictedLengths)
{
    struct Case { int type; unsigned long srcLen; std::int64_t expected; };
    // Types 0, 1 and 2 multiply the length by 1, 2 and 4. A source length of -1 means unknown, and
    // the prediction stays -1 instead of being multiplied. Only type is set beforehand, so the
    // calculation needs neither source nor sink.
    const Case cases[] = {{0, 10, 10}, {1, 10, 20}, {2, 10, 40},
                          {0, static_cast<unsigned long>(-1), -1}, {2, static_cast<unsigned long>(-1), -1}};
    for (const Case& k : cases) {
        KoBinaryConverter c;
        c.type = k.type;
        c.calculateSinkBytes(k.srcLen, 0);
        EXPECT_EQ(k.expected, c.remainingOutput);
    }
}

// Every chunk size and every buffer size that can hold one digit pair.
TEST_F(BinStreamTest, HexOutputInPiecesOfEverySize)
{
    const auto value = randomBytes(29, 1);
    for (int type : {KO_BINARY_RAW, KO_BINARY_HEX, KO_BINARY_WIDE_HEX}) {
        for (int term : {0, 1}) {
            const std::string expected = type == KO_BINARY_RAW ? std::string(value.begin(), value.end())
                                                               : hexOf(value, type == KO_BINARY_WIDE_HEX);
            const size_t unit = type == KO_BINARY_HEX ? 2 : (type == KO_BINARY_WIDE_HEX ? 4 : 1);
            // The smallest buffer that still makes progress: one unit plus a terminator of one
            // digit's width. That is 3 bytes for hex with a terminator, 6 for wide hex and 1 for
            // raw.
            const size_t minBuf = unit + (term && type != KO_BINARY_RAW ? unit / 2 : 0);
            // Steps of 3 make the chunk sizes odd and even in turn (1, 4, 7 and so on), which
            // switches readIntoSink below between 1 and 0. The last size, 31, serves all 29 bytes
            // in one chunk.
            for (unsigned long chunk = 1; chunk <= 31; chunk += 3) {
                for (size_t size = minBuf; size <= 64; ++size) {
                    std::vector<unsigned char> buf(size);
                    auto* sink = new KoMemorySink(buf.data(), size);
                    KoBinaryConverter c;
                    ASSERT_EQ(0, c.reset(chunked(value.data(), value.size(), chunk), sink,
                                         static_cast<BinaryType>(type), term));
                    c.readIntoSink = chunk % 2;  // both read paths
                    ASSERT_EQ(expected, drain(c, sink, buf, type, term))
                        << "type " << type << " term " << term << " chunk " << chunk << " size " << size;
                }
            }
        }
    }
}

TEST_F(BinStreamTest, BufferTooSmallForOnePairMakesNoProgress)
{
    const unsigned char value[] = {1, 2};
    unsigned char buf[2];
    auto* sink = new KoMemorySink(buf, sizeof buf);
    KoBinaryConverter c;
    // A pair and its terminator need 3 bytes and the buffer has 2. convert still returns 0 and
    // writes the terminator, so a caller can recognise this case only by written being 0 while
    // truncated is 1.
    ASSERT_EQ(0, c.reset(new KoMemorySource(value, 2), sink, KO_BINARY_HEX, 1));
    ASSERT_EQ(0, c.convert());
    EXPECT_EQ(0u, sink->written);
    EXPECT_EQ(1, sink->truncated);
    EXPECT_EQ(0, buf[0]);
}

TEST_F(BinStreamTest, SinkWithoutDirectAccessGetsEverything)
{
    const auto value = randomBytes(40000, 2);
    auto* sink = new PushSink;
    KoBinaryConverter c;
    ASSERT_EQ(0, c.reset(chunked(value.data(), value.size(), 3000), sink, KO_BINARY_HEX, 1));
    ASSERT_EQ(0, c.init());
    // One call pushes the whole value, because a sink of this kind has no buffer that could fill
    // up.
    ASSERT_EQ(0, c.convert());
    // term is 1, yet the expected text has no zero at its end: a sink that is written to gets the
    // digits alone.
    EXPECT_EQ(hexOf(value, false), sink->data);
    EXPECT_EQ(0, sink->lastMore);
    EXPECT_GT(sink->calls, 1);
}

TEST_F(BinStreamTest, MeasuringBySpoolingThenContinuing)
{
    const auto value = randomBytes(150000, 3);
    // Room for 50000 digits and the terminator, so the 300000 digits come out in six pieces.
    std::vector<unsigned char> buf(50001);
    auto* sink = new KoMemorySink(buf.data(), buf.size());
    KoBinaryConverter c;
    ASSERT_EQ(0, c.reset(chunked(value.data(), value.size(), 40000), sink, KO_BINARY_HEX, 1));
    c.calculateSinkBytes(static_cast<unsigned long>(-1), 0);
    EXPECT_EQ(-1, c.remainingOutput);
    auto* tmpSink = new KoTmpFileSink(4096);
    tmpSink->init();
    auto* tmpSource = new KoTmpFileSource;
    KoDataSource* old = nullptr;
    // This is the free function, not the converter's method of the same name. It finds the length
    // by running through the source, puts a spooled source in its place and hands the old one back
    // through the last argument, which the caller must delete. The conversion then starts from the
    // first byte, as the drain below shows.
    ASSERT_EQ(0, calculateSinkBytes(&c, tmpSink, tmpSource, &old));
    ASSERT_NE(nullptr, old);
    delete old;
    EXPECT_EQ(300000, c.remainingOutput);
    EXPECT_EQ(hexOf(value, false), drain(c, sink, buf, KO_BINARY_HEX, 1));
    EXPECT_EQ(0, c.remainingOutput);
}

TEST_F(BinStreamTest, RetargetingLeavesAKeptSinkAlive)
{
    const unsigned char value[] = {0x12};
    unsigned char a[8], b[8];
    // Declared before the converter, so it outlives it. keep has to be set before reset, because
    // the converter otherwise disposes of its sink and this one is on the stack.
    KoMemorySink kept(a, sizeof a);
    kept.keep = 1;
    KoBinaryConverter c;
    ASSERT_EQ(0, c.reset(new KoMemorySource(value, 1), &kept, KO_BINARY_HEX, 1));
    ASSERT_EQ(0, c.convert());
    auto* other = new KoMemorySink(b, sizeof b);
    ASSERT_EQ(0, c.reset(new KoMemorySource(value, 1), other, KO_BINARY_HEX, 1));
    ASSERT_EQ(0, c.convert());
    // Read after the second reset, so the first sink must have kept its count and must not have
    // received the second output.
    EXPECT_EQ(2u, kept.written);
    EXPECT_EQ(0, std::memcmp(a, "12", 2));
    EXPECT_EQ(0, std::memcmp(b, "12", 2));
}

// ---------------------------------------------------------------- hexadecimal text to bytes

std::string runInput(const std::string& text, int form, unsigned long chunk, size_t outSize, int* rc)
{
    // Collects the bytes until the value ends or convert fails, and leaves the last return code in
    // rc. After a failure the result holds whatever the sink reports up to then; -1 in rc means
    // that the loop never ended.
    std::string out;
    std::vector<unsigned char> buf(outSize);
    auto* sink = new KoMemorySink(buf.data(), buf.size());
    KoBinaryConverterInput c;
    c.reset(chunked(text.data(), text.size(), chunk), sink, static_cast<BinaryType>(form));
    for (int guard = 0; guard < 100000; ++guard) {
        *rc = c.convert();
        out.append(reinterpret_cast<char*>(buf.data()), sink->written);
        if (*rc != 0 || !sink->truncated)
            return out;
        sink->aim(buf.data(), buf.size());
        c.resetSink();
    }
    *rc = -1;
    return out;
}

// Puts a zero byte after each character, the same layout that hexOf gives for wide digits.
std::string widen(const std::string& s)
{
    std::string w;
    for (char ch : s) {
        w += ch;
        w += '\0';
    }
    return w;
}

TEST_F(BinStreamTest, HexTextBackToBytesInPiecesOfEverySize)
{
    const auto value = randomBytes(23, 4);
    const std::string expected(value.begin(), value.end());
    // Lowering every third character hits high and low digits in turn, so pairs of mixed case
    // occur as well.
    std::string hex = hexOf(value, false);
    // Lower-case digits are accepted too.
    for (size_t i = 0; i < hex.size(); i += 3)
        hex[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
    for (int form : {KO_BINARY_HEX, KO_BINARY_WIDE_HEX}) {
        const std::string text = form == KO_BINARY_HEX ? hex : widen(hex);
        // Odd chunk sizes cut a digit pair in two and, in wide text, also a single character, so
        // the converter must carry the half over to the next chunk.
        for (unsigned long chunk = 1; chunk <= text.size(); ++chunk) {
            for (size_t out : {1u, 2u, 5u, 23u, 64u}) {
                int rc = 0;
                EXPECT_EQ(expected, runInput(text, form, chunk, out, &rc)) << form << " " << chunk << " " << out;
                EXPECT_EQ(0, rc);
            }
        }
    }
}

TEST_F(BinStreamTest, OddAndBadHexText)
{
    struct Case {
        std::string text;
        int rc;
        std::string bytes;
    };
    // A last digit without a partner becomes the high half of a byte whose low half is 0: ABC
    // gives AB C0. Any character that is not a digit fails the conversion, including a blank
    // between digits and the x of a 0x prefix.
    const Case cases[] = {
        {"ABC", 0, "\xAB\xC0"},
        {"7", 0, "\x70"},
        {"", 0, ""},
        {"12G4", 1, ""},
        {"0x12", 1, ""},
        {"12 4", 1, ""},
    };
    for (int form : {KO_BINARY_HEX, KO_BINARY_WIDE_HEX}) {
        for (const Case& k : cases) {
            for (unsigned long chunk : {1ul, 3ul, 100ul}) {
                // All cases share the fixture's list, and each failing one expects exactly one
                // error in it, so the list and both counters start again from zero.
                list->deleteContents();
                list->errorCount = 0;
                list->warningCount = 0;
                int rc = 0;
                std::string text = form == KO_BINARY_HEX ? k.text : widen(k.text);
                std::string got = runInput(text, form, chunk, 16, &rc);
                EXPECT_EQ(k.rc, rc) << k.text;
                if (k.rc == 0) {
                    EXPECT_EQ(k.bytes, got) << k.text;
                    continue;
                }
                ASSERT_EQ(1u, list->getErrorCount()) << k.text;
                KoError* e = list->getErrorAt(0);
                EXPECT_EQ(KO_MSG_NOT_HEX, e->getMessageNumber());
                // Five characters of SQLSTATE and the terminating zero.
                char state[6];
                e->getSqlState(state);
                EXPECT_STREQ("22018", state);
                EXPECT_EQ(41, e->getOdbcErrorNumber());
            }
        }
    }
}

TEST_F(BinStreamTest, HalfAUnitOfWideTextIsRefused)
{
    // Two whole wide characters and the first byte of a third. Unlike a missing second digit,
    // which is filled with 0, half a character is an error. The literal is written in parts
    // because \0 followed directly by 1 would be read as one octal escape.
    const std::string text("4\0" "1\0" "2", 5);
    int rc = 0;
    runInput(text, KO_BINARY_WIDE_HEX, 2, 8, &rc);
    EXPECT_EQ(1, rc);
    EXPECT_EQ(1u, list->getErrorCount());
}

}  // namespace
