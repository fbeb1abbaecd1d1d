// The scanning side of BulkLoadFile: values, rows and the discard file.
//
// Two read buffers hold consecutive blocks of the data file: whenever the
// current buffer is full, the other one holds the block after it, so a
// look past the end of the current buffer never needs a read.  A value is
// handed out in place; before a block read overwrites the buffer that holds
// the value just handed out, the value moves to the work buffer.
#include "core/cpconv.h"
#include "odbc/bulk/loadfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "odbc/bulk/bulklog.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "odbc/bulk/bulkmsgno.h"
#include "odbc/diag/baseerr.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"

namespace {

// Both values lie above the largest Unicode code point, 0x10FFFF, so neither can equal a byte or a
// 16-bit unit. A comparison with a delimiter, a quote or a marker character therefore simply fails
// for them.
const unsigned kEnd = 0x110000;      // no more data
const unsigned kUnknown = 0x110001;  // beyond the loaded blocks
const KoSize kCopyBufferSize = 65536;
const KoSize kMaxLobName = 1024;
// The two spellings are compared position by position, so a mixed-case marker such as "{Nx LobFile
// " matches too.
const char kMarkerUpper[] = "{NX LOBFILE ";
const char kMarkerLower[] = "{nx lobfile ";
// Counts the opening brace and both blanks, but not the terminating zero of the array.
const KoSize kMarkerLength = 12;

// What the scan stands in between two calls. kNone means the next unit belongs to a new field; the
// other kinds tell readColumn which piece function continues the value and abandonValue how to
// pass over the rest of it.
enum ValueKind { kNone, kUnquoted, kQuoted, kLob };
// The verdict on an unquoted value that reaches the end of a full buffer: it goes on, it ends, it
// ends and its last unit is the carriage return of a split CR LF, or the loaded blocks hold
// nothing but blanks and cannot tell.
enum Ahead { kContinues, kEnds, kEndsDropCr, kUndecided };

// An unquoted value of a column with one of these types loses a leading 0x or 0X in readColumn.
bool isBinaryType(int t) { return t == -2 || t == -3 || t == -4; }

} // namespace

namespace {

// The index counts units, not bytes. Wide units are already in the machine's order because
// bosFileRead swapped them, and memcpy reads them without asking for an aligned buffer.
inline unsigned unitAt(const unsigned char* b, KoSize i, bool wide)
{
    if (!wide)
        return b[i];
    std::uint16_t u;
    std::memcpy(&u, b + 2 * i, 2);
    return u;
}

} // namespace

// The scan engine; a nested class, so it reaches the reader's state.
struct BulkLoadFile::ScanState {
    explicit ScanState(BulkLoadFile& reader) : r(reader) {}

    BulkLoadFile& r;
    // These point at the reader's bufferA and bufferB, which own the memory; the destructor here
    // frees just the held blanks.
    unsigned char* buf[2] = {nullptr, nullptr};
    // A fill below fullCount marks the last block of the data. The end tests in peek, ahead and
    // judgeAhead rest on this, so a short fill must not stand for anything else.
    KoSize fill[2] = {0, 0};           // units
    // Lets ahead and judgeAhead check that the other buffer really holds the block after the
    // current one, and lets setFileOffset reuse what is loaded.
    std::int64_t block[2] = {-1, -1};  // block number held, -1 none
    int cur = 0;
    KoSize pos = 0;  // units
    // Units taken by the byte-order mark: 1 for UTF-16, 3 for UTF-8, else 0. setFileOffset does
    // not go below it in block 0.
    KoSize dataStart = 0;
    bool wide = false;
    KoSize unitBytes = 1;
    // Spares the seek when blocks are read in sequence. Code that moves the data descriptor by
    // another way must set it to -1, or the next block would come from the wrong place.
    std::int64_t filePos = 0;  // where the descriptor stands, -1 unknown
    // The value in progress.
    ValueKind kind = kNone;
    // Set when the first quote was the last unit of a buffer and has been handed out. The second
    // one opens the next buffer and must be passed, or it would be taken for the closing quote.
    bool skipQuote = false;  // a doubled quote straddled the boundary
    // One byte of the LOB file was read past the piece handed out; it waits at
    // lobBuffer[bufferBytes] for the next piece.
    bool lobCarry = false;
    std::int64_t lobPage = 0;
    // The value handed out while the scan goes on behind it.
    const unsigned char* pending = nullptr;
    // In bytes, unlike the positions and fills around it.
    KoSize pendingBytes = 0;
    // Copy of the current row to the discard file while it is read.
    bool copying = false;
    // First unit of the current buffer not yet copied; nextBuffer writes from here to the fill and
    // starts again at 0 in the next buffer.
    KoSize copyFrom = 0;
    // Set by fieldStart and cleared by endRow. It tells endData that a row without a record
    // delimiter is open although the column number is still 1.
    bool rowHasField = false;
    std::int64_t readBlock = 0;  // next block of read()
    // Blanks at the end of a piece whose fate the loaded blocks cannot
    // tell: trailing when a delimiter follows them, else part of the value.
    unsigned char* held = nullptr;
    KoSize heldUnits = 0;
    // Stays 0 while blanks are collected; heldPiece advances it when the blanks turn out to belong
    // to the value and go out in pieces.
    KoSize heldFrom = 0;      // units already handed out
    KoSize heldCapacity = 0;  // bytes

    ~ScanState() { ramFreeC(held); }

    // Appends units [from, to) of a buffer to the held blanks. They need a copy of their own
    // because the buffer they sit in is overwritten while the scan looks for what follows them.
    int hold(int b, KoSize from, KoSize to)
    {
        if (to == from)
            return 0;
        const KoSize need = (heldUnits + to - from) * unitBytes;
        if (need > heldCapacity) {
            // Twice the need, so a run of blanks over many blocks is not copied again for each
            // block.
            const KoSize capacity = need * 2;
            unsigned char* grown = static_cast<unsigned char*>(ramAlloc(capacity));
            if (grown == nullptr)
                return 1;
            if (heldUnits > 0)
                std::memcpy(grown, held, heldUnits * unitBytes);
            // Freed after the copy, and on a failed allocation the old memory stays in place with
            // its contents.
            ramFreeC(held);
            held = grown;
            heldCapacity = capacity;
        }
        std::memcpy(held + heldUnits * unitBytes, buf[b] + from * unitBytes, (to - from) * unitBytes);
        heldUnits += to - from;
        return 0;
    }

    unsigned at(int b, KoSize i) const { return unitAt(buf[b], i, wide); }
    // fullCount is in units, as the fill is: with 1024-byte buffers 1024 for single-byte data and
    // 512 for UTF-16.
    bool full(int b) const { return fill[b] == r.fullCount; }
    std::int64_t offset() const
    {
        // A byte offset in the data file, byte-order mark included. With 1024-byte buffers, UTF-16
        // data, block 2 and pos 10 it is 2 * 1024 + 10 * 2 = 2068.
        return block[cur] < 0 ? 0
                               : block[cur] * static_cast<std::int64_t>(r.bufferBytes) +
                                     static_cast<std::int64_t>(pos * unitBytes);
    }
    int formatError() const { return formatErrorAt(offset()); }
    int formatErrorAt(std::int64_t at) const
    {
        // The result is 1 whether or not the error record could be made, so callers can return
        // this call directly.
        KoError* e = addOdbcError(ODBC_HY000, KO_MSG_BULK_DATA_FORMAT);
        if (e == nullptr)
            return 1;
        *e << static_cast<unsigned long long>(at < 0 ? 0 : at);
        if (r.dataNameW != nullptr) {
            KoSize n = 0;
            while (r.dataNameW[n] != 0)
                ++n;
            *e << KoSubStringW(r.dataNameW, n);
        } else {
            *e << (r.dataName8 != nullptr ? r.dataName8 : "");
        }
        return 1;
    }
    bool blank(unsigned c) const
    {
        // A tab stops being a blank once it serves as a delimiter; otherwise the blank loops would
        // swallow the ends of fields in tab-separated data.
        return c == ' ' || (c == '\t' && r.fieldDelimiter != '\t' && r.recordDelimiter != '\t');
    }
    // With the default delimiter just the line feed ends the record here. A carriage return before
    // it is handled where a value ends, in finishValue, unquotedPiece and judgeAhead.
    bool recordEnd(unsigned c) const { return r.recordDelimiter != 0 ? c == r.recordDelimiter : c == '\n'; }
    bool terminator(unsigned c) const { return c == r.fieldDelimiter || recordEnd(c); }

    int loadBlock(int b, std::int64_t number)
    {
        KoSize count = 0;
        // Cleared before the read, so that a failed read leaves the buffer marked as empty and not
        // as holding its former block.
        fill[b] = 0;
        block[b] = -1;
        if (r.bosFileRead(r.dataFd, number * static_cast<std::int64_t>(r.bufferBytes), buf[b], &count) != 0)
            return 1;
        fill[b] = count;
        block[b] = number;
        return 0;
    }

    // Appends units of a read buffer to the discard file in the file's own
    // byte order.
    int appendUnits(const unsigned char* p, KoSize units)
    {
        // Without a discard file copying is a successful no-op, and the callers need no test of
        // their own.
        if (r.discardFd == 0 || units == 0)
            return 0;
        const KoSize bytes = units * unitBytes;
        // Buffers hold UTF-16 in the machine's order. Big-endian data must be turned back before
        // it is written, or the discard file would mix two byte orders with the rows
        // writeRowToDiscard copies raw.
        if (!(wide && r.swap))
            return bosFileWrite(r.discardFd, -1, p, static_cast<unsigned long>(bytes));
        if (r.copyBuffer == nullptr) {
            r.copyBuffer = static_cast<unsigned char*>(ramAlloc(kCopyBufferSize));
            if (r.copyBuffer == nullptr)
                return 1;
        }
        // Both the byte count and the chunk size are even, so a unit is not split between two
        // chunks.
        for (KoSize done = 0; done < bytes;) {
            const KoSize n = bytes - done < kCopyBufferSize ? bytes - done : kCopyBufferSize;
            for (KoSize i = 0; i < n; i += 2) {
                r.copyBuffer[i] = p[done + i + 1];
                r.copyBuffer[i + 1] = p[done + i];
            }
            if (bosFileWrite(r.discardFd, -1, r.copyBuffer, static_cast<unsigned long>(n)) != 0)
                return 1;
            done += n;
        }
        return 0;
    }

    // Moves on to the other buffer once the current one is used up; the
    // block after it is read into the buffer left when the other is full.
    // Only called with pos at the fill of a full buffer.
    int nextBuffer()
    {
        const int left = cur;
        // The part of the row in the buffer being left must go to the discard file now, since the
        // load below may overwrite it.
        if (copying) {
            if (appendUnits(buf[left] + copyFrom * unitBytes, fill[left] - copyFrom) != 0)
                return 1;
            copyFrom = 0;
        }
        cur = 1 - cur;
        pos = 0;
        // A short current buffer is the last block, so nothing follows it. The buffer just left
        // keeps its contents, and a pending value in it needs no move.
        if (!full(cur))
            return 0;
        // finishValue can get here while the finished value still lies in the buffer about to be
        // overwritten. It fits the work buffer because a piece is no longer than one read buffer,
        // and from then on pending points outside both read buffers.
        if (pending != nullptr && pending >= buf[left] && pending < buf[left] + r.bufferBytes) {
            std::memmove(r.workBuffer, pending, pendingBytes);
            pending = r.workBuffer;
        }
        // Restores the rule that a full current buffer has the next block beside it. Leaving block
        // 2 for block 3, for example, loads block 4 over block 2.
        return loadBlock(left, block[cur] + 1);
    }

    // The unit at the scan position, moving to the next buffer when needed;
    // kEnd at the end of the data.
    int peek(unsigned* c)
    {
        // A loop, since the next buffer can be empty. With 1024-byte buffers a file of 2048 bytes
        // has two full blocks and a third with fill 0; the scan moves into that one and then
        // reports kEnd.
        while (pos >= fill[cur]) {
            if (!full(cur) || fill[cur] == 0) {
                *c = kEnd;
                return 0;
            }
            if (nextBuffer() != 0)
                return 1;
        }
        *c = at(cur, pos);
        return 0;
    }

    // The unit k places after the scan position without any read.
    unsigned ahead(KoSize k) const
    {
        // Look-ahead leaves pos and the buffers alone. At pos 1023 of a full 1024-unit buffer,
        // ahead(1) gives j = 0, the first unit of the other buffer.
        if (pos + k < fill[cur])
            return at(cur, pos + k);
        if (!full(cur))
            return kEnd;
        const KoSize j = pos + k - fill[cur];
        const int other = 1 - cur;
        // The other buffer may still hold an older block; its contents must not be taken for what
        // follows.
        if (block[other] != block[cur] + 1)
            return kUnknown;
        if (j < fill[other])
            return at(other, j);
        return full(other) ? kUnknown : kEnd;
    }

    // Must be called with the scan just past the record delimiter, because the current offset
    // becomes the start of the next row and the old start becomes that of the row finished.
    void endRow()
    {
        r.previousRowStart = r.rowStart;
        r.rowStart = offset();
        r.column_ = 1;
        r.lastValueEndedRow = true;
        rowHasField = false;
        // Non-zero while skipRows runs, which sets it and puts it back to 0, so rows ended by
        // other calls do not count as skipped.
        if (r.rowsToSkip > 0) {
            --r.rowsToSkip;
            ++r.rowsSkipped;
        }
    }

    // Closes a last row that has no record delimiter: "a,b" at the end counts as a row. After
    // "a,b" with its line feed the column is 1 and no field is open, so no further row appears.
    void endData()
    {
        if (rowHasField || r.column_ > 1)
            endRow();
        r.dataEnded = true;
        r.lastValueEndedRow = true;
    }

    // After a value: blanks, then a field delimiter, a record delimiter or
    // the end of the data.
    int finishValue()
    {
        // Cleared first, so that after a format error the reader does not try to go on with this
        // value.
        kind = kNone;
        unsigned c = 0;
        for (;;) {
            if (peek(&c) != 0)
                return 1;
            if (!blank(c))
                break;
            ++pos;
        }
        if (c == kEnd) {
            endData();
            return 0;
        }
        // A field delimiter moves to the next column without ending the row, even when the data
        // stops right after it; the next call then finds the empty last field.
        if (c == r.fieldDelimiter) {
            ++pos;
            ++r.column_;
            return 0;
        }
        if (recordEnd(c)) {
            ++pos;
            endRow();
            return 0;
        }
        // An unquoted value leaves the scan at the line feed already, so this serves quoted
        // values, LOB references and blanks before the CR LF. ahead(1) checks the pair before
        // either unit is passed.
        if (r.recordDelimiter == 0 && c == '\r' && ahead(1) == '\n') {
            ++pos;
            // The line feed may be the first unit of the next buffer. This peek moves there before
            // pos is advanced.
            if (peek(&c) != 0)
                return 1;
            ++pos;
            endRow();
            return 0;
        }
        // Something other than a delimiter follows the value, as in "a"x, where the offset posted
        // is that of the x.
        return formatError();
    }

    // Blanks and comments before a field.
    int fieldStart()
    {
        // Set even when no field turns up. Callers that find the end of the data at the start of a
        // row must clear it again, or endData would count an empty row.
        rowHasField = true;
        for (;;) {
            unsigned c = 0;
            if (peek(&c) != 0)
                return 1;
            if (blank(c)) {
                ++pos;
                continue;
            }
            if (c != '/')
                return 0;
            // A slash opens a comment only together with a star or a second slash; alone it is the
            // first unit of a value.
            const unsigned next = ahead(1);
            if (next != '*' && next != '/')
                return 0;
            // Kept for the error: a comment still open at the end of the data is reported where it
            // began, not at the end. This holds for both forms.
            const std::int64_t commentStart = offset();
            pos += 1;
            // The second unit of the comment opener may lie in the next buffer.
            if (peek(&c) != 0)
                return 1;
            ++pos;
            bool star = false;
            for (;;) {
                if (peek(&c) != 0)
                    return 1;
                if (c == kEnd)
                    return formatErrorAt(commentStart);
                ++pos;
                // A line comment ends at a line feed even when the record delimiter is another
                // character.
                if (next == '/' && c == '\n')
                    break;
                if (next == '*' && star && c == '/')
                    break;
                star = c == '*';
            }
            // Comments before the first column do not belong to the row, so the row's start moves
            // behind them and they stay out of the discard file.
            if (r.column_ == 1)
                r.rowStart = offset();
        }
    }

    // Looks 12 units ahead without moving the scan, so a value that merely begins like a marker
    // can still be read as plain text from its first unit.
    bool markerAhead() const
    {
        for (KoSize k = 0; k < kMarkerLength; ++k) {
            const unsigned c = ahead(k);
            if (c != static_cast<unsigned char>(kMarkerUpper[k]) && c != static_cast<unsigned char>(kMarkerLower[k]))
                return false;
        }
        return true;
    }

    // The reference after the marker: blanks, a quoted name, blanks and
    // "}".  With open set, the name is checked and the file opened.
    int lobReference(bool open)
    {
        // The start of the marker. Errors about the name are reported here, while errors in the
        // syntax around it carry the offset of the offending unit.
        const std::int64_t start = offset();
        unsigned c = 0;
        // The units were compared by markerAhead already; they are passed one at a time because
        // the marker may cross into the next buffer.
        for (KoSize k = 0; k < kMarkerLength; ++k) {
            if (peek(&c) != 0)
                return 1;
            ++pos;
        }
        for (;;) {
            if (peek(&c) != 0)
                return 1;
            if (!blank(c))
                break;
            ++pos;
        }
        if (c != '"')
            return formatError();
        ++pos;
        // At most 1024 characters, each up to 3 UTF-8 bytes (a pair 4).
        char name[kMaxLobName * 3 + 1];
        // n counts bytes written and chars counts units read. A surrogate pair takes two units and
        // gives four bytes, so three bytes per unit remain enough.
        KoSize n = 0, chars = 0;
        unsigned high = 0;
        for (;;) {
            if (peek(&c) != 0)
                return 1;
            if (c == kEnd)
                return formatError();
            ++pos;
            // The first quote ends the name; doubled quotes have no meaning here. After a high
            // surrogate a quote is not accepted as the end and fails below as a missing low half.
            if (c == '"' && high == 0)
                break;
            // A zero is refused because the name is used as a C string from here on and would be
            // cut at it.
            if (++chars > kMaxLobName || c == 0)
                return formatErrorAt(start);
            // Single-byte data goes into the name byte for byte, without conversion from the data
            // file's code page.
            if (!wide) {
                name[n++] = static_cast<char>(c);
                continue;
            }
            if (high != 0) {
                if (c < 0xDC00 || c > 0xDFFF)
                    return formatErrorAt(start);
                // Joins the pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600, written as the bytes F0 9F 98 80.
                const unsigned cp = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
                high = 0;
                name[n++] = static_cast<char>(0xF0 | (cp >> 18));
                name[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                name[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                name[n++] = static_cast<char>(0x80 | (cp & 0x3F));
            } else if (c >= 0xD800 && c <= 0xDBFF) {
                high = c;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                return formatErrorAt(start);
            } else if (c < 0x80) {
                name[n++] = static_cast<char>(c);
            } else if (c < 0x800) {
                name[n++] = static_cast<char>(0xC0 | (c >> 6));
                name[n++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                name[n++] = static_cast<char>(0xE0 | (c >> 12));
                name[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                name[n++] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        name[n] = 0;
        for (;;) {
            if (peek(&c) != 0)
                return 1;
            if (!blank(c))
                break;
            ++pos;
        }
        if (c != '}')
            return formatError();
        ++pos;
        // When rows are skipped the reference must still be well formed, but its name is not
        // tested and no file is touched.
        if (!open)
            return 0;
        // A plain name inside the data file's folder: no folder part, no
        // "." or "..", and a link at the name is not followed.
        if (n == 0 || std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr || std::strcmp(name, ".") == 0 ||
            std::strcmp(name, "..") == 0)
            return formatErrorAt(start);
        return openLob(name, start);
    }

    // Opens the LOB file beside the data file and stores its descriptor in lobFd. Returns 1 with
    // nothing left open when the name cannot be used or the file is not a regular one.
    int openLob(const char* name, std::int64_t start)
    {
        char folder[4096];
        folder[0] = 0;
        if (r.dataNameW != nullptr) {
            if (koGetUTF8StrFromUTF16Str(r.dataNameW, folder, sizeof folder) < 0)
                return formatErrorAt(start);
        } else if (r.dataName8 != nullptr) {
            if (std::strlen(r.dataName8) >= sizeof folder)
                return formatErrorAt(start);
            std::strcpy(folder, r.dataName8);
        }
        // Keeps the slash: "/data/in/rows.del" and the name pic.bin give "/data/in/pic.bin". A
        // data file name without a slash leaves the folder empty, so the LOB name is relative to
        // the working directory too.
        char* slash = std::strrchr(folder, '/');
        if (slash != nullptr)
            slash[1] = 0;
        else
            folder[0] = 0;
        const KoSize folderLength = std::strlen(folder);
        const KoSize nameLength = std::strlen(name);
        char* path = static_cast<char*>(ramAlloc(folderLength + nameLength + 1));
        if (path == nullptr)
            return 1;
        std::memcpy(path, folder, folderLength);
        std::memcpy(path + folderLength, name, nameLength + 1);
        errno = 0;
        // O_NOFOLLOW makes a link at the name fail with ELOOP, and O_NONBLOCK keeps the open from
        // waiting on a FIFO before the type can be checked below.
        int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Saved at once, since later calls may change errno.
        const int err = errno;
        if (fd < 0) {
            if (err == ELOOP)
                formatErrorAt(start);
            else
                bosMapError(static_cast<unsigned>(err), path);
            ramFreeC(path);
            return 1;
        }
        ramFreeC(path);
        struct stat st;
        // Checked on the open descriptor rather than on the path, so the file tested is the file
        // read. Folders, pipes and devices are refused.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return formatErrorAt(start);
        }
        if (fd == 0) {
            // 0 stands for no file.
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
            ::close(fd);
            if (moved < 0) {
                bosMapError(static_cast<unsigned>(errno), name);
                return 1;
            }
            fd = moved;
        }
        r.lobFd = fd;
        // A byte carried over from an earlier LOB file must not become the first byte of this one.
        lobCarry = false;
        return 0;
    }

    void closeLob()
    {
        if (r.lobFd > 0)
            ::close(r.lobFd);
        r.lobFd = 0;
    }

    // Passes over the rest of a value left unfinished, then its delimiter.
    int abandonValue()
    {
        unsigned c = 0;
        switch (kind) {
        case kNone:
            return 0;
        // The rest of the LOB file is not read. The scan in the data file already stands behind
        // the closing brace.
        case kLob:
            closeLob();
            return finishValue();
        case kUnquoted:
            // Held blanks are dropped with the value; left in place they would turn up in the next
            // unquoted value.
            heldUnits = heldFrom = 0;
            for (;;) {
                if (peek(&c) != 0)
                    return 1;
                if (c == kEnd || terminator(c))
                    break;
                ++pos;
            }
            return finishValue();
        case kQuoted:
            if (skipQuote) {
                if (peek(&c) != 0)
                    return 1;
                ++pos;
                skipQuote = false;
            }
            return passQuoted();
        }
        return 0;
    }

    // After an opening quote, to the closing one.
    int passQuoted()
    {
        unsigned c = 0;
        for (;;) {
            if (peek(&c) != 0)
                return 1;
            // The end of the data also ends a quoted value without a closing quote; finishValue
            // then sees kEnd and closes the row.
            if (c == kEnd)
                break;
            ++pos;
            if (c != '"')
                continue;
            // A second quote right after the first is data and is passed; anything else means the
            // first one closed the value.
            if (peek(&c) != 0)
                return 1;
            if (c != '"')
                break;
            ++pos;
        }
        return finishValue();
    }

    // One field passed over: nothing copied, no LOB file opened.
    int passField()
    {
        // Noted before the field is passed, because finishing it changes the column number.
        const bool rowStarting = r.column_ == 1;
        if (fieldStart() != 0)
            return 1;
        unsigned c = 0;
        if (peek(&c) != 0)
            return 1;
        if (c == kEnd) {
            // Just blanks or comments followed the last row, and these do not make a row.
            if (rowStarting)
                rowHasField = false;
            endData();
            return 0;
        }
        if (c == '"') {
            ++pos;
            kind = kQuoted;
            return passQuoted();
        }
        if (markerAhead()) {
            kind = kLob;
            if (lobReference(false) != 0)
                return 1;
            return finishValue();
        }
        // An unquoted field is passed over exactly like the rest of an abandoned one, up to and
        // including its delimiter.
        kind = kUnquoted;
        return abandonValue();
    }

    // --- Pieces of values ---------------------------------------------------
    struct Out {
        // The output arguments of readColumn, bundled so that the piece functions can pass them on
        // to hand.
        const unsigned char** value;
        KoSize* length;
        int* more;
        int* isNull;
        std::int64_t* codePage;
    };

    // Hands out bytes, then goes over the delimiter after the value unless
    // more follows; the value survives a block read on the way.
    int hand(const Out& o, const unsigned char* p, KoSize bytes, bool more, bool isNull)
    {
        *o.more = more ? 1 : 0;
        *o.isNull = isNull ? 1 : 0;
        // The value goes on, so its delimiter is not reached yet and the scan stays where the
        // piece function left it.
        if (more) {
            *o.value = p;
            *o.length = bytes;
            return 0;
        }
        // finishValue may need another block and overwrite the buffer under p. Registering the
        // value lets nextBuffer move it, which is why the outputs are set from pending afterwards
        // and not from p.
        pending = p;
        pendingBytes = bytes;
        const int rc = finishValue();
        *o.value = pending;
        *o.length = pendingBytes;
        pending = nullptr;
        return rc;
    }

    const unsigned char* place(int b, KoSize unit) const { return buf[b] + unit * unitBytes; }

    // Where a value cut by the end of a full buffer ends, judged from the
    // next buffer: a delimiter after blanks only ends it there.
    Ahead judgeAhead() const
    {
        // Called with the scan about to leave a full buffer. Blanks at the start of the next one
        // are passed in thought to see whether a delimiter follows them.
        const int other = 1 - cur;
        if (block[other] != block[cur] + 1)
            return kContinues;
        KoSize j = 0;
        while (j < fill[other] && blank(at(other, j)))
            ++j;
        // Blanks up to the fill: if that block is short the data ends there and so does the value;
        // if it is full, more blocks would be needed to decide.
        if (j == fill[other])
            return full(other) ? kUndecided : kEnds;
        const unsigned n = at(other, j);
        if (n == r.fieldDelimiter || (r.recordDelimiter != 0 && n == r.recordDelimiter))
            return kEnds;
        // With the line feed as the very first unit and a carriage return as the last one here,
        // the CR LF was split between the buffers, and the CR must not be handed out as data.
        if (r.recordDelimiter == 0 && n == '\n')
            return j == 0 && at(cur, fill[cur] - 1) == '\r' ? kEndsDropCr : kEnds;
        if (r.recordDelimiter == 0 && n == '\r' && j + 1 < fill[other] && at(other, j + 1) == '\n')
            return kEnds;
        return kContinues;
    }

    // Blanks held from the buffers before: a delimiter after them drops
    // them, anything else hands them out as a piece of the value.
    int heldPiece(const Out& o)
    {
        const int b = cur;
        KoSize k = pos;
        // The run of blanks may go on in this buffer, so the decision depends on the first unit
        // that is not blank.
        while (k < fill[b] && blank(at(b, k)))
            ++k;
        bool trailing = false;
        if (k == fill[b]) {
            if (full(b)) {
                const Ahead a = judgeAhead();
                if (a == kUndecided) {
                    // Still nothing but blanks: they join the held ones and an empty piece with
                    // more set goes out, so the caller comes back once the following block is
                    // loaded.
                    if (hold(b, pos, k) != 0)
                        return 1;
                    pos = k;
                    return hand(o, held, 0, true, false);
                }
                trailing = a != kContinues;
            } else {
                trailing = true;
            }
        } else {
            const unsigned n = at(b, k);
            trailing = terminator(n) || (r.recordDelimiter == 0 && n == '\r' && ahead(k - pos + 1) == '\n');
        }
        // The held blanks were trailing. The value ends with an empty last piece, and the scan
        // goes to the delimiter for finishValue.
        if (trailing) {
            heldUnits = heldFrom = 0;
            pos = k;
            kind = kNone;
            return hand(o, place(b, pos), 0, false, false);
        }
        // At most a buffer's worth per piece; the scan stays where it is
        // until all are out.
        const KoSize from = heldFrom;
        // The blanks belong to the value. pos is not moved, so blanks found in this buffer come
        // out later as ordinary content, after the held ones and in the right order.
        const KoSize units = heldUnits - from < r.fullCount ? heldUnits - from : r.fullCount;
        heldFrom += units;
        // Resetting the counts does not free the memory, so the last piece stays valid until
        // blanks are held again.
        if (heldFrom == heldUnits)
            heldUnits = heldFrom = 0;
        return hand(o, held + from * unitBytes, units * unitBytes, true, false);
    }

    // Hands out what the current buffer holds of an unquoted value, in place. first is false for a
    // later piece; stripped tells that a 0x prefix was removed, which matters for the null test at
    // the end.
    int unquotedPiece(const Out& o, bool first, bool stripped)
    {
        if (!first && heldUnits > 0)
            return heldPiece(o);
        const int b = cur;
        const KoSize start = pos;
        KoSize i = start;
        const KoSize end = fill[b];
        if (!wide) {
            const unsigned char* p = buf[b];
            const unsigned char fd = r.fieldDelimiter;
            const unsigned char rd = r.recordDelimiter != 0 ? r.recordDelimiter : '\n';
            // The larger of the two delimiters. A byte above it cannot be either one, so with a
            // comma (44) and a line feed (10) letters and digits pass after one comparison.
            const unsigned char low = fd > rd ? fd : rd;
            while (i < end && (p[i] > low || (p[i] != fd && p[i] != rd)))
                ++i;
        } else {
            while (i < end && !terminator(at(b, i)))
                ++i;
        }
        KoSize stop = i;
        bool more = false;
        if (i < end) {
            // The carriage return of a CR LF belongs to the record end, not to the value. The test
            // of stop keeps it from looking before the piece.
            if (r.recordDelimiter == 0 && at(b, i) == '\n' && stop > start && at(b, stop - 1) == '\r')
                --stop;
        } else if (full(b)) {
            const Ahead a = judgeAhead();
            if (a == kUndecided) {
                // The blanks at the end of this piece are held back, since pieces already handed
                // out cannot be shortened if a delimiter turns up later.
                while (stop > start && blank(at(b, stop - 1)))
                    --stop;
                if (hold(b, stop, end) != 0)
                    return 1;
                pos = end;
                kind = kUnquoted;
                return hand(o, place(b, start), (stop - start) * unitBytes, true, false);
            }
            if (a == kContinues)
                more = true;
            else if (a == kEndsDropCr && stop > start)
                --stop;
        }
        // Trailing blanks are cut from the last piece alone; in a piece that goes on they are
        // content.
        if (!more)
            while (stop > start && blank(at(b, stop - 1)))
                --stop;
        // At the delimiter, not at stop, so the blanks and carriage return cut off above are
        // passed as well.
        pos = i;
        kind = more ? kUnquoted : kNone;
        // Nothing between two delimiters, or just blanks, is null. A binary value that was no more
        // than 0x is empty but not null.
        return hand(o, place(b, start), (stop - start) * unitBytes, more, first && !stripped && stop == start);
    }

    // Hands out a quoted value in place as long as it has no doubled quote. With one, the piece is
    // put together in the work buffer: a""b becomes a"b. A piece comes from one read buffer, so
    // the work buffer can hold it.
    int quotedPiece(const Out& o)
    {
        const int b = cur;
        const KoSize start = pos;
        KoSize i = start;
        KoSize work = 0;  // units in the work buffer
        bool inWork = false;
        auto toWork = [&](KoSize from, KoSize to) {
            std::memcpy(r.workBuffer + work * unitBytes, place(b, from), (to - from) * unitBytes);
            work += to - from;
        };
        for (;;) {
            KoSize q = i;
            while (q < fill[b] && at(b, q) != '"')
                ++q;
            if (q == fill[b]) {
                pos = q;
                // Without a closing quote the value goes on in the next block, or ends here when
                // this block is the last.
                const bool more = full(b);
                kind = more ? kQuoted : kNone;
                if (inWork) {
                    toWork(i, q);
                    return hand(o, r.workBuffer, work * unitBytes, more, false);
                }
                return hand(o, place(b, start), (q - start) * unitBytes, more, false);
            }
            unsigned next = kEnd;
            // The unit after the quote decides between a doubled and a closing quote; it may be
            // the first unit of the other buffer.
            if (q + 1 < fill[b])
                next = at(b, q + 1);
            else if (full(b))
                next = ahead(q + 1 - pos);
            if (next == '"' && q + 1 < fill[b]) {
                if (!inWork) {
                    inWork = true;
                    i = start;
                }
                // Copies up to and including the first quote, then continues behind the second
                // one.
                toWork(i, q + 1);
                i = q + 2;
                continue;
            }
            if (next == '"') {
                // The second quote opens the next buffer.
                pos = fill[b];
                // One quote goes out with this piece. The next readColumn moves to the next buffer
                // and passes the second one there.
                skipQuote = true;
                kind = kQuoted;
                if (inWork) {
                    toWork(i, q + 1);
                    return hand(o, r.workBuffer, work * unitBytes, true, false);
                }
                return hand(o, place(b, start), (q + 1 - start) * unitBytes, true, false);
            }
            pos = q + 1;
            kind = kNone;
            if (inWork) {
                toWork(i, q);
                return hand(o, r.workBuffer, work * unitBytes, false, false);
            }
            return hand(o, place(b, start), (q - start) * unitBytes, false, false);
        }
    }

    // Reads one byte more than a piece holds to learn whether the file goes on. With 1024-byte
    // buffers a file of 1500 bytes gives 1024 bytes with more set, then the carried byte and 475
    // others; one of exactly 1024 gives a single piece.
    int lobPiece(const Out& o)
    {
        KoSize have = 0;
        if (lobCarry) {
            // The extra byte of the last read opens this piece. It is moved now and not earlier
            // because the caller may have used the buffer until this call.
            r.lobBuffer[0] = r.lobBuffer[r.bufferBytes];
            have = 1;
        }
        while (have < r.bufferBytes + 1) {
            unsigned long n = 0;
            if (::bosFileRead(r.lobFd, -1, r.lobBuffer + have, static_cast<unsigned long>(r.bufferBytes + 1 - have),
                              &n) != 0) {
                closeLob();
                kind = kNone;
                return 1;
            }
            if (n == 0)
                break;
            have += n;
        }
        *o.codePage = lobPage;
        r.lobValue = true;
        if (have > r.bufferBytes) {
            lobCarry = true;
            kind = kLob;
            return hand(o, r.lobBuffer, r.bufferBytes, true, false);
        }
        lobCarry = false;
        // Closed before hand, which goes back to the data file to pass the delimiter after the
        // reference.
        closeLob();
        kind = kNone;
        return hand(o, r.lobBuffer, have, false, false);
    }
};

// Drops the scan with its position and held blanks, so that the next call begins again at the
// first block. The row counters and the failed-rows list are not touched.
void BulkLoadFile::resetReading()
{
    if (lobFd > 0)
        ::close(lobFd);
    lobFd = 0;
    delete scan;
    scan = nullptr;
    started = false;
    dataEnded = false;
    lastValueEndedRow = false;
    lobValue = false;
    column_ = 1;
    rowStart = previousRowStart = 0;
    offsetOfColumn = -1;
}

// Inside the class this name hides the global function, hence the :: below. The position is noted
// for the data file alone; after a failure it counts as unknown.
std::int64_t BulkLoadFile::bosFileSeek(int file, std::int64_t offset, int whence)
{
    const std::int64_t at = ::bosFileSeek(file, offset, static_cast<unsigned short>(whence));
    if (at < 0) {
        KoError* e = addError(KO_MSG_OS_ERROR);
        if (e != nullptr)
            *e << errno;
        if (scan != nullptr && file == dataFd)
            scan->filePos = -1;
        return -1;
    }
    if (scan != nullptr && file == dataFd)
        scan->filePos = at;
    return at;
}

int BulkLoadFile::bosFileRead(int file, std::int64_t offset, unsigned char* buffer, KoSize* count)
{
    *count = 0;
    // The hook runs before the seek and the read, so a refusal leaves the descriptor and the
    // buffer as they were.
    if (readHook != nullptr && readHook(this, readHookUser) != 0)
        return 1;
    // Consecutive blocks need no seek. Without a scan state the position is not tracked, and the
    // seek is done regardless.
    if (scan == nullptr || offset != scan->filePos) {
        if (bosFileSeek(file, offset, SEEK_SET) < 0)
            return 1;
    }
    KoSize got = 0;
    // A single read may return less than asked for. Reading on until the buffer is full or the
    // file ends is needed because a short block is taken as the end of the data.
    while (got < bufferBytes) {
        unsigned long n = 0;
        if (::bosFileRead(file, -1, buffer + got, static_cast<unsigned long>(bufferBytes - got), &n) != 0) {
            if (scan != nullptr)
                scan->filePos = -1;
            return 1;
        }
        if (n == 0)
            break;
        got += n;
    }
    if (scan != nullptr)
        scan->filePos = offset + static_cast<std::int64_t>(got);
    if (codePage != KO_PAGE_UTF16LE) {
        *count = got;
        return 0;
    }
    if (got % 2 != 0) {
        // Points at the single byte left over: 7 bytes read at offset 0 give an error at offset 6.
        if (scan != nullptr)
            return scan->formatErrorAt(offset + static_cast<std::int64_t>(got) - 1);
        addOdbcError(ODBC_HY000, KO_MSG_BULK_DATA_FORMAT);
        return 1;
    }
    if (swap) {
        for (KoSize i = 0; i + 1 < got; i += 2) {
            const unsigned char t = buffer[i];
            buffer[i] = buffer[i + 1];
            buffer[i + 1] = t;
        }
    }
    *count = got / 2;
    return 0;
}

// The state for reading, then the first blocks and the byte-order mark.
static int growBuffer(unsigned char** b, KoSize size)
{
    // The old contents are not carried over. The old buffer is freed after the new one exists, so
    // a failure leaves the pointer valid.
    unsigned char* grown = static_cast<unsigned char*>(ramAlloc(size));
    if (grown == nullptr)
        return 1;
    ramFreeC(*b);
    *b = grown;
    return 0;
}

int BulkLoadFile::startScan()
{
    // The reading functions call this first; after the first success it costs one test. A failed
    // start leaves started false, so the next call tries again from block 0.
    if (started)
        return 0;
    if (dataFd == 0) {
        bosMapError(EBADF, static_cast<const char*>(nullptr));
        return 1;
    }
    if (scan == nullptr) {
        scan = new (std::nothrow) ScanState(*this);
        if (scan == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
    }
    // Values are looked at a marker's length ahead: a buffer of at least
    // 1024 bytes.
    if (bufferBytes < 1024 || bufferA == nullptr) {
        if (growBuffer(&bufferA, 1024) != 0 || growBuffer(&bufferB, 1024) != 0 ||
            growBuffer(&workBuffer, 1024) != 0 || growBuffer(&lobBuffer, 1025) != 0)
            return 1;
        bufferBytes = 1024;
    }
    ScanState& s = *scan;
    // The unit size and fullCount must be set before the first load, which compares its fill with
    // them.
    s.wide = codePage == KO_PAGE_UTF16LE;
    s.unitBytes = s.wide ? 2 : 1;
    fullCount = s.wide ? bufferBytes / 2 : bufferBytes;
    s.buf[0] = bufferA;
    s.buf[1] = bufferB;
    s.filePos = -1;
    s.cur = 0;
    if (s.loadBlock(0, 0) != 0)
        return 1;
    // Loads block 1 beside a full block 0, which is the rule that look-ahead and nextBuffer depend
    // on.
    if (s.full(0) && s.loadBlock(1, 1) != 0)
        return 1;
    s.dataStart = 0;
    if (s.wide) {
        if (s.fill[0] >= 1) {
            const unsigned u = s.at(0, 0);
            // Raw bytes of the file, before any swap.
            const unsigned char b0 = static_cast<unsigned char>(swap ? u >> 8 : u & 0xFF);
            const unsigned char b1 = static_cast<unsigned char>(swap ? u & 0xFF : u >> 8);
            // 0x10000 stands for a missing second unit and turns b2 into 0x100, which no byte
            // equals.
            const unsigned u1 = s.fill[0] >= 2 ? s.at(0, 1) : 0x10000;
            const unsigned b2 = u1 > 0xFFFF ? 0x100 : (swap ? u1 >> 8 : u1 & 0xFF);
            // The mark read as FEFF means the byte order matches the swap setting. FFFE means the
            // opposite order, and EF BB BF is a UTF-8 mark in data declared as UTF-16; both are
            // errors.
            if (u == 0xFEFF)
                s.dataStart = 1;
            else if (u == 0xFFFE || (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF)) {
                addOdbcError(ODBC_HY000, KO_MSG_BULK_BYTE_ORDER_MARK);
                return 1;
            }
        }
    } else {
        const unsigned char* b = bufferA;
        const KoSize n = s.fill[0];
        if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
            // The UTF-8 mark is skipped under the UTF-8 code page; under another single-byte page
            // it contradicts the setting.
            if (codePage != KO_PAGE_UTF8) {
                addOdbcError(ODBC_HY000, KO_MSG_BULK_BYTE_ORDER_MARK);
                return 1;
            }
            s.dataStart = 3;
        } else if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
            addOdbcError(ODBC_HY000, KO_MSG_BULK_BYTE_ORDER_MARK);
            return 1;
        }
    }
    s.pos = s.dataStart;
    // In bytes, so the first row starts at 2 after a UTF-16 mark and at 3 after a UTF-8 one, and
    // the mark is not copied with a discarded row.
    rowStart = previousRowStart = static_cast<std::int64_t>(s.dataStart * s.unitBytes);
    column_ = 1;
    started = true;
    return 0;
}

int BulkLoadFile::readColumn(const unsigned char** value, KoSize* length, int* more, int* isNull,
                             std::int64_t* valueCodePage)
{
    // more is input and output at once, so the caller's answer is saved before the outputs are
    // cleared.
    const int wantMore = *more;
    *value = nullptr;
    *length = 0;
    *more = 0;
    *isNull = 0;
    *valueCodePage = codePage;
    if (startScan() != 0)
        return 1;
    ScanState& s = *scan;
    const ScanState::Out o{value, length, more, isNull, valueCodePage};
    if (s.kind != kNone) {
        if (wantMore) {
            if (s.kind == kLob)
                return s.lobPiece(o);
            unsigned c = 0;
            // The piece functions read straight from the current buffer, so the scan must first
            // move on if the last piece used that buffer up.
            if (s.peek(&c) != 0)
                return 1;
            if (s.kind == kQuoted) {
                if (s.skipQuote) {
                    ++s.pos;
                    s.skipQuote = false;
                }
                return s.quotedPiece(o);
            }
            return s.unquotedPiece(o, false, false);
        }
        if (s.abandonValue() != 0)
            return 1;
    }
    lastValueEndedRow = false;
    lobValue = false;
    // Further calls after the end keep returning a null value with result 0.
    if (dataEnded)
        return 0;
    const bool rowStarting = column_ == 1;
    if (rowStarting)
        offsetOfColumn = -1;
    if (s.fieldStart() != 0)
        return 1;
    unsigned c = 0;
    if (s.peek(&c) != 0)
        return 1;
    // Taken after blanks and comments, so it is the offset of the field's first unit, which for a
    // quoted field is the quote.
    if (column_ == offsetColumn)
        offsetOfColumn = s.offset();
    if (c == kEnd) {
        // Nothing but blanks or comments was left after the last row. The null value set above
        // reports the end of the data.
        if (rowStarting) {
            s.rowHasField = false;
            s.endData();
            return 0;
        }
        // A delimiter before the end: an empty last field.
        *value = s.place(s.cur, s.pos);
        *isNull = 1;
        // The column is above 1 here, so this also ends the row. The value pointer set above is
        // not null, which sets an empty last field apart from the end of the data.
        s.endData();
        return 0;
    }
    if (rowStarting)
        ++rowsRead;
    // A row may have more fields than the description has columns; those are read without a
    // description.
    const BulkLoadColumn* described =
        column_ >= 1 && static_cast<KoSize>(column_) <= columnsCount ? columns[column_ - 1] : nullptr;
    if (c == '"') {
        ++s.pos;
        return s.quotedPiece(o);
    }
    if (s.markerAhead()) {
        if (s.lobReference(true) != 0)
            return 1;
        s.kind = kLob;
        s.lobPage = described != nullptr && described->externalCodePage != 0 ? described->externalCodePage : codePage;
        return s.lobPiece(o);
    }
    bool stripped = false;
    if (described != nullptr && isBinaryType(described->dataType) && c == '0') {
        // Looks before moving: a value such as 05 must keep its zero.
        const unsigned x = s.ahead(1);
        if (x == 'x' || x == 'X') {
            ++s.pos;
            if (s.peek(&c) != 0)
                return 1;
            ++s.pos;
            // The prefix may end the buffer. This moves the scan to where the value continues, as
            // unquotedPiece expects.
            if (s.peek(&c) != 0)
                return 1;
            stripped = true;
        }
    }
    return s.unquotedPiece(o, true, stripped);
}

int BulkLoadFile::skipRows(std::int64_t count)
{
    if (startScan() != 0)
        return 1;
    ScanState& s = *scan;
    if (s.abandonValue() != 0)
        return 1;
    // Set after the value in progress is done, so a row that ends with that value is not counted.
    // If the scan is still inside a row, its remaining fields count as the first row skipped.
    rowsToSkip = count > 0 ? count : 0;
    while (rowsToSkip > 0 && !dataEnded) {
        if (s.passField() != 0) {
            rowsToSkip = 0;
            return 1;
        }
    }
    rowsToSkip = 0;
    return 0;
}

int BulkLoadFile::skipToEndOfRow()
{
    if (startScan() != 0)
        return 1;
    ScanState& s = *scan;
    if (s.abandonValue() != 0)
        return 1;
    // Column 1 means that the last value ended its row, or that none was read yet, and then
    // nothing is passed.
    while (column_ != 1 && !dataEnded)
        if (s.passField() != 0)
            return 1;
    return 0;
}

int BulkLoadFile::skipToEndOfNextRow()
{
    if (skipToEndOfRow() != 0)
        return 1;
    ScanState& s = *scan;
    while (!dataEnded) {
        if (s.passField() != 0)
            return 1;
        // Back at column 1, so a whole further row has been passed.
        if (column_ == 1)
            break;
    }
    return 0;
}

std::int64_t BulkLoadFile::getCurrentOffset() const
{
    return scan != nullptr && started ? scan->offset() : 0;
}

int BulkLoadFile::setGetOffsetColumn(int column)
{
    // Zero or a negative number turns the search off, since column numbers start at 1.
    offsetColumn = column > 0 ? column : 0;
    offsetOfColumn = -1;
    return 0;
}

int BulkLoadFile::setFileOffset(std::int64_t offset, int column)
{
    if (startScan() != 0)
        return 1;
    ScanState& s = *scan;
    // A value in progress belongs to the old position. Its LOB file, pending quote and held blanks
    // must go before the scan jumps.
    s.closeLob();
    s.kind = kNone;
    s.skipQuote = false;
    s.heldUnits = s.heldFrom = 0;
    struct stat st;
    if (offset < 0 || (s.wide && offset % 2 != 0) || (fstat(dataFd, &st) == 0 && offset > st.st_size))
        return s.formatErrorAt(offset);
    const std::int64_t size = static_cast<std::int64_t>(bufferBytes);
    // With 1024-byte buffers and UTF-16 data, offset 2500 gives block 2, remainder 452 and unit
    // 226.
    const std::int64_t number = offset / size;
    KoSize unit = static_cast<KoSize>((offset % size) / static_cast<std::int64_t>(s.unitBytes));
    if (s.block[s.cur] != number) {
        // The block may be in the other buffer; changing the current index is then enough.
        if (s.block[1 - s.cur] == number) {
            s.cur = 1 - s.cur;
        } else if (s.loadBlock(s.cur, number) != 0) {
            return 1;
        }
    }
    // Keep the rule: a full current buffer has the next block beside it.
    if (s.full(s.cur) && s.block[1 - s.cur] != number + 1 && s.loadBlock(1 - s.cur, number + 1) != 0)
        return 1;
    // An offset inside the byte-order mark is moved behind it, so the mark is not read as data.
    if (number == 0 && unit < s.dataStart)
        unit = s.dataStart;
    if (unit > s.fill[s.cur])
        return s.formatErrorAt(offset);
    s.pos = unit;
    // The caller must give the column that really begins at the offset; the scan has no way to
    // check it.
    column_ = column > 0 ? column : 1;
    dataEnded = false;
    lastValueEndedRow = false;
    s.rowHasField = column_ > 1;
    // For a later column rowStart keeps its former value, because the start of that row is not
    // known here.
    if (column_ == 1)
        rowStart = s.offset();
    return 0;
}

int BulkLoadFile::read(const unsigned char** data, KoSize* length)
{
    *data = nullptr;
    *length = 0;
    // Builds the state without startScan, so no byte-order mark is checked or skipped: a mark
    // comes out as part of the first block.
    if (scan == nullptr) {
        scan = new (std::nothrow) ScanState(*this);
        if (scan == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        scan->filePos = -1;
        scan->wide = codePage == KO_PAGE_UTF16LE;
        scan->unitBytes = scan->wide ? 2 : 1;
    }
    ScanState& s = *scan;
    // Even blocks go to one buffer and odd ones to the other, so the block handed out before stays
    // intact during this call.
    unsigned char* into = s.readBlock % 2 == 0 ? bufferA : bufferB;
    KoSize count = 0;
    if (bosFileRead(dataFd, s.readBlock * static_cast<std::int64_t>(bufferBytes), into, &count) != 0)
        return 1;
    // Counted after a successful read, so a call after an error asks for the same block again.
    ++s.readBlock;
    *data = into;
    *length = count * s.unitBytes;
    return 0;
}

int BulkLoadFile::writeCurrentRowToDiscard(const unsigned char** value, KoSize* length, int* more, int* isNull,
                                           std::int64_t* valueCodePage)
{
    *value = nullptr;
    *length = 0;
    *more = 0;
    *isNull = 0;
    *valueCodePage = codePage;
    if (startScan() != 0)
        return 1;
    ScanState& s = *scan;
    // The scan has already passed this row, and both its ends are known, so it is copied from the
    // file by offsets.
    if (s.kind == kNone && lastValueEndedRow)
        return writeRowToDiscard(previousRowStart, rowStart);
    // A row not begun yet starts after the comments before it.
    if (s.kind == kNone && column_ == 1 && !s.rowHasField && !dataEnded && s.fieldStart() != 0)
        return 1;
    const std::int64_t start = rowStart;
    const std::int64_t blockStart = s.block[s.cur] * static_cast<std::int64_t>(bufferBytes);
    // The hook is off while the rest of the row is read and is put back before the result is
    // looked at, so an error does not lose it.
    const BulkReadHook savedHook = readHook;
    void* const savedUser = readHookUser;
    readHook = nullptr;
    // The row can be copied from the buffers while it is scanned if its start still lies in the
    // current one. With 1024-byte buffers, a row begun at 900 and a scan now in block 1 it does
    // not, and the row is read again from the file below.
    s.copying = start >= blockStart && start <= s.offset();
    s.copyFrom = s.copying ? static_cast<KoSize>((start - blockStart) / static_cast<std::int64_t>(s.unitBytes)) : 0;
    int rc = s.abandonValue();
    while (rc == 0 && !lastValueEndedRow && !dataEnded)
        rc = s.passField();
    // nextBuffer has written the parts in the buffers left behind; this is the rest up to the scan
    // position, delimiter included.
    if (rc == 0 && s.copying && s.pos > s.copyFrom)
        rc = s.appendUnits(s.place(s.cur, s.copyFrom), s.pos - s.copyFrom);
    const bool copied = s.copying;
    s.copying = false;
    readHook = savedHook;
    readHookUser = savedUser;
    if (rc != 0)
        return 1;
    // rowStart has moved to the end of the row by now, so start and rowStart enclose exactly that
    // row.
    return copied ? 0 : writeRowToDiscard(start, rowStart);
}

int BulkLoadFile::writeRowToDiscard(std::int64_t start, std::int64_t end)
{
    if (discardFd == 0 || end <= start)
        return 0;
    if (copyBuffer == nullptr) {
        copyBuffer = static_cast<unsigned char*>(ramAlloc(kCopyBufferSize));
        if (copyBuffer == nullptr)
            return 1;
    }
    int rc = 0;
    for (std::int64_t at = start; at < end;) {
        // Copies in chunks of up to 65536 bytes: a row of 150000 bytes takes 65536, 65536 and
        // 18928 when the reads are complete. The bytes are not swapped, so they keep the file's
        // own order.
        const std::int64_t left = end - at;
        const unsigned long want = static_cast<unsigned long>(left < static_cast<std::int64_t>(kCopyBufferSize)
                                                                  ? left
                                                                  : static_cast<std::int64_t>(kCopyBufferSize));
        unsigned long n = 0;
        if (bosFileSeek(dataFd, at, SEEK_SET) < 0 || ::bosFileRead(dataFd, -1, copyBuffer, want, &n) != 0) {
            rc = 1;
            break;
        }
        // The file ended before the given end; what was there has been copied and the result is
        // still 0.
        if (n == 0)
            break;
        if (bosFileWrite(discardFd, -1, copyBuffer, n) != 0) {
            rc = 1;
            break;
        }
        // Advances by the bytes really read, so a short read is continued from where it stopped.
        at += static_cast<std::int64_t>(n);
    }
    // The next block read seeks again.
    if (scan != nullptr)
        scan->filePos = -1;
    return rc;
}

int BulkLoadFile::addFailedRow(std::int64_t start, std::int64_t end)
{
    if (failedCount == failedCapacity) {
        // Starts at 64 entries and doubles. The old list is released after the copy, so a failed
        // allocation keeps the rows noted so far.
        const KoSize capacity = failedCapacity == 0 ? 64 : failedCapacity * 2;
        auto* grown = static_cast<BulkFailedRow*>(ramAlloc(capacity * sizeof(BulkFailedRow)));
        if (grown == nullptr)
            return 1;
        for (KoSize i = 0; i < failedCount; ++i)
            grown[i] = failedRows[i];
        ramFreeC(failedRows);
        failedRows = grown;
        failedCapacity = capacity;
    }
    failedRows[failedCount].start = start;
    failedRows[failedCount].end = end;
    ++failedCount;
    return 0;
}

int BulkLoadFile::writeFailedRowsToDiscard()
{
    for (KoSize i = 0; i < failedCount; ++i)
        if (writeRowToDiscard(failedRows[i].start, failedRows[i].end) != 0)
            return 1;
    // Reached after the last row was written; an error before that keeps the list. The memory
    // stays for the next rows.
    failedCount = 0;
    return 0;
}

int BulkLoadFile::writeLogInfo(std::int64_t readCount, std::int64_t loaded)
{
    // The :: picks the global function; without it the name would find this member.
    return ::writeLogInfo(logFd, readCount, loaded, 1);
}

bool BulkLoadFile::memEqual(const unsigned char* data, const unsigned char* patternA, const unsigned char* patternB,
                            KoSize length)
{
    for (KoSize i = 0; i < length; ++i)
        if (data[i] != patternA[i] && data[i] != patternB[i])
            return false;
    return true;
}
