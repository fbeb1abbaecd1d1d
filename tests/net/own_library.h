// A copy of a library under a file name of the test's own, in a new folder
// (removed with it).  The binding cache shares libraries by file name and
// keeps them for the process: a test that must be the first to open a
// library cannot use one that other tests bind, whatever order they run in.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace nettest {

struct OwnLibraryCopy {
    OwnLibraryCopy(const char* original, const char* fileName)
    {
        const char* base = std::getenv("KO_TMPDIR");
        if (base == nullptr || *base == 0)
            base = std::getenv("TMPDIR");
        if (base == nullptr || *base == 0)
            base = "/tmp";
        std::string pattern = std::string(base) + "/ko-libbind.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            return;
        dir = pattern;
        file = dir + "/" + fileName;
        std::ifstream in(original, std::ios::binary);
        std::ofstream out(file, std::ios::binary);
        out << in.rdbuf();
        out.close();
        if (in && out)
            path = file;
    }
    ~OwnLibraryCopy()
    {
        // The library stays mapped; only the names go.
        if (!dir.empty()) {
            unlink(file.c_str());
            rmdir(dir.c_str());
        }
    }
    OwnLibraryCopy(const OwnLibraryCopy&) = delete;
    OwnLibraryCopy& operator=(const OwnLibraryCopy&) = delete;
    std::string dir, file, path;  // path: empty when the copy failed
};

}  // namespace nettest
