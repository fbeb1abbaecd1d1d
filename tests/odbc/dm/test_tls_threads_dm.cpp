// Threads of one process that connect over TLS at the same time, through the
// unixODBC manager against a stand-in on HTTPS: every thread connects, runs
// SELECT 1 and disconnects, for a few rounds, all starting together.  A
// quarter of them name a trust store that does not hold the stand-in's
// certificate and must be refused with the handshake's record; the others
// must all connect.  In one run a thread keeps replacing both trust files
// (the trusted one always still trusts the stand-in) while the others
// connect, so kept stores are read again and freed under the handshakes.
// What OpenSSL and libcurl keep for the whole process must be set once, not
// by each connection while others use it (the sanitizer runs take this).
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>

#include <atomic>

// The driver's calls that set OpenSSL's provider path or load a
// configuration, counted by library context before they go on to OpenSSL:
// this program lends the driver these two (default visibility, and the
// link exports them), so a test can tell what a connect changed in the
// process's default context (nullptr) from what it tried in a context of
// its own.
namespace {

struct OpenSslCalls {
    std::atomic<int> defaultLoads{0};
    std::atomic<int> otherLoads{0};
    std::atomic<int> defaultPaths{0};
};
OpenSslCalls gOpenSslCalls;

void* openSslFunction(const char* name)
{
    if (void* next = dlsym(RTLD_NEXT, name))
        return next;
    // The driver's libcrypto, loaded with it out of this program's sight.
    void* library = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD);
    return library != nullptr ? dlsym(library, name) : nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
OSSL_LIB_CTX_load_config(OSSL_LIB_CTX* context, const char* file)
{
    using Load = int (*)(OSSL_LIB_CTX*, const char*);
    static const Load load = reinterpret_cast<Load>(openSslFunction("OSSL_LIB_CTX_load_config"));
    (context == nullptr ? gOpenSslCalls.defaultLoads : gOpenSslCalls.otherLoads).fetch_add(1);
    return load != nullptr ? load(context, file) : 0;
}

extern "C" __attribute__((visibility("default"))) int
OSSL_PROVIDER_set_default_search_path(OSSL_LIB_CTX* context, const char* path)
{
    using Set = int (*)(OSSL_LIB_CTX*, const char*);
    static const Set set = reinterpret_cast<Set>(openSslFunction("OSSL_PROVIDER_set_default_search_path"));
    if (context == nullptr)
        gOpenSslCalls.defaultPaths.fetch_add(1);
    return set != nullptr ? set(context, path) : 0;
}

#ifdef KO_STANDIN_BINARY

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "dm_fixture.h"
#include "self_child.h"
#include "standin_process.h"

namespace {

using dmfixture::replaceFile;

// Lets the threads start their first connect together.
class StartLine {
public:
    explicit StartLine(int threads) : waiting_(threads) {}
    void arrive()
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (--waiting_ == 0)
            changed_.notify_all();
        else
            changed_.wait_for(hold, std::chrono::seconds(60), [this] { return waiting_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int waiting_;
};

struct ThreadsCase {
    const char* name;
    int threads;
    int rounds;
    bool replaceFiles;  // a thread replaces both trust files meanwhile
};

const ThreadsCase kCases[] = {
    {"ThirtyTwoThreads", 32, 3, false},
    {"SixteenThreadsFilesReplaced", 16, 4, true},
};

// Certificates made once per suite: the stand-in's and two it never shows.
class TlsFiles : public dmfixture::CertificatesTest {
protected:
    static void SetUpTestSuite()
    {
        makeCertificates("/tmp/ko_dm_tlsthreads_XXXXXX", {"server", "other", "third"});
        serverCert = certs["server"];
        otherCert = certs["other"];
        thirdCert = certs["third"];
    }
    static void TearDownTestSuite() { removeCertificates(); }

    static std::string serverCert, otherCert, thirdCert;
};

std::string TlsFiles::serverCert, TlsFiles::otherCert, TlsFiles::thirdCert;

class TlsConnectThreads : public TlsFiles, public ::testing::WithParamInterface<ThreadsCase> {};
class TlsProcessDefaults : public TlsFiles {
protected:
    // A stand-in with the suite's server certificate, and base: the keys
    // that connect to it over TLS trusting it through the trust file
    // trustName of its own.  A failure is fatal.
    void startTrusted(const std::string& trustName)
    {
        ASSERT_TRUE(made);
        server.reset(
            new StandInProcess(KO_STANDIN_BINARY, {"--cert", dir + "/server.pem", "--key", dir + "/server.key"}));
        ASSERT_GT(server->port, 0);
        const std::string trusted = dir + "/" + trustName;
        ASSERT_TRUE(replaceFile(trusted, serverCert));
        base = dmfixture::tlsText(server->port, trusted, ";LoginTimeout=30");
    }

    std::unique_ptr<StandInProcess> server;
    std::string base;
};

// One connect of the FIPS child: its result, its records ("SQLSTATE native
// text" a line) and, when it connected, what SELECT 1 gave.
struct ChildConnect {
    SQLRETURN rc = SQL_ERROR;
    std::string records;
    std::string one;
};

ChildConnect childConnect(SQLHENV env, const std::string& text)
{
    ChildConnect c;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        c.records = "no connection handle";
        return c;
    }
    c.rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    c.records = dmfixture::recordsWithCodes(SQL_HANDLE_DBC, dbc);
    if (SQL_SUCCEEDED(c.rc)) {
        c.one = dmfixture::scalar(dbc, "SELECT 1");
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return c;
}

// Whether records is the one record of an error (with this native code,
// unless it is -1) and a text that holds says.
bool oneRecord(const std::string& records, int native, const std::string& says)
{
    const std::string start = native < 0 ? "HY000 " : "HY000 " + std::to_string(native) + " ";
    return records.compare(0, start.size(), start) == 0 && records.find('\n') == records.size() - 1 &&
           records.find(says) != std::string::npos;
}

// Runs before main when this program was started as a FIPS case's child, a
// process whose first TLS connects ask for FIPS where its provider cannot
// be loaded (KO_TLS_FIPS_KEYS): two are refused; then a connect without
// FIPS (KO_TLS_FIPS_BASE) must serve, and FIPS asked after it is refused as
// too late.  Prints what it met and exits 1 on a failure.
int fipsChildIfAsked()
{
    const char* base = std::getenv("KO_TLS_FIPS_BASE");
    const char* keys = std::getenv("KO_TLS_FIPS_KEYS");
    if (base == nullptr || keys == nullptr)
        return 0;
    std::string failure;
    SQLHENV env = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        failure = "no environment handle";
    else
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    for (int round = 0; round < 2 && failure.empty(); ++round) {
        const ChildConnect fips = childConnect(env, std::string(base) + keys);
        std::printf("FIPS connect %d: %d\n%s", round, fips.rc, fips.records.c_str());
        if (fips.rc != SQL_ERROR || !oneRecord(fips.records, -1, "EnableFIPS=1 needs OpenSSL's FIPS provider"))
            failure = "FIPS connect " + std::to_string(round) + " was not refused for its provider";
    }
    // Each refused connect tried its configuration in a context of its own.
    const int triedAlone = gOpenSslCalls.otherLoads.load();
    if (failure.empty()) {
        const ChildConnect plain = childConnect(env, base);
        std::printf("connect without FIPS: %d %s\n%s", plain.rc, plain.one.c_str(), plain.records.c_str());
        if (plain.rc != SQL_SUCCESS || plain.one != "1")
            failure = "a TLS connect without FIPS after the refused ones failed";
    }
    if (failure.empty()) {
        const ChildConnect late = childConnect(env, std::string(base) + keys);
        std::printf("FIPS connect after it: %d\n%s", late.rc, late.records.c_str());
        if (late.rc != SQL_ERROR ||
            !oneRecord(late.records, 1262, "TLS connections of this process already use OpenSSL without"))
            failure = "FIPS after a TLS connect was not refused as too late";
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    std::printf("configuration loads: %d in the default context, %d in others (%d by the refused connects); "
                "provider paths set in the default context: %d\n",
                gOpenSslCalls.defaultLoads.load(), gOpenSslCalls.otherLoads.load(), triedAlone,
                gOpenSslCalls.defaultPaths.load());
    if (failure.empty() && (gOpenSslCalls.defaultLoads.load() != 0 || gOpenSslCalls.defaultPaths.load() != 0))
        failure = "a refused FIPS connect changed OpenSSL's default context";
    if (failure.empty() && triedAlone != 2)
        failure = "the refused FIPS connects did not each try their configuration on their own";
    selfchild::leave(failure);
}

[[maybe_unused]] const int gFipsChild = fipsChildIfAsked();

TEST_P(TlsConnectThreads, ConnectQueryDisconnectAtOnce)
{
    const ThreadsCase& c = GetParam();
    ASSERT_TRUE(made);
    ASSERT_FALSE(serverCert.empty());
    ASSERT_FALSE(otherCert.empty());
    // Enough workers that no connect waits for another's keep-alive; a
    // handshake that waits for a trust store read again (the whole CA
    // bundle beside it, one reader at a time) is not dropped by the
    // stand-in's own time-out on a loaded machine.
    StandInProcess server(KO_STANDIN_BINARY, {"--cert", dir + "/server.pem", "--key", dir + "/server.key",
                                              "--threads", std::to_string(c.threads + 4), "--read-timeout", "120"});
    ASSERT_GT(server.port, 0);
    const std::string trusted = dir + "/trusted-" + c.name + ".pem";
    const std::string untrusted = dir + "/untrusted-" + c.name + ".pem";
    ASSERT_TRUE(replaceFile(trusted, serverCert));
    ASSERT_TRUE(replaceFile(untrusted, otherCert));

    SQLHENV env = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

    std::mutex faultsLock;
    std::vector<std::string> faults;
    auto fault = [&](const std::string& text) {
        std::lock_guard<std::mutex> hold(faultsLock);
        faults.push_back(text);
    };
    std::atomic<int> connected{0};
    std::atomic<int> refused{0};
    std::atomic<bool> stop{false};

    // The replacing thread replaces both files after every fourth connect
    // that ended, alternating between two contents of different sizes; the
    // trusted file always holds the stand-in's certificate.
    std::mutex attemptsLock;
    std::condition_variable attemptEnded;
    int attempts = 0;
    auto noteAttempt = [&] {
        {
            std::lock_guard<std::mutex> hold(attemptsLock);
            ++attempts;
        }
        attemptEnded.notify_one();
    };
    std::thread replacer;
    int replaced = 0;
    if (c.replaceFiles) {
        replacer = std::thread([&] {
            int seen = 0;
            for (;;) {
                {
                    std::unique_lock<std::mutex> hold(attemptsLock);
                    attemptEnded.wait(hold, [&] { return attempts >= seen + 4 || stop.load(); });
                    if (attempts < seen + 4 && replaced > 0)
                        return;
                    seen = attempts;
                }
                const bool grown = replaced % 2 == 0;
                if (!replaceFile(trusted, grown ? serverCert + thirdCert : serverCert) ||
                    !replaceFile(untrusted, grown ? otherCert + thirdCert : otherCert)) {
                    fault("replacing the trust files failed");
                    return;
                }
                ++replaced;
            }
        });
    }

    StartLine start(c.threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&, t] {
            // Every fourth thread trusts only a certificate the stand-in never shows.
            const bool refusedHere = t % 4 == 3;
            const std::string text =
                dmfixture::tlsText(server.port, refusedHere ? untrusted : trusted, ";LoginTimeout=60");
            start.arrive();
            for (int round = 0; round < c.rounds; ++round) {
                const std::string where = "thread " + std::to_string(t) + " round " + std::to_string(round) + ": ";
                SQLHDBC dbc = SQL_NULL_HANDLE;
                if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
                    fault(where + "no connection handle");
                    return;
                }
                const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                                      nullptr, SQL_DRIVER_NOPROMPT);
                const std::string records = dmfixture::records(SQL_HANDLE_DBC, dbc);
                if (refusedHere) {
                    // The handshake refused the certificate (libcurl's code 60).
                    if (rc != SQL_ERROR || records.compare(0, 5, "08001") != 0 ||
                        records.find("certificate") == std::string::npos ||
                        records.find("60") == std::string::npos)
                        fault(where + "an untrusted server was not refused by its certificate: " + records);
                    else
                        refused.fetch_add(1);
                } else if (!SQL_SUCCEEDED(rc)) {
                    fault(where + "a trusted connect failed: " + records);
                } else {
                    const std::string one = dmfixture::scalar(dbc, "SELECT 1");
                    if (one != "1")
                        fault(where + "SELECT 1 gave " + one);
                    if (SQLDisconnect(dbc) != SQL_SUCCESS)
                        fault(where + "disconnect: " + dmfixture::records(SQL_HANDLE_DBC, dbc));
                    connected.fetch_add(1);
                }
                SQLFreeHandle(SQL_HANDLE_DBC, dbc);
                noteAttempt();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    {
        std::lock_guard<std::mutex> hold(attemptsLock);
        stop.store(true);
    }
    attemptEnded.notify_one();
    if (replacer.joinable())
        replacer.join();
    SQLFreeHandle(SQL_HANDLE_ENV, env);

    std::string all;
    for (const std::string& f : faults)
        all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
    const int refusing = c.threads / 4;
    EXPECT_EQ((c.threads - refusing) * c.rounds, connected.load());
    EXPECT_EQ(refusing * c.rounds, refused.load());
    if (c.replaceFiles) {
        EXPECT_GT(replaced, 0);
    }
}

// OpenSSL's FIPS mode belongs to the whole process: once TLS connections
// without it run, a connection that asks for it is refused with a record
// that says why (its configuration file checked first, on its own), and
// the process's defaults stay as they were for the connections after it.
TEST_F(TlsProcessDefaults, FipsAfterTlsConnectionsIsRefusedAndChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(startTrusted("trusted-fips.pem"));
    // A configuration OpenSSL loads (it enables nothing).
    const std::string config = dir + "/plain.cnf";
    ASSERT_TRUE(replaceFile(config, "# nothing\n"));
    SQLHENV env = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    struct Step {
        const char* name;
        std::string keys;
        bool connects;
        std::string says;  // a text of the record of a refusal
    };
    const Step steps[] = {
        {"without FIPS", "", true, ""},
        {"FIPS, a configuration that loads", ";EnableFIPS=1;OpenSSLConfigFile=" + config, false,
         "TLS connections of this process already use OpenSSL without its FIPS provider"},
        {"FIPS, a configuration that does not load", ";EnableFIPS=1;OpenSSLConfigFile=" + dir + "/none.cnf", false,
         "needs the OpenSSL configuration file that OpenSSLConfigFile names (" + dir + "/none.cnf)"},
        {"without FIPS again", "", true, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        SQLHDBC dbc = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        const std::string text = base + step.keys;
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT);
        const std::string records = dmfixture::records(SQL_HANDLE_DBC, dbc);
        if (step.connects) {
            EXPECT_EQ(SQL_SUCCESS, rc) << records;
            EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
            SQLDisconnect(dbc);
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            // One record: the reason, nothing of a half-made set-up.
            EXPECT_EQ(0u, records.find("HY000")) << records;
            EXPECT_EQ(records.find('\n'), records.size() - 1) << records;
            EXPECT_NE(std::string::npos, records.find(step.says)) << records;
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// A FIPS connect refused because OpenSSL's FIPS provider cannot be loaded
// (the test's install has none) leaves OpenSSL's process state as it was:
// in a process whose first TLS connects are such refusals, a connect
// without FIPS serves (a failed provider load in the default context left
// it without a random generator), and neither the provider path nor the
// configuration was set there.  Each configuration in a new process.
struct FipsCase {
    const char* name;
    const char* config;  // the file's text; nullptr: the system's configuration
};

const FipsCase kFipsCases[] = {
    {"ConfigurationThatEnablesNothing", "# nothing\n"},
    {"ConfigurationThatEnablesTheProvider",
     "openssl_conf = init\n[init]\nproviders = providers\nalg_section = algorithms\n"
     "[providers]\nfips = fips_section\nbase = base_section\n[fips_section]\nactivate = 1\n"
     "[base_section]\nactivate = 1\n[algorithms]\ndefault_properties = fips=yes\n"},
    {"SystemConfiguration", nullptr},
};

// OpenSSL's own folder, as "openssl version -d" names it ("" when unknown).
std::string openSslFolder()
{
    FILE* version = popen("openssl version -d", "r");
    if (version == nullptr)
        return "";
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, version) != nullptr;
    pclose(version);
    const std::string text(read ? line : "");
    const size_t open = text.find('"');
    const size_t close = text.rfind('"');
    return open != std::string::npos && close > open ? text.substr(open + 1, close - open - 1) : "";
}

TEST_F(TlsProcessDefaults, RefusedFipsConnectLeavesTlsWorking)
{
    ASSERT_NO_FATAL_FAILURE(startTrusted("trusted-refused-fips.pem"));
    for (const FipsCase& c : kFipsCases) {
        SCOPED_TRACE(c.name);
        std::string config = dir + "/" + c.name + ".cnf";
        if (c.config != nullptr) {
            ASSERT_TRUE(replaceFile(config, c.config));
        } else {
            config = openSslFolder() + "/openssl.cnf";
            ASSERT_EQ(0, access(config.c_str(), R_OK)) << config;
        }
        std::string out;
        const int status = selfchild::run(
            {"KO_TLS_FIPS_BASE=" + base, "KO_TLS_FIPS_KEYS=;EnableFIPS=1;OpenSSLConfigFile=" + config}, {}, out);
        EXPECT_EQ(0, status) << out;
        // The child's own account: a pass is not a child that did nothing.
        EXPECT_NE(std::string::npos, out.find("connect without FIPS: 0 1\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, TlsConnectThreads, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ThreadsCase>& p) { return std::string(p.param.name); });

} // namespace

#endif
