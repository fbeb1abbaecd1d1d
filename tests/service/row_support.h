// The row decoder's values as text, for the tests that check them.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "odbc/convert/dttext.h"
#include "service/cloudrow.h"

namespace wiretest {

// The column's current value as text: "NULL", "ERROR", "UNUSABLE", the number,
// date or time, "x:" and hexadecimal bytes for binary, or the UTF-8 text.
inline std::string render(const CloudRowColumn& c)
{
    // valueLength doubles as a state, so the three special values must be ruled out before it is
    // used as a length.
    if (c.valueLength == CLOUD_VALUE_NULL)
        return "NULL";
    if (c.valueLength == CLOUD_VALUE_ERROR)
        return "ERROR";
    if (c.valueLength == CLOUD_VALUE_UNUSABLE)
        return "UNUSABLE";
    // A streamed value is described by its identifiers and total length; c.value is not read for
    // it.
    if (c.streamed) {
        char b[96];
        std::snprintf(b, sizeof b, "stream %d/%d/%d total %" PRId64, c.streamExec, c.streamId, c.streamSeq,
                      c.valueLength);
        return b;
    }
    char b[1100];
    const unsigned char* v = c.value;
    switch (c.internalType) {
    case KO_IT_CHAR:
        // Built from the length, so zero bytes inside the text are kept and no terminator is
        // needed.
        return std::string(reinterpret_cast<const char*>(v), static_cast<std::size_t>(c.valueLength));
    case KO_IT_BINARY: {
        std::string out = "x:";
        // Each byte gives two digits, 0x0A becoming "0a"; an empty value leaves just "x:".
        for (std::int64_t i = 0; i < c.valueLength; ++i) {
            std::snprintf(b, sizeof b, "%02x", v[i]);
            out += b;
        }
        return out;
    }
    case KO_IT_TINYINT:
        // The same byte 0xFF reads as -1 here and as 255 in the unsigned case below.
        return std::to_string(static_cast<signed char>(v[0]));
    case KO_IT_UTINYINT:
        return std::to_string(v[0]);
    case KO_IT_SMALLINT: {
        std::int16_t x;
        // Copied out because the value bytes need not be aligned for the type; the wider types
        // below do the same.
        std::memcpy(&x, v, 2);
        return std::to_string(x);
    }
    case KO_IT_USMALLINT: {
        std::uint16_t x;
        std::memcpy(&x, v, 2);
        return std::to_string(x);
    }
    case KO_IT_INTEGER: {
        std::int32_t x;
        std::memcpy(&x, v, 4);
        return std::to_string(x);
    }
    case KO_IT_UINTEGER: {
        std::uint32_t x;
        std::memcpy(&x, v, 4);
        return std::to_string(x);
    }
    case KO_IT_BIGINT: {
        std::int64_t x;
        std::memcpy(&x, v, 8);
        return std::to_string(x);
    }
    case KO_IT_UBIGINT: {
        std::uint64_t x;
        std::memcpy(&x, v, 8);
        return std::to_string(x);
    }
    case KO_IT_REAL: {
        float x;
        std::memcpy(&x, v, 4);
        // Nine digits tell any two floats apart, so 0.1f shows as 0.100000001. The double case
        // uses 15, which shows 0.1 plainly but can print neighbouring doubles alike.
        std::snprintf(b, sizeof b, "%.9g", x);
        return b;
    }
    case KO_IT_DOUBLE: {
        double x;
        std::memcpy(&x, v, 8);
        std::snprintf(b, sizeof b, "%.15g", x);
        return b;
    }
    case KO_IT_DATE: {
        SQL_DATE_STRUCT d;
        std::memcpy(&d, v, sizeof d);
        std::snprintf(b, sizeof b, "%04d-%02u-%02u", d.year, d.month, d.day);
        return b;
    }
    case KO_IT_TIME: {
        SQL_TIME_STRUCT t;
        std::memcpy(&t, v, sizeof t);
        std::snprintf(b, sizeof b, "%02u:%02u:%02u", t.hour, t.minute, t.second);
        return b;
    }
    case KO_IT_TIME_FRACTION: {
        KoTimeFraction t;
        std::memcpy(&t, v, sizeof t);
        // The fraction is padded to nine digits: 5 prints as .000000005.
        std::snprintf(b, sizeof b, "%02u:%02u:%02u.%09u", t.hour, t.minute, t.second, static_cast<unsigned>(t.fraction));
        return b;
    }
    case KO_IT_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT t;
        std::memcpy(&t, v, sizeof t);
        std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour, t.minute,
                      t.second, static_cast<unsigned>(t.fraction));
        return b;
    }
    case KO_IT_DECIMAL: {
        const InternalDecimal* d = reinterpret_cast<const InternalDecimal*>(v);
        // digits with the point placed pointPosition digits from the left.
        std::string digits(reinterpret_cast<const char*>(d->digits), d->digitCount);
        // With digits "123", position 0 gives "0.123", -2 gives "0.00123", 2 gives "12.3", 3 gives
        // "123" and 5 gives "12300". Zeros among the stored digits are not trimmed, so a test sees
        // the scale as decoded.
        int point = d->pointPosition;
        std::string out;
        if (point <= 0)
            out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        else if (static_cast<std::size_t>(point) >= digits.size())
            out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
        else
            out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
        // The sign is put in front whatever the digits are, so a zero with its sign set shows a
        // minus.
        return (d->sign ? "-" : "") + out;
    }
    default:
        // A type without a case above shows as "?" and so fails a comparison instead of stopping
        // the program.
        return "?";
    }
}

} // namespace wiretest
