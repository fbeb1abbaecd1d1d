#include "core/daynum.h"

const unsigned char NXVOR_MONLEN[13] = {0, 1, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6};

namespace {

constexpr std::int32_t kDayOne = 1721426;  // 0001-01-01
constexpr std::int32_t kDaysIn400 = 146097;
constexpr std::int32_t kDaysIn100 = 36524;
constexpr std::int32_t kDaysIn4 = 1461;

// Divisions round toward minus infinity, so years before 1 (and day numbers
// before day one) stay on the same calendar and never index the month table
// with a negative remainder.
std::int32_t floorDiv(std::int32_t a, std::int32_t b)
{
    std::int32_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

bool isLeap(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Month and day from the day of the year (0-365) counted as in a leap year.
void monthAndDay(std::int32_t dayOfYear, std::uint16_t* month, std::uint16_t* day)
{
    const std::int32_t k = dayOfYear / 30;
    const std::int32_t r = dayOfYear % 30;
    if (r >= NXVOR_MONLEN[k]) {
        *month = static_cast<std::uint16_t>(k + 1);
        *day = static_cast<std::uint16_t>(r - NXVOR_MONLEN[k] + 1);
    } else {
        *month = static_cast<std::uint16_t>(k);
        *day = static_cast<std::uint16_t>(r + 30 - NXVOR_MONLEN[k - 1] + 1);
    }
}

}  // namespace

std::int32_t BaseDateToJulian(std::int16_t year, std::uint16_t month, std::uint16_t day)
{
    if (month < 1 || month > 12)
        return 0;
    const std::int32_t y1 = year - 1;
    const std::int32_t m = month - 1;
    std::int32_t n = y1 * 365 + floorDiv(y1, 4) - floorDiv(y1, 100) + floorDiv(y1, 400) + m * 30 + NXVOR_MONLEN[m] +
                     day + 1721424;
    if (month <= 2 || isLeap(year))
        ++n;
    return n;
}

void BaseJulianToDate(std::int32_t number, std::int16_t* year, std::uint16_t* month, std::uint16_t* day)
{
    std::int32_t n = number - kDayOne;
    const std::int32_t q400 = floorDiv(n, kDaysIn400);
    n -= q400 * kDaysIn400;
    std::int32_t c = n / kDaysIn100;
    if (c == 4)
        c = 3;
    n -= c * kDaysIn100;
    const std::int32_t q4 = n / kDaysIn4;
    n -= q4 * kDaysIn4;
    std::int32_t y = n / 365;
    if (y == 4)
        y = 3;
    n -= y * 365;
    const std::int32_t fullYear = q400 * 400 + c * 100 + q4 * 4 + y + 1;
    if (!isLeap(fullYear) && n > 58)
        ++n;
    *year = static_cast<std::int16_t>(fullYear);
    monthAndDay(n, month, day);
}

std::int32_t BaseDate4ToJulian(std::int16_t year, std::uint16_t month, std::uint16_t day)
{
    if (month < 1 || month > 12)
        return 0;
    const std::int32_t y1 = year - 1;
    const std::int32_t m = month - 1;
    std::int32_t n = y1 * 365 + floorDiv(y1, 4) + m * 30 + NXVOR_MONLEN[m] + day + 1721424;
    if (month <= 2 || year % 4 == 0)
        ++n;
    return n;
}

void BaseJulianToDate4(std::int32_t number, std::int16_t* year, std::uint16_t* month, std::uint16_t* day)
{
    const std::int32_t n = number - kDayOne;
    const std::int32_t q4 = floorDiv(n, kDaysIn4);
    const std::int32_t rest = n - q4 * kDaysIn4;
    // The last day of a leap year is day 365 of its year, not day 0 of the next.
    std::int32_t y = rest / 365;
    if (y == 4)
        y = 3;
    const std::int32_t fullYear = q4 * 4 + y + 1;
    std::int32_t dayOfYear = rest - y * 365;
    if (fullYear % 4 != 0 && dayOfYear > 58)
        ++dayOfYear;
    *year = static_cast<std::int16_t>(fullYear);
    monthAndDay(dayOfYear, month, day);
}
