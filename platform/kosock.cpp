/*
 * Decides where a socket's traffic log goes and lays out what is written there. setLogging either
 * relies on the sink or opens a numbered file, and log output then passes through write, which
 * drops it when logging is off and prefers the sink to the file. logDataStream turns an event into
 * a header line and hands sent and received bytes to dump. The object closes its own log
 * descriptor but never the sink. Set the sink before setLogging, or a file is created that write
 * then bypasses.
 */
#include "platform/kosock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/kolock.h"
#include "platform/boslfile.h"
#include "platform/kotrace.h"

// "HEX", 45 blanks, a tab, "ASCII", 11 blanks, a tab, "EBCDIC", two line feeds: 74 bytes.
const char kKoSockColumnHeader[] =
    "HEX                                             \tASCII           \tEBCDIC\n\n";

namespace {

constexpr unsigned long kPathLimit = 1024;
// Far beyond any directory a person keeps; a bound so a full directory ends the search.
constexpr unsigned long kMaxLogFileNumber = 1000000;
constexpr unsigned long kBytesPerLine = 16;

// EBCDIC to ASCII for the dump's third column; 0 marks a byte shown as '.'.
struct EbcdicTable {
    unsigned char t[256];
};

constexpr EbcdicTable makeEbcdicTable()
{
    EbcdicTable table{};
    table.t[0x40] = 0x20;
    const unsigned char punct[][2] = {
        {0x4C, 0x3C}, {0x4D, 0x28}, {0x4E, 0x2B}, {0x4F, 0x7C}, {0x50, 0x26}, {0x5A, 0x21}, {0x5B, 0x24},
        {0x5C, 0x2A}, {0x5D, 0x29}, {0x5E, 0x3B}, {0x60, 0x2D}, {0x61, 0x2F}, {0x6B, 0x2C}, {0x6C, 0x25},
        {0x6D, 0x5F}, {0x6E, 0x3E}, {0x6F, 0x3F}, {0x7A, 0x3A}, {0x7B, 0x23}, {0x7C, 0x40}, {0x7D, 0x27},
        {0x7E, 0x3D}, {0x7F, 0x22}, {0xB9, 0x60}};
    for (const auto& p : punct)
        table.t[p[0]] = p[1];
    const unsigned char runs[][3] = {// first EBCDIC, last EBCDIC, first ASCII
                                     {0x81, 0x89, 0x61}, {0x91, 0x99, 0x6A}, {0xA2, 0xA9, 0x73},
                                     {0xC1, 0xC9, 0x41}, {0xD1, 0xD9, 0x4A}, {0xE2, 0xE9, 0x53},
                                     {0xF0, 0xF9, 0x30}};
    // Both ends of a run are included. Each code gets the run's first ASCII value plus its
    // distance from the run's first code, so a run must be consecutive on both sides.
    for (const auto& r : runs)
        for (unsigned e = r[0]; e <= r[1]; ++e)
            table.t[e] = static_cast<unsigned char>(r[2] + (e - r[0]));
    return table;
}

constexpr EbcdicTable kEbcdic = makeEbcdicTable();

// One call may take only part of the data: if 60 of 100 bytes go out, the next round offers the
// other 40. An interrupted call is repeated; any other failure, or a result of 0, drops the rest
// silently, so that a log problem never reaches the transfer.
void writeAll(int fd, const void* data, unsigned long length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        length -= static_cast<unsigned long>(n);
    }
}

} // namespace

unsigned char KoSock::KoEbcdicToAscii(unsigned char byte)
{
    const unsigned char a = kEbcdic.t[byte];
    return a != 0 ? a : 0x2E;
}

KoSockClock KoSock::defaultClock() { return getCurrentDayTimeStampString; }

KoSock::KoSock() : clock(defaultClock()) {}

KoSock::KoSock(KoSock* from, int take)
    : logFile(from->logFile),
      logging(from->logging),
      sink(from->sink),
      logOptions(from->logOptions),
      timeout(from->timeout),
      reportErrors(from->reportErrors),
      connected(from->connected),
      protocolKind(from->protocolKind),
      clock(from->clock)
{
    // After a take the source forgets the descriptor, so its destructor cannot close it under the
    // new object. A duplicate shares the file offset, so output of both objects is appended in
    // turn rather than overwritten. If fcntl fails, its -1 is also the mark for no file.
    if (take)
        from->logFile = -1;
    else if (logFile >= 0)
        logFile = fcntl(logFile, F_DUPFD_CLOEXEC, 0);  // each object closes its own descriptor
}

KoSock::~KoSock() { closeLogFile(); }

void KoSock::closeLogFile()
{
    if (logFile >= 0)
        bosFileClose(logFile);
    logFile = -1;
}

int KoSock::setLogging(unsigned short value)
{
    // Stored before the file is tried, so it stays set when openLogFile fails. write then has no
    // target and does nothing, and another non-zero call tries again.
    logging = value;
    if (value == 0 || sink != nullptr) {
        closeLogFile();
        return 0;
    }
    if (logFile >= 0)
        return 0;
    return openLogFile();
}

// The first free "N.out" of the current directory, taken by exclusive
// creation so that no other file, and no link planted under the name, is
// ever written through.
int KoSock::openLogFile()
{
    char path[kPathLimit];
    bosgtcwd(path, 1, sizeof path);
    // The number goes straight after the directory text, which therefore has to end in a
    // separator. Each round overwrites the previous name from dirLength on: with 0.out and 1.out
    // present, the third round creates 2.out.
    const std::size_t dirLength = std::strlen(path);
    for (unsigned long n = 0; n < kMaxLogFileNumber; ++n) {
        const int len = std::snprintf(path + dirLength, sizeof path - dirLength, "%lu.out", n);
        // snprintf returns the length it needed, so a result equal to the room left already means
        // the name was cut.
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof path - dirLength) {
            path[dirLength] = 0;
            bosMapError(ENAMETOOLONG, path);
            return 1;
        }
        const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            logFile = fd;
            return 0;
        }
        // Only a taken name is worth trying the next number; an error such as a missing permission
        // would come back each time.
        if (errno != EEXIST) {
            bosMapError(static_cast<unsigned>(errno), path);
            return 1;
        }
    }
    path[dirLength] = 0;
    bosMapError(EEXIST, path);
    return 1;
}

void KoSock::write(const void* data, unsigned long length)
{
    if (logging == 0 || length == 0)
        return;
    if (sink != nullptr)
        sink->write(static_cast<const unsigned char*>(data), length);
    else if (logFile >= 0)
        writeAll(logFile, data, length);
}

void KoSock::writeStamp()
{
    // Room for 27 characters and a NUL. The last byte is set again after the call, so strlen stays
    // inside the array whatever the clock wrote there.
    char stamp[28] = {};
    clock(stamp);
    stamp[27] = 0;
    write(stamp, std::strlen(stamp));
}

void KoSock::logMessage(const char* text, int stamp)
{
    if (stamp)
        writeStamp();
    if (text != nullptr)
        write(text, std::strlen(text));
    if (sink != nullptr)
        sink->flush();
}

void KoSock::logMessageWithNum(const char* text, long number, int stamp)
{
    if (stamp)
        writeStamp();
    if (text != nullptr)
        write(text, std::strlen(text));
    char digits[32];
    const int n = std::snprintf(digits, sizeof digits, "%ld\n", number);
    write(digits, static_cast<unsigned long>(n));
    if (sink != nullptr)
        sink->flush();
}

// length and other change meaning with kind: byte counts for transfers, buffer sizes for the
// socket-buffer events. data is used for transfers only. An unknown kind returns before a stamp is
// written, so no stamp is left without its message.
void KoSock::logDataStream(const unsigned char* data, unsigned long length, int kind, long other)
{
    if (logging == 0)
        return;
    const int suppressedBy = kind == KO_SOCKLOG_SENT ? KO_SOCKLOG_NO_WRITES : KO_SOCKLOG_NO_READS;
    if (logOptions & suppressedBy)
        return;
    char line[256];
    int n;
    switch (kind) {
    case KO_SOCKLOG_SENT:
        n = std::snprintf(line, sizeof line, "Sending %lu bytes\n", length);
        break;
    case KO_SOCKLOG_RECEIVED:
        n = std::snprintf(line, sizeof line, "Reading %lu bytes (requested %ld)\n", length, other);
        break;
    case KO_SOCKLOG_RCVBUF_CHANGED:
        n = std::snprintf(line, sizeof line, "Changed SO_RCVBUF from %lu to %ld\n", length, other);
        break;
    case KO_SOCKLOG_RCVBUF_FAILED:
        n = std::snprintf(line, sizeof line, "Failed to change SO_RCVBUF from %lu to %ld\n", length, other);
        break;
    case KO_SOCKLOG_RCVBUF_IS:
        n = std::snprintf(line, sizeof line, "SO_RCVBUF is %lu\n", length);
        break;
    case KO_SOCKLOG_SNDBUF_CHANGED:
        n = std::snprintf(line, sizeof line, "Changed SO_SNDBUF from %lu to %ld\n", length, other);
        break;
    case KO_SOCKLOG_SNDBUF_FAILED:
        n = std::snprintf(line, sizeof line, "Failed to change SO_SNDBUF from %lu to %ld\n", length, other);
        break;
    case KO_SOCKLOG_SNDBUF_IS:
        n = std::snprintf(line, sizeof line, "SO_SNDBUF is %lu\n", length);
        break;
    case KO_SOCKLOG_RCVBUF_DESIRED:
        n = std::snprintf(line, sizeof line, "%lu desired, SO_RCVBUF is %ld, \n", length, other);
        break;
    case KO_SOCKLOG_SNDBUF_DESIRED:
        n = std::snprintf(line, sizeof line, "%lu desired. SO_SNDBUF is %ld\n", length, other);
        break;
    default:
        return;
    }
    if (logOptions & KO_SOCKLOG_TIMESTAMP)
        writeStamp();
    write(line, static_cast<unsigned long>(n));
    switch (kind) {
    case KO_SOCKLOG_SENT:
    case KO_SOCKLOG_RECEIVED:
        // The bit is tested on its own: a logging value of 1 gives header and dump, 2 or 3 the
        // header alone.
        if ((logging & KO_SOCKLOG_HEADERS_ONLY) == 0)
            dump(data, length);
        break;
    case KO_SOCKLOG_SNDBUF_CHANGED:
    case KO_SOCKLOG_SNDBUF_IS:
    case KO_SOCKLOG_SNDBUF_DESIRED:
        write(kKoSockColumnHeader, sizeof kKoSockColumnHeader - 1);
        break;
    default:
        break;
    }
}

void KoSock::dump(const unsigned char* data, unsigned long length)
{
    if (data == nullptr)
        length = 0;
    // The filter sees the whole block before it is cut into lines, so it can mask a secret that
    // spans two of them. Its result is read for the full length.
    if (dumpFilter != nullptr && length > 0) {
        const unsigned char* shown = dumpFilter(dumpContext, data, length);
        if (shown != nullptr)
            data = shown;
    }
    // 16 x "XX " + tab + 16 + tab + 16 + line feed
    char line[kBytesPerLine * 5 + 3];
    // A short last line is padded to keep the columns aligned: for 20 bytes, the second line holds
    // 4 hex groups, 36 blanks in place of the other 12, and 12 blanks at the end of each text
    // column.
    for (unsigned long off = 0; off < length; off += kBytesPerLine) {
        char* p = line;
        for (unsigned long i = 0; i < kBytesPerLine; ++i) {
            if (off + i < length) {
                static const char hex[] = "0123456789ABCDEF";
                const unsigned char b = data[off + i];
                *p++ = hex[b >> 4];
                *p++ = hex[b & 0xF];
                *p++ = ' ';
            } else {
                *p++ = ' ';
                *p++ = ' ';
                *p++ = ' ';
            }
        }
        *p++ = '\t';
        for (unsigned long i = 0; i < kBytesPerLine; ++i) {
            if (off + i < length) {
                const unsigned char b = data[off + i];
                *p++ = b >= 0x20 && b <= 0x7F ? static_cast<char>(b) : '.';
            } else {
                *p++ = ' ';
            }
        }
        *p++ = '\t';
        for (unsigned long i = 0; i < kBytesPerLine; ++i)
            *p++ = off + i < length ? static_cast<char>(KoEbcdicToAscii(data[off + i])) : ' ';
        *p++ = '\n';
        write(line, static_cast<unsigned long>(p - line));
    }
    write("\n", 1);
    if (sink != nullptr)
        sink->flush();
}
