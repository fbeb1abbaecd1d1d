// Hexadecimal text of bytes and values.
#include "core/hexify.h"

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/strfunc.h"

namespace {

const char kUpper[] = "0123456789ABCDEF";
const char kLower[] = "0123456789abcdef";

// Returns 1 so that a decoder can post the error and fail in one statement.
int postNotHex()
{
    addError(KO_MSG_NOT_HEX);
    return 1;
}

// Works from the last byte to the first, so out may be the input buffer.
template <class T>
void encode(T* out, const unsigned char* bytes, KoSize len, const char* digits)
{
    for (KoSize i = len; i-- > 0;) {
        // The byte is read before either digit is written, because for i = 0 the output place is
        // the byte itself.
        const unsigned char b = bytes[i];
        out[2 * i + 1] = (T)digits[b & 0x0F];
        out[2 * i] = (T)digits[b >> 4];
    }
}

// Takes the full 32-bit value so that wide characters are not cut to a byte: 0x0141 would
// otherwise pass as 0x41, the letter A.
inline int nibble(std::uint32_t c)
{
    if (c >= '0' && c <= '9')
        return (int)(c - '0');
    if (c >= 'A' && c <= 'F')
        return (int)(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return (int)(c - 'a' + 10);
    return -1;
}

// Pairs of digits into bytes; an odd last digit is a high nibble. emit(byte) writes.
template <class T, class Emit>
int decode(const T* hex, KoSize len, Emit emit)
{
    // "ABC" gives 0xAB and then 0xC0. Bytes emitted before a bad digit stay written.
    for (KoSize i = 0; i < len; i += 2) {
        const int hi = nibble(hex[i]);
        if (hi < 0)
            return postNotHex();
        int lo = 0;
        if (i + 1 < len) {
            lo = nibble(hex[i + 1]);
            if (lo < 0)
                return postNotHex();
        }
        emit((unsigned char)((hi << 4) | lo));
    }
    return 0;
}

template <class T>
int decodeInto(unsigned char* out, const T* hex, KoSize len)
{
    // Byte w is stored after digits 2w and 2w + 1 have been read, so writing never overtakes
    // reading when out is the input.
    KoSize w = 0;
    return decode(hex, len, [&](unsigned char b) { out[w++] = b; });
}

} // namespace

unsigned short hexify(unsigned char* out, KoSize size, std::uint64_t value, unsigned short minDigits)
{
    const unsigned kMax = 19;
    // A 64-bit value has at most 16 digits and the padding stops at 19, so neither buffer can
    // overflow.
    const unsigned want = minDigits < kMax ? minDigits : kMax;
    unsigned char rev[kMax];
    unsigned n = 0;
    // Digits come out lowest first: 0x1F with minDigits 4 collects F, 1, 0, 0, which the copy
    // below turns round to 001F.
    for (std::uint64_t v = value; v != 0; v >>= 4)
        rev[n++] = (unsigned char)kUpper[v & 0x0F];
    while (n < want)
        rev[n++] = '0';
    // Zero with minDigits 0 has produced nothing so far, yet still needs one digit.
    if (n == 0)
        rev[n++] = '0';
    unsigned char digits[kMax];
    for (unsigned k = 0; k < n; ++k)
        digits[k] = rev[n - 1 - k];
    strCopy(out, size, digits, (KoSize)n);
    return (unsigned short)n;
}

KoSize hexify(unsigned char* out, const unsigned char* bytes, KoSize len)
{
    encode(out, bytes, len, kUpper);
    return 2 * len;
}

KoSize hexify_lowercase(unsigned char* out, const unsigned char* bytes, KoSize len)
{
    encode(out, bytes, len, kLower);
    return 2 * len;
}

KoSize hexifyHuge(unsigned char* out, const unsigned char* bytes, KoSize len) { return hexify(out, bytes, len); }

KoSize wideHexify(KoWChar* out, const unsigned char* bytes, KoSize len)
{
    encode(out, bytes, len, kUpper);
    return 4 * len;
}

KoSize wideHexify(std::uint32_t* out, const unsigned char* bytes, KoSize len)
{
    encode(out, bytes, len, kUpper);
    return 8 * len;
}

int dehexify(unsigned char* out, const unsigned char* hex, KoSize len) { return decodeInto(out, hex, len); }

int dehexifyHuge(unsigned char* out, const unsigned char* hex, KoSize len) { return decodeInto(out, hex, len); }

int dehexify(unsigned char* out, const unsigned char* hex, KoSize len, unsigned char escape, KoSize* outLen)
{
    // With escape 0x5C, the digits 5C41 give 5C 5C 41 and a count of 3. If every byte is doubled,
    // out needs as many bytes as there are digits, and one more when len is odd.
    KoSize w = 0;
    const int r = decode(hex, len, [&](unsigned char b) {
        out[w++] = b;
        if (b == escape)
            out[w++] = b;
    });
    // Set after a failure too, then counting the bytes written before the bad digit.
    if (outLen != nullptr)
        *outLen = w;
    return r;
}

int wideDehexify(unsigned char* out, const KoWChar* hex, KoSize len) { return decodeInto(out, hex, len); }

int wideDehexify(unsigned char* out, const std::uint32_t* hex, KoSize len) { return decodeInto(out, hex, len); }

// An odd number of digits passes too, which matches what the decoders accept.
int isHexString(const unsigned char* text, KoSize len)
{
    for (KoSize i = 0; i < len; ++i) {
        if (nibble(text[i]) < 0)
            return 0;
    }
    return 1;
}
