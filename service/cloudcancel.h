// The channel SQLCancel uses from another thread: a libcurl handle and an
// exchange buffer of its own, and a copy of what it needs of the session,
// taken by the connection's own thread after each login, so that a cancel
// never touches the running exchange or the login under way.
#pragma once

#include <cstdint>

#include "core/kolock.h"
#include "core/kotypes.h"

class CloudTransport;
struct HttpData;

// The wait of the cancel that follows a time-out, in milliseconds.
const long kCloudCancelAfterTimeOutMs = 1000;

class CloudCancelChannel {
public:
    explicit CloudCancelChannel(CloudTransport* transport) : transport_(transport) {}
    ~CloudCancelChannel();
    CloudCancelChannel(const CloudCancelChannel&) = delete;
    CloudCancelChannel& operator=(const CloudCancelChannel&) = delete;

    // The connection's thread, after a login: the base URL, the
    // Authorization header and the service's session cookie, if any.
    void noteSession();
    // The connection's thread, at logout: forgets the session and frees
    // the handle and buffer.
    void forgetSession();

    // Any thread: GET "cancel?stmt_id=<stmtId>" and read the answer, sent
    // again while the connection's retry rule allows it without a new
    // login (it never logs in again).  Each try waits at most timeoutSeconds
    // (0: until the answer).  0 sent and answered; 1 otherwise.  Everything
    // it posts goes to the caller's current list.
    int send(std::uint64_t stmtId, long timeoutSeconds);
    // The cancel that follows a request's time-out: one try, never sent
    // again after it left, waiting at most kCloudCancelAfterTimeOutMs, so
    // that a service that stopped answering costs the call one wait.
    int sendAfterTimeOut(std::uint64_t stmtId);

private:
    int ensureHandle();
    // One try, waiting at most timeoutMs (0: until the answer);
    // *errorAnswer tells that the answer carried an error block.
    int sendOnce(std::uint64_t stmtId, long timeoutMs, bool* errorAnswer);

    KoCriticalSection lock_;  // serialises cancels and the session copy
    CloudTransport* transport_;
    HttpData* buffer_ = nullptr;
    char* baseUrl_ = nullptr;  // ends with the service path's "/"
    char authHeader_[48] = {};
    char cookie_[1040] = {};
};

// The cookie CURLOPT_COOKIE takes from one line of libcurl's cookie list
// (Netscape format, tab separated): the first line holding the session
// cookie's name and a tab gives "C2S-SESSION=value", cut at room - 1 bytes;
// no such line gives the empty text.
void cloudSessionCookie(const char* cookieLine, char* out, KoSize room);
