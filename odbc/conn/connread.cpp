// Reading the generic connection options: the lookup chain and the table walk.
#include <odbcinst.h>
#include <unicode/uchar.h>

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/convbin.h"
#include "core/cpconv.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "core/smallutil.h"
#include "core/strfunc.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/conn/connwrite.h"
#include "odbc/conn/installerini.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"
#include "platform/koinifil.h"
#include "platform/kovaluep.h"
#include "platform/libmain.h"

namespace {

const KoWChar kEmpty[1] = {0};
const KoWChar kOdbcIni[] = {'.', 'o', 'd', 'b', 'c', '.', 'i', 'n', 'i', 0};
const KoWChar kOdbcInstIni[] = {'.', 'o', 'd', 'b', 'c', 'i', 'n', 's', 't', '.', 'i', 'n', 'i', 0};
const KoSize kSmallValue = 1024;
const KoSize kLargeValue = 32768;

// ASCII names of the table widened once per lookup.
struct Wide {
    explicit Wide(const char* text)
    {
        KoSize i = 0;
        if (text != nullptr)
            for (; text[i] != 0 && i + 1 < sizeof buf / sizeof buf[0]; ++i)
                buf[i] = static_cast<unsigned char>(text[i]);
        buf[i] = 0;
        null = text == nullptr;
    }
    const KoWChar* get() const { return null ? nullptr : buf; }
    KoWChar buf[64];
    bool null;
};

KoSize wideLen(const KoWChar* text)
{
    KoSize n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    return n;
}

KoWChar* copyWide(const KoWChar* text, KoSize n)
{
    KoWChar* out = static_cast<KoWChar*>(ramAlloc((n + 1) * sizeof(KoWChar)));
    if (out == nullptr)
        return nullptr;  // ramAlloc marked the memory error
    if (n > 0)
        std::memcpy(out, text, n * sizeof(KoWChar));
    out[n] = 0;
    return out;
}

bool equalsWordCi(const KoWChar* text, KoSize n, const char* word)
{
    KoSize m = std::strlen(word);
    if (n != m)
        return false;
    for (KoSize i = 0; i < n; ++i) {
        KoWChar c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<KoWChar>(c - 'a' + 'A');
        // Both sides: the option table spells its long names in mixed case.
        KoWChar d = static_cast<unsigned char>(word[i]);
        if (d >= 'a' && d <= 'z')
            d = static_cast<KoWChar>(d - 'a' + 'A');
        if (c != d)
            return false;
    }
    return true;
}

// A value enclosed in a pair of the same quote loses them, each doubled
// quote inside taken once; anything else is kept as it is.
KoSize unquote(KoWChar* text, KoSize n)
{
    if (n < 2 || (text[0] != '\'' && text[0] != '"') || text[n - 1] != text[0])
        return n;
    const KoWChar q = text[0];
    KoSize out = 0;
    for (KoSize i = 1; i + 1 < n; ++i) {
        text[out++] = text[i];
        if (text[i] == q && i + 2 < n && text[i + 1] == q)
            ++i;
    }
    text[out] = 0;
    return out;
}

// "what:file:section" in note (cut to its room): the name of a read scope's note.
void noteName(char* note, KoSize room, const char* what, const char* file, const char* section)
{
    KoSize n = 0;
    for (const char* part : {what, ":", file, ":", section})
        for (; *part != 0 && n + 1 < room; ++part)
            note[n++] = *part;
    note[n] = 0;
}

// True when the driver's own file holds the section (with at least one key);
// asked of the file once per read scope for each file and section.
bool sectionInOwnFileRead(const KoWChar* section, const char* file)
{
    char name[1024];
    if (koGetANSIStrFromUTF16Str(section, name, sizeof name) < 0)
        return false;
    char note[1100];
    noteName(note, sizeof note, "own section", file, name);
    KoSize known = 0;
    if (const char* answer = KoIniReadScope::recall(note, &known))
        return known == 1 && answer[0] == '1';
    char keys[256];
    const bool found = koGetPrivateProfileSection(name, keys, sizeof keys, file) > 0;
    KoIniReadScope::remember(note, found ? "1" : "0", 1);
    return found;
}

// The last answer of sectionInOwnFile and the read scope it holds for: a
// connect asks again for every option the file does not hold, and this
// spares building and finding the scope's note each time.
struct OwnSectionAnswer {
    std::uint64_t scope = 0;
    char file[16] = {};
    KoWChar section[128] = {};
    bool found = false;
};
thread_local OwnSectionAnswer tOwnSection;

bool sectionInOwnFile(const KoWChar* section, const char* file)
{
    const std::uint64_t scope = KoIniReadScope::currentSerial();
    OwnSectionAnswer& last = tOwnSection;
    KoSize units = 0;
    while (section[units] != 0 && units < 128)
        ++units;
    const KoSize fileLength = std::strlen(file);
    const bool memo = scope != 0 && units < 128 && fileLength < sizeof last.file;
    if (memo && last.scope == scope && std::strcmp(last.file, file) == 0 &&
        std::memcmp(last.section, section, (units + 1) * sizeof(KoWChar)) == 0)
        return last.found;
    const bool found = sectionInOwnFileRead(section, file);
    if (memo) {
        last.scope = scope;
        std::memcpy(last.file, file, fileLength + 1);
        std::memcpy(last.section, section, (units + 1) * sizeof(KoWChar));
        last.found = found;
    }
    return found;
}

// The keys of a section that the installer library knows, asked for once
// per read scope (null without a scope, or when the list does not fit).
const char* installerKeys(const char* section, const char* file, KoSize* length)
{
    if (KoIniReadScope::current() == nullptr)
        return nullptr;
    char note[1100];
    noteName(note, sizeof note, "installer keys", file, section);
    if (const char* keys = KoIniReadScope::recall(note, length))
        return keys;
    const int size = 32768;
    char* list = static_cast<char*>(ramAlloc(size));
    if (list == nullptr)
        return nullptr;
    list[0] = 0;
    const int n = koInstallerProfileString(section, nullptr, list, size, file);
    const char* keys = nullptr;
    if (n >= 0 && n < size - 1 && KoIniReadScope::remember(note, list, static_cast<KoSize>(n)) == 0)
        keys = KoIniReadScope::recall(note, length);
    ramFreeC(list);
    return keys;
}

bool listedKey(const char* keys, KoSize length, const char* key)
{
    for (KoSize i = 0; i < length;) {
        const char* k = keys + i;
        const KoSize n = std::strlen(k);
        if (n > 0 && strcasecmp(k, key) == 0)  // the installer's own comparison
            return true;
        i += n + 1;
    }
    return false;
}

// What the installer lists for one section of one file, once asked.
struct InstallerList {
    bool asked;
    const char* file;
    const char* keys;  // null: every key is read
    KoSize length;
};

// Data sources and drivers that unixODBC registers system-wide: read through
// its installer library where the driver's own files lack the section.  In a
// read scope a key the section does not list is not asked for; known, when
// given, keeps the section's list for the next key.
long readThroughInstaller(const KoWChar* section, const KoWChar* key, const char* file, KoWChar* out,
                          unsigned long size, InstallerList* known)
{
    char s[1024], k[1024];
    if (koGetANSIStrFromUTF16Str(key, k, sizeof k) < 0)
        return 0;
    bool sectionConverted = false;
    KoSize listLength = 0;
    const char* keys = nullptr;
    if (known != nullptr && known->asked && known->file == file) {
        keys = known->keys;
        listLength = known->length;
    } else {
        if (koGetANSIStrFromUTF16Str(section, s, sizeof s) < 0)
            return 0;
        sectionConverted = true;
        keys = installerKeys(s, file, &listLength);
        if (known != nullptr)
            *known = InstallerList{true, file, keys, listLength};
    }
    if (keys != nullptr && !listedKey(keys, listLength, k))
        return 0;
    if (!sectionConverted && koGetANSIStrFromUTF16Str(section, s, sizeof s) < 0)
        return 0;
    char* value = static_cast<char*>(ramAlloc(size));
    if (value == nullptr)
        return -1;
    value[0] = 0;
    int n = koInstallerProfileString(s, k, value, static_cast<int>(size), file);
    long wide = 0;
    if (n > 0)
        wide = koGetUTF16StrFromANSIStr(value, out, size);
    ramFreeC(value);
    return wide > 0 ? wide : 0;
}

// A data source that unixODBC found in its own files, while the driver's
// .odbc.ini is another file (HOME not the account's home, ODBC_INI without
// ODBCINI): the manager loaded the driver from unixODBC's entry, so its keys
// come from there too, not from a section of the same name in the driver's
// file.  Asked once per read scope.
bool takenFromInstaller(const KoWChar* section)
{
    if (KoIniReadScope::current() == nullptr)
        return false;
    static const char kApart[] = "own odbc.ini apart";
    KoSize noted = 0;
    const char* apart = KoIniReadScope::recall(kApart, &noted);
    // ODBCINI names the user's file for both (the library creates it when missing).
    const char* named = std::getenv("ODBCINI");
    if (named != nullptr && named[0] != 0)
        return false;
    if (apart == nullptr) {
        char own[FILENAME_MAX + 1] = ".odbc.ini";
        const KoSize before = KoErrorKeeper::currentCount();
        int fd = 0;
        const bool found = bosFileOpen(own, sizeof own, BOS_OPEN_PROFILE | BOS_OPEN_RESOLVE_ONLY, &fd) == 0;
        KoErrorKeeper::trimCurrentList(before);  // no file of its own is no error
        KoIniReadScope::remember(kApart, found && koInstallerUserFileIsNot(own) ? "1" : "0", 1);
        apart = KoIniReadScope::recall(kApart, &noted);
    }
    if (apart == nullptr || apart[0] != '1')
        return false;
    char s[1024];
    if (koGetANSIStrFromUTF16Str(section, s, sizeof s) < 0)
        return false;
    KoSize length = 0;
    return installerKeys(s, "odbc.ini", &length) != nullptr && length > 0;
}

// A connect reads option after option from the same two or three sections:
// their entries, and whether the driver's own file holds each, are found once
// per read scope and kept here.  The entries stay held by the scope.
struct SectionMemo {
    std::uint64_t scope;
    const KoWChar* sectionAt;  // where the texts were when kept
    const KoWChar* fileAt;
    KoIniSectionKeys* keys;
    KoSize fileUnits;
    KoSize sectionUnits;
    signed char own;  // -1 until asked
    InstallerList installer;
    KoWChar file[64];
    KoWChar section[128];
};
struct SectionMemos {
    SectionMemo slot[4];
    unsigned next;
};
thread_local SectionMemos tSections;

KoSize unitsUpTo(const KoWChar* text, KoSize limit)
{
    KoSize n = 0;
    while (n < limit && text[n] != 0)
        ++n;
    return n;
}

// True when text is the n units kept (none of them 0), and ends there.
bool sameText(const KoWChar* kept, const KoWChar* text, KoSize n)
{
    for (KoSize i = 0; i < n; ++i)
        if (text[i] != kept[i])
            return false;
    return text[n] == 0;
}

// The scope's memo of section in file; null outside a scope, for names too
// long to keep, or when the scope could not keep the entries.
SectionMemo* sectionMemo(const KoWChar* section, const KoWChar* file)
{
    const std::uint64_t scope = KoIniReadScope::currentSerial();
    if (scope == 0)
        return nullptr;
    SectionMemos& memos = tSections;
    // Mostly the same texts at the same places: checked without measuring.
    // The two files' names are constants, so their place is enough.
    const bool constantFile = file == kOdbcIni || file == kOdbcInstIni;
    for (SectionMemo& m : memos.slot)
        if (m.scope == scope && m.sectionAt == section && m.fileAt == file &&
            sameText(m.section, section, m.sectionUnits) &&
            (constantFile || sameText(m.file, file, m.fileUnits)))
            return &m;
    const KoSize s = unitsUpTo(section, 128);
    const KoSize f = unitsUpTo(file, 64);
    if (s == 128 || f == 64)
        return nullptr;
    for (SectionMemo& m : memos.slot)
        if (m.scope == scope && m.sectionUnits == s && m.fileUnits == f &&
            std::memcmp(m.section, section, s * sizeof(KoWChar)) == 0 &&
            std::memcmp(m.file, file, f * sizeof(KoWChar)) == 0) {
            m.sectionAt = section;
            m.fileAt = file;
            return &m;
        }
    KoIniSectionKeys* keys = koGetPrivateProfileKeysW(section, file);
    KoIniSectionKeys* held = KoIniReadScope::current()->keptKeys(file, section);
    keys->release();
    if (held == nullptr)
        return nullptr;
    held->release();  // the scope keeps its own use
    SectionMemo& m = memos.slot[memos.next++ % 4];
    m.scope = scope;
    m.sectionAt = section;
    m.fileAt = file;
    m.keys = held;
    m.fileUnits = f;
    m.sectionUnits = s;
    m.own = -1;
    m.installer = InstallerList();
    std::memcpy(m.file, file, f * sizeof(KoWChar));
    std::memcpy(m.section, section, s * sizeof(KoWChar));
    return &m;
}

// Reads key of section from an INI file into a new copy (null when absent or
// empty).  0, or 1 with the memory error posted.
int readIni(const KoWChar* section, const KoWChar* key, const KoWChar* file, const char* installerFile,
            KoWChar** out, bool decode = true)
{
    *out = nullptr;
    if (section == nullptr || section[0] == 0)
        return 0;
    // A connect asks for each option here, mostly for keys that are absent:
    // the section's entries are found once and each key is one probe.
    SectionMemo* memo = sectionMemo(section, file);
    KoIniSectionKeys* keys = memo != nullptr ? memo->keys : koGetPrivateProfileKeysW(section, file);
    const KoWChar* value = nullptr;
    KoSize length = 0;
    const bool installerWins = file == kOdbcIni && installerFile != nullptr && takenFromInstaller(section);
    if (!installerWins)
        keys->find(key, &value, &length);
    KoWChar small[kSmallValue];
    if (length == 0 && installerFile != nullptr) {
        // Only the driver's own two files are also read through the installer.
        const char* ownFile = file == kOdbcIni ? ".odbc.ini" : ".odbcinst.ini";
        bool own = false;
        if (installerWins)
            own = false;
        else if (memo == nullptr)
            own = sectionInOwnFile(section, ownFile);
        else if (memo->own >= 0)
            own = memo->own != 0;
        else
            memo->own = static_cast<signed char>(own = sectionInOwnFile(section, ownFile));
        if (!own) {
            const long n = readThroughInstaller(section, key, installerFile, small, kSmallValue,
                                                memo != nullptr ? &memo->installer : nullptr);
            if (n < 0) {
                if (memo == nullptr)
                    keys->release();
                return 1;
            }
            value = small;
            length = static_cast<KoSize>(n);
        }
    }
    if (length > 0)
        *out = copyWide(value, length < kLargeValue ? length : kLargeValue - 1);
    if (memo == nullptr)
        keys->release();
    if (length == 0)
        return 0;
    if (*out == nullptr)
        return 1;
    // Any value may be kept in the stored (scrambled) form.
    unsigned long units = static_cast<unsigned long>(length < kLargeValue ? length : kLargeValue - 1);
    if (decode && decryptRegistryKeyValue(*out, &units) != 0) {
        ramFreeC(*out);
        *out = nullptr;
        return 1;
    }
    return 0;
}

// Options whose values are secrets: never in a trace, a debugging line or an error text.
int isSecretKey(const KoSubStringW* key)
{
    if (key == nullptr)
        return 0;
    static const char* const names[] = {"LOGONID", "UID", "USER", "PASSWORD", "PWD"};
    for (const char* n : names)
        if (equalsWordCi(key->data, key->length, n))
            return 1;
    // The scrambled options' names and aliases, found once.
    static const struct Scrambled {
        const char* name[2 * KO_OPTION_COUNT];
        unsigned count = 0;
        Scrambled()
        {
            for (const KoConnOption& o : koConnOptions)
                if ((o.flags & KO_OPT_SCR) != 0)
                    for (const char* n : {o.longName, o.alias})
                        if (n != nullptr)
                            name[count++] = n;
        }
    } scrambled;
    for (unsigned i = 0; i < scrambled.count; ++i)
        if (equalsWordCi(key->data, key->length, scrambled.name[i]))
            return 1;
    return 0;
}

} // namespace

int koIsSecretConnectionKey(const KoSubStringW* key) { return isSecretKey(key); }

// The library path of a driver section of .odbcinst.ini (null when none).
int koReadDriverLibrary(const KoWChar* section, KoWChar** out)
{
    static const KoWChar driverKey[] = {'D', 'r', 'i', 'v', 'e', 'r', 0};
    return readIni(section, driverKey, kOdbcInstIni, "odbcinst.ini", out);
}

// ---- the lookup ----

int BaseConnection::getDriverValueParserW(KoValueParserW** out)
{
    *out = nullptr;
    return 0;
}

int BaseConnection::getDriverValueParser(KoValueParser** out)
{
    *out = nullptr;
    return 0;
}

namespace {

// The DRIVER keyword's clear value (marks it used); null when absent.  A
// connect asks for it with every option, so the parser remembers its entry.
const KoSubStringW* driverKeyword(KoValueParserW* parser)
{
    static const KoWChar driver[] = {'D', 'R', 'I', 'V', 'E', 'R', 0};
    return parser != nullptr ? parser->getConstantKeyValue(driver) : nullptr;
}

} // namespace

namespace {

// The section a DRIVER keyword's value names: without its quotes and one
// pair of braces.  The last one made on this thread is kept, since a
// connect asks it again for every option.
struct KeywordSection {
    static const KoSize kRoom = 128;
    KoSize rawLength = 0;
    KoWChar raw[kRoom] = {};
    KoWChar section[kRoom] = {};
};
thread_local KeywordSection tKeywordSection;

void sectionOfKeyword(KoWChar* text, KoSize length)
{
    KoSize n = unquote(text, length);
    if (n >= 2 && text[0] == '{' && text[n - 1] == '}') {
        std::memmove(text, text + 1, (n - 2) * sizeof(KoWChar));
        n -= 2;
    }
    text[n] = 0;
}

} // namespace

int koReadKeyOutsideString(const KoWChar* dsn, const KoWChar* driver, const KoWChar* key, KoWChar** out)
{
    *out = nullptr;
    if (driver == nullptr && dsn != nullptr && dsn[0] != 0) {
        if (readIni(dsn, key, kOdbcIni, "odbc.ini", out) != 0)
            return 1;
        if (*out != nullptr)
            return 0;
    }
    KoWChar* section = nullptr;
    if (driver != nullptr) {
        if ((section = copyWide(driver, wideLen(driver))) == nullptr)
            return 1;
        sectionOfKeyword(section, wideLen(section));
    } else if (dsn != nullptr && dsn[0] != 0) {
        static const KoWChar sources[] = {'O', 'D', 'B', 'C', ' ', 'D', 'a', 't', 'a', ' ',
                                          'S', 'o', 'u', 'r', 'c', 'e', 's', 0};
        static const KoWChar driverKey[] = {'D', 'r', 'i', 'v', 'e', 'r', 0};
        if (readIni(sources, dsn, kOdbcIni, nullptr, &section) != 0)
            return 1;
        if (section == nullptr && readIni(dsn, driverKey, kOdbcIni, "odbc.ini", &section) != 0)
            return 1;
        // A library path is no section name.
        for (KoSize i = 0; section != nullptr && section[i] != 0; ++i)
            if (section[i] == '/') {
                ramFreeC(section);
                section = nullptr;
            }
    }
    const int rc = section != nullptr && section[0] != 0 ? readIni(section, key, kOdbcInstIni, "odbcinst.ini", out) : 0;
    ramFreeC(section);
    return rc;
}

// The driver's section: the DRIVER keyword, else the data source's entry in
// "ODBC Data Sources", else its own Driver key when that names a section.
// *section is null when there is none; *owned, when set, is the caller's to free.
static int driverSectionFor(BaseConnection* c, const KoSubStringW* driver, const KoWChar** section,
                            KoWChar** owned)
{
    *section = nullptr;
    *owned = nullptr;
    if (driver != nullptr) {
        KeywordSection& kept = tKeywordSection;
        if (driver->length < KeywordSection::kRoom) {
            if (kept.rawLength != driver->length ||
                std::memcmp(kept.raw, driver->data, driver->length * sizeof(KoWChar)) != 0) {
                kept.rawLength = 0;
                std::memcpy(kept.section, driver->data, driver->length * sizeof(KoWChar));
                sectionOfKeyword(kept.section, driver->length);
                std::memcpy(kept.raw, driver->data, driver->length * sizeof(KoWChar));
                kept.rawLength = driver->length;
            }
            *section = kept.section;
            return 0;
        }
        *owned = copyWide(driver->data, driver->length);
        if (*owned == nullptr)
            return 1;
        sectionOfKeyword(*owned, driver->length);
        *section = *owned;
        return 0;
    }
    if (KoConnectWriter::settings(*c).driverSection.length == 0 && KoConnectWriter::settings(*c).dataSourceName.length > 0) {
        static const KoWChar sources[] = {'O', 'D', 'B', 'C', ' ', 'D', 'a', 't', 'a', ' ',
                                          'S', 'o', 'u', 'r', 'c', 'e', 's', 0};
        static const KoWChar driverKey[] = {'D', 'r', 'i', 'v', 'e', 'r', 0};
        KoWChar* name = nullptr;
        if (readIni(sources, KoConnectWriter::settings(*c).dataSourceName.terminate(), kOdbcIni, nullptr, &name) != 0)
            return 1;
        if (name == nullptr && readIni(KoConnectWriter::settings(*c).dataSourceName.terminate(), driverKey, kOdbcIni, "odbc.ini", &name) != 0)
            return 1;
        // A library path is no section name.
        bool path = false;
        for (KoSize i = 0; name != nullptr && name[i] != 0; ++i)
            path = path || name[i] == '/';
        if (name != nullptr && !path && KoConnectWriter::settings(*c).driverSection.initialize(name, wideLen(name)) != 0) {
            ramFreeC(name);
            return 1;
        }
        ramFreeC(name);
    }
    if (KoConnectWriter::settings(*c).driverSection.length > 0) {
        *section = KoConnectWriter::settings(*c).driverSection.terminate();
        return *section == nullptr ? 1 : 0;
    }
    return 0;
}

int BaseConnection::getConnectionValue(KoValueParserW* parser, const KoWChar* alias, const KoWChar* name,
                                       const KoWChar* defaultValue, KoWChar** value, unsigned short* source,
                                       unsigned short allowScrambled, bool inString)
{
    *value = nullptr;
    unsigned short src = KO_SRC_NONE;
    const KoSubStringW* driver = driverKeyword(parser);
    if (parser != nullptr && inString && parser->mayName(name, alias)) {
        const KoSubStringW* found = nullptr;
        if (alias != nullptr) {
            if (parser->getAttributeValue(name, alias, found) != 0)
                return 1;
        } else {
            found = parser->getAttributeValue(name);
        }
        KoMemoryBuffer plain;
        KoSubStringW deciphered;
        if (found == nullptr && settings_.declarations.protectedKeyTest != nullptr) {
            // Secret options are held enciphered by the parser, and so is
            // any key the service counts secret, whatever this option's flags.
            KoMemoryBuffer held;
            int isProtected = 0;
            if (parser->getAttributeValue(name, alias, &isProtected, held) != 0)
                return 1;
            if (isProtected) {
                unsigned char key[8];
                deriveScrambleKey(key);
                const int rc = plain.init(held, key);
                std::memset(key, 0, sizeof key);
                if (rc != 0)
                    return 1;
                deciphered = KoSubStringW(plain.text() != nullptr ? plain.text() : kEmpty, plain.length());
                found = &deciphered;
            }
        }
        if (found != nullptr) {
            if (source != nullptr)
                *source = KO_SRC_STRING;
            KoWChar* copy = copyWide(found->data, found->length);
            if (copy == nullptr)
                return 1;
            KoSize n = unquote(copy, found->length);
            if (n > 0) {
                *value = copy;
                return 0;
            }
            ramFreeC(copy);
            if (defaultValue != nullptr && (*value = copyWide(defaultValue, wideLen(defaultValue))) == nullptr)
                return 1;
            return 0;
        }
    }
    KoWChar* found = nullptr;
    if (settings_.profilePath.length > 0) {
        const KoWChar* section = nullptr;
        KoWChar* owned = nullptr;
        if (driverSectionFor(this, driver, &section, &owned) != 0)
            return 1;
        int rc = section != nullptr ? readIni(section, name, settings_.profilePath.terminate(), nullptr, &found) : 0;
        ramFreeC(owned);
        if (rc != 0)
            return 1;
        src = KO_SRC_PROFILE;
    }
    if (found == nullptr && driver == nullptr && settings_.dataSourceName.length > 0) {
        if (readIni(settings_.dataSourceName.terminate(), name, kOdbcIni, "odbc.ini", &found) != 0)
            return 1;
        src = KO_SRC_DSN;
    }
    if (found == nullptr) {
        const KoWChar* section = nullptr;
        KoWChar* owned = nullptr;
        if (driverSectionFor(this, driver, &section, &owned) != 0)
            return 1;
        int rc = section != nullptr ? readIni(section, name, kOdbcInstIni, "odbcinst.ini", &found) : 0;
        ramFreeC(owned);
        if (rc != 0)
            return 1;
        src = KO_SRC_DRIVER;
    }
    if (found == nullptr && !settings_.declarations.wideHooks) {
        if (narrowDriverValue(alias, name, &found) != 0)
            return 1;
        if (found != nullptr)
            src = KO_SRC_PARSER;
    }
    if (found == nullptr && settings_.declarations.wideHooks) {
        KoValueParserW* extra = nullptr;
        if (getDriverValueParserW(&extra) != 0)
            return 1;
        if (extra != nullptr) {
            const KoSubStringW* v = nullptr;
            if (extra->getAttributeValue(name, alias, v) != 0)
                return 1;
            if (v != nullptr) {
                if ((found = copyWide(v->data, v->length)) == nullptr)
                    return 1;
                src = KO_SRC_PARSER;
            }
        }
    }
    if (found == nullptr) {
        src = KO_SRC_NONE;
        if (defaultValue != nullptr) {
            if ((found = copyWide(defaultValue, wideLen(defaultValue))) == nullptr)
                return 1;
            src = KO_SRC_DEFAULT;
        }
    }
    *value = found;
    if (source != nullptr)
        *source = src;
    return 0;
}

int BaseConnection::getConnectionValue(KoValueParserW* parser, const KoWChar* alias, const KoWChar* name,
                                       const KoWChar* defaultValue, KoMemoryBuffer& secret, unsigned short* source)
{
    if (source != nullptr)
        *source = KO_SRC_NONE;
    const KoSubStringW* driver = driverKeyword(parser);
    if (parser != nullptr) {
        int isProtected = 0;
        if (parser->getAttributeValue(name, alias, &isProtected, secret) != 0)
            return 1;
        if (isProtected) {
            if (source != nullptr)
                *source = KO_SRC_STRING;
            return 0;
        }
    }
    KoWChar* clear = nullptr;
    unsigned short src = KO_SRC_NONE;
    if (driver == nullptr && settings_.dataSourceName.length > 0) {
        if (readIni(settings_.dataSourceName.terminate(), name, kOdbcIni, "odbc.ini", &clear) != 0)
            return 1;
        if (clear != nullptr)
            src = KO_SRC_DSN;
    }
    if (clear == nullptr && defaultValue != nullptr) {
        if ((clear = copyWide(defaultValue, wideLen(defaultValue))) == nullptr)
            return 1;
        src = KO_SRC_DEFAULT;
    }
    if (source != nullptr)
        *source = src;
    if (clear == nullptr) {
        secret.setEmpty();
        return 0;
    }
    unsigned char key[8];
    deriveScrambleKey(key);
    const KoSize n = wideLen(clear);
    int rc = secret.set(clear, static_cast<long>(n), key);
    std::memset(key, 0, sizeof key);
    std::memset(clear, 0, n * sizeof(KoWChar));
    ramFreeC(clear);
    return rc;
}

// ---- lookups by several names and the 8-bit lookups ----

namespace {

// Rank of a source: the string first, a default or nothing only after every
// place that holds a value, the driver's parser among those places.
int sourceRank(unsigned short source)
{
    switch (source) {
    case KO_SRC_PARSER: return 4;
    case KO_SRC_DEFAULT: return 5;
    case KO_SRC_NONE: return 6;
    default: return source;
    }
}

// A value enclosed in a pair of the same quote loses them (a doubled quote
// inside taken once), then one pair of enclosing braces goes.
KoSize unquote8(char* text, KoSize n)
{
    if (n >= 2 && (text[0] == '\'' || text[0] == '"') && text[n - 1] == text[0]) {
        const char q = text[0];
        KoSize out = 0;
        for (KoSize i = 1; i + 1 < n; ++i) {
            text[out++] = text[i];
            if (text[i] == q && i + 2 < n && text[i + 1] == q)
                ++i;
        }
        n = out;
    }
    if (n >= 2 && text[0] == '{' && text[n - 1] == '}') {
        std::memmove(text, text + 1, n - 2);
        n -= 2;
    }
    text[n] = 0;
    return n;
}

char* copyNarrow(const char* text, KoSize n)
{
    char* out = static_cast<char*>(ramAlloc(n + 1));
    if (out == nullptr)
        return nullptr;
    if (n > 0)
        std::memcpy(out, text, n);
    out[n] = 0;
    return out;
}

// 8-bit text of the application code page as new UTF-16 (ramFreeC);
// *units without the terminator.  0, or 1 with a record posted.
int widenPosting(BaseConnection* c, const char* text, KoSize bytes, KoWChar** out, KoSize* units)
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    const KoSize before = list != nullptr ? list->getCount() : 0;
    std::int32_t outBytes = 0;
    if (c->widenAppText(text, static_cast<std::int32_t>(bytes), out, &outBytes) != 0) {
        // The converter posts what it refused; a missing converter posts nothing.
        if (list == nullptr || list->getCount() == before)
            addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
        return 1;
    }
    if (units != nullptr)
        *units = static_cast<KoSize>(outBytes) / sizeof(KoWChar);
    return 0;
}

// The 8-bit parser's value of name, or of alias (both present: the parser's error).
int narrowLookup(KoValueParser* parser, const char* alias, const char* name, const KoSubString** found)
{
    *found = nullptr;
    const auto* key = reinterpret_cast<const unsigned char*>(name);
    if (alias == nullptr) {
        *found = parser->getAttributeValue(key);
        return 0;
    }
    return parser->getAttributeValue(key, reinterpret_cast<const unsigned char*>(alias), *found);
}

} // namespace

int BaseConnection::getConnectionValueWithAliases(KoValueParserW* parser, const KoWChar* alias, const KoWChar* name,
                                                  const KoWChar* defaultValue, KoWChar** value,
                                                  const KoWChar* const* aliases, unsigned short* source,
                                                  unsigned short allowScrambled)
{
    unsigned short best = KO_SRC_NONE;
    if (getConnectionValue(parser, alias, name, defaultValue, value, &best, allowScrambled) != 0)
        return 1;
    for (KoSize i = 0; aliases != nullptr && aliases[i] != nullptr && best != KO_SRC_STRING; ++i) {
        KoWChar* other = nullptr;
        unsigned short from = KO_SRC_NONE;
        if (getConnectionValue(parser, nullptr, aliases[i], defaultValue, &other, &from, allowScrambled) != 0) {
            ramFreeC(*value);
            *value = nullptr;
            return 1;
        }
        if (sourceRank(from) < sourceRank(best)) {
            ramFreeC(*value);
            *value = other;
            best = from;
        } else {
            ramFreeC(other);
        }
    }
    if (source != nullptr)
        *source = best;
    return 0;
}

int BaseConnection::narrowDriverValue(const KoWChar* alias, const KoWChar* name, KoWChar** out)
{
    *out = nullptr;
    KoValueParser* extra = nullptr;
    if (getDriverValueParser(&extra) != 0)
        return 1;
    if (extra == nullptr)
        return 0;
    unsigned char* name8 = toAppCodePage(name, wideLen(name));
    unsigned char* alias8 = alias != nullptr ? toAppCodePage(alias, wideLen(alias)) : nullptr;
    if (name8 == nullptr || (alias != nullptr && alias8 == nullptr)) {
        ramFreeC(name8);
        ramFreeC(alias8);
        addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
        return 1;
    }
    const KoSubString* found = nullptr;
    int rc = narrowLookup(extra, reinterpret_cast<const char*>(alias8), reinterpret_cast<const char*>(name8), &found);
    ramFreeC(name8);
    ramFreeC(alias8);
    if (rc != 0 || found == nullptr)
        return rc;
    return widenPosting(this, reinterpret_cast<const char*>(found->data), found->length, out, nullptr);
}

int BaseConnection::getConnectionValue(KoValueParser* parser, const char* alias, const char* name,
                                       const char* defaultValue, char** value, unsigned short* source,
                                       unsigned short scrambled)
{
    *value = nullptr;
    if (source != nullptr)
        *source = KO_SRC_NONE;
    if (name == nullptr) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    static const unsigned char driverKey[] = "DRIVER";
    bool hasDriver = false;
    if (parser != nullptr) {
        hasDriver = parser->isAttributeValue(driverKey) != 0;
        const KoSubString* found = nullptr;
        if (narrowLookup(parser, alias, name, &found) != 0)
            return 1;
        if (found != nullptr) {
            char* copy = copyNarrow(reinterpret_cast<const char*>(found->data), found->length);
            if (copy == nullptr)
                return 1;
            if (source != nullptr)
                *source = KO_SRC_STRING;
            if (unquote8(copy, found->length) > 0) {
                *value = copy;
                return 0;
            }
            ramFreeC(copy);
            if (defaultValue != nullptr && (*value = copyNarrow(defaultValue, std::strlen(defaultValue))) == nullptr)
                return 1;
            return 0;
        }
    }
    char* found = nullptr;
    unsigned short src = KO_SRC_NONE;
    if (!hasDriver && settings_.dataSourceName.length > 0) {
        KoWChar* wideName = nullptr;
        if (widenPosting(this, name, std::strlen(name), &wideName, nullptr) != 0)
            return 1;
        KoWChar* wide = nullptr;
        const int rc = readIni(settings_.dataSourceName.terminate(), wideName, kOdbcIni, "odbc.ini", &wide, scrambled != 0);
        ramFreeC(wideName);
        if (rc != 0)
            return 1;
        if (wide != nullptr) {
            found = reinterpret_cast<char*>(toAppCodePage(wide, wideLen(wide)));
            ramFreeC(wide);
            if (found == nullptr) {
                addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
                return 1;
            }
            src = KO_SRC_DSN;
        }
    }
    if (found == nullptr) {
        KoValueParser* extra = nullptr;
        if (getDriverValueParser(&extra) != 0)
            return 1;
        const KoSubString* v = nullptr;
        if (extra != nullptr && narrowLookup(extra, alias, name, &v) != 0)
            return 1;
        if (v != nullptr) {
            if ((found = copyNarrow(reinterpret_cast<const char*>(v->data), v->length)) == nullptr)
                return 1;
            src = KO_SRC_PARSER;
        }
    }
    if (found == nullptr && defaultValue != nullptr) {
        if ((found = copyNarrow(defaultValue, std::strlen(defaultValue))) == nullptr)
            return 1;
        src = KO_SRC_DEFAULT;
    }
    *value = found;
    if (source != nullptr)
        *source = found != nullptr ? src : static_cast<unsigned short>(KO_SRC_NONE);
    return 0;
}

int BaseConnection::getConnectionValue(KoValueParser* parser, unsigned short id, const char* defaultValue,
                                       char** value, unsigned short* source, unsigned short scrambled)
{
    for (unsigned i = 0; i < settings_.declarations.driverOptionNameCount; ++i) {
        const KoDriverOptionName& o = settings_.declarations.driverOptionNames[i];
        if (o.id == id)
            return getConnectionValue(parser, o.shortName, o.longName, defaultValue, value, source, scrambled);
    }
    *value = nullptr;
    if (source != nullptr)
        *source = KO_SRC_NONE;
    addOdbcError(ODBC_HY000);
    return 1;
}

std::int64_t BaseConnection::readInitialAppCodePage()
{
    static const KoWChar odbc[] = {'O', 'D', 'B', 'C', 0};
    static const KoWChar key[] = {'I', 'A', 'N', 'A', 'A', 'p', 'p', 'C', 'o', 'd', 'e', 'P', 'a', 'g', 'e', 0};
    KoIniReadScope iniReads;  // two files, read once each
    // Whatever this posts stays here; the caller's list comes back after.
    BaseErrorList scratch;
    KoErrorKeeper::setErrorList(&scratch);
    KoWChar* value = nullptr;
    if (readIni(odbc, key, kOdbcIni, "odbc.ini", &value) != 0 || value == nullptr) {
        ramFreeC(value);
        value = nullptr;
        if (readIni(odbc, key, kOdbcInstIni, "odbcinst.ini", &value) != 0) {
            ramFreeC(value);
            value = nullptr;
        }
    }
    std::int64_t page = 4;
    if (value != nullptr && convert(value, wideLen(value), &page) != 0)
        page = 4;
    ramFreeC(value);
    KoErrorKeeper::giveUpErrorList();
    return page;
}

int BaseConnection::readOdbcSectionValue(const KoWChar* key, KoWChar** out)
{
    static const KoWChar odbc[] = {'O', 'D', 'B', 'C', 0};
    return readIni(odbc, key, kOdbcIni, "odbc.ini", out);
}

int BaseConnection::renewScrambleKey() { return KoMemoryBuffer::makeKeyLetters(scrambleKeyLetters); }

void BaseConnection::deriveScrambleKey(unsigned char key[8]) const
{
    KoMemoryBuffer::deriveKey(scrambleKeyLetters, key);
}

// ---- value checks ----

int BaseConnection::parseBooleanValue(const KoWChar* optionName, const KoWChar* value, unsigned short* result)
{
    KoSize i = 0;
    while (value != nullptr && value[i] != 0 && u_isWhitespace(value[i]))
        ++i;
    const KoWChar* rest = value != nullptr ? value + i : kEmpty;
    const KoSize n = wideLen(rest);
    if (n > 0 && ((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '+' || rest[0] == '-')) {
        std::uint16_t v = 0;
        if (convert(rest, n, &v) != 0) {
            KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(" Attribute: "));
            KoErrorKeeper::appendTextToLastError(optionName);
            return 1;
        }
        *result = v;
        return 0;
    }
    if (equalsWordCi(rest, n, "FALSE") || equalsWordCi(rest, n, "NO")) {
        *result = 0;
        return 0;
    }
    if (equalsWordCi(rest, n, "TRUE") || equalsWordCi(rest, n, "YES")) {
        *result = 1;
        return 0;
    }
    *addOdbcError(ODBC_HY000, KO_MSG_BAD_BOOLEAN) << (value != nullptr ? value : kEmpty) << optionName;
    return 1;
}

int BaseConnection::validCPVRange(const std::uint32_t flags[6])
{
    int first = -1, last = -1;
    for (int i = 0; i < 6; ++i)
        if (flags[i] != 0) {
            if (first < 0)
                first = i;
            last = i;
        }
    for (int i = first; first >= 0 && i <= last; ++i)
        if (flags[i] == 0)
            return 0;
    return 1;
}

int BaseConnection::validateCryptoProtocolVersionString(const KoWChar* value, std::uint32_t flags[6],
                                                        unsigned char** upperText)
{
    static const unsigned char* const names[6] = {
        reinterpret_cast<const unsigned char*>("SSLV2"),   reinterpret_cast<const unsigned char*>("SSLV3"),
        reinterpret_cast<const unsigned char*>("TLSV1"),   reinterpret_cast<const unsigned char*>("TLSV1.1"),
        reinterpret_cast<const unsigned char*>("TLSV1.2"), reinterpret_cast<const unsigned char*>("TLSV1.3")};
    static const int defaults[6] = {0, 0, 0, 0, 1, 1};
    static const std::uint32_t defaultFlags[6] = {0, 0, 0, 0, 1, 1};
    if (upperText != nullptr)
        *upperText = nullptr;
    // What 6122 appends: the versions a connection gets without the option.
    char accepted[128];
    getDefaultCPVStr(accepted, sizeof accepted, reinterpret_cast<const char* const*>(names), defaultFlags, 6);
    const KoSize units = wideLen(value);
    unsigned char* upper = nullptr;
    if (units > 0) {
        const long size = static_cast<long>(units) * 4 + 1;
        upper = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(size)));
        if (upper == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        long length = 0;
        if (nyUTF16ToUTF8(upper, size, reinterpret_cast<const unsigned short*>(value), static_cast<long>(units),
                          &length, 0) != KO_CONVERT_OK) {
            ramFreeC(upper);
            *addOdbcError(ODBC_HY000, KO_MSG_CRYPTO_PROTOCOL) << KoSubStringW(value, units) << accepted;
            return 1;
        }
        upper[length] = 0;
        for (long i = 0; i < length; ++i)
            if (upper[i] >= 'a' && upper[i] <= 'z')
                upper[i] = static_cast<unsigned char>(upper[i] - 'a' + 'A');
    }
    int enabled[6] = {};
    const unsigned char* unknown = nullptr;
    const unsigned char* unknownEnd = nullptr;
    getStringArrayIndices(enabled, upper, names, 6, defaults, &unknown, &unknownEnd);
    if (unknown != nullptr) {
        // The text is ours: the unknown name ends where its item ends.
        upper[unknownEnd - upper] = 0;
        *addOdbcError(ODBC_HY000, KO_MSG_CRYPTO_PROTOCOL) << upper + (unknown - upper) << accepted;
        ramFreeC(upper);
        return 1;
    }
    bool any = false;
    for (int i = 0; i < 6; ++i) {
        flags[i] = enabled[i] != 0 ? 1 : 0;
        any = any || flags[i] != 0;
    }
    // A list that names no version (blanks, "()") leaves the defaults, not
    // a connection without any version.
    for (int i = 0; i < 6 && !any; ++i)
        flags[i] = defaultFlags[i];
    if (validCPVRange(flags) == 0) {
        *addOdbcError(ODBC_HY000, KO_MSG_PROTOCOL_GAP) << value;
        ramFreeC(upper);
        return 1;
    }
    if (upperText != nullptr)
        *upperText = upper;
    else
        ramFreeC(upper);
    return 0;
}

int BaseConnection::validateDataSourceName(const KoSubStringW* dsn)
{
    static const KoWChar driverKey[] = {'D', 'r', 'i', 'v', 'e', 'r', 0};
    static const KoWChar fallback[] = {'D', 'e', 'f', 'a', 'u', 'l', 't', 0};
    ramFreeC(dataSource8);  // made again from the new name on demand
    dataSource8 = nullptr;
    if (dsn != nullptr && dsn->length > 0) {
        if (settings_.dataSourceName.initialize(dsn->data, dsn->length) != 0)
            return 1;
        KoWChar* driver = nullptr;
        if (readIni(settings_.dataSourceName.terminate(), driverKey, kOdbcIni, "odbc.ini", &driver) != 0)
            return 1;
        if (driver == nullptr)
            settings_.dataSourceName.length = 0;
        ramFreeC(driver);
    }
    if (settings_.dataSourceName.length == 0)
        return settings_.dataSourceName.initialize(fallback, 7) != 0 ? 1 : 0;
    return settings_.dataSourceName.terminate() != nullptr ? 0 : 1;
}

std::int64_t getChar(const KoWChar* value)
{
    const KoSize n = wideLen(value);
    if (n == 1)
        return value[0] < 128 ? value[0] : 0;
    if (n == 2 && value[0] == '\\') {
        switch (value[1]) {
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        case 'v': return 11;
        default: return 0;
        }
    }
    return 0;
}

namespace {

bool sameName(const KoSubStringW& key, const char* name)
{
    if (name == nullptr || std::strlen(name) != key.length)
        return false;
    for (KoSize i = 0; i < key.length; ++i) {
        const KoWChar c = key.data[i];
        if (c >= 128 || std::tolower(static_cast<unsigned char>(c)) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

bool givenAs(KoValueParserW* parser, const char* name)
{
    KoWChar wide[16] = {};
    for (KoSize i = 0; name[i] != 0 && i + 1 < 16; ++i)
        wide[i] = static_cast<unsigned char>(name[i]);
    return parser->isAttributeValue(wide) != 0;
}

// USER is read only when LOGONID is given nowhere: after LOGONID or its
// alias UID it is left unread.  The name of that key, or null.  (A key and
// its own alias together are refused by the parser.)
const char* repeatedBy(KoValueParserW* parser, const KoSubStringW& key)
{
    if (!sameName(key, koConnOptions[OPT_USER].longName))
        return nullptr;
    const KoConnOption& logon = koConnOptions[OPT_LOGONID];
    if (givenAs(parser, logon.alias))
        return logon.alias;
    return givenAs(parser, logon.longName) ? logon.longName : nullptr;
}

} // namespace

void BaseConnection::reportUnusedKeywords(KoValueParserW* parser)
{
    if (parser == nullptr)
        return;
    parser->unusedCursor = 0;
    while (KoSubStringW* key = parser->getUnusedAttribute()) {
        KoError* e = addOdbcWarning(ODBC_01S00, KO_MSG_KEYWORD_NOT_HERE);
        *e << *key;
        // USER unread because the string gave the user id already.
        if (const char* first = repeatedBy(parser, *key)) {
            char text[160];
            std::snprintf(text, sizeof text, " It repeats %s, given already: the value of %s is used.", first, first);
            e->appendText(reinterpret_cast<const unsigned char*>(text));
        }
    }
}

void BaseConnection::reportUnusedKeywords(KoValueParser* parser)
{
    if (parser == nullptr)
        return;
    parser->unusedCursor = 0;
    while (KoSubString* key = parser->getUnusedAttribute()) {
        // The keyword is text of the application code page.
        KoWChar* wide = nullptr;
        std::int32_t bytes = 0;
        if (widenAppText(reinterpret_cast<const char*>(key->data), static_cast<std::int32_t>(key->length), &wide,
                         &bytes) != 0)
            return;
        *addOdbcWarning(ODBC_01S00, KO_MSG_KEYWORD_NOT_HERE) << static_cast<const KoWChar*>(wide);
        ramFreeC(wide);
    }
}

void BaseConnection::resetOptions()
{
    for (KoOptionValue& v : settings_.options) {
        // Most options hold no text: spare the calls.
        if (v.text != nullptr)
            ramFreeC(v.text);
        if (v.text8 != nullptr)
            ramFreeC(v.text8);
        v = KoOptionValue();
    }
    settings_.profilePath.length = 0;
    settings_.driverDirectory.length = 0;
    settings_.openSslOptions = 0;
    nextTryOpenSslOptions = 0;
    settings_.loginTimeoutWasMinusOne = 0;
    settings_.queryTimeoutWasMinusOne = 0;
}
