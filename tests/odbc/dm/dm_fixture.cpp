// What the manager tests share (dm_fixture.h).
#include "dm_fixture.h"
#include "../../loopback_port.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace dmfixture {

namespace {

// Empty until SetUp has made the folder. After that the written files, the environment variables
// and odbcFolder all depend on it, and TearDown removes it.
std::string gFolder;

// A source that cannot be opened leaves an empty target and reports nothing, so a missing file
// first shows in whatever reads the copy.
void copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with)
{
    // The search goes on behind the inserted text, so a replacement that itself contains the
    // searched text is not replaced again. The searched text must not be empty, since an empty one
    // is found at every position and the loop would not end.
    for (std::string::size_type at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

}  // namespace

OdbcFilesEnvironment::OdbcFilesEnvironment(std::string pattern, std::string odbcIni)
    : pattern_(std::move(pattern)), odbcIni_(std::move(odbcIni))
{
}

// The folder has to exist before anything else, because the copied files, the ini texts and the
// variables are all built from its path. The variables must be in place before a test makes its
// first ODBC call.
void OdbcFilesEnvironment::SetUp()
{
    // mkdtemp writes the chosen name over the pattern, so it needs a writable copy with its own
    // closing zero. The pattern must end in XXXXXX.
    std::vector<char> pattern(pattern_.begin(), pattern_.end());
    pattern.push_back('\0');
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    gFolder = pattern.data();
    const std::string install = gFolder + "/install";
    const std::string messages = install + "/locale/en_US/LC_MESSAGES";
    // Parents stand before their children in this list because mkdir makes one level at a time.
    for (const std::string& d : {install, install + "/locale", install + "/locale/en_US", messages,
                                 install + "/sslcertificates"})
        mkdir(d.c_str(), 0700);
    // The files the driver reads beside its libraries at every connect.
    copyFile(std::string(KO_TEST_SOURCE_DIR) + "/messages/tessaDefaults.properties",
             install + "/tessaDefaults.properties");
    copyFile(std::string(KO_TEST_SOURCE_DIR) + "/messages/sslcertificates.pem",
             install + "/sslcertificates/sslcertificates.pem");
    copyFile(std::string(KO_TEST_BINARY_DIR) + "/" KO_PREFIX_STR "tessa01.mo",
             messages + "/" KO_PREFIX_STR "tessa01.mo");
    // A section name here is what DRIVER={...} in a connection text selects. connectionText,
    // tlsText and hostText name the first one; the other sections repeat its shape with another
    // library or one more key.
    writeFile(gFolder + "/odbcinst.ini",
              "[TessaTest]\nDescription=Tessaline test entry\nDriver=" KO_DRIVER_PATH "\nThreading=0\n\n"
              "[TessaPellan]\nDescription=Tessaline test entry of the Pellan service\nDriver=" KO_DRIVER_PATH
              "\nThreading=0\n\n"
              "[TessaMemory]\nDescription=Tessaline test copy serving from memory\nDriver=" KO_TEST_DRIVER_PATH
              "\nThreading=0\n\n"
              // Pooling in a driver's section, each by a text read by its first
              // character (test_pooling_switch_dm.cpp).
              "[TessaPool1y]\nDescription=Tessaline test entry that pools\nDriver=" KO_DRIVER_PATH
              "\nThreading=0\nPooling=1y\n\n"
              "[TessaPool0y]\nDescription=Tessaline test entry that does not pool\nDriver=" KO_DRIVER_PATH
              "\nThreading=0\nPooling=0y\n\n"
              // The manager lets two statement calls of one connection in together.
              "[TessaStmtThreads]\nDescription=Tessaline test entry serialised per statement\nDriver=" KO_DRIVER_PATH
              "\nThreading=1\n\n"
              // A code page where the driver does not read it (test_connect_messages_dm.cpp).
              "[TessaPageInSection]\nDescription=Tessaline test entry with a code page\nDriver=" KO_DRIVER_PATH
              "\nThreading=0\nIANAAppCodePage=2252\n\n"
              // A number out of the key's range in a driver's section (test_user_records_dm.cpp).
              "[TessaNumLoginTimeout]\nDescription=Tessaline test entry\nDriver=" KO_DRIVER_PATH
              "\nThreading=0\nLoginTimeout=-5\n\n"
              "[TessaNumWsTimeout]\nDescription=Tessaline test entry\nDriver=" KO_DRIVER_PATH
              "\nThreading=0\nWSTimeout=-1\n\n"
              "[TessaNumRetryDelay]\nDescription=Tessaline test entry\nDriver=" KO_DRIVER_PATH
              "\nThreading=0\nConnectionRetryDelay=-3\n\n"
              "[TessaNumMaxVarchar]\nDescription=Tessaline test entry\nDriver=" KO_DRIVER_PATH
              "\nThreading=0\nMaxVarcharSize=5x\n");
    // The caller writes {folder} where it needs a path, as the real name is known only after
    // mkdtemp has run.
    writeFile(gFolder + "/odbc.ini", replaceAll(odbcIni_, "{folder}", gFolder));
    // ODBCSYSINI gives unixODBC the directory and ODBCINSTINI the bare file name within it.
    // Together with ODBCINI and HOME they keep the settings of the machine and of the user out of
    // the tests.
    setenv("ODBCSYSINI", gFolder.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINST", (gFolder + "/odbcinst.ini").c_str(), 1);
    setenv("ODBCINI", (gFolder + "/odbc.ini").c_str(), 1);
    setenv("NX_INSTALLDIR", install.c_str(), 1);
    setenv("HOME", gFolder.c_str(), 1);
    // A locale from the calling shell would otherwise choose the language of the messages, and
    // LC_ALL outranks the other two, so all three go.
    unsetenv("LANG");
    unsetenv("LC_MESSAGES");
    unsetenv("LC_ALL");
}

void OdbcFilesEnvironment::TearDown()
{
    // An empty path means mkdtemp failed in SetUp and there is nothing to remove. The quotes keep
    // a path with blanks one argument of the shell.
    if (!gFolder.empty())
        std::system(("rm -rf '" + gFolder + "'").c_str());
}

const std::string& odbcFolder() { return gFolder; }

// The extra keys are appended as they are, straight behind the password, so they must begin with a
// semicolon, as in ";Pooling=0". Without it they would become part of the password.
std::string connectionText(int port, const std::string& extra)
{
    return "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(port) +
           ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw" + extra;
}

// Unlike connectionText this turns encryption on and has the server's certificate checked against
// the given trust store. Extra keys need their leading semicolon here too.
std::string tlsText(int port, const std::string& trustStore, const std::string& extra)
{
    return "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(port) +
           ";Database=main;EncryptionMethod=1;ValidateServerCertificate=1;TrustStore=" + trustStore +
           ";UID=test;PWD=secret-pw" + extra;
}

// Reads the first record only and gives its state, a blank and its text. A text of more than 1023
// characters also ends as "none", because SQLGetDiagRec then returns SQL_SUCCESS_WITH_INFO. With
// "none" the native code of the caller stays untouched.
std::string diagText(SQLSMALLINT type, SQLHANDLE handle, SQLINTEGER* native)
{
    // An SQLSTATE has five characters; the sixth place is for the zero.
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER code = 0;
    if (SQLGetDiagRec(type, handle, 1, state, &code, message, sizeof message, nullptr) != SQL_SUCCESS)
        return "none";
    if (native != nullptr)
        *native = code;
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

namespace {

// Every record of a handle, a line each: its SQLSTATE, with codes its
// native code, and its text; count gets how many.
std::string everyRecord(SQLSMALLINT type, SQLHANDLE handle, bool codes, int* count)
{
    std::string all;
    int n = 0;
    // Records are numbered from 1, and the first number past the last one makes the call fail and
    // ends the loop. SQL_SUCCEEDED also accepts a cut text, so a record with a very long message
    // is still listed and counted.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLCHAR message[4096] = {};
        SQLINTEGER native = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, nullptr)))
            break;
        ++n;
        all += std::string(reinterpret_cast<char*>(state)) + " " + (codes ? std::to_string(native) + " " : "") +
               reinterpret_cast<char*>(message) + "\n";
    }
    if (count != nullptr)
        *count = n;
    return all;
}

} // namespace

std::string records(SQLSMALLINT type, SQLHANDLE handle) { return everyRecord(type, handle, false, nullptr); }

// The count lets a test tell two records from one record whose text holds a line break. It may be
// null.
std::string recordsWithCodes(SQLSMALLINT type, SQLHANDLE handle, int* count)
{
    return everyRecord(type, handle, true, count);
}

std::string withoutTimes(std::string text)
{
    static const std::string after = "after ";
    // "after 153 ms" becomes "after N ms", so texts of two runs compare equal. "after 3 rows"
    // stays, as the digits must be followed by " ms", and so does "after " with no digit behind
    // it. The search resumes one place on, which stays valid although the text may have become
    // shorter.
    for (size_t at = text.find(after); at != std::string::npos; at = text.find(after, at + 1)) {
        const size_t digits = at + after.size();
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > digits && text.compare(end, 3, " ms") == 0)
            text.replace(digits, end - digits, "N");
    }
    return text;
}

// The statement is gone on return and its records with it, so the caller learns the return code
// alone; firstValue keeps the records. An update that touches no row gives SQL_NO_DATA, which is
// not an error.
SQLRETURN exec(SQLHDBC dbc, const std::string& sql)
{
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS)
        return SQL_ERROR;
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rc;
}

std::string scalar(SQLHDBC dbc, const std::string& sql)
{
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    std::string value = "<none>";
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS)
        return value;
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQLFetch(stmt) == SQL_SUCCESS) {
        // The buffer starts zeroed and SQLGetData leaves it alone for a NULL, so a NULL reads as
        // an empty string.
        SQLCHAR text[256] = {};
        SQLLEN indicator = 0;
        if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &indicator)))
            value = reinterpret_cast<char*>(text);
    } else {
        // The records belong to the statement and must be read before it is freed.
        value = "<error> " + records(SQL_HANDLE_STMT, stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return value;
}

// Works like scalar, but also hands out the return code of the execution and the records left at
// the end. Both pointers may be null, and neither target is written when no statement could be
// allocated.
std::string firstValue(SQLHDBC dbc, const std::string& sql, SQLRETURN* rc, std::string* statementRecords)
{
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS)
        return "<no statement>";
    const SQLRETURN done = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (rc != nullptr)
        *rc = done;
    // Taken before SQLFetch, because each new call on the statement discards the records of the
    // one before. If the fetch then fails, the result still shows what the execution reported.
    std::string out = "<error> " + records(SQL_HANDLE_STMT, stmt);
    if (SQL_SUCCEEDED(done) && SQLFetch(stmt) == SQL_SUCCESS) {
        SQLCHAR buffer[128] = {};
        SQLLEN indicator = 0;
        if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator)))
            out = reinterpret_cast<char*>(buffer);
    }
    // By now these are the records of the last call made, be it the execution, the fetch or the
    // read of the column.
    if (statementRecords != nullptr)
        *statementRecords = records(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return out;
}

namespace {

// The texts are beginnings of an SQLSTATE, not always whole ones: "08S01" matches itself, while
// "01" takes in the whole warning class, such as 01000 and 01S02.
struct FailoverOutcomeRow {
    FailoverCall call;
    std::vector<std::string> allowed;
};

// What a failover may leave, by the call that met it.  Every call: the lost
// link (08S01), the notice of the move or of the lost transaction (40001),
// rows that differ after it (40003) and warnings (01).  A transaction end
// whose answer was lost does not know its outcome (08007).  A call on a
// held rowset may find the row it names not kept (HY109).
const FailoverOutcomeRow kFailoverOutcomes[] = {
    {FailoverCall::Statement, {"08S01", "40001", "40003", "01"}},
    {FailoverCall::TransactionEnd, {"08S01", "40001", "40003", "08007", "01"}},
    {FailoverCall::HeldRowset, {"08S01", "40001", "40003", "HY109", "01"}},
};

} // namespace

const std::vector<std::string>& failoverOutcomes(FailoverCall call)
{
    for (const FailoverOutcomeRow& row : kFailoverOutcomes)
        if (row.call == call)
            return row.allowed;
    // A call without a row of its own is held to the first row, that of a plain statement. The
    // table is static, so the returned reference stays valid.
    return kFailoverOutcomes[0].allowed;
}

namespace {

// Whether every record read reads a state the call's row allows, and there
// is at least one; read(i, state, message) reads record i, false past the last.
bool onlyAllowed(const std::function<bool(SQLSMALLINT, std::string&, std::string&)>& read, std::string* seen,
                 FailoverCall call)
{
    const std::vector<std::string>& allowed = failoverOutcomes(call);
    bool any = false;
    bool only = true;
    std::string code;
    std::string message;
    // The loop does not stop at the first state that is not allowed, so the collected text shows a
    // failing test all the records. The text is appended to what the caller already has there, and
    // the pointer must not be null.
    for (SQLSMALLINT i = 1; read(i, code, message); ++i) {
        any = true;
        *seen += code + " " + message + "\n";
        bool listed = false;
        // Compares only as many characters as the entry has. 01S02 passes by "01", whereas HY109
        // passes for a held rowset and fails for a plain statement.
        for (const std::string& a : allowed)
            listed = listed || code.compare(0, a.size(), a) == 0;
        only = only && listed;
    }
    // No record at all counts as a failure, since a call that met a failover has to say so.
    return any && only;
}

} // namespace

bool onlyFailoverRecords(SQLSMALLINT type, SQLHANDLE handle, std::string* seen, FailoverCall call)
{
    // The reader passed on wraps the narrow SQLGetDiagRec; the overload below wraps a wide one, so
    // both kinds of text go through the same check.
    return onlyAllowed(
        [&](SQLSMALLINT i, std::string& code, std::string& text) {
            SQLCHAR state[6] = {};
            SQLCHAR message[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length)))
                return false;
            code = reinterpret_cast<char*>(state);
            text = reinterpret_cast<char*>(message);
            return true;
        },
        seen, call);
}

// Units from 0x80 up become a question mark, so a surrogate pair gives two. The text must be
// closed by a zero and must not be null.
std::string narrowed(const SQLWCHAR* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// The caller supplies the function, so the records can be read through an entry point other than
// the one this program is linked with.
bool onlyFailoverRecords(decltype(&::SQLGetDiagRecW) getDiagRecW, SQLSMALLINT type, SQLHANDLE handle,
                         std::string* seen, FailoverCall call)
{
    return onlyAllowed(
        [&](SQLSMALLINT i, std::string& code, std::string& text) {
            SQLWCHAR state[6] = {};
            SQLWCHAR message[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            // The wide call takes its buffer length in characters, so 512 is passed here where the
            // narrow one uses sizeof. With sizeof it could write past the end.
            if (!SQL_SUCCEEDED(getDiagRecW(type, handle, i, state, &native, message, 512, &length)))
                return false;
            code = narrowed(state);
            text = narrowed(message);
            return true;
        },
        seen, call);
}

void* driverSymbol(SQLHDBC dbc, const char* name)
{
    void* library = nullptr;
    // The handle comes from the manager and exists once the driver is loaded, so the connection
    // has to be open. Null stands for every failure, be it the handle, lt_dlsym or the symbol
    // itself.
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HLIB, &library, sizeof library, nullptr)) || library == nullptr)
        return nullptr;
    // libodbc loaded libltdl, whose handle of the driver this is.
    typedef void* (*LtDlsym)(void*, const char*);
    // A libltdl handle is not a dlopen handle and cannot be given to dlsym. Its own lookup
    // function is therefore found among the libraries already loaded, which spares the tests a
    // link against libltdl.
    const auto ltDlsym = reinterpret_cast<LtDlsym>(dlsym(RTLD_DEFAULT, "lt_dlsym"));
    return ltDlsym == nullptr ? nullptr : ltDlsym(library, name);
}

SQLHSTMT driverStatement(SQLHDBC dbc, SQLHSTMT stmt)
{
    // The manager reads the statement it is asked about from the buffer.
    SQLHSTMT own = stmt;
    // The buffer goes in holding the manager's handle. If it comes back unchanged, no driver
    // handle was put in its place, and that counts as failure.
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HSTMT, &own, sizeof own, nullptr)) || own == stmt)
        return SQL_NULL_HANDLE;
    return own;
}

// atol reads an answer that does not begin with a number as 0.
long logins(const StandInProcess& server) { return std::atol(server.get("/standin/logins").c_str()); }

// Takes a port by opening a socket and closes it again, so a connect to that number should be
// refused. Nothing reserves the port afterwards, so it should be used soon.
int portWithNoListener()
{
    int port = 0;
    const int s = kotest::loopbackSocket(0, &port);
    if (s >= 0)
        close(s);
    return port;
}

// The socket stays open for the life of the object, and neither the constructor nor the destructor
// accepts or answers anything.
SilentPeer::SilentPeer() { fd_ = kotest::loopbackSocket(16, &port_); }

SilentPeer::~SilentPeer()
{
    if (fd_ >= 0)
        close(fd_);
}

// mkstemp creates the file as well as the name, so the name is taken from then on; only the
// descriptor is closed. The caller owns the file and ends with removeDatabase. An empty result
// means failure.
std::string sharedDatabase(const char* pattern)
{
    std::vector<char> path(pattern, pattern + std::strlen(pattern) + 1);
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return std::string();
    close(fd);
    return path.data();
}

void removeDatabase(const std::string& database)
{
    // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes,
    // and a killed process can leave them behind. A file that is not there is no error here.
    for (const char* suffix : {"", "-wal", "-shm"})
        unlink((database + suffix).c_str());
}

// Differs from connectionText in the free choice of host and in the added CRD=0. The extra keys
// again begin with a semicolon.
std::string hostText(const std::string& host, int port, const std::string& extra)
{
    return "DRIVER={TessaTest};Service=" + host + ";PortNumber=" + std::to_string(port) +
           ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw;CRD=0" + extra;
}

// The completed connection string is copied out whatever the return code is; it is empty when the
// call wrote nothing.
SQLRETURN driverConnect(SQLHDBC dbc, const std::string& in, std::string* out)
{
    SQLCHAR buffer[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, buffer, sizeof buffer, &length,
                                          SQL_DRIVER_NOPROMPT);
    if (out != nullptr)
        *out = reinterpret_cast<char*>(buffer);
    return rc;
}

long received(const StandInProcess& server, const std::string& action)
{
    const std::string log = server.get("/standin/received");
    // The blank behind the action keeps a longer name out: "execute" does not count a line that
    // begins with "POST executeBatch ".
    const std::string wanted = "POST " + action + " ";
    long n = 0;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        if (log.compare(at, wanted.size(), wanted) == 0)
            ++n;
        // The last line may lack its line break; it has been compared already, so the loop can
        // end.
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return n;
}

long executions(const StandInProcess& server, size_t bytes)
{
    const std::string log = server.get("/standin/received");
    long n = 0;
    for (size_t at = log.find("POST execute "); at != std::string::npos; at = log.find("POST execute ", at + 1)) {
        const size_t b = log.find("bytes=", at);
        const size_t end = log.find('\n', at);
        // The size must stand on the same line as the request, hence b < end; on a last line
        // without a break, end is npos and larger than any position. With a bound of 256, a line
        // with bytes=300 counts and one with bytes=80 does not.
        if (b != std::string::npos && b < end && std::stoul(log.substr(b + 6)) >= bytes)
            ++n;
    }
    return n;
}

std::string StandInSetTest::shared;
// Owns the processes for the whole suite. Pointers kept elsewhere, such as server, plain and tls,
// only borrow them.
std::vector<StandInProcess*> StandInSetTest::servers;

// The processes all get the same database file, so what is written through one can be read through
// another. Their ports are not checked here; openHandles does that for the ones it is given.
void StandInSetTest::startStandIns(const char* program, int count, const char* pattern)
{
    shared = sharedDatabase(pattern);
    ASSERT_FALSE(shared.empty()) << "no database file for " << pattern;
    for (int i = 0; i < count; ++i)
        servers.push_back(new StandInProcess(program, {"--db", shared}));
}

StandInProcess* StandInSetTest::addStandIn(const char* program, const std::vector<std::string>& options)
{
    auto* s = new StandInProcess(program, options);
    // Stored before the port is checked, so stopStandIns also frees one that did not come up.
    servers.push_back(s);
    EXPECT_GT(s->port, 0) << program;
    if (s->port <= 0)
        return nullptr;
    return s;
}

void StandInSetTest::stopStandIns()
{
    // The processes end before their database is deleted. Clearing both members makes a second
    // call harmless.
    for (StandInProcess* s : servers)
        delete s;
    servers.clear();
    if (!shared.empty())
        removeDatabase(shared);
    shared.clear();
}

StandInProcess* OneStandInSetTest::server = nullptr;

void OneStandInSetTest::startServer(const char* program, const std::vector<std::string>& options)
{
    server = addStandIn(program, options);
    // addStandIn notes a bad port but does not stop its caller, so the null it returns is caught
    // here.
    ASSERT_NE(server, nullptr);
}

void OneStandInSetTest::TearDownTestSuite()
{
    stopStandIns();
    // stopStandIns has just deleted what this pointed to.
    server = nullptr;
}

void StandInSetTest::openHandles(const std::vector<StandInProcess*>& revive)
{
    // The processes outlive a single test, so one that an earlier test took down or gave a fault
    // is put back in order before anything connects to it.
    for (StandInProcess* s : revive) {
        ASSERT_NE(s, nullptr);
        ASSERT_GT(s->port, 0);
        s->get("/standin/down?set=0");
        s->get("/standin/fault?clear=1");
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    // The ODBC version must be set before a connection is allocated, or the manager refuses the
    // allocation.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(odbcVersion), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &side)));
}

void StandInSetTest::prepareSide(const std::string& text, const std::vector<std::string>& sql)
{
    // Even a connection with a warning fails here, whereas the statements below may return a
    // warning or SQL_NO_DATA.
    ASSERT_EQ(driverConnect(side, text), SQL_SUCCESS) << records(SQL_HANDLE_DBC, side);
    for (const std::string& one : sql)
        ASSERT_NE(exec(side, one), SQL_ERROR) << one;
}

// Logins are always cleared, the log of requests only on demand. Connections made before this call
// then no longer show in the counts.
void StandInSetTest::clearCounts(const std::vector<StandInProcess*>& of, bool requests)
{
    for (StandInProcess* s : of) {
        s->get("/standin/logins?clear=1");
        if (requests)
            s->get("/standin/received?clear=1");
    }
}

SQLHSTMT StandInSetTest::newStatement()
{
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS)
        return SQL_NULL_HANDLE;
    // TearDown frees the statements noted here, so a test must not free one itself.
    statements.push_back(stmt);
    return stmt;
}

void StandInSetTest::TearDown()
{
    // Children go before their parents. SQLDisconnect drops the statements of its connection, so
    // freeing them later would use dead handles, and a connection that is still open cannot be
    // freed. On a handle that was not connected, the disconnect fails without effect.
    for (SQLHSTMT s : statements)
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    statements.clear();
    for (SQLHDBC h : {dbc, side}) {
        if (h == SQL_NULL_HANDLE)
            continue;
        SQLDisconnect(h);
        SQLFreeHandle(SQL_HANDLE_DBC, h);
    }
    dbc = side = SQL_NULL_HANDLE;
    if (env != SQL_NULL_HANDLE)
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    env = SQL_NULL_HANDLE;
}

// A file that cannot be opened reads as empty text, which makeCertificates takes as the sign of
// failure.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The text goes to a neighbour file first and is then renamed over the target. Within one
// directory the rename is atomic, so a process reading meanwhile gets the old text or the new, not
// half of one.
bool replaceFile(const std::string& path, const std::string& text)
{
    const std::string next = path + ".next";
    if (!writeFile(next, text))
        return false;
    return std::rename(next.c_str(), path.c_str()) == 0;
}

std::string CertificatesTest::dir;
std::map<std::string, std::string> CertificatesTest::certs;
bool CertificatesTest::made = false;

void CertificatesTest::makeCertificates(const char* folderPattern, const std::vector<std::string>& names)
{
    std::vector<char> folder(folderPattern, folderPattern + std::strlen(folderPattern) + 1);
    made = mkdtemp(folder.data()) != nullptr;
    dir = made ? folder.data() : "";
    certs.clear();
    for (const std::string& name : names) {
        // Once false, made stays false and no further certificate is attempted. The map still gets
        // an entry for each name, empty where no file could be read.
        made = made && makeCertificate(keyOf(name), pemOf(name));
        certs[name] = readFile(pemOf(name));
        made = made && !certs[name].empty();
    }
}

void CertificatesTest::removeCertificates()
{
    // With no folder made there is nothing to delete, and this also covers a second call.
    if (dir.empty())
        return;
    const std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0)
        std::perror("rm");
    dir.clear();
    certs.clear();
}

std::string StandInPairTest::folder;
std::string StandInPairTest::cert;
std::string StandInPairTest::key;
StandInProcess* StandInPairTest::plain = nullptr;
StandInProcess* StandInPairTest::tls = nullptr;

void StandInPairTest::startPair(const char* program, const char* folderPattern, const std::string& altNames,
                                const std::vector<std::string>& plainOptions,
                                const std::vector<std::string>& tlsOptions, const char* databasePattern)
{
    std::vector<char> made(folderPattern, folderPattern + std::strlen(folderPattern) + 1);
    ASSERT_NE(mkdtemp(made.data()), nullptr) << folderPattern;
    // Kept as soon as the folder exists, so stopPair can remove it even if a later step fails.
    folder = made.data();
    cert = folder + "/cert.pem";
    key = folder + "/key.pem";
    ASSERT_TRUE(makeCertificate(key, cert, altNames)) << altNames;
    std::vector<std::string> first = plainOptions;
    std::vector<std::string> second = {"--cert", cert, "--key", key};
    second.insert(second.end(), tlsOptions.begin(), tlsOptions.end());
    // A null pattern leaves each process without a common database; otherwise both get the same
    // file, placed ahead of their other options.
    if (databasePattern != nullptr) {
        shared = sharedDatabase(databasePattern);
        ASSERT_FALSE(shared.empty()) << "no database file for " << databasePattern;
        first.insert(first.begin(), {"--db", shared});
        second.insert(second.begin(), {"--db", shared});
    }
    // Both are started before either is checked, so both are noted for stopPair whatever the
    // outcome.
    plain = addStandIn(program, first);
    tls = addStandIn(program, second);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(tls, nullptr);
}

void StandInPairTest::stopPair()
{
    // The processes stop first, as one of them was started with the certificate and key in this
    // folder.
    stopStandIns();
    plain = tls = nullptr;
    if (folder.empty())
        return;
    const std::string rm = "rm -rf '" + folder + "'";
    if (std::system(rm.c_str()) != 0)
        ADD_FAILURE() << rm;
    folder.clear();
}

// Has no semicolon at either end, so the caller sets them when joining it to other keys.
std::string StandInPairTest::tlsKeys()
{
    return "EncryptionMethod=1;ValidateServerCertificate=1;TrustStore=" + cert;
}

// The condition is tried at least once, even with a bound of 0, and the steady clock is not moved
// by changes of the system time. With a bound of 25 ms the tries fall at about 0, 10, 20 and 30
// ms, so the wait can run over by one pause and the time a try takes.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

const char* TwoHostsTest::program = nullptr;
std::vector<std::string> TwoHostsTest::hostOptions;
std::vector<std::string> TwoHostsTest::primaryOnlyOptions;
int TwoHostsTest::primaryPort = 0;
StandInProcess* TwoHostsTest::primary = nullptr;
StandInProcess* TwoHostsTest::alternate = nullptr;
std::vector<StandInProcess*> TwoHostsTest::others;

void TwoHostsTest::startHosts(const char* standIn, const char* pattern, const std::vector<std::string>& options,
                              const std::vector<std::string>& primaryOptions)
{
    // The program, both option lists and the port are kept because startPrimary needs them to
    // bring the primary back as it was.
    program = standIn;
    hostOptions = options;
    primaryOnlyOptions = primaryOptions;
    shared = sharedDatabase(pattern);
    ASSERT_FALSE(shared.empty()) << "no database file for " << pattern;
    std::vector<std::string> first = {"--db", shared, "--host", kPrimaryHost};
    first.insert(first.end(), options.begin(), options.end());
    // These options go to the primary alone; the alternate gets just the common ones.
    first.insert(first.end(), primaryOptions.begin(), primaryOptions.end());
    primary = new StandInProcess(program, first);
    ASSERT_GT(primary->port, 0);
    primaryPort = primary->port;
    std::vector<std::string> second = {"--db", shared};
    second.insert(second.end(), options.begin(), options.end());
    alternate = new StandInProcess(program, second);
    ASSERT_GT(alternate->port, 0);
}

void TwoHostsTest::stopHosts()
{
    // Pointers to the members are used so that each can be set to null. The primary may be null
    // already after killPrimary, and deleting null does nothing.
    for (StandInProcess** s : {&primary, &alternate}) {
        delete *s;
        *s = nullptr;
    }
    for (StandInProcess* s : others)
        delete s;
    others.clear();
    removeDatabase(shared);
}

void TwoHostsTest::killPrimary()
{
    if (primary != nullptr && primary->pid > 0) {
        // SIGKILL gives the process no chance to close its connections in an orderly way. waitpid
        // then makes sure it has ended and leaves no zombie. Its number may be reused from then
        // on, so it is wiped before the destructor runs.
        kill(primary->pid, SIGKILL);
        waitpid(primary->pid, nullptr, 0);
        primary->pid = -1;
    }
    delete primary;
    primary = nullptr;
}

void TwoHostsTest::startPrimary()
{
    // Asks for the port of the first start, so connection texts made earlier still lead to the
    // primary. Whether it got that port is checked in SetUp.
    std::vector<std::string> options = {"--db", shared, "--host", kPrimaryHost, "--port", std::to_string(primaryPort)};
    options.insert(options.end(), hostOptions.begin(), hostOptions.end());
    options.insert(options.end(), primaryOnlyOptions.begin(), primaryOnlyOptions.end());
    primary = new StandInProcess(program, options);
}

StandInProcess* TwoHostsTest::addOther(const std::vector<std::string>& options)
{
    std::vector<std::string> all = {"--db", shared};
    all.insert(all.end(), options.begin(), options.end());
    others.push_back(new StandInProcess(program, all));
    return others.back();
}

void TwoHostsTest::SetUp()
{
    // A test before this one may have killed the primary and left it so.
    if (primary == nullptr) {
        startPrimary();
        ASSERT_EQ(primary->port, primaryPort);
    }
    std::vector<StandInProcess*> all{primary, alternate};
    all.insert(all.end(), others.begin(), others.end());
    // An assertion in a helper returns from the helper alone; this wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(openHandles(all));
    // The side connection goes to the alternate, so it outlives a kill of the primary. Its login
    // is made before the counts are cleared and does not show in the test's numbers.
    ASSERT_TRUE(SQL_SUCCEEDED(connect(side, text(kAlternateHost, alternate->port)))) << records(SQL_HANDLE_DBC, side);
    clearCounts(all);
}

std::string TwoHostsTest::alternates()
{
    return "(HostName=" + std::string(kAlternateHost) + ":PortNumber=" + std::to_string(alternate->port) + ")";
}

SQLRETURN TwoHostsTest::connectFailover(const std::string& extra)
{
    // Uses the stored port, not the process object, so it can be called while the primary is
    // killed and its pointer is null. The alternate must be running.
    return connect(dbc, text(kPrimaryHost, primaryPort, ";AlternateServers=" + alternates() + extra));
}

StandInProcess* StandInTest::standIn = nullptr;

void StandInTest::startStandIn(const char* program, const std::vector<std::string>& options)
{
    // A process already running is kept, and the options given then have no effect.
    if (standIn == nullptr)
        standIn = new StandInProcess(program, options);
}

void StandInTest::stopStandIn()
{
    delete standIn;
    standIn = nullptr;
}

void StandInTest::TearDownTestSuite() { stopStandIn(); }

void StandInTest::SetUp() { openSession(); }

void StandInTest::TearDown() { freeHandles(); }

void StandInTest::allocateHandles(SQLULEN version)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
}

SQLRETURN StandInTest::connectStandIn(const std::string& extra)
{
    // Without a process the text names port 0, so the connect fails with a return code instead of
    // reading through null.
    const std::string text = connectionText(standIn != nullptr ? standIn->port : 0, extra);
    return SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
}

void StandInTest::connectWithStatement(const std::string& extra)
{
    ASSERT_TRUE(SQL_SUCCEEDED(connectStandIn(extra))) << diag(SQL_HANDLE_DBC, dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
}

void StandInTest::openSession(SQLULEN version, const std::string& extra)
{
    ASSERT_NE(standIn, nullptr);
    ASSERT_GT(standIn->port, 0);
    ASSERT_NO_FATAL_FAILURE(allocateHandles(version));
    ASSERT_NO_FATAL_FAILURE(connectWithStatement(extra));
}

// Each handle is set to null once freed, so a test may call this itself before TearDown does. The
// disconnect must come before the connection is freed.
void StandInTest::freeHandles()
{
    if (stmt != SQL_NULL_HANDLE)
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HANDLE;
    if (dbc != SQL_NULL_HANDLE) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    dbc = SQL_NULL_HANDLE;
    if (env != SQL_NULL_HANDLE)
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    env = SQL_NULL_HANDLE;
}

std::string StandInTest::diag(SQLSMALLINT type, SQLHANDLE handle, SQLINTEGER* native)
{
    return diagText(type, handle, native);
}

std::string StandInTest::state(SQLSMALLINT type, SQLHANDLE handle, SQLINTEGER* native)
{
    SQLCHAR code[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER number = 0;
    if (SQLGetDiagRec(type, handle, 1, code, &number, message, sizeof message, nullptr) != SQL_SUCCESS)
        return "none";
    if (native != nullptr)
        *native = number;
    // The text is kept in a member so the return value can be compared with a bare SQLSTATE. When
    // the result is "none" the earlier text remains.
    lastMessage = reinterpret_cast<char*>(message);
    return reinterpret_cast<char*>(code);
}

// Each test gets a fresh process and unconnected handles, so it can choose its own connection
// keys. Without the macro no process is started and the first assertion fails.
void OwnStandInTest::SetUp()
{
#ifdef KO_STANDIN_BINARY
    startStandIn(KO_STANDIN_BINARY);
#endif
    ASSERT_NE(standIn, nullptr);
    ASSERT_GT(standIn->port, 0);
    ASSERT_NO_FATAL_FAILURE(allocateHandles());
}

void OwnStandInTest::TearDown()
{
    // The handles go first, while the process is still there to answer the disconnect.
    freeHandles();
    stopStandIn();
}

void PoolTest::SetUp()
{
#ifdef KO_STANDIN_BINARY
    server.reset(new StandInProcess(KO_STANDIN_BINARY));
#endif
    ASSERT_NE(server, nullptr);
    ASSERT_GT(server->port, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
}

void PoolTest::TearDown()
{
    // The manager hears the shutdown only from a connected handle.
    SQLHDBC dbc = allocDbc();
    if (dbc != SQL_NULL_HANDLE) {
        // This connection asks for no pooling of its own. The check for null covers a SetUp that
        // ended before it had a process.
        if (server != nullptr && SQL_SUCCEEDED(connect(dbc, connectionText(server->port, ";Pooling=0"))))
            SQLSetConnectAttr(dbc, 1068, reinterpret_cast<SQLPOINTER>(7600), 0);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

SQLHDBC PoolTest::allocDbc()
{
    SQLHDBC dbc = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
        return SQL_NULL_HANDLE;
    return dbc;
}

// Asks for pooling, and the password can be varied so a test can compare texts that differ only
// there. The extra keys need a leading semicolon.
std::string PoolTest::text(const std::string& extra, const std::string& password) const
{
    return "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(server->port) +
           ";Database=main;EncryptionMethod=0;UID=test;PWD=" + password + ";Pooling=1" + extra;
}

SQLRETURN PoolTest::connect(SQLHDBC dbc, const std::string& in, std::string* out)
{
    SQLCHAR buffer[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, buffer, sizeof buffer,
                                          &length, SQL_DRIVER_NOPROMPT);
    if (out != nullptr)
        *out = reinterpret_cast<char*>(buffer);
    return rc;
}

// Counts each place where the text occurs in the log, not just line starts as received does, so
// the action should be long enough to match nothing else.
long PoolTest::count(const std::string& action)
{
    const std::string log = server->get("/standin/received");
    long n = 0;
    for (size_t at = log.find(action); at != std::string::npos; at = log.find(action, at + 1))
        ++n;
    return n;
}

}  // namespace dmfixture
