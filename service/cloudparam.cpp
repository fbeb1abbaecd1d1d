// Parameters of an execute: the request head with the description of every
// parameter, each value in the service's value encoding, and the answers of
// SQLDescribeParam.
#include <cstring>
#include <new>
#include <string>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "odbc/conn/connopts.h"
#include "odbc/convert/convctx.h"
#include "odbc/convert/convfromc.h"
#include "odbc/convert/dttext.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/connect.h"
#include "service/statemen.h"

namespace {

// A NULL value's byte before protocol 11 (later ones write CLOUD_LEN_NULL).
const unsigned char kNullByte = 255;
// Size of the stack buffers that converted text, binary and decimal values are built in. Text and
// binary values that may need more go to the heap through areaFor; decimals have no heap route.
const KoSize kLocalArea = 1024;
// Largest unscaled decimal value sent. With two scale bytes the total is at most 251, which still
// fits the one-byte length used up to protocol 10 and stays clear of 255, the NULL byte.
const KoSize kMaxDecimalBytes = 249;

// Byte n, then v in n bytes big-endian.
int writeSized(CloudWireWriter& w, std::uint64_t v, int n)
{
    // Room for the length byte and eight value bytes, so n must lie in 1..8. The loop fills from
    // the end: v = 300 with n = 2 gives 02 01 2C.
    unsigned char b[9];
    b[0] = static_cast<unsigned char>(n);
    for (int i = n; i >= 1; --i) {
        b[i] = static_cast<unsigned char>(v & 0xff);
        v >>= 8;
    }
    return w.writeBytes(b, static_cast<KoSize>(n) + 1);
}

// Writes the low n bytes of v big-endian without a length byte. Higher bits are dropped, which
// lets a negative number pass as its two's complement once it is cast to an unsigned type of its
// own width.
void putBE(unsigned char* out, std::uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(v & 0xff);
        v >>= 8;
    }
}

bool isCharacterType(int t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}

bool isBinaryType(int t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

// A heap area of n bytes when n exceeds the local area; null with the
// memory error posted.
unsigned char* areaFor(KoSize n, unsigned char* local)
{
    // The caller's own buffer is handed back when it suffices, so the result must be released with
    // freeArea and the same local pointer, which tells the two cases apart.
    if (n <= kLocalArea)
        return local;
    auto* area = static_cast<unsigned char*>(ramAlloc(n));
    if (area == nullptr)
        addOdbcError(ODBC_HY001);
    return area;
}

void freeArea(unsigned char* area, unsigned char* local)
{
    // The stack buffer must not reach the heap's free routine; comparing the pointers is the sole
    // record of where the area came from.
    if (area != local)
        ramFreeC(area);
}

// SQL_NTS measured: wide text by the application's wide page.
std::int64_t measured(const KoConvertContext* ctx, int cType, const void* data, std::int64_t length)
{
    // Other lengths, negative ones included, pass unchanged, so this may be called for any C type.
    // The terminator search runs just for SQL_NTS, where the length must be known before a buffer
    // is sized or a value converted.
    if (length != SQL_NTS)
        return length;
    return koTerminatedLength(static_cast<SQLSMALLINT>(cType), data, ctx->getConvertSettings().wideCodePage);
}

// Converts to UTF-8 text and writes length + bytes.
int writeConvertedText(CloudWireWriter& w, KoConvertContext* ctx, const KoColumnDesc& col, int cType,
                       const void* data, std::int64_t length, const KoAppPrecision* app, std::int64_t parameter)
{
    unsigned char local[kLocalArea];
    // A source character never takes more than three UTF-8 bytes.
    const KoSize need = static_cast<KoSize>(length > 0 ? length : 0) * 3 + 64;
    // Up to 320 source bytes stay on the stack: 320 * 3 + 64 is exactly 1024. One byte more needs
    // 1027 and goes to the heap.
    unsigned char* area = areaFor(need, local);
    if (area == nullptr)
        return 1;
    // On the stack the converter may use the whole buffer, not just the estimate.
    const KoSize capacity = area == local ? kLocalArea : need;
    std::int64_t produced = 0;
    int rc = convertCToInternal(ctx, cType, col, data, length, KO_IT_CHAR, KO_PAGE_UTF8, area, &produced,
                                static_cast<std::int64_t>(capacity), parameter, app);
    // The length goes out first, so nothing may be written until the conversion has succeeded and
    // the produced size is known. The area is freed below on both outcomes.
    if (rc == 0)
        rc = w.writeLength(produced) != 0 || w.writeBytes(area, static_cast<KoSize>(produced)) != 0;
    freeArea(area, local);
    return rc;
}

// Chooses between three routes: UTF-16 text that fits the column goes straight to the writer,
// binary data goes out byte for byte, and the rest is converted to UTF-8 by writeConvertedText.
int writeCharacter(CloudWireWriter& w, KoConvertContext* ctx, const KoColumnDesc& col, int cType, const void* data,
                   std::int64_t length, const KoAppPrecision* app, std::int64_t parameter)
{
    // Wide text in another page than UTF-16 goes the way of 8-bit text.
    if (cType == SQL_C_WCHAR && ctx->getConvertSettings().wideCodePage == KO_PAGE_UTF16LE) {
        // Length in bytes, not characters; the division by 2 below gives UTF-16 units.
        const std::int64_t bytes = measured(ctx, cType, data, length);
        // Text of more characters than the column takes goes the way of
        // every other text, which refuses or cuts it as the settings say.
        std::uint64_t characters = 0;
        // The cheap unit count comes first and the exact character count runs just when it exceeds
        // the column. A surrogate pair is two units but one character, so two such pairs (8 bytes,
        // 4 units) still fit a column of size 2. A column size of 0 or less means no limit here.
        if (col.columnSize > 0 && bytes / 2 > col.columnSize &&
            koCharacterPrefix(static_cast<const unsigned char*>(data), static_cast<std::uint64_t>(bytes),
                              KO_PAGE_UTF16LE, static_cast<std::uint64_t>(col.columnSize),
                              &characters) < static_cast<std::uint64_t>(bytes))
            return writeConvertedText(w, ctx, col, cType, data, bytes, app, parameter);
        // UTF-16 from the application; the writer makes UTF-8 of it.
        SQLWCHAR* copy = nullptr;
        const auto* text = static_cast<const KoWChar*>(data);
        // The application may bind text at an odd address, which must not be read through a 16-bit
        // pointer. Such text is first copied to aligned memory; the two extra bytes keep the
        // allocation above zero for empty text.
        if ((reinterpret_cast<std::uintptr_t>(data) & 1) != 0) {
            copy = static_cast<SQLWCHAR*>(ramAlloc(static_cast<KoSize>(bytes) + 2));
            if (copy == nullptr) {
                addOdbcError(ODBC_HY001);
                return 1;
            }
            std::memcpy(copy, data, static_cast<size_t>(bytes));
            text = reinterpret_cast<const KoWChar*>(copy);
        }
        const int rc = w.writeString(text, static_cast<KoSize>(bytes / 2));
        // The copy is still null when the text was aligned.
        ramFreeC(copy);
        return rc;
    }
    // The bytes are passed through without conversion, so the application has to supply them in
    // the UTF-8 that the other routes produce.
    if (cType == SQL_C_BINARY)
        return w.writeLength(length) != 0 || w.writeBytes(data, static_cast<KoSize>(length)) != 0;
    return writeConvertedText(w, ctx, col, cType, data, measured(ctx, cType, data, length), app, parameter);
}

int writeBinary(CloudWireWriter& w, KoConvertContext* ctx, const KoColumnDesc& col, int cType, const void* data,
                std::int64_t length, const KoAppPrecision* app, std::int64_t parameter)
{
    if (cType == SQL_C_BINARY) {
        // Binary data longer than the column is refused with 22001 rather than cut. A column size
        // of 0 or less sets no limit.
        if (col.columnSize > 0 && length > col.columnSize) {
            addOdbcError(ODBC_22001);
            return 1;
        }
        return w.writeLength(length) != 0 || w.writeBytes(data, static_cast<KoSize>(length)) != 0;
    }
    length = measured(ctx, cType, data, length);
    unsigned char local[kLocalArea];
    // Hexadecimal text gives half its characters in bytes.
    const KoSize need = static_cast<KoSize>(length > 0 ? length : 0) / 2 + 64;
    // Source lengths up to 1921 bytes stay on the stack, since 1921 / 2 + 64 is 1024.
    unsigned char* area = areaFor(need, local);
    if (area == nullptr)
        return 1;
    const KoSize capacity = area == local ? kLocalArea : need;
    std::int64_t produced = 0;
    int rc = convertCToInternal(ctx, cType, col, data, length, KO_IT_BINARY, 0, area, &produced,
                                static_cast<std::int64_t>(capacity), parameter, app);
    if (rc == 0)
        rc = w.writeLength(produced) != 0 || w.writeBytes(area, static_cast<KoSize>(produced)) != 0;
    freeArea(area, local);
    return rc;
}

// Sends a decimal as a length, a big-endian scale and a two's complement big-endian integer. The
// converter yields decimal digits, which cloudConvertToDecimal turns into binary at the end of the
// area; 123.45 travels as the integer 12345 with scale 2.
int writeDecimal(CloudWireWriter& w, KoConvertContext* ctx, const CloudParamSettings& s, const KoColumnDesc& col,
                 int cType, const void* data, std::int64_t length, const KoAppPrecision* app, std::int64_t parameter)
{
    // Held on the heap and released by hand, so each return below has to come after a delete.
    auto* d = new (std::nothrow) InternalDecimal;
    if (d == nullptr) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    std::int64_t produced = 0;
    if (convertCToInternal(ctx, cType, col, data, length, KO_IT_DECIMAL, 0, d, &produced,
                           static_cast<std::int64_t>(sizeof(InternalDecimal)), parameter, app) != 0) {
        delete d;
        return 1;
    }
    unsigned char area[kLocalArea];
    // The value occupies area[first] up to the end of the area. An index of 0 stands for failure,
    // so a number filling the whole area would count as one too.
    const KoSize first = cloudConvertToDecimal(*d, area, sizeof area);
    // Digits behind the decimal point: five digits with the point after the third give 2. It turns
    // negative when the point lies beyond the last digit. It must be taken before d is deleted.
    const std::int32_t scale = static_cast<std::int32_t>(d->digitCount) - d->pointPosition;
    delete d;
    const KoSize valueBytes = sizeof area - first;
    // Protocol 9 widened the scale to two bytes; before it a scale outside -128..127 cannot be
    // sent and ends in 22003 below.
    const int scaleBytes = s.protocolVersion >= 9 ? 2 : 1;
    if (first == 0 || valueBytes > kMaxDecimalBytes || (scaleBytes == 1 && (scale < -128 || scale > 127)) ||
        scale < -32768 || scale > 32767) {
        addOdbcError(ODBC_22003);
        return 1;
    }
    const std::int64_t total = static_cast<std::int64_t>(valueBytes) + scaleBytes;
    // The length covers the scale bytes as well as the value. Its own form changes at protocol 11,
    // independently of the scale's change at 9, so versions 9 and 10 pair a one-byte length with a
    // two-byte scale.
    const int head = s.protocolVersion > 10 ? w.writeLength(total) : w.writeU8a(static_cast<unsigned char>(total));
    unsigned char scaleField[2];
    putBE(scaleField, static_cast<std::uint16_t>(static_cast<std::int16_t>(scale)), scaleBytes);
    return head != 0 || w.writeBytes(scaleField, static_cast<KoSize>(scaleBytes)) != 0 ||
           w.writeBytes(area + first, valueBytes) != 0;
}

// True when the C value has exactly the wire's width and signedness, so writeInteger may copy it
// without conversion. The C types that name no sign (SQL_C_TINYINT, SQL_C_SHORT, SQL_C_LONG) count
// as signed and are absent from the unsigned counterpart.
bool isSignedCInteger(int cType, int width)
{
    switch (cType) {
    case SQL_C_STINYINT:
    case SQL_C_TINYINT: return width == 1;
    case SQL_C_SSHORT:
    case SQL_C_SHORT: return width == 2;
    case SQL_C_SLONG:
    case SQL_C_LONG: return width == 4;
    case SQL_C_SBIGINT: return width == 8;
    default: return false;
    }
}

bool isUnsignedCInteger(int cType, int width)
{
    switch (cType) {
    case SQL_C_UTINYINT: return width == 1;
    case SQL_C_USHORT: return width == 2;
    case SQL_C_ULONG: return width == 4;
    case SQL_C_UBIGINT: return width == 8;
    default: return false;
    }
}

// Writes an integer in the width of the wire type, which may be wider than the parameter's own
// type. A C value of matching width and sign is copied; others go through the converter into the
// internal type of that width.
int writeInteger(CloudWireWriter& w, KoConvertContext* ctx, const KoColumnDesc& col, int wireType, int cType,
                 const void* data, std::int64_t length, const KoAppPrecision* app, std::int64_t parameter)
{
    // Must follow the type announced in the request head. An INTEGER sent as BIGINT takes 8 bytes,
    // so a 4-byte C long no longer matches and is converted.
    const int width = wireType == SQL_TINYINT ? 1 : wireType == SQL_SMALLINT ? 2 : wireType == SQL_INTEGER ? 4 : 8;
    const bool unsignedValue = col.unsignedFlag != 0;
    unsigned char value[8] = {};
    // The sign matters as much as the width: an unsigned C value for a signed column goes to the
    // converter instead of being reinterpreted.
    if (unsignedValue ? isUnsignedCInteger(cType, width) : isSignedCInteger(cType, width)) {
        std::memcpy(value, data, static_cast<size_t>(width));
    } else {
        static const InternalType kSigned[] = {KO_IT_TINYINT, KO_IT_SMALLINT, KO_IT_INTEGER, KO_IT_BIGINT};
        static const InternalType kUnsigned[] = {KO_IT_UTINYINT, KO_IT_USMALLINT, KO_IT_UINTEGER, KO_IT_UBIGINT};
        const int index = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
        std::int64_t produced = 0;
        if (convertCToInternal(ctx, cType, col, data, length, unsignedValue ? kUnsigned[index] : kSigned[index], 0,
                               value, &produced, width, parameter, app) != 0)
            return 1;
    }
    // Loading the bytes through an integer of their own width lets writeSized produce big-endian
    // output whatever the host's byte order. A 4-byte -2 becomes FFFFFFFE and is sent as 04 FF FF
    // FF FE.
    std::uint64_t bits = 0;
    switch (width) {
    case 1: bits = value[0]; break;
    case 2: { std::uint16_t v; std::memcpy(&v, value, 2); bits = v; break; }
    case 4: { std::uint32_t v; std::memcpy(&v, value, 4); bits = v; break; }
    default: std::memcpy(&bits, value, 8); break;
    }
    return writeSized(w, bits, width);
}

// SQL_REAL travels as 4 bytes, SQL_FLOAT and SQL_DOUBLE as 8, each holding the IEEE bits
// big-endian behind a length byte. Application values are read with memcpy because their address
// need not be aligned.
int writeFloating(CloudWireWriter& w, KoConvertContext* ctx, const KoColumnDesc& col, int sqlType, int cType,
                  const void* data, std::int64_t length, const KoAppPrecision* app, std::int64_t parameter)
{
    std::int64_t produced = 0;
    if (sqlType == SQL_REAL) {
        float f = 0;
        if (cType == SQL_C_FLOAT)
            std::memcpy(&f, data, sizeof f);
        else if (convertCToInternal(ctx, cType, col, data, length, KO_IT_REAL, 0, &f, &produced, sizeof f, parameter,
                                    app) != 0)
            return 1;
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        return writeSized(w, bits, 4);
    }
    double d = 0;
    if (cType == SQL_C_DOUBLE) {
        std::memcpy(&d, data, sizeof d);
    } else if (cType == SQL_C_FLOAT) {
        // Every float is exactly representable as a double, so widening needs no converter and
        // cannot fail.
        float f = 0;
        std::memcpy(&f, data, sizeof f);
        d = f;
    } else if (convertCToInternal(ctx, cType, col, data, length, KO_IT_DOUBLE, 0, &d, &produced, sizeof d, parameter,
                                  app) != 0) {
        return 1;
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return writeSized(w, bits, 8);
}

// Gets the value as a one-byte integer, by copy or through the converter, and accepts 0 and 1. It
// is sent as a single byte with no length in front, unlike the other fixed-length types.
int writeBit(CloudWireWriter& w, KoConvertContext* ctx, const KoColumnDesc& col, int cType, const void* data,
             std::int64_t length, const KoAppPrecision* app, std::int64_t parameter)
{
    unsigned char b = 0;
    if (cType == SQL_C_TINYINT || cType == SQL_C_STINYINT || cType == SQL_C_UTINYINT) {
        std::memcpy(&b, data, 1);
    } else {
        // The converter sees the column as a TINYINT, so that a number such as 2 can reach the
        // range check below. The copy leaves the caller's description untouched.
        KoColumnDesc tiny = col;
        tiny.sqlType = SQL_TINYINT;
        std::int64_t produced = 0;
        if (convertCToInternal(ctx, cType, tiny, data, length, col.unsignedFlag ? KO_IT_UTINYINT : KO_IT_TINYINT, 0,
                               &b, &produced, 1, parameter, app) != 0)
            return 1;
    }
    // The byte is unsigned, so a signed -1 arrives as 255 and is refused here too.
    if (b > 1) {
        addOdbcError(ODBC_22003);
        return 1;
    }
    return w.writeU8a(b);
}

// Posts the state for a time out of range, which depends on the ODBC version the application asked
// for, and returns 1 so that callers can return the call itself.
int timeFault(const CloudParamSettings& s)
{
    addOdbcError(s.odbc2 ? ODBC_22008 : ODBC_22007);
    return 1;
}

// The fields are unsigned, so upper bounds are enough. With leap seconds allowed the second may
// reach 61.
int checkTime(const CloudParamSettings& s, unsigned hour, unsigned minute, unsigned second, std::uint64_t fraction)
{
    if (hour > 23 || minute > 59 || fraction > 999999999u || second > (s.leapSeconds ? 61u : 59u))
        return timeFault(s);
    return 0;
}

// Indexed by the number of fraction digits to drop, 0 to 9; the last entry, 1000000000, still fits
// 32 bits.
const std::uint32_t kPowersOf10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

int writeDate(CloudWireWriter& w, KoConvertContext* ctx, const KoColumnDesc& col, int cType, const void* data,
              std::int64_t length, const KoAppPrecision* app, std::int64_t parameter)
{
    SQL_DATE_STRUCT d{};
    // Both the ODBC 3 and the ODBC 2 code of the type are accepted; they share one structure. Its
    // fields come straight from the application and are checked before they are sent.
    if (cType == SQL_C_TYPE_DATE || cType == SQL_C_DATE) {
        std::memcpy(&d, data, sizeof d);
        if (BaseValidateDate(d.year, d.month, d.day, 0) != 0)
            return 1;
    } else {
        std::int64_t produced = 0;
        if (convertCToInternal(ctx, cType, col, data, length, KO_IT_DATE, 0, &d, &produced, sizeof d, parameter,
                               app) != 0)
            return 1;
    }
    // Length 4, a two-byte year, month and day: 2024-02-29 is sent as 04 07 E8 02 1D.
    unsigned char b[5] = {4};
    putBE(b + 1, static_cast<std::uint16_t>(d.year), 2);
    b[3] = static_cast<unsigned char>(d.month);
    b[4] = static_cast<unsigned char>(d.day);
    return w.writeBytes(b, sizeof b);
}

// Brings each source to hour, minute, second and nanoseconds, checks them together, and sends 3
// bytes or, for a column with a scale, 7.
int writeTime(CloudWireWriter& w, KoConvertContext* ctx, const CloudParamSettings& s, const KoColumnDesc& col,
              int cType, const void* data, std::int64_t length, const KoAppPrecision* app, std::int64_t parameter)
{
    KoTimeFraction t{};
    if (cType == SQL_C_TYPE_TIME || cType == SQL_C_TIME) {
        SQL_TIME_STRUCT v{};
        std::memcpy(&v, data, sizeof v);
        t = KoTimeFraction{v.hour, v.minute, v.second, 0};
    } else if (cType == SQL_C_TYPE_TIMESTAMP || cType == SQL_C_TIMESTAMP) {
        SQL_TIMESTAMP_STRUCT v{};
        std::memcpy(&v, data, sizeof v);
        t = KoTimeFraction{v.hour, v.minute, v.second, v.fraction};
        // Digits beyond the column's scale are cut or refused as the settings say. With scale 3
        // the step is 1000000, so 123456789 becomes 123000000; with scale 0 the whole fraction
        // goes. A fraction above 999999999 is left alone here so that checkTime refuses it. Scale
        // 9 holds every nanosecond digit.
        if (col.scale <= 8 && t.fraction <= 999999999u) {
            const std::uint32_t step = kPowersOf10[9 - (col.scale < 0 ? 0 : col.scale)];
            if (t.fraction % step != 0) {
                if (!s.truncateFractions) {
                    addOdbcError(ODBC_22008);
                    return 1;
                }
                t.fraction -= t.fraction % step;
            }
        }
    } else {
        std::int64_t produced = 0;
        // The converter is asked for the plain time type when the column has no fraction, and for
        // the one with a fraction otherwise; the two fill different structures.
        if (col.scale < 1) {
            SQL_TIME_STRUCT v{};
            if (convertCToInternal(ctx, cType, col, data, length, KO_IT_TIME, 0, &v, &produced, sizeof v, parameter,
                                   app) != 0)
                return 1;
            t = KoTimeFraction{v.hour, v.minute, v.second, 0};
        } else if (convertCToInternal(ctx, cType, col, data, length, KO_IT_TIME_FRACTION, 0, &t, &produced, sizeof t,
                                      parameter, app) != 0) {
            return 1;
        }
    }
    if (checkTime(s, t.hour, t.minute, t.second, t.fraction) != 0)
        return 1;
    // Without a scale 14:05:09 is sent as 03 0E 05 09. With one, the length becomes 7 and the
    // nanoseconds follow in four bytes, even when they are zero.
    unsigned char b[8] = {3, static_cast<unsigned char>(t.hour), static_cast<unsigned char>(t.minute),
                          static_cast<unsigned char>(t.second)};
    if (col.scale < 1)
        return w.writeBytes(b, 4);
    b[0] = 7;
    putBE(b + 4, t.fraction, 4);
    return w.writeBytes(b, sizeof b);
}

int writeTimestamp(CloudWireWriter& w, KoConvertContext* ctx, const CloudParamSettings& s, const KoColumnDesc& col,
                   int cType, const void* data, std::int64_t length, const KoAppPrecision* app,
                   std::int64_t parameter)
{
    SQL_TIMESTAMP_STRUCT v{};
    if (cType == SQL_C_TYPE_TIMESTAMP || cType == SQL_C_TIMESTAMP) {
        std::memcpy(&v, data, sizeof v);
        if (BaseValidateDate(v.year, v.month, v.day, 0) != 0 || checkTime(s, v.hour, v.minute, v.second, v.fraction))
            return 1;
        if (s.truncateFractions)
            v.fraction = 0;
    } else {
        std::int64_t produced = 0;
        if (convertCToInternal(ctx, cType, col, data, length, KO_IT_TIMESTAMP, 0, &v, &produced, sizeof v, parameter,
                               app) != 0)
            return 1;
    }
    // Seven bytes are enough when the fraction is zero; otherwise the length is 11 and four bytes
    // of nanoseconds follow. Here the value decides the form, not the column's scale as in
    // writeTime.
    unsigned char b[12] = {7};
    putBE(b + 1, static_cast<std::uint16_t>(v.year), 2);
    b[3] = static_cast<unsigned char>(v.month);
    b[4] = static_cast<unsigned char>(v.day);
    b[5] = static_cast<unsigned char>(v.hour);
    b[6] = static_cast<unsigned char>(v.minute);
    b[7] = static_cast<unsigned char>(v.second);
    if (v.fraction == 0)
        return w.writeBytes(b, 8);
    b[0] = 11;
    putBE(b + 8, v.fraction, 4);
    return w.writeBytes(b, sizeof b);
}

}  // namespace

// The type a parameter is announced, sent and decoded under. The request head, the integer writer
// and the output parameters all use this mapping, so a change here affects them together. It takes
// one step: a SMALLINT sent as INTEGER stays INTEGER even where INTEGER itself is sent as BIGINT.
int cloudParamWireType(int sqlType, const unsigned char typeFlags[4])
{
    switch (sqlType) {
    case SQL_INTEGER: return typeFlags[kCloudIntegerAsBigint] ? SQL_BIGINT : SQL_INTEGER;
    case SQL_SMALLINT: return typeFlags[kCloudSmallintAsInteger] ? SQL_INTEGER : SQL_SMALLINT;
    case SQL_TINYINT: return typeFlags[kCloudTinyintAsSmallint] ? SQL_SMALLINT : SQL_TINYINT;
    case SQL_GUID: return SQL_VARCHAR;
    default: return sqlType;
    }
}

// Turns decimal digits into the shortest big-endian two's complement integer, built backwards from
// the end of the buffer, and returns the index of its first byte. 0 means failure: too many digits
// or no room. The point position is ignored; the caller sends the scale separately.
KoSize cloudConvertToDecimal(const InternalDecimal& decimal, unsigned char* buffer, KoSize size)
{
    if (size < 2 || decimal.digitCount > 859 || decimal.digitCount > InternalDecimal::kMaxDigits)
        return 0;
    // Starts as a single zero byte, so a decimal without digits yields 0 in one byte.
    KoSize first = size - 1;
    buffer[first] = 0;
    // Each digit multiplies the number so far by 10 and adds itself. For 300 the byte goes 3, then
    // 30, then 300, which leaves 2C and a carry of 1 that the loop below puts in front: 01 2C.
    for (unsigned i = 0; i < decimal.digitCount; ++i) {
        unsigned carry = static_cast<unsigned>(decimal.digits[i] - '0') % 10;
        for (KoSize k = size; k-- > first;) {
            const unsigned v = buffer[k] * 10u + carry;
            buffer[k] = static_cast<unsigned char>(v & 0xff);
            carry = v >> 8;
        }
        while (carry != 0) {
            if (first == 0)
                return 0;
            buffer[--first] = static_cast<unsigned char>(carry & 0xff);
            carry >>= 8;
        }
    }
    if (decimal.sign != 0) {
        // Negation without a second pass for the carry: trailing zero bytes stay, the last nonzero
        // byte is subtracted from 256, and the bytes before it are inverted. -256 goes from 01 00
        // to FF 00.
        KoSize last = size;
        while (last-- > first && buffer[last] == 0) {
        }
        // For a zero value the search steps below first, and wraps round when first is 0. The two
        // comparisons catch both cases, so a negative zero is left as plain zero.
        if (last >= first && last < size) {
            buffer[last] = static_cast<unsigned char>(0x100 - buffer[last]);
            for (KoSize k = first; k < last; ++k)
                buffer[k] = static_cast<unsigned char>(~buffer[k]);
            // The top bit has to show the sign. -255 comes out as 01, which would read as 1, so FF
            // is put in front; -128 is already 80 and needs nothing.
            if ((buffer[first] & 0x80) == 0) {
                if (first == 0)
                    return 0;
                buffer[--first] = 0xff;
            }
        }
    } else if ((buffer[first] & 0x80) != 0) {
        if (first == 0)
            return 0;
        buffer[--first] = 0;
    }
    return first;
}

// Writes one value in the form its SQL type calls for. Faulty lengths are refused first, then NULL
// is written in the family's own form, and what remains goes to the writer for the type. The
// result is 0, or nonzero on failure; bytes already written are not taken back.
int cloudWriteParamValue(CloudWireWriter& w, KoConvertContext* ctx, const CloudParamSettings& settings,
                         const KoColumnDesc& col, int cType, const void* data, std::int64_t length,
                         const KoAppPrecision* app, std::int64_t parameter)
{
    const int t = col.sqlType;
    // A null data pointer counts as NULL whatever the length says, so an empty string needs a
    // pointer and length 0.
    const bool isNull = length == SQL_NULL_DATA || data == nullptr;
    // The service has no default value to stand in for a parameter, and a
    // text or byte value of a negative length would be read from nowhere.
    if (length == SQL_DEFAULT_PARAM) {
        addOdbcError(ODBC_07S01);
        return 1;
    }
    // Just these C types take their size from the length. For fixed-size C types a negative length
    // is not checked here.
    const bool variable = cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
    if (!isNull && variable && length < 0 && length != SQL_NTS) {
        addOdbcError(ODBC_HY090);
        return 1;
    }
    if (isCharacterType(t) || isBinaryType(t) || t == SQL_GUID) {
        // Character, binary and GUID values carry a variable length at every protocol version, and
        // so does their NULL.
        if (isNull)
            return w.writeLength(CLOUD_LEN_NULL);
        if (isBinaryType(t))
            return writeBinary(w, ctx, col, cType, data, length, app, parameter);
        if (t == SQL_GUID)
            return writeConvertedText(w, ctx, col, cType, data, measured(ctx, cType, data, length), app, parameter);
        return writeCharacter(w, ctx, col, cType, data, length, app, parameter);
    }
    if (t == SQL_NUMERIC || t == SQL_DECIMAL) {
        if (isNull)
            return settings.protocolVersion > 10 ? w.writeLength(CLOUD_LEN_NULL) : w.writeU8a(kNullByte);
        return writeDecimal(w, ctx, settings, col, cType, data, measured(ctx, cType, data, length), app, parameter);
    }
    // The type is checked before the NULL test, so an unsupported type is reported even when its
    // value is NULL.
    switch (t) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL:
    case SQL_BIT:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        break;
    default:
        *addOdbcError(ODBC_HY000, kMsgCloudData) << "Parameter " << static_cast<long long>(parameter)
                                                 << ": unsupported parameter type";
        return 1;
    }
    // The remaining types start with a single byte, a length or the bit itself, so 255 marks NULL
    // for them at every protocol version.
    if (isNull)
        return w.writeU8a(kNullByte);
    // Text may be bound to a number or a date as well, so SQL_NTS has to be resolved before the
    // converter gets the length.
    length = measured(ctx, cType, data, length);
    switch (t) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
        return writeInteger(w, ctx, col, cloudParamWireType(t, settings.typeFlags), cType, data, length, app,
                            parameter);
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL:
        return writeFloating(w, ctx, col, t, cType, data, length, app, parameter);
    case SQL_BIT:
        return writeBit(w, ctx, col, cType, data, length, app, parameter);
    case SQL_TYPE_DATE:
        return writeDate(w, ctx, col, cType, data, length, app, parameter);
    case SQL_TYPE_TIME:
        return writeTime(w, ctx, settings, col, cType, data, length, app, parameter);
    default:
        return writeTimestamp(w, ctx, settings, col, cType, data, length, app, parameter);
    }
}

// Writes the marker name for parameter n, such as @P12, with a terminating zero, and returns its
// length without the zero, here 4. The buffer needs 13 units: two for the prefix, ten for the
// largest 32-bit number and one for the zero.
int CloudStatement::formatParameter(KoWChar* buffer, std::uint32_t n)
{
    KoWChar digits[10];
    int count = 0;
    // Digits come out lowest first and are copied back in reverse. The test at the end gives 0 its
    // one digit.
    do {
        digits[count++] = static_cast<KoWChar>(u'0' + n % 10);
        n /= 10;
    } while (n != 0);
    int length = 0;
    buffer[length++] = u'@';
    buffer[length++] = u'P';
    while (count > 0)
        buffer[length++] = digits[--count];
    buffer[length] = 0;
    return length;
}

// ---- the statement ----

int CloudStatement::failParamRequest()
{
    // Callers return this result directly. During an upload the current exchange holds the pieces
    // while savedRequest holds the head, so both releaseExchange and dropUpload are needed.
    paramRequest = false;
    paramArrayRequest = false;
    responseComplete = true;
    releaseExchange();
    dropUpload(true);
    return 1;
}

KoSize CloudStatement::maxRequestSize() const
{
    // A service that names no size would otherwise get one upload per set.
    const std::int32_t size = cloud()->session.info.integers[30];
    return size > 0 ? static_cast<KoSize>(size) : static_cast<KoSize>(64 * 1024);
}

void CloudStatement::dropUpload(bool clearOnService)
{
    CloudTransport& t = cloud()->session.transport;
    if (savedRequest != nullptr) {
        t.releaseHttpBuffer(savedRequest);
        savedRequest = nullptr;
    }
    if (upload == nullptr)
        return;
    // Without an execution number there is nothing to clear at the service. Errors of the clearing
    // go to a scratch list, so they don't mix with the error that led here.
    if (clearOnService && upload->exec != 0) {
        // The service keeps what was uploaded until it is told otherwise;
        // a failed release concerns nobody.
        KoErrorList scratch(nullptr, 1);
        KoErrorKeeper::setErrorList(&scratch);
        if (HttpData* buffer = t.getHttpBuffer()) {
            t.clearExecution(buffer, upload->exec, 0);
            t.releaseHttpBuffer(buffer);
        }
        KoErrorKeeper::giveUpErrorList();
    }
    delete upload;
    upload = nullptr;
}

int CloudStatement::feedUpload()
{
    const KoSize limit = maxRequestSize();
    if (upload == nullptr) {
        CloudWireWriter& request = exchange->request;
        // Nothing moves until the request reaches the limit, or when it holds no values beyond the
        // part that stays.
        if (request.length() < limit || request.length() <= paramValuesStart)
            return 0;
        // The head (and, for an array, the sets before the current one) stays
        // for the execute; the rest goes ahead.
        CloudTransport& t = cloud()->session.transport;
        auto* u = new (std::nothrow) KoUpload(cloud());
        if (u == nullptr) {
            addOdbcError(ODBC_HY001);
            return 1;
        }
        HttpData* pieces = t.getHttpBuffer();
        if (pieces == nullptr) {
            delete u;
            return 1;
        }
        pieces->request.reset();
        if (pieces->request.writeBytes(request.data() + paramValuesStart, request.length() - paramValuesStart) != 0) {
            t.releaseHttpBuffer(pieces);
            delete u;
            return 1;
        }
        request.requestLength = paramValuesStart;
        // From here exchange is the buffer of pieces, so later values land there without their
        // writers knowing; finishUpload swaps the request back.
        savedRequest = exchange;
        exchange = pieces;
        upload = u;
    }
    // Every piece is at most the request size; the service joins them.
    CloudWireWriter& piece = exchange->request;
    KoSize sent = 0;
    // With a limit of 65536, a buffer of 150000 bytes sends two pieces and keeps 18928 bytes,
    // which move to the front for the next call.
    while (piece.length() - sent >= limit) {
        if (upload->writeData(piece.data() + sent, limit, true) != 0)
            return 1;
        sent += limit;
    }
    if (sent != 0) {
        std::memmove(piece.request, piece.request + sent, piece.length() - sent);
        piece.requestLength -= sent;
    }
    return 0;
}

int CloudStatement::finishUpload()
{
    // Needs an upload in progress. The last piece, possibly empty, goes with false to end the
    // series; then the saved head becomes the request again, followed by the numbers that tie it
    // to the upload.
    CloudTransport& t = cloud()->session.transport;
    CloudWireWriter& piece = exchange->request;
    if (upload->writeData(piece.data(), piece.length(), false) != 0)
        return 1;
    // A cancel that came while the pieces went over ends the execution
    // before it is sent: the upload is dropped at the service unrun.
    if (site->callCancelled()) {
        addOdbcError(ODBC_HY008, 0);
        return 1;
    }
    t.releaseHttpBuffer(exchange);
    exchange = savedRequest;
    savedRequest = nullptr;
    CloudWireWriter& w = exchange->request;
    const int rc = w.writeU8a(CLOUD_TOK_CONTINUE) != 0 || w.writeLength(upload->exec) != 0 ||
                   w.writeLength(upload->stream) != 0 || w.writeLength(upload->seq) != 0;
    // From the execute on, the upload is the service's.
    delete upload;
    upload = nullptr;
    return rc;
}

int CloudStatement::startParamRequest(SQLULEN sets)
{
    CloudConnection* c = cloud();
    CloudTransport& t = c->session.transport;
    // An earlier result ends here; a request left from an execute that
    // failed before it was sent is written anew.
    if (exchange != nullptr && !paramRequest && clearResults() != 0)
        return 1;
    releaseContinueSources();
    // A request abandoned before its execute may have started an upload.
    dropUpload(true);
    if (exchange == nullptr) {
        exchange = t.getHttpBuffer();
        if (exchange == nullptr)
            return 1;
    }
    responseComplete = true;
    paramRequest = true;
    paramArrayRequest = sets > 1;
    const std::uint16_t count = site->serviceParamCount();
    // All descriptions are checked before anything is written, so the loop that writes them can
    // use each record unchecked.
    for (std::uint16_t p = 1; p <= count; ++p) {
        if (site->serviceParam(p) == nullptr) {
            addOdbcError(ODBC_07009);
            return 1;
        }
    }
    const KoWChar* text = nullptr;
    KoSize units = 0;
    requestText(&text, &units);
    CloudWireWriter& w = exchange->request;
    w.reset();
    const unsigned char* flags = c->session.types.typeFlags;
    const bool mayGiveRows =
        verb == KO_VERB_NONE || verb == KO_VERB_SELECT || verb == KO_VERB_OTHER || verb == KO_VERB_NO_WORD;
    if (c->session.types.count == 0 && mayGiveRows && w.writeU8a(CLOUD_REQ_TYPE_INFO) != 0)
        return 1;
    if (paramArrayRequest) {
        if (w.writeU8a(CLOUD_REQ_EXECUTE_ARRAY) != 0)
            return 1;
    } else if (w.writeU8a(CLOUD_REQ_EXECUTE_PARAMS) != 0 || w.writeLength(c->session.keys.maxFetchRows) != 0 ||
               w.writeU8a(0) != 0 || w.writeLength(static_cast<std::int64_t>(site->statementOptions().maxRows)) != 0) {
        return 1;
    }
    if (w.writeString(text, units) != 0 || w.writeLength(count) != 0)
        return 1;
    for (std::uint16_t p = 1; p <= count; ++p) {
        const BaseIPDRecord* r = site->serviceParam(p);
        const int wire = cloudParamWireType(r->type, flags);
        const bool unsignedTiny = wire == SQL_TINYINT && flags[kCloudTinyintUnsigned] != 0;
        if (w.writeLength(wire) != 0 || w.writeLength(r->precision) != 0 || w.writeLength(r->scale) != 0 ||
            w.writeU8a(static_cast<unsigned char>(r->nullable)) != 0 || w.writeLength(CLOUD_LEN_NULL) != 0 ||
            w.writeU8a(unsignedTiny ? 0 : 1) != 0 || w.writeLength(r->paramTypeInEffect) != 0)
            return 1;
    }
    // End of the head. feedUpload may send ahead what lies behind this point, but not what lies
    // before it.
    paramValuesStart = w.length();
    return 0;
}

int CloudStatement::bindParam(const KoParamValue& value)
{
    // Values must arrive in order: parameter 1 of set 0 starts the request, and later ones append
    // to it. A failure drops the whole request, so the next value other than that first one is
    // refused.
    const SQLUSMALLINT param = value.number;
    if (value.kind == KO_CHUNK_ALL_SETS) {
        // Arrays are collected set by set (determineParamArray).
        addOdbcError(ODBC_HYC00);
        return failParamRequest();
    }
    if (param == 1 && value.set == 0) {
        if (startParamRequest(value.sets) != 0)
            return failParamRequest();
    } else if (exchange == nullptr || !paramRequest) {
        *addOdbcError(ODBC_HY000, kMsgCloudData) << "Parameter value without a request";
        return failParamRequest();
    }
    if (param == 1 && paramArrayRequest) {
        // A set starts here: an upload that begins later takes it whole.
        if (upload == nullptr)
            paramValuesStart = exchange->request.length();
        if (exchange->request.writeU8a(CLOUD_SEC_PARAM_VALUES) != 0)
            return failParamRequest();
    }
    // Fetched on each call, because feedUpload may have exchanged the buffer since the last value.
    CloudWireWriter& w = exchange->request;
    if (value.ioType == SQL_PARAM_OUTPUT)
        return 0;
    CloudConnection* c = cloud();
    CloudParamSettings settings;
    settings.protocolVersion = c->session.keys.protocolVersion;
    std::memcpy(settings.typeFlags, c->session.types.typeFlags, sizeof settings.typeFlags);
    settings.truncateFractions = c->optionNumber(OPT_TimestampTruncationBehavior) == 1;
    settings.odbc2 = c->diagOdbc2Environment();
    KoColumnDesc col;
    col.sqlType = value.sqlType;
    col.columnSize = value.columnSize;
    col.octetLength = value.octetLength;
    col.scale = value.scale;
    // A TINYINT's sign follows the service's setting, not the application's binding.
    col.unsignedFlag = value.sqlType == SQL_TINYINT ? c->session.types.typeFlags[kCloudTinyintUnsigned] != 0
                                                    : value.isUnsigned;
    col.codePage = KO_PAGE_UTF8;
    if (cloudWriteParamValue(w, value.context, settings, col, value.cType, value.data, value.length, value.app,
                             param) != 0 ||
        feedUpload() != 0)
        return failParamRequest();
    return 0;
}

int CloudStatement::doDescrParam(SQLUSMALLINT p, SQLSMALLINT* dataType, SQLULEN* parameterSize,
                                 SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable)
{
    if (p == 0) {
        addOdbcError(ODBC_07009);
        return 1;
    }
    if (!paramsDescribed) {
        // Set just for the duration of this call and cleared before its result is looked at.
        describeAllParams = true;
        const int rc = getParameterAndColumnDescriptions();
        describeAllParams = false;
        if (rc != 0)
            return 1;
    }
    if (p <= site->paramDescriptor()->getCount()) {
        auto* r = static_cast<BaseIPDRecord*>(site->paramDescriptor()->getRecord(static_cast<std::uint32_t>(p)));
        if (dataType != nullptr)
            *dataType = r->type;
        if (parameterSize != nullptr)
            *parameterSize = isSqlCharacterOrBinary(r->type) ? static_cast<SQLULEN>(r->length)
                                                             : static_cast<SQLULEN>(r->precision);
        if (decimalDigits != nullptr)
            *decimalDigits = r->scale;
        if (nullable != nullptr)
            *nullable = r->nullable;
        return 0;
    }
    // A number beyond the described parameters gets a general text description and success, not an
    // error.
    if (dataType != nullptr)
        *dataType = cloud()->session.keys.enableWCharSupport != 0 ? SQL_WVARCHAR : SQL_VARCHAR;
    if (parameterSize != nullptr)
        *parameterSize = 999;
    if (decimalDigits != nullptr)
        *decimalDigits = 0;
    if (nullable != nullptr)
        *nullable = SQL_NULLABLE_UNKNOWN;
    return 0;
}

// Returns 1 when the response cannot be read on. A value that was read but could not be delivered
// sets failed instead, and the loop goes on, since the later values still follow in the response.
// The caller must clear failed beforehand.
int CloudStatement::processOutputParameters(CloudWireReader& reader, bool* failed)
{
    CloudConnection* c = cloud();
    const CloudRowDecoder decoder(c->session.keys.protocolVersion, &c->session.errors);
    const std::uint16_t count = site->serviceParamCount();
    for (std::uint16_t p = 1; p <= count; ++p) {
        const BaseIPDRecord* r = site->serviceParam(p);
        if (r == nullptr || r->paramTypeInEffect == SQL_PARAM_INPUT)
            continue;
        // Decoded under the type the parameter was described as.
        const int wire = cloudParamWireType(r->type, c->session.types.typeFlags);
        CloudRowColumn v;
        v.sqlType = static_cast<SQLSMALLINT>(wire);
        v.scale = r->scale;
        v.isUnsigned = (r->attributeFlags & KO_REC_UNSIGNED) != 0;
        CloudRowArea area;
        if (area.layout(&v, 1) != 0)
            return 1;
        bool errorSeen = false;
        if (decoder.decodeValue(reader, v, p, &errorSeen) != 0) {
            KoErrorKeeper::appendTextToLastError(
                reinterpret_cast<const unsigned char*>((" (output parameter " + std::to_string(p) + ")").c_str()));
            return 1;
        }
        KoContinueSource source;
        if (v.streamed && (source.init(c, v.streamExec, v.streamId, v.streamSeq, v.valueLength, true) != 0 ||
                           loadStreamedValue(v, &source) != 0)) {
            *failed = true;
            continue;
        }
        KoColumnDesc col;
        col.sqlType = static_cast<SQLSMALLINT>(wire);
        const bool sized = isCharacterType(wire) || isBinaryType(wire);
        col.columnSize = sized ? static_cast<std::int64_t>(r->length) : r->precision;
        col.octetLength = sized ? static_cast<std::int64_t>(r->length) : 0;
        col.scale = wire == SQL_NUMERIC || wire == SQL_DECIMAL || wire == SQL_TYPE_TIME || wire == SQL_TYPE_TIMESTAMP
                        ? r->scale
                        : 0;
        col.unsignedFlag = v.isUnsigned ? 1 : 0;
        col.codePage = KO_PAGE_UTF8;
        // The framework converts the value into the application's buffers.
        const bool unreadable = v.valueLength == CLOUD_VALUE_ERROR || v.valueLength == CLOUD_VALUE_UNUSABLE;
        const bool isNull = unreadable || v.valueLength == CLOUD_VALUE_NULL;
        // Gives an empty value a valid address, because a null pointer stands for NULL in the call
        // below.
        static const unsigned char empty = 0;
        bool stored = false;
        if (site->putOutputValue(p, col, isNull ? nullptr : (v.value != nullptr ? v.value : &empty),
                           isNull ? SQL_NULL_DATA : v.valueLength, v.internalType, &stored) != 0)
            *failed = true;
        // An unreadable value is stored as NULL, and its error is posted just when the framework
        // reports it stored.
        if (unreadable && stored) {
            *addOdbcError(ODBC_HY000, kMsgCloudOutputParam) << static_cast<long long>(p);
            *failed = true;
        }
    }
    return 0;
}
