// The connection's socket object.
#include "net/kosocket.h"

#include <cstring>
#include <new>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "net/kotls.h"
#include "net/kotlspkt.h"

// Runs parallel to cpvBitValues: index i names the protocol that bit i of that table switches off.
// The bits are OpenSSL's SSL_OP_NO_ options, whose values do not rise with the protocol version.
const char* const CryptoProtocolVersionNamesU8[6] = {"SSLV2", "SSLV3", "TLSV1", "TLSV1.1", "TLSV1.2", "TLSV1.3"};
const std::uint32_t cpvBitValues[6] = {0x01000000, 0x02000000, 0x04000000, 0x10000000, 0x08000000, 0x20000000};

namespace {

// Keeps milliseconds within an int: 1000000 * 1000 is below 2147483647.
constexpr std::uint64_t kMaxSeconds = 1000000;

bool empty(const char* s) { return s == nullptr || *s == 0; }

} // namespace

// Takes ownership of the three strings. This version has no use for them and frees them; an
// override has to keep or free them itself, as setSSLSessionInfo does not touch them afterwards.
int KoSocketOwner::setSessionInfo(KoWChar* protocol, KoWChar* cipher, KoWChar* enabled)
{
    ramFreeC(protocol);
    ramFreeC(cipher);
    ramFreeC(enabled);
    return 0;
}

void KoSocketOwner::postTimeoutError()
{
    KoError* e = addError(KO_MSG_NET_TIMEOUT);
    e->setSqlState("HYT00");
}

BaseSocket::BaseSocket(KoSocketOwner* owner) { init(owner); }

// The pipe and the host copy are owned here; the connection is only borrowed.
BaseSocket::~BaseSocket()
{
    delete pipe;
    ramFreeC(openedHost);
}

// Keeps a copy of the host for promoteToSSL, which needs the name after the open call has
// returned. The narrow name wins when both are given. If the copy cannot be allocated, openedHost
// stays null and no failure is reported.
void BaseSocket::rememberHost(const unsigned char* host, const KoWChar* hostW)
{
    ramFreeC(openedHost);
    openedHost = nullptr;
    if (host != nullptr) {
        const size_t n = std::strlen(reinterpret_cast<const char*>(host));
        openedHost = static_cast<char*>(ramAlloc(static_cast<KoSize>(n + 1)));
        if (openedHost != nullptr)
            std::memcpy(openedHost, host, n + 1);
    } else if (hostW != nullptr) {
        openedHost = reinterpret_cast<char*>(ramAllocStr(hostW));
    }
}

void BaseSocket::init(KoSocketOwner* owner)
{
    connection = owner;
    spare = 0;
    defaultTimeout = 0;
    state = STATE_NO_TIMEOUT;
}

// Rounds up to a multiple of 4096: 1 gives 4096, 4096 stays and 5000 gives 8192. Zero and negative
// sizes give 0.
std::uint64_t BaseSocket::roundBufferSize(std::int64_t size)
{
    if (size <= 0)
        return 0;
    const auto s = static_cast<std::uint64_t>(size);
    return (s + 4095) / 4096 * 4096;
}

// Picks the TLS method kind for an encryption setting. Method 2, unlisted numbers, and 0 without a
// tunnel keep the kind the socket already has.
int BaseSocket::methodKindFor(std::uint32_t encryptionMethod, int tlsTunnel, int current)
{
    switch (encryptionMethod) {
    case 1:
    case 6:
    case 7:
    case 8:
        return 3;
    case 0:
        return tlsTunnel ? 3 : current;
    case 3:
        return 1;
    case 4:
        return 0;
    case 5:
        return 2;
    default:
        return current;
    }
}

// Lists the protocols whose bit is clear in options, separated by commas. Options of 0x03000000
// give "TLSV1,TLSV1.1,TLSV1.2,TLSV1.3".
int BaseSocket::enabledProtocols(std::int64_t options, char* out, unsigned long size)
{
    if (out == nullptr || size == 0)
        return 1;
    out[0] = 0;
    size_t used = 0;
    for (int i = 0; i < 6; ++i) {
        if ((static_cast<std::uint64_t>(options) & cpvBitValues[i]) != 0)
            continue;
        const size_t n = std::strlen(CryptoProtocolVersionNamesU8[i]);
        const size_t comma = used != 0 ? 1 : 0;
        // Counts the comma, the name and the terminator before writing, so on failure out still
        // holds the whole names that did fit, terminated.
        if (used + comma + n + 1 > size)
            return 1;
        if (comma)
            out[used++] = ',';
        // Copies the terminator as well; the next comma overwrites it.
        std::memcpy(out + used, CryptoProtocolVersionNamesU8[i], n + 1);
        used += n;
    }
    return 0;
}

// Prepares the pipe and has to run before an open call, which fails without one. Without an owner
// there are no settings to read, so a plain TCP pipe with its own defaults results.
int BaseSocket::initialize()
{
    int rc;
    if (connection != nullptr) {
        const KoSocketSettings& s = connection->socketSettings();
        // Clearing bit 2 makes methods 0 and 2 both start in plain text, while 6 & ~2 = 4 starts
        // with TLS. promoteToSSL uses the same test, and the two must agree.
        if ((s.encryptionMethod & ~2u) != 0 || s.tlsTunnel)
            rc = initializeSSL(s);
        else
            rc = initializeNoSSL();
    } else {
        rc = initializeNoSSL();
    }
    if (rc != 0 || connection == nullptr)
        return rc;
    const KoSocketSettings& s = connection->socketSettings();
    pipe->setSink(s.packetTracer);
    pipe->setLogOptions(s.packetLoggingOptions);
    return pipe->setLogging(s.enablePacketLogging) != 0 ? 1 : 0;
}

// A TCP pipe from an earlier use is reset and kept; a pipe of another kind is deleted and
// replaced.
int BaseSocket::initializeNoSSL()
{
    if (pipe != nullptr && pipe->getProtocolKind() == KO_PROTOCOL_TCP) {
        pipe->reset();
    } else {
        delete pipe;
        pipe = KoSock::createSocket(KO_PROTOCOL_TCP);
        if (pipe == nullptr)
            return 1;
    }
    if (connection == nullptr)
        return 0;
    const KoSocketSettings& s = connection->socketSettings();
    auto* tcp = static_cast<KoTCPIP*>(pipe);
    // A nonzero setting beats the default, even a negative one, which rounds to 0. With neither,
    // the pipe's own size stands. The receive buffer follows the same rule.
    if (s.sendBufferSize != 0)
        tcp->setSendBufferSize(roundBufferSize(s.sendBufferSize));
    else if (s.defaultSendBufferSize > 0)
        tcp->setSendBufferSize(roundBufferSize(s.defaultSendBufferSize));
    if (s.receiveBufferSize != 0)
        tcp->setReceiveBufferSize(roundBufferSize(s.receiveBufferSize));
    else if (s.defaultReceiveBufferSize > 0)
        tcp->setReceiveBufferSize(roundBufferSize(s.defaultReceiveBufferSize));
    if (s.maxReadSize != 0)
        tcp->setMaximumRead(static_cast<std::uint64_t>(s.maxReadSize));
    tcp->setKeepAlive(s.keepAlive == 1 ? 1 : 0);
    tcp->setBlockingConnect(s.useBlockingConnect);
    return 0;
}

// An existing pipe of either TLS kind is reused after a reset; driverNumber decides the kind only
// when a new pipe is made.
int BaseSocket::initializeSSL(const KoSocketSettings& s)
{
    const KoProtocolType kind = pipe != nullptr ? pipe->getProtocolKind() : KO_PROTOCOL_NONE;
    if (kind == KO_PROTOCOL_TLS || kind == KO_PROTOCOL_TLS_PACKETS) {
        pipe->reset();
    } else {
        delete pipe;
        pipe = KoSock::createSocket(s.driverNumber == 16 ? KO_PROTOCOL_TLS_PACKETS : KO_PROTOCOL_TLS);
        if (pipe == nullptr)
            return 1;
    }
    return setOpenSSLConnectOptions(pipe, s, 0) != 0 ? 1 : 0;
}

// Copies the connection's settings to a TLS socket, both for a fresh pipe and for one being
// promoted. Returns 1 at the first setting that is refused, leaving the earlier ones applied.
int BaseSocket::setOpenSSLConnectOptions(KoSock* target, const KoSocketSettings& s, int promoting)
{
    auto* tls = dynamic_cast<KoSSLSock*>(target);
    if (tls == nullptr)
        return 1;
    // With a binding already in place nothing is applied again, so later changes to the settings
    // do not reach this socket.
    if (tls->binding != nullptr)
        return 0;
    if (target->getProtocolKind() == KO_PROTOCOL_TLS) {
        if (s.openSSLOptions != 0)
            tls->addOptions(s.openSSLOptions);
        if (s.openSSLMode != 0)
            tls->addMode(s.openSSLMode);
        if (s.cipherList != nullptr)
            tls->setCipherList(s.cipherList);
    }
    tls->setMethodKind(methodKindFor(s.encryptionMethod, s.tlsTunnel, tls->getMethodKind()));
    // Null settings are skipped, and the || chain stops at the first setter that fails. The client
    // certificate and key go together, so either one alone triggers the call with the other null.
    if ((s.trustStore != nullptr && tls->setTrustStore(s.trustStore, s.trustStorePassword) != 0) ||
        (s.keyStore != nullptr && tls->setKeyStore(s.keyStore, s.keyStorePassword, s.keyPassword) != 0) ||
        ((s.clientCertificate != nullptr || s.clientKey != nullptr) &&
         tls->setClientCertificates(s.clientCertificate, s.clientKey) != 0) ||
        (s.hostNameInCertificate != nullptr && tls->setCertificateHostName(s.hostNameInCertificate) != 0))
        return 1;
    // A setting of 4 becomes 1 during promotion and is passed on as 4 otherwise.
    tls->setValidateServerCertificate(promoting && s.validateServerCertificate == 4 ? 1 : s.validateServerCertificate);
    tls->setSSLLibName(s.sslLibName);
    tls->setCryptoLibName(s.cryptoLibName);
    // The configuration file counts only with a nonzero FIPS mode, whereas the provider and its
    // path apply regardless. Empty strings are treated like null in these three tests.
    if (s.fipsMode != 0 && !empty(s.configFile) && tls->setOpenSSLConfigFile(s.configFile) != 0)
        return 1;
    if (!empty(s.provider) && tls->setOpenSSLProvider(s.provider) != 0)
        return 1;
    if (!empty(s.providerPath) && tls->setOpenSSLProviderPath(s.providerPath) != 0)
        return 1;
    tls->setFIPSMode(s.fipsMode);
    if (target->getProtocolKind() == KO_PROTOCOL_TLS) {
        tls->seedFile = s.prngSeedFile;
        tls->seedBytes = s.prngMaxBytes;
        tls->seedSource = s.prngSeedSource;
    }
    if (s.keepAlive == 1)
        tls->setKeepAlive(1);
    // The custom BIO carries the records through the pipe's logged
    // operations (and the packet framing); otherwise OpenSSL uses the descriptor.
    tls->setUseCallbacks(s.enablePacketLogging != 0 || s.driverNumber == 16 ? 1 : 0);
    if (tls->CryptoCallMapperInitializer() != 0)
        return 1;
    tls->setThreeZeroMode();
    return 0;
}

// Builds a temporary socket from the owner's settings and initializes its TLS side without opening
// a connection. The socket and its pipe are destroyed on return.
int BaseSocket::seedThePRNG(KoSocketOwner* owner)
{
    BaseSocket socket(owner);
    if (socket.initialize() != 0)
        return 1;
    auto* tls = dynamic_cast<KoSSLSock*>(socket.pipe);
    // A connection without TLS has nothing to load.
    if (tls == nullptr)
        return 0;
    return tls->initSSL(1) == 0 ? 0 : 1;
}

// Common end of the open calls. A failed status passes through unchanged; after a success the
// connection timeout is set and, if asked for, the session details are reported.
int BaseSocket::openOpened(int status, bool sessionInfo)
{
    if (status != 0)
        return status;
    // During login the timeout chosen by setStateLoggingIn must stay in force, so the connection
    // timeout is not applied yet.
    if (state != STATE_LOGGING_IN && connection != nullptr) {
        const std::int64_t ct = connection->socketSettings().connectionTimeout;
        if (ct > 0) {
            const std::uint64_t seconds = static_cast<std::uint64_t>(ct) < kMaxSeconds ? static_cast<std::uint64_t>(ct) : kMaxSeconds;
            pipe->setTimeout(static_cast<int>(seconds * 1000));
        }
    }
    if (sessionInfo && setSSLSessionInfo() != 0)
        return -1;
    return 0;
}

namespace {

// Result of opening before initialize has made a pipe: an error with SQLSTATE 08001 and -1.
int noPipe()
{
    KoError* e = addError(KO_MSG_NET_NO_PORT);
    e->setSqlState("08001");
    e->setNativeError(21);
    return -1;
}

} // namespace

int BaseSocket::openPipe(const unsigned char* host, unsigned short port, int parallel)
{
    if (pipe == nullptr)
        return noPipe();
    // Stored before the attempt, so the name is kept even if opening fails.
    rememberHost(host, nullptr);
    return openOpened(pipe->openPipe(port, nullptr, host, nullptr, parallel), true);
}

// Turns a decimal port into a number and passes 0 for null, empty, non-digit or too large text:
// "5433" gives 5433, "54x" and "70000" give 0.
int BaseSocket::openPipe(const unsigned char* host, const unsigned char* port, int parallel)
{
    unsigned long n = 0;
    bool ok = port != nullptr && port[0] != 0;
    for (const unsigned char* p = port; ok && *p != 0; ++p) {
        // Testing n before the next digit is added stops the loop once the value is out of range,
        // so n stays below 655360 and a long string cannot overflow it.
        ok = *p >= '0' && *p <= '9' && n <= 65535;
        n = n * 10 + (*p - '0');
    }
    return openPipe(host, static_cast<unsigned short>(ok && n <= 65535 ? n : 0), parallel);
}

int BaseSocket::openPipe(const KoWChar* host, unsigned short port, int parallel)
{
    if (pipe == nullptr)
        return noPipe();
    rememberHost(nullptr, host);
    return openOpened(pipe->openPipe(port, host, nullptr, nullptr, parallel), true);
}

// Passes port and instance as one service string with a numeric port of 0. Port "50" and instance
// "abc" become "50@abc"; a null part counts as empty, so the '@' is still there.
int BaseSocket::openPipe(const KoWChar* host, const KoWChar* port, const KoWChar* instance, int parallel)
{
    if (pipe == nullptr)
        return noPipe();
    size_t portLength = 0, instanceLength = 0;
    while (port != nullptr && port[portLength] != 0)
        ++portLength;
    while (instance != nullptr && instance[instanceLength] != 0)
        ++instanceLength;
    // Counts the '@' and the terminator: "50@abc" needs 2 + 1 + 3 + 1 = 7 elements.
    const size_t total = portLength + 1 + instanceLength + 1;
    KoWChar local[257];
    KoWChar* service = local;
    if (total > 256) {
        service = static_cast<KoWChar*>(ramAlloc(static_cast<KoSize>(total * sizeof(KoWChar))));
        if (service == nullptr)
            return -1;
    }
    size_t k = 0;
    for (size_t i = 0; i < portLength; ++i)
        service[k++] = port[i];
    service[k++] = '@';
    for (size_t i = 0; i < instanceLength; ++i)
        service[k++] = instance[i];
    service[k] = 0;
    rememberHost(nullptr, host);
    // service is a local array or freed right after this call, so the pipe must not hold on to the
    // pointer.
    const int status = pipe->openPipe(0, host, nullptr, service, parallel);
    if (service != local)
        ramFreeC(service);
    return openOpened(status, false);
}

// Needs the pipe made by initialize. The pipe's status is returned unchanged; what is added is
// activity tracking on success and an error on a timeout.
int BaseSocket::writePipe(const unsigned char* data, unsigned long length, int flag)
{
    const int status = pipe->writePipe(data, length, flag);
    if (status != KO_PIPE_TIMEOUT) {
        if (status == 0 && connection != nullptr && connection->socketSettings().keepConnectionActive)
            connection->recordActivity();
    } else if (state < 3) {
        // Drops the last error before the owner posts its own, so that the timeout is reported in
        // its place. In states of 3 and above the timeout is left to the caller, with no error
        // posted here.
        if (KoErrorKeeper::getLastError() != nullptr)
            KoErrorKeeper::clearLastError();
        if (connection != nullptr)
            connection->postTimeoutError();
    }
    return status;
}

// Handles the status exactly as writePipe does, so a change to one belongs in the other as well.
int BaseSocket::readPipe(unsigned char* buffer, unsigned long size, unsigned long* received, int flag)
{
    const int status = pipe->readPipe(buffer, size, received, flag);
    if (status != KO_PIPE_TIMEOUT) {
        if (status == 0 && connection != nullptr && connection->socketSettings().keepConnectionActive)
            connection->recordActivity();
    } else if (state < 3) {
        if (KoErrorKeeper::getLastError() != nullptr)
            KoErrorKeeper::clearLastError();
        if (connection != nullptr)
            connection->postTimeoutError();
    }
    return status;
}

// Seconds are capped at kMaxSeconds and microseconds round up, so a tiny nonzero wait does not
// turn into 0: 2 seconds and 1500 microseconds give 2002 ms.
void BaseSocket::setSocketTimeout(std::uint64_t seconds, std::uint64_t microseconds)
{
    if (pipe == nullptr)
        return;
    const std::uint64_t s = seconds < kMaxSeconds ? seconds : kMaxSeconds;
    pipe->setTimeout(static_cast<int>(s * 1000 + (microseconds + 999) / 1000));
}

void BaseSocket::setStateLoggingIn()
{
    state = STATE_LOGGING_IN;
    std::uint64_t seconds = defaultTimeout;
    if (connection != nullptr) {
        const KoSocketSettings& s = connection->socketSettings();
        // With an owner, an unsupported or nonpositive login timeout means 0; defaultTimeout
        // serves only a socket without an owner.
        seconds = s.loginTimeoutSupported && s.loginTimeout > 0 ? static_cast<std::uint64_t>(s.loginTimeout) : 0;
    }
    setSocketTimeout(seconds, 0);
}

// The owner's connection timeout comes first, then defaultTimeout. With neither, the state records
// that no timeout applies and the pipe gets 0.
void BaseSocket::setStateNotLoggingIn()
{
    const std::int64_t ct = connection != nullptr ? connection->socketSettings().connectionTimeout : 0;
    if (ct > 0) {
        state = STATE_CONNECTED;
        setSocketTimeout(static_cast<std::uint64_t>(ct), 0);
    } else if (defaultTimeout != 0) {
        state = STATE_CONNECTED;
        setSocketTimeout(defaultTimeout, 0);
    } else {
        state = STATE_NO_TIMEOUT;
        setSocketTimeout(0, 0);
    }
}

// With an owner, a query timeout of -1 overrides the argument with 0. Without one, a nonzero
// defaultTimeout replaces the argument.
void BaseSocket::setStateInTimeout(std::uint64_t seconds)
{
    state = STATE_IN_TIMEOUT;
    if (connection != nullptr) {
        const KoSocketSettings& s = connection->socketSettings();
        if (s.queryTimeout == -1)
            seconds = 0;
        else if (seconds > kMaxSeconds && s.queryTimeoutSupported)
            seconds = kMaxSeconds;
    } else if (defaultTimeout != 0) {
        seconds = defaultTimeout;
    }
    setSocketTimeout(seconds, 0);
}

// Stores the new default, then re-enters the current state so that the pipe's timeout is worked
// out again.
void BaseSocket::setDefaultConnectionTimeout(std::uint64_t seconds)
{
    defaultTimeout = seconds;
    if (state == STATE_IN_TIMEOUT) {
        const int current = pipe != nullptr ? pipe->getTimeout() : 0;
        // A running timeout is only ever shortened here, and 0 counts as unlimited. With 30000 ms
        // set, a default of 10 seconds takes over but one of 60 does not.
        if (current == 0 || static_cast<std::uint64_t>(current) > seconds * 1000)
            setStateInTimeout(seconds);
    } else if (state == STATE_LOGGING_IN) {
        setStateLoggingIn();
    } else {
        setStateNotLoggingIn();
    }
}

// Switches an already opened plain connection to TLS. Returns 0 without doing anything when there
// is no owner or pipe, or when the method is 0 or 2.
int BaseSocket::promoteToSSL()
{
    if (connection == nullptr || pipe == nullptr)
        return 0;
    const KoSocketSettings& s = connection->socketSettings();
    if ((s.encryptionMethod & ~2u) == 0)
        return 0;
    if (pipe->getProtocolKind() == KO_PROTOCOL_TCP) {
        // Built from the old pipe, so it must exist before that pipe is deleted. If allocation
        // fails, the plain pipe stays in place.
        auto* tls = new (std::nothrow) KoSSLSock(static_cast<KoTCPIP*>(pipe), 1);
        if (tls == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        delete pipe;
        pipe = tls;
    }
    auto* tls = dynamic_cast<KoSSLSock*>(pipe);
    if (tls == nullptr || setOpenSSLConnectOptions(pipe, s, 1) != 0)
        return 1;
    // The logging setup made by initialize belonged to the replaced pipe, so it is repeated, and
    // before startSSL so that it is in place for the handshake.
    pipe->setSink(s.packetTracer);
    pipe->setLogOptions(s.packetLoggingOptions);
    if (pipe->setLogging(s.enablePacketLogging) != 0)
        return 1;
    // The host name saved when the connection was opened has to be set before the handshake
    // starts.
    if (tls->setHostName(nullptr, reinterpret_cast<const unsigned char*>(openedHost)) != 0 || tls->startSSL() != 0)
        return 1;
    return setSSLSessionInfo() != 0 ? 1 : 0;
}

// Reports the protocol, the cipher and the enabled protocols to the owner. Without an open TLS
// session or an owner there is nothing to report, which counts as success.
int BaseSocket::setSSLSessionInfo()
{
    auto* tls = dynamic_cast<KoSSLSock*>(pipe);
    if (tls == nullptr || !tls->isSessionOpen() || connection == nullptr)
        return 0;
    // Both start null because the failure path frees both, even when the first query failed and
    // the second never ran.
    KoWChar* protocol = nullptr;
    KoWChar* cipher = nullptr;
    if (tls->getSSLCPVNameUsed(&protocol) != 0 || tls->getSSLCipherNameUsed(&cipher) != 0) {
        ramFreeC(protocol);
        ramFreeC(cipher);
        return 1;
    }
    // The full list takes 36 characters, 5 commas and a terminator, 42 in all, so the result needs
    // no check. A longer or additional name has to be weighed against this size.
    char text[48];
    enabledProtocols(connection->socketSettings().openSSLOptions, text, sizeof text);
    KoWChar* enabled = ramAllocStrW(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned long>(std::strlen(text)));
    if (enabled == nullptr) {
        ramFreeC(protocol);
        ramFreeC(cipher);
        return 1;
    }
    // Ownership of the three strings passes to the owner here, so they are not freed afterwards.
    return connection->setSessionInfo(protocol, cipher, enabled);
}
