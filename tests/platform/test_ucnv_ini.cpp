// Load-time INI snapshot and its in-memory reader.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ucnv_ini.h"
#include "test_case_name.h"

namespace {

// Checks how INI settings are found through environment variables, held in memory by
// IniInitialize::takeSnapshot and read back as strings or integers. The fixture clears the
// variables listed here, and each test then writes its files, sets variables and takes a snapshot
// before it looks anything up. A change to a variable or file shows only after another snapshot,
// so that order matters. The reader tests skip the environment and pass INI text straight to
// ucnvNWGetProfileString.
const char* const kVars[] = {"ODBCINI", "ODBC_INI", "ODBCINST", "ODBCINSTINI", "HOME"};

// Private directory and environment; the snapshot is retaken under them and
// again from the original environment afterwards.
class IniSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ko-ini-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        for (const char* v : kVars) {
            const char* value = getenv(v);
            // "\x01" marks a variable that was unset, which keeps it apart from one set to an
            // empty string. Entries line up by index with kVars.
            saved.push_back(value ? std::string(value) : std::string("\x01"));
            unsetenv(v);
        }
    }
    void TearDown() override {
        // Bounded by saved, not kVars: if SetUp stopped at mkdtemp, nothing was saved and no
        // variable is touched.
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (saved[i] == "\x01") {
                unsetenv(kVars[i]);
            } else {
                setenv(kVars[i], saved[i].c_str(), 1);
            }
        }
        // Must follow the restore loop, or later tests would read a snapshot taken under this
        // test's variables.
        IniInitialize::takeSnapshot();
        // The directory has to be empty before rmdir can remove it. A path written twice is listed
        // twice, and its second unlink simply fails.
        for (const std::string& f : files) {
            unlink(f.c_str());
        }
        rmdir(dir.c_str());
    }
    std::string write(const char* name, const std::string& text) {
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, f);
        if (f) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
        files.push_back(path);
        return path;
    }
    std::string value(const char* section, const char* key, const char* def = "dflt") {
        char out[300];
        long n = ucnvGetProfileString(section, key, def, out, sizeof(out));
        // The returned length excludes the terminating NUL, for found values and defaults alike.
        EXPECT_EQ(std::strlen(out), static_cast<std::size_t>(n));
        return out;
    }
    std::string valueInst(const char* section, const char* key) {
        char out[300];
        ucnvGetProfileStringInst(section, key, "dflt", out, sizeof(out));
        return out;
    }

    std::string dir;
    std::vector<std::string> saved;
    std::vector<std::string> files;
};

TEST_F(IniSnapshotTest, LocationsFromTheEnvironment) {
    std::string ini = write("a.ini", "[S]\nK=from-a\n");
    std::string ini2 = write("b.ini", "[S]\nK=from-b\n");
    std::string inst = write("c.ini", "[S]\nK=from-c\n");
    std::string inst2 = write("d.ini", "[S]\nK=from-d\n");
    write(".odbc.ini", "[S]\nK=from-home\n");
    write(".odbcinst.ini", "[S]\nK=inst-home\n");
    // Each row gives the variables to set and the value expected from each reader. ODBCINI wins
    // over ODBC_INI, and ODBCINST over ODBCINSTINI, with the dot files under HOME used when
    // neither is set. A variable naming a missing file does not fall back to HOME: the fourth row
    // has HOME set and still yields "dflt".
    struct Case {
        const char* odbcini;
        const char* odbcIni;
        const char* odbcinst;
        const char* odbcinstini;
        bool home;
        const char* ini;
        const char* instValue;
    } cases[] = {
        {ini.c_str(), ini2.c_str(), inst.c_str(), inst2.c_str(), true, "from-a", "from-c"},
        {nullptr, ini2.c_str(), nullptr, inst2.c_str(), true, "from-b", "from-d"},
        {nullptr, nullptr, nullptr, nullptr, true, "from-home", "inst-home"},
        // Without the data-source file the driver file is not read either.
        {"/nonexistent/odbc.ini", nullptr, inst.c_str(), nullptr, true, "dflt", "dflt"},
        {nullptr, nullptr, inst.c_str(), nullptr, false, "dflt", "dflt"},
    };
    for (const Case& c : cases) {
        auto set = [](const char* var, const char* v) {
            if (v) {
                setenv(var, v, 1);
            } else {
                unsetenv(var);
            }
        };
        set("ODBCINI", c.odbcini);
        set("ODBC_INI", c.odbcIni);
        set("ODBCINST", c.odbcinst);
        set("ODBCINSTINI", c.odbcinstini);
        set("HOME", c.home ? dir.c_str() : nullptr);
        IniInitialize::takeSnapshot();
        EXPECT_EQ(c.ini, value("S", "K")) << c.ini;
        EXPECT_EQ(c.instValue, valueInst("S", "K")) << c.instValue;
    }
    // The last row named an existing driver file but had no data-source file, so the driver buffer
    // must be null, not left over from an earlier row.
    EXPECT_EQ(nullptr, NXVOR_UCNV_INST_Buf);
}

TEST_F(IniSnapshotTest, SnapshotIsNotRefreshed) {
    std::string ini = write("a.ini", "[S]\nK=first\n");
    setenv("ODBCINI", ini.c_str(), 1);
    IniInitialize::takeSnapshot();
    write("a.ini", "[S]\nK=second\n");
    EXPECT_EQ("first", value("S", "K"));
    // The first text is 12 characters, so the size is 13 with the closing NUL; the rewritten file
    // would give 14.
    EXPECT_EQ(std::strlen("[S]\nK=first\n") + 1, NXVOR_UCNV_INI_BufSize);
}

// One reader call: INI text, section and key to look up, and the string expected back, which is
// "dflt" where the lookup must fail or the value is empty.
struct Lookup {
    const char* text;
    const char* section;
    const char* key;
    const char* expected;
};

class IniReaderLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(IniReaderLookup, GivesValueOrDefault) {
    const Lookup& c = GetParam();
    char out[300];
    // Filling the buffer with 'x' makes a missing terminator visible in the string comparison.
    std::memset(out, 'x', sizeof(out));
    // The size passed includes the text's NUL, so even the empty text has size 1.
    long n = ucnvNWGetProfileString(c.text, std::strlen(c.text) + 1, c.section, c.key, "dflt", out,
                                    sizeof(out));
    EXPECT_STREQ(c.expected, out);
    EXPECT_EQ(static_cast<long>(std::strlen(c.expected)), n);
}

// Lookup keeps bare pointers, so these strings need static lifetime. The expected value starts 45
// characters in, leaving 300 - 45 = 255: a value is cut there although the 300-byte output buffer
// has room for more.
const std::string kLong(300, 'v');
const std::string kLongFile = "[S]\nK=" + kLong + "\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, IniReaderLookup,
    ::testing::Values(
        Lookup{"[DS]\nIANAAppCodePage=106\n", "DS", "IANAAppCodePage", "106"},
        // Blanks and tabs around the key and its "=" are the profile reader's: all spellings read alike.
        Lookup{"[DS]\nIANAAppCodePage =106\n", "DS", "IANAAppCodePage", "106"},
        Lookup{"[DS]\nIANAAppCodePage = 106\n", "DS", "IANAAppCodePage", "106"},
        Lookup{"[DS]\n\tIANAAppCodePage\t=\t106\n", "DS", "IANAAppCodePage", "106"},
        Lookup{"[DS]\nIANAAppCodePage X=106\n", "DS", "IANAAppCodePage", "dflt"},
        Lookup{"[DS]\nIANAAppCodePage=  \t106 \n", "DS", "iaNAappcodepage", "106"},
        Lookup{"[ds]\nK=v\n", "DS", "k", "v"},
        Lookup{"\xEF\xBB\xBF[DS]\nK=v\n", "DS", "K", "v"},
        Lookup{"x\n[A]\nK=a\n[B]\nK=b\n", "B", "K", "b"},
        Lookup{"[A]\nK=a\n[A]\nK=second\n", "A", "K", "a"},
        Lookup{"[A]\n;K=comment\n#K=c2\n  K=x\n", "A", "K", "x"},
        Lookup{"[A]\nK=\n", "A", "K", "dflt"},
        Lookup{"[A]\nK=a;b\r\nL=c\n", "A", "K", "a;b"},
        Lookup{"x\r[A]\nK=a\n", "A", "K", "a"},  // a CR ends a line as LF does
        Lookup{"[A]\rK=a\n", "A", "K", "a"},
        Lookup{"[A]\nNoEquals\nK=a\n", "A", "K", "a"},  // a line without "=" is no entry
        Lookup{"[A]\nJ=1\nK==a\n", "A", "K", "a"},  // as the profile reader reads it
        Lookup{"[A]\nJ=x[y\nK=a\n", "A", "K", "a"},  // a "[" inside a value starts no header
        Lookup{"[A]\nK=a\n", "B", "K", "dflt"},
        Lookup{"[A]\nK=a\n", "A", "L", "dflt"},
        Lookup{" [A]\nK=a\n", "A", "K", "dflt"},
        Lookup{"", "A", "K", "dflt"},
        Lookup{kLongFile.c_str(), "S", "K", kLong.c_str() + 45}),
                         [](const auto& p) {
                             // Several rows share section and key and differ only in their text,
                             // so the text has to be part of the name; gtest requires unique
                             // names.
                             const auto& c = p.param;
                             return kotest::caseName(kotest::spelled(c.text), "Key", c.section, c.key);
                         });

TEST(IniReader, KeyListAndNulls) {
    const char text[] = "[A]\nK1 =1\n;c=2\n\tK2\t= 2\n[E]\n";  // keys trimmed of blanks and tabs
    char out[64];
    // A null key asks for the names of the section's keys, each ended by a NUL, with one more NUL
    // closing the list. "K1" and "K2" take 3 bytes each, and the closing NUL makes 7, so here the
    // count includes terminators. The ";c" line is left out.
    long n = ucnvNWGetProfileString(text, sizeof(text), "A", nullptr, "dflt", out, sizeof(out));
    ASSERT_EQ(7, n);
    EXPECT_EQ(0, std::memcmp(out, "K1\0K2\0", 7));
    // A section without keys gives the default instead of an empty list.
    n = ucnvNWGetProfileString(text, sizeof(text), "E", nullptr, "dflt", out, sizeof(out));
    EXPECT_STREQ("dflt", out);
    EXPECT_EQ(4, n);
    n = ucnvNWGetProfileString(text, sizeof(text), nullptr, "K1", "dflt", out, sizeof(out));
    EXPECT_STREQ("dflt", out);
    // A null default acts as an empty string.
    n = ucnvNWGetProfileString(text, sizeof(text), "A", "K9", nullptr, out, sizeof(out));
    EXPECT_EQ(0, n);
    EXPECT_STREQ("", out);
    // The caller's size bounds the copy.
    n = ucnvNWGetProfileString(text, sizeof(text), "A", "K1", "dflt", out, 1);
    EXPECT_EQ(0, n);
    EXPECT_EQ('\0', out[0]);
    // With no output buffer the call returns 0, whatever size is claimed.
    EXPECT_EQ(0, ucnvNWGetProfileString(text, sizeof(text), "A", "K1", "dflt", nullptr, 10));
}

// Both variables name the same file, so differing results come from the two readers. Only the
// data-source reader looks inside braces: {106} gives 106 there and 0 from the driver reader. Text
// without digits gives 0, not the default, while a leading "&" gives the default. Digits end at
// the first other character, so " 42x" is 42, and 18446744073709551615, all 64 bits set, comes
// back as -1.
TEST_F(IniSnapshotTest, Integers) {
    std::string ini = write("a.ini",
                            "[S]\nBraced={106}\nNeg=-5\nLetters=abc\nAmp=&12\nSpaced= 42x\n"
                            "Big=18446744073709551615\n");
    setenv("ODBCINI", ini.c_str(), 1);
    setenv("ODBCINST", ini.c_str(), 1);
    IniInitialize::takeSnapshot();
    struct Case {
        const char* key;
        std::int64_t ini;
        std::int64_t inst;
    } cases[] = {
        {"Braced", 106, 0}, {"Neg", -5, -5},   {"Letters", 0, 0}, {"Amp", -7, -7},
        {"Spaced", 42, 42}, {"Missing", -7, -7}, {"Big", -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ini, ucnvGetProfileInt("S", c.key, -7)) << c.key;
        EXPECT_EQ(c.inst, ucnvGetProfileIntInst("S", c.key, -7)) << c.key;
    }
    // The key exists in [S] with -5, so -7 shows that a missing section is not searched for
    // elsewhere.
    EXPECT_EQ(-7, ucnvGetProfileInt("Nowhere", "Neg", -7));
}

TEST_F(IniSnapshotTest, NoSnapshotGivesDefaults) {
    IniInitialize::takeSnapshot();  // no variables at all: nothing is read
    EXPECT_EQ(nullptr, NXVOR_UCNV_INI_Buf);
    EXPECT_EQ(nullptr, NXVOR_UCNV_INST_Buf);
    EXPECT_EQ("dflt", value("S", "K"));
    EXPECT_EQ(-3, ucnvGetProfileInt("S", "K", -3));
    char out[3];
    // Defaults are cut to the buffer like found values: 3 bytes hold "de" and the NUL, and the
    // result is the 2 characters copied.
    EXPECT_EQ(2, ucnvGetProfileString("S", "K", "defaultvalue", out, sizeof(out)));
    EXPECT_STREQ("de", out);
}

}  // namespace
