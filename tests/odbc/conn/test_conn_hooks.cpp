// The framework's default hooks and the transaction end of a connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/koerror.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connmsgno.h"
#include "layer_double.h"

namespace {

// Overrides just two hooks, so calls to the others reach the base's defaults, which are what many
// of these tests check. It hands out no statements.
class HookConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    HookConnection() : BaseConnection(nullptr) {}
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
};

// A driver that counts its transaction calls and can be made to fail.
class CountingConnection : public HookConnection {
public:
    // The call is counted before the failure is decided, so ends includes refused ends. A failure
    // posts its own record, which the tests look for.
    int endTransaction(short completionType) override
    {
        ++ends;
        lastCompletion = completionType;
        if (failEnd) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return 0;
    }
    int startTransaction() override
    {
        ++starts;
        return 0;
    }
    int ends = 0;
    int starts = 0;
    // Starts at a value that is neither SQL_COMMIT nor SQL_ROLLBACK, so an end that never arrived
    // cannot pass for one.
    short lastCompletion = -1;
    bool failEnd = false;
};

class HooksTest : public ::testing::Test {
protected:
    void SetUp() override { KoErrorKeeper::setErrorList(&list); }
    void TearDown() override { KoErrorKeeper::giveUpErrorList(); }
    // Gives the number of the newest record, or 0 when the list is empty.
    unsigned short lastOdbcNumber() { return list.getCount() > 0 ? list.getErrorAt(list.getCount() - 1)->getOdbcErrorNumber() : 0; }
    BaseErrorList list;
};

// The 77 is the precision handed in, so a result of 77 means that the type keeps the caller's
// value. Type 7 gives 24 when counted in binary digits and 7 otherwise; type -5 gives 19, 20 with
// unsigned kind 1, and the caller's 77 with kind 2.
TEST_F(HooksTest, DeducePrecision)
{
    HookConnection c;
    struct {
        short type;
        int unsignedKind;
        int binary;
        std::int64_t result;
    } const cases[] = {{0, 0, 0, 77},  {4, 0, 0, 10},  {91, 0, 0, 10}, {5, 0, 0, 5},      {6, 0, 1, 53},
                       {8, 0, 0, 15},  {7, 0, 1, 24},  {7, 0, 0, 7},   {-5, 0, 0, 19},    {-5, 1, 0, 20},
                       {-5, 2, 0, 77}, {-6, 0, 0, 3},  {-7, 0, 0, 1},  {-11, 0, 0, 36},   {-150, 0, 0, 8000},
                       {12, 0, 0, 77}};
    for (const auto& k : cases)
        EXPECT_EQ(c.deducePrecision(k.type, 77, nullptr, k.unsignedKind, k.binary), k.result) << k.type;
}

TEST_F(HooksTest, OptionStrings)
{
    char out[32];
    // Bits 1 to 8 of the mask add their own number, and the 0 is there even when bit 0 is clear:
    // 0x42 has bits 1 and 6 set and gives "0, 1, 6". Bits 9 to 15, as in 0xFE00, add nothing.
    EXPECT_STREQ(getEMOptionString(0x42, out), "0, 1, 6");
    EXPECT_STREQ(getEMOptionString(0x1, out), "0");
    EXPECT_STREQ(getEMOptionString(0x1FE, out), "0, 1, 2, 3, 4, 5, 6, 7, 8");
    EXPECT_STREQ(getEMOptionString(0xFE00, out), "0");
    const char* const names[] = {"TLSv1.2", "TLSv1.3"};
    const std::uint32_t onlySecond[] = {0, 1};
    char buffer[32];
    // Without a flag array all the names are listed; with one, those whose entry is not zero.
    EXPECT_STREQ(getDefaultCPVStr(buffer, sizeof buffer, names, nullptr, 2), "TLSv1.2, TLSv1.3");
    EXPECT_STREQ(getDefaultCPVStr(buffer, sizeof buffer, names, onlySecond, 2), "TLSv1.3");
    // Ten bytes would hold "TLSv1.2, " with its terminator but not the second name, so the
    // separator is left off as well and no dangling comma remains.
    char small[10];
    EXPECT_STREQ(getDefaultCPVStr(small, sizeof small, names, nullptr, 2), "TLSv1.2");
    // When not even the first name fits it is cut: three characters and the terminator fill the
    // four bytes.
    char tiny[4];
    EXPECT_STREQ(getDefaultCPVStr(tiny, sizeof tiny, names, nullptr, 2), "TLS");
}

TEST_F(HooksTest, DefaultsThatRefusePostAGeneralError)
{
    HookConnection c;
    EXPECT_EQ(c.endTransaction(0), 1);
    EXPECT_EQ(lastOdbcNumber(), ODBC_HY000);
    EXPECT_EQ(c.connectInitW(nullptr), 1);
    EXPECT_EQ(c.getAskedForInfo(1, nullptr, nullptr), 1);
    // Starts at 9 to show that the hook sets the count to 0 even though it refuses.
    unsigned short n = 9;
    EXPECT_EQ(c.addResourceString(nullptr, &n), 1);
    EXPECT_EQ(n, 0);
    std::string text;
    // Narrowing by a cast is enough here, because the text is searched for a plain ASCII name
    // alone.
    for (const KoWChar* t = list.getErrorAt(list.getCount() - 1)->getErrorTextW(); t != nullptr && *t != 0; ++t)
        text += static_cast<char>(*t);
    EXPECT_NE(text.find("addResourceString"), std::string::npos) << text;
    EXPECT_EQ(c.enlistInXa(), 1);
    EXPECT_EQ(lastOdbcNumber(), ODBC_HYC00);
    const KoSize before = list.getCount();
    // This hook differs from the refusing ones above: it returns 0 and still posts a record, so
    // callers cannot take an empty list for granted after success.
    EXPECT_EQ(c.reauthenticateAsUser(nullptr), 0);
    EXPECT_EQ(list.getCount(), before + 1);  // the record says nothing changed
}

// The hooks here succeed without the driver's help. Outputs start with values the hook would not
// give, such as the address 1 in the pointers, so that an output left unwritten shows.
TEST_F(HooksTest, DefaultsThatAccept)
{
    HookConnection c;
    unsigned short supported = 0;
    EXPECT_EQ(c.isFunctionSupported(40, &supported), 0);
    EXPECT_EQ(supported, 1);
    EXPECT_EQ(c.getDefaultSocketSendBufferSize(), -1);
    EXPECT_EQ(c.getDefaultSocketReceiveBufferSize(), -1);
    // A first character of 0 is an empty attribute list: the base declares no attributes for
    // alternate servers.
    EXPECT_EQ(c.getFailoverAttributes()[0], 0);
    const KoWChar* q = c.dummyQueryForIdleTimeout();
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(q)), u"SELECT 0");
    char* a = reinterpret_cast<char*>(1);
    char* b = reinterpret_cast<char*>(1);
    EXPECT_EQ(c.getXaStr(&a, &b), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    KoValueParserW* parser = reinterpret_cast<KoValueParserW*>(1);
    EXPECT_EQ(c.getDriverValueParserW(&parser), 0);
    EXPECT_EQ(parser, nullptr);
    EXPECT_EQ(list.getCount(), 0u);
}

// Follows one connection through autocommit, manual commit and a distributed transaction. The
// driver's counters show when the connection really asks it, since endTran also returns 0 when
// there is nothing to end.
TEST_F(HooksTest, TransactionEnd)
{
    CountingConnection c;
    // Autocommit: nothing to end, the driver is not asked.
    EXPECT_EQ(c.startTransactionIfNecessary(), 0);
    EXPECT_EQ(c.endTran(SQL_COMMIT), 0);
    EXPECT_EQ(c.starts + c.ends, 0);

    ConnAccess::session(c).autocommit = 0;
    EXPECT_EQ(c.endTran(SQL_COMMIT), 0);  // none open
    EXPECT_EQ(c.ends, 0);
    EXPECT_EQ(c.startTransactionIfNecessary(), 0);
    EXPECT_TRUE(c.transactionOpen());
    // Asking again with a transaction open succeeds without a second call to the driver, so
    // callers may ask before each piece of work.
    EXPECT_EQ(c.startTransactionIfNecessary(), 0);  // already open
    EXPECT_EQ(c.starts, 1);

    c.failEnd = true;
    EXPECT_EQ(c.endTran(SQL_ROLLBACK), 1);
    EXPECT_EQ(c.lastCompletion, SQL_ROLLBACK);
    // Keeping the transaction open after the failure is what lets the next endTran reach the
    // driver again instead of finding nothing to end.
    EXPECT_TRUE(c.transactionOpen());  // stays open after a failed end
    c.failEnd = false;
    EXPECT_EQ(c.endTran(SQL_COMMIT), 0);
    EXPECT_FALSE(c.transactionOpen());
    // The failed rollback and the successful commit both count.
    EXPECT_EQ(c.ends, 2);

    // Inside a distributed transaction none is opened.
    ConnAccess::session(c).xaState = 2;
    EXPECT_EQ(c.startTransactionIfNecessary(), 0);
    EXPECT_FALSE(c.transactionOpen());
}

// A driver whose entrance refuses the call: SQLTransact must end nothing.
class RefusingConnection : public CountingConnection {
public:
    // Counts the call before deciding, so the test can tell a refused entrance from one that was
    // never asked.
    int driverStandardEntrance() override
    {
        ++entrances;
        if (!refuse)
            return 0;
        addOdbcError(ODBC_HY000);
        return 1;
    }
    bool refuse = true;
    int entrances = 0;
};

TEST(TransactEntrance, ARefusedEntranceEndsNoTransaction)
{
    BaseStubConnection stub(nullptr);
    RefusingConnection c;
    // Through the stub, SQLTransact finds the diagnostics in which it records the function and its
    // errors.
    c.stub = &stub;
    ConnAccess::session(c).autocommit = 0;
    {
        // startTransactionIfNecessary is called directly here, outside an ODBC function, so the
        // test sets the error list itself and gives it up before SQLTransact is called.
        KoErrorKeeper::setErrorList(&stub.diagnostics);
        ASSERT_EQ(c.startTransactionIfNecessary(), 0);
        KoErrorKeeper::giveUpErrorList();
    }
    ASSERT_TRUE(c.transactionOpen());
    EXPECT_EQ(c.SQLTransact(SQL_COMMIT), SQL_ERROR);
    // The entrance was asked once and its refusal came before the driver's endTransaction, so the
    // transaction is still open for the retry below.
    EXPECT_EQ(c.entrances, 1);
    EXPECT_EQ(c.ends, 0);
    EXPECT_TRUE(c.transactionOpen());
    // The current function is recorded even for a refused call, so its diagnostics belong to
    // SQLTransact.
    EXPECT_EQ(stub.diagnostics.currentFunction, SQL_API_SQLTRANSACT);
    ASSERT_EQ(stub.diagnostics.getCount(), 1u);
    EXPECT_EQ(stub.diagnostics.getErrorAt(0)->getOdbcErrorNumber(), ODBC_HY000);

    c.refuse = false;
    EXPECT_EQ(c.SQLTransact(SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(c.ends, 1);
    EXPECT_EQ(c.lastCompletion, SQL_COMMIT);
    EXPECT_FALSE(c.transactionOpen());
    EXPECT_EQ(stub.diagnostics.currentFunction, SQL_API_SQLTRANSACT);
    // The stub is a local of the test and not the connection's to keep, so it is taken out before
    // c is destroyed.
    c.stub = nullptr;
}

// A connection derived from BaseConnection alone expands escapes with the
// framework's hooks: NATIVE written, REFRESH refused (6006), every other
// kind refused with error 60 (no writer of the driver's).
struct NativeCase {
    const char* name;
    const char16_t* text;
    SQLRETURN rc;
    const char16_t* expected;   // the text given back on success
    unsigned short odbcNumber;  // the record of a failure
    unsigned short message;
};

class BaseAloneNativeSql : public ::testing::TestWithParam<NativeCase> {};

TEST_P(BaseAloneNativeSql, TheFrameworksExpanderWithTheBaseHooks)
{
    const NativeCase& k = GetParam();
    BaseStubConnection stub(nullptr);
    HookConnection c;
    c.stub = &stub;
    // Zero-filled, so the result can be read as a terminated string.
    SQLWCHAR out[128] = {};
    SQLINTEGER outLength = -7;
    // A writable copy, because the ODBC function takes its text through a pointer that is not
    // const.
    std::u16string in(k.text);
    EXPECT_EQ(c.SQLNativeSqlW(reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 128, &outLength), k.rc);
    if (k.rc == SQL_SUCCESS) {
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), k.expected);
        EXPECT_EQ(stub.diagnostics.getCount(), 0u);
    } else {
        ASSERT_EQ(stub.diagnostics.getCount(), 1u);
        EXPECT_EQ(stub.diagnostics.getErrorAt(0)->getOdbcErrorNumber(), k.odbcNumber);
        EXPECT_EQ(stub.diagnostics.getErrorAt(0)->getMessageNumber(), k.message);
    }
    c.stub = nullptr;
}

// In the Native case the escape goes but the text keeps its distance: three blanks stand before "a
// + b" and two after it, where the source had one on either side. In NoEscape the braces are
// inside quotes and so are plain text, while the two trailing blanks are cut off.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BaseAloneNativeSql,
    ::testing::Values(NativeCase{"Function", u"SELECT {fn ucase(a)} FROM t", SQL_ERROR, nullptr, ODBC_HY000, 0},
                      NativeCase{"Date", u"SELECT {d '2024-01-31'}", SQL_ERROR, nullptr, ODBC_HY000, 0},
                      NativeCase{"Call", u"{call p(?)}", SQL_ERROR, nullptr, ODBC_HY000, 0},
                      NativeCase{"Refresh", u"SELECT 1 {refresh}", SQL_ERROR, nullptr, ODBC_42000, 6006},
                      NativeCase{"Native", u"SELECT {native (a + b)} FROM t", SQL_SUCCESS,
                                 u"SELECT   a + b  FROM t", 0, 0},
                      NativeCase{"NoEscape", u"SELECT '{fn x}' FROM t  ", SQL_SUCCESS, u"SELECT '{fn x}' FROM t", 0,
                                 0}),
    [](const ::testing::TestParamInfo<NativeCase>& p) { return std::string(p.param.name); });

} // namespace

namespace {

TEST_F(HooksTest, TranslationLibraryOnlyByAbsolutePath)
{
    HookConnection c;
    // The order matters: the refused paths come first, while no library is loaded, then the good
    // one, then the empty path that unloads it. KO_HALFLIB_PATH opens but lacks a function the
    // connection needs, so it is refused as a whole.
    struct {
        const char* path;
        int rc;
        const char* why;  // what the refusal says beside the path
    } const cases[] = {{"libtranslate.so", 1, "only an absolute path is loaded"},
                       {"./" KO_TRANSLIB_PATH, 1, "only an absolute path is loaded"},
                       {"/nonexistent/lib.so", 1, "cannot open shared object file"},
                       {KO_HALFLIB_PATH, 1, "it has no function SQLDriverToDataSource"},
                       {KO_TRANSLIB_PATH, 0, nullptr},
                       {"", 0, nullptr}};
    for (const auto& k : cases) {
        // The paths are ASCII, so widening them character by character gives correct UTF-16.
        std::u16string path(k.path, k.path + std::strlen(k.path));
        const KoSize before = list.getCount();
        EXPECT_EQ(c.loadTranslationDll(reinterpret_cast<const KoWChar*>(path.c_str())), k.rc) << k.path;
        if (k.rc != 0) {
            ASSERT_EQ(list.getCount(), before + 1) << k.path;
            EXPECT_EQ(lastOdbcNumber(), ODBC_IM009);
            // A refused library must leave nothing behind, not even one that could be opened.
            EXPECT_EQ(c.translationLibrary, nullptr);
            // The record names the path it tried and why it was not used.
            const std::string text(reinterpret_cast<const char*>(list.getErrorAt(before)->getErrorText()));
            EXPECT_NE(text.find(std::string("translation library ") + k.path + " cannot be used"), std::string::npos)
                << text;
            EXPECT_NE(text.find(k.why), std::string::npos) << text;
        }
    }
    // The last good load was undone by the empty path.
    EXPECT_EQ(c.translationLibrary, nullptr);
    std::u16string good(KO_TRANSLIB_PATH, KO_TRANSLIB_PATH + std::strlen(KO_TRANSLIB_PATH));
    ASSERT_EQ(c.loadTranslationDll(reinterpret_cast<const KoWChar*>(good.c_str())), 0);
    ASSERT_NE(c.dataSourceToDriver, nullptr);
    char in[] = "abc";
    char out[8] = {};
    std::int32_t outLength = 0;
    short messageLength = 0;
    unsigned char message[16];
    // The library's own functions return 1 for success, unlike the connection's methods, where 0
    // is success.
    EXPECT_EQ(c.dataSourceToDriver(0, 1, in, 3, out, sizeof out, &outLength, message, sizeof message, &messageLength),
              1);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outLength)), "abc");
}

// Translation in place, into a buffer, and of UTF-16 text, through the
// library the connection loaded; its option picks what the library does.
TEST_F(HooksTest, TranslationThroughTheLoadedLibrary)
{
    // One row holds the expected outcome for both directions in place and for wide text. A null
    // text means that the call must fail with the message number in failure.
    struct Case {
        const char* name;
        std::uint64_t option;
        std::int64_t wideCodePage;
        const char* toDriver;       // in place, bytes; null: fails
        const char* toDataSource;   // in place
        const char* wide;           // UTF-16 text in place, ASCII shown
        unsigned short failure;     // the message number of a failure
    } const cases[] = {
        {"Copy", 0, 1014, "MiXed \xE9", "MiXed \xE9", "MiXed", 0},
        {"Case", 1, 1014, "MIXED \xE9", "mixed \xE9", "MIXED", 0},
        {"CaseThroughUtf8", 1, 106, "MIXED \xE9", "mixed \xE9", "MIXED", 0},
        {"Message", 2, 1014, nullptr, nullptr, nullptr, KO_MSG_TRANSLATION_MESSAGE},
        {"MessageThroughUtf8", 2, 106, nullptr, nullptr, nullptr, KO_MSG_TRANSLATION_MESSAGE},
        {"Shortened", 3, 1014, nullptr, nullptr, nullptr, KO_MSG_TRANSLATION_LENGTH},
        {"ShortenedThroughUtf8", 3, 106, nullptr, nullptr, nullptr, KO_MSG_TRANSLATION_LENGTH},
        {"Refused", 4, 1014, nullptr, nullptr, nullptr, KO_MSG_TRANSLATION_MESSAGE},
    };
    HookConnection c;
    std::u16string path(KO_TRANSLIB_PATH, KO_TRANSLIB_PATH + std::strlen(KO_TRANSLIB_PATH));
    ASSERT_EQ(c.loadTranslationDll(reinterpret_cast<const KoWChar*>(path.c_str())), 0);
    for (const Case& k : cases) {
        c.translationOption = k.option;
        // The wide code page decides how UTF-16 text travels through the library. The expected
        // results do not change with it, so the rows come in pairs, one of each ending in
        // ThroughUtf8.
        ConnAccess::settings(c).wideCodePage = k.wideCodePage;
        const std::string original = "MiXed \xE9";
        // One record per failure, and none left by a success.
        auto failedWith = [&](unsigned short number) {
            ASSERT_EQ(list.getCount(), 1u) << k.name;
            EXPECT_EQ(list.getErrorAt(list.getCount() - 1)->getMessageNumber(), number) << k.name;
            EXPECT_EQ(lastOdbcNumber(), ODBC_HY000) << k.name;
            while (list.getCount() > 0)
                list.clearLastError();
        };
        std::string bytes = original;
        const int rcDriver = c.toDriver(SQL_CHAR, &bytes[0], static_cast<std::int32_t>(bytes.size()));
        if (k.toDriver != nullptr) {
            EXPECT_EQ(rcDriver, 0) << k.name;
            EXPECT_EQ(bytes, k.toDriver) << k.name;
        } else {
            EXPECT_EQ(rcDriver, 1) << k.name;
            failedWith(k.failure);
        }
        // Restored because the call above translated the same buffer in place.
        bytes = original;
        const int rcSource = c.toDataSource(SQL_CHAR, &bytes[0], static_cast<std::int32_t>(bytes.size()));
        if (k.toDataSource != nullptr) {
            EXPECT_EQ(rcSource, 0) << k.name;
            EXPECT_EQ(bytes, k.toDataSource) << k.name;
        } else {
            EXPECT_EQ(rcSource, 1) << k.name;
            failedWith(k.failure);
        }
        // UTF-16 text with a letter beyond ASCII that UTF-8 spreads over two bytes.
        std::u16string wide = u"MiXed\u00E9";
        const int rcWide = c.toDriver(reinterpret_cast<KoWChar*>(&wide[0]), static_cast<std::int32_t>(wide.size()));
        if (k.wide != nullptr) {
            EXPECT_EQ(rcWide, 0) << k.name;
            // The library changes the case of ASCII letters alone, so the expected text is the
            // row's letters with the accented one appended as it was.
            std::u16string expected(k.wide, k.wide + std::strlen(k.wide));
            expected += u'\u00E9';
            EXPECT_TRUE(wide == expected) << k.name;
            EXPECT_EQ(list.getCount(), 0u) << k.name;
        } else {
            EXPECT_EQ(rcWide, 1) << k.name;
            failedWith(k.failure);
        }
        // Into a buffer: the library's length is the result.
        char out[32];
        std::memset(out, '#', sizeof out);
        std::int32_t length = -5;
        // With a separate target the length may change, so option 3 succeeds here although it
        // fails in place.
        const int rcCopy = c.toDataSource(SQL_CHAR, original.data(), static_cast<std::int32_t>(original.size()), out,
                                          sizeof out, &length);
        if (k.option == 2 || k.option == 4) {
            EXPECT_EQ(rcCopy, 1) << k.name;
            failedWith(KO_MSG_TRANSLATION_MESSAGE);
        } else {
            EXPECT_EQ(rcCopy, 0) << k.name;
            // Option 1 lowers the case towards the data source. Option 3 drops the last byte: the
            // seven bytes of the original become the six of "MiXed ".
            const std::string expected = k.option == 1 ? "mixed \xE9" : k.option == 3 ? "MiXed " : original;
            ASSERT_EQ(length, static_cast<std::int32_t>(expected.size())) << k.name;
            EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), expected) << k.name;
        }
    }
    EXPECT_EQ(list.getCount(), 0u);
}

// Without a library nothing is translated: in place nothing happens, a copy
// is cut to the target with 01004 and reports the target's length.
TEST_F(HooksTest, TranslationWithoutALibraryCopies)
{
    HookConnection c;
    std::string bytes = "abc";
    EXPECT_EQ(c.toDriver(SQL_CHAR, &bytes[0], 3), 0);
    EXPECT_EQ(c.toDataSource(SQL_CHAR, &bytes[0], 3), 0);
    std::u16string wide = u"abc";
    EXPECT_EQ(c.toDriver(reinterpret_cast<KoWChar*>(&wide[0]), 3), 0);
    EXPECT_EQ(bytes, "abc");
    EXPECT_TRUE(wide == u"abc");
    EXPECT_EQ(list.getCount(), 0u);
    // A target of exactly five bytes holds "hello" without a warning, because no terminator is
    // written. A target of 3 gets "hel", length 3 and a warning; a target of 0 gets nothing,
    // length 0 and a warning.
    const struct {
        std::int32_t target;
        std::int32_t length;
        bool warned;
    } cases[] = {{8, 5, false}, {5, 5, false}, {3, 3, true}, {0, 0, true}};
    for (const auto& k : cases) {
        // Larger than the biggest target of 8, so there is a filler byte to look at right after
        // the copied text.
        char out[10];
        std::memset(out, '#', sizeof out);
        std::int32_t length = -1;
        EXPECT_EQ(c.toDriver(SQL_CHAR, "hello", 5, out, k.target, &length), 0) << k.target;
        EXPECT_EQ(length, k.length) << k.target;
        const std::int32_t copied = k.target < 5 ? k.target : 5;
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(copied)), std::string("hello", copied)) << k.target;
        // The filler just behind the copy must be intact: neither a terminator nor a byte beyond
        // the target may be written.
        EXPECT_EQ(out[copied], '#') << k.target;
        EXPECT_EQ(list.getCount(), k.warned ? 1u : 0u) << k.target;
        if (k.warned) {
            EXPECT_EQ(lastOdbcNumber(), ODBC_01004);
        }
        while (list.getCount() > 0)
            list.clearLastError();
    }
}

// A statement as the transaction end sees it: its state and what was done to it.
struct WalkStatement : public KoNode {
    int state = 3;
    int treated = 0;
    // 99 and the -1 below are values that no test passes, so a statement the walk skipped cannot
    // look like a treated one.
    unsigned short behaviour = 99;
    int keepPrepared = -1;
    bool closing = false;
    bool fail = false;
};

// The statement layer's walk at a transaction end, over WalkStatements.
class WalkLayer : public LayerDouble {
public:
    int endTransaction(KoNode* node, unsigned short behaviour, int keepPrepared, bool closing) override
    {
        // The cast holds because these tests join nothing but WalkStatements to their connections.
        auto* s = static_cast<WalkStatement*>(node);
        // Counted before the failure is decided, so a statement whose reset fails still counts as
        // treated.
        ++s->treated;
        s->behaviour = behaviour;
        s->keepPrepared = keepPrepared;
        s->closing = closing;
        if (s->fail) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return 0;
    }
};

// Answers the cursor behaviour from two fields instead of the information table, and notes which
// completion was asked about.
class BehaviourConnection : public CountingConnection {
public:
    int transactionCursorBehaviour(SQLSMALLINT completionType, unsigned short* behaviour) override
    {
        asked = completionType;
        *behaviour = completionType == SQL_COMMIT ? commit : rollback;
        return 0;
    }
    unsigned short commit = 0;
    unsigned short rollback = 1;
    int asked = -1;
};

// workarounds and the two behaviours go into the connection; treated, behaviour and keepPrepared
// are what the statements must show afterwards. With treated false the last two are not compared.
struct WalkCase {
    const char* name;
    SQLSMALLINT completion;
    unsigned short commit, rollback;
    std::uint64_t workarounds;
    bool treated;
    unsigned short behaviour;
    int keepPrepared;
};

// Tests with and without a parameter share this fixture. Those declared with TEST_F have no
// parameter and must not call GetParam.
class TransactionWalk : public HooksTest, public ::testing::WithParamInterface<WalkCase> {
protected:
    WalkLayer layer;
};

TEST_P(TransactionWalk, EveryStatementTreatedByTheBehaviour)
{
    const WalkCase& k = GetParam();
    BehaviourConnection c;
    c.commit = k.commit;
    c.rollback = k.rollback;
    ConnAccess::settings(c).workarounds = k.workarounds;
    ConnAccess::session(c).autocommit = 0;
    WalkStatement a, b, d;
    c.joinStatement(&a);
    c.joinStatement(&b);
    c.joinStatement(&d);
    // A transaction has to be open, since endTran would otherwise return 0 without reaching the
    // walk.
    ASSERT_EQ(c.startTransactionIfNecessary(), 0);
    EXPECT_EQ(c.endTran(k.completion), 0);
    EXPECT_EQ(c.asked, k.completion);
    for (WalkStatement* s : {&a, &b, &d}) {
        EXPECT_EQ(s->treated, k.treated ? 1 : 0);
        if (k.treated) {
            EXPECT_EQ(s->behaviour, k.behaviour);
            EXPECT_EQ(s->keepPrepared, k.keepPrepared);
        }
    }
    // The statements are declared after c and so destroyed before it; they have to leave first, or
    // the connection would keep links to dead nodes.
    c.leaveStatement(&a);
    c.leaveStatement(&b);
    c.leaveStatement(&d);
}

// Behaviours 0 and 1 reach the statements as given, while 2 leaves them alone. Commit and rollback
// differ in each row, so using the wrong one would show. Bit 0x1 of the workarounds turns into
// keepPrepared 1.
INSTANTIATE_TEST_SUITE_P(Behaviours, TransactionWalk,
                         ::testing::Values(WalkCase{"CommitDelete", SQL_COMMIT, 0, 1, 0, true, 0, 0},
                                           WalkCase{"CommitDeleteKeepPrepared", SQL_COMMIT, 0, 1, 0x1, true, 0, 1},
                                           WalkCase{"CommitClose", SQL_COMMIT, 1, 0, 0, true, 1, 0},
                                           WalkCase{"CommitPreserve", SQL_COMMIT, 2, 0, 0, false, 0, 0},
                                           WalkCase{"RollbackClose", SQL_ROLLBACK, 0, 1, 0x1, true, 1, 1},
                                           WalkCase{"RollbackPreserve", SQL_ROLLBACK, 0, 2, 0, false, 0, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// The walk is the connection's: a driver whose results do not outlive a
// transaction says so on its own connections, not for the process.
TEST_F(TransactionWalk, EachConnectionSaysWhetherItsStatementsCloseAtTheEnd)
{
    for (bool closing : {false, true}) {
        BehaviourConnection c;
        c.commit = 1;
        ConnAccess::session(c).autocommit = 0;
        ConnAccess::settings(c).declarations.closesStatementsAtTransactionEnd = closing;
        WalkStatement a;
        // Starts as the opposite of the expected value, so the check below passes just when the
        // walk has written it.
        a.closing = !closing;
        c.joinStatement(&a);
        ASSERT_EQ(c.startTransactionIfNecessary(), 0);
        EXPECT_EQ(c.endTran(SQL_COMMIT), 0);
        EXPECT_EQ(a.treated, 1);
        EXPECT_EQ(a.closing, closing);
        c.leaveStatement(&a);
    }
}

// The failing statement is the middle one, so the walk must go past it to reach d. The result is 1
// although the transaction has ended, so callers cannot read a failure of endTran as "still open";
// transactionOpen() tells the two cases apart.
TEST_F(TransactionWalk, AFailingResetLeavesTheOthersTreated)
{
    BehaviourConnection c;
    ConnAccess::session(c).autocommit = 0;
    WalkStatement a, b, d;
    b.fail = true;
    c.joinStatement(&a);
    c.joinStatement(&b);
    c.joinStatement(&d);
    ASSERT_EQ(c.startTransactionIfNecessary(), 0);
    EXPECT_EQ(c.endTran(SQL_COMMIT), 1);
    EXPECT_EQ(a.treated + b.treated + d.treated, 3);
    EXPECT_FALSE(c.transactionOpen());  // the transaction itself did end
    EXPECT_EQ(lastOdbcNumber(), ODBC_HY000);

    // A failed end on the server touches no statement.
    a.treated = b.treated = d.treated = 0;
    b.fail = false;
    // The first end closed the transaction in spite of its result, so a new one is needed before
    // the driver's failure can be tried.
    ASSERT_EQ(c.startTransactionIfNecessary(), 0);
    c.failEnd = true;
    EXPECT_EQ(c.endTran(SQL_COMMIT), 1);
    EXPECT_EQ(a.treated + b.treated + d.treated, 0);
    EXPECT_TRUE(c.transactionOpen());

    // Autocommit: nothing ends, nothing is treated.
    c.failEnd = false;
    // The transaction of the failed end is still open at this point; with autocommit on, endTran
    // returns 0 without asking about it and the statements stay untouched.
    ConnAccess::session(c).autocommit = 1;
    EXPECT_EQ(c.endTran(SQL_COMMIT), 0);
    EXPECT_EQ(a.treated + b.treated + d.treated, 0);
    c.leaveStatement(&a);
    c.leaveStatement(&b);
    c.leaveStatement(&d);
}

// A transaction end treats the statements as the driver's information
// says: type 23 for a commit, 24 for a rollback.
TEST_F(HooksTest, TransactionCursorBehaviourIsTheInformationAnswer)
{
    CountingConnection c;
    // The two records give different answers, so reading the commit record for a rollback would be
    // noticed.
    const BaseInfoRecord records[] = {{SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE, nullptr, KO_INFO_U16},
                                      {SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_DELETE, nullptr, KO_INFO_U16}};
    // The driver's table holds two records and names the framework's table as the one behind it.
    const BaseInfoType table = {2, &BASE_DEFAULT_INFO, records};
    c.useInfoTable(&table);
    unsigned short behaviour = 9;
    EXPECT_EQ(c.transactionCursorBehaviour(SQL_COMMIT, &behaviour), 0);
    EXPECT_EQ(behaviour, SQL_CB_CLOSE);
    EXPECT_EQ(c.transactionCursorBehaviour(SQL_ROLLBACK, &behaviour), 0);
    EXPECT_EQ(behaviour, SQL_CB_DELETE);
    // Without a record of its own the framework's table answers (preserve).
    CountingConnection plain;
    // No table was set on this connection, and behaviour still holds the rollback answer from
    // above, so a preserve here must have been written by this call.
    EXPECT_EQ(plain.transactionCursorBehaviour(SQL_COMMIT, &behaviour), 0);
    EXPECT_EQ(behaviour, SQL_CB_PRESERVE);
}

} // namespace
