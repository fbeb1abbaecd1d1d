// The streaming character converter against ucnv_convert: mixed-script
// UTF-8 streamed into every converter the code-page table reaches, in source
// chunks of random sizes and application buffers of several sizes, gives
// the bytes of one ucnv_convert call of the whole text.  Stateful pages
// (shift states, SCSU's windows, BOCU-1's differences, UTF-7's runs) keep
// their state across buffers; SCSU looks at the unit after each character,
// so it sees the text in the pieces ucnv_convert hands it.
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/charstream.h"
#include "core/koerror.h"
#include "core/memsrc.h"
#include "core/ucnvconv.h"
#include "test_error_scope.h"

namespace {

// Serves its data in chunks of random sizes.
class ChunkSource : public KoDataSource {
public:
    ChunkSource(const std::string& d, unsigned seed, size_t largest) : data(d), rng(seed), most(largest) {}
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
    int getData(void* buf, unsigned long size, unsigned long* got, int* more) override
    {
        const size_t n = std::min<size_t>(data.size() - pos, size);
        std::memcpy(buf, data.data() + pos, n);
        pos += n;
        *got = static_cast<unsigned long>(n);
        *more = pos < data.size() ? 1 : 0;
        return 0;
    }
    std::string data;
    size_t pos = 0;
    std::mt19937 rng;
    size_t most;
};

// Random pieces of ASCII, Latin-1, Greek, CJK and emoji after `lead`
// characters of `first`: with 1023 the first emoji's pair lies across the end
// of ucnv_convert's first piece of 1024 units (after ideographs, SCSU is in
// its Unicode mode, where it looks at the unit after a pair).
std::string mixedText(std::mt19937& rng, size_t bytes, size_t lead, const char* first)
{
    static const char* const pieces[] = {
        "The quick brown fox. ",
        "Caf\xC3\xA9 cr\xC3\xA8me \xC3\xA0 la fa\xC3\xA7on. ",
        "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xCE\xBA\xCE\xB1\xCE\xB9 ",
        "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE3\x81\xAE\xE5\xA4\xA9",
        "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80",
        "\xCE\xB1",
        "\xE6\x9D\xB1",
        "x",
        "\t\r\n",
        "\xEF\xBB\xBF\xEE\x80\x80",  // U+FEFF and a private-use character
    };
    std::string s;
    for (size_t i = 0; i < lead; ++i)
        s += first;
    s += pieces[4];
    while (s.size() < bytes)
        s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    return s;
}

std::string oneShot(const std::string& text, const char* target, bool* ok)
{
    std::vector<char> out(text.size() * 8 + 64);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_convert(target, "UTF-8", out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &err);
    *ok = U_SUCCESS(err);
    return *ok ? std::string(out.data(), static_cast<size_t>(n)) : std::string();
}

struct Target {
    std::string name;
    std::int64_t id;
};

// Every converter the code-page table reaches, once each.
std::vector<Target> tableTargets()
{
    std::vector<Target> all;
    std::set<std::string> seen;
    for (unsigned long i = 0; i < IANAtoICUTableCount; ++i) {
        const std::int64_t id = IANAtoICUTable[i].id;
        std::string name;
        if (id == 1013 || id == 1014 || id == 1015) {
            name = id == 1013 ? "UTF-16BE" : "UTF-16LE";  // written without ICU
        } else {
            UErrorCode err = U_ZERO_ERROR;
            UConverter* c = ucnvOpenForId(id, &err);
            if (c == nullptr)
                continue;
            name = ucnv_getName(c, &err);
            ucnv_close(c);
            if (U_FAILURE(err))
                continue;
        }
        if (seen.insert(name).second)
            all.push_back({name, id});
    }
    return all;
}

// Streams text into target through buffers of size bytes; a character
// wider than the buffer gets a larger one.
std::string streamed(KoICUHandleCache* cache, const std::string& text, std::int64_t target, size_t size, int term,
                     unsigned seed, size_t chunkMost)
{
    KoCharConverter conv;
    conv.setHandleCache(cache);
    std::vector<unsigned char> buf(std::max<size_t>(size, 64) + 8);
    auto* sink = new KoMemorySink(buf.data(), size);
    EXPECT_EQ(0, conv.reset(new ChunkSource(text, seed, chunkMost), sink, 106, static_cast<long>(target), term));
    std::string out;
    for (int call = 0; call < 1000000; ++call) {
        if (conv.convert() != 0) {
            ADD_FAILURE() << "convert failed at call " << call;
            break;
        }
        out.append(reinterpret_cast<const char*>(buf.data()), sink->written);
        if (!sink->truncated)
            return out;
        sink->aim(buf.data(), sink->written == 0 ? 64 : size);
        if (conv.resetSink() != 0) {
            ADD_FAILURE() << "resetSink failed";
            break;
        }
        KoErrorKeeper::getCurrentList()->clear();
    }
    return out;
}

struct Case {
    size_t buffer;
    int term;
    size_t chunkMost;  // source chunks of 1 to this many bytes
};

const Case kCases[] = {
    {65536, 0, 1 << 20}, {4096, 1, 5000}, {1000, 0, 700}, {61, 1, 23}, {7, 0, 3000},
};

class CharStreamOneShot : public testing::TestWithParam<Case> {};

TEST_P(CharStreamOneShot, EveryTableConverterGivesTheBytesOfOneCall)
{
    ErrorListScope scope;
    const Case c = GetParam();
    KoICUHandleCache cache;
    cache.setSubstitutionMode(2);
    std::mt19937 rng(static_cast<unsigned>(20251215u + c.buffer));
    const std::string texts[] = {mixedText(rng, 9000, 1023, "\xE6\x9D\xB1"), mixedText(rng, 6000, 1023, "a"),
                                 mixedText(rng, 5000, 3, "a")};
    size_t compared = 0;
    const std::vector<Target> targets = tableTargets();
    for (const Target& t : targets) {
        for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
            bool ok = false;
            const std::string whole = oneShot(texts[i], t.name.c_str(), &ok);
            if (!ok)
                continue;
            const std::string got = streamed(&cache, texts[i], t.id, c.buffer, c.term, rng(), c.chunkMost);
            if (got != whole) {
                size_t at = 0;
                while (at < got.size() && at < whole.size() && got[at] == whole[at])
                    ++at;
                ADD_FAILURE() << t.name << " (" << t.id << ") text " << i << ": differs at byte " << at << " of "
                              << whole.size() << " (" << got.size() << " streamed)";
            }
            ++compared;
            scope.list().clear();
        }
    }
    // Every converter the table opens converts the texts whole.
    EXPECT_EQ(targets.size() * 3, compared);
    EXPECT_GT(targets.size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Buffers, CharStreamOneShot, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) {
                             return "Buffer" + std::to_string(p.param.buffer) + (p.param.term ? "Terminated" : "");
                         });

}  // namespace
