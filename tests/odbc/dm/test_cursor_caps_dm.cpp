// What a statement grants against what SQLGetInfo offers, through the
// unixODBC manager against the stand-in, under each setting that changes
// the offer: every cursor type and concurrency asked, the type and
// concurrency kept or substituted (01S02), the answers of SQL_SCROLL_OPTIONS,
// SQL_SCROLL_CONCURRENCY and the types' attributes 1 and 2 agreeing with
// them, and every granted cursor fetching in each orientation its
// attributes offer and refusing the others.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <string>
#include <vector>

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
    // A table of three rows, ids 1 to 3, for the cursors to fetch.
    void makeRows()
    {
        ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::exec(dbc, "DROP TABLE IF EXISTS caps_rows")));
        ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::exec(dbc, "CREATE TABLE caps_rows (id INTEGER PRIMARY KEY, v TEXT)")));
        ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::exec(dbc, "INSERT INTO caps_rows VALUES (1, 'a'), (2, 'b'), (3, 'c')")));
    }
    SQLINTEGER currentId()
    {
        SQLINTEGER id = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, nullptr)) << diag(SQL_HANDLE_STMT, stmt);
        return id;
    }
};

struct TypeInfo {
    SQLULEN cursorType;
    SQLUINTEGER scrollBit;
    SQLUSMALLINT attributes1;
    SQLUSMALLINT attributes2;
};

const TypeInfo kTypes[] = {
    {SQL_CURSOR_FORWARD_ONLY, SQL_SO_FORWARD_ONLY, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1,
     SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2},
    {SQL_CURSOR_STATIC, SQL_SO_STATIC, SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2},
    {SQL_CURSOR_KEYSET_DRIVEN, SQL_SO_KEYSET_DRIVEN, SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2},
    {SQL_CURSOR_DYNAMIC, SQL_SO_DYNAMIC, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2},
};

const TypeInfo& typeInfo(SQLULEN cursorType)
{
    for (const TypeInfo& t : kTypes)
        if (t.cursorType == cursorType)
            return t;
    return kTypes[0];
}

const SQLUINTEGER kConcurrencyBits = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY |
                                     SQL_CA2_OPT_ROWVER_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY;

SQLUINTEGER concurrencyBit(SQLULEN concurrency)
{
    switch (concurrency) {
    case SQL_CONCUR_LOCK: return SQL_CA2_LOCK_CONCURRENCY;
    case SQL_CONCUR_ROWVER: return SQL_CA2_OPT_ROWVER_CONCURRENCY;
    case SQL_CONCUR_VALUES: return SQL_CA2_OPT_VALUES_CONCURRENCY;
    default: return SQL_CA2_READ_ONLY_CONCURRENCY;
    }
}

// One setting of the connection and what the stand-in's answers make of it:
// the stand-in offers no keyset-driven or dynamic cursor of its own, so a
// static cursor exists exactly while the driver emulates it (and
// STATICTOKEYSET has no keyset cursor to fall back to); the emulated static
// cursor takes read-only and optimistic-by-values concurrency.
struct Setting {
    const char* name;
    const char* keys;
    bool staticOffered;
};

const Setting kSettings[] = {
    {"Defaults", "", true},
    {"NoEmulation", ";DisableStaticCursorEmulation=1", false},
    {"StaticToKeyset", ";STATICTOKEYSET=1", true},
    {"NoEmulationStaticToKeyset", ";DisableStaticCursorEmulation=1;STATICTOKEYSET=1", false},
};

struct GrantCase {
    Setting setting;
    SQLULEN cursorType;
    SQLULEN concurrency;
};

std::string typeName(SQLULEN t)
{
    switch (t) {
    case SQL_CURSOR_STATIC: return "Static";
    case SQL_CURSOR_KEYSET_DRIVEN: return "Keyset";
    case SQL_CURSOR_DYNAMIC: return "Dynamic";
    default: return "ForwardOnly";
    }
}

std::string concurrencyName(SQLULEN c)
{
    switch (c) {
    case SQL_CONCUR_LOCK: return "Lock";
    case SQL_CONCUR_ROWVER: return "Rowver";
    case SQL_CONCUR_VALUES: return "Values";
    default: return "ReadOnly";
    }
}

std::vector<GrantCase> grantCases()
{
    std::vector<GrantCase> cases;
    for (const Setting& s : kSettings)
        for (const TypeInfo& t : kTypes)
            for (SQLULEN c : {SQL_CONCUR_READ_ONLY, SQL_CONCUR_LOCK, SQL_CONCUR_ROWVER, SQL_CONCUR_VALUES})
                cases.push_back(GrantCase{s, t.cursorType, c});
    return cases;
}

class GrantDm : public CursorCapsDm, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(GrantDm, GrantsWhatSQLGetInfoOffersAndTheCursorFetches)
{
    const GrantCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, c.setting.keys));
    ASSERT_NO_FATAL_FAILURE(makeRows());

    // What the connection offers: forward only always, static as the
    // setting gives; the concurrencies are those of the offered types'
    // attributes 2, and a type not offered has no attributes.
    const SQLUINTEGER scroll = info(SQL_SCROLL_OPTIONS);
    EXPECT_EQ(SQL_SO_FORWARD_ONLY | (c.setting.staticOffered ? SQL_SO_STATIC : 0u), scroll);
    SQLUINTEGER offered = 0;
    for (const TypeInfo& t : kTypes) {
        SCOPED_TRACE("type " + typeName(t.cursorType));
        const SQLUINTEGER a1 = info(t.attributes1), a2 = info(t.attributes2);
        if ((scroll & t.scrollBit) == 0) {
            EXPECT_EQ(0u, a1);
            EXPECT_EQ(0u, a2);
            continue;
        }
        EXPECT_NE(0u, a1 & SQL_CA1_NEXT) << "an offered type fetches";
        EXPECT_NE(0u, a2 & SQL_CA2_READ_ONLY_CONCURRENCY) << "an offered type reads";
        offered |= a2 & kConcurrencyBits;
    }
    EXPECT_EQ(offered, info(SQL_SCROLL_CONCURRENCY));
    EXPECT_EQ(c.setting.staticOffered ? SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES : SQL_SCCO_READ_ONLY, offered);

    // The grant: the type asked when offered, else the next one down; the
    // concurrency asked when the granted type offers it, else the next one.
    const SQLULEN type =
        c.cursorType == SQL_CURSOR_FORWARD_ONLY || !c.setting.staticOffered ? SQL_CURSOR_FORWARD_ONLY : SQL_CURSOR_STATIC;
    const SQLULEN concurrency = type == SQL_CURSOR_STATIC && c.concurrency != SQL_CONCUR_READ_ONLY
                                    ? SQL_CONCUR_VALUES
                                    : SQL_CONCUR_READ_ONLY;
    SQLRETURN rc = setStmt(SQL_ATTR_CURSOR_TYPE, c.cursorType);
    EXPECT_EQ(type == c.cursorType ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO, rc) << diag(SQL_HANDLE_STMT, stmt);
    if (rc == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ("01S02", state(SQL_HANDLE_STMT, stmt));
    }
    EXPECT_EQ(type, getStmt(SQL_ATTR_CURSOR_TYPE));
    EXPECT_NE(0u, scroll & typeInfo(type).scrollBit);
    rc = setStmt(SQL_ATTR_CONCURRENCY, c.concurrency);
    EXPECT_EQ(concurrency == c.concurrency ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO, rc) << diag(SQL_HANDLE_STMT, stmt);
    if (rc == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ("01S02", state(SQL_HANDLE_STMT, stmt));
    }
    EXPECT_EQ(concurrency, getStmt(SQL_ATTR_CONCURRENCY));
    EXPECT_NE(0u, info(typeInfo(type).attributes2) & concurrencyBit(concurrency));

    // The granted cursor fetches: the next row always, then each orientation
    // exactly where the type's attributes 1 offer it.
    const SQLUINTEGER a1 = info(typeInfo(type).attributes1);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, v FROM caps_rows ORDER BY id", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(1, currentId());
    struct Scroll {
        SQLSMALLINT orientation;
        SQLLEN offset;
        SQLUINTEGER needs;
        SQLINTEGER lands;
    };
    // From row 1: last (3), prior (2), first (1), absolute 2, relative +1 (3), next past the end.
    const Scroll scrolls[] = {{SQL_FETCH_LAST, 0, SQL_CA1_ABSOLUTE, 3},     {SQL_FETCH_PRIOR, 0, SQL_CA1_RELATIVE, 2},
                              {SQL_FETCH_FIRST, 0, SQL_CA1_ABSOLUTE, 1},    {SQL_FETCH_ABSOLUTE, 2, SQL_CA1_ABSOLUTE, 2},
                              {SQL_FETCH_RELATIVE, 1, SQL_CA1_RELATIVE, 3}};
    for (const Scroll& s : scrolls) {
        SCOPED_TRACE("orientation " + std::to_string(s.orientation));
        rc = SQLFetchScroll(stmt, s.orientation, s.offset);
        if ((a1 & s.needs) != 0) {
            ASSERT_EQ(SQL_SUCCESS, rc) << diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(s.lands, currentId());
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ("HY106", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
        }
    }
    if (type == SQL_CURSOR_FORWARD_ONLY) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(2, currentId());
    }
    // Positioning in the rowset where the type offers it.
    rc = SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    EXPECT_EQ((a1 & SQL_CA1_POS_POSITION) != 0, SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, stmt);
    // The rest of the rows, then the end: the static cursor stands on the last.
    int more = 0;
    while ((rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) == SQL_SUCCESS && more < 4)
        ++more;
    EXPECT_EQ(SQL_NO_DATA, rc) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(type == SQL_CURSOR_FORWARD_ONLY ? 1 : 0, more);
}

INSTANTIATE_TEST_SUITE_P(Settings, GrantDm, ::testing::ValuesIn(grantCases()), [](const auto& i) {
    return std::string(i.param.setting.name) + typeName(i.param.cursorType) + concurrencyName(i.param.concurrency);
});

// A cursor type change takes the concurrency down with it when the new type
// does not offer it, and the cursor attributes that choose a type do too.
TEST_F(CursorCapsDm, ChangingTheTypeLowersAConcurrencyItDoesNotOffer)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(SQL_SUCCESS, setStmt(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC)) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, setStmt(SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, setStmt(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY));
    EXPECT_EQ("01S02", state(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_CURSOR_FORWARD_ONLY, getStmt(SQL_ATTR_CURSOR_TYPE));
    EXPECT_EQ(SQL_CONCUR_READ_ONLY, getStmt(SQL_ATTR_CONCURRENCY));

    ASSERT_EQ(SQL_SUCCESS, setStmt(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC)) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, setStmt(SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, setStmt(SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE));
    EXPECT_EQ(SQL_CURSOR_FORWARD_ONLY, getStmt(SQL_ATTR_CURSOR_TYPE));
    EXPECT_EQ(SQL_CONCUR_READ_ONLY, getStmt(SQL_ATTR_CONCURRENCY));
}

// Without the emulation no attribute reaches a static cursor: with no
// scrollable type a scrollable cursor is not an option (HYC00), an
// insensitive one is replaced (01S02); the statement stays forward only,
// and it fetches.
TEST_F(CursorCapsDm, NoEmulationNoAttributeGrantsAStaticCursor)
{
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, ";DisableStaticCursorEmulation=1"));
    ASSERT_NO_FATAL_FAILURE(makeRows());
    EXPECT_EQ(SQL_ERROR, setStmt(SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE));
    EXPECT_EQ("HYC00", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
    EXPECT_EQ(SQL_CURSOR_FORWARD_ONLY, getStmt(SQL_ATTR_CURSOR_TYPE));
    const SQLRETURN rc = setStmt(SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << diag(SQL_HANDLE_STMT, stmt);
    if (rc == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ("01S02", state(SQL_HANDLE_STMT, stmt));
    }
    EXPECT_EQ(SQL_CURSOR_FORWARD_ONLY, getStmt(SQL_ATTR_CURSOR_TYPE));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id FROM caps_rows ORDER BY id", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(1, currentId());
}

// The connection's concurrency default reaches a new statement as the
// connection granted it for its cursor type, without a substitution on the
// way; set after a static cursor type, optimistic concurrency by values.
TEST_F(CursorCapsDm, ConnectionConcurrencyReachesANewStatement)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    struct Row {
        SQLULEN cursorType;
        SQLULEN asked;
        SQLULEN granted;
    };
    for (const Row& r : {Row{SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, SQL_CONCUR_READ_ONLY},
                         Row{SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, SQL_CONCUR_VALUES},
                         Row{SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, SQL_CONCUR_VALUES}}) {
        SCOPED_TRACE(typeName(r.cursorType) + concurrencyName(r.asked));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(r.cursorType), 0)));
        const SQLRETURN rc = SQLSetConnectAttr(dbc, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(r.asked), 0);
        EXPECT_EQ(r.asked == r.granted ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO, rc) << diag(SQL_HANDLE_DBC, dbc);
        SQLHSTMT fresh = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &fresh)));
        SQLULEN value = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(fresh, SQL_ATTR_CURSOR_TYPE, &value, sizeof value, nullptr)));
        EXPECT_EQ(r.cursorType, value);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(fresh, SQL_ATTR_CONCURRENCY, &value, sizeof value, nullptr)));
        EXPECT_EQ(r.granted, value);
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(fresh, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(r.granted), 0))
            << diag(SQL_HANDLE_STMT, fresh);
        SQLFreeHandle(SQL_HANDLE_STMT, fresh);
    }
}

// The forward-only cursor's attributes 1 are the service's answer (none from
// the stand-in) with the next rowset and, for the kept block, positioning:
// no emulated bulk add comes of the next rowset alone.
TEST_F(CursorCapsDm, ForwardOnlyOffersNoBulkAddOfItsOwn)
{
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.name);
        ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, s.keys));
        const SQLUINTEGER a1 = info(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1);
        EXPECT_NE(0u, a1 & SQL_CA1_NEXT);
        EXPECT_EQ(0u, a1 & SQL_CA1_BULK_ADD) << std::hex << a1;
        EXPECT_EQ(0u, a1 & ~static_cast<SQLUINTEGER>(SQL_CA1_NEXT | SQL_CA1_POS_POSITION | SQL_CA1_LOCK_NO_CHANGE))
            << std::hex << a1;
        freeHandles();
    }
}

// While SQLExtendedFetch's status array stands in for the rowset's, the
// row status and row operation attributes answer it; the parameter arrays
// keep their own, and a later SQLFetchScroll gives the application's back.
TEST_F(CursorCapsDm, ExtendedFetchArrayAnswersTheRowArrays)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_NO_FATAL_FAILURE(makeRows());
    ASSERT_EQ(SQL_SUCCESS, setStmt(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC)) << diag(SQL_HANDLE_STMT, stmt);
    SQLUSMALLINT applicationStatus[2] = {};
    SQLUSMALLINT paramStatus[2] = {};
    SQLUSMALLINT paramOperation[2] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, applicationStatus, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, paramStatus, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, paramOperation, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(setStmt(SQL_ROWSET_SIZE, 2)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id FROM caps_rows ORDER BY id", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    auto pointer = [&](SQLINTEGER attribute) {
        SQLPOINTER p = reinterpret_cast<SQLPOINTER>(0x5A5A);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, attribute, &p, sizeof p, nullptr))) << diag(SQL_HANDLE_STMT, stmt);
        return p;
    };
    SQLULEN count = 0;
    SQLUSMALLINT extended[2] = {9, 9};
    ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, extended)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(SQL_ROW_SUCCESS, extended[0]);
    EXPECT_EQ(static_cast<SQLPOINTER>(extended), pointer(SQL_ATTR_ROW_STATUS_PTR));
    EXPECT_EQ(static_cast<SQLPOINTER>(extended), pointer(SQL_ATTR_ROW_OPERATION_PTR));
    EXPECT_EQ(static_cast<SQLPOINTER>(paramStatus), pointer(SQL_ATTR_PARAM_STATUS_PTR));
    EXPECT_EQ(static_cast<SQLPOINTER>(paramOperation), pointer(SQL_ATTR_PARAM_OPERATION_PTR));
    // Closed, and fetched again by SQLFetchScroll: the application's arrays.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    EXPECT_EQ(static_cast<SQLPOINTER>(applicationStatus), pointer(SQL_ATTR_ROW_STATUS_PTR));
    EXPECT_EQ(nullptr, pointer(SQL_ATTR_ROW_OPERATION_PTR));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id FROM caps_rows ORDER BY id", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(static_cast<SQLPOINTER>(applicationStatus), pointer(SQL_ATTR_ROW_STATUS_PTR));
    EXPECT_EQ(nullptr, pointer(SQL_ATTR_ROW_OPERATION_PTR));
}

}  // namespace

#endif
