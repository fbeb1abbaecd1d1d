// The framework's default hooks and the transaction end of a connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/koerror.h"
#include "odbc/conn/baseconn.h"

namespace {

class HookConnection : public BaseConnection {
public:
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
    short lastCompletion = -1;
    bool failEnd = false;
};

class HooksTest : public ::testing::Test {
protected:
    void SetUp() override { KoErrorKeeper::setErrorList(&list); }
    void TearDown() override { KoErrorKeeper::giveUpErrorList(); }
    unsigned short lastOdbcNumber() { return list.getCount() > 0 ? list.getErrorAt(list.getCount() - 1)->getOdbcErrorNumber() : 0; }
    BaseErrorList list;
};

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
    EXPECT_STREQ(getEMOptionString(0x42, out), "0, 1, 6");
    EXPECT_STREQ(getEMOptionString(0x1, out), "0");
    EXPECT_STREQ(getEMOptionString(0x1FE, out), "0, 1, 2, 3, 4, 5, 6, 7, 8");
    EXPECT_STREQ(getEMOptionString(0xFE00, out), "0");
    const char* const names[] = {"TLSv1.2", "TLSv1.3"};
    const std::uint32_t onlySecond[] = {0, 1};
    char buffer[32];
    EXPECT_STREQ(getDefaultCPVStr(buffer, sizeof buffer, names, nullptr, 2), "TLSv1.2, TLSv1.3");
    EXPECT_STREQ(getDefaultCPVStr(buffer, sizeof buffer, names, onlySecond, 2), "TLSv1.3");
    char small[10];
    EXPECT_STREQ(getDefaultCPVStr(small, sizeof small, names, nullptr, 2), "TLSv1.2");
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
    unsigned short n = 9;
    EXPECT_EQ(c.addResourceString(nullptr, &n), 1);
    EXPECT_EQ(n, 0);
    std::string text;
    for (const KoWChar* t = list.getErrorAt(list.getCount() - 1)->getErrorTextW(); t != nullptr && *t != 0; ++t)
        text += static_cast<char>(*t);
    EXPECT_NE(text.find("addResourceString"), std::string::npos) << text;
    EXPECT_EQ(c.enlistInXa(), 1);
    EXPECT_EQ(lastOdbcNumber(), ODBC_HYC00);
    const KoSize before = list.getCount();
    EXPECT_EQ(c.reauthenticateAsUser(nullptr), 0);
    EXPECT_EQ(list.getCount(), before + 1);  // the record says nothing changed
}

TEST_F(HooksTest, DefaultsThatAccept)
{
    HookConnection c;
    unsigned short supported = 0;
    EXPECT_EQ(c.isFunctionSupported(40, &supported), 0);
    EXPECT_EQ(supported, 1);
    EXPECT_EQ(c.getDefaultSocketSendBufferSize(), -1);
    EXPECT_EQ(c.getDefaultSocketReceiveBufferSize(), -1);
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

TEST_F(HooksTest, TransactionEnd)
{
    CountingConnection c;
    // Autocommit: nothing to end, the driver is not asked.
    EXPECT_EQ(c.startTransactionIfNecessary(), 0);
    EXPECT_EQ(c.endTran(SQL_COMMIT), 0);
    EXPECT_EQ(c.starts + c.ends, 0);

    c.autocommit = 0;
    EXPECT_EQ(c.endTran(SQL_COMMIT), 0);  // none open
    EXPECT_EQ(c.ends, 0);
    EXPECT_EQ(c.startTransactionIfNecessary(), 0);
    EXPECT_TRUE(c.transactionOpen());
    EXPECT_EQ(c.startTransactionIfNecessary(), 0);  // already open
    EXPECT_EQ(c.starts, 1);

    c.failEnd = true;
    EXPECT_EQ(c.endTran(SQL_ROLLBACK), 1);
    EXPECT_EQ(c.lastCompletion, SQL_ROLLBACK);
    EXPECT_TRUE(c.transactionOpen());  // stays open after a failed end
    c.failEnd = false;
    EXPECT_EQ(c.endTran(SQL_COMMIT), 0);
    EXPECT_FALSE(c.transactionOpen());
    EXPECT_EQ(c.ends, 2);

    // Inside a distributed transaction none is opened.
    c.xaState = 2;
    EXPECT_EQ(c.startTransactionIfNecessary(), 0);
    EXPECT_FALSE(c.transactionOpen());
}

} // namespace

namespace {

TEST_F(HooksTest, TranslationLibraryOnlyByAbsolutePath)
{
    HookConnection c;
    struct {
        const char* path;
        int rc;
    } const cases[] = {{"libtranslate.so", 1}, {"./" KO_TRANSLIB_PATH, 1}, {"/nonexistent/lib.so", 1},
                       {KO_HALFLIB_PATH, 1},   {KO_TRANSLIB_PATH, 0},      {"", 0}};
    for (const auto& k : cases) {
        std::u16string path(k.path, k.path + std::strlen(k.path));
        const KoSize before = list.getCount();
        EXPECT_EQ(c.loadTranslationDll(reinterpret_cast<const KoWChar*>(path.c_str())), k.rc) << k.path;
        if (k.rc != 0) {
            ASSERT_EQ(list.getCount(), before + 1) << k.path;
            EXPECT_EQ(lastOdbcNumber(), ODBC_IM009);
            EXPECT_EQ(c.translationLibrary, nullptr);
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
    EXPECT_EQ(c.dataSourceToDriver(0, 1, in, 3, out, sizeof out, &outLength, message, sizeof message, &messageLength),
              1);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outLength)), "abc");
}

// A statement as the transaction end sees it: its state and what was done to it.
struct WalkStatement : public KoNode {
    int state = 3;
    int treated = 0;
    unsigned short behaviour = 99;
    int keepPrepared = -1;
    bool fail = false;
};

int walkStatement(KoNode* node, unsigned short behaviour, int keepPrepared)
{
    auto* s = static_cast<WalkStatement*>(node);
    ++s->treated;
    s->behaviour = behaviour;
    s->keepPrepared = keepPrepared;
    if (s->fail) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    return 0;
}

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

struct WalkCase {
    const char* name;
    SQLSMALLINT completion;
    unsigned short commit, rollback;
    std::uint64_t workarounds;
    bool treated;
    unsigned short behaviour;
    int keepPrepared;
};

class TransactionWalk : public HooksTest, public ::testing::WithParamInterface<WalkCase> {
protected:
    void SetUp() override
    {
        HooksTest::SetUp();
        saved = BaseConnection::statementTransactionEnd;
        BaseConnection::statementTransactionEnd = walkStatement;
    }
    void TearDown() override
    {
        BaseConnection::statementTransactionEnd = saved;
        HooksTest::TearDown();
    }
    BaseConnection::KoStatementTransactionEnd saved = nullptr;
};

TEST_P(TransactionWalk, EveryStatementTreatedByTheBehaviour)
{
    const WalkCase& k = GetParam();
    BehaviourConnection c;
    c.commit = k.commit;
    c.rollback = k.rollback;
    c.workarounds = k.workarounds;
    c.autocommit = 0;
    WalkStatement a, b, d;
    c.statements.append(&a);
    c.statements.append(&b);
    c.statements.append(&d);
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
    c.statements.unlink(&a);
    c.statements.unlink(&b);
    c.statements.unlink(&d);
}

INSTANTIATE_TEST_SUITE_P(Behaviours, TransactionWalk,
                         ::testing::Values(WalkCase{"CommitDelete", SQL_COMMIT, 0, 1, 0, true, 0, 0},
                                           WalkCase{"CommitDeleteKeepPrepared", SQL_COMMIT, 0, 1, 0x1, true, 0, 1},
                                           WalkCase{"CommitClose", SQL_COMMIT, 1, 0, 0, true, 1, 0},
                                           WalkCase{"CommitPreserve", SQL_COMMIT, 2, 0, 0, false, 0, 0},
                                           WalkCase{"RollbackClose", SQL_ROLLBACK, 0, 1, 0x1, true, 1, 1},
                                           WalkCase{"RollbackPreserve", SQL_ROLLBACK, 0, 2, 0, false, 0, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TransactionWalk, AFailingResetLeavesTheOthersTreated)
{
    BehaviourConnection c;
    c.autocommit = 0;
    WalkStatement a, b, d;
    b.fail = true;
    c.statements.append(&a);
    c.statements.append(&b);
    c.statements.append(&d);
    ASSERT_EQ(c.startTransactionIfNecessary(), 0);
    EXPECT_EQ(c.endTran(SQL_COMMIT), 1);
    EXPECT_EQ(a.treated + b.treated + d.treated, 3);
    EXPECT_FALSE(c.transactionOpen());  // the transaction itself did end
    EXPECT_EQ(lastOdbcNumber(), ODBC_HY000);

    // A failed end on the server touches no statement.
    a.treated = b.treated = d.treated = 0;
    b.fail = false;
    ASSERT_EQ(c.startTransactionIfNecessary(), 0);
    c.failEnd = true;
    EXPECT_EQ(c.endTran(SQL_COMMIT), 1);
    EXPECT_EQ(a.treated + b.treated + d.treated, 0);
    EXPECT_TRUE(c.transactionOpen());

    // Autocommit: nothing ends, nothing is treated.
    c.failEnd = false;
    c.autocommit = 1;
    EXPECT_EQ(c.endTran(SQL_COMMIT), 0);
    EXPECT_EQ(a.treated + b.treated + d.treated, 0);
    c.statements.unlink(&a);
    c.statements.unlink(&b);
    c.statements.unlink(&d);
}

TEST_F(HooksTest, TransactionCursorBehaviourDefaultsToDelete)
{
    CountingConnection c;
    unsigned short behaviour = 9;
    EXPECT_EQ(c.transactionCursorBehaviour(SQL_ROLLBACK, &behaviour), 0);
    EXPECT_EQ(behaviour, 0);
}

} // namespace
