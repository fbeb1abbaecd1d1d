// What a statement grants against what SQLGetInfo offers, through the
// unixODBC manager against the stand-in: every cursor type and concurrency,
// with and without DisableStaticCursorEmulation.  The cursor type and the
// concurrency kept or substituted (01S02) follow SQL_SCROLL_OPTIONS and
// SQL_SCROLL_CONCURRENCY; a scroll by absolute position works exactly
// when the granted cursor type's attributes 1 carry SQL_CA1_ABSOLUTE.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <string>

#include "dm_fixture.h"

namespace {

class CursorCapsDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY, {"--seed-demo"}); }
    void SetUp() override { ASSERT_GT(standIn->port, 0); }
    SQLUINTEGER info(SQLUSMALLINT type)
    {
        SQLUINTEGER value = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, type, &value, sizeof value, nullptr)) << diag(SQL_HANDLE_DBC, dbc);
        return value;
    }
};

// The nearest cursor type the scroll options offer, as ODBC documents it.
SQLULEN offeredType(SQLULEN asked, SQLUINTEGER scroll)
{
    const bool dynamic = (scroll & (SQL_SO_DYNAMIC | SQL_SO_MIXED)) != 0, keyset = (scroll & SQL_SO_KEYSET_DRIVEN) != 0,
               stat = (scroll & SQL_SO_STATIC) != 0;
    switch (asked) {
    case SQL_CURSOR_DYNAMIC:
        return dynamic ? asked : keyset ? SQL_CURSOR_KEYSET_DRIVEN : stat ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
    case SQL_CURSOR_KEYSET_DRIVEN: return keyset ? asked : stat ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
    case SQL_CURSOR_STATIC: return stat ? asked : SQL_CURSOR_FORWARD_ONLY;
    default: return asked;
    }
}

SQLULEN offeredConcurrency(SQLULEN asked, SQLUINTEGER bits)
{
    const bool lock = (bits & SQL_SCCO_LOCK) != 0, rowver = (bits & SQL_SCCO_OPT_ROWVER) != 0,
               values = (bits & SQL_SCCO_OPT_VALUES) != 0;
    switch (asked) {
    case SQL_CONCUR_LOCK:
        return lock ? asked : rowver ? SQL_CONCUR_ROWVER : values ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY;
    case SQL_CONCUR_ROWVER: return rowver ? asked : values ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY;
    case SQL_CONCUR_VALUES: return values ? asked : rowver ? SQL_CONCUR_ROWVER : SQL_CONCUR_READ_ONLY;
    default: return asked;
    }
}

SQLUSMALLINT attributes1Of(SQLULEN cursorType)
{
    switch (cursorType) {
    case SQL_CURSOR_STATIC: return SQL_STATIC_CURSOR_ATTRIBUTES1;
    case SQL_CURSOR_KEYSET_DRIVEN: return SQL_KEYSET_CURSOR_ATTRIBUTES1;
    case SQL_CURSOR_DYNAMIC: return SQL_DYNAMIC_CURSOR_ATTRIBUTES1;
    default: return SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1;
    }
}

struct GrantCase {
    const char* name;
    const char* keys;
    SQLULEN cursorType;
};

class GrantDm : public CursorCapsDm, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(GrantDm, TheStatementGrantsWhatTheConnectionOffers)
{
    const GrantCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, c.keys));
    const SQLUINTEGER scroll = info(SQL_SCROLL_OPTIONS);
    const SQLUINTEGER concurrencyBits = info(SQL_SCROLL_CONCURRENCY);
    for (SQLULEN concurrency : {SQL_CONCUR_READ_ONLY, SQL_CONCUR_LOCK, SQL_CONCUR_ROWVER, SQL_CONCUR_VALUES}) {
        SCOPED_TRACE("concurrency " + std::to_string(concurrency));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE)));
        ASSERT_TRUE(SQL_SUCCEEDED(setStmt(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY)));
        ASSERT_TRUE(SQL_SUCCEEDED(setStmt(SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY)));
        const SQLULEN type = offeredType(c.cursorType, scroll);
        SQLRETURN rc = setStmt(SQL_ATTR_CURSOR_TYPE, c.cursorType);
        EXPECT_EQ(type == c.cursorType ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO, rc) << diag(SQL_HANDLE_STMT, stmt);
        if (rc == SQL_SUCCESS_WITH_INFO)
            EXPECT_EQ("01S02", state(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(type, getStmt(SQL_ATTR_CURSOR_TYPE));
        const SQLULEN granted = offeredConcurrency(concurrency, concurrencyBits);
        rc = setStmt(SQL_ATTR_CONCURRENCY, concurrency);
        EXPECT_EQ(granted == concurrency ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO, rc) << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(granted, getStmt(SQL_ATTR_CONCURRENCY));
    }
    // A scroll by absolute position works exactly where the granted type
    // offers it.
    ASSERT_TRUE(SQL_SUCCEEDED(setStmt(SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY)));
    const SQLULEN type = getStmt(SQL_ATTR_CURSOR_TYPE);
    const bool absolute = (info(attributes1Of(type)) & SQL_CA1_ABSOLUTE) != 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(stmt, (SQLCHAR*)"SELECT 1 AS a UNION ALL SELECT 2 UNION ALL SELECT 3", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    const SQLRETURN rc = SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3);
    EXPECT_EQ(absolute, SQL_SUCCEEDED(rc)) << "type " << type << ": " << diag(SQL_HANDLE_STMT, stmt);
    if (absolute) {
        SQLINTEGER value = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, nullptr)));
        EXPECT_EQ(3, value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, GrantDm,
    ::testing::Values(GrantCase{"ForwardOnly", "", SQL_CURSOR_FORWARD_ONLY},
                      GrantCase{"Static", "", SQL_CURSOR_STATIC},
                      GrantCase{"Keyset", "", SQL_CURSOR_KEYSET_DRIVEN},
                      GrantCase{"Dynamic", "", SQL_CURSOR_DYNAMIC},
                      GrantCase{"ForwardOnlyNoEmulation", ";DisableStaticCursorEmulation=1", SQL_CURSOR_FORWARD_ONLY},
                      GrantCase{"StaticNoEmulation", ";DisableStaticCursorEmulation=1", SQL_CURSOR_STATIC},
                      GrantCase{"KeysetNoEmulation", ";DisableStaticCursorEmulation=1", SQL_CURSOR_KEYSET_DRIVEN},
                      GrantCase{"DynamicNoEmulation", ";DisableStaticCursorEmulation=1", SQL_CURSOR_DYNAMIC}),
    [](const auto& i) { return std::string(i.param.name); });

// The connection's concurrency default reaches a new statement as the
// connection granted it, without a substitution on the way.
TEST_F(CursorCapsDm, ConnectionConcurrencyReachesANewStatement)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    const SQLULEN expected = offeredConcurrency(SQL_CONCUR_LOCK, info(SQL_SCROLL_CONCURRENCY));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0)));
    SQLHSTMT fresh = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &fresh)));
    SQLULEN value = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(fresh, SQL_ATTR_CONCURRENCY, &value, sizeof value, nullptr)));
    EXPECT_EQ(expected, value);
    EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(fresh, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(expected), 0))
        << diag(SQL_HANDLE_STMT, fresh);
    SQLFreeHandle(SQL_HANDLE_STMT, fresh);
}

// Without the emulation a static cursor is not spooled: SQLGetInfo offers
// no absolute scroll and the statement does none.
TEST_F(CursorCapsDm, NoEmulationNoSpooledScroll)
{
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, ";DisableStaticCursorEmulation=1"));
    EXPECT_EQ(0u, info(SQL_STATIC_CURSOR_ATTRIBUTES1) & SQL_CA1_ABSOLUTE);
    SQLRETURN rc = setStmt(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(stmt, (SQLCHAR*)"SELECT 1 AS a UNION ALL SELECT 2 UNION ALL SELECT 3", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_ERROR, SQLFetchScroll(stmt, SQL_FETCH_LAST, 0));
    EXPECT_EQ(SQL_ERROR, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2));
}

}  // namespace

#endif
