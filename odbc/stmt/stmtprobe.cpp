// The column-size probe (quoted literals of an INSERT or UPDATE held against
// the lengths of their target columns before the server can truncate them)
// and the rewrite of long numeric literals in a select list.
#include "odbc/stmt/stmtprobe.h"

#include <cstring>
#include <new>

#include "core/ramgbvar.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/hiddenstmt.h"
#include "platform/koscanne.h"
#include "odbc/stmt/stmthooks.h"

// Both text checks run on the scanner's tokens and keep what they find as spans, offsets into the
// statement text, not copies. The size probe plans an INSERT or UPDATE, builds a SELECT with an
// empty result over the same columns, prepares it on a hidden statement and holds each quoted
// value against the described length. The numeric rewrite walks a select list, swaps long literals
// for a placeholder with a numbered alias and leaves one list node per item in prep_.
// KoRewrittenText::run drives the rewrite and owns the new text. Across these paths 0 means go on,
// whether or not a check applied, and 1 means failure.
const char KO_NUMERIC_ALIAS_STEM[] = "NXVOR_NUMERIC_ALIAS";
const char KO_NUMERIC_PLACEHOLDER[] = "101234567890123456.";

// Walks the list in a loop, so its length costs no stack. A node whose aliasText is still null may
// be passed too, as makeNode does when an alias copy fails.
void koFreeNumericAliases(KoNumericAlias* list)
{
    while (list != nullptr) {
        // The link has to be read before the node is deleted.
        KoNumericAlias* next = list->next;
        ramFreeC(list->itemText);
        ramFreeC(list->aliasText);
        delete list;
        list = next;
    }
}

namespace {

// A UTF-16 text that grows as it is written; ram functions, freed with it.
class WideText {
public:
    WideText() = default;
    // Not copyable, since two holders of the same data would both free it.
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;
    ~WideText() { ramFreeC(data); }

    // 0, or 1 with the memory error posted.
    int add(const KoWChar* units, KoSize n)
    {
        // Room is made before anything is written, so after a failure the old text and length
        // still stand. units must not point into data, which may be freed here.
        if (reserve(length + n) != 0)
            return 1;
        if (n != 0)
            std::memcpy(data + length, units, n * sizeof(KoWChar));
        length += n;
        data[length] = 0;
        return 0;
    }
    int add(const char* ascii)
    {
        const KoSize n = std::strlen(ascii);
        if (reserve(length + n) != 0)
            return 1;
        // Each byte is widened by way of unsigned char, so a byte above 127 would not become a
        // negative value.
        for (KoSize i = 0; i < n; ++i)
            data[length + i] = static_cast<unsigned char>(ascii[i]);
        length += n;
        data[length] = 0;
        return 0;
    }
    // The remainders come out lowest digit first, so they are turned round before being added: 407
    // gives 7, 0, 4 and then "407". The do loop makes 0 yield "0" and not an empty text.
    int addNumber(unsigned long value)
    {
        // A 64-bit value has at most 20 digits, so 24 leaves room for the terminator.
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        char text[24];
        for (int i = 0; i < n; ++i)
            text[i] = digits[n - 1 - i];
        text[n] = 0;
        return add(text);
    }

    KoWChar* data = nullptr;
    KoSize length = 0;

private:
    // Makes room for units plus a terminator, which is why the test is "less than" capacity: with
    // 64 units allocated a text of 63 fits, and one of 64 doubles the buffer to 128. The first
    // call allocates even for 0 units, so data is not null after a successful add.
    int reserve(KoSize units)
    {
        if (data != nullptr && units < capacity)
            return 0;
        KoSize wanted = capacity < 64 ? 64 : capacity;
        while (wanted <= units)
            wanted *= 2;
        auto* grown = static_cast<KoWChar*>(ramAlloc(wanted * sizeof(KoWChar)));
        if (grown == nullptr)
            return 1;
        if (length != 0)
            std::memcpy(grown, data, length * sizeof(KoWChar));
        grown[length] = 0;
        // The old buffer goes only after its units have been copied and the new one is known to
        // exist.
        ramFreeC(data);
        data = grown;
        capacity = wanted;
        return 0;
    }

    KoSize capacity = 0;
};

// A part of a text: start and length in units.
struct Span {
    KoSize start = 0;
    KoSize length = 0;
    KoSize index = 0;  // a value's place in its row
};

// Stands for "no position yet"; 0 would not do, because it is a real offset.
constexpr KoSize kUnset = ~static_cast<KoSize>(0);

// A list of spans that grows; ram functions.
class SpanList {
public:
    SpanList() = default;
    SpanList(const SpanList&) = delete;
    SpanList& operator=(const SpanList&) = delete;
    ~SpanList() { ramFreeC(items); }

    // The end is exclusive. A failed growth leaves the existing spans as they were.
    int add(KoSize start, KoSize end, KoSize index = 0)
    {
        if (count == capacity) {
            const KoSize wanted = capacity == 0 ? 8 : capacity * 2;
            // Raw memory without constructors is enough here, because the three fields of a span
            // are set below before count includes it.
            auto* grown = static_cast<Span*>(ramAlloc(wanted * sizeof(Span)));
            if (grown == nullptr)
                return 1;
            if (count != 0)
                std::memcpy(grown, items, count * sizeof(Span));
            ramFreeC(items);
            items = grown;
            capacity = wanted;
        }
        items[count].start = start;
        // An end at or before start gives an empty span; without the test the unsigned subtraction
        // would wrap to a huge length.
        items[count].length = end > start ? end - start : 0;
        items[count].index = index;
        ++count;
        return 0;
    }

    Span* items = nullptr;
    KoSize count = 0;

private:
    KoSize capacity = 0;
};

// Only a plain word token can match, so a quoted name such as "VALUES" is not taken for the
// keyword.
bool isWord(KoScannerW& scanner, KoTokenW& token, const char* word)
{
    if (token.kind != KO_TOKEN_WORD)
        return false;
    // Holds words of up to 15 characters plus the terminator; a longer one would be compared by
    // its first 15 only. The longest word used in this code is "statistics", with 10.
    KoWChar wide[16];
    KoSize n = 0;
    for (; word[n] != 0 && n + 1 < sizeof wide / sizeof wide[0]; ++n)
        wide[n] = static_cast<unsigned char>(word[n]);
    wide[n] = 0;
    return scanner.isEqualCi(token, wide, static_cast<unsigned long>(n)) != 0;
}

// The offset just after the token, counted from the start of the text given to that scanner and
// not from the start of the statement.
KoSize tokenEnd(const KoTokenW& token) { return token.position + token.length; }

KoScannerW* newScanner(KoScannerW& scanner, const KoWChar* text, KoSize length)
{
    scanner.setScanString(text, static_cast<unsigned long>(length));
    scanner.skipComments = 1;
    return &scanner;
}

// ---- column-size probe ----

// The comma-separated parts of text[from, to), commas inside parentheses
// or quotes not counting; each part trimmed to its tokens.
int splitAtCommas(const KoWChar* text, KoSize from, KoSize to, SpanList* parts)
{
    // This scanner starts at from, so its positions are relative and from is added back when a
    // part is stored.
    KoScannerW scanner;
    newScanner(scanner, text + from, to - from);
    KoTokenW token;
    long depth = 0;
    KoSize first = 0;
    KoSize last = 0;
    // Restarts at 0 on every call. That lets each row of a multi-row VALUES list count its values
    // from the first column again.
    KoSize index = 0;
    bool any = false;
    for (;;) {
        scanner.getToken(token);
        const bool end = token.kind == KO_TOKEN_END;
        // The end of the text closes a part just as a comma does, so n commas give n + 1 parts.
        // For 1, (2,3), 'a,b' the parts are 1 and (2,3) and 'a,b' with the indexes 0, 1 and 2.
        if (end || (depth == 0 && token.kind == ',')) {
            // A part without tokens is still added, with length 0, so that the values after it
            // keep their column numbers.
            if (parts->add(from + first, from + (any ? last : first), index++) != 0)
                return 1;
            if (end)
                return 0;
            any = false;
            continue;
        }
        if (token.kind == '(')
            ++depth;
        else if (token.kind == ')' && depth > 0)
            --depth;
        // first is fixed by the first token of a part while last moves with each one, which drops
        // the blanks at both ends.
        if (!any)
            first = token.position;
        any = true;
        last = tokenEnd(token);
    }
}

// The text between the parenthesis at open (already read) and its partner:
// *inside gets the span, the scanner stands after the partner.  false when
// the text ends first.
bool readGroup(KoScannerW& scanner, KoSize open, Span* inside)
{
    KoTokenW token;
    // Starts at 1 because the caller has already read the opening parenthesis.
    long depth = 1;
    for (;;) {
        scanner.getToken(token);
        if (token.kind == KO_TOKEN_END || token.kind == KO_TOKEN_UNCLOSED)
            return false;
        if (token.kind == '(')
            ++depth;
        else if (token.kind == ')' && --depth == 0) {
            // The span leaves out both parentheses. It uses the scanner's own offsets, so it fits
            // the whole statement only if the scanner was set on the whole statement.
            inside->start = open;
            inside->length = token.position - open;
            return true;
        }
    }
}

// Characters of a quoted literal's value: the quotes off, a doubled quote
// and a surrogate pair each counted once.
KoSize literalCharacters(const KoWChar* text, KoSize length)
{
    KoSize n = 0;
    // Runs from after the opening quote to before the closing one. For 'it''s', 7 units long, it
    // counts i, t, the doubled quote and s, so 4.
    for (KoSize i = 1; i + 1 < length; ++i) {
        // The i + 2 < length test keeps the closing quote from being taken as the second half of a
        // pair.
        if (text[i] == '\'' && i + 2 < length && text[i + 1] == '\'')
            ++i;
        else if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 2 < length && text[i + 1] >= 0xDC00 &&
                 text[i + 1] <= 0xDFFF)
            ++i;
        ++n;
    }
    return n;
}

// Other types, numbers and dates among them, are left out of the length check. The types -97 to
// -95 count only when graphic is set.
bool isCheckedType(SQLSMALLINT type, bool graphic)
{
    switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY: return true;
    default: return graphic && type >= -97 && type <= -95;
    }
}

void postInvalidSql()
{
    // The error is posted first, since the text is appended to the last error.
    addOdbcError(ODBC_HY000);
    KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>("Invalid SQL String"));
}

// A table text made only of names, dots and quoted names.
bool isTableName(const KoWChar* text, KoSize start, KoSize length)
{
    // Only the kinds of token are tested, not their order, so a name followed by a correlation
    // name passes, while a parenthesis or a comma fails. An empty text fails as well.
    KoScannerW scanner;
    newScanner(scanner, text + start, length);
    KoTokenW token;
    bool any = false;
    for (;;) {
        scanner.getToken(token);
        if (token.kind == KO_TOKEN_END)
            return any;
        if (token.kind != KO_TOKEN_WORD && token.kind != KO_TOKEN_QUOTED && token.kind != '.')
            return false;
        any = true;
    }
}

// What the probe needs of an INSERT or UPDATE text.
struct ProbePlan {
    // The spans point into the statement text, which must stay in place until the probe query is
    // built and the values are compared.
    Span table;
    Span columns;          // the column list; empty: every column
    SpanList columnParts;  // UPDATE: the assigned columns
    SpanList values;       // the values in the order of the columns
};

// INSERT: 0 with *applies set when the text has a VALUES list; 1 posted.
int planInsert(const KoWChar* text, KoScannerW& scanner, ProbePlan* plan, bool* applies)
{
    KoTokenW token;
    scanner.getToken(token);
    // INTO is optional here: without it the token already read starts the table name.
    if (isWord(scanner, token, "INTO"))
        scanner.getToken(token);
    if (token.kind == KO_TOKEN_END) {
        postInvalidSql();
        return 1;
    }
    const KoSize start = token.position;
    KoSize end = start;
    // The table ends at the column list or, without one, at VALUES. end follows the last token
    // taken, so trailing blanks stay out of the span.
    while (token.kind != KO_TOKEN_END && token.kind != '(' && !isWord(scanner, token, "VALUES")) {
        end = tokenEnd(token);
        scanner.getToken(token);
    }
    // Reached when "(" or VALUES comes where the table name is expected.
    if (end == start) {
        postInvalidSql();
        return 1;
    }
    plan->table.start = start;
    plan->table.length = end - start;
    if (token.kind == '(') {
        if (!readGroup(scanner, tokenEnd(token), &plan->columns))
            return 0;
        scanner.getToken(token);
    }
    // An INSERT fed by a SELECT leaves here with *applies unset, and so does a target that is not
    // a plain name; the statement goes on without the probe.
    if (!isWord(scanner, token, "VALUES") || !isTableName(text, start, end - start))
        return 0;
    // Every row of the VALUES list, each value in column order.
    for (;;) {
        // *applies is set only after the last row was read whole. The early returns in this loop
        // may leave values in the plan, which the caller then ignores.
        scanner.getToken(token);
        if (token.kind != '(')
            return 0;
        Span row;
        if (!readGroup(scanner, tokenEnd(token), &row))
            return 0;
        if (splitAtCommas(text, row.start, row.start + row.length, &plan->values) != 0)
            return 1;
        scanner.getToken(token);
        if (token.kind != ',')
            break;
    }
    *applies = true;
    return 0;
}

// UPDATE: the table up to SET, the assignments up to WHERE split outside
// parentheses; 0 with *applies set, or 1 posted.
int planUpdate(const KoWChar* text, KoScannerW& scanner, ProbePlan* plan, bool* applies)
{
    KoTokenW token;
    scanner.getToken(token);
    // UPDATE STATISTICS is a statement of its own, with no SET list to check.
    if (isWord(scanner, token, "statistics") || token.kind == KO_TOKEN_END)
        return 0;
    const KoSize start = token.position;
    KoSize end = start;
    while (token.kind != KO_TOKEN_END && !isWord(scanner, token, "SET")) {
        end = tokenEnd(token);
        scanner.getToken(token);
    }
    // Unlike planInsert, a text that does not fit posts no error here; the probe simply does not
    // apply.
    if (token.kind == KO_TOKEN_END || end == start || !isTableName(text, start, end - start))
        return 0;
    plan->table.start = start;
    plan->table.length = end - start;
    const KoSize from = tokenEnd(token);
    KoSize to = from;
    long depth = 0;
    // WHERE ends the list only outside parentheses. In SET A = (SELECT B FROM U WHERE C = 1), D =
    // 'x' WHERE E = 2 the inner WHERE is passed over, and both assignments are found.
    for (;;) {
        scanner.getToken(token);
        if (token.kind == KO_TOKEN_END || (depth == 0 && isWord(scanner, token, "WHERE")))
            break;
        if (token.kind == '(')
            ++depth;
        else if (token.kind == ')' && depth > 0)
            --depth;
        to = tokenEnd(token);
    }
    SpanList assignments;
    if (splitAtCommas(text, from, to, &assignments) != 0)
        return 1;
    for (KoSize i = 0; i < assignments.count; ++i) {
        const Span a = assignments.items[i];
        KoScannerW part;
        // Each assignment gets its own scanner, so the token positions below are relative to
        // a.start.
        newScanner(part, text + a.start, a.length);
        KoTokenW t;
        KoSize columnEnd = 0;
        bool any = false;
        for (;;) {
            part.getToken(t);
            if (t.kind == KO_TOKEN_END || t.kind == '=')
                break;
            // A row of columns or anything but a name: not for this check.
            if (t.kind != KO_TOKEN_WORD && t.kind != KO_TOKEN_QUOTED && t.kind != '.')
                return 0;
            any = true;
            columnEnd = tokenEnd(t);
        }
        // One assignment that is not "name = value" takes the whole statement out of the check.
        if (t.kind != '=' || !any)
            return 0;
        part.getToken(t);
        // With nothing after the equals sign the value becomes an empty span, which the comparison
        // skips.
        const KoSize valueStart = t.kind == KO_TOKEN_END ? a.length : t.position;
        // The column has to be added before the value: the value's index is the column count less
        // one. For SET A = 1, B = 'xy' the value 'xy' gets index 1, the second column of the probe
        // query.
        if (plan->columnParts.add(a.start, a.start + columnEnd) != 0 ||
            plan->values.add(a.start + valueStart, a.start + a.length, plan->columnParts.count - 1) != 0)
            return 1;
    }
    *applies = assignments.count != 0;
    return 0;
}

// The probe query of a plan; 0, or 1 posted.
int buildProbeQuery(const KoWChar* text, const ProbePlan& plan, WideText* query)
{
    // The select list keeps the order of the values, which ties the i-th result column to index i.
    // SET A = 1, B = 'x' on table T gives SELECT A,B FROM T WHERE 0=1, and an INSERT without a
    // column list selects * instead.
    if (plan.columnParts.count != 0) {
        if (query->add("SELECT") != 0 || query->add(" ") != 0)
            return 1;
        for (KoSize i = 0; i < plan.columnParts.count; ++i) {
            const Span c = plan.columnParts.items[i];
            if ((i != 0 && query->add(",") != 0) || query->add(text + c.start, c.length) != 0)
                return 1;
        }
        if (query->add(" ") != 0 || query->add("FROM") != 0 || query->add(" ") != 0)
            return 1;
    } else if (plan.columns.length != 0) {
        if (query->add("SELECT") != 0 || query->add(" ") != 0 ||
            query->add(text + plan.columns.start, plan.columns.length) != 0 || query->add(" ") != 0 ||
            query->add("FROM") != 0 || query->add(" ") != 0)
            return 1;
    } else if (query->add("SELECT * FROM ") != 0) {
        return 1;
    }
    // Always an empty result: the probe only wants the description.
    return query->add(text + plan.table.start, plan.table.length) != 0 || query->add(" WHERE 0=1 ") != 0 ? 1 : 0;
}

// ---- numeric-precision rewrite ----

// One select-list item as the rewrite sees it.
struct Item {
    // The offsets in an item count from the start of the whole statement; classifyItem converts
    // its own relative ones.
    KoSize start = 0;  // first token
    KoSize end = 0;    // after the last token
    // A candidate literal: its span, whether parenthesised, and what follows.
    bool literal = false;
    bool parenthesised = false;
    Span number;            // the literal, sign included
    bool trailing = false;  // anything but AS alias after the literal
    bool hadAs = false;
    Span alias;
};

bool isNumberToken(const KoTokenW& token)
{
    return token.kind == KO_TOKEN_NUMBER || token.kind == KO_TOKEN_DECIMAL_END;
}

// Reads the literal of an item from token on: signs, then a number.
// false when the tokens are no literal.
bool readLiteral(KoScannerW& scanner, KoTokenW& token, Span* literal)
{
    // The span starts at the first sign, so blanks between a sign and its digits belong to the
    // literal. On false the signs have already been read from the scanner.
    const KoSize start = token.position;
    while (token.kind == '+' || token.kind == '-')
        scanner.getToken(token);
    if (!isNumberToken(token))
        return false;
    literal->start = start;
    literal->length = tokenEnd(token) - start;
    return true;
}

// Classifies the item text[item->start, item->end).
void classifyItem(const KoWChar* text, Item* item)
{
    KoScannerW scanner;
    newScanner(scanner, text + item->start, item->end - item->start);
    KoTokenW token;
    scanner.getToken(token);
    // An end token may have no data, so its length is tested before the first unit is read.
    const KoWChar first = token.length != 0 ? token.data[0] : 0;
    Span number;
    if (token.kind == '(') {
        scanner.getToken(token);
        if (!readLiteral(scanner, token, &number))
            return;
        scanner.getToken(token);
        // Only one pair of parentheses around a lone literal counts. (1+2) and ((5)) leave literal
        // false.
        if (token.kind != ')')
            return;
        item->parenthesised = true;
    } else if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.') {
        if (!readLiteral(scanner, token, &number))
            return;
    } else {
        return;
    }
    item->literal = true;
    item->number.start = item->start + number.start;
    item->number.length = number.length;
    scanner.getToken(token);
    if (token.kind == KO_TOKEN_END)
        return;
    // The alias must be the item's last token. 123 AS N is accepted, while 123 + A, 123 N and 123
    // AS N X are marked as trailing.
    if (isWord(scanner, token, "AS")) {
        KoTokenW alias;
        scanner.getToken(alias);
        scanner.getToken(token);
        if ((alias.kind == KO_TOKEN_WORD || alias.kind == KO_TOKEN_QUOTED) && token.kind == KO_TOKEN_END) {
            item->hadAs = true;
            item->alias.start = item->start + alias.position;
            item->alias.length = alias.length;
            return;
        }
    }
    item->trailing = true;
}

// Characters that a replaced literal may hold.
bool isLiteralText(const KoWChar* text, KoSize length)
{
    // Blanks and line ends are allowed because they may stand between sign and digits. An exponent
    // is not, so 1E30 is never replaced.
    for (KoSize i = 0; i < length; ++i) {
        const KoWChar c = text[i];
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ' ' || c == '\r' || c == '\n'))
            return false;
    }
    return true;
}

KoSize trimmedLength(const KoWChar* text, KoSize length)
{
    while (length > 0 && text[length - 1] == ' ')
        --length;
    return length;
}

// A node of the alias list for item at position; null after a memory error.
KoNumericAlias* makeNode(const KoWChar* text, const Item& item, bool replaced, std::int32_t position)
{
    // The nothrow form returns null and posts nothing itself, hence the explicit memory error
    // below.
    auto* node = new (std::nothrow) KoNumericAlias();
    if (node == nullptr) {
        KoErrorKeeper::addMemoryError();
        return nullptr;
    }
    // The copies make the node independent of the application's text, which it may outlive in
    // prep_.
    node->itemText = ramAllocStrW(text + item.start, static_cast<long>(item.end - item.start));
    if (node->itemText == nullptr) {
        delete node;
        return nullptr;
    }
    if (item.hadAs) {
        node->aliasText = ramAllocStrW(text + item.alias.start, static_cast<long>(item.alias.length));
        if (node->aliasText == nullptr) {
            // next is still null at this point, so this frees just this node together with its
            // item text.
            koFreeNumericAliases(node);
            return nullptr;
        }
    }
    node->hadAs = item.hadAs ? 1 : 0;
    // A node for an item left alone keeps the -1 defaults, which tell it apart from a replaced
    // one.
    if (replaced) {
        std::int32_t digits = 0;
        std::int32_t scale = 0;
        bool point = false;
        // Signs and blanks are skipped and leading zeros count as digits. -12345678901234567890.25
        // gives digits 22, scale 2 and a literalLength of 24.
        for (KoSize i = 0; i < item.number.length; ++i) {
            const KoWChar c = text[item.number.start + i];
            if (c == '.')
                point = true;
            else if (c >= '0' && c <= '9') {
                ++digits;
                if (point)
                    ++scale;
            }
        }
        node->digits = digits;
        node->scale = scale;
        node->literalLength = static_cast<std::int64_t>(item.number.length);
        node->position = position;
    }
    return node;
}

} // namespace

int BaseStatement::parseSQLForNumericPrecisionGreaterThan38(const KoWChar* text, KoSize length, KoWChar** output,
                                                              KoSize* capacity, std::uint32_t* unchanged)
{
    *unchanged = 1;
    // The list of an earlier text is dropped before anything is tested, so no return path leaves
    // aliases that belong to another statement.
    koFreeNumericAliases(prep_.numericAliasList);
    prep_.numericAliasList = nullptr;
    if (text == nullptr)
        return 0;
    KoScannerW scanner;
    newScanner(scanner, text, length);
    KoTokenW token;
    scanner.getToken(token);
    if (!isWord(scanner, token, "SELECT"))
        return 0;

    // Replaces everything up to the first token after SELECT; the copying starts at that token.
    WideText out;
    if (out.add("select ") != 0)
        return 1;
    KoNumericAlias* list = nullptr;
    // Points at the link to fill next, so nodes are appended in select-list order without a
    // special case for the first.
    KoNumericAlias** tail = &list;
    KoSize copyFrom = kUnset;
    bool replacedAny = false;
    std::int32_t position = 0;
    long depth = 0;
    Item item;
    bool inItem = false;
    bool atFrom = false;
    int failed = 0;
    bool gaveUp = false;
    for (;;) {
        scanner.getToken(token);
        const bool end = token.kind == KO_TOKEN_END;
        // A FROM inside parentheses, as in a scalar subselect, does not end the select list.
        atFrom = !end && depth == 0 && isWord(scanner, token, "FROM");
        const bool separator = !end && depth == 0 && token.kind == ',';
        if (end || atFrom || separator) {
            if (inItem) {
                classifyItem(text, &item);
                // The limit is more than 19 units with sign and point counted, whatever the
                // method's name says. 1234567890123456789 stays, but with a minus sign in front it
                // has 20 units and is replaced.
                const bool candidate = item.literal && isLiteralText(text + item.number.start, item.number.length) &&
                                       trimmedLength(text + item.number.start, item.number.length) > 19;
                // A long literal inside a larger expression cannot be swapped without changing the
                // result, so the whole text is left as it is.
                if (candidate && item.trailing) {
                    gaveUp = true;
                    break;
                }
                // Items that stay as they are get a node too, so the list has one entry for each
                // item up to FROM.
                KoNumericAlias* node = makeNode(text, item, candidate, position);
                if (node == nullptr) {
                    failed = 1;
                    break;
                }
                *tail = node;
                tail = &node->next;
                // SELECT 12345678901234567890 AS N, B FROM T becomes select 101234567890123456. AS
                // NXVOR_NUMERIC_ALIAS0 , B FROM T. The application's alias N is not written; it
                // survives only in the node.
                if (candidate) {
                    // The text before the item as it stands, then the item anew.
                    if (out.add(text + copyFrom, item.start - copyFrom) != 0 ||
                        (item.parenthesised && out.add("(") != 0) || out.add(KO_NUMERIC_PLACEHOLDER) != 0 ||
                        (item.parenthesised && out.add(") ") != 0) || out.add(" AS ") != 0 ||
                        out.add(KO_NUMERIC_ALIAS_STEM) != 0 || out.addNumber(static_cast<unsigned long>(position)) != 0 ||
                        out.add(" ") != 0) {
                        failed = 1;
                        break;
                    }
                    // Copying goes on at the separator, which skips the old literal and its alias.
                    copyFrom = end ? length : token.position;
                    replacedAny = true;
                }
                ++position;
            }
            inItem = false;
            if (end || atFrom)
                break;
            continue;
        }
        // Set once, by the first token after SELECT. An item can only exist after this, so a
        // replacement never sees kUnset.
        if (copyFrom == kUnset)
            copyFrom = token.position;
        if (!inItem) {
            item = Item();
            item.start = token.position;
            inItem = true;
        }
        item.end = tokenEnd(token);
        if (token.kind == '(')
            ++depth;
        else if (token.kind == ')' && depth > 0)
            --depth;
    }
    // Giving up is no failure: failed is still 0 and *unchanged still 1, so the caller keeps the
    // original text.
    if (failed != 0 || gaveUp || !replacedAny) {
        koFreeNumericAliases(list);
        return failed;
    }
    // From FROM on, and what stood between the last item and it, unchanged.
    if (out.add(text + copyFrom, length - copyFrom) != 0) {
        koFreeNumericAliases(list);
        return 1;
    }
    // Twice the input is not always enough. Ten literals of 20 digits parted by bare commas make
    // 216 units, so a capacity of 433, while the rewritten text needs 457 with its terminator.
    if (out.length + 1 > *capacity) {
        auto* grown = static_cast<KoWChar*>(ramAlloc((out.length + 1) * sizeof(KoWChar)));
        if (grown == nullptr) {
            koFreeNumericAliases(list);
            return 1;
        }
        // Freed only once the new buffer exists, so after a failure *output is still valid for the
        // caller to free.
        ramFreeC(*output);
        *output = grown;
        *capacity = out.length + 1;
    }
    std::memcpy(*output, out.data, out.length * sizeof(KoWChar));
    // Zeroing the rest terminates the text, and run finds the new length by that first zero.
    std::memset(*output + out.length, 0, (*capacity - out.length) * sizeof(KoWChar));
    // The list is handed over after the last step that can fail; until then each exit has to free
    // it.
    prep_.numericAliasList = list;
    *unchanged = 0;
    return 0;
}

int BaseStatement::notTruncateOversizedColumnValuesW()
{
    if (prep_.savedSql1 == nullptr || prep_.savedSql2 <= 0)
        return 0;
    const KoWChar* text = prep_.savedSql1;
    const KoSize length = static_cast<KoSize>(prep_.savedSql2);
    KoScannerW scanner;
    newScanner(scanner, text, length);
    KoTokenW token;
    scanner.getToken(token);
    ProbePlan plan;
    bool applies = false;
    if (isWord(scanner, token, "INSERT")) {
        if (planInsert(text, scanner, &plan, &applies) != 0)
            return 1;
    } else if (isWord(scanner, token, "UPDATE")) {
        if (planUpdate(text, scanner, &plan, &applies) != 0)
            return 1;
    }
    // Statements other than INSERT and UPDATE end here as well, since neither planner has set
    // applies.
    if (!applies)
        return 0;
    // Without a quoted literal there is nothing to hold against a column.
    bool quoted = false;
    // The length is tested first, because an empty span may start at the very end of the text.
    for (KoSize i = 0; i < plan.values.count && !quoted; ++i)
        quoted = plan.values.items[i].length != 0 && text[plan.values.items[i].start] == '\'';
    // Leaving here spares the hidden statement and its prepare when no value could be checked
    // anyway.
    if (!quoted)
        return 0;

    WideText query;
    if (buildProbeQuery(text, plan, &query) != 0)
        return 1;
    HiddenStatement probe;
    if (probe.make(this, false) != 0)
        return 1;
    BaseStatement* p = probe.statement;
    BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(query.data), static_cast<std::int64_t>(query.length));
    p->execKind = KO_EXEC_DIRECT;
    if (p->prepare(&sql) != 0)
        return 1;
    p->execKind = KO_EXEC_DIRECT;
    p->moveState(KO_STMT_PREPARED);
    p->describeFlags |= KO_DESCR_FRESHLY_PREPARED;
    // If the prepare brought no column description, the query is executed to get one; WHERE 0=1
    // keeps that from returning rows.
    if (p->prepFindings().numResultCols == 0) {
        KoExecSets sets;
        if (p->hooks->executePreparedStmt(&sets) != 0)
            return 1;
        if ((p->describeFlags & KO_DESCR_DESCRIBED) == 0 && p->hooks->calcNumResultCols() != 0)
            return 1;
    }
    const std::uint32_t columns = p->prepFindings().numResultCols;
    if (columns == 0)
        return 0;
    const bool graphic = execCaps.graphicAsCharacter != 0;
    // The i-th value of a row goes to column i, while there are columns.
    for (KoSize i = 0; i < plan.values.count; ++i) {
        const Span v = plan.values.items[i];
        // Surplus values, empty parts and values that do not begin with a quote, such as numbers,
        // parameter markers or function calls, are not compared.
        if (v.index >= static_cast<KoSize>(columns) || v.length == 0 || text[v.start] != '\'')
            continue;
        // Descriptor records count from 1, so index 0 belongs to column 1.
        const std::uint32_t column = static_cast<std::uint32_t>(v.index + 1);
        KoScannerW valueScanner;
        newScanner(valueScanner, text + v.start, v.length);
        KoTokenW literal;
        valueScanner.getToken(literal);
        // A leading quote alone is not enough; the scanner must also have read a complete quoted
        // token.
        if (literal.kind != KO_TOKEN_QUOTED)
            continue;
        const BaseRecord* rec = p->ird->getRecord(column);
        if (rec == nullptr || !isCheckedType(rec->type, graphic) || rec->length <= 0)
            continue;
        // A value that exactly fills the column passes: 'it''s' counts 4 and fits a length of 4,
        // but against 3 it posts 22001. The first value that is too long ends the check.
        if (literalCharacters(literal.data, literal.length) > static_cast<KoSize>(rec->length)) {
            addOdbcError(ODBC_22001);
            return 1;
        }
    }
    return 0;
}

// Callers must be done with text before the holder goes out of scope.
KoRewrittenText::~KoRewrittenText() { ramFreeC(text); }

int KoRewrittenText::run(BaseStatement* statement, const KoWChar* source, std::int64_t* units)
{
    if (statement->execCaps.rewriteNumeric == 0)
        return 0;
    const KoSize n = static_cast<KoSize>(*units);
    // A first guess at the size; the rewrite may put a larger buffer in its place, which is why
    // buffer and capacity are passed by address.
    KoSize capacity = 2 * n + 1;
    auto* buffer = static_cast<KoWChar*>(ramAlloc(capacity * sizeof(KoWChar)));
    if (buffer == nullptr)
        return 1;
    std::memset(buffer, 0, capacity * sizeof(KoWChar));
    std::uint32_t unchanged = 1;
    if (statement->parseSQLForNumericPrecisionGreaterThan38(source, n, &buffer, &capacity, &unchanged) != 0) {
        // buffer is whichever allocation is current after the call, so one free is right even if
        // the rewrite has exchanged it.
        ramFreeC(buffer);
        return 1;
    }
    // text stays null and *units untouched, which tells the caller to go on with its own text.
    if (unchanged != 0) {
        ramFreeC(buffer);
        return 0;
    }
    std::int64_t length = 0;
    while (static_cast<KoSize>(length) < capacity && buffer[length] != 0)
        ++length;
    // From here on the holder owns the buffer and its destructor frees it.
    text = buffer;
    *units = length;
    return 0;
}
