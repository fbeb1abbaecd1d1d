// Connection attributes through unixODBC on the test copy of the driver: set
// before or after the connect, with the result, the diagnostic and the value
// read back on the connected connection.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <string>

namespace {

// Runs each attribute case against a fresh environment and connection handle, so no setting leaks
// from one case to the next. ManagedConnection owns the two handles, makes the connection and
// turns the diagnostic records into a string. The parameterized tests take a table row, make the
// set call before or after connect(), then compare return code, records and the value read back.
// Records belong to the latest call on the handle, so they have to be collected before the next
// ODBC call is made on it.
enum Moment { BEFORE, AFTER };

// One table row. The value is an integer that travels inside the pointer argument, not a pointer
// to data. When readBack is false, expected is not looked at and the rows leave it 0.
struct AttrCase {
    const char* name;
    SQLINTEGER attribute;
    SQLULEN value;
    Moment moment;
    SQLRETURN rc;        // of the set (for BEFORE: of the connect that applies it)
    const char* state;   // leading records after that call, or "" for none
    bool readBack;
    SQLUINTEGER expected;  // read back after the connect
};

// An environment and a connection handle through the manager.
class ManagedConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // The version has to be declared before a connection handle is allocated from the
        // environment; without it the manager refuses the allocation with a sequence error.
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    }
    // Results are ignored because a test may stop before it has connected. The rollback comes
    // first since a row that turns autocommit off could leave a transaction open, and
    // SQLDisconnect refuses to close a connection with one. The connection handle is freed before
    // the environment that it was allocated from.
    void TearDown() override
    {
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Returns the raw code instead of asserting, because some rows expect SQL_SUCCESS_WITH_INFO
    // here. MemoryDSN must be defined in the ODBC configuration that the manager reads. The cast
    // relies on SQLWCHAR being 16 bits wide, like char16_t.
    SQLRETURN connect()
    {
        std::u16string in = u"DSN=MemoryDSN";
        return SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT);
    }
    // Walks the connection's records from number 1 until the manager has no more, and joins their
    // SQLSTATEs with a space after each. Two records give "IM006 HYC00 ", none gives an empty
    // string. Because of the trailing space, callers compare a prefix and not the whole string.
    // Reading records does not remove them, so it can be called repeatedly.
    std::string states()
    {
        std::string out;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLWCHAR state[6] = {};
            if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, i, state, nullptr, nullptr, 0, nullptr)))
                break;
            out += std::string(state, state + 5) + " ";
        }
        return out;
    }
    // Null until SetUp fills them. GoogleTest runs TearDown even after a failed SetUp, and the
    // calls there answer a null handle with SQL_INVALID_HANDLE.
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

class ConnectionAttributes : public ManagedConnection, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(ConnectionAttributes, SetAndReadBack)
{
    const AttrCase& c = GetParam();
    const SQLPOINTER value = reinterpret_cast<SQLPOINTER>(c.value);
    if (c.moment == BEFORE) {
        // This set must succeed even in rows whose value is refused later: the manager only keeps
        // the value, and the refusal shows up in the result of connect().
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(dbc, c.attribute, value, 0))) << states();
        ASSERT_EQ(connect(), c.rc) << states();
    } else {
        ASSERT_EQ(connect(), SQL_SUCCESS) << states();
        ASSERT_EQ(SQLSetConnectAttrW(dbc, c.attribute, value, 0), c.rc) << states();
    }
    // Taken now because the SQLGetConnectAttrW below replaces the records on the handle.
    const std::string got = states();
    // With a state given, only the leading records are compared, so "IM006 HYC00" matches its 11
    // characters and further records may follow. An empty state is stricter and demands no record
    // at all.
    if (c.state[0] != 0)
        EXPECT_EQ(got.substr(0, std::strlen(c.state)), c.state) << got;
    else
        EXPECT_EQ(got, "");
    if (c.readBack) {
        // The odd start value makes a call that reports success but writes nothing fail the
        // comparison.
        SQLUINTEGER n = 0xDEADBEEF;
        ASSERT_EQ(SQLGetConnectAttrW(dbc, c.attribute, &n, 0, nullptr), SQL_SUCCESS) << states();
        EXPECT_EQ(n, c.expected);
    }
}

// The name field becomes part of the test name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionAttributes,
    ::testing::Values(
        // Before the connect: kept and applied when the connection takes them.
        AttrCase{"LoginTimeoutBefore", SQL_ATTR_LOGIN_TIMEOUT, 7, BEFORE, SQL_SUCCESS, "", true, 7},
        AttrCase{"PacketSizeBefore", SQL_ATTR_PACKET_SIZE, 8192, BEFORE, SQL_SUCCESS, "", true, 8192},
        AttrCase{"AccessModeBefore", SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, BEFORE, SQL_SUCCESS, "", true,
                 SQL_MODE_READ_ONLY},
        AttrCase{"AutocommitBefore", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, BEFORE, SQL_SUCCESS, "", true,
                 SQL_AUTOCOMMIT_OFF},
        AttrCase{"IsolationBefore", SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, BEFORE, SQL_SUCCESS, "", true,
                 SQL_TXN_SERIALIZABLE},
        // A kept value the server cannot take is reported at the connect and
        // the default stays.
        AttrCase{"RefusedAtConnect", SQL_ATTR_CONNECTION_TIMEOUT, 5, BEFORE, SQL_SUCCESS_WITH_INFO, "IM006 HYC00",
                 false, 0},
        AttrCase{"UnknownRefusedAtConnect", 4711, 5, BEFORE, SQL_SUCCESS_WITH_INFO, "IM006 HY092", false, 0},
        // After the connect.
        AttrCase{"LoginTimeoutAfter", SQL_ATTR_LOGIN_TIMEOUT, 5, AFTER, SQL_ERROR, "HY011", false, 0},
        AttrCase{"PacketSizeAfter", SQL_ATTR_PACKET_SIZE, 4096, AFTER, SQL_ERROR, "HY011", false, 0},
        AttrCase{"AccessModeAfter", SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, AFTER, SQL_SUCCESS, "", true,
                 SQL_MODE_READ_ONLY},
        AttrCase{"AutocommitOff", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, AFTER, SQL_SUCCESS, "", true,
                 SQL_AUTOCOMMIT_OFF},
        AttrCase{"AutocommitUnchanged", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, AFTER, SQL_SUCCESS, "", true,
                 SQL_AUTOCOMMIT_ON},
        AttrCase{"Isolation", SQL_ATTR_TXN_ISOLATION, SQL_TXN_REPEATABLE_READ, AFTER, SQL_SUCCESS, "", true,
                 SQL_TXN_REPEATABLE_READ},
        AttrCase{"TranslateOption", SQL_ATTR_TRANSLATE_OPTION, 9, AFTER, SQL_SUCCESS, "", true, 9},
        AttrCase{"QueryTimeoutAsStatementDefault", SQL_ATTR_QUERY_TIMEOUT, 30, AFTER, SQL_SUCCESS, "", true, 30},
        AttrCase{"ConnectionTimeoutNotOffered", SQL_ATTR_CONNECTION_TIMEOUT, 5, AFTER, SQL_ERROR, "HYC00", false, 0},
        AttrCase{"RowArraySizeIsStatementOnly", SQL_ATTR_ROW_ARRAY_SIZE, 10, AFTER, SQL_ERROR, "HY092", false, 0},
        AttrCase{"ConcurrencyLockSubstituted", SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, AFTER, SQL_SUCCESS_WITH_INFO,
                 "01S02", false, 0},
        // The default forward-only cursor offers read-only concurrency alone.
        AttrCase{"ConcurrencyValuesSubstituted", SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES, AFTER,
                 SQL_SUCCESS_WITH_INFO, "01S02", false, 0},
        AttrCase{"CursorDynamicSubstituted", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, AFTER, SQL_SUCCESS_WITH_INFO,
                 "01S02", false, 0},
        AttrCase{"CursorStatic", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, AFTER, SQL_SUCCESS, "", false, 0},
        AttrCase{"PoolStatisticsReadOnly", 1070, 1, AFTER, SQL_ERROR, "HY011", false, 0},
        AttrCase{"WideCharactersUtf8", 1061, 2, AFTER, SQL_SUCCESS, "", true, 2},
        AttrCase{"InfoFlagOff", 1139, 0, AFTER, SQL_SUCCESS, "", true, 0},
        AttrCase{"Unknown", 4711, 1, AFTER, SQL_ERROR, "HY092", false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Being a TEST_F, this runs once without a table row, so GetParam() must not be called here. The
// variable dead starts at 7 so that SQL_CD_FALSE can only come from the driver. After attribute
// 1139 is set to 0, asking for info type 1024 has to fail with HYC00.
TEST_F(ConnectionAttributes, ReadingNeedsAConnection)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    SQLUINTEGER dead = 7;
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQL_CD_FALSE);
    ASSERT_EQ(SQLSetConnectAttrW(dbc, 1139, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    SQLUSMALLINT n = 0;
    EXPECT_EQ(SQLGetInfoW(dbc, 1024, &n, sizeof n, nullptr), SQL_ERROR);
    EXPECT_EQ(states().substr(0, 5), "HYC00");
}

TEST_F(ConnectionAttributes, StringAttributes)
{
    // Set after the connect: the manager hands a catalog kept from before
    // the connect to the driver's wide entry as 8-bit text.
    ASSERT_EQ(connect(), SQL_SUCCESS) << states();
    std::u16string catalog = u"sales";
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, &catalog[0], SQL_NTS), SQL_SUCCESS) << states();
    SQLWCHAR out[16];
    std::memset(out, 0xAB, sizeof out);
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, out, sizeof out, &length), SQL_SUCCESS) << states();
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"sales");
    // Lengths are in bytes: five characters of two bytes each, without the terminator.
    EXPECT_EQ(length, 10);
    // A short buffer gets what fits and the warning.
    std::memset(out, 0xAB, sizeof out);
    // Six bytes hold three units, so two letters and the terminator fit. The unit after them must
    // keep its 0xABAB fill, which shows nothing was written past the given size, while length
    // still reports the full 10 bytes.
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, out, 6, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"sa");
    EXPECT_EQ(out[3], 0xABAB);
    EXPECT_EQ(length, 10);
    // The trace identifier keeps its first 64 characters.
    std::u16string id(70, u'x');
    ASSERT_EQ(SQLSetConnectAttrW(dbc, 1085, &id[0], SQL_NTS), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states().substr(0, 5), "01004");
    SQLWCHAR idOut[80] = {};
    ASSERT_EQ(SQLGetConnectAttrW(dbc, 1085, idOut, sizeof idOut, &length), SQL_SUCCESS);
    // 64 characters of two bytes each; the six cut off at the set are not counted.
    EXPECT_EQ(length, 128);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(idOut)), std::u16string(64, u'x'));
}

// A current catalog set before the connect: unixODBC keeps it and hands it
// to the driver's wide entry inside the connect, a terminated value as 8-bit
// text whichever call set it.  Read back through both calls.
struct CatalogCase {
    const char* name;
    bool wideCall;
    SQLINTEGER length;  // SQL_NTS, or bytes of the value
    const char* catalog;
};

class CatalogBeforeConnect : public ManagedConnection, public ::testing::WithParamInterface<CatalogCase> {};

// Sets the catalog through the narrow or wide call, connects, then reads it through both.
// Characters are widened one by one, so catalog names in the table must be plain ASCII.
TEST_P(CatalogBeforeConnect, ReadBackAfterTheConnect)
{
    const CatalogCase& c = GetParam();
    const std::string text = c.catalog;
    SQLRETURN rc;
    if (c.wideCall) {
        // This buffer, like the narrow one below, is gone before connect() runs, so the value has
        // to be copied during the set call.
        std::u16string wide(text.begin(), text.end());
        rc = SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, &wide[0], c.length);
    } else {
        std::string narrow = text;
        rc = SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, &narrow[0], c.length);
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << states();
    ASSERT_EQ(connect(), SQL_SUCCESS) << states();

    SQLWCHAR wideOut[32];
    std::memset(wideOut, 0xAB, sizeof wideOut);
    SQLINTEGER length = -1;
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, wideOut, sizeof wideOut, &length), SQL_SUCCESS)
        << states();
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wideOut)), std::u16string(text.begin(), text.end()));
    // The wide call counts bytes and the narrow one below counts characters of one byte: "sales"
    // gives 10 here and 5 there.
    EXPECT_EQ(length, static_cast<SQLINTEGER>(text.size() * 2));

    SQLCHAR narrowOut[32];
    std::memset(narrowOut, 0xAB, sizeof narrowOut);
    length = -1;
    ASSERT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, narrowOut, sizeof narrowOut, &length), SQL_SUCCESS)
        << states();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(narrowOut)), text);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(text.size()));
}

// A counted length must follow its catalog: 10 is the five letters of "sales" at two bytes each.
// The one-letter row is a tight case, since "s" as terminated 8-bit text is the bytes 73 00, which
// on a little-endian machine also read as one wide letter.
INSTANTIATE_TEST_SUITE_P(
    Table, CatalogBeforeConnect,
    ::testing::Values(CatalogCase{"AnsiTerminated", false, SQL_NTS, "sales"},
                      CatalogCase{"AnsiTerminatedOneLetter", false, SQL_NTS, "s"},
                      CatalogCase{"WideTerminated", true, SQL_NTS, "sales"},
                      CatalogCase{"WideTerminatedOddLength", true, SQL_NTS, "north"},
                      CatalogCase{"WideCounted", true, 10, "sales"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
