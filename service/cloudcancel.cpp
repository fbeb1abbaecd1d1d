/*
 * Sends the cancel of a statement from whichever thread asks, on a libcurl handle apart from the
 * one the connection's exchanges use. noteSession copies the base URL, the Authorization header
 * and the session cookie under lock_; sendOnce works from those copies while holding the same
 * lock, so cancels, a fresh copy and a logout wait for one another. sendOnce builds the URL,
 * performs the GET and reads the answer's tokens. send repeats it under the connection's retry
 * rule, sendAfterTimeOut tries once. The functions at the end run them with a scratch error list,
 * which keeps the outcome out of the caller's diagnostics.
 */
#include "service/cloudresponse.h"
#include "service/cloudcancel.h"

#include <curl/curl.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "net/kocurllib.h"
#include "odbc/diag/odbcstate.h"
#include "service/clouderror.h"
#include "service/cloudhttp.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/connect.h"
#include "service/statemen.h"

namespace {

const char kCookieName[] = "C2S-SESSION";
const KoSize kCookieValueLimit = 1037;

}  // namespace

void cloudSessionCookie(const char* cookieLine, char* out, KoSize room)
{
    if (room == 0)
        return;
    out[0] = 0;
    if (cookieLine == nullptr)
        return;
    // Netscape format: domain, flag, path, secure, expiry, name, value.
    const char* name = std::strstr(cookieLine, "\tC2S-SESSION\t");
    // The tabs on both sides of the name make the search match a whole field, not a part of a
    // domain or of a value.
    if (name == nullptr)
        return;
    name += 1;
    const KoSize nameLength = sizeof kCookieName - 1;
    const char* value = name + nameLength + 1;
    KoSize valueLength = std::strcspn(value, "\t\r\n");
    if (valueLength > kCookieValueLimit)
        valueLength = kCookieValueLimit;
    // The name takes 11 bytes, "=" and the terminator two more. With a room of 1040, a value of
    // 1037 bytes would need 1050 and is cut to 1027.
    if (nameLength + 1 + valueLength + 1 > room)
        valueLength = room > nameLength + 2 ? room - nameLength - 2 : 0;
    // Below 13 bytes not even the name fits, and out stays the empty text set above.
    if (nameLength + 2 > room)
        return;
    std::memcpy(out, kCookieName, nameLength);
    out[nameLength] = '=';
    std::memcpy(out + nameLength + 1, value, valueLength);
    out[nameLength + 1 + valueLength] = 0;
}

CloudCancelChannel::~CloudCancelChannel() { forgetSession(); }

void CloudCancelChannel::noteSession()
{
    // Everything is gathered before the lock is taken, so a cancel waits just for the swap at the
    // end. The transport's own handle is read here, which is why this belongs on the connection's
    // thread.
    KoSize baseLength = 0;
    const char* base = transport_->baseUrl(&baseLength);
    char* copy = nullptr;
    if (base != nullptr) {
        copy = static_cast<char*>(ramAlloc(baseLength + 1));
        // When the memory fails, copy stays null and replaces the old URL; sendOnce then returns 1
        // as if nobody were logged in.
        if (copy != nullptr) {
            std::memcpy(copy, base, baseLength);
            copy[baseLength] = 0;
        }
    }
    char cookie[sizeof cookie_] = {};
    curl_slist* cookies = nullptr;
    if (transport_->handle() != nullptr &&
        koCurlLib.curl_easy_getinfo(transport_->handle(), CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
        for (curl_slist* line = cookies; line != nullptr && cookie[0] == 0; line = line->next)
            cloudSessionCookie(line->data, cookie, sizeof cookie);
        // libcurl hands the cookie list over to the caller, who has to free it.
        koCurlLib.curl_slist_free_all(cookies);
    }
    KoSectionGuard guard(lock_);
    ramFreeC(baseUrl_);
    baseUrl_ = copy;
    std::snprintf(authHeader_, sizeof authHeader_, "%s", transport_->authorizationHeader());
    std::memcpy(cookie_, cookie, sizeof cookie_);
}

void CloudCancelChannel::forgetSession()
{
    // Waits for a cancel under way, so that the handle and buffer are not freed beneath
    // curl_easy_perform.
    KoSectionGuard guard(lock_);
    ramFreeC(baseUrl_);
    baseUrl_ = nullptr;
    std::memset(authHeader_, 0, sizeof authHeader_);
    std::memset(cookie_, 0, sizeof cookie_);
    if (transport_->cancelCurlHandle != nullptr)
        koCurlLib.curl_easy_cleanup(transport_->cancelCurlHandle);
    transport_->cancelCurlHandle = nullptr;
    // Goes after the handle, which still has this buffer set as its write and header target.
    delete buffer_;
    buffer_ = nullptr;
}

int CloudCancelChannel::ensureHandle()
{
    // Runs with lock_ held by sendOnce. The buffer and the handle are made for the first cancel
    // and kept for later ones until forgetSession.
    if (buffer_ == nullptr) {
        buffer_ = new (std::nothrow) HttpData(1024);
        if (buffer_ == nullptr) {
            ramAddMemoryError();
            return 1;
        }
        buffer_->answer.setGrowth(1024);
        buffer_->owner = transport_;
    }
    if (transport_->cancelCurlHandle != nullptr)
        return 0;
    CURL* handle = koCurlLib.curl_easy_init();
    if (handle == nullptr) {
        // An unbound library has said why already.
        if (koCurlLib.bound())
            *addOdbcError(ODBC_HY000, 0) << " Unable to initialize HTTP client.";
        return 1;
    }
    std::memset(transport_->cancelCurlErrorBuffer, 0, sizeof transport_->cancelCurlErrorBuffer);
    if (transport_->initLibCurl(handle, transport_->cancelCurlErrorBuffer, &transport_->cancelSendOnce) != 0 ||
        koCurlLib.curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) != CURLE_OK) {
        // The handle is stored only once it is fully set up, so after a failure the next cancel
        // starts with a new one.
        koCurlLib.curl_easy_cleanup(handle);
        return 1;
    }
    transport_->cancelCurlHandle = handle;
    return 0;
}

int CloudCancelChannel::send(std::uint64_t stmtId, long timeoutSeconds)
{
    // The connection's retry rule decides on a failed cancel, but only where
    // no new login is needed: logging in again from this thread would use
    // the connection's handle while its own call is in an exchange.
    std::uint32_t budget = transport_->settings.wsRetryCount;
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    for (;;) {
        // Errors posted after this mark belong to the try about to run; trimTo drops them before a
        // repeat, so the list ends up with those of the last try. Without a current list there is
        // no repeat.
        const KoSize mark = list != nullptr ? list->getCount() : 0;
        bool errorAnswer = false;
        const long seconds = timeoutSeconds > 0 ? timeoutSeconds : 0;
        // 5 seconds become 5000. A count whose product would not fit a long becomes LONG_MAX, and
        // a negative one has become 0, no limit.
        const int rc = sendOnce(stmtId, seconds < LONG_MAX / 1000 ? seconds * 1000 : LONG_MAX, &errorAnswer);
        if ((rc == 0 && !errorAnswer) || list == nullptr ||
            transport_->retryableError(&budget, 0) != CLOUD_RETRY_TIMEOUT)
            return rc;
        list->trimTo(mark);
    }
}

int CloudCancelChannel::sendAfterTimeOut(std::uint64_t stmtId)
{
    bool errorAnswer = false;
    return sendOnce(stmtId, kCloudCancelAfterTimeOutMs, &errorAnswer);
}

int CloudCancelChannel::sendOnce(std::uint64_t stmtId, long timeoutMs, bool* errorAnswer)
{
    KoSectionGuard guard(lock_);
    // Not logged in: nothing can be running on the service.
    if (baseUrl_ == nullptr)
        return 1;
    // The text added takes 15 characters, a 64-bit number up to 20 digits and the terminator one
    // byte: 36 of the 48.
    char* url = static_cast<char*>(ramAlloc(std::strlen(baseUrl_) + 48));
    if (url == nullptr)
        return 1;
    std::sprintf(url, "%scancel?stmt_id=%" PRIu64, baseUrl_, stmtId);
    int failed = ensureHandle();
    curl_slist* headers = nullptr;
    // Read after ensureHandle, which may have created it just now.
    CURL* handle = transport_->cancelCurlHandle;
    if (failed == 0 && authHeader_[0] != 0) {
        headers = koCurlLib.curl_slist_append(nullptr, authHeader_);
        failed = headers == nullptr;
        if (failed)
            ramAddMemoryError();
    }
    if (failed == 0) {
        failed = koCurlLib.curl_easy_setopt(handle, CURLOPT_URL, url) != CURLE_OK ||
                 koCurlLib.curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) != CURLE_OK ||
                 koCurlLib.curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) != CURLE_OK ||
                 koCurlLib.curl_easy_setopt(handle, CURLOPT_COOKIE, cookie_[0] != 0 ? cookie_ : nullptr) != CURLE_OK ||
                 koCurlLib.curl_easy_setopt(handle, CURLOPT_WRITEDATA, buffer_) != CURLE_OK ||
                 koCurlLib.curl_easy_setopt(handle, CURLOPT_HEADERDATA, buffer_) != CURLE_OK ||
                 koCurlLib.curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs) != CURLE_OK;
        if (failed)
            *addOdbcError(ODBC_HY000, 0) << " Unable to set up the cancel request.";
    }
    if (failed == 0) {
        // The buffer serves one cancel after another, so what the last answer left is cleared
        // before the transfer starts.
        buffer_->aborted = 0;
        buffer_->answer.takeBack();
        buffer_->encodingHeaderSeen = false;
        buffer_->encodingCut = false;
        buffer_->encoding[0] = 0;
        transport_->cancelSendOnce.arm(transport_->idleLimitMs.load(std::memory_order_relaxed));
        CURLcode result = koCurlLib.curl_easy_perform(handle);
        transport_->cancelSendOnce.done();
        // An abort that cancelSendOnce marks as refused is posted as a receive error, not as a
        // callback's abort.
        if (result == CURLE_ABORTED_BY_CALLBACK && transport_->cancelSendOnce.refused)
            result = CURLE_RECV_ERROR;
        // libcurl keeps just the pointer to the header list. The handle outlives this call and the
        // list does not, so the pointer is taken out before the list is freed.
        koCurlLib.curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        if (result != CURLE_OK) {
            transport_->postError(static_cast<int>(result), " Cancel request failed.",
                                  transport_->cancelCurlErrorBuffer, ODBC_08S01);
            failed = 1;
        } else {
            failed = transport_->checkForError(buffer_, handle);
        }
    }
    koCurlLib.curl_slist_free_all(headers);
    ramFreeC(url);
    if (failed != 0)
        return 1;
    // Error and warning blocks, then the end; whatever else comes is noted
    // and passed over.
    CloudErrorContext context;
    // An empty answer skips the loop and is posted as incomplete below.
    CloudWireReader r(buffer_->answer.data(), buffer_->answer.length());
    bool ended = false;
    while (!ended && !r.atEnd()) {
        unsigned char token = 0;
        if (r.readU8(&token) != 0)
            break;
        if (token == CLOUD_TOK_ERROR || token == CLOUD_TOK_WARNING) {
            if (processError(r, token == CLOUD_TOK_ERROR, &context) != 0) {
                failed = 1;
                break;
            }
            // Set here but not cleared anywhere in this function, so the caller passes in false.
            // The return value stays 0: an error block alone does not make the try fail, but send
            // uses the flag to ask the retry rule.
            if (token == CLOUD_TOK_ERROR)
                *errorAnswer = true;
        } else if (token == CLOUD_END) {
            ended = true;
        } else {
            // The token has been read already, so its own place is one byte back.
            failed = cloudPostMalformed("cancel", "Unknown token", token, r.offset() - 1, r.length());
            break;
        }
    }
    if (!ended && failed == 0)
        failed = cloudPostIncomplete("cancel", r.length());
    return failed;
}

// The pointer is cast without a check and has to be a CloudConnection. Whatever the cancel posts
// goes to the scratch list and is gone on return.
void cloudCancelTimedOut(void* connection, std::uint64_t stmtId)
{
    KoErrorList scratch(nullptr, 1);
    KoErrorKeeper::setErrorList(&scratch);
    static_cast<CloudConnection*>(connection)->cancelChannel.sendAfterTimeOut(stmtId);
    KoErrorKeeper::giveUpErrorList();
}

// ---- the statement's side ------------------------------------------------------

void CloudStatement::cancelAfterTimeOut()
{
    KoErrorList scratch(nullptr, 1);
    KoErrorKeeper::setErrorList(&scratch);
    cloud()->cancelChannel.sendAfterTimeOut(stmtId.load());
    KoErrorKeeper::giveUpErrorList();
}

void CloudStatement::cancelServerOp()
{
    KoErrorList scratch(nullptr, 1);
    KoErrorKeeper::setErrorList(&scratch);
    std::uint64_t timeout = 0;
    if (!cloud()->getStmtDefault(SQL_ATTR_QUERY_TIMEOUT, &timeout))
        timeout = 0;
    // A long has 32 bits on Windows, so the time-out is capped at the largest value it holds
    // there. If the default cannot be read, 0 lets the cancel wait without a limit.
    cloud()->cancelChannel.send(stmtId.load(), static_cast<long>(timeout > 0x7fffffff ? 0x7fffffff : timeout));
    KoErrorKeeper::giveUpErrorList();
}
