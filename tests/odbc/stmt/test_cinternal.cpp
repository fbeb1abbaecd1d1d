// Application values converted into the internal type of a parameter or a
// result column by the statement's two record-reading forms: the C type and
// precisions from the application record, the SQL type, sizes and code page
// from the implementation record, SQL_C_CHAR text in the application's code
// page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "odbc/convert/valtypes.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/diag/odbcstate.h"
#include "rows_statement.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "stmt_test_util.h"
#include "test_error_scope.h"
#include "test_statement_hooks.h"

namespace {

// Two capital digits for each byte, high half first and in memory order: the four bytes 2A 00 00
// 00 give "2A000000". A length of zero or less gives an empty string.
std::string hex(const void* data, std::int64_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::int64_t i = 0; i < n; ++i) {
        // Read as unsigned so that a byte such as 0xE9 yields the indexes 14 and 9; a signed char
        // could shift to a negative index.
        const unsigned char c = static_cast<const unsigned char*>(data)[i];
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class CToInternal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A Windows-1252 application.
        ConnAccess::settings(connection).IANAAppCodePage = 2252;
        ConnAccess::settings(connection).appCodePageGiven = true;
        // One byte for each character, as in Windows-1252. The three settings are in place before
        // the statement is created and initialized.
        ConnAccess::settings(connection).appMaxCharSize = 1;
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    // The number of the first error posted, 0 for none.
    static int firstError(ErrorListScope& errors)
    {
        // Warnings are passed over, so a warning posted ahead of the error does not hide the
        // number a case expects.
        for (KoSize i = 0; i < errors.count(); ++i)
            if (!errors.list().getErrorAt(i)->isWarning())
                return errors.list().getErrorAt(i)->getOdbcErrorNumber();
        return 0;
    }

    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
};

// A parameter conversion: cType, value and apdScale describe the application's side; sqlType, size
// and digits the SQL side. A case with a non-zero error is checked by its number alone, and its
// result stays empty.
struct ParamCase {
    const char* name;
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    std::string value;  // the application's bytes
    SQLSMALLINT apdScale;
    int target;         // internal type asked for
    int error;          // ODBC error number, 0 for success
    std::string result; // hexadecimal, on success
};

// The magnitude is copied into the low bytes of val, which ODBC keeps least significant first:
// 12345 is 0x3039 and gives 39 30 on a little-endian machine. Bytes left over must be zero, as
// they count as higher digits, hence the memset. Sign 1 means positive, and precision 10 covers
// the largest 32-bit value, 4294967295.
SQL_NUMERIC_STRUCT numeric(std::uint32_t magnitude, SQLSCHAR scale)
{
    SQL_NUMERIC_STRUCT n;
    std::memset(&n, 0, sizeof n);
    n.sign = 1;
    n.scale = scale;
    n.precision = 10;
    std::memcpy(n.val, &magnitude, sizeof magnitude);
    return n;
}

// The length is given explicitly because the raw bytes of a number can contain zeros, at which a
// plain C string would stop.
std::string bytesOf(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// Its own scale is 0, so only the record's scale of 2 can turn 12345 into 123.45. It must stay
// above kParams, which copies its bytes when it is initialized, and variables of one file are
// initialized in order of definition.
const SQL_NUMERIC_STRUCT kNumeric = numeric(12345, 0);
const SQLINTEGER kThreeHundred = 300;

// In the first case 0xE9 becomes C3 A9 and 0x80, the euro sign in Windows-1252, becomes E2 82 AC.
// The second spells "123.45". The third puts 300 into a TINYINT, and the last puts four characters
// into a CHAR(3).
const ParamCase kParams[] = {
    // Text in the application's page reaches the service's page.
    {"CharInTheApplicationsPage", SQL_C_CHAR, SQL_VARCHAR, 10, 0, "\xE9\x80", 0, KO_IT_CHAR, 0, "C3A9E282AC"},
    // The scale of a numeric parameter is its application record's.
    {"NumericScaleFromTheRecord", SQL_C_NUMERIC, SQL_DECIMAL, 10, 2, bytesOf(&kNumeric, sizeof kNumeric), 2,
     KO_IT_CHAR, 0, "3132332E3435"},
    {"OutOfTheColumnsRange", SQL_C_SLONG, SQL_TINYINT, 3, 0, bytesOf(&kThreeHundred, 4), 0, KO_IT_INTEGER,
     ODBC_22003, ""},
    {"LongerThanTheColumn", SQL_C_CHAR, SQL_CHAR, 3, 0, "abcd", 0, KO_IT_CHAR, ODBC_22001, ""},
};

class ParameterForm : public CToInternal, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ParameterForm, ReadsTheParametersRecords)
{
    const ParamCase& c = GetParam();
    StmtScenario::prepared(stmt, {1});
    // A local copy, because SQLBindParameter takes a pointer to non-const data and the case is
    // const.
    std::string value = c.value;
    SQLLEN indicator = static_cast<SQLLEN>(value.size());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindParameter(1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.digits, &value[0],
                                                  static_cast<SQLLEN>(value.size()), &indicator));
    // SQLBindParameter has no argument for the application's scale, its digits being those of the
    // SQL type, so the scale is written into the record once the bind has filled it.
    static_cast<BaseAXDRecord*>(stmtAccess(stmt).apd()->getRecord(1))->scale = c.apdScale;
    ErrorListScope errors;
    unsigned char target[64];
    std::int64_t produced = -1;
    // This form is given no C type: it gets it from the record bound above, by parameter number.
    const int rc = stmt->framework()->convertCToInternal(1, value.data(), static_cast<std::int64_t>(value.size()), c.target,
                                            target, &produced, sizeof target);
    // A failure is a return of 1 with the reason in the error list; the target and the produced
    // length are not looked at.
    if (c.error != 0) {
        EXPECT_EQ(1, rc);
        EXPECT_EQ(c.error, firstError(errors)) << errors.lastText();
        return;
    }
    ASSERT_EQ(0, rc) << errors.lastText();
    // The produced length counts bytes. It starts at -1, for which hex returns an empty string, so
    // a length never set fails the comparison.
    EXPECT_EQ(c.result, hex(target, produced));
}

INSTANTIATE_TEST_SUITE_P(Cases, ParameterForm, ::testing::ValuesIn(kParams),
                         [](const ::testing::TestParamInfo<ParamCase>& i) { return std::string(i.param.name); });

// A column conversion. Unlike a parameter case it names no internal type to ask for: internalType
// is the answer expected from the conversion.
struct ColumnCase {
    const char* name;
    SQLUSMALLINT column;
    SQLSMALLINT cType;
    std::string value;
    int internalType;  // what the column's SQL type calls for
    int error;
    std::string result;  // hexadecimal
};

// Both must be defined before kColumns, whose initialization reads their bytes.
const SQLINTEGER kSeven = 7;
const double kOneAndAHalf = 1.5;

// Text "42" becomes the integer 0x2A, and the integer 7 the one character 0x37. The 0x80 case
// shows that text for a column also goes through the application's code page. Column 4 lies past
// the three columns of the test's table.
const ColumnCase kColumns[] = {
    {"TextIntoAnInteger", 1, SQL_C_CHAR, "42", KO_IT_INTEGER, 0, hex("\x2A\0\0\0", 4)},
    {"IntegerIntoText", 2, SQL_C_SLONG, bytesOf(&kSeven, 4), KO_IT_CHAR, 0, "37"},
    {"PageTextIntoText", 2, SQL_C_CHAR, "\x80", KO_IT_CHAR, 0, "E282AC"},
    {"TextIntoADouble", 3, SQL_C_CHAR, "1.5", KO_IT_DOUBLE, 0, hex(&kOneAndAHalf, 8)},
    {"NoSuchColumn", 4, SQL_C_CHAR, "1", KO_IT_CHAR, ODBC_07009, ""},
};

class ColumnForm : public CToInternal, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(ColumnForm, TakesTheColumnsInternalType)
{
    const ColumnCase& c = GetParam();
    MemTable t;
    // Columns are numbered from 1 in this order: integer, text of 5, double. The numbers in
    // kColumns rely on it.
    t.columns = {{SQL_INTEGER, 10}, {SQL_VARCHAR, 5}, {SQL_DOUBLE, 15}};
    ASSERT_EQ(0, stmt->open(t));
    ErrorListScope errors;
    unsigned char target[64];
    std::int64_t produced = -1;
    std::int32_t internalType = -1;
    // In this form the caller passes the C type and gets the internal type back through a pointer,
    // since the column decides it. No column is bound here; the open result alone describes them.
    const int rc = stmt->framework()->convertCToInternal(c.column, c.cType, c.value.data(), static_cast<std::int64_t>(c.value.size()),
                                            target, &internalType, &produced, sizeof target);
    if (c.error != 0) {
        EXPECT_EQ(1, rc);
        EXPECT_EQ(c.error, firstError(errors));
        return;
    }
    ASSERT_EQ(0, rc) << errors.lastText();
    EXPECT_EQ(c.internalType, internalType);
    EXPECT_EQ(c.result, hex(target, produced));
}

INSTANTIATE_TEST_SUITE_P(Cases, ColumnForm, ::testing::ValuesIn(kColumns),
                         [](const ::testing::TestParamInfo<ColumnCase>& i) { return std::string(i.param.name); });

}  // namespace
