// The service connection's keys, read at every connect after the generic
// options, and the defaults file beside the libraries.
#include "service/cloudkeys.h"

#include <cstdio>
#include <cstring>

#include "core/convbin.h"
#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/conn/baseconn.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "platform/kovaluep.h"
#include "platform/libmain.h"
#include "service/clouddefaults.h"
#include "service/cloudkeydefs.h"
#include "service/cloudmsg.h"

const KoWChar kCloudVozovizHost[] = {'v', 'o', 'z', 'o', 'v', 'i', 'z', '.', 't', 'e', 's', 's', 'a', 'l',
                                     'i', 'n', 'e', '.', 'n', 'e', 't', 0};
const KoWChar kCloudPellanHost[] = {'p', 'e', 'l', 'l', 'a', 'n', '.', 't', 'e', 's', 's', 'a', 'l', 'i',
                                    'n', 'e', '.', 'n', 'e', 't', 0};

namespace {

const KoWChar* W(const char16_t* text) { return reinterpret_cast<const KoWChar*>(text); }

KoWChar* widenCopy(const char* text)
{
    const KoSize n = std::strlen(text);
    KoWChar* out = static_cast<KoWChar*>(ramAlloc((n + 1) * sizeof(KoWChar)));
    if (out == nullptr)
        return nullptr;
    for (KoSize i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[n] = 0;
    return out;
}

bool startsWithCi(const KoWChar* text, const char* word)
{
    for (KoSize i = 0; word[i] != 0; ++i) {
        KoWChar c = text != nullptr ? text[i] : 0;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<KoWChar>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

bool contains(const KoWChar* text, KoSize length, const char* word)
{
    const KoSize n = std::strlen(word);
    for (KoSize at = 0; text != nullptr && at + n <= length; ++at) {
        KoSize i = 0;
        while (i < n && text[at + i] == static_cast<unsigned char>(word[i]))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

// One key through the framework's lookup; *out null when absent.
int readKey(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, const KoWChar* deflt, KoWChar** out)
{
    unsigned short source = 0;
    return conn.getConnectionValue(parser, W(kCloudKeys[key].alias), W(kCloudKeys[key].name), deflt, out, &source, 1);
}

// The same with the key's own default.
int readKey(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, KoWChar** out)
{
    return readKey(conn, parser, key, W(kCloudKeys[key].defaultText), out);
}

// A key read into a secret buffer.
template <typename Buffer>
int readSecret(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, Buffer& out)
{
    unsigned short source = 0;
    return conn.getConnectionValue(parser, W(kCloudKeys[key].alias), W(kCloudKeys[key].name), nullptr, out, &source);
}

template <typename T>
int readNumber(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, const char16_t* deflt, T* out)
{
    KoWChar* text = nullptr;
    if (readKey(conn, parser, key, W(deflt), &text) != 0)
        return 1;
    int rc = 0;
    if (text != nullptr)
        rc = convert(text, out);
    ramFreeC(text);
    return rc;
}

template <typename T>
int readNumber(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, T* out)
{
    return readNumber(conn, parser, key, kCloudKeys[key].defaultText, out);
}

bool sameAscii(const char16_t* wide, const char* text)
{
    while (*wide != 0 && *wide == static_cast<unsigned char>(*text)) {
        ++wide;
        ++text;
    }
    return *wide == 0 && *text == 0;
}

bool present(const KoWChar* text) { return text != nullptr && text[0] != 0; }

void replaceText8(BaseConnection& conn, KoOptionId id, char* value)
{
    ramFreeC(conn.options[id].text8);
    conn.options[id].text8 = value;
}

} // namespace

char* cloudToUtf8(const KoWChar* text)
{
    if (text == nullptr)
        return nullptr;
    const KoSize units = strLen(text);
    const KoSize size = units * 3 + 1;
    char* out = static_cast<char*>(ramAlloc(size));
    if (out == nullptr)
        return nullptr;
    long produced = 0;
    const KoConvertReturn rc = nyUTF16ToUTF8(reinterpret_cast<unsigned char*>(out), static_cast<long>(size), text,
                                             static_cast<long>(units), &produced, 0);
    if (rc != KO_CONVERT_OK || produced < 0 || static_cast<KoSize>(produced) >= size) {
        ramFreeC(out);
        *addOdbcError(ODBC_HY000, kMsgCloudToUtf8) << static_cast<int>(rc);
        return nullptr;
    }
    out[produced] = 0;
    return out;
}

int cloudInstallDirectory(char* buffer, KoSize size)
{
    if (InstallDirLocation[0] == 0) {
        char resolved[1025] = {};
        bosGetInstallDirLocked(resolved, sizeof resolved);
    }
    if (InstallDirLocation[0] == 0) {
        *addOdbcError(ODBC_HY000, 0) << " Unable to get install directory";
        return 1;
    }
    std::snprintf(buffer, size, "%s", InstallDirLocation);
    return 0;
}

void CloudKeys::release()
{
    ramFreeC(messagePrefix);
    ramFreeC(dataSource);
    ramFreeC(serviceName);
    ramFreeC(proxyHost);
    ramFreeC(logonDomain);
    ramFreeC(extendedProperties);
    ramFreeC(cryptoProtocolVersion);
    ramFreeC(diagnosticFile);
    messagePrefix = dataSource = serviceName = logonDomain = extendedProperties = nullptr;
    proxyHost = cryptoProtocolVersion = diagnosticFile = nullptr;
    hostName = nullptr;
    proxyUser.setEmpty();
    proxyPassword.setEmpty();
    dataSourceUser.setEmpty();
    dataSourcePassword.setEmpty();
}

int cloudReadKeys(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys, CloudHttpSettings* settings)
{
    keys->release();
    // 1. Message prefix: "[Orvane][ODBC <driver name> driver][".
    {
        KoWChar prefix[768];
        KoWChar* at = setErrorStringStarterW(prefix, 768);
        KoWChar name[256];
        BaseErrorList::getDriverName(&conn, name, 256);
        const char16_t* tail = u" driver][";
        KoSize used = static_cast<KoSize>(at - prefix);
        for (KoSize i = 0; name[i] != 0 && used + 1 < 768; ++i)
            prefix[used++] = name[i];
        for (KoSize i = 0; tail[i] != 0 && used + 1 < 768; ++i)
            prefix[used++] = static_cast<KoWChar>(tail[i]);
        prefix[used] = 0;
        keys->messagePrefix = ramAllocStrW(prefix);
        if (keys->messagePrefix == nullptr)
            return 1;
    }
    // 2. The defaults file.
    if (cloudInstallDirectory(keys->installDir, sizeof keys->installDir) != 0)
        return 1;
    std::snprintf(keys->caFile, sizeof keys->caFile, "%s/sslcertificates/sslcertificates.pem", keys->installDir);
    KoWChar* serviceDefault = nullptr;
    KoWChar* portDefault = nullptr;
    struct Freer {
        ~Freer()
        {
            ramFreeC(*a);
            ramFreeC(*b);
        }
        KoWChar** a;
        KoWChar** b;
    } freer{&serviceDefault, &portDefault};
    {
        char path[1089];
        std::snprintf(path, sizeof path, "%s/tessaDefaults.properties", keys->installDir);
        FileMgr defaults(nullptr, 1);
        if (defaults.setFileName(path) != 0)
            return 1;
        if (defaults.read() != 0) {
            *addOdbcError(ODBC_HY000, kMsgCloudDefaultsFile) << path << defaults.getErrorMessage();
            return 1;
        }
        if (const char* v = defaults.getValue("EncryptionMethod")) {
            if (std::strcmp(v, "1") == 0) {
                std::int64_t method = 0;
                if (readNumber(conn, parser, CK_EncryptionMethod, &method) != 0)
                    return 1;
                conn.options[OPT_EncryptionMethod].number = method;
            } else if (std::strcmp(v, "0") != 0) {
                char allowed[24];
                *addOdbcError(ODBC_HY000, kMsgCloudEncryptionMethod)
                    << getEMOptionString(conn.declarations.allowedEncryptionMethods, allowed);
                return 1;
            }
        }
        if (const char* v = defaults.getValue("Service")) {
            serviceDefault = widenCopy(v);
            if (serviceDefault == nullptr)
                return 1;
        }
        struct Text8Key {
            const char* fileKey;
            KoCloudKeyId key;
            KoOptionId id;
            const char* skipValue;
        };
        const Text8Key texts[] = {
            {"TrustStore", CK_TrustStore, OPT_TrustStore, nullptr},
            {"TrustStorePassword", CK_TrustStorePassword, OPT_TrustStorePassword, nullptr},
            {"HostNameInCertificate", CK_HostNameInCertificate, OPT_HostNameInCertificate, nullptr},
        };
        for (const Text8Key& k : texts) {
            const char* v = defaults.getValue(k.fileKey);
            if (v == nullptr)
                continue;
            KoWChar* fileValue = widenCopy(v);
            if (fileValue == nullptr)
                return 1;
            KoWChar* value = nullptr;
            const int rc = readKey(conn, parser, k.key, fileValue, &value);
            ramFreeC(fileValue);
            if (rc != 0)
                return 1;
            if (value != nullptr) {
                char* eight = cloudToUtf8(value);
                ramFreeC(value);
                if (eight == nullptr)
                    return 1;
                replaceText8(conn, k.id, eight);
            }
        }
        if (const char* v = defaults.getValue("ValidateServerCertificate")) {
            if (std::strcmp(v, "1") != 0) {
                KoWChar* fileValue = widenCopy(v);
                KoWChar* value = nullptr;
                if (fileValue == nullptr ||
                    readKey(conn, parser, CK_ValidateServerCertificate, fileValue, &value) != 0) {
                    ramFreeC(fileValue);
                    return 1;
                }
                ramFreeC(fileValue);
                unsigned short flag = 1;
                const int rc =
                    BaseConnection::parseBooleanValue(W(kCloudKeys[CK_ValidateServerCertificate].name), value, &flag);
                ramFreeC(value);
                if (rc != 0)
                    return 1;
                conn.options[OPT_ValidateServerCertificate].number = flag;
            }
        }
        if (const char* v = defaults.getValue("PortNumber")) {
            if (!sameAscii(kCloudKeys[CK_PortNumber].defaultText, v)) {
                portDefault = widenCopy(v);
                if (portDefault == nullptr)
                    return 1;
            }
        }
    }
    // 3. Data source.
    if (readKey(conn, parser, CK_TessalineDataSource, &keys->dataSource) != 0)
        return 1;
    if (!present(keys->dataSource)) {
        ramFreeC(keys->dataSource);
        keys->dataSource = nullptr;
        if (readKey(conn, parser, CK_ZAVurerOvadIvoziz, &keys->dataSource) != 0)
            return 1;
    }
    if (!present(keys->dataSource)) {
        ramFreeC(keys->dataSource);
        keys->dataSource = nullptr;
        if (readKey(conn, parser, CK_Database, &keys->dataSource) != 0)
            return 1;
    }
    // 4. Service and host.
    if (readKey(conn, parser, CK_Service, serviceDefault, &keys->serviceName) != 0)
        return 1;
    const bool pellanDriver = contains(conn.driverSection.data, conn.driverSection.length, "Pellan");
    static const KoWChar pellan[] = {'P', 'e', 'l', 'l', 'a', 'n', 0};
    static const KoWChar vozoviz[] = {'V', 'O', 'Z', 'o', 'v', 'i', 'z', 0};
    if (keys->serviceName == nullptr) {
        keys->serviceName = ramAllocStrW(pellanDriver ? pellan : vozoviz);
        if (keys->serviceName == nullptr)
            return 1;
        keys->hostName = pellanDriver ? kCloudPellanHost : kCloudVozovizHost;
        keys->pellanService = pellanDriver ? 1 : 0;
    } else if (strEqual(keys->serviceName, vozoviz) || strEqual(keys->serviceName, kCloudVozovizHost)) {
        keys->hostName = kCloudVozovizHost;
        keys->pellanService = 0;
    } else if (strEqual(keys->serviceName, pellan) || strEqual(keys->serviceName, kCloudPellanHost)) {
        keys->hostName = kCloudPellanHost;
        keys->pellanService = 1;
    } else {
        keys->hostName = keys->serviceName;
        keys->pellanService = pellanDriver ? 1 : 0;
    }
    // 5. Data-source credentials.
    if (readSecret(conn, parser, CK_DataSourceUser, keys->dataSourceUser) != 0 ||
        readSecret(conn, parser, CK_DataSourcePassword, keys->dataSourcePassword) != 0)
        return 1;
    // 6. Port.
    const bool encrypted = conn.options[OPT_EncryptionMethod].number == 1;
    if (readNumber(conn, parser, CK_PortNumber,
                   portDefault != nullptr ? reinterpret_cast<const char16_t*>(portDefault)
                                          : (encrypted ? u"443" : kCloudKeys[CK_PortNumber].defaultText),
                   &keys->portNumber) != 0)
        return 1;
    // 7. Rows per fetch request.
    if (readNumber(conn, parser, CK_MaxFetchRows, &keys->maxFetchRows) != 0)
        return 1;
    if (keys->maxFetchRows < 1)
        keys->maxFetchRows = 0;
    // 8. Transaction mode 0..2.
    {
        KoWChar* text = nullptr;
        if (readKey(conn, parser, CK_TransactionMode, &text) != 0)
            return 1;
        std::uint32_t mode = 0;
        KoErrorList* list = KoErrorKeeper::getCurrentList();
        const KoSize before = list != nullptr ? list->getCount() : 0;
        const int bad = convert(text, &mode) != 0;
        while (bad && list != nullptr && list->getCount() > before)
            list->clearLastError();
        if (bad || mode > 2) {
            static const KoWChar empty[1] = {0};
            *addOdbcError(ODBC_08001, kMsgCloudKeyRange)
                << "TransactionMode" << (text != nullptr ? text : empty) << 0 << 2;
            ramFreeC(text);
            return 1;
        }
        ramFreeC(text);
        keys->transactionMode = keys->configuredTransactionMode = mode;
    }
    // 9. Proxy.
    {
        KoWChar* host = nullptr;
        if (readKey(conn, parser, CK_ProxyHost, &host) != 0)
            return 1;
        if (host != nullptr) {
            keys->proxyHost = cloudToUtf8(host);
            ramFreeC(host);
            if (keys->proxyHost == nullptr)
                return 1;
        }
        if (readNumber(conn, parser, CK_ProxyPort, &settings->proxyPort) != 0 ||
            readSecret(conn, parser, CK_ProxyUser, keys->proxyUser) != 0 ||
            readSecret(conn, parser, CK_ProxyPassword, keys->proxyPassword) != 0)
            return 1;
    }
    // 10. Web-service retries and time-out.
    if (readNumber(conn, parser, CK_WSRetryCount, &settings->wsRetryCount) != 0 ||
        readNumber(conn, parser, CK_WSTimeout, &settings->wsTimeout) != 0)
        return 1;
    // 11. Logon domain.
    if (readKey(conn, parser, CK_LogonDomain, &keys->logonDomain) != 0)
        return 1;
    // 12. Wide character types.
    {
        KoWChar* text = nullptr;
        if (readKey(conn, parser, CK_EnableWCharSupport, &text) != 0)
            return 1;
        keys->enableWCharSupport = text != nullptr && text[0] == '0' ? 0 : 1;
        ramFreeC(text);
    }
    // 13. Largest character size.
    {
        KoWChar* text = nullptr;
        if (readKey(conn, parser, CK_MaxVarcharSize, &text) != 0)
            return 1;
        keys->maxVarcharSize = INT64_MAX;
        if (text != nullptr) {
            std::int64_t size = 0;
            const int rc = convert(text, &size);
            if (rc == 0) {
                keys->maxVarcharSize = size;
                if (size < 1)
                    *addOdbcError(ODBC_HY000, kMsgCloudMaxVarchar) << text;
            }
            ramFreeC(text);
            if (rc != 0)
                return 1;
        }
    }
    // 14. Exchange buffers.
    if (readNumber(conn, parser, CK_RequestIncrementSize, &settings->requestIncrementSize) != 0 ||
        readNumber(conn, parser, CK_ResponseIncrementSize, &settings->responseIncrementSize) != 0 ||
        readNumber(conn, parser, CK_MaxNumBuffers, &settings->maxNumBuffers) != 0 ||
        readNumber(conn, parser, CK_MaxPooledBuffers, &settings->maxPooledBuffers) != 0 ||
        readNumber(conn, parser, CK_MaxResponseSize, &settings->maxResponseSize) != 0)
        return 1;
    // One answer's size after decompression; 0 keeps the default.
    if (settings->maxResponseSize == 0)
        settings->maxResponseSize = kCloudDefaultMaxResponse;
    if (settings->maxNumBuffers == 0)
        settings->maxNumBuffers = ~0ULL;
    if (settings->maxPooledBuffers == 0)
        settings->maxPooledBuffers = ~0ULL;
    // 15. Buffers freed at disconnect.
    {
        KoWChar* text = nullptr;
        if (readKey(conn, parser, CK_FreeBuffersOnDisconnect, &text) != 0)
            return 1;
        keys->freeBuffersOnDisconnect = text != nullptr && text[0] == '0' ? 0 : 1;
        ramFreeC(text);
    }
    // 16. Buffer size bounds.
    {
        std::int64_t ignored = 0;
        if (readNumber(conn, parser, CK_MaximumBufferSize, &settings->maximumBufferSize) != 0 ||
            readNumber(conn, parser, CK_MinimumBufferSize, &settings->minimumBufferSize) != 0 ||
            readNumber(conn, parser, CK_MinimumReleaseColumnDataSize, &ignored) != 0)
            return 1;
        if (settings->maximumBufferSize < 1)
            settings->maximumBufferSize = INT64_MAX;
        if (settings->minimumBufferSize <= 4096)
            settings->minimumBufferSize = 4096;
    }
    // 17. Client time zone.
    {
        KoWChar* text = nullptr;
        if (readKey(conn, parser, CK_ClientTimeZone, &text) != 0)
            return 1;
        const int rc = setClientTimeZone(text, keys->clientTimeZoneName, keys->clientTimeZoneOffset);
        ramFreeC(text);
        if (rc != 0)
            return 1;
    }
    // 18. Protocol version, at least 9.
    {
        KoWChar* text = nullptr;
        if (readKey(conn, parser, CK_Protocol, &text) != 0)
            return 1;
        std::uint16_t version = 13;
        const int rc = text != nullptr ? convert(text, &version) : 0;
        ramFreeC(text);
        if (rc != 0)
            return 1;
        keys->protocolVersion = version <= 8 ? 9 : version;
    }
    // 19-21. Compression.
    {
        std::uint32_t size = 128;
        if (readNumber(conn, parser, CK_RequestCompressionSize, &size) != 0)
            return 1;
        settings->requestCompressionSize = size == 0 ? 0xffffffffu : size;
        KoWChar* text = nullptr;
        if (readKey(conn, parser, CK_RequestCompressionType, &text) != 0)
            return 1;
        if (startsWithCi(text, "deflate")) {
            settings->requestCompressionType = 1;
        } else if (startsWithCi(text, "gzip")) {
            settings->requestCompressionType = 2;
        } else {
            settings->requestCompressionType = 0;
            settings->requestCompressionSize = 0xffffffffu;
        }
        ramFreeC(text);
        text = nullptr;
        if (readKey(conn, parser, CK_ResponseCompressionType, &text) != 0)
            return 1;
        settings->acceptEncoding[0] = 0;
        if (text != nullptr && !(strLen(text) == 4 && startsWithCi(text, "none"))) {
            KoSize i = 0;
            for (; text[i] != 0 && i < sizeof settings->acceptEncoding - 1; ++i)
                settings->acceptEncoding[i] = text[i] < 128 ? static_cast<char>(text[i]) : '?';
            settings->acceptEncoding[i] = 0;
        }
        ramFreeC(text);
    }
    // 22. Extended properties and device id.
    {
        if (readKey(conn, parser, CK_ExtendedProperties, &keys->extendedProperties) != 0)
            return 1;
        KoWChar* text = nullptr;
        if (readKey(conn, parser, CK_DeviceID, &text) != 0)
            return 1;
        settings->deviceId[0] = 0;
        if (text != nullptr) {
            char* eight = cloudToUtf8(text);
            ramFreeC(text);
            if (eight == nullptr)
                return 1;
            std::snprintf(settings->deviceId, sizeof settings->deviceId, "%s", eight);
            ramFreeC(eight);
        }
    }
    // 23. Flags on for any non-empty value.
    {
        KoWChar* text = nullptr;
        if (readKey(conn, parser, CK_PostExcessResponseWarnings, &text) != 0)
            return 1;
        keys->postExcessResponseWarnings = present(text) ? 1 : 0;
        ramFreeC(text);
        text = nullptr;
        if (readKey(conn, parser, CK_CancelTesting, &text) != 0)
            return 1;
        keys->cancelTesting = present(text) ? 1 : 0;
        ramFreeC(text);
    }
    // 24. TLS versions.
    {
        KoWChar* text = nullptr;
        if (readKey(conn, parser, CK_CryptoProtocolVersion, &text) != 0)
            return 1;
        keys->cryptoProtocolVersion = cloudToUtf8(present(text) ? text : W(u"TLSV1,TLSV1.2"));
        ramFreeC(text);
        if (keys->cryptoProtocolVersion == nullptr)
            return 1;
    }
    // 25. Diagnostic file.
    {
        KoWChar* text = nullptr;
        if (readKey(conn, parser, CK_DiagnosticFile, &text) != 0)
            return 1;
        if (text != nullptr) {
            keys->diagnosticFile = cloudToUtf8(text);
            ramFreeC(text);
            if (keys->diagnosticFile == nullptr)
                return 1;
        }
    }
    // What the transport reads from the framework.
    settings->encryption = conn.options[OPT_EncryptionMethod].number == 1 ? 1 : 0;
    settings->validateServerCertificate = conn.options[OPT_ValidateServerCertificate].number != 0 ? 1 : 0;
    settings->hostNameInCertificate = conn.options[OPT_HostNameInCertificate].text8;
    settings->trustStore = conn.options[OPT_TrustStore].text8;
    settings->trustStorePassword = conn.options[OPT_TrustStorePassword].text8;
    settings->cryptoProtocolVersion = keys->cryptoProtocolVersion;
    settings->caFile = keys->caFile;
    settings->installDir = keys->installDir;
    settings->enableFips = conn.options[OPT_EnableFIPS].number != 0 ? 1 : 0;
    settings->openSslConfigFile = conn.options[OPT_OpenSSLConfigFile].text8;
    settings->proxyHost = keys->proxyHost;
    settings->loginTimeout = conn.options[OPT_LoginTimeout].number;
    settings->connectTimeout = conn.options[OPT_ConnectionTimeout].number;
    settings->postExcessResponseWarnings = keys->postExcessResponseWarnings;
    return 0;
}
