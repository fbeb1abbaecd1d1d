/*
 * Turns an INSERT with parameter markers into statements of many rows with the values written as
 * literals. parseSQL copies the text to UTF-8 and records segments as offsets into it: segment 0
 * runs through VALUES, later ones are items of the value list. writeData copies the constant
 * segments, puts literals in place of markers and sends the rows when the buffer is nearly full.
 * After the last row the caller must call flush, as complete rows may still wait. pendingLength
 * ties these steps together: it is the length of the text up to the last complete row, or kGaveUp.
 */
#include "odbc/sqltext/mrinsert.h"

#include <cstring>

#include <unicode/ustring.h>

#include "core/koerror.h"
#include "odbc/diag/baseerr.h"
#include "odbc/sqltext/sqlmsgno.h"
#include "platform/koscanne.h"

namespace {

bool isWord(const KoToken& t)
{
    return t.kind == KO_TOKEN_WORD;
}

// Only the token is folded, and only in ASCII, so word must be given in capitals: insert and
// Insert both match INSERT.
bool is(const KoToken& t, const char* word)
{
    KoSize n = std::strlen(word);
    if (!isWord(t) || t.length != n)
        return false;
    for (KoSize i = 0; i < n; ++i) {
        unsigned char c = t.data[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 32);
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

bool isUnit(const KoToken& t, unsigned char u)
{
    return t.length == 1 && t.data[0] == u && t.kind != KO_TOKEN_QUOTED && t.kind != KO_TOKEN_UNCLOSED;
}

bool isGroup(const KoToken& t)
{
    return t.kind == KO_TOKEN_QUOTED && t.length >= 2 && t.data[0] == '(';
}

bool isQuotedText(const KoToken& t)
{
    return t.kind == KO_TOKEN_QUOTED && t.length >= 2 && (t.data[0] == '\'' || t.data[0] == '"' || t.data[0] == '`');
}

// Offset in group of its first marker outside quoted text, 0 when none.
KoSize markerIn(const KoToken& group)
{
    // A group begins with "(", so a marker in it stands at 1 or later and 0 is free to mean none:
    // "(?)" gives 1.
    KoScanner inner(group.data, group.length, KO_CP_UTF8);
    inner.matchBraces = 1;
    KoToken m;
    while (inner.getToken(m, KO_SEARCH_ORDINARY) != KO_TOKEN_END)
        if (isUnit(m, '?'))
            return m.position;
    return 0;
}

// Reads the next token that is not a comment.
int nextToken(KoScanner& sc, KoToken& t)
{
    int kind;
    do
        kind = sc.getToken(t, KO_SEARCH_ORDINARY);
    while (kind == KO_TOKEN_COMMENT);
    return kind;
}

// Optional sign, digits with at most one point, optional exponent.
bool isNumber(const unsigned char* v, KoSize n)
{
    KoSize i = 0;
    if (i < n && (v[i] == '+' || v[i] == '-'))
        ++i;
    KoSize digits = 0;
    while (i < n && v[i] >= '0' && v[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < n && v[i] == '.') {
        ++i;
        while (i < n && v[i] >= '0' && v[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and an empty value
    // fail. The final test wants the whole value used up, so "1 2" stops at the blank and fails.
    if (digits == 0)
        return false;
    if (i < n && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < n && (v[i] == '+' || v[i] == '-'))
            ++i;
        KoSize exp = 0;
        while (i < n && v[i] >= '0' && v[i] <= '9') {
            ++i;
            ++exp;
        }
        if (exp == 0)
            return false;
    }
    return i == n;
}

bool isNumericType(int sqlType)
{
    return (sqlType >= 2 && sqlType <= 8) || sqlType == -6 || sqlType == -5;
}

int put(KoString& out, const char* text)
{
    return out.concat(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

} // namespace

void BaseMultiRowInsert::init(BaseMultiRowStatement* owner)
{
    reset();
    statement = owner;
}

// Output length 0 makes the next writeData prepare a new buffer, and pendingLength 0 also ends the
// given-up state. Complete rows not yet flushed are lost. The statement pointer and the UTF-8 copy
// stay.
void BaseMultiRowInsert::reset()
{
    segmentStart.shrink(0);
    segmentLength.shrink(0);
    segmentMarker.shrink(0);
    nextSegment = 0;
    output.length = 0;
    rowStart = 0;
    rowsInBatch = 0;
    rowItems = 0;
    parameters = 0;
    state = STATE_RESET;
    pendingLength = 0;
}

// Segment 0 never counts as a parameter. Later ones count when they are a lone "?" or hold a
// marker. A failed add can leave the three arrays at different lengths; parseSQL then calls
// parseFailed, which empties them.
int BaseMultiRowInsert::addSegment(KoSize start, KoSize length, KoSize marker)
{
    if (segmentStart.add(start) != 0 || segmentLength.add(length) != 0 || segmentMarker.add(marker) != 0)
        return 1;
    if (segmentStart.getCount() > 1 && (marker != 0 || (length == 1 && sql.data[start] == '?')))
        ++parameters;
    return 0;
}

// Returns 0 just as a successful parse does, so callers must look at the state: parseSQL begins
// with reset, and STATE_RESET makes writeData refuse.
int BaseMultiRowInsert::parseFailed(KoSize offset)
{
    failedAt = offset;
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    if (list == nullptr || !list->isExistingError())
        *addOdbcError(ODBC_HY000, KO_MSG_MULTIROW_PARSE) << static_cast<unsigned long long>(offset);
    segmentStart.shrink(0);
    segmentLength.shrink(0);
    segmentMarker.shrink(0);
    parameters = 0;
    return 0;
}

bool BaseMultiRowInsert::isSlot(KoSize i) const
{
    return segmentLength.getAt(i) == 1 && sql.data[segmentStart.getAt(i)] == '?' && segmentMarker.getAt(i) == 0;
}

int BaseMultiRowInsert::parseSQL(const BaseSqlStringW& text)
{
    reset();
    // UTF-8 copy: at most three bytes for each unit.
    KoSize room = 3 * text.length + 1;
    // ICU takes its lengths as int32_t, so a size beyond that range is refused before the casts
    // below.
    if (room > 0x7FFFFFFF)
        return parseFailed(0);
    if (sql.initialize(room, KO_CP_UTF8) != 0)
        return parseFailed(0);
    int32_t bytes = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(reinterpret_cast<char*>(sql.data), static_cast<int32_t>(room), &bytes,
                reinterpret_cast<const UChar*>(text.data), static_cast<int32_t>(text.length), &status);
    if (U_FAILURE(status))
        return parseFailed(0);
    sql.length = static_cast<KoSize>(bytes);

    KoScanner sc(sql.data, sql.length, KO_CP_UTF8);
    sc.matchBraces = 1;
    sc.matchParens = 1;
    sc.commentTokens = 1;
    KoToken t;
    if (nextToken(sc, t) == KO_TOKEN_END || !is(t, "INSERT"))
        return parseFailed(t.position);
    if (nextToken(sc, t) == KO_TOKEN_END || !is(t, "INTO"))
        return parseFailed(t.position);
    // The table name: a word, quoted text, or characters the locale does not
    // class as letters; never a group.
    if (nextToken(sc, t) == KO_TOKEN_END || t.kind == KO_TOKEN_UNCLOSED || isGroup(t) || isUnit(t, '(')
        || isUnit(t, ',') || is(t, "VALUES"))
        return parseFailed(t.position);
    tableStart = t.position;
    KoToken last = t;
    bool lastIsTable = true;
    for (;;) {
        if (nextToken(sc, t) == KO_TOKEN_END)
            return parseFailed(t.position);
        if (is(t, "VALUES"))
            break;
        last = t;
        lastIsTable = false;
    }
    const KoToken values = t;
    // The column list is a parenthesised group just before VALUES; a table
    // named in several tokens (schema.table) is no column list.
    if (!lastIsTable && isGroup(last)) {
        // In INSERT INTO t (a, b) VALUES (?, lower(?)) the table starts at 12, the column list at
        // 14 and VALUES at 21, so columnsLength is 7 and tableLength 2, until trimming the blanks
        // leaves 6 and 1.
        columnsStart = last.position;
        columnsLength = values.position - columnsStart;
        tableLength = last.position - tableStart;
    } else {
        columnsStart = columnsLength = 0;
        tableLength = values.position - tableStart;
    }
    while (tableLength > 0 && (sql.data[tableStart + tableLength - 1] == ' '
                               || sql.data[tableStart + tableLength - 1] == '\t'
                               || sql.data[tableStart + tableLength - 1] == '\n'
                               || sql.data[tableStart + tableLength - 1] == '\r'))
        --tableLength;
    while (columnsLength > 0 && (sql.data[columnsStart + columnsLength - 1] == ' '
                                 || sql.data[columnsStart + columnsLength - 1] == '\n'))
        --columnsLength;
    if (addSegment(0, values.position + values.length, 0) != 0)
        return parseFailed(values.position);

    // The list's own "(" must arrive as a lone token, or the whole list would be read as one
    // group. Matching is turned on again for the items, so that the comma in f(a, b) does not
    // split a value.
    sc.matchParens = 0;
    if (nextToken(sc, t) == KO_TOKEN_END || !isUnit(t, '('))
        return parseFailed(t.position);
    sc.matchParens = 1;

    bool expectValue = true;
    for (;;) {
        int kind = nextToken(sc, t);
        bool end = kind == KO_TOKEN_END;
        if (end || isUnit(t, ')'))
            break;
        if (!expectValue) {
            if (!isUnit(t, ','))
                return parseFailed(t.position);
            expectValue = true;
            continue;
        }
        KoSize start = t.position;
        if (isUnit(t, '?')) {
            if (addSegment(start, 1, 0) != 0)
                return parseFailed(start);
            expectValue = false;
            continue;
        }
        if (isQuotedText(t)) {
            if (addSegment(start, t.length, 0) != 0)
                return parseFailed(start);
            expectValue = false;
            continue;
        }
        if (is(t, "VALUES"))
            return parseFailed(start);
        if (isWord(t)) {
            KoToken group;
            int gk = sc.getToken(group, KO_SEARCH_ORDINARY);
            if (gk != KO_TOKEN_END && isGroup(group)) {
                KoSize inGroup = markerIn(group);
                // The marker is kept relative to the segment. In lower(?) from the example above,
                // the word starts at 32, its group at 37 and the marker stands 1 into the group:
                // 37 + 1 - 32 = 6.
                KoSize marker = inGroup == 0 ? 0 : group.position + inGroup - start;
                if (addSegment(start, group.position + group.length - start, marker) != 0)
                    return parseFailed(start);
                expectValue = false;
                continue;
            }
            sc.unGetToken(group);
        } else if (!(t.kind == KO_TOKEN_NUMBER || t.kind == KO_TOKEN_DECIMAL_END || isUnit(t, '+')
                     || isUnit(t, '-'))) {
            return parseFailed(start);
        }
        // An expression: up to the next comma, closing parenthesis or end.
        KoToken sep;
        int sk;
        do {
            sk = sc.getToken(sep, KO_SEARCH_ORDINARY);
            // A marker inside an expression has no value of its own to take.
            if (isUnit(sep, '?') || (isGroup(sep) && markerIn(sep) != 0))
                return parseFailed(sep.position);
        } while (sk != KO_TOKEN_END && !isUnit(sep, ',') && !isUnit(sep, ')'));
        // The separator is no part of the value, and blanks before it are cut. It is put back
        // below so that the outer loop sees the comma or the closing parenthesis itself.
        KoSize stop = sep.position;
        while (stop > start && (sql.data[stop - 1] == ' ' || sql.data[stop - 1] == '\t' || sql.data[stop - 1] == '\n'))
            --stop;
        if (addSegment(start, stop - start, 0) != 0)
            return parseFailed(start);
        sc.unGetToken(sep);
        expectValue = false;
    }
    // Nothing but comments may follow the list.
    KoToken rest;
    if (nextToken(sc, rest) != KO_TOKEN_END)
        return parseFailed(rest.position);
    state = STATE_PARSED;
    return 0;
}

bool BaseMultiRowInsert::containsScalarFunctions() const
{
    for (KoSize i = 1; i < segmentMarker.getCount(); ++i)
        if (segmentMarker.getAt(i) != 0)
            return true;
    return false;
}

int BaseMultiRowInsert::copySegment(KoSize i)
{
    return output.concat(sql.data + segmentStart.getAt(i), segmentLength.getAt(i));
}

// Sends only the complete rows; a row begun behind them is thrown away with the buffer, so this
// belongs between rows. If sending fails, the buffer and the counters stay as they were.
int BaseMultiRowInsert::flush()
{
    if (pendingLength == 0 || gaveUp())
        return 0;
    if (statement == nullptr || statement->executeMultiRow(output.data, pendingLength) != 0)
        return 1;
    output.length = 0;
    pendingLength = 0;
    rowsInBatch = 0;
    return 0;
}

// Sends the complete rows and starts a new buffer, carrying over the row in progress. It returns 0
// also when it gives up, so writeData asks gaveUp afterwards.
int BaseMultiRowInsert::makeRoom(KoSize need, bool begun)
{
    if (pendingLength == 0) {
        pendingLength = kGaveUp;  // not even one row fits
        return 0;
    }
    if (statement == nullptr || statement->executeMultiRow(output.data, pendingLength) != 0)
        return 1;
    setAlreadyExecuted(0);
    // The row begun so far moves behind segment 0 of a fresh buffer.
    KoString partial;
    // The copy is taken before output is emptied. rowStart lies behind any comma between rows, so
    // the carried row can follow segment 0 directly.
    if (begun && partial.initialize(output.data + rowStart, output.length - rowStart) != 0)
        return 1;
    output.length = 0;
    if (prepareOutput() != 0)
        return 1;
    batchSize = output.capacity;
    if (copyFirstSegment() != 0)
        return 1;
    rowStart = output.length;
    if (begun && output.concat(partial.data, partial.length) != 0)
        return 1;
    pendingLength = 0;
    rowsInBatch = 0;
    // A fresh buffer may still be too small for this row. The writer then gives up, although the
    // earlier rows have already been sent.
    if (batchSize < output.length + need)
        pendingLength = kGaveUp;
    return 0;
}

// Null comes first, then reformat, then the SQL type. What reformatData writes goes into the text
// without quotes or a number check, so an override must produce a finished literal.
int BaseMultiRowInsert::writeValue(unsigned parameter, int sqlType, const unsigned char* value, KoSize length,
                                   int isNull, int escapeStrings, int reformat)
{
    if (isNull)
        return put(output, "null");
    if (reformat) {
        KoString buffer;
        KoSize room = 2 * length + 64;
        if (buffer.initialize(room) != 0)
            return 1;
        KoSize written = 0;
        if (reformatData(parameter, value, length, buffer.data, room, &written) != 0)
            return 1;
        if (written > room)
            written = room;
        return output.concat(buffer.data, written);
    }
    if (isNumericType(sqlType)) {
        // Numbers go into the text unquoted, so only a number may.
        if (!isNumber(value, length)) {
            addOdbcError(ODBC_22018);
            return 1;
        }
        return output.concat(value, length);
    }
    bool special = false;
    for (KoSize i = 0; i < length && !special; ++i)
        special = value[i] == 0 || value[i] == '\\';
    if (escapeStrings && special && put(output, "E") != 0)
        return 1;
    if (put(output, "'") != 0)
        return 1;
    KoSize from = 0;
    // Unchanged runs are copied whole, and from marks where the next one starts: it's goes out as
    // it, two quotes and s, giving 'it''s'.
    for (KoSize i = 0; i < length; ++i) {
        const char* replacement = value[i] == '\'' ? "''" : value[i] == '\\' ? "\\\\" : value[i] == 0 ? "\\\\000" : nullptr;
        if (replacement == nullptr)
            continue;
        if (output.concat(value + from, i - from) != 0 || put(output, replacement) != 0)
            return 1;
        from = i + 1;
    }
    if (output.concat(value + from, length - from) != 0)
        return 1;
    return put(output, "'");
}

// The parameter number opens a row at 1 and closes it at parameters; which marker is filled
// depends on nextSegment alone, so calls must come in order without gaps. Once the writer has
// given up, it returns 0 and writes nothing.
int BaseMultiRowInsert::writeData(unsigned parameter, int sqlType, const unsigned char* value, KoSize length,
                                  int isNull, int escapeStrings, int reformat)
{
    if (state != STATE_PARSED) {
        addOdbcError(ODBC_24000);
        return 1;
    }
    if (parameter == 0 || parameter > parameters || (value == nullptr && length != 0 && !isNull)) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    if (gaveUp())
        return 0;
    if (output.length == 0) {
        if (prepareOutput() != 0)
            return 1;
        batchSize = output.capacity;
        if (copyFirstSegment() != 0)
            return 1;
        rowsInBatch = 0;
        pendingLength = 0;
    }
    const KoSize count = segmentStart.getCount();
    // Room for the value as written and every segment of a row.
    KoSize need = count + 12;
    // length counts each byte once, so only growth is added: 1 for a doubled quote or backslash, 4
    // for a zero byte, which becomes five. The 3 covers E and two quotes. For the value ab' in (?,
    // ?), need is 15 + 6 + 1, plus 2 for the segments: 24.
    if (!isNull) {
        need += length + 3;
        for (KoSize i = 0; i < length; ++i)
            need += value[i] == 0 ? 4 : (value[i] == '\'' || value[i] == '\\') ? 1 : 0;
    }
    for (KoSize i = 1; i < count; ++i)
        need += segmentLength.getAt(i);
    // Tested before any part of this value is written, so a move carries finished items only. For
    // parameter 1 there is no row to carry yet.
    if (batchSize < output.length + need) {
        if (makeRoom(need, parameter > 1) != 0)
            return 1;
        if (gaveUp())
            return 0;
    }

    if (parameter == 1) {
        if (rowsInBatch > 0 && put(output, ",") != 0)
            return 1;
        rowStart = output.length;
        if (put(output, "(") != 0)
            return 1;
        nextSegment = 1;
        rowItems = 0;
    }
    // Segments up to this parameter's go as they are.
    while (nextSegment < count && !isParameter(nextSegment)) {
        if (rowItems++ != 0 && put(output, ",") != 0)
            return 1;
        if (copySegment(nextSegment++) != 0)
            return 1;
    }
    if (nextSegment >= count) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    if (rowItems++ != 0 && put(output, ",") != 0)
        return 1;
    // For lower(?) the text before the marker goes out first, then the value, then the ")" from
    // marker + 1 on. A lone "?" has marker 0 and is replaced whole.
    const KoSize seg = nextSegment++;
    const KoSize marker = segmentMarker.getAt(seg);
    const unsigned char* segText = sql.data + segmentStart.getAt(seg);
    if (marker != 0 && output.concat(segText, marker) != 0)
        return 1;
    if (writeValue(parameter, sqlType, value, length, isNull, escapeStrings, reformat) != 0)
        return 1;
    if (marker != 0 && output.concat(segText + marker + 1, segmentLength.getAt(seg) - marker - 1) != 0)
        return 1;

    if (parameter < parameters)
        return 0;
    // The row's last parameter: the rest of its segments and ")".
    while (nextSegment < count) {
        if (put(output, ",") != 0 || copySegment(nextSegment++) != 0)
            return 1;
    }
    if (put(output, ")") != 0)
        return 1;
    ++rowsInBatch;
    // Only now does the row count as waiting, so flush and makeRoom do not send part of a row.
    pendingLength = output.length;
    // With a batch size of 4096 the rows go out once output holds 3073 bytes, since 3073 + 1023 =
    // 4096.
    if (batchSize <= output.length + kSendThreshold)
        return flush();
    return 0;
}
