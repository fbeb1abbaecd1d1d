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
#include "odbc/stmt/stmthooks.h"

namespace {

// The fewest bytes a character of the code page takes (1 where ICU has no
// converter for it).
long koCodePageMinCharSize(long page)
{
    // UTF-16 is answered before ICU is asked: its code unit is two bytes, and a surrogate pair
    // only makes a character longer, so 2 is the minimum.
    if (koIsUtf16Page(page))
        return 2;
    // The sign is dropped for the lookup only, so page -1252 and page 1252 find the same converter
    // name. The UTF-16 test above still saw the page as it was passed.
    const char* name = ucnvIANAidToICUname(std::labs(page));
    // This test has to come before ucnv_open, because ICU takes a null name as a request for its
    // default converter. The result would then be the size for an unrelated code page instead of
    // the fallback 1.
    if (name == nullptr)
        return 1;
    // ICU functions return at once when the status passed in already holds a failure, so it must
    // start as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name, &status);
    // U_FAILURE is true for errors only, so an ICU warning, such as one about an ambiguous alias,
    // still leaves a usable converter. On this path there is no open converter to close.
    if (U_FAILURE(status) || conv == nullptr)
        return 1;
    // The size is read while the converter is still open, since ucnv_close frees it. This is the
    // minimum and not the maximum: UTF-8 and mixed single and double byte pages such as Shift-JIS
    // give 1, and only pages without one-byte characters give more.
    const long size = ucnv_getMinCharSize(conv);
    ucnv_close(conv);
    return size;
}

// Posts HYC00, the ODBC state for an optional feature that is not implemented, and returns the
// failure code 1. Doing both here lets a default fail in a single return statement without losing
// its record.
int notImplemented()
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

// Operations a service statement must supply.
int needsService()
{
    // IM001 is the ODBC state for a function the driver does not support. It keeps these steps
    // apart from the optional ones that report HYC00 through notImplemented, although both helpers
    // return 1.
    addOdbcError(ODBC_IM001);
    return 1;
}

// Spelled out one character at a time, so no wide string literal has to match the element type of
// KoWChar. The closing 0 is the terminator. The array has static storage, which lets
// getNullLiteral hand out its address.
const KoWChar kNullLiteral[] = {'N', 'U', 'L', 'L', 0};

} // namespace

// ---- bulk export and validation ----

SQLSMALLINT BaseStatementHooks::mapDataType(const BaseIRDRecord* record)
{
    // The flag is tested as one bit of attributeFlags, so other attributes set on the record do
    // not disturb the result. It matters only for the four integer types below.
    const bool isUnsigned = (record->attributeFlags & KO_REC_UNSIGNED) != 0;
    // The results are ODBC's C type codes with explicit sign: the SQL type code minus 20 for
    // signed and minus 22 for unsigned. SQL_INTEGER is 4, which gives -16 or -18, and SQL_TINYINT
    // is -6, which gives -26 or -28. A new integer case should follow the same arithmetic.
    switch (record->type) {
    case SQL_INTEGER: return isUnsigned ? -18 : -16;
    case SQL_SMALLINT: return isUnsigned ? -17 : -15;
    case SQL_TINYINT: return isUnsigned ? -28 : -26;
    case SQL_BIGINT: return isUnsigned ? -27 : -25;
    // Other types, such as SQL_VARCHAR, keep their SQL code, and the unsigned flag is ignored for
    // them.
    default: return record->type;
    }
}

// Chooses the code page for a column's external file. A threshold of 0 leaves exportPage out of
// the choice and goes by the column alone. With any other threshold the export page decides,
// except that a narrow column keeps its own page when the export is Unicode. The record is not
// used by this default.
long BaseStatementHooks::determineExtFileCodePage(long exportPage, long columnPage, std::int64_t threshold,
                                                  const BaseIRDRecord*, long widePage)
{
    // Wide means that even the shortest character takes more than one byte. A UTF-8 column
    // therefore counts as narrow, and so does a page for which no converter can be opened. Both
    // branches below rely on this value.
    const bool wideColumn = koCodePageMinCharSize(columnPage) > 1;
    if (threshold == 0) {
        // UTF-8 data keeps its page and is not moved to widePage, even though its characters may
        // take several bytes.
        if (columnPage == KO_PAGE_UTF8)
            return columnPage;
        // UTF-16 columns, and below them columns of any other wide page, go to the widePage the
        // caller supplies. With threshold 0, a 1252 column stays 1252 while a UTF-16 column yields
        // widePage.
        if (koIsUtf16Page(columnPage))
            return widePage;
        return wideColumn ? widePage : columnPage;
    }
    // With a UTF-8 export, a 1252 column is still written as 1252, and a UTF-16 column is written
    // as UTF-8.
    if (koIsUtf16Page(exportPage) || exportPage == KO_PAGE_UTF8)
        return wideColumn ? exportPage : columnPage;
    // For an export page that is not Unicode the column's page plays no part: exporting to 1252
    // gives 1252 for narrow and wide columns alike.
    return exportPage;
}

// The 1 here is an answer to a question, not a failure, and so no record goes with it. It holds
// for any parameter and chunk type, since both arguments are ignored.
int BaseStatementHooks::paramNeedsRequiredSize(BaseIPDRecord*, ParamBindChunkType) { return 1; }
int BaseStatementHooks::BulkDoFullPrepareForSelect() { return 0; }

// Forwards to the framework's own body, as do the other defaults that go through framework_. The
// pointer is used without a null test, so it has to be set before such a hook is called. An
// override replaces the step for its service and can still reach the common body through the same
// base function.
int BaseStatementHooks::addMessage(unsigned char* log8, KoWChar* log, long logSize, long* count,
                                   unsigned short message, const BaseIRDRecord* record, const BulkLoadColumn* column,
                                   unsigned long value)
{
    return framework_->baseAddMessage(log8, log, logSize, count, message, record, column, value);
}

// The two log forms and their size travel together in the order log8, log, logSize. Here the
// column and its description come first, whereas addMessage takes the log arguments first.
int BaseStatementHooks::validateColumnFromFile(unsigned short column, const BulkLoadColumn* description,
                                               unsigned char* log8, KoWChar* log, long logSize, long* count,
                                               unsigned short* status)
{
    return framework_->baseValidateColumnFromFile(column, description, log8, log, logSize, count, status);
}

// ---- compile, execute, describe ----

int BaseStatementHooks::prepareCompile(BaseSqlString*)
{
    // HY000 is ODBC's general error. The statement text is not looked at, so even an empty text
    // fails here.
    addOdbcError(ODBC_HY000);
    return 1;
}

// Separate from the narrow form: neither default calls the other, so a service that compiles both
// kinds of text has to override both.
int BaseStatementHooks::prepareCompileW(BaseSqlStringW*)
{
    addOdbcError(ODBC_HY000);
    return 1;
}

// Executing needs a server, so this fails with IM001 and leaves the execution sets untouched.
int BaseStatementHooks::executePreparedStmt(KoExecSets*) { return needsService(); }

// Reports the end of the results through noMore and returns success. Callers have to read the
// flag, since the return code alone does not tell them that there is no further result. The
// pointer must not be null.
int BaseStatementHooks::moreResults(unsigned short* noMore)
{
    *noMore = 1;
    return 0;
}

// ---- catalog requests ----

int BaseStatementHooks::executeColumns() { return notImplemented(); }

// Unlike the catalog requests that fail with HYC00, this one succeeds and marks the result as
// empty through noRows. A caller sees a table without special columns, not an error.
int BaseStatementHooks::executeSpecial(unsigned short* noRows)
{
    *noRows = 1;
    return 0;
}

// The int argument is ignored, so the request fails in the same way for any value.
int BaseStatementHooks::executeStatistics(int) { return notImplemented(); }

// Fails with the general error HY000 and not with HYC00, the state executeColumns and
// executeStatistics report. Code that tests the SQLSTATE sees a difference between these requests.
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
// Fails before the output flag is written, so the caller must not read it after a nonzero return.
int BaseStatementHooks::fetchRow(unsigned short*) { return needsService(); }
// Reading a row by its number is treated as optional and gives HYC00, while the sequential
// fetchRow gives IM001.
int BaseStatementHooks::fetchRandomRow(SQLLEN, unsigned short*, int) { return notImplemented(); }
int BaseStatementHooks::getData(SQLUSMALLINT, SQLSMALLINT, BaseOutString*, const KoCellRead&) { return needsService(); }
// Answers yes for any column and C type. As with paramNeedsRequiredSize, the 1 is a result and not
// an error code.
int BaseStatementHooks::useConverterForColumn(SQLUSMALLINT, SQLSMALLINT) { return 1; }
// The count is not written on this path, so it holds a result only when an override returns
// success.
int BaseStatementHooks::rowCount(SQLLEN*) { return needsService(); }

// HY091 is the ODBC state for an invalid descriptor field identifier. An attribute that reaches
// this default is thus reported as unknown, and neither the value buffer nor the numeric output is
// touched.
int BaseStatementHooks::nonStdColAttributes(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*)
{
    addOdbcError(ODBC_HY091);
    return 1;
}

// Binding and unbinding columns succeed as steps with nothing to do, so a service that keeps no
// bindings of its own need not override them.
int BaseStatementHooks::bindFld(SQLUSMALLINT) { return 0; }
int BaseStatementHooks::unbindFlds() { return 0; }

// ---- parameters ----

int BaseStatementHooks::bindParam(const KoParamValue&) { return needsService(); }
// The SQL type is ignored, so the literal is the same for any parameter. The caller gets a pointer
// to static storage: it stays valid for the life of the module and must not be freed or written
// to.
const KoWChar* BaseStatementHooks::getNullLiteral(SQLSMALLINT) { return kNullLiteral; }

// The length is counted in bytes although the text is made of KoWChar units. An override that
// works in characters has to divide by the size of a unit.
int BaseStatementHooks::writeTextParam(SQLSMALLINT sqlType, const KoWChar* text, std::uint64_t byteLength)
{
    return framework_->baseWriteTextParam(sqlType, text, byteLength);
}

int BaseStatementHooks::copyTextParam(SQLSMALLINT sqlType, const KoWChar* text, std::uint64_t byteLength)
{
    return framework_->baseCopyTextParam(sqlType, text, byteLength);
}

// Accepts any combination of types, size and digits without looking at it, so a restriction that a
// service has must come from its override.
int BaseStatementHooks::verifyBindInfo(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLLEN)
{
    return 0;
}

int BaseStatementHooks::earlyBindParam(SQLUSMALLINT) { return 0; }
int BaseStatementHooks::unbindParams(int) { return 0; }

// ---- descriptors ----

int BaseStatementHooks::allocIRD(BaseIRD** out) { return framework_->baseAllocIRD(out); }
int BaseStatementHooks::allocIPD(BaseIPD** out) { return framework_->baseAllocIPD(out); }
int BaseStatementHooks::allocCofC(BaseCofC** out) { return framework_->baseAllocCofC(out); }

// Creates the derived class BaseIRDWR but hands it out as a BaseIRD. No pointer is kept here, so
// the caller has to hold on to the object.
int BaseStatement::baseAllocIRD(BaseIRD** out)
{
    // The nothrow form gives null when memory runs out, which can then be reported as a record.
    // Plain new would throw std::bad_alloc past the int return code.
    auto* d = new (std::nothrow) BaseIRDWR(connection, this);
    if (d == nullptr) {
        // HY001 is ODBC's memory allocation error. The output is left as it was, so the caller may
        // use it only after a return of 0.
        addOdbcError(ODBC_HY001);
        return 1;
    }
    *out = d;
    return 0;
}

// Follows the same steps as baseAllocIRD for the parameter side, with BaseIPDWR as the concrete
// class.
int BaseStatement::baseAllocIPD(BaseIPD** out)
{
    auto* d = new (std::nothrow) BaseIPDWR(connection, this);
    if (d == nullptr) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    *out = d;
    return 0;
}

// Here the concrete class is BaseCofC itself. As with the descriptors, the object is given this
// statement and its connection, and the output is set only on success.
int BaseStatement::baseAllocCofC(BaseCofC** out)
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

// Fails with a record, unlike cancelServerOp, which does nothing and cannot report a result. A
// service with asynchronous calls has to override this one to have them cancelled.
int BaseStatementHooks::cancelAsyncOp()
{
    addOdbcError(ODBC_HY000);
    return 1;
}

void BaseStatementHooks::cancelServerOp() {}
// Goes together with the empty cancelServerOp: no work is reported as pending, and there is none
// to stop. An override of one usually calls for the other.
bool BaseStatementHooks::hasPendingServerWork() const { return false; }

// ---- row modification ----

int BaseStatementHooks::setPosition(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return 2; }
// Preparing, filling, writing and deleting rows fail with HYC00 from here to deleteRow. A service
// that supports only some of them can override those and leave the rest to report themselves.
int BaseStatementHooks::prepareForUpdate() { return notImplemented(); }
int BaseStatementHooks::prepareForInsert() { return notImplemented(); }
int BaseStatementHooks::updateColumn(SQLUSMALLINT, const KoRowValue&) { return notImplemented(); }
int BaseStatementHooks::updateRow() { return notImplemented(); }
int BaseStatementHooks::insertRow() { return notImplemented(); }
int BaseStatementHooks::deleteRow() { return notImplemented(); }
// Undoing a modification succeeds because the default prepare steps fail and so leave nothing to
// undo. This lets cleanup after such a failure run without adding a second error.
int BaseStatementHooks::abortRowModification() { return 0; }
int BaseStatementHooks::unlockRandomRow(SQLLEN) { return 0; }
int BaseStatementHooks::replaceCOfCClauseW(BaseStatementSite*, BaseSqlStringW*) { return 2; }
// Returns the caller's own pointer and makes no copy, so the result lives only as long as the name
// passed in, and a null name comes back as null.
const KoWChar* BaseStatementHooks::getDriverCursorName(const KoWChar* cursorName) { return cursorName; }

// ---- the rest ----

int BaseStatementHooks::determineParamArray() { return KO_PARAMS_PER_SET; }
int BaseStatementHooks::driverStandardEntrance() { return 0; }
int BaseStatementHooks::driverStandardExit() { return 0; }
void BaseStatementHooks::resultLostForGood(KoSize) {}

// The null flag is cleared before the failure is reported, so it has a defined value even on the
// error path. The sink receives no data and the converter pointer is not written.
int BaseStatementHooks::getBinaryCharacterData(SQLUSMALLINT, SQLSMALLINT, KoDataSink*, int* isNull, BaseIRDRecord*,
                                               KoDataConverter**, const KoCellRead&)
{
    *isNull = 0;
    return notImplemented();
}

int BaseStatementHooks::changeOwnerCon(BaseConnection*) { return 0; }
// Returns success even though it has no value to give. The caller has to look at the outputs, a
// length of -4 and a null pointer, and must not take the 0 as a sign that bytes are present.
int BaseStatementHooks::heldColumnValue(SQLUSMALLINT, std::int64_t* length, const void** bytes)
{
    *length = -4;
    *bytes = nullptr;
    return 0;
}

// Returns nonzero without posting a record or writing the cell. currentRowValues uses this as its
// signal that a cell has no value, so it is not treated as an error there.
int BaseStatementHooks::currentCellValue(SQLUSMALLINT, KoCellValue*) { return 1; }

// Collects a row by asking currentCellValue for one cell after another, so a service gets it by
// overriding that hook alone. Columns count from 1 and the array from 0: column 3 goes to
// values[2]. The array needs room for count entries. A cell that cannot be read gets a null desc
// and the loop goes on, so readers must test desc before they use an entry.
void BaseStatementHooks::currentRowValues(SQLUSMALLINT count, KoCellValue* values)
{
    for (SQLUSMALLINT c = 1; c <= count; ++c)
        if (currentCellValue(c, &values[c - 1]) != 0)
            values[c - 1].desc = nullptr;
}

// Succeeds without saving the row. It therefore gives no promise that restoreRowsetRow will work;
// a service overrides these two and dropRowsetRows as a set.
int BaseStatementHooks::keepRowsetRow(SQLULEN) { return 0; }

int BaseStatementHooks::restoreRowsetRow(SQLULEN)
{
    // HY109 is the ODBC state for an invalid cursor position. It fits because the default
    // keepRowsetRow has stored no row to return to.
    addOdbcError(ODBC_HY109);
    return 1;
}

void BaseStatementHooks::dropRowsetRows() {}

const std::uint16_t* BaseStatementHooks::getCatalogExtendedColumns(DataDictionaryType) { return nullptr; }
// The size of 0 leaves typeTableEntry with no valid index, which is why that default can be empty.
// A service that returns a larger size has to fill the entries as well.
KoSize BaseStatementHooks::typeTableSize() { return 0; }
void BaseStatementHooks::typeTableEntry(KoSize, BaseTypeInfoW*) {}
int BaseStatementHooks::setParameterArraySize(SQLULEN) { return 0; }
// A method of BaseStatement and not a hook: it supplies the answer no to the
// NeedEmulateDescribeParamForProcs hook further down.
int BaseStatement::baseNeedEmulateDescribeParamForProcs() { return 0; }

// ---- the framework's replaceable steps ----

int BaseStatementHooks::initialize() { return framework_->baseInitialize(); }
// The SQL functions from here to SQLTablesW hand their arguments on unchanged to the framework's
// odbc functions and return its SQLRETURN as it is. They add no checks and no records of their
// own, so an override that does not call the odbc function takes over that whole ODBC call.
SQLRETURN BaseStatementHooks::SQLCancel() { return framework_->odbcCancel(); }
SQLRETURN BaseStatementHooks::SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                                         SQLLEN bufferLength, SQLLEN* indicator)
{
    return framework_->odbcBindCol(column, cType, value, bufferLength, indicator);
}
SQLRETURN BaseStatementHooks::SQLBindParameter(SQLUSMALLINT parameter, SQLSMALLINT ioType, SQLSMALLINT cType,
                                               SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits,
                                               SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator)
{
    return framework_->odbcBindParameter(parameter, ioType, cType, sqlType, columnSize, digits, value,
                                                       bufferLength, indicator);
}
SQLRETURN BaseStatementHooks::SQLBulkOperations(SQLSMALLINT operation)
{
    return framework_->odbcBulkOperations(operation);
}
SQLRETURN BaseStatementHooks::SQLCloseCursor() { return framework_->odbcCloseCursor(); }
SQLRETURN BaseStatementHooks::SQLColAttributeW(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charAttr,
                                               SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numAttr)
{
    return framework_->odbcColAttributeW(column, field, charAttr, bufferLength, stringLength, numAttr);
}
SQLRETURN BaseStatementHooks::SQLColumnPrivilegesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                                   SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column,
                                                   SQLSMALLINT l4)
{
    return framework_->odbcColumnPrivilegesW(catalog, l1, schema, l2, table, l3, column, l4);
}
SQLRETURN BaseStatementHooks::SQLColumnsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                          SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4)
{
    return framework_->odbcColumnsW(catalog, l1, schema, l2, table, l3, column, l4);
}
SQLRETURN BaseStatementHooks::SQLDescribeColW(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                              SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                                              SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    return framework_->odbcDescribeColW(column, name, bufferLength, nameLength, dataType, columnSize,
                                                      digits, nullable);
}
SQLRETURN BaseStatementHooks::SQLDescribeParam(SQLUSMALLINT parameter, SQLSMALLINT* dataType, SQLULEN* size,
                                               SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    return framework_->odbcDescribeParam(parameter, dataType, size, digits, nullable);
}
SQLRETURN BaseStatementHooks::SQLExecDirectW(SQLWCHAR* text, SQLINTEGER length)
{
    return framework_->odbcExecDirectW(text, length);
}
SQLRETURN BaseStatementHooks::SQLExecute() { return framework_->odbcExecute(); }
SQLRETURN BaseStatementHooks::SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                               SQLUSMALLINT* rowStatus)
{
    return framework_->odbcExtendedFetch(orientation, offset, rowCount, rowStatus);
}
SQLRETURN BaseStatementHooks::SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset)
{
    return framework_->odbcFetchScroll(orientation, offset);
}
SQLRETURN BaseStatementHooks::SQLFetch() { return framework_->odbcFetch(); }
// The primary key table's three names come before those of the foreign key table. The six name and
// length pairs have the same types, so the compiler will not notice a swap.
SQLRETURN BaseStatementHooks::SQLForeignKeysW(SQLWCHAR* pkCatalog, SQLSMALLINT l1, SQLWCHAR* pkSchema, SQLSMALLINT l2,
                                              SQLWCHAR* pkTable, SQLSMALLINT l3, SQLWCHAR* fkCatalog, SQLSMALLINT l4,
                                              SQLWCHAR* fkSchema, SQLSMALLINT l5, SQLWCHAR* fkTable, SQLSMALLINT l6)
{
    return framework_->odbcForeignKeysW(pkCatalog, l1, pkSchema, l2, pkTable, l3, fkCatalog, l4,
                                                      fkSchema, l5, fkTable, l6);
}
SQLRETURN BaseStatementHooks::SQLFreeStmt(SQLUSMALLINT option)
{
    return framework_->odbcFreeStmt(option);
}
SQLRETURN BaseStatementHooks::SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                                         SQLLEN bufferLength, SQLLEN* indicator)
{
    return framework_->odbcGetData(column, cType, value, bufferLength, indicator);
}
SQLRETURN BaseStatementHooks::SQLGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength)
{
    return framework_->odbcGetCursorNameW(name, bufferLength, nameLength);
}
SQLRETURN BaseStatementHooks::SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                              SQLINTEGER* stringLength)
{
    return framework_->odbcGetStmtAttrW(attribute, value, bufferLength, stringLength);
}
SQLRETURN BaseStatementHooks::SQLGetTypeInfo(SQLSMALLINT dataType)
{
    return framework_->odbcGetTypeInfo(dataType);
}
SQLRETURN BaseStatementHooks::SQLMoreResults() { return framework_->odbcMoreResults(); }
SQLRETURN BaseStatementHooks::SQLNumParams(SQLSMALLINT* count)
{
    return framework_->odbcNumParams(count);
}
SQLRETURN BaseStatementHooks::SQLNumResultCols(SQLSMALLINT* count)
{
    return framework_->odbcNumResultCols(count);
}
SQLRETURN BaseStatementHooks::SQLParamData(SQLPOINTER* value)
{
    return framework_->odbcParamData(value);
}
SQLRETURN BaseStatementHooks::SQLPrepareW(SQLWCHAR* text, SQLINTEGER length)
{
    return framework_->odbcPrepareW(text, length);
}
SQLRETURN BaseStatementHooks::SQLPrimaryKeysW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                              SQLWCHAR* table, SQLSMALLINT l3)
{
    return framework_->odbcPrimaryKeysW(catalog, l1, schema, l2, table, l3);
}
SQLRETURN BaseStatementHooks::SQLProcedureColumnsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                                   SQLSMALLINT l2, SQLWCHAR* procedure, SQLSMALLINT l3,
                                                   SQLWCHAR* column, SQLSMALLINT l4)
{
    return framework_->odbcProcedureColumnsW(catalog, l1, schema, l2, procedure, l3, column, l4);
}
SQLRETURN BaseStatementHooks::SQLProceduresW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                             SQLWCHAR* procedure, SQLSMALLINT l3)
{
    return framework_->odbcProceduresW(catalog, l1, schema, l2, procedure, l3);
}
SQLRETURN BaseStatementHooks::SQLPutData(SQLPOINTER data, SQLLEN length)
{
    return framework_->odbcPutData(data, length);
}
SQLRETURN BaseStatementHooks::SQLRowCount(SQLLEN* count) { return framework_->odbcRowCount(count); }
SQLRETURN BaseStatementHooks::SQLSetCursorNameW(SQLWCHAR* name, SQLSMALLINT length)
{
    return framework_->odbcSetCursorNameW(name, length);
}
SQLRETURN BaseStatementHooks::SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType)
{
    return framework_->odbcSetPos(row, operation, lockType);
}
SQLRETURN BaseStatementHooks::SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize,
                                                  SQLUSMALLINT rowsetSize)
{
    return framework_->odbcSetScrollOptions(concurrency, keysetSize, rowsetSize);
}
// The value arrives as a pointer and is passed on as one, even for attributes whose value is an
// integer. The setStmtOption hook takes it as SQLULEN instead.
SQLRETURN BaseStatementHooks::SQLSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    return framework_->odbcSetStmtAttrW(attribute, value, length);
}
SQLRETURN BaseStatementHooks::SQLSpecialColumnsW(SQLUSMALLINT type, SQLWCHAR* catalog, SQLSMALLINT l1,
                                                 SQLWCHAR* schema, SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3,
                                                 SQLUSMALLINT scope, SQLUSMALLINT nullable)
{
    return framework_->odbcSpecialColumnsW(type, catalog, l1, schema, l2, table, l3, scope, nullable);
}
SQLRETURN BaseStatementHooks::SQLStatisticsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                             SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT unique,
                                             SQLUSMALLINT reserved)
{
    return framework_->odbcStatisticsW(catalog, l1, schema, l2, table, l3, unique, reserved);
}
SQLRETURN BaseStatementHooks::SQLTablePrivilegesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                                  SQLWCHAR* table, SQLSMALLINT l3)
{
    return framework_->odbcTablePrivilegesW(catalog, l1, schema, l2, table, l3);
}
SQLRETURN BaseStatementHooks::SQLTablesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                         SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* type, SQLSMALLINT l4)
{
    return framework_->odbcTablesW(catalog, l1, schema, l2, table, l3, type, l4);
}

// Has a framework body to run, unlike executePreparedStmt, whose default fails with IM001. This
// and the following hooks return int, where 0 is success, and not an SQLRETURN.
int BaseStatementHooks::execute(SQLUSMALLINT startParam, unsigned short* needData, unsigned short* rowsAffected)
{
    return framework_->baseExecute(startParam, needData, rowsAffected);
}

int BaseStatementHooks::getStmtOption(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                      SQLINTEGER* stringLength)
{
    return framework_->baseGetStmtOption(attribute, value, bufferLength, stringLength);
}

int BaseStatementHooks::setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length)
{
    return framework_->baseSetStmtOption(attribute, value, length);
}

int BaseStatementHooks::setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize)
{
    return framework_->baseSetScrollOptions(concurrency, keysetSize, rowsetSize);
}

int BaseStatementHooks::getNumRows(SQLULEN* count) { return framework_->baseGetNumRows(count); }
int BaseStatementHooks::cacheStaticRows() { return framework_->baseCacheStaticRows(); }

int BaseStatementHooks::fetchStaticRow(SQLLEN row, unsigned short* status, int lock)
{
    return framework_->baseFetchStaticRow(row, status, lock);
}

int BaseStatementHooks::getStaticData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out)
{
    return framework_->baseGetStaticData(column, cType, out);
}

int BaseStatementHooks::getDataAsInternal(SQLUSMALLINT column, BaseOutString* out, void* valueBuffer,
                                          std::int64_t valueBufferSize, std::int64_t* valueLength,
                                          std::int32_t* internalType, int* truncated)
{
    return framework_->baseGetDataAsInternal(column, out, valueBuffer, valueBufferSize, valueLength,
                                                        internalType, truncated);
}

// The first and last rows come back through references, so the framework function writes straight
// into the caller's variables.
int BaseStatementHooks::searchForParameterRows(BaseStatement* procStmt, int hasReturnMarker, short markers,
                                               short literals, std::uint32_t& first, std::uint32_t& last)
{
    return framework_->baseSearchForParameterRows(procStmt, hasReturnMarker, markers, literals, first,
                                                             last);
}

// ---- catalog functions, export and procedure calls ----

int BaseStatementHooks::exportToFile(const unsigned char* file8, const KoWChar* file, long codePage,
                                     long errorTolerance, long warningTolerance, const unsigned char* log8,
                                     const KoWChar* log)
{
    return framework_->baseExportToFile(file8, file, codePage, errorTolerance, warningTolerance, log8,
                                                   log);
}

int BaseStatementHooks::getSchemaName(KoWChar** text, std::int32_t* type, std::uint32_t* length)
{
    return framework_->baseGetSchemaName(text, type, length);
}

int BaseStatementHooks::NeedEmulateDescribeParamForProcs()
{
    return framework_->baseNeedEmulateDescribeParamForProcs();
}

// The internal catalog functions take the same names and lengths as their public forms but go to
// separate base functions. Overriding SQLColumnsW therefore does not change what this hook does,
// and the reverse holds too.
int BaseStatementHooks::SQLColumnsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                            SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4)
{
    return framework_->baseColumnsInternalW(catalog, l1, schema, l2, table, l3, column, l4);
}

int BaseStatementHooks::SQLSpecialColumnsInternalW(SQLUSMALLINT type, SQLWCHAR* catalog, SQLSMALLINT l1,
                                                   SQLWCHAR* schema, SQLSMALLINT l2, SQLWCHAR* table,
                                                   SQLSMALLINT l3, SQLUSMALLINT scope, SQLUSMALLINT nullable)
{
    return framework_->baseSpecialColumnsInternalW(type, catalog, l1, schema, l2, table, l3, scope,
                                                                 nullable);
}

// Takes one argument more than SQLStatisticsW, the internal flag, and passes it through without
// acting on it.
int BaseStatementHooks::SQLStatisticsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                               SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT unique,
                                               SQLUSMALLINT reserved, int internal)
{
    return framework_->baseStatisticsInternalW(catalog, l1, schema, l2, table, l3, unique, reserved,
                                                             internal);
}

// The additional allTypes argument has no counterpart in SQLTablesW, so a caller of this hook has
// to choose its value.
int BaseStatementHooks::SQLTablesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                           SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* type, SQLSMALLINT l4,
                                           unsigned short allTypes)
{
    return framework_->baseTablesInternalW(catalog, l1, schema, l2, table, l3, type, l4, allTypes);
}

int BaseStatementHooks::SQLColumnPrivilegesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                                     SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3,
                                                     SQLWCHAR* column, SQLSMALLINT l4)
{
    return framework_->baseColumnPrivilegesInternalW(catalog, l1, schema, l2, table, l3, column, l4);
}

int BaseStatementHooks::SQLForeignKeysInternalW(SQLWCHAR* pkCatalog, SQLSMALLINT l1, SQLWCHAR* pkSchema,
                                                SQLSMALLINT l2, SQLWCHAR* pkTable, SQLSMALLINT l3,
                                                SQLWCHAR* fkCatalog, SQLSMALLINT l4, SQLWCHAR* fkSchema,
                                                SQLSMALLINT l5, SQLWCHAR* fkTable, SQLSMALLINT l6)
{
    return framework_->baseForeignKeysInternalW(pkCatalog, l1, pkSchema, l2, pkTable, l3, fkCatalog,
                                                              l4, fkSchema, l5, fkTable, l6);
}

int BaseStatementHooks::SQLPrimaryKeysInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                                SQLWCHAR* table, SQLSMALLINT l3)
{
    return framework_->basePrimaryKeysInternalW(catalog, l1, schema, l2, table, l3);
}

int BaseStatementHooks::SQLProcedureColumnsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                                     SQLSMALLINT l2, SQLWCHAR* procedure, SQLSMALLINT l3,
                                                     SQLWCHAR* column, SQLSMALLINT l4)
{
    return framework_->baseProcedureColumnsInternalW(catalog, l1, schema, l2, procedure, l3, column,
                                                                   l4);
}

int BaseStatementHooks::SQLProceduresInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                               SQLWCHAR* procedure, SQLSMALLINT l3)
{
    return framework_->baseProceduresInternalW(catalog, l1, schema, l2, procedure, l3);
}

int BaseStatementHooks::SQLTablePrivilegesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                                    SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3)
{
    return framework_->baseTablePrivilegesInternalW(catalog, l1, schema, l2, table, l3);
}

// ---- the framework statement's own steps ----

int BaseStatementHooks::calcNumResultCols() { return framework_->baseCalcNumResultCols(); }
int BaseStatementHooks::doDescrParam(SQLUSMALLINT paramNumber, SQLSMALLINT* dataType, SQLULEN* parameterSize,
                                     SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable)
{
    return framework_->baseDoDescrParam(paramNumber, dataType, parameterSize, decimalDigits, nullable);
}
// Returns the framework's pointer directly, without a check for null or a change of ownership.
BaseEscapeConnection* BaseStatementHooks::escapeConnection() { return framework_->baseEscapeConnection(); }
int BaseStatementHooks::getConnectionInfo(SQLUSMALLINT infoType, SQLULEN* value)
{
    return framework_->baseGetConnectionInfo(infoType, value);
}
