// Steps of the option reading that set up more than one value: the
// application code page, packet logging, the descriptor limit of long data.
#include <strings.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/charconv.h"
#include "core/kowhole.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/conn/connnumber.h"
#include "odbc/conn/installerini.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"
#include "platform/koinifil.h"
#include "platform/koblanks.h"
#include "platform/kotrace.h"
#include "platform/kovaluep.h"
#include "platform/ucnvappini.h"

namespace {

const KoWChar kAcp[] = {'A', 'C', 'P', 0};
const KoWChar kAppCodePage[] = {'A', 'P', 'P', 'C', 'O', 'D', 'E', 'P', 'A', 'G', 'E', 0};
const KoWChar kIacp[] = {'I', 'A', 'C', 'P', 0};
const KoWChar kIanaAppCodePage[] = {'I', 'A', 'N', 'A', 'A', 'P', 'P', 'C', 'O', 'D', 'E', 'P', 'A', 'G', 'E', 0};

// Whether a converter can be had for the page: a number that names none
// would send every 8-bit text through ICU's default page instead.
bool namesCodePage(std::int64_t page)
{
    if (page == KO_CODEPAGE_UNIDENTIFIED || ucnvIANAidToICUname(page) == nullptr)
        return false;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnvOpenForId(page, &err);
    if (c == nullptr)
        return false;
    ucnv_close(c);
    return true;
}

// Whether the text as written is one whole number, as every number is
// read; a brace pair may hold it, as a connection string may give it.
// "4x" or "4 4" is no code page's number, though the lookup reads the
// digits before the rest.
template <class Unit>
bool wholeNumber(const Unit* t, KoSize n)
{
    KoSize i = 0;
    while (i < n && koIsAsciiSpace(static_cast<unsigned long>(t[i])))
        ++i;
    while (n > i && koIsAsciiSpace(static_cast<unsigned long>(t[n - 1])))
        --n;
    if (n - i >= 2 && t[i] == '{' && t[n - 1] == '}') {
        ++i;
        --n;
    }
    using Text = typename std::conditional<sizeof(Unit) == 1, const unsigned char*, const KoWChar*>::type;
    return koIsWholeNumber(reinterpret_cast<Text>(t + i), n - i);
}

} // namespace

// The page is read where the driver loads it from (the string and the
// user's .odbc.ini); written only in a system data source, a driver's
// section or a system file's [ODBC] section it would go unread, and text
// would pass through UTF-8 unsaid.
int BaseConnection::warnUnreadAppCodePage(KoValueParserW* parser)
{
    static const KoWChar name[] = {'I', 'A', 'N', 'A', 'A', 'p', 'p', 'C', 'o', 'd', 'e', 'P', 'a', 'g', 'e', 0};
    static const KoWChar alias[] = {'I', 'A', 'C', 'P', 0};
    KoWChar* value = nullptr;
    unsigned short source = KO_SRC_NONE;
    if (getConnectionValue(parser, alias, name, nullptr, &value, &source, 0, false) != 0)
        return 1;
    bool unread = value != nullptr && (source == KO_SRC_DSN || source == KO_SRC_DRIVER);
    // In the user's own file it is the page reader's place (an edit there
    // after the load is the README's matter, not this warning's).
    if (unread && source == KO_SRC_DSN && settings_.dataSourceName.length > 0) {
        char section[512];
        char written[256];
        unread = !(koGetANSIStrFromUTF16Str(settings_.dataSourceName.terminate(), section, sizeof section) >= 0 &&
                   ucnvAppCodePageText(section, written, sizeof written));
    }
    if (unread) {
        static const KoWChar driverWord[] = {'t', 'h', 'e', ' ', 'd', 'r', 'i', 'v', 'e', 'r', '\'', 's', ' ',
                                             's', 'e', 'c', 't', 'i', 'o', 'n', 0};
        KoError* record = addOdbcWarning(ODBC_01000, KO_MSG_APP_CODE_PAGE_NOT_READ);
        *record << value;
        if (source == KO_SRC_DSN && settings_.dataSourceName.length > 0)
            *record << settings_.dataSourceName.terminate();
        else
            *record << driverWord;
        if (!record->isDummy())
            record->setNativeError(KO_MSG_APP_CODE_PAGE_NOT_READ);
    }
    // Nowhere the connection's options are read: the system files' [ODBC]
    // sections, which only unixODBC reads.
    for (const bool inst : {false, true}) {
        if (unread || value != nullptr)
            break;
        char path[FILENAME_MAX + 1];
        char written[256] = {};
        if (!koInstallerSystemFile(inst, path, sizeof path) || path[0] != '/' ||
            koGetPrivateProfileString("ODBC", "IANAAppCodePage", "", written, sizeof written, path) <= 0)
            continue;
        unread = true;
        KoError* record = addOdbcWarning(ODBC_01000, KO_MSG_APP_CODE_PAGE_NOT_READ);
        *record << written;
        char where[FILENAME_MAX + 32];
        std::snprintf(where, sizeof where, "the [ODBC] section of %s", path);
        *record << where;
        if (!record->isDummy())
            record->setNativeError(KO_MSG_APP_CODE_PAGE_NOT_READ);
    }
    ramFreeC(value);
    return 0;
}

int BaseConnection::setupApplicationCode(const KoWChar* text, std::int64_t length, KoValueParserW* parser)
{
    unsigned long units = 0;
    if (text != nullptr) {
        if (length == -3 || length < 0)
            while (text[units] != 0)
                ++units;
        else
            units = static_cast<unsigned long>(length);
    }
    const unsigned short* dsn = nullptr;
    settings_.IANAAppCodePage = ucnvGetAppCodePageW(text, units, &dsn, &settings_.appCodePageGiven);
    // The value as the user wrote it: "abc" read as a number is 0, "106abc" 106.
    const KoSubStringW* given = nullptr;
    const KoWChar* givenKey = nullptr;
    for (const char16_t* key : {u"IANAAppCodePage", u"IACP", u"AppCodePage", u"ACP"})
        if (settings_.appCodePageGiven && given == nullptr && parser != nullptr) {
            given = parser->getAttributeValue(reinterpret_cast<const KoWChar*>(key));
            givenKey = reinterpret_cast<const KoWChar*>(key);
        }
    char written[256];
    char* narrow = settings_.appCodePageGiven && given == nullptr && dsn != nullptr ? ucnvNarrowCopy(dsn) : nullptr;
    const bool fromFile =
        settings_.appCodePageGiven && given == nullptr && ucnvAppCodePageText(narrow, written, sizeof written);
    const bool whole = given != nullptr ? wholeNumber(given->data, given->length)
                                        : !fromFile || wholeNumber(written, std::strlen(written));
    if (settings_.appCodePageGiven && (!whole || !namesCodePage(settings_.IANAAppCodePage))) {
        KoError* record = addOdbcError(ODBC_HY000, KO_MSG_OPTION_RANGE);
        if (given != nullptr) {
            *record << *given;
        } else if (fromFile) {
            *record << written;
        } else {
            std::snprintf(written, sizeof written, "%lld", static_cast<long long>(settings_.IANAAppCodePage));
            *record << written;
        }
        // The key as the string writes it.
        const KoSubStringW* key = given != nullptr ? koWrittenKey(parser, givenKey, nullptr) : nullptr;
        if (key != nullptr)
            *record << *key;
        else
            *record << "IANAAppCodePage";
        *record << "the code pages this driver knows";
        if (!record->isDummy()) {
            record->setNativeError(KO_MSG_OPTION_RANGE);
            record->flags |= KoError::FLAG_RESERVED;
        }
        ucnv_free(narrow);
        ucnv_free(dsn);
        settings_.IANAAppCodePage = KO_CODEPAGE_DEFAULT;
        return 1;
    }
    ucnv_free(narrow);
    ucnv_free(dsn);
    // Without the key the application's 8-bit text is UTF-8, and every
    // path sizes it as UTF-8: a character may take more than one byte.
    if (!settings_.appCodePageGiven) {
        settings_.IANAAppCodePage = KO_PAGE_UTF8;
        if (warnUnreadAppCodePage(parser) != 0)
            return 1;
    }
    // The mode first: reading the page's sizes keeps a converter of the
    // page for later conversions, armed as the cache's mode is then.
    const int mode = static_cast<int>(settings_.options[OPT_REPORTCODEPAGECONVERSIONERRORS].number);
    icuHandleCache.setSubstitutionMode(mode);
    conversionErrorMode = mode;
    icuHandleCache.getCharSizes(settings_.IANAAppCodePage, &settings_.appMaxCharSize, &settings_.appMinCharSize);
    if (ensureCharacterConverter() != 0)
        return 1;
    characterConverter->setSubstitutionMode(mode);
    if (parser != nullptr) {
        // Read by the code-page lookup above; asked here so that they count as used.
        const KoSubStringW* found = nullptr;
        if (parser->getAttributeValue(kAppCodePage, kAcp, found) != 0 ||
            parser->getAttributeValue(kIanaAppCodePage, kIacp, found) != 0)
            return 1;
    }
    return 0;
}

int BaseConnection::packetLoggingOptions(char* out, unsigned long size, const os_time& now,
                                         unsigned long serial) const
{
    char prefix[1100] = {};
    if (const KoWChar* p = settings_.options[OPT_PacketLoggingFilePrefix].text) {
        if (koGetUTF8StrFromUTF16Str(p, prefix, sizeof prefix) < 0)
            return 1;
    }
    // A prefix naming a folder puts the files in it, not beside it.
    const KoSize length = std::strlen(prefix);
    struct stat st {};
    if (length > 0 && prefix[length - 1] != '/' && stat(prefix, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (length + 1 >= sizeof prefix)
            return 1;
        prefix[length] = '/';
        prefix[length + 1] = 0;
    }
    // Dots of the file name would split it where the trace numbers its files.
    char* name = std::strrchr(prefix, '/');
    for (char* c = name != nullptr ? name : prefix; *c != 0; ++c)
        if (*c == '.')
            *c = '_';
    // The time alone is shared by connections opened in the same
    // millisecond: the process and a serial make the name the connection's.
    const int n = std::snprintf(
        out, size,
        "ODBCTraceMemBuffSize=%llu;ODBCTraceMaxFileSize=%llu;ODBCTraceMaxNumFiles=%llu;ODBCTraceFlush=%llu;"
        "TraceFileExclusive=1;TraceFile=%s%04u%02u%02u%02u%02u%02u%03u_%ld_%lu_.out",
        static_cast<unsigned long long>(settings_.options[OPT_PacketLoggingMemBuffSize].number),
        static_cast<unsigned long long>(settings_.options[OPT_PacketLoggingMaxFileSize].number),
        static_cast<unsigned long long>(settings_.options[OPT_PacketLoggingMaxNumFiles].number),
        static_cast<unsigned long long>(settings_.options[OPT_PacketLoggingFlush].number), prefix, now.year, now.month,
        now.day, now.hour, now.minute, now.second, now.millisecond, static_cast<long>(getpid()), serial);
    return n < 0 || static_cast<unsigned long>(n) >= size ? 1 : 0;
}

namespace {

std::atomic<unsigned long> packetLogSerial{0};

// The connection goes on without its packet log; a warning says why.
void warnNoPacketLog(const char* why)
{
    KoError* record = addOdbcWarning(ODBC_01000, KO_MSG_PACKET_LOG_OFF);
    *record << why;
    // Its native code is its message's number, as the driver's own records have.
    if (!record->isDummy()) {
        record->setNativeError(KO_MSG_PACKET_LOG_OFF);
        record->flags |= KoError::FLAG_RESERVED;
    }
}

} // namespace

int BaseConnection::startPacketLogging()
{
    std::int64_t& enable = settings_.options[OPT_ENABLEPACKETLOGGING].number;
    // The options read again for another server of the same connect: the
    // connect keeps the one log it opened (resetToAllocated kept it).
    if (enable != 0 && packetTracer != nullptr) {
        enable &= ~static_cast<std::int64_t>(4);
        return 0;
    }
    delete packetTracer;
    packetTracer = nullptr;
    if (enable == 0)
        return 0;
    enable &= ~static_cast<std::int64_t>(4);
    char mode[64];
    std::snprintf(mode, sizeof mode, "ODBCTraceMode=%llu",
                  static_cast<unsigned long long>(settings_.options[OPT_PacketLoggingMode].number));
    KoTracing* output = KoTracingMgr::getTracing(reinterpret_cast<const unsigned char*>(mode));
    if (output == nullptr)
        return 1;
    // A device (or another special file) is no place for a log: writing it,
    // or a name beside it, would go where the prefix never meant.
    if (const KoWChar* p = settings_.options[OPT_PacketLoggingFilePrefix].text) {
        char path[1100];
        struct stat st {};
        if (koGetUTF8StrFromUTF16Str(p, path, sizeof path) >= 0 && path[0] != 0 && stat(path, &st) == 0 &&
            !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            delete output;
            warnNoPacketLog("PacketLoggingFilePrefix names a device");
            return 0;
        }
    }
    char text[2048];
    os_time now{};
    bosdate(&now);
    if (packetLoggingOptions(text, sizeof text, now, ++packetLogSerial) != 0) {
        delete output;
        warnNoPacketLog("PacketLoggingFilePrefix is too long");
        return 0;
    }
    const KoSize before = KoErrorKeeper::currentCount();
    errno = 0;
    if (output->open(reinterpret_cast<const unsigned char*>(text)) != 0) {
        const int cause = errno;
        delete output;
        // The connection goes on without packet logging; say so, with the
        // file it could not create and why.
        KoErrorKeeper::trimCurrentList(before);
        const char* file = std::strstr(text, "TraceFile=");
        char why[1400];
        std::snprintf(why, sizeof why, "the file %s cannot be created (%s)",
                      file != nullptr ? file + 10 : "", cause != 0 ? std::strerror(cause) : "no reason given");
        warnNoPacketLog(why);
        return 0;
    }
    packetTracer = output;
    return 0;
}

bool BaseConnection::hostWantsLongDataLimit(const char* programPath)
{
    if (programPath == nullptr)
        return false;
    const char* slash = std::strrchr(programPath, '/');
    const char* name = slash != nullptr ? slash + 1 : programPath;
    return strncasecmp(name, "tabprotosrv", 11) == 0;
}
