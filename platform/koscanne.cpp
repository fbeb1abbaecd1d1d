/*
 * Cuts SQL-like text into words, numbers, operators, quoted sections, groups and comments, either
 * over UTF-16 units or over bytes in a code page. The logic exists once, in a template base that
 * asks the derived scanner through self() how long a character is, what code it has and which
 * class it belongs to. The token readers share one scan position, and a token is a view into the
 * text together with its own position. Phrase comparison and list splitting are built on these
 * readers. Edits go to the owning string, after which the text pointer, length and scan position
 * are brought up to date, so they need a text that was set from such a string.
 */
#include "platform/koscanne.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include <unicode/uchar.h>

#include "core/strfunc.h"
#include "platform/koblanks.h"

// A two-character operator is stored as first * 256 + second, so "<=" is 60 * 256 + 61 = 15421,
// and that number is also the token kind. Pairs must directly follow the single character they
// begin with, because getToken finds the single entry first and then tries just the run of pairs
// behind it.
const int Operators[] = {
    63,            // ?
    44,            // ,
    40,            // (
    41,            // )
    46,            // .
    61,            // =
    '=' * 256 + '=', '=' * 256 + '*', '=' * 256 + '<', '=' * 256 + '>',
    43,            // +
    '+' * 256 + '+',
    38,            // &
    '&' * 256 + '&',
    124,           // |
    '|' * 256 + '|',
    45,            // -
    '-' * 256 + '-',
    47,            // /
    '/' * 256 + '/',
    42,            // *
    '*' * 256 + '*', '*' * 256 + '=',
    62,            // >
    '>' * 256 + '=',
    60,            // <
    '<' * 256 + '=', '<' * 256 + '>',
    33,            // !
    '!' * 256 + '=', '!' * 256 + '<', '!' * 256 + '>',
    59, 58, 123, 125, 36, 35, 37, 64, 34, 39, 96,
    0
};
const int OperatorCount = sizeof(Operators) / sizeof(Operators[0]);

namespace {

// Larger than any code that codeAt yields, so comparing a peeked character with a quote, bracket
// or operator simply fails at the end of the text.
constexpr unsigned long kNoChar = ULONG_MAX;
// Matches in UTF-16 text only: the 8-bit codeAt gives at most 255 for a single byte and at least
// 0x110000 for a longer character.
constexpr unsigned long kFullwidthLowLine = 0xFF3F;

// "(+)", the outer-join marker.
constexpr unsigned long kOuterJoin[3] = {'(', '+', ')'};

bool equalUnits(const unsigned short* a, KoSize n, const unsigned short* b, KoSize m, bool ci)
{
    if (ci)
        return strEqualCi(a, n, b, m) != 0;
    // The test for n == 0 keeps memcmp away from the null pointers that empty tokens may carry.
    return n == m && (n == 0 || std::memcmp(a, b, n * sizeof(unsigned short)) == 0);
}

bool equalUnits(const unsigned char* a, KoSize n, const unsigned char* b, KoSize m, bool ci)
{
    if (ci)
        return strEqualCi(a, n, b, m) != 0;
    return n == m && (n == 0 || std::memcmp(a, b, n) == 0);
}

// Bounded conversion of one locale character; false when the bytes are no
// valid character of the locale.
bool localeWide(const unsigned char* p, KoSize avail, wchar_t& wc)
{
    // A fresh state for each call, so that a broken sequence in one place cannot influence how the
    // next character is decoded.
    std::mbstate_t st{};
    size_t limit = MB_CUR_MAX;
    // The limit never exceeds the units handed in, so a character cut off by the end of the text
    // yields -2 and is rejected instead of being read beyond it.
    if (avail < limit)
        limit = static_cast<size_t>(avail);
    size_t r = std::mbrtowc(&wc, reinterpret_cast<const char*>(p), limit, &st);
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2))
        return false;
    if (r == 0)
        wc = 0;
    return true;
}

} // namespace

// ---------------------------------------------------------------- tokens

KoTokenW::KoTokenW() = default;

KoTokenW::KoTokenW(const unsigned short* textIn, unsigned long lengthIn, unsigned long positionIn)
    : KoSubStringW(textIn, lengthIn), kind(0), position(positionIn)
{
}

KoToken::KoToken() = default;

KoToken::KoToken(const unsigned char* textIn, unsigned long lengthIn, unsigned long positionIn, koCPType cp)
    : KoSubString(textIn, lengthIn, cp), kind(0), position(positionIn)
{
}

// ---------------------------------------------------------------- shared logic

#define KO_SCANNER_TEMPLATE template <class Derived, class Unit, class Token, class Sub, class Str>
#define KO_SCANNER KoScannerBase<Derived, Unit, Token, Sub, Str>

// Resets the quote characters and the optional behaviours, but neither the text nor the character
// sets. setScanString in turn leaves these settings alone, so a scanner keeps its configuration
// when it is given another text; the constructors call both.
KO_SCANNER_TEMPLATE
void KO_SCANNER::setDefaultQuotes()
{
    quoteChars[0] = 39;
    quoteChars[1] = 34;
    quoteChars[2] = 96;
    // The all-ones unit means that no custom group is defined; getToken tests for it before it
    // compares the opener.
    customOpen = static_cast<Unit>(-1);
    matchBraces = 0;
    matchParens = 0;
    commentTokens = 0;
    skipComments = 0;
    bracketIdentifiers = 0;
    braceValueMode = 0;
}

KO_SCANNER_TEMPLATE
void KO_SCANNER::setScanString(const Unit* newText, unsigned long length)
{
    text = newText;
    // A null text counts as empty whatever length was passed, so the readers report the end at
    // once and do not touch the pointer.
    textLength = newText == nullptr ? 0 : length;
    scanPosition = 0;
    ownerString = nullptr;
    decimalNumbers = 1;
    atEnd = 0;
    lastCharLength = 0;
}

KO_SCANNER_TEMPLATE
void KO_SCANNER::setScanString(Str* owner)
{
    if (owner == nullptr) {
        setScanString(static_cast<const Unit*>(nullptr), 0);
        return;
    }
    setScanString(owner->data, owner->length);
    // Must come after the call above, which clears the owner. Without an owner changeToken refuses
    // to work.
    ownerString = owner;
}

namespace {

// The old set is dropped before the new one is built, so a failed initialize does not bring the
// former characters back. Null or empty input leaves an empty set and counts as success.
template <class Str>
int replaceSet(Str& set, const Str* chars)
{
    set.unInitialize();
    if (chars == nullptr || chars->length == 0)
        return 0;
    return set.initialize(chars->data, chars->length);
}

} // namespace

// A white space character listed here is no longer skipped between tokens but starts a word.
// Quotes, groups and comments are still recognised first.
KO_SCANNER_TEMPLATE
int KO_SCANNER::setValidFirstChars(const Str* chars)
{
    return replaceSet(wordStartChars, chars);
}

// These characters extend a word beyond letters, digits and underscores. They have no effect on
// words while separatorChars is not empty, because isWordMiddle then looks at the separators
// alone.
KO_SCANNER_TEMPLATE
int KO_SCANNER::setValidMiddleChars(const Str* chars)
{
    return replaceSet(wordMiddleChars, chars);
}

// Moves on by one whole character, which may span several units, and remembers its length so that
// giveBack can undo the step. At the end it returns kNoChar with size 0, and the position stays
// where it is.
KO_SCANNER_TEMPLATE
unsigned long KO_SCANNER::readChar(unsigned& size)
{
    if (scanPosition >= textLength) {
        atEnd = 1;
        lastCharLength = 0;
        size = 0;
        return kNoChar;
    }
    size = self().charSizeAt(scanPosition);
    unsigned long c = self().codeAt(scanPosition, size);
    scanPosition += size;
    lastCharLength = size;
    return c;
}

KO_SCANNER_TEMPLATE
void KO_SCANNER::giveBack()
{
    scanPosition -= lastCharLength;
    // Just one step can be undone: with the length cleared, a second call moves nothing.
    lastCharLength = 0;
    atEnd = 0;
}

// Looks at a character without changing the scan position, lastCharLength or atEnd, so lookahead
// needs no undoing.
KO_SCANNER_TEMPLATE
unsigned long KO_SCANNER::peekChar(KoSize at, unsigned& size) const
{
    if (at >= textLength) {
        size = 0;
        return kNoChar;
    }
    size = self().charSizeAt(at);
    return self().codeAt(at, size);
}

KO_SCANNER_TEMPLATE
bool KO_SCANNER::inSet(const Str& set, KoSize at, unsigned size) const
{
    // The set is walked by whole characters of the text's code page, so a
    // trail byte of a member never matches a character of its own.
    if (set.length < size || set.data == nullptr || size == 0)
        return false;
    KoSize j = 0;
    while (j < set.length) {
        unsigned memberSize = self().unitCount(set.data + j, set.length - j);
        if (memberSize == size && std::memcmp(set.data + j, text + at, size * sizeof(Unit)) == 0)
            return true;
        j += memberSize;
    }
    return false;
}

KO_SCANNER_TEMPLATE
bool KO_SCANNER::isQuote(unsigned long c) const
{
    // A quote character 0 quotes nothing.
    for (Unit q : quoteChars)
        if (q != 0 && c == q)
            return true;
    return false;
}

KO_SCANNER_TEMPLATE
bool KO_SCANNER::isWordStart(unsigned long c, KoSize at, unsigned size) const
{
    // With separators set, any other character starts a word, digits included. A separator still
    // falls through to the ordinary test, so a letter that is listed as a separator can start a
    // word but not continue one.
    if (separatorChars.length != 0 && !inSet(separatorChars, at, size))
        return true;
    return self().isAlphaAt(at, size) || c == '_' || c == kFullwidthLowLine || inSet(wordStartChars, at, size);
}

KO_SCANNER_TEMPLATE
bool KO_SCANNER::isWordMiddle(unsigned long c, KoSize at, unsigned size) const
{
    // In this mode nothing but a separator ends a word, not even a blank: with "," as separator
    // the text "a b,c" begins with the word "a b".
    if (separatorChars.length != 0)
        return !inSet(separatorChars, at, size);
    return self().isAlnumAt(at, size) || c == '_' || c == kFullwidthLowLine || inSet(wordMiddleChars, at, size);
}

// Takes the length from the distance to the scan position, so token.position must be set already
// and the last character of the token must have been consumed.
KO_SCANNER_TEMPLATE
void KO_SCANNER::finish(Token& token, int kind)
{
    token.kind = kind;
    token.length = scanPosition - token.position;
}

// Expects the opening character to be consumed and stops behind the closing one. In 'a''b' the
// second quote is followed by another, so both are skipped and the fourth quote closes the
// section. False means that the text ended first.
KO_SCANNER_TEMPLATE
bool KO_SCANNER::skipQuotedSection(unsigned long quote)
{
    unsigned size;
    for (;;) {
        unsigned long c = readChar(size);
        if (c == kNoChar)
            return false;
        if (c == quote) {
            unsigned nextSize;
            if (peekChar(scanPosition, nextSize) != quote)
                return true;
            readChar(size);  // doubled: stands for itself
        }
    }
}

KO_SCANNER_TEMPLATE
bool KO_SCANNER::skipGroup(unsigned long open, unsigned long close)
{
    unsigned size;
    // Starts at 1 because the caller has already consumed the opener.
    KoSize depth = 1;
    for (;;) {
        unsigned long c = readChar(size);
        if (c == kNoChar)
            return false;
        // Quotes are handled before brackets so that brackets inside them do not count: in
        // (a,')',(b)) the depth goes 1, 2, 1, 0 and the quoted bracket is passed over. A quote
        // left open leaves the whole group unclosed.
        if (isQuote(c)) {
            if (!skipQuotedSection(c))
                return false;
        } else if (c == open) {
            ++depth;
        } else if (c == close) {
            if (--depth == 0)
                return true;
        }
    }
}

// A doubled closer belongs to the content, so with "]" the text [a]]b] is one token of six units.
// If the closer is missing, the token runs to the end of the text as KO_TOKEN_UNCLOSED.
KO_SCANNER_TEMPLATE
int KO_SCANNER::getSpecialToken(Token& token, Unit closer)
{
    finish(token, skipQuotedSection(closer) ? KO_TOKEN_QUOTED : KO_TOKEN_UNCLOSED);
    return token.kind;
}

KO_SCANNER_TEMPLATE
int KO_SCANNER::getQuotedToken(Token& token, Unit quote)
{
    return getSpecialToken(token, quote);
}

KO_SCANNER_TEMPLATE
int KO_SCANNER::getMatchingSymbols(Token& token, Unit open, Unit close)
{
    finish(token, skipGroup(open, close) ? KO_TOKEN_QUOTED : KO_TOKEN_UNCLOSED);
    return token.kind;
}

// Called with the first character of the comment opener consumed. A comment that reaches the end
// of the text without its terminator is still returned as KO_TOKEN_COMMENT.
KO_SCANNER_TEMPLATE
int KO_SCANNER::getComment(Token& token, Unit start, Unit next)
{
    unsigned size;
    if (peekChar(scanPosition, size) == next)
        readChar(size);
    if (start == '-') {
        for (;;) {
            unsigned long c = readChar(size);
            if (c == kNoChar)
                break;
            if (c == '\n') {
                // The newline is consumed but not part of the comment.
                finish(token, KO_TOKEN_COMMENT);
                // Only the newline is taken off; a carriage return before it stays in the comment.
                // The scan position remains behind the newline.
                token.length -= size;
                return token.kind;
            }
        }
    } else {
        bool star = false;
        for (;;) {
            unsigned long c = readChar(size);
            if (c == kNoChar)
                break;
            if (star && c == '/')
                break;
            star = c == '*';
        }
    }
    finish(token, KO_TOKEN_COMMENT);
    return token.kind;
}

// Tries the possible token forms in a fixed order, and the first that fits wins: quotes and
// groups, comments, the requested search type, words, numbers, the outer-join marker, operators.
// Words and numbers are then extended character by character, and the first character that does
// not fit is given back for the next call.
KO_SCANNER_TEMPLATE
int KO_SCANNER::getToken(Token& token, SearchType search)
{
    unsigned size;
    unsigned long c;
    KoSize start;
    unsigned nextSize;
    unsigned long next;
    for (;;) {
        // 1. white space, unless listed as a word start.
        for (;;) {
            c = readChar(size);
            if (c == kNoChar) {
                // The end token points just behind the text with length 0, so its position can
                // still be used for inserting at the end.
                token.data = text == nullptr ? nullptr : const_cast<Unit*>(text) + textLength;
                token.length = 0;
                token.position = textLength;
                token.kind = KO_TOKEN_END;
                return token.kind;
            }
            start = scanPosition - size;
            if (!self().isSpaceAt(start, size) || inSet(wordStartChars, start, size))
                break;
        }
        // 2. the token starts at this character.
        token.data = const_cast<Unit*>(text) + start;
        token.position = start;
        token.length = 0;
        token.kind = KO_TOKEN_FRESH;

        // 3. groups.
        if (isQuote(c))
            return getQuotedToken(token, static_cast<Unit>(c));
        if (c == '(' && matchParens)
            return getMatchingSymbols(token, '(', ')');
        if (c == '{' && matchBraces)
            return getMatchingSymbols(token, '{', '}');
        if (customOpen != static_cast<Unit>(-1) && c == customOpen)
            return getMatchingSymbols(token, customOpen, customClose);
        if (c == '[' && bracketIdentifiers)
            return getSpecialToken(token, ']');

        // 4. comments.
        next = peekChar(scanPosition, nextSize);
        if ((c == '-' && next == '-') || (c == '/' && next == '*')) {
            if (commentTokens)
                return getComment(token, static_cast<Unit>(c), static_cast<Unit>(next));
            if (skipComments) {
                // Dropped; loop rather than recurse so that a run of
                // comments cannot exhaust the stack.
                getComment(token, static_cast<Unit>(c), static_cast<Unit>(next));
                // The requested search type is lost with a dropped comment: the token behind it is
                // read by the ordinary rules.
                search = KO_SEARCH_ORDINARY;
                continue;
            }
        }
        break;
    }

    int kind;
    // 5. search types.
    if (search == KO_SEARCH_PATH && c != ',' && c != '(' && c != ')' && c != '|') {
        kind = KO_TOKEN_PATH;
    } else if (search == KO_SEARCH_HASHWORD
               && (self().isAlphaAt(start, size) || c == '_' || c == kFullwidthLowLine || c == '#')) {
        kind = KO_TOKEN_HASHWORD;
    } else if (isWordStart(c, start, size)) {  // 6.
        // Tested before digits, so a digit listed in wordStartChars, or any digit in separator
        // mode, begins a word and not a number.
        kind = KO_TOKEN_WORD;
    } else if (self().isDigitAt(start, size)) {
        kind = KO_TOKEN_NUMBER;
    } else if (c == '.' && decimalNumbers && scanPosition < textLength
               && self().isDigitAt(scanPosition, self().charSizeAt(scanPosition))) {
        // This kind means that the decimal point has been seen, so a second point will end the
        // number. Here it starts directly with the point, as in ".5".
        kind = KO_TOKEN_DECIMAL_END;
    } else {
        bool outerJoin = c == kOuterJoin[0];
        KoSize at = scanPosition;
        // Looks ahead without moving, so that "(+" followed by something else still leaves "(" as
        // a plain operator. With matchParens set, the group branch above has already taken the
        // bracket.
        for (int i = 1; outerJoin && i < 3; ++i) {
            unsigned s;
            outerJoin = peekChar(at, s) == kOuterJoin[i];
            at += s;
        }
        if (outerJoin) {
            scanPosition = at;
            finish(token, KO_TOKEN_OUTER_JOIN);
            return token.kind;
        }
        // 7. operators.
        int i = 0;
        while (i < OperatorCount && !(Operators[i] < 256 && static_cast<unsigned long>(Operators[i]) == c))
            ++i;
        // A character that is not in the table, or that takes more than one unit, becomes a token
        // of its own with kind KO_TOKEN_OTHER.
        if (i == OperatorCount || size != 1) {
            finish(token, KO_TOKEN_OTHER);
            return token.kind;
        }
        kind = Operators[i];
        // Walks the pairs that share the first character. For "<=" the entry 15421 gives 15421 >>
        // 8 = 60 and 15421 & 0xFF = 61, so both halves match and the second character is consumed
        // too. If no pair fits, the single operator stands.
        for (++i; i < OperatorCount && Operators[i] >= 256 && static_cast<unsigned long>(Operators[i] >> 8) == c;
             ++i) {
            if (nextSize == 1 && static_cast<unsigned long>(Operators[i] & 0xFF) == next) {
                readChar(size);
                kind = Operators[i];
                break;
            }
        }
        finish(token, kind);
        return token.kind;
    }

    // 8. continuation.  In a wide text an ASCII letter, digit or '_' is one
    // unit and continues a word (no separator set) or a number as the tests
    // below would find: such a run is taken without them.
    if constexpr (sizeof(Unit) == 2) {
        // These shortcuts move the position without updating lastCharLength. That is sound because
        // the loop below reads another character before it can call giveBack.
        if (kind == KO_TOKEN_NUMBER || kind == KO_TOKEN_DECIMAL_END) {
            while (scanPosition < textLength && text[scanPosition] >= '0' && text[scanPosition] <= '9')
                ++scanPosition;
        } else if ((kind == KO_TOKEN_WORD || kind == KO_TOKEN_HASHWORD) && separatorChars.length == 0) {
            while (scanPosition < textLength) {
                const Unit u = text[scanPosition];
                // Setting bit 0x20 folds upper case onto lower case, 'A' 0x41 to 'a' 0x61, so one
                // range test covers both.
                if (!((u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u == '_'))
                    break;
                ++scanPosition;
            }
        }
    }
    for (;;) {
        c = readChar(size);
        if (c == kNoChar)
            break;
        KoSize at = scanPosition - size;
        bool fits;
        switch (kind) {
        case KO_TOKEN_WORD:
            fits = isWordMiddle(c, at, size);
            break;
        case KO_TOKEN_NUMBER:
            fits = self().isDigitAt(at, size);
            if (!fits && c == '.' && decimalNumbers) {
                // The first point is accepted and changes the kind, so "1.2.3" is read as "1.2"
                // and then ".3".
                kind = KO_TOKEN_DECIMAL_END;
                fits = true;
            }
            break;
        case KO_TOKEN_DECIMAL_END:
            fits = self().isDigitAt(at, size);
            break;
        case KO_TOKEN_PATH:
            // The blank and the control characters below it end a path, as do the comma, the round
            // brackets and the bar.
            fits = c > 32 && c != ',' && c != '(' && c != ')' && c != '|';
            break;
        default:  // KO_TOKEN_HASHWORD
            fits = self().isAlnumAt(at, size) || c == '_' || c == kFullwidthLowLine || c == '#' || c == '$'
                   || isWordMiddle(c, at, size);
            break;
        }
        if (!fits) {
            giveBack();
            // Turns the internal state back into an ordinary number when another character
            // follows. At the end of the text the loop is left earlier, so a final "1.5" is
            // reported as KO_TOKEN_DECIMAL_END.
            if (kind == KO_TOKEN_DECIMAL_END)
                kind = KO_TOKEN_NUMBER;
            break;
        }
    }
    finish(token, kind);
    return token.kind;
}

// Reads one value up to the delimiter and leaves the delimiter unread. White space around the
// value is not part of the token, while white space inside it is. Delimiters within quotes, or
// within groups whose matching is switched on, do not end the value.
KO_SCANNER_TEMPLATE
int KO_SCANNER::getDelimitedToken(Token& token, Unit delimiter)
{
    unsigned size;
    unsigned long c;
    KoSize start;
    for (;;) {
        c = readChar(size);
        if (c == kNoChar) {
            token.data = text == nullptr ? nullptr : const_cast<Unit*>(text) + textLength;
            token.length = 0;
            token.position = textLength;
            token.kind = KO_TOKEN_END;
            return token.kind;
        }
        start = scanPosition - size;
        if (!self().isSpaceAt(start, size))
            break;
    }
    token.data = const_cast<Unit*>(text) + start;
    token.position = start;
    token.length = 0;
    // Nothing stands before the delimiter, so the value is an empty token. This differs from
    // KO_TOKEN_END, which says that no text was left at all.
    if (c == delimiter && size == 1) {
        giveBack();
        token.kind = KO_TOKEN_FRESH;
        return token.kind;
    }
    // In this mode a value that begins with a brace runs to the closing brace, with "}}" standing
    // for a brace inside it. Both outer braces are part of the token.
    if (braceValueMode == 1 && c == '{') {
        finish(token, skipQuotedSection('}') ? KO_TOKEN_DELIMITED : KO_TOKEN_UNCLOSED);
        return token.kind;
    }

    int kind = KO_TOKEN_DELIMITED;
    KoSize valueEnd = scanPosition;  // end of the last character that is not white space
    for (;;) {
        // Taken before a quoted section or group is skipped, since that moves the scan position
        // away from the current character.
        KoSize at = scanPosition - size;
        bool group = true;
        bool whole = true;
        if (isQuote(c))
            whole = skipQuotedSection(c);
        else if (c == '(' && matchParens)
            whole = skipGroup('(', ')');
        else if (c == '{' && matchBraces)
            whole = skipGroup('{', '}');
        else
            group = false;
        // For "a b  ,c" the end moves to 1 after "a" and to 3 after "b"; the two blanks leave it
        // there, so the length is 3. A skipped group counts in full, whatever its last character
        // is.
        if (group || !self().isSpaceAt(at, size))
            valueEnd = scanPosition;
        if (!whole) {
            kind = KO_TOKEN_UNCLOSED;
            break;
        }
        c = readChar(size);
        if (c == kNoChar)
            break;
        if (c == delimiter && size == 1) {
            giveBack();
            break;
        }
    }
    token.kind = kind;
    token.length = valueEnd - start;
    return token.kind;
}

// Makes a token over a given range without scanning and without moving the scan position. The
// range is cut to the text: with 10 units, position 8 and length 5 give length 2.
KO_SCANNER_TEMPLATE
int KO_SCANNER::getToken(Token& token, unsigned long position, unsigned long length)
{
    KoSize pos = position;
    if (pos > textLength)
        pos = textLength;
    KoSize len = length;
    // Compared by subtraction, as pos + len could overflow for a very large length.
    if (len > textLength - pos)
        len = textLength - pos;
    token.data = text == nullptr ? nullptr : const_cast<Unit*>(text) + pos;
    token.length = len;
    token.position = pos;
    token.kind = KO_TOKEN_FRESH;
    return token.kind;
}

// Goes back to the start of the token, so the next read meets it again and may use another search
// type. It uses nothing but the token's position, so tokens read after it are undone as well.
KO_SCANNER_TEMPLATE
void KO_SCANNER::unGetToken(Token& token)
{
    scanPosition = token.position <= textLength ? token.position : textLength;
    atEnd = 0;
    lastCharLength = 0;
}

// Compares the first word of the phrase with the token and each further word with a newly read
// token, so the amount of white space or dropped comments in the text does not matter. The token
// must be the one read last, since its length is recomputed from the scan position. For "order
// by x" and the phrase "order by" the token grows from 5 to 10 units.
KO_SCANNER_TEMPLATE
int KO_SCANNER::compareWords(Token& token, const Unit* phrase, KoSize length, bool ci)
{
    if (phrase == nullptr)
        return 0;
    KoSize savedPosition = scanPosition;
    unsigned savedLast = lastCharLength;
    unsigned char savedEnd = atEnd;

    KoSize w = 0;
    while (w < length && phrase[w] != ' ')
        ++w;
    bool ok = equalUnits(token.data, token.length, phrase, w, ci);
    KoSize p = w;
    while (ok && p < length) {
        ++p;  // the single blank between words
        KoSize b = p;
        while (p < length && phrase[p] != ' ')
            ++p;
        Token next;
        getToken(next, KO_SEARCH_ORDINARY);
        ok = next.kind != KO_TOKEN_END && equalUnits(next.data, next.length, phrase + b, p - b, ci);
    }
    // A failed comparison must leave no trace, because callers try one phrase after another on the
    // same token.
    if (!ok) {
        scanPosition = savedPosition;
        lastCharLength = savedLast;
        atEnd = savedEnd;
        return 0;
    }
    token.length = scanPosition - token.position;
    return 1;
}

KO_SCANNER_TEMPLATE
int KO_SCANNER::isEqual(Token& token, const Unit* phrase, unsigned long length)
{
    return compareWords(token, phrase, length, false);
}

KO_SCANNER_TEMPLATE
int KO_SCANNER::isEqual(Token& token, const Unit* phrase)
{
    return compareWords(token, phrase, strLenOrZero(phrase), false);
}

KO_SCANNER_TEMPLATE
int KO_SCANNER::isEqualCi(Token& token, const Unit* phrase, unsigned long length)
{
    return compareWords(token, phrase, length, true);
}

KO_SCANNER_TEMPLATE
int KO_SCANNER::isEqualCi(Token& token, const Unit* phrase)
{
    return compareWords(token, phrase, strLenOrZero(phrase), true);
}

// The set is a row of zero-terminated phrases ended by an empty one. The first match wins and may
// extend the token, so a longer phrase must stand before a shorter one that begins with the same
// words.
KO_SCANNER_TEMPLATE
int KO_SCANNER::isInSet(Token& token, const Unit* set)
{
    for (const Unit* p = set; p != nullptr && *p != 0; p += strLenOrZero(p) + 1)
        if (compareWords(token, p, strLenOrZero(p), false))
            return 1;
    return 0;
}

KO_SCANNER_TEMPLATE
int KO_SCANNER::isInSetCi(Token& token, const Unit* set)
{
    for (const Unit* p = set; p != nullptr && *p != 0; p += strLenOrZero(p) + 1)
        if (compareWords(token, p, strLenOrZero(p), true))
            return 1;
    return 0;
}

namespace {

// New list element over a token: a view, or a copy.
KoObject* listItem(const KoTokenW& t, bool copy)
{
    // The view refers to the scanned text, so that text must stay in place as long as the list is
    // used.
    if (!copy)
        return new KoSubStringW(t.data, t.length);
    KoStringW* s = new KoStringW();
    if (s != nullptr && s->initialize(t.data, t.length) != 0) {
        delete s;
        s = nullptr;
    }
    return s;
}

KoObject* listItem(const KoToken& t, bool copy)
{
    if (!copy)
        return new KoSubString(t.data, t.length, t.codePage);
    KoString* s = new KoString(t.codePage);
    if (s != nullptr && s->initialize(t.data, t.length, t.codePage) != 0) {
        delete s;
        s = nullptr;
    }
    return s;
}

} // namespace

// Alternates between reading a value and reading the delimiter behind it. The array is emptied
// first and made owner of its elements. A result of 1 means failure, and the elements added before
// it stay in the array.
KO_SCANNER_TEMPLATE
int KO_SCANNER::listItems(KoArray* out, Unit delimiter, bool copies)
{
    if (out == nullptr)
        return 1;
    out->deleteContents();
    out->setOwnsElements(true);
    for (;;) {
        Token item;
        getDelimitedToken(item, delimiter);
        // Text that ends after a delimiter adds a last empty element: "a,b," gives three, and an
        // empty text gives one.
        if (item.kind == KO_TOKEN_END)
            item.length = 0;
        KoObject* element = listItem(item, copies);
        if (element == nullptr)
            return 1;
        // Doubling keeps long lists linear (the fixed step would not).
        if ((out->getCount() == out->getCapacity() && out->increaseSize(0, 1) != 0) || out->append(element) != 0) {
            // The array did not take the element over, so it has to be freed here.
            delete element;
            return 1;
        }
        // The delimiter, or the end.
        Token after;
        if (getToken(after, KO_SEARCH_ORDINARY) == KO_TOKEN_END)
            return 0;
    }
}

KO_SCANNER_TEMPLATE
int KO_SCANNER::parseList(KoArray* out, Unit delimiter)
{
    return listItems(out, delimiter, false);
}

KO_SCANNER_TEMPLATE
int KO_SCANNER::parseListKoString(KoArray* out, Unit delimiter)
{
    return listItems(out, delimiter, true);
}

namespace {

// A null source deletes; an empty one must not be read as terminated text.
int replaceChars(KoStringW* s, KoSize pos, KoSize oldLen, const unsigned short* src, KoSize len)
{
    return s->changeChars(pos, oldLen, len == 0 ? nullptr : src, len);
}

int replaceChars(KoString* s, KoSize pos, KoSize oldLen, const unsigned char* src, KoSize len)
{
    return s->changeBytes(pos, oldLen, len == 0 ? nullptr : src, len);
}

} // namespace

// Replaces the token's text in the owning string. The token itself is not updated and keeps its
// old length and data pointer, so it should not be used as a view afterwards. Returns 1 if there
// is no owner, the token lies outside the text or the string cannot be changed.
KO_SCANNER_TEMPLATE
int KO_SCANNER::changeToken(const Token* token, const Sub& newText)
{
    if (ownerString == nullptr || token == nullptr || token->position > textLength
        || token->length > textLength - token->position)
        return 1;
    KoSize oldLength = ownerString->length;
    if (replaceChars(ownerString, token->position, token->length, newText.data, newText.length) != 0)
        return 1;
    // The change may have moved the string's storage, so pointer and length are fetched again
    // before anything else uses them.
    text = ownerString->data;
    textLength = ownerString->length;
    KoSize grown = ownerString->length - oldLength;  // modulo arithmetic handles shrinking
    // Behind the token the scan position moves along with the text, inside it goes to the end of
    // the new text, and at or before its start it stays. In "a bb c", replacing "bb" at 2 by four
    // units moves position 4 to 6.
    if (scanPosition >= token->position + token->length)
        scanPosition += grown;
    else if (scanPosition > token->position)
        scanPosition = token->position + newText.length;
    if (scanPosition > textLength)
        scanPosition = textLength;
    return 0;
}

// Inserts in front of the token and moves the token along, so it still covers the same characters.
// With 3 units inserted, a token at 4 goes to 7 and a scan position of 7 to 10. The position is
// shifted without a comparison, which presumes that it is not before the token.
KO_SCANNER_TEMPLATE
int KO_SCANNER::insertToken(Token* token, const Sub& newText)
{
    if (token == nullptr || newText.length == 0)
        return 0;
    if (ownerString == nullptr || token->position > textLength)
        return 1;
    if (replaceChars(ownerString, token->position, 0, newText.data, newText.length) != 0)
        return 1;
    text = ownerString->data;
    textLength = ownerString->length;
    scanPosition += newText.length;
    if (scanPosition > textLength)
        scanPosition = textLength;
    token->position += newText.length;
    token->data = const_cast<Unit*>(text) + token->position;
    return 0;
}

// The template bodies are defined in this source file, so these instantiations provide the code
// for its users. A scanner for another unit type needs a line here, and its class must supply the
// character functions that the base calls through self().
template class KoScannerBase<KoScannerW, unsigned short, KoTokenW, KoSubStringW, KoStringW>;
template class KoScannerBase<KoScanner, unsigned char, KoToken, KoSubString, KoString>;

// ---------------------------------------------------------------- UTF-16

KoScannerW::KoScannerW()
{
    setScanString(static_cast<const unsigned short*>(nullptr), 0);
    setDefaultQuotes();
}

KoScannerW::KoScannerW(const unsigned short* textIn, unsigned long length)
{
    setScanString(textIn, length);
    setDefaultQuotes();
}

KoScannerW::KoScannerW(const unsigned short* textIn)
{
    setScanString(textIn, strLenOrZero(textIn));
    setDefaultQuotes();
}

KoScannerW::KoScannerW(const KoSubStringW* textIn)
{
    if (textIn == nullptr)
        setScanString(static_cast<const unsigned short*>(nullptr), 0);
    else
        setScanString(textIn->data, textIn->length);
    setDefaultQuotes();
}

KoScannerW::KoScannerW(const KoSubStringW& textIn)
{
    setScanString(textIn.data, textIn.length);
    setDefaultQuotes();
}

// The one constructor here that records an owner, which changeToken and insertToken need in order
// to edit the text.
KoScannerW::KoScannerW(KoStringW* textIn)
{
    setScanString(textIn);
    setDefaultQuotes();
}

unsigned KoScannerW::charSizeAt(KoSize at) const
{
    return unitCount(text + at, textLength - at);
}

unsigned KoScannerW::unitCount(const unsigned short* p, KoSize avail)
{
    // A high surrogate takes its partner along, unless the text ends there.
    if (p[0] >= 0xD800 && p[0] <= 0xDBFF && avail > 1)
        return 2;
    return 1;
}

unsigned long KoScannerW::codeAt(KoSize at, unsigned size) const
{
    if (size == 2) {
        unsigned long hi = text[at];
        unsigned long lo = text[at + 1];
        // For the pair D83D DE00 this gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
        if (lo >= 0xDC00 && lo <= 0xDFFF)
            return (hi - 0xD800) * 0x400 + (lo - 0xDC00) + 0x10000;
        return 0x110000 + hi;  // unpaired high surrogate: matches nothing
    }
    return text[at];
}

// ASCII, most of any statement's text, is answered without ICU, as ICU
// answers it: its white space is 0x09-0x0D, 0x1C-0x1F and the blank.
bool KoScannerW::isSpaceAt(KoSize at, unsigned size) const
{
    const unsigned long c = codeAt(at, size);
    if (c < 128)
        return koIsAsciiSpace(c);
    return u_isWhitespace(static_cast<UChar32>(c)) != 0;
}

bool KoScannerW::isAlphaAt(KoSize at, unsigned size) const
{
    const unsigned long c = codeAt(at, size);
    if (c < 128)
        return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_isalpha(static_cast<UChar32>(c)) != 0;
}

bool KoScannerW::isAlnumAt(KoSize at, unsigned size) const
{
    unsigned long c = codeAt(at, size);
    if (c < 128)
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    return u_isalnum(static_cast<UChar32>(c)) != 0;
}

bool KoScannerW::isDigitAt(KoSize at, unsigned size) const
{
    const unsigned long c = codeAt(at, size);
    if (c < 128)
        return c >= '0' && c <= '9';
    return u_isdigit(static_cast<UChar32>(c)) != 0;
}

// ---------------------------------------------------------------- 8-bit

KoScanner::KoScanner()
{
    setScanString(static_cast<const unsigned char*>(nullptr), 0);
    setDefaultQuotes();
}

KoScanner::KoScanner(const unsigned char* textIn, unsigned long length, koCPType cp)
{
    setScanString(textIn, length, cp);
    setDefaultQuotes();
}

KoScanner::KoScanner(const unsigned char* textIn, koCPType cp)
{
    setScanString(textIn, strLenOrZero(textIn), cp);
    setDefaultQuotes();
}

KoScanner::KoScanner(const KoSubString* textIn)
{
    if (textIn == nullptr)
        setScanString(static_cast<const unsigned char*>(nullptr), 0, KO_CP_LOCALE);
    else
        setScanString(textIn->data, textIn->length, textIn->codePage);
    setDefaultQuotes();
}

KoScanner::KoScanner(const KoSubString& textIn)
{
    setScanString(textIn.data, textIn.length, textIn.codePage);
    setDefaultQuotes();
}

KoScanner::KoScanner(KoString* textIn)
{
    setScanString(textIn);
    // The overload that takes an owner does not touch the code page, so it has to be copied from
    // the string here.
    if (textIn != nullptr)
        codePageKind = textIn->codePage;
    setDefaultQuotes();
}

void KoScanner::setScanString(const unsigned char* newText, unsigned long length, koCPType cp)
{
    setScanString(newText, length);
    codePageKind = cp;
}

// Returns the start of the next character and moves past it, without skipping white space; null
// means the end of the text. The character's length can be told from how far the scan position
// moved.
const unsigned char* KoScanner::getSymbol()
{
    unsigned size;
    if (readChar(size) == kNoChar)
        return nullptr;
    return text + scanPosition - size;
}

unsigned KoScanner::charSizeAt(KoSize at) const
{
    return unitCount(text + at, textLength - at);
}

unsigned KoScanner::unitCount(const unsigned char* p, KoSize avail) const
{
    unsigned size = 1;
    unsigned char b = p[0];
    if (codePageKind == KO_CP_UTF8) {
        // A lead byte takes only the continuation bytes that follow it, so a
        // lone or cut lead byte is one character and never swallows the next.
        unsigned want = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        while (size < want && size < avail && (p[size] & 0xC0) == 0x80)
            ++size;
    } else if (b >= 0x80 && MB_CUR_MAX > 1) {
        std::mbstate_t st{};
        size_t limit = MB_CUR_MAX;
        if (avail < limit)
            limit = static_cast<size_t>(avail);
        size_t r = std::mbrlen(reinterpret_cast<const char*>(p), limit, &st);
        // Bytes that the locale cannot decode, or that are cut off by the end, count as single
        // characters, so the scan still advances.
        if (r != static_cast<size_t>(-1) && r != static_cast<size_t>(-2) && r > 1)
            size = r > 4 ? 4 : static_cast<unsigned>(r);
    }
    // Never step past the end of the text.
    return size > avail ? static_cast<unsigned>(avail) : size;
}

unsigned long KoScanner::codeAt(KoSize at, unsigned size) const
{
    if (size == 1)
        return text[at];
    // This lies above the Unicode range, so a multibyte character cannot be mistaken for a quote,
    // bracket or operator. Two different ones may share a code, which is why inSet compares the
    // bytes themselves.
    return 0x110000 + text[at];  // multibyte: equals no single-byte character
}

// Decides by the C locale, whatever the code page kind. Bytes that do not convert belong to no
// class, which holds for the letter tests below too.
bool KoScanner::isSpaceAt(KoSize at, unsigned size) const
{
    wchar_t wc;
    return localeWide(text + at, size, wc) && std::iswspace(static_cast<wint_t>(wc)) != 0;
}

bool KoScanner::isAlphaAt(KoSize at, unsigned size) const
{
    wchar_t wc;
    return localeWide(text + at, size, wc) && std::iswalpha(static_cast<wint_t>(wc)) != 0;
}

bool KoScanner::isAlnumAt(KoSize at, unsigned size) const
{
    wchar_t wc;
    return localeWide(text + at, size, wc) && std::iswalnum(static_cast<wint_t>(wc)) != 0;
}

// Accepts ASCII digits alone and does not ask the locale, whereas the UTF-16 scanner also takes
// other Unicode digits.
bool KoScanner::isDigitAt(KoSize at, unsigned size) const
{
    return size == 1 && text[at] >= '0' && text[at] <= '9';
}
