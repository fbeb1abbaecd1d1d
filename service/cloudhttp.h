// HTTP exchange with the Tessaline service over libcurl's easy interface:
// the exchange buffers and their pool, the handle set-up, one request and
// its response, the HTTP error page, transport diagnostics, the retry rule
// and the packet trace.
//
// Every operation returns 0, or 1 with the diagnostic already posted on the
// calling thread's current list.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/koarray.h"
#include "core/kolock.h"
#include "core/kotypes.h"
#include "service/cloudanswer.h"
#include "service/cloudwriter.h"

class KoTracing;
class CloudTransport;
typedef void CURL;
struct curl_slist;

// libcurl sends a request again, on a new connection, when a reused one
// broke before the first byte of its answer.  Every request of the service
// changes state there (an execute, a continuation, a commit, a clear), so a
// request whose bytes left is never sent twice (RFC 9110 9.2.2): the second
// start is refused and the exchange is lost, for the failover's rules to
// decide.  One that never left (its connection found dead first) may go.
// One per handle, armed before each transfer under the handle's lock.
// What the guard reads and sets on its handle (libcurl's own; a test's
// fake handle brings its own).
struct CloudSendOnceIo {
    // The bytes of requests the handle sent in its transfer so far; false
    // when they cannot be read.
    bool (*requestBytes)(CURL* handle, long* sent);
    // The socket of the connection the handle keeps, or -1.
    int (*keptSocket)(CURL* handle);
    // CURLOPT_FRESH_CONNECT: true when set.
    bool (*freshConnect)(CURL* handle, bool fresh);
};
extern const CloudSendOnceIo kCloudCurlSendOnceIo;
struct CloudSendOnce {
    CURL* handle = nullptr;
    const CloudSendOnceIo* io = &kCloudCurlSendOnceIo;
    int starts = 0;
    long sentAtStart = 0;
    bool refused = false;
    bool fresh = false;  // CURLOPT_FRESH_CONNECT as last set
    // When the handle's last transfer ended (0: none yet), in steady-clock
    // milliseconds.
    std::int64_t lastUsedMs = 0;
    // libcurl's own retry of this transfer opened a new connection after the
    // first attempt had started its request; firstText keeps the first
    // attempt's words from errorBuffer (libcurl writes only a transfer's
    // first failure there, so the retry's own failure is never in it).
    bool retried = false;
    char* errorBuffer = nullptr;
    char firstText[256] = {};
    // Before each transfer: counts afresh, and sends the request on a new
    // connection when the peer closed the kept one while it was idle, or may
    // close it while the request is on its way (idle close to idleLimitMs).
    void arm(std::int64_t idleLimitMs);
    // After each transfer.
    void done();
    // At each new connection of a transfer (CURLOPT_SOCKOPTFUNCTION).
    void connectionOpened();
    // After a transfer: whether bytes of its request left on a connection
    // (libcurl's own retry, refused at connect or at the handshake, cannot
    // call them back).
    bool left() const;
};
// How long a server keeps an idle connection when it does not say: below
// the common keep-alive limits (5 s and up).
const std::int32_t kCloudDefaultIdleLimitMs = 5000;
// Of a Keep-Alive header's value ("timeout=N, max=M"): N in milliseconds,
// or -1 when it names no time-out.
std::int64_t cloudKeepAliveTimeoutMs(const char* value, std::size_t length);
// CURLOPT_PREREQFUNCTION of both handles; data is the handle's CloudSendOnce.
int cloudStartRequest(void* data, char* remoteIp, char* localIp, int remotePort, int localPort);

// Result the TLS context callback gives when the trust store cannot be used.
const int kCloudTrustStoreFailure = 1234567890;
// Native codes of the service's re-login requests.
const long kCloudReloginSameSession = 222206026L;
const long kCloudReloginNewSession = 222206013L;
// What a failed exchange's diagnostics allow (retryableError), and the
// re-login under way (reloggingIn, relogin's kind).
enum : int {
    CLOUD_RETRY_NONE = 0,
    CLOUD_RELOGIN_SAME_SESSION = 1,  // the session token comes back unchanged
    CLOUD_RELOGIN_NEW_SESSION = 2,   // a new session: an open transaction is lost
    CLOUD_RETRY_TIMEOUT = 3,         // a time-out with retries left
};
// Largest response body the driver takes by default; a larger one ends the
// exchange with (60, 1204).
const KoSize kCloudDefaultMaxResponse = 256u * 1024u * 1024u;
// The TLS versions offered when CryptoProtocolVersion names none: 1.0 and
// 1.1 are offered only when named.
const char* const kCloudDefaultTlsVersions = "TLSV1.2,TLSV1.3";
// Room for an action after the base URL, its terminating zero included.
const KoSize kCloudActionRoom = 80;

// One exchange buffer pair.
// The first piece of a streamed value's answer, received into the reader's
// buffer: the first field of the answer, when it is a piece, puts up to
// room of its bytes at to, and the answer's area holds the answer as if the
// piece had only the rest.
struct CloudDirectPiece {
    unsigned char* to = nullptr;
    KoSize room = 0;
    KoSize wanted = 0;  // the piece's bytes that go to to
    KoSize got = 0;     // ... of which arrived
    unsigned char head[9] = {};
    unsigned char headLength = 0;
    unsigned char state = 0;  // 0 the piece's length, 1 its bytes, 2 done (or declined)
};

struct HttpData {
    explicit HttpData(KoSize requestIncrement) : request(requestIncrement) {}
    HttpData(const HttpData&) = delete;
    HttpData& operator=(const HttpData&) = delete;

    // Request body; byte 0 is the request kind.
    CloudWireWriter request;
    // The answer (service/cloudanswer.h): rows that point into it borrow it.
    CloudAnswerArea answer;
    // 1: the answer could not grow (memory error posted); 2: it passed
    // its maximum (the data error posted).
    int aborted = 0;
    CloudTransport* owner = nullptr;
    // The action this exchange asks for (setAction): statements of one
    // connection on several threads each carry their own to the URL.
    char action[kCloudActionRoom] = {};
    // The statement a request sent with a query time-out runs (0: none),
    // and whether the transport cancelled it when that time-out struck.
    std::uint64_t cancelId = 0;
    bool timeOutCancelled = false;
    // The last exchange on this buffer failed in transfer (no answer, or a
    // cut one), whether or not the link is lost.
    bool transferFailed = false;
    // ... and it was the answer's time-out (WSTimeout) that ended it.
    bool answerTimedOut = false;
    // Set by cloudNoteHeader when a header line of the answer names
    // Content-Encoding (a status line starts the answer over), with the first
    // such line's value, trimmed; a value longer than its room is marked cut.
    bool encodingHeaderSeen = false;
    bool encodingCut = false;
    char encoding[24] = {};
    // The answer leaves whole (a streamed value's piece, handed over): its
    // area is sized to the body the answer announces before the first byte
    // lands, so that it is copied once and keeps no room it does not hold.
    bool sizeToAnswer = false;
    // A streamed value's piece received straight into the reader's buffer
    // (set by the caller for one exchange; null: none).
    CloudDirectPiece* direct = nullptr;
    // The last Keep-Alive line an answer on this buffer gave its transport:
    // the same bytes again (a server repeats them on every answer) are not
    // read again.
    const CloudTransport* keepAliveFor = nullptr;
    unsigned char keepAliveLength = 0;
    char keepAliveLine[64] = {};
};

// Settings the connection keys give the transport (read at every connect).
struct CloudHttpSettings {
    std::uint64_t requestIncrementSize = 0;   // 0: computed at login
    std::uint64_t responseIncrementSize = 0;  // 0: computed at login
    std::uint64_t maxNumBuffers = ~0ULL;
    std::uint64_t maxPooledBuffers = ~0ULL;
    std::uint64_t requestBufferSize = 4000;
    std::uint64_t responseBufferSize = 4000;
    std::int64_t maximumBufferSize = INT64_MAX;
    std::int64_t minimumBufferSize = 4096;
    std::uint64_t maxResponseSize = kCloudDefaultMaxResponse;
    std::uint32_t requestCompressionSize = 128;  // all ones: never compress
    std::int32_t requestCompressionType = 0;     // 0 none, 1 deflate, 2 gzip
    char acceptEncoding[20] = {};
    std::uint32_t wsTimeout = 120;
    std::uint32_t wsRetryCount = 3;
    char deviceId[37] = {};  // host-id header text, at most 36 characters
    // TLS (used only with encryption on).
    int encryption = 0;
    int validateServerCertificate = 1;
    const char* hostNameInCertificate = nullptr;  // not owned
    const char* trustStore = nullptr;             // not owned
    const char* trustStorePassword = nullptr;     // not owned, a secret
    const char* cryptoProtocolVersion = nullptr;  // not owned; null: kCloudDefaultTlsVersions
    // The OpenSSL options word of this logon try: a version it switches off
    // is not offered (the retry after a refused version narrows it).
    std::uint64_t openSslOptions = 0;
    const char* caFile = nullptr;                 // not owned; CA bundle when no trust store
    const char* installDir = nullptr;             // not owned; OpenSSL providers under "/lib"
    int enableFips = 0;
    const char* openSslConfigFile = nullptr;      // not owned
    // Proxy (texts in UTF-8, not owned).
    const char* proxyHost = nullptr;
    std::uint32_t proxyPort = 0;
    const char* proxyUser = nullptr;
    const char* proxyPassword = nullptr;
    std::int64_t loginTimeout = 0;  // seconds, 0: no limit of its own (the login then takes wsTimeout)
    std::int64_t connectTimeout = 0;  // ConnectionTimeout: seconds for the TCP connect, 0: the default
    int postExcessResponseWarnings = 0;
};

// What the transport asks of its connection: a new login after the service
// asked for one (kind CLOUD_RELOGIN_SAME_SESSION or _NEW_SESSION) with the
// session state restored.  0, or 1 with the diagnostics posted.
class CloudReloginHandler {
public:
    virtual ~CloudReloginHandler() = default;
    virtual int relogin(int kind) = 0;
};

// Retry state of one request: time-outs left and whether it already made
// its one re-login.
struct CloudRetry {
    explicit CloudRetry(std::uint32_t count) : timeouts(count) {}
    std::uint32_t timeouts;
    bool reloggedIn = false;
};

class CloudTransport {
public:
    CloudTransport();
    ~CloudTransport();
    CloudTransport(const CloudTransport&) = delete;
    CloudTransport& operator=(const CloudTransport&) = delete;

    // ---- buffers ----
    // An idle buffer of the pool, else a new one; null with 1214 or the
    // memory error posted.
    HttpData* getHttpBuffer();
    void releaseHttpBuffer(HttpData* buffer);
    // A buffer outside the pool and its limits, for the first login.
    HttpData* makePrivateBuffer(KoSize capacity, KoSize increment);
    static void freeBuffer(HttpData* buffer);
    void freePool();
    // Buffer sizes from the service's preferred sizes (login).
    void computeBufferSizes(std::int64_t preferredResponse, std::int64_t preferredRequest);
    // One response size rule: capacity for the preferred size s and the
    // increment (computed and stored in *increment when it is 0).
    static std::uint64_t bufferCapacity(std::int64_t s, std::int64_t maximum, std::int64_t minimum,
                                        std::uint64_t* increment);

    // ---- handle and URL ----
    // Makes the main handle and the base URL "http[s]://host:port/cloudservice/RirozIre/"
    // from a UTF-8 host; sets the handle up.
    int openHandle(const char* hostUtf8, std::uint64_t port);
    // Sets one easy handle up (write function, error buffer, TLS, proxy).
    int initLibCurl(CURL* handle, char* errorBuffer, CloudSendOnce* once);
    // Keeps the action buffer's next exchange asks for ("execute?...");
    // 1 with (60, 1204) when it does not fit, 08003 without a handle.
    int setAction(HttpData* buffer, const char* action);
    const char* url() const { return url_; }
    // The URL before the action ("http[s]://host:port/cloudservice/RirozIre/").
    const char* baseUrl(KoSize* length) const
    {
        *length = urlAction_;
        return url_;
    }
    // "Authorization: <token>", empty without a session.
    const char* authorizationHeader() const { return authHeader_; }
    CURL* handle() const { return curlHandle; }

    // ---- exchange ----
    // One request on the main handle: POST of buffer's request body (get 0)
    // or GET (get 1) to the base URL and buffer's action.  Requests of the
    // statements of one connection are serialised: one exchange at a time
    // on the handle (THREADSAFE mode runs statements side by side).  timeout null: wsTimeout.  The
    // response lands in buffer.  (Cancels go through CloudCancelChannel.)
    int sendRequest(int get, HttpData* buffer, const std::int64_t* timeout, int loginFlag);
    int sendPost(HttpData* buffer, const std::int64_t* timeout = nullptr, int loginFlag = 0)
    {
        return sendRequest(0, buffer, timeout, loginFlag);
    }
    int sendGet(HttpData* buffer, const std::int64_t* timeout = nullptr) { return sendRequest(1, buffer, timeout, 0); }
    // HTTP status of the last exchange on the main handle; 0 when unknown.
    long responseCode() const;
    // The answer check after a transfer: the HTTP 500 page gives (60, 1216)
    // with the page's message; any other answer that is not a token stream
    // of the service (a status other than 200, another content type, an
    // encoding not asked for, an empty body) gives 08S01 with the status and
    // the first bytes.  A login's status other than 200 is left to the login.
    int checkForError(HttpData* buffer, CURL* handle, int loginFlag = 0);
    // Posts message 1202 for a failed libcurl call (native code = libcurl's
    // code): ODBC error 103 (HYT00) for a time-out, else odbcError (60 for a
    // set-up step; 08001 or 08S01 for a failed transfer).  The trust store's
    // own result posts 1225.  requestLeft: the request had left, so a failure
    // other than a time-out is a link lost in the exchange (1248), whatever
    // libcurl's own retry on a new connection met.
    void postError(int code, const char* context, const char* errorBuffer, unsigned short odbcError = 60,
                   bool requestLeft = false);
    // The next-step text a failed login gets when its port speaks the other
    // protocol (1238 or 1239), or 0.
    unsigned short portMismatchHint(int code, const char* errorBuffer, unsigned short odbcError) const;
    // The keys that decide a refused certificate (1284 or 1285), or 0.
    static unsigned short certificateHint(int code, const char* errorBuffer);
    // The next step a failed login gets where the failure names its cause:
    // a host that does not resolve, a port that refuses, a TLS version
    // refused (1276 to 1278), or 0.
    unsigned short loginHint(int code, const char* errorBuffer, unsigned short odbcError) const;
    // The retry rule after a failed exchange or an error in its answer:
    // 0 resend the request, 1 give up (the diagnostics stay).  Time-outs
    // use up retry->timeouts; a re-login is made at most once per request.
    int reconnect(CloudRetry* retry, int noTimeoutRetry);
    int retryableError(std::uint32_t* retries, int noTimeoutRetry);
    // The "clear" request that abandons an execution.
    int clearExecution(HttpData* buffer, std::int64_t executionId, std::int64_t streamId);
    // The last exchange on the main handle could not reach the service
    // (refused, reset, timed out, no such host): the link is lost until an
    // exchange goes through again.  An answer dropped or cut on a live
    // connection is no lost link.
    bool linkLost() const { return linkLost_.load(std::memory_order_relaxed); }
    // The last exchange on the main handle found no service to connect to
    // (refused, no such host, the TLS handshake failed): the connection is
    // dead until an exchange is answered again.
    bool serviceRefused() const { return serviceRefused_.load(std::memory_order_relaxed); }

    // ---- session ----
    // Keeps a session token (8..19 printable bytes, no blank or control
    // byte) and builds the Authorization header; 1 with (60, 1203) or
    // (60, 1204) otherwise.
    int setSessionToken(const unsigned char* token, KoSize length);
    void clearSession();
    bool hasSession() const { return hasSession_; }
    const char* sessionToken() const { return sessionToken_; }
    // Sends "logout" when a session exists; never fails, posts nothing.
    void logout();
    // Cleans both handles up and frees the URL (the pool stays).
    void closeHandles();

    // ---- packet trace ----
    // Writes the exchange to log (not owned) when set; secrets are masked.
    void trace(HttpData* buffer, const char* usedUrl, int withBody);

    CloudHttpSettings settings;
    // Idle answer areas the connection's statements gave back when their
    // rows went; an exchange whose area rows took draws its next one here.
    CloudAnswerSpares spareAreas;
    CloudReloginHandler* reloginHandler = nullptr;
    KoTracing* packetLog = nullptr;
    bool packetLogTimestamps = false;
    // During the login post: request byte ranges [start, end) that the
    // trace masks, ended by a pair of all ones.
    const KoSize* traceMaskRanges = nullptr;
    // The same for the response being traced (the login's session token).
    const KoSize* responseMaskRanges = nullptr;
    // Set when the service reported a timed-out transaction: every exchange
    // fails at once with this (set by the transaction code).
    int (*transactionTimedOut)(void* context) = nullptr;
    void* transactionContext = nullptr;
    // Told of every exchange that went through (the keep-alive's clock);
    // called with transactionContext.
    void (*exchanged)(void* context) = nullptr;
    // Sends the cancel of statement stmtId (once, with a short bound of its
    // own) when its request's query time-out strikes, before the exchange is
    // given to the connection's next request; called with transactionContext.
    void (*cancelTimedOut)(void* context, std::uint64_t stmtId) = nullptr;

    CURL* curlHandle = nullptr;
    CURL* cancelCurlHandle = nullptr;
    char curlErrorBuffer[257] = {};
    char cancelCurlErrorBuffer[257] = {};
    // The cancel handle's, under the cancel channel's lock.
    CloudSendOnce cancelSendOnce;
    // The idle time after which the server may close a kept connection: what
    // its answers announce, else the default.  Written by either handle's
    // header callback.
    std::atomic<std::int32_t> idleLimitMs{kCloudDefaultIdleLimitMs};
    char trustStoreError[2049] = {};
    // Set at the first TLS handle: the transport holds the process's kept
    // trust and sessions until it is destroyed (service/cloudtrust.h).
    std::atomic<bool> tlsHeld{false};
    // Set once the connection was told that OpenSSL's process-wide FIPS
    // setting differs from what it asked (service/cloudtls.cpp).
    std::atomic<bool> tlsDefaultsTold{false};
    int reloggingIn = CLOUD_RETRY_NONE;
    // Buffers handed out and not given back.
    std::uint64_t buffersInUse() const;

private:
    // Held by an exchange, a re-login and the logout: the main handle, the
    // URL and the session are the connection's, shared by its statements.
    // Recursive: a re-login sends its own login.  A cancel goes on its own
    // handle and never waits for it; the pool has a lock of its own.
    KoCriticalSection exchangeLock_{1};
    // Held while the pool's list and count change, never across anything
    // else: a thread that takes or gives back a buffer does not wait for
    // another thread's exchange.  Taken inside exchangeLock_ (the logout's
    // and a re-login's buffers), never the other way round.
    mutable KoQuickLock poolLock_;
    std::uint64_t buffersInUse_ = 0;
    // The header lists of the exchanges (GET; POST plain, deflate, gzip),
    // built once per session and settings instead of at every request.
    int buildHeaderLists();
    void dropHeaderLists();
    // Forgets what the main handle was last given (a new handle, or options
    // set outside sendRequest).
    void forgetHandleOptions();

    KoArrayPVoid freeBuffers_;
    curl_slist* headerLists_[4] = {};
    bool headerListsValid_ = false;
    // Options of the main handle as sendRequest last set them: an option
    // that has not changed is not set again.
    curl_slist* handleHeaders_ = nullptr;
    HttpData* handleWriteData_ = nullptr;
    long handleTimeout_ = -1;
    char* url_ = nullptr;
    KoSize urlAction_ = 0;
    KoSize urlEnd_ = 0;
    char authHeader_[40] = {};
    char sessionToken_[20] = {};
    bool hasSession_ = false;
    // Written under exchangeLock_, read by a close on any thread.
    std::atomic<bool> linkLost_{false};
    std::atomic<bool> serviceRefused_{false};
    // The main handle's, under exchangeLock_.
    CloudSendOnce sendOnce_;
    // This handle's server answered an exchange (noted process-wide once).
    bool answerNoted_ = false;
    // Posts the records of a transfer that libcurl retried on a new
    // connection: the first attempt's, then the retry's, each with its own
    // code and words.
    void postRetriedError(int code, const char* retryText, unsigned short odbcError, bool requestLeft);
    // Names this transport in a call's memory of an unreachable server
    // (cloudForgetCallFailure); never 0.
    const std::uint64_t id_;
};

// Once a request of a call met a connect refused or timed out, a lost link
// or an answer that did not come within WSTimeout (not a login, not a query
// time-out), the call's later requests on that transport fail at once with
// the same record, and are not resent (a time-out's own resends of that
// request still go).  Kept for the calling thread; the statement's and the
// connection's doors forget it at their entrance and exit, so the next call
// tries again.  Threads whose memory may hold a failure are counted, so
// that the doors' forget costs one load while none does.
extern std::atomic<int> cloudCallFailuresHeld;
void cloudForgetHeldCallFailure();
inline void cloudForgetCallFailure()
{
    if (__builtin_expect(cloudCallFailuresHeld.load(std::memory_order_relaxed) != 0, 0))
        cloudForgetHeldCallFailure();
}

// Posts 08S01 (1233): what is wrong with an answer, its status, content type
// and first bytes.
void cloudPostNotTokenStream(long status, const char* contentType, const unsigned char* body, KoSize length,
                             const char* what);

// After an exchange whose request may change data at the service (a write's
// execute, an upload, a transaction end) failed: its records of an answer
// lost or timed out once the request could have left are posted under state
// (08S01, or 08007 for a transaction end) and say that it may have run; a
// write's time-out keeps its HYT00 (a time-out starts no failover).  True
// when there was one: the outcome is not known.
bool cloudMarkOutcomeUnknown(unsigned short state);

// libcurl's write callback: appends to the HttpData's answer, bounded by
// its maximum.
std::size_t cloudWriteData(char* bytes, std::size_t size, std::size_t count, void* buffer);
std::size_t cloudNoteHeader(char* bytes, std::size_t size, std::size_t count, void* buffer);
// The message of an HTTP 500 page: the text of the first non-empty
// "<p><b>message</b> <u>...</u>", else "Unknown".  Copies at most size-1
// bytes into out (terminated).
void cloudErrorPageMessage(const unsigned char* page, KoSize length, char* out, KoSize size);
