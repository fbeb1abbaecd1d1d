// The profile-file writer: one entry changed by rewriting the file in place.
#include "platform/koinifil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "core/komsgno.h"
#include "core/perthred.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"
#include "platform/bospost.h"
#include "platform/koinitext.h"

using namespace koini;

namespace {

// A write that cannot fail half-way silently: every piece goes through one call.
struct Writer {
    int fd;
    std::int64_t offset = 0;
    bool failed = false;
    void put(const char* p, size_t n)
    {
        if (n == 0 || failed)
            return;
        if (bosFileWrite(fd, offset, p, static_cast<unsigned long>(n)) != 0)
            failed = true;
        offset += static_cast<std::int64_t>(n);
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(const char* from, const char* to)
    {
        if (from < to)
            put(from, static_cast<size_t>(to - from));
    }
};

} // namespace

struct KoIniFileCache::Edit {
    bool sectionFound = false;
    bool keyFound = false;
    bool writeHeader = false;
    bool inPlace = false;
    const char* cut = nullptr;
    const char* tail = nullptr;
    const char* held = nullptr;
    const char* rest = nullptr;
    const char* lineEnd = "\n";
};

// ---------------------------------------------------------------- the writer

// Locates the section and the key in the cached text and decides the cut.
void KoIniFileCache::planEdit(const char* section, const char* key, const char* value, Edit& edit) const
{
    const bool trace = bosDebugOn(BOS_DBG_INI_LIST);
    const char* tag = "PutProfileString:";
    const char* textEnd = text_ + std::strlen(text_);
    edit.lineEnd = lineEndStyle(textStart());
    edit.cut = textEnd;
    edit.tail = textEnd;
    const char* sectionEnd = textEnd;

    char header[kMaxHeader + 2];
    buildHeader(header, section);
    const char* start = nullptr;
    const char* end = nullptr;
    edit.sectionFound = getSection(header, &start, &end) == 0;
    if (trace)
        std::printf(edit.sectionFound ? "%s Section %s found.\n" : "%s Section %s not found.\n", tag, section);
    if (edit.sectionFound) {
        sectionEnd = end;
        if (key == nullptr) {
            if (trace)
                std::printf("%s Deleting section %s\n", tag, section);
            edit.cut = start;
            edit.tail = end;
        } else {
            const char* cursor = start;
            const char* v = nullptr;
            const char* e = nullptr;
            edit.keyFound = getEntry(key, &cursor, &v, &e, 1) == 0;
            if (edit.keyFound) {
                if (trace)
                    std::printf("%s %s %s\n", tag, value ? "Updating Entry Value with:" : "Deleting Entry:",
                                value ? shown(key, value) : key);
                edit.cut = cursor;
                edit.tail = skipLineEnd(e, textEnd);
            } else {
                // The header is written again: the section's text goes on after its line.
                edit.cut = start;
                const char* headerEnd = start;
                while (headerEnd < end && !isLineEnd(*headerEnd))
                    ++headerEnd;
                edit.tail = skipLineEnd(headerEnd, end);
            }
        }
    }
    const bool isDelete = key == nullptr || value == nullptr;
    edit.writeHeader = (edit.sectionFound && key != nullptr && !edit.keyFound) || (!edit.sectionFound && !isDelete);
    edit.inPlace = std::strcmp(section, "ODBC") == 0 || std::strcmp(section, "ODBC Data Sources") == 0;
    // The section's own text, its trailing line ends kept for after the new entry.
    const char* held = sectionEnd;
    while (held > edit.tail && isLineEnd(held[-1]))
        --held;
    if (held > edit.tail && held < sectionEnd)
        held = skipLineEnd(held, sectionEnd);  // the line end of the section's last non-empty line
    edit.held = held;
    edit.rest = held > edit.tail ? held : edit.tail;
}

// Opens the file for the rewrite, truncated: with the write lock when it can
// be had, else without it.
int KoIniFileCache::openForRewrite(int* writeFd) const
{
    char name[WORK];
    kostrlcpy(name, path_, WORK);
    KoSize before = bosErrorCount();
    if (bosFileOpen(name, WORK, kRewriteLockedFlags, writeFd) == 0)
        return 0;
    unsigned short last = bosLastErrorNumber();
    if (last != KO_MSG_FILE_ACCESS_DENIED && last != KO_MSG_NULL_FILE_NAME)
        return 1;
    if (bosErrorCount() > before)
        bosClearLastError();
    kostrlcpy(name, path_, WORK);
    return bosFileOpen(name, WORK, kRewriteFlags, writeFd);
}

// Writes the kept text and the new pieces; 0 when every write succeeded.
int KoIniFileCache::writeEdit(int writeFd, const Edit& edit, const char* section, const char* newLine,
                              KoSize* written) const
{
    const char* all = text_;
    const char* eol = edit.lineEnd;
    const size_t eolLength = std::strlen(eol);
    Writer out{writeFd};
    out.put(all, edit.cut);
    if (edit.writeHeader) {
        // A blank line before the header, unless it opens the file.
        if (edit.cut > all) {
            const char* q = edit.cut;
            int ends = 0;
            while (ends < 2 && static_cast<size_t>(q - all) >= eolLength &&
                   std::memcmp(q - eolLength, eol, eolLength) == 0) {
                q -= eolLength;
                ++ends;
            }
            for (; ends < 2; ++ends)
                out.put(eol);
        }
        out.put("[");
        out.put(section);
        out.put("]");
        out.put(eol);
        if (bosDebugOn(BOS_DBG_INI_LIST) && !edit.sectionFound)
            std::printf("PutProfileString: Section missing adding it.\n|->[%s]\n", section);
    }
    if (edit.inPlace && newLine != nullptr)
        out.put(newLine);
    out.put(edit.tail, edit.held);
    if (!edit.inPlace && newLine != nullptr) {
        // An entry never joins the last line of a file that lacks its line end.
        if (edit.tail < edit.held && !isLineEnd(edit.held[-1]))
            out.put(eol);
        out.put(newLine);
    }
    out.put(edit.rest, all + std::strlen(all));
    *written = static_cast<KoSize>(out.offset);
    return out.failed ? 1 : 0;
}

// Makes sure other caches see a change even when time and size look the same.
void KoIniFileCache::markChanged(KoSize written, unsigned oldDate, KoSize oldSize, const char* lineEnd) const
{
    unsigned date = 0;
    KoSize size = 0;
    if (bosFileDateSize(path_, &date, &size) != 0 || date != oldDate || size != oldSize)
        return;
    char name[WORK];
    kostrlcpy(name, path_, WORK);
    int fix = 0;
    if (bosFileOpen(name, WORK, BOS_OPEN_RDWR, &fix) != 0)
        return;
    const size_t eolLength = std::strlen(lineEnd);
    char lastTwo[4] = {0, 0, 0, 0};
    unsigned long got = 0;
    if (written >= 2 * eolLength)
        bosFileRead(fix, static_cast<std::int64_t>(written - 2 * eolLength), lastTwo,
                    static_cast<unsigned long>(2 * eolLength), &got);
    if (got == 2 * eolLength && std::memcmp(lastTwo, lineEnd, eolLength) == 0 &&
        std::memcmp(lastTwo + eolLength, lineEnd, eolLength) == 0)
        bosFileTruncate(fix, static_cast<std::int64_t>(written - eolLength));
    else
        bosFileWrite(fix, static_cast<std::int64_t>(written), lineEnd, static_cast<unsigned long>(eolLength));
    bosFileClose(fix);
}

int KoIniFileCache::bosPutProfileString(const char* section, const char* key, const char* value)
{
    // Read: the cached text must be the file's current one.
    if (section == nullptr || proFileSync() != 0)
        return 0;
    int failed = 0;
    {
        // The whole rewrite, from the truncating open on, runs under the lock:
        // a reload on another thread must never read the file half-written.
        KoSemaphoreGuard guard(lock_);
        if (!loaded_ || text_ == nullptr || path_ == nullptr)
            return 0;
        const bool trace = bosDebugOn(BOS_DBG_INI_LIST);
        if (trace) {
            std::printf("PutProfileString: File:%s Section:[%s] Entry:", path_, section);
            std::printf("%s\n", key ? key : "NULL");
            std::printf("PutProfileString: newStr:%s\n", shown(key, value));
        }
        // Locate.
        Edit edit;
        planEdit(section, key, value, edit);
        // Build, before the truncating open, so that running out of memory
        // leaves the file as it was.
        char* newLine = nullptr;
        if (key != nullptr && value != nullptr) {
            size_t len = std::strlen(key) + 1 + std::strlen(value) + std::strlen(edit.lineEnd);
            newLine = static_cast<char*>(ramAlloc(len + 1));
            if (newLine == nullptr)
                return 0;
            std::snprintf(newLine, len + 1, "%s=%s%s", key, value, edit.lineEnd);
            if (trace && !edit.keyFound)
                std::printf("PutProfileString: Entry missing adding it.\n|->%s=%s\n", key, shown(key, value));
        }
        // Write.
        int writeFd = 0;
        if (openForRewrite(&writeFd) != 0) {
            ramFreeC(newLine);
            return 0;
        }
        KoSize written = 0;
        failed = writeEdit(writeFd, edit, section, newLine, &written);
        ramFreeC(newLine);
        bosFileClose(writeFd);
        if (!failed)
            markChanged(written, fileDate_, fileSize_, edit.lineEnd);
        fileDate_ = 0;
        fileSize_ = 0;
        stamp_ = BosFileStamp();
    }
    proFileSync();
    if (bosDebugOn(BOS_DBG_INI_LIST)) {
        KoSemaphoreGuard guard(lock_);
        if (text_ != nullptr && *text_ != 0)
            std::printf("PutProfileString: Updated FileCache: Len=%d\n", static_cast<int>(std::strlen(text_)));
        else
            std::printf("PutProfileString: FileCache is empty.\n");
    }
    return failed ? 0 : 1;
}
