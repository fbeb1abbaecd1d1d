// The bulk load: the rows of a delimited data file inserted into a table
// through a parameterised INSERT of its insertable columns, in arrays or row
// by row, with rejected rows copied to the discard file and a summary in the
// log.  It lives with the statements because it drives two of them.
#include <cstring>

#include "bulk/bulklog.h"
#include "bulk/loadfile.h"
#include "core/charconv.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"
#include "odbc/conn/baseconn.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basedesc.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtexec.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmtposition.h"
#include "platform/boslfile.h"

namespace {

// Above this a column is long: its values go row by row.
const KoSize kLongColumn = 4096;

bool isBinaryType(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool isCharacterType(SQLSMALLINT t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}

KoSize wideLength(const KoWChar* s)
{
    KoSize n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

int hexValue(unsigned int c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// A growing byte buffer of the ram functions.
struct Bytes {
    unsigned char* data = nullptr;
    KoSize length = 0;
    KoSize capacity = 0;
    ~Bytes() { ramFreeC(data); }
    bool reserve(KoSize bytes)
    {
        if (bytes <= capacity)
            return true;
        KoSize grown = capacity < 256 ? 256 : capacity;
        while (grown < bytes)
            grown *= 2;
        unsigned char* bigger = static_cast<unsigned char*>(ramAlloc(grown));
        if (bigger == nullptr)
            return false;
        if (length != 0)
            std::memcpy(bigger, data, length);
        ramFreeC(data);
        data = bigger;
        capacity = grown;
        return true;
    }
    bool append(const unsigned char* bytes, KoSize n)
    {
        if (n == 0)
            return true;
        if (!reserve(length + n))
            return false;
        std::memcpy(data + length, bytes, n);
        length += n;
        return true;
    }
};

// ICU's substitution, noting that it happened (both directions).
void noteFromU(const void* context, UConverterFromUnicodeArgs* args, const UChar* units, int32_t length,
               UChar32 point, UConverterCallbackReason reason, UErrorCode* err)
{
    if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR)
        *static_cast<bool*>(const_cast<void*>(context)) = true;
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, point, reason, err);
}
void noteToU(const void* context, UConverterToUnicodeArgs* args, const char* bytes, int32_t length,
             UConverterCallbackReason reason, UErrorCode* err)
{
    if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR)
        *static_cast<bool*>(const_cast<void*>(context)) = true;
    UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, bytes, length, reason, err);
}

// Converters between the code pages met during a load, opened on first use.
class PageConverters {
public:
    ~PageConverters()
    {
        for (KoSize i = 0; i < count; ++i)
            ucnv_close(entries[i].converter);
    }
    // Text of page from as text of page to into out; *substituted set when
    // a character had no mapping.  1014 is UTF-16 in this machine's order.
    int convert(std::int64_t from, std::int64_t to, const unsigned char* text, KoSize length, Bytes* out,
                bool* substituted)
    {
        out->length = 0;
        Bytes wide;
        const UChar* units = nullptr;
        KoSize unitCount = 0;
        if (from == 1014) {
            units = reinterpret_cast<const UChar*>(text);
            unitCount = length / 2;
        } else {
            UConverter* c = open(from);
            if (c == nullptr)
                return 1;
            if (!wide.reserve(length * 2 + 2))
                return 1;
            UErrorCode err = U_ZERO_ERROR;
            replaced = false;
            ucnv_resetToUnicode(c);
            const int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(wide.data), static_cast<int32_t>(length + 1),
                                            reinterpret_cast<const char*>(text), static_cast<int32_t>(length), &err);
            if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
                checkICUreturn(err);
                return 1;
            }
            if (replaced)
                *substituted = true;
            units = reinterpret_cast<const UChar*>(wide.data);
            unitCount = static_cast<KoSize>(n);
        }
        if (to == 1014)
            return out->append(reinterpret_cast<const unsigned char*>(units), unitCount * 2) ? 0 : 1;
        UConverter* c = open(to);
        if (c == nullptr)
            return 1;
        const KoSize room = unitCount * 4 + 4;
        if (!out->reserve(room))
            return 1;
        UErrorCode err = U_ZERO_ERROR;
        replaced = false;
        ucnv_resetFromUnicode(c);
        const int32_t n = ucnv_fromUChars(c, reinterpret_cast<char*>(out->data), static_cast<int32_t>(room), units,
                                          static_cast<int32_t>(unitCount), &err);
        if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
            checkICUreturn(err);
            return 1;
        }
        if (replaced)
            *substituted = true;
        out->length = static_cast<KoSize>(n);
        return 0;
    }

private:
    UConverter* open(std::int64_t page)
    {
        for (KoSize i = 0; i < count; ++i)
            if (entries[i].page == page)
                return entries[i].converter;
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnvOpenForId(page, &err);
        if (c == nullptr || U_FAILURE(err)) {
            if (c != nullptr)
                ucnv_close(c);
            addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
            return nullptr;
        }
        if (count == kSlots) {
            ucnv_close(entries[0].converter);
            std::memmove(entries, entries + 1, sizeof(Entry) * (kSlots - 1));
            --count;
        }
        err = U_ZERO_ERROR;
        ucnv_setFromUCallBack(c, noteFromU, &replaced, nullptr, nullptr, &err);
        err = U_ZERO_ERROR;
        ucnv_setToUCallBack(c, noteToU, &replaced, nullptr, nullptr, &err);
        entries[count].page = page;
        entries[count].converter = c;
        ++count;
        return c;
    }
    struct Entry {
        std::int64_t page;
        UConverter* converter;
    };
    static const KoSize kSlots = 8;
    Entry entries[kSlots] = {};
    KoSize count = 0;
    bool replaced = false;
};

// One column of the table as the load sees it.
struct LoadColumn {
    SQLSMALLINT sqlType = 0;
    bool insertable = true;
    bool binary = false;
    bool isLong = false;
    SQLSMALLINT cType = 0;
    std::int64_t pageOfParam = 0;  // code page of the text handed over
    SQLULEN size = 0;
    SQLSMALLINT scale = 0;
    KoSize element = 0;  // bytes of one array element; 0 for long columns
    SQLUSMALLINT param = 0;
    unsigned char* buffer = nullptr;  // batch x element
    SQLLEN* lengths = nullptr;        // batch
    Bytes whole;                      // a long column's value of the current row
    const KoWChar* name = nullptr;    // borrowed from the description record
};

// The reader seen through the few operations the load needs.
struct LoadReader {
    BulkLoadFile file;
    // The next piece of the current value.
    int piece(const unsigned char** value, KoSize* length, int* more, int* isNull, std::int64_t* page)
    {
        return file.readColumn(value, length, more, isNull, page);
    }
    // After a complete value: whether it was the last of its row.
    bool rowEnded() const { return file.rowEnded(); }
    std::int64_t rowStart() const { return file.rowStartOffset(); }
    // The end of the row just read: the next row's start, or where the data ended.
    std::int64_t rowEnd() const { return file.rowEnded() ? file.rowStartOffset() : file.getCurrentOffset(); }
};

struct LoadState {
    BaseConnection* connection = nullptr;
    BaseErrorList* list = nullptr;
    LoadReader* reader = nullptr;
    BaseStatement* describe = nullptr;
    BaseStatement* insert = nullptr;
    BaseErrorList* describeOwn = nullptr;
    BaseErrorList* insertOwn = nullptr;
    LoadColumn* columns = nullptr;
    SQLSMALLINT count = 0;
    SQLUSMALLINT params = 0;
    SQLULEN batch = 1;
    std::int64_t* rowStarts = nullptr;  // batch
    std::int64_t* rowEnds = nullptr;    // batch
    SQLUSMALLINT* statuses = nullptr;   // batch: each row's outcome
    std::int64_t savedWide = 0;
    std::int64_t savedApp = 0;
    bool pagesChanged = false;
    PageConverters converters;
    Bytes raw;
    Bytes converted;

    ~LoadState()
    {
        drop(describe, describeOwn);
        drop(insert, insertOwn);
        for (SQLSMALLINT i = 0; columns != nullptr && i < count; ++i) {
            ramFreeC(columns[i].buffer);
            ramFreeC(columns[i].lengths);
            columns[i].~LoadColumn();
        }
        ramFreeC(columns);
        ramFreeC(rowStarts);
        ramFreeC(rowEnds);
        ramFreeC(statuses);
        if (pagesChanged) {
            connection->wideCodePage = savedWide;
            connection->IANAAppCodePage = savedApp;
        }
        if (reader != nullptr)
            reader->file.close();
        delete reader;
    }
    static void drop(BaseStatement*& s, BaseErrorList* own)
    {
        if (s == nullptr)
            return;
        s->resetToAllocated(1, 0);
        if (own != nullptr)
            s->errorList = own;
        delete s;
        s = nullptr;
    }
    // A statement of the connection posting on the connection's list (the
    // connection's entrance holds the lock: internal operations only).
    int allocate(BaseStatement** out, BaseErrorList** own)
    {
        BaseStatement* s = nullptr;
        if (connection->allocStatement(&s) != 0 || s == nullptr)
            return 1;
        if (s->initialize() != 0) {
            delete s;
            return 1;
        }
        *own = s->errorList;
        s->errorList = list;
        *out = s;
        return 0;
    }
};

// The text "prefix" + table name as a terminated UTF-16 string (ram functions).
KoWChar* joinText(const char* prefix, const KoWChar* table)
{
    const KoSize prefixUnits = std::strlen(prefix);
    const KoSize tableUnits = wideLength(table);
    KoWChar* text = static_cast<KoWChar*>(ramAlloc((prefixUnits + tableUnits + 1) * sizeof(KoWChar)));
    if (text == nullptr)
        return nullptr;
    for (KoSize i = 0; i < prefixUnits; ++i)
        text[i] = static_cast<unsigned char>(prefix[i]);
    std::memcpy(text + prefixUnits, table, tableUnits * sizeof(KoWChar));
    text[prefixUnits + tableUnits] = 0;
    return text;
}

int prepareText(BaseStatement* s, const KoWChar* text)
{
    BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(text), static_cast<std::int64_t>(wideLength(text)));
    return s->prepare(&sql);
}

// Describes the table and chooses the insertable columns.
int describeTable(LoadState& s, const KoWChar* table)
{
    if (s.allocate(&s.describe, &s.describeOwn) != 0)
        return 1;
    KoWChar* text = joinText("SELECT * FROM ", table);
    if (text == nullptr)
        return 1;
    int rc = prepareText(s.describe, text);
    ramFreeC(text);
    if (rc == 0)
        rc = s.describe->BulkDoFullPrepareForSelect();
    SQLSMALLINT count = 0;
    if (rc != 0 || s.describe->getNumResultCols(&count) != 0)
        return 1;
    s.columns = static_cast<LoadColumn*>(ramAlloc(sizeof(LoadColumn) * (count > 0 ? count : 1)));
    if (s.columns == nullptr)
        return 1;
    for (SQLSMALLINT i = 0; i < count; ++i)
        new (&s.columns[i]) LoadColumn();
    s.count = count;
    SQLUSMALLINT insertable = 0;
    for (SQLSMALLINT i = 0; i < count; ++i) {
        const auto* rec = static_cast<const BaseIRDRecord*>(s.describe->ird->getRecord(static_cast<std::uint32_t>(i + 1)));
        LoadColumn& c = s.columns[i];
        if (rec == nullptr)
            return 1;
        c.sqlType = rec->type;
        c.binary = isBinaryType(rec->type);
        c.insertable = (rec->attributeFlags & KO_REC_AUTO_UNIQUE) == 0;
        c.name = rec->name;
        const bool character = isCharacterType(rec->type);
        const SQLLEN length = rec->length > 0 ? rec->length : 0;
        c.size = character || c.binary ? static_cast<SQLULEN>(length) : static_cast<SQLULEN>(rec->precision);
        c.scale = rec->scale;
        c.isLong = rec->type == SQL_LONGVARCHAR || rec->type == SQL_WLONGVARCHAR || rec->type == SQL_LONGVARBINARY ||
                   static_cast<KoSize>(length) > kLongColumn;
        if (!c.isLong && static_cast<KoSize>(i) < s.reader->file.columnCount()) {
            const BulkLoadColumn* d = s.reader->file.column(static_cast<KoSize>(i));
            if (d != nullptr && d->length != 0 && d->length < c.size)
                c.size = static_cast<SQLULEN>(d->length);
        }
        if (c.insertable)
            c.param = ++insertable;
    }
    if (insertable == 0) {
        addOdbcError(ODBC_HY000, KO_MSG_NO_INSERTABLE_COLUMN);
        return 1;
    }
    s.params = insertable;
    return 0;
}

// "INSERT INTO t [(names)] VALUES (?,...)", prepared on the second statement.
int prepareInsert(LoadState& s, const KoWChar* table)
{
    // Built in a plain buffer: its size is known before.
    KoSize units = 12 + wideLength(table) + 11 + static_cast<KoSize>(s.params) * 2 + 2;
    const bool list = s.params != static_cast<SQLUSMALLINT>(s.count);
    KoWChar quote = 0;
    if (list) {
        if (koIdentifierQuote(s.insert, &quote) != 0)
            return 1;
        units += 3;
        for (SQLSMALLINT i = 0; i < s.count; ++i) {
            const LoadColumn& c = s.columns[i];
            if (!c.insertable)
                continue;
            units += 4;
            for (const KoWChar* p = c.name; p != nullptr && *p != 0; ++p)
                units += *p == quote ? 2 : 1;
        }
    }
    KoWChar* sql = static_cast<KoWChar*>(ramAlloc((units + 1) * sizeof(KoWChar)));
    if (sql == nullptr)
        return 1;
    KoSize at = 0;
    auto put = [&](const char* ascii) {
        for (; *ascii != 0; ++ascii)
            sql[at++] = static_cast<unsigned char>(*ascii);
    };
    put("INSERT INTO ");
    std::memcpy(sql + at, table, wideLength(table) * sizeof(KoWChar));
    at += wideLength(table);
    if (list) {
        put(" (");
        bool first = true;
        for (SQLSMALLINT i = 0; i < s.count; ++i) {
            const LoadColumn& c = s.columns[i];
            if (!c.insertable)
                continue;
            if (!first)
                put(", ");
            first = false;
            sql[at++] = quote;
            for (const KoWChar* p = c.name; p != nullptr && *p != 0; ++p) {
                if (*p == quote)
                    sql[at++] = quote;  // an inner quote is doubled
                sql[at++] = *p;
            }
            sql[at++] = quote;
        }
        put(")");
    }
    put(" VALUES (");
    for (SQLUSMALLINT p = 0; p < s.params; ++p)
        put(p == 0 ? "?" : ",?");
    put(")");
    sql[at] = 0;
    const int rc = prepareText(s.insert, sql);
    ramFreeC(sql);
    return rc;
}

KoSize roundElement(KoSize bytes)
{
    if (bytes > 8)
        bytes = (bytes + 3) & ~static_cast<KoSize>(3);
    return bytes == 0 ? 4 : bytes;
}

// Buffers and bindings of the insertable columns for batches of s.batch rows.
int bindColumns(LoadState& s)
{
    BaseStatement* st = s.insert;
    if (st->apd->setCount(s.params) != 0 || st->ipd->setCount(s.params) != 0)
        return 1;
    for (SQLSMALLINT i = 0; i < s.count; ++i) {
        LoadColumn& c = s.columns[i];
        if (!c.insertable)
            continue;
        // Text goes as UTF-16: the parameter layer converts it from there
        // whatever the application code page is.
        if (c.binary) {
            c.cType = SQL_C_BINARY;
            c.pageOfParam = 0;
        } else {
            c.cType = SQL_C_WCHAR;
            c.pageOfParam = 1014;
        }
        if (c.isLong) {
            c.element = 0;
        } else {
            KoSize base = static_cast<KoSize>(c.size);
            if (!c.binary && !isCharacterType(c.sqlType))
                base += 48;  // a number or date written out, with sign, point and exponent
            const KoSize factor = c.binary ? 1 : (c.pageOfParam == 1014 ? 2 : (c.pageOfParam == 106 ? 3 : 2));
            c.element = roundElement(base * factor);
            c.buffer = static_cast<unsigned char*>(ramAlloc(c.element * s.batch));
            if (c.buffer == nullptr)
                return 1;
        }
        c.lengths = static_cast<SQLLEN*>(ramAlloc(sizeof(SQLLEN) * s.batch));
        if (c.lengths == nullptr)
            return 1;
        auto* a = static_cast<BaseAXDRecord*>(st->apd->getRecord(static_cast<std::uint32_t>(c.param)));
        auto* r = static_cast<BaseIPDRecord*>(st->ipd->getRecord(static_cast<std::uint32_t>(c.param)));
        if (a == nullptr || r == nullptr) {
            addOdbcError(ODBC_07009);
            return 1;
        }
        st->bindParamInit(0, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.scale, c.buffer,
                          static_cast<SQLLEN>(c.element), c.lengths, a, r);
    }
    return 0;
}

// A long column's whole value bound for the next single-row execution.
void rebindLong(LoadState& s, LoadColumn& c)
{
    BaseStatement* st = s.insert;
    auto* a = static_cast<BaseAXDRecord*>(st->apd->getRecord(static_cast<std::uint32_t>(c.param)));
    auto* r = static_cast<BaseIPDRecord*>(st->ipd->getRecord(static_cast<std::uint32_t>(c.param)));
    static unsigned char empty[4];
    unsigned char* data = c.whole.data != nullptr ? c.whole.data : empty;
    st->bindParamInit(0, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.scale, data,
                      static_cast<SQLLEN>(c.whole.length), c.lengths, a, r);
}

// Hexadecimal text (8-bit, or UTF-16 units for page 1014) as bytes.
int hexToBytes(const unsigned char* text, KoSize length, bool wide, Bytes* out)
{
    out->length = 0;
    const KoSize digits = wide ? length / 2 : length;
    if (!out->reserve(digits / 2 + 1))
        return 1;
    // An odd digit count reads as if a 0 led it: the first digit is a byte.
    int high = digits % 2 != 0 ? 0 : -1;
    for (KoSize i = 0; i < digits; ++i) {
        unsigned int ch;
        if (wide) {
            KoWChar unit;
            std::memcpy(&unit, text + 2 * i, 2);
            ch = unit;
        } else {
            ch = text[i];
        }
        const int v = hexValue(ch);
        if (v < 0) {
            addOdbcError(ODBC_HY000, KO_MSG_NOT_HEX);
            return 1;
        }
        if (high < 0) {
            high = v;
        } else {
            out->data[out->length++] = static_cast<unsigned char>(high * 16 + v);
            high = -1;
        }
    }
    return 0;
}

// The value read for column c (s.raw, of code page page) put into row slot.
int storeValue(LoadState& s, LoadColumn& c, SQLULEN slot, std::int64_t page, bool fromLob, bool isNull)
{
    c.lengths[slot] = 0;
    if (isNull) {
        c.lengths[slot] = SQL_NULL_DATA;
        if (c.isLong)
            c.whole.length = 0;
        return 0;
    }
    const unsigned char* bytes = s.raw.data;
    KoSize length = s.raw.length;
    if (c.binary) {
        if (!fromLob) {
            if (hexToBytes(s.raw.data, s.raw.length, page == 1014, &s.converted) != 0)
                return 1;
            bytes = s.converted.data;
            length = s.converted.length;
        }
    } else if (page != c.pageOfParam) {
        bool substituted = false;
        if (s.converters.convert(page, c.pageOfParam, s.raw.data, s.raw.length, &s.converted, &substituted) != 0)
            return 1;
        if (substituted)
            addOdbcWarning(ODBC_01000, KO_MSG_CONVERSION_SUBSTITUTED);
        bytes = s.converted.data;
        length = s.converted.length;
    }
    if (c.isLong) {
        c.whole.length = 0;
        if (!c.whole.append(bytes != nullptr ? bytes : reinterpret_cast<const unsigned char*>(""), length))
            return 1;
        c.lengths[slot] = static_cast<SQLLEN>(length);
        return 0;
    }
    if (length > c.element) {
        addOdbcError(ODBC_22001);
        return 1;
    }
    if (length != 0)
        std::memcpy(c.buffer + slot * c.element, bytes, length);
    c.lengths[slot] = static_cast<SQLLEN>(length);
    return 0;
}

} // namespace

int BaseConnection::BaseLoadTableFromFile(const KoWChar* table, const KoWChar* dataFile, SQLINTEGER errorTolerance,
                                          SQLINTEGER warningTolerance, const KoWChar* descriptionFile,
                                          const KoWChar* logFile, const KoWChar* discardFile, std::uint64_t loadStart,
                                          std::uint64_t loadCount, std::uint64_t readBufferSize)
{
    // Inside the entrance the handle's list is the current one; a
    // connection without a handle posts on the thread's current list.
    BaseErrorList* list = getDiagnostics();
    if (list == nullptr)
        list = static_cast<BaseErrorList*>(KoErrorKeeper::getCurrentList());
    if (list == nullptr)
        return 1;
    const KoSize startRecords = list->getCount();
    if (table == nullptr || dataFile == nullptr) {
        addOdbcError(ODBC_HY009);
        return 1;
    }
    std::int64_t rowsRead = 0;
    std::int64_t rowsLoaded = 0;
    bool incomplete = false;
    int logFd = 0;
    {
        LoadState s;
        s.connection = this;
        s.list = list;
        s.reader = new (std::nothrow) LoadReader;
        if (s.reader == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        BulkLoadFile& file = s.reader->file;
        if (file.init(dataFile, descriptionFile, logFile, discardFile, readBufferSize, this) != 0)
            return 1;
        logFd = file.logFd;
        int failed = 0;
        const std::uint64_t skipped = loadStart > 1 ? loadStart - 1 : 0;
        if (skipped != 0 && file.skipRows(static_cast<std::int64_t>(skipped)) != 0)
            failed = 1;
        if (!failed && loadCount == 0)
            failed = 1;

        // The values are handed over as UTF-16 in this machine's order.
        if (!failed) {
            s.savedWide = wideCodePage;
            s.savedApp = IANAAppCodePage;
            s.pagesChanged = true;
            wideCodePage = 1014;
        }
        if (!failed && (describeTable(s, table) != 0 || s.allocate(&s.insert, &s.insertOwn) != 0 ||
                        prepareInsert(s, table) != 0))
            failed = 1;

        bool rowByRow = true;
        if (!failed) {
            bool anyLong = false;
            for (SQLSMALLINT i = 0; i < s.count; ++i)
                anyLong = anyLong || (s.columns[i].insertable && s.columns[i].isLong);
            const int arrays = s.insert->determineParamArray();
            rowByRow = anyLong || optionNumber(OPT_BulkLoadProtocol) == 3 || arrays == KO_PARAMS_FAILED;
            if (arrays == KO_PARAMS_FAILED)
                list->clearLastError();
            std::uint64_t batch = static_cast<std::uint64_t>(optionNumber(OPT_BulkLoadBatchSize));
            if (batch == 0)
                batch = 1;
            if (batch > loadCount)
                batch = loadCount;
            s.batch = rowByRow ? 1 : static_cast<SQLULEN>(batch);
            s.rowStarts = static_cast<std::int64_t*>(ramAlloc(sizeof(std::int64_t) * s.batch));
            s.rowEnds = static_cast<std::int64_t*>(ramAlloc(sizeof(std::int64_t) * s.batch));
            s.statuses = static_cast<SQLUSMALLINT*>(ramAlloc(sizeof(SQLUSMALLINT) * s.batch));
            if (s.rowStarts == nullptr || s.rowEnds == nullptr || s.statuses == nullptr || bindColumns(s) != 0)
                failed = 1;
            else
                s.insert->ipd->arrayStatusPtr = s.statuses;
        }

        if (!failed) {
            const KoSize errorLimit =
                list->getErrorCount() + (static_cast<unsigned long>(errorTolerance) & 0x7FFFFFFFUL);
            const KoSize warningLimit =
                list->getWarningCount() + (static_cast<unsigned long>(warningTolerance) & 0x7FFFFFFFUL);
            std::int64_t rowIndex = 0;
            unsigned short columnNumber = 0;
            bool extraWarned = false;
            bool stop = false;
            bool dataEnd = false;
            bool batchFailed = false;
            SQLULEN filled = 0;
            std::uint64_t queued = 0;  // rows sent or waiting in the batch

            auto overTolerance = [&]() {
                if (list->getErrorCount() > errorLimit) {
                    addOdbcError(ODBC_HY000, KO_MSG_ERROR_TOLERANCE);
                    return true;
                }
                if (list->getWarningCount() > warningLimit) {
                    addOdbcError(ODBC_HY000, KO_MSG_WARNING_TOLERANCE);
                    return true;
                }
                return false;
            };
            auto executeBatch = [&]() {
                if (filled == 0)
                    return 0;
                list->rowIndexSource = nullptr;
                list->columnSource = nullptr;
                if (rowByRow)
                    for (SQLSMALLINT i = 0; i < s.count; ++i)
                        if (s.columns[i].insertable && s.columns[i].isLong)
                            rebindLong(s, s.columns[i]);
                s.insert->apd->arraySize = filled;
                // As a new execute of the prepared INSERT starts them.
                s.insert->paramRowsProcessed = 0;
                s.insert->currentParamRow = 0;
                unsigned short needData = 0;
                const KoSize sent = filled;
                filled = 0;
                if (s.insert->execute(0, &needData, nullptr) != 0 || needData != 0) {
                    // The whole batch goes to the discard file.
                    for (KoSize r = 0; r < sent; ++r)
                        file.writeRowToDiscard(s.rowStarts[r], s.rowEnds[r]);
                    return 1;
                }
                // Rows the database refused within the batch go to the discard file.
                for (KoSize r = 0; r < sent; ++r)
                    if (s.statuses[r] == SQL_PARAM_ERROR)
                        file.writeRowToDiscard(s.rowStarts[r], s.rowEnds[r]);
                SQLLEN done = -1;
                // No count: every row sent is taken as inserted.
                if (s.insert->rowCount(&done) != 0 || done < 0)
                    done = static_cast<SQLLEN>(sent);
                if (static_cast<KoSize>(done) < sent)
                    incomplete = true;
                rowsLoaded += done;
                return 0;
            };

            while (!stop && queued < loadCount) {
                const SQLULEN slot = filled;
                s.rowStarts[slot] = s.reader->rowStart();
                rowIndex = static_cast<std::int64_t>(skipped) + rowsRead;
                list->rowIndexSource = &rowIndex;
                list->columnSource = &columnNumber;
                bool rowFailed = false;
                SQLSMALLINT column = 0;
                for (;;) {
                    ++column;
                    columnNumber = static_cast<unsigned short>(column);
                    s.raw.length = 0;
                    const unsigned char* value = nullptr;
                    KoSize length = 0;
                    int more = 0;
                    int isNull = 0;
                    std::int64_t page = file.codePage;
                    bool fromLob = false;
                    LoadColumn* c = column <= s.count ? &s.columns[column - 1] : nullptr;
                    // A value that cannot fit is not kept whole.
                    const KoSize cap = c != nullptr && !c->isLong ? c->element * 4 + 16 : ~static_cast<KoSize>(0);
                    bool tooLong = false;
                    bool bad = false;
                    do {
                        if (s.reader->piece(&value, &length, &more, &isNull, &page) != 0) {
                            bad = true;
                            break;
                        }
                        if (file.valueFromLob())
                            fromLob = true;
                        if (c != nullptr && c->insertable && value != nullptr && !tooLong) {
                            if (s.raw.length + length > cap)
                                tooLong = true;
                            else if (!s.raw.append(value, length))
                                bad = true;
                        }
                    } while (more != 0 && !bad);
                    if (bad) {
                        stop = true;
                        break;
                    }
                    if (value == nullptr && length == 0 && isNull == 0 && s.raw.length == 0 && !fromLob) {
                        // The end of the data: before a row, or after the last
                        // value of a row without a line end.
                        --column;
                        dataEnd = column == 0;
                        break;
                    }
                    if (column == 1)
                        ++rowsRead;
                    if (c == nullptr) {
                        if (!extraWarned) {
                            addOdbcWarning(ODBC_01000, KO_MSG_EXTRA_FIELDS);
                            extraWarned = true;
                        }
                    } else if (c->insertable) {
                        int rc;
                        if (tooLong) {
                            addOdbcError(ODBC_22001);
                            rc = 1;
                        } else {
                            rc = storeValue(s, *c, slot, page, fromLob, isNull != 0);
                        }
                        if (rc != 0) {
                            rowFailed = true;
                            if (file.writeCurrentRowToDiscard(&value, &length, &more, &isNull, &page) != 0)
                                stop = true;
                        }
                    }
                    if (overTolerance()) {
                        stop = true;
                        break;
                    }
                    if (rowFailed || s.reader->rowEnded())
                        break;
                }
                list->rowIndexSource = nullptr;
                list->columnSource = nullptr;
                if (dataEnd || stop)
                    break;
                if (rowFailed)
                    continue;
                // Columns the row did not reach are NULL.
                for (SQLSMALLINT i = column; i < s.count; ++i)
                    if (s.columns[i].insertable) {
                        s.columns[i].lengths[slot] = SQL_NULL_DATA;
                        if (s.columns[i].isLong)
                            s.columns[i].whole.length = 0;
                    }
                s.rowEnds[slot] = s.reader->rowEnd();
                ++filled;
                ++queued;
                if (filled == s.batch || queued >= loadCount) {
                    if (executeBatch() != 0)
                        stop = batchFailed = true;
                    else if (overTolerance())
                        stop = true;
                }
            }
            // Rows read before a stop are sent, as row by row would have.
            if (!batchFailed && filled != 0)
                executeBatch();
            list->rowIndexSource = nullptr;
            list->columnSource = nullptr;
        }
        // The reader's log stays open until the summary is written.
        file.logFd = 0;
    }

    if (rowsLoaded == 0 && !list->isExistingError())
        addOdbcError(ODBC_HY000, KO_MSG_NOTHING_LOADED);
    if (logFd != 0) {
        if (list->getCount() > startRecords || list->isOutOfMemory()) {
            bosFileWrite(logFd, -1, "\n", 1);
            logErrors(logFd, startRecords, list);
        }
        writeLogInfo(logFd, rowsRead, rowsLoaded, 1);
        bosFileClose(logFd);
    }
    if (rowsLoaded == 0)
        return 1;
    if (list->isExistingError())
        list->changeErrorsToWarnings();
    if (incomplete)
        addOdbcWarning(ODBC_01000, KO_MSG_LOAD_INCOMPLETE);
    return 0;
}

int BaseConnection::BaseLoadTableFromFile(const unsigned char* table, const unsigned char* dataFile,
                                          SQLINTEGER errorTolerance, SQLINTEGER warningTolerance,
                                          const unsigned char* descriptionFile, const unsigned char* logFile,
                                          const unsigned char* discardFile, std::uint64_t loadStart,
                                          std::uint64_t loadCount, std::uint64_t readBufferSize)
{
    const long page = static_cast<long>(IANAAppCodePage);
    KoStringW wide[5];
    const unsigned char* narrow[5] = {table, dataFile, descriptionFile, logFile, discardFile};
    const KoWChar* given[5] = {};
    for (int i = 0; i < 5; ++i) {
        if (narrow[i] == nullptr)
            continue;
        if (wide[i].initialize(narrow[i], std::strlen(reinterpret_cast<const char*>(narrow[i])), page) != 0)
            return 1;
        if (wide[i].data == nullptr) {
            static const KoWChar empty[1] = {0};
            given[i] = empty;
        } else {
            given[i] = wide[i].data;
        }
    }
    return BaseLoadTableFromFile(given[0], given[1], errorTolerance, warningTolerance, given[2], given[3], given[4],
                                 loadStart, loadCount, readBufferSize);
}
