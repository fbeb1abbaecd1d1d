// The table export: the open result set written as a delimited data file,
// long values as LOB files beside it, a description of the columns and a
// log.  Character values are fetched as UTF-16 and encoded here, so every
// export code page takes the same path.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/komsgno.h"
#include "odbc/bulk/bulkfiles.h"
#include "odbc/bulk/bulklog.h"
#include "core/charconv.h"
#include "core/cpconv.h"
#include "core/hexify.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"
#include "odbc/conn/baseconn.h"
#include "odbc/convert/basestr.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basedesc.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtmsgno.h"
#include "platform/boslfile.h"
#include "platform/buffout.h"
#include "odbc/stmt/stmthooks.h"

namespace {

bool isCharacterType(SQLSMALLINT t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}
bool isBinaryType(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

KoSize wideLength(const KoWChar* s)
{
    KoSize n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// The wide page an export's code page gives its statement: UTF-16 exports
// UTF-16LE, UTF-8 exports UTF-8; 0 (the connection's) for any other page.
std::int64_t exportWidePage(long codePage)
{
    if (codePage == KO_PAGE_UTF16BE || codePage == KO_PAGE_UTF16LE)
        return KO_PAGE_UTF16LE;
    if (codePage == KO_PAGE_UTF8)
        return KO_PAGE_UTF8;
    return 0;
}

// UTF-8 copy of a UTF-16 text (ram functions), null on failure (posted).
char* toUtf8(const KoWChar* text, KoSize units)
{
    char* out = static_cast<char*>(ramAlloc(units * 3 + 1));
    if (out == nullptr)
        return nullptr;
    long written = 0;
    if (nyUTF16ToUTF8(reinterpret_cast<unsigned char*>(out), static_cast<long>(units * 3 + 1),
                      reinterpret_cast<const unsigned short*>(text), static_cast<long>(units), &written, 0) !=
        KO_CONVERT_OK) {
        ramFreeC(out);
        addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
        return nullptr;
    }
    out[written] = 0;
    return out;
}

// ICU's substitution, noting that it happened.
void noteSubstitution(const void* context, UConverterFromUnicodeArgs* args, const UChar* units, int32_t length,
                      UChar32 point, UConverterCallbackReason reason, UErrorCode* err)
{
    if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR)
        *static_cast<bool*>(const_cast<void*>(context)) = true;
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, point, reason, err);
}

// Writes UTF-16 text to a stream in one code page: KO_PAGE_UTF16LE / KO_PAGE_UTF16BE as units in
// their byte order, KO_PAGE_UTF8 as UTF-8, any other through its ICU converter.
class PageWriter {
public:
    ~PageWriter()
    {
        if (converter != nullptr)
            ucnv_close(converter);
        ramFreeC(scratch);
    }
    int open(std::int64_t codePage)
    {
        page = codePage;
        if (page == KO_PAGE_UTF16BE || page == KO_PAGE_UTF16LE || page == KO_PAGE_UTF8)
            return 0;
        UErrorCode err = U_ZERO_ERROR;
        converter = ucnvOpenForId(page, &err);
        if (converter == nullptr || U_FAILURE(err)) {
            addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
            return 1;
        }
        ucnv_setFromUCallBack(converter, noteSubstitution, &replaced, nullptr, nullptr, &err);
        return 0;
    }
    // 0, or 1 posted; *substituted set when a character had no mapping.
    int write(std::FILE* f, const KoWChar* text, KoSize units, bool* substituted)
    {
        if (units == 0)
            return 0;
        if (page == KO_PAGE_UTF16LE)
            return buffwrite(f, text, 2, units);
        if (!reserve(units * 4 + 4))
            return 1;
        if (page == KO_PAGE_UTF16BE) {
            for (KoSize i = 0; i < units; ++i) {
                scratch[2 * i] = static_cast<char>(text[i] >> 8);
                scratch[2 * i + 1] = static_cast<char>(text[i] & 0xFF);
            }
            return buffwrite(f, scratch, 1, units * 2);
        }
        long out = 0;
        if (page == KO_PAGE_UTF8) {
            if (nyUTF16ToUTF8(reinterpret_cast<unsigned char*>(scratch), static_cast<long>(units * 4 + 4),
                              reinterpret_cast<const unsigned short*>(text), static_cast<long>(units), &out, 0) !=
                KO_CONVERT_OK) {
                addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
                return 1;
            }
        } else {
            UErrorCode err = U_ZERO_ERROR;
            replaced = false;
            const int32_t n = ucnv_fromUChars(converter, scratch, static_cast<int32_t>(units * 4 + 4),
                                              reinterpret_cast<const UChar*>(text), static_cast<int32_t>(units), &err);
            if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
                checkICUreturn(err);
                return 1;
            }
            if (replaced && substituted != nullptr)
                *substituted = true;
            out = n;
        }
        return buffwrite(f, scratch, 1, static_cast<KoSize>(out));
    }
    int writeAscii(std::FILE* f, const char* text, KoSize length)
    {
        if (page != KO_PAGE_UTF16BE && page != KO_PAGE_UTF16LE)
            return buffwrite(f, text, 1, length);
        if (!reserve(length * 2 + 2))
            return 1;
        for (KoSize i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            scratch[2 * i + (page == KO_PAGE_UTF16LE ? 0 : 1)] = static_cast<char>(c);
            scratch[2 * i + (page == KO_PAGE_UTF16LE ? 1 : 0)] = 0;
        }
        return buffwrite(f, scratch, 1, length * 2);
    }
    int writeAscii(std::FILE* f, const char* text) { return writeAscii(f, text, std::strlen(text)); }
    int writeChar(std::FILE* f, unsigned char c)
    {
        const char one = static_cast<char>(c);
        return writeAscii(f, &one, 1);
    }

    std::int64_t page = 4;

private:
    bool reserve(KoSize bytes)
    {
        if (bytes <= capacity)
            return true;
        ramFreeC(scratch);
        scratch = static_cast<char*>(ramAlloc(bytes));
        capacity = scratch != nullptr ? bytes : 0;
        return scratch != nullptr;
    }
    UConverter* converter = nullptr;
    bool replaced = false;
    char* scratch = nullptr;
    KoSize capacity = 0;
};

// One result column as the export sees it.
struct ExportColumn {
    SQLSMALLINT sqlType = 0;
    int mapped = 0;
    bool character = false;
    bool binary = false;
    bool fixed = false;
    std::int64_t columnPage = 0;
    std::int64_t externalPage = 0;
    char* name = nullptr;  // UTF-8
    PageWriter* lobWriter = nullptr;
};

// One export of a statement's open result set: the files it writes, the
// columns and the working buffer, and the steps from the log's opening to
// its summary.  All int functions return 0, or 1 with the error posted.
class ResultExporter {
public:
    ResultExporter(BaseStatement& statement, long page)
        : stmt(statement), connection(statement.connection), list(statement.errorList), codePage(page),
          startRecords(list->getCount()), startErrors(list->getErrorCount()),
          startWarnings(list->getWarningCount())
    {
    }
    ResultExporter(const ResultExporter&) = delete;
    ResultExporter& operator=(const ResultExporter&) = delete;
    ~ResultExporter();

    // BaseStatement::baseExportToFile.
    int run(const unsigned char* file8, const KoWChar* file, long errorTolerance, long warningTolerance,
            const unsigned char* log8, const KoWChar* log);

private:
    int openLog(const unsigned char* log8, const KoWChar* log);
    // Everything between the log's opening and the files' closing.
    int exportAll(const unsigned char* file8, const KoWChar* file, long errorTolerance, long warningTolerance);
    void readSettings();
    int nameFiles(const unsigned char* file8, const KoWChar* file);
    // Both refusals come before any file is written.
    int checkTarget();
    int describeColumns();
    int describeColumn(SQLSMALLINT i, BulkDescColumn* d);
    int writeDescription(const BulkDescColumn* described);
    int openDataFile();
    int exportRows(long errorTolerance, long warningTolerance);
    int exportRow(unsigned short* columnNumber);
    int closeFiles();
    void writeLog();
    // One value of one column (row counters are set by the caller).
    int exportValue(SQLUSMALLINT number);
    // A value that is neither character nor binary, as the 8-bit text of SQL_C_CHAR.
    int exportPlain(SQLUSMALLINT number);
    // What leads a character or binary value: a LOB reference, "0x" or a quote.
    int openValue(const ExportColumn& c, bool toLob);
    int openLob();
    int writeQuoted(const KoWChar* text, KoSize units, bool* substituted);

    BaseStatement& stmt;
    BaseConnection* connection;
    BaseErrorList* list;
    const long codePage;
    const KoSize startRecords;
    const KoSize startErrors;
    const KoSize startWarnings;
    int logFd = 0;
    std::int64_t rows = 0;

    SQLSMALLINT count = 0;
    ExportColumn* columns = nullptr;
    unsigned char* value = nullptr;
    KoSize workingSize = 0;
    std::FILE* data = nullptr;
    std::FILE* lob = nullptr;
    PageWriter dataWriter;
    const char* pageName = nullptr;  // the export code page's ICU name
    KoWChar* dataName = nullptr;     // UTF-16, terminated
    char* dataName8 = nullptr;       // UTF-8
    KoSize baseLength = 0;
    char* lobName = nullptr;  // UTF-8 path buffer
    std::uint64_t lobCounter = 0;
    std::int64_t charThreshold = -1;
    std::int64_t binThreshold = -1;
    unsigned char fieldDelimiter = ',';
    unsigned char recordDelimiter = '\n';
};

ResultExporter::~ResultExporter()
{
    if (lob != nullptr)
        std::fclose(lob);
    if (data != nullptr)
        std::fclose(data);
    for (SQLSMALLINT i = 0; columns != nullptr && i < count; ++i) {
        ramFreeC(columns[i].name);
        delete columns[i].lobWriter;
    }
    ramFreeC(columns);
    ramFreeC(value);
    ramFreeC(dataName);
    ramFreeC(dataName8);
    ramFreeC(lobName);
    if (logFd > 0)
        bosFileClose(logFd);
}

int ResultExporter::run(const unsigned char* file8, const KoWChar* file, long errorTolerance, long warningTolerance,
                        const unsigned char* log8, const KoWChar* log)
{
    if (openLog(log8, log) != 0)
        return 1;
    int failed = exportAll(file8, file, errorTolerance, warningTolerance);
    if (closeFiles() != 0)
        failed = 1;
    writeLog();
    if (failed)
        return 1;
    if (list->isExistingError())
        list->changeErrorsToWarnings();
    return 0;
}

int ResultExporter::openLog(const unsigned char* log8, const KoWChar* log)
{
    char* logName = nullptr;
    const bool wideLog = log != nullptr && log[0] != 0;
    const bool narrowLog = !wideLog && log8 != nullptr && log8[0] != 0;
    if (wideLog) {
        logName = toUtf8(log, wideLength(log));
    } else if (narrowLog) {
        logName = static_cast<char*>(ramAlloc(std::strlen(reinterpret_cast<const char*>(log8)) + 1));
        if (logName != nullptr)
            std::strcpy(logName, reinterpret_cast<const char*>(log8));
    }
    if (logName != nullptr) {
        const int rc = bosOpenPrivate(logName, O_WRONLY | O_APPEND, &logFd, true);
        ramFreeC(logName);
        if (rc != 0) {
            logFd = 0;
            return 1;
        }
        return 0;
    }
    return wideLog || narrowLog ? 1 : 0;
}

int ResultExporter::exportAll(const unsigned char* file8, const KoWChar* file, long errorTolerance,
                              long warningTolerance)
{
    readSettings();
    if (nameFiles(file8, file) != 0 || checkTarget() != 0 || describeColumns() != 0)
        return 1;
    value = static_cast<unsigned char*>(ramAlloc(workingSize));
    if (value == nullptr || openDataFile() != 0)
        return 1;
    return exportRows(errorTolerance, warningTolerance);
}

void ResultExporter::readSettings()
{
    charThreshold = connection->optionNumber(OPT_BulkCharacterThreshold);
    binThreshold = connection->optionNumber(OPT_BulkBinaryThreshold);
    fieldDelimiter = static_cast<unsigned char>(connection->optionNumber(OPT_BulkLoadFieldDelimiter));
    if (fieldDelimiter == 0)
        fieldDelimiter = ',';
    const std::int64_t rd = connection->optionNumber(OPT_BulkLoadRecordDelimiter);
    recordDelimiter = rd != 0 ? static_cast<unsigned char>(rd) : '\n';
    const std::int64_t base = charThreshold > binThreshold ? charThreshold : binThreshold;
    workingSize = base > 32768 ? static_cast<KoSize>(base) : 32768;
}

// The data file's name and base name; the result's columns.
int ResultExporter::nameFiles(const unsigned char* file8, const KoWChar* file)
{
    if (file != nullptr && file[0] != 0) {
        dataName = ramAllocStrW(file);
    } else if (file8 != nullptr) {
        // The name is the application's text, whatever page the export writes.
        const std::int64_t appPage = connection->settings().IANAAppCodePage;
        KoStringW wide;
        if (wide.initialize(file8, std::strlen(reinterpret_cast<const char*>(file8)), static_cast<long>(appPage)) ==
            0)
            dataName = ramAllocStrW(wide.data, static_cast<long>(wide.length));
    }
    SQLSMALLINT columnCount = 0;
    if (dataName == nullptr || stmt.getNumResultCols(&columnCount) != 0)
        return 1;
    count = columnCount;
    baseLength = bulkBaseNameLength(dataName, wideLength(dataName));
    return 0;
}

int ResultExporter::checkTarget()
{
    pageName = ucnvIANAidToICUnameExport(codePage);
    dataName8 = toUtf8(dataName, wideLength(dataName));
    if (pageName == nullptr) {
        *addOdbcError(ODBC_HY000, KO_MSG_NO_EXPORT_NAME) << static_cast<long long>(codePage);
        return 1;
    }
    if (dataName8 == nullptr || bosexist(dataName8)) {
        if (dataName8 != nullptr)
            *addOdbcError(ODBC_HY000, KO_MSG_FILE_EXISTS) << dataName8;
        return 1;
    }
    return dataWriter.open(codePage);
}

// The columns as the export writes them, and the description beside the data file.
int ResultExporter::describeColumns()
{
    const KoSize slots = count > 0 ? static_cast<KoSize>(count) : 1;
    columns = static_cast<ExportColumn*>(ramAlloc(sizeof(ExportColumn) * slots));
    if (columns == nullptr)
        return 1;
    // Constructed at once: the destructor reads them whatever fails next.
    for (SQLSMALLINT i = 0; i < count; ++i)
        new (&columns[i]) ExportColumn();
    BulkDescColumn* described = static_cast<BulkDescColumn*>(ramAlloc(sizeof(BulkDescColumn) * slots));
    if (described == nullptr)
        return 1;
    for (SQLSMALLINT i = 0; i < count; ++i)
        new (&described[i]) BulkDescColumn();
    int failed = 0;
    for (SQLSMALLINT i = 0; i < count && !failed; ++i)
        failed = describeColumn(i, &described[i]);
    if (!failed)
        failed = writeDescription(described);
    ramFreeC(described);
    return failed;
}

int ResultExporter::describeColumn(SQLSMALLINT i, BulkDescColumn* d)
{
    // The table's columns are described in the application's pages.
    const std::int64_t appPage = connection->settings().IANAAppCodePage;
    const std::int64_t tableWidePage = connection->settings().wideCodePage;
    // The LOB files' choice follows the wide page of the statement's run.
    const std::int64_t widePage = stmt.widePage();
    BaseIRDRecord* rec = static_cast<BaseIRDRecord*>(stmt.ird->getRecord(static_cast<std::uint32_t>(i + 1)));
    ExportColumn& c = columns[i];
    c.sqlType = rec->type;
    c.mapped = stmt.hooks->mapDataType(rec);
    c.character = isCharacterType(rec->type);
    c.binary = isBinaryType(rec->type);
    c.fixed = rec->type == SQL_CHAR || rec->type == SQL_WCHAR || rec->type == SQL_BINARY;
    const bool wideType = rec->type == SQL_WCHAR || rec->type == SQL_WVARCHAR || rec->type == SQL_WLONGVARCHAR;
    c.columnPage = rec->codePage != 0 ? rec->codePage : (wideType ? tableWidePage : appPage);
    if (c.character) {
        c.externalPage = c.columnPage == codePage || charThreshold < 0
                             ? c.columnPage
                             : stmt.hooks->determineExtFileCodePage(codePage, static_cast<long>(c.columnPage),
                                                                    charThreshold, rec, static_cast<long>(widePage));
        c.lobWriter = new (std::nothrow) PageWriter;
        if (c.lobWriter == nullptr || c.lobWriter->open(c.externalPage) != 0)
            return 1;
    }
    const KoSize length = rec->length > 0 ? static_cast<KoSize>(rec->length) : 0;
    KoSize need = 0;
    if (rec->type == SQL_BINARY)
        need = length;
    else if (rec->type == SQL_CHAR || rec->type == SQL_WCHAR)
        need = length * 4 + 2;  // fetched as UTF-16: a character may take two units
    if (need + 8 > workingSize)
        workingSize = need + 8;
    const KoWChar* name = rec->name != nullptr ? rec->name : reinterpret_cast<const KoWChar*>(u"");
    c.name = toUtf8(name, wideLength(name));
    if (c.name == nullptr)
        return 1;
    d->name = c.name;
    d->nameLength = std::strlen(c.name);
    d->type = c.mapped;
    d->length = length;
    d->precision = static_cast<std::uint64_t>(rec->precision);
    d->scale = rec->scale;
    d->sourceCodePage = c.columnPage;
    d->externalCodePage = c.character ? c.externalPage : c.columnPage;
    d->nullable = rec->nullable == SQL_NO_NULLS ? 0 : rec->nullable == SQL_NULLABLE ? 1 : 2;
    return 0;
}

// The description: the data file's base name with ".xml".
int ResultExporter::writeDescription(const BulkDescColumn* described)
{
    KoWChar* descName = static_cast<KoWChar*>(ramAlloc((baseLength + 5) * sizeof(KoWChar)));
    char* descName8 = nullptr;
    if (descName != nullptr) {
        std::memcpy(descName, dataName, baseLength * sizeof(KoWChar));
        const KoWChar ext[] = {'.', 'x', 'm', 'l', 0};
        std::memcpy(descName + baseLength, ext, sizeof ext);
        descName8 = toUtf8(descName, baseLength + 4);
        ramFreeC(descName);
    }
    int failed = 0;
    std::FILE* desc = nullptr;
    if (descName8 == nullptr || buffopen(&desc, descName8, "wb") != 0) {
        failed = 1;
    } else if (writeBulkDescription(desc, pageName, described, static_cast<KoSize>(count)) != 0) {
        std::fclose(desc);
        failed = 1;
    } else if (buffclose(desc) != 0) {
        failed = 1;
    }
    ramFreeC(descName8);
    return failed;
}

// The time stamp (in the log too), then the data file, created exclusively,
// with its byte-order mark and the query as a comment.
int ResultExporter::openDataFile()
{
    os_time now{};
    bosdate(&now);
    char stamp[20];
    bulkFormatDateTime(now, stamp);
    char line[32];
    std::snprintf(line, sizeof line, "// %s\n", stamp);
    if (logFd != 0) {
        bosFileWrite(logFd, -1, "\n", 1);
        bosFileWrite(logFd, -1, line, 23);
    }
    static const unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
    static const unsigned char kLeMark[] = {0xFF, 0xFE};
    static const unsigned char kBeMark[] = {0xFE, 0xFF};
    int rc = buffopen(&data, dataName8, "wbx");
    if (rc == 0 && codePage == KO_PAGE_UTF8)
        rc = buffwrite(data, kUtf8Mark, 1, 3);
    else if (rc == 0 && codePage == KO_PAGE_UTF16LE)
        rc = buffwrite(data, kLeMark, 1, 2);
    else if (rc == 0 && codePage == KO_PAGE_UTF16BE)
        rc = buffwrite(data, kBeMark, 1, 2);
    if (rc == 0)
        rc = dataWriter.writeAscii(data, line, 23);
    if (rc == 0)
        rc = dataWriter.writeAscii(data, "// ");
    if (rc == 0 && stmt.prepFindings().savedSql1 != nullptr)
        rc = dataWriter.write(data, stmt.prepFindings().savedSql1, wideLength(stmt.prepFindings().savedSql1), nullptr);
    if (rc == 0)
        rc = dataWriter.writeChar(data, '\n');
    return rc != 0 ? 1 : 0;
}

// Every row from the current one on.  Passing a tolerance posts its error
// and ends the rows without failing the export.
int ResultExporter::exportRows(long errorTolerance, long warningTolerance)
{
    unsigned short end = 0;
    if (stmt.hooks->fetchRow(&end) != 0)
        return 1;
    const KoSize errorLimit = startErrors + (static_cast<unsigned long>(errorTolerance) & 0x7FFFFFFFUL);
    const KoSize warningLimit = startWarnings + (static_cast<unsigned long>(warningTolerance) & 0x7FFFFFFFUL);
    std::int64_t rowIndex = 0;
    unsigned short columnNumber = 0;
    while (!end) {
        if (list->getErrorCount() > errorLimit) {
            addOdbcError(ODBC_HY000, KO_MSG_ERROR_TOLERANCE);
            break;
        }
        if (list->getWarningCount() > warningLimit) {
            addOdbcError(ODBC_HY000, KO_MSG_WARNING_TOLERANCE);
            break;
        }
        rowIndex = rows;
        stmt.readColumnsAfresh();  // every row's columns are read afresh
        list->rowIndexSource = &rowIndex;
        list->columnSource = &columnNumber;
        const int rc = exportRow(&columnNumber);
        list->rowIndexSource = nullptr;
        list->columnSource = nullptr;
        if (rc != 0 || dataWriter.writeChar(data, recordDelimiter) != 0)
            return 1;
        ++rows;
        if (stmt.hooks->fetchRow(&end) != 0)
            return 1;
    }
    return 0;
}

int ResultExporter::exportRow(unsigned short* columnNumber)
{
    for (SQLSMALLINT i = 1; i <= count; ++i) {
        *columnNumber = static_cast<unsigned short>(i);
        if (i > 1 && dataWriter.writeChar(data, fieldDelimiter) != 0)
            return 1;
        if (exportValue(static_cast<SQLUSMALLINT>(i)) != 0)
            return 1;
    }
    return 0;
}

int ResultExporter::closeFiles()
{
    if (lob != nullptr) {
        std::fclose(lob);
        lob = nullptr;
    }
    if (data == nullptr)
        return 0;
    const int rc = bufflush(data);
    const int closed = buffclose(data);
    data = nullptr;
    return rc != 0 || closed != 0 ? 1 : 0;
}

// The records the export posted and the summary, into the log.
void ResultExporter::writeLog()
{
    if (logFd == 0)
        return;
    if (list->getCount() > startRecords || list->isOutOfMemory()) {
        bosFileWrite(logFd, -1, "\n", 1);
        logErrors(logFd, startRecords, list);
    }
    // The summary's own failure does not fail the export.
    (void)writeLogInfo(logFd, rows, rows, 0);
    bosFileClose(logFd);
    logFd = 0;
}

// Opens the next LOB file and writes its reference to the data file.
int ResultExporter::openLob()
{
    ++lobCounter;
    char suffix[32];
    const KoSize suffixLength = bulkLobSuffix(lobCounter, suffix);
    char* base = toUtf8(dataName, baseLength);
    if (base == nullptr)
        return 1;
    const KoSize baseBytes = std::strlen(base);
    ramFreeC(lobName);
    lobName = static_cast<char*>(ramAlloc(baseBytes + suffixLength + 1));
    if (lobName == nullptr) {
        ramFreeC(base);
        return 1;
    }
    std::memcpy(lobName, base, baseBytes);
    std::memcpy(lobName + baseBytes, suffix, suffixLength + 1);
    ramFreeC(base);
    if (buffopen(&lob, lobName, "wb") != 0)
        return 1;
    const char* plain = lobName;
    for (const char* p = lobName; *p != 0; ++p)
        if (*p == '/' || *p == ':')
            plain = p + 1;
    if (dataWriter.writeAscii(data, "{NX LOBFILE \"") != 0)
        return 1;
    int rc;
    if (dataWriter.page == KO_PAGE_UTF16BE || dataWriter.page == KO_PAGE_UTF16LE) {
        KoWChar* wide = bulkWidenUtf8(plain);
        if (wide == nullptr)
            return 1;
        rc = dataWriter.write(data, wide, wideLength(wide), nullptr);
        ramFreeC(wide);
    } else {
        rc = buffwrite(data, plain, 1, std::strlen(plain));
    }
    if (rc != 0)
        return 1;
    return dataWriter.writeAscii(data, "\"}");
}

// Inline character chunk: quotes doubled.
int ResultExporter::writeQuoted(const KoWChar* text, KoSize units, bool* substituted)
{
    KoSize from = 0;
    for (KoSize i = 0; i < units; ++i) {
        if (text[i] != '"')
            continue;
        if (dataWriter.write(data, text + from, i + 1 - from, substituted) != 0)
            return 1;
        from = i;  // the quote is written again
    }
    return dataWriter.write(data, text + from, units - from, substituted);
}

int ResultExporter::exportPlain(SQLUSMALLINT number)
{
    SQLLEN length = 0;
    char* text = reinterpret_cast<char*>(value);
    BaseOutString out(text, static_cast<std::int64_t>(workingSize), &length, &length, KO_CP_LOCALE);
    int more = 0;
    if (stmt.getDataPiece(number, SQL_C_CHAR, &out, &more) != 0)
        return 1;
    if (length == SQL_NULL_DATA)
        return 0;
    return dataWriter.writeAscii(data, text, std::strlen(text));
}

int ResultExporter::openValue(const ExportColumn& c, bool toLob)
{
    if (toLob)
        return openLob();
    if (c.binary)
        return dataWriter.writeAscii(data, "0x");
    return dataWriter.writeChar(data, '"');
}

int ResultExporter::exportValue(SQLUSMALLINT number)
{
    ExportColumn& c = columns[number - 1];
    if (!c.character && !c.binary)
        return exportPlain(number);
    const SQLSMALLINT cType = c.binary ? SQL_C_BINARY : SQL_C_WCHAR;
    const KoSize term = c.binary ? 0 : 2;
    bool first = true;
    bool toLob = false;
    bool substituted = false;
    KoSize carried = 0;  // bytes of a high surrogate held back at the start of the buffer
    for (;;) {
        SQLLEN length = 0;
        std::memset(value + workingSize - 8, 0, 8);
        const KoSize room = workingSize - carried;
        BaseOutString out(value + carried, static_cast<std::int64_t>(room), &length, &length,
                          c.binary ? KO_CP_LOCALE : KO_CP_UCS2);
        int pieceMore = 0;
        // The export reads its text as UTF-16, whatever wide page its
        // statement's run has; the statement's own setting, never the
        // connection's, whose other statements may be reading meanwhile.
        int read;
        {
            const StatementWidePage utf16(&stmt, KO_PAGE_UTF16LE);
            read = stmt.getDataPiece(number, cType, &out, &pieceMore);
        }
        if (read != 0)
            return 1;
        const bool more = pieceMore != 0;
        if (more)
            list->clearLastError();  // the truncation notice of the piece
        if (first && length == SQL_NULL_DATA)
            return 0;
        KoSize bytes;
        if (length == SQL_NO_TOTAL || static_cast<KoSize>(length) > room - term)
            bytes = room - term;
        else
            bytes = static_cast<KoSize>(length);
        if (!c.binary)
            bytes &= ~static_cast<KoSize>(1);
        bytes += carried;
        carried = 0;
        if (first) {
            const std::int64_t threshold = c.binary ? binThreshold : charThreshold;
            // A negative threshold means never, also for a value whose
            // total the stream does not know yet.
            toLob = threshold >= 0 && (length == SQL_NO_TOTAL || threshold <= static_cast<std::int64_t>(length));
            if (openValue(c, toLob) != 0)
                return 1;
            first = false;
        }
        if (!more && c.fixed) {
            if (c.binary) {
                while (bytes > 0 && value[bytes - 1] == 0)
                    --bytes;
            } else {
                const KoWChar* units = reinterpret_cast<const KoWChar*>(value);
                while (bytes >= 2 && units[bytes / 2 - 1] == ' ')
                    bytes -= 2;
            }
        }
        // A chunk that ends inside a surrogate pair keeps its high half for
        // the next one: each conversion must see whole characters.
        KoWChar held = 0;
        if (!c.binary && more && bytes >= 2) {
            const KoWChar last = reinterpret_cast<const KoWChar*>(value)[bytes / 2 - 1];
            if (last >= 0xD800 && last <= 0xDBFF) {
                held = last;
                bytes -= 2;
                carried = 2;
            }
        }
        int rc = 0;
        if (c.binary) {
            if (toLob) {
                rc = buffwrite(lob, value, 1, bytes);
            } else {
                char hex[64];
                for (KoSize i = 0; i < bytes && rc == 0; i += 16) {
                    const KoSize n = bytes - i < 16 ? bytes - i : 16;
                    hexify(reinterpret_cast<unsigned char*>(hex), value + i, n);
                    rc = dataWriter.writeAscii(data, hex, n * 2);
                }
            }
        } else {
            const KoWChar* units = reinterpret_cast<const KoWChar*>(value);
            if (toLob)
                rc = c.lobWriter->write(lob, units, bytes / 2, &substituted);
            else
                rc = writeQuoted(units, bytes / 2, &substituted);
        }
        if (rc != 0)
            return 1;
        if (!more)
            break;
        if (carried != 0)
            std::memcpy(value, &held, sizeof held);
    }
    if (substituted)
        addOdbcWarning(ODBC_01000, KO_MSG_CONVERSION_SUBSTITUTED);
    if (toLob) {
        const int rc = buffclose(lob);
        lob = nullptr;
        return rc;
    }
    if (c.character)
        return dataWriter.writeChar(data, '"');
    return 0;
}

} // namespace

int BaseStatement::baseExportToFile(const unsigned char* file8, const KoWChar* file, long codePage, long errorTolerance,
                                long warningTolerance, const unsigned char* log8, const KoWChar* log)
{
    return ResultExporter(*this, codePage).run(file8, file, errorTolerance, warningTolerance, log8, log);
}

// The connection's export: "SELECT * FROM " and the table name as written,
// run on a statement of its own whose result goes to exportToFile.
int exportTable(BaseConnection* connection, const SQLCHAR* table8, const SQLWCHAR* tableW, const SQLCHAR* file8,
                const SQLWCHAR* fileW, SQLLEN codePage, SQLINTEGER errorTolerance, SQLINTEGER warningTolerance,
                const SQLCHAR* log8, const SQLWCHAR* logW)
{
    BaseErrorList* list = connection->getDiagnostics();
    // With a wide-character code page other than UTF-16LE the UTF-16 slots
    // hold UTF-8 text.
    KoStringW tableText, fileText, logText;
    if (connection->settings().wideCodePage != KO_PAGE_UTF16LE) {
        if (bulkUtf8Slot(tableW, tableText) != 0 || bulkUtf8Slot(fileW, fileText) != 0 || bulkUtf8Slot(logW, logText) != 0)
            return 1;
        if (tableW != nullptr)
            tableW = reinterpret_cast<const SQLWCHAR*>(tableText.data);
        if (fileW != nullptr)
            fileW = reinterpret_cast<const SQLWCHAR*>(fileText.data);
        if (logW != nullptr)
            logW = reinterpret_cast<const SQLWCHAR*>(logText.data);
    }
    KoStringW table;
    const KoWChar* name = reinterpret_cast<const KoWChar*>(tableW);
    if (name == nullptr) {
        if (table8 == nullptr) {
            addOdbcError(ODBC_HY009);
            return 1;
        }
        if (table.initialize(table8, std::strlen(reinterpret_cast<const char*>(table8)),
                             static_cast<long>(connection->settings().IANAAppCodePage)) != 0)
            return 1;
        name = table.data;
    }
    const KoSize nameUnits = wideLength(name);
    const char prefix[] = "SELECT * FROM ";
    const KoSize prefixUnits = sizeof prefix - 1;
    KoWChar* text = static_cast<KoWChar*>(ramAlloc((prefixUnits + nameUnits + 1) * sizeof(KoWChar)));
    if (text == nullptr)
        return 1;
    for (KoSize i = 0; i < prefixUnits; ++i)
        text[i] = static_cast<unsigned char>(prefix[i]);
    std::memcpy(text + prefixUnits, name, nameUnits * sizeof(KoWChar));
    text[prefixUnits + nameUnits] = 0;

    BaseStatement* statement = nullptr;
    if (connection->allocStatement(&statement) != 0 || statement == nullptr) {
        ramFreeC(text);
        return 1;
    }
    // The export's code page sets its statement's wide page, not the
    // connection's: other statements of the connection may run meanwhile.
    statement->setOwnWidePage(exportWidePage(static_cast<long>(codePage)));
    if (statement->hooks->initialize() != 0) {
        delete statement;
        ramFreeC(text);
        return 1;
    }
    // Everything the statement posts goes to the connection's list; the
    // connection's entrance holds the lock, so the statement is driven by
    // its internal operations, not by its entry points.
    BaseErrorList* own = statement->errorList;
    statement->errorList = list;
    int failed = 0;
    {
        BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(text), static_cast<std::int64_t>(prefixUnits + nameUnits));
        unsigned short needData = 0;
        SQLSMALLINT columns = 0;
        if (statement->prepare(&sql) != 0 || statement->hooks->execute(0, &needData, nullptr) != 0 ||
            statement->getNumResultCols(&columns) != 0) {
            failed = 1;
        } else if (statement->hooks->exportToFile(file8, reinterpret_cast<const KoWChar*>(fileW), static_cast<long>(codePage),
                                           errorTolerance, warningTolerance, log8,
                                           reinterpret_cast<const KoWChar*>(logW)) != 0) {
            failed = 1;
        }
    }
    ramFreeC(text);
    if (statement->resetToAllocated(1, 0) != 0)
        failed = 1;
    statement->errorList = own;
    delete statement;
    return failed;
}
