// The message numbers of the driver's layers: each header's numbers have
// their texts, no number is named twice across the layers, and the odbc
// layers post by name.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "odbc/bulk/bulkmsgno.h"
#include "core/komsgno.h"
#include "odbc/catalog/catmsgno.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/convert/convmsgno.h"
#include "odbc/sqltext/sqlmsgno.h"
#include "odbc/stmt/stmtmsgno.h"
#include "service/cloudmsg.h"
#include "test_catalogue.h"

namespace {

struct Named {
    const char* layer;
    const char* name;
    unsigned number;
};

#define KO_MSG_TEST_ROW(name, number) {layerName, #name, number},
std::vector<Named> allNamed()
{
    std::vector<Named> rows;
    auto add = [&rows](const std::vector<Named>& part) { rows.insert(rows.end(), part.begin(), part.end()); };
    {
        const char* layerName = "core";
        add({KO_MESSAGE_NUMBERS(KO_MSG_TEST_ROW)});
    }
    {
        const char* layerName = "odbc/convert";
        add({KO_CONVERT_MESSAGE_NUMBERS(KO_MSG_TEST_ROW)});
    }
    {
        const char* layerName = "odbc/sqltext";
        add({KO_SQLTEXT_MESSAGE_NUMBERS(KO_MSG_TEST_ROW)});
    }
    {
        const char* layerName = "odbc/conn";
        add({KO_CONN_MESSAGE_NUMBERS(KO_MSG_TEST_ROW)});
    }
    {
        const char* layerName = "odbc/bulk";
        add({KO_BULK_MESSAGE_NUMBERS(KO_MSG_TEST_ROW)});
    }
    {
        const char* layerName = "odbc/stmt";
        add({KO_STMT_MESSAGE_NUMBERS(KO_MSG_TEST_ROW)});
    }
    {
        const char* layerName = "odbc/catalog";
        add({KO_CATALOG_MESSAGE_NUMBERS(KO_MSG_TEST_ROW)});
    }
    return rows;
}
#undef KO_MSG_TEST_ROW

TEST(LayerMessageNumbers, EveryNamedNumberHasACatalogueText)
{
    const std::map<unsigned, std::string> texts = catalogueTexts();
    ASSERT_GT(texts.size(), 50u) << "the catalogue source was not read";
    for (const Named& n : allNamed()) {
        auto it = texts.find(n.number);
        ASSERT_NE(it, texts.end()) << n.layer << ": " << n.name << " (" << n.number << ") has no text";
        EXPECT_FALSE(it->second.empty()) << n.name;
    }
}

// A number one layer names is used by that name above it, never named again.
TEST(LayerMessageNumbers, EachNumberNamedOnceAcrossTheLayers)
{
    std::map<unsigned, const Named*> seen;
    const std::vector<Named> rows = allNamed();
    for (const Named& n : rows) {
        auto inserted = seen.emplace(n.number, &n);
        EXPECT_TRUE(inserted.second) << n.number << " is named " << inserted.first->second->name << " in "
                                     << inserted.first->second->layer << " and " << n.name << " in " << n.layer;
    }
}

// The service's names for numbers a lower layer names are those numbers.
TEST(LayerMessageNumbers, ServiceReusesLowerNames)
{
    EXPECT_EQ(kMsgCloudData, KO_MSG_SERVICE_DATA);
    EXPECT_EQ(kMsgCloudNoDialog, KO_MSG_NO_PROMPT);
    EXPECT_EQ(kMsgCloudEncryptionMethod, KO_MSG_ENCRYPTION_METHOD);
    EXPECT_EQ(kMsgCloudCryptoProtocol, KO_MSG_CRYPTO_PROTOCOL);
}

void sourcesUnder(const std::string& dir, const std::string& shown, std::vector<std::string>* out)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            sourcesUnder(path, shown + "/" + name, out);
        else if (name.size() > 4 && (name.substr(name.size() - 4) == ".cpp" || name.substr(name.size() - 2) == ".h"))
            out->push_back(shown + "/" + name);
    }
    closedir(d);
}

// A posting call whose ODBC error number, or message number after a named
// error number, is a literal.
std::regex postingLiteral()
{
    return std::regex(R"(\b(?:addError|addWarning|addOdbcError|addOdbcWarning)\(\s*\d)"
                      R"(|\baddOdbc(?:Error|Warning)\(\s*[A-Za-z_]\w*\s*,\s*[1-9]\d*\s*\))");
}

// A literal ODBC error or message number in a posting call of the odbc
// layers or the service client is reported with its file and line.
TEST(LayerMessageNumbers, PostingSitesUseNames)
{
    const std::regex literal = postingLiteral();
    std::vector<std::string> files;
    sourcesUnder(std::string(KO_TEST_SOURCE_DIR) + "/odbc", "odbc", &files);
    sourcesUnder(std::string(KO_TEST_SOURCE_DIR) + "/service", "service", &files);
    ASSERT_GT(files.size(), 80u);
    for (const std::string& file : files) {
        std::istringstream lines(readWholeFile(std::string(KO_TEST_SOURCE_DIR) + "/" + file));
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number) {
            if (line.find("add") == std::string::npos)
                continue;
            EXPECT_FALSE(std::regex_search(line, literal)) << file << ":" << number << ": " << line;
        }
    }
}

// The check catches literal numbers and passes named ones.
TEST(LayerMessageNumbers, SeededLiteralIsFound)
{
    const std::regex literal = postingLiteral();
    const struct {
        const char* line;
        bool found;
    } cases[] = {
        {"addOdbcError(60, KO_MSG_NO_PROFILE);", true},
        {"addOdbcError(ODBC_HY000, 6007);", true},
        {"*addOdbcWarning(ODBC_01000, 6097) << x;", true},
        {"addError(2810);", true},
        {"addOdbcError(ODBC_HY000, KO_MSG_NO_PROFILE);", false},
        {"addOdbcError(errorList, ODBC_HY000, 0);", false},
        {"addOdbcError(ODBC_HY000);", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::regex_search(std::string(c.line), literal), c.found) << c.line;
}

} // namespace
