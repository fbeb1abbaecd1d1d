/*
 * Converts text between UTF-16 and 8-bit encodings and makes bounded copies. The ISO-8859-1 and
 * default-encoding calls go through fromUnicode and toUnicode, which handle plain Latin-1 in a
 * loop and otherwise take a converter from converterFor, usually one kept for the thread. The
 * UTF-8 calls use ICU's direct functions and need no converter. The conversions share one
 * contract: a null or zero-sized buffer is left alone, a null text gives an empty string, and a
 * failure reported by ICU goes to checkICUreturn and leaves the buffer empty with -1 as the
 * result.
 */
#include "platform/boslstr.h"

#include <cstring>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "core/charconv.h"
#include "core/kothreadkept.h"

namespace {

// The thread's converters, opened at first use and kept until the thread
// ends or the library is unloaded: opening one costs more than converting a
// short string with it.  The whole-string calls reset them before they
// convert.
class ThreadConverters : public KoThreadKept {
public:
    ThreadConverters() = default;
    ~ThreadConverters() override
    {
        if (latin1_ != nullptr)
            ucnv_close(latin1_);
        if (system_ != nullptr)
            ucnv_close(system_);
    }

    // Null with the status set when ICU cannot open it.  A null name is the
    // process's default, opened again when that default has changed.
    UConverter* get(const char* name, UErrorCode* status)
    {
        // Latin-1 has a fixed name, so its converter can be kept without checking whether it is
        // still the right one.
        if (name != nullptr && std::strcmp(name, "ISO-8859-1") == 0) {
            if (latin1_ == nullptr)
                latin1_ = ucnv_open(name, status);
            return latin1_;
        }
        if (name != nullptr)
            return nullptr;  // not kept: the caller opens its own
        const char* current = ucnv_getDefaultName();
        // The name is compared on each call because the process default can change while the
        // thread lives. A converter for the old default would go on producing the old encoding.
        if (system_ != nullptr && std::strcmp(current, systemName_) == 0)
            return system_;
        if (system_ != nullptr)
            ucnv_close(system_);
        // Cleared at once, because the return below would otherwise leave a closed converter for
        // the destructor to close again.
        system_ = nullptr;
        // Names of up to 63 characters fit with their terminator. For a longer one the status
        // stays clean, which tells converterFor to open a converter of its own.
        if (std::strlen(current) >= sizeof systemName_)
            return nullptr;
        std::strcpy(systemName_, current);
        system_ = ucnv_open(nullptr, status);
        return system_;
    }

private:
    UConverter* latin1_ = nullptr;
    UConverter* system_ = nullptr;
    char systemName_[64] = {};
};

thread_local ThreadConverters* tConverters = nullptr;

// The thread's converter for name, else one of the caller's own (*owned set:
// the caller closes it).  Null after a failure, which is posted.
UConverter* converterFor(const char* name, bool* owned)
{
    UErrorCode status = U_ZERO_ERROR;
    *owned = false;
    ThreadConverters* kept = koThreadState(tConverters);
    UConverter* conv = kept != nullptr ? kept->get(name, &status) : nullptr;
    // Null with a clean status means the converter is not kept here, so one is opened for this
    // call. Null with a failure means that opening was already tried, and a second try is skipped.
    if (conv == nullptr && U_SUCCESS(status)) {
        conv = ucnv_open(name, &status);
        *owned = true;
    }
    if (U_FAILURE(status)) {
        if (*owned && conv != nullptr)
            ucnv_close(conv);
        checkICUreturn(status);
        return nullptr;
    }
    return conv;
}

bool isLatin1(const char* converterName)
{
    return converterName != nullptr && std::strcmp(converterName, "ISO-8859-1") == 0;
}

// Converts units UTF-16 units, or up to the terminator when units is negative, and returns the
// bytes written without the terminator. Output that does not fit is a failure here, not a cut.
long fromUnicode(const char* converterName, const KoWChar* text, long units, char* buffer,
                 unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    if (text == nullptr)
        return 0;
    if (units < 0)
        units = static_cast<long>(koWideLength(text));
    // The loop stops at the first unit of 0x100 or more, for example 0x20AC. The partial result is
    // then dropped and the converter starts again from the beginning, so that ICU handles the unit
    // Latin-1 cannot hold.
    if (isLatin1(converterName) && static_cast<unsigned long>(units) <= size - 1) {
        // Text that fits and maps one unit to one byte needs no converter.
        long i = 0;
        while (i < units && text[i] < 0x100) {
            buffer[i] = static_cast<char>(text[i]);
            ++i;
        }
        if (i == units) {
            buffer[i] = 0;
            return i;
        }
        buffer[0] = 0;
    }
    bool owned = false;
    UConverter* conv = converterFor(converterName, &owned);
    if (conv == nullptr)
        return -1;
    UErrorCode status = U_ZERO_ERROR;
    // One byte is held back for the terminator. With size 4 and three bytes of output, ICU fills
    // its whole room and warns that nothing is terminated. That is expected, because the
    // terminator is written below.
    int32_t n = ucnv_fromUChars(conv, buffer, static_cast<int32_t>(size - 1),
                                reinterpret_cast<const UChar*>(text), static_cast<int32_t>(units), &status);
    if (owned)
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

// The reverse of fromUnicode, with one difference: Latin-1 input that is too long is cut, while
// for other converters it is a failure.
long toUnicode(const char* converterName, const char* text, long length, KoWChar* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    if (text == nullptr)
        return 0;
    if (length < 0)
        length = static_cast<long>(std::strlen(text));
    // One byte gives one unit, so the cut can be made on the input: 10 bytes into a buffer of 8
    // units become 7 units and the terminator.
    if (static_cast<unsigned long>(length) > size - 1 && converterName != nullptr &&
        std::strcmp(converterName, "ISO-8859-1") == 0)
        length = static_cast<long>(size - 1);
    // The cast to unsigned char matters where char is signed: 0xE9 would otherwise widen to
    // 0xFFE9.
    if (isLatin1(converterName)) {
        // Every byte is the code point of its value.
        for (long i = 0; i < length; ++i)
            buffer[i] = static_cast<unsigned char>(text[i]);
        buffer[length] = 0;
        return length;
    }
    bool owned = false;
    UConverter* conv = converterFor(converterName, &owned);
    if (conv == nullptr)
        return -1;
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(buffer), static_cast<int32_t>(size - 1), text,
                              static_cast<int32_t>(length), &status);
    if (owned)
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

// Longer text is cut at 1023 units, which together with the terminator fill the default buffer of
// 1024.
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
    // The full size is passed here, unlike in the other conversions. Output of exactly size bytes
    // gives up its last byte to the terminator and counts as success, while anything longer fails
    // with -1. A caller that must notice a cut can pass a buffer larger than its own limit.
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

// Output that is too long is cut to size-1 units and counts as success, so callers see -1 only for
// other errors such as malformed UTF-8. A length of -1 means that text is terminated.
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

// A result of size-1 does not show whether text was lost: with size 4, both "abc" and "hello"
// return 3. Source and destination must not overlap, since memcpy does the copying.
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
