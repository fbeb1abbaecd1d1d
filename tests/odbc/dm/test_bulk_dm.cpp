// The bulk export through the unixODBC driver manager and the test copy of
// the driver: the driver's own exports are reached through the driver's
// library handle and connection handle, as an application reaches them.
// Data, LOB, description and log files byte for byte, per code page.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Returns the bytes unchanged, or an empty string when the file cannot be opened. An empty result
// therefore does not tell a missing file from an empty one; exists() does.
std::string readFile(const std::string& path)
{
    // Binary mode keeps byte order marks, line ends and zero bytes as the export wrote them, which
    // the byte-for-byte comparisons need.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the
// driver can read the file on the next line. Earlier content is replaced.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// lstat does not follow symbolic links, so a link whose target is gone still counts as existing.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Runs the command through the shell and appends its standard output and error output to output.
// The result is the wait status from pclose, not a plain exit code: 0 means the command ended with
// exit code 0, and -1 is also returned when the pipe cannot be opened.
int runCommand(const std::string& command, std::string* output)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[4096];
    size_t n;
    // Reading to the end before pclose keeps a command with much output from blocking on a full
    // pipe.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output->append(chunk, n);
    return pclose(pipe);
}

// The text in one encoding: UTF-8 as it is, UTF-16 in either byte order,
// or Latin-1 (the test texts stay within it).
std::string encode(const std::string& utf8, int page)
{
    // The text is first decoded to code points and then written in the wanted page, so one literal
    // in a test can serve as the expected bytes for every page.
    std::vector<unsigned> points;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            points.push_back(c);
            ++i;
        } else {
            // Only one-byte and two-byte sequences are decoded, so the input must stay below
            // U+0800. The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9, the e-acute.
            points.push_back(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
        }
    }
    std::string out;
    for (unsigned p : points) {
        // Page 106 turns a point from 0x80 up back into two bytes: 0xE9 becomes C3 A9. Its ASCII
        // points take the last branch, where one byte is enough.
        if (page == 106 && p >= 0x80) {
            out.push_back(static_cast<char>(0xC0 | (p >> 6)));
            out.push_back(static_cast<char>(0x80 | (p & 0x3F)));
        } else if (page == 1014) {
            // Low byte first: 0xE9 is written as E9 00. Points below U+0800 never need a surrogate
            // pair, so one unit per point is enough.
            out.push_back(static_cast<char>(p & 0xFF));
            out.push_back(static_cast<char>(p >> 8));
        } else if (page == 1013) {
            // High byte first: 0xE9 is written as 00 E9.
            out.push_back(static_cast<char>(p >> 8));
            out.push_back(static_cast<char>(p & 0xFF));
        } else {
            // One byte per point, for every remaining page and for ASCII in page 106. The cast
            // keeps only the low eight bits, so a point above 0xFF must not get here.
            out.push_back(static_cast<char>(p));
        }
    }
    return out;
}

// The arguments are connection, table, data file, code page, error tolerance, warning tolerance
// and log file, as run() passes them. The pointer comes from a lookup by name and a cast, so the
// compiler cannot check this signature against the driver's; the two must be kept equal by hand.
typedef SQLRETURN (*ExportFn)(SQLHDBC, const SQLCHAR*, const SQLCHAR*, SQLINTEGER, SQLINTEGER, SQLINTEGER,
                              const SQLCHAR*);
// The arguments are connection, table, description file, message buffer, buffer size and the
// number of messages written.
typedef SQLRETURN (*ValidateFn)(SQLHDBC, const SQLCHAR*, const SQLCHAR*, SQLCHAR*, SQLULEN, SQLULEN*);
// The buffer size counts SQLWCHAR units here, not bytes: callers pass 512 for an array of 512
// units.
typedef SQLRETURN (*ValidateWFn)(SQLHDBC, const SQLWCHAR*, const SQLWCHAR*, SQLWCHAR*, SQLULEN, SQLULEN*);
// The parameters follow the order of SQLGetDiagRec: handle type, handle, record number from 1,
// state, native error, text, text size and text length.
typedef SQLRETURN (*GetBulkDiagRecFn)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                      SQLSMALLINT, SQLSMALLINT*);

// Gives each test its own directory and, once the test calls connect(), a connection with the
// driver's exports looked up. Two connection handles are in play: dbc is the manager's and serves
// the standard ODBC calls, while driverDbc is the driver's own and is the one that the exports
// take.
class BulkExportDm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ko_bulk_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // The tests call this themselves, not SetUp, because the options differ from test to test. The
    // extra text is appended to the DSN as it is and so must bring its own semicolon: ";BCT=0"
    // gives "DSN=MemoryDSN;BCT=0".
    void connect(const char* extra = "")
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // The ODBC version has to be declared before a connection handle can be allocated from the
        // environment.
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        const std::string text = std::string("DSN=MemoryDSN") + extra;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)));
        void* library = nullptr;
        // Both handles exist only once the connection is open, so these two calls must come after
        // SQLDriverConnect.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HLIB, &library, sizeof library, nullptr)));
        // The exports are called past the manager, directly in the driver, which knows its own
        // connection handle and not the one that the manager gave the application.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driverDbc, sizeof driverDbc, nullptr)));
        // unixODBC hands out its libltdl handle of the driver: look the
        // exports up through libltdl, which libodbc has loaded.
        typedef void* (*LtDlsym)(void*, const char*);
        // RTLD_DEFAULT searches the libraries already loaded into the process, so the test needs
        // no link against libltdl. Plain dlsym would not do for the lookups below, since the
        // library handle is one of libltdl's.
        const auto ltDlsym = reinterpret_cast<LtDlsym>(dlsym(RTLD_DEFAULT, "lt_dlsym"));
        ASSERT_NE(ltDlsym, nullptr);
        exportTable = reinterpret_cast<ExportFn>(ltDlsym(library, "ExportTableToFile"));
        getBulkDiagRec = reinterpret_cast<GetBulkDiagRecFn>(ltDlsym(library, "GetBulkDiagRec"));
        validate = reinterpret_cast<ValidateFn>(ltDlsym(library, "ValidateTableFromFile"));
        validateW = reinterpret_cast<ValidateWFn>(ltDlsym(library, "ValidateTableFromFileW"));
        // A name that the library does not export comes back as null. These checks turn that into
        // a test failure before anything calls through the pointer.
        ASSERT_NE(validate, nullptr);
        ASSERT_NE(validateW, nullptr);
        ASSERT_NE(exportTable, nullptr);
        ASSERT_NE(getBulkDiagRec, nullptr);
    }
    // Runs after a failed assertion too, so each handle is compared with null first: connect() may
    // have stopped halfway or may not have been called.
    void TearDown() override
    {
        if (dbc != SQL_NULL_HANDLE) {
            // The order matters: a connection must be closed before its handle is freed, and the
            // environment can go only after its connections.
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        // Removes the directory with all data, description, LOB and log files of the test. The
        // name comes from the mkdtemp pattern and holds no quote, so the single quotes are enough
        // for the shell.
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Calls the narrow export on the driver's handle and returns its code unchanged, so that a
    // test can tell SQL_SUCCESS from SQL_SUCCESS_WITH_INFO. An empty log name is passed as a null
    // pointer, not as an empty string.
    SQLRETURN run(const char* table, const std::string& file, int page, int errors = -1, int warnings = -1,
                  const std::string& log = "")
    {
        return exportTable(driverDbc, (const SQLCHAR*)table, (const SQLCHAR*)file.c_str(), page, errors, warnings,
                           log.empty() ? nullptr : (const SQLCHAR*)log.c_str());
    }
    // Every record: message text, one per line.
    std::string diagnostics()
    {
        std::string all;
        // Record numbers start at 1. The loop has no upper bound of its own and ends at the first
        // call that returns anything but SQL_SUCCESS.
        for (SQLSMALLINT i = 1;; ++i) {
            SQLCHAR state[6] = {};
            SQLCHAR text[1024] = {};
            SQLSMALLINT length = 0;
            if (getBulkDiagRec(SQL_HANDLE_DBC, driverDbc, i, state, nullptr, text, sizeof text, &length) !=
                SQL_SUCCESS)
                break;
            // State and text share a line, so a test can search the result for either, such as
            // "22001" or a part of the message.
            all += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
        }
        return all;
    }
    // Checks that the file is well-formed XML; no schema is named, so the elements themselves are
    // not judged. The tool xmllint must be on the path. With --noout it prints only errors, which
    // become the failure message.
    void lint(const std::string& path)
    {
        std::string output;
        EXPECT_EQ(0, runCommand("xmllint --noout '" + path + "'", &output)) << output;
    }

    // The path has no slash at its end; the tests add "/name" themselves.
    std::string dir;
    // Null means not allocated, and TearDown relies on that for both env and dbc.
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    // Owned by the driver and valid only while dbc is connected, so it is never freed here.
    SQLHDBC driverDbc = SQL_NULL_HANDLE;
    // This pointer and the three after it are null until connect() has run.
    ExportFn exportTable = nullptr;
    ValidateFn validate = nullptr;
    ValidateWFn validateW = nullptr;
    GetBulkDiagRecFn getBulkDiagRec = nullptr;
};

// One destination encoding: the number passed to the export, the name that the description must
// show for it, and the byte order mark expected at the start of the data file, empty where there
// is none.
struct PageCase {
    int page;
    const char* name;
    std::string mark;
};

class ExportPages : public BulkExportDm, public ::testing::WithParamInterface<PageCase> {};

// The data file of table bulkforms in every encoding, with the time-stamp
// line checked by form and the rest byte for byte.
TEST_P(ExportPages, FieldFormsByteForByte)
{
    const PageCase& c = GetParam();
    connect();
    const std::string data = dir + "/forms.csv";
    ASSERT_EQ(run("bulkforms", data, c.page), SQL_SUCCESS) << diagnostics();
    const std::string bytes = readFile(data);
    ASSERT_EQ(bytes.compare(0, c.mark.size(), c.mark), 0);
    // The number of bytes that an ASCII character takes in the data file.
    const int unit = c.page == 1013 || c.page == 1014 ? 2 : 1;
    // The stamp line has 23 characters: 3 for the slashes and blank, 10 for the date, 1 blank, 8
    // for the time and the line end. That is 23 bytes in a one-byte form and 46 in UTF-16.
    const std::string stampBytes = bytes.substr(c.mark.size(), 23 * unit);
    std::string stamp;
    // Picks the low byte of each unit, which is the whole character for ASCII. In big-endian
    // UTF-16 it is the second byte, so the walk starts at 1 there.
    for (size_t i = (c.page == 1013 ? 1 : 0); i < stampBytes.size(); i += unit)
        stamp.push_back(stampBytes[i]);
    EXPECT_TRUE(std::regex_match(stamp, std::regex("// \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"))) << stamp;
    // The two rows show the field forms: a quote inside a text is doubled, binary is written in
    // hexadecimal after 0x, a field without a value stays bare, an empty text is a pair of quotes,
    // and an empty binary value is 0x alone.
    const std::string rest = "// SELECT * FROM bulkforms\n"
                             "1,\"ab\",\"a\"\"b\",\"\xc3\xa9\",0x0A,0x00\n"
                             "2,,\"\",,,0x\n";
    // The comparison runs to the end of the file, so extra bytes after the last record fail the
    // test as well.
    EXPECT_EQ(bytes.substr(c.mark.size() + 23 * unit), encode(rest, c.page));

    // The description is named after the data file, with .xml in place of its ending.
    const std::string description = readFile(dir + "/forms.xml");
    EXPECT_NE(description.find(std::string("<table codepage=\"") + c.name + "\""), std::string::npos);
    EXPECT_NE(description.find("<column datatype=\"CHAR\" length=\"5\""), std::string::npos) << description;
    EXPECT_NE(description.find("<column datatype=\"BINARY\" length=\"4\" nullable=\"true\">B</column>"),
              std::string::npos)
        << description;
    EXPECT_NE(description.find("<column datatype=\"INTEGER\" nullable=\"false\">K</column>"), std::string::npos);
    lint(dir + "/forms.xml");
}

INSTANTIATE_TEST_SUITE_P(Pages, ExportPages,
                         ::testing::Values(PageCase{106, "UTF-8", "\xEF\xBB\xBF"},
                                           PageCase{1014, "UTF-16LE", std::string("\xFF\xFE", 2)},
                                           PageCase{1013, "UTF-16BE", std::string("\xFE\xFF", 2)},
                                           PageCase{4, "iso-8859-1", ""}),
                         [](const ::testing::TestParamInfo<PageCase>& p) {
                             // The name is built from the number because googletest accepts only
                             // letters, digits and underscores here; "UTF-8" would be rejected for
                             // its hyphen.
                             return std::string("Page") + std::to_string(p.param.page);
                         });

TEST_F(BulkExportDm, ExistingDataFileIsRefusedAndNothingChanges)
{
    connect();
    const std::string data = dir + "/forms.csv";
    // Known content goes into both files first, so that an overwrite, a truncation or an append
    // would show in the comparisons below.
    writeFile(data, "earlier data");
    writeFile(dir + "/forms.xml", "earlier description");
    const std::string log = dir + "/forms.log";
    EXPECT_EQ(run("bulkforms", data, 106, -1, -1, log), SQL_ERROR);
    EXPECT_NE(diagnostics().find("already exists"), std::string::npos) << diagnostics();
    EXPECT_EQ(readFile(data), "earlier data");
    EXPECT_EQ(readFile(dir + "/forms.xml"), "earlier description");
    // The refused run still writes its log, with a summary of 0 exported rows.
    EXPECT_NE(readFile(log).find("Number of rows exported:\t0\n"), std::string::npos) << readFile(log);
}

TEST_F(BulkExportDm, CodePageWithoutANameIsRefusedBeforeAnyFile)
{
    connect();
    // Only the description exists beforehand. The run must neither create the data file nor touch
    // this one, which shows that the page is checked before any output is opened.
    writeFile(dir + "/forms.xml", "earlier description");
    EXPECT_EQ(run("bulkforms", dir + "/forms.csv", 9999), SQL_ERROR);
    const std::string text = diagnostics();
    EXPECT_NE(text.find(" Invalid IANAAppCodePage: 9999"), std::string::npos) << text;
    EXPECT_FALSE(exists(dir + "/forms.csv"));
    EXPECT_EQ(readFile(dir + "/forms.xml"), "earlier description");
}

TEST_F(BulkExportDm, DefaultThresholdsPutTheBlobInALobFileAndKeepTheText)
{
    connect();
    const std::string data = dir + "/lobs.txt";
    ASSERT_EQ(run("bulklobs", data, 106), SQL_SUCCESS) << diagnostics();
    const std::string lob = readFile(dir + "/lobs_000001.lob");
    ASSERT_EQ(lob.size(), 40000u);
    // The value's byte i is i & 0xFF, so at offset 997 (0x3E5) it is 0xE5. The step 997 is odd and
    // no divisor of the 256-byte pattern, so the 41 samples fall on different places in it and
    // would notice shifted data.
    for (size_t i = 0; i < lob.size(); i += 997)
        EXPECT_EQ(static_cast<unsigned char>(lob[i]), i & 0xFF) << i;
    // The text is also 40,000 characters long but stays in the record, so only one LOB file may
    // appear.
    EXPECT_FALSE(exists(dir + "/lobs_000002.lob"));
    const std::string bytes = readFile(data);
    // The record is found by its key at the start of a line, which steps over the header lines
    // whatever the time stamp says. The expected text then begins at row + 1, after the line end.
    const size_t row = bytes.find("\n1,");
    ASSERT_NE(row, std::string::npos);
    std::string text;
    for (int i = 0; i < 40000; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(bytes.substr(row + 1), "1,{NX LOBFILE \"lobs_000001.lob\"},\"" + text + "\"\n");
}

TEST_F(BulkExportDm, CharacterThresholdZeroSendsEveryTextToItsOwnFile)
{
    connect(";BCT=0");
    const std::string data = dir + "/forms.csv";
    ASSERT_EQ(run("bulkforms", data, 106), SQL_SUCCESS) << diagnostics();
    const std::string bytes = readFile(data);
    // LOB files are numbered in the order the values are written: the three texts of row 1 take 1
    // to 3 and the empty text of row 2 takes 4. Fields without a value take no number, and the
    // binary columns stay in the record.
    EXPECT_NE(bytes.find("1,{NX LOBFILE \"forms_000001.lob\"},{NX LOBFILE \"forms_000002.lob\"},"
                         "{NX LOBFILE \"forms_000003.lob\"},0x0A,0x00\n"
                         "2,,{NX LOBFILE \"forms_000004.lob\"},,,0x\n"),
              std::string::npos)
        << bytes;
    EXPECT_EQ(readFile(dir + "/forms_000001.lob"), "ab");
    // A LOB file holds the bare value: no surrounding quotes, and the inner quote is not doubled
    // as it is in the record.
    EXPECT_EQ(readFile(dir + "/forms_000002.lob"), "a\"b");
    EXPECT_EQ(readFile(dir + "/forms_000004.lob"), "");
}

// A value longer than one fetch chunk whose first chunk ends between the
// halves of a surrogate pair: the character arrives whole in every
// encoding, inline and in its LOB file (one substitution in Latin-1).
struct EdgeCase {
    const char* name;
    // Appended to the connection string by connect().
    const char* options;
    int page;
    // A substituted character makes the export return SQL_SUCCESS_WITH_INFO, so the Latin-1 cases
    // expect that and not SQL_SUCCESS.
    SQLRETURN rc;
    bool inLob;
    const char* character;  // the emoji as the destination holds it
};

class ExportChunkEdges : public BulkExportDm, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ExportChunkEdges, SurrogatePairAcrossChunksStaysWhole)
{
    const EdgeCase& c = GetParam();
    connect(c.options);
    const std::string data = dir + "/edge.csv";
    ASSERT_EQ(run("bulkedge", data, c.page), c.rc) << diagnostics();
    // The 16,382 letters put the two halves of the pair at UTF-16 units 16,383 and 16,384, on
    // either side of the chunk's end. The count depends on the driver's chunk size: if that
    // changes, this number and the table's value must change with it, or the pair no longer
    // crosses an edge.
    const std::string text = std::string(16382, 'a') + c.character + std::string(10, 'b');
    const std::string bytes = readFile(data);
    const size_t row = bytes.find("\n1,");
    ASSERT_NE(row, std::string::npos) << bytes.substr(0, 200);
    if (c.inLob) {
        EXPECT_EQ(bytes.substr(row + 1), "1,{NX LOBFILE \"edge_000001.lob\"}\n");
        // Compared with == inside EXPECT_TRUE so that a failure prints the short note and not two
        // texts of 16 KB each.
        EXPECT_TRUE(readFile(dir + "/edge_000001.lob") == text) << "the LOB file differs";
    } else {
        EXPECT_TRUE(bytes.substr(row + 1) == "1,\"" + text + "\"\n") << "the record differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, ExportChunkEdges,
                         ::testing::Values(EdgeCase{"Utf8Inline", "", 106, SQL_SUCCESS, false, "\xf0\x9f\x98\x80"},
                                           EdgeCase{"Latin1Inline", "", 4, SQL_SUCCESS_WITH_INFO, false, "\x1a"},
                                           EdgeCase{"Latin1Lob", ";BCT=1", 4, SQL_SUCCESS_WITH_INFO, true, "\x1a"}),
                         [](const ::testing::TestParamInfo<EdgeCase>& p) { return std::string(p.param.name); });

// A fixed-length text column is fetched in one chunk whatever its
// characters: a CHAR(20000) value of 1,000 characters beyond the 16-bit
// range (two UTF-16 units each) and 19,000 blanks loses all its blanks,
// inline and in its LOB file.
struct WideFixedCase {
    const char* name;
    const char* options;
    bool inLob;
};

class ExportWideFixed : public BulkExportDm, public ::testing::WithParamInterface<WideFixedCase> {};

TEST_P(ExportWideFixed, TrailingBlanksGoWhateverTheCharacters)
{
    const WideFixedCase& c = GetParam();
    connect(c.options);
    const std::string data = dir + "/wide.csv";
    ASSERT_EQ(run("bulkwidefixed", data, 106), SQL_SUCCESS) << diagnostics();
    // The expected value is 1,000 characters of four UTF-8 bytes, 4,000 bytes in all. As fetched,
    // the value takes 1,000 * 2 + 19,000 = 21,000 UTF-16 units, more than the declared 20,000, so
    // a buffer sized by the declared length alone would split it and hide some of the trailing
    // blanks.
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "\xf0\x9f\x98\x80";
    const std::string bytes = readFile(data);
    const size_t row = bytes.find("\n1,");
    ASSERT_NE(row, std::string::npos) << bytes.substr(0, 200);
    if (c.inLob) {
        EXPECT_EQ(bytes.substr(row + 1), "1,{NX LOBFILE \"wide_000001.lob\"}\n");
        const std::string lob = readFile(dir + "/wide_000001.lob");
        EXPECT_TRUE(lob == text) << lob.size() << " bytes in the LOB file";
    } else {
        const std::string record = bytes.substr(row + 1);
        EXPECT_TRUE(record == "1,\"" + text + "\"\n") << record.size() << " bytes in the record";
    }
}

INSTANTIATE_TEST_SUITE_P(Destinations, ExportWideFixed,
                         ::testing::Values(WideFixedCase{"Inline", "", false},
                                           WideFixedCase{"Lob", ";BCT=1", true}),
                         [](const ::testing::TestParamInfo<WideFixedCase>& p) { return std::string(p.param.name); });

TEST_F(BulkExportDm, LogHoldsTheStampAndTheSummary)
{
    connect();
    const std::string log = dir + "/run.log";
    // The log must be appended to, not replaced, so this line has to survive at the top.
    writeFile(log, "before\n");
    ASSERT_EQ(run("numbers", dir + "/n.csv", 106, -1, -1, log), SQL_SUCCESS) << diagnostics();
    const std::string text = readFile(log);
    // regex_match has to cover the whole text, so the pattern also rules out anything between the
    // earlier line and the stamp or after the summary.
    EXPECT_TRUE(std::regex_match(text, std::regex("before\n\n// \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
                                                  "\nNumber of rows read:\t\t5\n"
                                                  "\nNumber of rows exported:\t5\n"
                                                  "\nNumber of failed rows:\t\t0\n")))
        << text;
}

TEST_F(BulkExportDm, WarningToleranceStopsWithSuccessWithInformation)
{
    connect();
    const std::string data = dir + "/ascii.csv";
    // US-ASCII has no e-acute: the substitution warns on row 1.
    EXPECT_EQ(run("bulkforms", data, 3, -1, 0), SQL_SUCCESS_WITH_INFO);
    // With a tolerance of 0 the first warning is already one too many. The run stops, yet it
    // reports success with information and not an error.
    const std::string text = diagnostics();
    EXPECT_NE(text.find("more warnings than the warning tolerance"), std::string::npos) << text;
    const std::string bytes = readFile(data);
    // The row that caused the warning is still written; the stop takes effect before row 2.
    EXPECT_NE(bytes.find("\n1,"), std::string::npos);
    EXPECT_EQ(bytes.find("\n2,"), std::string::npos) << bytes;
}

TEST_F(BulkExportDm, UnknownTableFailsWithTheStatementsError)
{
    connect();
    EXPECT_EQ(run("nosuchtable", dir + "/x.csv", 106), SQL_ERROR);
    EXPECT_NE(diagnostics(), "");
    // The statement fails before any output is opened, so neither file is left behind.
    EXPECT_FALSE(exists(dir + "/x.csv"));
    EXPECT_FALSE(exists(dir + "/x.xml"));
}

// Adds the validation call and its results. messages and count hold the outcome of the latest
// check() only, so a test must look at them before it calls check() again.
class BulkValidateDm : public BulkExportDm {
protected:
    SQLRETURN check(const char* table, const std::string& description, SQLULEN size = sizeof messages)
    {
        // The buffer and the count start with values that no test expects. If the driver wrote
        // nothing, text() would begin with x and count would be 99, and could not pass for an
        // empty answer.
        messages[0] = 'x';
        count = 99;
        return validate(driverDbc, (const SQLCHAR*)table, (const SQLCHAR*)description.c_str(), messages, size,
                        &count);
    }
    // Reads up to the first zero byte, so it depends on the driver having terminated the text.
    std::string text() const { return reinterpret_cast<const char*>(messages); }
    SQLCHAR messages[4096] = {};
    SQLULEN count = 0;
};

// With the character threshold 0 a column whose text is in the other form
// than the export's gets its LOB files in the page the connection has for
// the export's run: a UTF-16 column of a UTF-8 export writes UTF-8, a UTF-8
// column of a UTF-16 export keeps UTF-8.  The description says so and still
// fits its table.
struct LobPageCase {
    const char* name;
    const char* options;
    int page;
    std::string narrowLob;  // V (a"b), in its column's page
    std::string wideLob;    // W (é)
    // The whole description element expected for column W, compared from its opening bracket to
    // its closing tag.
    const char* wideElement;
};

class ExportLobPages : public BulkValidateDm, public ::testing::WithParamInterface<LobPageCase> {};

TEST_P(ExportLobPages, TheLobFileTakesTheExportsWidePage)
{
    const LobPageCase& c = GetParam();
    connect(c.options);
    const std::string data = dir + "/forms.csv";
    ASSERT_EQ(run("bulkforms", data, c.page), SQL_SUCCESS) << diagnostics();
    // The LOB numbers follow the columns of row 1: file 1 is C, file 2 is V and file 3 is W.
    EXPECT_EQ(readFile(dir + "/forms_000002.lob"), c.narrowLob);
    EXPECT_EQ(readFile(dir + "/forms_000003.lob"), c.wideLob);
    const std::string description = readFile(dir + "/forms.xml");
    // The element is found from its end, since the column name is the only part known to be
    // unique. The search then goes back to the nearest opening tag, and 11 is the length of
    // ">W</column>".
    const size_t end = description.find(">W</column>");
    ASSERT_NE(end, std::string::npos) << description;
    const size_t start = description.rfind("<column", end);
    EXPECT_EQ(description.substr(start, end + 11 - start), c.wideElement);
    // The connection has its own pages back: the description fits the table.
    EXPECT_EQ(check("bulkforms", dir + "/forms.xml"), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(text(), "");
}

// externalfilecodepage is expected only where the LOB file's page differs from the column's own.
// The UTF-16BE export still has E9 00 for W, low byte first, because its LOB files are UTF-16LE.
// The explicit length 2 is needed as a plain literal would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Pages, ExportLobPages,
    ::testing::Values(
        LobPageCase{"Utf8ExportOfUtf16Column", ";BCT=0", 106, "a\"b", "\xc3\xa9",
                    "<column datatype=\"UNICODE_VARCHAR\" length=\"10\" sourcecodepage=\"UTF-16LE\" "
                    "externalfilecodepage=\"UTF-8\" nullable=\"true\">W</column>"},
        LobPageCase{"Utf16ExportOfUtf8Column", ";BCT=0;IANAAppCodePage=106", 1014, "a\"b", std::string("\xe9\0", 2),
                    "<column datatype=\"UNICODE_VARCHAR\" length=\"10\" sourcecodepage=\"UTF-16LE\" "
                    "nullable=\"true\">W</column>"},
        LobPageCase{"Utf16BeExportOfUtf16Column", ";BCT=0", 1013, "a\"b", std::string("\xe9\0", 2),
                    "<column datatype=\"UNICODE_VARCHAR\" length=\"10\" sourcecodepage=\"UTF-16LE\" "
                    "nullable=\"true\">W</column>"}),
    [](const ::testing::TestParamInfo<LobPageCase>& p) { return std::string(p.param.name); });

// The LOB page of a column described in another page than the export's:
// U is UTF-32BE (no character below four bytes), L is ISO-8859-1.  With the
// character threshold 0, U takes the connection's wide page and L keeps its
// own; with a threshold, a UTF export gives U its page and L keeps its own,
// any other export page gives every column the export's page.
struct ColumnPageCase {
    const char* name;
    const char* options;
    int page;
    const char* uElement;
    const char* lElement;
    std::string uLob;  // "": the value stays in the data file
};

class ExportColumnPages : public BulkExportDm, public ::testing::WithParamInterface<ColumnPageCase> {};

TEST_P(ExportColumnPages, TheRuleOfTheColumnsPage)
{
    const ColumnPageCase& c = GetParam();
    connect(c.options);
    const std::string data = dir + "/pages.csv";
    ASSERT_TRUE(SQL_SUCCEEDED(run("bulkpages", data, c.page))) << diagnostics();
    const std::string description = readFile(dir + "/pages.xml");
    // Both columns go through the same check, each as a pair of the element's end and the full
    // element expected.
    for (const auto& column : {std::make_pair(std::string(">U</column>"), std::string(c.uElement)),
                               std::make_pair(std::string(">L</column>"), std::string(c.lElement))}) {
        const size_t end = description.find(column.first);
        ASSERT_NE(end, std::string::npos) << description;
        const size_t start = description.rfind("<column", end);
        EXPECT_EQ(description.substr(start, end + column.first.size() - start), column.second);
    }
    // Only the case with threshold 0 sends the value of U to a LOB file; in the others the short
    // value stays in the record and there is nothing to read.
    if (!c.uLob.empty()) {
        EXPECT_TRUE(readFile(dir + "/pages_000001.lob") == c.uLob) << "the LOB file of U differs";
    }
}

// The first case exports in page 4, yet U gets UTF-16LE, which shows that the wide page and not
// the export's page decides at threshold 0. The last case is the only one in which L gets an
// external page too.
INSTANTIATE_TEST_SUITE_P(
    Pages, ExportColumnPages,
    ::testing::Values(
        ColumnPageCase{"ZeroThresholdTakesTheWidePage", ";BCT=0", 4,
                       "<column datatype=\"VARCHAR\" length=\"10\" sourcecodepage=\"UTF-32BE\" "
                       "externalfilecodepage=\"UTF-16LE\" nullable=\"true\">U</column>",
                       "<column datatype=\"VARCHAR\" length=\"10\" sourcecodepage=\"iso-8859-1\" "
                       "nullable=\"true\">L</column>",
                       std::string("\xe9\0", 2)},
        ColumnPageCase{"Utf8ExportGivesItsPage", ";BCT=1", 106,
                       "<column datatype=\"VARCHAR\" length=\"10\" sourcecodepage=\"UTF-32BE\" "
                       "externalfilecodepage=\"UTF-8\" nullable=\"true\">U</column>",
                       "<column datatype=\"VARCHAR\" length=\"10\" sourcecodepage=\"iso-8859-1\" "
                       "nullable=\"true\">L</column>",
                       ""},
        ColumnPageCase{"Utf16ExportGivesItsPage", ";BCT=1", 1014,
                       "<column datatype=\"VARCHAR\" length=\"10\" sourcecodepage=\"UTF-32BE\" "
                       "externalfilecodepage=\"UTF-16LE\" nullable=\"true\">U</column>",
                       "<column datatype=\"VARCHAR\" length=\"10\" sourcecodepage=\"iso-8859-1\" "
                       "nullable=\"true\">L</column>",
                       ""},
        ColumnPageCase{"OtherExportPageForEveryColumn", ";BCT=1", 2252,
                       "<column datatype=\"VARCHAR\" length=\"10\" sourcecodepage=\"UTF-32BE\" "
                       "externalfilecodepage=\"windows-1252\" nullable=\"true\">U</column>",
                       "<column datatype=\"VARCHAR\" length=\"10\" sourcecodepage=\"iso-8859-1\" "
                       "externalfilecodepage=\"windows-1252\" nullable=\"true\">L</column>",
                       ""}),
    [](const ::testing::TestParamInfo<ColumnPageCase>& p) { return std::string(p.param.name); });

TEST_F(BulkValidateDm, ExportedDescriptionFitsItsTable)
{
    connect();
    ASSERT_EQ(run("bulkforms", dir + "/forms.csv", 106), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(check("bulkforms", dir + "/forms.xml"), SQL_SUCCESS) << diagnostics();
    // The count started at 99 in check(), so 0 proves that the driver set it.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(text(), "");
}

TEST_F(BulkValidateDm, DifferencesAreWrittenOnePerLine)
{
    connect();
    // Three differences are planted: K does not say that it is not nullable, V is longer than the
    // table's 20, and EXTRA is a seventh column. The rest must stay silent, including the code
    // page names written once in small and once in capital letters.
    writeFile(dir + "/d.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><table codepage=\"UTF-8\"><row>"
              "<column datatype=\"INTEGER\">K</column>"
              "<column datatype=\"CHAR\" length=\"5\" sourcecodepage=\"iso-8859-1\" nullable=\"true\">C</column>"
              "<column datatype=\"VARCHAR\" length=\"30\" sourcecodepage=\"ISO-8859-1\">V</column>"
              "<column datatype=\"UNICODE_VARCHAR\" length=\"10\">W</column>"
              "<column datatype=\"BINARY\" length=\"4\">B</column>"
              "<column datatype=\"VARBINARY\" length=\"8\">VB</column>"
              "<column datatype=\"BIT\">EXTRA</column>"
              "</row></table>");
    EXPECT_EQ(check("bulkforms", dir + "/d.xml"), SQL_SUCCESS_WITH_INFO) << diagnostics();
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(text(),
              "Column K (INTEGER) of the file may hold NULLs, but column K (INTEGER) of the table does not accept them.\n"
              "Column V (VARCHAR (30)) of the file may be truncated in column V (VARCHAR (20)) of the table.\n"
              "Column 7 of the file, EXTRA (BIT), has no column in the table.\n");
    EXPECT_NE(diagnostics().find("The validation wrote messages"), std::string::npos);
}

TEST_F(BulkValidateDm, CharacterColumnFromAnotherCodePage)
{
    // The table's character columns are in the application's page.
    connect(";IANAAppCodePage=4");
    // SCORE is left out of the description on purpose: its message appears under both connections,
    // so the second check differs from the first only in the code page message.
    writeFile(dir + "/d.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><table codepage=\"UTF-8\"><row>"
              "<column datatype=\"INTEGER\" nullable=\"false\">ID</column>"
              "<column datatype=\"VARCHAR\" length=\"20\" sourcecodepage=\"UTF-8\">NAME</column>"
              "</row></table>");
    EXPECT_EQ(check("people", dir + "/d.xml"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(text(), "Column NAME (VARCHAR (20), code page UTF-8) of the file may lose characters in column "
                      "NAME (VARCHAR (20), code page iso-8859-1) of the table.\n"
                      "Column SCORE (DOUBLE_PRECISION) of the table has no column in the file.\n");
    // Without the key that page is UTF-8: nothing to lose.
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    // The handles are already freed. Setting them to null keeps TearDown from freeing them again
    // if the second connect() stops before it has new ones.
    dbc = SQL_NULL_HANDLE;
    env = SQL_NULL_HANDLE;
    // Looks up the driver's handle and exports again as well, since those of the first connection
    // must not be used after it is closed.
    connect();
    EXPECT_EQ(check("people", dir + "/d.xml"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(text(), "Column SCORE (DOUBLE_PRECISION) of the table has no column in the file.\n");
}

TEST_F(BulkValidateDm, MissingColumnsAndUnsupportedTypesFail)
{
    connect();
    writeFile(dir + "/d.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><table codepage=\"UTF-8\"><row>"
              "<column datatype=\"GUID\" nullable=\"false\">K</column></row></table>");
    EXPECT_EQ(check("numbers", dir + "/d.xml"), SQL_ERROR);
    EXPECT_EQ(count, 1u);
    // The message pairs K of the file with N of the table: columns are matched by position, not by
    // name.
    EXPECT_EQ(text(), "Column K (GUID) of the file cannot be loaded into column N (INTEGER) of the table.\n");
    EXPECT_NE(diagnostics().find("does not fit the description"), std::string::npos) << diagnostics();

    writeFile(dir + "/two.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><table codepage=\"UTF-8\"><row>"
              "<column datatype=\"INTEGER\" nullable=\"false\">ID</column></row></table>");
    // Table columns that the file lacks are reported but do not make the check fail, unlike the
    // type that cannot be loaded above.
    EXPECT_EQ(check("people", dir + "/two.xml"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(text(), "Column NAME (VARCHAR (20)) of the table has no column in the file.\n"
                      "Column SCORE (DOUBLE_PRECISION) of the table has no column in the file.\n");
}

TEST_F(BulkValidateDm, EmptyDescriptionNameAndTooSmallBuffer)
{
    connect();
    // An empty description name counts as a description without columns: the reason is written to
    // the buffer and the call fails.
    EXPECT_EQ(check("numbers", ""), SQL_ERROR);
    EXPECT_EQ(text(), "The description file describes no columns.\n");
    EXPECT_NE(diagnostics().find("does not fit"), std::string::npos);

    writeFile(dir + "/d.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><table codepage=\"UTF-8\"><row>"
              "<column datatype=\"BIGINT\">N</column></row></table>");
    // A size of 1 leaves room for the terminator alone, so the text is empty, no message is
    // counted and the lost text is reported as 22001.
    EXPECT_EQ(check("numbers", dir + "/d.xml", 1), SQL_ERROR);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(count, 0u);
    const std::string records = diagnostics();
    EXPECT_NE(records.find("22001"), std::string::npos) << records;
    // With size 0 not even a terminator fits, so only the return code and the record are checked,
    // not the buffer.
    EXPECT_EQ(check("numbers", dir + "/d.xml", 0), SQL_ERROR);
    EXPECT_NE(diagnostics().find("22001"), std::string::npos);
}

TEST_F(BulkValidateDm, WideBufferGetsTheSameText)
{
    connect();
    writeFile(dir + "/d.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><table codepage=\"UTF-8\"><row>"
              "<column datatype=\"BIGINT\" nullable=\"false\">N</column></row></table>");
    std::vector<SQLWCHAR> table{'n', 'u', 'm', 'b', 'e', 'r', 's', 0};
    const std::string path = dir + "/d.xml";
    // Copies each byte into one unit, which is right only for ASCII. The path qualifies, as it
    // consists of the fixed pattern, the characters from mkdtemp and a plain file name.
    std::vector<SQLWCHAR> name(path.begin(), path.end());
    name.push_back(0);
    SQLWCHAR out[512];
    SQLULEN n = 0;
    EXPECT_EQ(validateW(driverDbc, table.data(), name.data(), out, 512, &n), SQL_SUCCESS_WITH_INFO);
    std::string narrowText;
    for (SQLWCHAR* p = out; *p != 0; ++p)
        narrowText.push_back(static_cast<char>(*p));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(narrowText,
              "Column N (BIGINT) of the file may not fit the range of column N (INTEGER) of the table.\n");
}

// The UTF-16 slots of the exports: UTF-16 text while the connection's
// wide-character code page is UTF-16LE, UTF-8 text once the application
// declared UTF-8 wide characters (attribute 1061 = 2).
typedef SQLRETURN (*ExportWFn)(SQLHDBC, const SQLWCHAR*, const SQLWCHAR*, SQLLEN, SQLINTEGER, SQLINTEGER,
                               const SQLWCHAR*);

// One way of filling the SQLWCHAR arguments: the value set for attribute 1061 and the form of text
// that the driver must then read and write there.
struct SlotCase {
    const char* name;
    SQLULEN wideType;  // 0: keep the default (UTF-16)
    bool utf8;         // what the slots hold
};

// googletest calls this to show the parameter. Without it the structure would be printed as raw
// bytes, including a pointer that can change from run to run.
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

// Runs the wide exports with the same tests for both text forms. slot() builds the arguments and
// messagesOf() reads the answer back, and both follow the parameter, so the test bodies stay in
// UTF-8.
class WideSlotsDm : public BulkValidateDm, public ::testing::WithParamInterface<SlotCase> {
protected:
    // Must be called in place of connect(). It declares the wide character type on the open
    // connection before any wide export is used, and then looks up the one export that connect()
    // does not.
    void open()
    {
        connect();
        if (GetParam().wideType != 0) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, 1061, reinterpret_cast<SQLPOINTER>(GetParam().wideType),
                                                        SQL_IS_UINTEGER)));
        }
        void* library = nullptr;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HLIB, &library, sizeof library, nullptr)));
        typedef void* (*LtDlsym)(void*, const char*);
        const auto ltDlsym = reinterpret_cast<LtDlsym>(dlsym(RTLD_DEFAULT, "lt_dlsym"));
        ASSERT_NE(ltDlsym, nullptr);
        exportW = reinterpret_cast<ExportWFn>(ltDlsym(library, "ExportTableToFileW"));
        ASSERT_NE(exportW, nullptr);
    }
    // A UTF-8 text as the slot holds it: its bytes (and a zero), or UTF-16.
    std::vector<SQLWCHAR> slot(const std::string& utf8) const
    {
        std::vector<SQLWCHAR> out;
        if (GetParam().utf8) {
            // Rounding down and adding two units leaves at least three zero bytes after the text,
            // for a two-byte SQLWCHAR. The 9 bytes of "bulkforms" get 9 / 2 + 2 = 6 units, 12
            // bytes.
            out.assign(utf8.size() / 2 + 2, 0);
            std::memcpy(out.data(), utf8.data(), utf8.size());
            return out;
        }
        for (size_t i = 0; i < utf8.size();) {
            const unsigned char c = static_cast<unsigned char>(utf8[i]);
            unsigned point = c;
            // The lead byte tells how many continuation bytes follow. The input must be
            // well-formed UTF-8, as the loop below reads them without looking for the end.
            int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            if (more != 0)
                point = c & (0x3F >> more);
            // Each step adds six bits. For E6 97 A5 the lead leaves 6, then (6 << 6) | 0x17 =
            // 0x197, then (0x197 << 6) | 0x25 = 0x65E5.
            for (int k = 1; k <= more; ++k)
                point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            i += static_cast<size_t>(more) + 1;
            if (point >= 0x10000) {
                // A point above the 16-bit range becomes a surrogate pair: U+1F600 leaves 0xF600
                // after the subtraction, which gives D83D and DE00.
                out.push_back(static_cast<SQLWCHAR>(0xD800 + ((point - 0x10000) >> 10)));
                out.push_back(static_cast<SQLWCHAR>(0xDC00 + ((point - 0x10000) & 0x3FF)));
            } else {
                out.push_back(static_cast<SQLWCHAR>(point));
            }
        }
        out.push_back(0);
        return out;
    }
    // The messages the buffer holds, as UTF-8.
    std::string messagesOf(const SQLWCHAR* buffer) const
    {
        // The buffer holds bytes in this form, so it is read as a narrow string up to its first
        // zero byte.
        if (GetParam().utf8)
            return reinterpret_cast<const char*>(buffer);
        std::string out;
        // Each unit is encoded as a character of its own, so the messages must not contain
        // surrogate pairs. The texts in these tests stay within the 16-bit range.
        for (const SQLWCHAR* p = buffer; *p != 0; ++p) {
            const unsigned u = *p;
            if (u < 0x80) {
                out.push_back(static_cast<char>(u));
            } else if (u < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (u >> 6)));
                out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xE0 | (u >> 12)));
                out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
            }
        }
        return out;
    }
    ExportWFn exportW = nullptr;
};

TEST_P(WideSlotsDm, ExportNamesItsFilesFromTheSlots)
{
    open();
    // The name mixes two-byte and three-byte UTF-8 characters with a blank, so a driver that took
    // the slots for the wrong form could not produce it.
    const std::string data = dir + "/d\xc3\xa9j\xc3\xa0 \xe6\x97\xa5.csv";
    const std::string log = dir + "/journal \xd0\x96.log";
    const std::vector<SQLWCHAR> table = slot("bulkforms");
    const std::vector<SQLWCHAR> file = slot(data);
    const std::vector<SQLWCHAR> logName = slot(log);
    ASSERT_EQ(SQL_SUCCESS, exportW(driverDbc, table.data(), file.data(), 106, -1, -1, logName.data()))
        << diagnostics();
    // exists() looks for the UTF-8 bytes of the name, so the file must be named in UTF-8 whichever
    // form the slot had.
    EXPECT_TRUE(exists(data));
    EXPECT_TRUE(exists(dir + "/d\xc3\xa9j\xc3\xa0 \xe6\x97\xa5.xml"));
    EXPECT_TRUE(exists(log));
    EXPECT_NE(std::string::npos, readFile(log).find("Number of rows exported:\t2\n")) << readFile(log);
}

TEST_P(WideSlotsDm, ValidationReadsTheSlotsAndAnswersInTheirForm)
{
    open();
    // Twenty characters of three UTF-8 bytes but one UTF-16 unit each, so that the same message
    // has clearly different lengths in the two forms.
    std::string column;
    for (int i = 0; i < 20; ++i)
        column += "\xe6\x97\xa5";
    const std::string description = dir + "/descr\xc3\xafption.xml";
    writeFile(description,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><table codepage=\"UTF-8\"><row>"
              "<column datatype=\"INTEGER\" nullable=\"false\">ID</column>"
              "<column datatype=\"VARCHAR\" length=\"20\" sourcecodepage=\"ISO-8859-1\">NAME</column>"
              "<column datatype=\"DOUBLE_PRECISION\">SCORE</column>"
              "<column datatype=\"BIT\">" + column + "</column>"
              "</row></table>");
    const std::vector<SQLWCHAR> table = slot("people");
    const std::vector<SQLWCHAR> name = slot(description);
    const std::string expected = "Column 4 of the file, " + column + " (BIT), has no column in the table.\n";
    SQLWCHAR out[256];
    // Filled with nonzero bytes so that the terminator found later must be the driver's own.
    std::memset(out, 0xFF, sizeof out);
    SQLULEN n = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, validateW(driverDbc, table.data(), name.data(), out, 256, &n)) << diagnostics();
    EXPECT_EQ(1u, n);
    EXPECT_EQ(expected, messagesOf(out));

    // 78 units and a terminator: the UTF-16 buffer takes the message whole;
    // its UTF-8 form is 118 bytes, cut after the last whole character
    // within 78 bytes and reported.
    std::memset(out, 0xFF, sizeof out);
    // The size is 79 in both forms, but it counts units for UTF-16 and bytes for UTF-8. The
    // message has 22 + 20 + 36 = 78 units, or 22 + 60 + 36 = 118 bytes.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, validateW(driverDbc, table.data(), name.data(), out, 79, &n)) << diagnostics();
    EXPECT_EQ(1u, n);
    if (GetParam().utf8) {
        // The first 22 bytes and 18 characters of three bytes make 76. A nineteenth would need 79
        // bytes, more than the 78 that fit before the terminator.
        EXPECT_EQ(expected.substr(0, 22 + 18 * 3), messagesOf(out));
        // The terminator is at byte 76, so byte 77 must still hold the fill: the driver may not
        // leave part of the cut character behind.
        EXPECT_EQ(0xFF, reinterpret_cast<const unsigned char*>(out)[77]);
        EXPECT_NE(std::string::npos, diagnostics().find("01004")) << diagnostics();
    } else {
        EXPECT_EQ(expected, messagesOf(out));
        EXPECT_EQ(std::string::npos, diagnostics().find("01004")) << diagnostics();
    }
}

// The first two entries must behave alike, as the second only declares the default UTF-16 form
// explicitly.
const SlotCase kSlots[] = {
    {"Utf16Slots", 0, false},
    {"Utf16SlotsDeclared", 1, false},
    {"Utf8Slots", 2, true},
};

INSTANTIATE_TEST_SUITE_P(Pages, WideSlotsDm, ::testing::ValuesIn(kSlots),
                         [](const ::testing::TestParamInfo<SlotCase>& i) { return std::string(i.param.name); });

} // namespace
