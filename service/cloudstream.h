// Long values and parameter sets that do not travel in one exchange.
//
// A streamed column value is read piece by piece through a continuation
// source: each "continue" answer holds pieces (a length and the bytes), a
// continuation to further numbers (-4, 12 and three numbers), the end (a
// piece of length 0), or diagnostics (-2 and error or warning blocks, then
// 255 after errors).  A piece is delivered in place in the source's own
// buffer.  A source dropped early clears the stream on the service.
//
// A parameter array too large for one request goes ahead through uploads:
// each piece is posted raw, and the answers name the upload (its first
// continuation token) and the numbers of the next piece.
//
// Malformed answers are (60, 1204) with a detail text; nothing is read past
// an answer.  A piece that ends the answer is malformed: every piece must be
// followed by another element.
#pragma once

#include <cstdint>

#include "core/kostream.h"
#include "core/kotypes.h"
#include "service/cloudpieces.h"

struct CloudErrorContext;

// The body of one answer, owned by whoever reads it; the transport replaces
// its contents.
struct CloudAnswer {
    CloudAnswer() = default;
    ~CloudAnswer();
    CloudAnswer(const CloudAnswer&) = delete;
    CloudAnswer& operator=(const CloudAnswer&) = delete;

    // Makes the body bytes long (contents unspecified); 1 after the memory error.
    int resize(KoSize bytes);

    unsigned char* data = nullptr;
    KoSize length = 0;
    KoSize capacity = 0;
    // A piece's bytes may be received straight into the reader's buffer:
    // up to directRoom of them go to directTo (null: none), and the answer
    // then reads as if the piece held only the rest (no piece when none is
    // left).  directWanted is what the piece put there, directGot what
    // arrived of it.
    unsigned char* directTo = nullptr;
    KoSize directRoom = 0;
    KoSize directWanted = 0;
    KoSize directGot = 0;
};

// What the streams need of the connection's transport.
class CloudStreamTransport {
public:
    virtual ~CloudStreamTransport() = default;

    // GET "continue?exec_id=E&stream_id=S&seq_id=Q" without time-out into
    // answer (the first piece's bytes into answer->directTo where it names
    // room and the transport can).  0, or 1 after posting.
    virtual int getPiece(std::int32_t exec, std::int32_t stream, std::int32_t seq, CloudAnswer* answer) = 0;
    // GET "clear?exec_id=E", with "&stream_id=S" when S is not 0.
    virtual int clearStream(std::int32_t exec, std::int32_t stream) = 0;
    // POST "upload?exec_id=E&stream_id=S&seq_id=Q&more=M" with the bytes as the body.
    virtual int postUpload(std::int32_t exec, std::int32_t stream, std::int32_t seq, bool more,
                           const unsigned char* bytes, KoSize length, CloudAnswer* answer) = 0;
    // After a service error or a failed exchange: true to try again, spending
    // the caller's budget (set from retryBudget()).  timeouts: whether a
    // time-out may be retried.
    virtual bool reconnect(int* budget, bool timeouts) = 0;
    virtual int retryBudget() = 0;
    // Bytes after an answer's end token are reported as a warning.
    virtual bool postExcessWarnings() = 0;
    // The connection's side of the error blocks (may be null).
    virtual CloudErrorContext* errorContext() = 0;
};

// A streamed value of a result column (data source kind 4).
class KoContinueSource : public KoDataSource {
public:
    static const std::int32_t kSourceKind = 4;

    KoContinueSource() : KoDataSource(kSourceKind) {}
    ~KoContinueSource() override;

    // Binds the source to a value: its numbers as the row announced them, its
    // total length, and whether dropping it must clear it on the service.
    int init(CloudStreamTransport* transport, std::int32_t exec, std::int32_t stream, std::int32_t seq,
             std::int64_t totalLength, bool release);
    int init() override { return 0; }
    // Starts over at the first piece.
    int reset() override;
    // The next piece in place; len 0 with more 0 at the end.
    int getData(const void** data, unsigned long* len, int* more) override;
    // Copies up to size bytes; more = 1 while bytes remain.
    int getData(void* buffer, unsigned long size, unsigned long* got, int* more) override;
    // Clears the stream on the service when the release flag asks for it
    // (diagnostics of the clear are discarded) and frees the buffer.
    void freeMemory() override;
    int prepareToCache() override
    {
        freeMemory();
        return 0;
    }
    // A piece fetched while aimed is received there where the transport can.
    void aim(unsigned char* to, unsigned long room) override
    {
        aimTo_ = to;
        aimRoom_ = room;
    }

    // Hands the clearing of the stream to the caller: true with the numbers
    // of a stream that dropping would clear, and dropping no longer does.
    bool takeRelease(std::int32_t* exec, std::int32_t* stream)
    {
        if (transport_ == nullptr || !release_)
            return false;
        *exec = initialExec_;
        *stream = initialStream_;
        release_ = false;
        return true;
    }

    std::int64_t totalLength() const { return total_; }
    std::int32_t currentSeq() const { return seq_; }

private:
    int fetch();
    // Diagnostics after -2: posted; 0 to go on at offset_, 2 to fetch the
    // same piece again, 1 to fail.
    int readDiagnostics(KoSize at);

    CloudStreamTransport* transport_ = nullptr;
    CloudAnswer answer_;
    std::int64_t total_ = 0;
    std::int32_t initialExec_ = 0;
    std::int32_t initialStream_ = 0;
    std::int32_t initialSeq_ = 0;
    std::int32_t exec_ = 0;
    std::int32_t stream_ = 0;
    std::int32_t seq_ = 0;
    KoSize offset_ = 0;
    bool fetched_ = false;
    bool release_ = false;
    // A piece was lost: every later read fails until the source is bound
    // to a value again (a start over included).
    bool cut_ = false;
    CloudPieceCursor pieces_;  // the copying read's current piece
    // Where the copying read would have the next fetched piece (null: in the answer).
    unsigned char* aimTo_ = nullptr;
    KoSize aimRoom_ = 0;
};

// Parameter sets sent ahead of their execute.
class KoUpload {
public:
    explicit KoUpload(CloudStreamTransport* transport) : transport_(transport) {}

    // Posts the bytes as one piece; more: further pieces follow.  0, or 1
    // after posting (the upload cannot go on).
    int writeData(const unsigned char* bytes, KoSize length, bool more);

    // The upload's identity, named by the service's first answer; the execute
    // refers to it.
    std::int32_t exec = 0;
    std::int32_t stream = 0;
    std::int32_t seq = 0;
    // The numbers of the next piece.
    std::int32_t nextExec = 0;
    std::int32_t nextStream = 0;
    std::int32_t nextSeq = 0;

private:
    // 0 and *errors, or 1 when the answer is malformed.
    int readAnswer(unsigned* errors);

    CloudStreamTransport* transport_;
    CloudAnswer answer_;
};
