#include "platform/boslstr.h"

#include <cstring>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "core/charconv.h"

namespace {

long fromUnicode(const char* converterName, const KoWChar* text, long units, char* buffer,
                 unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    if (text == nullptr)
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(converterName, &status);
    if (U_FAILURE(status)) {
        checkICUreturn(status);
        return -1;
    }
    if (units < 0)
        units = static_cast<long>(koWideLength(text));
    int32_t n = ucnv_fromUChars(conv, buffer, static_cast<int32_t>(size - 1),
                                reinterpret_cast<const UChar*>(text), static_cast<int32_t>(units), &status);
    ucnv_close(conv);
    if (status == U_STRING_NOT_TERMINATED_WARNING)
        status = U_ZERO_ERROR;
    if (U_FAILURE(status)) {
        buffer[0] = 0;
        checkICUreturn(status);
        return -1;
    }
    buffer[n] = 0;
    return n;
}

long toUnicode(const char* converterName, const char* text, long length, KoWChar* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    if (text == nullptr)
        return 0;
    if (length < 0)
        length = static_cast<long>(std::strlen(text));
    if (static_cast<unsigned long>(length) > size - 1 && converterName != nullptr &&
        std::strcmp(converterName, "ISO-8859-1") == 0)
        length = static_cast<long>(size - 1);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(converterName, &status);
    if (U_FAILURE(status)) {
        checkICUreturn(status);
        return -1;
    }
    int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(buffer), static_cast<int32_t>(size - 1), text,
                              static_cast<int32_t>(length), &status);
    ucnv_close(conv);
    if (status == U_STRING_NOT_TERMINATED_WARNING)
        status = U_ZERO_ERROR;
    if (U_FAILURE(status)) {
        buffer[0] = 0;
        checkICUreturn(status);
        return -1;
    }
    buffer[n] = 0;
    return n;
}

} // namespace

KoSize koWideLength(const KoWChar* text)
{
    KoSize n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

long koGetANSIStrFromUTF16Str(const KoWChar* text, char* buffer, unsigned long size)
{
    long units = static_cast<long>(koWideLength(text));
    if (units > 1023)
        units = 1023;
    return fromUnicode("ISO-8859-1", text, units, buffer, size);
}

long koGetUTF16StrFromANSIStr(const char* text, long length, KoWChar* buffer, unsigned long size)
{
    return toUnicode("ISO-8859-1", text, length, buffer, size);
}

long koGetUTF16StrFromANSIStr(const char* text, KoWChar* buffer, unsigned long size)
{
    return toUnicode("ISO-8859-1", text, -1, buffer, size);
}

long koGetUTF8StrFromUTF16Str(const KoWChar* text, char* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    if (text == nullptr)
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8(buffer, static_cast<int32_t>(size), &needed, reinterpret_cast<const UChar*>(text), -1, &status);
    if (status == U_STRING_NOT_TERMINATED_WARNING) {
        buffer[size - 1] = 0;
        return static_cast<long>(size - 1);
    }
    if (U_FAILURE(status)) {
        buffer[0] = 0;
        checkICUreturn(status);
        return -1;
    }
    return needed;
}

long koGetUTF16StrFromUTF8Str(const char* text, long length, KoWChar* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    if (text == nullptr)
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(buffer), static_cast<int32_t>(size - 1), &needed, text,
                  static_cast<int32_t>(length), &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        if (status == U_STRING_NOT_TERMINATED_WARNING || status == U_BUFFER_OVERFLOW_ERROR) {
            buffer[size - 1] = 0;
            return static_cast<long>(size - 1);
        }
        buffer[0] = 0;
        checkICUreturn(status);
        return -1;
    }
    buffer[needed] = 0;
    return needed;
}

long koGetUTF16StrFromDefaultStr(const char* text, long length, KoWChar* buffer, unsigned long size)
{
    return toUnicode(nullptr, text, length, buffer, size);
}

long koGetDefaultStrFromUTF16Str(const KoWChar* text, char* buffer, unsigned long size)
{
    return fromUnicode(nullptr, text, -1, buffer, size);
}

unsigned long kostrlcpy(char* destination, const char* source, unsigned long size)
{
    if (size == 0 || destination == nullptr)
        return 0;
    if (source == nullptr) {
        destination[0] = 0;
        return 0;
    }
    unsigned long len = static_cast<unsigned long>(std::strlen(source));
    unsigned long n = len < size ? len : size - 1;
    std::memcpy(destination, source, n);
    destination[n] = 0;
    return len < size ? len : size - 1;
}
