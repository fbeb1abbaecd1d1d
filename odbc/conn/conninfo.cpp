/*
 * Answers the ODBC calls that ask what a connection offers: information values and supported
 * functions. An information value comes from the service's chain of record tables, then from the
 * defaults here, or from the driver's hook. generalLookup makes that choice; getInfo puts before
 * it the answers that depend on the connection's state or on another answer; SQLGetInfoW adjusts
 * the result and writes it out. KoInfoAnswer carries the value between them and frees the text it
 * owns. The function bitmap is cached once per process for one connection class, and the stub
 * connection answers from the defaults alone.
 */
#include "odbc/conn/conninfo.h"

#include <dlfcn.h>

#include <cstring>
#include <initializer_list>
#include <typeinfo>

#include "core/cpconv.h"
#include "core/kolock.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/workarounds.h"
#include "odbc/convert/basestr.h"
#include "platform/boslstr.h"

namespace {

// Keyed by the InfoType names of sql.h and sqlext.h, in number order; the
// driver's own types (1012..1027) have no name there.
const BaseInfoRecord kDefaultRecords[] = {
    {SQL_MAX_DRIVER_CONNECTIONS, 0, nullptr, KO_INFO_U16},
    {SQL_MAX_CONCURRENT_ACTIVITIES, 0, nullptr, KO_INFO_U16},
    {SQL_DRIVER_VER, 0, "08.", KO_INFO_TEXT},
    {SQL_FETCH_DIRECTION, 1, nullptr, KO_INFO_U32},
    {SQL_ODBC_API_CONFORMANCE, 1, nullptr, KO_INFO_U16},
    {SQL_ROW_UPDATES, 0, "N", KO_INFO_TEXT},
    {SQL_ODBC_SAG_CLI_CONFORMANCE, 1, nullptr, KO_INFO_U16},
    {SQL_SERVER_NAME, 0, "", KO_INFO_TEXT},
    {SQL_SEARCH_PATTERN_ESCAPE, 0, "\\", KO_INFO_TEXT},
    {SQL_ODBC_SQL_CONFORMANCE, 0, nullptr, KO_INFO_U16},
    {SQL_DBMS_NAME, 20101, nullptr, KO_INFO_RESOURCE},
    {SQL_ACCESSIBLE_TABLES, 0, "N", KO_INFO_TEXT},
    {SQL_ACCESSIBLE_PROCEDURES, 0, "N", KO_INFO_TEXT},
    {SQL_PROCEDURES, 0, "Y", KO_INFO_TEXT},
    {SQL_CONCAT_NULL_BEHAVIOR, 1, nullptr, KO_INFO_U16},
    {SQL_CURSOR_COMMIT_BEHAVIOR, 2, nullptr, KO_INFO_U16},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, 2, nullptr, KO_INFO_U16},
    {SQL_DATA_SOURCE_READ_ONLY, 0, "N", KO_INFO_TEXT},
    {SQL_EXPRESSIONS_IN_ORDERBY, 0, "N", KO_INFO_TEXT},
    {SQL_IDENTIFIER_CASE, 1, nullptr, KO_INFO_U16},
    {SQL_IDENTIFIER_QUOTE_CHAR, 0, " ", KO_INFO_TEXT},
    {SQL_MAX_CURSOR_NAME_LEN, 26, nullptr, KO_INFO_U16},
    {SQL_MAX_SCHEMA_NAME_LEN, 0, nullptr, KO_INFO_U16},
    {SQL_MAX_PROCEDURE_NAME_LEN, 0, nullptr, KO_INFO_U16},
    {SQL_MAX_CATALOG_NAME_LEN, 0, nullptr, KO_INFO_U16},
    {SQL_MULT_RESULT_SETS, 0, "N", KO_INFO_TEXT},
    {SQL_MULTIPLE_ACTIVE_TXN, 0, "Y", KO_INFO_TEXT},
    {SQL_OUTER_JOINS, 0, "Y", KO_INFO_TEXT},
    {SQL_SCHEMA_TERM, 20102, nullptr, KO_INFO_RESOURCE},
    {SQL_PROCEDURE_TERM, 20105, nullptr, KO_INFO_RESOURCE},
    {SQL_CATALOG_NAME_SEPARATOR, 0, ".", KO_INFO_TEXT},
    {SQL_CATALOG_TERM, 20104, nullptr, KO_INFO_RESOURCE},
    {SQL_SCROLL_CONCURRENCY, 9, nullptr, KO_INFO_U32},
    {SQL_SCROLL_OPTIONS, 1, nullptr, KO_INFO_U32},
    {SQL_TABLE_TERM, 20106, nullptr, KO_INFO_RESOURCE},
    {SQL_TXN_CAPABLE, 1, nullptr, KO_INFO_U16},
    {SQL_CONVERT_FUNCTIONS, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_BIGINT, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_BINARY, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_BIT, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_CHAR, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_DATE, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_DECIMAL, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_DOUBLE, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_FLOAT, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_INTEGER, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_LONGVARCHAR, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_NUMERIC, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_REAL, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_SMALLINT, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_TIME, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_TIMESTAMP, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_TINYINT, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_VARBINARY, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_VARCHAR, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_LONGVARBINARY, 0, nullptr, KO_INFO_U32},
    {SQL_INTEGRITY, 0, "N", KO_INFO_TEXT},
    {SQL_CORRELATION_NAME, 2, nullptr, KO_INFO_U16},
    {SQL_NON_NULLABLE_COLUMNS, 1, nullptr, KO_INFO_U16},
    {SQL_DRIVER_ODBC_VER, 0, "03.52", KO_INFO_TEXT},
    {SQL_LOCK_TYPES, 0, nullptr, KO_INFO_U32},
    {SQL_POSITIONED_STATEMENTS, 7, nullptr, KO_INFO_U32},
    {SQL_GETDATA_EXTENSIONS, 11, nullptr, KO_INFO_U32},
    {SQL_BOOKMARK_PERSISTENCE, 0, nullptr, KO_INFO_U32},
    {SQL_STATIC_SENSITIVITY, 0, nullptr, KO_INFO_U32},
    {SQL_FILE_USAGE, 0, nullptr, KO_INFO_U16},
    {SQL_NULL_COLLATION, 1, nullptr, KO_INFO_U16},
    {SQL_ALTER_TABLE, 1, nullptr, KO_INFO_U32},
    {SQL_COLUMN_ALIAS, 0, "N", KO_INFO_TEXT},
    {SQL_GROUP_BY, 2, nullptr, KO_INFO_U16},
    {SQL_KEYWORDS, 0, "", KO_INFO_TEXT},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, 0, "Y", KO_INFO_TEXT},
    {SQL_SCHEMA_USAGE, 31, nullptr, KO_INFO_U32},
    {SQL_CATALOG_USAGE, 1, nullptr, KO_INFO_U32},
    {SQL_QUOTED_IDENTIFIER_CASE, 3, nullptr, KO_INFO_U16},
    {SQL_SPECIAL_CHARACTERS, 0, "", KO_INFO_TEXT},
    {SQL_SUBQUERIES, 31, nullptr, KO_INFO_U32},
    {SQL_UNION, 3, nullptr, KO_INFO_U32},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, 0, nullptr, KO_INFO_U16},
    {SQL_MAX_COLUMNS_IN_INDEX, 0, nullptr, KO_INFO_U16},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, 0, nullptr, KO_INFO_U16},
    {SQL_MAX_COLUMNS_IN_SELECT, 0, nullptr, KO_INFO_U16},
    {SQL_MAX_COLUMNS_IN_TABLE, 0, nullptr, KO_INFO_U16},
    {SQL_MAX_INDEX_SIZE, 0, nullptr, KO_INFO_LEN32},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, 0, "N", KO_INFO_TEXT},
    {SQL_MAX_ROW_SIZE, 0, nullptr, KO_INFO_LEN32},
    {SQL_MAX_STATEMENT_LEN, 0, nullptr, KO_INFO_LEN32},
    {SQL_MAX_TABLES_IN_SELECT, 0, nullptr, KO_INFO_U16},
    {SQL_MAX_CHAR_LITERAL_LEN, 0, nullptr, KO_INFO_LEN32},
    {SQL_TIMEDATE_ADD_INTERVALS, 0, nullptr, KO_INFO_U32},
    {SQL_TIMEDATE_DIFF_INTERVALS, 0, nullptr, KO_INFO_U32},
    {SQL_NEED_LONG_DATA_LEN, 0, "Y", KO_INFO_TEXT},
    {SQL_MAX_BINARY_LITERAL_LEN, 0, nullptr, KO_INFO_LEN32},
    {SQL_LIKE_ESCAPE_CLAUSE, 0, "N", KO_INFO_TEXT},
    {SQL_CATALOG_LOCATION, 1, nullptr, KO_INFO_U16},
    {SQL_OJ_CAPABILITIES, 41, nullptr, KO_INFO_U32},
    {SQL_ACTIVE_ENVIRONMENTS, 0, nullptr, KO_INFO_U16},
    {SQL_ALTER_DOMAIN, 0, nullptr, KO_INFO_U32},
    {SQL_SQL_CONFORMANCE, 1, nullptr, KO_INFO_U32},
    {SQL_DATETIME_LITERALS, 0, nullptr, KO_INFO_U32},
    {SQL_BATCH_ROW_COUNT, 0, nullptr, KO_INFO_U32},
    {SQL_BATCH_SUPPORT, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_WCHAR, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_INTERVAL_DAY_TIME, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_INTERVAL_YEAR_MONTH, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_WLONGVARCHAR, 0, nullptr, KO_INFO_U32},
    {SQL_CONVERT_WVARCHAR, 0, nullptr, KO_INFO_U32},
    {SQL_CREATE_ASSERTION, 0, nullptr, KO_INFO_U32},
    {SQL_CREATE_CHARACTER_SET, 0, nullptr, KO_INFO_U32},
    {SQL_CREATE_COLLATION, 0, nullptr, KO_INFO_U32},
    {SQL_CREATE_DOMAIN, 0, nullptr, KO_INFO_U32},
    {SQL_CREATE_SCHEMA, 0, nullptr, KO_INFO_U32},
    {SQL_CREATE_TABLE, 0, nullptr, KO_INFO_U32},
    {SQL_CREATE_TRANSLATION, 0, nullptr, KO_INFO_U32},
    {SQL_CREATE_VIEW, 1, nullptr, KO_INFO_U32},
    {SQL_DROP_ASSERTION, 0, nullptr, KO_INFO_U32},
    {SQL_DROP_CHARACTER_SET, 0, nullptr, KO_INFO_U32},
    {SQL_DROP_COLLATION, 0, nullptr, KO_INFO_U32},
    {SQL_DROP_DOMAIN, 0, nullptr, KO_INFO_U32},
    {SQL_DROP_SCHEMA, 0, nullptr, KO_INFO_U32},
    {SQL_DROP_TABLE, 1, nullptr, KO_INFO_U32},
    {SQL_DROP_TRANSLATION, 0, nullptr, KO_INFO_U32},
    {SQL_DROP_VIEW, 1, nullptr, KO_INFO_U32},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0, nullptr, KO_INFO_U32},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0, nullptr, KO_INFO_U32},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 1, nullptr, KO_INFO_U32},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 2176, nullptr, KO_INFO_U32},
    {SQL_INDEX_KEYWORDS, 3, nullptr, KO_INFO_U32},
    {149, 0, nullptr, KO_INFO_U32},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, 0, nullptr, KO_INFO_U32},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, 0, nullptr, KO_INFO_U32},
    {SQL_ODBC_INTERFACE_CONFORMANCE, 1, nullptr, KO_INFO_U32},
    {SQL_PARAM_ARRAY_ROW_COUNTS, 2, nullptr, KO_INFO_U32},
    {SQL_PARAM_ARRAY_SELECTS, 3, nullptr, KO_INFO_U32},
    {SQL_SQL92_DATETIME_FUNCTIONS, 0, nullptr, KO_INFO_U32},
    {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 0, nullptr, KO_INFO_U32},
    {SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 0, nullptr, KO_INFO_U32},
    {SQL_SQL92_GRANT, 0, nullptr, KO_INFO_U32},
    {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 0, nullptr, KO_INFO_U32},
    {SQL_SQL92_PREDICATES, 0, nullptr, KO_INFO_U32},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 0, nullptr, KO_INFO_U32},
    {SQL_SQL92_REVOKE, 0, nullptr, KO_INFO_U32},
    {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 0, nullptr, KO_INFO_U32},
    {SQL_SQL92_STRING_FUNCTIONS, 0, nullptr, KO_INFO_U32},
    {SQL_SQL92_VALUE_EXPRESSIONS, 0, nullptr, KO_INFO_U32},
    {SQL_STANDARD_CLI_CONFORMANCE, 3, nullptr, KO_INFO_U32},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, 0, nullptr, KO_INFO_U32},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, 0, nullptr, KO_INFO_U32},
    {SQL_AGGREGATE_FUNCTIONS, 64, nullptr, KO_INFO_U32},
    {SQL_DDL_INDEX, 3, nullptr, KO_INFO_U32},
    {SQL_INSERT_STATEMENT, 7, nullptr, KO_INFO_U32},
    {1012, 0, "", KO_INFO_TEXT},
    {1013, 0, "", KO_INFO_TEXT},
    {1014, 0, "", KO_INFO_TEXT},
    {1015, 0, "", KO_INFO_TEXT},
    {1016, 0, "_0123456789", KO_INFO_TEXT},
    {1018, 0, "", KO_INFO_TEXT},
    {1019, 0, "_0123456789", KO_INFO_TEXT},
    {1020, 0, nullptr, KO_INFO_U16},
    {1021, 65535, nullptr, KO_INFO_U16},
    {1022, 0, nullptr, KO_INFO_U16},
    {1023, 0, "FOR UPDATE OF", KO_INFO_TEXT},
    {1024, 1, nullptr, KO_INFO_U16},
    {1025, 0, nullptr, KO_INFO_U32},
    {1026, 0, nullptr, KO_INFO_U16},
    {1027, 0, "", KO_INFO_TEXT},
    {SQL_XOPEN_CLI_YEAR, 0, "1995", KO_INFO_TEXT},
    {SQL_CURSOR_SENSITIVITY, 1, nullptr, KO_INFO_U32},
    {SQL_DESCRIBE_PARAMETER, 0, "N", KO_INFO_TEXT},
    {SQL_COLLATION_SEQ, 0, "", KO_INFO_TEXT},
    {SQL_MAX_IDENTIFIER_LEN, 0, nullptr, KO_INFO_U16},
    {SQL_ASYNC_MODE, 0, nullptr, KO_INFO_U32},
    {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0, nullptr, KO_INFO_LEN32},
};

} // namespace

// The count is taken from the array, so a new record needs no other change as long as it is put at
// its place in number order. The null next ends a chain that is linked to this table.
const BaseInfoType BASE_DEFAULT_INFO = {static_cast<std::uint16_t>(sizeof kDefaultRecords / sizeof kDefaultRecords[0]),
                                        nullptr, kDefaultRecords};

// Searches the tables of a chain in turn, so a record in an earlier table hides one of the same
// number further on. *out is left as it was when nothing matches; callers set it to null first.
bool findInfoFromArray(const BaseInfoType* table, std::uint16_t infoType, const BaseInfoRecord** out)
{
    for (; table != nullptr; table = table->next) {
        // A binary search, which relies on each table being sorted by infoType in ascending order;
        // a record out of place may not be found. The bounds are signed because high becomes -1
        // for an empty table, or when the number is below the first record's.
        long low = 0;
        long high = static_cast<long>(table->count) - 1;
        while (low <= high) {
            const long middle = (low + high) / 2;
            const std::uint16_t here = table->records[middle].infoType;
            if (here == infoType) {
                *out = &table->records[middle];
                return true;
            }
            // With the numbers 0, 1, 7, 8, 9 and a search for 2: middle 2 holds 7, so high is 1;
            // middle 0 holds 0, so low is 1; middle 1 holds 1, so low is 2, past high, and the
            // search goes on in the next table.
            if (here < infoType)
                low = middle + 1;
            else
                high = middle - 1;
        }
    }
    return false;
}

// Looks in the service's chain first and in the defaults after it, so a service needs records only
// where it differs. Both outputs are set on each path: null and KO_INFO_NONE when no table knows
// the number.
bool findInfo(const BaseInfoType* table, std::uint16_t infoType, const BaseInfoRecord** out, BaseInfoValType* type)
{
    *out = nullptr;
    // The test against BASE_DEFAULT_INFO saves a second search of the same table when it is itself
    // the chain.
    if (findInfoFromArray(table, infoType, out) ||
        (table != &BASE_DEFAULT_INFO && findInfoFromArray(&BASE_DEFAULT_INFO, infoType, out))) {
        *type = (*out)->type;
        return true;
    }
    *type = KO_INFO_NONE;
    return false;
}

// Gives up the text but leaves type and number, so a caller that reuses the answer must set them
// itself. A text that is not owned is only forgotten, and a second call does nothing.
void KoInfoAnswer::release()
{
    if (owned)
        ramFreeC(text);
    text = nullptr;
    owned = false;
}

// Widens an 8-bit text one byte to one unit, without any code page conversion. A null pointer
// gives the empty text. Returns 1 when there is no memory, with the previous answer still in
// place.
int KoInfoAnswer::setText(const char* ascii)
{
    const KoSize n = ascii != nullptr ? std::strlen(ascii) : 0;
    KoWChar* copy = static_cast<KoWChar*>(ramAlloc((n + 1) * sizeof(KoWChar)));
    if (copy == nullptr)
        return 1;
    // The cast keeps a byte above 127 from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
    for (KoSize i = 0; i < n; ++i)
        copy[i] = static_cast<unsigned char>(ascii[i]);
    copy[n] = 0;
    release();
    text = copy;
    owned = true;
    type = KO_INFO_TEXT;
    return 0;
}

// Copies the given number of units and adds the terminator, so the source need not be terminated.
// With units 0 the source is not read and may be null, as it is for an empty user name in
// SQLGetInfoW.
int KoInfoAnswer::setText(const KoWChar* wide, KoSize units)
{
    KoWChar* copy = static_cast<KoWChar*>(ramAlloc((units + 1) * sizeof(KoWChar)));
    if (copy == nullptr)
        return 1;
    if (units > 0)
        std::memcpy(copy, wide, units * sizeof(KoWChar));
    copy[units] = 0;
    // Released only after the copy is complete, so wide may point into the text this answer holds
    // now, and a failed allocation loses nothing.
    release();
    text = copy;
    owned = true;
    type = KO_INFO_TEXT;
    return 0;
}

// The text for reading, with null turned into an empty one so that callers need no test. A number
// answer, whose text was released, therefore reads as empty too.
const KoWChar* KoInfoAnswer::wide() const
{
    static const KoWChar empty[1] = {0};
    return text != nullptr ? text : empty;
}

namespace {

// Turns the answer into a number. The text is released first, as an answer filled before may still
// own one. The type matters later: writeAnswer takes the number of bytes it writes from it.
void setNumber(KoInfoAnswer* a, BaseInfoValType type, std::uint64_t n)
{
    a->release();
    a->type = type;
    a->number = n;
}

// Tests the type first, so a number answer never matches, whatever c is.
bool textStartsWith(const KoInfoAnswer& a, KoWChar c) { return a.type == KO_INFO_TEXT && a.wide()[0] == c; }

// Bits of a capability mask that map to bits of an answer.
struct BitMap {
    // May join several capability bits, such as an emulated and a native one; one of them is
    // enough to give the answer bit.
    std::uint64_t from;
    // The ODBC bits to set in the answer when a bit of from is present.
    std::uint32_t to;
};

// Collects the answer bits of the entries that share a bit with mask. Capability bits without an
// entry are dropped, so the result holds only bits named in the map.
std::uint32_t mapBits(std::uint64_t mask, const BitMap* map, unsigned n)
{
    std::uint32_t out = 0;
    for (unsigned i = 0; i < n; ++i)
        if ((mask & map[i].from) != 0)
            out |= map[i].to;
    return out;
}

} // namespace

// The record lookup and the rules that hold for any number.
static int generalLookup(BaseConnection* c, std::uint16_t t, KoInfoAnswer* a)
{
    // Stays null on the run-time path, where the hook fills the answer; the cases below that read
    // record are reached only with a type taken from a found one.
    const BaseInfoRecord* record = nullptr;
    BaseInfoValType type = KO_INFO_NONE;
    if (c->profile().runTimeInfo) {
        // A connection with runTimeInfo set sends each number that gets here to the driver's hook,
        // without a look at the tables.
        type = KO_INFO_ASK;
    } else if (t == SQL_MAX_CATALOG_NAME_LEN && c->optionNumber(OPT_USELONGQUALIFIERS) != 0) {
        // Returned at once, so this length wins over KO_WA1_NO_CATALOG_NAMES, which is applied
        // only at the end of this function.
        setNumber(a, KO_INFO_U16, 1018);
        return 0;
    } else if (t == SQL_SCROLL_CONCURRENCY) {
        // The service's table answers this; the default only when it is the chain.
        if (!findInfoFromArray(c->profile().infoChain, t, &record)) {
            // findInfoFromArray is used here because findInfo would fall back on the defaults and
            // hide that the service has no record. Without positioned statements the answer is 9,
            // the same number the default record holds.
            setNumber(a, KO_INFO_U32, c->profile().positionedStatements ? 3 : 9);
            return 0;
        }
        type = record->type;
    } else {
        findInfo(c->profile().infoChain, t, &record, &type);
    }

    switch (type) {
    case KO_INFO_ASK: {
        // The hook gets the answer itself to fill, and reports the value type separately. The
        // release beforehand drops a text left from an earlier use.
        short asked = KO_INFO_NONE;
        a->release();
        if (c->getAskedForInfo(t, a, &asked) != 0)
            return 1;
        a->type = static_cast<BaseInfoValType>(asked);
        break;
    }
    case KO_INFO_NONE:
        // Numbers without a record may still have an answer: the database name comes from the
        // connection's profile.
        if (t == SQL_DATABASE_NAME)
            return a->setText(c->profile().databaseName.data, c->profile().databaseName.length);
        // The user name is worked out in SQLGetInfoW before it would call getInfo, so a request
        // that arrives here from elsewhere is refused.
        if (t == SQL_USER_NAME) {
            addOdbcError(ODBC_HY001);
            return 1;
        }
        // Asks through getInfo again. The schema name length has a default record, so the second
        // lookup finds one and the recursion ends there.
        if (t == 107)  // SQL_MAX_USER_NAME_LEN: as long as a schema name
            return c->getInfo(SQL_MAX_SCHEMA_NAME_LEN, a);
        // No table knows the type: it is none of ODBC's nor of this driver's.
        addOdbcError(ODBC_HY096);
        return 1;
    case KO_INFO_RESOURCE: {
        // The hook is told 1025 units and the last of the 1026 is set to zero afterwards, so
        // strLen finds an end even when the hook fills all it was given.
        KoWChar buffer[1026] = {};
        c->getDriverResourceStrW(static_cast<unsigned short>(record->number), buffer, 1025);
        buffer[1025] = 0;
        return a->setText(buffer, strLen(buffer));
    }
    // The record's text is constant data. It is copied because the answer frees and may change its
    // text; SQLGetInfoW writes into it for SQL_MULT_RESULT_SETS.
    case KO_INFO_TEXT:
        if (a->setText(record->text) != 0)
            return 1;
        break;
    case KO_INFO_LIST: {
        // Answered as one text: the texts one after the other.
        KoSize total = 0;
        // First pass: adds up the lengths so that one allocation holds the whole text. The list
        // ends with a null pointer, and a null list gives the empty text.
        for (const char* const* p = record->list; p != nullptr && *p != nullptr; ++p)
            total += std::strlen(*p);
        char* joined = static_cast<char*>(ramAlloc(total + 1));
        if (joined == nullptr)
            return 1;
        KoSize at = 0;
        // Second pass: puts the texts together without a separator, so "AB" and "CD" give "ABCD".
        // A separator that is wanted must be part of the list's own texts.
        for (const char* const* p = record->list; p != nullptr && *p != nullptr; ++p) {
            const KoSize n = std::strlen(*p);
            std::memcpy(joined + at, *p, n);
            at += n;
        }
        joined[at] = 0;
        const int rc = a->setText(joined);
        // setText has made its own wide copy by now, so the joined text goes on success and on
        // failure alike.
        ramFreeC(joined);
        if (rc != 0)
            return 1;
        break;
    }
    default:
        // The types left are the number types. The record's type is handed on, since it decides
        // whether two or four bytes are written in the end.
        setNumber(a, type, record->number);
        break;
    }

    if (t == SQL_ACTIVE_CONNECTIONS) {
        // A pooled connection answers its pool's size.  Each bit reads the
        // number the connection answers: with both, 0 is 1 and 1 is 0.
        if (c->sessionState().pooled)
            setNumber(a, KO_INFO_U16, static_cast<std::uint64_t>(c->optionNumber(OPT_MaxPoolSize)));
        // Read once, after the pool size has been put in and before either workaround. Otherwise a
        // 0 raised to 1 by the first would be turned back to 0 by the second.
        const std::uint64_t limit = a->number;
        if ((c->settings().workarounds & KO_WA1_MAX_CONNECTIONS_ONE) != 0 && limit == 0)
            setNumber(a, KO_INFO_U16, 1);
        if ((c->settings().workarounds & KO_WA1_NO_ACTIVE_CONNECTION_LIMIT) != 0 && limit == 1)
            setNumber(a, KO_INFO_U16, 0);
    } else if (t == SQL_MAX_CATALOG_NAME_LEN && (c->settings().workarounds & KO_WA1_NO_CATALOG_NAMES) != 0) {
        // A length of 0 is what getInfo takes as "no catalogs": the catalog term, separator, usage
        // and location then answer empty or 0, and SQL_CATALOG_NAME answers "N".
        setNumber(a, KO_INFO_U16, 0);
    } else if (t == SQL_SCROLL_OPTIONS && c->staticCursorFlag()) {
        a->number |= SQL_SO_STATIC;
    }
    return 0;
}

// Both are needed: the emulation setting and the option that lets rows be cached on disk. The
// scroll options and the fetch directions use it to add what a static cursor brings.
bool BaseConnection::staticCursorFlag() const
{
    return settings_.staticCursorEmulation != 0 && optionNumber(OPT_AllowDiskCaching) != 0;
}

// Returns 0 with the answer filled, or 1. A case that settles the answer returns; one that breaks
// goes to generalLookup at the end. Questions one answer depends on go through getInfo again, so
// that service tables, options and workarounds count for them too.
int BaseConnection::getInfo(std::uint16_t t, KoInfoAnswer* a)
{
    // Holds the answer to a question asked on the way, so that a is not touched until its own
    // value is known. Its text is freed on return.
    KoInfoAnswer asked;
    switch (t) {
    // Once connected, what the capability masks let the connection offer.
    case SQL_SCROLL_OPTIONS:
        // offeredScroll replaces the table's number completely once the offers are made; before
        // that the lookup below answers.
        if (profile_.offersMade) {
            setNumber(a, KO_INFO_U32, profile_.offeredScroll);
            return 0;
        }
        break;
    case SQL_SCROLL_CONCURRENCY:
        if (profile_.offersMade) {
            // The four elements are the cursor types in the order used below: forward-only,
            // static, keyset, dynamic. Their SQL_CA2 concurrency bits have the same values as the
            // SQL_SCCO bits (1, 2, 4 and 8), so they can be joined into this answer unchanged.
            setNumber(a, KO_INFO_U32,
                      profile_.offeredConcurrency[0] | profile_.offeredConcurrency[1] | profile_.offeredConcurrency[2] |
                          profile_.offeredConcurrency[3]);
            return 0;
        }
        break;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2: {
        if (!profile_.offersMade)
            break;
        // The table is asked first because only its concurrency bits are replaced; its other
        // attribute bits must survive.
        if (generalLookup(this, t, a) != 0)
            return 1;
        const unsigned i = t == SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2 ? 0
                           : t == SQL_STATIC_CURSOR_ATTRIBUTES2     ? 1
                           : t == SQL_KEYSET_CURSOR_ATTRIBUTES2     ? 2
                                                                    : 3;
        // The four bits that say which concurrencies a cursor type allows, in one mask, so that
        // they can be cleared together.
        const std::uint64_t concurrency = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY |
                                          SQL_CA2_OPT_ROWVER_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY;
        // Clearing first lets the offers take a concurrency away as well as add one. The default
        // 2176 has none of the four bits; with an offer of read-only (1) the answer is 2177.
        a->number = (a->number & ~concurrency) | profile_.offeredConcurrency[i];
        return 0;
    }
    case SQL_DATA_SOURCE_NAME:
        return a->setText(settings_.dataSourceName.data, settings_.dataSourceName.length);
    case SQL_SERVER_NAME:
        // The name reported by the connect is used only when the option asks for it and there is
        // one; otherwise the tables answer.
        if (optionNumber(OPT_ServerNameBehavior) == 1 && profile_.connectedServerName.length > 0)
            return a->setText(profile_.connectedServerName.data, profile_.connectedServerName.length);
        break;
    case SQL_DATABASE_NAME:
        // With this workaround the database name is empty when catalog names have no length. With
        // a length other than 0, the lookup gives the name as usual.
        if ((settings_.workarounds & KO_WA1_EMPTY_DATABASE_NAME) != 0) {
            if (getInfo(SQL_MAX_CATALOG_NAME_LEN, &asked) != 0)
                return 1;
            if (asked.number == 0)
                return a->setText("");
        }
        break;
    case SQL_PROCEDURES:
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_PROCEDURE_TERM:
        // A procedure name length of 0 means that there are no procedures. With the default
        // records the length is 0, so SQL_PROCEDURES answers "N" although its own record holds
        // "Y"; a service that has procedures must give a length.
        if (getInfo(SQL_MAX_PROCEDURE_NAME_LEN, &asked) != 0)
            return 1;
        if (asked.number == 0)
            return a->setText(t == SQL_PROCEDURE_TERM ? "" : "N");
        break;
    case SQL_OWNER_TERM:
    case SQL_SCHEMA_USAGE:
        // The same rule for schemas: without a name length the term is empty and no usage is
        // reported, whatever the records hold.
        if (getInfo(SQL_MAX_SCHEMA_NAME_LEN, &asked) != 0)
            return 1;
        if (asked.number == 0) {
            if (t == SQL_OWNER_TERM)
                return a->setText("");
            setNumber(a, KO_INFO_U32, 0);
            return 0;
        }
        break;
    case SQL_CATALOG_NAME_SEPARATOR:
    case SQL_CATALOG_TERM:
    case SQL_CATALOG_USAGE:
    case SQL_CATALOG_LOCATION:
        // Depends on the length as getInfo gives it, so OPT_USELONGQUALIFIERS and
        // KO_WA1_NO_CATALOG_NAMES reach these four answers as well.
        if (getInfo(SQL_MAX_CATALOG_NAME_LEN, &asked) != 0)
            return 1;
        if (asked.number == 0) {
            if (t == SQL_CATALOG_NAME_SEPARATOR || t == SQL_CATALOG_TERM)
                return a->setText("");
            // The usage is a 32-bit value and the location a 16-bit one. With the wrong type,
            // writeAnswer would write too many or too few bytes to the application.
            setNumber(a, t == SQL_CATALOG_USAGE ? KO_INFO_U32 : KO_INFO_U16, 0);
            return 0;
        }
        break;
    case SQL_LOCK_TYPES: {
        // The lock that changes nothing counts whether native or emulated. The exclusive lock and
        // the unlock have only a native bit.
        static const BitMap map[] = {{CURSOR_CAP_EMUL_LOCK_NO_CHANGE | CURSOR_CAP_LOCK_NO_CHANGE, SQL_LCK_NO_CHANGE},
                                     {CURSOR_CAP_LOCK_EXCLUSIVE, SQL_LCK_EXCLUSIVE},
                                     {CURSOR_CAP_LOCK_UNLOCK, SQL_LCK_UNLOCK}};
        std::uint32_t n = 0;
        // One answer covers the three scrollable cursor types, so a lock is reported when at least
        // one of them has it. The forward-only mask is left out.
        for (std::uint64_t m : {profile_.staticMask, profile_.dynamicMask, profile_.keysetMask})
            if (m != 0)
                n |= mapBits(m, map, 3);
        setNumber(a, KO_INFO_U32, n);
        return 0;
    }
    case SQL_POS_OPERATIONS: {
        // An operation counts as offered when the driver emulates it or the source does it itself.
        static const BitMap map[] = {{CURSOR_CAP_EMUL_DELETE | CURSOR_CAP_POS_DELETE, SQL_POS_DELETE},
                                     {CURSOR_CAP_EMUL_POSITION | CURSOR_CAP_POS_POSITION, SQL_POS_POSITION},
                                     {CURSOR_CAP_EMUL_UPDATE | CURSOR_CAP_POS_UPDATE, SQL_POS_UPDATE},
                                     {CURSOR_CAP_EMUL_BULK_ADD | CURSOR_CAP_BULK_ADD, SQL_POS_ADD},
                                     {CURSOR_CAP_EMUL_REFRESH | CURSOR_CAP_POS_REFRESH, SQL_POS_REFRESH}};
        std::uint32_t n = 0;
        for (std::uint64_t m : {profile_.staticMask, profile_.dynamicMask, profile_.keysetMask})
            if (m != 0)
                n |= mapBits(m, map, 5);
        // A forward-only cursor adds just the bulk insert here; its other positioned capabilities
        // do not change this answer.
        if ((profile_.forwardOnlyMask & (CURSOR_CAP_EMUL_BULK_ADD | CURSOR_CAP_BULK_ADD)) != 0)
            n |= SQL_POS_ADD;
        setNumber(a, KO_INFO_U32, n);
        return 0;
    }
    case SQL_QUOTED_IDENTIFIER_CASE:
        if (getInfo(SQL_IDENTIFIER_QUOTE_CHAR, &asked) != 0)
            return 1;
        // A blank as quote character means that identifiers cannot be quoted, so the case question
        // has no answer and gives 0. The default quote character is a blank, so the default
        // record's 3 shows only when a service names a real one.
        if (textStartsWith(asked, ' ')) {
            setNumber(a, KO_INFO_U16, 0);
            return 0;
        }
        break;
    case SQL_OJ_CAPABILITIES:
        if (getInfo(SQL_OUTER_JOINS, &asked) != 0)
            return 1;
        // Without outer joins there are no capabilities to list. The default text is "Y", so by
        // default the record's 41 is answered.
        if (textStartsWith(asked, 'N')) {
            setNumber(a, KO_INFO_U32, 0);
            return 0;
        }
        break;
    case 1028:
        setNumber(a, KO_INFO_U16, static_cast<std::uint64_t>(settings_.threadingMode));
        return 0;
    case 1029:
        // The number is refused as not offered unless the session's switch is set. SQLGetInfoW
        // makes the same test for 1024.
        if (session_.driverInfoSwitch == 0) {
            addOdbcError(ODBC_HYC00);
            return 1;
        }
        setNumber(a, KO_INFO_U32, 7);
        return 0;
    case 10003:  // SQL_CATALOG_NAME
        if (getInfo(SQL_MAX_CATALOG_NAME_LEN, &asked) != 0)
            return 1;
        // Derived from the length instead of a record of its own, so it cannot disagree with
        // SQL_MAX_CATALOG_NAME_LEN.
        return a->setText(asked.number != 0 ? "Y" : "N");
    default:
        break;
    }
    // Reached by numbers without a rule above and by the cases whose condition did not hold.
    return generalLookup(this, t, a);
}

// The first unit of a text answer, for callers that need a single character such as the quote
// character. *out is 0 on failure, for an empty text and for a number. out must not be null.
int BaseConnection::getCharInfo(std::uint16_t infoType, KoWChar* out)
{
    KoInfoAnswer answer;
    *out = 0;
    if (getInfo(infoType, &answer) != 0)
        return 1;
    // The answer frees a text it owns when it goes out of scope.
    *out = answer.wide()[0];
    return 0;
}

// Finds the file name of the library this code was loaded from. The address of findInfo, a
// function in this library, is what makes dladdr name it and not the application. The buffer is
// left empty when the name cannot be found, and untouched when size is 0.
void BaseConnection::getDllName(KoWChar* buffer, unsigned long size)
{
    if (size == 0)
        return;
    buffer[0] = 0;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&findInfo), &info) == 0 || info.dli_fname == nullptr)
        return;
    const char* name = std::strrchr(info.dli_fname, '/');
    // The directory is cut off: "lib/libx.so" gives "libx.so", and a path without a slash is taken
    // whole.
    name = name != nullptr ? name + 1 : info.dli_fname;
    unsigned long i = 0;
    // i + 1 < size keeps one unit for the terminator: with size 5, "libx.so" is cut to "libx".
    for (; name[i] != 0 && i + 1 < size; ++i)
        buffer[i] = static_cast<unsigned char>(name[i]);
    buffer[i] = 0;
}

// Writes an answer: numbers by width, texts as UTF-16 (or, for an 8-bit
// application, in its code page) with the truncation warning.  0, or 1.
static int writeAnswer(BaseConnection* c, std::uint16_t t, const KoInfoAnswer& a, SQLPOINTER value,
                       SQLSMALLINT bufferLength, SQLSMALLINT* stringLength)
{
    switch (a.type) {
    case KO_INFO_U16:
        // value may be null when the application wants only the length, which is set all the same.
        // The number is copied with memcpy because the application's buffer need not be aligned.
        if (value != nullptr) {
            const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(a.number);
            std::memcpy(value, &n, sizeof n);
        }
        if (stringLength != nullptr)
            *stringLength = sizeof(SQLUSMALLINT);
        return 0;
    case KO_INFO_U32:
    case KO_INFO_LEN32:
        if (value != nullptr) {
            const SQLUINTEGER n = static_cast<SQLUINTEGER>(a.number);
            std::memcpy(value, &n, sizeof n);
        }
        if (stringLength != nullptr)
            *stringLength = sizeof(SQLUINTEGER);
        return 0;
    default:
        break;
    }
    // Tested only for texts: a number is written by its own width, and the buffer length is not
    // read for it.
    if (bufferLength < 0 && value != nullptr) {
        addOdbcError(ODBC_HY090);
        return 1;
    }
    const KoWChar* text = a.wide();
    const KoSize units = strLen(text);
    // Applies only to an application flagged as 8-bit, and only to numbers above 1010 apart from
    // the four listed. Other texts are answered in UTF-16 for such an application too.
    const bool eightBit = (c->sessionState().stateFlags & BaseConnection::STATE_ANSI_APP) != 0 && t > 1010 &&
                          t != 10000 && t != 10002 && t != 10003 && t != 10004;
    if (eightBit) {
        // In the application's code page.
        unsigned char* converted = c->toAppCodePage(text, units);
        if (converted == nullptr) {
            addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
            return 1;
        }
        // Tells the output how its characters are made up. UTF-8 is tested first: its characters
        // may also take several bytes, and it would otherwise be treated as a locale page.
        const koCPType kind = c->settings().IANAAppCodePage == KO_PAGE_UTF8 ? KO_CP_UTF8
                              : c->settings().appMaxCharSize > 1            ? KO_CP_LOCALE
                                                                 : KO_CP_SINGLE;
        BaseOutString out(value, bufferLength, stringLength, kind);
        const int rc = out.setValue(converted, std::strlen(reinterpret_cast<char*>(converted)), 1, 1);
        // Freed only after setValue has read it. Its result is kept, so the buffer goes on failure
        // as well.
        ramFreeC(converted);
        return rc;
    }
    BaseOutString out(value, bufferLength, stringLength, KO_CP_UCS2);
    // The length is passed in bytes, two for each UTF-16 unit, not in units.
    return out.setValue(text, units * sizeof(KoWChar), 1, 2);
}

// Gets the value, adjusts it for the application, and writes it. The adjustments after getInfo are
// seen only by the application: code in the driver that calls getInfo directly gets the value
// without them. Each return passes standardExit, which closes what standardEntrance opened.
SQLRETURN BaseConnection::SQLGetInfoW(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                      SQLSMALLINT* stringLength)
{
    if (standardEntrance(SQL_API_SQLGETINFO) != 0)
        return standardExit(SQL_ERROR);
    KoInfoAnswer a;
    std::uint16_t t = infoType;
    // Taken from the loaded library itself, so no table needs a record for it and a renamed
    // library reports its new name.
    if (t == SQL_DRIVER_NAME) {
        KoWChar name[1026];
        getDllName(name, 1025);
        if (a.setText(name, strLen(name)) != 0)
            return standardExit(SQL_ERROR);
    } else if (t == SQL_IDENTIFIER_QUOTE_CHAR && (optionNumber(OPT_WORKAROUNDS2) & KO_WA2_DROP_BACKQUOTES) != 0) {
        if (a.setText("`") != 0)
            return standardExit(SQL_ERROR);
    } else if (t == SQL_USER_NAME) {
        const BaseInfoRecord* record = nullptr;
        BaseInfoValType type = KO_INFO_NONE;
        // Only a record that says KO_INFO_ASK sends the user name to the driver's hook. Without
        // one, the name kept on the connection is used.
        findInfo(profile_.infoChain, t, &record, &type);
        if (type == KO_INFO_ASK) {
            short asked = KO_INFO_NONE;
            if (getAskedForInfo(t, &a, &asked) != 0)
                return standardExit(SQL_ERROR);
        } else {
            KoMemoryBuffer clear;
            unsigned char key[8];
            deriveScrambleKey(key);
            // userId is read through a derived key. An empty one is not read at all, which leaves
            // clear without text and gives an empty answer.
            const int rc = userId.length() > 0 ? clear.init(userId, key) : 0;
            // The key is wiped before the result is tested, so it does not stay on the stack on
            // the failure path either.
            std::memset(key, 0, sizeof key);
            if (rc != 0 || a.setText(clear.text(), clear.text() != nullptr ? clear.length() : 0) != 0)
                return standardExit(SQL_ERROR);
        }
    } else {
        // t itself is changed, so the adjustments below and writeAnswer treat the request as one
        // for the number it stands for.
        if (t == 1011)  // answered as the keywords
            t = SQL_KEYWORDS;
        else if (t == 65002)
            t = SQL_FILE_USAGE;
        if (getInfo(t, &a) != 0)
            return standardExit(SQL_ERROR);
    }

    switch (t) {
    case SQL_ACTIVE_STATEMENTS:
        // 0 means no limit in ODBC, so this hides a limit that the tables or the hook report.
        if ((optionNumber(OPT_WORKAROUNDS2) & KO_WA2_NO_ACTIVE_STATEMENT_LIMIT) != 0)
            a.number = 0;
        break;
    case SQL_FETCH_DIRECTION:
        // One scrollable cursor type with row-number bookmarks is enough to report fetching by
        // bookmark.
        for (std::uint64_t m : {profile_.staticMask, profile_.dynamicMask, profile_.keysetMask})
            if ((m & CURSOR_CAP_ROW_NUMBER_BOOKMARK) != 0)
                a.number |= SQL_FD_FETCH_BOOKMARK;
        // An emulated static cursor can move freely, so the scrolling directions are added to
        // those of the table.
        if (staticCursorFlag())
            a.number |= SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST | SQL_FD_FETCH_PRIOR | SQL_FD_FETCH_ABSOLUTE |
                        SQL_FD_FETCH_RELATIVE;
        break;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
        // Changes only 0 (delete) to 1 (close), so that an application does not think its prepared
        // statements are gone after a commit or rollback. A 2 (preserve) is kept.
        if ((settings_.workarounds & KO_WA1_KEEP_PREPARED_AFTER_COMMIT) != 0 && a.number == 0)
            a.number = 1;
        break;
    case SQL_MULT_RESULT_SETS:
        // Changed in place: both texts have one character, and the test for Y proves that there is
        // a text to write to.
        if ((optionNumber(OPT_WORKAROUNDS2) & KO_WA2_NO_MULTIPLE_RESULTS) != 0 && textStartsWith(a, 'Y'))
            a.text[0] = 'N';
        break;
    case SQL_SCROLL_OPTIONS:
        // Once the offers are made, offeredScroll already says whether static cursors are there,
        // and nothing may be added to it.
        if (!profile_.offersMade && staticCursorFlag())
            a.number |= SQL_SO_STATIC;
        break;
    case SQL_BOOKMARK_PERSISTENCE:
        // Row-number bookmarks stay usable across updates and scrolling, so a cursor type that has
        // them adds both bits.
        for (std::uint64_t m : {profile_.staticMask, profile_.dynamicMask, profile_.keysetMask})
            if ((m & CURSOR_CAP_ROW_NUMBER_BOOKMARK) != 0)
                a.number |= SQL_BP_UPDATE | SQL_BP_SCROLL;
        break;
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES1: {
        // Lists emulated capabilities, and the row-number bookmark. What the source does natively
        // has to come from the service's record, to which these bits are added.
        static const BitMap map[] = {{CURSOR_CAP_EMUL_UPDATE, SQL_CA1_POS_UPDATE},
                                     {CURSOR_CAP_EMUL_DELETE, SQL_CA1_POS_DELETE},
                                     {CURSOR_CAP_EMUL_REFRESH, SQL_CA1_POS_REFRESH},
                                     {CURSOR_CAP_EMUL_POSITION, SQL_CA1_POS_POSITION},
                                     {CURSOR_CAP_EMUL_BULK_ADD, SQL_CA1_BULK_ADD},
                                     {CURSOR_CAP_EMUL_LOCK_NO_CHANGE, SQL_CA1_LOCK_NO_CHANGE},
                                     {CURSOR_CAP_ROW_NUMBER_BOOKMARK, SQL_CA1_BOOKMARK}};
        // Unlike the answers joined over several cursor types, this one must use the mask of the
        // type asked about.
        const std::uint64_t m = t == SQL_DYNAMIC_CURSOR_ATTRIBUTES1
                                    ? profile_.dynamicMask
                                    : (t == SQL_KEYSET_CURSOR_ATTRIBUTES1 ? profile_.keysetMask : profile_.staticMask);
        a.number |= mapBits(m, map, 7);
        // Rows spooled by the driver can be reached in any order, so next, absolute and relative
        // fetches are added for the static cursor.
        if (t == SQL_STATIC_CURSOR_ATTRIBUTES1 && (m & CURSOR_CAP_STATIC_SPOOL) != 0)
            a.number |= SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE;
        // The mask limits what cursorAttrBase1 may contribute to these three bits; others set in
        // it are ignored.
        if (t == SQL_STATIC_CURSOR_ATTRIBUTES1)
            a.number |= profile_.cursorAttrBase1 &
                        (SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE | SQL_CA1_SELECT_FOR_UPDATE);
        // Row-number bookmarks: SQLBulkOperations fetches by them, and
        // updates or deletes by them where positioned changes are made.
        if (t == SQL_STATIC_CURSOR_ATTRIBUTES1 && (m & CURSOR_CAP_ROW_NUMBER_BOOKMARK) != 0) {
            a.number |= SQL_CA1_BULK_FETCH_BY_BOOKMARK;
            // Here the native capability counts as well as the emulated one, unlike in the map
            // above.
            if ((m & (CURSOR_CAP_EMUL_UPDATE | CURSOR_CAP_POS_UPDATE)) != 0)
                a.number |= SQL_CA1_BULK_UPDATE_BY_BOOKMARK;
            if ((m & (CURSOR_CAP_EMUL_DELETE | CURSOR_CAP_POS_DELETE)) != 0)
                a.number |= SQL_CA1_BULK_DELETE_BY_BOOKMARK;
        }
        break;
    }
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
        // Every forward-only cursor fetches the next rowset.
        a.number |= SQL_CA1_NEXT;
        // Bulk adding does not need kept rows, so it is tested apart from the positioning below.
        if ((profile_.forwardOnlyMask & CURSOR_CAP_EMUL_BULK_ADD) != 0)
            a.number |= SQL_CA1_BULK_ADD;
        // A block whose rows are kept: SQLSetPos positions within it (and
        // takes the lock that changes nothing), where the source lets the
        // driver emulate that; without positioning there is nothing to lock.
        if ((profile_.forwardOnlyMask & CURSOR_CAP_EMUL_POSITION) != 0) {
            a.number |= SQL_CA1_POS_POSITION;
            if ((profile_.forwardOnlyMask & CURSOR_CAP_EMUL_LOCK_NO_CHANGE) != 0)
                a.number |= SQL_CA1_LOCK_NO_CHANGE;
        }
        break;
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
        // A spooled static cursor is read-only with an exact row count. From cursorAttrBase2 only
        // the bits for concurrency by values and for simulated unique updates are let through.
        if ((profile_.staticMask & CURSOR_CAP_STATIC_SPOOL) != 0)
            a.number |= SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_CRC_EXACT |
                        (profile_.cursorAttrBase2 & (SQL_CA2_OPT_VALUES_CONCURRENCY | SQL_CA2_SIMULATE_TRY_UNIQUE));
        break;
    default:
        break;
    }
    // A cursor type not offered has no attributes.
    if (profile_.offersMade) {
        // 0 stands for a number that is not about a scrollable cursor type, and leaves the answer
        // alone. This has to follow the switch above, whose added bits would otherwise bring back
        // attributes of a type that is not offered.
        std::uint64_t type = 0;
        if (t == SQL_STATIC_CURSOR_ATTRIBUTES1 || t == SQL_STATIC_CURSOR_ATTRIBUTES2)
            type = SQL_SO_STATIC;
        else if (t == SQL_KEYSET_CURSOR_ATTRIBUTES1 || t == SQL_KEYSET_CURSOR_ATTRIBUTES2)
            type = SQL_SO_KEYSET_DRIVEN;
        else if (t == SQL_DYNAMIC_CURSOR_ATTRIBUTES1 || t == SQL_DYNAMIC_CURSOR_ATTRIBUTES2)
            type = SQL_SO_DYNAMIC | SQL_SO_MIXED;
        // Without SQL_SO_STATIC in offeredScroll, both static attribute answers become 0. For the
        // dynamic pair one of SQL_SO_DYNAMIC and SQL_SO_MIXED is enough to keep them.
        if (type != 0 && (profile_.offeredScroll & type) == 0)
            a.number = 0;
    }
    switch (t) {
    case 1024:
        // The lookup has succeeded by now, but the value is withheld: the call fails before
        // anything is written to the application.
        if (session_.driverInfoSwitch == 0) {
            addOdbcError(ODBC_HYC00);
            return standardExit(SQL_ERROR);
        }
        break;
    default:
        break;
    }
    const int rc = writeAnswer(this, t, a, value, bufferLength, stringLength);
    // Wiped while the answer still owns the text, as its memory is freed on return. A text it does
    // not own is not touched.
    if (a.owned && a.text != nullptr)
        std::memset(a.text, 0, strLen(a.text) * sizeof(KoWChar));  // a user name may be among them
    return standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
}

namespace {

// The hook's answers for the numbers of the ODBC 3 bitmap, asked once per
// process: unixODBC asks for the whole bitmap at every connect, and asking
// the hook 4,000 times cost more than the rest of the call.  They belong to
// the connection class whose hook gave them; another class asks its own.
struct FunctionAnswers {
    // Held while the bitmap is filled. Readers that see owner set do not take it.
    KoCriticalSection lock;
    // Doubles as the ready flag: null until the bitmap is complete, and not changed afterwards.
    // Storing it last is what lets other threads read the bitmap without the lock.
    const std::type_info* owner = nullptr;  // set once the bitmap is whole
    // One bit for each function number, 16 to a word: function n is bit n & 15 of word n >> 4.
    SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
};
FunctionAnswers functionAnswers;

} // namespace

// Answers for one function, for the ODBC 2 array or for the ODBC 3 bitmap. It uses the shared
// answers when they belong to this connection's class, and otherwise asks the hook. The two
// workarounds differ between connections, so they are applied to each answer and kept out of the
// shared bitmap.
SQLRETURN BaseConnection::SQLGetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported)
{
    if (standardEntrance(SQL_API_SQLGETFUNCTIONS) != 0)
        return standardExit(SQL_ERROR);
    // With nowhere to write there is nothing to answer, and the call still succeeds.
    if (supported == nullptr)
        return standardExit(SQL_SUCCESS);
    const unsigned kBitmapIds = 16 * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE;
    // Pairs with the release store below: a thread that sees owner set also sees the finished
    // bitmap.
    const std::type_info* owner = __atomic_load_n(&functionAnswers.owner, __ATOMIC_ACQUIRE);
    // Only a request for the whole bitmap fills the cache. A question about one function before
    // that asks the hook once instead of some thousands of times.
    if (owner == nullptr && functionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
        KoSectionGuard guard(functionAnswers.lock);
        // Tested again under the lock, as another thread may have filled the bitmap while this one
        // waited.
        if (functionAnswers.owner == nullptr) {
            // Gathered in a local copy, so a hook that fails halfway leaves the shared bitmap
            // unclaimed and a later call can try again.
            SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
            for (unsigned n = 0; n < kBitmapIds; ++n) {
                unsigned short yes = 0;
                if (isFunctionSupported(static_cast<unsigned short>(n), &yes) != 0)
                    return standardExit(SQL_ERROR);
                // Function 59, for example, is 3 * 16 + 11, so it sets bit 11 of word 3.
                if (yes != 0)
                    bitmap[n >> 4] = static_cast<SQLUSMALLINT>(bitmap[n >> 4] | (1u << (n & 0xF)));
            }
            std::memcpy(functionAnswers.bitmap, bitmap, sizeof bitmap);
            // Must follow the copy above: once owner is visible, other threads read the bitmap
            // without a lock. typeid gives the class of the actual object, and its type_info lasts
            // as long as the program.
            __atomic_store_n(&functionAnswers.owner, &typeid(*this), __ATOMIC_RELEASE);
        }
        // Read again, because the owner may have been set by this call or by another thread just
        // before it.
        owner = functionAnswers.owner;
    }
    // Compared by type, not by address. A connection of another class gets null here and asks its
    // own hook each time, as the cache has room for one class only.
    const SQLUSMALLINT* table = owner != nullptr && *owner == typeid(*this) ? functionAnswers.bitmap : nullptr;
    const bool noExtendedFetch = (settings_.workarounds & KO_WA1_NO_EXTENDED_FETCH) != 0;
    const bool noSetDescField = (settings_.workarounds & KO_WA1_NO_SET_DESC_FIELD) != 0;
    // Whether function n is offered; -1 when the hook failed.
    auto ask = [&](unsigned n) -> int {
        // Tested before the table and the hook, so a workaround hides the function whatever they
        // say.
        if ((n == SQL_API_SQLEXTENDEDFETCH && noExtendedFetch) || (n == SQL_API_SQLSETDESCFIELD && noSetDescField))
            return 0;
        // Numbers past the end of the bitmap have no word in the table and go to the hook.
        if (table != nullptr && n < kBitmapIds)
            return (table[n >> 4] >> (n & 0xF)) & 1;
        unsigned short yes = 0;
        if (isFunctionSupported(static_cast<unsigned short>(n), &yes) != 0)
            return -1;
        return yes != 0 ? 1 : 0;
    };
    // This form is an array of 100 values, one for each function number, and not a bitmap, so the
    // caller's array must have 100 elements.
    if (functionId == SQL_API_ALL_FUNCTIONS) {
        for (unsigned n = 0; n < 100; ++n) {
            const int yes = ask(n);
            if (yes < 0)
                return standardExit(SQL_ERROR);
            supported[n] = static_cast<SQLUSMALLINT>(yes);
        }
    } else if (functionId == SQL_API_ODBC3_ALL_FUNCTIONS && table != nullptr) {
        // The whole bitmap is copied at once, which passes over ask and its workarounds; the bits
        // they hide are therefore cleared afterwards.
        std::memcpy(supported, table, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
        auto clear = [supported](unsigned n) {
            supported[n >> 4] = static_cast<SQLUSMALLINT>(supported[n >> 4] & ~(1u << (n & 0xF)));
        };
        if (noExtendedFetch)
            clear(SQL_API_SQLEXTENDEDFETCH);
        if (noSetDescField)
            clear(SQL_API_SQLSETDESCFIELD);
    } else if (functionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
        // Cleared first because the loop only sets bits. When the hook fails on the way, the
        // caller's array is left partly filled and the call returns SQL_ERROR.
        std::memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
        for (unsigned n = 0; n < kBitmapIds; ++n) {
            const int yes = ask(n);
            if (yes < 0)
                return standardExit(SQL_ERROR);
            if (yes)
                supported[n >> 4] = static_cast<SQLUSMALLINT>(supported[n >> 4] | (1u << (n & 0xF)));
        }
    } else {
        // Covers a single function, whose number may lie beyond the bitmap.
        const int yes = ask(functionId);
        if (yes < 0)
            return standardExit(SQL_ERROR);
        *supported = static_cast<SQLUSMALLINT>(yes);
    }
    return standardExit(SQL_SUCCESS);
}

// Looks only at the default records: there are no service tables, options, capability masks or
// hooks here. A number without a default record, such as SQL_DATABASE_NAME, succeeds with an empty
// text instead of being refused.
SQLRETURN BaseStubConnection::sqlGetInfoW(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                          SQLSMALLINT* stringLength)
{
    standardEntrance(SQL_API_SQLGETINFO);
    const BaseInfoRecord* record = nullptr;
    BaseInfoValType type = KO_INFO_NONE;
    findInfoFromArray(&BASE_DEFAULT_INFO, infoType, &record);
    // type stays KO_INFO_NONE without a record, and the branches below that read record all
    // require a type taken from it.
    if (record != nullptr)
        type = record->type;
    // Numbers are answered as numbers; texts and resources as UTF-16.
    if (type == KO_INFO_U16 || type == KO_INFO_U32 || type == KO_INFO_LEN32) {
        if (value != nullptr) {
            if (type == KO_INFO_U16) {
                const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(record->number);
                std::memcpy(value, &n, sizeof n);
            } else {
                const SQLUINTEGER n = static_cast<SQLUINTEGER>(record->number);
                std::memcpy(value, &n, sizeof n);
            }
        }
        if (stringLength != nullptr)
            *stringLength = type == KO_INFO_U16 ? 2 : 4;
        return standardExit(SQL_SUCCESS);
    }
    KoWChar text[1026] = {};
    if (type == KO_INFO_TEXT) {
        // The array starts zeroed, so the text is terminated wherever the copy stops, after at
        // most 1024 characters.
        for (unsigned i = 0; record->text[i] != 0 && i < 1024; ++i)
            text[i] = static_cast<unsigned char>(record->text[i]);
    } else if (type == KO_INFO_RESOURCE) {
        // Read straight from the message catalogue; a driver's own resource texts appear only once
        // a real connection answers.
        winGetString(text, 1025, static_cast<unsigned short>(record->number));
        text[1025] = 0;
    }
    // Comes after the numbers have returned, so a negative length is refused only when a text is
    // to be written.
    if (bufferLength < 0 && value != nullptr) {
        addOdbcError(ODBC_HY090);
        return standardExit(SQL_ERROR);
    }
    BaseOutString out(value, bufferLength, stringLength, KO_CP_UCS2);
    const int rc = out.setValue(text, strLen(text) * sizeof(KoWChar), 1, 2);
    return standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
}
