// The service statement's life cycle, the text it keeps and the column
// descriptions it reads into the IRD.
#include "service/statemen.h"

#include <cstring>
#include <new>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/sqltext/sqlstr.h"
#include "service/clouddesc.h"
#include "service/cloudmeta.h"
#include "service/cloudreader.h"
#include "service/connect.h"

namespace {

void dropText(KoWChar*& text, unsigned char& borrowed)
{
    if (text != nullptr && borrowed == 0)
        ramFreeC(text);
    text = nullptr;
    borrowed = 0;
}

// A terminated UTF-16 copy of UTF-8 bytes; null with the memory error posted.
KoWChar* wideCopy(const CloudMetaText& text)
{
    const long units = static_cast<long>(text.length) + 1;
    KoWChar* out = static_cast<KoWChar*>(ramAlloc(static_cast<KoSize>(units) * sizeof(KoWChar)));
    if (out == nullptr) {
        addOdbcError(ODBC_HY001);
        return nullptr;
    }
    long produced = 0;
    if (text.length == 0 ||
        nyUTF8ToUTF16(reinterpret_cast<unsigned short*>(out), units, text.bytes, static_cast<long>(text.length),
                      &produced, 0) != KO_CONVERT_OK)
        produced = 0;
    out[produced] = 0;
    return out;
}

// A terminated UTF-16 copy of short UTF-8 bytes into out (units wide, at
// least the byte count plus one); the empty text when they do not convert.
void wideInto(const CloudMetaText& text, KoWChar* out, long units)
{
    long produced = 0;
    if (text.length == 0 ||
        nyUTF8ToUTF16(reinterpret_cast<unsigned short*>(out), units, text.bytes, static_cast<long>(text.length),
                      &produced, 0) != KO_CONVERT_OK)
        produced = 0;
    out[produced] = 0;
}

// Whether an owned text already holds exactly these bytes.  Only ASCII is
// compared (its units equal its bytes); anything else counts as different
// and is copied again.
bool holdsAscii(const KoWChar* text, unsigned char borrowed, const CloudMetaText& bytes)
{
    if (text == nullptr || borrowed != 0)
        return false;
    for (KoSize i = 0; i < bytes.length; ++i) {
        const unsigned char b = bytes.bytes[i];
        // A unit that differs (the terminator included) stops the walk
        // before it could pass the end of a shorter text.
        if (b == 0 || b >= 0x80 || text[i] != b)
            return false;
    }
    return text[bytes.length] == 0;
}

// A repeated execution mostly answers the names it answered before: an
// equal name is kept rather than freed and copied again.  0, or 1 posted.
int refreshText(KoWChar*& text, unsigned char& borrowed, const CloudMetaText& bytes)
{
    if (holdsAscii(text, borrowed, bytes))
        return 0;
    dropText(text, borrowed);
    text = wideCopy(bytes);
    return text != nullptr ? 0 : 1;
}

bool containsAscii(const CloudMetaText& text, const char* word)
{
    const KoSize n = std::strlen(word);
    for (KoSize i = 0; i + n <= text.length; ++i)
        if (std::memcmp(text.bytes + i, word, n) == 0)
            return true;
    return false;
}

SQLSMALLINT intervalCodeOf(SQLSMALLINT type)
{
    switch (type) {
    case SQL_TYPE_DATE: return SQL_CODE_DATE;
    case SQL_TYPE_TIME: return SQL_CODE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_CODE_TIMESTAMP;
    default: return 0;
    }
}

bool isLongServiceType(std::int32_t serviceType)
{
    return serviceType == 2004 || serviceType == 2005 || serviceType == 2011 || serviceType == SQL_LONGVARBINARY ||
           serviceType == SQL_LONGVARCHAR;
}

// Name of an SQL type for a column the type information does not know.
const char* sqlTypeName(std::int32_t type)
{
    switch (type) {
    case SQL_CHAR: return "SQL_CHAR";
    case SQL_NUMERIC: return "SQL_NUMERIC";
    case SQL_DECIMAL: return "SQL_DECIMAL";
    case SQL_INTEGER: return "SQL_INTEGER";
    case SQL_SMALLINT: return "SQL_SMALLINT";
    case SQL_FLOAT: return "SQL_FLOAT";
    case SQL_REAL: return "SQL_REAL";
    case SQL_DOUBLE: return "SQL_DOUBLE";
    case SQL_TYPE_DATE: return "SQL_DATE";
    case SQL_TYPE_TIME: return "SQL_TIME";
    case SQL_TYPE_TIMESTAMP: return "SQL_TIMESTAMP";
    case SQL_VARCHAR: return "SQL_VARCHAR";
    case 16: return "SQL_BOOLEAN";
    case 2004: return "SQL_BLOB";
    case 2005: return "SQL_CLOB";
    case 2011: return "SQL_NCLOB";
    case -15: return "SQL_NCHAR";
    case SQL_WLONGVARCHAR: return "SQL_WLONGVARCHAR";
    case SQL_WVARCHAR: return "SQL_WVARCHAR";
    case SQL_WCHAR: return "SQL_WCHAR";
    case SQL_TINYINT: return "SQL_TINYINT";
    case SQL_BIT: return "SQL_BIT";
    case SQL_BIGINT: return "SQL_BIGINT";
    case SQL_LONGVARBINARY: return "SQL_LONGVARBINARY";
    case SQL_VARBINARY: return "SQL_VARBINARY";
    case SQL_BINARY: return "SQL_BINARY";
    case SQL_LONGVARCHAR: return "SQL_LONGVARCHAR";
    default: return "SQL_UNKNOWN";
    }
}

KoWChar* asciiCopy(const char* text)
{
    const KoSize n = std::strlen(text);
    KoWChar* out = static_cast<KoWChar*>(ramAlloc((n + 1) * sizeof(KoWChar)));
    if (out == nullptr) {
        addOdbcError(ODBC_HY001);
        return nullptr;
    }
    for (KoSize i = 0; i <= n; ++i)
        out[i] = static_cast<KoWChar>(text[i]);
    return out;
}

const CloudTypeEntry* firstOfType(const CloudTypeTable& types, std::int32_t type)
{
    for (KoSize i = 0; i < types.count; ++i)
        if (types.entries[i].dataType == type)
            return &types.entries[i];
    return nullptr;
}

// The service type that stands in for one of the service's own codes.
std::int32_t substituteType(std::int32_t serviceType)
{
    switch (serviceType) {
    case 16: return SQL_BIT;
    case 2100: return SQL_TYPE_TIMESTAMP;
    case 2004: return SQL_LONGVARBINARY;
    case 2005: return SQL_LONGVARCHAR;
    case 2011: return SQL_WLONGVARCHAR;
    case -15: return SQL_WCHAR;
    default: return 0;
    }
}

void freeTypeTexts(BaseTypeInfoW* info)
{
    ramFreeC(info->typeName);
    ramFreeC(info->literalPrefix);
    ramFreeC(info->literalSuffix);
    delete info;
}

// The entry a column's type is described by: its name's, else the first of
// its type or of the type that stands in for it; null when none is.
const CloudTypeEntry* columnTypeEntry(const CloudTypeTable& types, const CloudColumnInfo& info, const KoWChar* typeName)
{
    const CloudTypeEntry* entry = typeName != nullptr && typeName[0] != 0 ? types.find(typeName) : nullptr;
    if (entry == nullptr)
        entry = firstOfType(types, info.serviceType);
    if (entry == nullptr && substituteType(info.serviceType) != 0)
        entry = firstOfType(types, substituteType(info.serviceType));
    return entry;
}

// The type information of a described column: the connection's entry
// (columnTypeEntry's answer), else one made from the description.  The
// column keeps a copy of its own, since each login (a re-login too) builds
// the connection's table anew.  *out is null when the connection has no type
// information.  0, or 1 with the error posted.
int columnTypeInfo(const CloudTypeTable& types, const CloudColumnInfo& info, const KoWChar* typeName,
                   const CloudTypeEntry* entry, BaseTypeInfoW** out)
{
    *out = nullptr;
    if (types.count == 0)
        return 0;
    auto* made = new (std::nothrow) BaseTypeInfoW();
    if (made == nullptr) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    if (entry != nullptr) {
        made->localTypeNameId = entry->localTypeNameId;
        made->dataType = entry->dataType;
        made->columnSize = entry->columnSize;
        made->createParamsId = entry->createParamsId;
        made->nullable = entry->nullable;
        made->searchable = entry->searchable;
        made->attributes = entry->attributes;
        made->minimumScale = entry->minimumScale;
        made->maximumScale = entry->maximumScale;
        if ((entry->typeName != nullptr && (made->typeName = koDupTextW(entry->typeName)) == nullptr) ||
            (entry->literalPrefix != nullptr && (made->literalPrefix = koDupTextW(entry->literalPrefix)) == nullptr) ||
            (entry->literalSuffix != nullptr && (made->literalSuffix = koDupTextW(entry->literalSuffix)) == nullptr)) {
            freeTypeTexts(made);
            return 1;
        }
    } else {
        made->typeName = typeName != nullptr && typeName[0] != 0 ? koDupTextW(typeName)
                                                                 : asciiCopy(sqlTypeName(info.serviceType));
        const bool character = isSqlCharacter(info.sqlType);
        if (character) {
            made->literalPrefix = asciiCopy("'");
            made->literalSuffix = asciiCopy("'");
        }
        if (made->typeName == nullptr || (character && (made->literalPrefix == nullptr || made->literalSuffix == nullptr))) {
            freeTypeTexts(made);
            return 1;
        }
        made->dataType = static_cast<SQLSMALLINT>(info.serviceType);
        made->columnSize = static_cast<std::int32_t>(info.length > INT32_MAX ? INT32_MAX : info.length);
        made->searchable = SQL_PRED_SEARCHABLE;
        made->minimumScale = 0;
        made->maximumScale = info.scale;
    }
    *out = made;
    return 0;
}

}  // namespace

CloudStatement::CloudStatement(BaseStatementSite* statement) : site(statement) {}

CloudStatement::~CloudStatement()
{
    // Whatever ending the result posts now has no call to report it to.
    KoErrorList scratch(nullptr, 1);
    KoErrorKeeper::setErrorList(&scratch);
    cleanup();
    releaseExchange();
    KoErrorKeeper::giveUpErrorList();
    ramFreeC(ownSqlText);
    ramFreeC(deferredClears);
    dropSources();
    delete[] columns;
    delete[] columnDescs;
    delete[] metaBytes;
    delete[] metaInfos;
}

void CloudStatement::dropSources()
{
    if (sources == nullptr)
        return;
    for (unsigned i = 0; i < columnCapacity; ++i)
        delete sources[i];
    delete[] sources;
    sources = nullptr;
    sourcesMade = 0;
}

CloudConnection* CloudStatement::cloud() const { return static_cast<CloudConnection*>(site->siteConnection()); }

BaseEscapeConnection* CloudStatement::escapeConnection() { return &cloud()->escapes; }

namespace {

// A new descriptor of the service's class for the statement, or 1 with the
// memory error posted.
template <typename Made, typename Kind>
int madeDescriptor(Made* made, Kind** out)
{
    if (made == nullptr) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    *out = made;
    return 0;
}

}  // namespace

int CloudStatement::allocIRD(BaseIRD** out)
{
    return madeDescriptor(new (std::nothrow) CloudIRD(site->siteConnection(), framework()), out);
}

int CloudStatement::allocIPD(BaseIPD** out)
{
    return madeDescriptor(new (std::nothrow) CloudIPD(site->siteConnection(), framework()), out);
}

int CloudStatement::allocCofC(BaseCofC** out)
{
    return madeDescriptor(new (std::nothrow) CloudCofC(site->siteConnection(), framework()), out);
}

int CloudStatement::prepareCompileW(BaseSqlStringW* sql)
{
    verb = site->preparedVerb();
    const KoSize units = sql->length;
    if (ownSqlCapacity < units + 1) {
        KoWChar* grown = static_cast<KoWChar*>(ramAlloc((units + 1) * sizeof(KoWChar)));
        if (grown == nullptr) {
            ramFreeC(ownSqlText);
            ownSqlText = nullptr;
            ownSqlCapacity = 0;
            addOdbcError(ODBC_HY001);
            return 1;
        }
        ramFreeC(ownSqlText);
        ownSqlText = grown;
        ownSqlCapacity = units + 1;
    }
    if (units != 0)
        std::memcpy(ownSqlText, sql->data, units * sizeof(KoWChar));
    ownSqlText[units] = 0;
    ownSqlLength = units;
    useOwnSqlText = true;
    return 0;
}

void CloudStatement::requestText(const KoWChar** text, KoSize* units) const
{
    *text = ownSqlText;
    *units = ownSqlLength;
}

int CloudStatement::growColumns(unsigned count)
{
    if (count <= columnCapacity) {
        for (unsigned i = 0; i < count; ++i) {
            columns[i].valueLength = CLOUD_VALUE_NULL;
            columns[i].value = nullptr;
            columns[i].streamed = false;
            columns[i].valueNotSent = false;
        }
        return 0;
    }
    CloudRowColumn* grown = new (std::nothrow) CloudRowColumn[count];
    KoContinueSource** grownSources = new (std::nothrow) KoContinueSource*[count]();
    KoColumnDesc* grownDescs = new (std::nothrow) KoColumnDesc[count];
    if (grown == nullptr || grownSources == nullptr || grownDescs == nullptr) {
        delete[] grown;
        delete[] grownSources;
        delete[] grownDescs;
        addOdbcError(ODBC_HY001);
        return 1;
    }
    dropSources();
    delete[] columns;
    delete[] columnDescs;
    columns = grown;
    columnDescs = grownDescs;
    sources = grownSources;
    columnCapacity = count;
    return 0;
}

void CloudStatement::markDescribed(std::uint16_t count) { site->resultDescribed(count); }

int CloudStatement::processMetadata(CloudWireReader& reader)
{
    CloudConnection* c = cloud();
    // A new description is a query's until a catalog request says otherwise.
    catalogLayout = CATALOG_PLAIN;
    std::int32_t count = 0;
    const KoSize start = reader.offset();
    if (readColumnCount(reader, verb == KO_VERB_SELECT, &count) != 0)
        return 1;
    if (count == 0) {
        markDescribed(0);
        if (site->resultDescriptor()->setCount(0) != 0)
            return 1;
        return 0;
    }
    const unsigned n = static_cast<unsigned>(count);
    if (growColumns(n) != 0 || site->resultDescriptor()->setCountReusing(static_cast<std::uint16_t>(n)) != 0)
        return 1;
    CloudMetaOptions metaOptions;
    metaOptions.wideCharacters = c->session.keys.enableWCharSupport != 0;
    metaOptions.maxVarcharSize = c->session.keys.maxVarcharSize;
    // The same bytes read with the same options decode to what was kept.
    const bool kept = metaCount != 0 && metaCount == n && metaWide == metaOptions.wideCharacters &&
                      metaMaxVarchar == metaOptions.maxVarcharSize && reader.length() - start >= metaLength &&
                      std::memcmp(reader.data() + start, metaBytes, metaLength) == 0;
    if (kept) {
        reader.setOffset(start + metaLength);
    } else {
        metaCount = 0;
        if (metaCapacity < n) {
            delete[] metaInfos;
            metaInfos = new (std::nothrow) CloudColumnInfo[n];
            metaCapacity = metaInfos != nullptr ? n : 0;
        }
    }
    for (unsigned i = 0; i < n; ++i) {
        CloudColumnInfo info;
        if (kept) {
            info = metaInfos[i];
        } else {
            if (readColumnInfo(reader, metaOptions, &info) != 0)
                return 1;
            if (metaCapacity >= n)
                metaInfos[i] = info;
        }
        if (containsAscii(info.column, "DATA_TYPE"))
            info.isUnsigned = false;
        describeRowColumn(info, &columns[i]);
        auto* rec = static_cast<BaseIRDRecord*>(site->resultDescriptor()->getRecord(i + 1));
        rec->setType(info.sqlType);
        rec->conciseType = info.sqlType;
        rec->intervalCode = intervalCodeOf(info.sqlType);
        rec->precision = static_cast<SQLSMALLINT>(info.precision > 32767 ? 32767 : info.precision);
        rec->scale = info.scale;
        rec->nullable = info.nullable;
        rec->length = static_cast<SQLLEN>(info.length);
        rec->octetLength = static_cast<SQLLEN>(info.octetLength);
        std::uint16_t flags = 0;
        if (info.isUnsigned)
            flags |= KO_REC_UNSIGNED;
        if (info.autoUnique)
            flags |= KO_REC_AUTO_UNIQUE;
        if (info.fixedPrecScale)
            flags |= KO_REC_FIXED_PREC_SCALE;
        if (info.caseSensitive)
            flags |= KO_REC_CASE_SENSITIVE;
        rec->attributeFlags = flags;
        rec->updatable = info.updatable ? SQL_ATTR_WRITE : SQL_ATTR_READONLY;
        const bool character = isSqlCharacter(info.sqlType);
        rec->codePage = character ? KO_PAGE_UTF8 : 0;
        rec->transferCodePage = character ? KO_PAGE_UTF8 : 0;

        // The name borrows the label or the column name, which may change.
        rec->dropName();
        if (refreshText(rec->catalogName, rec->catalogNameBorrowed, info.catalog) != 0 ||
            refreshText(rec->schemaName, rec->schemaNameBorrowed, info.schema) != 0 ||
            refreshText(rec->tableName, rec->tableNameBorrowed, info.table) != 0 ||
            refreshText(rec->baseColumnName, rec->baseColumnNameBorrowed, info.column) != 0 ||
            refreshText(rec->label, rec->labelBorrowed, info.label) != 0)
            return 1;
        rec->name = info.label.length != 0 ? rec->label : rec->baseColumnName;
        rec->nameBorrowed = 1;

        rec->clearTypeInfo();
        const CloudTypeTable& types = c->session.types;
        BaseTypeInfoW* typeInfo = nullptr;
        if (kept && info.typeEntry != nullptr && info.typeTableSerial == types.serial &&
            info.typeTableCount == types.count) {
            // The same metadata found this entry in this table: the name is
            // not converted and looked up again.
            if (columnTypeInfo(types, info, nullptr, info.typeEntry, &typeInfo) != 0)
                return 1;
        } else {
            // The type name is only looked up: a short one converts on the stack.
            KoWChar shortTypeName[64];
            KoWChar* typeName = nullptr;
            if (info.typeName.length != 0 && info.typeName.length < 64) {
                wideInto(info.typeName, shortTypeName, 64);
                typeName = shortTypeName;
            } else if (info.typeName.length != 0) {
                typeName = wideCopy(info.typeName);
                if (typeName == nullptr)
                    return 1;
            }
            const CloudTypeEntry* entry = types.count != 0 ? columnTypeEntry(types, info, typeName) : nullptr;
            const int typeFailed = columnTypeInfo(types, info, typeName, entry, &typeInfo);
            if (typeName != shortTypeName)
                ramFreeC(typeName);
            if (typeFailed != 0)
                return 1;
            if (metaCapacity >= n) {
                metaInfos[i].typeEntry = entry;
                metaInfos[i].typeTableSerial = types.serial;
                metaInfos[i].typeTableCount = types.count;
            }
        }
        rec->typeInfo = typeInfo;
        rec->ownsTypeInfo = typeInfo != nullptr ? 1 : 0;
        if (info.searchable == 0)
            rec->searchable = SQL_PRED_NONE;
        else if (typeInfo != nullptr)
            rec->searchable = typeInfo->searchable != 0 ? typeInfo->searchable : SQL_PRED_CHAR;
        else
            rec->searchable = SQL_PRED_SEARCHABLE;
        rec->isBaseColumn = info.label.length != 0 && info.searchable != 0 && isExpression(rec->label) == 0 &&
                                    !info.decimalAsDouble && !isLongServiceType(info.serviceType)
                                ? 1
                                : 0;
    }
    if (rowArea.layout(columns, n) != 0)
        return 1;
    columnDescsValid = false;
    if (!kept && metaCapacity >= n)
        keepMetadata(reader, start, n, metaOptions);
    markDescribed(static_cast<std::uint16_t>(n));
    return 0;
}

void CloudStatement::keepMetadata(const CloudWireReader& reader, KoSize start, unsigned n,
                                  const CloudMetaOptions& options)
{
    const KoSize length = reader.offset() - start;
    if (length > metaLength || metaBytes == nullptr) {
        delete[] metaBytes;
        metaLength = 0;
        metaBytes = new (std::nothrow) unsigned char[length != 0 ? length : 1];
        if (metaBytes == nullptr)
            return;
    }
    const unsigned char* base = reader.data() + start;
    std::memcpy(metaBytes, base, length);
    metaLength = length;
    // The kept texts point into the kept copy, equal to the block they came from.
    for (unsigned i = 0; i < n; ++i) {
        CloudMetaText* texts[] = {&metaInfos[i].typeName, &metaInfos[i].catalog, &metaInfos[i].schema,
                                  &metaInfos[i].table,    &metaInfos[i].column,  &metaInfos[i].label};
        for (CloudMetaText* t : texts)
            if (t->bytes != nullptr)
                t->bytes = metaBytes + (t->bytes - base);
    }
    metaWide = options.wideCharacters;
    metaMaxVarchar = options.maxVarcharSize;
    metaCount = n;
}

int CloudStatement::driverStandardEntrance()
{
    cloudForgetCallFailure();
    return 0;
}

int CloudStatement::driverStandardExit()
{
    cloudForgetCallFailure();
    callClockHeld = false;
    const bool cancelled = timeOutCancelled;
    timeOutCancelled = false;
    BaseErrorList* list = site->statementDiagnostics();
    if (list == nullptr || list->getCount() == 0)
        return 0;
    // A request of this call that the driver timed out (not the service's
    // own time-out answer) left the statement running at the service, which
    // holds the session until it ends: it is cancelled as SQLCancel would.
    for (KoSize i = 0; i < list->getCount() && !cancelled; ++i) {
        const KoError* record = list->getErrorAt(i);
        if (record->getOdbcErrorNumber() == ODBC_HYT00 && (record->flags & KoError::FLAG_SERVER) == 0) {
            cancelAfterTimeOut();
            break;
        }
    }
    if (cloud()->session.keys.pellanService != 0)
        cloudFixErrors(list);
    return 0;
}

int CloudStatement::isExpression(const KoWChar* text)
{
    for (; text != nullptr && *text != 0; ++text) {
        switch (*text) {
        case '\'':
        case '(':
        case '+':
        case '|':
        case '-':
        case '/':
        case '*':
            return 1;
        default:
            break;
        }
    }
    return 0;
}

int CloudStatement::setToPreparedState()
{
    if (resultsAdvanced) {
        rowArea.release();
        site->resultForgotten();
        resultsAdvanced = false;
    }
    return cleanup();
}

int CloudStatement::setToAllocatedState(int)
{
    rowArea.release();
    paramsDescribed = false;
    resultsAdvanced = false;
    return cleanup();
}

int CloudStatement::cleanup()
{
    // The result ends: nothing of a block's rows is read again, and a closed
    // statement keeps no answer area (the connection's bounded pool may).
    keepingRows = false;
    storeRow = -1;
    rowInAnswer = false;
    rowStore.release(&cloud()->session.transport.spareAreas);
    for (unsigned i = 0; i < columnCapacity; ++i) {
        ramFreeC(columns[i].savedValue);
        columns[i].savedValue = nullptr;
        columns[i].savedCapacity = 0;
        columns[i].value = nullptr;
    }
    releaseContinueSources();
    flushDeferredClears();
    dropUpload(true);
    return clearResults();
}

void CloudStatement::releaseContinueSources()
{
    if (sources == nullptr || sourcesMade == 0)
        return;
    for (unsigned i = 0; i < columnCapacity; ++i) {
        if (sources[i] == nullptr)
            continue;
        // A row of a block may still be read: its stream stays until the block ends.
        std::int32_t exec = 0, stream = 0;
        if (keepingRows && sources[i]->takeRelease(&exec, &stream))
            deferClear(exec, stream);
        sources[i]->freeMemory();  // kept for the next streamed value of the column
    }
}

void CloudStatement::deferClear(std::int32_t exec, std::int32_t stream)
{
    if (deferredCount == deferredCapacity) {
        const KoSize n = deferredCapacity != 0 ? deferredCapacity * 2 : 16;
        // Without room the stream is left to the service, which drops it
        // with its execution: nothing the application asked for failed.
        KoErrorList scratch(nullptr, 1);
        KoErrorKeeper::setErrorList(&scratch);
        auto* grown = static_cast<std::int32_t*>(ramAlloc(n * 2 * sizeof(std::int32_t)));
        KoErrorKeeper::giveUpErrorList();
        if (grown == nullptr)
            return;
        if (deferredCount != 0)
            std::memcpy(grown, deferredClears, deferredCount * 2 * sizeof(std::int32_t));
        ramFreeC(deferredClears);
        deferredClears = grown;
        deferredCapacity = n;
    }
    deferredClears[2 * deferredCount] = exec;
    deferredClears[2 * deferredCount + 1] = stream;
    ++deferredCount;
}

void CloudStatement::flushDeferredClears()
{
    if (deferredCount == 0)
        return;
    KoErrorList scratch(nullptr, 1);
    KoErrorKeeper::setErrorList(&scratch);
    for (KoSize k = 0; k < deferredCount; ++k)
        cloud()->clearStream(deferredClears[2 * k], deferredClears[2 * k + 1]);
    KoErrorKeeper::giveUpErrorList();
    deferredCount = 0;
}

void CloudStatement::releaseExchange()
{
    if (exchange != nullptr) {
        cloud()->session.transport.releaseHttpBuffer(exchange);
        exchange = nullptr;
        rowInAnswer = false;
        paramRequest = false;
        paramArrayRequest = false;
    }
}
