// Date, time, timestamp and interval text: ODBC's canonical texts into the
// ODBC structures, calendar checks, interval literals both ways and
// conversion between interval kinds. All text is 8-bit ASCII and counted:
// nothing is read past the given length.
#pragma once

#include <cstdint>

#include <sql.h>
#include <sqlext.h>

// Time of a timestamp as parsed (internal type 25).
struct KoTimeFraction {
    SQLUSMALLINT hour;
    SQLUSMALLINT minute;
    SQLUSMALLINT second;
    SQLUINTEGER fraction;  // nanoseconds
};

// Flags of the parsers: bit 1 (2) reports bad text as 22018 instead of
// 22008; bits 0 and 3 (9) together also report a dropped fraction; bits 1
// and 3 (0xA) together refuse a timestamp text of 30 characters or more.
enum : int {
    KO_DT_CAST_ERRORS = 2,
    KO_DT_TRUNCATION_BITS = 9,
    KO_DT_LONG_TEXT_BITS = 0xA,
};

int BaseValidateDate(int year, int month, int day, int allowNegativeYears);
int BaseStrToDate(const unsigned char* text, std::uint64_t length, SQL_DATE_STRUCT* date, int allowNegativeYears,
                  int flags);
// out is a SQL_TIME_STRUCT for kind 16, a KoTimeFraction for kind 25.
int BaseStrToTime(const unsigned char* text, std::uint64_t length, void* out, int kind, int maxSecond, int flags,
                  int checkTruncation, int allow24);
int BaseStrToTimestamp(const unsigned char* text, std::uint64_t length, SQL_TIMESTAMP_STRUCT* ts, int maxSecond,
                       int allowNegativeYears, int flags, int checkTruncation, int allow24);
bool isValidTime(const unsigned char* text, std::uint64_t length);
bool isValidTimeInTimestamp(const unsigned char* text, std::uint64_t length);
// An hour above 23 becomes 0; a timestamp moves on one day.
void BaseConvertHH24(void* value, int internalType);

// Skips white space and reads an unsigned 32-bit number before end; the
// position after it, or null without a digit or beyond 4294967295.
const unsigned char* getNumFromString(const unsigned char* text, const unsigned char* end, std::uint32_t* value,
                                      int* digitCount);

// Field bits of an interval kind.
enum : int {
    F_YEAR = 0x20,
    F_MONTH = 0x10,
    F_DAY = 8,
    F_HOUR = 4,
    F_MINUTE = 2,
    F_SECOND = 1,
};

// Class (1 year-month, 2 day-time) and field bits (F_YEAR ... F_SECOND) of
// an interval kind; other kinds leave both unchanged.
void getMeaningfulIntervalFields(int kind, int* intervalClass, int* fields);

int BaseConvertStringToInterval(int kind, const unsigned char* text, std::uint64_t length,
                                SQL_INTERVAL_STRUCT* interval);
// INTERVAL '...' with its qualifier; *length gets the full text length. A
// text longer than textSize - 1 is cut, terminated, with warning 01004.
int BaseConvertIntervalToString(int kind, const SQL_INTERVAL_STRUCT* interval, unsigned char* text,
                                std::uint64_t textSize, std::uint64_t* length, std::int64_t precision,
                                std::int64_t scale);
int BaseConvertInterval(int fromKind, const SQL_INTERVAL_STRUCT* from, int toKind, SQL_INTERVAL_STRUCT* to);

// yyyy-mm-ddThh:mm:ssZ of the current UTC time plus the offset, newly
// allocated (the caller frees it with ramFreeC); null after the memory error.
unsigned char* GetAdjustedUTCTime(std::int64_t offsetSeconds);
