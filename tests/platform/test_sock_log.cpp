// The socket base's traffic log: header lines, the three-column dump, the
// EBCDIC column, log options, the numbered log file and the trace sink.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kosock.h"
#include "platform/kotrace.h"
#include "test_file_util.h"

namespace {

// Exercises a socket's log without any network: the log cases build a LogSock, whose transfers do
// nothing, switch logging on and pass it data or messages directly. The output lands in a numbered
// file in the current directory or, once a sink is set, in a RecordingSink, and is compared with
// the expected text. Cases that may create files use the SockLog fixture, which moves the process
// into a temporary directory and back. The clock is fixed to this stamp so that header lines can
// be compared in full.
const char kStamp[] = "2026-12-13 23:59:59.123456 ";

// sizeof counts the terminating null, so 28 bytes are copied: 27 characters, including the
// trailing space, and the null. The buffer behind out must have room for them.
void fixedClock(char* out) { std::memcpy(out, kStamp, sizeof kStamp); }

// The base with its transfers stubbed: only the log is under test.
class LogSock : public KoSock {
public:
    // The copying constructor below sets no clock itself, so the tests of copies search for a
    // piece of text and don't compare whole stamped lines.
    LogSock() { setClock(fixedClock); }
    // With take 1 the new socket takes the log file away from the source; with 0 the source keeps
    // its own and the copy gets another descriptor.
    LogSock(LogSock* from, int take) : KoSock(from, take) {}
    using KoSock::openPipe;
    // This override would hide the base's other openPipe overloads without the using declaration
    // above it.
    int openPipe(unsigned short, const KoWChar*, const unsigned char*, const KoWChar*, int) override { return 0; }
    int closePipe() override { return 0; }
    int writePipe(const unsigned char*, unsigned long, int) override { return 0; }
    int readPipe(unsigned char*, unsigned long, unsigned long*, int) override { return 0; }
    void reset() override {}
};

// Collects the log in memory. Each flush records how long the text was at that moment, which lets
// a test tell whether a dump had been written completely before it was flushed.
class RecordingSink : public KoTracing {
public:
    int open(const unsigned char*) override { return 0; }
    using KoTracing::write;
    int write(const unsigned char* data, unsigned long length) override
    {
        // The length is passed along because the data may hold zero bytes and need not end with
        // one.
        text.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }
    int close() override { return 0; }
    int flush() override
    {
        flushedAt.push_back(text.size());
        return 0;
    }
    std::string text;
    std::vector<std::size_t> flushedAt;
};

// Runs each case in a private current directory.
class SockLog : public ::testing::Test {
protected:
    // Log files get fixed names such as 0.out in the current directory, so cases sharing a
    // directory would shift each other's numbers. The ASSERTs stop the setup before a later step
    // relies on a failed one.
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
        ASSERT_EQ(0, chdir(dir.path().c_str()));
    }
    // Runs before the members are destroyed, so the process has already left the temporary
    // directory when dir goes away.
    void TearDown() override { ASSERT_EQ(0, chdir(previous)); }

    std::string logText(const std::string& name = "0.out") { return TempDir::read(dir.file(name)); }

    TempDir dir;
    ErrorListScope errors;
    char previous[4096] = {};
};

// Takes numbers because a string built from a literal would end at the first zero byte, and the
// golden dump has one in its middle.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// Logs data as sent without sending it. The size comes from the string, so embedded zero bytes are
// logged too.
void send(KoSock& s, const std::string& data)
{
    s.logDataStream(reinterpret_cast<const unsigned char*>(data.data()), data.size(), KO_SOCKLOG_SENT, 0);
}

TEST_F(SockLog, TwentyByteSendGolden)
{
    {
        LogSock s;
        ASSERT_EQ(0, s.setLogging(1));
        send(s, bytes({0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x00, 0x7F, 0x80, 0xC1, 0x41, 0xF1, 0x40, 0x81, 0x5B, 0x20,
                       0x7E, 0xE9, 0xD1, 0x91, 0xA2}));
    }
    // Twenty bytes make one full line of 16 and one of 4. The 12 missing bytes are filled with
    // three spaces each in the hex column and one each in the text columns, so the tabs stay
    // aligned. 7F appears unchanged in the ASCII column, while 00 and 80 become full stops.
    const std::string expected = std::string(kStamp) +
                                 "Sending 20 bytes\n"
                                 "48 65 6C 6C 6F 00 7F 80 C1 41 F1 40 81 5B 20 7E \t"
                                 "Hello.\x7F..A.@.[ ~\t"
                                 "..%%?.\".A.1 a$.=\n"
                                 "E9 D1 91 A2 " +
                                 std::string(12 * 3, ' ') + "\t....            \tZJjs            \n\n";
    EXPECT_EQ(expected, logText());
}

// lines is the length divided by 16 and rounded up: 17 gives 2, and 0 gives none.
struct LengthCase {
    unsigned long length;
    int lines;
};

class SockLogLengths : public SockLog, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(SockLogLengths, OneDumpLinePerSixteenBytes)
{
    const LengthCase& c = GetParam();
    {
        LogSock s;
        ASSERT_EQ(0, s.setLogging(1));
        send(s, std::string(c.length, 'a'));
    }
    const std::string text = logText();
    const std::string header = std::string(kStamp) + "Sending " + std::to_string(c.length) + " bytes\n";
    // Finding the header at position 0 also guarantees that the substr below starts within the
    // text.
    ASSERT_EQ(0u, text.find(header));
    // For 17 bytes the body is 2 * 83 + 1 = 167 characters; for 0 bytes it is the empty line
    // alone.
    const std::string body = text.substr(header.size());
    // Each line: 48 + tab + 16 + tab + 16 + line feed; then one empty line.
    EXPECT_EQ(static_cast<std::size_t>(c.lines) * 83 + 1, body.size());
    EXPECT_EQ('\n', body.back());
}

// The lengths lie around the multiples of 16, where a line is just filled or a new one begins.
INSTANTIATE_TEST_SUITE_P(Lengths, SockLogLengths,
                         ::testing::Values(LengthCase{0, 0}, LengthCase{1, 1}, LengthCase{15, 1}, LengthCase{16, 1},
                                           LengthCase{17, 2}, LengthCase{32, 2}, LengthCase{33, 3}));

// The same byte is read in two codes: C1 is a full stop in the ASCII column but 'A' in the EBCDIC
// one, and 41 is the reverse.
struct ByteCase {
    unsigned char byte;
    char ascii;
    char ebcdic;
};

class SockLogBytes : public SockLog, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(SockLogBytes, AsciiAndEbcdicColumns)
{
    const ByteCase& c = GetParam();
    {
        LogSock s;
        s.setLogOptions(0);
        ASSERT_EQ(0, s.setLogging(1));
        send(s, std::string(1, static_cast<char>(c.byte)));
    }
    const std::string text = logText();
    // The header line has no tab, so the first one ends the hex column. The ASCII column starts
    // right after it, and the EBCDIC column 17 characters later, past 16 characters and a tab.
    const std::size_t firstTab = text.find('\t');
    ASSERT_NE(std::string::npos, firstTab);
    EXPECT_EQ(c.ascii, text[firstTab + 1]);
    EXPECT_EQ(c.ebcdic, text[firstTab + 1 + 16 + 1]);
}

INSTANTIATE_TEST_SUITE_P(Bytes, SockLogBytes,
                         ::testing::Values(ByteCase{0x00, '.', '.'}, ByteCase{0x7F, 0x7F, '"'},
                                           ByteCase{0x80, '.', '.'}, ByteCase{0xC1, '.', 'A'},
                                           ByteCase{0x41, 'A', '.'}, ByteCase{0x20, ' ', '.'},
                                           ByteCase{0x1F, '.', '.'}, ByteCase{0xFF, '.', '.'}));

// The whole EBCDIC table, row by row; every byte not listed is a full stop.
TEST(SockEbcdic, TableAsGiven)
{
    char expected[256];
    std::memset(expected, '.', sizeof expected);
    // Both ends of a row are included: 4C to 50 covers five codes, matched in order with "<(+|&".
    const struct {
        int from, to;
        const char* ascii;
    } rows[] = {{0x40, 0x40, " "},       {0x4C, 0x50, "<(+|&"},     {0x5A, 0x5E, "!$*);"}, {0x60, 0x61, "-/"},
                {0x6B, 0x6F, ",%_>?"},   {0x7A, 0x7F, ":#@'=\""},   {0x81, 0x89, "abcdefghi"},
                {0x91, 0x99, "jklmnopqr"}, {0xA2, 0xA9, "stuvwxyz"}, {0xB9, 0xB9, "`"},
                {0xC1, 0xC9, "ABCDEFGHI"}, {0xD1, 0xD9, "JKLMNOPQR"}, {0xE2, 0xE9, "STUVWXYZ"},
                {0xF0, 0xF9, "0123456789"}};
    for (const auto& r : rows) {
        // A row whose text doesn't fit its range stops the test here, before the loop below could
        // read past the end of the text.
        ASSERT_EQ(static_cast<std::size_t>(r.to - r.from + 1), std::strlen(r.ascii));
        for (int b = r.from; b <= r.to; ++b)
            expected[b] = r.ascii[b - r.from];
    }
    // b is an int because an unsigned char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(expected[b], static_cast<char>(KoSock::KoEbcdicToAscii(static_cast<unsigned char>(b))))
            << "byte " << b;
}

// length and other change meaning with kind. For kind 1 they are the bytes read and the bytes
// requested; for kinds 2, 3, 5 and 6 they are the old and new buffer sizes; for 8 and 9 they are
// the desired and actual sizes.
struct KindCase {
    int kind;
    unsigned long length;
    long other;
    const char* header;
    // True for kinds 5, 7 and 9, the send buffer messages that don't report a failure; the dump's
    // column titles follow those.
    bool columnHeader;
};

class SockLogKinds : public SockLog, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SockLogKinds, HeaderTextsWithAndWithoutStamp)
{
    const KindCase& c = GetParam();
    for (int options : {static_cast<int>(KO_SOCKLOG_TIMESTAMP), 0}) {
        // A new sink and socket for each round keep the first round's text out of the second
        // comparison.
        RecordingSink sink;
        LogSock s;
        s.setSink(&sink);
        s.setLogOptions(options);
        // Many rows pass a length of 100 with a literal of three characters, so dumping that many
        // bytes would read past its end.
        ASSERT_EQ(0, s.setLogging(2));  // headers only
        s.logDataStream(reinterpret_cast<const unsigned char*>("xyz"), c.length, c.kind, c.other);
        std::string expected = options ? kStamp : "";
        expected += c.header;
        if (c.columnHeader)
            expected += kKoSockColumnHeader;
        EXPECT_EQ(expected, sink.text) << "options " << options;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SockLogKinds,
    ::testing::Values(KindCase{0, 3, 0, "Sending 3 bytes\n", false},
                      KindCase{1, 3, 100, "Reading 3 bytes (requested 100)\n", false},
                      KindCase{2, 100, 200, "Changed SO_RCVBUF from 100 to 200\n", false},
                      KindCase{3, 100, 200, "Failed to change SO_RCVBUF from 100 to 200\n", false},
                      KindCase{4, 100, 0, "SO_RCVBUF is 100\n", false},
                      KindCase{5, 100, 200, "Changed SO_SNDBUF from 100 to 200\n", true},
                      KindCase{6, 100, 200, "Failed to change SO_SNDBUF from 100 to 200\n", false},
                      KindCase{7, 100, 0, "SO_SNDBUF is 100\n", true},
                      KindCase{8, 100, 200, "100 desired, SO_RCVBUF is 200, \n", false},
                      KindCase{9, 100, 200, "100 desired. SO_SNDBUF is 200\n", true}));

TEST(SockLogHeader, ColumnHeaderIsSeventyFourBytes)
{
    const std::string h = kKoSockColumnHeader;
    EXPECT_EQ(74u, h.size());
    // "HEX" is padded to 48 characters, three per dumped byte, and "ASCII" to 16, so the titles
    // stand above their columns. The sum is 48 + 1 + 16 + 1 + 6 + 2 = 74.
    EXPECT_EQ("HEX" + std::string(45, ' ') + "\tASCII" + std::string(11, ' ') + "\tEBCDIC\n\n", h);
}

// Option 2 silences reads and the buffer messages, option 4 silences writes.
TEST_F(SockLog, OptionsSuppressTheirKinds)
{
    // The options combine as bits: 6 is 2 and 4 together and silences both kind 0 and kind 1.
    // Option 4 leaves the receive buffer message of kind 8 alone.
    struct {
        int options;
        int kind;
        bool logged;
    } cases[] = {{2, 0, true},  {2, 1, false}, {2, 4, false}, {2, 9, false}, {4, 0, false},
                 {4, 1, true},  {4, 8, true},  {6, 0, false}, {6, 1, false}, {0, 1, true}};
    for (const auto& c : cases) {
        RecordingSink sink;
        LogSock s;
        s.setSink(&sink);
        s.setLogOptions(c.options);
        ASSERT_EQ(0, s.setLogging(1));
        s.logDataStream(reinterpret_cast<const unsigned char*>("abc"), 3, c.kind, 3);
        EXPECT_EQ(c.logged, !sink.text.empty()) << "options " << c.options << " kind " << c.kind;
    }
}

TEST_F(SockLog, HeadersOnlyWritesNoDump)
{
    {
        LogSock s;
        // Without the stamp option the whole file can be compared as plain text.
        s.setLogOptions(0);
        ASSERT_EQ(0, s.setLogging(2));
        send(s, "secret-free data");
        s.logDataStream(reinterpret_cast<const unsigned char*>("reply"), 5, KO_SOCKLOG_RECEIVED, 64);
    }
    EXPECT_EQ("Sending 16 bytes\nReading 5 bytes (requested 64)\n", logText());
}

TEST_F(SockLog, LoggingOffWritesNothing)
{
    RecordingSink sink;
    LogSock s;
    // With a sink attached, anything written in spite of the setting would show up in its text.
    s.setSink(&sink);
    EXPECT_EQ(0, s.setLogging(0));
    send(s, "data");
    s.logMessage("text", 1);
    EXPECT_EQ("", sink.text);
}

TEST_F(SockLog, MessagesWithAndWithoutNumbers)
{
    RecordingSink sink;
    LogSock s;
    s.setSink(&sink);
    ASSERT_EQ(0, s.setLogging(1));
    s.logMessage("plain.", 0);
    s.logMessage("stamped.", 1);
    s.logMessageWithNum("The number: ", -27, 1);
    s.logMessageWithNum("\nbyteswritten: ", 0, 0);
    // logMessage adds no line feed, while logMessageWithNum ends with one. The empty line after
    // -27 comes from the line feed that opens the next text. The last argument of each call
    // decides about the stamp.
    EXPECT_EQ(std::string("plain.") + kStamp + "stamped." + kStamp + "The number: -27\n\nbyteswritten: 0\n",
              sink.text);
    // One flush for each of the four messages.
    EXPECT_EQ(4u, sink.flushedAt.size());
}

// The owner's filter masks secrets before they reach the log.
const unsigned char* maskPassword(void* context, const unsigned char* data, unsigned long length)
{
    // The context is the string given to setDumpFilter. It holds the masked copy, so it must live
    // as long as the socket may log.
    std::string* masked = static_cast<std::string*>(context);
    masked->assign(reinterpret_cast<const char*>(data), length);
    const std::size_t at = masked->find("PWD=");
    // Null means that nothing was changed, and the original data is logged.
    if (at == std::string::npos)
        return nullptr;
    // In "UID=me;PWD=hunter2;" the match is at 7, so stars replace positions 11 to 17 and stop at
    // the semicolon. The masked text must keep its length, because only a pointer is returned and
    // no new length.
    for (std::size_t i = at + 4; i < masked->size() && (*masked)[i] != ';'; ++i)
        (*masked)[i] = '*';
    return reinterpret_cast<const unsigned char*>(masked->data());
}

TEST_F(SockLog, DumpFilterMasksSecrets)
{
    std::string scratch;
    RecordingSink sink;
    LogSock s;
    s.setSink(&sink);
    s.setDumpFilter(maskPassword, &scratch);
    ASSERT_EQ(0, s.setLogging(1));
    send(s, "UID=me;PWD=hunter2;");
    send(s, "no secret here");
    EXPECT_EQ(std::string::npos, sink.text.find("hunter2"));
    EXPECT_EQ(std::string::npos, sink.text.find("68 75 6E")) << "the secret's bytes are in the hex column";
    // The first dump line ends after 16 bytes, 11 of them up to the second equals sign. Only five
    // of the seven stars fit there, and the search asks for four.
    EXPECT_NE(std::string::npos, sink.text.find("UID=me;PWD=****"));
    EXPECT_NE(std::string::npos, sink.text.find("no secret here"));
    // The copy logs without a setLogging call of its own, so it takes over the logging mode but
    // not the filter. A copy that needs masking has to be given the filter again.
    LogSock copy(&s, 0);
    copy.setSink(&sink);
    sink.text.clear();
    send(copy, "PWD=x;");
    EXPECT_NE(std::string::npos, sink.text.find("PWD=x;")) << "a copy does not take the filter";
}

TEST_F(SockLog, NextFreeNumberAndPrivateMode)
{
    dir.write("0.out", "old");
    dir.write("1.out", "old");
    LogSock s;
    ASSERT_EQ(0, s.setLogging(1));
    send(s, "x");
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("2.out").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ("old", logText("0.out"));
    EXPECT_EQ("old", logText("1.out"));
    // s is still open here, so the dump has to be in the file by the time send returns.
    EXPECT_NE(std::string::npos, logText("2.out").find("Sending 1 bytes"));
    // Logging again keeps the same file; a second socket takes the next.
    ASSERT_EQ(0, s.setLogging(1));
    LogSock t;
    ASSERT_EQ(0, t.setLogging(1));
    EXPECT_EQ(0, stat(dir.file("3.out").c_str(), &st));
    // Had the repeated setLogging on s opened another file, it would have taken 3.out and pushed t
    // on to 4.out.
    EXPECT_NE(0, stat(dir.file("4.out").c_str(), &st));
}

TEST_F(SockLog, SymbolicLinkIsNotFollowed)
{
    dir.write("0.out", "old");
    dir.write("1.out", "old");
    const std::string target = dir.file("victim");
    // The link dangles: its target doesn't exist, so an open that followed it would create the
    // target.
    ASSERT_EQ(0, symlink(target.c_str(), dir.file("2.out").c_str()));
    {
        LogSock s;
        ASSERT_EQ(0, s.setLogging(1));
        send(s, "x");
    }
    struct stat st;
    // lstat looks at the name itself without following links, so the checks below can tell the
    // link from its target.
    EXPECT_NE(0, lstat(target.c_str(), &st)) << "the link's target was created";
    ASSERT_EQ(0, lstat(dir.file("2.out").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The link counts as a taken number, so the log moves on to the next one.
    EXPECT_NE(std::string::npos, logText("3.out").find("Sending 1 bytes"));
}

TEST_F(SockLog, SinkTakesEverythingAndEachDumpFlushes)
{
    RecordingSink sink;
    LogSock s;
    s.setSink(&sink);
    ASSERT_EQ(0, s.setLogging(1));
    send(s, "first");
    const std::size_t afterFirst = sink.text.size();
    send(s, std::string(20, 'b'));
    EXPECT_TRUE(dir.entries().empty()) << "no log file with a sink";
    ASSERT_EQ(2u, sink.flushedAt.size());
    // The first flush came when the text had its full length after the first send, so the dump was
    // complete before it was flushed.
    EXPECT_EQ(afterFirst, sink.flushedAt[0]);
    EXPECT_EQ(sink.text.size(), sink.flushedAt[1]);
}

TEST_F(SockLog, SettingASinkThenLoggingClosesTheFile)
{
    RecordingSink sink;
    LogSock s;
    ASSERT_EQ(0, s.setLogging(1));
    EXPECT_GE(s.getLogFile(), 0);
    s.setSink(&sink);
    ASSERT_EQ(0, s.setLogging(1));
    // After the second setLogging the socket holds no file, and the data sent next reaches the
    // sink alone.
    EXPECT_EQ(-1, s.getLogFile());
    send(s, "to the sink");
    EXPECT_NE(std::string::npos, sink.text.find("to the sink"));
    EXPECT_EQ("", logText());
}

TEST_F(SockLog, TakingCopyOwnsTheFile)
{
    LogSock s;
    ASSERT_EQ(0, s.setLogging(1));
    // Kept in a variable because s reports -1 once the taker has the file.
    const int fd = s.getLogFile();
    {
        LogSock taker(&s, 1);
        EXPECT_EQ(-1, s.getLogFile());
        EXPECT_EQ(fd, taker.getLogFile());
        send(taker, "by the taker");
        EXPECT_EQ(1, taker.isLogging());
    }
    // fcntl fails on a closed descriptor. s still exists at this point, so it was the taker's
    // destructor that closed the file.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "the taker closed the file";
    EXPECT_NE(std::string::npos, logText().find("by the taker"));
}

TEST_F(SockLog, PlainCopyWritesTheSameFileThroughItsOwnDescriptor)
{
    LogSock s;
    ASSERT_EQ(0, s.setLogging(1));
    {
        LogSock copy(&s, 0);
        EXPECT_GE(copy.getLogFile(), 0);
        EXPECT_NE(s.getLogFile(), copy.getLogFile());
        send(copy, "from the copy");
    }
    // Destroying the copy closes only the copy's descriptor, so the original can go on logging.
    EXPECT_NE(-1, fcntl(s.getLogFile(), F_GETFD)) << "the original's file is still open";
    send(s, "from the original");
    const std::string text = logText();
    // The later write must follow the copy's text and not overwrite it, as would happen if each
    // descriptor wrote from its own position at the start of the file.
    EXPECT_LT(text.find("from the copy"), text.find("from the original"));
}

TEST_F(SockLog, UncreatableFileFailsSetLogging)
{
    // A removed current directory: nothing can be created in it.
    const std::string gone = dir.file("gone");
    ASSERT_EQ(0, mkdir(gone.c_str(), 0700));
    // TearDown can still leave the removed directory, because getcwd gave it an absolute path to
    // return to.
    ASSERT_EQ(0, chdir(gone.c_str()));
    ASSERT_EQ(0, rmdir(gone.c_str()));
    LogSock s;
    EXPECT_NE(0, s.setLogging(1));
    EXPECT_EQ(-1, s.getLogFile());
    // The failure is reported in the error list as well as through the return value.
    EXPECT_GT(errors.count(), 0u);
}

// The LogSock constructor sets only the clock, so the values checked are the base's own. Logging
// is never switched on, so no private directory is needed.
TEST(SockBase, Defaults)
{
    LogSock s;
    EXPECT_EQ(0, s.isLogging());
    EXPECT_EQ(KO_SOCKLOG_TIMESTAMP, s.getLogOptions());
    EXPECT_EQ(nullptr, s.getSink());
    EXPECT_EQ(1, s.getReportErrors());
    EXPECT_EQ(0, s.isConnected());
    EXPECT_EQ(KO_PROTOCOL_NONE, s.getProtocolKind());
    EXPECT_EQ(0, s.getTimeout());
    EXPECT_EQ(-1, s.getLogFile());
}

} // namespace
