// The NATIVE escape: text the application wants sent as it wrote it.
#include "odbc/diag/baseerr.h"
#include "odbc/sqltext/escape.h"
#include "odbc/sqltext/sqlmsgno.h"

namespace {

bool isBlank(KoWChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

// The escape body fills the first argumentLength units of output. The text between the parentheses
// is appended with a blank on each side, and the body is then dropped. On bad syntax nothing is
// written: 42000 is posted and 1 returned.
int BaseEscapeConnection::expandNativeCommand(KoReplaceStringW& output, KoSize argumentLength)
{
    if (argumentLength > output.length)
        argumentLength = output.length;
    const KoWChar* body = output.data;
    KoSize open = 0;
    while (open < argumentLength && isBlank(body[open]))
        ++open;
    KoSize end = argumentLength;
    while (end > open && isBlank(body[end - 1]))
        --end;
    if (open >= end || body[open] != '(' || body[end - 1] != ')') {
        addOdbcError(ODBC_42000, KO_MSG_ESC_UNKNOWN);
        return 1;
    }
    // The first ")" outside quotes must be the last character.
    KoSize close = open + 1;
    // Holds the character that opened the quoted text, so only the same one ends it; a doubled
    // quote closes and reopens at once.
    KoWChar quote = 0;
    for (; close < end; ++close) {
        const KoWChar c = body[close];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (isQuoteChar(c)) {
            quote = c;
        } else if (c == ')') {
            break;
        }
    }
    // An inner pair outside quotes is refused: in (f(x)) the scan stops at 4, but the last
    // character is at 5. A quote left open runs close up to end and fails too.
    if (close != end - 1) {
        addOdbcError(ODBC_42000, KO_MSG_ESC_UNKNOWN);
        return 1;
    }
    static const KoWChar blank[1] = {' '};
    // The text lies in the view, which a write may move: offsets, not pointers.
    if (output.concat(blank, 1) != 0 || output.concat(output.data + open + 1, close - open - 1) != 0 ||
        output.concat(blank, 1) != 0)
        return 1;
    output.drop(argumentLength);
    return 0;
}

// NATIVE is expanded here and REFRESH refused by name; other kinds go to expandNativeEscapeW,
// which below refuses them with HY000.
int BaseEscapeConnection::expandNativeEscapeExtW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                                                 EscapeFunctionType function)
{
    if (kind == KO_ESC_NATIVE)
        return expandNativeCommand(output, argumentLength);
    if (kind == KO_ESC_REFRESH) {
        *addOdbcError(ODBC_42000, KO_MSG_ESC_REFRESH) << "{REFRESH}";
        return 1;
    }
    return expandNativeEscapeW(output, argumentLength, kind, function);
}

int BaseEscapeConnection::expandNativeEscapeW(KoReplaceStringW&, KoSize, EscapeType, EscapeFunctionType)
{
    addOdbcError(ODBC_HY000);
    return 1;
}
