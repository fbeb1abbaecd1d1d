/*
 * Wraps the text pointers of an ODBC call so that the rest of the driver can read inputs and fill
 * outputs without handling raw lengths. Input objects point straight at the caller's text and let
 * go of it in their destructors before the base class could release it. Output objects report the
 * full length first and then copy what fits, with the terminator inside the buffer and warning
 * 01004 when something is cut. The count of bytes copied is kept after each write, which is how a
 * long value is delivered over several calls.
 */
#include "odbc/convert/basestr.h"

#include <cstring>

#include "core/strfunc.h"
#include "odbc/diag/baseerr.h"

namespace {


// Length of a caller's text: SQL_NTS measures, other negative lengths give 0.
template <typename Char>
KoSize measuredLength(const Char* text, std::int64_t len)
{
    // Tested before SQL_NTS, because measuring would read through the null pointer.
    if (text == nullptr)
        return 0;
    if (len == KO_SQL_NTS)
        return strLen(text);
    return len < 0 ? 0 : static_cast<KoSize>(len);
}

} // namespace

// ---- BaseInStringW ----

BaseInStringW::BaseInStringW(const SQLWCHAR* text, std::int64_t len)
    : callerText(reinterpret_cast<const KoWChar*>(text)), callerLength(len)
{
    ownsBuf = 0;
    // The const is cast away only to fit the base's member. The caller's text is not written
    // through it: asCStr stores a terminator only once data points elsewhere.
    data = const_cast<KoWChar*>(callerText);
    length = measuredLength(callerText, len);
}

BaseInStringW::~BaseInStringW()
{
    if (isBorrowed()) {
        data = nullptr;
        ownsBuf = 0;
    }
}

// Text passed with SQL_NTS is returned in place. Text with an explicit length is copied on the
// first call; after that data differs from callerText, so later calls reuse the copy.
const KoWChar* BaseInStringW::asCStr(KoSize position)
{
    if (data == nullptr)
        return nullptr;
    if (isBorrowed() && callerLength != KO_SQL_NTS) {
        // The application's buffer need not hold a terminator: work on a copy.
        if (initialize(callerText, length) != 0)
            return nullptr;
    }
    // Writes one unit past the text, so an owned buffer needs room for length + 1 units.
    if (!isBorrowed())
        data[length] = 0;
    // A position past the end gives the empty text at the terminator: length 3 and position 5
    // return data + 3.
    return data + (position < length ? position : length);
}

// ---- BaseInString ----

BaseInString::BaseInString(const SQLCHAR* text, std::int64_t len) : BaseInString(text, len, KO_CP_LOCALE) {}

BaseInString::BaseInString(const SQLCHAR* text, std::int64_t len, koCPType kind)
    : KoString(kind), callerText(text), callerLength(len)
{
    ownsBuf = 0;
    data = const_cast<unsigned char*>(callerText);
    length = initialLength = measuredLength(callerText, len);
}

BaseInString::~BaseInString()
{
    // A buffer that is no longer the caller's is left to the base class.
    if (data != nullptr && data == callerText) {
        data = nullptr;
        ownsBuf = 0;
    }
}

// ---- BaseOutString ----

BaseOutString::BaseOutString(void* buf, SQLSMALLINT size, SQLSMALLINT* len, koCPType kind)
    : buffer(static_cast<unsigned char*>(buf)), bufferSize(size), len16(len), codePageKind(kind)
{
}

// When flag and len name the same variable the flag is dropped; otherwise the 0 written to the
// flag after the length would wipe out the length.
BaseOutString::BaseOutString(void* buf, std::int64_t size, SQLINTEGER* len, SQLINTEGER* flag, koCPType kind)
    : buffer(static_cast<unsigned char*>(buf)), bufferSize(size), len32(len),
      flag32(flag != len ? flag : nullptr), codePageKind(kind)
{
}

// The casts let this form compile where KoWideLength is the placeholder type. A flag equal to len
// is dropped here too.
BaseOutString::BaseOutString(void* buf, std::int64_t size, KoWideLength* len, KoWideLength* flag, koCPType kind)
    : buffer(static_cast<unsigned char*>(buf)), bufferSize(size), len64(reinterpret_cast<SQLLEN*>(len)),
      flag64(flag != len ? reinterpret_cast<SQLLEN*>(flag) : nullptr), codePageKind(kind)
{
}

void BaseOutString::writeLength(std::int64_t value)
{
    if (len16 != nullptr)
        *len16 = static_cast<SQLSMALLINT>(value);
    else if (len32 != nullptr)
        *len32 = static_cast<SQLINTEGER>(value);
    else if (len64 != nullptr)
        *len64 = static_cast<SQLLEN>(value);
}

void BaseOutString::writeFlag(std::int64_t value)
{
    if (flag32 != nullptr)
        *flag32 = static_cast<SQLINTEGER>(value);
    else if (flag64 != nullptr)
        *flag64 = static_cast<SQLLEN>(value);
}

// Copies up to the buffer's size and leaves the length variables to its callers. With 8 bytes, a
// 5-byte buffer and a one-byte terminator, n becomes 4, the fifth byte is zero, 01004 is posted
// and lastCopied is 4.
int BaseOutString::store(const void* value, std::uint64_t length, int terminate, int width, int swap)
{
    lastCopied = 0;
    if (buffer == nullptr)
        return 0;
    const std::uint64_t t = terminate ? static_cast<std::uint64_t>(width) : 0;
    if (bufferSize <= 0) {
        // An empty value without terminator loses nothing, so it raises no warning.
        if (length + t != 0)
            addOdbcWarning(ODBC_01004);
        return 0;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(bufferSize);
    std::uint64_t n = length;
    if (length + t > size) {
        addOdbcWarning(ODBC_01004);
        // Not even the terminator fits, as with width 2 and one byte of room: the buffer is
        // cleared and no data counts as copied.
        if (size < t) {
            std::memset(buffer, 0, static_cast<size_t>(size));
            return 0;
        }
        n = size - t;
        // A two-byte text keeps whole units, so its terminator stays aligned
        // and the next piece starts on a unit.
        if (width == 2 && (swap || terminate))
            n &= ~static_cast<std::uint64_t>(1);
    }
    const unsigned char* src = static_cast<const unsigned char*>(value);
    if (n != 0 && src != nullptr) {
        if (swap) {
            std::uint64_t i = 0;
            for (; i + 1 < n; i += 2) {
                buffer[i] = src[i + 1];
                buffer[i + 1] = src[i];
            }
            // An odd last byte has no partner to be exchanged with and is copied as it is.
            if (i < n)
                buffer[i] = src[i];
        } else {
            std::memcpy(buffer, src, static_cast<size_t>(n));
        }
    }
    lastCopied = n;
    // Stays in bounds, since n + t is at most size on both paths.
    if (t != 0)
        std::memset(buffer + n, 0, static_cast<size_t>(t));
    return 0;
}

int BaseOutString::setValue(const void* value, std::uint64_t length, int terminate, int width)
{
    return setValue(value, length, terminate, width, 0);
}

int BaseOutString::setValue(const void* value, std::uint64_t length, int terminate, int width, int swap)
{
    // Written before the copy and from the uncut length, so a truncated value still tells the
    // application how much there was.
    writeLength(static_cast<std::int64_t>(length));
    writeFlag(0);
    return store(value, length, terminate, width, swap);
}

// Mixes two measures: bufferSize and lastCopied are bytes, the reported length is units. Five
// units into 8 bytes give n = 6, that is three units and a terminator, with 5 in the length
// variable.
int BaseOutString::setValueW(const KoWChar* text, std::uint64_t units)
{
    writeLength(static_cast<std::int64_t>(units));
    writeFlag(0);
    lastCopied = 0;
    if (buffer == nullptr)
        return 0;
    if (bufferSize <= 0) {
        addOdbcWarning(ODBC_01004);
        return 0;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(bufferSize);
    std::uint64_t n = 2 * units;
    if (n + 2 > size) {
        addOdbcWarning(ODBC_01004);
        if (size < 2) {
            buffer[0] = 0;
            return 0;
        }
        // Rounds down to whole units: 7 bytes leave 5 after the terminator, of which 4 are used.
        n = (size - 2) & ~static_cast<std::uint64_t>(1);
    }
    if (n != 0)
        std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = 0;
    buffer[n + 1] = 0;
    lastCopied = n;
    return 0;
}

int BaseOutString::setStrValueCL(const KoWChar* text)
{
    static const KoWChar empty[1] = {0};
    if (text == nullptr)
        return setValueW(empty, 0);
    return setValueW(text, strLen(text));
}

int BaseOutString::setStrValue(const unsigned char* text, koCPType kind)
{
    static const unsigned char empty[2] = {0, 0};
    const int width = kind == KO_CP_UCS2 ? 2 : 1;
    if (text == nullptr)
        return setValue(empty, 0, 1, width);
    std::uint64_t n = 0;
    if (width == 2) {
        // Steps by whole units, because zero bytes of two neighbouring units may touch: 41 00 00
        // 01 holds two units and no terminator.
        while (text[n] != 0 || text[n + 1] != 0)
            n += 2;
    } else {
        n = strLen(text);
    }
    return setValue(text, n, 1, width);
}

int BaseOutString::setStrValue(const BaseInString& text)
{
    static const unsigned char empty[2] = {0, 0};
    const int width = text.codePage == KO_CP_UCS2 ? 2 : 1;
    if (text.data == nullptr)
        return setValue(empty, 0, 1, width);
    return setValue(text.data, text.length, 1, width);
}

int BaseOutString::setValueHuge(const void* value, std::uint64_t length, int terminate, int width)
{
    if (len16 != nullptr)
        *len16 = static_cast<SQLSMALLINT>(length);
    if (len32 != nullptr)
        *len32 = static_cast<SQLINTEGER>(length);
    if (len64 != nullptr)
        *len64 = static_cast<SQLLEN>(length);
    return store(value, length, terminate, width, 0);
}

int BaseOutString::setValuePart(const void* value, std::uint64_t total, std::uint64_t* offset, int terminate,
                                int width)
{
    // An offset beyond the end is pulled back, so total - from cannot wrap. Ten bytes fetched
    // through a 5-byte buffer with a one-byte terminator report 10, 6 and 2, while the offset
    // moves to 4, 8 and 10.
    const std::uint64_t from = *offset < total ? *offset : total;
    const unsigned char* src = static_cast<const unsigned char*>(value);
    const int rc = setValue(src != nullptr ? src + from : nullptr, total - from, terminate, width);
    *offset = from + lastCopied;
    return rc;
}

int BaseOutString::setNull(int width)
{
    lastCopied = 0;
    const bool hasLength = len16 != nullptr || len32 != nullptr || len64 != nullptr;
    const bool hasFlag = flag32 != nullptr || flag64 != nullptr;
    // Fails before anything is written, as the caller would have no way to see the NULL.
    if (!hasLength && !hasFlag) {
        addOdbcError(ODBC_22002);
        return 1;
    }
    // NULL is SQL_NULL_DATA in every variable that reports it.
    writeLength(SQL_NULL_DATA);
    writeFlag(SQL_NULL_DATA);
    if (buffer != nullptr && bufferSize > 0) {
        const std::int64_t n = width > 1 ? width : 1;
        std::memset(buffer, 0, static_cast<size_t>(n < bufferSize ? n : bufferSize));
    }
    return 0;
}

// Takes the length variable as an array with one element per row. Without one it returns -1, which
// is also the value of SQL_NULL_DATA.
std::int64_t BaseOutString::getOdbcReturnLen(std::uint64_t row) const
{
    if (len16 != nullptr)
        return len16[row];
    if (len32 != nullptr)
        return len32[row];
    if (len64 != nullptr)
        return len64[row];
    return -1;
}

// With a row size, the buffer and length pointers move by the same bytes: 24 and 2 rows make 48.
// Without one, each moves by its own element: a 10-byte buffer and 3 rows make 30 bytes and three
// length elements.
void BaseOutString::bumpUp(std::uint64_t rowSize, std::uint64_t rows)
{
    if (rowSize != 0) {
        const std::uint64_t step = rowSize * rows;
        if (buffer != nullptr)
            buffer += step;
        if (len32 != nullptr)
            len32 = reinterpret_cast<SQLINTEGER*>(reinterpret_cast<unsigned char*>(len32) + step);
        if (len64 != nullptr)
            len64 = reinterpret_cast<SQLLEN*>(reinterpret_cast<unsigned char*>(len64) + step);
        return;
    }
    if (buffer != nullptr)
        buffer += rows * static_cast<std::uint64_t>(bufferSize);
    if (len32 != nullptr)
        len32 += rows;
    if (len64 != nullptr)
        len64 += rows;
}

// Undoes bumpUp when given the same arguments and an unchanged bufferSize.
void BaseOutString::bumpBack(std::uint64_t rowSize, std::uint64_t rows)
{
    if (rowSize != 0) {
        const std::uint64_t step = rowSize * rows;
        if (buffer != nullptr)
            buffer -= step;
        if (len32 != nullptr)
            len32 = reinterpret_cast<SQLINTEGER*>(reinterpret_cast<unsigned char*>(len32) - step);
        if (len64 != nullptr)
            len64 = reinterpret_cast<SQLLEN*>(reinterpret_cast<unsigned char*>(len64) - step);
        return;
    }
    if (buffer != nullptr)
        buffer -= rows * static_cast<std::uint64_t>(bufferSize);
    if (len32 != nullptr)
        len32 -= rows;
    if (len64 != nullptr)
        len64 -= rows;
}
