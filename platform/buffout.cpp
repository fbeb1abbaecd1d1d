/*
 * Opens, writes, flushes and closes stdio streams, returning 0 for success and 1 for failure. The
 * UTF-16 open converts path and mode and hands them to the 8-bit open, which treats writing modes
 * differently from the rest. The UTF-16 write passes its units on as they are or converts them to
 * UTF-8 first; both ways end in the plain buffwrite. After a failed open the caller's stream
 * pointer is null.
 */
#include "platform/buffout.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"

namespace {

constexpr unsigned long kNameBytes = 1024;

// UTF-16 name to UTF-8 in a buffer of kNameBytes; false (2737 posted) when it
// cannot be converted or does not fit: a cut name would open another file.
bool nameToUtf8(const KoWChar* text, char* out)
{
    if (text == nullptr) {
        addError(KO_MSG_CONVERSION_FAILED);
        return false;
    }
    // One byte more than the limit, so that a cut shows. The conversion returns 1024 both for a
    // name of that length and for one it had to shorten, and both are refused below. The longest
    // accepted name has 1023 bytes.
    char wide[kNameBytes + 1];
    const long n = koGetUTF8StrFromUTF16Str(text, wide, sizeof wide);
    if (n < 0) {
        // The conversion posted why; a cut name is only a warning there, but here it fails the open.
        if (KoErrorKeeper::getLastErrorNumber() != KO_MSG_CONVERSION_FAILED)
            addError(KO_MSG_CONVERSION_FAILED);
        return false;
    }
    if (static_cast<unsigned long>(n) >= kNameBytes) {
        addError(KO_MSG_CONVERSION_FAILED);
        return false;
    }
    std::memcpy(out, wide, static_cast<std::size_t>(n) + 1);
    return true;
}

}  // namespace

int buffopen(std::FILE** stream, const char* path, const char* mode)
{
    *stream = nullptr;
    if (mode != nullptr && (mode[0] == 'w' || mode[0] == 'a')) {
        // Files this opener creates are private, and never reached through a link.
        const bool update = std::strchr(mode, '+') != nullptr;
        // The mode letters become open flags: "w+" gives O_RDWR with O_TRUNC, and "ax" gives
        // O_WRONLY with O_APPEND and O_EXCL.
        int flags = (update ? O_RDWR : O_WRONLY) | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
        if (std::strchr(mode, 'x') != nullptr)
            flags |= O_EXCL;
        int fd = -1;
        // Devices such as /dev/null stay writable as they are.
        if (bosOpenPrivate(path, flags, &fd, true) != 0)
            return 1;
        // The mode is rebuilt without its other letters. An "x" has done its work once the
        // descriptor is open.
        const char* plain = mode[0] == 'a' ? (update ? "a+" : "a") : (update ? "w+" : "w");
        std::FILE* f = fdopen(fd, plain);
        if (f == nullptr) {
            // Saved first, because close may change errno. The descriptor still belongs to this
            // function when fdopen fails.
            const int err = errno;
            close(fd);
            bosMapError(static_cast<unsigned>(err), path);
            return 1;
        }
        *stream = f;
        return 0;
    }
    std::FILE* f = fopen64(path, mode);
    if (f == nullptr) {
        bosMapError(static_cast<unsigned>(errno), path);
        return 1;
    }
    *stream = f;
    return 0;
}

int buffopen(std::FILE** stream, const KoWChar* path, const KoWChar* mode)
{
    *stream = nullptr;
    char path8[kNameBytes];
    char mode8[kNameBytes];
    if (!nameToUtf8(path, path8) || !nameToUtf8(mode, mode8))
        return 1;
    return buffopen(stream, path8, mode8);
}

int buffwrite(std::FILE* stream, const void* data, KoSize size, KoSize count)
{
    if (stream == nullptr) {
        addError(KO_MSG_NO_FILE_TO_WRITE);
        return 1;
    }
    if (size == 0 || count == 0)
        return 0;
    const int savedErrno = errno;
    // Cleared so that an old value cannot be reported as the cause of a short write. A successful
    // call puts the caller's value back.
    errno = 0;
    const std::size_t written = std::fwrite(data, static_cast<std::size_t>(size), static_cast<std::size_t>(count), stream);
    if (written >= count) {
        errno = savedErrno;
        return 0;
    }
    // A write that stopped partway, say after 4 of 10 items, reports the system's error number.
    // One that wrote no item gets its own message.
    if (written > 0)
        *addError(KO_MSG_OS_ERROR) << errno;
    else
        *addError(KO_MSG_NOTHING_WRITTEN) << "";
    return 1;
}

int buffwrite(std::FILE* stream, const KoWChar* text, KoSize size, KoSize count, int toUTF8)
{
    if (stream == nullptr) {
        addError(KO_MSG_NO_FILE_TO_WRITE);
        return 1;
    }
    if (size == 0 || count == 0)
        return 0;
    if (!toUTF8)
        return buffwrite(stream, static_cast<const void*>(text), size, count);

    // Never read past count units, even when the text is not terminated there.
    KoSize units = 0;
    while (units < count && text[units] != 0)
        ++units;
    // Keeps the capacity below within int: the largest accepted count, 536870911, gives
    // 2147483645.
    if (units > static_cast<KoSize>(INT32_MAX / 4)) {
        addError(KO_MSG_CONVERSION_FAILED);
        return 1;
    }
    // Four bytes per unit is more than UTF-8 needs, as a single unit takes at most three and a
    // surrogate pair four for its two. The extra byte leaves room for a terminator.
    const int capacity = static_cast<int>(4 * units + 1);
    char* utf8 = static_cast<char*>(ramAlloc(static_cast<KoSize>(capacity)));
    if (utf8 == nullptr)
        return 1;
    // The converter gets the addresses of dest and src, so utf8 itself keeps the start of the
    // block for writing and freeing.
    char* dest = utf8;
    const unsigned short* src = text;
    int length = 0;
    int status = 0;
    ConvUTF16ToUTF8(&dest, capacity, &length, &src, static_cast<int>(units), &status);
    int rc;
    if (status > 0 || length <= 0) {
        addError(KO_MSG_CONVERSION_FAILED);
        rc = 1;
    } else {
        rc = buffwrite(stream, utf8, size, static_cast<KoSize>(length) / size);
    }
    ramFreeC(utf8);
    return rc;
}

int bufflush(std::FILE* stream)
{
    if (stream == nullptr) {
        addError(KO_MSG_NO_FILE_TO_WRITE);
        return 1;
    }
    if (std::fflush(stream) != 0) {
        *addError(KO_MSG_OS_ERROR) << errno;
        return 1;
    }
    return 0;
}

// fclose writes out what is still buffered, so a failure here can mean lost data. The stream must
// not be used again after either result.
int buffclose(std::FILE* stream)
{
    if (stream == nullptr || std::fclose(stream) != 0) {
        addError(KO_MSG_BAD_FILE_HANDLE);
        return 1;
    }
    return 0;
}
