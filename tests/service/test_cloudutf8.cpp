// The UTF-8 check of character values against the byte-at-a-time check it
// stands for: every valid length and every invalid form, placed at each
// offset around the widths the fast scan reads at once, and streamed text
// cut into pieces at every byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kostream.h"
#include "service/cloudrow.h"
#include "service/cloudutf8.h"
#include "wire_support.h"

namespace {

// The byte-at-a-time judge: decode the code point, then refuse overlong
// forms, surrogates and values above U+10FFFF.
KoSize slowSequence(const unsigned char* p, KoSize n)
{
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    KoSize length = 0;
    std::uint32_t low = 0;
    std::uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        low = 0x80;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        low = 0x800;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        low = 0x10000;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (length > n)
        return 0;
    for (KoSize i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < low || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// The bytes before the first one that starts no valid sequence.
KoSize slowPrefix(const unsigned char* p, KoSize n)
{
    KoSize i = 0;
    for (KoSize k; i < n && (k = slowSequence(p + i, n - i)) != 0;)
        i += k;
    return i;
}

// The byte-at-a-time replacement: U+FFFD for each byte that starts no valid sequence.
std::string slowReplace(const std::string& in, KoSize* bad, KoSize* prefix)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const KoSize n = in.size();
    std::string out;
    *bad = 0;
    *prefix = n;
    for (KoSize i = 0; i < n;) {
        const KoSize k = slowSequence(p + i, n - i);
        if (k == 0) {
            if (*bad == 0)
                *prefix = i;
            out += "\xEF\xBF\xBD";
            ++*bad;
            ++i;
        } else {
            out.append(in, i, k);
            i += k;
        }
    }
    return out;
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    KoSize bad;  // bytes that start no valid sequence
};

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

const std::vector<Utf8Case>& cases()
{
    static const std::vector<Utf8Case> table = {
        {"Empty", "", 0},
        {"Ascii", "a", 0},
        {"AsciiDelete", bytes({0x7F}), 0},
        {"TwoLowest", bytes({0xC2, 0x80}), 0},
        {"TwoHighest", bytes({0xDF, 0xBF}), 0},
        {"ThreeLowest", bytes({0xE0, 0xA0, 0x80}), 0},
        {"ThreeBeforeSurrogates", bytes({0xED, 0x9F, 0xBF}), 0},
        {"ThreeAfterSurrogates", bytes({0xEE, 0x80, 0x80}), 0},
        {"ThreeHighest", bytes({0xEF, 0xBF, 0xBF}), 0},
        {"FourLowest", bytes({0xF0, 0x90, 0x80, 0x80}), 0},
        {"FourHighest", bytes({0xF4, 0x8F, 0xBF, 0xBF}), 0},
        {"FourMiddle", bytes({0xF3, 0xBF, 0xBF, 0xBF}), 0},
        {"MixedValid", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC", 0},
        {"OverlongTwoC0", bytes({0xC0, 0x80}), 2},
        {"OverlongTwoC1", bytes({0xC1, 0xBF}), 2},
        {"OverlongThree", bytes({0xE0, 0x9F, 0xBF}), 3},
        {"OverlongThreeNul", bytes({0xE0, 0x80, 0x80}), 3},
        {"OverlongFour", bytes({0xF0, 0x8F, 0xBF, 0xBF}), 4},
        {"SurrogateLowest", bytes({0xED, 0xA0, 0x80}), 3},
        {"SurrogateHighest", bytes({0xED, 0xBF, 0xBF}), 3},
        {"SurrogatePair", bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), 6},
        {"AboveMaxF4", bytes({0xF4, 0x90, 0x80, 0x80}), 4},
        {"AboveMaxF5", bytes({0xF5, 0x80, 0x80, 0x80}), 4},
        {"LeadF8", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), 5},
        {"LeadFE", bytes({0xFE}), 1},
        {"LeadFF", bytes({0xFF}), 1},
        {"StrayContinuation", bytes({0x80}), 1},
        {"StrayContinuationHigh", bytes({0xBF}), 1},
        {"StrayAfterTwo", bytes({0xC3, 0xA9, 0xA9}), 1},
        {"StrayAfterFour", bytes({0xF0, 0x9F, 0x98, 0x80, 0x80}), 1},
        {"TwoCutByAscii", bytes({0xC3, 'x'}), 1},
        {"ThreeCutAfterOne", bytes({0xE2, 'x'}), 1},
        {"ThreeCutAfterTwo", bytes({0xE2, 0x82, 'x'}), 2},
        {"FourCutAfterThree", bytes({0xF0, 0x9F, 0x98, 'x'}), 3},
        {"LeadThenLead", bytes({0xC3, 0xC3, 0xA9}), 1},
        {"TwoAtEnd", bytes({0xC3}), 1},
        {"ThreeAtEnd", bytes({0xE2, 0x82}), 2},
        {"FourAtEnd", bytes({0xF0, 0x9F, 0x98}), 3},
        {"Latin1", "caf\xE9 na\xEFve", 2},
    };
    return table;
}

class Utf8Check : public ::testing::TestWithParam<Utf8Case> {};

// The case at each offset of ASCII (or valid multibyte) text of lengths
// around eight and sixteen bytes, so that it starts, straddles and ends each
// of the widths the scan reads at once, and ends the buffer.
TEST_P(Utf8Check, MatchesTheByteAtATimeCheckAtEveryOffset)
{
    const Utf8Case& c = GetParam();
    for (const std::string& fill : {std::string("x"), std::string("\xC3\xA9")}) {
        for (KoSize before = 0; before <= 34; ++before) {
            for (KoSize after : {0, 1, 7, 8, 15, 16, 17, 33}) {
                std::string text;
                while (text.size() < before)
                    text += fill;
                text += c.bytes;
                for (KoSize i = 0; i < after; ++i)
                    text += 'y';
                SCOPED_TRACE(std::to_string(before) + " before, " + std::to_string(after) + " after, fill "
                             + std::to_string(fill.size()));
                KoSize wantBad = 0;
                KoSize wantPrefix = 0;
                const std::string want = slowReplace(text, &wantBad, &wantPrefix);
                const auto* p = reinterpret_cast<const unsigned char*>(text.data());
                EXPECT_EQ(c.bad, wantBad);
                EXPECT_EQ(wantPrefix, utf8ValidPrefix(p, text.size()));
                EXPECT_EQ(wantBad, utf8InvalidCount(p, text.size()));
                std::vector<unsigned char> out(text.size() + 2 * wantBad + 16, 0xEE);
                KoSize bad = 0;
                const KoSize used = utf8CopyReplacing(p, text.size(), out.data(), &bad);
                EXPECT_EQ(wantBad, bad);
                ASSERT_EQ(want.size(), used);
                EXPECT_EQ(want, std::string(reinterpret_cast<const char*>(out.data()), used));
                EXPECT_EQ(0xEE, out[used]);  // nothing written past the output
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Utf8Check, ::testing::ValuesIn(cases()), [](const auto& p) {
    return std::string(p.param.name);
});

// Every lead byte with second, third and fourth bytes at the edges of the
// ranges that decide validity, every length the bytes could be cut to.
TEST(Utf8Sequence, EveryLeadByteAgreesWithTheDecodingCheck)
{
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xF4, 0xFF};
    unsigned char p[4];
    for (int lead = 0; lead < 256; ++lead) {
        p[0] = static_cast<unsigned char>(lead);
        for (unsigned char b1 : edges)
            for (unsigned char b2 : edges)
                for (unsigned char b3 : edges) {
                    p[1] = b1;
                    p[2] = b2;
                    p[3] = b3;
                    for (KoSize n = 1; n <= 4; ++n) {
                        ASSERT_EQ(slowSequence(p, n), utf8Sequence(p, n))
                            << lead << " " << int(b1) << " " << int(b2) << " " << int(b3) << " n " << n;
                        ASSERT_EQ(slowPrefix(p, n), utf8ValidPrefix(p, n)) << lead << " " << int(b1) << " n " << n;
                    }
                }
    }
}

// The held tail: the start of a sequence the next piece may complete.
TEST(Utf8CutTail, HoldsOnlyAnUnfinishedStart)
{
    const struct {
        std::string bytes;
        KoSize held;
    } rows[] = {
        {"", 0},
        {"ab", 0},
        {bytes({'a', 0xC3}), 1},
        {bytes({'a', 0xC3, 0xA9}), 0},
        {bytes({0xE2}), 1},
        {bytes({0xE2, 0x82}), 2},
        {bytes({0xE2, 0x82, 0xAC}), 0},
        {bytes({0xF0, 0x9F, 0x98}), 3},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), 0},
        {bytes({'a', 0x80}), 0},
        {bytes({0x80, 0x80, 0x80}), 0},
        {bytes({'a', 0xFF}), 0},
        {bytes({'a', 0xC0}), 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.held, utf8CutTail(reinterpret_cast<const unsigned char*>(r.bytes.data()), r.bytes.size()))
            << testing::PrintToString(r.bytes);
}

// An inner source that gives fixed pieces, each from its own buffer.
class PieceSource : public KoDataSource {
public:
    explicit PieceSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    int init() override { return 0; }
    int reset() override
    {
        next_ = 0;
        return 0;
    }
    int getData(const void** data, unsigned long* len, int* more) override
    {
        if (next_ >= pieces_.size()) {
            *data = nullptr;
            *len = 0;
            *more = 0;
            return 0;
        }
        last_ = pieces_[next_].data();
        *data = last_;
        *len = static_cast<unsigned long>(pieces_[next_].size());
        ++next_;
        *more = next_ < pieces_.size() ? 1 : 0;
        return 0;
    }
    int getData(void*, unsigned long, unsigned long*, int*) override { return 1; }
    const void* last() const { return last_; }

private:
    std::vector<std::string> pieces_;
    size_t next_ = 0;
    const void* last_ = nullptr;
};

// Reads the text source to its end; *inPlace counts pieces handed out as the inner source gave them.
std::string readAll(CloudTextSource& text, PieceSource& inner, int* inPlace)
{
    std::string out;
    *inPlace = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        const void* data = nullptr;
        unsigned long len = 0;
        int more = 0;
        EXPECT_EQ(0, text.getData(&data, &len, &more));
        if (len != 0) {
            out.append(static_cast<const char*>(data), len);
            if (data == inner.last())
                ++*inPlace;
        }
        if (more == 0)
            break;
    }
    return out;
}

// How many bytes the source's warnings said it replaced.
KoSize warnedBad(KoErrorList& errors)
{
    KoSize total = 0;
    for (KoSize i = 0; i < errors.getCount(); ++i) {
        // ODBC records keep their text in UTF-16; this text is ASCII.
        std::string text;
        for (const KoWChar* w = errors.getErrorAt(i)->getErrorTextW(); w != nullptr && *w != 0; ++w)
            text.push_back(*w < 0x80 ? static_cast<char>(*w) : '?');
        const size_t at = text.find(" bytes of column 3 are not UTF-8");
        EXPECT_NE(std::string::npos, at) << "[" << text << "]";
        size_t from = at;
        while (from > 0 && text[from - 1] >= '0' && text[from - 1] <= '9')
            --from;
        EXPECT_LT(from, at) << text;
        if (at != std::string::npos)
            total += std::strtoull(text.c_str() + from, nullptr, 10);
    }
    return total;
}

// The catalogue's text shows the warning's detail.
class StreamedUtf8 : public wiretest::WireTest, public ::testing::WithParamInterface<Utf8Case> {};

// Streamed text read in two pieces cut at every byte, and in pieces of one
// byte, comes out as the whole value checked at once, with as many bytes
// warned of; a valid piece goes through in place.
TEST_P(StreamedUtf8, PiecesCutAtEveryByteReadAsTheWholeValue)
{
    const Utf8Case& c = GetParam();
    const std::string text = "ab\xC3\xA9" + c.bytes + "\xE2\x82\xAC" "cd";
    KoSize wantBad = 0;
    KoSize prefix = 0;
    const std::string want = slowReplace(text, &wantBad, &prefix);
    std::vector<std::vector<std::string>> splits;
    for (size_t cut = 0; cut <= text.size(); ++cut)
        splits.push_back({text.substr(0, cut), text.substr(cut)});
    std::vector<std::string> ones;
    for (char b : text)
        ones.push_back(std::string(1, b));
    splits.push_back(ones);
    for (const auto& pieces : splits) {
        SCOPED_TRACE("first piece " + std::to_string(pieces[0].size()) + " of " + std::to_string(pieces.size()));
        clear();
        PieceSource inner(pieces);
        CloudTextSource source;
        source.bind(&inner, 3);
        int inPlace = 0;
        EXPECT_EQ(want, readAll(source, inner, &inPlace));
        EXPECT_EQ(wantBad, warnedBad(list));
        // Valid text is not copied: the first piece goes through in place, less
        // the start of a sequence it may end with.
        if (wantBad == 0 && pieces.size() == 2
            && pieces[0].size() > utf8CutTail(reinterpret_cast<const unsigned char*>(pieces[0].data()), pieces[0].size())) {
            EXPECT_GE(inPlace, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, StreamedUtf8, ::testing::ValuesIn(cases()), [](const auto& p) {
    return std::string(p.param.name);
});

} // namespace
