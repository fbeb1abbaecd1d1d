#include "service/clouddefaults.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/ramgbvar.h"

namespace {

bool isWhite(int c) { return c == '\t' || c == '\f' || c == ' '; }
bool isLineEnd(int c) { return c == '\r' || c == '\n'; }

char* copyBytes(const char* text, KoSize length)
{
    char* copy = static_cast<char*>(ramAlloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    if (length != 0)
        std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

struct FileCloser {
    ~FileCloser()
    {
        if (file != nullptr)
            std::fclose(file);
    }
    std::FILE* file;
};

} // namespace

FileMgr::FileMgr(const char* programName, int nameAsGiven) : programName_(programName), nameAsGiven_(nameAsGiven)
{
}

FileMgr::~FileMgr()
{
    ramFreeC(path_);
    while (entries_ != nullptr) {
        KeyValue* next = entries_->next;
        ramFreeC(entries_->key);
        ramFreeC(entries_->value);
        delete entries_;
        entries_ = next;
    }
}

void FileMgr::setError(const char* a, const char* b, const char* c)
{
    std::snprintf(errorText_, sizeof errorText_, "%s%s%s", a, b != nullptr ? b : "", c != nullptr ? c : "");
}

int FileMgr::setFileName(const char* name)
{
    char* copy = copyBytes(name, std::strlen(name));
    if (copy == nullptr) {
        setError("Out of memory");
        return 1;
    }
    ramFreeC(path_);
    path_ = copy;
    return 0;
}

int FileMgr::locateEntry(const char* key, KeyValue** entry) const
{
    KeyValue* before = nullptr;
    for (KeyValue* e = entries_; e != nullptr; e = e->next) {
        const int order = std::strcmp(e->key, key);
        if (order == 0) {
            *entry = e;
            return 1;
        }
        if (order > 0)
            break;
        before = e;
    }
    *entry = before;
    return 0;
}

const char* FileMgr::getValue(const char* key) const
{
    KeyValue* entry = nullptr;
    return locateEntry(key, &entry) ? entry->value : nullptr;
}

int FileMgr::store(const char* key, KoSize keyLength, const char* value, KoSize valueLength)
{
    char* keyCopy = copyBytes(key, keyLength);
    char* valueCopy = copyBytes(value, valueLength);
    if (keyCopy == nullptr || valueCopy == nullptr) {
        ramFreeC(keyCopy);
        ramFreeC(valueCopy);
        setError("Out of memory");
        return 1;
    }
    KeyValue* at = nullptr;
    if (locateEntry(keyCopy, &at)) {
        ramFreeC(keyCopy);
        ramFreeC(at->value);
        at->value = valueCopy;
        return 0;
    }
    KeyValue* entry = new (std::nothrow) KeyValue;
    if (entry == nullptr) {
        ramFreeC(keyCopy);
        ramFreeC(valueCopy);
        ramAddMemoryError();
        setError("Out of memory");
        return 1;
    }
    entry->key = keyCopy;
    entry->value = valueCopy;
    if (at == nullptr) {
        entry->next = entries_;
        entries_ = entry;
    } else {
        entry->next = at->next;
        at->next = entry;
    }
    return 0;
}

int FileMgr::nextChar(std::FILE* file, bool* escaped)
{
    *escaped = false;
    int c = std::fgetc(file);
    if (c == EOF)
        return std::ferror(file) ? -2 : -1;
    if (c != '\\')
        return c;
    c = std::fgetc(file);
    if (c == EOF)
        return std::ferror(file) ? -2 : -1;
    if (c != 'u') {
        *escaped = true;
        return c;
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = std::fgetc(file);
        if (d == EOF)
            return std::ferror(file) ? -2 : -1;
        unsigned digit;
        if (d >= '0' && d <= '9')
            digit = static_cast<unsigned>(d - '0');
        else if (d >= 'a' && d <= 'f')
            digit = static_cast<unsigned>(d - 'a' + 10);
        else
            digit = static_cast<unsigned>(d - 'A' + 10);
        value = value * 16 + digit;
    }
    return static_cast<int>(value & 0xffu);
}

int FileMgr::readItem(std::FILE* file, int first, bool keyMode, char* out, KoSize* length, int* ender,
                      bool* enderEscaped)
{
    KoSize n = 0;
    out[n++] = static_cast<char>(first);
    bool afterEscapedCr = false;
    for (;;) {
        bool escaped = false;
        const int c = nextChar(file, &escaped);
        *enderEscaped = escaped;
        if (c < 0) {
            *ender = c;
            break;
        }
        if (!escaped && keyMode && (isWhite(c) || c == ':' || c == '=')) {
            *ender = c;
            break;
        }
        if (!escaped && c == '\n' && afterEscapedCr) {
            afterEscapedCr = false;
            continue;
        }
        afterEscapedCr = false;
        if (!escaped && isLineEnd(c)) {
            *ender = c;
            break;
        }
        if (escaped && isLineEnd(c)) {
            // A continued line: the break itself is dropped.
            afterEscapedCr = c == '\r';
            continue;
        }
        if (n >= kMaxItem) {
            *length = n;
            return 1;
        }
        out[n++] = static_cast<char>(c);
    }
    *length = n;
    return 0;
}

int FileMgr::read()
{
    if (path_ == nullptr) {
        setError("Unable to open ", "");
        return 1;
    }
    FileCloser closer{std::fopen(path_, "r")};
    if (closer.file == nullptr) {
        setError("Unable to open ", path_);
        return 1;
    }
    struct stat status;
    if (fstat(fileno(closer.file), &status) != 0) {
        setError("Unable to stat ", path_);
        return 1;
    }
    char* key = static_cast<char*>(ramAlloc(kMaxItem + 1));
    char* value = static_cast<char*>(ramAlloc(kMaxItem + 1));
    struct Freer {
        ~Freer()
        {
            ramFreeC(a);
            ramFreeC(b);
        }
        char* a;
        char* b;
    } freer{key, value};
    if (key == nullptr || value == nullptr) {
        setError("Out of memory");
        return 1;
    }
    unsigned long line = 1;
    bool afterCr = false;
    char number[32];
    auto readError = [&]() {
        char code[32];
        std::snprintf(code, sizeof code, "%d", std::ferror(closer.file));
        std::snprintf(errorText_, sizeof errorText_, "Unable to read %s : %s", path_, code);
        return 1;
    };
    auto lineError = [&](const char* before, const char* after) {
        std::snprintf(number, sizeof number, "%lu", line);
        setError(before, number, after);
        return 1;
    };
    auto countLine = [&](int ender) {
        if (!(ender == '\n' && afterCr))
            ++line;
        afterCr = ender == '\r';
    };
    for (;;) {
        bool escaped = false;
        int c;
        do {
            c = nextChar(closer.file, &escaped);
        } while (c >= 0 && isWhite(c));
        if (c == -1)
            return 0;
        if (c == -2)
            return readError();
        if (isLineEnd(c)) {
            countLine(c);
            continue;
        }
        afterCr = false;
        if (c == '#' || c == '!') {
            do {
                c = nextChar(closer.file, &escaped);
            } while (c >= 0 && !isLineEnd(c));
            if (c == -1)
                return 0;
            if (c == -2)
                return readError();
            countLine(c);
            continue;
        }
        const unsigned long entryLine = line;
        KoSize keyLength = 0;
        int ender = 0;
        bool enderEscaped = false;
        if (readItem(closer.file, c, true, key, &keyLength, &ender, &enderEscaped) != 0)
            return lineError("Key on line ", " is too long");
        if (ender == -1)
            return lineError("Error on line ", nullptr);
        if (ender == -2)
            return readError();
        KoSize valueLength = 0;
        int valueEnder = ender;
        if (isLineEnd(ender)) {
            // A key alone on its line: empty value.
        } else {
            do {
                c = nextChar(closer.file, &escaped);
            } while (c >= 0 && isWhite(c));
            if (isWhite(ender) && c >= 0 && !escaped && (c == '=' || c == ':')) {
                do {
                    c = nextChar(closer.file, &escaped);
                } while (c >= 0 && isWhite(c));
            }
            if (c == -1)
                return lineError("Error on line ", nullptr);
            if (c == -2)
                return readError();
            if (isLineEnd(c)) {
                valueEnder = c;
            } else if (readItem(closer.file, c, false, value, &valueLength, &valueEnder, &enderEscaped) != 0) {
                line = entryLine;
                return lineError("Value on line ", " is too long");
            } else if (valueEnder == -2) {
                return readError();
            }
        }
        if (store(key, keyLength, value, valueLength) != 0)
            return 1;
        if (valueEnder == -1)
            return 0;
        countLine(valueEnder);
    }
}
