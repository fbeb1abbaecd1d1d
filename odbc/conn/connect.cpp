// SQLConnectW, SQLDriverConnectW and SQLDisconnect, the logon attempts on a
// single server, the post-connect capabilities and the reset to allocated.
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "net/kosocket.h"
#include "net/kosslmap.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/conn/connnumber.h"
#include "odbc/conn/workarounds.h"
#include "odbc/convert/basestr.h"
#include "platform/koinifil.h"
#include "platform/kotrace.h"
#include "platform/kovaluep.h"

namespace {

const KoWChar kDsnKey[] = {'D', 'S', 'N', 0};
const KoWChar kDriverKey[] = {'D', 'R', 'I', 'V', 'E', 'R', 0};
const KoWChar kUidKey[] = {'U', 'I', 'D', 0};
const KoWChar kLogonIdKey[] = {'L', 'O', 'G', 'O', 'N', 'I', 'D', 0};
const KoWChar kPwdKey[] = {'P', 'W', 'D', 0};
const KoWChar kPasswordKey[] = {'P', 'A', 'S', 'S', 'W', 'O', 'R', 'D', 0};
const KoWChar kDefaultDsn[] = {'D', 'E', 'F', 'A', 'U', 'L', 'T', 0};
const KoWChar kValidChars[] = {'_', '.', '(', ')', 0};
const KoWChar kEmpty[1] = {0};

void widen(const char* text, KoWChar* out, KoSize size)
{
    KoSize i = 0;
    for (; text[i] != 0 && i + 1 < size; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
}

// A record on the current list that shows the server refused the TLS
// protocol version.
bool unsupportedProtocolRecorded()
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    if (list == nullptr)
        return false;
    for (KoSize i = 0; i < list->getCount(); ++i) {
        const KoWChar* text = list->getErrorAt(i)->getErrorTextW();
        if (text == nullptr)
            continue;
        const KoSubStringW view(text);
        if (isUnsupportedProtocolError(&view) != 0)
            return true;
    }
    return false;
}

bool sameText(const KoWChar* a, const KoWChar* b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Copies the input string with every secret value left out: the answer of a
// connect that does not connect must not hand a password back.
int echoWithoutSecrets(const SQLWCHAR* inString, long length, SQLWCHAR* outString, SQLSMALLINT bufferLength,
                       SQLSMALLINT* outLength, const unsigned char key[8], int (*isSecret)(const KoSubStringW*))
{
    KoSubStringW text(inString != nullptr ? inString : kEmpty, static_cast<KoSize>(length));
    KoValueParserW parser(&text, ';', nullptr, 1);
    KoStringW out;
    if (length > 0) {
        if (parser.setValidChars(kValidChars) != 0 || parser.initialize(key, isSecret) != 0)
            return 1;
        for (KoSize i = parser.getCount(); i > 0; --i)
            if (isSecret(parser.getAttributeKey(i - 1)) != 0)
                parser.removeAttribute(i - 1);
        if (parser.buildString(&out, ';') != 0)
            return 1;
    }
    KoSize copied = 0;
    if (outString != nullptr && bufferLength > 0) {
        copied = out.length < static_cast<KoSize>(bufferLength - 1) ? out.length : static_cast<KoSize>(bufferLength - 1);
        if (copied > 0)
            std::memcpy(outString, out.data, copied * sizeof(KoWChar));
        outString[copied] = 0;
    }
    if (outLength != nullptr)
        *outLength = static_cast<SQLSMALLINT>(copied);
    return 0;
}

// Length of an API string argument; -1 with HY090 for a bad negative length.
long argumentLength(const SQLWCHAR* text, long length)
{
    if (text == nullptr)
        return 0;
    if (length == SQL_NTS)
        return static_cast<long>(strLen(text));
    if (length < 0) {
        addOdbcError(ODBC_HY090);
        return -1;
    }
    return length;
}

} // namespace

// ---- the connect calls ----

SQLRETURN BaseConnection::SQLDriverConnectW(SQLHWND window, SQLWCHAR* inString, SQLSMALLINT inLength,
                                            SQLWCHAR* outString, SQLSMALLINT bufferLength, SQLSMALLINT* outLength,
                                            SQLUSMALLINT completion)
{
    if (standardEntrance(SQL_API_SQLDRIVERCONNECT) != 0)
        return standardExit(SQL_ERROR);
    const long length = argumentLength(inString, inLength);
    if (length < 0)
        return standardExit(SQL_ERROR);
    if (bufferLength < 0) {
        addOdbcError(ODBC_HY090);
        return standardExit(SQL_ERROR);
    }
    if ((settings_.workarounds & KO_WA1_SKIP_CONNECT) != 0) {
        if (renewScrambleKey() != 0)
            return standardExit(SQL_ERROR);
        unsigned char key[8];
        deriveScrambleKey(key);
        const int rc = echoWithoutSecrets(inString, length, outString, bufferLength, outLength, key,
                                          settings_.declarations.protectedKeyTest != nullptr ? settings_.declarations.protectedKeyTest
                                                                                   : koIsSecretConnectionKey);
        std::memset(key, 0, sizeof key);
        return standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
    }

    // Every INI file is read once for the whole connect, not once per option.
    KoIniReadScope iniReads;
    KoSubStringW text(inString != nullptr ? inString : kEmpty, static_cast<KoSize>(length));
    settings_.dataSourceName.length = 0;
    settings_.driverSection.length = 0;
    if (renewScrambleKey() != 0) {
        resetToAllocated(0);
        return standardExit(SQL_ERROR);
    }
    unsigned char key[8];
    deriveScrambleKey(key);
    // A key given twice keeps its first value, as ODBC has it: an application
    // that appends a key to a string it was handed does not override it.
    KoValueParserW parser(&text, ';', nullptr, 1);
    int rc = parser.setValidChars(kValidChars);
    if (rc == 0)
        rc = parser.initialize(key, settings_.declarations.protectedKeyTest);
    std::memset(key, 0, sizeof key);

    if (rc == 0) {
        const KoSubStringW* dsn = parser.getAttributeValue(kDsnKey);
        if (!(dsn == nullptr && parser.isAttributeValue(kDriverKey)))
            rc = validateDataSourceName(dsn);
    }
    if (rc == 0) {
        // The driver's dialog sees the completion the last connect's options
        // ask for; this connect's are read after it.
        const unsigned short asked = optionNumber(OPT_DRIVERCOMPATIBILITY) == 1 ? 0 : completion;
        int cancelled = 0;
        if (settings_.declarations.wideHooks) {
            rc = initDriverValueParserW(window, asked, &cancelled, &parser);
        } else {
            // A driver of 8-bit hooks reads an 8-bit copy of the string.
            dropNarrowParser();
            narrowParser = convertValueParser(&parser, &narrowText);
            rc = narrowParser == nullptr ? 1 : initDriverValueParser(window, asked, &cancelled, narrowParser);
        }
        if (rc == 0 && cancelled != 0) {
            dropNarrowParser();
            resetToAllocated(0);
            return standardExit(SQL_NO_DATA);
        }
    }
    if (rc == 0)
        rc = processConnectionString(inString, length, &parser, 1, completion, window);
    if (rc == 0)
        rc = settings_.declarations.wideHooks ? connectInitW(&parser) : connectInit(narrowParser);
    KoWChar* alternates = nullptr;
    std::uint64_t retryCount = 0, retryDelay = 3;
    int loadBalancing = 0;
    if (rc == 0)
        rc = processConnectionFailoverLoadBalancing(&alternates, &retryCount, &retryDelay, &loadBalancing, &parser);
    if (rc == 0) {
        // What the 8-bit hooks read counts as used.
        updateAttributesUsed(narrowParser, &parser);
        reportUnusedKeywords(&parser);
        // A connect that asks for the compatible behaviour never prompts.
        const unsigned short effective = optionNumber(OPT_DRIVERCOMPATIBILITY) == 1 ? 0 : completion;
        driverConnectText = inString != nullptr ? inString : kEmpty;
        driverConnectTextLength = length;
        rc = failoverLoadBalance(alternates, retryCount, retryDelay, loadBalancing, window, effective, &parser);
        driverConnectText = nullptr;
        driverConnectTextLength = 0;
    }
    ramFreeC(alternates);
    // Values the 8-bit hooks changed go into the output string.
    if (rc == 0)
        rc = updateValueParser(narrowParser, &parser);
    dropNarrowParser();
    if (rc != 0) {
        resetToAllocated(0);
        return standardExit(SQL_ERROR);
    }
    if (!isConnected()) {
        resetToAllocated(0);
        return standardExit(SQL_NO_DATA);
    }

    // The output string names the data source and the credentials used.
    if (settings_.dataSourceName.length > 0) {
        KoWChar* name = ramAllocStrW(settings_.dataSourceName.data, static_cast<long>(settings_.dataSourceName.length));
        rc = name == nullptr ? 1 : parser.addAttribute(kDsnKey, name, nullptr);
        ramFreeC(name);
    }
    if (rc == 0 && userId.length() > 0) {
        const bool logonId = !parser.isAttributeValue(kUidKey) && parser.isAttributeValue(kLogonIdKey);
        rc = parser.addAttribute(logonId ? kLogonIdKey : kUidKey, &userId, nullptr);
    }
    if (rc == 0 && password.length() > 0) {
        const bool longName = !parser.isAttributeValue(kPwdKey) && parser.isAttributeValue(kPasswordKey);
        rc = parser.addAttribute(longName ? kPasswordKey : kPwdKey, &password, nullptr);
    }
    if (rc == 0 && (optionNumber(OPT_WORKAROUNDS2) & KO_WA2_DSN_DEFAULT_IN_OUTPUT) != 0 && !parser.isAttributeValue(kDsnKey) &&
        password.length() > 0)
        rc = parser.addAttribute(kDsnKey, kDefaultDsn, nullptr);
    KoStringW out;
    if (rc == 0) {
        deriveScrambleKey(key);
        rc = parser.buildString(&out, key, ';');
        std::memset(key, 0, sizeof key);
    }
    // The string of the application's connect stays the handle's: one that
    // a failover completed names the alternate in the primary's place, and
    // the next failover could never go back.
    if (rc == 0 && session_.failoverMode != 0 && stub != nullptr && stub->failover.failoverRunning == 0)
        rc = stub->setConnStr(out.data, static_cast<long>(out.length));
    if (rc != 0) {
        if (out.data != nullptr)
            std::memset(out.data, 0, out.length * sizeof(KoWChar));
        resetToAllocated(0);
        return standardExit(SQL_ERROR);
    }
    // The buffer holds bufferLength characters; the full length goes back.
    SQLINTEGER full = 0;
    BaseOutString result(outString, static_cast<std::int64_t>(bufferLength) * 2, &full, nullptr, KO_CP_UCS2);
    rc = result.setValueW(out.data != nullptr ? out.data : kEmpty, out.length);
    if (outLength != nullptr)
        *outLength = static_cast<SQLSMALLINT>(full > 32767 ? 32767 : full);
    if (out.data != nullptr)
        std::memset(out.data, 0, out.length * sizeof(KoWChar));  // it holds the password in clear
    const SQLRETURN done = standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
    // Outside the call's lock: the alternate connects through the same entry.
    if (SQL_SUCCEEDED(done) && statementLayer != nullptr)
        statementLayer->preconnect(this);
    return done;
}

SQLRETURN BaseConnection::SQLConnectW(SQLWCHAR* server, SQLSMALLINT serverLength, SQLWCHAR* user,
                                      SQLSMALLINT userLength, SQLWCHAR* authentication, SQLSMALLINT authLength)
{
    if (standardEntrance(SQL_API_SQLCONNECT) != 0)
        return standardExit(SQL_ERROR);
    const long nameLength = argumentLength(server, serverLength);
    const long userUnits = nameLength < 0 ? -1 : argumentLength(user, userLength);
    const long passwordUnits = userUnits < 0 ? -1 : argumentLength(authentication, authLength);
    if (passwordUnits < 0)
        return standardExit(SQL_ERROR);
    if ((settings_.workarounds & KO_WA1_SKIP_CONNECT) != 0)
        return standardExit(SQL_SUCCESS);

    KoIniReadScope iniReads;  // each INI file read once for the whole connect
    settings_.dataSourceName.length = 0;
    settings_.driverSection.length = 0;
    KoSubStringW dsn(server != nullptr ? server : kEmpty, static_cast<KoSize>(nameLength));
    int rc = validateDataSourceName(server != nullptr ? &dsn : nullptr);
    if (rc == 0)
        rc = renewScrambleKey();
    if (rc == 0) {
        unsigned char key[8];
        deriveScrambleKey(key);
        rc = userId.set(user, userUnits, key);
        if (rc == 0)
            rc = password.set(authentication, passwordUnits, key);
        std::memset(key, 0, sizeof key);
    }
    // The driver's dialog: no window, nothing to complete, nothing to cancel.
    if (rc == 0)
        rc = settings_.declarations.wideHooks ? initDriverValueParserW(nullptr, 0, nullptr, nullptr)
                                    : initDriverValueParser(nullptr, 0, nullptr, nullptr);
    // Every option comes from the data source's sections or the defaults;
    // the text names the data source, whose code page is read by its name
    // as a driver connect's "DSN=" is.
    KoWChar* named = nullptr;
    if (rc == 0) {
        const KoSize units = static_cast<KoSize>(nameLength);
        named = static_cast<KoWChar*>(ramAlloc((units + 5) * sizeof(KoWChar)));
        if (named == nullptr) {
            rc = 1;
        } else {
            std::memcpy(named, kDsnKey, 3 * sizeof(KoWChar));
            named[3] = '=';
            if (units > 0)
                std::memcpy(named + 4, server, units * sizeof(KoWChar));
            named[units + 4] = 0;
        }
    }
    if (rc == 0)
        rc = processConnectionString(named, -3, nullptr, 0, 0, nullptr);
    ramFreeC(named);
    if (rc == 0)
        rc = connectInitFor(nullptr);
    KoWChar* alternates = nullptr;
    std::uint64_t retryCount = 0, retryDelay = 3;
    int loadBalancing = 0;
    if (rc == 0)
        rc = processConnectionFailoverLoadBalancing(&alternates, &retryCount, &retryDelay, &loadBalancing, nullptr);
    if (rc == 0)
        rc = failoverLoadBalance(alternates, retryCount, retryDelay, loadBalancing, nullptr, 0, nullptr);
    ramFreeC(alternates);
    if (rc != 0 || !isConnected()) {
        resetToAllocated(0);
        return standardExit(SQL_ERROR);
    }
    // A failover reconnects with the data source and the credentials given.
    if (session_.failoverMode != 0 && stub != nullptr) {
        KoStringW text;
        rc = buildLogonString(&text);
        if (rc == 0)
            rc = stub->setConnStr(text.data, static_cast<long>(text.length));
        if (text.data != nullptr)
            std::memset(text.data, 0, text.length * sizeof(KoWChar));
        if (rc != 0) {
            resetToAllocated(0);
            return standardExit(SQL_ERROR);
        }
    }
    const SQLRETURN done = standardExit(SQL_SUCCESS);
    // Outside the call's lock: the alternate connects through the same entry.
    if (SQL_SUCCEEDED(done) && statementLayer != nullptr)
        statementLayer->preconnect(this);
    return done;
}

int BaseConnection::buildLogonString(KoStringW* out)
{
    KoSubStringW none(kEmpty, 0);
    KoValueParserW parser(&none, ';', nullptr, 0);
    unsigned char key[8];
    deriveScrambleKey(key);
    int rc = parser.setValidChars(kValidChars);
    if (rc == 0)
        rc = parser.initialize(key, settings_.declarations.protectedKeyTest);
    if (rc == 0 && settings_.dataSourceName.length > 0) {
        KoWChar* name = ramAllocStrW(settings_.dataSourceName.data, static_cast<long>(settings_.dataSourceName.length));
        rc = name == nullptr ? 1 : parser.addAttribute(kDsnKey, name, nullptr);
        ramFreeC(name);
    }
    if (rc == 0 && userId.length() > 0)
        rc = parser.addAttribute(kUidKey, &userId, nullptr);
    if (rc == 0 && password.length() > 0)
        rc = parser.addAttribute(kPwdKey, &password, nullptr);
    // Braces where a value needs them, secrets deciphered for the copy.
    if (rc == 0)
        rc = parser.buildString(out, key, ';');
    std::memset(key, 0, sizeof key);
    return rc;
}

SQLRETURN BaseConnection::SQLDisconnect()
{
    if ((settings_.workarounds & KO_WA1_SKIP_CONNECT) != 0)
        return SQL_SUCCESS;
    // A call on one of the connection's statements or descriptors in
    // another thread: they are not freed under it.  Counted before the
    // entrance, which waits for a running call that holds the same lock.
    const bool busy = handleCallsInFlight.load() != 0;
    if (!busy)
        stopKeepAlive();
    if (standardEntrance(SQL_API_SQLDISCONNECT) != 0)
        return standardExit(SQL_ERROR);
    if (busy) {
        addOdbcError(ODBC_HY010);
        return standardExit(SQL_ERROR);
    }
    if (transactionOpen() || session_.xaState == 2) {
        std::int32_t dead = 0;
        const int asked = getConnectOption(SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr);
        if (asked == 0 && dead == 0) {
            // The work of the open transaction would be lost; the
            // application commits or rolls back first.
            addOdbcError(ODBC_25000);
        }
        if (asked != 0 || dead == 0) {
            // Still connected: so is its keep-alive.
            startKeepAlive();
            return standardExit(SQL_ERROR);
        }
    }
    if (closeHandleGates() != 0) {
        startKeepAlive();
        addOdbcError(ODBC_HY010);
        return standardExit(SQL_ERROR);
    }
    if (resetToAllocated(0) != 0) {
        reopenHandleGates();
        return standardExit(SQL_ERROR);
    }
    return standardExit(SQL_SUCCESS);
}

// ---- attempts ----

int BaseConnection::connectLogonDialogStartW(void*, unsigned short completion, void*)
{
    if (completion == SQL_DRIVER_PROMPT) {
        addOdbcError(ODBC_HY000, KO_MSG_NO_PROMPT);
        return 1;
    }
    return finishConnect();
}

int BaseConnection::processConnectionFailoverLoadBalancing(KoWChar** alternateServers, std::uint64_t* retryCount,
                                                           std::uint64_t* retryDelay, int* loadBalancing,
                                                           KoValueParserW* parser)
{
    *alternateServers = nullptr;
    *retryCount = 0;
    *retryDelay = 3;
    *loadBalancing = 0;
    struct Read {
        const char* name;
        const char* alias;
        const char* fallback;
    };
    static const Read reads[] = {
#define KO_ALTERNATE_READ(name, alias, fallback) {#name, alias, fallback},
        KO_ALTERNATE_KEYS(KO_ALTERNATE_READ)
#undef KO_ALTERNATE_READ
    };
    for (unsigned i = 0; i < 4; ++i) {
        KoWChar name[32], alias[8], fallback[32];
        widen(reads[i].name, name, 32);
        widen(reads[i].alias, alias, 8);
        widen(reads[i].fallback, fallback, 32);
        KoWChar* value = nullptr;
        unsigned short source = KO_SRC_NONE;
        if (getConnectionValue(parser, alias, name, fallback, &value, &source, 0) != 0)
            return 1;
        const KoWChar* v = value != nullptr ? value : kEmpty;
        if (i == 0) {
            KoWChar none[32];
            widen(reads[0].fallback, none, 32);
            if (v[0] != 0 && !sameText(v, none)) {
                *alternateServers = value;
                value = nullptr;
            }
        } else if (i == 3) {
            *loadBalancing = v[0] != 0 && koSwitchOn(v, false, reads[i].name);
        } else {
            // A value that is not a number gives the default.
            std::uint64_t n = 0;
            bool ok = v[0] != 0;
            for (const KoWChar* p = v; *p != 0 && ok; ++p) {
                ok = *p >= '0' && *p <= '9' && n < 100000000000ULL;
                n = n * 10 + (*p - '0');
            }
            *(i == 1 ? retryCount : retryDelay) = ok ? n : (i == 1 ? 0 : 3);
            // Given but not a number, or one out of range: taken as the default, said so.
            if (!ok && v[0] != 0)
                koPostNumberRecord(v, source == KO_SRC_STRING ? koWrittenKey(parser, name, alias) : nullptr,
                                   reads[i].name, "0 to 999999999999", true, i == 1 ? 0 : 3);
        }
        ramFreeC(value);
    }
    return 0;
}

int BaseConnection::checkErrorToRetryConnection()
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    if (list == nullptr)
        return 0;
    for (KoSize i = 0; i < list->getCount(); ++i) {
        KoError* record = list->getErrorAt(i);
        const unsigned short n = record->getOdbcErrorNumber();
        if (n == ODBC_08001 || n == ODBC_08S01 || n == ODBC_HYT00)
            return 1;
        if (n == 0) {
            char state[6];
            record->getSqlState(state);
            if (std::strcmp(state, "08001") == 0 || std::strcmp(state, "08S01") == 0 ||
                std::strcmp(state, "HYT00") == 0)
                return 1;
        }
    }
    return 0;
}

// ---- completion ----

int BaseConnection::retryOtherCPV()
{
    static const std::uint32_t possibleCPVBitValues[6] = {KO_SSL_NO_TLSV1_3, KO_SSL_NO_TLSV1_2, KO_SSL_NO_TLSV1_1,
                                                          KO_SSL_NO_TLSV1,   KO_SSL_NO_SSLV3,   KO_SSL_NO_SSLV2};
    for (std::uint32_t bit : possibleCPVBitValues)
        if ((nextTryOpenSslOptions & bit) == 0) {
            nextTryOpenSslOptions |= bit;
            return 1;
        }
    return 0;
}

namespace {

// The connection's TLS settings as the socket layer reads them.
class ConnectionSocketOwner : public KoSocketOwner {
public:
    explicit ConnectionSocketOwner(const BaseConnection& c, const char* inMemoryTrustStore, std::uint64_t sslOptions,
                                   std::uint32_t sslMode)
    {
        s.encryptionMethod = static_cast<std::uint32_t>(c.optionNumber(OPT_EncryptionMethod));
        s.tlsTunnel = c.optionNumber(OPT_TLSTunnel) != 0;
        s.trustStore = inMemoryTrustStore != nullptr ? inMemoryTrustStore : c.optionText8(OPT_TrustStore);
        s.trustStorePassword = c.optionText8(OPT_TrustStorePassword);
        s.keyStore = c.optionText8(OPT_KeyStore);
        s.keyStorePassword = c.optionText8(OPT_KeyStorePassword);
        s.keyPassword = c.optionText8(OPT_KeyPassword);
        s.clientCertificate = c.optionText8(OPT_ClientSSLCertificate);
        s.clientKey = c.optionText8(OPT_ClientSSLKey);
        s.hostNameInCertificate = c.optionText8(OPT_HostNameInCertificate);
        s.validateServerCertificate = static_cast<unsigned short>(c.optionNumber(OPT_ValidateServerCertificate));
        s.configFile = c.optionText8(OPT_OpenSSLConfigFile);
        s.provider = c.optionText8(OPT_OpenSSLProvider);
        s.providerPath = c.optionText8(OPT_OpenSSLProviderPath);
        s.fipsMode = static_cast<int>(c.optionNumber(OPT_OpenSSLFIPSMode));
        s.sslLibName = c.optionText8(OPT_SSLLibName);
        s.cryptoLibName = c.optionText8(OPT_CryptoLibName);
        s.openSSLOptions = static_cast<std::int64_t>(sslOptions);
        s.openSSLMode = sslMode;
        s.cipherList = c.optionText8(OPT_CipherList);
        s.prngSeedFile = c.optionText8(OPT_PRNGSeedFile);
        s.prngMaxBytes = c.optionNumber(OPT_PRNGMaxBytes);
        s.prngSeedSource = static_cast<short>(c.optionNumber(OPT_PRNGSeedSource));
        s.keepAlive = c.optionNumber(OPT_KeepAlive) != 0;
    }
    const KoSocketSettings& socketSettings() override { return s; }

private:
    KoSocketSettings s;
};

} // namespace

int BaseConnection::seedQueryTimeout()
{
    // QueryTimeout of the connection string or data source: the statements'
    // time-out until an attribute says otherwise.
    if (!settings_.declarations.queryTimeoutSupport)
        return 0;
    const std::int64_t seconds = optionNumber(OPT_QueryTimeout);
    std::uint64_t kept = 0;
    if ((seconds > 0 || getStmtDefault(SQL_ATTR_QUERY_TIMEOUT, &kept)) &&
        setStmtDefault(SQL_ATTR_QUERY_TIMEOUT, static_cast<std::uint64_t>(seconds > 0 ? seconds : 0)) != 0)
        return 1;
    return 0;
}

int BaseConnection::finishConnect()
{
    if (seedQueryTimeout() != 0)
        return 1;
    applySavedConnectOptions();
    if (optionNumber(OPT_SeedBeforeConnect) != 0 && optionNumber(OPT_EncryptionMethod) != 0) {
        // Loading OpenSSL seeds its random generator before the logon needs it.
        ConnectionSocketOwner owner(*this, session_.dataUrl, settings_.openSslOptions, profile_.openSslMode);
        if (BaseSocket::seedThePRNG(&owner) != 0)
            return 1;
    }
    // The catalog results describe REMARKS as CatalogRemarksColumnSize and
    // CatalogRemarksDataType ask.
    if (setupCatalogResultColumns() != 0) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    if (connectLogon() != 0) {
        // A server that refuses the newest protocol version is asked again
        // with the next one still enabled.
        for (;;) {
            if ((nextTryOpenSslOptions & KO_SSL_NO_PROTOCOLS) == (settings_.openSslOptions & KO_SSL_NO_PROTOCOLS) ||
                !unsupportedProtocolRecorded())
                return 1;
            KoErrorKeeper::clearCurrentList();
            settings_.openSslOptions = nextTryOpenSslOptions;
            profile_.openSslMode |= KoServerProfile::KO_SSL_MODE_SEND_FALLBACK_SCSV;
            if (connectLogon() == 0)
                break;
            if (retryOtherCPV() == 0)
                return 1;
        }
    }
    setSupportedWTypeFromTypeInfo();
    settings_.staticCursorEmulation = optionNumber(OPT_DisableStaticCursorEmulation) == 0 ? 1 : 0;
    if (startKeepAlive() != 0)
        return 1;
    return doPostConnectActivity();
}

namespace {

struct Capability {
    std::uint64_t attribute;  // SQL_CA1 bit, also the emulation option
    std::uint64_t native;
    std::uint64_t emulated;
};

const Capability kCapabilities[] = {
    {SQL_CA1_POS_UPDATE, CURSOR_CAP_POS_UPDATE, CURSOR_CAP_EMUL_UPDATE},
    {SQL_CA1_POS_DELETE, CURSOR_CAP_POS_DELETE, CURSOR_CAP_EMUL_DELETE},
    {SQL_CA1_POS_REFRESH, CURSOR_CAP_POS_REFRESH, CURSOR_CAP_EMUL_REFRESH},
    {SQL_CA1_POS_POSITION, CURSOR_CAP_POS_POSITION, CURSOR_CAP_EMUL_POSITION},
    {SQL_CA1_BULK_ADD, CURSOR_CAP_BULK_ADD, CURSOR_CAP_EMUL_BULK_ADD},
    {SQL_CA1_LOCK_NO_CHANGE, CURSOR_CAP_LOCK_NO_CHANGE, CURSOR_CAP_EMUL_LOCK_NO_CHANGE}};

// The lock bits of SQL_CA1 stand in the masks as they are.
const std::uint64_t kCarriedLocks = SQL_CA1_LOCK_EXCLUSIVE | SQL_CA1_LOCK_UNLOCK;
static_assert(kCarriedLocks == (CURSOR_CAP_LOCK_EXCLUSIVE | CURSOR_CAP_LOCK_UNLOCK), "lock bits carried over");

std::uint64_t capabilityMask(std::uint64_t a, std::uint64_t e)
{
    if (a == 0)
        return 0;
    std::uint64_t m = 0;
    for (const Capability& c : kCapabilities) {
        if ((a & c.attribute) != 0)
            m |= c.native;
        else if ((e & c.attribute) != 0)
            m |= c.emulated;
    }
    m |= (a & SQL_CA1_BOOKMARK) != 0 ? CURSOR_CAP_BOOKMARK : CURSOR_CAP_ROW_NUMBER_BOOKMARK;
    return m | (a & kCarriedLocks);
}

} // namespace

int BaseConnection::doPostConnectActivity()
{
    KoInfoAnswer a;
    if (getInfo(SQL_DEFAULT_TXN_ISOLATION, &a) != 0)
        return 1;
    profile_.defaultTxnIsolation = a.number;
    if (session_.attrTxnIsolation == 0)
        session_.attrTxnIsolation = a.number;
    session_.stateFlags |= STATE_CONNECTED;
    // An ODBC 2 application gets optimistic concurrency, or locking when
    // the service layer declares either locking capability.
    if (env != nullptr && env->isOdbc2())
        profile_.defaultConcurrency =
            settings_.declarations.odbc2LockingCursors || settings_.declarations.odbc2LockingRows ? SQL_CONCUR_LOCK : SQL_CONCUR_VALUES;
    else {
        profile_.defaultConcurrency = SQL_CONCUR_READ_ONLY;
        // A service with the Unicode workarounds reports UTF-16 wide text
        // as mode 3; the text itself stays UTF-16.
        if (settings_.declarations.unicodeWorkarounds && session_.wideCharKind == 1)
            session_.wideCharKind = 3;
    }
    if (getInfo(SQL_DBMS_NAME, &a) != 0)
        return 1;
    if (profile_.dbmsName.initialize(a.wide(), strLen(a.wide())) != 0)
        return 1;
    applySavedConnectOptions();
    if (getInfo(SQL_DATA_SOURCE_READ_ONLY, &a) != 0)
        return 1;
    const bool readOnly = a.wide()[0] == 'Y';
    if (readOnly)
        profile_.emulationOptions &=
            ~static_cast<std::uint64_t>(SQL_CA1_BULK_ADD | SQL_CA1_POS_DELETE | SQL_CA1_POS_UPDATE);
    profile_.forwardOnlyMask = profile_.staticMask = profile_.keysetMask = profile_.dynamicMask = 0;
    profile_.offersMade = false;
    const std::uint64_t e = profile_.emulationOptions;
    auto rowCount = [&](std::uint16_t t, std::uint64_t* mask) -> int {
        if (getInfo(t, &a) != 0)
            return 1;
        if ((a.number & (SQL_CA2_CRC_EXACT | SQL_CA2_CRC_APPROXIMATE)) != 0)
            *mask |= CURSOR_CAP_ROW_COUNT;
        return 0;
    };
    if (getInfo(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, &a) != 0)
        return 1;
    profile_.dynamicMask = capabilityMask(a.number, e);
    if (rowCount(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, &profile_.dynamicMask) != 0)
        return 1;
    if (getInfo(SQL_STATIC_CURSOR_ATTRIBUTES1, &a) != 0)
        return 1;
    profile_.staticMask = capabilityMask(a.number, e);
    if (a.number == 0 && settings_.staticCursorEmulation) {
        if (e == KoServerProfile::KO_DEFAULT_EMULATION) {
            profile_.staticMask = CURSOR_CAP_EMUL_POSITIONED | CURSOR_CAP_EMUL_BULK_ADD |
                                  CURSOR_CAP_EMUL_LOCK_NO_CHANGE | CURSOR_CAP_ROW_NUMBER_BOOKMARK |
                                  CURSOR_CAP_STATIC_SPOOL;
        } else {
            profile_.staticMask = CURSOR_CAP_ROW_NUMBER_BOOKMARK | CURSOR_CAP_STATIC_SPOOL;
            for (const Capability& c : kCapabilities)
                if ((e & c.attribute) != 0)
                    profile_.staticMask |= c.emulated;
        }
    }
    if (rowCount(SQL_STATIC_CURSOR_ATTRIBUTES2, &profile_.staticMask) != 0)
        return 1;
    // The spool counts its rows: SQLGetInfo answers SQL_CA2_CRC_EXACT for it.
    if ((profile_.staticMask & CURSOR_CAP_STATIC_SPOOL) != 0)
        profile_.staticMask |= CURSOR_CAP_ROW_COUNT;
    if (getInfo(SQL_KEYSET_CURSOR_ATTRIBUTES1, &a) != 0)
        return 1;
    profile_.keysetMask = capabilityMask(a.number, e);
    if (rowCount(SQL_KEYSET_CURSOR_ATTRIBUTES2, &profile_.keysetMask) != 0)
        return 1;
    if (getInfo(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &a) != 0)
        return 1;
    {
        // The service's own answer decides: SQL_CA1_NEXT, which SQLGetInfo
        // adds for every forward-only cursor, brings no emulation.
        const std::uint64_t f = a.number;
        std::uint64_t m = 0;
        if (f != 0) {
            for (const Capability& c : {kCapabilities[4], kCapabilities[5]}) {
                if ((f & c.attribute) != 0)
                    m |= c.native;
                else if ((e & c.attribute) != 0)
                    m |= c.emulated;
            }
        }
        if ((f & SQL_CA1_BOOKMARK) != 0)
            m |= CURSOR_CAP_BOOKMARK;
        else if ((profile_.staticMask | profile_.keysetMask | profile_.dynamicMask) != 0)
            m |= CURSOR_CAP_ROW_NUMBER_BOOKMARK;
        profile_.forwardOnlyMask = m | (f & kCarriedLocks);
    }
    // A block whose rows are kept: SQLSetPos positions within it.
    if (keepsBlockRows() != 0)
        profile_.forwardOnlyMask |= CURSOR_CAP_EMUL_POSITION | CURSOR_CAP_EMUL_LOCK_NO_CHANGE;
    if (readOnly) {
        // A read-only source keeps what the driver does itself and nothing
        // emulated, the positioning within a kept block included.
        const std::uint64_t kept = CURSOR_CAP_NATIVE | CURSOR_CAP_ROW_NUMBER_BOOKMARK;
        profile_.staticMask &= kept | CURSOR_CAP_STATIC_SPOOL;
        profile_.keysetMask &= kept;
        profile_.dynamicMask &= kept;
        profile_.forwardOnlyMask &= kept;
    }
    if (makeOffers() != 0)
        return 1;
    if (getInfo(SQL_NEED_LONG_DATA_LEN, &a) != 0)
        return 1;
    const KoWChar answer = a.wide()[0];
    if (answer == 'Y' || answer == 'y') {
        profile_.needLongDataLength = 1;
    } else if (answer == 'N' || answer == 'n') {
        profile_.needLongDataLength = 0;
    } else {
        addOdbcError(ODBC_HY000);
        KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(" SQL_NEED_LONG_DATA_LEN returned "));
        KoErrorKeeper::appendTextToLastError(a.wide());
        return 1;
    }
    return 0;
}

// ---- reset ----

BaseBufferedAttr::~BaseBufferedAttr()
{
    if (text != nullptr)
        std::memset(text, 0, static_cast<size_t>(length));
    ramFreeC(text);
}

void BaseConnection::copySavedOptionsToStub()
{
    KoHistoryGuard guard(stub);
    KoDNode* node = eventHistory.first();
    while (node != nullptr) {
        KoDNode* after = node == eventHistory.last() ? nullptr : node->next;
        auto* event = static_cast<BaseBufferedEvent*>(node);
        if (event->kind != 0) {
            node = after;
            continue;
        }
        eventHistory.unlink(node);
        auto* kept = stub != nullptr ? new (std::nothrow) BaseBufferedAttr : nullptr;
        if (kept != nullptr) {
            for (KoNode* old = stub->bufferedAttrs.first(); old != nullptr;
                 old = old == stub->bufferedAttrs.last() ? nullptr : old->next)
                if (static_cast<BaseBufferedAttr*>(old)->attribute == event->id) {
                    stub->bufferedAttrs.unlink(old);
                    delete old;
                    break;
                }
            // The string copy moves with it.
            kept->attribute = event->id;
            kept->value = event->data;
            kept->text = event->text;
            kept->length = event->length;
            event->text = nullptr;
            stub->bufferedAttrs.append(kept);
        }
        delete event;
        node = after;
    }
}

int BaseConnection::resetToPooled()
{
    copySavedOptionsToStub();
    deleteEventHistory();
    if (setToPooledState() != 0)
        return 1;
    if (optionNumber(OPT_ConnectionReset) != 0)
        freeAllSinkSourceConverters();
    if (session_.autocommit == 0) {
        if (setConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, 0) != 0)
            return 1;
        session_.autocommit = 1;
    }
    if (profile_.defaultTxnIsolation != 0 && session_.attrTxnIsolation != profile_.defaultTxnIsolation) {
        if (setConnectOption(SQL_ATTR_TXN_ISOLATION, profile_.defaultTxnIsolation, 0) != 0)
            return 1;
        session_.attrTxnIsolation = profile_.defaultTxnIsolation;
    }
    session_.attrAccessMode = SQL_MODE_READ_WRITE;
    session_.attrConnectionTimeout = 0;
    session_.attrQuietMode = 0;
    session_.stmtDefaultCount = 0;
    // The next user connects with the same string: its defaults again.
    return seedQueryTimeout();
}

int BaseConnection::doConnectionReset()
{
    // As a fresh connection object: no translation library, no failover
    // settings of the last user (the pool sets its own when it hands the
    // connection out), no history.
    unloadTranslationDll();
    translationOption = 0;
    settings_.options[OPT_FailoverPreconnect].number = 0;
    settings_.options[OPT_FailoverGranularity].number = 0;
    session_.failoverMode = 0;
    deleteEventHistory();
    session_.attrAccessMode = SQL_MODE_READ_WRITE;
    session_.attrConnectionTimeout = 0;
    session_.attrLoginTimeout = 15;
    session_.attrQuietMode = 0;
    session_.stateFlags &= static_cast<unsigned char>(~STATE_NO_QUIET_WINDOW);
    // Every statement default goes, cursor type and concurrency included.
    session_.stmtDefaultCount = 0;
    session_.autocommit = 1;
    if (profile_.defaultTxnIsolation != 0)
        session_.attrTxnIsolation = profile_.defaultTxnIsolation;
    session_.currentCatalog.length = 0;
    return seedQueryTimeout();
}

int BaseConnection::resetToAllocated(int reason)
{
    if (session_.xaState == 2 && settings_.declarations.xaSupport && unEnlistInXa() != 0)
        return 1;
    // Attributes the application set on the connection apply again at the
    // next connect of the handle.
    copySavedOptionsToStub();
    if (setToAllocatedStateWithReason(reason) != 0)
        return 1;
    session_.stateFlags &= static_cast<unsigned char>(~(STATE_CONNECTED | STATE_IN_TRANSACTION));
    // The session is over: its packet log is complete.  Another server of
    // the same connect (reason 2) writes on in the connect's log.
    if (reason != 2) {
        delete packetTracer;
        packetTracer = nullptr;
    }
    while (statements.count() > 0)
        delete statements.first();
    while (descriptors.count() > 0)
        delete descriptors.first();
    // The connect events of this session: the next connect records its own.
    deleteEventHistory();
    // What the connect loaded or made goes with it; the next connect makes
    // them again from its own options and attributes.
    unloadTranslationDll();
    delete characterConverter;
    characterConverter = nullptr;
    endBrowse();
    // The data source name stays: the records of a failed connect name it.
    if (reason != 2) {
        userId.setEmpty();
        password.setEmpty();
    }
    // Secret option values do not outlive the connection; the numbers stay
    // (WORKAROUNDS governs the next connect).
    for (KoOptionValue& v : settings_.options) {
        if (v.text != nullptr)
            std::memset(v.text, 0, strLen(v.text) * sizeof(KoWChar));
        if (v.text8 != nullptr)
            std::memset(v.text8, 0, std::strlen(v.text8));
        ramFreeC(v.text);
        ramFreeC(v.text8);
        v.text = nullptr;
        v.text8 = nullptr;
    }
    // Attribute values go back to their defaults; those the application set
    // come back from the handle at the next connect.
    session_.autocommit = 1;
    session_.attrAccessMode = SQL_MODE_READ_WRITE;
    session_.attrLoginTimeout = session_.attrTxnIsolation = session_.attrQuietMode = session_.attrPacketSize =
        session_.attrConnectionTimeout = 0;
    translationOption = 0;
    session_.wideCharKind = 1;
    session_.resourceCodePage = 1;
    session_.driverInfoSwitch = 1;
    session_.stmtDefaultCount = 0;
    session_.currentCatalog.length = 0;
    session_.traceIdentifier.length = 0;
    profile_.defaultTxnIsolation = 0;
    profile_.defaultConcurrency = SQL_CONCUR_READ_ONLY;
    profile_.dbmsName.length = 0;
    settings_.driverSection.length = 0;
    profile_.connectedServerName.length = 0;
    profile_.needLongDataLength = 0;
    settings_.wideCodePage = KO_PAGE_UTF16LE;
    settings_.wideMaxCharSize = 2;
    profile_.forwardOnlyMask = profile_.staticMask = profile_.keysetMask = profile_.dynamicMask = 0;
    profile_.offersMade = false;
    profile_.emulationOptions = KoServerProfile::KO_DEFAULT_EMULATION;
    settings_.openSslOptions = 0;
    nextTryOpenSslOptions = 0;
    profile_.openSslMode = 0;
    session_.lastActivity = 0;
    return 0;
}
