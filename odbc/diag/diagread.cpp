// SQLGetDiagRecW / SQLGetDiagFieldW over a list, the ODBC 2.x SQLSTATEs and
// the dynamic-function header fields.
#include <climits>
#include <cstring>

#include "core/strfunc.h"
#include "odbc/diag/baseerr.h"

namespace {

// Size in units, terminator included, of the local texts in SQLGetDiagFieldW. The loops that fill
// them stop one unit short of it.
constexpr unsigned long kNameBuffer = 256;
// The target of dynamicFunction after a reset and the answer for a missing data source name, so
// putString has a text to measure instead of a null pointer.
const KoWChar kEmptyW[1] = {0};

// Native code as reported: the message number stands in for a record
// without native code and without ODBC error number (the memory error: 30190).
SQLINTEGER reportedNative(const KoError* record)
{
    std::int64_t native = record->getNativeError();
    // A zero native code is not enough by itself: when the record has an ODBC error number the 0
    // is reported as it is.
    if (native == 0 && record->getOdbcErrorNumber() == 0)
        native = record->getMessageNumber();
    return static_cast<SQLINTEGER>(native);
}

// Diagnostic lengths go out in 16 bits: a text of 20000 units is 40000 bytes and is reported as
// 32767 instead of wrapping to a negative number.
SQLSMALLINT clampShort(KoSize n) { return n > SHRT_MAX ? SHRT_MAX : static_cast<SQLSMALLINT>(n); }

// size counts units and must be at least 1, because the terminator is written even when nothing is
// copied. A longer text is cut at size - 1 units without notice.
void widen(const char* text, KoWChar* out, unsigned long size)
{
    unsigned long i = 0;
    // The cast keeps a byte above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
    for (; text[i] != 0 && i + 1 < size; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
}

bool startsWith(const KoWChar* s, const char* prefix)
{
    // The end of s needs no test: its terminator differs from the next prefix character and ends
    // the loop there.
    for (; *prefix != 0; ++prefix, ++s)
        if (*s != static_cast<unsigned char>(*prefix))
            return false;
    return true;
}

// A string field: copied into bufferLength bytes (whole units, terminated);
// the full length in bytes goes to stringLength.  1 when cut.
SQLRETURN putString(const KoWChar* text, SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength)
{
    const KoSize length = strLen(text);
    // Stored before the buffer is looked at, so a call with a null diagInfo learns the size it
    // needs.
    if (stringLength != nullptr)
        *stringLength = clampShort(length * sizeof(SQLWCHAR));
    if (diagInfo == nullptr)
        return SQL_SUCCESS;
    if (bufferLength < 0)
        return SQL_ERROR;
    // An odd byte count loses its last byte: 7 bytes hold 3 units.
    const KoSize units = static_cast<KoSize>(bufferLength) / sizeof(SQLWCHAR);
    // No room even for a terminator: nothing is written, and a text that is not empty counts as
    // cut.
    if (units == 0)
        return length > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    // One unit is kept for the terminator. With 5 characters, 6 units take all 5; 5 units take 4
    // and the result is SQL_SUCCESS_WITH_INFO.
    const KoSize copied = length < units ? length : units - 1;
    auto* out = static_cast<SQLWCHAR*>(diagInfo);
    std::memcpy(out, text, copied * sizeof(SQLWCHAR));
    out[copied] = 0;
    return copied < length ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// The width written is that of T, so the casts at the call sites choose it (SQLINTEGER or SQLLEN)
// and the application's buffer must be that large; no buffer length is consulted. memcpy also
// serves a diagInfo that is not aligned for T.
template <class T>
SQLRETURN putNumber(T value, SQLPOINTER diagInfo, SQLSMALLINT* stringLength)
{
    if (diagInfo != nullptr)
        std::memcpy(diagInfo, &value, sizeof value);
    if (stringLength != nullptr)
        *stringLength = static_cast<SQLSMALLINT>(sizeof value);
    return SQL_SUCCESS;
}

// One row of the ODBC 2.x map: a prefix of length `match` (5 = the whole state).
struct StateMapRow {
    // Compared over its first `match` characters, so "HY" stands for the whole class.
    const char* from;
    int match;
    const char* to;
    int replace;  // characters of `to` written over the start of the state
};

// Searched from the top and the first match wins, so whole states must stay above the prefixes
// that cover them. HY024 becomes S1009 by its own row; below the "HY" row it would become S1024.
// The prefix rows keep the tail: HY001 gives S1001 and 42S02 gives S0002.
const StateMapRow kStateMap[] = {
    {"01S07", 5, "01004", 5}, {"42000", 5, "37000", 5}, {"07002", 5, "S1002", 5}, {"07005", 5, "24000", 5},
    {"07008", 5, "S1000", 5}, {"22007", 5, "22008", 5}, {"22018", 5, "22005", 5}, {"HY007", 5, "S1010", 5},
    {"HY020", 5, "S1011", 5}, {"HY018", 5, "70100", 5}, {"HY024", 5, "S1009", 5}, {"HY", 2, "S1", 2},
    {"42S", 3, "S00", 3},
};

// 07009 depends on the function that posted it.
const char* map07009(unsigned short function)
{
    // Null tells the caller to leave 07009 as it is.
    switch (function) {
    case 58:  // SQLDescribeParam
    case 72:  // SQLBindParameter
        return "S1093";
    case 4:     // SQLBindCol
    case 6:     // SQLColAttributes
    case 8:     // SQLDescribeCol
    case 13:    // SQLFetch
    case 43:    // SQLGetData
    case 1021:  // SQLFetchScroll
        return "S1002";
    default:
        return nullptr;
    }
}

// One statement kind of the dynamic-function header fields; setDynamicFunction takes the first row
// that fits.
struct DynamicRow {
    KoSqlVerb verb;
    KoSqlNoun noun;  // KO_NOUN_NONE: any
    int positioned;  // -1: any
    const char* text;
    std::int64_t code;
};

// The rows with positioned 1 must come before the general row of the same verb, or DELETE WHERE
// would also catch a positioned delete. The order also fixes the index into DynamicTexts::rows.
const DynamicRow kDynamic[] = {
    {KO_VERB_ALTER, KO_NOUN_TABLE, -1, "ALTER TABLE", 4},
    {KO_VERB_CREATE, KO_NOUN_INDEX, -1, "CREATE INDEX", -1},
    {KO_VERB_CREATE, KO_NOUN_VIEW, -1, "CREATE VIEW", 84},
    {KO_VERB_CREATE, KO_NOUN_TABLE, -1, "CREATE TABLE", 77},
    {KO_VERB_DELETE, KO_NOUN_NONE, 1, "DYNAMIC DELETE CURSOR", 38},
    {KO_VERB_DELETE, KO_NOUN_NONE, -1, "DELETE WHERE", 19},
    {KO_VERB_DROP, KO_NOUN_INDEX, -1, "DROP INDEX", -2},
    {KO_VERB_DROP, KO_NOUN_VIEW, -1, "DROP VIEW", 36},
    {KO_VERB_DROP, KO_NOUN_TABLE, -1, "DROP TABLE", 32},
    {KO_VERB_GRANT, KO_NOUN_NONE, -1, "GRANT", 48},
    {KO_VERB_INSERT, KO_NOUN_NONE, -1, "INSERT", 50},
    {KO_VERB_REVOKE, KO_NOUN_NONE, -1, "REVOKE", 59},
    {KO_VERB_SELECT, KO_NOUN_NONE, -1, "SELECT CURSOR", 85},
    {KO_VERB_UPDATE, KO_NOUN_NONE, 1, "DYNAMIC UPDATE CURSOR", 81},
    {KO_VERB_UPDATE, KO_NOUN_NONE, -1, "UPDATE WHERE", 82},
};

// Wide copies of the dynamic-function texts, made once.
struct DynamicTexts {
    KoWChar call[8];
    // Row i is the wide copy of kDynamic[i].text. The longest texts have 21 characters, so 24
    // units hold them with the terminator; a longer new text would be cut by widen.
    KoWChar rows[sizeof kDynamic / sizeof kDynamic[0]][24];
    DynamicTexts()
    {
        widen("CALL", call, 8);
        for (unsigned i = 0; i < sizeof kDynamic / sizeof kDynamic[0]; ++i)
            widen(kDynamic[i].text, rows[i], 24);
    }
};

const DynamicTexts& dynamicTexts()
{
    // Built at the first call, under the language's guard for local statics. It lives until the
    // program ends, so the lists can keep bare pointers into it.
    static const DynamicTexts texts;
    return texts;
}

} // namespace

// Rewrites the state in place: at most 5 characters change and the terminator is not touched. A
// state that no row matches stays as it is.
void BaseErrorList::translate3SQLStateTo2SQLState(char* state) const
{
    // Decided by currentFunction, the function that posted the records, and finished here even
    // when there is no 2.x state for it.
    if (std::strncmp(state, "07009", 5) == 0) {
        if (const char* to = map07009(currentFunction))
            std::memcpy(state, to, 5);
        return;
    }
    for (const StateMapRow& row : kStateMap) {
        if (std::strncmp(state, row.from, static_cast<size_t>(row.match)) == 0) {
            std::memcpy(state, row.to, static_cast<size_t>(row.replace));
            return;
        }
    }
}

void BaseErrorList::translate3SQLStateTo2SQLStateW(KoWChar* state) const
{
    char narrow[6];
    int i = 0;
    // A unit outside ASCII becomes '?', so it cannot be mistaken for a character of a mapped
    // state.
    for (; i < 5 && state[i] != 0; ++i)
        narrow[i] = state[i] < 0x80 ? static_cast<char>(state[i]) : '?';
    narrow[i] = 0;
    // Shorter than a SQLSTATE, for example empty: left unchanged.
    if (i < 5)
        return;
    translate3SQLStateTo2SQLState(narrow);
    for (i = 0; i < 5; ++i)
        state[i] = static_cast<unsigned char>(narrow[i]);
}

void BaseErrorList::resetDynamicFunction()
{
    dynamicFunction = kEmptyW;
    dynamicFunctionCode = 0;
}

void BaseErrorList::setDynamicFunction(KoSqlVerb verb, KoSqlNoun noun, int positioned, int isCall)
{
    // A statement that no row describes, such as a CREATE of some other noun, ends with an empty
    // text and code 0 instead of the values of the statement before it.
    resetDynamicFunction();
    const DynamicTexts& texts = dynamicTexts();
    // A call is decided before the verb is looked at.
    if (isCall) {
        dynamicFunction = texts.call;
        dynamicFunctionCode = 7;
        return;
    }
    for (unsigned i = 0; i < sizeof kDynamic / sizeof kDynamic[0]; ++i) {
        const DynamicRow& row = kDynamic[i];
        if (row.verb != verb || (row.noun != KO_NOUN_NONE && row.noun != noun))
            continue;
        // A plain DELETE (positioned 0) skips "DYNAMIC DELETE CURSOR" here and goes on to "DELETE
        // WHERE", code 19.
        if (row.positioned == 1 && !positioned)
            continue;
        dynamicFunction = texts.rows[i];
        dynamicFunctionCode = row.code;
        return;
    }
}

SQLRETURN BaseErrorList::SQLGetDiagRecW(SQLSMALLINT recNumber, SQLWCHAR* sqlState, SQLINTEGER* nativeError,
                                        SQLWCHAR* messageText, SQLSMALLINT bufferLength, SQLSMALLINT* textLength,
                                        int odbc2)
{
    // Records count from 1. Nothing is written to the outputs before the record is found and the
    // buffer length accepted.
    if (recNumber <= 0)
        return SQL_ERROR;
    KoError* record = getErrorAtPos(recNumber);
    if (record == nullptr)
        return SQL_NO_DATA;
    if (messageText != nullptr && bufferLength < 0)
        return SQL_ERROR;
    if (sqlState != nullptr) {
        KoWChar state[6];
        getSqlStateW(record, state);
        if (odbc2)
            translate3SQLStateTo2SQLStateW(state);
        // Six units, terminator included: sqlState must have room for them.
        std::memcpy(sqlState, state, sizeof state);
    }
    if (nativeError != nullptr)
        *nativeError = reportedNative(record);
    KoSize full = 0;
    int cut = 0;
    // Without a message buffer the capacity is 0, and the call still yields the full length for
    // textLength. Both are in units here, while SQLGetDiagFieldW counts bytes.
    BaseError::getMessageW(record, this, messageText, messageText != nullptr ? static_cast<KoSize>(bufferLength) : 0,
                           &full, &cut);
    if (textLength != nullptr)
        *textLength = clampShort(full);
    // A cut is a warning when there was a buffer to cut for; a call that asks for the length alone
    // succeeds.
    return messageText != nullptr && cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN BaseErrorList::SQLGetDiagFieldW(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier, SQLPOINTER diagInfo,
                                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, int odbc2)
{
    if (recNumber < 0)
        return SQL_NO_DATA;
    // Record 0 is the header: fields of the whole list, which need no record to exist.
    if (recNumber == 0) {
        switch (diagIdentifier) {
        case SQL_DIAG_NUMBER:
            return putNumber(static_cast<SQLINTEGER>(getRecordCount()), diagInfo, stringLength);
        case SQL_DIAG_ROW_COUNT:
            return putNumber(static_cast<SQLLEN>(rowCount), diagInfo, stringLength);
        case SQL_DIAG_DYNAMIC_FUNCTION:
            return putString(dynamicFunction, diagInfo, bufferLength, stringLength);
        case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
            return putNumber(static_cast<SQLINTEGER>(dynamicFunctionCode), diagInfo, stringLength);
        case SQL_DIAG_CURSOR_ROW_COUNT:
            return putNumber(static_cast<SQLLEN>(cursorRowCount), diagInfo, stringLength);
        default:
            return SQL_ERROR;
        }
    }
    KoError* record = getErrorAtPos(recNumber);
    if (record == nullptr)
        return SQL_NO_DATA;
    BaseDiagOwner* ownerConn = getOwnerConnection();
    KoWChar text[kNameBuffer];
    switch (diagIdentifier) {
    case SQL_DIAG_SQLSTATE:
        getSqlStateW(record, text);
        if (odbc2)
            translate3SQLStateTo2SQLStateW(text);
        return putString(text, diagInfo, bufferLength, stringLength);
    case SQL_DIAG_NATIVE:
        return putNumber(reportedNative(record), diagInfo, stringLength);
    case SQL_DIAG_MESSAGE_TEXT: {
        if (diagInfo != nullptr && bufferLength < 0)
            return SQL_ERROR;
        KoSize full = 0;
        int cut = 0;
        // Bytes to whole units for getMessageW; the full length is turned back into bytes below.
        const KoSize units = diagInfo != nullptr ? static_cast<KoSize>(bufferLength) / sizeof(SQLWCHAR) : 0;
        BaseError::getMessageW(record, this, static_cast<SQLWCHAR*>(diagInfo), units, &full, &cut);
        if (stringLength != nullptr)
            *stringLength = clampShort(full * sizeof(SQLWCHAR));
        return diagInfo != nullptr && cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    case SQL_DIAG_CLASS_ORIGIN: {
        getSqlStateW(record, text);
        // The state picks the origin and is then overwritten in the same buffer, so the test has
        // to come first.
        const bool im = startsWith(text, "IM");
        widen(im ? (ownerConn != nullptr && ownerConn->diagOdbc2Environment() ? "ODBC 2.0" : "ODBC 3.0") : "ISO 9075",
              text, kNameBuffer);
        return putString(text, diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_SUBCLASS_ORIGIN:
        widen("ISO 9075", text, kNameBuffer);
        return putString(text, diagInfo, bufferLength, stringLength);
    case SQL_DIAG_CONNECTION_NAME: {
        text[0] = 0;
        if (ownerConn != nullptr) {
            KoWChar name[kNameBuffer];
            getDriverName(ownerConn, name, kNameBuffer);
            widen("Orvane ODBC ", text, kNameBuffer);
            KoSize n = strLen(text);
            // name is cut if need be, so that text keeps its last unit for the terminator; the
            // tail is added under the same limit.
            for (KoSize i = 0; name[i] != 0 && n + 1 < kNameBuffer; ++i)
                text[n++] = name[i];
            const char* tail = " driver";
            for (; *tail != 0 && n + 1 < kNameBuffer; ++tail)
                text[n++] = static_cast<unsigned char>(*tail);
            text[n] = 0;
        }
        return putString(text, diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_SERVER_NAME: {
        // Without an owner or a name the field is an empty text, not an error.
        const KoWChar* dsn = ownerConn != nullptr ? ownerConn->diagDataSourceNameW() : nullptr;
        return putString(dsn != nullptr ? dsn : kEmptyW, diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_ROW_NUMBER:
        return putNumber(static_cast<SQLLEN>(record->row), diagInfo, stringLength);
    case SQL_DIAG_COLUMN_NUMBER:
        return putNumber(static_cast<SQLINTEGER>(record->column), diagInfo, stringLength);
    default:
        return SQL_ERROR;
    }
}
