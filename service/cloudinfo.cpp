/*
 * Answers ODBC information requests for a cloud connection. A sorted record table holds fixed
 * answers for some information types and marks others as ones to be asked for; getAskedForInfo
 * works those out from the flags, integers and strings kept in the session. Lists of function
 * names go through cloudGenBitMask, which turns them into ODBC bitmaps with the help of the four
 * name tables. All answers depend on session.info and session.keys, so these must be filled before
 * the first question.
 */
#include "service/cloudinfo.h"

#include <cstring>
#include <sqlext.h>

#include "core/koversion.h"
#include "core/strfunc.h"
#include "odbc/diag/baseerr.h"
#include "service/connect.h"

// Each name carries its ODBC capability bit. A bit of 0 marks a function that is recognised but
// has no ODBC flag, so it adds nothing to the mask. The size is repeated as a literal where
// getAskedForInfo passes the table on, so a new entry means changing both places.
const CloudFunction kCloudNumericFunctions[28] = {
    {"ABS", 0x1},         {"ACOS", 0x2},        {"ASIN", 0x4},      {"ATAN", 0x8},       {"ATAN2", 0x10},
    {"CEILING", 0x20},    {"COS", 0x40},        {"COT", 0x80},      {"DEGREES", 0x40000}, {"EXP", 0x100},
    {"FLOOR", 0x200},     {"LOG", 0x400},       {"LOG10", 0x80000}, {"MOD", 0x800},      {"PI", 0x10000},
    {"POWER", 0x100000},  {"RADIANS", 0x200000}, {"RAND", 0x20000}, {"ROUND", 0x400000}, {"SIGN", 0x1000},
    {"SIN", 0x2000},      {"SQRT", 0x4000},     {"TAN", 0x8000},    {"TRUNCATE", 0x800000}, {"BITAND", 0},
    {"BITOR", 0},         {"BITXOR", 0},        {"ROUNDMAGIC", 0},
};

// Synonyms share a bit: SUBSTR and SUBSTRING both give 0x800, LOWER and LCASE both 0x40, UPPER and
// UCASE both 0x1000. A list that names either one, or both, yields the same mask.
const CloudFunction kCloudStringFunctions[29] = {
    {"ASCII", 0x2000},      {"BIT_LENGTH", 0x80000}, {"CHAR", 0x4000},        {"CHAR_LENGTH", 0x100000},
    {"CHARACTER_LENGTH", 0x200000}, {"CONCAT", 0x1}, {"DIFFERENCE", 0x8000},  {"INSERT", 0x2},
    {"LCASE", 0x40},        {"LEFT", 0x4},           {"LENGTH", 0x10},        {"LOCATE", 0x20},
    {"LOCATE_2", 0x10000},  {"LTRIM", 0x8},          {"OCTET_LENGTH", 0x400000}, {"POSITION", 0x800000},
    {"REPEAT", 0x80},       {"REPLACE", 0x100},      {"RIGHT", 0x200},        {"RTRIM", 0x400},
    {"SOUNDEX", 0x20000},   {"SPACE", 0x40000},      {"SUBSTRING", 0x800},    {"UCASE", 0x1000},
    {"HEXTORAW", 0},        {"RAWTOHEX", 0},         {"SUBSTR", 0x800},       {"LOWER", 0x40},
    {"UPPER", 0x1000},
};

const CloudFunction kCloudSystemFunctions[7] = {
    {"DATABASE", 0x2}, {"IFNULL", 0x4}, {"USER", 0x1}, {"DBNAME", 0x2}, {"USERNAME", 0x1},
    {"IDENTITY", 0},   {"CURSESSIONID", 0},
};

const CloudFunction kCloudTimeDateFunctions[24] = {
    {"CURRENT_DATE", 0x20000}, {"CURRENT_TIME", 0x40000}, {"CURRENT_TIMESTAMP", 0x80000}, {"CURDATE", 0x2},
    {"CURTIME", 0x200},        {"DAYNAME", 0x8000},       {"DAYOFMONTH", 0x4},            {"DAYOFWEEK", 0x8},
    {"DAYOFYEAR", 0x10},       {"EXTRACT", 0x100000},     {"HOUR", 0x400},                {"MINUTE", 0x800},
    {"MONTH", 0x20},           {"MONTHNAME", 0x10000},    {"NOW", 0x1},                   {"QUARTER", 0x40},
    {"SECOND", 0x1000},        {"TIMESTAMPADD", 0x2000},  {"TIMESTAMPDIFF", 0x4000},      {"WEEK", 0x80},
    {"YEAR", 0x100},           {"DATEDIFF", 0},           {"DAY", 0},                     {"TO_CHAR", 0},
};

namespace {

// An ASK record stores no value, because the answer depends on the connection. The three other
// macros put a constant answer into the record itself, as a number or as text, along with the kind
// that tells how to read it.
#define ASK(t) {t, 0, nullptr, KO_INFO_ASK}
#define MASK(t, v) {t, v, nullptr, KO_INFO_U32}
#define U16(t, v) {t, v, nullptr, KO_INFO_U16}
#define TEXT(t, v) {t, 0, v, KO_INFO_TEXT}

// Sorted by information type: the framework searches it by halves.
const BaseInfoRecord kRecords[] = {
    ASK(SQL_MAX_DRIVER_CONNECTIONS), ASK(SQL_MAX_CONCURRENT_ACTIVITIES), ASK(SQL_DRIVER_VER),
    MASK(SQL_FETCH_DIRECTION, 0xbf), U16(SQL_ODBC_API_CONFORMANCE, 1), ASK(SQL_SERVER_NAME),
    ASK(SQL_SEARCH_PATTERN_ESCAPE), U16(SQL_ODBC_SQL_CONFORMANCE, 1), ASK(SQL_DATABASE_NAME), ASK(SQL_DBMS_NAME),
    ASK(SQL_DBMS_VER), ASK(SQL_ACCESSIBLE_TABLES), TEXT(SQL_ACCESSIBLE_PROCEDURES, "Y"),
    ASK(SQL_CONCAT_NULL_BEHAVIOR), ASK(SQL_CURSOR_COMMIT_BEHAVIOR), ASK(SQL_CURSOR_ROLLBACK_BEHAVIOR),
    ASK(SQL_DATA_SOURCE_READ_ONLY), ASK(SQL_DEFAULT_TXN_ISOLATION), ASK(SQL_EXPRESSIONS_IN_ORDERBY),
    ASK(SQL_IDENTIFIER_CASE), ASK(SQL_IDENTIFIER_QUOTE_CHAR), ASK(SQL_MAX_COLUMN_NAME_LEN),
    ASK(SQL_MAX_CURSOR_NAME_LEN), ASK(SQL_MAX_SCHEMA_NAME_LEN), ASK(SQL_MAX_PROCEDURE_NAME_LEN),
    ASK(SQL_MAX_CATALOG_NAME_LEN), ASK(SQL_MAX_TABLE_NAME_LEN), ASK(SQL_MULT_RESULT_SETS),
    TEXT(SQL_OUTER_JOINS, "F"), ASK(SQL_CATALOG_NAME_SEPARATOR), ASK(SQL_CATALOG_TERM),
    MASK(SQL_SCROLL_CONCURRENCY, 0xf), MASK(SQL_SCROLL_OPTIONS, 0x11), ASK(SQL_TXN_CAPABLE),
    MASK(SQL_CONVERT_FUNCTIONS, 3), ASK(SQL_NUMERIC_FUNCTIONS), ASK(SQL_STRING_FUNCTIONS),
    ASK(SQL_SYSTEM_FUNCTIONS), ASK(SQL_TIMEDATE_FUNCTIONS), MASK(SQL_CONVERT_BIGINT, 0xa071ff),
    MASK(SQL_CONVERT_BINARY, 0xa46d1f), MASK(SQL_CONVERT_BIT, 0xa071ff), MASK(SQL_CONVERT_CHAR, 0x1e67fff),
    MASK(SQL_CONVERT_DECIMAL, 0xa071ff), MASK(SQL_CONVERT_DOUBLE, 0xa071ff), MASK(SQL_CONVERT_FLOAT, 0xa071ff),
    MASK(SQL_CONVERT_INTEGER, 0xa071ff), MASK(SQL_CONVERT_LONGVARCHAR, 0xe00301),
    MASK(SQL_CONVERT_NUMERIC, 0xa071ff), MASK(SQL_CONVERT_REAL, 0xa071ff), MASK(SQL_CONVERT_SMALLINT, 0xa071ff),
    MASK(SQL_CONVERT_TIMESTAMP, 0xa20101), MASK(SQL_CONVERT_TINYINT, 0xa071ff),
    MASK(SQL_CONVERT_VARBINARY, 0xa46d1f), MASK(SQL_CONVERT_VARCHAR, 0x1e67fff),
    MASK(SQL_CONVERT_LONGVARBINARY, 0x40c00), ASK(SQL_TXN_ISOLATION_OPTION), TEXT(SQL_INTEGRITY, "Y"),
    MASK(SQL_LOCK_TYPES, 1), MASK(SQL_POS_OPERATIONS, 0x1f), MASK(SQL_GETDATA_EXTENSIONS, 0xf),
    MASK(SQL_BOOKMARK_PERSISTENCE, 0x52), MASK(SQL_STATIC_SENSITIVITY, 5), ASK(SQL_NULL_COLLATION),
    ASK(SQL_ALTER_TABLE), ASK(SQL_COLUMN_ALIAS), ASK(SQL_KEYWORDS), TEXT(SQL_ORDER_BY_COLUMNS_IN_SELECT, "N"),
    ASK(SQL_SCHEMA_USAGE), ASK(SQL_CATALOG_USAGE), ASK(SQL_QUOTED_IDENTIFIER_CASE), ASK(SQL_SPECIAL_CHARACTERS),
    ASK(SQL_MAX_COLUMNS_IN_INDEX), ASK(SQL_MAX_COLUMNS_IN_SELECT), ASK(SQL_MAX_COLUMNS_IN_TABLE),
    ASK(SQL_MAX_ROW_SIZE_INCLUDES_LONG), ASK(SQL_MAX_ROW_SIZE), ASK(SQL_MAX_STATEMENT_LEN),
    ASK(SQL_MAX_TABLES_IN_SELECT), MASK(SQL_TIMEDATE_ADD_INTERVALS, 0x1ff),
    MASK(SQL_TIMEDATE_DIFF_INTERVALS, 0x1ff), ASK(SQL_MAX_BINARY_LITERAL_LEN), TEXT(SQL_LIKE_ESCAPE_CLAUSE, "Y"),
    ASK(SQL_CATALOG_LOCATION), ASK(SQL_OJ_CAPABILITIES), ASK(SQL_BATCH_ROW_COUNT), ASK(SQL_BATCH_SUPPORT),
    MASK(SQL_CONVERT_WCHAR, 0x1e67fff), MASK(SQL_CONVERT_WLONGVARCHAR, 0xe00301),
    MASK(SQL_CONVERT_WVARCHAR, 0x1e67fff), ASK(SQL_CREATE_SCHEMA), ASK(SQL_CREATE_TABLE), ASK(SQL_CREATE_VIEW),
    ASK(SQL_DROP_SCHEMA), ASK(SQL_DROP_TABLE), ASK(SQL_DROP_VIEW), ASK(SQL_DYNAMIC_CURSOR_ATTRIBUTES1),
    ASK(SQL_DYNAMIC_CURSOR_ATTRIBUTES2), ASK(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1),
    ASK(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2), ASK(SQL_KEYSET_CURSOR_ATTRIBUTES1),
    ASK(SQL_KEYSET_CURSOR_ATTRIBUTES2), ASK(SQL_ODBC_INTERFACE_CONFORMANCE), ASK(SQL_SQL92_GRANT),
    ASK(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS), ASK(SQL_SQL92_PREDICATES), ASK(SQL_SQL92_RELATIONAL_JOIN_OPERATORS),
    ASK(SQL_SQL92_REVOKE), ASK(SQL_SQL92_ROW_VALUE_CONSTRUCTOR), MASK(SQL_SQL92_STRING_FUNCTIONS, 6),
    ASK(SQL_SQL92_VALUE_EXPRESSIONS), ASK(SQL_STANDARD_CLI_CONFORMANCE), ASK(SQL_STATIC_CURSOR_ATTRIBUTES2),
    ASK(SQL_CURSOR_SENSITIVITY), TEXT(SQL_DESCRIBE_PARAMETER, "Y"), ASK(SQL_MAX_IDENTIFIER_LEN),
};

#undef ASK
#undef MASK
#undef U16
#undef TEXT

// Information types answered from the odbc integers, in their order.
const std::uint16_t kOdbcIntegerTypes[23] = {
    SQL_BATCH_ROW_COUNT, SQL_BATCH_SUPPORT, SQL_CREATE_SCHEMA, SQL_CREATE_TABLE, SQL_CREATE_VIEW,
    SQL_CURSOR_SENSITIVITY, SQL_DROP_SCHEMA, SQL_DROP_TABLE, SQL_DROP_VIEW, SQL_DYNAMIC_CURSOR_ATTRIBUTES1,
    SQL_DYNAMIC_CURSOR_ATTRIBUTES2, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2,
    SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2, SQL_SQL92_GRANT,
    SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SQL92_PREDICATES, SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SQL92_REVOKE,
    SQL_SQL92_ROW_VALUE_CONSTRUCTOR, SQL_SQL92_VALUE_EXPRESSIONS, SQL_STATIC_CURSOR_ATTRIBUTES2
};

// Folds only the ASCII letters a to z, so the result does not depend on the locale. It does not
// stop at a terminator: both arguments must have n readable bytes, which the caller ensures by
// comparing lengths first.
bool sameIgnoringCase(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// The count is derived from the array, so adding a record needs no other change here. The second
// member links the base table; types such as SQL_GROUP_BY and SQL_PROCEDURES have no record above
// although getAskedForInfo can answer them.
const BaseInfoType kCloudInfoTable = {sizeof kRecords / sizeof kRecords[0], &BASE_DEFAULT_INFO, kRecords};

// Splits names at the commas in place, without copying, and ORs together the bits of the names it
// finds. With the numeric table "ABS,MOD" gives 0x1 | 0x800 = 0x801. Repeated names do no harm,
// and blanks count as part of a name. count must not exceed the number of entries in table.
std::uint32_t cloudGenBitMask(const char* names, const CloudFunction* table, int count)
{
    std::uint32_t mask = 0;
    if (names == nullptr)
        return 0;
    for (const char* item = names;;) {
        const char* end = std::strchr(item, ',');
        const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - item) : std::strlen(item);
        // Adjacent or trailing commas produce items of length zero, which are skipped.
        if (n > 0) {
            const CloudFunction* found = nullptr;
            // The item ends at a comma rather than a terminator, so its length is compared before
            // its bytes. That keeps memcmp inside the table name and stops LOG from matching
            // LOG10.
            for (int i = 0; i < count && found == nullptr; ++i)
                if (std::strlen(table[i].name) == n && std::memcmp(table[i].name, item, n) == 0)
                    found = &table[i];
            // Runs only when no exact match was found, so an exact spelling wins over one that
            // differs in case.
            for (int i = 0; i < count && found == nullptr; ++i)
                if (std::strlen(table[i].name) == n && sameIgnoringCase(table[i].name, item, n))
                    found = &table[i];
            // Unknown names are ignored rather than reported, so a server may list functions the
            // table does not have.
            if (found != nullptr)
                mask |= found->bit;
        }
        // The only way out of the loop: the last item has no comma after it.
        if (end == nullptr)
            return mask;
        item = end + 1;
    }
}

// Works out one answer, storing its kind in type and its content in the KoInfoAnswer behind value.
// Numeric answers return 0, text answers return whatever setText returns, and an unknown type
// returns 1 after adding a diagnostic. Both pointers must be valid, as neither is checked.
int CloudConnection::getAskedForInfo(unsigned short id, void* value, short* type)
{
    KoInfoAnswer* answer = static_cast<KoInfoAnswer*>(value);
    const CloudDatabaseInfo& info = session.info;
    auto bit = [&](int n) { return info.bits[n] != 0; };
    auto number = [&](short kind, std::uint64_t v) {
        // Cuts the value to the width of its kind, so that no stray high bits remain in the wider
        // field. As a KO_INFO_U16, 70000 would be reported as 4464.
        answer->number = kind == KO_INFO_U16 ? (v & 0xffff) : (v & 0xffffffffu);
        *type = kind;
        return 0;
    };
    auto integer16 = [&](int n) { return number(KO_INFO_U16, static_cast<std::uint32_t>(info.integers[n])); };
    auto integer32 = [&](int n) { return number(KO_INFO_LEN32, static_cast<std::uint32_t>(info.integers[n])); };
    auto text = [&](const KoWChar* t) {
        *type = KO_INFO_TEXT;
        // Static, so the substitute for a null string stays valid after the lambda returns. A
        // string that is not set is thus answered as empty text, not as an error.
        static const KoWChar empty[] = {0};
        if (t == nullptr)
            t = empty;
        return answer->setText(t, strLen(t));
    };
    auto string = [&](int n) { return text(info.strings[n]); };
    auto yesNo = [&](int n) {
        *type = KO_INFO_TEXT;
        return answer->setText(bit(n) ? "Y" : "N");
    };
    auto mask = [&](std::uint32_t v) { return number(KO_INFO_U32, v); };
    const std::uint32_t mode = session.keys.transactionMode;

    // The position in kOdbcIntegerTypes is also the index into odbcIntegers: SQL_CREATE_SCHEMA is
    // third, so it reads odbcIntegers[2]. Reordering the list would silently return another type's
    // value. The limit 23 must stay equal to the array's length.
    for (int i = 0; i < 23; ++i)
        if (kOdbcIntegerTypes[i] == id)
            return number(KO_INFO_LEN32, static_cast<std::uint32_t>(info.odbcIntegers[i]));

    // The literal indexes below are positions in the session.info arrays and must agree with
    // whoever fills them.
    switch (id) {
    case SQL_MAX_DRIVER_CONNECTIONS: return integer16(16);
    case SQL_MAX_CONCURRENT_ACTIVITIES: return integer16(23);
    case SQL_DRIVER_VER:
        *type = KO_INFO_TEXT;
        return answer->setText(KO_FILE_VERSION_TEXT);
    case SQL_SERVER_NAME: return text(session.keys.serviceName);
    case SQL_SEARCH_PATTERN_ESCAPE: return string(11);
    case SQL_DATABASE_NAME: return string(17);
    case SQL_DBMS_NAME: return string(2);
    case SQL_DBMS_VER: return string(3);
    case SQL_ACCESSIBLE_TABLES: return yesNo(1);
    case SQL_PROCEDURES: return yesNo(0);
    case SQL_CONCAT_NULL_BEHAVIOR: return number(KO_INFO_U16, bit(9) ? 1 : 0);
    // The first flag decides whether cursors survive at all: without bit 58 the answer is 0
    // (SQL_CB_DELETE). Otherwise bit 56 selects 2 (SQL_CB_PRESERVE) over 1 (SQL_CB_CLOSE). The
    // rollback case follows the same scheme with its own flags.
    case SQL_CURSOR_COMMIT_BEHAVIOR: return number(KO_INFO_U16, !bit(58) ? 0 : bit(56) ? 2 : 1);
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: return number(KO_INFO_U16, !bit(59) ? 0 : bit(57) ? 2 : 1);
    case SQL_DATA_SOURCE_READ_ONLY: return yesNo(7);
    case SQL_DEFAULT_TXN_ISOLATION:
        // Only mode 2 uses the level held in session.info. Mode 1 is fixed at 1
        // (SQL_TXN_READ_UNCOMMITTED), and any other mode gives 0, meaning no transactions.
        return mode == 2 ? integer32(2) : number(KO_INFO_LEN32, mode == 1 ? 1 : 0);
    case SQL_EXPRESSIONS_IN_ORDERBY: return yesNo(38);
    // The flags are tested in order and the first one set wins: 2 is lower, 1 upper, 4 mixed, and
    // 3 (case sensitive) remains when none is set.
    case SQL_IDENTIFIER_CASE: return number(KO_INFO_U16, bit(14) ? 2 : bit(18) ? 1 : bit(16) ? 4 : 3);
    case SQL_IDENTIFIER_QUOTE_CHAR: return string(7);
    case SQL_MAX_COLUMN_NAME_LEN: return integer16(10);
    case SQL_MAX_CURSOR_NAME_LEN: return integer16(17);
    case SQL_MAX_SCHEMA_NAME_LEN: return integer16(21);
    case SQL_MAX_PROCEDURE_NAME_LEN: return integer16(19);
    case SQL_MAX_CATALOG_NAME_LEN: return integer16(8);
    case SQL_MAX_TABLE_NAME_LEN: return integer16(24);
    case SQL_MULT_RESULT_SETS: return yesNo(52);
    case SQL_MULTIPLE_ACTIVE_TXN: return yesNo(53);
    case SQL_SCHEMA_TERM: return string(10);
    case SQL_PROCEDURE_TERM: return string(9);
    case SQL_CATALOG_NAME_SEPARATOR: return string(0);
    case SQL_CATALOG_TERM: return string(1);
    case SQL_TXN_CAPABLE:
        // Transactions switched off by the connection override what the server supports, so mode 0
        // gives 0 (SQL_TC_NONE) whatever the flags say.
        if (mode == 0 || !bit(79))
            return number(KO_INFO_U16, 0);
        return number(KO_INFO_U16, bit(35) ? 2 : bit(3) ? 3 : bit(4) ? 4 : 1);
    // The strings8 entries are the comma-separated name lists, and each must be paired with its
    // own table, since the same bit means a different function in another one.
    case SQL_NUMERIC_FUNCTIONS: return mask(cloudGenBitMask(info.strings8[8], kCloudNumericFunctions, 28));
    case SQL_STRING_FUNCTIONS: return mask(cloudGenBitMask(info.strings8[13], kCloudStringFunctions, 29));
    case SQL_SYSTEM_FUNCTIONS: return mask(cloudGenBitMask(info.strings8[14], kCloudSystemFunctions, 7));
    case SQL_TIMEDATE_FUNCTIONS: return mask(cloudGenBitMask(info.strings8[15], kCloudTimeDateFunctions, 24));
    case SQL_TXN_ISOLATION_OPTION:
        // Each flag adds one isolation level, from read uncommitted (1) to serializable (8). With
        // only bits 85 and 87 set the answer is 2 | 8 = 10.
        return number(KO_INFO_LEN32, (bit(84) ? 1 : 0) | (bit(85) ? 2 : 0) | (bit(86) ? 4 : 0) | (bit(87) ? 8 : 0));
    // Ordered choice again: 4 puts nulls at the end, 2 at the start, 0 at the high end, and 1, the
    // low end, is the fallback.
    case SQL_NULL_COLLATION: return number(KO_INFO_U16, bit(10) ? 4 : bit(11) ? 2 : bit(12) ? 0 : 1);
    case SQL_ALTER_TABLE:
        return mask((bit(20) ? 1 : 0) | (bit(21) ? 2 : 0) | (bit(69) ? 4 : 0) | (bit(66) ? 8 : 0) |
                    (bit(67) ? 16 : 0));
    case SQL_COLUMN_ALIAS: return yesNo(31);
    // Bit 42 says whether GROUP BY is supported at all; only then do bits 44 and 43 refine how its
    // columns relate to the select list.
    case SQL_GROUP_BY: return number(KO_INFO_U16, !bit(42) ? 0 : bit(44) ? 3 : bit(43) ? 2 : 1);
    case SQL_KEYWORDS: return string(12);
    case SQL_SCHEMA_USAGE:
        return mask((bit(65) ? 1 : 0) | (bit(68) ? 2 : 0) | (bit(69) ? 4 : 0) | (bit(66) ? 8 : 0) |
                    (bit(67) ? 16 : 0));
    case SQL_CATALOG_USAGE:
        return mask((bit(26) ? 1 : 0) | (bit(29) ? 2 : 0) | (bit(30) ? 4 : 0) | (bit(27) ? 8 : 0) |
                    (bit(28) ? 16 : 0));
    case SQL_QUOTED_IDENTIFIER_CASE: return number(KO_INFO_U16, bit(15) ? 2 : bit(19) ? 1 : bit(17) ? 4 : 3);
    case SQL_SPECIAL_CHARACTERS: return string(6);
    case SQL_SUBQUERIES:
        return mask((bit(74) ? 1 : 0) | (bit(75) ? 2 : 0) | (bit(76) ? 4 : 0) | (bit(77) ? 8 : 0) |
                    (bit(34) ? 16 : 0));
    case SQL_MAX_COLUMNS_IN_GROUP_BY: return integer16(11);
    case SQL_MAX_COLUMNS_IN_INDEX: return integer16(12);
    case SQL_MAX_COLUMNS_IN_ORDER_BY: return integer16(13);
    case SQL_MAX_COLUMNS_IN_SELECT: return integer16(14);
    case SQL_MAX_COLUMNS_IN_TABLE: return integer16(15);
    case SQL_MAX_INDEX_SIZE: return integer16(18);
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG: return yesNo(5);
    // Kept at 32 bits, unlike the column and name limits around it, because a row size may exceed
    // 65535.
    case SQL_MAX_ROW_SIZE: return integer32(20);
    case SQL_MAX_STATEMENT_LEN: return integer32(22);
    case SQL_MAX_TABLES_IN_SELECT: return integer16(25);
    case SQL_MAX_USER_NAME_LEN: return integer16(26);
    case SQL_MAX_CHAR_LITERAL_LEN: return integer32(9);
    case SQL_MAX_BINARY_LITERAL_LEN: return integer32(7);
    case SQL_LIKE_ESCAPE_CLAUSE: return yesNo(46);
    case SQL_CATALOG_LOCATION: return number(KO_INFO_U16, bit(6) ? 1 : 2);
    // 127 sets all seven outer join capabilities. 123 is the same without 4, the flag for full
    // outer joins, and is used when bit 40 is off.
    case SQL_OJ_CAPABILITIES: return mask(!bit(61) ? 0 : bit(40) ? 127 : 123);
    // Tests the highest level first, because a single level is reported: 8 full, 4 intermediate, 1
    // entry, with 2 (FIPS 127-2 transitional) as the fallback.
    case SQL_SQL_CONFORMANCE: return mask(bit(23) ? 8 : bit(24) ? 4 : bit(22) ? 1 : 2);
    // This and the two other direct reads, 29 and 27, lie beyond the 23 entries served by the loop
    // above, so odbcIntegers must hold at least 30 values.
    case SQL_ODBC_INTERFACE_CONFORMANCE: return number(KO_INFO_LEN32, static_cast<std::uint32_t>(info.odbcIntegers[28]));
    case SQL_STANDARD_CLI_CONFORMANCE: return number(KO_INFO_LEN32, static_cast<std::uint32_t>(info.odbcIntegers[29]));
    case SQL_MAX_IDENTIFIER_LEN: return number(KO_INFO_U16, static_cast<std::uint32_t>(info.odbcIntegers[27]));
    // Neither the answer nor type has been written at this point, so the caller must not read them
    // after a return of 1.
    default:
        *addOdbcError(ODBC_HY000) << " getAskedForInfo";
        return 1;
    }
}

// The returned text has static storage: it stays valid for the life of the program and must not be
// freed.
const KoWChar* getFileVersionStringW()
{
    // Joining the empty u"" literal to the narrow version macro makes the whole literal UTF-16 at
    // compile time, so no conversion is needed at run time.
    static const char16_t text[] = u"" KO_FILE_VERSION_TEXT;
    // The cast below reinterprets the units without converting them, so the build must stop if the
    // two character types differ in size.
    static_assert(sizeof(char16_t) == sizeof(KoWChar), "UTF-16 units");
    return reinterpret_cast<const KoWChar*>(text);
}
