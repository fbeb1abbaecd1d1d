/*
 * Parses dates, times, timestamps and interval literals from text, and formats, converts and folds
 * the resulting structs. The timestamp parser splits its text at a fixed offset and hands the
 * pieces to the date and time parsers, which read digit fields at fixed positions. The state
 * posted for bad date or time text depends on the flags the caller passes. The interval routines
 * share one table that maps a kind to its class and field bits, and walk those bits from year down
 * to second in step with a six-value array.
 */
#include "odbc/convert/dttext.h"

#include <cstring>
#include <ctime>

#include "core/convbin.h"
#include "core/daynum.h"
#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "odbc/convert/numtext.h"
#include "odbc/diag/baseerr.h"

namespace {


unsigned short textError(int flags) { return (flags & KO_DT_CAST_ERRORS) ? ODBC_22018 : ODBC_22008; }

int fail(unsigned short state)
{
    addOdbcError(state);
    return 1;
}

// A fixed field read by the counted parser; its own error is replaced by the caller's.
int readField(const unsigned char* text, unsigned short width, std::int32_t* out)
{
    if (convert(text, width, out) != 0) {
        KoErrorKeeper::clearLastError();
        return 1;
    }
    return 0;
}

bool isLeap(int year)
{
    // Years before 1 count with no year 0: -1 is the year before 1.
    const int y = year < 0 ? year + 1 : year;
    // Shifted this way, -1 becomes 0 and -5 becomes -4, and both are leap years.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool isWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

} // namespace

// Posts 22007 whichever part is wrong. Year 0 is refused in both modes, in line with the year
// count isLeap assumes.
int BaseValidateDate(int year, int month, int day, int allowNegativeYears)
{
    const bool yearOk = allowNegativeYears ? (year >= -9999 && year <= 9999 && year != 0) : (year >= 1 && year <= 9999);
    bool ok = yearOk && month >= 1 && month <= 12 && day >= 1 && day <= 31;
    if (ok && day == 31 && (month == 4 || month == 6 || month == 9 || month == 11))
        ok = false;
    if (ok && month == 2 && (day > 29 || (day == 29 && !isLeap(year))))
        ok = false;
    return ok ? 0 : fail(ODBC_22007);
}

int BaseStrToDate(const unsigned char* text, std::uint64_t length, SQL_DATE_STRUCT* date, int allowNegativeYears,
                  int flags)
{
    std::int32_t year = 0, month = 0, day = 0;
    // Fields sit at offsets 0, 5 and 8, and the characters between them are not examined. The
    // length is tested first because the reads cover ten bytes.
    if (length < 10 || readField(text, 4, &year) != 0 || readField(text + 5, 2, &month) != 0 ||
        readField(text + 8, 2, &day) != 0)
        return fail(textError(flags));
    if (BaseValidateDate(year, month, day, allowNegativeYears) != 0) {
        // The validator has posted 22007; it is removed so that the caller sees one error, with
        // the state for bad text.
        KoErrorKeeper::clearLastError();
        return fail(textError(flags));
    }
    date->year = static_cast<SQLSMALLINT>(year);
    date->month = static_cast<SQLUSMALLINT>(month);
    date->day = static_cast<SQLUSMALLINT>(day);
    return 0;
}

// kind must match out: 25 means a KoTimeFraction, any other value a SQL_TIME_STRUCT, which has no
// room for a fraction. out is filled before the fraction is checked, so it may hold a partial
// value when 1 is returned.
int BaseStrToTime(const unsigned char* text, std::uint64_t length, void* out, int kind, int maxSecond, int flags,
                  int checkTruncation, int allow24)
{
    const bool withFraction = kind == 25;
    std::int32_t hour = 0, minute = 0, second = 0;
    if (length < 8 || readField(text, 2, &hour) != 0 || readField(text + 3, 2, &minute) != 0 ||
        readField(text + 6, 2, &second) != 0)
        return fail(textError(flags));
    const bool normal = hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second <= maxSecond;
    const bool midnight24 = allow24 && hour == 24 && minute == 0 && second == 0;
    if (!normal && !midnight24)
        return fail(textError(flags));
    if (withFraction) {
        KoTimeFraction* t = static_cast<KoTimeFraction*>(out);
        t->hour = static_cast<SQLUSMALLINT>(hour);
        t->minute = static_cast<SQLUSMALLINT>(minute);
        t->second = static_cast<SQLUSMALLINT>(second);
        t->fraction = 0;
    } else {
        SQL_TIME_STRUCT* t = static_cast<SQL_TIME_STRUCT*>(out);
        t->hour = static_cast<SQLUSMALLINT>(hour);
        t->minute = static_cast<SQLUSMALLINT>(minute);
        t->second = static_cast<SQLUSMALLINT>(second);
    }
    if (length <= 8 || text[8] == '+' || text[8] == '-')
        return 0;  // no fraction; an offset is ignored
    // Any other character is an error when a fraction is wanted; when it is not, the rest of the
    // text is ignored.
    if (text[8] != '.')
        return withFraction ? fail(textError(flags)) : 0;

    std::uint32_t fraction = 0;
    int digits = 0;
    bool droppedDigits = false;  // non-zero digits beyond the ninth
    for (std::uint64_t i = 9; i < length; ++i) {
        const unsigned char c = text[i];
        if (c == '+' || c == '-')
            break;
        if (!isDigit(c)) {
            if (withFraction)
                return fail(textError(flags));
            break;
        }
        // Nine digits fill the fraction; later ones matter only if non-zero. With .1234567891 the
        // value is 123456789 and droppedDigits is set, while .1234567890 loses nothing.
        if (digits < 9) {
            fraction = fraction * 10 + (c - '0');
            ++digits;
        } else if (c != '0') {
            droppedDigits = true;
        }
    }
    // Scales a short fraction up to nine digits: .5 has one digit and becomes 500000000.
    for (int i = digits; i < 9; ++i)
        fraction *= 10;
    bool dropped = false;
    if (withFraction) {
        static_cast<KoTimeFraction*>(out)->fraction = fraction;
        dropped = droppedDigits;
    } else {
        dropped = fraction != 0 || droppedDigits;
    }
    bool warned = false;
    // A loss is reported when the caller asks with checkTruncation and flags carry the cast flag
    // or all of the truncation bits.
    if (dropped && checkTruncation &&
        ((flags & KO_DT_CAST_ERRORS) || (flags & KO_DT_TRUNCATION_BITS) == KO_DT_TRUNCATION_BITS)) {
        addOdbcWarning(ODBC_01S07);
        warned = true;
    }
    // 24:00:00.5 would lie past midnight, so it fails. The state is 22008 when truncation is
    // checked and no warning was posted, otherwise the usual one for bad text.
    if (hour == 24 && (fraction != 0 || droppedDigits))
        return fail(checkTruncation && !warned ? static_cast<unsigned short>(ODBC_22008) : textError(flags));
    return 0;
}

int BaseStrToTimestamp(const unsigned char* text, std::uint64_t length, SQL_TIMESTAMP_STRUCT* ts, int maxSecond,
                       int allowNegativeYears, int flags, int checkTruncation, int allow24)
{
    if (length < 10)
        return fail(textError(flags));
    // A date, a separator and a time with nine fraction digits take 29 characters, so 30 or more
    // means extra digits or an offset.
    if (length >= 30 && checkTruncation && (flags & KO_DT_LONG_TEXT_BITS) == KO_DT_LONG_TEXT_BITS)
        return fail(ODBC_22008);
    SQL_DATE_STRUCT date;
    if (BaseStrToDate(text, 10, &date, allowNegativeYears, flags) != 0)
        return 1;
    unsigned char padded[8] = {'0', '0', ':', '0', '0', ':', '0', '0'};
    const unsigned char* timeText = padded;
    std::uint64_t timeLength = 8;
    // At most 7 characters follow the separator here, so they fit the 8-byte pattern. With 10 or
    // 11 characters nothing is copied and the time is midnight.
    if (length <= 18) {
        // A short time is laid over 00:00:00, so "10:3" reads as 10:30:00.
        if (length > 11)
            std::memcpy(padded, text + 11, static_cast<size_t>(length - 11));
    } else {
        timeText = text + 11;
        timeLength = length - 11;
    }
    KoTimeFraction t;
    if (BaseStrToTime(timeText, timeLength, &t, 25, maxSecond, flags, checkTruncation, allow24) != 0)
        return 1;
    // Both parts are read before ts is written, so a failed call leaves it as it was.
    ts->year = date.year;
    ts->month = date.month;
    ts->day = date.day;
    ts->hour = t.hour;
    ts->minute = t.minute;
    ts->second = t.second;
    ts->fraction = t.fraction;
    return 0;
}

// Checks the shape only; digits and ranges are left to BaseStrToTime. Length 8 is accepted before
// text[8] is looked at, as that byte would lie past the end.
bool isValidTime(const unsigned char* text, std::uint64_t length)
{
    if (length < 8 || text[2] != ':' || text[5] != ':')
        return false;
    return length == 8 || text[8] == '-' || text[8] == '.' || text[8] == '+';
}

// A loose shape test: 11 to 16 characters pass unexamined, longer text needs colons at 13 and 16,
// and from 20 on a point or a sign at 19.
bool isValidTimeInTimestamp(const unsigned char* text, std::uint64_t length)
{
    if (length <= 10)
        return false;
    if (length > 16 && (text[13] != ':' || text[16] != ':'))
        return false;
    if (length >= 20 && text[19] != '-' && text[19] != '.' && text[19] != '+')
        return false;
    return true;
}

// Works in place and leaves other types alone. Minutes and seconds are not touched, which fits the
// parsers' rule that hour 24 comes with zeros.
void BaseConvertHH24(void* value, int internalType)
{
    switch (internalType) {
    case 16: {
        SQL_TIME_STRUCT* t = static_cast<SQL_TIME_STRUCT*>(value);
        if (t->hour > 23)
            t->hour = 0;
        break;
    }
    case 25: {
        KoTimeFraction* t = static_cast<KoTimeFraction*>(value);
        if (t->hour > 23)
            t->hour = 0;
        break;
    }
    case 17: {
        SQL_TIMESTAMP_STRUCT* t = static_cast<SQL_TIMESTAMP_STRUCT*>(value);
        if (t->hour > 23) {
            t->hour = 0;
            std::int16_t y;
            std::uint16_t m, d;
            // Going through the day number carries over month and year ends: 2024-12-31 24:00:00
            // becomes 2025-01-01 00:00:00.
            BaseJulianToDate(BaseDateToJulian(t->year, t->month, t->day) + 1, &y, &m, &d);
            t->year = y;
            t->month = m;
            t->day = d;
        }
        break;
    }
    default:
        break;
    }
}

// Returns the position after the number, or null when there is no digit or the value exceeds 32
// bits; on null the outputs are not set. Signs are not accepted, so callers handle them first.
const unsigned char* getNumFromString(const unsigned char* text, const unsigned char* end, std::uint32_t* value,
                                      int* digitCount)
{
    while (text < end && isWhite(*text))
        ++text;
    if (text >= end || !isDigit(*text))
        return nullptr;
    std::uint64_t v = 0;
    int n = 0;
    while (text < end && isDigit(*text)) {
        v = v * 10 + (*text - '0');
        // Checked after each digit, so v cannot overflow 64 bits however long the text is.
        // 4294967295 passes and 4294967296 does not.
        if (v > 0xFFFFFFFFull)
            return nullptr;
        ++text;
        ++n;
    }
    *value = static_cast<std::uint32_t>(v);
    if (digitCount != nullptr)
        *digitCount = n;
    return text;
}

// ---- intervals ----

namespace {

// Class 1 covers years and months, class 2 days to seconds. fields has one bit per field, year
// highest and second lowest.
struct IntervalKind {
    int intervalClass;
    int fields;
};

// Indexed by kind; entry 0 is filler, since valid kinds start at 1. Kinds 7 to 13 span several
// fields: 0x30 is year and month, 12 is day and hour, 6 is hour and minute.
const IntervalKind kKinds[14] = {
    {0, 0},      {1, F_YEAR},   {1, F_MONTH},  {2, F_DAY},    {2, F_HOUR},  {2, F_MINUTE}, {2, F_SECOND},
    {1, 0x30},   {2, 12},       {2, 14},       {2, 15},       {2, 6},       {2, 7},        {2, 3},
};

bool validKind(int kind) { return kind >= 1 && kind <= 13; }

// The highest bit set: fields 6, hour and minute, gives hour. The leading field is exempt from
// limits such as 23 or 59.
int leadingField(int fields)
{
    for (int f = F_YEAR; f != 0; f >>= 1)
        if (fields & f)
            return f;
    return 0;
}

} // namespace

void getMeaningfulIntervalFields(int kind, int* intervalClass, int* fields)
{
    if (!validKind(kind))
        return;
    *intervalClass = kKinds[kind].intervalClass;
    *fields = kKinds[kind].fields;
}

// Text before the first quote is skipped and text after the closing one is not read, so kind alone
// decides which fields are expected. For kind 10, '-1 02:03:04.5' gives day 1, hour 2, minute 3,
// second 4, fraction 500000000 and a negative sign.
int BaseConvertStringToInterval(int kind, const unsigned char* text, std::uint64_t length,
                                SQL_INTERVAL_STRUCT* interval)
{
    if (!validKind(kind))
        return fail(ODBC_HY000);
    const unsigned char* p = text;
    const unsigned char* const end = text + length;
    while (p < end && *p != '\'')
        ++p;
    if (p >= end)
        return fail(ODBC_22018);
    ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    const int fields = kKinds[kind].fields;
    const int lead = leadingField(fields);
    std::uint32_t values[6] = {0, 0, 0, 0, 0, 0};  // year, month, day, hour, minute, second
    std::uint32_t fraction = 0;
    int index = 0;
    // index moves on with f even for fields the kind lacks, so each slot of values keeps its fixed
    // meaning.
    for (int f = F_YEAR; f != 0; f >>= 1, ++index) {
        if (!(fields & f))
            continue;
        const bool leading = f == lead;
        if (f == F_SECOND && leading && p < end && *p == '.') {
            // A leading second may be omitted before its fraction.
        } else {
            if (!leading) {
                const unsigned char sep = f == F_MONTH ? '-' : f == F_HOUR ? ' ' : ':';
                // The blank is checked but not consumed, as getNumFromString skips it along with
                // any further ones.
                if (sep == ' ') {
                    if (p >= end || !isWhite(*p))
                        return fail(ODBC_22018);
                } else {
                    if (p >= end || *p != sep)
                        return fail(ODBC_22018);
                    ++p;
                }
            }
            p = getNumFromString(p, end, &values[index], nullptr);
            if (p == nullptr)
                return fail(ODBC_22018);
            if (!leading) {
                // Fields after the leading one must stay within their unit: '90:30' is valid for
                // minute to second, '1:90' is not.
                const std::uint32_t limit = f == F_MONTH ? 11 : f == F_HOUR ? 23 : 59;
                if (values[index] > limit)
                    return fail(ODBC_22015);
            }
        }
        if (f == F_SECOND && p < end && *p == '.') {
            ++p;
            int digits = 0;
            while (p < end && isDigit(*p)) {
                if (++digits > 9)
                    return fail(ODBC_22018);
                fraction = fraction * 10 + (*p - '0');
                ++p;
            }
            // "5." is what the writer gives at scale 0: no digits, no fraction.
            for (int i = digits; i < 9; ++i)
                fraction *= 10;
        }
    }
    while (p < end && isWhite(*p))
        ++p;
    if (p >= end || *p != '\'')
        return fail(ODBC_22018);

    // The output is written once the whole text has been accepted. intval is a union, so the class
    // decides which member is filled.
    std::memset(interval, 0, sizeof *interval);
    interval->interval_type = static_cast<SQLINTERVAL>(kind);
    interval->interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    if (kKinds[kind].intervalClass == 1) {
        interval->intval.year_month.year = values[0];
        interval->intval.year_month.month = values[1];
    } else {
        interval->intval.day_second.day = values[2];
        interval->intval.day_second.hour = values[3];
        interval->intval.day_second.minute = values[4];
        interval->intval.day_second.second = values[5];
        interval->intval.day_second.fraction = fraction;
    }
    return 0;
}

namespace {

// Adds no terminator and makes no bounds checks. The longest interval text stays under 100
// characters; work that out again before adding longer parts.
struct TextBuilder {
    unsigned char chars[160];
    std::uint64_t n = 0;
    void put(const char* s)
    {
        while (*s)
            chars[n++] = static_cast<unsigned char>(*s++);
    }
    void put(std::uint64_t v)
    {
        unsigned char digits[32];
        const KoSize len = convert(digits, static_cast<std::uint64_t>(v));
        std::memcpy(chars + n, digits, static_cast<size_t>(len));
        n += len;
    }
    void putSigned(std::int64_t v)
    {
        if (v < 0) {
            put("-");
            put(static_cast<std::uint64_t>(-v));
        } else {
            put(static_cast<std::uint64_t>(v));
        }
    }
};

int decimalDigits(std::uint64_t v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

} // namespace

// With precision 15 and scale 3, kind 10 gives INTERVAL '1 2:3:4.500' DAY(2) TO SECOND(3). The
// fields are not padded with zeros.
int BaseConvertIntervalToString(int kind, const SQL_INTERVAL_STRUCT* interval, unsigned char* text,
                                std::uint64_t textSize, std::uint64_t* length, std::int64_t precision,
                                std::int64_t scale)
{
    if (!validKind(kind))
        return fail(ODBC_HY000);
    if (scale < 0)
        return fail(ODBC_22015);
    const int fields = kKinds[kind].fields;
    const int lead = leadingField(fields);
    const bool yearMonth = kKinds[kind].intervalClass == 1;
    // Ordered like the field bits, so index finds the value. The union is read through the member
    // that belongs to the class.
    const std::uint32_t values[6] = {
        yearMonth ? interval->intval.year_month.year : 0,
        yearMonth ? interval->intval.year_month.month : 0,
        yearMonth ? 0 : interval->intval.day_second.day,
        yearMonth ? 0 : interval->intval.day_second.hour,
        yearMonth ? 0 : interval->intval.day_second.minute,
        yearMonth ? 0 : interval->intval.day_second.second,
    };
    TextBuilder t;
    t.put("INTERVAL '");
    if (interval->interval_sign == SQL_TRUE)
        t.put("-");
    int index = 0;
    std::uint32_t leadValue = 0;
    for (int f = F_YEAR; f != 0; f >>= 1, ++index) {
        if (!(fields & f))
            continue;
        const std::uint32_t v = values[index];
        if (f == lead) {
            leadValue = v;
        } else {
            const std::uint32_t limit = f == F_MONTH ? 11 : f == F_HOUR ? 23 : 59;
            if (v > limit)
                return fail(ODBC_22015);
            t.put(f == F_MONTH ? "-" : f == F_HOUR ? " " : ":");
        }
        t.put(static_cast<std::uint64_t>(v));
    }
    const std::int64_t digits = scale > 9 ? 9 : scale;
    if (fields & F_SECOND) {
        const std::uint32_t fraction = interval->intval.day_second.fraction;
        if (fraction > 999999999)
            return fail(ODBC_22015);
        unsigned char nine[9];
        convert9(nine, fraction, ~0ull);
        // Digits beyond the scale must be zero, since nothing is rounded: 120000000 fits scale 2
        // as .12 but fails at scale 1. At scale 0 the point is still written, which the reader
        // accepts.
        for (std::int64_t i = digits; i < 9; ++i)
            if (nine[i] != '0')
                return fail(ODBC_22015);
        t.put(".");
        std::memcpy(t.chars + t.n, nine, static_cast<size_t>(digits));
        t.n += static_cast<std::uint64_t>(digits);
    }
    t.put("' ");
    // Digits the leading field may have, as its qualifier states them.
    std::int64_t leadPrecision = precision;
    // precision counts the characters of the whole value, so the part after the leading field is
    // taken off. For day to second that is 9 for " hh:mm:ss", plus the point and digits of a
    // non-zero scale: precision 15 and scale 3 leave 15 - 13 = 2.
    switch (kind) {
    case 1: t.put("YEAR("); break;
    case 2: t.put("MONTH("); break;
    case 3: t.put("DAY("); break;
    case 4: t.put("HOUR("); break;
    case 5: t.put("MINUTE("); break;
    case 6: t.put("SECOND("); break;
    case 7: t.put("YEAR("); leadPrecision = precision - 3; break;
    case 8: t.put("DAY("); leadPrecision = precision - 3; break;
    case 9: t.put("DAY("); leadPrecision = precision - 6; break;
    case 10: t.put("DAY("); leadPrecision = precision - (scale == 0 ? 9 : scale + 10); break;
    case 11: t.put("HOUR("); leadPrecision = precision - 3; break;
    case 12: t.put("HOUR("); leadPrecision = precision - (scale == 0 ? 6 : scale + 7); break;
    default: t.put("MINUTE("); leadPrecision = precision - (scale == 0 ? 3 : scale + 4); break;
    }
    t.putSigned(leadPrecision);
    switch (kind) {
    case 6: t.put(","); t.putSigned(scale); t.put(")"); break;
    case 7: t.put(") TO MONTH"); break;
    case 8: t.put(") TO HOUR"); break;
    case 9: case 11: t.put(") TO MINUTE"); break;
    case 10: case 12: case 13: t.put(") TO SECOND("); t.putSigned(scale); t.put(")"); break;
    default: t.put(")"); break;
    }
    // A leading value of 100 does not fit precision 2, and a leadPrecision of 0 or less fails for
    // every value. Nothing has been copied to the caller's buffer yet.
    if (decimalDigits(leadValue) > leadPrecision)
        return fail(ODBC_22015);
    *length = t.n;
    // The full length is already stored, so a call without a buffer can be used to learn the size.
    if (text == nullptr || textSize == 0) {
        addOdbcWarning(ODBC_01004);
        return 0;
    }
    std::uint64_t n = t.n;
    // One byte is kept for the terminator: a 30-character text needs a buffer of 31, and with 30
    // it is cut to 29.
    if (n + 1 > textSize) {
        addOdbcWarning(ODBC_01004);
        n = textSize - 1;
    }
    std::memcpy(text, t.chars, static_cast<size_t>(n));
    text[n] = 0;
    return 0;
}

// Adds the source up to one total, in months or seconds, and splits it over the target's fields. A
// class mismatch returns 1 without posting an error, while a value too large posts 22015. to is
// assigned last, so it is unchanged on failure and may be the same struct as from.
int BaseConvertInterval(int fromKind, const SQL_INTERVAL_STRUCT* from, int toKind, SQL_INTERVAL_STRUCT* to)
{
    if (!validKind(fromKind) || !validKind(toKind) || kKinds[fromKind].intervalClass != kKinds[toKind].intervalClass)
        return 1;
    const int src = kKinds[fromKind].fields;
    const int dst = kKinds[toKind].fields;
    SQL_INTERVAL_STRUCT out;
    std::memset(&out, 0, sizeof out);
    bool leftOver = false;
    if (kKinds[fromKind].intervalClass == 1) {
        std::uint64_t months = 0;
        if (src & F_YEAR)
            months += 12ull * from->intval.year_month.year;
        if (src & F_MONTH)
            months += from->intval.year_month.month;
        std::uint64_t year = 0, month = 0;
        // 2 years 5 months is 29 months. A year target gets 2 and leaves 5 over, which raises the
        // warning below; a month target gets 29.
        if ((dst & F_YEAR) && (dst & F_MONTH)) {
            year = months / 12;
            month = months % 12;
        } else if (dst & F_MONTH) {
            month = months;
        } else {
            year = months / 12;
            leftOver = months % 12 != 0;
        }
        if (year > 0xFFFFFFFFull || month > 0xFFFFFFFFull)
            return fail(ODBC_22015);
        out.intval.year_month.year = static_cast<SQLUINTEGER>(year);
        out.intval.year_month.month = static_cast<SQLUINTEGER>(month);
    } else {
        const auto& s = from->intval.day_second;
        std::uint64_t total = 0;
        if (src & F_DAY)
            total += 86400ull * s.day;
        if (src & F_HOUR)
            total += 3600ull * s.hour;
        if (src & F_MINUTE)
            total += 60ull * s.minute;
        if (src & F_SECOND)
            total += s.second;
        std::uint64_t parts[4] = {0, 0, 0, 0};  // day, hour, minute, second
        const std::uint64_t unit[4] = {86400, 3600, 60, 1};
        const int bits[4] = {F_DAY, F_HOUR, F_MINUTE, F_SECOND};
        // Works from the largest unit down, so the first target field absorbs larger units the
        // target lacks: 1 day 2 hours is 93600 seconds, or 26 hours for an hour target.
        for (int i = 0; i < 4; ++i) {
            if (dst & bits[i]) {
                parts[i] = total / unit[i];
                total %= unit[i];
            }
        }
        leftOver = total != 0;
        // The total is 64-bit but the fields hold 32: 50000 days in seconds is 4320000000, over
        // the limit.
        for (std::uint64_t v : parts)
            if (v > 0xFFFFFFFFull)
                return fail(ODBC_22015);
        out.intval.day_second.day = static_cast<SQLUINTEGER>(parts[0]);
        out.intval.day_second.hour = static_cast<SQLUINTEGER>(parts[1]);
        out.intval.day_second.minute = static_cast<SQLUINTEGER>(parts[2]);
        out.intval.day_second.second = static_cast<SQLUINTEGER>(parts[3]);
        // total counts whole seconds, so the fraction is carried over separately.
        if ((src & F_SECOND) && (dst & F_SECOND))
            out.intval.day_second.fraction = s.fraction;
    }
    out.interval_type = static_cast<SQLINTERVAL>(toKind);
    out.interval_sign = from->interval_sign;
    *to = out;
    if (leftOver)
        addOdbcWarning(ODBC_01S07);
    return 0;
}

// Gives the current UTC time moved by the offset, in the form 2024-01-05T10:30:00Z. The block
// comes from ramAlloc and belongs to the caller; null means the allocation failed.
unsigned char* GetAdjustedUTCTime(std::int64_t offsetSeconds)
{
    unsigned char* text = static_cast<unsigned char*>(ramAlloc(21));
    if (text == nullptr)
        return nullptr;
    const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(offsetSeconds);
    std::tm parts;
    gmtime_r(&when, &parts);
    convert4(text, parts.tm_year + 1900);
    text[4] = '-';
    convert2(text + 5, parts.tm_mon + 1);
    text[7] = '-';
    convert2(text + 8, parts.tm_mday);
    text[10] = 'T';
    convert2(text + 11, parts.tm_hour);
    text[13] = ':';
    convert2(text + 14, parts.tm_min);
    text[16] = ':';
    convert2(text + 17, parts.tm_sec);
    text[19] = 'Z';
    text[20] = 0;
    return text;
}
