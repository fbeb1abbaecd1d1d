// What a user reads when something goes wrong, through unixODBC against the
// stand-in: the first record's SQLSTATE and text, as a tool shows it.  A
// browse whose logon fails reads as the same connect made with
// SQLDriverConnect; a value cut short says so in one sentence, streamed or
// not; a port written after the host gets the advice of two keys; a number
// is read whole and its record names the key, the value and the range.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <sqlite3.h>

#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

std::string fill(std::string text, int port)
{
    for (size_t at; (at = text.find("{port}")) != std::string::npos;)
        text.replace(at, 6, std::to_string(port));
    return text;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ---------------------------------------------------------------- a browse whose logon fails

// The same string browsed and driver-connected: the browse fails with the
// records the connect fails with, the logon's first, and adds no "General
// error" of its own.
struct BrowseLogonCase {
    const char* name;
    const char* text;   // "{port}" stands for the stand-in's port, "{dead}" for a port nobody listens on
    const char* state;  // of the first record
    const char* says;   // a text the first record holds
};

class BrowseLogonDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<BrowseLogonCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    void SetUp() override { allocateHandles(); }
};

TEST_P(BrowseLogonDm, TheLogonsRecordComesFirst)
{
    const BrowseLogonCase& c = GetParam();
    std::string text = fill(c.text, standIn->port);
    const size_t dead = text.find("{dead}");
    if (dead != std::string::npos)
        text.replace(dead, 6, std::to_string(dmfixture::portWithNoListener()));

    ASSERT_EQ(SQL_ERROR, dmfixture::driverConnect(dbc, text));
    const std::string connectFirst = dmfixture::withoutTimes(dmfixture::diagText(SQL_HANDLE_DBC, dbc));
    const std::string connectAll = dmfixture::withoutTimes(dmfixture::records(SQL_HANDLE_DBC, dbc));

    SQLHDBC browser = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &browser)));
    SQLCHAR out[1024] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQL_ERROR, SQLBrowseConnect(browser, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out, &length));
    const std::string browseFirst = dmfixture::withoutTimes(dmfixture::diagText(SQL_HANDLE_DBC, browser));
    const std::string browseAll = dmfixture::withoutTimes(dmfixture::records(SQL_HANDLE_DBC, browser));
    SQLFreeHandle(SQL_HANDLE_DBC, browser);

    EXPECT_EQ(0u, browseFirst.rfind(std::string(c.state) + " ", 0)) << browseAll;
    EXPECT_NE(std::string::npos, browseFirst.find(c.says)) << browseAll;
    EXPECT_EQ(connectFirst, browseFirst) << "connect:\n" << connectAll << "browse:\n" << browseAll;
    EXPECT_EQ(connectAll, browseAll);
    EXPECT_EQ(std::string::npos, browseAll.find("General error")) << browseAll;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrowseLogonDm,
    ::testing::Values(
        BrowseLogonCase{"WrongPassword",
                        "DRIVER={TessaTest};Service=127.0.0.1;PortNumber={port};Database=main;EncryptionMethod=0;"
                        "UID=test;PWD=wrong-pw",
                        "28000", "[ODBC Tessaline driver]"},
        BrowseLogonCase{"UnknownUser",
                        "DRIVER={TessaTest};Service=127.0.0.1;PortNumber={port};Database=main;EncryptionMethod=0;"
                        "UID=nobody;PWD=secret-pw",
                        "28000", "[ODBC Tessaline driver]"},
        BrowseLogonCase{"NoServiceListening",
                        "DRIVER={TessaTest};Service=127.0.0.1;PortNumber={dead};Database=main;EncryptionMethod=0;"
                        "UID=test;PWD=secret-pw",
                        "08001", "[ODBC Tessaline driver]"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- a value cut short

const size_t kStreamThreshold = 100;

// Table cut(k, v VARCHAR, t TEXT): the same 300 characters in both; the
// stand-in streams t, a long text past its threshold, in pieces of 7 bytes.
bool fillCutTable(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    std::string text;
    while (text.size() < 300)
        text += "abcdefghij";
    const std::string sql = "DROP TABLE IF EXISTS cut; CREATE TABLE cut(k INTEGER PRIMARY KEY, v VARCHAR(2000), t TEXT);"
                            "INSERT INTO cut VALUES (1, '" + text + "', '" + text + "')";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

struct CutCase {
    const char* name;
    const char* column;  // read as the second column
    SQLSMALLINT cType;
    SQLLEN buffer;       // bytes of each piece's buffer
};

class TruncationSentenceDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<CutCase> {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY,
                     {"--stream-threshold", std::to_string(kStreamThreshold), "--stream-piece", "7"});
        ASSERT_TRUE(fillCutTable(standIn->database));
    }
};

// Every piece but the last warns 01004 with the same sentence and the column.
TEST_P(TruncationSentenceDm, EveryPieceSaysStringDataRightTruncated)
{
    const CutCase& c = GetParam();
    const std::string sql = std::string("SELECT k, ") + c.column + " FROM cut WHERE k = 1";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
        << dmfixture::records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << dmfixture::records(SQL_HANDLE_STMT, stmt);
    std::vector<char> buffer(static_cast<size_t>(c.buffer));
    int warned = 0;
    SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
    for (int piece = 0; piece < 100 && rc == SQL_SUCCESS_WITH_INFO; ++piece) {
        SQLLEN length = 0;
        rc = SQLGetData(stmt, 2, c.cType, buffer.data(), c.buffer, &length);
        if (rc != SQL_SUCCESS_WITH_INFO)
            break;
        ++warned;
        const std::string first = dmfixture::diagText(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(0u, first.rfind("01004 ", 0)) << "piece " << piece << ": " << first;
        EXPECT_TRUE(endsWith(first, "]String data, right truncated (column 2)")) << "piece " << piece << ": " << first;
    }
    EXPECT_EQ(SQL_SUCCESS, rc) << dmfixture::records(SQL_HANDLE_STMT, stmt);
    // 300 characters in pieces of fewer bytes: more than one warning.
    EXPECT_GE(warned, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TruncationSentenceDm,
    ::testing::Values(CutCase{"InlineChar", "v", SQL_C_CHAR, 64}, CutCase{"StreamedChar", "t", SQL_C_CHAR, 64},
                      CutCase{"InlineWChar", "v", SQL_C_WCHAR, 64}, CutCase{"StreamedWChar", "t", SQL_C_WCHAR, 64},
                      CutCase{"InlineBinary", "v", SQL_C_BINARY, 64},
                      CutCase{"StreamedBinary", "t", SQL_C_BINARY, 64}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- a port after the host

// Another driver's host,port or host:port under Service (or a foreign key)
// stops before anything is sent, with the two keys to write instead.
struct HostPortCase {
    const char* name;
    const char* keys;    // the host's keys; "{port}" stands for the stand-in's port
    const char* says;    // the first record's text holds it ("" for a connect that succeeds)
};

class HostPortAdviceDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<HostPortCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    void SetUp() override { allocateHandles(); }
};

TEST_P(HostPortAdviceDm, TheRecordSaysWhatToWrite)
{
    const HostPortCase& c = GetParam();
    const std::string text =
        fill(std::string("DRIVER={TessaTest};") + c.keys + ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw",
             standIn->port);
    standIn->get("/standin/received?clear=1");
    const SQLRETURN rc = dmfixture::driverConnect(dbc, text);
    const std::string first = dmfixture::diagText(SQL_HANDLE_DBC, dbc);
    const std::string all = dmfixture::records(SQL_HANDLE_DBC, dbc);
    if (*c.says == 0) {
        EXPECT_EQ(SQL_SUCCESS, rc) << all;
        EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
        return;
    }
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_EQ(0u, first.rfind("HY000 ", 0)) << all;
    EXPECT_TRUE(endsWith(first, fill(c.says, standIn->port))) << all;
    EXPECT_EQ(std::string::npos, all.find("not properly formatted")) << all;
    EXPECT_EQ(std::string::npos, standIn->get("/standin/received").find("login"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostPortAdviceDm,
    ::testing::Values(
        HostPortCase{"ServiceComma", "Service=127.0.0.1,{port}",
                     "The host is named by Service=127.0.0.1,{port}, with a port after it, and this driver takes the "
                     "port from PortNumber; the connect stopped before anything was sent. Name the host with "
                     "Service=127.0.0.1;PortNumber={port}."},
        HostPortCase{"ServiceColon", "Service=127.0.0.1:{port}",
                     "Name the host with Service=127.0.0.1;PortNumber={port}."},
        HostPortCase{"ServiceColonWithPortNumber", "service=localhost:{port};PortNumber={port}",
                     "The host is named by service=localhost:{port}, with a port after it, and this driver takes "
                     "the port from PortNumber; the connect stopped before anything was sent. Name the host with "
                     "Service=localhost;PortNumber={port}."},
        HostPortCase{"ServiceBracketedV6", "Service=[::1]:{port}", "Name the host with Service=[::1];PortNumber={port}."},
        // The foreign keys' advice, the same two keys for either separator.
        HostPortCase{"AddrComma", "Addr=127.0.0.1,{port}", "Name the host with Service=127.0.0.1;PortNumber={port}."},
        HostPortCase{"ServerColon", "Server=127.0.0.1:{port}",
                     "Name the host with Service=127.0.0.1;PortNumber={port}."},
        // A host alone, and the two keys: the connect is made.
        HostPortCase{"ServiceAndPortNumber", "Service=127.0.0.1;PortNumber={port}", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- numbers read whole

// The stand-in's keys after a data source or driver of the environment's.
#define kServiceKeys "Service=127.0.0.1;PortNumber={port};Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw"
const char* const kLoginTimeoutMinus5 =
    "01S00 The value -5 of the option LoginTimeout is outside its range, -1 or more; 0 is used.";
const char* const kWsTimeoutMinus1 = "HY000 The value -1 of the option WSTimeout is outside 0 to 4294967295.";
const char* const kRetryDelayMinus3 =
    "01S00 The value -3 of the option ConnectionRetryDelay is outside 0 to 999999999999; 3 is used.";
const char* const kMaxVarchar5x =
    "HY000 The value 5x of the option MaxVarcharSize is not a number from 1 to 9223372036854775807.";
const char* const kCodePageMinus1 =
    "HY000 The value -1 of the option IANAAppCodePage is outside the code pages this driver knows.";

struct NumberCase {
    std::string name;
    std::string extra;  // after the stand-in's usual keys, or a whole string ("{port}": the stand-in's port)
    SQLRETURN rc;       // of SQLDriverConnect
    std::string first;  // the first record, "SQLSTATE text" as a tool shows it after the prefixes ("" for none)
    SQLINTEGER native;  // the first record's native code: its message number
};

// One reading of a key wherever it is written: rows name + "InString" (the
// setting after the usual keys), name + "InDataSource" (the data source
// "Num" + entry of odbc.ini, the user's and the system's file here) and
// name + "InDriverSection" (the driver "TessaNum" + entry), each with the
// same record; places: the first one, two or three of them.
void inEachPlace(std::vector<NumberCase>& rows, const std::string& name, const std::string& setting,
                 const std::string& entry, SQLRETURN rc, const std::string& first, SQLINTEGER native, int places = 3)
{
    rows.push_back(NumberCase{name + "InString", ";" + setting, rc, first, native});
    if (places > 1)
        rows.push_back(NumberCase{name + "InDataSource", "DSN=Num" + entry + ";" kServiceKeys, rc, first, native});
    if (places > 2)
        rows.push_back(
            NumberCase{name + "InDriverSection", "DRIVER={TessaNum" + entry + "};" kServiceKeys, rc, first, native});
}

class NumbersReadWholeDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<NumberCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    void SetUp() override { allocateHandles(); }
};

TEST_P(NumbersReadWholeDm, TheRecordNamesKeyValueAndRange)
{
    const NumberCase& c = GetParam();
    // A whole string of its own where the usual keys would come first.
    const std::string extra = fill(c.extra, standIn->port);
    const bool whole = extra.rfind("DRIVER=", 0) == 0 || extra.rfind("DSN=", 0) == 0;
    EXPECT_EQ(c.rc, whole ? dmfixture::driverConnect(dbc, extra) : connectStandIn(extra));
    const std::string first = dmfixture::diagText(SQL_HANDLE_DBC, dbc);
    const std::string all = dmfixture::records(SQL_HANDLE_DBC, dbc);
    if (c.first.empty()) {
        EXPECT_EQ("none", first) << all;
    } else {
        const std::string want = fill(c.first, standIn->port);
        EXPECT_EQ(0u, first.rfind(want.substr(0, 6), 0)) << all;
        EXPECT_TRUE(endsWith(first, "]" + want.substr(6))) << all;
        SQLCHAR state[6] = {};
        SQLINTEGER native = -1;
        SQLCHAR text[1024] = {};
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, nullptr)));
        EXPECT_EQ(c.native, native) << all;
    }
    if (SQL_SUCCEEDED(c.rc)) {
        EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
    }
}

std::vector<NumberCase> numberCases()
{
    std::vector<NumberCase> rows = {
        // The code page, read by a scanner of its own.
        NumberCase{"CodePageLetterAfter", ";IANAAppCodePage=4x", SQL_ERROR,
                   "HY000 The value 4x of the option IANAAppCodePage is outside the code pages this driver knows.", 6214},
        NumberCase{"CodePageLettersAfter", ";IANAAppCodePage=106abc", SQL_ERROR,
                   "HY000 The value 106abc of the option IANAAppCodePage is outside the code pages this driver "
                   "knows.", 6214},
        NumberCase{"CodePageTwoNumbers", ";IACP=4 4", SQL_ERROR,
                   "HY000 The value 4 4 of the option IACP is outside the code pages this driver knows.", 6214},
        NumberCase{"CodePageWhole", ";IANAAppCodePage= 106 ", SQL_SUCCESS, "", 0},
        // Generic options that refuse.
        NumberCase{"NegativeThreshold", ";VarcharThreshold=-1", SQL_ERROR,
                   "HY000 The value -1 of the option VarcharThreshold is outside 0 to 4294967295.", 6214},
        NumberCase{"ThresholdLetterAfter", ";VarcharThreshold=4x", SQL_ERROR,
                   "HY000 The value 4x of the option VarcharThreshold is not a number from 0 to 4294967295.", 1271},
        NumberCase{"FileHandlesTwoNumbers", ";FILEHANDLES=4 4", SQL_ERROR,
                   "HY000 The value 4 4 of the option FILEHANDLES is not a number from 0 to 65535.", 1271},
        NumberCase{"ProxyModeLetterAfter", ";ProxyMode=0x", SQL_ERROR,
                   "HY000 The value 0x of the option ProxyMode is not a number from 0 to 1.", 1271},
        // Generic options that fall back, with a warning.
        NumberCase{"BatchSizeLetterAfter", ";BulkLoadBatchSize=10x", SQL_SUCCESS_WITH_INFO,
                   "01S00 The value 10x of the option BulkLoadBatchSize is not a number from 0 to "
                   "18446744073709551615; 1024 is used.", 6212},
        NumberCase{"GetDataLengthNegative", ";GETDATALENGTH=-1", SQL_SUCCESS_WITH_INFO,
                   "01S00 The value -1 of the option GETDATALENGTH is outside 0 to 2; 0 is used.", 6213},
        NumberCase{"RetryCountLetterAfter", ";ConnectionRetryCount=2x", SQL_SUCCESS_WITH_INFO,
                   "01S00 The value 2x of the option ConnectionRetryCount is not a number from 0 to 999999999999; "
                   "0 is used.", 6212},
        NumberCase{"RetryDelayNegative", ";ConnectionRetryDelay=-1", SQL_SUCCESS_WITH_INFO,
                   "01S00 The value -1 of the option ConnectionRetryDelay is outside 0 to 999999999999; 3 is used.", 6213},
        NumberCase{"PrngSeedSourceLetterAfter", ";PRNGSeedSource=2x", SQL_SUCCESS_WITH_INFO,
                   "01S00 The value 2x of the option PRNGSeedSource is not a number from 0 to 2; 0 is used.", 6212},
        // Keys of the service.
        NumberCase{"WsRetryCountLetterAfter", ";WSRetryCount=2x", SQL_ERROR,
                   "HY000 The value 2x of the option WSRetryCount is not a number from 0 to 4294967295.", 1271},
        NumberCase{"PortNumberLetterAfter",
                   "DRIVER={TessaTest};Service=127.0.0.1;Port={port}x;Database=main;EncryptionMethod=0;UID=test;"
                   "PWD=secret-pw",
                   SQL_ERROR,
                   "HY000 The value {port}x of the option Port is not a number from 1 to 65535.", 1271},
        // A word: the threading mode stays, said so.
        NumberCase{"ThreadingWord", ";THREADCAPABILITY=nonsense", SQL_SUCCESS_WITH_INFO,
                   "01S00 The value nonsense of the option THREADCAPABILITY is not THREADSAFE, THREADPERCONNECTION "
                   "or THREADPERDRIVER; the threading mode stays THREADPERCONNECTION.", 0},
        NumberCase{"ThreadingWordOfTheList", ";THREADCAPABILITY=threadsafe", SQL_SUCCESS, "", 0},
        // The key as the string writes it (its case, or the alias), and the numbers that key takes.
        NumberCase{"KeyInItsOwnCase", ";DefaultLongDataBuffLen=5x", SQL_ERROR,
                   "HY000 The value 5x of the option DefaultLongDataBuffLen is not a number from 0 to "
                   "18446744073709551615.",
                   1271},
        NumberCase{"KeyByItsAlias", ";DLDBL=5x", SQL_ERROR,
                   "HY000 The value 5x of the option DLDBL is not a number from 0 to 18446744073709551615.", 1271},
        NumberCase{"LoginTimeoutLetterAfter", ";LoginTimeout=5s", SQL_SUCCESS_WITH_INFO,
                   "01S00 The value 5s of the option LoginTimeout is not a number from -1 to 9223372036854775807; 0 "
                   "is used.",
                   6212},
        NumberCase{"QueryTimeoutLetterAfter", ";qt=30s", SQL_SUCCESS_WITH_INFO,
                   "01S00 The value 30s of the option qt is not a number from -1 to 9223372036854775807; 0 is used.",
                   6212},
        NumberCase{"ServiceKeyByItsAlias", ";WSRC=2x", SQL_ERROR,
                   "HY000 The value 2x of the option WSRC is not a number from 0 to 4294967295.", 1271}
    };
    inEachPlace(rows, "LoginTimeoutNegative", "LoginTimeout=-5", "LoginTimeout", SQL_SUCCESS_WITH_INFO,
                kLoginTimeoutMinus5, 6213);
    rows.push_back(NumberCase{"LoginTimeoutNegativeByItsAlias", ";LT=-5", SQL_SUCCESS_WITH_INFO,
                              "01S00 The value -5 of the option LT is outside its range, -1 or more; 0 is used.",
                              6213});
    inEachPlace(rows, "WsTimeoutNegative", "WSTimeout=-1", "WsTimeout", SQL_ERROR, kWsTimeoutMinus1, 6214);
    inEachPlace(rows, "RetryDelayNegative", "ConnectionRetryDelay=-3", "RetryDelay", SQL_SUCCESS_WITH_INFO,
                kRetryDelayMinus3, 6213);
    inEachPlace(rows, "MaxVarcharSizeLetterAfter", "MaxVarcharSize=5x", "MaxVarchar", SQL_ERROR, kMaxVarchar5x, 1271);
    // The code page is read from the string and the data source (a driver's
    // section is not read for it, said with 1288); empty is no value, in
    // either place: the page is absent (UTF-8).
    inEachPlace(rows, "CodePageMinusOne", "IANAAppCodePage=-1", "CodePage", SQL_ERROR, kCodePageMinus1, 6214, 2);
    inEachPlace(rows, "CodePageEmpty", "IANAAppCodePage=", "CodePageEmpty", SQL_SUCCESS, "", 0, 2);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, NumbersReadWholeDm, ::testing::ValuesIn(numberCases()),
                         [](const auto& p) { return p.param.name; });

}  // namespace

#endif
