/*
 * Decodes the column and parameter descriptions of a result set from a CloudWireReader and turns
 * service type codes into ODBC types. A caller reads a count first and then that many
 * descriptions, because each read moves the shared reader forward and the fields have no tags to
 * resynchronise on. Functions that read return 0 on success and 1 on failure, and truncation or an
 * out-of-range value also posts an HY000 diagnostic through one helper. describeRowColumn then
 * hands the few derived facts needed for row data to a CloudRowColumn.
 */
#include "service/cloudmeta.h"

#include <cstring>

#include "odbc/convert/valtypes.h"
#include "odbc/diag/baseerr.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/cloudrow.h"

namespace {

const std::int32_t kMaxColumns = 65535;

// Returns 1 so that a caller can post the diagnostic and leave in a single return statement.
int fail(const char* detail)
{
    *addOdbcError(ODBC_HY000, kMsgCloudData) << detail;
    return 1;
}

// A byte field; a missing byte is a cut description.
int readByte(CloudWireReader& r, unsigned char* out)
{
    if (r.atEnd())
        return fail("Result set metadata truncated");
    return r.readU8(out);
}

int readText(CloudWireReader& r, CloudMetaText* out)
{
    if (r.atEnd())
        return fail("Result set metadata truncated");
    out->bytes = nullptr;
    out->length = 0;
    return r.readStringUTF8(&out->bytes, &out->length);
}

// Range-checks before narrowing, so 40000 fails with the caller's detail text instead of wrapping
// to a negative number. A non-null raw also receives the accepted value at full width.
int readSmall(CloudWireReader& r, SQLSMALLINT* out, const char* detail, std::int32_t* raw)
{
    if (r.atEnd())
        return fail("Result set metadata truncated");
    std::int32_t v = 0;
    if (r.readLength(&v) != 0)
        return 1;
    if (v < -32768 || v > 32767)
        return fail(detail);
    *out = static_cast<SQLSMALLINT>(v);
    if (raw != nullptr)
        *raw = v;
    return 0;
}

// Relies on the numbering of the ODBC constants: 2 to 8 covers NUMERIC to DOUBLE, and -7 to -5
// covers BIT, TINYINT and BIGINT.
bool isNumericType(SQLSMALLINT t) { return (t >= SQL_NUMERIC && t <= SQL_DOUBLE) || (t >= SQL_BIT && t <= SQL_BIGINT); }

bool textIs(const CloudMetaText& t, const char* s)
{
    const KoSize n = std::strlen(s);
    return t.length == n && t.bytes != nullptr && std::memcmp(t.bytes, s, n) == 0;
}

bool textContains(const CloudMetaText& t, const char* s)
{
    const KoSize n = std::strlen(s);
    // Testing i + n against the length keeps memcmp inside the text, and a text shorter than s
    // never enters the loop.
    for (KoSize i = 0; t.bytes != nullptr && i + n <= t.length; ++i)
        if (std::memcmp(t.bytes + i, s, n) == 0)
            return true;
    return false;
}

} // namespace

SQLSMALLINT cloudResultType(std::int32_t serviceType, bool wideCharacters)
{
    switch (serviceType) {
    case 2004:
        return SQL_LONGVARBINARY;
    case 2005:
        return wideCharacters ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    case 2011:
        return SQL_WLONGVARCHAR;
    case -15:
        return SQL_WCHAR;
    case 16:
        return SQL_BIT;
    case 2100:
        return SQL_TYPE_TIMESTAMP;
    case SQL_CHAR:
        return wideCharacters ? SQL_WCHAR : SQL_CHAR;
    case SQL_VARCHAR:
        return wideCharacters ? SQL_WVARCHAR : SQL_VARCHAR;
    case SQL_LONGVARCHAR:
        return wideCharacters ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    default:
        // Codes without a case pass through as ODBC types. The cast loses nothing for codes that
        // came through readSmall.
        return static_cast<SQLSMALLINT>(serviceType);
    }
}

int readColumnCount(CloudWireReader& reader, bool isQuery, std::int32_t* count)
{
    *count = 0;
    if (reader.atEnd())
        return fail("Result set metadata truncated");
    std::int32_t n = 0;
    if (reader.readLength(&n) != 0)
        return 1;
    // A zero or negative count is an error only for a query; otherwise it succeeds with *count
    // left at 0.
    if (n < 1) {
        if (isQuery)
            return fail("Column count <= 0");
        return 0;
    }
    if (n > kMaxColumns)
        return fail("Column count exceeds 65535");
    *count = n;
    return 0;
}

// Fills a local and copies it to *out only at the end, so a failure leaves *out untouched although
// the reader has already advanced.
int readColumnInfo(CloudWireReader& r, const CloudMetaOptions& options, CloudColumnInfo* out)
{
    CloudColumnInfo c;
    SQLSMALLINT code = 0;
    if (readSmall(r, &code, "SQL type out of range", &c.serviceType) != 0)
        return 1;
    if (r.atEnd())
        return fail("Result set metadata truncated");
    if (r.readLength(&c.precision) != 0)
        return 1;
    unsigned char nullable = 0, isSigned = 0, autoUnique = 0, fixed = 0, cased = 0, updatable = 0;
    if (readSmall(r, &c.scale, "scale out of range", nullptr) != 0 || readByte(r, &nullable) != 0
        || readText(r, &c.typeName) != 0 || readByte(r, &isSigned) != 0)
        return 1;
    if (r.atEnd())
        return fail("Result set metadata truncated");
    // The value is consumed and dropped; the cast picks the 64-bit overload. The || chain runs
    // left to right, so its order is the wire order and must not be rearranged.
    if (r.readLength(static_cast<std::int64_t*>(nullptr)) != 0 || readByte(r, &autoUnique) != 0
        || readByte(r, &fixed) != 0 || readByte(r, &cased) != 0 || readByte(r, &c.searchable) != 0
        || readByte(r, &updatable) != 0 || readText(r, &c.catalog) != 0 || readText(r, &c.schema) != 0
        || readText(r, &c.table) != 0 || readText(r, &c.column) != 0 || readText(r, &c.label) != 0)
        return 1;
    c.nullable = nullable == 255 ? SQL_NULLABLE_UNKNOWN : nullable == 0 ? SQL_NO_NULLS : SQL_NULLABLE;
    c.autoUnique = autoUnique != 0;
    c.fixedPrecScale = fixed != 0;
    c.caseSensitive = cased != 0;
    c.updatable = updatable != 0;
    c.sqlType = cloudResultType(c.serviceType, options.wideCharacters);
    // A decimal with precision 0 or type name DECFLOAT is reported as a double, and the flag
    // records that it arrived as a decimal.
    if (c.sqlType == SQL_DECIMAL && (c.precision == 0 || textIs(c.typeName, "DECFLOAT"))) {
        c.sqlType = SQL_DOUBLE;
        c.decimalAsDouble = true;
    }
    // Only numeric types can be unsigned, and a column whose name contains DATA_TYPE is kept
    // signed whatever the byte says.
    c.isUnsigned = isNumericType(c.sqlType) && isSigned == 0 && !textContains(c.column, "DATA_TYPE");
    c.length = c.precision;
    // The cap must precede the octet length: with a maximum of 255, a wide varchar of 1000 gets
    // length 255 and octet length 765. A maximum of 0 or less disables it.
    if ((c.sqlType == SQL_VARCHAR || c.sqlType == SQL_WVARCHAR) && options.maxVarcharSize > 0
        && c.length > options.maxVarcharSize)
        c.length = options.maxVarcharSize;
    if (c.sqlType == SQL_WCHAR || c.sqlType == SQL_WVARCHAR || c.sqlType == SQL_WLONGVARCHAR)
        c.octetLength = c.length > INT64_MAX / 3 ? INT64_MAX : c.length * 3;
    else if (isSqlCharacterOrBinary(c.sqlType))
        c.octetLength = c.length;
    // Precision is cleared only now because the length was copied from it above.
    if (isSqlCharacterOrBinary(c.sqlType))
        c.precision = 0;
    *out = c;
    return 0;
}

// Decodes every column just to move the reader past them. Default options suffice, since options
// change derived fields and not the bytes consumed.
int skipMetadata(CloudWireReader& reader)
{
    std::int32_t count = 0;
    if (readColumnCount(reader, false, &count) != 0)
        return 1;
    CloudMetaOptions options;
    CloudColumnInfo info;
    for (std::int32_t i = 0; i < count; ++i)
        if (readColumnInfo(reader, options, &info) != 0)
            return 1;
    return 0;
}

// Kept apart from cloudResultType: 2100 has no case here and is returned unchanged.
SQLSMALLINT cloudParamType(std::int32_t serviceType, bool wideCharacters)
{
    switch (serviceType) {
    case 16:
        return SQL_BIT;
    case -15:
        return SQL_WCHAR;
    case 2011:
        return SQL_WLONGVARCHAR;
    case 2004:
        return SQL_LONGVARBINARY;
    case 2005:
        return wideCharacters ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    case SQL_VARCHAR:
        return wideCharacters ? SQL_WVARCHAR : SQL_VARCHAR;
    case SQL_CHAR:
        return wideCharacters ? SQL_WCHAR : SQL_CHAR;
    case SQL_LONGVARCHAR:
        return wideCharacters ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    default:
        return static_cast<SQLSMALLINT>(serviceType);
    }
}

int readParamCount(CloudWireReader& reader, std::int32_t* count)
{
    *count = 0;
    if (reader.atEnd())
        return fail("Result set metadata truncated");
    std::int32_t n = 0;
    if (reader.readLength(&n) != 0)
        return 1;
    // Zero is valid here, unlike the column count of a query.
    if (n < 0 || n > kMaxColumns)
        return fail("Parameter count out of range");
    *count = n;
    return 0;
}

int readParamInfo(CloudWireReader& r, bool wideCharacters, CloudParamInfo* out)
{
    CloudParamInfo p;
    std::int32_t code = 0;
    SQLSMALLINT type = 0;
    unsigned char isSigned = 0;
    CloudMetaText name;
    if (readSmall(r, &type, "SQL type out of range", &code) != 0)
        return 1;
    if (r.atEnd())
        return fail("Result set metadata truncated");
    // The name is read only to advance the reader; it is not stored in the result.
    if (r.readLength(&p.precision) != 0 || readSmall(r, &p.scale, "scale out of range", nullptr) != 0
        || readByte(r, &p.nullable) != 0 || readText(r, &name) != 0 || readByte(r, &isSigned) != 0)
        return 1;
    if (r.atEnd())
        return fail("Result set metadata truncated");
    if (r.readLength(&p.kind) != 0)
        return 1;
    p.sqlType = cloudParamType(code, wideCharacters);
    // A scale of 32767 passes the range check in readSmall and is then replaced by 0.
    if (p.scale == 32767)
        p.scale = 0;
    p.isUnsigned = isSigned == 0;
    *out = p;
    return 0;
}

// Expects info already filled by readColumnInfo, as the type and flags are copied without being
// derived again.
void describeRowColumn(const CloudColumnInfo& info, CloudRowColumn* column)
{
    column->sqlType = info.sqlType;
    column->scale = info.scale;
    column->decimalAsDouble = info.decimalAsDouble;
    column->isUnsigned = info.isUnsigned;
}
