// The TLS binding's tables and plain functions: verification error mapping,
// the callback's decision, unsupported-protocol texts, PEM chain splitting,
// in-memory stores, the key-password callback and the binding's checks.
#include <gtest/gtest.h>

#include <string>

#include "core/koarray.h"
#include "net/kosslmap.h"
#include "net/kotls.h"
#include "test_error_scope.h"
#include "tls_fixture.h"

namespace {

// Runs tables of inputs and a few direct scenarios through the TLS binding's functions and
// compares return values, output arguments and posted error numbers. The parameterised suites pair
// a small case struct with one test body, so a new case is one more row. Tests that expect errors,
// or their absence, hold an ErrorListScope and read the numbers from it. The store tests go
// further: they feed PEM text through a validator into a real OpenSSL store and count what
// arrived, and the mapper tests look at the options of live SSL contexts.
struct ErrorCodeCase {
    long error;
    unsigned short message;
    int accept;
};

class ProcessErrorCode : public ::testing::TestWithParam<ErrorCodeCase> {};

TEST_P(ProcessErrorCode, MessageAndVerdict)
{
    const ErrorCodeCase& c = GetParam();
    // Starts at a value that no row expects, so a row with message 0 passes only if the function
    // really writes the 0.
    unsigned short m = 99;
    EXPECT_EQ(c.accept, process_error_code(c.error, &m)) << c.error;
    EXPECT_EQ(c.message, m) << c.error;
}

// Only 0 and 29 to 32 are accepted here, and 29 to 32 still report a message of their own. Codes
// 33, 79 and -1 have no message to themselves and share 7528 with code 1, which also covers a
// negative input.
INSTANTIATE_TEST_SUITE_P(Tls, ProcessErrorCode,
                         ::testing::Values(ErrorCodeCase{0, 0, 1}, ErrorCodeCase{1, 7528, 0}, ErrorCodeCase{2, 7534, 0},
                                           ErrorCodeCase{10, 7542, 0}, ErrorCodeCase{20, 7552, 0},
                                           ErrorCodeCase{28, 7560, 0}, ErrorCodeCase{29, 7561, 1},
                                           ErrorCodeCase{30, 7562, 1}, ErrorCodeCase{31, 7563, 1},
                                           ErrorCodeCase{32, 7564, 1}, ErrorCodeCase{33, 7528, 0},
                                           ErrorCodeCase{50, 7565, 0}, ErrorCodeCase{79, 7528, 0},
                                           ErrorCodeCase{-1, 7528, 0}));

struct DecisionCase {
    long error;
    unsigned short validate;
    int accept;
    unsigned short message;
};

class VerifyDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(VerifyDecision, SettingDecides)
{
    const DecisionCase& c = GetParam();
    unsigned short m = 99;
    EXPECT_EQ(c.accept, koAcceptVerifyError(c.error, c.validate, &m)) << c.error << " " << c.validate;
    EXPECT_EQ(c.message, m) << c.error << " " << c.validate;
}

// With validate 0 even 20 and 79 pass, and the message is reset to 0. With validate 1, codes 29,
// 31 and 32 are refused although process_error_code accepts them. Setting 2 differs from 1 in this
// table only at code 32, which it lets through with message 0, while 29 stays refused.
INSTANTIATE_TEST_SUITE_P(
    Tls, VerifyDecision,
    ::testing::Values(DecisionCase{20, 0, 1, 0}, DecisionCase{79, 0, 1, 0}, DecisionCase{20, 1, 0, 7552},
                      DecisionCase{20, 2, 0, 7552}, DecisionCase{29, 1, 0, 7561}, DecisionCase{31, 1, 0, 7563},
                      DecisionCase{32, 1, 0, 7564}, DecisionCase{32, 2, 1, 0}, DecisionCase{29, 2, 0, 7561},
                      DecisionCase{79, 2, 0, 7528}, DecisionCase{50, 1, 0, 7565}, DecisionCase{0, 1, 1, 0}));

struct ProtocolTextCase {
    const char* text;
    int unsupported;
};

class UnsupportedProtocol : public ::testing::TestWithParam<ProtocolTextCase> {};

TEST_P(UnsupportedProtocol, NarrowAndWide)
{
    const ProtocolTextCase& c = GetParam();
    EXPECT_EQ(c.unsupported, isUnsupportedProtocolError(c.text)) << c.text;
    std::u16string wide;
    // Each byte goes through unsigned char first, so one above 0x7F would widen to 0x80..0xFF and
    // not be sign-extended. The view is built on the storage of wide, with its length in
    // characters, so wide has to stay unchanged while the view is used.
    for (const char* p = c.text; *p != 0; ++p)
        wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
    KoSubStringW view(reinterpret_cast<const KoWChar*>(wide.data()), wide.size());
    EXPECT_EQ(c.unsupported, isUnsupportedProtocolError(&view)) << c.text;
}

// Any one of the marker texts inside a longer string is enough, as "x140943E8y" shows. The match
// is case-sensitive, so "0a0003e8" and "Unsupported Protocol" give 0, and a code one digit short
// gives 0 too.
INSTANTIATE_TEST_SUITE_P(
    Tls, UnsupportedProtocol,
    ::testing::Values(ProtocolTextCase{"[error:0A0003E8:SSL routines::unsupported protocol]", 1},
                      ProtocolTextCase{"x140943E8y", 1}, ProtocolTextCase{"14077102", 1},
                      ProtocolTextCase{"server said unsupported protocol", 1},
                      ProtocolTextCase{"Unsupported Protocol", 0}, ProtocolTextCase{"0a0003e8", 0},
                      ProtocolTextCase{"0A0003E", 0}, ProtocolTextCase{"", 0}));

TEST(UnsupportedProtocolNull, NullTextIsNot)
{
    // The casts choose the overload; a bare nullptr would fit both pointer types and not compile.
    EXPECT_EQ(0, isUnsupportedProtocolError(static_cast<const char*>(nullptr)));
    EXPECT_EQ(0, isUnsupportedProtocolError(static_cast<const KoSubStringW*>(nullptr)));
}

const char kBegin[] = "-----BEGIN CERTIFICATE-----";
const char kEnd[] = "-----END CERTIFICATE-----";

TEST(BuildChainedCert, SplitsBlocksAndIgnoresTextAround)
{
    ErrorListScope scope;
    const std::string text = std::string("data://preamble ") + kBegin + "AAAA" + kEnd + " middle " + kBegin +
                             "\nBB\nCC\n" + kEnd + "\ntrailer";
    KoArray out;
    out.setOwnsElements(true);
    ASSERT_EQ(0, KoISSLValidator::buildChainedCert(text.c_str(), &out));
    ASSERT_EQ(2u, out.getCount());
    auto* first = static_cast<ChainedCert*>(out.getObjectAt(0));
    auto* second = static_cast<ChainedCert*>(out.getObjectAt(1));
    EXPECT_EQ(std::string(kBegin) + "\nAAAA\n" + kEnd, first->text);
    // The result is rebuilt with a line break after the begin marker and before the end marker,
    // whether or not the input had them. The 54 is 27 + 25 marker characters plus those two
    // breaks; "AAAA" adds 4, and "BB\nCC" adds 5 because its inner break is kept.
    EXPECT_EQ(4u + 54u, first->length);
    EXPECT_EQ(std::string(kBegin) + "\nBB\nCC\n" + kEnd, second->text);
    EXPECT_EQ(5u + 54u, second->length);
    EXPECT_EQ(0u, scope.count());
}

TEST(BuildChainedCert, MissingEndMarkerAndEmptyText)
{
    ErrorListScope scope;
    KoArray out;
    out.setOwnsElements(true);
    // The second block never closes, so the call returns 1 and posts 7577, yet the first block is
    // already in the array. A caller therefore can't take a non-empty array as success. Text
    // without markers is no error: it gives 0 and an empty array.
    const std::string text = std::string(kBegin) + "AAAA" + kEnd + kBegin + "BBBB";
    EXPECT_EQ(1, KoISSLValidator::buildChainedCert(text.c_str(), &out));
    EXPECT_EQ(7577, scope.lastNumber());
    EXPECT_EQ(1u, out.getCount()) << "the complete block before stays";
    KoArray none;
    none.setOwnsElements(true);
    EXPECT_EQ(0, KoISSLValidator::buildChainedCert("no markers at all", &none));
    EXPECT_EQ(0u, none.getCount());
}

struct TrustPrefixCase {
    const char* text;
    int inMemory;
    const char* rest;
};

class InMemoryPrefix : public ::testing::TestWithParam<TrustPrefixCase> {};

TEST_P(InMemoryPrefix, AdvancesPastThePrefix)
{
    const TrustPrefixCase& c = GetParam();
    // The function moves this copy of the pointer, so c.text stays usable for the messages.
    const char* p = c.text;
    EXPECT_EQ(c.inMemory, KoISSLValidator::checkForInMemoryTrustStore(&p)) << c.text;
    EXPECT_STREQ(c.rest, p) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Tls, InMemoryPrefix,
                         ::testing::Values(TrustPrefixCase{"data://PEM", 1, "PEM"},
                                           TrustPrefixCase{"DaTa://x", 1, "x"},
                                           TrustPrefixCase{"file:///etc/ca.pem", 0, "/etc/ca.pem"},
                                           TrustPrefixCase{"data:/", 0, "data:/"},
                                           TrustPrefixCase{"/etc/ca.pem", 0, "/etc/ca.pem"}));

// Gives each test a fresh store. The crypto mapper must be initialised before a validator is given
// api_.binding. The validators are locals of the test bodies, so they are gone before TearDown
// frees the store they point to.
class InMemoryStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, api_.CryptoCallMapperInitializer());
        store_ = X509_STORE_new();
    }
    void TearDown() override { X509_STORE_free(store_); }
    int count() { return sk_X509_OBJECT_num(X509_STORE_get0_objects(store_)); }

    ErrorListScope scope_;
    KoCryptoAPI api_;
    X509_STORE* store_ = nullptr;
};

TEST_F(InMemoryStore, TwoCertificatesLoad)
{
    KoSockSSLValidator v(nullptr, api_.binding, store_);
    const std::string text = "data://" + tlstest::pemOf(tlstest::fixture().ca.cert) +
                             tlstest::pemOf(tlstest::fixture().otherCa.cert);
    EXPECT_EQ(0, v.validateInMemoryStore(text.c_str(), 1, 0));
    EXPECT_EQ(2, count());
    EXPECT_EQ(0u, scope_.count());
}

TEST_F(InMemoryStore, UnreadableBlockFailsOnlyWithTheFailFlag)
{
    // The markers are intact, so the splitting succeeds and only the reading of the block fails.
    const std::string bad = std::string(kBegin) + "\nnot base64 at all!\n" + kEnd + "\n";
    const std::string text = bad + tlstest::pemOf(tlstest::fixture().ca.cert);
    {
        KoSockSSLValidator v(nullptr, api_.binding, store_);
        EXPECT_EQ(-1, v.validateInMemoryStore(text.c_str(), 1, 0));
        EXPECT_EQ(7580, scope_.lastNumber());
        // Two errors are posted in order: 7576 for the block, then 7580 for the whole store.
        EXPECT_EQ(7576, scope_.list().getErrorAt(0)->getMessageNumber());
        EXPECT_EQ(0, count()) << "the stop comes before the good block";
    }
    // The list is emptied between the runs, since the later checks on the last number and on the
    // count would otherwise see errors from an earlier run.
    while (scope_.count() != 0)
        scope_.list().clearLastError();
    {
        KoSockSSLValidator v(nullptr, api_.binding, store_);
        EXPECT_EQ(0, v.validateInMemoryStore(text.c_str(), 0, 0));
        EXPECT_EQ(7576, scope_.lastNumber()) << "posted, yet no failure without the flag";
    }
    while (scope_.count() != 0)
        scope_.list().clearLastError();
    {
        KoSockSSLValidator v(nullptr, api_.binding, store_);
        EXPECT_EQ(0, v.validateInMemoryStore(text.c_str(), 1, 1));
        EXPECT_EQ(0u, scope_.count()) << "the ignore flag skips the bad block";
        // One store serves every run in this test, so the 1 is the total after three calls, not
        // what this call alone added.
        EXPECT_EQ(1, count());
    }
    {
        KoSockSSLValidator v(nullptr, api_.binding, store_);
        const std::string cut = std::string(kBegin) + "AAAA";
        EXPECT_EQ(-1, v.validateInMemoryStore(cut.c_str(), 1, 0));
        EXPECT_EQ(7580, scope_.lastNumber());
        EXPECT_EQ(0, v.validateInMemoryStore("", 1, 0)) << "no entries succeed";
    }
}

TEST(PemPasswordCallback, CopiesAtMostTheBufferLessOne)
{
    char buffer[32];
    const std::string forty(40, 'p');
    // One byte is kept for the terminator: 40 characters into 32 bytes give 31 copied, and the
    // return value leaves the terminator out. Null user data gives 0 and also empties the buffer,
    // which still held "secret" from the call before.
    EXPECT_EQ(31, pem_password_callback(buffer, sizeof buffer, 0, const_cast<char*>(forty.c_str())));
    EXPECT_EQ(std::string(31, 'p'), buffer);
    EXPECT_EQ(6, pem_password_callback(buffer, sizeof buffer, 0, const_cast<char*>("secret")));
    EXPECT_STREQ("secret", buffer);
    EXPECT_EQ(0, pem_password_callback(buffer, sizeof buffer, 0, nullptr));
    EXPECT_STREQ("", buffer);
}

TEST(SslMapper, VersionCheckAndOptions)
{
    ErrorListScope scope;
    // A loader reporting 10101 is turned down: no mapper comes back and 2845 is posted.
    KoOpenSSLCallMapperLoader old(10101);
    EXPECT_EQ(nullptr, KoSSLCallMapper::makeSSLCallMapper(&old));
    EXPECT_EQ(2845, scope.lastNumber());

    KoSSLSock s;
    ASSERT_EQ(0, s.initSSL(0));
    KoSSLCallMapper* m = s.getSSLMapper();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(nullptr, m->sslv2_client_method());
    EXPECT_EQ(m->sslv23_client_method(), m->sslv3_client_method());
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // A new context may already carry default options. Clearing them all lets the next check
    // compare the exact value and not just single bits.
    SSL_CTX_clear_options(ctx, SSL_CTX_get_options(ctx));
    m->setSSLOptions(ctx, 0x04000000, 1);
    EXPECT_EQ(0x80000850ULL | 0x04000000ULL, SSL_CTX_get_options(ctx)) << "3.0's SSL_OP_ALL";
    EXPECT_EQ(0ULL, SSL_CTX_get_options(ctx) & SSL_OP_NO_EXTENDED_MASTER_SECRET);
    SSL_CTX_clear_options(ctx, SSL_CTX_get_options(ctx));
    // With 0 as the last argument only the bits passed in are set; the 1 used above adds the
    // workaround set to them.
    m->setSSLOptions(ctx, 0x20000000, 0);
    EXPECT_EQ(0x20000000ULL, SSL_CTX_get_options(ctx));
    SSL_CTX_free(ctx);
    // The context of the socket carries the workarounds and no minimum change.
    EXPECT_EQ(KO_SSL_OP_ALL, SSL_CTX_get_options(s.getContext()) & KO_SSL_OP_ALL);
    // Zero is OpenSSL's answer when no lowest protocol version has been set on the context.
    EXPECT_EQ(0, SSL_CTX_get_min_proto_version(s.getContext()));
}

TEST(SslMapper, MethodKinds)
{
    ErrorListScope scope;
    // 0 and 5 lie just outside the accepted range of 1 to 4. The kind is set before initSSL, which
    // is where a bad one is reported.
    for (int kind : {0, 5}) {
        KoSSLSock s;
        s.setMethodKind(kind);
        EXPECT_EQ(-1, s.initSSL(0)) << kind;
        EXPECT_EQ(7531, scope.lastNumber()) << kind;
    }
    for (int kind : {1, 2, 3, 4}) {
        KoSSLSock s;
        s.setMethodKind(kind);
        EXPECT_EQ(0, s.initSSL(0)) << kind;
    }
}

} // namespace
