// Default bodies of the statement's hooks: what a statement without a
// service does.  A failure always leaves a record, so defaults that fail
// post one even where nothing else would.
#include "core/ramgbvar.h"
#include "odbc/stmt/basestmt.h"

namespace {

// IANA numbers of the UTF-16 and UTF-32 pages: no character in one byte.
bool isWidePage(long page) { return page >= 1013 && page <= 1019; }

int notImplemented()
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

// Operations a service statement must supply.
int needsService()
{
    addOdbcError(ODBC_IM001);
    return 1;
}

const KoWChar kNullLiteral[] = {'N', 'U', 'L', 'L', 0};

} // namespace

// ---- bulk export and validation ----

SQLSMALLINT BaseStatement::mapDataType(const BaseIRDRecord* record)
{
    const bool isUnsigned = (record->attributeFlags & KO_REC_UNSIGNED) != 0;
    switch (record->type) {
    case SQL_INTEGER: return isUnsigned ? -18 : -16;
    case SQL_SMALLINT: return isUnsigned ? -17 : -15;
    case SQL_TINYINT: return isUnsigned ? -28 : -26;
    case SQL_BIGINT: return isUnsigned ? -27 : -25;
    default: return record->type;
    }
}

long BaseStatement::determineExtFileCodePage(long requestedPage, long columnPage, unsigned long flag)
{
    if (flag == 0)
        return isWidePage(requestedPage) ? static_cast<long>(connection->IANAAppCodePage) : requestedPage;
    if ((requestedPage == 106 || isWidePage(requestedPage)) && columnPage != 106 && !isWidePage(columnPage))
        return columnPage;
    return requestedPage;
}

int BaseStatement::paramNeedsRequiredSize(BaseIPDRecord*, ParamBindChunkType) { return 1; }
int BaseStatement::setParameterArraySize(SQLULEN) { return 0; }

// ---- compile, execute, describe ----

int BaseStatement::prepareCompile(const unsigned char*)
{
    addOdbcError(ODBC_HY000);
    return 1;
}

int BaseStatement::prepareCompileW(BaseSqlStringW*)
{
    addOdbcError(ODBC_HY000);
    return 1;
}

int BaseStatement::executePreparedStmt() { return needsService(); }

int BaseStatement::moreResults(unsigned short* noMore)
{
    *noMore = 1;
    return 0;
}

// ---- catalog requests ----

int BaseStatement::executeColumns() { return notImplemented(); }

int BaseStatement::executeSpecial(unsigned short* noRows)
{
    *noRows = 1;
    return 0;
}

int BaseStatement::executeStatistics(int) { return notImplemented(); }

int BaseStatement::executeTables(const unsigned char*)
{
    addOdbcError(ODBC_HY000);
    return 1;
}

int BaseStatement::executeTablesW(const KoWChar*)
{
    addOdbcError(ODBC_HY000);
    return 1;
}

int BaseStatement::executeColPriv() { return notImplemented(); }
int BaseStatement::executeForeign() { return notImplemented(); }
int BaseStatement::executePrimary() { return notImplemented(); }
int BaseStatement::executeProcCols() { return notImplemented(); }
int BaseStatement::executeProcedures() { return notImplemented(); }
int BaseStatement::executeTablePriv() { return notImplemented(); }
int BaseStatement::getTypeInfo(SQLSMALLINT) { return notImplemented(); }

// ---- fetch and get data ----

int BaseStatement::extendedFetch(SQLUSMALLINT, SQLLEN) { return 0; }
int BaseStatement::setPosition(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return 2; }
int BaseStatement::fetchRow(unsigned short*) { return needsService(); }
int BaseStatement::fetchRandomRow(SQLLEN, unsigned short*, int) { return notImplemented(); }
int BaseStatement::getData(SQLUSMALLINT, SQLSMALLINT, BaseOutString*) { return needsService(); }
int BaseStatement::useConverterForColumn(SQLUSMALLINT, SQLSMALLINT) { return 1; }
int BaseStatement::rowCount(SQLLEN*) { return needsService(); }

int BaseStatement::nonStdColAttributes(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*)
{
    addOdbcError(ODBC_HY091);
    return 1;
}

int BaseStatement::bindFld(SQLUSMALLINT) { return 0; }
int BaseStatement::unbindFlds() { return 0; }

// ---- parameters ----

int BaseStatement::bindParam(SQLUSMALLINT, const void*, std::int64_t, ParamBindChunkType) { return needsService(); }
const KoWChar* BaseStatement::getNullLiteral(SQLSMALLINT) { return kNullLiteral; }

int BaseStatement::verifyBindInfo(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLLEN)
{
    return 0;
}

int BaseStatement::earlyBindParam(SQLUSMALLINT) { return 0; }
int BaseStatement::unbindParams(int) { return 0; }

// ---- descriptors ----

int BaseStatement::allocIRD(BaseIRD** out)
{
    auto* d = new BaseIRDWR(connection, this);
    if (d == nullptr)
        return 1;
    *out = d;
    return 0;
}

int BaseStatement::allocIPD(BaseIPD** out)
{
    auto* d = new BaseIPDWR(connection, this);
    if (d == nullptr)
        return 1;
    *out = d;
    return 0;
}

int BaseStatement::allocCofC(BaseCofC** out)
{
    auto* d = new BaseCofC(connection, this);
    if (d == nullptr)
        return 1;
    *out = d;
    return 0;
}

// ---- resets, cancel, cursor name ----

int BaseStatement::setToPreparedState() { return 0; }
int BaseStatement::setToAllocatedState(int) { return 0; }
const KoWChar* BaseStatement::getDriverCursorName() { return cursorName; }

int BaseStatement::cancelAsyncOp()
{
    addOdbcError(ODBC_HY000);
    return 1;
}

void BaseStatement::cancelServerOp() {}

// ---- row modification ----

int BaseStatement::abortRowModification() { return 0; }
int BaseStatement::deleteRow() { return notImplemented(); }
int BaseStatement::insertRow() { return notImplemented(); }
int BaseStatement::prepareForUpdate() { return notImplemented(); }
int BaseStatement::prepareForInsert() { return notImplemented(); }
int BaseStatement::unlockRandomRow(SQLLEN) { return 0; }
int BaseStatement::updateColumn(SQLUSMALLINT, const void*) { return notImplemented(); }
int BaseStatement::updateRow() { return notImplemented(); }

// ---- the rest ----

int BaseStatement::determineParamArray() { return 0; }
int BaseStatement::driverStandardEntrance() { return 0; }
int BaseStatement::driverStandardExit() { return 0; }

int BaseStatement::getBinaryCharacterData(SQLUSMALLINT, SQLSMALLINT, KoDataSink*, int* isNull, BaseIRDRecord*,
                                          KoDataConverter**)
{
    *isNull = 0;
    return notImplemented();
}

int BaseStatement::changeOwnerCon(BaseConnection*) { return 0; }
const std::uint16_t* BaseStatement::getCatalogExtendedColumns(DataDictionaryType) { return nullptr; }
int BaseStatement::BulkDoFullPrepareForSelect() { return 0; }
int BaseStatement::NeedEmulateDescribeParamForProcs() { return 0; }
