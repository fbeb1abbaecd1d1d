#include "odbc/convert/cpxlate.h"

#include <cstdio>
#include <cstring>

#include <unicode/ucnv.h>

#include "core/charconv.h"
#include "core/cpconv.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/convert/convctx.h"
#include "odbc/convert/convmsgno.h"
#include "odbc/diag/baseerr.h"

namespace {

const std::uint64_t kScratch = 256;
const int kPivotUnits = 1024;

bool isUtf16(std::int64_t cp) { return cp == KO_PAGE_UTF16BE || cp == KO_PAGE_UTF16LE || cp == KO_PAGE_UTF16; }

std::int64_t absolute(std::int64_t cp) { return cp < 0 ? -cp : cp; }

// A converter lent by the cache, given back on every path.
struct Lent {
    Lent(KoICUHandleCache* c, std::int64_t cp) : cache(c), id(cp) { conv = cache->getHandleForKey(id, &info); }
    ~Lent()
    {
        // What a conversion left unreported goes with it, not to the next.
        if (info != nullptr)
            info->happened = 0;
        if (conv != nullptr) {
            ucnv_resetToUnicode(conv);
            ucnv_resetFromUnicode(conv);
            cache->addAssoc(id, conv, info);
        }
    }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    // Whether this side substituted since the last take; takes the flag
    // (and gives a stepped-aside handler back).
    bool takeSubstitution() { return koTakeSubstitution(info); }
    KoICUHandleCache* cache;
    std::int64_t id;
    UConverter* conv = nullptr;
    ICUSubstitutionErrorInfo* info = nullptr;
};

// The blank of a code page as its bytes.
bool isBlankUnitAt(std::int64_t cp, bool negative, const unsigned char* p, std::uint64_t width)
{
    if (width == 2)
        return cp == KO_PAGE_UTF16BE ? (p[0] == 0 && p[1] == 0x20) : (p[0] == 0x20 && p[1] == 0);
    return p[0] == (negative ? 0x40 : 0x20);
}

bool allBlanks(std::int64_t cp, bool negative, const unsigned char* p, std::uint64_t n)
{
    const std::uint64_t w = isUtf16(cp) ? 2 : 1;
    if (n % w != 0)
        return false;
    for (std::uint64_t i = 0; i < n; i += w)
        if (!isBlankUnitAt(cp, negative, p + i, w))
            return false;
    return true;
}

// Bytes of the first n that hold whole characters of the code page.
std::uint64_t wholeCharacters(KoICUHandleCache* info, std::int64_t cp, const unsigned char* p, std::uint64_t n)
{
    if (isUtf16(cp)) {
        n &= ~static_cast<std::uint64_t>(1);
        if (n >= 2) {
            const unsigned unit = cp == KO_PAGE_UTF16BE ? (p[n - 2] << 8) | p[n - 1] : (p[n - 1] << 8) | p[n - 2];
            if (unit >= 0xD800 && unit <= 0xDBFF)
                n -= 2;
        }
        return n;
    }
    if (cp == KO_PAGE_UTF8)
        return getCountOfUTF8Bytes(p, static_cast<unsigned long>(n));
    unsigned long maxSize = 1, minSize = 1;
    info->getCharSizes(cp, &maxSize, &minSize);
    if (maxSize <= 1 || n == 0)
        return n;
    if (maxSize == minSize)
        return n - n % maxSize;
    // Other multibyte code pages: what a decoder keeps pending at the end
    // is an incomplete character.
    Lent decoder(info, cp);
    if (decoder.conv == nullptr) {
        KoErrorKeeper::clearLastError();
        return n;
    }
    UChar scratch[kPivotUnits];
    const char* src = reinterpret_cast<const char*>(p);
    const char* const end = src + n;
    UErrorCode err = U_ZERO_ERROR;
    do {
        err = U_ZERO_ERROR;
        UChar* out = scratch;
        ucnv_toUnicode(decoder.conv, &out, scratch + kPivotUnits, &src, end, nullptr, 0, &err);
    } while (err == U_BUFFER_OVERFLOW_ERROR);
    UErrorCode pendErr = U_ZERO_ERROR;
    const std::int32_t pending = ucnv_toUCountPending(decoder.conv, &pendErr);
    if (U_FAILURE(pendErr) || pending <= 0)
        return n;
    return n - static_cast<std::uint64_t>(pending);
}

// Identical code pages: a copy cut back to whole characters.
void copySame(KoICUHandleCache* info, std::int64_t cp, const unsigned char* src, std::uint64_t len, unsigned char* dst,
              std::uint64_t room, std::uint64_t* kept, bool* cut)
{
    std::uint64_t n = len < room ? len : room;
    *cut = len > room;
    if (n != 0)
        std::memmove(dst, src, static_cast<size_t>(n));
    if (*cut)
        n = wholeCharacters(info, cp, dst, n);
    *kept = n;
}

// UTF-16BE to LE or back: whole units with their bytes exchanged.
void copySwapped(const unsigned char* src, std::uint64_t len, unsigned char* dst, std::uint64_t room, std::int64_t tcp,
                 std::uint64_t* kept, bool* cut)
{
    std::uint64_t n = (len < room ? len : room) & ~static_cast<std::uint64_t>(1);
    *cut = len > room || (len & 1) != 0;
    for (std::uint64_t i = 0; i < n; i += 2) {
        const unsigned char a = src[i];
        dst[i] = src[i + 1];
        dst[i + 1] = a;
    }
    if (*cut)
        n = wholeCharacters(nullptr, tcp, dst, n);
    *kept = n;
}

// What happens to the text left over when the target fills.
enum RestMode { REST_DROP, REST_COUNT, REST_BLANKS };

// Source to target through a UTF-16 pivot. On return *written is what the
// target received, *overflow tells whether text was left, and with
// REST_COUNT *rest is the bytes that text needs; with REST_BLANKS
// *restBlank tells whether it is blanks only. 1 after an ICU failure posted.
int pivotConvert(KoICUHandleCache* info, std::int64_t scp, std::int64_t tcp, bool targetNegative,
                 const unsigned char* source, std::uint64_t length, unsigned char* target, std::uint64_t room,
                 RestMode mode, std::uint64_t* written, bool* overflow, std::uint64_t* rest, bool* restBlank)
{
    *written = 0;
    *overflow = false;
    *rest = 0;
    *restBlank = true;
    Lent from(info, scp);
    if (from.conv == nullptr)
        return 1;
    Lent to(info, tcp);
    if (to.conv == nullptr)
        return 1;
    UChar pivot[kPivotUnits];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    static const char emptySource[1] = {0};
    const char* src = source != nullptr ? reinterpret_cast<const char*>(source) : emptySource;
    const char* const srcEnd = source != nullptr ? src + length : src;
    char none[1];
    char* const start = target != nullptr ? reinterpret_cast<char*>(target) : none;
    if (target == nullptr)
        room = 0;
    char* dst = start;
    UErrorCode err = U_ZERO_ERROR;
    // A target that opens its text with a designator (ISO-2022-KR's
    // ESC $ ) C) keeps it from its reset for the first ucnv_fromUnicode;
    // ucnv_convertEx, resetting on its own, would leave it out.
    ucnv_resetToUnicode(from.conv);
    ucnv_resetFromUnicode(to.conv);
    const UChar* noUnits = pivot;
    ucnv_fromUnicode(to.conv, &dst, start + room, &noUnits, pivot, nullptr, 0, &err);
    if (U_SUCCESS(err))
        ucnv_convertEx(to.conv, from.conv, &dst, start + room, &src, srcEnd, pivot, &pivotSource, &pivotTarget,
                       pivot + kPivotUnits, 0, 1, &err);
    *written = static_cast<std::uint64_t>(dst - start);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        *overflow = true;
        if (mode != REST_DROP) {
            char scratch[kScratch];
            do {
                err = U_ZERO_ERROR;
                char* s = scratch;
                ucnv_convertEx(to.conv, from.conv, &s, scratch + kScratch, &src, srcEnd, pivot, &pivotSource,
                               &pivotTarget, pivot + kPivotUnits, 0, 1, &err);
                const std::uint64_t n = static_cast<std::uint64_t>(s - scratch);
                *rest += n;
                if (mode == REST_BLANKS &&
                    !allBlanks(tcp, targetNegative, reinterpret_cast<unsigned char*>(scratch), n))
                    *restBlank = false;
            } while (err == U_BUFFER_OVERFLOW_ERROR && (mode == REST_COUNT || *restBlank));
            if (err == U_BUFFER_OVERFLOW_ERROR)
                err = U_ZERO_ERROR;  // stopped early: the rest is not blank
        } else {
            err = U_ZERO_ERROR;
        }
    }
    if (U_FAILURE(err)) {
        // The source side refuses bytes only when told to fail on them.
        if (from.info != nullptr && from.info->happened != 0)
            *addOdbcError(ODBC_HY000, KO_MSG_UNREADABLE_TEXT) << static_cast<long long>(scp);
        else
            checkICUreturn(err);
        return 1;
    }
    // One warning 2736 when either side substituted: bytes the source page
    // cannot read, or characters the target page cannot hold.
    const bool fromSubstituted = from.takeSubstitution();
    if (to.takeSubstitution() || fromSubstituted)
        addOdbcWarning(ODBC_01000, KO_MSG_CONVERSION_SUBSTITUTED);
    return 0;
}

const std::uint64_t kHighBits = 0x8080808080808080ull;

// How far text runs in ASCII from its start: its length when all of it does,
// else a place before its first other byte, every byte before it ASCII.  Read
// eight bytes at a time; the last word overlaps the one before it.
std::uint64_t asciiRun(const unsigned char* p, std::uint64_t n)
{
    std::uint64_t w = 0;
    std::uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::memcpy(&w, p + i, 8);
        if ((w & kHighBits) != 0)
            return i;
    }
    if (i == n)
        return n;
    if (n >= 8) {
        std::memcpy(&w, p + n - 8, 8);
        return (w & kHighBits) == 0 ? n : i;
    }
    // Fewer than eight bytes in all.
    std::uint64_t high = 0;
    if ((n & 4) != 0) {
        std::uint32_t four;
        std::memcpy(&four, p + i, 4);
        high = four;
        i += 4;
    }
    if ((n & 2) != 0) {
        std::uint16_t two;
        std::memcpy(&two, p + i, 2);
        high |= two;
        i += 2;
    }
    if ((n & 1) != 0)
        high |= p[i];
    return (high & kHighBits) == 0 ? n : 0;
}

// UTF-8 text of ASCII only into a code page that keeps ASCII as it is (US-ASCII,
// ISO-8859-1, windows-1252) or into UTF-16LE: every byte stands for one character of
// the same value, so a copy (widened for UTF-16) gives what ICU would.
bool asciiPassesThrough(std::int64_t scp, std::int64_t tcp, const unsigned char* source, std::uint64_t length)
{
    const bool target = tcp == KO_PAGE_ASCII || tcp == KO_PAGE_LATIN1 || tcp == KO_PAGE_WINDOWS1252 ||
                        tcp == KO_PAGE_UTF16LE;
    if (scp != KO_PAGE_UTF8 || !target || source == nullptr)
        return false;
    return asciiRun(source, length) == length;
}

// Whether UTF-8 text is well formed: no stray or missing continuation byte,
// no overlong form, surrogate or code point above U+10FFFF.  Its ASCII start
// is read once, a word at a time; the rest is read from where that ends.
bool wellFormedUtf8(const unsigned char* p, std::uint64_t n)
{
    std::uint64_t i = asciiRun(p, n);
    while (i < n) {
        // Eight ASCII bytes at a time while they last.
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & kHighBits) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::uint64_t more = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (n - i - 1 < more || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (std::uint64_t k = 2; k <= more; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

unsigned long minCharSize(KoICUHandleCache* info, std::int64_t cp)
{
    unsigned long maxSize = 1, minSize = 1;
    info->getCharSizes(cp, &maxSize, &minSize);
    return minSize < 1 ? 1 : minSize;
}

} // namespace

int convertData(std::int64_t sourceCodePage, const unsigned char* source, std::uint64_t sourceLength,
                std::int64_t targetCodePage, unsigned char* target, std::uint64_t capacity, int fullLength,
                std::uint64_t* length, int* truncated, KoICUHandleCache* info)
{
    const std::int64_t scp = absolute(sourceCodePage);
    const std::int64_t tcp = absolute(targetCodePage);
    const std::uint64_t term = isUtf16(tcp) ? 2 : minCharSize(info, tcp);
    *truncated = 0;
    *length = 0;
    const bool same = scp == tcp;
    const bool swap = isUtf16(scp) && isUtf16(tcp) && (scp == KO_PAGE_UTF16BE) != (tcp == KO_PAGE_UTF16BE);
    if (capacity < term) {
        *truncated = 1;
        if (capacity != 0 && target != nullptr)
            std::memset(target, 0, static_cast<size_t>(capacity));
        if (!fullLength)
            return 0;
        if (same || swap) {
            *length = sourceLength;
            return 0;
        }
        std::uint64_t written = 0, rest = 0;
        bool overflow = false, blank = true;
        if (pivotConvert(info, scp, tcp, targetCodePage < 0, source, sourceLength, nullptr, 0, REST_COUNT, &written,
                         &overflow, &rest, &blank) != 0)
            return 1;
        *length = written + rest;
        return 0;
    }
    const std::uint64_t room = capacity - term;
    std::uint64_t kept = 0;
    const bool ascii = !same && !swap && asciiPassesThrough(scp, tcp, source, sourceLength);
    if (ascii && tcp == KO_PAGE_UTF16LE) {
        const std::uint64_t units = sourceLength < room / 2 ? sourceLength : room / 2;
        for (std::uint64_t i = 0; i < units; ++i) {
            target[2 * i] = source[i];
            target[2 * i + 1] = 0;
        }
        kept = units * 2;
        *truncated = sourceLength > units ? 1 : 0;
        *length = fullLength ? sourceLength * 2 : kept;
    } else if (same || swap || ascii) {
        bool cut = false;
        if (same || ascii)
            copySame(info, tcp, source, sourceLength, target, room, &kept, &cut);
        else
            copySwapped(source, sourceLength, target, room, tcp, &kept, &cut);
        *truncated = cut ? 1 : 0;
        *length = fullLength ? sourceLength : kept;
    } else {
        std::uint64_t written = 0, rest = 0;
        bool overflow = false, blank = true;
        if (pivotConvert(info, scp, tcp, targetCodePage < 0, source, sourceLength, target, room,
                         fullLength ? REST_COUNT : REST_DROP, &written, &overflow, &rest, &blank) != 0)
            return 1;
        kept = overflow ? wholeCharacters(info, tcp, target, written) : written;
        *truncated = overflow ? 1 : 0;
        *length = fullLength ? written + rest : kept;
    }
    std::memset(target + kept, 0, static_cast<size_t>(term));
    return 0;
}

int convertData(std::int64_t sourceCodePage, const unsigned char* source, std::uint64_t sourceLength,
                std::int64_t targetCodePage, unsigned char* target, std::uint64_t capacity, std::uint64_t* length,
                int* truncated, KoICUHandleCache* info, int blanks)
{
    const std::int64_t scp = absolute(sourceCodePage);
    const std::int64_t tcp = absolute(targetCodePage);
    // Text that arrives in UTF-8 is read as UTF-8 even where it stays so:
    // bytes that are none go the way of unreadable bytes of any other page.
    const bool same = scp == tcp && (tcp != KO_PAGE_UTF8 || wellFormedUtf8(source, sourceLength));
    const bool swap = isUtf16(scp) && isUtf16(tcp) && (scp == KO_PAGE_UTF16BE) != (tcp == KO_PAGE_UTF16BE);
    *truncated = 0;
    *length = 0;
    if (same || swap) {
        std::uint64_t kept = 0;
        bool cut = false;
        if (same)
            copySame(info, tcp, source, sourceLength, target, capacity, &kept, &cut);
        else
            copySwapped(source, sourceLength, target, capacity, tcp, &kept, &cut);
        if (cut && blanks) {
            // The excess is judged in the source's own encoding.
            const std::uint64_t from = sourceLength < capacity ? sourceLength : capacity;
            if (allBlanks(scp, sourceCodePage < 0, source + from, sourceLength - from))
                cut = false;
        }
        *truncated = cut ? 1 : 0;
        *length = kept;
        return 0;
    }
    std::uint64_t written = 0, rest = 0;
    bool overflow = false, blank = true;
    if (pivotConvert(info, scp, tcp, targetCodePage < 0, source, sourceLength, target, capacity,
                     blanks ? REST_BLANKS : REST_DROP, &written, &overflow, &rest, &blank) != 0)
        return 1;
    if (overflow && blanks && blank) {
        *length = written;
        return 0;
    }
    *truncated = overflow ? 1 : 0;
    *length = overflow ? wholeCharacters(info, tcp, target, written) : written;
    return 0;
}

int convertData(KoConvertContext* ctx, std::int64_t sourceCodePage, const unsigned char* source,
                std::uint64_t sourceLength, std::int64_t targetCodePage, unsigned char* target,
                std::uint64_t capacity, int fullLength, std::uint64_t* length, int* truncated)
{
    return convertData(sourceCodePage, source, sourceLength, targetCodePage, target, capacity, fullLength, length,
                       truncated, ctx->getICUHandleCache());
}

int convertData(KoConvertContext* ctx, std::int64_t sourceCodePage, const unsigned char* source,
                std::uint64_t sourceLength, std::int64_t targetCodePage, unsigned char* target,
                std::uint64_t capacity, std::uint64_t* length, int* truncated, int blanks)
{
    return convertData(sourceCodePage, source, sourceLength, targetCodePage, target, capacity, length, truncated,
                       ctx->getICUHandleCache(), blanks);
}

// ---- whole texts into new buffers ----

namespace {

// Target code page, bytes per character and terminator of the connection's kind.
void kindTarget(KoConvertContext* ctx, std::int64_t* cp, std::uint64_t* maxBytes, std::uint64_t* term)
{
    switch (ctx->getCodePageKind()) {
    case KO_CPKIND_UTF16:
        *cp = KO_PAGE_UTF16LE;
        *maxBytes = 2;
        *term = 2;
        break;
    case KO_CPKIND_UTF8:
        *cp = KO_PAGE_UTF8;
        *maxBytes = 3;
        *term = 1;
        break;
    default:
        *cp = ctx->getAppCodePage();
        *maxBytes = ctx->getAppMaxCharSize();
        *term = ctx->getAppCharWidth();
        break;
    }
}

} // namespace

int convertFromUTF16(KoConvertContext* ctx, const KoWChar* text, std::int64_t units, std::int64_t targetCodePage,
                     unsigned char** out, std::uint64_t* outLength, std::uint64_t maxBytesPerChar,
                     std::uint64_t terminatorBytes)
{
    *out = nullptr;
    *outLength = 0;
    const std::uint64_t n = units == KO_TERMINATED_UTF ? (text != nullptr ? strLen(text) : 0)
                            : units < 0                ? 0
                                                       : static_cast<std::uint64_t>(units);
    std::uint64_t size = terminatorBytes + maxBytesPerChar * n;
    if (size == 0)
        size = 1;
    unsigned char* buf = nullptr;
    std::uint64_t len = 0;
    // The shift sequences of a stateful code page (ISO-2022-JP, HZ, UTF-7)
    // can take more than its largest character: the room grows until the
    // whole text fits.
    for (;;) {
        buf = static_cast<unsigned char*>(ramAlloc(size));
        if (buf == nullptr)
            return 1;
        int truncated = 0;
        if (convertData(KO_PAGE_UTF16LE, reinterpret_cast<const unsigned char*>(text), 2 * n, targetCodePage, buf,
                        size - terminatorBytes, &len, &truncated, ctx->getICUHandleCache(), 0) != 0) {
            ramFreeC(buf);
            return 1;
        }
        if (truncated == 0)
            break;
        ramFreeC(buf);
        // No code page needs 16 bytes a unit: a cut beyond that is no lack of room.
        if (size > terminatorBytes + 16 * n + 64) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        size = 2 * size + 16;
    }
    std::memset(buf + len, 0, static_cast<size_t>(terminatorBytes));
    *out = buf;
    *outLength = len;
    return 0;
}

int convertFromUTF16(KoConvertContext* ctx, const KoWChar* text, std::int64_t units, unsigned char** out,
                     std::uint64_t* outLength)
{
    std::int64_t cp = 0;
    std::uint64_t maxBytes = 0, term = 0;
    kindTarget(ctx, &cp, &maxBytes, &term);
    return convertFromUTF16(ctx, text, units, cp, out, outLength, maxBytes, term);
}

int convertToUTF16(KoConvertContext* ctx, std::int64_t sourceCodePage, const unsigned char* text,
                   std::int64_t length, KoWChar** out, std::uint64_t* outUnits)
{
    *out = nullptr;
    *outUnits = 0;
    std::uint64_t n = 0;
    if (length == KO_TERMINATED_UTF) {
        if (text != nullptr)
            n = isUtf16(absolute(sourceCodePage)) ? 2 * strLen(reinterpret_cast<const KoWChar*>(text)) : strLen(text);
    } else if (length < 0) {
        KoError* e = addOdbcError(ODBC_22003, KO_MSG_NUMERIC_RANGE);
        unsigned char digits[32];
        std::snprintf(reinterpret_cast<char*>(digits), sizeof digits, "%llu",
                      static_cast<unsigned long long>(static_cast<std::uint64_t>(length)));
        e->appendText(reinterpret_cast<const unsigned char*>(" String length ( "));
        e->appendText(digits);
        e->appendText(reinterpret_cast<const unsigned char*>(" ) is too large to convert to UTF16."));
        return 1;
    } else {
        n = static_cast<std::uint64_t>(length);
    }
    unsigned char* buf = static_cast<unsigned char*>(ramAlloc(2 * n + 2));
    if (buf == nullptr)
        return 1;
    std::uint64_t len = 0;
    int truncated = 0;
    if (convertData(sourceCodePage, text, n, KO_PAGE_UTF16LE, buf, 2 * n, &len, &truncated, ctx->getICUHandleCache(),
                    0) != 0) {
        ramFreeC(buf);
        return 1;
    }
    const std::uint64_t units = len / 2 < n ? len / 2 : n;
    KoWChar* wide = reinterpret_cast<KoWChar*>(buf);
    wide[units] = 0;
    *out = wide;
    *outUnits = units;
    return 0;
}

int convertToUTF16(KoConvertContext* ctx, const unsigned char* text, std::int64_t length, KoWChar** out,
                   std::uint64_t* outUnits)
{
    std::int64_t cp = 0;
    std::uint64_t maxBytes = 0, term = 0;
    kindTarget(ctx, &cp, &maxBytes, &term);
    return convertToUTF16(ctx, cp, text, length, out, outUnits);
}
