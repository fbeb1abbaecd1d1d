/*
 * Prepares a bulk load: the description file becomes a list of columns, and the buffers and the
 * data, log and discard files are made ready. The long init does the work and can be repeated on
 * one object; the short ones forward to it. It drops the earlier state, has readDescription set
 * the code page and columns, opens the log and discard files, writes their header, and opens the
 * data file last. Refused column attributes are counted, so that one run reports them together.
 * After a failure, what was acquired stays in the members until the destructor or a later init
 * releases it.
 */
#include "odbc/bulk/loadfile.h"

#include <cstring>
#include <initializer_list>

#include "odbc/bulk/bulkfiles.h"
#include "odbc/bulk/bulklog.h"
#include "odbc/bulk/bulkmsgno.h"
#include "odbc/bulk/koxml.h"
#include "core/cpconv.h"
#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"
#include "odbc/conn/baseconn.h"
#include "odbc/diag/baseerr.h"
#include "platform/boslfile.h"

namespace {

// Exact comparison, case included. The text needs no terminator because the lengths are compared
// first.
bool equalsAscii(const KoWChar* text, KoSize length, const char* ascii)
{
    const KoSize n = std::strlen(ascii);
    if (n != length)
        return false;
    for (KoSize i = 0; i < n; ++i)
        if (text[i] != static_cast<unsigned char>(ascii[i]))
            return false;
    return true;
}

// A null name and an empty one both count as not given.
bool given(const KoWChar* s) { return s != nullptr && s[0] != 0; }
bool given(const char* s) { return s != nullptr && s[0] != 0; }

KoSize lengthW(const KoWChar* s)
{
    KoSize n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// s needs no terminator of its own; the copy gets one and is released with ramFreeC. Null when
// memory runs out.
KoWChar* copyW(const KoWChar* s, KoSize n)
{
    KoWChar* out = static_cast<KoWChar*>(ramAlloc((n + 1) * sizeof(KoWChar)));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, s, n * sizeof(KoWChar));
    out[n] = 0;
    return out;
}

// The IANA number of a code-page name given in UTF-16 (ASCII); 2000000000
// when it is unknown or not ASCII.
std::int64_t pageOfName(const KoWChar* text, KoSize length)
{
    char narrow[128];
    // Names of up to 127 characters fit with their terminator; a longer one is answered like an
    // unknown name.
    if (length >= sizeof narrow)
        return 2000000000;
    for (KoSize i = 0; i < length; ++i) {
        if (text[i] == 0 || text[i] > 0x7E)
            return 2000000000;
        narrow[i] = static_cast<char>(text[i]);
    }
    narrow[length] = 0;
    return ucnvICUnameToIANAid(narrow);
}

// An unsigned (or signed) decimal number of the whole text.
bool parseNumber(const KoWChar* text, KoSize length, bool allowSign, std::int64_t* out)
{
    KoSize i = 0;
    bool negative = false;
    if (allowSign && length > 0 && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    // Refuses an empty text and a sign without digits.
    if (i == length)
        return false;
    std::uint64_t value = 0;
    for (; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        // The bound leaves room for whatever digit comes next: value * 10 + 9 must stay within 63
        // bits. The largest number accepted is therefore 9223372036854775799; the eight above it
        // that would still fit are refused too.
        if (value > (UINT64_C(0x7FFFFFFFFFFFFFFF) - 9) / 10)
            return false;
        value = value * 10 + (text[i] - '0');
    }
    *out = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return true;
}

// Adds the column name to a message as its last insert, so the caller puts in the others first.
KoError& withColumn(KoError* e, const BulkLoadColumn* c)
{
    return *e << KoSubStringW(c->name, c->nameLength);
}

// The types to which readDescription gives an external code page when the column names none.
bool isCharacterType(int t) { return t == 1 || t == 12 || t == -1 || t == -8 || t == -9 || t == -10 || t == 133; }

} // namespace

BulkLoadFile::~BulkLoadFile()
{
    close();
    freeColumns();
    freeBuffers();
    ramFreeC(dataNameW);
    ramFreeC(dataName8);
    ramFreeC(failedRows);
    ramFreeC(copyBuffer);
    resetReading();
}

// Each column's texts are released before the column itself. Only the first columnsCount slots are
// visited, and readDescription counts a column as soon as it stores it, so a half-read description
// can be released too.
void BulkLoadFile::freeColumns()
{
    for (KoSize i = 0; i < columnsCount; ++i) {
        ramFreeC(columns[i]->name);
        ramFreeC(columns[i]->sourceCodePageName);
        ramFreeC(columns[i]->externalCodePageName);
        delete columns[i];
    }
    ramFreeC(columns);
    columns = nullptr;
    columnsCount = 0;
}

// The pointers are cleared so that a second call finds nothing left to free.
void BulkLoadFile::freeBuffers()
{
    ramFreeC(bufferA);
    ramFreeC(bufferB);
    ramFreeC(workBuffer);
    ramFreeC(lobBuffer);
    bufferA = bufferB = workBuffer = lobBuffer = nullptr;
}

int BulkLoadFile::close()
{
    int rc = 0;
    // Zero marks a file that is not open. A descriptor is cleared only once its close has
    // succeeded, so a repeated call passes over the files already closed.
    for (int* fd : {&dataFd, &discardFd, &logFd, &lobFd}) {
        if (*fd == 0)
            continue;
        rc = bosFileClose(*fd);
        if (rc == 0)
            *fd = 0;
    }
    return rc;
}

namespace {

// Which attributes a column element gave.
struct ColumnAttributes {
    // False while haveType is true means that the keyword was refused; checkColumnAttributes then
    // skips the rules that depend on the type.
    bool typeKnown = false;
    // These flags record that an attribute was present, whatever its value, so a refused value is
    // not reported again as missing.
    bool haveType = false, haveLength = false, havePrecision = false, haveScale = false;
    bool haveSource = false, haveExternal = false, haveNullable = false;
};

// The table element's codepage attribute: *codePage and *swap (UTF-16
// big-endian is read as swapped UTF-16); *have false without one.  0, or 1
// posted.
int readTableCodePage(KoXMLNode* table, std::int64_t* codePage, int* swap, bool* have)
{
    *have = false;
    KoSize it = 0;
    for (KoXMLAttribute* a = table->getFirstAttribute(it); a != nullptr; a = table->getNextAttribute(it)) {
        // Other attributes of the table element, and a prefixed codepage, are passed over without
        // a message; on a column they would bring a warning.
        if (a->prefix != nullptr || !equalsAscii(a->name, a->nameLength, "codepage"))
            continue;
        if (*have) {
            *addOdbcError(ODBC_HY000, KO_MSG_BULK_REPEATED_ATTRIBUTE) << "codepage" << "file";
            return 1;
        }
        *have = true;
        // Big-endian UTF-16 is stored as the little-endian page with swap = 1, so init has only
        // one UTF-16 page to test for and looks at swap where the byte order matters.
        const std::int64_t page = pageOfName(a->value, a->valueLength);
        if (page == 2000000000) {
            *addOdbcError(ODBC_HY000, KO_MSG_BULK_UNKNOWN_CODEPAGE) << KoSubStringW(a->value, a->valueLength) << "file";
            return 1;
        }
        *codePage = page == KO_PAGE_UTF16BE ? KO_PAGE_UTF16LE : page;
        *swap = page == KO_PAGE_UTF16BE ? 1 : 0;
    }
    return 0;
}

// length or precision (the two exclude each other) into c->length.
void readLengthAttribute(const KoXMLAttribute* a, BulkLoadColumn* c, ColumnAttributes& seen, int* failures)
{
    // The caller has already matched the name, so its size tells the two apart: length has 6
    // letters, precision has 9. Both fill c->length.
    const bool isLength = a->nameLength == 6;
    bool& mine = isLength ? seen.haveLength : seen.havePrecision;
    const bool other = isLength ? seen.havePrecision : seen.haveLength;
    if (mine) {
        withColumn(&(*addOdbcError(ODBC_HY000, KO_MSG_BULK_REPEATED_ATTRIBUTE) << (isLength ? "length" : "precision")), c);
        ++*failures;
        return;
    }
    // Set before the value is examined, so a repeat is noticed even when the first value was bad.
    mine = true;
    if (other) {
        withColumn(&(*addOdbcError(ODBC_HY000, KO_MSG_BULK_LENGTH_AND_PRECISION) << (isLength ? "length" : "precision")
                     << (isLength ? "precision" : "length")),
                   c);
        ++*failures;
        return;
    }
    std::int64_t n = 0;
    // No sign is allowed, so the cast below does not meet a negative number.
    if (!parseNumber(a->value, a->valueLength, false, &n)) {
        *addOdbcError(ODBC_HY000, KO_MSG_BULK_DESCRIPTION_STRUCTURE) << static_cast<unsigned long long>(a->position);
        ++*failures;
        return;
    }
    c->length = static_cast<std::uint64_t>(n);
}

// sourcecodepage or externalfilecodepage: the name kept, its number looked
// up.  0, or 1 out of memory.
int readCodePageAttribute(const KoXMLAttribute* a, BulkLoadColumn* c, ColumnAttributes& seen, int* failures)
{
    // sourcecodepage has 14 letters, externalfilecodepage has 20.
    const bool source = a->nameLength == 14;
    bool& mine = source ? seen.haveSource : seen.haveExternal;
    if (mine) {
        withColumn(&(*addOdbcError(ODBC_HY000, KO_MSG_BULK_REPEATED_ATTRIBUTE)
                     << (source ? "sourcecodepage" : "externalfilecodepage")),
                   c);
        ++*failures;
        return 0;
    }
    mine = true;
    // A reference to the column's own pointer: the copy belongs to the column at once, and
    // freeColumns releases it even when the name turns out to be unknown.
    KoWChar*& text = source ? c->sourceCodePageName : c->externalCodePageName;
    text = copyW(a->value, a->valueLength);
    if (text == nullptr)
        return 1;
    const std::int64_t page = pageOfName(a->value, a->valueLength);
    // An unknown name still returns 0, so that the remaining attributes are read; the raised count
    // refuses the description at the end.
    if (page == 2000000000) {
        withColumn(&(*addOdbcError(ODBC_HY000, KO_MSG_BULK_UNKNOWN_CODEPAGE) << KoSubStringW(a->value, a->valueLength)), c);
        ++*failures;
        return 0;
    }
    (source ? c->sourceCodePage : c->externalCodePage) = page;
    return 0;
}

// One attribute of a column element; a refused value counts in *failures
// (every one is reported before the description fails).  0, or 1 out of memory.
int readColumnAttribute(const KoXMLAttribute* a, BulkLoadColumn* c, ColumnAttributes& seen, int* failures)
{
    const KoSubStringW value(a->value, a->valueLength);
    auto repeated = [&](const char* what) {
        withColumn(&(*addOdbcError(ODBC_HY000, KO_MSG_BULK_REPEATED_ATTRIBUTE) << what), c);
        ++*failures;
    };
    // A prefixed attribute matches none of the names below and ends in the warning of the last
    // branch, which does not count as a failure.
    const bool plain = a->prefix == nullptr;
    if (plain && equalsAscii(a->name, a->nameLength, "datatype")) {
        if (seen.haveType) {
            repeated("datatype");
            return 0;
        }
        seen.haveType = true;
        seen.typeKnown = bulkTypeFromKeyword(a->value, a->valueLength, &c->dataType) != 0;
        if (!seen.typeKnown) {
            withColumn(&(*addOdbcError(ODBC_HY000, KO_MSG_BULK_UNKNOWN_TYPE) << value), c);
            ++*failures;
        }
    } else if (plain && (equalsAscii(a->name, a->nameLength, "length") ||
                         equalsAscii(a->name, a->nameLength, "precision"))) {
        readLengthAttribute(a, c, seen, failures);
    } else if (plain && equalsAscii(a->name, a->nameLength, "scale")) {
        if (seen.haveScale) {
            repeated("scale");
            return 0;
        }
        seen.haveScale = true;
        // A scale may carry a sign, unlike a length or precision.
        if (!parseNumber(a->value, a->valueLength, true, &c->scale)) {
            *addOdbcError(ODBC_HY000, KO_MSG_BULK_DESCRIPTION_STRUCTURE) << static_cast<unsigned long long>(a->position);
            ++*failures;
        }
    } else if (plain && (equalsAscii(a->name, a->nameLength, "sourcecodepage") ||
                         equalsAscii(a->name, a->nameLength, "externalfilecodepage"))) {
        return readCodePageAttribute(a, c, seen, failures);
    } else if (plain && equalsAscii(a->name, a->nameLength, "nullable")) {
        if (seen.haveNullable) {
            repeated("nullable");
            return 0;
        }
        seen.haveNullable = true;
        // Only the exact lower-case words are taken; "TRUE" or "1" is refused.
        if (equalsAscii(a->value, a->valueLength, "true"))
            c->nullable = 1;
        else if (equalsAscii(a->value, a->valueLength, "false"))
            c->nullable = 0;
        else {
            withColumn(&(*addOdbcError(ODBC_HY000, KO_MSG_BULK_BAD_NULLABLE) << value << "nullable"), c);
            ++*failures;
        }
    } else {
        withColumn(&(*addOdbcWarning(ODBC_01000, KO_MSG_BULK_IGNORED_ATTRIBUTE) << KoSubStringW(a->name, a->nameLength)), c);
    }
    return 0;
}

// The attributes the column's type needs (missing: a failure) and those it
// does not use (a warning, and the value cleared).
void checkColumnAttributes(BulkLoadColumn* c, const ColumnAttributes& seen, int* failures)
{
    auto missing = [&](const char* what) {
        withColumn(&(*addOdbcError(ODBC_HY000, KO_MSG_BULK_MISSING_ATTRIBUTE) << what), c);
        ++*failures;
    };
    // Warns and zeroes the field, so that no value is left which the type does not use. The field
    // is a generic reference because the fields differ in type.
    auto ignored = [&](const char* what, bool present, auto& field) {
        if (!present)
            return;
        withColumn(&(*addOdbcWarning(ODBC_01000, KO_MSG_BULK_IGNORED_ATTRIBUTE) << what), c);
        field = 0;
    };
    // The type falls into one of three groups: those that must have a length, those that use
    // neither length nor scale, and the rest. In the first two the code-page attributes pass
    // without a message.
    const int t = c->dataType;
    if (!seen.haveType) {
        missing("datatype");
    } else if (!seen.typeKnown) {
        // already refused
    } else if (t == 1 || t == 12 || t == -8 || t == -9 || t == -2 || t == -3) {
        if (!seen.haveLength)
            missing("length");
        ignored("scale", seen.haveScale, c->scale);
    } else if (t == -1 || t == -10 || t == -4 || t == 132 || t == 133) {
        // length and precision share one field, and a column with both has already been refused,
        // so one warning is enough.
        if (seen.haveLength)
            ignored("length", true, c->length);
        else
            ignored("precision", seen.havePrecision, c->length);
        ignored("scale", seen.haveScale, c->scale);
    } else {
        // Type 3 needs precision and scale, the time-like types need only a scale, and the others
        // here need neither. Type 3 with precision 10 and scale 2 passes; with length 10 and scale
        // 2 it fails for the missing precision and gets a warning about the length.
        const bool decimal = t == 3;
        const bool timeLike = t == 10 || t == 11 || t == 106 || t == 110 || t == 112 || t == 113 || t == 131;
        if (decimal && !seen.havePrecision)
            missing("precision");
        if ((decimal || timeLike) && !seen.haveScale)
            missing("scale");
        if (!decimal) {
            ignored("length", seen.haveLength, c->length);
            ignored("precision", seen.havePrecision, c->length);
        } else {
            // This cannot wipe the precision of an accepted column, although both use c->length: a
            // column with both attributes was refused earlier.
            ignored("length", seen.haveLength, c->length);
        }
        if (!decimal && !timeLike)
            ignored("scale", seen.haveScale, c->scale);
        // Only the page number is cleared; the copied name stays with the column until
        // freeColumns.
        ignored("sourcecodepage", seen.haveSource, c->sourceCodePage);
        ignored("externalfilecodepage", seen.haveExternal, c->externalCodePage);
    }
}

} // namespace

// Fills codePage, swap and columns from the description. The expected shape is a table element
// with a codepage attribute and exactly one child, row, whose children are the columns. The
// columns must have been released beforehand, because the array is allocated anew. Errors of shape
// end the reading at once, while refused attributes are only counted.
int BulkLoadFile::readDescription(const KoWChar* name)
{
    KoXML xml;
    int fd = 0;
    KoWChar* openName = copyW(name, lengthW(name));
    if (openName == nullptr)
        return 1;
    // A trial open and close: a name that bosFileOpen cannot open fails here, before the parser
    // opens the file by its own means. As elsewhere in this file, bosFileOpen gets a copy and not
    // the caller's text.
    const int opened = bosFileOpen(openName, 0, 0, &fd);
    ramFreeC(openName);
    if (opened != 0)
        return 1;
    if (bosFileClose(fd) != 0)
        return 1;
    if (xml.init(name) != 0)
        return 1;
    KoXMLNode* table = xml.getRoot();
    if (table == nullptr || table->prefix != nullptr || !equalsAscii(table->name, table->nameLength, "table")) {
        *addOdbcError(ODBC_HY000, KO_MSG_BULK_DESCRIPTION_STRUCTURE) << static_cast<unsigned long long>(table ? table->position : 0);
        return 1;
    }
    bool haveCodePage = false;
    if (readTableCodePage(table, &codePage, &swap, &haveCodePage) != 0)
        return 1;
    KoXMLNode* row = table->childCount() == 1 ? table->children[0] : nullptr;
    if (!haveCodePage || row == nullptr || !equalsAscii(row->name, row->nameLength, "row") ||
        row->childCount() == 0) {
        // The element that breaks the shape: the table when its codepage or its single child is
        // missing, otherwise the row.
        const KoSize at = !haveCodePage || row == nullptr ? table->position : row->position;
        *addOdbcError(ODBC_HY000, KO_MSG_BULK_DESCRIPTION_STRUCTURE) << static_cast<unsigned long long>(at);
        return 1;
    }
    // One slot per child is enough, as each child adds at most one column.
    columns = static_cast<BulkLoadColumn**>(ramAlloc(row->childCount() * sizeof(BulkLoadColumn*)));
    if (columns == nullptr)
        return 1;
    int failures = 0;
    KoSize it = 0;
    int index = 0;
    for (KoXMLNode* e = row->getFirstChildNode(it); e != nullptr; e = row->getNextChildNode(it)) {
        ++index;
        // The column's name is the text of its element; the element's own name is not examined. An
        // element with children has a null value and is refused here too.
        if (e->value == nullptr || e->valueLength == 0) {
            *addOdbcError(ODBC_HY000, KO_MSG_BULK_DESCRIPTION_STRUCTURE) << static_cast<unsigned long long>(e->position);
            return 1;
        }
        BulkLoadColumn* c = new (std::nothrow) BulkLoadColumn;
        if (c == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        // Stored and counted before it is filled, so that the early returns below leave it to
        // freeColumns.
        columns[columnsCount++] = c;
        c->index = index;
        // The tree is destroyed with xml on return, so the name has to be copied.
        c->name = copyW(e->value, e->valueLength);
        if (c->name == nullptr)
            return 1;
        c->nameLength = e->valueLength;
        ColumnAttributes seen;
        KoSize ai = 0;
        for (KoXMLAttribute* a = e->getFirstAttribute(ai); a != nullptr; a = e->getNextAttribute(ai))
            if (readColumnAttribute(a, c, seen, &failures) != 0)
                return 1;
        checkColumnAttributes(c, seen, &failures);
        // A character column without an external page takes its own source page, or else the
        // table's. The table's page was split into little-endian plus swap, so it is put together
        // again here: a UTF-16BE table gives the column KO_PAGE_UTF16BE.
        if (isCharacterType(c->dataType) && c->externalCodePage == 0)
            c->externalCodePage = c->sourceCodePage != 0 ? c->sourceCodePage : (swap ? KO_PAGE_UTF16BE : codePage);
    }
    return failures != 0 ? 1 : 0;
}

// Sets the object up for one load; 0, or 1 after a failure. The data, log and discard names come
// in a UTF-16 and an 8-bit variant, and the UTF-16 one wins when both are given. The description
// has to be read before fullCount and the discard header are worked out, since both depend on the
// code page.
int BulkLoadFile::init(const KoWChar* dataW, const char* data8, const KoWChar* descriptionW, const KoWChar* logW,
                       const char* log8, const KoWChar* discardW, const char* discard8, std::uint64_t bufferSize,
                       BaseConnection* connection)
{
    // Without a connection the delimiters keep the values they had. Only the field delimiter has a
    // fallback; a record delimiter of 0 stays 0.
    if (connection != nullptr) {
        fieldDelimiter = static_cast<unsigned char>(connection->optionNumber(OPT_BulkLoadFieldDelimiter));
        recordDelimiter = static_cast<unsigned char>(connection->optionNumber(OPT_BulkLoadRecordDelimiter));
        if (fieldDelimiter == 0)
            fieldDelimiter = ',';
    }
    freeColumns();
    freeBuffers();
    resetReading();
    rowsRead = rowsSkipped = rowsToSkip = 0;
    failedCount = 0;
    // These two hold when no description is read; readDescription overwrites both.
    codePage = 4;
    swap = 0;
    // bufferSize counts units of 1024 bytes: 64 gives 65536. Zero gives a single byte, so that the
    // allocations below still have a size.
    bufferBytes = bufferSize == 0 ? 1 : static_cast<KoSize>(bufferSize) * 1024;
    bufferA = static_cast<unsigned char*>(ramAlloc(bufferBytes));
    bufferB = static_cast<unsigned char*>(ramAlloc(bufferBytes));
    workBuffer = static_cast<unsigned char*>(ramAlloc(bufferBytes));
    lobBuffer = static_cast<unsigned char*>(ramAlloc(bufferBytes + 1));
    if (bufferA == nullptr || bufferB == nullptr || workBuffer == nullptr || lobBuffer == nullptr)
        return 1;
    // Files of an earlier init have to be closed before their descriptors are overwritten. Closing
    // also leaves the descriptors at 0, which the steps below take as not open.
    if (close() != 0)
        return 1;

    const bool dataW_ = given(dataW);
    // Three cases: a null name means derive one from the data file's name, an empty name means do
    // without a description, and other text is the name itself.
    if (descriptionW == nullptr || descriptionW[0] != 0) {
        KoWChar* derived = nullptr;
        const KoWChar* name = descriptionW;
        if (name == nullptr) {
            if (dataW_) {
                derived = bulkDescriptionNameFor(dataW);
            } else if (given(data8)) {
                // The description's name is derived in 8-bit form and then widened as UTF-8,
                // because readDescription takes UTF-16.
                char* narrow = bulkDescriptionNameFor(data8);
                if (narrow != nullptr) {
                    derived = bulkWidenUtf8(narrow);
                    ramFreeC(narrow);
                }
            } else {
                // With no data name there is nothing to derive the description's name from.
                bosMapError(2, static_cast<const char*>(nullptr));
                return 1;
            }
            if (derived == nullptr)
                return 1;
            name = derived;
        }
        const int rc = readDescription(name);
        ramFreeC(derived);
        if (rc != 0)
            return 1;
    }
    // The buffer's capacity in code units: 65536 bytes hold 32768 units of UTF-16. Big-endian data
    // is covered as well, since its codePage is also KO_PAGE_UTF16LE.
    fullCount = codePage == KO_PAGE_UTF16LE ? bufferBytes / 2 : bufferBytes;

    const unsigned appendFlags = BOS_OPEN_APPEND | BOS_OPEN_CREATE_IF_ABSENT | BOS_OPEN_RDWR;
    // Opens a file for appending, creating it if absent, under whichever name is given. With
    // neither name it succeeds and leaves *fd at the 0 from close().
    auto openAppend = [&](const KoWChar* w, const char* n8, int* fd) {
        if (given(w)) {
            KoWChar* copy = copyW(w, lengthW(w));
            if (copy == nullptr)
                return 1;
            const int rc = bosFileOpen(copy, 0, appendFlags, fd);
            ramFreeC(copy);
            return rc;
        }
        if (given(n8)) {
            char* copy = static_cast<char*>(ramAlloc(std::strlen(n8) + 1));
            if (copy == nullptr)
                return 1;
            std::strcpy(copy, n8);
            const int rc = bosFileOpen(copy, 0, appendFlags, fd);
            ramFreeC(copy);
            return rc;
        }
        return 0;
    };
    if (openAppend(logW, log8, &logFd) != 0 || openAppend(discardW, discard8, &discardFd) != 0)
        return 1;
    if (logFd != 0 || discardFd != 0) {
        char header[512];
        KoSize length = 0;
        // Called even when only the discard file is open, because that file gets the same header
        // text.
        if (writeBulkHeader(logFd, header, sizeof header, &length, 1) != 0)
            return 1;
        if (discardFd != 0) {
            if (codePage != KO_PAGE_UTF16LE) {
                if (bosFileWrite(discardFd, -1, header, static_cast<unsigned long>(length)) != 0)
                    return 1;
            } else {
                // Each header byte becomes one UTF-16 unit in the byte order of the data: "A" is
                // 41 00, or 00 41 with swap. The array has two bytes for each of the header's 512.
                unsigned char wide[1024];
                for (KoSize i = 0; i < length; ++i) {
                    const unsigned char lo = static_cast<unsigned char>(header[i]);
                    wide[2 * i + (swap ? 1 : 0)] = lo;
                    wide[2 * i + (swap ? 0 : 1)] = 0;
                }
                if (bosFileWrite(discardFd, -1, wide, static_cast<unsigned long>(length * 2)) != 0)
                    return 1;
            }
        }
    }
    ramFreeC(dataNameW);
    ramFreeC(dataName8);
    // Cleared right after the release, because an allocation further down may fail and the
    // destructor frees both pointers.
    dataNameW = nullptr;
    dataName8 = nullptr;
    if (dataW_) {
        dataNameW = copyW(dataW, lengthW(dataW));
        if (dataNameW == nullptr)
            return 1;
        // The first copy is kept as the data name; this one serves only the open call.
        KoWChar* copy = copyW(dataW, lengthW(dataW));
        if (copy == nullptr)
            return 1;
        const int rc = bosFileOpen(copy, 0, 0, &dataFd);
        ramFreeC(copy);
        return rc != 0 ? 1 : 0;
    }
    if (given(data8)) {
        dataName8 = static_cast<char*>(ramAlloc(std::strlen(data8) + 1));
        if (dataName8 == nullptr)
            return 1;
        std::strcpy(dataName8, data8);
        char* copy = static_cast<char*>(ramAlloc(std::strlen(data8) + 1));
        if (copy == nullptr)
            return 1;
        std::strcpy(copy, data8);
        const int rc = bosFileOpen(copy, 0, 0, &dataFd);
        ramFreeC(copy);
        return rc != 0 ? 1 : 0;
    }
    // Reached without a data name, which is accepted as long as descriptionW is not null; dataFd
    // is then 0.
    return 0;
}

// For UTF-16 names; the 8-bit ones are passed as null and count as not given.
int BulkLoadFile::init(const KoWChar* data, const KoWChar* description, const KoWChar* log, const KoWChar* discard,
                       std::uint64_t bufferSize, BaseConnection* connection)
{
    return init(data, nullptr, description, log, nullptr, discard, nullptr, bufferSize, connection);
}

// For 8-bit names, except that the description's name is UTF-16 here too.
int BulkLoadFile::init(const char* data, const KoWChar* description, const char* log, const char* discard,
                       std::uint64_t bufferSize, BaseConnection* connection)
{
    return init(nullptr, data, description, nullptr, log, nullptr, discard, bufferSize, connection);
}
