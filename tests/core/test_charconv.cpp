// Character converter, converter caches and lead-byte maps.
#include <gtest/gtest.h>

#include <unicode/ustring.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/charconv.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ucnvconv.h"
#include "test_error_scope.h"
#include "test_deadline.h"
#include "test_case_name.h"

namespace {

// Gives each test an error list of its own. The usual cycle is a call, onlyRecord() to check what
// it posted, then clear() before the next case, because onlyRecord() fails the test when records
// pile up.
class ConverterTest : public ::testing::Test {
protected:
    // Message number, SQLSTATE and ODBC number of the only record, or 0.
    unsigned short onlyRecord(std::string* state = nullptr, unsigned short* odbc = nullptr,
                              std::string* text = nullptr) {
        // Warnings count too: truncation and substitution are posted although the call succeeds.
        KoSize n = list->getErrorCount() + list->getWarningCount();
        EXPECT_LE(n, 1u);
        // With no record the output arguments keep what the caller put there, so callers start
        // them empty.
        if (n != 1) {
            return 0;
        }
        KoError* e = list->getErrorAt(0);
        // Five characters of SQLSTATE and the terminating zero.
        char s[6];
        e->getSqlState(s);
        if (state) {
            *state = s;
        }
        if (odbc) {
            *odbc = e->getOdbcErrorNumber();
        }
        if (text) {
            // A record without text becomes an empty string, so a later find fails the test rather
            // than reading through null.
            const unsigned char* t = e->getErrorText();
            *text = t ? reinterpret_cast<const char*>(t) : "";
        }
        return e->getMessageNumber();
    }
    void clear() {
        // The bound turns a count that never falls into a failure instead of a hang.
        for (long n = 0; list->getErrorCount() + list->getWarningCount() > 0; ++n) {
            ASSERT_LT(n, kotest::kLoopLimit) << "the list's counts never reach zero";
            // removeFirstError hands the record over, so it is deleted here.
            delete list->removeFirstError();
        }
    }
    // Declared before list, which takes its address from it during construction.
    ErrorListScope errors;
    KoErrorList* const list = &errors.list();
};

std::u16string fromUtf8(const std::string& s) {
    // UTF-16 never needs more units than UTF-8 needs bytes, so one unit per byte and one for the
    // terminator is enough room.
    std::u16string r(s.size() + 1, u'\0');
    int32_t n = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(&r[0], static_cast<int32_t>(r.size()), &n, s.data(), static_cast<int32_t>(s.size()), &err);
    r.resize(static_cast<std::size_t>(n));
    return r;
}

// The pointer belongs to s; a temporary string is good only until the end of the full expression.
const unsigned short* us(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.c_str()); }

// ---- handle cache ----

TEST_F(ConverterTest, HandleCacheReuseOrder) {
    KoICUHandleCache cache;
    ICUSubstitutionErrorInfo* info[4] = {};
    UConverter* c[4] = {};
    // Nothing is handed back between these calls, so the cache has to supply four converters for
    // one page.
    for (int i = 0; i < 4; ++i) {
        c[i] = cache.getHandleForKey(2252, &info[i]);
        ASSERT_NE(nullptr, c[i]);
        EXPECT_EQ(nullptr, info[i]);  // mode 0: no record
    }
    EXPECT_EQ(1u, cache.pageCount);
    cache.addAssoc(2252, c[0], info[0]);
    cache.addAssoc(2252, c[1], info[1]);
    ICUSubstitutionErrorInfo* got = nullptr;
    EXPECT_EQ(c[1], cache.getHandleForKey(2252, &got));  // the one handed back last
    EXPECT_EQ(c[0], cache.getHandleForKey(2252, &got));
    // The two lookups above took c[1] and c[0] out again, so all four are on loan here and none is
    // returned twice.
    for (int i = 0; i < 4; ++i) {
        cache.addAssoc(2252, c[i], info[i]);
    }
    EXPECT_EQ(3u, cache.pages[0].idleCount);  // the fourth was closed
    unsigned long mx = 0, mn = 0;
    cache.getCharSizes(2252, &mx, &mn);
    EXPECT_EQ(1u, mx);
    EXPECT_EQ(1u, mn);
    cache.clearCache();
    // Clearing drops the idle converters but leaves the page registered.
    EXPECT_EQ(0u, cache.pages[0].idleCount);
    EXPECT_EQ(1u, cache.pageCount);
    EXPECT_EQ(0u, list->getErrorCount());
}

TEST_F(ConverterTest, HandleCacheFullAndSizes) {
    KoICUHandleCache cache;
    unsigned long mx = 0, mn = 0;
    // The sizes of this page are answered without registering it, as the page count below shows.
    cache.getCharSizes(1014, &mx, &mn);
    EXPECT_EQ(2u, mx);
    EXPECT_EQ(2u, mn);
    EXPECT_EQ(0u, cache.pageCount);
    // A missing converter yields the sizes 2 and 1 and posts nothing; asking for sizes is not an
    // error.
    cache.getCharSizes(2000000001LL, &mx, &mn);  // ICU lacks it
    EXPECT_EQ(2u, mx);
    EXPECT_EQ(1u, mn);
    EXPECT_EQ(0u, cache.pageCount);
    EXPECT_EQ(0u, list->getErrorCount());
    // The minimum is optional: null is passed for it.
    cache.getCharSizes(17, &mx, nullptr);  // registers the page with one idle converter
    EXPECT_EQ(2u, mx);
    EXPECT_EQ(1u, cache.pageCount);
    EXPECT_EQ(1u, cache.pages[0].idleCount);
    // With page 17 registered above, these seven fill the cache to eight.
    const std::int64_t pages[] = {3, 4, 106, 2028, 2250, 2251, 2252};
    for (std::int64_t id : pages) {
        ICUSubstitutionErrorInfo* info = nullptr;
        UConverter* c = cache.getHandleForKey(id, &info);
        ASSERT_NE(nullptr, c) << id;
        cache.addAssoc(id, c, info);
    }
    EXPECT_EQ(8u, cache.pageCount);
    ICUSubstitutionErrorInfo* info = nullptr;
    // A full cache still lends a converter. It must not be touched after addAssoc, which closes it
    // instead of keeping it.
    UConverter* ninth = cache.getHandleForKey(38, &info);
    ASSERT_NE(nullptr, ninth);
    cache.addAssoc(38, ninth, info);  // closed: nowhere to keep it
    EXPECT_EQ(8u, cache.pageCount);
    cache.getCharSizes(2000005037LL, &mx, &mn);  // full cache, missing converter
    EXPECT_EQ(2u, mx);
    cache.getCharSizes(18, &mx, &mn);  // full cache: the converter's own sizes
    EXPECT_EQ(3u, mx);
    EXPECT_EQ(1u, mn);
    // Unlike a size query, asking for the converter itself posts an error, and the text names the
    // number.
    EXPECT_EQ(nullptr, cache.getHandleForKey(2000000000LL, &info));
    std::string state, text;
    EXPECT_EQ(KO_MSG_CONVERTER_NOT_FOUND, onlyRecord(&state, nullptr, &text));
    EXPECT_EQ("HY000", state);
    EXPECT_NE(std::string::npos, text.find("2000000000"));
}

// More pages than the cache registers: every page converts with its own
// converter and reports its own sizes, registered or not, on every pass.
TEST_F(ConverterTest, HandleCachePagesPastItsSize) {
    const struct {
        std::int64_t id;
        const char* text;      // UTF-8
        const char* expected;  // the page's bytes
        unsigned long maxSize;
    } pages[] = {
        {4, "caf\xC3\xA9", "caf\xE9", 1},
        {2252, "\xE2\x82\xAC" "5", "\x80" "5", 1},
        {2251, "\xD0\x96\xD1\x83\xD0\xBA", "\xC6\xF3\xEA", 1},
        {106, "\xC3\xA9", "\xC3\xA9", 3},
        {17, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B", 2},
        {38, "\xED\x95\x9C", "\xC7\xD1", 2},
        {2084, "\xD0\x96\xD1\x83\xD0\xBA", "\xF6\xD5\xCB", 1},
        {10, "\xCE\xB1\xCE\xB2", "\xE1\xE2", 1},
        {2025, "\xE4\xB8\xAD", "\xD6\xD0", 2},
    };
    // Should the cache ever grow to the table's length, the test would no longer reach the
    // unregistered case; this stops the build instead.
    static_assert(sizeof(pages) / sizeof(pages[0]) > KoICUHandleCache::kPages, "past the cache's size");
    KoICUHandleCache cache;
    // The first pass fills the cache; the later ones meet a mix of registered pages and pages that
    // found no room.
    for (int pass = 0; pass < 3; ++pass) {
        for (const auto& p : pages) {
            SCOPED_TRACE("page " + std::to_string(p.id) + " pass " + std::to_string(pass));
            unsigned long mx = 0, mn = 0;
            // The first pass asks for the sizes before any converter, the others after.
            if (pass == 0) {
                cache.getCharSizes(p.id, &mx, &mn);
                EXPECT_EQ(p.maxSize, mx);
                EXPECT_EQ(1u, mn);
            }
            ICUSubstitutionErrorInfo* info = nullptr;
            UConverter* conv = cache.getHandleForKey(p.id, &info);
            ASSERT_NE(nullptr, conv);
            const std::u16string wide = fromUtf8(p.text);
            char out[32] = {};
            UErrorCode err = U_ZERO_ERROR;
            // The output is compared as bytes with the table, so a converter lent for the wrong
            // page shows up even when the call succeeds.
            const int32_t n = ucnv_fromUChars(conv, out, sizeof out, reinterpret_cast<const UChar*>(wide.data()),
                                              static_cast<int32_t>(wide.size()), &err);
            EXPECT_FALSE(U_FAILURE(err));
            // The guard keeps a failed conversion from turning a negative length into a huge
            // string size.
            EXPECT_EQ(std::string(p.expected), std::string(out, static_cast<std::size_t>(n > 0 ? n : 0)));
            cache.addAssoc(p.id, conv, info);
            // Reset so that values left from the first query cannot satisfy the checks.
            mx = mn = 0;
            cache.getCharSizes(p.id, &mx, &mn);
            EXPECT_EQ(p.maxSize, mx);
            EXPECT_EQ(1u, mn);
        }
        // The ninth page must not push the count past the limit, nor displace a registered one.
        EXPECT_EQ(static_cast<std::uint64_t>(KoICUHandleCache::kPages), cache.pageCount);
    }
    EXPECT_EQ(0u, list->getErrorCount());
}

// A number that names no code page is refused with the number in the
// message, never converted with ICU's default converter.
TEST_F(ConverterTest, UnknownCodePageNumberIsRefused) {
    for (std::int64_t id : {107LL, 99999LL, 2000000002LL + 100000LL}) {
        SCOPED_TRACE(id);
        UErrorCode err = U_ZERO_ERROR;
        EXPECT_EQ(nullptr, ucnvOpenForId(id, &err));
        // The code ICU itself gives for a converter it cannot find, so callers need only one
        // check.
        EXPECT_EQ(U_FILE_ACCESS_ERROR, err);
        KoICUHandleCache cache;
        ICUSubstitutionErrorInfo* info = nullptr;
        EXPECT_EQ(nullptr, cache.getHandleForKey(id, &info));
        std::string state, text;
        EXPECT_EQ(KO_MSG_CONVERTER_NOT_FOUND, onlyRecord(&state, nullptr, &text));
        EXPECT_EQ("HY000", state);
        EXPECT_NE(std::string::npos, text.find(std::to_string(id))) << text;
        // The refusal through CharacterConverter below posts its own record, and onlyRecord()
        // accepts just one.
        clear();
        unsigned long mx = 0, mn = 0;
        cache.getCharSizes(id, &mx, &mn);  // no sizes of another page
        EXPECT_EQ(2u, mx);
        EXPECT_EQ(1u, mn);
        EXPECT_EQ(0u, cache.pageCount);
        // The same number by the second route: this class keeps its own handles and has to refuse
        // it as well.
        CharacterConverter conv;
        ASSERT_EQ(0, conv.initialize(1));
        UConverter* handle = nullptr;
        EXPECT_EQ(1, conv.getHandle(id, &handle));
        EXPECT_EQ(KO_MSG_CONVERTER_NOT_FOUND, onlyRecord(nullptr, nullptr, &text));
        EXPECT_NE(std::string::npos, text.find(std::to_string(id))) << text;
        clear();
    }
}

TEST_F(ConverterTest, HandleCacheSubstitutionRecords) {
    KoICUHandleCache cache;
    cache.setSubstitutionMode(2);
    cache.setEnableFallbackMapping(1);
    ICUSubstitutionErrorInfo* info = nullptr;
    UConverter* c = cache.getHandleForKey(4, &info);
    ASSERT_NE(nullptr, c);
    // Mode 2 lends a record along with the converter, where mode 0 gave null.
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(2, info->mode);
    const std::u16string text = u"a\u20acb";
    char out[8];
    long len = 0, used = 0;
    EXPECT_EQ(KO_CONVERT_OK, nyUCS2ToAnsi(out, sizeof(out), us(text), text.size(), &len, &used, c, 0));
    EXPECT_EQ(1, info->happened);
    // The literal is split because b is a hexadecimal digit: unsplit, the escape would swallow it.
    EXPECT_EQ(std::string("a\x1A" "b"), std::string(out, len));
    // Converter and record go back as a pair; the cache needs both to lend them again.
    cache.addAssoc(4, c, info);
    cache.clearCache();
}

// After the first substitution the handler leaves the converter to ICU's own
// substitution; taking the flag, or handing the converter back, puts it on
// again, so every conversion still tells whether it substituted.
TEST_F(ConverterTest, SubstitutionHandlerStepsAsideAndComesBack) {
    const std::u16string bad = u"a\u20acb\u20acc\u20ac";  // three substitutions in one conversion
    const std::u16string good = u"abc";
    // One step is one conversion on the same converter. Clean texts alternate with substituting
    // ones, so a flag left over from the step before would be seen.
    struct Step {
        const char* label;
        const std::u16string* text;
        bool handBack;  // to the cache and borrowed again before the next step
        bool substituted;
        const char* out;
    } steps[] = {
        {"first", &bad, false, true, "a\x1A" "b\x1A" "c\x1A"},
        {"clean after taking", &good, false, false, "abc"},
        {"again", &bad, true, true, "a\x1A" "b\x1A" "c\x1A"},
        {"clean after the cache", &good, false, false, "abc"},
        {"once more", &bad, false, true, "a\x1A" "b\x1A" "c\x1A"},
    };
    KoICUHandleCache cache;
    cache.setSubstitutionMode(2);
    ICUSubstitutionErrorInfo* info = nullptr;
    UConverter* c = cache.getHandleForKey(4, &info);
    ASSERT_NE(nullptr, c);
    ASSERT_NE(nullptr, info);
    for (const Step& s : steps) {
        char out[16];
        long len = 0, used = 0;
        EXPECT_EQ(KO_CONVERT_OK, nyUCS2ToAnsi(out, sizeof(out), us(*s.text), s.text->size(), &len, &used, c, 0))
            << s.label;
        EXPECT_EQ(std::string(s.out), std::string(out, len)) << s.label;
        // aside names the converter while the handler has stepped away from it. It has to be
        // checked before the next line, because taking the flag puts the handler back and clears
        // it.
        EXPECT_EQ(s.substituted ? c : nullptr, info->aside) << s.label;
        EXPECT_EQ(s.substituted, koTakeSubstitution(info)) << s.label;
        // Armed again: the converter's handler is ours.
        UConverterFromUCallback action = nullptr;
        const void* context = nullptr;
        ucnv_getFromUCallBack(c, &action, &context);
        // Compared as plain pointers, because the test framework cannot print function pointers
        // usefully.
        EXPECT_EQ(reinterpret_cast<void*>(&handleCharacterSubstitution), reinterpret_cast<void*>(action)) << s.label;
        EXPECT_EQ(info, context) << s.label;
        if (s.handBack) {
            // Substituted and not taken: the cache arms it for the next borrower.
            EXPECT_EQ(KO_CONVERT_OK, nyUCS2ToAnsi(out, sizeof(out), us(bad), bad.size(), &len, &used, c, 0));
            EXPECT_EQ(c, info->aside);
            cache.addAssoc(4, c, info);
            // The loan returns a converter and its record together, so both variables are
            // replaced.
            c = cache.getHandleForKey(4, &info);
            ASSERT_NE(nullptr, c);
            EXPECT_EQ(nullptr, info->aside);
            EXPECT_EQ(0, info->happened);
        }
    }
    // A record shared by several converters never steps aside; failing mode stops at the character.
    CharacterConverter shared;
    ASSERT_EQ(0, shared.initialize(31));
    shared.setSubstitutionMode(2);
    char out[16];
    long len = 0, used = 0;
    EXPECT_EQ(0, shared.nyUCS2ToAnsi(out, sizeof(out), us(bad), bad.size(), &len, &used, 4, 0));
    EXPECT_EQ(nullptr, shared.substitution.aside);
    // The shared conversion posted its substitution warning; it is removed before the rest of the
    // test goes on.
    clear();
    cache.addAssoc(4, c, info);
    cache.clearCache();
    KoICUHandleCache failing;
    // In mode 1 the first euro sign ends the conversion, so there is no later substitution to step
    // aside for.
    failing.setSubstitutionMode(1);
    c = failing.getHandleForKey(4, &info);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(KO_CONVERT_OK, nyUCS2ToAnsi(out, sizeof(out), us(bad), bad.size(), &len, &used, c, 0));
    EXPECT_EQ(nullptr, info->aside);
    failing.addAssoc(4, c, info);
    failing.clearCache();
    clear();
}

// ---- lead-byte maps and whole-character counts ----

TEST_F(ConverterTest, LeadByteMapsAndCounts) {
    KoICUHandleCache handles;
    KoPCU8Cache maps;
    unsigned long out = 99;
    // Without a converter the count depends on a map already made for the page; none exists yet,
    // so the call returns 1. The same kind of call succeeds further down, once the map is there.
    EXPECT_EQ(1, getCountOfBytes(&maps, 17, reinterpret_cast<const unsigned char*>("ab"), 2, &out));
    const unsigned char* sjis = nullptr;
    ASSERT_EQ(0, getPossibleLeadByteMap(&maps, &handles, 17, &sjis));
    EXPECT_EQ(1, sjis[0x82]);
    EXPECT_EQ(1, sjis[0x88]);
    EXPECT_EQ(0, sjis['a']);
    EXPECT_EQ(0, sjis[0xB1]);  // half-width katakana
    const unsigned char* again = nullptr;
    ASSERT_EQ(0, getPossibleLeadByteMap(&maps, &handles, 17, &again));
    // The same pointer shows that the map was kept and not built a second time.
    EXPECT_EQ(sjis, again);
    int lead = -1;
    EXPECT_EQ(0, isPossibleLeadByte(&maps, 17, 0x82, &lead));
    EXPECT_EQ(1, lead);
    // No map was made for page 38, and this call does not make one.
    EXPECT_EQ(1, isPossibleLeadByte(&maps, 38, 0x82, &lead));
    ASSERT_EQ(0, getPossibleLeadByteMap(&maps, &handles, 18, &again));   // EUC-JP
    ASSERT_EQ(0, getPossibleLeadByteMap(&maps, &handles, 114, &again));  // GB18030

    // whole is the number of bytes up to the end of the last complete character. For page 17 and
    // "a\x82" it is 1, since 0x82 leads a pair whose second byte is absent; for "a\x88\x9F" it is
    // 3.
    struct Case {
        std::int64_t id;
        std::string data;
        unsigned long whole;
    } cases[] = {
        {17, "a\x82", 1},
        {17, "\x82", 0},
        {17, "a", 1},
        {17, "a\x88\x9F", 3},  // the trail byte 0x9F also leads
        {17, "\x88\x9F\x88", 2},
        {17, "\x88\x9F\x88\x9F\x82\xA0", 6},
        {17, "ab\xB1", 3},
        {18, "a\xA4\xA2\xA4", 3},
        {18, "a\x8F\xB0\xA1", 4},  // three-byte character
        {18, "a\x8F\xB0", 1},
        {114, "a\x81\x30\x81\x30", 5},
        {114, "a\x81\x30\x81", 1},
        {114, "a\xD6\xD0", 3},
        {4, "a\xE9", 2},
        {17, "", 0},
    };
    for (const Case& c : cases) {
        ICUSubstitutionErrorInfo* info = nullptr;
        UConverter* conv = handles.getHandleForKey(c.id, &info);
        ASSERT_NE(nullptr, conv);
        // A value no case expects, so that the cases with 0 pass only if the call really writes
        // its result.
        out = 99;
        EXPECT_EQ(0, getCountOfBytes(&maps, conv, c.id, reinterpret_cast<const unsigned char*>(c.data.data()),
                                     c.data.size(), &out));
        EXPECT_EQ(c.whole, out) << c.id << " " << c.data.size();
        // The converter is left ready for a normal conversion.
        unsigned short units[8];
        long n = 0, used = 0;
        // A lead byte still pending inside the converter would swallow this 'a'; exactly one unit
        // has to come out.
        EXPECT_EQ(KO_CONVERT_OK, nyAnsiToUCS2(units, 8, "a", 1, &n, &used, conv, 0));
        EXPECT_EQ(1, n);
        handles.addAssoc(c.id, conv, info);
    }
    // Without a converter the map alone decides (double-byte pages).
    out = 0;
    EXPECT_EQ(0, getCountOfBytes(&maps, 17, reinterpret_cast<const unsigned char*>("a\x88\x9F"), 3, &out));
    EXPECT_EQ(3u, out);
    unsigned long bytes = 0, chars = 0;
    // The cut lead byte at the end is left out of the bytes but counted as a character: 'a', the
    // pair and 0x82 make 3.
    EXPECT_EQ(0, getCounts(&maps, 17, reinterpret_cast<const unsigned char*>("a\x88\x9F\x82"), 4, &bytes, &chars));
    EXPECT_EQ(3u, bytes);
    EXPECT_EQ(3u, chars);
    // Four bytes, three characters: a, b and one pair.
    EXPECT_EQ(0, getCountOfChars(&maps, 17, reinterpret_cast<const unsigned char*>("ab\x82\xA0"), 4, &chars));
    EXPECT_EQ(3u, chars);
    EXPECT_EQ(0u, list->getErrorCount());
}

TEST(LeadByteMap, ConverterStillSubstitutesAfterwards) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("Shift_JIS", &err);
    ASSERT_FALSE(U_FAILURE(err));
    const unsigned char* map = nullptr;
    // Runs on a bare ICU converter with no cache around it, so whatever the map building changes
    // on the converter is visible afterwards.
    ASSERT_EQ(0, generateLeadByteMap(conv, &map));
    // ICU's own callback is back: an unassigned byte is substituted, not an error.
    unsigned short units[8];
    long n = 0, used = 0;
    // 0x82 0xA0 is U+3042; the single 0xA0 after it has no character in Shift_JIS, and the call
    // must still succeed.
    EXPECT_EQ(KO_CONVERT_OK, nyAnsiToUCS2(units, 8, "\x82\xA0\xA0", 3, &n, &used, conv, 0));
    EXPECT_EQ(0x3042, units[0]);
    ucnv_close(conv);
    // Outside a cache the map belongs to the caller, and it does not depend on the converter
    // closed just before.
    ucnv_free(map);
}

TEST(Utf8Counts, WholeCharacters) {
    // Only a sequence cut off at the end is left out: in "abc\xE2\x82" the byte 0xE2 announces
    // three bytes and two are there, so 3 remain. Stray continuation bytes start nothing that
    // could be cut, so "a" and four of them count as 5.
    struct {
        const char* text;
        unsigned long whole;
    } cases[] = {
        {"", 0},     {"abc", 3},        {"abc\xE2\x82", 3}, {"abc\xE2\x82\xAC", 6},
        {"\xE2", 0}, {"a\xF0\x9F\x98\x80", 5}, {"a\xF0\x9F\x98", 1}, {"\xC3\xA9", 2},
        {"\xC3", 0}, {"a\x80\x80\x80\x80", 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.whole, getCountOfUTF8Bytes(reinterpret_cast<const unsigned char*>(c.text), std::strlen(c.text)))
            << c.text;
    }
}

// ---- CharacterConverter ----

struct RoundTrip {
    std::int64_t id;
    // Must be text the page can hold in full: the test stops if the first conversion posts any
    // message.
    const char* utf8;
};

class CharacterRoundTrip : public ConverterTest, public ::testing::WithParamInterface<RoundTrip> {};

// UTF-16 into the code page at every output size, and back.
TEST_P(CharacterRoundTrip, EveryOutputSize) {
    const RoundTrip& c = GetParam();
    CharacterConverter conv;
    ASSERT_EQ(0, conv.initialize(31));
    const std::u16string text = fromUtf8(c.utf8);
    char full[128];
    long fullLen = 0, used = 0;
    // The full conversion is the reference for everything below, hence the fatal checks: comparing
    // with a failed one would mean nothing.
    ASSERT_EQ(0, conv.nyUCS2ToAnsi(full, sizeof(full), us(text), text.size(), &fullLen, &used, c.id, 0));
    ASSERT_EQ(0u, list->getErrorCount() + list->getWarningCount());
    ASSERT_GT(fullLen, 0);
    for (long size = 0; size <= fullLen; ++size) {
        char out[140];
        // The pattern marks untouched bytes. The output starts at out + 4, so the bytes right
        // before and right behind it are watched at each size.
        std::memset(out, 0x5A, sizeof(out));
        long len = -1;
        int rc = conv.nyUCS2ToAnsi(out + 4, size, us(text), text.size(), &len, &used, c.id, 0);
        EXPECT_EQ(0x5A, out[3]);
        // Holds even when the text fits exactly, so no terminating zero may be written behind a
        // full buffer.
        EXPECT_EQ(0x5A, out[4 + size]) << "past the buffer at size " << size;
        std::string state;
        // No room at all is an error with return value 1, whereas too little room is a success
        // with warning 01004.
        if (size == 0) {
            EXPECT_EQ(1, rc);
            EXPECT_EQ(KO_MSG_CONVERSION_FAILED, onlyRecord(&state));
            EXPECT_EQ("HY000", state);
        } else if (size < fullLen) {
            EXPECT_EQ(0, rc) << size;
            EXPECT_EQ(KO_MSG_CONVERSION_TRUNCATED, onlyRecord(&state)) << size;
            EXPECT_EQ("01004", state);
            // The length is only bounded, because a multibyte character need not end where the
            // buffer does; what was written has to be a prefix of the full result.
            ASSERT_LE(len, size);
            EXPECT_EQ(0, std::memcmp(out + 4, full, static_cast<std::size_t>(len))) << size;
        } else {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(0, onlyRecord());
            EXPECT_EQ(fullLen, len);
        }
        clear();
    }
    // The way back is measured in UTF-16 units, not bytes, so the untouched pattern reads 0x5A5A.
    for (long units = 0; units <= static_cast<long>(text.size()); ++units) {
        unsigned short back[140];
        std::memset(back, 0x5A, sizeof(back));
        long n = -1;
        int rc = conv.nyAnsiToUCS2(back + 2, units, full, fullLen, &n, &used, c.id, 0);
        EXPECT_EQ(0x5A5A, back[2 + units]) << "past the buffer at " << units;
        if (units == 0) {
            EXPECT_EQ(1, rc);
        } else if (units < static_cast<long>(text.size())) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(KO_MSG_CONVERSION_TRUNCATED, onlyRecord());
            EXPECT_EQ(text.substr(0, static_cast<std::size_t>(n)),
                      std::u16string(reinterpret_cast<char16_t*>(back + 2), static_cast<std::size_t>(n)));
        } else {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(0, onlyRecord());
            EXPECT_EQ(text, std::u16string(reinterpret_cast<char16_t*>(back + 2), static_cast<std::size_t>(n)));
            // Checked only for the complete conversion, where the whole source must have been
            // consumed.
            EXPECT_EQ(fullLen, used);
        }
        clear();
    }
    // And through UTF-8.
    unsigned char utf8[128];
    long len8 = 0;
    // This output is the input of the next conversion, so a wrong length here would spoil that one
    // too.
    ASSERT_EQ(0, conv.nyAnsiToUTF8(utf8, sizeof(utf8), reinterpret_cast<unsigned char*>(full), fullLen, &len8, &used, c.id));
    EXPECT_EQ(std::string(c.utf8), std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len8)));
    unsigned char again[128];
    long lenA = 0;
    ASSERT_EQ(0, conv.nyUTF8ToAnsi(again, sizeof(again), utf8, len8, &lenA, &used, c.id));
    // Compared with explicit lengths: in UTF-16 output an ASCII letter carries a zero byte that
    // would end a C string.
    EXPECT_EQ(std::string(full, fullLen), std::string(reinterpret_cast<char*>(again), static_cast<std::size_t>(lenA)));
    EXPECT_EQ(0u, list->getErrorCount() + list->getWarningCount());
}

// Several rows hold a character above U+FFFF, which takes two UTF-16 units, so the size loops also
// stop between the two halves of a pair.
INSTANTIATE_TEST_SUITE_P(
    Pages, CharacterRoundTrip,
    ::testing::Values(RoundTrip{4, "Caf\xC3\xA9 \xC3\xBF"},
                      RoundTrip{2252, "\xE2\x82\xAC 5 \xE2\x80\x98q\xE2\x80\x99"},
                      RoundTrip{106, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      RoundTrip{1014, "a\xC3\xA9\xF0\x9F\x98\x80"},
                      RoundTrip{1013, "a\xC3\xA9\xF0\x9F\x98\x80"},
                      RoundTrip{17, "ab\xE3\x81\x82\xE3\x82\xA2z"},
                      RoundTrip{38, "x\xED\x95\x9C\xEA\xB8\x80"},
                      RoundTrip{114, "a\xE4\xB8\xAD\xF0\xA0\x80\x80\xC3\xA9"},
                      RoundTrip{2028, "AZ az 09 @!"}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             // Test names have to be unique within the suite, so a page number may
                             // appear in only one row.
                             return "CodePage" + std::to_string(c.id);
                         });

TEST_F(ConverterTest, SubstitutionModes) {
    const std::u16string text = u"a\u20acb";  // the euro sign is not in Latin-1
    // Mode 0 substitutes silently, mode 2 substitutes and warns, mode 1 fails. The last row gives
    // two bytes of room to a result of three, where substitution and truncation meet.
    struct Case {
        int mode;
        long size;
        int rc;
        unsigned short msg;
        const char* state;
        unsigned short odbc;
    } cases[] = {
        {0, 8, 0, 0, "", 0},
        {2, 8, 0, KO_MSG_CONVERSION_SUBSTITUTED, "01000", 2},
        {1, 8, 1, KO_MSG_CONVERSION_FAILED, "HY000", 60},
        {2, 2, 0, KO_MSG_CONVERSION_SUBSTITUTED, "01000", 2},  // truncated as well: one warning
    };
    for (const Case& c : cases) {
        CharacterConverter conv;
        ASSERT_EQ(0, conv.initialize(31));
        conv.setSubstitutionMode(c.mode);
        char out[8];
        long len = 0, used = 0;
        EXPECT_EQ(c.rc, conv.nyUCS2ToAnsi(out, c.size, us(text), text.size(), &len, &used, 4, 0)) << c.mode;
        std::string state;
        unsigned short odbc = 0;
        EXPECT_EQ(c.msg, onlyRecord(&state, &odbc)) << c.mode;
        // Without a record there is no state or number to compare.
        if (c.msg) {
            EXPECT_EQ(c.state, state);
            EXPECT_EQ(c.odbc, odbc);
        }
        // Mode 1 has no complete output, and the two-byte row is cut, so neither can be compared
        // with the full text.
        if (c.mode != 1 && c.size == 8) {
            EXPECT_EQ(std::string("a\x1A" "b"), std::string(out, len));
        }
        // The flag must be down after each call, a failed one included, or the next conversion
        // would report a substitution that it did not make.
        EXPECT_EQ(0, conv.substitution.happened);
        clear();
    }
}

TEST_F(ConverterTest, HandlesAndShortcuts) {
    CharacterConverter conv;
    ASSERT_EQ(0, conv.initialize(1));  // the caches grow past their first room
    UConverter* a = nullptr;
    UConverter* b = nullptr;
    UConverter* again = nullptr;
    ASSERT_EQ(0, conv.getHandle(2252, &a));
    ASSERT_EQ(0, conv.getHandle(2252, &again));
    EXPECT_EQ(a, again);
    ASSERT_EQ(0, conv.getHandle(4, &b));
    EXPECT_NE(a, b);
    // The request for page 4 came in between, so this answer cannot come from remembering just the
    // last identifier.
    ASSERT_EQ(0, conv.getHandle(2252, &again));
    EXPECT_EQ(a, again);
    // Four lookups of two pages: repeated ones add no entry.
    EXPECT_EQ(2u, conv.idCache.count);
    // Identifier 0: ICU's default converter.
    UConverter* def = nullptr;
    ASSERT_EQ(0, conv.getHandle(0, &def));
    ASSERT_NE(nullptr, def);
    unsigned short units[4];
    long n = 0;
    EXPECT_EQ(0, conv.nyAnsiToUCS2(units, 4, "ab", 2, &n, 0, 0));
    EXPECT_EQ(2, n);
    // By name, with the cache's own copy in the shortcut.
    const unsigned char name[] = "windows-1252";
    UConverter* byName = nullptr;
    // The length excludes the terminating zero.
    ASSERT_EQ(0, conv.getHandle(name, sizeof(name) - 1, &byName));
    // The caller's buffer may be gone by the next lookup, so the shortcut must not point into it.
    EXPECT_NE(name, conv.lastName);
    UConverter* byName2 = nullptr;
    ASSERT_EQ(0, conv.getHandle(name, sizeof(name) - 1, &byName2));
    EXPECT_EQ(byName, byName2);
    EXPECT_EQ(0u, list->getErrorCount());
    // A table row whose converter ICU lacks.
    UConverter* none = nullptr;
    // The failing lookups come after the count of zero errors above, so each record found here
    // belongs to the call just made.
    EXPECT_EQ(1, conv.getHandle(2000000000LL, &none));
    std::string state, text;
    EXPECT_EQ(KO_MSG_CONVERTER_NOT_FOUND, onlyRecord(&state, nullptr, &text));
    EXPECT_EQ("HY000", state);
    EXPECT_NE(std::string::npos, text.find("2000000000"));
    clear();
    const unsigned char bad[] = "no-such-converter";
    EXPECT_EQ(1, conv.getHandle(bad, sizeof(bad) - 1, &none));
    EXPECT_EQ(KO_MSG_CONVERTER_NOT_FOUND, onlyRecord(nullptr, nullptr, &text));
    EXPECT_NE(std::string::npos, text.find("no-such-converter"));
    clear();
    EXPECT_EQ(2, conv.nyMaxCharSize(17));
    EXPECT_EQ(1, conv.nyMinCharSize(17));
    // Here a missing converter gives 0, while the handle cache's size query answers 2. What the
    // call may have posted is cleared next.
    EXPECT_EQ(0, conv.nyMaxCharSize(2000000001LL));
    clear();
    int lead = -1;
    EXPECT_EQ(0, conv.isPossibleLeadByte(17, 0x82, &lead));
    EXPECT_EQ(1, lead);
    EXPECT_EQ(0, conv.isPossibleLeadByte(17, 'a', &lead));
    EXPECT_EQ(0, lead);
    conv.setEnableFallbackMapping(1);
    EXPECT_EQ(1, conv.fallback);
}

TEST_F(ConverterTest, Utf8Sources) {
    CharacterConverter conv;
    ASSERT_EQ(0, conv.initialize(31));
    const unsigned char src[] = "abcdef";
    unsigned char out[8];
    std::memset(out, 0x5A, sizeof(out));
    long len = 0, used = 0;
    // Length -1 means the source ends at its terminating zero. Page 106 is UTF-8 already, so four
    // bytes of room take four bytes of source.
    EXPECT_EQ(0, conv.nyAnsiToUTF8(out, 4, src, -1, &len, &used, 106));
    EXPECT_EQ(4, len);
    EXPECT_EQ(4, used);
    EXPECT_EQ(0, std::memcmp(out, "abcd", 4));
    // The output was filled completely, so no zero was written behind it.
    EXPECT_EQ(0x5A, out[4]);
    std::string state;
    EXPECT_EQ(KO_MSG_CONVERSION_TRUNCATED, onlyRecord(&state));
    EXPECT_EQ("01004", state);
    clear();
    EXPECT_EQ(0, conv.nyAnsiToUTF8(out, 8, src, 6, &len, &used, 106));
    // The bytes behind the text held the fill pattern, so the zero that ends this string was
    // written by the call, which had room for it.
    EXPECT_STREQ("abcdef", reinterpret_cast<char*>(out));
    // UTF-16LE source: the bytes used count the units behind whole characters.
    const std::u16string wide = u"a\U0001F600b";
    unsigned char u8[16];
    EXPECT_EQ(0, conv.nyAnsiToUTF8(u8, sizeof(u8), reinterpret_cast<const unsigned char*>(wide.data()),
                                   static_cast<long>(wide.size() * 2), &len, &used, 1014));
    // Four units, 8 bytes, become 1 + 4 + 1 = 6 bytes of UTF-8.
    EXPECT_EQ(6, len);
    EXPECT_EQ(8, used);
    EXPECT_EQ(0, conv.nyAnsiToUTF8(u8, 4, reinterpret_cast<const unsigned char*>(wide.data()),
                                   static_cast<long>(wide.size() * 2), &len, &used, 1014));
    // With room for four, the length is still the 6 bytes the whole text needs, not what was
    // written. The emoji would end at byte 5, so only 'a' was taken: one unit, 2 bytes used.
    EXPECT_EQ(6, len);
    EXPECT_EQ(2, used);
    EXPECT_EQ(KO_MSG_CONVERSION_TRUNCATED, onlyRecord());
    clear();
    // One-output forms.
    unsigned char latin[8];
    EXPECT_EQ(0, conv.nyUTF8ToAnsi(latin, sizeof(latin), reinterpret_cast<const unsigned char*>("\xC3\xA9t\xC3\xA9"), 5, &len, 4));
    // Five bytes of UTF-8 hold three characters, one byte each in Latin-1; the string comparison
    // after it relies on the terminating zero.
    EXPECT_EQ(3, len);
    EXPECT_STREQ("\xE9t\xE9", reinterpret_cast<char*>(latin));
    EXPECT_EQ(0, conv.nyAnsiToUTF8(u8, sizeof(u8), latin, 3, &len, 4));
    EXPECT_STREQ("\xC3\xA9t\xC3\xA9", reinterpret_cast<char*>(u8));
    // Both forms, by number and by name, are checked for success and for posting nothing; the
    // resulting bytes are not compared.
    EXPECT_EQ(0, conv.nyCpgToCpg(latin, sizeof(latin), reinterpret_cast<const unsigned char*>("\x80"), 1, &len, 2252, 2250));
    EXPECT_EQ(0, conv.nyCpgToCpg(latin, sizeof(latin), reinterpret_cast<const unsigned char*>("\x80"), 1, &len, &used,
                                 reinterpret_cast<const unsigned char*>("windows-1252"),
                                 reinterpret_cast<const unsigned char*>("ibm-37")));
    EXPECT_EQ(0u, list->getErrorCount() + list->getWarningCount());
}

TEST_F(ConverterTest, CheckTables) {
    // Maps ICU's codes to return value and message. ICU counts an overflow and an illegal
    // character as failures, yet here both return 0 with a warning. An invalid character, whose
    // name is easily confused with the illegal one, returns 1.
    struct {
        int code;
        int rc;
        unsigned short msg;
        const char* state;
    } icu[] = {
        {U_ZERO_ERROR, 0, 0, ""},
        {U_FILE_ACCESS_ERROR, 1, KO_MSG_CONVERTER_NOT_FOUND, "HY000"},
        {U_ILLEGAL_CHAR_FOUND, 0, KO_MSG_CONVERSION_SUBSTITUTED, "01000"},
        {U_INVALID_TABLE_FORMAT, 1, KO_MSG_CONVERSION_TABLE, "HY000"},
        {U_INVALID_TABLE_FILE, 1, KO_MSG_CONVERSION_TABLE, "HY000"},
        {U_BUFFER_OVERFLOW_ERROR, 0, KO_MSG_CONVERSION_TRUNCATED, "01004"},
        {U_INVALID_CHAR_FOUND, 1, KO_MSG_CONVERSION_FAILED, "HY000"},
        {U_AMBIGUOUS_ALIAS_WARNING, 0, 0, ""},
    };
    for (const auto& c : icu) {
        std::string state;
        EXPECT_EQ(c.rc, checkICUreturn(static_cast<UErrorCode>(c.code))) << c.code;
        EXPECT_EQ(c.msg, onlyRecord(&state)) << c.code;
        // Rows without a message have no SQLSTATE to look at.
        if (c.msg) {
            EXPECT_EQ(c.state, state);
        }
        clear();
    }
    // The library's own results lead to the same messages as the ICU codes above; only truncation
    // and substitution let the caller go on with a warning.
    struct {
        KoConvertReturn result;
        int rc;
        unsigned short msg;
    } ny[] = {{KO_CONVERT_OK, 0, 0},
              {KO_CONVERT_TRUNCATED, 0, KO_MSG_CONVERSION_TRUNCATED},
              {KO_CONVERT_SUBSTITUTED, 0, KO_MSG_CONVERSION_SUBSTITUTED},
              {KO_CONVERT_FAILED, 1, KO_MSG_CONVERSION_FAILED},
              {KO_CONVERT_ILLEGAL, 1, KO_MSG_CONVERSION_TABLE},
              {KO_CONVERT_NOT_FOUND, 1, KO_MSG_CONVERTER_NOT_FOUND}};
    for (const auto& c : ny) {
        EXPECT_EQ(c.rc, checkNYreturn(c.result));
        EXPECT_EQ(c.msg, onlyRecord());
        clear();
    }
}

}  // namespace
