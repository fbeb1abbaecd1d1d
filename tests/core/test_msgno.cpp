/*
 * Holds the named message numbers, the catalogue source and the calls that post messages against
 * one another. The name list is expanded into a table, which is checked for a text behind each
 * number and for numbers named twice. The catalogue and the .cpp files are read as plain text at
 * run time from under KO_TEST_SOURCE_DIR, so the source tree must be present. Since an empty scan
 * would find nothing wrong, the scans also demand a minimum amount of input.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/komsgno.h"
#include "test_catalogue.h"

namespace {

struct Named {
    const char* name;
    unsigned number;
};

// The list macro is expanded with a row that turns each name into a string beside its value, so a
// number added to KO_MESSAGE_NUMBERS is tested without an edit here.
const Named kNamed[] = {
#define KO_MSG_ROW(name, number) {#name, number},
    KO_MESSAGE_NUMBERS(KO_MSG_ROW)
#undef KO_MSG_ROW
};

TEST(MessageNumbers, EveryNamedNumberHasACatalogueText)
{
    std::map<unsigned, std::string> texts = catalogueTexts();
    // Reports an unread catalogue as such, rather than blaming the first name in the table.
    ASSERT_GT(texts.size(), 50u) << "the catalogue source was not read";
    for (const Named& n : kNamed) {
        auto it = texts.find(n.number);
        ASSERT_NE(it, texts.end()) << n.name << " (" << n.number << ") has no text in messages/tessa01.msg";
        EXPECT_FALSE(it->second.empty()) << n.name;
    }
}

TEST(MessageNumbers, EachNumberNamedOnce)
{
    std::map<unsigned, const char*> seen;
    for (const Named& n : kNamed) {
        // On a duplicate key emplace keeps the old entry and returns it, which is how the message
        // can show both names.
        auto inserted = seen.emplace(n.number, n.name);
        EXPECT_TRUE(inserted.second) << n.number << " is named both " << inserted.first->second << " and "
                                     << n.name;
    }
}

// gencat keeps the last of two texts of one number: a merge that kept an
// old text beside its new one would post whichever comes later.
TEST(MessageNumbers, EachNumberHasOneTextPerSet)
{
    std::istringstream lines(readWholeFile(std::string(KO_TEST_SOURCE_DIR) + "/messages/tessa01.msg"));
    const std::regex set(R"(^\$set\s+(\d+))");
    // Only a line that starts with a number, one space and a quote counts as an entry, so the
    // continuation lines of a long text are passed over.
    const std::regex entry(R"(^(\d+) \")");
    // Keyed by set and number together, since the same number in two sets is no duplicate.
    std::map<std::pair<unsigned, unsigned>, int> seen;
    unsigned current = 0;
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, set))
            current = static_cast<unsigned>(std::stoul(m[1]));
        else if (std::regex_search(line, m, entry))
            ++seen[{current, static_cast<unsigned>(std::stoul(m[1]))}];
    }
    ASSERT_GT(seen.size(), 50u) << "the catalogue source was not read";
    for (const auto& [key, count] : seen)
        EXPECT_EQ(count, 1) << "set " << key.first << " number " << key.second << " has " << count << " texts";
}

TEST(MessageNumbers, TraceModeHasItsOwnText)
{
    std::map<unsigned, std::string> texts = catalogueTexts();
    EXPECT_NE(KO_MSG_TRACE_MODE_UNKNOWN, 153);
    // Indexing the map with a missing number inserts an empty text, so a lost entry fails the
    // search here instead of throwing.
    EXPECT_NE(texts[KO_MSG_TRACE_MODE_UNKNOWN].find("ODBCTraceMode"), std::string::npos);
}

// The layers post messages by name: a literal number in a posting call is
// reported with its file and line.
TEST(MessageNumbers, PostingSitesUseNames)
{
    // Matches a digit that opens the argument list: addError(12) is caught, addError(KO_MSG_X) is
    // not. The bosPost and bosAppendMsg patterns also accept longer names with those beginnings.
    const std::regex literal(R"((?:\baddError|\baddWarning|\bbosPost\w*|\bbosAppendMsg\w*)\(\s*\d)");
    int files = 0;
    for (const char* folder : {"core", "platform", "net"}) {
        std::string dir = std::string(KO_TEST_SOURCE_DIR) + "/" + folder;
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr) << dir;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The length is tested first because size() - 4 would wrap for a short name; this also
            // drops the "." and ".." entries.
            if (name.size() < 4 || name.substr(name.size() - 4) != ".cpp")
                continue;
            ++files;
            std::istringstream lines(readWholeFile(dir + "/" + name));
            std::string line;
            for (int number = 1; std::getline(lines, line); ++number) {
                // A cheap filter that spares most lines the slow regex. A posting function added
                // to the regex must be added here too, or its lines never reach it.
                if (line.find("addError") == std::string::npos && line.find("addWarning") == std::string::npos &&
                    line.find("bosPost") == std::string::npos && line.find("bosAppendMsg") == std::string::npos)
                    continue;
                // Left to the trace's file-safety work, which rewrites that file now.
                if (name == "kotrace.cpp" && line.find("addError(2702)") != std::string::npos)
                    continue;
                EXPECT_FALSE(std::regex_search(line, literal)) << folder << "/" << name << ":" << number << ": " << line;
            }
        }
        closedir(d);
    }
    EXPECT_GT(files, 20);
}

} // namespace
