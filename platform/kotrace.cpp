// Trace outputs: rolling files, circular memory buffer, and a memory buffer
// emptied into rolling files.
#include "platform/kotrace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "core/convbin.h"
#include "core/komsgno.h"
#include "core/cpconv.h"
#include "core/koerror.h"
#include "core/kostring.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"
#include "platform/kovaluep.h"

namespace {

const KoSize kMaxPathLength = 1024;
const KoSize kBaseNameLimit = 130;  // base name + digits must stay below this
const KoSize kMaxExtLength = 4;
const KoSize kDefaultFileSize = 10485760;
const KoSize kDefaultMemorySize = 1048576;
// kilobytes() turns any count from this value up into the all-ones KoSize instead of multiplying,
// so a huge option acts as "no limit" and cannot wrap round to a small size.
const std::uint64_t kKilobyteCap = (std::uint64_t(1) << 54) - 1;  // times 1024 no longer fits

// "30041 <number>" with text appended.
void postFileError(long number, const char* text1, const char* text2)
{
    KoError* e = addError(KO_MSG_TRACE_FILE);
    if (e == nullptr)
        return;
    *e << number;
    // Callers pass " " as the first text to part the number from a file name: error 13 on
    // "/t/a01.log" gets " " and then the name.
    if (text1 != nullptr)
        e->appendText(reinterpret_cast<const unsigned char*>(text1));
    if (text2 != nullptr)
        e->appendText(reinterpret_cast<const unsigned char*>(text2));
}

// The option string parsed into its pairs.
class TraceOptions {
public:
    explicit TraceOptions(const unsigned char* options)
        : view(options != nullptr ? options : reinterpret_cast<const unsigned char*>("")),
          parser(&view, ';', nullptr, 0)
    {
    }
    int parse() { return parser.initialize(); }

    const KoSubString* value(const char* key)
    {
        return parser.getAttributeValue(reinterpret_cast<const unsigned char*>(key));
    }

    // Absent: 0 and *present 0; a number: 0 and *out; otherwise 1 posted.
    int number(const char* key, std::uint64_t* out, int* present)
    {
        // *present is set before the conversion and *out is left alone when the key is absent.
        // Callers that reuse one variable for several options must therefore test present, as the
        // variable still holds the previous option's number.
        const KoSubString* v = value(key);
        *present = v != nullptr;
        if (v == nullptr)
            return 0;
        // convert() takes its length as an unsigned short. Without this check the cast would cut a
        // value of 65537 characters down to a length of 1 and accept its first digit as the
        // number.
        if (v->length > 0xFFFF) {
            KoError* e = addError(2702);
            if (e != nullptr)
                *e << *v;
            return 1;
        }
        return convert(v->data, static_cast<unsigned short>(v->length), out);
    }

    // A size in KB as bytes; dflt when absent.
    int kilobytes(const char* key, KoSize dflt, KoSize* out)
    {
        std::uint64_t n = 0;
        int present = 0;
        if (number(key, &n, &present) != 0)
            return 1;
        if (!present)
            *out = dflt;
        else
            *out = n >= kKilobyteCap ? ~KoSize(0) : n * 1024;
        return 0;
    }

private:
    // Must stay declared before parser: members are initialised in declaration order, and parser
    // is constructed with the address of view.
    KoSubString view;
    KoValueParser parser;
};

// The first "ODBCTraceFlush=" (any case) with its value replaced by "1" and
// blanks; null when the key is not there or on memory failure (*failed set).
unsigned char* forceFlushOnCall(const unsigned char* options, int* failed)
{
    static const char kKey[] = "ODBCTraceFlush=";
    const KoSize keyLength = sizeof kKey - 1;
    *failed = 0;
    if (options == nullptr)
        return nullptr;
    const KoSize length = std::strlen(reinterpret_cast<const char*>(options));
    KoSize at = 0;
    for (; at + keyLength <= length; ++at)
        if (strncasecmp(reinterpret_cast<const char*>(options) + at, kKey, keyLength) == 0)
            break;
    // The loop ended without a match, which includes options shorter than the key itself.
    if (at + keyLength > length)
        return nullptr;
    const KoSize valueAt = at + keyLength;
    KoSize valueEnd = valueAt;
    while (valueEnd < length && options[valueEnd] != ';')
        ++valueEnd;
    // An empty value grows by the "1"; any other keeps its length.
    unsigned char* copy = static_cast<unsigned char*>(ramAlloc(length + 2));
    if (copy == nullptr) {
        *failed = 1;
        return nullptr;
    }
    // The copy is put together as text up to and including '=', the "1", blanks over the rest of
    // the old value, then the tail with its terminator. "ODBCTraceFlush=25;A=1" becomes
    // "ODBCTraceFlush=1 ;A=1". The caller frees the result.
    unsigned char* p = copy;
    std::memcpy(p, options, valueAt);
    p += valueAt;
    *p++ = '1';
    for (KoSize i = valueAt + 1; i < valueEnd; ++i)
        *p++ = ' ';
    std::memcpy(p, options + valueEnd, length - valueEnd + 1);
    return copy;
}

}  // namespace

// ---------------------------------------------------------------- KoTracing

int KoTracing::write(const unsigned short* text, long length)
{
    if (text == nullptr)
        return 0;
    if (length < 0) {
        length = 0;
        while (text[length] != 0)
            ++length;
    }
    // 3 bytes per unit at most, and a terminator.
    if (static_cast<unsigned long>(length) > (static_cast<unsigned long>(-1) / 2 - 1) / 3) {
        ramAddMemoryError();
        return 1;
    }
    // Three bytes per unit also covers surrogate pairs, whose two units need only four bytes. The
    // check above keeps 3 * length + 1 within a long.
    const long size = 3 * length + 1;
    unsigned char* utf8 = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(size)));
    if (utf8 == nullptr)
        return 1;
    long outLength = 0;
    KoConvertReturn rc = nyUTF16ToUTF8(utf8, size, text, length, &outLength, 0);
    // A line naming the conversion code goes to the trace in place of the text. The result of that
    // write is ignored, because the call returns 1 anyway.
    if (rc != KO_CONVERT_OK) {
        char message[64];
        int n = std::snprintf(message, sizeof message, "UTF16 to UTF8 Conversion failure (%d)\n", static_cast<int>(rc));
        write(reinterpret_cast<const unsigned char*>(message), static_cast<unsigned long>(n));
        ramFreeC(utf8);
        addError(KO_MSG_TRACE_CONVERT);
        return 1;
    }
    // One call for the whole text, since the byte version takes the lock per call; splitting it
    // would let another thread's record in between.
    int result = write(utf8, static_cast<unsigned long>(outLength));
    ramFreeC(utf8);
    return result;
}

// ---------------------------------------------------------------- KoFileTracing

KoFileTracing::~KoFileTracing()
{
    // The stream goes first because closeStream() puts fileName into its error text.
    closeStream();
    ramFreeC(fileName);
}

int KoFileTracing::closeStream()
{
    if (file == nullptr)
        return 0;
    std::FILE* f = file;
    // Cleared before fclose(), because a stream must not be used again after fclose() even when
    // that fails. With file null, a repeated closeStream() does nothing and returns 0.
    file = nullptr;
    if (std::fclose(f) != 0) {
        int err = errno;
        postFileError(err, " ", fileName);
        return 1;
    }
    return 0;
}

int KoFileTracing::open(const unsigned char* options)
{
    TraceOptions opts(options);
    if (opts.parse() != 0)
        return 1;

    KoSectionGuard guard(lock);
    // The old file goes with its name, so a rejected re-open cannot leave a
    // file open whose next rollover would have no name to number.
    int closeFailed = closeStream();
    ramFreeC(fileName);
    fileName = fileNameEnd = counterField = nullptr;
    fileCounter = 0;
    bytesWritten = 0;

    std::uint64_t n = 0;
    int present = 0;
    if (opts.number("ODBCTraceMaxNumFiles", &n, &present) != 0)
        return 1;
    if (present) {
        maxNumFiles = n;
        // The width comes from the text, not the number: "010" means 10 files numbered with three
        // digits.
        counterWidth = opts.value("ODBCTraceMaxNumFiles")->length;
    } else {
        maxNumFiles = 10;
        counterWidth = 2;
    }
    if (opts.number("ODBCTraceFlush", &n, &present) != 0)
        return 1;
    flushMode = present ? static_cast<std::int32_t>(n) : 0;

    const KoSubString* path = opts.value("TraceFile");
    if (path == nullptr) {
        postFileError(0, " No trace file", nullptr);
        return 1;
    }
    const KoSize valueLength = path->length;
    char dir[kMaxPathLength + 1];
    char base[129];
    char ext[kMaxExtLength + 1];
    // Checked before the copy, as dir has room for kMaxPathLength characters and a terminator. The
    // second test needs the split name, so it runs only when the first has passed.
    bool tooLong = valueLength + counterWidth > kMaxPathLength;
    if (!tooLong) {
        std::memcpy(dir, path->data, valueLength);
        dir[valueLength] = 0;
        // From here on dir holds only the directory part. The name is later joined as dir then
        // base with nothing between, so dir has to keep its trailing separator.
        bosParseName(dir, base, sizeof base, ext, sizeof ext, 0);
        // With a two-digit counter a base name of 127 characters passes (129) and one of 128 is
        // refused (130). The 4 in the next test is the room for ".log", which is added when the
        // path has no extension.
        tooLong = std::strlen(base) + counterWidth >= kBaseNameLimit
                  || (ext[0] == 0 && valueLength + counterWidth + 4 > kMaxPathLength);
    }
    if (tooLong) {
        KoError* e = addError(KO_MSG_TRACE_FILE);
        if (e != nullptr) {
            *e << 0L;
            e->appendText(reinterpret_cast<const unsigned char*>(" Trace file too long: "));
            // The option value is known by pointer and length, while appendText() gets no length,
            // so a terminated copy is needed. If that allocation fails, the error is posted
            // without the path.
            unsigned char* shown = static_cast<unsigned char*>(ramAlloc(valueLength + 1));
            if (shown != nullptr) {
                std::memcpy(shown, path->data, valueLength);
                shown[valueLength] = 0;
                e->appendText(shown);
                ramFreeC(shown);
            }
        }
        return 1;
    }
    if (ext[0] == 0)
        std::strcpy(ext, "log");

    const KoSize dirLength = std::strlen(dir);
    const KoSize baseLength = std::strlen(base);
    const KoSize extLength = std::strlen(ext);
    // An upper bound: dir and base together are no longer than the value, and the 2 is for the dot
    // and the terminator. For "/t/a.txt" with two digits it gives 8 + 2 + 3 + 2 = 15, while
    // "/t/a00.txt" needs 11.
    const KoSize size = valueLength + counterWidth + extLength + 2;
    char* name = static_cast<char*>(ramAlloc(size));
    if (name == nullptr)
        return 1;
    char* p = name;
    std::memcpy(p, dir, dirLength);
    p += dirLength;
    std::memcpy(p, base, baseLength);
    p += baseLength;
    counterField = p;
    std::memset(p, '0', counterWidth);
    p += counterWidth;
    *p++ = '.';
    std::memcpy(p, ext, extLength);
    p += extLength;
    *p = 0;
    fileName = name;
    fileNameEnd = name + size;

    if (opts.kilobytes("ODBCTraceMaxFileSize", kDefaultFileSize, &maxFileSize) != 0
        || opts.number("TraceFileOpenAppendMode", &n, &present) != 0) {
        // Without a name openFile() refuses to run, so a rejected option leaves the output closed
        // and later writes do nothing.
        ramFreeC(fileName);
        fileName = fileNameEnd = counterField = nullptr;
        return 1;
    }
    appendMode = present ? n : 0;
    if (opts.number("TraceFileExclusive", &n, &present) != 0) {
        ramFreeC(fileName);
        fileName = fileNameEnd = counterField = nullptr;
        return 1;
    }
    exclusiveCreate = present ? n : 0;
    filesMade = 0;

    // fileCounter is 0 here, so this opens number 1. If only the closing of the previous file
    // failed, the call returns 1 although the new file is open and usable.
    int openFailed = openFile(nullptr);
    return openFailed || closeFailed ? 1 : 0;
}

int KoFileTracing::openFile(int* closeFailed)
{
    int failedClose = closeStream();
    if (closeFailed != nullptr)
        *closeFailed = failedClose;
    if (fileName == nullptr)
        return 1;

    // Counts bytes written since this open; in append mode, what the file already held is not
    // included.
    bytesWritten = 0;
    ++fileCounter;
    if (fileCounter > maxNumFiles) {
        // The digit loop below stops once the number is used up and leaves the places to its left
        // alone. Going from "10" back to 1 without this reset would give "11" instead of "01".
        std::memset(counterField, '0', counterWidth);
        fileCounter = 1;
    }
    // Right-aligned digits; a field narrower than the number keeps its low digits.
    KoSize value = fileCounter;
    for (KoSize i = counterWidth; i > 0 && value != 0; --i) {
        counterField[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }

    // A file already at the name is reused only when it is private to this user.
    int fd = -1;
    // With three files, numbers 1, 2 and 3 are each created with O_EXCL and raise filesMade to 3.
    // After the wrap, 1 is no longer above filesMade, so the existing file is reused.
    const bool fresh = exclusiveCreate != 0 && fileCounter > filesMade;
    if (bosOpenPrivate(fileName, O_WRONLY | (appendMode != 0 ? O_APPEND : O_TRUNC) | (fresh ? O_EXCL : 0), &fd) != 0) {
        postFileError(errno, " ", fileName);
        return 1;
    }
    if (fresh)
        filesMade = fileCounter;
    // fdopen() with "w" does not truncate; O_TRUNC above has already done that. On success the
    // stream owns fd, and fclose() closes both.
    std::FILE* stream = fdopen(fd, appendMode != 0 ? "a" : "w");
    if (stream == nullptr) {
        // Saved first because closing fd may change errno. The :: is needed since the class has a
        // close() of its own.
        int err = errno;
        ::close(fd);
        bosMapError(static_cast<unsigned>(err), fileName);
        postFileError(err, " ", fileName);
        return 1;
    }
    file = stream;
    return 0;
}

int KoFileTracing::write(const unsigned char* data, unsigned long length)
{
    KoSectionGuard guard(lock);
    // With no file open, whether before open(), after close() or after a failed rollover, the
    // record is dropped and the call still succeeds.
    if (file == nullptr)
        return 0;
    int closeFailed = 0;
    // The limit is tested before writing, so a record is never split over two files. At a limit of
    // 1024 with 1000 bytes written, a record of 100 goes to the next file and the count restarts
    // at 100. A record larger than the limit starts a new file and is written there whole.
    if (bytesWritten + length > maxFileSize && openFile(&closeFailed) != 0)
        return 1;
    bytesWritten += length;
    // Cleared so that a short write which sets no error number is posted as 0, not with a leftover
    // value.
    errno = 0;
    if (length != 0 && std::fwrite(data, 1, length, file) != length) {
        postFileError(errno, nullptr, nullptr);
        return 1;
    }
    if (flushMode == 2 && std::fflush(file) != 0) {
        postFileError(errno, nullptr, nullptr);
        return 1;
    }
    // The record is already in the new file here; 1 only reports that the old one failed to close.
    return closeFailed;
}

int KoFileTracing::close()
{
    KoSectionGuard guard(lock);
    int result = closeStream();
    ramFreeC(fileName);
    fileName = fileNameEnd = counterField = nullptr;
    return result;
}

int KoFileTracing::flush()
{
    // Under the lock: a rollover on another thread may close the stream.
    KoSectionGuard guard(lock);
    // Mode 2 has already flushed after each write, and mode 0 leaves flushing to the stream.
    if (flushMode != 1 || file == nullptr)
        return 0;
    errno = 0;
    if (std::fflush(file) != 0) {
        postFileError(errno, nullptr, nullptr);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- KoMemoryTracing

KoMemoryTracing::~KoMemoryTracing()
{
    ramFreeC(buffer);
}

int KoMemoryTracing::open(const unsigned char* options)
{
    TraceOptions opts(options);
    if (opts.parse() != 0)
        return 1;
    KoSectionGuard guard(lock);
    KoSize size = 0;
    // Read before the old buffer is freed, so a bad size option leaves the present buffer in use.
    if (opts.kilobytes("ODBCTraceMemBuffSize", kDefaultMemorySize, &size) != 0)
        return 1;
    ramFreeC(buffer);
    buffer = nullptr;
    bufferSize = 0;
    fillLevel = 0;
    if (size > static_cast<KoSize>(static_cast<std::size_t>(-1))) {
        ramAddMemoryError();
        return 1;
    }
    // A size of 0 still gets one byte, because a null buffer means "not open" to write().
    // bufferSize stays 0, so nothing is stored in it.
    buffer = static_cast<unsigned char*>(ramAlloc(size != 0 ? size : 1));
    if (buffer == nullptr)
        return 1;
    bufferSize = size;
    return 0;
}

int KoMemoryTracing::write(const unsigned char* data, unsigned long length)
{
    KoSectionGuard guard(lock);
    if (buffer == nullptr)
        return 0;
    KoSize count = length;
    // A record is not split at the end of the buffer; it restarts at the front. With size 10 and
    // fill 8, a record of 5 lands in bytes 0 to 4 and fill becomes 5, while bytes 5 to 7 keep
    // older data. A record of 25 is cut to its last 10 bytes.
    if (fillLevel + count > bufferSize) {
        fillLevel = 0;
        if (count > bufferSize) {
            data += count - bufferSize;
            count = bufferSize;
        }
    }
    if (count != 0)
        std::memcpy(buffer + fillLevel, data, static_cast<std::size_t>(count));
    fillLevel += count;
    return 0;
}

// ---------------------------------------------------------------- KoMemFileTracing

KoMemFileTracing::~KoMemFileTracing()
{
    flushAndClose();
}

int KoMemFileTracing::flushAndClose()
{
    // Carries on after a failure so that both parts are released in any case, and returns 0 when
    // there is nothing to release. The buffer must reach the files before either part is closed or
    // deleted.
    int result = 0;
    if (memoryPart != nullptr) {
        if (filePart != nullptr) {
            if (filePart->write(memoryPart->buffer, static_cast<unsigned long>(*memoryFill)) != 0)
                result = 1;
            if (filePart->close() != 0)
                result = 1;
        }
        if (memoryPart->close() != 0)
            result = 1;
        delete memoryPart;
        memoryPart = nullptr;
        // Points into the object just deleted, so it must be cleared along with memoryPart.
        memoryFill = nullptr;
    }
    delete filePart;
    filePart = nullptr;
    return result;
}

int KoMemFileTracing::open(const unsigned char* options)
{
    KoSectionGuard guard(lock);
    if (flushAndClose() != 0)
        return 1;

    // The files are flushed whenever the buffer is emptied into them.
    int copyFailed = 0;
    unsigned char* fileOptions = forceFlushOnCall(options, &copyFailed);
    if (copyFailed)
        return 1;

    memoryPart = new KoMemoryTracing();
    int failed = memoryPart == nullptr || memoryPart->open(options) != 0;
    if (!failed) {
        filePart = new KoFileTracing();
        failed = filePart == nullptr || filePart->open(fileOptions != nullptr ? fileOptions : options) != 0;
    }
    ramFreeC(fileOptions);
    // The parts are deleted directly because flushAndClose() reads through memoryFill, which is
    // set only after both parts have opened.
    if (failed) {
        delete memoryPart;
        delete filePart;
        memoryPart = nullptr;
        filePart = nullptr;
        return 1;
    }
    memoryFill = &memoryPart->fillLevel;
    return 0;
}

int KoMemFileTracing::write(const unsigned char* data, unsigned long length)
{
    KoSectionGuard guard(lock);
    if (memoryPart == nullptr || filePart == nullptr)
        return 0;
    const KoSize size = memoryPart->bufferSize;
    KoSize remaining = length;
    // With size 10 and fill 8, a record of 25 first sends the 8 buffered bytes to the files, then
    // two chunks of 10, and leaves 5 in memory. A record that fills the buffer exactly stays in
    // memory.
    if (*memoryFill + remaining > size) {
        // The flush is tried even if the write failed, and the buffer counts as empty either way.
        // On failure the new record is not stored.
        int failed = filePart->write(memoryPart->buffer, static_cast<unsigned long>(*memoryFill));
        failed |= filePart->flush();
        *memoryFill = 0;
        if (failed)
            return 1;
    }
    // A zero-size buffer keeps nothing: the record goes to the files whole.
    const KoSize chunk = size != 0 ? size : remaining;
    while (remaining > size) {
        if (filePart->write(data, static_cast<unsigned long>(chunk)) != 0 || filePart->flush() != 0)
            return 1;
        data += chunk;
        remaining -= chunk;
    }
    // At most size bytes are left, and they fit behind the current fill. The memory part therefore
    // never restarts here, which would overwrite bytes not yet in the files.
    return memoryPart->write(data, static_cast<unsigned long>(remaining));
}

int KoMemFileTracing::close()
{
    KoSectionGuard guard(lock);
    return flushAndClose();
}

// ---------------------------------------------------------------- KoTracingMgr

KoTracing* KoTracingMgr::getTracing(const unsigned char* options)
{
    TraceOptions opts(options);
    if (opts.parse() != 0)
        return nullptr;
    std::uint64_t mode = 0;
    int present = 0;
    if (opts.number("ODBCTraceMode", &mode, &present) != 0)
        return nullptr;
    // mode is still 0 when the key is absent, and 0 selects the file output, so only present can
    // tell the two cases apart.
    if (!present) {
        addError(KO_MSG_TRACE_MODE_UNKNOWN);
        return nullptr;
    }
    switch (mode) {
    case 0:
        return new KoFileTracing();
    case 1:
        return new KoMemFileTracing();
    case 2:
        return new KoMemoryTracing();
    default:
        addError(KO_MSG_TRACE_MODE_UNKNOWN);
        return nullptr;
    }
}
