#include "service/cloudresponse.h"
#include "service/cloudhttp.h"

#include <curl/curl.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <initializer_list>
#include <new>
#include <poll.h>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "net/kocurllib.h"
#include "net/kocurlmsg.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "platform/kotrace.h"
#include "service/cloudmsg.h"
#include "service/clouderror.h"
#include "service/cloudreader.h"
#include "service/cloudtls.h"
#include "service/cloudtrust.h"
#include "service/cloudwire.h"

namespace {

const char kServicePath[] = "/cloudservice/RirozIre/";
const KoSize kActionRoom = kCloudActionRoom;

const char* curlText(int code) { return koCurlLib.curl_easy_strerror(static_cast<CURLcode>(code)); }

struct HeaderList {
    ~HeaderList()
    {
        if (list != nullptr)
            koCurlLib.curl_slist_free_all(list);
    }
    // 0, or 1 with the memory error posted.
    int append(const char* line)
    {
        curl_slist* grown = koCurlLib.curl_slist_append(list, line);
        if (grown == nullptr) {
            ramAddMemoryError();
            return 1;
        }
        list = grown;
        return 0;
    }
    curl_slist* list = nullptr;
};

// Whether the environment names a proxy that libcurl would use.
bool proxyInEnvironment()
{
    static const char* const names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                        "ALL_PROXY"};
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != 0)
            return true;
    }
    return false;
}

// Scope guard over the pool's lock.
class PoolGuard {
public:
    explicit PoolGuard(KoQuickLock& lock) : lock_(lock) { lock_.enter(); }
    ~PoolGuard() { lock_.leave(); }
    PoolGuard(const PoolGuard&) = delete;
    PoolGuard& operator=(const PoolGuard&) = delete;

private:
    KoQuickLock& lock_;
};

// A failed transfer that could not reach the service, as against an answer
// dropped or cut on the way.
bool serviceUnreachable(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
        return true;
    default:
        // A receive that failed (a reset after the request left among
        // them) met a service that took the request: one exchange lost.
        return false;
    }
}

// Failures that come before a request's first byte leaves.
bool failedBeforeSending(std::int64_t code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
        return true;
    default:
        return false;
    }
}

} // namespace

namespace {

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace {

bool curlRequestBytes(CURL* handle, long* sent)
{
    return koCurlLib.curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, sent) == CURLE_OK;
}

int curlKeptSocket(CURL* handle)
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (koCurlLib.curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
        return -1;
    return static_cast<int>(socket);
}

bool curlFreshConnect(CURL* handle, bool fresh)
{
    return koCurlLib.curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L) == CURLE_OK;
}

}  // namespace

const CloudSendOnceIo kCloudCurlSendOnceIo = {curlRequestBytes, curlKeptSocket, curlFreshConnect};

void CloudSendOnce::arm(std::int64_t idleLimitMs)
{
    starts = 0;
    refused = false;
    retried = false;
    firstText[0] = 0;
    // A server closes a connection that idled past its keep-alive time.  A
    // TLS peer's close_notify waits in front of its FIN (which the peer may
    // hold back), and libcurl's own check takes such a connection for
    // alive: the request would leave on it and meet the close.  Between
    // exchanges nothing is owed on a kept connection, so a byte waiting on
    // it is that notice (or worse), as a FIN is.  Known closed before it is
    // written, the request goes on a new connection.  Near the limit the
    // close may come while the request is on its way: the connection is left
    // a margin early (a quarter of the limit, at most a second), and the
    // cache of one connection closes it.
    const int socket = io->keptSocket(handle);
    bool closed = false;
    if (socket >= 0) {
        const std::int64_t margin = idleLimitMs / 4 < 1000 ? idleLimitMs / 4 : 1000;
        closed = lastUsedMs != 0 && steadyMs() - lastUsedMs >= idleLimitMs - margin;
        if (!closed) {
            pollfd p{socket, POLLIN | POLLRDHUP, 0};
            closed = poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
        }
    }
    if (closed != fresh && io->freshConnect(handle, closed))
        fresh = closed;
}

void CloudSendOnce::done() { lastUsedMs = steadyMs(); }

void CloudSendOnce::connectionOpened()
{
    // A connection opened after the transfer's request started is libcurl's
    // retry: what the error buffer holds now is the first attempt's.
    if (starts == 0 || retried)
        return;
    retried = true;
    if (errorBuffer != nullptr) {
        const std::size_t n = strnlen(errorBuffer, sizeof firstText - 1);
        std::memcpy(firstText, errorBuffer, n);
        firstText[n] = 0;
    }
}

bool CloudSendOnce::left() const
{
    if (refused)
        return true;
    if (starts == 0)
        return false;
    long sent = 0;
    return !io->requestBytes(handle, &sent) || sent != sentAtStart;
}

std::int64_t cloudKeepAliveTimeoutMs(const char* value, std::size_t length)
{
    static const char kKey[] = "timeout=";
    const std::size_t keyLength = sizeof kKey - 1;
    for (std::size_t at = 0; at + keyLength <= length; ++at) {
        // A parameter starts the value or follows a comma and blanks.
        std::size_t before = at;
        while (before > 0 && (value[before - 1] == ' ' || value[before - 1] == '\t'))
            --before;
        if ((before != 0 && value[before - 1] != ',') || strncasecmp(value + at, kKey, keyLength) != 0)
            continue;
        std::int64_t seconds = 0;
        std::size_t digit = at + keyLength;
        if (digit >= length || value[digit] < '0' || value[digit] > '9')
            return -1;
        for (; digit < length && value[digit] >= '0' && value[digit] <= '9'; ++digit)
            seconds = seconds < 86400 ? seconds * 10 + (value[digit] - '0') : seconds;
        return (seconds < 86400 ? seconds : 86400) * 1000;
    }
    return -1;
}

namespace {

int cloudNewSocket(void* data, curl_socket_t, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN)
        static_cast<CloudSendOnce*>(data)->connectionOpened();
    return CURL_SOCKOPT_OK;
}

// Servers (base URLs) that answered an exchange in this process: a login
// there that breaks is a server in trouble, not a port of the other protocol.
const int kAnsweredRoom = 16;
std::atomic<std::uint64_t> answeredServers[kAnsweredRoom];
std::atomic<unsigned> answeredNext{0};

std::uint64_t serverKey(const char* url, KoSize length)
{
    std::uint64_t h = 1469598103934665603ULL;
    for (KoSize i = 0; url != nullptr && i < length; ++i)
        h = (h ^ static_cast<unsigned char>(url[i])) * 1099511628211ULL;
    return h | 1;  // never 0, an empty slot
}

bool serverAnswered(std::uint64_t key)
{
    for (const auto& slot : answeredServers)
        if (slot.load(std::memory_order_relaxed) == key)
            return true;
    return false;
}

}  // namespace

int cloudStartRequest(void* data, char*, char*, int, int)
{
    CloudSendOnce* once = static_cast<CloudSendOnce*>(data);
    long sent = 0;
    // The bytes of requests sent so far in this transfer (a proxy's CONNECT
    // included): more than at the first start means the request left.
    if (!once->io->requestBytes(once->handle, &sent))
        sent = LONG_MAX;
    if (once->starts++ == 0) {
        once->sentAtStart = sent;
        return CURL_PREREQFUNC_OK;
    }
    if (sent == once->sentAtStart)
        return CURL_PREREQFUNC_OK;
    once->refused = true;
    return CURL_PREREQFUNC_ABORT;
}

namespace {

// The first Content-Encoding value of an answer, without the blanks around it.
void noteEncoding(HttpData* buffer, const char* value, std::size_t n)
{
    while (n > 0 && (*value == ' ' || *value == '\t')) {
        ++value;
        --n;
    }
    while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t' || value[n - 1] == '\r' || value[n - 1] == '\n'))
        --n;
    buffer->encodingCut = n >= sizeof buffer->encoding;
    if (buffer->encodingCut)
        n = sizeof buffer->encoding - 1;
    std::memcpy(buffer->encoding, value, n);
    buffer->encoding[n] = 0;
}

}  // namespace

std::size_t cloudNoteHeader(char* bytes, std::size_t size, std::size_t count, void* target)
{
    const std::size_t n = size * count;
    static const char kName[] = "content-encoding:";
    static const char kKeepAlive[] = "keep-alive:";
    static const char kStatus[] = "HTTP/";
    HttpData* buffer = static_cast<HttpData*>(target);
    if (buffer == nullptr || n < sizeof kKeepAlive - 1)
        return n;
    // Every answer has Content-Type and Content-Length lines: the ninth letter
    // tells them from Content-Encoding before any compare.
    const char first = static_cast<char>(bytes[0] | 0x20);
    if (first == 'c') {
        if (n >= sizeof kName - 1 && (bytes[8] | 0x20) == 'e' && strncasecmp(bytes, kName, sizeof kName - 1) == 0) {
            if (!buffer->encodingHeaderSeen)
                noteEncoding(buffer, bytes + sizeof kName - 1, n - (sizeof kName - 1));
            buffer->encodingHeaderSeen = true;
        }
        return n;
    }
    // The lines of an answer before the last (an interim or a proxy's) are not its.
    if (first == 'h') {
        if (std::memcmp(bytes, kStatus, sizeof kStatus - 1) == 0) {
            buffer->encodingHeaderSeen = false;
            buffer->encodingCut = false;
            buffer->encoding[0] = 0;
        }
        return n;
    }
    if (first != 'k' || buffer->owner == nullptr)
        return n;
    // A server repeats one Keep-Alive line on every answer: the same bytes
    // again, for the same transport, are not read again.
    if (buffer->keepAliveFor == buffer->owner && n == buffer->keepAliveLength &&
        std::memcmp(bytes, buffer->keepAliveLine, n) == 0)
        return n;
    if (strncasecmp(bytes, kKeepAlive, sizeof kKeepAlive - 1) != 0)
        return n;
    const std::int64_t limit = cloudKeepAliveTimeoutMs(bytes + sizeof kKeepAlive - 1, n - (sizeof kKeepAlive - 1));
    if (limit >= 0)
        buffer->owner->idleLimitMs.store(static_cast<std::int32_t>(limit), std::memory_order_relaxed);
    const bool kept = limit >= 0 && n <= sizeof buffer->keepAliveLine;
    buffer->keepAliveFor = kept ? buffer->owner : nullptr;
    buffer->keepAliveLength = kept ? static_cast<unsigned char>(n) : 0;
    if (kept)
        std::memcpy(buffer->keepAliveLine, bytes, n);
    return n;
}

namespace {

// The first block of an answer that leaves whole and announces no length
// (chunked, or encoded): grown by doubling from there, it ends at most twice
// the answer's size.
const KoSize kUnannouncedFirstBlock = 64 * 1024;

// The area of an answer that leaves whole, before its first byte: the size
// the answer announces (one block, one copy), else no more than a first
// block, grown from there.  1 after the memory error.
int sizeAnswerArea(HttpData* buffer, KoSize skipped = 0)
{
    CloudAnswerArea& area = buffer->answer;
    CURL* handle = buffer->owner != nullptr ? buffer->owner->curlHandle : nullptr;
    curl_off_t announced = -1;
    // An encoded body's announced length is not the length it decodes to.
    if (!buffer->encodingHeaderSeen && handle != nullptr &&
        koCurlLib.curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) <= area.maximum()) {
        const KoSize length = static_cast<KoSize>(announced) > skipped ? static_cast<KoSize>(announced) - skipped : 1;
        return area.fit(length, length / 4 + 4096);
    }
    return area.capacity() > kUnannouncedFirstBlock ? area.fit(kUnannouncedFirstBlock, 0) : 0;
}

// Inlined into checkForError on every answer, as before a second caller.
__attribute__((always_inline)) inline bool textualContentType(const char* type);
bool encodingAsked(const char* asked, const char* encoding);

// The body is bounded: a service that keeps sending is refused.  1.
int refuseLargeAnswer(HttpData* buffer)
{
    buffer->aborted = 2;
    char text[160];
    std::snprintf(text, sizeof text, "The service's answer is larger than the maximum of %llu bytes (MaxResponseSize)",
                  static_cast<unsigned long long>(buffer->answer.maximum()));
    *addOdbcError(ODBC_HY000, kMsgCloudData) << text;
    return 1;
}

// Appends what the area takes, as cloudWriteData does: 0, or 1 with
// buffer->aborted set (the data error posted when the maximum was passed).
// Inlined: every answer's bytes come here.
__attribute__((always_inline)) inline int appendToAnswer(HttpData* buffer, const void* bytes, KoSize n)
{
    if (buffer->sizeToAnswer && buffer->answer.length() == 0 && sizeAnswerArea(buffer) != 0) {
        buffer->aborted = 1;
        return 1;
    }
    // Bytes received past the area count toward the answer's size too.
    if (buffer->direct != nullptr && buffer->direct->got != 0) {
        const KoSize held = buffer->direct->got + buffer->answer.length();
        if (held > buffer->answer.maximum() || n > buffer->answer.maximum() - held)
            return refuseLargeAnswer(buffer);
    }
    const int rc = buffer->answer.append(bytes, n);
    if (rc == 2)
        return refuseLargeAnswer(buffer);
    if (rc != 0) {
        buffer->aborted = 1;
        return 1;
    }
    return 0;
}

// Whether the answer under way is the service's tokens as sent: a status,
// type or encoding that checkForError refuses keeps its bytes in the area
// for that check, as does an answer the packet log writes out.
bool directAllowed(const HttpData* buffer)
{
    const CloudTransport* t = buffer->owner;
    CURL* handle = t != nullptr ? t->curlHandle : nullptr;
    if (handle == nullptr || t->packetLog != nullptr)
        return false;
    long code = 0;
    char* type = nullptr;
    if (koCurlLib.curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code != 200 ||
        koCurlLib.curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK || textualContentType(type))
        return false;
    return !buffer->encodingHeaderSeen ||
           (!buffer->encodingCut && (strcasecmp(buffer->encoding, "identity") == 0 ||
                                     encodingAsked(t->settings.acceptEncoding, buffer->encoding)));
}

// The first field of a streamed value's answer, read as it arrives: a piece
// puts up to direct.room of its bytes at direct.to, and the area gets the
// rest of the piece under its own length (nothing when none is left), then
// everything after it.  Any other first field goes to the area unchanged.
// *used: the bytes of data taken here.  0, or 1 as appendToAnswer.
int receiveDirect(HttpData* buffer, const unsigned char* data, KoSize n, KoSize* used)
{
    CloudDirectPiece& d = *buffer->direct;
    *used = 0;
    if (d.state == 0) {
        if (d.headLength == 0 && !directAllowed(buffer)) {
            d.state = 2;
            return 0;
        }
        while (*used < n && (d.headLength == 0 || d.headLength < compressedIntegerSize(d.head[0])))
            d.head[d.headLength++] = data[(*used)++];
        if (d.headLength == 0 || d.headLength < compressedIntegerSize(d.head[0]))
            return 0;
        std::int64_t length = 0;
        if (decodeCompressedInteger(d.head, d.headLength, &length) != 0 || length <= 0) {
            d.state = 2;
            return appendToAnswer(buffer, d.head, d.headLength);
        }
        d.wanted = static_cast<std::uint64_t>(length) < d.room ? static_cast<KoSize>(length) : d.room;
        d.state = 1;
        // The area holds the answer less what goes past it (its rest field
        // at most a few bytes longer than the head it stands for).
        if (buffer->sizeToAnswer && buffer->answer.length() == 0) {
            const KoSize skipped = d.headLength + d.wanted;
            if (sizeAnswerArea(buffer, skipped > kCloudMaxIntegerSize ? skipped - kCloudMaxIntegerSize : 0) != 0) {
                buffer->aborted = 1;
                return 1;
            }
            buffer->sizeToAnswer = false;
        }
        const KoSize rest = static_cast<KoSize>(length) - d.wanted;
        if (rest != 0) {
            unsigned char field[kCloudMaxIntegerSize];
            if (appendToAnswer(buffer, field, writeCompressedInteger64(static_cast<std::int64_t>(rest), field)) != 0)
                return 1;
        }
    }
    if (d.state == 1) {
        const KoSize take = d.wanted - d.got < n - *used ? d.wanted - d.got : n - *used;
        const KoSize held = buffer->answer.length() + d.got;
        if (held > buffer->answer.maximum() || take > buffer->answer.maximum() - held)
            return refuseLargeAnswer(buffer);
        std::memcpy(d.to + d.got, data + *used, take);
        d.got += take;
        *used += take;
        if (d.got == d.wanted)
            d.state = 2;
    }
    return 0;
}

}  // namespace

std::size_t cloudWriteData(char* bytes, std::size_t size, std::size_t count, void* target)
{
    HttpData* buffer = static_cast<HttpData*>(target);
    if (buffer == nullptr)
        return 0;
    if (count != 0 && size > SIZE_MAX / count) {
        buffer->aborted = 2;
        return 0;
    }
    const KoSize n = size * count;
    if (__builtin_expect(buffer->direct != nullptr && buffer->direct->state != 2, 0)) {
        KoSize used = 0;
        if (receiveDirect(buffer, reinterpret_cast<const unsigned char*>(bytes), n, &used) != 0)
            return 0;
        return used == n || appendToAnswer(buffer, bytes + used, n - used) == 0 ? n : 0;
    }
    return appendToAnswer(buffer, bytes, n) == 0 ? n : 0;
}

void cloudErrorPageMessage(const unsigned char* page, KoSize length, char* out, KoSize size)
{
    static const char marker[] = "<p><b>message</b> <u>";
    const KoSize markerLength = sizeof marker - 1;
    const char* text = "Unknown";
    KoSize textLength = 7;
    KoSize at = 0;
    bool found = false;
    while (!found && page != nullptr && at + markerLength <= length) {
        // After the first marker an empty message moves on to the next "<u>".
        const char* want = at == 0 ? marker : "<u>";
        const KoSize wantLength = at == 0 ? markerLength : 3;
        KoSize hit = at;
        while (hit + wantLength <= length && std::memcmp(page + hit, want, wantLength) != 0)
            ++hit;
        if (hit + wantLength > length)
            break;
        const KoSize start = hit + wantLength;
        KoSize end = start;
        while (end + 4 <= length && std::memcmp(page + end, "</u>", 4) != 0)
            ++end;
        if (end + 4 > length)
            break;
        if (end > start) {
            text = reinterpret_cast<const char*>(page + start);
            textLength = end - start;
            found = true;
        }
        at = end + 4;
    }
    if (size == 0)
        return;
    const KoSize n = textLength < size - 1 ? textLength : size - 1;
    // The page is not the service's: what it holds beyond printable ASCII
    // (terminal escapes, line breaks, zero bytes) never reaches a message.
    for (KoSize i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = c >= 32 && c < 127 ? static_cast<char>(c) : '.';
    }
    out[n] = 0;
}

// ---- the transport ----------------------------------------------------------

namespace {

// What a call met at a server it could not reach (a connect refused or timed
// out, a lost link, an answer that did not come in time): the call's later
// requests to that transport fail at once with the same record.  A call runs
// on one thread; the doors forget it at entrance and exit.  Zero-initialised.
struct CallFailure {
    std::uint64_t transport;  // CloudTransport::id_; 0: nothing met
    int code;
    bool left;
    // The thread's last request failed at once, without leaving.
    bool recalled;
    // Counted in callFailuresHeld until the next forget.
    bool counted;
    char errorBuffer[CURL_ERROR_SIZE];
};
thread_local CallFailure callFailure;

void countCallFailure(CallFailure& met)
{
    if (!met.counted) {
        met.counted = true;
        cloudCallFailuresHeld.fetch_add(1, std::memory_order_relaxed);
    }
}

std::atomic<std::uint64_t> transportSerial{0};

}  // namespace

// Threads whose CallFailure may hold something: while none does, a door's
// forget costs one load, not a look-up of the thread's own data.
std::atomic<int> cloudCallFailuresHeld{0};

void cloudForgetHeldCallFailure()
{
    CallFailure& met = callFailure;
    met.transport = 0;
    met.recalled = false;
    if (met.counted) {
        met.counted = false;
        cloudCallFailuresHeld.fetch_sub(1, std::memory_order_relaxed);
    }
}

CloudTransport::CloudTransport() : id_(transportSerial.fetch_add(1, std::memory_order_relaxed) + 1)
{
    freeBuffers_.setGrowthStep(16);
}

CloudTransport::~CloudTransport()
{
    closeHandles();
    dropHeaderLists();
    freePool();
    // After the handles: none uses a shared session cache any more.
    if (tlsHeld.load())
        cloudTlsRelease();
}

void CloudTransport::freeBuffer(HttpData* buffer) { delete buffer; }

void CloudTransport::freePool()
{
    // Taken out under the pool's lock, freed outside it.
    KoArrayPVoid idle;
    {
        PoolGuard pool(poolLock_);
        while (freeBuffers_.getCount() > 0) {
            void* buffer = freeBuffers_.getAt(freeBuffers_.getCount() - 1);
            freeBuffers_.removeAtIndex(freeBuffers_.getCount() - 1);
            if (idle.add(buffer) != 0)
                freeBuffer(static_cast<HttpData*>(buffer));
        }
    }
    for (KoSize i = 0; i < idle.getCount(); ++i)
        freeBuffer(static_cast<HttpData*>(idle.getAt(i)));
    spareAreas.clear();
}

HttpData* CloudTransport::makePrivateBuffer(KoSize capacity, KoSize increment)
{
    HttpData* buffer = new (std::nothrow) HttpData(increment);
    if (buffer == nullptr) {
        ramAddMemoryError();
        return nullptr;
    }
    buffer->owner = this;
    buffer->answer.setGrowth(increment);
    buffer->answer.setMaximum(static_cast<KoSize>(settings.maxResponseSize));
    buffer->answer.usePool(&spareAreas);
    if (buffer->answer.reserve(capacity) != 0 || buffer->request.assureSpace(capacity != 0 ? capacity : 1) != 0) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

std::uint64_t CloudTransport::buffersInUse() const
{
    PoolGuard pool(poolLock_);
    return buffersInUse_;
}

HttpData* CloudTransport::getHttpBuffer()
{
    // Only the pool's list and count are taken under its lock: a buffer is
    // made ready, or a new one made, by its taker alone.
    HttpData* buffer = nullptr;
    bool full = false;
    {
        PoolGuard pool(poolLock_);
        const KoSize idle = freeBuffers_.getCount();
        if (idle > 0) {
            buffer = static_cast<HttpData*>(freeBuffers_.getAt(idle - 1));
            freeBuffers_.removeAtIndex(idle - 1);
        } else {
            full = buffersInUse_ >= settings.maxNumBuffers;
        }
        if (!full)
            ++buffersInUse_;
    }
    if (buffer != nullptr) {
        buffer->request.reset();
        buffer->answer.takeBack();
        buffer->aborted = 0;
        buffer->answer.setMaximum(static_cast<KoSize>(settings.maxResponseSize));
        buffer->cancelId = 0;
        buffer->timeOutCancelled = false;
        buffer->sizeToAnswer = false;
        return buffer;
    }
    if (full) {
        *addOdbcError(ODBC_HY000, kMsgCloudBufferLimit) << static_cast<unsigned long long>(settings.maxNumBuffers);
        return nullptr;
    }
    const KoSize increment = settings.requestIncrementSize != 0 ? static_cast<KoSize>(settings.requestIncrementSize)
                                                                : 4096;
    buffer = new (std::nothrow) HttpData(increment);
    if (buffer == nullptr) {
        ramAddMemoryError();
    } else {
        buffer->owner = this;
        buffer->answer.setGrowth(static_cast<KoSize>(settings.responseIncrementSize));
        buffer->answer.setMaximum(static_cast<KoSize>(settings.maxResponseSize));
        buffer->answer.usePool(&spareAreas);
        const KoSize requestSize = static_cast<KoSize>(settings.requestBufferSize);
        const KoSize responseSize = static_cast<KoSize>(settings.responseBufferSize);
        if (buffer->answer.reserve(responseSize) != 0 ||
            buffer->request.assureSpace(requestSize != 0 ? requestSize : 1) != 0) {
            delete buffer;
            buffer = nullptr;
        }
    }
    if (buffer == nullptr) {
        PoolGuard pool(poolLock_);
        --buffersInUse_;
    }
    return buffer;
}

void CloudTransport::releaseHttpBuffer(HttpData* buffer)
{
    if (buffer == nullptr)
        return;
    buffer->answer.takeBack();
    // Request bytes may hold secrets: they never wait in the pool.
    if (buffer->request.requestLength != 0 && buffer->request.request != nullptr)
        std::memset(buffer->request.request, 0, buffer->request.requestLength);
    bool kept = false;
    {
        PoolGuard pool(poolLock_);
        if (buffersInUse_ > 0)
            --buffersInUse_;
        kept = freeBuffers_.getCount() < settings.maxPooledBuffers && freeBuffers_.add(buffer) == 0;
    }
    if (!kept)
        freeBuffer(buffer);
}

std::uint64_t CloudTransport::bufferCapacity(std::int64_t s, std::int64_t maximum, std::int64_t minimum,
                                             std::uint64_t* increment)
{
    std::int64_t size = maximum < s ? maximum : (minimum > s ? minimum : s);
    if (size < 1)
        size = 1;
    if (*increment == 0) {
        std::uint64_t step = 8192;
        if (size >= 131088) {
            step = 16384;
            while (step < static_cast<std::uint64_t>(size) / 16)
                step *= 2;
        }
        *increment = step;
    }
    const std::uint64_t u = static_cast<std::uint64_t>(size);
    // Keeps a 32-bit build away from sizes it cannot allocate.
    const std::uint64_t capacity = u <= 262144 ? u * 9 / 8 - 32 : u + 32736;
    return capacity > kCloudDefaultMaxResponse ? kCloudDefaultMaxResponse : capacity;
}

void CloudTransport::computeBufferSizes(std::int64_t preferredResponse, std::int64_t preferredRequest)
{
    settings.responseBufferSize = bufferCapacity(preferredResponse, settings.maximumBufferSize,
                                                 settings.minimumBufferSize, &settings.responseIncrementSize);
    settings.requestBufferSize = bufferCapacity(preferredRequest, settings.maximumBufferSize,
                                                settings.minimumBufferSize, &settings.requestIncrementSize);
}

// ---- handle set-up ----------------------------------------------------------

#define KO_SETOPT(handle, option, value, text)                                                                   \
    do {                                                                                                         \
        const CURLcode setoptResult = koCurlLib.curl_easy_setopt(handle, option, value);                         \
        if (setoptResult != CURLE_OK) {                                                                          \
            postError(static_cast<int>(setoptResult), text, errorBuffer);                                        \
            return 1;                                                                                            \
        }                                                                                                        \
    } while (0)

int CloudTransport::initLibCurl(CURL* handle, char* errorBuffer, CloudSendOnce* once)
{
    if (cloudInitOpenSSL(this) != 0)
        return 1;
    once->handle = handle;
    once->fresh = false;
    once->errorBuffer = errorBuffer;
    KO_SETOPT(handle, CURLOPT_PREREQFUNCTION, cloudStartRequest, " Unable to set request function.");
    KO_SETOPT(handle, CURLOPT_PREREQDATA, once, " Unable to set request data.");
    // Called per new connection only: a kept connection's requests pass by.
    KO_SETOPT(handle, CURLOPT_SOCKOPTFUNCTION, cloudNewSocket, " Unable to set socket function.");
    KO_SETOPT(handle, CURLOPT_SOCKOPTDATA, once, " Unable to set socket data.");
    // One exchange at a time on a handle: one kept connection, so that a
    // closed one that a fresh connect replaced is dropped, never reused.
    KO_SETOPT(handle, CURLOPT_MAXCONNECTS, 1L, " Unable to set connection cache.");
    KO_SETOPT(handle, CURLOPT_WRITEFUNCTION, cloudWriteData, " Unable to set write function.");
    // Every line of every answer of the exchange (interim ones and trailers
    // too) passes here; the header data is set beside the write data.
    KO_SETOPT(handle, CURLOPT_HEADERFUNCTION, cloudNoteHeader, " Unable to set header function.");
    KO_SETOPT(handle, CURLOPT_ERRORBUFFER, errorBuffer, " Unable to set error buffer.");
    if (settings.encryption == 1 && cloudSetTlsOptions(this, handle, errorBuffer) != 0)
        return 1;
    if (settings.proxyHost != nullptr && settings.proxyHost[0] != 0) {
        KO_SETOPT(handle, CURLOPT_PROXY, settings.proxyHost, " Unable to set proxy host.");
        KO_SETOPT(handle, CURLOPT_PROXYPORT, static_cast<long>(settings.proxyPort), " Unable to set proxy port.");
        if (settings.proxyUser != nullptr && settings.proxyUser[0] != 0)
            KO_SETOPT(handle, CURLOPT_PROXYUSERNAME, settings.proxyUser, " Unable to set proxy user.");
        if (settings.proxyPassword != nullptr && settings.proxyPassword[0] != 0)
            KO_SETOPT(handle, CURLOPT_PROXYPASSWORD, settings.proxyPassword, " Unable to set proxy password.");
    } else if (!proxyInEnvironment()) {
        // No proxy anywhere: said once here, libcurl does not search the
        // environment for one again at every request.
        KO_SETOPT(handle, CURLOPT_PROXY, "", " Unable to set proxy host.");
        KO_SETOPT(handle, CURLOPT_NOPROXY, "", " Unable to set proxy host.");
    }
    return 0;
}

int CloudTransport::openHandle(const char* hostUtf8, std::uint64_t port)
{
    closeHandles();
    answerNoted_ = false;
    // Another server, or the same one tried afresh.
    if (callFailure.transport == id_)
        callFailure.transport = 0;
    // The settings of this connect (device id, request compression) make the lists.
    dropHeaderLists();
    curlHandle = koCurlLib.curl_easy_init();
    if (curlHandle == nullptr) {
        // An unbound library has said why already.
        if (koCurlLib.bound())
            *addOdbcError(ODBC_HY000, 0) << " Unable to initialize HTTP client.";
        return 1;
    }
    const KoSize hostLength = std::strlen(hostUtf8);
    const KoSize baseRoom = hostLength + 64;
    url_ = static_cast<char*>(ramAlloc(baseRoom + kActionRoom));
    if (url_ == nullptr)
        return 1;
    const int n = std::snprintf(url_, baseRoom, "%s://%s:%" PRIu64 "%s", settings.encryption == 1 ? "https" : "http",
                                hostUtf8, port, kServicePath);
    if (n < 0 || static_cast<KoSize>(n) >= baseRoom) {
        *addOdbcError(ODBC_HY000, kMsgCloudData) << "Service URL too long";
        return 1;
    }
    urlAction_ = static_cast<KoSize>(n);
    urlEnd_ = baseRoom + kActionRoom;
    std::memset(curlErrorBuffer, 0, sizeof curlErrorBuffer);
    // The cookie engine keeps the service's session cookie, which a cancel
    // sent on the second handle repeats.
    char* errorBuffer = curlErrorBuffer;
    KO_SETOPT(curlHandle, CURLOPT_COOKIEFILE, "", " Unable to set cookies.");
    return initLibCurl(curlHandle, errorBuffer, &sendOnce_);
}

int CloudTransport::setAction(HttpData* buffer, const char* action)
{
    if (url_ == nullptr) {
        addOdbcError(ODBC_08003, 0);
        return 1;
    }
    const KoSize n = std::strlen(action);
    if (n + 1 > sizeof buffer->action) {
        *addOdbcError(ODBC_HY000, kMsgCloudData) << "Action too long";
        return 1;
    }
    std::memcpy(buffer->action, action, n + 1);
    return 0;
}

void CloudTransport::closeHandles()
{
    if (curlHandle != nullptr)
        koCurlLib.curl_easy_cleanup(curlHandle);
    if (cancelCurlHandle != nullptr)
        koCurlLib.curl_easy_cleanup(cancelCurlHandle);
    curlHandle = nullptr;
    cancelCurlHandle = nullptr;
    forgetHandleOptions();
    ramFreeC(url_);
    url_ = nullptr;
    urlAction_ = urlEnd_ = 0;
}

// ---- session ------------------------------------------------------------------

int CloudTransport::setSessionToken(const unsigned char* token, KoSize length)
{
    if (length < 8 || length > 19) {
        *addOdbcError(ODBC_HY000, kMsgCloudSessionLength) << static_cast<long long>(length);
        return 1;
    }
    for (KoSize i = 0; i < length; ++i) {
        // The token goes raw into a header line: no control byte, blank or DEL.
        if (token[i] <= 32 || token[i] >= 127) {
            *addOdbcError(ODBC_HY000, kMsgCloudData) << "Session token holds a byte that cannot go into a header";
            return 1;
        }
    }
    std::memcpy(sessionToken_, token, length);
    sessionToken_[length] = 0;
    std::snprintf(authHeader_, sizeof authHeader_, "Authorization: %s", sessionToken_);
    hasSession_ = true;
    dropHeaderLists();
    return 0;
}

void CloudTransport::clearSession()
{
    std::memset(sessionToken_, 0, sizeof sessionToken_);
    std::memset(authHeader_, 0, sizeof authHeader_);
    hasSession_ = false;
    dropHeaderLists();
}

void CloudTransport::forgetHandleOptions()
{
    handleHeaders_ = nullptr;
    handleWriteData_ = nullptr;
    handleTimeout_ = -1;
}

void CloudTransport::dropHeaderLists()
{
    // The handle must not keep a list that goes.
    if (curlHandle != nullptr && handleHeaders_ != nullptr)
        koCurlLib.curl_easy_setopt(curlHandle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    handleHeaders_ = nullptr;
    for (curl_slist*& list : headerLists_) {
        if (list != nullptr) {
            // The lists hold the session token.
            for (curl_slist* line = list; line != nullptr; line = line->next)
                std::memset(line->data, 0, std::strlen(line->data));
            koCurlLib.curl_slist_free_all(list);
        }
        list = nullptr;
    }
    headerListsValid_ = false;
}

int CloudTransport::buildHeaderLists()
{
    dropHeaderLists();
    char hostId[64];
    std::snprintf(hostId, sizeof hostId, "X-Orvane-WEMB-Hostid: %.36s", settings.deviceId);
    static const char* const contentTypes[4] = {"Content-Type: application/octet-stream",
                                                "Content-Type: application/octet-stream", "Content-Type: deflate",
                                                "Content-Type: gzip"};
    for (int i = 0; i < 4; ++i) {
        HeaderList headers;
        // A GET never carries the host id.
        if ((hasSession_ && headers.append(authHeader_) != 0) ||
            (i != 0 && settings.deviceId[0] != 0 && headers.append(hostId) != 0) ||
            headers.append(contentTypes[i]) != 0) {
            dropHeaderLists();
            return 1;
        }
        headerLists_[i] = headers.list;
        headers.list = nullptr;
    }
    headerListsValid_ = true;
    return 0;
}

// ---- one exchange -------------------------------------------------------------

long CloudTransport::responseCode() const
{
    long code = 0;
    if (curlHandle == nullptr || koCurlLib.curl_easy_getinfo(curlHandle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        return 0;
    return code;
}

namespace {

// A compressed request body, freed with its holder.
struct PackedBody {
    PackedBody() = default;
    PackedBody(const PackedBody&) = delete;
    PackedBody& operator=(const PackedBody&) = delete;
    ~PackedBody() { ramFreeC(bytes); }
    unsigned char* bytes = nullptr;
    KoSize length = 0;
};

// Deflates (type 1) or gzips (type 2) body into *packed; 1 with the error posted.
int packRequest(const unsigned char* body, KoSize length, std::int32_t type, PackedBody* packed)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, type == 1 ? 15 : 31, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        ramAddMemoryError();
        return 1;
    }
    // deflateBound covers even a body that does not shrink.
    const uLong room = deflateBound(&stream, static_cast<uLong>(length)) + 128;
    packed->bytes = static_cast<unsigned char*>(ramAlloc(room));
    if (packed->bytes == nullptr) {
        deflateEnd(&stream);
        return 1;
    }
    stream.next_in = const_cast<Bytef*>(body);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = packed->bytes;
    stream.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&stream, Z_FINISH);
    packed->length = static_cast<KoSize>(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        *addOdbcError(ODBC_HY000, kMsgCloudData) << "Request compression failed";
        return 1;
    }
    return 0;
}

}  // namespace

int CloudTransport::sendRequest(int get, HttpData* buffer, const std::int64_t* timeout, int loginFlag)
{
    const KoSize requestLength = buffer->request.requestLength;
    const bool compress = !get && settings.requestCompressionType != 0 &&
                          settings.requestCompressionSize != 0xffffffffu &&
                          requestLength > settings.requestCompressionSize;
    // The body is the caller's: packed before the exchange is taken, so that
    // no other statement's exchange waits for the compression.
    PackedBody packed;
    if (compress &&
        packRequest(buffer->request.request, requestLength, settings.requestCompressionType, &packed) != 0)
        return 1;
    // The answer's area is the caller's too: rows that borrowed it keep its
    // block, and the next one is found (a spare, else a new block) before
    // the exchange is taken.
    buffer->answer.takeBack();
    buffer->aborted = 0;
    buffer->transferFailed = false;
    buffer->answerTimedOut = false;
    buffer->encodingHeaderSeen = false;
    buffer->encodingCut = false;
    buffer->encoding[0] = 0;
    if (buffer->direct != nullptr) {
        buffer->direct->wanted = buffer->direct->got = 0;
        buffer->direct->headLength = buffer->direct->state = 0;
    }
    CallFailure& met = callFailure;
    met.recalled = false;
    if (__builtin_expect(met.transport == id_, 0) && !loginFlag) {
        // This call found the server unreachable already: no second wait.
        met.recalled = true;
        countCallFailure(met);
        buffer->transferFailed = true;
        postError(met.code, " Perform failed.", met.errorBuffer, ODBC_08S01, met.left);
        return 1;
    }
    KoSectionGuard exchange(exchangeLock_);
    CURL* handle = curlHandle;
    char* errorBuffer = curlErrorBuffer;
    if (handle == nullptr || url_ == nullptr) {
        addOdbcError(ODBC_08003, 0);
        return 1;
    }
    // The room after the base URL holds any action setAction keeps.
    std::memcpy(url_ + urlAction_, buffer->action, sizeof buffer->action);
    if (transactionTimedOut != nullptr && transactionTimedOut(transactionContext) != 0)
        return 1;
    if (hasSession_) {
        // Checked when kept; checked again so that nothing else slips in.
        for (const char* p = sessionToken_; *p != 0; ++p) {
            if (static_cast<unsigned char>(*p) <= 32 || static_cast<unsigned char>(*p) >= 127) {
                *addOdbcError(ODBC_HY000, kMsgCloudData) << "Session token holds a byte that cannot go into a header";
                return 1;
            }
        }
    }
    if (!headerListsValid_ && buildHeaderLists() != 0)
        return 1;
    curl_slist* headers = headerLists_[get ? 0 : (compress ? 1 + settings.requestCompressionType : 1)];
    errorBuffer[0] = 0;
    // Options that have not changed since the last exchange are not set again.
    if (headers != handleHeaders_) {
        handleHeaders_ = nullptr;
        KO_SETOPT(handle, CURLOPT_HTTPHEADER, headers, " Unable to set headers.");
        handleHeaders_ = headers;
    }
    KO_SETOPT(handle, CURLOPT_URL, url_, " Unable to set URL.");
    // A POST's body makes the request a POST; a GET must say so after one.
    if (get)
        KO_SETOPT(handle, CURLOPT_HTTPGET, 1L, " Unable to set get.");
    if (buffer != handleWriteData_) {
        handleWriteData_ = nullptr;
        KO_SETOPT(handle, CURLOPT_WRITEDATA, buffer, " Unable to set write data.");
        KO_SETOPT(handle, CURLOPT_HEADERDATA, buffer, " Unable to set header data.");
        handleWriteData_ = buffer;
    }
    const std::int64_t seconds = timeout != nullptr ? *timeout : static_cast<std::int64_t>(settings.wsTimeout);
    const long limit = static_cast<long>(seconds > 0 && seconds < LONG_MAX ? seconds : 0);
    if (limit != handleTimeout_) {
        handleTimeout_ = -1;
        KO_SETOPT(handle, CURLOPT_TIMEOUT, limit, " Unable to set timeout.");
        handleTimeout_ = limit;
    }
    if (!get) {
        const unsigned char* body = compress ? packed.bytes : buffer->request.request;
        const KoSize bodyLength = compress ? packed.length : requestLength;
        CURLcode rc = koCurlLib.curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body);
        if (rc == CURLE_OK)
            rc = koCurlLib.curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
        if (rc != CURLE_OK) {
            postError(static_cast<int>(rc), " Unable to post fields.", errorBuffer);
            return 1;
        }
    }
    if (packetLog != nullptr)
        trace(buffer, url_, get ? 0 : 1);
    sendOnce_.arm(idleLimitMs.load(std::memory_order_relaxed));
    CURLcode result = koCurlLib.curl_easy_perform(handle);
    sendOnce_.done();
    // The handle must not keep pointers into this call's storage (the header
    // lists are the transport's own and stay until they are dropped).
    if (!get)
        koCurlLib.curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    serviceRefused_.store(result != CURLE_OK && failedBeforeSending(result), std::memory_order_relaxed);
    if (result == CURLE_OK) {
        linkLost_.store(false, std::memory_order_relaxed);
        // An answer that ended inside the first field keeps what came of it.
        CloudDirectPiece* d = buffer->direct;
        if (__builtin_expect(d != nullptr, 0) && d->state == 0 && d->headLength != 0) {
            d->state = 2;
            if (appendToAnswer(buffer, d->head, d->headLength) != 0) {
                if (buffer->aborted == 1)
                    ramAddMemoryError();
                buffer->aborted = 0;
                return 1;
            }
        }
        if (__builtin_expect(!answerNoted_, 0)) {
            answerNoted_ = true;
            const std::uint64_t key = serverKey(url_, urlAction_);
            if (!serverAnswered(key))
                answeredServers[answeredNext.fetch_add(1, std::memory_order_relaxed) % kAnsweredRoom].store(
                    key, std::memory_order_relaxed);
        }
        // Answered (a login that got through, a resend): reachable again.
        if (__builtin_expect(met.transport == id_, 0))
            met.transport = 0;
        // The login traces its own answer, where it knows the session token.
        if (packetLog != nullptr && !loginFlag)
            trace(buffer, nullptr, 1);
        // Sent and answered: the link is alive whatever the answer says.
        if (exchanged != nullptr)
            exchanged(transactionContext);
        return checkForError(buffer, handle, loginFlag);
    }
    if (buffer->aborted != 0) {
        if (buffer->aborted == 1)
            ramAddMemoryError();
        buffer->aborted = 0;
        return 1;
    }
    if (result == CURLE_OPERATION_TIMEDOUT && loginFlag) {
        addOdbcError(ODBC_HY000, kMsgCloudLoginTimeout)->setSqlState("HYT01");
        return 1;
    }
    if (result == CURLE_OPERATION_TIMEDOUT && timeout != nullptr) {
        // The statement runs on at the service, which holds the session for
        // it: cancelled while this exchange still holds the transport, so
        // that the cancel is there before the connection's next request
        // (another statement's, waiting for the transport) and finds it running.
        if (buffer->cancelId != 0 && cancelTimedOut != nullptr) {
            cancelTimedOut(transactionContext, buffer->cancelId);
            buffer->timeOutCancelled = true;
        }
        addOdbcError(ODBC_HYT00, 0);
        return 1;
    }
    if (packetLog != nullptr) {
        // Part of a login answer may hold the session token: every byte is masked.
        const KoSize whole[3] = {0, buffer->answer.length(), KoSize(-1)};
        responseMaskRanges = loginFlag ? whole : nullptr;
        trace(buffer, nullptr, 1);
        responseMaskRanges = nullptr;
    }
    buffer->transferFailed = true;
    // Whether the request left is a fact of this transfer, not of the last
    // code: libcurl's retry on a new connection may end refused at connect
    // or at the handshake after the first connection carried it.
    const bool left = sendOnce_.left();
    buffer->answerTimedOut = left && result == CURLE_OPERATION_TIMEDOUT;
    if (result == CURLE_ABORTED_BY_CALLBACK && sendOnce_.refused) {
        // What broke it was the reset of the connection the request went on.
        result = CURLE_RECV_ERROR;
        std::snprintf(errorBuffer, CURL_ERROR_SIZE, "the connection broke after the request was sent; it is not sent again");
    }
    // libcurl's retry on a new connection failed on its own (refused at
    // connect or at the handshake): the transfer's code is the retry's while
    // the error buffer holds the first attempt's words.
    char retryText[CURL_ERROR_SIZE];
    retryText[0] = 0;
    const bool retryFailed = sendOnce_.retried && !sendOnce_.refused && result != CURLE_OPERATION_TIMEDOUT;
    if (retryFailed)
        cloudRetryFailureText(handle, static_cast<int>(result), retryText, sizeof retryText);
    // Only a service that cannot be reached makes the link lost; an answer
    // dropped or cut on the way leaves a service that goes on serving, and
    // so does one whose answer came too late.
    if (!loginFlag && serviceUnreachable(result) && !buffer->answerTimedOut)
        linkLost_.store(true, std::memory_order_relaxed);
    if (!loginFlag && serviceUnreachable(result)) {
        met.transport = id_;
        countCallFailure(met);
        met.code = static_cast<int>(result);
        met.left = left;
        std::memcpy(met.errorBuffer, retryFailed ? retryText : errorBuffer, sizeof met.errorBuffer);
        met.errorBuffer[sizeof met.errorBuffer - 1] = 0;
    }
    if (retryFailed)
        postRetriedError(static_cast<int>(result), retryText, loginFlag ? ODBC_08001 : ODBC_08S01, left && !loginFlag);
    else
        postError(static_cast<int>(result), " Perform failed.", errorBuffer, loginFlag ? ODBC_08001 : ODBC_08S01,
                  left && !loginFlag);
    return 1;
}

namespace {

// A declared text or markup type (text/*, HTML, XML, JSON) is someone
// else's page: a proxy's, a login form, an error document. No type at all,
// or another binary one, is read as tokens.
__attribute__((always_inline)) inline bool textualContentType(const char* type)
{
    if (type == nullptr)
        return false;
    while (*type == ' ')
        ++type;
    KoSize n = 0;
    while (type[n] != 0 && type[n] != ';' && type[n] != ' ')
        ++n;
    // The service's own type, on every answer: one compare settles it.
    static const char kTokens[] = "application/octet-stream";
    if (n == sizeof kTokens - 1 && strncasecmp(type, kTokens, n) == 0)
        return false;
    if (n >= 5 && strncasecmp(type, "text/", 5) == 0)
        return true;
    static const char* const kMarkup[] = {"html", "xml", "json"};
    for (const char* word : kMarkup) {
        const KoSize w = std::strlen(word);
        for (KoSize i = 0; i + w <= n; ++i)
            if (strncasecmp(type + i, word, w) == 0)
                return true;
    }
    return false;
}

// Whether the comma list asked (as sent in Accept-Encoding) names encoding.
bool encodingAsked(const char* asked, const char* encoding)
{
    const KoSize n = std::strlen(encoding);
    for (const char* p = asked; p != nullptr && *p != 0;) {
        while (*p == ' ' || *p == ',')
            ++p;
        const char* end = p;
        while (*end != 0 && *end != ',' && *end != ';' && *end != ' ')
            ++end;
        if (static_cast<KoSize>(end - p) == n && n != 0 && strncasecmp(p, encoding, n) == 0)
            return true;
        p = end;
        while (*p != 0 && *p != ',')
            ++p;
    }
    return false;
}

} // namespace

void cloudPostNotTokenStream(long status, const char* contentType, const unsigned char* body, KoSize length,
                             const char* what)
{
    // The first bytes show what answered (a proxy's page, a login form, ...).
    char head[65];
    KoSize n = 0;
    for (; body != nullptr && n < length && n < sizeof head - 1; ++n)
        head[n] = body[n] >= 32 && body[n] < 127 ? static_cast<char>(body[n]) : '.';
    head[n] = 0;
    char text[400];
    std::snprintf(text, sizeof text, "%s (HTTP status %ld, content type %s, %llu bytes: \"%s\")", what, status,
                  contentType != nullptr && contentType[0] != 0 ? contentType : "none",
                  static_cast<unsigned long long>(length), head);
    *addOdbcError(ODBC_08S01, kMsgCloudNotTokenStream) << text;
}

int CloudTransport::checkForError(HttpData* buffer, CURL* handle, int loginFlag)
{
    long code = 0;
    if (koCurlLib.curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        code = 0;
    if (code == 500) {
        char message[1024];
        cloudErrorPageMessage(buffer->answer.data(), buffer->answer.length(), message, sizeof message);
        *addOdbcError(ODBC_HY000, kMsgCloudServerError) << message;
        return 1;
    }
    // The login reads its own statuses (its gateway time-out is retried).
    if (loginFlag && code != 200)
        return 0;
    char* type = nullptr;
    if (koCurlLib.curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK)
        type = nullptr;
    const char* why = nullptr;
    if (code != 200)
        why = "The service answered with an HTTP status other than 200";
    else if (textualContentType(type))
        why = "The service's answer is text or markup, not tokens";
    else if (buffer->answer.length() == 0 && (buffer->direct == nullptr || buffer->direct->got == 0))
        why = "The service's answer has an empty body";
    // An encoding that was not asked for is not decoded by the HTTP client:
    // its bytes would be read as tokens.
    if (why == nullptr && buffer->encodingHeaderSeen && buffer->encoding[0] != 0 &&
        (buffer->encodingCut ||
         (strcasecmp(buffer->encoding, "identity") != 0 && !encodingAsked(settings.acceptEncoding, buffer->encoding))))
        why = "The service's answer has a content encoding that was not asked for";
    if (why == nullptr)
        return 0;
    cloudPostNotTokenStream(code, type, buffer->answer.data(), buffer->answer.length(), why);
    return 1;
}

void CloudTransport::postError(int code, const char* context, const char* errorBuffer, unsigned short odbcError,
                               bool requestLeft)
{
    char described[1024];
    char text[2400];
    const char* failure = code == kCloudTrustStoreFailure ? trustStoreError
                                                            : curlErrorToMsg(code, described, sizeof described, curlText);
    if (errorBuffer != nullptr && errorBuffer[0] != 0) {
        // libcurl's buffer, or a shorter text: read no further than its end.
        char detail[257];
        const std::size_t n = strnlen(errorBuffer, 256);
        std::memcpy(detail, errorBuffer, n);
        detail[n] = 0;
        std::snprintf(text, sizeof text, "%s [%s]", failure, detail);
    } else {
        std::snprintf(text, sizeof text, "%s", failure);
    }
    if (code == kCloudTrustStoreFailure) {
        *addOdbcError(ODBC_HY000, kMsgCloudTrustStore) << context << text;
        return;
    }
    // A link lost in the middle of an exchange says so first; libcurl's
    // words follow as its reason.
    const bool linkLost = odbcError == ODBC_08S01 && (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
                                                      code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR ||
                                                      (requestLeft && code != CURLE_OPERATION_TIMEDOUT));
    if (linkLost) {
        KoError* lost = addOdbcError(ODBC_08S01, kMsgCloudLinkLost);
        *lost << code << text;
        lost->setNativeError(code);
        if (requestLeft)
            lost->markRequestLeft();
        return;
    }
    KoError* record = addOdbcError(code == CURLE_OPERATION_TIMEDOUT ? static_cast<unsigned short>(ODBC_HYT00) : odbcError, kMsgCloudTransport);
    *record << context << code << text;
    record->setNativeError(code);
    if (requestLeft)
        record->markRequestLeft();
    if (const unsigned short hint = portMismatchHint(code, errorBuffer, odbcError))
        appendTextToLastError(hint);
    else if (const unsigned short named = certificateHint(code, errorBuffer))
        appendTextToLastError(named);
    else if (const unsigned short next = loginHint(code, errorBuffer, odbcError))
        appendTextToLastError(next);
    else if (code == CURLE_UNKNOWN_OPTION)
        *appendTextToErrorAtPos(kMsgCloudHintOldCurl, KoErrorKeeper::currentCount() - 1) << KoCurlLibrary::kPackage;
}

namespace {

// libcurl's code of the first attempt of a retried transfer, by its words:
// a kept connection that broke while the request went out or before a byte
// of the answer came (libcurl retries nothing else).
int firstAttemptCode(const char* text)
{
    if (text[0] == 0)
        return CURLE_GOT_NOTHING;
    if (strncasecmp(text, "Send failure", 12) == 0 || strcasestr(text, "SSL_write") != nullptr)
        return CURLE_SEND_ERROR;
    return CURLE_RECV_ERROR;
}

}  // namespace

void CloudTransport::postRetriedError(int code, const char* retryText, unsigned short odbcError, bool requestLeft)
{
    // The first attempt carries the exchange's outcome (a lost link, and
    // whether the request left); the retry's refusal follows with its own
    // code, words and advice.
    postError(firstAttemptCode(sendOnce_.firstText), " Perform failed.", sendOnce_.firstText, odbcError,
              requestLeft);
    const KoSize before = KoErrorKeeper::currentCount();
    postError(code, " The HTTP client's retry of the request on a new connection failed.", retryText, odbcError,
              false);
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    if (list == nullptr || KoErrorKeeper::currentCount() <= before)
        return;
    KoError* retry = list->getErrorAt(before);
    retry->markRetry();
    if (requestLeft)
        retry->markRequestLeft();
}

// A certificate the handshake refused: libcurl's words say why, the hint
// names the keys that decide it (the trust store for its issuer, the host
// name for its names).
unsigned short CloudTransport::certificateHint(int code, const char* errorBuffer)
{
    if (code != CURLE_PEER_FAILED_VERIFICATION)
        return 0;
    const char* text = errorBuffer != nullptr ? errorBuffer : "";
    for (const char* name : {"subject name", "hostname mismatch", "IP address mismatch", "host name"})
        if (strcasestr(text, name) != nullptr)
            return kMsgCloudHintCertName;
    return kMsgCloudHintUntrusted;
}

// A login that fails the way a port of the other kind answers: TLS that meets
// plain HTTP reads a record of another protocol, plain HTTP sent to a TLS port
// gets no HTTP answer (a TLS alert, or the connection closed or reset).  The
// hint names the keys that choose port and protocol.  A server that answered
// plain HTTP in this process and now closes or resets is a server in trouble,
// and a malformed HTTP answer (a header line without a colon) is HTTP.
unsigned short CloudTransport::portMismatchHint(int code, const char* errorBuffer, unsigned short odbcError) const
{
    if (odbcError != ODBC_08001)
        return 0;
    if (settings.encryption == 1)
        return code == CURLE_SSL_CONNECT_ERROR && errorBuffer != nullptr &&
                       std::strstr(errorBuffer, "wrong version number") != nullptr
                   ? kMsgCloudHintPlainPort
                   : 0;
    if (code == CURLE_UNSUPPORTED_PROTOCOL)
        return errorBuffer != nullptr && std::strstr(errorBuffer, "HTTP/0.9") != nullptr ? kMsgCloudHintTlsPort : 0;
    if (code != CURLE_GOT_NOTHING && code != CURLE_RECV_ERROR)
        return 0;
    return url_ != nullptr && serverAnswered(serverKey(url_, urlAction_)) ? 0 : kMsgCloudHintTlsPort;
}

// What a failed login's own words name as its cause, and the keys that
// decide it.  A later exchange that meets the same failure is a server that
// went away, not a setting to change.
unsigned short CloudTransport::loginHint(int code, const char* errorBuffer, unsigned short odbcError) const
{
    if (odbcError != ODBC_08001)
        return 0;
    const char* text = errorBuffer != nullptr ? errorBuffer : "";
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return kMsgCloudHintNoSuchHost;
    case CURLE_COULDNT_CONNECT: {
        // Refused: nothing listens there.  A host that cannot be reached
        // (no route, a time-out) is no question of the port.  libcurl's
        // words do not always say which: the socket's error does.
        long osError = 0;
        if (curlHandle != nullptr &&
            koCurlLib.curl_easy_getinfo(curlHandle, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0)
            return osError == ECONNREFUSED ? kMsgCloudHintPortRefused : 0;
        return strcasestr(text, "refused") != nullptr ? kMsgCloudHintPortRefused : 0;
    }
    case CURLE_SSL_CONNECT_ERROR:
        for (const char* words : {"protocol version", "unsupported protocol", "no protocols available",
                                  "version too low", "version too high", "no supported versions",
                                  "tlsv1 alert protocol"})
            if (strcasestr(text, words) != nullptr)
                return kMsgCloudHintTlsVersion;
        return 0;
    default:
        return 0;
    }
}

bool cloudMarkOutcomeUnknown(unsigned short state)
{
    // A request failed at once never left.
    if (callFailure.recalled)
        return false;
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    if (list == nullptr)
        return false;
    bool found = false;
    for (KoSize i = 0; i < list->getCount(); ++i) {
        KoError* record = list->getErrorAt(i);
        if (record->isWarning())
            continue;
        // A retry's refusal follows the record that tells the outcome: a
        // transaction end's state, once.
        if (record->isRetry()) {
            if (record->requestLeft() && state != ODBC_08S01 && record->getOdbcErrorNumber() == ODBC_08S01)
                record->setOdbcErrorNumber(state);
            continue;
        }
        const unsigned short number = record->getOdbcErrorNumber();
        const bool transport = record->getMessageNumber() == kMsgCloudTransport ||
                               record->getMessageNumber() == kMsgCloudLinkLost;
        // The query time-out's own HYT00 ended a statement the service was
        // told to cancel; the connection's WSTimeout left it unknown.
        if (number != ODBC_08S01 && !(number == ODBC_HYT00 && transport))
            continue;
        // The transport's records carry whether their request left; any
        // other link record was posted over an answer that came.
        if (transport && !record->requestLeft())
            continue;
        // A write's answer that came too late stays a time-out: the service
        // is alive, and an 08S01 would move the connection away from it.
        if (number != ODBC_HYT00 || state != ODBC_08S01)
            record->setOdbcErrorNumber(state);
        appendTextToErrorAtPos(kMsgCloudMayHaveRun, i);
        found = true;
    }
    return found;
}

// ---- retries ------------------------------------------------------------------

int CloudTransport::retryableError(std::uint32_t* retries, int noTimeoutRetry)
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    if (list == nullptr)
        return CLOUD_RETRY_NONE;
    for (KoSize i = 0; i < list->getCount(); ++i) {
        KoError* record = list->getErrorAt(i);
        if (record->getOdbcErrorNumber() == ODBC_HYT00 && record->getMessageNumber() == kMsgCloudTransport) {
            if (noTimeoutRetry || *retries == 0)
                return CLOUD_RETRY_NONE;
            --*retries;
            return CLOUD_RETRY_TIMEOUT;
        }
        if (record->getNativeError() == kCloudReloginSameSession)
            return CLOUD_RELOGIN_SAME_SESSION;
        if (record->getNativeError() == kCloudReloginNewSession)
            return CLOUD_RELOGIN_NEW_SESSION;
    }
    return CLOUD_RETRY_NONE;
}

int CloudTransport::reconnect(CloudRetry* retry, int noTimeoutRetry)
{
    CallFailure& met = callFailure;
    // A request failed at once is not tried again within the call.
    if (met.recalled && met.transport == id_)
        return 1;
    const int kind = retryableError(&retry->timeouts, noTimeoutRetry);
    if (kind == CLOUD_RETRY_NONE)
        return 1;
    // The time-out's own resends still go to the server.
    if (kind == CLOUD_RETRY_TIMEOUT && met.transport == id_)
        met.transport = 0;
    if (kind == CLOUD_RELOGIN_SAME_SESSION || kind == CLOUD_RELOGIN_NEW_SESSION) {
        // A service that keeps asking for a new login is not obeyed forever.
        if (reloginHandler == nullptr || retry->reloggedIn)
            return 1;
        retry->reloggedIn = true;
        // Another statement's exchange waits: the session changes under it.
        KoSectionGuard exchange(exchangeLock_);
        reloggingIn = kind;
        const int failed = reloginHandler->relogin(kind);
        reloggingIn = CLOUD_RETRY_NONE;
        if (failed != 0)
            return 1;
    }
    KoErrorKeeper::clearCurrentList();
    return 0;
}

int CloudTransport::clearExecution(HttpData* buffer, std::int64_t executionId, std::int64_t streamId)
{
    CloudRetry retry(settings.wsRetryCount);
    for (;;) {
        char action[96];
        if (streamId != 0)
            std::snprintf(action, sizeof action, "clear?exec_id=%" PRId64 "&stream_id=%" PRId64, executionId,
                          streamId);
        else
            std::snprintf(action, sizeof action, "clear?exec_id=%" PRId64, executionId);
        bool failed = setAction(buffer, action) != 0;
        if (failed)
            return 1;
        failed = sendGet(buffer) != 0;
        unsigned errors = 0;
        if (!failed) {
            CloudWireReader reader(buffer->answer.data(), buffer->answer.length());
            for (;;) {
                unsigned char token = 0;
                if (reader.atEnd())
                    return cloudPostIncomplete("clear results", reader.length());
                if (reader.readU8(&token) != 0)
                    return 1;
                if (token == CLOUD_END)
                    break;
                if (token == CLOUD_TOK_ERROR || token == CLOUD_TOK_WARNING) {
                    if (processError(reader, token == CLOUD_TOK_ERROR, nullptr) != 0)
                        return 1;
                    if (token == CLOUD_TOK_ERROR)
                        ++errors;
                    continue;
                }
                return cloudPostMalformed("clear results", "Unknown token", token, reader.offset() - 1,
                                          reader.length());
            }
            if (errors == 0)
                return 0;
        }
        if (reconnect(&retry, 0) != 0)
            return 1;
    }
}

// ---- logout -------------------------------------------------------------------

void CloudTransport::logout()
{
    KoSectionGuard exchange(exchangeLock_);
    if (!hasSession_ || curlHandle == nullptr || url_ == nullptr) {
        clearSession();
        return;
    }
    const KoSize posted = KoErrorKeeper::currentCount();
    HttpData* buffer = getHttpBuffer();
    hasSession_ = false;
    if (buffer == nullptr) {
        KoErrorKeeper::trimCurrentList(posted);
        clearSession();
        return;
    }
    HeaderList headers;
    bool ready = headers.append(authHeader_) == 0 && setAction(buffer, "logout") == 0;
    if (ready)
        std::memcpy(url_ + urlAction_, buffer->action, sizeof buffer->action);
    ready = ready && koCurlLib.curl_easy_setopt(curlHandle, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK &&
            koCurlLib.curl_easy_setopt(curlHandle, CURLOPT_URL, url_) == CURLE_OK &&
            koCurlLib.curl_easy_setopt(curlHandle, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            koCurlLib.curl_easy_setopt(curlHandle, CURLOPT_WRITEDATA, buffer) == CURLE_OK &&
            koCurlLib.curl_easy_setopt(curlHandle, CURLOPT_HEADERDATA, buffer) == CURLE_OK &&
            koCurlLib.curl_easy_setopt(curlHandle, CURLOPT_TIMEOUT, static_cast<long>(settings.wsTimeout)) == CURLE_OK;
    if (ready) {
        for (std::uint32_t tries = 0; tries <= settings.wsRetryCount; ++tries) {
            if (packetLog != nullptr)
                trace(buffer, url_, 0);
            buffer->answer.takeBack();
            buffer->aborted = 0;
            sendOnce_.arm(idleLimitMs.load(std::memory_order_relaxed));
            const CURLcode rc = koCurlLib.curl_easy_perform(curlHandle);
            sendOnce_.done();
            if (packetLog != nullptr)
                trace(buffer, nullptr, 1);
            if (rc != CURLE_OPERATION_TIMEDOUT || buffer->aborted != 0)
                break;
        }
    }
    koCurlLib.curl_easy_setopt(curlHandle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    forgetHandleOptions();
    releaseHttpBuffer(buffer);
    // The logout never fails: whatever its set-up or exchange posted goes.
    KoErrorKeeper::trimCurrentList(posted);
    clearSession();
}

// ---- packet trace -------------------------------------------------------------

void CloudTransport::trace(HttpData* buffer, const char* usedUrl, int withBody)
{
    if (packetLog == nullptr)
        return;
    char line[252];
    // The session token is a credential: the trace never shows it.
    const char* token = hasSession_ ? "*****" : "";
    int n = 0;
    if (usedUrl != nullptr && !withBody) {
        n = std::snprintf(line, sizeof line, "%s  %s\n\n", token, usedUrl);
        packetLog->write(reinterpret_cast<const unsigned char*>(line),
                         static_cast<unsigned long>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
        packetLog->flush();
        return;
    }
    const bool request = usedUrl != nullptr;
    const unsigned char* bytes = request ? buffer->request.request : buffer->answer.data();
    const KoSize length = request ? buffer->request.requestLength : buffer->answer.length();
    const KoSize* ranges = request ? traceMaskRanges : responseMaskRanges;
    // A masked range is written as one fixed-width mark, so the log tells
    // nothing of a secret's length; the byte count is that of the dump.
    static const KoSize kMarkWidth = 5;
    KoSize shown = length;
    bool anyMasked = false;
    for (const KoSize* r = ranges; r != nullptr && r[0] != KoSize(-1); r += 2)
        if (r[0] < r[1] && r[0] < length) {
            const KoSize end = r[1] < length ? r[1] : length;
            shown = shown - (end - r[0]) + kMarkWidth;
            anyMasked = true;
        }
    const char* note = anyMasked ? " masked" : "";
    if (request)
        n = std::snprintf(line, sizeof line, "%s  %s  %llu%s", token, usedUrl, static_cast<unsigned long long>(shown),
                          note);
    else
        n = std::snprintf(line, sizeof line, "%s  %llu%s", token, static_cast<unsigned long long>(shown), note);
    if (n < 0)
        return;
    KoSize used = static_cast<KoSize>(n) < sizeof line ? static_cast<KoSize>(n) : sizeof line - 1;
    if (packetLogTimestamps && used < sizeof line) {
        const double ms = static_cast<double>(std::clock()) / CLOCKS_PER_SEC * 1000.0;
        const int m = std::snprintf(line + used, sizeof line - used, "  %.0f", ms);
        if (m > 0)
            used += static_cast<KoSize>(m) < sizeof line - used ? static_cast<KoSize>(m) : sizeof line - used - 1;
    }
    if (used + 1 < sizeof line)
        line[used++] = '\n';
    packetLog->write(reinterpret_cast<const unsigned char*>(line), static_cast<unsigned long>(used));
    static const char hex[] = "0123456789ABCDEF";
    unsigned char row[16];
    bool masked[16];
    KoSize count = 0;
    KoSize markLeft = 0;
    auto flushRow = [&]() {
        char dump[16 * 2 + 1 + 16 + 1];
        KoSize pos = 0;
        for (KoSize i = 0; i < 16; ++i) {
            if (i >= count) {
                dump[pos++] = ' ';
                dump[pos++] = ' ';
            } else if (masked[i]) {
                dump[pos++] = '*';
                dump[pos++] = '*';
            } else {
                dump[pos++] = hex[row[i] >> 4];
                dump[pos++] = hex[row[i] & 15];
            }
        }
        dump[pos++] = '\t';
        for (KoSize i = 0; i < count; ++i)
            dump[pos++] = masked[i] ? '*' : (row[i] >= 32 && row[i] <= 126 ? static_cast<char>(row[i]) : '.');
        dump[pos++] = '\n';
        packetLog->write(reinterpret_cast<const unsigned char*>(dump), static_cast<unsigned long>(pos));
        count = 0;
    };
    for (KoSize at = 0; bytes != nullptr && (at < length || markLeft > 0);) {
        if (markLeft == 0) {
            for (const KoSize* r = ranges; r != nullptr && r[0] != KoSize(-1); r += 2)
                if (at == r[0] && r[0] < r[1]) {
                    markLeft = kMarkWidth;
                    at = r[1] < length ? r[1] : length;
                    break;
                }
        }
        if (markLeft > 0) {
            --markLeft;
            row[count] = 0;
            masked[count++] = true;
        } else {
            row[count] = bytes[at++];
            masked[count++] = false;
        }
        if (count == 16)
            flushRow();
    }
    if (count > 0)
        flushRow();
    packetLog->write(reinterpret_cast<const unsigned char*>("\n"), 1);
    packetLog->flush();
}
