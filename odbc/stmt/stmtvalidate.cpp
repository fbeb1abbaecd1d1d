// The validation of a table against a bulk description: one readable
// message per difference, written into the application's buffer.
#include <cstring>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "core/charconv.h"
#include "core/cpconv.h"
#include "core/komsgno.h"
#include "odbc/bulk/bulkfiles.h"
#include "odbc/bulk/bulkmsgno.h"
#include "odbc/bulk/bulkvalidate.h"
#include "odbc/bulk/loadfile.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"
#include "odbc/conn/baseconn.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basedesc.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// Counts units, not characters, up to the zero unit, so a surrogate pair counts as two. s must not
// be null and must be terminated.
KoSize unitsOf(const KoWChar* s)
{
    KoSize n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// A growing UTF-16 text of at most 2048 units.
struct Text {
    // Left unset until the first add; each add writes the zero unit, even one that adds nothing.
    KoWChar units[2048];
    KoSize length = 0;
    void add(const KoWChar* s, KoSize n)
    {
        // The bound length + 1 < 2048 keeps one unit for the terminator: at most 2047 units of
        // text are held, and what goes beyond is dropped without an error.
        for (KoSize i = 0; i < n && length + 1 < sizeof units / sizeof units[0]; ++i)
            units[length++] = s[i];
        units[length] = 0;
    }
    void add(const char* s)
    {
        // Each byte becomes one unit with the same value, which is right for ASCII only; text in a
        // code page must be converted first and added through the other overload.
        for (; *s != 0 && length + 1 < sizeof units / sizeof units[0]; ++s)
            units[length++] = static_cast<unsigned char>(*s);
        units[length] = 0;
    }
};

// The catalogue template of number with "%s<n>" / "%d<n>" filled from
// parameters (UTF-16), then a line feed.
void buildMessage(unsigned short number, const KoWChar* const* params, const KoSize* lengths, int count, Text& out)
{
    KoWChar pattern[1024];
    winGetString(pattern, 1024, number);
    const KoSize n = unitsOf(pattern);
    for (KoSize i = 0; i < n; ++i) {
        // A placeholder has one digit, 1 to 9. The test i + 2 < n + 1 lets the digit's place be
        // the terminator at pattern[n], which then fails the digit test, so a "%s" at the very end
        // is copied as plain text.
        if (pattern[i] == '%' && i + 2 < n + 1 && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
            pattern[i + 2] >= '1' && pattern[i + 2] <= '9') {
            // %s and %d are filled alike, since numbers arrive already written as text. "%s2"
            // takes params[1]; a number above count disappears from the message.
            const int k = pattern[i + 2] - '1';
            if (k < count)
                out.add(params[k], lengths[k]);
            // Skips the letter and the digit; the loop's own step passes the percent sign.
            i += 2;
            continue;
        }
        out.add(&pattern[i], 1);
    }
    out.add("\n");
}

// Cuts the text to size - 1 units and always terminates it, so size must be at least 1. Returning
// out lets a call fill its buffer and its params slot in one statement.
KoWChar* widenAscii(const char* text, KoWChar* out, KoSize size)
{
    KoSize i = 0;
    for (; text[i] != 0 && i + 1 < size; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
    return out;
}

// Puts a table column into the form that the comparison with a described column takes.
BulkTableColumn tableColumnOf(BaseStatement* stmt, const BaseIRDRecord* rec)
{
    BulkTableColumn t;
    t.mappedType = stmt->hooks->mapDataType(rec);
    // A negative length would turn into a huge unsigned one, so it counts as 0.
    t.length = rec->length > 0 ? static_cast<std::uint64_t>(rec->length) : 0;
    t.precision = rec->precision;
    t.scale = rec->scale;
    const bool wide = rec->type == SQL_WCHAR || rec->type == SQL_WVARCHAR || rec->type == SQL_WLONGVARCHAR;
    // A column without a page of its own takes the connection's: the wide page for the three wide
    // character types, the application's page for the others.
    t.codePage = rec->codePage != 0 ? rec->codePage
                                    : (wide ? stmt->connection->settings().wideCodePage : stmt->connection->settings().IANAAppCodePage);
    t.nullable = rec->nullable;
    return t;
}

} // namespace

// Appends one message to log, or to log8 when log is null; the buffer must already hold terminated
// text. Placeholders are numbered by what is supplied, in the order value, described name, type
// and code page, then table name, type and code page. With a column and a record but no value, 1
// and 2 are the described name and type, 3 and 4 the table's; a value moves each up by one.
int BaseStatement::baseAddMessage(unsigned char* log8, KoWChar* log, long logSize, long* count, unsigned short message,
                              const BaseIRDRecord* record, const BulkLoadColumn* column, unsigned long value)
{
    // At most seven entries are used: the value and three for each side. They point at the local
    // buffers below or into the descriptions, so they hold only during this call.
    const KoWChar* params[8];
    KoSize lengths[8];
    int n = 0;
    KoWChar position[24], fileType[96], fileCp[72], tableType[96], tableCp[72];
    const KoWChar empty[] = {0};
    const BulkTableColumn table = record != nullptr ? tableColumnOf(this, record) : BulkTableColumn();
    // Both type texts are asked for with this flag, and only when the may-not-fit message concerns
    // two types whose names match.
    const bool signs = message == KO_MSG_BULK_MAY_NOT_FIT && record != nullptr && column != nullptr &&
                       dataTypeNamesMatch(column->dataType, table.mappedType);
    // Zero means that there is no value, and then it takes no placeholder number.
    if (value != 0) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%lu", value);
        params[n] = widenAscii(digits, position, 24);
        lengths[n] = unitsOf(position);
        ++n;
    }
    if (column != nullptr) {
        params[n] = column->name;
        lengths[n++] = column->nameLength;
        char text[96];
        bulkTypeText(column->dataType, column->length, column->scale, signs ? 1 : 0, text, sizeof text);
        params[n] = widenAscii(text, fileType, 96);
        lengths[n] = unitsOf(fileType);
        ++n;
        // The code page is a parameter for this message alone, so the table's entries start at 4
        // here instead of 3.
        if (message == KO_MSG_BULK_MAY_LOSE_CHARACTERS) {
            const KoWChar* cp = column->sourceCodePageName != nullptr ? column->sourceCodePageName : empty;
            KoSize k = 0;
            for (; cp[k] != 0 && k < 64; ++k)
                fileCp[k] = cp[k];
            fileCp[k] = 0;
            params[n] = fileCp;
            lengths[n++] = k;
        }
    }
    if (record != nullptr) {
        params[n] = record->name != nullptr ? record->name : empty;
        lengths[n] = unitsOf(params[n]);
        ++n;
        char text[96];
        // Mapped types 2 and 3 are sized by their precision, the others by their length.
        const std::uint64_t size =
            table.mappedType == 2 || table.mappedType == 3 ? static_cast<std::uint64_t>(table.precision) : table.length;
        bulkTypeText(table.mappedType, size, table.scale, signs ? 1 : 0, text, sizeof text);
        params[n] = widenAscii(text, tableType, 96);
        lengths[n] = unitsOf(tableType);
        ++n;
        if (message == KO_MSG_BULK_MAY_LOSE_CHARACTERS) {
            const char* name = ucnvIANAidToICUnameExport(table.codePage);
            // The size 65 keeps at most 64 units of the name, the same limit as for the described
            // column's page.
            params[n] = widenAscii(name != nullptr ? name : "", tableCp, 65);
            lengths[n] = unitsOf(tableCp);
            ++n;
        }
    }
    Text text;
    buildMessage(message, params, lengths, n, text);
    if (log != nullptr) {
        const KoSize have = unitsOf(log);
        // logSize counts units and includes the terminator: with 100 units and 60 in use, a
        // message of 39 fits and one of 40 is refused. A refused message leaves the buffer and the
        // count as they were.
        if (have + text.length >= static_cast<KoSize>(logSize)) {
            addOdbcError(ODBC_22001);
            return 1;
        }
        // The extra unit copies the terminator, where the next message will be appended.
        std::memcpy(log + have, text.units, (text.length + 1) * sizeof(KoWChar));
    } else {
        char narrow[4100];
        UErrorCode err = U_ZERO_ERROR;
        UConverter* converter = ucnvOpenForId(connection->settings().IANAAppCodePage, &err);
        int32_t bytes = 0;
        if (converter != nullptr && !U_FAILURE(err)) {
            // One byte of narrow is held back. A message that needs more than 4099 bytes gets
            // ICU's buffer overflow status, which counts as a failed conversion below.
            bytes = ucnv_fromUChars(converter, narrow, sizeof narrow - 1, reinterpret_cast<const UChar*>(text.units),
                                    static_cast<int32_t>(text.length), &err);
            ucnv_close(converter);
        }
        if (converter == nullptr || U_FAILURE(err)) {
            addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
            return 1;
        }
        // Here the sizes are bytes, so the room is checked after the conversion, when the
        // message's real size is known.
        const KoSize have = std::strlen(reinterpret_cast<const char*>(log8));
        if (have + static_cast<KoSize>(bytes) >= static_cast<KoSize>(logSize)) {
            addOdbcError(ODBC_22001);
            return 1;
        }
        std::memcpy(log8 + have, narrow, static_cast<size_t>(bytes));
        // Only the converted bytes were copied, so the terminator is written separately.
        log8[have + static_cast<KoSize>(bytes)] = 0;
    }
    // Reached only once the message is in the buffer, so the count covers stored messages alone.
    ++*count;
    return 0;
}

// Adds a message for each difference found and sets status to 1 when the comparison reports the
// column as unsupported. It returns 0 either way, so the caller has to look at status and at the
// error list.
int BaseStatement::baseValidateColumnFromFile(unsigned short column, const BulkLoadColumn* description,
                                          unsigned char* log8, KoWChar* log, long logSize, long* count,
                                          unsigned short* status)
{
    *status = 0;
    const auto* rec = static_cast<const BaseIRDRecord*>(ird->getRecord(static_cast<std::uint32_t>(column)));
    unsigned short messages[4];
    int unsupported = 0;
    // rec must exist: it is read here without a check, and the column number has to lie within the
    // prepared result.
    const int n = bulkCompareColumn(tableColumnOf(this, rec), *description, messages, &unsupported);
    for (int i = 0; i < n; ++i)
        hooks->addMessage(log8, log, logSize, count, messages[i], rec, description, 0);
    if (unsupported)
        *status = 1;
    return 0;
}

namespace {

// The messages of a validation whose UTF-16 buffer takes UTF-8: collected
// in a UTF-16 buffer of the caller's length and copied back as UTF-8, at
// most length - 1 bytes and a zero byte, cut between characters.
class UTF8Messages {
public:
    // The caller's buffer is borrowed and must outlive this object. length must be at least 1,
    // since handBack subtracts one for the zero byte.
    UTF8Messages(SQLWCHAR* caller, SQLULEN length) : caller_(caller), length_(length) {}
    ~UTF8Messages() { ramFreeC(units); }
    UTF8Messages(const UTF8Messages&) = delete;
    UTF8Messages& operator=(const UTF8Messages&) = delete;

    // Called only with a caller's buffer present. That buffer is emptied at once, so an early
    // return leaves it as empty text.
    int collect()
    {
        units = static_cast<KoWChar*>(ramAlloc(static_cast<KoSize>(length_) * sizeof(KoWChar)));
        if (units == nullptr)
            return 1;
        units[0] = 0;
        caller_[0] = 0;
        return 0;
    }
    // Does nothing unless collect succeeded in allocating, so it can be called whatever the
    // connection's page.
    int handBack()
    {
        if (units == nullptr)
            return 0;
        KoSize n = 0;
        while (n < length_ && units[n] != 0)
            ++n;
        KoString text;
        // One UTF-16 unit needs at most three bytes of UTF-8 (a surrogate pair takes four for two
        // units), so 3 * n + 1 holds the text and its zero byte. An unpaired surrogate becomes
        // U+FFFD, also three bytes.
        if (text.initialize(static_cast<KoSize>(3 * n + 1), KO_CP_UTF8) != 0)
            return 1;
        int32_t bytes = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strToUTF8WithSub(reinterpret_cast<char*>(text.data), static_cast<int32_t>(3 * n + 1), &bytes,
                           reinterpret_cast<const UChar*>(units), static_cast<int32_t>(n), 0xFFFD, nullptr, &status);
        if (U_FAILURE(status)) {
            checkICUreturn(status);
            return 1;
        }
        KoSize keep = static_cast<KoSize>(bytes);
        if (keep > length_ - 1) {
            keep = static_cast<KoSize>(length_ - 1);
            // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a first
            // byte. With length 5 and "abc" plus a two-byte character, keep goes from 4 to 3 and
            // "abc" is handed back.
            while (keep > 0 && (text.data[keep] & 0xC0) == 0x80)
                --keep;
            addOdbcWarning(ODBC_01004);
        }
        auto* out = reinterpret_cast<unsigned char*>(caller_);
        std::memcpy(out, text.data, keep);
        out[keep] = 0;
        return 0;
    }

    // Null until collect allocates it; the destructor frees it, so a pointer taken from here is
    // valid only while the object lives.
    KoWChar* units = nullptr;

private:
    SQLWCHAR* caller_;
    SQLULEN length_;
};

} // namespace

// Prepares a query on the table with a statement of its own and compares the result's columns with
// the described ones by index. Returns 1 when the table does not fit or a step fails; messages
// gathered by then are still handed back. For each text the wide argument wins over the narrow one
// when both are given.
int validateTable(BaseConnection* connection, const SQLCHAR* table8, const SQLWCHAR* tableW, const SQLCHAR* config8,
                  const SQLWCHAR* configW, SQLCHAR* messages8, SQLWCHAR* messagesW, SQLULEN bufferLength,
                  SQLULEN* numMessages)
{
    BaseErrorList* list = connection->getDiagnostics();
    // The signed view also rejects a negative length passed as unsigned, and at least one unit is
    // needed for the terminator.
    if (static_cast<SQLLEN>(bufferLength) < 1) {
        addOdbcError(ODBC_22001);
        return 1;
    }
    if ((messages8 == nullptr && messagesW == nullptr) || numMessages == nullptr) {
        addOdbcError(ODBC_HY009);
        return 1;
    }
    *numMessages = 0;
    KoWChar* log = reinterpret_cast<KoWChar*>(messagesW);
    // Exactly one of log and log8 is set from here on; when both buffers are given, messages8 is
    // not written.
    unsigned char* log8 = log == nullptr ? messages8 : nullptr;
    // These own the converted texts that description and table may point into, so they stay in
    // scope to the end.
    KoStringW descriptionText, tableText;
    // With a wide-character code page other than UTF-16LE the UTF-16 slots
    // hold UTF-8 text: the names are read as UTF-8 and the messages are
    // collected in UTF-16 and handed back as UTF-8.
    UTF8Messages utf8Log(messagesW, bufferLength);
    if (connection->settings().wideCodePage != KO_PAGE_UTF16LE) {
        if (bulkUtf8Slot(configW, descriptionText) != 0 || bulkUtf8Slot(tableW, tableText) != 0)
            return 1;
        // Only an argument that was given is redirected; a null one stays null and falls through
        // to its narrow counterpart below.
        if (configW != nullptr)
            configW = reinterpret_cast<const SQLWCHAR*>(descriptionText.data);
        if (tableW != nullptr)
            tableW = reinterpret_cast<const SQLWCHAR*>(tableText.data);
        if (log != nullptr) {
            if (utf8Log.collect() != 0)
                return 1;
            log = utf8Log.units;
        }
    }
    // Messages are appended at the first zero, so the buffer has to start out as empty text.
    if (log != nullptr)
        log[0] = 0;
    else
        log8[0] = 0;

    const KoWChar* description = reinterpret_cast<const KoWChar*>(configW);
    if (description == nullptr) {
        if (config8 == nullptr) {
            addOdbcError(ODBC_HY009);
            return 1;
        }
        if (descriptionText.initialize(config8, std::strlen(reinterpret_cast<const char*>(config8)),
                                       static_cast<long>(connection->settings().IANAAppCodePage)) != 0)
            return 1;
        description = descriptionText.data;
    }
    const KoWChar* table = reinterpret_cast<const KoWChar*>(tableW);
    if (table == nullptr) {
        if (table8 == nullptr) {
            addOdbcError(ODBC_HY009);
            return 1;
        }
        if (tableText.initialize(table8, std::strlen(reinterpret_cast<const char*>(table8)),
                                 static_cast<long>(connection->settings().IANAAppCodePage)) != 0)
            return 1;
        table = tableText.data;
    }
    BulkLoadFile reader;
    const KoWChar none[] = {0};
    if (reader.init(nullptr, nullptr, description != nullptr ? description : none, nullptr, nullptr, nullptr,
                    nullptr, 0, connection) != 0)
        return 1;

    BaseStatement* statement = nullptr;
    if (connection->allocStatement(&statement) != 0 || statement == nullptr)
        return 1;
    if (statement->hooks->initialize() != 0) {
        delete statement;
        return 1;
    }
    // Errors of the temporary statement go to the connection's list, where the checks below find
    // them. There is no return between here and the point where its own list is put back.
    BaseErrorList* own = statement->errorList;
    statement->errorList = list;
    long count = 0;
    bool failed = false;
    if (reader.columnCount() == 0) {
        statement->hooks->addMessage(log8, log, static_cast<long>(bufferLength), &count, KO_MSG_NO_DESCRIBED_COLUMNS,
                              nullptr, nullptr, 0);
        failed = true;
    } else {
        // The condition is false for every row: the query is prepared only to learn the table's
        // columns and is not executed.
        const char prefix[] = "SELECT * FROM ";
        const char suffix[] = " WHERE 0=1";
        Text sqlText;
        sqlText.add(prefix);
        sqlText.add(table, unitsOf(table));
        sqlText.add(suffix);
        BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(sqlText.units), static_cast<std::int64_t>(sqlText.length));
        SQLSMALLINT columns = 0;
        if (statement->prepare(&sql) != 0 || statement->getNumResultCols(&columns) != 0 || columns == 0) {
            failed = true;
        } else {
            // Both sides are walked together and next only moves forward, which relies on the
            // described columns coming in ascending index order. With indexes 1 and 3 against
            // three table columns, 1 and 3 are compared and 2 gets the message for a column
            // without a description.
            KoSize next = 0;
            for (SQLSMALLINT c = 1; c <= columns; ++c) {
                while (next < reader.columnCount() && reader.column(next)->index < c)
                    ++next;
                unsigned short unsupported = 0;
                if (next >= reader.columnCount() || reader.column(next)->index > c) {
                    // A table column that is not described adds a message but does not by itself
                    // make the validation fail.
                    const auto* rec = static_cast<const BaseIRDRecord*>(statement->ird->getRecord(c));
                    statement->hooks->addMessage(log8, log, static_cast<long>(bufferLength), &count, KO_MSG_NO_TABLE_COLUMN,
                                          rec, nullptr, 0);
                } else {
                    statement->hooks->validateColumnFromFile(static_cast<unsigned short>(c), reader.column(next), log8, log,
                                                      static_cast<long>(bufferLength), &count, &unsupported);
                }
                // The results of the message calls are not looked at; a message that did not fit
                // the buffer shows up here as an error in the list.
                if (list->isExistingError() || unsupported != 0)
                    failed = true;
            }
            // What remains are described columns whose index lies beyond the table's last column.
            // They too add only a message.
            for (KoSize i = 0; i < reader.columnCount(); ++i) {
                if (reader.column(i)->index <= columns)
                    continue;
                // The value is the 1-based position in the description, not the index, so it is
                // never the 0 that means no value.
                statement->hooks->addMessage(log8, log, static_cast<long>(bufferLength), &count, KO_MSG_NO_FILE_COLUMN,
                                      nullptr, reader.column(i), static_cast<unsigned long>(i + 1));
                if (list->isExistingError())
                    failed = true;
            }
        }
    }
    // Done while the errors still go to the connection's list, so that a failure here is reported
    // there.
    if (statement->resetToAllocated(1, 0) != 0)
        failed = true;
    // The statement gets back the list it was created with before it is destroyed.
    statement->errorList = own;
    delete statement;
    *numMessages = static_cast<SQLULEN>(count);
    // Runs after a failure as well, since the messages tell why the table does not fit. A cut text
    // gives only a warning, and the count still covers all the collected messages.
    if (utf8Log.handBack() != 0)
        failed = true;
    if (failed) {
        addOdbcError(ODBC_HY000, KO_MSG_TABLE_DOES_NOT_FIT);
        return 1;
    }
    // The differences left here do not stop a load, so the result is success with a warning. For a
    // UTF-8 buffer, log is the collected UTF-16 text, still held by utf8Log.
    if (log != nullptr ? log[0] != 0 : log8[0] != 0)
        addOdbcWarning(ODBC_01000, KO_MSG_VALIDATION_MESSAGES);
    return 0;
}
