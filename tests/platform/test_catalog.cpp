/*
 * Checks how message texts are found: which catalogue is opened for a given environment, what a
 * lookup returns with and without one, and how the install directory leading to it is worked out.
 * The fixture clears the variables involved and points the install directory at a temporary one;
 * tests then put catalogues there, load through BKOHINST and read texts back. The handle, its
 * reference count and InstallDirLocation outlast a single test, so variables must be set before
 * the call that reads them, and TearDown releases the handle. Other tests open the built catalogue
 * directly and check its numbers.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <nl_types.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/komsgno.h"
#include "platform/libmain.h"
#include "test_error_scope.h"
#include "test_file_util.h"
#include "test_case_name.h"

namespace {

// The prefix literal joins with its neighbours at compile time and is part of the file name, not a
// directory.
const std::string kBuiltCatalogue = std::string(KO_TEST_BINARY_DIR) + "/" KO_PREFIX_STR "tessa01.mo";
const std::string kFile = std::string(KO_PREFIX_STR "tessa01.mo");

std::string readAll(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An install directory with catalogues under the given languages.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // nullptr unsets a variable, which is not the same as setting it to "": the install
        // directory is looked up differently in the two cases.
        env.set("LC_MESSAGES", nullptr);
        env.set("LANG", nullptr);
        env.set("LD_LIBRARY_PATH", nullptr);
        env.set("LD_LIBRARY_PATH_64", nullptr);
        env.set("LD_RUN_PATH", nullptr);
        env.set("KO", nullptr);
        env.set("KOLIB", nullptr);
        env.set("NX_INSTALLDIR", dir.path().c_str());
        std::setlocale(LC_MESSAGES, "C");
        // Comes last, since it works out the install directory from the variables just set.
        // Without it the directory of the previous test would stay in force.
        bosSetInstallDir(nullptr);
    }
    void TearDown() override
    {
        KoSize ref = 0;
        // Drops the reference that a test's load leaves behind; otherwise the next test would find
        // this catalogue still open instead of opening its own.
        bosFreeResourceDLL(&BKOHINST, &ref);
        bosSetInstallDir(nullptr);
    }
    void install(const char* language, const std::string& content)
    {
        std::string d = dir.path() + "/locale";
        mkdir(d.c_str(), 0700);
        d += std::string("/") + language;
        mkdir(d.c_str(), 0700);
        d += "/LC_MESSAGES";
        mkdir(d.c_str(), 0700);
        FILE* f = std::fopen((d + "/" + kFile).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    // A one-message catalogue that tells which language was opened.
    std::string marker(const char* text)
    {
        // The source defines a single message, number 60 in set 1, with double quotes marking the
        // ends of its text. Tests tell the catalogues apart by reading number 60.
        std::string src = dir.write("m.msg", std::string("$quote \"\n$set 1\n60 \"") + text + "\"\n");
        std::string out = dir.file("m.mo");
        std::string cmd = "gencat " + out + " " + src;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::string content = readAll(out);
        // gencat merges into a catalogue that already exists, so the output is removed and the
        // next call starts from nothing.
        unlink(out.c_str());
        unlink(src.c_str());
        return content;
    }
    std::string text(int id)
    {
        char buf[1024];
        // The result is the number of characters without the ending zero, so it serves directly as
        // the string's length.
        int n = LoadString(BKOHINSTDLL, id, buf, sizeof buf);
        return std::string(buf, static_cast<size_t>(n));
    }
    TempDir dir;
    ScopedEnv env;
    KoSize refs = 0;
};

// A state and its default text lie 149 apart: 60 is "HY000" and 209 is "General error". A buffer
// that is too small gets a cut but terminated text, so 3 bytes hold "HY". bosCatalogueLookup
// reports with 1 or 0 whether the number exists.
TEST_F(CatalogueTest, BuiltCatalogueGivesSqlStatesAndTexts)
{
    install("en_US", readAll(kBuiltCatalogue));
    ASSERT_EQ(bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &refs), 0);
    EXPECT_EQ(text(60), "HY000");
    EXPECT_EQ(text(61), "HY001");
    EXPECT_EQ(text(27), "08S01");
    EXPECT_EQ(text(4), "01004");
    EXPECT_EQ(text(209), "General error");
    EXPECT_EQ(text(KO_MSG_FILE_NOT_FOUND), "The file %s1 does not exist.");
    EXPECT_EQ(text(KO_MSG_OUT_OF_MEMORY), "Out Of Memory");
    KoWChar wide16[64];
    EXPECT_EQ(LoadStringW(BKOHINSTDLL, 60, wide16, 64), 5);
    EXPECT_EQ(wide16[0], 'H');
    char small[3];
    EXPECT_EQ(LoadString(BKOHINSTDLL, 60, small, sizeof small), 2);
    EXPECT_STREQ(small, "HY");
    char buf[64];
    EXPECT_EQ(bosCatalogueLookup(60, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "HY000");
    EXPECT_EQ(bosCatalogueLookup(64999, buf, sizeof buf), 0);
}

TEST_F(CatalogueTest, EveryOdbcNumberIsAFiveCharacterSqlStateWithADefaultText)
{
    nl_catd cat = catopen(kBuiltCatalogue.c_str(), 0);
    // catopen reports failure with (nl_catd)-1 and not with null.
    ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
    const std::regex state("^[0-9A-Z]{2}[0-9A-Z]{3}$");
    int seen = 0;
    // Numbers 1 to 149 are the states, and their default texts follow at 150 to 298. Numbers
    // without an entry are skipped, since catgets returns the null default passed to it.
    for (int n = 1; n < 150; ++n) {
        const char* t = catgets(cat, 1, n, nullptr);
        if (t == nullptr)
            continue;
        ++seen;
        EXPECT_TRUE(std::regex_match(t, state)) << n << ": " << t;
        const char* def = catgets(cat, 1, n + 149, nullptr);
        EXPECT_NE(def, nullptr) << "no default text for " << n;
        if (def != nullptr) {
            for (const char* p = def; *p; ++p)
                EXPECT_LT(static_cast<unsigned char>(*p), 0x80u) << n;
        }
    }
    // A lower limit, so that a catalogue with hardly any states cannot pass just because the loop
    // skipped nearly every number.
    EXPECT_GT(seen, 40);
    catclose(cat);
}

struct LanguageCase {
    const char* label;
    const char* lcMessages;
    const char* lang;
    bool withGerman;
    const char* expected;
};

class CatalogueLanguage : public CatalogueTest, public ::testing::WithParamInterface<LanguageCase> {};

// LC_MESSAGES is asked before LANG, and the first one that is set decides. With fr_FR there and
// de_DE in LANG the result is "english": a missing language falls back to en_US and not to the
// next variable.
TEST_P(CatalogueLanguage, ChosenFromTheEnvironmentWithEnUsFallback)
{
    const LanguageCase& c = GetParam();
    install("en_US", marker("english"));
    if (c.withGerman)
        install("de_DE", marker("german"));
    env.set("LC_MESSAGES", c.lcMessages);
    env.set("LANG", c.lang);
    bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &refs);
    EXPECT_EQ(text(60), c.expected) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Table, CatalogueLanguage,
                         ::testing::Values(LanguageCase{"LC_MESSAGES", "de_DE", "fr_FR", true, "german"},
                                           LanguageCase{"LANG", nullptr, "de_DE", true, "german"},
                                           LanguageCase{"LC_MESSAGES before LANG", "fr_FR", "de_DE", true,
                                                        "english"},
                                           LanguageCase{"missing language", nullptr, "fr_FR", true, "english"},
                                           LanguageCase{"nothing set", nullptr, nullptr, true, "english"}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             // The labels contain blanks, which gtest does not allow in the name
                             // of a parameterised test, so they are converted first.
                             return kotest::caseName(c.label);
                         });

TEST_F(CatalogueTest, MissingCatalogueGivesDecimalNumbers)
{
    // The load returns 0 even though no catalogue is installed, so its result does not show that
    // texts are available. A text lookup then answers with the number itself in decimal, while
    // bosCatalogueLookup returns 0.
    ASSERT_EQ(bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &refs), 0);
    EXPECT_EQ(text(KO_MSG_FILE_NOT_FOUND), "1509");
    EXPECT_EQ(text(60), "60");
    char buf[64];
    EXPECT_EQ(bosCatalogueLookup(60, buf, sizeof buf), 0);
}

TEST_F(CatalogueTest, FoundBesideTheLocatedDriverLibrary)
{
    // <root>/lib/<module>.so gives <root> as the catalogue's base.
    env.set("NX_INSTALLDIR", "/nonexistent-install");
    bosSetInstallDir(nullptr);
    install("en_US", marker("beside"));
    mkdir(dir.file("lib").c_str(), 0700);
    // The file holds a single "x" and is no real library: being found by name in LD_LIBRARY_PATH
    // is enough to give the base directory.
    dir.write(std::string("lib/") + BKOHINSTDLL + ".so", "x");
    env.set("LD_LIBRARY_PATH", dir.file("lib").c_str());
    bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &refs);
    EXPECT_EQ(text(60), "beside");
}

// Two loads share one open catalogue and count 2 references. After the first release the text is
// still there; the second brings the count to 0 and closes it, which shows in the decimal "60".
TEST_F(CatalogueTest, OpenedOnceAndClosedWithTheLastReference)
{
    install("en_US", marker("open"));
    KoSize count = 0;
    bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &count);
    bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &count);
    EXPECT_EQ(count, 2u);
    bosFreeResourceDLL(&BKOHINST, &count);
    EXPECT_EQ(text(60), "open");
    bosFreeResourceDLL(&BKOHINST, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(text(60), "60");
}

// Blanks at the end go first and then the slash, so "/opt/tessa/  " becomes "/opt/tessa". A lone
// "/" leaves nothing, and the call returns 1.
TEST_F(CatalogueTest, InstallDirectoryTrimmedOfBlanksAndSlash)
{
    env.set("NX_INSTALLDIR", "/opt/tessa/  ");
    EXPECT_EQ(bosSetInstallDir(nullptr), 0);
    EXPECT_STREQ(InstallDirLocation, "/opt/tessa");
    env.set("NX_INSTALLDIR", "/");
    EXPECT_EQ(bosSetInstallDir(nullptr), 1);
}

// A variable that is set but empty leads to the file named by ODBCINST, and one that is not set to
// the file named by ODBCINI. The two files hold different directories to show which was read, and
// a slash at the end is trimmed here too.
TEST_F(CatalogueTest, EmptyInstallVariableReadsTheDriverFile)
{
    dir.write("odbcinst.ini", "[ODBC]\nInstallDir=/from/inst/\n");
    dir.write("odbc.ini", "[ODBC]\nInstallDir=/from/odbc\n");
    env.set("ODBCINST", dir.file("odbcinst.ini").c_str());
    env.set("ODBCINI", dir.file("odbc.ini").c_str());
    env.set("NX_INSTALLDIR", "");
    bosSetInstallDir(nullptr);
    EXPECT_STREQ(InstallDirLocation, "/from/inst");
    env.set("NX_INSTALLDIR", nullptr);
    bosSetInstallDir(nullptr);
    EXPECT_STREQ(InstallDirLocation, "/from/odbc");
}

// Neither the variable nor an InstallDir key anywhere (no INI file at all):
// the folder above the one the code was loaded from, and no record left.
TEST_F(CatalogueTest, InstallDirectoryBesideTheLoadedCode)
{
    // An empty home directory keeps the INI files of the user running the tests from supplying an
    // InstallDir key.
    mkdir(dir.file("home").c_str(), 0700);
    env.set("HOME", dir.file("home").c_str());
    env.set("ODBCINI", dir.file("absent-odbc.ini").c_str());
    env.set("ODBCINST", dir.file("absent-odbcinst.ini").c_str());
    env.set("ODBCSYSINI", nullptr);
    env.set("NX_INSTALLDIR", nullptr);
    char self[4096] = {};
    // readlink writes no ending zero, so the buffer starts zeroed and its last byte is held back.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string expected = self;
    // Two cuts, first the file name and then its folder: /build/bin/test becomes /build/bin and
    // then /build.
    expected = expected.substr(0, expected.rfind('/'));
    expected = expected.substr(0, expected.rfind('/'));
    ErrorListScope errors;
    // Clears the directory the fixture has already worked out, so the value checked below must
    // come from this call.
    InstallDirLocation[0] = 0;
    EXPECT_EQ(bosSetInstallDir(nullptr), 0);
    EXPECT_EQ(std::string(InstallDirLocation), expected);
    EXPECT_EQ(errors.count(), 0u) << errors.lastText();
    // An empty variable reads the key, and without one also lands beside the code.
    env.set("NX_INSTALLDIR", "");
    EXPECT_EQ(bosSetInstallDir(nullptr), 0);
    EXPECT_EQ(std::string(InstallDirLocation), expected);
    EXPECT_EQ(errors.count(), 0u) << errors.lastText();
}

// Every named message number has a text in the built catalogue.
TEST(CatalogueCoverage, EveryNamedNumberHasAnEntry)
{
    nl_catd cat = catopen(kBuiltCatalogue.c_str(), 0);
    ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
    struct Named {
        const char* name;
        int number;
    };
    // The macro turns each entry of KO_MESSAGE_NUMBERS into a row with its name as text, so a
    // number added to that list is checked here without further change, and a failure can say
    // which name lacks a text.
    const Named named[] = {
#define KO_MSG_ROW(name, number) {#name, number},
        KO_MESSAGE_NUMBERS(KO_MSG_ROW)
#undef KO_MSG_ROW
    };
    for (const Named& n : named)
        EXPECT_NE(catgets(cat, 1, n.number, nullptr), nullptr) << "no catalogue text for " << n.name;
    catclose(cat);
}

} // namespace
