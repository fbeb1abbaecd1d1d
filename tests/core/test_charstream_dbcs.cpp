// UTF-8 into multi-byte code pages through the streaming character
// converter, against one ICU conversion of the whole text: application
// buffers of many sizes, alone or after buffers the sink lends before them,
// in small and large source chunks.  Every piece a caller takes away must end
// at a whole character of the target, and the pieces must add up to ICU's
// output byte for byte.
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/charstream.h"
#include "core/koerror.h"
#include "core/memsrc.h"
#include "core/ucnvconv.h"
#include "test_error_scope.h"

namespace {

typedef std::basic_string<unsigned char> Bytes;

// Shift_JIS, GBK, GB18030, Big5, EUC-KR, EUC-JP, windows-1252.
const std::int64_t kTargets[] = {17, 113, 114, 2026, 38, 18, 2252};

// Mixed-script UTF-8: ASCII runs, Latin-1, Greek, kana and CJK, emoji, and
// characters most of the pages lack.
Bytes randomUtf8(std::mt19937& rng, size_t bytes)
{
    static const char* const pieces[] = {
        "The quick brown fox. ", "SELECT a FROM t; ", "Caf\xC3\xA9 cr\xC3\xA8me ",
        "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 ", "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD",
        "\xE3\x81\xAE\xE5\xA4\xA9\xE6\xB0\x97", "\xF0\x9F\x98\x80", "\xEA\xB0\x80\xEB\x82\x98",
        "\xE0\xB8\x81", "x", "\xE2\x82\xAC",
    };
    Bytes s;
    while (s.size() < bytes)
        s += reinterpret_cast<const unsigned char*>(pieces[rng() % (sizeof pieces / sizeof pieces[0])]);
    return s;
}

Bytes oneShot(const Bytes& src, std::int64_t to)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* a = ucnvOpenForId(106, &err);
    UConverter* b = ucnvOpenForId(to, &err);
    EXPECT_NE(nullptr, b) << to;
    std::vector<char> out(src.size() * 4 + 16);
    char* t = out.data();
    const char* s = reinterpret_cast<const char*>(src.data());
    err = U_ZERO_ERROR;
    ucnv_convertEx(b, a, &t, out.data() + out.size(), &s, s + src.size(), nullptr, nullptr, nullptr, nullptr, true,
                   true, &err);
    ucnv_close(a);
    ucnv_close(b);
    EXPECT_FALSE(U_FAILURE(err)) << u_errorName(err);
    return Bytes(reinterpret_cast<unsigned char*>(out.data()), t - out.data());
}

// Offsets where the target's characters start (and its end), by ICU's own
// reading of the bytes.
std::vector<bool> boundaries(const Bytes& b, std::int64_t id)
{
    std::vector<bool> at(b.size() + 1, false);
    at[b.size()] = true;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnvOpenForId(id, &err);
    std::vector<UChar> units(b.size() * 2 + 4);
    std::vector<int32_t> offsets(units.size());
    UChar* t = units.data();
    const char* s = reinterpret_cast<const char*>(b.data());
    err = U_ZERO_ERROR;
    ucnv_toUnicode(c, &t, units.data() + units.size(), &s, s + b.size(), offsets.data(), true, &err);
    ucnv_close(c);
    EXPECT_FALSE(U_FAILURE(err));
    for (UChar* u = units.data(); u < t; ++u)
        if (offsets[u - units.data()] >= 0)
            at[static_cast<size_t>(offsets[u - units.data()])] = true;
    return at;
}

// Serves its data in chunks of a bound size, random below it.
class ChunkSource : public KoDataSource {
public:
    ChunkSource(const Bytes& d, size_t bound, unsigned seed) : data(d), most(bound), rng(seed) {}
    int init() override { pos = 0; return 0; }
    int reset() override { pos = 0; return 0; }
    int getData(const void** out, unsigned long* len, int* more) override
    {
        const size_t n = std::min<size_t>(data.size() - pos, 1 + rng() % most);
        *out = data.data() + pos;
        *len = static_cast<unsigned long>(n);
        pos += n;
        *more = pos < data.size() ? 1 : 0;
        return 0;
    }
    int getData(void*, unsigned long, unsigned long*, int*) override { return 1; }
    Bytes data;
    size_t pos = 0;
    size_t most;
    std::mt19937 rng;
};

// A piece of `before` buffers that the sink lends further ones after, then
// one last buffer; the caller takes each piece away whole.
class PieceSink : public KoDataSink {
public:
    PieceSink(size_t bytes, unsigned lentBefore) : KoDataSink(KO_SINK_MEMORY), size(bytes), before(lentBefore) {}
    int init() override { return 0; }
    int reset() override { return 0; }
    int writeData(const void*, unsigned long, int) override { return 1; }
    int getData(void** b, unsigned long* n, int* more) override
    {
        buffer.assign(size + 8, 0xEE);
        *b = buffer.data();
        *n = static_cast<unsigned long>(size);
        *more = lentInPiece < before ? 1 : 0;
        ++lentInPiece;
        return 0;
    }
    int dataWritten(unsigned long len, int more) override
    {
        if (len > size || buffer[size] != 0xEE)
            return 1;
        piece.append(buffer.data(), len);
        lastMore = more;
        return 0;
    }
    void nextPiece()
    {
        piece.clear();
        lentInPiece = 0;
    }
    size_t size;
    unsigned before;
    unsigned lentInPiece = 0;
    std::vector<unsigned char> buffer;
    Bytes piece;
    int lastMore = 0;
};

struct DbcsCase {
    size_t bufferSize;
    unsigned buffersBefore;  // lent before the last buffer of each piece
    size_t chunkBound;
    int terminate;
};

class DoubleByteTargets : public ::testing::TestWithParam<DbcsCase> {};

TEST_P(DoubleByteTargets, PiecesEndAtWholeCharactersAndAddUpToIcusOutput)
{
    const DbcsCase& k = GetParam();
    ErrorListScope errors;
    std::mt19937 rng(static_cast<unsigned>(k.bufferSize * 131 + k.buffersBefore * 7 + k.chunkBound));
    KoICUHandleCache cache;
    cache.setSubstitutionMode(2);
    KoCharConverter conv;
    conv.setHandleCache(&cache);
    for (std::int64_t to : kTargets) {
        SCOPED_TRACE(to);
        const Bytes src = randomUtf8(rng, 3000 + rng() % 3000);
        const Bytes expected = oneShot(src, to);
        const std::vector<bool> cuts = boundaries(expected, to);
        auto* sink = new PieceSink(k.bufferSize, k.buffersBefore);
        ASSERT_EQ(0, conv.reset(new ChunkSource(src, k.chunkBound, rng()), sink, 106, static_cast<long>(to),
                                k.terminate));
        Bytes out;
        for (int call = 0; call < 100000; ++call) {
            ASSERT_EQ(0, conv.convert()) << errors.lastText();
            out += sink->piece;
            ASSERT_LE(out.size(), expected.size());
            ASSERT_EQ(expected.substr(0, out.size()), out) << "piece " << call;
            ASSERT_TRUE(cuts[out.size()]) << "piece " << call << " ends inside a character at " << out.size();
            if (!sink->lastMore)
                break;
            // A character wider than a whole piece waits for a larger one.
            sink->size = sink->piece.empty() ? 8 : k.bufferSize;
            sink->nextPiece();
            ASSERT_EQ(0, conv.resetSink());
        }
        ASSERT_EQ(expected, out);
    }
    // Substitutions warn; nothing fails.
    EXPECT_EQ(0u, errors.list().getErrorCount());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DoubleByteTargets,
    ::testing::Values(DbcsCase{2, 0, 23, 0}, DbcsCase{3, 0, 5, 1}, DbcsCase{5, 2, 23, 1}, DbcsCase{7, 1, 4096, 0},
                      DbcsCase{33, 0, 23, 1}, DbcsCase{64, 0, 4096, 0}, DbcsCase{65, 3, 7, 1},
                      DbcsCase{100, 0, 23, 0}, DbcsCase{255, 0, 4096, 1}, DbcsCase{256, 2, 100, 0},
                      DbcsCase{1000, 0, 7, 1}, DbcsCase{1001, 1, 4096, 1}, DbcsCase{4096, 0, 4096, 0},
                      DbcsCase{8191, 0, 23, 1}, DbcsCase{20000, 0, 4096, 1}));

}  // namespace
