// Type information on implementation records (copies, sharing, copy on
// write) and the column attributes that answer from it; what the end of a
// transaction does to the statements of a connection; the cursor row count
// of the diagnostics header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ramgbvar.h"
#include "odbc/stmt/stmtfetch.h"
#include "tests/odbc/stmt/exec_statement.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "tests/test_deadline.h"
#include "tests/test_error_scope.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"
#include "odbc/conn/conn_access.h"

namespace {

// The cast works because KoWChar holds 16-bit units like char16_t. The result is an allocated text
// that the caller releases with ramFreeC, as TearDown does.
KoWChar* dup(const char16_t* text) { return koDupTextW(reinterpret_cast<const KoWChar*>(text)); }

// A null text becomes the visible word <null>, so a comparison fails with a readable message
// instead of building a string from a null pointer.
std::u16string str(const KoWChar* text)
{
    return text == nullptr ? std::u16string(u"<null>") : std::u16string(reinterpret_cast<const char16_t*>(text));
}

// A connection whose added resource texts are "local <id>", and which takes
// new texts into a list of its own, numbering them from 65000 + base.
class ResourceConnection : public ExecConnection {
public:
    explicit ResourceConnection(unsigned short first = 0) : base(first) {}
    // Ids below KO_FIRST_ADDED_RESOURCE are left to the base class. A higher id becomes an index:
    // with base 100, id 65100 gives index 100, which is added[0] once a text has been taken in. An
    // id that falls outside the list answers "local <id>", so a test can name an added text
    // without adding it first.
    void getDriverResourceStr(unsigned short n, unsigned char* buffer, unsigned long size) override
    {
        if (n < KO_FIRST_ADDED_RESOURCE) {
            ExecConnection::getDriverResourceStr(n, buffer, size);
            return;
        }
        const std::size_t index = static_cast<std::size_t>(n - KO_FIRST_ADDED_RESOURCE);
        const std::string text = index >= base && index - base < added.size() ? added[index - base]
                                                                               : "local " + std::to_string(n);
        std::snprintf(reinterpret_cast<char*>(buffer), size, "%s", text.c_str());
    }
    // Each unit is narrowed to one char, so the texts passed here have to be plain ASCII to
    // survive. The id is computed after the push, hence the minus one: with base 100 the first
    // text gets 65000 + 100 + 1 - 1 = 65100.
    int addResourceString(const KoWChar* text, unsigned short* out) override
    {
        std::string s;
        for (; *text != 0; ++text)
            s += static_cast<char>(*text);
        added.push_back(s);
        *out = static_cast<unsigned short>(KO_FIRST_ADDED_RESOURCE + base + added.size() - 1);
        return 0;
    }
    unsigned short base;
    std::vector<std::string> added;
};

class TypeInfoTest : public ::testing::Test {
protected:
    // The texts are allocated, not literals, because tests release and replace them with ramFreeC
    // and TearDown frees whatever is there at the end. Statement a gets two implementation
    // records, so one can carry the entry while the other is a copy target or stays without type
    // information.
    void SetUp() override
    {
        entry.typeName = dup(u"VARCHAR2");
        entry.literalPrefix = dup(u"'");
        entry.literalSuffix = dup(u"'");
        entry.dataType = SQL_VARCHAR;
        entry.maximumScale = 7;
        a = newTestStatement<ExecStatement>(&connection);
        ASSERT_EQ(a->initialize(), 0);
        ASSERT_EQ(stmtAccess(a).ird()->setCount(2), 0);
    }
    // Statements go before the texts, since their records may still point at entry. A test that
    // drops b itself must set it back to null, or it would be dropped twice here.
    void TearDown() override
    {
        a->SQLFreeStmt(SQL_DROP);
        if (b != nullptr)
            b->SQLFreeStmt(SQL_DROP);
        ramFreeC(entry.typeName);
        ramFreeC(entry.literalPrefix);
        ramFreeC(entry.literalSuffix);
    }
    // Records count from 1. The cast is unchecked and relies on the records of an implementation
    // row descriptor being BaseIRDRecord objects.
    BaseIRDRecord* column(ExecStatement* s, SQLSMALLINT n) { return static_cast<BaseIRDRecord*>(stmtAccess(s).ird()->getRecord(n)); }

    // Declared first, so it is constructed before the connection and destroyed after it; errors
    // posted while the connection goes away still find this list.
    ErrorListScope scope;
    BaseTypeInfoW entry;
    ResourceConnection connection;
    ExecStatement* a = nullptr;
    ExecStatement* b = nullptr;
};

TEST_F(TypeInfoTest, ACopyHasTextsOfItsOwn)
{
    BaseTypeInfoW* copy = copyTypeInfo(&entry, nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->typeName, entry.typeName);
    EXPECT_EQ(str(copy->typeName), u"VARCHAR2");
    EXPECT_EQ(str(copy->literalSuffix), u"'");
    EXPECT_EQ(copy->maximumScale, 7);
    // Writing into the source shows that the copy has storage of its own, which is more than the
    // pointers being different.
    entry.typeName[0] = 'X';
    EXPECT_EQ(str(copy->typeName), u"VARCHAR2");
    deleteTypeInfo(copy);
    // A null source yields an empty object, not a null result, so null from copyTypeInfo can be
    // read as failure. deleteTypeInfo in turn accepts null.
    BaseTypeInfoW* empty = copyTypeInfo(nullptr, nullptr, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->typeName, nullptr);
    EXPECT_EQ(empty->dataType, 0);
    deleteTypeInfo(empty);
    deleteTypeInfo(nullptr);
}

TEST_F(TypeInfoTest, ACopyThatCannotBeMadeFailsWithTheMemoryError)
{
    // Each of the three texts.
    for (unsigned long n = 1; n <= 3; ++n) {
        // A fresh list for every round, so an error posted for one text cannot satisfy the check
        // for the next.
        ErrorListScope inner;
        ramFailAllocationAfter(n);
        BaseTypeInfoW* copy = copyTypeInfo(&entry, nullptr, nullptr);
        // Reset before the expectations run, because they may allocate too and must not meet the
        // forced failure.
        ramFailAllocationAfter(0);
        EXPECT_EQ(copy, nullptr) << n;
        EXPECT_TRUE(inner.list().isOutOfMemory() || inner.count() > 0) << n;
    }
}

TEST_F(TypeInfoTest, RecordsShareTheTableEntryUntilOneChangesIt)
{
    BaseIRDRecord* first = column(a, 1);
    BaseIRDRecord* second = column(a, 2);
    // The pointer is set directly and ownsTypeInfo stays 0, so the fixture remains the owner of
    // entry and the record must not release it.
    first->typeInfo = &entry;
    ASSERT_EQ(second->copy(first), 0);
    EXPECT_EQ(second->typeInfo, &entry);
    EXPECT_EQ(second->ownsTypeInfo, 0);
    // Copy on write: the entry itself never changes.
    ASSERT_EQ(second->setTypeName(reinterpret_cast<const KoWChar*>(u"TEXT")), 0);
    // By now the record has a private copy from the previous setter, and the later setters have to
    // change that same copy: all three changes are visible together below.
    ASSERT_EQ(second->setLiteralPrefix(reinterpret_cast<const KoWChar*>(u"N'")), 0);
    ASSERT_EQ(second->setLocalTypeNameID(12), 0);
    EXPECT_EQ(second->ownsTypeInfo, 1);
    EXPECT_EQ(str(second->typeInfo->typeName), u"TEXT");
    EXPECT_EQ(str(second->typeInfo->literalPrefix), u"N'");
    // The suffix was never set on this record, so it must have come across from the entry when the
    // private copy was made.
    EXPECT_EQ(str(second->typeInfo->literalSuffix), u"'");
    EXPECT_EQ(second->typeInfo->localTypeNameId, 12);
    EXPECT_EQ(str(entry.typeName), u"VARCHAR2");
    EXPECT_EQ(str(entry.literalPrefix), u"'");
    EXPECT_EQ(entry.localTypeNameId, 0);
    // A record that owns its copy hands a copy on, never its own.
    ASSERT_EQ(first->copy(second), 0);
    // The first record was still sharing entry; copying from an owner turns it into an owner as
    // well, with an object different from the source's.
    EXPECT_EQ(first->ownsTypeInfo, 1);
    EXPECT_NE(first->typeInfo, second->typeInfo);
    EXPECT_EQ(str(first->typeInfo->typeName), u"TEXT");
    // Clearing releases the copy of the second record and resets the ownership flag. The text of
    // the first must remain readable afterwards, which would fail if both had pointed at one
    // object.
    second->clearTypeInfo();
    EXPECT_EQ(second->typeInfo, nullptr);
    EXPECT_EQ(second->ownsTypeInfo, 0);
    EXPECT_EQ(str(first->typeInfo->typeName), u"TEXT");
}

// The record starts out with the entry, so a null afterwards means that the copy cleared the old
// pointer and did not just leave the field untouched.
TEST_F(TypeInfoTest, AnApplicationSourceDropsTheTypeInformation)
{
    BaseIRDRecord* rec = column(a, 1);
    rec->typeInfo = &entry;
    ASSERT_EQ(stmtAccess(a).ard()->setCount(1), 0);
    ASSERT_EQ(rec->copy(stmtAccess(a).ard()->getRecord(1)), 0);
    EXPECT_EQ(rec->typeInfo, nullptr);
}

struct ResourceCase {
    const char* name;
    std::uint16_t localId;
    bool otherConnection;
    // When false, the target points at the very same entry as the source.
    bool privateCopy;         // the target gets a copy of its own
    std::uint16_t targetId;   // the local type name id the target ends with
};

class TypeInfoAcrossConnections : public TypeInfoTest, public ::testing::WithParamInterface<ResourceCase> {};

// The entry is attached to a record of statement a and copied to a record of b, which belongs to
// the same or another connection. In the last case id 65003 reads "local 65003" on the source
// connection; that text is added to the other connection, which numbers it 65100, and the new id
// is stored in a private copy because the shared entry must keep 65003.
TEST_P(TypeInfoAcrossConnections, AddedTextsMoveWithTheCopy)
{
    const ResourceCase& k = GetParam();
    // Base 100 keeps the ids given out here apart from the ids in the cases, so 65100 can come
    // only from this connection.
    ResourceConnection other(100);
    b = newTestStatement<ExecStatement>(k.otherConnection ? static_cast<BaseConnection*>(&other) : &connection);
    ASSERT_EQ(b->initialize(), 0);
    ASSERT_EQ(stmtAccess(b).ird()->setCount(1), 0);
    entry.localTypeNameId = k.localId;
    column(a, 1)->typeInfo = &entry;
    ASSERT_EQ(column(b, 1)->copy(column(a, 1)), 0);
    const BaseTypeInfoW* got = column(b, 1)->typeInfo;
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(column(b, 1)->ownsTypeInfo != 0, k.privateCopy);
    EXPECT_EQ(got == &entry, !k.privateCopy);
    EXPECT_EQ(got->localTypeNameId, k.targetId);
    if (k.otherConnection && k.localId >= KO_FIRST_ADDED_RESOURCE) {
        ASSERT_EQ(other.added.size(), 1u);
        EXPECT_EQ(other.added[0], "local " + std::to_string(k.localId));
    }
    // The connection named other is local and ends with this body, before TearDown runs, so its
    // statement has to be dropped first. The null keeps TearDown from dropping it again.
    b->SQLFreeStmt(SQL_DROP);
    b = nullptr;
}

// Catalogue ids below the first added one need no translation, so the entry is shared even across
// connections. An added id has a meaning within one connection, so crossing to another is the one
// combination here that needs a private copy.
INSTANTIATE_TEST_SUITE_P(Cases, TypeInfoAcrossConnections,
                         ::testing::Values(ResourceCase{"CatalogueTextSameConnection", 40, false, false, 40},
                                           ResourceCase{"CatalogueTextOtherConnection", 40, true, false, 40},
                                           ResourceCase{"AddedTextSameConnection", 65003, false, false, 65003},
                                           ResourceCase{"AddedTextOtherConnection", 65003, true, true, 65100}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the column attributes that read it ----

class TypeFields : public TypeInfoTest {
protected:
    // Column 1 carries the entry and column 2 has no type information, so the tests can compare
    // both answers. The records are filled before the cursor is opened, and the attributes are
    // then read from the open cursor.
    void SetUp() override
    {
        TypeInfoTest::SetUp();
        auto* rec = column(a, 1);
        rec->setType(SQL_VARCHAR);
        rec->length = rec->octetLength = rec->precision = 10;
        rec->typeInfo = &entry;
        column(a, 2)->setType(SQL_INTEGER);
        StmtScenario::openCursor(a, {2, 0, true});
    }
    // The buffer is filled with # first, so text that was not written cannot pass as an empty
    // answer. The length is checked in bytes, not characters: VARCHAR2 has to report 16. The 80
    // units leave room for the longest text used, 70 characters plus the terminator.
    std::u16string field(SQLUSMALLINT c, SQLUSMALLINT f, SQLRETURN expected = SQL_SUCCESS)
    {
        char16_t buffer[80];
        for (char16_t& u : buffer)
            u = u'#';
        SQLSMALLINT length = -1;
        EXPECT_EQ(a->SQLColAttributeW(c, f, buffer, sizeof buffer, &length, nullptr), expected) << f;
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::u16string(buffer).size() * 2)) << f;
        return buffer;
    }
};

TEST_F(TypeFields, NamesAndLiteralsComeFromTheTypeInformation)
{
    EXPECT_EQ(field(1, SQL_DESC_TYPE_NAME), u"VARCHAR2");
    EXPECT_EQ(field(1, SQL_DESC_LITERAL_PREFIX), u"'");
    EXPECT_EQ(field(1, SQL_DESC_LITERAL_SUFFIX), u"'");
    EXPECT_EQ(field(1, SQL_DESC_LOCAL_TYPE_NAME), u"VARCHAR2");  // no local name: the type name
    // Without type information every one of them is empty.
    for (SQLUSMALLINT f : {SQL_DESC_TYPE_NAME, SQL_DESC_LITERAL_PREFIX, SQL_DESC_LITERAL_SUFFIX,
                           SQL_DESC_LOCAL_TYPE_NAME})
        EXPECT_EQ(field(2, f), u"") << f;
    // An entry without a prefix answers empty, not something stale.
    ramFreeC(entry.literalPrefix);
    // The null makes the entry one without a prefix and also keeps TearDown from freeing the
    // released text a second time.
    entry.literalPrefix = nullptr;
    EXPECT_EQ(field(1, SQL_DESC_LITERAL_PREFIX), u"");
}

TEST_F(TypeFields, TheLocalNameIsTheResourceTextOfItsNumber)
{
    // Nothing was added to this connection, so the resource text is the fallback "local 65042".
    // The type name must not be affected by the local id.
    entry.localTypeNameId = 65042;
    EXPECT_EQ(field(1, SQL_DESC_LOCAL_TYPE_NAME), u"local 65042");
    EXPECT_EQ(field(1, SQL_DESC_TYPE_NAME), u"VARCHAR2");
}

TEST_F(TypeFields, LocalNamesStopAtSixtyFourCharacters)
{
    std::u16string longName(70, u'N');
    // Index 63 holds the high half and index 64 the low half. A cut after 64 units would end in a
    // lone high half, so the answer stops at 63 units, while the plain type name comes back with
    // all 70.
    longName[63] = 0xD83D;  // a pair that the cut would split
    longName[64] = 0xDE00;
    ramFreeC(entry.typeName);
    entry.typeName = dup(longName.c_str());
    EXPECT_EQ(field(1, SQL_DESC_TYPE_NAME), longName);
    EXPECT_EQ(field(1, SQL_DESC_LOCAL_TYPE_NAME), std::u16string(63, u'N'));
    // With an ordinary character at index 63 the cut no longer splits a pair, and the full 64
    // units are returned.
    longName[63] = u'N';
    ramFreeC(entry.typeName);
    entry.typeName = dup(longName.c_str());
    EXPECT_EQ(field(1, SQL_DESC_LOCAL_TYPE_NAME), std::u16string(64, u'N'));
}

TEST_F(TypeFields, TheTypeNameIsCutToTheBufferWithItsFullLength)
{
    // Six bytes hold two characters and the terminator, giving VA. The reported length is still
    // that of the whole name, 8 characters times 2 bytes, and the fourth unit, beyond the stated
    // size, must keep its #.
    char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
    SQLSMALLINT length = 0;
    EXPECT_EQ(a->SQLColAttributeW(1, SQL_DESC_TYPE_NAME, buffer, 6, &length, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::u16string(buffer), u"VA");
    EXPECT_EQ(length, 16);
    EXPECT_EQ(buffer[3], u'#');
}

TEST_F(TypeFields, DescriptorFieldsReadTheSameTypeInformation)
{
    entry.minimumScale = 1;
    // Reads a text field through the descriptor instead of the statement; here too the length is
    // in bytes without the terminator.
    auto text = [this](SQLSMALLINT rec, SQLSMALLINT field) {
        char16_t buffer[80] = {};
        SQLINTEGER length = -1;
        EXPECT_EQ(SQL_SUCCESS, stmtAccess(a).ird()->SQLGetDescFieldW(rec, field, buffer, sizeof buffer, &length)) << field;
        EXPECT_EQ(static_cast<SQLINTEGER>(std::u16string(buffer).size() * 2), length) << field;
        return std::u16string(buffer);
    };
    // The start value -99 tells a field that was answered with 0 from one that was not written,
    // which matters for column 2. The buffer length is 0 because it has no meaning for a
    // fixed-size integer field.
    auto number = [this](SQLSMALLINT rec, SQLSMALLINT field) {
        SQLSMALLINT n = -99;
        EXPECT_EQ(SQL_SUCCESS, stmtAccess(a).ird()->SQLGetDescFieldW(rec, field, &n, 0, nullptr)) << field;
        return n;
    };
    EXPECT_EQ(text(1, SQL_DESC_TYPE_NAME), u"VARCHAR2");
    EXPECT_EQ(text(1, SQL_DESC_LOCAL_TYPE_NAME), u"VARCHAR2");
    EXPECT_EQ(text(1, SQL_DESC_LITERAL_PREFIX), u"'");
    EXPECT_EQ(text(1, SQL_DESC_LITERAL_SUFFIX), u"'");
    EXPECT_EQ(number(1, SQL_DESC_MAXIMUM_SCALE), 7);
    EXPECT_EQ(number(1, SQL_DESC_MINIMUM_SCALE), 1);
    EXPECT_EQ(text(2, SQL_DESC_TYPE_NAME), u"");
    EXPECT_EQ(text(2, SQL_DESC_LITERAL_PREFIX), u"");
    EXPECT_EQ(number(2, SQL_DESC_MAXIMUM_SCALE), 0);
    // The descriptor's local name stops one character earlier than the column attribute's.
    ramFreeC(entry.typeName);
    // Of 70 characters the descriptor returns 63, where the column attribute returns 64. Whoever
    // changes one limit must not assume that the other follows.
    entry.typeName = dup(std::u16string(70, u'T').c_str());
    EXPECT_EQ(text(1, SQL_DESC_LOCAL_TYPE_NAME), std::u16string(63, u'T'));
    // Once a local id is set, the resource text takes precedence over the long type name, which is
    // still in the entry.
    entry.localTypeNameId = 65007;
    EXPECT_EQ(text(1, SQL_DESC_LOCAL_TYPE_NAME), u"local 65007");
}

// ---- transaction end ----

struct EndCase {
    const char* name;
    std::int32_t execKind;
    std::int32_t stateBefore;
    // The values are those of ODBC for cursor behaviour: 0 deletes, 1 closes and 2 preserves.
    unsigned short behaviour;
    int keepPrepared;
    std::int32_t stateAfter;
    // Whether KO_BIND_REPREPARE must be set afterwards, meaning that the statement counts as
    // prepared but has to be prepared again before its next execution.
    bool reprepare;
};

class TransactionEnd : public ::testing::TestWithParam<EndCase> {
protected:
    ErrorListScope scope;
    ExecConnection connection;
};

// The statement is put into its state by the scenario helpers without running any SQL, and the
// hook of the statement layer is then called directly. That isolates the state change from the
// connection's own commit handling, which the next test covers.
TEST_P(TransactionEnd, TheStatementFollowsTheCursorBehaviour)
{
    const EndCase& k = GetParam();
    // The statement layer has told the connection what to do.
    ASSERT_NE(BaseConnection::statementLayer, nullptr);
    auto* s = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(s->initialize(), 0);
    StmtScenario::executionKind(s, k.execKind);
    StmtScenario::inState(s, k.stateBefore);
    EXPECT_EQ(BaseConnection::statementLayer->endTransaction(s->framework(), k.behaviour, k.keepPrepared, false), 0);
    EXPECT_EQ(stmtAccess(s).state(), k.stateAfter);
    EXPECT_EQ((stmtAccess(s).bindFlags() & KO_BIND_REPREPARE) != 0, k.reprepare);
    // A statement that falls back to allocated must also forget how it was executed, or a later
    // call could take it for prepared.
    if (k.stateAfter == KO_STMT_ALLOCATED && k.stateBefore != KO_STMT_ALLOCATED) {
        EXPECT_EQ(stmtAccess(s).execKind(), KO_EXEC_NONE);
    }
    s->SQLFreeStmt(SQL_DROP);
}

// Delete loses the preparation, so the statement returns to allocated unless keepPrepared is set;
// then it ends as prepared with the mark for preparing again. Close keeps the preparation and
// needs no mark. A direct execution has no preparation to return to, so closing it ends in
// allocated.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransactionEnd,
    ::testing::Values(EndCase{"AllocatedIsLeftAlone", KO_EXEC_NONE, KO_STMT_ALLOCATED, 0, 0, KO_STMT_ALLOCATED, false},
                      EndCase{"DeleteResetsAPreparedStatement", KO_EXEC_PREPARED, KO_STMT_PREPARED, 0, 0,
                              KO_STMT_ALLOCATED, false},
                      EndCase{"DeleteResetsAnOpenCursor", KO_EXEC_PREPARED, KO_STMT_CURSOR_OPEN, 0, 0,
                              KO_STMT_ALLOCATED, false},
                      EndCase{"DeleteKeepingPreparedMarksForPreparing", KO_EXEC_PREPARED, KO_STMT_CURSOR_OPEN, 0, 1,
                              KO_STMT_PREPARED, true},
                      EndCase{"CloseKeepsThePreparation", KO_EXEC_PREPARED, KO_STMT_CURSOR_OPEN, 1, 0,
                              KO_STMT_PREPARED, false},
                      EndCase{"CloseAfterExecutedWithoutResult", KO_EXEC_PREPARED, KO_STMT_EXECUTED, 1, 0,
                              KO_STMT_PREPARED, false},
                      EndCase{"CloseOfADirectExecution", KO_EXEC_DIRECT, KO_STMT_CURSOR_OPEN, 1, 0, KO_STMT_ALLOCATED,
                              false},
                      EndCase{"CloseLeavesAPreparedStatement", KO_EXEC_PREPARED, KO_STMT_PREPARED, 1, 0,
                              KO_STMT_PREPARED, false},
                      EndCase{"PreserveLeavesTheCursorOpen", KO_EXEC_PREPARED, KO_STMT_CURSOR_OPEN, 2, 0,
                              KO_STMT_CURSOR_OPEN, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(TransactionEndThroughTheConnection, ACommitClosesEveryStatementOfTheConnection)
{
    ErrorListScope scope;
    ExecConnection connection;
    // With autocommit off the transaction stays open until endTran, so the cursor is still open
    // when the commit comes.
    ConnAccess::session(connection).autocommit = 0;
    // The connection's information says a commit deletes its cursors.
    const BaseInfoRecord records[] = {{SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_DELETE, nullptr, KO_INFO_U16}};
    // The table holds a single record of its own, the cursor commit behaviour, with
    // BASE_DEFAULT_INFO named beside it. The connection is given the address, so table and records
    // have to stay in place while it answers from them.
    const BaseInfoType table = {1, &BASE_DEFAULT_INFO, records};
    connection.useInfoTable(&table);
    auto* s = newTestStatement<ExecStatement>(&connection);
    auto* t = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(s->initialize(), 0);
    ASSERT_EQ(t->initialize(), 0);
    // One result with one column, so the execution ends with an open cursor and not merely as
    // executed.
    s->results = {ScriptResult{{{"A", SQL_INTEGER, 4, 10, 0}}, 0}};
    ASSERT_EQ(s->SQLExecDirectW(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(u"SELECT a FROM t")), SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(stmtAccess(s).state(), KO_STMT_CURSOR_OPEN);
    // The second statement is prepared but has no cursor. It shows that the commit reaches every
    // statement of the connection and that deleting also takes away a mere preparation.
    StmtScenario::executionKind(t, KO_EXEC_PREPARED);
    StmtScenario::inState(t, KO_STMT_PREPARED);
    ASSERT_EQ(connection.startTransactionIfNecessary(), 0);
    EXPECT_EQ(connection.endTran(SQL_COMMIT), 0);
    EXPECT_EQ(stmtAccess(s).state(), KO_STMT_ALLOCATED);
    EXPECT_EQ(stmtAccess(t).state(), KO_STMT_ALLOCATED);
    t->SQLFreeStmt(SQL_DROP);
    s->SQLFreeStmt(SQL_DROP);
}

// ---- cursor row count ----

class CountingStatement : public ExecStatement {
public:
    using ExecStatement::ExecStatement;
    // The count is set after the base class has run, so nothing done during the execution can
    // overwrite the 42.
    int executePreparedStmt(KoExecSets* sets) override
    {
        const int rc = ExecStatement::executePreparedStmt(sets);
        framework()->getDiagnostics()->cursorRowCount = 42;
        return rc;
    }
};

struct CountCase {
    const char* name;
    std::uint64_t capabilities;
    SQLLEN expected;
};

class CursorRowCount : public ::testing::TestWithParam<CountCase> {};

// The statement reports 42 in both cases; whether the application sees it depends on the
// capability mask of the cursor type. The mask is set before the execution, and the default
// forward-only cursor is what makes forwardOnlyMask the one that counts.
TEST_P(CursorRowCount, KeptOnlyWhenTheCursorTypeKnowsIt)
{
    const CountCase& k = GetParam();
    ErrorListScope scope;
    ExecConnection connection;
    auto* s = newTestStatement<CountingStatement>(&connection);
    ASSERT_EQ(s->initialize(), 0);
    ConnAccess::profile(connection).forwardOnlyMask = k.capabilities;
    s->results = {ScriptResult{{{"A", SQL_INTEGER, 4, 10, 0}}, 0}};
    ASSERT_EQ(s->SQLExecDirectW(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(u"SELECT a FROM t")), SQL_NTS),
              SQL_SUCCESS);
    // A start value that matches neither expected result, so a field that was not written cannot
    // pass as 0.
    SQLLEN count = -7;
    // Record number 0 addresses the diagnostics header, where the cursor row count lives. Reading
    // it does not count as a call that clears it.
    ASSERT_EQ(s->framework()->getDiagnostics()->SQLGetDiagFieldW(0, SQL_DIAG_CURSOR_ROW_COUNT, &count, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(count, k.expected);
    // Any other call clears it.
    SQLSMALLINT columns = 0;
    ASSERT_EQ(s->SQLNumResultCols(&columns), SQL_SUCCESS);
    ASSERT_EQ(s->framework()->getDiagnostics()->SQLGetDiagFieldW(0, SQL_DIAG_CURSOR_ROW_COUNT, &count, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    s->SQLFreeStmt(SQL_DROP);
}

// The second case sets a different capability instead of none, so a check for any nonzero mask
// would fail it.
INSTANTIATE_TEST_SUITE_P(Cases, CursorRowCount,
                         ::testing::Values(CountCase{"WithTheCapability", CURSOR_CAP_ROW_COUNT, 42},
                                           CountCase{"WithoutIt", CURSOR_CAP_BOOKMARK, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the calling thread ----

TEST(CallingThread, EachThreadsCallsPostOnTheStatementAndLeaveTheThreadsListAsItWas)
{
    ErrorListScope outer;
    ExecConnection connection;
    auto* s = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(s->initialize(), 0);
    // SQLNumResultCols in state 0 is a sequence error: a record to read.
    auto callOnce = [s]() {
        // Taken on the calling thread, whose current error list must be the same one after the
        // call, although the error itself went to the statement's diagnostics.
        KoErrorList* before = KoErrorKeeper::getCurrentList();
        SQLSMALLINT n = 0;
        EXPECT_EQ(s->SQLNumResultCols(&n), SQL_ERROR);
        EXPECT_EQ(firstState(s->framework()->getDiagnostics()), "HY010");
        EXPECT_EQ(KoErrorKeeper::getCurrentList(), before);
        // The statement must hold the record of the thread that called last, not one remembered
        // from an earlier caller.
        EXPECT_EQ(stmtAccess(s).threadInfo(), findThreadInfo());
        EXPECT_EQ(stmtAccess(s).lastThreadId(), bosGetThreadID());
    };
    callOnce();
    kotest::runOnOtherThread(callOnce, "a second caller");
    // Back on the first thread (the second has ended, its record released).
    callOnce();
    kotest::runOnOtherThread(callOnce, "a third caller");
    // The system may give a new thread the id of one that has ended. A statement that compared ids
    // alone could then keep the released record of the third caller; the threadInfo check in
    // callOnce would notice that.
    kotest::runOnOtherThread(callOnce, "a fourth caller, maybe with the third's id");
    s->SQLFreeStmt(SQL_DROP);
}

}  // namespace
