// The service connection's connect and disconnect around its session, and
// the exchanges of its streamed values.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "odbc/conn/connmsgno.h"
#include "platform/kovaluep.h"
#include "service/cloudkeydefs.h"
#include "service/cloudkeys.h"
#include "service/connect.h"

CloudConnection::~CloudConnection()
{
    // Statements end their results through this connection's transport, so
    // they go while it is whole (the base class would delete them later).
    while (statementList().count() > 0)
        delete statementList().first();
    setToAllocatedState();
}

int CloudConnection::connectInitW(void* parser)
{
    KoValueParserW* values = static_cast<KoValueParserW*>(parser);
    if (cloudReadKeys(*this, values, &session.keys, &session.transport.settings) != 0)
        return 1;
    session.errors.messagePrefix = session.keys.messagePrefix;
    // SQLConnect (no parser) logs on with its arguments only, never with the
    // data source's LOGONID and PASSWORD: with neither, no login is sent.
    if (values == nullptr && !hasUserId() && !hasPassword()) {
        KoError* e = addOdbcError(ODBC_HY000, KO_MSG_NO_PROMPT);
        e->appendText(reinterpret_cast<const unsigned char*>(
            " SQLConnect takes the user id and password from its arguments only, not from the data source."));
        cloudNoteDataSourceCredentials(*this);
        return 1;
    }
    // A new login starts without an earlier session's time-out or lost transaction.
    session.errors.transactionTimedOut = false;
    ramFreeC(session.errors.timeoutMessage);
    session.errors.timeoutMessage = nullptr;
    session.errors.timeoutState[0] = 0;
    transactionLost = commitRefused = false;
    session.transport.reloginHandler = this;
    // The packet log the option reading opened (null when it is off).
    session.transport.packetLog = packetLog();
    // The string's HostName names a failover server, which the server list
    // reads; read here so that the keyword counts as known.
    const KoCloudKey& key = kCloudKeys[CK_HostName];
    KoWChar* value = nullptr;
    unsigned short source = KO_SRC_NONE;
    if (getConnectionValue(values, reinterpret_cast<const KoWChar*>(key.alias),
                           reinterpret_cast<const KoWChar*>(key.name), nullptr, &value, &source, 0) != 0)
        return 1;
    ramFreeC(value);
    // An alternate server's host is the host of its attempt; Service names
    // the primary's and every entry's that names none.
    ramFreeC(session.keys.alternateHost);
    session.keys.alternateHost = nullptr;
    if (failoverHostOfAttempt() != nullptr && failoverHostOfAttempt()[0] != 0) {
        session.keys.alternateHost = ramAllocStrW(failoverHostOfAttempt());
        if (session.keys.alternateHost == nullptr) {
            ramAddMemoryError();
            return 1;
        }
        session.keys.hostName = session.keys.alternateHost;
    }
    setAttemptHost(session.keys.hostName);
    return 0;
}

namespace {

// Copies the response of buffer into answer; 1 after the memory error.
int takeAnswer(HttpData* buffer, CloudAnswer* answer)
{
    if (answer->resize(buffer->answer.length()) != 0)
        return 1;
    if (buffer->answer.length() != 0)
        std::memcpy(answer->data, buffer->answer.data(), buffer->answer.length());
    return 0;
}

}  // namespace

int CloudConnection::getPiece(std::int32_t exec, std::int32_t stream, std::int32_t seq, CloudAnswer* answer)
{
    CloudTransport& t = session.transport;
    char action[112];
    std::snprintf(action, sizeof action, "continue?exec_id=%" PRId32 "&stream_id=%" PRId32 "&seq_id=%" PRId32, exec,
                  stream, seq);
    HttpData* buffer = t.getHttpBuffer();
    if (buffer == nullptr)
        return 1;
    // The area is sized to the piece as it arrives (HttpData::sizeToAnswer),
    // whatever block the pool's buffer held before.
    buffer->sizeToAnswer = true;
    CloudDirectPiece direct;
    direct.to = answer->directTo;
    direct.room = answer->directRoom;
    buffer->direct = direct.to != nullptr && direct.room != 0 ? &direct : nullptr;
    int rc = t.setAction(buffer, action) != 0 || t.sendGet(buffer) != 0 ? 1 : 0;
    buffer->sizeToAnswer = false;
    answer->directWanted = buffer->direct != nullptr ? direct.wanted : 0;
    answer->directGot = buffer->direct != nullptr ? direct.got : 0;
    buffer->direct = nullptr;
    // The answer changes hands instead of being copied: a long value's pieces
    // are large, and the pool's buffer takes the answer's old area for its next use.
    if (rc == 0 && buffer->answer.handOver(&answer->data, &answer->capacity, &answer->length) != 0)
        rc = 1;
    t.releaseHttpBuffer(buffer);
    return rc;
}

int CloudConnection::clearStream(std::int32_t exec, std::int32_t stream)
{
    CloudTransport& t = session.transport;
    HttpData* buffer = t.getHttpBuffer();
    if (buffer == nullptr)
        return 1;
    const int rc = t.clearExecution(buffer, exec, stream);
    t.releaseHttpBuffer(buffer);
    return rc;
}

int CloudConnection::postUpload(std::int32_t exec, std::int32_t stream, std::int32_t seq, bool more,
                                const unsigned char* bytes, KoSize length, CloudAnswer* answer)
{
    CloudTransport& t = session.transport;
    char action[128];
    std::snprintf(action, sizeof action, "upload?exec_id=%" PRId32 "&stream_id=%" PRId32 "&seq_id=%" PRId32 "&more=%d",
                  exec, stream, seq, more ? 1 : 0);
    HttpData* buffer = t.getHttpBuffer();
    if (buffer == nullptr)
        return 1;
    buffer->request.reset();
    const int rc = buffer->request.writeBytes(bytes, length) != 0 || t.setAction(buffer, action) != 0 ||
                           t.sendPost(buffer) != 0 || takeAnswer(buffer, answer) != 0
                       ? 1
                       : 0;
    t.releaseHttpBuffer(buffer);
    return rc;
}

bool CloudConnection::reconnect(int* budget, bool timeouts)
{
    CloudRetry retry(*budget > 0 ? static_cast<std::uint32_t>(*budget) : 0);
    const int rc = session.transport.reconnect(&retry, timeouts ? 0 : 1);
    *budget = static_cast<int>(retry.timeouts);
    return rc == 0;
}
