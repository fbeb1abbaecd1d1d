// Application code page: connection-string keys first, then the data
// source's and the [ODBC] sections of the INI files read at load.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ucnvconv.h"
#include "platform/ucnv_ini.h"
#include "platform/ucnvappini.h"

namespace {

// Checks which code page number results from a connection string, from the INI files or from the
// default of 4. The string helpers turn literals into the 16-bit units the lookup takes and turn
// captured names back. For each test the fixture clears the environment variables that matter,
// writes INI files into a temporary directory and points the variables at them. The lookups work
// from a snapshot, so takeSnapshot must follow every change of the environment or the files.
std::u16string u(const char* s) {
    std::u16string r;
    while (*s) {
        r.push_back(static_cast<unsigned char>(*s++));
    }
    return r;
}

// The pointer is valid only as long as the string lives, so callers keep the string in a named
// variable instead of passing a temporary.
const unsigned short* units(const std::u16string& s) {
    return reinterpret_cast<const unsigned short*>(s.c_str());
}

// Stops at the first zero unit and gives an empty string for null. Only the low byte of each unit
// is kept, which is enough for the ASCII names used here.
std::string narrow(const unsigned short* s) {
    std::string r;
    while (s && *s) {
        r.push_back(static_cast<char>(*s++));
    }
    return r;
}

const char* const kVars[] = {"ODBCINI", "ODBC_INI", "ODBCINST", "ODBCINSTINI", "HOME"};

class AppCodePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ko-acp-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        for (const char* v : kVars) {
            const char* value = getenv(v);
            // "\x01" marks a variable that was not set, so that TearDown can tell it from one set
            // to an empty value. The value is copied before unsetenv, which may invalidate the
            // pointer from getenv.
            saved.push_back(value ? std::string(value) : std::string("\x01"));
            unsetenv(v);
        }
        IniInitialize::takeSnapshot();
    }
    void TearDown() override {
        // Runs over saved, not kVars: TearDown is also called when SetUp stopped early, and
        // variables that were not saved must not be touched. Both lists have the same order.
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (saved[i] == "\x01") {
                unsetenv(kVars[i]);
            } else {
                setenv(kVars[i], saved[i].c_str(), 1);
            }
        }
        IniInitialize::takeSnapshot();
        // A path is listed once for every write, so repeated unlinks of the same file fail
        // harmlessly. The directory must be empty before rmdir.
        for (const std::string& f : files) {
            unlink(f.c_str());
        }
        rmdir(dir.c_str());
    }
    // Can be called repeatedly in one test: the files are overwritten, and the snapshot is taken
    // only when both are in place.
    void useIni(const std::string& odbcIni, const std::string& odbcinstIni) {
        setenv("ODBCINI", write("odbc.ini", odbcIni).c_str(), 1);
        setenv("ODBCINST", write("odbcinst.ini", odbcinstIni).c_str(), 1);
        IniInitialize::takeSnapshot();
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
    std::int64_t fromString(const char* connStr) {
        std::u16string w = u(connStr);
        return ucnvGetAppCodePageW(units(w), w.size(), nullptr);
    }

    std::string dir;
    std::vector<std::string> saved;
    std::vector<std::string> files;
};

struct StringCase {
    const char* connStr;
    std::int64_t expected;
};

TEST_F(AppCodePageTest, ConnectionStringKeys) {
    // The INI files would give 2000000000 for every string that sets nothing.
    useIni("[ODBC]\nIANAAppCodePage=2000000000\n[ds]\nIANAAppCodePage=2000000000\n", "");
    // IACP wins over ACP in either order, and of two ACP keys the later one counts. ACP takes the
    // older numbers and maps them, 1252 to 2252 and -1 to 1015, while IACP is used as written. An
    // ACP number without a mapping counts as nothing set, even after a good one, and the lookup
    // goes on to the INI files. Digits are read up to the first other character, so 106x gives 106
    // and abc gives 0.
    const StringCase cases[] = {
        {"DSN=ds;ACP=1252", 2252},
        {"ACP=1252;IACP=106", 106},
        {"IACP=106;ACP=1252", 106},
        {"ACP=1252;IACP=abc", 0},
        {"IACP={ 106 }", 106},
        {"IACP={106", 106},
        {"ACP=1252;IACP={106 x}", 2000000000LL},
        {"ACP=1252;IACP=106x", 106},
        {"ACP=1252;ACP=1250", 2250},
        {"IANAAppCodePage = 2252 ;DSN=ds", 2252},
        {"  appcodepage= 1252", 2252},
        {"acp=-1", 1015},
        {"ACP=99999", 2000000000LL},
        {"ACP=1252;ACP=99999", 2000000000LL},
        {"ACP=1252;ACPX=1", 2000000000LL},
        {"DRIVER={x};UID=acp", 2000000000LL},
        {"IACP=", 2000000000LL},
        {"IACP=;ACP=1252", 0},
        {"IA", 2000000000LL},
        {"", 2000000000LL},
    };
    for (const StringCase& c : cases) {
        EXPECT_EQ(c.expected, fromString(c.connStr)) << c.connStr;
    }
}

TEST_F(AppCodePageTest, UnknownOlderNumberFallsToTheDefault) {
    // No INI file is set up here, so an unmapped number and an unknown data source both end at 4.
    EXPECT_EQ(4, fromString("ACP=99999"));
    EXPECT_EQ(4, fromString("DSN=nowhere"));
}

TEST_F(AppCodePageTest, IniOrder) {
    struct Case {
        const char* odbcIni;
        const char* odbcinstIni;
        const char* connStr;
        // The data source's IANAAppCodePage comes before its AppCodePage, then [ODBC] of odbc.ini,
        // then [ODBC] of odbcinst.ini, then 4. An unmapped AppCodePage such as 99999 passes on to
        // the next place. A data source section counts only if the string names it, and a key in
        // the string beats them all.
        std::int64_t expected;
    } cases[] = {
        {"[ds]\nIANAAppCodePage=106\nAppCodePage=1252\n[ODBC]\nIANAAppCodePage=2250\n", "", "DSN=ds", 106},
        {"[ds]\nAppCodePage=1252\n[ODBC]\nIANAAppCodePage=2250\n", "", "DSN=ds", 2252},
        {"[ds]\nAppCodePage=99999\n[ODBC]\nIANAAppCodePage=2250\n", "", "DSN=ds", 2250},
        // Written, -1 is given (and refused by the connect, as in a string).
        {"[ds]\nIANAAppCodePage=-1\n[ODBC]\nAppCodePage=1251\n", "", "DSN=ds", -1},
        {"[ODBC]\nIANAAppCodePage=2250\n", "", "DSN=other", 2250},
        {"[ODBC]\nIANAAppCodePage=2250\n", "", "UID=x", 2250},
        {"[ds]\nIANAAppCodePage=106\n", "[ODBC]\nIANAAppCodePage=2253\n", "UID=x", 2253},
        {"[x]\n", "[ODBC]\nAppCodePage=1254\n", "UID=x", 2254},
        {"[x]\n", "[ODBC]\nIANAAppCodePage={106}\n", "UID=x", 0},  // braces only in odbc.ini
        {"[ODBC]\nIANAAppCodePage={106}\n", "", "UID=x", 106},
        {"[x]\n", "", "UID=x", 4},
        {"[ds]\nIANAAppCodePage=106\n", "", "DSN=ds;IACP=2252", 2252},
    };
    for (const auto& c : cases) {
        useIni(c.odbcIni, c.odbcinstIni);
        EXPECT_EQ(c.expected, fromString(c.connStr)) << c.odbcIni << " | " << c.connStr;
    }
}

TEST_F(AppCodePageTest, DataSourceNameCapture) {
    struct Case {
        const char* connStr;
        const char* dsn;  // null: none captured
    } cases[] = {
        {"DSN=ds", "ds"},
        {"DSN = my ds ;UID=x", "my ds "},
        {"UID=x;dsn=second;DSN=third", "second"},
        {"DSN={a;b}", "{a"},
        {"DSN;UID=x", nullptr},
        {"UID=x", nullptr},
        {"DSN=", nullptr},
    };
    for (const auto& c : cases) {
        std::u16string w = u(c.connStr);
        const unsigned short* dsn = nullptr;
        EXPECT_EQ(KO_CODEPAGE_ABSENT, ucnvUnicodeIANAAppCodePage(units(w), w.size(), &dsn));
        if (c.dsn) {
            ASSERT_NE(nullptr, dsn) << c.connStr;
            EXPECT_EQ(c.dsn, narrow(dsn));
        } else {
            EXPECT_EQ(nullptr, dsn) << c.connStr;
        }
        // The captured name belongs to the caller. Cases that capture nothing pass null here,
        // which ucnv_free accepts.
        ucnv_free(dsn);
    }
    // The name output of the connect-time call.
    useIni("[my ds]\nIANAAppCodePage=2255\n", "");
    std::u16string w = u("DSN=my ds");
    const unsigned short* dsn = nullptr;
    // One call gives both results: the name it captured and the code page from that name's
    // section.
    EXPECT_EQ(2255, ucnvGetAppCodePageW(units(w), w.size(), &dsn));
    EXPECT_EQ("my ds", narrow(dsn));
    ucnv_free(dsn);
    ucnv_free(nullptr);
}

TEST_F(AppCodePageTest, LengthBoundsTheScan) {
    std::u16string w = u("IACP=106;ACP=1252");
    // The length ends the scan, not a terminator: 8 units hold IACP=106, 7 units hold IACP=10, and
    // 0 units hold no key.
    EXPECT_EQ(106, ucnvUnicodeIANAAppCodePage(units(w), 8, nullptr));
    EXPECT_EQ(10, ucnvUnicodeIANAAppCodePage(units(w), 7, nullptr));
    EXPECT_EQ(KO_CODEPAGE_ABSENT, ucnvUnicodeIANAAppCodePage(units(w), 0, nullptr));
    // A surrogate pair never matches a key letter.
    std::u16string s = u"\xD83D\xDE00IACP=106";
    EXPECT_EQ(106, ucnvUnicodeIANAAppCodePage(units(s), s.size(), nullptr));
    // The literal is split because the A of ACP is a hexadecimal digit and would otherwise become
    // part of the escape. The pair breaks up IACP, and the ACP after it does not count as a key of
    // its own.
    std::u16string t = u"I\xD83D\xDE00" u"ACP=106";
    EXPECT_EQ(KO_CODEPAGE_ABSENT, ucnvUnicodeIANAAppCodePage(units(t), t.size(), nullptr));
}

TEST_F(AppCodePageTest, EightBitConnectionString) {
    useIni("[ds8]\nAppCodePage=1253\n", "");
    char text[] = "UID=x;DSN=ds8";
    char* dsn = nullptr;
    // sizeof counts the terminating zero, so 1 is taken off to pass the text alone.
    EXPECT_EQ(2253, ucnvGetAppCodePage(text, sizeof(text) - 1, &dsn));
    ASSERT_NE(nullptr, dsn);
    EXPECT_STREQ("ds8", dsn);
    ucnv_free(dsn);
    char text2[] = "ACP=1252";
    EXPECT_EQ(2252, ucnvAnsiIANAAppCodePage(text2, sizeof(text2) - 1, nullptr));
    EXPECT_EQ(2253, ucnvGetAppCodePageFromDSN("ds8"));
    // Without a name only the [ODBC] sections could answer; this file has none, so the default
    // remains.
    EXPECT_EQ(4, ucnvGetAppCodePageFromDSN(nullptr));
}

}  // namespace
