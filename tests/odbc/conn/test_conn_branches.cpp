// Branches of the connection that the service client does not take, on a
// connection object that logs on from memory: the wide types noted from the
// driver's type table after the logon, the REMARKS overrides of the catalog
// tables, and the distributed-transaction brackets with the XA mutex.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/conn_access.h"
#include "tests/odbc/conn/double_connection.h"

namespace {

// An attribute number that BranchConnection::getConnectOption answers itself, so that reading it
// through SQLGetConnectAttrW runs the lock probe inside a real call of the connection.
const SQLINTEGER kProbeAttribute = 30555;

// The hooks count their calls and note their arguments; the public flags choose what they answer.
// A test sets types and the dialog flags before it connects, because the hooks read them during
// the connect.
class BranchConnection : public ConnectingDouble {
public:
    explicit BranchConnection(BaseEnv* environment) : ConnectingDouble(environment) {}
    int connectInitW(void*) override { return 0; }
    int connectLogon() override
    {
        // Counted so that a connect which stopped at the dialog can be told from one that came as
        // far as the logon.
        ++logons;
        return 0;
    }
    // Plays the driver's dialog: it notes what it was given, then fails, cancels or proceeds. A
    // failure wins over a cancel and returns before *cancelled is written.
    int initDriverValueParserW(void* window, unsigned short completion, int* cancelled,
                               KoValueParserW* parser) override
    {
        ++dialogs;
        dialogWindow = window;
        dialogCompletion = completion;
        // The output and the parser are kept only as given or not given; the window is kept as the
        // pointer itself, so that a test can compare it with its own.
        dialogCancelOutput = cancelled != nullptr;
        dialogParser = parser != nullptr;
        if (dialogFails) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        // SQLConnectW passes no output, so the write is guarded. A cancel is told through the
        // output with a return of 0; a return of 1 would be a failure with its own record.
        if (cancelled != nullptr)
            *cancelled = dialogCancels ? 1 : 0;
        return 0;
    }
    int endTransaction(short) override { return 0; }
    // The two type hooks present types as the driver's type table. The index is not checked, so it
    // has to stay below the count given here.
    KoSize typeInfoCount() override { return types.size(); }
    short typeInfoDataType(KoSize i) override { return types[i]; }
    int enlistInXa() override
    {
        ++enlists;
        return 0;
    }
    int unEnlistInXa() override
    {
        ++unenlists;
        return 0;
    }
    // The probe attribute answers whether another thread could take the
    // distributed-transaction lock while this call runs.
    int getConnectOption(std::int32_t attribute, void* value, std::int32_t bufferLength,
                         std::int32_t* stringLength) override
    {
        // Every other attribute keeps the framework's answer; the probe alone is handled here.
        if (attribute != kProbeAttribute)
            return BaseConnection::getConnectOption(attribute, value, bufferLength, stringLength);
        *static_cast<SQLINTEGER*>(value) = otherThreadTakesDtcLock(this) ? 1 : 0;
        return 0;
    }
    // Tells whether the lock is free. The try runs on a thread of its own, so that it counts as a
    // stranger to the lock whatever the calling thread holds at that moment.
    static bool otherThreadTakesDtcLock(BaseConnection* c)
    {
        int got = 0;
        std::thread([&] {
            // The hold is local to the thread's function, so it is gone before join returns and
            // does not outlast the probe. The join also orders the write of got before the read
            // below.
            KoHandleHold probe;
            got = probe.tryTake(&ConnAccess::dtcLock(c)) ? 1 : 0;
        }).join();
        return got != 0;
    }

    // The rows of the driver's type table, in the order they are reported; empty means a table
    // without rows.
    std::vector<short> types;
    int logons = 0;
    int dialogs = 0;
    void* dialogWindow = nullptr;
    // None of the ODBC completion values, which run from 0 to 3, so a dialog that was never called
    // cannot pass for one that saw SQL_DRIVER_NOPROMPT, which is 0.
    unsigned short dialogCompletion = 99;
    bool dialogCancelOutput = false;
    bool dialogParser = false;
    bool dialogFails = false;
    bool dialogCancels = false;
    int enlists = 0;
    int unenlists = 0;
};

// Gives each test a fresh handle of the framework over a BranchConnection. Tests call conn
// directly and reach its settings through ConnAccess.
class ConnectionBranches : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the body of the test from running, so no test uses conn
        // when the attach failed.
        ASSERT_EQ(attachDouble(&env, stub, conn), 0);
    }
    // Only stub is deleted, since it owns conn. If the attach failed early, stub is still null and
    // the delete does nothing.
    void TearDown() override { delete stub; }
    // Connects without a prompt and without asking for the completed string. Each char becomes one
    // UTF-16 unit, so text has to be ASCII.
    SQLRETURN connect(const std::string& text)
    {
        std::u16string in(text.begin(), text.end());
        // SQL_NTS relies on the terminator that the string keeps behind its last unit; &in[0] is
        // used because the call takes a pointer that is not const.
        return conn->SQLDriverConnectW(nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0, nullptr,
                                       SQL_DRIVER_NOPROMPT);
    }
    // Whether another thread could take the lock during a call of the connection.
    bool lockFreeDuringACall()
    {
        // Neither of the two answers, so a call that leaves the value unwritten reads as "not
        // free" and does not pass for a free lock.
        SQLINTEGER free = -1;
        EXPECT_EQ(SQL_SUCCESS, conn->SQLGetConnectAttrW(kProbeAttribute, &free, 0, nullptr));
        return free == 1;
    }

    // Outlives the handle made on it: TearDown deletes stub before the members of the fixture are
    // destroyed.
    NoConnectionEnv env;
    BaseStubConnection* stub = nullptr;
    BranchConnection* conn = nullptr;
};

// ---- after the logon ----

struct WideTypesCase {
    const char* label;
    // What the type hooks report, row by row. An answer below is 1 only when the wide counterpart
    // of that narrow type is among them.
    std::vector<short> types;
    int wchar, wvarchar, wlongvarchar;  // what CHAR, VARCHAR, LONGVARCHAR answer
};

class WideTypes : public ConnectionBranches, public ::testing::WithParamInterface<WideTypesCase> {};

// The question is put with the narrow type and answered for its wide counterpart. In VarcharOnly
// the table holds SQL_WVARCHAR as its one wide type, so CHAR answers 0, VARCHAR 1 and LONGVARCHAR
// 0.
TEST_P(WideTypes, NotedFromTheDriversTypeTableAtConnect)
{
    // Set before the connect, since the table is read once the logon has succeeded and not at the
    // time of the question.
    conn->types = GetParam().types;
    ASSERT_EQ(SQL_SUCCESS, connect("DRIVER={TessaTest}"));
    EXPECT_EQ(GetParam().wchar, conn->checkIfTypeInfoSupportsWType(SQL_CHAR));
    EXPECT_EQ(GetParam().wvarchar, conn->checkIfTypeInfoSupportsWType(SQL_VARCHAR));
    EXPECT_EQ(GetParam().wlongvarchar, conn->checkIfTypeInfoSupportsWType(SQL_LONGVARCHAR));
    // An integer has no wide counterpart to look for; the answer is 1 whatever the table holds,
    // even when it is empty.
    EXPECT_EQ(1, conn->checkIfTypeInfoSupportsWType(SQL_INTEGER));
}

// None holds SQL_VARCHAR, which must not count as its wide form. All lists the wide types in an
// order other than that of the questions, so the answers have to come from presence and not from
// position.
INSTANTIATE_TEST_SUITE_P(
    Tables, WideTypes,
    ::testing::Values(WideTypesCase{"None", {SQL_INTEGER, SQL_VARCHAR}, 0, 0, 0},
                      WideTypesCase{"VarcharOnly", {SQL_INTEGER, SQL_WVARCHAR, SQL_VARCHAR}, 0, 1, 0},
                      WideTypesCase{"All", {SQL_WLONGVARCHAR, SQL_WCHAR, SQL_WVARCHAR}, 1, 1, 1},
                      WideTypesCase{"Empty", {}, 0, 0, 0}),
    [](const ::testing::TestParamInfo<WideTypesCase>& p) { return std::string(p.param.label); });

// The notes are replaced at each logon and not added up. If those of the first connect stayed,
// CHAR and VARCHAR would still answer 1 after the second, whose table holds SQL_WLONGVARCHAR
// alone.
TEST_F(ConnectionBranches, WideTypesOfTheLastLogonOnly)
{
    conn->types = {SQL_WCHAR, SQL_WVARCHAR};
    ASSERT_EQ(SQL_SUCCESS, connect("DRIVER={TessaTest}"));
    ASSERT_EQ(SQL_SUCCESS, conn->SQLDisconnect());
    conn->types = {SQL_WLONGVARCHAR};
    ASSERT_EQ(SQL_SUCCESS, connect("DRIVER={TessaTest}"));
    EXPECT_EQ(0, conn->checkIfTypeInfoSupportsWType(SQL_CHAR));
    EXPECT_EQ(0, conn->checkIfTypeInfoSupportsWType(SQL_VARCHAR));
    EXPECT_EQ(1, conn->checkIfTypeInfoSupportsWType(SQL_LONGVARCHAR));
}

// The four catalog tables get the connect's REMARKS overrides; a connect
// without them is back on the shared tables.
TEST_F(ConnectionBranches, RemarksOverridesAppliedAtConnect)
{
    // Both values differ from what the shared tables hold: 77 against a size of 254, and -1, which
    // is SQL_LONGVARCHAR, against SQL_VARCHAR.
    ASSERT_EQ(SQL_SUCCESS, connect("DRIVER={TessaTest};CatalogRemarksColumnSize=77;CatalogRemarksDataType=-1"));
    // The three arrays run in parallel: index i picks the connection's table, the place of REMARKS
    // in it and the shared table it stands for. This one is filled after the connect, because it
    // is the connect that points the members away from the shared tables.
    const BaseResultColInfo* tables[] = {conn->tablesColInfo, conn->columnsColInfo, conn->proceduresColInfo,
                                         conn->procColumnsColInfo};
    const unsigned short positions[] = {REMARKS_POS_TABLES, REMARKS_POS_COLUMNS, REMARKS_POS_PROCEDURE,
                                        REMARKS_POS_PROCCOLS};
    const BaseResultColInfo* shared[] = {BASE_TABLES_COL_INFO, BASE_COLUMNS_COL_INFO, BASE_PROCEDURE_COL_INFO,
                                         BASE_PROCCOLS_COL_INFO};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Different pointers come first: with one table behind both, the sizes 77 and 254 expected
        // below could not both hold.
        ASSERT_NE(tables[i], shared[i]);
        EXPECT_EQ(77u, tables[i][positions[i]].size);
        EXPECT_EQ(SQL_LONGVARCHAR, tables[i][positions[i]].sqlType);
        // The shared table is never written.
        EXPECT_EQ(254u, shared[i][positions[i]].size);
        EXPECT_EQ(SQL_VARCHAR, shared[i][positions[i]].sqlType);
    }
    // The array above keeps the pointers of the first connect, so from here on the members are
    // read afresh.
    ASSERT_EQ(SQL_SUCCESS, conn->SQLDisconnect());
    ASSERT_EQ(SQL_SUCCESS, connect("DRIVER={TessaTest}"));
    EXPECT_EQ(conn->tablesColInfo, BASE_TABLES_COL_INFO);
    EXPECT_EQ(conn->columnsColInfo, BASE_COLUMNS_COL_INFO);
    EXPECT_EQ(conn->proceduresColInfo, BASE_PROCEDURE_COL_INFO);
    EXPECT_EQ(conn->procColumnsColInfo, BASE_PROCCOLS_COL_INFO);
}

// ---- distributed transactions ----

struct XaCase {
    const char* label;
    bool dtcLock;          // the driver declares the distributed-transaction lock
    bool holdsMutex;       // and the XA mutex
};

// Runs the enlistment for each mix of declared lock and mutex; the fixture's probe shows what a
// call holds while it runs.
class XaBrackets : public ConnectionBranches, public ::testing::WithParamInterface<XaCase> {
protected:
    // The value travels in the pointer argument itself, as integer attributes do in ODBC: 1
    // enlists, 0 ends the enlistment.
    SQLRETURN enlist(SQLULEN on)
    {
        return conn->SQLSetConnectAttrW(SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(on), 0);
    }
};

TEST_P(XaBrackets, EnlistedCallsHoldTheLockAndTheEnlistmentTheMutex)
{
    const XaCase& c = GetParam();
    // Lets the attribute be accepted at all; EnlistWithoutSupportIsRefused shows the error that
    // comes without it.
    ConnAccess::settings(*conn).declarations.xaSupport = true;
    ConnAccess::settings(*conn).declarations.dtcLock = c.dtcLock;
    ConnAccess::settings(*conn).declarations.xaHoldsConnectionMutex = c.holdsMutex;
    ASSERT_EQ(SQL_SUCCESS, connect("DRIVER={TessaTest}"));
    // Not enlisted: no call takes the lock.
    EXPECT_TRUE(lockFreeDuringACall());
    ASSERT_EQ(SQL_SUCCESS, enlist(1));
    // The state reads 2 while enlisted and goes back to 0 when the enlistment ends.
    EXPECT_EQ(2, conn->sessionState().xaState);
    EXPECT_EQ(1, conn->enlists);
    // The mutex follows the driver's declaration, and unlike the lock it stays held between calls,
    // for as long as the enlistment lasts.
    EXPECT_EQ(c.holdsMutex, conn->sessionState().xaMutexHeld);
    // Enlisted: each call holds it while it runs, and gives it back.
    EXPECT_EQ(!c.dtcLock, lockFreeDuringACall());
    // Tried between calls, not within one: a lock kept for the whole enlistment would fail here,
    // and a depth other than 0 would mean that a call took it without giving it back.
    EXPECT_TRUE(BranchConnection::otherThreadTakesDtcLock(conn));
    EXPECT_EQ(0u, conn->dtcDepth);
    // Enlisting again ends the first enlistment; the mutex stays held once.
    ASSERT_EQ(SQL_SUCCESS, enlist(1));
    // Repeating the attribute is not skipped as "already enlisted": the driver's hooks run again,
    // first one unenlist and then the second enlist.
    EXPECT_EQ(1, conn->unenlists);
    EXPECT_EQ(2, conn->enlists);
    // The call that ends the enlistment took the lock and releases it.
    ASSERT_EQ(SQL_SUCCESS, enlist(0));
    EXPECT_EQ(0, conn->sessionState().xaState);
    EXPECT_FALSE(conn->sessionState().xaMutexHeld);
    // This call began enlisted and ended not enlisted. The release therefore has to follow from
    // what the call took, not from the state it leaves behind.
    EXPECT_EQ(0u, conn->dtcDepth);
    EXPECT_TRUE(BranchConnection::otherThreadTakesDtcLock(conn));
    EXPECT_TRUE(lockFreeDuringACall());
    if (c.holdsMutex) {
        // Given back: a new enlistment takes it at once.
        ASSERT_EQ(SQL_SUCCESS, enlist(1));
        EXPECT_TRUE(conn->sessionState().xaMutexHeld);
        ASSERT_EQ(SQL_SUCCESS, enlist(0));
    }
}

// LockOnly shows that the two are independent: the probe fails inside an enlisted call, yet
// xaMutexHeld stays false. With Neither the probe gets the lock throughout.
INSTANTIATE_TEST_SUITE_P(Declarations, XaBrackets,
                         ::testing::Values(XaCase{"LockAndMutex", true, true}, XaCase{"LockOnly", true, false},
                                           XaCase{"Neither", false, false}),
                         [](const ::testing::TestParamInfo<XaCase>& p) { return std::string(p.param.label); });

// The enlistment may end on another thread than the one that began it.
TEST_F(ConnectionBranches, EnlistmentEndsOnAnotherThread)
{
    ConnAccess::settings(*conn).declarations.xaSupport = true;
    ConnAccess::settings(*conn).declarations.xaHoldsConnectionMutex = true;
    ConnAccess::settings(*conn).declarations.dtcLock = true;
    ASSERT_EQ(SQL_SUCCESS, connect("DRIVER={TessaTest}"));
    ASSERT_EQ(SQL_SUCCESS, conn->SQLSetConnectAttrW(SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), 0));
    // Starts as an error, so the check below passes only if the thread's call wrote its own
    // result.
    SQLRETURN rc = SQL_ERROR;
    // Many kinds of mutex can be released only by the thread that took them. Here the main thread
    // takes it and this one ends the enlistment, which must succeed all the same.
    std::thread([&] {
        rc = conn->SQLSetConnectAttrW(SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(0), 0);
    }).join();
    EXPECT_EQ(SQL_SUCCESS, rc);
    EXPECT_FALSE(conn->sessionState().xaMutexHeld);
    // The probe is a third thread, neither the one that began the enlistment nor the one that
    // ended it.
    EXPECT_TRUE(BranchConnection::otherThreadTakesDtcLock(conn));
}

// Without XA support the attribute is refused and nothing is held.
TEST_F(ConnectionBranches, EnlistWithoutSupportIsRefused)
{
    // The mutex and the lock are both declared, so a refusal that came only after taking the mutex
    // would show in the state below.
    ConnAccess::settings(*conn).declarations.xaHoldsConnectionMutex = true;
    ConnAccess::settings(*conn).declarations.dtcLock = true;
    ASSERT_EQ(SQL_SUCCESS, connect("DRIVER={TessaTest}"));
    EXPECT_EQ(SQL_ERROR, conn->SQLSetConnectAttrW(SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), 0));
    EXPECT_EQ(0, conn->sessionState().xaState);
    EXPECT_FALSE(conn->sessionState().xaMutexHeld);
    // The refusal comes before the driver's hook is asked.
    EXPECT_EQ(0, conn->enlists);
}

// ---- the reset and the accessors ----

// A disconnect leaves nothing of the connect behind: the translation library
// is unloaded, a browse under way ends, the character converter goes.
TEST_F(ConnectionBranches, DisconnectUnloadsWhatTheConnectMade)
{
    ASSERT_EQ(SQL_SUCCESS, connect("DRIVER={TessaTest}"));
    EXPECT_NE(nullptr, conn->characterConverter);
    // The path is an 8-bit string; it is widened unit by unit for the wide loader.
    std::u16string path(KO_TRANSLIB_PATH, KO_TRANSLIB_PATH + std::strlen(KO_TRANSLIB_PATH));
    {
        // The loader is called directly and not through an ODBC function, so an error list is set
        // up for it here. It is given up before the scope ends, because the keeper was handed the
        // address of a local.
        KoErrorList list(nullptr, 0);
        KoErrorKeeper::setErrorList(&list);
        EXPECT_EQ(0, conn->loadTranslationDll(reinterpret_cast<const KoWChar*>(path.c_str())));
        KoErrorKeeper::giveUpErrorList();
    }
    // Has to hold before the disconnect; otherwise the null expected afterwards would prove
    // nothing about the unloading.
    ASSERT_NE(nullptr, conn->translationLibrary);
    ASSERT_EQ(SQL_SUCCESS, conn->SQLDisconnect());
    EXPECT_EQ(nullptr, conn->translationLibrary);
    EXPECT_EQ(0u, conn->translationPath.length);
    EXPECT_EQ(nullptr, conn->characterConverter);
    // The next connect makes its converter again.
    ASSERT_EQ(SQL_SUCCESS, connect("DRIVER={TessaTest}"));
    EXPECT_NE(nullptr, conn->characterConverter);
}

// The reset, called directly, has to clear both signs of an open browse together: the browseState
// object and the missing STATE_BROWSE_IDLE flag.
TEST_F(ConnectionBranches, ResetEndsABrowseUnderWay)
{
    std::u16string in = u"DRIVER={TessaTest}";
    SQLWCHAR out[256] = {};
    SQLSMALLINT length = 0;
    // An answer of SQL_NEED_DATA is what leaves the browse open for a further call.
    ASSERT_EQ(SQL_NEED_DATA, conn->SQLBrowseConnectW(reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 256,
                                                      &length));
    ASSERT_NE(nullptr, conn->browseState);
    EXPECT_EQ(0, conn->sessionState().stateFlags & BaseConnection::STATE_BROWSE_IDLE);
    KoErrorList list(nullptr, 0);
    KoErrorKeeper::setErrorList(&list);
    // Runs outside an ODBC function, hence the list set up around it and given up right after.
    EXPECT_EQ(0, conn->resetToAllocated(0));
    KoErrorKeeper::giveUpErrorList();
    EXPECT_EQ(nullptr, conn->browseState);
    EXPECT_NE(0, conn->sessionState().stateFlags & BaseConnection::STATE_BROWSE_IDLE);
}

struct TextAccessorCase {
    const char* label;
    const char16_t* text;  // null: clear
    // What each of the three setters returns for this text. Null gives 1 although the clearing
    // takes place, so a caller cannot read the 1 as "nothing changed".
    int rc;
    const char* stored;    // null: the field is null
};

// Adds an error list to the fixture for setters that are called directly. TearDown goes in the
// opposite order to SetUp: the list is withdrawn first, then the handle is deleted.
class TextAccessors : public ConnectionBranches, public ::testing::WithParamInterface<TextAccessorCase> {
protected:
    void SetUp() override
    {
        ConnectionBranches::SetUp();
        KoErrorKeeper::setErrorList(&list);
    }
    void TearDown() override
    {
        KoErrorKeeper::giveUpErrorList();
        ConnectionBranches::TearDown();
    }
    // Stays null for the Cleared case, which is how a setter is told to clear.
    const KoWChar* text() const { return reinterpret_cast<const KoWChar*>(GetParam().text); }
    static std::string narrow(const KoWChar* w, KoSize n)
    {
        std::string out;
        for (KoSize i = 0; i < n; ++i)
            out += static_cast<char>(w[i]);
        return out;
    }
    KoErrorList list{nullptr, 0};
};

TEST_P(TextAccessors, ServerDescriptionInTheApplicationCodePage)
{
    const TextAccessorCase& c = GetParam();
    // An earlier text is in place, so Cleared has to remove something and Empty has to replace it.
    ASSERT_EQ(0, conn->setServerStr(reinterpret_cast<const KoWChar*>(u"old")));
    EXPECT_EQ(c.rc, conn->setServerStr(text()));
    // Null and empty are kept apart: Empty stores a string of no characters, Cleared leaves a null
    // pointer.
    if (c.stored == nullptr)
        EXPECT_EQ(nullptr, conn->profile().serverDescription);
    else
        EXPECT_STREQ(c.stored, conn->profile().serverDescription);
}

TEST_P(TextAccessors, AlternateServersCopied)
{
    const TextAccessorCase& c = GetParam();
    EXPECT_EQ(c.rc, conn->setAltServerStrW(text()));
    if (c.text == nullptr) {
        EXPECT_EQ(nullptr, ConnAccess::settings(*conn).alternateServerList);
    } else {
        ASSERT_NE(nullptr, ConnAccess::settings(*conn).alternateServerList);
        // The setter keeps a copy and not the caller's pointer, so the caller may free or change
        // its text after the call.
        EXPECT_NE(text(), ConnAccess::settings(*conn).alternateServerList);
        EXPECT_EQ(std::u16string(c.text), std::u16string(reinterpret_cast<const char16_t*>(ConnAccess::settings(*conn).alternateServerList)));
    }
}

TEST_P(TextAccessors, DataSourceNameAndItsEightBitForm)
{
    const TextAccessorCase& c = GetParam();
    ASSERT_EQ(0, conn->setDataSourceW(reinterpret_cast<const KoWChar*>(u"First")));
    // The 8-bit form is asked for before the name changes, so that one made from "First" and kept
    // would be caught by the checks below.
    EXPECT_STREQ("First", reinterpret_cast<const char*>(conn->getDataSource()));
    EXPECT_EQ(c.rc, conn->setDataSourceW(text()));
    // Cleared has no name left and reads as "Default". Empty takes the other branch: its text is
    // not null, so it expects a length of 0 and only that the 8-bit form is no longer "First".
    if (c.text == nullptr) {
        EXPECT_EQ(0u, conn->settings().dataSourceName.length);
        EXPECT_STREQ("Default", reinterpret_cast<const char*>(conn->getDataSource()));
    } else {
        EXPECT_EQ(std::u16string(c.text),
                  std::u16string(reinterpret_cast<const char16_t*>(conn->settings().dataSourceName.data),
                                 conn->settings().dataSourceName.length));
        // The 8-bit form follows the new name.
        EXPECT_STRNE("First", reinterpret_cast<const char*>(conn->getDataSource()));
    }
}

// A stateful application code page writes escape sequences at each switch,
// more than four bytes a unit: the 8-bit forms are still made whole.
struct StatefulCase {
    const char* label;
    // The IANA number of the application's code page: 39 is the stateful Japanese one, 106 is
    // UTF-8, which needs no escapes.
    std::int64_t codePage;
    const char16_t* name;
    const char* bytes;  // the name in that page
};

class StatefulAppCodePage : public ConnectionBranches, public ::testing::WithParamInterface<StatefulCase> {};

TEST_P(StatefulAppCodePage, EightBitFormsAreWhole)
{
    const StatefulCase& c = GetParam();
    KoErrorList list{nullptr, 0};
    KoErrorKeeper::setErrorList(&list);
    // Set before the texts are, because their 8-bit forms are made in this page.
    ConnAccess::settings(*conn).IANAAppCodePage = c.codePage;
    ASSERT_EQ(0, conn->setDataSourceW(reinterpret_cast<const KoWChar*>(c.name)));
    EXPECT_STREQ(c.bytes, reinterpret_cast<const char*>(conn->getDataSource()));
    EXPECT_EQ(0, conn->setServerStr(reinterpret_cast<const KoWChar*>(c.name)));
    EXPECT_STREQ(c.bytes, conn->profile().serverDescription);
    const std::u16string name(c.name);
    // The length is given here, so the source needs no terminator; the result is read as a
    // terminated string. It belongs to the caller, who frees it with ramFreeC.
    unsigned char* converted = conn->toAppCodePage(reinterpret_cast<const KoWChar*>(name.data()), name.size());
    ASSERT_NE(nullptr, converted);
    EXPECT_STREQ(c.bytes, reinterpret_cast<const char*>(converted));
    ramFreeC(converted);
    // None of the conversions may leave a record, such as one about lost or cut characters.
    EXPECT_EQ(0u, list.getCount());
    KoErrorKeeper::giveUpErrorList();
}

// JapaneseOneLetter turns one unit into eight bytes: three to switch, two for the letter, three to
// switch back. Two letters in a row share the switches, 3+4+3 = 10 bytes. JapaneseMixed switches
// twice, so four units become 18 bytes.
INSTANTIATE_TEST_SUITE_P(
    Pages, StatefulAppCodePage,
    ::testing::Values(StatefulCase{"JapaneseOneLetter", 39, u"\u3042", "\x1b$B$\"\x1b(B"},
                      StatefulCase{"JapaneseTwoLetters", 39, u"\u3042\u3044", "\x1b$B$\"$$\x1b(B"},
                      StatefulCase{"JapaneseMixed", 39, u"a\u3042b\u3044", "a\x1b$B$\"\x1b(Bb\x1b$B$$\x1b(B"},
                      StatefulCase{"Utf8", 106, u"\u3042", "\xe3\x81\x82"}),
    [](const ::testing::TestParamInfo<StatefulCase>& p) { return std::string(p.param.label); });

// Each text runs through all the tests of TextAccessors, so a new case here has to hold for the
// server description, the alternate servers and the data source name alike.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextAccessors,
    ::testing::Values(TextAccessorCase{"Plain", u"host1:5000", 0, "host1:5000"},
                      TextAccessorCase{"Empty", u"", 0, ""},
                      TextAccessorCase{"Cleared", nullptr, 1, nullptr}),
    [](const ::testing::TestParamInfo<TextAccessorCase>& p) { return std::string(p.param.label); });

// ---- the driver's dialog ----

struct DialogCase {
    const char* label;
    bool fails, cancels;
    SQLUSMALLINT completion;
    SQLRETURN rc;
    // 0 where the dialog has to stop the connect before the driver logs on.
    int logons;
};

class DriverDialog : public ConnectionBranches, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DriverDialog, DecidesBeforeTheOptionsAreRead)
{
    const DialogCase& c = GetParam();
    conn->dialogFails = c.fails;
    conn->dialogCancels = c.cancels;
    // Any address serves as the window handle here, since it is only passed through and compared.
    int window = 0;
    std::u16string in = u"DRIVER={TessaTest}";
    EXPECT_EQ(c.rc, conn->SQLDriverConnectW(&window, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0,
                                            nullptr, c.completion));
    EXPECT_EQ(1, conn->dialogs);
    EXPECT_EQ(&window, conn->dialogWindow);
    EXPECT_EQ(c.completion, conn->dialogCompletion);
    // SQLDriverConnectW gives the dialog both a place to report a cancel and the parser;
    // SQLConnectW gives neither, as ConnectCallsTheDialogWithNothing checks.
    EXPECT_TRUE(conn->dialogCancelOutput);
    EXPECT_TRUE(conn->dialogParser);
    EXPECT_EQ(c.logons, conn->logons);
    EXPECT_EQ(c.rc == SQL_SUCCESS, conn->isConnected());
}

// A cancel is SQL_NO_DATA and a failure SQL_ERROR, both without a logon. SeesTheCompletion differs
// from Proceeds only in the completion, 1 instead of 0, which must reach the dialog unchanged.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DriverDialog,
    ::testing::Values(DialogCase{"Proceeds", false, false, SQL_DRIVER_NOPROMPT, SQL_SUCCESS, 1},
                      DialogCase{"SeesTheCompletion", false, false, SQL_DRIVER_COMPLETE, SQL_SUCCESS, 1},
                      DialogCase{"CancelledIsNoData", false, true, SQL_DRIVER_COMPLETE, SQL_NO_DATA, 0},
                      DialogCase{"FailureFails", true, false, SQL_DRIVER_NOPROMPT, SQL_ERROR, 0}),
    [](const ::testing::TestParamInfo<DialogCase>& p) { return std::string(p.param.label); });

// The completion it sees is the one the previous connect's options allow.
TEST_F(ConnectionBranches, DialogSeesNoCompletionAfterACompatibleConnect)
{
    // The option is read in this connect and still counts when the next one calls the dialog,
    // because that happens before the new string's options are read. SQL_DRIVER_COMPLETE therefore
    // arrives as 0.
    ASSERT_EQ(SQL_SUCCESS, connect("DRIVER={TessaTest};DriverCompatibility=1"));
    ASSERT_EQ(SQL_SUCCESS, conn->SQLDisconnect());
    std::u16string in = u"DRIVER={TessaTest}";
    ASSERT_EQ(SQL_SUCCESS, conn->SQLDriverConnectW(nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr,
                                                   0, nullptr, SQL_DRIVER_COMPLETE));
    EXPECT_EQ(0, conn->dialogCompletion);
}

TEST_F(ConnectionBranches, ConnectCallsTheDialogWithNothing)
{
    std::u16string dsn = u"Sales", user = u"u", password = u"p";
    int window = 0;
    // Put in place beforehand, so that the null expected below can only have been written by the
    // call.
    conn->dialogWindow = &window;
    ASSERT_EQ(SQL_SUCCESS, conn->SQLConnectW(reinterpret_cast<SQLWCHAR*>(&dsn[0]), SQL_NTS,
                                             reinterpret_cast<SQLWCHAR*>(&user[0]), SQL_NTS,
                                             reinterpret_cast<SQLWCHAR*>(&password[0]), SQL_NTS));
    EXPECT_EQ(1, conn->dialogs);
    EXPECT_EQ(nullptr, conn->dialogWindow);
    // Replaces the starting value of 99, so the dialog did run and was given 0.
    EXPECT_EQ(0, conn->dialogCompletion);
    EXPECT_FALSE(conn->dialogCancelOutput);
    EXPECT_FALSE(conn->dialogParser);
    ASSERT_EQ(SQL_SUCCESS, conn->SQLDisconnect());
    // A failing dialog fails the connect.
    conn->dialogFails = true;
    EXPECT_EQ(SQL_ERROR, conn->SQLConnectW(reinterpret_cast<SQLWCHAR*>(&dsn[0]), SQL_NTS,
                                           reinterpret_cast<SQLWCHAR*>(&user[0]), SQL_NTS,
                                           reinterpret_cast<SQLWCHAR*>(&password[0]), SQL_NTS));
    EXPECT_FALSE(conn->isConnected());
    // Still the count of the first connect: the second one stopped at the dialog.
    EXPECT_EQ(1, conn->logons);
}

}  // namespace
