// CatalogRemarksColumnSize and CatalogRemarksDataType through the unixODBC
// manager: the REMARKS column of SQLTables, SQLColumns, SQLProcedures and
// SQLProcedureColumns described as the keys ask, the other columns as before,
// the rows still read, and a later connect without the keys back to the
// standard description.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <string>

#include "dm_fixture.h"

namespace {

SQLCHAR* T(const char* text) { return (SQLCHAR*)const_cast<char*>(text); }

enum Function { TABLES, COLUMNS, PROCEDURES, PROCEDURE_COLUMNS };

struct CatalogCall {
    Function function;
    const char* name;
    SQLUSMALLINT remarks;  // REMARKS, from 1
};

const CatalogCall kCalls[] = {
    {TABLES, "SQLTables", 5},
    {COLUMNS, "SQLColumns", 12},
    {PROCEDURES, "SQLProcedures", 7},
    {PROCEDURE_COLUMNS, "SQLProcedureColumns", 13},
};

struct RemarksCase {
    const char* label;
    const char* keys;      // appended to the connection string
    SQLSMALLINT type;      // REMARKS as described
    SQLULEN size;
};

const RemarksCase kCases[] = {
    // The driver describes its catalog texts as wide ones.
    {"Unset", "", SQL_WVARCHAR, 254},
    {"Size", ";CatalogRemarksColumnSize=1024", SQL_WVARCHAR, 1024},
    {"LongType", ";CatalogRemarksDataType=-1", SQL_WLONGVARCHAR, 254},
    {"FixedType", ";CatalogRemarksDataType=1", SQL_WCHAR, 254},
    {"BothByAlias", ";CRCS=2000;CRDT=-9", SQL_WVARCHAR, 2000},
    {"ZeroMeansNone", ";CatalogRemarksColumnSize=0;CatalogRemarksDataType=0", SQL_WVARCHAR, 254},
};

class CatalogRemarks : public dmfixture::StandInTest, public ::testing::WithParamInterface<RemarksCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY, {"--seed-demo"}); }
    void SetUp() override {}

    void open(const std::string& keys)
    {
        freeHandles();
        ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, keys));
    }
    void run(const std::string& sql)
    {
        SQLHSTMT h = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h)));
        const SQLRETURN rc = SQLExecDirect(h, T(sql.c_str()), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << diag(SQL_HANDLE_STMT, h);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    // The procedure tables the stand-in answers SQLProcedures from.
    void seedProcedures()
    {
        run("CREATE TABLE IF NOT EXISTS standin_procedures (name TEXT, num_input INTEGER, num_output INTEGER, "
            "remarks TEXT, type INTEGER)");
        run("CREATE TABLE IF NOT EXISTS standin_procedure_columns (procedure TEXT, column_name TEXT, "
            "column_type INTEGER, data_type INTEGER, type_name TEXT, ordinal INTEGER)");
        run("DELETE FROM standin_procedures");
        run("DELETE FROM standin_procedure_columns");
        run("INSERT INTO standin_procedures VALUES ('r_proc', 1, 0, 'remarked procedure', 1)");
        run("INSERT INTO standin_procedure_columns VALUES ('r_proc', 'a', 1, 4, 'INTEGER', 0)");
    }
    SQLRETURN call(Function f)
    {
        switch (f) {
        case TABLES: return SQLTables(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, nullptr, 0);
        case COLUMNS: return SQLColumns(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, nullptr, 0);
        case PROCEDURES: return SQLProcedures(stmt, nullptr, 0, nullptr, 0, T("r_proc"), SQL_NTS);
        default: return SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, T("r_proc"), SQL_NTS, nullptr, 0);
        }
    }
    // Type and size of column n of the open result.
    void describe(SQLUSMALLINT n, std::string* name, SQLSMALLINT* type, SQLULEN* size)
    {
        SQLCHAR text[64] = {};
        SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, n, text, sizeof text, &nameLength, type, size, &digits,
                                              &nullable))
            << diag(SQL_HANDLE_STMT, stmt);
        *name = reinterpret_cast<char*>(text);
    }
    // Checks every catalog call against the case; remarksOfProcedure: the
    // REMARKS text SQLProcedures reads back.
    void checkCalls(const RemarksCase& c)
    {
        for (const CatalogCall& k : kCalls) {
            SCOPED_TRACE(k.name);
            ASSERT_TRUE(SQL_SUCCEEDED(call(k.function))) << diag(SQL_HANDLE_STMT, stmt);
            std::string name;
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            ASSERT_NO_FATAL_FAILURE(describe(k.remarks, &name, &type, &size));
            EXPECT_EQ("REMARKS", name);
            EXPECT_EQ(c.type, type);
            EXPECT_EQ(c.size, size);
            // The column before REMARKS keeps its own description.
            ASSERT_NO_FATAL_FAILURE(describe(3, &name, &type, &size));
            EXPECT_EQ(SQL_WVARCHAR, type) << name;
            EXPECT_EQ(128u, size) << name;
            // The rows are read through the described type.
            SQLRETURN rc = SQLFetch(stmt);
            ASSERT_EQ(SQL_SUCCESS, rc) << diag(SQL_HANDLE_STMT, stmt);
            SQLCHAR remarks[64] = {};
            SQLLEN length = 0;
            rc = SQLGetData(stmt, k.remarks, SQL_C_CHAR, remarks, sizeof remarks, &length);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, stmt);
            if (k.function == PROCEDURES)
                EXPECT_EQ("remarked procedure", std::string(reinterpret_cast<char*>(remarks)));
            else
                EXPECT_EQ(SQL_NULL_DATA, length);
            SQLCloseCursor(stmt);
        }
    }
};

TEST_P(CatalogRemarks, RemarksDescribedAsTheKeysAsk)
{
    ASSERT_NO_FATAL_FAILURE(open(GetParam().keys));
    ASSERT_NO_FATAL_FAILURE(seedProcedures());
    checkCalls(GetParam());
}

// The overrides belong to the connect that read them: the same handle
// connected again without the keys describes REMARKS as standard.
TEST_P(CatalogRemarks, NextConnectWithoutTheKeysDescribesTheStandard)
{
    ASSERT_NO_FATAL_FAILURE(open(GetParam().keys));
    ASSERT_NO_FATAL_FAILURE(seedProcedures());
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc)));
    ASSERT_NO_FATAL_FAILURE(connectWithStatement());
    checkCalls(kCases[0]);
}

INSTANTIATE_TEST_SUITE_P(Keys, CatalogRemarks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RemarksCase>& p) { return p.param.label; });

}  // namespace

#endif
