// Login, session and logout of the service connection; the client time
// zone and the database information the login brings.
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>

#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "net/kocurllib.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "platform/libmain.h"
#include "service/cloudresponse.h"
#include "service/cloudkeys.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/cloudtypes.h"
#include "service/cloudwire.h"
#include "service/connect.h"

namespace {

// Stands in for each database information string that the answer leaves out. It is zero-terminated
// because ramAllocStrW takes no length.
const KoWChar kMissing[] = {'m', 'i', 's', 's', 'i', 'n', 'g', 0};
// Sent with an explicit length of sizeof less one, so the terminator never goes on the wire.
const char kClientText[] = "Orvane ODBC (4.06.0601)";
// Largest count of items the database information may announce.
const std::int32_t kMaxInfoItems = 65536;

// Bits of the logon request's options word.
const std::uint32_t kLogonOptionsAlways = 0x8;
const std::uint32_t kLogonExtendedProperties = 0x4;  // the extended properties follow
// This is the sign bit of the 32-bit word, so the options value sent turns negative: 0x80000008
// goes out as -2147483640.
const std::uint32_t kLogonCancelTesting = 0x80000000u;

bool isDigit(KoWChar c) { return c >= '0' && c <= '9'; }

// Widens text unit by unit and cuts it to size - 1 units. The terminator is always written, so
// size must be at least 1.
void copyAscii(KoWChar* out, KoSize size, const char* text)
{
    KoSize i = 0;
    for (; text[i] != 0 && i + 1 < size; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
}

// Deciphers a secret buffer into UTF-16 plain text held by plain.
int decipher(CloudConnection& conn, const KoMemoryBuffer& secret, KoMemoryBuffer& plain)
{
    // The key lives on the stack only for this call and is wiped below whether or not the
    // deciphering succeeded.
    unsigned char key[8];
    conn.deriveScrambleKey(key);
    const int rc = plain.init(secret, key);
    std::memset(key, 0, sizeof key);
    return rc;
}

// Wipes and releases the login's buffer on every way out.
struct LoginBuffer {
    // From here on the guard owns the buffer. isPrivate decides whether it is freed outright or
    // handed back to the transport, so it must match the way the buffer was obtained.
    LoginBuffer(CloudTransport& t, HttpData* b, bool p) : transport(t), buffer(b), isPrivate(p) {}
    ~LoginBuffer()
    {
        if (buffer == nullptr)
            return;
        // Wipes the full capacity and not just the current length, because an earlier and longer
        // request may have left credentials beyond it. This must come before reset().
        if (buffer->request.request != nullptr)
            std::memset(buffer->request.request, 0, buffer->request.requestCapacity);
        buffer->request.reset();
        if (isPrivate)
            CloudTransport::freeBuffer(buffer);
        else
            transport.releaseHttpBuffer(buffer);
    }
    CloudTransport& transport;
    HttpData* buffer;
    bool isPrivate;
};

// The login's answer carries the session token: the packet trace writes it
// once the reading knows where the token lies, masked, on every way out.
class AnswerTrace {
public:
    // Must be constructed after the answer has arrived and destroyed while the buffer still
    // exists. The destructor does the writing, so leaving the scope by return or by continue
    // traces the answer once.
    AnswerTrace(CloudTransport& t, HttpData* b) : transport(t), buffer(b) {}
    ~AnswerTrace()
    {
        if (transport.packetLog == nullptr)
            return;
        // KoSize(-1) ends the list. With all 4 pairs used it lands in index 8, the spare ninth
        // slot of the array; with no pair it lands in index 0 and nothing is masked.
        ranges[2 * pairs] = KoSize(-1);
        transport.responseMaskRanges = ranges;
        transport.trace(buffer, nullptr, 1);
        transport.responseMaskRanges = nullptr;
    }
    AnswerTrace(const AnswerTrace&) = delete;
    AnswerTrace& operator=(const AnswerTrace&) = delete;
    void mask(KoSize start, KoSize length)
    {
        // Tested before the new pair is stored, so a fifth call cannot write past the array. It
        // collapses the list to one range over the whole answer, and full makes this and later
        // calls return without adding to it.
        if (pairs == kPairs) {
            // More tokens than room: the whole answer is hidden.
            ranges[0] = 0;
            ranges[1] = buffer->answer.length();
            pairs = 1;
            full = true;
        }
        if (full)
            return;
        // Ranges are half open: a token of 10 bytes at offset 5 is stored as 5 and 15.
        ranges[2 * pairs] = start;
        ranges[2 * pairs + 1] = start + length;
        ++pairs;
    }

private:
    static const unsigned kPairs = 4;
    CloudTransport& transport;
    HttpData* buffer;
    KoSize ranges[2 * kPairs + 1] = {};
    unsigned pairs = 0;
    bool full = false;
};

// The login request (kind 16); ranges receives the byte ranges that the
// packet trace masks: the user id with the password (both secrets of the
// option table, side by side: one mark), then the data source's password.
int buildLoginRequest(CloudConnection& conn, CloudWireWriter& w, KoSize ranges[5])
{
    CloudKeys& keys = conn.session.keys;
    w.reset();
    // Every slot starts as the end mark, so the list is properly ended after the first pair when
    // there is no data source password.
    ranges[0] = ranges[1] = ranges[2] = ranges[3] = ranges[4] = KoSize(-1);
    if (w.writeU8a(CLOUD_REQ_LOGIN) != 0 || w.writeLength(keys.protocolVersion) != 0 ||
        w.writeString(keys.dataSource) != 0)
        return 1;
    KoMemoryBuffer user;
    KoMemoryBuffer password;
    if (conn.getUserIDW(&user) != 0 || conn.modify(&password) != 0)
        return 1;
    static const KoWChar empty[1] = {0};
    const KoWChar* userText = user.text() != nullptr ? user.text() : empty;
    // Taken before the user id is written and closed after the password, so one range covers both
    // strings with whatever writeString puts in front of them.
    ranges[0] = w.length();
    // With a logon domain the user id goes out as user@domain: "ann" and "corp" make 3 + 1 + 4 = 8
    // units. The length is passed explicitly, so joined needs no terminator.
    if (keys.logonDomain != nullptr && keys.logonDomain[0] != 0) {
        const KoSize a = strLen(userText);
        const KoSize b = strLen(keys.logonDomain);
        KoMemoryBuffer joined;
        if (joined.len(a + 1 + b) != 0)
            return 1;
        std::memcpy(joined.text(), userText, a * sizeof(KoWChar));
        joined.text()[a] = '@';
        std::memcpy(joined.text() + a + 1, keys.logonDomain, b * sizeof(KoWChar));
        if (w.writeString(joined.text(), a + 1 + b) != 0)
            return 1;
    } else if (w.writeString(userText) != 0) {
        return 1;
    }
    if (w.writeString(password.text() != nullptr ? password.text() : empty) != 0)
        return 1;
    ranges[1] = w.length();
    KoMemoryBuffer dsUser;
    KoMemoryBuffer dsPassword;
    // The field is written even when no data source user is set, as a null string, because the
    // fields are told apart only by their order.
    if (keys.dataSourceUser.length() != 0) {
        if (decipher(conn, keys.dataSourceUser, dsUser) != 0 || w.writeString(dsUser.text()) != 0)
            return 1;
    } else if (w.writeString(nullptr) != 0) {
        return 1;
    }
    // Remembered before writing, since the mask is wanted only if there is a password to hide.
    // Otherwise ranges[2] stays the end mark.
    const KoSize dsStart = w.length();
    if (keys.dataSourcePassword.length() != 0) {
        if (decipher(conn, keys.dataSourcePassword, dsPassword) != 0 || w.writeString(dsPassword.text()) != 0)
            return 1;
        ranges[2] = dsStart;
        ranges[3] = w.length();
    } else if (w.writeString(nullptr) != 0) {
        return 1;
    }
    const KoSize clientLength = sizeof kClientText - 1;
    // Each bit must agree with what is written below: the extended properties bit announces a
    // string that follows the options word directly.
    std::uint32_t optionBits = kLogonOptionsAlways;
    if (keys.extendedProperties != nullptr)
        optionBits |= kLogonExtendedProperties;
    if (keys.cancelTesting)
        optionBits |= kLogonCancelTesting;
    // Sent as its signed value.
    const std::int32_t options = static_cast<std::int32_t>(optionBits);
    char vendor[2] = {'n', 'x'};
    // Both characters must be set before the default pair is replaced, because the field is
    // written with a fixed length of 2.
    if (BKOHINSTDLL[0] != 0 && BKOHINSTDLL[1] != 0) {
        vendor[0] = BKOHINSTDLL[0];
        vendor[1] = BKOHINSTDLL[1];
    }
    // An empty zone name or offset is sent as a null string. setClientTimeZone leaves the offset
    // empty when the configured text gives only a name.
    if (w.writeLength(static_cast<std::int64_t>(clientLength)) != 0 || w.writeBytes(kClientText, clientLength) != 0 ||
        w.writeString(keys.clientTimeZoneName[0] != 0 ? keys.clientTimeZoneName : nullptr) != 0 ||
        w.writeString(keys.clientTimeZoneOffset[0] != 0 ? keys.clientTimeZoneOffset : nullptr) != 0 ||
        w.writeLength(options) != 0)
        return 1;
    if (keys.extendedProperties != nullptr && w.writeString(keys.extendedProperties) != 0)
        return 1;
    if (w.writeLength(2) != 0 || w.writeBytes(vendor, 2) != 0)
        return 1;
    // The tail grows with the protocol version: 9 sends neither field, 10 sends the zero, 11 sends
    // the zero and then the 10. The retry at protocol 10 therefore gets its shorter form by
    // building the request afresh.
    if (keys.protocolVersion > 9 && w.writeLength(0) != 0)
        return 1;
    if (keys.protocolVersion > 10 && w.writeLength(10) != 0)
        return 1;
    return w.writeU8a(CLOUD_END);
}

// Reads a counted list into exactly keep slots. With keep 36, a list of 40 has its last four
// values read and dropped so that the reader stands at the next item, while a list of 30 leaves
// slots 30 to 35 zero and posts shortText as a warning.
int readIntegers(CloudWireReader& r, std::int32_t* out, std::int32_t keep, const char* shortText)
{
    std::int32_t n = 0;
    if (r.readCount(&n, 1, kMaxInfoItems) != 0)
        return 1;
    // The loop runs over n, not keep: stopping early would leave unread values to be taken for the
    // next list.
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t value = 0;
        if (r.readLength(&value) != 0)
            return 1;
        if (i < keep)
            out[i] = value;
    }
    for (std::int32_t i = n; i < keep; ++i)
        out[i] = 0;
    if (n < keep)
        *addOdbcWarning(ODBC_01000, kMsgCloudData) << shortText;
    return 0;
}

// Reads four lists in wire order: bits, integers, strings, ODBC integers. Short lists are padded
// and only warned about, so callers can index the fixed slots freely; malformed data or a failed
// allocation returns 1 and leaves info partly filled, which is still fit for release().
int readDatabaseInfo(CloudConnection& conn, CloudWireReader& r)
{
    CloudDatabaseInfo& info = conn.session.info;
    // Frees the strings of an earlier answer first; the slots are overwritten below, and a second
    // information token would otherwise leak them.
    info.release();
    // Bits.
    std::int32_t n = 0;
    if (r.readLength(&n) != 0)
        return 1;
    if (n < 0) {
        *addOdbcError(ODBC_HY000, kMsgCloudData) << "Database info bits truncated";
        return 1;
    }
    // Rounds up to whole bytes: 88 bits take 11 and 89 take 12. The cast comes before the
    // addition, so a count near the 32-bit maximum cannot overflow.
    const KoSize bytes = (static_cast<KoSize>(n) + 7) / 8;
    // Equality is refused too: the integer list must follow, so the bits can never be the last
    // bytes of the answer.
    if (bytes >= r.remaining()) {
        *addOdbcError(ODBC_HY000, kMsgCloudData) << "Database info bits truncated";
        return 1;
    }
    const unsigned char* bitBytes = nullptr;
    if (r.readBytes(bytes, &bitBytes) != 0)
        return 1;
    // Bits are packed lowest first: bit 10 is bit 2 of byte 1. The test against n keeps the index
    // inside the bytes read when fewer than 88 bits came; bits past 88 are skipped with their
    // bytes.
    for (std::int32_t i = 0; i < 88; ++i)
        info.bits[i] = i < n ? static_cast<unsigned char>((bitBytes[i / 8] >> (i % 8)) & 1) : 0;
    if (n < 88)
        *addOdbcWarning(ODBC_01000, kMsgCloudData) << "Insufficient database info bits";
    // Integers, and the buffer sizes they carry.
    if (readIntegers(r, info.integers, 36, "Insufficient database info integers") != 0)
        return 1;
    // Slots 29 and 30 are zero when the integer list was short, so the size computation can be
    // handed zeros.
    conn.session.transport.computeBufferSizes(info.integers[29], info.integers[30]);
    // Strings.
    if (r.readCount(&n, 1, kMaxInfoItems) != 0)
        return 1;
    for (std::int32_t i = 0; i < n; ++i) {
        // Slots 8, 13, 14 and 15 are kept as UTF-8 in strings8 and the others as UTF-16 in
        // strings. The same test appears in the padding loop below, and the two must stay alike or
        // a slot would be filled in the wrong array.
        const bool eightBit = i == 8 || i == 13 || i == 14 || i == 15;
        // Strings past the 18 slots are read with no destination, purely to move the reader on to
        // the ODBC integers.
        if (i >= 18) {
            if (r.readString(static_cast<KoWChar**>(nullptr), nullptr) != 0)
                return 1;
            continue;
        }
        if (eightBit) {
            const unsigned char* text = nullptr;
            KoSize length = 0;
            if (r.readStringUTF8(&text, &length) != 0)
                return 1;
            // The text is given by pointer and length, so the copy adds its own terminator. An
            // empty string still gets a one-byte allocation and is thus distinct from a null slot.
            char* copy = static_cast<char*>(ramAlloc(length + 1));
            if (copy == nullptr)
                return 1;
            if (length != 0)
                std::memcpy(copy, text, length);
            copy[length] = 0;
            info.strings8[i] = copy;
        } else if (r.readString(&info.strings[i], nullptr) != 0) {
            return 1;
        }
    }
    // Pads the slots the answer did not reach: with 15 strings, slot 15 gets the 8-bit text and
    // slots 16 and 17 the UTF-16 one. After this no slot in use is null.
    for (std::int32_t i = n < 0 ? 0 : n; i < 18; ++i) {
        const bool eightBit = i == 8 || i == 13 || i == 14 || i == 15;
        if (eightBit) {
            info.strings8[i] = static_cast<char*>(ramAlloc(8));
            if (info.strings8[i] == nullptr)
                return 1;
            std::memcpy(info.strings8[i], "missing", 8);
        } else if ((info.strings[i] = ramAllocStrW(kMissing)) == nullptr) {
            return 1;
        }
    }
    if (n < 18)
        *addOdbcWarning(ODBC_01000, kMsgCloudData) << "Insufficient database info strings";
    if (info.strings[3] != nullptr) {
        // The old text is freed only once the new one exists, so on failure info still owns a
        // valid string.
        KoWChar* normal = cloudNormaliseDatabaseVersion(info.strings[3]);
        if (normal == nullptr)
            return 1;
        ramFreeC(info.strings[3]);
        info.strings[3] = normal;
    }
    // ODBC integers and the fallbacks they give.
    if (readIntegers(r, info.odbcIntegers, 30, "Insufficient ODBC info integers") != 0)
        return 1;
    // Each pair is an index into integers and then one into odbcIntegers. The 23 of the first pair
    // and the 23 of the last are thus different values. A fallback is taken only where the main
    // value is not positive and the ODBC value is.
    const int pairs[4][2] = {{21, 23}, {19, 24}, {17, 25}, {23, 26}};
    for (const auto& p : pairs) {
        if (info.integers[p[0]] <= 0 && info.odbcIntegers[p[1]] > 0)
            info.integers[p[0]] = info.odbcIntegers[p[1]];
    }
    CloudKeys& keys = conn.session.keys;
    // Saved before the possible change below, because setToAllocatedState restores the mode from
    // this copy.
    keys.configuredTransactionMode = keys.transactionMode;
    // Mode 2 holds only if the service set bit 79. A short bit list leaves that bit 0 and so also
    // falls back to mode 0.
    if (keys.transactionMode == 2 && info.bits[79] == 0)
        keys.transactionMode = 0;
    conn.session.errors.productName = info.strings[2];
    return 0;
}

// Login options of the main handle.
int setLoginOptions(CloudTransport& t)
{
    CURL* h = t.curlHandle;
    char* eb = t.curlErrorBuffer;
    // Setting a cookie file switches on libcurl's cookie engine, so cookies set by one answer are
    // sent back with later requests on this handle.
    CURLcode rc = koCurlLib.curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    if (rc != CURLE_OK) {
        t.postError(rc, " Unable to set cookie file.", eb);
        return 1;
    }
    if (t.settings.acceptEncoding[0] != 0 &&
        (rc = koCurlLib.curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, t.settings.acceptEncoding)) != CURLE_OK) {
        t.postError(rc, " Unable to set encoding.", eb);
        return 1;
    }
    if ((rc = koCurlLib.curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 1L)) != CURLE_OK) {
        t.postError(rc, " Unable to set content decoding.", eb);
        return 1;
    }
    // Keeps libcurl from using signals for its time-outs, which matters in a driver that runs
    // inside a multithreaded application.
    if ((rc = koCurlLib.curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L)) != CURLE_OK) {
        t.postError(rc, " Unable to disable signals.", eb);
        return 1;
    }
    // LoginTimeout bounds the TCP connect; without it ConnectionTimeout does.
    const std::int64_t seconds = t.settings.loginTimeout > 0 ? t.settings.loginTimeout : t.settings.connectTimeout;
    // No positive value, or a day and more, becomes 86400 seconds. Passing 0 would not mean
    // unlimited: libcurl would use its own default. A login timeout of 0 with a connect timeout of
    // 30 gives 30.
    const long connectTimeout = seconds > 0 && seconds < 86400 ? static_cast<long>(seconds) : 86400L;
    if ((rc = koCurlLib.curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectTimeout)) != CURLE_OK) {
        t.postError(rc, " Unable to set connect timeout.", eb);
        return 1;
    }
    return 0;
}

// Makes the main handle and base URL; the proxy credentials are in clear
// only while the handle is set up.
int openServiceHandle(CloudConnection& conn)
{
    CloudKeys& keys = conn.session.keys;
    CloudTransport& t = conn.session.transport;
    char* host = cloudToUtf8(keys.hostName);
    if (host == nullptr)
        return 1;
    KoMemoryBuffer user;
    KoMemoryBuffer password;
    char* userText = nullptr;
    char* passwordText = nullptr;
    int rc = 0;
    // The two texts are independent allocations, and a failure sets rc instead of returning, so
    // that the cleanup below runs for whatever was already made.
    if (keys.proxyUser.length() != 0 && (decipher(conn, keys.proxyUser, user) != 0 ||
                                         (userText = cloudToUtf8(user.text())) == nullptr))
        rc = 1;
    if (rc == 0 && keys.proxyPassword.length() != 0 &&
        (decipher(conn, keys.proxyPassword, password) != 0 ||
         (passwordText = cloudToUtf8(password.text())) == nullptr))
        rc = 1;
    if (rc == 0) {
        // The settings borrow the clear texts only for the length of openHandle. They are set back
        // to null before the texts are freed, so no stale pointer remains.
        t.settings.proxyUser = userText;
        t.settings.proxyPassword = passwordText;
        rc = t.openHandle(host, keys.portNumber);
        t.settings.proxyUser = nullptr;
        t.settings.proxyPassword = nullptr;
    }
    // Runs on failure as well. The wipe must precede the release, since the length is found by
    // strlen on the still intact text.
    for (char* p : {userText, passwordText}) {
        if (p != nullptr) {
            std::memset(p, 0, std::strlen(p));
            ramFreeC(p);
        }
    }
    ramFreeC(host);
    return rc;
}

// Tells from the error list alone whether the service refused the protocol version, so it must be
// asked before that list is cleared. Only the last error counts: its native code must be 0 and its
// text must contain the phrase with this exact case.
bool lastErrorIsProtocolMismatch()
{
    KoError* last = KoErrorKeeper::getLastError();
    if (last == nullptr || last->getNativeError() != 0)
        return false;
    const KoWChar* text = last->getErrorTextW();
    static const char word[] = "Protocol mismatch";
    const KoSize n = sizeof word - 1;
    for (KoSize at = 0; text != nullptr && text[at] != 0; ++at) {
        KoSize i = 0;
        // Cannot run past the end of the text: the terminator equals no letter of the word and
        // stops the comparison.
        while (i < n && text[at + i] == static_cast<unsigned char>(word[i]))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

} // namespace

// ---- database information ----------------------------------------------------

void CloudDatabaseInfo::release()
{
    // Clears both arrays for every slot, so it need not know which of the two a slot uses. Nulling
    // the pointers lets it be called repeatedly, as a login and a disconnect both do.
    for (int i = 0; i < 18; ++i) {
        ramFreeC(strings[i]);
        ramFreeC(strings8[i]);
        strings[i] = nullptr;
        strings8[i] = nullptr;
    }
}

// Accepts text that begins with two digits, a dot, two digits, a dot and four digits, such as
// 16.20.0032. Anything may follow the ten units; a shorter text fails at its terminator, before
// anything beyond it is read.
bool validDatabaseVersion(const KoWChar* t)
{
    if (t == nullptr)
        return false;
    for (int i = 0; i < 10; ++i) {
        const bool dot = i == 2 || i == 5;
        if (t[i] == 0 || (dot ? t[i] != '.' : !isDigit(t[i])))
            return false;
    }
    return true;
}

// The looser test for a version at t: one or two digits, a dot, one or two digits, then the end, a
// space or another dot. "7.5" and "7.5.12" match while "7.123" does not. t must not be null.
bool dbVerMatch(const KoWChar* t)
{
    KoSize i = 0;
    if (!isDigit(t[i]))
        return false;
    ++i;
    if (isDigit(t[i]))
        ++i;
    if (t[i] != '.')
        return false;
    ++i;
    if (!isDigit(t[i]))
        return false;
    ++i;
    if (isDigit(t[i]))
        ++i;
    return t[i] == 0 || t[i] == ' ' || t[i] == '.';
}

namespace {

// Moves the caller's pointer past all the digits, and returns 0 without moving when there is none.
std::uint64_t convertDigits(const KoWChar** t)
{
    std::uint64_t v = 0;
    while (isDigit(**t)) {
        // Stops taking digits in once the value reaches 100000000000, so it stays below ten times
        // that and cannot overflow, however long the run. The pointer still passes the surplus
        // digits.
        if (v < 100000000000ULL)
            v = v * 10 + (**t - '0');
        ++*t;
    }
    return v;
}

} // namespace

// Returns a new string that starts with a ten-unit version, or a plain copy if no version is
// found. The caller owns it and frees it with ramFreeC; null means only that memory ran out. text
// must not be null, since its length is taken first.
KoWChar* cloudNormaliseDatabaseVersion(const KoWChar* text)
{
    const KoSize n = strLen(text);
    if (validDatabaseVersion(text)) {
        if (text[10] == 0 || text[10] == ' ')
            return ramAllocStrW(text);
        // The version is followed directly by other text, so a space is put in: "16.20.0032a"
        // becomes "16.20.0032 a". The size n + 2 covers that space and the terminator, which the
        // second copy brings along.
        KoWChar* out = static_cast<KoWChar*>(ramAlloc((n + 2) * sizeof(KoWChar)));
        if (out == nullptr)
            return nullptr;
        std::memcpy(out, text, 10 * sizeof(KoWChar));
        out[10] = ' ';
        std::memcpy(out + 11, text + 10, (n - 10 + 1) * sizeof(KoWChar));
        return out;
    }
    // Takes the first position that matches and puts the version in front of the whole text:
    // "Release 7.5.12" becomes "07.05.0012 Release 7.5.12".
    for (KoSize at = 0; at < n; ++at) {
        if (!dbVerMatch(text + at))
            continue;
        const KoWChar* p = text + at;
        const std::uint64_t major = convertDigits(&p);
        ++p;  // the dot
        const std::uint64_t minor = convertDigits(&p);
        std::uint64_t build = 0;
        if (*p == '.') {
            ++p;
            build = convertDigits(&p);
            // A build of more than four digits would break the fixed width, so 12345 is written as
            // 0000.
            if (build > 9999)
                build = 0;
        }
        char head[64];
        std::snprintf(head, sizeof head, "%02llu.%02llu.%04llu ", static_cast<unsigned long long>(major % 100),
                      static_cast<unsigned long long>(minor % 100), static_cast<unsigned long long>(build));
        const KoSize h = std::strlen(head);
        KoWChar* out = static_cast<KoWChar*>(ramAlloc((h + n + 1) * sizeof(KoWChar)));
        if (out == nullptr)
            return nullptr;
        for (KoSize i = 0; i < h; ++i)
            out[i] = static_cast<unsigned char>(head[i]);
        std::memcpy(out + h, text, (n + 1) * sizeof(KoWChar));
        return out;
    }
    return ramAllocStrW(text);
}

// ---- client time zone ---------------------------------------------------------

namespace {

// tzset rewrites the C library's zone (tzname, timezone, daylight) that is
// read right after it: connections are made on several threads at once.
std::mutex gLocalZoneLock;

// The zone's name from the system's files: /etc/sysconfig/clock, else
// /etc/timezone (Debian among others), else the link /etc/localtime; empty
// when none names it.  Which one named it: 1, 2, 3, or 0.
int zoneFromFiles(char* zone, KoSize size)
{
    zone[0] = 0;
    std::FILE* clock = std::fopen("/etc/sysconfig/clock", "r");
    char line[1024];
    // Goes on past lines that name no zone, and stops at the first ZONE= line that leaves a name
    // after trimming. A line whose opening quote is never closed is skipped.
    while (clock != nullptr && zone[0] == 0 && std::fgets(line, sizeof line, clock) != nullptr) {
        if (std::strncmp(line, "ZONE=", 5) != 0)
            continue;
        const char* v = line + 5;
        if (*v == '"') {
            const char* close = std::strchr(v + 1, '"');
            if (close == nullptr)
                continue;
            std::snprintf(zone, size, "%.*s", static_cast<int>(close - v - 1), v + 1);
        } else {
            std::snprintf(zone, size, "%s", v);
        }
        // fgets keeps the newline, which an unquoted value would otherwise carry into the zone
        // name.
        KoSize len = std::strlen(zone);
        while (len > 0 && (zone[len - 1] == ' ' || zone[len - 1] == '\t' || zone[len - 1] == '\n' ||
                           zone[len - 1] == '\r'))
            zone[--len] = 0;
    }
    if (clock != nullptr)
        std::fclose(clock);
    if (zone[0] != 0)
        return 1;
    {
        std::FILE* f = std::fopen("/etc/timezone", "r");
        if (f != nullptr) {
            if (std::fgets(zone, size, f) == nullptr)
                zone[0] = 0;
            std::fclose(f);
            KoSize len = std::strlen(zone);
            while (len > 0 && (zone[len - 1] == ' ' || zone[len - 1] == '\t' || zone[len - 1] == '\n' ||
                               zone[len - 1] == '\r'))
                zone[--len] = 0;
        }
    }
    if (zone[0] != 0)
        return 2;
    {
        char target[1024];
        // readlink writes no terminator, so one byte is held back for the zero added below.
        const ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            // The name is what follows the zoneinfo directory:
            // "../usr/share/zoneinfo/Europe/Paris" gives "Europe/Paris". The 9 below is the length
            // of "zoneinfo/". A link that leads elsewhere names nothing.
            const char* zoneinfo = std::strstr(target, "zoneinfo/");
            if (zoneinfo != nullptr)
                std::snprintf(zone, size, "%s", zoneinfo + 9);
        }
    }
    return zone[0] != 0 ? 3 : 0;
}

// What the last look at the zone's files found, and which files it was:
// kept between connects while none of them changed (looking costs a stat
// each, where reading them costs an open, a read and a close).
struct FileLook {
    // Absence is a state of its own: two looks at a missing file are equal, and a file that
    // appears later makes them differ.
    bool present = false;
    struct stat seen = {};
    // lstat for the link, stat for the files that are read.
    void take(const char* path, bool link)
    {
        present = (link ? lstat(path, &seen) : stat(path, &seen)) == 0;
        if (!present)
            seen = {};
    }
    bool operator==(const FileLook& o) const
    {
        // Device and inode reveal a file replaced by another, size and modification time an edit
        // in place, and the change time an edit whose modification time was set back.
        return present == o.present &&
               (!present || (seen.st_dev == o.seen.st_dev && seen.st_ino == o.seen.st_ino &&
                             seen.st_size == o.seen.st_size && seen.st_mtim.tv_sec == o.seen.st_mtim.tv_sec &&
                             seen.st_mtim.tv_nsec == o.seen.st_mtim.tv_nsec &&
                             seen.st_ctim.tv_sec == o.seen.st_ctim.tv_sec &&
                             seen.st_ctim.tv_nsec == o.seen.st_ctim.tv_nsec));
    }
};

// link is filled only when source is 0 or 3, the cases in which the link was consulted; with other
// sources it may be out of date and must not be compared.
struct KeptZone {
    bool valid = false;
    int source = 0;  // the file that named the zone, as zoneFromFiles tells
    char name[64] = {};
    FileLook clock, zoneFile, link;
};

// One copy for the whole process, shared by all connections, so it may be touched only under
// gLocalZoneLock.
KeptZone gKeptZone;

// The zone's name from the files, or as they named it last when none of
// them changed since (the caller holds gLocalZoneLock).
void zoneFromKeptFiles(char* zone, KoSize size)
{
    KeptZone& k = gKeptZone;
    FileLook clock, zoneFile, link;
    // The looks are taken before the files are read. If a file changes in between, the older look
    // is what gets kept, and the next connect sees a difference and reads again.
    clock.take("/etc/sysconfig/clock", false);
    zoneFile.take("/etc/timezone", false);
    bool same = k.valid && clock == k.clock && zoneFile == k.zoneFile;
    // The link counts only where the files before it named nothing.
    bool linkTaken = false;
    if (same && (k.source == 0 || k.source == 3)) {
        link.take("/etc/localtime", true);
        linkTaken = true;
        same = link == k.link;
    }
    if (same) {
        std::snprintf(zone, size, "%s", k.name);
        return;
    }
    k.source = zoneFromFiles(zone, size);
    k.clock = clock;
    k.zoneFile = zoneFile;
    if (k.source == 0 || k.source == 3) {
        if (!linkTaken)
            link.take("/etc/localtime", true);
        k.link = link;
    }
    // Only the first 63 bytes of a name are ever used.
    std::snprintf(k.name, sizeof k.name, "%s", zone);
    // Set even when no file named a zone, so that an empty result is also remembered until one of
    // the files changes.
    k.valid = true;
}


} // namespace

// Fills name and offset from the configured text "name" or "name,offset", or from the local system
// when that text is null or empty. The offset is written in milliseconds, with a D after it for
// daylight saving. Returns 1 with an error posted if the offset is malformed or no local name is
// found.
int setClientTimeZone(const KoWChar* text, KoWChar name[64], KoWChar offset[16])
{
    name[0] = 0;
    offset[0] = 0;
    if (text != nullptr && text[0] != 0) {
        KoSize comma = 0;
        while (text[comma] != 0 && text[comma] != ',')
            ++comma;
        const KoSize nameLength = comma < 63 ? comma : 63;
        std::memcpy(name, text, nameLength * sizeof(KoWChar));
        name[nameLength] = 0;
        if (text[comma] == 0)
            return 0;
        // Takes an optional sign, one or two hour digits, an optional colon with one or two minute
        // digits, and an optional D. "-05:30" gives -(18000 + 1800) * 1000 = -19800000, and "+1D"
        // gives 3600000D.
        const KoWChar* p = text + comma + 1;
        bool negative = false;
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
        }
        long hours = 0;
        long minutes = 0;
        bool summer = false;
        bool ok = isDigit(*p);
        for (int i = 0; ok && i < 2 && isDigit(*p); ++i)
            hours = hours * 10 + (*p++ - '0');
        if (ok && *p == ':') {
            ++p;
            ok = isDigit(*p);
            for (int i = 0; ok && i < 2 && isDigit(*p); ++i)
                minutes = minutes * 10 + (*p++ - '0');
        }
        if (ok && (*p == 'D' || *p == 'd')) {
            summer = true;
            ++p;
        }
        // Leftover text is an error, so a third hour digit is refused rather than dropped. A comma
        // with nothing after it fails as well.
        if (!ok || *p != 0) {
            *addOdbcError(ODBC_HY000, kMsgCloudTimeZone) << text;
            return 1;
        }
        char value[32];
        const long long ms = (hours * 3600LL + minutes * 60LL) * 1000LL;
        // The sign is left off for zero, so "-0" gives "0". The longest result, from 99:99 with
        // sign and D, is 11 characters and fits the 16 units of offset.
        std::snprintf(value, sizeof value, "%s%lld%s", negative && ms != 0 ? "-" : "", ms, summer ? "D" : "");
        copyAscii(offset, 16, value);
        return 0;
    }
    // Held to the end of the function, because timezone and daylight are read only after the name
    // has been settled, and zoneFromKeptFiles relies on the same lock.
    std::lock_guard<std::mutex> hold(gLocalZoneLock);
    tzset();
    char zone[1024] = {};
    // A TZ variable that is set wins over the files, as it does for the tzset call above, so name
    // and offset come from the same source.
    const char* tz = std::getenv("TZ");
    if (tz != nullptr && tz[0] != 0)
        std::snprintf(zone, sizeof zone, "%s", tz);
    else
        zoneFromKeptFiles(zone, sizeof zone);
    // The C library's own name comes last.  The offset below is right
    // whichever name is found.
    if (zone[0] == 0 && tzname[0] != nullptr)
        std::snprintf(zone, sizeof zone, "%s", tzname[0]);
    if (zone[0] == 0) {
        *addOdbcError(ODBC_HY000, kMsgCloudNoLocalZone) << "/etc/sysconfig/clock";
        return 1;
    }
    zone[63] = 0;
    copyAscii(name, 64, zone);
    char value[32];
    // timezone counts seconds west of UTC, hence the sign change: one hour east is -3600 there and
    // 3600000 here. daylight tells that the zone has daylight saving rules, not that they apply at
    // this moment.
    std::snprintf(value, sizeof value, "%ld%s", -static_cast<long>(timezone) * 1000L, daylight ? "D" : "");
    copyAscii(offset, 16, value);
    return 0;
}

// ---- login and logout -----------------------------------------------------------

namespace {

// What a login answer brought.
struct LoginAnswer {
    bool ended = false;      // the end token came
    bool errorCame = false;
    bool tokenCame = false;  // a session token is in place
};

// Sends the login request, its credentials masked in the trace and wiped
// from the buffer after.
int sendLoginRequest(CloudConnection& conn, HttpData* buffer)
{
    CloudTransport& t = conn.session.transport;
    KoSize ranges[5];
    if (buildLoginRequest(conn, buffer->request, ranges) != 0)
        return 1;
    // ranges is a local array, so the transport's pointer to it is taken back before this function
    // returns.
    t.traceMaskRanges = ranges;
    // Without a login time-out the transfer time-out bounds the login, so
    // that a service that accepts and never answers cannot hold the connect.
    const std::int64_t loginSeconds = t.settings.loginTimeout > 0 ? t.settings.loginTimeout
                                                                  : static_cast<std::int64_t>(t.settings.wsTimeout);
    const int sent = t.sendPost(buffer, &loginSeconds, 1);
    t.traceMaskRanges = nullptr;
    // Done whether or not the send succeeded. The request is gone afterwards, which is why each
    // retry builds it anew.
    std::memset(buffer->request.request, 0, buffer->request.requestLength);
    return sent != 0 ? 1 : 0;
}

// The session token: kept, or on a re-login (CLOUD_RELOGIN_SAME_SESSION) compared with
// the one kept; a re-login may also be answered without one (length -1).
int readSessionToken(CloudTransport& t, CloudWireReader& r, AnswerTrace& answerTrace, int reloggingIn,
                     bool* tokenCame)
{
    std::int32_t length = 0;
    if (r.readLength(&length) != 0)
        return 1;
    // Masked in the trace whatever becomes of it.
    if (length > 0)
        answerTrace.mask(r.offset(), std::min(static_cast<KoSize>(length), r.remaining()));
    // The length is checked before any byte is taken. Only a re-login to the same session may
    // answer -1, and the token already held then stays in use.
    if (length < 8 || length > 19) {
        if (reloggingIn == CLOUD_RELOGIN_SAME_SESSION && length == -1)
            return 0;
        *addOdbcError(ODBC_HY000, kMsgCloudSessionLength) << length;
        return 1;
    }
    // A token that reaches exactly to the end of the answer is refused too, since at least the end
    // token has to follow it.
    if (static_cast<KoSize>(length) >= r.remaining()) {
        *addOdbcError(ODBC_HY000, kMsgCloudData) << "Session truncated";
        return 1;
    }
    const unsigned char* bytes = nullptr;
    if (r.readBytes(static_cast<KoSize>(length), &bytes) != 0)
        return 1;
    if (reloggingIn == CLOUD_RELOGIN_SAME_SESSION) {
        const char* kept = t.sessionToken();
        // The lengths are compared first, so memcmp never reads beyond the kept token. A different
        // token means another session, and the re-login fails.
        if (std::strlen(kept) != static_cast<KoSize>(length) || std::memcmp(kept, bytes, length) != 0) {
            addOdbcError(ODBC_HY000, kMsgCloudSecondSession);
            return 1;
        }
    } else if (!t.hasSession()) {
        // connectLogon clears the old token before such a login, so the first token of the answer
        // is stored here; another one in the same answer only brings the warning below.
        if (t.setSessionToken(bytes, static_cast<KoSize>(length)) != 0)
            return 1;
        *tokenCame = true;
    } else {
        addOdbcWarning(ODBC_01000, kMsgCloudSecondSession);
    }
    return 0;
}

// The tokens of a login answer, up to its end token.
int readLoginAnswer(CloudConnection& conn, CloudWireReader& r, AnswerTrace& answerTrace, int reloggingIn,
                    LoginAnswer* answer)
{
    CloudKeys& keys = conn.session.keys;
    // Running out of bytes without an end token also returns 0. ended then stays false, and
    // connectLogon reports the incomplete answer after it has dealt with any service error.
    while (!r.atEnd()) {
        unsigned char token = 0;
        if (r.readU8(&token) != 0)
            return 1;
        if (token == CLOUD_END) {
            answer->ended = true;
            if (!r.atEnd() && keys.postExcessResponseWarnings)
                *addOdbcWarning(ODBC_01000, kMsgCloudData) << "Excess login response";
            return 0;
        }
        switch (token) {
        case CLOUD_TOK_SESSION:
            if (readSessionToken(conn.session.transport, r, answerTrace, reloggingIn, &answer->tokenCame) != 0)
                return 1;
            break;
        case CLOUD_TOK_DATABASE_INFO:
            if (readDatabaseInfo(conn, r) != 0)
                return 1;
            break;
        case CLOUD_TOK_ERROR:
        case CLOUD_TOK_WARNING:
            // A nonzero result here ends the reading. An error sent by the service does not: it is
            // noted in errorCame, and the tokens after it are still read.
            if (processError(r, token == CLOUD_TOK_ERROR, &conn.session.errors) != 0)
                return 1;
            answer->errorCame = answer->errorCame || token == CLOUD_TOK_ERROR;
            break;
        case CLOUD_TOK_PROTOCOL: {
            std::int32_t version = 0;
            if (r.readLength(&version) != 0)
                return 1;
            // The service's version replaces ours at once, so the retry test in connectLogon sees
            // this value, as does any later login request.
            keys.protocolVersion = static_cast<std::uint16_t>(version);
            break;
        }
        default:
            // The token byte has already been consumed, so its own position is one before the
            // reader's.
            return cloudPostMalformed("login", "Unknown token", token, r.offset() - 1, r.length());
        }
    }
    return 0;
}

} // namespace

// Logs in on a new handle for a first connect, or on the existing one for a re-login, and repeats
// the request for a 504 or a protocol mismatch. Returns 0 only when the answer was complete,
// carried no error and left a session token in place.
int CloudConnection::connectLogon()
{
    CloudTransport& t = session.transport;
    CloudKeys& keys = session.keys;
    const int reloggingIn = t.reloggingIn;
    // The login's own buffer: the service's preferred sizes are not known yet.
    HttpData* raw = t.makePrivateBuffer(4000, 4096);
    if (raw == nullptr)
        return 1;
    // Passing true makes the guard free the buffer instead of giving it to the pool, which matches
    // makePrivateBuffer.
    LoginBuffer guard(t, raw, true);
    HttpData* buffer = raw;
    // A re-login to the same session keeps its token, because readSessionToken compares the answer
    // with it.
    if (reloggingIn != CLOUD_RELOGIN_SAME_SESSION)
        t.clearSession();
    session.info.release();
    // A retry after a refused TLS version offers one version fewer.
    t.settings.openSslOptions = settings().openSslOptions;
    // Only a first connect opens the handle; the retries reuse it and merely set the action again.
    if (reloggingIn != CLOUD_RETRY_NONE) {
        if (t.setAction(buffer, "login") != 0)
            return 1;
    } else if (openServiceHandle(*this) != 0 || t.setAction(buffer, "login") != 0) {
        return 1;
    }
    // The application's SQL_ATTR_LOGIN_TIMEOUT stands in for a LoginTimeout
    // the connection string does not give.
    if (settings().options[OPT_LoginTimeout].number <= 0 && sessionState().attrLoginTimeout > 0)
        t.settings.loginTimeout = static_cast<std::int64_t>(sessionState().attrLoginTimeout);
    // Has to follow the timeout choice above, since the connect timeout is derived from
    // loginTimeout here.
    if (setLoginOptions(t) != 0)
        return 1;
    // Counts sends, not repeats: with 3, the third 504 in a row ends the login with HYT00; with 0
    // or 1 the first one does.
    std::uint32_t retries504 = t.settings.wsRetryCount;
    bool protocolRetried = false;
    for (;;) {
        if (sendLoginRequest(*this, buffer) != 0)
            return 1;
        // Scoped to one pass of the loop, so the answer of a failed or repeated attempt is traced
        // as well, before the buffer is used again.
        AnswerTrace answerTrace(t, buffer);
        const long status = t.responseCode();
        if (status == 504) {
            if (retries504 <= 1) {
                addOdbcError(ODBC_HYT00, 0);
                return 1;
            }
            --retries504;
            continue;
        }
        if (status != 200 && status != 0) {
            *addOdbcError(ODBC_08S01, kMsgCloudLoginStatus) << static_cast<long long>(status);
            return 1;
        }
        CloudWireReader r(buffer->answer.data(), buffer->answer.length());
        r.setDiagnosticFile(keys.diagnosticFile);
        LoginAnswer answer;
        // On a re-login to the same session the token already held counts, so an answer without
        // one is accepted.
        answer.tokenCame = t.hasSession() && reloggingIn == CLOUD_RELOGIN_SAME_SESSION;
        if (readLoginAnswer(*this, r, answerTrace, reloggingIn, &answer) != 0)
            return 1;
        // Looked at before the missing token and the missing end token, so that the application
        // sees the service's own error and not a consequence of it.
        if (answer.errorCame) {
            // One more try at protocol 10 when the service does not speak ours.
            if (!protocolRetried && keys.protocolVersion > 8 && keys.protocolVersion != 10 &&
                lastErrorIsProtocolMismatch()) {
                // Allows this retry once per login. Versions 9 and 11 are sent again as 10, while
                // 10 itself and anything up to 8 fail straight away.
                protocolRetried = true;
                keys.protocolVersion = 10;
                // Drops the errors of the refused attempt, which would otherwise still be listed
                // after a successful second one.
                KoErrorKeeper::clearCurrentList();
                if (reloggingIn != CLOUD_RELOGIN_SAME_SESSION)
                    t.clearSession();
                continue;
            }
            return 1;
        }
        if (!answer.tokenCame && reloggingIn != CLOUD_RELOGIN_SAME_SESSION) {
            *addOdbcError(ODBC_HY000, kMsgCloudData) << "No session token";
            return 1;
        }
        if (!answer.ended)
            return cloudPostIncomplete("login", r.length());
        break;
    }
    // A cancel from another thread uses its own copy of the new session.
    cancelChannel.noteSession();
    // A re-login runs inside a request that is resent afterwards: the type
    // table of this service is still in place, and asking again from here
    // would nest a second request in the one being retried.
    if (reloggingIn != CLOUD_RETRY_NONE)
        return 0;
    return generateTypeInfo(*this);
}

// Undoes a connect: the cancel channel lets go of the session, the service is logged out, and only
// then are the handles closed. What the connect learned or allocated is released after that.
int CloudConnection::setToAllocatedState()
{
    CloudTransport& t = session.transport;
    cancelChannel.forgetSession();
    // Needs the transport still in working order, so it comes before closeHandles and before the
    // packet log is detached.
    t.logout();
    // The framework closes the packet log after the logout.
    t.packetLog = nullptr;
    t.closeHandles();
    session.info.release();
    // Cleared together with info, whose string 2 it was set from.
    session.errors.productName = nullptr;
    cloudReleaseTypeInfo(*this);
    if (session.keys.freeBuffersOnDisconnect)
        t.freePool();
    // Brings back the mode held before readDatabaseInfo may have lowered it to 0 for a service
    // without bit 79.
    session.keys.transactionMode = session.keys.configuredTransactionMode;
    ramFreeC(session.keys.serviceName);
    ramFreeC(session.keys.proxyHost);
    ramFreeC(session.keys.logonDomain);
    ramFreeC(session.keys.extendedProperties);
    ramFreeC(session.keys.diagnosticFile);
    ramFreeC(session.keys.alternateHost);
    session.keys.alternateHost = nullptr;
    setAttemptHost(nullptr);
    // Nulled after the release so that a second call does not free the same texts again.
    session.keys.serviceName = session.keys.logonDomain = session.keys.extendedProperties = nullptr;
    session.keys.proxyHost = session.keys.diagnosticFile = nullptr;
    session.keys.hostName = nullptr;
    t.settings.proxyHost = nullptr;
    return 0;
}
