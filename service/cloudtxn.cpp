// Transactions and the connection attributes the service keeps for its
// session: manual commit, commit, rollback, isolation and the current
// catalog; the transaction time-out rule; the session state a re-login
// restores.
#include <cstdint>
#include <cstring>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/convert/basestr.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "service/cloudresponse.h"
#include "service/cloudhttp.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/cloudwire.h"
#include "service/connect.h"

namespace {

const KoWChar kServiceWord[] = {'S', 'e', 'r', 'v', 'i', 'c', 'e', ']', 0};
// Longest text of the stored time-out diagnostic.
const KoSize kTimeoutTextUnits = 768;

void appendCut(KoWChar* out, KoSize capacity, KoSize* used, const KoWChar* text)
{
    while (text != nullptr && *text != 0 && *used + 1 < capacity)
        out[(*used)++] = *text++;
    out[*used] = 0;
}

// Reads a transaction answer from its start: warning and error blocks and
// the end token.  *errorCame is set when an error block came.  0, or 1 when
// a block could not be read.
int readTransactionAnswer(CloudConnection& conn, HttpData* buffer, unsigned char kind, bool* errorCame)
{
    CloudWireReader r(buffer->answer.data(), buffer->answer.length());
    r.setDiagnosticFile(conn.session.keys.diagnosticFile);
    for (;;) {
        if (r.atEnd())
            return cloudPostIncomplete("transaction", r.length());
        unsigned char token = 0;
        if (r.readU8(&token) != 0)
            return 1;
        if (token == CLOUD_END) {
            if (!r.atEnd() && conn.session.keys.postExcessResponseWarnings)
                *addOdbcWarning(ODBC_01000, kMsgCloudData) << "Excess execute response";
            break;
        }
        if (token != CLOUD_TOK_ERROR && token != CLOUD_TOK_WARNING)
            return cloudPostMalformed("transaction", "Unknown token", token, r.offset() - 1, r.length());
        if (processError(r, token == CLOUD_TOK_ERROR, &conn.session.errors) != 0)
            return 1;
        if (token == CLOUD_TOK_ERROR)
            *errorCame = true;
        else if (kind == CLOUD_REQ_ROLLBACK && KoErrorKeeper::getLastNativeError() == kCloudTransactionTimeout)
            // The rollback that ends a timed-out transaction: nothing to report.
            KoErrorKeeper::clearLastError();
    }
    return 0;
}

} // namespace

int cloudTimedOutExchange(void* context)
{
    CloudConnection* conn = static_cast<CloudConnection*>(context);
    if (conn == nullptr || !conn->session.errors.transactionTimedOut)
        return 0;
    return conn->transactionTimedOut();
}

void cloudExchanged(void* context)
{
    CloudConnection* conn = static_cast<CloudConnection*>(context);
    if (conn != nullptr && conn->optionNumber(OPT_KeepConnectionActive) != 0)
        conn->noteActivity();
}

int CloudConnection::transactionTimedOut()
{
    const CloudErrorContext& errors = session.errors;
    KoWChar text[kTimeoutTextUnits + 1];
    KoSize used = 0;
    text[0] = 0;
    const bool saved = errors.timeoutMessage != nullptr;
    if (saved) {
        appendCut(text, sizeof text / sizeof text[0], &used, errors.timeoutMessage);
    } else {
        KoWChar resource[kTimeoutTextUnits + 1];
        getDriverResourceStrW(kMsgCloudTransactionTimedOut, resource, kTimeoutTextUnits + 1);
        appendCut(text, sizeof text / sizeof text[0], &used, session.keys.messagePrefix);
        appendCut(text, sizeof text / sizeof text[0], &used, kServiceWord);
        appendCut(text, sizeof text / sizeof text[0], &used, resource);
    }
    KoError* record = addDatabaseError(kMsgCloudTransactionTimedOut, kCloudTransactionTimeout, text, KO_ERROR);
    if (!record->isDummy() && !record->isMemoryError()) {
        record->setOdbcErrorNumber(ODBC_HYT00);
        // The text is complete: the diagnostic functions add no prefix.
        record->flags |= KoError::FLAG_SERVER;
        if (saved && errors.timeoutState[0] != 0)
            record->setSqlState(errors.timeoutState);
        else
            record->setSqlState("HYT00");
    }
    return 1;
}

int CloudConnection::transactionOp(unsigned char kind, std::int64_t value)
{
    CloudTransport& t = session.transport;
    HttpData* buffer = t.getHttpBuffer();
    if (buffer == nullptr)
        return 1;
    CloudWireWriter& w = buffer->request;
    const bool withValue = kind == CLOUD_REQ_SET_AUTOCOMMIT || kind == CLOUD_REQ_SET_ISOLATION;
    if (w.writeU8a(kind) != 0 || (withValue && w.writeLength(value) != 0) || w.writeU8a(CLOUD_END) != 0) {
        t.releaseHttpBuffer(buffer);
        return 1;
    }
    // A commit or rollback that timed out may have run: never sent again.
    const bool ends = kind == CLOUD_REQ_COMMIT || kind == CLOUD_REQ_ROLLBACK;
    CloudRetry retry(ends ? 0 : t.settings.wsRetryCount);
    // A request that restores the session after a re-login never logs in
    // again from inside that re-login.
    retry.reloggedIn = restoringSession;
    int result = 1;
    for (;;) {
        if (t.setAction(buffer, "transaction") != 0)
            break;
        if (t.sendPost(buffer) == 0) {
            bool errorCame = false;
            if (readTransactionAnswer(*this, buffer, kind, &errorCame) != 0) {
                if (ends && cloudMarkOutcomeUnknown(ODBC_08007))
                    result = 2;
                break;
            }
            if (!errorCame) {
                result = 0;
                break;
            }
        }
        // Its answer lost after it left: whether the transaction ended so
        // is not known (08007), and no failover may guess.
        if (ends && cloudMarkOutcomeUnknown(ODBC_08007)) {
            result = 2;
            break;
        }
        if (t.reconnect(&retry, 0) != 0)
            break;
        // The session that held the work is gone: committing in the new one
        // would report work as done that the service never kept.
        if (kind == CLOUD_REQ_COMMIT && transactionLost) {
            addOdbcError(ODBC_08S01, kMsgCloudTransactionLost);
            commitRefused = true;
            break;
        }
    }
    t.releaseHttpBuffer(buffer);
    return result;
}

int CloudConnection::sendPostForAttribute(std::int32_t attribute, const KoWChar* value, KoSize length)
{
    static const KoWChar empty[1] = {0};
    if (attribute != SQL_ATTR_CURRENT_CATALOG) {
        addOdbcError(ODBC_HY000);
        KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(" attribute not supported"));
        return 1;
    }
    CloudTransport& t = session.transport;
    HttpData* buffer = t.getHttpBuffer();
    if (buffer == nullptr)
        return 1;
    CloudWireWriter& w = buffer->request;
    int result = 1;
    if (w.writeU8a(CLOUD_REQ_SET_ATTRIBUTE) == 0 && w.writeLength(1) == 0 && w.writeLength(1) == 0 &&
        w.writeString(value != nullptr ? value : empty, length) == 0 && w.writeU8a(CLOUD_END) == 0 &&
        t.setAction(buffer, "attribute") == 0 && t.sendPost(buffer) == 0) {
        if (buffer->answer.length() == 0) {
            *addOdbcError(ODBC_HY000, kMsgCloudData) << "Empty attribute response";
        } else {
            CloudWireReader r(buffer->answer.data(), buffer->answer.length());
            r.setDiagnosticFile(session.keys.diagnosticFile);
            bool errorCame = false;
            bool readable = true;
            while (readable) {
                unsigned char token = 0;
                if (r.atEnd()) {
                    readable = cloudPostIncomplete("attribute", r.length()) == 0;
                } else if (r.readU8(&token) != 0) {
                    readable = false;
                } else if (token == CLOUD_END) {
                    break;
                } else if (token == CLOUD_TOK_ERROR || token == CLOUD_TOK_WARNING) {
                    readable = processError(r, token == CLOUD_TOK_ERROR, &session.errors) == 0;
                    errorCame = errorCame || token == CLOUD_TOK_ERROR;
                } else {
                    cloudPostMalformed("attribute", "Unknown token", token, r.offset() - 1, r.length());
                    readable = false;
                }
            }
            result = readable && !errorCame ? 0 : 1;
        }
    }
    t.releaseHttpBuffer(buffer);
    return result;
}

int CloudConnection::startTransaction()
{
    // The service opens transactions itself; with transactions off there are none.
    if (session.keys.transactionMode != 0)
        return 0;
    addOdbcError(ODBC_HYC00);
    return 1;
}

int CloudConnection::endTimedOutTransaction(short completionType)
{
    if (completionType != SQL_ROLLBACK)
        return transactionTimedOut();
    session.errors.transactionTimedOut = false;
    if (transactionOp(CLOUD_REQ_ROLLBACK, 0) != 0) {
        session.errors.transactionTimedOut = true;
        return 1;
    }
    transactionLost = false;
    return 0;
}

int CloudConnection::endTransaction(short completionType)
{
    if (session.keys.transactionMode != 2) {
        addOdbcError(ODBC_HY000);
        KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(" endTransaction"));
        return 1;
    }
    if (session.errors.transactionTimedOut)
        return endTimedOutTransaction(completionType);
    if (!transactionOpen())
        return 0;
    if (completionType != SQL_ROLLBACK && transactionLost) {
        addOdbcError(ODBC_08S01, kMsgCloudTransactionLost);
        commitRefused = true;
        return 1;
    }
    const int failed = transactionOp(completionType == SQL_ROLLBACK ? CLOUD_REQ_ROLLBACK : CLOUD_REQ_COMMIT, 0);
    if (failed == 0 && completionType == SQL_ROLLBACK)
        transactionLost = false;
    return failed;
}

int CloudConnection::endTran(SQLSMALLINT completionType)
{
    commitRefused = false;
    // A time-out outside any transaction the framework knows of still blocks
    // every request until a rollback: let the rollback through.
    if (session.errors.transactionTimedOut && (sessionState().autocommit != 0 || !transactionOpen()))
        return endTimedOutTransaction(completionType);
    const int failed = BaseConnection::endTran(completionType);
    if (!commitRefused)
        return failed;
    // The refused commit's work is gone with its session: the transaction
    // ends as rolled back (statements as a rollback leaves them), and the
    // 08S01 record stays the first.
    commitRefused = false;
    transactionLost = false;
    BaseConnection::endTran(SQL_ROLLBACK);
    // The failover at the call's exit keeps that record beside its notice.
    return 3;
}

int CloudConnection::setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length)
{
    switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT: {
        const bool on = (value & 0xFFFF) != 0;
        if (on != (sessionState().autocommit != 0) && transactionOp(CLOUD_REQ_SET_AUTOCOMMIT, on ? 0 : 1) != 0)
            return 1;
        break;
    }
    case SQL_ATTR_TXN_ISOLATION:
        if (transactionOp(CLOUD_REQ_SET_ISOLATION, static_cast<std::int64_t>(value & 0xFFFF)) != 0)
            return 1;
        break;
    case SQL_ATTR_CURRENT_CATALOG: {
        if (session.keys.protocolVersion < 12) {
            *addOdbcError(ODBC_HY000, kMsgCloudData)
                << "The TSQ service's protocol version does not support SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG).  "
                   "Contact the service's administrator for upgrading TSQ.";
            return 1;
        }
        const KoWChar* text = reinterpret_cast<const KoWChar*>(static_cast<std::uintptr_t>(value));
        const KoSize units = length > 0 ? static_cast<KoSize>(length) / 2 : 0;
        if (sendPostForAttribute(SQL_ATTR_CURRENT_CATALOG, text, units) != 0)
            return 1;
        // The framework keeps the catalog the service accepted.
        break;
    }
    default:
        break;
    }
    return BaseConnection::setConnectOption(attribute, value, length);
}

int CloudConnection::getConnectOption(std::int32_t attribute, void* value, std::int32_t bufferLength,
                                      std::int32_t* stringLength)
{
    if (attribute == SQL_ATTR_CONNECTION_DEAD) {
        // Dead once a request found the service gone (its connect refused),
        // alive again once one is answered.
        const SQLINTEGER dead = session.transport.serviceRefused() ? SQL_CD_TRUE : SQL_CD_FALSE;
        std::memcpy(value, &dead, sizeof dead);
        if (stringLength != nullptr)
            *stringLength = sizeof dead;
        return 0;
    }
    if (attribute != SQL_ATTR_CURRENT_CATALOG)
        return BaseConnection::getConnectOption(attribute, value, bufferLength, stringLength);
    static const KoWChar empty[1] = {0};
    // The catalog set on this connection, else the one the login reported.
    const KoWChar* text =
        sessionState().currentCatalog.length > 0 ? sessionState().currentCatalog.data : session.info.strings[17];
    if (text == nullptr)
        text = empty;
    SQLINTEGER length = 0;
    BaseOutString out(value, bufferLength, &length, nullptr, KO_CP_UCS2);
    const int rc = out.setValue(text, strLen(text) * sizeof(KoWChar), 1, 2);
    if (stringLength != nullptr)
        *stringLength = length;
    return rc;
}

namespace {

// The catalog the login reported; null when there is none.
const KoWChar* loginCatalog(const CloudSession& session)
{
    const KoWChar* text = session.info.strings[17];
    return text != nullptr && text[0] != 0 ? text : nullptr;
}

} // namespace

int CloudConnection::setToPooledState()
{
    if (sessionState().currentCatalog.length == 0)
        return 0;
    const KoWChar* login = loginCatalog(session);
    if (login != nullptr && session.keys.protocolVersion >= 12 &&
        sendPostForAttribute(SQL_ATTR_CURRENT_CATALOG, login, strLen(login)) != 0)
        return 1;
    forgetCurrentCatalog();
    return 0;
}

int CloudConnection::doConnectionReset()
{
    int failed = transactionOp(CLOUD_REQ_SET_AUTOCOMMIT, 0);
    if (failed == 0 && profile().defaultTxnIsolation != 0)
        failed = transactionOp(CLOUD_REQ_SET_ISOLATION, static_cast<std::int64_t>(profile().defaultTxnIsolation));
    const KoWChar* login = loginCatalog(session);
    if (failed == 0 && login != nullptr && session.keys.protocolVersion >= 12)
        failed = sendPostForAttribute(SQL_ATTR_CURRENT_CATALOG, login, strLen(login));
    if (failed != 0)
        return 1;
    return BaseConnection::doConnectionReset();
}

int CloudConnection::restoreSessionState()
{
    restoringSession = true;
    int failed = 0;
    if (sessionState().attrTxnIsolation != 0)
        failed = transactionOp(CLOUD_REQ_SET_ISOLATION, static_cast<std::int64_t>(sessionState().attrTxnIsolation));
    if (failed == 0 && sessionState().autocommit == 0)
        failed = transactionOp(CLOUD_REQ_SET_AUTOCOMMIT, 1);
    if (failed == 0 && sessionState().currentCatalog.length > 0)
        failed = sendPostForAttribute(SQL_ATTR_CURRENT_CATALOG, sessionState().currentCatalog.data,
                                      sessionState().currentCatalog.length);
    restoringSession = false;
    return failed;
}

int CloudConnection::relogin(int kind)
{
    // The transport's reloggingIn tells connectLogon which kind it is.
    if (connectLogon() != 0)
        return 1;
    // A new session does not hold the old one's open transaction; one that
    // has only read loses nothing.
    if (kind == CLOUD_RELOGIN_NEW_SESSION && sessionState().autocommit == 0 && transactionOpen() &&
        transactionMayHaveWritten())
        transactionLost = true;
    session.transport.reloggingIn = CLOUD_RETRY_NONE;
    if (restoreSessionState() != 0) {
        setToAllocatedState();
        return 1;
    }
    return 0;
}
