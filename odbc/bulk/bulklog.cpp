/*
 * Formats the log of a bulk run in small stack buffers and appends the pieces to a file
 * descriptor. The header function reads the clock and leaves the rest to the variant that takes a
 * time, which also hands the line back to the caller. Diagnostics and row counts are written by
 * separate calls that share no state, so the order of the log is the order in which the caller
 * makes them.
 */
#include "odbc/bulk/bulklog.h"

#include <cstdio>
#include <cstring>

#include "core/koerror.h"
#include "platform/boslfile.h"

namespace {

// Zero-padded decimal of v in width characters, asterisks when it is wider.
void putField(char* out, unsigned v, int width)
{
    char digits[12];
    const int n = std::snprintf(digits, sizeof digits, "%0*u", width, v);
    // The width pads but does not cut, so another count means that the value is too wide: 12345 in
    // width 4 becomes "****". The field keeps its width and the text after it does not move.
    if (n != width) {
        std::memset(out, '*', static_cast<size_t>(width));
        return;
    }
    // Copies without the terminator, since the field lies inside a longer text that the caller
    // terminates.
    std::memcpy(out, digits, static_cast<size_t>(width));
}

int writeText(int fd, const char* text, KoSize length)
{
    return bosFileWrite(fd, -1, text, static_cast<unsigned long>(length));
}

} // namespace

void bulkFormatDateTime(const os_time& t, char out[20])
{
    putField(out, t.year, 4);
    out[4] = '-';
    putField(out + 5, t.month, 2);
    out[7] = '-';
    putField(out + 8, t.day, 2);
    out[10] = ' ';
    putField(out + 11, t.hour, 2);
    out[13] = ':';
    putField(out + 14, t.minute, 2);
    out[16] = ':';
    putField(out + 17, t.second, 2);
    out[19] = 0;
}

int writeBulkHeaderAt(int fd, char* buffer, KoSize size, KoSize* length, int mode, const os_time& now)
{
    char stamp[20];
    bulkFormatDateTime(now, stamp);
    char line[128];
    const int n = std::snprintf(line, sizeof line, "/*-----%s Started: %s------------------------------*/\n",
                                mode != 0 ? "Load" : "Export", stamp);
    KoSize built = static_cast<KoSize>(n);
    // Cuts the line to the buffer, and with it the reported length, even when buffer is null.
    if (built > size)
        built = size;
    if (buffer != nullptr && size > 0) {
        std::memcpy(buffer, line, built);
        // A line that fills the buffer exactly has no terminator, so a caller must then rely on
        // the length.
        if (built < size)
            buffer[built] = 0;
    }
    if (length != nullptr)
        *length = built;
    if (fd == 0 || buffer == nullptr)
        return 0;
    return writeText(fd, buffer, built);
}

int writeBulkHeader(int fd, char* buffer, KoSize size, KoSize* length, int mode)
{
    os_time now{};
    bosdate(&now);
    return writeBulkHeaderAt(fd, buffer, size, length, mode, now);
}

void logErrors(int fd, KoSize first, KoErrorList* list)
{
    if (fd == 0 || list == nullptr)
        return;
    // There is no return after this line: records collected before memory ran out still follow.
    if (list->isOutOfMemory()) {
        const unsigned char* text = list->getMemoryError()->getErrorText();
        writeText(fd, "*!*!*", 5);
        if (text != nullptr)
            writeText(fd, reinterpret_cast<const char*>(text), std::strlen(reinterpret_cast<const char*>(text)));
        writeText(fd, "\n", 1);
    }
    // Starting at first lets a caller pass over the records at the front of the list, such as
    // those it has already logged.
    for (KoSize i = first; i < list->getCount(); ++i) {
        KoError* record = list->getErrorAt(i);
        char piece[64];
        int n = std::snprintf(piece, sizeof piece, "Row: %lld", static_cast<long long>(record->row));
        writeText(fd, piece, static_cast<KoSize>(n));
        n = std::snprintf(piece, sizeof piece, "; column: %lld", static_cast<long long>(record->column));
        writeText(fd, piece, static_cast<KoSize>(n));
        if (record->isWarning())
            writeText(fd, "; warning: ", 11);
        else
            writeText(fd, "; error: ", 9);
        const unsigned char* text = record->getErrorText();
        if (text != nullptr)
            writeText(fd, reinterpret_cast<const char*>(text), std::strlen(reinterpret_cast<const char*>(text)));
        writeText(fd, "\n", 1);
    }
}

int writeLogInfo(int fd, std::int64_t rowsRead, std::int64_t rowsDone, int mode)
{
    if (fd == 0)
        return 0;
    const bool exportMode = mode == 0;
    const char* labels[3] = {exportMode ? "Number of rows read:\t\t" : "Number of rows read:\t",
                             exportMode ? "Number of rows exported:\t" : "Number of rows loaded:\t",
                             exportMode ? "Number of failed rows:\t\t" : "Number of failed rows:\t"};
    // Failed rows are not counted but derived: 100 read and 97 done give 3.
    const std::int64_t counts[3] = {rowsRead, rowsDone, rowsRead - rowsDone};
    for (int i = 0; i < 3; ++i) {
        char line[256];
        // The newline at both ends leaves an empty line between the entries.
        const int n = std::snprintf(line, sizeof line, "\n%s%lld\n", labels[i], static_cast<long long>(counts[i]));
        if (writeText(fd, line, static_cast<KoSize>(n)) != 0)
            return 1;
    }
    return 0;
}
