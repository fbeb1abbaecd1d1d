// Directory search: the names of a directory that match a pattern.
#include "platform/boslfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include "core/ramgbvar.h"
#include "platform/boslstr.h"
#include "platform/bospost.h"

// Walks the names that match a pattern, one per call. The first call to bosFindFiles, with a null
// cursor, collects and sorts all names through listMatches and packs them one after another, each
// with its ending zero, into the descriptor. Every call then copies the next name over the
// caller's pattern buffer, so the pattern itself is gone after the first. When no name is left the
// buffer becomes empty, the descriptor is deleted and the cursor is null again. A caller that
// stops early still owns the descriptor.
KoBosFileFindDesc::~KoBosFileFindDesc()
{
    ramFreeC(names);
}

int KoBosFileFindDesc::getData(char* buffer, unsigned long size)
{
    // Returning 1 means the list is used up. The position moves past the whole name even if the
    // buffer holds only part of it.
    if (position >= length)
        return 1;
    const char* name = names + position;
    position += std::strlen(name) + 1;
    if (buffer != nullptr && size > 0)
        kostrlcpy(buffer, name, size);
    return 0;
}

namespace {

// What "/bin/ls" kept of its output: 4095 bytes.
const KoSize kFindOutputLimit = 4095;

bool hasGlob(const char* s)
{
    return std::strpbrk(s, "*?[") != nullptr;
}

int compareNames(const void* a, const void* b)
{
    // qsort passes pointers to the array slots, hence the extra level. strcoll makes the order
    // depend on the locale.
    return std::strcoll(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// -1 when dir does not exist.  Fills desc with the names of dir that match glob (every visible entry when
// glob is null), sorted as ls sorts them.  prefixLength is what each output
// line carries before the name, counted against the output limit.
int listMatches(KoBosFileFindDesc* desc, const char* dir, const char* glob, KoSize prefixLength)
{
    DIR* d = opendir(dir);
    if (d == nullptr)
        return errno == ENOENT || errno == ENOTDIR ? -1 : 1;
    char** found = nullptr;
    KoSize count = 0;
    KoSize capacity = 0;
    int rc = 0;
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0)
            continue;
        // FNM_PERIOD keeps a leading dot from matching a wildcard, so "*" skips hidden names just
        // as the null glob does.
        if (glob != nullptr ? fnmatch(glob, n, FNM_PERIOD) != 0 : n[0] == '.')
            continue;
        if (count == capacity) {
            KoSize grown = capacity == 0 ? 32 : capacity * 2;
            char** bigger = static_cast<char**>(ramAlloc(grown * sizeof(char*)));
            if (bigger == nullptr) {
                // Errors leave the loop instead of returning, so that the directory is closed and
                // the collected names are freed below.
                rc = 1;
                break;
            }
            if (count > 0)
                std::memcpy(bigger, found, count * sizeof(char*));
            ramFreeC(found);
            found = bigger;
            capacity = grown;
        }
        KoSize len = std::strlen(n) + 1;
        found[count] = static_cast<char*>(ramAlloc(len));
        if (found[count] == nullptr) {
            rc = 1;
            break;
        }
        std::memcpy(found[count], n, len);
        // Counted only once the copy exists, so the cleanup never touches an unset slot.
        ++count;
    }
    closedir(d);
    if (rc == 0 && count > 0) {
        std::qsort(found, count, sizeof(char*), compareNames);
        KoSize total = 0;
        KoSize kept = 0;
        for (; kept < count; ++kept) {
            // Each name costs its prefix, itself and a line end: "a.txt" under "/tmp/" costs 5 + 5
            // + 1 = 11. The first name that does not fit ends the list; names are never cut.
            KoSize line = prefixLength + std::strlen(found[kept]) + 1;
            if (total + line > kFindOutputLimit)
                break;
            total += line;
        }
        KoSize bytes = 0;
        for (KoSize i = 0; i < kept; ++i)
            bytes += std::strlen(found[i]) + 1;
        if (bytes > 0) {
            desc->names = static_cast<char*>(ramAlloc(bytes));
            if (desc->names == nullptr) {
                rc = 1;
            } else {
                for (KoSize i = 0; i < kept; ++i) {
                    KoSize len = std::strlen(found[i]) + 1;
                    std::memcpy(desc->names + desc->length, found[i], len);
                    desc->length += len;
                }
            }
        }
    }
    for (KoSize i = 0; i < count; ++i)
        ramFreeC(found[i]);
    ramFreeC(found);
    return rc;
}

} // namespace

int bosFindFiles(KoBosFileFindDesc** cursor, char* pattern, unsigned long size)
{
    if (cursor == nullptr || pattern == nullptr)
        return 1;
    if (*cursor == nullptr) {
        if (bosDebugOn(BOS_DBG_FIND))
            std::printf("bosFindFiles: Search for %s\n", pattern);
        auto* desc = new KoBosFileFindDesc;
        if (desc == nullptr) {
            ramAddMemoryError();
            return 1;
        }
        // The directory part is taken literally; only the last part is a pattern.
        char dir[1024];
        const char* slash = std::strrchr(pattern, '/');
        const char* glob = slash != nullptr ? slash + 1 : pattern;
        if (slash == nullptr) {
            kostrlcpy(dir, ".", sizeof dir);
        } else if (slash == pattern) {
            kostrlcpy(dir, "/", sizeof dir);
        } else {
            KoSize len = static_cast<KoSize>(slash - pattern);
            // One byte of dir is needed for the ending zero, so a length equal to its size is
            // already too long.
            if (len >= sizeof dir) {
                delete desc;
                return 1;
            }
            std::memcpy(dir, pattern, len);
            dir[len] = 0;
        }
        int rc;
        struct stat st;
        // A pattern ending in a slash, or one without wildcards that names a directory, lists the
        // contents of that directory.
        if (*glob == 0 || (!hasGlob(glob) && stat(pattern, &st) == 0 && S_ISDIR(st.st_mode))) {
            // A directory lists its entries, each on a line of its own.
            rc = listMatches(desc, *glob == 0 ? dir : pattern, nullptr, 0);
        } else {
            KoSize prefix = slash != nullptr ? static_cast<KoSize>(glob - pattern) : 0;
            rc = listMatches(desc, dir, glob, prefix);
        }
        // A directory that does not exist holds no match.
        if (rc < 0)
            rc = 0;
        if (rc != 0) {
            delete desc;
            return 1;
        }
        *cursor = desc;
    }
    // An empty list comes through here too, so a search without matches ends on its first call.
    if ((*cursor)->getData(pattern, size) != 0) {
        if (size > 0)
            pattern[0] = 0;
        delete *cursor;
        *cursor = nullptr;
        // The end is not an error: callers know it by the empty name or the null cursor.
        return 0;
    }
    if (bosDebugOn(BOS_DBG_FIND))
        std::printf("bosFindFiles: returns fileName=%s\n", pattern);
    return 0;
}
