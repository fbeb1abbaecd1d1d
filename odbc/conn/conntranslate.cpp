// Translation of data through the ODBC translation library the connection
// loaded (SQL_ATTR_TRANSLATE_LIB or the TranslationSharedLibrary option).
#include <cstring>

#include "core/charconv.h"
#include "core/cpconv.h"
#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"

namespace {

// Also passed when the text is handed over as UTF-8, so the library cannot tell the two forms
// apart by the type.
const short kWideLongText = -8;  // SQL_WCHAR: how UTF-16 text is handed over

// One call of the entry; a message or a refusal is error 6024.
int translate(BaseConnection::KoTranslateFn entry, std::uint64_t option, short sqlType, void* in,
              std::int32_t inLength, void* out, std::int32_t outMax, std::int32_t* outLength)
{
    // Starts as an empty string, so the error carries no stray bytes if the library refuses
    // without writing a message.
    unsigned char message[512];
    message[0] = 0;
    short messageLength = 0;
    std::int32_t produced = 0;
    const int ok = entry(static_cast<std::uint32_t>(option), sqlType, in, inLength, out, outMax, &produced, message,
                         static_cast<short>(sizeof message), &messageLength);
    *outLength = produced;
    // A message counts as a failure even when the entry returns nonzero: ok 1 with messageLength
    // 20 still gives 1.
    if (messageLength > 0 || ok == 0) {
        // The reported length is not used as it comes: a negative one gives 0 and 600 gives 511,
        // so the terminator stays inside the array.
        const KoSize n = messageLength <= 0 ? 0
                         : static_cast<KoSize>(messageLength) < sizeof message
                             ? static_cast<KoSize>(messageLength)
                             : sizeof message - 1;
        message[n] = 0;
        KoError* e = addOdbcError(ODBC_HY000, KO_MSG_TRANSLATION_MESSAGE);
        if (e != nullptr)
            *e << reinterpret_cast<const char*>(message);
        return 1;
    }
    return 0;
}

int inPlace(BaseConnection::KoTranslateFn entry, std::uint64_t option, short sqlType, void* buffer,
            std::int32_t length)
{
    // Without a loaded entry there is nothing to translate, and the data passes unchanged as a
    // success.
    if (entry == nullptr)
        return 0;
    std::int32_t produced = 0;
    if (translate(entry, option, sqlType, buffer, length, buffer, length, &produced) != 0)
        return 1;
    // The caller goes on using its old length, so a translation that changes it is refused. The
    // buffer has been written by then and is not restored.
    if (produced != length) {
        addOdbcError(ODBC_HY000, KO_MSG_TRANSLATION_LENGTH);
        return 1;
    }
    return 0;
}

int copying(BaseConnection::KoTranslateFn entry, std::uint64_t option, short sqlType, const void* source,
            std::int32_t sourceLength, void* target, std::int32_t targetLength, std::int32_t* outLength)
{
    // The library writes to the target itself and reports the length; the copy below is only for a
    // connection without an entry.
    if (entry != nullptr)
        return translate(entry, option, sqlType, const_cast<void*>(source), sourceLength, target, targetLength,
                         outLength);
    const std::int32_t n = sourceLength < targetLength ? sourceLength : targetLength;
    if (n > 0)
        std::memmove(target, source, static_cast<std::size_t>(n));
    *outLength = sourceLength;
    // Truncation is a warning, not a failure: 10 bytes into a target of 4 copies 4, reports 4,
    // posts 01004 and returns 0.
    if (sourceLength > targetLength) {
        *outLength = targetLength;
        addOdbcError(ODBC_01004);
    }
    return 0;
}

} // namespace

int BaseConnection::toDriver(short sqlType, void* buffer, std::int32_t length)
{
    return inPlace(dataSourceToDriver, translationOption, sqlType, buffer, length);
}

int BaseConnection::toDataSource(short sqlType, void* buffer, std::int32_t length)
{
    return inPlace(driverToDataSource, translationOption, sqlType, buffer, length);
}

// Translates UTF-16 text without changing its number of units. Unless the wide code page is
// UTF-16LE, the text makes a round trip through UTF-8, and it is overwritten only after all steps
// succeed.
int BaseConnection::toDriver(KoWChar* text, std::int32_t units)
{
    if (dataSourceToDriver == nullptr || units <= 0)
        return 0;
    if (settings_.wideCodePage == KO_PAGE_UTF16LE)
        return inPlace(dataSourceToDriver, translationOption, kWideLongText, text, units * 2);
    // The library sees the text as UTF-8 and must keep its length.
    const long size = static_cast<long>(units) * 3 + 1;
    // One UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair takes 4 for its two units;
    // 10 units thus ask for 31 bytes with the terminator.
    unsigned char* utf8 = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(size)));
    if (utf8 == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    long bytes = 0;
    KoConvertReturn rc = nyUTF16ToUTF8(utf8, size, text, units, &bytes, 0);
    // Truncation is treated as a failed conversion here, since a shortened text must not go on to
    // the library.
    int result = rc == KO_CONVERT_OK ? 0 : checkNYreturn(rc == KO_CONVERT_TRUNCATED ? KO_CONVERT_FAILED : rc);
    if (result == 0)
        result = inPlace(dataSourceToDriver, translationOption, kWideLongText, utf8, static_cast<std::int32_t>(bytes));
    KoWChar* back = nullptr;
    if (result == 0) {
        // Back into a copy first: the text changes only when it all fits.
        back = static_cast<KoWChar*>(ramAlloc((static_cast<KoSize>(units) + 1) * sizeof(KoWChar)));
        if (back == nullptr) {
            ramAddMemoryError();
            result = 1;
        }
    }
    if (result == 0) {
        long made = 0;
        // One unit beyond the expected count leaves room for the terminator. If a two-byte
        // character is replaced by two ASCII letters, the byte length still agrees but made is 2
        // instead of 1, and the text is refused.
        rc = nyUTF8ToUTF16(back, units + 1, utf8, bytes, &made, 0);
        if (rc != KO_CONVERT_OK && rc != KO_CONVERT_TRUNCATED) {
            result = checkNYreturn(rc);
        } else if (rc == KO_CONVERT_TRUNCATED || made != units) {
            // Other characters of the same UTF-8 length may still take
            // another number of units.
            addOdbcError(ODBC_HY000, KO_MSG_TRANSLATION_LENGTH);
            result = 1;
        } else {
            std::memcpy(text, back, static_cast<std::size_t>(units) * sizeof(KoWChar));
        }
    }
    // The common exit for the paths after the first allocation; back is still null when an earlier
    // step failed.
    ramFreeC(back);
    ramFreeC(utf8);
    return result;
}

int BaseConnection::toDriver(short sqlType, const void* source, std::int32_t sourceLength, void* target,
                             std::int32_t targetLength, std::int32_t* outLength)
{
    // This overload leaves the source alone and may yield another length, which the caller reads
    // from outLength; the in-place overloads insist on the same length.
    return copying(dataSourceToDriver, translationOption, sqlType, source, sourceLength, target, targetLength,
                   outLength);
}

int BaseConnection::toDataSource(short sqlType, const void* source, std::int32_t sourceLength, void* target,
                                 std::int32_t targetLength, std::int32_t* outLength)
{
    return copying(driverToDataSource, translationOption, sqlType, source, sourceLength, target, targetLength,
                   outLength);
}
