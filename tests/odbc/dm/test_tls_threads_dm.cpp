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
#include <sql.h>
#include <sqlext.h>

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
class TlsProcessDefaults : public TlsFiles {};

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
                "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(server.port) +
                ";Database=main;EncryptionMethod=1;ValidateServerCertificate=1;LoginTimeout=60;TrustStore=" +
                (refusedHere ? untrusted : trusted) + ";UID=test;PWD=secret-pw";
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
    ASSERT_TRUE(made);
    StandInProcess server(KO_STANDIN_BINARY, {"--cert", dir + "/server.pem", "--key", dir + "/server.key"});
    ASSERT_GT(server.port, 0);
    const std::string trusted = dir + "/trusted-fips.pem";
    ASSERT_TRUE(replaceFile(trusted, serverCert));
    // A configuration OpenSSL loads (it enables nothing).
    const std::string config = dir + "/plain.cnf";
    ASSERT_TRUE(replaceFile(config, "# nothing\n"));
    SQLHENV env = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    const std::string base = "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(server.port) +
                             ";Database=main;EncryptionMethod=1;ValidateServerCertificate=1;LoginTimeout=30;"
                             "TrustStore=" + trusted + ";UID=test;PWD=secret-pw";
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

INSTANTIATE_TEST_SUITE_P(Rounds, TlsConnectThreads, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ThreadsCase>& p) { return std::string(p.param.name); });

} // namespace

#endif
