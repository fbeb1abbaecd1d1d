// Reader of key=value properties files (the driver's defaults file).
//
// Entries are kept in a list ordered by strcmp of their keys; a key occurs
// once and a later line replaces its value.  Keys and values are bytes: no
// code-page conversion.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <ctime>

#include "core/kotypes.h"

struct KeyValue {
    char* key = nullptr;
    char* value = nullptr;
    KeyValue* next = nullptr;
};

class FileMgr {
public:
    // Longest key or value the reader takes, in bytes.
    static const KoSize kMaxItem = 4094;
    // The error text of a failed read.
    using ErrorText = char[4096];

    FileMgr(const char* programName, int nameAsGiven);
    ~FileMgr();
    FileMgr(const FileMgr&) = delete;
    FileMgr& operator=(const FileMgr&) = delete;

    // 0, or 1 after a memory failure (memory error posted, "Out of memory").
    int setFileName(const char* name);
    // Parses the file into the list (keys read replace values; nothing is
    // removed).  0, or 1 with the error text set.
    int read();
    // The value of key (byte for byte), or null.
    const char* getValue(const char* key) const;
    const char* getErrorMessage() const { return errorText_; }
    // 1 with the entry when key is present; else 0 with the entry after
    // which it would go (null: at the head).
    int locateEntry(const char* key, KeyValue** entry) const;

    // The writer half.  The path from the program's location: its folder
    // followed by "../../DeDazezud.properties" (or the program name itself
    // when it was given as the file name).  0, or 1 ("Out of memory").
    int setDefaultFileName();
    // Adds key=value; an existing key keeps its value (1) when keepExisting
    // is set, else gets the new one.  An entry the reader would not read
    // back as it is (empty key, key starting with white space, "#" or "!",
    // value starting with white space, a line break, longer than kMaxItem)
    // is refused.  0, or 1 with the error text set.
    int addEntry(const char* key, const char* value, int keepExisting);
    // Not supported: always 1.
    int deleteEntry(const char* key, int flag);
    // Writes the list to path.new (created exclusively and locked, with the
    // mode of the file it replaces, 0600 for a new one) and swaps it in,
    // keeping path.old until the swap is done.  A directory at the path is
    // refused; a path.new left by a writer that died is removed first.
    // 0, or 1 with the error text set.
    int flushChanges();
    // 1 when the file changed since the last read and was read again.
    int haveValuesChanged();

private:
    // One character: 0..255 with *escaped set, -1 end of file, -2 read error.
    int nextChar(std::FILE* file, bool* escaped);
    // Reads an item starting with first; *ender gets the character that
    // ended it (or -1/-2).  1 when it grew past kMaxItem.
    int readItem(std::FILE* file, int first, bool keyMode, char* out, KoSize* length, int* ender,
                 bool* enderEscaped);
    int store(const char* key, KoSize keyLength, const char* value, KoSize valueLength, bool keepExisting = false);
    int writeItem(std::FILE* file, const char* text, bool keyMode);
    // Removes fresh when it is a writer's file whose writer is gone; 0, or 1.
    int removeStaleNew(const char* fresh);
    void setError(const char* a, const char* b = nullptr, const char* c = nullptr);

    char* path_ = nullptr;
    ErrorText errorText_ = {};
    const char* programName_;
    int nameAsGiven_;
    KeyValue* entries_ = nullptr;
    std::time_t modified_ = 0;
    long modifiedNanos_ = 0;
};
