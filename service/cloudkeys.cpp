// The service connection's keys, read at every connect after the generic
// options, and the defaults file beside the libraries.
#include "service/cloudkeys.h"

#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>

#include <sys/stat.h>

#include "core/convbin.h"
#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/conn/connnumber.h"
#include "odbc/conn/connopts.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "platform/kovaluep.h"
#include "platform/libmain.h"
#include "service/clouddefaults.h"
#include "service/cloudkeydefs.h"
#include "service/cloudmsg.h"

const KoWChar kCloudVozovizHost[] = {'v', 'o', 'z', 'o', 'v', 'i', 'z', '.', 't', 'e', 's', 's', 'a', 'l',
                                     'i', 'n', 'e', '.', 'n', 'e', 't', 0};
const KoWChar kCloudPellanHost[] = {'p', 'e', 'l', 'l', 'a', 'n', '.', 't', 'e', 's', 's', 'a', 'l', 'i',
                                    'n', 'e', '.', 'n', 'e', 't', 0};

namespace {

const KoWChar* W(const char16_t* text) { return reinterpret_cast<const KoWChar*>(text); }

KoWChar* widenCopy(const char* text)
{
    const KoSize n = std::strlen(text);
    KoWChar* out = static_cast<KoWChar*>(ramAlloc((n + 1) * sizeof(KoWChar)));
    if (out == nullptr)
        return nullptr;
    for (KoSize i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[n] = 0;
    return out;
}

bool startsWithCi(const KoWChar* text, const char* word)
{
    for (KoSize i = 0; word[i] != 0; ++i) {
        KoWChar c = text != nullptr ? text[i] : 0;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<KoWChar>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

bool contains(const KoWChar* text, KoSize length, const char* word)
{
    const KoSize n = std::strlen(word);
    for (KoSize at = 0; text != nullptr && at + n <= length; ++at) {
        KoSize i = 0;
        while (i < n && text[at + i] == static_cast<unsigned char>(word[i]))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

// One key through the framework's lookup; *out null when absent.
int readKey(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, const KoWChar* deflt, KoWChar** out)
{
    unsigned short source = 0;
    return conn.getConnectionValue(parser, W(kCloudKeys[key].alias), W(kCloudKeys[key].name), deflt, out, &source, 1);
}

// The same with the key's own default.
int readKey(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, KoWChar** out)
{
    return readKey(conn, parser, key, W(kCloudKeys[key].defaultText), out);
}

// A key read into a secret buffer.
template <typename Buffer>
int readSecret(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, Buffer& out)
{
    unsigned short source = 0;
    return conn.getConnectionValue(parser, W(kCloudKeys[key].alias), W(kCloudKeys[key].name), nullptr, out, &source);
}

// The numbers a key of type T takes, as a record names them.
template <typename T>
void rangeOf(char* out, KoSize size)
{
    if (std::is_unsigned<T>::value)
        std::snprintf(out, size, "0 to %" PRIu64, static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
    else
        std::snprintf(out, size, "%" PRId64 " to %" PRId64, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                      static_cast<std::int64_t>(std::numeric_limits<T>::max()));
}

// A value that did not convert, in place of the parser's record: the key
// as written, the value as written and the numbers the key takes.  A whole
// number is out of range ("-1" for a key of none below 0); "4x" or "4 4" is
// none.
template <typename T>
int refuseNumber(KoCloudKeyId key, const KoWChar* text, const KoSubStringW* written, const char* keyRange = nullptr)
{
    KoErrorKeeper::clearLastError();
    char range[48];
    rangeOf<T>(range, sizeof range);
    koPostNumberRecord(text, written, W(kCloudKeys[key].name), keyRange != nullptr ? keyRange : range, false);
    return 1;
}

// keyRange: the numbers the key takes where they are fewer than T's.
template <typename T>
int readNumber(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, const char16_t* deflt, T* out,
               const char* keyRange = nullptr)
{
    KoWChar* text = nullptr;
    unsigned short source = 0;
    if (conn.getConnectionValue(parser, W(kCloudKeys[key].alias), W(kCloudKeys[key].name), nullptr, &text, &source,
                                1) != 0)
        return 1;
    // Found nowhere (or empty in the string): the default, read in place.
    const KoWChar* number = text != nullptr ? text : W(deflt);
    int rc = 0;
    if (number != nullptr && convert(number, out) != 0) {
        const KoSubStringW* written = text != nullptr && source == KO_SRC_STRING
                                          ? koWrittenKey(parser, W(kCloudKeys[key].name), W(kCloudKeys[key].alias))
                                          : nullptr;
        rc = refuseNumber<T>(key, number, written, keyRange);
    }
    ramFreeC(text);
    return rc;
}

template <typename T>
int readNumber(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, T* out)
{
    return readNumber(conn, parser, key, kCloudKeys[key].defaultText, out);
}

bool sameAscii(const char16_t* wide, const char* text)
{
    while (*wide != 0 && *wide == static_cast<unsigned char>(*text)) {
        ++wide;
        ++text;
    }
    return *wide == 0 && *text == 0;
}

bool present(const KoWChar* text) { return text != nullptr && text[0] != 0; }

} // namespace

char* cloudToUtf8(const KoWChar* text)
{
    if (text == nullptr)
        return nullptr;
    const KoSize units = strLen(text);
    const KoSize size = units * 3 + 1;
    char* out = static_cast<char*>(ramAlloc(size));
    if (out == nullptr)
        return nullptr;
    long produced = 0;
    const KoConvertReturn rc = nyUTF16ToUTF8(reinterpret_cast<unsigned char*>(out), static_cast<long>(size), text,
                                             static_cast<long>(units), &produced, 0);
    if (rc != KO_CONVERT_OK || produced < 0 || static_cast<KoSize>(produced) >= size) {
        ramFreeC(out);
        *addOdbcError(ODBC_HY000, kMsgCloudToUtf8) << static_cast<int>(rc);
        return nullptr;
    }
    out[produced] = 0;
    return out;
}

int cloudInstallDirectory(char* buffer, KoSize size)
{
    if (InstallDirLocation[0] == 0) {
        char resolved[1025] = {};
        bosGetInstallDirLocked(resolved, sizeof resolved);
    }
    if (InstallDirLocation[0] == 0) {
        *addOdbcError(ODBC_HY000, 0) << " Unable to get install directory";
        return 1;
    }
    std::snprintf(buffer, size, "%s", InstallDirLocation);
    return 0;
}

void CloudKeys::release()
{
    ramFreeC(messagePrefix);
    ramFreeC(dataSource);
    ramFreeC(serviceName);
    ramFreeC(proxyHost);
    ramFreeC(logonDomain);
    ramFreeC(extendedProperties);
    ramFreeC(cryptoProtocolVersion);
    ramFreeC(diagnosticFile);
    ramFreeC(alternateHost);
    alternateHost = nullptr;
    messagePrefix = dataSource = serviceName = logonDomain = extendedProperties = nullptr;
    proxyHost = cryptoProtocolVersion = diagnosticFile = nullptr;
    hostName = nullptr;
    proxyUser.setEmpty();
    proxyPassword.setEmpty();
    dataSourceUser.setEmpty();
    dataSourcePassword.setEmpty();
}

namespace {

// "[Orvane][ODBC <driver name> driver][", the start of every message text.
int buildMessagePrefix(BaseConnection& conn, CloudKeys* keys)
{
    KoWChar prefix[768];
    KoWChar* at = setErrorStringStarterW(prefix, 768);
    KoWChar name[256];
    BaseErrorList::getDriverName(&conn, name, 256);
    const char16_t* tail = u" driver][";
    KoSize used = static_cast<KoSize>(at - prefix);
    for (KoSize i = 0; name[i] != 0 && used + 1 < 768; ++i)
        prefix[used++] = name[i];
    for (KoSize i = 0; tail[i] != 0 && used + 1 < 768; ++i)
        prefix[used++] = static_cast<KoWChar>(tail[i]);
    prefix[used] = 0;
    keys->messagePrefix = ramAllocStrW(prefix);
    return keys->messagePrefix == nullptr ? 1 : 0;
}

// A key's text as a new UTF-8 copy; *out untouched when the key is absent.
int readUtf8Key(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, const KoWChar* deflt, char** out)
{
    KoWChar* text = nullptr;
    if (readKey(conn, parser, key, deflt, &text) != 0)
        return 1;
    if (text == nullptr)
        return 0;
    *out = cloudToUtf8(text);
    ramFreeC(text);
    return *out == nullptr ? 1 : 0;
}

// The defaults file's EncryptionMethod: "1" lets the key choose, "0" keeps
// the framework's, anything else is refused.
int applyDefaultEncryption(BaseConnection& conn, KoValueParserW* parser, const char* v)
{
    if (std::strcmp(v, "1") == 0) {
        std::int64_t method = 0;
        if (readNumber(conn, parser, CK_EncryptionMethod, &method) != 0)
            return 1;
        conn.setOptionNumber(OPT_EncryptionMethod, method);
    } else if (std::strcmp(v, "0") != 0) {
        char allowed[24];
        *addOdbcError(ODBC_HY000, kMsgCloudEncryptionMethod)
            << getEMOptionString(conn.settings().declarations.allowedEncryptionMethods, allowed);
        return 1;
    }
    return 0;
}

// The trust-store texts: the file's value is the default of the key, and
// what is read replaces the framework's option.
int applyDefaultTlsTexts(BaseConnection& conn, KoValueParserW* parser, FileMgr& defaults)
{
    struct Text8Key {
        const char* fileKey;
        KoCloudKeyId key;
        KoOptionId id;
    };
    const Text8Key texts[] = {
        {"TrustStore", CK_TrustStore, OPT_TrustStore},
        {"TrustStorePassword", CK_TrustStorePassword, OPT_TrustStorePassword},
        {"HostNameInCertificate", CK_HostNameInCertificate, OPT_HostNameInCertificate},
    };
    for (const Text8Key& k : texts) {
        const char* v = defaults.getValue(k.fileKey);
        if (v == nullptr)
            continue;
        KoWChar* fileValue = widenCopy(v);
        if (fileValue == nullptr)
            return 1;
        char* eight = nullptr;
        const int rc = readUtf8Key(conn, parser, k.key, fileValue, &eight);
        ramFreeC(fileValue);
        if (rc != 0)
            return 1;
        if (eight != nullptr)
            conn.setOptionText8(k.id, eight);
    }
    return 0;
}

// The defaults file's ValidateServerCertificate other than "1": the default
// of the key, which then decides the framework's option.
int applyDefaultValidation(BaseConnection& conn, KoValueParserW* parser, const char* v)
{
    if (std::strcmp(v, "1") == 0)
        return 0;
    KoWChar* fileValue = widenCopy(v);
    KoWChar* value = nullptr;
    if (fileValue == nullptr || readKey(conn, parser, CK_ValidateServerCertificate, fileValue, &value) != 0) {
        ramFreeC(fileValue);
        return 1;
    }
    ramFreeC(fileValue);
    unsigned short flag = 1;
    const int rc = BaseConnection::parseBooleanValue(W(kCloudKeys[CK_ValidateServerCertificate].name), value, &flag);
    ramFreeC(value);
    if (rc != 0)
        return 1;
    conn.setOptionNumber(OPT_ValidateServerCertificate, flag);
    return 0;
}

const KoSize kDefaultsPathRoom = 1089;

// A driver manager hands on SQL_MAX_MESSAGE_LENGTH units of a record, its
// terminator and the driver's prefix included (unixODBC cuts the rest).
const KoSize kRecordUnits = 511;

// The reader's reason with the file's path, which the record names before
// it, said as "it": "Unable to open it".
void reasonWithoutPath(const char* reason, const char* path, char* out, KoSize size)
{
    const char* at = path[0] != 0 ? std::strstr(reason, path) : nullptr;
    if (at == nullptr)
        std::snprintf(out, size, "%s", reason);
    else
        std::snprintf(out, size, "%.*s%s%s", static_cast<int>(at - reason), reason, "it", at + std::strlen(path));
}

// The record's text for the install directory as shown.  Without the
// catalogue the text would be the bare number: an install copied in part,
// or NX_INSTALLDIR naming the wrong folder.  It then says what is missing
// and where the folder may be named, the path once and the places short,
// so that the record fits what a manager hands on (the README tells which
// files the profile reader finds).
KoError* postUnreadDefaults(bool catalogue, const char* shown, const char* reason)
{
    KoError* e = addOdbcError(ODBC_HY000, kMsgCloudDefaultsFile);
    char file[kDefaultsPathRoom + 32];
    std::snprintf(file, sizeof file, "%s/tessaDefaults.properties", shown);
    *e << file << reason;
    if (catalogue)
        return e;
    const char* variable = std::getenv("NX_INSTALLDIR");
    const char* where =
        variable != nullptr && variable[0] != 0
            ? "NX_INSTALLDIR names it: set NX_INSTALLDIR to the folder that holds lib/, locale/ and "
              "tessaDefaults.properties"
        : variable != nullptr
            ? "Name the folder that holds lib/, locale/ and tessaDefaults.properties with NX_INSTALLDIR, or unset it "
              "and use InstallDir in the [ODBC] section of .odbc.ini or .odbcinst.ini"
            : "Name the folder that holds lib/, locale/ and tessaDefaults.properties with NX_INSTALLDIR, or with "
              "InstallDir in the [ODBC] section of .odbc.ini or .odbcinst.ini";
    char text[kDefaultsPathRoom + sizeof(FileMgr::ErrorText) + 512];
    std::snprintf(text, sizeof text,
                  " The install directory %s lacks tessaDefaults.properties (%s) and locale/en_US/LC_MESSAGES/%s.mo. "
                  "%s.",
                  shown, reason, BKOHINSTDLL, where);
    e->appendText(reinterpret_cast<const unsigned char*>(text));
    return e;
}

// The units of the record as an application reads it, the prefix included.
KoSize recordUnits(KoError* e)
{
    KoSize full = 0;
    BaseError::getMessageW(e, dynamic_cast<BaseErrorList*>(KoErrorKeeper::getCurrentList()), nullptr, 0, &full,
                           nullptr);
    return full;
}

// The record of a defaults file that cannot be read: always 1.  The record
// stays whole at any install path: a path too long for the room left is
// shown with its middle left out.
int reportUnreadDefaults(const CloudKeys* keys, const char* path, const FileMgr& defaults)
{
    char reason[sizeof(FileMgr::ErrorText)];
    reasonWithoutPath(defaults.getErrorMessage(), path, reason, sizeof reason);
    char probe[8];
    const bool catalogue = koGetCatalogueLookup()(kMsgCloudDefaultsFile, probe, sizeof probe) != 0;
    char shown[sizeof keys->installDir];
    std::snprintf(shown, sizeof shown, "%s", keys->installDir[0] != 0 ? keys->installDir : "(none found)");
    KoError* e = postUnreadDefaults(catalogue, shown, reason);
    const KoSize units = e->isDummy() ? 0 : recordUnits(e);
    const KoSize length = std::strlen(shown);
    if (units <= kRecordUnits || length < 16)
        return 1;
    // The path's start and end, which tell the folder apart, around "...".
    const KoSize over = units - kRecordUnits + 3;
    const KoSize keep = over + 8 < length ? length - over : 8;
    const KoSize head = keep / 2;
    char cut[sizeof shown];
    std::snprintf(cut, sizeof cut, "%.*s...%s", static_cast<int>(head), shown, shown + length - (keep - head));
    KoErrorKeeper::clearLastError();
    postUnreadDefaults(catalogue, cut, reason);
    return 1;
}

// The defaults file as last read, kept between connects while the file is
// the same: one stat per connect in place of reading it again.
struct FileLook {
    bool present = false;
    struct stat seen = {};
    void take(const char* path)
    {
        present = stat(path, &seen) == 0;
        if (!present)
            seen = {};
    }
    bool operator==(const FileLook& o) const
    {
        return present == o.present && seen.st_dev == o.seen.st_dev && seen.st_ino == o.seen.st_ino &&
               seen.st_size == o.seen.st_size && seen.st_mtim.tv_sec == o.seen.st_mtim.tv_sec &&
               seen.st_mtim.tv_nsec == o.seen.st_mtim.tv_nsec && seen.st_ctim.tv_sec == o.seen.st_ctim.tv_sec &&
               seen.st_ctim.tv_nsec == o.seen.st_ctim.tv_nsec;
    }
};

struct KeptDefaults {
    std::mutex lock;
    FileMgr* mgr = nullptr;
    FileLook seen;
    char path[kDefaultsPathRoom] = {};
    ~KeptDefaults() { delete mgr; }
};

KeptDefaults gKeptDefaults;

// tessaDefaults.properties of the install directory: settings applied at
// once, and the Service and PortNumber defaults (new copies, or null).
int readDefaultsFile(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys, KoWChar** serviceDefault,
                     KoWChar** portDefault)
{
    char path[kDefaultsPathRoom];
    std::snprintf(path, sizeof path, "%s/tessaDefaults.properties", keys->installDir);
    std::lock_guard<std::mutex> hold(gKeptDefaults.lock);
    FileLook now;
    now.take(path);
    if (gKeptDefaults.mgr == nullptr || !now.present || !(now == gKeptDefaults.seen) ||
        std::strcmp(gKeptDefaults.path, path) != 0) {
        delete gKeptDefaults.mgr;
        gKeptDefaults.mgr = nullptr;
        FileMgr* fresh = new (std::nothrow) FileMgr(nullptr, 1);
        if (fresh == nullptr) {
            addOdbcError(ODBC_HY001);
            return 1;
        }
        if (fresh->setFileName(path) != 0) {
            delete fresh;
            return 1;
        }
        if (fresh->read() != 0) {
            // Kept neither: the next connect reads again and reports again.
            const int rc = reportUnreadDefaults(keys, path, *fresh);
            delete fresh;
            return rc;
        }
        gKeptDefaults.mgr = fresh;
        gKeptDefaults.seen = now;
        std::snprintf(gKeptDefaults.path, sizeof gKeptDefaults.path, "%s", path);
    }
    FileMgr& defaults = *gKeptDefaults.mgr;
    if (const char* v = defaults.getValue("EncryptionMethod"))
        if (applyDefaultEncryption(conn, parser, v) != 0)
            return 1;
    if (const char* v = defaults.getValue("Service")) {
        *serviceDefault = widenCopy(v);
        if (*serviceDefault == nullptr)
            return 1;
    }
    if (applyDefaultTlsTexts(conn, parser, defaults) != 0)
        return 1;
    if (const char* v = defaults.getValue("ValidateServerCertificate"))
        if (applyDefaultValidation(conn, parser, v) != 0)
            return 1;
    if (const char* v = defaults.getValue("PortNumber")) {
        if (!sameAscii(kCloudKeys[CK_PortNumber].defaultText, v)) {
            *portDefault = widenCopy(v);
            if (*portDefault == nullptr)
                return 1;
        }
    }
    return 0;
}

// The data source: TessalineDataSource, else its older name, else Database.
int readDataSource(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys)
{
    static const KoCloudKeyId order[] = {CK_TessalineDataSource, CK_ZAVurerOvadIvoziz, CK_Database};
    for (KoCloudKeyId key : order) {
        if (present(keys->dataSource))
            break;
        ramFreeC(keys->dataSource);
        keys->dataSource = nullptr;
        if (readKey(conn, parser, key, &keys->dataSource) != 0)
            return 1;
    }
    return 0;
}

// Where other drivers take their host from (none is a key of this driver),
// and this driver's failover key, which names an alternate's host, not the
// primary's.  Each is looked up on its own, so the record names the key given.
struct HostKey {
    const char16_t* name;
    unsigned short message;
};
const HostKey kHostKeys[] = {{u"Server", kMsgCloudForeignHostKey},      {u"Servername", kMsgCloudForeignHostKey},
                             {u"Server Name", kMsgCloudForeignHostKey}, {u"Address", kMsgCloudForeignHostKey},
                             {u"Addr", kMsgCloudForeignHostKey},        {u"Network Address", kMsgCloudForeignHostKey},
                             {u"Data Source", kMsgCloudForeignHostKey}, {u"DataSource", kMsgCloudForeignHostKey},
                             {u"HostName", kMsgCloudFailoverHostKey},  {u"Host", kMsgCloudFailoverHostKey}};

// The key as the connection string spells it, else (a data source's) the
// key's own spelling.
KoSubStringW spelledKey(KoValueParserW* parser, const char16_t* name)
{
    const KoWChar* own = W(name);
    KoSize n = 0;
    while (own[n] != 0)
        ++n;
    for (KoSize i = 0; parser != nullptr && i < parser->getCount(); ++i) {
        const KoSubStringW* key = parser->getAttributeKey(i);
        bool same = key != nullptr && key->length == n;
        for (KoSize j = 0; same && j < n; ++j) {
            KoWChar a = key->data[j], b = own[j];
            a = a >= 'a' && a <= 'z' ? static_cast<KoWChar>(a - 32) : a;
            b = b >= 'a' && b <= 'z' ? static_cast<KoWChar>(b - 32) : b;
            same = a == b;
        }
        if (same)
            return *key;
    }
    return KoSubStringW(own, n);
}

// Where a value names a port after its host, as other drivers write it
// ("host,port", "host:port", "[v6]:port"): the host's length and the port's
// first character; false for a plain host (an IPv6 address without brackets
// keeps its colons).
bool hostWithPort(const KoWChar* value, KoSize* hostLength, KoSize* portStart)
{
    KoSize n = 0, commas = 0, comma = 0, colons = 0, colon = 0;
    for (; value[n] != 0; ++n) {
        if (value[n] == ',') {
            comma = n;
            ++commas;
        } else if (value[n] == ':') {
            colon = n;
            ++colons;
        }
    }
    KoSize at = 0;
    if (commas == 1)
        at = comma;
    else if (commas == 0 && colons == 1)
        at = colon;
    else if (commas == 0 && colons > 1 && value[0] == '[' && colon > 0 && value[colon - 1] == ']')
        at = colon;
    else
        return false;
    if (at == 0 || at + 1 >= n)
        return false;
    for (KoSize i = at + 1; i < n; ++i)
        if (value[i] < '0' || value[i] > '9')
            return false;
    *hostLength = at;
    *portStart = at + 1;
    return true;
}

// An IPv6 address written without its brackets ("::1", "fe80::1%eth0"):
// a URL cannot hold it so.
bool bareIpv6(const KoWChar* value)
{
    KoSize colons = 0;
    for (KoSize i = 0; value[i] != 0; ++i) {
        const KoWChar c = value[i];
        if (c == ':')
            ++colons;
        else if (c == '%')
            return colons >= 2 && value[i + 1] != 0;  // a zone follows the address
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.'))
            return false;
    }
    return colons >= 2;
}

// What to write instead: Service=host, and ;PortNumber=port for a value
// that names a port after its host; an IPv6 address in brackets.
KoWChar* serviceAdvice(const KoWChar* value)
{
    static const char service[] = "Service=";
    static const char port[] = ";PortNumber=";
    KoSize n = 0;
    while (value[n] != 0)
        ++n;
    KoSize hostLength = n, portStart = n;
    const bool split = hostWithPort(value, &hostLength, &portStart);
    const bool bracket = !split && bareIpv6(value);
    KoWChar* out = static_cast<KoWChar*>(ramAlloc((n + 2 + sizeof service + sizeof port) * sizeof(KoWChar)));
    if (out == nullptr)
        return nullptr;
    KoSize w = 0;
    for (const char* c = service; *c != 0; ++c)
        out[w++] = static_cast<KoWChar>(*c);
    if (bracket)
        out[w++] = '[';
    for (KoSize i = 0; i < hostLength; ++i)
        out[w++] = value[i];
    if (bracket)
        out[w++] = ']';
    if (split) {
        for (const char* c = port; *c != 0; ++c)
            out[w++] = static_cast<KoWChar>(*c);
        for (KoSize i = portStart; i < n; ++i)
            out[w++] = value[i];
    }
    out[w] = 0;
    return out;
}

// Posts the record of a refused host key with its advice; always 1.
int refuseHostValue(unsigned short message, const KoSubStringW& key, const KoWChar* value, const KoWChar* host)
{
    KoWChar* advice = serviceAdvice(value);
    if (advice == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    KoError* record = addOdbcError(ODBC_HY000, message);
    *record << key << value;
    if (host != nullptr)
        *record << host;
    *record << advice;
    // Its native code is its message's number, as the driver's own records have.
    if (!record->isDummy()) {
        record->setNativeError(message);
        record->flags |= KoError::FLAG_RESERVED;
    }
    ramFreeC(advice);
    return 1;
}

// A host named only under such a key: the connect stops here, as the logon
// to the host Service leaves would carry the password to a server the user
// never named.  0 when no such key is given.
int refuseForeignHostKey(BaseConnection& conn, KoValueParserW* parser, const KoWChar* host)
{
    for (const HostKey& key : kHostKeys) {
        KoWChar* value = nullptr;
        unsigned short source = KO_SRC_NONE;
        if (conn.getConnectionValue(parser, nullptr, W(key.name), nullptr, &value, &source, 0) != 0)
            return 1;
        if (value == nullptr)
            continue;
        const KoWChar* name = W(key.name);
        refuseHostValue(key.message, source == KO_SRC_STRING ? spelledKey(parser, key.name)
                                                             : KoSubStringW(name, strLen(name)),
                        value, host);
        ramFreeC(value);
        return 1;
    }
    return 0;
}

// The service and the host it stands for: a built-in name or host picks that
// service; any other text is the host itself.
int readServiceAndHost(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys, const KoWChar* serviceDefault)
{
    unsigned short source = KO_SRC_NONE;
    if (conn.getConnectionValue(parser, W(kCloudKeys[CK_Service].alias), W(kCloudKeys[CK_Service].name),
                                serviceDefault, &keys->serviceName, &source, 1) != 0)
        return 1;
    // Named by the string, a profile, the data source or the driver's section.
    const bool named = source <= KO_SRC_DRIVER && present(keys->serviceName);
    const bool pellanDriver = contains(conn.settings().driverSection.data, conn.settings().driverSection.length, "Pellan");
    static const KoWChar pellan[] = {'P', 'e', 'l', 'l', 'a', 'n', 0};
    static const KoWChar vozoviz[] = {'V', 'O', 'Z', 'o', 'v', 'i', 'z', 0};
    if (keys->serviceName == nullptr) {
        keys->serviceName = ramAllocStrW(pellanDriver ? pellan : vozoviz);
        if (keys->serviceName == nullptr)
            return 1;
        keys->hostName = pellanDriver ? kCloudPellanHost : kCloudVozovizHost;
        keys->pellanService = pellanDriver ? 1 : 0;
    } else if (strEqual(keys->serviceName, vozoviz) || strEqual(keys->serviceName, kCloudVozovizHost)) {
        keys->hostName = kCloudVozovizHost;
        keys->pellanService = 0;
    } else if (strEqual(keys->serviceName, pellan) || strEqual(keys->serviceName, kCloudPellanHost)) {
        keys->hostName = kCloudPellanHost;
        keys->pellanService = 1;
    } else {
        keys->hostName = keys->serviceName;
        keys->pellanService = pellanDriver ? 1 : 0;
        // Another driver's habit: the port after the host.  The URL libcurl
        // would be given is no URL; the record says what to write.
        KoSize hostLength = 0, portStart = 0;
        if (hostWithPort(keys->serviceName, &hostLength, &portStart)) {
            const KoWChar* name = W(kCloudKeys[CK_Service].name);
            return refuseHostValue(kMsgCloudServiceWithPort,
                                   source == KO_SRC_STRING ? spelledKey(parser, kCloudKeys[CK_Service].name)
                                                           : KoSubStringW(name, strLen(name)),
                                   keys->serviceName, nullptr);
        }
        // "::1" would go into the URL as it stands, which libcurl refuses
        // as malformed without saying why.
        if (bareIpv6(keys->serviceName)) {
            const KoWChar* name = W(kCloudKeys[CK_Service].name);
            return refuseHostValue(kMsgCloudServiceBareIpv6,
                                   source == KO_SRC_STRING ? spelledKey(parser, kCloudKeys[CK_Service].name)
                                                           : KoSubStringW(name, strLen(name)),
                                   keys->serviceName, nullptr);
        }
    }
    return named ? 0 : refuseForeignHostKey(conn, parser, keys->hostName);
}

// TransactionMode 0..2; a text that is no number gets the range error too.
int readTransactionMode(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys)
{
    KoWChar* text = nullptr;
    if (readKey(conn, parser, CK_TransactionMode, &text) != 0)
        return 1;
    std::uint32_t mode = 0;
    const KoSize before = KoErrorKeeper::currentCount();
    const int bad = convert(text, &mode) != 0;
    if (bad)
        KoErrorKeeper::trimCurrentList(before);
    if (bad || mode > 2) {
        static const KoWChar empty[1] = {0};
        *addOdbcError(ODBC_08001, kMsgCloudKeyRange) << "TransactionMode" << (text != nullptr ? text : empty) << 0
                                                      << 2;
        ramFreeC(text);
        return 1;
    }
    ramFreeC(text);
    keys->transactionMode = keys->configuredTransactionMode = mode;
    return 0;
}

int readProxy(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys, CloudHttpSettings* settings)
{
    if (readUtf8Key(conn, parser, CK_ProxyHost, W(kCloudKeys[CK_ProxyHost].defaultText), &keys->proxyHost) != 0)
        return 1;
    if (readNumber(conn, parser, CK_ProxyPort, &settings->proxyPort) != 0 ||
        readSecret(conn, parser, CK_ProxyUser, keys->proxyUser) != 0 ||
        readSecret(conn, parser, CK_ProxyPassword, keys->proxyPassword) != 0)
        return 1;
    return 0;
}

// A switch that is on unless its value starts with 0 (or is a word for off).
int readOnUnlessZero(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, bool* on)
{
    KoWChar* text = nullptr;
    if (readKey(conn, parser, key, &text) != 0)
        return 1;
    *on = koSwitchOn(text, false, W(kCloudKeys[key].name));
    ramFreeC(text);
    return 0;
}

// A flag that any non-empty value turns on.
int readNonEmpty(BaseConnection& conn, KoValueParserW* parser, KoCloudKeyId key, bool* on)
{
    KoWChar* text = nullptr;
    if (readKey(conn, parser, key, &text) != 0)
        return 1;
    *on = present(text);
    ramFreeC(text);
    return 0;
}

// The largest character size; a size below 1 is kept with a warning.
int readMaxVarcharSize(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys)
{
    KoWChar* text = nullptr;
    if (readKey(conn, parser, CK_MaxVarcharSize, &text) != 0)
        return 1;
    keys->maxVarcharSize = INT64_MAX;
    if (text == nullptr)
        return 0;
    std::int64_t size = 0;
    const int rc = convert(text, &size);
    if (rc == 0) {
        keys->maxVarcharSize = size;
        // The connect goes on, so the record must be a warning to be seen.
        if (size < 1)
            *addOdbcWarning(ODBC_01S00, kMsgCloudMaxVarchar) << text;
    }
    // The sizes the key takes (below 1: no limit, with 1223), not its type's.
    if (rc != 0)
        refuseNumber<std::int64_t>(CK_MaxVarcharSize, text,
                                   koWrittenKey(parser, W(kCloudKeys[CK_MaxVarcharSize].name),
                                                W(kCloudKeys[CK_MaxVarcharSize].alias)),
                                   "1 to 9223372036854775807");
    ramFreeC(text);
    return rc != 0 ? 1 : 0;
}

// The exchange buffers' sizes and counts; 0 keeps the default or means no limit.
int readExchangeBuffers(BaseConnection& conn, KoValueParserW* parser, CloudHttpSettings* settings)
{
    if (readNumber(conn, parser, CK_RequestIncrementSize, &settings->requestIncrementSize) != 0 ||
        readNumber(conn, parser, CK_ResponseIncrementSize, &settings->responseIncrementSize) != 0 ||
        readNumber(conn, parser, CK_MaxNumBuffers, &settings->maxNumBuffers) != 0 ||
        readNumber(conn, parser, CK_MaxPooledBuffers, &settings->maxPooledBuffers) != 0 ||
        readNumber(conn, parser, CK_MaxResponseSize, &settings->maxResponseSize) != 0)
        return 1;
    // One answer's size after decompression; 0 keeps the default.
    if (settings->maxResponseSize == 0)
        settings->maxResponseSize = kCloudDefaultMaxResponse;
    if (settings->maxNumBuffers == 0)
        settings->maxNumBuffers = ~0ULL;
    if (settings->maxPooledBuffers == 0)
        settings->maxPooledBuffers = ~0ULL;
    return 0;
}

// The buffer size bounds: no upper bound below 1, a floor of 4096.
int readBufferBounds(BaseConnection& conn, KoValueParserW* parser, CloudHttpSettings* settings)
{
    std::int64_t ignored = 0;
    if (readNumber(conn, parser, CK_MaximumBufferSize, &settings->maximumBufferSize) != 0 ||
        readNumber(conn, parser, CK_MinimumBufferSize, &settings->minimumBufferSize) != 0 ||
        readNumber(conn, parser, CK_MinimumReleaseColumnDataSize, &ignored) != 0)
        return 1;
    if (settings->maximumBufferSize < 1)
        settings->maximumBufferSize = INT64_MAX;
    if (settings->minimumBufferSize <= 4096)
        settings->minimumBufferSize = 4096;
    return 0;
}

int readClientTimeZone(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys)
{
    KoWChar* text = nullptr;
    if (readKey(conn, parser, CK_ClientTimeZone, &text) != 0)
        return 1;
    const int rc = setClientTimeZone(text, keys->clientTimeZoneName, keys->clientTimeZoneOffset);
    ramFreeC(text);
    return rc != 0 ? 1 : 0;
}

// The protocol version, at least 9.
int readProtocolVersion(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys)
{
    KoWChar* text = nullptr;
    if (readKey(conn, parser, CK_Protocol, &text) != 0)
        return 1;
    std::uint16_t version = 13;
    const int rc = text != nullptr ? convert(text, &version) : 0;
    if (rc != 0)
        refuseNumber<std::uint16_t>(CK_Protocol, text,
                                    koWrittenKey(parser, W(kCloudKeys[CK_Protocol].name), W(kCloudKeys[CK_Protocol].alias)));
    ramFreeC(text);
    if (rc != 0)
        return 1;
    keys->protocolVersion = version <= 8 ? 9 : version;
    return 0;
}

// Request compression (type and the size from which it applies) and the
// encodings the answers may come in.
int readCompression(BaseConnection& conn, KoValueParserW* parser, CloudHttpSettings* settings)
{
    std::uint32_t size = 128;
    if (readNumber(conn, parser, CK_RequestCompressionSize, &size) != 0)
        return 1;
    settings->requestCompressionSize = size == 0 ? 0xffffffffu : size;
    KoWChar* text = nullptr;
    if (readKey(conn, parser, CK_RequestCompressionType, &text) != 0)
        return 1;
    if (startsWithCi(text, "deflate")) {
        settings->requestCompressionType = 1;
    } else if (startsWithCi(text, "gzip")) {
        settings->requestCompressionType = 2;
    } else {
        settings->requestCompressionType = 0;
        settings->requestCompressionSize = 0xffffffffu;
    }
    ramFreeC(text);
    text = nullptr;
    if (readKey(conn, parser, CK_ResponseCompressionType, &text) != 0)
        return 1;
    settings->acceptEncoding[0] = 0;
    if (text != nullptr && !(strLen(text) == 4 && startsWithCi(text, "none"))) {
        KoSize i = 0;
        for (; text[i] != 0 && i < sizeof settings->acceptEncoding - 1; ++i)
            settings->acceptEncoding[i] = text[i] < 128 ? static_cast<char>(text[i]) : '?';
        settings->acceptEncoding[i] = 0;
    }
    ramFreeC(text);
    return 0;
}

// The device id sent in the host-id header (cut to its field).
int readDeviceId(BaseConnection& conn, KoValueParserW* parser, CloudHttpSettings* settings)
{
    KoWChar* text = nullptr;
    if (readKey(conn, parser, CK_DeviceID, &text) != 0)
        return 1;
    settings->deviceId[0] = 0;
    if (text == nullptr)
        return 0;
    char* eight = cloudToUtf8(text);
    ramFreeC(text);
    if (eight == nullptr)
        return 1;
    std::snprintf(settings->deviceId, sizeof settings->deviceId, "%s", eight);
    ramFreeC(eight);
    return 0;
}

// The TLS versions asked for, TLS 1.2 and 1.3 when none are.
int readCryptoProtocolVersion(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys)
{
    KoWChar* text = nullptr;
    if (readKey(conn, parser, CK_CryptoProtocolVersion, &text) != 0)
        return 1;
    keys->cryptoProtocolVersion = cloudToUtf8(present(text) ? text : W(u"TLSV1.2,TLSV1.3"));
    ramFreeC(text);
    return keys->cryptoProtocolVersion == nullptr ? 1 : 0;
}

// What the transport reads from the framework and the keys.
void fillTransportSettings(const BaseConnection& conn, const CloudKeys* keys, CloudHttpSettings* settings)
{
    settings->encryption = conn.settings().options[OPT_EncryptionMethod].number == 1 ? 1 : 0;
    settings->validateServerCertificate = conn.settings().options[OPT_ValidateServerCertificate].number != 0 ? 1 : 0;
    settings->hostNameInCertificate = conn.settings().options[OPT_HostNameInCertificate].text8;
    settings->trustStore = conn.settings().options[OPT_TrustStore].text8;
    settings->trustStorePassword = conn.settings().options[OPT_TrustStorePassword].text8;
    settings->cryptoProtocolVersion = keys->cryptoProtocolVersion;
    settings->caFile = keys->caFile;
    settings->installDir = keys->installDir;
    settings->enableFips = conn.settings().options[OPT_EnableFIPS].number != 0 ? 1 : 0;
    settings->openSslConfigFile = conn.settings().options[OPT_OpenSSLConfigFile].text8;
    settings->proxyHost = keys->proxyHost;
    settings->loginTimeout = conn.settings().options[OPT_LoginTimeout].number;
    settings->connectTimeout = conn.settings().options[OPT_ConnectionTimeout].number;
    settings->postExcessResponseWarnings = keys->postExcessResponseWarnings;
}

// The keys that follow the data source, in their order.
int readServiceKeys(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys, CloudHttpSettings* settings)
{
    if (readNumber(conn, parser, CK_MaxFetchRows, &keys->maxFetchRows) != 0)
        return 1;
    if (keys->maxFetchRows < 1)
        keys->maxFetchRows = 0;
    if (readTransactionMode(conn, parser, keys) != 0 || readProxy(conn, parser, keys, settings) != 0)
        return 1;
    if (readNumber(conn, parser, CK_WSRetryCount, &settings->wsRetryCount) != 0 ||
        readNumber(conn, parser, CK_WSTimeout, &settings->wsTimeout) != 0)
        return 1;
    if (readKey(conn, parser, CK_LogonDomain, &keys->logonDomain) != 0)
        return 1;
    bool on = true;
    if (readOnUnlessZero(conn, parser, CK_EnableWCharSupport, &on) != 0)
        return 1;
    keys->enableWCharSupport = on ? 1 : 0;
    if (readMaxVarcharSize(conn, parser, keys) != 0 || readExchangeBuffers(conn, parser, settings) != 0)
        return 1;
    if (readOnUnlessZero(conn, parser, CK_FreeBuffersOnDisconnect, &on) != 0)
        return 1;
    keys->freeBuffersOnDisconnect = on ? 1 : 0;
    if (readBufferBounds(conn, parser, settings) != 0 || readClientTimeZone(conn, parser, keys) != 0 ||
        readProtocolVersion(conn, parser, keys) != 0 || readCompression(conn, parser, settings) != 0)
        return 1;
    if (readKey(conn, parser, CK_ExtendedProperties, &keys->extendedProperties) != 0 ||
        readDeviceId(conn, parser, settings) != 0)
        return 1;
    if (readNonEmpty(conn, parser, CK_PostExcessResponseWarnings, &on) != 0)
        return 1;
    keys->postExcessResponseWarnings = on ? 1 : 0;
    if (readNonEmpty(conn, parser, CK_CancelTesting, &on) != 0)
        return 1;
    keys->cancelTesting = on ? 1 : 0;
    if (readCryptoProtocolVersion(conn, parser, keys) != 0)
        return 1;
    return readUtf8Key(conn, parser, CK_DiagnosticFile, W(kCloudKeys[CK_DiagnosticFile].defaultText),
                       &keys->diagnosticFile);
}

} // namespace

int cloudReadKeys(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys, CloudHttpSettings* settings)
{
    keys->release();
    if (buildMessagePrefix(conn, keys) != 0)
        return 1;
    if (cloudInstallDirectory(keys->installDir, sizeof keys->installDir) != 0)
        return 1;
    std::snprintf(keys->caFile, sizeof keys->caFile, "%s/sslcertificates/sslcertificates.pem", keys->installDir);
    KoWChar* serviceDefault = nullptr;
    KoWChar* portDefault = nullptr;
    struct Freer {
        ~Freer()
        {
            ramFreeC(*a);
            ramFreeC(*b);
        }
        KoWChar** a;
        KoWChar** b;
    } freer{&serviceDefault, &portDefault};
    if (readDefaultsFile(conn, parser, keys, &serviceDefault, &portDefault) != 0)
        return 1;
    if (readDataSource(conn, parser, keys) != 0 || readServiceAndHost(conn, parser, keys, serviceDefault) != 0)
        return 1;
    if (readSecret(conn, parser, CK_DataSourceUser, keys->dataSourceUser) != 0 ||
        readSecret(conn, parser, CK_DataSourcePassword, keys->dataSourcePassword) != 0)
        return 1;
    // The port's default follows encryption unless the defaults file gives one.
    const bool encrypted = conn.settings().options[OPT_EncryptionMethod].number == 1;
    if (readNumber(conn, parser, CK_PortNumber,
                   portDefault != nullptr ? reinterpret_cast<const char16_t*>(portDefault)
                                          : (encrypted ? u"443" : kCloudKeys[CK_PortNumber].defaultText),
                   &keys->portNumber, "1 to 65535") != 0)
        return 1;
    if (keys->portNumber == 0 || keys->portNumber > 65535) {
        // Refused here by name, not later by libcurl as a malformed URL or
        // a connect to port 0.
        char text[24];
        std::snprintf(text, sizeof text, "%" PRIu64, keys->portNumber);
        KoWChar wide[24];
        KoSize n = 0;
        for (; text[n] != 0 && n + 1 < sizeof wide / sizeof wide[0]; ++n)
            wide[n] = static_cast<unsigned char>(text[n]);
        wide[n] = 0;
        koPostNumberRecord(
            wide, koWrittenKey(parser, W(kCloudKeys[CK_PortNumber].name), W(kCloudKeys[CK_PortNumber].alias)),
            W(kCloudKeys[CK_PortNumber].name), "1 to 65535", false);
        return 1;
    }
    if (readServiceKeys(conn, parser, keys, settings) != 0)
        return 1;
    fillTransportSettings(conn, keys, settings);
    return 0;
}

void cloudNoteDataSourceCredentials(BaseConnection& conn)
{
    static const char16_t* const shortNames[] = {u"UID", u"PWD"};
    bool held = false;
    const KoSize mark = KoErrorKeeper::currentCount();
    for (const char16_t* name : shortNames) {
        KoWChar* value = nullptr;
        unsigned short source = KO_SRC_NONE;
        const int rc = conn.getConnectionValue(nullptr, nullptr, W(name), nullptr, &value, &source, 0);
        if (value != nullptr) {
            std::memset(value, 0, strLen(value) * sizeof(KoWChar));
            ramFreeC(value);
        }
        held = held || (rc == 0 && source == KO_SRC_DSN);
    }
    // A section that could not be read leaves the record as it was.
    KoErrorKeeper::trimCurrentList(mark);
    if (held)
        appendTextToLastError(kMsgCloudHintDsnCredentials);
}

namespace {

// The names and aliases of the keys read as secrets, with their lengths.
// The users go with their passwords: both are read as secrets.
struct SecureNames {
    const char16_t* text[2 * KO_CLOUD_KEY_COUNT];
    KoSize length[2 * KO_CLOUD_KEY_COUNT];
    unsigned count;
};

constexpr SecureNames secureNames()
{
    SecureNames t{};
    for (int id = 0; id < KO_CLOUD_KEY_COUNT; ++id) {
        const KoCloudKey& k = kCloudKeys[id];
        if ((k.flags & KO_CLOUD_KEY_SECRET) == 0 && id != CK_DataSourceUser && id != CK_ProxyUser)
            continue;
        for (const char16_t* n : {k.name, k.alias}) {
            if (n == nullptr)
                continue;
            KoSize length = 0;
            while (n[length] != 0)
                ++length;
            t.text[t.count] = n;
            t.length[t.count] = length;
            ++t.count;
        }
    }
    return t;
}

constexpr SecureNames kSecureNames = secureNames();

constexpr bool secureNamesAscii()
{
    for (unsigned i = 0; i < kSecureNames.count; ++i)
        for (KoSize j = 0; j < kSecureNames.length[i]; ++j)
            if (kSecureNames.text[i][j] >= 0x80)
                return false;
    return true;
}
// A unit beyond ASCII folds to at most one ASCII letter, so a key of
// another length is none of these names.
static_assert(secureNamesAscii(), "the secret keys' names are ASCII");

} // namespace

int isSecureKeyValue(const KoSubStringW* key)
{
    if (key == nullptr)
        return 0;
    if (koIsSecretConnectionKey(key) != 0)
        return 1;
    const SecureNames& names = kSecureNames;
    for (unsigned i = 0; i < names.count; ++i)
        if (names.length[i] == key->length && strEqualCi(W(names.text[i]), key->data, key->length) != 0)
            return 1;
    return 0;
}
