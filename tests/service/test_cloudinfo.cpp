// The service's information table and the scalar-function masks.
#include <gtest/gtest.h>

#include "core/koversion.h"
#include "service/cloudinfo.h"

namespace {

TEST(CloudInfoTable, SortedAndWhole)
{
    // The framework finds records by halving, so order matters; 40 constant
    // answers and 76 asked of the service.
    ASSERT_EQ(kCloudInfoTable.count, 116);
    EXPECT_EQ(kCloudInfoTable.next, &BASE_DEFAULT_INFO);
    int asked = 0;
    for (int i = 0; i < kCloudInfoTable.count; ++i) {
        if (i > 0) {
            EXPECT_LT(kCloudInfoTable.records[i - 1].infoType, kCloudInfoTable.records[i].infoType) << i;
        }
        asked += kCloudInfoTable.records[i].type == KO_INFO_ASK ? 1 : 0;
    }
    EXPECT_EQ(asked, 76);
    const BaseInfoRecord* record = nullptr;
    ASSERT_TRUE(findInfoFromArray(&kCloudInfoTable, 81, &record));
    EXPECT_EQ(record->number, 0xfu);
    ASSERT_TRUE(findInfoFromArray(&kCloudInfoTable, 10002, &record));
    EXPECT_STREQ(record->text, "Y");
}

struct MaskCase {
    const char* names;
    std::uint32_t mask;
};

TEST(CloudGenBitMask, ListsAgainstTheNumericTable)
{
    const MaskCase cases[] = {
        {"abs,Mod,,NOSUCH", 0x1 | 0x800},  // case-blind match, empty and unknown items add nothing
        {"ABS", 0x1},
        {"", 0},
        {",,", 0},
        {"ATAN2,ATAN", 0x10 | 0x8},        // a prefix never matches a longer name
        {"BITAND,ROUNDMAGIC", 0},          // known, but without an ODBC bit
        {"PI,POWER,RAND", 0x10000 | 0x100000 | 0x20000},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(cloudGenBitMask(c.names, kCloudNumericFunctions, 28), c.mask) << c.names;
    EXPECT_EQ(cloudGenBitMask(nullptr, kCloudNumericFunctions, 28), 0u);
    EXPECT_EQ(cloudGenBitMask("ABS", kCloudNumericFunctions, 0), 0u);
}

TEST(CloudGenBitMask, OtherTables)
{
    EXPECT_EQ(cloudGenBitMask("ucase,lower,SUBSTR", kCloudStringFunctions, 29), 0x1000u | 0x40u | 0x800u);
    EXPECT_EQ(cloudGenBitMask("USER,DBNAME,IFNULL", kCloudSystemFunctions, 7), 0x1u | 0x2u | 0x4u);
    EXPECT_EQ(cloudGenBitMask("NOW,CURDATE,TO_CHAR", kCloudTimeDateFunctions, 24), 0x1u | 0x2u);
}

} // namespace

// The UTF-16 version text is the 8-bit one unit for unit, terminated.
TEST(CloudVersionText, WideFormMatchesTheExportedText)
{
    const char* narrow = "4.62.0601 (B3758, U3829)";
    const KoWChar* wide = getFileVersionStringW();
    ASSERT_NE(nullptr, wide);
    std::size_t i = 0;
    for (; narrow[i] != 0; ++i)
        ASSERT_EQ(static_cast<KoWChar>(narrow[i]), wide[i]) << "unit " << i;
    EXPECT_EQ(0, wide[i]);
    EXPECT_STREQ(narrow, KO_FILE_VERSION_TEXT);
}
