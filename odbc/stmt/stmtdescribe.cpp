// The shape of a result: SQLNumResultCols, SQLDescribeColW and
// SQLColAttributeW answered from the IRD, precision and scale settled after
// a describe; further results and row counts.
#include <cstdint>
#include <cstring>

#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/conn/workarounds.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// The three long types whose size applyLongDataLimit replaces by the limit itself. Every other
// type, graphic types included, keeps its own size there.
bool isWideLongOrLong(SQLSMALLINT t)
{
    return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY;
}

// The codes -97 to -95 are outside koIsCharOrBinaryType, so code that should treat them as
// character data has to ask for them separately, usually together with
// execCaps.graphicAsCharacter.
bool isGraphic(SQLSMALLINT t) { return t >= -97 && t <= -95; }

// Whether an option was given at all (absent thresholds compare as none).
bool optionGiven(const BaseConnection* c, KoOptionId id) { return c->optionSource(id) != KO_SRC_NONE; }

// The LongDataDescriptorLimit rule for fields 6, 1003 and 1013.
SQLLEN applyLongDataLimit(const BaseConnection* c, SQLSMALLINT type, SQLUSMALLINT field, SQLLEN v)
{
    // Without the option the size passes through untouched, so the limit costs nothing for
    // connections that never set it.
    if (!optionGiven(c, OPT_LongDataDescriptorLimit))
        return v;
    // The smallest 64-bit value has no positive counterpart, so it is turned away before the
    // negation below, which would overflow.
    const std::int64_t limit = c->optionNumber(OPT_LongDataDescriptorLimit);
    if (limit == INT64_MIN)
        return v;
    const std::int64_t magnitude = limit < 0 ? -limit : limit;
    // The limit only ever lowers a size. A negative v, such as the -4 that SQL_DESC_LENGTH may
    // pass in, also leaves here unchanged, because the magnitude is never below zero.
    if (magnitude >= v)
        return v;
    // With a limit of 1000 and v = 65534, 1000 is below 32767 and the answer is 1000 + 1000 =
    // 2000. A limit of -1000 gives -1000 + 1000 = 0. A limit between half of v and v changes
    // nothing, since its double would not be smaller.
    if ((type == SQL_LONGVARBINARY && field == SQL_DESC_DISPLAY_SIZE) ||
        (type == SQL_WLONGVARCHAR && field == SQL_DESC_OCTET_LENGTH)) {
        // Twice the limit for values that take two units per character.
        if (magnitude < v / 2)
            return static_cast<SQLLEN>(limit + magnitude);
        return v;
    }
    // A negative limit describes the long column with size 0; a positive one is reported as it
    // stands.
    if (isWideLongOrLong(type))
        return limit < 0 ? 0 : static_cast<SQLLEN>(limit);
    return v;
}

// Counts 16-bit units up to the terminator, not characters: a surrogate pair counts as two. A null
// pointer counts as 0, so callers use a result of 0 to mean either a missing or an empty name.
long unitsOf(const KoWChar* text)
{
    long n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    return n;
}

// "C" and the column number, for nameless columns under workaround 0x40.
void inventName(SQLUSMALLINT column, KoWChar out[8])
{
    // Digits come out lowest first and are copied back in reverse: column 12 is stored as '2', '1'
    // and written as C12. The largest 16-bit column number has five digits, so 'C', the digits and
    // the terminator take at most 7 of the 8 units.
    char digits[8];
    int n = 0;
    unsigned v = column;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 6);
    int k = 0;
    out[k++] = 'C';
    while (n > 0)
        out[k++] = static_cast<KoWChar>(digits[--n]);
    out[k] = 0;
}

// Text into a UTF-16 buffer of byteSize bytes with a two-byte terminator;
// *bytesOut the full length in bytes.  Warning 01004 when cut.
void putTextBytes(const KoWChar* text, SQLPOINTER buffer, SQLLEN byteSize, SQLLEN* bytesOut)
{
    const long units = unitsOf(text);
    const SQLLEN full = static_cast<SQLLEN>(units) * 2;
    if (bytesOut != nullptr)
        *bytesOut = full;
    // With no buffer only the length is reported and no warning is raised, so an application can
    // ask for the size first.
    if (buffer == nullptr)
        return;
    auto* out = static_cast<unsigned char*>(buffer);
    // The terminator must fit too: four units need 8 + 2 = 10 bytes. The copy is skipped for a
    // length of 0 because text may then be null.
    if (full + 2 <= byteSize) {
        if (full != 0)
            std::memcpy(out, text, static_cast<size_t>(full));
        out[full] = 0;
        out[full + 1] = 0;
        return;
    }
    addOdbcWarning(ODBC_01004);
    // There is no room for a whole terminator. One byte is cleared, and with zero bytes nothing is
    // written, but the warning has been raised and *bytesOut already holds the full length.
    if (byteSize < 2) {
        if (byteSize == 1)
            out[0] = 0;
        return;
    }
    // Two bytes are kept for the terminator and the rest is rounded down to whole units. A buffer
    // of 9 bytes gives 9 - 2 = 7, rounded to 6, so three units are copied.
    SQLLEN n = (byteSize - 2) & ~static_cast<SQLLEN>(1);
    // Never leave half of a surrogate pair at the end.
    if (n >= 2) {
        const KoWChar last = text[n / 2 - 1];
        if (last >= 0xD800 && last <= 0xDBFF)
            n -= 2;
    }
    if (n != 0)
        std::memcpy(out, text, static_cast<size_t>(n));
    out[n] = 0;
    out[n + 1] = 0;
}

// The arguments of a call that an asynchronous describe interrupted, kept
// on the resume stack for the call that continues it (last pushed, first
// popped: restore reads them back in the order they were saved).
template <size_t N>
int saveArguments(BaseStatement* s, const KoSize (&words)[N])
{
    // A failed push returns 1 at once and leaves the words pushed so far on the stack; callers
    // turn this into SQL_ERROR.
    for (KoSize w : words)
        if (s->pushResume(w) != 0)
            return 1;
    return 0;
}

// Pops from the last index down to the first, so words[i] gets back what saveArguments pushed from
// index i. Both sides must use the same number and order of words; changing the argument list of
// one call means changing its save and its restore together.
template <size_t N>
int restoreArguments(BaseStatement* s, KoSize (&words)[N])
{
    for (size_t i = N; i-- > 0;)
        if (s->popResume(&words[i]) != 0)
            return 1;
    return 0;
}

// Pointers travel through the resume stack as integers. Only the address is kept, so the
// application's buffers must still exist when the call is continued.
template <class T>
KoSize word(T* p)
{
    return static_cast<KoSize>(reinterpret_cast<std::uintptr_t>(p));
}

template <class T>
T* pointer(KoSize w)
{
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(w));
}

}  // namespace

// Decides whether a column's size is read from length or from precision, and whether its scale is
// cleared. Type 0 counts as character data, while the graphic codes -97 to -95 do not.
bool koIsCharOrBinaryType(SQLSMALLINT t)
{
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case 0:
        return true;
    default:
        return false;
    }
}

// Gives the length in bytes for a type. Character, binary and graphic types keep the given length,
// fixed types have a constant, and a type not listed here gets the fallback.
std::int64_t deduceLength(SQLSMALLINT type, std::int64_t length, SQLSMALLINT scale, std::int64_t fallback)
{
    switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case -95:
    case -96:
    case -97:
    case -150:
        return length;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        // A fallback other than 0 wins over the computed width. Otherwise room is added for a sign
        // and, with a positive scale, a decimal point: length 10 with scale 2 gives 12, with scale
        // 0 gives 11. A negative scale adds trailing zeros, so scale -3 gives 10 + 3 + 1 = 14.
        if (fallback != 0)
            return fallback;
        return scale > 0 ? length + 2 : length - scale + 1;
    case SQL_INTEGER:
    case SQL_REAL:
        return 4;
    case SQL_SMALLINT:
        return 2;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_BIGINT:
        return 8;
    case SQL_TINYINT:
    case SQL_BIT:
        return 1;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
        return 6;
    case SQL_TYPE_TIMESTAMP:
        return 16;
    default:
        // Codes 101 to 113 are the ODBC interval types, which all share one structure size.
        if (type >= 101 && type <= 113)
            return 28;
        return fallback;
    }
}

// Integers have scale 0 whatever was passed in. Character, binary, approximate and date types
// answer 32767 in place of a scale, and the remaining types, among them decimals, times and
// timestamps, keep the scale they came with.
SQLSMALLINT deduceScale(SQLSMALLINT type, SQLSMALLINT scale)
{
    switch (type) {
    case SQL_CHAR:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_VARCHAR:
    case SQL_TYPE_DATE:
        return 32767;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIGINT:
    case SQL_TINYINT:
    case SQL_BIT:
        return 0;
    default:
        // The two ranges hold the long and binary types (-1 to -4) and the wide character types
        // with the GUID (-8 to -11).
        if ((type <= -1 && type >= -4) || (type <= -8 && type >= -11) || isGraphic(type))
            return 32767;
        return scale;
    }
}

// Exact numbers count in decimal digits. For approximate types the radix has to match the unit of
// the precision: 2 goes with 53 bits for a double, 10 with 15 digits. Unlike deduceScale, times
// and timestamps get 32767 here as well.
SQLSMALLINT deduceRadix(SQLSMALLINT type, SQLSMALLINT radix, int binaryPrecision)
{
    switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIGINT:
    case SQL_TINYINT:
    case SQL_BIT:
        return 10;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return binaryPrecision != 0 ? 2 : 10;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        return 32767;
    default:
        if ((type <= -1 && type >= -4) || (type <= -8 && type >= -11) || isGraphic(type))
            return 32767;
        return radix;
    }
}

// Takes the column count from the IRD. A positioned statement has no result columns, whatever the
// IRD holds, and a missing IRD or a negative count also gives 0.
int BaseStatement::baseCalcNumResultCols()
{
    if (prep_.sqlPositioned != 0) {
        prep_.numResultCols = 0;
    } else {
        const std::int32_t count = ird != nullptr ? ird->getCount() : 0;
        prep_.numResultCols = static_cast<std::uint16_t>(count > 0 ? count : 0);
    }
    // The count has to be stored before describeLongTypes runs, because that walks the records up
    // to numResultCols. The flag keeps getNumResultCols from describing the same result again.
    describeFlags |= KO_DESCR_DESCRIBED;
    describeLongTypes();
    return 0;
}

// Records a result whose column count the caller already knows, without asking the IRD for it. It
// does not settle precision and scale, and because it sets the described flag getNumResultCols
// will not do so later; odbcMoreResults calls calcPrecisionAndScale itself for this reason.
void BaseStatement::resultDescribed(std::uint16_t count)
{
    cursor_.nextRowReady = false;
    prep_.numResultCols = count;
    describeFlags |= KO_DESCR_DESCRIBED;
    describeLongTypes();
}

void BaseStatement::describeLongTypes()
{
    if (ird == nullptr || connection == nullptr)
        return;
    // Hidden columns are included, since numResultCols counts them too. The walk ends at the first
    // missing record.
    for (std::uint32_t c = 1; c <= prep_.numResultCols; ++c) {
        auto* rec = static_cast<BaseIRDRecord*>(ird->getRecord(c));
        if (rec == nullptr)
            break;
        describeLongColumn(rec);
    }
}

// Lets the connection change the described type and size of a variable or long character column.
// It alters the record itself, so it has to run before calcPrecisionAndScale and before the
// describing calls, which all read the type from there.
void BaseStatement::describeLongColumn(BaseIRDRecord* rec)
{
    const SQLSMALLINT was = rec->type;
    if (connection == nullptr ||
        (was != SQL_VARCHAR && was != SQL_WVARCHAR && was != SQL_LONGVARCHAR && was != SQL_WLONGVARCHAR))
        return;
    // The length is used when there is one, otherwise the precision, with a negative precision
    // taken as 0 so that it does not become a huge unsigned size.
    std::uint64_t size = rec->length != 0 ? static_cast<std::uint64_t>(rec->length)
                                          : static_cast<std::uint64_t>(rec->precision < 0 ? 0 : rec->precision);
    const std::uint64_t before = size;
    std::int64_t octets = static_cast<std::int64_t>(rec->octetLength);
    SQLSMALLINT t = was;
    connection->describedForm(&t, &size, &octets);
    // The record's own type and size, read by every describing call; the
    // values are read as the data source sends them whatever the type says.
    if (t != was) {
        rec->type = t;
        rec->conciseType = t;
    }
    // Written back only on a change. A record with length 0 and precision 50 starts with size 50;
    // if that comes back as 50, its length stays 0 and readers go on using the precision. The
    // octet length is stored only together with a changed size.
    if (size != before) {
        rec->length = static_cast<SQLLEN>(size);
        rec->octetLength = static_cast<SQLLEN>(octets);
    }
}

// Describes the result on first use and returns the number of columns the application may see. A
// return of 0 does not yet mean there is a count: callers must check resumePending() before they
// use *count, which is left unwritten while the describe is still running.
int BaseStatement::getNumResultCols(SQLSMALLINT* count)
{
    if ((describeFlags & KO_DESCR_DESCRIBED) == 0) {
        if (hooks->calcNumResultCols() != 0)
            return 1;
        // The describe goes on asynchronously: no count yet.
        if (resumePending())
            return 0;
        // Runs once per describe, after the record types are final, because precision and scale
        // are chosen by type.
        calcPrecisionAndScale();
    }
    // The count is a signed 16-bit value: a wider result shows its first
    // 32767 columns here; the others are still reached by number.
    const int visible = static_cast<int>(prep_.numResultCols) - static_cast<int>(prep_.hiddenColumns);
    *count = static_cast<SQLSMALLINT>(visible > 32767 ? 32767 : visible > 0 ? visible : 0);
    return 0;
}

// Overwrites precision and scale for types whose values follow from the type alone. Decimals,
// times and timestamps keep what the data source described, as their precision or scale differs
// from column to column.
void BaseStatement::calcPrecisionAndScale()
{
    // An absent option counts as switched on: approximate types are then given in bits, 24 and 53,
    // and only an explicit 0 selects decimal digits, 7 and 15.
    const bool binaryPrecision = connection->optionSource(OPT_REPORTBINARYPRECISION) == KO_SRC_NONE ||
                                 connection->optionNumber(OPT_REPORTBINARYPRECISION) != 0;
    for (std::uint32_t c = 1; c <= prep_.numResultCols; ++c) {
        BaseRecord* rec = ird->getRecord(c);
        if (rec == nullptr)
            break;
        switch (rec->type) {
        case SQL_INTEGER:
        case SQL_TYPE_DATE:
            rec->precision = 10;
            rec->scale = 0;
            break;
        case SQL_SMALLINT:
            rec->precision = 5;
            rec->scale = 0;
            break;
        case SQL_TINYINT:
            rec->precision = 3;
            rec->scale = 0;
            break;
        case SQL_BIGINT:
            // The largest unsigned 64-bit value has 20 decimal digits, the largest signed one 19.
            rec->precision = (rec->attributeFlags & KO_REC_UNSIGNED) != 0 ? 20 : 19;
            rec->scale = 0;
            break;
        case SQL_BIT:
            rec->precision = 1;
            rec->scale = 0;
            break;
        case SQL_REAL:
            rec->precision = binaryPrecision ? 24 : 7;
            rec->scale = 0;
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            rec->precision = binaryPrecision ? 53 : 15;
            rec->scale = 0;
            break;
        case SQL_GUID:
            // The length of a GUID written as text: 32 hexadecimal digits and 4 hyphens.
            rec->precision = 36;
            rec->scale = 0;
            break;
        default:
            if (koIsCharOrBinaryType(rec->type))
                rec->scale = 0;
            else if (isGraphic(rec->type) && execCaps.graphicAsCharacter != 0)
                rec->scale = 0;
            break;
        }
    }
}

SQLRETURN BaseStatement::odbcNumResultCols(SQLSMALLINT* count)
{
    if (standardEntrance(SQL_API_SQLNUMRESULTCOLS) != 0 || checkStateFor(SQL_API_SQLNUMRESULTCOLS) != 0)
        return standardExit(SQL_ERROR);
    // This call continues an earlier one, so the pointer saved then replaces the one passed now.
    // The arguments were pushed after the describe had returned, which puts them on top; they must
    // be popped before the describe is entered again.
    if (resumePending()) {
        KoSize saved[1] = {};
        if (restoreArguments(this, saved) != 0)
            return standardExit(SQL_ERROR);
        count = pointer<SQLSMALLINT>(saved[0]);
    }
    // Without a place for the count the call succeeds and does not start a describe. A null
    // pointer is therefore never saved for a later call.
    if (count == nullptr)
        return standardExit(SQL_SUCCESS);
    SQLSMALLINT n = 0;
    if (getNumResultCols(&n) != 0)
        return standardExit(SQL_ERROR);
    // Checked before *count is written, so the application's variable stays untouched until the
    // describe has finished. The restored pointer is pushed again each time the describe is still
    // not done.
    if (resumePending()) {
        const KoSize keep[1] = {word(count)};
        return standardExit(saveArguments(this, keep) != 0 ? SQL_ERROR : SQL_STILL_EXECUTING);
    }
    *count = n;
    return standardExit(SQL_SUCCESS);
}

// Size and type as described to the application, thresholds applied.
int BaseStatement::describeColumnSize(BaseIRDRecord* rec, SQLSMALLINT* type, SQLULEN* size)
{
    SQLSMALLINT t = rec->type;
    SQLULEN s = 0;
    // Character and binary sizes come from the length, falling back to the precision when the
    // length is 0, which mirrors how describeLongColumn reads the size. All other types, graphic
    // ones included, report the precision.
    if (koIsCharOrBinaryType(t))
        s = rec->length != 0 ? static_cast<SQLULEN>(rec->length) : static_cast<SQLULEN>(rec->precision);
    else
        s = static_cast<SQLULEN>(rec->precision);
    // Type and size are the record's: the thresholds and minimum sizes were
    // applied when the result was described.
    *type = t;
    *size = s;
    return 0;
}

SQLRETURN BaseStatement::odbcDescribeColW(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                          SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                                          SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    if (standardEntrance(SQL_API_SQLDESCRIBECOL) != 0 || checkStateFor(SQL_API_SQLDESCRIBECOL) != 0)
        return standardExit(SQL_ERROR);
    if (resumePending()) {
        KoSize saved[8] = {};
        if (restoreArguments(this, saved) != 0)
            return standardExit(SQL_ERROR);
        // The indexes follow the order of the keep array further down; both must change together.
        column = static_cast<SQLUSMALLINT>(saved[0]);
        name = pointer<SQLWCHAR>(saved[1]);
        bufferLength = static_cast<SQLSMALLINT>(saved[2]);
        nameLength = pointer<SQLSMALLINT>(saved[3]);
        dataType = pointer<SQLSMALLINT>(saved[4]);
        columnSize = pointer<SQLULEN>(saved[5]);
        digits = pointer<SQLSMALLINT>(saved[6]);
        nullable = pointer<SQLSMALLINT>(saved[7]);
    }
    // Tested after the restore, so a continued call is judged by the buffer length of the call
    // that began it.
    if (bufferLength < 0) {
        addOdbcError(ODBC_HY090);
        return standardExit(SQL_ERROR);
    }
    SQLSMALLINT visible = 0;
    BaseIRDRecord* rec = nullptr;
    if (describedColumn(column, false, &visible, &rec) != 0)
        return standardExit(SQL_ERROR);
    // While the describe is pending describedColumn returns 0 with rec still null, so this has to
    // come before the first use of rec.
    if (resumePending()) {
        const KoSize keep[8] = {column,           word(name),     static_cast<KoSize>(bufferLength),
                                word(nameLength), word(dataType), word(columnSize),
                                word(digits),     word(nullable)};
        return standardExit(saveArguments(this, keep) != 0 ? SQL_ERROR : SQL_STILL_EXECUTING);
    }
    const KoWChar empty[1] = {0};
    KoWChar invented[8];
    const KoWChar* text = rec->name != nullptr ? rec->name : empty;
    // A name is invented only if both the column name and the base column name are empty. With
    // only a base column name present the name is returned empty here, whereas SQL_DESC_NAME in
    // colAttributeText would answer with the base name.
    if ((connection->settings().workarounds & KO_WA1_INVENT_COLUMN_NAMES) != 0 && unitsOf(rec->baseColumnName) == 0 && unitsOf(rec->name) == 0) {
        inventName(column, invented);
        text = invented;
    }
    SQLLEN bytes = 0;
    // The buffer length of this call counts characters, while putTextBytes works in bytes, hence
    // the doubling here and the halving of the returned length.
    putTextBytes(text, name, static_cast<SQLLEN>(bufferLength) * 2, &bytes);
    if (nameLength != nullptr)
        *nameLength = static_cast<SQLSMALLINT>(bytes / 2);
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    describeColumnSize(rec, &type, &size);
    // An ODBC 2 application expects the older date and time codes: 91, 92 and 93 become 9, 10 and
    // 11.
    if (connection->diagOdbc2Environment() && type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP)
        type = static_cast<SQLSMALLINT>(type - 82);
    if (dataType != nullptr)
        *dataType = type;
    if (columnSize != nullptr)
        *columnSize = size;
    if (nullable != nullptr)
        *nullable = rec->nullable;
    // Tests the record's type and not the local one, which may just have been changed to its ODBC
    // 2 code and would no longer match SQL_TYPE_TIMESTAMP. A negative timestamp scale is reported
    // as 0.
    if (digits != nullptr)
        *digits = (rec->type == SQL_TYPE_TIMESTAMP && rec->scale < 0) ? 0 : rec->scale;
    return standardExit(SQL_SUCCESS);
}

SQLRETURN BaseStatement::odbcColAttributeW(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charAttr,
                                           SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numAttr)
{
    if (standardEntrance(SQL_API_SQLCOLATTRIBUTE) != 0 || checkStateFor(SQL_API_SQLCOLATTRIBUTE) != 0)
        return standardExit(SQL_ERROR);
    if (resumePending()) {
        KoSize saved[6] = {};
        if (restoreArguments(this, saved) != 0)
            return standardExit(SQL_ERROR);
        column = static_cast<SQLUSMALLINT>(saved[0]);
        field = static_cast<SQLUSMALLINT>(saved[1]);
        charAttr = pointer<void>(saved[2]);
        bufferLength = static_cast<SQLSMALLINT>(saved[3]);
        stringLength = pointer<SQLSMALLINT>(saved[4]);
        numAttr = pointer<SQLLEN>(saved[5]);
    }
    SQLSMALLINT visible = 0;
    BaseIRDRecord* rec = nullptr;
    // For SQL_DESC_COUNT the column number is not checked and rec stays null, so that field must
    // be answered before anything reads the record.
    if (describedColumn(column, field == SQL_DESC_COUNT, &visible, &rec) != 0)
        return standardExit(SQL_ERROR);
    if (resumePending()) {
        const KoSize keep[6] = {column, field, word(charAttr), static_cast<KoSize>(bufferLength), word(stringLength),
                                word(numAttr)};
        return standardExit(saveArguments(this, keep) != 0 ? SQL_ERROR : SQL_STILL_EXECUTING);
    }
    if (field == SQL_DESC_COUNT) {
        if (numAttr != nullptr)
            *numAttr = visible;
        return standardExit(SQL_SUCCESS);
    }
    const KoWChar empty[1] = {0};
    const KoWChar* text = nullptr;
    SQLLEN number = 0;
    // These buffers live here because text may point into them after colAttributeText has
    // returned. The invented name needs the 8 units that inventName expects.
    KoWChar invented[8];
    KoWChar typeText[KO_LOCAL_TYPE_NAME_UNITS + 1];
    const bool isText = colAttributeText(rec, column, field, invented, typeText, &text);
    // A field is tried as text, then as a number, and only one that neither knows goes to the
    // driver's hook. The hook fills the application's buffer itself, so nothing is copied
    // afterwards.
    if (!isText && !colAttributeNumber(rec, column, field, &number)) {
        SQLINTEGER length32 = 0;
        if (hooks->nonStdColAttributes(static_cast<SQLSMALLINT>(column), static_cast<SQLSMALLINT>(field), charAttr,
                                bufferLength, &length32) != 0)
            return standardExit(SQL_ERROR);
        if (stringLength != nullptr)
            *stringLength = static_cast<SQLSMALLINT>(length32);
        return standardExit(SQL_SUCCESS);
    }
    if (isText) {
        // The buffer length matters only when text is actually to be written, so numeric fields
        // and length queries accept a negative one. Here it counts bytes, unlike in
        // odbcDescribeColW, and goes to putTextBytes unchanged.
        if (bufferLength < 0 && charAttr != nullptr) {
            addOdbcError(ODBC_HY090);
            return standardExit(SQL_ERROR);
        }
        SQLLEN bytes = 0;
        putTextBytes(text != nullptr ? text : empty, charAttr, bufferLength, &bytes);
        if (stringLength != nullptr)
            *stringLength = static_cast<SQLSMALLINT>(bytes > 32767 ? 32767 : bytes);
    } else if (numAttr != nullptr) {
        *numAttr = number;
    }
    return standardExit(SQL_SUCCESS);
}

// Returns true when the field is a text field, even if the column has no such text; *text is then
// null and the caller writes an empty string. False only means that the field must be looked up
// elsewhere.
bool BaseStatement::colAttributeText(BaseIRDRecord* rec, SQLUSMALLINT column, SQLUSMALLINT field,
                                     KoWChar* invented, KoWChar* typeText, const KoWChar** text)
{
    switch (field) {
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME: *text = rec->tableName; return true;
    case SQL_DESC_SCHEMA_NAME: *text = rec->schemaName; return true;
    case SQL_DESC_CATALOG_NAME: *text = rec->catalogName; return true;
    case SQL_DESC_LABEL: *text = rec->label != nullptr ? rec->label : rec->name; return true;
    case SQL_DESC_BASE_COLUMN_NAME: *text = rec->baseColumnName; return true;
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME: *text = columnTypeText(rec, field, typeText); return true;
    case SQL_DESC_NAME:
        // The column name comes first, then the base column name, then an invented one if the
        // workaround is on. With none of them *text stays as the caller set it, which is null.
        if (unitsOf(rec->name) != 0) {
            *text = rec->name;
        } else if (unitsOf(rec->baseColumnName) != 0) {
            *text = rec->baseColumnName;
        } else if ((connection->settings().workarounds & KO_WA1_INVENT_COLUMN_NAMES) != 0) {
            inventName(column, invented);
            *text = invented;
        }
        return true;
    default: return false;
    }
}

// Answers the numeric fields from the record and returns false, with *out untouched, for a field
// it does not know, which sends the caller on to the driver's hook.
bool BaseStatement::colAttributeNumber(BaseIRDRecord* rec, SQLUSMALLINT column, SQLUSMALLINT field, SQLLEN* out)
{
    const bool odbc2 = connection->diagOdbc2Environment();
    const SQLSMALLINT t = rec->type;
    const bool hidden = column > static_cast<SQLUSMALLINT>(prep_.numResultCols - prep_.hiddenColumns);
    SQLLEN number = 0;
    switch (field) {
    case SQL_DESC_TYPE:
        if (odbc2)
            number = hidden ? 1 : 0;
        else if (t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP)
            number = SQL_DATETIME;
        else if (t >= 101 && t <= 113)
            number = SQL_INTERVAL;
        else
            number = t;
        break;
    case SQL_DESC_CONCISE_TYPE:
        number = (odbc2 && t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP) ? t - 82 : t;
        break;
    case SQL_COLUMN_LENGTH:
        if (koIsCharOrBinaryType(t)) {
            number = rec->octetLength;
        } else {
            // The precision serves as the length and no fallback is given, so a decimal with
            // precision 10 and scale 2 yields 12. One is taken off when the column has no sign to
            // make room for, which leaves 11.
            number = static_cast<SQLLEN>(deduceLength(t, rec->precision, rec->scale, 0));
            if ((t == SQL_NUMERIC || t == SQL_DECIMAL) &&
                (rec->attributeFlags & (KO_REC_UNSIGNED | KO_REC_NO_SIGN_POSITION)) != 0)
                number -= 1;
        }
        break;
    case SQL_COLUMN_PRECISION:
        number = koIsCharOrBinaryType(t) ? rec->length : rec->precision;
        break;
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE:
        number = (t == SQL_TYPE_TIMESTAMP && rec->scale < 0) ? 0 : rec->scale;
        break;
    case SQL_DESC_DISPLAY_SIZE:
        number = applyLongDataLimit(connection, t, field, rec->getDisplaySize());
        break;
    case SQL_DESC_UNSIGNED:
        // The range from SQL_NUMERIC to SQL_DOUBLE, codes 2 to 8, holds the numeric types apart
        // from the two named after it. Types that are not numeric report SQL_TRUE.
        if ((t >= SQL_NUMERIC && t <= SQL_DOUBLE) || t == SQL_BIGINT || t == SQL_TINYINT)
            number = (rec->attributeFlags & KO_REC_UNSIGNED) != 0 ? SQL_TRUE : SQL_FALSE;
        else
            number = SQL_TRUE;
        break;
    case SQL_DESC_FIXED_PREC_SCALE:
        number = (rec->attributeFlags & KO_REC_FIXED_PREC_SCALE) != 0 ? SQL_TRUE : SQL_FALSE;
        break;
    case SQL_DESC_UPDATABLE:
        // A column without any name is marked read-only in the record itself, so the change
        // outlasts this call.
        if (unitsOf(rec->baseColumnName) == 0 && unitsOf(rec->name) == 0)
            rec->updatable = SQL_ATTR_READONLY;
        number = rec->updatable;
        break;
    case SQL_DESC_AUTO_UNIQUE_VALUE:
        number = (rec->attributeFlags & KO_REC_AUTO_UNIQUE) != 0 ? SQL_TRUE : SQL_FALSE;
        break;
    case SQL_DESC_CASE_SENSITIVE:
        number = (rec->attributeFlags & KO_REC_CASE_SENSITIVE) != 0 ? SQL_TRUE : SQL_FALSE;
        break;
    case SQL_DESC_SEARCHABLE:
        number = rec->searchable;
        break;
    case SQL_DESC_NUM_PREC_RADIX:
        number = rec->getPrecRadix();
        break;
    case SQL_DESC_MINIMUM_SCALE:
    case SQL_DESC_MAXIMUM_SCALE:
        // As the IRD answers them: the type information's, 0 without.
        if (rec->typeInfo != nullptr)
            number = field == SQL_DESC_MINIMUM_SCALE ? rec->typeInfo->minimumScale : rec->typeInfo->maximumScale;
        break;
    case SQL_DESC_LENGTH:
        // Character, date, time, interval, bit and GUID columns report their display size, binary
        // ones their length in bytes. Types left over, such as integers, report 0.
        if (t == SQL_LONGVARCHAR || t == SQL_CHAR || t == SQL_VARCHAR || (t >= 91 && t <= 93) ||
            (t >= 101 && t <= 113) || t == SQL_BIT || t == SQL_WCHAR || t == SQL_WVARCHAR ||
            t == SQL_WLONGVARCHAR || t == SQL_GUID)
            number = rec->getDisplaySize();
        else if (t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY)
            number = rec->length;
        else if (isGraphic(t))
            number = execCaps.graphicAsCharacter != 0 ? rec->getDisplaySize() : -4;
        else
            number = 0;
        // The -4 set above for graphic columns is ODBC's SQL_NO_TOTAL and comes through the limit
        // unchanged.
        number = applyLongDataLimit(connection, t, field, number);
        break;
    case SQL_DESC_PRECISION:
        number = rec->precision;
        break;
    case SQL_DESC_NULLABLE:
        number = rec->nullable;
        break;
    // A base column name alone is enough to call the column named, in line with the fallback that
    // SQL_DESC_NAME uses.
    case SQL_DESC_UNNAMED:
        if (unitsOf(rec->baseColumnName) != 0)
            number = SQL_NAMED;
        else
            number = unitsOf(rec->name) == 0 ? SQL_UNNAMED : SQL_NAMED;
        break;
    case SQL_DESC_OCTET_LENGTH:
        number = applyLongDataLimit(connection, t, field, rec->octetLength);
        break;
    case KO_COLUMN_HIDDEN:
        number = hidden ? 1 : 0;
        break;
    case KO_COLUMN_TRANSFER_CODE_PAGE:
        number = static_cast<SQLLEN>(rec->transferCodePage);
        break;
    default:
        return false;
    }
    *out = number;
    return true;
}

// The shared start of both column calls: makes sure the result is described, then checks the
// column number and finds its record. Failures have posted their diagnostic by then. On a return
// of 0, *record is set only if no describe is pending and countOnly is false.
int BaseStatement::describedColumn(SQLUSMALLINT column, bool countOnly, SQLSMALLINT* visible,
                                   BaseIRDRecord** record)
{
    if (getNumResultCols(visible) != 0)
        return 1;
    if (resumePending())
        return 0;
    if (*visible == 0) {
        addOdbcError(ODBC_07005);
        return 1;
    }
    if (countOnly)
        return 0;
    // Against the whole width: *visible stops at 32767.
    const unsigned all = prep_.numResultCols > prep_.hiddenColumns ? static_cast<unsigned>(prep_.numResultCols - prep_.hiddenColumns) : 0u;
    // Column 0 is the bookmark column and is valid only while bookmarks are switched on.
    if (column > all || (column == 0 && options.useBookmarks == SQL_UB_OFF)) {
        addOdbcError(ODBC_07009);
        return 1;
    }
    *record = static_cast<BaseIRDRecord*>(ird->getRecord(static_cast<std::uint32_t>(column)));
    if (*record == nullptr) {
        addOdbcError(ODBC_07009);
        return 1;
    }
    return 0;
}

// Returns null for a column without type information, which the caller turns into an empty string.
// The scratch buffer is used for the local type name alone and must hold KO_LOCAL_TYPE_NAME_UNITS
// units; the other texts belong to the type information.
const KoWChar* BaseStatement::columnTypeText(BaseIRDRecord* rec, SQLUSMALLINT field, KoWChar* scratch)
{
    const BaseTypeInfoW* info = rec->typeInfo;
    if (info == nullptr)
        return nullptr;
    switch (field) {
    case SQL_DESC_TYPE_NAME:
        return info->typeName;
    case SQL_DESC_LITERAL_PREFIX:
        return info->literalPrefix;
    case SQL_DESC_LITERAL_SUFFIX:
        return info->literalSuffix;
    case SQL_DESC_LOCAL_TYPE_NAME:
        return koLocalTypeName(info, connection, scratch, KO_LOCAL_TYPE_NAME_UNITS);
    default:
        return nullptr;
    }
}

// ---- further results and row counts ----

SQLRETURN BaseStatement::odbcMoreResults()
{
    if (standardEntrance(SQL_API_SQLMORERESULTS) != 0)
        return standardExit(SQL_ERROR);
    // Starts as "no more results", so a catalog result, which never reaches the driver's hook,
    // ends with SQL_NO_DATA.
    unsigned short noMore = 1;
    // A call that goes on with the driver's move to the next result: the
    // first call checked the state and closed the cursor.
    const bool resuming = resumePending();
    if (!resuming) {
        if (checkStateFor(SQL_API_SQLMORERESULTS) != 0)
            return standardExit(SQL_ERROR);
        if (state != KO_STMT_EXECUTED && state != KO_STMT_CURSOR_OPEN) {
            // A result a failover lost is not the end of the results: the
            // call fails with its record until the cursor is closed.
            if (failover_.resultLost != 0) {
                postResultLost();
                return standardExit(SQL_ERROR);
            }
            return standardExit(SQL_NO_DATA);
        }
        // A block's kept rows belong to the result that ends here.
        dropKeptRows(this);
        // So does the cursor: the next result starts before its first row,
        // with no end of rows seen and no value half read (the converter
        // goes before the driver drops the streams it reads).
        releaseCursorResources(this);
    }
    if (execKind != KO_EXEC_CATALOG) {
        run_.startSets();
        if (hooks->moreResults(&noMore) != 0)
            return standardExit(SQL_ERROR);
        // This call has no arguments to save. The next call finds the resume pending, skips the
        // closing steps above and goes straight to the hook.
        if (resumePending())
            return standardExit(SQL_STILL_EXECUTING);
    }
    if (noMore == 0) {
        SQLLEN n = 0;
        if (hooks->rowCount(&n) != 0)
            return standardExit(SQL_ERROR);
        run_.setRowCount(n);
        // A result that is already described will not pass through the describe in
        // getNumResultCols again, so its precision and scale are settled here. If it is not
        // described yet, this happens on the first describing call.
        if ((describeFlags & KO_DESCR_DESCRIBED) != 0)
            calcPrecisionAndScale();
        executeFinalize();
        // A static cursor that the driver emulates needs its rows cached. This applies only to a
        // described result that has columns, and it comes after executeFinalize.
        if ((describeFlags & KO_DESCR_DESCRIBED) != 0 && prep_.numResultCols != 0 &&
            options.cursorType == SQL_CURSOR_STATIC && connection->settings().staticCursorEmulation != 0 &&
            hooks->cacheStaticRows() != 0)
            return standardExit(SQL_ERROR);
        errorList->rowCount = run_.affectedRowCount();
        return standardExit(SQL_SUCCESS);
    }
    run_.setRowCount(0);
    // With no result left, a prepared statement goes back to its prepared state and can be
    // executed again; any other returns to the allocated state.
    const int failed = execKind == KO_EXEC_PREPARED ? resetToPrepared() : resetToAllocated(0, 0);
    if (failed)
        return standardExit(SQL_ERROR);
    return standardExit(SQL_NO_DATA);
}

SQLRETURN BaseStatement::odbcRowCount(SQLLEN* count)
{
    if (standardEntrance(SQL_API_SQLROWCOUNT) != 0 || checkStateFor(SQL_API_SQLROWCOUNT) != 0)
        return standardExit(SQL_ERROR);
    if (count == nullptr)
        return standardExit(SQL_SUCCESS);
    // A statement without result columns reports its affected rows. An unknown count of -1 becomes
    // 1 if the connection has the workaround switched on.
    if (prep_.numResultCols == 0) {
        SQLLEN n = static_cast<SQLLEN>(run_.affectedRowCount());
        if (n == -1 && (connection->settings().workarounds & KO_WA1_ROW_COUNT_ONE) != 0)
            n = 1;
        *count = n;
    } else if (run_.rowCountValid() != 0) {
        *count = static_cast<SQLLEN>(run_.affectedRowCount());
    } else if (execCaps.resultRowCounts != 0 && execKind != KO_EXEC_CATALOG) {
        SQLLEN n = -1;
        // A driver that cannot tell the count does not fail the call: the answer is -1, as it is
        // for catalog results and for drivers without counts for results.
        if (hooks->rowCount(&n) != 0)
            n = -1;
        *count = n;
    } else {
        *count = -1;
    }
    return standardExit(SQL_SUCCESS);
}
