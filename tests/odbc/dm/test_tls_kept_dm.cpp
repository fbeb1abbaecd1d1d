// TLS connections of one process through the unixODBC manager: the trust
// store file is read once and kept while it is unchanged, past the last
// disconnect, a changed file is read again, a certificate the store does not
// trust is refused on every connection, and a later connection resumes the
// TLS session of an earlier one.  The test counts the opens of the trust
// store file itself (inotify) and asks the stand-in how many handshakes
// resumed.  A driver unloaded and loaded again, round after round, leaves
// nothing behind.  The system's certificates come from a hashed folder
// (SSL_CERT_DIR) that is read only when a chain needs one of them.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <malloc.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"
#include "self_child.h"
#include "standin_process.h"

namespace {

using dmfixture::readFile;
using dmfixture::writeFile;

// Opens of one file by anyone in the process, counted by the kernel.
class OpenCounter {
public:
    explicit OpenCounter(const std::string& path)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ready() const { return fd_ >= 0 && watch_ >= 0; }
    // The opens since the last call (the events are queued by open itself).
    int take()
    {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return opens;
            for (ssize_t at = 0; at < n;) {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((e->mask & IN_OPEN) != 0)
                    ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};

// ---- load and unload rounds, in a child process (this program again)

const int kUnloadRounds = 20;
// The rounds before the heap is counted: what the first loads leave for good
// (the manager's own tables, libcurl loaded once) is not the driver's.
const int kUnloadWarmRounds = 10;
// What a round may leave behind on average: the manager and the loader
// leave a few hundred bytes a load; one kept store with its certificate and
// a session cache left behind is about 15 KB.
const long kUnloadBytesPerRound = 4096;

// Whether the driver's library is mapped in this process (read from the
// kernel's map: a look-up through the loader would take a reference).
bool driverMapped()
{
    char real[4096];
    if (realpath(KO_DRIVER_PATH, real) == nullptr)
        return true;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.compare(at, std::string::npos, real) == 0)
            return true;
    }
    return false;
}

// One round: an environment, a connection, a query, and all of them freed,
// the environment last (the manager closes the driver with it, and nothing
// else may keep it: the library is gone at once, whether the thread that
// used it goes on or ends).  Empty, or what failed; refused: the connect
// must fail.
std::string unloadRound(const std::string& in, bool refused)
{
    if (driverMapped())
        return "the driver is loaded before the round";
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return "no environment";
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string failure;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                          SQL_DRIVER_NOPROMPT);
    const std::string records = dmfixture::diagText(SQL_HANDLE_DBC, dbc);
    if (SQL_SUCCEEDED(rc) && !driverMapped()) {
        failure = "the driver is not loaded while a connection is open";
    } else if (refused) {
        if (rc != SQL_ERROR || records.compare(0, 5, "08001") != 0)
            failure = "a changed trust file did not refuse the stand-in: " + records;
    } else if (!SQL_SUCCEEDED(rc)) {
        failure = "connect failed: " + records;
    } else if (dmfixture::scalar(dbc, "SELECT 1") != "1") {
        failure = "SELECT 1 failed";
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (failure.empty() && driverMapped())
        failure = "the driver is still loaded once the manager closed it";
    return failure;
}

// Runs before main when this program was started as the unload case's child:
// rounds of unloadRound, on the main thread and, every other round, on a
// thread of its own that ends after the driver went (what it kept must not
// be run at its end); halfway the trust file holds another certificate for
// one round.  Prints the heap in use after each round and exits 1 on a
// failure.
int unloadChildIfAsked()
{
    const char* in = std::getenv("KO_TLS_UNLOAD_TEXT");
    const char* file = std::getenv("KO_TLS_UNLOAD_FILE");
    const char* other = std::getenv("KO_TLS_UNLOAD_OTHER");
    if (in == nullptr || file == nullptr || other == nullptr)
        return 0;
    const std::string trusted = readFile(file);
    std::vector<long> heap;
    std::string failure;
    for (int r = 0; r < kUnloadRounds && failure.empty(); ++r) {
        const bool refused = r == kUnloadRounds / 2;
        if (!writeFile(file, refused ? readFile(other) : trusted)) {
            failure = "cannot write the trust file";
            break;
        }
        if (r % 2 == 0) {
            failure = unloadRound(in, refused);
        } else {
            std::thread round([&]() { failure = unloadRound(in, refused); });
            round.join();
        }
        if (!failure.empty())
            failure += " (round " + std::to_string(r) + ")";
        heap.push_back(static_cast<long>(mallinfo2().uordblks));
        std::printf("round %d heap %ld\n", r, heap.back());
    }
    if (failure.empty()) {
        const long grown = heap.back() - heap[kUnloadWarmRounds - 1];
        const long perRound = grown / (kUnloadRounds - kUnloadWarmRounds);
        std::printf("heap grown by %ld bytes a round\n", perRound);
        if (perRound > kUnloadBytesPerRound)
            failure = "each load and unload leaves memory behind";
    }
    selfchild::leave(failure);
}

[[maybe_unused]] const int gUnloadChild = unloadChildIfAsked();

class TlsKeptTrust : public dmfixture::CertificatesTest {
protected:
    // The stand-in's certificate, and another the stand-in never shows.
    static void SetUpTestSuite()
    {
        makeCertificates("/tmp/ko_dm_kept_XXXXXX", {"server", "other"});
        serverCert = certs["server"];
        otherCert = certs["other"];
    }
    static void TearDownTestSuite() { removeCertificates(); }
    void SetUp() override
    {
        ASSERT_TRUE(made);
        ASSERT_FALSE(serverCert.empty());
        server.reset(new StandInProcess(KO_STANDIN_BINARY,
                                        {"--cert", dir + "/server.pem", "--key", dir + "/server.key"}));
        ASSERT_GT(server->port, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    void TearDown() override
    {
        for (SQLHDBC& dbc : dbcs) {
            if (dbc == SQL_NULL_HANDLE)
                continue;
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            dbc = SQL_NULL_HANDLE;
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        server.reset();
    }
    // The keys that connect to the stand-in with trust store file.
    std::string text(const std::string& file) const
    {
        return dmfixture::tlsText(server->port, file, ";LoginTimeout=10");
    }
    // Connects handle i (kept open until the end of the case) with trust
    // store file; failure gets the first record's state and text.
    SQLRETURN connect(int i, const std::string& file, std::string* failure = nullptr)
    {
        if (dbcs[i] == SQL_NULL_HANDLE)
            SQLAllocHandle(SQL_HANDLE_DBC, env, &dbcs[i]);
        const std::string in = text(file);
        const SQLRETURN rc = SQLDriverConnect(dbcs[i], nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT);
        if (failure != nullptr)
            *failure = dmfixture::diagText(SQL_HANDLE_DBC, dbcs[i]);
        return rc;
    }
    // Handle i disconnected and freed.
    void drop(int i)
    {
        if (dbcs[i] == SQL_NULL_HANDLE)
            return;
        SQLDisconnect(dbcs[i]);
        SQLFreeHandle(SQL_HANDLE_DBC, dbcs[i]);
        dbcs[i] = SQL_NULL_HANDLE;
    }
    // A query on handle i answers.
    void query(int i)
    {
        SQLHSTMT stmt = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbcs[i], &stmt)));
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT 'kept'", SQL_NTS));
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    // The stand-in's count of resumed handshakes, asked over a TLS
    // connection of its own (a full handshake, never a resumed one).
    long resumed()
    {
        const std::string command = "printf 'GET /standin/tls HTTP/1.0\\r\\n\\r\\n' | openssl s_client -quiet "
                                    "-connect 127.0.0.1:" + std::to_string(server->port) + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return -1;
        std::string reply;
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            reply.append(buffer, n);
        pclose(pipe);
        const size_t at = reply.find("resumed=");
        return at == std::string::npos ? -1 : std::atol(reply.c_str() + at + 8);
    }

    static std::string serverCert, otherCert;
    std::unique_ptr<StandInProcess> server;
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbcs[3] = {SQL_NULL_HANDLE, SQL_NULL_HANDLE, SQL_NULL_HANDLE};
};

std::string TlsKeptTrust::serverCert, TlsKeptTrust::otherCert;

// The first connection reads the trust store; the second reads nothing and
// resumes the first one's session, whether the first is still open or the
// process has no connection left (the store outlives its last connection).
TEST_F(TlsKeptTrust, ASecondConnectionReadsNoTrustFileAndResumes)
{
    struct Case {
        const char* name;
        bool firstOpen;  // the first connection is still open at the second connect
    };
    const Case cases[] = {{"open", true}, {"closed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/trust-once-" + c.name + ".pem";
        ASSERT_TRUE(writeFile(file, serverCert));
        OpenCounter opens(file);
        ASSERT_TRUE(opens.ready());
        std::string failure;
        ASSERT_TRUE(SQL_SUCCEEDED(connect(0, file, &failure))) << failure;
        query(0);
        EXPECT_GE(opens.take(), 1) << "the first connection reads the file";
        if (!c.firstOpen)
            drop(0);
        const long before = resumed();
        ASSERT_GE(before, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(connect(1, file, &failure))) << failure;
        query(1);
        EXPECT_EQ(0, opens.take()) << "the second connection reads the trust store again";
        EXPECT_GT(resumed(), before) << "the second connection made a full handshake";
        drop(0);
        drop(1);
    }
}

// A file changed between two connections is read again, and the new
// contents decide: a certificate the new file does not hold is refused,
// even though a session verified under the old file exists.
TEST_F(TlsKeptTrust, AChangedTrustFileIsReadAgain)
{
    struct Case {
        const char* name;
        bool keepServer;  // the rewritten file still holds the stand-in's certificate
        bool firstOpen;   // the first connection is still open when the file changes
    };
    const Case cases[] = {{"grown", true, true},
                          {"replaced", false, true},
                          {"grown-after-the-last-disconnect", true, false},
                          {"replaced-after-the-last-disconnect", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/trust-" + c.name + ".pem";
        ASSERT_TRUE(writeFile(file, serverCert));
        OpenCounter opens(file);
        ASSERT_TRUE(opens.ready());
        std::string failure;
        ASSERT_TRUE(SQL_SUCCEEDED(connect(0, file, &failure))) << failure;
        EXPECT_GE(opens.take(), 1);
        if (!c.firstOpen)
            drop(0);
        ASSERT_TRUE(writeFile(file, c.keepServer ? serverCert + otherCert : otherCert));
        opens.take();
        const SQLRETURN second = connect(1, file, &failure);
        EXPECT_GE(opens.take(), 1) << "the changed file is read again";
        if (c.keepServer) {
            EXPECT_TRUE(SQL_SUCCEEDED(second)) << failure;
        } else {
            EXPECT_EQ(SQL_ERROR, second);
            EXPECT_EQ(0u, failure.find("08001")) << failure;
        }
        drop(0);
        drop(1);
    }
}

// A store that does not trust the stand-in refuses it on every connection:
// a kept store is no verdict, and a session of another store is not resumed.
TEST_F(TlsKeptTrust, AnUntrustedCertificateIsRefusedOnTheSecondConnectionToo)
{
    const std::string trusted = dir + "/trust-server.pem";
    const std::string untrusted = dir + "/trust-other.pem";
    ASSERT_TRUE(writeFile(trusted, serverCert));
    ASSERT_TRUE(writeFile(untrusted, otherCert));
    struct Case {
        const char* name;
        const std::string& first;
        bool firstSucceeds;
    };
    const Case cases[] = {{"after a refusal", untrusted, false}, {"after a trusted session", trusted, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        const SQLRETURN first = connect(0, c.first, &failure);
        EXPECT_EQ(c.firstSucceeds, SQL_SUCCEEDED(first)) << failure;
        if (c.firstSucceeds)
            query(0);
        EXPECT_EQ(SQL_ERROR, connect(1, untrusted, &failure));
        EXPECT_EQ(0u, failure.find("08001")) << failure;
        EXPECT_EQ(SQL_ERROR, connect(2, untrusted, &failure));
        EXPECT_EQ(0u, failure.find("08001")) << failure;
        SQLDisconnect(dbcs[0]);
    }
}

// A driver that the manager unloads and loads again (registered with
// DontDLClose=0), twenty times, each time with a connection over TLS: the
// manager's close alone unmaps it each time, the next connect loads it
// afresh and works, it leaves no kept store or session cache behind, and a
// trust file changed between two loads decides the next connect.
TEST_F(TlsKeptTrust, UnloadedAndLoadedAgainLeavesNothingBehind)
{
    const std::string file = dir + "/trust-unload.pem";
    const std::string other = dir + "/other-unload.pem";
    ASSERT_TRUE(writeFile(file, serverCert));
    ASSERT_TRUE(writeFile(other, otherCert));
    // unixODBC keeps a driver loaded unless its section says otherwise.
    ASSERT_TRUE(writeFile(dir + "/odbcinst.ini", "[TessaUnload]\nDriver=" KO_DRIVER_PATH "\nDontDLClose = 0\n"));
    std::string in = text(file);
    const size_t at = in.find("{TessaTest}");
    ASSERT_NE(std::string::npos, at);
    in.replace(at, 11, "{TessaUnload}");
    std::string out;
    const int status = selfchild::run({"KO_TLS_UNLOAD_TEXT=" + in, "KO_TLS_UNLOAD_FILE=" + file,
                                       "KO_TLS_UNLOAD_OTHER=" + other, "ODBCSYSINI=" + dir,
                                       "ODBCINSTINI=odbcinst.ini", "ODBCINST=" + dir + "/odbcinst.ini"},
                                      {"ODBCSYSINI", "ODBCINSTINI", "ODBCINST"}, out);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("a round")) << out;
}

// ---- the system's certificates, looked up in a hashed folder

// A CA whose certificate sits in the folder that stands for the system's
// (SSL_CERT_DIR, hashed with openssl rehash), one nobody trusts, and one
// that a trust store names (also in the system's folder, so that a look-up
// there would show); a server certificate signed by each, and a self-signed
// certificate that signs nothing here.
struct SystemCase {
    const char* label;
    const char* server;      // the stand-in's certificate: "bysystem", "bystranger", "bystore"
    const char* trustStore;  // "": none; else the file's name
    bool validate;
    const char* hostName;  // HostNameInCertificate, "" for none
    bool connects;
    bool readsNoSystemFolder;  // the system's folder is never opened for this connect
};

const SystemCase kSystemCases[] = {
    {"SystemCaTrustedWithoutTrustStore", "bysystem", "", true, "", true, false},
    {"SystemCaTrustedBesideTrustStore", "bysystem", "unrelated", true, "", true, false},
    {"UnknownCaRefusedWithoutTrustStore", "bystranger", "", true, "", false, false},
    {"UnknownCaRefusedBesideTrustStore", "bystranger", "unrelated", true, "", false, false},
    {"UnknownCaAcceptedWithoutValidation", "bystranger", "unrelated", false, "", true, false},
    {"SystemCaWithItsNameInCertificate", "bysystem", "", true, "127.0.0.1", true, false},
    {"SystemCaWithAnotherNameInCertificateRefused", "bysystem", "", true, "127.0.0.2", false, false},
    {"AnotherNameRefusedWithoutValidation", "bystranger", "unrelated", false, "127.0.0.2", false, false},
    {"ChainEndingInTheTrustStoreReadsNoSystemCertificate", "bystore", "storeca", true, "", true, true},
};

class TlsSystemTrust : public ::testing::TestWithParam<SystemCase> {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/ko_dm_systrust_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        dir = pattern;
        folder = dir + "/system";
        const char* kept = std::getenv("SSL_CERT_DIR");
        hadFolder = kept != nullptr;
        if (hadFolder)
            oldFolder = kept;
        made = run("mkdir system") && authority("systemca", "/CN=Tessa System CA") &&
               authority("strangerca", "/CN=Tessa Stranger CA") && authority("storeca", "/CN=Tessa Store CA") &&
               authority("unrelated", "/CN=unrelated") && issue("bysystem", "systemca") &&
               issue("bystranger", "strangerca") && issue("bystore", "storeca") &&
               run("cp systemca.pem storeca.pem system/ && openssl rehash system");
        setenv("SSL_CERT_DIR", folder.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        if (hadFolder)
            setenv("SSL_CERT_DIR", oldFolder.c_str(), 1);
        else
            unsetenv("SSL_CERT_DIR");
        if (!dir.empty() && std::system(("rm -rf '" + dir + "'").c_str()) != 0)
            std::perror("rm");
    }
    static bool run(const std::string& command)
    {
        return std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    }
    static bool authority(const std::string& name, const std::string& subject)
    {
        return dmfixture::makeAuthority(dir + "/" + name + ".key", dir + "/" + name + ".pem", subject);
    }
    static bool issue(const std::string& name, const std::string& ca)
    {
        return dmfixture::issueCertificate(dir + "/" + name + ".key", dir + "/" + name + ".pem",
                                           dir + "/" + ca + ".key", dir + "/" + ca + ".pem");
    }
    void SetUp() override
    {
        ASSERT_TRUE(made) << "openssl could not make the certificates in " << dir;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    }
    void TearDown() override
    {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    static std::string dir, folder, oldFolder;
    static bool made, hadFolder;
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

std::string TlsSystemTrust::dir, TlsSystemTrust::folder, TlsSystemTrust::oldFolder;
bool TlsSystemTrust::made = false, TlsSystemTrust::hadFolder = false;

TEST_P(TlsSystemTrust, TrustsTheSystemsCertificatesWhenAChainNeedsThem)
{
    const SystemCase& c = GetParam();
    StandInProcess server(KO_STANDIN_BINARY, {"--cert", dir + "/" + c.server + ".pem", "--key",
                                              dir + "/" + c.server + ".key"});
    ASSERT_GT(server.port, 0);
    std::string in = "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(server.port) +
                     ";Database=main;EncryptionMethod=1;LoginTimeout=10;ValidateServerCertificate=" +
                     (c.validate ? "1" : "0") + ";UID=test;PWD=secret-pw";
    if (c.trustStore[0] != 0) {
        // A file of the case's own: a store kept from another case is not this one.
        const std::string store = dir + "/" + c.label + ".pem";
        ASSERT_TRUE(writeFile(store, readFile(dir + "/" + c.trustStore + ".pem")));
        in += ";TrustStore=" + store;
    }
    if (c.hostName[0] != 0)
        in += std::string(";HostNameInCertificate=") + c.hostName;
    OpenCounter opens(folder);
    ASSERT_TRUE(opens.ready());
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                          SQL_DRIVER_NOPROMPT);
    const std::string records = dmfixture::diagText(SQL_HANDLE_DBC, dbc);
    if (c.readsNoSystemFolder)
        EXPECT_EQ(0, opens.take()) << "the system's folder was read for a chain that ends in the trust store";
    if (c.connects) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << records;
        EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
        return;
    }
    EXPECT_EQ(SQL_ERROR, rc);
    // Refused in the handshake (libcurl's code 60), before the logon went out.
    EXPECT_EQ("08001", records.substr(0, 5)) << records;
    EXPECT_NE(std::string::npos, records.find("60")) << records;
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsSystemTrust, ::testing::ValuesIn(kSystemCases),
                         [](const ::testing::TestParamInfo<SystemCase>& p) { return std::string(p.param.label); });

} // namespace

#endif
