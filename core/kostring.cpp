#include "core/kostring.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string.h>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "core/fastut.h"
#include "core/koarray.h"
#include "core/koerror.h"
#include "core/charconv.h"
#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "core/ucnvconv.h"


namespace {

const unsigned char kOutOfMemory[] = "Out Of Memory";

KoSize bytesLength(const unsigned char* s) { return std::strlen(reinterpret_cast<const char*>(s)); }

// Bytes of the character at data[i] of an 8-bit text, never beyond len.
KoSize charStep(const unsigned char* data, KoSize i, KoSize len, koCPType cp)
{
    const KoSize left = len - i;
    const unsigned char b = data[i];
    KoSize n = 1;
    if (cp == KO_CP_UCS2) {
        n = 2;
    } else if (cp == KO_CP_UTF8) {
        if (b >= 0xF0)
            n = 4;
        else if (b >= 0xE0)
            n = 3;
        else if (b >= 0xC0)
            n = 2;
    } else if (b >= 0x80) {
        mbstate_t st;
        std::memset(&st, 0, sizeof st);
        const size_t r = std::mbrlen(reinterpret_cast<const char*>(data + i), static_cast<size_t>(left), &st);
        if (r != static_cast<size_t>(-1) && r != static_cast<size_t>(-2) && r != 0)
            n = r;
    }
    return n > left ? left : (n == 0 ? 1 : n);
}

KoSize unitStep(const KoWChar* data, KoSize i, KoSize len)
{
    if (data[i] >= 0xD800 && data[i] <= 0xDBFF && i + 1 < len)
        return 2;
    return 1;
}

void formatUnsigned(char* out, unsigned long long v) { std::snprintf(out, 24, "%llu", v); }
void formatSigned(char* out, long long v) { std::snprintf(out, 24, "%lld", v); }

bool isQuote(unsigned c, unsigned q1, unsigned q2, unsigned q3) { return c != 0 && (c == q1 || c == q2 || c == q3); }

// In-place rewrites shared by the 8-bit and UTF-16 strings.  Each walks the
// text once, copying kept characters down; quotes open and close a region
// that is copied unchanged.
template <typename Ch>
KoSize rewriteOutsideQuotes(Ch* d, KoSize len, unsigned q1, unsigned q2, unsigned q3, int mode)
{
    // mode 0: tabs runs -> one blank; 1: drop LF; 2: LF -> blank unless another LF follows
    KoSize w = 0;
    unsigned open = 0;
    for (KoSize r = 0; r < len; ++r) {
        const Ch c = d[r];
        if (open != 0) {
            if (c == open)
                open = 0;
            d[w++] = c;
            continue;
        }
        if (isQuote(c, q1, q2, q3)) {
            open = c;
            d[w++] = c;
            continue;
        }
        if (mode == 0 && c == '\t') {
            while (r + 1 < len && d[r + 1] == '\t')
                ++r;
            d[w++] = ' ';
        } else if (mode == 1 && c == '\n') {
        } else if (mode == 2 && c == '\n') {
            if (!(r + 1 < len && d[r + 1] == '\n'))
                d[w++] = ' ';
        } else {
            d[w++] = c;
        }
    }
    return w;
}

template <typename Ch>
void breakLines(Ch* d, KoSize len, KoSize width, unsigned q1, unsigned q2, unsigned q3)
{
    KoSize lineStart = 0;
    KoSize lastBlank = len;
    unsigned open = 0;
    for (KoSize i = 0; i < len; ++i) {
        const Ch c = d[i];
        if (open != 0) {
            if (c == open)
                open = 0;
        } else if (isQuote(c, q1, q2, q3)) {
            open = c;
        } else if (c == '\n') {
            lineStart = i + 1;
            lastBlank = len;
            continue;
        } else if (c == ' ') {
            lastBlank = i;
        }
        if (i - lineStart >= width && lastBlank != len && lastBlank >= lineStart) {
            d[lastBlank] = '\n';
            lineStart = lastBlank + 1;
            lastBlank = len;
        }
    }
}

} // namespace

// ======================= KoSubString =======================

KoSubString::KoSubString(const unsigned char* text) : data(const_cast<unsigned char*>(text))
{
    length = initialLength = text != nullptr ? bytesLength(text) : 0;
}

KoSubString::KoSubString(const unsigned char* text, koCPType cp) : KoSubString(text) { codePage = cp; }

short KoSubString::compare(const KoObject* other) const
{
    const auto* o = static_cast<const KoSubString*>(other);
    const int r = strCompareCi(data, length, o->data, o->length);
    return static_cast<short>(r < 0 ? -1 : (r > 0 ? 1 : 0));
}

KoSize KoSubString::findChar(unsigned short ch, KoSize start) const
{
    for (KoSize i = start; i < length; i += charStep(data, i, length, codePage))
        if (data[i] == ch && charStep(data, i, length, codePage) == 1)
            return i;
    return length;
}

KoSize KoSubString::findSubString(const unsigned char* text, KoSize start) const
{
    const KoSize n = bytesLength(text);
    if (start >= length || n > length - start)
        return length;
    for (KoSize i = start; i + n <= length; i += charStep(data, i, length, codePage))
        if (std::memcmp(data + i, text, n) == 0)
            return i;
    return length;
}

KoSize KoSubString::countChar(unsigned short ch) const
{
    KoSize count = 0;
    for (KoSize i = 0; i < length && data[i] != 0; i += charStep(data, i, length, codePage))
        if (data[i] == ch && charStep(data, i, length, codePage) == 1)
            ++count;
    return count;
}

unsigned short KoSubString::indexInSet(const unsigned char** set, unsigned short count) const
{
    for (unsigned short i = 0; i < count; ++i)
        if (bytesLength(set[i]) == length && (length == 0 || std::memcmp(set[i], data, length) == 0))
            return i;
    return count;
}

unsigned short KoSubString::indexInSetCi(const unsigned char** set, unsigned short count) const
{
    for (unsigned short i = 0; i < count; ++i)
        if (strCompareCi(data, length, set[i], bytesLength(set[i])) == 0)
            return i;
    return count;
}

bool KoSubString::isEnclosedInBraces() const
{
    return data != nullptr && length >= 2 && data[0] == '{' && data[length - 1] == '}';
}

bool KoSubString::hasSpecialChars() const
{
    if (length == 0 || data == nullptr)
        return false;
    return data[0] == '{' || std::memchr(data, ';', length) != nullptr;
}

int KoSubString::copySpecialStr(KoString* out, unsigned char closer) const
{
    if (out->ensure(out->length + length + 1) != 0)
        return 1;
    out->length = 0;
    KoSize i = 1;
    while (i < length) {
        const unsigned char c = data[i];
        if (c == closer) {
            if (i == length - 1)
                break;
            ++i;  // a doubled closer yields one
        }
        const KoSize n = charStep(data, i, length, codePage);
        std::memcpy(out->data + out->length, data + i, n);
        out->length += n;
        i += n;
    }
    return 0;
}

int KoSubString::removeEnclosingBracesStr(KoString* out) const
{
    out->length = 0;
    if (!isEnclosedInBraces())
        return 0;
    return out->concat(data + 1, length - 2);
}

void KoSubString::rightBlankTrim()
{
    while (length > 0 && std::isspace(data[length - 1]))
        --length;
}

KoSize KoSubString::hash() const
{
    if (length == 0 || data == nullptr)
        return 0;
    unsigned char prefix[6] = {};
    const KoSize n = length < 5 ? length : 5;
    std::memcpy(prefix, data, n);
    strUpper(prefix, n);
    KoSize sum = 0;
    for (KoSize i = 0; i < n; ++i)
        sum += prefix[i];
    return sum;
}

int KoSubString::getLines(KoArray* out)
{
    data[length] = 0;
    KoSize start = 0;
    for (KoSize i = 0; i <= length; ++i) {
        if (i < length && data[i] != '\n')
            continue;
        if (i > start) {
            auto* line = new KoString(codePage);
            if (line == nullptr)
                return 1;
            if (line->initialize(data + start, i - start, codePage) != 0 || out->append(line) != 0) {
                delete line;
                return 1;
            }
        }
        start = i + 1;
    }
    return 0;
}

// ======================= KoString =======================

KoString::~KoString() { KoString::releaseBuffer(); }

void KoString::releaseBuffer()
{
    if (ownsBuf && data != nullptr)
        ramFreeC(data);
    data = nullptr;
}

int KoString::resize(KoSize n)
{
    if (!ownsBuf) {
        addError(KO_MSG_STRING_NOT_GROWABLE);
        return 1;
    }
    auto* fresh = static_cast<unsigned char*>(ramAlloc(n));
    if (fresh == nullptr)
        return 1;
    if (data != nullptr) {
        std::memcpy(fresh, data, static_cast<size_t>(length < n ? length : n));
        ramFreeC(data);
    }
    data = fresh;
    capacity = n;
    return 0;
}

const unsigned char* KoString::terminate()
{
    if (data == nullptr) {
        static unsigned char empty[1] = {0};
        empty[0] = 0;
        return empty;
    }
    if (length < capacity)
        data[length] = 0;
    return data;
}

int KoString::initialize(const unsigned char* text) { return initialize(text, bytesLength(text), codePage); }
int KoString::initialize(const unsigned char* text, koCPType cp) { return initialize(text, bytesLength(text), cp); }
int KoString::initialize(const unsigned char* d, KoSize len) { return initialize(d, len, codePage); }

int KoString::initialize(const unsigned char* d, KoSize len, koCPType cp)
{
    unInitialize();
    ownsBuf = 1;
    codePage = cp;
    if (resize(len + 1) != 0)
        return 1;
    if (len != 0)
        std::memcpy(data, d, static_cast<size_t>(len));
    data[len] = 0;
    length = initialLength = len;
    return 0;
}

int KoString::initialize(KoSize n) { return initialize(n, codePage); }

int KoString::initialize(KoSize n, koCPType cp)
{
    unInitialize();
    ownsBuf = 1;
    codePage = cp;
    if (resize(n + 1) != 0)
        return 1;
    data[0] = 0;
    return 0;
}

void KoString::initializeWithBuffer(unsigned char* buf, KoSize cap, KoSize len)
{
    initializeWithBuffer(buf, cap, len, codePage);
}

void KoString::initializeWithBuffer(unsigned char* buf, KoSize cap, KoSize len, koCPType cp)
{
    unInitialize();
    data = buf;
    capacity = cap;
    length = initialLength = len;
    codePage = cp;
    ownsBuf = 0;
}

void KoString::initializeTakeBuffer(unsigned char* buf, KoSize cap, koCPType cp, KoSize len)
{
    unInitialize();
    data = buf;
    capacity = cap;
    length = initialLength = len;
    codePage = cp;
    ownsBuf = 1;
}

void KoString::unInitialize()
{
    releaseBuffer();
    length = initialLength = capacity = 0;
}

int KoString::concat(unsigned char ch)
{
    if (ensure(length + 2) != 0)
        return 1;
    data[length++] = ch;
    return 0;
}

int KoString::concat(const unsigned char* d, KoSize len)
{
    if (ensure(length + len + 1) != 0)
        return 1;
    if (len != 0)
        std::memmove(data + length, d, static_cast<size_t>(len));
    length += len;
    return 0;
}

int KoString::concat(const unsigned char* text) { return concat(text, bytesLength(text)); }

int KoString::concatDecimal(const char* digits)
{
    if (ensure(length + 21) != 0)
        return 1;
    const KoSize n = std::strlen(digits);
    std::memcpy(data + length, digits, n + 1);
    length += n;
    return 0;
}

int KoString::concat(unsigned long n)
{
    char buf[24];
    formatUnsigned(buf, n);
    return concatDecimal(buf);
}

int KoString::concat(long n)
{
    char buf[24];
    formatSigned(buf, n);
    return concatDecimal(buf);
}

int KoString::concat(unsigned long long n)
{
    char buf[24];
    formatUnsigned(buf, n);
    return concatDecimal(buf);
}

int KoString::concat(long long n)
{
    char buf[24];
    formatSigned(buf, n);
    return concatDecimal(buf);
}

int KoString::changeBytes(KoSize pos, KoSize oldLen, const unsigned char* src, KoSize len)
{
    if (src == nullptr)
        len = 0;
    else if (len == 0)
        len = bytesLength(src);
    const KoSize newLen = length - oldLen + len;
    if (ensure(newLen + 1) != 0)
        return 1;
    const KoSize tail = length - pos - oldLen;
    if (tail != 0)
        std::memmove(data + pos + len, data + pos + oldLen, static_cast<size_t>(tail));
    if (len != 0)
        std::memcpy(data + pos, src, static_cast<size_t>(len));
    length = newLen;
    data[length] = 0;
    return 0;
}

int KoString::replaceSubString(const unsigned char* find, KoSize findLen, const unsigned char* repl, KoSize replLen)
{
    const KoSize inserted = repl == nullptr ? 0 : (replLen == 0 ? bytesLength(repl) : replLen);
    KoSize pos = findSubString(find, 0);
    while (pos < length) {
        if (changeBytes(pos, findLen, repl, replLen) != 0)
            return 1;
        pos = findSubString(find, pos + inserted);
    }
    return 0;
}

int KoString::replaceSubString(const unsigned char* find, const unsigned char* repl)
{
    return replaceSubString(find, bytesLength(find), repl, repl == nullptr ? 0 : bytesLength(repl));
}

int KoString::replaceSubString(const KoSubString* part, const unsigned char* repl, unsigned short replLen)
{
    return changeBytes(static_cast<KoSize>(part->data - data), part->length, repl, replLen);
}

int KoString::addQuotes(unsigned short quote)
{
    const auto q = static_cast<unsigned char>(quote);
    KoSize quotes = 0;
    for (KoSize i = 0; i < length; ++i)
        if (data[i] == q)
            ++quotes;
    if (ensure(length + quotes + 3) != 0)
        return 1;
    KoSize w = length + quotes + 2;
    data[w] = 0;
    data[--w] = q;
    for (KoSize r = length; r > 0; --r) {
        data[--w] = data[r - 1];
        if (data[r - 1] == q)
            data[--w] = q;
    }
    data[0] = q;
    length += quotes + 2;
    return 0;
}

int KoString::removeQuotes()
{
    if (length < 2 || data[0] != data[length - 1])
        return 0;
    const unsigned char q = data[0];
    KoSize w = 0;
    for (KoSize r = 1; r + 1 < length; ++r) {
        data[w++] = data[r];
        if (data[r] == q && r + 2 < length && data[r + 1] == q)
            ++r;
    }
    length = w;
    if (length < capacity)
        data[length] = 0;
    return 0;
}

int KoString::addQuotedBytes(const KoSubString& text, unsigned short quote)
{
    const auto q = static_cast<unsigned char>(quote);
    KoSize quotes = 0;
    for (KoSize i = 0; i < text.length; ++i)
        if (text.data[i] == q)
            ++quotes;
    if (ensure(length + text.length + quotes + 3) != 0)
        return 1;
    data[length++] = q;
    for (KoSize i = 0; i < text.length; ++i) {
        data[length++] = text.data[i];
        if (text.data[i] == q)
            data[length++] = q;
    }
    data[length++] = q;
    return 0;
}

int KoString::forceEol(int n)
{
    int have = 0;
    while (static_cast<KoSize>(have) < length && data[length - 1 - have] == '\n')
        ++have;
    while (have < n) {
        if (concat(static_cast<unsigned char>('\n')) != 0)
            return 1;
        ++have;
    }
    return 0;
}

int KoString::insertLineBreaks(KoSize width, unsigned char q1, unsigned char q2, unsigned char q3)
{
    if (data != nullptr)
        breakLines(data, length, width, q1, q2, q3);
    return 0;
}

int KoString::removeLineBreaks(unsigned char q1, unsigned char q2, unsigned char q3)
{
    if (data != nullptr)
        length = rewriteOutsideQuotes(data, length, q1, q2, q3, 2);
    return 0;
}

int KoString::removeTabs(unsigned char q1, unsigned char q2, unsigned char q3)
{
    if (data != nullptr)
        length = rewriteOutsideQuotes(data, length, q1, q2, q3, 0);
    return 0;
}

int KoString::removeLineFeeds(unsigned char q1, unsigned char q2, unsigned char q3)
{
    if (data != nullptr)
        length = rewriteOutsideQuotes(data, length, q1, q2, q3, 1);
    return 0;
}

int KoString::removeComments()
{
    KoSize w = 0;
    KoSize r = 0;
    while (r < length) {
        if (data[r] == '-' && r + 1 < length && data[r + 1] == '-') {
            while (r < length && data[r] != '\n')
                ++r;
        } else if (data[r] == '/' && r + 1 < length && data[r + 1] == '*') {
            r += 2;
            while (r < length && !(data[r] == '*' && r + 1 < length && data[r + 1] == '/'))
                ++r;
            r = r < length ? r + 2 : length;
        } else {
            data[w++] = data[r++];
        }
    }
    length = w;
    return 0;
}

// ======================= KoStringEx =======================

KoStringEx::~KoStringEx() { wipeAndRelease(); }

void KoStringEx::wipeAndRelease()
{
    if (ownsBuf && data != nullptr) {
        explicit_bzero(data, static_cast<size_t>(capacity));
        ramFreeC(data);
    }
    data = nullptr;
    length = initialLength = capacity = 0;
}

void KoStringEx::releaseBuffer()
{
    if (ownsBuf && data != nullptr)
        explicit_bzero(data, static_cast<size_t>(capacity));
    KoString::releaseBuffer();
}

int KoStringEx::resize(KoSize n)
{
    if (!ownsBuf) {
        addError(KO_MSG_STRING_NOT_GROWABLE);
        return 1;
    }
    auto* fresh = static_cast<unsigned char*>(ramAlloc(n));
    if (fresh == nullptr)
        return 1;
    if (data != nullptr) {
        std::memcpy(fresh, data, static_cast<size_t>(length < n ? length : n));
        explicit_bzero(data, static_cast<size_t>(capacity));
        ramFreeC(data);
    }
    data = fresh;
    capacity = n;
    return 0;
}

// ======================= KoSubStringW =======================

KoSubStringW::KoSubStringW(const KoWChar* text) : data(const_cast<KoWChar*>(text))
{
    length = text != nullptr ? strLen(text) : 0;
}

short KoSubStringW::compare(const KoObject* other) const
{
    const auto* o = static_cast<const KoSubStringW*>(other);
    const int r = strCompareCi(data, length, o->data, o->length);
    return static_cast<short>(r < 0 ? -1 : (r > 0 ? 1 : 0));
}

KoSize KoSubStringW::findChar(unsigned short ch, KoSize start) const
{
    for (KoSize i = start; i < length; i += unitStep(data, i, length))
        if (data[i] == ch)
            return i;
    return length;
}

KoSize KoSubStringW::findSubString(const KoWChar* text, KoSize start) const
{
    const KoSize n = strLen(text);
    if (start >= length || n > length - start)
        return length;
    for (KoSize i = start; i + n <= length; i += unitStep(data, i, length))
        if (std::memcmp(data + i, text, static_cast<size_t>(n * sizeof(KoWChar))) == 0)
            return i;
    return length;
}

KoSize KoSubStringW::countChar(unsigned short ch) const
{
    KoSize count = 0;
    for (KoSize i = 0; i < length && data[i] != 0; i += unitStep(data, i, length))
        if (data[i] == ch)
            ++count;
    return count;
}

unsigned short KoSubStringW::indexInSet(const KoWChar** set, unsigned short count) const
{
    for (unsigned short i = 0; i < count; ++i)
        if (strLen(set[i]) == length &&
            (length == 0 || std::memcmp(set[i], data, static_cast<size_t>(length * sizeof(KoWChar))) == 0))
            return i;
    return count;
}

unsigned short KoSubStringW::indexInSetCi(const KoWChar** set, unsigned short count) const
{
    for (unsigned short i = 0; i < count; ++i)
        if (strEqualCi(data, length, set[i], strLen(set[i])) != 0)
            return i;
    return count;
}

bool KoSubStringW::isEnclosedInBraces() const
{
    return data != nullptr && length >= 2 && data[0] == '{' && data[length - 1] == '}';
}

bool KoSubStringW::hasSpecialChars() const
{
    if (length == 0 || data == nullptr)
        return false;
    if (data[0] == '{')
        return true;
    for (KoSize i = 0; i < length; ++i)
        if (data[i] == ';')
            return true;
    return false;
}

int KoSubStringW::copySpecialStr(KoStringW* out, unsigned short closer) const
{
    if (out->ensure(out->length + length + 1) != 0)
        return 1;
    out->length = 0;
    KoSize i = 1;
    while (i < length) {
        if (data[i] == closer) {
            if (i == length - 1)
                break;
            ++i;
        }
        const KoSize n = unitStep(data, i, length);
        std::memcpy(out->data + out->length, data + i, static_cast<size_t>(n * sizeof(KoWChar)));
        out->length += n;
        i += n;
    }
    return 0;
}

int KoSubStringW::removeEnclosingBracesStr(KoStringW* out) const
{
    out->length = 0;
    if (!isEnclosedInBraces())
        return 0;
    return out->concat(data + 1, length - 2);
}

void KoSubStringW::rightBlankTrim()
{
    while (length > 0 && data[length - 1] <= 255 && std::isspace(static_cast<int>(data[length - 1])))
        --length;
}

KoSize KoSubStringW::hash() const
{
    if (length == 0 || data == nullptr)
        return 0;
    KoWChar prefix[7] = {};
    const KoSize n = length < 6 ? length : 6;
    std::memcpy(prefix, data, static_cast<size_t>(n * sizeof(KoWChar)));
    strUpper(prefix, n);
    KoSize sum = 0;
    for (KoSize i = 0; i < n; ++i)
        sum += static_cast<KoSize>(prefix[i]) << (3 * i);
    return sum;
}

int KoSubStringW::getLines(KoArray* out)
{
    data[length] = 0;
    KoSize start = 0;
    for (KoSize i = 0; i <= length; ++i) {
        if (i < length && data[i] != '\n')
            continue;
        if (i > start) {
            auto* line = new KoStringW();
            if (line == nullptr)
                return 1;
            if (line->initialize(data + start, i - start) != 0 || out->append(line) != 0) {
                delete line;
                return 1;
            }
        }
        start = i + 1;
    }
    return 0;
}

// ======================= KoStringW =======================

KoStringW::~KoStringW()
{
    KoStringW::releaseBuffer();
    KoStringW::releaseCopy();
}

void KoStringW::releaseBuffer()
{
    if (ownsBuf && data != nullptr)
        ramFreeC(data);
    data = nullptr;
}

void KoStringW::releaseCopy()
{
    if (cCopy != nullptr)
        ramFreeC(cCopy);
    cCopy = nullptr;
}

int KoStringW::resize(KoSize n)
{
    if (!ownsBuf) {
        addError(KO_MSG_STRING_NOT_GROWABLE);
        return 1;
    }
    if (n > SIZE_MAX / sizeof(KoWChar)) {
        ramAddMemoryError();
        return 1;
    }
    auto* fresh = static_cast<KoWChar*>(ramAlloc(n * sizeof(KoWChar)));
    if (fresh == nullptr)
        return 1;
    if (data != nullptr) {
        std::memcpy(fresh, data, static_cast<size_t>((length < n ? length : n) * sizeof(KoWChar)));
        ramFreeC(data);
    }
    data = fresh;
    capacity = n;
    return 0;
}

const KoWChar* KoStringW::terminate()
{
    if (data == nullptr) {
        static KoWChar empty[1] = {0};
        empty[0] = 0;
        return empty;
    }
    if (length < capacity)
        data[length] = 0;
    return data;
}

int KoStringW::initialize(const KoWChar* text) { return initialize(text, strLen(text)); }

int KoStringW::initialize(const KoWChar* d, KoSize len)
{
    unInitialize();
    ownsBuf = 1;
    if (resize(len + 1) != 0)
        return 1;
    if (len != 0)
        std::memcpy(data, d, static_cast<size_t>(len * sizeof(KoWChar)));
    data[len] = 0;
    length = len;
    return 0;
}

int KoStringW::initialize(KoSize n)
{
    unInitialize();
    ownsBuf = 1;
    if (resize(n + 1) != 0)
        return 1;
    data[0] = 0;
    return 0;
}

int KoStringW::initialize(const unsigned char* d, KoSize len, koCPType cp)
{
    unInitialize();
    ownsBuf = 1;
    if (cp == KO_CP_UCS2) {
        if (resize(len + 1) != 0)
            return 1;
        if (len != 0)
            std::memcpy(data, d, static_cast<size_t>(len * sizeof(KoWChar)));
        data[len] = 0;
        length = len;
        return 0;
    }
    if (cp == KO_CP_LOCALE || cp == KO_CP_SINGLE) {
        if (resize(2 * len + 1) != 0)
            return 1;
        KoSize w = 0;
        KoSize i = 0;
        mbstate_t st;
        std::memset(&st, 0, sizeof st);
        while (i < len) {
            if (d[i] < 0x80) {
                data[w++] = d[i++];
                continue;
            }
            wchar_t wc = 0;
            const size_t r = std::mbrtowc(&wc, reinterpret_cast<const char*>(d + i), static_cast<size_t>(len - i), &st);
            if (r == static_cast<size_t>(-2))
                break;  // the character is cut short: stop there
            if (r == static_cast<size_t>(-1) || r == 0) {
                std::memset(&st, 0, sizeof st);
                data[w++] = 0xFFFD;  // invalid sequence: replacement character
                ++i;
                continue;
            }
            const auto c = static_cast<std::uint32_t>(wc);
            if (c > 0xFFFF) {
                data[w++] = static_cast<KoWChar>(0xD800 + ((c - 0x10000) >> 10));
                data[w++] = static_cast<KoWChar>(0xDC00 + (c & 0x3FF));
            } else {
                data[w++] = static_cast<KoWChar>(c);
            }
            i += r;
        }
        data[w] = 0;
        length = w;
        return 0;
    }
    // UTF-8 (and any other kind)
    if (resize(len + 1) != 0)
        return 1;
    if (len > INT32_MAX) {
        unInitialize();
        ramAddMemoryError();
        return 1;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t produced = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(data), static_cast<int32_t>(capacity), &produced,
                  reinterpret_cast<const char*>(d), static_cast<int32_t>(len), &err);
    if (U_FAILURE(err)) {
        unInitialize();
        KoError* record = addError(KO_MSG_INVALID_UTF8);
        record->setSqlState("01004");
        record->setOdbcErrorNumber(4);
        return 1;
    }
    length = static_cast<KoSize>(produced);
    data[length] = 0;
    return 0;
}

int KoStringW::initialize(const unsigned char* d, KoSize len, UConverter* converter)
{
    unInitialize();
    ownsBuf = 1;
    if (len > static_cast<KoSize>(INT32_MAX - 1)) {
        *addError(KO_MSG_NO_CONVERTER_DATA) << static_cast<long long>(len);
        return 1;
    }
    if (resize(len + 1) != 0)
        return 1;
    long produced = 0;
    const KoConvertReturn result =
        nyAnsiToUCS2(data, static_cast<long>(capacity), reinterpret_cast<const char*>(d), static_cast<long>(len),
                     &produced, converter, 0);
    if (checkNYreturn(result) != 0) {
        unInitialize();
        return 1;
    }
    length = static_cast<KoSize>(produced);
    if (length < capacity)
        data[length] = 0;
    return 0;
}

int KoStringW::initialize(const unsigned char* d, KoSize len, long codePageId)
{
    unInitialize();
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = ucnvOpenForId(codePageId, &err);
    if (err == U_FILE_ACCESS_ERROR) {
        if (converter != nullptr)
            ucnv_close(converter);
        *addError(KO_MSG_NO_CONVERTER_DATA) << static_cast<long long>(codePageId);
        return 1;
    }
    if (U_FAILURE(err) || converter == nullptr) {
        if (converter != nullptr)
            ucnv_close(converter);
        checkICUreturn(U_FAILURE(err) ? err : U_INTERNAL_PROGRAM_ERROR);
        return 1;
    }
    const int rc = initialize(d, len, converter);
    ucnv_close(converter);
    return rc;
}

void KoStringW::initializeWithBuffer(KoWChar* buf, KoSize cap, KoSize len)
{
    unInitialize();
    data = buf;
    capacity = cap;
    length = len;
    ownsBuf = 0;
}

void KoStringW::initializeTakeBuffer(KoWChar* buf, KoSize cap, KoSize len)
{
    unInitialize();
    data = buf;
    capacity = cap;
    length = len;
    ownsBuf = 1;
}

void KoStringW::unInitialize()
{
    releaseBuffer();
    length = capacity = 0;
}

int KoStringW::concat(KoWChar ch)
{
    if (ensure(length + 2) != 0)
        return 1;
    data[length++] = ch;
    return 0;
}

int KoStringW::concat(const KoWChar* d, KoSize len)
{
    if (ensure(length + len + 1) != 0)
        return 1;
    if (len != 0)
        std::memmove(data + length, d, static_cast<size_t>(len * sizeof(KoWChar)));
    length += len;
    return 0;
}

int KoStringW::concat(const KoWChar* text) { return concat(text, strLen(text)); }

int KoStringW::concat(const unsigned char* d, KoSize len)
{
    if (ensure(length + len + 1) != 0)
        return 1;
    for (KoSize i = 0; i < len; ++i)
        data[length + i] = d[i];
    length += len;
    return 0;
}

int KoStringW::concat(const unsigned char* text) { return concat(text, bytesLength(text)); }

int KoStringW::concatDecimal(const char* digits)
{
    if (ensure(length + 21) != 0)
        return 1;
    KoSize n = 0;
    for (; digits[n] != 0; ++n)
        data[length + n] = static_cast<unsigned char>(digits[n]);
    data[length + n] = 0;
    length += n;
    return 0;
}

int KoStringW::concat(unsigned long n)
{
    char buf[24];
    formatUnsigned(buf, n);
    return concatDecimal(buf);
}

int KoStringW::concat(long n)
{
    char buf[24];
    formatSigned(buf, n);
    return concatDecimal(buf);
}

int KoStringW::concat(unsigned long long n)
{
    char buf[24];
    formatUnsigned(buf, n);
    return concatDecimal(buf);
}

int KoStringW::concat(long long n)
{
    char buf[24];
    formatSigned(buf, n);
    return concatDecimal(buf);
}

int KoStringW::changeChars(KoSize pos, KoSize oldLen, const KoWChar* src, KoSize len)
{
    if (src == nullptr)
        len = 0;
    else if (len == 0)
        len = strLen(src);
    const KoSize newLen = length - oldLen + len;
    if (ensure(newLen + 1) != 0)
        return 1;
    const KoSize tail = length - pos - oldLen;
    if (tail != 0)
        std::memmove(data + pos + len, data + pos + oldLen, static_cast<size_t>(tail * sizeof(KoWChar)));
    if (len != 0)
        std::memcpy(data + pos, src, static_cast<size_t>(len * sizeof(KoWChar)));
    length = newLen;
    data[length] = 0;
    return 0;
}

int KoStringW::replaceSubString(const KoWChar* find, KoSize findLen, const KoWChar* repl, KoSize replLen)
{
    const KoSize inserted = repl == nullptr ? 0 : (replLen == 0 ? strLen(repl) : replLen);
    KoSize pos = findSubString(find, 0);
    while (pos < length) {
        if (changeChars(pos, findLen, repl, replLen) != 0)
            return 1;
        pos = findSubString(find, pos + inserted);
    }
    return 0;
}

int KoStringW::replaceSubString(const KoWChar* find, const KoWChar* repl)
{
    return replaceSubString(find, strLen(find), repl, repl == nullptr ? 0 : strLen(repl));
}

int KoStringW::replaceSubString(const KoSubStringW* part, const KoWChar* repl, KoSize replLen)
{
    return changeChars(static_cast<KoSize>(part->data - data), part->length, repl, replLen);
}

int KoStringW::addQuotes(unsigned short quote)
{
    KoSize quotes = 0;
    for (KoSize i = 0; i < length; ++i)
        if (data[i] == quote)
            ++quotes;
    if (ensure(length + quotes + 3) != 0)
        return 1;
    KoSize w = length + quotes + 2;
    data[w] = 0;
    data[--w] = quote;
    for (KoSize r = length; r > 0; --r) {
        data[--w] = data[r - 1];
        if (data[r - 1] == quote)
            data[--w] = quote;
    }
    data[0] = quote;
    length += quotes + 2;
    return 0;
}

int KoStringW::removeQuotes()
{
    if (length < 2 || data[0] != data[length - 1])
        return 0;
    const KoWChar q = data[0];
    KoSize w = 0;
    for (KoSize r = 1; r + 1 < length; ++r) {
        data[w++] = data[r];
        if (data[r] == q && r + 2 < length && data[r + 1] == q)
            ++r;
    }
    length = w;
    if (length < capacity)
        data[length] = 0;
    return 0;
}

int KoStringW::addQuotedChars(const KoSubStringW& text, unsigned short quote)
{
    KoSize quotes = 0;
    for (KoSize i = 0; i < text.length; ++i)
        if (text.data[i] == quote)
            ++quotes;
    if (ensure(length + text.length + quotes + 3) != 0)
        return 1;
    data[length++] = quote;
    for (KoSize i = 0; i < text.length; ++i) {
        data[length++] = text.data[i];
        if (text.data[i] == quote)
            data[length++] = quote;
    }
    data[length++] = quote;
    return 0;
}

int KoStringW::forceEol(int n)
{
    int have = 0;
    while (static_cast<KoSize>(have) < length && data[length - 1 - have] == '\n')
        ++have;
    while (have < n) {
        if (concat(static_cast<KoWChar>('\n')) != 0)
            return 1;
        ++have;
    }
    return 0;
}

int KoStringW::insertLineBreaks(KoSize width, KoWChar q1, KoWChar q2, KoWChar q3)
{
    if (data != nullptr)
        breakLines(data, length, width, q1, q2, q3);
    return 0;
}

int KoStringW::removeLineBreaks(KoWChar q1, KoWChar q2, KoWChar q3)
{
    if (data != nullptr)
        length = rewriteOutsideQuotes(data, length, q1, q2, q3, 2);
    return 0;
}

int KoStringW::removeTabs(KoWChar q1, KoWChar q2, KoWChar q3)
{
    if (data != nullptr)
        length = rewriteOutsideQuotes(data, length, q1, q2, q3, 0);
    return 0;
}

int KoStringW::removeLineFeeds(KoWChar q1, KoWChar q2, KoWChar q3)
{
    if (data != nullptr)
        length = rewriteOutsideQuotes(data, length, q1, q2, q3, 1);
    return 0;
}

const unsigned char* KoStringW::asCStr(koCPType cp)
{
    releaseCopy();
    const KoSize units = data == nullptr ? 0 : length;
    if (units > (SIZE_MAX - 1) / 3 || units > INT32_MAX / 3) {
        ramAddMemoryError();
        return kOutOfMemory;
    }
    const KoSize size = 3 * units + 1;
    cCopy = static_cast<unsigned char*>(ramAlloc(size));
    if (cCopy == nullptr)
        return kOutOfMemory;
    if (units == 0) {
        cCopy[0] = 0;
        return cCopy;
    }
    if (cp == KO_CP_UTF8) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t written = 0;
        u_strToUTF8(reinterpret_cast<char*>(cCopy), static_cast<int32_t>(3 * units), &written,
                    reinterpret_cast<const UChar*>(data), static_cast<int32_t>(units), &err);
        if (U_SUCCESS(err)) {
            cCopy[written] = 0;
            return cCopy;
        }
        for (KoSize i = 0; i < units; ++i)
            cCopy[i] = static_cast<unsigned char>(data[i]);
        cCopy[units] = 0;
        return cCopy;
    }
    KoSize w = 0;
    mbstate_t st;
    std::memset(&st, 0, sizeof st);
    for (KoSize i = 0; i < units;) {
        std::uint32_t c = data[i];
        KoSize step = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (data[i + 1] - 0xDC00);
            step = 2;
        }
        char mb[MB_LEN_MAX];
        size_t n = std::wcrtomb(mb, static_cast<wchar_t>(c), &st);
        if (n == static_cast<size_t>(-1)) {
            std::memset(&st, 0, sizeof st);
            mb[0] = '?';
            n = 1;
        }
        if (w + n > size - 1)
            break;
        std::memcpy(cCopy + w, mb, n);
        w += n;
        i += step;
    }
    cCopy[w] = 0;
    return cCopy;
}

// ======================= KoStringWEx =======================

KoStringWEx::~KoStringWEx() { wipeAndRelease(); }

void KoStringWEx::wipeAndRelease()
{
    if (ownsBuf && data != nullptr) {
        explicit_bzero(data, static_cast<size_t>(capacity * sizeof(KoWChar)));
        ramFreeC(data);
    }
    data = nullptr;
    length = capacity = 0;
    KoStringWEx::releaseCopy();
}

void KoStringWEx::releaseBuffer()
{
    if (ownsBuf && data != nullptr)
        explicit_bzero(data, static_cast<size_t>(capacity * sizeof(KoWChar)));
    KoStringW::releaseBuffer();
}

void KoStringWEx::releaseCopy()
{
    if (cCopy != nullptr)
        explicit_bzero(cCopy, std::strlen(reinterpret_cast<const char*>(cCopy)));
    KoStringW::releaseCopy();
}

int KoStringWEx::resize(KoSize n)
{
    if (!ownsBuf) {
        addError(KO_MSG_STRING_NOT_GROWABLE);
        return 1;
    }
    if (n > SIZE_MAX / sizeof(KoWChar)) {
        ramAddMemoryError();
        return 1;
    }
    auto* fresh = static_cast<KoWChar*>(ramAlloc(n * sizeof(KoWChar)));
    if (fresh == nullptr)
        return 1;
    if (data != nullptr) {
        std::memcpy(fresh, data, static_cast<size_t>((length < n ? length : n) * sizeof(KoWChar)));
        explicit_bzero(data, static_cast<size_t>(capacity * sizeof(KoWChar)));
        ramFreeC(data);
    }
    data = fresh;
    capacity = n;
    return 0;
}
