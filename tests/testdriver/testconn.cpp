/*
 * Connects the driver to a test server whose behaviour is steered by connection keys, so no real
 * logon takes place. Either connectInitW or connectInit reads the keys, and both hand them to
 * takeTestKeys, which stores the flags and picks the info table. The keys must be read before
 * connectLogon, which uses the stored failure count and SQLSTATE to decide its outcome. Compiled
 * texts collect in a bounded journal under journalLock, and a test reads or clears it through a
 * connection attribute. A factory installed at load time chooses between the wide connection and
 * its 8-bit subclass.
 */
#include "testdriver/testconn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ramgbvar.h"
#include "odbc/conn/connmsgno.h"
#include "platform/kovaluep.h"
#include "odbc/entry/dummyenv.h"
#include "testdriver/teststmt.h"

namespace {

// What the test server says about itself, before the framework's defaults.
const BaseInfoRecord kTestRecords[] = {
    {SQL_DBMS_NAME, 0, "TessaMemory", KO_INFO_TEXT},
    {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, nullptr, KO_INFO_U32},
    {SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES, nullptr, KO_INFO_U32},
    {SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, nullptr, KO_INFO_U32},
    {SQL_TXN_CAPABLE, SQL_TC_ALL, nullptr, KO_INFO_U16},
    {SQL_TXN_ISOLATION_OPTION,
     SQL_TXN_READ_UNCOMMITTED | SQL_TXN_READ_COMMITTED | SQL_TXN_REPEATABLE_READ | SQL_TXN_SERIALIZABLE, nullptr,
     KO_INFO_U32},
};
const BaseInfoType kTestInfo = {sizeof kTestRecords / sizeof kTestRecords[0], &BASE_DEFAULT_INFO, kTestRecords};

// With TestOwnRows=1 the static cursor is the driver's own: it positions,
// changes and adds rows itself, so the connection builds no spool for it;
// it locks the rows it reads under SQL_CONCUR_LOCK.
const BaseInfoRecord kOwnRowsRecords[] = {
    {SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK | SQL_SCCO_OPT_VALUES, nullptr, KO_INFO_U32},
    {SQL_STATIC_CURSOR_ATTRIBUTES1,
     SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_POS_POSITION | SQL_CA1_POS_UPDATE |
         SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH | SQL_CA1_BULK_ADD | SQL_CA1_LOCK_NO_CHANGE,
     nullptr, KO_INFO_U32},
    {SQL_STATIC_CURSOR_ATTRIBUTES2,
     SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY, nullptr, KO_INFO_U32},
};
// Chained to kTestInfo, which in turn leads to BASE_DEFAULT_INFO, so only what differs is listed
// here. SQL_SCROLL_CONCURRENCY is repeated because this variant adds SQL_SCCO_LOCK.
const BaseInfoType kOwnRowsInfo = {sizeof kOwnRowsRecords / sizeof kOwnRowsRecords[0], &kTestInfo, kOwnRowsRecords};

// With TestPositioned=1 the server changes the current row of any of its
// cursors: a forward-only cursor takes the optimistic concurrency too.
const BaseInfoRecord kPositionedRecords[] = {
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY, nullptr,
     KO_INFO_U32},
};
const BaseInfoType kPositionedInfo = {sizeof kPositionedRecords / sizeof kPositionedRecords[0], &kTestInfo,
                                      kPositionedRecords};

// Copies the terminator too, so out needs one unit more than the text has bytes. The unsigned cast
// keeps bytes from 0x80 up from being sign-extended.
void widen(const char* text, KoWChar* out)
{
    while ((*out++ = static_cast<unsigned char>(*text++)) != 0) {
    }
}

} // namespace

// These declarations are the starting point: takeTestKeys later sets asyncSupport and may replace
// the info table.
TestConnection::TestConnection(BaseEnv* environment) : BaseConnection(environment)
{
    declare().wideHooks = true;
    declare().loginTimeoutSupport = true;
    declare().queryTimeoutSupport = true;
    declare().wideTypeAttributes = true;
    declare().protectedKeyTest = koIsSecretConnectionKey;
    useInfoTable(&kTestInfo);
}

int TestConnection::allocStatement(BaseStatement** out)
{
    *out = koNewStatement(this, [](BaseStatementSite*) -> BaseStatementHooks* {
        // The nothrow form turns a lack of memory into a null result instead of an exception
        // passing through the framework.
        return new (std::nothrow) TestStatement;
    });
    if (*out == nullptr)
        return 1;  // posted
    // The cast holds because the lambda above makes nothing but TestStatement. The settings are
    // handed over only now, when the statement and its hooks both exist.
    static_cast<TestStatement*>((*out)->hooks)->takeSettings(this);
    return 0;
}

int TestConnection::connectInitW(void* parser)
{
    auto* p = static_cast<KoValueParserW*>(parser);
    return takeTestKeys([this, p](const char* key, std::string* out) {
        // Must hold the longest key with its terminator: "TestEightBitEscapes" takes 20 of the 32
        // units.
        KoWChar name[32];
        KoWChar* value = nullptr;
        unsigned short source = KO_SRC_NONE;
        widen(key, name);
        if (getConnectionValue(p, nullptr, name, nullptr, &value, &source, 0) != 0)
            return 1;
        out->clear();
        // A null value leaves out empty, which takeTestKeys treats as the key not being set. Units
        // outside ASCII become '?', so each unit gives exactly one char.
        for (unsigned i = 0; value != nullptr && value[i] != 0; ++i)
            *out += value[i] < 128 ? static_cast<char>(value[i]) : '?';
        // The value belongs to this caller once getConnectionValue succeeds, so it is released
        // after the copy.
        ramFreeC(value);
        return 0;
    });
}

// The reader hides whether the keys come from the wide or the 8-bit parser; it returns nonzero on
// failure. A failure ends the whole read with 1, and settings stored before it stay changed.
int TestConnection::takeTestKeys(const std::function<int(const char* key, std::string* out)>& read)
{
    std::string value;
    if (read("TestLogonState", &value) != 0)
        return 1;
    // Cleared first so that nothing of an earlier, longer value remains and an empty value means
    // no refusal.
    std::memset(logonState, 0, sizeof logonState);
    for (unsigned i = 0; i < value.size() && i < 5; ++i)
        logonState[i] = value[i];
    if (read("TestLogonFailures", &value) != 0)
        return 1;
    // Reads leading digits only, six at most, so the count cannot pass 999999: "12x" gives 12, and
    // "x" or an empty value gives 0.
    logonFailures = 0;
    for (unsigned i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9' && i < 6; ++i)
        logonFailures = logonFailures * 10 + (value[i] - '0');
    const struct {
        const char* key;
        unsigned char* flag;
    } switches[] = {{"ProbeColumnSizes", &probeColumnSizes},
                    {"RewriteNumeric", &rewriteNumeric},
                    {"TestProcCatalog", &procCatalog},
                    {"TestOwnRows", &ownRows},
                    {"TestPositioned", &positioned},
                    {"TestEightBitEscapes", &eightBitEscapes}};
    // Each flag is written on every call, so a key left out switches off what an earlier connect
    // had on. Only the first character counts: "1" and "10" are on, "yes" is off.
    for (const auto& s : switches) {
        if (read(s.key, &value) != 0)
            return 1;
        *s.flag = !value.empty() && value[0] == '1' ? 1 : 0;
    }
    // What the statements may do is declared here, for the connect to build
    // the capability masks from: asynchronous execution with the probe.
    declare().asyncSupport = probeColumnSizes != 0;
    utf16Hooks = eightBitEscapes != 0 ? 0 : 1;
    // TestOwnRows wins when both it and TestPositioned are on, as a connection uses one table at a
    // time.
    useInfoTable(ownRows != 0 ? &kOwnRowsInfo : positioned != 0 ? &kPositionedInfo : &kTestInfo);
    return 0;
}

// ---- the same server behind 8-bit hooks ----

TestNarrowConnection::TestNarrowConnection(BaseEnv* environment) : TestConnection(environment)
{
    // Runs after the base constructor and so replaces the true set there; the other declarations
    // stay as they are.
    declare().wideHooks = false;
}

int TestNarrowConnection::connectInit(void* parser)
{
    auto* p = static_cast<KoValueParser*>(parser);
    if (takeTestKeys([this, p](const char* key, std::string* out) {
            char* value = nullptr;
            unsigned short source = KO_SRC_NONE;
            if (getConnectionValue(p, nullptr, key, nullptr, &value, &source, 0) != 0)
                return 1;
            out->assign(value != nullptr ? value : "");
            ramFreeC(value);
            return 0;
        }) != 0)
        return 1;
    // The hooks' own mark, which the connect copies into the output string.
    static const unsigned char mark[] = "TestNarrowHooks";
    static const unsigned char on[] = "1";
    return p != nullptr ? p->addAttribute(mark, on, nullptr) : 0;
}

// There is no dialog to show, so a demand for a prompt fails with a posted error; every other
// completion goes straight on with the keys already given.
int TestNarrowConnection::connectLogonDialogStart(void*, unsigned short completion, void*)
{
    if (completion == SQL_DRIVER_PROMPT) {
        addOdbcError(ODBC_HY000, KO_MSG_NO_PROMPT);
        return 1;
    }
    return finishConnect();
}

// The argument stands at the start of output. A copy goes behind the optional "CALL " and the
// first one is then dropped: "p(1)" grows to "p(1)CALL p(1)" and ends as "CALL p(1)".
int TestConnection::expandNativeEscapeExtW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                                           EscapeFunctionType)
{
    if (kind == KO_ESC_CALL || kind == KO_ESC_CALL_RETURN) {
        static const KoWChar call[] = {'C', 'A', 'L', 'L', ' '};
        if (output.concat(call, 5) != 0)
            return 1;
    }
    if (output.concat(output.data, argumentLength) != 0)
        return 1;
    output.drop(argumentLength);
    return 0;
}

int TestConnection::expandNativeEscape(KoReplaceString& output, KoSize argumentLength, EscapeType kind,
                                       EscapeFunctionType function)
{
    if (eightBitEscapes == 0)
        return BaseConnection::expandNativeEscape(output, argumentLength, kind, function);
    char count[32];
    const int n = std::snprintf(count, sizeof count, "/*%lu*/", static_cast<unsigned long>(argumentLength));
    static const unsigned char mark[] = {'8', 'B', 'I', 'T'};
    if (output.concat(mark, sizeof mark) != 0)
        return 1;
    output.keep(argumentLength);
    return output.concat(reinterpret_cast<const unsigned char*>(count), static_cast<KoSize>(n));
}

// The length must be the real number of units, since no terminator is looked for. Each entry ends
// in a newline, and the journal stays null-terminated for its reader.
void TestConnection::noteCompiled(const KoWChar* text, long length)
{
    std::lock_guard<std::mutex> hold(journalLock);
    const unsigned long room = sizeof journal - 1;
    // n counts the newline, and an entry larger than the journal is cut to fit. With room 100, 90
    // characters held and n = 30, 20 are dropped from the front, leaving 70 before the new 30. The
    // drop goes by characters, so the first line left may be partial.
    const unsigned long n = static_cast<unsigned long>(length) + 1 > room ? room : static_cast<unsigned long>(length) + 1;
    if (journalLength + n > room) {
        // Drop the oldest texts.
        const unsigned long drop = journalLength + n - room;
        // The two ranges can overlap, which memmove allows and memcpy does not.
        std::memmove(journal, journal + drop, journalLength - drop);
        journalLength -= drop;
    }
    for (unsigned long i = 0; i + 1 < n; ++i)
        journal[journalLength++] = text[i] < 128 ? static_cast<char>(text[i]) : '?';
    journal[journalLength++] = '\n';
    journal[journalLength] = 0;
}

// Keeps the first 255 characters at most. Don't call it with journalLock held: noteCompiled takes
// that lock itself, and a std::mutex cannot be locked twice by one thread.
void TestConnection::noteLine(const char* line)
{
    KoWChar wide[256];
    long n = 0;
    for (; line[n] != 0 && n < 255; ++n)
        wide[n] = static_cast<unsigned char>(line[n]);
    noteCompiled(wide, n);
}

// Every attempt is counted, failed ones included. Counted failures come before the fixed refusal:
// with logonFailures at 2, two calls fail with 08001 and the third goes on to the logonState
// check.
int TestConnection::connectLogon()
{
    ++logons;
    if (logonFailures > 0) {
        --logonFailures;
        addOdbcError(ODBC_08001);
        return 1;
    }
    if (logonState[0] != 0) {
        // The error has to be posted first, because the added text and the SQLSTATE from the key
        // are both applied to the last record.
        addOdbcError(ODBC_HY000);
        KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(": logon refused by the test server"));
        if (KoError* last = KoErrorKeeper::getLastError())
            last->setSqlState(logonState);
        return 1;
    }
    noteActivity();
    return 0;
}

// Forgets the refusal, so a later logon succeeds unless the keys are read again and set it anew.
int TestConnection::setToAllocatedState()
{
    logonState[0] = 0;
    return 0;
}

int TestConnection::endTransaction(short completionType)
{
    // Anything other than SQL_COMMIT counts as a rollback.
    ++(completionType == SQL_COMMIT ? commits : rollbacks);
    // Implicit transactions: the next one opens as soon as this one ends.
    return 0;
}

int TestConnection::setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length)
{
    // Setting this attribute to any value empties the journal; the base class never sees it.
    if (attribute == KO_TEST_ATTR_JOURNAL) {
        std::lock_guard<std::mutex> hold(journalLock);
        journalLength = 0;
        journal[0] = 0;
        return 0;
    }
    if (BaseConnection::setConnectOption(attribute, value, length) != 0)
        return 1;
    // Done only after the base class has accepted the option. Turning autocommit off opens a
    // transaction at once, and a failure to open it becomes the result of the call.
    if (attribute == SQL_ATTR_AUTOCOMMIT && value == SQL_AUTOCOMMIT_OFF)
        return startTransactionIfNecessary();
    return 0;
}

int TestConnection::getConnectOption(std::int32_t attribute, void* value, std::int32_t bufferLength,
                                     std::int32_t* stringLength)
{
    if (attribute == KO_TEST_ATTR_JOURNAL) {
        std::lock_guard<std::mutex> hold(journalLock);
        // Cut to the buffer, always terminated; the length says the whole.
        if (value != nullptr && bufferLength > 0) {
            // The subtraction cannot wrap, as bufferLength is above 0 here. A journal of 25
            // characters read into 10 bytes gives 9 and a terminator, while *stringLength says 25;
            // a null value asks for the length alone.
            const unsigned long n = journalLength < static_cast<unsigned long>(bufferLength) - 1
                                        ? journalLength
                                        : static_cast<unsigned long>(bufferLength) - 1;
            std::memcpy(value, journal, n);
            static_cast<char*>(value)[n] = 0;
        }
        if (stringLength != nullptr)
            *stringLength = static_cast<std::int32_t>(journalLength);
        return 0;
    }
    if (attribute != KO_TEST_ATTR_IDLE_QUERIES)
        return BaseConnection::getConnectOption(attribute, value, bufferLength, stringLength);
    // Loaded once into a fixed-size integer. bufferLength is not consulted, so the caller must
    // provide room for a whole SQLUINTEGER.
    const SQLUINTEGER n = static_cast<SQLUINTEGER>(idleQueries.load());
    if (value != nullptr)
        std::memcpy(value, &n, sizeof n);
    if (stringLength != nullptr)
        *stringLength = sizeof n;
    return 0;
}

namespace {

// KO_TEST_NARROW_HOOKS=1 in the environment: connections made from then on
// take the 8-bit hook path.
BaseConnection* newTestConnection(BaseEnv* env)
{
    // Looked up for each new connection, so a test can switch between the two kinds while running;
    // connections already made keep theirs.
    const char* narrow = std::getenv("KO_TEST_NARROW_HOOKS");
    if (narrow != nullptr && narrow[0] == '1')
        return new TestNarrowConnection(env);
    return new TestConnection(env);
}

// Installed as the library loads, before the driver manager's first call.
__attribute__((constructor)) void installTestConnection()
{
    koSetConnectionFactory(newTestConnection);
}

} // namespace
