// Differential test of the streaming character converter: random texts in
// random source chunks and every output buffer size from 1 to 64 bytes,
// against one ICU conversion of the whole text.  Every piece must end at a
// whole character of the target and the pieces must add up to ICU's output.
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

const std::int64_t kPages[] = {106, 1014, 1013, 4, 2252, 17};

bool utf16(std::int64_t id) { return id == 1013 || id == 1014; }

// Serves its data in chunks of random sizes (in place) or by copying.
class RandomChunkSource : public KoDataSource {
public:
    RandomChunkSource(const Bytes& d, unsigned seed) : data(d), rng(seed) {}
    int init() override { pos = 0; return 0; }
    int reset() override { pos = 0; return 0; }
    int getData(const void** out, unsigned long* len, int* more) override
    {
        size_t n = std::min<size_t>(data.size() - pos, 1 + rng() % 23);
        *out = data.data() + pos;
        *len = static_cast<unsigned long>(n);
        pos += n;
        *more = pos < data.size() ? 1 : 0;
        return 0;
    }
    int getData(void* buf, unsigned long size, unsigned long* got, int* more) override
    {
        size_t n = std::min<size_t>(data.size() - pos, size);
        std::memcpy(buf, data.data() + pos, n);
        pos += n;
        *got = static_cast<unsigned long>(n);
        *more = pos < data.size() ? 1 : 0;
        return 0;
    }
    Bytes data;
    size_t pos = 0;
    std::mt19937 rng;
};

// Random UTF-16 text of mixed scripts; lone surrogates only when asked, never last.
std::u16string randomText(std::mt19937& rng, bool lone)
{
    std::u16string t;
    const int segments = 3 + rng() % 5;
    for (int s = 0; s < segments; ++s) {
        const int kind = rng() % (lone ? 6 : 5);
        const int n = 1 + rng() % 6;
        for (int i = 0; i < n; ++i) {
            switch (kind) {
            case 0: t += static_cast<char16_t>(0x20 + rng() % 95); break;
            case 1: t += static_cast<char16_t>(0xA0 + rng() % 96); break;
            case 2: t += static_cast<char16_t>((rng() % 2) ? 0x4E00 + rng() % 0x5000 : 0x3041 + rng() % 80); break;
            case 3: {
                const char32_t c = 0x1F600 + rng() % 80;
                t += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                t += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                break;
            }
            case 4: t += static_cast<char16_t>(0x0391 + rng() % 25); break;  // Greek
            default: t += static_cast<char16_t>((rng() % 2) ? 0xD800 + rng() % 0x400 : 0xDC00 + rng() % 0x400); break;
            }
        }
    }
    t += u'.';  // never ends in a lone surrogate
    return t;
}

Bytes utf16Bytes(const std::u16string& t, bool big)
{
    Bytes b;
    for (char16_t u : t) {
        if (big) {
            b += static_cast<unsigned char>(u >> 8);
            b += static_cast<unsigned char>(u);
        } else {
            b += static_cast<unsigned char>(u);
            b += static_cast<unsigned char>(u >> 8);
        }
    }
    return b;
}

UConverter* open(std::int64_t id)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnvOpenForId(id, &err);
    EXPECT_NE(nullptr, c) << id;
    return c;
}

// The text in the source code page, through ICU (unmappable characters substituted).
Bytes encode(const std::u16string& t, std::int64_t id)
{
    if (utf16(id))
        return utf16Bytes(t, id == 1013);
    UConverter* c = open(id);
    std::vector<char> out(t.size() * 4 + 16);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), reinterpret_cast<const UChar*>(t.data()),
                                static_cast<int32_t>(t.size()), &err);
    ucnv_close(c);
    EXPECT_FALSE(U_FAILURE(err));
    return Bytes(reinterpret_cast<unsigned char*>(out.data()), n);
}

// One-shot conversion of the whole text.
Bytes oneShot(const Bytes& src, std::int64_t from, std::int64_t to)
{
    UConverter* a = open(from);
    UConverter* b = open(to);
    std::vector<char> out(src.size() * 4 + 16);
    UErrorCode err = U_ZERO_ERROR;
    char* t = out.data();
    const char* s = reinterpret_cast<const char*>(src.data());
    ucnv_convertEx(b, a, &t, out.data() + out.size(), &s, s + src.size(), nullptr, nullptr, nullptr, nullptr, true, true,
                   &err);
    ucnv_close(a);
    ucnv_close(b);
    EXPECT_FALSE(U_FAILURE(err)) << u_errorName(err);
    return Bytes(reinterpret_cast<unsigned char*>(out.data()), t - out.data());
}

// Offsets where characters of the target's text start (and its end).
std::vector<bool> boundaries(const Bytes& b, std::int64_t id)
{
    std::vector<bool> at(b.size() + 1, false);
    at[b.size()] = true;
    for (size_t i = 0; i < b.size();) {
        at[i] = true;
        size_t step = 1;
        if (utf16(id)) {
            const unsigned u = id == 1013 ? (b[i] << 8 | b[i + 1]) : (b[i + 1] << 8 | b[i]);
            step = 2;
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
                const unsigned v = id == 1013 ? (b[i + 2] << 8 | b[i + 3]) : (b[i + 3] << 8 | b[i + 2]);
                if (v >= 0xDC00 && v <= 0xDFFF)
                    step = 4;
            }
        } else if (id == 106) {
            while (i + step < b.size() && (b[i + step] & 0xC0) == 0x80)
                ++step;
        } else if (id == 17) {
            if ((b[i] >= 0x81 && b[i] <= 0x9F) || (b[i] >= 0xE0 && b[i] <= 0xFC))
                step = 2;
        }
        i += step;
    }
    return at;
}

// Streams src through conv into buffers of the given size, checking every piece.
void streamAndCheck(KoCharConverter& conv, const Bytes& src, std::int64_t from, std::int64_t to, size_t size, int term,
                    unsigned seed, const Bytes& expected, const std::vector<bool>& cuts)
{
    const size_t guard = 8;
    std::vector<unsigned char> buf(64 + guard);
    auto* sink = new KoMemorySink(buf.data(), size);
    ASSERT_EQ(0, conv.reset(new RandomChunkSource(src, seed), sink, static_cast<long>(from), static_cast<long>(to), term));
    // Bytes a terminated buffer keeps free: an odd UTF-16 buffer loses one more.
    auto termOf = [&](size_t cap) -> size_t { return term ? (utf16(to) ? 2 + (cap & 1) : 1) : 0; };
    Bytes out;
    for (int call = 0; call < 10000; ++call) {
        std::memset(buf.data(), 0xEE, buf.size());
        ASSERT_EQ(0, conv.convert()) << "call " << call;
        const size_t got = sink->written;
        for (size_t g = sink->capacity; g < buf.size(); ++g)
            ASSERT_EQ(0xEE, buf[g]) << "written past the buffer of " << sink->capacity;
        ASSERT_LE(got + std::min<size_t>(termOf(sink->capacity), sink->capacity), sink->capacity);
        if (term && sink->capacity > got) {
            ASSERT_EQ(0, buf[got]) << "terminator";
        }
        out.append(buf.data(), got);
        ASSERT_LE(out.size(), expected.size());
        ASSERT_EQ(expected.substr(0, out.size()), out) << "from " << from << " to " << to << " size " << size;
        ASSERT_TRUE(cuts[out.size()]) << "piece ends inside a character at " << out.size() << " (size " << size << ") from " << from << " to " << to << " term " << term << " call " << call;
        if (!sink->truncated)
            break;
        if (got == 0) {
            // Only a character wider than the buffer may stop progress.
            size_t next = out.size() + 1;
            while (next < cuts.size() && !cuts[next])
                ++next;
            ASSERT_GT(next - out.size() + termOf(sink->capacity), sink->capacity) << "no progress at " << out.size() << " from " << from << " to " << to << " size " << size << " term " << term << " carry " << conv.carryCount << " piv " << conv.pivotStart << "/" << conv.pivotEnd << " fp " << conv.fromPending << " next " << std::hex << (int)expected[out.size()] << " " << (int)expected[out.size()+1] << " " << (int)expected[out.size()+2] << " u0 " << conv.pivot[conv.pivotStart] << " u1 " << conv.pivot[conv.pivotStart+1];
            sink->aim(buf.data(), 64);
        } else {
            sink->aim(buf.data(), size);
        }
        ASSERT_EQ(0, conv.resetSink());
    }
    ASSERT_EQ(expected, out) << "from " << from << " to " << to << " size " << size << " term " << term << " carry " << conv.carryCount << " piv " << conv.pivotStart << "/" << conv.pivotEnd << " fp " << conv.fromPending << " next " << std::hex << (int)expected[out.size()] << " " << (int)expected[out.size()+1] << " " << (int)expected[out.size()+2] << " u0 " << conv.pivot[conv.pivotStart] << " u1 " << conv.pivot[conv.pivotStart+1];
}

TEST(CharStreamDifferential, RandomTextsEveryBufferSize)
{
    ErrorListScope scope;
    std::mt19937 rng(20240611u);
    KoICUHandleCache cache;
    KoCharConverter pooled;
    pooled.setHandleCache(&cache);
    KoCharConverter plain;
    for (std::int64_t from : kPages) {
        for (std::int64_t to : kPages) {
            for (int textNo = 0; textNo < 6; ++textNo) {
                const std::u16string text = randomText(rng, utf16(from));
                const Bytes src = encode(text, from);
                Bytes expected;
                if (from == to) {
                    expected = src;
                } else if (utf16(from) && utf16(to)) {
                    expected = utf16Bytes(text, to == 1013);  // UTF-16 units pass as they are
                } else {
                    expected = oneShot(src, from, to);
                }
                const std::vector<bool> cuts = boundaries(expected, to);
                for (size_t size = 1; size <= 64; ++size) {
                    KoCharConverter& conv = (size % 3 == 0) ? plain : pooled;
                    streamAndCheck(conv, src, from, to, size, static_cast<int>(size % 2), rng(), expected, cuts);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
    EXPECT_EQ(0u, scope.list().getErrorCount());
}

// The text of bytes in page id, as UTF-8 (one whole ICU conversion).
Bytes readBack(const Bytes& bytes, std::int64_t id) { return oneShot(bytes, id, 106); }

// Stateful pages (shift states, windows, base64 runs, differences): the
// pieces streamed into buffers of every size read back to the same text as
// one whole conversion does, byte for byte (SCSU too: its look-ahead sees the
// pivot in the whole conversion's pieces).
TEST(CharStreamDifferential, StatefulPagesReadBackFromEveryBufferSize)
{
    ErrorListScope scope;
    std::mt19937 rng(20251215u);
    KoICUHandleCache cache;
    struct Page {
        std::int64_t id;
        bool sameBytes;
    } const pages[] = {{1012, true}, {1011, true}, {1020, true}, {2085, true}, {39, true}, {2000000930, true}};
    for (const Page& page : pages) {
        for (int textNo = 0; textNo < 4; ++textNo) {
            const Bytes src = encode(randomText(rng, false), 106);
            const Bytes whole = oneShot(src, 106, page.id);
            const Bytes text = readBack(whole, page.id);
            for (size_t size = 1; size <= 64; ++size) {
                SCOPED_TRACE(testing::Message() << "page " << page.id << " text " << textNo << " size " << size);
                KoCharConverter conv;
                conv.setHandleCache(&cache);
                std::vector<unsigned char> buf(64);
                auto* sink = new KoMemorySink(buf.data(), size);
                ASSERT_EQ(0, conv.reset(new RandomChunkSource(src, rng()), sink, 106, static_cast<long>(page.id), 0));
                Bytes out;
                for (int call = 0;; ++call) {
                    ASSERT_LT(call, 100000) << "no end";
                    ASSERT_EQ(0, conv.convert()) << "call " << call;
                    out.append(buf.data(), sink->written);
                    if (!sink->truncated)
                        break;
                    // A character with its shift wider than the buffer gets a larger one.
                    sink->aim(buf.data(), sink->written == 0 ? 64 : size);
                    ASSERT_EQ(0, conv.resetSink());
                }
                EXPECT_EQ(text, readBack(out, page.id));
                if (page.sameBytes) {
                    EXPECT_EQ(whole, out);
                }
            }
        }
    }
}

}  // namespace
