// SQLDescribeParam of procedure calls whose parameters the driver leaves to
// the catalog, through the unixODBC driver manager and the test copy of the
// driver (MemoryDSN with TestProcCatalog=1: its procedure columns come from
// a table in arrival order, which the catalog layer sorts).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "dm_memory_fixture.h"

namespace {

class ProcDescribeDm : public MemoryDsnTest {
protected:
    std::string connectionString() const override { return "DSN=MemoryDSN;TestProcCatalog=1"; }
    void prepare(const char* sql)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS)) << diag(SQL_HANDLE_STMT, stmt);
    }
    SQLRETURN describe(SQLUSMALLINT p)
    {
        type = 0;
        size = 0;
        digits = -1;
        nullable = -1;
        return SQLDescribeParam(stmt, p, &type, &size, &digits, &nullable);
    }

    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
};

struct DmDescribeCase {
    const char* name;
    const char* sql;
    SQLUSMALLINT parameter;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT nullable;
};

class DmProcDescribe : public ProcDescribeDm, public ::testing::WithParamInterface<DmDescribeCase> {};

TEST_P(DmProcDescribe, TheCatalogDescribesTheMarker)
{
    const DmDescribeCase& c = GetParam();
    prepare(c.sql);
    ASSERT_EQ(SQL_SUCCESS, describe(c.parameter)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(c.nullable, nullable);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DmProcDescribe,
    ::testing::Values(DmDescribeCase{"FirstOfTwo", "{call add_order(?, ?)}", 1, SQL_INTEGER, 10, SQL_NO_NULLS},
                      DmDescribeCase{"SecondOfTwo", "{call add_order(?, ?)}", 2, SQL_VARCHAR, 40, SQL_NULLABLE},
                      // After a literal: the marker is the second argument.
                      DmDescribeCase{"MarkerAfterALiteral", "{call add_order(7, ?)}", 1, SQL_VARCHAR, 40,
                                     SQL_NULLABLE},
                      // A "?" before CALL is the return value.  The catalog derives a
                      // DOUBLE's size in bits (ReportBinaryPrecision is on by default).
                      DmDescribeCase{"ReturnValue", "{? = call total(?)}", 1, SQL_DOUBLE, 53, SQL_NULLABLE},
                      DmDescribeCase{"AfterTheReturnValue", "{? = call total(?)}", 2, SQL_BIGINT, 19,
                                     SQL_NO_NULLS}),
    [](const ::testing::TestParamInfo<DmDescribeCase>& i) { return std::string(i.param.name); });

struct DmRefusalCase {
    const char* name;
    const char* sql;
    const char* text;  // a part of the message
};

class DmProcRefused : public ProcDescribeDm, public ::testing::WithParamInterface<DmRefusalCase> {};

TEST_P(DmProcRefused, ReportsWhy)
{
    const DmRefusalCase& c = GetParam();
    prepare(c.sql);
    EXPECT_EQ(SQL_ERROR, describe(1));
    const std::string d = diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ("HY000", d.substr(0, 5)) << d;
    EXPECT_NE(std::string::npos, d.find(c.text)) << d;
    // The statement is still prepared: it runs.
    SQLINTEGER v = 1;
    SQLLEN ind = sizeof v;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &ind));
    SQLSMALLINT markers = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumParams(stmt, &markers));
    for (SQLSMALLINT p = 2; p <= markers; ++p)
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, p, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &ind));
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << diag(SQL_HANDLE_STMT, stmt);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DmProcRefused,
    ::testing::Values(DmRefusalCase{"NoSuchProcedure", "{call missing(?)}", "no parameters of the procedure"},
                      DmRefusalCase{"TooFewParameters", "{call total(?, ?)}", "needs 2 parameters"},
                      DmRefusalCase{"TwoProceduresOfTheCount", "{call twin(?)}", "named TWIN"}),
    [](const ::testing::TestParamInfo<DmRefusalCase>& i) { return std::string(i.param.name); });

TEST_F(ProcDescribeDm, SecondDescriptionComesFromTheFirst)
{
    prepare("{call add_order(?, ?)}");
    ASSERT_EQ(SQL_SUCCESS, describe(2)) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, describe(1)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_INTEGER, type);
    // Past the markers: no such parameter.
    EXPECT_EQ(SQL_ERROR, describe(3));
    EXPECT_EQ("07009", diag(SQL_HANDLE_STMT, stmt).substr(0, 5));
}

}  // namespace
