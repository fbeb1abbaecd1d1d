// The catalog-name columns of catalog results under WORKAROUNDS bits 0x2
// (column 1 of every catalog function but SQLGetTypeInfo and
// SQLSpecialColumns, and column 5 of SQLForeignKeys and SQLStatistics) and
// 0x10 (column 5 of SQLStatistics): NULL whether read by SQLGetData or bound,
// every other cell as without the bits.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <functional>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

const char* const kNull = "<NULL>";

SQLCHAR* T(const char* text) { return (SQLCHAR*)const_cast<char*>(text); }

struct CatalogCall {
    const char* name;
    std::function<SQLRETURN(SQLHSTMT)> run;
    size_t row;  // the row looked at (0-based)
};

const CatalogCall kCalls[] = {
    {"Tables", [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, nullptr, 0); }, 0},
    {"Columns", [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, nullptr, 0); }, 0},
    {"PrimaryKeys", [](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, T("order_lines"), SQL_NTS); }, 0},
    {"ForeignKeys",
     [](SQLHSTMT s) {
         return SQLForeignKeys(s, nullptr, 0, nullptr, 0, T("customers"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
     },
     0},
    {"Statistics",
     [](SQLHSTMT s) {
         return SQLStatistics(s, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
     },
     1},
    {"SpecialColumns",
     [](SQLHSTMT s) {
         return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, SQL_SCOPE_SESSION,
                                  SQL_NULLABLE);
     },
     0},
    {"TypeInfo", [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); }, 0},
};

// Whether the bits hide column c of the call's rows.
bool hidden(const std::string& call, SQLUSMALLINT c, unsigned bits)
{
    if ((bits & 0x2) != 0) {
        if (c == 1 && call != "TypeInfo" && call != "SpecialColumns")
            return true;
        if (c == 5 && (call == "ForeignKeys" || call == "Statistics"))
            return true;
    }
    return (bits & 0x10) != 0 && c == 5 && call == "Statistics";
}

class CatalogNames : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY, {"--seed-demo"}); }
    void SetUp() override {}

    // Columns 1 to 5 of the call's row, NULL as kNull; bound when `bind`.
    std::vector<std::string> cells(const CatalogCall& call, bool bind)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(SQL_SUCCEEDED(call.run(stmt))) << dmfixture::records(SQL_HANDLE_STMT, stmt);
        char values[5][256] = {};
        SQLLEN lengths[5] = {};
        if (bind) {
            for (SQLUSMALLINT c = 1; c <= 5; ++c)
                EXPECT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, c, SQL_C_CHAR, values[c - 1], 256, &lengths[c - 1])));
        }
        for (size_t r = 0; r <= call.row; ++r)
            if (!SQL_SUCCEEDED(SQLFetch(stmt))) {
                ADD_FAILURE() << call.name << ": no row " << r;
                SQLFreeStmt(stmt, SQL_CLOSE);
                SQLFreeStmt(stmt, SQL_UNBIND);
                return out;
            }
        for (SQLUSMALLINT c = 1; c <= 5; ++c) {
            if (!bind) {
                EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_CHAR, values[c - 1], 256, &lengths[c - 1])))
                    << dmfixture::records(SQL_HANDLE_STMT, stmt);
            }
            out.push_back(lengths[c - 1] == SQL_NULL_DATA ? std::string(kNull) : std::string(values[c - 1]));
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        return out;
    }
};

TEST_F(CatalogNames, HiddenByTheWorkaroundBits)
{
    openSession(SQL_OV_ODBC3, "");
    std::vector<std::vector<std::string>> plain;
    for (const CatalogCall& call : kCalls) {
        plain.push_back(cells(call, false));
        // A hidden cell must have had a value to hide (the stand-in has no
        // index qualifier: SQLStatistics' column 5 is NULL either way).
        for (SQLUSMALLINT c = 1; c <= 5 && plain.back().size() == 5; ++c)
            if (hidden(call.name, c, 0x2) && !(std::string(call.name) == "Statistics" && c == 5)) {
                EXPECT_NE(kNull, plain.back()[c - 1]) << call.name << " column " << c;
            }
    }
    for (unsigned bits : {0x2u, 0x10u, 0x12u}) {
        freeHandles();
        openSession(SQL_OV_ODBC3, ";WORKAROUNDS=" + std::to_string(bits));
        for (size_t i = 0; i < sizeof kCalls / sizeof kCalls[0]; ++i) {
            for (bool bind : {false, true}) {
                const std::vector<std::string> got = cells(kCalls[i], bind);
                ASSERT_EQ(5u, got.size()) << kCalls[i].name;
                for (SQLUSMALLINT c = 1; c <= 5; ++c)
                    EXPECT_EQ(hidden(kCalls[i].name, c, bits) ? std::string(kNull) : plain[i][c - 1], got[c - 1])
                        << kCalls[i].name << " column " << c << " bits " << bits << (bind ? " bound" : "");
            }
        }
    }
}

}  // namespace

#endif
