// Text answers of SQLGetInfoW that the service's table does not give: a
// record holding a list of texts, and the driver's own texts for an 8-bit
// application, written in the application's code page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "core/koerror.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/baseconn.h"
#include "tests/odbc/conn/double_connection.h"

namespace {

const char* const kKeywords[] = {"ALPHA,", "", "BETA", nullptr};
const char* const kNone[] = {nullptr};
const std::uint16_t kResourceInfo = 1016;  // above 1010: 8-bit for an 8-bit application
const unsigned short kResourceNumber = 777;

class TextConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    explicit TextConnection(BaseEnv* environment) : BaseConnection(environment)
    {
        declare().wideHooks = true;
        records[0] = {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, nullptr, KO_INFO_U32};
        records[1] = {SQL_KEYWORDS, 0, nullptr, KO_INFO_LIST, kKeywords};
        records[2] = {SQL_SPECIAL_CHARACTERS, 0, nullptr, KO_INFO_LIST, kNone};
        records[3] = {kResourceInfo, kResourceNumber, nullptr, KO_INFO_RESOURCE};
        table = {4, &BASE_DEFAULT_INFO, records};
        useInfoTable(&table);
    }
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    void getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size) override
    {
        if (n != kResourceNumber) {
            BaseConnection::getDriverResourceStrW(n, buffer, size);
            return;
        }
        unsigned long i = 0;
        for (; resource[i] != 0 && i + 1 < size; ++i)
            buffer[i] = resource[i];
        buffer[i] = 0;
    }
    const char16_t* resource = u"";
    BaseInfoRecord records[4] = {};
    BaseInfoType table{};
};

class InfoTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(attachDouble(&env, stub, conn), 0);
    }
    void TearDown() override { delete stub; }
    std::u16string wideInfo(SQLUSMALLINT type)
    {
        SQLWCHAR buffer[128] = {};
        SQLSMALLINT length = -1;
        EXPECT_EQ(SQL_SUCCESS, conn->SQLGetInfoW(type, buffer, sizeof buffer, &length));
        EXPECT_EQ(length % 2, 0);
        return std::u16string(reinterpret_cast<char16_t*>(buffer), static_cast<size_t>(length) / 2);
    }

    NoConnectionEnv env;
    BaseStubConnection* stub = nullptr;
    TextConnection* conn = nullptr;
};

TEST_F(InfoTexts, ListIsAnsweredAsTheTextsJoined)
{
    EXPECT_EQ(u"ALPHA,BETA", wideInfo(SQL_KEYWORDS));
    EXPECT_EQ(u"", wideInfo(SQL_SPECIAL_CHARACTERS));
}

struct CodePageCase {
    const char* label;
    std::int64_t codePage;      // IANA number
    unsigned long maxCharSize;
    const char16_t* text;
    const char* bytes;
};

class EightBitInfoText : public InfoTexts, public ::testing::WithParamInterface<CodePageCase> {};

TEST_P(EightBitInfoText, InTheApplicationsCodePage)
{
    const CodePageCase& c = GetParam();
    ConnAccess::session(conn).stateFlags |=
        BaseConnection::STATE_ANSI_APP; // the driver manager declared an 8-bit application
    ConnAccess::settings(conn).IANAAppCodePage = c.codePage;
    ConnAccess::settings(conn).appMaxCharSize = c.maxCharSize;
    conn->resource = c.text;
    char buffer[64];
    std::memset(buffer, 0x7E, sizeof buffer);
    SQLSMALLINT length = -1;
    ASSERT_EQ(SQL_SUCCESS, conn->SQLGetInfoW(kResourceInfo, buffer, sizeof buffer, &length));
    EXPECT_EQ(static_cast<SQLSMALLINT>(std::strlen(c.bytes)), length);
    EXPECT_STREQ(c.bytes, buffer);
    // Cut to the buffer: terminated, the full length, the truncation warning.
    std::memset(buffer, 0x7E, sizeof buffer);
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, conn->SQLGetInfoW(kResourceInfo, buffer, 3, &length));
    EXPECT_EQ(static_cast<SQLSMALLINT>(std::strlen(c.bytes)), length);
    EXPECT_LE(std::strlen(buffer), 2u);
    EXPECT_EQ(0x7E, buffer[3]);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, EightBitInfoText,
    ::testing::Values(CodePageCase{"Latin1", 4, 1, u"Gr\u00fc\u00dfe", "Gr\xfc\xdf" "e"},
                      CodePageCase{"Utf8", 106, 4, u"Gr\u00fc\u00dfe", "Gr\xc3\xbc\xc3\x9f" "e"},
                      CodePageCase{"Windows1252", 2252, 1, u"\u20ac10", "\x80" "10"},
                      CodePageCase{"ShiftJis", 17, 2, u"\u65e5\u672c", "\x93\xfa\x96\x7b"}),
    [](const ::testing::TestParamInfo<CodePageCase>& p) { return std::string(p.param.label); });

// A wide application gets the same text in UTF-16 whatever the code page.
TEST_F(InfoTexts, WideApplicationGetsUtf16)
{
    ConnAccess::settings(*conn).IANAAppCodePage = 4;
    conn->resource = u"Gr\u00fc\u00dfe";
    EXPECT_EQ(u"Gr\u00fc\u00dfe", wideInfo(kResourceInfo));
}

// The driver's file name (SQL_DRIVER_NAME) into a buffer of 130 units:
// the file name of the module the driver's code lies in, without its
// folder, terminated, nothing written beyond the 130 units; the sized form
// cuts it to its buffer.
TEST_F(InfoTexts, DllNameIntoOneHundredThirtyUnits)
{
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(n, 0);
    const std::string program = std::string(path).substr(std::string(path).rfind('/') + 1);
    ASSERT_LT(program.size(), 129u);
    KoWChar buffer[200];
    for (KoWChar& u : buffer)
        u = 0xFFFF;
    static_cast<BaseConnection*>(conn)->getDllName(buffer);
    std::string name;
    for (unsigned i = 0; i < 130 && buffer[i] != 0; ++i)
        name += static_cast<char>(buffer[i]);
    EXPECT_EQ(program, name);
    EXPECT_EQ(0, buffer[program.size()]);
    for (unsigned i = 130; i < 200; ++i)
        ASSERT_EQ(0xFFFF, buffer[i]) << i;
    // The same name as the information answer gives.
    EXPECT_EQ(std::u16string(program.begin(), program.end()), wideInfo(SQL_DRIVER_NAME));
    // A smaller buffer holds what fits, terminated.
    KoWChar small[5];
    for (KoWChar& u : small)
        u = 0xFFFF;
    conn->getDllName(small, 4);
    EXPECT_EQ(std::u16string(program.begin(), program.begin() + 3), std::u16string(reinterpret_cast<char16_t*>(small), 3));
    EXPECT_EQ(0, small[3]);
    EXPECT_EQ(0xFFFF, small[4]);
}

} // namespace
