// Internal value types, the mapping of SQL types to them and to default C
// types, the validity of SQL/C conversion pairs, interval kinds, character
// counting and GUID text.
#pragma once

#include <array>
#include <cstdint>

#include <sql.h>
#include <sqlext.h>

#include "core/kotypes.h"

class KoConvertContext;

enum InternalType : std::int32_t {
    KO_IT_BINARY = 0,
    KO_IT_CHAR = 1,
    KO_IT_BIT = 2,
    KO_IT_TINYINT = 3,
    KO_IT_UTINYINT = 4,
    KO_IT_SMALLINT = 5,
    KO_IT_USMALLINT = 6,
    KO_IT_INTEGER = 7,
    KO_IT_UINTEGER = 8,
    KO_IT_BIGINT = 9,
    KO_IT_UBIGINT = 10,
    KO_IT_PACKED = 11,
    KO_IT_DECIMAL = 12,
    KO_IT_REAL = 13,
    KO_IT_DOUBLE = 14,
    KO_IT_DATE = 15,
    KO_IT_TIME = 16,
    KO_IT_TIMESTAMP = 17,
    KO_IT_GUID = 20,
    KO_IT_TIME_FRACTION = 25,
};

// Decimal form of a value: point position counted from the first digit,
// digit count, sign (1 negative), valid mark, then ASCII digits.
struct InternalDecimal {
    static const int kMaxDigits = 1000;
    std::int16_t pointPosition;
    std::uint16_t digitCount;
    std::int16_t sign;
    std::int16_t valid;
    unsigned char digits[kMaxDigits];
};
static_assert(sizeof(InternalDecimal) == 1008, "decimal form keeps its reserved size");

// SQL types of some servers' graphic (double-byte character) columns.
const SQLSMALLINT KO_SQL_GRAPHIC = -95;
const SQLSMALLINT KO_SQL_VARGRAPHIC = -96;
const SQLSMALLINT KO_SQL_LONGVARGRAPHIC = -97;
// A type that accepts every C type in both directions.
const SQLSMALLINT KO_SQL_VARIANT = -150;

// Class tables indexed by SQL type + 97 (SQL types -97 to 12).
const int KO_SQLCLASS_FIRST = -97;
const int KO_SQLCLASS_SIZE = 110;
extern const std::array<std::int32_t, KO_SQLCLASS_SIZE> NXVOR_SqlCharacter;
extern const std::array<std::int32_t, KO_SQLCLASS_SIZE> NXVOR_SqlCharacterOrBinary;
extern const std::array<std::int32_t, KO_SQLCLASS_SIZE> NXVOR_SqlCharacterOrBinaryOrGUID;
// The classes inline, as bits of SQL type + 97: every parameter of every row
// of an execute asks (the tables above answer the same).
namespace kosqlclass {
constexpr std::uint64_t bitOf(int sqlType, int half)
{
    return (sqlType + 97) / 64 == half ? std::uint64_t(1) << ((sqlType + 97) % 64) : 0;
}
constexpr std::uint64_t charBits(int half)
{
    return bitOf(KO_SQL_LONGVARGRAPHIC, half) | bitOf(KO_SQL_VARGRAPHIC, half) | bitOf(KO_SQL_GRAPHIC, half) |
           bitOf(SQL_WLONGVARCHAR, half) | bitOf(SQL_WVARCHAR, half) | bitOf(SQL_WCHAR, half) |
           bitOf(SQL_LONGVARCHAR, half) | bitOf(SQL_CHAR, half) | bitOf(SQL_VARCHAR, half);
}
constexpr std::uint64_t binaryBits(int half)
{
    return charBits(half) | bitOf(SQL_LONGVARBINARY, half) | bitOf(SQL_VARBINARY, half) | bitOf(SQL_BINARY, half);
}
constexpr std::uint64_t guidBits(int half) { return binaryBits(half) | bitOf(SQL_GUID, half); }
inline constexpr std::uint64_t kChar[2] = {charBits(0), charBits(1)};
inline constexpr std::uint64_t kBinary[2] = {binaryBits(0), binaryBits(1)};
inline constexpr std::uint64_t kGuid[2] = {guidBits(0), guidBits(1)};
inline bool in(const std::uint64_t (&bits)[2], int sqlType)
{
    const unsigned i = static_cast<unsigned>(sqlType + 97);
    return i < 128 && ((bits[i / 64] >> (i % 64)) & 1) != 0;
}
} // namespace kosqlclass
inline bool isSqlCharacter(int sqlType)
{
    return kosqlclass::in(kosqlclass::kChar, sqlType);
}
inline bool isSqlCharacterOrBinary(int sqlType)
{
    return kosqlclass::in(kosqlclass::kBinary, sqlType);
}
inline bool isSqlCharacterOrBinaryOrGUID(int sqlType)
{
    return kosqlclass::in(kosqlclass::kGuid, sqlType);
}

InternalType getInternalType(int sqlType, int unsignedFlag);
SQLSMALLINT BaseMapSqlTypeToCType(int sqlType, int ansiApplication);

// 0 when the pair may be bound, else error 07006 posted and 1.
int BaseIsSqlToCValid(std::int64_t column, int sqlType, int cType, int flags);
int BaseIsCToSqlValid(std::int64_t parameter, int cType, int sqlType);

// Interval kind 1..13 (year .. minute to second), 0 for other codes.
int mapSqlTypeToIntervalType(int sqlType);
// An SQL type ODBC 3.52 defines (the ODBC 2 date codes included) or one of
// this driver's own.
bool isKnownSqlType(int sqlType);
int mapCTypeToIntervalType(int cType);
// Bytes of one value of a fixed-size C type (the ODBC 2 date codes
// included), 0 for the character, binary and default types.
SQLLEN koFixedCTypeSize(SQLSMALLINT cType);
// The C type a value bound as cType is carried in: SQL_C_DEFAULT stands for
// the SQL type's own C type (SQL_C_CHAR for wide text when ansiApplication).
// Inline: it sits on every SQLGetData and parameter.
inline SQLSMALLINT koResolvedCType(SQLSMALLINT cType, int sqlType, int ansiApplication)
{
    return cType == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(sqlType, ansiApplication) : cType;
}
// The same for a connection's value: its mapping (shared state, read
// atomically) is read only for SQL_C_DEFAULT.
template <class Connection>
inline SQLSMALLINT koResolvedCTypeFor(SQLSMALLINT cType, int sqlType, const Connection& connection)
{
    return cType == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(sqlType, connection.ansiMapping()) : cType;
}
// The bytes of a terminated SQL_C_CHAR or SQL_C_WCHAR value (SQL_NTS):
// wide text in UTF-16 (widePage 1013-1015) counts its 16-bit units twice,
// wide text in any other page and 8-bit text the bytes before a zero byte.
SQLLEN koTerminatedLength(SQLSMALLINT cType, const void* data, std::int64_t widePage);

// Characters of a text in an IANA code page; a supplementary character
// counts once, an incomplete last character not at all.
int getCountOfChars(KoConvertContext* ctx, const unsigned char* text, std::uint64_t byteLength,
                    std::int64_t codePage, std::uint64_t* count);

// GUID text: 36 characters 8-4-4-4-12; writing adds a terminator (37 units).
int BaseStringFromGUID(const SQLGUID* guid, unsigned char* text);
int BaseStringFromGUID(const SQLGUID* guid, KoWChar* text);
// Reads the 36 characters within length (error 22018 when the text is
// shorter); a non-hexadecimal digit posts 2708.
int BaseGUIDFromString(const unsigned char* text, std::uint64_t length, SQLGUID* guid);
int BaseGUIDFromString(const KoWChar* text, std::uint64_t length, SQLGUID* guid);
