#include "odbc/sqltext/sqlstr.h"

#include <cstddef>
#include <cstring>

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "odbc/convert/convctx.h"
#include "odbc/convert/cpxlate.h"
#include "odbc/diag/baseerr.h"
#include "odbc/sqltext/sqlmsgno.h"

namespace {

const KoSize kNone = ~static_cast<KoSize>(0);

// An ASCII phrase in the units of one width, terminated.
template <class Unit, std::size_t N>
struct Phrase {
    Unit text[N];
    static constexpr KoSize length = N - 1;
    constexpr explicit Phrase(const char (&s)[N]) : text()
    {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = static_cast<Unit>(static_cast<unsigned char>(s[i]));
    }
};

template <class Unit, std::size_t N>
constexpr Phrase<Unit, N> phrase(const char (&s)[N])
{
    return Phrase<Unit, N>(s);
}

struct VerbWord {
    const char* word;
    KoSqlVerb verb;
};

// First match wins, in this order.
const VerbWord kVerbsW[] = {{"SELECT", KO_VERB_SELECT}, {"INSERT", KO_VERB_INSERT}, {"UPDATE", KO_VERB_UPDATE},
                            {"DELETE", KO_VERB_DELETE}, {"CREATE", KO_VERB_CREATE}, {"ALTER", KO_VERB_ALTER},
                            {"DROP", KO_VERB_DROP},     {"GRANT", KO_VERB_GRANT},   {"REVOKE", KO_VERB_REVOKE},
                            {"WITH", KO_VERB_SELECT},   {"XQUERY", KO_VERB_XQUERY}};
// The 8-bit class knows no XQUERY: such a text is any other word.
const VerbWord kVerbs8[] = {{"SELECT", KO_VERB_SELECT}, {"INSERT", KO_VERB_INSERT}, {"UPDATE", KO_VERB_UPDATE},
                            {"DELETE", KO_VERB_DELETE}, {"CREATE", KO_VERB_CREATE}, {"ALTER", KO_VERB_ALTER},
                            {"DROP", KO_VERB_DROP},     {"GRANT", KO_VERB_GRANT},   {"REVOKE", KO_VERB_REVOKE},
                            {"WITH", KO_VERB_SELECT}};

// What differs between the two widths; the scan itself is written once below.
template <class S>
struct Width;

template <>
struct Width<BaseSqlStringW> {
    typedef KoWChar Unit;
    typedef KoScannerW Scanner;
    typedef KoTokenW Token;
    typedef KoSubStringW Sub;
    typedef KoStringW Str;
    typedef BaseSqlStringW::MarkerFormatter Formatter;

    static const VerbWord* verbs() { return kVerbsW; }
    static std::size_t verbCount() { return sizeof(kVerbsW) / sizeof(kVerbsW[0]); }
    static void prepare(const BaseSqlStringW& s, Scanner& sc)
    {
        for (int q = 0; q < 3; ++q)
            sc.quoteChars[q] = s.quoteChars[q];
        sc.bracketIdentifiers = s.bracketQuoting != 0 ? 1 : 0;
        sc.skipComments = 1;
    }
    static void noteInto(BaseSqlStringW& s) { s.intoSeen = 1; }
    static void noteExcept(BaseSqlStringW& s) { s.exceptSeen = 1; }
    static void clearOwnFlags(BaseSqlStringW& s) { s.intoSeen = s.exceptSeen = 0; }
    static void setView(const BaseSqlStringW&, Sub& view, const Unit* d, KoSize n) { view.initialize(d, n); }
    static int change(BaseSqlStringW& s, KoSize pos, KoSize oldLength, const Unit* src, KoSize n)
    {
        return s.changeChars(pos, oldLength, src, n);
    }
    static void adopt(const BaseSqlStringW&, Str&) {}
    static constexpr auto whereFalse() { return phrase<Unit>(" WHERE 0=1"); }
    static constexpr auto whereFalseGroup() { return phrase<Unit>(" WHERE 0=1 "); }
};

template <>
struct Width<BaseSqlString> {
    typedef unsigned char Unit;
    typedef KoScanner Scanner;
    typedef KoToken Token;
    typedef KoSubString Sub;
    typedef KoString Str;
    typedef BaseSqlString::MarkerFormatter Formatter;

    static const VerbWord* verbs() { return kVerbs8; }
    static std::size_t verbCount() { return sizeof(kVerbs8) / sizeof(kVerbs8[0]); }
    // No bracket quoting in 8-bit text.
    static void prepare(const BaseSqlString& s, Scanner& sc)
    {
        for (int q = 0; q < 3; ++q)
            sc.quoteChars[q] = s.quoteChars[q];
        sc.codePageKind = s.codePage;
        sc.skipComments = 1;
    }
    // No INTO and no EXCEPT flag in 8-bit text.
    static void noteInto(BaseSqlString&) {}
    static void noteExcept(BaseSqlString&) {}
    static void clearOwnFlags(BaseSqlString&) {}
    static void setView(const BaseSqlString& s, Sub& view, const Unit* d, KoSize n) { view.initialize(d, n, s.codePage); }
    static int change(BaseSqlString& s, KoSize pos, KoSize oldLength, const Unit* src, KoSize n)
    {
        return s.changeBytes(pos, oldLength, src, n);
    }
    // Work strings and results carry the text's code-page kind.
    static void adopt(const BaseSqlString& s, Str& str) { str.codePage = s.codePage; }
    static constexpr auto whereFalse() { return phrase<Unit>(" where 0=1"); }
    static constexpr auto whereFalseGroup() { return phrase<Unit>(" where 0=1 "); }
};

template <class Unit>
Unit upperAscii(Unit u)
{
    return u >= 'a' && u <= 'z' ? static_cast<Unit>(u - 32) : u;
}

template <class Token>
bool isWord(const Token& t)
{
    return t.kind == KO_TOKEN_WORD || t.kind == KO_TOKEN_HASHWORD;
}

template <class Token>
bool isOfLength(const Token& t, const char* word, KoSize n)
{
    if (t.length != n || !isWord(t))
        return false;
    for (KoSize i = 0; i < n; ++i)
        if (upperAscii(t.data[i]) != static_cast<unsigned char>(word[i]))
            return false;
    return true;
}

template <class Token>
bool isText(const Token& t, const char* word)
{
    return isOfLength(t, word, std::strlen(word));
}

// A keyword written in place: its length is known without a count.
template <class Token, std::size_t N>
bool is(const Token& t, const char (&word)[N])
{
    return isOfLength(t, word, N - 1);
}

template <class Token>
bool isUnit(const Token& t, unsigned u)
{
    return t.length == 1 && t.data[0] == u && t.kind != KO_TOKEN_QUOTED && t.kind != KO_TOKEN_UNCLOSED && !isWord(t);
}

// Offset of a view into text, or kNone for an empty view.
template <class Sub, class Unit>
KoSize offsetOf(const Sub& view, const Unit* text)
{
    return view.data == nullptr || text == nullptr ? kNone : static_cast<KoSize>(view.data - text);
}

// Reads the verb and the kind of object from sc's first tokens: leading
// parentheses are skipped, *verbToken gets the verb's token and *objectToken
// the one after it.
template <class S>
void readVerbOf(S& s, typename Width<S>::Scanner& sc, typename Width<S>::Token* verbToken,
                typename Width<S>::Token* objectToken)
{
    typedef Width<S> Wd;
    typename Wd::Token& t = *verbToken;
    int kind;
    do
        kind = sc.getToken(t, KO_SEARCH_HASHWORD);
    while (kind != KO_TOKEN_END && isUnit(t, '('));

    if (kind != KO_TOKEN_END && isWord(t)) {
        Wd::setView(s, s.verbWord, t.data, t.length);
        s.verb = KO_VERB_OTHER;
        const VerbWord* verbs = Wd::verbs();
        for (std::size_t i = 0; i < Wd::verbCount(); ++i)
            if (isText(t, verbs[i].word)) {
                s.verb = verbs[i].verb;
                break;
            }
    } else {
        s.verb = KO_VERB_NO_WORD;
    }

    typename Wd::Token& o = *objectToken;
    kind = sc.getToken(o, KO_SEARCH_HASHWORD);
    if (kind != KO_TOKEN_END && isWord(o)) {
        Wd::setView(s, s.objectWord, o.data, o.length);
        s.objectKind = is(o, "TABLE")     ? KO_NOUN_TABLE
                       : is(o, "INDEX")   ? KO_NOUN_INDEX
                       : is(o, "VIEW")    ? KO_NOUN_VIEW
                       : is(o, "SYNONYM") ? KO_NOUN_SYNONYM
                                          : KO_NOUN_OTHER;
    } else {
        s.objectKind = KO_NOUN_NO_WORD;
    }
}

template <class S>
KoSqlVerb getVerbOf(S& s)
{
    typedef Width<S> Wd;
    if (s.verb != KO_VERB_NONE)
        return s.verb;
    typename Wd::Scanner sc(s.data, s.length);
    Wd::prepare(s, sc);
    typename Wd::Token verbToken;
    typename Wd::Token objectToken;
    readVerbOf(s, sc, &verbToken, &objectToken);
    return s.verb;
}

// The reading of a text as one query through and through, for failover:
// a false answer is a write (the transaction counts as written and the text
// never runs twice), so everything this does not know for certain answers
// false.  Parentheses are counted token by token: the scanner's group match
// does not see comments.
//
// The grammar is closed: words, numbers, the service's quoted texts, the
// comments, the operators of the service's SQL and "?" standing alone.  A
// token outside it is doubt, whatever it is: a parameter name in any
// spelling (":name", "@name", "$name", "?NNN", which the service reads up to
// a ")" of their own and so past a quote or a comment that starts inside
// the parentheses), or a character another dialect reads as the start of a
// quote or a comment (brackets, back quotes, a quote character the service
// does not quote with, '#', a backslash).  Inside the service's quotes and
// comments, what could end them elsewhere is doubt too: a backslash (an
// escape inside a quote elsewhere), q'...' quoting, a block comment that
// opens another one (comments nest elsewhere) or never ends, and a carriage
// return inside a line comment (a line's end elsewhere).  Doubt makes the
// text a write.
//
// ODBC's escape clauses, which the service expands itself, are read when
// what they hold is: {fn name(...)}, {d|t|ts|guid|escape '...'}, {oj ...}
// and {interval ...}, their contents read as the query's own tokens (other
// escapes among them).  A call, an unknown keyword, a brace that closes
// nothing and a comment inside a clause (the service's clause reading may
// not know comments) are doubt.
template <class Scanner, class Token>
struct QueryReader {
    // CTE bodies nest; text deeper than this is not worth the stack.
    static constexpr int kDeepest = 32;

    Scanner& sc;
    Token t;
    // Quote characters of the connection that the service does not quote with.
    unsigned otherQuotes[3] = {0, 0, 0};
    bool doubt = false;
    // Where the last word ended, for q'...' quoting.
    KoSize wordEnd = ~static_cast<KoSize>(0);
    bool quotingWord = false;
    // Escape clauses open around the token being read.
    int escapes = 0;

    bool otherQuote(unsigned u) const { return u != 0 && (u == otherQuotes[0] || u == otherQuotes[1] || u == otherQuotes[2]); }

    // A character inside a word that some dialect quotes, comments or names
    // a parameter with.
    bool uncertainUnit(unsigned u) const
    {
        return u == '[' || u == ']' || u == '`' || u == '#' || u == '\\' || otherQuote(u);
    }

    // The operators of the service's SQL, and "~", the one character outside
    // them that starts nothing in any dialect.
    static bool knownOperator(int kind, const Token& token)
    {
        switch (kind) {
        case ',': case '(': case ')': case '.': case ';': case '=': case '+': case '-': case '*': case '/':
        case '%': case '&': case '|': case '<': case '>':
        case '=' * 256 + '=': case '|' * 256 + '|': case '<' * 256 + '=': case '<' * 256 + '>':
        case '>' * 256 + '=': case '!' * 256 + '=':
        case KO_TOKEN_OUTER_JOIN:
            return true;
        case KO_TOKEN_OTHER:
            return token.length == 1 && token.data[0] == '~';
        default:
            return false;
        }
    }

    // A "?" is the marker only where nothing can continue it into a name or
    // a number of its own (a blank, the end, or punctuation that ends an
    // operand follows).
    bool loneMarker() const
    {
        const KoSize after = t.position + t.length;
        if (after >= sc.textLength)
            return true;
        switch (static_cast<unsigned>(sc.text[after])) {
        case ' ': case '\t': case '\r': case '\n': case '\f': case '\v':
        case ',': case ')': case ';': case '=': case '<': case '>': case '!': case '+': case '-': case '*':
        case '/': case '%': case '|': case '&':
            return true;
        default:
            return false;
        }
    }

    // braces: the caller reads '{' and '}' as escape clauses.
    void weigh(int kind, bool braces)
    {
        if (kind == KO_TOKEN_END)
            return;
        if (braces && (kind == '{' || kind == '}'))
            return;
        if (kind == KO_TOKEN_QUOTED || kind == KO_TOKEN_UNCLOSED) {
            for (KoSize i = 1; i < t.length; ++i)
                if (t.data[i] == '\\')
                    doubt = true;
            // q'[...]' and nq'...' quote to a closing pair of their own.
            if (quotingWord && wordEnd == t.position)
                doubt = true;
            return;
        }
        switch (kind) {
        case KO_TOKEN_WORD:
        case KO_TOKEN_HASHWORD:
            for (KoSize i = 0; i < t.length; ++i)
                if (uncertainUnit(t.data[i]))
                    doubt = true;
            return;
        case KO_TOKEN_NUMBER:
        case KO_TOKEN_DECIMAL_END:
            return;
        case '?':
            if (!loneMarker())
                doubt = true;
            return;
        default:
            // Outside the grammar: ':', '@', '$', '{', a bracket, ...
            if (!knownOperator(kind, t))
                doubt = true;
            return;
        }
    }

    // A comment: doubt when another dialect would end it elsewhere.
    void weighComment()
    {
        if (t.length >= 2 && t.data[0] == '-') {
            // The comment ends before its line feed: a CR right before it is CRLF.
            for (KoSize i = 2; i + 1 < t.length; ++i)
                if (t.data[i] == '\r')
                    doubt = true;
            return;
        }
        const bool closed = t.length >= 4 && t.data[t.length - 1] == '/' && t.data[t.length - 2] == '*';
        if (!closed)
            doubt = true;
        for (KoSize i = 2; i + 1 < t.length; ++i)
            if (t.data[i] == '/' && t.data[i + 1] == '*')
                doubt = true;
    }

    int next(bool braces = false)
    {
        int kind;
        while ((kind = sc.getToken(t, KO_SEARCH_HASHWORD)) == KO_TOKEN_COMMENT) {
            weighComment();
            if (escapes > 0)
                doubt = true;
        }
        weigh(kind, braces);
        quotingWord = isWord(t) && (is(t, "Q") || is(t, "NQ"));
        wordEnd = t.position + t.length;
        return kind;
    }
    // A CTE's column list after its "(": names and commas up to ")".
    bool skipColumns()
    {
        for (;;) {
            const int kind = next();
            if (isUnit(t, ')'))
                return true;
            if (kind == KO_TOKEN_END || kind == KO_TOKEN_UNCLOSED || !(isWord(t) || kind == KO_TOKEN_QUOTED || isUnit(t, ',')))
                return false;
        }
    }

    // The query's tokens up to the closer (")" or "}") at their own level,
    // which it consumes: parentheses closed inside, escape clauses among
    // them.  A "}" closes nothing empty.
    bool contents(int nesting, unsigned closer)
    {
        long depth = 0;
        for (bool first = true;; first = false) {
            const int kind = next(true);
            if (kind == KO_TOKEN_END || kind == KO_TOKEN_UNCLOSED)
                return false;
            if (depth == 0 && isUnit(t, closer))
                return closer == ')' || !first;
            if (isUnit(t, '{')) {
                if (!escape(nesting + 1))
                    return false;
            } else if (isUnit(t, '}')) {
                return false;
            } else if (isUnit(t, '(')) {
                ++depth;
            } else if (isUnit(t, ')')) {
                if (depth == 0)
                    return false;
                --depth;
            } else if (is(t, "INTO") || isUnit(t, ';')) {
                return false;
            }
        }
    }

    // An escape clause after its "{", up to and with its "}".
    bool escape(int nesting)
    {
        if (nesting > kDeepest)
            return false;
        ++escapes;
        const bool read = clause(nesting);
        --escapes;
        return read;
    }

    bool clause(int nesting)
    {
        next();
        if (is(t, "FN")) {
            next();
            if (!isWord(t) || is(t, "INTO"))
                return false;
            next();
            if (!isUnit(t, '(') || !contents(nesting, ')'))
                return false;
            next(true);
            return isUnit(t, '}');
        }
        if (is(t, "D") || is(t, "T") || is(t, "TS") || is(t, "GUID") || is(t, "ESCAPE")) {
            // One literal in apostrophes.
            if (next() != KO_TOKEN_QUOTED || t.data[0] != '\'')
                return false;
            next(true);
            return isUnit(t, '}');
        }
        if (is(t, "OJ") || is(t, "INTERVAL"))
            return contents(nesting, '}');
        return false;  // CALL, ?=CALL, a keyword the service may not know
    }

    // One query from here to the end of the text, or (inGroup) to the ")"
    // that closes the group it stands in, which it consumes.
    bool query(bool inGroup, int nesting)
    {
        if (nesting > kDeepest)
            return false;
        long depth = 0;
        next();
        while (isUnit(t, '(')) {
            ++depth;
            next();
        }
        if (is(t, "WITH")) {
            next();
            if (is(t, "RECURSIVE"))
                next();
            for (;;) {
                if (!isWord(t) && t.kind != KO_TOKEN_QUOTED)
                    return false;
                next();
                if (isUnit(t, '(')) {
                    if (!skipColumns())
                        return false;
                    next();
                }
                if (!is(t, "AS"))
                    return false;
                next();
                if (is(t, "NOT"))
                    next();
                if (is(t, "MATERIALIZED"))
                    next();
                if (!isUnit(t, '(') || !query(true, nesting + 1))
                    return false;
                next();
                if (!isUnit(t, ','))
                    break;
                next();
            }
            while (isUnit(t, '(')) {
                ++depth;
                next();
            }
        }
        if (!is(t, "SELECT"))
            return false;
        for (;;) {
            const int kind = next(true);
            if (kind == KO_TOKEN_END)
                return !inGroup && depth == 0;
            if (kind == KO_TOKEN_UNCLOSED)
                return false;
            if (isUnit(t, '{')) {
                if (!escape(nesting + 1))
                    return false;
            } else if (isUnit(t, '}')) {
                return false;
            } else if (isUnit(t, '(')) {
                ++depth;
            } else if (isUnit(t, ')')) {
                if (depth == 0)
                    return inGroup;
                --depth;
            } else if (is(t, "INTO")) {
                return false;  // SELECT ... INTO makes a table
            } else if (isUnit(t, ';')) {
                // Only a last ";" with nothing after it: a second statement is a batch.
                return !inGroup && depth == 0 && next() == KO_TOKEN_END;
            }
        }
    }
};

template <class S>
bool readsOnlyOf(const S& s)
{
    typedef Width<S> Wd;
    typename Wd::Scanner sc(s.data, s.length);
    Wd::prepare(s, sc);
    QueryReader<typename Wd::Scanner, typename Wd::Token> reader{sc, {}};
    // The service's quotes split the text; comments are weighed, not skipped.
    sc.bracketIdentifiers = 0;
    sc.skipComments = 0;
    sc.commentTokens = 1;
    for (int q = 0; q < 3; ++q) {
        const unsigned u = sc.quoteChars[q];
        if (u != '\'' && u != '"') {
            reader.otherQuotes[q] = u;
            sc.quoteChars[q] = 0;
        }
    }
    return reader.query(false, 0) && !reader.doubt;
}

template <class S>
int collectMarkersOf(S& s)
{
    typedef Width<S> Wd;
    s.markers.shrink(0);
    s.selectListMarkers = 0;
    typename Wd::Scanner sc(s.data, s.length);
    Wd::prepare(s, sc);
    typename Wd::Token t;
    bool from = false;
    while (sc.getToken(t, KO_SEARCH_HASHWORD) != KO_TOKEN_END) {
        if (is(t, "FROM"))
            from = true;
        else if (is(t, "UNION") || is(t, "INTERSECT"))
            from = false;
        if (!isUnit(t, '?'))
            continue;
        if (s.markers.add(t.position) != 0)
            return 1;
        if (s.verb == KO_VERB_SELECT && !from)
            ++s.selectListMarkers;
    }
    return 0;
}

// "WITH name [(columns)] AS (body)": reads up to the body, one token with its
// parentheses, into *body.
template <class Scanner, class Token>
void readWithClause(Scanner& sc, Token* body)
{
    Token part;
    sc.getToken(part, KO_SEARCH_HASHWORD);  // the name
    sc.matchParens = 1;
    sc.getToken(part, KO_SEARCH_HASHWORD);
    if (!is(part, "AS"))
        sc.getToken(part, KO_SEARCH_HASHWORD);  // AS after a column list
    sc.getToken(*body, KO_SEARCH_HASHWORD);
    sc.matchParens = 0;
}

// Where a SELECT's scan stands among its clauses.
struct SelectScan {
    bool startPrevious = false;  // the word before was START (START WITH)
    bool fromForCount = false;   // markers after it are not in the select list
    bool fromSeen = false;
    bool fromListEnded = false;
};

// Notes the clauses of a SELECT that t begins; true at FOR UPDATE, which
// ends the scan.
template <class S>
bool noteSelectWord(S& s, typename Width<S>::Scanner& sc, typename Width<S>::Token& t, SelectScan& sel)
{
    typedef typename Width<S>::Unit Unit;
    static constexpr auto kForUpdate = phrase<Unit>("FOR UPDATE");
    static constexpr auto kGroupBy = phrase<Unit>("GROUP BY");
    if (is(t, "FROM")) {
        sel.fromForCount = true;
        sel.fromSeen = true;
    } else if (sel.fromSeen && !sel.fromListEnded) {
        if (isUnit(t, ','))
            s.severalTables = 1;
        else if (is(t, "WHERE") || is(t, "ORDER") || is(t, "MINUS"))
            sel.fromListEnded = true;
    }
    if (is(t, "FOR") && sc.isEqualCi(t, kForUpdate.text)) {
        s.forUpdatePosition = t.position;
        return true;
    }
    if (is(t, "UNION")) {
        s.unionSeen = 1;
        sel.fromForCount = false;
        sel.fromListEnded = true;
    } else if (is(t, "INTERSECT")) {
        s.intersectSeen = 1;
        sel.fromForCount = false;
        sel.fromListEnded = true;
    } else if (is(t, "HAVING")) {
        s.havingSeen = 1;
        sel.fromListEnded = true;
    } else if (is(t, "GROUP") && sc.isEqualCi(t, kGroupBy.text)) {
        s.groupBySeen = 1;
        sel.fromListEnded = true;
    } else if (is(t, "COMPUTE")) {
        s.computeSeen = 1;
        sel.fromListEnded = true;
    } else if (is(t, "EXCEPT")) {
        Width<S>::noteExcept(s);
    }
    return false;
}

// t is WHERE of "WHERE CURRENT OF name": keeps the phrase's place and the
// cursor name.  1 after the error when the name is missing.
template <class S>
int readCurrentOf(S& s, typename Width<S>::Scanner& sc, const typename Width<S>::Token& t)
{
    typedef Width<S> Wd;
    s.currentOfPosition = t.position + 6;
    typename Wd::Token name;
    if (sc.getToken(name, KO_SEARCH_HASHWORD) == KO_TOKEN_END) {
        addOdbcError(ODBC_42000, KO_MSG_SQL_CURSOR_NAME);
        return 1;
    }
    Wd::setView(s, s.cursorName, name.data, name.length);
    s.currentOfLength = name.position + name.length - s.currentOfPosition;
    // Only the named row may change: anything after the name but one ";"
    // (an OR, a second statement) would widen the change.
    typename Wd::Token rest;
    if (sc.getToken(rest, KO_SEARCH_HASHWORD) == KO_TOKEN_END)
        return 0;
    if (isUnit(rest, ';') && sc.getToken(rest, KO_SEARCH_HASHWORD) == KO_TOKEN_END)
        return 0;
    addOdbcError(ODBC_42000, KO_MSG_SQL_CURRENT_OF_REST);
    return 1;
}

// The ORDER BY of a SELECT rewritten by position: its expressions go to the
// end of the select list and the clause names them by number.
template <class S>
struct OrderByRewrite {
    typedef Width<S> Wd;
    typedef typename Wd::Unit Unit;
    typedef typename Wd::Token Token;

    explicit OrderByRewrite(const S& s)
    {
        Wd::adopt(s, expressions);
        Wd::adopt(s, list);
    }

    KoSize selectCommas = 0;
    KoSize orderStart = 0;
    KoSize fromPosition = kNone;
    KoSize items = 0;
    bool itemDesc = false;             // DESC seen in the item being read
    const Unit* itemStart = nullptr;  // the item's text as written
    const Unit* itemEnd = nullptr;
    long depth = 0;                    // parentheses open: a comma inside one parts no columns
    typename Wd::Str expressions;      // ",expr1,expr2..."
    typename Wd::Str list;             // " n1[ DESC],n2..." of the items ended so far

    // Takes one token of the statement.  0, or 1 out of memory.
    int note(typename Wd::Scanner& sc, Token& t)
    {
        static constexpr auto kOrderBy = phrase<Unit>("ORDER BY");
        const bool outside = depth == 0;
        if (isUnit(t, '('))
            ++depth;
        else if (isUnit(t, ')') && depth > 0)
            --depth;
        if (orderStart == 0) {
            if (is(t, "ORDER") && outside && sc.isEqualCi(t, kOrderBy.text)) {
                orderStart = t.position + t.length;
            } else if (fromPosition == kNone) {
                if (isUnit(t, ',') && outside)
                    ++selectCommas;
                else if (is(t, "FROM") && outside)
                    fromPosition = t.position;
            }
        } else if (isUnit(t, ',') && outside) {
            if (endItem() != 0)
                return 1;
            ++items;
        } else if (is(t, "DESC") && outside) {
            itemDesc = true;
        } else if (!(is(t, "ASC") && outside)) {
            if (itemStart == nullptr)
                itemStart = t.data;
            itemEnd = t.data + t.length;
        }
        return 0;
    }

    // Appends the item just read to the expressions and its number, with
    // its direction, to the list.
    int endItem()
    {
        static constexpr auto kDesc = phrase<Unit>(" DESC");
        if (expressions.concat(static_cast<Unit>(',')) != 0)
            return 1;
        if (itemStart != nullptr && expressions.concat(itemStart, static_cast<KoSize>(itemEnd - itemStart)) != 0)
            return 1;
        itemStart = itemEnd = nullptr;
        if (list.concat(items == 0 ? static_cast<Unit>(' ') : static_cast<Unit>(',')) != 0)
            return 1;
        if (list.concat(static_cast<unsigned long long>(selectCommas + 2 + items)) != 0)
            return 1;
        if (itemDesc && list.concat(kDesc.text, kDesc.length) != 0)
            return 1;
        itemDesc = false;
        return 0;
    }

    // The added columns are counted in 16 bits; a longer list is left as written.
    bool applies() const { return orderStart != 0 && fromPosition != kNone && items + 1 <= 0xFFFF; }

    // Writes " n1[ DESC],n2... " over the clause and the expressions before FROM.
    int apply(S& s)
    {
        if (endItem() != 0)
            return 1;
        if (list.concat(static_cast<Unit>(' ')) != 0 || expressions.concat(static_cast<Unit>(' ')) != 0)
            return 1;
        const KoSize orderEnd =
            s.forUpdatePosition != 0 && s.forUpdatePosition > orderStart ? s.forUpdatePosition : s.length;
        typename Wd::Sub orderPart(s.data + orderStart, orderEnd - orderStart);
        if (s.replaceSubString(orderPart, list.data, list.length) != 0)
            return 1;
        typename Wd::Sub at(s.data + fromPosition, 0);
        return s.replaceSubString(at, expressions.data, expressions.length) != 0 ? 1 : 0;
    }
};

// The tokens of a text after those the caller read ahead (ahead[0..aheadCount),
// taken first); see scanSqlOf.
template <class S>
int scanTokensOf(S& s, typename Width<S>::Scanner& sc, std::uint32_t flags, std::uint16_t* addedColumns,
                 const typename Width<S>::Token* ahead, int aheadCount)
{
    typedef Width<S> Wd;
    static constexpr auto kCurrentOf = phrase<typename Wd::Unit>("WHERE CURRENT OF");
    const bool collect = (flags & KO_SCAN_MARKERS) != 0;
    const bool rewrite = (flags & KO_SCAN_ORDER_BY) != 0 && s.verb == KO_VERB_SELECT;
    if (collect) {
        s.markers.shrink(0);
        s.selectListMarkers = 0;
    }

    typename Wd::Token t;
    SelectScan sel;
    OrderByRewrite<S> order(s);
    int aheadNext = 0;

    for (;;) {
        if (aheadNext < aheadCount) {
            t = ahead[aheadNext++];
            if (t.kind == KO_TOKEN_END)
                break;
        } else if (sc.getToken(t, KO_SEARCH_HASHWORD) == KO_TOKEN_END) {
            break;
        }
        if (s.verb == KO_VERB_SELECT) {
            if (!sel.startPrevious && is(t, "WITH")) {
                s.withSeen = 1;
                typename Wd::Token body;
                readWithClause(sc, &body);
                if (collect && body.kind != KO_TOKEN_END) {
                    typename Wd::Scanner inner(body.data, body.length);
                    Wd::prepare(s, inner);
                    typename Wd::Token m;
                    while (inner.getToken(m, KO_SEARCH_HASHWORD) != KO_TOKEN_END)
                        if (isUnit(m, '?') && s.markers.add(body.position + m.position) != 0)
                            return 1;
                }
                if (sc.getToken(t, KO_SEARCH_HASHWORD) == KO_TOKEN_END)
                    break;
            }
            if (is(t, "START")) {
                sel.startPrevious = true;
                continue;
            }
            sel.startPrevious = false;
            if (noteSelectWord(s, sc, t, sel))
                return 0;
        }

        bool marker = false;
        if (collect && isUnit(t, '?')) {
            if (s.markers.add(t.position) != 0)
                return 1;
            if (s.verb == KO_VERB_SELECT && !sel.fromForCount)
                ++s.selectListMarkers;
            marker = true;
        }
        if (!(rewrite || (flags & KO_SCAN_ORDER_BY) || ((flags & KO_SCAN_CURRENT_OF) && isWord(t)) || marker))
            continue;
        if (is(t, "INTO"))
            Wd::noteInto(s);
        if ((s.verb == KO_VERB_UPDATE || s.verb == KO_VERB_DELETE) && is(t, "WHERE")
            && sc.isEqualCi(t, kCurrentOf.text))
            return readCurrentOf(s, sc, t);
        if (rewrite && order.note(sc, t) != 0)
            return 1;
    }

    if (!rewrite || !order.applies())
        return 0;
    if (order.apply(s) != 0)
        return 1;
    if (addedColumns != nullptr)
        *addedColumns = static_cast<std::uint16_t>(order.items + 1);
    // The expressions moved into the select list, with any markers in them.
    return collect ? collectMarkersOf(s) : 0;
}

template <class S>
int scanSqlOf(S& s, std::uint32_t flags, std::uint16_t* addedColumns)
{
    typedef Width<S> Wd;
    if (addedColumns != nullptr)
        *addedColumns = 0;
    typename Wd::Scanner sc(s.data, s.length);
    Wd::prepare(s, sc);
    if (s.verb != KO_VERB_NONE || (flags & KO_SCAN_ORDER_BY) != 0) {
        getVerbOf(s);
        if ((flags & KO_SCAN_VERB_CURRENT_OF) != 0 &&
            (s.verb == KO_VERB_SELECT || s.verb == KO_VERB_UPDATE || s.verb == KO_VERB_DELETE))
            flags |= KO_SCAN_CURRENT_OF;
        if ((flags & ~KO_SCAN_VERB_CURRENT_OF) == 0)
            return 0;
        return scanTokensOf(s, sc, flags, addedColumns, nullptr, 0);
    }
    // The verb's tokens are read once: the scan goes on after them.  Leading
    // parentheses are nothing to the scan without the ORDER BY rewrite.
    typename Wd::Token ahead[2];
    readVerbOf(s, sc, &ahead[0], &ahead[1]);
    if ((flags & KO_SCAN_VERB_CURRENT_OF) != 0 &&
        (s.verb == KO_VERB_SELECT || s.verb == KO_VERB_UPDATE || s.verb == KO_VERB_DELETE))
        flags |= KO_SCAN_CURRENT_OF;
    if ((flags & ~KO_SCAN_VERB_CURRENT_OF) == 0)
        return 0;
    // A WITH verb reads its clause from the scanner, which has moved past
    // the token after it: that text is scanned from its start.
    if (s.verb == KO_VERB_SELECT && is(ahead[0], "WITH")) {
        typename Wd::Scanner again(s.data, s.length);
        Wd::prepare(s, again);
        return scanTokensOf(s, again, flags, addedColumns, nullptr, 0);
    }
    const int aheadCount = ahead[0].kind == KO_TOKEN_END ? 1 : 2;
    return scanTokensOf(s, sc, flags, addedColumns, ahead, aheadCount);
}

template <class S>
int makeCopyOf(S& s)
{
    if (!s.isBorrowed())
        return 0;
    const auto* old = s.data;
    KoSize v = offsetOf(s.verbWord, old);
    KoSize o = offsetOf(s.objectWord, old);
    KoSize c = offsetOf(s.cursorName, old);
    if (s.initialize(s.callerText, s.length) != 0)
        return 1;
    if (v != kNone)
        s.verbWord.data = s.data + v;
    if (o != kNone)
        s.objectWord.data = s.data + o;
    if (c != kNone)
        s.cursorName.data = s.data + c;
    return 0;
}

template <class S>
void stripForUpdateOf(S& s)
{
    if (s.forUpdatePosition != 0 && s.forUpdatePosition <= s.length)
        s.length = static_cast<KoSize>(s.forUpdatePosition);
}

template <class S>
int addForUpdateOf(S& s)
{
    static constexpr auto kForUpdate = phrase<typename Width<S>::Unit>(" FOR UPDATE");
    if (makeCopyOf(s) != 0)
        return 1;
    s.forUpdatePosition = s.length;
    return s.concat(kForUpdate.text, kForUpdate.length);
}

template <class S>
int replaceSubStringOf(S& s, const typename Width<S>::Sub& part, const typename Width<S>::Unit* text,
                       KoSize newLength)
{
    typedef Width<S> Wd;
    KoSize start = offsetOf(part, s.data);
    if (start == kNone || start > s.length || part.length > s.length - start)
        return 0;  // not a view into this text
    if (makeCopyOf(s) != 0)
        return 1;
    KoSize v = offsetOf(s.verbWord, s.data);
    KoSize o = offsetOf(s.objectWord, s.data);
    KoSize c = offsetOf(s.cursorName, s.data);
    const KoSize end = start + part.length;
    typename Wd::Str copy;  // text may lie in this string
    Wd::adopt(s, copy);
    if (copy.initialize(text, newLength) != 0 || Wd::change(s, start, part.length, copy.data, newLength) != 0)
        return 1;
    const std::int64_t delta = static_cast<std::int64_t>(newLength) - static_cast<std::int64_t>(part.length);
    auto move = [&](typename Wd::Sub& view, KoSize off) {
        if (off == kNone)
            return;
        if (off == start && view.length == part.length) {
            Wd::setView(s, view, s.data + start, newLength);
            return;
        }
        if (off >= end && off != start)
            off = static_cast<KoSize>(static_cast<std::int64_t>(off) + delta);
        view.data = s.data + off;
    };
    move(s.verbWord, v);
    move(s.objectWord, o);
    move(s.cursorName, c);
    // An edit inside the CURRENT OF span (the cursor name) changes its length.
    if (s.currentOfPosition != 0 && start >= s.currentOfPosition && end <= s.currentOfPosition + s.currentOfLength)
        s.currentOfLength = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.currentOfLength) + delta);
    if (s.forUpdatePosition > start)
        s.forUpdatePosition = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.forUpdatePosition) + delta);
    if (s.currentOfPosition > start)
        s.currentOfPosition = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.currentOfPosition) + delta);
    // Markers after the span move with the text; none can lie inside it
    // without being replaced with it.
    KoSize kept = 0;
    for (KoSize i = 0; i < s.markers.getCount(); ++i) {
        KoSize m = s.markers.getAt(i);
        if (m >= start && m < end)
            continue;
        if (m >= end)
            m = static_cast<KoSize>(static_cast<std::int64_t>(m) + delta);
        s.markers.setAt(kept++, m);
    }
    if (kept < s.markers.getCount())
        s.markers.shrink(kept);
    return 0;
}

// What a scan found, carried from one object to another (of either width);
// map (null: offsets unchanged) takes each offset of from's text to one of
// to's text.
template <class To, class From>
int carryScan(To& to, const From& from, const KoArrayKOSSIZE_T* map)
{
    auto at = [map](std::uint64_t offset) -> KoSize {
        return map == nullptr ? static_cast<KoSize>(offset)
                              : BaseSqlStringW::convertOffset(*map, static_cast<KoSize>(offset));
    };
    to.verb = from.verb;
    to.markers.shrink(0);
    for (KoSize i = 0; i < from.markers.getCount(); ++i)
        if (to.markers.add(at(from.markers.getAt(i))) != 0)
            return 1;
    to.groupBySeen = from.groupBySeen;
    to.unionSeen = from.unionSeen;
    to.intersectSeen = from.intersectSeen;
    to.havingSeen = from.havingSeen;
    to.severalTables = from.severalTables;
    to.withSeen = from.withSeen;
    to.computeSeen = from.computeSeen;
    to.forUpdatePosition = at(from.forUpdatePosition);
    const std::uint64_t currentOfEnd = from.currentOfPosition + from.currentOfLength;
    to.currentOfPosition = at(from.currentOfPosition);
    to.currentOfLength = from.currentOfPosition == 0 && from.currentOfLength == 0
                             ? 0
                             : at(currentOfEnd) - static_cast<KoSize>(to.currentOfPosition);
    to.selectListMarkers = from.selectListMarkers;
    return 0;
}

// The views of from, at the mapped places in to's text.
template <class To, class From>
void carryViews(To& to, const From& from, const KoArrayKOSSIZE_T* map)
{
    typedef Width<To> Wd;
    auto carry = [&](typename Wd::Sub& view, const typename Width<From>::Sub& source) {
        KoSize startOff = offsetOf(source, from.data);
        if (startOff == kNone || startOff > from.length || source.length > from.length - startOff) {
            Wd::setView(to, view, nullptr, 0);
            return;
        }
        KoSize endOff = startOff + source.length;
        if (map != nullptr) {
            startOff = BaseSqlStringW::convertOffset(*map, startOff);
            endOff = BaseSqlStringW::convertOffset(*map, endOff);
        }
        Wd::setView(to, view, to.data + startOff, endOff - startOff);
    };
    carry(to.verbWord, from.verbWord);
    carry(to.objectWord, from.objectWord);
    carry(to.cursorName, from.cursorName);
    to.objectKind = from.objectKind;
}

template <class S>
int stripParamsOf(S& s, typename Width<S>::Str& out)
{
    typedef Width<S> Wd;
    static constexpr auto kWhere = Wd::whereFalse();
    static constexpr auto kWhereGroup = Wd::whereFalseGroup();
    typename Wd::Scanner sc(s.data, s.length);
    Wd::prepare(s, sc);
    typename Wd::Token t;
    KoSize cut = kNone;
    KoSize group = kNone;
    KoSize groupEnd = kNone;
    while (sc.getToken(t, KO_SEARCH_HASHWORD) != KO_TOKEN_END) {
        if (!isWord(t))
            continue;
        if (is(t, "GROUP")) {
            group = t.position;
            groupEnd = kNone;
        } else if (is(t, "WHERE") || is(t, "ORDER") || is(t, "HAVING") || is(t, "FOR") || is(t, "UNION")) {
            if (cut == kNone)
                cut = t.position;
            else if (group != kNone && t.position > group && groupEnd == kNone)
                groupEnd = t.position;
        }
    }
    // A GROUP BY before any cut word is cut too, and put back after the
    // condition, so that WHERE never follows GROUP BY.
    if (group != kNone && (cut == kNone || group < cut)) {
        groupEnd = cut;
        cut = group;
    }
    if (cut == kNone)
        cut = s.length;
    Wd::adopt(s, out);
    if (out.initialize(s.data, cut) != 0)
        return 1;
    if (group == kNone)
        return out.concat(kWhere.text, kWhere.length);
    if (out.concat(kWhereGroup.text, kWhereGroup.length) != 0)
        return 1;
    KoSize end = groupEnd == kNone ? s.length : groupEnd;
    return out.concat(s.data + group, end - group);
}

template <class S>
int paramSubstOf(S& s, typename Width<S>::Str& out, typename Width<S>::Formatter formatter, KoSize shift)
{
    typedef Width<S> Wd;
    Wd::adopt(s, out);
    if (out.initialize(static_cast<KoSize>(s.length + 1)) != 0)
        return 1;
    out.length = 0;
    typename Wd::Unit buffer[64];
    const KoSize room = sizeof(buffer) / sizeof(buffer[0]);
    KoSize copied = 0;
    KoSize number = 0;
    for (KoSize i = shift != 0 ? 1 : 0; i < s.markers.getCount(); ++i) {
        KoSize at = s.markers.getAt(i) + shift;
        // Only a marker that is still where it was recorded is replaced.
        if (at < copied || at >= s.length || s.data[at] != '?')
            continue;
        KoSize n = formatter(++number, buffer, room);
        if (n > room)
            n = room;
        if (out.concat(s.data + copied, at - copied) != 0 || out.concat(buffer, n) != 0)
            return 1;
        copied = at + 1;
    }
    return out.concat(s.data + copied, s.length - copied);
}

template <class S>
void setToUninitializedOf(S& s)
{
    typedef Width<S> Wd;
    if (s.isBorrowed()) {
        s.data = nullptr;
        s.capacity = 0;
        s.ownsBuf = 1;
    }
    s.length = 0;
    s.verb = KO_VERB_NONE;
    s.objectKind = KO_NOUN_NONE;
    Wd::setView(s, s.verbWord, nullptr, 0);
    Wd::setView(s, s.objectWord, nullptr, 0);
    Wd::setView(s, s.cursorName, nullptr, 0);
    s.markers.shrink(0);
    s.forUpdatePosition = s.currentOfPosition = s.currentOfLength = 0;
    s.groupBySeen = s.unionSeen = s.intersectSeen = s.havingSeen = s.severalTables = 0;
    s.withSeen = s.computeSeen = 0;
    Wd::clearOwnFlags(s);
    s.selectListMarkers = 0;
}

// ---- conversion between the widths ----

// The code page of the 8-bit side and the kind its text carries.
struct EightBitSide {
    std::int64_t codePage;
    koCPType kind;
};

EightBitSide eightBitSide(KoConvertContext* ctx)
{
    switch (ctx->getCodePageKind()) {
    case KO_CPKIND_UTF16:
        return {KO_PAGE_UTF16LE, KO_CP_UCS2};
    case KO_CPKIND_UTF8:
        return {KO_PAGE_UTF8, KO_CP_UTF8};
    default: {
        const std::int64_t cp = ctx->getAppCodePage();
        return {cp, cp == KO_PAGE_UTF8 ? KO_CP_UTF8 : KO_CP_LOCALE};
    }
    }
}

// A converter of the 8-bit side's code page from the context's cache, handed
// back when the object goes.
class CachedConverter {
public:
    CachedConverter(KoConvertContext* ctx, std::int64_t codePage) : cache_(ctx->getICUHandleCache()), id_(codePage)
    {
        if (cache_ != nullptr)
            conv_ = cache_->getHandleForKey(id_, &info_);
        else
            addOdbcError(ODBC_HY000);
        if (conv_ != nullptr)
            ucnv_reset(conv_);
    }
    ~CachedConverter()
    {
        if (conv_ != nullptr) {
            ucnv_reset(conv_);
            cache_->addAssoc(id_, conv_, info_);
        }
    }
    CachedConverter(const CachedConverter&) = delete;
    CachedConverter& operator=(const CachedConverter&) = delete;
    UConverter* get() const { return conv_; }

private:
    KoICUHandleCache* cache_;
    std::int64_t id_;
    UConverter* conv_ = nullptr;
    ICUSubstitutionErrorInfo* info_ = nullptr;
};

// Entry k: the offset in the converted text of source offset k (k up to the
// source's length); inside a character of several units, the negated offset
// just after its converted form.  A character's converted form runs from
// start to after; its first lead bytes are a shift back to the initial state
// of a stateful code page (ISO-2022-JP, HZ, UTF-7), so its offset is start +
// lead: a '?' after kana is found at the '?', not at the escape before it.
// total: the converted text's length, which bounds every entry.
int addCharacter(KoArrayKOSSIZE_T& map, KoSize start, KoSize lead, KoSize after, KoSize sourceUnits, KoSize total)
{
    if (after > total)
        after = total;
    KoSize at = start + lead;
    if (at > after)
        at = after;
    if (map.add(static_cast<std::int64_t>(at)) != 0)
        return 1;
    for (KoSize i = 1; i < sourceUnits; ++i)
        if (map.add(-static_cast<std::int64_t>(after)) != 0)
            return 1;
    return 0;
}

// The bytes of one character converted on its own, from the initial state
// and back to it; -1 when the code page cannot hold it.
std::int64_t bytesAlone(UConverter* conv, const UChar* text, int32_t units)
{
    char bytes[64];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(conv, bytes, static_cast<int32_t>(sizeof(bytes)), text, units, &status);
    return U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING ? -1 : n;
}

// UTF-16 source: each character's bytes through one converter that keeps its
// state from character to character, as the whole text's conversion does.
int mapFromUtf16(KoConvertContext* ctx, std::int64_t codePage, const KoWChar* text, KoSize units, KoSize total,
                 KoArrayKOSSIZE_T& map)
{
    CachedConverter stream(ctx, codePage);
    if (stream.get() == nullptr)
        return 1;
    CachedConverter alone(ctx, codePage);
    if (alone.get() == nullptr)
        return 1;
    KoSize position = 0;
    for (KoSize k = 0; k < units;) {
        KoSize size = 1;
        if (U16_IS_LEAD(text[k]) && k + 1 < units && U16_IS_TRAIL(text[k + 1]))
            size = 2;
        const UChar* source = reinterpret_cast<const UChar*>(text + k);
        char bytes[64];
        char* out = bytes;
        const UChar* in = source;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_fromUnicode(stream.get(), &out, bytes + sizeof(bytes), &in, source + size, nullptr, 0, &status);
        const KoSize produced = U_FAILURE(status) ? 1 : static_cast<KoSize>(out - bytes);
        const std::int64_t own = bytesAlone(alone.get(), source, static_cast<int32_t>(size));
        const KoSize lead = own >= 0 && static_cast<KoSize>(own) < produced ? produced - static_cast<KoSize>(own) : 0;
        if (addCharacter(map, position, lead, position + produced, size, total) != 0)
            return 1;
        position = position + produced < total ? position + produced : total;
        k += size;
    }
    return map.add(static_cast<std::int64_t>(total));
}

// 8-bit source: each character read by the 8-bit side's converter, which
// keeps its state; a shift sequence read with a character maps to the
// character's start, as its own first byte does.
int mapToUtf16(KoConvertContext* ctx, std::int64_t codePage, const unsigned char* text, KoSize bytes, KoSize total,
               KoArrayKOSSIZE_T& map)
{
    CachedConverter conv(ctx, codePage);
    if (conv.get() == nullptr)
        return 1;
    CachedConverter alone(ctx, codePage);
    if (alone.get() == nullptr)
        return 1;
    const char* source = reinterpret_cast<const char*>(text);
    const char* limit = source + bytes;
    KoSize position = 0;
    while (source < limit) {
        const char* before = source;
        UErrorCode status = U_ZERO_ERROR;
        const UChar32 c = ucnv_getNextUChar(conv.get(), &source, limit, &status);
        KoSize size = static_cast<KoSize>(source - before);
        // A shift sequence with no character after it decodes to nothing.
        KoSize target = status == U_INDEX_OUTOFBOUNDS_ERROR ? 0
                        : U_FAILURE(status)                  ? 1
                                                             : static_cast<KoSize>(U16_LENGTH(c));
        if (size == 0) {
            // A cut character at the end: the rest is one character.
            size = static_cast<KoSize>(limit - before);
            source = limit;
            target = 1;
        }
        KoSize lead = 0;
        if (!U_FAILURE(status)) {
            UChar units[2];
            int32_t n = 0;
            U16_APPEND_UNSAFE(units, n, c);
            const std::int64_t own = bytesAlone(alone.get(), units, n);
            if (own >= 0 && static_cast<KoSize>(own) < size)
                lead = size - static_cast<KoSize>(own);
        }
        const KoSize after = position + target < total ? position + target : total;
        for (KoSize i = 0; i < lead; ++i)
            if (map.add(static_cast<std::int64_t>(position)) != 0)
                return 1;
        if (addCharacter(map, position, 0, after, size - lead, total) != 0)
            return 1;
        position = after;
    }
    return map.add(static_cast<std::int64_t>(total));
}

} // namespace

// ---- BaseSqlStringW ----

BaseSqlStringW::BaseSqlStringW() : BaseInStringW(nullptr, 0) {}

BaseSqlStringW::BaseSqlStringW(const SQLWCHAR* text, std::int64_t units) : BaseInStringW(text, units) {}

BaseSqlStringW::~BaseSqlStringW() = default;

KoSqlVerb BaseSqlStringW::getVerb() { return getVerbOf(*this); }

bool BaseSqlStringW::readsOnly() const { return readsOnlyOf(*this); }

int BaseSqlStringW::scanSql(std::uint32_t flags, std::uint16_t* addedColumns)
{
    return scanSqlOf(*this, flags, addedColumns);
}

int BaseSqlStringW::makeCopy() { return makeCopyOf(*this); }

void BaseSqlStringW::stripForUpdate() { stripForUpdateOf(*this); }

int BaseSqlStringW::addForUpdate() { return addForUpdateOf(*this); }

int BaseSqlStringW::replaceSubString(const KoSubStringW& part, const KoWChar* text, KoSize newLength)
{
    return replaceSubStringOf(*this, part, text, newLength);
}

int BaseSqlStringW::copyConstruct(const BaseSqlStringW& other)
{
    if (initialize(other.data, other.length) != 0)
        return 1;
    if (carryScan(*this, other, nullptr) != 0)
        return 1;
    for (int q = 0; q < 3; ++q)
        quoteChars[q] = other.quoteChars[q];
    return 0;
}

int BaseSqlStringW::copyConstruct(const BaseSqlString& other, KoConvertContext* ctx)
{
    if (ctx == nullptr) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    const EightBitSide side = eightBitSide(ctx);
    KoWChar* wide = nullptr;
    std::uint64_t units = 0;
    if (convertToUTF16(ctx, side.codePage, other.data, static_cast<std::int64_t>(other.length), &wide, &units) != 0)
        return 1;
    const int copied = initialize(wide, static_cast<KoSize>(units));
    ramFreeC(wide);
    if (copied != 0)
        return 1;
    KoArrayKOSSIZE_T map;
    const bool sameLength = length == other.length;
    if (!sameLength && mapToUtf16(ctx, side.codePage, other.data, other.length, length, map) != 0)
        return 1;
    const KoArrayKOSSIZE_T* through = sameLength ? nullptr : &map;
    if (carryScan(*this, other, through) != 0)
        return 1;
    // INTO and EXCEPT, which 8-bit text does not record, stay as they were.
    carryViews(*this, other, through);
    for (int q = 0; q < 3; ++q)
        quoteChars[q] = other.quoteChars[q];
    return 0;
}

int BaseSqlStringW::stripParams(KoStringW& out) { return stripParamsOf(*this, out); }

int BaseSqlStringW::paramSubstFmtCnt(KoStringW& out, MarkerFormatter formatter, KoSize shift)
{
    return paramSubstOf(*this, out, formatter, shift);
}

void BaseSqlStringW::setToUninitialized() { setToUninitializedOf(*this); }

KoSize BaseSqlStringW::convertOffset(const KoArrayKOSSIZE_T& map, KoSize offset)
{
    if (offset >= map.getCount())
        return offset;
    std::int64_t v = map.getAt(offset);
    return static_cast<KoSize>(v < 0 ? -v : v);
}

// ---- BaseSqlString ----

BaseSqlString::BaseSqlString() : BaseInString(nullptr, 0, KO_CP_LOCALE) {}

BaseSqlString::BaseSqlString(koCPType kind) : BaseInString(nullptr, 0, kind) {}

BaseSqlString::BaseSqlString(const SQLCHAR* text, std::int64_t bytes, koCPType kind) : BaseInString(text, bytes, kind)
{
}

BaseSqlString::~BaseSqlString() = default;

KoSqlVerb BaseSqlString::getVerb() { return getVerbOf(*this); }

bool BaseSqlString::readsOnly() const { return readsOnlyOf(*this); }

int BaseSqlString::scanSql(std::uint32_t flags, std::uint16_t* addedColumns)
{
    return scanSqlOf(*this, flags, addedColumns);
}

int BaseSqlString::makeCopy() { return makeCopyOf(*this); }

void BaseSqlString::stripForUpdate() { stripForUpdateOf(*this); }

int BaseSqlString::addForUpdate() { return addForUpdateOf(*this); }

int BaseSqlString::replaceSubString(const KoSubString& part, const unsigned char* text, KoSize newLength)
{
    return replaceSubStringOf(*this, part, text, newLength);
}

int BaseSqlString::copyConstruct(const BaseSqlString& other)
{
    if (initialize(other.data, other.length, other.codePage) != 0)
        return 1;
    if (carryScan(*this, other, nullptr) != 0)
        return 1;
    for (int q = 0; q < 3; ++q)
        quoteChars[q] = other.quoteChars[q];
    return 0;
}

int BaseSqlString::copyConstruct(const BaseSqlStringW& other, KoConvertContext* ctx)
{
    if (ctx == nullptr) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    const EightBitSide side = eightBitSide(ctx);
    // Four bytes per unit hold a UTF-16 unit in most code pages; the shift
    // sequences of a stateful one (ISO-2022-JP, HZ, UTF-7) can need more, so
    // the room grows until the whole text fits.
    std::uint64_t bytes = 0;
    for (KoSize room = 4 * other.length + 4;; room *= 2) {
        if (initialize(room, side.kind) != 0)
            return 1;
        int truncated = 0;
        if (other.length != 0 && convertData(ctx, KO_PAGE_UTF16LE, reinterpret_cast<const unsigned char*>(other.data),
                                             2 * other.length, side.codePage, data, room, &bytes, &truncated, 0) != 0)
            return 1;
        if (truncated == 0)
            break;
        // No code page needs 16 bytes a unit: a cut beyond that is no lack of room.
        if (room > 16 * other.length + 64) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
    }
    length = initialLength = static_cast<KoSize>(bytes);
    KoArrayKOSSIZE_T map;
    const bool sameLength = length == other.length;
    if (!sameLength && mapFromUtf16(ctx, side.codePage, other.data, other.length, length, map) != 0)
        return 1;
    const KoArrayKOSSIZE_T* through = sameLength ? nullptr : &map;
    if (carryScan(*this, other, through) != 0)
        return 1;
    carryViews(*this, other, through);
    // 8-bit quote characters: an ASCII quote is the same byte in every code
    // page the scanner reads; any other stands for no quote.
    for (int q = 0; q < 3; ++q)
        quoteChars[q] = other.quoteChars[q] < 0x80 ? static_cast<unsigned char>(other.quoteChars[q]) : 0;
    return 0;
}

int BaseSqlString::stripParams(KoString& out) { return stripParamsOf(*this, out); }

int BaseSqlString::paramSubstFmtCnt(KoString& out, MarkerFormatter formatter, KoSize shift)
{
    return paramSubstOf(*this, out, formatter, shift);
}

void BaseSqlString::setToUninitialized() { setToUninitializedOf(*this); }

KoSize BaseSqlString::convertOffset(const KoArrayKOSSIZE_T& map, KoSize offset)
{
    return BaseSqlStringW::convertOffset(map, offset);
}
