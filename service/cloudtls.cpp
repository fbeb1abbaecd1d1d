#include "service/cloudtls.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "net/kocurllib.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "service/cloudmsg.h"
#include "service/cloudtrust.h"

namespace {

const char* const kProtocolNames[6] = {"SSLV2", "SSLV3", "TLSV1", "TLSV1.1", "TLSV1.2", "TLSV1.3"};

void postOpenSslError(unsigned short msg, const char* subject)
{
    const unsigned long code = ERR_get_error();
    char text[1024];
    ERR_error_string_n(code, text, sizeof text);
    *addOdbcError(ODBC_HY000, msg) << subject << static_cast<unsigned long long>(code) << text;
}

// Without ValidateServerCertificate the chain is not judged, but a name the
// connection asked for must still match.
int nameOnlyVerify(int preverified, X509_STORE_CTX* context)
{
    if (preverified)
        return 1;
    if (context == nullptr)
        return 0;
    const int error = X509_STORE_CTX_get_error(context);
    return error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH ? 0 : 1;
}

CURLcode sslContextCallback(CURL*, void* sslContext, void* data)
{
    CloudTransport* transport = static_cast<CloudTransport*>(data);
    SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
    // Without its context the callback cannot check anything: refuse.
    if (transport == nullptr || context == nullptr)
        return CURLE_SSL_CERTPROBLEM;
    const CloudHttpSettings& s = transport->settings;
    if (cloudTrustKept(s)) {
        const CURLcode rc = cloudInstallTrust(transport, context);
        if (rc != CURLE_OK)
            return rc;
    }
    if (s.hostNameInCertificate != nullptr && s.hostNameInCertificate[0] != 0) {
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // An IP address is matched against the certificate's IP address
        // entries, a host name against its DNS entries.
        const bool address = X509_VERIFY_PARAM_set1_ip_asc(param, s.hostNameInCertificate) == 1;
        if (address ? X509_VERIFY_PARAM_set1_host(param, nullptr, 0) != 1
                    : X509_VERIFY_PARAM_set1_ip(param, nullptr, 0) != 1 ||
                          X509_VERIFY_PARAM_set1_host(param, s.hostNameInCertificate, 0) != 1)
            return CURLE_SSL_CERTPROBLEM;
        if (!s.validateServerCertificate)
            SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nameOnlyVerify);
    }
    return CURLE_OK;
}

} // namespace

namespace {

// OpenSSL's defaults are the process's (its default library context, which
// libcurl's contexts are made from): set once, by the first TLS connection
// that asks for FIPS, before any handshake of the process, and never again
// under other threads' handshakes.  Later connections are held to it.
struct OpenSslDefaults {
    std::mutex lock;
    bool tlsStarted = false;  // a TLS handle was set up: the defaults are in use
    bool fips = false;        // the FIPS provider and "fips=yes" are the defaults
    char configFile[4097] = {};
    char providerPath[1100] = {};
};

OpenSslDefaults gOpenSsl;

// The configuration file checked in a library context of its own, which is
// dropped: the process's defaults are not touched.  0, or 1 with the error
// posted.
int checkConfigAlone(const char* file)
{
    ERR_clear_error();
    OSSL_LIB_CTX* alone = OSSL_LIB_CTX_new();
    if (alone == nullptr) {
        postOpenSslError(kMsgCloudSslConfig, file);
        return 1;
    }
    const int loaded = OSSL_LIB_CTX_load_config(alone, file);
    if (loaded < 1)
        postOpenSslError(kMsgCloudSslConfig, file);
    OSSL_LIB_CTX_free(alone);
    return loaded < 1 ? 1 : 0;
}

// The FIPS set-up in a library context (nullptr: the process's default).
// 0, or 1 with the error posted.
int setUpFips(OSSL_LIB_CTX* context, const char* configFile, const char* path)
{
    ERR_clear_error();
    if (OSSL_PROVIDER_set_default_search_path(context, path) < 1) {
        postOpenSslError(kMsgCloudSslProviderPath, path);
        return 1;
    }
    if (OSSL_LIB_CTX_load_config(context, configFile) < 1) {
        postOpenSslError(kMsgCloudSslConfig, configFile);
        return 1;
    }
    if (EVP_set_default_properties(context, "fips=yes") < 1) {
        postOpenSslError(kMsgCloudSslProperties, path);
        return 1;
    }
    if (OSSL_PROVIDER_load(context, "fips") == nullptr) {
        postOpenSslError(kMsgCloudSslFips, "fips");
        return 1;
    }
    return 0;
}

// The FIPS set-up tried first in a library context of its own, which is
// dropped: a provider that does not load in the default context takes its
// fallback providers with it (no random generator, no cipher) for the whole
// process, and each try would load the configuration there again.
int tryFipsAlone(const char* configFile, const char* path)
{
    OSSL_LIB_CTX* alone = OSSL_LIB_CTX_new();
    if (alone == nullptr) {
        postOpenSslError(kMsgCloudSslFips, "fips");
        return 1;
    }
    const int failed = setUpFips(alone, configFile, path);
    OSSL_LIB_CTX_free(alone);
    // What OpenSSL queued is told in the record; the next handshake of this
    // thread must not read it as its own.
    ERR_clear_error();
    return failed;
}

// Switches the process's defaults to FIPS, under gOpenSsl.lock with no
// handshake started, once the same set-up went through on its own.  0, or
// 1 with the error posted and the default properties left as they were.
int switchOnFips(const char* configFile, const char* path)
{
    if (tryFipsAlone(configFile, path) != 0)
        return 1;
    if (setUpFips(nullptr, configFile, path) != 0) {
        // Nothing handshakes yet: the next connection must not find
        // "fips=yes" without the provider that answers it.
        EVP_set_default_properties(nullptr, "");
        return 1;
    }
    return 0;
}

} // namespace

int cloudInitOpenSSL(CloudTransport* transport)
{
    const CloudHttpSettings& settings = transport->settings;
    if (settings.encryption != 1)
        return 0;
    const char* configFile = settings.openSslConfigFile != nullptr ? settings.openSslConfigFile : "";
    if (settings.enableFips && configFile[0] == 0) {
        addOdbcError(ODBC_HY000, kMsgCloudSslNoConfig);
        return 1;
    }
    char path[sizeof gOpenSsl.providerPath];
    std::snprintf(path, sizeof path, "%s/lib", settings.installDir != nullptr ? settings.installDir : "");
    std::lock_guard<std::mutex> hold(gOpenSsl.lock);
    if (settings.enableFips && !gOpenSsl.fips) {
        if (gOpenSsl.tlsStarted) {
            // Switching now would change the defaults under the handshakes
            // of the connections that use them; a bad file is told first.
            if (checkConfigAlone(configFile) != 0)
                return 1;
            KoError* record = addOdbcError(ODBC_HY000, kMsgCloudFipsTooLate);
            // Its native code is its message's number, as the driver's own records have.
            if (!record->isDummy()) {
                record->setNativeError(kMsgCloudFipsTooLate);
                record->flags |= KoError::FLAG_RESERVED;
            }
            return 1;
        }
        if (switchOnFips(configFile, path) != 0)
            return 1;
        gOpenSsl.fips = true;
        std::snprintf(gOpenSsl.configFile, sizeof gOpenSsl.configFile, "%s", configFile);
        std::snprintf(gOpenSsl.providerPath, sizeof gOpenSsl.providerPath, "%s", path);
    } else if (gOpenSsl.fips && !transport->tlsDefaultsTold.exchange(true)) {
        // The first setting stands; the connection is told once.
        if (!settings.enableFips)
            *addOdbcWarning(ODBC_01000, kMsgCloudFipsStays) << gOpenSsl.configFile;
        else if (std::strcmp(configFile, gOpenSsl.configFile) != 0 || std::strcmp(path, gOpenSsl.providerPath) != 0)
            *addOdbcWarning(ODBC_01000, kMsgCloudFipsOtherConfig)
                << configFile << path << gOpenSsl.configFile << gOpenSsl.providerPath;
    }
    gOpenSsl.tlsStarted = true;
    return 0;
}

int cloudTlsVersionRange(const char* list, long* range)
{
    if (list == nullptr || list[0] == 0)
        list = kCloudDefaultTlsVersions;
    bool on[6] = {};
    bool any = false;
    const char* p = list;
    while (*p != 0) {
        const char* end = std::strchr(p, ',');
        const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        // Blanks around a name are allowed.
        std::size_t from = 0, to = n;
        while (from < to && (p[from] == ' ' || p[from] == '\t'))
            ++from;
        while (to > from && (p[to - 1] == ' ' || p[to - 1] == '\t'))
            --to;
        if (to > from) {
            int found = -1;
            for (int i = 0; i < 6; ++i) {
                if (std::strlen(kProtocolNames[i]) == to - from && strncasecmp(kProtocolNames[i], p + from, to - from) == 0)
                    found = i;
            }
            if (found < 0) {
                char name[256];
                std::snprintf(name, sizeof name, "%.*s", static_cast<int>(to - from), p + from);
                *addOdbcError(ODBC_HY000, kMsgCloudCryptoProtocol) << name << "TLSV1,TLSV1.1,TLSV1.2";
                return 1;
            }
            on[found] = true;
            any = true;
        }
        p += n;
        if (*p == ',')
            ++p;
    }
    if (!any) {
        *addOdbcError(ODBC_HY000, kMsgCloudCryptoProtocol) << "<none specified>" << "TLSV1,TLSV1.1,TLSV1.2";
        return 1;
    }
    long minimum = CURL_SSLVERSION_TLSv1_0;
    if (!on[0] && !on[1] && !on[2])
        minimum = on[3] ? CURL_SSLVERSION_TLSv1_1 : (on[4] ? CURL_SSLVERSION_TLSv1_2 : CURL_SSLVERSION_TLSv1_3);
    long maximum = CURL_SSLVERSION_MAX_TLSv1_0;
    if (on[5])
        maximum = CURL_SSLVERSION_MAX_TLSv1_3;
    else if (on[4])
        maximum = CURL_SSLVERSION_MAX_TLSv1_2;
    else if (on[3])
        maximum = CURL_SSLVERSION_MAX_TLSv1_1;
    *range = minimum | maximum;
    return 0;
}

int cloudTlsNarrowRange(std::uint64_t openSslOptions, const char* given, long* range)
{
    static const std::uint64_t off[4] = {SSL_OP_NO_TLSv1, SSL_OP_NO_TLSv1_1, SSL_OP_NO_TLSv1_2, SSL_OP_NO_TLSv1_3};
    long low = (*range & 0xFFFF) - CURL_SSLVERSION_TLSv1_0;
    long high = (*range >> 16) - CURL_SSLVERSION_TLSv1_0;
    while (high >= low && (openSslOptions & off[high]) != 0)
        --high;
    while (low <= high && (openSslOptions & off[low]) != 0)
        ++low;
    if (low > high) {
        // The text the user gave, and why it names no usable version.
        KoError* e = addOdbcError(ODBC_HY000, kMsgCloudCryptoProtocol);
        *e << (given != nullptr && given[0] != 0 ? given : kCloudDefaultTlsVersions) << "TLSV1,TLSV1.1,TLSV1.2";
        e->appendText(reinterpret_cast<const unsigned char*>(
            " It leaves no TLS version the service connection can use: TLSv1 to TLSv1.3, less those that "
            "OpenSSLOptions switches off."));
        return 1;
    }
    *range = (CURL_SSLVERSION_TLSv1_0 + low) | ((CURL_SSLVERSION_TLSv1_0 + high) << 16);
    return 0;
}

void cloudRetryFailureText(CURL* handle, int code, char* out, std::size_t size)
{
    if (size == 0)
        return;
    out[0] = 0;
    if (code != CURLE_PEER_FAILED_VERIFICATION)
        return;
    long verify = X509_V_OK;
    if (koCurlLib.curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify) != CURLE_OK)
        return;
    // The chain passed and the names did not (libcurl's own check of the
    // host, or HostNameInCertificate in the handshake's).
    if (verify == X509_V_OK || verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
        std::snprintf(out, size, "the certificate does not name the host name asked for");
    else
        std::snprintf(out, size, "SSL certificate problem: %s", X509_verify_cert_error_string(verify));
}

int cloudSetTlsOptions(CloudTransport* transport, CURL* handle, char* errorBuffer)
{
    const CloudHttpSettings& s = transport->settings;
    long range = 0;
    if (cloudTlsVersionRange(s.cryptoProtocolVersion, &range) != 0 || cloudTlsNarrowRange(s.openSslOptions, s.cryptoProtocolVersion, &range) != 0)
        return 1;
    struct Option {
        CURLoption option;
        long value;
        const char* text;
    };
    const bool namedHost = s.hostNameInCertificate != nullptr && s.hostNameInCertificate[0] != 0;
    // With a name of its own the handshake checks that name instead of the URL's host.
    const Option numbers[] = {
        {CURLOPT_SSLVERSION, range, " Unable to set allowed SSL versions"},
        {CURLOPT_SSL_VERIFYPEER, s.validateServerCertificate ? 1L : 0L, " Unable to set verify peer."},
        {CURLOPT_SSL_VERIFYHOST, namedHost ? 0L : (s.validateServerCertificate ? 2L : 0L),
         " Unable to set verify host."},
    };
    for (const Option& o : numbers) {
        const CURLcode rc = koCurlLib.curl_easy_setopt(handle, o.option, o.value);
        if (rc != CURLE_OK) {
            transport->postError(static_cast<int>(rc), o.text, errorBuffer);
            return 1;
        }
    }
    const bool kept = cloudTrustKept(s);
    CURLcode rc = CURLE_OK;
    if (kept || namedHost) {
        rc = koCurlLib.curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, transport);
        if (rc != CURLE_OK) {
            transport->postError(static_cast<int>(rc), " Unable to set CTX data.", errorBuffer);
            return 1;
        }
        rc = koCurlLib.curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, sslContextCallback);
        if (rc != CURLE_OK) {
            transport->postError(static_cast<int>(rc), " Unable to set CTX function.", errorBuffer);
            return 1;
        }
    }
    if (kept) {
        // The context callback gives every new connection the store read
        // once for the process: libcurl would read its CA file, and the one
        // named here, again for each connection.
        rc = koCurlLib.curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        if (rc == CURLE_OK)
            rc = koCurlLib.curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        if (rc != CURLE_OK) {
            transport->postError(static_cast<int>(rc), " Unable to set auth to CA path.", errorBuffer);
            return 1;
        }
    }
    if (!transport->tlsHeld.exchange(true))
        cloudTlsHold();
    // A new connection to the service resumes the TLS session of an earlier
    // one with the same settings, of this connection or another.
    rc = cloudTlsSessions(transport, handle);
    if (rc != CURLE_OK) {
        transport->postError(static_cast<int>(rc), " Unable to share TLS sessions.", errorBuffer);
        return 1;
    }
    return 0;
}

int handle_pkcs12(const char* path, const char* password, void** certificate, void** key, void** chain)
{
    if (path == nullptr)
        return 0;
    BIO* file = BIO_new_file(path, "rb");
    if (file == nullptr)
        return 0;
    PKCS12* p12 = d2i_PKCS12_bio(file, nullptr);
    BIO_free(file);
    if (p12 == nullptr)
        return 0;
    X509* c = nullptr;
    EVP_PKEY* k = nullptr;
    STACK_OF(X509)* ca = nullptr;
    const int ok = PKCS12_parse(p12, password, &k, &c, &ca);
    PKCS12_free(p12);
    if (ok != 1)
        return 0;
    *certificate = c;
    *key = k;
    *chain = ca;
    return 1;
}
