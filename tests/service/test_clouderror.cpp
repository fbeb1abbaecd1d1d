// Error and warning blocks: the posted diagnostic, component names, cut
// texts, the transaction time-out, and the diagnostics-only response loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/ramgbvar.h"
#include "odbc/diag/odbcstate.h"
#include "service/clouderror.h"
#include "service/cloudreader.h"
#include "service/cloudresponse.h"
#include "wire_support.h"

using namespace wiretest;

namespace {

// Builds the body of an error or warning block in the order processError reads it: four integers,
// then state and message. The token byte that announces a block in a response is not part of it;
// statusResponse puts that in front itself.
Bytes block(std::int64_t native, std::int64_t kind, std::int64_t row, std::int64_t column, const std::string& state,
            const std::string& message)
{
    Bytes out;
    putInt(out, native);
    putInt(out, kind);
    putInt(out, row);
    putInt(out, column);
    putString(out, state);
    putString(out, message);
    return out;
}

class ErrorBlocks : public WireTest {
protected:
    void SetUp() override
    {
        WireTest::SetUp();
        context.messagePrefix = wc(prefix);
    }
    // Ends with an open bracket on purpose: processError appends the component name and the
    // closing bracket, so kind 0 gives "[Service]" before the message.
    std::u16string prefix = u"[Orvane][ODBC Tessaline driver][";
    std::u16string product = u"SQLite";
    CloudErrorContext context;
};

TEST_F(ErrorBlocks, ErrorBecomesACompleteServiceDiagnostic)
{
    Bytes data = block(1234, 0, 7, 3, "42S02", "no such table: t");
    CloudWireReader reader(data.data(), data.size());
    // The second argument sets the severity: 1 posts an error, 0 a warning. The block itself does
    // not carry it.
    ASSERT_EQ(0, processError(reader, 1, &context));
    // The reader must stand exactly behind the block, because a response loop reads the next byte
    // as a token.
    EXPECT_TRUE(reader.atEnd());
    KoError* e = last();
    ASSERT_NE(nullptr, e);
    EXPECT_FALSE(e->isWarning());
    // The record's own error number is 60, whatever the service sent. The service's SQLSTATE
    // travels beside it and comes back through getSqlState.
    EXPECT_EQ(60, e->getOdbcErrorNumber());
    EXPECT_EQ(1234, e->getNativeError());
    EXPECT_EQ(7, e->row);
    EXPECT_EQ(3, e->column);
    EXPECT_TRUE(e->flags & KoError::FLAG_SERVER);
    // Five characters of SQLSTATE and the terminating zero.
    char state[6];
    e->getSqlState(state);
    EXPECT_EQ(std::string("42S02"), state);
    EXPECT_EQ(u"[Orvane][ODBC Tessaline driver][Service]no such table: t", fromW(e->getErrorTextW()));
    EXPECT_FALSE(context.transactionTimedOut);
}

TEST_F(ErrorBlocks, WarningIsPostedAsWarning)
{
    Bytes data = block(5, 6, -1, -1, "01000", "note");
    CloudWireReader reader(data.data(), data.size());
    ASSERT_EQ(0, processError(reader, 0, &context));
    ASSERT_NE(nullptr, last());
    EXPECT_TRUE(last()->isWarning());
    EXPECT_EQ(u"[Orvane][ODBC Tessaline driver][CLOUD ACCESSOR]note", fromW(last()->getErrorTextW()));
}

TEST_F(ErrorBlocks, ComponentNameByServerKind)
{
    // The product name counts only for kinds 2 and 3, and their fallbacks differ: without it kind
    // 2 becomes "ZEQ Driver" and kind 3 "Service". Kinds outside the known range, such as 9 and
    // -1, also give "Service" instead of failing.
    struct Case {
        int kind;
        bool withProduct;
        const char16_t* name;
    } cases[] = {
        {0, true, u"Service"},          {1, true, u"Service"},         {4, true, u"Service"},
        {8, true, u"Service"},          {9, false, u"Service"},        {-1, true, u"Service"},
        {2, true, u"SQLite"},           {2, false, u"ZEQ Driver"},     {3, true, u"SQLite"},
        {3, false, u"Service"},         {5, false, u"ONPREMISE SERVER"}, {6, false, u"CLOUD ACCESSOR"},
        {7, false, u"CLOUD CONNECTOR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Set anew in each round, since the context is shared and a product name left from the
        // round before would change the fallback cases.
        context.productName = c.withProduct ? wc(product) : nullptr;
        Bytes data = block(1, c.kind, -1, -1, "HY000", "m");
        CloudWireReader reader(data.data(), data.size());
        ASSERT_EQ(0, processError(reader, 1, &context));
        // The list is not cleared between rounds, so it grows by each case and only the newest
        // record belongs to this one.
        EXPECT_EQ(prefix + c.name + u"]m", fromW(last()->getErrorTextW()));
    }
}

TEST_F(ErrorBlocks, LongMessageIsCutWithWarningBeforeItIsPosted)
{
    // 5000 characters exceed the 4096 units that are kept of a message. The cut costs the tail of
    // the text but not the diagnostic: processError still returns 0.
    Bytes data = block(1, 0, -1, -1, "HY000", std::string(5000, 'x'));
    CloudWireReader reader(data.data(), data.size());
    ASSERT_EQ(0, processError(reader, 1, &context));
    ASSERT_EQ(2u, list.getCount());
    // The cut warning comes first and the service's diagnostic after it, so last() must be the
    // diagnostic, with prefix and component name intact.
    KoError* posted = last();
    std::u16string text = fromW(posted->getErrorTextW());
    EXPECT_EQ(prefix + u"Service]" + std::u16string(4096, u'x'), text);
    bool sawCut = false;
    for (KoSize i = 0; i < list.getCount(); ++i) {
        KoError* e = list.getErrorAt(i);
        sawCut = sawCut || (e->isWarning() && e->getMessageNumber() == 1205);
    }
    EXPECT_TRUE(sawCut);
}

TEST_F(ErrorBlocks, PrefixAndTextAreCutToTheDiagnosticBuffer)
{
    // The prefix of 4350 units leaves room for just two more: 4350 + 2 = 4352, which is
    // kCloudDiagnosticUnits - 1. So the component name is cut to "Se" and the message is lost
    // entirely, without a failure.
    std::u16string longPrefix(4350, u'p');
    context.messagePrefix = wc(longPrefix);
    Bytes data = block(1, 0, -1, -1, "HY000", "message");
    CloudWireReader reader(data.data(), data.size());
    ASSERT_EQ(0, processError(reader, 1, &context));
    std::u16string text = fromW(last()->getErrorTextW());
    EXPECT_EQ(kCloudDiagnosticUnits - 1, text.size());
    EXPECT_EQ(longPrefix + u"Se", text);
}

TEST_F(ErrorBlocks, TransactionTimeOutMarksTheConnectionOnce)
{
    // This native error makes processError keep the text and state in the context, even for a
    // warning. Only an error also sets transactionTimedOut, as the second half shows.
    Bytes warning = block(222206137, 0, -1, -1, "HYT00", "first");
    CloudWireReader r1(warning.data(), warning.size());
    ASSERT_EQ(0, processError(r1, 0, &context));
    EXPECT_FALSE(context.transactionTimedOut);
    ASSERT_NE(nullptr, context.timeoutMessage);
    EXPECT_EQ(prefix + u"Service]first", fromW(context.timeoutMessage));
    EXPECT_EQ(u"HYT00", fromW(context.timeoutState));

    // Differs from the first block in both state and message, so the checks below can tell that
    // the first report is kept and not overwritten.
    Bytes error = block(222206137, 0, -1, -1, "HY008", "second");
    CloudWireReader r2(error.data(), error.size());
    ASSERT_EQ(0, processError(r2, 1, &context));
    EXPECT_TRUE(context.transactionTimedOut);
    EXPECT_EQ(prefix + u"Service]first", fromW(context.timeoutMessage));
    EXPECT_EQ(u"HYT00", fromW(context.timeoutState));
}

TEST_F(ErrorBlocks, SkipReadsPastWithoutPosting)
{
    Bytes data = block(1, 2, 3, 4, "HY000", "skipped");
    // One byte more than the block holds. Skipping must leave it unread, hence the expected offset
    // of size - 1.
    data.push_back(CLOUD_END);
    CloudWireReader reader(data.data(), data.size());
    ASSERT_EQ(0, skipError(reader));
    EXPECT_EQ(data.size() - 1, reader.offset());
    EXPECT_EQ(0u, list.getCount());
}

TEST_F(ErrorBlocks, EveryPrefixOfABlockFailsWithoutPosting)
{
    // Carries the time-out's native error, so acting on a block before it is complete would show
    // in transactionTimedOut. The message ends in a three-byte UTF-8 character.
    Bytes data = block(222206137, 3, 12345, 2, "40001", "deadlock \xe2\x82\xac");
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A copy of exactly the cut length, so that a read past the cut leaves the allocation and
        // a memory checker can report it; within the full buffer it would go unnoticed.
        unsigned char* heap = static_cast<unsigned char*>(std::malloc(cut));
        std::copy(data.begin(), data.begin() + static_cast<long>(cut), heap);
        // Mode 0 processes the block and mode 1 skips it. Both must fail with the same decoding
        // error, so skipping checks lengths as strictly as processing.
        for (int mode = 0; mode < 2; ++mode) {
            CloudWireReader reader(heap, cut);
            EXPECT_EQ(1, mode == 0 ? processError(reader, 1, &context) : skipError(reader));
            EXPECT_TRUE(lastIs(60, 1204, false));
            clear();
        }
        EXPECT_FALSE(context.transactionTimedOut);
        std::free(heap);
    }
}

TEST_F(ErrorBlocks, OutOfMemoryLeavesTheConnectionAlone)
{
    Bytes data = block(222206137, 0, -1, -1, "HYT00", "t");
    CloudWireReader reader(data.data(), data.size());
    ramFailAllocationAfter(1);
    EXPECT_EQ(1, processError(reader, 1, &context));
    // Switched off right after the call, which confines the failure to the code under test.
    ramFailAllocationAfter(0);
    EXPECT_TRUE(list.isOutOfMemory());
    // The block is an error with the time-out's native number, so it would have marked the
    // connection had the allocation succeeded.
    EXPECT_FALSE(context.transactionTimedOut);
}

// A diagnostics-only response: warning, error, end.
Bytes statusResponse()
{
    Bytes data;
    data.push_back(CLOUD_TOK_WARNING);
    Bytes w = block(10, 0, -1, -1, "01000", "careful");
    data.insert(data.end(), w.begin(), w.end());
    data.push_back(CLOUD_TOK_ERROR);
    Bytes e = block(20, 1, -1, -1, "HY000", "failed");
    data.insert(data.end(), e.begin(), e.end());
    data.push_back(CLOUD_END);
    return data;
}

class StatusResponse : public ErrorBlocks {};

TEST_F(StatusResponse, ReadsBlocksAndTheEnd)
{
    Bytes data = statusResponse();
    // A byte behind the end token. It is ignored when excess is false; when true it adds a
    // warning, and the call still returns 0.
    data.push_back(0x13);
    for (bool excess : {false, true}) {
        clear();
        CloudWireReader reader(data.data(), data.size());
        // Starts at a value other than 0 to show that the count is set and not added to: adding
        // would give 10. The warning block is not counted, so the result is 1.
        unsigned errors = 9;
        ASSERT_EQ(0, readStatusResponse(reader, &context, "Clear results", excess, &errors));
        EXPECT_EQ(1u, errors);
        ASSERT_EQ(excess ? 3u : 2u, list.getCount());
        if (excess) {
            EXPECT_TRUE(lastIs(2, 1204, true));
            EXPECT_EQ("Excess Clear results response", lastText());
        }
    }
}

// An unknown token ends the reading: one record says which byte and where,
// nothing after it is read as tokens.
TEST_F(StatusResponse, AnUnknownTokenIsOneRecordNamingTheByteAndOffset)
{
    Bytes data = statusResponse();
    // The offset of the end token, which is where the first unknown byte lands after the insertion
    // below.
    const std::size_t at = data.size() - 1;
    data.insert(data.end() - 1, 40, 0x63);
    CloudWireReader reader(data.data(), data.size());
    unsigned errors = 0;
    EXPECT_EQ(1, readStatusResponse(reader, &context, "Clear results", false, &errors));
    // Warning, error and one record for the unknown token. Reading on would have produced more
    // records from the other 39 bytes.
    ASSERT_EQ(3u, list.getCount());
    EXPECT_TRUE(lastIs(60, 1204, false));
    EXPECT_EQ("Unknown token (byte 99) at offset " + std::to_string(at) + " of the " + std::to_string(data.size()) +
                  "-byte Clear results response",
              lastText());
}

TEST_F(StatusResponse, EveryPrefixFailsWithOneRecord)
{
    Bytes data = statusResponse();
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        SCOPED_TRACE(cut);
        unsigned char* heap = static_cast<unsigned char*>(std::malloc(cut));
        std::copy(data.begin(), data.begin() + static_cast<long>(cut), heap);
        CloudWireReader reader(heap, cut);
        unsigned errors = 0;
        EXPECT_EQ(1, readStatusResponse(reader, &context, "Transaction", false, &errors));
        // Blocks complete before the cut may already be posted, so only the newest record
        // describes the failure.
        KoError* e = last();
        ASSERT_NE(nullptr, e);
        if (e->getMessageNumber() == 1204) {
            // Cut inside a block: the decoding error.
            EXPECT_TRUE(lastIs(60, 1204, false));
        } else {
            // Cut between tokens: the answer ended before its end token.
            EXPECT_TRUE(lastIs(ODBC_08S01, 1234, false));
        }
        std::free(heap);
        clear();
    }
}

} // namespace

namespace {

// Every allocation of the status loop fails once in turn: each run either reads the
// response or stops with the memory error, and nothing leaks or is half-posted.
TEST_F(StatusResponse, EachAllocationFailingInTurn)
{
    Bytes data = statusResponse();
    bool finished = false;
    // Moves the failing allocation one further each round until a run gets through untouched. The
    // bound of 200 only keeps the loop finite; the check on finished below fails if it is reached.
    for (unsigned long n = 1; n < 200 && !finished; ++n) {
        SCOPED_TRACE(n);
        clear();
        // A fresh context each round, so nothing kept by an aborted run can influence the next.
        CloudErrorContext local;
        local.messagePrefix = wc(prefix);
        CloudWireReader reader(data.data(), data.size());
        unsigned errors = 0;
        ramFailAllocationAfter(n);
        int rc = readStatusResponse(reader, &local, "Transaction", false, &errors);
        ramFailAllocationAfter(0);
        // A run that returns 0 with the memory flag set matches neither branch; the loop simply
        // goes on to the next allocation.
        if (rc != 0) {
            EXPECT_TRUE(list.isOutOfMemory());
        } else if (!list.isOutOfMemory()) {
            EXPECT_EQ(1u, errors);
            finished = true;
        }
    }
    EXPECT_TRUE(finished);
}

} // namespace
