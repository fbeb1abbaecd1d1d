// SQLGetInfoW for every information type of the default table, and
// SQLGetFunctions, through unixODBC on a connection of the test copy of the
// driver.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Asks a connected driver for its information values through the ODBC manager and compares each
// with an expected table. The table is built in two stages: a map of default answers, then a copy
// in which the connected values replace or extend the defaults. One test walks that map, and the
// other fixture tests check the library name, truncation, an unknown type and the function list on
// a connection opened afresh for each test. The last test repeats a few text queries through the
// 8-bit calls with handles of its own.
enum Kind { U16, U32, TEXT };

// The kind decides which other field counts: number for U16 and U32, text for TEXT. It also sets
// the length the driver must report: 2 bytes, 4 bytes, or two per character of text.
struct Expected {
    Kind kind;
    std::uint32_t number;
    std::string text;
};

// The framework's default answers, by information type, as documented.
std::map<int, Expected> documentedDefaults()
{
    std::map<int, Expected> m;
    // Each pair is an information type and its value. The width lives only in which array a pair
    // stands in, so moving a pair to the other array changes the reported length the test demands.
    // The pairs are int, which lets 65535 for type 1021 be written as it is and compared unsigned
    // later.
    const int u16[][2] = {{0, 0},   {1, 0},    {9, 1},    {12, 1},     {15, 0},   {22, 1},  {23, 2},    {24, 2},
                          {28, 1},  {31, 26},  {32, 0},   {33, 0},     {34, 0},   {46, 1},  {74, 2},    {75, 1},
                          {84, 0},  {85, 1},   {88, 2},   {93, 3},     {97, 0},   {98, 0},  {99, 0},    {100, 0},
                          {101, 0}, {106, 0},  {114, 1},  {116, 0},    {1020, 0}, {1021, 65535}, {1022, 0},
                          {1024, 1}, {1026, 0}, {10005, 0}};
    for (const auto& r : u16)
        m[r[0]] = {U16, static_cast<std::uint32_t>(r[1]), ""};
    const int u32[][2] = {{8, 1},     {43, 9},    {44, 1},   {48, 0},   {78, 0},   {80, 7},   {81, 11},
                          {82, 0},    {83, 0},    {86, 1},   {91, 31},  {92, 1},   {95, 31},  {96, 3},
                          {109, 0},   {110, 0},   {115, 41}, {117, 0},  {118, 1},  {134, 1},  {136, 0},
                          {137, 0},   {138, 0},   {139, 0},  {140, 0},  {141, 1},  {142, 0},  {143, 1},
                          {144, 0},   {145, 0},   {146, 1},  {147, 2177}, {148, 3}, {149, 0}, {150, 0},
                          {151, 0},   {152, 1},   {153, 2},  {154, 3},  {166, 3},  {167, 0},  {168, 0},
                          {169, 64},  {170, 3},   {172, 7},  {1025, 0}, {10001, 1}, {10021, 0}};
    for (const auto& r : u32)
        m[r[0]] = {U32, static_cast<std::uint32_t>(r[1]), ""};
    // Both ends are included, so this adds the 19 types 53 to 71, all answering a 32-bit zero.
    for (int t = 53; t <= 71; ++t)
        m[t] = {U32, 0, ""};
    for (int t = 119; t <= 133; ++t)
        m[t] = {U32, 0, ""};
    for (int t = 155; t <= 165; ++t)
        m[t] = {U32, 0, ""};
    for (int t : {102, 104, 105, 108, 112, 10022})
        m[t] = {U32, 0, ""};
    const std::pair<int, const char*> texts[] = {
        {7, "08."},    {11, "N"},     {13, ""},      {14, "\\"},    {19, "N"},     {20, "N"},  {21, "Y"},
        {25, "N"},     {27, "N"},     {29, " "},     {36, "N"},     {37, "Y"},     {38, "Y"},  {41, "."},
        {73, "N"},     {77, "03.52"}, {87, "N"},     {89, ""},      {90, "Y"},     {94, ""},   {103, "N"},
        {111, "Y"},    {113, "N"},    {1012, ""},    {1013, ""},    {1014, ""},    {1015, ""}, {1016, "_0123456789"},
        {1018, ""},    {1019, "_0123456789"},        {1023, "FOR UPDATE OF"},      {1027, ""}, {10000, "1995"},
        {10002, "N"},  {10004, ""}};
    for (const auto& t : texts)
        m[t.first] = {TEXT, 0, t.second};
    // Resource texts of the catalogue.
    m[17] = {TEXT, 0, "Tessaline"};
    // These names are defaults only. The connected map blanks 39, 40 and 42 but leaves 45, so a
    // connection still has to answer "table".
    m[39] = {TEXT, 0, "schema"};
    m[40] = {TEXT, 0, "procedure"};
    m[42] = {TEXT, 0, "catalog"};
    m[45] = {TEXT, 0, "table"};
    return m;
}

// What a connected test connection answers instead, and why.
std::map<int, Expected> connectedAnswers()
{
    // Starting from a full copy means a type not named below must still give its default on a live
    // connection. A later assignment replaces the kind as well as the value, so each override has
    // to state the right width again.
    std::map<int, Expected> m = documentedDefaults();
    // The test server's own records.
    m[17] = {TEXT, 0, "TessaMemory"};
    m[46] = {U16, SQL_TC_ALL, ""};
    m[43] = {U32, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES, ""};
    m[44] = {U32, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, ""};
    // No procedure, schema or catalog names (their maximum lengths are 0).
    m[20] = m[21] = {TEXT, 0, "N"};
    // The chain assigns from right to left, so all four types, the separator 41 included, end up
    // with the same empty text.
    m[40] = m[39] = m[41] = m[42] = {TEXT, 0, ""};
    m[91] = m[92] = {U32, 0, ""};
    m[114] = {U16, 0, ""};
    // The identifier quote is a blank: no quoted-identifier case.
    m[93] = {U16, 0, ""};
    // The framework emulates a static cursor (attributes 0 from the server,
    // default emulation options): static mask 0xFF0000.
    m[8] = {U32, SQL_FD_FETCH_NEXT | 0x80 | 0x3e, ""};
    m[78] = {U32, SQL_LCK_NO_CHANGE, ""};
    m[82] = {U32, 0x50, ""};
    m[146] = {U32, SQL_CA1_NEXT | SQL_CA1_BULK_ADD, ""};
    m[167] = {U32,
              SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH | SQL_CA1_POS_POSITION | SQL_CA1_BULK_ADD |
                  SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_BOOKMARK | SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE |
                  SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE | SQL_CA1_SELECT_FOR_UPDATE |
                  // Row-number bookmarks serve SQLBulkOperations.
                  SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK | SQL_CA1_BULK_FETCH_BY_BOOKMARK,
              ""};
    // Full scrolling adds 0x1001 and the 0x8008 of the second base mask.
    m[168] = {U32, 0x9009, ""};
    // Computed, not in the table.
    m[79] = {U32, SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD, ""};
    m[1029] = {U32, 7, ""};
    m[10003] = {TEXT, 0, "N"};
    m[2] = {TEXT, 0, "MemoryDSN"};
    m[16] = {TEXT, 0, ""};
    m[47] = {TEXT, 0, "someone"};
    // Copies the entry as it stands at this point, so a change to type 89 made further down would
    // not reach type 1011. The same holds for 65002 and 84.
    m[1011] = m[89];
    m[65002] = m[84];
    // The manager answers these itself (its threading level from
    // odbcinst.ini, its own X/Open year); the unit tests read the driver's.
    m.erase(1028);
    // Type 10000 is in the defaults with "1995", so without this the table test would query it and
    // compare the manager's answer with the driver's.
    m.erase(10000);
    return m;
}

class InfoDm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // The manager refuses to allocate a connection on an environment whose ODBC version is not
        // yet set, so this has to come before the next allocation.
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        // The DSN and UID given here come back as the expected answers of types 2 and 47, so they
        // must change together with connectedAnswers(). The string is not const because the call
        // takes a non-const pointer.
        std::u16string in = u"DSN=MemoryDSN;UID=someone;PWD=secret";
        ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS);
    }
    void TearDown() override
    {
        // The order matters: a connection handle cannot be freed while connected, nor an
        // environment while it still holds a connection.
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Reads the first diagnostic record of the connection, or gives an empty string if there is
    // none. Call it before any other ODBC call on dbc, since the next call replaces the records.
    // Reading a record does not remove it.
    std::string firstState()
    {
        SQLWCHAR state[6] = {};
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr)))
            return "";
        // A SQLSTATE is five ASCII characters, so narrowing each wide unit to a char loses
        // nothing.
        return std::string(state, state + 5);
    }
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

// A return code other than SQL_SUCCESS ends the whole test at that type, while a wrong value or
// length is noted and the loop goes on to the next type.
TEST_F(InfoDm, EveryInformationTypeOfTheTable)
{
    int checked = 0;
    for (const auto& entry : connectedAnswers()) {
        const int type = entry.first;
        const Expected& e = entry.second;
        unsigned char buffer[512];
        // The fill pattern shows how far the driver wrote. After a 16-bit answer byte 2 must still
        // be 0xAB, and after a 32-bit answer byte 4 must be, so a value written too wide is caught
        // even when its low bytes are right.
        std::memset(buffer, 0xAB, sizeof buffer);
        // No expected length is negative, so a driver that leaves the length unwritten fails the
        // comparison.
        SQLSMALLINT length = -1;
        const SQLRETURN rc =
            SQLGetInfoW(dbc, static_cast<SQLUSMALLINT>(type), buffer, sizeof buffer - 16, &length);
        ASSERT_EQ(rc, SQL_SUCCESS) << "type " << type << " " << firstState();
        if (e.kind == U16) {
            SQLUSMALLINT n = 0;
            std::memcpy(&n, buffer, sizeof n);
            EXPECT_EQ(n, e.number) << "type " << type;
            EXPECT_EQ(length, 2) << "type " << type;
            EXPECT_EQ(buffer[2], 0xAB) << "type " << type;
        } else if (e.kind == U32) {
            SQLUINTEGER n = 0;
            std::memcpy(&n, buffer, sizeof n);
            EXPECT_EQ(n, e.number) << "type " << type << std::hex << " got 0x" << n << " want 0x" << e.number;
            EXPECT_EQ(length, 4) << "type " << type;
            EXPECT_EQ(buffer[4], 0xAB) << "type " << type;
        } else {
            const SQLWCHAR* text = reinterpret_cast<const SQLWCHAR*>(buffer);
            std::string got;
            // The limit of 200 units, 400 bytes, keeps the loop inside the 512-byte buffer if the
            // terminator is absent.
            for (int i = 0; text[i] != 0 && i < 200; ++i)
                got += static_cast<char>(text[i]);
            EXPECT_EQ(got, e.text) << "type " << type;
            // The wide call counts bytes without the terminator: "TessaMemory" has 11 characters
            // and must report 22.
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(2 * e.text.size())) << "type " << type;
        }
        ++checked;
    }
    // Guards the table itself: with entries lost from the maps, the loop would check less and
    // still pass.
    EXPECT_GE(checked, 172);
}

TEST_F(InfoDm, DriverNameIsTheLibraryFile)
{
    SQLWCHAR name[256] = {};
    ASSERT_EQ(SQLGetInfoW(dbc, SQL_DRIVER_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
    std::string got;
    // The loop has no limit of its own; it relies on SQL_SUCCESS above, which means the name and
    // its terminator fitted.
    for (int i = 0; name[i] != 0; ++i)
        got += static_cast<char>(name[i]);
    EXPECT_EQ(got, std::string(KO_PREFIX_STR) + "tessa01mem.so");
}

TEST_F(InfoDm, TextTruncationAndUnknownTypes)
{
    SQLWCHAR small[3];
    std::memset(small, 0xAB, sizeof small);
    SQLSMALLINT length = 0;
    // Room for one character and the terminator.
    ASSERT_EQ(SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, small, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(), "01004");
    // The length is that of the whole text, not of the part that fitted: "03.52" is 5 characters,
    // so 10 bytes, though only "0" was stored.
    EXPECT_EQ(length, 10);
    EXPECT_EQ(small[0], '0');
    EXPECT_EQ(small[1], 0);
    // The array holds three units but the call was told of 4 bytes, so the third must keep its
    // fill.
    EXPECT_EQ(small[2], 0xABAB);
    // A number no table holds fails with one record.
    ASSERT_EQ(SQLGetInfoW(dbc, 20000, small, sizeof small, &length), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY096");
    // The truncation record of the earlier call must be gone too, because each call starts with
    // fresh diagnostics.
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 2, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
}

TEST_F(InfoDm, FunctionsAreReported)
{
    // This form of the call fills a bit array with one bit per function number, which
    // SQL_FUNC_EXISTS picks out. Asking for a single function, as below, writes just one value.
    SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
    for (SQLUSMALLINT f : {SQL_API_SQLCONNECT, SQL_API_SQLDRIVERCONNECT, SQL_API_SQLDISCONNECT, SQL_API_SQLGETINFO,
                           SQL_API_SQLGETFUNCTIONS, SQL_API_SQLSETCONNECTATTR, SQL_API_SQLGETCONNECTATTR,
                           SQL_API_SQLENDTRAN})
        EXPECT_TRUE(SQL_FUNC_EXISTS(bitmap, f)) << f;
    SQLUSMALLINT one = 0;
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_SQLGETINFO, &one), SQL_SUCCESS);
    EXPECT_EQ(one, SQL_TRUE);
}

} // namespace

namespace {

// An application of the 8-bit calls: the manager converts the wide answers of
// the standard types.  (It never declares the application as 8-bit, so the
// texts above 1010 reach it as the driver wrote them for a wide caller.)
TEST(InfoDmAnsi, TextsReachAnEightBitApplication)
{
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    ASSERT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=MemoryDSN", SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    // make_pair turns each literal into a const char*, which gives the pairs one common type
    // although the texts differ in length.
    for (const auto& c : {std::make_pair(77, "03.52"), std::make_pair(17, "TessaMemory"),
                          std::make_pair(7, "08."), std::make_pair(2, "MemoryDSN")}) {
        SQLCHAR text[64] = {};
        SQLSMALLINT length = 0;
        ASSERT_EQ(SQLGetInfo(dbc, static_cast<SQLUSMALLINT>(c.first), text, sizeof text, &length), SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(text), c.second) << c.first;
        // Here a character is one byte, so "03.52" must report 5, where the wide call reports 10
        // for the same type.
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(c.second))) << c.first;
    }
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

} // namespace
