// Plain string functions over 8-bit, UTF-16, byte-swapped UTF-16 and UTF-32 text.
//
// Conventions: lengths and sizes are in units (bytes for 8-bit text); a bounded
// copy's size is the destination capacity including the terminator. Copies return
// a pointer to the terminator they wrote; comparisons return -1, 0 or 1 unless
// noted; tests return 1 or 0; searches return a pointer into the searched text or
// null. Nothing here allocates except strFindCi (8-bit), the counted locale
// comparisons of long texts and replaceXMLEscapeChars; those post out-of-memory.
#pragma once

#include "core/kotypes.h"
#include "core/mbchar.h"

// ---- Lengths (the limit argument is ignored; callers pass -1) ----
KoSize strLen(const unsigned char* text, long limit = -1);
// Lets string literals and other plain char text be passed directly. A char pointer does not
// convert implicitly to an unsigned char pointer, so such calls would otherwise need a cast.
KoSize strLen(const char* text, long limit = -1);
KoSize strLenC(const unsigned char* text);
// The result counts UTF-16 units, not characters, so a surrogate pair adds 2: a text holding just
// U+1F600 has length 2.
KoSize strLen(const KoWChar* text, long limit = -1);
// In UTF-32 one unit is one code point, so this length is also the number of code points.
KoSize strLen(const std::uint32_t* text, long limit = -1);
// Units before the terminator of an 8-bit or UTF-16 text; 0 for a null text.
template <class Unit>
KoSize strLenOrZero(const Unit* text)
{
    // The count stays 0 when text is null, so the result does not tell a null text from an empty
    // one.
    KoSize n = 0;
    // The null check has to come before the loop, because its first test already reads text[0].
    // The text must be terminated, since nothing else stops the count.
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

// ---- Unbounded copies (dst must hold the result plus a terminator) ----
unsigned char* strCopy(unsigned char* dst, const unsigned char* src, KoSize len);
// dst must already hold terminated text, and its room must cover that text, the added units and
// one terminator: 3 units present plus a len of 4 need 8.
unsigned char* strCat(unsigned char* dst, const unsigned char* src, KoSize len);
KoWChar* strCopy(KoWChar* dst, const KoWChar* src);
KoWChar* strCopy(KoWChar* dst, const KoWChar* src, KoSize len);
KoWChar* strCopy(KoWChar* dst, const unsigned char* src);
KoWChar* strCopy(KoWChar* dst, const unsigned char* src, KoSize len);
KoWChar* strCopyUTF16Swap(KoWChar* dst, const unsigned char* src);
KoWChar* strCopyUTF16Swap(KoWChar* dst, const KoWChar* src, KoSize len);
unsigned char* strCopy(unsigned char* dst, const KoWChar* src);
unsigned char* strCopy(unsigned char* dst, const KoWChar* src, KoSize len);

// ---- Bounded copies (size = capacity of dst in units, terminator included) ----
unsigned char* strCopy(unsigned char* dst, KoSize size, const unsigned char* src);
unsigned char* strCopy(unsigned char* dst, KoSize size, const unsigned char* src, KoSize len);
// The place of the number selects the overload. strCopy(buf, 10, s) is bounded, with room for 9
// units and the terminator, while strCopy(buf, s, 10) is unbounded and needs 11 units of room for
// a 10-unit text. Moving an argument still compiles but drops the bound.
KoWChar* strCopy(KoWChar* dst, KoSize size, const KoWChar* src);
// size and len have the same type, so exchanging them compiles too: size belongs to the buffer
// named before it, len to the text named before it.
KoWChar* strCopy(KoWChar* dst, KoSize size, const KoWChar* src, KoSize len);
KoWChar* strCopy(KoWChar* dst, KoSize size, const unsigned char* src);
KoWChar* strCopy(KoWChar* dst, KoSize size, const unsigned char* src, KoSize len);
unsigned char* strCopy(unsigned char* dst, KoSize size, const KoWChar* src, KoSize len);
unsigned char* strCopy(unsigned char* dst, KoSize size, const KoWChar* src);
KoWChar* strCopyUTF16Swap(KoWChar* dst, KoSize size, const KoWChar* src, KoSize len);
KoWChar* strCopyUTF16Swap(KoWChar* dst, KoSize size, const unsigned char* src, KoSize len);

// ---- Quoting and unquoting ----
unsigned char* strCopyQuoted(unsigned char* dst, const unsigned char* src, KoSize len, koCPType cp,
                             unsigned char quote);
unsigned char* strCopyQuoted(unsigned char* dst, const unsigned char* src, koCPType cp, unsigned char quote);
unsigned char* strCatQuoted(unsigned char* dst, const unsigned char* src, koCPType cp, unsigned char quote);
unsigned char* strCopyQuoted(unsigned char* dst, KoSize size, const unsigned char* src, KoSize len,
                             koCPType cp, unsigned char quote);
// The quote is a single UTF-16 unit, so a character that needs a surrogate pair cannot serve as
// one.
KoWChar* strCopyQuoted(KoWChar* dst, const KoWChar* src, KoSize len, KoWChar quote);
KoWChar* strCopyQuoted(KoWChar* dst, KoSize size, const KoWChar* src, KoSize len, KoWChar quote);
unsigned char* strCopyUnquoted(unsigned char* dst, const unsigned char* src, KoSize len);
unsigned char* strCopyUnquoted(unsigned char* dst, const unsigned char* src);
unsigned char* strCopyUnquoted(unsigned char* dst, KoSize size, const unsigned char* src, KoSize len);
KoWChar* strCopyUnquoted(KoWChar* dst, const KoWChar* src, KoSize len);
KoWChar* strCopyUnquoted(KoWChar* dst, KoSize size, const KoWChar* src, KoSize len);
// Returns the number of units written.
KoSize strCopyUnBracket(KoWChar* dst, const KoWChar* src, KoSize len);
// In place; return the new length.
KoSize strRemoveQuotes(unsigned char* text, KoSize len, unsigned char quote, koCPType cp);
KoSize strRemoveQuotes(unsigned char* text, unsigned char quote, koCPType cp);
KoSize strRemoveQuotes(KoWChar* text, KoSize len, KoWChar quote);
KoSize strRemoveQuotes(KoWChar* text, KoWChar quote);

// ---- Comparisons ----
int strCompare(const unsigned char* a, KoSize alen, const unsigned char* b, KoSize blen);
int strCompare(const KoWChar* a, const KoWChar* b);                   // unit order
// The two orders differ once surrogate pairs occur. U+10000 is stored as D800 DC00, so by unit it
// sorts before U+FFFD, but by code point it sorts after it. A list sorted with one order must not
// be searched with the other.
int strCompare(const KoWChar* a, KoSize alen, const KoWChar* b);      // code-point order
int strCompare(const KoWChar* a, KoSize alen, const KoWChar* b, KoSize blen);
int strCompareUTF8(const KoWChar* a, const unsigned char* utf8);
int strCompareCi(const unsigned char* a, const unsigned char* b);
int strCompareCi(const unsigned char* a, KoSize alen, const unsigned char* b, KoSize blen);
int strCompareCi(const KoWChar* a, const KoWChar* b);
int strCompareCi(const KoWChar* a, KoSize alen, const KoWChar* b);
int strCompareCi(const KoWChar* a, KoSize alen, const KoWChar* b, KoSize blen);
int strCompareIntl(const unsigned char* a, const unsigned char* b);
int strCompareIntl(const unsigned char* a, KoSize alen, const unsigned char* b, KoSize blen);
// Only the sign of a strcoll result has a meaning, so do not test it against 1 or -1. The order
// follows the collation category of the current C locale and can change with it.
int strCompareCiIntl(const unsigned char* a, const unsigned char* b);   // raw strcoll result
int strCompareCiIntl(const unsigned char* a, KoSize alen, const unsigned char* b, KoSize blen);
// Test the sign here as well; the -1, 0 or 1 convention does not hold.
int strCompareIntl(const KoWChar* a, const KoWChar* b);              // negative, zero or positive
int strComparePad(const unsigned char* a, const unsigned char* b);
int strCompareWithMaxLength(const unsigned char* a, const unsigned char* b, KoSize n);
// The pointers are untyped, so the compiler cannot check that both lead to the 8 bytes of a
// double.
short floatCompare(const void* a, const void* b);                      // little-endian IEEE doubles
int memCompareHuge(const void* a, const void* b, KoSize n);

// ---- Equality tests ----
int strEqual(const KoWChar* a, const KoWChar* b);
int strEqual(const KoWChar* counted, KoSize n, const KoWChar* terminated);
// The count belongs to the text named just before it. Here that is the second one, so the first
// must be terminated.
int strEqual(const KoWChar* terminated, const KoWChar* counted, KoSize n);
// One count serves both texts, so the caller must already know that their lengths agree.
int strEqualSameLens(const KoWChar* a, const KoWChar* b, KoSize n);
int strEqualCi(const unsigned char* a, const unsigned char* b);
int strEqualCi(const unsigned char* a, KoSize alen, const unsigned char* b, KoSize blen);
int strEqualCi(const KoWChar* a, const KoWChar* b);
int strEqualCi(const KoWChar* counted, KoSize n, const KoWChar* terminated);
int strEqualCi(const KoWChar* terminated, const KoWChar* counted, KoSize n);
int strEqualCi(const KoWChar* a, KoSize n, const KoWChar* b, KoSize m);

// ---- Searches (8-bit) ----
// Class flags of strContains / strDoesNotContain.
enum { KO_STR_LOWER = 1, KO_STR_UPPER = 2, KO_STR_DIGIT = 4 };

// Byte values alone do not show where a character begins: in Shift-JIS, 0x5C is a backslash but
// can also be the second byte of a two-byte character. The code page settles which it is.
const unsigned char* strFind(const unsigned char* text, unsigned char byte, koCPType cp);
const unsigned char* strFindAnsi(const unsigned char* text, unsigned char byte);
const unsigned char* strFindReverse(const unsigned char* text, unsigned char byte, koCPType cp);
const unsigned char* strFind(const unsigned char* text, KoSize len, const unsigned char* pat, KoSize plen,
                             koCPType cp);
const unsigned char* strFind(const unsigned char* text, const unsigned char* pat, koCPType cp);
const unsigned char* strFindCi(const unsigned char* text, KoSize len, const unsigned char* pat, KoSize plen,
                               koCPType cp);
const unsigned char* strFindCi(const unsigned char* text, const unsigned char* pat, koCPType cp);
const unsigned char* strFindCi(const unsigned char* text, KoSize len, const unsigned char* pat, koCPType cp);
// A single plen covers both spellings of the pattern, so the upper and lower forms must have the
// same length in bytes.
const unsigned char* strFindCi(const unsigned char* text, KoSize len, const unsigned char* upper,
                               const unsigned char* lower, KoSize plen, koCPType cp);
const unsigned char* strFind(const unsigned char* text, unsigned char byte, unsigned char quote1,
                             unsigned char quote2, unsigned char quote3, koCPType cp);
const unsigned char* strFindExt(const unsigned char* text, KoSize len, koCPType cp);
const unsigned char* strFindExt(const unsigned char* text, koCPType cp);
// The flags are separate bits and can be combined: KO_STR_LOWER | KO_STR_DIGIT is 5.
int strContains(const unsigned char* text, KoSize len, const unsigned char* set, int flags, koCPType cp);
int strDoesNotContain(const unsigned char* text, KoSize len, const unsigned char* set, int flags, koCPType cp);

// ---- Searches (UTF-16) ----
const KoWChar* strFind(const KoWChar* text, KoWChar unit);
const KoWChar* strFind(const KoWChar* text, KoSize n, KoWChar unit);
const KoWChar* strFindReverse(const KoWChar* text, KoSize n, KoWChar unit);
const KoWChar* strFindAnyChar(const KoWChar* text, KoSize n, const KoWChar* set);
const KoWChar* strFindAnyChar(const KoWChar* text, KoSize n, const unsigned char* set);
const KoWChar* strFind(const KoWChar* text, const KoWChar* pat, KoSize plen);
const KoWChar* strFind(const KoWChar* text, KoSize n, const KoWChar* pat, KoSize plen);
const KoWChar* strFindCi(const KoWChar* text, KoWChar unit);
const KoWChar* strFindCi(const KoWChar* text, KoSize n, KoWChar unit);
const KoWChar* strFindCi(const KoWChar* text, const KoWChar* pat, KoSize plen);
const KoWChar* strFindCi(const KoWChar* text, KoSize n, const KoWChar* pat, KoSize plen);
const KoWChar* strFind(const KoWChar* text, KoWChar unit, KoWChar quote1, KoWChar quote2, KoWChar quote3);
const KoWChar* strFindExt(const KoWChar* text, KoSize n);
const KoWChar* strFindExt(const KoWChar* text);

// ---- SQL LIKE, trimming, XML escaping ----
int strLike(const unsigned char* text, KoSize len, const unsigned char* pat, KoSize plen, unsigned char many,
            unsigned char one, unsigned char escape, int caseSensitive, int exact, koCPType cp);
// Measures both texts up to their terminators and hands them to the counted form, so the two give
// the same answers.
int strLike(const unsigned char* text, const unsigned char* pat, unsigned char many, unsigned char one,
            unsigned char escape, int caseSensitive, int exact, koCPType cp);
// Lengths are in units, but a surrogate pair in the text counts as one character for the wildcard
// one. With exact 0, trailing white space is dropped from both sides first, so "ab  " matches
// "ab"; otherwise it takes part in the match. An escape of 0 has no effect on a pattern without
// zero units.
int strLike(const KoWChar* text, KoSize len, const KoWChar* pat, KoSize plen, KoWChar many, KoWChar one,
            KoWChar escape, int caseSensitive, int exact);
// Both pointers must lead to the start of a character; the size is taken from the pattern
// character.
int isCharEqual(const unsigned char* textChar, const unsigned char* patChar, int caseSensitive);
int isCharEqual(const KoWChar* textChar, const KoWChar* patChar, int caseSensitive);

// The counted forms leave the text unchanged and return the length to keep; the caller decides
// whether to cut there.
KoSize strRightTrim(const unsigned char* text, KoSize len, koCPType cp);
KoSize strRightTrim(unsigned char* text, koCPType cp);          // in place; returns the new length
// White space is what u_isWhitespace accepts: tabs, line ends and U+3000 go, but the no-break
// space U+00A0 stays.
KoSize strRightTrim(const KoWChar* text, KoSize n);
KoSize strRightTrim(KoWChar* text);                             // in place; returns the new length
// n counts 16-bit units, not bytes, and the text keeps its swapped byte order.
KoSize strRightTrimUTF16Swap(const KoWChar* text, KoSize n);
KoSize strRightTrim(const std::uint32_t* text, KoSize n);
// Removes spaces but no other white space: "ab", a tab and two spaces give 3, because the tab
// stays.
KoSize strRightTrimBlanks(const unsigned char* text, KoSize len, koCPType cp);
KoSize strRightTrimBlanks(unsigned char* text, koCPType cp);    // in place; returns the new length

// New heap text (free with ramFreeC) with the five XML entities; 0 success, 1 failure.
int replaceXMLEscapeChars(const unsigned char* text, unsigned char** out, unsigned short* outLen);
