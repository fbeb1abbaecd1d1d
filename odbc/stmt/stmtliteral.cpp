// Parameters written into the SQL text as literals, for a service that takes
// values inside the text: each marker of the prepared text in turn replaced
// by its value's literal in sqlText.  The service statement of this driver
// binds its values through bindParam instead.
#include <cstring>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/convert/convfromc.h"
#include "odbc/convert/valtypes.h"
#include "odbc/sqltext/escconn.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// Takes the date and time codes of both ODBC generations, since a record's type may be the older
// SQL_DATE (9) as well as SQL_TYPE_DATE (91). textualBindParam asks it whether a leading brace can
// open an escape clause.
bool isDateTimeType(SQLSMALLINT t)
{
    return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_DATE || t == SQL_TIME ||
           t == SQL_TIMESTAMP;
}

}  // namespace

// The apostrophe stands in when there is no escape connection or its first quote character is 0.
// The same character both encloses the literals written and tells textualBindParam where quoted
// text begins, so the two uses must stay in step.
KoWChar BaseStatement::literalQuote()
{
    BaseEscapeConnection* escapes = hooks->escapeConnection();
    return escapes != nullptr && escapes->quoteChars[0] != 0 ? escapes->quoteChars[0] : static_cast<KoWChar>('\'');
}

// Appends the value as a quoted literal, or the type's NULL literal, to sqlText, which must
// already have been started by textualBindParam. Returns 0 on success and 1 with an error posted.
int BaseStatement::baseCopyTextParam(SQLSMALLINT sqlType, const KoWChar* text, std::uint64_t byteLength)
{
    if (run_.sqlText == nullptr) {
        addOdbcError(ODBC_HY010);
        return 1;
    }
    // All bits set in the unsigned length is how textualBindParam passes NULL. A length of 0 with
    // a valid pointer is no NULL: it becomes an empty quoted literal.
    if (byteLength == static_cast<std::uint64_t>(-1) || text == nullptr) {
        if (run_.sqlText->concat(hooks->getNullLiteral(sqlType)) != 0) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        return 0;
    }
    // byteLength counts bytes and the string class counts units, so 10 bytes of two-byte units
    // make 5; an odd last byte is dropped by the division.
    const KoSubStringW value(text, static_cast<KoSize>(byteLength / sizeof(KoWChar)));
    if (run_.sqlText->addQuotedChars(value, literalQuote()) != 0) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    return 0;
}

// Chooses the literal's form by SQL type: numbers go in bare, character types are quoted through
// copyTextParam, and dates, times, bits and binary values are rewritten by the escape connection.
int BaseStatement::baseWriteTextParam(SQLSMALLINT t, const KoWChar* text, std::uint64_t byteLength)
{
    if (run_.sqlText == nullptr) {
        addOdbcError(ODBC_HY010);
        return 1;
    }
    // NULL is settled before the switch, so a null text pointer is never read and a number's NULL
    // gets no blanks or exponent.
    if (byteLength == static_cast<std::uint64_t>(-1) || text == nullptr)
        return hooks->copyTextParam(t, text, byteLength);
    const KoSize units = static_cast<KoSize>(byteLength / sizeof(KoWChar));
    auto fail = []() {
        KoErrorKeeper::addMemoryError();
        return 1;
    };
    switch (t) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_TINYINT:
    case SQL_BIGINT: {
        // Blanks around the number keep it apart from the text next to it.
        if (run_.sqlText->concat(static_cast<KoWChar>(' ')) != 0)
            return fail();
        // A number that starts with its decimal point gets a zero in front: .5 is written as 0.5.
        if (units > 0 && text[0] == '.' && run_.sqlText->concat(static_cast<KoWChar>('0')) != 0)
            return fail();
        if (run_.sqlText->concat(text, units) != 0)
            return fail();
        // Every connection here takes exponent literals: floating values
        // are marked as such.
        const bool floating = t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE;
        // The closing blank is part of both endings. The text .5 becomes 0.5E0 between blanks as
        // SQL_DOUBLE, and 0.5 between blanks as SQL_DECIMAL.
        if (run_.sqlText->concat(floating ? "E0 " : " ") != 0)
            return fail();
        return 0;
    }
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return hooks->copyTextParam(t, text, byteLength);
    default: break;
    }
    EscapeType kind;
    if (t == SQL_TYPE_DATE || t == SQL_DATE)
        kind = KO_ESC_DATE;
    else if (t == SQL_TYPE_TIME || t == SQL_TIME)
        kind = KO_ESC_TIME;
    else if (t == SQL_TYPE_TIMESTAMP || t == SQL_TIMESTAMP)
        kind = KO_ESC_TIMESTAMP;
    else if (t == SQL_BIT)
        kind = KO_ESC_LITERAL;
    else if (t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY)
        kind = KO_ESC_BINARY;
    else
        return 0;  // no literal form: nothing written
    BaseEscapeConnection* escapes = hooks->escapeConnection();
    // With no connection to build a native form, the value is written as an ordinary quoted
    // string.
    if (escapes == nullptr)
        return hooks->copyTextParam(t, text, byteLength);
    // The connection turns the value into its native literal, as it does
    // the argument of an escape clause.
    KoStringW native;
    if (native.initialize(text, units) != 0)
        return fail();
    {
        // The output wraps native itself, so the expansion replaces the value in place. The block
        // ends its life before native is read and appended below.
        KoReplaceStringW output(&native);
        if (escapes->expandNativeEscapeExtW(output, units, kind, 0) != 0)
            return 1;
    }
    if (run_.sqlText->concat(native.data, native.length) != 0)
        return fail();
    return 0;
}

// The text and the read position go together: a position kept from an earlier run would make the
// next one skip the start of the source.
void BaseStatement::dropTextualBind()
{
    delete run_.sqlText;
    run_.sqlText = nullptr;
    run_.sqlTextRead = 0;
}

// Gives the prepared text, keptSql first if it holds anything, otherwise savedSql1 with its length
// in savedSql2; 1 means there is none. sqlTextRead is an index into this text, so the source must
// stay the same from the first parameter to finishTextualBind.
int BaseStatement::textSource(const KoWChar** text, KoSize* units) const
{
    if (prep_.keptSql != nullptr && prep_.keptSql->data != nullptr && prep_.keptSql->length != 0) {
        *text = reinterpret_cast<const KoWChar*>(prep_.keptSql->data);
        *units = prep_.keptSql->length;
        return 0;
    }
    *text = prep_.savedSql1;
    *units = static_cast<KoSize>(prep_.savedSql2);
    return prep_.savedSql1 == nullptr ? 1 : 0;
}

// Call it once for each marker, in ascending order from 1, then finishTextualBind. The marker
// filled is simply the next one after sqlTextRead, while n selects the descriptor records, so
// calls out of order would put values at the wrong markers.
int BaseStatement::textualBindParam(SQLUSMALLINT n, const void* value, std::int64_t byteLength, int fromApplication)
{
    const KoWChar* source = nullptr;
    KoSize units = 0;
    if (textSource(&source, &units) != 0) {
        addOdbcError(ODBC_HY010);
        return 1;
    }
    // Parameter 1 starts the text afresh, which is how a repeated execution discards the text of
    // the one before.
    if (run_.sqlText == nullptr || n == 1) {
        dropTextualBind();
        run_.sqlText = new (std::nothrow) KoStringW;
        if (run_.sqlText == nullptr || run_.sqlText->initialize(static_cast<KoSize>(units + 16)) != 0) {
            dropTextualBind();
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        run_.sqlText->length = 0;
    }
    // The text up to the next marker outside quotes, the marker dropped.
    const KoWChar quote = literalQuote();
    KoSize at = run_.sqlTextRead;
    // Holds the quote character that opened the current quoted stretch, 0 outside one. A doubled
    // quote closes and reopens at once, so the question mark in 'it''s ?' is still passed over.
    KoWChar open = 0;
    for (; at < units; ++at) {
        const KoWChar c = source[at];
        if (open != 0) {
            if (c == open)
                open = 0;
        } else if (c == quote || c == '"') {
            open = c;
        } else if (c == '?') {
            break;
        }
    }
    if (at >= units) {
        *addOdbcError(ODBC_07009) << static_cast<unsigned long>(n);
        return 1;
    }
    if (run_.sqlText->concat(source + run_.sqlTextRead, at - run_.sqlTextRead) != 0) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    // For a = ? the marker is at index 4 and reading goes on from 5. The position moves before the
    // value is written, so after a failure further down the text lacks that value and has to be
    // begun again from parameter 1.
    run_.sqlTextRead = at + 1;

    auto* r = static_cast<BaseIPDRecord*>(ipd->getRecord(static_cast<std::uint32_t>(n)));
    auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(static_cast<std::uint32_t>(n)));
    if (r == nullptr || a == nullptr) {
        *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(n);
        return 1;
    }
    const SQLSMALLINT t = r->type;
    if (byteLength == SQL_NULL_DATA || value == nullptr)
        return hooks->writeTextParam(t, nullptr, static_cast<std::uint64_t>(-1));
    const SQLSMALLINT c = koResolvedCTypeFor(a->type, t, *connection);

    // Wide text in another page than UTF-16 is converted as any other value.
    const bool wideAsGiven = c == SQL_C_WCHAR && koIsUtf16Page(widePage());
    // The conversion area below is sized from byteLength; left at SQL_NTS, a long text would get
    // just the fixed 1024 bytes.
    if (c == SQL_C_WCHAR && !wideAsGiven && byteLength == SQL_NTS)
        byteLength = koTerminatedLength(c, value, widePage());
    // Text of the application in UTF-16: as given, or widened byte by byte
    // only to look for an escape clause.
    if (wideAsGiven || c == SQL_C_CHAR) {
        std::int64_t bytes = byteLength;
        if (bytes == SQL_NTS) {
            bytes = 0;
            if (c == SQL_C_WCHAR)
                while (static_cast<const SQLWCHAR*>(value)[bytes / 2] != 0)
                    bytes += 2;
            else
                bytes = static_cast<std::int64_t>(std::strlen(static_cast<const char*>(value)));
        }
        const auto* w = static_cast<const SQLWCHAR*>(value);
        const auto* b = static_cast<const unsigned char*>(value);
        // The length is tested first so that an empty value's buffer is not read. For other SQL
        // types a leading brace is ordinary data.
        const bool escapeClause = isDateTimeType(t) && bytes > 0 &&
                                  (c == SQL_C_WCHAR ? w[0] == '{' : b[0] == '{');
        if (escapeClause && fromApplication != 0) {
            // Copied as given: the escape clause is the literal.
            KoStringW text;
            const int rc = c == SQL_C_WCHAR
                               ? text.initialize(reinterpret_cast<const KoWChar*>(w), static_cast<KoSize>(bytes / 2))
                               : text.initialize(b, static_cast<KoSize>(bytes), KO_CP_LOCALE);
            if (rc != 0 || run_.sqlText->concat(text.data, text.length) != 0) {
                KoErrorKeeper::addMemoryError();
                return 1;
            }
            return 0;
        }
        if (c == SQL_C_WCHAR) {
            // The limit is in bytes. With the option set the column size counts characters, so a
            // size of 10 allows 20 bytes; a limit of 0 or less means none.
            std::int64_t limit = static_cast<std::int64_t>(r->length);
            if (connection->optionNumber(OPT_COLUMNSIZEASCHARACTER) != 0)
                limit *= 2;
            if (limit > 0 && bytes > limit) {
                // An ODBC 2 application gets its value cut with a warning, any other an error. The
                // mask rounds down to whole units: a limit of 7 bytes keeps 6.
                if (connection->env != nullptr && connection->env->isOdbc2()) {
                    addOdbcWarning(ODBC_01004);
                    bytes = limit & ~static_cast<std::int64_t>(1);
                } else {
                    *addOdbcError(ODBC_22001) << static_cast<unsigned long>(n);
                    return 1;
                }
            }
            return hooks->writeTextParam(t, reinterpret_cast<const KoWChar*>(w), static_cast<std::uint64_t>(bytes));
        }
        byteLength = bytes;
    }
    // Any other value: converted to UTF-16 text first.
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    const bool sized = (c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY) && byteLength > 512;
    // Room for two UTF-16 units per byte of the value and 16 bytes over: 600 bytes give 600 * 2 *
    // 2 + 16 = 2416.
    const std::int64_t capacity = sized ? byteLength * 2 * 2 + 16 : 1024;
    // The value as text of any length the area takes.
    KoColumnDesc col;
    col.sqlType = SQL_WVARCHAR;
    // The column size counts characters of two bytes, the octet length the whole area.
    col.columnSize = capacity / 2;
    col.octetLength = capacity;
    col.scale = r->scale;
    KoAppPrecision app;
    app.precision = a->precision;
    app.scale = a->scale;
    app.precisionSet = a->precisionSet;
    app.scaleSet = a->scaleSet;
    auto* area = static_cast<KoWChar*>(ramAllocC(static_cast<KoSize>(capacity)));
    if (area == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    std::int64_t produced = 0;
    int rc = ::convertCToInternal(&x->context, c, col, value, byteLength, KO_IT_CHAR, KO_PAGE_UTF16LE, area, &produced,
                                  capacity, static_cast<std::int64_t>(n), &app);
    if (rc == 0)
        rc = hooks->writeTextParam(t, area, static_cast<std::uint64_t>(produced));
    // Reached whether the conversion and the write succeeded or not, so the area is released on
    // both paths.
    ramFreeC(area);
    return rc;
}

// Appends what follows the last marker, such as the closing parenthesis of a VALUES list. It needs
// a text begun by textualBindParam and otherwise posts HY010.
int BaseStatement::finishTextualBind()
{
    const KoWChar* source = nullptr;
    KoSize units = 0;
    if (run_.sqlText == nullptr || textSource(&source, &units) != 0) {
        addOdbcError(ODBC_HY010);
        return 1;
    }
    if (run_.sqlTextRead < units && run_.sqlText->concat(source + run_.sqlTextRead, units - run_.sqlTextRead) != 0) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    // With the position at the end, a second call appends nothing.
    run_.sqlTextRead = units;
    return 0;
}
