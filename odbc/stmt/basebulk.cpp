// The bulk load: the rows of a delimited data file inserted into a table
// through a parameterised INSERT of its insertable columns, in arrays or row
// by row, with rejected rows copied to the discard file and a summary in the
// log.  It lives with the statements because it drives two of them.
#include <cstring>

#include "core/cpconv.h"
#include "core/komsgno.h"
#include "odbc/bulk/bulklog.h"
#include "odbc/bulk/loadfile.h"
#include "core/charconv.h"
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
#include "odbc/stmt/stmthooks.h"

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
    // a character had no mapping.  KO_PAGE_UTF16LE is UTF-16 in this machine's order.
    int convert(std::int64_t from, std::int64_t to, const unsigned char* text, KoSize length, Bytes* out,
                bool* substituted)
    {
        out->length = 0;
        Bytes wide;
        const UChar* units = nullptr;
        KoSize unitCount = 0;
        if (from == KO_PAGE_UTF16LE) {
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
        if (to == KO_PAGE_UTF16LE)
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

KoSize roundElement(KoSize bytes)
{
    if (bytes > 8)
        bytes = (bytes + 3) & ~static_cast<KoSize>(3);
    return bytes == 0 ? 4 : bytes;
}

// Hexadecimal text (8-bit, or UTF-16 units for page KO_PAGE_UTF16LE) as bytes.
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

// One value read from the data file, piece by piece.
struct ReadValue {
    const unsigned char* value = nullptr;
    KoSize length = 0;
    int more = 0;
    int isNull = 0;
    std::int64_t page = 0;
    bool fromLob = false;
    bool tooLong = false;  // more than the column can take: not kept whole
};

// One load of a data file into a table: the reader, the statement that
// describes the table and the one that inserts, the columns with their
// bound arrays, and the counts the log's summary reports.  The connection's
// entrance holds its lock, so both statements are driven by their internal
// operations and post on the connection's list.  All int functions return
// 0, or 1 with the error posted.
class BulkLoader {
public:
    BulkLoader(BaseConnection& owner, BaseErrorList* errors)
        : connection(owner), list(errors), startRecords(errors->getCount())
    {
    }
    BulkLoader(const BulkLoader&) = delete;
    BulkLoader& operator=(const BulkLoader&) = delete;
    ~BulkLoader() { release(); }

    // BaseConnection::BaseLoadTableFromFile.
    int run(const KoWChar* table, const KoWChar* dataFile, SQLINTEGER errorTolerance, SQLINTEGER warningTolerance,
            const KoWChar* descriptionFile, const KoWChar* logFile, const KoWChar* discardFile,
            std::uint64_t loadStart, std::uint64_t loadCount, std::uint64_t readBufferSize);

private:
    // Everything between the reader's opening and the release: the table
    // described, the INSERT prepared and bound, the rows loaded.
    void load(const KoWChar* table, SQLINTEGER errorTolerance, SQLINTEGER warningTolerance,
              std::uint64_t loadStart, std::uint64_t loadCount);
    // The statements, buffers and reader given back, the code pages restored.
    void release();
    // The result: nothing loaded, the log's records and summary, warnings.
    int finish();

    static void drop(BaseStatement*& s, BaseErrorList* own);
    // A statement of the connection posting on the connection's list.
    int allocate(BaseStatement** out, BaseErrorList** own);
    // Describes the table and chooses the insertable columns.
    int describeTable(const KoWChar* table);
    // "INSERT INTO t [(names)] VALUES (?,...)", prepared on the second statement.
    int prepareInsert(const KoWChar* table);
    // Row by row or in arrays, the batch size, and the buffers for it.
    int chooseBatch(std::uint64_t loadCount);
    // Buffers and bindings of the insertable columns for batches of `batch` rows.
    int bindColumns();
    // A long column's whole value bound for the next single-row execution.
    void rebindLong(LoadColumn& c);

    void loadRows(SQLINTEGER errorTolerance, SQLINTEGER warningTolerance, std::uint64_t loadCount);
    // The values of one row into batch slot `slot`; *column the last one
    // read.  True when the row failed (and went to the discard file).
    bool readRow(SQLULEN slot, SQLSMALLINT* column);
    // The pieces of the next value, kept in raw for column c (null: a field
    // beyond the table's columns).
    int readValue(const LoadColumn* c, ReadValue* v);
    // The value just read into the column's slot; a refused one sends the
    // rest of the row to the discard file.
    bool takeValue(LoadColumn& c, SQLULEN slot, ReadValue* v);
    // The value read for column c (raw, of code page page) put into row slot.
    int storeValue(LoadColumn& c, SQLULEN slot, std::int64_t page, bool fromLob, bool isNull);
    // Columns the row did not reach are NULL.
    void nullRest(SQLSMALLINT column, SQLULEN slot);
    // The rows filled so far executed; rows refused go to the discard file.
    int executeBatch();
    // Posts the error of a tolerance that was passed.
    bool overTolerance();

    BaseConnection& connection;
    BaseErrorList* list;
    const KoSize startRecords;
    LoadReader* reader = nullptr;
    int logFd = 0;  // the reader's log, kept open for the summary
    BaseStatement* describe = nullptr;
    BaseStatement* insert = nullptr;
    BaseErrorList* describeOwn = nullptr;
    BaseErrorList* insertOwn = nullptr;
    LoadColumn* columns = nullptr;
    SQLSMALLINT count = 0;
    SQLUSMALLINT params = 0;
    bool rowByRow = true;
    SQLULEN batch = 1;
    std::int64_t* rowStarts = nullptr;  // batch
    std::int64_t* rowEnds = nullptr;    // batch
    SQLUSMALLINT* statuses = nullptr;   // batch: each row's outcome
    PageConverters converters;
    Bytes raw;
    Bytes converted;

    // The rows.
    std::uint64_t skipped = 0;
    KoSize errorLimit = 0;
    KoSize warningLimit = 0;
    std::int64_t rowIndex = 0;        // read by the list while a row is read
    unsigned short columnNumber = 0;  // likewise
    bool extraWarned = false;
    bool stop = false;
    bool dataEnd = false;
    bool batchFailed = false;
    SQLULEN filled = 0;
    std::uint64_t queued = 0;  // rows sent or waiting in the batch
    std::int64_t rowsRead = 0;
    std::int64_t rowsLoaded = 0;
    bool incomplete = false;
};

void BulkLoader::drop(BaseStatement*& s, BaseErrorList* own)
{
    if (s == nullptr)
        return;
    s->resetToAllocated(1, 0);
    if (own != nullptr)
        s->errorList = own;
    delete s;
    s = nullptr;
}

// The connection's entrance holds the lock: internal operations only.
int BulkLoader::allocate(BaseStatement** out, BaseErrorList** own)
{
    BaseStatement* s = nullptr;
    if (connection.allocStatement(&s) != 0 || s == nullptr)
        return 1;
    if (s->hooks->initialize() != 0) {
        delete s;
        return 1;
    }
    *own = s->errorList;
    s->errorList = list;
    // The values are handed over as UTF-16 in this machine's order: the
    // page of the load's own statements, the connection's others keep theirs.
    s->setOwnWidePage(KO_PAGE_UTF16LE);
    *out = s;
    return 0;
}

void BulkLoader::release()
{
    drop(describe, describeOwn);
    drop(insert, insertOwn);
    for (SQLSMALLINT i = 0; columns != nullptr && i < count; ++i) {
        ramFreeC(columns[i].buffer);
        ramFreeC(columns[i].lengths);
        columns[i].~LoadColumn();
    }
    ramFreeC(columns);
    columns = nullptr;
    count = 0;
    ramFreeC(rowStarts);
    ramFreeC(rowEnds);
    ramFreeC(statuses);
    rowStarts = rowEnds = nullptr;
    statuses = nullptr;
    if (reader != nullptr)
        reader->file.close();
    delete reader;
    reader = nullptr;
}

int BulkLoader::run(const KoWChar* table, const KoWChar* dataFile, SQLINTEGER errorTolerance,
                    SQLINTEGER warningTolerance, const KoWChar* descriptionFile, const KoWChar* logFile,
                    const KoWChar* discardFile, std::uint64_t loadStart, std::uint64_t loadCount,
                    std::uint64_t readBufferSize)
{
    if (table == nullptr || dataFile == nullptr) {
        addOdbcError(ODBC_HY009);
        return 1;
    }
    reader = new (std::nothrow) LoadReader;
    if (reader == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    if (reader->file.init(dataFile, descriptionFile, logFile, discardFile, readBufferSize, &connection) != 0)
        return 1;
    logFd = reader->file.logFd;
    load(table, errorTolerance, warningTolerance, loadStart, loadCount);
    // The reader's log stays open until the summary is written.
    reader->file.logFd = 0;
    release();
    return finish();
}

void BulkLoader::load(const KoWChar* table, SQLINTEGER errorTolerance, SQLINTEGER warningTolerance,
                      std::uint64_t loadStart, std::uint64_t loadCount)
{
    skipped = loadStart > 1 ? loadStart - 1 : 0;
    if (skipped != 0 && reader->file.skipRows(static_cast<std::int64_t>(skipped)) != 0)
        return;
    if (loadCount == 0)
        return;
    if (describeTable(table) != 0 || allocate(&insert, &insertOwn) != 0 || prepareInsert(table) != 0)
        return;
    if (chooseBatch(loadCount) != 0)
        return;
    loadRows(errorTolerance, warningTolerance, loadCount);
}

int BulkLoader::finish()
{
    if (rowsLoaded == 0 && !list->isExistingError())
        addOdbcError(ODBC_HY000, KO_MSG_NOTHING_LOADED);
    if (logFd != 0) {
        if (list->getCount() > startRecords || list->isOutOfMemory()) {
            bosFileWrite(logFd, -1, "\n", 1);
            logErrors(logFd, startRecords, list);
        }
        writeLogInfo(logFd, rowsRead, rowsLoaded, 1);
        bosFileClose(logFd);
        logFd = 0;
    }
    if (rowsLoaded == 0)
        return 1;
    if (list->isExistingError())
        list->changeErrorsToWarnings();
    if (incomplete)
        addOdbcWarning(ODBC_01000, KO_MSG_LOAD_INCOMPLETE);
    return 0;
}

int BulkLoader::chooseBatch(std::uint64_t loadCount)
{
    bool anyLong = false;
    for (SQLSMALLINT i = 0; i < count; ++i)
        anyLong = anyLong || (columns[i].insertable && columns[i].isLong);
    const int arrays = insert->hooks->determineParamArray();
    rowByRow = anyLong || connection.optionNumber(OPT_BulkLoadProtocol) == 3 || arrays == KO_PARAMS_FAILED;
    if (arrays == KO_PARAMS_FAILED)
        list->clearLastError();
    std::uint64_t size = static_cast<std::uint64_t>(connection.optionNumber(OPT_BulkLoadBatchSize));
    if (size == 0)
        size = 1;
    if (size > loadCount)
        size = loadCount;
    batch = rowByRow ? 1 : static_cast<SQLULEN>(size);
    rowStarts = static_cast<std::int64_t*>(ramAlloc(sizeof(std::int64_t) * batch));
    rowEnds = static_cast<std::int64_t*>(ramAlloc(sizeof(std::int64_t) * batch));
    statuses = static_cast<SQLUSMALLINT*>(ramAlloc(sizeof(SQLUSMALLINT) * batch));
    if (rowStarts == nullptr || rowEnds == nullptr || statuses == nullptr || bindColumns() != 0)
        return 1;
    insert->ipd->arrayStatusPtr = statuses;
    return 0;
}

bool BulkLoader::overTolerance()
{
    if (list->getErrorCount() > errorLimit) {
        addOdbcError(ODBC_HY000, KO_MSG_ERROR_TOLERANCE);
        return true;
    }
    if (list->getWarningCount() > warningLimit) {
        addOdbcError(ODBC_HY000, KO_MSG_WARNING_TOLERANCE);
        return true;
    }
    return false;
}

int BulkLoader::executeBatch()
{
    if (filled == 0)
        return 0;
    list->rowIndexSource = nullptr;
    list->columnSource = nullptr;
    if (rowByRow)
        for (SQLSMALLINT i = 0; i < count; ++i)
            if (columns[i].insertable && columns[i].isLong)
                rebindLong(columns[i]);
    insert->apd->arraySize = filled;
    // As a new execute of the prepared INSERT starts them.
    insert->startSets();
    unsigned short needData = 0;
    const KoSize sent = filled;
    filled = 0;
    BulkLoadFile& file = reader->file;
    if (insert->hooks->execute(0, &needData, nullptr) != 0 || needData != 0) {
        // The whole batch goes to the discard file.
        for (KoSize r = 0; r < sent; ++r)
            file.writeRowToDiscard(rowStarts[r], rowEnds[r]);
        return 1;
    }
    // Rows the database refused within the batch go to the discard file.
    for (KoSize r = 0; r < sent; ++r)
        if (statuses[r] == SQL_PARAM_ERROR)
            file.writeRowToDiscard(rowStarts[r], rowEnds[r]);
    SQLLEN done = -1;
    // No count: every row sent is taken as inserted.
    if (insert->hooks->rowCount(&done) != 0 || done < 0)
        done = static_cast<SQLLEN>(sent);
    if (static_cast<KoSize>(done) < sent)
        incomplete = true;
    rowsLoaded += done;
    return 0;
}

void BulkLoader::loadRows(SQLINTEGER errorTolerance, SQLINTEGER warningTolerance, std::uint64_t loadCount)
{
    errorLimit = list->getErrorCount() + (static_cast<unsigned long>(errorTolerance) & 0x7FFFFFFFUL);
    warningLimit = list->getWarningCount() + (static_cast<unsigned long>(warningTolerance) & 0x7FFFFFFFUL);
    while (!stop && queued < loadCount) {
        const SQLULEN slot = filled;
        rowStarts[slot] = reader->rowStart();
        rowIndex = static_cast<std::int64_t>(skipped) + rowsRead;
        list->rowIndexSource = &rowIndex;
        list->columnSource = &columnNumber;
        SQLSMALLINT column = 0;
        const bool rowFailed = readRow(slot, &column);
        list->rowIndexSource = nullptr;
        list->columnSource = nullptr;
        if (dataEnd || stop)
            break;
        if (rowFailed)
            continue;
        nullRest(column, slot);
        rowEnds[slot] = reader->rowEnd();
        ++filled;
        ++queued;
        if (filled == batch || queued >= loadCount) {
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

bool BulkLoader::readRow(SQLULEN slot, SQLSMALLINT* column)
{
    bool rowFailed = false;
    for (;;) {
        ++*column;
        columnNumber = static_cast<unsigned short>(*column);
        LoadColumn* c = *column <= count ? &columns[*column - 1] : nullptr;
        ReadValue v;
        if (readValue(c, &v) != 0) {
            stop = true;
            break;
        }
        if (v.value == nullptr && v.length == 0 && v.isNull == 0 && raw.length == 0 && !v.fromLob) {
            // The end of the data: before a row, or after the last value of
            // a row without a line end.
            --*column;
            dataEnd = *column == 0;
            break;
        }
        if (*column == 1)
            ++rowsRead;
        if (c == nullptr) {
            if (!extraWarned) {
                addOdbcWarning(ODBC_01000, KO_MSG_EXTRA_FIELDS);
                extraWarned = true;
            }
        } else if (c->insertable && !takeValue(*c, slot, &v)) {
            rowFailed = true;
        }
        if (overTolerance()) {
            stop = true;
            break;
        }
        if (rowFailed || reader->rowEnded())
            break;
    }
    return rowFailed;
}

int BulkLoader::readValue(const LoadColumn* c, ReadValue* v)
{
    BulkLoadFile& file = reader->file;
    raw.length = 0;
    v->page = file.codePage;
    // A value that cannot fit is not kept whole.
    const KoSize cap = c != nullptr && !c->isLong ? c->element * 4 + 16 : ~static_cast<KoSize>(0);
    do {
        if (reader->piece(&v->value, &v->length, &v->more, &v->isNull, &v->page) != 0)
            return 1;
        if (file.valueFromLob())
            v->fromLob = true;
        if (c != nullptr && c->insertable && v->value != nullptr && !v->tooLong) {
            if (raw.length + v->length > cap)
                v->tooLong = true;
            else if (!raw.append(v->value, v->length))
                return 1;
        }
    } while (v->more != 0);
    return 0;
}

bool BulkLoader::takeValue(LoadColumn& c, SQLULEN slot, ReadValue* v)
{
    int rc;
    if (v->tooLong) {
        addOdbcError(ODBC_22001);
        rc = 1;
    } else {
        rc = storeValue(c, slot, v->page, v->fromLob, v->isNull != 0);
    }
    if (rc == 0)
        return true;
    if (reader->file.writeCurrentRowToDiscard(&v->value, &v->length, &v->more, &v->isNull, &v->page) != 0)
        stop = true;
    return false;
}

void BulkLoader::nullRest(SQLSMALLINT column, SQLULEN slot)
{
    for (SQLSMALLINT i = column; i < count; ++i)
        if (columns[i].insertable) {
            columns[i].lengths[slot] = SQL_NULL_DATA;
            if (columns[i].isLong)
                columns[i].whole.length = 0;
        }
}

int BulkLoader::describeTable(const KoWChar* table)
{
    if (allocate(&describe, &describeOwn) != 0)
        return 1;
    KoWChar* text = joinText("SELECT * FROM ", table);
    if (text == nullptr)
        return 1;
    int rc = prepareText(describe, text);
    ramFreeC(text);
    if (rc == 0)
        rc = describe->hooks->BulkDoFullPrepareForSelect();
    SQLSMALLINT columnCount = 0;
    if (rc != 0 || describe->getNumResultCols(&columnCount) != 0)
        return 1;
    columns = static_cast<LoadColumn*>(ramAlloc(sizeof(LoadColumn) * (columnCount > 0 ? columnCount : 1)));
    if (columns == nullptr)
        return 1;
    for (SQLSMALLINT i = 0; i < columnCount; ++i)
        new (&columns[i]) LoadColumn();
    count = columnCount;
    SQLUSMALLINT insertable = 0;
    for (SQLSMALLINT i = 0; i < count; ++i) {
        const auto* rec =
            static_cast<const BaseIRDRecord*>(describe->ird->getRecord(static_cast<std::uint32_t>(i + 1)));
        LoadColumn& c = columns[i];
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
        if (!c.isLong && static_cast<KoSize>(i) < reader->file.columnCount()) {
            const BulkLoadColumn* d = reader->file.column(static_cast<KoSize>(i));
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
    params = insertable;
    return 0;
}

int BulkLoader::prepareInsert(const KoWChar* table)
{
    // Built in a plain buffer: its size is known before.
    KoSize units = 12 + wideLength(table) + 11 + static_cast<KoSize>(params) * 2 + 2;
    const bool named = params != static_cast<SQLUSMALLINT>(count);
    KoWChar quote = 0;
    if (named) {
        if (koIdentifierQuote(insert, &quote) != 0)
            return 1;
        units += 3;
        for (SQLSMALLINT i = 0; i < count; ++i) {
            const LoadColumn& c = columns[i];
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
    if (named) {
        put(" (");
        bool first = true;
        for (SQLSMALLINT i = 0; i < count; ++i) {
            const LoadColumn& c = columns[i];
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
    for (SQLUSMALLINT p = 0; p < params; ++p)
        put(p == 0 ? "?" : ",?");
    put(")");
    sql[at] = 0;
    const int rc = prepareText(insert, sql);
    ramFreeC(sql);
    return rc;
}

int BulkLoader::bindColumns()
{
    BaseStatement* st = insert;
    if (st->apd->setCount(params) != 0 || st->ipd->setCount(params) != 0)
        return 1;
    for (SQLSMALLINT i = 0; i < count; ++i) {
        LoadColumn& c = columns[i];
        if (!c.insertable)
            continue;
        // Text goes as UTF-16: the parameter layer converts it from there
        // whatever the application code page is.
        if (c.binary) {
            c.cType = SQL_C_BINARY;
            c.pageOfParam = 0;
        } else {
            c.cType = SQL_C_WCHAR;
            c.pageOfParam = KO_PAGE_UTF16LE;
        }
        if (c.isLong) {
            c.element = 0;
        } else {
            KoSize base = static_cast<KoSize>(c.size);
            if (!c.binary && !isCharacterType(c.sqlType))
                base += 48;  // a number or date written out, with sign, point and exponent
            const KoSize factor =
                c.binary ? 1 : (c.pageOfParam == KO_PAGE_UTF16LE ? 2 : (c.pageOfParam == KO_PAGE_UTF8 ? 3 : 2));
            c.element = roundElement(base * factor);
            c.buffer = static_cast<unsigned char*>(ramAlloc(c.element * batch));
            if (c.buffer == nullptr)
                return 1;
        }
        c.lengths = static_cast<SQLLEN*>(ramAlloc(sizeof(SQLLEN) * batch));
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

void BulkLoader::rebindLong(LoadColumn& c)
{
    BaseStatement* st = insert;
    auto* a = static_cast<BaseAXDRecord*>(st->apd->getRecord(static_cast<std::uint32_t>(c.param)));
    auto* r = static_cast<BaseIPDRecord*>(st->ipd->getRecord(static_cast<std::uint32_t>(c.param)));
    static unsigned char empty[4];
    unsigned char* data = c.whole.data != nullptr ? c.whole.data : empty;
    st->bindParamInit(0, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.scale, data,
                      static_cast<SQLLEN>(c.whole.length), c.lengths, a, r);
}

int BulkLoader::storeValue(LoadColumn& c, SQLULEN slot, std::int64_t page, bool fromLob, bool isNull)
{
    c.lengths[slot] = 0;
    if (isNull) {
        c.lengths[slot] = SQL_NULL_DATA;
        if (c.isLong)
            c.whole.length = 0;
        return 0;
    }
    const unsigned char* bytes = raw.data;
    KoSize length = raw.length;
    if (c.binary) {
        if (!fromLob) {
            if (hexToBytes(raw.data, raw.length, page == KO_PAGE_UTF16LE, &converted) != 0)
                return 1;
            bytes = converted.data;
            length = converted.length;
        }
    } else if (page != c.pageOfParam) {
        bool substituted = false;
        if (converters.convert(page, c.pageOfParam, raw.data, raw.length, &converted, &substituted) != 0)
            return 1;
        if (substituted)
            addOdbcWarning(ODBC_01000, KO_MSG_CONVERSION_SUBSTITUTED);
        bytes = converted.data;
        length = converted.length;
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
    return BulkLoader(*this, list).run(table, dataFile, errorTolerance, warningTolerance, descriptionFile, logFile,
                                       discardFile, loadStart, loadCount, readBufferSize);
}

int BaseConnection::BaseLoadTableFromFile(const unsigned char* table, const unsigned char* dataFile,
                                          SQLINTEGER errorTolerance, SQLINTEGER warningTolerance,
                                          const unsigned char* descriptionFile, const unsigned char* logFile,
                                          const unsigned char* discardFile, std::uint64_t loadStart,
                                          std::uint64_t loadCount, std::uint64_t readBufferSize)
{
    const long page = static_cast<long>(settings_.IANAAppCodePage);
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
