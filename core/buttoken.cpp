/*
 * Splits terminated 8-bit text into tokens and enlarges heap buffers that are filled piece by
 * piece. buttoken goes over a token in three passes: scanToken finds how many source bytes it
 * covers, tokenLength how many remain once doubled quotes are collapsed, and copyToken writes them
 * when room has been found. tokenLength and copyToken must keep the same collapsing test, or the
 * room reserved would not match the bytes written. butxpand shares no state with the reader.
 */
#include "core/buttoken.h"

#include <cstring>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"

namespace {

const char* const kOperators[] = {"||", "<=", "<>", ">=", "!<", "!=", "!>", "**", "*=", "=*"};

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool isWordChar(const unsigned char* p, koCPType cp)
{
    if (*p == 0)
        return false;
    if (*p == '_' || isDigit(*p))
        return true;
    if (koCharSize(p, cp) > 1)
        return true;
    return koIsAlphaNumeric(p, cp) != 0;
}

bool isRunStop(unsigned char c) { return c == ',' || c == '(' || c == ')' || c == '|'; }

KoSize charSize(const unsigned char* p, koCPType cp)
{
    // A size of 0 counts as 1, so that loops stepping by this value move on.
    const KoSize n = koCharSize(p, cp);
    return n == 0 ? 1 : n;
}

// Extent of the token at p (after white space).  Returns false with 2703
// posted for an unclosed quote or brace.
bool scanToken(const unsigned char* p, short flags, koCPType cp, KoSize* extent, bool* word, bool* quoted)
{
    *word = false;
    *quoted = false;
    const unsigned mode = static_cast<unsigned short>(flags) & BUT_MODE_MASK;
    const unsigned char c = *p;
    KoSize n = 0;
    if (c == 0) {
        *extent = 0;
        return true;
    }
    if (c == '"' || c == '\'' || c == '`') {
        n = 1;
        for (;;) {
            if (p[n] == 0) {
                *addError(KO_MSG_TOKEN_NOT_CLOSED) << p;
                return false;
            }
            if (p[n] == c) {
                if (p[n + 1] == c) {
                    n += 2;
                    continue;
                }
                ++n;
                break;
            }
            // Stepping by whole characters keeps a trail byte that equals the quote from ending
            // the token.
            n += charSize(p + n, cp);
        }
        *quoted = true;
    } else if (c == '{') {
        // The first '}' closes the clause, braces do not nest: "{a{b}c}" gives "{a{b}".
        const unsigned char* close = reinterpret_cast<const unsigned char*>(std::strchr(reinterpret_cast<const char*>(p), '}'));
        if (close == nullptr) {
            *addError(KO_MSG_TOKEN_NOT_CLOSED) << p;
            return false;
        }
        n = static_cast<KoSize>(close - p) + 1;
    } else if (mode == BUT_MODE_RUN) {
        // Quotes and braces were tested before the mode, so they open their own tokens here too;
        // further inside a run they are ordinary characters.
        if (isRunStop(c)) {
            n = 1;
        } else {
            while (p[n] != 0 && !isRunStop(p[n]) && !koIsWhiteSpace(p + n))
                n += charSize(p + n, cp);
        }
    } else if (isDigit(c) || (c == '.' && isDigit(p[1]))) {
        // Numbers come before words because isWordChar accepts digits as well. One point is taken
        // at most: "1.2.3" gives "1.2" and leaves ".3" for the next call.
        bool point = false;
        while (isDigit(p[n]) || (p[n] == '.' && !point)) {
            point = point || p[n] == '.';
            ++n;
        }
    } else if (isWordChar(p, cp)) {
        while (isWordChar(p + n, cp))
            n += charSize(p + n, cp);
        *word = true;
    } else if (c == '(' && p[1] == '+' && p[2] == ')') {
        n = 3;
    } else if (c == '?' && isWordChar(p + 1, cp)) {
        n = 1;
        while (isWordChar(p + n, cp))
            n += charSize(p + n, cp);
    } else {
        n = charSize(p, cp);
        for (const char* op : kOperators)
            if (c == static_cast<unsigned char>(op[0]) && p[1] == static_cast<unsigned char>(op[1]))
                n = 2;
    }
    *extent = n;
    return true;
}

// Copies the token, collapsing doubled quotes inside a quoted token; returns
// the bytes written (at most room).
KoSize copyToken(unsigned char* out, KoSize room, const unsigned char* p, KoSize extent, bool quoted)
{
    KoSize w = 0;
    // The first and last byte stay out of the pairing, so an empty quoted token keeps both its
    // quotes.
    for (KoSize i = 0; i < extent && w < room; ++i) {
        out[w++] = p[i];
        if (quoted && i > 0 && i + 2 < extent && p[i] == p[0] && p[i + 1] == p[0])
            ++i;
    }
    return w;
}

KoSize tokenLength(const unsigned char* p, KoSize extent, bool quoted)
{
    KoSize w = 0;
    for (KoSize i = 0; i < extent; ++i) {
        ++w;
        if (quoted && i > 0 && i + 2 < extent && p[i] == p[0] && p[i + 1] == p[0])
            ++i;
    }
    return w;
}

}  // namespace

int buttoken(unsigned char** buffer, const unsigned char** position, short flags, unsigned short size, koCPType cp)
{
    const unsigned char* p = *position;
    if (size > 0 && *buffer != nullptr)
        (*buffer)[0] = 0;
    if (p == nullptr)
        return 0;
    while (*p != 0 && koIsWhiteSpace(p))
        p += charSize(p, cp);
    KoSize extent;
    bool word;
    bool quoted;
    if (!scanToken(p, flags, cp, &extent, &word, &quoted))
        return 1;
    // Kept apart from extent, which a cut shortens: *position still moves past the whole token.
    const KoSize fullExtent = extent;
    // 'it''s' covers 7 source bytes but has length 6, so a size of 7 holds it with its terminator.
    const KoSize length = tokenLength(p, extent, quoted);
    unsigned char* out = *buffer;
    KoSize room = size;
    if (out == nullptr || length + 1 > room) {
        // A negative flags value wins over BUT_GROW, but only when there is a buffer with at least
        // one byte to cut into.
        if (flags < 0 && out != nullptr && room > 0) {
            // Cut silently: keep what fits, without splitting a character.
            KoSize keep = 0;
            while (keep < extent && keep + charSize(p + keep, cp) <= room - 1)
                keep += charSize(p + keep, cp);
            extent = keep;
        } else if (flags & BUT_GROW) {
            // The buffer passed in is not freed here; it stays with the caller.
            out = static_cast<unsigned char*>(ramAlloc(length + 1));
            if (out == nullptr)
                return 1;
            room = length + 1;
        } else {
            KoSubString text(p, extent);
            *addError(KO_MSG_TOKEN_TOO_LONG) << text;
            return 1;
        }
    }
    const KoSize written = copyToken(out, room - 1, p, extent, quoted);
    out[written] = 0;
    if (word && !(flags & BUT_KEEP_CASE))
        strUpper(out, written);
    *buffer = out;
    *position = p + fullExtent;
    return 0;
}

int butxpand(unsigned char** buffer, unsigned char** end, unsigned short* size, unsigned short needed)
{
    // The step is larger than needed in each case: 100 gives 512, and 512 gives 1024.
    const KoSize step = (static_cast<KoSize>(needed) / 512) * 512 + 512;
    if (*buffer == nullptr) {
        // Reached from needed = 65024 on, where the step becomes 65536.
        if (step > 0xFFFF) {
            ramAddMemoryError();
            return 1;
        }
        auto* fresh = static_cast<unsigned char*>(ramAlloc(step));
        if (fresh == nullptr)
            return 1;
        *buffer = fresh;
        *end = fresh;
        *size = static_cast<unsigned short>(step);
        return 0;
    }
    const KoSize used = static_cast<KoSize>(*end - *buffer);
    if (*size - used >= needed)
        return 0;
    // The step is added to the whole old size, not to the used part: 512 bytes with 100 more
    // needed become 1024.
    const KoSize grown = *size + step;
    if (grown > 0xFFFF) {
        // A 16-bit size would wrap and hand back a smaller buffer.
        ramAddMemoryError();
        return 1;
    }
    auto* fresh = static_cast<unsigned char*>(ramAlloc(grown));
    if (fresh == nullptr)
        return 1;
    // Copied before the old block is freed. Other pointers into that block are invalid afterwards;
    // *end is rebuilt from its offset.
    std::memcpy(fresh, *buffer, *size);
    ramFreeC(*buffer);
    *buffer = fresh;
    *end = fresh + used;
    *size = static_cast<unsigned short>(grown);
    return 0;
}
