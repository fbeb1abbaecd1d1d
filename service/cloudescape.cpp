/*
 * Writes ODBC escape clauses in the form the service parses. CloudEscapeConnection passes each
 * clause to cloudExpandNativeEscapeW, which writes an opening, lets the clause's content through
 * and closes the brace. CONVERT goes to writeConvert instead, which splits its content into
 * argument and type and writes both itself. Content comes from the read view of the same
 * KoReplaceStringW that takes the output, so a clause must end with its content either kept or
 * dropped.
 */
#include "service/cloudescape.h"

#include "odbc/diag/baseerr.h"
#include "odbc/sqltext/sqlmsgno.h"
#include "service/cloudmsg.h"

namespace {

// Longest CONVERT target type name the service takes, in units.
const KoSize kMaxConvertTypeUnits = 31;

// Takes a terminated literal; the cast relies on KoWChar being a 16-bit unit like char16_t.
int append(KoReplaceStringW& output, const char16_t* text)
{
    KoSize n = 0;
    while (text[n] != 0)
        ++n;
    return output.concat(reinterpret_cast<const KoWChar*>(text), n);
}

// Opening text of the kinds whose content is copied as it stands, null for
// the kinds the service cannot read.
const char16_t* plainOpening(EscapeType kind)
{
    // The three literal kinds open with an apostrophe that is not part of the content; the caller
    // has to close it again.
    switch (kind) {
    case KO_ESC_TIME:
        return u"{t '";
    case KO_ESC_DATE:
        return u"{d '";
    case KO_ESC_TIMESTAMP:
        return u"{ts '";
    case KO_ESC_OUTER_JOIN:
        return u"{OJ ";
    case KO_ESC_LIKE_ESCAPE:
        return u"{ESCAPE ";
    case KO_ESC_CALL:
        return u"{CALL ";
    case KO_ESC_CALL_RETURN:
        return u"{?=CALL ";
    default:
        return nullptr;
    }
}

const KoEscapeFunction* functionByCode(EscapeFunctionType code)
{
    // Codes of zero or below are not looked up, so they cannot match a table entry by accident.
    if (code <= 0)
        return nullptr;
    for (unsigned i = 0; i < kEscapeFunctionCount; ++i)
        if (kEscapeFunctions[i].code == code)
            return &kEscapeFunctions[i];
    return nullptr;
}

bool isUnit(const KoTokenW& t, char16_t unit) { return t.length == 1 && t.data[0] == unit; }

KoWChar upper(KoWChar u) { return u >= 'a' && u <= 'z' ? static_cast<KoWChar>(u - 32) : u; }

// {FN CONVERT(argument,TYPE)}: the content is "(argument, SQL_TYPE)".
int writeConvert(BaseEscapeConnection& conn, KoReplaceStringW& output, KoSize argumentLength)
{
    // The scan is bounded to this clause's content; the view may hold more of the statement behind
    // it.
    const KoSize avail = argumentLength < output.length ? argumentLength : output.length;
    KoScannerW sc(output.data, avail);
    // With the connection's quote characters set, a comma or parenthesis inside quoted text does
    // not count as a separator.
    for (int q = 0; q < 3; ++q)
        sc.quoteChars[q] = conn.quoteChars[q];
    KoTokenW t;
    if (sc.getToken(t, KO_SEARCH_ORDINARY) == KO_TOKEN_END || !isUnit(t, '(')) {
        *addOdbcError(ODBC_42000, kMsgCloudConvertNoType) << "";
        return 1;
    }
    // Nested parentheses are one token each, so the first comma at this level separates.
    sc.matchParens = 1;
    // For "(price, SQL_INTEGER)" the argument starts at 1, after the parenthesis, and ends at 6,
    // the comma's position. The clause written is {FN CONVERT(price,INTEGER)}.
    const KoSize argStart = sc.scanPosition;
    KoSize argEnd = 0;
    bool separated = false;
    for (;;) {
        const int k = sc.getToken(t, KO_SEARCH_ORDINARY);
        if (k == KO_TOKEN_END || k == KO_TOKEN_UNCLOSED || isUnit(t, ')'))
            break;
        if (isUnit(t, ',')) {
            argEnd = t.position;
            separated = true;
            break;
        }
    }
    KoTokenW type;
    KoTokenW close;
    KoTokenW rest;
    // After the comma exactly one word, a closing parenthesis and the end must follow, so a type
    // with a length such as CHAR(10) is refused. All checks come before the first write, so a
    // refused clause leaves no partial output.
    if (!separated || sc.getToken(type, KO_SEARCH_ORDINARY) != KO_TOKEN_WORD
        || sc.getToken(close, KO_SEARCH_ORDINARY) == KO_TOKEN_END || !isUnit(close, ')')
        || sc.getToken(rest, KO_SEARCH_ORDINARY) != KO_TOKEN_END) {
        *addOdbcError(ODBC_42000, kMsgCloudConvertNoType) << "";
        return 1;
    }
    KoWChar name[kMaxConvertTypeUnits];
    // The length is taken before the prefix is removed: 31 units pass and 32 are refused, "SQL_"
    // included. This also keeps the copy into name within bounds.
    if (type.length > kMaxConvertTypeUnits) {
        KoError* e = addOdbcError(ODBC_HY000, kMsgCloudConvertTypeLong);
        *e << KoSubStringW(type.data, type.length);
        return 1;
    }
    KoSize skip = 0;
    // The length must exceed 4 so that a bare "SQL_" is not reduced to an empty name.
    if (type.length > 4 && upper(type.data[0]) == 'S' && upper(type.data[1]) == 'Q' && upper(type.data[2]) == 'L'
        && type.data[3] == '_')
        skip = 4;
    const KoSize nameLength = type.length - skip;
    for (KoSize i = 0; i < nameLength; ++i)
        name[i] = type.data[skip + i];
    // The argument without the blanks around it; offsets count from the read
    // view, which stays valid across writes.
    KoSize a = argStart;
    KoSize b = argEnd;
    // Only the ends are trimmed; blanks inside the argument stay as written.
    while (a < b && (output.data[a] == ' ' || output.data[a] == '\t' || output.data[a] == '\r' || output.data[a] == '\n'))
        ++a;
    while (b > a
           && (output.data[b - 1] == ' ' || output.data[b - 1] == '\t' || output.data[b - 1] == '\r'
               || output.data[b - 1] == '\n'))
        --b;
    if (append(output, u"{FN CONVERT(") != 0 || output.concat(output.data + a, b - a) != 0
        || append(output, u",") != 0 || output.concat(name, nameLength) != 0 || append(output, u")}") != 0)
        return 1;
    // The argument has already been written by hand, so the original content is discarded rather
    // than kept, which would repeat it.
    output.drop(argumentLength);
    return 0;
}

} // namespace

int cloudExpandNativeEscapeW(BaseEscapeConnection& conn, KoReplaceStringW& output, KoSize argumentLength,
                             EscapeType kind, EscapeFunctionType function)
{
    // Limits the length to what the view holds before any branch uses it.
    if (argumentLength > output.length)
        argumentLength = output.length;
    if (kind == KO_ESC_FUNCTION) {
        if (function == 64)
            return writeConvert(conn, output, argumentLength);
        const KoEscapeFunction* fn = functionByCode(function);
        if (fn == nullptr) {
            // Nothing to name it by: the service gets the clause as written.
            return KO_ESC_KEEP;
        }
        // The content brings its own parentheses: for a table name ABS and the content "(x)" the
        // result is {FN ABS(x)}.
        if (append(output, u"{FN ") != 0 || output.concat(fn->name, fn->length) != 0)
            return 1;
        output.keep(argumentLength);
        return append(output, u"}");
    }
    const char16_t* opening = plainOpening(kind);
    if (opening == nullptr) {
        addOdbcError(ODBC_42000, KO_MSG_ESC_FULL_JOIN);
        return 1;
    }
    if (append(output, opening) != 0)
        return 1;
    output.keep(argumentLength);
    // Adds the apostrophe that plainOpening's literal kinds left open: 2024-01-31 becomes {d
    // '2024-01-31'}. The others need just the brace.
    const bool literal = kind == KO_ESC_TIME || kind == KO_ESC_DATE || kind == KO_ESC_TIMESTAMP;
    return append(output, literal ? u"'}" : u"}");
}

int CloudEscapeConnection::expandNativeEscapeW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                                               EscapeFunctionType function)
{
    return cloudExpandNativeEscapeW(*this, output, argumentLength, kind, function);
}

int CloudEscapeConnection::expandNativeEscape(KoReplaceString&, KoSize, EscapeType, EscapeFunctionType)
{
    addOdbcError(ODBC_42000, KO_MSG_ESC_FULL_JOIN);
    return 1;
}
