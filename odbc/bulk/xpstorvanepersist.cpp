/*
 * Writes a result set as XML, either as one document with its schema embedded or, in mode 2, as a
 * schema document and a data document. initialize sets the indents and builds schemaLocation, the
 * text that opens the table element, which startSchema or startTable writes depending on the mode.
 * The column descriptions drive both halves: addSchemaColumn declares a column and addColumn
 * writes its values, so a type has to be known to both. Functions that write tags return nonzero
 * for success, whereas initialize, buildSchemaLocationText and convertDataToString return 0.
 */
#include "odbc/bulk/xpstorvanepersist.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "odbc/bulk/bulkmsgno.h"
#include "odbc/bulk/xmltext.h"
#include "core/koerror.h"
#include "core/ramgbvar.h"

namespace {

// Macros, because the literals around them are joined with them at compile time; a constant could
// not be used that way.
#define KO_RS_URI "http://www.tessaline.com/namespaces/orvane/xmlrecordset"
#define KO_XSD_URI "http://www.w3.org/1999/XMLSchema"
#define KO_XSI_URI "http://www.w3.org/1999/XMLSchema-instance"

// Mode 1, lines 7 to 17 of the document.
const char kEmbeddedSchemaHead[] =
    "    <schema elementFormDefault=\"qualified\"\n"
    "            attributeFormDefault=\"qualified\">\n"
    "        <element name=\"table\" type=\"rs:tableType\"/>\n"
    "        <complexType name=\"tableType\">\n"
    "            <element ref=\"schema\"/>\n"
    "            <element name=\"data\" type=\"rs:dataType\"/>\n"
    "        </complexType>\n"
    "        <complexType name=\"dataType\">\n"
    "            <element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" type=\"rs:recordType\"/>\n"
    "        </complexType>\n"
    "        <complexType name=\"recordType\">\n";
// Closes the recordType and schema elements left open by kEmbeddedSchemaHead. Heads and ends must
// be changed together or the document is no longer well formed.
const char kEmbeddedSchemaEnd[] = "        </complexType>\n    </schema>\n";
const char kEmbeddedTableStart[] = "    <data>\n";
// Also closes the table element, which was opened by the text in schemaLocation.
const char kEmbeddedTableEnd[] = "    </data>\n</table>\n";

// Mode 2: the schema document's head and end, the document's end.
const char kSchemaDocumentHead[] =
    "<schema targetNamespace=\"" KO_RS_URI "\"\n"
    "xmlns=\"" KO_XSD_URI "\"\n"
    "xmlns:rs=\"" KO_RS_URI "\"\n"
    "elementFormDefault=\"qualified\"\n"
    "attributeFormDefault=\"qualified\">\n"
    "<element name=\"table\" type=\"rs:tableType\"/>\n"
    "<complexType name=\"tableType\">\n"
    "<element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" type=\"rs:recordType\"/>\n"
    "</complexType>\n"
    "<complexType name=\"recordType\">\n";
const char kSchemaDocumentEnd[] = "</complexType>\n</schema>\n";
const char kSeparateTableEnd[] = "</table>\n";

bool isCharType(int t) { return t == SQL_CHAR || t == SQL_WCHAR || t == SQL_VARCHAR || t == SQL_WVARCHAR; }

const char kHex[] = "0123456789ABCDEF";

}  // namespace

// Writes the shortest digits that hold 7 (isFloat) or 15 significant places, in fixed or exponent
// form. The result has no terminator: the caller must use the returned length, which is cut to
// size when the buffer is smaller.
int convertFloat(char* buffer, int size, double value, int isFloat)
{
    char text[40];
    int n = 0;
    if (std::isnan(value)) {
        n = std::snprintf(text, sizeof text, "NaN");
    } else if (std::isinf(value)) {
        // XML Schema spells the infinities INF and -INF, unlike the C library's own output.
        n = std::snprintf(text, sizeof text, value < 0 ? "-INF" : "INF");
    } else {
        const int digitsWanted = isFloat ? 7 : 15;
        // d.ddddde[+-]x: the rounded digits and the exponent.
        char scientific[48];
        // Lets the C library do the rounding, then takes the digits apart from sign and exponent.
        // Reading only digits below also skips the decimal separator, whatever the locale uses.
        std::snprintf(scientific, sizeof scientific, "%.*e", digitsWanted - 1, value);
        const char* p = scientific;
        const bool negative = *p == '-';
        if (negative)
            ++p;
        char digits[24];
        int count = 0;
        for (; *p != 'e' && *p != 0; ++p)
            if (*p >= '0' && *p <= '9' && count < 20)
                digits[count++] = *p;
        // Number of digits before the decimal point: 1234.5 is printed as 1.2345...e+03, so point
        // is 4. It is 0 for 0.5 and -3 for 0.00012.
        const int point = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
        // Trailing zeros carry no value once point is known. Zero loses all its digits here and is
        // written as "0", without a sign even for negative zero.
        while (count > 0 && digits[count - 1] == '0')
            --count;
        if (count == 0) {
            n = std::snprintf(text, sizeof text, "0");
        } else {
            // Length in fixed form. A whole number takes point characters, a number with digits on
            // both sides count + 1, and a small fraction also its leading zeros: 0.00012 has count
            // 2 and point -3, so 2 + 3 + 1 = 6.
            int fixedLength = point >= count ? point : (point >= 0 ? count + 1 : count - point + 1);
            if (negative)
                ++fixedLength;
            char* out = text;
            if (negative)
                *out++ = '-';
            // Fixed form is used up to 17 characters for a double and 9 for a float, sign
            // included. So 1E20, which would need 21, goes to the exponent form.
            if (fixedLength <= digitsWanted + 2) {
                int used = 0;
                // Fills up with zeros when the number has fewer digits than places: 1200 has the
                // digits "12" and point 4.
                for (int i = 0; i < point; ++i)
                    *out++ = i < count ? digits[used++] : '0';
                if (used < count) {
                    *out++ = '.';
                    // Runs only for a negative point and writes the zeros after the decimal point.
                    // No zero is put before it, so 0.00012 becomes ".00012" and 0.5 becomes ".5".
                    for (int i = point; i < 0; ++i)
                        *out++ = '0';
                    while (used < count)
                        *out++ = digits[used++];
                }
                n = static_cast<int>(out - text);
            } else {
                *out++ = digits[0];
                // A single digit gets no decimal point: "1E20", but "1.5E20".
                if (count > 1) {
                    *out++ = '.';
                    for (int i = 1; i < count; ++i)
                        *out++ = digits[i];
                }
                n = static_cast<int>(out - text);
                // One digit stands before the decimal point here, so the exponent is point - 1:
                // 1E20 has point 21.
                n += std::snprintf(out, sizeof text - static_cast<size_t>(n), "E%d", point - 1);
            }
        }
    }
    if (n > 24)
        n = 24;
    if (n > size)
        n = size;
    if (n > 0)
        std::memcpy(buffer, text, static_cast<size_t>(n));
    return n;
}

// The base is initialized first, because buildSchemaLocationText takes no arguments and works from
// the target and mode held in the object.
int XPstOrvanePersist::initialize(const KoWChar* target, int documentMode)
{
    const int rc = XPstPersist::initialize(target, documentMode);
    if (rc != 0)
        return rc;
    // The indents match the fixed text around them: the embedded recordType starts at column 8, so
    // its elements stand at 12, and records stand at 8 inside the data element at 4. Mode 0 is
    // laid out like mode 1.
    if (documentMode == 1 || documentMode == 0) {
        schemaIndent = 12;
        recordIndent = 8;
        columnIndent = 12;
    } else if (documentMode == 2) {
        schemaIndent = 8;
        recordIndent = 4;
        columnIndent = 8;
    } else {
        addError(XPST_MSG_BAD_MODE);
        return 1;
    }
    return buildSchemaLocationText() != 0 ? 1 : 0;
}

// Builds the opening table tag once, with the namespace and the file name as the schemaLocation
// pair. Mode 2 points to the .xsd document beside it; otherwise the name ends in .xml, and the
// embedded schema's head is added so that startSchema can write both in one go.
int XPstOrvanePersist::buildSchemaLocationText()
{
    KoString base;
    if (targetBaseName(&base) != 0 || base.concat(mode == 2 ? ".xsd" : ".xml") != 0)
        return 1;
    KoString& t = schemaLocation;
    t.length = 0;
    int rc = 0;
    // After the first failure the remaining pieces are skipped and that result is kept.
    auto put = [&](const char* text) { rc = rc != 0 ? rc : t.concat(text); };
    if (mode == 2) {
        put("<table xmlns =\"" KO_RS_URI "\"\n");
        put("xmlns:xsi=\"" KO_XSI_URI "\"\n");
        put("xsi:schemaLocation=\"" KO_RS_URI " ");
    } else {
        put("<table xmlns=\"" KO_XSD_URI "\"\n");
        put("       xmlns:xsi=\"" KO_XSI_URI "\"\n");
        put("       xmlns:rs =\"" KO_RS_URI "\"\n");
        put("       targetNamespace=\"" KO_RS_URI "\"\n");
        put("       xsi:schemaLocation=\"" KO_RS_URI " ");
    }
    // The file name stands inside a quoted attribute, so a quote or ampersand in it would break
    // the tag if it were not escaped.
    rc = rc != 0 ? rc : xmlAppendEscaped(&t, base.data, base.length);
    put("\">\n");
    if (mode != 2)
        put(kEmbeddedSchemaHead);
    return rc;
}

// For terminated constants only; schemaLocation is written with its own stored length instead.
int XPstOrvanePersist::writeText(int file, const char* text) { return setTagData(file, text, std::strlen(text)); }

// In mode 2 the schema is a document of its own and has a fixed head. Otherwise the table element
// has to be opened first, as the schema lies inside it.
int XPstOrvanePersist::startSchema(int file)
{
    if (mode == 2)
        return writeText(file, kSchemaDocumentHead);
    return setTagData(file, schemaLocation.data, schemaLocation.length);
}

int XPstOrvanePersist::endSchema(int file) { return writeText(file, mode == 2 ? kSchemaDocumentEnd : kEmbeddedSchemaEnd); }

// Mode 2 opens the table element here, at the top of the data document; otherwise it is already
// open from startSchema and only the data element follows.
int XPstOrvanePersist::startTable(int file)
{
    if (mode == 2)
        return setTagData(file, schemaLocation.data, schemaLocation.length);
    return writeText(file, kEmbeddedTableStart);
}

int XPstOrvanePersist::endTable(int file) { return writeText(file, mode == 2 ? kSeparateTableEnd : kEmbeddedTableEnd); }

// Rows and columns rely on endRow using the same tag name and indent as this call.
int XPstOrvanePersist::startRow(int file) { return startTag(file, "record", recordIndent, nullptr, 0, 1, 0); }

int XPstOrvanePersist::endRow(int file) { return endTag(file, "record", recordIndent, 1); }

// Chooses the declaration by SQL type. A type added here also needs a case in convertDataToString,
// or in scalarSize and formatScalar, or its values are refused later.
int XPstOrvanePersist::addSchemaColumn(int file, std::uint64_t column)
{
    switch (description(column).sqlType) {
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        // Long character columns get no length facet, unlike those handled by
        // addStringColumnSchema.
        return addSimpleColumnSchema(file, column, "string");
    case SQL_CHAR:
    case SQL_WCHAR:
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
        return addStringColumnSchema(file, column);
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return addNumericColumnSchema(file, column);
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
        return addIntColumnSchema(file, column);
    case SQL_BIT:
        return addSimpleColumnSchema(file, column, "boolean");
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL:
        return addRealColumnSchema(file, column);
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        return addDateTimeColumnSchema(file, column);
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return addBinaryColumnSchema(file, column);
    default:
        addError(XPST_MSG_NO_TYPE);
        return 0;
    }
}

// Declares a column whose type needs no facets. A nullable column gets minOccurs 0 because
// addColumn writes NULL by leaving the element out.
int XPstOrvanePersist::addSimpleColumnSchema(int file, std::uint64_t column, const char* type)
{
    const XPstNamedValue attributes[] = {
        {"name", elementName(column)},
        {"minOccurs", description(column).nullable != 0 ? "0" : "1"},
        {"type", type},
    };
    // The last argument is 1 and no endTag follows, so the element is complete;
    // addColumnSchemaStart passes 0 and leaves the closing to addColumnSchemaEnd.
    if (!startTag(file, "element", schemaIndent, attributes, 3, 1, 1)) {
        *addError(XPST_MSG_SCHEMA_ELEMENT) << description(column).name;
        return 0;
    }
    return 1;
}

// Opens element and simpleType for a column with facets. The caller adds the facets and then calls
// addColumnSchemaEnd. A failure is posted here, so callers return 0 without posting again.
int XPstOrvanePersist::addColumnSchemaStart(int file, std::uint64_t column, const char* base)
{
    const XPstNamedValue element[] = {
        {"name", elementName(column)},
        {"minOccurs", description(column).nullable != 0 ? "0" : "1"},
    };
    const XPstNamedValue simple[] = {{"base", base}};
    if (!startTag(file, "element", schemaIndent, element, 2, 1, 0) ||
        !startTag(file, "simpleType", schemaIndent + 4, simple, 1, 1, 0)) {
        *addError(XPST_MSG_SCHEMA_ELEMENT) << description(column).name;
        return 0;
    }
    return 1;
}

// Facets stand two levels inside the element: with a schemaIndent of 12 the simpleType is at 16
// and the facet at 20. Failures are left for the caller to post.
int XPstOrvanePersist::addFacet(int file, const char* facet, const char* value)
{
    const XPstNamedValue attributes[] = {{"value", value}};
    return startTag(file, facet, schemaIndent + 8, attributes, 1, 1, 1);
}

int XPstOrvanePersist::addColumnSchemaEnd(int file)
{
    // Closes in the reverse order of opening, with the same indents; the second tag is not tried
    // when the first fails.
    return endTag(file, "simpleType", schemaIndent + 4, 1) && endTag(file, "element", schemaIndent, 1);
}

int XPstOrvanePersist::addStringColumnSchema(int file, std::uint64_t column)
{
    const XML_PERSIST_COL_DESC& d = description(column);
    // Fixed-length types declare an exact length, which holds for CHAR values because
    // appendTextValue pads them; varying types declare only an upper limit.
    const char* facet = d.sqlType == SQL_CHAR || d.sqlType == SQL_WCHAR ? "length"
                        : d.sqlType == SQL_VARCHAR || d.sqlType == SQL_WVARCHAR ? "maxLength" : nullptr;
    if (facet == nullptr) {
        addError(XPST_MSG_NO_FACET);
        return 0;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(d.length));
    if (!addColumnSchemaStart(file, column, "string"))
        return 0;
    if (!addFacet(file, facet, number) || !addColumnSchemaEnd(file)) {
        *addError(XPST_MSG_SCHEMA_ELEMENT) << d.name;
        return 0;
    }
    return 1;
}

// Both facets come from the description: DECIMAL(10,2) gives precision 10 and scale 2. The length
// field plays no part for these types.
int XPstOrvanePersist::addNumericColumnSchema(int file, std::uint64_t column)
{
    const XML_PERSIST_COL_DESC& d = description(column);
    char precision[16];
    char scale[16];
    std::snprintf(precision, sizeof precision, "%u", static_cast<unsigned>(d.precision));
    std::snprintf(scale, sizeof scale, "%u", static_cast<unsigned>(d.scale));
    if (!addColumnSchemaStart(file, column, "decimal"))
        return 0;
    if (!addFacet(file, "precision", precision) || !addFacet(file, "scale", scale) || !addColumnSchemaEnd(file)) {
        *addError(XPST_MSG_SCHEMA_ELEMENT) << d.name;
        return 0;
    }
    return 1;
}

// The sign is part of the type name here, and formatInteger reads the same isUnsigned field, so
// the declared range and the written values agree.
int XPstOrvanePersist::addIntColumnSchema(int file, std::uint64_t column)
{
    const XML_PERSIST_COL_DESC& d = description(column);
    const bool u = d.isUnsigned != 0;
    const char* type = nullptr;
    switch (d.sqlType) {
    case SQL_INTEGER: type = u ? "unsignedInt" : "int"; break;
    case SQL_SMALLINT: type = u ? "unsignedShort" : "short"; break;
    case SQL_TINYINT: type = u ? "unsignedByte" : "byte"; break;
    case SQL_BIGINT: type = u ? "unsignedLong" : "long"; break;
    default:
        addError(XPST_MSG_NOT_INTEGER);
        return 0;
    }
    return addSimpleColumnSchema(file, column, type);
}

int XPstOrvanePersist::addRealColumnSchema(int file, std::uint64_t column)
{
    const int t = description(column).sqlType;
    if (t != SQL_FLOAT && t != SQL_DOUBLE && t != SQL_REAL) {
        addError(XPST_MSG_NOT_REAL);
        return 0;
    }
    // In ODBC, FLOAT is a double-precision type like DOUBLE; only REAL is single. formatScalar
    // makes the same split between 8 and 4 bytes.
    return addSimpleColumnSchema(file, column, t == SQL_REAL ? "float" : "double");
}

int XPstOrvanePersist::addDateTimeColumnSchema(int file, std::uint64_t column)
{
    switch (description(column).sqlType) {
    case SQL_TYPE_DATE: return addSimpleColumnSchema(file, column, "date");
    case SQL_TYPE_TIME: return addSimpleColumnSchema(file, column, "time");
    case SQL_TYPE_TIMESTAMP: return addSimpleColumnSchema(file, column, "timeInstant");
    default:
        addError(XPST_MSG_NOT_DATETIME);
        return 0;
    }
}

int XPstOrvanePersist::addBinaryColumnSchema(int file, std::uint64_t column)
{
    const XML_PERSIST_COL_DESC& d = description(column);
    // A null facet is valid for LONGVARBINARY, which then gets only the encoding. The check below
    // tells it apart from a type that is not binary.
    const char* facet = d.sqlType == SQL_BINARY ? "length" : d.sqlType == SQL_VARBINARY ? "maxLength" : nullptr;
    if (d.sqlType != SQL_BINARY && d.sqlType != SQL_VARBINARY && d.sqlType != SQL_LONGVARBINARY) {
        addError(XPST_MSG_NO_FACET);
        return 0;
    }
    char number[16];
    // Counts bytes, not hex digits: a BINARY(4) column declares 4 although its values have 8
    // digits.
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(d.length));
    if (!addColumnSchemaStart(file, column, "binary"))
        return 0;
    if (!addFacet(file, "encoding", "hex") || (facet != nullptr && !addFacet(file, facet, number)) ||
        !addColumnSchemaEnd(file)) {
        *addError(XPST_MSG_SCHEMA_ELEMENT) << d.name;
        return 0;
    }
    return 1;
}

namespace {

// Character and decimal values as escaped text; CHAR and WCHAR padded with
// blanks to the column's length.
int appendTextValue(const XML_PERSIST_COL_DESC& d, const unsigned char* bytes, KoSize size, KoString* out)
{
    // Measured on the value before escaping, so entities do not eat into the padding: "a&" in a
    // CHAR(5) column gets 3 blanks. The size test also keeps the unsigned subtraction from
    // wrapping.
    const KoSize pad =
        isCharType(d.sqlType) && (d.sqlType == SQL_CHAR || d.sqlType == SQL_WCHAR) && size < d.length
            ? d.length - size
            : 0;
    // Reserves escaped text and padding together, which is why the blanks below are added without
    // checking the result. The size leaves out what out already holds, so out must come in empty.
    if (out->ensure(size + 6 * xmlSpecialCount(bytes, size) + pad + 1) != 0 || xmlAppendEscaped(out, bytes, size) != 0) {
        addError(XPST_MSG_NO_MEMORY);
        return 1;
    }
    for (KoSize i = 0; i < pad; ++i)
        out->concat(static_cast<unsigned char>(' '));
    return 0;
}

// Binary values as hex digits.  A BINARY value shorter than its column is
// padded with zero digits; a longer one is written whole.
int appendHexValue(const XML_PERSIST_COL_DESC& d, const unsigned char* bytes, KoSize size, KoString* out)
{
    const KoSize digits = size * 2;
    // Example: the bytes 0A FF in a BINARY(4) column have 4 digits, padded is 8, and the result is
    // "0AFF0000".
    const KoSize padded =
        d.sqlType == SQL_BINARY && digits < 2 * static_cast<KoSize>(d.length) ? 2 * static_cast<KoSize>(d.length)
                                                                                : digits;
    // The digits are stored directly into the buffer, so all the room must be there first. Both
    // this size and the padding loop assume that out is empty on entry.
    if (out->ensure(padded + 1) != 0)
        return 1;
    for (KoSize i = 0; i < size; ++i) {
        // High half of the byte first, so 0x0A gives "0A".
        out->data[out->length++] = static_cast<unsigned char>(kHex[bytes[i] >> 4]);
        out->data[out->length++] = static_cast<unsigned char>(kHex[bytes[i] & 15]);
    }
    while (out->length < padded)
        out->data[out->length++] = '0';
    return 0;
}

// The bytes a stored value of a scalar type takes; 0 for a type this
// writer does not know.
KoSize scalarSize(int sqlType)
{
    switch (sqlType) {
    case SQL_TINYINT:
    case SQL_BIT:
        return 1;
    case SQL_SMALLINT:
        return 2;
    case SQL_INTEGER:
    case SQL_REAL:
        return 4;
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return 8;
    case SQL_TYPE_DATE:
        return sizeof(SQL_DATE_STRUCT);
    case SQL_TYPE_TIME:
        return sizeof(SQL_TIME_STRUCT);
    case SQL_TYPE_TIMESTAMP:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    default:
        return 0;
    }
}

// An integer value (signed or not by the column) as decimal text.
int formatInteger(int sqlType, bool u, const unsigned char* bytes, char* scalar, std::size_t size)
{
    switch (sqlType) {
    case SQL_INTEGER:
        if (u) {
            std::uint32_t v;
            std::memcpy(&v, bytes, 4);
            // The cast makes the argument fit %lu whatever type the platform uses for a 32-bit
            // integer.
            return std::snprintf(scalar, size, "%lu", static_cast<unsigned long>(v));
        } else {
            std::int32_t v;
            std::memcpy(&v, bytes, 4);
            return std::snprintf(scalar, size, "%ld", static_cast<long>(v));
        }
    case SQL_SMALLINT:
        if (u) {
            std::uint16_t v;
            std::memcpy(&v, bytes, 2);
            return std::snprintf(scalar, size, "%u", static_cast<unsigned>(v));
        } else {
            std::int16_t v;
            std::memcpy(&v, bytes, 2);
            return std::snprintf(scalar, size, "%d", static_cast<int>(v));
        }
    case SQL_TINYINT:
        return u ? std::snprintf(scalar, size, "%u", static_cast<unsigned>(bytes[0]))
                 : std::snprintf(scalar, size, "%d", static_cast<int>(static_cast<signed char>(bytes[0])));
    default:  // SQL_BIGINT
        if (u) {
            unsigned long long v;
            std::memcpy(&v, bytes, 8);
            return std::snprintf(scalar, size, "%llu", v);
        } else {
            long long v;
            std::memcpy(&v, bytes, 8);
            return std::snprintf(scalar, size, "%lld", v);
        }
    }
}

// A date, time or timestamp in the schema's forms (no fraction).
int formatDateTime(int sqlType, const unsigned char* bytes, char* scalar, std::size_t size)
{
    if (sqlType == SQL_TYPE_DATE) {
        SQL_DATE_STRUCT v;
        std::memcpy(&v, bytes, sizeof v);
        return std::snprintf(scalar, size, "%04d-%02d-%02d", static_cast<int>(v.year), static_cast<int>(v.month),
                             static_cast<int>(v.day));
    }
    if (sqlType == SQL_TYPE_TIME) {
        SQL_TIME_STRUCT v;
        std::memcpy(&v, bytes, sizeof v);
        return std::snprintf(scalar, size, "%02d:%02d:%02d", static_cast<int>(v.hour), static_cast<int>(v.minute),
                             static_cast<int>(v.second));
    }
    SQL_TIMESTAMP_STRUCT v;
    std::memcpy(&v, bytes, sizeof v);
    return std::snprintf(scalar, size, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(v.year),
                         static_cast<int>(v.month), static_cast<int>(v.day), static_cast<int>(v.hour),
                         static_cast<int>(v.minute), static_cast<int>(v.second));
}

// A scalar value of scalarSize() bytes as text; its length, or -1.
int formatScalar(const XML_PERSIST_COL_DESC& d, const unsigned char* bytes, char* scalar, std::size_t size)
{
    switch (d.sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
        return formatInteger(d.sqlType, d.isUnsigned != 0, bytes, scalar, size);
    case SQL_BIT:
        return std::snprintf(scalar, size, "%s", bytes[0] != 0 ? "true" : "false");
    case SQL_REAL: {
        float v;
        std::memcpy(&v, bytes, 4);
        return convertFloat(scalar, static_cast<int>(size), static_cast<double>(v), 1);
    }
    case SQL_FLOAT:
    case SQL_DOUBLE: {
        double v;
        std::memcpy(&v, bytes, 8);
        return convertFloat(scalar, static_cast<int>(size), v, 0);
    }
    default:
        return formatDateTime(d.sqlType, bytes, scalar, size);
    }
}

} // namespace

// Appends the text form of one value that is not NULL. Character, decimal and binary values may
// have any length and are handled first; the remaining types have a fixed size that is checked
// before reading. out must be empty on entry, as the padding counts from its start.
int XPstOrvanePersist::convertDataToString(std::uint64_t column, const unsigned char* bytes, std::int64_t length,
                                           KoString* out)
{
    const XML_PERSIST_COL_DESC& d = description(column);
    const KoSize size = length > 0 ? static_cast<KoSize>(length) : 0;
    switch (d.sqlType) {
    case SQL_CHAR:
    case SQL_WCHAR:
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return appendTextValue(d, bytes, size, out);
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return appendHexValue(d, bytes, size, out);
    default:
        break;
    }
    const KoSize wanted = scalarSize(d.sqlType);
    if (wanted == 0) {
        addError(XPST_MSG_NO_TYPE);
        return 1;
    }
    // A longer value is accepted and its extra bytes are ignored; a shorter one is refused before
    // anything is copied.
    if (size < wanted || bytes == nullptr) {
        *addError(XPST_MSG_COLUMN_CONTENT) << d.name;  // a stored value too short for its type
        return 1;
    }
    char scalar[32];
    const int n = formatScalar(d, bytes, scalar, sizeof scalar);
    // The length has to be passed along because convertFloat leaves its text without a terminator.
    if (n < 0 || out->concat(reinterpret_cast<const unsigned char*>(scalar), static_cast<KoSize>(n)) != 0)
        return 1;
    return 0;
}

// Writes one value as an element on a line of its own. Returns 1 also for a NULL that is left out,
// so the caller goes on with the next column.
int XPstOrvanePersist::addColumn(int file, std::uint64_t column, const unsigned char* bytes, std::int64_t length)
{
    const XML_PERSIST_COL_DESC& d = description(column);
    // A negative length stands for NULL. A nullable column then gets no element at all, matching
    // its minOccurs of 0; a column declared with minOccurs 1 cannot leave it out and is refused.
    if (length < 0) {
        if (d.nullable != 0)
            return 1;
        *addError(XPST_MSG_NULL_NOT_ALLOWED) << d.name;
        return 0;
    }
    KoString text;
    // Converted before any tag is written, so a value that cannot be converted leaves no open
    // element in the file.
    if (convertDataToString(column, bytes, length, &text) != 0)
        return 0;
    if (!startTag(file, elementName(column), columnIndent, nullptr, 0, 0, 0)) {
        *addError(XPST_MSG_COLUMN_START_TAG) << d.name;
        return 0;
    }
    // An empty value skips this step but still gets its two tags, which keeps an empty string
    // distinct from NULL.
    if (text.length > 0 && !setTagData(file, text.data, text.length)) {
        *addError(XPST_MSG_COLUMN_CONTENT) << d.name;
        return 0;
    }
    // Indent 0, because the end tag follows the value on the same line; blanks before it would
    // become part of the value.
    if (!endTag(file, elementName(column), 0, 1)) {
        *addError(XPST_MSG_COLUMN_END_TAG) << d.name;
        return 0;
    }
    return 1;
}
