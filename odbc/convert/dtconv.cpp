/*
 * Converts one value to or from a date, time or timestamp; value pairs with no direct rule are
 * handed to BaseConvertNum. BaseConvertDateTime builds a converter for a single call, and run
 * picks a path by source and target type. That path writes the target, sets resultLength and
 * raises notice when something was dropped. After a path succeeds, finish folds hour 24, turns
 * notice into a warning or an error, and stores the length. A path that returns 1 leaves the
 * caller's length untouched.
 */
#include "odbc/convert/dtconv.h"

#include <cstring>
#include <ctime>

#include "core/cpconv.h"
#include "odbc/convert/convctx.h"
#include "odbc/convert/convmsgno.h"
#include "odbc/convert/cpxlate.h"
#include "odbc/convert/dttext.h"
#include "odbc/convert/numtext.h"
#include "odbc/diag/baseerr.h"

namespace {


void systemToday(SQL_DATE_STRUCT* today)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    today->year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
    today->month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
    today->day = static_cast<SQLUSMALLINT>(local.tm_mday);
}

// One pointer for the whole process, with no lock: install a clock before conversions run on other
// threads.
KoDateClock currentClock = systemToday;

// A null context gets the defaults. They are static because the converter keeps a reference to the
// result.
const KoConvertSettings& settingsOf(KoConvertContext* ctx)
{
    static const KoConvertSettings defaults;
    return ctx != nullptr ? ctx->getConvertSettings() : defaults;
}

bool bothBits(int behaviour)
{
    return (behaviour & (KO_NB_FAIL_TRUNCATION | KO_NB_QUIET_DECIMAL64)) ==
           (KO_NB_FAIL_TRUNCATION | KO_NB_QUIET_DECIMAL64);
}

bool isWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct Parsed {
    SQL_TIMESTAMP_STRUCT ts{};
};

// Good for one conversion: run does not reset notice, so a second call would inherit it. opt is a
// reference, so the context's settings must outlive the object.
class DateTimeConverter {
public:
    DateTimeConverter(KoConvertContext* c, const KoValueOut& t, int mode, int beh)
        : ctx(c), tgt(t), truncationMode(mode), behaviour(beh), opt(settingsOf(c))
    {
    }
    int run(const KoValueRef& src);

private:
    int fromText(const KoValueRef& src);
    int fromValue(const KoValueRef& src);
    int toText(const KoValueRef& src);
    int appendFraction(const KoValueRef& src, const SQL_TIMESTAMP_STRUCT& ts, char* text, int* k);
    int writeText(const char* text, int k, int full, bool wide);
    int timestampCopy(const SQL_TIMESTAMP_STRUCT& ts);
    int put(const void* bytes, std::int64_t n);
    int finish();
    // The parsers accept seconds up to and including this value, so 61 lets 23:59:60 through.
    int maxSecond() const { return opt.leapSeconds ? 61 : 59; }
    int parserFlags() const { return opt.parserFlags | ((behaviour & KO_NB_FAIL_TRUNCATION) ? KO_DT_CAST_ERRORS : 0); }
    // Either setting lets the parsers accept 24:00:00; finish folds it to hour 0 unless allowHH24
    // is set.
    int allow24() const { return opt.allowHH24 || opt.allow2400; }

    KoConvertContext* ctx;
    KoValueOut tgt;
    int truncationMode;
    int behaviour;
    const KoConvertSettings& opt;
    bool notice = false;
    std::int64_t resultLength = 0;
};

// Copies the first n bytes of a struct, so a caller can cut it to its leading fields: 6 bytes of a
// timestamp are its date. The target's capacity is not consulted; the target must have room for n
// bytes.
int DateTimeConverter::put(const void* bytes, std::int64_t n)
{
    std::memcpy(tgt.data, bytes, static_cast<size_t>(n));
    resultLength = n;
    return 0;
}

int DateTimeConverter::finish()
{
    // Runs before the length is stored and works on the target in place. Text targets are skipped
    // because they hold characters, not a struct.
    if (!opt.allowHH24 && tgt.type != KO_IT_CHAR)
        BaseConvertHH24(tgt.data, tgt.type);
    // Silent mode ignores a notice. Under KO_TRUNC_BY_BEHAVIOUR with the fail bit it is an error,
    // 22001 for text with both bits set and 22003 otherwise. In the remaining cases it is a
    // warning and the call succeeds. The target's bytes are already written by then, even when 1
    // is returned.
    if (notice && truncationMode != KO_TRUNC_SILENT) {
        if (truncationMode == KO_TRUNC_BY_BEHAVIOUR && (behaviour & KO_NB_FAIL_TRUNCATION)) {
            if (tgt.type == KO_IT_CHAR && bothBits(behaviour))
                addOdbcError(ODBC_22001);
            else
                addOdbcError(ODBC_22003, KO_MSG_NUMERIC_RANGE);
            return 1;
        }
        addOdbcWarning(tgt.type == KO_IT_CHAR ? ODBC_01004 : ODBC_01S07);
    }
    if (tgt.length != nullptr)
        *tgt.length = resultLength;
    return 0;
}

int DateTimeConverter::run(const KoValueRef& src)
{
    int rc;
    // A text source is tested first, so text to text also lands in fromText, not in toText.
    if (src.type == KO_IT_CHAR)
        rc = fromText(src);
    else if (tgt.type == KO_IT_CHAR)
        rc = toText(src);
    else
        rc = fromValue(src);
    return rc != 0 ? 1 : finish();
}

int DateTimeConverter::fromText(const KoValueRef& src)
{
    unsigned char narrow[64];
    const unsigned char* s = static_cast<const unsigned char*>(src.data);
    std::uint64_t n = s == nullptr ? 0 : src.length;
    if (koIsUtf16Page(src.codePage)) {
        const KoWChar* w = reinterpret_cast<const KoWChar*>(s);
        std::uint64_t units = n / 2;
        const bool big = src.codePage == KO_PAGE_UTF16BE;
        auto unit = [&](std::uint64_t i) -> unsigned {
            return big ? (s[2 * i] << 8) | s[2 * i + 1] : s[2 * i] | (s[2 * i + 1] << 8);
        };
        // Blanks are trimmed before the conversion so that padding does not use up the 64 bytes of
        // narrow. The test below 128 precedes the cast, because U+0120 cut to a byte would be 0x20
        // and pass for a blank.
        std::uint64_t first = 0;
        while (first < units && unit(first) < 128 && isWhite(static_cast<unsigned char>(unit(first))))
            ++first;
        while (units > first && unit(units - 1) < 128 && isWhite(static_cast<unsigned char>(unit(units - 1))))
            --units;
        n = big ? convertFromUTF16Swap(narrow, sizeof narrow, w + first, units - first)
                : convertFromUTF16(narrow, sizeof narrow, w + first, units - first);
        s = narrow;
    } else if (src.codePage < 0) {
        std::uint64_t len = 0;
        int truncated = 0;
        if (convertData(ctx, src.codePage, s, n, KO_PAGE_UTF8, narrow, 32, &len, &truncated, 0) != 0)
            return 1;
        s = narrow;
        n = len;
    }
    // Text in the other code pages is trimmed here for the first time, by moving s and n. Length
    // tests such as n == 10 below rely on it.
    while (n > 0 && isWhite(*s)) {
        ++s;
        --n;
    }
    while (n > 0 && isWhite(s[n - 1]))
        --n;

    const int flags = parserFlags();
    switch (tgt.type) {
    case KO_IT_DATE: {
        SQL_DATE_STRUCT d;
        // Exactly ten characters is taken as a bare date. Other lengths go to the timestamp
        // parser, which refuses fewer than ten.
        if (n == 10) {
            if (BaseStrToDate(s, n, &d, 0, flags) != 0)
                return 1;
        } else {
            SQL_TIMESTAMP_STRUCT ts;
            if (BaseStrToTimestamp(s, n, &ts, maxSecond(), 0, flags, 0, allow24()) != 0)
                return 1;
            d.year = ts.year;
            d.month = ts.month;
            d.day = ts.day;
            if (ts.hour != 0 || ts.minute != 0 || ts.second != 0 || ts.fraction != 0)
                notice = true;
        }
        return put(&d, 6);
    }
    case KO_IT_TIME:
    case KO_IT_TIME_FRACTION: {
        KoTimeFraction t{};
        // The time shape must be tried first: the timestamp check passes any text of 11 to 16
        // characters, "10:30:00.25" included. A bare ten-character date matches neither and gets
        // the error below.
        if (isValidTime(s, n)) {
            if (BaseStrToTime(s, n, &t, KO_IT_TIME_FRACTION, maxSecond(), flags, 0, allow24()) != 0)
                return 1;
        } else if (isValidTimeInTimestamp(s, n)) {
            SQL_TIMESTAMP_STRUCT ts;
            if (BaseStrToTimestamp(s, n, &ts, maxSecond(), 0, flags, 0, allow24()) != 0)
                return 1;
            t.hour = ts.hour;
            t.minute = ts.minute;
            t.second = ts.second;
            t.fraction = ts.fraction;
        } else {
            addOdbcError((behaviour & KO_NB_FAIL_TRUNCATION) ? ODBC_22018 : ODBC_22008);
            return 1;
        }
        if (tgt.type == KO_IT_TIME_FRACTION)
            return put(&t, 12);
        if (t.fraction != 0)
            notice = true;
        return put(&t, 6);
    }
    case KO_IT_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (n == 10) {
            SQL_DATE_STRUCT d;
            if (BaseStrToDate(s, n, &d, 0, flags) != 0)
                return 1;
            ts.year = d.year;
            ts.month = d.month;
            ts.day = d.day;
        } else if (isValidTime(s, n)) {
            KoTimeFraction t;
            if (BaseStrToTime(s, n, &t, KO_IT_TIME_FRACTION, maxSecond(), flags, 0, allow24()) != 0)
                return 1;
            SQL_DATE_STRUCT today;
            koConvertToday(&today);
            ts.year = today.year;
            ts.month = today.month;
            ts.day = today.day;
            ts.hour = t.hour;
            ts.minute = t.minute;
            ts.second = t.second;
            ts.fraction = t.fraction;
        } else if (BaseStrToTimestamp(s, n, &ts, maxSecond(), 0, flags, 0, allow24()) != 0) {
            return 1;
        }
        return put(&ts, 16);
    }
    default:
        resultLength = 0;
        return 0;
    }
}

int DateTimeConverter::timestampCopy(const SQL_TIMESTAMP_STRUCT& ts)
{
    const int s = tgt.scale;
    bool beyond = false;
    if (s >= 0 && s <= 8) {
        // unit is 10 to the power 9 - s. At scale 3 it is 1000000, and a fraction of 123456789
        // leaves 456789, so digits lie beyond the scale.
        std::uint32_t unit = 1;
        for (int i = s; i < 9; ++i)
            unit *= 10;
        beyond = ts.fraction % unit != 0;
    } else if (s < 0) {
        // Negative scales have no room for seconds; -4 rules out minutes as well.
        beyond = ts.second != 0 || ts.fraction != 0 || (s == -4 && ts.minute != 0);
    }
    // This fails at once instead of raising a notice, so the truncation mode has no say. With
    // timestampTruncation 1 the value goes on with its digits uncut.
    if (beyond && opt.timestampTruncation != 1) {
        addOdbcError(ODBC_22008);
        return 1;
    }
    return put(&ts, 16);
}

// Relies on date and time structs matching runs of fields in the timestamp. Pairs without a rule
// of their own, such as time to date, break out of the switch to the numeric conversion.
int DateTimeConverter::fromValue(const KoValueRef& src)
{
    const unsigned char* b = static_cast<const unsigned char*>(src.data);
    // With both behaviour bits a dropped non-zero part fails immediately with 22008; otherwise it
    // becomes a notice for finish to judge.
    const bool failDropped = bothBits(behaviour);
    switch (src.type) {
    case KO_IT_DATE:
        if (tgt.type == KO_IT_DATE)
            return put(b, 6);
        if (tgt.type == KO_IT_TIMESTAMP) {
            SQL_TIMESTAMP_STRUCT ts{};
            std::memcpy(&ts, b, 6);
            return put(&ts, 16);
        }
        break;
    case KO_IT_TIME:
    case KO_IT_TIME_FRACTION: {
        KoTimeFraction t{};
        // A plain time supplies 6 bytes and leaves the fraction at 0. Copying also means the
        // source need not be aligned.
        std::memcpy(&t, b, src.type == KO_IT_TIME ? 6 : 12);
        if (tgt.type == KO_IT_TIMESTAMP) {
            SQL_DATE_STRUCT today;
            koConvertToday(&today);
            SQL_TIMESTAMP_STRUCT ts{today.year, today.month, today.day, t.hour, t.minute, t.second, t.fraction};
            return put(&ts, 16);
        }
        if (src.type == KO_IT_TIME && tgt.type == KO_IT_TIME)
            return put(&t, 6);
        if (src.type == KO_IT_TIME && tgt.type == KO_IT_TIME_FRACTION)
            return put(&t, 12);
        if (src.type == KO_IT_TIME_FRACTION && tgt.type == KO_IT_TIME) {
            if (t.fraction != 0) {
                if (failDropped)
                    return addOdbcError(ODBC_22008), 1;
                notice = true;
            }
            return put(&t, 6);
        }
        break;
    }
    case KO_IT_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts;
        std::memcpy(&ts, b, sizeof ts);
        if (tgt.type == KO_IT_TIMESTAMP)
            return timestampCopy(ts);
        if (tgt.type == KO_IT_DATE) {
            if (ts.hour != 0 || ts.minute != 0 || ts.second != 0 || ts.fraction != 0) {
                if (failDropped)
                    return addOdbcError(ODBC_22008), 1;
                notice = true;
            }
            return put(&ts, 6);
        }
        KoTimeFraction t{ts.hour, ts.minute, ts.second, ts.fraction};
        if (tgt.type == KO_IT_TIME_FRACTION)
            return put(&t, 12);
        if (tgt.type == KO_IT_TIME) {
            if (ts.fraction != 0) {
                if (failDropped)
                    return addOdbcError(ODBC_22008), 1;
                notice = true;
            }
            return put(&t, 6);
        }
        break;
    }
    default:
        break;
    }
    // The numeric view: day numbers and seconds.
    std::int64_t len = 0;
    // BaseConvertNum writes its length to a local, so the caller's length is still set in one
    // place, by finish.
    KoValueOut out = tgt;
    out.length = &len;
    if (BaseConvertNum(ctx, src, out, truncationMode, behaviour) != 0)
        return 1;
    resultLength = len;
    return 0;
}

// Which parts a date/time value has; false for a kind that is not one.
struct DateTimeParts {
    bool date = false;
    bool time = false;
    bool fraction = false;
};

// Fills just the fields the source kind has, so the caller must pass a zeroed ts. For other kinds
// ts is untouched, and toText treats the value as a number.
bool unpackDateTime(const KoValueRef& src, SQL_TIMESTAMP_STRUCT* ts, DateTimeParts* parts)
{
    const unsigned char* b = static_cast<const unsigned char*>(src.data);
    switch (src.type) {
    case KO_IT_DATE:
        std::memcpy(ts, b, 6);
        parts->date = true;
        return true;
    case KO_IT_TIME:
        // hour, minute and second lie side by side, so the 6 bytes of a time fill all three.
        std::memcpy(&ts->hour, b, 6);
        parts->time = true;
        return true;
    case KO_IT_TIME_FRACTION: {
        KoTimeFraction t;
        std::memcpy(&t, b, sizeof t);
        ts->hour = t.hour;
        ts->minute = t.minute;
        ts->second = t.second;
        ts->fraction = t.fraction;
        parts->time = parts->fraction = true;
        return true;
    }
    case KO_IT_TIMESTAMP:
        std::memcpy(ts, b, sizeof *ts);
        parts->date = parts->time = parts->fraction = true;
        return true;
    default:
        return false;
    }
}

// "[-]yyyy-mm-dd" and/or "hh:mm:ss" into text; the length written.
// *minimum: the characters a target must hold.
int formatDateAndTime(const SQL_TIMESTAMP_STRUCT& ts, const DateTimeParts& parts, char* text, int* minimum)
{
    int k = 0;
    *minimum = 0;
    if (parts.date) {
        int year = ts.year;
        if (year < 0) {
            text[k++] = '-';
            year = -year;
        }
        // A fifth digit goes ahead of the usual four: 12345 gives 1 here and 2345 below.
        if (year >= 10000)
            text[k++] = static_cast<char>('0' + year / 10000 % 10);
        convert4(reinterpret_cast<unsigned char*>(text + k), year % 10000);
        k += 4;
        text[k++] = '-';
        convert2(reinterpret_cast<unsigned char*>(text + k), ts.month);
        k += 2;
        text[k++] = '-';
        convert2(reinterpret_cast<unsigned char*>(text + k), ts.day);
        k += 2;
        *minimum = 10;
    }
    if (parts.time) {
        if (parts.date)
            text[k++] = ' ';
        convert2(reinterpret_cast<unsigned char*>(text + k), ts.hour);
        text[k + 2] = ':';
        convert2(reinterpret_cast<unsigned char*>(text + k + 3), ts.minute);
        text[k + 5] = ':';
        convert2(reinterpret_cast<unsigned char*>(text + k + 6), ts.second);
        k += 8;
        *minimum = parts.date ? 19 : 8;
    }
    return k;
}

// The fraction by the target's scale (negative scales zero the minutes or
// seconds instead), a dropped part noted.  1 when the trailing zeros may be
// trimmed to fit.
int DateTimeConverter::appendFraction(const KoValueRef& src, const SQL_TIMESTAMP_STRUCT& ts, char* text, int* k)
{
    const int s = tgt.scale;
    char digits[10];
    // All nine digits are laid out once, leading zeros included: 5000000 becomes 005000000. The
    // branches below copy a prefix of them.
    convert9(reinterpret_cast<unsigned char*>(digits), ts.fraction, 9);
    if (src.type == KO_IT_TIME_FRACTION) {
        if (s > 0) {
            text[(*k)++] = '.';
            const int count = s < 9 ? s : 9;
            std::memcpy(text + *k, digits, static_cast<size_t>(count));
            *k += count;
        }
        return 0;
    }
    if (s >= 9) {
        text[(*k)++] = '.';
        std::memcpy(text + *k, digits, 9);
        *k += 9;
        return 1;
    }
    if (s >= 1) {
        std::uint32_t unit = 1;
        for (int i = s; i < 9; ++i)
            unit *= 10;
        text[(*k)++] = '.';
        // 120000000 at scale 2 leaves no remainder modulo 10000000 and is written as .12.
        if (ts.fraction % unit == 0) {
            std::memcpy(text + *k, digits, static_cast<size_t>(s));
            *k += s;
            return 1;
        }
        if (opt.timestampTruncation != 1)
            notice = true;
        // A fraction finer than the scale is written in full, less its trailing zeros: 123456000
        // at scale 3 gives .123456. The bound of 2 is not what ends the loop, as a non-zero digit
        // is known to stand after the first s.
        int count = 9;
        while (count > 2 && digits[count - 1] == '0')
            --count;
        std::memcpy(text + *k, digits, static_cast<size_t>(count));
        *k += count;
        return 0;
    }
    if (s == -2 || s == -4) {
        // No fraction; the minutes (-2) or the seconds (-4) are written
        // as 00, and what is dropped is the seconds (-2) or the minutes (-4).
        const int at = *k - (s == -2 ? 5 : 2);
        text[at] = '0';
        text[at + 1] = '0';
        if ((s == -2 ? ts.second : ts.minute) != 0 && opt.timestampTruncation != 1)
            notice = true;
    } else if (ts.fraction != 0 && opt.timestampTruncation != 1) {
        notice = true;
    }
    return 0;
}

// The first k characters of text into the target in its code page; full is
// the length before any cut.
int DateTimeConverter::writeText(const char* text, int k, int full, bool wide)
{
    unsigned char* out = static_cast<unsigned char*>(tgt.data);
    std::int64_t written;
    if (wide) {
        const bool big = tgt.codePage == KO_PAGE_UTF16BE;
        for (int i = 0; i < k; ++i) {
            out[2 * i] = big ? 0 : static_cast<unsigned char>(text[i]);
            out[2 * i + 1] = big ? static_cast<unsigned char>(text[i]) : 0;
        }
        written = 2 * k;
    } else if (tgt.codePage < 0) {
        std::uint64_t len = 0;
        int truncated = 0;
        if (convertData(ctx, KO_PAGE_UTF8, reinterpret_cast<const unsigned char*>(text), static_cast<std::uint64_t>(k),
                        tgt.codePage, out, static_cast<std::uint64_t>(tgt.capacity), &len, &truncated, 0) != 0)
            return 1;
        written = static_cast<std::int64_t>(len);
    } else {
        std::memcpy(out, text, static_cast<size_t>(k));
        written = k;
    }
    // Silent mode reports the length before any cut, so the caller can tell that text is missing.
    // With full 29 and k 20 in UTF-16 it reports 58, where other modes report the 40 bytes
    // written.
    resultLength = truncationMode == KO_TRUNC_SILENT ? static_cast<std::int64_t>(full) * (wide ? 2 : 1) : written;
    return 0;
}

int DateTimeConverter::toText(const KoValueRef& src)
{
    SQL_TIMESTAMP_STRUCT ts{};
    DateTimeParts parts;
    if (!unpackDateTime(src, &ts, &parts)) {
        std::int64_t len = 0;
        KoValueOut out = tgt;
        out.length = &len;
        if (BaseConvertNum(ctx, src, out, truncationMode, behaviour) != 0)
            return 1;
        resultLength = len;
        return 0;
    }
    // The longest form, such as "-32768-12-31 23:59:59.123456789", has 31 characters.
    char text[48];
    int minimum = 0;
    int k = formatDateAndTime(ts, parts, text, &minimum);
    const bool trimmable = parts.fraction && appendFraction(src, ts, text, &k) != 0;
    const bool wide = koIsUtf16Page(tgt.codePage);
    const std::int64_t capChars = (tgt.capacity < 0 ? 0 : tgt.capacity) / (wide ? 2 : 1);
    // A target this short would lose part of the date or of the whole seconds, so it is an error
    // in every truncation mode, silent included.
    if (capChars < minimum) {
        if (bothBits(behaviour))
            addOdbcError(ODBC_22001);
        else
            addOdbcError(ODBC_22003, KO_MSG_NUMERIC_RANGE);
        return 1;
    }
    // Trailing zeros carry no value, so dropping them raises no notice: a 26-character text ending
    // in .120000 shrinks to .12 for a target of 22. If all the digits go, the point goes too.
    if (trimmable) {
        const int before = k;
        while (k > capChars && text[k - 1] == '0')
            --k;
        if (k < before && text[k - 1] == '.')
            --k;
    }
    // Taken after the trimming, so removed zeros do not count as missing text.
    const int full = k;
    if (k > capChars) {
        k = static_cast<int>(capChars);
        // 19 characters hold a date with a four-digit year and its time, so the cut then falls in
        // the fraction, which timestampTruncation 1 accepts without a notice.
        if (!(capChars > 18 && opt.timestampTruncation == 1))
            notice = true;
    }
    return writeText(text, k, full, wide);
}

} // namespace

void koConvertToday(SQL_DATE_STRUCT* today) { currentClock(today); }

void setKoConvertClock(KoDateClock clock) { currentClock = clock != nullptr ? clock : systemToday; }

int BaseConvertDateTime(KoConvertContext* ctx, const KoValueRef& source, const KoValueOut& target,
                        int truncationMode, int behaviour)
{
    DateTimeConverter c(ctx, target, truncationMode, behaviour);
    return c.run(source);
}
