// Option reading: connection strings and INI contents against the values read
// and where each came from; refused values with their message, value and
// option name; secrets; keywords nobody asked for.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "tests/odbc/conn/conn_access.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connmsgno.h"
#include "platform/boslfile.h"
#include "platform/koinifil.h"
#include "platform/kovaluep.h"
#include "platform/libmain.h"

namespace {

// Scratch folder of the whole run. It is filled in by the environment's SetUp, so it is still
// empty while static objects and the parameter tables are built. A table row that needs a path has
// to use a placeholder and let the test body insert the folder.
std::string gDir;

// The stored (scrambled) form of an INI value.
std::string storedForm(const std::string& clear)
{
    // Each byte becomes one UTF-16 unit without any decoding, so the clear text has to be ASCII.
    std::u16string w(clear.begin(), clear.end());
    KoWChar* stored = encryptRegistryKeyValue(reinterpret_cast<const KoWChar*>(w.c_str()), w.size());
    std::string out;
    // A null result leaves the string empty, so a failed scrambling shows up as an empty INI value
    // and not as a crash while the files are written. The loop stops at the terminating zero
    // because the call hands back no length.
    for (KoSize i = 0; stored != nullptr && stored[i] != 0; ++i)
        out += static_cast<char>(stored[i]);
    // The scrambled text is allocated for the caller, so it is released here once its characters
    // have been copied.
    ramFreeC(stored);
    return out;
}

// Replaces a file that already exists. The stream is closed when the function returns, so the text
// is complete on disk before a test points a reader at it.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The driver's own files (ODBCINI, ODBCINST) and unixODBC's system files
// (ODBCSYSINI) are kept apart so that a source only unixODBC knows shows.
class ReadingEnvironment : public ::testing::Environment {
public:
    // The order matters: the folder first, then the message catalogue and INI files in it, then
    // the environment variables that point to them, and the resource library last, because it is
    // loaded against that finished setup. An ASSERT that fails here returns at once and leaves the
    // remaining steps undone.
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/ko_connread_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        gDir = pattern;
        const std::string messages = gDir + "/locale/en_US/LC_MESSAGES";
        // mkdir makes one level only, so every parent stands in the list before its child: locale,
        // then locale/en_US, then LC_MESSAGES.
        for (const std::string& d : {gDir + "/sys", gDir + "/locale", gDir + "/locale/en_US", messages,
                                     gDir + "/profiles"})
            mkdir(d.c_str(), 0700);
        std::ifstream in(std::string(KO_TEST_BINARY_DIR) + "/" KO_PREFIX_STR "tessa01.mo", std::ios::binary);
        std::ofstream out(messages + "/" KO_PREFIX_STR "tessa01.mo", std::ios::binary);
        out << in.rdbuf();
        // Closing flushes the copied catalogue. The stream object lives until the end of SetUp, so
        // without this the resource library could be loaded while part of the file is still in the
        // stream's buffer.
        out.close();
        // The values are picked so that the place a value came from can be told from the value
        // itself. ConnectionTimeout is 12 here and 99 in the driver section, so reading 12 proves
        // that the data source goes first. MAXROWSETSIZE is present but empty here, so the reading
        // has to go on to the driver's 55. TraceID has 40000 characters, more than a read returns,
        // to show the cut.
        writeFile(gDir + "/odbc.ini",
                  "[ODBC Data Sources]\nSales=TessaTest\n"
                  "[Sales]\nDriver=TessaTest\nWORKAROUNDS=7\nMAXROWSETSIZE=\nConnectionTimeout=12\n"
                  "LOGONID=iniuser\nPASSWORD=inipass\n"
                  "[Default]\nDriver=TessaTest\nQueryTimeout=3\n"
                  "[Lonely]\nDescription=no driver here\n"
                  "[ODBC]\nPacketLoggingMaxNumFiles=3\n"
                  "[Stored]\nDriver=TessaTest\nWORKAROUNDS=" + storedForm("9") +
                      "\nLOGONID=plainuser\nPASSWORD=" + storedForm("hid;den") + "\n"
                  "[BadStored]\nDriver=TessaTest\nWORKAROUNDS={KOS}00zz\n"
                  "[Long]\nDriver=TessaTest\nInitializationString=" +
                      std::string(1500, 'i') + "\nTraceID=" + std::string(40000, 't') + "\n");
        // The two drivers carry different CATALOGOPTIONS, 2 and 5, so a test can tell which driver
        // section was used. Their library paths also matter: the default locations of the OpenSSL
        // files are built from the folder of the driver.
        writeFile(gDir + "/odbcinst.ini",
                  "[TessaTest]\nDriver=/opt/tessa/lib/nxtessa01.so\nMAXROWSETSIZE=55\nCATALOGOPTIONS=2\n"
                  "ConnectionTimeout=99\n"
                  "[Other]\nDriver=/opt/other/lib/other.so\nCATALOGOPTIONS=5\n");
        writeFile(gDir + "/sys/odbc.ini", "[SysDsn]\nDriver=SysDriver\nCATALOGOPTIONS=9\n");
        writeFile(gDir + "/sys/odbcinst.ini", "[SysDriver]\nDriver=/opt/sys/lib/sys.so\nMAXROWSETSIZE=77\n");
        writeFile(gDir + "/profiles/prof1", "[TessaTest]\nCATALOGOPTIONS=4\n");
        setenv("ODBCINI", (gDir + "/odbc.ini").c_str(), 1);
        setenv("ODBCINST", (gDir + "/odbcinst.ini").c_str(), 1);
        setenv("ODBCSYSINI", (gDir + "/sys").c_str(), 1);
        setenv("HOME", gDir.c_str(), 1);
        setenv("NX_INSTALLDIR", gDir.c_str(), 1);
        // With the language variables gone and the locale set to C, the settings of the machine
        // cannot change the message texts that the tests compare word for word.
        unsetenv("LANG");
        unsetenv("LC_MESSAGES");
        unsetenv("LC_ALL");
        std::setlocale(LC_MESSAGES, "C");
        bosSetInstallDir(nullptr);
        KoSize refs = 0;
        ASSERT_EQ(bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &refs), 0);
    }
    void TearDown() override
    {
        if (!gDir.empty())
            std::system(("rm -rf '" + gDir + "'").c_str());
    }
};

// Registration happens during static initialization, before the tests run, and GoogleTest takes
// ownership and deletes the object. The constant exists only to give that call a place at
// namespace scope; nothing reads it.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ReadingEnvironment);

// The smallest connection that can be created: it fills in the hooks it needs without any network,
// and passes a null environment. What it declares decides how the base class reads options, so
// changing a declaration changes the expected values in the tables below.
class TestConnection : public BaseConnection {
public:
    // Nothing is ever logged on here, so there is nothing to close and success is the only answer.
    int setToAllocatedState() override { return 0; }
    TestConnection() : BaseConnection(nullptr)
    {
        // This driver's declarations.
        declare().wideHooks = true;
        declare().unicodeWorkarounds = true;
        declare().loginTimeoutSupport = true;
        declare().queryTimeoutSupport = true;
        declare().defaultLoginTimeout = 0;
        // With this mask the refusals of EM=2 and LDAPEM=3 name 0 and 1 as the values that are
        // accepted. The expected texts of those two cases depend on it.
        declare().allowedEncryptionMethods = 0x2;
        // The same test is handed to the parser in Reading, so the connection and the parser agree
        // on which keywords hold secrets.
        declare().protectedKeyTest = koIsSecretConnectionKey;
    }
    // Refuses every request and clears the output, so a caller is not left with an uninitialized
    // pointer. The tests here read options and never run a statement.
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
};

// The result points into the argument and is good only as long as that string lives. For a
// temporary such as w(u"DSN") that is the end of the full expression, so the pointer must not be
// stored from such a call.
const KoWChar* w(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

// Keeps the low byte of each unit, so the result is meaningful for ASCII only. The limit n is for
// texts kept as data and length, which need not end in a zero. A null pointer gives an empty
// string.
std::string narrow(const KoWChar* text, size_t n = std::string::npos)
{
    std::string out;
    for (size_t i = 0; text != nullptr && text[i] != 0 && i < n; ++i)
        out += static_cast<char>(text[i]);
    return out;
}

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// One connect's reading as the driver-connect call does it.
class Reading {
public:
    // Runs the steps of one connect in order: error list, scramble key, parsing, data source name,
    // then the options. A nonzero credentials value also has the user ID and password read.
    // forceDsn sets the name directly and so goes round the name check. The outcome is left in rc
    // and in the list for the test to examine.
    explicit Reading(const std::string& connectionString, unsigned short credentials = 0,
                     const char* forceDsn = nullptr, bool failoverSupport = false)
        : text(widen(connectionString))
    {
        ConnAccess::settings(conn).declarations.failoverSupport = failoverSupport;
        // The list has to be the current one before the first call that can post a record. The
        // destructor gives it up again. Several readings in one test nest properly because locals
        // are destroyed in the reverse order of their construction.
        KoErrorKeeper::setErrorList(&list);
        // The key must be renewed before the first derivation and left alone afterwards:
        // secretText derives it again to decipher what the reading stored, and a renewal in
        // between would make those buffers unreadable.
        EXPECT_EQ(conn.renewScrambleKey(), 0);
        unsigned char key[8];
        conn.deriveScrambleKey(key);
        // The view points into the member text and the parser is given the view's address. Both
        // are members so that they outlive the parser, which the destructor deletes first.
        view = KoSubStringW(w(text), text.size());
        parser = new KoValueParserW(&view, ';', nullptr, 0);
        parsed = parser->initialize(key, koIsSecretConnectionKey);
        // A string that cannot be parsed ends the reading here. The parser object still exists, so
        // the destructor deletes it as usual.
        if (parsed != 0) {
            rc = 1;
            return;
        }
        const KoSubStringW* dsn = parser->getAttributeValue(w(u"DSN"));
        if (forceDsn != nullptr) {
            std::u16string name = widen(forceDsn);
            ConnAccess::settings(conn).dataSourceName.initialize(w(name), name.size());
        } else if (!(parser->isAttributeValue(w(u"DRIVER")) && dsn == nullptr)) {
            EXPECT_EQ(conn.validateDataSourceName(dsn), 0);
        }
        // The length -3 is ODBC's SQL_NTS, meaning that the text ends at its zero; the string's
        // c_str provides that zero.
        rc = conn.processConnectionString(w(text), -3, parser, credentials, 0, nullptr);
    }
    // The parser goes first, while the text it was built on is still there, and the list is given
    // up before the member itself is destroyed, so the current list does not point to a dead
    // object.
    ~Reading()
    {
        delete parser;
        KoErrorKeeper::giveUpErrorList();
    }
    KoError* lastError() { return list.getCount() > 0 ? list.getErrorAt(list.getCount() - 1) : nullptr; }
    std::string lastText()
    {
        KoError* e = lastError();
        return e != nullptr ? narrow(e->getErrorTextW()) : std::string();
    }
    // Deciphers into a local buffer with a freshly derived key and returns a plain copy. An empty
    // secret is answered before deciphering, so a test can tell an option that was not read from a
    // failure to decipher.
    std::string secretText(KoMemoryBuffer& secret)
    {
        KoMemoryBuffer plain;
        unsigned char key[8];
        conn.deriveScrambleKey(key);
        if (secret.length() == 0)
            return "";
        EXPECT_EQ(plain.init(secret, key), 0);
        return narrow(plain.text());
    }

    std::u16string text;
    KoSubStringW view;
    TestConnection conn;
    // Takes the address of conn, so it has to be declared after it. Members are destroyed in
    // reverse order, which takes the list away before the connection.
    BaseErrorList list{&conn};
    KoValueParserW* parser = nullptr;
    int parsed = 0;
    int rc = 0;
};

// The source is checked next to the number because many values could come from more than one
// place; a correct number taken from the wrong section would otherwise pass.
struct ValueCase {
    const char* name;
    const char* connectionString;
    KoOptionId option;
    long long number;
    unsigned short source;
};

class OptionValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(OptionValues, ValueAndSource)
{
    const ValueCase& c = GetParam();
    // Alone, and as a connect reads: each file once, the installer's
    // sections by their key lists.
    for (const bool scoped : {false, true}) {
        SCOPED_TRACE(scoped ? "in a read scope" : "without a read scope");
        // A null pointer stands for no scope. The scope is declared before the reading, so it is
        // still open during all of the reading and closes only after the reading is destroyed.
        std::unique_ptr<KoIniReadScope> scope(scoped ? new KoIniReadScope : nullptr);
        Reading r(c.connectionString);
        ASSERT_EQ(r.rc, 0) << r.lastText();
        EXPECT_EQ(r.conn.optionNumber(c.option), c.number);
        EXPECT_EQ(r.conn.optionSource(c.option), c.source);
    }
}

// Two rows show the difference between an empty entry in a section and one in the string.
// MAXROWSETSIZE= in [Sales] counts as absent and gives the driver's 55, while MRS= in the string
// counts as given and yields the default 10000 with the string as its source. WVarcharThreshold
// takes the 300 of VT but keeps the source "none", since nobody set it itself.
INSTANTIATE_TEST_SUITE_P(
    Sources, OptionValues,
    ::testing::Values(
        ValueCase{"DataSourceSection", "DSN=Sales", OPT_WORKAROUNDS, 7, KO_SRC_DSN},
        ValueCase{"AliasInTheString", "DSN=Sales;WA=3", OPT_WORKAROUNDS, 3, KO_SRC_STRING},
        ValueCase{"LongNameAnyCase", "DSN=Sales;workarounds=4", OPT_WORKAROUNDS, 4, KO_SRC_STRING},
        ValueCase{"EmptyInDataSourceFallsToDriver", "DSN=Sales", OPT_MAXROWSETSIZE, 55, KO_SRC_DRIVER},
        ValueCase{"DriverSection", "DSN=Sales", OPT_CATALOGOPTIONS, 2, KO_SRC_DRIVER},
        ValueCase{"DataSourceBeforeDriver", "DSN=Sales", OPT_ConnectionTimeout, 12, KO_SRC_DSN},
        ValueCase{"StringBeforeAll", "DSN=Sales;CT=5", OPT_ConnectionTimeout, 5, KO_SRC_STRING},
        ValueCase{"KeyAndAliasEqualWarnOnly", "DSN=Sales;CT=5;ConnectionTimeout=5", OPT_ConnectionTimeout, 5,
                  KO_SRC_STRING},
        ValueCase{"DriverKeywordSection", "DRIVER={Other}", OPT_CATALOGOPTIONS, 5, KO_SRC_DRIVER},
        ValueCase{"DriverKeywordSkipsDataSource", "DRIVER={Other};DSN=Sales", OPT_WORKAROUNDS, 0,
                  KO_SRC_DEFAULT},
        ValueCase{"DefaultText", "DSN=Sales", OPT_STATICCURSORLONGCOLBUFFLEN, 4096, KO_SRC_DEFAULT},
        ValueCase{"EmptyInStringCountsAsGiven", "DSN=Sales;AutoTune=", OPT_AutoTune, 0, KO_SRC_STRING},
        ValueCase{"EmptyInStringTakesDefault", "DSN=Sales;MRS=", OPT_MAXROWSETSIZE, 10000, KO_SRC_STRING},
        ValueCase{"NoDataSourceReadsDefault", "", OPT_QueryTimeout, 3, KO_SRC_DSN},
        ValueCase{"UnknownDataSourceReadsDefault", "DSN=Nowhere", OPT_QueryTimeout, 3, KO_SRC_DSN},
        ValueCase{"SystemDataSourceThroughUnixOdbc", "DSN=SysDsn", OPT_CATALOGOPTIONS, 9, KO_SRC_DSN},
        ValueCase{"SystemDriverThroughUnixOdbc", "DSN=SysDsn", OPT_MAXROWSETSIZE, 77, KO_SRC_DRIVER},
        ValueCase{"ProfileBeforeDataSource", "DSN=Sales;PN=prof1", OPT_CATALOGOPTIONS, 4,
                  KO_SRC_PROFILE},
        ValueCase{"NothingAnywhere", "DSN=Sales", OPT_VarcharThreshold, 0xFFFFFFFFLL, KO_SRC_NONE},
        ValueCase{"WideThresholdFollows", "DSN=Sales;VT=300", OPT_WVarcharThreshold, 300, KO_SRC_NONE}),
    [](const ::testing::TestParamInfo<ValueCase>& row) { return std::string(row.param.name); });

// Conversions and the rules of single options.
INSTANTIATE_TEST_SUITE_P(
    Rules, OptionValues,
    ::testing::Values(
        ValueCase{"LongDataBytes", "DSN=Sales;DLDBL=2048b ", OPT_DEFAULTLONGDATABUFFLEN, 2048, KO_SRC_STRING},
        ValueCase{"LongDataKilobytes", "DSN=Sales;DLDBL=4", OPT_DEFAULTLONGDATABUFFLEN, 4096, KO_SRC_STRING},
        ValueCase{"ReadSizeRaised", "DSN=Sales;SMRS=100", OPT_SocketMaxReadSize, 8192, KO_SRC_STRING},
        ValueCase{"ReadSizeNegativeKept", "DSN=Sales;SMRS=-5", OPT_SocketMaxReadSize, -5, KO_SRC_STRING},
        ValueCase{"SendBufferBadIsZero", "DSN=Sales;SSBS=abc", OPT_SocketSendBufferSize, 0, KO_SRC_STRING},
        ValueCase{"SendBufferCapped", "DSN=Sales;SSBS=9000000", OPT_SocketSendBufferSize, 8388608, KO_SRC_STRING},
        ValueCase{"SeedSourceHigh", "DSN=Sales;PSS=9", OPT_PRNGSeedSource, 2, KO_SRC_STRING},
        ValueCase{"SeedSourceMinus", "DSN=Sales;PSS=-1", OPT_PRNGSeedSource, 0, KO_SRC_STRING},
        ValueCase{"RoundingTwoIsZero", "DSN=Sales;RM=2", OPT_RoundingMode, 0, KO_SRC_STRING},
        ValueCase{"FipsModeThreeIsZero", "DSN=Sales;OSSLFM=3", OPT_OpenSSLFIPSMode, 0, KO_SRC_STRING},
        ValueCase{"FipsForcedByEnable", "DSN=Sales;OSSLFM=3;EF=1", OPT_OpenSSLFIPSMode, 2, KO_SRC_STRING},
        ValueCase{"BinaryThresholdNegative", "DSN=Sales;BBT=-4", OPT_BulkBinaryThreshold, -4, KO_SRC_STRING},
        ValueCase{"BinaryThresholdZero", "DSN=Sales;BBT=0", OPT_BulkBinaryThreshold, 0, KO_SRC_STRING},
        ValueCase{"BinaryThresholdKilobytes", "DSN=Sales;BBT=2", OPT_BulkBinaryThreshold, 2048, KO_SRC_STRING},
        ValueCase{"MinLongVarcharZero", "DSN=Sales;MINLVS=0", OPT_MinLongVarcharSize, -1, KO_SRC_STRING},
        ValueCase{"MinWideFollows", "DSN=Sales;MINLVS=0", OPT_MinWLongVarcharSize, -1, KO_SRC_NONE},
        ValueCase{"ThreadsafeLowerCase", "DSN=Sales;TCA=threadsafe", OPT_THREADCAPABILITY, 0, KO_SRC_STRING},
        ValueCase{"ThreadUnknownWord", "DSN=Sales;TCA=whatever", OPT_THREADCAPABILITY, 1, KO_SRC_STRING},
        ValueCase{"BooleanYesAfterBlank", "DSN=Sales;VSC= yes", OPT_ValidateServerCertificate, 1, KO_SRC_STRING},
        ValueCase{"BooleanNumberKept", "DSN=Sales;VSC=7", OPT_ValidateServerCertificate, 7, KO_SRC_STRING},
        ValueCase{"BooleanNo", "DSN=Sales;VSC=No", OPT_ValidateServerCertificate, 0, KO_SRC_STRING},
        ValueCase{"DelimiterEscape", "DSN=Sales;BLFD=\\t", OPT_BulkLoadFieldDelimiter, 9, KO_SRC_STRING},
        ValueCase{"DelimiterEmptyIsComma", "DSN=Sales;BLFD=", OPT_BulkLoadFieldDelimiter, ',', KO_SRC_STRING},
        ValueCase{"LoginTimeoutMinusOne", "DSN=Sales;LT=-1", OPT_LoginTimeout, 0, KO_SRC_STRING},
        ValueCase{"InterruptBadTakesQuery", "DSN=Sales;QT=8;IT=x", OPT_InterruptTimeout, 8, KO_SRC_STRING},
        ValueCase{"GetDataLengthOutside", "DSN=Sales;GDL=5", OPT_GETDATALENGTH, 0, KO_SRC_STRING},
        ValueCase{"IsOneExact", "DSN=Sales;KCA=10", OPT_KeepConnectionActive, 0, KO_SRC_STRING},
        ValueCase{"StartsOne", "DSN=Sales;POOL=10", OPT_Pooling, 1, KO_SRC_STRING},
        ValueCase{"NotZero", "DSN=Sales;MS=01", OPT_MODIFYSQL, 0, KO_SRC_STRING},
        ValueCase{"RowsetZeroIsTenThousand", "DSN=Sales;MRS=0", OPT_MAXROWSETSIZE, 10000, KO_SRC_STRING}),
    [](const ::testing::TestParamInfo<ValueCase>& row) { return std::string(row.param.name); });

struct TextCase {
    const char* name;
    const char* connectionString;
    KoOptionId option;
    std::string text;  // UTF-16 kept value or 8-bit value
    bool eightBit;
};

class OptionTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(OptionTexts, Kept)
{
    const TextCase& c = GetParam();
    Reading r(c.connectionString);
    ASSERT_EQ(r.rc, 0) << r.lastText();
    if (c.eightBit) {
        const char* t = r.conn.optionText8(c.option);
        EXPECT_EQ(t != nullptr ? std::string(t) : std::string("<none>"), c.text);
    } else {
        EXPECT_EQ(r.conn.optionText(c.option) != nullptr ? narrow(r.conn.optionText(c.option)) : "<none>", c.text);
    }
}

// Apostrophes are removed only when they enclose the whole value: 'it''s' becomes it's, with the
// doubled one reduced to one, while 'abc" has no matching end and stays as written. The TraceID of
// 40000 characters comes out as 32767, and the 1500 of InitializationString come out whole.
INSTANTIATE_TEST_SUITE_P(
    Texts, OptionTexts,
    ::testing::Values(
        TextCase{"ApostrophesUnquoted", "DSN=Sales;IS='it''s'", OPT_InitializationString, "it's", false},
        TextCase{"MixedQuotesKept", "DSN=Sales;IS='abc\"", OPT_InitializationString, "'abc\"", false},
        TextCase{"LongIniValueWhole", "DSN=Long", OPT_InitializationString, std::string(1500, 'i'), false},
        TextCase{"VeryLongIniValueCut", "DSN=Long", OPT_TraceID, std::string(32767, 't'), false},
        TextCase{"DriverFromDataSource", "DSN=Sales", OPT_DRIVER, "TessaTest", false},
        TextCase{"ProxyHostEightBit", "DSN=Sales;PXHN=proxy.local", OPT_ProxyHost, "proxy.local", true},
        TextCase{"StorePasswordBlankDropped", "DSN=Sales;TSP= secret", OPT_TrustStorePassword, "secret", true},
        TextCase{"ProviderFipsByMode", "DSN=Sales;OSSLFM=1", OPT_OpenSSLProvider, "fips", true},
        TextCase{"ProviderNoneWithoutFips", "DSN=Sales", OPT_OpenSSLProvider, "<none>", true},
        TextCase{"ConfigFileBesideDriver", "DSN=Sales", OPT_OpenSSLConfigFile, "/opt/tessa/lib/openssl.cnf", true},
        TextCase{"ProviderPathBesideDriver", "DRIVER={Other}", OPT_OpenSSLProviderPath, "/opt/other/lib/", true}),
    [](const ::testing::TestParamInfo<TextCase>& row) { return std::string(row.param.name); });

// An empty value or option is found at position 0 of any text, so such a row passes that check
// without needing a condition in the test.
struct RefusedCase {
    const char* name;
    const char* connectionString;
    unsigned short message;
    const char* value;  // must appear in the text (empty: none)
    const char* option; // must appear in the text (empty: none)
};

class RefusedValues : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedValues, FailWithTheirMessage)
{
    const RefusedCase& c = GetParam();
    // The reading stays alive through the test because the error record belongs to its list.
    Reading r(c.connectionString);
    ASSERT_EQ(r.rc, 1);
    KoError* e = r.lastError();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getMessageNumber(), c.message) << r.lastText();
    EXPECT_FALSE(e->isWarning());
    const std::string text = r.lastText();
    EXPECT_NE(text.find(c.value), std::string::npos) << text;
    EXPECT_NE(text.find(c.option), std::string::npos) << text;
    // The catalogue filled the placeholders.
    EXPECT_EQ(text.find("%s"), std::string::npos) << text;
}

// Numbers fail in two ways. MXPS=5x is no number at all and gives 1271, while STK=70000 is a
// number beyond 65535 and gives 6214. For protocols, an unknown name is reported in upper case
// (TLSv9 as TLSV9), but a gap is reported with the list as it was typed. PoolSizes refuses a
// maximum of 5 below a minimum of 10.
INSTANTIATE_TEST_SUITE_P(
    EveryCheck, RefusedValues,
    ::testing::Values(
        RefusedCase{"BooleanWord", "DSN=Sales;VSC=yess", 6202, "yess", "ValidateServerCertificate"},
        RefusedCase{"BooleanLdap", "DSN=Sales;LDAPVSC=maybe", 6202, "maybe", "LDAPValidateServerCertificate"},
        RefusedCase{"BooleanMinusOne", "DSN=Sales;VSC=-1", 2702, "-1", "Attribute: ValidateServerCertificate"},
        RefusedCase{"FieldDelimiter", "DSN=Sales;BLFD=ab", 6185, "ab", ""},
        RefusedCase{"RecordDelimiter", "DSN=Sales;BLRD=\\q", 6186, "\\q", ""},
        RefusedCase{"ProxyModeRange", "DSN=Sales;PXM=2", 6193, "0,1", ""},
        RefusedCase{"ProxyHostMissing", "DSN=Sales;PXM=1", 6194, "", ""},
        RefusedCase{"ProxyPortMissing", "DSN=Sales;PXM=1;PXHN=h", 6195, "", ""},
        RefusedCase{"EncryptionMethod", "DSN=Sales;EM=2", 6121, "0, 1", ""},
        RefusedCase{"LdapEncryptionMethod", "DSN=Sales;LDAPEM=3", 6121, "0, 1", ""},
        RefusedCase{"ProtocolName", "DSN=Sales;CPV=TLSv9", 6122, "TLSV9", "option CryptoProtocolVersion"},
        RefusedCase{"ProtocolGap", "DSN=Sales;CPV=TLSv1,TLSv1.3", 6200, "TLSv1,TLSv1.3", "option CryptoProtocolVersion"},
        RefusedCase{"LdapProtocolName", "DSN=Sales;LDAPCPV=x", 6122, "X", "option LDAPCryptoProtocolVersion"},
        RefusedCase{"LdapProtocolGap", "DSN=Sales;LDAPCryptoProtocolVersion=SSLv3,TLSv1.2", 6200, "SSLv3,TLSv1.2",
                    "option LDAPCryptoProtocolVersion"},
        RefusedCase{"PoolSizes", "DSN=Sales;MXPS=5;MNPS=10", 6180, "", ""},
        RefusedCase{"PoolSizeNotNumber", "DSN=Sales;MXPS=abc", 1271, "abc", "MXPS"},
        // Text after the digits makes no number; the record names the numbers the option takes.
        RefusedCase{"PoolSizeLetterAfter", "DSN=Sales;MXPS=5x", 1271, "5x", "MXPS is not a number from"},
        RefusedCase{"NumberTooLarge", "DSN=Sales;STK=70000", 6214, "70000", "STK is outside 0 to 65535"},
        RefusedCase{"NegativeUnsigned", "DSN=Sales;VT=-1", 6214, "-1", "VT is outside 0 to 4294967295"},
        RefusedCase{"UnsafePath", "DSN=Sales;TS=../keys/store", 6205, "../keys/store", "TrustStore"},
        RefusedCase{"UnsafeDriver", "DRIVER=../evil.so", 6205, "../evil.so", "DRIVER"},
        RefusedCase{"ExtendedOptionsInString", "DSN=Sales;XO=1", 6015, "ExtendedOptions", ""},
        RefusedCase{"ProfileMissing", "DSN=Sales;PN=nothere;PD=/nonexistent", 6007, "/nonexistent/nothere", ""},
        RefusedCase{"KeyAndAliasDiffer", "DSN=Sales;CT=5;ConnectionTimeout=6", 2704, "ConnectionTimeout", "CT"}),
    [](const ::testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.name); });

// [Lonely] holds a description but no Driver entry, so there is no driver section to go on to. The
// refusal must name the data source, since that is what the user has to correct.
TEST(OptionReading, NoDriverSectionAnywhere)
{
    // A data source section without a driver, reached without the name check.
    Reading r("DSN=Lonely", 0, "Lonely");
    ASSERT_EQ(r.rc, 1);
    ASSERT_NE(r.lastError(), nullptr);
    EXPECT_EQ(r.lastError()->getMessageNumber(), KO_MSG_NO_DRIVER_SECTION);
    EXPECT_NE(r.lastText().find("Lonely"), std::string::npos) << r.lastText();
}

// The string gives no profile directory, so the path is built from the install directory, which
// SetUp pointed at the scratch folder. The 4 proves that the file was also read: without the
// profile the driver section would give 2.
TEST(OptionReading, ProfileDirectoryFromInstallDir)
{
    Reading r("DSN=Sales;PN=prof1");
    ASSERT_EQ(r.rc, 0) << r.lastText();
    EXPECT_EQ(narrow(r.conn.settings().profilePath.data, r.conn.settings().profilePath.length), gDir + "/profiles/prof1");
    EXPECT_EQ(r.conn.optionNumber(OPT_CATALOGOPTIONS), 4);
}

// The options word switches off every version the list leaves out; the
// next-try word also the newest one it keeps.
TEST(OptionReading, CryptoProtocolsBuildTheOpenSslWords)
{
    // These are OpenSSL's bits for switching a version off. They are not in order of version: the
    // bit of TLS 1.1 is higher than that of TLS 1.2. The newest version still on can therefore not
    // be found by comparing bits.
    const std::uint64_t v2 = 0x01000000, v3 = 0x02000000, t10 = 0x04000000, t11 = 0x10000000, t12 = 0x08000000,
                        t13 = 0x20000000;
    // Without CPV the list is TLS 1.2 and 1.3, so the word switches off the four older ones:
    // 0x17000000. The next try also drops 1.3 and gives 0x37000000. With SSLv2 alone the word is
    // 0x3E000000, and the next try has nothing left to keep, giving 0x3F000000.
    const struct {
        const char* text;
        std::uint64_t word;
        std::uint64_t nextTry;
    } cases[] = {
        {"DSN=Sales", v2 | v3 | t10 | t11, v2 | v3 | t10 | t11 | t13},
        {"DSN=Sales;CPV=TLSv1.2", v2 | v3 | t10 | t11 | t13, v2 | v3 | t10 | t11 | t13 | t12},
        {"DSN=Sales;CPV=TLSv1.3", v2 | v3 | t10 | t11 | t12, v2 | v3 | t10 | t11 | t12 | t13},
        {"DSN=Sales;CPV=TLSv1.1,TLSv1.2", v2 | v3 | t10 | t13, v2 | v3 | t10 | t13 | t12},
        {"DSN=Sales;CPV=TLSv1,TLSv1.1,TLSv1.2,TLSv1.3", v2 | v3, v2 | v3 | t13},
        {"DSN=Sales;CPV=SSLv2,SSLv3", t10 | t11 | t12 | t13, t10 | t11 | t12 | t13 | v3},
        {"DSN=Sales;CPV=SSLv2", v3 | t10 | t11 | t12 | t13, v2 | v3 | t10 | t11 | t12 | t13},
        // A word the application gives is kept; the fallback still drops
        // the newest version it leaves on.
        {"DSN=Sales;OSO=5;CPV=TLSv1.2", 5, 5 | t13},
        {"DSN=Sales;OSO=1040187392;CPV=TLSv1.2", 0x3E000000, 0x3F000000},
    };
    // Each row gets its own connection, because both words are state that a reading leaves on the
    // connection.
    for (const auto& c : cases) {
        Reading r(c.text);
        ASSERT_EQ(r.rc, 0) << c.text << ": " << r.lastText();
        EXPECT_EQ(r.conn.settings().openSslOptions, c.word) << c.text;
        EXPECT_EQ(ConnAccess::nextTryOpenSslOptions(r.conn), c.nextTry) << c.text;
    }
}

// The four readings differ in the string and in the credentials flag. The source is checked beside
// the text, since a user ID from the data source must also be marked as such (userIdFromIni),
// which the text alone would not show.
TEST(OptionReading, CredentialsFromStringOrDataSource)
{
    Reading fromIni("DSN=Sales", 1);
    ASSERT_EQ(fromIni.rc, 0) << fromIni.lastText();
    EXPECT_EQ(fromIni.conn.optionSource(OPT_LOGONID), KO_SRC_DSN);
    EXPECT_EQ(fromIni.secretText(ConnAccess::userId(fromIni.conn)), "iniuser");
    EXPECT_EQ(fromIni.secretText(ConnAccess::password(fromIni.conn)), "inipass");
    EXPECT_EQ(ConnAccess::userIdFromIni(fromIni.conn), 1);

    // The braces keep the semicolon inside the value. Without them the password would end at p and
    // the w would be taken as the next keyword.
    Reading fromString("DSN=Sales;UID=bob;PWD={p;w}", 1);
    ASSERT_EQ(fromString.rc, 0) << fromString.lastText();
    EXPECT_EQ(fromString.conn.optionSource(OPT_PASSWORD), KO_SRC_STRING);
    EXPECT_EQ(fromString.secretText(ConnAccess::userId(fromString.conn)), "bob");
    EXPECT_EQ(fromString.secretText(ConnAccess::password(fromString.conn)), "p;w");
    // Held enciphered, never as clear text.
    const std::string stored(reinterpret_cast<const char*>(ConnAccess::password(fromString.conn).bytes()),
                             ConnAccess::password(fromString.conn).encipheredSize());
    // The pattern is the start of "p;w" in UTF-16LE and has zeros in it, so its length of 5 is
    // passed explicitly; as a C string it would end after the p and match far too easily.
    EXPECT_EQ(stored.find("p\0;\0w", 0, 5), std::string::npos);

    // With DRIVER the data source's section is not read, not even for credentials.
    Reading driver("DRIVER={TessaTest};DSN=Sales", 1);
    ASSERT_EQ(driver.rc, 0) << driver.lastText();
    EXPECT_EQ(driver.conn.optionSource(OPT_LOGONID), KO_SRC_NONE);
    EXPECT_EQ(ConnAccess::userId(driver.conn).length(), 0u);

    // Without credentials reading, nothing is read into the buffers.
    Reading skipped("DSN=Sales;UID=bob", 0);
    ASSERT_EQ(skipped.rc, 0);
    EXPECT_EQ(ConnAccess::userId(skipped.conn).length(), 0u);
}

TEST(OptionReading, ApplicationCodePage)
{
    // Without the key the page is UTF-8, with UTF-8's character sizes.
    Reading plain("DSN=Sales");
    ASSERT_EQ(plain.rc, 0) << plain.lastText();
    EXPECT_FALSE(ConnAccess::settings(plain.conn).appCodePageGiven);
    EXPECT_EQ(plain.conn.settings().IANAAppCodePage, 106);
    EXPECT_GE(plain.conn.settings().appMaxCharSize, 3u);
    EXPECT_EQ(plain.conn.settings().appMinCharSize, 1u);
    ASSERT_NE(plain.conn.characterConverter, nullptr);
    EXPECT_EQ(plain.conn.conversionErrorMode, 0);

    Reading utf8("DSN=Sales;IACP=106;RCCE=1");
    ASSERT_EQ(utf8.rc, 0) << utf8.lastText();
    EXPECT_EQ(utf8.conn.settings().IANAAppCodePage, 106);
    EXPECT_GE(utf8.conn.settings().appMaxCharSize, 3u);
    EXPECT_EQ(utf8.conn.settings().appMinCharSize, 1u);
    EXPECT_EQ(utf8.conn.conversionErrorMode, 1);
    // Read by the code-page lookup, so not reported as a keyword nobody asked for.
    utf8.conn.reportUnusedKeywords(utf8.parser);
    EXPECT_EQ(utf8.list.getCount(), 0u) << utf8.lastText();

    // ACP beside the long name neither changes the page nor counts as a keyword that nobody asked
    // for, so the list stays empty after the report.
    Reading longName("DSN=Sales;IANAAppCodePage=2026;ACP=x");
    ASSERT_EQ(longName.rc, 0) << longName.lastText();
    EXPECT_EQ(longName.conn.settings().IANAAppCodePage, 2026);
    longName.conn.reportUnusedKeywords(longName.parser);
    EXPECT_EQ(longName.list.getCount(), 0u) << longName.lastText();
}

// A folder that cannot be opened gives an empty list, the same as an empty folder. Names that
// start with a dot are left out, which removes "." and ".." but also hidden files. The order is
// whatever readdir gives, so a caller that compares names has to sort them.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(PacketLogging, StartedWithItsFileAndSharedSettings)
{
    const std::string dir = gDir + "/packets";
    mkdir(dir.c_str(), 0700);
    {
        // The reading lives in a block of its own so that the connection and its tracer are gone
        // before the folder and the file's mode are examined.
        Reading r("DSN=Sales;EPL=5;PLM=0;PLFP=" + dir + "/pk.t");
        ASSERT_EQ(r.rc, 0) << r.lastText();
        EXPECT_NE(r.conn.packetTracer, nullptr);
        // 5 is binary 101, so clearing bit 2 leaves 1.
        EXPECT_EQ(r.conn.optionNumber(OPT_ENABLEPACKETLOGGING), 1);  // bit 2 cleared
        // Not given anywhere else: taken from [ODBC].
        EXPECT_EQ(r.conn.optionNumber(OPT_PacketLoggingMaxNumFiles), 3);
        EXPECT_EQ(r.conn.optionSource(OPT_PacketLoggingMaxNumFiles), KO_SRC_DSN);
        EXPECT_EQ(r.list.getCount(), 0u) << r.lastText();
    }
    const std::vector<std::string> names = filesIn(dir);
    ASSERT_EQ(names.size(), 1u);
    // The dot of the prefix pk.t has become an underscore. rfind with position 0 can only match at
    // the start, so this checks how the name begins; the rest depends on the time and the process.
    EXPECT_EQ(names[0].rfind("pk_t", 0), 0u) << names[0];
    struct stat st {};
    ASSERT_EQ(stat((dir + "/" + names[0]).c_str(), &st), 0);
    // The log holds what goes over the connection, so only the owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file prefix alone starts nothing. Without EPL there is no tracer, and the folder still
    // holds just the one file of the first reading.
    Reading off("DSN=Sales;PLFP=" + dir + "/other");
    ASSERT_EQ(off.rc, 0);
    EXPECT_EQ(off.conn.packetTracer, nullptr);
    EXPECT_EQ(filesIn(dir).size(), 1u);
}

TEST(PacketLogging, OutputThatCannotOpenLeavesItOffWithAWarning)
{
    // The prefix lies in folders that do not exist. The reading still returns 0, because a log
    // that cannot be written must not cost the user the connection.
    Reading r("DSN=Sales;EPL=1;PLM=0;PLFP=" + gDir + "/no/such/dir/pk");
    ASSERT_EQ(r.rc, 0) << r.lastText();
    EXPECT_EQ(r.conn.packetTracer, nullptr);
    ASSERT_EQ(r.list.getCount(), 1u);
    EXPECT_TRUE(r.list.getErrorAt(0)->isWarning());
    // The warning says what it is, and names the file it could not create and why.
    const std::string text = r.lastText();
    EXPECT_EQ(r.list.getErrorAt(0)->getMessageNumber(), KO_MSG_PACKET_LOG_OFF) << text;
    EXPECT_EQ(text.rfind("Packet logging could not be started: the file " + gDir + "/no/such/dir/pk", 0), 0u)
        << text;
    EXPECT_NE(text.find("(No such file or directory); the connection goes on without it."), std::string::npos)
        << text;
}

// Where a prefix leads: files only ever in the folder it names; a device, a
// folder that cannot be written or a prefix too long for a name leave the
// connection without its packet log and with a warning, never failed.
struct PrefixCase {
    const char* name;
    const char* prefix;  // "%D" is the case's own folder
    const char* folder;  // where the one file lands ("%D/..."), nullptr for none
    const char* warning; // in the warning's text, nullptr for no warning
};

class PacketLogPrefixes : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PacketLogPrefixes, FilesOnlyInThePrefixFolder)
{
    const PrefixCase& c = GetParam();
    // Each row works in a folder named after it, so the files of one case cannot be counted in
    // another. The row names must differ, or the mkdir below fails.
    const std::string dir = gDir + "/prefix_" + c.name;
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/logs").c_str(), 0700), 0);
    // A regular file that the FolderIsAFile row uses as if it were a folder. The temporary stream
    // is closed at the end of the statement, so the file exists before the reading starts.
    std::ofstream(dir + "/plain") << "x";
    // Replaces every %D. The rows cannot contain the real path, because they are built before
    // SetUp has created the scratch folder. The loop ends because the inserted path has no %D in
    // it.
    auto expand = [&](std::string text) {
        for (size_t at; (at = text.find("%D")) != std::string::npos;)
            text.replace(at, 2, dir);
        return text;
    };
    // The device row must not leave a file beside the device, so the number of entries in /dev is
    // taken before the reading and compared afterwards.
    const std::vector<std::string> devBefore = filesIn("/dev");
    {
        Reading r("DSN=Sales;EPL=1;PLM=0;PLFP=" + expand(c.prefix));
        ASSERT_EQ(r.rc, 0) << r.lastText();
        // A tracer exists exactly in the rows that name a folder for the file.
        EXPECT_EQ(r.conn.packetTracer != nullptr, c.folder != nullptr);
        if (c.warning == nullptr) {
            EXPECT_EQ(r.list.getCount(), 0u) << r.lastText();
        } else {
            // Warnings only, one of them saying what it is and why.
            static const char kWhat[] = "Packet logging could not be started: ";
            bool said = false;
            ASSERT_GE(r.list.getCount(), 1u);
            for (KoSize i = 0; i < r.list.getCount(); ++i) {
                KoError* e = r.list.getErrorAt(i);
                EXPECT_TRUE(e->isWarning());
                const char* t = reinterpret_cast<const char*>(e->getErrorText());
                // The terminating zero of kWhat is left out of the length, so this tests only that
                // the record starts with the phrase. The reason has to stand in the same record;
                // the phrase in one warning and the reason in another do not count.
                said = said || (t != nullptr && std::strncmp(t, kWhat, sizeof kWhat - 1) == 0 &&
                                std::strstr(t, c.warning) != nullptr);
            }
            EXPECT_TRUE(said) << r.lastText();
        }
    }
    // Nothing new beside the case's folder's own entries or in /dev.
    std::vector<std::string> top = filesIn(dir);
    std::sort(top.begin(), top.end());
    const std::string folder = c.folder != nullptr ? expand(c.folder) : "";
    // When the log lands in the case's own folder there are three entries: logs, plain and the new
    // file. Its name holds the time and the process, so only the number can be checked. In every
    // other row the two entries made by the test must be all there is.
    if (folder == dir) {
        ASSERT_EQ(top.size(), 3u);
    } else {
        EXPECT_EQ(top, (std::vector<std::string>{"logs", "plain"}));
    }
    if (!folder.empty() && folder != dir) {
        EXPECT_EQ(filesIn(folder).size(), 1u);
    } else {
        EXPECT_TRUE(filesIn(dir + "/logs").empty());
    }
    EXPECT_EQ(filesIn("/dev").size(), devBefore.size());
}

// A row stores only the pointer from c_str(), so the string needs a name and the lifetime of the
// program. It also has to be defined above the table, since objects in one source file are
// initialized from top to bottom.
const std::string kLongPrefix = "%D/" + std::string(1500, 'p');

// The two rows for logs show that an existing folder is recognized with or without the closing
// slash, and is not taken as the start of a file name. The two rows that cannot create a file
// differ in the system's reason, which the warning has to pass on.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketLogPrefixes,
    ::testing::Values(PrefixCase{"FileBeside", "%D/pk", "%D", nullptr},
                      PrefixCase{"FolderWithSlash", "%D/logs/", "%D/logs", nullptr},
                      PrefixCase{"FolderWithoutSlash", "%D/logs", "%D/logs", nullptr},
                      PrefixCase{"Device", "/dev/null", nullptr, "names a device"},
                      PrefixCase{"MissingFolder", "%D/none/pk", nullptr, "cannot be created (No such file or directory)"},
                      PrefixCase{"FolderIsAFile", "%D/plain/pk", nullptr, "cannot be created (Not a directory)"},
                      PrefixCase{"TooLong", kLongPrefix.c_str(), nullptr, "too long"}),
    [](const ::testing::TestParamInfo<PrefixCase>& p) { return std::string(p.param.name); });

// An unknown mode is a wrong option value, so the reading itself fails. That differs from an
// output that cannot be opened, where the connection goes on with a warning.
TEST(PacketLogging, UnknownModeFailsTheReading)
{
    Reading r("DSN=Sales;EPL=1;PLM=7;PLFP=" + gDir + "/pk");
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.conn.packetTracer, nullptr);
    EXPECT_GT(r.list.getCount(), 0u);
}

TEST(PacketLogging, OptionString)
{
    TestConnection c;
    // Dots occur both in the folder and in the name, since only those in the name may be replaced:
    // /var/a.b/c.d.e becomes /var/a.b/c_d_e.
    Reading r("DSN=Sales;PLMBS=64;PLMFS=200;PLMNF=4;PLF=2;PLFP=/var/a.b/c.d.e");
    ASSERT_EQ(r.rc, 0) << r.lastText();
    // A fixed time makes the file name predictable. Several parts have one digit to show the
    // padding: 8:09:05 and 42 milliseconds on 7 March 2026 become 20260307080905042, with three
    // digits for the milliseconds.
    os_time now{};
    now.year = 2026;
    now.month = 3;
    now.day = 7;
    now.hour = 8;
    now.minute = 9;
    now.second = 5;
    now.millisecond = 42;
    char out[512];
    ASSERT_EQ(r.conn.packetLoggingOptions(out, sizeof out, now, 7), 0);
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(std::string(out), "ODBCTraceMemBuffSize=64;ODBCTraceMaxFileSize=200;ODBCTraceMaxNumFiles=4;"
                                "ODBCTraceFlush=2;TraceFileExclusive=1;TraceFile=/var/a.b/c_d_e20260307080905042_" +
                                    pid + "_7_.out");
    // Two connections in the same millisecond differ by their serial.
    char other[512];
    ASSERT_EQ(r.conn.packetLoggingOptions(other, sizeof other, now, 8), 0);
    EXPECT_STRNE(out, other);
    // A prefix without any folder is treated the same way, so x.y gives x_y followed directly by
    // the time.
    Reading bare("DSN=Sales;PLFP=x.y");
    ASSERT_EQ(bare.conn.packetLoggingOptions(out, sizeof out, now, 1), 0);
    EXPECT_NE(std::string(out).find("TraceFile=x_y2026"), std::string::npos);
    // Never written past the buffer: too small is a failure.
    char small[40];
    // The first two settings alone take 24 and 25 characters, so 40 bytes cannot hold the string.
    EXPECT_EQ(r.conn.packetLoggingOptions(small, sizeof small, now, 7), 1);
}

TEST(OptionReading, LongDataDescriptorLimitForTheHostProgram)
{
    // Only the last part of the path is compared, in any letter case and with or without an
    // extension. A folder of that name does not count, nor does a name that is merely its
    // beginning, and null is answered with false.
    EXPECT_TRUE(BaseConnection::hostWantsLongDataLimit("/opt/t/bin/tabprotosrv"));
    EXPECT_TRUE(BaseConnection::hostWantsLongDataLimit("TabProtoSrv.exe"));
    EXPECT_FALSE(BaseConnection::hostWantsLongDataLimit("/opt/tabprotosrv/bin/isql"));
    EXPECT_FALSE(BaseConnection::hostWantsLongDataLimit("tabproto"));
    EXPECT_FALSE(BaseConnection::hostWantsLongDataLimit(nullptr));
    // This test program is none of them: the limit stays absent.
    Reading r("DSN=Sales;AT=1");
    ASSERT_EQ(r.rc, 0) << r.lastText();
    // INT64_MIN is how an absent number is reported here, which keeps it apart from every value a
    // user would give, 0 included.
    EXPECT_EQ(r.conn.optionNumber(OPT_LongDataDescriptorLimit), INT64_MIN);
    Reading given("DSN=Sales;AT=1;LDDL=77");
    EXPECT_EQ(given.conn.optionNumber(OPT_LongDataDescriptorLimit), 77);
}

TEST(OptionReading, TraceIdentifierCut)
{
    Reading r("DSN=Sales;TID=abc");
    ASSERT_EQ(r.rc, 0) << r.lastText();
    EXPECT_EQ(narrow(r.conn.sessionState().traceIdentifier.data, r.conn.sessionState().traceIdentifier.length), "abc");
    Reading longOne("DSN=Long");
    ASSERT_EQ(longOne.rc, 0) << longOne.lastText();
    // The text is cut twice: the 40000 characters of the file arrive as 32767 in the option, and
    // the session keeps the first 64 of those.
    EXPECT_EQ(longOne.conn.sessionState().traceIdentifier.length, 64u);
    Reading none("DSN=Sales");
    EXPECT_EQ(none.conn.sessionState().traceIdentifier.length, 0u);
}

TEST(ConnectionObject, InitialApplicationCodePage)
{
    EXPECT_EQ(BaseConnection::readInitialAppCodePage(), 4);  // none configured
    // Copied into a string because the setenv calls below may invalidate the pointer that getenv
    // returned. The value is put back after the loop, since later tests read the shared odbc.ini.
    const std::string saved = std::getenv("ODBCINI");
    BaseErrorList list;
    KoErrorKeeper::setErrorList(&list);
    for (const auto& c : {std::pair<const char*, std::int64_t>{"106", 106}, {"abc", 4}, {"", 4}}) {
        // The page and the text together make a different file name for each row: cp_106106.ini,
        // cp_4abc.ini and cp_4.ini.
        const std::string path = gDir + "/cp_" + std::to_string(c.second) + c.first + ".ini";
        writeFile(path, std::string("[ODBC]\nIANAAppCodePage=") + c.first + "\n");
        setenv("ODBCINI", path.c_str(), 1);
        EXPECT_EQ(BaseConnection::readInitialAppCodePage(), c.second) << c.first;
        // The constructor must start from the same page as the static function. A word or an empty
        // entry falls back to 4 instead of failing, because no connection exists yet that could
        // report it.
        TestConnection made;
        EXPECT_EQ(made.settings().IANAAppCodePage, c.second) << c.first;
    }
    setenv("ODBCINI", saved.c_str(), 1);
    // Nothing left behind on the caller's list, which is still current.
    EXPECT_EQ(list.getCount(), 0u);
    EXPECT_EQ(KoErrorKeeper::getCurrentList(), &list);
    KoErrorKeeper::giveUpErrorList();
}

TEST(ConnectionObject, WideTypesFromTheServersTypes)
{
    TestConnection c;
    // Before any list is given, a character type has no wide partner. A type such as SQL_INTEGER,
    // for which the question does not arise, answers 1.
    EXPECT_EQ(c.checkIfTypeInfoSupportsWType(SQL_CHAR), 0);
    EXPECT_EQ(c.checkIfTypeInfoSupportsWType(SQL_INTEGER), 1);
    // Only SQL_WVARCHAR in this list is a wide type, so SQL_VARCHAR gains support. SQL_VARCHAR
    // standing in the list itself is not what counts, as the second list shows with SQL_WCHAR and
    // SQL_CHAR.
    const short types[] = {SQL_INTEGER, SQL_WVARCHAR, SQL_VARCHAR};
    c.setSupportedWTypeFromTypeInfo(types, 3);
    EXPECT_EQ(c.checkIfTypeInfoSupportsWType(SQL_VARCHAR), 1);
    EXPECT_EQ(c.checkIfTypeInfoSupportsWType(SQL_CHAR), 0);
    EXPECT_EQ(c.checkIfTypeInfoSupportsWType(SQL_LONGVARCHAR), 0);
    const short all[] = {SQL_WCHAR, SQL_WLONGVARCHAR};
    c.setSupportedWTypeFromTypeInfo(all, 2);
    EXPECT_EQ(c.checkIfTypeInfoSupportsWType(SQL_CHAR), 1);
    EXPECT_EQ(c.checkIfTypeInfoSupportsWType(SQL_LONGVARCHAR), 1);
    EXPECT_EQ(c.checkIfTypeInfoSupportsWType(SQL_VARCHAR), 0);  // the list is taken afresh
}

TEST(ConnectionObject, DataSourceNameInTheApplicationCodePage)
{
    TestConnection c;
    // The first call already produces the narrow name, so the next check also proves that a name
    // set later is not answered with this older text.
    EXPECT_STREQ(reinterpret_cast<const char*>(c.getDataSource()), "Default");
    const KoWChar name[] = {'V', 0xE9, 'n', 't', 'e', 's', 0};
    // The length 6 leaves out the closing zero. The name has a letter outside ASCII so that the
    // conversion can be seen: under page 4, ISO-8859-1, it becomes the single byte E9, where UTF-8
    // would need two.
    ASSERT_EQ(ConnAccess::settings(c).dataSourceName.initialize(name, 6), 0);
    ConnAccess::settings(c).IANAAppCodePage = 4;
    EXPECT_STREQ(reinterpret_cast<const char*>(c.getDataSource()), "V\xE9ntes");
    // A new name is converted anew.
    Reading r("DSN=Sales");
    ASSERT_EQ(r.rc, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.conn.getDataSource()), "Sales");
}

// Two things are needed for a dead connection: a return code of SQL_ERROR and a record with state
// 08S01. A general error alone does not count, and with SQL_SUCCESS_WITH_INFO the same list gives
// 0.
TEST(ConnectionObject, DeadConnectionByItsRecord)
{
    BaseErrorList list;
    KoErrorKeeper::setErrorList(&list);
    addOdbcError(ODBC_HY000);
    EXPECT_EQ(BaseConnection::isConnectionDead(SQL_ERROR), 0);
    addOdbcError(ODBC_08S01);
    EXPECT_EQ(BaseConnection::isConnectionDead(SQL_ERROR), 1);
    EXPECT_EQ(BaseConnection::isConnectionDead(SQL_SUCCESS_WITH_INFO), 0);
    KoErrorKeeper::giveUpErrorList();
}

// The password holds a semicolon to show that it comes back whole. Stored and plain entries may be
// mixed in one section: here the user ID is plain. A stored value that cannot be decoded fails the
// reading with a record, so it is not used as if it were the text itself.
TEST(OptionReading, StoredFormValuesAreDecoded)
{
    Reading r("DSN=Stored", 1);
    ASSERT_EQ(r.rc, 0) << r.lastText();
    EXPECT_EQ(r.conn.optionNumber(OPT_WORKAROUNDS), 9);
    EXPECT_EQ(r.conn.optionSource(OPT_WORKAROUNDS), KO_SRC_DSN);
    EXPECT_EQ(r.secretText(ConnAccess::password(r.conn)), "hid;den");
    EXPECT_EQ(r.secretText(ConnAccess::userId(r.conn)), "plainuser");

    Reading bad("DSN=BadStored");
    EXPECT_EQ(bad.rc, 1);
    EXPECT_GT(bad.list.getCount(), 0u);
}

TEST(SecretHolders, ReadInClearWithoutTouchingTheStoredCopy)
{
    TestConnection c;
    BaseErrorList list(&c);
    KoErrorKeeper::setErrorList(&list);
    // The key has to exist before the first secret is set, because the setters encipher with it.
    ASSERT_EQ(c.renewScrambleKey(), 0);
    const unsigned short pwd[] = {'s', '3', 'c', 'r', 'e', 't', 0};
    // modify has two forms: given a text it stores the password, given a buffer it writes the
    // clear password into it.
    ASSERT_EQ(c.modify(pwd), 0);
    // The length decides, not the closing zero: 2 takes just "s3" from the same array.
    ASSERT_EQ(c.setUserID(pwd, 2), 0);
    // Enciphered bytes may include zeros, so the copy is made with an explicit size. It is
    // compared again after a reader has overwritten its clear copy, which shows that reading hands
    // out separate memory.
    const std::string before(reinterpret_cast<const char*>(ConnAccess::password(c).bytes()), ConnAccess::password(c).encipheredSize());
    // An octal escape takes at most three digits, so \0003 is a zero followed by the character 3.
    // The five bytes are the start of the password in UTF-16LE.
    EXPECT_EQ(before.find(std::string("s\0003\0c", 5)), std::string::npos);
    {
        KoMemoryBuffer out;
        ASSERT_EQ(c.modify(&out), 0);
        EXPECT_EQ(narrow(out.text()), "s3cret");
        // The caller may overwrite its clear copy: the connection's is apart.
        out.text()[0] = 'X';
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ConnAccess::password(c).bytes()), ConnAccess::password(c).encipheredSize()), before);
    KoMemoryBuffer again;
    ASSERT_EQ(c.modify(&again), 0);
    EXPECT_EQ(narrow(again.text()), "s3cret");
    KoMemoryBuffer user;
    ASSERT_EQ(c.getUserIDW(&user), 0);
    EXPECT_EQ(narrow(user.text()), "s3");

    // A value kept in the stored form comes out decoded.
    const std::string form = storedForm("inner");
    std::u16string wide(form.begin(), form.end());
    ASSERT_EQ(c.modify(reinterpret_cast<const unsigned short*>(wide.c_str())), 0);
    KoMemoryBuffer decoded;
    ASSERT_EQ(c.modify(&decoded), 0);
    EXPECT_EQ(narrow(decoded.text()), "inner");

    // A null text empties.
    ASSERT_EQ(c.setUserID(nullptr, 5), 0);
    // The null text was passed with a length of 5, so the length must not be used when there is no
    // text.
    EXPECT_EQ(ConnAccess::userId(c).length(), 0u);
    EXPECT_EQ(list.getCount(), 0u);
    KoErrorKeeper::giveUpErrorList();
}

TEST(SecretHolders, TlsSettingsOwnedByTheConnection)
{
    TestConnection c;
    // The setters take over the memory and the connection releases it, so the texts must come from
    // ramAlloc. A literal or memory from new would be given to the wrong release function.
    auto dup = [](const char* s) {
        auto* p = static_cast<unsigned char*>(ramAlloc(std::strlen(s) + 1));
        std::memcpy(p, s, std::strlen(s) + 1);
        return p;
    };
    c.setHostNameInCert(dup("db.example"));
    c.setTrustStore(dup("/etc/trust.pem"));
    c.setTrustStorePassword(dup("tspass"));
    c.setTrustStorePassword(dup("other"));  // the first is freed (a leak shows under the sanitizer)
    EXPECT_STREQ(reinterpret_cast<char*>(ConnAccess::hostNameInCert(c)), "db.example");
    EXPECT_STREQ(reinterpret_cast<char*>(ConnAccess::trustStorePassword(c)), "other");
    // Null removes the setting and releases the earlier path.
    c.setTrustStore(nullptr);
    EXPECT_EQ(ConnAccess::trustStore(c), nullptr);
    // The rest goes with the connection.
}

// An 8-bit driver's resource texts reach the diagnostics in UTF-16.
class NarrowResourceConnection : public TestConnection {
public:
    // Runs after the constructor of TestConnection and so overrides its declaration. With
    // wideHooks off the base class asks the 8-bit hook and converts the result itself.
    NarrowResourceConnection() { declare().wideHooks = false; }
    void getDriverResourceStr(unsigned short n, unsigned char* buffer, unsigned long size) override
    {
        if (n == 1234)
            std::snprintf(reinterpret_cast<char*>(buffer), size, "caf\xE9 %s", "%1");
        else
            TestConnection::getDriverResourceStr(n, buffer, size);
    }
};

TEST(ResourceTexts, NarrowDriverConvertedFromItsCodePage)
{
    NarrowResourceConnection c;
    ConnAccess::settings(c).IANAAppCodePage = 4;  // ISO-8859-1
    KoWChar out[16];
    // The room is counted in UTF-16 units, not in bytes, and includes the closing zero.
    c.baseGetDriverResourceStr(1234, out, 16);
    EXPECT_EQ(out[3], 0xE9);
    EXPECT_EQ(narrow(out, 3), "caf");
    // Cut to the caller's room, always terminated.
    KoWChar small[4] = {1, 1, 1, 1};
    c.baseGetDriverResourceStr(1234, small, 4);
    // The array was filled with ones, so the zero was written by the call. Four units leave room
    // for three characters, and the fourth letter is dropped.
    EXPECT_EQ(small[3], 0);
    EXPECT_EQ(narrow(small), "caf");
    // The message of resource number 1234 on the connection's list is that text.
    BaseErrorList list(&c);
    KoErrorKeeper::setErrorList(&list);
    // The list was built with the connection, which is how a resource number finds its text. The
    // records stay in the list after it has been given up as the current one, so they can still be
    // read below.
    addOdbcError(ODBC_HY000, 1234);
    KoErrorKeeper::giveUpErrorList();
    ASSERT_EQ(list.getCount(), 1u);
    const KoWChar* text = list.getErrorAt(0)->getErrorTextW();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[3], 0xE9);
}

// Attribute 1062 names the code page of the 8-bit texts: 2 UTF-16LE, 3
// UTF-8, anything else the application's.
struct ResourceCodePageCase {
    const char* label;
    std::uint64_t attribute;
    const char* bytes;      // the 8-bit hook's text (a UTF-16LE text ends in two zeros)
    // Given separately because the UTF-16LE text has a zero after each ASCII letter and would be
    // measured as one character by strlen.
    KoSize bytesLength;
    const char16_t* wide;
};

class TextResourceConnection : public TestConnection {
public:
    TextResourceConnection() { declare().wideHooks = false; }
    void getDriverResourceStr(unsigned short n, unsigned char* buffer, unsigned long size) override
    {
        // Both closing zeros are counted, so a buffer that could not take the text and its
        // terminator goes to the base class and nothing is written past the end.
        if (n != 1235 || bytesLength + 2 > size) {
            TestConnection::getDriverResourceStr(n, buffer, size);
            return;
        }
        std::memcpy(buffer, bytes, bytesLength);
        buffer[bytesLength] = 0;
        // The second zero completes a UTF-16 terminator. For the one-byte pages the first one
        // already ends the text, so one hook serves every row.
        buffer[bytesLength + 1] = 0;
    }
    const char* bytes = "";
    KoSize bytesLength = 0;
};

class ResourceCodePage : public ::testing::TestWithParam<ResourceCodePageCase> {};

TEST_P(ResourceCodePage, ChosenByAttribute1062)
{
    const ResourceCodePageCase& p = GetParam();
    TextResourceConnection c;
    ConnAccess::settings(c).IANAAppCodePage = 4;  // ISO-8859-1
    // Set directly in the session, so the test covers how the attribute is used and not how it is
    // set.
    ConnAccess::session(c).resourceCodePage = p.attribute;
    c.bytes = p.bytes;
    c.bytesLength = p.bytesLength;
    KoWChar out[32] = {};
    c.baseGetDriverResourceStr(1235, out, 32);
    EXPECT_EQ(std::u16string(p.wide), std::u16string(reinterpret_cast<const char16_t*>(out)));
}

// Each row is the same word in a different encoding, so every one must give the same wide text.
// Had the page been chosen wrongly, the last letter would come out as something else. The values 1
// and 4 both fall back to the application's page.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ResourceCodePage,
    ::testing::Values(ResourceCodePageCase{"AppCodePage", 1, "caf\xE9", 4, u"caf\u00e9"},
                      ResourceCodePageCase{"Utf16", 2, "c\0a\0f\0\xE9\0", 8, u"caf\u00e9"},
                      ResourceCodePageCase{"Utf8", 3, "caf\xC3\xA9", 5, u"caf\u00e9"},
                      ResourceCodePageCase{"OtherIsTheAppCodePage", 4, "caf\xE9", 4, u"caf\u00e9"}),
    [](const ::testing::TestParamInfo<ResourceCodePageCase>& i) { return std::string(i.param.label); });

// Equal values do not help here. CT and ConnectionTimeout with the same value only warn, but a
// user ID given under both of its names is refused.
TEST(OptionReading, UserIdAndAliasBothGivenFail)
{
    Reading r("DSN=Sales;UID=a;LOGONID=a", 1);
    EXPECT_EQ(r.rc, 1);
}

TEST(OptionReading, UnusedKeywordsWarnOnce)
{
    Reading r("DSN=Sales;Bogus=1;WA=1;Misspelt=2");
    ASSERT_EQ(r.rc, 0) << r.lastText();
    // The reading may have posted records of its own, so the report is judged by what it adds. WA
    // was read as an option, which leaves exactly two keywords.
    const KoSize before = r.list.getCount();
    r.conn.reportUnusedKeywords(r.parser);
    ASSERT_EQ(r.list.getCount(), before + 2);
    std::string words;
    for (KoSize i = before; i < r.list.getCount(); ++i) {
        KoError* e = r.list.getErrorAt(i);
        EXPECT_EQ(e->getMessageNumber(), KO_MSG_KEYWORD_NOT_HERE);
        EXPECT_TRUE(e->isWarning());
        words += narrow(e->getErrorTextW()) + "|";
    }
    EXPECT_NE(words.find("Bogus"), std::string::npos) << words;
    EXPECT_NE(words.find("Misspelt"), std::string::npos) << words;
    EXPECT_EQ(words.find("WA "), std::string::npos) << words;
}

// Every switch read by its first character, each text of the table under
// its long name and its alias: the setting, and the warning that names the
// key, the value and the setting taken when the text is no switch word.
struct SwitchCase {
    const char* label;
    const char* text;
    int notZero;    // the setting of a switch that is on unless its text starts with 0
    int startsOne;  // the setting of one that is on when its text starts with 1
    bool warns;
};

class FirstCharacterSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(FirstCharacterSwitches, SettingAndRecord)
{
    const SwitchCase& c = GetParam();
    struct Switch {
        std::string name;
        std::string alias;
        KoOptionId id;  // KO_OPTION_COUNT: LoadBalancing
        bool startsOne;
    };
    // Collected from the driver's own option table, so a switch that is added there under one of
    // these two kinds is tested without a change here.
    std::vector<Switch> switches;
    for (unsigned id = 0; id < KO_OPTION_COUNT; ++id) {
        const KoConnOption& o = koConnOptions[id];
        if (o.kind == K_NOT0 || o.kind == K_STARTS1)
            switches.push_back({o.longName, o.alias != nullptr ? o.alias : "", static_cast<KoOptionId>(id),
                                o.kind == K_STARTS1});
    }
    // Guards the loops below: if the kinds were renamed or the table were empty, the test would
    // otherwise pass without checking anything.
    ASSERT_GE(switches.size(), 10u);
    // LoadBalancing is not among the options of the table and has its own reading function.
    // KO_OPTION_COUNT is no valid option, so it can mark this one entry.
    switches.push_back({"LoadBalancing", "LB", KO_OPTION_COUNT, false});
    for (const Switch& sw : switches) {
        for (const std::string& key : {sw.name, sw.alias}) {
            if (key.empty())
                continue;
            SCOPED_TRACE(key + "=" + c.text);
            // Failover support is switched on for the sake of LoadBalancing. Each key gets a fresh
            // reading, so the records found below belong to this key and text alone.
            Reading r("DSN=Sales;" + key + "=" + c.text, 0, nullptr, true);
            ASSERT_EQ(r.rc, 0) << r.lastText();
            // Neither kind of switch yields -1, so a setting that was not written cannot pass as
            // off.
            int setting = -1;
            if (sw.id == KO_OPTION_COUNT) {
                KoWChar* alternates = nullptr;
                std::uint64_t count = 0, delay = 0;
                ASSERT_EQ(r.conn.processConnectionFailoverLoadBalancing(&alternates, &count, &delay, &setting,
                                                                         r.parser),
                          0);
                // The list of alternates is handed to the caller, who must release it even though
                // only the switch is of interest.
                ramFreeC(alternates);
            } else {
                setting = static_cast<int>(r.conn.optionNumber(sw.id));
            }
            EXPECT_EQ(setting, sw.startsOne ? c.startsOne : c.notZero);
            // The switch's own records: the warning, once, or none.
            std::vector<std::string> said;
            for (KoSize i = 0; i < r.list.getCount(); ++i) {
                KoError* e = r.list.getErrorAt(i);
                if (e->getMessageNumber() == KO_MSG_SWITCH_BY_FIRST_CHARACTER) {
                    EXPECT_TRUE(e->isWarning());
                    said.push_back(narrow(e->getErrorTextW()));
                }
            }
            if (!c.warns) {
                // The message part is evaluated only when the expectation fails, and then the
                // vector has at least one element, so said[0] is valid there.
                EXPECT_TRUE(said.empty()) << said[0];
                continue;
            }
            ASSERT_EQ(said.size(), 1u);
            // The word is taken from the setting that was read, so the warning is held to what
            // really happened and not to what the user probably meant.
            const std::string taken = setting != 0 ? "on" : "off";
            EXPECT_NE(said[0].find(std::string("The value ") + c.text + " of the option " + sw.name), std::string::npos)
                << said[0];
            EXPECT_NE(said[0].find("it switches the option " + taken + "."), std::string::npos) << said[0];
        }
    }
}

// For known words both kinds agree. For other text only the first character counts: abc and 2 do
// not start with 0, so they turn on one kind, and do not start with 1, so they leave the other
// off. 10 turns both on and 01 turns both off, each with a warning. A word has to match as a
// whole, so offline is not off.
INSTANTIATE_TEST_SUITE_P(
    Table, FirstCharacterSwitches,
    ::testing::Values(SwitchCase{"Zero", "0", 0, 0, false}, SwitchCase{"One", "1", 1, 1, false},
                      SwitchCase{"FalseWord", "false", 0, 0, false}, SwitchCase{"FalseUpper", "FALSE", 0, 0, false},
                      SwitchCase{"NoWord", "No", 0, 0, false}, SwitchCase{"OffWord", "off", 0, 0, false},
                      SwitchCase{"TrueWord", "true", 1, 1, false}, SwitchCase{"YesWord", "YES", 1, 1, false},
                      SwitchCase{"OnWord", "On", 1, 1, false}, SwitchCase{"OtherText", "abc", 1, 0, true},
                      SwitchCase{"OtherNumber", "2", 1, 0, true}, SwitchCase{"StartsWithOne", "10", 1, 1, true},
                      SwitchCase{"StartsWithZero", "01", 0, 0, true}, SwitchCase{"WordAndMore", "offline", 1, 0, true}),
    [](const ::testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.label); });

TEST(OptionReading, ParseBooleanValue)
{
    BaseErrorList list;
    KoErrorKeeper::setErrorList(&list);
    struct {
        const char16_t* text;
        int rc;
        unsigned short value;
    } const cases[] = {{u"TRUE", 0, 1}, {u"yes", 0, 1}, {u"  false", 0, 0}, {u"No", 0, 0}, {u"+3", 0, 3},
                       {u"yes!", 1, 0}, {u"nope", 1, 0}, {u"", 1, 0},        {u"-2", 1, 0}};
    for (const auto& c : cases) {
        // The 99 shows whether the value was written on success. On failure the output is not
        // checked, so callers must go by the return code.
        unsigned short v = 99;
        EXPECT_EQ(BaseConnection::parseBooleanValue(w(u"Opt"), reinterpret_cast<const KoWChar*>(c.text), &v), c.rc)
            << narrow(reinterpret_cast<const KoWChar*>(c.text));
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value);
        }
    }
    KoErrorKeeper::giveUpErrorList();
}

TEST(OptionReading, ProtocolRanges)
{
    // One flag per version, oldest first. A list is accepted when its ones stand next to each
    // other: 0,0,1,0,1,0 has a hole and fails. No ones at all and a single one are both unbroken.
    struct {
        std::uint32_t flags[6];
        int unbroken;
    } const cases[] = {{{0, 0, 0, 0, 0, 0}, 1}, {{0, 0, 0, 0, 1, 1}, 1}, {{1, 1, 1, 1, 1, 1}, 1},
                       {{0, 0, 1, 0, 1, 0}, 0}, {{1, 0, 0, 0, 0, 1}, 0}, {{0, 1, 0, 0, 0, 0}, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(BaseConnection::validCPVRange(c.flags), c.unbroken);
}

// A protocol version list: the flags it gives, or the refusal with what its
// text names; the list upper-cased is handed out on success.
struct ProtocolListCase {
    // upper has two uses, depending on message: the text handed out when the list is accepted, and
    // the words that the refusal must contain when it is not.
    const char* name;
    const char16_t* text;  // null: the option absent
    const char* flags;     // six digits, SSLv2 .. TLSv1.3
    unsigned short message;  // 0: accepted
    const char* upper;     // handed out (accepted), or the words the refusal names
};

class ProtocolLists : public ::testing::TestWithParam<ProtocolListCase> {};

TEST_P(ProtocolLists, FlagsOrRefusal)
{
    const ProtocolListCase& c = GetParam();
    BaseErrorList list;
    KoErrorKeeper::setErrorList(&list);
    // Filled with a value that no flag can have, so a version that the function forgot would show
    // as a 7 in the string built below.
    std::uint32_t flags[6] = {7, 7, 7, 7, 7, 7};
    // Starts as a pointer that is not null, so the null expected after a refusal must have been
    // written by the function.
    unsigned char* upper = reinterpret_cast<unsigned char*>(const_cast<char*>("unset"));
    const int rc = BaseConnection::validateCryptoProtocolVersionString(reinterpret_cast<const KoWChar*>(c.text), flags,
                                                                       &upper);
    if (c.message == 0) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(list.getCount(), 0u);
        std::string got;
        for (std::uint32_t f : flags)
            got.push_back(static_cast<char>('0' + f));
        EXPECT_EQ(got, c.flags);
        if (c.upper == nullptr) {
            EXPECT_EQ(upper, nullptr);
        } else {
            EXPECT_STREQ(reinterpret_cast<const char*>(upper), c.upper);
        }
        // The upper-cased copy belongs to the caller. It is null when the list was empty or
        // absent.
        ramFreeC(upper);
    } else {
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(upper, nullptr);
        ASSERT_EQ(list.getCount(), 1u);
        KoError* e = list.getErrorAt(0);
        EXPECT_EQ(e->getMessageNumber(), c.message);
        EXPECT_FALSE(e->isWarning());
        const std::string text = narrow(e->getErrorTextW());
        EXPECT_NE(text.find(c.upper), std::string::npos) << text;
        // A refused name must come with the names that would have been accepted; a gap has no
        // wrong name, so it is not asked to list them.
        if (c.message == KO_MSG_CRYPTO_PROTOCOL) {
            EXPECT_NE(text.find("TLSV1.2, TLSV1.3"), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("%s"), std::string::npos) << text;
    }
    KoErrorKeeper::giveUpErrorList();
}

const char16_t kLoneSurrogate[] = {u'T', u'L', u'S', static_cast<char16_t>(0xD800), u'1', 0};

// Empty, absent and a pair of parentheses with nothing inside all give the default of TLS 1.2 and
// 1.3, flags 000011. Only the last hands out a text, since only there was one written. Blanks and
// parentheses are skipped when names are compared but kept in the copy that is handed out.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolLists,
    ::testing::Values(
        ProtocolListCase{"AnyLetterCase", u"tlsv1.2,TLSv1.3", "000011", 0, "TLSV1.2,TLSV1.3"},
        ProtocolListCase{"InParentheses", u"(TLSV1.2)", "000010", 0, "(TLSV1.2)"},
        ProtocolListCase{"BlanksAndParentheses", u" ( tlsv1.1 , TLSv1.2 ) ", "000110", 0, " ( TLSV1.1 , TLSV1.2 ) "},
        ProtocolListCase{"Gap", u"TLSV1,TLSV1.2", "", KO_MSG_PROTOCOL_GAP, "TLSV1,TLSV1.2"},
        ProtocolListCase{"UnknownName", u"TLSV9", "", KO_MSG_CRYPTO_PROTOCOL, "TLSV9"},
        ProtocolListCase{"UnknownBesideKnown", u"TLSv1.2, tlsv9 ", "", KO_MSG_CRYPTO_PROTOCOL, "TLSV9"},
        ProtocolListCase{"NotUtf16", kLoneSurrogate, "", KO_MSG_CRYPTO_PROTOCOL, "TLS"},
        ProtocolListCase{"Empty", u"", "000011", 0, nullptr},
        ProtocolListCase{"Absent", nullptr, "000011", 0, nullptr},
        ProtocolListCase{"NamesNone", u"()", "000011", 0, "()"}),
    [](const ::testing::TestParamInfo<ProtocolListCase>& row) { return std::string(row.param.name); });

} // namespace
