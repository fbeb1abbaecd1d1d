// The catalog requests of the service statement: each catalog hook sends one
// request on "execute?stmt_id=" and leaves the answer's rows for fetchRow,
// which the catalog functions read like any result.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/ramgbvar.h"
#include "odbc/catalog/catalog.h"
#include "odbc/diag/odbcstate.h"
#include "service/clouderror.h"
#include "odbc/convert/convcto.h"
#include "odbc/convert/valtypes.h"
#include "service/cloudmeta.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/cloudtypes.h"
#include "service/connect.h"
#include "service/statemen.h"

// Turns a u"" literal, whose units are char16_t, into the KoWChar pointer the writer takes; this
// holds only while KoWChar is a 16-bit unit.
#define KO_W(s) reinterpret_cast<const KoWChar*>(u##s)

namespace {

// Service statements answer the catalog functions of the framework.
const bool gCatalogInstalled = (koInstallCatalogFunctions(), true);

using Clock = std::chrono::steady_clock;

// The cast is unchecked and the hooks below use the result without a null test, so they may run
// only while the site holds a catalog request.
CatalogResultSet* argsOf(CloudStatement* s) { return static_cast<CatalogResultSet*>(s->site->catalogRequest()); }

void noResultSet() { *addOdbcError(ODBC_HY000, kMsgCloudData) << "No catalog result set"; }

// The catalog request: kind, its strings, an optional list and two option bytes.
int writeCatalogRequest(CloudWireWriter& w, unsigned char kind, const KoWChar* const* strings, int count,
                        const KoWChar* const* list, int listCount, const unsigned char* optionBytes)
{
    // The order is kind, strings, counted list, option bytes, CLOUD_END. Tables asked for with two
    // types give the kind, three strings, the length 2, two names and the end. A null list writes
    // no length, whereas a list with listCount 0 writes the length 0. The first write that fails
    // stops the rest.
    w.reset();
    bool failed = w.writeU8a(kind) != 0;
    for (int i = 0; i < count && !failed; ++i)
        failed = w.writeString(strings[i]) != 0;
    if (list != nullptr && !failed) {
        failed = w.writeLength(listCount) != 0;
        for (int i = 0; i < listCount && !failed; ++i)
            failed = w.writeString(list[i]) != 0;
    }
    // Special columns carry their first option as a length field, other kinds as a single byte;
    // the second option is one byte in both cases. optionBytes must therefore hold two entries
    // whenever it is not null.
    if (optionBytes != nullptr && !failed)
        failed = (kind == CLOUD_REQ_SPECIAL_COLUMNS ? w.writeLength(optionBytes[0]) : w.writeU8a(optionBytes[0])) != 0 ||
                 w.writeU8a(optionBytes[1]) != 0;
    return failed || w.writeU8a(CLOUD_END) != 0 ? 1 : 0;
}

// ANSWER_HEAD means the description can be read at *headAt, ANSWER_RETRY leaves the decision to
// the reconnect call in executeCatalog, and ANSWER_FAILED ends the request without another try.
enum CatalogAnswer { ANSWER_HEAD, ANSWER_RETRY, ANSWER_FAILED };

// Reads the answer up to the result's description (*headAt its offset);
// continuations are fetched within the query time-out counted from start.
// A service error before any description asks for a retry.
CatalogAnswer readCatalogAnswer(CloudStatement& st, std::int64_t timeout, Clock::time_point start, KoSize* headAt)
{
    CloudConnection* c = st.cloud();
    CloudWireReader reader(st.exchange->answer.data(), st.exchange->answer.length());
    reader.setDiagnosticFile(c->session.keys.diagnosticFile);
    bool errorSeen = false;
    for (;;) {
        // The answer ran out without an end token. After a service error that still counts as a
        // retry; with nothing reported, an error is posted here so that the failure has a
        // diagnostic.
        if (reader.atEnd()) {
            if (!errorSeen) {
                noResultSet();
                return ANSWER_FAILED;
            }
            return ANSWER_RETRY;
        }
        unsigned char token = 0;
        reader.readU8(&token);
        switch (token) {
        case CLOUD_TOK_ERROR:
        case CLOUD_TOK_WARNING:
            if (processError(reader, token == CLOUD_TOK_ERROR ? 1 : 0, &c->session.errors) != 0)
                return ANSWER_FAILED;
            // Reading goes on after an error, so that further error and warning blocks behind it
            // are posted too.
            if (token == CLOUD_TOK_ERROR)
                errorSeen = true;
            break;
        // A description that follows an error is not used. Otherwise the offset is taken after the
        // token has been read, and the new reader in executeCatalog starts on the description
        // itself.
        case CLOUD_TOK_METADATA:
            if (errorSeen)
                return ANSWER_RETRY;
            *headAt = reader.offset();
            return ANSWER_HEAD;
        case CLOUD_TOK_CONTINUE: {
            std::int64_t left = 0;
            if (timeout != 0) {
                // With a time-out of 30 seconds and 12 gone, 18 are left for the continuation. The
                // elapsed time is cut to whole seconds, so 29.9 seconds count as 29 and leave 1.
                left = timeout - std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
                if (left <= 0) {
                    addOdbcError(ODBC_HYT00);
                    return ANSWER_FAILED;
                }
            }
            // A null limit stands for no time-out; a 0 in left could not say so, as it means the
            // time is used up.
            if (st.getMoreData(st.exchange, reader, timeout != 0 ? &left : nullptr) != 0)
                return ANSWER_FAILED;
            break;
        }
        case CLOUD_END:
            if (!reader.atEnd() && c->session.keys.postExcessResponseWarnings)
                *addOdbcWarning(ODBC_01000, kMsgCloudData) << "Excess execute response";
            // An end without a description is a failure unless the service gave an error first,
            // the same rule as for an answer that runs out.
            if (!errorSeen) {
                noResultSet();
                return ANSWER_FAILED;
            }
            return ANSWER_RETRY;
        default:
            noResultSet();
            return ANSWER_FAILED;
        }
    }
}

// Whether a UTF-16 text (null: none) holds an ASCII word.
bool holdsAscii(const KoWChar* text, const char* word)
{
    // Tries the word at each position and matches case. In "MyMySQL" the attempt at the first
    // letter fails at the third, and the one starting there succeeds. The inner loop cannot run
    // past the text, because its terminator differs from the letters of the word still to be
    // matched.
    for (; text != nullptr && *text != 0; ++text) {
        KoSize k = 0;
        while (word[k] != 0 && text[k] == static_cast<KoWChar>(static_cast<unsigned char>(word[k])))
            ++k;
        if (word[k] == 0)
            return true;
    }
    return false;
}

// SQLColumns: the service's columns beyond the standard ones are listed
// (at most 127) and given a length when a sized type has none.
void noteExtendedColumns(CloudStatement& st)
{
    // The subtraction is unsigned: the caller must have made sure that the result has more than
    // NUM_FIELDS_COLUMNS columns.
    unsigned n = st.site->resultColumnCount() - NUM_FIELDS_COLUMNS;
    if (n > 127) {
        *addOdbcWarning(ODBC_01000, kMsgCloudTooManyColumns) << static_cast<int>(st.site->resultColumnCount()) << 145;
        n = 127;
    }
    // Slot 0 holds the count and slots 1 to n the column numbers. Three extra columns give 3, then
    // NUM_FIELDS_COLUMNS plus 1, 2 and 3. The cap of 127 bounds the slots written to 128, the
    // count included.
    st.catalogExtendedColumns[0] = static_cast<std::uint16_t>(n);
    const KoWChar* product = st.cloud()->session.errors.productName;
    const bool mysql = holdsAscii(product, "MySQL");
    for (unsigned j = 1; j <= n; ++j) {
        const std::uint16_t number = static_cast<std::uint16_t>(NUM_FIELDS_COLUMNS + j);
        st.catalogExtendedColumns[j] = number;
        auto* rec = static_cast<BaseIRDRecord*>(st.site->resultDescriptor()->getRecord(static_cast<std::uint32_t>(number)));
        if (rec == nullptr)
            continue;
        const bool sized = rec->type == SQL_CHAR || rec->type == SQL_VARCHAR || rec->type == SQL_LONGVARCHAR ||
                           rec->type == SQL_WCHAR || rec->type == SQL_WVARCHAR || rec->type == SQL_WLONGVARCHAR ||
                           rec->type == SQL_BINARY || rec->type == SQL_VARBINARY || rec->type == SQL_LONGVARBINARY;
        // This test comes ahead of the MySQL one, so an extra column 5 or 6 of a sized type
        // without a length gets 256, not 3.
        if (sized && rec->length <= 0) {
            rec->length = 256;
        } else if (mysql && (j == 5 || j == 6)) {
            // MySQL describes these two columns one or two wide, too narrow for their values.
            if (sized && rec->length <= 2)
                rec->length = 3;
            else if (!sized && rec->precision <= 2)
                rec->precision = 3;
        }
    }
}

// Tells catalogCell which columns to rework. Kinds that fall to CATALOG_PLAIN are read just as the
// service sent them.
CloudStatement::CatalogLayout layoutOf(unsigned char kind)
{
    switch (kind) {
    case CLOUD_REQ_SCHEMAS: return CloudStatement::CATALOG_SCHEMAS;
    case CLOUD_REQ_TABLE_TYPES: return CloudStatement::CATALOG_TABLE_TYPES;
    case CLOUD_REQ_COLUMNS: return CloudStatement::CATALOG_COLUMNS;
    case CLOUD_REQ_PROCEDURE_COLUMNS: return CloudStatement::CATALOG_PROCEDURE_COLUMNS;
    case CLOUD_REQ_SPECIAL_COLUMNS: return CloudStatement::CATALOG_SPECIAL_COLUMNS;
    default: return CloudStatement::CATALOG_PLAIN;
    }
}

// The integer a decoded value holds; false for anything but an integer
// (text, a decimal, an error in place of the value), which is read as any
// value.  *isNull for NULL.
bool integerValue(const CloudRowColumn& v, std::int64_t* out, bool* isNull)
{
    *out = 0;
    *isNull = v.valueLength == CLOUD_VALUE_NULL;
    if (*isNull)
        return true;
    // A streamed or empty value has no complete integer in memory to copy, so the caller falls
    // back to the ordinary reading.
    if (v.streamed || v.valueLength <= 0 || v.value == nullptr)
        return false;
    // The bytes are copied with memcpy, so v.value needs no alignment, and the local type decides
    // the sign: the byte 0xFF gives -1 as KO_IT_TINYINT and 255 as KO_IT_UTINYINT.
    switch (v.internalType) {
    case KO_IT_TINYINT: { std::int8_t x; std::memcpy(&x, v.value, 1); *out = x; return true; }
    case KO_IT_UTINYINT: { std::uint8_t x; std::memcpy(&x, v.value, 1); *out = x; return true; }
    case KO_IT_SMALLINT: { std::int16_t x; std::memcpy(&x, v.value, 2); *out = x; return true; }
    case KO_IT_USMALLINT: { std::uint16_t x; std::memcpy(&x, v.value, 2); *out = x; return true; }
    case KO_IT_INTEGER: { std::int32_t x; std::memcpy(&x, v.value, 4); *out = x; return true; }
    case KO_IT_UINTEGER: { std::uint32_t x; std::memcpy(&x, v.value, 4); *out = x; return true; }
    case KO_IT_BIGINT:
    case KO_IT_UBIGINT: {
        std::int64_t x;
        std::memcpy(&x, v.value, 8);
        *out = x;
        return true;
    }
    default:
        return false;
    }
}

bool isWideCharacterType(SQLSMALLINT t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }

} // namespace

// Steps in before a catalog cell is read. True means the cell is settled: out has been written and
// *result is 0 or 1 for its outcome. False means the caller reads the cell itself, from *column,
// which may have been changed to the place where the service put that value.
bool CloudStatement::catalogCell(SQLUSMALLINT* column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead& read,
                                 int* result)
{
    const SQLUSMALLINT asked = *column;
    *result = 0;
    if (site->catalogRequest() == nullptr)
        return false;
    switch (catalogLayout) {
    case CATALOG_SCHEMAS:
        // A schema list answers TABLE_SCHEM first and the catalog second.
        if (asked == 1 || asked == 2)
            *column = static_cast<SQLUSMALLINT>(3 - asked);
        return false;
    case CATALOG_TABLE_TYPES:
        // The service sends the table types as its single useful column, while ODBC expects
        // TABLE_TYPE as column 4 of the SQLTables result. Column 4 is therefore read from column
        // 1, and the other columns are NULL.
        if (asked == 4) {
            *column = 1;
            return false;
        }
        *result = out->setNull(terminatorSize(cType)) != 0 ? 1 : 0;
        return true;
    case CATALOG_COLUMNS:
    case CATALOG_PROCEDURE_COLUMNS:
    case CATALOG_SPECIAL_COLUMNS:
        break;
    default:
        return false;
    }
    // Places in the layout of the columns result: DATA_TYPE 5, COLUMN_SIZE
    // 7, CHAR_OCTET_LENGTH 16; special columns keep the octet length in
    // BUFFER_LENGTH (their column 6).
    const int shift = catalogLayout == CATALOG_PROCEDURE_COLUMNS ? 1 : (catalogLayout == CATALOG_SPECIAL_COLUMNS ? -2 : 0);
    const bool special = catalogLayout == CATALOG_SPECIAL_COLUMNS;
    // Brings the asked column to the numbering of the columns result. In procedure columns 6, 8
    // and 17 become 5, 7 and 16; in special columns 3 and 5 become 5 and 7. Column 6 of special
    // columns would come out as 8, which is why octetColumn tests asked itself there.
    const int at = static_cast<int>(asked) - shift;
    const bool octetColumn = special ? asked == 6 : at == 16;
    if (at != 5 && at != 7 && !octetColumn)
        return false;
    // The way back: 5 and 7 give columns 6 and 8 for procedure columns, 3 and 5 for special
    // columns. These cells are needed whichever of the three columns was asked for, since the type
    // decides how the size is reported.
    const unsigned typeColumn = static_cast<unsigned>(5 + shift);
    const unsigned sizeColumn = static_cast<unsigned>(7 + shift);
    // Guards the two array reads below, whose indexes are one less than the column numbers. A
    // result narrower than the layout is read as sent.
    if (columns == nullptr || asked > site->resultColumnCount() || sizeColumn > site->resultColumnCount())
        return false;
    std::int64_t code = 0;
    bool codeNull = false;
    // Without an integer type code there is nothing to map, and the cell is delivered as the
    // service sent it.
    if (!integerValue(columns[typeColumn - 1], &code, &codeNull) || codeNull)
        return false;
    const CloudKeys& keys = cloud()->session.keys;
    // The type a query over the column describes it with.
    const SQLSMALLINT mapped = cloudResultType(static_cast<std::int32_t>(code), keys.enableWCharSupport != 0);
    // Converts a computed number to the C type the application asked for, as if it had come from a
    // column of the given SQL type. The column sizes are the decimal digits: 5 for 32767, 10 for
    // 2147483647. It returns true so that a caller can hand its result straight on as "settled".
    auto put = [&](std::int64_t value, SQLSMALLINT sqlType) {
        KoColumnDesc d;
        d.sqlType = sqlType;
        d.columnSize = sqlType == SQL_SMALLINT ? 5 : 10;
        if (sqlType == SQL_SMALLINT) {
            const std::int16_t v16 = static_cast<std::int16_t>(value);
            *result = ::convertInternalToC(read.context, read.position, asked, d, cType, out, &v16, sizeof v16,
                                           KO_IT_SMALLINT, read.app) != 0 ? 1 : 0;
        } else {
            const std::int32_t v32 = static_cast<std::int32_t>(value);
            *result = ::convertInternalToC(read.context, read.position, asked, d, cType, out, &v32, sizeof v32,
                                           KO_IT_INTEGER, read.app) != 0 ? 1 : 0;
        }
        return true;
    };
    if (at == 5)
        return put(mapped, SQL_SMALLINT);
    // The cap below runs before either use of the size, so COLUMN_SIZE and the octet length agree.
    // With maxVarcharSize at 8000, a VARCHAR of 65535 is reported as 8000, and if it maps to a
    // wide type its octet length is 24000.
    std::int64_t size = 0;
    bool sizeNull = false;
    if (!integerValue(columns[sizeColumn - 1], &size, &sizeNull))
        return false;
    // Longer VARCHAR columns are described at the connection's largest size.
    if (!sizeNull && (code == SQL_VARCHAR || code == SQL_WVARCHAR) && keys.maxVarcharSize > 0 &&
        size > keys.maxVarcharSize)
        size = keys.maxVarcharSize;
    if (at == 7 && !octetColumn) {
        if (sizeNull)
            return false;
        return put(size, SQL_INTEGER);
    }
    // An octet length means something for character and binary types. For the others
    // CHAR_OCTET_LENGTH becomes NULL, but in special columns the same place is BUFFER_LENGTH,
    // which stays as sent.
    if (!isSqlCharacterOrBinary(mapped)) {
        if (special)
            return false;
        *result = out->setNull(terminatorSize(cType)) != 0 ? 1 : 0;
        return true;
    }
    // An unknown or negative size gives no octet length, so NULL is delivered instead of a number
    // made from it.
    if (sizeNull || size < 0) {
        *result = out->setNull(terminatorSize(cType)) != 0 ? 1 : 0;
        return true;
    }
    // Wide values travel as UTF-8: up to three bytes a character, as the
    // description of a query's column counts them.
    const std::int64_t kMax = 0x7FFFFFFF;
    std::int64_t octets = size;
    // 100 wide characters give 300 octets. Sizes above 715827882, a third of kMax, would pass the
    // 32-bit integer that put writes, and give kMax instead.
    if (isWideCharacterType(mapped))
        octets = size > kMax / 3 ? kMax : size * 3;
    return put(octets > kMax ? kMax : octets, SQL_INTEGER);
}

// Common path of the catalog hooks: clears the last result, writes the request once, then sends it
// until a description arrives or the retry rule gives up. On 0 the exchange stays with the
// statement, the description has been processed and responseOffset marks where the rows begin. On
// 1 no exchange is held on behalf of this request.
int CloudStatement::executeCatalog(unsigned char kind, const KoWChar* const* strings, int count,
                                   const KoWChar* const* list, int listCount, const unsigned char* optionBytes)
{
    CloudConnection* c = cloud();
    CloudTransport& t = c->session.transport;
    // The former result has to let go of its exchange before the pointer is overwritten by the new
    // one.
    if (exchange != nullptr && clearResults() != 0)
        return 1;
    releaseContinueSources();
    // Drops the extra columns of an earlier SQLColumns call, so that another catalog function does
    // not report them.
    catalogExtendedColumns[0] = 0;
    serviceRowCount = -1;
    endOfRows = false;
    resultCut = 0;
    responseComplete = true;
    exchange = t.getHttpBuffer();
    if (exchange == nullptr)
        return 1;
    // The way out for failures once the exchange has been obtained. A plain return 1 further down
    // would leave the exchange with the statement.
    auto localFailure = [this]() {
        responseComplete = true;
        releaseExchange();
        return 1;
    };
    // The request bytes are built once, ahead of the loop; a repeat changes the action text but
    // not the body.
    if (writeCatalogRequest(exchange->request, kind, strings, count, list, listCount, optionBytes) != 0)
        return localFailure();
    const std::int64_t timeout = static_cast<std::int64_t>(site->statementOptions().queryTimeout);
    CloudRetry retry(t.settings.wsRetryCount);
    // Taken once, before the first try, so repeats and new logins use up the same query time-out
    // instead of starting it afresh.
    const Clock::time_point start = Clock::now();
    for (;;) {
        char action[64];
        // A new number for each try. stmtId is also what cancelServerOp and cancelAfterTimeOut
        // send, so it has to be set before the request goes out. The action text needs at most 16
        // characters, 20 digits and the terminator, 37 of the 64 bytes.
        stmtId = ++c->session.statementCounter;
        std::snprintf(action, sizeof action, "execute?stmt_id=%" PRIu64, stmtId.load());
        if (t.setAction(exchange, action) != 0)
            return localFailure();
        // The starting value covers a sendPost that fails: it goes on to reconnect just like a
        // service error.
        CatalogAnswer answer = ANSWER_RETRY;
        KoSize headAt = 0;
        if (t.sendPost(exchange) == 0) {
            // An exchange that succeeded but brought no bytes is final; it is not sent again.
            if (exchange->answer.length() == 0) {
                *addOdbcError(ODBC_HY000, kMsgCloudData) << "No catalog response";
                return localFailure();
            }
            answer = readCatalogAnswer(*this, timeout, start, &headAt);
        }
        if (answer == ANSWER_FAILED)
            return localFailure();
        if (answer == ANSWER_HEAD) {
            // The rows the call loads share one time-out with its request.
            fetchCallStart = start;
            callClockHeld = true;
            rowsFetched = 0;
            rowInAnswer = false;
            serviceRowCount = -1;
            endOfRows = false;
            resultCut = 0;
            // The rows are still to be read, so from here on the response counts as open.
            // localFailure sets this back if the description cannot be processed.
            responseComplete = false;
            site->resultForgotten();
            rowArea.release();
            CloudWireReader reader(exchange->answer.data(), exchange->answer.length(), headAt);
            reader.setDiagnosticFile(c->session.keys.diagnosticFile);
            if (processMetadata(reader) != 0)
                return localFailure();
            // Row reading picks up here, directly behind the description.
            responseOffset = reader.offset();
            catalogLayout = layoutOf(kind);
            // The size test protects the unsigned subtraction in noteExtendedColumns. The call has
            // to follow processMetadata, since it corrects records of the new description.
            if (kind == CLOUD_REQ_COLUMNS && site->resultColumnCount() > NUM_FIELDS_COLUMNS)
                noteExtendedColumns(*this);
            return 0;
        }
        // A service error or a failed exchange: resend, log in again, or give
        // up with the error (a catalog failure never reads as an empty result).
        if (t.reconnect(&retry, 0) != 0)
            return localFailure();
    }
}

// The array's order is the order on the wire. Here the catalog is a plain name and the other three
// are patterns; the hooks below differ in which of their strings are patterns.
int CloudStatement::executeColumns()
{
    CatalogResultSet* a = argsOf(this);
    const KoWChar* s[] = {a->catalogName, a->schemaPattern, a->tablePattern, a->columnPattern};
    return executeCatalog(CLOUD_REQ_COLUMNS, s, 4, nullptr, 0, nullptr);
}

int CloudStatement::executeSpecial(unsigned short* noRows)
{
    CatalogResultSet* a = argsOf(this);
    // Just the best row identifier is asked of the service. For another identifier type, such as
    // SQL_ROWVER, *noRows tells the caller that the result is empty, and no request is sent.
    if (a->identifierType != SQL_BEST_ROWID) {
        *noRows = 1;
        return 0;
    }
    *noRows = 0;
    const KoWChar* s[] = {a->catalogName, a->schemaName, a->tableName};
    // The scope goes out as its low byte and the nullable option as 0 or 1: SQL_SCOPE_SESSION with
    // SQL_NULLABLE gives 2 and 1.
    const unsigned char bytes[2] = {static_cast<unsigned char>(a->scope & 0xFF),
                                    static_cast<unsigned char>(a->nullable != 0 ? 1 : 0)};
    return executeCatalog(CLOUD_REQ_SPECIAL_COLUMNS, s, 3, nullptr, 0, bytes);
}

int CloudStatement::executeStatistics(int)
{
    CatalogResultSet* a = argsOf(this);
    const KoWChar* s[] = {a->catalogName, a->schemaName, a->tableName};
    // ODBC's SQL_INDEX_UNIQUE is 0, so the option is turned round: the byte is 1 when unique
    // indexes alone are wanted and 0 for SQL_INDEX_ALL. The second byte is fixed, and the hook's
    // own argument is not used.
    const unsigned char bytes[2] = {static_cast<unsigned char>(a->unique == 0 ? 1 : 0), 1};
    return executeCatalog(CLOUD_REQ_STATISTICS, s, 3, nullptr, 0, bytes);
}

int CloudStatement::executeTablesW(const KoWChar*)
{
    CatalogResultSet* a = argsOf(this);
    // One ODBC function covers four requests: tables, or a bare list of schemas, catalogs or table
    // types. tableMode has settled which one before this hook runs; the text argument is not used.
    switch (a->tableMode) {
    case KO_TABLES_TABLES: {
        static const struct {
            std::uint16_t flag;
            const KoWChar* name;
        } kTypes[] = {{KO_TT_TABLE, KO_W("TABLE")},
                      {KO_TT_VIEW, KO_W("VIEW")},
                      {KO_TT_SYSTEM_TABLE, KO_W("SYSTEM TABLE")},
                      {KO_TT_ALIAS, KO_W("ALIAS")},
                      {KO_TT_SYNONYM, KO_W("SYNONYM")},
                      {KO_TT_GLOBAL_TEMPORARY, KO_W("GLOBAL_TEMPORARY")},
                      {KO_TT_LOCAL_TEMPORARY, KO_W("LOCAL_TEMPORARY")}};
        // One slot for each entry of kTypes; a type added there needs a slot here too.
        const KoWChar* list[7] = {};
        int n = 0;
        const std::uint16_t flags = a->tableTypeFlags;
        // The list's length carries a meaning: 0 asks for every type. TABLE and VIEW together give
        // two names. When no known type was asked for, a name that is no entry of kTypes goes out,
        // because an empty list would return everything. For the same reason KO_TT_KNOWN must not
        // contain a flag that kTypes lacks.
        if ((flags & KO_TT_KNOWN) == KO_TT_KNOWN || (flags & KO_TT_ANY) != 0) {
            n = 0;  // every type
        } else if ((flags & KO_TT_KNOWN) == 0) {
            list[n++] = KO_W("find_none");
        } else {
            for (const auto& t : kTypes)
                if (flags & t.flag)
                    list[n++] = t.name;
        }
        const KoWChar* s[] = {a->catalogPattern, a->schemaPattern, a->tablePattern};
        return executeCatalog(CLOUD_REQ_TABLES, s, 3, list, n, nullptr);
    }
    case KO_TABLES_SCHEMAS: {
        // The catalog place is sent as null, so the list of schemas is narrowed by the schema
        // pattern alone.
        const KoWChar* s[] = {nullptr, a->schemaPattern};
        return executeCatalog(CLOUD_REQ_SCHEMAS, s, 2, nullptr, 0, nullptr);
    }
    case KO_TABLES_CATALOGS:
        // With this option set, the list of catalogs is refused with HYC00 before a request is
        // made.
        if (cloud()->optionNumber(OPT_WORKAROUNDS2) != 0) {
            addOdbcError(ODBC_HYC00);
            return 1;
        }
        return executeCatalog(CLOUD_REQ_CATALOGS, nullptr, 0, nullptr, 0, nullptr);
    case KO_TABLES_TYPES:
        return executeCatalog(CLOUD_REQ_TABLE_TYPES, nullptr, 0, nullptr, 0, nullptr);
    default:
        *addOdbcError(ODBC_HY000) << " executeTablesW";
        return 1;
    }
}

int CloudStatement::executeColPriv()
{
    CatalogResultSet* a = argsOf(this);
    const KoWChar* s[] = {a->catalogName, a->schemaName, a->tableName, a->columnPattern};
    return executeCatalog(CLOUD_REQ_COLUMN_PRIVILEGES, s, 4, nullptr, 0, nullptr);
}

int CloudStatement::executeForeign()
{
    CatalogResultSet* a = argsOf(this);
    // The test for both names has to come first, since the two below look at one name each. Both
    // tables ask for the keys between them, the primary key table alone for the keys that refer to
    // it, and the foreign key table alone for the keys it refers to.
    if (a->pkTableName != nullptr && a->fkTableName != nullptr) {
        // The primary key side goes first, then the foreign key side, three names each.
        const KoWChar* s[] = {a->pkCatalogName, a->pkSchemaName, a->pkTableName,
                              a->fkCatalogName, a->fkSchemaName, a->fkTableName};
        return executeCatalog(CLOUD_REQ_CROSS_REFERENCE, s, 6, nullptr, 0, nullptr);
    }
    if (a->pkTableName != nullptr) {
        const KoWChar* s[] = {a->pkCatalogName, a->pkSchemaName, a->pkTableName};
        return executeCatalog(CLOUD_REQ_EXPORTED_KEYS, s, 3, nullptr, 0, nullptr);
    }
    if (a->fkTableName != nullptr) {
        const KoWChar* s[] = {a->fkCatalogName, a->fkSchemaName, a->fkTableName};
        return executeCatalog(CLOUD_REQ_IMPORTED_KEYS, s, 3, nullptr, 0, nullptr);
    }
    return 0;
}

int CloudStatement::executePrimary()
{
    CatalogResultSet* a = argsOf(this);
    const KoWChar* s[] = {a->catalogName, a->schemaName, a->tableName};
    return executeCatalog(CLOUD_REQ_PRIMARY_KEYS, s, 3, nullptr, 0, nullptr);
}

int CloudStatement::executeProcCols()
{
    CatalogResultSet* a = argsOf(this);
    const KoWChar* s[] = {a->catalogName, a->schemaPattern, a->procedurePattern, a->columnPattern};
    return executeCatalog(CLOUD_REQ_PROCEDURE_COLUMNS, s, 4, nullptr, 0, nullptr);
}

int CloudStatement::executeProcedures()
{
    CatalogResultSet* a = argsOf(this);
    const KoWChar* s[] = {a->catalogName, a->schemaPattern, a->procedurePattern};
    return executeCatalog(CLOUD_REQ_PROCEDURES, s, 3, nullptr, 0, nullptr);
}

int CloudStatement::executeTablePriv()
{
    CatalogResultSet* a = argsOf(this);
    const KoWChar* s[] = {a->catalogName, a->schemaPattern, a->tablePattern};
    return executeCatalog(CLOUD_REQ_TABLE_PRIVILEGES, s, 3, nullptr, 0, nullptr);
}

const std::uint16_t* CloudStatement::getCatalogExtendedColumns(DataDictionaryType kind)
{
    // The array starts with its count, as noteExtendedColumns fills it. It belongs to the
    // statement, and the next catalog request resets the count, so the pointer should not be kept
    // beyond that.
    return kind == DICT_COLUMNS ? catalogExtendedColumns : nullptr;
}

KoSize CloudStatement::typeTableSize() { return cloud()->session.types.count; }

// Fills view from one entry of the connection's type table. The index is not checked and must be
// below typeTableSize.
void CloudStatement::typeTableEntry(KoSize index, BaseTypeInfoW* view)
{
    const CloudTypeEntry& e = cloud()->session.types.entries[index];
    view->typeName = e.typeName;
    view->localTypeNameId = e.localTypeNameId;
    view->dataType = e.dataType;
    view->columnSize = e.columnSize;
    view->literalPrefix = e.literalPrefix;
    view->literalSuffix = e.literalSuffix;
    view->createParamsId = e.createParamsId;
    view->nullable = e.nullable;
    view->searchable = e.searchable;
    view->attributes = e.attributes;
    view->minimumScale = e.minimumScale;
    view->maximumScale = e.maximumScale;
}
