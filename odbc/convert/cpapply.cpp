/*
 * Moves text between the application's encoding and the driver's, in either direction, converting
 * among UCS-2, UTF-8 and an ANSI code page. Both applyCodePage overloads first reject type pairs
 * without a character side, then work out encodings and byte orders with sidesOf, measure the
 * input with sourceBytes and hand the rest to convert. Equal encodings take the plain copy path,
 * while the others go through the CharacterConverter. One overload fills the caller's buffer, the
 * other allocates one large enough. Lengths stay in bytes throughout, and inUnits turns them into
 * UCS-2 units only at the end.
 */
#include "odbc/convert/cpapply.h"

#include <cstring>

#include "core/charconv.h"
#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"

namespace {

// The operations, by the pair of encodings.
enum Operation {
    Copy = 0,
    Ucs2ToAnsi = 1,
    AnsiToUcs2 = 2,
    Ucs2ToUtf8 = 3,
    Utf8ToUcs2 = 4,
    Utf8ToAnsi = 5,
    AnsiToUtf8 = 6,
};

// The order of the tests matters: once equal pairs and both UCS-2 cases are gone, only the two
// mixed 8-bit pairs are left for the last line.
Operation operationFor(KoTextEncoding from, KoTextEncoding to)
{
    if (from == to)
        return Copy;
    if (from == KO_TEXT_UCS2)
        return to == KO_TEXT_UTF8 ? Ucs2ToUtf8 : Ucs2ToAnsi;
    if (to == KO_TEXT_UCS2)
        return from == KO_TEXT_UTF8 ? Utf8ToUcs2 : AnsiToUcs2;
    return from == KO_TEXT_UTF8 ? Utf8ToAnsi : AnsiToUtf8;
}

// Looks at the lowest-addressed byte of a 16-bit 1: it is 1 on a little-endian host and 0 on a
// big-endian one.
bool hostBigEndian()
{
    const std::uint16_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

// The swapped flags mean something only for a side that is UCS-2; the 8-bit paths ignore them.
struct Sides {
    KoTextEncoding from;
    KoTextEncoding to;
    bool fromSwapped;  // UCS-2 in the byte order opposite to the host's
    bool toSwapped;
};

Sides sidesOf(const KoUnicodeInfo& info, int direction)
{
    const bool host = hostBigEndian();
    const bool toDriver = direction == KO_APPLY_TO_DRIVER;
    Sides s;
    s.from = toDriver ? info.application : info.driver;
    s.to = toDriver ? info.driver : info.application;
    // Swapped is relative to the host: on a little-endian host, a side marked big-endian gets true
    // and one marked little-endian gets false.
    s.fromSwapped = (toDriver ? info.applicationBigEndian : info.driverBigEndian) != host;
    s.toSwapped = (toDriver ? info.driverBigEndian : info.applicationBigEndian) != host;
    return s;
}

// The source's length in bytes: -3 measured in its encoding, then the start
// offset skipped.
std::uint64_t sourceBytes(const unsigned char* source, std::int64_t length, KoTextEncoding from,
                          std::uint64_t start)
{
    std::uint64_t n = 0;
    if (length == -3) {
        if (from == KO_TEXT_UCS2) {
            // Both bytes of a unit must be zero to end the text, since one zero byte is ordinary:
            // little-endian 'A' is 41 00.
            while (source[n] != 0 || source[n + 1] != 0)
                n += 2;
        } else {
            n = std::strlen(reinterpret_cast<const char*>(source));
        }
    } else if (length > 0) {
        // Zero, and negative lengths other than -3, leave n at 0 and so count as empty text.
        n = static_cast<std::uint64_t>(length);
    }
    // The test keeps the unsigned subtraction from wrapping: length 10 with start 4 leaves 6
    // bytes, with start 12 it leaves 0.
    return start >= n ? 0 : n - start;
}

// Bytes of whole characters among the first n bytes of an 8-bit text.
std::uint64_t wholeCharacters(CharacterConverter* converter, std::int64_t codePage, KoTextEncoding encoding,
                              const unsigned char* text, std::uint64_t n)
{
    if (encoding == KO_TEXT_UTF8) {
        std::uint64_t at = 0;
        while (at < n) {
            const unsigned char lead = text[at];
            const std::uint64_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            // The character would run past n, so it is left out whole. For 'a' C3 A9 with n = 2,
            // at is 1 and the size 2, so the result is 1.
            if (at + size > n)
                break;
            at += size;
        }
        return at;
    }
    // With one-byte characters no cut can fall inside one, so the scan is skipped.
    if (converter->nyMaxCharSize(codePage) <= 1)
        return n;
    std::uint64_t at = 0;
    while (at < n) {
        int lead = 0;
        // If the converter cannot classify the byte, the characters counted so far are the answer.
        if (converter->isPossibleLeadByte(codePage, text[at], &lead) != 0)
            return at;
        const std::uint64_t size = lead ? 2 : 1;
        if (at + size > n)
            break;
        at += size;
    }
    return at;
}

// Operation 0: the text as it is (UCS-2 swapped when the orders differ).
int copyText(CharacterConverter* converter, std::int64_t codePage, const Sides& s, const unsigned char* source,
             std::uint64_t bytes, unsigned char* target, std::uint64_t capacity, std::uint64_t* outLength)
{
    const std::uint64_t unit = s.from == KO_TEXT_UCS2 ? 2 : 1;
    // Rounds down to whole units, so an odd last byte of UCS-2 is dropped: 7 bytes become 6. With
    // a capacity of 5, fit is then 4 and the text counts as cut.
    const std::uint64_t whole = bytes / unit * unit;
    std::uint64_t fit = whole <= capacity / unit * unit ? whole : capacity / unit * unit;
    const bool cut = fit < whole;
    // Only 8-bit text needs this step, as the rounding above already keeps UCS-2 units whole.
    if (cut && unit == 1)
        fit = wholeCharacters(converter, codePage, s.from, source, fit);
    // Bytes are exchanged only when the two sides differ from each other; if both are opposite to
    // the host, their orders agree and a plain copy is right.
    if (unit == 2 && s.fromSwapped != s.toSwapped) {
        for (std::uint64_t i = 0; i < fit; i += 2) {
            target[i] = source[i + 1];
            target[i + 1] = source[i];
        }
    } else if (fit > 0) {
        std::memmove(target, source, fit);
    }
    // Trailing zero characters are not text.
    while (fit >= unit && (unit == 1 ? target[fit - 1] == 0 : (target[fit - 1] | target[fit - 2]) == 0))
        fit -= unit;
    // The terminator is written only if it fits: 4 bytes of text in a capacity of 4 stay
    // unterminated, and the length alone marks the end.
    if (fit + unit <= capacity)
        std::memset(target + fit, 0, unit);
    *outLength = fit;
    return cut ? checkNYreturn(KO_CONVERT_TRUNCATED) : 0;
}

int convert(CharacterConverter* converter, std::int64_t codePage, const Sides& s, const unsigned char* source,
            std::uint64_t bytes, unsigned char* target, std::uint64_t capacity, std::uint64_t* outLength)
{
    const Operation op = operationFor(s.from, s.to);
    if (op == Copy)
        return copyText(converter, codePage, s, source, bytes, target, capacity, outLength);
    *outLength = 0;
    // Empty input never reaches the converter, and it succeeds even when there is no room for the
    // terminator.
    if (bytes == 0) {
        // Nothing to convert: only the terminator.
        const std::uint64_t unit = s.to == KO_TEXT_UCS2 ? 2 : 1;
        if (capacity >= unit)
            std::memset(target, 0, unit);
        return 0;
    }
    // The converter takes its sizes as long, which is 32 bits wide on some platforms, so a larger
    // capacity is capped.
    const long size = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<long>(capacity);
    const long length = static_cast<long>(bytes);
    long out = 0;
    int rc = 0;
    switch (op) {
    case Ucs2ToAnsi:
    case Ucs2ToUtf8:
        if (size < 1)
            return checkNYreturn(KO_CONVERT_TRUNCATED);
        // The source is counted in UCS-2 units here but the target in bytes, hence length / 2.
        rc = converter->nyUCS2ToAnsi(reinterpret_cast<char*>(target), size,
                                     reinterpret_cast<const unsigned short*>(source), length / 2, &out,
                                     op == Ucs2ToUtf8 ? KO_PAGE_UTF8 : codePage, s.fromSwapped ? 1 : 0);
        break;
    case AnsiToUcs2:
    case Utf8ToUcs2:
        if (size < 2)
            return checkNYreturn(KO_CONVERT_TRUNCATED);
        // Here the target is counted in units, so size is halved going in and out is doubled
        // afterwards: 5 units become 10 bytes.
        rc = converter->nyAnsiToUCS2(reinterpret_cast<unsigned short*>(target), size / 2,
                                     reinterpret_cast<const char*>(source), length, &out, nullptr,
                                     op == Utf8ToUcs2 ? KO_PAGE_UTF8 : codePage, s.toSwapped ? 1 : 0);
        out *= 2;
        break;
    case Utf8ToAnsi:
        rc = converter->nyUTF8ToAnsi(target, size, source, length, &out, nullptr, codePage);
        break;
    // Copy has already returned above, so only AnsiToUtf8 gets here.
    default:
        rc = converter->nyAnsiToUTF8(target, size, source, length, &out, nullptr, codePage);
        break;
    }
    if (rc != 0)
        return 1;
    std::uint64_t kept = out > 0 ? static_cast<std::uint64_t>(out) : 0;
    if (s.to != KO_TEXT_UCS2 && kept > 0) {
        // A cut may end inside a character: only whole ones are kept.
        const std::uint64_t whole = wholeCharacters(converter, codePage, s.to, target, kept);
        if (whole < kept) {
            kept = whole;
            target[kept] = 0;
        }
    }
    *outLength = kept;
    return 0;
}

// One character side is enough; when neither is KO_IT_CHAR, state 07006 is posted and the caller
// stops before touching the text.
bool typesAllowed(int sourceType, int targetType)
{
    if (sourceType == KO_IT_CHAR || targetType == KO_IT_CHAR)
        return true;
    addOdbcError(ODBC_07006);
    return false;
}

// Halves the byte count when the caller asked for units and the target is UCS-2: 10 bytes are
// reported as 5. 8-bit targets keep their byte count.
void inUnits(const Sides& s, int ucs2Units, std::uint64_t* outLength)
{
    if (ucs2Units && s.to == KO_TEXT_UCS2)
        *outLength /= 2;
}

} // namespace

int applyCodePage(CharacterConverter* converter, std::int64_t appCodePage, const KoUnicodeInfo& info, int direction,
                  int sourceType, int targetType, const unsigned char* source, std::int64_t length,
                  std::uint64_t start, unsigned char* target, std::uint64_t capacity, std::uint64_t* outLength,
                  int ucs2Units)
{
    *outLength = 0;
    if (!typesAllowed(sourceType, targetType))
        return 1;
    const Sides s = sidesOf(info, direction);
    const std::uint64_t bytes = sourceBytes(source, length, s.from, start);
    // start is added only while text remains beyond it, so the pointer is not moved past the end
    // of a shorter source.
    if (convert(converter, appCodePage, s, source + (bytes > 0 ? start : 0), bytes, target, capacity, outLength) != 0)
        return 1;
    inUnits(s, ucs2Units, outLength);
    return 0;
}

// On success the caller owns the buffer in *out, which comes from ramAlloc; on failure *out stays
// null and the length 0.
int applyCodePage(CharacterConverter* converter, std::int64_t appCodePage, const KoUnicodeInfo& info, int direction,
                  int sourceType, int targetType, const unsigned char* source, std::int64_t length,
                  std::uint64_t start, unsigned char** out, std::uint64_t* outLength, int ucs2Units)
{
    *out = nullptr;
    *outLength = 0;
    if (!typesAllowed(sourceType, targetType))
        return 1;
    const Sides s = sidesOf(info, direction);
    const std::uint64_t bytes = sourceBytes(source, length, s.from, start);
    // Room for the whole text: each source byte gives at most one character
    // of the target's widest size.
    std::uint64_t width = s.to == KO_TEXT_UCS2 ? 2 : s.to == KO_TEXT_UTF8 ? 3 : 1;
    // The widest character of an ANSI page depends on the page, so the converter is asked, and a
    // result of zero or less ends the call.
    if (s.to == KO_TEXT_ANSI) {
        const long widest = converter->nyMaxCharSize(appCodePage);
        if (widest <= 0)
            return 1;
        width = static_cast<std::uint64_t>(widest);
    }
    // Adds one character and two bytes for the terminator: 3 ANSI bytes going to UCS-2 get (3 + 1)
    // * 2 + 2 = 10 bytes, of which the text needs at most 6.
    const std::uint64_t capacity = (bytes + 1) * width + 2;
    unsigned char* buffer = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(capacity)));
    if (buffer == nullptr) {
        addOdbcError(ODBC_07006);
        return 1;
    }
    if (convert(converter, appCodePage, s, source + (bytes > 0 ? start : 0), bytes, buffer, capacity, outLength) !=
        0) {
        ramFreeC(buffer);
        *outLength = 0;
        return 1;
    }
    inUnits(s, ucs2Units, outLength);
    *out = buffer;
    return 0;
}
