/*
 * Resolves the install directory and keeps one process-wide message catalogue, CatFD, from which
 * driver and error texts are served. Catalogue paths are built on InstallDirLocation, so the
 * directory has to be resolved before bosLoadResourceDLL or OpenStrings can find anything below
 * it. Loading and freeing count references through the caller's counter, while the lookups read
 * CatFD under their own lock. OpenStrings, LoadStringFromOpenFile and CloseStrings work beside
 * this on a descriptor that the caller holds.
 */
#include "platform/libmain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <clocale>
#include <dlfcn.h>
#include <nl_types.h>

#include "core/koerror.h"
#include "core/kothreadkept.h"
#include "core/perthred.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"
#include "platform/bospost.h"
#include "platform/koinifil.h"

char InstallDirLocation[1025] = {0};
// Locks nest in one order: InstallDirLock, then CritOpen, then CritCatalog. bosGetInstallDirLocked
// holds the first while bosSetInstallDir takes the second, and setCatalogue takes the third under
// the second. Taking them the other way round could deadlock.
KoCriticalSection InstallDirLock;
KoCriticalSection CritOpen;
KoCriticalSection CritCatalog;


const char BKOHINSTDLL[] = KO_PREFIX_STR "tessa01";
// The instance handle is just the address of the name text. Functions that receive an instance
// cast it back to const char*, so a handle must point to a terminated string. The cast drops const
// only to fit void*, and nothing may write through it.
void* BKOHINST = const_cast<char*>(BKOHINSTDLL);
// The load and free functions count through the pointer they are given; within this code the
// variable itself is read only by the trace in tryCatalogue.
KoSize BKOHINSTREF = 0;

namespace {

// The library's process-wide set-up and tear-down, each module's own in
// turn: built before every other static object of the library and so
// destroyed after the last of them, at the library's unload (dlclose) or
// the process's exit.  Not here: what must end before OpenSSL's own
// clean-up at the process's exit (the kept TLS stores, service/cloudtrust.cpp)
// is registered with atexit after OpenSSL's first initialisation, which
// runs before this at the exit and at the unload alike.
struct LibraryLifetime {
    LibraryLifetime()
    {
        // Error texts come from the driver's own catalogue once it is open.
        koSetCatalogueLookup(bosCatalogueLookup);
    }
    ~LibraryLifetime()
    {
        // The threads' kept state (converters, exit releases), then the
        // thread records those releases walk.
        koThreadKeptUnload();
        mdsPerThreadUnload();
    }
    // A copy's destructor would run the process-wide tear-down a second time.
    LibraryLifetime(const LibraryLifetime&) = delete;
    LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};

// Lower priorities are constructed earlier and destroyed later. 101 is the earliest one open to
// user code, since those up to 100 are reserved for the implementation.
LibraryLifetime gLibraryLifetime __attribute__((init_priority(101)));

// catopen reports failure as -1 and not as null, so "no catalogue" has to be tested against this
// value.
const nl_catd kNoCatalogue = reinterpret_cast<nl_catd>(-1);
nl_catd CatFD = kNoCatalogue;

// Brings a value from the environment or an ini file to the form the path building expects:
// "/opt/x/ " first loses the blank and then the slash, giving "/opt/x". The blanks have to go
// first, or they would hide the slash.
void trimInstallDir()
{
    size_t n = std::strlen(InstallDirLocation);
    while (n > 1 && (InstallDirLocation[n - 1] == ' ' || InstallDirLocation[n - 1] == '\t' ||
                     InstallDirLocation[n - 1] == '\n' || InstallDirLocation[n - 1] == '\r'))
        InstallDirLocation[--n] = 0;
    // One slash at most is removed. A lone "/" becomes the empty string, which bosSetInstallDir
    // then reports as 1.
    if (n > 0 && InstallDirLocation[n - 1] == '/')
        InstallDirLocation[--n] = 0;
}

nl_catd tryCatalogue(const char* base, const char* language, const char* file)
{
    char path[2200];
    // A cut path would open another file than the one named: none is opened.
    const int n = std::snprintf(path, sizeof path, "%s/locale/%s/LC_MESSAGES/%s", base, language, file);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return kNoCatalogue;
    // The name contains a slash, so catopen takes it as a path and does not search NLSPATH.
    nl_catd cat = catopen(path, 0);
    if (bosDebugOn(BOS_DBG_CATALOGUE)) {
        std::printf("Load resource message file: Line#=%d \tCatFD=0x%08X %ld \t*refCount=0x%08X %ld \tfilename=%s\n",
                    350, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(cat)),
                    static_cast<long>(reinterpret_cast<std::intptr_t>(cat)),
                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&BKOHINSTREF)),
                    static_cast<long>(BKOHINSTREF), path);
        std::fflush(stdout);
    }
    return cat;
}

// The language first, then en_US.
nl_catd tryLanguages(const char* base, const char* language, const char* file)
{
    nl_catd cat = tryCatalogue(base, language, file);
    // The comparison avoids trying the same path twice when en_US was the language asked for.
    if (cat == kNoCatalogue && std::strcmp(language, "en_US") != 0)
        cat = tryCatalogue(base, "en_US", file);
    return cat;
}

// The language the catalogue is looked for under.
void chooseLanguage(const char* module, char* language, size_t size)
{
    char locale[256] = {0};
    // A null locale argument only queries the setting; the host program's locale is left alone.
    const char* current = std::setlocale(LC_MESSAGES, nullptr);
    kostrlcpy(locale, current != nullptr ? current : "", sizeof locale);
    const char* chosen = nullptr;
    // "C" is what a program has until it calls setlocale, so here the environment is asked
    // directly. With LC_MESSAGES=C and LANG=fr_FR the result is fr_FR. The value is used as the
    // folder name unchanged, including a codeset suffix such as ".UTF-8".
    if (std::strcmp(locale, "C") == 0) {
        const char* messages = std::getenv("LC_MESSAGES");
        const char* lang = std::getenv("LANG");
        if (messages != nullptr && std::strcmp(messages, locale) != 0)
            chosen = messages;
        else if (lang != nullptr && std::strcmp(lang, locale) != 0)
            chosen = lang;
        else
            chosen = "en_US";
    }
    if (bosDebugOn(BOS_DBG_CATALOGUE)) {
        std::printf("OpenStrings: HINST=%s\n", module);
        std::printf("OpenStrings: Default LC_MESSAGES=%s\n", locale);
        std::fflush(stdout);
        std::printf("OpenStrings: Using LC_MESSAGES=%s\n", locale);
        std::fflush(stdout);
    }
    if (chosen != nullptr && *chosen != 0)
        kostrlcpy(language, chosen, size);
    else if (locale[0] != 0)
        kostrlcpy(language, locale, size);
    else
        kostrlcpy(language, "en_US", size);
}

// CatFD is written under CritOpen and CritCatalog (in that order), so both
// the open/close path and the lookups may read it under their own lock.
void setCatalogue(nl_catd cat)
{
    // Callers already hold CritOpen, so only the inner lock is taken here.
    KoSectionGuard lookups(CritCatalog);
    CatFD = cat;
}

// Copies message id of set 1 into buffer, falling back to the number itself, so id 1523 without a
// text gives "1523". The caller must hold CritCatalog until this returns, because the text from
// catgets belongs to the catalogue and goes away with catclose.
int lookup(nl_catd cat, int id, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    char decimal[32];
    std::snprintf(decimal, sizeof decimal, "%d", id);
    if (bosDebugOn(BOS_DBG_CATALOGUE)) {
        std::printf("LoadStringFromOpenFile: idResource=%s\n", decimal);
        std::fflush(stdout);
    }
    const char* text = decimal;
    // catgets hands back its last argument when the message is absent, so the decimal text covers
    // that case too.
    if (cat != kNoCatalogue)
        text = catgets(cat, 1, id, decimal);
    if (bosDebugOn(BOS_DBG_CATALOGUE)) {
        std::printf("LoadStringFromOpenFile: Lookup returns: %s\n", text);
        std::fflush(stdout);
    }
    return static_cast<int>(kostrlcpy(buffer, text, static_cast<unsigned long>(size)));
}

// The folder above the one this library was loaded from: <dir>/lib/<driver>.so
// gives <dir>, the layout the install lays out.  Empty when it cannot be told.
void installDirBesideLibrary(char* out, size_t size)
{
    // Emptied first, so that each early return below reports "not known".
    out[0] = 0;
    Dl_info info;
    // The address of this very function makes dladdr name the object that contains this code,
    // whatever program has loaded it.
    if (dladdr(reinterpret_cast<void*>(&installDirBesideLibrary), &info) == 0 || info.dli_fname == nullptr)
        return;
    char path[1025];
    if (info.dli_fname[0] == '/') {
        kostrlcpy(path, info.dli_fname, sizeof path);
    } else if (realpath(info.dli_fname, path) == nullptr) {
        return;
    }
    // The first round cuts the file name and the second its folder: "/opt/x/lib/d.so" becomes
    // "/opt/x/lib" and then "/opt/x".
    for (int up = 0; up < 2; ++up) {
        char* slash = std::strrchr(path, '/');
        if (slash == nullptr)
            return;
        *slash = 0;
    }
    // A library in "/lib" leaves nothing after the two cuts, and out then stays empty.
    if (path[0] != 0)
        kostrlcpy(out, path, size);
}

} // namespace

// A non-empty NX_INSTALLDIR wins outright. Set but empty, it skips .odbc.ini and asks only
// .odbcinst.ini; unset, .odbc.ini is asked first and .odbcinst.ini second. If these give nothing,
// the folder above the library is used.
int bosSetInstallDir(char*)
{
    KoSectionGuard guard(CritOpen);
    // Has to be read before the value is cleared below, as it tells a first resolution from a
    // repeated one.
    bool knownBefore = InstallDirLocation[0] != 0;
    bool readOdbcIni = false;
    bool readOdbcInst = false;
    const char* env = std::getenv("NX_INSTALLDIR");
    InstallDirLocation[0] = 0;
    if (env != nullptr && *env != 0) {
        kostrlcpy(InstallDirLocation, env, sizeof InstallDirLocation);
    } else if (env != nullptr) {
        koGetPrivateProfileString("ODBC", "InstallDir", "", InstallDirLocation, 1025, ".odbcinst.ini");
        readOdbcInst = true;
    } else {
        koGetProfileString("ODBC", "InstallDir", "", InstallDirLocation, 1025, ".odbc.ini");
        readOdbcIni = true;
        if (InstallDirLocation[0] == 0) {
            koGetPrivateProfileString("ODBC", "InstallDir", "", InstallDirLocation, 1025, ".odbcinst.ini");
            readOdbcInst = true;
        }
    }
    if (InstallDirLocation[0] == 0 && (env == nullptr || *env == 0))
        installDirBesideLibrary(InstallDirLocation, sizeof InstallDirLocation);
    // The flags keep a file that was already read above from being read again. With
    // NX_INSTALLDIR=/opt/x neither file has been read, so both are read here.
    if (!knownBefore) {
        // Opens both files' caches; the values are not used.
        char scratch[1025];
        if (!readOdbcIni)
            koGetProfileString("ODBC", "InstallDir", "", scratch, sizeof scratch, ".odbc.ini");
        if (!readOdbcInst)
            koGetPrivateProfileString("ODBC Drivers", BKOHINSTDLL, "", scratch, sizeof scratch, ".odbcinst.ini");
    }
    // Done after the last source, so that a value from any of them gets the same form.
    trimInstallDir();
    return std::strlen(InstallDirLocation) <= 1 ? 1 : 0;
}

// The result of the resolution is not passed on: out may come back empty, and the next call then
// tries again.
void bosGetInstallDirLocked(char* out, unsigned long size)
{
    KoSectionGuard guard(InstallDirLock);
    if (InstallDirLocation[0] == 0)
        bosSetInstallDir(nullptr);
    kostrlcpy(out, InstallDirLocation, size);
}

int bosLoadResourceDLL(const char* module, int complain, void** instance, KoSize* refCount)
{
    KoSectionGuard guard(CritOpen);
    // Counted before anything can fail. The function returns 0 even without a catalogue, so a
    // caller's later bosFreeResourceDLL has a reference to drop.
    if (refCount != nullptr)
        ++*refCount;
    if (CatFD != kNoCatalogue || module == nullptr)
        return 0;
    char language[256];
    chooseLanguage(module, language, sizeof language);
    char file[1100];
    std::snprintf(file, sizeof file, "%s.mo", module);

    // The install directory is tried in both languages before the library search path is
    // consulted.
    nl_catd opened = tryLanguages(InstallDirLocation, language, file);
    if (opened != kNoCatalogue) {
        setCatalogue(opened);
        return 0;
    }

    // Next to the located driver library: <dir>/lib/<module>.so gives <dir>.
    char library[1024];
    if (std::snprintf(library, sizeof library, "%s.so", module) >= static_cast<int>(sizeof library))
        return 0;
    char located[1024];
    if (bosLocateFile(located, sizeof located, library, BOS_LOCATE_LIBPATH) != 0)
        return 0;
    char name[130];
    unsigned short before = bosLastErrorNumber();
    if (bosParseName(located, name, sizeof name, nullptr, 0, complain) != 0) {
        // A missing catalogue is not reported to the caller, so an error number that changed
        // during the failed parse is cleared again.
        if (bosLastErrorNumber() != before)
            bosClearLastError();
        return 0;
    }
    char base[1024];
    size_t n = std::strlen(located);
    // An empty folder stands for the working directory, whose parent is "..".
    if (n == 0) {
        kostrlcpy(base, "..", sizeof base);
    } else {
        if (n > 0 && located[n - 1] == '/')
            located[--n] = 0;
        char* slash = std::strrchr(located, '/');
        if (slash == nullptr)
            kostrlcpy(base, "..", sizeof base);
        else {
            *slash = 0;
            kostrlcpy(base, located, sizeof base);
        }
    }
    // This may store kNoCatalogue again; lookups then give numbers, and the next load makes a new
    // attempt.
    setCatalogue(tryLanguages(base, language, file));
    return 0;
}

int bosFreeResourceDLL(void** instance, KoSize* refCount)
{
    KoSectionGuard guard(CritOpen);
    // A null counter or one already at zero closes without decrementing, which keeps the unsigned
    // count from wrapping. A count of 2 drops to 1 and leaves the catalogue open; 1 drops to 0 and
    // closes it.
    bool close = refCount == nullptr || *refCount == 0 || --*refCount == 0;
    if (close) {
        // No lookup may be inside catgets while the descriptor goes.
        KoSectionGuard lookups(CritCatalog);
        if (CatFD != kNoCatalogue)
            catclose(CatFD);
        // Resetting the descriptor keeps later lookups off the closed catalogue and lets
        // bosLoadResourceDLL open it anew.
        CatFD = kNoCatalogue;
    }
    if (bosDebugOn(BOS_DBG_CATALOGUE)) {
        std::printf("Free resource message file: Line#=%d \tCatFD=0x%08X %ld \t*refCount=0x%08X %ld\n", 481,
                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(CatFD)),
                    static_cast<long>(reinterpret_cast<std::intptr_t>(CatFD)),
                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(refCount)),
                    static_cast<long>(refCount ? *refCount : 0));
        std::fflush(stdout);
    }
    return 0;
}

// The module name is ignored: the text comes from whichever catalogue is open. The lock is held
// until lookup has copied it.
int LoadString(const char*, int id, char* buffer, int size)
{
    KoSectionGuard guard(CritCatalog);
    return lookup(CatFD, id, buffer, size);
}

int LoadStringW(const char* module, int id, KoWChar* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    if (size > 4096)
        size = 4096;
    char narrow[4096];
    int n = LoadString(module, id, narrow, sizeof narrow);
    if (n <= 0)
        return n;
    long units = koGetUTF16StrFromDefaultStr(narrow, n, buffer, static_cast<unsigned long>(size));
    if (units < 0) {
        static const char failed[] = "Failed!";
        int i = 0;
        // Stops one unit short to leave room for the terminator, so a size of 4 gives "Fai".
        for (; failed[i] != 0 && i < size - 1; ++i)
            buffer[i] = static_cast<KoWChar>(failed[i]);
        buffer[i] = 0;
        return 7;
    }
    return static_cast<int>(units);
}

// Unlike LoadString, this tells a missing message from a found one, so that the error layer can
// choose its own fallback.
int bosCatalogueLookup(unsigned short id, char* buf, unsigned long size)
{
    if (buf == nullptr || size == 0)
        return 0;
    KoSectionGuard guard(CritCatalog);
    if (CatFD == kNoCatalogue)
        return 0;
    static const char missing[] = "";
    const char* text = catgets(CatFD, 1, id, missing);
    // Compared by address and not by content: catgets returns this very pointer when the message
    // is absent.
    if (text == missing)
        return 0;
    kostrlcpy(buf, text, size);
    return 1;
}

// Neither CatFD nor a reference count is touched; the caller owns the returned descriptor and ends
// it with CloseStrings. A given fileName replaces only the last part of the path, so folder and
// language are chosen as usual.
void* OpenStrings(void* instance, const char* fileName)
{
    const char* module = instance != nullptr ? static_cast<const char*>(instance) : BKOHINSTDLL;
    char language[256];
    chooseLanguage(module, language, sizeof language);
    char file[1100];
    if (fileName != nullptr)
        kostrlcpy(file, fileName, sizeof file);
    else
        std::snprintf(file, sizeof file, "%s.mo", module);
    return tryLanguages(InstallDirLocation, language, file);
}

int CloseStrings(void* catalogue)
{
    nl_catd cat = static_cast<nl_catd>(catalogue);
    // The -1 of a failed OpenStrings may be passed straight in and is ignored, as is null.
    if (cat != kNoCatalogue && cat != nullptr)
        catclose(cat);
    return 0;
}

int LoadStringFromOpenFile(void* catalogue, unsigned id, char* buffer, int size)
{
    KoSectionGuard guard(CritCatalog);
    return lookup(static_cast<nl_catd>(catalogue), static_cast<int>(id), buffer, size);
}

unsigned long koGetModName(void* instance, KoWChar* out, unsigned long size)
{
    if (out == nullptr || size == 0)
        return 0;
    const char* module = instance != nullptr ? static_cast<const char*>(instance) : BKOHINSTDLL;
    char name[1024];
    kostrlcpy(name, module, sizeof name);
    size_t n = std::strlen(name);
    // Room is needed for three more characters and the terminator: "abc" with size 7 becomes
    // "abc.so", while with size 6 it stays "abc".
    if (n + 3 < size && n + 3 < sizeof name)
        std::strcat(name, ".so");
    long units = koGetUTF16StrFromANSIStr(name, -1, out, size);
    return units < 0 ? 0 : static_cast<unsigned long>(units);
}

unsigned long koGetModFileNameW(void* instance, unsigned long size, KoWChar* out)
{
    return koGetModName(instance, out, size);
}
