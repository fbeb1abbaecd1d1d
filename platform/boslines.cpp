// Line readers: logical lines of a text in memory, buffered lines of a file.
#include "platform/boslfile.h"

#include <cctype>
#include <cstring>

#include "core/ramgbvar.h"
#include "platform/boslstr.h"

// Splits text into lines in two independent ways. bosgetbl walks a string in memory, with the
// caller's position as its only lasting state, and keeps a quoted line feed inside its line.
// KoFileByLine fills one buffer from a file and returns views into it, ignoring quotes. Lines come
// only after openFile succeeds; a refill moves the unfinished line to the front, and ungetLine
// offers the last view again while the buffer still holds it.
int bosgetbl(const char* text, unsigned long* position, char* buffer, unsigned long size, short* length)
{
    if (text == nullptr || position == nullptr || length == nullptr)
        return 1;
    const char* p = text + *position;
    // The position stays put at the end, so further calls give -1 again; an empty line gives
    // length 0 instead.
    if (*p == 0 || *p == 0x1A) {
        *length = -1;
        if (buffer != nullptr && size > 0)
            buffer[0] = 0;
        return 0;
    }
    if (*p == ';') {
        // A comment line comes back as ";" alone.
        while (*p != 0 && *p != 0x1A && *p != '\n')
            ++p;
        if (*p == '\n')
            ++p;
        *position = static_cast<unsigned long>(p - text);
        if (buffer != nullptr && size > 1) {
            buffer[0] = ';';
            buffer[1] = 0;
        }
        *length = 1;
        return 0;
    }
    unsigned long n = 0;
    bool tooLong = false;
    char quote = 0;
    char inner = 0;
    for (; *p != 0 && *p != 0x1A; ++p) {
        char c = *p;
        if (quote == 0 && c == '\n')
            break;
        // inner marks a quote of the other kind inside the open one, but the outer kind closes
        // both: in "it's" the apostrophe sets inner and the last double quote still ends the
        // quoted part.
        if (c == '"' || c == '\'') {
            if (quote == 0)
                quote = c;
            else if (c == quote && inner == 0)
                quote = 0;
            else if (c != quote)
                inner = inner == 0 ? c : 0;
            else if (c == quote)
                quote = 0, inner = 0;
        }
        if (c == '\r' && p[1] == '\n' && quote == 0)
            continue;
        if (n < size) {
            if (buffer != nullptr)
                buffer[n] = c;
            ++n;
        } else {
            // Scanning goes on past a full buffer so that the position lands on the next line, not
            // in the middle of this one.
            tooLong = true;
        }
    }
    if (*p == '\n')
        ++p;
    *position = static_cast<unsigned long>(p - text);
    if (buffer != nullptr && n < size)
        buffer[n] = 0;
    *length = tooLong ? -2 : static_cast<short>(n);
    return 0;
}

KoFileByLine::~KoFileByLine()
{
    closeFile();
}

int KoFileByLine::openFile(const char* name, unsigned long bufferSize)
{
    closeFile();
    if (name == nullptr || bufferSize == 0)
        return 1;
    char work[1024];
    kostrlcpy(work, name, sizeof work);
    if (bosFileOpen(work, sizeof work, 0, &fd_) != 0)
        return 1;
    buffer_ = static_cast<char*>(ramAlloc(static_cast<KoSize>(bufferSize) + 1));
    if (buffer_ == nullptr) {
        bosFileClose(fd_);
        fd_ = 0;
        return 1;
    }
    bufferSize_ = bufferSize;
    return 0;
}

int KoFileByLine::getNextLine(KoSubString& line)
{
    // position_ already lies past the last line, so replaying it leaves the reading order
    // unchanged.
    if (unget_ && haveLast_) {
        unget_ = false;
        line.initialize(reinterpret_cast<unsigned char*>(buffer_ + lastStart_), lastLength_);
        return 0;
    }
    unget_ = false;
    if (buffer_ == nullptr)
        return 1;
    for (;;) {
        // With an 8-byte buffer filled by the first read, "abcdefghij" and its LF come as
        // "abcdefgh", then "ij" with the LF.
        const char* from = buffer_ + position_;
        const void* lf = std::memchr(from, '\n', dataLength_ - position_);
        unsigned long take = 0;
        if (lf != nullptr)
            take = static_cast<unsigned long>(static_cast<const char*>(lf) - from) + 1;
        else if (position_ < dataLength_ && (atEnd_ || (position_ == 0 && dataLength_ == bufferSize_)))
            take = dataLength_ - position_;  // the last line, or a piece of a long one
        if (take > 0) {
            lastStart_ = position_;
            lastLength_ = take;
            haveLast_ = true;
            position_ += take;
            line.initialize(reinterpret_cast<unsigned char*>(buffer_ + lastStart_), take);
            return 0;
        }
        if (atEnd_)
            return 1;
        // Keep the incomplete line and fill the rest of the buffer behind it.
        unsigned long keep = dataLength_ - position_;
        if (keep > 0 && position_ > 0)
            std::memmove(buffer_, buffer_ + position_, keep);
        dataLength_ = keep;
        position_ = 0;
        // The refill overwrites the bytes of the last line, so it can no longer be handed out
        // again.
        haveLast_ = false;
        unsigned long count = 0;
        // The file position is already behind the kept bytes, hence -1. A full buffer was handed
        // out above, so there is room here and a count of 0 means the end of the file.
        if (bosFileRead(fd_, -1, buffer_ + dataLength_, bufferSize_ - dataLength_, &count) != 0)
            return 1;
        if (count == 0)
            atEnd_ = true;
        dataLength_ += count;
        buffer_[dataLength_] = 0;
    }
}

int KoFileByLine::getNextNonBlankLine(KoSubString& line)
{
    for (;;) {
        if (getNextLine(line) != 0)
            return 1;
        const unsigned char* p = line.getData();
        for (KoSize i = 0; i < line.getLength(); ++i)
            if (!std::isspace(p[i]))
                return 0;
    }
}

void KoFileByLine::ungetLine()
{
    if (haveLast_)
        unget_ = true;
}

void KoFileByLine::closeFile()
{
    if (fd_ > 0)
        bosFileClose(fd_);
    // 0 means no file, so a repeated call, from openFile or the destructor, does not close the
    // descriptor twice.
    fd_ = 0;
    ramFreeC(buffer_);
    buffer_ = nullptr;
    bufferSize_ = dataLength_ = position_ = lastStart_ = lastLength_ = 0;
    atEnd_ = unget_ = haveLast_ = false;
}
