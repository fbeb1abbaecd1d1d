// What the bulk tests share: a private temporary directory (also the
// writer's KO_TMPDIR), the file helpers, the message numbers on the list.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "core/kotypes.h"

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline bool fileExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> namesStartingWith(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

// UTF-16 copy of an ASCII or UTF-8 text (BMP only), terminated.
inline std::vector<KoWChar> utf16(const std::string& text)
{
    std::vector<KoWChar> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned long cp = c;
        int extra = 0;
        if (c >= 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        }
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(static_cast<KoWChar>(cp));
        i += 1 + extra;
    }
    out.push_back(0);
    return out;
}

// The message numbers on the calling thread's current list, in order.
inline std::vector<unsigned> postedNumbers()
{
    std::vector<unsigned> numbers;
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    for (KoSize i = 0; list != nullptr && i < list->getCount(); ++i)
        numbers.push_back(list->getErrorAt(i)->getMessageNumber());
    return numbers;
}

// A private directory, the writer's temporary directory inside it, and a
// check that no temporary file of the writer stays behind.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ko_bulk_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        tmp = dir + "/tmp";
        mkdir(tmp.c_str(), 0700);
        setenv("KO_TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override
    {
        EXPECT_TRUE(namesStartingWith(tmp, "xps").empty());
        unsetenv("KO_TMPDIR");
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::string dir;
    std::string tmp;
};
