// Kerberos against a real KDC: a throwaway realm on loopback, a client that
// takes its credentials from a keytab, and a test acceptor that completes
// the token loop and the SASL security-layer step.  64-bit only: seconds.
#include <gtest/gtest.h>

#if defined(__x86_64__)

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "curl_peers.h"
#include "daemons.h"
#include "net/kobase64.h"
#include "net/kocurl.h"
#include "net/kogss.h"
#include "test_error_scope.h"

namespace {

// Sets up one Kerberos realm for the whole suite and plays both ends of a GSSAPI exchange:
// KoGSServices as the initiator and an Acceptor that calls the library directly. Setup writes
// configuration, database and keytabs into one temporary directory, points the Kerberos libraries
// there through environment variables and then starts the KDC. The variables have to be set before
// the first library call that reads them. Tests get tokens from the client, hand them to the
// acceptor and compare what both sides hold. The last test needs no realm; it checks the port
// ownership rule that the KDC start relies on.
const char kRealm[] = "KO.TEST";

// The acceptor's side, straight from the GSSAPI library.
struct Acceptor {
    // These signatures must match the C interface of the loaded library parameter for parameter.
    // dlsym returns an untyped pointer, so the compiler can't notice a mismatch.
    typedef KoGssUint (*AcceptFn)(KoGssUint*, KoGssCtx*, KoGssCred, KoGssBuffer*, void*, KoGssName*, KoGssOid**,
                                  KoGssBuffer*, KoGssUint*, KoGssUint*, KoGssCred*);
    typedef KoGssUint (*WrapFn)(KoGssUint*, KoGssCtx, int, KoGssUint, KoGssBuffer*, int*, KoGssBuffer*);
    typedef KoGssUint (*UnwrapFn)(KoGssUint*, KoGssCtx, KoGssBuffer*, KoGssBuffer*, int*, KoGssUint*);
    typedef KoGssUint (*ReleaseBufferFn)(KoGssUint*, KoGssBuffer*);
    typedef KoGssUint (*DeleteFn)(KoGssUint*, KoGssCtx*, KoGssBuffer*);
    typedef KoGssUint (*InquireFn)(KoGssUint*, KoGssCtx, const KoGssOid*, KoGssBufferSet**);
    typedef KoGssUint (*ReleaseSetFn)(KoGssUint*, KoGssBufferSet**);

    // Members are initialized in declaration order, so lib must stay above the pointers looked up
    // in it. The handle is not closed, which keeps the pointers valid for the destructor. The
    // tests assert that accept is not null before they use the table.
    void* lib = dlopen("libgssapi_krb5.so.2", RTLD_NOW);
    AcceptFn accept = reinterpret_cast<AcceptFn>(dlsym(lib, "gss_accept_sec_context"));
    WrapFn wrap = reinterpret_cast<WrapFn>(dlsym(lib, "gss_wrap"));
    UnwrapFn unwrap = reinterpret_cast<UnwrapFn>(dlsym(lib, "gss_unwrap"));
    ReleaseBufferFn release = reinterpret_cast<ReleaseBufferFn>(dlsym(lib, "gss_release_buffer"));
    DeleteFn remove = reinterpret_cast<DeleteFn>(dlsym(lib, "gss_delete_sec_context"));
    InquireFn inquire = reinterpret_cast<InquireFn>(dlsym(lib, "gss_inquire_sec_context_by_oid"));
    ReleaseSetFn releaseSet = reinterpret_cast<ReleaseSetFn>(dlsym(lib, "gss_release_buffer_set"));
    // A null context tells gss_accept_sec_context to create one. The call stores the handle here,
    // and further rounds continue the same context.
    KoGssCtx ctx = nullptr;
    // Also runs when a failed assertion leaves the test early. With ctx still null there is
    // nothing to delete, and remove is not called.
    ~Acceptor()
    {
        KoGssUint minor = 0;
        if (ctx != nullptr)
            remove(&minor, &ctx, nullptr);
    }
};

class KerberosRealm : public ::testing::Test {
protected:
    // Runs once before the first test, so the results live in static members. Trouble is recorded
    // in setupError_ and ends the setup early; SetUp then turns it into a failure of each test.
    static void SetUpTestSuite()
    {
        kdc_ = daemons::findProgram("krb5kdc");
        const std::string kdbUtil = daemons::findProgram("kdb5_util");
        const std::string kadmin = daemons::findProgram("kadmin.local");
        if (kdc_.empty() || kdbUtil.empty() || kadmin.empty())
            return;
        dir_ = daemons::makeTempDir("ko-krb5");
        // Everything the libraries keep is the suite's own: configuration,
        // keytabs, credential cache and the acceptor's replay cache (by
        // default a file of the user's in the system's temporary folder,
        // shared with every other process).
        setenv("KRB5_CONFIG", (dir_ + "/krb5.conf").c_str(), 1);
        setenv("KRB5_KDC_PROFILE", (dir_ + "/kdc.conf").c_str(), 1);
        setenv("KRB5CCNAME", ("FILE:" + dir_ + "/ccache").c_str(), 1);
        // With a client keytab the library fetches the initial ticket itself when the cache holds
        // none, so no test has to run kinit.
        setenv("KRB5_CLIENT_KTNAME", (dir_ + "/client.keytab").c_str(), 1);
        // The acceptor's default credential comes from this keytab, which is why the tests can
        // pass a null credential to accept.
        setenv("KRB5_KTNAME", (dir_ + "/service.keytab").c_str(), 1);
        setenv("KRB5RCACHEDIR", dir_.c_str(), 1);
        // Values inherited from the caller's environment could select another replay cache than
        // the directory set above, or none at all.
        unsetenv("KRB5RCACHETYPE");
        unsetenv("KRB5RCACHENAME");
        unsetenv("KRB5_TRACE");
        // Left empty because kadmin.local opens the database directly and needs no rights listed
        // here.
        daemons::writeFile(dir_ + "/kadm5.acl", "");
        const std::string quiet = " >>" + dir_ + "/setup.log 2>&1";
        // The administration tools need the realm and the paths but do not contact the KDC, so
        // port 0 will do until a real one is chosen.
        writeConfig(0);
        // The chain stops at the first command that fails. -P and -s avoid prompts: the first
        // gives the master password, the second stashes the master key so that the KDC can start
        // unattended.
        if (daemons::run(kdbUtil + " create -s -r KO.TEST -P ko-master-pw" + quiet) != 0 ||
            daemons::run(kadmin + " -r KO.TEST -q 'addprinc -randkey client@KO.TEST'" + quiet) != 0 ||
            daemons::run(kadmin + " -r KO.TEST -q 'addprinc -randkey HTTP/localhost@KO.TEST'" + quiet) != 0 ||
            daemons::run(kadmin + " -r KO.TEST -q 'ktadd -k " + dir_ + "/client.keytab client@KO.TEST'" + quiet) !=
                0 ||
            daemons::run(kadmin + " -r KO.TEST -q 'ktadd -k " + dir_ + "/service.keytab HTTP/localhost@KO.TEST'" +
                         quiet) != 0) {
            setupError_ = "realm setup failed: " + daemons::readFile(dir_ + "/setup.log");
            return;
        }
        // A port chosen free may be taken before the KDC binds it: the KDC
        // must be the one listening there, else another port is tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = daemons::freePort();
            // Both files change with the port and must be written before the start: the KDC reads
            // its port from kdc.conf, the client finds the KDC through krb5.conf.
            writeConfig(port_);
            // -n keeps the KDC in the foreground, so pid_ is the server itself and not a parent
            // that has already exited. The port check and the stop both depend on that.
            pid_ = daemons::start({kdc_, "-n", "-r", kRealm}, dir_ + "/krb5kdc.out");
            if (daemons::waitForOwnPorts(pid_, {port_}, 60))
                return;
            daemons::stop(pid_);
            // Forgets the stopped process, whose id the system may hand to another one.
            pid_ = 0;
        }
        setupError_ = "the KDC did not start on a port of its own: " + daemons::readFile(dir_ + "/krb5kdc.out");
    }
    // The client's and the KDC's configuration for the KDC at port.
    static void writeConfig(int port)
    {
        const std::string p = std::to_string(port);
        // DNS lookups and name canonicalization are off, so HTTP/localhost stays the principal as
        // written, whatever the machine's resolver says. A UDP limit of 1 makes the client try TCP
        // first for longer messages, which in practice is all of them.
        daemons::writeFile(dir_ + "/krb5.conf",
                           "[libdefaults]\n default_realm = KO.TEST\n dns_lookup_kdc = false\n"
                           " dns_lookup_realm = false\n rdns = false\n dns_canonicalize_hostname = false\n"
                           " udp_preference_limit = 1\n\n[realms]\n KO.TEST = {\n  kdc = 127.0.0.1:" + p +
                               "\n }\n");
        // The database and stash paths stay the same between calls, so the KDC opens what
        // kdb5_util created while the port was still 0. The one port number serves UDP and TCP.
        daemons::writeFile(dir_ + "/kdc.conf", "[kdcdefaults]\n kdc_ports = " + p + "\n kdc_tcp_ports = " + p +
                                                   "\n\n[realms]\n KO.TEST = {\n  database_name = " + dir_ +
                                                   "/principal\n  key_stash_file = " + dir_ +
                                                   "/stash\n  acl_file = " + dir_ + "/kadm5.acl\n }\n\n[logging]\n kdc = FILE:" +
                                                   dir_ + "/kdc.log\n");
    }
    // The KDC goes first because its database and log lie in the directory removed next. dir_ is
    // empty when setup ended before creating it.
    static void TearDownTestSuite()
    {
        daemons::stop(pid_);
        pid_ = 0;
        if (!dir_.empty())
            daemons::removeTree(dir_);
    }
    void SetUp() override
    {
        if (kdc_.empty())
            GTEST_SKIP() << "krb5kdc, kdb5_util or kadmin.local is not installed (package krb5-kdc, krb5-admin-server)";
        // After a fatal failure in SetUp gtest does not run the test body, so the tests can count
        // on a running KDC.
        ASSERT_TRUE(setupError_.empty()) << setupError_;
    }

    // Runs the token loop to a mutually authenticated context.
    void establish(KoGSServices& client, Acceptor& server)
    {
        ASSERT_NE(server.accept, nullptr);
        ASSERT_EQ(client.setServicePrincipalName(reinterpret_cast<const unsigned char*>("HTTP/localhost@KO.TEST")), 0)
            << scope_.lastText();
        unsigned char token[16384];
        unsigned long n = 0;
        int more = 1;
        // The opening call has no input token. This is where the client needs its own ticket and
        // the service ticket, so KDC or keytab trouble shows up here.
        ASSERT_EQ(client.getSecurityToken(nullptr, 0, token, sizeof token, &n, &more), 0) << scope_.lastText();
        // Five rounds are a bound against an endless exchange. Normally one is enough: the
        // acceptor answers the first token, and that answer completes the client, which has
        // nothing more to send.
        for (int round = 0; round < 5 && n != 0; ++round) {
            KoGssBuffer in = {n, token};
            KoGssBuffer out = {0, nullptr};
            KoGssUint minor = 0;
            KoGssUint flags = 0;
            const KoGssUint major = server.accept(&minor, &server.ctx, nullptr, &in, nullptr, nullptr, nullptr, &out,
                                                  &flags, nullptr, nullptr);
            // GSSAPI keeps calling and routine errors in the upper 16 bits. Supplementary bits
            // such as "continue needed", which is 1, are masked out: 1 & 0xFFFF0000 is 0, so an
            // unfinished exchange is no failure.
            ASSERT_EQ(major & 0xFFFF0000u, 0u) << std::hex << major << " minor " << minor;
            if (out.length == 0) {
                n = 0;
                break;
            }
            // Copied first because the buffer belongs to the library and is released on the next
            // line. It also keeps the client's input apart from token, which the next call
            // overwrites.
            std::string reply(static_cast<char*>(out.value), out.length);
            server.release(&minor, &out);
            if (more == 0)
                break;
            ASSERT_EQ(client.getSecurityToken(reinterpret_cast<const unsigned char*>(reply.data()), reply.size(), token,
                                              sizeof token, &n, &more),
                      0)
                << scope_.lastText();
        }
        // Leaving the loop is not success in itself: an acceptor that falls silent early, or five
        // used rounds, would leave more at 1.
        EXPECT_EQ(more, 0);
        EXPECT_NE(client.returnedFlags & KO_GSS_C_MUTUAL_FLAG, 0u);
    }

    ErrorListScope scope_;
    static std::string kdc_;
    static std::string dir_;
    static std::string setupError_;
    static int port_;
    // 0 while no KDC is running.
    static pid_t pid_;
};

std::string KerberosRealm::kdc_;
std::string KerberosRealm::dir_;
std::string KerberosRealm::setupError_;
int KerberosRealm::port_ = 0;
pid_t KerberosRealm::pid_ = 0;

TEST_F(KerberosRealm, TokenLoopLayerStepAndSessionKey)
{
    KoGSServices client(nullptr);
    Acceptor server;
    establish(client, server);
    // A failed ASSERT inside establish returns from establish alone, so the test has to look for
    // it before using the context.
    if (HasFatalFailure())
        return;
    ASSERT_NE(server.ctx, nullptr);

    // The server offers integrity and confidentiality with a 4096-byte limit.
    unsigned char offer[4] = {0x06, 0x00, 0x10, 0x00};
    KoGssBuffer plain = {4, offer};
    KoGssBuffer sealed = {0, nullptr};
    KoGssUint minor = 0;
    // The 0 after the context asks for integrity without encryption, as this SASL step prescribes.
    // The major status is compared whole, so not even a supplementary bit may be set.
    ASSERT_EQ(server.wrap(&minor, server.ctx, 0, 0, &plain, nullptr, &sealed), 0u);
    unsigned char answer[1024];
    unsigned long n = 0;
    ASSERT_EQ(client.hiveFinalHandShake(static_cast<unsigned char*>(sealed.value), sealed.length, answer, sizeof answer,
                                        &n),
              0)
        << scope_.lastText();
    server.release(&minor, &sealed);
    KoGssBuffer in = {n, answer};
    KoGssBuffer opened = {0, nullptr};
    ASSERT_EQ(server.unwrap(&minor, server.ctx, &in, &opened, nullptr, nullptr), 0u);
    // Exactly four bytes: no authorization name follows the layer and the size.
    ASSERT_EQ(opened.length, 4u);
    const auto* a = static_cast<const unsigned char*>(opened.value);
    // Of the two layers offered the client picks confidentiality alone, 4 out of 6, and returns
    // the server's size unchanged.
    EXPECT_EQ(a[0], 4);
    EXPECT_EQ(a[1], 0x00);
    EXPECT_EQ(a[2], 0x10);
    EXPECT_EQ(a[3], 0x00);
    server.release(&minor, &opened);

    unsigned long keyLen = 0;
    unsigned char* key = nullptr;
    ASSERT_EQ(client.getSessionKey(&keyLen, &key), 0) << scope_.lastText();
    // The key by its older name, which this library answers.
    unsigned char oidBytes[11] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02, 0x05, 0x05};
    KoGssOid oid = {11, oidBytes};
    KoGssBufferSet* set = nullptr;
    ASSERT_EQ(server.inquire(&minor, server.ctx, &oid, &set), 0u);
    ASSERT_NE(set, nullptr);
    ASSERT_GE(set->count, 1u);
    // The strings are built with explicit lengths, so zero bytes inside the key take part in the
    // comparison.
    EXPECT_EQ(std::string(static_cast<char*>(set->elements[0].value), set->elements[0].length),
              std::string(reinterpret_cast<char*>(key), keyLen));
    EXPECT_GE(keyLen, 16u);
    server.releaseSet(&minor, &set);
    // getSessionKey hands the array over to the caller.
    delete[] key;
}

// The libcurl client's Negotiate header carries a ticket from the realm: the
// server side takes the Base64 text from the header and accepts the token.
TEST_F(KerberosRealm, NegotiateHeaderCarriesATicketTheServiceAccepts)
{
    KoGSServices client(nullptr);
    ASSERT_EQ(client.setServicePrincipalName(reinterpret_cast<const unsigned char*>("HTTP/localhost@KO.TEST")), 0)
        << scope_.lastText();
    unsigned char ticket[16384];
    unsigned long n = 0;
    int more = 1;
    ASSERT_EQ(client.getSecurityToken(nullptr, 0, ticket, sizeof ticket, &n, &more), 0) << scope_.lastText();
    // One call is enough here, since the first token already carries the service ticket. The
    // exchange is not completed on the client's side.
    ASSERT_GT(n, 0u);

    curltest::HttpPeer peer([](const curltest::Seen&, size_t) { return curltest::okAnswer("ok"); });
    KoCURL c;
    ASSERT_EQ(c.loadCURLdll(KO_CURL_LIB), 0) << scope_.lastText();
    ASSERT_EQ(c.initialize(), 0);
    // Raw token bytes go in; the checks on the header below show that the client does the Base64
    // itself.
    ASSERT_EQ(c.setKerberosTicket(ticket, n), 0);
    const std::string port = std::to_string(peer.port());
    const std::u16string host = u"127.0.0.1";
    ASSERT_EQ(c.initReadWrite(reinterpret_cast<const KoWChar*>(host.c_str()), port.c_str(), nullptr, 0), 0);
    ASSERT_EQ(c.post("x", 1), 0) << scope_.lastText();
    char buf[8];
    size_t got = 0;
    ASSERT_EQ(c.read(buf, sizeof buf, &got), 0) << scope_.lastText();
    const auto seen = peer.seen();
    // Exactly one request: the header is sent at once, without waiting for a 401 challenge.
    ASSERT_EQ(seen.size(), 1u);
    const std::string header = curltest::headerValue(seen[0].head, "Authorization");
    // "Negotiate " is 10 characters long with its blank, so the Base64 text starts at index 10.
    ASSERT_EQ(header.compare(0, 10, "Negotiate "), 0) << header;
    const std::string text = header.substr(10);
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // large enough. It is cut to size once the end is known.
    std::string decoded(text.size(), '\0');
    auto* end = base64_decode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<std::uint32_t>(text.size()),
                              reinterpret_cast<unsigned char*>(&decoded[0]), base64_decodeMap);
    ASSERT_NE(end, nullptr);
    decoded.resize(static_cast<size_t>(end - reinterpret_cast<unsigned char*>(&decoded[0])));
    EXPECT_EQ(decoded, std::string(reinterpret_cast<char*>(ticket), n));

    Acceptor server;
    ASSERT_NE(server.accept, nullptr);
    KoGssBuffer in = {decoded.size(), &decoded[0]};
    KoGssBuffer out = {0, nullptr};
    KoGssUint minor = 0;
    const KoGssUint major =
        server.accept(&minor, &server.ctx, nullptr, &in, nullptr, nullptr, nullptr, &out, nullptr, nullptr, nullptr);
    EXPECT_EQ(major & 0xFFFF0000u, 0u) << std::hex << major << " minor " << minor;
    // A failed call may leave a token to release as well, so the buffer decides here and not the
    // status.
    if (out.value != nullptr)
        server.release(&minor, &out);
}

TEST_F(KerberosRealm, UnknownServiceIsAKerberosError)
{
    KoGSServices client(nullptr);
    // Succeeds although the realm has no such principal: the name is not checked against the KDC
    // until a token is requested.
    ASSERT_EQ(client.setServicePrincipalName(reinterpret_cast<const unsigned char*>("HTTP/nowhere@KO.TEST")), 0);
    unsigned char token[16384];
    unsigned long n = 0;
    int more = 0;
    EXPECT_EQ(client.getSecurityToken(nullptr, 0, token, sizeof token, &n, &more), 1);
    // A routine failure and the Kerberos minor status behind it.
    EXPECT_GE(scope_.count(), 2u);
    EXPECT_EQ(scope_.list().getErrorAt(0)->getMessageNumber(), 2755);
}

// The daemons' port check: a listener found on the port counts only when it
// is the daemon's own socket (another process may have taken the port).
TEST(DaemonPorts, AListenerCountsOnlyForTheProcessThatHoldsIt)
{
    // Not handed to the children below.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // sin_port is still 0, so the system picks a free port; getsockname then reads back which one.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &n), 0);
    const int port = ntohs(a.sin_port);
    // Bound, not listening: nobody's.
    EXPECT_FALSE(daemons::listensOn(getpid(), port));
    ASSERT_EQ(listen(s, 1), 0);
    EXPECT_TRUE(daemons::listensOn(getpid(), port));
    // A child that holds no socket of its own on the port: not its port.
    const pid_t child = daemons::start({"/bin/sleep", "30"}, "/dev/null");
    ASSERT_GT(child, 0);
    // The child sleeps far longer than the one second allowed, so the refusal comes from ownership
    // and not from its exit.
    EXPECT_FALSE(daemons::waitForOwnPorts(child, {port}, 1));
    daemons::stop(child);
    // A daemon that exits is not waited for to the end.
    const pid_t gone = daemons::start({"/bin/true"}, "/dev/null");
    const auto before = std::chrono::steady_clock::now();
    // The test process still listens on this port, so a check that ignored the owner would answer
    // true here.
    EXPECT_FALSE(daemons::waitForOwnPorts(gone, {port}, 60));
    // Well under the limit of 60 seconds, so the wait must have ended because the process was
    // gone.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    daemons::stop(gone);
    close(s);
}

} // namespace

#endif
