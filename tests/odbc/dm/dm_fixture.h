// What the manager tests share: the private unixODBC set-up of a test
// program, and a fixture that connects through the manager to a stand-in.
// Defined in dm_fixture.cpp, which is compiled on its own (it opens the
// namespace), so that batched test files include this header only.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../openssl_certificates.h"
#include "standin_process.h"

namespace dmfixture {

// A temporary folder holding odbcinst.ini (the shipped driver as TessaTest
// and TessaPellan, the test copy as TessaMemory), the install folder the
// driver reads (defaults, CA bundle, message catalogue) and odbc.ini; the
// manager's and the driver's variables and HOME name them, the locale
// variables are unset.  Register it before the first ODBC call of the
// process (::testing::AddGlobalTestEnvironment); it removes the folder.
class OdbcFilesEnvironment : public ::testing::Environment {
public:
    // pattern: mkdtemp's pattern of the folder.  odbcIni: the text of
    // odbc.ini, where every "{folder}" stands for the folder.
    OdbcFilesEnvironment(std::string pattern, std::string odbcIni);
    void SetUp() override;
    void TearDown() override;

private:
    std::string pattern_;
    std::string odbcIni_;
};

// The folder of the program's OdbcFilesEnvironment ("" before its SetUp).
const std::string& odbcFolder();

// The connection string of the shipped driver to a stand-in on port, with
// the stand-in's user, plain HTTP and database main; extra (";Key=value...")
// follows.
std::string connectionText(int port, const std::string& extra = std::string());

// The connection string of the shipped driver to a stand-in on port over
// TLS, its certificate checked against the trust store file trustStore,
// with the stand-in's user and database main; extra (";Key=value...")
// follows.
std::string tlsText(int port, const std::string& trustStore, const std::string& extra = std::string());

// "SQLSTATE text" of a handle's first record, "none" without one; native
// gets its native code.
std::string diagText(SQLSMALLINT type, SQLHANDLE handle, SQLINTEGER* native = nullptr);

// Every record of a handle, "SQLSTATE text" and a line feed each.
std::string records(SQLSMALLINT type, SQLHANDLE handle);
// Every record of a handle, "SQLSTATE native text" and a line feed each;
// count gets how many there are.
std::string recordsWithCodes(SQLSMALLINT type, SQLHANDLE handle, int* count = nullptr);

// text with what the machine writes into a record left out: each count of
// milliseconds (libcurl's "after 5 ms") reads "after N ms", so two records
// of the same failure compare equal however loaded the machine was.
std::string withoutTimes(std::string text);

// Runs sql on a statement of its own on dbc; what SQLExecDirect returned.
SQLRETURN exec(SQLHDBC dbc, const std::string& sql);

// Column 1 of the first row of sql on dbc as text: "<none>" without a row
// or statement, "<error> " and the records when it fails.
std::string scalar(SQLHDBC dbc, const std::string& sql);

// Column 1 of the first row of sql on a statement of its own on dbc as
// text, "<error> " and the records when it fails; rc gets what the
// execution returned, statementRecords every record the statement was left
// with (a warning of a success included).
std::string firstValue(SQLHDBC dbc, const std::string& sql, SQLRETURN* rc, std::string* statementRecords);

// How long a failover of a THREADSAFE connection tries the lock of a
// statement whose call is busy before it leaves that statement behind (the
// driver's bound, KoFailoverMarks::holdBoundMs).  A test that waits the
// hold out holds its busy call past this bound (busyPastHold).
constexpr std::chrono::milliseconds kFailoverHoldBound{10000};
// The delay, in milliseconds, that keeps a busy call past the hold's bound
// by margin.
inline long busyPastHold(std::chrono::milliseconds margin = std::chrono::milliseconds(3000))
{
    return static_cast<long>((kFailoverHoldBound + margin).count());
}

// The kinds of call whose answers a failover's rules tell apart: a
// statement's call; a transaction end (SQLEndTran, and autocommit switched
// on, which commits); a call on a statement that holds a rowset.
enum class FailoverCall { Statement, TransactionEnd, HeldRowset };

// The SQLSTATEs a failover may leave on a call of a kind (a code, or a class
// of two characters), from the one table of them (dm_fixture.cpp): a new
// rule changes one row.
const std::vector<std::string>& failoverOutcomes(FailoverCall call);

// Whether every record of the handle is one the call's row of that table
// allows (the lost link, the notice that the connection failed over or the
// transaction was lost, rows that differ after it, a warning; for a
// transaction end, its unknown outcome), and there is at least one; seen
// gets each record, "SQLSTATE text" and a line feed.
bool onlyFailoverRecords(SQLSMALLINT type, SQLHANDLE handle, std::string* seen,
                         FailoverCall call = FailoverCall::Statement);

// An export of the driver the manager loaded for dbc, found in the driver's
// own library as an application that reaches the driver past the manager
// finds it (unixODBC hands out its libltdl handle of the driver); null when
// there is none.  A test's second thread on one manager handle calls the
// driver here: with Threading=0 the manager guards nothing, so two calls
// on one of its handles race its own records of the handle.
void* driverSymbol(SQLHDBC dbc, const char* name);
template <typename Function>
Function driverExport(SQLHDBC dbc, const char* name)
{
    return reinterpret_cast<Function>(driverSymbol(dbc, name));
}
// The driver's own statement under the manager's statement stmt of dbc;
// null when the manager does not give it.
SQLHSTMT driverStatement(SQLHDBC dbc, SQLHSTMT stmt);

// onlyFailoverRecords of a driver's own handle, read with its export
// SQLGetDiagRecW (records' texts narrowed, '?' for what is not ASCII).
bool onlyFailoverRecords(decltype(&::SQLGetDiagRecW) getDiagRecW, SQLSMALLINT type, SQLHANDLE handle,
                         std::string* seen, FailoverCall call = FailoverCall::Statement);
// A UTF-16 text of the driver narrowed, '?' for what is not ASCII.
std::string narrowed(const SQLWCHAR* text);

// The logins the stand-in counted since they were last cleared.
long logins(const StandInProcess& server);

// A loopback port with nothing listening on it (a server that is down).
int portWithNoListener();

// A peer on loopback whose kernel completes a connection and keeps what is
// sent, and which never reads nor answers; port() is 0 when it could not
// listen.
class SilentPeer {
public:
    SilentPeer();
    ~SilentPeer();
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A new empty database file for stand-ins to share, named by mkstemp's
// pattern; "" when none could be made.
std::string sharedDatabase(const char* pattern);
// Removes it with the side files SQLite leaves beside it.
void removeDatabase(const std::string& database);

// The connection string of the shipped driver to a stand-in at host:port
// with the stand-in's user, plain HTTP, database main and no connect
// retries (the failover suites' form); extra follows.
std::string hostText(const std::string& host, int port, const std::string& extra = std::string());

// SQLDriverConnect without a prompt; out gets the completed string.
SQLRETURN driverConnect(SQLHDBC dbc, const std::string& in, std::string* out = nullptr);

// The requests the stand-in logged since they were last cleared whose line
// begins with "POST action ".
long received(const StandInProcess& server, const std::string& action);
// The executions it logged with a body of at least bytes bytes: those that
// can carry a text of that length.
long executions(const StandInProcess& server, size_t bytes);

// A suite against stand-ins of its own (servers: startStandIns starts them
// on one new database file, addStandIn one of other options) and, for each
// test, an environment (odbcVersion), the handle under test (dbc) and a
// side handle that reads and changes the database behind its back.  SetUp
// lets every stand-in serve again without faults and allocates the
// handles; a suite that needs more builds its own from the parts.
// TearDown frees the statements, dbc, side and the environment.
class StandInSetTest : public ::testing::Test {
protected:
    // count stand-ins of program that share a new database file (mkstemp's
    // pattern), added to servers; a failure is fatal.
    static void startStandIns(const char* program, int count, const char* pattern);
    // A stand-in of program with options, added to servers; null when it
    // did not start (a fatal failure).
    static StandInProcess* addStandIn(const char* program, const std::vector<std::string>& options = {});
    // Stops every stand-in of servers and removes the database file.
    static void stopStandIns();
    void SetUp() override { openHandles(servers); }
    void TearDown() override;

    // Each of revive serves again (no longer down) without faults; then the
    // environment, dbc and side.  A failure is fatal.
    void openHandles(const std::vector<StandInProcess*>& revive);
    // Connects side with text and runs each of sql on it (a change of no
    // rows will do); a failure is fatal.
    void prepareSide(const std::string& text, const std::vector<std::string>& sql);
    // Each stand-in forgets the logins it counted; and, with requests, the
    // requests it logged.
    static void clearCounts(const std::vector<StandInProcess*>& of, bool requests = true);
    // A statement of dbc, freed by TearDown.
    SQLHSTMT newStatement();

    static std::string shared;
    static std::vector<StandInProcess*> servers;
    // The ODBC version SetUp gives the environment.
    SQLULEN odbcVersion = SQL_OV_ODBC3;
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHDBC side = SQL_NULL_HANDLE;
    std::vector<SQLHSTMT> statements;
};

// A suite against one stand-in of its own (server), started by the suite's
// SetUpTestSuite with startServer and stopped after its last test.
class OneStandInSetTest : public StandInSetTest {
protected:
    // server: a stand-in of program with options; a failure is fatal.
    static void startServer(const char* program, const std::vector<std::string>& options);
    static void TearDownTestSuite();

    static StandInProcess* server;
};

// Certificate files: self-signed (makeCertificate), an authority
// (makeAuthority) and one it signed (issueCertificate).
using kotest::issueCertificate;
using kotest::makeAuthority;
using kotest::makeCertificate;

// A file's bytes ("" when it cannot be read).
std::string readFile(const std::string& path);
// Writes text over path in place (the same inode); whether it was written.
bool writeFile(const std::string& path, const std::string& text);
// Writes a new file beside path and renames it over path: a reader sees the
// old or the new file whole, with a new inode each time.
bool replaceFile(const std::string& path, const std::string& text);

// Certificates made once per suite in a new folder: for each name, the
// folder's <name>.pem and <name>.key; certs[name] the certificate's text.
// A suite's SetUpTestSuite calls makeCertificates, its TearDownTestSuite
// removeCertificates; a test checks made first.
class CertificatesTest : public ::testing::Test {
protected:
    static void makeCertificates(const char* folderPattern, const std::vector<std::string>& names);
    static void removeCertificates();
    static std::string pemOf(const std::string& name) { return dir + "/" + name + ".pem"; }
    static std::string keyOf(const std::string& name) { return dir + "/" + name + ".key"; }

    static std::string dir;
    static std::map<std::string, std::string> certs;
    static bool made;
};

// A plain stand-in and a TLS one (a suite's SetUpTestSuite starts them with
// startPair, its TearDownTestSuite stops them with stopPair), the TLS one with
// a new self-signed certificate for 127.0.0.1.  Each test has the handles of
// StandInSetTest; neither stand-in is revived unless the suite's SetUp says.
class StandInPairTest : public StandInSetTest {
protected:
    // plain: program with plainOptions; tls: program with the certificate,
    // its key and tlsOptions.  The certificate (subject alternative names
    // altNames, "IP:127.0.0.1,...") and its key are made in a new folder
    // named by mkdtemp's pattern folderPattern; with databasePattern both
    // serve one new database file named by it (shared).  A failure is fatal.
    static void startPair(const char* program, const char* folderPattern, const std::string& altNames,
                          const std::vector<std::string>& plainOptions, const std::vector<std::string>& tlsOptions,
                          const char* databasePattern = nullptr);
    // Stops both (and every stand-in of servers), removes the database file
    // and the certificate's folder.
    static void stopPair();
    // The keys that connect to tls and check its certificate.
    static std::string tlsKeys();

    static std::string folder;
    static std::string cert;
    static std::string key;
    static StandInProcess* plain;
    static StandInProcess* tls;
};

// Polls ready() until it holds, a short pause between two polls (the cores
// stay with the threads under test); whether it held before bound passed.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds bound);

// A suite against stand-ins on two loopback hosts that share one database
// file: the primary on 127.0.0.2 (a test may kill it; the next test starts
// it again on its port), the alternate on 127.0.0.1, and any others the
// suite adds to `others`.  Each test has the handles of StandInSetTest, its
// side handle connected to the alternate.
class TwoHostsTest : public StandInSetTest {
protected:
    static constexpr const char* kPrimaryHost = "127.0.0.2";
    static constexpr const char* kAlternateHost = "127.0.0.1";

    // Starts the primary and the alternate of program on a new database
    // file named by mkstemp's pattern, each with options, the primary also
    // with primaryOptions (again when it restarts); a failure is fatal.
    static void startHosts(const char* program, const char* pattern, const std::vector<std::string>& options = {},
                           const std::vector<std::string>& primaryOptions = {});
    // Stops every stand-in of the suite and removes the database.
    static void stopHosts();
    // The primary's process ends at once, no answer and no goodbye (its
    // open transactions go with it).
    static void killPrimary();
    // The primary again, on its port.
    static void startPrimary();
    // One more stand-in of the suite's program on the shared database, with
    // options, added to others.
    static StandInProcess* addOther(const std::vector<std::string>& options = {});
    void SetUp() override;

    static std::string text(const std::string& host, int port, const std::string& extra = std::string())
    {
        return hostText(host, port, extra);
    }
    static std::string alternates();
    // The handle on the primary with the alternate listed; extra follows.
    SQLRETURN connectFailover(const std::string& extra);
    static SQLRETURN connect(SQLHDBC h, const std::string& in, std::string* out = nullptr)
    {
        return driverConnect(h, in, out);
    }
    // firstValue, the statement's records kept in lastRecords.
    std::string value(SQLHDBC h, const std::string& sql, SQLRETURN* rc = nullptr)
    {
        return firstValue(h, sql, rc, &lastRecords);
    }
    static long executions(StandInProcess* s, size_t bytes) { return dmfixture::executions(*s, bytes); }
    static long received(StandInProcess* s, const std::string& action) { return dmfixture::received(*s, action); }

    static const char* program;
    static std::vector<std::string> hostOptions;
    static std::vector<std::string> primaryOnlyOptions;
    static int primaryPort;
    static StandInProcess* primary;
    static StandInProcess* alternate;
    static std::vector<StandInProcess*> others;
    std::string lastRecords;
};

// A suite whose tests talk through the manager to one stand-in (started by
// the suite's SetUpTestSuite with its own options, stopped after its last
// test) on an environment, a connection and a statement handle.  The
// default SetUp connects with ODBC 3 and the usual keys; a suite that needs
// more builds its own from the parts.
class StandInTest : public ::testing::Test {
public:
    // The suite's stand-in; helpers outside the fixture reach it here.
    static StandInProcess* standIn;

protected:
    // Starts the suite's stand-in unless one runs.
    static void startStandIn(const char* program, const std::vector<std::string>& options = {});
    static void stopStandIn();
    static void TearDownTestSuite();

    void SetUp() override;
    void TearDown() override;

    // The environment for ODBC version and a connection handle.
    void allocateHandles(SQLULEN version = SQL_OV_ODBC3);
    // SQLDriverConnect of dbc to the suite's stand-in (connectionText).
    SQLRETURN connectStandIn(const std::string& extra = std::string());
    // Connects dbc (a failure is fatal) and allocates stmt.
    void connectWithStatement(const std::string& extra = std::string());
    // A stand-in that runs, the handles and the connection with its statement.
    void openSession(SQLULEN version = SQL_OV_ODBC3, const std::string& extra = std::string());
    // Frees the statement, disconnects and frees the connection, frees the
    // environment; each handle that exists.
    void freeHandles();
    // "SQLSTATE text" of the handle's first record (diagText).
    static std::string diag(SQLSMALLINT type, SQLHANDLE handle, SQLINTEGER* native = nullptr);
    // The SQLSTATE of the handle's first record ("none" without one); its
    // text goes to lastMessage.
    std::string state(SQLSMALLINT type, SQLHANDLE handle, SQLINTEGER* native = nullptr);
    // An integer attribute of stmt, set; read (expected to succeed).
    SQLRETURN setStmt(SQLINTEGER attribute, SQLULEN value)
    {
        return SQLSetStmtAttr(stmt, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    }
    SQLULEN getStmt(SQLINTEGER attribute)
    {
        SQLULEN value = 0x5A5A;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, attribute, &value, sizeof value, nullptr)))
            << diag(SQL_HANDLE_STMT, stmt);
        return value;
    }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    std::string lastMessage;
};

// A fixture whose every test has a stand-in of its own (the set's program,
// default options) and the environment and connection handles, not yet
// connected.
class OwnStandInTest : public StandInTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Pooled connections to a stand-in of the test's own (server, which a test
// may restart): the environment, and connection handles from allocDbc.
// TearDown shuts the manager's pool down from a connection of its own, so
// that no pooled connection outlives the test.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A connection handle on env, SQL_NULL_HANDLE when none is given.
    SQLHDBC allocDbc();
    // The connection string to server with pooling on; extra follows.
    std::string text(const std::string& extra = "", const std::string& password = "secret-pw") const;
    // SQLDriverConnect; out gets the completed string.
    static SQLRETURN connect(SQLHDBC dbc, const std::string& in, std::string* out = nullptr);
    // How often action occurs in the requests the stand-in received.
    long count(const std::string& action);

    std::unique_ptr<StandInProcess> server;
    SQLHENV env = SQL_NULL_HANDLE;
};

}  // namespace dmfixture
