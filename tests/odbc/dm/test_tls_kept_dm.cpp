// TLS connections of one process through the unixODBC manager: the trust
// store file is read once and kept while it is unchanged, a changed file is
// read again, a certificate the store does not trust is refused on every
// connection, and a later connection resumes the TLS session of an earlier
// one.  The test counts the opens of the trust store file itself (inotify)
// and asks the stand-in how many handshakes resumed.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "standin_process.h"

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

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

class TlsKeptTrust : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/ko_dm_kept_XXXXXX";
        dir = mkdtemp(tmpl);
        made = true;
        // The stand-in's certificate, and another the stand-in never shows.
        for (const char* name : {"server", "other"}) {
            const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                     "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                     dir + "/" + name + ".key' -out '" + dir + "/" + name + ".pem' >/dev/null 2>&1";
            made = made && std::system(make.c_str()) == 0;
        }
        serverCert = readAll(dir + "/server.pem");
        otherCert = readAll(dir + "/other.pem");
    }
    static void TearDownTestSuite()
    {
        const std::string rm = "rm -rf '" + dir + "'";
        if (std::system(rm.c_str()) != 0)
            std::perror("rm");
    }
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
    // Connects handle i (kept open until the end of the case) with trust
    // store file; the first record's state and text when it fails.
    SQLRETURN connect(int i, const std::string& file, std::string* failure = nullptr)
    {
        if (dbcs[i] == SQL_NULL_HANDLE)
            SQLAllocHandle(SQL_HANDLE_DBC, env, &dbcs[i]);
        const std::string text = "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(server->port) +
                                 ";Database=main;EncryptionMethod=1;ValidateServerCertificate=1;LoginTimeout=10;"
                                 "TrustStore=" + file + ";UID=test;PWD=secret-pw";
        const SQLRETURN rc = SQLDriverConnect(dbcs[i], nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT);
        if (failure != nullptr) {
            SQLCHAR state[6] = {};
            SQLCHAR message[1024] = {};
            SQLINTEGER native = 0;
            SQLGetDiagRec(SQL_HANDLE_DBC, dbcs[i], 1, state, &native, message, sizeof message, nullptr);
            *failure = std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
        }
        return rc;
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

    static std::string dir, serverCert, otherCert;
    static bool made;
    std::unique_ptr<StandInProcess> server;
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbcs[3] = {SQL_NULL_HANDLE, SQL_NULL_HANDLE, SQL_NULL_HANDLE};
};

std::string TlsKeptTrust::dir, TlsKeptTrust::serverCert, TlsKeptTrust::otherCert;
bool TlsKeptTrust::made = false;

// The first connection reads the trust store; the second, while the first
// is open, reads nothing and resumes the first one's session.
TEST_F(TlsKeptTrust, ASecondConnectionReadsNoTrustFileAndResumes)
{
    const std::string file = dir + "/trust-once.pem";
    ASSERT_TRUE(writeAll(file, serverCert));
    OpenCounter opens(file);
    ASSERT_TRUE(opens.ready());
    std::string failure;
    ASSERT_TRUE(SQL_SUCCEEDED(connect(0, file, &failure))) << failure;
    query(0);
    EXPECT_GE(opens.take(), 1) << "the first connection reads the file";
    const long before = resumed();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(connect(1, file, &failure))) << failure;
    query(1);
    EXPECT_EQ(0, opens.take()) << "the second connection reads the trust store again";
    EXPECT_GT(resumed(), before) << "the second connection made a full handshake";
}

// A file changed between two connections is read again, and the new
// contents decide: a certificate the new file does not hold is refused,
// even though a session verified under the old file exists.
TEST_F(TlsKeptTrust, AChangedTrustFileIsReadAgain)
{
    struct Case {
        const char* name;
        bool keepServer;  // the rewritten file still holds the stand-in's certificate
    };
    const Case cases[] = {{"grown", true}, {"replaced", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/trust-" + c.name + ".pem";
        ASSERT_TRUE(writeAll(file, serverCert));
        OpenCounter opens(file);
        ASSERT_TRUE(opens.ready());
        std::string failure;
        ASSERT_TRUE(SQL_SUCCEEDED(connect(0, file, &failure))) << failure;
        EXPECT_GE(opens.take(), 1);
        ASSERT_TRUE(writeAll(file, c.keepServer ? serverCert + otherCert : otherCert));
        opens.take();
        const SQLRETURN second = connect(1, file, &failure);
        EXPECT_GE(opens.take(), 1) << "the changed file is read again";
        if (c.keepServer) {
            EXPECT_TRUE(SQL_SUCCEEDED(second)) << failure;
        } else {
            EXPECT_EQ(SQL_ERROR, second);
            EXPECT_EQ(0u, failure.find("08001")) << failure;
        }
        for (int i : {0, 1}) {
            SQLDisconnect(dbcs[i]);
            SQLFreeHandle(SQL_HANDLE_DBC, dbcs[i]);
            dbcs[i] = SQL_NULL_HANDLE;
        }
    }
}

// A store that does not trust the stand-in refuses it on every connection:
// a kept store is no verdict, and a session of another store is not resumed.
TEST_F(TlsKeptTrust, AnUntrustedCertificateIsRefusedOnTheSecondConnectionToo)
{
    const std::string trusted = dir + "/trust-server.pem";
    const std::string untrusted = dir + "/trust-other.pem";
    ASSERT_TRUE(writeAll(trusted, serverCert));
    ASSERT_TRUE(writeAll(untrusted, otherCert));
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

} // namespace

#endif
