/*
 * Turns rows from their wire form into column values and keeps encoded rows for later reading.
 * CloudRowArea::layout comes first and gives columns their slots; CloudRowDecoder then reads a row
 * front to back, so each branch must consume exactly its value's bytes or the columns after it are
 * misread. Fixed values land in the slot, while text and binary values point at the reader's
 * bytes. A return of 1 ends the row; a fault in one value sets errorSeen and returns 0.
 * CloudTextSource repairs text that arrives in pieces, and CloudRowStore keeps rows by number plus
 * one decoded base row.
 */
#include "service/cloudrow.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ramgbvar.h"
#include "odbc/convert/dttext.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "service/clouderror.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/cloudutf8.h"
#include "service/cloudwire.h"

namespace {

// The top three values of a length byte are codes instead of lengths, so no value written with a
// one-byte length can be longer than 252 bytes.
const unsigned char kCodeNotSent = 253;
const unsigned char kCodeError = 254;
const unsigned char kCodeNull = 255;

// Unscaled values of more bytes than this, leading zeros aside, have more than
// 1000 digits (256^417 > 10^1004); fewer are converted in a local copy.
const KoSize kMaxDecimalBytes = 417;

// Always returns 1, so a caller can post the error and leave in one statement. The offset passed
// as at is where the value or its token began, taken before the read, since the reader may have
// moved on by then. A detail too long for the buffer is cut short by snprintf.
int malformed(CloudWireReader& reader, KoSize at, const char* detail)
{
    char text[96];
    if (detail != nullptr)
        std::snprintf(text, sizeof text, "Row data truncated: %s", detail);
    else
        std::snprintf(text, sizeof text, "Row data truncated");
    KoError* e = addOdbcError(ODBC_HY000, kMsgCloudData);
    *e << text;
    reader.dumpErrorInfo(at, e, -1, 0);
    return 1;
}

// Width of a fixed value on the wire and the detail text of its failures.
struct FixedForm {
    unsigned width;   // the length byte must equal it (0: not a fixed type)
    unsigned longer;  // a second accepted length (the fraction forms), else 0
    const char* detail;
};

// Width 0 tells callers that the type is not a fixed one. A time is 3 bytes, or 7 with a four-byte
// fraction after it, and a timestamp is likewise 7 or 11. The detail strings are literals, so a
// returned FixedForm can be copied and kept freely.
FixedForm fixedForm(int sqlType)
{
    switch (sqlType) {
    case SQL_INTEGER:
    case SQL_REAL:
        return {4, 0, "SQL_INTEGER/REAL"};
    case SQL_SMALLINT:
        return {2, 0, "SQL_SMALLINT"};
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_BIGINT:
        return {8, 0, "SQL_BIGINT/FLOAT/DOUBLE"};
    case SQL_TINYINT:
        return {1, 0, "SQL_TINYINT"};
    case SQL_TYPE_DATE:
        return {4, 0, "SQL_TYPE_DATE"};
    case SQL_TYPE_TIME:
        return {3, 7, "SQL_TYPE_TIME"};
    case SQL_TYPE_TIMESTAMP:
        return {7, 11, "SQL_TYPE_TIMESTAMP"};
    default:
        return {0, 0, nullptr};
    }
}

// A column flagged decimalAsDouble still arrives in the decimal encoding; only its slot holds a
// double. Code that reads or skips the wire must therefore ask this function and not look at
// sqlType alone.
bool isDecimal(const CloudRowColumn& c)
{
    return c.sqlType == SQL_NUMERIC || c.sqlType == SQL_DECIMAL || c.decimalAsDouble;
}

// Row forms of CloudRowColumn::form; unset until the column is laid out.
enum : std::uint8_t { FORM_UNSET, FORM_BIT, FORM_TEXT, FORM_BINARY, FORM_DECIMAL, FORM_FIXED, FORM_UNUSABLE };

// Picks the decoding branch once so that decodeValue can switch on a byte for each value. The slot
// must be set before this runs, because a fixed type without a slot becomes FORM_UNUSABLE.
void setForm(CloudRowColumn& c)
{
    // The widths are cached in the column so that decodeFixed can check a length byte without
    // going through the switch of fixedForm again.
    const FixedForm fixed = fixedForm(c.sqlType);
    c.fixedWidth = static_cast<std::uint8_t>(fixed.width);
    c.fixedLonger = static_cast<std::uint8_t>(fixed.longer);
    // The order matters: decimals are tested before the fixed types, so a column flagged
    // decimalAsDouble is read as a decimal even if its sqlType also has a fixed width.
    if (c.sqlType == SQL_BIT)
        c.form = FORM_BIT;
    else if (isSqlCharacterOrBinary(c.sqlType))
        c.form = isSqlCharacter(c.sqlType) ? FORM_TEXT : FORM_BINARY;
    else if (isDecimal(c))
        c.form = FORM_DECIMAL;
    else if (fixed.width != 0 && c.slot != nullptr)
        c.form = FORM_FIXED;
    else
        c.form = FORM_UNUSABLE;
}

// Big-endian fields of a fixed value.
std::uint16_t bigEndian16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The copy through memcpy lets p have any alignment, as values follow each other on the wire
// without padding. The swap is unconditional and so presumes a little-endian host: the bytes 00 00
// 01 02 give 258.
std::uint32_t bigEndian32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}

std::uint64_t bigEndian64(const unsigned char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// Stores a fixed value of n bytes (already checked) into the column's slot.
void storeFixed(CloudRowColumn& c, const unsigned char* p, unsigned n)
{
    // The slot is written with memcpy, so its bytes need not be accessed as an object of the
    // target type. The length n matters only to the time types, where it tells whether a fraction
    // follows.
    unsigned char* s = c.slot;
    switch (c.sqlType) {
    case SQL_INTEGER:
    // A REAL is moved as the 32-bit pattern it arrives in, so swapping the bytes is all the
    // conversion it needs. FLOAT and DOUBLE share the 64-bit case with BIGINT for the same reason.
    case SQL_REAL: {
        const std::uint32_t v = bigEndian32(p);
        std::memcpy(s, &v, 4);
        break;
    }
    case SQL_SMALLINT: {
        const std::uint16_t v = bigEndian16(p);
        std::memcpy(s, &v, 2);
        break;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_BIGINT: {
        const std::uint64_t v = bigEndian64(p);
        std::memcpy(s, &v, 8);
        break;
    }
    case SQL_TINYINT:
        s[0] = p[0];
        break;
    case SQL_TYPE_DATE: {
        SQL_DATE_STRUCT d;
        d.year = static_cast<SQLSMALLINT>(bigEndian16(p));
        d.month = p[2];
        d.day = p[3];
        std::memcpy(s, &d, sizeof d);
        break;
    }
    case SQL_TYPE_TIME:
        // The struct written must be the one the slot was sized for, and layout chose that by the
        // column's scale. In the plain form below, the fraction of a 7-byte value is dropped.
        if (c.internalType == KO_IT_TIME_FRACTION) {
            KoTimeFraction t;
            t.hour = p[0];
            t.minute = p[1];
            t.second = p[2];
            t.fraction = n == 7 ? static_cast<SQLUINTEGER>(bigEndian32(p + 3)) : 0;
            std::memcpy(s, &t, sizeof t);
        } else {
            SQL_TIME_STRUCT t;
            t.hour = p[0];
            t.minute = p[1];
            t.second = p[2];
            std::memcpy(s, &t, sizeof t);
        }
        break;
    case SQL_TYPE_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT t;
        t.year = static_cast<SQLSMALLINT>(bigEndian16(p));
        t.month = p[2];
        t.day = p[3];
        t.hour = p[4];
        t.minute = p[5];
        t.second = p[6];
        // The short form carries no fraction, so it is set to 0 here; otherwise the struct copied
        // to the slot would hold an uninitialised field.
        t.fraction = n == 11 ? static_cast<SQLUINTEGER>(bigEndian32(p + 7)) : 0;
        std::memcpy(s, &t, sizeof t);
        break;
    }
    default:
        break;
    }
}

// Days of a month of the proleptic Gregorian calendar.
int daysIn(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[month - 1];
}

// The fields of a date, time or timestamp value.
struct DateTimeFields {
    // The defaults form a valid date at midnight. A time value fills only the clock fields and a
    // date only the calendar ones, and the untouched rest must still pass impossibleDateTime.
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::uint32_t fraction = 0;
};

// The fields of a fixed value of the column; false when it is no date,
// time or timestamp.
bool dateTimeFields(const CloudRowColumn& c, const unsigned char* p, unsigned n, DateTimeFields* f)
{
    switch (c.sqlType) {
    case SQL_TYPE_DATE:
        f->year = static_cast<SQLSMALLINT>(bigEndian16(p));
        f->month = p[2];
        f->day = p[3];
        return true;
    case SQL_TYPE_TIME:
        f->hour = p[0];
        f->minute = p[1];
        f->second = p[2];
        f->fraction = n == 7 ? bigEndian32(p + 3) : 0;
        return true;
    case SQL_TYPE_TIMESTAMP:
        f->year = static_cast<SQLSMALLINT>(bigEndian16(p));
        f->month = p[2];
        f->day = p[3];
        f->hour = p[4];
        f->minute = p[5];
        f->second = p[6];
        f->fraction = n == 11 ? bigEndian32(p + 7) : 0;
        return true;
    default:
        return false;
    }
}

// 0 for a possible date, time or timestamp; else the ODBC error of the
// impossible one: 22008 a field out of its range, 22007 a day the month
// does not have.
unsigned short impossibleDateTime(const DateTimeFields& f)
{
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 || f.second > 59 ||
        f.fraction > 999999999u)
        return ODBC_22008;
    if (f.day > daysIn(f.year, f.month))
        return ODBC_22007;
    return 0;
}

// No impossible date reaches the application: the value is in error.
// Apart from the row's path, which needs no room for the text.
[[gnu::noinline]] void postImpossible(CloudRowColumn& column, unsigned short state, const DateTimeFields& f,
                                      unsigned number)
{
    char detail[120];
    std::snprintf(detail, sizeof detail, "Impossible date or time %d-%d-%d %d:%d:%d.%u", f.year, f.month, f.day,
                  f.hour, f.minute, f.second, static_cast<unsigned>(f.fraction));
    // Both fields are set so that the column does not keep the length and pointer of the value
    // decoded before it.
    column.valueLength = CLOUD_VALUE_ERROR;
    column.value = nullptr;
    KoError* e = addOdbcError(state, kMsgCloudData);
    *e << detail;
    e->column = number;
}

void postNotUtf8(KoSize bad, unsigned number)
{
    char detail[120];
    std::snprintf(detail, sizeof detail, "%llu bytes of column %u are not UTF-8; each was replaced by U+FFFD",
                  static_cast<unsigned long long>(bad), number);
    KoError* e = addOdbcWarning(ODBC_01000, kMsgCloudData);
    *e << detail;
    e->column = number;
}

// A character value that is not valid UTF-8 reaches the application with
// U+FFFD for each byte that starts no valid sequence, and a warning says so;
// its bytes are copied to the column's own buffer.  0, or 1 (memory).
int replaceInvalidUtf8(CloudRowColumn& c, unsigned number)
{
    // Valid text leaves at once with the column still pointing at the original bytes, so the copy
    // is paid for only when a byte must be replaced.
    const unsigned char* p = c.value;
    const KoSize n = static_cast<KoSize>(c.valueLength);
    if (utf8ValidPrefix(p, n) == n)
        return 0;
    // Each replaced byte grows from one to the three bytes of U+FFFD, hence two extra for each: 5
    // bytes with 1 bad one need 7.
    const KoSize size = n + 2 * utf8InvalidCount(p, n);
    // A new buffer: the value may stand in the old one.
    auto* out = static_cast<unsigned char*>(ramAlloc(size));
    if (out == nullptr)
        return 1;
    KoSize bad = 0;
    const KoSize used = utf8CopyReplacing(p, n, out, &bad);
    // The old buffer may be freed only now, after the copy has read from it. The column owns the
    // new one, and value points into it until a later value is decoded.
    ramFreeC(c.savedValue);
    c.savedValue = out;
    c.savedCapacity = size;
    c.value = c.savedValue;
    c.valueLength = static_cast<std::int64_t>(used);
    postNotUtf8(bad, number);
    return 0;
}

} // namespace

// ---------------------------------------------------------------- row area

CloudRowColumn::~CloudRowColumn()
{
    // Only the replacement buffer belongs to the column. The slot belongs to the CloudRowArea, and
    // value may point at bytes owned elsewhere.
    ramFreeC(savedValue);
}

CloudRowArea::~CloudRowArea()
{
    release();
}

// Slots handed out by layout point into this block, so they must not be used after a release until
// a new layout has set them.
void CloudRowArea::release()
{
    ramFreeC(area_);
    area_ = nullptr;
    size_ = 0;
}

namespace {

// Slot size and part (0: 8-byte, 1: 4-byte, 2: 2-byte, 3: 1-byte) of an
// internal type; false for the types that keep no slot.
bool slotOf(std::int32_t internalType, KoSize* size, int* part)
{
    // A struct goes into the part that matches its widest field, not its whole size: a timestamp
    // has a four-byte fraction and so joins the 4-byte part. Character and binary types fall to
    // the default, as their values are not stored in the area.
    switch (internalType) {
    case KO_IT_DOUBLE:
    case KO_IT_BIGINT:
    case KO_IT_UBIGINT:
        *size = 8;
        *part = 0;
        return true;
    case KO_IT_INTEGER:
    case KO_IT_UINTEGER:
    case KO_IT_REAL:
        *size = 4;
        *part = 1;
        return true;
    case KO_IT_TIME_FRACTION:
        *size = sizeof(KoTimeFraction);
        *part = 1;
        return true;
    case KO_IT_TIMESTAMP:
        *size = sizeof(SQL_TIMESTAMP_STRUCT);
        *part = 1;
        return true;
    case KO_IT_DECIMAL:
        *size = sizeof(InternalDecimal);
        *part = 2;
        return true;
    case KO_IT_SMALLINT:
    case KO_IT_USMALLINT:
        *size = 2;
        *part = 2;
        return true;
    case KO_IT_DATE:
        *size = sizeof(SQL_DATE_STRUCT);
        *part = 2;
        return true;
    case KO_IT_TIME:
        *size = sizeof(SQL_TIME_STRUCT);
        *part = 2;
        return true;
    case KO_IT_TINYINT:
    case KO_IT_UTINYINT:
        *size = 1;
        *part = 3;
        return true;
    default:
        return false;
    }
}

// The internal type of a column, or -1 for a type without a row encoding.
std::int32_t internalTypeOf(const CloudRowColumn& c)
{
    // Tested before sqlType, because the flag changes what the slot holds: eight bytes of double
    // where an InternalDecimal would otherwise stand.
    if (c.decimalAsDouble)
        return KO_IT_DOUBLE;
    const bool u = c.isUnsigned;
    switch (c.sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return KO_IT_DECIMAL;
    case SQL_INTEGER:
        return u ? KO_IT_UINTEGER : KO_IT_INTEGER;
    case SQL_REAL:
        return KO_IT_REAL;
    case SQL_SMALLINT:
        return u ? KO_IT_USMALLINT : KO_IT_SMALLINT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return KO_IT_DOUBLE;
    case SQL_BIGINT:
        return u ? KO_IT_UBIGINT : KO_IT_BIGINT;
    case SQL_TINYINT:
        return u ? KO_IT_UTINYINT : KO_IT_TINYINT;
    case SQL_BIT:
        return KO_IT_UTINYINT;
    case SQL_TYPE_DATE:
        return KO_IT_DATE;
    case SQL_TYPE_TIME:
        // The scale alone decides which time struct the slot holds. The wire may still send the
        // 3-byte or the 7-byte form for either, and storeFixed copes with both.
        return c.scale > 0 ? KO_IT_TIME_FRACTION : KO_IT_TIME;
    case SQL_TYPE_TIMESTAMP:
        return KO_IT_TIMESTAMP;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return KO_IT_BINARY;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return KO_IT_CHAR;
    default:
        return -1;
    }
}

} // namespace

// Works in two passes: the first adds up the slot sizes for each alignment part, the second hands
// out addresses. Laying the parts out from the widest alignment to the narrowest keeps every slot
// aligned without padding. A type without an internal type fails the whole layout.
int CloudRowArea::layout(CloudRowColumn* columns, unsigned count)
{
    release();
    KoSize total[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < count; ++i) {
        CloudRowColumn& c = columns[i];
        const std::int32_t type = internalTypeOf(c);
        if (type < 0) {
            addOdbcError(ODBC_HY000);
            KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(" SQL type not supported"));
            return 1;
        }
        c.internalType = type;
        KoSize size = 0;
        int part = 0;
        if (slotOf(type, &size, &part))
            total[part] += size;
    }
    const KoSize bytes = total[0] + total[1] + total[2] + total[3];
    // At least one byte is asked for, so that a null result always means failure, even for rows
    // made up only of text or with no columns.
    area_ = static_cast<unsigned char*>(ramAlloc(bytes != 0 ? bytes : 1));
    if (area_ == nullptr)
        return 1;
    std::memset(area_, 0, bytes != 0 ? bytes : 1);
    size_ = bytes;
    // Each part starts where the one before it ends. For INTEGER, BIGINT and SMALLINT columns the
    // totals are 8, 4, 2 and 0, the parts start at 0, 8, 12 and 14, and the slots are at 8, 0 and
    // 12 in column order.
    KoSize next[4] = {0, total[0], total[0] + total[1], total[0] + total[1] + total[2]};
    for (unsigned i = 0; i < count; ++i) {
        CloudRowColumn& c = columns[i];
        KoSize size = 0;
        int part = 0;
        c.slot = nullptr;
        if (slotOf(c.internalType, &size, &part)) {
            c.slot = area_ + next[part];
            next[part] += size;
        }
        // Must follow the slot assignment above, since setForm looks at the slot. Running it again
        // here also replaces a form that was set for an earlier layout.
        setForm(c);
        c.valueLength = CLOUD_VALUE_NULL;
        c.value = nullptr;
        c.valueNotSent = false;
        c.streamed = false;
    }
    return 0;
}

// ---------------------------------------------------------------- values

int CloudRowDecoder::errorInPlace(CloudWireReader& reader, CloudRowColumn& column, bool* errorSeen) const
{
    column.valueLength = CLOUD_VALUE_ERROR;
    column.value = nullptr;
    column.streamed = false;
    const KoSize at = reader.offset();
    unsigned char token = 0;
    if (reader.atEnd())
        return malformed(reader, at, "CLOUD_ERROR");
    reader.readU8(&token);
    if (token != CLOUD_TOK_ERROR)
        return malformed(reader, at, "CLOUD_ERROR");
    if (processError(reader, 1, errors_) != 0)
        return 1;
    *errorSeen = true;
    return 0;
}

// The streamed flag is cleared before each value, so only decodeStreamed leaves it set. A column
// that never went through layout gets its form here on first use. The number is the column's
// position counted from 1, used in messages.
int CloudRowDecoder::decodeValue(CloudWireReader& reader, CloudRowColumn& column, unsigned number,
                                 bool* errorSeen) const
{
    column.streamed = false;
    if (column.form == FORM_UNSET)
        setForm(column);
    switch (column.form) {
    case FORM_FIXED:
        return decodeFixed(reader, column, number, errorSeen);
    case FORM_TEXT:
    case FORM_BINARY:
        return decodeSized(reader, column, number, errorSeen);
    case FORM_DECIMAL:
        return decodeDecimal(reader, column, number, errorSeen);
    case FORM_BIT:
        return decodeBit(reader, column, errorSeen);
    default:
        return decodeUnusable(reader, column, errorSeen);
    }
}

int CloudRowDecoder::decodeFixed(CloudWireReader& reader, CloudRowColumn& column, unsigned number,
                                 bool* errorSeen) const
{
    const KoSize at = reader.offset();
    unsigned char n = 0;
    if (reader.atEnd())
        return malformed(reader, at, "Missing single-byte data length");
    reader.readU8(&n);
    if (n == kCodeNull) {
        column.valueLength = CLOUD_VALUE_NULL;
        return 0;
    }
    if (n == kCodeError)
        return errorInPlace(reader, column, errorSeen);
    // A value that was not sent leaves value, valueLength and the slot as they were, so the column
    // goes on showing what it held before this row.
    if (n == kCodeNotSent) {
        column.valueNotSent = true;
        return 0;
    }
    column.valueNotSent = false;
    // A length that is not the type's width would misalign every later value.
    if ((n != column.fixedWidth && (column.fixedLonger == 0 || n != column.fixedLonger)) || n > reader.remaining())
        return malformed(reader, at, fixedForm(column.sqlType).detail);
    // The bytes are consumed before the date check, so an impossible date costs only this value:
    // the reader already stands at the next column and the function returns 0.
    const unsigned char* bytes = nullptr;
    reader.readBytes(n, &bytes);
    DateTimeFields fields;
    if (dateTimeFields(column, bytes, n, &fields))
        if (const unsigned short state = impossibleDateTime(fields)) {
            postImpossible(column, state, fields, number);
            *errorSeen = true;
            return 0;
        }
    // The slot is written only after the date check, so an impossible date never reaches it.
    storeFixed(column, bytes, n);
    column.value = column.slot;
    column.valueLength = n;
    return 0;
}

// A bit has no length byte in front of it: the byte itself is either one of the codes tested here
// or the value.
int CloudRowDecoder::decodeBit(CloudWireReader& reader, CloudRowColumn& column, bool* errorSeen) const
{
    const KoSize at = reader.offset();
    unsigned char b = 0;
    if (reader.atEnd())
        return malformed(reader, at, "SQL_BIT");
    reader.readU8(&b);
    if (b == kCodeNull) {
        column.valueLength = CLOUD_VALUE_NULL;
        return 0;
    }
    if (b == kCodeError)
        return errorInPlace(reader, column, errorSeen);
    column.slot[0] = b;
    column.value = column.slot;
    column.valueLength = 1;
    return 0;
}

// Handles character and binary values, which have a signed length in front: zero or more is a byte
// count, and the negative ones are codes. A length of 0 is an empty value and stays distinct from
// NULL.
int CloudRowDecoder::decodeSized(CloudWireReader& reader, CloudRowColumn& column, unsigned number,
                                 bool* errorSeen) const
{
    const KoSize at = reader.offset();
    column.valueNotSent = false;
    std::int32_t length = 0;
    if (reader.readLength(&length) != 0)
        return 1;
    if (length >= 0) {
        const unsigned char* bytes = nullptr;
        // The length comes from the wire, so it is compared with what remains before any byte is
        // taken.
        if (static_cast<KoSize>(length) > reader.remaining())
            return malformed(reader, at, "dataLen exceeds available data");
        reader.readBytes(static_cast<KoSize>(length), &bytes);
        // Nothing is copied: value keeps the pointer the reader gave and is good only as long as
        // those bytes are. Text with invalid UTF-8 is the exception, as replaceInvalidUtf8 moves
        // it to the column's own buffer.
        column.value = bytes;
        column.valueLength = length;
        if (column.form == FORM_TEXT && length > 0)
            return replaceInvalidUtf8(column, number);
        return 0;
    }
    switch (length) {
    case CLOUD_LEN_NULL:
        column.valueLength = CLOUD_VALUE_NULL;
        column.value = nullptr;
        return 0;
    case CLOUD_LEN_NONE:
        // As with fixed values, the earlier value and length stay in place and only the flag tells
        // that this row did not bring them.
        column.valueNotSent = true;
        return 0;
    case CLOUD_LEN_ERROR:
        return errorInPlace(reader, column, errorSeen);
    case CLOUD_LEN_STREAM:
        return decodeStreamed(reader, column);
    default:
        return malformed(reader, at, "Invalid value length");
    }
}

// The value itself is not in the row, only a reference of three numbers and its total length. They
// are read in wire order, and the || chain stops at the first that fails. On success value is null
// while valueLength holds the total, so callers must look at streamed before using the pointer.
int CloudRowDecoder::decodeStreamed(CloudWireReader& reader, CloudRowColumn& column) const
{
    unsigned char token = 0;
    const KoSize tokenAt = reader.offset();
    if (reader.atEnd())
        return malformed(reader, tokenAt, "CLOUD_CONTINUE");
    reader.readU8(&token);
    if (token != CLOUD_TOK_CONTINUE)
        return malformed(reader, tokenAt, "CLOUD_CONTINUE");
    std::int64_t total = 0;
    if (reader.readLength(&column.streamExec) != 0 || reader.readLength(&column.streamId) != 0
        || reader.readLength(&column.streamSeq) != 0 || reader.readLength(&total) != 0)
        return 1;
    if (total < 0)
        return malformed(reader, tokenAt, "Negative streamed length");
    column.streamed = true;
    column.value = nullptr;
    column.valueLength = total;
    return 0;
}

// Consumes a value that cannot be represented, so that the columns after it can still be read.
// Present data is marked CLOUD_VALUE_UNUSABLE, while NULL, not-sent and error keep their usual
// meaning.
int CloudRowDecoder::decodeUnusable(CloudWireReader& reader, CloudRowColumn& column, bool* errorSeen) const
{
    const KoSize at = reader.offset();
    std::int32_t length = 0;
    if (reader.readLength(&length) != 0)
        return 1;
    column.value = nullptr;
    if (length >= 0) {
        if (static_cast<KoSize>(length) > reader.remaining())
            return malformed(reader, at, "dataLen exceeds available data 2");
        reader.readBytes(static_cast<KoSize>(length), nullptr);
        column.valueLength = CLOUD_VALUE_UNUSABLE;
        return 0;
    }
    switch (length) {
    case CLOUD_LEN_NULL:
        column.valueLength = CLOUD_VALUE_NULL;
        return 0;
    case CLOUD_LEN_NONE:
        column.valueNotSent = true;
        return 0;
    case CLOUD_LEN_ERROR:
        return errorInPlace(reader, column, errorSeen);
    case CLOUD_LEN_STREAM: {
        unsigned char token = 0;
        // The end is tested before the read, and the comma expression then reads the token and
        // compares it in the same condition.
        if (reader.atEnd() || (reader.readU8(&token), token != CLOUD_TOK_CONTINUE))
            return malformed(reader, at, "CLOUD_CONTINUE 2");
        // Unlike the reference in decodeStreamed, this one ends after three numbers. Reading a
        // total length here would take bytes of the next column.
        if (reader.readLength(&column.streamExec) != 0 || reader.readLength(&column.streamId) != 0
            || reader.readLength(&column.streamSeq) != 0)
            return 1;
        column.valueLength = CLOUD_VALUE_UNUSABLE;
        return 0;
    }
    default:
        return malformed(reader, at, "Invalid value length");
    }
}

// Returns 0 because the value's bytes are already consumed: the row goes on, with this column in
// error and errorSeen set.
int CloudRowDecoder::decimalOutOfRange(CloudRowColumn& column, unsigned number, int scale, bool* errorSeen) const
{
    column.valueLength = CLOUD_VALUE_ERROR;
    column.value = nullptr;
    addOdbcError(ODBC_22003);
    char detail[96];
    std::snprintf(detail, sizeof detail, " Column %u: a decimal of scale %d is out of range.", number, scale);
    KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(detail));
    *errorSeen = true;
    return 0;
}

// A decimal is a big-endian scale followed by a two's complement integer, also big-endian, and the
// value is that integer times ten to the power of minus the scale. The integer is turned into
// decimal digits, and the scale only moves the point. With a two-byte scale, 00 02 FF 85 is -123
// with scale 2, that is -1.23.
int CloudRowDecoder::decodeDecimal(CloudWireReader& reader, CloudRowColumn& column, unsigned number,
                                   bool* errorSeen) const
{
    const KoSize at = reader.offset();
    // The code byte (255 NULL, 254 error, 253 not sent), or 0 for a length.
    unsigned code = 0;
    std::int64_t length = 0;
    // Newer protocols send a signed length, older ones a single byte. Both are brought to the same
    // code and length here, so the rest of the function need not know which was used.
    if (protocol_ > 10) {
        if (reader.readLength(&length) != 0)
            return 1;
        if (length < -3)
            return malformed(reader, at, "SQL_DECIMAL/NUMERIC");
        // Maps -1, -2 and -3 to 255, 254 and 253, the codes that the one-byte form uses.
        if (length < 0)
            code = static_cast<unsigned>(256 + length);
    } else {
        unsigned char b = 0;
        if (reader.atEnd())
            return malformed(reader, at, "SQL_DECIMAL/NUMERIC");
        reader.readU8(&b);
        // In the one-byte form a length is at most 127 and the codes start at 253, so anything in
        // between is neither.
        if (b >= 128 && b < kCodeNotSent)
            return malformed(reader, at, "SQL_DECIMAL/NUMERIC");
        if (b >= kCodeNotSent)
            code = b;
        length = b;
    }
    if (code == kCodeNull) {
        column.valueLength = CLOUD_VALUE_NULL;
        return 0;
    }
    if (code == kCodeError)
        return errorInPlace(reader, column, errorSeen);
    if (code == kCodeNotSent) {
        column.valueNotSent = true;
        return 0;
    }
    column.valueNotSent = false;
    const KoSize scaleBytes = protocol_ > 8 ? 2 : 1;
    // At least one value byte must follow the scale, because the sign is read from the first of
    // them. The same test keeps the length within what the reader still has.
    if (static_cast<std::uint64_t>(length) < scaleBytes + 1 || static_cast<std::uint64_t>(length) > reader.remaining())
        return malformed(reader, at, "SQL_DECIMAL/NUMERIC");
    const unsigned char* p = nullptr;
    reader.readBytes(static_cast<KoSize>(length), &p);
    const int scale = scaleBytes == 2 ? static_cast<std::int16_t>((p[0] << 8) | p[1]) : static_cast<signed char>(p[0]);
    p += scaleBytes;
    KoSize n = static_cast<KoSize>(length) - scaleBytes;
    const bool negative = (p[0] & 0x80) != 0;
    // Leading sign bytes carry no digits.
    const unsigned char fill = negative ? 0xFF : 0x00;
    // A leading byte is dropped only if the next one shows the same sign. 00 7B becomes 7B, but 00
    // 80 stays as it is, since 80 alone would be read as -128. At least one byte is always left.
    while (n > 1 && p[0] == fill && ((p[1] & 0x80) != 0) == negative) {
        ++p;
        --n;
    }
    // The digits go straight into the slot's InternalDecimal. A double's slot is too small for
    // that, so its digits are built in a local one and converted at the end.
    InternalDecimal* d = column.decimalAsDouble ? nullptr : reinterpret_cast<InternalDecimal*>(column.slot);
    InternalDecimal local;
    if (d == nullptr)
        d = &local;
    unsigned char mag[kMaxDecimalBytes + 1];
    // One byte more than kMaxDecimalBytes is let through, because a positive value whose top bit
    // is set needs a zero byte in front of it.
    bool tooLong = n > kMaxDecimalBytes + 1;
    unsigned digits = 0;
    if (n <= 8) {
        // The common value fits 64 bits: its digits by machine division.
        std::uint64_t v = negative ? ~0ull : 0;
        for (KoSize i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        // The negation is done in unsigned arithmetic, so even the most negative 64-bit value
        // gives its magnitude of 2^63 without overflow. For the byte 85, v ends as the pattern of
        // -123 and m is 123.
        std::uint64_t m = negative ? 0 - v : v;
        unsigned char rev[20];
        // The do loop runs at least once, so zero gives the single digit 0. Twenty digits are
        // enough for any 64-bit number.
        do {
            rev[digits++] = static_cast<unsigned char>('0' + m % 10);
            m /= 10;
        } while (m != 0);
        // Division yields the last digit first, so the digits are reversed into place.
        for (unsigned i = 0; i < digits; ++i)
            d->digits[i] = rev[digits - 1 - i];
    } else if (!tooLong) {
        std::memcpy(mag, p, n);
        if (negative) {
            // Two's complement negation: invert every byte, then add one.
            for (KoSize i = 0; i < n; ++i)
                mag[i] = static_cast<unsigned char>(~mag[i]);
            // The carry goes on to the next byte only while the current one wraps to 0. FF 00,
            // which is -256, inverts to 00 FF and becomes 01 00.
            for (KoSize i = n; i-- > 0;)
                if (++mag[i] != 0)
                    break;
        }
        // Repeated division by ten over the bytes, least significant digit first.
        KoSize first = 0;
        while (first < n && mag[first] == 0)
            ++first;
        unsigned char rev[InternalDecimal::kMaxDigits];
        while (first < n) {
            if (digits == InternalDecimal::kMaxDigits) {
                tooLong = true;
                break;
            }
            // One pass divides the whole number by ten in place and leaves its last digit in rem.
            // For 01 00 (256) the first pass leaves 00 19 (25) and the digit 6. A remainder is at
            // most 9, so cur is at most 2559 and the quotient always fits a byte.
            unsigned rem = 0;
            for (KoSize i = first; i < n; ++i) {
                const unsigned cur = (rem << 8) | mag[i];
                mag[i] = static_cast<unsigned char>(cur / 10);
                rem = cur % 10;
            }
            rev[digits++] = static_cast<unsigned char>('0' + rem);
            // Bytes that have become zero are left out of the later passes, and the outer loop
            // ends once none is left.
            while (first < n && mag[first] == 0)
                ++first;
        }
        if (!tooLong) {
            if (digits == 0)
                rev[digits++] = '0';
            for (unsigned i = 0; i < digits; ++i)
                d->digits[i] = rev[digits - 1 - i];
        }
    }
    // A number with too many digits becomes NULL with a warning. It does not set errorSeen, and
    // the row goes on because the bytes are already consumed.
    if (tooLong) {
        *addOdbcWarning(ODBC_01000, kMsgCloudDecimalDigits) << static_cast<int>(number)
                                                           << static_cast<int>(InternalDecimal::kMaxDigits);
        column.valueLength = CLOUD_VALUE_NULL;
        column.value = nullptr;
        return 0;
    }
    // The point's position is 16-bit: a scale that puts it further out is
    // a value the driver cannot hold, an error in place of the value.
    const int point = static_cast<int>(digits) - scale;
    if (point < INT16_MIN || point > INT16_MAX)
        return decimalOutOfRange(column, number, scale, errorSeen);
    d->digitCount = static_cast<std::uint16_t>(digits);
    d->sign = negative ? 1 : 0;
    d->valid = 0;
    d->pointPosition = static_cast<std::int16_t>(point);
    column.value = column.slot;
    // This is the length on the wire, scale bytes included, not the size of the InternalDecimal in
    // the slot.
    column.valueLength = length;
    if (column.decimalAsDouble) {
        // digits "e" -scale is read exactly as written whatever the locale.
        char text[InternalDecimal::kMaxDigits + 16];
        std::size_t k = 0;
        if (negative)
            text[k++] = '-';
        // The digits carry no terminator; the exponent printed after them supplies it. The 16
        // spare bytes hold the sign, the letter e, a signed 16-bit scale and the final zero. For
        // -1.23 the text is -123e-2.
        std::memcpy(text + k, d->digits, digits);
        k += digits;
        std::snprintf(text + k, sizeof text - k, "e%d", -scale);
        const double v = std::strtod(text, nullptr);
        // strtod returns an infinity when the value is too large for a double, and that becomes an
        // error for this column. A value too small ends near or at zero and is accepted.
        if (std::isinf(v))
            return decimalOutOfRange(column, number, scale, errorSeen);
        std::memcpy(column.slot, &v, sizeof v);
        column.valueLength = 8;
    }
    return 0;
}

// Stops at the first value that cannot be read, because the start of the next one is then unknown.
// Columns after it keep what they held before.
int CloudRowDecoder::decodeRow(CloudWireReader& reader, CloudRowColumn* columns, unsigned count,
                               bool* errorSeen) const
{
    for (unsigned i = 0; i < count; ++i)
        if (decodeValue(reader, columns[i], i + 1, errorSeen) != 0)
            return 1;
    return 0;
}

// The same walk, also telling whether any column ended up flagged as not sent. notSent is written
// only when the whole row was read, so it must not be looked at after a return of 1.
int CloudRowDecoder::decodeRow(CloudWireReader& reader, CloudRowColumn* columns, unsigned count, bool* errorSeen,
                               bool* notSent) const
{
    bool any = false;
    for (unsigned i = 0; i < count; ++i) {
        if (decodeValue(reader, columns[i], i + 1, errorSeen) != 0)
            return 1;
        any = any || columns[i].valueNotSent;
    }
    *notSent = any;
    return 0;
}

// ---------------------------------------------------------------- streamed text

CloudTextSource::~CloudTextSource() { ramFreeC(buffer_); }

// Prepares the source for another value and drops everything left from the one before. The inner
// source is only referred to; the destructor frees nothing but the buffer.
void CloudTextSource::bind(KoDataSource* inner, unsigned column)
{
    inner_ = inner;
    column_ = column;
    converter_ = nullptr;
    added_ = 0;
    carryCount_ = 0;
    pieces_.clear();
}

void CloudTextSource::attach(KoDataConverter* converter)
{
    // Text may be read and repaired before a converter is known. The growth gathered in added_
    // until then is handed over here, and cleared so that it is not counted twice. A negative
    // remainingOutput is left alone.
    converter_ = converter;
    if (converter_ != nullptr && converter_->remainingOutput >= 0)
        converter_->remainingOutput += added_;
    added_ = 0;
}

int CloudTextSource::reset()
{
    // The carried bytes belong to the old reading position and would be joined to the wrong text
    // after a restart.
    carryCount_ = 0;
    pieces_.clear();
    return inner_ != nullptr ? inner_->reset() : 0;
}

// Completes the sequence carried from the last piece with the first bytes of
// p..p+n into out (U+FFFD for each carried byte that starts no valid
// sequence); returns the bytes of p it took, or n + 1 when p only extends
// the carried beginning, which then waits for the next piece.
KoSize CloudTextSource::finishCarry(const unsigned char* p, KoSize n, int innerMore, unsigned char* out, KoSize* used,
                                    KoSize* bad)
{
    // At most 3 bytes are carried and 3 more suffice to complete any UTF-8 sequence, so the joined
    // bytes are at most 6.
    unsigned char join[8];
    const KoSize carried = carryCount_;
    const KoSize took = n < 3 ? n : 3;
    std::memcpy(join, carry_, carried);
    if (took != 0)
        std::memcpy(join + carried, p, took);
    const KoSize whole = carried + took;
    // True when the joined bytes are still only the beginning of a sequence. Such a beginning has
    // at most 3 bytes and at least one of them was carried, so the piece had at most 2 and is held
    // in full. After F0 9F a piece of just 98 is kept this way.
    if (innerMore != 0 && utf8CutTail(join, whole) == whole) {
        std::memcpy(carry_, join, whole);
        carryCount_ = static_cast<unsigned>(whole);
        return n + 1;
    }
    carryCount_ = 0;
    KoSize i = 0;
    // Runs only until the carried bytes are used up; the rest of the piece is the caller's. With
    // E2 82 carried and AC 41 in the piece, one 3-byte sequence is copied and 1 is returned. With
    // 41 alone, both carried bytes become U+FFFD and 0 is returned.
    while (i < carried) {
        const KoSize k = utf8Sequence(join + i, whole - i);
        if (k == 0) {
            out[(*used)++] = 0xEF;
            out[(*used)++] = 0xBF;
            out[(*used)++] = 0xBD;
            ++*bad;
            ++i;
        } else {
            std::memcpy(out + *used, join + i, k);
            *used += k;
            i += k;
        }
    }
    return i - carried;
}

int CloudTextSource::getData(const void** data, unsigned long* len, int* more)
{
    *data = nullptr;
    *len = 0;
    *more = 0;
    if (inner_ == nullptr)
        return 0;
    // Asks the inner source again until there is something to hand out, so an empty result with
    // more still set is never returned.
    for (;;) {
        const void* piece = nullptr;
        unsigned long got = 0;
        int innerMore = 0;
        if (inner_->getData(&piece, &got, &innerMore) != 0)
            return 1;
        const auto* p = static_cast<const unsigned char*>(piece);
        const KoSize n = got;
        // A sequence the next piece may complete waits for it.
        if (carryCount_ == 0) {
            // Bytes are held back only while more is to come. In the last piece an unfinished
            // sequence can no longer be completed and counts as invalid.
            const KoSize held = innerMore != 0 ? utf8CutTail(p, n) : 0;
            const KoSize end = n - held;
            if (utf8ValidPrefix(p, end) == end) {
                // Valid: the piece goes through in place.
                std::memcpy(carry_, p + end, held);
                carryCount_ = static_cast<unsigned>(held);
                if (end == 0 && innerMore != 0)
                    continue;
                *data = piece;
                *len = static_cast<unsigned long>(end);
                *more = innerMore;
                return 0;
            }
        }
        // Else one copy: what the carried bytes make, then the piece's runs
        // of valid text with U+FFFD for each byte that starts none.
        const KoSize need = (carryCount_ + n) * 3 + 4;
        if (need > capacity_) {
            auto* grown = static_cast<unsigned char*>(ramAlloc(need));
            if (grown == nullptr) {
                addOdbcError(ODBC_HY001);
                return 1;
            }
            ramFreeC(buffer_);
            buffer_ = grown;
            capacity_ = need;
        }
        KoSize used = 0;
        KoSize bad = 0;
        KoSize from = 0;
        if (carryCount_ != 0) {
            from = finishCarry(p, n, innerMore, buffer_, &used, &bad);
            if (from > n)
                continue;  // only the start of a sequence so far
        }
        const KoSize held = innerMore != 0 ? utf8CutTail(p + from, n - from) : 0;
        const KoSize end = n - held;
        used += utf8CopyReplacing(p + from, end - from, buffer_ + used, &bad);
        // Only now may carry_ be overwritten, since finishCarry needed the earlier bytes. The held
        // tail starts the next round.
        std::memcpy(carry_, p + end, held);
        carryCount_ = static_cast<unsigned>(held);
        if (bad != 0)
            noteReplaced(bad);
        if (used == 0 && innerMore != 0)
            continue;
        *data = buffer_;
        *len = static_cast<unsigned long>(used);
        *more = innerMore;
        return 0;
    }
}

// Posts the warning for bad replaced bytes and grows the output length the
// converter counts down by what their replacements add.
void CloudTextSource::noteReplaced(KoSize bad)
{
    // The warning is posted for each piece with replaced bytes and counts that piece's bytes only.
    postNotUtf8(bad, column_);
    // Each bad byte turns into three, so the output grows by two bytes for each. Without a
    // converter the growth waits in added_ for attach.
    const std::int64_t grew = static_cast<std::int64_t>(bad * 2);
    if (converter_ == nullptr)
        added_ += grew;
    else if (converter_->remainingOutput >= 0)
        converter_->remainingOutput += grew;
}

int CloudTextSource::getData(void* buffer, unsigned long size, unsigned long* got, int* more)
{
    // The pieces are drawn from this source and not from inner_, so the text copied to the caller
    // has its invalid bytes replaced already.
    return pieces_.copy(this, buffer, size, got, more, true);
}

// ---------------------------------------------------------------- kept rows

CloudRowStore::~CloudRowStore() { release(); }

// Empties the store for new rows but keeps its buffers, so their capacity is used again. Pointers
// handed out by get must not be used after this.
void CloudRowStore::start(std::uint64_t limit)
{
    areas_.recycle();
    used_ = 0;
    held_ = 0;
    rowCount_ = 0;
    limit_ = limit;
    baseRow_ = -1;
}

// Saves the decoded values of one row so that restoreBase can put them back later. Values are
// packed one after the other: a 5-byte text and an INTEGER take offsets 0 and 5 and 9 bytes in
// all. Streamed values keep only their reference.
int CloudRowStore::keepBase(KoSize row, const CloudRowColumn* columns, unsigned count)
{
    // Marked as absent first, so a failed allocation below leaves no base that restoreBase would
    // take for a complete one.
    baseRow_ = -1;
    if (count > baseCapacityValues_) {
        auto* grown = static_cast<BaseValue*>(ramAlloc(count * sizeof(BaseValue)));
        if (grown == nullptr)
            return 1;
        ramFreeC(baseValues_);
        baseValues_ = grown;
        baseCapacityValues_ = count;
    }
    // The bytes each value needs: a character or binary value's own, a fixed one's slot.
    KoSize total = 0;
    for (unsigned i = 0; i < count; ++i) {
        const CloudRowColumn& c = columns[i];
        KoSize size = 0;
        int part = 0;
        if (c.valueLength >= 0 && !c.streamed) {
            if (isSqlCharacterOrBinary(c.sqlType))
                size = static_cast<KoSize>(c.valueLength);
            else if (c.slot == nullptr || !slotOf(c.internalType, &size, &part))
                size = 0;
        }
        baseValues_[i] = BaseValue{c.valueLength, total, size, c.streamed, c.streamExec, c.streamId, c.streamSeq};
        total += size;
    }
    // Built in the other buffer: values may point into the current one.
    if (total > baseOtherCapacity_) {
        auto* grown = static_cast<unsigned char*>(ramAlloc(total));
        if (grown == nullptr)
            return 1;
        ramFreeC(baseOther_);
        baseOther_ = grown;
        baseOtherCapacity_ = total;
    }
    for (unsigned i = 0; i < count; ++i) {
        const CloudRowColumn& c = columns[i];
        const BaseValue& b = baseValues_[i];
        const unsigned char* from = isSqlCharacterOrBinary(c.sqlType) ? c.value : c.slot;
        if (b.size != 0 && from != nullptr)
            std::memcpy(baseOther_ + b.offset, from, b.size);
    }
    unsigned char* const built = baseOther_;
    const KoSize builtCapacity = baseOtherCapacity_;
    // The buffers change places and the former one is kept for the next call. Columns that
    // restoreBase pointed into it stay readable until then.
    baseOther_ = base_;
    baseOtherCapacity_ = baseCapacity_;
    base_ = built;
    baseCapacity_ = builtCapacity;
    baseCount_ = count;
    baseRow_ = static_cast<std::int64_t>(row);
    return 0;
}

// Succeeds only for the row and column count that were saved; otherwise the columns are left
// untouched. Text and binary values point into the base buffer, while fixed ones are copied back
// into the slots, which must come from a layout of the same columns.
bool CloudRowStore::restoreBase(KoSize row, CloudRowColumn* columns, unsigned count) const
{
    if (baseRow_ != static_cast<std::int64_t>(row) || baseCount_ != count)
        return false;
    for (unsigned i = 0; i < count; ++i) {
        CloudRowColumn& c = columns[i];
        const BaseValue& b = baseValues_[i];
        c.valueLength = b.valueLength;
        c.streamed = b.streamed;
        c.streamExec = b.streamExec;
        c.streamId = b.streamId;
        c.streamSeq = b.streamSeq;
        c.value = nullptr;
        if (b.valueLength < 0 || b.streamed)
            continue;
        if (isSqlCharacterOrBinary(c.sqlType)) {
            c.value = base_ + b.offset;
        } else if (c.slot != nullptr) {
            // The packed bytes have no alignment, so a fixed value is copied to its slot and not
            // used in place.
            if (b.size != 0)
                std::memcpy(c.slot, base_ + b.offset, b.size);
            c.value = c.slot;
        }
    }
    return true;
}

// Keeps a row's encoded bytes under its number. With a lender the bytes stay where they are and
// its area is borrowed to keep them there; without one they are copied into data_.
int CloudRowStore::add(KoSize row, const unsigned char* bytes, KoSize length, bool selfContained,
                       CloudAnswerArea* lender)
{
    // Comparing with limit_ - length, after ruling out a longer length, avoids a sum that could
    // overflow. The limit counts lent rows as well as copied ones. Row numbers start at 0, so the
    // message shows one more.
    if (length > limit_ || held_ > limit_ - length) {
        char bound[24];
        std::snprintf(bound, sizeof bound, "%llu", static_cast<unsigned long long>(limit_));
        *addOdbcError(ODBC_HY000, kMsgCloudRowsetFull) << static_cast<int>(row + 1) << bound;
        return 1;
    }
    if (row >= rowCapacity_) {
        // Doubles until the row number itself fits, not just the count: for row 40 the capacity
        // goes from 16 to 32 to 64.
        KoSize n = rowCapacity_ != 0 ? rowCapacity_ : 16;
        while (n <= row)
            n *= 2;
        auto* grown = static_cast<Entry*>(ramAlloc(n * sizeof(Entry)));
        if (grown == nullptr)
            return 1;
        if (rowCount_ != 0)
            std::memcpy(grown, rows_, rowCount_ * sizeof(Entry));
        ramFreeC(rows_);
        rows_ = grown;
        rowCapacity_ = n;
    }
    // Rows may arrive with gaps. The entries passed over come from raw memory and must be marked
    // as not kept before rowCount_ covers them.
    for (KoSize k = rowCount_; k < row; ++k)
        rows_[k].kept = false;
    if (row >= rowCount_)
        rowCount_ = row + 1;
    if (lender != nullptr) {
        if (areas_.borrow(lender) != 0)
            return 1;
        rows_[row] = Entry{0, bytes, length, true, selfContained};
        held_ += length;
        return 0;
    }
    if (used_ + length > capacity_) {
        KoSize n = capacity_ != 0 ? capacity_ : 4096;
        // Doubling stops short of overflow: above half the range of KoSize the exact need is taken
        // instead.
        while (n < used_ + length)
            n = n > (static_cast<KoSize>(-1) >> 1) ? used_ + length : n * 2;
        auto* grown = static_cast<unsigned char*>(ramAlloc(n));
        if (grown == nullptr)
            return 1;
        if (used_ != 0)
            std::memcpy(grown, data_, used_);
        ramFreeC(data_);
        data_ = grown;
        capacity_ = n;
    }
    if (length != 0)
        std::memcpy(data_ + used_, bytes, length);
    // A copied row is recorded by its offset and a null pointer, because data_ moves when it
    // grows. A lent row has the pointer instead.
    rows_[row] = Entry{used_, nullptr, length, true, selfContained};
    used_ += length;
    held_ += length;
    return 0;
}

// Returns false for a row that was passed over or never added. The pointer to a copied row is good
// only until the next add, which may move data_.
bool CloudRowStore::get(KoSize row, const unsigned char** bytes, KoSize* length, bool* selfContained) const
{
    if (row >= rowCount_ || !rows_[row].kept)
        return false;
    *bytes = rows_[row].at != nullptr ? rows_[row].at : data_ + rows_[row].offset;
    *length = rows_[row].length;
    *selfContained = rows_[row].selfContained;
    return true;
}

// The borrowed areas go back through giveBack; the store's own buffers are freed. Pointers and
// capacities are cleared together, so the store can be filled again or released twice.
void CloudRowStore::release(CloudAnswerSpares* pool)
{
    areas_.giveBack(pool);
    held_ = 0;
    ramFreeC(data_);
    ramFreeC(rows_);
    ramFreeC(base_);
    ramFreeC(baseOther_);
    ramFreeC(baseValues_);
    data_ = nullptr;
    rows_ = nullptr;
    base_ = nullptr;
    baseOther_ = nullptr;
    baseValues_ = nullptr;
    used_ = capacity_ = rowCount_ = rowCapacity_ = 0;
    baseCapacity_ = baseOtherCapacity_ = 0;
    baseCapacityValues_ = baseCount_ = 0;
    baseRow_ = -1;
}

KoSize CloudRowStore::heldBytes() const
{
    // Counts the memory allocated, not the part in use, and includes the borrowed areas. It
    // differs from held_, which sums the row lengths that the limit applies to.
    return areas_.heldBytes() + capacity_ + rowCapacity_ * sizeof(Entry) + baseCapacity_ + baseOtherCapacity_ +
           baseCapacityValues_ * sizeof(BaseValue);
}

namespace {

// Reads past an error block that stands in place of a value, posting nothing.
int skipErrorInPlace(CloudWireReader& reader)
{
    const KoSize at = reader.offset();
    unsigned char token = 0;
    if (reader.atEnd() || (reader.readU8(&token), token != CLOUD_TOK_ERROR))
        return malformed(reader, at, "CLOUD_ERROR");
    return skipError(reader);
}

int skipBytes(CloudWireReader& reader, KoSize at, std::int64_t n)
{
    if (n < 0 || static_cast<std::uint64_t>(n) > reader.remaining())
        return malformed(reader, at, nullptr);
    reader.readBytes(static_cast<KoSize>(n), nullptr);
    return 0;
}

} // namespace

// Finds the end of a row without storing any value, so its branches must consume the same bytes as
// the decoder's. streamExec is written only when a streamed value with a nonzero number is met,
// and the last such value in the row wins; the caller sets its starting value.
int CloudRowDecoder::skipRow(CloudWireReader& reader, const CloudRowColumn* columns, unsigned count,
                             std::int32_t* streamExec) const
{
    for (unsigned i = 0; i < count; ++i) {
        const CloudRowColumn& c = columns[i];
        const KoSize at = reader.offset();
        // Chooses between a signed length and a single byte in front of the value. Types that
        // fixedForm does not know also have the signed length, as in decodeUnusable.
        const bool lengthForm = isSqlCharacterOrBinary(c.sqlType) || (isDecimal(c) && protocol_ > 10)
                                || (c.sqlType != SQL_BIT && !isDecimal(c) && fixedForm(c.sqlType).width == 0);
        if (lengthForm) {
            std::int64_t length = 0;
            if (reader.readLength(&length) != 0)
                return 1;
            if (length >= 0) {
                // Protocols above 10 have a two-byte scale, and at least one value byte must
                // follow it, which makes 3 the minimum.
                if (isDecimal(c) && length < 3)
                    return malformed(reader, at, nullptr);
                if (skipBytes(reader, at, length) != 0)
                    return 1;
            } else if (length == CLOUD_LEN_STREAM && !isDecimal(c)) {
                // Only the value stays with the service: its reference is
                // whole here and the row goes on after it.
                unsigned char token = 0;
                if (reader.atEnd() || (reader.readU8(&token), token != CLOUD_TOK_CONTINUE))
                    return malformed(reader, at, "CLOUD_CONTINUE");
                // Character and binary references end with the total length;
                // a value of a type without a row encoding has none.
                std::int32_t exec = 0;
                std::int64_t total = 0;
                if (reader.readLength(&exec) != 0 || reader.readLength(static_cast<std::int32_t*>(nullptr)) != 0 ||
                    reader.readLength(static_cast<std::int32_t*>(nullptr)) != 0 ||
                    (isSqlCharacterOrBinary(c.sqlType) && reader.readLength(&total) != 0))
                    return 1;
                if (total < 0)
                    return malformed(reader, at, "Negative streamed length");
                if (exec != 0)
                    *streamExec = exec;
            } else if (length == CLOUD_LEN_ERROR) {
                if (skipErrorInPlace(reader) != 0)
                    return 1;
            } else if (length != CLOUD_LEN_NULL && length != CLOUD_LEN_NONE) {
                // A streamed length on a decimal also ends here, because decimals have no such
                // form.
                return malformed(reader, at, "Invalid value length");
            }
            continue;
        }
        unsigned char b = 0;
        if (reader.atEnd())
            return malformed(reader, at, nullptr);
        reader.readU8(&b);
        if (b == kCodeError) {
            if (skipErrorInPlace(reader) != 0)
                return 1;
            continue;
        }
        // For a bit the byte just read was the whole value, and for the other types these two
        // codes have nothing after them.
        if (c.sqlType == SQL_BIT || b == kCodeNull || b == kCodeNotSent)
            continue;
        if (isDecimal(c)) {
            // The scale and at least one value byte.
            if (b >= 128 || b < (protocol_ > 8 ? 3 : 2))
                return malformed(reader, at, nullptr);
            if (skipBytes(reader, at, b) != 0)
                return 1;
            continue;
        }
        const FixedForm form = fixedForm(c.sqlType);
        // The width test is repeated in the return to tell the two failures apart: a wrong width
        // has not been reported yet, while skipBytes has already posted its own error.
        if ((b != form.width && (form.longer == 0 || b != form.longer)) || skipBytes(reader, at, b) != 0)
            return (b != form.width && (form.longer == 0 || b != form.longer)) ? malformed(reader, at, nullptr) : 1;
    }
    return 0;
}
