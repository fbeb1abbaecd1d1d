/*
 * Guards byte ranges of open files in two layers: an fcntl record lock against other processes,
 * then an in-memory list of held ranges against other threads, since fcntl locks belong to the
 * whole process and do not conflict between its threads. bosRegionLock works on both, and touches
 * the list under LIST_LOCK. The other functions rename files and change the working directory,
 * posting an error when the system call they rest on fails.
 */
#include "platform/kofilelock.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/kolock.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"
#include "platform/bospost.h"

// ---- byte-range locks ----

namespace {

struct RegionEntry {
    std::uint64_t thread;
    // Inode and device together identify the file, so locks taken through different descriptors of
    // one file still meet.
    std::uint64_t inode;
    std::uint64_t device;
    std::int64_t start;
    std::uint32_t length;
    // Locks the same thread holds on exactly this range; the entry is freed when it drops to 0.
    std::uint32_t uses;
    RegionEntry* previous;
    RegionEntry* next;
};

struct RegionList {
    RegionEntry* head = nullptr;
    KoSize count = 0;
    ~RegionList()
    {
        while (head != nullptr) {
            RegionEntry* e = head;
            head = e->next;
            ramFreeC(e);
        }
    }
};

RegionList gRegions;

// Length 0 means up to the end of the file, as in fcntl. Ranges that merely touch do not overlap:
// start 0 length 10 ends at 10, so a range starting at 10 is free.
bool overlaps(std::int64_t s1, std::uint32_t l1, std::int64_t s2, std::uint32_t l2)
{
    const bool toEnd1 = l1 == 0;
    const bool toEnd2 = l2 == 0;
    if (!toEnd2 && s2 + static_cast<std::int64_t>(l2) <= s1)
        return false;
    if (!toEnd1 && s1 + static_cast<std::int64_t>(l1) <= s2)
        return false;
    return true;
}

// errno of a failed record lock through the file layer's mapping; access
// denied on a record lock means the range is held elsewhere.
void postRegionLockErrno(int err)
{
    const KoSize before = bosErrorCount();
    bosMapError(static_cast<unsigned>(err), static_cast<const char*>(nullptr));
    // The count check keeps an older 1508 already on the list from being taken for this failure
    // and replaced.
    if (bosErrorCount() > before && bosLastErrorNumber() == 1508) {
        bosClearLastError();
        addError(KO_MSG_FILE_LOCKED);
    }
}

// The caller holds LIST_LOCK. The entry is freed here, so a loop over the list must stop after
// this call.
void unlinkRegion(RegionEntry* e)
{
    if (e->previous != nullptr)
        e->previous->next = e->next;
    else
        gRegions.head = e->next;
    if (e->next != nullptr)
        e->next->previous = e->previous;
    --gRegions.count;
    ramFreeC(e);
}

} // namespace

int bosRegionLock(int fd, unsigned short unlock, long start, unsigned long length)
{
    if (fd == 0)
        return 0;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = unlock ? F_UNLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = static_cast<off_t>(length);
    // F_SETLK does not wait: a range held by another process fails at once.
    if (fcntl(fd, F_SETLK, &fl) != 0) {
        postRegionLockErrno(errno);
        return 1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        postRegionLockErrno(errno);
        return 1;
    }
    const std::uint64_t self = bosGetThreadID();
    const std::uint64_t inode = st.st_ino;
    const std::uint64_t device = st.st_dev;
    const auto len32 = static_cast<std::uint32_t>(length);
    KoSectionGuard guard(LIST_LOCK);
    if (unlock) {
        for (RegionEntry* e = gRegions.head; e != nullptr; e = e->next) {
            // Unlocking needs the same thread, start and length as the lock; without such an entry
            // the list stays as it is and the result is still 0.
            if (e->thread == self && e->inode == inode && e->device == device && e->start == start &&
                e->length == len32) {
                if (--e->uses == 0)
                    unlinkRegion(e);
                break;
            }
        }
        return 0;
    }
    for (RegionEntry* e = gRegions.head; e != nullptr; e = e->next) {
        if (e->inode != inode || e->device != device || !overlaps(e->start, e->length, start, len32))
            continue;
        if (e->thread != self) {
            addError(KO_MSG_FILE_LOCKED);
            return 1;
        }
        // An overlap with this thread's own different range is no conflict; the scan goes on and
        // the new range gets its own entry.
        if (e->start == start && e->length == len32) {
            ++e->uses;
            return 0;
        }
    }
    auto* e = static_cast<RegionEntry*>(ramAlloc(sizeof(RegionEntry)));
    if (e == nullptr) {
        addError(KO_MSG_FILE_NO_MEMORY);
        return 1;
    }
    *e = RegionEntry{self, inode, device, static_cast<std::int64_t>(start), len32, 1, nullptr, gRegions.head};
    if (gRegions.head != nullptr)
        gRegions.head->previous = e;
    gRegions.head = e;
    ++gRegions.count;
    return 0;
}

int bosrname(const char* from, const char* to)
{
    // link fails when the target name exists, so an existing file is not replaced as rename would
    // do. Both names must lie on one file system.
    if (link(from, to) != 0) {
        *addError(KO_MSG_CANNOT_RENAME) << from << to;
        return 1;
    }
    unlink(from);
    return 0;
}

int bosrname(const KoWChar* from, const KoWChar* to)
{
    char narrowFrom[1024];
    char narrowTo[1024];
    if (koGetANSIStrFromUTF16Str(from, narrowFrom, sizeof narrowFrom) < 0 ||
        koGetANSIStrFromUTF16Str(to, narrowTo, sizeof narrowTo) < 0)
        return 1;
    return bosrname(narrowFrom, narrowTo);
}

// The working directory belongs to the process, so relative paths in its other threads change too.
int bosstcwd(const char* dir)
{
    if (chdir(dir) != 0) {
        *addError(KO_MSG_CANNOT_CHANGE_DIRECTORY) << dir;
        return 1;
    }
    return 0;
}
