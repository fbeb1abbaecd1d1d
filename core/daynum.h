// Day numbers of calendar dates: consecutive days have consecutive numbers,
// 0001-01-01 of the proleptic Gregorian calendar being 1721426 (its Julian
// Day Number).  Years before 1 continue the same calendar (0 is a leap year).
#pragma once

#include <cstdint>

// For month index m (0-11), m x 30 + NXVOR_MONLEN[m] days come before the
// month in a leap year; index 12 gives 366.
extern const unsigned char NXVOR_MONLEN[13];

// A month outside 1-12 gives 0.
std::int32_t BaseDateToJulian(std::int16_t year, std::uint16_t month, std::uint16_t day);
void BaseJulianToDate(std::int32_t number, std::int16_t* year, std::uint16_t* month, std::uint16_t* day);

// The same under the four-year rule alone (every fourth year a leap year).
std::int32_t BaseDate4ToJulian(std::int16_t year, std::uint16_t month, std::uint16_t day);
void BaseJulianToDate4(std::int32_t number, std::int16_t* year, std::uint16_t* month, std::uint16_t* day);
