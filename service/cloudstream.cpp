/*
 * Reads a streamed value piece by piece from the service and sends pieces up to it, over a
 * transport that makes the requests. A read takes lengths and bytes out of the answer held,
 * follows a continue token by fetching the answer it names into the same buffer, and deals with
 * diagnostics that stand in place of a piece. Bytes handed out of an answer therefore last only
 * until the next fetch. An upload learns from the answers under which numbers the next piece goes,
 * so pieces are written in order, one at a time.
 */
#include "service/cloudresponse.h"
#include "service/cloudstream.h"

#include <cstdio>
#include <cstring>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "odbc/diag/baseerr.h"
#include "service/clouderror.h"
#include "service/cloudhttp.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/cloudwire.h"

namespace {

// The length 0 that ends a value, as it stands on the wire.
const unsigned char kEndOfValue = 19;

int malformed(const char* detail)
{
    *addOdbcError(ODBC_HY000, kMsgCloudData) << detail;
    return 1;
}

int malformedNumber(const char* detail, long long n)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s%lld", detail, n);
    return malformed(text);
}

} // namespace

// ---------------------------------------------------------------- answers

CloudAnswer::~CloudAnswer()
{
    ramFreeC(data);
}

// Growing drops the old content: nothing is copied over. The new block is obtained before the old
// one is freed, so after a failed allocation data, length and capacity still agree. A fresh answer
// sized to 0 gets one byte, so data is not null although length is 0.
int CloudAnswer::resize(KoSize bytes)
{
    if (bytes > capacity || data == nullptr) {
        unsigned char* grown = static_cast<unsigned char*>(ramAlloc(bytes != 0 ? bytes : 1));
        if (grown == nullptr)
            return 1;
        ramFreeC(data);
        data = grown;
        capacity = bytes != 0 ? bytes : 1;
    }
    length = bytes;
    return 0;
}

// ---------------------------------------------------------------- continuation source

KoContinueSource::~KoContinueSource()
{
    freeMemory();
}

// Only notes the numbers; the first read fetches. The initial ones are kept beside the current
// ones, which move on with each continue token, because reset starts from them and the clear
// request names them. With release set, freeMemory sends that request, so the transport must still
// be alive then.
int KoContinueSource::init(CloudStreamTransport* transport, std::int32_t exec, std::int32_t stream,
                           std::int32_t seq, std::int64_t totalLength, bool release)
{
    transport_ = transport;
    initialExec_ = exec_ = exec;
    initialStream_ = stream_ = stream;
    initialSeq_ = seq_ = seq;
    total_ = totalLength;
    release_ = release;
    offset_ = 0;
    fetched_ = false;
    cut_ = false;
    pieces_.clear();
    return 0;
}

// Goes back to the first piece, which the next read fetches again. cut_ is left as it is, so a
// value that lost a piece keeps failing after a reset.
int KoContinueSource::reset()
{
    exec_ = initialExec_;
    stream_ = initialStream_;
    seq_ = initialSeq_;
    offset_ = 0;
    fetched_ = false;
    pieces_.clear();
    return 0;
}

void KoContinueSource::freeMemory()
{
    if (transport_ != nullptr && release_) {
        // What the clear posts is of no interest to the application.
        KoErrorList scratch(nullptr, 1);
        KoErrorKeeper::setErrorList(&scratch);
        transport_->clearStream(initialExec_, initialStream_);
        // Given up while scratch still exists, or the keeper would be left with a list that is
        // gone.
        KoErrorKeeper::giveUpErrorList();
        // The destructor comes through here again after an explicit call; the clear must not be
        // sent twice.
        release_ = false;
    }
    ramFreeC(answer_.data);
    answer_.data = nullptr;
    answer_.length = answer_.capacity = 0;
    fetched_ = false;
    pieces_.pos = pieces_.end = nullptr;  // the piece is gone; whether it was the last stays known
}

// Asks for the piece under the current numbers until it arrives or reconnect refuses; offset_ and
// fetched_ change only on success. When the piece was put at aimTo_, directWanted and directGot
// stay set for getData, which settles them before it parses the answer.
int KoContinueSource::fetch()
{
    if (transport_ == nullptr)
        return malformed("Stream not initialised");
    int budget = transport_->retryBudget();
    // A try that failed may have put bytes there: the next one puts them again.
    answer_.directTo = aimTo_;
    answer_.directRoom = aimRoom_;
    answer_.directWanted = answer_.directGot = 0;
    while (transport_->getPiece(exec_, stream_, seq_, &answer_) != 0) {
        if (!transport_->reconnect(&budget, false)) {
            // What was read of the value stands without the piece: no later
            // read goes on past the hole, nor starts the value again under
            // a converter that counted the bytes handed out.
            cut_ = true;
            answer_.directTo = nullptr;
            answer_.directRoom = answer_.directWanted = answer_.directGot = 0;
            return 1;
        }
    }
    answer_.directTo = nullptr;
    answer_.directRoom = 0;
    offset_ = 0;
    fetched_ = true;
    return 0;
}

// Returns 0 after one warning, with offset_ at the element behind it; 1 when the answer cannot be
// read on; 2 when a run of errors closed with the end token, which lets getData try again. After
// an error only another error or the end may follow.
int KoContinueSource::readDiagnostics(KoSize at)
{
    CloudWireReader r(answer_.data, answer_.length, at);
    unsigned char token = 0;
    if (r.atEnd() || (r.readU8(&token), token != CLOUD_TOK_ERROR && token != CLOUD_TOK_WARNING))
        return malformed("Row data truncated");
    for (;;) {
        const bool isError = token == CLOUD_TOK_ERROR;
        if (processError(r, isError ? 1 : 0, transport_->errorContext()) != 0)
            return 1;
        if (!isError) {
            offset_ = r.offset();
            return 0;
        }
        if (r.atEnd())
            return malformed("Unexpected end of the diagnostics");
        r.readU8(&token);
        if (token == CLOUD_TOK_ERROR)
            continue;
        if (token == CLOUD_END)
            return 2;
        return malformedNumber("Unexpected token: ", token);
    }
}

// Hands out one piece without copying it. Each turn of the loop reads one element: a piece or the
// end of the value returns, while a continue token or diagnostics change offset_ or the answer and
// go round again.
int KoContinueSource::getData(const void** data, unsigned long* len, int* more)
{
    *data = nullptr;
    *len = 0;
    *more = 0;
    if (cut_) {
        *addOdbcError(ODBC_HY000, kMsgCloudValueCut) << "a piece of it was lost on an earlier read";
        return 1;
    }
    if (!fetched_ && fetch() != 0)
        return 1;
    int budget = transport_->retryBudget();
    for (;;) {
        if (answer_.directWanted != 0) {
            // The piece went straight to the reader's buffer; the answer
            // goes on after it.
            const KoSize got = answer_.directGot;
            const KoSize wanted = answer_.directWanted;
            answer_.directWanted = answer_.directGot = 0;
            if (got != wanted)
                return malformed("Piece truncated");
            if (answer_.length == 0)
                return malformed("Piece ends the response");
            *data = aimTo_;
            *len = static_cast<unsigned long>(got);
            *more = answer_.data[0] == kEndOfValue ? 0 : 1;
            // The aim serves one piece: a later fetch must not write over bytes the reader already
            // has.
            aimTo_ = nullptr;
            aimRoom_ = 0;
            return 0;
        }
        // Made anew each turn, since a fetch may have moved the buffer and a warning moves
        // offset_.
        CloudWireReader r(answer_.data, answer_.length, offset_);
        std::int32_t n = 0;
        if (r.readLength(&n) != 0)
            return 1;
        if (n >= 0) {
            const unsigned char* bytes = nullptr;
            if (static_cast<KoSize>(n) > r.remaining())
                return malformed("Piece truncated");
            r.readBytes(static_cast<KoSize>(n), &bytes);
            if (n == 0) {
                // The end of the value; asked again, it stays the end.
                return 0;
            }
            // Every piece is followed by another element.
            if (r.atEnd())
                return malformed("Piece ends the response");
            // The next byte is looked at but not consumed. A piece of 5 bytes followed by byte 19
            // gives more 0; followed by a continuation it gives more 1, though the answer fetched
            // next may begin with the end. A caller must accept an empty last piece.
            offset_ = r.offset();
            *data = bytes;
            *len = static_cast<unsigned long>(n);
            *more = r.data()[offset_] == kEndOfValue ? 0 : 1;
            return 0;
        }
        if (n == CLOUD_LEN_STREAM) {
            unsigned char token = 0;
            if (r.atEnd() || (r.readU8(&token), token != CLOUD_TOK_CONTINUE))
                return malformed("Missing continue token");
            std::int32_t e = 0, s = 0, q = 0;
            if (r.readLength(&e) != 0 || r.readLength(&s) != 0 || r.readLength(&q) != 0)
                return 1;
            // Taken over only once all three were read, so a malformed token leaves the current
            // numbers whole.
            exec_ = e;
            stream_ = s;
            seq_ = q;
            if (fetch() != 0)
                return 1;
            continue;
        }
        if (n == CLOUD_LEN_ERROR) {
            const int rc = readDiagnostics(r.offset());
            if (rc == 1)
                return 1;
            if (rc == 2) {
                // The numbers have not moved, so the fetch asks again for the answer that brought
                // the errors.
                if (!transport_->reconnect(&budget, true) || fetch() != 0)
                    return 1;
            }
            continue;
        }
        return malformedNumber("Unexpected continuation data length: ", n);
    }
}

// The copying read keeps its place within a piece in pieces_, which is why init and reset clear
// it: the rest of an old piece would otherwise come before the new first one.
int KoContinueSource::getData(void* buffer, unsigned long size, unsigned long* got, int* more)
{
    // A piece fetched for this read may be received in place.
    return pieces_.copy(this, buffer, size, got, more, true);
}

// ---------------------------------------------------------------- upload

int KoUpload::readAnswer(unsigned* errors)
{
    *errors = 0;
    CloudWireReader r(answer_.data, answer_.length);
    while (!r.atEnd()) {
        unsigned char token = 0;
        r.readU8(&token);
        switch (token) {
        case CLOUD_END:
            if (!r.atEnd() && transport_->postExcessWarnings())
                *addOdbcWarning(ODBC_01000, kMsgCloudData) << "Excess upload response";
            // exec still 0 means no continue token has named the upload. With errors counted that
            // is accepted, as writeData then sends the piece again.
            if (*errors == 0 && exec == 0)
                return malformed("Upload response names no upload");
            return 0;
        case CLOUD_TOK_ERROR:
        case CLOUD_TOK_WARNING:
            if (processError(r, token == CLOUD_TOK_ERROR ? 1 : 0, transport_->errorContext()) != 0)
                return 1;
            if (token == CLOUD_TOK_ERROR)
                ++*errors;
            break;
        case CLOUD_TOK_CONTINUE: {
            std::int32_t e = 0, s = 0, q = 0;
            if (r.readLength(&e) != 0 || r.readLength(&s) != 0 || r.readLength(&q) != 0)
                return 1;
            // The first numbers received name the upload and stay; later ones say where the next
            // piece goes. If the first answer carries (7, 1, 0) and then (7, 1, 1), exec, stream
            // and seq become 7, 1, 0 and the next numbers 7, 1, 1.
            if (exec == 0) {
                exec = e;
                stream = s;
                seq = q;
            } else {
                nextExec = e;
                nextStream = s;
                nextSeq = q;
            }
            break;
        }
        default:
            // The token has been read already, so its own offset is one back.
            return cloudPostMalformed("upload", "Unknown token", token, r.offset() - 1, r.length());
        }
    }
    // An answer cut short may have lost the numbers the execute needs.
    return malformed("Upload response incomplete");
}

// Returns 0 only when the piece was posted and its answer held no error block. An answer that
// cannot be read ends the write at once, without another try.
int KoUpload::writeData(const unsigned char* bytes, KoSize length, bool more)
{
    int budget = transport_->retryBudget();
    for (;;) {
        unsigned errors = 0;
        if (transport_->postUpload(nextExec, nextStream, nextSeq, more, bytes, length, &answer_) == 0) {
            if (readAnswer(&errors) != 0)
                return 1;
            if (errors == 0)
                return 0;
        } else if (cloudMarkOutcomeUnknown(ODBC_08S01)) {
            // The piece may have reached the service: never sent again.
            return 1;
        }
        // Reached when the answer held errors, or when the post failed and its outcome is not in
        // doubt. The same bytes are then posted again, so they must stay valid until the return.
        if (!transport_->reconnect(&budget, false))
            return 1;
    }
}
