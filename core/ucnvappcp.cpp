// The application code page named in a connection string (the INI lookups
// that follow when it names none are in platform/ucnvappini.cpp).
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "core/ramgbvar.h"
#include "core/ucnvconv.h"

namespace {

bool isSurrogate(unsigned short u) { return (u & 0xF800) == 0xD800; }
bool isHighSurrogate(unsigned short u) { return (u & 0xFC00) == 0xD800; }
bool isSpace(unsigned short u) { return !isSurrogate(u) && u_isWhitespace(u); }

const unsigned short* skipSpace(const unsigned short* p, const unsigned short* end) {
    while (p < end && isSpace(*p)) {
        ++p;
    }
    return p;
}

// One step over a character: a surrogate pair counts as one.
const unsigned short* nextChar(const unsigned short* p, const unsigned short* end) {
    // Reads *p, so p must be below end. The low half is looked at only inside the text, which
    // keeps the result from passing end.
    if (isHighSurrogate(*p) && p + 1 < end && (p[1] & 0xFC00) == 0xDC00) {
        return p + 2;
    }
    return p + 1;
}

// Moves *p past the key only on a match, so several keys can be tried in turn from the same place.
// ucnvEquals also accepts a key cut off by the end of the text, so the step is clamped to end.
bool keyAt(const unsigned short** p, const unsigned short* end, const char* upper,
           const char* lower) {
    if (!ucnvEquals(*p, end, upper, lower)) {
        return false;
    }
    std::size_t n = std::strlen(upper);
    *p = (static_cast<std::size_t>(end - *p) < n) ? end : *p + n;
    return true;
}

}  // namespace

// Ignores case by testing each unit against both spellings, which must be equally long. Text that
// runs out first counts as a match: "DS" at the very end matches DSN. What follows the key is not
// looked at, so the caller has to check it.
bool ucnvEquals(const unsigned short* p, const unsigned short* end, const char* upper,
                const char* lower) {
    for (std::size_t i = 0; upper[i]; ++i) {
        if (p + i >= end) {
            return true;
        }
        unsigned short u = p[i];
        if (isSurrogate(u)) {
            return false;
        }
        if (u != static_cast<unsigned char>(upper[i]) && u != static_cast<unsigned char>(lower[i])) {
            return false;
        }
    }
    return true;
}

// Reads an equals sign and a number, optionally in braces, and moves *pos only on success. For "=
// { -12 }" the brace, the space and the sign are passed, the digits give 12, and the closing brace
// ends it with -12. Nothing at all after the equals sign is absent, but "=;" gives 0, since no
// digit is required.
std::int64_t ucnvGetNumericValue(const unsigned short** pos, const unsigned short* end) {
    const unsigned short* p = skipSpace(*pos, end);
    if (p >= end || *p != '=') {
        return KO_CODEPAGE_ABSENT;
    }
    p = skipSpace(p + 1, end);
    if (p >= end) {
        return KO_CODEPAGE_ABSENT;
    }
    bool braced = false;
    if (*p == '{') {
        braced = true;
        p = skipSpace(p + 1, end);
        if (p >= end) {
            return KO_CODEPAGE_ABSENT;
        }
    }
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    std::uint64_t value = 0;
    for (;;) {
        if (p >= end || *p == ';' || isHighSurrogate(*p)) {
            break;
        }
        if (braced && *p == '}') {
            ++p;
            break;
        }
        if (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            ++p;
            continue;
        }
        // Unbraced, any other character just ends the number, so "4x" reads as 4. Braced, only
        // spaces may stand before the closing brace.
        if (braced) {
            p = skipSpace(p, end);
            if (p >= end || *p != '}') {
                return KO_CODEPAGE_ABSENT;
            }
            ++p;
        }
        break;
    }
    *pos = p;
    std::int64_t result = static_cast<std::int64_t>(value);
    // Negating the unsigned value avoids signed overflow.
    return negative ? static_cast<std::int64_t>(0 - value) : result;
}

// Walks the text one semicolon-separated entry at a time. An IANA key with a usable number ends
// the scan at once, so a DSN behind it is not collected. An APPCODEPAGE or ACP entry lets the scan
// go on, and a later code-page entry replaces its result, even with absent. The first DSN value is
// copied for the caller, who releases it with ucnv_free.
std::int64_t ucnvUnicodeIANAAppCodePage(const unsigned short* text, unsigned long lenUnits,
                                        const unsigned short** dsnOut) {
    if (!text || lenUnits == 0) {
        return KO_CODEPAGE_ABSENT;
    }
    const unsigned short* p = text;
    const unsigned short* end = text + lenUnits;
    const unsigned short* dsn = nullptr;
    std::int64_t result = KO_CODEPAGE_ABSENT;
    while (p < end) {
        while (p < end && (isSurrogate(*p) || isSpace(*p))) {
            ++p;
        }
        if (p >= end) {
            break;
        }
        if (keyAt(&p, end, "IANAAPPCODEPAGE", "ianaappcodepage") || keyAt(&p, end, "IACP", "iacp")) {
            std::int64_t value = ucnvGetNumericValue(&p, end);
            if (value != KO_CODEPAGE_ABSENT) {
                result = value;
                break;
            }
            result = KO_CODEPAGE_ABSENT;
        } else if (keyAt(&p, end, "APPCODEPAGE", "appcodepage") || keyAt(&p, end, "ACP", "acp")) {
            std::int64_t value = ucnvGetNumericValue(&p, end);
            result = (value != KO_CODEPAGE_ABSENT) ? ucnvUnilibToIANA(value) : KO_CODEPAGE_ABSENT;
        } else if (!dsn && keyAt(&p, end, "DSN", "dsn")) {
            p = skipSpace(p, end);
            if (p >= end) {
                break;
            }
            if (*p == '=') {
                p = skipSpace(p + 1, end);
                if (p >= end) {
                    break;
                }
                const unsigned short* start = p;
                while (p < end && *p != ';') {
                    p = nextChar(p, end);
                }
                if (p > end) {
                    p = end;
                }
                std::size_t units = static_cast<std::size_t>(p - start);
                unsigned short* copy =
                    static_cast<unsigned short*>(ramAlloc((units + 1) * sizeof(unsigned short)));
                // Without memory dsn stays null and the scan goes on, so the code page can still
                // be found.
                if (copy) {
                    std::memcpy(copy, start, units * sizeof(unsigned short));
                    copy[units] = 0;
                    dsn = copy;
                }
            }
        }
        while (p < end && *p != ';') {
            ++p;
        }
        if (p < end) {
            ++p;
        }
    }
    if (dsnOut) {
        *dsnOut = dsn;
    } else {
        ucnv_free(dsn);
    }
    return result;
}

char* ucnvNarrowCopy(const unsigned short* text) {
    int32_t units = u_strlen(reinterpret_cast<const UChar*>(text));
    // Four bytes are set aside per unit. u_austrncpy adds no terminator when it fills its limit,
    // so the last byte is zeroed beforehand and kept out of that limit.
    std::size_t size = static_cast<std::size_t>(units) * 4 + 1;
    char* copy = static_cast<char*>(ramAlloc(size));
    if (copy) {
        std::memset(copy, 0, size);
        u_austrncpy(copy, reinterpret_cast<const UChar*>(text), static_cast<int32_t>(size - 1));
    }
    return copy;
}

std::int64_t ucnvAnsiIANAAppCodePage(char* text, unsigned long lenBytes, char** dsnOut) {
    if (dsnOut) {
        *dsnOut = nullptr;
    }
    if (!text || lenBytes == 0) {
        return KO_CODEPAGE_ABSENT;
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(nullptr, &err);
    if (U_FAILURE(err)) {
        return KO_CODEPAGE_ABSENT;
    }
    // Two units of room per input byte; if ICU still reports an overflow, the result is absent.
    std::size_t units = static_cast<std::size_t>(lenBytes) * 2;
    UChar* wide = static_cast<UChar*>(ramAlloc(units * sizeof(UChar)));
    if (!wide) {
        ucnv_close(conv);
        return KO_CODEPAGE_ABSENT;
    }
    UChar* target = wide;
    const char* source = text;
    ucnv_toUnicode(conv, &target, wide + units, &source, text + lenBytes, nullptr, true, &err);
    ucnv_close(conv);
    if (U_FAILURE(err)) {
        ramFreeC(wide);
        return KO_CODEPAGE_ABSENT;
    }
    const unsigned short* dsn = nullptr;
    std::int64_t id = ucnvUnicodeIANAAppCodePage(reinterpret_cast<unsigned short*>(wide),
                                                 static_cast<unsigned long>(target - wide), &dsn);
    // The scan made its own copy of the DSN, so the wide text can go before that copy is narrowed.
    ramFreeC(wide);
    if (dsn) {
        if (dsnOut) {
            *dsnOut = ucnvNarrowCopy(dsn);
        }
        ucnv_free(dsn);
    }
    return id;
}
