// A connection that plays the service from memory, for the test copy of the
// driver: every connection and statement path runs through the driver
// manager before the service client exists.
//
// The logon succeeds for any user.  Keys of the connection string (or of the
// data source's section) steer it:
//   TestLogonState=<SQLSTATE>  the logon fails with that state;
//   TestLogonFailures=<n>      the first n logons fail with 08001 (retries).
// The server runs in implicit-transaction mode: switching autocommit off
// opens a transaction at once, which a commit or rollback ends.
//   ProbeColumnSizes=1         statements hold quoted literals of an INSERT
//                              or UPDATE against their columns' lengths;
//   RewriteNumeric=1           statements rewrite long numeric literals of
//                              a select list;
//   TestProcCatalog=1          call escapes are expanded and a call
//                              ("CALL name(...)") is one whose parameters
//                              are described from the catalog, whose
//                              procedure columns come from the table
//                              procedure_columns.
//   TestOwnRows=1              statements change rows themselves: a static
//                              cursor scrolls on the "server" (no spool),
//                              SQLSetPos and SQLBulkOperations run the row-
//                              change hooks, and a positioned UPDATE or
//                              DELETE on such a cursor goes to the server;
//                              each hook call is a journal line.
//   TestPositioned=1           the server takes positioned UPDATE and DELETE
//                              on any cursor but the driver's spooled one.
//   TestEightBitEscapes=1      escapes go to the 8-bit hook (utf16Hooks
//                              clear) over the connection's own code page:
//                              it writes "8BIT", the argument as the
//                              application code page has it, and its length
//                              in bytes in a comment ("/*5*/").
// A statement names its cursor to the server as "srv_" and the
// application's name.
// With KO_TEST_NARROW_HOOKS=1 in the environment, connections made from
// then on are TestNarrowConnection (the 8-bit hook path, below).
// Connection attribute KO_TEST_ATTR_IDLE_QUERIES (read-only, 32-bit) gives
// the number of "SELECT 0" executed on the connection.
// Connection attribute KO_TEST_ATTR_JOURNAL (text) gives the texts compiled
// on the connection but the idle query, each followed by a line feed (the
// oldest dropped when it is full); setting it empties it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "odbc/conn/baseconn.h"
#include "odbc/sqltext/escconn.h"

enum : std::int32_t { KO_TEST_ATTR_IDLE_QUERIES = 30101, KO_TEST_ATTR_JOURNAL = 30102 };

class TestConnection : public BaseConnection {
public:
    explicit TestConnection(BaseEnv* env);
    ~TestConnection() override = default;

    // Escapes, for TestProcCatalog=1 only: a call becomes "CALL args".
    int expandNativeEscapeExtW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                               EscapeFunctionType) override;
    // TestEightBitEscapes=1: the 8-bit writer above.
    int expandNativeEscape(KoReplaceString& output, KoSize argumentLength, EscapeType kind,
                           EscapeFunctionType function) override;

    int allocStatement(BaseStatement** out) override;

    int connectInitW(void* parser) override;
    int connectLogon() override;
    int setToAllocatedState() override;
    int endTransaction(short completionType) override;
    int setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length) override;
    int getConnectOption(std::int32_t attribute, void* value, std::int32_t bufferLength,
                         std::int32_t* stringLength) override;

    char logonState[6] = {};
    long logonFailures = 0;
    long logons = 0;
    long commits = 0;
    long rollbacks = 0;
    // The keep-alive thread executes them beside the application's calls.
    std::atomic<long> idleQueries{0};

    unsigned char probeColumnSizes = 0;
    unsigned char rewriteNumeric = 0;
    unsigned char procCatalog = 0;
    unsigned char ownRows = 0;
    unsigned char positioned = 0;
    unsigned char eightBitEscapes = 0;
    // Adds a line (ASCII) to the journal.
    void noteLine(const char* line);
    // Adds a compiled text (ASCII, other units as '?') to the journal.
    void noteCompiled(const KoWChar* text, long length);

protected:
    // The keys above, each read by read (empty: absent); 0, or 1 posted.
    int takeTestKeys(const std::function<int(const char* key, std::string* out)>& read);

private:
    std::mutex journalLock;
    char journal[8192] = {};
    unsigned long journalLength = 0;
};

// The same server for a driver without UTF-16 hooks: the connect reads its
// keys from the 8-bit copy of the string and logs on through the 8-bit
// dialog start (a prompt refused with 6013).  Its connectInit adds
// TestNarrowHooks=1 to the 8-bit copy, which reaches the output string.
class TestNarrowConnection : public TestConnection {
public:
    explicit TestNarrowConnection(BaseEnv* env);
    int connectInit(void* parser) override;
    int connectLogonDialogStart(void* window, unsigned short completion, void* parser) override;
};
