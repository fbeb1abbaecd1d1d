// Outer-join escapes in the older join syntaxes: "(+)" marks, "*=" and the
// OUTER keyword.  Each round takes the first LEFT/RIGHT/FULL OUTER JOIN of the
// join text, turns it into a plain table list and moves its ON condition into
// the WHERE clause of the statement text after the escape.
#include <cstring>
#include <new>

#include "odbc/diag/baseerr.h"
#include "odbc/sqltext/escape.h"
#include "odbc/sqltext/sqlmsgno.h"

namespace {

enum TokenType { TK_WORD, TK_IDENT, TK_STRING, TK_NUMBER, TK_MARKER, TK_OP, TK_OPEN, TK_CLOSE, TK_OTHER };

struct Token {
    KoSize pos;
    KoSize len;
    TokenType type;
    long depth;  // parentheses open around the token (an opener counts outside itself)
    long nested; // escapes open around the token (their own opener and closer count inside)
    KoSize end() const { return pos + len; }
};

bool isBlankUnit(KoWChar u)
{
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == '\f' || u == '\v';
}

bool isWordUnit(KoWChar u)
{
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.'
           || u == '$' || u == '#' || u == '@' || u >= 0x80;
}

KoWChar upper(KoWChar u)
{
    return u >= 'a' && u <= 'z' ? static_cast<KoWChar>(u - 32) : u;
}

bool startsWith(const KoWChar* t, KoSize left, const char* s)
{
    KoSize n = std::strlen(s);
    if (left < n)
        return false;
    for (KoSize i = 0; i < n; ++i)
        if (t[i] != static_cast<KoWChar>(s[i]))
            return false;
    return true;
}

// Tokens of t, comments skipped.  The vendor escape's "--(*" and "*)--" are
// no parentheses.  Returns the token count; out holds at least n + 1 entries.
KoSize tokenize(const BaseEscapeConnection& conn, const KoWChar* t, KoSize n, Token* out)
{
    KoSize count = 0;
    long depth = 0;
    long nested = 0;
    KoSize i = 0;
    while (i < n) {
        KoWChar u = t[i];
        KoSize left = n - i;
        if (isBlankUnit(u)) {
            ++i;
            continue;
        }
        Token k{i, 1, TK_OTHER, depth, nested};
        if (startsWith(t + i, left, "--(*") || u == '{') {
            k.len = u == '{' ? 1 : 4;
            k.nested = ++nested;
        } else if (startsWith(t + i, left, "*)--") || u == '}') {
            k.len = u == '}' ? 1 : 4;
            if (nested > 0)
                --nested;
        } else if (startsWith(t + i, left, "--")) {
            while (i < n && t[i] != '\n')
                ++i;
            continue;
        } else if (startsWith(t + i, left, "/*")) {
            KoSize j = i + 2;
            while (j < n && !startsWith(t + j, n - j, "*/"))
                ++j;
            i = j < n ? j + 2 : n;
            continue;
        } else if (conn.isQuoteChar(u)) {
            KoSize j = i + 1;
            while (j < n && t[j] != u)
                ++j;
            k.len = (j < n ? j + 1 : n) - i;
            k.type = u == '\'' ? TK_STRING : TK_IDENT;
        } else if ((u >= '0' && u <= '9') || (u == '.' && left > 1 && t[i + 1] >= '0' && t[i + 1] <= '9')) {
            KoSize j = i;
            while (j < n && isWordUnit(t[j]))
                ++j;
            k.len = j - i;
            k.type = TK_NUMBER;
        } else if (isWordUnit(u)) {
            KoSize j = i;
            while (j < n && isWordUnit(t[j]))
                ++j;
            k.len = j - i;
            k.type = TK_WORD;
        } else if (u == '?') {
            k.type = TK_MARKER;
        } else if (u == '(') {
            k.type = TK_OPEN;
            ++depth;
        } else if (u == ')') {
            k.type = TK_CLOSE;
            k.depth = --depth;
        } else if (u == '=') {
            k.type = TK_OP;
        } else if (u == '<' || u == '>' || u == '!' || u == '^') {
            if (left > 1 && (t[i + 1] == '=' || (u == '<' && t[i + 1] == '>')))
                k.len = 2;
            if (k.len == 2 || u == '<' || u == '>')
                k.type = TK_OP;
        }
        // A qualified name written in parts ("t"."c", t.c) is one operand.
        if (count > 0 && k.nested == out[count - 1].nested && (k.type == TK_WORD || k.type == TK_IDENT) && out[count - 1].end() == k.pos
            && (out[count - 1].type == TK_WORD || out[count - 1].type == TK_IDENT)) {
            out[count - 1].len += k.len;
            out[count - 1].type = TK_WORD;
        } else {
            out[count++] = k;
        }
        i = k.end();
    }
    return count;
}

bool isWord(const KoWChar* t, const Token& k, const KoWChar* word, KoSize wordLength)
{
    if (k.type != TK_WORD || k.len != wordLength)
        return false;
    for (KoSize i = 0; i < wordLength; ++i)
        if (upper(t[k.pos + i]) != upper(word[i]))
            return false;
    return true;
}

bool isWord(const KoWChar* t, const Token& k, const char* word)
{
    KoWChar w[32];
    KoSize n = std::strlen(word);
    for (KoSize i = 0; i < n; ++i)
        w[i] = static_cast<KoWChar>(word[i]);
    return isWord(t, k, w, n);
}

// Whether the blank-separated words of phrase stand at tokens[i]; *count
// receives the number of tokens they take.
template <typename C>
bool matchPhrase(const KoWChar* t, const Token* k, KoSize count, KoSize i, const C* phrase, KoSize* taken)
{
    KoSize p = 0;
    KoSize used = 0;
    for (;;) {
        while (phrase[p] != 0 && isBlankUnit(phrase[p]))
            ++p;
        if (phrase[p] == 0)
            break;
        KoSize q = p;
        while (phrase[q] != 0 && !isBlankUnit(phrase[q]))
            ++q;
        KoWChar w[64];
        if (q - p > 64 || i + used >= count)
            return false;
        for (KoSize c = p; c < q; ++c)
            w[c - p] = static_cast<KoWChar>(phrase[c]);
        if (!isWord(t, k[i + used], w, q - p))
            return false;
        ++used;
        p = q;
    }
    *taken = used;
    return used > 0;
}

// The join kind whose words stand at tokens[i], or 0.
int joinAt(const KoWChar* t, const Token* k, KoSize count, KoSize i)
{
    if (i + 2 >= count || !isWord(t, k[i + 1], "OUTER") || !isWord(t, k[i + 2], "JOIN"))
        return 0;
    if (isWord(t, k[i], "LEFT"))
        return 1;
    if (isWord(t, k[i], "RIGHT"))
        return 2;
    if (isWord(t, k[i], "FULL"))
        return 3;
    return 0;
}

struct Piece {
    const KoWChar* data;
    KoSize length;
};

Piece trimmed(const KoWChar* t, KoSize from, KoSize to)
{
    while (from < to && isBlankUnit(t[from]))
        ++from;
    while (to > from && isBlankUnit(t[to - 1]))
        --to;
    return Piece{t + from, to - from};
}

int add(KoStringW& out, const char* s)
{
    KoWChar w[32];
    KoSize n = std::strlen(s);
    for (KoSize i = 0; i < n; ++i)
        w[i] = static_cast<KoWChar>(s[i]);
    return out.concat(w, n);
}

int add(KoStringW& out, const Piece& p)
{
    return p.length == 0 ? 0 : out.concat(p.data, p.length);
}

// Tokens of a text, freed with the object.
struct TokenList {
    Token* k = nullptr;
    KoSize count = 0;
    ~TokenList() { delete[] k; }
    int make(const BaseEscapeConnection& conn, const KoWChar* t, KoSize n)
    {
        k = new (std::nothrow) Token[n + 1];
        if (k == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        count = tokenize(conn, t, n, k);
        return 0;
    }
};

bool isLiteral(const Token& k)
{
    return k.type == TK_STRING || k.type == TK_NUMBER || k.type == TK_MARKER;
}

bool isOperand(const Token& k)
{
    return k.type == TK_WORD || k.type == TK_IDENT;
}

// Whether an OR stands outside every parenthesis of the text.
bool hasTopLevelOr(const KoWChar* t, const TokenList& list)
{
    for (KoSize i = 0; i < list.count; ++i)
        if (list.k[i].depth == 0 && isWord(t, list.k[i], "OR"))
            return true;
    return false;
}

bool isAnyWord(const KoWChar* t, const Token& k, const char* const* words)
{
    for (; *words != nullptr; ++words)
        if (isWord(t, k, *words))
            return true;
    return false;
}

const char* const kJoinWords[] = {"AS", "JOIN", "OUTER", "INNER", "CROSS", "LEFT", "RIGHT", "FULL", "ON", nullptr};
const char* const kConditionWords[] = {"AND", "OR", "NOT", "IS", "NULL", "LIKE", "IN", "BETWEEN", "ESCAPE",
                                       "EXISTS", "CASE", "WHEN", "THEN", "ELSE", "END", "TRUE", "FALSE", "DATE",
                                       "TIME", "TIMESTAMP", "INTERVAL", "CURRENT_DATE", "CURRENT_TIME",
                                       "CURRENT_TIMESTAMP", "SYSDATE", "USER", nullptr};

// Whether two spans name the same thing, letters compared without case.
bool sameName(const KoWChar* a, KoSize an, const KoWChar* b, KoSize bn)
{
    if (an != bn || an == 0)
        return false;
    for (KoSize i = 0; i < an; ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// The names by which the ON condition may qualify a column of the tables of
// the optional side: each table's name, its last part and its alias.  The
// ON conditions of joins nested in that side and derived tables' queries are
// no names.
struct OptionalNames {
    Piece* names = nullptr;
    KoSize count = 0;
    ~OptionalNames() { delete[] names; }

    int collect(const BaseEscapeConnection& conn, const KoWChar* t, KoSize n)
    {
        TokenList list;
        if (list.make(conn, t, n) != 0)
            return 1;
        // At most two names a token.
        names = new (std::nothrow) Piece[2 * list.count + 1];
        if (names == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        const Token* k = list.k;
        bool inOn = false;
        for (KoSize i = 0; i < list.count; ++i) {
            if (k[i].type == TK_OPEN && i + 1 < list.count
                && (isWord(t, k[i + 1], "SELECT") || isWord(t, k[i + 1], "WITH"))) {
                const long d = k[i].depth;
                while (i + 1 < list.count && !(k[i + 1].type == TK_CLOSE && k[i + 1].depth == d))
                    ++i;
                continue;
            }
            if (isWord(t, k[i], "ON"))
                inOn = true;
            else if (isWord(t, k[i], "JOIN") || k[i].type == TK_CLOSE || (k[i].type == TK_OTHER && t[k[i].pos] == ','))
                inOn = false;
            if (inOn || !isOperand(k[i]) || isAnyWord(t, k[i], kJoinWords))
                continue;
            keep(t + k[i].pos, k[i].len);
            KoSize dot = k[i].len;
            while (dot > 0 && t[k[i].pos + dot - 1] != '.')
                --dot;
            if (dot > 0)
                keep(t + k[i].pos + dot, k[i].len - dot);
        }
        return 0;
    }

    void keep(const KoWChar* p, KoSize len)
    {
        if (len != 0)
            names[count++] = Piece{p, len};
    }

    // Whether token k of text t is a column qualified by one of the names.
    bool qualifies(const KoWChar* t, const Token& k) const
    {
        KoSize dot = k.len;
        while (dot > 0 && t[k.pos + dot - 1] != '.')
            --dot;
        if (dot < 2)
            return false;
        for (KoSize i = 0; i < count; ++i)
            if (sameName(t + k.pos, dot - 1, names[i].data, names[i].length))
                return true;
        return false;
    }
};

} // namespace

// "(+)" after every column of the optional side's tables, wherever it stands
// in the condition (a function's argument too).  A column without a
// qualifier, or a condition that names none of those tables, cannot be
// marked: refused rather than run as an inner join.
int BaseEscapeConnection::markOptionalColumns(const KoWChar* cond, KoSize length, const KoWChar* optional,
                                              KoSize optionalLength, KoStringW& out)
{
    OptionalNames names;
    if (names.collect(*this, optional, optionalLength) != 0)
        return 1;
    TokenList list;
    if (list.make(*this, cond, length) != 0)
        return 1;
    const Token* k = list.k;
    KoSize copied = 0;
    bool marked = false;
    for (KoSize i = 0; i < list.count; ++i) {
        if (!isOperand(k[i]))
            continue;
        const bool escapeWord = i > 0 && k[i - 1].type == TK_OTHER && k[i - 1].nested == k[i].nested && k[i].nested > 0
                                && (cond[k[i - 1].pos] == '{' || k[i - 1].len == 4);
        const bool function = i + 1 < list.count && k[i + 1].type == TK_OPEN;
        if (escapeWord || function || isAnyWord(cond, k[i], kConditionWords))
            continue;
        if (!names.qualifies(cond, k[i])) {
            KoSize dot = k[i].len;
            while (dot > 0 && cond[k[i].pos + dot - 1] != '.')
                --dot;
            if (dot == 0) {
                addOdbcError(ODBC_42000, KO_MSG_ESC_OJ_UNMARKED);
                return 1;
            }
            continue;
        }
        if (out.concat(cond + copied, k[i].end() - copied) != 0 || add(out, "(+)") != 0)
            return 1;
        copied = k[i].end();
        marked = true;
    }
    if (!marked) {
        addOdbcError(ODBC_42000, KO_MSG_ESC_OJ_UNMARKED);
        return 1;
    }
    return out.concat(cond + copied, length - copied);
}

int BaseEscapeConnection::rewriteJoinCondition(const KoWChar* cond, KoSize length, int style, int joinKind,
                                               const KoWChar* optional, KoSize optionalLength, KoStringW& out)
{
    if (style == KO_OJ_STYLE_PLUS)
        return markOptionalColumns(cond, length, optional, optionalLength, out);
    TokenList list;
    if (list.make(*this, cond, length) != 0)
        return 1;
    const Token* k = list.k;
    KoSize copied = 0;
    bool marked = false;
    for (KoSize m = 0; m < list.count; ++m) {
        if (k[m].type != TK_OP || k[m].nested != 0)
            continue;
        if (style == KO_OJ_STYLE_ASTERISK) {
            if (k[m].len != 1)
                continue;  // only the equals sign takes the asterisk
            if (out.concat(cond + copied, k[m].pos - copied) != 0
                || add(out, joinKind == KO_JOIN_LEFT ? "*=" : joinKind == KO_JOIN_RIGHT ? "=*" : "*=*") != 0)
                return 1;
            copied = k[m].end();
            continue;
        }
        if (style != KO_OJ_STYLE_PLUS && style != KO_OJ_STYLE_PLUS_ONCE)
            break;
        if (style == KO_OJ_STYLE_PLUS_ONCE && marked)
            break;
        // The operand on the optional side: before the operator for a right
        // or full join, after it (up to AND, OR or the group's end) for a left one.
        KoSize last = list.count;
        if (joinKind != KO_JOIN_LEFT) {
            if (m > 0)
                last = m - 1;
        } else {
            KoSize e = m + 1;
            while (e < list.count && !(k[e].depth == k[m].depth && (isWord(cond, k[e], "AND") || isWord(cond, k[e], "OR")))
                   && !(k[e].type == TK_CLOSE && k[e].depth < k[m].depth) && k[e].type != TK_OP)
                ++e;
            if (e > m + 1 && (e - m - 1 > 1 || !isLiteral(k[m + 1])))
                last = e - 1;
        }
        if (last == list.count || !isOperand(k[last]))
            continue;
        if (out.concat(cond + copied, k[last].end() - copied) != 0 || add(out, "(+)") != 0)
            return 1;
        copied = k[last].end();
        marked = true;
    }
    // The one comparison that can take the marker names the optional side
    // inside an expression: without the marker the join would be inner.
    if (style == KO_OJ_STYLE_PLUS_ONCE && !marked) {
        addOdbcError(ODBC_42000, KO_MSG_ESC_OJ_UNMARKED);
        return 1;
    }
    return out.concat(cond + copied, length - copied);
}

int BaseEscapeConnection::placeJoinCondition(const KoStringW& condition, KoStringW& rest)
{
    static const char* const kStops[] = {"GROUP BY", "HAVING", "UNION", "ORDER BY", "FOR UPDATE"};
    const KoWChar* t = rest.data;
    TokenList list;
    if (list.make(*this, t, rest.length) != 0)
        return 1;
    const Token* k = list.k;
    KoSize where = list.count;
    KoSize stop = list.count;
    for (KoSize i = 0; i < list.count && stop == list.count; ++i) {
        if (k[i].type == TK_CLOSE && k[i].depth < 0) {
            stop = i;
            break;
        }
        if (k[i].depth != 0 || k[i].nested != 0)
            continue;
        KoSize taken = 0;
        for (const char* s : kStops)
            if (matchPhrase(t, k, list.count, i, s, &taken))
                stop = i;
        for (const KoWChar* const* e = whereEndKeywords; e != nullptr && *e != nullptr && **e != 0; ++e)
            if (matchPhrase(t, k, list.count, i, *e, &taken))
                stop = i;
        if (stop == list.count && where == list.count && isWord(t, k[i], "WHERE"))
            where = i;
    }
    const KoSize stopPos = stop == list.count ? rest.length : k[stop].pos;

    const Piece cond{condition.data, condition.length};
    KoStringW out;
    if (where != list.count) {
        Piece old = trimmed(t, k[where].end(), stopPos);
        // An OR in the moved condition would otherwise bind the old one too.
        TokenList condTokens;
        if (condTokens.make(*this, condition.data, condition.length) != 0)
            return 1;
        bool wrap = old.length > 0 && hasTopLevelOr(condition.data, condTokens);
        if (add(out, Piece{t, k[where].end()}) != 0 || add(out, " ") != 0 || (wrap && add(out, "(") != 0)
            || add(out, cond) != 0 || (wrap && add(out, ")") != 0))
            return 1;
        if (old.length > 0 && (add(out, " AND (") != 0 || add(out, old) != 0 || add(out, ")") != 0))
            return 1;
        // What follows the old condition stays as it was written.
        const KoSize from = old.length > 0 ? static_cast<KoSize>(old.data - t) + old.length : k[where].end();
        if (add(out, Piece{t + from, rest.length - from}) != 0)
            return 1;
        return rest.initialize(out.data, out.length);
    } else {
        Piece before = trimmed(t, 0, stopPos);
        if (before.length > 0 && isBlankUnit(t[0]) && add(out, " ") != 0)
            return 1;
        if (add(out, before) != 0 || add(out, " WHERE ") != 0 || add(out, cond) != 0)
            return 1;
    }
    if (stopPos < rest.length && (add(out, " ") != 0 || add(out, Piece{t + stopPos, rest.length - stopPos}) != 0))
        return 1;
    return rest.initialize(out.data, out.length);
}

int BaseEscapeConnection::findOuterJoin(const KoStringW& join, int* joinKind, KoSize* joinPosition, KoSize* count)
{
    *joinKind = 0;
    if (count != nullptr)
        *count = 0;
    const KoWChar* t = join.data;
    TokenList list;
    if (list.make(*this, t, join.length) != 0)
        return 1;
    // Joins inside a nested escape are left to that escape's own expansion.
    for (KoSize j = 0; j < list.count; ++j) {
        if (list.k[j].nested != 0)
            continue;
        const int kind = joinAt(t, list.k, list.count, j);
        if (kind == 0)
            continue;
        if (*joinKind == 0) {
            *joinKind = kind;
            *joinPosition = list.k[j].pos;
        }
        if (count == nullptr)
            return 0;
        ++*count;
    }
    return 0;
}

int BaseEscapeConnection::processOuterJoinEscape(KoStringW& join, KoStringW& rest, int style, int joinKind,
                                                 KoSize joinPosition)
{
    const KoWChar* t = join.data;
    TokenList list;
    if (list.make(*this, t, join.length) != 0)
        return 1;
    const Token* k = list.k;
    KoSize j = 0;
    while (j < list.count && !(k[j].pos == joinPosition && joinAt(t, k, list.count, j) == joinKind))
        ++j;
    if (j == list.count) {
        addOdbcError(ODBC_42000, KO_MSG_ESC_NO_JOIN);
        return 1;
    }
    const long d = k[j].depth;
    // The ON of this join: the ON words of joins nested on its right are
    // matched first.
    KoSize on = list.count;
    unsigned long pending = 0;
    for (KoSize i = j + 3; i < list.count; ++i) {
        if (k[i].type == TK_CLOSE && k[i].depth < d)
            break;
        if (k[i].depth != d || k[i].nested != 0)
            continue;
        if (joinAt(t, k, list.count, i) != 0) {
            ++pending;
            i += 2;
        } else if (isWord(t, k[i], "ON")) {
            if (pending == 0) {
                on = i;
                break;
            }
            --pending;
        }
    }
    if (on == list.count) {
        addOdbcError(ODBC_42000, KO_MSG_ESC_NO_ON);
        return 1;
    }
    // The condition runs to the next join of the same group, the group's
    // end or the end of the text.
    KoSize condEnd = on + 1;
    while (condEnd < list.count && !(k[condEnd].type == TK_CLOSE && k[condEnd].depth < d)
           && !(k[condEnd].depth == d && k[condEnd].nested == 0 && joinAt(t, k, list.count, condEnd) != 0))
        ++condEnd;
    const KoSize condEndPos = condEnd < list.count ? k[condEnd].pos : join.length;
    // The left side starts at the group that holds the join.
    KoSize groupStart = 0;
    for (KoSize i = j; i-- > 0;)
        if (k[i].type == TK_OPEN && k[i].depth == d - 1) {
            groupStart = k[i].end();
            break;
        }
    Piece prefix{t, groupStart};
    Piece left = trimmed(t, groupStart, k[j].pos);
    Piece right = trimmed(t, k[j + 2].end(), k[on].pos);
    Piece condition = trimmed(t, k[on].end(), condEndPos);
    Piece tail = trimmed(t, condEndPos, join.length);

    KoStringW cond;
    const Piece& optional = joinKind == KO_JOIN_LEFT ? right : left;
    if (rewriteJoinCondition(condition.data, condition.length, style, joinKind, optional.data, optional.length, cond)
        != 0)
        return 1;
    KoStringW out;
    int rc = add(out, prefix);
    if (style == KO_OJ_STYLE_OUTER && joinKind == KO_JOIN_RIGHT)
        rc |= add(out, right) | add(out, ", OUTER (") | add(out, left) | add(out, ")");
    else if (style == KO_OJ_STYLE_OUTER && joinKind == KO_JOIN_FULL)
        rc |= add(out, "OUTER (") | add(out, left) | add(out, "), OUTER (") | add(out, right) | add(out, ")");
    else if (style == KO_OJ_STYLE_OUTER)
        rc |= add(out, left) | add(out, ", OUTER (") | add(out, right) | add(out, ")");
    else
        rc |= add(out, left) | add(out, ", ") | add(out, right);
    if (tail.length > 0)
        rc |= add(out, (tail.data[0] == ')') ? "" : " ") | add(out, tail);
    if (rc != 0)
        return 1;
    if (placeJoinCondition(cond, rest) != 0)
        return 1;
    return join.initialize(out.data, out.length);
}

int BaseEscapeConnection::processOuterJoinEscape(KoReplaceStringW& output, KoSize length, int style)
{
    if (length > output.length)
        length = output.length;
    KoStringW join;
    KoStringW rest;
    if (join.initialize(output.data, length) != 0
        || rest.initialize(output.data + length, output.length - length) != 0)
        return 1;
    // Each round must remove at least one set of join words: a round that
    // leaves them all would be handed the same join again without end.
    KoSize left = 0;
    for (unsigned long round = 0;; ++round) {
        int joinKind = 0;
        KoSize joinPosition = 0;
        KoSize count = 0;
        if (findOuterJoin(join, &joinKind, &joinPosition, &count) != 0)
            return 1;
        if (joinKind == 0) {
            if (round == 0) {
                addOdbcError(ODBC_42000, KO_MSG_ESC_NO_JOIN);
                return 1;
            }
            break;
        }
        if (round > 0 && count >= left) {
            addOdbcError(ODBC_42000, KO_MSG_ESC_OJ_NO_PROGRESS);
            return 1;
        }
        left = count;
        if (joinKind == KO_JOIN_FULL && fullOuterJoin == 0) {
            addOdbcError(ODBC_42000, KO_MSG_ESC_FULL_JOIN);
            return 1;
        }
        if (processOuterJoinEscape(join, rest, style, joinKind, joinPosition) != 0)
            return 1;
        if (nestedJoinsInOneCall != 0)
            break;
    }
    output.drop(output.length);
    return output.concat(join.data, join.length) != 0 || output.concat(rest.data, rest.length) != 0 ? 1 : 0;
}
