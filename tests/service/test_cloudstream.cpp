// Continuation sources and uploads over a scripted transport: pieces in
// place and copied, continuations to new numbers, diagnostics between
// pieces, re-reading from the start, the clear of a dropped stream, and
// malformed answers refused with (60, 1204) without reading past them.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "service/clouderror.h"
#include "service/cloudstream.h"
#include "test_case_name.h"
#include "wire_support.h"

using namespace wiretest;

namespace {

// Serves scripted answers in order and records every request.
class ScriptedTransport : public CloudStreamTransport {
public:
    // The request is recorded before it is served, so an exchange that then fails still counts in
    // requests.
    int getPiece(std::int32_t exec, std::int32_t stream, std::int32_t seq, CloudAnswer* answer) override
    {
        requests.push_back("continue?exec_id=" + std::to_string(exec) + "&stream_id=" + std::to_string(stream)
                           + "&seq_id=" + std::to_string(seq));
        return serve(answer);
    }
    int clearStream(std::int32_t exec, std::int32_t stream) override
    {
        // A stream of 0 is left out of the recorded text, so exec 8 with stream 0 reads
        // "clear?exec_id=8".
        requests.push_back("clear?exec_id=" + std::to_string(exec)
                           + (stream != 0 ? "&stream_id=" + std::to_string(stream) : std::string()));
        *addOdbcError(60, 1204) << "clear failed";  // must never reach the application
        // Both the posted error and this failing return belong to the script: the test of dropped
        // streams expects an empty error list although each clear fails here.
        return 1;
    }
    int postUpload(std::int32_t exec, std::int32_t stream, std::int32_t seq, bool more, const unsigned char* bytes,
                   KoSize length, CloudAnswer* answer) override
    {
        // The piece follows the query as hex, so one string comparison checks the numbers, the
        // more flag and the bytes sent.
        requests.push_back("upload?exec_id=" + std::to_string(exec) + "&stream_id=" + std::to_string(stream)
                           + "&seq_id=" + std::to_string(seq) + "&more=" + (more ? "1" : "0") + " "
                           + toHex(bytes, length));
        return serve(answer);
    }
    // The budget is tested before it is lowered. With the budget of 1 from retryBudget, the first
    // call answers true and leaves 0, the second answers false. A transfer that keeps failing
    // therefore shows two reconnects but just two requests.
    bool reconnect(int* budget, bool) override
    {
        ++reconnects;
        return (*budget)-- > 0;
    }
    int retryBudget() override { return 1; }
    bool postExcessWarnings() override { return true; }
    CloudErrorContext* errorContext() override { return &context; }

    // Planned failures are used up before any answer is taken, so a failed exchange leaves the
    // queue as it was and the retry gets the first answer. An empty queue is an error too, which
    // makes a request the test did not expect visible.
    int serve(CloudAnswer* answer)
    {
        if (failures > 0) {
            --failures;
            *addOdbcError(23) << "transport failed";
            return 1;
        }
        if (answers.empty()) {
            *addOdbcError(60, 1204) << "no answer scripted";
            return 1;
        }
        Bytes next = answers.front();
        // The answer is taken off the queue before the resize, and its bytes are then copied, so
        // the caller's buffer does not depend on the script.
        answers.pop_front();
        if (answer->resize(next.size()) != 0)
            return 1;
        std::copy(next.begin(), next.end(), answer->data);
        return 0;
    }

    std::deque<Bytes> answers;
    std::vector<std::string> requests;
    int reconnects = 0;
    // Counts down by one for each failed exchange; see serve.
    int failures = 0;  // exchanges that fail before the answers are served
    CloudErrorContext context;
};

// Builds the body of one diagnostic: the native error 99, three more numbers, then the state and
// the text. The leading token is left to the caller, which writes 05 for an error or 06 for a
// warning, so the same block serves both.
Bytes errorBlock(const char* state, const char* text)
{
    Bytes out;
    putInt(out, 99);
    putInt(out, 0);
    putInt(out, -1);
    putInt(out, -1);
    putString(out, state);
    putString(out, text);
    return out;
}

// Joins answer parts in the order given, so hand-written hex can surround a block made by
// errorBlock.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The transport is a member and the sources are locals of each test, so a source that clears its
// stream on destruction still finds the transport alive.
class Streams : public WireTest {
protected:
    // Reads the whole value in place; "|" between pieces.
    std::string readAll(KoContinueSource& src, int* rc)
    {
        std::string out;
        // The limit of 50 reads keeps a source that never reports its end from hanging the test;
        // the result is then -1, which matches neither the 0 nor the 1 the tests expect.
        for (int guard = 0; guard < 50; ++guard) {
            const void* data = nullptr;
            unsigned long len = 0;
            int more = 0;
            *rc = src.getData(&data, &len, &more);
            if (*rc != 0)
                return out;
            // Empty reads add no separator, so the final read at the end of a value does not leave
            // a trailing "|".
            if (len != 0) {
                if (!out.empty())
                    out += "|";
                // The bytes are copied out at once, because data points into storage of the source
                // that the next getData may replace.
                out.append(static_cast<const char*>(data), len);
            }
            if (!more)
                return out;
        }
        *rc = -1;
        return out;
    }
    ScriptedTransport transport;
};

TEST_F(Streams, PiecesAcrossContinuationsInPlace)
{
    // A one-byte length is the byte less 0x13: 17 announces the four bytes "abcd" and 16 the three
    // bytes "efg". The length 08 00 announces a continuation: token 0c, then exec 7 (1a), stream 4
    // (17) and sequence 3 (16). The second request must carry that 3, not the initial 1 plus one.
    transport.answers.push_back(hex("17 61 62 63 64  16 65 66 67  08 00 0c 1a 17 16"));
    // A length of 0 (13) after a piece ends the value.
    transport.answers.push_back(hex("15 68 69  13 ff"));
    KoContinueSource src;
    ASSERT_EQ(0, src.init(&transport, 7, 4, 1, 9, false));
    int rc = 0;
    EXPECT_EQ("abcd|efg|hi", readAll(src, &rc));
    EXPECT_EQ(0, rc) << lastText();
    EXPECT_EQ((std::vector<std::string>{"continue?exec_id=7&stream_id=4&seq_id=1",
                                        "continue?exec_id=7&stream_id=4&seq_id=3"}),
              transport.requests);
    // Asked again at the end, the end stays the end.
    const void* data = nullptr;
    // Length and more start out non-zero, so the checks below show that the call at the end really
    // writes both.
    unsigned long len = 9;
    int more = 1;
    EXPECT_EQ(0, src.getData(&data, &len, &more));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(0, more);
    EXPECT_EQ(nullptr, last());
}

// The same 13 that ends a longer value stands first here, and the read succeeds with length 0 and
// nothing more to come.
TEST_F(Streams, FirstPieceOfLengthZeroIsAnEmptyValue)
{
    transport.answers.push_back(hex("13 ff"));
    KoContinueSource src;
    src.init(&transport, 1, 2, 1, 0, false);
    const void* data = nullptr;
    unsigned long len = 5;
    int more = 1;
    ASSERT_EQ(0, src.getData(&data, &len, &more));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(0, more);
}

TEST_F(Streams, CopyingReadFillsBuffersAcrossPiecesAndReportsWhatRemains)
{
    // The continuation names exec 1, stream 2 and sequence 2, so filling the five-byte buffer
    // takes a second request.
    transport.answers.push_back(hex("17 61 62 63 64  08 00 0c 14 15 15"));
    transport.answers.push_back(hex("16 65 66 67  13 ff"));
    KoContinueSource src;
    src.init(&transport, 1, 2, 1, 7, false);
    char buf[5];
    unsigned long got = 0;
    int more = 0;
    // The first read takes "abcd" and then the "e" of the next answer's "efg". The "fg" left over
    // must be kept for the second read, and more is 1 because of it.
    ASSERT_EQ(0, src.getData(buf, 5, &got, &more));
    EXPECT_EQ("abcde", std::string(buf, got));
    EXPECT_EQ(1, more);
    ASSERT_EQ(0, src.getData(buf, 5, &got, &more));
    EXPECT_EQ("fg", std::string(buf, got));
    // The second read does not fill the buffer, and more is already 0: the end mark behind "fg" is
    // seen in the same call.
    EXPECT_EQ(0, more);
}

TEST_F(Streams, ResetReadsAgainFromTheInitialNumbers)
{
    const Bytes first = hex("16 61 62 63  08 00 0c 14 15 15");
    const Bytes second = hex("16 64 65 66  13 ff");
    // The script holds both answers twice, because a reset fetches the value again instead of
    // replaying what was read.
    transport.answers = {first, second, first, second};
    KoContinueSource src;
    src.init(&transport, 1, 2, 1, 6, false);
    int rc = 0;
    EXPECT_EQ("abc|def", readAll(src, &rc));
    ASSERT_EQ(0, src.reset());
    EXPECT_EQ("abc|def", readAll(src, &rc));
    EXPECT_EQ(0, rc);
    ASSERT_EQ(4u, transport.requests.size());
    // The first answer moved the source on to sequence 2. Equal requests show that reset went back
    // to sequence 1 and that the continuation was then followed again.
    EXPECT_EQ(transport.requests[0], transport.requests[2]);
    EXPECT_EQ(transport.requests[1], transport.requests[3]);
}

TEST_F(Streams, WarningBetweenPiecesIsPostedAndReadingGoesOn)
{
    // Length -2 (11) announces a diagnostic and 06 marks it as a warning. The next piece follows
    // in the same answer, so reading goes on there without another request.
    transport.answers.push_back(cat({hex("16 61 62 63 11 06"), errorBlock("01000", "note"), hex("15 64 65 13 ff")}));
    KoContinueSource src;
    src.init(&transport, 1, 2, 1, 5, false);
    int rc = 0;
    EXPECT_EQ("abc|de", readAll(src, &rc));
    EXPECT_EQ(0, rc);
    ASSERT_NE(nullptr, last());
    EXPECT_TRUE(last()->isWarning());
}

TEST_F(Streams, ErrorsThenEndRefetchTheSamePieceAfterAReconnect)
{
    // Two errors, each led by 05, are closed by ff. The whole run is read before the retry, and
    // the piece is then asked for again with unchanged numbers.
    transport.answers.push_back(cat({hex("11 05"), errorBlock("HY000", "busy"), hex("05"), errorBlock("HY000", "again"),
                                     hex("ff")}));
    transport.answers.push_back(hex("16 61 62 63 13 ff"));
    KoContinueSource src;
    src.init(&transport, 3, 5, 2, 3, false);
    int rc = 0;
    EXPECT_EQ("abc", readAll(src, &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(1, transport.reconnects);
    ASSERT_EQ(2u, transport.requests.size());
    EXPECT_EQ(transport.requests[0], transport.requests[1]);
}

TEST_F(Streams, ErrorsFailOnceTheRetryBudgetIsSpent)
{
    const Bytes failing = cat({hex("11 05"), errorBlock("HY000", "gone"), hex("ff")});
    // The budget of 1 allows two requests, so the third answer stays unused. It keeps the queue
    // from running dry, which would put the transport's own error in place of the service's.
    transport.answers = {failing, failing, failing};
    KoContinueSource src;
    src.init(&transport, 3, 5, 2, 3, false);
    int rc = 0;
    readAll(src, &rc);
    EXPECT_EQ(1, rc);
    // The service's error, as posted.
    ASSERT_NE(nullptr, last());
    EXPECT_FALSE(last()->isWarning());
    EXPECT_EQ(99, last()->getNativeError());
    EXPECT_EQ(2, transport.reconnects);
}

TEST_F(Streams, FailedExchangeIsRetriedWithinTheBudget)
{
    // The first exchange fails before the queue is touched, so the one scripted answer is still
    // there for the retry.
    transport.failures = 1;
    transport.answers = {hex("15 61 62 13")};
    KoContinueSource src;
    src.init(&transport, 1, 1, 1, 2, false);
    int rc = 0;
    EXPECT_EQ("ab", readAll(src, &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(1, transport.reconnects);
}

// One malformed answer: its bytes in hex and the exact detail the error text must hold.
struct BadPiece {
    const char* name;
    const char* bytes;
    const char* detail;
};

// The rows cut or spoil an answer at successive places. In piece_ends_the_response the three bytes
// are complete but no length follows; in piece_cut four are announced and two are there. A
// continuation needs token 0c and three numbers, a diagnostic needs 05 or 06 after 11. Lengths 10
// (-3) and 08 01 (-5) lie beside the valid -2 and the continuation's 08 00 and must not be taken
// for either.
const BadPiece kBadPieces[] = {
    {"piece_ends_the_response", "16 61 62 63", "Piece ends the response"},
    {"piece_cut", "17 61 62", "Piece truncated"},
    {"empty_answer", "", "Invalid compressed length"},
    {"length_cut", "01 00", "Invalid compressed length"},
    {"continuation_without_token", "08 00 0b 14 14 14", "Missing continue token"},
    {"continuation_numbers_cut", "08 00 0c 14", "Invalid compressed length"},
    {"diagnostic_without_block_token", "11 07", "Row data truncated"},
    {"diagnostic_at_the_end", "11", "Row data truncated"},
    {"error_then_unknown_byte", "11 05 6c 13 13 13 18 48 59 30 30 30 13 20", "Unexpected token: 32"},
    {"error_then_the_end", "11 05 6c 13 13 13 18 48 59 30 30 30 13", "Unexpected end of the diagnostics"},
    {"length_minus_three", "10", "Unexpected continuation data length: -3"},
    {"length_minus_five", "08 01", "Unexpected continuation data length: -5"},
};

// Streams already brings the test base class, so just the parameter interface is added;
// TestWithParam would bring that base in a second time.
class BadPieces : public Streams, public ::testing::WithParamInterface<BadPiece> {};

TEST_P(BadPieces, AreRefusedAsServiceDataErrors)
{
    const BadPiece& c = GetParam();
    transport.answers.push_back(hex(c.bytes));
    KoContinueSource src;
    src.init(&transport, 1, 2, 1, 3, false);
    int rc = 0;
    readAll(src, &rc);
    EXPECT_EQ(1, rc);
    EXPECT_TRUE(lastIs(60, 1204, false));
    // The text has to be compared as well: the transport's "no answer scripted" has the same
    // codes, and it would be the last error if the source asked again after a malformed answer.
    EXPECT_EQ(c.detail, lastText());
}

INSTANTIATE_TEST_SUITE_P(Answers, BadPieces, ::testing::ValuesIn(kBadPieces),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

TEST_F(Streams, DroppingAReleasedStreamClearsItAndDiscardsWhatTheClearPosts)
{
    {
        KoContinueSource kept;
        kept.init(&transport, 8, 0, 1, 10, true);
        KoContinueSource small;
        small.init(&transport, 9, 3, 1, 10, false);
        KoContinueSource released;
        released.init(&transport, 8, 6, 1, 1 << 20, true);
    }
    // Locals are destroyed in reverse order, so stream 6 is cleared before the source with stream
    // 0. The source initialised with false as its last argument sends no clear.
    EXPECT_EQ((std::vector<std::string>{"clear?exec_id=8&stream_id=6", "clear?exec_id=8"}), transport.requests);
    EXPECT_EQ(nullptr, last());
}

// After freeMemory has sent the clear, prepareToCache succeeds without sending another. The count
// is taken while the source still exists, so it covers these two calls and not the destructor.
TEST_F(Streams, FreeMemoryClearsOnlyOnce)
{
    KoContinueSource src;
    src.init(&transport, 8, 6, 1, 100, true);
    src.freeMemory();
    EXPECT_EQ(0, src.prepareToCache());
    EXPECT_EQ(1u, transport.requests.size());
}

// ---- uploads ----

class Uploads : public Streams {};

TEST_F(Uploads, FirstAnswerNamesTheUploadAndTheNextPiece)
{
    // The first answer holds two triples: 7, 12, 1 names the upload just made, and 7, 12, 2 names
    // the piece to send next. The first request goes out with zeros because no numbers are known
    // yet.
    transport.answers.push_back(hex("0c 1a 1f 14 0c 1a 1f 15 ff"));
    // A later answer holds one triple, the next piece. It moves nextSeq to 3 and leaves seq at the
    // 1 of the first answer.
    transport.answers.push_back(hex("0c 1a 1f 16 ff"));
    KoUpload upload(&transport);
    const Bytes one = hex("35 04 00 00 00 01");
    const Bytes two = hex("35 04 00 00 00 02 36");
    ASSERT_EQ(0, upload.writeData(one.data(), one.size(), true)) << lastText();
    ASSERT_EQ(0, upload.writeData(two.data(), two.size(), false)) << lastText();
    EXPECT_EQ(7, upload.exec);
    EXPECT_EQ(12, upload.stream);
    EXPECT_EQ(1, upload.seq);
    EXPECT_EQ(3, upload.nextSeq);
    EXPECT_EQ((std::vector<std::string>{"upload?exec_id=0&stream_id=0&seq_id=0&more=1 35 04 00 00 00 01",
                                        "upload?exec_id=7&stream_id=12&seq_id=2&more=0 35 04 00 00 00 02 36"}),
              transport.requests);
}

TEST_F(Uploads, ServiceErrorIsRetriedThenFails)
{
    // In an upload answer the error token 05 stands first, without the length 11 that leads a
    // diagnostic between pieces.
    const Bytes failing = cat({hex("05"), errorBlock("HY000", "full"), hex("ff")});
    transport.answers = {failing, failing, failing};
    KoUpload upload(&transport);
    const Bytes piece = hex("35 12");
    EXPECT_EQ(1, upload.writeData(piece.data(), piece.size(), true));
    EXPECT_EQ(2, transport.reconnects);
    // Two requests and two reconnects: the second reconnect is refused by the spent budget, so the
    // third answer is not asked for.
    EXPECT_EQ(2u, transport.requests.size());
}

struct BadUpload {
    const char* name;
    const char* bytes;
    const char* detail;
};

// An answer must name the upload and close with ff. The numbers alone, or nothing at all, are
// incomplete; ff alone is complete but names no upload; in numbers_cut the second number is
// missing.
const BadUpload kBadUploads[] = {
    {"without_end_token", "0c 1a 1f 14", "Upload response incomplete"},
    {"empty", "", "Upload response incomplete"},
    {"no_upload_named", "ff", "Upload response names no upload"},
    {"numbers_cut", "0c 1a", "Invalid compressed length"},
};

class BadUploads : public Uploads, public ::testing::WithParamInterface<BadUpload> {};

TEST_P(BadUploads, AreRefusedAsServiceDataErrors)
{
    const BadUpload& c = GetParam();
    transport.answers.push_back(hex(c.bytes));
    KoUpload upload(&transport);
    const Bytes piece = hex("35 12");
    EXPECT_EQ(1, upload.writeData(piece.data(), piece.size(), true));
    EXPECT_TRUE(lastIs(60, 1204, false));
    EXPECT_EQ(c.detail, lastText());
}

INSTANTIATE_TEST_SUITE_P(Answers, BadUploads, ::testing::ValuesIn(kBadUploads),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

TEST_F(Uploads, ExcessBytesAreAWarning)
{
    // The triple and its ff form a complete answer. The byte behind it leaves the upload
    // successful with its numbers taken over, and adds one warning.
    transport.answers.push_back(hex("0c 1a 1f 14 ff 00"));
    KoUpload upload(&transport);
    const Bytes piece = hex("35 12");
    ASSERT_EQ(0, upload.writeData(piece.data(), piece.size(), false));
    EXPECT_EQ(7, upload.exec);
    ASSERT_EQ(1u, list.getCount());
    EXPECT_TRUE(lastIs(2, 1204, true));
    EXPECT_EQ("Excess upload response", lastText());
}

TEST_F(Uploads, AnUnknownTokenIsRefused)
{
    // Tokens are plain bytes, not shifted like lengths, so 63 is reported as 99. A valid triple
    // follows, but the upload still fails at offset 0, and the count of one shows that no further
    // error is posted.
    transport.answers.push_back(hex("63 0c 1a 1f 14 ff"));
    KoUpload upload(&transport);
    const Bytes piece = hex("35 12");
    EXPECT_EQ(1, upload.writeData(piece.data(), piece.size(), false));
    ASSERT_EQ(1u, list.getCount());
    EXPECT_TRUE(lastIs(60, 1204, false));
    EXPECT_EQ("Unknown token (byte 99) at offset 0 of the 6-byte upload response", lastText());
}

} // namespace
