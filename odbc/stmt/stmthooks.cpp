// Default bodies of the statement's hooks (stmthooks.h) and of the
// statement's other overridable steps: what a statement without a service
// does.  A failure always leaves a record, so defaults that fail
// post one even where nothing else would.
#include <cstdlib>
#include <new>

#include <unicode/ucnv.h>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtfetch.h"

namespace {

// The fewest bytes a character of the code page takes (1 where ICU has no
// converter for it).
long koCodePageMinCharSize(long page)
{
    if (koIsUtf16Page(page))
        return 2;
    const char* name = ucnvIANAidToICUname(std::labs(page));
    if (name == nullptr)
        return 1;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name, &status);
    if (U_FAILURE(status) || conv == nullptr)
        return 1;
    const long size = ucnv_getMinCharSize(conv);
    ucnv_close(conv);
    return size;
}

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

SQLSMALLINT BaseStatementHooks::mapDataType(const BaseIRDRecord* record)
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

long BaseStatementHooks::determineExtFileCodePage(long exportPage, long columnPage, std::int64_t threshold,
                                                  const BaseIRDRecord*, long widePage)
{
    const bool wideColumn = koCodePageMinCharSize(columnPage) > 1;
    if (threshold == 0) {
        if (columnPage == 106)
            return columnPage;
        if (koIsUtf16Page(columnPage))
            return widePage;
        return wideColumn ? widePage : columnPage;
    }
    if (koIsUtf16Page(exportPage) || exportPage == 106)
        return wideColumn ? exportPage : columnPage;
    return exportPage;
}

int BaseStatementHooks::paramNeedsRequiredSize(BaseIPDRecord*, ParamBindChunkType) { return 1; }
int BaseStatementHooks::BulkDoFullPrepareForSelect() { return 0; }

int BaseStatementHooks::addMessage(unsigned char* log8, KoWChar* log, long logSize, long* count,
                                   unsigned short message, const BaseIRDRecord* record, const BulkLoadColumn* column,
                                   unsigned long value)
{
    return framework_->BaseStatement::addMessage(log8, log, logSize, count, message, record, column, value);
}

int BaseStatementHooks::validateColumnFromFile(unsigned short column, const BulkLoadColumn* description,
                                               unsigned char* log8, KoWChar* log, long logSize, long* count,
                                               unsigned short* status)
{
    return framework_->BaseStatement::validateColumnFromFile(column, description, log8, log, logSize, count, status);
}

// ---- compile, execute, describe ----

int BaseStatementHooks::prepareCompile(BaseSqlString*)
{
    addOdbcError(ODBC_HY000);
    return 1;
}

int BaseStatementHooks::prepareCompileW(BaseSqlStringW*)
{
    addOdbcError(ODBC_HY000);
    return 1;
}

int BaseStatementHooks::executePreparedStmt(KoExecSets*) { return needsService(); }

int BaseStatementHooks::moreResults(unsigned short* noMore)
{
    *noMore = 1;
    return 0;
}

// ---- catalog requests ----

int BaseStatementHooks::executeColumns() { return notImplemented(); }

int BaseStatementHooks::executeSpecial(unsigned short* noRows)
{
    *noRows = 1;
    return 0;
}

int BaseStatementHooks::executeStatistics(int) { return notImplemented(); }

int BaseStatementHooks::executeTables(const unsigned char*)
{
    addOdbcError(ODBC_HY000);
    return 1;
}

int BaseStatementHooks::executeTablesW(const KoWChar*)
{
    addOdbcError(ODBC_HY000);
    return 1;
}

int BaseStatementHooks::executeColPriv() { return notImplemented(); }
int BaseStatementHooks::executeForeign() { return notImplemented(); }
int BaseStatementHooks::executePrimary() { return notImplemented(); }
int BaseStatementHooks::executeProcCols() { return notImplemented(); }
int BaseStatementHooks::executeProcedures() { return notImplemented(); }
int BaseStatementHooks::executeTablePriv() { return notImplemented(); }
int BaseStatementHooks::getTypeInfo(SQLSMALLINT) { return notImplemented(); }

// ---- fetch and get data ----

int BaseStatementHooks::extendedFetch(SQLUSMALLINT, SQLLEN) { return 0; }
int BaseStatementHooks::fetchRow(unsigned short*) { return needsService(); }
int BaseStatementHooks::fetchRandomRow(SQLLEN, unsigned short*, int) { return notImplemented(); }
int BaseStatementHooks::getData(SQLUSMALLINT, SQLSMALLINT, BaseOutString*, const KoCellRead&) { return needsService(); }
int BaseStatementHooks::useConverterForColumn(SQLUSMALLINT, SQLSMALLINT) { return 1; }
int BaseStatementHooks::rowCount(SQLLEN*) { return needsService(); }

int BaseStatementHooks::nonStdColAttributes(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*)
{
    addOdbcError(ODBC_HY091);
    return 1;
}

int BaseStatementHooks::bindFld(SQLUSMALLINT) { return 0; }
int BaseStatementHooks::unbindFlds() { return 0; }

// ---- parameters ----

int BaseStatementHooks::bindParam(const KoParamValue&) { return needsService(); }
const KoWChar* BaseStatementHooks::getNullLiteral(SQLSMALLINT) { return kNullLiteral; }

int BaseStatementHooks::writeTextParam(SQLSMALLINT sqlType, const KoWChar* text, std::uint64_t byteLength)
{
    return framework_->BaseStatement::writeTextParam(sqlType, text, byteLength);
}

int BaseStatementHooks::copyTextParam(SQLSMALLINT sqlType, const KoWChar* text, std::uint64_t byteLength)
{
    return framework_->BaseStatement::copyTextParam(sqlType, text, byteLength);
}

int BaseStatementHooks::verifyBindInfo(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLLEN)
{
    return 0;
}

int BaseStatementHooks::earlyBindParam(SQLUSMALLINT) { return 0; }
int BaseStatementHooks::unbindParams(int) { return 0; }

// ---- descriptors ----

int BaseStatementHooks::allocIRD(BaseIRD** out) { return framework_->BaseStatement::allocIRD(out); }
int BaseStatementHooks::allocIPD(BaseIPD** out) { return framework_->BaseStatement::allocIPD(out); }
int BaseStatementHooks::allocCofC(BaseCofC** out) { return framework_->BaseStatement::allocCofC(out); }

int BaseStatement::allocIRD(BaseIRD** out)
{
    auto* d = new (std::nothrow) BaseIRDWR(connection, this);
    if (d == nullptr) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    *out = d;
    return 0;
}

int BaseStatement::allocIPD(BaseIPD** out)
{
    auto* d = new (std::nothrow) BaseIPDWR(connection, this);
    if (d == nullptr) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    *out = d;
    return 0;
}

int BaseStatement::allocCofC(BaseCofC** out)
{
    auto* d = new (std::nothrow) BaseCofC(connection, this);
    if (d == nullptr) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    *out = d;
    return 0;
}

// ---- resets, cancel, cursor name ----

int BaseStatementHooks::setToPreparedState() { return 0; }
int BaseStatementHooks::setToAllocatedState(int) { return 0; }

int BaseStatementHooks::cancelAsyncOp()
{
    addOdbcError(ODBC_HY000);
    return 1;
}

void BaseStatementHooks::cancelServerOp() {}

// ---- row modification ----

int BaseStatementHooks::setPosition(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return 2; }
int BaseStatementHooks::prepareForUpdate() { return notImplemented(); }
int BaseStatementHooks::prepareForInsert() { return notImplemented(); }
int BaseStatementHooks::updateColumn(SQLUSMALLINT, const KoRowValue&) { return notImplemented(); }
int BaseStatementHooks::updateRow() { return notImplemented(); }
int BaseStatementHooks::insertRow() { return notImplemented(); }
int BaseStatementHooks::deleteRow() { return notImplemented(); }
int BaseStatementHooks::abortRowModification() { return 0; }
int BaseStatementHooks::unlockRandomRow(SQLLEN) { return 0; }
int BaseStatementHooks::replaceCOfCClauseW(BaseStatementSite*, BaseSqlStringW*) { return 2; }

// ---- the rest ----

int BaseStatementHooks::determineParamArray() { return KO_PARAMS_PER_SET; }
int BaseStatementHooks::driverStandardEntrance() { return 0; }
int BaseStatementHooks::driverStandardExit() { return 0; }

int BaseStatementHooks::getBinaryCharacterData(SQLUSMALLINT, SQLSMALLINT, KoDataSink*, int* isNull, BaseIRDRecord*,
                                               KoDataConverter**, const KoCellRead&)
{
    *isNull = 0;
    return notImplemented();
}

int BaseStatementHooks::changeOwnerCon(BaseConnection*) { return 0; }
int BaseStatementHooks::heldColumnValue(SQLUSMALLINT, std::int64_t* length, const void** bytes)
{
    *length = -4;
    *bytes = nullptr;
    return 0;
}

int BaseStatementHooks::currentCellValue(SQLUSMALLINT, KoCellValue*) { return 1; }

int BaseStatementHooks::keepRowsetRow(SQLULEN) { return 0; }

int BaseStatementHooks::restoreRowsetRow(SQLULEN)
{
    addOdbcError(ODBC_HY109);
    return 1;
}

const std::uint16_t* BaseStatementHooks::getCatalogExtendedColumns(DataDictionaryType) { return nullptr; }
int BaseStatement::NeedEmulateDescribeParamForProcs() { return 0; }

// ---- the framework's replaceable steps ----

int BaseStatementHooks::initialize() { return framework_->BaseStatement::initialize(); }
SQLRETURN BaseStatementHooks::SQLCancel() { return framework_->BaseStatement::SQLCancel(); }
SQLRETURN BaseStatementHooks::SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                                         SQLLEN bufferLength, SQLLEN* indicator)
{
    return framework_->BaseStatement::SQLBindCol(column, cType, value, bufferLength, indicator);
}
SQLRETURN BaseStatementHooks::SQLBindParameter(SQLUSMALLINT parameter, SQLSMALLINT ioType, SQLSMALLINT cType,
                                               SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits,
                                               SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator)
{
    return framework_->BaseStatement::SQLBindParameter(parameter, ioType, cType, sqlType, columnSize, digits, value,
                                                       bufferLength, indicator);
}
SQLRETURN BaseStatementHooks::SQLBulkOperations(SQLSMALLINT operation)
{
    return framework_->BaseStatement::SQLBulkOperations(operation);
}
SQLRETURN BaseStatementHooks::SQLCloseCursor() { return framework_->BaseStatement::SQLCloseCursor(); }
SQLRETURN BaseStatementHooks::SQLColAttributeW(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charAttr,
                                               SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numAttr)
{
    return framework_->BaseStatement::SQLColAttributeW(column, field, charAttr, bufferLength, stringLength, numAttr);
}
SQLRETURN BaseStatementHooks::SQLColumnPrivilegesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                                   SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column,
                                                   SQLSMALLINT l4)
{
    return framework_->BaseStatement::SQLColumnPrivilegesW(catalog, l1, schema, l2, table, l3, column, l4);
}
SQLRETURN BaseStatementHooks::SQLColumnsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                          SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4)
{
    return framework_->BaseStatement::SQLColumnsW(catalog, l1, schema, l2, table, l3, column, l4);
}
SQLRETURN BaseStatementHooks::SQLDescribeColW(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                              SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                                              SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    return framework_->BaseStatement::SQLDescribeColW(column, name, bufferLength, nameLength, dataType, columnSize,
                                                      digits, nullable);
}
SQLRETURN BaseStatementHooks::SQLDescribeParam(SQLUSMALLINT parameter, SQLSMALLINT* dataType, SQLULEN* size,
                                               SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    return framework_->BaseStatement::SQLDescribeParam(parameter, dataType, size, digits, nullable);
}
SQLRETURN BaseStatementHooks::SQLExecDirectW(SQLWCHAR* text, SQLINTEGER length)
{
    return framework_->BaseStatement::SQLExecDirectW(text, length);
}
SQLRETURN BaseStatementHooks::SQLExecute() { return framework_->BaseStatement::SQLExecute(); }
SQLRETURN BaseStatementHooks::SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                               SQLUSMALLINT* rowStatus)
{
    return framework_->BaseStatement::SQLExtendedFetch(orientation, offset, rowCount, rowStatus);
}
SQLRETURN BaseStatementHooks::SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset)
{
    return framework_->BaseStatement::SQLFetchScroll(orientation, offset);
}
SQLRETURN BaseStatementHooks::SQLFetch() { return framework_->BaseStatement::SQLFetch(); }
SQLRETURN BaseStatementHooks::SQLForeignKeysW(SQLWCHAR* pkCatalog, SQLSMALLINT l1, SQLWCHAR* pkSchema, SQLSMALLINT l2,
                                              SQLWCHAR* pkTable, SQLSMALLINT l3, SQLWCHAR* fkCatalog, SQLSMALLINT l4,
                                              SQLWCHAR* fkSchema, SQLSMALLINT l5, SQLWCHAR* fkTable, SQLSMALLINT l6)
{
    return framework_->BaseStatement::SQLForeignKeysW(pkCatalog, l1, pkSchema, l2, pkTable, l3, fkCatalog, l4,
                                                      fkSchema, l5, fkTable, l6);
}
SQLRETURN BaseStatementHooks::SQLFreeStmt(SQLUSMALLINT option)
{
    return framework_->BaseStatement::SQLFreeStmt(option);
}
SQLRETURN BaseStatementHooks::SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                                         SQLLEN bufferLength, SQLLEN* indicator)
{
    return framework_->BaseStatement::SQLGetData(column, cType, value, bufferLength, indicator);
}
SQLRETURN BaseStatementHooks::SQLGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength)
{
    return framework_->BaseStatement::SQLGetCursorNameW(name, bufferLength, nameLength);
}
SQLRETURN BaseStatementHooks::SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                              SQLINTEGER* stringLength)
{
    return framework_->BaseStatement::SQLGetStmtAttrW(attribute, value, bufferLength, stringLength);
}
SQLRETURN BaseStatementHooks::SQLGetTypeInfo(SQLSMALLINT dataType)
{
    return framework_->BaseStatement::SQLGetTypeInfo(dataType);
}
SQLRETURN BaseStatementHooks::SQLMoreResults() { return framework_->BaseStatement::SQLMoreResults(); }
SQLRETURN BaseStatementHooks::SQLNumParams(SQLSMALLINT* count)
{
    return framework_->BaseStatement::SQLNumParams(count);
}
SQLRETURN BaseStatementHooks::SQLNumResultCols(SQLSMALLINT* count)
{
    return framework_->BaseStatement::SQLNumResultCols(count);
}
SQLRETURN BaseStatementHooks::SQLParamData(SQLPOINTER* value)
{
    return framework_->BaseStatement::SQLParamData(value);
}
SQLRETURN BaseStatementHooks::SQLPrepareW(SQLWCHAR* text, SQLINTEGER length)
{
    return framework_->BaseStatement::SQLPrepareW(text, length);
}
SQLRETURN BaseStatementHooks::SQLPrimaryKeysW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                              SQLWCHAR* table, SQLSMALLINT l3)
{
    return framework_->BaseStatement::SQLPrimaryKeysW(catalog, l1, schema, l2, table, l3);
}
SQLRETURN BaseStatementHooks::SQLProcedureColumnsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                                   SQLSMALLINT l2, SQLWCHAR* procedure, SQLSMALLINT l3,
                                                   SQLWCHAR* column, SQLSMALLINT l4)
{
    return framework_->BaseStatement::SQLProcedureColumnsW(catalog, l1, schema, l2, procedure, l3, column, l4);
}
SQLRETURN BaseStatementHooks::SQLProceduresW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                             SQLWCHAR* procedure, SQLSMALLINT l3)
{
    return framework_->BaseStatement::SQLProceduresW(catalog, l1, schema, l2, procedure, l3);
}
SQLRETURN BaseStatementHooks::SQLPutData(SQLPOINTER data, SQLLEN length)
{
    return framework_->BaseStatement::SQLPutData(data, length);
}
SQLRETURN BaseStatementHooks::SQLRowCount(SQLLEN* count) { return framework_->BaseStatement::SQLRowCount(count); }
SQLRETURN BaseStatementHooks::SQLSetCursorNameW(SQLWCHAR* name, SQLSMALLINT length)
{
    return framework_->BaseStatement::SQLSetCursorNameW(name, length);
}
SQLRETURN BaseStatementHooks::SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType)
{
    return framework_->BaseStatement::SQLSetPos(row, operation, lockType);
}
SQLRETURN BaseStatementHooks::SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize,
                                                  SQLUSMALLINT rowsetSize)
{
    return framework_->BaseStatement::SQLSetScrollOptions(concurrency, keysetSize, rowsetSize);
}
SQLRETURN BaseStatementHooks::SQLSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    return framework_->BaseStatement::SQLSetStmtAttrW(attribute, value, length);
}
SQLRETURN BaseStatementHooks::SQLSpecialColumnsW(SQLUSMALLINT type, SQLWCHAR* catalog, SQLSMALLINT l1,
                                                 SQLWCHAR* schema, SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3,
                                                 SQLUSMALLINT scope, SQLUSMALLINT nullable)
{
    return framework_->BaseStatement::SQLSpecialColumnsW(type, catalog, l1, schema, l2, table, l3, scope, nullable);
}
SQLRETURN BaseStatementHooks::SQLStatisticsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                             SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT unique,
                                             SQLUSMALLINT reserved)
{
    return framework_->BaseStatement::SQLStatisticsW(catalog, l1, schema, l2, table, l3, unique, reserved);
}
SQLRETURN BaseStatementHooks::SQLTablePrivilegesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                                  SQLWCHAR* table, SQLSMALLINT l3)
{
    return framework_->BaseStatement::SQLTablePrivilegesW(catalog, l1, schema, l2, table, l3);
}
SQLRETURN BaseStatementHooks::SQLTablesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                         SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* type, SQLSMALLINT l4)
{
    return framework_->BaseStatement::SQLTablesW(catalog, l1, schema, l2, table, l3, type, l4);
}

int BaseStatementHooks::execute(SQLUSMALLINT startParam, unsigned short* needData, unsigned short* rowsAffected)
{
    return framework_->BaseStatement::execute(startParam, needData, rowsAffected);
}

int BaseStatementHooks::getStmtOption(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                      SQLINTEGER* stringLength)
{
    return framework_->BaseStatement::getStmtOption(attribute, value, bufferLength, stringLength);
}

int BaseStatementHooks::setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length)
{
    return framework_->BaseStatement::setStmtOption(attribute, value, length);
}

int BaseStatementHooks::setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize)
{
    return framework_->BaseStatement::setScrollOptions(concurrency, keysetSize, rowsetSize);
}

int BaseStatementHooks::getNumRows(SQLULEN* count) { return framework_->BaseStatement::getNumRows(count); }
int BaseStatementHooks::cacheStaticRows() { return framework_->BaseStatement::cacheStaticRows(); }

int BaseStatementHooks::fetchStaticRow(SQLLEN row, unsigned short* status, int lock)
{
    return framework_->BaseStatement::fetchStaticRow(row, status, lock);
}

int BaseStatementHooks::getStaticData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out)
{
    return framework_->BaseStatement::getStaticData(column, cType, out);
}

int BaseStatementHooks::getDataAsInternal(SQLUSMALLINT column, BaseOutString* out, void* valueBuffer,
                                          std::int64_t valueBufferSize, std::int64_t* valueLength,
                                          std::int32_t* internalType, int* truncated)
{
    return framework_->BaseStatement::getDataAsInternal(column, out, valueBuffer, valueBufferSize, valueLength,
                                                        internalType, truncated);
}

int BaseStatementHooks::searchForParameterRows(BaseStatement* procStmt, int hasReturnMarker, short markers,
                                               short literals, std::uint32_t& first, std::uint32_t& last)
{
    return framework_->BaseStatement::searchForParameterRows(procStmt, hasReturnMarker, markers, literals, first,
                                                             last);
}

// ---- catalog functions, export and procedure calls ----

int BaseStatementHooks::exportToFile(const unsigned char* file8, const KoWChar* file, long codePage,
                                     long errorTolerance, long warningTolerance, const unsigned char* log8,
                                     const KoWChar* log)
{
    return framework_->BaseStatement::exportToFile(file8, file, codePage, errorTolerance, warningTolerance, log8,
                                                   log);
}

int BaseStatementHooks::getSchemaName(KoWChar** text, std::int32_t* type, std::uint32_t* length)
{
    return framework_->BaseStatement::getSchemaName(text, type, length);
}

int BaseStatementHooks::NeedEmulateDescribeParamForProcs()
{
    return framework_->BaseStatement::NeedEmulateDescribeParamForProcs();
}

int BaseStatementHooks::SQLColumnsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                            SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4)
{
    return framework_->BaseStatement::SQLColumnsInternalW(catalog, l1, schema, l2, table, l3, column, l4);
}

int BaseStatementHooks::SQLSpecialColumnsInternalW(SQLUSMALLINT type, SQLWCHAR* catalog, SQLSMALLINT l1,
                                                   SQLWCHAR* schema, SQLSMALLINT l2, SQLWCHAR* table,
                                                   SQLSMALLINT l3, SQLUSMALLINT scope, SQLUSMALLINT nullable)
{
    return framework_->BaseStatement::SQLSpecialColumnsInternalW(type, catalog, l1, schema, l2, table, l3, scope,
                                                                 nullable);
}

int BaseStatementHooks::SQLStatisticsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                               SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT unique,
                                               SQLUSMALLINT reserved, int internal)
{
    return framework_->BaseStatement::SQLStatisticsInternalW(catalog, l1, schema, l2, table, l3, unique, reserved,
                                                             internal);
}

int BaseStatementHooks::SQLTablesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                           SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* type, SQLSMALLINT l4,
                                           unsigned short allTypes)
{
    return framework_->BaseStatement::SQLTablesInternalW(catalog, l1, schema, l2, table, l3, type, l4, allTypes);
}

int BaseStatementHooks::SQLColumnPrivilegesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                                     SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3,
                                                     SQLWCHAR* column, SQLSMALLINT l4)
{
    return framework_->BaseStatement::SQLColumnPrivilegesInternalW(catalog, l1, schema, l2, table, l3, column, l4);
}

int BaseStatementHooks::SQLForeignKeysInternalW(SQLWCHAR* pkCatalog, SQLSMALLINT l1, SQLWCHAR* pkSchema,
                                                SQLSMALLINT l2, SQLWCHAR* pkTable, SQLSMALLINT l3,
                                                SQLWCHAR* fkCatalog, SQLSMALLINT l4, SQLWCHAR* fkSchema,
                                                SQLSMALLINT l5, SQLWCHAR* fkTable, SQLSMALLINT l6)
{
    return framework_->BaseStatement::SQLForeignKeysInternalW(pkCatalog, l1, pkSchema, l2, pkTable, l3, fkCatalog,
                                                              l4, fkSchema, l5, fkTable, l6);
}

int BaseStatementHooks::SQLPrimaryKeysInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                                SQLWCHAR* table, SQLSMALLINT l3)
{
    return framework_->BaseStatement::SQLPrimaryKeysInternalW(catalog, l1, schema, l2, table, l3);
}

int BaseStatementHooks::SQLProcedureColumnsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                                     SQLSMALLINT l2, SQLWCHAR* procedure, SQLSMALLINT l3,
                                                     SQLWCHAR* column, SQLSMALLINT l4)
{
    return framework_->BaseStatement::SQLProcedureColumnsInternalW(catalog, l1, schema, l2, procedure, l3, column,
                                                                   l4);
}

int BaseStatementHooks::SQLProceduresInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                               SQLWCHAR* procedure, SQLSMALLINT l3)
{
    return framework_->BaseStatement::SQLProceduresInternalW(catalog, l1, schema, l2, procedure, l3);
}

int BaseStatementHooks::SQLTablePrivilegesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                                    SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3)
{
    return framework_->BaseStatement::SQLTablePrivilegesInternalW(catalog, l1, schema, l2, table, l3);
}
