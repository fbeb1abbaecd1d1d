// Persisting a result set as XML (statement attributes 1054 and 1053)
// through the unixODBC driver manager and the test copy of the driver: the
// documents of both modes byte for byte, every document read by xmllint and
// by Python's XML reader, the cursor back where it was, and the refusals.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Names in a directory that start with prefix.
std::vector<std::string> filesStartingWith(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

// The output of a shell command and its exit status.
int runCommand(const std::string& command, std::string* output)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output->append(chunk, n);
    return pclose(pipe);
}

std::vector<SQLWCHAR> wide(const std::string& utf8)
{
    std::vector<SQLWCHAR> out;
    for (unsigned char c : utf8)
        out.push_back(c);  // the tests' file names are ASCII
    out.push_back(0);
    return out;
}

class XmlDm : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ko_xml_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        tmp = dir + "/tmp";
        mkdir(tmp.c_str(), 0700);
        setenv("KO_TMPDIR", tmp.c_str(), 1);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        const char text[] = "DSN=MemoryDSN";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text, SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
    void TearDown() override
    {
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (dbc != SQL_NULL_HANDLE) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        // No temporary file of the writer is ever left behind.
        EXPECT_TRUE(filesStartingWith(tmp, "xps").empty());
        unsetenv("KO_TMPDIR");
        std::system(("chmod -R u+w '" + dir + "'; rm -rf '" + dir + "'").c_str());
    }
    // First record: SQLSTATE, native code and text.
    std::string diag(SQLINTEGER* native = nullptr)
    {
        SQLCHAR state[6] = {};
        SQLCHAR text[512] = {};
        SQLINTEGER n = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &n, text, sizeof text, &len)))
            return "";
        if (native != nullptr)
            *native = n;
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
    }
    void openStatic(const char* sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)) << diag();
    }
    SQLRETURN setMode(SQLLEN mode)
    {
        return SQLSetStmtAttrW(stmt, 1054, reinterpret_cast<SQLPOINTER>(mode), 0);
    }
    SQLRETURN persist(const std::string& target, SQLINTEGER length = SQL_NTS)
    {
        std::vector<SQLWCHAR> name = wide(target);
        return SQLSetStmtAttrW(stmt, 1053, name.data(), length);
    }
    // Persists and checks the documents are well-formed XML.
    void persistAndLint(const std::string& target, SQLLEN mode)
    {
        ASSERT_EQ(SQL_SUCCESS, setMode(mode)) << diag();
        ASSERT_EQ(SQL_SUCCESS, persist(target)) << diag();
        lint(target);
    }
    void lint(const std::string& path)
    {
        std::string output;
        EXPECT_EQ(0, runCommand("xmllint --noout '" + path + "'", &output)) << output;
    }
    SQLINTEGER currentKey()
    {
        SQLINTEGER key = 0;
        SQLLEN ind = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &key, 0, &ind)) << diag();
        return key;
    }

    std::string dir;
    std::string tmp;
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
};

std::string golden(const char* name)
{
    return readFile(std::string(KO_TEST_SOURCE_DIR) + "/tests/odbc/dm/xml/" + name);
}

// Records of the statement by their native codes.
std::vector<SQLINTEGER> natives(SQLHSTMT stmt)
{
    std::vector<SQLINTEGER> found;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLCHAR text[512] = {};
        SQLINTEGER n = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &n, text, sizeof text, &len)))
            return found;
        found.push_back(n);
    }
}

// One column of every SQL type, written in both modes, byte for byte.
TEST_F(XmlDm, EveryTypeInBothModesMatchesTheGoldenDocuments)
{
    openStatic("SELECT * FROM alltypes");
    persistAndLint(dir + "/alltypes.xml", 1);
    EXPECT_EQ(golden("alltypes_mode1.xml"), readFile(dir + "/alltypes.xml"));

    persistAndLint(dir + "/alltypes.data.xml", 2);
    EXPECT_EQ(golden("alltypes_mode2.xml"), readFile(dir + "/alltypes.data.xml"));
    lint(dir + "/alltypes.xsd");
    EXPECT_EQ(golden("alltypes_mode2.xsd"), readFile(dir + "/alltypes.xsd"));
}

// Names that are not XML names and values with markup and other scripts
// come back from an XML reader as they went in.
TEST_F(XmlDm, PythonReadsBackNamesAndValues)
{
    for (SQLLEN mode : {1, 2}) {
        SCOPED_TRACE(mode);
        openStatic("SELECT * FROM names");
        const std::string target = dir + "/names" + std::to_string(mode) + ".xml";
        persistAndLint(target, mode);
        const std::string script =
            "import sys, xml.etree.ElementTree as E\n"
            "rows = [r for r in E.parse(sys.argv[1]).getroot().iter() if r.tag.endswith('record')]\n"
            "for r in rows:\n"
            "    for c in r:\n"
            "        sys.stdout.buffer.write((c.tag.split('}')[-1] + '=' + (c.text or '') + '\\n').encode('utf-8'))\n";
        std::ofstream(dir + "/read.py") << script;
        std::string output;
        ASSERT_EQ(0, runCommand("/usr/bin/python3 '" + dir + "/read.py' '" + target + "'", &output)) << output;
        EXPECT_EQ("a_x0020_b=<tag attr=\"v\">&amp;</tag>\n"
                  "_x0031_x=\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n"
                  "x_x0022_y=\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n"
                  "a_x003A_b=it's > \"that\"\n"
                  "a_x0020_b=]]>\n"
                  "_x0031_x=\xf0\x9f\x98\x80 grin\n"
                  "x_x0022_y=a&b\n"
                  "a_x003A_b=\xc3\xa9t\xc3\xa9\n",
                  output);
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    }
}

TEST_F(XmlDm, EmptyResultGivesACompleteDocument)
{
    openStatic("SELECT * FROM empty");
    persistAndLint(dir + "/empty.xml", 1);
    const std::string text = readFile(dir + "/empty.xml");
    EXPECT_NE(text.find("<element name=\"A\" minOccurs=\"0\">"), std::string::npos) << text;
    EXPECT_NE(text.find("    <data>\n    </data>\n</table>\n"), std::string::npos) << text;
    // Still before the first row: the result's end comes at the first fetch.
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
}

// A big result: every row once, and the cursor put back on its row.
TEST_F(XmlDm, SeventyThousandRowsGiveSeventyThousandRecords)
{
    openStatic("SELECT * FROM huge");
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 5)) << diag();
    persistAndLint(dir + "/big.xml", 1);
    const std::string text = readFile(dir + "/big.xml");
    size_t records = 0;
    for (size_t at = text.find("<record>"); at != std::string::npos; at = text.find("<record>", at + 1))
        ++records;
    EXPECT_EQ(70000u, records);
    EXPECT_NE(text.find("<K>70000</K>\n            <V>row 70000</V>"), std::string::npos);
    EXPECT_EQ(5, currentKey());
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(6, currentKey());
}

struct CursorCase {
    const char* name;
    int fetches;   // SQLFetch calls before the persistence (6: after the end)
    int nextKey;   // the key SQLFetch gives afterwards, 0 for no data
};

class XmlCursor : public XmlDm, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(XmlCursor, CursorIsBackWhereItWas)
{
    const CursorCase& c = GetParam();
    openStatic("SELECT * FROM numbers");
    for (int i = 0; i < c.fetches; ++i) {
        ASSERT_EQ(i < 5 ? SQL_SUCCESS : SQL_NO_DATA, SQLFetch(stmt));
    }
    SQLINTEGER before = 0;
    if (c.fetches >= 1 && c.fetches <= 5)
        before = currentKey();
    persistAndLint(dir + "/numbers.xml", 2);
    if (before != 0) {
        EXPECT_EQ(before, currentKey());
    }
    const SQLRETURN rc = SQLFetch(stmt);
    if (c.nextKey == 0) {
        EXPECT_EQ(SQL_NO_DATA, rc);
    } else {
        ASSERT_EQ(SQL_SUCCESS, rc) << diag();
        EXPECT_EQ(c.nextKey, currentKey());
    }
}

const CursorCase kCursorCases[] = {
    {"BeforeTheFirstRow", 0, 10},
    {"OnTheFirstRow", 1, 20},
    {"OnTheLastRow", 5, 0},
    {"AfterTheLastRow", 6, 0},
};

INSTANTIATE_TEST_SUITE_P(Positions, XmlCursor, ::testing::ValuesIn(kCursorCases),
                         [](const ::testing::TestParamInfo<CursorCase>& p) { return std::string(p.param.name); });

TEST_F(XmlDm, AfterTheLastRowStaysAfterIt)
{
    openStatic("SELECT * FROM numbers");
    while (SQLFetch(stmt) == SQL_SUCCESS) {
    }
    persistAndLint(dir + "/numbers.xml", 1);
    // One step back is the last row: the cursor was after it, not on it.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0)) << diag();
    EXPECT_EQ(50, currentKey());
}

struct RefusalCase {
    const char* name;
    bool staticCursor;
    bool execute;
    SQLLEN mode;
    const char* state;
    SQLINTEGER native;  // 0: not checked
    const char* text;   // part of the record's text
};

class XmlRefusal : public XmlDm, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(XmlRefusal, RefusedWithItsRecord)
{
    const RefusalCase& c = GetParam();
    if (c.staticCursor) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    }
    if (c.execute) {
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM numbers", SQL_NTS)) << diag();
    }
    if (c.mode != 1) {
        // The attribute takes any mode; the persistence refuses it.
        ASSERT_EQ(SQL_SUCCESS, setMode(c.mode)) << diag();
    }
    EXPECT_EQ(SQL_ERROR, persist(dir + "/refused.xml"));
    SQLINTEGER native = 0;
    const std::string record = diag(&native);
    EXPECT_EQ(std::string(c.state), record.substr(0, 5));
    EXPECT_NE(record.find(c.text), std::string::npos) << record;
    if (c.native != 0) {
        EXPECT_EQ(c.native, native) << diag();
    }
    EXPECT_FALSE(exists(dir + "/refused.xml"));
}

const RefusalCase kRefusals[] = {
    {"ForwardOnly", false, true, 1, "HY000", 0, "needs a static cursor"},
    {"AllocatedStatement", true, false, 1, "24000", 0, "Invalid cursor state"},
    {"ModeThree", true, true, 3, "HY000", 1034, "mode must be 1"},
    {"ModeZero", true, true, 0, "HY000", 1034, "mode must be 1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, XmlRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

// A document that cannot be published: the record says why, the cursor is
// back, no temporary file stays (checked at tear-down) and no target exists.
TEST_F(XmlDm, FailedPublishKeepsItsRecordAndLeavesNoFile)
{
    openStatic("SELECT * FROM numbers");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(SQL_ERROR, persist(dir + "/missing/out.xml"));
    SQLINTEGER native = 0;
    const std::string record = diag(&native);
    EXPECT_EQ("HY000", record.substr(0, 5)) << record;
    EXPECT_FALSE(exists(dir + "/missing/out.xml"));
    // The failure names the move that failed among its records.
    const std::vector<SQLINTEGER> codes = natives(stmt);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 1014), codes.end());
    EXPECT_EQ(10, currentKey());
}

TEST_F(XmlDm, MissingTemporaryDirectoryFailsWith1016)
{
    openStatic("SELECT * FROM numbers");
    setenv("KO_TMPDIR", (dir + "/nowhere").c_str(), 1);
    EXPECT_EQ(SQL_ERROR, persist(dir + "/out.xml"));
    const std::vector<SQLINTEGER> codes = natives(stmt);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 1016), codes.end());
    EXPECT_FALSE(exists(dir + "/out.xml"));
}

TEST_F(XmlDm, ZeroLengthNameWritesInternalError)
{
    openStatic("SELECT * FROM numbers");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(0, chdir(dir.c_str()));
    const SQLRETURN rc = persist("ignored.xml", 0);
    EXPECT_EQ(0, chdir(cwd));
    EXPECT_EQ(SQL_SUCCESS, rc) << diag();
    EXPECT_TRUE(exists(dir + "/InternalError"));
    EXPECT_FALSE(exists(dir + "/ignored.xml"));
}

// A file name given by its length is not read past that length.
TEST_F(XmlDm, NameLengthCountsUnits)
{
    openStatic("SELECT * FROM numbers");
    const std::string target = dir + "/short.xml";
    EXPECT_EQ(SQL_SUCCESS, persist(target + "EXTRA", static_cast<SQLINTEGER>(target.size()))) << diag();
    EXPECT_TRUE(exists(target));
    lint(target);
}

// The application's code page does not reach the document: values the page
// cannot hold (Cyrillic, Japanese, emoji beside windows-1252) come back
// from an XML reader as they went in.
class XmlAppPageDm : public XmlDm, public ::testing::WithParamInterface<const char*> {};

TEST_P(XmlAppPageDm, EveryCharacterReachesTheDocument)
{
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    const std::string text = std::string("DSN=MemoryDSN;IANAAppCodePage=") + GetParam();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    openStatic("SELECT * FROM names");
    const std::string target = dir + "/names.xml";
    persistAndLint(target, 1);
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "rows = [r for r in E.parse(sys.argv[1]).getroot().iter() if r.tag.endswith('record')]\n"
        "for r in rows:\n"
        "    for c in r:\n"
        "        sys.stdout.buffer.write(((c.text or '') + '\\n').encode('utf-8'))\n";
    std::ofstream(dir + "/read.py") << script;
    std::string output;
    ASSERT_EQ(0, runCommand("/usr/bin/python3 '" + dir + "/read.py' '" + target + "'", &output)) << output;
    EXPECT_EQ("<tag attr=\"v\">&amp;</tag>\n"
              "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n"
              "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n"
              "it's > \"that\"\n"
              "]]>\n"
              "\xf0\x9f\x98\x80 grin\n"
              "a&b\n"
              "\xc3\xa9t\xc3\xa9\n",
              output);
}

// windows-1252 (2252), ISO-8859-1 (4) and UTF-8 (106).
INSTANTIATE_TEST_SUITE_P(Pages, XmlAppPageDm, ::testing::Values("2252", "4", "106"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string("Page") + i.param; });

}  // namespace
