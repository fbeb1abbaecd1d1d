// Code-page tables: every row found in both directions, by the lookups'
// binary searches, against a linear reading of the same rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ucnvconv.h"

namespace {

// Identifiers whose row names must not lead back to them. For example, 1015 has the name UTF-16LE,
// but looking that name up has to give 1014.
const std::int64_t kExcludedFromReverse[] = {1015, 2000000000LL, 2000000862LL, 2000000941LL,
                                             2000001025LL, 2000001388LL};

bool sameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Identifier a name gives, read linearly from the rules of the tables.
std::int64_t expectedIdForName(const char* name) {
    // The documented names are searched first, so they win over a row of the main table with the
    // same name.
    for (unsigned long i = 0; i < DocumentedICUtoIANATableCount; ++i) {
        if (sameName(DocumentedICUtoIANATable[i].name, name)) {
            return DocumentedICUtoIANATable[i].id;
        }
    }
    // The first match wins, and the rows are in ascending order of identifier, so a name that
    // occurs twice belongs to the lower one: ibm-16684 gives 2000000300 and not 2000004396.
    for (unsigned long i = 0; i < IANAtoICUTableCount; ++i) {
        bool excluded = false;
        for (std::int64_t x : kExcludedFromReverse) {
            excluded = excluded || IANAtoICUTable[i].id == x;
        }
        if (!excluded && sameName(IANAtoICUTable[i].name, name)) {
            return IANAtoICUTable[i].id;
        }
    }
    // The names cpibm1140 to cpibm1149 map to 2091 to 2100 in step, so k = 9 gives 2100. With the
    // two extra names below they are the twelve additional rows counted in RowCounts.
    for (int k = 0; k < 10; ++k) {
        std::string cp = "cpibm114" + std::to_string(k);
        if (sameName(cp.c_str(), name)) {
            return 2091 + k;
        }
    }
    // Both identifiers are in the excluded list above. They are reached through these spellings
    // and not through the names in their rows.
    static const struct { const char* name; std::int64_t id; } extra[] = {
        {"ibm-862", 2000000862LL}, {"ibm-1025_P100-1995", 2000001025LL}};
    for (const auto& e : extra) {
        if (sameName(e.name, name)) {
            return e.id;
        }
    }
    return KO_CODEPAGE_UNIDENTIFIED;
}

// Pins the table sizes, so adding or dropping a row means changing the number here, and the
// reverse count along with it if the row takes part in name lookup.
TEST(CodePageTables, RowCounts) {
    unsigned long reverse = 0;
    ICUtoIANATable(&reverse);
    EXPECT_EQ(345u, IANAtoICUTableCount);
    EXPECT_EQ(84u, DocumentedICUtoIANATableCount);
    EXPECT_EQ(81u, IANAtoICUTableExportCount);
    EXPECT_EQ(78u, UnilibToIANATableCount);
    EXPECT_EQ(73u, WindowsToIANATableCount);
    // 345 rows less six left out and one repeated name, plus twelve more.
    EXPECT_EQ(350u, reverse);
}

// Looks up each row by its own identifier, so a row that the binary search cannot reach shows up
// by number.
TEST(CodePageTables, EveryIdentifierRowFoundByIdentifier) {
    for (unsigned long i = 0; i < IANAtoICUTableCount; ++i) {
        const KoCodePageName& row = IANAtoICUTable[i];
        const char* name = ucnvIANAidToICUname(row.id);
        ASSERT_NE(nullptr, name) << row.id;
        EXPECT_STREQ(row.name, name) << row.id;
        const char* exported = ucnvMapToName(row.id, IANAtoICUTableExport, IANAtoICUTableExportCount);
        // The export lookup prefers the name in the export table and falls back to the ordinary
        // row name where that table has no entry.
        EXPECT_STREQ(exported ? exported : row.name, ucnvIANAidToICUnameExport(row.id)) << row.id;
    }
}

TEST(CodePageTables, EveryNameFoundByName) {
    for (unsigned long i = 0; i < IANAtoICUTableCount; ++i) {
        const char* name = IANAtoICUTable[i].name;
        // Compares with the linear reading and not with the row's own identifier, because for
        // excluded or repeated names the two differ.
        EXPECT_EQ(expectedIdForName(name), ucnvICUnameToIANAid(name)) << name;
    }
    unsigned long count = 0;
    const KoCodePageName* reverse = ICUtoIANATable(&count);
    for (unsigned long i = 0; i < count; ++i) {
        // Searches the reverse table directly first. The next check goes through the full lookup,
        // where a documented name may take precedence.
        EXPECT_EQ(reverse[i].id, ucnvMapToID(reverse[i].name, reverse, count)) << reverse[i].name;
        EXPECT_EQ(expectedIdForName(reverse[i].name), ucnvICUnameToIANAid(reverse[i].name))
            << reverse[i].name;
        if (i > 0) {
            // Strictly less under the comparison the search itself uses: the order is what makes a
            // binary search valid, and strictness rules out two rows with the same name.
            EXPECT_LT(ucnvCompareName(reverse[i - 1].name, reverse[i].name), 0) << reverse[i].name;
        }
    }
    for (unsigned long i = 0; i < DocumentedICUtoIANATableCount; ++i) {
        const KoCodePageName& row = DocumentedICUtoIANATable[i];
        EXPECT_EQ(row.id, ucnvICUnameToIANAid(row.name)) << row.name;
        EXPECT_EQ(row.id, ucnvMapToID(row.name, DocumentedICUtoIANATable,
                                      DocumentedICUtoIANATableCount));
    }
    for (unsigned long i = 0; i < IANAtoICUTableExportCount; ++i) {
        const KoCodePageName& row = IANAtoICUTableExport[i];
        EXPECT_STREQ(row.name, ucnvIANAidToICUnameExport(row.id)) << row.id;
    }
}

// Besides finding the rows, it checks that the keys rise strictly. A new row put in the wrong
// place would break the search for other rows too, and this points to where.
TEST(CodePageTables, EveryNumberRowFound) {
    for (unsigned long i = 0; i < UnilibToIANATableCount; ++i) {
        EXPECT_EQ(UnilibToIANATable[i].id, ucnvUnilibToIANA(UnilibToIANATable[i].number));
        if (i > 0) {
            EXPECT_LT(UnilibToIANATable[i - 1].number, UnilibToIANATable[i].number);
        }
    }
    for (unsigned long i = 0; i < WindowsToIANATableCount; ++i) {
        EXPECT_EQ(WindowsToIANATable[i].id, ucnvWindowsToIANA(WindowsToIANATable[i].number));
        if (i > 0) {
            EXPECT_LT(WindowsToIANATable[i - 1].number, WindowsToIANATable[i].number);
        }
    }
    for (unsigned long i = 1; i < IANAtoICUTableCount; ++i) {
        EXPECT_LT(IANAtoICUTable[i - 1].id, IANAtoICUTable[i].id);
    }
}

// A lookup and its expected result, usable in either direction. A null name means that the
// identifier must not be found.
struct IdName {
    std::int64_t id;
    const char* name;
};

// Rows at the edges and in the middle of each table, as written in the tables' source.
TEST(CodePageTables, KnownRows) {
    // Includes the first and last rows and misses around them: 0 lies before the first identifier,
    // 107 just after 106, and 2000013125 one past the last.
    const IdName byId[] = {
        {3, "ANSI_X3.4-1968"},      {4, "ISO_8859-1:1987"},    {17, "ibm-942_P120-2000"},
        {106, "UTF-8"},             {1013, "UTF-16BE"},        {1015, "UTF-16LE"},
        {2028, "IBM037"},           {2252, "windows-1252"},    {4971, "ibm-4971"},
        {2000000000LL, "None"},     {2000000036LL, "windows-949"},
        {2000004396LL, "ibm-16684"}, {2000013124LL, "ibm-13124_P100-1995"},
        {107, nullptr},             {0, nullptr},              {2000013125LL, nullptr},
    };
    for (const IdName& c : byId) {
        const char* got = ucnvIANAidToICUname(c.id);
        if (c.name) {
            EXPECT_STREQ(c.name, got) << c.id;
        } else {
            EXPECT_EQ(nullptr, got) << c.id;
        }
    }
    // Names match without regard to case, and several names may share an identifier, as cpibm1140
    // and IBM01140 do. Unknown and empty names give KO_CODEPAGE_UNIDENTIFIED.
    const IdName byName[] = {
        {1014, "utf-16le"},  {2091, "cpibm1140"},   {2091, "IBM01140"},  {2100, "CPIBM1149"},
        {4971, "ibm-4971"},  {2000001399LL, "ibm-1399"}, {2000000300LL, "ibm-16684"},
        {2000000862LL, "IBM862"}, {2000000862LL, "ibm-862"}, {2000001025LL, "ibm-1025_P100-1995"},
        {KO_CODEPAGE_UNIDENTIFIED, "ibm-1025"}, {KO_CODEPAGE_UNIDENTIFIED, "ibm-941_P13A-2001"},
        {KO_CODEPAGE_UNIDENTIFIED, "no-such-page"}, {KO_CODEPAGE_UNIDENTIFIED, ""},
        {17, "shift_jis"},   {2000000036LL, "KS_C_5601"}, {106, "utf-8"},
    };
    for (const IdName& c : byName) {
        EXPECT_EQ(c.id, ucnvICUnameToIANAid(c.name)) << c.name;
    }
    // The exported name can differ from the one given by ucnvIANAidToICUname: identifier 4 is
    // ISO_8859-1:1987 there and iso-8859-1 here.
    const IdName exported[] = {
        {4, "iso-8859-1"}, {2252, "windows-1252"}, {2000005039LL, "td_ebcdic"},
        {2000000036LL, "KS_C_5601"}, {1015, "UTF-16LE"},
    };
    for (const IdName& c : exported) {
        EXPECT_STREQ(c.name, ucnvIANAidToICUnameExport(c.id)) << c.id;
    }
    EXPECT_EQ(nullptr, ucnvIANAidToICUnameExport(107));
    // A number without a row gives KO_CODEPAGE_ABSENT, where the name lookups answer
    // KO_CODEPAGE_UNIDENTIFIED. The same holds for the Windows numbers below.
    struct { std::int64_t number, id; } unilib[] = {{-1, 1015}, {1252, 2252}, {949, 36}, {8, KO_CODEPAGE_ABSENT}, {1259, KO_CODEPAGE_ABSENT}};
    for (const auto& c : unilib) {
        EXPECT_EQ(c.id, ucnvUnilibToIANA(c.number)) << c.number;
    }
    struct { std::int64_t number, id; } windows[] = {{65001, 106}, {874, 2000000038LL}, {1200, 1014}, {36, KO_CODEPAGE_ABSENT}, {65002, KO_CODEPAGE_ABSENT}};
    for (const auto& c : windows) {
        EXPECT_EQ(c.id, ucnvWindowsToIANA(c.number)) << c.number;
    }
}

// Fixes the order that the name tables are sorted by. '[' is 0x5B, between 'Z' and 'a', so its
// place before the letters shows that case is folded to lower and not to upper.
TEST(CodePageTables, NameComparison) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"UTF-8", "utf-8", 0},   {"abc", "abd", -1}, {"ABD", "abc", 1}, {"ab", "abc", -1},
        {"abc", "ab", 1},        {"[", "a", -1},      // '[' sorts before letters, not after capitals
        {"\xC3", "a", -1},       // bytes from 0x80 are negative
        {"", "", 0},
    };
    for (const Case& c : cases) {
        int d = ucnvCompareName(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since the size of the difference is no part of what is
        // checked.
        EXPECT_EQ(c.sign, (d > 0) - (d < 0)) << c.a << " vs " << c.b;
    }
}

// Passes real tables with a count of zero. The counts are unsigned, so a search that began at
// count - 1 would wrap round to a huge index.
TEST(CodePageTables, EmptyTablesFindNothing) {
    EXPECT_EQ(nullptr, ucnvMapToName(3, IANAtoICUTable, 0));
    EXPECT_EQ(KO_CODEPAGE_UNIDENTIFIED, ucnvMapToID("UTF-8", DocumentedICUtoIANATable, 0));
    EXPECT_EQ(KO_CODEPAGE_ABSENT, ucnvMapToIANAID(0, UnilibToIANATable, 0));
    EXPECT_EQ(KO_CODEPAGE_UNIDENTIFIED, ucnvICUnameToIANAid(nullptr));
}

// Converters whose table names Debian's ICU data lacks open under the
// standard name of the same code page.
TEST(CodePageTables, StandardConverterWhenTableNameIsMissing) {
    const struct {
        std::int64_t id;
        int maxBytes;
    } cases[] = {{17, 2}, {36, 2}, {2101, 2}, {2000000874LL, 1}, {2000000943LL, 2},
                 {2000000950LL, 2}, {2000002024LL, 2}};
    for (const auto& c : cases) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* conv = ucnvOpenForId(c.id, &err);
        ASSERT_NE(nullptr, conv) << c.id;
        EXPECT_FALSE(U_FAILURE(err));
        // The width shows that a fitting converter was opened and not just any: one byte for
        // 2000000874, two for the others.
        EXPECT_EQ(c.maxBytes, ucnv_getMaxCharSize(conv)) << c.id;
        ucnv_close(conv);
    }
    UErrorCode err = U_ZERO_ERROR;
    // This is the table name of identifier 17, so the fallback has to work when opening by name as
    // well as by identifier.
    UConverter* conv = ucnvOpenForName("ibm-942_P120-2000", &err);
    ASSERT_NE(nullptr, conv);
    ucnv_close(conv);
    err = U_ZERO_ERROR;
    // The row for this identifier exists, with the name "None", but no converter belongs to it, so
    // a row that is found can still fail to open.
    EXPECT_EQ(nullptr, ucnvOpenForId(2000000000LL, &err));
    EXPECT_EQ(U_FILE_ACCESS_ERROR, err);
    // A warning such as an ambiguous alias is success.
    err = U_ZERO_ERROR;
    conv = ucnvOpenForName("windows-949", &err);
    ASSERT_NE(nullptr, conv);
    // Demands exactly U_ZERO_ERROR and not merely no failure, so the warning must be cleared
    // before the call returns.
    EXPECT_EQ(U_ZERO_ERROR, err);
    ucnv_close(conv);
}

}  // namespace
