/*
 * Supplies what a connection does for a hook its driver leaves alone. Hooks that need a driver
 * post an error, many through notSupplied, and return 1, so the caller's failure path runs;
 * others, such as initDriverValueParserW, hand back a neutral answer. reauthenticateAsUser
 * differs: it posts but returns 0. The two free functions at the end build texts from a bit mask
 * and from a flag array. Nothing is remembered between calls.
 */
#include "odbc/conn/connhooks.h"

#include <cstring>

#include "core/koerror.h"
#include "odbc/diag/baseerr.h"

namespace {

// Shared by the three failover getters. They return a pointer to this static text, so a caller
// must not free it.
const KoWChar kEmptyText[1] = {0};
const KoWChar kKeepActiveDummyQuery[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '0', 0};

// A hook the driver did not supply: a general error without message number.
int notSupplied()
{
    addOdbcError(ODBC_HY000);
    return 1;
}

} // namespace

int BaseConnectionHooks::endTransaction(short) { return notSupplied(); }
int BaseConnectionHooks::connectInitW(void*) { return notSupplied(); }
int BaseConnectionHooks::connectInit(void*) { return notSupplied(); }
int BaseConnectionHooks::connectLogonDialogStartW(void*, unsigned short, void*) { return notSupplied(); }
int BaseConnectionHooks::connectLogonDialogStart(void*, unsigned short, void*) { return notSupplied(); }
int BaseConnectionHooks::connectLogon() { return notSupplied(); }

int BaseConnectionHooks::initDriverValueParserW(void*, unsigned short, int* cancelled, KoValueParserW*)
{
    if (cancelled != nullptr)
        *cancelled = 0;
    return 0;
}

int BaseConnectionHooks::initDriverValueParser(void*, unsigned short, int* cancelled, KoValueParser*)
{
    if (cancelled != nullptr)
        *cancelled = 0;
    return 0;
}

int BaseConnectionHooks::processBrowse(KoValueParser*)
{
    addOdbcError(ODBC_HY000);
    KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(" processBrowse"));
    return 1;
}
int BaseConnectionHooks::getAskedForInfo(unsigned short, void*, short*) { return notSupplied(); }

int BaseConnectionHooks::reauthenticateAsUser(const KoWChar*)
{
    notSupplied();
    return 0;
}

void BaseConnectionHooks::getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size)
{
    winGetString(buffer, size, n);
}

int BaseConnectionHooks::isFunctionSupported(unsigned short, unsigned short* supported)
{
    if (supported != nullptr)
        *supported = 1;
    return 0;
}

std::int64_t BaseConnectionHooks::deducePrecision(short sqlType, std::int64_t length, const KoWChar*,
                                                  int unsignedKind, int binary)
{
    // Types of fixed size answer a constant and ignore length. Type 8 gives 53 when binary is
    // non-zero, else 15; a type without a case, such as 12 with length 40, gives 40.
    switch (sqlType) {
    case 4:
    case 91: return 10;
    case 5: return 5;
    case 6:
    case 8: return binary ? 53 : 15;
    case 7: return binary ? 24 : 7;
    // Kind 0 gives 19, kind 1 gives 20, and another kind passes length through.
    case -5: return unsignedKind == 0 ? 19 : (unsignedKind == 1 ? 20 : length);
    case -6: return 3;
    case -7: return 1;
    case -11: return 36;
    case -150: return 8000;
    default: return length;
    }
}

const KoWChar* BaseConnectionHooks::getFailoverAttributes() { return kEmptyText; }
const KoWChar* BaseConnectionHooks::getFailoverShortAttributes() { return kEmptyText; }
const KoWChar* BaseConnectionHooks::getFailoverDefaultValues() { return kEmptyText; }
const KoWChar* BaseConnectionHooks::dummyQueryForIdleTimeout() { return kKeepActiveDummyQuery; }

int BaseConnectionHooks::addResourceString(const KoWChar*, unsigned short* out)
{
    if (out != nullptr)
        *out = 0;
    addOdbcError(ODBC_HY000);
    KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(" addResourceString"));
    return 1;
}

int BaseConnectionHooks::getXaStr(char** a, char** b)
{
    *a = nullptr;
    *b = nullptr;
    return 0;
}

int BaseConnectionHooks::enlistInXa()
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

int BaseConnectionHooks::unEnlistInXa()
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

char* getEMOptionString(unsigned short mask, char* out)
{
    char* p = out;
    *p++ = '0';
    // Bit 0 is not looked at, as the leading 0 is written anyway: mask 0x000A has bits 1 and 3 set
    // and gives "0, 1, 3".
    for (int n = 1; n <= 8; ++n)
        if ((mask & (1u << n)) != 0) {
            *p++ = ',';
            *p++ = ' ';
            *p++ = static_cast<char>('0' + n);
        }
    *p = 0;
    return out;
}

char* getDefaultCPVStr(char* buffer, unsigned long size, const char* const names[], const std::uint32_t flags[],
                       unsigned count)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = 0;
    unsigned long used = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (flags != nullptr && flags[i] == 0)
            continue;
        const unsigned long n = static_cast<unsigned long>(std::strlen(names[i]));
        // used is still 0 until a name has been written, so no separator can lead the text.
        if (used > 0) {
            // No dangling separator: the next name goes whole or not at all.
            if (size - used - 1 < 2 + n)
                break;
            std::memcpy(buffer + used, ", ", 2);
            used += 2;
        }
        // used is at most size - 1, so this cannot wrap. Only the first name written can be cut,
        // since a later one has passed the test above. With size 8, "AB" and "CDE" take 2 + 2 + 3
        // characters and the terminator; with size 7 only "AB" stays.
        const unsigned long room = size - used - 1;
        const unsigned long take = n < room ? n : room;
        std::memcpy(buffer + used, names[i], take);
        used += take;
        buffer[used] = 0;
        if (take < n)
            break;
    }
    return buffer;
}
