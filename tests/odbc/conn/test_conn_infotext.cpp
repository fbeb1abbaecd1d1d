// Text answers of SQLGetInfoW that the service's table does not give: a
// record holding a list of texts, and the driver's own texts for an 8-bit
// application, written in the application's code page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/koerror.h"
#include "odbc/conn/baseconn.h"

namespace {

class NoEnv : public BaseEnv {
public:
    NoEnv() : BaseEnv(23) {}
    int allocNewComnConnection(BaseConnection** out, int) override
    {
        *out = nullptr;
        return -1;
    }
};

const char* const kKeywords[] = {"ALPHA,", "", "BETA", nullptr};
const char* const kNone[] = {nullptr};
const std::uint16_t kResourceInfo = 1016;  // above 1010: 8-bit for an 8-bit application
const unsigned short kResourceNumber = 777;

class TextConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    explicit TextConnection(BaseEnv* environment) : BaseConnection(environment)
    {
        declarations.wideHooks = true;
        records[0] = {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, nullptr, KO_INFO_U32};
        records[1] = {SQL_KEYWORDS, 0, nullptr, KO_INFO_LIST, kKeywords};
        records[2] = {SQL_SPECIAL_CHARACTERS, 0, nullptr, KO_INFO_LIST, kNone};
        records[3] = {kResourceInfo, kResourceNumber, nullptr, KO_INFO_RESOURCE};
        table = {4, &BASE_DEFAULT_INFO, records};
        infoChain = &table;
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
        stub = new BaseStubConnection(&env);
        conn = new TextConnection(&env);
        ASSERT_EQ(stub->initConn(conn), 0);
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

    NoEnv env;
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
    conn->stateFlags |= BaseConnection::STATE_ANSI_APP;  // the driver manager declared an 8-bit application
    conn->IANAAppCodePage = c.codePage;
    conn->appMaxCharSize = c.maxCharSize;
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
    conn->IANAAppCodePage = 4;
    conn->resource = u"Gr\u00fc\u00dfe";
    EXPECT_EQ(u"Gr\u00fc\u00dfe", wideInfo(kResourceInfo));
}

} // namespace
