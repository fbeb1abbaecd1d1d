// The statement's exchanges: describe, execute, the next piece of a long
// response, further results and the end of a result.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/ramgbvar.h"
#include "odbc/diag/odbcstate.h"
#include "service/clouderror.h"
#include "service/cloudhttp.h"
#include "service/cloudmeta.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/cloudresponse.h"
#include "service/connect.h"
#include "service/statemen.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds left of a time-out that started at start; 0 or less: expired.
std::int64_t secondsLeft(Clock::time_point start, std::int64_t timeout)
{
    // Elapsed time is cut to whole seconds: with a time-out of 30 and 12.7 seconds gone, 12 count
    // as spent and 18 are returned.
    const auto spent = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    return timeout - static_cast<std::int64_t>(spent);
}

void warnIncomplete(const char* text) { *addOdbcWarning(ODBC_01000, kMsgCloudData) << text; }

// "execute?stmt_id=" and the number, as every execute sends it: written by
// hand, which costs a tenth of a formatted print.
void executeAction(char (&action)[64], std::uint64_t id)
{
    // The prefix takes 16 characters and a 64-bit id at most 20 digits, so with the terminator 37
    // of the 64 bytes are used.
    static const char kPrefix[] = "execute?stmt_id=";
    std::memcpy(action, kPrefix, sizeof kPrefix - 1);
    char digits[20];
    int n = 0;
    // Digits come out lowest first, 305 as 5, 0, 3, and are copied back in reverse. Testing at the
    // end gives an id of 0 its one digit.
    do {
        digits[n++] = static_cast<char>('0' + id % 10);
        id /= 10;
    } while (id != 0);
    char* out = action + sizeof kPrefix - 1;
    while (n > 0)
        *out++ = digits[--n];
    *out = 0;
}

}  // namespace

// Follows a continuation token: reads the three ids behind it, fetches the next piece into the
// same buffer and sets the caller's reader to its start. The caller's token loop then simply goes
// on, but offsets it took before the call no longer apply. On failure the buffer stays with the
// caller, who must release it.
int CloudStatement::getMoreData(HttpData* buffer, CloudWireReader& reader, const std::int64_t* timeout)
{
    std::int32_t exec = 0, stream = 0, seq = 0;
    if (reader.readLength(&exec) != 0 || reader.readLength(&stream) != 0 || reader.readLength(&seq) != 0)
        return 1;
    // Noted before the request goes out, so that clearResults knows which execution to end even if
    // this fetch fails.
    execId = exec;
    CloudTransport& t = cloud()->session.transport;
    // The fixed text takes 36 characters and three 32-bit numbers at most 11 each, so 70 bytes
    // with the terminator are enough.
    char action[112];
    std::snprintf(action, sizeof action, "continue?exec_id=%" PRId32 "&stream_id=%" PRId32 "&seq_id=%" PRId32, exec,
                  stream, seq);
    buffer->cancelId = stmtId.load();
    buffer->timeOutCancelled = false;
    if (t.setAction(buffer, action) != 0 || t.sendGet(buffer, timeout) != 0) {
        // Joined with or, so a time-out noted earlier on the statement survives a failure of
        // another kind.
        timeOutCancelled = timeOutCancelled || buffer->timeOutCancelled;
        return 1;
    }
    reader = CloudWireReader(buffer->answer.data(), buffer->answer.length());
    reader.setDiagnosticFile(cloud()->session.keys.diagnosticFile);
    // An error in first place fails the whole continuation. Offset 1 lies behind the token, where
    // processError starts reading. Other tokens are left to the caller's loop.
    if (buffer->answer.length() != 0 && buffer->answer.data()[0] == CLOUD_TOK_ERROR) {
        reader.setOffset(1);
        processError(reader, 1, &cloud()->session.errors);
        return 1;
    }
    return 0;
}

// Fills the parameter descriptor from the service's descriptions. Unless describeAllParams is set,
// records that already exist keep their contents: with 2 existing and 5 described, the first two
// descriptions are read and dropped, the count is raised to 5 and records 3 to 5 are filled.
int CloudStatement::applyParamDescriptions(CloudWireReader& reader)
{
    CloudConnection* c = cloud();
    const bool wide = c->session.keys.enableWCharSupport != 0;
    std::int32_t n = 0;
    if (readParamCount(reader, &n) != 0)
        return 1;
    const std::int32_t existing = site->paramDescriptor()->getCount();
    std::int32_t first = 1;
    if (!describeAllParams) {
        first = existing + 1;
        // The descriptions have no use here but must still be read, since the next one starts
        // where the last one ends.
        for (std::int32_t i = 0; i < n && i < existing; ++i) {
            CloudParamInfo skipped;
            if (readParamInfo(reader, wide, &skipped) != 0)
                return 1;
        }
    }
    // The count only grows here, and it must do so before the loop below asks for the new records.
    if (n > existing && site->paramDescriptor()->setCount(static_cast<std::uint16_t>(n)) != 0)
        return 1;
    for (std::int32_t p = first; p <= n; ++p) {
        CloudParamInfo info;
        if (readParamInfo(reader, wide, &info) != 0)
            return 1;
        auto* rec = static_cast<BaseIPDRecord*>(site->paramDescriptor()->getRecord(static_cast<std::uint32_t>(p)));
        rec->setType(info.sqlType);
        rec->conciseType = info.sqlType;
        if (isSqlCharacterOrBinary(info.sqlType)) {
            rec->length = static_cast<SQLLEN>(info.precision);
        } else {
            // The field is 16 bits wide, so a precision of 40000 is stored as 32767 instead of
            // wrapping to a negative number.
            rec->precision = static_cast<SQLSMALLINT>(info.precision > 32767 ? 32767 : info.precision);
            rec->scale = info.scale;
        }
        rec->nullable = info.nullable;
        if (info.isUnsigned)
            rec->attributeFlags = KO_REC_UNSIGNED;
        rec->paramTypeInEffect = static_cast<SQLSMALLINT>(info.kind);
    }
    // Set only when the descriptions were applied from the first parameter on, which is also the
    // case when there were no records before.
    if (first == 1)
        paramsDescribed = true;
    return 0;
}

int CloudStatement::calcNumResultCols()
{
    // A result that is already described costs no exchange with the service.
    if (site->resultIsDescribed())
        return 0;
    return getParameterAndColumnDescriptions();
}

// Asks the service to describe the statement's text without running it, then reads the answer
// token by token. Metadata and parameter descriptions go into the descriptors. A failed post or a
// reported error leads to reconnect, which decides on another attempt; a malformed or cut answer
// ends the call at once. The buffer is local to this call, so each return after it was obtained
// must release it.
int CloudStatement::getParameterAndColumnDescriptions()
{
    CloudConnection* c = cloud();
    CloudTransport& t = c->session.transport;
    HttpData* buffer = t.getHttpBuffer();
    if (buffer == nullptr)
        return 1;
    const KoWChar* text = nullptr;
    KoSize units = 0;
    requestText(&text, &units);
    // Written once, ahead of the loop: a further attempt sends the same request again.
    buffer->request.reset();
    if (buffer->request.writeU8a(CLOUD_REQ_DESCRIBE) != 0 || buffer->request.writeString(text, units) != 0 ||
        buffer->request.writeU8a(CLOUD_END) != 0) {
        t.releaseHttpBuffer(buffer);
        return 1;
    }
    const std::int64_t timeout = static_cast<std::int64_t>(site->statementOptions().queryTimeout);
    CloudRetry retry(t.settings.wsRetryCount);
    for (;;) {
        char action[64];
        // Each attempt runs under a new statement id.
        stmtId = ++c->session.statementCounter;
        executeAction(action, stmtId.load());
        if (t.setAction(buffer, action) != 0) {
            t.releaseHttpBuffer(buffer);
            return 1;
        }
        const Clock::time_point start = Clock::now();
        bool errorSeen = false;
        bool failed = t.sendPost(buffer) != 0;
        bool ended = false;
        CloudWireReader reader(buffer->answer.data(), buffer->answer.length());
        reader.setDiagnosticFile(c->session.keys.diagnosticFile);
        while (!failed && !ended && !reader.atEnd()) {
            // Position of the token itself, needed to step back to it or to name it in a report.
            const KoSize at = reader.offset();
            unsigned char token = 0;
            reader.readU8(&token);
            switch (token) {
            case CLOUD_TOK_ERROR:
                if (processError(reader, 1, &c->session.errors) != 0) {
                    t.releaseHttpBuffer(buffer);
                    return 1;
                }
                errorSeen = true;
                break;
            case CLOUD_TOK_WARNING:
                if (processError(reader, 0, &c->session.errors) != 0) {
                    t.releaseHttpBuffer(buffer);
                    return 1;
                }
                break;
            case CLOUD_TOK_END_OF_ROWS:
                break;
            case CLOUD_TOK_METADATA: {
                if (errorSeen) {
                    warnIncomplete("Describe response incomplete");
                    reader.setOffset(at);
                    ended = true;
                    break;
                }
                // An existing description stays in force, but the metadata must still be read past
                // to reach the next token.
                const int rc = site->resultIsDescribed() ? skipMetadata(reader)
                                                                         : processMetadata(reader);
                if (rc != 0) {
                    t.releaseHttpBuffer(buffer);
                    return 1;
                }
                break;
            }
            case CLOUD_TOK_CONTINUE: {
                std::int64_t left = 0;
                // A time-out of 0 means no limit, which getMoreData is told by a null pointer.
                // Otherwise the continuation gets only what is left since this attempt began.
                if (timeout != 0) {
                    left = secondsLeft(start, timeout);
                    if (left <= 0) {
                        addOdbcError(ODBC_HYT00);
                        t.releaseHttpBuffer(buffer);
                        return 1;
                    }
                }
                if (getMoreData(buffer, reader, timeout != 0 ? &left : nullptr) != 0) {
                    t.releaseHttpBuffer(buffer);
                    return 1;
                }
                break;
            }
            case CLOUD_TOK_PARAM_DESCRIPTIONS:
                if (applyParamDescriptions(reader) != 0) {
                    t.releaseHttpBuffer(buffer);
                    return 1;
                }
                break;
            case CLOUD_END:
                if (!reader.atEnd() && c->session.keys.postExcessResponseWarnings)
                    warnIncomplete("Excess describe response");
                ended = true;
                break;
            default:
                cloudPostMalformed("describe", "Unknown token", token, at, reader.length());
                t.releaseHttpBuffer(buffer);
                return 1;
            }
        }
        // Without an end token the answer is cut short. After an error this is not reported on
        // top, as the error already explains the failure.
        if (!failed && !ended && !errorSeen) {
            cloudPostIncomplete("describe", reader.length());
            t.releaseHttpBuffer(buffer);
            return 1;
        }
        if (!failed && !errorSeen) {
            t.releaseHttpBuffer(buffer);
            // No metadata came, so the statement returns no result set; it is recorded as having
            // zero columns.
            if (!site->resultIsDescribed()) {
                if (site->resultDescriptor()->setCount(0) != 0)
                    return 1;
                markDescribed(0);
            }
            return 0;
        }
        if (t.reconnect(&retry, 0) != 0) {
            t.releaseHttpBuffer(buffer);
            return 1;
        }
    }
}

int CloudStatement::executePreparedStmt(KoExecSets* sets)
{
    // The answer per set goes to the framework's arrays, for this call only.
    execSets = sets;
    callClockHeld = false;
    const int rc = runExecute();
    // Cleared again because the arrays belong to the caller: readRowCounts must not write to them
    // after this call.
    execSets = nullptr;
    return rc;
}

// Sends the execute request and reads up to the first result, repeating it only where that cannot
// run a write twice. With parameters, the request already sits in exchange and is merely closed
// here; without, it is built from the text. On success exchange stays held as long as the answer
// has more to read; on failure after sending it is released and the response counts as complete.
int CloudStatement::runExecute()
{
    CloudConnection* c = cloud();
    CloudTransport& t = c->session.transport;
    if (site->serviceParamCount() != 0) {
        // bindParam wrote the request with every parameter value; it ends here.
        if (exchange == nullptr || !paramRequest) {
            *addOdbcError(ODBC_HY000, kMsgCloudData) << "Parameters without values";
            paramRequest = false;
            responseComplete = true;
            releaseExchange();
            return 1;
        }
        // The flags are copied and cleared before a step can fail, so the next execution does not
        // take this request for one still being filled.
        const bool array = paramArrayRequest;
        paramRequest = false;
        paramArrayRequest = false;
        // With an upload, 54 closes its last piece and the request refers to it.
        if ((array && exchange->request.writeU8a(CLOUD_SEC_END_PARAM_SETS) != 0) ||
            (upload != nullptr && finishUpload() != 0) || exchange->request.writeU8a(CLOUD_END) != 0) {
            // Nothing was sent, so there is no response for clearResults to read through.
            responseComplete = true;
            releaseExchange();
            dropUpload(true);
            return 1;
        }
        // -1 stands for an unknown row count until the answer brings one.
        serviceRowCount = -1;
        endOfRows = false;
        resultCut = 0;
        responseComplete = false;
    } else {
        // The old results must go first: clearResults still needs the old offset and completion
        // state, which are reset below.
        if (exchange != nullptr && clearResults() != 0)
            return 1;
        releaseContinueSources();
        serviceRowCount = -1;
        endOfRows = false;
        resultCut = 0;
        responseComplete = false;
        exchange = t.getHttpBuffer();
        if (exchange == nullptr) {
            responseComplete = true;
            return 1;
        }
        const KoWChar* text = nullptr;
        KoSize units = 0;
        requestText(&text, &units);
        CloudWireWriter& w = exchange->request;
        w.reset();
        const bool prepared = site->executesPrepared();
        // The chain writes the request's fields in wire order and stops at the first failure. The
        // prepared form differs in its first token and in a zero length after the text.
        if (w.writeU8a(prepared ? CLOUD_REQ_EXECUTE_PARAMS : CLOUD_REQ_EXECUTE) != 0 ||
            w.writeLength(c->session.keys.maxFetchRows) != 0 || w.writeU8a(0) != 0 ||
            w.writeLength(static_cast<std::int64_t>(site->statementOptions().maxRows)) != 0 || w.writeString(text, units) != 0 ||
            (prepared && w.writeLength(0) != 0) || w.writeU8a(CLOUD_END) != 0) {
            responseComplete = true;
            releaseExchange();
            return 1;
        }
    }
    const std::int64_t timeout = static_cast<std::int64_t>(site->statementOptions().queryTimeout);
    // A text that may have written is never sent twice; whether it only
    // reads is asked when an answer is lost.
    CloudRetry retry(0);
    bool budgetSet = false;
    bool reads = false;
    for (;;) {
        bool retryable = false;
        const int rc = readExecuteResponse(timeout, &retryable);
        if (rc == 0)
            return 0;
        // Asked once, at the first failure that allows a retry. The budget starts at 0, so a
        // statement that may write gets no retries and one that only reads gets wsRetryCount.
        if (retryable && exchange != nullptr && !budgetSet) {
            reads = site->preparedReadsOnly();
            retry.timeouts = reads ? t.settings.wsRetryCount : 0;
            budgetSet = true;
        }
        // A write whose answer was lost or timed out after it left may have
        // run: the record says so (08S01), and it is never sent again.
        if (retryable && budgetSet && !reads && exchange != nullptr && exchange->transferFailed &&
            cloudMarkOutcomeUnknown(ODBC_08S01)) {
            responseComplete = true;
            releaseExchange();
            return 1;
        }
        // A failure that readExecuteResponse did not mark as retryable ends here, as does one
        // without a buffer left to resend.
        if (!retryable || exchange == nullptr || t.reconnect(&retry, 0) != 0) {
            responseComplete = true;
            releaseExchange();
            return 1;
        }
        // An answer with an error and an end token has set this to true, so it is reset before the
        // request is sent again.
        responseComplete = false;
    }
}

// Makes one attempt: sends the request in exchange and reads tokens until the first result is
// known. 0 leaves responseOffset at the first unread byte for the fetch or moreResults. 1 comes
// with *retry set when the transfer failed or the service reported an error, and exchange is then
// still held. For a malformed or incomplete answer *retry stays false.
int CloudStatement::readExecuteResponse(std::int64_t timeout, bool* retry)
{
    CloudConnection* c = cloud();
    CloudTransport& t = c->session.transport;
    *retry = false;
    char action[64];
    stmtId = ++c->session.statementCounter;
    executeAction(action, stmtId.load());
    if (t.setAction(exchange, action) != 0)
        return 1;
    const Clock::time_point start = Clock::now();
    const std::int64_t* limit = timeout != 0 ? &timeout : nullptr;
    exchange->cancelId = stmtId.load();
    exchange->timeOutCancelled = false;
    if (t.sendPost(exchange, limit) != 0) {
        // A failed transfer may be a time-out; the statement keeps that mark across attempts.
        timeOutCancelled = timeOutCancelled || exchange->timeOutCancelled;
        *retry = true;
        return 1;
    }
    CloudWireReader reader(exchange->answer.data(), exchange->answer.length());
    reader.setDiagnosticFile(c->session.keys.diagnosticFile);
    bool errorSeen = false;
    bool rowsCounted = false;
    bool stop = false;
    while (!stop && !reader.atEnd()) {
        const KoSize at = reader.offset();
        unsigned char token = 0;
        reader.readU8(&token);
        switch (token) {
        case CLOUD_TOK_ERROR:
            // Once row counts with a non-zero total have arrived, an error is posted as a warning
            // and the call can still succeed. For counts of 1, -3 and 1 the total is 2, so the
            // error block that follows does not fail the execution.
            if (processError(reader, rowsCounted ? 0 : 1, &c->session.errors) != 0)
                return 1;
            if (!rowsCounted)
                errorSeen = true;
            break;
        case CLOUD_TOK_WARNING:
            if (processError(reader, 0, &c->session.errors) != 0)
                return 1;
            break;
        case CLOUD_TOK_METADATA:
            if (errorSeen) {
                // A result after an error is not taken up: the offset goes back to its token, and
                // the error fails the call below.
                reader.setOffset(at);
                stop = true;
                break;
            }
            // A description with columns is kept and the metadata passed over. One with zero
            // columns is replaced, as a result set has now arrived after all.
            if (site->resultIsDescribed() && site->resultColumnCount() != 0) {
                if (skipMetadata(reader) != 0)
                    return 1;
            } else if (processMetadata(reader) != 0) {
                return 1;
            }
            rowsFetched = 0;
            rowInAnswer = false;
            // Reading stops behind the metadata, so the rows stay in the answer for the fetch.
            stop = true;
            break;
        case CLOUD_TOK_UPDATE_COUNT: {
            if (errorSeen) {
                reader.setOffset(at);
                stop = true;
                break;
            }
            std::int64_t count = 0;
            if (reader.readLength(&count) != 0)
                return 1;
            serviceRowCount = count;
            if (site->resultDescriptor()->setCount(0) != 0)
                return 1;
            markDescribed(0);
            // If only the end token follows, the loop takes it now and the buffer can be released
            // at once. Anything else is left for moreResults.
            if (reader.atEnd() || reader.data()[reader.offset()] != CLOUD_END)
                stop = true;
            break;
        }
        case CLOUD_TOK_CONTINUE: {
            std::int64_t left = 0;
            if (timeout != 0) {
                left = secondsLeft(start, timeout);
                if (left <= 0) {
                    addOdbcError(ODBC_HYT00);
                    return 1;
                }
            }
            if (getMoreData(exchange, reader, timeout != 0 ? &left : nullptr) != 0) {
                *retry = true;
                return 1;
            }
            break;
        }
        case CLOUD_TOK_ROW_COUNTS:
            if (errorSeen) {
                reader.setOffset(at);
                stop = true;
                break;
            }
            // Passing true fills the caller's status arrays; moreResults passes false.
            if (readRowCounts(reader, true, &rowsCounted) != 0)
                return 1;
            if (reader.atEnd()) {
                stop = true;
            } else {
                const unsigned char following = reader.data()[reader.offset()];
                // The end, errors and warnings behind the counts are still read in this call;
                // another result is left for moreResults.
                stop = following != CLOUD_END && following != CLOUD_TOK_ERROR && following != CLOUD_TOK_WARNING;
            }
            break;
        case CLOUD_TOK_OUTPUT_PARAMS: {
            bool failed = false;
            // A value that could not be delivered fails the call without a retry.
            if (processOutputParameters(reader, &failed) != 0 || failed)
                return 1;
            break;
        }
        case CLOUD_END:
            responseComplete = true;
            if (!reader.atEnd() && c->session.keys.postExcessResponseWarnings)
                warnIncomplete("Excess execute response");
            stop = true;
            break;
        default:
            cloudPostMalformed("execute", "Unknown token", token, at, reader.length());
            responseComplete = true;
            releaseExchange();
            return 1;
        }
    }
    // Stored before the checks below, so the position is also right on the error path.
    responseOffset = reader.offset();
    // This return stands before the release below on purpose: runExecute needs exchange to send
    // the request again.
    if (errorSeen) {
        *retry = true;
        return 1;
    }
    if (!stop) {
        // The response ended without its end token: what came is not the whole answer.
        cloudPostIncomplete("execute", reader.length());
        responseComplete = true;
        releaseExchange();
        return 1;
    }
    if (responseComplete)
        releaseExchange();
    // The answer described no result, so the statement has zero columns and an unknown row count.
    if (!site->resultIsDescribed()) {
        if (site->resultDescriptor()->setCount(0) != 0)
            return 1;
        markDescribed(0);
        serviceRowCount = -1;
    }
    return 0;
}

// Reads one count per parameter set. Zero and above are rows, -2 is a success without a count, -3
// a failed set, and other negative values are failures that also leave the total unknown. Counts
// of 3, -2 and 1 add up to 4, but with countStatuses the statement reports -1; without it, 4. The
// caller's arrays get 3, -1 and 1, all marked as success.
int CloudStatement::readRowCounts(CloudWireReader& reader, bool countStatuses, bool* rowsCounted)
{
    std::int32_t n = 0;
    if (reader.readCount(&n, 1, INT32_MAX) != 0)
        return 1;
    KoExecSets* answer = countStatuses ? execSets : nullptr;
    if (answer != nullptr)
        answer->processed = static_cast<SQLULEN>(n);
    // The counts have 32 bits each and their sum can be larger, hence the wider total.
    std::int64_t total = 0;
    bool unknown = false;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t count = 0;
        if (reader.readLength(&count) != 0)
            return 1;
        SQLUSMALLINT status = SQL_PARAM_SUCCESS;
        if (count >= 0) {
            total += count;
        } else if (count == -2) {
            unknown = countStatuses;
        } else if (count == -3) {
            status = SQL_PARAM_ERROR;
        } else {
            status = SQL_PARAM_ERROR;
            unknown = countStatuses;
        }
        // The service's count may exceed the caller's arrays, so writes stop at their size.
        // reported moves with each entry, so a read that fails midway leaves it at the entries
        // really filled.
        if (answer != nullptr && static_cast<SQLULEN>(i) < answer->count) {
            if (answer->statuses != nullptr)
                answer->statuses[i] = status;
            if (answer->rowCounts != nullptr)
                answer->rowCounts[i] = count >= 0 ? static_cast<SQLLEN>(count) : -1;
            answer->reported = static_cast<SQLULEN>(i) + 1;
        }
    }
    serviceRowCount = unknown ? -1 : total;
    if (site->resultDescriptor()->setCount(0) != 0)
        return 1;
    markDescribed(0);
    // Taken from the total, not from the number of sets: if each set answers -2, the total is 0
    // and a later error still counts as an error.
    if (rowsCounted != nullptr)
        *rowsCounted = total != 0;
    return 0;
}

// Moves from the current result to the next one in the held answer, reading past rows that were
// not fetched. *noMore becomes 1 when nothing follows. An error ends the whole answer: the buffer
// is released, and the next call then finds no further results.
int CloudStatement::moreResults(unsigned short* noMore)
{
    CloudConnection* c = cloud();
    // The results after a cut one never came: nothing says there are none.
    if (resultCut != 0) {
        *noMore = 0;
        // The cut is reported with *noMore at 0, so the caller is not told that the results ended
        // normally.
        return postResultCut();
    }
    if (responseComplete || exchange == nullptr || responseOffset >= exchange->answer.length()) {
        *noMore = 1;
        return 0;
    }
    *noMore = 0;
    releaseContinueSources();
    const std::int64_t timeout = static_cast<std::int64_t>(site->statementOptions().queryTimeout);
    const Clock::time_point start = Clock::now();
    // Starts where the previous execute, fetch or moreResults stopped.
    CloudWireReader reader(exchange->answer.data(), exchange->answer.length(), responseOffset);
    reader.setDiagnosticFile(c->session.keys.diagnosticFile);
    bool errorSeen = false;
    bool stop = false;
    int failed = 0;
    while (!stop && failed == 0 && !reader.atEnd()) {
        const KoSize at = reader.offset();
        unsigned char token = 0;
        reader.readU8(&token);
        switch (token) {
        case CLOUD_TOK_ERROR:
            failed = processError(reader, 1, &c->session.errors);
            errorSeen = true;
            break;
        case CLOUD_TOK_WARNING:
            failed = processError(reader, 0, &c->session.errors);
            break;
        case CLOUD_TOK_ROW: {
            CloudRowDecoder decoder(c->session.keys.protocolVersion, &c->session.errors);
            std::int32_t streamExec = 0;
            // Rows are skipped with the current result's columns, so this has to happen before
            // processMetadata describes the next result.
            failed = decoder.skipRow(reader, columns, site->resultColumnCount(), &streamExec);
            // A skipped streamed value stays with the service until its
            // execution is cleared with the results.
            if (streamExec != 0)
                execId = streamExec;
            break;
        }
        case CLOUD_TOK_END_OF_ROWS:
            endOfRows = true;
            // What the skipped rows posted is of no interest any more.
            if (KoErrorList* list = KoErrorKeeper::getCurrentList())
                while (list->getCount() != 0)
                    list->clearLastError();
            // Errors up to here belonged to the rows being abandoned and must not fail the move to
            // the next result.
            errorSeen = false;
            break;
        case CLOUD_TOK_METADATA:
            if (errorSeen) {
                reader.setOffset(at);
                stop = true;
                break;
            }
            rowArea.release();
            resultsAdvanced = true;
            // The old description is dropped before the new one is read, and the row storage
            // shaped for it is released first.
            site->resultForgotten();
            failed = processMetadata(reader);
            rowsFetched = 0;
            rowInAnswer = false;
            endOfRows = false;
            resultCut = 0;
            stop = true;
            break;
        case CLOUD_TOK_UPDATE_COUNT: {
            if (errorSeen) {
                reader.setOffset(at);
                stop = true;
                break;
            }
            std::int64_t count = 0;
            failed = reader.readLength(&count);
            if (failed == 0) {
                serviceRowCount = count;
                resultsAdvanced = true;
                failed = site->resultDescriptor()->setCount(0);
                markDescribed(0);
            }
            // Unlike the execute, this stops even if the end token comes next; the following call
            // reads it and returns *noMore as 1.
            stop = true;
            break;
        }
        case CLOUD_TOK_CONTINUE: {
            // The query time-out bounds the whole chain of continuations.
            std::int64_t left = 0;
            if (timeout != 0) {
                left = secondsLeft(start, timeout);
                if (left <= 0) {
                    addOdbcError(ODBC_HYT00);
                    failed = 1;
                    break;
                }
            }
            failed = getMoreData(exchange, reader, timeout != 0 ? &left : nullptr);
            break;
        }
        case CLOUD_TOK_ROW_COUNTS:
            if (errorSeen) {
                reader.setOffset(at);
                stop = true;
                break;
            }
            resultsAdvanced = true;
            failed = readRowCounts(reader, false, nullptr);
            stop = true;
            break;
        case CLOUD_TOK_OUTPUT_PARAMS: {
            bool valueFailed = false;
            // A value that could not be delivered counts as a failure here, just like an
            // unreadable token.
            failed = processOutputParameters(reader, &valueFailed) != 0 || valueFailed ? 1 : 0;
            break;
        }
        case CLOUD_END:
            responseComplete = true;
            *noMore = 1;
            if (!reader.atEnd() && c->session.keys.postExcessResponseWarnings)
                warnIncomplete("Excess execute response");
            stop = true;
            break;
        default:
            failed = cloudPostMalformed("execute", "Unknown token", token, at, reader.length());
            break;
        }
    }
    if (!stop && failed == 0 && !errorSeen) {
        // The response ended without its end token: the results are not whole.
        failed = cloudPostIncomplete("execute", reader.length());
        *noMore = 1;
    }
    // Kept so that a later fetch or call resumes behind the last token read.
    responseOffset = reader.offset();
    // An error fails the call even if reading stopped cleanly at a result. With the response
    // marked complete, the next call returns *noMore as 1 straight away.
    if (failed != 0 || errorSeen) {
        responseComplete = true;
        releaseExchange();
        return 1;
    }
    if (responseComplete)
        releaseExchange();
    return 0;
}

// Gives up what is left of the statement's results. If no execution id is known, the rest of the
// answer is searched for one, because a continuation or a streamed value means the service still
// holds something. An execution found or already known is then cleared at the service. Either way
// the statement ends without a buffer or an id.
int CloudStatement::clearResults()
{
    CloudConnection* c = cloud();
    CloudTransport& t = c->session.transport;
    HttpData* buffer = exchange;
    // Detached at once; from here the returns below have to release the local pointer.
    exchange = nullptr;
    if (execId == 0) {
        if (responseComplete) {
            if (buffer != nullptr)
                t.releaseHttpBuffer(buffer);
            return 0;
        }
        responseComplete = true;
        if (buffer == nullptr)
            return 0;
        // Only ends of rows and the answer's end left (a result read to its
        // last row): the loop below would stop there having posted nothing,
        // so it and its scratch list are skipped.
        KoSize rest = responseOffset;
        while (buffer->answer.data() != nullptr && rest < buffer->answer.length() &&
               buffer->answer.data()[rest] == CLOUD_TOK_END_OF_ROWS)
            ++rest;
        if (buffer->answer.data() == nullptr || rest >= buffer->answer.length() ||
            buffer->answer.data()[rest] == CLOUD_END) {
            // Nothing but row ends before the answer's end: no execution can be named in there.
            t.releaseHttpBuffer(buffer);
            return 0;
        }
        // Read past the rest of the response for an execution the service
        // still holds; nothing posted meanwhile concerns the application.
        KoErrorList scratch(nullptr, 1);
        // Must be paired with giveUpErrorList below, so the loop leaves by break or stop and does
        // not return.
        KoErrorKeeper::setErrorList(&scratch);
        CloudWireReader reader(buffer->answer.data(), buffer->answer.length(), responseOffset);
        // Without an error context, the skipped rows cannot change what the connection keeps about
        // time-outs.
        CloudRowDecoder decoder(c->session.keys.protocolVersion, nullptr);
        bool stop = false;
        bool broken = false;
        while (!stop && !reader.atEnd()) {
            unsigned char token = 0;
            reader.readU8(&token);
            switch (token) {
            case CLOUD_TOK_ERROR:
            case CLOUD_TOK_WARNING:
                stop = skipError(reader) != 0;
                break;
            case CLOUD_TOK_ROW: {
                std::int32_t streamExec = 0;
                stop = decoder.skipRow(reader, columns, site->resultColumnCount(), &streamExec) != 0;
                if (streamExec != 0) {
                    // One id is enough: clearing that execution ends what the service holds, so
                    // the rest need not be read.
                    execId = streamExec;
                    stop = true;
                }
                break;
            }
            case CLOUD_TOK_END_OF_ROWS:
                break;
            case CLOUD_TOK_METADATA:
                resultsAdvanced = true;
                stop = skipMetadata(reader) != 0;
                break;
            case CLOUD_TOK_UPDATE_COUNT:
                stop = reader.readLength(static_cast<std::int64_t*>(nullptr)) != 0;
                break;
            case CLOUD_TOK_ROW_COUNTS: {
                std::int32_t n = 0;
                if (reader.readCount(&n, 1, INT32_MAX) != 0) {
                    // broken marks a cut that is reported to the caller, while stop just ends the
                    // search.
                    broken = true;
                    break;
                }
                for (std::int32_t i = 0; i < n && !broken; ++i)
                    broken = reader.readLength(static_cast<std::int32_t*>(nullptr)) != 0;
                break;
            }
            case CLOUD_TOK_CONTINUE: {
                std::int32_t exec = 0;
                broken = reader.readLength(&exec) != 0;
                // The next piece is not fetched; its execution id is all the clearing needs.
                if (!broken)
                    execId = exec;
                stop = true;
                break;
            }
            default:
                stop = true;
                break;
            }
            if (broken)
                break;
        }
        KoErrorKeeper::giveUpErrorList();
        if (broken) {
            // Half-read data gives no reliable id, so none is kept for a later clear.
            execId = 0;
            t.releaseHttpBuffer(buffer);
            *addOdbcError(ODBC_HY000, kMsgCloudData) << "Result end truncated";
            return 1;
        }
        // The search found nothing held by the service, so no request is needed.
        if (execId == 0) {
            t.releaseHttpBuffer(buffer);
            return 0;
        }
    } else {
        responseComplete = true;
        // The answer's buffer may be gone while the execution is still open, for instance after a
        // failed continuation; the clear request then needs one of its own.
        if (buffer == nullptr) {
            buffer = t.getHttpBuffer();
            if (buffer == nullptr)
                return 1;
        }
    }
    // Closing is local once the service cannot be reached: the execution is
    // left to the service, which ends it with the session, and nothing is
    // posted; the next request that needs the service reports the loss.  A
    // live link is asked to clear, whatever another exchange met; a clear
    // that itself gets no answer closes locally too.
    const KoSize posted = KoErrorKeeper::currentCount();
    // Reset so that the test below sees a failure of the clear itself and not one left from an
    // earlier exchange.
    buffer->transferFailed = false;
    int rc = t.linkLost() ? 0 : t.clearExecution(buffer, execId, 0);
    if (rc != 0 && (t.linkLost() || buffer->transferFailed)) {
        // Removes just the records the failed clear added; those posted before it stay.
        KoErrorKeeper::trimCurrentList(posted);
        rc = 0;
    }
    // Forgotten even when the clear was refused, so the same execution is not cleared a second
    // time.
    execId = 0;
    t.releaseHttpBuffer(buffer);
    return rc;
}

// Hands on the stored count, where -1 means that the service gave none.
int CloudStatement::rowCount(SQLLEN* count)
{
    *count = static_cast<SQLLEN>(serviceRowCount);
    return 0;
}
