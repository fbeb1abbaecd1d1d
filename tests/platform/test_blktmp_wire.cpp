// The block store's socket streaming: receives appended across block and
// file boundaries, repeated and closing receives, and sends from every part
// of the store with the underflow error when the data ends first.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "platform/blktmpfile.h"
#include "platform/kosock.h"

namespace {

// A socket that plays a script of receives and keeps what is sent.
class ScriptSock : public KoSock {
public:
    // One scripted answer. A non-zero rc is returned as it is, without data; with 0 the bytes are
    // handed out, over several reads if the caller asks for less.
    struct Receive {
        int rc;
        std::string bytes;
    };
    using KoSock::openPipe;
    int openPipe(unsigned short, const KoWChar*, const unsigned char*, const KoWChar*, int) override { return 0; }
    int closePipe() override { return 0; }
    // The bytes are recorded before the failure is reported, so sent and writes also include a
    // send that was refused.
    int writePipe(const unsigned char* data, unsigned long length, int) override
    {
        sent.append(reinterpret_cast<const char*>(data), length);
        ++writes;
        return failWrites ? 1 : 0;
    }
    int readPipe(unsigned char* buffer, unsigned long size, unsigned long* received, int flag) override
    {
        ++reads;
        largestAsked = size > largestAsked ? size : largestAsked;
        lastFlag = flag;
        *received = 0;
        // An exhausted script answers -3, the code the store takes as the peer closing, so a store
        // that reads too often comes to an end instead of waiting.
        if (script.empty())
            return -3;
        Receive& r = script.front();
        if (r.rc != 0) {
            const int rc = r.rc;
            script.pop_front();
            return rc;
        }
        // Gives no more than was asked and keeps the rest at the front of the script. Asked for
        // 32768 of a 39900-byte receive, it hands out 32768 and leaves 7132 for the next read.
        const unsigned long n = r.bytes.size() < size ? r.bytes.size() : size;
        std::memcpy(buffer, r.bytes.data(), n);
        *received = n;
        r.bytes.erase(0, n);
        if (r.bytes.empty())
            script.pop_front();
        return 0;
    }
    void reset() override {}

    std::deque<Receive> script;
    std::string sent;
    int reads = 0;
    int writes = 0;
    unsigned long largestAsked = 0;
    int lastFlag = -1;
    bool failWrites = false;
};

// Since 7 is odd, the bytes run through all 256 values before they repeat, so a lost, doubled or
// shifted byte shows up in a comparison. Seed 3 gives 3, 10, 17 and so on.
std::string pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return s;
}

class BlkWire : public ::testing::Test {
protected:
    // Posted errors go to the fixture's own list, which the tests count. TearDown gives it up
    // again while the list still exists, so the keeper is not left with a pointer to a destroyed
    // object.
    void SetUp() override { KoErrorKeeper::setErrorList(&list); }
    void TearDown() override { KoErrorKeeper::giveUpErrorList(); }
    std::string contents(BlkTmpFile& f)
    {
        std::string out(f.size, '\0');
        EXPECT_EQ(0, f.read(0, &out[0], f.size));
        return out;
    }
    KoErrorList list{nullptr, 0};
};

TEST_F(BlkWire, ReceivesSpillIntoTheFileInPiecesOfAtMost32768)
{
    BlkTmpFile f(4096);
    ASSERT_EQ(0, f.initialize(1));
    const std::string data = pattern(40000, 3);
    ScriptSock s;
    // -2 means nothing has arrived yet: the store must ask again, counting neither data nor an
    // error. It appears before the first bytes and again in the middle.
    s.script.push_back({-2, ""});
    s.script.push_back({0, data.substr(0, 100)});
    s.script.push_back({-2, ""});
    s.script.push_back({0, data.substr(100)});
    int closed = 0;
    ASSERT_EQ(0, f.appendFromWire(&s, data.size(), 0, 5, &closed));
    EXPECT_EQ(0, closed);
    EXPECT_EQ(32768u, s.largestAsked);
    EXPECT_EQ(5, s.lastFlag);
    EXPECT_EQ(data.size(), f.size);
    // 40000 bytes do not fit in blocks of 4096, so a file must have been created; with small
    // contents the checks would not reach the spilling.
    EXPECT_NE(nullptr, f.filePath);
    EXPECT_EQ(data, contents(f));
    EXPECT_EQ(0u, list.getCount());
}

struct CloseCase {
    const char* label;
    int rc;               // the receive after the first 10 bytes
    bool withClosed;
    int result;
    int closed;
};

class BlkWireClose : public BlkWire, public ::testing::WithParamInterface<CloseCase> {};

// With an output for it, a peer that closes (-3) is a normal end: the result is 0 and closed
// becomes 1. Without one the caller could not learn of it, so the same code gives result 1. Any
// other code in the table fails either way and leaves closed at 0.
TEST_P(BlkWireClose, PeerClosingOrFailing)
{
    const CloseCase& c = GetParam();
    BlkTmpFile f(64);
    ASSERT_EQ(0, f.initialize(1));
    ScriptSock s;
    s.script.push_back({0, pattern(10, 1)});
    s.script.push_back({c.rc, ""});
    int closed = 0;
    EXPECT_EQ(c.result, f.appendFromWire(&s, 100, 0, 0, c.withClosed ? &closed : nullptr));
    EXPECT_EQ(c.closed, closed);
    // What arrived before stays.
    EXPECT_EQ(10u, f.size);
}

INSTANTIATE_TEST_SUITE_P(
    Receives, BlkWireClose,
    ::testing::Values(CloseCase{"ClosedReported", -3, true, 0, 1}, CloseCase{"ClosedWithoutOutput", -3, false, 1, 0},
                      CloseCase{"Failed", -1, true, 1, 0}, CloseCase{"FailedOtherCode", 7, true, 1, 0}),
    [](const ::testing::TestParamInfo<CloseCase>& p) { return std::string(p.param.label); });

struct SendCase {
    const char* label;
    size_t offset, length;
};

class BlkWireSend : public BlkWire, public ::testing::WithParamInterface<SendCase> {};

// 3 x 256 bytes in a store of 256-byte blocks: the file, the other block and
// the current block each hold a part.
TEST_P(BlkWireSend, SendsFromEveryPartOfTheStore)
{
    const SendCase& c = GetParam();
    BlkTmpFile f(256);
    ASSERT_EQ(0, f.initialize(1));
    const std::string data = pattern(3 * 256, 9);
    ASSERT_EQ(0, f.append(data.data(), data.size()));
    ASSERT_EQ(256u, f.fileLength);
    ScriptSock s;
    // The range from 200 with length 400 takes 56 bytes from the file, 256 from the other block
    // and 88 from the current one. Length 0 at offset 768, the very end, is a valid request that
    // sends nothing.
    ASSERT_EQ(0, f.writeToWire(c.offset, &s, c.length, 0));
    EXPECT_EQ(data.substr(c.offset, c.length), s.sent);
    EXPECT_EQ(0u, list.getCount());
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, BlkWireSend,
    ::testing::Values(SendCase{"Whole", 0, 768}, SendCase{"InsideTheFile", 10, 100},
                      SendCase{"AcrossFileAndBlocks", 200, 400}, SendCase{"CurrentBlockOnly", 600, 168},
                      SendCase{"Nothing", 768, 0}),
    [](const ::testing::TestParamInfo<SendCase>& p) { return std::string(p.param.label); });

TEST_F(BlkWire, DataEndingFirstIsAnUnderflow)
{
    BlkTmpFile f(256);
    ASSERT_EQ(0, f.initialize(1));
    const std::string data = pattern(300, 2);
    ASSERT_EQ(0, f.append(data.data(), data.size()));
    ScriptSock s;
    // The store holds 300 bytes, so of the 100 asked for from offset 250 only 50 exist.
    EXPECT_EQ(1, f.writeToWire(250, &s, 100, 0));
    // What there was went out before the error.
    EXPECT_EQ(data.substr(250), s.sent);
    ASSERT_EQ(1u, list.getCount());
    EXPECT_EQ(KO_MSG_NET_WRITE_UNDERFLOW, list.getErrorAt(0)->getMessageNumber());
    // A failing send stops at once, with the socket's error.
    ScriptSock broken;
    broken.failWrites = true;
    EXPECT_EQ(1, f.writeToWire(0, &broken, 300, 0));
    // A count of 1 shows that the store did not go on to another part after the refused send.
    EXPECT_EQ(1, broken.writes);
}

}  // namespace
