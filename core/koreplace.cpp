/*
 * Rewrites a string in place while reading it, and matches texts against upper-case keywords. A
 * replace cursor keeps finished output before writePos, a gap up to readPos and the unread rest
 * from there on, which data and length describe. keep carries units across the gap, drop skips
 * them, and concat writes new text into the gap, widening it when it is too small. The destructor
 * closes the gap and sets the target's length, so the target should not be read while a cursor is
 * open. The matchers fold a view to upper case when first needed and reuse that copy.
 */
#include "core/koreplace.h"

#include <cstring>

#include "core/fastut.h"
#include "core/komsgno.h"
#include "core/koerror.h"
#include "core/mbchar.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"

namespace {

// Extra room made whenever the gap runs out, so that a run of small
// insertions does not move the unread rest each time.
constexpr KoSize kGapSlack = 512;

// First half of a UTF-16 surrogate pair; the unit after it completes the character.
bool isHighSurrogate(KoWChar u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

template <typename Cursor> void attach(Cursor& c)
{
    // The unread rest starts out as the whole target.
    c.data = c.target->data;
    c.length = c.target->length;
}

// Makes the gap at least len wide.  *src, when it points into the target,
// follows the text it pointed at.
template <typename Cursor, typename Unit> int widenGap(Cursor& c, KoSize len, const Unit** src)
{
    auto* t = c.target;
    Unit* oldBase = t->data;
    KoSize oldCap = t->capacity;
    // The offset is taken before resize, which may move the buffer and leave *src pointing at the
    // old one.
    bool inside = src && *src && oldBase && *src >= oldBase && *src < oldBase + oldCap;
    KoSize srcOff = inside ? static_cast<KoSize>(*src - oldBase) : 0;
    KoSize rest = c.length;
    // With writePos and readPos at 3, a rest of 5 and len 4, shift is 516 and need is 525. The
    // rest moves from 3 to 519, and once the 4 units are written 512 are still free.
    KoSize shift = len + kGapSlack;
    KoSize need = c.readPos + rest + len + kGapSlack + 1;
    if (need > t->capacity) {
        // The string copies only its length when it grows: make that cover
        // everything up to the end of the unread rest.
        t->length = c.readPos + rest;
        if (t->resize(need) != 0)
            return 1;
    }
    Unit* base = t->data;
    std::memmove(base + c.readPos + shift, base + c.readPos, static_cast<size_t>(rest * sizeof(Unit)));
    if (inside)
        *src = base + srcOff + (srcOff >= c.readPos ? shift : 0);
    c.readPos += shift;
    c.data = base + c.readPos;
    return 0;
}

template <typename Cursor, typename Unit> int concatImpl(Cursor& c, const Unit* d, KoSize len)
{
    if (c.target == nullptr)
        return 1;
    if (len == 0)
        return 0;
    // Text that fills the gap exactly still fits: from writePos 2 to readPos 6 there is room for 4
    // units, and a fifth widens it. d goes by address because it may point into the target and
    // have to follow the move.
    if (c.writePos + len > c.readPos && widenGap(c, len, &d) != 0)
        return 1;
    std::memmove(c.target->data + c.writePos, d, static_cast<size_t>(len * sizeof(Unit)));
    c.writePos += len;
    return 0;
}

template <typename Cursor> void keepImpl(Cursor& c, KoSize n)
{
    // Without a gap the units are already in place. memmove is needed because a gap narrower than
    // n makes the ranges overlap. n must not exceed length, which is not checked here.
    if (c.writePos != c.readPos)
        std::memmove(c.target->data + c.writePos, c.data, static_cast<size_t>(n * sizeof(*c.data)));
    c.writePos += n;
    c.readPos += n;
    c.data += n;
    c.length -= n;
}

template <typename Cursor> void dropImpl(Cursor& c, KoSize n)
{
    // writePos stays put, so the gap grows by n and the skipped units do not reach the output.
    c.readPos += n;
    c.data += n;
    c.length -= n;
}

// Puts the text just before the unread rest, so that it is read next.
template <typename Cursor, typename Unit> int stageImpl(Cursor& c, const Unit* d, KoSize len)
{
    // concatImpl makes the room and writes at writePos; the text is then moved to the far end of
    // the gap and writePos is put back. With writePos 2, readPos 10 and len 3, it goes from 2..4
    // to 7..9 and readPos becomes 7.
    KoSize at = c.writePos;
    if (concatImpl(c, d, len) != 0)
        return 1;
    Unit* base = c.target->data;
    std::memmove(base + c.readPos - len, base + at, static_cast<size_t>(len * sizeof(Unit)));
    c.writePos = at;
    c.readPos -= len;
    c.data -= len;
    c.length += len;
    return 0;
}

template <typename Cursor> void closeImpl(Cursor& c)
{
    auto* t = c.target;
    if (t == nullptr)
        return;
    KoSize newLen = c.writePos + c.length;
    // No gap means the rest already follows the output, so only the length is set.
    if (c.writePos == c.readPos) {
        t->length = newLen;
        return;
    }
    std::memmove(t->data + c.writePos, t->data + c.readPos, static_cast<size_t>(c.length * sizeof(*t->data)));
    t->length = newLen;
    // Give the slack back; a failure keeps the larger buffer.
    if (t->ownsBuffer() && t->capacity > newLen + 1)
        t->resize(newLen + 1);
}

} // namespace

// ---- KoReplaceString ----

KoReplaceString::KoReplaceString(KoString* t) : KoSubString(t->codePage), target(t)
{
    // t must not be null, and must outlive this cursor, whose destructor still writes to it.
    attach(*this);
}

KoReplaceString::~KoReplaceString()
{
    closeImpl(*this);
}

int KoReplaceString::concat(const unsigned char* d, KoSize len)
{
    return concatImpl(*this, d, len);
}

void KoReplaceString::keep(KoSize n)
{
    keepImpl(*this, n);
}

void KoReplaceString::drop(KoSize n)
{
    dropImpl(*this, n);
}

int KoReplaceString::addQuotedBytes(const unsigned char* d, KoSize len, unsigned char quote)
{
    // The text is staged as unread input first, so the loop below can carry it over with keep.
    // With a single quote as the quote, ab'c comes out as 'ab''c'.
    if (target == nullptr || stageImpl(*this, d, len) != 0)
        return 1;
    if (concat(&quote, 1) != 0)
        return 1;
    KoSize left = len;
    while (left > 0) {
        // Stepping by whole characters keeps a trailing byte that happens to equal the quote from
        // being doubled. A size of 0 is raised to 1 so that the loop advances.
        KoSize n = koCharSize(data, codePage);
        if (n == 0)
            n = 1;
        if (n > left)
            n = left;  // a character cut by the end of the text
        // The extra quote is written first and keep then adds the original one, which gives the
        // pair.
        if (n == 1 && data[0] == quote && concat(&quote, 1) != 0)
            return 1;
        keep(n);
        left -= n;
    }
    return concat(&quote, 1);
}

// ---- KoReplaceStringW ----

KoReplaceStringW::KoReplaceStringW(KoStringW* t) : target(t)
{
    attach(*this);
}

KoReplaceStringW::~KoReplaceStringW()
{
    closeImpl(*this);
}

int KoReplaceStringW::concat(const KoWChar* d, KoSize len)
{
    return concatImpl(*this, d, len);
}

void KoReplaceStringW::keep(KoSize n)
{
    keepImpl(*this, n);
}

void KoReplaceStringW::drop(KoSize n)
{
    dropImpl(*this, n);
}

int KoReplaceStringW::addQuotedChars(const KoWChar* d, KoSize len, KoWChar quote)
{
    if (target == nullptr)
        return 1;
    // Tested before staging, so the target is still unchanged when the text ends in half a
    // surrogate pair.
    if (len > 0 && isHighSurrogate(d[len - 1])) {
        KoError* e = addError(KO_MSG_CONVERSION_FAILED);
        e->setSqlState("01004");
        e->setOdbcErrorNumber(4);
        return 1;
    }
    if (stageImpl(*this, d, len) != 0 || concat(&quote, 1) != 0)
        return 1;
    KoSize left = len;
    while (left > 0) {
        // A high surrogate and the unit after it are carried over in one step, so a pair is not
        // split.
        KoSize n = left >= 2 && isHighSurrogate(data[0]) ? 2 : 1;
        if (n == 1 && data[0] == quote && concat(&quote, 1) != 0)
            return 1;
        keep(n);
        left -= n;
    }
    return concat(&quote, 1);
}

// ---- keyword matchers ----

void KoSubStringUpper::makeUpper()
{
    // upper holds kUpperSize units, so callers must check length first. Once made is set, the view
    // is not read again for comparisons, and its text must not change.
    std::memcpy(upper, view->data, static_cast<size_t>(length));
    strUpper(upper, length);
    made = 1;
}

int KoSubStringUpper::isEqualUpper(const unsigned char* text, KoSize len)
{
    if (len != length)
        return 0;
    if (!made) {
        // text must already be in upper case. A view that is upper case too matches here without
        // folding; "select" against "SELECT" fails here and matches after makeUpper.
        if (memEqual(view->data, text, len))
            return 1;
        // Too long for the buffer, so each such call compares without regard to case and stores
        // nothing.
        if (length > kUpperSize)
            return strCompareCi(view->data, length, text, len) == 0 ? 1 : 0;
        makeUpper();
    }
    return memEqual(upper, text, len) ? 1 : 0;
}

void KoSubStringUpperW::makeUpper()
{
    std::memcpy(upper, view->data, static_cast<size_t>(length * sizeof(KoWChar)));
    strUpper(upper, length);
    made = 1;
}

int KoSubStringUpperW::compareUpper(const KoWChar* text, KoSize len)
{
    // No comparison of the raw units comes first here, since order has to be judged on the folded
    // text.
    if (!made) {
        if (length > kUpperSize)
            return strCompareCi(view->data, length, text, len);
        makeUpper();
    }
    return strCompare(upper, length, text, len);
}

KoWChar KoSubStringUpperW::getFirstChar()
{
    if (length == 0)
        return 0;
    if (length <= kUpperSize) {
        if (!made)
            makeUpper();
        return upper[0];
    }
    // Only a local copy of the first unit is folded, so a long view is neither changed nor copied
    // whole.
    KoWChar first = view->data[0];
    strUpper(&first, 1);
    return first;
}

int KoSubStringUpperW::isEqualUpper(const KoWChar* text, KoSize len)
{
    if (len != length)
        return 0;
    if (!made) {
        // memEqual counts bytes, hence the multiplication; len itself is in units.
        if (memEqual(view->data, text, len * sizeof(KoWChar)))
            return 1;
        if (length > kUpperSize)
            return strEqualCi(view->data, length, text, len) != 0 ? 1 : 0;
        makeUpper();
    }
    return memEqual(upper, text, len * sizeof(KoWChar)) ? 1 : 0;
}
