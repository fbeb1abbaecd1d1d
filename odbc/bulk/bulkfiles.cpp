/*
 * Translates between numeric type codes and the keywords of a bulk description, derives the names
 * of description and LOB files, and writes the description as XML. Reading and writing keep
 * separate lists: a keyword is looked up in a table, a type is named by a switch, so a type to be
 * both read and written needs an entry in each. The writer goes through the columns in order,
 * chooses the attributes by type and stops at the first failed write, which can leave a partial
 * document in the stream. No state is kept between calls, and new texts belong to the caller.
 */
#include "odbc/bulk/bulkfiles.h"

#include <cstring>

#include "core/cpconv.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"
#include "platform/buffout.h"

namespace {

struct KeywordEntry {
    const char* keyword;
    int type;
};

// The keywords a description may give, each read in any case.
const KeywordEntry kReadKeywords[] = {
    {"BIT", -7}, {"BINARY", -2}, {"BIGINT", -25}, {"CHAR", 1}, {"DATE", 9}, {"DECIMAL", 3}, {"DATETIME", 11},
    {"DECFLOAT_16", 129}, {"DECFLOAT_34", 130}, {"DOUBLE_PRECISION", 8}, {"DATETIME_WITH_TZ", 131},
    {"GUID", -11}, {"INTEGER", -16}, {"INTERVAL_YEAR", 101}, {"INTERVAL_MONTH", 102}, {"INTERVAL_DAY", 103},
    {"INTERVAL_HOUR", 104}, {"INTERVAL_MINUTE", 105}, {"INTERVAL_SECOND", 106},
    {"INTERVAL_YEAR_TO_MONTH", 107}, {"INTERVAL_DAY_TO_HOUR", 108}, {"INTERVAL_DAY_TO_MINUTE", 109},
    {"INTERVAL_DAY_TO_SECOND", 110}, {"INTERVAL_HOUR_TO_MINUTE", 111}, {"INTERVAL_HOUR_TO_SECOND", 112},
    {"INTERVAL_MINUTE_TO_SECOND", 113}, {"LONGVARCHAR", -1}, {"XML_TEXT", 133}, {"LONGVARBINARY", -4},
    {"SMALLINT", -15}, {"SINGLE_PRECISION", 7}, {"TIME", 10}, {"TINYINT", -26}, {"UNICODE_CHAR", -8},
    {"UNICODE_VARCHAR", -9}, {"UNICODE_LONGVARCHAR", -10}, {"UNSIGNED_BIGINT", -27}, {"UNSIGNED_TINYINT", -28},
    {"UNSIGNED_INTEGER", -18}, {"UNSIGNED_SMALLINT", -17}, {"VARCHAR", 12}, {"VARBINARY", -3},
    {"XML_BINARY", 132}};

// Indexed by type - 101, so the order must follow the codes 101 to 113: type 107 reads entry 6,
// INTERVAL_YEAR_TO_MONTH.
const char* const kIntervalNames[] = {
    "INTERVAL_YEAR", "INTERVAL_MONTH", "INTERVAL_DAY", "INTERVAL_HOUR", "INTERVAL_MINUTE", "INTERVAL_SECOND",
    "INTERVAL_YEAR_TO_MONTH", "INTERVAL_DAY_TO_HOUR", "INTERVAL_DAY_TO_MINUTE", "INTERVAL_DAY_TO_SECOND",
    "INTERVAL_HOUR_TO_MINUTE", "INTERVAL_HOUR_TO_SECOND", "INTERVAL_MINUTE_TO_SECOND"};

// With showSign 0 both types of a pair share the plain name, so -28 and -26 both give "TINYINT";
// otherwise the type equal to unsignedType gets the unsigned text and the other the signed one.
const char* signedName(int type, int showSign, const char* plain, const char* withSign, const char* withoutSign,
                       int unsignedType)
{
    if (!showSign)
        return plain;
    return type == unsignedType ? withoutSign : withSign;
}

// Zero means success to the callers, which chain these calls with ||. The text must be terminated;
// the terminator itself is not written.
int put(std::FILE* stream, const char* text)
{
    return buffwrite(stream, text, 1, std::strlen(text));
}

int putNumber(std::FILE* stream, const char* name, long long value)
{
    // Room for the short attribute names passed here and a value of up to 20 characters. A much
    // longer name would be cut by snprintf and the closing quote lost.
    char piece[96];
    std::snprintf(piece, sizeof piece, " %s=\"%lld\"", name, value);
    return put(stream, piece);
}

// "IANA" and the number when the page has no export name.
int putCodePage(std::FILE* stream, const char* attribute, std::int64_t page)
{
    const char* name = ucnvIANAidToICUnameExport(page);
    char piece[128];
    if (name != nullptr)
        std::snprintf(piece, sizeof piece, " %s=\"", attribute);
    else
        std::snprintf(piece, sizeof piece, " %s=\"IANA%lld", attribute, static_cast<long long>(page));
    // Both forms leave the attribute value open: an export name follows escaped, the IANA form
    // already holds its digits, and the single quote mark at the end closes either one.
    if (put(stream, piece) != 0)
        return 1;
    if (name != nullptr && bulkWriteXmlEscaped(stream, name, std::strlen(name)) != 0)
        return 1;
    return put(stream, "\"");
}

// These types carry a length in the description as well as code pages; the long character types
// below carry code pages only.
bool isCharacterKind(int type) { return type == 1 || type == 12 || type == -8 || type == -9; }
bool isLongCharacter(int type) { return type == -1 || type == -10; }
// Times, timestamps and those intervals that end in seconds, for instance 110
// (INTERVAL_DAY_TO_SECOND); the other intervals get no scale.
bool hasScaleOnly(int type)
{
    return type == 10 || type == 92 || type == 11 || type == 93 || type == 106 || type == 110 || type == 112 ||
           type == 113 || type == 131;
}

} // namespace

// Several codes can share a name, so a type does not survive a round trip unchanged: 91 is written
// as "DATE" and bulkTypeFromKeyword reads that back as 9. The texts are constants and must not be
// freed.
const char* getTypeName(int type, int showSign)
{
    switch (type) {
    case 1: return "CHAR";
    case 2:
    case 3: return "DECIMAL";
    case 6:
    case 7: return "SINGLE_PRECISION";
    case 8: return "DOUBLE_PRECISION";
    case 9:
    case 91: return "DATE";
    case 10:
    case 92: return "TIME";
    case 11:
    case 93: return "DATETIME";
    case 12: return "VARCHAR";
    case 129: return "DECFLOAT_16";
    case 130: return "DECFLOAT_34";
    case 131: return "DATETIME_WITH_TZ";
    case 132: return "XML_BINARY";
    case 133: return "XML_TEXT";
    case -28:
    case -26: return signedName(type, showSign, "TINYINT", "SIGNED TINYINT", "UNSIGNED TINYINT", -28);
    case -27:
    case -25: return signedName(type, showSign, "BIGINT", "SIGNED BIGINT", "UNSIGNED BIGINT", -27);
    case -18:
    case -16: return signedName(type, showSign, "INTEGER", "SIGNED INTEGER", "UNSIGNED INTEGER", -18);
    case -17:
    case -15: return signedName(type, showSign, "SMALLINT", "SIGNED SMALLINT", "UNSIGNED SMALLINT", -17);
    case -11: return "GUID";
    case -10: return "UNICODE_LONGVARCHAR";
    case -9: return "UNICODE_VARCHAR";
    case -8: return "UNICODE_CHAR";
    case -7: return "BIT";
    case -4: return "LONGVARBINARY";
    case -3: return "VARBINARY";
    case -2: return "BINARY";
    case -1: return "LONGVARCHAR";
    default:
        if (type >= 101 && type <= 113)
            return kIntervalNames[type - 101];
        return "UNKNOWN";
    }
}

// Searches the table in order and stores into type only on a match, so the caller's value stays as
// it was when 0 is returned.
int bulkTypeFromKeyword(const KoWChar* text, KoSize length, int* type)
{
    for (const KeywordEntry& e : kReadKeywords) {
        // Equal lengths make this a match of the whole text, so "CHAR" is not found inside
        // "VARCHAR", and they keep the index below within the keyword.
        if (std::strlen(e.keyword) != length)
            continue;
        KoSize i = 0;
        for (; i < length; ++i) {
            KoWChar c = text[i];
            // Folds ASCII letters only, independent of the locale. The table must therefore stay
            // in upper case, or an entry could not match.
            if (c >= 'a' && c <= 'z')
                c = static_cast<KoWChar>(c - 'a' + 'A');
            if (c != static_cast<unsigned char>(e.keyword[i]))
                break;
        }
        if (i == length) {
            *type = e.type;
            return 1;
        }
    }
    return 0;
}

KoSize bulkBaseNameLength(const KoWChar* name, KoSize length)
{
    KoSize start = 0;
    for (KoSize i = 0; i < length; ++i)
        if (name[i] == '/')
            start = i + 1;
    // The search runs backwards and stops at the last "/", so a dot in a folder name does not
    // count: "a.b/data" keeps all 8 units, and "a.b/data.csv" gives 8 as well. A dot at index 0 is
    // no extension, so ".csv" gives 4.
    for (KoSize i = length; i > start; --i)
        if (name[i - 1] == '.')
            return i - 1 == 0 ? length : i - 1;
    return length;
}

KoSize bulkLobSuffix(std::uint64_t counter, char* out)
{
    int n;
    // Below one million the counter is padded to six digits; 1000000 gives "_01000000.lob". The
    // largest 64-bit counter makes 26 characters, which with the terminator stays within the 32
    // bytes.
    if (counter < 1000000)
        n = std::snprintf(out, 32, "_%06llu.lob", static_cast<unsigned long long>(counter));
    else
        n = std::snprintf(out, 32, "_0%llu.lob", static_cast<unsigned long long>(counter));
    return static_cast<KoSize>(n);
}

// Shared by the 8-bit and the wide overload. The name must be terminated, as its length is found
// by scanning for 0: "Sales.CSV" gives "Sales.xml" and "sales.txt" gives "sales.txt.xml".
template <typename Char>
static Char* deriveDescriptionName(const Char* data)
{
    KoSize length = 0;
    while (data[length] != 0)
        ++length;
    KoSize keep = length;
    // The length test comes first because the indexes below would wrap on a shorter name. Setting
    // bit 0x20 maps an ASCII capital to its small letter.
    if (length >= 4 && data[length - 4] == '.' && (data[length - 3] | 0x20) == 'c' &&
        (data[length - 2] | 0x20) == 's' && (data[length - 1] | 0x20) == 'v')
        keep = length - 4;
    Char* out = static_cast<Char*>(ramAlloc((keep + 5) * sizeof(Char)));
    if (out == nullptr)
        return nullptr;
    for (KoSize i = 0; i < keep; ++i)
        out[i] = data[i];
    const char ext[] = ".xml";
    // Five units, not four: the last one copied is the terminator of ext.
    for (KoSize i = 0; i < 5; ++i)
        out[keep + i] = static_cast<Char>(ext[i]);
    return out;
}

KoWChar* bulkDescriptionNameFor(const KoWChar* dataName) { return deriveDescriptionName(dataName); }
char* bulkDescriptionNameFor(const char* dataName) { return deriveDescriptionName(dataName); }

bool bulkLobNameIsPlain(const KoWChar* name, KoSize length)
{
    if (length == 0)
        return false;
    // A zero unit within the given length is refused too, because code that reads the name as
    // terminated text would stop there and see another name.
    for (KoSize i = 0; i < length; ++i)
        if (name[i] == '/' || name[i] == '\\' || name[i] == 0)
            return false;
    // The two dot names are compared by exact length, so ".lob" and "..." still pass.
    if (length == 1 && name[0] == '.')
        return false;
    if (length == 2 && name[0] == '.' && name[1] == '.')
        return false;
    return true;
}

// Writes unescaped stretches in one piece instead of byte by byte. For "a<b" it writes "a", then
// "&lt;", and the tail "b" after the loop. Bytes of multi-byte UTF-8 characters are 0x80 or above
// and match no case. The apostrophe is left as it is, so attribute values must stand in double
// quotes.
int bulkWriteXmlEscaped(std::FILE* stream, const char* text, KoSize length)
{
    KoSize from = 0;
    for (KoSize i = 0; i < length; ++i) {
        const char* reference = nullptr;
        switch (text[i]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '"': reference = "&quot;"; break;
        // This continues the for loop, so the lines below the switch run only for a character that
        // has a reference.
        default: continue;
        }
        if (i > from && buffwrite(stream, text + from, 1, i - from) != 0)
            return 1;
        if (put(stream, reference) != 0)
            return 1;
        from = i + 1;
    }
    if (length > from && buffwrite(stream, text + from, 1, length - from) != 0)
        return 1;
    return 0;
}

int writeBulkDescription(std::FILE* stream, const char* codePageName, const BulkDescColumn* columns, KoSize count)
{
    if (put(stream, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<table codepage=\"") != 0 ||
        bulkWriteXmlEscaped(stream, codePageName, std::strlen(codePageName)) != 0 ||
        put(stream, "\" xsi:noNamespaceSchemaLocation=\"http://www.tessaline.com/ns/bulk/BulkData.xsd\""
                    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n  <row>\n") != 0)
        return 1;
    for (KoSize i = 0; i < count; ++i) {
        const BulkDescColumn& c = columns[i];
        if (put(stream, "    <column datatype=\"") != 0 || put(stream, getTypeName(c.type, 0)) != 0 ||
            put(stream, "\"") != 0)
            return 1;
        // Carries the first failure through the choice of attributes: once it is not 0 the later
        // writes are skipped and the function returns 1 below.
        int rc = 0;
        if (c.type == -2 || c.type == -3) {
            rc = putNumber(stream, "length", static_cast<long long>(c.length));
        } else if (isCharacterKind(c.type) || isLongCharacter(c.type)) {
            if (isCharacterKind(c.type))
                rc = putNumber(stream, "length", static_cast<long long>(c.length));
            if (rc == 0)
                rc = putCodePage(stream, "sourcecodepage", c.sourceCodePage);
            if (rc == 0 && c.externalCodePage != c.sourceCodePage)
                rc = putCodePage(stream, "externalfilecodepage", c.externalCodePage);
        } else if (c.type == 2 || c.type == 3) {
            // DECIMAL needs both numbers: precision 10 and scale 2 give precision="10" scale="2".
            rc = putNumber(stream, "precision", static_cast<long long>(c.precision));
            if (rc == 0)
                rc = putNumber(stream, "scale", c.scale);
        } else if (hasScaleOnly(c.type)) {
            rc = putNumber(stream, "scale", c.scale);
        }
        // Any value other than 0 and 1 writes no attribute, which leaves the nullability open to
        // the reader.
        if (rc == 0 && c.nullable == 1)
            rc = put(stream, " nullable=\"true\"");
        else if (rc == 0 && c.nullable == 0)
            rc = put(stream, " nullable=\"false\"");
        if (rc != 0 || put(stream, ">") != 0 || bulkWriteXmlEscaped(stream, c.name, c.nameLength) != 0 ||
            put(stream, "</column>\n") != 0)
            return 1;
    }
    return put(stream, "  </row>\n</table>\n");
}

KoWChar* bulkWidenUtf8(const char* text)
{
    const KoSize bytes = std::strlen(text);
    // UTF-16 never needs more units than UTF-8 needs bytes (a four-byte character becomes two
    // units), so the byte count plus a terminator is enough.
    KoWChar* out = static_cast<KoWChar*>(ramAlloc((bytes + 1) * sizeof(KoWChar)));
    if (out == nullptr)
        return nullptr;
    long units = 0;
    if (nyUTF8ToUTF16(reinterpret_cast<unsigned short*>(out), static_cast<long>(bytes + 1),
                      reinterpret_cast<const unsigned char*>(text), static_cast<long>(bytes), &units, 0) !=
        KO_CONVERT_OK) {
        ramFreeC(out);
        addError(KO_MSG_CONVERSION_FAILED);
        return nullptr;
    }
    out[units] = 0;
    return out;
}

int bulkUtf8Slot(const KoWChar* slot, KoStringW& out)
{
    if (slot == nullptr)
        return 0;
    // The pointer is typed as wide text but the memory holds bytes, so the length is counted in
    // bytes up to the first zero byte.
    const auto* bytes = reinterpret_cast<const unsigned char*>(slot);
    return out.initialize(bytes, std::strlen(reinterpret_cast<const char*>(bytes)), static_cast<long>(KO_PAGE_UTF8));
}
