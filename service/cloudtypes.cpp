/*
 * Asks a cloud service which data types it supports, decodes the binary answer and holds the
 * result as a table searchable by type name. At login the answer is first compared with one kept
 * process-wide under a mutex, and is walked token by token when no kept table fits. Decoded rows
 * turn from cells into entries, gather in six lists and end up in one array with a sorted index.
 * The column description must arrive before the rows. Each table owns its texts, either one by one
 * or in a single block, and its release depends on which.
 */
#include <atomic>
#include "service/cloudresponse.h"
#include "service/cloudtypes.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "platform/boslstr.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/cloudwire.h"
#include "service/connect.h"

namespace {

// Leading columns decoded from each row. Entries use cells 0 to 14; the last four are still read,
// because the reader reaches the next token only by passing them.
const unsigned kTypeInfoColumns = 19;
// Marks a text column the service did not send (keep the previous row's).
KoWChar kNotSent[1] = {0};

// The service's own type codes mapped to ODBC's.
short mapServiceType(std::int64_t t)
{
    switch (t) {
    case 16:
        return SQL_BIT;
    case 2100:
        return SQL_TYPE_TIMESTAMP;
    case 2004:
        return SQL_LONGVARBINARY;
    case 2005:
        return SQL_LONGVARCHAR;
    case 2011:
        return SQL_WLONGVARCHAR;
    case -15:
        return SQL_WCHAR;
    default:
        return static_cast<short>(t);
    }
}

// Tells readCell which columns arrive in the string format. Binary types count as text here, so a
// column with service code 2004 is read as a string too.
bool isTextType(short t)
{
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return true;
    default:
        return false;
    }
}

// One decoded value of a type-information row.
struct Cell {
    // A cell starts as null with number 0, so readCell can return at once for a null value and
    // entryFromCells can test the number without looking at the flags.
    bool null = true;
    bool notSent = false;
    std::int64_t number = 0;
    KoWChar* text = nullptr;  // owned unless kNotSent
    ~Cell()
    {
        // The marker is a static array recognised by its address, not its content, and must not
        // reach the allocator.
        if (text != kNotSent)
            ramFreeC(text);
    }
    // Hands the text to the caller and clears the pointer, so that the destructor does not free it
    // a second time. A text that was not sent comes out as null.
    KoWChar* takeText()
    {
        KoWChar* t = text == kNotSent ? nullptr : text;
        text = nullptr;
        return t;
    }
};

// Posts the diagnostic and returns 1, which lets a caller report and fail in a single return
// statement.
int dataError(const char* what)
{
    *addOdbcError(ODBC_HY000, kMsgCloudData) << what;
    return 1;
}

// An error block in place of a value: the row fails with its diagnostic.
int valueError(CloudConnection& conn, CloudWireReader& r)
{
    unsigned char token = 0;
    if (r.readU8(&token) != 0)
        return 1;
    if (token != CLOUD_TOK_ERROR)
        return dataError("Error block expected in a row");
    // The result is not looked at, since the row fails whether or not the error block could be
    // read.
    processError(r, 1, &conn.session.errors);
    return 1;
}

// Builds a number from n bytes, most significant first. With no bytes the result is 0.
std::int64_t bigEndian(const unsigned char* b, unsigned n, bool isSigned)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = (v << 8) | b[i];
    // Sign extension for short values: FF FE gives 0xFFFE, and setting the bits above the lowest
    // 16 turns it into -2. Eight bytes already fill the number, and shifting by 64 would be
    // undefined, hence the limit on n.
    if (isSigned && n < 8 && n > 0 && (b[0] & 0x80) != 0)
        v |= ~0ULL << (8 * n);
    return static_cast<std::int64_t>(v);
}

// Text of digits or "true"/"false" as a number; other text gives 0.
std::int64_t textNumber(const KoWChar* t)
{
    if (t == nullptr)
        return 0;
    // Any four characters beginning with t count as true. "false" needs no case of its own: it has
    // no leading digit, so the loop below leaves 0.
    if ((t[0] == 't' || t[0] == 'T') && strLen(t) == 4)
        return 1;
    bool negative = t[0] == '-';
    std::int64_t v = 0;
    for (const KoWChar* p = t + (negative || t[0] == '+' ? 1 : 0); *p >= '0' && *p <= '9'; ++p) {
        // Stops while another multiplication by 10 plus a digit still fits, so v cannot overflow;
        // the digits gathered so far are the result.
        if (v > INT64_MAX / 10 - 9)
            break;
        v = v * 10 + (*p - '0');
    }
    return negative ? -v : v;
}

// Decodes one value in the format that its column type and the protocol call for. The formats are
// tried in the order text, long-form decimal, then values led by a single code byte. A failure
// returns 1, and whatever text the cell holds by then is freed by its destructor.
int readCell(CloudConnection& conn, CloudWireReader& r, short type, int protocol, Cell* cell)
{
    if (isTextType(type)) {
        const KoSize at = r.offset();
        unsigned char lead = 0;
        if (r.readU8(&lead) != 0)
            return 1;
        // The length is read ahead only to catch error and stream markers. The reader then goes
        // back to the same offset, because readString reads the length again itself.
        r.setOffset(at);
        std::int32_t length = 0;
        if (r.readLength(&length) != 0)
            return 1;
        if (length == CLOUD_LEN_ERROR)
            return valueError(conn, r);
        if (length == CLOUD_LEN_STREAM)
            return dataError("Streamed value in the type information");
        r.setOffset(at);
        if (r.readString(&cell->text, kNotSent) != 0)
            return 1;
        // readString reports an unsent text by handing back the marker it was given, so the test
        // compares pointers.
        cell->notSent = cell->text == kNotSent;
        cell->null = cell->text == nullptr;
        // Numeric fields may arrive in text columns, so the number is filled in as well and
        // entryFromCells need not know how a column was sent.
        if (!cell->null && !cell->notSent)
            cell->number = textNumber(cell->text);
        return 0;
    }
    // Above protocol 10 a decimal is led by a readLength value instead of the single code byte
    // used further down.
    if ((type == SQL_DECIMAL || type == SQL_NUMERIC) && protocol > 10) {
        std::int64_t n = 0;
        if (r.readLength(&n) != 0)
            return 1;
        if (n == CLOUD_LEN_NULL)
            return 0;
        if (n == CLOUD_LEN_NONE) {
            cell->notSent = true;
            return 0;
        }
        if (n == CLOUD_LEN_ERROR)
            return valueError(conn, r);
        // With the marker lengths dealt with, what remains is a real length. It must cover at
        // least the two scale bytes read below.
        if (n < 2 || n > 512)
            return dataError("Decimal length out of range");
        const unsigned char* bytes = nullptr;
        if (r.readBytes(static_cast<KoSize>(n), &bytes) != 0)
            return 1;
        // Two bytes of signed scale come first, then the unscaled value. For 00 02 04 D2 the scale
        // is 2 and the value 1234, and two divisions by 10 leave 12; the fraction is dropped.
        const std::int64_t scale = bigEndian(bytes, 2, true);
        const unsigned width = static_cast<unsigned>(n - 2);
        std::int64_t v = width == 0 ? 0 : bigEndian(bytes + 2, width > 8 ? 8 : width, true);
        // Stopping once v is 0 keeps a very large scale from costing thousands of pointless
        // rounds. A zero or negative scale leaves v as it is.
        for (std::int64_t s = 0; s < scale && v != 0; ++s)
            v /= 10;
        cell->null = false;
        cell->number = v;
        return 0;
    }
    unsigned char code = 0;
    if (r.readU8(&code) != 0)
        return 1;
    // The three highest codes are markers: ff for null, fe for an error block and fd for a value
    // not sent. Null and unsent both leave the cell null with number 0.
    if (code == 0xff)
        return 0;
    if (code == 0xfe)
        return valueError(conn, r);
    if (code == 0xfd) {
        cell->notSent = true;
        return 0;
    }
    // Any other code is the length in bytes of the value that follows, except for SQL_BIT, which
    // has no further bytes.
    unsigned width = code;
    switch (type) {
    case SQL_BIT:
        // The byte is the value itself.
        cell->null = false;
        cell->number = code != 0 ? 1 : 0;
        return 0;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        if (width != 1 && width != 2 && width != 4 && width != 8)
            return dataError("Number width out of range");
        break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        // The lower bound guarantees the two scale bytes that are read from this value later on.
        if (code >= 128 || code < 2)
            return dataError("Decimal length out of range");
        break;
    default:
        // Dates and times: skip the value.
        if (width > 16)
            return dataError("Date or time length out of range");
        break;
    }
    const unsigned char* bytes = nullptr;
    if (r.readBytes(width, &bytes) != 0)
        return 1;
    cell->null = false;
    if (type == SQL_REAL && width == 4) {
        float f;
        // The bits are assembled as an integer and then copied into the float, which works for
        // either host byte order and needs no aligned source.
        const std::uint32_t u = static_cast<std::uint32_t>(bigEndian(bytes, 4, false));
        std::memcpy(&f, &u, 4);
        cell->number = static_cast<std::int64_t>(f);
    } else if ((type == SQL_FLOAT || type == SQL_DOUBLE) && width == 8) {
        double d;
        const std::uint64_t u = static_cast<std::uint64_t>(bigEndian(bytes, 8, false));
        std::memcpy(&d, &u, 8);
        // Converting a double outside the 64-bit range is undefined, so such values become 0. NaN
        // fails both comparisons and becomes 0 as well.
        cell->number = d > -9.2e18 && d < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
    } else if (type == SQL_DECIMAL || type == SQL_NUMERIC) {
        const std::int64_t scale = bigEndian(bytes, 2, true);
        std::int64_t v = width > 2 ? bigEndian(bytes + 2, width - 2 > 8 ? 8 : width - 2, true) : 0;
        for (std::int64_t s = 0; s < scale && v != 0; ++s)
            v /= 10;
        cell->number = v;
    } else {
        cell->number = bigEndian(bytes, width, true);
    }
    return 0;
}

// Frees the three texts an entry owns by itself. It must not be used on entries whose texts lie
// inside a table's single block.
void freeEntryTexts(CloudTypeEntry& e)
{
    ramFreeC(e.typeName);
    ramFreeC(e.literalPrefix);
    ramFreeC(e.literalSuffix);
    e.typeName = e.literalPrefix = e.literalSuffix = nullptr;
}

// A copy of a text kept from the previous row, or the new one.
int keepText(Cell& cell, const KoWChar* previous, KoWChar** out)
{
    // The repeated text is allocated anew, because each entry frees its own texts. If the previous
    // row had none, the result is null and that counts as success; only a failed copy returns 1.
    if (cell.notSent) {
        *out = previous != nullptr ? ramAllocStrW(previous) : nullptr;
        return previous != nullptr && *out == nullptr ? 1 : 0;
    }
    *out = cell.takeText();
    return 0;
}

// Picks one of six lists, which are later joined in this order. Types below -10 go to list 0, -10
// to -7 to lists 1 to 4, and the rest, such as 12 or 93, to list 5. Within a list the rows keep
// their order of arrival.
int listOf(short t)
{
    if (t < -10)
        return 0;
    if (t >= -10 && t <= -7)
        return t + 11;  // -10 -> 1 ... -7 -> 4
    return 5;
}

// Growing array of entries, one per list.
struct EntryList {
    // Frees only the array. The texts its entries point to either move on to the table or are
    // freed through TypeRows::freeTexts.
    ~EntryList() { ramFreeC(items); }
    int add(const CloudTypeEntry& e)
    {
        // Entries are copied bitwise into the larger array, so text pointers move without new
        // allocations. If memory runs out the list is unchanged and the caller still owns the
        // entry's texts.
        if (count == capacity) {
            const KoSize grown = capacity + 16;
            CloudTypeEntry* bigger = static_cast<CloudTypeEntry*>(ramAlloc(grown * sizeof(CloudTypeEntry)));
            if (bigger == nullptr)
                return 1;
            if (count != 0)
                std::memcpy(static_cast<void*>(bigger), items, count * sizeof(CloudTypeEntry));
            ramFreeC(items);
            items = bigger;
            capacity = grown;
        }
        items[count++] = e;
        return 0;
    }
    CloudTypeEntry* items = nullptr;
    KoSize count = 0;
    KoSize capacity = 0;
};

} // namespace

short getWCharSqlType(short type)
{
    switch (type) {
    case SQL_CHAR:
        return SQL_WCHAR;
    case SQL_VARCHAR:
        return SQL_WVARCHAR;
    case SQL_LONGVARCHAR:
        return SQL_WLONGVARCHAR;
    default:
        return type;
    }
}

namespace {
// Shared by all tables and threads. Relaxed order is enough, because only the distinctness of the
// numbers matters and no other data is published through it.
std::atomic<std::uint64_t> typeTableSerial{0};
}  // namespace

// Empties the table so that it can be filled again. The new serial makes a table distinguishable
// from its earlier contents.
void CloudTypeTable::release()
{
    serial = typeTableSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    // Without a block each text is its own allocation and is freed singly. With one, entries and
    // resources point into it, and freeing them one by one would corrupt the heap. The test must
    // therefore come before texts is freed and cleared.
    if (texts == nullptr) {
        for (KoSize i = 0; i < count; ++i)
            freeEntryTexts(entries[i]);
        for (unsigned i = 0; i < resourceCount; ++i)
            ramFreeC(resources[i]);
    }
    ramFreeC(texts);
    texts = nullptr;
    ramFreeC(entries);
    ramFreeC(byName);
    entries = nullptr;
    byName = nullptr;
    count = 0;
    resourceCount = 0;
    std::memset(typeFlags, 0, sizeof typeFlags);
    negativeScale = false;
}

// Takes ownership of text on every path and returns an id in place of the pointer. Ids are 65000
// plus the index, so the third distinct string gets 65002, and a repeated string gets the id it
// had before.
int CloudTypeTable::addResourceString(KoWChar* text, unsigned short* id)
{
    for (unsigned i = 0; i < resourceCount; ++i) {
        if (strEqual(resources[i], text)) {
            ramFreeC(text);
            *id = static_cast<unsigned short>(65000 + i);
            return 0;
        }
    }
    // A full table is not an error: the string is dropped with a warning and the id becomes 0. The
    // text goes into the message before it is freed.
    if (resourceCount >= kCloudMaxResourceStrings) {
        *addOdbcWarning(ODBC_01000, kMsgCloudResourceFull) << text;
        ramFreeC(text);
        *id = 0;
        return 0;
    }
    resources[resourceCount] = text;
    *id = static_cast<unsigned short>(65000 + resourceCount);
    ++resourceCount;
    return 0;
}

// Binary search for the first index position whose name is not less than the one sought. An empty
// table leaves the loop at once and gives null.
const CloudTypeEntry* CloudTypeTable::find(const KoWChar* name) const
{
    KoSize low = 0;
    KoSize high = count;
    while (low < high) {
        const KoSize mid = low + (high - low) / 2;
        if (strCompare(entries[byName[mid]].typeName, name) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    // Where several entries share a name, the one with the lowest data type is returned, as the
    // index is sorted that way. With wide twins present, a name listed as SQL_VARCHAR (12) is thus
    // found as SQL_WVARCHAR (-9).
    if (low < count && strEqual(entries[byName[low]].typeName, name))
        return &entries[byName[low]];
    return nullptr;
}

namespace {

// The entries read so far, by list, and what later rows and the flags need
// from them.
struct TypeRows {
    EntryList lists[6];
    // A plain copy that shares its text pointers with the entry in the list. The list owns them,
    // so this copy must not be freed.
    CloudTypeEntry previous;
    bool havePrevious = false;
    unsigned char sawSigned = 0;
    unsigned char sawUnsignedTiny = 0;

    // For failures before the table has taken over the entries. After a successful buildTypeTable
    // the same pointers belong to the table and must not be freed here.
    void freeTexts()
    {
        for (EntryList& l : lists) {
            for (KoSize i = 0; i < l.count; ++i)
                freeEntryTexts(l.items[i]);
        }
    }
};

// The description of the type-information result: the first columns' types,
// the rest of each column's description skipped.
int readTypeDescription(CloudWireReader& r, short columnTypes[kTypeInfoColumns])
{
    std::int32_t columns = 0;
    if (r.readCount(&columns, 17, 65535) != 0)
        return 1;
    // Guarantees that every element of columnTypes gets set, since readCell picks its format from
    // them.
    if (columns < static_cast<std::int32_t>(kTypeInfoColumns))
        return dataError("Type info result has too few columns");
    for (std::int32_t c = 0; c < columns; ++c) {
        std::int32_t type = 0;
        unsigned char byte = 0;
        // The chain runs left to right and stops at the first failure, so its order is the order
        // of fields in the answer. Only the type is stored; the other fields are read to get past
        // them.
        if (r.readLength(&type) != 0 || r.readLength(static_cast<std::int64_t*>(nullptr)) != 0 ||
            r.readLength(static_cast<std::int32_t*>(nullptr)) != 0 || r.readU8(&byte) != 0 ||
            r.readString(static_cast<KoWChar**>(nullptr), nullptr) != 0 || r.readU8(&byte) != 0 ||
            r.readLength(static_cast<std::int64_t*>(nullptr)) != 0 || r.readU8(&byte) != 0 || r.readU8(&byte) != 0 ||
            r.readU8(&byte) != 0 || r.readU8(&byte) != 0 || r.readU8(&byte) != 0)
            return 1;
        for (int s = 0; s < 5; ++s) {
            if (r.readString(static_cast<KoWChar**>(nullptr), nullptr) != 0)
                return 1;
        }
        if (c < static_cast<std::int32_t>(kTypeInfoColumns))
            columnTypes[c] = mapServiceType(type);
    }
    return 0;
}

// One row's cells as an entry; texts not sent repeat the previous row's.
// The table keeps the create-parameters and local type name texts.  On
// failure e's texts are freed.
int entryFromCells(CloudTypeTable& table, Cell* cells, const TypeRows& rows, CloudTypeEntry* e)
{
    // The first row has nothing to repeat, so a text not sent there becomes null.
    const CloudTypeEntry* previous = rows.havePrevious ? &rows.previous : nullptr;
    if (keepText(cells[0], previous != nullptr ? previous->typeName : nullptr, &e->typeName) != 0 ||
        keepText(cells[3], previous != nullptr ? previous->literalPrefix : nullptr, &e->literalPrefix) != 0 ||
        keepText(cells[4], previous != nullptr ? previous->literalSuffix : nullptr, &e->literalSuffix) != 0) {
        freeEntryTexts(*e);
        return 1;
    }
    e->dataType = mapServiceType(static_cast<short>(cells[1].number));
    e->columnSize = static_cast<std::int32_t>(cells[2].number);
    // The text leaves the cell here: a non-empty one passes to the table, and an empty one is
    // freed without using up a resource id.
    KoWChar* create = cells[5].takeText();
    if (create != nullptr && create[0] != 0) {
        if (table.addResourceString(create, &e->createParamsId) != 0) {
            freeEntryTexts(*e);
            return 1;
        }
    } else {
        ramFreeC(create);
    }
    // 2 is ODBC's SQL_NULLABLE_UNKNOWN, the answer when the service gives no value.
    e->nullable = cells[6].null ? 2 : static_cast<short>(cells[6].number);
    e->searchable = static_cast<short>(cells[8].number);
    if (cells[9].number != 0)
        e->attributes |= kCloudTypeUnsigned;
    if (cells[7].number != 0)
        e->attributes |= kCloudTypeCaseSensitive;
    if (cells[10].number != 0)
        e->attributes |= kCloudTypeFixedPrecScale;
    if (cells[11].number != 0)
        e->attributes |= kCloudTypeAutoUnique;
    KoWChar* local = cells[12].takeText();
    if (local != nullptr && table.addResourceString(local, &e->localTypeNameId) != 0) {
        freeEntryTexts(*e);
        return 1;
    }
    // A scale beyond the signed range is taken as unsigned.
    e->minimumScale = cells[13].null ? 0 : static_cast<short>(static_cast<std::uint16_t>(cells[13].number));
    e->maximumScale = cells[14].null ? 0 : static_cast<short>(static_cast<std::uint16_t>(cells[14].number));
    // The sign is taken from the full number, before narrowing. A scale of 40000 would turn
    // negative in 16 bits but does not set the flag.
    if (!cells[13].null && cells[13].number < 0)
        table.negativeScale = true;
    return 0;
}

// The unsigned integer types widen; TINYINT's signedness is settled at the end.
void noteSignedness(CloudTypeTable& table, const CloudTypeEntry& e, TypeRows& rows)
{
    const bool isUnsigned = (e.attributes & kCloudTypeUnsigned) != 0;
    // One unsigned entry is enough to set the flag for the whole table. An unsigned 32-bit value
    // reaches 4294967295, which needs SQL_BIGINT, and an unsigned 16-bit one reaches 65535, which
    // needs SQL_INTEGER.
    if (e.dataType == SQL_INTEGER && isUnsigned)
        table.typeFlags[kCloudIntegerAsBigint] = 1;
    if (e.dataType == SQL_SMALLINT && isUnsigned)
        table.typeFlags[kCloudSmallintAsInteger] = 1;
    // One row cannot decide this case, so only the kinds seen are noted and setTinyintFlags judges
    // them after the last row.
    if (e.dataType == SQL_TINYINT) {
        if (isUnsigned)
            rows.sawUnsignedTiny = 1;
        else
            rows.sawSigned = 1;
    }
}

// The wide character type of a character entry, with copies of its texts.
int addWideTwin(TypeRows& rows, const CloudTypeEntry& e, short wide)
{
    CloudTypeEntry twin = e;
    twin.dataType = wide;
    // All three pointers are replaced before any check, so that freeing a half-made twin cannot
    // touch the texts of the original entry. The resource ids are simply shared.
    twin.typeName = e.typeName != nullptr ? ramAllocStrW(e.typeName) : nullptr;
    twin.literalPrefix = e.literalPrefix != nullptr ? ramAllocStrW(e.literalPrefix) : nullptr;
    twin.literalSuffix = e.literalSuffix != nullptr ? ramAllocStrW(e.literalSuffix) : nullptr;
    if ((e.typeName != nullptr && twin.typeName == nullptr) ||
        (e.literalPrefix != nullptr && twin.literalPrefix == nullptr) ||
        (e.literalSuffix != nullptr && twin.literalSuffix == nullptr) || rows.lists[listOf(wide)].add(twin) != 0) {
        freeEntryTexts(twin);
        return 1;
    }
    return 0;
}

// One row of the result into its list (and its wide twin's).
int addTypeRow(CloudConnection& conn, CloudWireReader& r, const short* columnTypes, TypeRows& rows)
{
    CloudTypeTable& table = conn.session.types;
    // The cells' destructors free whatever texts entryFromCells did not take, also when the row
    // fails halfway.
    Cell cells[kTypeInfoColumns];
    for (unsigned c = 0; c < kTypeInfoColumns; ++c) {
        if (readCell(conn, r, columnTypes[c], conn.session.keys.protocolVersion, &cells[c]) != 0)
            return 1;
    }
    CloudTypeEntry e;
    if (entryFromCells(table, cells, rows, &e) != 0)
        return 1;
    noteSignedness(table, e, rows);
    // Once this succeeds the list owns the entry's texts. A later failure in the twin must not
    // free them, as the caller's clean-up does so through the lists.
    if (rows.lists[listOf(e.dataType)].add(e) != 0) {
        freeEntryTexts(e);
        return 1;
    }
    rows.previous = e;
    rows.havePrevious = true;
    // Only the three narrow character types map to something else; for other types the result is
    // equal and no twin is made.
    const short wide = getWCharSqlType(e.dataType);
    if (conn.session.keys.enableWCharSupport && wide != e.dataType)
        return addWideTwin(rows, e, wide);
    return 0;
}

// The next part of the rows, asked for with the continuation's ids; r then
// reads the new answer.
int continueTypeInfo(CloudConnection& conn, CloudWireReader& r, HttpData* buffer)
{
    // The ids have to be read before the request is sent, because the next answer replaces the
    // buffer that r reads from.
    std::int32_t exec = 0, stream = 0, seq = 0;
    if (r.readLength(&exec) != 0 || r.readLength(&stream) != 0 || r.readLength(&seq) != 0)
        return 1;
    char action[128];
    std::snprintf(action, sizeof action, "continue?exec_id=%" PRId32 "&stream_id=%" PRId32 "&seq_id=%" PRId32, exec,
                  stream, seq);
    CloudTransport& t = conn.session.transport;
    if (t.setAction(buffer, action) != 0 || t.sendGet(buffer) != 0)
        return 1;
    // Offsets start again at 0 here, so after a continuation the offset reported by decodeTypeInfo
    // refers to the newest part only.
    r = CloudWireReader(buffer->answer.data(), buffer->answer.length(), 0);
    r.setDiagnosticFile(conn.session.keys.diagnosticFile);
    // An error at the head of the new part ends the decode at once, whereas one met later goes
    // through the token loop, which reads on.
    if (!r.atEnd() && buffer->answer.data()[0] == CLOUD_TOK_ERROR) {
        unsigned char skip = 0;
        r.readU8(&skip);
        processError(r, 1, &conn.session.errors);
        return 1;
    }
    return 0;
}

// TINYINT goes as SMALLINT for MySQL or when both kinds came, and is
// unsigned when only the unsigned kind did.
void setTinyintFlags(const CloudConnection& conn, CloudTypeTable& table, const TypeRows& rows)
{
    bool mySql = false;
    static const char word[] = "MySQL";
    const KoWChar* dbms = conn.session.info.strings[2];
    // A case-sensitive substring search that matches anywhere in the name. The inner loop cannot
    // run past the end, since the name's terminator differs from every letter of the word. A null
    // name counts as no match.
    for (KoSize at = 0; dbms != nullptr && dbms[at] != 0 && !mySql; ++at) {
        KoSize i = 0;
        while (word[i] != 0 && dbms[at + i] == static_cast<unsigned char>(word[i]))
            ++i;
        mySql = word[i] == 0;
    }
    // The two flags exclude each other. Both kinds seen gives SMALLINT, only unsigned gives
    // unsigned TINYINT, only signed gives neither, and MySQL gives SMALLINT whatever was seen.
    table.typeFlags[kCloudTinyintAsSmallint] = mySql || (rows.sawSigned && rows.sawUnsignedTiny) ? 1 : 0;
    table.typeFlags[kCloudTinyintUnsigned] = !mySql && rows.sawUnsignedTiny && !rows.sawSigned ? 1 : 0;
}

// The lists joined in order into the table, with its index by name (then
// by data type).  1 when out of memory.
int buildTypeTable(CloudTypeTable& table, const TypeRows& rows)
{
    KoSize total = 0;
    for (const EntryList& l : rows.lists)
        total += l.count;
    // An empty result still allocates one element, so a null pointer can only mean that memory ran
    // out.
    table.entries = static_cast<CloudTypeEntry*>(ramAlloc((total != 0 ? total : 1) * sizeof(CloudTypeEntry)));
    table.byName = static_cast<KoSize*>(ramAlloc((total != 0 ? total : 1) * sizeof(KoSize)));
    if (table.entries == nullptr || table.byName == nullptr)
        return 1;
    for (const EntryList& l : rows.lists) {
        for (KoSize i = 0; i < l.count; ++i) {
            // The count grows only here, after both allocations succeeded. On failure it is still
            // 0, so releasing the table does not free texts that the lists still own.
            table.byName[table.count] = table.count;
            table.entries[table.count++] = l.items[i];
        }
    }
    const CloudTypeEntry* entries = table.entries;
    // Sorts positions, not entries, so the array keeps the joined list order. Entries equal in
    // both name and type stay in that order too.
    std::stable_sort(table.byName, table.byName + table.count, [entries](KoSize a, KoSize b) {
        const int order = strCompare(entries[a].typeName, entries[b].typeName);
        return order != 0 ? order < 0 : entries[a].dataType < entries[b].dataType;
    });
    return 0;
}

// What a decode saw beside the table: whether the same answer would build
// the same table with nothing else to say (one part, no error or warning
// token, no text past the resource limit), and the TINYINT kinds.
struct TypeInfoOutcome {
    bool plain = false;
    unsigned char sawSigned = 0;
    unsigned char sawUnsignedTiny = 0;
};

// Walks the tokens from *offset on, collecting rows until the end-of-rows token, and builds the
// table only then. On failure the table is empty and *offset shows how far reading got; outcome is
// filled in only on success.
int decodeTypeInfo(CloudConnection& conn, HttpData* buffer, KoSize* offset, int* lastToken, TypeInfoOutcome* outcome)
{
    CloudTypeTable& table = conn.session.types;
    bool plain = true;
    table.release();
    TypeRows rows;
    short columnTypes[kTypeInfoColumns] = {};
    bool described = false;
    bool errorCame = false;
    CloudWireReader r(buffer->answer.data(), buffer->answer.length(), *offset);
    r.setDiagnosticFile(conn.session.keys.diagnosticFile);
    // Shared exit for failures. The table has no entries as long as the rows own the texts, so the
    // two calls do not free anything twice.
    auto fail = [&]() {
        rows.freeTexts();
        table.release();
        *offset = r.offset();
        return 1;
    };
    *lastToken = -1;
    bool finished = false;
    while (!finished) {
        // Running out of bytes means a cut-off answer. If the service already sent an error, that
        // explains the end and no second diagnostic is posted.
        if (r.atEnd()) {
            if (!errorCame)
                cloudPostIncomplete("type info", r.length());
            return fail();
        }
        unsigned char token = 0;
        if (r.readU8(&token) != 0)
            return fail();
        *lastToken = token;
        switch (token) {
        case CLOUD_TOK_ERROR:
        case CLOUD_TOK_WARNING:
            plain = false;
            if (processError(r, token == CLOUD_TOK_ERROR, &conn.session.errors) != 0)
                return fail();
            // Reading goes on after an error so that further diagnostics are collected; the decode
            // then fails at the end token.
            errorCame = errorCame || token == CLOUD_TOK_ERROR;
            break;
        case CLOUD_TOK_METADATA:
            if (readTypeDescription(r, columnTypes) != 0)
                return fail();
            described = true;
            break;
        case CLOUD_TOK_ROW:
            if (!described) {
                dataError("Type info row before its description");
                return fail();
            }
            if (addTypeRow(conn, r, columnTypes, rows) != 0)
                return fail();
            break;
        case CLOUD_TOK_CONTINUE:
            plain = false;
            if (continueTypeInfo(conn, r, buffer) != 0)
                return fail();
            break;
        // The regular end. A closing CLOUD_END byte is left unread for the caller to check.
        case CLOUD_TOK_END_OF_ROWS:
            if (errorCame)
                return fail();
            finished = true;
            break;
        // The answer closed without an end-of-rows token. Unless an error came, the rows so far
        // are accepted with a warning, but the result does not count as plain.
        case CLOUD_END:
            plain = false;
            if (!r.atEnd() && conn.session.keys.postExcessResponseWarnings)
                *addOdbcWarning(ODBC_01000, kMsgCloudData) << "Excess type info response";
            if (errorCame)
                return fail();
            *addOdbcWarning(ODBC_01000, kMsgCloudData) << "Type info result set incomplete";
            finished = true;
            break;
        default:
            cloudPostMalformed("type info", "Unknown token", token, r.offset() - 1, r.length());
            return fail();
        }
    }
    setTinyintFlags(conn, table, rows);
    if (buildTypeTable(table, rows) != 0)
        return fail();
    *offset = r.offset();
    // A table filled exactly to the limit looks the same whether or not a string was dropped, so
    // it is not treated as plain.
    outcome->plain = plain && table.resourceCount < kCloudMaxResourceStrings;
    outcome->sawSigned = rows.sawSigned;
    outcome->sawUnsignedTiny = rows.sawUnsignedTiny;
    return 0;
}

// A copy of a table with texts of its own, all in one block: a login to a
// service whose answer is kept copies the table rather than decoding it.
// 1 when out of memory (to left empty).
int copyTypeTable(const CloudTypeTable& from, CloudTypeTable& to)
{
    // Also gives the target a serial of its own; the source's serial is not copied.
    to.release();
    // Units include the terminator, so a three-letter name needs four. This pass must count
    // exactly the texts that are copied below, or the block would overflow.
    auto units = [](const KoWChar* text) { return text != nullptr ? koWideLength(text) + 1 : 0; };
    KoSize total = 0;
    for (KoSize i = 0; i < from.count; ++i) {
        const CloudTypeEntry& e = from.entries[i];
        total += units(e.typeName) + units(e.literalPrefix) + units(e.literalSuffix);
    }
    for (unsigned i = 0; i < from.resourceCount; ++i)
        total += units(from.resources[i]);
    const KoSize n = from.count != 0 ? from.count : 1;
    to.entries = static_cast<CloudTypeEntry*>(ramAlloc(n * sizeof(CloudTypeEntry)));
    to.byName = static_cast<KoSize*>(ramAlloc(n * sizeof(KoSize)));
    to.texts = static_cast<KoWChar*>(ramAlloc((total != 0 ? total : 1) * sizeof(KoWChar)));
    // Both counts are still 0 here, so the release frees just the blocks that were obtained.
    if (to.entries == nullptr || to.byName == nullptr || to.texts == nullptr) {
        to.release();
        return 1;
    }
    KoWChar* next = to.texts;
    auto copyText = [&](const KoWChar* text) -> KoWChar* {
        if (text == nullptr)
            return nullptr;
        const KoSize u = koWideLength(text) + 1;
        std::memcpy(next, text, u * sizeof(KoWChar));
        KoWChar* copy = next;
        next += u;
        return copy;
    };
    for (KoSize i = 0; i < from.count; ++i) {
        CloudTypeEntry e = from.entries[i];
        e.typeName = copyText(e.typeName);
        e.literalPrefix = copyText(e.literalPrefix);
        e.literalSuffix = copyText(e.literalSuffix);
        to.entries[to.count++] = e;
    }
    // The index holds positions, not pointers, so it is valid for the copied array as it stands.
    std::memcpy(to.byName, from.byName, from.count * sizeof(KoSize));
    for (unsigned i = 0; i < from.resourceCount; ++i)
        to.resources[to.resourceCount++] = copyText(from.resources[i]);
    std::memcpy(to.typeFlags, from.typeFlags, sizeof to.typeFlags);
    to.negativeScale = from.negativeScale;
    return 0;
}

// The last plain type-information answer a login decoded, and its table
// once a second login got the same answer: every login to one service gets
// the same answer, and copying the table costs a fraction of decoding it
// (a process that connects once pays only the answer's copy).  The whole
// answer (from the type information on) must match byte for byte, under
// the same protocol and wide-character setting; the TINYINT flags are set
// again for the connection (they follow its DBMS name).
struct KeptTypeInfo {
    // Guards all the members below. holds and forget do not lock it themselves, so their callers
    // in the login path must have it already.
    std::mutex lock;
    unsigned char* answer = nullptr;
    KoSize length = 0;
    // Bytes of the answer that the type information took up, counted from the start of the kept
    // answer.
    KoSize used = 0;
    std::uint16_t protocol = 0;
    std::uint16_t wide = 0;
    // False while only the answer is kept; the table must not be copied out until it is set.
    bool tableKept = false;
    TypeInfoOutcome outcome;
    CloudTypeTable table;
    bool holds(const CloudSession& s, const unsigned char* bytes, KoSize n) const
    {
        // The lengths are compared first, so memcmp stays within both buffers.
        return answer != nullptr && length == n && protocol == s.keys.protocolVersion &&
               wide == s.keys.enableWCharSupport && std::memcmp(answer, bytes, n) == 0;
    }
    void forget()
    {
        ramFreeC(answer);
        answer = nullptr;
        length = used = 0;
        tableKept = false;
        table.release();
    }
    ~KeptTypeInfo() { forget(); }
};

KeptTypeInfo gKeptTypeInfo;

// The table from the kept decode when the answer is the kept one: 1, and
// *offset after the type information; 0 when it is not (the caller
// decodes); -1 when out of memory (the error posted).
int takeKeptTypeInfo(CloudConnection& conn, const unsigned char* answer, KoSize length, KoSize* offset)
{
    const CloudSession& s = conn.session;
    // Held through the copy, because another login may replace the kept table at any moment.
    std::lock_guard<std::mutex> hold(gKeptTypeInfo.lock);
    KeptTypeInfo& k = gKeptTypeInfo;
    if (!k.tableKept || !k.holds(s, answer, length))
        return 0;
    if (copyTypeTable(k.table, conn.session.types) != 0)
        return -1;
    // Empty rows that only carry the TINYINT kinds to setTinyintFlags. The flags copied with the
    // table may stem from a connection with another DBMS name.
    TypeRows rows;
    rows.sawSigned = k.outcome.sawSigned;
    rows.sawUnsignedTiny = k.outcome.sawUnsignedTiny;
    setTinyintFlags(conn, conn.session.types, rows);
    *offset += k.used;
    return 1;
}

// Keeps a plain decode of answer (length bytes, used of them the type
// information) for the next login: its table when the answer is the one
// kept before, else the answer alone.  0, or 1 when out of memory (the
// error posted, nothing kept).
int keepTypeInfo(const CloudConnection& conn, const unsigned char* answer, KoSize length, KoSize used,
                 const TypeInfoOutcome& outcome)
{
    const CloudSession& s = conn.session;
    std::lock_guard<std::mutex> hold(gKeptTypeInfo.lock);
    KeptTypeInfo& k = gKeptTypeInfo;
    // The first login keeps the bytes, a second one with the same bytes adds its table, and from
    // the third on takeKeptTypeInfo can answer.
    if (k.holds(s, answer, length)) {
        if (copyTypeTable(s.types, k.table) != 0) {
            // The copy has already emptied the kept table, so everything is dropped; otherwise
            // tableKept could still be set for a table without entries.
            k.forget();
            return 1;
        }
        k.tableKept = true;
        k.used = used;
        k.outcome = outcome;
        return 0;
    }
    k.forget();
    auto* copy = static_cast<unsigned char*>(ramAlloc(length != 0 ? length : 1));
    if (copy == nullptr)
        return 1;
    std::memcpy(copy, answer, length);
    k.answer = copy;
    k.length = length;
    k.used = used;
    k.protocol = s.keys.protocolVersion;
    k.wide = s.keys.enableWCharSupport;
    k.outcome = outcome;
    return 0;
}

// The login's type information: the kept table when the answer is the
// kept one, else decoded (and kept when plain).
int loginTypeInfo(CloudConnection& conn, HttpData* buffer, KoSize* offset, int* lastToken)
{
    // Matching starts at the type information, so whatever precedes it in the answer may differ
    // between logins.
    const unsigned char* answer = buffer->answer.data() + *offset;
    const KoSize length = buffer->answer.length() - *offset;
    conn.session.types.release();
    const int kept = takeKeptTypeInfo(conn, answer, length, offset);
    if (kept != 0) {
        *lastToken = CLOUD_TOK_END_OF_ROWS;
        return kept > 0 ? 0 : 1;
    }
    // The decode moves *offset, and the start is needed afterwards to find the same bytes again.
    const KoSize start = *offset;
    TypeInfoOutcome outcome;
    if (decodeTypeInfo(conn, buffer, offset, lastToken, &outcome) != 0)
        return 1;
    if (outcome.plain &&
        keepTypeInfo(conn, buffer->answer.data() + start, buffer->answer.length() - start, *offset - start, outcome) != 0) {
        // Failing to keep the answer fails the whole step, so the decoded table is dropped as it
        // is after any other failure.
        conn.session.types.release();
        return 1;
    }
    return 0;
}

} // namespace

// Decodes directly, without consulting or filling the kept answer.
int processTypeInfo(CloudConnection& conn, HttpData* buffer, KoSize* offset, int* lastToken)
{
    TypeInfoOutcome outcome;
    return decodeTypeInfo(conn, buffer, offset, lastToken, &outcome);
}

std::uint64_t cloudLargestTimestampLength(const CloudTypeTable& types)
{
    // Date and time take 19 characters and the decimal point one, so 29 allows for nine fraction
    // digits. A type with a maximum scale of 12 raises the result to 32.
    std::uint64_t longest = 29;
    for (KoSize i = 0; i < types.count; ++i) {
        const CloudTypeEntry& e = types.entries[i];
        if (e.dataType == 93 && e.maximumScale > 0 && 20u + static_cast<std::uint64_t>(e.maximumScale) > longest)
            longest = 20u + static_cast<std::uint64_t>(e.maximumScale);
    }
    return longest;
}

// Sends the request and loads the table, reconnecting after a failure until that fails too. Every
// way out of the loop reaches the release of the buffer.
int generateTypeInfo(CloudConnection& conn)
{
    CloudTransport& t = conn.session.transport;
    HttpData* buffer = t.getHttpBuffer();
    if (buffer == nullptr)
        return 1;
    CloudRetry retry(t.settings.wsRetryCount);
    int result = 1;
    for (;;) {
        buffer->request.reset();
        if (buffer->request.writeU8a(CLOUD_REQ_TYPE_INFO) != 0 || buffer->request.writeU8a(CLOUD_END) != 0)
            break;
        char action[64];
        // The counter moves on with each attempt, so a retry goes out under a new statement id.
        std::snprintf(action, sizeof action, "execute?stmt_id=%" PRIu64, ++conn.session.statementCounter);
        if (t.setAction(buffer, action) != 0)
            break;
        KoSize offset = 0;
        int lastToken = -1;
        // A failed send and a failed decode are treated alike: both lead to a reconnect and a
        // fresh request.
        if (t.sendPost(buffer) == 0 && loginTypeInfo(conn, buffer, &offset, &lastToken) == 0) {
            // A complete answer has exactly the closing byte left over at this point. If nothing
            // is left, that is fine only when the decode itself consumed CLOUD_END.
            if (offset < buffer->answer.length()) {
                if (buffer->answer.data()[offset] != CLOUD_END && conn.session.keys.postExcessResponseWarnings)
                    *addOdbcWarning(ODBC_01000, kMsgCloudData) << "Excess GetTypeInfo response";
            } else if (lastToken != CLOUD_END) {
                *addOdbcWarning(ODBC_01000, kMsgCloudData) << "GetTypeInfo response truncated";
            }
            // Timestamp literals may carry the service's whole fraction.
            conn.escapes.maxTimestampLength = cloudLargestTimestampLength(conn.session.types);
            result = 0;
            break;
        }
        if (t.reconnect(&retry, 0) != 0)
            break;
    }
    t.releaseHttpBuffer(buffer);
    return result;
}

void cloudReleaseTypeInfo(CloudConnection& conn) { conn.session.types.release(); }
