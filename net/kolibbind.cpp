// Opening libraries by name, resolving their function tables and sharing the
// result process-wide.
#include "net/kolibbind.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "core/koarray.h"
#include "core/komsgno.h"
#include "core/koerror.h"
#include "core/kolock.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"

// Opens shared libraries and resolves function tables into slots, once per process for each pair
// of file name and table. UtlLibCallMapper is the per-user side: it holds a name and a table, and
// its initialize() finds or creates the shared CallMapper in CallMapperCache, which getFunction()
// then reads. When two tables use one file, the CallMapper that opened it keeps the handle and
// later ones borrow it while resolving. CallMapperLock guards the cache during binding, and
// initSharedLib() runs a library's own start-up step once afterwards.
KoCriticalSection CallMapperLock;
// Kept apart from CallMapperLock so that a slow initEx() does not hold up threads that are binding
// libraries.
KoCriticalSection InitExLock;

namespace {

// Owns its CallMappers; destroyed at unload.  Libraries stay mapped.
struct CallMapperCacheArray : KoArray {
    CallMapperCacheArray()
    {
        setGrowthStep(16);
        setOwnsElements(true);
    }
};
// Defined after CallMapperLock, so it is constructed later and destroyed earlier than the lock
// that guards it.
CallMapperCacheArray CallMapperCache;

const char* afterLastSlash(const char* name)
{
    const char* slash = std::strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

// An empty or relative entry makes the dynamic loader search the working
// directory for a bare name.
bool pathListSafe(const char* list)
{
    if (list == nullptr || *list == 0)
        return true;
    const char* p = list;
    for (;;) {
        // The loader accepts both colon and semicolon as separators. "/opt/a:/opt/b" passes, while
        // "/opt/a:" fails because the piece after the colon has length 0.
        const char* end = std::strpbrk(p, ":;");
        const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n == 0 || p[0] != '/')
            return false;
        if (end == nullptr)
            return true;
        p = end + 1;
    }
}

// The loader read the list when the process started.
const bool startupLibraryPathSafe = pathListSafe(std::getenv("LD_LIBRARY_PATH"));

// Both the value seen at start-up and the present one must pass, so a later change of the
// environment can turn the answer to false but cannot mend a bad start.
bool libraryPathSafe()
{
    return startupLibraryPathSafe && pathListSafe(std::getenv("LD_LIBRARY_PATH"));
}

// Lazy: the loader binds a library's calls (and its own libraries') when they
// are first made, not all at the open; libcurl's two dozen libraries would
// otherwise cost the first connect millions of instructions for calls it never
// makes.  Every entry point the driver uses is still looked up at the bind.
const int kOpenMode = RTLD_LAZY;

// Keeps the loader's text of a failed dlopen in reason.
void noteLoaderError(char* reason, unsigned long size)
{
    // dlerror() reports the latest failure and clears it, so this must run directly after the
    // failed dlopen. Without a text, the earlier reason is kept.
    const char* text = dlerror();
    if (reason != nullptr && size > 0 && text != nullptr)
        kostrlcpy(reason, text, size);
}

void* openFromSystemDirectories(const char* name, char* reason, unsigned long reasonSize)
{
    static const char* const dirs[] = {
#if defined(__x86_64__)
        "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
#elif defined(__i386__)
        "/lib/i386-linux-gnu", "/usr/lib/i386-linux-gnu",
#endif
        "/lib", "/usr/lib"};
    for (const char* dir : dirs) {
        char path[1100];
        const size_t d = std::strlen(dir);
        const size_t n = std::strlen(name);
        // Counts the slash and the terminator: "/lib" with a name of 1094 characters needs exactly
        // 1100 bytes and fits, one more and the directory is skipped.
        if (d + 1 + n + 1 > sizeof path)
            continue;
        std::memcpy(path, dir, d);
        path[d] = '/';
        std::memcpy(path + d + 1, name, n + 1);
        // Testing for the file first keeps a merely absent candidate from replacing a more useful
        // reason noted earlier.
        if (bosexist(path)) {
            if (void* h = dlopen(path, kOpenMode))
                return h;
            noteLoaderError(reason, reasonSize);
        }
    }
    return nullptr;
}

} // namespace

// KO_FN_MAY_BE_MISSING outranks the mask. Otherwise a mask of 0 requires the row, and a nonzero
// mask requires it when the two share a bit.
bool koRowRequired(const KoDLLFunctions& row, std::uint64_t mask)
{
    if (row.flags & KO_FN_MAY_BE_MISSING)
        return false;
    return mask == 0 || (row.flags & mask) != 0;
}

// Tries the name as given, then the install directory, then fixed system directories. A bare name
// skips the first step when the library path list has an empty or relative entry. Each failed
// dlopen overwrites reason, so the last loader text is what remains, or "not found" if no file was
// tried.
void* koOpenBoundLibrary(const char* name, char* reason, unsigned long reasonSize)
{
    if (reason != nullptr && reasonSize > 0)
        kostrlcpy(reason, "not found", reasonSize);
    if (name == nullptr || *name == 0)
        return nullptr;
    const bool bare = std::strchr(name, '/') == nullptr;
    const bool safe = libraryPathSafe();
    void* handle = nullptr;
    if (!bare || safe) {
        handle = dlopen(name, kOpenMode);
        if (handle == nullptr)
            noteLoaderError(reason, reasonSize);
    }
    if (handle == nullptr) {
        char found[1025];
        // The install-directory search takes a bare name only from absolute directories.
        if (bosLocateFile(found, sizeof found, name, BOS_LOCATE_INSTALL) == 0) {
            handle = dlopen(found, kOpenMode);
            if (handle == nullptr)
                noteLoaderError(reason, reasonSize);
        }
    }
    // Needed just when the first step was skipped, because a plain dlopen of a bare name searches
    // the system directories itself.
    if (handle == nullptr && bare && !safe)
        handle = openFromSystemDirectories(name, reason, reasonSize);
    return handle;
}

unsigned long koCallMapperCacheCount()
{
    KoSectionGuard guard(CallMapperLock);
    return static_cast<unsigned long>(CallMapperCache.getCount());
}

// Takes no lock, so the caller must keep the cache from changing meanwhile. The search starts at
// *index and wraps round: with 3 entries and index 2 the order is 2, 0, 1. A hit stores its
// position, so the next lookup begins with the same library.
void* koFindCachedSymbol(const char* name, unsigned long* index)
{
    const KoSize n = CallMapperCache.getCount();
    for (KoSize k = 0; k < n; ++k) {
        const KoSize i = (static_cast<KoSize>(*index) + k) % n;
        auto* cached = static_cast<CallMapper*>(CallMapperCache.getObjectAt(i));
        if (cached->handle == nullptr)
            continue;
        if (void* f = dlsym(cached->handle, name)) {
            *index = static_cast<unsigned long>(i);
            return f;
        }
    }
    return nullptr;
}

void* koBoundSymbol(const UtlLibCallMapper* binding, const char* name)
{
    if (binding == nullptr || binding->callMapper == nullptr)
        return nullptr;
    CallMapper* mapper = binding->callMapper;
    if (mapper->handle != nullptr)
        return dlsym(mapper->handle, name);
    // A binding made while the library was open already borrowed the handle
    // and kept none: the CallMapper that opened the file owns it.
    KoSectionGuard guard(CallMapperLock);
    // getFileNamePart() may store its result in the object, so it is called with the lock held.
    const char* wanted = mapper->getFileNamePart();
    for (KoSize i = 0; i < CallMapperCache.getCount(); ++i) {
        auto* cached = static_cast<CallMapper*>(CallMapperCache.getObjectAt(i));
        if (cached->handle != nullptr && std::strcmp(cached->getFileNamePart(), wanted) == 0)
            return dlsym(cached->handle, name);
    }
    return nullptr;
}

// Frees the slot table but does not close the handle, so function addresses handed out earlier
// stay usable.
CallMapper::~CallMapper()
{
    if (slots != nullptr)
        ramFreeC(slots);
}

// Refused once a library is open, so that the name and the handle cannot come to disagree. Names
// may have up to 1024 characters, plus the terminator.
int CallMapper::setDLLName(const char* name)
{
    if (handle != nullptr || name == nullptr)
        return 1;
    const size_t n = std::strlen(name);
    if (n > 1024)
        return 1;
    std::memcpy(libName, name, n + 1);
    // The cached pointer refers into libName and has to be worked out again for the new text.
    fileNamePart = nullptr;
    return 0;
}

const char* CallMapper::getFileNamePart()
{
    if (fileNamePart == nullptr)
        fileNamePart = afterLastSlash(libName);
    return fileNamePart;
}

void* CallMapper::getSlot(std::uint64_t i) const
{
    if (slots == nullptr || functionList == nullptr || i >= functionList->count)
        return nullptr;
    return slots[i];
}

// A handle set beforehand is used as it is, which is how a borrowed one gets in. The first row
// that fails ends the work with slots partly filled, so the object must not be used after a return
// of 1.
int CallMapper::initialize()
{
    if (functionList == nullptr)
        return 1;
    if (handle == nullptr) {
        handle = koOpenBoundLibrary(libName, loadError, sizeof loadError);
        if (handle == nullptr) {
            *addError(KO_MSG_LIBRARY_NOT_FOUND) << libName;
            return 1;
        }
    }
    if (slots == nullptr) {
        // An empty table still gets one slot, so the allocation never asks for zero bytes.
        const std::uint64_t count = functionList->count != 0 ? functionList->count : 1;
        slots = static_cast<void**>(ramAlloc(static_cast<KoSize>(count * sizeof(void*))));
        if (slots == nullptr)
            return 1;
        std::memset(slots, 0, static_cast<size_t>(count * sizeof(void*)));
    }
    for (std::uint64_t i = 0; i < functionList->count; ++i)
        if (setDLLEntryPoint(&functionList->entries[i], functionList->mask) != 0)
            return 1;
    bound = 1;
    return 0;
}

int CallMapper::setDLLEntryPoint(const KoDLLFunctions* row, std::uint64_t mask)
{
    if (handle == nullptr) {
        KoError* e = addError(KO_MSG_GENERAL_ERROR);
        e->setOdbcErrorNumber(60);
        e->appendText(reinterpret_cast<const unsigned char*>(" No client DLL is loaded."));
        return 1;
    }
    const std::uint64_t count = functionList != nullptr ? functionList->count : 0;
    // Checked before the write below, which would otherwise land outside the table: with count 12
    // the last valid slot is 11.
    if (row->slot >= count || slots == nullptr) {
        *addError(KO_MSG_SLOT_OUT_OF_RANGE) << static_cast<unsigned long long>(row->slot)
                                            << static_cast<unsigned long long>(count);
        return 1;
    }
    void* function = dlsym(handle, row->name);
    if (function != nullptr) {
        slots[row->slot] = function;
        return 0;
    }
    if (koRowRequired(*row, mask)) {
        *addError(KO_MSG_SYMBOL_MISSING) << row->name << libName;
        return 1;
    }
    // An absent optional function normally clears its slot. KO_FN_KEEP_SLOT leaves it alone, so a
    // row can offer a second name for a slot without undoing what an earlier row found.
    if ((row->flags & KO_FN_KEEP_SLOT) == 0)
        slots[row->slot] = nullptr;
    return 0;
}

UtlLibCallMapper::~UtlLibCallMapper()
{
    if (libName != nullptr)
        ramFreeC(libName);
}

// The copy is made before the old name is freed, so a failed allocation keeps the old name and
// name may point into it. Null clears the name.
int UtlLibCallMapper::setLibName(const char* name)
{
    char* copy = nullptr;
    if (name != nullptr) {
        const size_t n = std::strlen(name);
        copy = static_cast<char*>(ramAlloc(n + 1));
        if (copy == nullptr)
            return 1;
        std::memcpy(copy, name, n + 1);
    }
    if (libName != nullptr)
        ramFreeC(libName);
    libName = copy;
    fileNamePart = nullptr;
    return 0;
}

const char* UtlLibCallMapper::getFileNamePart()
{
    if (fileNamePart == nullptr && libName != nullptr)
        fileNamePart = afterLastSlash(libName);
    return fileNamePart;
}

// Holding the lock throughout keeps two threads from opening the same library twice. On failure
// callMapper is unchanged, so a caller may try again.
int UtlLibCallMapper::initialize()
{
    KoSectionGuard guard(CallMapperLock);
    loadError[0] = 0;
    if (libName == nullptr || functionList == nullptr)
        return 1;
    const char* wanted = getFileNamePart();
    CallMapper* opened = nullptr;
    for (KoSize i = 0; i < CallMapperCache.getCount(); ++i) {
        auto* cached = static_cast<CallMapper*>(CallMapperCache.getObjectAt(i));
        // Only the part after the last slash is compared, so one file name in two directories
        // counts as the same library.
        if (std::strcmp(cached->getFileNamePart(), wanted) != 0)
            continue;
        if (cached->functionList == functionList) {
            callMapper = cached;
            return 0;
        }
        // The loop goes on after noting the owner, since a later entry may match the function
        // table too and can then be reused whole.
        if (cached->handle != nullptr)
            opened = cached;
    }
    auto* fresh = new CallMapper();
    if (fresh == nullptr)
        return 1;
    if (fresh->setDLLName(libName) != 0) {
        delete fresh;
        return 1;
    }
    fresh->functionList = functionList;
    // The library is open already: borrow its handle while resolving.
    if (opened != nullptr)
        fresh->handle = opened->handle;
    const int rc = fresh->initialize();
    // The borrowed handle is given back before the object is cached, leaving one owner per file,
    // which koBoundSymbol() relies on to find it.
    if (opened != nullptr)
        fresh->handle = nullptr;
    if (rc != 0 || CallMapperCache.append(fresh) != 0) {
        // A handle still held here means that the library did open and the failure came later, so
        // there is no loader text to pass on.
        if (fresh->handle == nullptr)
            kostrlcpy(loadError, fresh->loadError, sizeof loadError);
        delete fresh;
        return 1;
    }
    callMapper = fresh;
    return 0;
}

// The flag lives in the shared CallMapper, so initEx() succeeds once per binding and not once per
// user. The acquire load pairs with the release store: a thread that sees 1 also sees what
// initEx() wrote. The second test under the lock catches a thread that waited while another
// finished. A failure is not recorded, so the next call tries again.
int UtlLibCallMapper::initSharedLib()
{
    if (callMapper == nullptr || __atomic_load_n(&callMapper->initialised, __ATOMIC_ACQUIRE))
        return 0;
    KoSectionGuard guard(InitExLock);
    if (callMapper->initialised)
        return 0;
    const int rc = initEx();
    if (rc == 0)
        __atomic_store_n(&callMapper->initialised, 1, __ATOMIC_RELEASE);
    return rc;
}

void* UtlLibCallMapper::getFunction(std::uint64_t i) const
{
    return callMapper != nullptr ? callMapper->getSlot(i) : nullptr;
}

// Moves the binding without touching the cache, which still owns the CallMapper. The other object
// must be a different one, because the name held here is freed before the other's is read. It
// keeps its function list and can be bound again after setLibName().
void UtlLibCallMapper::takeOver(UtlLibCallMapper& other)
{
    if (libName != nullptr)
        ramFreeC(libName);
    callMapper = other.callMapper;
    libName = other.libName;
    fileNamePart = nullptr;
    functionList = other.functionList;
    other.callMapper = nullptr;
    other.libName = nullptr;
    other.fileNamePart = nullptr;
}
