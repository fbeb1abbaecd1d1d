// Descriptor header and record fields through the descriptor operations:
// defaults per kind, get/set per field and kind, record creation and
// counting, text fields with truncation, SQLCopyDesc and freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/odbc/stmt/stmt_test_util.h"
#include "tests/odbc/conn/conn_access.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// Fixture that gives each test an in-memory connection, one initialised statement with its
// implicit descriptors, and one explicit application descriptor on the same connection. Tests call
// the descriptor operations directly, then check the return code, the first SQLSTATE in the
// diagnostics of the descriptor that was called, and the stored fields. Parameterised suites and
// the IRD fixture build on this one, so a change to the setup here reaches them all.
class DescriptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        statement = newPlainStatement(&connection);
        ASSERT_NE(statement, nullptr);
        ASSERT_EQ(statement->baseInitialize(), 0);
        explicitDesc = new BaseAXDWR(&connection);
        ASSERT_NE(explicitDesc, nullptr);
    }
    void TearDown() override
    {
        // The statement has to go while the connection is still alive. As a member of the fixture,
        // the connection is destroyed only after TearDown returns.
        delete statement;
        // The connection deletes explicit descriptors still on its list.
    }

    // Reads a 16-bit field and checks the return code on the way. It uses EXPECT because a gtest
    // ASSERT cannot be used in a function that returns a value. A call that leaves the output
    // alone yields -99, which matches none of the values compared in these tests.
    SQLSMALLINT shortField(BaseDescriptor* d, SQLSMALLINT rec, SQLSMALLINT field, SQLRETURN expect = SQL_SUCCESS)
    {
        SQLSMALLINT v = -99;
        EXPECT_EQ(d->SQLGetDescFieldW(rec, field, &v, 0, nullptr), expect) << field;
        return v;
    }

    MemoryConnection connection;
    BaseStatement* statement = nullptr;
    BaseAXDWR* explicitDesc = nullptr;
};

TEST_F(DescriptorTest, NewDescriptorsReportTheirDefaults)
{
    EXPECT_EQ(shortField(explicitDesc, 0, SQL_DESC_COUNT), 0);
    EXPECT_EQ(shortField(explicitDesc, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER);
    // The array size is a SQLULEN, so shortField cannot read it. Filling all bytes with 0xFF
    // exposes a write that is too narrow: if only the low 4 of 8 bytes were set to 1, the upper
    // half would stay 0xFFFFFFFF and the comparison with 1 would fail.
    SQLULEN arraySize = 0;
    std::memset(&arraySize, 0xFF, sizeof arraySize);
    EXPECT_EQ(explicitDesc->SQLGetDescFieldW(0, SQL_DESC_ARRAY_SIZE, &arraySize, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(arraySize, 1u);
    // The casts give the list a single element type, since the accessors return pointers to
    // different descriptor classes.
    for (BaseDescriptor* d : {static_cast<BaseDescriptor*>(stmtAccess(statement).ard()), static_cast<BaseDescriptor*>(stmtAccess(statement).apd()),
                              static_cast<BaseDescriptor*>(stmtAccess(statement).ipd())})
        EXPECT_EQ(shortField(d, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_AUTO);
    // Application record 0: SQL_C_DEFAULT, interval precision 2.
    EXPECT_EQ(shortField(stmtAccess(statement).ard(), 0, SQL_DESC_CONCISE_TYPE), SQL_C_DEFAULT);
    // This field is 32 bits wide, unlike the other record fields here, so it is read into a
    // SQLINTEGER rather than through shortField.
    SQLINTEGER leading = 0;
    EXPECT_EQ(stmtAccess(statement).ard()->SQLGetDescFieldW(0, SQL_DESC_DATETIME_INTERVAL_PRECISION, &leading, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(leading, 2);
    EXPECT_EQ(shortField(stmtAccess(statement).ipd(), 0, SQL_DESC_PARAMETER_TYPE), SQL_PARAM_INPUT);
}

TEST_F(DescriptorTest, SettingARecordAboveTheCountCreatesTheRecords)
{
    char buffer[8];
    // Writing to record 5 of an APD with no records raises the count to 5, so records 1 to 4 come
    // into being without being set by anyone. Record 3 is checked below as one of them.
    ASSERT_EQ(stmtAccess(statement).apd()->SQLSetDescFieldW(5, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
    EXPECT_EQ(shortField(stmtAccess(statement).apd(), 0, SQL_DESC_COUNT), 5);
    SQLPOINTER p = nullptr;
    EXPECT_EQ(stmtAccess(statement).apd()->SQLGetDescFieldW(5, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, buffer);
    // Records made on the way carry the application defaults.
    EXPECT_EQ(shortField(stmtAccess(statement).apd(), 3, SQL_DESC_CONCISE_TYPE), SQL_C_DEFAULT);
    // SQL_DESC_COUNT shrinks it again.
    ASSERT_EQ(stmtAccess(statement).apd()->SQLSetDescFieldW(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    EXPECT_EQ(shortField(stmtAccess(statement).apd(), 0, SQL_DESC_COUNT), 2);
}

TEST_F(DescriptorTest, RecordNumbersOutOfRange)
{
    // Two records exist from here on, which makes 3 the first number above the count and 1 a valid
    // record for the header field check further down.
    ASSERT_EQ(explicitDesc->SQLSetDescFieldW(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    // Above the count: no data from SQLGetDescField, 07009 from SQLGetDescRec.
    SQLSMALLINT v = 0;
    EXPECT_EQ(explicitDesc->SQLGetDescFieldW(3, SQL_DESC_CONCISE_TYPE, &v, 0, nullptr), SQL_NO_DATA);
    // Reading past the last record is an end-of-data answer and not an error, so it must leave no
    // diagnostic record behind.
    EXPECT_EQ(explicitDesc->getDiagnostics()->getRecordCount(), 0u);
    EXPECT_EQ(explicitDesc->SQLGetDescRecW(3, nullptr, 0, nullptr, &v, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(firstState(explicitDesc->getDiagnostics()), "07009");
    // Negative numbers fail everywhere.
    EXPECT_EQ(explicitDesc->SQLGetDescFieldW(-1, SQL_DESC_CONCISE_TYPE, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(explicitDesc->getDiagnostics()), "07009");
    EXPECT_EQ(explicitDesc->SQLSetDescFieldW(-1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(1), 0),
              SQL_ERROR);
    EXPECT_EQ(explicitDesc->SQLSetDescRec(-1, SQL_CHAR, 0, 1, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
    // A header field needs record 0; SQL_DESC_ALLOC_TYPE takes any valid record.
    EXPECT_EQ(explicitDesc->SQLGetDescFieldW(1, SQL_DESC_COUNT, &v, 0, nullptr), SQL_ERROR);
    // Record 1 exists, so this 07009 comes from asking for a header field on a non-zero record and
    // not from the range check.
    EXPECT_EQ(firstState(explicitDesc->getDiagnostics()), "07009");
    EXPECT_EQ(shortField(explicitDesc, 1, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER);
    // A negative count is refused and changes nothing.
    EXPECT_EQ(explicitDesc->SQLSetDescFieldW(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(-1), 0), SQL_ERROR);
    EXPECT_EQ(firstState(explicitDesc->getDiagnostics()), "HY024");
    EXPECT_EQ(shortField(explicitDesc, 0, SQL_DESC_COUNT), 2);
}

// One step on a fresh record 1: optionally preset the interval code, set one type field, then
// compare all three type fields with the last three members. A presetCode of 0 means no preset is
// made.
struct TypeCase {
    const char* name;
    SQLSMALLINT presetCode;  // interval code set before
    SQLSMALLINT field;
    SQLSMALLINT value;
    SQLSMALLINT concise;
    SQLSMALLINT verbose;
    SQLSMALLINT code;
};

class DescriptorTypeTest : public DescriptorTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(DescriptorTypeTest, ConciseVerboseAndCodeStayInStep)
{
    const TypeCase& c = GetParam();
    // The same expectations hold for an application descriptor and for the IPD, so the type logic
    // must not differ between the two kinds.
    for (BaseDescriptor* d : {static_cast<BaseDescriptor*>(stmtAccess(statement).ard()), static_cast<BaseDescriptor*>(stmtAccess(statement).ipd())}) {
        if (c.presetCode != 0) {
            ASSERT_EQ(d->SQLSetDescFieldW(1, SQL_DESC_DATETIME_INTERVAL_CODE,
                                          reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(c.presetCode)), 0),
                      SQL_SUCCESS);
        }
        // ODBC passes integer attributes by value in the pointer argument. Going through SQLLEN
        // first widens the 16-bit value to pointer size with its sign kept.
        ASSERT_EQ(d->SQLSetDescFieldW(1, c.field, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(c.value)), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(shortField(d, 1, SQL_DESC_CONCISE_TYPE), c.concise);
        EXPECT_EQ(shortField(d, 1, SQL_DESC_TYPE), c.verbose);
        EXPECT_EQ(shortField(d, 1, SQL_DESC_DATETIME_INTERVAL_CODE), c.code);
    }
}

// The concise type is a base plus the code: 100 + 9 = 109 for intervals, 90 + 2 = 92
// (SQL_TYPE_TIME) for datetimes. Setting the concise type runs this backwards, so 113 yields
// SQL_INTERVAL with code 13. Code 20 names no interval, so the concise type falls back to 101
// while the stored code stays 20. A plain type has the same concise and verbose value and code 0.
INSTANTIATE_TEST_SUITE_P(
    Types, DescriptorTypeTest,
    ::testing::Values(TypeCase{"IntervalFromCode", 9, SQL_DESC_TYPE, SQL_INTERVAL, 109, SQL_INTERVAL, 9},
                      TypeCase{"IntervalBadCode", 20, SQL_DESC_TYPE, SQL_INTERVAL, 101, SQL_INTERVAL, 20},
                      TypeCase{"ConciseInterval", 0, SQL_DESC_CONCISE_TYPE, 113, 113, SQL_INTERVAL, 13},
                      TypeCase{"DatetimeFromCode", 2, SQL_DESC_TYPE, SQL_DATETIME, SQL_TYPE_TIME, SQL_DATETIME, 2},
                      TypeCase{"ConciseTimestamp", 0, SQL_DESC_CONCISE_TYPE, SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
                               SQL_DATETIME, 3},
                      TypeCase{"Plain", 0, SQL_DESC_TYPE, SQL_INTEGER, SQL_INTEGER, SQL_INTEGER, 0}),
    [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

TEST_F(DescriptorTest, CodeChangeMovesTheConciseType)
{
    BaseDescriptor* d = stmtAccess(statement).ard();
    ASSERT_EQ(d->SQLSetDescFieldW(1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_TYPE_DATE), 0),
              SQL_SUCCESS);
    // With the verbose type already SQL_DATETIME, changing only the code recomputes the concise
    // type: 91 (date) becomes 90 + 3 = 93 (timestamp).
    ASSERT_EQ(d->SQLSetDescFieldW(1, SQL_DESC_DATETIME_INTERVAL_CODE, reinterpret_cast<SQLPOINTER>(3), 0),
              SQL_SUCCESS);
    EXPECT_EQ(shortField(d, 1, SQL_DESC_CONCISE_TYPE), SQL_TYPE_TIMESTAMP);
}

TEST_F(DescriptorTest, CharacterTypeSetsLengthOneAndPrecisionZero)
{
    BaseDescriptor* d = explicitDesc;
    // The precision is set to 7 first so that the 0 read at the end can only come from the type
    // change.
    ASSERT_EQ(d->SQLSetDescFieldW(1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS);
    ASSERT_EQ(d->SQLSetDescFieldW(1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CHAR), 0), SQL_SUCCESS);
    SQLLEN length = 0;
    EXPECT_EQ(d->SQLGetDescFieldW(1, SQL_DESC_LENGTH, &length, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(shortField(d, 1, SQL_DESC_PRECISION), 0);
}

// Field × descriptor kind: allowed or refused with its SQLSTATE.
struct KindCase {
    const char* name;
    SQLSMALLINT field;
    bool get;  // else set
    // Expected SQLSTATE for an application descriptor (the ARD), the IRD and the IPD. An entry
    // without a state means the call has to succeed.
    const char* onApp;
    const char* onIrd;
    const char* onIpd;
};

class DescriptorKindTest : public DescriptorTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(DescriptorKindTest, AllowedOrRefused)
{
    const KindCase& c = GetParam();
    // An IRD refuses reads with HY007 until its statement is prepared, and that would hide the
    // per-field answers checked here.
    StmtScenario::inState(statement, KO_STMT_PREPARED);
    const std::pair<BaseDescriptor*, const char*> targets[] = {
        {stmtAccess(statement).ard(), c.onApp}, {stmtAccess(statement).ird(), c.onIrd}, {stmtAccess(statement).ipd(), c.onIpd}};
    for (const auto& t : targets) {
        // The fields read here differ in width, from 16-bit numbers to pointers and text, so one
        // zeroed, 8-byte aligned buffer serves them all. Sets pass a zero value, and each call
        // addresses record 0.
        alignas(8) char value[64] = {};
        SQLRETURN rc;
        if (c.get)
            rc = t.first->SQLGetDescFieldW(0, c.field, value, sizeof value, nullptr);
        else
            rc = t.first->SQLSetDescFieldW(0, c.field, reinterpret_cast<SQLPOINTER>(0), 0);
        const std::string expected = t.second;
        // Success includes SQL_SUCCESS_WITH_INFO, and no diagnostic is examined in that case. A
        // refusal must be SQL_ERROR with the expected state as the first record.
        if (expected.empty()) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << c.field;
        } else {
            EXPECT_EQ(rc, SQL_ERROR) << c.field;
            EXPECT_EQ(firstState(t.first->getDiagnostics()), expected) << c.field;
        }
    }
}

// The tables show which check wins. Reading a field that does not belong to the kind gives HY091,
// as does the unknown id 999. On the IRD a refused write gives HY016 instead, even for 999, so the
// read-only rule comes before the field lookup there. Of the writes listed, the IRD accepts just
// the array status and rows processed pointers.
INSTANTIATE_TEST_SUITE_P(
    Fields, DescriptorKindTest,
    ::testing::Values(KindCase{"GetArraySize", SQL_DESC_ARRAY_SIZE, true, "", "HY091", "HY091"},
                      KindCase{"GetBindType", SQL_DESC_BIND_TYPE, true, "", "HY091", "HY091"},
                      KindCase{"GetRowsProcessed", SQL_DESC_ROWS_PROCESSED_PTR, true, "HY091", "", ""},
                      KindCase{"GetDataPtr", SQL_DESC_DATA_PTR, true, "", "HY091", "HY091"},
                      KindCase{"GetIndicatorPtr", SQL_DESC_INDICATOR_PTR, true, "", "HY091", "HY091"},
                      KindCase{"GetParameterType", SQL_DESC_PARAMETER_TYPE, true, "HY091", "HY091", ""},
                      KindCase{"GetDisplaySize", SQL_DESC_DISPLAY_SIZE, true, "HY091", "", "HY091"},
                      KindCase{"GetTableName", SQL_DESC_TABLE_NAME, true, "HY091", "", "HY091"},
                      KindCase{"GetUnsigned", SQL_DESC_UNSIGNED, true, "HY091", "", ""},
                      KindCase{"GetUnknown", 999, true, "HY091", "HY091", "HY091"},
                      KindCase{"SetArrayStatus", SQL_DESC_ARRAY_STATUS_PTR, false, "", "", ""},
                      KindCase{"SetRowsProcessed", SQL_DESC_ROWS_PROCESSED_PTR, false, "HY091", "", ""},
                      KindCase{"SetConcise", SQL_DESC_CONCISE_TYPE, false, "", "HY016", ""},
                      KindCase{"SetOctetLengthPtr", SQL_DESC_OCTET_LENGTH_PTR, false, "", "HY016", "HY091"},
                      KindCase{"SetBindType", SQL_DESC_BIND_TYPE, false, "", "HY016", "HY091"},
                      KindCase{"SetUnnamed", SQL_DESC_UNNAMED, false, "HY091", "HY016", ""},
                      KindCase{"SetUnknown", 999, false, "HY091", "HY016", "HY091"}),
    [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

TEST_F(DescriptorTest, IrdIsNotReadBeforeTheStatementIsPrepared)
{
    SQLSMALLINT v = 0;
    EXPECT_EQ(stmtAccess(statement).ird()->SQLGetDescFieldW(0, SQL_DESC_COUNT, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(stmtAccess(statement).ird()->getDiagnostics()), "HY007");
    // Copying from an unprepared IRD fails too, and the error is posted on the target, because
    // that is the descriptor the call was made on.
    BaseAXDWR target(&connection);
    EXPECT_EQ(target.SQLCopyDesc(stmtAccess(statement).ird()), SQL_ERROR);
    EXPECT_EQ(firstState(target.getDiagnostics()), "HY007");
    EXPECT_EQ(stmtAccess(statement).ard()->SQLCopyDesc(explicitDesc), SQL_SUCCESS);
    // As a copy target the IRD is refused with HY016 and not HY007: being read-only counts whether
    // or not the statement is prepared.
    EXPECT_EQ(stmtAccess(statement).ird()->SQLCopyDesc(explicitDesc), SQL_ERROR);
    EXPECT_EQ(firstState(stmtAccess(statement).ird()->getDiagnostics()), "HY016");
    EXPECT_EQ(stmtAccess(statement).ird()->SQLSetDescRec(1, SQL_CHAR, 0, 1, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(stmtAccess(statement).ird()->getDiagnostics()), "HY016");
}

// An IRD with three columns described by hand.
class IrdTest : public DescriptorTest {
protected:
    // The base setup has to run first, since it creates the statement. Records must also exist
    // before getRecord is used, hence setCount(3). Record 1 gets names, a type and lengths, while
    // record 3 keeps its defaults and so serves as the column without a name.
    void SetUp() override
    {
        DescriptorTest::SetUp();
        StmtScenario::inState(statement, KO_STMT_PREPARED);
        ASSERT_EQ(stmtAccess(statement).ird()->setCount(3), 0);
        rec1 = static_cast<BaseIRDRecord*>(stmtAccess(statement).ird()->getRecord(1));
        rec3 = static_cast<BaseIRDRecord*>(stmtAccess(statement).ird()->getRecord(3));
        rec1->name = koDupTextW(reinterpret_cast<const KoWChar*>(u"alias"));
        rec1->baseColumnName = koDupTextW(reinterpret_cast<const KoWChar*>(u"base"));
        rec1->setType(SQL_VARCHAR);
        rec1->length = 30;
        rec1->octetLength = 30;
        rec1->tableName = koDupTextW(reinterpret_cast<const KoWChar*>(u"orders"));
    }
    // Reads a text field of the IRD into a buffer said to be bufferLength bytes long, and checks
    // the return code and the reported length, which is also in bytes. The array holds 40 units,
    // so 80 is the largest length a caller may pass.
    std::u16string textField(SQLSMALLINT rec, SQLSMALLINT field, SQLINTEGER bufferLength, SQLRETURN expectRc,
                             SQLINTEGER expectLength)
    {
        char16_t buffer[40];
        // The 0xFF fill lets the loop below detect stray writes, and the length of -7 shows
        // whether the call reported one at all.
        std::memset(buffer, 0xFF, sizeof buffer);
        SQLINTEGER length = -7;
        EXPECT_EQ(stmtAccess(statement).ird()->SQLGetDescFieldW(rec, field, buffer, bufferLength, &length), expectRc);
        EXPECT_EQ(length, expectLength);
        // Nothing written past the buffer.
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
        for (size_t i = static_cast<size_t>(bufferLength > 0 ? bufferLength : 0); i < sizeof buffer; ++i)
            EXPECT_EQ(bytes[i], 0xFF) << "byte " << i;
        // Below 2 bytes there is no room even for a terminator, so the buffer cannot be read as a
        // string. In the other cases the conversion relies on the call having terminated the text.
        return bufferLength >= 2 ? std::u16string(buffer) : std::u16string();
    }
    BaseIRDRecord* rec1 = nullptr;
    BaseIRDRecord* rec3 = nullptr;
};

TEST_F(IrdTest, TextFieldsTruncateAndReportTheFullLength)
{
    // Lengths are in bytes without the terminator, so the five characters of "alias" report 10
    // however small the buffer is.
    EXPECT_EQ(textField(1, SQL_DESC_NAME, 80, SQL_SUCCESS, 10), u"alias");
    // 6 bytes hold three units, two characters plus the terminator, which leaves "al".
    EXPECT_EQ(textField(1, SQL_DESC_NAME, 6, SQL_SUCCESS_WITH_INFO, 10), u"al");
    EXPECT_EQ(firstState(stmtAccess(statement).ird()->getDiagnostics()), "01004");
    // 12 bytes is the exact fit, 10 for the text and 2 for the terminator. One byte less leaves
    // five whole units, so the text is cut to "alia" and the odd byte goes unused.
    EXPECT_EQ(textField(1, SQL_DESC_NAME, 12, SQL_SUCCESS, 10), u"alias");
    EXPECT_EQ(textField(1, SQL_DESC_NAME, 11, SQL_SUCCESS_WITH_INFO, 10), u"alia");
    EXPECT_EQ(textField(1, SQL_DESC_TABLE_NAME, 80, SQL_SUCCESS, 12), u"orders");
    // The fixture sets only tableName, so the 12 bytes reported here show that the base table name
    // falls back to it.
    EXPECT_EQ(textField(1, SQL_DESC_BASE_TABLE_NAME, 4, SQL_SUCCESS_WITH_INFO, 12), u"o");
    // The label falls back to the name.
    EXPECT_EQ(textField(1, SQL_DESC_LABEL, 80, SQL_SUCCESS, 10), u"alias");
    // A zero-length buffer is a way to ask for the size: nothing is written, the call warns, and
    // the full length of 10 still comes back.
    textField(1, SQL_DESC_NAME, 0, SQL_SUCCESS_WITH_INFO, 10);
}

TEST_F(IrdTest, UnnamedColumnNameByWorkaround)
{
    EXPECT_EQ(textField(3, SQL_DESC_NAME, 80, SQL_SUCCESS, 0), u"");
    EXPECT_EQ(shortField(stmtAccess(statement).ird(), 3, SQL_DESC_UNNAMED), SQL_UNNAMED);
    EXPECT_EQ(shortField(stmtAccess(statement).ird(), 1, SQL_DESC_UNNAMED), SQL_NAMED);
    // The option is looked up when the field is read, so it takes effect on columns already
    // described. The made-up name is "C" plus the record number, "C3" for record 3, which is 4
    // bytes.
    ConnAccess::settings(connection).workarounds |= 0x40;
    EXPECT_EQ(textField(3, SQL_DESC_NAME, 80, SQL_SUCCESS, 4), u"C3");
}

TEST_F(IrdTest, RecordReadPrefersTheBaseColumnName)
{
    // Unlike SQLGetDescFieldW, this call counts in characters: the buffer size is 16 units and
    // "base" reports 4. It also returns the base column name where SQL_DESC_NAME gives "alias" for
    // the same record.
    SQLWCHAR name[16];
    SQLSMALLINT nameLength = 0, type = 0, sub = -1, precision = -1, scale = -1, nullable = -1;
    SQLLEN length = 0;
    ASSERT_EQ(stmtAccess(statement).ird()->SQLGetDescRecW(1, name, 16, &nameLength, &type, &sub, &length, &precision, &scale,
                                             &nullable),
              SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"base");
    EXPECT_EQ(nameLength, 4);
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(length, 30);
    // Truncated to bufferLength - 1 characters.
    ASSERT_EQ(stmtAccess(statement).ird()->SQLGetDescRecW(1, name, 3, &nameLength, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr),
              SQL_SUCCESS_WITH_INFO);
    // A size of 3 leaves two characters and the terminator, while the reported length remains the
    // full 4. The null outputs in this call are simply skipped.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"ba");
    EXPECT_EQ(nameLength, 4);
}

TEST_F(IrdTest, WritesOnlyTheStatusAndRowsProcessedPointers)
{
    SQLUSMALLINT status[4];
    EXPECT_EQ(stmtAccess(statement).ird()->SQLSetDescFieldW(0, SQL_DESC_ARRAY_STATUS_PTR, status, 0), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).ird()->SQLSetDescFieldW(1, SQL_DESC_NAME, const_cast<char16_t*>(u"x"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(stmtAccess(statement).ird()->getDiagnostics()), "HY016");
}

TEST_F(DescriptorTest, ParameterNameAndDataPointerCheck)
{
    BaseDescriptor* d = stmtAccess(statement).ipd();
    // The length passed when setting a name counts characters here, so 3 keeps "@p1" out of
    // "@p1xyz". Reading it back takes the buffer size in bytes.
    ASSERT_EQ(d->SQLSetDescFieldW(1, SQL_DESC_NAME, const_cast<char16_t*>(u"@p1xyz"), 3), SQL_SUCCESS);
    char16_t buffer[8];
    SQLINTEGER length = 0;
    ASSERT_EQ(d->SQLGetDescFieldW(1, SQL_DESC_NAME, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(buffer), u"@p1");
    EXPECT_EQ(d->SQLSetDescFieldW(1, SQL_DESC_NAME, nullptr, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(d->getDiagnostics()), "07009");
    // The consistency check: no type yet, then a type; nothing is stored.
    char data[4];
    // Record 1 has a name but no type so far, so the check that a data pointer triggers fails with
    // HY021.
    EXPECT_EQ(d->SQLSetDescFieldW(1, SQL_DESC_DATA_PTR, data, 0), SQL_ERROR);
    EXPECT_EQ(firstState(d->getDiagnostics()), "HY021");
    ASSERT_EQ(d->SQLSetDescFieldW(1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_INTEGER), 0), SQL_SUCCESS);
    EXPECT_EQ(d->SQLSetDescFieldW(1, SQL_DESC_DATA_PTR, data, 0), SQL_SUCCESS);
    // On an IPD a data pointer only asks for the consistency check, so even a successful call
    // leaves dataPtr null.
    EXPECT_EQ(d->getRecord(1)->dataPtr, nullptr);
    // Precision and scale of a parameter are reported as bound.
    ASSERT_EQ(d->SQLSetDescRec(2, SQL_DECIMAL, 0, 8, 10, 2, data, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(shortField(d, 2, SQL_DESC_PRECISION), 10);
    EXPECT_EQ(shortField(d, 2, SQL_DESC_SCALE), 2);
    // SQLSetDescRec follows the same rule: the non-null buffer is accepted and checked, but not
    // kept.
    EXPECT_EQ(d->getRecord(2)->dataPtr, nullptr);
}

TEST_F(DescriptorTest, SetDescRecOnTheImplicitApdRecordZeroIsRefused)
{
    // Record 0 of the implicit APD is refused with 07009, whereas the explicit descriptor accepts
    // the very same call.
    EXPECT_EQ(stmtAccess(statement).apd()->SQLSetDescRec(0, SQL_C_LONG, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(stmtAccess(statement).apd()->getDiagnostics()), "07009");
    EXPECT_EQ(explicitDesc->SQLSetDescRec(0, SQL_C_LONG, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
}

TEST_F(DescriptorTest, CopyBetweenApplicationDescriptors)
{
    char data[16];
    SQLLEN indicator = 0, offset = 4;
    SQLUSMALLINT status[2];
    // Setting record 2 brings the count to 2, and the string length and indicator pointers
    // deliberately share one variable.
    ASSERT_EQ(explicitDesc->SQLSetDescRec(2, SQL_C_CHAR, 0, 16, 0, 0, data, &indicator, &indicator), SQL_SUCCESS);
    ASSERT_EQ(explicitDesc->SQLSetDescFieldW(0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(explicitDesc->SQLSetDescFieldW(0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    ASSERT_EQ(explicitDesc->SQLSetDescFieldW(0, SQL_DESC_ARRAY_STATUS_PTR, status, 0), SQL_SUCCESS);
    BaseAXD* ard = stmtAccess(statement).ard();
    // The statement is entered as already checked against the ARD so that the last expectation can
    // show that a copy drops such entries. If it stayed, bindings from before the copy would still
    // count as checked.
    ASSERT_EQ(ard->addStmtBound(statement), 0);
    ASSERT_EQ(ard->SQLCopyDesc(explicitDesc), SQL_SUCCESS);
    EXPECT_EQ(ard->getCount(), 2);
    EXPECT_EQ(ard->getRecord(2)->dataPtr, data);
    EXPECT_EQ(ard->getRecord(2)->indicatorPtr, &indicator);
    EXPECT_EQ(ard->getRecord(2)->conciseType, SQL_C_CHAR);
    EXPECT_EQ(ard->getRecord(2)->octetLength, 16);
    EXPECT_EQ(ard->bindOffsetPtr, &offset);
    EXPECT_EQ(ard->arraySize, 2u);
    EXPECT_EQ(ard->arrayStatusPtr, status);
    EXPECT_EQ(ard->isStmtBound(statement), 0);
}

TEST_F(DescriptorTest, CopyFromTheIrdTakesTypesButNotBuffersOrNames)
{
    StmtScenario::inState(statement, KO_STMT_PREPARED);
    ASSERT_EQ(stmtAccess(statement).ird()->setCount(1), 0);
    BaseRecord* column = stmtAccess(statement).ird()->getRecord(1);
    column->setType(SQL_TYPE_TIMESTAMP);
    // A scale of -1 on the column must arrive as 0 in the target, while the precision of 23 is
    // carried over unchanged.
    column->scale = -1;
    column->precision = 23;
    column->name = koDupTextW(reinterpret_cast<const KoWChar*>(u"ts"));
    char data[8];
    SQLLEN indicator = 0;
    // The target is bound before the copy. Its own data and indicator pointers have to survive,
    // since an IRD has no application buffers to offer in their place.
    ASSERT_EQ(explicitDesc->SQLSetDescRec(1, SQL_C_CHAR, 0, 8, 0, 0, data, nullptr, &indicator), SQL_SUCCESS);
    ASSERT_EQ(explicitDesc->SQLCopyDesc(stmtAccess(statement).ird()), SQL_SUCCESS);
    BaseRecord* rec = explicitDesc->getRecord(1);
    EXPECT_EQ(rec->type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(rec->conciseType, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(rec->scale, 0);
    EXPECT_EQ(rec->precision, 23);
    EXPECT_EQ(rec->dataPtr, data);
    EXPECT_EQ(rec->indicatorPtr, &indicator);
    EXPECT_EQ(rec->name, nullptr);
}

TEST_F(DescriptorTest, CopyBetweenParameterDescriptorsKeepsNamesAndTypes)
{
    BaseDescriptor* source = stmtAccess(statement).ipd();
    ASSERT_EQ(source->SQLSetDescFieldW(1, SQL_DESC_NAME, const_cast<char16_t*>(u"p"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(source->SQLSetDescFieldW(1, SQL_DESC_PARAMETER_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_OUTPUT), 0),
              SQL_SUCCESS);
    // Setting the type, precision and scale after the name and direction must not reset those two,
    // as the checks on the copy show.
    ASSERT_EQ(source->SQLSetDescRec(1, SQL_NUMERIC, 0, 0, 12, 4, nullptr, nullptr, nullptr), SQL_SUCCESS);
    ASSERT_EQ(stmtAccess(statement).describeIpd()->SQLCopyDesc(source), SQL_SUCCESS);
    auto* rec = static_cast<BaseIPDRecord*>(stmtAccess(statement).describeIpd()->getRecord(1));
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(rec->name)), u"p");
    EXPECT_EQ(rec->parameterType, SQL_PARAM_OUTPUT);
    // For a parameter, precision and scale land in the bound fields, so NUMERIC(12, 4) is looked
    // up there after the copy. The parameter number equals the record number.
    EXPECT_EQ(rec->boundPrecision, 12);
    EXPECT_EQ(rec->boundScale, 4);
    EXPECT_EQ(rec->paramNumber, 1);
}

TEST_F(DescriptorTest, FreeingAnAttachedDescriptorRestoresTheImplicitOnes)
{
    // One explicit descriptor is attached in both roles, so freeing it has to restore the row and
    // the parameter side together.
    ASSERT_EQ(statement->hooks->setStmtOption(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<SQLULEN>(explicitDesc), 0), 0);
    ASSERT_EQ(statement->hooks->setStmtOption(SQL_ATTR_APP_PARAM_DESC, reinterpret_cast<SQLULEN>(explicitDesc), 0), 0);
    ASSERT_EQ(stmtAccess(statement).ard(), explicitDesc);
    ASSERT_EQ(stmtAccess(statement).apd(), explicitDesc);
    // The attach marks the bindings changed; the mark asked below is the free's.
    Marks seen;
    seen.bindOff = KO_BIND_BINDINGS_CHANGED;
    StmtScenario::marked(statement, seen);
    // An implicit descriptor belongs to its statement and cannot be freed by the application,
    // hence HY017.
    EXPECT_EQ(stmtAccess(statement).implicitArd()->SQLFreeDesc(), SQL_ERROR);
    EXPECT_EQ(firstState(stmtAccess(statement).implicitArd()->getDiagnostics()), "HY017");
    ASSERT_EQ(explicitDesc->SQLFreeDesc(), SQL_SUCCESS);
    // SQLFreeDesc does not destroy the object, so the caller deletes it afterwards. By then it has
    // to be off the connection's list, which the count of 0 at the end confirms, or the connection
    // would delete it a second time.
    delete explicitDesc;
    EXPECT_EQ(stmtAccess(statement).ard(), stmtAccess(statement).implicitArd());
    EXPECT_EQ(stmtAccess(statement).apd(), stmtAccess(statement).implicitApd());
    EXPECT_NE(stmtAccess(statement).bindFlags() & 0x2, 0u);
    EXPECT_EQ(connection.descriptorList().count(), 0);
}

TEST_F(DescriptorTest, ChangingAnApplicationRecordForgetsTheCheckedStatements)
{
    BaseAXD* ard = stmtAccess(statement).ard();
    BaseStatement* others[20];
    for (auto& s : others)
        s = reinterpret_cast<BaseStatement*>(&s);  // distinct addresses, never dereferenced
    for (auto* s : others)
        ASSERT_EQ(ard->addStmtBound(s), 0);
    // The lookup runs in a loop of its own so that it proves the earlier entries are still there
    // after all 20 have been added.
    for (auto* s : others)
        EXPECT_EQ(ard->isStmtBound(s), 1);
    EXPECT_EQ(ard->isStmtBound(statement), 0);
    // A change to the octet length affects how data is bound, so it forgets every checked
    // statement at once and marks the record as changed.
    ASSERT_EQ(ard->SQLSetDescFieldW(1, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
    EXPECT_EQ(ard->isStmtBound(others[0]), 0);
    EXPECT_EQ(ard->getRecord(1)->bindingChanged, 1);
    // Nullability is no binding change.
    ASSERT_EQ(ard->addStmtBound(statement), 0);
    ASSERT_EQ(ard->SQLSetDescFieldW(1, SQL_DESC_NULLABLE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    EXPECT_EQ(ard->isStmtBound(statement), 1);
}

TEST_F(DescriptorTest, InternalRowStatusArray)
{
    BaseIRD* ird = stmtAccess(statement).ird();
    // The second argument decides whether existing entries are kept. With 0 every entry starts as
    // SQL_ROW_NOROW.
    ASSERT_EQ(ird->resizeInternalArrayStatusPtr(3, 0), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ird->rowStatusArray[i], SQL_ROW_NOROW);
    ird->rowStatusArray[0] = SQL_ROW_SUCCESS;
    ird->rowStatusArray[1] = SQL_ROW_ERROR;
    // Growing from 3 to 70 with the keep flag preserves the two statuses set above and fills the
    // new tail, up to index 69, with SQL_ROW_NOROW.
    ASSERT_EQ(ird->resizeInternalArrayStatusPtr(70, 1), 0);
    EXPECT_EQ(ird->rowStatusArray[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(ird->rowStatusArray[1], SQL_ROW_ERROR);
    EXPECT_EQ(ird->rowStatusArray[69], SQL_ROW_NOROW);
    // Without the flag, shrinking resets the entries that remain as well: index 0 held
    // SQL_ROW_SUCCESS and now reads SQL_ROW_NOROW.
    ASSERT_EQ(ird->resizeInternalArrayStatusPtr(2, 0), 0);
    EXPECT_EQ(ird->rowStatusArray[0], SQL_ROW_NOROW);
    EXPECT_EQ(ird->rowStatusCount, 2u);
}

} // namespace
