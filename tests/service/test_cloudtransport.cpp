// The HTTP transport without a server: libcurl texts, the HTTP 500 page,
// buffer sizes, the bounded response, the buffer pool, the session token
// check, the TLS version range and the packet trace's masking.
#include <gtest/gtest.h>
#include <curl/curl.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "net/kocurlmsg.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "platform/kotrace.h"
#include "service/cloudhttp.h"
#include "service/cloudtls.h"
#include "service_env.h"

namespace {

// Calls the transport's helpers directly on made-up input and compares return values, buffer
// contents and posted error numbers. ListScope registers its own list with KoErrorKeeper and gives
// it up in the destructor body, before the member is destroyed, so tests that read posted errors
// declare it ahead of the transport or call that may post. lastMessage() then gives the number of
// the latest record, or 0 for an empty list. The parameterised suites take rows from small
// structs, where a marker such as 0, -1 or "" in some of them selects the test's other branch.
class ListScope {
public:
    ListScope() { KoErrorKeeper::setErrorList(&list); }
    ~ListScope() { KoErrorKeeper::giveUpErrorList(); }
    unsigned short lastMessage()
    {
        KoError* e = list.getLastError();
        return e != nullptr ? e->getMessageNumber() : 0;
    }
    BaseErrorList list;
};

// ---- libcurl texts ----

TEST(CurlTexts, DocumentedCodesHaveConstantTextsAndLeaveTheBufferAlone)
{
    char buffer[64];
    // The fill byte makes a write visible: a constant text must be returned as a pointer of its
    // own, with the caller's first byte still 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    const char* text = curlErrorToMsg(7, buffer, sizeof buffer, nullptr);
    EXPECT_STREQ("Failed to connect() to host or proxy.", text);
    EXPECT_EQ('x', buffer[0]);
    EXPECT_STREQ("Operation timeout. The specified time-out period was reached according to the conditions.",
                 curlErrorToMsg(28, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ("The max connection limit is reached", curlErrorToMsg(89, buffer, sizeof buffer, nullptr));
}

const char* fakeStrError(int) { return "from libcurl"; }
// Stands for a libcurl that has no text for a code; the result must then be the same fallback as
// with no function at all.
const char* nullStrError(int) { return nullptr; }

struct OtherCode {
    int code;
    KoCurlStrErrorFn fn;
    // The size handed to curlErrorToMsg, not that of the test's array. It has to stay below 128,
    // because the test reads the byte at this index.
    std::size_t size;
    const char* expected;
};

class CurlOtherCodes : public ::testing::TestWithParam<OtherCode> {};

TEST_P(CurlOtherCodes, GoIntoTheBufferWithTheirNumber)
{
    const OtherCode& c = GetParam();
    char buffer[128];
    std::memset(buffer, 'x', sizeof buffer);
    const char* text = curlErrorToMsg(c.code, buffer, c.size, c.fn);
    // The pointer itself is compared: for these codes the text is composed in the caller's buffer,
    // so it lives only as long as that buffer does.
    EXPECT_EQ(buffer, text);
    EXPECT_STREQ(c.expected, text);
    // Nothing is written past the size the caller gave.
    EXPECT_EQ('x', buffer[c.size]);
}

// The last row pins the cut: with a size of 8 the result is the seven characters "99: Unk" and the
// terminator at index 7, so buffer[8] must still hold 'x'. Code 16 shows the function's text being
// used, code 0 a function that returns null.
INSTANTIATE_TEST_SUITE_P(Cases, CurlOtherCodes,
                         ::testing::Values(OtherCode{99, nullptr, 64, "99: Unknown curl error code"},
                                           OtherCode{16, fakeStrError, 64, "16: from libcurl"},
                                           OtherCode{0, nullStrError, 64, "0: Unknown curl error code"},
                                           OtherCode{99, nullptr, 8, "99: Unk"}));

TEST(CurlTexts, HttpStatusClasses)
{
    // The classes are not plain ranges: 504 goes with 500 and with 0, while 501 to 503 share the
    // kind of 400. A code outside the classes, such as 200 or 404, gives kind 0.
    const struct {
        long code;
        int kind;
    } cases[] = {{0, 7503}, {500, 7503}, {504, 7503}, {400, 7514}, {501, 7514}, {502, 7514},
                 {503, 7514}, {401, 7515}, {407, 7515}, {200, 0},    {404, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.kind, getErrorTypeFromHTTPCode(c.code)) << c.code;
}

// ---- HTTP 500 page ----

struct Page {
    const char* html;
    const char* message;
};

class ErrorPage : public ::testing::TestWithParam<Page> {};

TEST_P(ErrorPage, GivesTheServiceMessageOrUnknown)
{
    const std::string html = GetParam().html;
    char out[64];
    // The page is passed with its length, and the output size counts the terminator: 64 bytes
    // leave room for 63 characters, which is where the long row is cut.
    cloudErrorPageMessage(reinterpret_cast<const unsigned char*>(html.data()), html.size(), out, sizeof out);
    EXPECT_STREQ(GetParam().message, out);
}

// An empty message falls through to the description, here "Second try", even though that paragraph
// is never closed. A value without its closing tag is not taken, so "never closed" gives
// "Unknown". In the row with control bytes the escape byte gives one dot, and \r, \n, \x7f and
// \xff give the four before the exclamation mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorPage,
    ::testing::Values(Page{"<html><p><b>message</b> <u>Disk full</u></p></html>", "Disk full"},
                      Page{"<html><h1>Internal Server Error</h1></html>", "Unknown"},
                      Page{"<p><b>message</b> <u></u></p><p><b>description</b> <u>Second try</u>", "Second try"},
                      Page{"<p><b>message</b> <u>never closed", "Unknown"}, Page{"", "Unknown"},
                      // Control and 8-bit bytes of someone else's page become dots.
                      Page{"<p><b>message</b> <u>Disk\x1b[2J full\r\n\x7f\xff!</u>", "Disk.[2J full....!"},
                      Page{"<p><b>message</b> <u>A message much longer than the sixty-three bytes the caller "
                           "allows</u>",
                           "A message much longer than the sixty-three bytes the caller all"}));

// ---- buffer sizes ----

struct Sizes {
    std::int64_t preferred;
    std::int64_t maximum;
    std::int64_t minimum;
    // Passed by pointer, so the call both reads it and writes the computed value back; a
    // configured value such as 777 must come back unchanged.
    std::uint64_t increment;  // configured; 0 computes it
    std::uint64_t capacity;
    std::uint64_t incrementAfter;
};

class BufferSizes : public ::testing::TestWithParam<Sizes> {};

TEST_P(BufferSizes, FollowThePreferredSizeWithinTheBounds)
{
    const Sizes& s = GetParam();
    std::uint64_t increment = s.increment;
    EXPECT_EQ(s.capacity, CloudTransport::bufferCapacity(s.preferred, s.maximum, s.minimum, &increment));
    EXPECT_EQ(s.incrementAfter, increment);
}

// The expected capacities are the preferred size, held within the bounds, plus an eighth of it but
// at most 32768, less 32. For 100000 that is 100000 + 12500 - 32 = 112468; for 1 << 20 the eighth
// is capped, which leaves + 32736; 100 is first raised to 4096, giving 4096 + 512 - 32 = 4576. The
// computed increments fit a sixteenth of the bounded size rounded up: 6250 gives 8192, and 131088
// / 16 = 8193 gives 16384.
INSTANTIATE_TEST_SUITE_P(Cases, BufferSizes,
                         ::testing::Values(Sizes{262144, INT64_MAX, 4096, 0, 294880, 16384},
                                           Sizes{100000, INT64_MAX, 4096, 0, 112468, 8192},
                                           Sizes{131088, INT64_MAX, 4096, 0, 147442, 16384},
                                           Sizes{1 << 20, INT64_MAX, 4096, 0, (1 << 20) + 32736, 65536},
                                           Sizes{1 << 20, 65536, 4096, 0, 73696, 8192},
                                           Sizes{100, INT64_MAX, 4096, 0, 4576, 8192},
                                           Sizes{100000, INT64_MAX, 4096, 777, 112468, 777}));

// ---- the bounded response ----

TEST(ResponseBody, GrowsKeepingItsBytesAndStopsAtItsMaximum)
{
    ListScope scope;
    HttpData data(16);
    // Growth and maximum are set before the first write; the small growth step and the low maximum
    // let a few short writes reach the limit.
    data.answer.setGrowth(4);
    data.answer.setMaximum(100);
    char first[] = "abc";
    char second[] = "0123456789";
    EXPECT_EQ(3u, cloudWriteData(first, 1, 3, &data));
    EXPECT_EQ(10u, cloudWriteData(second, 1, 10, &data));
    ASSERT_EQ(13u, data.answer.length());
    EXPECT_EQ(0, std::memcmp(data.answer.data(), "abc0123456789", 13));
    // Growth must not overshoot the maximum: the capacity itself is bounded, not just the length.
    EXPECT_LE(data.answer.capacity(), 100u);
    std::vector<char> big(88, 'z');
    // The 13 bytes already held plus these 87 make exactly 100, so a write that ends on the
    // maximum is still accepted whole.
    EXPECT_EQ(88u, cloudWriteData(big.data(), 1, 87, &data) + 1);
    EXPECT_EQ(100u, data.answer.length());
    // One byte more than the maximum ends the transfer with a data error.
    EXPECT_EQ(0u, cloudWriteData(big.data(), 1, 1, &data));
    EXPECT_EQ(2, data.aborted);
    EXPECT_EQ(1204, scope.lastMessage());
    // A refused write is all or nothing: the 100 bytes received before it stay as they were. The 0
    // returned above is fewer bytes than offered, which is how a write callback tells libcurl to
    // stop.
    EXPECT_EQ(100u, data.answer.length());
}

TEST(ResponseBody, ASizeTimesCountThatOverflowsIsRefused)
{
    ListScope scope;
    HttpData data(16);
    char byte = 0;
    // With a 64-bit size_t the product wraps round to 2^63 - 3, so it cannot serve as a length.
    // There is just one byte behind the pointer, and the call has to refuse before it copies
    // anything.
    EXPECT_EQ(0u, cloudWriteData(&byte, SIZE_MAX / 2, 3, &data));
    EXPECT_NE(0, data.aborted);
    EXPECT_EQ(0u, data.answer.length());
}

// ---- what a failure's record says to do ----

struct HintCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores, as GoogleTest requires.
    const char* label;
    int code;
    const char* context;
    const char* errorBuffer;
    const char* says;   // "" for no advice
    const char* never;  // "" for none
};

class TransportHints : public ::testing::TestWithParam<HintCase> {};

// libcurl's words alone leave the user to guess: a refused certificate names
// the keys that decide it, an option older libcurl lacks the version and the
// package; other failures get no advice that does not fit them.
TEST_P(TransportHints, NameWhatToChange)
{
    // A fatal failure inside a called function only leaves that function; the macro makes it end
    // this test too.
    ASSERT_NO_FATAL_FAILURE(svctest::ensureInstall());
    const HintCase& c = GetParam();
    ListScope scope;
    // Declared after the scope and therefore destroyed before it, so the list is still registered
    // while the transport is torn down.
    CloudTransport t;
    t.postError(c.code, c.context, c.errorBuffer, ODBC_08001);
    ASSERT_EQ(1u, scope.list.getCount());
    const std::string text = svctest::errorText(scope.list.getErrorAt(0));
    if (*c.says != 0) {
        EXPECT_NE(std::string::npos, text.find(c.says)) << text;
    } else {
        // With no advice expected, the text is searched for a word of each kind of advice. A new
        // kind of advice needs its word added here, or the rows with an empty `says` will not
        // notice it.
        for (const char* advice : {"TrustStore", "HostNameInCertificate", "older than 7.80", "PortNumber",
                                   "CryptoProtocolVersion", "EncryptionMethod", "Service names"})
            EXPECT_EQ(std::string::npos, text.find(advice)) << text;
    }
    if (*c.never != 0) {
        EXPECT_EQ(std::string::npos, text.find(c.never)) << text;
    }
}

// The code alone does not choose the advice. Code 60 leads to TrustStore or to
// HostNameInCertificate depending on the words in the error buffer, and codes 7 and 35 give advice
// for some words and none for others. The rows for 48 and 52 have an empty error buffer, so there
// the advice has to come without its help.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportHints,
    ::testing::Values(
        HintCase{"UnknownIssuer", 60, "", "SSL certificate problem: unable to get local issuer certificate",
                 "name the file of the authority's certificate with TrustStore (without it, the bundle of the "
                 "install is used), or set ValidateServerCertificate=0",
                 "HostNameInCertificate"},
        HintCase{"SelfSigned", 60, "", "SSL certificate problem: self-signed certificate",
                 "with TrustStore", "HostNameInCertificate"},
        HintCase{"HostName", 60, "",
                 "SSL: no alternative certificate subject name matches target host name 'localhost'",
                 "set HostNameInCertificate to a name or address it holds", "with TrustStore"},
        HintCase{"IpAddress", 60, "", "SSL certificate problem: IP address mismatch",
                 "set HostNameInCertificate to a name or address it holds", "with TrustStore"},
        HintCase{"OldLibcurl", 48, " Unable to set request function.", "",
                 "libcurl is older than 7.80, which the driver needs: install libcurl 7.80 or later (Debian "
                 "package libcurl4",
                 "TrustStore"},
        // A login's failure names what to check where its words name the cause.
        HintCase{"ConnectRefused", 7, "", "Failed to connect to 127.0.0.1 port 1: Connection refused",
                 "Nothing accepts connections there: check PortNumber", "TrustStore"},
        HintCase{"NoRoute", 7, "", "Failed to connect to 10.1.2.3 port 80: No route to host", "", "PortNumber"},
        HintCase{"HostNotResolved", 6, "", "Could not resolve host: no-such-host.invalid",
                 "The host name cannot be resolved: check the host that Service names", "PortNumber"},
        HintCase{"TlsVersionAlert", 35, "", "error:0A00042E:SSL routines::tlsv1 alert protocol version",
                 "The TLS versions offered were refused: CryptoProtocolVersion chooses them", "PortNumber"},
        HintCase{"TlsNoVersions", 35, "", "error:0A0000BF:SSL routines::no protocols available",
                 "CryptoProtocolVersion chooses them", ""},
        HintCase{"TlsOtherFailure", 35, "", "OpenSSL SSL_connect: Connection reset by peer", "",
                 "CryptoProtocolVersion"},
        // Plain HTTP at a TLS port: a TLS alert read as HTTP/0.9, or nothing.
        HintCase{"TlsAlertReadAsHttp09", 1, "", "Received HTTP/0.9 when not allowed",
                 "If the port speaks TLS (HTTPS), set EncryptionMethod=1", ""},
        HintCase{"NothingFromANewServer", 52, "", "", "If the port speaks TLS (HTTPS), set EncryptionMethod=1", ""},
        // An HTTP answer with a malformed header line is HTTP, not TLS.
        HintCase{"HeaderWithoutColon", 8, "", "Header without colon", "", "EncryptionMethod=1"}),
    [](const auto& p) { return std::string(p.param.label); });

// ---- whether a failed request may have run ----

struct LeftCase {
    const char* label;
    int code;
    bool left;       // the transfer had sent the request's bytes
    bool mayHaveRun; // the record then says the outcome is not known
};

class RequestLeft : public ::testing::TestWithParam<LeftCase> {};

// What the transfer knew (bytes of the request sent) decides, not libcurl's
// last code: a connect that timed out never carried the request, a retry
// refused at connect may follow one that did.
TEST_P(RequestLeft, DecidesWhetherTheOutcomeIsUnknown)
{
    ASSERT_NO_FATAL_FAILURE(svctest::ensureInstall());
    const LeftCase& c = GetParam();
    ListScope scope;
    CloudTransport t;
    // The last argument carries what the transfer knew about sent bytes. The context and the empty
    // error buffer are the same in each row, so only the code and this flag vary.
    t.postError(c.code, " Perform failed.", "", ODBC_08S01, c.left);
    ASSERT_EQ(1u, scope.list.getCount());
    EXPECT_EQ(c.left, scope.list.getErrorAt(0)->requestLeft());
    // Gets just the state, neither list nor transport, so it has to reach the record through the
    // list the scope registered. Its result says whether the outcome is unknown, and the text is
    // fetched only after it has run.
    EXPECT_EQ(c.mayHaveRun, cloudMarkOutcomeUnknown(ODBC_08S01));
    const std::string text = svctest::errorText(scope.list.getErrorAt(0));
    EXPECT_EQ(c.mayHaveRun, text.find("may have run") != std::string::npos) << text;

    // A copy of the list keeps the fact.
    BaseErrorList copy;
    // A non-zero result would leave the copy without the record, so the assertion stops the test
    // before the record is read.
    ASSERT_EQ(0, copy.copyErrorsFromList(&scope.list));
    EXPECT_EQ(c.left, copy.getErrorAt(0)->requestLeft());
}

// The time-out and the refused connect each appear with both flag values: the same code must give
// opposite answers, which shows that the flag decides and not the code.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestLeft,
    ::testing::Values(LeftCase{"TimedOutAfterSending", CURLE_OPERATION_TIMEDOUT, true, true},
                      LeftCase{"TimedOutConnecting", CURLE_OPERATION_TIMEDOUT, false, false},
                      LeftCase{"ResetAfterSending", CURLE_RECV_ERROR, true, true},
                      LeftCase{"ResetBeforeSending", CURLE_SEND_ERROR, false, false},
                      LeftCase{"RetryRefusedAfterSending", CURLE_COULDNT_CONNECT, true, true},
                      LeftCase{"Refused", CURLE_COULDNT_CONNECT, false, false},
                      LeftCase{"OptionRefused", CURLE_UNKNOWN_OPTION, false, false}),
    [](const auto& p) { return std::string(p.param.label); });

// ---- the pool ----

TEST(BufferPool, MaxNumBuffersLimitsBuffersInUse)
{
    ListScope scope;
    CloudTransport t;
    // Limits buffers handed out at the same time, unlike maxPooledBuffers, which limits those kept
    // after their release.
    t.settings.maxNumBuffers = 1;
    HttpData* one = t.getHttpBuffer();
    ASSERT_NE(nullptr, one);
    // At the limit the call does not wait: it returns null and posts 1214, so a caller must check
    // the pointer before using it.
    EXPECT_EQ(nullptr, t.getHttpBuffer());
    EXPECT_EQ(1214, scope.lastMessage());
    t.releaseHttpBuffer(one);
    HttpData* again = t.getHttpBuffer();
    // Releasing lowers the count in use, and the same object comes back from the pool instead of a
    // new one.
    EXPECT_EQ(one, again);
    t.releaseHttpBuffer(again);
}

TEST(BufferPool, MaxPooledBuffersKeepsOnlySoManyIdle)
{
    ListScope scope;
    CloudTransport t;
    t.settings.maxPooledBuffers = 1;
    HttpData* a = t.getHttpBuffer();
    HttpData* b = t.getHttpBuffer();
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(2u, t.buffersInUse());
    t.releaseHttpBuffer(a);
    // From here `b` must not be touched, since its object no longer exists; `a` remains valid
    // because the pool keeps it.
    t.releaseHttpBuffer(b);  // freed: the pool already holds one
    EXPECT_EQ(0u, t.buffersInUse());
    HttpData* c = t.getHttpBuffer();
    // Comparing addresses is sound because `a` was never freed, so a match means that the pooled
    // buffer was reused.
    EXPECT_EQ(a, c);
    t.releaseHttpBuffer(c);
}

TEST(BufferPool, ReleasedRequestBytesAreWiped)
{
    ListScope scope;
    CloudTransport t;
    HttpData* a = t.getHttpBuffer();
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(0, a->request.writeBytes("password", 8));
    t.releaseHttpBuffer(a);
    HttpData* b = t.getHttpBuffer();
    // The check below has meaning only for the same object: a fresh buffer would say nothing about
    // wiping, so the test stops here if the pool returned another one.
    ASSERT_EQ(a, b);
    EXPECT_EQ(0u, b->request.length());
    // Reads the raw storage beyond the length, which is 0 by now. The length alone would not show
    // it, since resetting the length can leave the old bytes in memory.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(0, b->request.request[i]);
    t.releaseHttpBuffer(b);
}

// ---- the session token ----

struct Token {
    const char* bytes;
    // Given explicitly because a row holds a NUL inside the token, where strlen would stop after
    // four bytes.
    std::size_t length;
    unsigned short message;  // 0: kept
};

class SessionToken : public ::testing::TestWithParam<Token> {};

TEST_P(SessionToken, IsKeptOnlyWhenItCanGoIntoAHeader)
{
    ListScope scope;
    CloudTransport t;
    const Token& c = GetParam();
    const int rc = t.setSessionToken(reinterpret_cast<const unsigned char*>(c.bytes), c.length);
    if (c.message == 0) {
        EXPECT_EQ(0, rc);
        EXPECT_TRUE(t.hasSession());
        // Built from pointer and length, so the comparison covers the whole token, and
        // sessionToken() must return it terminated at that point.
        EXPECT_EQ(std::string(c.bytes, c.length), t.sessionToken());
    } else {
        EXPECT_EQ(1, rc);
        EXPECT_FALSE(t.hasSession());
        EXPECT_EQ(c.message, scope.lastMessage());
        // A refused token must leave nothing behind: hasSession() is false and the text is empty,
        // not null.
        EXPECT_STREQ("", t.sessionToken());
    }
}

// Lengths 8 and 19 are kept, 7 and 20 are refused with 1203. The rows for 1204 have lengths from 9
// to 15, so it is their bytes that refuse them: a line break, a blank, a NUL, 0x7f or 8-bit bytes.
// The literals are split after \x7f and \xa9 because a hexadecimal escape would otherwise swallow
// the e and f that follow.
INSTANTIATE_TEST_SUITE_P(Cases, SessionToken,
                         ::testing::Values(Token{"abcdefg", 7, 1203}, Token{"abcdefgh", 8, 0},
                                           Token{"abcdefghijklmnopqrs", 19, 0},
                                           Token{"abcdefghijklmnopqrst", 20, 1203},
                                           Token{"abcd\r\nX-Evil: 1", 15, 1204}, Token{"abcd efgh", 9, 1204},
                                           Token{"abcd\0efgh", 9, 1204}, Token{"abcd\x7f" "efgh", 9, 1204},
                                           Token{"abcd\xc3\xa9" "efgh", 10, 1204}));

// ---- TLS versions ----

struct Versions {
    const char* list;
    long range;  // -1: refused with 6122
};

class TlsVersions : public ::testing::TestWithParam<Versions> {};

TEST_P(TlsVersions, GiveTheRangeFromLowestToHighest)
{
    ListScope scope;
    // Starts at 0, which none of the expected ranges equals, so a call that succeeds without
    // setting the range fails the comparison.
    long range = 0;
    const Versions& v = GetParam();
    if (v.range < 0) {
        EXPECT_EQ(1, cloudTlsVersionRange(v.list, &range));
        EXPECT_EQ(6122, scope.lastMessage());
    } else {
        EXPECT_EQ(0, cloudTlsVersionRange(v.list, &range));
        EXPECT_EQ(v.range, range);
    }
}

// A range has no gaps: "TLSV1,TLSV1.3" also admits 1.1 and 1.2. SSLV3 yields TLS 1.0 alone. One
// unknown name refuses the whole list even next to a known one, and "," is refused although an
// empty list gets the default. Case and a blank after the comma do not matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsVersions,
    ::testing::Values(Versions{"TLSV1.2", CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2},
                      Versions{"TLSV1,TLSV1.3", CURL_SSLVERSION_TLSv1_0 | CURL_SSLVERSION_MAX_TLSv1_3},
                      Versions{"SSLV3", CURL_SSLVERSION_TLSv1_0 | CURL_SSLVERSION_MAX_TLSv1_0},
                      // None named: TLS 1.2 and 1.3; 1.0 and 1.1 only when named.
                      Versions{nullptr, CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3},
                      Versions{"", CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3},
                      Versions{"tlsv1.1, tlsv1.2", CURL_SSLVERSION_TLSv1_1 | CURL_SSLVERSION_MAX_TLSv1_2},
                      Versions{"TLSV1.2,TLSV9", -1}, Versions{",", -1}));

struct Narrowing {
    std::uint64_t word;
    long from;
    long to;  // -1: no version left, 6122
};

class TlsNarrowing : public ::testing::TestWithParam<Narrowing> {};

TEST_P(TlsNarrowing, DropsTheVersionsTheWordSwitchesOff)
{
    ListScope scope;
    const Narrowing& n = GetParam();
    // The range is both input and output: the call narrows what it finds there, so it must be set
    // first.
    long range = n.from;
    if (n.to < 0) {
        EXPECT_EQ(1, cloudTlsNarrowRange(n.word, "SSLv3", &range));
        EXPECT_EQ(6122, scope.lastMessage());
    } else {
        EXPECT_EQ(0, cloudTlsNarrowRange(n.word, "SSLv3", &range));
        EXPECT_EQ(n.to, range);
    }
}

// The widest range in these tests. libcurl keeps the minimum in the low bits and the maximum in
// the high ones, so OR joins the two into one option value.
constexpr long kAll = CURL_SSLVERSION_TLSv1_0 | CURL_SSLVERSION_MAX_TLSv1_3;

// Only the ends of a range can move, so switching off a version in the middle leaves it unchanged,
// as the second row shows. The retry rows build on each other: 0x20000000 lowers the top to 1.2,
// adding 0x08000000 lowers it to 1.1 and adding 0x10000000 to 1.0, while 0x04000000 alone raises
// the bottom to 1.1. All four together leave nothing, and neither does a range of 1.3 alone once
// 1.3 is off; both are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsNarrowing,
    ::testing::Values(Narrowing{0, kAll, kAll},
                      // the default list's own word: 1.1 and 1.3 off, the range stays 1.0 to 1.2
                      Narrowing{0x33000000, CURL_SSLVERSION_TLSv1_0 | CURL_SSLVERSION_MAX_TLSv1_2,
                                CURL_SSLVERSION_TLSv1_0 | CURL_SSLVERSION_MAX_TLSv1_2},
                      // the retries: the newest enabled version goes first
                      Narrowing{0x20000000, kAll, CURL_SSLVERSION_TLSv1_0 | CURL_SSLVERSION_MAX_TLSv1_2},
                      Narrowing{0x28000000, kAll, CURL_SSLVERSION_TLSv1_0 | CURL_SSLVERSION_MAX_TLSv1_1},
                      Narrowing{0x38000000, kAll, CURL_SSLVERSION_TLSv1_0 | CURL_SSLVERSION_MAX_TLSv1_0},
                      Narrowing{0x04000000, kAll, CURL_SSLVERSION_TLSv1_1 | CURL_SSLVERSION_MAX_TLSv1_3},
                      Narrowing{0x3C000000, kAll, -1},
                      Narrowing{0x20000000, CURL_SSLVERSION_TLSv1_3 | CURL_SSLVERSION_MAX_TLSv1_3, -1}));

// ---- packet trace ----

class MemoryTrace : public KoTracing {
public:
    int open(const unsigned char*) override { return 0; }
    using KoTracing::write;
    // Appends by length, so NUL bytes in the trace are kept. The using declaration above is needed
    // because declaring one write() here would hide the base class's other overloads from callers
    // of this type.
    int write(const unsigned char* data, unsigned long length) override
    {
        text.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }
    int close() override { return 0; }
    std::string text;
};

TEST(PacketTrace, MasksThePasswordBytesAndTheSessionToken)
{
    ListScope scope;
    CloudTransport t;
    MemoryTrace log;
    t.packetLog = &log;
    const char token[] = "tok12345678";
    // The size without the terminator is 11, within the lengths a session token may have; sizeof
    // alone would pass the NUL as part of the token, which is refused.
    ASSERT_EQ(0, t.setSessionToken(reinterpret_cast<const unsigned char*>(token), sizeof token - 1));
    HttpData data(64);
    const char body[] = "\x10user\x15hunter2\xff";
    ASSERT_EQ(0, data.request.writeBytes(body, sizeof body - 1));
    // Pairs of start and end, the end not included, with KoSize(-1) in the unused places. Byte 0
    // is \x10, 1 to 4 are "user", 5 is the length byte \x15, 6 to 12 are "hunter2" and 13 is \xff,
    // so 5 and 13 also hide the length byte. The transport is given a pointer to this array, which
    // must therefore outlive the trace calls.
    const KoSize ranges[] = {5, 13, KoSize(-1), KoSize(-1), KoSize(-1)};
    t.traceMaskRanges = ranges;
    t.trace(&data, "http://127.0.0.1:1/cloudservice/RirozIre/login", 1);
    EXPECT_EQ(std::string::npos, log.text.find("hunter2"));
    EXPECT_EQ(std::string::npos, log.text.find("68756E74"));  // "hunt" in hexadecimal
    EXPECT_EQ(std::string::npos, log.text.find(token));
    // Bytes 0-4 shown, 5-12 become one mark of five in both halves of the
    // line, 13 shown; the count is that of the dump.
    EXPECT_NE(std::string::npos, log.text.find("*****  http://127.0.0.1:1/cloudservice/RirozIre/login  11 masked"));
    // Each of the five mark characters takes two places in the hexadecimal half, hence ten stars.
    // The line also fixes upper-case digits, on which the search for "68756E74" depends.
    EXPECT_NE(std::string::npos, log.text.find("1075736572**********FF"));
    EXPECT_NE(std::string::npos, log.text.find("\t.user*****."));
    // A response is never masked by the request's ranges.
    ASSERT_EQ(0, data.answer.append("\x05\x06\x07\xff", 4));
    // Empties the log so that the next search sees only the second dump. Passing a null address
    // then makes trace() write the answer instead of the request.
    log.text.clear();
    t.trace(&data, nullptr, 1);
    EXPECT_NE(std::string::npos, log.text.find("050607FF"));
}

// Whatever the secret's length, the dump is the same: the mask tells nothing
// of it, also where the secret crosses a dump line.
class PacketTraceMaskWidth : public ::testing::TestWithParam<const char*> {};

TEST_P(PacketTraceMaskWidth, SecretsOfAnyLengthLookAlike)
{
    ListScope scope;
    // Uses a new transport, log and buffer for each secret, so the returned dumps can differ only
    // through the secret itself.
    auto dump = [&](const std::string& secret) {
        CloudTransport t;
        MemoryTrace log;
        t.packetLog = &log;
        HttpData data(64);
        const std::string body = std::string(GetParam()) + static_cast<char>(secret.size()) + secret + "\xff";
        // EXPECT and not ASSERT, because an ASSERT macro returns without a value, which does not
        // compile in a lambda that returns a string.
        EXPECT_EQ(0, data.request.writeBytes(body.data(), body.size()));
        const KoSize start = std::strlen(GetParam());
        // The masked part begins at the length byte, since that byte would give the length away.
        // After "\x10user" the secret "hunter2" gives 5 and 13, and "x" gives 5 and 7; both leave
        // 5 + 5 + 1 = 11 bytes to dump.
        const KoSize ranges[] = {start, start + 1 + secret.size(), KoSize(-1), KoSize(-1), KoSize(-1)};
        t.traceMaskRanges = ranges;
        t.trace(&data, "http://127.0.0.1:1/cloudservice/RirozIre/login", 1);
        // For the one-letter secret this looks for "x" itself, so neither the address, the
        // prefixes nor the fixed text of the dump may contain that letter.
        EXPECT_EQ(std::string::npos, log.text.find(secret.substr(0, 4))) << log.text;
        return log.text;
    };
    const std::string one = dump("x");
    EXPECT_EQ(one, dump("hunter2"));
    EXPECT_EQ(one, dump(std::string(40, 'q') + "tail"));
    // Equal dumps alone would also result if nothing were written; this makes sure that the mark
    // is there.
    EXPECT_NE(std::string::npos, one.find("*****"));
    EXPECT_EQ(std::string::npos, one.find("******\n")) << one;
}

// The second literal is split because "\x20a" would be read as one longer hexadecimal escape.
INSTANTIATE_TEST_SUITE_P(Prefixes, PacketTraceMaskWidth, ::testing::Values("\x10user", "\x20" "a-user-name-of-twenty"));

// ---- the server's idle limit ----

// A Keep-Alive header of an answer sets the idle time after which the
// transport stops reusing the connection; one that names no time-out, and
// any other header, leave it.
struct KeepAliveCase {
    const char* line;
    std::int32_t limitMs;
};

class KeepAliveHeader : public ::testing::TestWithParam<KeepAliveCase> {};

TEST_P(KeepAliveHeader, SetsTheIdleLimitItAnnounces)
{
    CloudTransport transport;
    EXPECT_EQ(kCloudDefaultIdleLimitMs, transport.idleLimitMs.load());
    // A value that whole seconds cannot produce, so finding 777 afterwards means the line was
    // ignored, and 0 means that a time-out of 0 was read.
    transport.idleLimitMs.store(777);
    HttpData data(16);
    // The callback is handed only the buffer, so the owner is the way from a header line to the
    // transport's limit.
    data.owner = &transport;
    std::string line = GetParam().line;
    // The whole size must be returned even for a line that is ignored: libcurl takes any other
    // count as an error and ends the transfer.
    EXPECT_EQ(line.size(), cloudNoteHeader(&line[0], 1, line.size(), &data));
    EXPECT_EQ(GetParam().limitMs, transport.idleLimitMs.load()) << GetParam().line;
}

// Only a Content-Encoding line marks the answer encoded, in any case; the
// lines every answer has do not.  The first such line of the last answer
// gives the encoding, without the blanks around it; a status line starts an
// answer over, and a value beyond the room kept is marked cut.
TEST(EncodingHeader, OnlyContentEncodingMarksTheAnswer)
{
    // In the long row 23 of the 27 bytes are kept and the cut is marked. An empty value still
    // counts as encoded. The line "Host-Like: HTTP/1.1" must not be taken for a status line,
    // because HTTP/ does not stand at its start. The Keep-Alive line is accepted here with no
    // owner assigned by the test.
    const struct {
        std::vector<const char*> lines;
        bool encoded;
        const char* encoding;
        bool cut;
    } cases[] = {
        {{"Content-Encoding: gzip\r\n"}, true, "gzip", false},
        {{"content-encoding:deflate\r\n"}, true, "deflate", false},
        {{"CONTENT-ENCODING: br\r\n"}, true, "br", false},
        {{"Content-Encoding: \t x-custom \t\r\n"}, true, "x-custom", false},
        {{"Content-Encoding:\r\n"}, true, "", false},
        {{"Content-Encoding: gzip\r\n", "Content-Encoding: br\r\n"}, true, "gzip", false},
        {{"Content-Encoding: 0123456789abcdefghijklmnopq\r\n"}, true, "0123456789abcdefghijklm", true},
        {{"HTTP/1.1 100 Continue\r\n", "Content-Encoding: br\r\n", "HTTP/1.1 200 OK\r\n",
          "Content-Length: 17\r\n"},
         false, "", false},
        {{"HTTP/1.1 100 Continue\r\n", "HTTP/1.1 200 OK\r\n", "Content-Encoding: zstd\r\n"}, true, "zstd", false},
        {{"Content-Length: 17\r\n"}, false, "", false},
        {{"Content-Type: application/octet-stream\r\n"}, false, "", false},
        {{"Content-Encodin\r\n"}, false, "", false},
        {{"Keep-Alive: timeout=5\r\n"}, false, "", false},
        {{"Host-Like: HTTP/1.1\r\n"}, false, "", false},
        {{"\r\n"}, false, "", false}};
    for (const auto& c : cases) {
        // A new buffer for each case, since what one answer's lines set would otherwise carry over
        // into the next case.
        HttpData data(16);
        std::string all;
        for (const char* l : c.lines) {
            std::string line = l;
            all += line;
            EXPECT_EQ(line.size(), cloudNoteHeader(&line[0], 1, line.size(), &data));
        }
        EXPECT_EQ(c.encoded, data.encodingHeaderSeen) << all;
        EXPECT_STREQ(c.encoding, data.encoding) << all;
        EXPECT_EQ(c.cut, data.encodingCut) << all;
    }
}

// A buffer skips a value it gave its transport already; a changed value, or
// the same one for another transport than the one it went to, is read.
TEST(KeepAliveHeaderRepeats, ANewValueOrANewTransportIsReadAgain)
{
    CloudTransport first;
    CloudTransport second;
    second.idleLimitMs.store(777);
    HttpData data(16);
    data.owner = &first;
    // Takes the string by value because the callback wants a writable char pointer, which a
    // literal cannot give.
    const auto note = [&data](std::string line) { cloudNoteHeader(&line[0], 1, line.size(), &data); };
    note("Keep-Alive: timeout=9, max=100\r\n");
    EXPECT_EQ(9000, first.idleLimitMs.load());
    note("Keep-Alive: timeout=9, max=100\r\n");
    EXPECT_EQ(9000, first.idleLimitMs.load());
    note("Keep-Alive: timeout=2, max=100\r\n");
    EXPECT_EQ(2000, first.idleLimitMs.load());
    // The value is the one the buffer saw last, and only the owner differs. Skipping on the value
    // alone would leave the second transport at 777.
    data.owner = &second;
    note("Keep-Alive: timeout=2, max=100\r\n");
    EXPECT_EQ(2000, second.idleLimitMs.load());
    // A value too long to keep is read each time.
    const std::string longValue = "Keep-Alive: max=100, comment=" + std::string(40, 'x') + ", timeout=3\r\n";
    note(longValue);
    EXPECT_EQ(3000, second.idleLimitMs.load());
    // Puts the marker back so that a second reading can be told from a skipped one: skipping would
    // leave 777 instead of 3000.
    second.idleLimitMs.store(777);
    note(longValue);
    EXPECT_EQ(3000, second.idleLimitMs.load());
}

// Seconds become milliseconds, so 75 gives 75000, and a huge number is held at 86400000, which is
// one day. The name must match as a whole, in any case, so "xtimeout" is ignored, and so is
// "timeout=" without digits. "Keep" checks a line that ends before the header's name is complete.
INSTANTIATE_TEST_SUITE_P(Lines, KeepAliveHeader,
                         ::testing::Values(KeepAliveCase{"Keep-Alive: timeout=5, max=100\r\n", 5000},
                                           KeepAliveCase{"keep-alive:timeout=1\r\n", 1000},
                                           KeepAliveCase{"KEEP-ALIVE: max=3, TimeOut=75\r\n", 75000},
                                           KeepAliveCase{"Keep-Alive: timeout=0\r\n", 0},
                                           KeepAliveCase{"Keep-Alive: timeout=99999999999\r\n", 86400000},
                                           KeepAliveCase{"Keep-Alive: max=100\r\n", 777},
                                           KeepAliveCase{"Keep-Alive: xtimeout=4\r\n", 777},
                                           KeepAliveCase{"Keep-Alive: timeout=\r\n", 777},
                                           KeepAliveCase{"Connection: timeout=4\r\n", 777},
                                           KeepAliveCase{"Keep\r\n", 777}));

} // namespace
