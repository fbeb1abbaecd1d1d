#include "odbc/sqltext/sqlstr.h"

#include <cstring>

#include "odbc/diag/baseerr.h"
#include "odbc/sqltext/sqlmsgno.h"

namespace {

const KoSize kNone = ~static_cast<KoSize>(0);

const KoWChar* W(const char16_t* s)
{
    return reinterpret_cast<const KoWChar*>(s);
}

KoWChar upperAscii(KoWChar u)
{
    return u >= 'a' && u <= 'z' ? static_cast<KoWChar>(u - 32) : u;
}

bool isWord(const KoTokenW& t)
{
    return t.kind == KO_TOKEN_WORD || t.kind == KO_TOKEN_HASHWORD;
}

bool is(const KoTokenW& t, const char* word)
{
    if (!isWord(t))
        return false;
    KoSize n = std::strlen(word);
    if (t.length != n)
        return false;
    for (KoSize i = 0; i < n; ++i)
        if (upperAscii(t.data[i]) != static_cast<KoWChar>(word[i]))
            return false;
    return true;
}

bool isUnit(const KoTokenW& t, KoWChar u)
{
    return t.length == 1 && t.data[0] == u && t.kind != KO_TOKEN_QUOTED && t.kind != KO_TOKEN_UNCLOSED
           && !isWord(t);
}

// Offset of a view into text, or kNone for an empty view.
KoSize offsetOf(const KoSubStringW& view, const KoWChar* text)
{
    return view.data == nullptr || text == nullptr ? kNone : static_cast<KoSize>(view.data - text);
}

} // namespace

BaseSqlStringW::BaseSqlStringW() : BaseInStringW(nullptr, 0) {}

BaseSqlStringW::BaseSqlStringW(const SQLWCHAR* text, std::int64_t units) : BaseInStringW(text, units) {}

BaseSqlStringW::~BaseSqlStringW() = default;

void BaseSqlStringW::prepareScanner(KoScannerW& sc) const
{
    for (int q = 0; q < 3; ++q)
        sc.quoteChars[q] = quoteChars[q];
    sc.bracketIdentifiers = bracketQuoting != 0 ? 1 : 0;
    sc.skipComments = 1;
}

KoSqlVerb BaseSqlStringW::getVerb()
{
    if (verb != KO_VERB_NONE)
        return verb;
    KoScannerW sc(data, length);
    prepareScanner(sc);
    KoTokenW t;
    int kind;
    do
        kind = sc.getToken(t, KO_SEARCH_HASHWORD);
    while (kind != KO_TOKEN_END && isUnit(t, '('));

    static const struct {
        const char* word;
        KoSqlVerb verb;
    } verbs[] = {{"SELECT", KO_VERB_SELECT}, {"INSERT", KO_VERB_INSERT}, {"UPDATE", KO_VERB_UPDATE},
                 {"DELETE", KO_VERB_DELETE}, {"CREATE", KO_VERB_CREATE}, {"ALTER", KO_VERB_ALTER},
                 {"DROP", KO_VERB_DROP},     {"GRANT", KO_VERB_GRANT},   {"REVOKE", KO_VERB_REVOKE},
                 {"WITH", KO_VERB_SELECT},   {"XQUERY", KO_VERB_XQUERY}};
    if (kind != KO_TOKEN_END && isWord(t)) {
        verbWord.initialize(t.data, t.length);
        verb = KO_VERB_OTHER;
        for (const auto& v : verbs)
            if (is(t, v.word)) {
                verb = v.verb;
                break;
            }
    } else {
        verb = KO_VERB_NO_WORD;
    }

    kind = sc.getToken(t, KO_SEARCH_HASHWORD);
    if (kind != KO_TOKEN_END && isWord(t)) {
        objectWord.initialize(t.data, t.length);
        objectKind = is(t, "TABLE") ? KO_NOUN_TABLE
                     : is(t, "INDEX") ? KO_NOUN_INDEX
                     : is(t, "VIEW") ? KO_NOUN_VIEW
                     : is(t, "SYNONYM") ? KO_NOUN_SYNONYM
                                        : KO_NOUN_OTHER;
    } else {
        objectKind = KO_NOUN_NO_WORD;
    }
    return verb;
}

int BaseSqlStringW::collectMarkers()
{
    markers.shrink(0);
    selectListMarkers = 0;
    KoScannerW sc(data, length);
    prepareScanner(sc);
    KoTokenW t;
    bool from = false;
    while (sc.getToken(t, KO_SEARCH_HASHWORD) != KO_TOKEN_END) {
        if (is(t, "FROM"))
            from = true;
        else if (is(t, "UNION") || is(t, "INTERSECT"))
            from = false;
        if (!isUnit(t, '?'))
            continue;
        if (markers.add(t.position) != 0)
            return 1;
        if (verb == KO_VERB_SELECT && !from)
            ++selectListMarkers;
    }
    return 0;
}

namespace {

// "WITH name [(columns)] AS (body)": reads up to the body, one token with its
// parentheses, into *body.
void readWithClause(KoScannerW& sc, KoTokenW* body)
{
    KoTokenW part;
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
bool noteSelectWord(BaseSqlStringW& s, KoScannerW& sc, KoTokenW& t, SelectScan& sel)
{
    if (is(t, "FROM")) {
        sel.fromForCount = true;
        sel.fromSeen = true;
    } else if (sel.fromSeen && !sel.fromListEnded) {
        if (isUnit(t, ','))
            s.severalTables = 1;
        else if (is(t, "WHERE") || is(t, "ORDER") || is(t, "MINUS"))
            sel.fromListEnded = true;
    }
    if (is(t, "FOR") && sc.isEqualCi(t, W(u"FOR UPDATE"))) {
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
    } else if (is(t, "GROUP") && sc.isEqualCi(t, W(u"GROUP BY"))) {
        s.groupBySeen = 1;
        sel.fromListEnded = true;
    } else if (is(t, "COMPUTE")) {
        s.computeSeen = 1;
        sel.fromListEnded = true;
    } else if (is(t, "EXCEPT")) {
        s.exceptSeen = 1;
    }
    return false;
}

// t is WHERE of "WHERE CURRENT OF name": keeps the phrase's place and the
// cursor name.  1 after the error when the name is missing.
int readCurrentOf(BaseSqlStringW& s, KoScannerW& sc, const KoTokenW& t)
{
    s.currentOfPosition = t.position + 6;
    KoTokenW name;
    if (sc.getToken(name, KO_SEARCH_HASHWORD) == KO_TOKEN_END) {
        addOdbcError(ODBC_42000, KO_MSG_SQL_CURSOR_NAME);
        return 1;
    }
    s.cursorName.initialize(name.data, name.length);
    s.currentOfLength = name.position + name.length - s.currentOfPosition;
    // Only the named row may change: anything after the name but one ";"
    // (an OR, a second statement) would widen the change.
    KoTokenW rest;
    if (sc.getToken(rest, KO_SEARCH_HASHWORD) == KO_TOKEN_END)
        return 0;
    if (isUnit(rest, ';') && sc.getToken(rest, KO_SEARCH_HASHWORD) == KO_TOKEN_END)
        return 0;
    addOdbcError(ODBC_42000, KO_MSG_SQL_CURRENT_OF_REST);
    return 1;
}

// The ORDER BY of a SELECT rewritten by position: its expressions go to the
// end of the select list and the clause names them by number.
struct OrderByRewrite {
    KoSize selectCommas = 0;
    KoSize orderStart = 0;
    KoSize fromPosition = kNone;
    KoSize items = 0;
    bool itemDesc = false;  // DESC seen in the item being read
    const KoWChar* itemStart = nullptr;  // the item's text as written
    const KoWChar* itemEnd = nullptr;
    long depth = 0;         // parentheses open: a comma inside one parts no columns
    KoStringW expressions;  // ",expr1,expr2..."
    KoStringW list;         // " n1[ DESC],n2..." of the items ended so far

    // Takes one token of the statement.  0, or 1 out of memory.
    int note(KoScannerW& sc, KoTokenW& t)
    {
        const bool outside = depth == 0;
        if (isUnit(t, '('))
            ++depth;
        else if (isUnit(t, ')') && depth > 0)
            --depth;
        if (orderStart == 0) {
            if (is(t, "ORDER") && outside && sc.isEqualCi(t, W(u"ORDER BY"))) {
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
        if (expressions.concat(static_cast<KoWChar>(',')) != 0)
            return 1;
        if (itemStart != nullptr && expressions.concat(itemStart, static_cast<KoSize>(itemEnd - itemStart)) != 0)
            return 1;
        itemStart = itemEnd = nullptr;
        if (list.concat(items == 0 ? static_cast<KoWChar>(' ') : static_cast<KoWChar>(',')) != 0)
            return 1;
        if (list.concat(static_cast<unsigned long long>(selectCommas + 2 + items)) != 0)
            return 1;
        if (itemDesc && list.concat(W(u" DESC"), 5) != 0)
            return 1;
        itemDesc = false;
        return 0;
    }

    // The added columns are counted in 16 bits; a longer list is left as written.
    bool applies() const { return orderStart != 0 && fromPosition != kNone && items + 1 <= 0xFFFF; }

    // Writes " n1[ DESC],n2... " over the clause and the expressions before FROM.
    int apply(BaseSqlStringW& s)
    {
        if (endItem() != 0)
            return 1;
        if (list.concat(static_cast<KoWChar>(' ')) != 0 || expressions.concat(static_cast<KoWChar>(' ')) != 0)
            return 1;
        const KoSize orderEnd =
            s.forUpdatePosition != 0 && s.forUpdatePosition > orderStart ? s.forUpdatePosition : s.length;
        KoSubStringW orderPart(s.data + orderStart, orderEnd - orderStart);
        if (s.replaceSubString(orderPart, list.data, list.length) != 0)
            return 1;
        KoSubStringW at(s.data + fromPosition, 0);
        return s.replaceSubString(at, expressions.data, expressions.length) != 0 ? 1 : 0;
    }
};

} // namespace

int BaseSqlStringW::scanSql(std::uint32_t flags, std::uint16_t* addedColumns)
{
    if (addedColumns != nullptr)
        *addedColumns = 0;
    if (verb == KO_VERB_NONE)
        getVerb();
    const bool collect = (flags & KO_SCAN_MARKERS) != 0;
    const bool rewrite = (flags & KO_SCAN_ORDER_BY) != 0 && verb == KO_VERB_SELECT;
    if (collect) {
        markers.shrink(0);
        selectListMarkers = 0;
    }

    KoScannerW sc(data, length);
    prepareScanner(sc);
    KoTokenW t;
    SelectScan sel;
    OrderByRewrite order;

    for (;;) {
        if (sc.getToken(t, KO_SEARCH_HASHWORD) == KO_TOKEN_END)
            break;
        if (verb == KO_VERB_SELECT) {
            if (!sel.startPrevious && is(t, "WITH")) {
                withSeen = 1;
                KoTokenW body;
                readWithClause(sc, &body);
                if (collect && body.kind != KO_TOKEN_END) {
                    KoScannerW inner(body.data, body.length);
                    prepareScanner(inner);
                    KoTokenW m;
                    while (inner.getToken(m, KO_SEARCH_HASHWORD) != KO_TOKEN_END)
                        if (isUnit(m, '?') && markers.add(body.position + m.position) != 0)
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
            if (noteSelectWord(*this, sc, t, sel))
                return 0;
        }

        bool marker = false;
        if (collect && isUnit(t, '?')) {
            if (markers.add(t.position) != 0)
                return 1;
            if (verb == KO_VERB_SELECT && !sel.fromForCount)
                ++selectListMarkers;
            marker = true;
        }
        if (!(rewrite || (flags & KO_SCAN_ORDER_BY) || ((flags & KO_SCAN_CURRENT_OF) && isWord(t)) || marker))
            continue;
        if (is(t, "INTO"))
            intoSeen = 1;
        if ((verb == KO_VERB_UPDATE || verb == KO_VERB_DELETE) && is(t, "WHERE")
            && sc.isEqualCi(t, W(u"WHERE CURRENT OF")))
            return readCurrentOf(*this, sc, t);
        if (rewrite && order.note(sc, t) != 0)
            return 1;
    }

    if (!rewrite || !order.applies())
        return 0;
    if (order.apply(*this) != 0)
        return 1;
    if (addedColumns != nullptr)
        *addedColumns = static_cast<std::uint16_t>(order.items + 1);
    // The expressions moved into the select list, with any markers in them.
    return collect ? collectMarkers() : 0;
}

int BaseSqlStringW::makeCopy()
{
    if (!isBorrowed())
        return 0;
    const KoWChar* old = data;
    KoSize v = offsetOf(verbWord, old);
    KoSize o = offsetOf(objectWord, old);
    KoSize c = offsetOf(cursorName, old);
    if (initialize(callerText, length) != 0)
        return 1;
    if (v != kNone)
        verbWord.data = data + v;
    if (o != kNone)
        objectWord.data = data + o;
    if (c != kNone)
        cursorName.data = data + c;
    return 0;
}

void BaseSqlStringW::stripForUpdate()
{
    if (forUpdatePosition != 0 && forUpdatePosition <= length)
        length = static_cast<KoSize>(forUpdatePosition);
}

int BaseSqlStringW::addForUpdate()
{
    if (makeCopy() != 0)
        return 1;
    forUpdatePosition = length;
    return concat(W(u" FOR UPDATE"), 11);
}

int BaseSqlStringW::replaceSubString(const KoSubStringW& part, const KoWChar* text, KoSize newLength)
{
    KoSize start = offsetOf(part, data);
    if (start == kNone || start > length || part.length > length - start)
        return 0;  // not a view into this text
    if (makeCopy() != 0)
        return 1;
    KoSize v = offsetOf(verbWord, data);
    KoSize o = offsetOf(objectWord, data);
    KoSize c = offsetOf(cursorName, data);
    const KoSize end = start + part.length;
    KoStringW copy;  // text may lie in this string
    if (copy.initialize(text, newLength) != 0 || changeChars(start, part.length, copy.data, newLength) != 0)
        return 1;
    const std::int64_t delta = static_cast<std::int64_t>(newLength) - static_cast<std::int64_t>(part.length);
    auto move = [&](KoSubStringW& view, KoSize off) {
        if (off == kNone)
            return;
        if (off == start && view.length == part.length) {
            view.initialize(data + start, newLength);
            return;
        }
        if (off >= end && off != start)
            off = static_cast<KoSize>(static_cast<std::int64_t>(off) + delta);
        view.data = data + off;
    };
    move(verbWord, v);
    move(objectWord, o);
    move(cursorName, c);
    // An edit inside the CURRENT OF span (the cursor name) changes its length.
    if (currentOfPosition != 0 && start >= currentOfPosition && end <= currentOfPosition + currentOfLength)
        currentOfLength = static_cast<std::uint64_t>(static_cast<std::int64_t>(currentOfLength) + delta);
    if (forUpdatePosition > start)
        forUpdatePosition = static_cast<std::uint64_t>(static_cast<std::int64_t>(forUpdatePosition) + delta);
    if (currentOfPosition > start)
        currentOfPosition = static_cast<std::uint64_t>(static_cast<std::int64_t>(currentOfPosition) + delta);
    // Markers after the span move with the text; none can lie inside it
    // without being replaced with it.
    KoSize kept = 0;
    for (KoSize i = 0; i < markers.getCount(); ++i) {
        KoSize m = markers.getAt(i);
        if (m >= start && m < end)
            continue;
        if (m >= end)
            m = static_cast<KoSize>(static_cast<std::int64_t>(m) + delta);
        markers.setAt(kept++, m);
    }
    if (kept < markers.getCount())
        markers.shrink(kept);
    return 0;
}

int BaseSqlStringW::copyConstruct(const BaseSqlStringW& other)
{
    if (initialize(other.data, other.length) != 0)
        return 1;
    verb = other.verb;
    markers.shrink(0);
    for (KoSize i = 0; i < other.markers.getCount(); ++i)
        if (markers.add(other.markers.getAt(i)) != 0)
            return 1;
    groupBySeen = other.groupBySeen;
    unionSeen = other.unionSeen;
    intersectSeen = other.intersectSeen;
    havingSeen = other.havingSeen;
    severalTables = other.severalTables;
    withSeen = other.withSeen;
    computeSeen = other.computeSeen;
    forUpdatePosition = other.forUpdatePosition;
    currentOfPosition = other.currentOfPosition;
    currentOfLength = other.currentOfLength;
    selectListMarkers = other.selectListMarkers;
    for (int q = 0; q < 3; ++q)
        quoteChars[q] = other.quoteChars[q];
    return 0;
}

int BaseSqlStringW::stripParams(KoStringW& out)
{
    KoScannerW sc(data, length);
    prepareScanner(sc);
    KoTokenW t;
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
        cut = length;
    if (out.initialize(data, cut) != 0)
        return 1;
    if (group == kNone)
        return out.concat(W(u" WHERE 0=1"), 10);
    if (out.concat(W(u" WHERE 0=1 "), 11) != 0)
        return 1;
    KoSize end = groupEnd == kNone ? length : groupEnd;
    return out.concat(data + group, end - group);
}

int BaseSqlStringW::paramSubstFmtCnt(KoStringW& out, MarkerFormatter formatter, KoSize shift)
{
    if (out.initialize(static_cast<KoSize>(length + 1)) != 0)
        return 1;
    out.length = 0;
    KoWChar buffer[64];
    KoSize copied = 0;
    KoSize number = 0;
    for (KoSize i = shift != 0 ? 1 : 0; i < markers.getCount(); ++i) {
        KoSize at = markers.getAt(i) + shift;
        // Only a marker that is still where it was recorded is replaced.
        if (at < copied || at >= length || data[at] != '?')
            continue;
        KoSize n = formatter(++number, buffer, sizeof(buffer) / sizeof(buffer[0]));
        if (n > sizeof(buffer) / sizeof(buffer[0]))
            n = sizeof(buffer) / sizeof(buffer[0]);
        if (out.concat(data + copied, at - copied) != 0 || out.concat(buffer, n) != 0)
            return 1;
        copied = at + 1;
    }
    return out.concat(data + copied, length - copied);
}

void BaseSqlStringW::setToUninitialized()
{
    if (isBorrowed()) {
        data = nullptr;
        capacity = 0;
        ownsBuf = 1;
    }
    length = 0;
    verb = KO_VERB_NONE;
    objectKind = KO_NOUN_NONE;
    verbWord.initialize(nullptr, 0);
    objectWord.initialize(nullptr, 0);
    cursorName.initialize(nullptr, 0);
    markers.shrink(0);
    forUpdatePosition = currentOfPosition = currentOfLength = 0;
    groupBySeen = unionSeen = intersectSeen = havingSeen = severalTables = 0;
    withSeen = computeSeen = intoSeen = exceptSeen = 0;
    selectListMarkers = 0;
}

KoSize BaseSqlStringW::convertOffset(const KoArrayKOSSIZE_T& map, KoSize offset)
{
    if (offset >= map.getCount())
        return offset;
    std::int64_t v = map.getAt(offset);
    return static_cast<KoSize>(v < 0 ? -v : v);
}
