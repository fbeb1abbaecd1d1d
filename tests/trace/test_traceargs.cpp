// The value text of every argument kind, on ENTER and on EXIT.
#include <algorithm>

#include "trace_fixture.h"

namespace {

// Output that keeps what is written and how.
class RecordingTracing : public KoTracing {
public:
    int open(const unsigned char*) override { return 0; }
    int write(const unsigned char* data, unsigned long length) override
    {
        text.append(reinterpret_cast<const char*>(data), length);
        // One entry for each write, so a test can check the number of writes as well as their
        // sizes.
        pieces.push_back(length);
        return 0;
    }
    int close() override { return 0; }
    int flush() override
    {
        ++flushes;
        return 0;
    }
    std::string text;
    std::vector<unsigned long> pieces;
    int flushes = 0;
};

enum When { ENTER, EXIT_OK, EXIT_FAIL };

// The value text of argument index, as a block writes it.
std::string valueText(TRACESTR* r, int index, When when, RecordingTracing* sink = nullptr)
{
    // Without a caller's sink the pieces go to this local one. The sink isn't emptied first, so
    // one that is reused between calls would give back the earlier text too.
    RecordingTracing local;
    RecordingTracing& out = sink != nullptr ? *sink : local;
    char buffer[TRACE_LINE_SIZE];
    TraceLine line{&out, buffer, 0};
    pthread_mutex_lock(&mutex_writebuf);
    // ENTER and EXIT_FAIL both pass 1 and so make the same call; only EXIT_OK passes 0, and only
    // then are the values behind output pointers expected.
    HandleArgument(r, index, when == EXIT_OK ? 0 : 1, line);
    pthread_mutex_unlock(&mutex_writebuf);
    // The record is used up here, so each call needs a fresh one from makeRecord, and a test must
    // not touch it afterwards.
    std::free(r);
    // A long value has partly gone to the sink by now while its last bytes still sit in buffer, so
    // the whole text is the two joined in this order.
    return out.text + std::string(buffer, line.length);
}

void* const kHandle = reinterpret_cast<void*>(0xabc0);
// These cells live at namespace scope because the cases keep their addresses and the tests read
// them later; locals of kindCases would be gone by then.
void* kHandleCell = kHandle;
SQLINTEGER kInt32 = -7;
SQLSMALLINT kInt16 = -7;
SQLUINTEGER kUint32 = 4000000000u;
SQLUSMALLINT kUint16 = 65535;
SQLLEN kLen = -123456789;
SQLULEN kULen = 987654321u;

struct KindCase {
    const char* label;
    std::uint32_t kind;
    // Holds either a number or an address turned into one by ptr(), depending on the kind.
    std::int64_t value;
    std::string enter;   // also the text of an EXIT with -1
    std::string exitOk;
};

std::vector<KindCase> kindCases()
{
    const std::string h = " " + p16(kHandle) + "\n";
    // Kinds that point to a handle print the address of the cell first, and after a successful
    // call also the handle stored in it, in brackets.
    const std::string cell = " " + p16(&kHandleCell);
    const std::string nul = " " + p16(nullptr) + "\n";
    // The layouts differ by kind. Kinds 7, 8, 19, 20, 24 and 33 keep only the low 16 bits, so
    // 70000 prints as 70000 - 65536 = 4464, right-aligned in 11 columns with a space after it.
    // Kinds 10 and 15 print a space and then at least 8 columns, kinds 36 and 37 a space and then
    // 20. Kinds 9, 18 and 25 have no space before the address. Kind 0 gets a marker text, whereas
    // kinds 40 and 99 write nothing, not even the newline.
    std::vector<KindCase> cases = {
        {"Unknown", 0, 5, " <unknown type>\n", " <unknown type>\n"},
        {"HdbcPtr", 2, ptr(&kHandleCell), cell + "\n", cell + " ( " + p16(kHandle) + ")\n"},
        {"HenvPtr", 3, ptr(&kHandleCell), cell + "\n", cell + " ( " + p16(kHandle) + ")\n"},
        {"HstmtPtr", 5, ptr(&kHandleCell), cell + "\n", cell + " ( " + p16(kHandle) + ")\n"},
        {"SqlHandlePtr", 22, ptr(&kHandleCell), cell + "\n", cell + " ( " + p16(kHandle) + ")\n"},
        {"NullHandlePtr", 22, 0, nul, nul},
        {"Uword", 7, 65535, "      65535 \n", "      65535 \n"},
        {"UwordLow16", 7, 70000, "       4464 \n", "       4464 \n"},
        {"Sword", 8, -5, "         -5 \n", "         -5 \n"},
        {"Bool", 19, 1, "          1 \n", "          1 \n"},
        {"SqlSmallint", 20, -32768, "     -32768 \n", "     -32768 \n"},
        {"SqlInteger70000", 24, 70000, "       4464 \n", "       4464 \n"},
        {"Kind33", 33, 65535, "      65535 \n", "      65535 \n"},
        {"Ptr", 9, ptr(kHandle), p16(kHandle) + "\n", p16(kHandle) + "\n"},
        {"PtrPtr", 18, ptr(kHandle), p16(kHandle) + "\n", p16(kHandle) + "\n"},
        {"SqlPointer", 25, ptr(kHandle), p16(kHandle) + "\n", p16(kHandle) + "\n"},
        {"Sdword", 10, -3, "       -3\n", "       -3\n"},
        {"Udword", 15, 4294967295LL, " 4294967295\n", " 4294967295\n"},
        {"SdwordPtr", 11, ptr(&kInt32), " " + p16(&kInt32) + "\n", " " + p16(&kInt32) + " (-7)\n"},
        {"SqlIntegerPtr", 26, ptr(&kInt32), " " + p16(&kInt32) + "\n", " " + p16(&kInt32) + " (-7)\n"},
        {"NullSdwordPtr", 11, 0, nul, nul},
        {"SwordPtr", 12, ptr(&kInt16), " " + p16(&kInt16) + "\n", " " + p16(&kInt16) + " (-7)\n"},
        {"SqlSmallintPtr", 27, ptr(&kInt16), " " + p16(&kInt16) + "\n", " " + p16(&kInt16) + " (-7)\n"},
        {"UdwordPtr", 14, ptr(&kUint32), " " + p16(&kUint32) + "\n", " " + p16(&kUint32) + " (4000000000)\n"},
        {"UwordPtr", 17, ptr(&kUint16), " " + p16(&kUint16) + "\n", " " + p16(&kUint16) + " (65535)\n"},
        {"SqlLen", 36, -1, "                   -1\n", "                   -1\n"},
        {"SqlULen", 37, 42, "                   42\n", "                   42\n"},
        {"SqlLenPtr", 38, ptr(&kLen), " " + p16(&kLen) + "\n", " " + p16(&kLen) + " (-123456789)\n"},
        {"SqlULenPtr", 39, ptr(&kULen), " " + p16(&kULen) + "\n", " " + p16(&kULen) + " (987654321)\n"},
        {"Kind40", 40, 1, "", ""},
        {"Kind99", 99, 1, "", ""},
    };
    // These kinds carry the handle itself, so there is nothing to look up after the call and ENTER
    // and EXIT read the same.
    for (std::uint32_t k : {1u, 4u, 6u, 16u, 21u, 23u, 28u, 29u, 31u, 32u})
        cases.push_back({"Handle", k, ptr(kHandle), h, h});
    return cases;
}

class TraceKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(TraceKinds, EnterExitAndFailedExit)
{
    const KindCase& c = GetParam();
    // A lambda rather than one shared record, because valueText frees what it is given.
    auto rec = [&] { return makeRecord(1, "F", {{c.kind, "T", c.value}}); };
    EXPECT_EQ(valueText(rec(), 0, ENTER), c.enter);
    EXPECT_EQ(valueText(rec(), 0, EXIT_FAIL), c.enter);
    EXPECT_EQ(valueText(rec(), 0, EXIT_OK), c.exitOk);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, TraceKinds, ::testing::ValuesIn(kindCases()),
                         [](const ::testing::TestParamInfo<KindCase>& p) {
                             // Test names must be unique, and neither part is enough alone: the
                             // label Handle is used for ten kinds, and kind 22 has two labels.
                             return std::string(p.param.label) + std::to_string(p.param.kind);
                         });

TEST(TraceKindTable, LengthsOfTheFixedNumbers)
{
    // INT64_MIN / 2 is -4611686018427387904, 20 characters with its sign. It fills the field
    // exactly, and the leading space and the newline bring the size to 22.
    EXPECT_EQ(valueText(makeRecord(1, "F", {{36, "SQLLEN", INT64_MIN / 2}}), 0, ENTER).size(), 22u);
    // Even a single digit takes the full 11 columns, then a space and the newline: 13.
    EXPECT_EQ(valueText(makeRecord(1, "F", {{8, "SWORD", 0}}), 0, ENTER).size(), 13u);
}

// ---- text arguments ----

const char kSelect[] = "SELECT 1";

std::string pointerText(const void* p)
{
    return " " + p16(p) + " ";
}

TEST(TraceText, TerminatedAndCountedStatements)
{
    // The text is argument 1 and its length argument 2, so writing the text depends on a
    // neighbouring argument of the same record.
    auto exec = [](std::int64_t length) {
        return makeRecord(11, "SQLExecDirect", {{6, "HSTMT", 1}, {13, "UCHAR *", ptr(kSelect)}, {10, "SDWORD", length}});
    };
    // With -3, SQL_NTS, the bracket shows the value as passed, not the measured 8, and the
    // terminator is printed as part of the text. A counted length of 8 prints no terminator.
    EXPECT_EQ(valueText(exec(-3), 1, ENTER), pointerText(kSelect) + "[      -3] \"SELECT 1\\x00\"\n");
    EXPECT_EQ(valueText(exec(8), 1, ENTER), pointerText(kSelect) + "[       8] \"SELECT 1\"\n");
    EXPECT_EQ(valueText(exec(8), 1, EXIT_OK), pointerText(kSelect) + "[       8] \"SELECT 1\"\n");
    EXPECT_EQ(valueText(exec(3), 1, ENTER), pointerText(kSelect) + "[       3] \"SEL\"\n");
    EXPECT_EQ(valueText(exec(0), 1, ENTER), pointerText(kSelect) + "\n");    // 0 is not a valid length
    // The bracket's width tells the two sources apart: a length that was passed in takes 8
    // columns, one that was measured takes 3.
    EXPECT_EQ(valueText(exec(-1), 1, EXIT_OK), pointerText(kSelect) + "[  8] \"SELECT 1\"\n");  // measured
    // A null text pointer must not be followed even though the length asks for a search for the
    // terminator; a marker replaces the quoted text.
    EXPECT_EQ(valueText(makeRecord(11, "SQLExecDirect", {{6, "HSTMT", 1}, {13, "UCHAR *", 0}, {10, "SDWORD", -3}}), 1,
                        ENTER),
              pointerText(nullptr) + "[      -3] <null string pointer>\n");
}

TEST(TraceText, ControlAndHighBytesAreEscaped)
{
    static const char text[] = "a\tb\x80\xff";
    auto r = makeRecord(11, "SQLExecDirect", {{6, "HSTMT", 1}, {30, "SQLCHAR *", ptr(text)}, {10, "SDWORD", 5}});
    // Each byte outside the printable range becomes a backslash, an x and two lower-case hex
    // digits, so 5 input bytes give 14 characters between the quotes.
    EXPECT_EQ(valueText(r, 1, ENTER), pointerText(text) + "[       5] \"a\\x09b\\x80\\xff\"\n");
}

// SQLError(henv, hdbc, hstmt, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax, pcbErrorMsg).
TRACESTR* sqlError(char* state, char* message, SQLSMALLINT* length)
{
    // The record holds only addresses, so this is static to outlive the function; state, message
    // and length must likewise live until valueText has run.
    static SQLINTEGER native = 0;
    return makeRecord(10, "SQLError",
                      {{1, "HENV", 0}, {4, "HDBC", 0}, {6, "HSTMT", 1}, {13, "UCHAR *", ptr(state)},
                       {11, "SDWORD *", ptr(&native)}, {13, "UCHAR *", ptr(message)}, {8, "SWORD", 100},
                       {12, "SWORD *", ptr(length)}});
}

TEST(TraceText, SqlStateAndOutputTexts)
{
    char state[6] = "01000";
    char message[100] = "hello world";
    SQLSMALLINT length = 5;
    // The state has no length argument of its own, so its 5 characters are measured and the narrow
    // bracket is used.
    EXPECT_EQ(valueText(sqlError(state, message, &length), 3, EXIT_OK), pointerText(state) + "[  5] \"01000\"\n");
    EXPECT_EQ(valueText(sqlError(state, message, &length), 3, ENTER), pointerText(state) + "(NYI)\n");
    // The output text: the address alone until the call succeeded.
    EXPECT_EQ(valueText(sqlError(state, message, &length), 5, ENTER), pointerText(message) + "\n");
    EXPECT_EQ(valueText(sqlError(state, message, &length), 5, EXIT_FAIL), pointerText(message) + "\n");
    // The returned length decides how much is shown: 5 of the 11 characters in the buffer.
    EXPECT_EQ(valueText(sqlError(state, message, &length), 5, EXIT_OK), pointerText(message) + "[       5] \"hello\"\n");
    // A returned length beyond the buffer shows the buffer's worth.
    length = 300;
    // 300 is cut to the 100 given as the buffer size, which is also the real size of message, so
    // the read stays inside the array. The 12 characters compared are the bracket with its 8
    // columns, a space and the opening quote.
    const std::string cut = valueText(sqlError(state, message, &length), 5, EXIT_OK);
    EXPECT_EQ(cut.substr(cut.find('['), 12), "[     100] \"");
    // No returned-length pointer: measured up to the terminator.
    EXPECT_EQ(valueText(sqlError(state, message, nullptr), 5, EXIT_OK), pointerText(message) + "[ 11] \"hello world\"\n");
}

// SQLGetCursorNameW(hstmt, szCursor, cbCursorMax, pcbCursor) on a statement of a Unicode type.
TEST_F(TraceFolder, WideTextsFollowTheHandlesUnicodeType)
{
    ASSERT_EQ(openPlain(), 0);
    // Made-up addresses that serve only as keys: the Unicode type is looked up by handle value, so
    // an environment call can set it for what is later used as a statement.
    void* stmt16 = reinterpret_cast<void*>(0x9100);
    void* stmt8 = reinterpret_cast<void*>(0x9200);
    // The type is learnt when TraceReturn handles the EXIT, so both calls must be complete before
    // the texts below are formatted. Value 1 makes the handle's texts read as UTF-16, value 2 as
    // UTF-8.
    TraceReturn(hook(makeRecord(1019, "SQLSetEnvAttr", {{31, "SQLHENV", ptr(stmt16)}, {24, "SQLINTEGER", 1064}, {25, "SQLPOINTER", 1}})), 0);
    TraceReturn(hook(makeRecord(1019, "SQLSetEnvAttr", {{31, "SQLHENV", ptr(stmt8)}, {24, "SQLINTEGER", 1064}, {25, "SQLPOINTER", 2}})), 0);

    static const SQLWCHAR cursor[] = {'C', 'U', 'R', '_', '0', '1', 0};
    SQLSMALLINT length = 6;
    auto name = [&](void* stmt, std::uint32_t kind) {
        return makeRecord(17, "SQLGetCursorNameW", {{6, "HSTMT", ptr(stmt)}, {kind, "SQLWCHAR *", ptr(cursor)},
                                                    {8, "SWORD", 100}, {12, "SWORD *", ptr(&length)}}, true);
    };
    // The returned length counts characters but the bracket counts bytes: 6 units of 2 bytes give
    // 12.
    EXPECT_EQ(valueText(name(stmt16, 34), 1, EXIT_OK), pointerText(cursor) + "[      12] L\"CUR_01\"\n");
    EXPECT_EQ(valueText(name(stmt16, 34), 1, ENTER), pointerText(cursor) + "\n");

    static const SQLWCHAR cafe[] = {'c', 'a', 'f', 0x00e9, 0};
    auto exec = [&](void* stmt, const void* text) {
        return makeRecord(11, "SQLExecDirectW", {{6, "HSTMT", ptr(stmt)}, {34, "WCHAR *", ptr(text)}, {10, "SDWORD", -3}},
                          true);
    };
    // Wide text escapes a unit with four upper-case hex digits and, unlike narrow text with -3,
    // does not print the terminator.
    EXPECT_EQ(valueText(exec(stmt16, cafe), 1, ENTER), pointerText(cafe) + "[      -3] L\"caf\\x00E9\"\n");
    static const char cafe8[] = "caf\xc3\xa9";
    // The same function and argument kind, but this handle's type is 2, so the text is read as
    // bytes and printed without the L prefix, terminator included.
    EXPECT_EQ(valueText(exec(stmt8, cafe8), 1, ENTER), pointerText(cafe8) + "[      -3] \"caf\\xc3\\xa9\\x00\"\n");
    // Masked secrets stay masked.
    static const char stars[] = "******";
    auto counted = [&](const void* text, std::int64_t n) {
        return makeRecord(11, "SQLExecDirectW", {{6, "HSTMT", ptr(stmt16)}, {34, "WCHAR *", ptr(text)}, {10, "SDWORD", n}},
                          true);
    };
    // A count of 3 means 3 units, which is 6 bytes, exactly the six stars. Read as UTF-16 they
    // would pair up into 3 other characters, so the expected text shows them byte by byte.
    EXPECT_EQ(valueText(counted(stars, 3), 1, ENTER), pointerText(stars) + "[       6] L\"******\"\n");
}

TEST(TraceText, LongTextIsWrittenWholeInPieces)
{
    std::string big(20000, 'a');
    RecordingTracing out;
    // At no more than 8192 bytes a write, 20000 letters need at least two writes, and what is left
    // over may stay in the line buffer for valueText to add.
    auto r = makeRecord(11, "SQLExecDirect", {{6, "HSTMT", 1}, {13, "UCHAR *", ptr(big.data())}, {10, "SDWORD", 20000}});
    const std::string text = valueText(r, 1, ENTER, &out);
    // Counting starts at the opening quote because the address before it is in hex and may contain
    // the letter a itself.
    EXPECT_EQ(std::count(text.begin() + static_cast<long>(text.find('"')), text.end(), 'a'), 20000);
    EXPECT_GE(out.pieces.size(), 2u);
    for (unsigned long piece : out.pieces)
        EXPECT_LE(piece, 8192u);
    // Each write is expected to be followed by exactly one flush.
    EXPECT_EQ(out.flushes, static_cast<int>(out.pieces.size()));
    EXPECT_EQ(text.substr(text.size() - 3), "a\"\n");
}

// Buffers without a terminator, allocated to their exact size: AddressSanitizer
// stops any read past them.
TEST(TraceText, UnterminatedBuffersAreNotReadPast)
{
    // Each block is filled to its last byte, so a single byte read too far is already outside the
    // allocation. The wide one has 10 bytes, which is 5 units.
    char* ten = static_cast<char*>(std::malloc(10));
    std::memset(ten, 'x', 10);
    char* big = static_cast<char*>(std::malloc(600));
    std::memset(big, 'y', 600);
    auto* wide = static_cast<SQLWCHAR*>(std::malloc(10));
    for (int i = 0; i < 5; ++i)
        wide[i] = 'w';
    SQLSMALLINT zero = 0;

    auto output = [&](std::int64_t buffer, SQLSMALLINT* length) {
        return makeRecord(17, "SQLGetCursorName", {{6, "HSTMT", 1}, {13, "UCHAR *", ptr(ten)}, {8, "SWORD", buffer},
                                                   {12, "SWORD *", ptr(length)}});
    };
    // With no returned length to go by, the search for a terminator has to stop at the buffer
    // size, 10, and all ten bytes are shown.
    EXPECT_EQ(valueText(output(10, nullptr), 1, EXIT_OK), pointerText(ten) + "[ 10] \"xxxxxxxxxx\"\n");
    // A terminated text whose terminator is the last byte of its block.
    ten[9] = '\0';
    // The nine letters and the terminator use up the block, so the search must end exactly on its
    // last byte.
    EXPECT_EQ(valueText(makeRecord(11, "SQLExecDirect", {{6, "HSTMT", 1}, {13, "UCHAR *", ptr(ten)}, {10, "SDWORD", -3}}),
                        1, ENTER),
              pointerText(ten) + "[      -3] \"xxxxxxxxx\\x00\"\n");
    // A terminated text in an output buffer of its size, the returned length not known.
    std::memset(ten, 'x', 10);
    auto measured = makeRecord(17, "SQLGetCursorName", {{6, "HSTMT", 1}, {13, "UCHAR *", ptr(ten)}, {8, "SWORD", 10},
                                                        {12, "SWORD *", 0}});
    EXPECT_EQ(valueText(measured, 1, EXIT_OK), pointerText(ten) + "[ 10] \"xxxxxxxxxx\"\n");
    // No buffer length at all: at most 512 bytes are looked at.
    const std::string state =
        valueText(makeRecord(10, "SQLError", {{6, "HSTMT", 1}, {13, "UCHAR *", ptr(big)}, {11, "SDWORD *", 0}}), 1,
                  EXIT_OK);
    // Only 512 of the 600 letters appear, since no terminator stops the search earlier.
    EXPECT_EQ(state, pointerText(big) + "[512] \"" + std::string(512, 'y') + "\"\n");

    auto wideRec = [&](std::int64_t buffer, SQLSMALLINT* length) {
        return makeRecord(17, "SQLGetCursorNameW", {{6, "HSTMT", 0}, {34, "SQLWCHAR *", ptr(wide)}, {8, "SWORD", buffer},
                                                    {12, "SWORD *", ptr(length)}}, true);
    };
    // A returned length of 0 measures up to the terminator within the buffer.
    const std::string w = valueText(wideRec(10, &zero), 1, EXIT_OK);
    // Only the address and the 6 characters of the bracket part are compared; the text after them
    // is left open. The statement handle is 0, so no learnt type applies.
    EXPECT_EQ(w.substr(0, pointerText(wide).size() + 6), pointerText(wide) + "[ -3] ");
    // The records held bare addresses into these blocks, so they are released only after the last
    // valueText call.
    std::free(wide);
    std::free(big);
    std::free(ten);
}

} // namespace
