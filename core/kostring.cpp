/*
 * Implements the 8-bit and UTF-16 text views and the strings built on them, handing both widths to
 * one set of templates. An initialize call drops the old buffer and then owns or borrows a new
 * one; edits first ask ensure for room, then change data and length. The length decides where a
 * text ends: several edits write no terminator, so terminate comes last before C-style use. The
 * wiping strings differ only in how they resize and release. UTF-16 strings also convert from
 * bytes through the C locale or ICU and lend out an 8-bit copy of themselves.
 */
#include "core/kostring.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>
#include <utility>
#include <string.h>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "core/fastut.h"
#include "core/komsgno.h"
#include "core/koarray.h"
#include "core/koerror.h"
#include "core/charconv.h"
#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "core/ucnvconv.h"


namespace {

// Returned by asCStr in place of a null pointer when no copy can be made. It is constant and not
// stored in cCopy, so it is not freed.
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
        // The lead byte alone gives the length; the bytes after it are not checked. 0xE2 gives 3,
        // while ASCII and continuation bytes give 1.
        if (b >= 0xF0)
            n = 4;
        else if (b >= 0xE0)
            n = 3;
        else if (b >= 0xC0)
            n = 2;
    } else if (b >= 0x80) {
        // Other code pages ask the C library, so the answer depends on the current locale. A
        // cleared state makes each call independent of the one before, and an invalid or
        // incomplete sequence counts as one byte so that a scan still moves on.
        mbstate_t st;
        std::memset(&st, 0, sizeof st);
        const size_t r = std::mbrlen(reinterpret_cast<const char*>(data + i), static_cast<size_t>(left), &st);
        if (r != static_cast<size_t>(-1) && r != static_cast<size_t>(-2) && r != 0)
            n = r;
    }
    // The step is capped at what is left: a 3-byte lead with one byte remaining gives 1. Loops
    // that add the step therefore stop exactly at len.
    return n > left ? left : (n == 0 ? 1 : n);
}

KoSize unitStep(const KoWChar* data, KoSize i, KoSize len)
{
    // A high surrogate in the last position counts as one unit, which keeps a scan from stepping
    // past len.
    if (data[i] >= 0xD800 && data[i] <= 0xDBFF && i + 1 < len)
        return 2;
    return 1;
}

// The caller's buffer must hold 24 bytes. The longest 64-bit result takes 20 characters, with or
// without a sign, plus the terminator.
void formatUnsigned(char* out, unsigned long long v) { std::snprintf(out, 24, "%llu", v); }
void formatSigned(char* out, long long v) { std::snprintf(out, 24, "%lld", v); }

// A quote argument of 0 means that slot is unused, so zero units in the text never open a quoted
// region.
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
        // Only the quote that opened a region closes it. A doubled quote closes and at once
        // reopens the region, so the text after it still counts as quoted.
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
            // The whole run is consumed here, so three tabs in a row give one blank. The write
            // position never passes the read position, which is what lets the rewrite work in the
            // same buffer.
            while (r + 1 < len && d[r + 1] == '\t')
                ++r;
            d[w++] = ' ';
        } else if (mode == 1 && c == '\n') {
        } else if (mode == 2 && c == '\n') {
            // Only the last line feed of a run becomes a blank: "a", two line feeds and "b" give
            // "a b".
            if (!(r + 1 < len && d[r + 1] == '\n'))
                d[w++] = ' ';
        } else {
            d[w++] = c;
        }
    }
    return w;
}

// Breaks lines by turning a blank into a line feed, so the length stays the same. With width 5,
// "ab cd ef" reaches i = 5 with the last blank at 5 and becomes "ab cd", line feed, "ef". A word
// longer than the width is left whole, and the line then breaks at the next blank outside quotes.
template <typename Ch>
void breakLines(Ch* d, KoSize len, KoSize width, unsigned q1, unsigned q2, unsigned q3)
{
    KoSize lineStart = 0;
    // The value len stands for no usable blank on the current line, since no real index can equal
    // it.
    KoSize lastBlank = len;
    unsigned open = 0;
    for (KoSize i = 0; i < len; ++i) {
        const Ch c = d[i];
        // Blanks inside quotes are not recorded, so a quoted text is not broken. A line feed
        // inside quotes does not start a new line for the width count either.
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

// ---- Bodies shared by the 8-bit and UTF-16 forms ----
// The views and strings of both widths keep the same public members (data,
// length, capacity, ownsBuf), so each twin method hands itself to one of
// these; the few calls that differ by width are the overloads just below.

KoSize textLength(const unsigned char* s) { return bytesLength(s); }
KoSize textLength(const KoWChar* s) { return strLen(s); }

// Units of the character at v.data[i]: a multibyte sequence in 8-bit text,
// a surrogate pair in UTF-16.
KoSize stepAt(const KoSubString& v, KoSize i) { return charStep(v.data, i, v.length, v.codePage); }
KoSize stepAt(const KoSubStringW& v, KoSize i) { return unitStep(v.data, i, v.length); }

// 8-bit searches for one unit match it only where it is a whole character.
bool standsAlone(const KoSubString& v, KoSize i) { return stepAt(v, i) == 1; }
bool standsAlone(const KoSubStringW&, KoSize) { return true; }

// isspace takes only the values of an unsigned char.
bool fitsCtype(unsigned char) { return true; }
// A wider unit must be kept away from isspace, whose behaviour is undefined for values outside
// unsigned char other than EOF.
bool fitsCtype(KoWChar c) { return c <= 255; }

// Makes an owned copy of part of a view; the caller must delete it. The code page goes along so
// that character steps in the copy match the original. When the copy fails, the half-made object
// is deleted and null returned.
KoString* newLine(const KoSubString& v, KoSize start, KoSize n)
{
    auto* line = new KoString(v.codePage);
    if (line != nullptr && line->initialize(v.data + start, n, v.codePage) != 0) {
        delete line;
        line = nullptr;
    }
    return line;
}

KoStringW* newLine(const KoSubStringW& v, KoSize start, KoSize n)
{
    auto* line = new KoStringW();
    if (line != nullptr && line->initialize(v.data + start, n) != 0) {
        delete line;
        line = nullptr;
    }
    return line;
}

// The unit type behind a string's or view's data pointer. Dereferencing gives a reference, which
// has to be stripped before the type can be used in sizeof or a cast.
template <typename T>
using UnitOf = std::remove_reference_t<decltype(*std::declval<T&>().data)>;

// The other object must be of the same view type, since the cast does not check it. The result is
// reduced to -1, 0 or 1 because a larger int could change its sign or turn into 0 when narrowed to
// short.
template <typename View>
short compareCi(const View& v, const KoObject* other)
{
    const auto* o = static_cast<const View*>(other);
    const int r = strCompareCi(v.data, v.length, o->data, o->length);
    return static_cast<short>(r < 0 ? -1 : (r > 0 ? 1 : 0));
}

// Walks whole characters from start, which must lie on a character boundary. This keeps a trailing
// byte of a multibyte character from being taken for ch. The view's length is returned when
// nothing is found.
template <typename View>
KoSize findUnit(const View& v, unsigned short ch, KoSize start)
{
    for (KoSize i = start; i < v.length; i += stepAt(v, i))
        if (v.data[i] == ch && standsAlone(v, i))
            return i;
    return v.length;
}

template <typename View, typename Ch>
KoSize findText(const View& v, const Ch* text, KoSize start)
{
    const KoSize n = textLength(text);
    // Testing start first keeps the subtraction from going below zero. A text longer than the rest
    // is reported as not found, by returning the view's length.
    if (start >= v.length || n > v.length - start)
        return v.length;
    // Matches are tried only at character starts, so a search text cannot match from the middle of
    // a multibyte character or surrogate pair.
    for (KoSize i = start; i + n <= v.length; i += stepAt(v, i))
        if (std::memcmp(v.data + i, text, static_cast<size_t>(n * sizeof(Ch))) == 0)
            return i;
    return v.length;
}

// Unlike findUnit, counting stops at the first zero unit even if the view goes on after it.
template <typename View>
KoSize countUnit(const View& v, unsigned short ch)
{
    KoSize count = 0;
    for (KoSize i = 0; i < v.length && v.data[i] != 0; i += stepAt(v, i))
        if (v.data[i] == ch && standsAlone(v, i))
            ++count;
    return count;
}

// Returns the position of the first exact, case-sensitive match, or count when there is none.
// Lengths are compared first, so memcmp reads no more than either text holds, and an empty view is
// matched without touching its data pointer.
template <typename View, typename Ch>
unsigned short exactIndexInSet(const View& v, const Ch** set, unsigned short count)
{
    for (unsigned short i = 0; i < count; ++i)
        if (textLength(set[i]) == v.length &&
            (v.length == 0 || std::memcmp(set[i], v.data, static_cast<size_t>(v.length * sizeof(Ch))) == 0))
            return i;
    return count;
}

template <typename View>
bool enclosedInBraces(const View& v)
{
    return v.data != nullptr && v.length >= 2 && v.data[0] == '{' && v.data[v.length - 1] == '}';
}

template <typename View>
bool holdsSpecialChars(const View& v)
{
    if (v.length == 0 || v.data == nullptr)
        return false;
    // An opening brace matters only as the first unit, while a semicolon matters anywhere: "{a"
    // and "a;b" qualify, "a{b" does not.
    if (v.data[0] == '{')
        return true;
    for (KoSize i = 0; i < v.length; ++i)
        if (v.data[i] == ';')
            return true;
    return false;
}

// Copies the text after its opener, a doubled closer yielding one, up to the
// final closer.
template <typename View, typename Str>
int copyUnquoted(const View& v, Str* out, unsigned closer)
{
    // Room is reserved before the length is reset, because growing copies only the first length
    // units of the old buffer. The result can be no longer than the view, and no terminator is
    // written.
    if (out->ensure(out->length + v.length + 1) != 0)
        return 1;
    out->length = 0;
    KoSize i = 1;
    while (i < v.length) {
        // With closer '}', the text {a}}b} gives a}b: the first '}' of the pair is skipped and the
        // second copied, and the '}' in last place ends the loop. A single closer in the middle is
        // dropped in the same way.
        if (v.data[i] == closer) {
            if (i == v.length - 1)
                break;
            ++i;
        }
        const KoSize n = stepAt(v, i);
        std::memcpy(out->data + out->length, v.data + i, static_cast<size_t>(n * sizeof(UnitOf<View>)));
        out->length += n;
        i += n;
    }
    return 0;
}

// A view that is not enclosed leaves out empty and still returns 0, so the caller cannot tell it
// from "{}" by the result. Doubled closers are copied as they are, unlike in copyUnquoted.
template <typename View, typename Str>
int copyInsideBraces(const View& v, Str* out)
{
    out->length = 0;
    if (!enclosedInBraces(v))
        return 0;
    return out->concat(v.data + 1, v.length - 2);
}

// Only the length shrinks; the trimmed units stay in the buffer. What counts as blank follows
// isspace and so the current locale.
template <typename View>
void trimRightBlanks(View& v)
{
    while (v.length > 0 && fitsCtype(v.data[v.length - 1]) && std::isspace(static_cast<int>(v.data[v.length - 1])))
        --v.length;
}

template <typename View>
int splitLines(View& v, KoArray* out)
{
    v.data[v.length] = 0;
    KoSize start = 0;
    // The loop runs one step past the last unit so that a final line without a line feed is also
    // added. Empty lines are skipped: "a", two line feeds and "b" give two entries. After a
    // failure the lines already added remain in the array.
    for (KoSize i = 0; i <= v.length; ++i) {
        if (i < v.length && v.data[i] != '\n')
            continue;
        if (i > start) {
            auto* line = newLine(v, start, i - start);
            if (line == nullptr)
                return 1;
            if (out->append(line) != 0) {
                delete line;
                return 1;
            }
        }
        start = i + 1;
    }
    return 0;
}

// A borrowed buffer is only forgotten, not freed. Length and capacity keep their old values here,
// so the caller must reset or replace them.
template <typename Str>
void freeBuffer(Str& s)
{
    if (s.ownsBuf && s.data != nullptr)
        ramFreeC(s.data);
    s.data = nullptr;
}

// Clears the whole capacity, not just length units, since an earlier, longer text may have left
// remains past the current end. It must run before freeBuffer, which drops the pointer.
// explicit_bzero is used because a plain memset before a free may be optimised away.
template <typename Str>
void wipeBuffer(Str& s)
{
    if (s.ownsBuf && s.data != nullptr)
        explicit_bzero(s.data, static_cast<size_t>(s.capacity * sizeof(UnitOf<Str>)));
}

// Grows an owned buffer to n units; the secret-holding strings wipe the old one.
template <typename Str>
int growBuffer(Str& s, KoSize n, bool wipe)
{
    using Ch = UnitOf<Str>;
    // A borrowed buffer belongs to someone else and its size is fixed, so the request fails with
    // an error and the string stays as it was.
    if (!s.ownsBuf) {
        addError(KO_MSG_STRING_NOT_GROWABLE);
        return 1;
    }
    if constexpr (sizeof(Ch) > 1) {
        // Without this check the byte count could wrap round and a far too small block be
        // allocated. Single bytes need no check, as n is then already the byte count.
        if (n > SIZE_MAX / sizeof(Ch)) {
            ramAddMemoryError();
            return 1;
        }
    }
    // The new block is allocated before the old one is touched, so a failed allocation leaves the
    // text and its buffer intact.
    auto* fresh = static_cast<Ch*>(ramAlloc(n * sizeof(Ch)));
    if (fresh == nullptr)
        return 1;
    if (s.data != nullptr) {
        // Only the text itself is carried over, cut to n units if the new buffer is smaller. The
        // length is not adjusted and no terminator is added.
        std::memcpy(fresh, s.data, static_cast<size_t>((s.length < n ? s.length : n) * sizeof(Ch)));
        if (wipe)
            explicit_bzero(s.data, static_cast<size_t>(s.capacity * sizeof(Ch)));
        ramFreeC(s.data);
    }
    s.data = fresh;
    s.capacity = n;
    return 0;
}

template <typename Str>
const UnitOf<Str>* terminateText(Str& s)
{
    // A string without a buffer yields one static empty text, shared by all strings of the same
    // type, so callers must not write through the result.
    if (s.data == nullptr) {
        static UnitOf<Str> empty[1] = {0};
        empty[0] = 0;
        return empty;
    }
    // The terminator is written only if there is room after the text. A borrowed buffer that is
    // filled to its capacity is returned without one.
    if (s.length < s.capacity)
        s.data[s.length] = 0;
    return s.data;
}

// Fresh owned copy of len units, terminated; the caller sets the lengths.
template <typename Str, typename Ch>
int copyOwned(Str& s, const Ch* d, KoSize len)
{
    if (s.resize(len + 1) != 0)
        return 1;
    if (len != 0)
        std::memcpy(s.data, d, static_cast<size_t>(len * sizeof(Ch)));
    s.data[len] = 0;
    return 0;
}

template <typename Str, typename Ch>
int appendUnit(Str& s, Ch ch)
{
    // One unit more than needed is reserved, so a later terminate has room for its zero. The zero
    // itself is not written here.
    if (s.ensure(s.length + 2) != 0)
        return 1;
    s.data[s.length++] = ch;
    return 0;
}

template <typename Str, typename Ch>
int appendUnits(Str& s, const Ch* d, KoSize len)
{
    if (s.ensure(s.length + len + 1) != 0)
        return 1;
    if (len != 0)
        std::memmove(s.data + s.length, d, static_cast<size_t>(len * sizeof(Ch)));
    s.length += len;
    return 0;
}

template <typename Str>
int appendDigits(Str& s, const char* digits)
{
    // The 21 units are 20 digits or sign plus the terminator, so a text passed in through
    // concatDecimal must not be longer than 20 characters.
    if (s.ensure(s.length + 21) != 0)
        return 1;
    KoSize n = 0;
    for (; digits[n] != 0; ++n)
        s.data[s.length + n] = static_cast<unsigned char>(digits[n]);
    s.data[s.length + n] = 0;
    s.length += n;
    return 0;
}

template <typename Str>
int appendUnsigned(Str& s, unsigned long long v)
{
    char buf[24];
    formatUnsigned(buf, v);
    return appendDigits(s, buf);
}

template <typename Str>
int appendSigned(Str& s, long long v)
{
    char buf[24];
    formatSigned(buf, v);
    return appendDigits(s, buf);
}

// Puts len units of src (its whole text when len is 0) in place of the
// oldLen units at pos.
template <typename Str, typename Ch>
int spliceText(Str& s, KoSize pos, KoSize oldLen, const Ch* src, KoSize len)
{
    // A null src deletes the old units and inserts nothing. The range from pos to pos + oldLen
    // must lie within the text, and src must not lie in the string's own buffer, which may be
    // moved or overwritten before src is copied.
    if (src == nullptr)
        len = 0;
    else if (len == 0)
        len = textLength(src);
    const KoSize newLen = s.length - oldLen + len;
    if (s.ensure(newLen + 1) != 0)
        return 1;
    // The tail moves before the new text is copied, or a longer replacement would overwrite it.
    // Replacing 2 units at 2 in "abcdef" with "xyz" gives newLen 7 and tail 2; "ef" moves from 4
    // to 5 and the result is "abxyzef".
    const KoSize tail = s.length - pos - oldLen;
    if (tail != 0)
        std::memmove(s.data + pos + len, s.data + pos + oldLen, static_cast<size_t>(tail * sizeof(Ch)));
    if (len != 0)
        std::memcpy(s.data + pos, src, static_cast<size_t>(len * sizeof(Ch)));
    s.length = newLen;
    s.data[s.length] = 0;
    return 0;
}

template <typename Str, typename Ch>
int replaceEach(Str& s, const Ch* find, KoSize findLen, const Ch* repl, KoSize replLen)
{
    // The search measures find by its terminator while the splice removes findLen units, so find
    // must be terminated and both lengths must agree.
    const KoSize inserted = repl == nullptr ? 0 : (replLen == 0 ? textLength(repl) : replLen);
    KoSize pos = s.findSubString(find, 0);
    while (pos < s.length) {
        if (spliceText(s, pos, findLen, repl, replLen) != 0)
            return 1;
        // The search resumes after the inserted text, so replacing "a" with "aa" does not find its
        // own output again. If a later step fails, the replacements made so far stay.
        pos = s.findSubString(find, pos + inserted);
    }
    return 0;
}

template <typename Str>
int quoteText(Str& s, unsigned short quote)
{
    const auto q = static_cast<UnitOf<Str>>(quote);
    KoSize quotes = 0;
    for (KoSize i = 0; i < s.length; ++i)
        if (s.data[i] == q)
            ++quotes;
    if (s.ensure(s.length + quotes + 3) != 0)
        return 1;
    // Filled from the right so that the text can spread out in its own buffer without overwriting
    // units still to be read. For a'b, w starts at 6 for the terminator; the closing quote goes to
    // 5, b to 4, the doubled quote to 3 and 2, a to 1 and the opening quote to 0.
    KoSize w = s.length + quotes + 2;
    s.data[w] = 0;
    s.data[--w] = q;
    for (KoSize r = s.length; r > 0; --r) {
        s.data[--w] = s.data[r - 1];
        if (s.data[r - 1] == q)
            s.data[--w] = q;
    }
    s.data[0] = q;
    s.length += quotes + 2;
    return 0;
}

template <typename Str>
int unquoteText(Str& s)
{
    // Whatever unit stands both first and last is taken as the quote; no particular character is
    // required. Any other text is left unchanged, and 0 is returned all the same.
    if (s.length < 2 || s.data[0] != s.data[s.length - 1])
        return 0;
    const UnitOf<Str> q = s.data[0];
    KoSize w = 0;
    for (KoSize r = 1; r + 1 < s.length; ++r) {
        s.data[w++] = s.data[r];
        // The second quote of a pair is skipped, so 'a''b' becomes a'b. The bound on r + 2 keeps
        // the closing quote from being taken as half of a pair.
        if (s.data[r] == q && r + 2 < s.length && s.data[r + 1] == q)
            ++r;
    }
    s.length = w;
    if (s.length < s.capacity)
        s.data[s.length] = 0;
    return 0;
}

template <typename Str, typename View>
int appendQuoted(Str& s, const View& text, unsigned short quote)
{
    const auto q = static_cast<UnitOf<Str>>(quote);
    KoSize quotes = 0;
    for (KoSize i = 0; i < text.length; ++i)
        if (text.data[i] == q)
            ++quotes;
    // The 3 covers both outer quotes and a spare unit for a terminator, which is not written here.
    // With all room reserved up front, the writes below need no checks of their own.
    if (s.ensure(s.length + text.length + quotes + 3) != 0)
        return 1;
    s.data[s.length++] = q;
    for (KoSize i = 0; i < text.length; ++i) {
        s.data[s.length++] = text.data[i];
        if (text.data[i] == q)
            s.data[s.length++] = q;
    }
    s.data[s.length++] = q;
    return 0;
}

template <typename Str>
int endWithLines(Str& s, int n)
{
    // Counts the line feeds already at the end and adds only those missing; surplus ones are not
    // removed. The cast in the loop selects the overload that appends one unit rather than a
    // number.
    int have = 0;
    while (static_cast<KoSize>(have) < s.length && s.data[s.length - 1 - have] == '\n')
        ++have;
    while (have < n) {
        if (s.concat(static_cast<UnitOf<Str>>('\n')) != 0)
            return 1;
        ++have;
    }
    return 0;
}

} // namespace

// ======================= KoSubString =======================

KoSubString::KoSubString(const unsigned char* text) : data(const_cast<unsigned char*>(text))
{
    // The view does not copy the text, which must therefore outlive it. A null text gives an empty
    // view.
    length = initialLength = text != nullptr ? bytesLength(text) : 0;
}

KoSubString::KoSubString(const unsigned char* text, koCPType cp) : KoSubString(text) { codePage = cp; }

short KoSubString::compare(const KoObject* other) const { return compareCi(*this, other); }

KoSize KoSubString::findChar(unsigned short ch, KoSize start) const { return findUnit(*this, ch, start); }

KoSize KoSubString::findSubString(const unsigned char* text, KoSize start) const
{
    return findText(*this, text, start);
}

KoSize KoSubString::countChar(unsigned short ch) const { return countUnit(*this, ch); }

unsigned short KoSubString::indexInSet(const unsigned char** set, unsigned short count) const
{
    return exactIndexInSet(*this, set, count);
}

unsigned short KoSubString::indexInSetCi(const unsigned char** set, unsigned short count) const
{
    for (unsigned short i = 0; i < count; ++i)
        if (strCompareCi(data, length, set[i], bytesLength(set[i])) == 0)
            return i;
    return count;
}

bool KoSubString::isEnclosedInBraces() const { return enclosedInBraces(*this); }

bool KoSubString::hasSpecialChars() const { return holdsSpecialChars(*this); }

int KoSubString::copySpecialStr(KoString* out, unsigned char closer) const { return copyUnquoted(*this, out, closer); }

int KoSubString::removeEnclosingBracesStr(KoString* out) const { return copyInsideBraces(*this, out); }

void KoSubString::rightBlankTrim() { trimRightBlanks(*this); }

// Adds up the first five bytes in upper case, so texts that differ only in ASCII case get the same
// value, in line with compare. Order does not count: "ab" and "ba" both give 65 + 66 = 131.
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

int KoSubString::getLines(KoArray* out) { return splitLines(*this, out); }

// ======================= KoString =======================

KoString::~KoString() { KoString::releaseBuffer(); }

void KoString::releaseBuffer() { freeBuffer(*this); }

int KoString::resize(KoSize n) { return growBuffer(*this, n, false); }

const unsigned char* KoString::terminate() { return terminateText(*this); }

int KoString::initialize(const unsigned char* text) { return initialize(text, bytesLength(text), codePage); }
int KoString::initialize(const unsigned char* text, koCPType cp) { return initialize(text, bytesLength(text), cp); }
int KoString::initialize(const unsigned char* d, KoSize len) { return initialize(d, len, codePage); }

int KoString::initialize(const unsigned char* d, KoSize len, koCPType cp)
{
    // The old buffer is released before d is read, so d must not lie in this string. Releasing
    // must also come before ownsBuf is set, since the old flag decides whether that buffer is
    // freed, and the flag must be set before resizing, which refuses a borrowed buffer.
    unInitialize();
    ownsBuf = 1;
    codePage = cp;
    if (copyOwned(*this, d, len) != 0)
        return 1;
    length = initialLength = len;
    return 0;
}

int KoString::initialize(KoSize n) { return initialize(n, codePage); }

int KoString::initialize(KoSize n, koCPType cp)
{
    unInitialize();
    ownsBuf = 1;
    codePage = cp;
    // n is the room for text, with one more unit for the terminator. The string starts with length
    // 0.
    if (resize(n + 1) != 0)
        return 1;
    data[0] = 0;
    return 0;
}

void KoString::initializeWithBuffer(unsigned char* buf, KoSize cap, KoSize len)
{
    initializeWithBuffer(buf, cap, len, codePage);
}

// Borrows the caller's buffer, which must stay valid while the string uses it and is not freed
// here. Edits that need more than cap units fail, as a borrowed buffer cannot grow.
void KoString::initializeWithBuffer(unsigned char* buf, KoSize cap, KoSize len, koCPType cp)
{
    unInitialize();
    data = buf;
    capacity = cap;
    length = initialLength = len;
    codePage = cp;
    ownsBuf = 0;
}

// Takes over buf, which is later freed with ramFreeC and so must come from the matching allocator.
// The caller must not free it as well.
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

int KoString::concat(unsigned char ch) { return appendUnit(*this, ch); }

int KoString::concat(const unsigned char* d, KoSize len) { return appendUnits(*this, d, len); }

int KoString::concat(const unsigned char* text) { return concat(text, bytesLength(text)); }

int KoString::concatDecimal(const char* digits) { return appendDigits(*this, digits); }

int KoString::concat(unsigned long n) { return appendUnsigned(*this, n); }

int KoString::concat(long n) { return appendSigned(*this, n); }

int KoString::concat(unsigned long long n) { return appendUnsigned(*this, n); }

int KoString::concat(long long n) { return appendSigned(*this, n); }

int KoString::changeBytes(KoSize pos, KoSize oldLen, const unsigned char* src, KoSize len)
{
    return spliceText(*this, pos, oldLen, src, len);
}

int KoString::replaceSubString(const unsigned char* find, KoSize findLen, const unsigned char* repl, KoSize replLen)
{
    return replaceEach(*this, find, findLen, repl, replLen);
}

int KoString::replaceSubString(const unsigned char* find, const unsigned char* repl)
{
    // A null replacement removes each occurrence of find.
    return replaceSubString(find, bytesLength(find), repl, repl == nullptr ? 0 : bytesLength(repl));
}

int KoString::replaceSubString(const KoSubString* part, const unsigned char* repl, unsigned short replLen)
{
    // The position comes from the distance between the two data pointers, so part must be a view
    // into this string's own buffer. Part is not updated, and its pointer may be stale afterwards
    // if the buffer had to grow.
    return changeBytes(static_cast<KoSize>(part->data - data), part->length, repl, replLen);
}

int KoString::addQuotes(unsigned short quote) { return quoteText(*this, quote); }

int KoString::removeQuotes() { return unquoteText(*this); }

int KoString::addQuotedBytes(const KoSubString& text, unsigned short quote) { return appendQuoted(*this, text, quote); }

int KoString::forceEol(int n) { return endWithLines(*this, n); }

int KoString::insertLineBreaks(KoSize width, unsigned char q1, unsigned char q2, unsigned char q3)
{
    if (data != nullptr)
        breakLines(data, length, width, q1, q2, q3);
    return 0;
}

int KoString::removeLineBreaks(unsigned char q1, unsigned char q2, unsigned char q3)
{
    // This and the two methods below may shorten the text but write no terminator; terminate must
    // be called before the data is used as a C string.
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
            // The line feed that ends a "--" comment is kept, so the lines around it stay
            // separate.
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
    // Wiping needs both the pointer and the capacity, so it comes before the release and the
    // reset. The base destructor then finds a null pointer and has nothing left to free.
    wipeBuffer(*this);
    KoString::releaseBuffer();
    length = initialLength = capacity = 0;
}

void KoStringEx::releaseBuffer()
{
    wipeBuffer(*this);
    KoString::releaseBuffer();
}

// Growing wipes the old block before freeing it; otherwise each growth would leave a copy of the
// secret in freed memory.
int KoStringEx::resize(KoSize n) { return growBuffer(*this, n, true); }

// ======================= KoSubStringW =======================

KoSubStringW::KoSubStringW(const KoWChar* text) : data(const_cast<KoWChar*>(text))
{
    length = text != nullptr ? strLen(text) : 0;
}

short KoSubStringW::compare(const KoObject* other) const { return compareCi(*this, other); }

KoSize KoSubStringW::findChar(unsigned short ch, KoSize start) const { return findUnit(*this, ch, start); }

KoSize KoSubStringW::findSubString(const KoWChar* text, KoSize start) const { return findText(*this, text, start); }

KoSize KoSubStringW::countChar(unsigned short ch) const { return countUnit(*this, ch); }

unsigned short KoSubStringW::indexInSet(const KoWChar** set, unsigned short count) const
{
    return exactIndexInSet(*this, set, count);
}

unsigned short KoSubStringW::indexInSetCi(const KoWChar** set, unsigned short count) const
{
    for (unsigned short i = 0; i < count; ++i)
        if (strEqualCi(data, length, set[i], strLen(set[i])) != 0)
            return i;
    return count;
}

bool KoSubStringW::isEnclosedInBraces() const { return enclosedInBraces(*this); }

bool KoSubStringW::hasSpecialChars() const { return holdsSpecialChars(*this); }

int KoSubStringW::copySpecialStr(KoStringW* out, unsigned short closer) const { return copyUnquoted(*this, out, closer); }

int KoSubStringW::removeEnclosingBracesStr(KoStringW* out) const { return copyInsideBraces(*this, out); }

void KoSubStringW::rightBlankTrim() { trimRightBlanks(*this); }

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
    // Up to six units are added, each shifted by three bits more than the one before, so order
    // counts here: "ab" gives 65 + 528 = 593 and "ba" gives 66 + 520 = 586. The values do not
    // match those of the 8-bit hash.
    return sum;
}

int KoSubStringW::getLines(KoArray* out) { return splitLines(*this, out); }

// ======================= KoStringW =======================

KoStringW::~KoStringW()
{
    KoStringW::releaseBuffer();
    KoStringW::releaseCopy();
}

void KoStringW::releaseBuffer() { freeBuffer(*this); }

void KoStringW::releaseCopy()
{
    // Frees the 8-bit text made by asCStr; any pointer obtained from that call is invalid
    // afterwards.
    if (cCopy != nullptr)
        ramFreeC(cCopy);
    cCopy = nullptr;
}

int KoStringW::resize(KoSize n) { return growBuffer(*this, n, false); }

const KoWChar* KoStringW::terminate() { return terminateText(*this); }

int KoStringW::initialize(const KoWChar* text) { return initialize(text, strLen(text)); }

int KoStringW::initialize(const KoWChar* d, KoSize len)
{
    unInitialize();
    ownsBuf = 1;
    if (copyOwned(*this, d, len) != 0)
        return 1;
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
    // Here len counts UTF-16 units, so twice as many bytes are read from d. In the other branches
    // it counts bytes.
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
        // Two units per input byte is the upper bound, because one character takes at least one
        // byte and yields at most a surrogate pair.
        if (resize(2 * len + 1) != 0)
            return 1;
        KoSize w = 0;
        KoSize i = 0;
        mbstate_t st;
        std::memset(&st, 0, sizeof st);
        while (i < len) {
            // ASCII bytes, including zero, bypass the C library, so an embedded zero is kept as an
            // ordinary unit.
            if (d[i] < 0x80) {
                data[w++] = d[i++];
                continue;
            }
            wchar_t wc = 0;
            const size_t r = std::mbrtowc(&wc, reinterpret_cast<const char*>(d + i), static_cast<size_t>(len - i), &st);
            if (r == static_cast<size_t>(-2))
                break;  // the character is cut short: stop there
            // After an error the conversion state is unspecified and has to be cleared. One byte
            // is skipped and decoding tries again at the next.
            if (r == static_cast<size_t>(-1) || r == 0) {
                std::memset(&st, 0, sizeof st);
                data[w++] = 0xFFFD;  // invalid sequence: replacement character
                ++i;
                continue;
            }
            const auto c = static_cast<std::uint32_t>(wc);
            // Beyond 16 bits the character is split into a surrogate pair. For 0x1F600, 0xF600 >>
            // 10 is 0x3D and gives 0xD83D, while the low ten bits, 0x200, give 0xDE00.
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
    // No UTF-8 sequence yields more units than it has bytes, four bytes giving two units, so the
    // buffer also has room for the terminator. Malformed input makes the call fail and leaves the
    // string empty, whereas the locale branch substitutes a character and carries on.
    u_strFromUTF8(reinterpret_cast<UChar*>(data), static_cast<int32_t>(capacity), &produced,
                  reinterpret_cast<const char*>(d), static_cast<int32_t>(len), &err);
    if (U_FAILURE(err)) {
        unInitialize();
        KoError* record = addError(KO_MSG_CONVERSION_FAILED);
        record->setSqlState("01004");
        record->setOdbcErrorNumber(4);
        return 1;
    }
    length = static_cast<KoSize>(produced);
    data[length] = 0;
    return 0;
}

// The converter stays the caller's and is not closed here. When conversion fails the buffer is
// released, so no partial text remains.
int KoStringW::initialize(const unsigned char* d, KoSize len, UConverter* converter)
{
    unInitialize();
    ownsBuf = 1;
    if (len > static_cast<KoSize>(INT32_MAX - 1)) {
        *addError(KO_MSG_CONVERTER_NOT_FOUND) << static_cast<long long>(len);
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
    // ICU reports this code when it cannot find a converter, which gets its own message naming the
    // code page. Other failures go through checkICUreturn.
    if (err == U_FILE_ACCESS_ERROR) {
        if (converter != nullptr)
            ucnv_close(converter);
        *addError(KO_MSG_CONVERTER_NOT_FOUND) << static_cast<long long>(codePageId);
        return 1;
    }
    if (U_FAILURE(err) || converter == nullptr) {
        if (converter != nullptr)
            ucnv_close(converter);
        // A null converter without an error code is turned into an internal error, so that this
        // path does not report success to checkICUreturn.
        checkICUreturn(U_FAILURE(err) ? err : U_INTERNAL_PROGRAM_ERROR);
        return 1;
    }
    const int rc = initialize(d, len, converter);
    // The converter opened here is closed whether or not the conversion succeeded, which is why
    // the result is held in rc first.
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
    // The 8-bit copy from asCStr is not released here; it lasts until the next asCStr call or the
    // destructor.
    releaseBuffer();
    length = capacity = 0;
}

int KoStringW::concat(KoWChar ch) { return appendUnit(*this, ch); }

int KoStringW::concat(const KoWChar* d, KoSize len) { return appendUnits(*this, d, len); }

int KoStringW::concat(const KoWChar* text) { return concat(text, strLen(text)); }

int KoStringW::concat(const unsigned char* d, KoSize len)
{
    if (ensure(length + len + 1) != 0)
        return 1;
    // Each byte becomes one unit of the same value without any code page conversion, so only ASCII
    // or Latin-1 bytes keep their meaning.
    for (KoSize i = 0; i < len; ++i)
        data[length + i] = d[i];
    length += len;
    return 0;
}

int KoStringW::concat(const unsigned char* text) { return concat(text, bytesLength(text)); }

int KoStringW::concatDecimal(const char* digits) { return appendDigits(*this, digits); }

int KoStringW::concat(unsigned long n) { return appendUnsigned(*this, n); }

int KoStringW::concat(long n) { return appendSigned(*this, n); }

int KoStringW::concat(unsigned long long n) { return appendUnsigned(*this, n); }

int KoStringW::concat(long long n) { return appendSigned(*this, n); }

int KoStringW::changeChars(KoSize pos, KoSize oldLen, const KoWChar* src, KoSize len)
{
    return spliceText(*this, pos, oldLen, src, len);
}

int KoStringW::replaceSubString(const KoWChar* find, KoSize findLen, const KoWChar* repl, KoSize replLen)
{
    return replaceEach(*this, find, findLen, repl, replLen);
}

int KoStringW::replaceSubString(const KoWChar* find, const KoWChar* repl)
{
    return replaceSubString(find, strLen(find), repl, repl == nullptr ? 0 : strLen(repl));
}

int KoStringW::replaceSubString(const KoSubStringW* part, const KoWChar* repl, KoSize replLen)
{
    return changeChars(static_cast<KoSize>(part->data - data), part->length, repl, replLen);
}

int KoStringW::addQuotes(unsigned short quote) { return quoteText(*this, quote); }

int KoStringW::removeQuotes() { return unquoteText(*this); }

int KoStringW::addQuotedChars(const KoSubStringW& text, unsigned short quote) { return appendQuoted(*this, text, quote); }

int KoStringW::forceEol(int n) { return endWithLines(*this, n); }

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

// The returned text belongs to the string and is valid until the next asCStr call or the string's
// destruction. Callers must not free it. On failure they get the out-of-memory text, not null.
const unsigned char* KoStringW::asCStr(koCPType cp)
{
    releaseCopy();
    const KoSize units = data == nullptr ? 0 : length;
    if (units > (SIZE_MAX - 1) / 3 || units > INT32_MAX / 3) {
        ramAddMemoryError();
        return kOutOfMemory;
    }
    // Three bytes per unit are enough for UTF-8: a single unit needs at most 3 bytes, and a
    // surrogate pair needs 4 for its two units. The extra byte is for the terminator, and the
    // check above keeps the size within ICU's 32-bit lengths.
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
        // ICU refuses text with an unpaired surrogate. The copy then keeps only the low byte of
        // each unit, so 0x0041 stays 'A' but 0x20AC becomes 0xAC.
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
        // A valid pair is joined into one code point before conversion: 0xD83D and 0xDE00 give
        // 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate is passed on alone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (data[i + 1] - 0xDC00);
            step = 2;
        }
        char mb[MB_LEN_MAX];
        size_t n = std::wcrtomb(mb, static_cast<wchar_t>(c), &st);
        // A character the locale cannot express becomes '?'. The state is cleared because it is
        // unspecified after an error.
        if (n == static_cast<size_t>(-1)) {
            std::memset(&st, 0, sizeof st);
            mb[0] = '?';
            n = 1;
        }
        // Some locale encodings can need more than three bytes for a unit. The text then ends
        // after the last character that fits whole.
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
    wipeBuffer(*this);
    KoStringW::releaseBuffer();
    length = capacity = 0;
    // The 8-bit copy holds the same secret as the buffer, so it is wiped as well before the base
    // destructor runs.
    KoStringWEx::releaseCopy();
}

void KoStringWEx::releaseBuffer()
{
    // The capacity must still describe the current buffer when this runs, as it sets how much is
    // wiped.
    wipeBuffer(*this);
    KoStringW::releaseBuffer();
}

void KoStringWEx::releaseCopy()
{
    // The wipe covers the copy up to its first zero byte. strlen relies on asCStr having
    // terminated each copy it keeps.
    if (cCopy != nullptr)
        explicit_bzero(cCopy, std::strlen(reinterpret_cast<const char*>(cCopy)));
    KoStringW::releaseCopy();
}

int KoStringWEx::resize(KoSize n) { return growBuffer(*this, n, true); }
