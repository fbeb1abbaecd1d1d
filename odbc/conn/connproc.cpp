// The table walk of the option reading: each option looked up, converted,
// checked and kept, with the few options that depend on others.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <unicode/uchar.h>

#include "core/charconv.h"
#include "core/convbin.h"
#include "core/kowhole.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "core/smallutil.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connattrs.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/conn/connnumber.h"
#include "odbc/conn/connwrite.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"
#include "platform/kovaluep.h"
#include "platform/libmain.h"

std::int64_t getChar(const KoWChar* value);
int koReadDriverLibrary(const KoWChar* section, KoWChar** out);

namespace {

KoSize wlen(const KoWChar* t)
{
    KoSize n = 0;
    while (t != nullptr && t[n] != 0)
        ++n;
    return n;
}

void widen(const char* text, KoWChar* out, KoSize size)
{
    KoSize i = 0;
    for (; text != nullptr && text[i] != 0 && i + 1 < size; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
}

bool isExactly(const KoWChar* v, const char* word)
{
    const KoSize n = std::strlen(word);
    if (wlen(v) != n)
        return false;
    for (KoSize i = 0; i < n; ++i) {
        KoWChar c = v[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<KoWChar>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

// What a switch's text turns it to, and whether the text is one the rule
// reads only by its first character (a warning is then owed).
bool switchDecision(const KoWChar* value, bool startsOne, bool* byFirstCharacter)
{
    *byFirstCharacter = false;
    const bool present = value != nullptr && value[0] != 0;
    const bool byRule = startsOne ? present && value[0] == '1' : !(present && value[0] == '0');
    if (!present)
        return byRule;
    for (const char* word : {"TRUE", "YES", "ON"})
        if (isExactly(value, word))
            return true;
    for (const char* word : {"FALSE", "NO", "OFF"})
        if (isExactly(value, word))
            return false;
    *byFirstCharacter = !((value[0] == '0' || value[0] == '1') && value[1] == 0);
    return byRule;
}

template <class Key>
bool switchOn(const KoWChar* value, bool startsOne, const Key* key)
{
    bool byFirstCharacter = false;
    const bool on = switchDecision(value, startsOne, &byFirstCharacter);
    // A word of another language or a number: the rule decides, and says so.
    if (byFirstCharacter) {
        KoError* record = addOdbcWarning(ODBC_01S00, KO_MSG_SWITCH_BY_FIRST_CHARACTER);
        *record << value << key << (on ? "on" : "off");
        if (!record->isDummy()) {
            record->setNativeError(KO_MSG_SWITCH_BY_FIRST_CHARACTER);
            record->flags |= KoError::FLAG_RESERVED;
        }
    }
    return on;
}

// The number options' defaults that are plain decimal digits in range,
// read when the driver is compiled: an option found nowhere is not
// converted at each connect.
struct DefaultNumbers {
    std::int64_t value[KO_OPTION_COUNT];
    bool known[KO_OPTION_COUNT];
};

constexpr DefaultNumbers defaultNumbers()
{
    constexpr const char* kDefaults[KO_OPTION_COUNT] = {
#define KO_OPTION_DEFAULT(name, alias, def, kind, flags, low, high, msg, fb) def,
        KO_CONN_OPTIONS(KO_OPTION_DEFAULT)
#undef KO_OPTION_DEFAULT
    };
    constexpr KoOptionKind kKinds[KO_OPTION_COUNT] = {
#define KO_OPTION_KIND(name, alias, def, kind, flags, low, high, msg, fb) K_##kind,
        KO_CONN_OPTIONS(KO_OPTION_KIND)
#undef KO_OPTION_KIND
    };
    DefaultNumbers t{};
    for (unsigned id = 0; id < KO_OPTION_COUNT; ++id) {
        const char* d = kDefaults[id];
        const KoOptionKind kind = kKinds[id];
        if (d == nullptr || d[0] == 0 || (kind != K_U64 && kind != K_S64 && kind != K_U32 && kind != K_U16))
            continue;
        std::int64_t v = 0;
        unsigned i = 0;
        for (; d[i] >= '0' && d[i] <= '9' && i < 9; ++i)
            v = v * 10 + (d[i] - '0');
        const std::int64_t limit = kind == K_U16 ? 0xFFFF : (kind == K_U32 ? 0xFFFFFFFFll : 999999999);
        if (d[i] != 0 || v > limit)
            continue;
        t.value[id] = v;
        t.known[id] = true;
    }
    return t;
}

constexpr DefaultNumbers kDefaultNumbers = defaultNumbers();

// True when the wide text is exactly the ASCII text.
bool sameAscii(const KoWChar* wide, const char* text)
{
    KoSize i = 0;
    for (; text[i] != 0; ++i)
        if (wide[i] != static_cast<unsigned char>(text[i]))
            return false;
    return wide[i] == 0;
}

// The error of an option's refused value: the value and the long name.
void postRefused(unsigned short msg, const KoWChar* value, const char* longName)
{
    static const KoWChar empty[1] = {0};
    *addOdbcError(ODBC_HY000, msg) << (value != nullptr ? value : empty) << longName;
}

// The numbers a kind takes, as a record names them.
const char* kindRange(KoOptionKind kind)
{
    switch (kind) {
    case K_U64:
        return "0 to 18446744073709551615";
    case K_S64:
        return "-9223372036854775808 to 9223372036854775807";
    case K_U32:
        return "0 to 4294967295";
    default:
        return "0 to 65535";
    }
}

// The numbers an option takes: its range where the table gives one, else
// the time-outs' seconds, else its kind's.
void optionRange(const KoConnOption& o, char* out, KoSize size)
{
    if (o.flags & (KO_OPT_RANGEMSG | KO_OPT_RANGEFB | KO_OPT_CLAMPHI))
        std::snprintf(out, size, "%lld to %lld", static_cast<long long>(o.low), static_cast<long long>(o.high));
    else if (o.flags & (KO_OPT_LOGIN | KO_OPT_QUERY))
        std::snprintf(out, size, "-1 to %lld", static_cast<long long>(INT64_MAX));
    else
        std::snprintf(out, size, "%s", kindRange(o.kind));
}

// The key as a connection string writes it (its case, or the alias); null
// when the value came from elsewhere, where the option's name stands.
struct WrittenKey {
    KoValueParserW* parser = nullptr;
    const KoWChar* name = nullptr;
    const KoWChar* alias = nullptr;
    unsigned short source = KO_SRC_NONE;

    const KoSubStringW* get() const
    {
        return source == KO_SRC_STRING ? koWrittenKey(parser, name, alias) : nullptr;
    }
};

// A number that did not convert, in place of the parser's record: the
// option as written, the value as written and the numbers it takes; "-1"
// is a number out of range, "4x" or "4 4" none.  Always 1.
int refuseNumber(const KoConnOption& o, const KoWChar* value, const WrittenKey& key = WrittenKey())
{
    KoErrorKeeper::clearLastError();
    char range[48];
    optionRange(o, range, sizeof range);
    koPostNumberRecord(value, key.get(), o.longName, range, false);
    return 1;
}

template <class Key>
void postNumberRecord(const KoWChar* value, const KoSubStringW* written, const Key* keyName, const char* range,
                      bool replaced, long long used)
{
    static const KoWChar empty[1] = {0};
    const KoWChar* v = value != nullptr ? value : empty;
    const bool whole = koIsWholeNumber(v, wlen(v));
    const unsigned short msg = replaced ? (whole ? KO_MSG_OPTION_RANGE_FALLBACK : KO_MSG_OPTION_FALLBACK)
                                        : (whole ? KO_MSG_OPTION_RANGE : KO_MSG_OPTION_NOT_NUMBER);
    KoError* record = replaced ? addOdbcWarning(ODBC_01S00, msg) : addOdbcError(ODBC_HY000, msg);
    *record << v;
    if (written != nullptr && written->length > 0)
        *record << *written;
    else
        *record << keyName;
    *record << range;
    if (replaced)
        *record << used;
    if (!record->isDummy()) {
        record->setNativeError(msg);
        record->flags |= KoError::FLAG_RESERVED;
    }
}

// Number of the text by the option's kind; 0, or 1 with the conversion error posted.
int toNumber(KoOptionKind kind, const KoWChar* v, std::int64_t* out)
{
    const KoSize n = wlen(v);
    switch (kind) {
    case K_U64: {
        std::uint64_t x = 0;
        if (convert(v, n, &x) != 0)
            return 1;
        *out = static_cast<std::int64_t>(x);
        return 0;
    }
    case K_S64:
        return convert(v, n, out);
    case K_U32: {
        std::uint32_t x = 0;
        if (convert(v, n, &x) != 0)
            return 1;
        *out = x;
        return 0;
    }
    default: {
        std::uint16_t x = 0;
        if (convert(v, n, &x) != 0)
            return 1;
        *out = x;
        return 0;
    }
    }
}

// False for an option the driver's declarations leave out (time-outs,
// failover or bulk options it does not offer; credentials when not asked for).
bool optionOffered(const BaseConnection& c, const KoConnOption& o, unsigned short readCredentials)
{
    return !(((o.flags & KO_OPT_LOGIN) && !c.settings().declarations.loginTimeoutSupport) ||
             ((o.flags & KO_OPT_QUERY) && !c.settings().declarations.queryTimeoutSupport) ||
             ((o.flags & KO_OPT_FAILOVER) && !c.settings().declarations.failoverSupport) ||
             ((o.flags & KO_OPT_BULKOPTS) && c.settings().declarations.supportedBulkLoadOptions == 0) ||
             ((o.flags & KO_OPT_CRED) && !readCredentials));
}

// A credential goes enciphered into the connection's buffer, never into a slot.
int readSecretOption(BaseConnection& c, KoValueParserW* parser, unsigned id, const KoWChar* alias,
                     const KoWChar* name)
{
    KoMemoryBuffer& target = id == OPT_PASSWORD ? KoConnectWriter::password(c) : KoConnectWriter::userId(c);
    unsigned short src = KO_SRC_NONE;
    if (c.getConnectionValue(parser, alias, name, nullptr, target, &src) != 0)
        return 1;
    if (id == OPT_LOGONID && src == KO_SRC_NONE) {
        KoWChar user[8];
        widen("USER", user, 8);
        if (c.getConnectionValue(parser, nullptr, user, nullptr, target, &src) != 0)
            return 1;
        KoConnectWriter::settings(c).options[OPT_USER].source = src;
    }
    KoConnectWriter::settings(c).options[id].source = src;
    (id == OPT_PASSWORD ? KoConnectWriter::passwordFromIni(c) : KoConnectWriter::userIdFromIni(c)) = src >= 1 && src <= 3;
    return 0;
}

// The option's default in buffer (1100 characters): the table's text, the
// declarations' choice, or a file beside the driver; null for none.
const KoWChar* optionDefault(const BaseConnection& c, unsigned id, const KoConnOption& o, KoWChar* buffer)
{
    if (o.defaultText != nullptr) {
        const char* text = o.defaultText;
        if (id == OPT_SETUNICODEWORKAROUNDS)
            text = c.settings().declarations.unicodeWorkarounds ? "1" : "0";
        else if (id == OPT_EncryptionMethod)
            text = c.settings().declarations.encryptionMethodDefault;
        widen(text, buffer, 64);
        return buffer;
    }
    if ((id == OPT_OpenSSLProviderPath || id == OPT_OpenSSLConfigFile) && c.settings().driverDirectory.length > 0 &&
        c.settings().driverDirectory.length < 1000) {
        std::memcpy(buffer, c.settings().driverDirectory.data, c.settings().driverDirectory.length * sizeof(KoWChar));
        buffer[c.settings().driverDirectory.length] = 0;
        if (id == OPT_OpenSSLConfigFile)
            widen("openssl.cnf", buffer + c.settings().driverDirectory.length, 64);
        return buffer;
    }
    return nullptr;
}

// A number option found nowhere: its fallback; 1 when proxy mode needs it.
int keepAbsentNumber(const BaseConnection& c, unsigned id, const KoConnOption& o, KoOptionValue& slot)
{
    if (o.flags & KO_OPT_ABSENTFB)
        slot.number = o.fallback;
    if (id == OPT_LoginTimeout)
        slot.number = c.settings().declarations.defaultLoginTimeout;
    if (id == OPT_BulkLoadThreshold)
        slot.number = static_cast<std::int64_t>(c.settings().declarations.defaultBulkLoadThreshold);
    if (id == OPT_ProxyPort && c.settings().options[OPT_ProxyMode].number == 1) {
        addOdbcError(ODBC_HY000, KO_MSG_PROXY_PORT);
        return 1;
    }
    return 0;
}

// The fallback of a number that did not convert.
std::int64_t badNumberFallback(const BaseConnection& c, unsigned id, const KoConnOption& o)
{
    if (id == OPT_InterruptTimeout)
        return c.settings().options[OPT_QueryTimeout].number;
    if (id == OPT_LoginTimeout)
        return c.settings().declarations.defaultLoginTimeout;
    if (id == OPT_BulkLoadThreshold)
        return static_cast<std::int64_t>(c.settings().declarations.defaultBulkLoadThreshold);
    return o.fallback;
}

// The bulk options accepted: a value with a bit the driver does not offer
// is refused with the list of those it does.
int checkBulkLoadOptions(const BaseConnection& c, const KoConnOption& o, const KoWChar* value, std::int64_t x)
{
    const std::uint64_t supported = c.settings().declarations.supportedBulkLoadOptions;
    if ((static_cast<std::uint64_t>(x) & ~supported) == 0)
        return 0;
    KoStringW list;
    for (int b = 0; b < 64; ++b)
        if (supported & (1ULL << b)) {
            if (list.length > 0)
                list.concat(", ");
            list.concat(static_cast<unsigned long long>(1ULL << b));
        }
    *addOdbcError(ODBC_HY000, o.message) << value << KoSubStringW(list.data, list.length);
    return 1;
}

// The per-option units, floors and side effects of a number within range;
// *x is kept by the caller even when this refuses it.
int adjustNumber(BaseConnection& c, unsigned id, const KoConnOption& o, const KoWChar* value, unsigned short src,
                 bool bytes, std::int64_t* x, const WrittenKey& key)
{
    switch (id) {
    case OPT_DEFAULTLONGDATABUFFLEN:
        if (!bytes)
            *x = static_cast<std::int64_t>(static_cast<std::uint64_t>(*x) * 1024u);
        break;
    case OPT_MAXROWSETSIZE:
        if (*x == 0)
            *x = 10000;
        break;
    case OPT_STATICCURSORLONGCOLBUFFLEN:
        if (static_cast<std::uint64_t>(*x) <= 999)
            *x = 1000;
        break;
    case OPT_SocketMaxReadSize:
        if (*x >= 1 && *x <= 8191)
            *x = 8192;
        break;
    case OPT_BulkBinaryThreshold:
    case OPT_BulkCharacterThreshold:
        if (*x > 0x1FFFFFFFFFFFFFLL)
            *x = -1;
        else if (*x > 0)
            *x *= 1024;
        break;
    case OPT_LoginTimeout:
    case OPT_QueryTimeout:
        if (*x < -1) {
            // Below -1 means nothing: no time-out of its own, said so, with
            // the key as written wherever it was.
            koPostNumberRecord(value, key.get(), o.longName, "its range, -1 or more", true, 0);
            *x = 0;
        }
        if (*x == -1) {
            *x = 0;
            (id == OPT_LoginTimeout ? KoConnectWriter::settings(c).loginTimeoutWasMinusOne : KoConnectWriter::settings(c).queryTimeoutWasMinusOne) = 1;
        }
        break;
    case OPT_MinPoolSize:
        if (*x > KoConnectWriter::settings(c).options[OPT_MaxPoolSize].number) {
            addOdbcError(ODBC_HY000, KO_MSG_POOL_SIZES);
            return 1;
        }
        break;
    case OPT_EncryptionMethod: {
        const unsigned mask = KoConnectWriter::settings(c).declarations.allowedEncryptionMethods | 1u;
        if (*x < 0 || *x > 15 || (mask & (1u << *x)) == 0) {
            char allowed[64];
            getEMOptionString(KoConnectWriter::settings(c).declarations.allowedEncryptionMethods, allowed);
            *addOdbcError(ODBC_HY000, o.message) << allowed;
            return 1;
        }
        break;
    }
    case OPT_BulkLoadOptions:
        if (src >= KO_SRC_DEFAULT && src != KO_SRC_PARSER) {
            *x = static_cast<std::int64_t>(KoConnectWriter::settings(c).declarations.defaultBulkLoadOptions);
            break;
        }
        return checkBulkLoadOptions(c, o, value, *x);
    case OPT_OpenSSLOptions:
        KoConnectWriter::settings(c).openSslOptions = static_cast<std::uint32_t>(*x);
        break;
    case OPT_DoubleToStringPrecision:
    case OPT_MethodForDoubleToDecimalConversion:
        *x &= 0xFF;
        break;
    case OPT_WORKAROUNDS:
        KoConnectWriter::settings(c).workarounds = static_cast<std::uint64_t>(*x);
        break;
    default:
        break;
    }
    return 0;
}

// A number option: converted, range-checked and adjusted into slot.
int keepNumberOption(BaseConnection& c, unsigned id, const KoConnOption& o, KoWChar* value, unsigned short src,
                     bool present, KoOptionValue& slot, const WrittenKey& key)
{
    if (!present)
        return keepAbsentNumber(c, id, o, slot);
    KoWChar* text = value;
    KoSize n = wlen(text);
    bool bytes = false;
    if (id == OPT_DEFAULTLONGDATABUFFLEN) {
        // Kilobytes, or bytes with a trailing B.
        while (n > 0 && text[n - 1] == ' ')
            text[--n] = 0;
        if (n > 0 && (text[n - 1] == 'b' || text[n - 1] == 'B')) {
            text[--n] = 0;
            bytes = true;
        }
    }
    std::int64_t x = 0;
    if (kDefaultNumbers.known[id] && sameAscii(text, o.defaultText)) {
        x = kDefaultNumbers.value[id];
    } else if (toNumber(o.kind, text, &x) != 0) {
        if (!(o.flags & KO_OPT_BADFB))
            return refuseNumber(o, value, key);
        // Either way the record names the option, the value and the numbers it takes.
        KoErrorKeeper::clearLastError();
        char range[48];
        optionRange(o, range, sizeof range);
        slot.number = badNumberFallback(c, id, o);
        koPostNumberRecord(value, key.get(), o.longName, range, true, static_cast<long long>(slot.number));
        return 0;
    }
    if ((o.flags & KO_OPT_RANGEMSG) && (x < o.low || x > o.high) && id != OPT_EncryptionMethod) {
        if (id == OPT_ProxyMode) {
            *addOdbcError(ODBC_HY000, o.message) << "0,1";
        } else {
            char allowed[64];
            getEMOptionString(0x2, allowed);  // LDAP: 0 or 1
            *addOdbcError(ODBC_HY000, o.message) << allowed;
        }
        return 1;
    }
    if ((o.flags & KO_OPT_RANGEFB) && (x < o.low || x > o.high))
        x = o.fallback;
    if ((o.flags & KO_OPT_CLAMPHI) && x > o.high)
        x = o.high;
    const int rc = adjustNumber(c, id, o, value, src, bytes, &x, key);
    slot.number = x;
    return rc;
}

// The TLS versions as flags; with OpenSSLOptions not given they also set
// the OpenSSL options word that switches the others off.
int keepProtocolList(BaseConnection& c, unsigned id, const KoConnOption& o, const KoWChar* value, bool present)
{
    std::uint32_t* flags = id == OPT_CryptoProtocolVersion ? KoConnectWriter::settings(c).cpvFlags : KoConnectWriter::settings(c).ldapCpvFlags;
    // The flags are what the connection keeps; the upper-cased list is not.
    unsigned char* upper = nullptr;
    const int refused = BaseConnection::validateCryptoProtocolVersionString(present ? value : nullptr, flags, &upper);
    ramFreeC(upper);
    if (refused != 0) {
        // Two keys take the same list: the record says whose value it was.
        appendTextToLastError(KO_MSG_OPTION_OF_VALUE);
        if (KoError* e = KoErrorKeeper::getLastError())
            *e << o.longName;
        return 1;
    }
    if (id == OPT_CryptoProtocolVersion && KoConnectWriter::settings(c).options[OPT_OpenSSLOptions].source >= KO_SRC_DEFAULT) {
        static const std::uint32_t off[5] = {BaseConnection::KO_SSL_NO_SSLV2, BaseConnection::KO_SSL_NO_SSLV3,
                                             BaseConnection::KO_SSL_NO_TLSV1, BaseConnection::KO_SSL_NO_TLSV1_1,
                                             BaseConnection::KO_SSL_NO_TLSV1_2};
        std::uint64_t word = 0;
        for (int i = 0; i < 5; ++i)
            if (flags[i] == 0)
                word |= off[i];
        if (flags[5] == 0)
            word |= BaseConnection::KO_SSL_NO_TLSV1_3;
        KoConnectWriter::settings(c).openSslOptions = word;
    }
    // The fallback a server that refuses the newest version gets next.
    if (id == OPT_CryptoProtocolVersion) {
        KoConnectWriter::nextTryOpenSslOptions(c) = KoConnectWriter::settings(c).openSslOptions;
        c.retryOtherCPV();
    }
    return 0;
}

// An 8-bit text option (application code page) into slot.text8.
int keepText8Option(BaseConnection& c, unsigned id, const KoConnOption& o, const KoWChar* value, bool present,
                    KoOptionValue& slot)
{
    if (!present) {
        if (id == OPT_ProxyHost && KoConnectWriter::settings(c).options[OPT_ProxyMode].number == 1) {
            addOdbcError(ODBC_HY000, KO_MSG_PROXY_HOST);
            return 1;
        }
        if (id == OPT_OpenSSLProvider &&
            (KoConnectWriter::settings(c).options[OPT_OpenSSLFIPSMode].number == 1 || KoConnectWriter::settings(c).options[OPT_OpenSSLFIPSMode].number == 2)) {
            slot.text8 = static_cast<char*>(ramAlloc(5));
            if (slot.text8 == nullptr)
                return 1;
            std::memcpy(slot.text8, "fips", 5);
        }
        return 0;
    }
    const KoWChar* keep = value;
    // Stored passwords may carry one leading blank.
    if ((id == OPT_TrustStorePassword || id == OPT_KeyStorePassword || id == OPT_KeyPassword) && keep[0] == ' ')
        ++keep;
    if (keep[0] == 0)
        return 0;
    const KoSize n = wlen(keep);
    slot.text8 = static_cast<char*>(ramAlloc(n * 4 + 1));
    if (slot.text8 == nullptr)
        return 1;
    if (koGetANSIStrFromUTF16Str(keep, slot.text8, static_cast<unsigned long>(n * 4 + 1)) < 0) {
        ramFreeC(slot.text8);
        slot.text8 = nullptr;
        if (id == OPT_CipherList)
            addOdbcError(ODBC_HY000, KO_MSG_TLS_CIPHER_LIST);
        else
            postRefused(KO_MSG_UNSAFE_PATH, value, o.longName);
        return 1;
    }
    return 0;
}

// The value read for one option kept by its kind; a wide text moves into
// the slot (value then null).  0, or 1 with the error posted.
int keepOptionValue(BaseConnection& c, unsigned id, const KoWChar* name, KoWChar*& value, unsigned short src,
                    const WrittenKey& key)
{
    const KoConnOption& o = koConnOptions[id];
    KoOptionValue& slot = KoConnectWriter::settings(c).options[id];
    const bool present = value != nullptr && value[0] != 0;
    switch (o.kind) {
    case K_U64:
    case K_S64:
    case K_U32:
    case K_U16:
        return keepNumberOption(c, id, o, value, src, present, slot, key);
    case K_IS1:
        slot.number = present && value[0] == '1' && value[1] == 0;
        return 0;
    case K_STARTS1:
    case K_NOT0:
        slot.number = koSwitchOn(value, o.kind == K_STARTS1, o.longName);
        return 0;
    case K_NOTEXACT0:
        slot.number = !(present && value[0] == '0' && value[1] == 0);
        return 0;
    case K_BOOL: {
        unsigned short b = 0;
        if (present && BaseConnection::parseBooleanValue(name, value, &b) != 0)
            return 1;
        slot.number = b;
        return 0;
    }
    case K_DIGIT: {
        std::int64_t d = present ? static_cast<std::int64_t>(value[0]) - '0' : 0;
        // Anything but one digit ("1x", "1 2", "x") is no value of the key:
        // its fallback, said so.
        const bool other = present && !(value[0] >= '0' && value[0] <= '9' && value[1] == 0);
        if (other)
            d = o.fallback;
        else if (o.flags & KO_OPT_CLAMP)
            d = d < o.low ? o.low : (d > o.high ? o.high : d);
        else if (d < 1 || d > o.high || value[1] != 0)
            d = 0;
        if (other) {
            char range[48];
            std::snprintf(range, sizeof range, "%lld to %lld", static_cast<long long>(o.low),
                          static_cast<long long>(o.high));
            koPostNumberRecord(value, key.get(), o.longName, range, true, static_cast<long long>(d));
        }
        slot.number = d;
        if (id == OPT_FailoverMode)
            KoConnectWriter::settings(c).configuredFailoverMode = static_cast<std::int32_t>(d);
            c.restoreFailoverMode();
        return 0;
    }
    case K_KEYWORD:
        if (isExactly(value, "THREADSAFE")) {
            KoConnectWriter::settings(c).threadingMode = THREADSAFE;
        } else if (isExactly(value, "THREADPERCONNECTION")) {
            KoConnectWriter::settings(c).threadingMode = THREADPERCONNECTION;
        } else if (isExactly(value, "THREADPERDRIVER")) {
            KoConnectWriter::settings(c).threadingMode = THREADPERDRIVER;
        } else if (present) {
            static const char* const kModes[] = {"THREADSAFE", "THREADPERCONNECTION", "THREADPERDRIVER"};
            const unsigned mode = static_cast<unsigned>(KoConnectWriter::settings(c).threadingMode);
            *addOdbcWarning(ODBC_01S00, KO_MSG_THREADING_WORD) << value << o.longName
                                                               << (mode < 3 ? kModes[mode] : "unchanged");
        }
        slot.number = KoConnectWriter::settings(c).threadingMode;
        return 0;
    case K_CHAR:
        if (!present) {
            slot.number = id == OPT_BulkLoadFieldDelimiter ? ',' : 0;
            return 0;
        }
        slot.number = getChar(value);
        if (slot.number == 0) {
            *addOdbcError(ODBC_HY000, o.message) << value;
            return 1;
        }
        return 0;
    case K_LIST:
        return keepProtocolList(c, id, o, value, present);
    case K_PATH8:
    case K_PATH:
        if (present && isPathConsideredSafe(value) == 0) {
            postRefused(KO_MSG_UNSAFE_PATH, value, o.longName);
            return 1;
        }
        if (o.kind == K_PATH8)
            return keepText8Option(c, id, o, value, present, slot);
        // A wide path is kept like a text.
        [[fallthrough]];
    case K_TEXT:
        if (present) {
            slot.text = value;
            value = nullptr;
        }
        return 0;
    case K_TEXT8:
        return keepText8Option(c, id, o, value, present, slot);
    case K_USED:
        if (id == OPT_ExtendedOptions && src == KO_SRC_STRING) {
            *addOdbcError(ODBC_HY000, KO_MSG_KEYWORD_NOT_HERE) << "ExtendedOptions";
            return 1;
        }
        return 0;
    case K_SECRET:
        return 0;
    }
    return 0;
}

// ProfileDirectory (or the install directory's profiles/) joined with
// ProfileName; the file must exist.
int findProfile(BaseConnection& c, const KoOptionValue& slot)
{
    const KoWChar* profile = KoConnectWriter::settings(c).options[OPT_ProfileName].text;
    if (profile == nullptr || isExactly(profile, "_NOT_USED"))
        return 0;
    KoStringW path;
    if (slot.text != nullptr) {
        if (path.concat(slot.text) != 0)
            return 1;
        if (path.length > 0 && path.data[path.length - 1] != '/' && path.concat(KoWChar('/')) != 0)
            return 1;
    } else {
        char dir[1025] = {};
        bosGetInstallDirLocked(dir, sizeof dir);
        if (dir[0] == 0) {
            addOdbcError(ODBC_HY000, 0);
            KoErrorKeeper::appendTextToLastError(
                reinterpret_cast<const unsigned char*>(" Unable to get install directory"));
            return 1;
        }
        if (path.concat(dir) != 0 || path.concat("/profiles/") != 0)
            return 1;
    }
    if (path.concat(profile) != 0)
        return 1;
    if (path.terminate() == nullptr)
        return 1;
    if (bosexist(path.data) == 0) {
        char text[2048];
        koGetANSIStrFromUTF16Str(path.terminate(), text, sizeof text);
        *addOdbcError(ODBC_HY000, KO_MSG_NO_PROFILE) << text;
        return 1;
    }
    return KoConnectWriter::settings(c).profilePath.initialize(path.data, path.length) != 0 ? 1 : 0;
}

// Packet logging may be set for every data source in [ODBC]: a value there
// stands in for a default.
int readSharedPacketLogging(BaseConnection& c, const KoConnOption& o, const KoWChar* name, KoOptionValue& slot)
{
    if (slot.source != KO_SRC_DEFAULT && slot.source != KO_SRC_NONE)
        return 0;
    KoWChar* shared = nullptr;
    if (c.readOdbcSectionValue(name, &shared) != 0)
        return 1;
    if (shared != nullptr && shared[0] != 0) {
        if (o.kind == K_TEXT) {
            ramFreeC(slot.text);
            slot.text = shared;
            shared = nullptr;
        } else {
            std::int64_t x = 0;
            if (toNumber(o.kind, shared, &x) != 0) {
                refuseNumber(o, shared);
                ramFreeC(shared);
                return 1;
            }
            slot.number = x;
        }
        slot.source = KO_SRC_DSN;
    }
    ramFreeC(shared);
    return 0;
}

// DRIVER: a path, or a section name (braces dropped) whose Driver key names
// the library; keeps the section and the library's directory.
int locateDriver(BaseConnection& c, const KoOptionValue& slot)
{
    const KoWChar* driver = slot.text;
    if (driver == nullptr) {
        KoError* e = addOdbcError(ODBC_HY000, KO_MSG_NO_DRIVER_SECTION);
        if (KoConnectWriter::settings(c).dataSourceName.length > 0)
            *e << KoSubStringW(KoConnectWriter::settings(c).dataSourceName.data, KoConnectWriter::settings(c).dataSourceName.length);
        else
            *e << "(none)";
        return 1;
    }
    bool isPath = false;
    for (KoSize i = 0; driver[i] != 0; ++i)
        isPath = isPath || driver[i] == '/';
    const KoWChar* library = driver;
    KoWChar* fromSection = nullptr;
    if (slot.source == KO_SRC_STRING || !isPath) {
        const KoSize n = wlen(driver);
        const bool braces = driver[0] == '{';
        if (braces ? KoConnectWriter::settings(c).driverSection.initialize(driver + 1, n > 2 ? n - 2 : 0)
                   : KoConnectWriter::settings(c).driverSection.initialize(driver, n))
            return 1;
        library = nullptr;
        if (!braces || slot.source != KO_SRC_STRING) {
            if (KoConnectWriter::settings(c).driverSection.terminate() == nullptr ||
                koReadDriverLibrary(KoConnectWriter::settings(c).driverSection.data, &fromSection) != 0)
                return 1;
            library = fromSection;
        }
    }
    KoSize cut = wlen(library);
    while (cut > 0 && library[cut - 1] != '/')
        --cut;
    const int rcDir = KoConnectWriter::settings(c).driverDirectory.initialize(library != nullptr ? library : driver, cut);
    ramFreeC(fromSection);
    return rcDir != 0 ? 1 : 0;
}

// Steps that follow an option at its place in the order.
int followOption(BaseConnection& c, unsigned id, const KoWChar* name, const KoWChar* connectionText,
                 std::int64_t length, KoValueParserW* parser)
{
    const KoConnOption& o = koConnOptions[id];
    KoOptionValue& slot = KoConnectWriter::settings(c).options[id];
    switch (id) {
    case OPT_ProfileDirectory:
        return findProfile(c, slot);
    case OPT_TRANSLATIONOPTION:
        if (KoConnectWriter::settings(c).options[OPT_TRANSLATIONSHAREDLIBRARY].text != nullptr) {
            c.translationOption = static_cast<std::uint64_t>(slot.number);
            return c.loadTranslationDll(KoConnectWriter::settings(c).options[OPT_TRANSLATIONSHAREDLIBRARY].text) != 0 ? 1 : 0;
        }
        return 0;
    case OPT_THREADCAPABILITY:
        if (KoConnectWriter::settings(c).options[OPT_APPLICATIONUSINGTHREADS].number == 0)
            c.disableLocking();
        return 0;
    case OPT_PRNGSeedSource:
        return c.setupApplicationCode(connectionText, length, parser) != 0 ? 1 : 0;
    case OPT_EnableFallbackMapping: {
        // Read after the code page: the converters made by then learn it now.
        const int on = slot.number != 0 ? 1 : 0;
        c.icuHandleCache.setEnableFallbackMapping(on);
        if (c.characterConverter != nullptr)
            c.characterConverter->setEnableFallbackMapping(static_cast<unsigned>(on));
        return 0;
    }
    case OPT_ENABLEPACKETLOGGING:
    case OPT_PacketLoggingOptions:
    case OPT_PacketLoggingMode:
    case OPT_PacketLoggingMemBuffSize:
    case OPT_PacketLoggingMaxFileSize:
    case OPT_PacketLoggingMaxNumFiles:
    case OPT_PacketLoggingFlush:
    case OPT_PacketLoggingFilePrefix:
        if (readSharedPacketLogging(c, o, name, slot) != 0)
            return 1;
        if (id == OPT_PacketLoggingFilePrefix && c.startPacketLogging() != 0)
            return 1;
        return 0;
    case OPT_LongDataDescriptorLimit:
        if (slot.source == KO_SRC_NONE && KoConnectWriter::settings(c).options[OPT_AutoTune].number != 0) {
            unsigned char program[4096];
            koGetModName(nullptr, program, sizeof program);
            if (BaseConnection::hostWantsLongDataLimit(reinterpret_cast<const char*>(program)))
                slot.number = -32000;
        }
        return 0;
    case OPT_TraceID:
        // Handed on as the trace identifier attribute (length in bytes).
        if (slot.text != nullptr &&
            c.setConnectOption(KO_ATTR_TRACE_IDENTIFIER,
                               static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(slot.text)),
                               static_cast<std::int32_t>(wlen(slot.text) * sizeof(KoWChar))) != 0)
            return 1;
        return 0;
    case OPT_OpenSSLFIPSMode:
        if (KoConnectWriter::settings(c).options[OPT_EnableFIPS].number != 0)
            slot.number = 2;
        return 0;
    case OPT_MODIFYSQL:
        // The flag that connection attribute 1043 reads and sets.
        if (slot.number != 0)
            c.setStateBits(BaseConnection::STATE_MODIFY_SQL);
        else
            c.clearStateBits(BaseConnection::STATE_MODIFY_SQL);
        return 0;
    case OPT_OpenSSLMode:
        // A mode given replaces the word; the protocol fallback adds its bit
        // to it at the logon.
        if (slot.number != 0)
            c.useOpenSslMode(static_cast<std::uint32_t>(slot.number));
        return 0;
    case OPT_WVarcharThreshold:
        if (slot.source >= KO_SRC_DEFAULT && slot.source != KO_SRC_PARSER)
            slot.number = KoConnectWriter::settings(c).options[OPT_VarcharThreshold].number;
        return 0;
    case OPT_MinWLongVarcharSize:
        if (slot.source >= KO_SRC_DEFAULT || slot.number < 1 || slot.number > 2147483647)
            slot.number = KoConnectWriter::settings(c).options[OPT_MinLongVarcharSize].number;
        return 0;
    case OPT_DRIVER:
        return locateDriver(c, slot);
    default:
        return 0;
    }
}

// The options' names and aliases as the string's keys are compared (upper
// case), sorted when the driver is compiled: a key of the string finds its
// options in one search instead of each option searching the string.
struct FoldedName {
    char text[64];
    unsigned short id;
};

struct FoldedNames {
    FoldedName names[2 * KO_OPTION_COUNT];
    unsigned count;
};

constexpr bool foldedLess(const char* a, const char* b)
{
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

constexpr const char* kOptionNames[KO_OPTION_COUNT][2] = {
#define KO_OPTION_NAMES(name, alias, def, kind, flags, low, high, msg, fb) {#name, alias},
    KO_CONN_OPTIONS(KO_OPTION_NAMES)
#undef KO_OPTION_NAMES
};

constexpr KoSize textLength(const char* text)
{
    KoSize n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    return n;
}

constexpr FoldedNames foldNames()
{
    FoldedNames t{};
    for (unsigned id = 0; id < KO_OPTION_COUNT; ++id)
        for (const char* n : kOptionNames[id]) {
            if (n == nullptr)
                continue;
            FoldedName& f = t.names[t.count++];
            unsigned i = 0;
            for (; n[i] != 0 && i + 1 < sizeof f.text; ++i)
                f.text[i] = n[i] >= 'a' && n[i] <= 'z' ? static_cast<char>(n[i] - 'a' + 'A') : n[i];
            f.text[i] = 0;
            f.id = static_cast<unsigned short>(id);
        }
    // Insertion sort: std::sort is constexpr only from C++20.
    for (unsigned i = 1; i < t.count; ++i)
        for (unsigned j = i; j > 0 && foldedLess(t.names[j].text, t.names[j - 1].text); --j) {
            const FoldedName swap = t.names[j];
            t.names[j] = t.names[j - 1];
            t.names[j - 1] = swap;
        }
    return t;
}

constexpr FoldedNames kFoldedNames = foldNames();

// The options' names and aliases in UTF-16, as the lookups take them, made
// when the driver is compiled.
constexpr KoSize wideUnits()
{
    KoSize n = 0;
    for (const auto& names : kOptionNames)
        for (const char* text : names)
            n += text != nullptr ? textLength(text) + 1 : 0;
    return n;
}

struct WideNames {
    KoWChar text[wideUnits()];
    unsigned short name[KO_OPTION_COUNT];
    unsigned short alias[KO_OPTION_COUNT];  // kNoAlias for none
};

constexpr unsigned short kNoAlias = 0xFFFF;

constexpr WideNames wideNames()
{
    WideNames t{};
    KoSize at = 0;
    for (unsigned id = 0; id < KO_OPTION_COUNT; ++id)
        for (unsigned which = 0; which < 2; ++which) {
            const char* text = kOptionNames[id][which];
            unsigned short& slot = which == 0 ? t.name[id] : t.alias[id];
            if (text == nullptr) {
                slot = kNoAlias;
                continue;
            }
            slot = static_cast<unsigned short>(at);
            for (KoSize i = 0; text[i] != 0; ++i)
                t.text[at++] = static_cast<unsigned char>(text[i]);
            t.text[at++] = 0;
        }
    return t;
}

constexpr WideNames kWideNames = wideNames();
static_assert(sizeof kWideNames.text / sizeof(KoWChar) < kNoAlias, "offsets fit");

constexpr bool namesFit()
{
    for (const auto& names : kOptionNames)
        for (const char* text : names)
            if (textLength(text) >= sizeof FoldedName::text)
                return false;
    return true;
}
static_assert(namesFit(), "the folded names' table holds every name whole");

// Marks named[id] for each option whose name or alias the string holds as a
// key.  A key compares as the parser compares (u_toupper per character, equal
// lengths); one that folds to anything beyond ASCII names no option.
void markNamedOptions(KoValueParserW* parser, bool* named)
{
    const FoldedNames& table = kFoldedNames;
    for (KoSize k = 0; parser != nullptr && k < parser->getCount(); ++k) {
        const KoSubStringW* key = parser->getAttributeKey(k);
        char folded[64];
        if (key == nullptr || key->length + 1 > sizeof folded)
            continue;
        bool ascii = true;
        for (KoSize i = 0; i < key->length && ascii; ++i) {
            const KoWChar u = key->data[i];
            const std::int32_t up = u >= 0xD800 && u <= 0xDFFF ? 0x110000 : u_toupper(u);
            ascii = up > 0 && up < 128;
            folded[i] = static_cast<char>(up);
        }
        if (!ascii)
            continue;
        folded[key->length] = 0;
        const FoldedName* end = table.names + table.count;
        const FoldedName* f = std::lower_bound(table.names, end, folded, [](const FoldedName& a, const char* b) {
            return std::strcmp(a.text, b) < 0;
        });
        for (; f != end && std::strcmp(f->text, folded) == 0; ++f)
            named[f->id] = true;
    }
}

} // namespace

// Keys compare without regard to case, as the parser finds them.
static bool sameKey(const KoSubStringW& written, const KoWChar* key)
{
    auto fold = [](KoWChar c) { return c >= 'a' && c <= 'z' ? static_cast<KoWChar>(c - 'a' + 'A') : c; };
    KoSize i = 0;
    for (; i < written.length && key[i] != 0; ++i)
        if (fold(written.data[i]) != fold(key[i]))
            return false;
    return i == written.length && key[i] == 0;
}

const KoSubStringW* koWrittenKey(KoValueParserW* parser, const KoWChar* name, const KoWChar* alias)
{
    for (KoSize i = 0; parser != nullptr && i < parser->getCount(); ++i) {
        const KoSubStringW* key = parser->getAttributeKey(i);
        if (key != nullptr && ((name != nullptr && sameKey(*key, name)) || (alias != nullptr && sameKey(*key, alias))))
            return key;
    }
    return nullptr;
}

void koPostNumberRecord(const KoWChar* value, const KoSubStringW* written, const char* keyName, const char* range,
                        bool replaced, long long used)
{
    postNumberRecord(value, written, keyName, range, replaced, used);
}

void koPostNumberRecord(const KoWChar* value, const KoSubStringW* written, const KoWChar* keyName, const char* range,
                        bool replaced, long long used)
{
    postNumberRecord(value, written, keyName, range, replaced, used);
}

bool koSwitchOn(const KoWChar* value, bool startsOne, const char* key) { return switchOn(value, startsOne, key); }

bool koSwitchValue(const KoWChar* value, bool startsOne)
{
    bool byFirstCharacter = false;
    return switchDecision(value, startsOne, &byFirstCharacter);
}

bool koSwitchOn(const KoWChar* value, bool startsOne, const KoWChar* key) { return switchOn(value, startsOne, key); }

int BaseConnection::processConnectionString(const KoWChar* connectionText, std::int64_t length, KoValueParserW* parser,
                                            unsigned short readCredentials, unsigned short, void*)
{
    resetOptions();
    // Most options are not in the string: those skip its lookups.
    bool named[KO_OPTION_COUNT] = {};
    markNamedOptions(parser, named);
    KoWChar defaultBuf[1100];
    for (unsigned id = 0; id < KO_OPTION_COUNT; ++id) {
        const KoConnOption& o = koConnOptions[id];
        if (!optionOffered(*this, o, readCredentials))
            continue;
        const KoWChar* name = kWideNames.text + kWideNames.name[id];
        const KoWChar* aliasW = kWideNames.alias[id] != kNoAlias ? kWideNames.text + kWideNames.alias[id] : nullptr;

        if (o.kind == K_SECRET) {
            if (id == OPT_USER)
                continue;  // read with LOGONID when that is found nowhere
            if (readSecretOption(*this, parser, id, aliasW, name) != 0)
                return 1;
            continue;
        }

        const KoWChar* def = optionDefault(*this, id, o, defaultBuf);
        // A default is read where it was made, unless the slot keeps the
        // text itself (a copy of its own).
        const bool slotKeepsText = o.kind == K_TEXT || o.kind == K_PATH;
        KoWChar* value = nullptr;
        unsigned short src = KO_SRC_NONE;
        if (id == OPT_ProfileName)
            settings_.profilePath.length = 0;
        if (getConnectionValue(parser, aliasW, name, slotKeepsText ? def : nullptr, &value, &src,
                               (o.flags & KO_OPT_SCR) ? 1 : 0, named[id]) != 0)
            return 1;
        if (value == nullptr && def != nullptr && !slotKeepsText) {
            value = defaultBuf;  // found nowhere, or empty in the string
            if (src == KO_SRC_NONE)
                src = KO_SRC_DEFAULT;
        }
        settings_.options[id].source = src;
        WrittenKey key;
        key.parser = parser;
        key.name = name;
        key.alias = aliasW;
        key.source = src;
        const int rc = keepOptionValue(*this, id, name, value, src, key);
        if (value != defaultBuf)
            ramFreeC(value);
        if (rc != 0)
            return 1;
        if (followOption(*this, id, name, connectionText, length, parser) != 0)
            return 1;
    }
    if (settings_.options[OPT_AllowDiskCaching].number == 0)
        settings_.staticCursorEmulation = 0;
    return 0;
}
