// The bulk load of a data file into a table, through the driver's libraries
// and a service connection to the stand-in on loopback: what SQLite holds
// afterwards, the INSERT the service received, the discard file byte for
// byte and the log's summary.
#include <gtest/gtest.h>

#ifdef KO_HAVE_STANDIN

#include <sqlite3.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/koerror.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/baseconn.h"
#include "service_env.h"

namespace {

using svctest::readFile;
using svctest::widen;
using svctest::writeFile;

// The one %s takes the type of pic, so a test can choose VARBINARY(8) or BLOB. Since id is
// AUTOINCREMENT in a fresh table, the loaded rows get 1, 2, 3 and so on, whatever key the data
// file carries.
const char* const kItems =
    "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(20), pic %s, qty INTEGER)";

// The one %s takes the code page of the data file. The columns stand in the order of the fields of
// a line, id included, although the load leaves id out of its INSERT.
const char* const kDescription =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<table codepage=\"%s\">\n"
    "  <row>\n"
    "    <column datatype=\"INTEGER\">id</column>\n"
    "    <column datatype=\"VARCHAR\" length=\"20\">name</column>\n"
    "    <column datatype=\"VARBINARY\" length=\"8\">pic</column>\n"
    "    <column datatype=\"INTEGER\">qty</column>\n"
    "  </row>\n"
    "</table>\n";

// Five rows; the first field is the auto-incremented key, which the load
// leaves to the database.
const char* const kRows[] = {
    "91,\"alpha\",0x4142,10\n", "92,\"beta\",0x43,20\n", "93,\"gamma\",0x44FF,30\n",
    "94,\"delta\",,40\n",       "95,\"eps\",0x0a0B,50\n",
};

// Fills the single %s of a pattern. A pattern must hold exactly one %s and no other conversion,
// because snprintf gets only one argument after it.
std::string format(const char* pattern, const std::string& value)
{
    // The %s itself drops out, so the result needs two characters fewer than pattern and value
    // together; with the added byte for the terminator the buffer cannot be too short.
    std::vector<char> text(std::strlen(pattern) + value.size() + 1);
    std::snprintf(text.data(), text.size(), pattern, value.c_str());
    // Building the string from the pointer stops at the terminator, so the spare bytes at the end
    // of the buffer do not become part of it.
    return text.data();
}

class BulkLoad : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown, which therefore
    // has to cope with a folder that was never made.
    void SetUp() override
    {
        svctest::ensureInstall();
        ASSERT_TRUE(server.ok);
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ko_load_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // An empty dir means SetUp ended before the folder existed, and then there is nothing to
        // remove.
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
    // SQL straight on the stand-in's database.
    void sql(const std::string& text)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(server.database.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error);
        // The text is copied and the handle closed before the assertion, because a failing ASSERT
        // returns at once. It returns from this helper only: the calling test runs on with the
        // failure recorded.
        const std::string message = error != nullptr ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }
    // Rows of a query as "a|b|c", NULL as "-", blobs in hex.
    std::vector<std::string> rows(const std::string& query)
    {
        // A query that cannot be opened or prepared gives an empty list, which differs from any
        // expectation that names at least one row.
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        // Read-only opening also keeps SQLite from creating an empty database when the file is not
        // there.
        if (sqlite3_open_v2(server.database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    if (i > 0)
                        row += "|";
                    // The type is asked for before the text: sqlite3_column_text may convert the
                    // value, and after a conversion the reported type is no longer defined.
                    const int type = sqlite3_column_type(st, i);
                    // Only a plain column shows NULL as "-". SQLite's hex() turns NULL into empty
                    // text, so the same missing pic reads "2|delta|-|40" when selected as pic and
                    // "4|delta||40" when selected as hex(pic).
                    if (type == SQLITE_NULL) {
                        row += "-";
                    } else if (type == SQLITE_BLOB) {
                        const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
                        static const char* digits = "0123456789ABCDEF";
                        for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) {
                            // High half first, and always two digits: the byte 0x0A becomes "0A",
                            // so the lengths of blobs stay visible in the result.
                            row += digits[b[k] >> 4];
                            row += digits[b[k] & 15];
                        }
                    } else {
                        row += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                    }
                }
                out.push_back(row);
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    // The extra options are appended straight after the password, so they must begin with a
    // semicolon, as in ";BulkLoadBatchSize=2". The three steps depend on each other, and each
    // stops the helper with the list's diagnostics when it fails.
    void connect(const std::string& extra = "")
    {
        const std::string text = "DRIVER=Tessa;Service=127.0.0.1;PortNumber=" + std::to_string(server.port()) +
                                 ";EncryptionMethod=0;Database=main;UID=test;PWD=secret-pw" + extra;
        ASSERT_EQ(0, c.read(text)) << svctest::describe(c.list);
        ASSERT_EQ(0, c.conn->connectInitW(c.parser)) << svctest::describe(c.list);
        ASSERT_EQ(0, c.conn->finishConnect()) << svctest::describe(c.list);
        c.clear();
    }
    // The table, its description and a data file of the given rows.
    void files(const std::vector<std::string>& lines, const std::string& pic = "VARBINARY(8)",
               const std::string& page = "UTF-8")
    {
        // The table is created here, so a test can call files() only once, and a test that needs
        // another table layout calls sql() itself.
        sql(format(kItems, pic));
        // load() passes no name for the description. It shares folder and stem with items.csv, and
        // the encoding tests change how the data is read by rewriting this file alone.
        writeFile(dir + "/items.xml", format(kDescription, page));
        std::string data;
        // The lines are joined with nothing between them, so each must bring its own line end.
        for (const std::string& line : lines)
            data += line;
        writeFile(dir + "/items.csv", data);
    }
    void allRows()
    {
        std::vector<std::string> lines(std::begin(kRows), std::end(kRows));
        files(lines);
    }
    // Rows are counted from 1: start 3 begins with the third line of the file, and count is the
    // largest number of rows to take. The tests pass -1 for a tolerance that shall not stop the
    // load and 0 for one that stops it at the first case. The result is 0 or 1, and 0 can also
    // mean that only part of the rows arrived.
    int load(SQLINTEGER errors, SQLINTEGER warnings, std::uint64_t start, std::uint64_t count,
             const char* table = "items", bool withDiscard = true)
    {
        // The UTF-16 strings are named locals so that they outlive the call that receives pointers
        // made from them.
        const std::u16string t = widen(table), data = widen(dir + "/items.csv"), log = widen(dir + "/items.log"),
                             discard = widen(dir + "/items.bad");
        return c.conn->BaseLoadTableFromFile(svctest::w(t), svctest::w(data), errors, warnings, nullptr,
                                             svctest::w(log), withDiscard ? svctest::w(discard) : nullptr, start,
                                             count, 1);
    }
    std::vector<unsigned> messages()
    {
        // Numbers keep the order of the list and repeat when a message was recorded more than
        // once, which lets a test count how often a warning was given.
        std::vector<unsigned> out;
        BaseErrorList* list = &c.list;
        for (KoSize i = 0; i < list->getCount(); ++i)
            out.push_back(list->getErrorAt(i)->getMessageNumber());
        return out;
    }
    bool has(unsigned message)
    {
        for (unsigned m : messages())
            if (m == message)
                return true;
        return false;
    }
    std::string diagnostics() { return svctest::describe(c.list); }
    // Whether a request body carried text, in UTF-8 or UTF-16LE.
    bool sent(const std::string& text)
    {
        // Each character is followed by a zero byte, so "IN" becomes 49 00 4E 00. That is UTF-16LE
        // only for characters up to 255, which is enough for the SQL the tests look for.
        std::string wide;
        for (char ch : text) {
            wide += ch;
            wide += '\0';
        }
        for (const auto& r : server.service->received().list())
            if (r.body.find(text) != std::string::npos || r.body.find(wide) != std::string::npos)
                return true;
        return false;
    }
    // The discard file without its first line (the load's header).
    std::string discarded()
    {
        // The header is checked with EXPECT, since ASSERT cannot be used in a function that
        // returns a value. Looking for the text with rfind from position 0 tests only whether the
        // file starts with it.
        const std::string text = readFile(dir + "/items.bad");
        const size_t end = text.find('\n');
        EXPECT_EQ(text.rfind("/*-----Load Started: ", 0), 0u) << text;
        return end == std::string::npos ? std::string() : text.substr(end + 1);
    }

    svctest::StandIn server;
    svctest::Connection c;
    std::string dir;
};

TEST_F(BulkLoad, StartRowThreeLoadsFromTheThirdRowAndLeavesTheKeyToTheDatabase)
{
    allRows();
    connect();
    // Starting at 3 leaves gamma, delta and eps. They get the keys 1 to 3 from the database, not
    // 93 to 95 from the file, and delta's empty field arrives as NULL.
    ASSERT_EQ(load(-1, -1, 3, 100), 0) << diagnostics();
    EXPECT_EQ(rows("SELECT id, name, pic, qty FROM items ORDER BY id"),
              (std::vector<std::string>{"1|gamma|44FF|30", "2|delta|-|40", "3|eps|0A0B|50"}));
    // The key column is not in the column list: names quoted, table as written.
    EXPECT_TRUE(sent("INSERT INTO items (\"name\", \"pic\", \"qty\") VALUES (?,?,?)"))
        << server.service->received().text(true);
}

TEST_F(BulkLoad, LoadCountStopsAfterThatManyRows)
{
    allRows();
    connect();
    // Start 2 with count 2 takes the second and third lines; the two rows after them stay out
    // although nothing failed.
    ASSERT_EQ(load(-1, -1, 2, 2), 0) << diagnostics();
    EXPECT_EQ(rows("SELECT name FROM items ORDER BY id"), (std::vector<std::string>{"beta", "gamma"}));
}

TEST_F(BulkLoad, NamesWithQuotesAreQuotedWithTheQuoteDoubled)
{
    // One name passes through three notations. The table is odd\"t and its column a\"b; SQL
    // doubles the inner quote, XML writes it as an entity, and C++ adds its backslashes. The table
    // name is given to load() already quoted and is used as it stands, while the column name comes
    // plain from the XML and is quoted by the load.
    sql("CREATE TABLE \"odd\"\"t\" (k INTEGER PRIMARY KEY AUTOINCREMENT, \"a\"\"b\" VARCHAR(5))");
    writeFile(dir + "/items.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<table codepage=\"UTF-8\"><row>"
                                  "<column datatype=\"INTEGER\">k</column>"
                                  "<column datatype=\"VARCHAR\" length=\"5\">a&quot;b</column></row></table>\n");
    writeFile(dir + "/items.csv", "1,\"x\"\n2,\"y\"\n");
    connect();
    ASSERT_EQ(load(-1, -1, 1, 10, "\"odd\"\"t\""), 0) << diagnostics();
    EXPECT_EQ(rows("SELECT k, \"a\"\"b\" FROM \"odd\"\"t\" ORDER BY k"), (std::vector<std::string>{"1|x", "2|y"}));
    EXPECT_TRUE(sent("INSERT INTO \"odd\"\"t\" (\"a\"\"b\") VALUES (?)"));
}

TEST_F(BulkLoad, OnlyAnAutoIncrementedColumnLeavesNothingToLoad)
{
    // The description's only column is the automatic key, so no column is left for an INSERT. That
    // is a failure, and the table must stay empty even though the file has two rows.
    sql("CREATE TABLE keys (id INTEGER PRIMARY KEY AUTOINCREMENT)");
    writeFile(dir + "/items.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<table codepage=\"UTF-8\"><row>"
                                  "<column datatype=\"INTEGER\">id</column></row></table>\n");
    writeFile(dir + "/items.csv", "1\n2\n");
    connect();
    EXPECT_EQ(load(-1, -1, 1, 10, "keys"), 1);
    EXPECT_TRUE(has(6179)) << diagnostics();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM keys"), (std::vector<std::string>{"0"}));
}

TEST_F(BulkLoad, LoadCountZeroLoadsNothingAndFails)
{
    allRows();
    connect();
    // Zero does not mean unlimited. The call fails with a record of its own, and the log still
    // gets its summary with a loaded count of 0.
    EXPECT_EQ(load(-1, -1, 1, 0), 1);
    EXPECT_FALSE(c.list.getCount() == 0) << "a failure leaves a record";
    EXPECT_TRUE(has(6760)) << diagnostics();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM items"), (std::vector<std::string>{"0"}));
    EXPECT_NE(readFile(dir + "/items.log").find("\nNumber of rows loaded:\t0\n"), std::string::npos);
}

TEST_F(BulkLoad, ErrorToleranceZeroStopsAtTheFirstBadRow)
{
    // The G in the second row is no hex digit. With a tolerance of 0 the load ends there: alpha is
    // in, beta goes to the discard file, and gamma appears in neither place because it was never
    // reached.
    files({kRows[0], "92,\"beta\",0x4G,20\n", kRows[2]});
    connect();
    // The row before the bad one was loaded: the errors become warnings.
    EXPECT_EQ(load(0, -1, 1, 100), 0) << diagnostics();
    EXPECT_TRUE(has(6167)) << diagnostics();
    EXPECT_TRUE(has(2708)) << diagnostics();
    EXPECT_FALSE(c.list.isExistingError());
    EXPECT_EQ(rows("SELECT name FROM items ORDER BY id"), (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(discarded(), "92,\"beta\",0x4G,20\n");
}

// A bad value goes with its row to the discard file, byte for byte, and the
// load goes on while the tolerance allows.
struct BadValue {
    // This becomes part of the test's name, for which gtest accepts only letters, digits and
    // underscores.
    const char* name;
    // The line end belongs to the row, because the discard file is compared with this text as a
    // whole.
    const char* row;
    unsigned message;  // 0: only the SQLSTATE below
    const char* state;
};

class BulkLoadBadValue : public BulkLoad, public ::testing::WithParamInterface<BadValue> {};

TEST_P(BulkLoadBadValue, RowGoesToTheDiscardFileAndTheLoadGoesOn)
{
    files({kRows[0], GetParam().row, kRows[2]});
    connect();
    // A tolerance of 1 is just enough for the one bad row in the middle, so gamma after it must
    // still be loaded. The test with tolerance 0 ends at the same place instead.
    ASSERT_EQ(load(1, -1, 1, 100), 0) << diagnostics();
    EXPECT_EQ(rows("SELECT name FROM items ORDER BY id"), (std::vector<std::string>{"alpha", "gamma"}));
    EXPECT_EQ(discarded(), GetParam().row);
    if (GetParam().message != 0) {
        EXPECT_TRUE(has(GetParam().message)) << diagnostics();
    }
    // The state may stand in a record's own field or only in the described text, so either place
    // counts.
    EXPECT_TRUE(c.hasState(GetParam().state) || diagnostics().find(GetParam().state) != std::string::npos)
        << diagnostics();
    // Turned into a warning, with the row and the column of the value.
    KoError* e = nullptr;
    BaseErrorList* list = &c.list;
    // There is no break, so the last record that names row 2 is the one examined.
    for (KoSize i = 0; i < list->getCount(); ++i)
        if (list->getErrorAt(i)->row == 2)
            e = list->getErrorAt(i);
    ASSERT_NE(e, nullptr) << diagnostics();
    // Columns count from 1 and include the key that is not loaded: pic, the home of the bad hex
    // digits, is 3, and name, the home of the long text, is 2.
    EXPECT_EQ(e->column, GetParam().message == 2708 ? 3 : 2);
    const std::string log = readFile(dir + "/items.log");
    EXPECT_NE(log.find("Row: 2; column: "), std::string::npos) << log;
    // The three counts have to agree: 3 rows read are 2 loaded and 1 failed.
    EXPECT_NE(log.find("\nNumber of rows read:\t3\n\nNumber of rows loaded:\t2\n\nNumber of failed rows:\t1\n"),
              std::string::npos)
        << log;
}

// The two hex cases put the wrong letter once in the first and once in the second digit of a byte,
// in both letter cases. The text case exceeds the 20 characters of name and is known by its
// SQLSTATE alone.
INSTANTIATE_TEST_SUITE_P(Values, BulkLoadBadValue,
                         ::testing::Values(BadValue{"HexDigitG", "92,\"beta\",0xG1,20\n", 2708, "HY000"},
                                           BadValue{"HexDigitGLowerCase", "92,\"beta\",0x1g,20\n", 2708, "HY000"},
                                           BadValue{"TextTooLong",
                                                    "92,\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",0x43,20\n",
                                                    0, "22001"}),
                         [](const ::testing::TestParamInfo<BadValue>& p) { return std::string(p.param.name); });

// The array path and the row-by-row path give the same table.
struct Path {
    const char* name;
    const char* options;
    const char* pic;
    // Execute requests needed for the five rows: batches of two take 3 (2, 2 and 1), one batch
    // takes 1, and row by row takes 5.
    int executions;
};

class BulkLoadPath : public BulkLoad, public ::testing::WithParamInterface<Path> {};

TEST_P(BulkLoadPath, GivesTheSameTable)
{
    std::vector<std::string> lines(std::begin(kRows), std::end(kRows));
    files(lines, GetParam().pic);
    connect(GetParam().options);
    ASSERT_EQ(load(-1, -1, 1, 100), 0) << diagnostics();
    // The table's description and the INSERT's preparation, then one
    // request per execution: a batch, or a single row.
    std::string expected = "login";
    for (int i = 0; i < 2 + GetParam().executions; ++i)
        expected += " execute";
    EXPECT_EQ(server.actions(), expected);
    // hex() brings pic to the same text whether the column is VARBINARY or BLOB, so one
    // expectation serves every path. Delta's NULL shows as empty text here.
    EXPECT_EQ(rows("SELECT id, name, hex(pic), qty FROM items ORDER BY id"),
              (std::vector<std::string>{"1|alpha|4142|10", "2|beta|43|20", "3|gamma|44FF|30", "4|delta||40",
                                        "5|eps|0A0B|50"}));
    const std::string log = readFile(dir + "/items.log");
    EXPECT_NE(log.find("\nNumber of rows read:\t5\n\nNumber of rows loaded:\t5\n\nNumber of failed rows:\t0\n"),
              std::string::npos)
        << log;
}

// The last case asks for batches of two and still expects 5 executions: a BLOB column alone is
// enough to send the load down the row-by-row path.
INSTANTIATE_TEST_SUITE_P(Paths, BulkLoadPath,
                         ::testing::Values(Path{"ArraysOfTwo", ";BulkLoadBatchSize=2", "VARBINARY(8)", 3},
                                           Path{"DefaultBatch", "", "VARBINARY(8)", 1},
                                           Path{"RowByRowProtocol", ";BulkLoadProtocol=3", "VARBINARY(8)", 5},
                                           Path{"RowByRowLongColumn", ";BulkLoadBatchSize=2", "BLOB", 5}),
                         [](const ::testing::TestParamInfo<Path>& p) { return std::string(p.param.name); });

TEST_F(BulkLoad, LogHoldsTheHeaderAndTheSummary)
{
    allRows();
    // A log that exists beforehand must be extended, not replaced, so the pattern below starts
    // with this line.
    writeFile(dir + "/items.log", "before\n");
    connect();
    ASSERT_EQ(load(-1, -1, 4, 100), 0) << diagnostics();
    const std::string log = readFile(dir + "/items.log");
    // regex_match has to cover the whole file, so extra lines would fail the test. Starting at row
    // 4 gives a read count of 2, which shows that skipped rows are not counted as read.
    EXPECT_TRUE(std::regex_match(log, std::regex("before\n/\\*-----Load Started: [^\n]*\\*/\n"
                                                 "\nNumber of rows read:\t2\n"
                                                 "\nNumber of rows loaded:\t2\n"
                                                 "\nNumber of failed rows:\t0\n")))
        << log;
}

TEST_F(BulkLoad, ExtraFieldsAreIgnoredWithOneWarningAndShortRowsGetNulls)
{
    // The first and third rows have fields beyond the four described, yet message 6182 may come
    // only once. The second row ends after its name, so pic and qty become NULL, shown as empty by
    // hex() and as \"-\" for qty.
    files({"1,\"a\",0x01,5,extra,more\n", "2,\"b\"\n", "3,\"c\",0x03,7,x\n"});
    connect();
    ASSERT_EQ(load(-1, -1, 1, 100), 0) << diagnostics();
    EXPECT_EQ(rows("SELECT name, hex(pic), qty FROM items ORDER BY id"),
              (std::vector<std::string>{"a|01|5", "b||-", "c|03|7"}));
    int warnings = 0;
    for (unsigned m : messages())
        warnings += m == 6182 ? 1 : 0;
    EXPECT_EQ(warnings, 1) << diagnostics();
}

TEST_F(BulkLoad, WarningToleranceZeroStopsAtTheFirstWarning)
{
    files({"1,\"a\",0x01,5,extra\n", "2,\"b\",0x02,6\n"});
    connect();
    // The extra field in the first row raises the warning before anything was inserted, so the
    // result is 1. Where a row was already in the table when the load stopped, the result is 0.
    EXPECT_EQ(load(-1, 0, 1, 100), 1);
    EXPECT_TRUE(has(6166)) << diagnostics();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM items"), (std::vector<std::string>{"0"}));
}

TEST_F(BulkLoad, EightBitFormConvertsItsNames)
{
    allRows();
    connect();
    const std::string data = dir + "/items.csv";
    // This overload takes bytes instead of UTF-16. Log and discard file are null, so the load has
    // to manage without either, and start 5 leaves only the last row.
    ASSERT_EQ(c.conn->BaseLoadTableFromFile(reinterpret_cast<const unsigned char*>("items"),
                                            reinterpret_cast<const unsigned char*>(data.c_str()), -1, -1, nullptr,
                                            nullptr, nullptr, 5, 100, 1),
              0)
        << diagnostics();
    EXPECT_EQ(rows("SELECT name FROM items"), (std::vector<std::string>{"eps"}));
}

TEST_F(BulkLoad, ATableTheDatabaseRefusesFailsWithItsError)
{
    allRows();
    connect();
    EXPECT_EQ(load(-1, -1, 1, 100, "nosuchtable"), 1);
    EXPECT_TRUE(c.list.isExistingError()) << diagnostics();
}

// The text of each file encoding reaches the table as the same characters.
struct Encoding {
    const char* name;
    const char* page;
    // A std::string and not a pointer, because the UTF-16 data contains zero bytes that would end
    // a C string.
    std::string data;
};

// Latin-1 byte values equal the first 256 code points, so adding a zero high byte is the whole
// conversion: E9 becomes E9 00. No byte order mark is written.
std::string utf16le(const std::string& latin1)
{
    std::string out;
    for (char ch : latin1) {
        out += ch;
        out += '\0';
    }
    return out;
}

class BulkLoadEncoding : public BulkLoad, public ::testing::WithParamInterface<Encoding> {};

TEST_P(BulkLoadEncoding, TextArrivesAsTheSameCharacters)
{
    // Called for the table only; the description and the data file it writes are replaced by the
    // next two lines.
    files({});
    writeFile(dir + "/items.xml", format(kDescription, GetParam().page));
    writeFile(dir + "/items.csv", GetParam().data);
    connect();
    ASSERT_EQ(load(-1, -1, 1, 100), 0) << diagnostics();
    // The result is UTF-8 whatever the file's page was. The second row, \"2,x\", also covers
    // unquoted text and a row that ends early.
    EXPECT_EQ(rows("SELECT name, hex(pic), qty FROM items ORDER BY id"),
              (std::vector<std::string>{"caf\xC3\xA9|0A|7", "x||-"}));
    EXPECT_FALSE(has(2736)) << diagnostics();
}

// The byte order mark is a literal of its own because a hex escape takes as many hex digits as
// follow: joined to the text, the 1 would be read as part of the last byte.
INSTANTIATE_TEST_SUITE_P(
    Pages, BulkLoadEncoding,
    ::testing::Values(Encoding{"Utf8", "UTF-8", "1,\"caf\xC3\xA9\",0x0A,7\n2,x\n"},
                      Encoding{"Utf8WithMark", "UTF-8", "\xEF\xBB\xBF" "1,\"caf\xC3\xA9\",0x0A,7\n2,x\n"},
                      Encoding{"Latin1", "ISO-8859-1", "1,\"caf\xE9\",0x0A,7\n2,x\n"},
                      Encoding{"Utf16Le", "UTF-16LE", utf16le("1,\"caf\xE9\",0x0A,7\n2,x\n")}),
    [](const ::testing::TestParamInfo<Encoding>& p) { return std::string(p.param.name); });

// The load hands its text over as UTF-16 on its own statements: the
// connection's wide page, which its other statements read meanwhile, stays
// the application's (UTF-8 here) all through the load.
TEST_F(BulkLoad, TheLoadsWidePageIsItsOwnStatementsNeverTheConnections)
{
    std::vector<std::string> lines;
    // With 2000 rows the load lasts long enough for the watcher to look at the page many times
    // while it runs.
    for (int i = 1; i <= 2000; ++i)
        lines.push_back(std::to_string(i) + ",\"caf\xC3\xA9\",0x0A," + std::to_string(i) + "\n");
    files(lines);
    connect();
    // Set before the thread starts, so that any other value the watcher meets can only come from
    // the load.
    ConnAccess::settings(*c.conn).wideCodePage = 106;
    std::atomic<bool> done{false};
    std::atomic<int> looks{0};
    std::atomic<int> switched{0};
    std::thread watcher([&] {
        // The volatile access makes each round read the memory again; otherwise the compiler could
        // keep the first value in a register.
        const volatile std::int64_t* page = &ConnAccess::settings(*c.conn).wideCodePage;
        while (!done.load()) {
            ++looks;
            if (*page != 106)
                ++switched;
        }
    });
    // The result is kept and asserted only after the join. An ASSERT that returned earlier would
    // destroy a thread that is still joinable, and that ends the whole process.
    const int rc = load(-1, -1, 1, 5000);
    done = true;
    watcher.join();
    ASSERT_EQ(rc, 0) << diagnostics();
    EXPECT_EQ(switched.load(), 0) << "of " << looks.load() << " looks";
    EXPECT_EQ(106, ConnAccess::settings(*c.conn).wideCodePage);
    // Smallest and largest name being equal means that the 2000 names are the same text, without
    // fetching each of them.
    EXPECT_EQ(rows("SELECT count(*), min(name), max(name) FROM items"),
              (std::vector<std::string>{"2000|caf\xC3\xA9|caf\xC3\xA9"}));
}

TEST_F(BulkLoad, BytesThatAreNotUtf8AreReplacedWithAWarning)
{
    // FF cannot occur in UTF-8. The literal is split because b is a hex digit and would otherwise
    // join the escape. The byte comes back as EF BF BD, the replacement character, and its
    // neighbours stay.
    files({"1,\"a\xFF" "b\",0x01,5\n"});
    connect();
    ASSERT_EQ(load(-1, -1, 1, 100), 0) << diagnostics();
    EXPECT_TRUE(has(2736)) << diagnostics();
    EXPECT_EQ(rows("SELECT name FROM items"), (std::vector<std::string>{"a\xEF\xBF\xBD" "b"}));
}

// Batches of two over a table whose name may not be NULL: a row the
// database refuses goes to the discard file and the batch's other row is
// loaded; a batch refused as a whole goes there whole and ends the load.
struct Refusal {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> loaded;
    // The refused lines in file order, with their line ends, as they stand after the header of the
    // discard file.
    std::string discarded;
    bool incomplete;  // a batch ran with fewer rows inserted than sent
};

class BulkLoadRefused : public BulkLoad, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BulkLoadRefused, RefusedRowsGoToTheDiscardFile)
{
    sql("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(20) NOT NULL, pic VARBINARY(8), "
        "qty INTEGER)");
    writeFile(dir + "/items.xml", format(kDescription, "UTF-8"));
    std::string data;
    for (const std::string& line : GetParam().lines)
        data += line;
    writeFile(dir + "/items.csv", data);
    connect(";BulkLoadBatchSize=2");
    // Both cases return 0 and leave no error in the list, since at least the first batch was
    // loaded; only the table, the discard file and message 6187 tell them apart.
    ASSERT_EQ(load(-1, -1, 1, 100), 0) << diagnostics();
    EXPECT_FALSE(c.list.isExistingError()) << diagnostics();
    EXPECT_EQ(rows("SELECT name FROM items ORDER BY id"), GetParam().loaded);
    EXPECT_EQ(discarded(), GetParam().discarded);
    EXPECT_EQ(has(6187), GetParam().incomplete) << diagnostics();
}

// The batches are rows 1 and 2, 3 and 4, then 5, and an empty name is the NULL the table refuses.
// In the first case only row 3 is lost and eps still loads. In the second, rows 3 and 4 both fail,
// and eps is neither loaded nor discarded because the load has ended.
INSTANTIATE_TEST_SUITE_P(
    Batches, BulkLoadRefused,
    ::testing::Values(Refusal{"OneRowOfTheBatch",
                              {kRows[0], kRows[1], "93,,0x01,30\n", kRows[3], kRows[4]},
                              {"alpha", "beta", "delta", "eps"},
                              "93,,0x01,30\n", true},
                      Refusal{"TheWholeBatch",
                              {kRows[0], kRows[1], "93,,0x01,30\n", "94,,,40\n", kRows[4]},
                              {"alpha", "beta"},
                              "93,,0x01,30\n94,,,40\n", false}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// Binary values: hexadecimal text of any length, across read buffers, and
// LOB files copied as they are.
TEST_F(BulkLoad, BinaryValuesFromHexTextAndFromLobFiles)
{
    std::string longHex;
    std::string longExpected;
    // Makes 3000 digits for 1500 bytes. The steps 7 and 3 vary the two halves of each byte: i = 1
    // gives \"73\" and i = 2 gives \"E6\", so a lost or shifted digit shows.
    for (int i = 0; i < 1500; ++i) {
        static const char* digits = "0123456789ABCDEF";
        longHex += digits[(i * 7) % 16];
        longHex += digits[(i * 3) % 16];
    }
    // An odd number of digits is filled up on the left, so 0x123 is stored as 01 23. The LOB file
    // is named without a folder and lies beside the data file. Prefix and digits may be in either
    // letter case.
    files({"1,\"odd\",0x123,1\n", "2,\"long\",0x" + longHex + ",2\n",
           "3,\"lob\",{nx LobFile \"pic.bin\"},3\n", "4,\"upper\",0XabCD,4\n"},
          "BLOB");
    // The length 5 is given because the content starts with a zero byte. The bytes 30 78 at the
    // end spell \"0x\" and must be copied, not taken for a hex prefix.
    writeFile(dir + "/pic.bin", std::string("\x00\x01\xFF" "0x", 5));
    connect();
    ASSERT_EQ(load(-1, -1, 1, 100), 0) << diagnostics();
    EXPECT_EQ(rows("SELECT name, hex(pic) FROM items ORDER BY id"),
              (std::vector<std::string>{"odd|0123", "long|" + longHex, "lob|0001FF3078", "upper|ABCD"}));
}

} // namespace

#endif
