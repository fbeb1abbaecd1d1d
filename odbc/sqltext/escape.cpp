/*
 * Finds ODBC escapes, "{...}" or "--(*...*)--", in a statement and replaces each in place with
 * what the driver's hook or the outer-join rewriter writes. expandEscapesW alternates two scans,
 * one for the next opener and one for its closer, and hands the span to expandOne, which reads the
 * keyword, checks literals and runs the hook. Output goes into the same text buffer, so positions
 * travel as offsets, and each step returns the offset where scanning resumes. Hooks pull single
 * arguments out of the unread text with copyEscapeArgument. Functions returning int give 0 on
 * success and nonzero after a failure.
 */
#include "odbc/sqltext/escape.h"

#include <cstring>

#include <unicode/uchar.h>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/convert/cpxlate.h"
#include "odbc/diag/baseerr.h"
#include "odbc/sqltext/sqlmsgno.h"

namespace {

// Deepest nesting of escapes the closer search follows; deeper text is
// taken as unclosed rather than risking the stack.
constexpr unsigned kMaxEscapeDepth = 4096;
// Hook outputs are rescanned; a hook that keeps writing escapes back would
// never end, so the number of expansions of one text is bounded.
constexpr unsigned long kMaxExpansions = 200000;

// The 8-bit hook's conversions: the code page the driver's context names,
// over converters of the expansion's own.  The statements of a connection
// expand side by side, and the context's caches are its connection's.
class HookCodePage : public KoConvertContext {
public:
    // Substitution mode and fallback mapping are copied once, here; later changes in the source's
    // cache are not seen. The other settings are read through the reference, so the source must
    // outlive this object.
    explicit HookCodePage(KoConvertContext& source) : source_(source)
    {
        const KoICUHandleCache* settings = source.getICUHandleCache();
        if (settings != nullptr) {
            icu_.setSubstitutionMode(settings->substitutionMode);
            icu_.setEnableFallbackMapping(settings->fallback);
        }
    }
    std::int64_t getAppCodePage() const override { return source_.getAppCodePage(); }
    unsigned long getAppMaxCharSize() const override { return source_.getAppMaxCharSize(); }
    unsigned long getAppCharWidth() const override { return source_.getAppCharWidth(); }
    int getCodePageKind() const override { return source_.getCodePageKind(); }
    KoICUHandleCache* getICUHandleCache() override { return &icu_; }
    // The hook's text is converted with the ICU handles alone.
    CharacterConverter* getCharacterConverter() override { return nullptr; }
    KoPCU8Cache* getLeadByteCache() override { return &leadBytes_; }
    int isAnsiApplication() const override { return source_.isAnsiApplication(); }

private:
    KoConvertContext& source_;
    KoICUHandleCache icu_;
    KoPCU8Cache leadBytes_;
};

bool isWhite(KoWChar u)
{
    // Testing single UTF-16 units is enough: Unicode has no white space outside the basic plane,
    // so a surrogate half never counts as a blank.
    return u_isWhitespace(static_cast<UChar32>(u)) != 0;
}

bool isDigit(KoWChar u)
{
    return u >= '0' && u <= '9';
}

KoWChar upperAscii(KoWChar u)
{
    return u >= 'a' && u <= 'z' ? static_cast<KoWChar>(u - 32) : u;
}

// Folds the text but not the word, so the word must be given in upper-case ASCII or it can never
// match.
bool equalsCi(const KoWChar* text, KoSize length, const char* word)
{
    KoSize n = std::strlen(word);
    if (n != length)
        return false;
    for (KoSize i = 0; i < n; ++i)
        if (upperAscii(text[i]) != static_cast<KoWChar>(word[i]))
            return false;
    return true;
}

bool tokenIs(const KoTokenW& t, const char* word)
{
    return t.kind == KO_TOKEN_WORD && equalsCi(t.data, t.length, word);
}

bool tokenIsUnit(const KoTokenW& t, KoWChar u)
{
    // A one-unit token that was quoted or left unclosed is text, not punctuation, even when its
    // unit is the one asked for.
    return t.length == 1 && t.data[0] == u && t.kind != KO_TOKEN_QUOTED && t.kind != KO_TOKEN_UNCLOSED;
}

// Offset of word (upper-case ASCII) in text ignoring case, or length.
KoSize findCi(const KoWChar* text, KoSize length, const char* word)
{
    KoSize n = std::strlen(word);
    // Written as i + n <= length because length - n would wrap around for a word longer than the
    // text. There are no word bounds, which lets MIN match inside MINUTE.
    for (KoSize i = 0; i + n <= length; ++i) {
        KoSize j = 0;
        while (j < n && upperAscii(text[i + j]) == static_cast<KoWChar>(word[j]))
            ++j;
        if (j == n)
            return i;
    }
    return length;
}

bool containsCi(const KoWChar* text, KoSize length, const char* word)
{
    return findCi(text, length, word) < length;
}

KoError* syntaxError(unsigned short msg)
{
    // Callers ignore the returned pointer; posting the error is the point, and they then return 1
    // themselves.
    return addOdbcError(ODBC_42000, msg);
}

bool matchAt(const KoWChar* p, KoSize left, const char* s)
{
    // Compares exactly, without case folding. The length test comes first so that a pattern never
    // reads past the end of the text.
    KoSize n = std::strlen(s);
    if (left < n)
        return false;
    for (KoSize i = 0; i < n; ++i)
        if (p[i] != static_cast<KoWChar>(s[i]))
            return false;
    return true;
}

// +hh:mm or -hh:mm as the last six units.
bool endsInZone(const KoWChar* t, KoSize n)
{
    // A timestamp without a zone does not pass by accident: 10:20:30 ends in ":20:30", whose first
    // unit is a colon and not a sign.
    if (n < 6)
        return false;
    const KoWChar* z = t + n - 6;
    return (z[0] == '+' || z[0] == '-') && isDigit(z[1]) && isDigit(z[2]) && z[3] == ':' && isDigit(z[4])
           && isDigit(z[5]);
}

} // namespace

// Checks the shape, not the calendar: ten units, with digits everywhere but at offsets 4 and 7,
// which are not looked at. 2024-01-31 and 2024/99/99 both pass; 2024-1-31 has nine units and is
// refused. The caller posts the error.
int koCheckDateLiteral(const KoWChar* t, KoSize n)
{
    if (n != 10)
        return 1;
    for (KoSize i = 0; i < n; ++i)
        if (i != 4 && i != 7 && !isDigit(t[i]))
            return 1;
    return 0;
}

// Wants hh:mm:ss with real colons, and a fraction only when fractions is nonzero. 12:30:45.5 then
// passes, while "12:30:45." has nine units and is refused for having no digit after the point.
// Ranges are not checked.
int koCheckTimeLiteral(const KoWChar* t, KoSize n, int fractions)
{
    if (n < 8 || (n > 8 && !fractions))
        return 1;
    for (KoSize i = 0; i < 8; ++i) {
        if (i == 2 || i == 5) {
            if (t[i] != ':')
                return 1;
        } else if (!isDigit(t[i])) {
            return 1;
        }
    }
    if (n > 8) {
        if (t[8] != '.' || n == 9)
            return 1;
        for (KoSize i = 9; i < n; ++i)
            if (!isDigit(t[i]))
                return 1;
    }
    return 0;
}

int koCheckTimestampLiteral(const KoWChar* t, KoSize n, std::uint64_t maxLength, EscapeType* kind)
{
    bool zone = endsInZone(t, n);
    // Twenty units would be a point with no digit after it. The maxLength limit holds for text
    // without a zone; with one, the body check below sets the minimum.
    if ((n < 19 || n == 20 || n > maxLength) && !zone)
        return 1;
    // The zone is cut off before the fraction is checked. 2024-01-31 10:20:30.5+02:00 has 27
    // units, so body is 21 and the only fraction digit is at offset 20.
    KoSize body = zone ? n - 6 : n;
    if (body < 19)
        return 1;
    for (KoSize i = 0; i < 19; ++i) {
        if (i == 4 || i == 7 || i == 10 || i == 13 || i == 16)
            continue;  // separators are not examined
        if (!isDigit(t[i]))
            return 1;
    }
    if (body > 19) {
        if (t[19] != '.' || body == 20)
            return 1;
        for (KoSize i = 20; i < body; ++i)
            if (!isDigit(t[i]))
                return 1;
    }
    *kind = zone ? KO_ESC_TIMESTAMP_TZ : KO_ESC_TIMESTAMP;
    return 0;
}

// Order decides here, because a range also contains the names of its single fields: "YEAR TO
// MONTH" must be caught by TO MONTH before YEAR is tried. DAY TO SECOND falls through to TO SEC,
// finds DAY and gives 18. Zero means no known field, which readEscapeHead turns into an error.
EscapeType koIntervalKind(const KoWChar* c, KoSize n)
{
    if (containsCi(c, n, "TO MONTH"))
        return static_cast<EscapeType>(15);
    if (containsCi(c, n, "YEAR"))
        return static_cast<EscapeType>(9);
    if (containsCi(c, n, "MONTH"))
        return static_cast<EscapeType>(10);
    if (containsCi(c, n, "TO HOUR"))
        return static_cast<EscapeType>(16);
    // Both DAY TO MINUTE and HOUR TO MINUTE end the same way; the presence of DAY tells 17 from
    // 19.
    if (containsCi(c, n, "TO MIN"))
        return static_cast<EscapeType>(containsCi(c, n, "DAY") ? 17 : 19);
    if (containsCi(c, n, "TO SEC")) {
        if (containsCi(c, n, "DAY"))
            return static_cast<EscapeType>(18);
        if (containsCi(c, n, "HOUR"))
            return static_cast<EscapeType>(20);
        if (containsCi(c, n, "MIN"))
            return static_cast<EscapeType>(21);
        return static_cast<EscapeType>(0);
    }
    if (containsCi(c, n, "DAY"))
        return static_cast<EscapeType>(11);
    if (containsCi(c, n, "HOUR"))
        return static_cast<EscapeType>(12);
    if (containsCi(c, n, "MIN"))
        return static_cast<EscapeType>(13);
    if (containsCi(c, n, "SEC"))
        return static_cast<EscapeType>(14);
    return static_cast<EscapeType>(0);
}

// ---------------------------------------------------------------- scanning

void BaseEscapeConnection::scanForEscape(const KoSubStringW& view, std::uint16_t* markerCount, KoSize* position,
                                         int* kind, std::int32_t* severalStatements)
{
    // Works in two modes. With *kind 0 it looks for an opener and sets *kind to 1 for "--(*" or 2
    // for "{"; with *kind 1 or 2 it looks for the closer of that escape, starting just after its
    // opener. *position gets the offset found. When nothing is found *kind becomes 0, and
    // *position moves to the end only in opener mode.
    const KoWChar* t = view.data;
    const KoSize n = view.length;
    // Kinds of the escapes open around the search point; [0] is the one whose
    // closer is wanted (none when looking for an opener).
    unsigned char open[kMaxEscapeDepth];
    unsigned depth = 0;
    const bool wantOpener = *kind == 0;
    if (!wantOpener)
        open[depth++] = static_cast<unsigned char>(*kind);

    KoWChar quote = 0;
    int lineComment = 0;
    unsigned blockComment = 0;
    KoSize i = *position;
    while (i < n) {
        KoWChar u = t[i];
        KoSize left = n - i;
        // Quoted text is stepped over before anything else, so braces, markers and comment signs
        // in it mean nothing. A doubled quote closes and reopens at once: 'it''s' leaves the
        // scanner in the right state.
        if (quote != 0) {
            if (u == quote)
                quote = 0;
            ++i;
            continue;
        }
        if (lineComment) {
            if (u == '\n')
                lineComment = 0;
            ++i;
            continue;
        }
        if (blockComment != 0) {
            if (u == '*' && left >= 2 && t[i + 1] == '/') {
                --blockComment;
                i += 2;
            } else if (nestedComments && u == '/' && left >= 2 && t[i + 1] == '*') {
                ++blockComment;
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        if (isQuoteChar(u)) {
            quote = u;
            ++i;
            continue;
        }
        // "--(*" begins like a line comment but opens an escape, so it must be let through to the
        // opener test below.
        if (u == '-' && left >= 2 && t[i + 1] == '-' && !matchAt(t + i, left, "--(*")) {
            lineComment = 1;
            i += 2;
            continue;
        }
        if (u == '/' && left >= 2 && t[i + 1] == '*') {
            blockComment = 1;
            i += 2;
            continue;
        }
        int opener = matchAt(t + i, left, "--(*") ? 1 : u == '{' ? 2 : 0;
        if (opener != 0) {
            if (wantOpener) {
                *kind = opener;
                *position = i;
                return;
            }
            // Leaves through the loop's end, where *kind is set to 0, so the caller reports the
            // escape as unclosed.
            if (depth == kMaxEscapeDepth)
                break;
            open[depth++] = static_cast<unsigned char>(opener);
            i += opener == 1 ? 4 : 1;
            continue;
        }
        if (depth > 0) {
            int closes = u == '}' ? 2 : matchAt(t + i, left, "*)--") ? 1 : 0;
            // A closer of the other form is no closer here and is stepped over like ordinary text.
            // Inside "--(*" a lone "}" therefore does not end the escape.
            if (closes != 0 && closes == open[depth - 1]) {
                if (--depth == 0) {
                    *position = i;
                    return;
                }
                i += closes == 1 ? 4 : 1;
                continue;
            }
        }
        // Markers count only in opener mode. Those inside an escape are counted when its expansion
        // is scanned again, which keeps the closer search from counting them twice.
        if (u == '?' && wantOpener && markerCount != nullptr)
            ++*markerCount;
        // A semicolon as the very last unit ends a statement without starting another: "SELECT 1;"
        // stays at 0, while "a;b" sets 1.
        if (u == ';' && severalStatements != nullptr && *severalStatements == 0 && i + 1 < n)
            *severalStatements = 1;
        ++i;
    }
    *kind = 0;
    if (wantOpener)
        *position = n;
}

int BaseEscapeConnection::determineFunction(KoScannerW& scanner, KoTokenW& token, EscapeFunctionType* function)
{
    *function = 0;
    if (scanner.getToken(token, KO_SEARCH_ORDINARY) == KO_TOKEN_END) {
        syntaxError(KO_MSG_ESC_NO_FUNCTION);
        return 1;
    }
    // A token that is not a word leaves the code at 0 and still succeeds; only an escape that ends
    // before a name is an error here.
    if (token.kind == KO_TOKEN_WORD)
        *function = koEscapeFunctionCode(token.data, token.length);
    return 0;
}

// ---------------------------------------------------------------- arguments

namespace {

// The two widths of the argument copier: the scanner over the read view and
// the white space around an argument (ICU's for UTF-16, ASCII's for bytes,
// which every 8-bit code page the scanner reads shares).
struct WideScanner : KoScannerW {
    WideScanner(const KoReplaceStringW& o, KoSize n) : KoScannerW(o.data, n) {}
};

struct NarrowScanner : KoScanner {
    NarrowScanner(const KoReplaceString& o, KoSize n) : KoScanner(o.data, n, o.codePage) {}
};

struct WideArguments {
    typedef KoReplaceStringW Output;
    typedef WideScanner Scanner;
    typedef KoTokenW Token;
    typedef KoWChar Unit;
    static bool white(KoWChar u) { return isWhite(u); }
};

struct NarrowArguments {
    typedef KoReplaceString Output;
    typedef NarrowScanner Scanner;
    typedef KoToken Token;
    typedef unsigned char Unit;
    static bool white(unsigned char u) { return u == ' ' || (u >= '\t' && u <= '\r'); }
};

// The width-neutral twin of tokenIsUnit, used by the copier for both token types.
template <class Token>
bool isUnitToken(const Token& t, unsigned u)
{
    return t.length == 1 && t.data[0] == u && t.kind != KO_TOKEN_QUOTED && t.kind != KO_TOKEN_UNCLOSED;
}

template <class W>
void setQuotes(typename W::Scanner& sc, const BaseEscapeConnection& c)
{
    // A quote character a byte cannot hold quotes nothing in 8-bit text.
    for (int q = 0; q < 3; ++q)
        sc.quoteChars[q] = sizeof(typename W::Unit) == 1 && c.quoteChars[q] >= 0x80
                               ? 0
                               : static_cast<typename W::Unit>(c.quoteChars[q]);
}

template <class W>
int putUnit(typename W::Output& output, char u)
{
    const typename W::Unit unit = static_cast<typename W::Unit>(u);
    return output.concat(&unit, 1);
}

// Copies argument n, counted from 1, of the parenthesized list at the start of the unread text,
// and by default removes it from there. *remaining is the number of unread units that still belong
// to the escape and shrinks with each removal. After a removal the next argument has the same
// number n again.
template <class W>
int copyArgumentOf(const BaseEscapeConnection& c, typename W::Output& output, KoSize* remaining, unsigned n,
                   std::uint32_t flags)
{
    typedef typename W::Unit Unit;
    // The unread text runs on past the escape into the rest of the statement; the scanner is
    // limited so that it cannot take a parenthesis from there.
    KoSize avail = *remaining < output.length ? *remaining : output.length;
    typename W::Scanner sc(output, avail);
    setQuotes<W>(sc, c);
    typename W::Token t;
    sc.getToken(t, KO_SEARCH_ORDINARY);
    if (n == 0 || !isUnitToken(t, '(')) {
        syntaxError(KO_MSG_ESC_ARG_MISSING);
        return 1;
    }
    // Set only after the list's own "(" has been read, or that would be taken together with its
    // contents. From here nested parentheses must come as one token, since the loop takes the
    // first lone ")" as the end of the list.
    sc.matchParens = 1;
    KoSize argStart = sc.scanPosition;
    KoSize argEnd = 0;
    KoSize sepEnd = 0;
    bool closing = false;
    for (unsigned k = 1;;) {
        int kind = sc.getToken(t, KO_SEARCH_ORDINARY);
        if (kind == KO_TOKEN_END || kind == KO_TOKEN_UNCLOSED) {
            syntaxError(KO_MSG_ESC_ARG_MISSING);
            return 1;
        }
        bool comma = isUnitToken(t, ',');
        bool close = isUnitToken(t, ')');
        if (!comma && !close)
            continue;
        // For "(a, b, c)" and n 2, the comma at 2 moves argStart to 3 and the comma at 5 ends the
        // argument: argEnd is 5, sepEnd 6. "()" with n 1 is accepted as an empty argument.
        if (k == n) {
            argEnd = t.position;
            sepEnd = t.position + 1;
            closing = close;
            break;
        }
        // The list ended before argument n was reached.
        if (close) {
            syntaxError(KO_MSG_ESC_ARG_MISSING);
            return 1;
        }
        ++k;
        argStart = t.position + 1;
    }
    // The argument without the blanks around it.
    KoSize a = argStart;
    KoSize b = argEnd;
    while (a < b && W::white(output.data[a]))
        ++a;
    while (b > a && W::white(output.data[b - 1]))
        --b;
    // Offsets stay valid across writes: they count from the read view,
    // which the writes move along with the text.
    if ((flags & KO_ARG_OPEN) && putUnit<W>(output, '(') != 0)
        return 1;
    if ((flags & KO_ARG_COMMA) && putUnit<W>(output, ',') != 0)
        return 1;
    if ((flags & KO_ARG_PARENS) && putUnit<W>(output, '(') != 0)
        return 1;
    // KO_ARG_NONE suppresses the argument's text only; the punctuation asked for by other flags is
    // still written, and the argument is still removed unless KO_ARG_COPY_ONLY is set.
    if (!(flags & KO_ARG_NONE) && output.concat(output.data + a, b - a) != 0)
        return 1;
    if ((flags & KO_ARG_PARENS) && putUnit<W>(output, ')') != 0)
        return 1;
    if ((flags & KO_ARG_CLOSE) && putUnit<W>(output, ')') != 0)
        return 1;

    if (!(flags & KO_ARG_COPY_ONLY)) {
        KoSize removed;
        // Taking the last argument also discards any earlier ones still in the list. A hook that
        // wants them later must take them first or use KO_ARG_COPY_ONLY for this one.
        if (closing) {
            removed = sepEnd;  // the last argument takes the whole list
        } else {
            // Keep the text before the argument: move it up to the separator's end.
            std::memmove(output.data + (sepEnd - argStart), output.data, argStart * sizeof(Unit));
            removed = sepEnd - argStart;
        }
        // In "(a, b, c)" with n 2, the units "(a," move up by 3 and the first 3 units are dropped.
        // What is left is "(a, c)", a well-formed list for the next call.
        output.drop(removed);
        *remaining -= removed;
    }
    // At most one token may follow in the escape, and it is thrown away. A parenthesized group
    // counts as one, because matchParens is set before the first read.
    if (flags & KO_ARG_ONE_TOKEN_REST) {
        KoSize rest = *remaining < output.length ? *remaining : output.length;
        typename W::Scanner tail(output, rest);
        setQuotes<W>(tail, c);
        tail.matchParens = 1;
        typename W::Token first;
        typename W::Token second;
        if (tail.getToken(first, KO_SEARCH_ORDINARY) != KO_TOKEN_END
            && tail.getToken(second, KO_SEARCH_ORDINARY) != KO_TOKEN_END) {
            syntaxError(KO_MSG_ESC_ARG_REST);
            return 1;
        }
        output.drop(rest);
        *remaining -= rest;
    }
    return 0;
}

} // namespace

int BaseEscapeConnection::copyEscapeArgument(KoReplaceStringW& output, KoSize* remaining, unsigned n,
                                             std::uint32_t flags)
{
    return copyArgumentOf<WideArguments>(*this, output, remaining, n, flags);
}

int BaseEscapeConnection::copyEscapeArgument(KoReplaceString& output, KoSize* remaining, unsigned n,
                                             std::uint32_t flags)
{
    return copyArgumentOf<NarrowArguments>(*this, output, remaining, n, flags);
}

// ---------------------------------------------------------------- expansion

int BaseEscapeConnection::expandEscapesW(BaseInStringW& text, std::uint32_t keepReturnValue,
                                         std::uint16_t* markerCount, std::uint32_t* returnValueDropped,
                                         std::int64_t /*length*/, std::uint32_t* callKind,
                                         std::int32_t* severalStatements)
{
    // The results are cleared first, so they are defined on an early error too. markerCount is not
    // cleared: markers are added to whatever the caller passes in.
    if (returnValueDropped != nullptr)
        *returnValueDropped = 0;
    if (callKind != nullptr)
        *callKind = 0;
    if (severalStatements != nullptr)
        *severalStatements = 0;
    // Besides shortening the text, this makes the last-semicolon rule work: "SELECT 1;  " becomes
    // nine units with the semicolon at offset 8, the final one.
    while (text.length > 0 && isWhite(text.data[text.length - 1]))
        --text.length;

    std::int32_t several = 0;
    // A procedure's body has semicolons of its own, so they are not taken as a sign of several
    // statements.
    bool createProcedure = containsCi(text.data, text.length, "CREATE PROCEDURE");
    KoSize position = 0;
    for (unsigned long expansions = 0;; ++expansions) {
        int kind = 0;
        scanForEscape(text, markerCount, &position, &kind, createProcedure ? nullptr : &several);
        if (kind == 0)
            break;
        // The counter goes up for every opener handled, including braces and escapes left as
        // written. After 200000 of them the next opener is an error.
        if (expansions == kMaxExpansions) {
            syntaxError(KO_MSG_ESC_UNCLOSED);
            return 1;
        }
        // The closer search starts behind the opener, one unit for "{" and four for "--(*";
        // starting on it would count the opener as a nested escape.
        KoSize closer = position + (kind == 2 ? 1 : 4);
        int closerKind = kind;
        // No counters are passed, because this pass only measures the escape and the text is read
        // again after expansion.
        scanForEscape(text, nullptr, &closer, &closerKind, nullptr);
        if (closerKind == 0) {
            syntaxError(KO_MSG_ESC_UNCLOSED);
            return 1;
        }
        KoSize resume = 0;
        if (expandOne(text, position, kind, closer, keepReturnValue, returnValueDropped, callKind, &resume) != 0)
            return 1;
        position = resume;
    }
    if (severalStatements != nullptr)
        *severalStatements = several;
    return 0;
}

namespace {

// The escape's kind as its keyword names it, and what the keyword decides.
struct EscapeHead {
    EscapeType kind{};
    EscapeFunctionType function = 0;
    bool literal = false;
    bool notEscape = false;  // a brace with no escape keyword
};

// "--(*vendor(Microsoft),product(ODBC)" must follow the opener; *other is
// set for another vendor's or product's escape, which stays as written.
int readVendorClause(KoScannerW& sc, KoTokenW& t, bool* other)
{
    static const char* const shape[] = {"VENDOR", "(", nullptr, ")", ",", "PRODUCT", "(", nullptr, ")"};
    static const char* const names[] = {"MICROSOFT", "ODBC"};
    int nameIndex = 0;
    // An entry of one character is punctuation, a longer one a keyword, and nullptr a name to
    // compare with the next of names. The first name that differs ends the reading at once, so the
    // rest of a foreign clause is not checked.
    for (const char* want : shape) {
        sc.getToken(t, KO_SEARCH_ORDINARY);
        if (want == nullptr) {
            if (t.kind != KO_TOKEN_WORD) {
                syntaxError(KO_MSG_ESC_VENDOR);
                return 1;
            }
            if (!tokenIs(t, names[nameIndex++])) {
                *other = true;
                return 0;
            }
        } else if (want[1] == 0 ? !tokenIsUnit(t, static_cast<KoWChar>(want[0])) : !tokenIs(t, want)) {
            syntaxError(KO_MSG_ESC_VENDOR);
            return 1;
        }
    }
    return 0;
}

// "?=call": kind 8 when the return value is kept, else a plain call whose
// return value is reported dropped.
int readCallReturn(const BaseEscapeConnection& c, KoScannerW& sc, std::uint32_t keepReturnValue,
                   std::uint32_t* returnValueDropped, std::uint32_t* callKind, EscapeHead* head)
{
    KoTokenW eq;
    KoTokenW call;
    sc.getToken(eq, KO_SEARCH_ORDINARY);
    sc.getToken(call, KO_SEARCH_ORDINARY);
    // The "?" has already been read by readEscapeHead, so "=" and CALL must be the next two
    // tokens.
    if (!tokenIsUnit(eq, '=') || !tokenIs(call, "CALL")) {
        syntaxError(KO_MSG_ESC_UNKNOWN);
        return 1;
    }
    // 3 marks a call written with a return value, even when that value is then dropped; a plain
    // call sets 1.
    if (callKind != nullptr)
        *callKind = 3;
    if (keepReturnValue != 0 || c.keepsReturnValue != 0) {
        head->kind = KO_ESC_CALL_RETURN;
    } else {
        head->kind = KO_ESC_CALL;
        if (returnValueDropped != nullptr)
            *returnValueDropped = 1;
    }
    return 0;
}

// Reads the escape's keyword (and a function's name) into head; content is
// the escape's text without opener and closer.
int readEscapeHead(BaseEscapeConnection& c, KoScannerW& sc, const KoWChar* content, KoSize contentLength,
                   std::uint32_t keepReturnValue, std::uint32_t* returnValueDropped, std::uint32_t* callKind,
                   EscapeHead* head)
{
    // Words in this table mark the escape as a literal: its quotes are stripped, its text checked
    // where a check exists, and the hook's output is not scanned again.
    static const struct {
        const char* word;
        EscapeType kind;
    } literals[] = {{"D", KO_ESC_DATE}, {"T", KO_ESC_TIME}, {"TS", KO_ESC_TIMESTAMP}, {"B", KO_ESC_BINARY}};
    static const struct {
        const char* word;
        EscapeType kind;
    } plain[] = {{"OJ", KO_ESC_OUTER_JOIN}, {"ESCAPE", KO_ESC_LIKE_ESCAPE}, {"L", KO_ESC_LITERAL},
                 {"NATIVE", KO_ESC_NATIVE},  {"REFRESH", KO_ESC_REFRESH}};
    KoTokenW t;
    sc.getToken(t, KO_SEARCH_ORDINARY);
    for (const auto& l : literals)
        if (tokenIs(t, l.word)) {
            head->kind = l.kind;
            head->literal = true;
            return 0;
        }
    // On return the scanner stands behind the keyword, or behind the function name for FN.
    // expandOne takes that position as the start of the argument.
    if (tokenIs(t, "FN")) {
        head->kind = KO_ESC_FUNCTION;
        return c.determineFunction(sc, t, &head->function);
    }
    if (tokenIs(t, "INTERVAL")) {
        // Searches the escape's whole text, since the field names follow the quoted value; the
        // scanner itself stops after INTERVAL.
        head->kind = koIntervalKind(content, contentLength);
        if (head->kind == 0) {
            syntaxError(KO_MSG_ESC_INTERVAL);
            return 1;
        }
        return 0;
    }
    if (tokenIs(t, "CALL")) {
        head->kind = KO_ESC_CALL;
        if (callKind != nullptr)
            *callKind = 1;
        return 0;
    }
    for (const auto& p : plain)
        if (tokenIs(t, p.word)) {
            head->kind = p.kind;
            return 0;
        }
    if (tokenIsUnit(t, '?'))
        return readCallReturn(c, sc, keepReturnValue, returnValueDropped, callKind, head);
    // An empty escape also ends up here. The caller decides by form: a brace is left alone, while
    // the vendor form is an error.
    head->notEscape = true;
    return 0;
}

// A literal's argument without its quotes (or N'...'), checked for its kind;
// a timestamp may turn into the kind with a time-zone offset.
int checkLiteral(const BaseEscapeConnection& c, const KoWChar* text, KoSize* argStart, KoSize* argLength,
                 EscapeType* kind)
{
    const KoWChar* a = text + *argStart;
    // The length tests guard the reads of a[0] and a[1] when the argument is empty or short.
    // N'2024-01-31' has 13 units and becomes start + 2 with length 10. Text without quotes is kept
    // as it is and goes to the same checks.
    if (*argLength >= 2 && a[0] == '\'' && a[*argLength - 1] == '\'') {
        *argStart += 1;
        *argLength -= 2;
    } else if (*argLength >= 3 && (a[0] == 'N' || a[0] == 'n') && a[1] == '\'' && a[*argLength - 1] == '\'') {
        *argStart += 2;
        *argLength -= 3;
    }
    a = text + *argStart;
    if (*kind == KO_ESC_DATE && koCheckDateLiteral(a, *argLength) != 0) {
        syntaxError(KO_MSG_ESC_DATE);
        return 1;
    }
    if (*kind == KO_ESC_TIME && koCheckTimeLiteral(a, *argLength, c.fractionalTime) != 0) {
        syntaxError(KO_MSG_ESC_TIME);
        return 1;
    }
    // Passing kind itself lets the check change it to KO_ESC_TIMESTAMP_TZ, which is then what the
    // hook is told.
    if (*kind == KO_ESC_TIMESTAMP && koCheckTimestampLiteral(a, *argLength, c.maxTimestampLength, kind) != 0) {
        syntaxError(KO_MSG_ESC_TIMESTAMP);
        return 1;
    }
    return 0;
}

// The outer-join rewriter edits the statement after the escape as well (its
// WHERE clause): it gets the argument followed by that text, the closer
// taken out.  *resume where the scan goes on.
int rewriteOuterJoin(BaseEscapeConnection& c, BaseInStringW& text, KoSize start, KoSize closerEnd,
                     KoSize contentEnd, KoSize argStart, KoSize argLength, KoSize* resume)
{
    // Must come before the memmove, which writes into the buffer. It may change text.data, so
    // nothing but offsets is carried across it.
    if (text.isBorrowed() && text.initialize(text.callerText, text.length) != 0)
        return 1;
    // The gap covers the closer and the blanks before it. Once it is gone, the join text and the
    // rest of the statement are one continuous run, with argLength marking the border.
    const KoSize gap = closerEnd - contentEnd;
    std::memmove(text.data + contentEnd, text.data + closerEnd, (text.length - closerEnd) * sizeof(KoWChar));
    text.length -= gap;
    const KoSize blank = c.noBlankBeforeEscape ? 0 : 1;
    KoSize written = 0;
    {
        KoReplaceStringW output(&text);
        output.keep(start);
        // Skips the opener and the keyword, so the rewriter's unread text begins with the
        // argument.
        output.drop(argStart - start);
        if (blank != 0 && output.concat(reinterpret_cast<const KoWChar*>(u" "), 1) != 0)
            return 1;
        if (c.processOuterJoinEscape(output, argLength, c.outerJoinStyle) != 0)
            return 1;
        written = output.writePos;
    }
    // Escapes in the rewritten text (and after it) are expanded in turn.
    const KoSize from = start + blank + 1;
    *resume = from < written ? from : written;
    return 0;
}

} // namespace

int BaseEscapeConnection::expandOne(BaseInStringW& text, KoSize start, int form, KoSize closer,
                                    std::uint32_t keepReturnValue, std::uint32_t* returnValueDropped,
                                    std::uint32_t* callKind, KoSize* resume)
{
    // Opener and closer of a form have equal length: "{" and "}" take one unit, "--(*" and "*)--"
    // four.
    const KoSize openLength = form == 2 ? 1 : 4;
    const KoSize closeLength = openLength;
    const KoSize contentStart = start + openLength;
    KoSize contentEnd = closer;
    // Trailing blanks go so that a literal's closing quote is the last unit, as checkLiteral
    // expects. The bound stops the loop in an escape holding nothing but blanks.
    while (contentEnd > contentStart && isWhite(text.data[contentEnd - 1]))
        --contentEnd;

    KoScannerW sc(text.data + contentStart, contentEnd - contentStart);
    for (int q = 0; q < 3; ++q)
        sc.quoteChars[q] = quoteChars[q];

    if (form == 1) {
        KoTokenW t;
        bool other = false;
        if (readVendorClause(sc, t, &other) != 0)
            return 1;
        // The escape is skipped as a whole, so escapes and markers inside it are neither expanded
        // nor counted.
        if (other) {
            *resume = closer + closeLength;
            return 0;
        }
    }
    EscapeHead head;
    if (readEscapeHead(*this, sc, text.data + contentStart, contentEnd - contentStart, keepReturnValue,
                       returnValueDropped, callKind, &head) != 0)
        return 1;
    if (head.notEscape) {
        if (form == 1) {
            syntaxError(KO_MSG_ESC_UNKNOWN);
            return 1;
        }
        // Not an escape: the brace stays and the text after it is scanned.
        *resume = start + 1;
        return 0;
    }
    EscapeType kind = head.kind;
    EscapeFunctionType function = head.function;

    // For "{fn ucase(x)}" contentStart is 1 and the scanner stops at 8, so argStart is 9 and
    // argLength 3, covering "(x)".
    KoSize argStart = contentStart + sc.scanPosition;
    if (argStart > contentEnd) {
        syntaxError(KO_MSG_ESC_UNKNOWN);
        return 1;
    }
    while (argStart < contentEnd && isWhite(text.data[argStart]))
        ++argStart;
    KoSize argLength = contentEnd - argStart;
    if (head.literal && checkLiteral(*this, text.data, &argStart, &argLength, &kind) != 0)
        return 1;
    // One comma means the form with two arguments: locate(a, b) becomes KO_FN_LOCATE_2, while
    // locate(a, b, 3) has two commas and stays KO_FN_LOCATE.
    if (kind == KO_ESC_FUNCTION && function == KO_FN_LOCATE && argLength > 0) {
        KoSubStringW argument(text.data + argStart, argLength);
        if (argument.countChar(',') == 1)
            function = KO_FN_LOCATE_2;
    }
    if (kind == KO_ESC_OUTER_JOIN && outerJoinStyle != KO_OJ_HOOK)
        return rewriteOuterJoin(*this, text, start, closer + closeLength, contentEnd, argStart, argLength, resume);

    // The escape as written, to put back when the hook asks to keep it.
    KoStringW saved;
    // Taken before anything is written, because the output overwrites the escape in the same
    // buffer.
    if (saved.initialize(text.data + start, closer + closeLength - start) != 0)
        return 1;
    if (text.isBorrowed() && text.initialize(text.callerText, text.length) != 0)
        return 1;

    // Measured before any change. Whatever the unread text holds beyond this many units afterwards
    // is left over from the escape. In "{d '2024-01-31'} x" the closer is at 15 and the length 18,
    // so this is 2.
    const KoSize restAfterCloser = text.length - (closer + closeLength);
    const KoSize blank = noBlankBeforeEscape ? 0 : 1;
    KoReplaceStringW output(&text);
    output.keep(start);
    output.drop(argStart - start);
    if (blank != 0 && output.concat(reinterpret_cast<const KoWChar*>(u" "), 1) != 0)
        return 1;
    const int hooked = callHook(output, argLength, kind, function);
    if (hooked == KO_ESC_KEEP) {
        // Moves back over the blank and over anything the hook wrote before it asked to keep the
        // escape. Resuming at start + 1 avoids finding the same opener again, yet escapes nested
        // in the kept text are still expanded.
        output.writePos = start;
        if (output.concat(saved.data, saved.length) != 0)
            return 1;
        if (output.length > restAfterCloser)
            output.drop(output.length - restAfterCloser);
        *resume = start + 1;
        return 0;
    }
    if (hooked != 0)
        return 1;
    // Removes what the hook did not read, along with the closing quote and closer. In the date
    // example, a hook that reads its 10 units leaves 4, of which 2 are dropped.
    if (output.length > restAfterCloser)
        output.drop(output.length - restAfterCloser);
    KoSize written = output.writePos;
    // A literal's output is final: braces or question marks in it are data and must not be taken
    // for escapes or markers.
    bool rescan = !head.literal && kind != KO_ESC_LITERAL;
    if (rescan) {
        // The hook's output is read again from its second unit, so that
        // escapes it wrote back are expanded; a hook that wrote nothing
        // leaves the next text to be read from its start.
        KoSize from = start + blank + 1;
        *resume = from < written ? from : written;
    } else {
        *resume = written;
    }
    return 0;
}

int BaseEscapeConnection::callHook(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                                   EscapeFunctionType function)
{
    // A UTF-16 hook works directly on the statement's own output, so no conversion is needed.
    if (utf16Hooks != 0)
        return expandNativeEscapeExtW(output, argumentLength, kind, function);

    // 8-bit hook: the argument and the rest of the text in the application's
    // code page, the hook's output converted back.
    KoConvertContext* source = escapeConvertContext();
    if (source == nullptr) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    HookCodePage page(*source);
    KoConvertContext* ctx = &page;
    const std::int64_t cp = ctx->getAppCodePage();
    // Both pointers start as null because the failure path below releases both, whichever of the
    // conversions failed.
    unsigned char* arg = nullptr;
    unsigned char* rest = nullptr;
    std::uint64_t argBytes = 0;
    std::uint64_t restBytes = 0;
    int rc = 1;
    KoString work;
    // Argument and following text are converted apart, since the hook needs the argument's length
    // in bytes and that can differ from its units: é is one unit but two bytes in UTF-8.
    if (convertFromUTF16(ctx, output.data, static_cast<std::int64_t>(argumentLength), cp, &arg, &argBytes,
                         ctx->getAppMaxCharSize(), 1) != 0 ||
        convertFromUTF16(ctx, output.data + argumentLength, static_cast<std::int64_t>(output.length - argumentLength),
                         cp, &rest, &restBytes, ctx->getAppMaxCharSize(), 1) != 0 ||
        work.initialize(arg, argBytes, cp == KO_PAGE_UTF8 ? KO_CP_UTF8 : KO_CP_LOCALE) != 0 ||
        work.concat(rest, restBytes) != 0) {
        ramFreeC(arg);
        ramFreeC(rest);
        return 1;
    }
    ramFreeC(arg);
    ramFreeC(rest);
    KoSize written = 0;
    KoSize unread = 0;
    {
        KoReplaceString out8(&work);
        rc = expandNativeEscape(out8, argBytes, kind, function);
        // Read while out8 still exists. The code below relies on work then holding the hook's
        // output, followed directly by the bytes it left unread.
        written = out8.writePos;
        unread = out8.length;
    }
    // Returns before anything reaches the wide output; expandOne puts the saved text back.
    if (rc == KO_ESC_KEEP)
        return KO_ESC_KEEP;
    if (rc != 0)
        return 1;
    KoWChar* wide = nullptr;
    std::uint64_t wideUnits = 0;
    if (convertToUTF16(ctx, cp, work.data, static_cast<std::int64_t>(written), &wide, &wideUnits) != 0)
        return 1;
    rc = output.concat(wide, wideUnits);
    ramFreeC(wide);
    if (rc != 0)
        return 1;
    // What the hook read of the argument goes from the input too.
    KoSize consumed = argumentLength;
    // More bytes unread than the following text has means part of the argument was left. That part
    // is converted back only to count its units: with 10 units in the argument and 3 left, 7 are
    // consumed.
    if (unread > restBytes) {
        KoWChar* left = nullptr;
        std::uint64_t leftUnits = 0;
        if (convertToUTF16(ctx, cp, work.data + written, static_cast<std::int64_t>(unread - restBytes), &left,
                           &leftUnits)
            != 0)
            return 1;
        ramFreeC(left);
        consumed = leftUnits < argumentLength ? argumentLength - leftUnits : 0;
    }
    // At most the argument is dropped. The text after it stays the original UTF-16, so it loses
    // nothing by the trip through the code page, and changes an 8-bit hook makes there are not
    // carried over.
    output.drop(consumed);
    return 0;
}
