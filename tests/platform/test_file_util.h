// Helpers of the platform tests: a private directory, environment variables
// restored on exit, and an error list installed on the test's thread.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/koerror.h"
#include "test_error_scope.h"

// The directory lives as long as the object, and the destructor removes it with whatever a test
// has put inside.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X, so this has to be a writable array.
        char pattern[] = "/tmp/kotestXXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() { removeTree(path_); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const
    {
        std::string p = file(name);
        // Mode "wb" empties an existing file first. Folders in the name must already exist; the
        // path is returned in either case.
        FILE* f = std::fopen(p.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        return p;
    }
    static std::string read(const std::string& p)
    {
        std::string out;
        FILE* f = std::fopen(p.c_str(), "rb");
        // A file that cannot be opened reads as an empty string, just like an empty file.
        if (f == nullptr)
            return out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
        return out;
    }
    // Names of the direct children, folders included, in the order readdir gives them.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        DIR* d = opendir(path_.c_str());
        if (d == nullptr)
            return names;
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
        return names;
    }

private:
    static void removeTree(const std::string& p)
    {
        // An empty path means that mkdtemp failed and there is nothing to remove.
        if (p.empty())
            return;
        DIR* d = opendir(p.c_str());
        if (d != nullptr) {
            while (dirent* e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                    continue;
                std::string child = p + "/" + e->d_name;
                struct stat st;
                // lstat does not follow links, so a link to a folder is unlinked and the folder it
                // points to stays untouched.
                if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    removeTree(child);
                else
                    unlink(child.c_str());
            }
            closedir(d);
        }
        // rmdir takes only an empty folder, so it has to come after the children are gone.
        rmdir(p.c_str());
    }
    std::string path_;
};

// Sets (or unsets, with null) variables and restores them on destruction.
class ScopedEnv {
public:
    ~ScopedEnv()
    {
        // Backwards, because a variable set twice has two records and the older one, with the
        // original value, must be applied last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }
    void set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        // Copies the old value before setenv or unsetenv can make the pointer from getenv invalid.
        saved_.push_back({name, old != nullptr ? old : "", old != nullptr});
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

private:
    struct Saved {
        std::string name;
        std::string value;
        // Tells a variable that was unset from one that was set to an empty string.
        bool had;
    };
    std::vector<Saved> saved_;
};

inline std::u16string wide(const char* s)
{
    std::u16string out;
    // Widens byte by byte without decoding. The step through unsigned char keeps 0xE9 as 0x00E9,
    // where a signed char would give 0xFFE9.
    while (*s)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
    return out;
}
