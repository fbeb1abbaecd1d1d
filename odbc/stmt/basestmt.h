// Statement objects behind ODBC statement handles: kept in their
// connection's list, each with its own diagnostics and descriptors.  Every
// exported statement function calls exactly one public operation here,
// through the statement's hooks (stmthooks.h), which a service statement
// overrides; the work that needs the service goes through them as well.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <cassert>
#include <cstdint>

#include "core/koarray.h"
#include "core/kocallgate.h"
#include "core/kolock.h"
#include "core/koobject.h"
#include "core/kostream.h"
#include "core/perthred.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/handletag.h"
#include "odbc/diag/baseerr.h"
#include "odbc/stmt/basedesc.h"
#include "odbc/stmt/catalogset.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmtoptions.h"
#include "odbc/stmt/stmtenginestate.h"
#include "odbc/stmt/failover/failoverstep.h"
#include "odbc/stmt/stmtexec.h"
#include "odbc/stmt/stmtsite.h"

class BaseCatalogInfoW;
class BaseCatalogInfo;
class StaticSpool;
class BaseSqlStringW;
class BaseSqlString;
class BaseOutString;
struct BulkLoadColumn;
class BaseEscapeConnection;
struct KoNumericAlias;

// Statement states.
enum KoStatementState : std::int32_t {
    KO_STMT_ALLOCATED = 0,   // nothing prepared
    KO_STMT_PREPARED = 1,    // prepared, not executed (or closed again)
    KO_STMT_NEED_DATA = 2,   // an execute answered need-data
    KO_STMT_PARAM_DATA = 3,  // SQLParamData handed out a parameter
    KO_STMT_PUT_DATA = 4,    // SQLPutData received data for it
    KO_STMT_EXECUTED = 5,    // executed, no result columns
    KO_STMT_CURSOR_OPEN = 6  // executed with result columns
};

// The code SQLExecute and SQLExecDirectW leave on the resume stack while
// the service's execution goes on asynchronously.
enum : std::uint64_t { KO_RESUME_EXECUTING = 2 };
// The code they leave while their preparation's compile goes on (the text as
// prepare left it waits in KoPrepFindings::suspendedPrepare); SQLExecDirectW
// keeps its own text in asyncString and pushes it and its length above.
enum : std::uint64_t { KO_RESUME_EXEC_PREPARING = 1 };
// The code SQLPrepareW leaves there while the compile goes on (the text
// waits in KoPrepFindings::suspendedPrepare), and the step of prepare it
// stopped at beneath it: the positioned clause or the compile.
enum : std::uint64_t { KO_RESUME_PREPARING = 3 };
enum : std::uint64_t { KO_PREPARE_AT_POSITIONED = 0, KO_PREPARE_AT_COMPILE = 1, KO_PREPARE_WHOLE = 2 };

// How the statement was last prepared or executed (execKind).
enum KoExecKind : std::int32_t { KO_EXEC_NONE = 0, KO_EXEC_PREPARED = 1, KO_EXEC_DIRECT = 2, KO_EXEC_CATALOG = 3 };

// bindFlags bits
enum : std::uint32_t {
    KO_BIND_COFC_PARAMS = 0x01,
    KO_BIND_BINDINGS_CHANGED = 0x02,
    KO_BIND_GETDATA_COLUMN_DONE = 0x04,
    KO_BIND_REPREPARE = 0x08,
    KO_BIND_END_OF_ROWS = 0x10,
    KO_BIND_EMULATED_RETURN = 0x20,
    KO_BIND_OUTPUT_AS_INPUT = 0x40,
    // The column read in pieces when a failover rebuilt the cursor: its next
    // piece reports the failover (the rebuild lost the read position).
    KO_BIND_GETDATA_PIECE_LOST = 0x80
};

// stmtFlags bits
enum : std::uint32_t {
    KO_STMT_RESUME_PENDING = 0x01,
    KO_STMT_PARAM_ARRAY_MODE = 0x06,  // two bits
    KO_STMT_EXTENDED_FETCH_MODE = 0x08,
    KO_STMT_SETPOS_NEED_DATA = 0x10,
    KO_STMT_ROW_COUNT_STALE = 0x20,
    KO_STMT_PARAMS_DESCRIBED = 0x40
};

// execFlags bits
enum : std::uint32_t {
    KO_EXEC_LITERAL_PROC_PARAMS = 0x01,  // every argument of the call is a parameter
    KO_EXEC_DATA_AT_EXEC = 0x02,         // data at execution pending in this execute
    KO_EXEC_PROC_FROM_CATALOG = 0x04     // the call's parameters are described from the catalog
};

// describeFlags bits
enum : std::uint32_t {
    KO_DESCR_COUNT_ROWS = 0x01,
    KO_DESCR_DESCRIBED = 0x02,
    KO_DESCR_COFC_REWRITTEN = 0x04,
    KO_DESCR_FRESHLY_PREPARED = 0x08,
    KO_DESCR_FOR_UPDATE = 0x20,
    KO_DESCR_SELECT_INTO = 0x80
};

// The sequence error (an ODBC error number) of function functionId in
// state; 0 when the state allows it.
unsigned short koStatementStateError(unsigned short functionId, std::int32_t state);

// Whether a call may leave the statement in state to when it found it in
// from (stmtstate.cpp's table of moves).
bool koStatementMoveAllowed(std::int32_t from, std::int32_t to);

// The statement's state number: anyone reads it, only
// BaseStatement::moveState moves it.
class KoStatementStateNumber {
public:
    operator std::int32_t() const { return value_; }

private:
    friend class BaseStatement;
    std::int32_t value_ = KO_STMT_ALLOCATED;
};

// What the end of a transaction does to one statement of the connection
// (KoStatementLayer::endTransaction, installed by this layer when it is
// loaded): state 0 is left alone; behaviour 0 (delete) resets to allocated,
// or with keepPrepared keeps state 1 and marks the statement for preparing
// again; behaviour 1 (close) closes an executed statement back to prepared
// (allocated after a direct execution); 2 leaves it.  0, or 1 with the error
// of a failing reset posted.
int koStatementTransactionEnd(KoNode* statement, unsigned short behaviour, int keepPrepared);
// The same for a driver whose preparations and results do not outlive a
// transaction (KoConnDeclarations::closesStatementsAtTransactionEnd): a
// statement past state 0 closes back to prepared at a close (1) or at a
// delete (0) that keeps prepared statements, and back to allocated at any
// other delete.  0, or 1 with the statement's error posted.
int koStatementTransactionEndClosing(KoNode* statement, unsigned short behaviour, int keepPrepared);
// The rest of the layer's answers to the connection (KoStatementLayer), each
// beside the statement work it runs: a default set on the connection taken
// by one statement (stmtattr.cpp), the table export (stmtexport.cpp), the
// validation (stmtvalidate.cpp) and the keep-alive's idle query
// (stmtclose.cpp).
int statementTakesDefault(KoNode* statement, std::int32_t attribute, std::uint64_t value);
int exportTable(BaseConnection* connection, const SQLCHAR* table8, const SQLWCHAR* tableW, const SQLCHAR* file8,
                const SQLWCHAR* fileW, SQLLEN codePage, SQLINTEGER errorTolerance, SQLINTEGER warningTolerance,
                const SQLCHAR* log8, const SQLWCHAR* logW);
int validateTable(BaseConnection* connection, const SQLCHAR* table8, const SQLWCHAR* tableW, const SQLCHAR* config8,
                  const SQLWCHAR* configW, SQLCHAR* messages8, SQLWCHAR* messagesW, SQLULEN bufferLength,
                  SQLULEN* numMessages);
int runIdleQuery(BaseConnection* connection, const KoWChar* text);

// The list link and the handle tag lead the statement: the entry points
// read the tag at a fixed place (handletag.h), ahead of the hooks.
class BaseStatementHooks;

class BaseStatementHandle : public KoNode {
public:
    std::uint64_t handleTag = KO_TAG_STMT;
};

// The framework's statement.  A service serves it through a hooks object of
// its own (stmthooks.h), made with it by koNewStatement: the framework calls
// the service only through hooks, and the hooks' defaults call back into the
// framework's steps, so a call runs export -> framework -> service.
class BaseStatement : public BaseStatementHandle, public BaseStatementSite {
    // Only koNewStatement makes one: a statement always has its hooks.
    explicit BaseStatement(BaseConnection* connection);
    friend BaseStatement* koNewStatement(BaseConnection*, BaseStatementHooks* (*)(BaseStatementSite*));

public:
    ~BaseStatement() override;

    // The hooks every call of the framework goes through: the service's
    // object, owned.
    BaseStatementHooks* hooks = nullptr;

    // ---- what the service reads of the statement (BaseStatementSite) ----
    BaseConnection* siteConnection() const override { return connection; }
    BaseIRD* resultDescriptor() override { return ird; }
    BaseIPD* paramDescriptor() override { return ipd; }
    const BaseStmtOptions& statementOptions() const override { return options; }
    std::int32_t preparedVerb() const override { return prep_.sqlVerb; }
    bool preparedReadsOnly() const override;
    bool executesPrepared() const override { return execKind == KO_EXEC_PREPARED; }
    bool resultIsDescribed() const override { return (describeFlags & KO_DESCR_DESCRIBED) != 0; }
    std::uint16_t resultColumnCount() const override { return prep_.numResultCols; }
    void resultForgotten() override { describeFlags &= ~static_cast<std::uint32_t>(KO_DESCR_DESCRIBED); }
    BaseErrorList* statementDiagnostics() override { return errorList; }
    bool callCancelled() const override { return call_.cancelled.load() != 0; }
    BaseCatalogInfoW* catalogRequest() const override;
    BaseCatalogInfo* catalogTwinRequest() const override;

    // ---- ODBC operations, one per exported function ----
    // The framework's work of each statement function: the exports call
    // the hook (hooks->SQLFetch, stmthooks.h), whose default runs the
    // operation of the same name with "odbc" for "SQL" (odbcFetch), so a
    // service may replace a whole call in its hooks object.  Each has the
    // form: standardEntrance(function number), refused: return
    // standardExit(-1); do the work posting on the current error list;
    // return standardExit(rc).  Those the driver also makes on its own
    // (a failover's rebuild) are a door, the entrance with its state checks
    // and the exit, around an operation (prepareOp, executeOp, ...) that
    // assumes its caller holds the statement's locks: the driver calls the
    // operation, never its own door.

    SQLRETURN odbcBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                          SQLLEN* indicator);
    SQLRETURN odbcBindParameter(SQLUSMALLINT parameter, SQLSMALLINT ioType, SQLSMALLINT cType,
                                SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value,
                                SQLLEN bufferLength, SQLLEN* indicator);
    SQLRETURN odbcBulkOperations(SQLSMALLINT operation);
    SQLRETURN odbcCancel();
    SQLRETURN odbcCloseCursor();
    SQLRETURN odbcColAttributeW(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charAttr,
                                SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numAttr);
    SQLRETURN odbcColumnPrivilegesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                    SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    SQLRETURN odbcColumnsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                           SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    SQLRETURN odbcDescribeColW(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                               SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                               SQLSMALLINT* digits, SQLSMALLINT* nullable);
    // Always given four valid output pointers.
    SQLRETURN odbcDescribeParam(SQLUSMALLINT parameter, SQLSMALLINT* dataType, SQLULEN* size,
                                SQLSMALLINT* digits, SQLSMALLINT* nullable);
    SQLRETURN odbcExecDirectW(SQLWCHAR* text, SQLINTEGER length);
    SQLRETURN odbcExecute();
    SQLRETURN odbcExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                SQLUSMALLINT* rowStatus);
    SQLRETURN odbcFetchScroll(SQLSMALLINT orientation, SQLLEN offset);
    SQLRETURN odbcFetch();
    SQLRETURN odbcForeignKeysW(SQLWCHAR* pkCatalog, SQLSMALLINT l1, SQLWCHAR* pkSchema, SQLSMALLINT l2,
                               SQLWCHAR* pkTable, SQLSMALLINT l3, SQLWCHAR* fkCatalog, SQLSMALLINT l4,
                               SQLWCHAR* fkSchema, SQLSMALLINT l5, SQLWCHAR* fkTable, SQLSMALLINT l6);
    // Option SQL_DROP destroys the statement.
    SQLRETURN odbcFreeStmt(SQLUSMALLINT option);
    SQLRETURN odbcGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                          SQLLEN* indicator);
    SQLRETURN odbcGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);
    SQLRETURN odbcGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                               SQLINTEGER* stringLength);
    SQLRETURN odbcGetTypeInfo(SQLSMALLINT dataType);
    SQLRETURN odbcMoreResults();
    SQLRETURN odbcNumParams(SQLSMALLINT* count);
    SQLRETURN odbcNumResultCols(SQLSMALLINT* count);
    SQLRETURN odbcParamData(SQLPOINTER* value);
    SQLRETURN odbcPrepareW(SQLWCHAR* text, SQLINTEGER length);
    SQLRETURN odbcPrimaryKeysW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                               SQLWCHAR* table, SQLSMALLINT l3);
    SQLRETURN odbcProcedureColumnsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                    SQLWCHAR* procedure, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    SQLRETURN odbcProceduresW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                              SQLWCHAR* procedure, SQLSMALLINT l3);
    SQLRETURN odbcPutData(SQLPOINTER data, SQLLEN length);
    SQLRETURN odbcRowCount(SQLLEN* count);
    SQLRETURN odbcSetCursorNameW(SQLWCHAR* name, SQLSMALLINT length);
    SQLRETURN odbcSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
    SQLRETURN odbcSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize);
    SQLRETURN odbcSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);

    // The operations of the doors above, without entrance or exit: the
    // caller holds the statement's locks and has its list current.
    SQLRETURN prepareOp(SQLWCHAR* text, SQLINTEGER length);
    SQLRETURN executeOp();
    SQLRETURN execDirectOp(SQLWCHAR* text, SQLINTEGER length);
    SQLRETURN setStmtAttrOp(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    SQLRETURN odbcSpecialColumnsW(SQLUSMALLINT type, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                  SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT scope,
                                  SQLUSMALLINT nullable);
    SQLRETURN odbcStatisticsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                              SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT unique, SQLUSMALLINT reserved);
    SQLRETURN odbcTablePrivilegesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                   SQLWCHAR* table, SQLSMALLINT l3);
    SQLRETURN odbcTablesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                          SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* type, SQLSMALLINT l4);

    // ---- replaceable steps ----
    // The framework's versions of hooks of the same name (stmthooks.h): the
    // hooks' defaults run them, and a service replaces them in its hooks
    // object.  The framework itself calls them through hooks.  Results as
    // for the internal operations below.

    // Writes the open result set to a delimited file (and a log when a log
    // name is given).  Needs state 5 or 6 with result columns.
    int baseExportToFile(const unsigned char* file8, const KoWChar* file, long codePage, long errorTolerance,
                     long warningTolerance, const unsigned char* log8, const KoWChar* log);
    // The default schema of an unqualified procedure name (the user name)
    // as a new UTF-16 text the caller frees; *text null when unknown.
    int baseGetSchemaName(KoWChar** text, std::int32_t* type, std::uint32_t* length);
    // Whether procedure parameters are described by emulation; default 0.
    int baseNeedEmulateDescribeParamForProcs();
    // The rows [first, last) (0-based) of procStmt's catalog result that
    // describe the procedure being called: markers (the return value's
    // included) and literals are the call's arguments.  0, or 1 with 6172
    // (two procedures fit) or 6171 (too few rows) posted.
    int baseSearchForParameterRows(BaseStatement* procStmt, int hasReturnMarker, short markers, short literals,
                               std::uint32_t& first, std::uint32_t& last);
    // Checks, substitutes (01S02) and stores one standard attribute.
    int baseSetStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length);
    // Capabilities of a cursor type (CURSOR_CAP_* of baseconn.h): the
    // connection's mask for that type.  A service declares them through its
    // connection's information answers.  Posts nothing.
    std::uint64_t getCursorCapabilities(SQLULEN cursorType) const
    {
        return connection->getCursorCapabilities(cursorType);
    }
    // An information value of the connection (SQL_CURSOR_COMMIT_BEHAVIOR,
    // SQL_PARAM_ARRAY_SELECTS, SQL_MAX_CURSOR_NAME_LEN).  0, or 1 with a
    // record posted.  The default asks the connection (getInfo).
    int baseGetConnectionInfo(SQLUSMALLINT infoType, SQLULEN* value);

    // A service may bring descriptor kinds of its own, and each catalog
    // function reaches its implementation through the hooks
    // (hooks->SQLTablesInternalW ...), the nested calls of SQLColumns and
    // SQLSpecialColumns too.
    // The statement's own descriptors of the kind, owned by the statement.
    // 0, or 1 with the memory error posted and *out untouched.
    int baseAllocIRD(BaseIRD** out);
    int baseAllocIPD(BaseIPD** out);
    int baseAllocCofC(BaseCofC** out);
    // Each *InternalW builds the catalog result set (state 6 on success);
    // the execute* hooks (stmthooks.h) ask the service for the rows.
    int baseColumnsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2, SQLWCHAR* table,
                            SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    int baseSpecialColumnsInternalW(SQLUSMALLINT type, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                   SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT scope,
                                   SQLUSMALLINT nullable);
    int baseStatisticsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2, SQLWCHAR* table,
                               SQLSMALLINT l3, SQLUSMALLINT unique, SQLUSMALLINT reserved, int internal);
    int baseTablesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2, SQLWCHAR* table,
                           SQLSMALLINT l3, SQLWCHAR* type, SQLSMALLINT l4, unsigned short allTypes);
    int baseColumnPrivilegesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                     SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    int baseForeignKeysInternalW(SQLWCHAR* pkCatalog, SQLSMALLINT l1, SQLWCHAR* pkSchema, SQLSMALLINT l2,
                                SQLWCHAR* pkTable, SQLSMALLINT l3, SQLWCHAR* fkCatalog, SQLSMALLINT l4,
                                SQLWCHAR* fkSchema, SQLSMALLINT l5, SQLWCHAR* fkTable, SQLSMALLINT l6);
    int basePrimaryKeysInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2, SQLWCHAR* table,
                                SQLSMALLINT l3);
    int baseProcedureColumnsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                     SQLWCHAR* procedure, SQLSMALLINT l3, SQLWCHAR* column,
                                     SQLSMALLINT l4);
    int baseProceduresInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                               SQLWCHAR* procedure, SQLSMALLINT l3);
    int baseTablePrivilegesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                    SQLWCHAR* table, SQLSMALLINT l3);

    // ---- internal operations, in table order ----
    // Unless a comment says otherwise: 0 = success; non-zero = failure with
    // a record already posted on the thread's current error list; the
    // statement's state is left as it was (the framework moves it).

    // Bulk export and validation.
    // Writes the open result set as an XML document, its schema placed as
    // xmlSchemaMode says.  The bulk operations supply it.
    int persistAsXML(void* fileName, int length);
    // Keeps the setting of attribute 1053 for a failover to repeat: a
    // statement event of kind 2 with a copy of the file name as
    // persistAsXML reads it.  0, or 1 after the memory error.
    int recordPersistEvent(const void* fileName, int length);
    // Keeps an attribute set for a failover to set again (with failover
    // on): the value as given, not copied.  0, or 1 after the memory error.
    int recordAttributeEvent(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    // One column of the current row read whole as cType into buffer and
    // appended to values (a store of the persistence API).
    int readColumnForXML(SQLUSMALLINT column, SQLSMALLINT cType, unsigned char* buffer, std::int64_t capacity,
                         void* values);
    // One piece of column `column` of the current row as SQLGetData would
    // deliver it, without the call's entrance and state checks (the bulk
    // export reads the rows of its own statement).  *more = 1 when a
    // further call returns the next piece (the 01004 record stays posted).
    int getDataPiece(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, int* more);
    // Writes a value (length -1: NULL) into column's bound buffers at the
    // current row of the rowset, in the bound C type; diagnostics carry the
    // column.  An unbound column takes nothing (0).  0, or 1 after posting.
    int convertInternalToC(SQLUSMALLINT column, const void* value, std::int64_t length, int internalType);
    // An application value into the internal type targetType of parameter
    // `parameter`: the C type and precisions from its APD record, the SQL
    // type, sizes and code page from its IPD record.  0, or 1 after posting.
    int convertCToInternal(SQLUSMALLINT parameter, const void* value, std::int64_t length, int targetType,
                           void* target, std::int64_t* resultLength, std::int64_t capacity);
    // A value of C type cType for result column `column` (positioned updates
    // and inserts) into the column's internal type, which *internalType
    // receives; the rest from the IRD record.  0, or 1 after posting.
    int convertCToInternal(SQLUSMALLINT column, SQLSMALLINT cType, const void* value, std::int64_t length,
                           void* target, std::int32_t* internalType, std::int64_t* resultLength,
                           std::int64_t capacity);
    // One validation message into the log buffer; *count + 1 when written.
    int baseAddMessage(unsigned char* log8, KoWChar* log, long logSize, long* count, unsigned short message,
                   const BaseIRDRecord* record, const BulkLoadColumn* column, unsigned long value);
    // Compares result column `column` with its description; *status set
    // non-zero for a type the bulk load cannot take.
    int baseValidateColumnFromFile(unsigned short column, const BulkLoadColumn* description,
                               unsigned char* log8, KoWChar* log, long logSize, long* count,
                               unsigned short* status);


    // The compile step through prepareCompile: the text made 8-bit, compiled
    // and the possibly changed text made UTF-16 again, offsets mapped both
    // ways.  0, or 1 posted.
    int basePrepareCompile2(BaseSqlStringW* sql);
    // Hooks whose defaults need the statement (stmthooks.h).
    int baseDoDescrParam(SQLUSMALLINT paramNumber, SQLSMALLINT* dataType, SQLULEN* parameterSize,
                     SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable);
    int baseCalcNumResultCols();
    BaseEscapeConnection* baseEscapeConnection();

    // Fetch.
    // fetchRandomRow (stmthooks.h) on the static-cursor spool.
    int baseFetchStaticRow(SQLLEN row, unsigned short* status, int lock);
    // Spools the whole result for a static cursor emulated by the driver.
    int baseCacheStaticRows();
    // One cell of the current spooled row converted into out.
    int baseGetStaticData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out);
    // One spooled cell (row 1-based) converted into out.  0, or 1 posted.
    int getSpooledData(StaticSpool* spool, std::uint64_t row, SQLUSMALLINT column, SQLSMALLINT cType,
                       BaseOutString* out);
    // Reads a column of the current row in its internal value form.
    int baseGetDataAsInternal(SQLUSMALLINT column, BaseOutString* out, void* valueBuffer,
                          std::int64_t valueBufferSize, std::int64_t* valueLength,
                          std::int32_t* internalType, int* truncated);
    // Literal substitution of parameters into sqlText.
    int baseWriteTextParam(SQLSMALLINT sqlType, const KoWChar* text, std::uint64_t byteLength);
    int baseCopyTextParam(SQLSMALLINT sqlType, const KoWChar* text, std::uint64_t byteLength);
    // SQLCancel's path without a running call: a suspended need-data
    // sequence is abandoned; under ODBC 2 (or while SQLParamData has handed
    // out a parameter, or by WORKAROUNDS2 0x40000) the statement is closed.
    // 0 nothing changed, 1 closed (01S05), -1 failed.
    int cancelIdle(bool odbc2);
    // Frees the saved data-at-execution values and closes the statement;
    // 0, or non-zero when the reset failed.
    int freeStatementForCancel();
    // The exit's part for a call that a cancel met after it asked the
    // service to end the execution: a cursor still open is closed and the
    // call ends with HY008 alone (a lost link is left to the failover).
    // Runs under the call's lock, not the exit lock; the call's result.
    SQLRETURN closeCancelledCursor(SQLRETURN rc, unsigned short fid);
    // Answers one standard attribute into value (SQLULEN or a pointer).
    int baseGetStmtOption(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                      SQLINTEGER* stringLength);
    // The ODBC 2 scroll options (SQLSetScrollOptions) into cursor type,
    // concurrency, keyset and rowset size.
    int baseSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize);
    // Rows of a scrollable result, by probing with fetchRandomRow.
    int baseGetNumRows(SQLULEN* count);
    // Completes a new statement: converter and descriptors; its bulk-load
    // switch (attribute 1062) starts from the connection's EnableBulkLoad.
    int baseInitialize();
    // The statement attributes set on the connection become the new
    // statement's own (posts nothing).  Asked for an application's statement
    // only, by SQLAllocHandle: the driver's own keep the plain attributes.
    void takeConnectionDefaults();
    // The shared execute engine of SQLExecute, SQLExecDirectW and
    // SQLParamData (ExecuteEngine, stmtexecengine.h): binds every parameter
    // set from startParam on, calls executePreparedStmt and collects counts
    // and statuses.  *needData = 1
    // when a data-at-execution parameter stops it (state 2); otherwise the
    // statement ends in 5 or 6.  rowsAffected may be null.
    int baseExecute(SQLUSMALLINT startParam, unsigned short* needData, unsigned short* rowsAffected);
    // 1 when a value of an input parameter, in any set the application did
    // not ignore, waits for data at execution (a NULL does not); else 0.
    int dataAtExecParamsExist();

    // ---- catalog result sets ----
    // Deletes the stack of catalog result sets (catalogArgs).
    void dropCatalogResults();
    // Entrance, preamble, work, and on failure the reset to allocated.
    SQLRETURN catalogRoad(unsigned short functionId, int (*work)(BaseStatement*, void*), void* args);

    // ---- results ----
    // The number of result columns, describing the result when needed.
    int getNumResultCols(SQLSMALLINT* count);

    // ---- entrance, exit and state ----
    // 0: go on; non-zero: refused with a record.  The exit is called in every case.
    int standardEntrance(unsigned short functionId);
    // The lock a call of this statement takes on connection c (koCallLock):
    // the connection's call lock, else the statement's own one.  The entry
    // points take it through KoStatementCallGuard.
    __attribute__((always_inline)) KoHandleLock* callLockOn(const BaseConnection* c)
    {
        return koCallLock(c, KoCallOf::Statement, &statementLock);
    }
    // A statement of the driver's own for owner's call, kept off the
    // connection's list: the list changes under the connection's call lock,
    // which a THREADSAFE statement's call does not hold, so it is taken here.
    // 0, or 1 with the error posted.
    static int allocOwn(BaseStatement* owner, BaseStatement** out);
    // Deletes a statement allocOwn made, under the same lock.
    static void deleteOwn(BaseStatement* made);
    // The connection's transaction begun unless autocommit is on or one is
    // open, and with writes the open one marked written, under the
    // connection's call lock (KoConnectionStep).  0, or 1 with the records.
    int startTransactionStep(bool writes = false);
    SQLRETURN standardExit(SQLRETURN rc);
    // Posts IM001 for an operation the statement layer does not offer yet.
    SQLRETURN notAvailable(unsigned short functionId);
    // The ODBC sequence rules of function functionId against the current
    // state: 0, or 1 with HY010 / 24000 / HY011 ... posted.  Called by the
    // public operations right after their entrance.
    int checkStateFor(unsigned short functionId);
    // SQLSetStmtAttrW of an attribute that fixes the cursor: HY011 once
    // prepared, 24000 once executed; 0 when it may be set now.
    int checkAttributeState(SQLINTEGER attribute);

    // Read by the entry points before the call's lock, while a failover on
    // another thread may move the statement (moveToConnection): an atomic
    // read of the pointer.
    BaseConnection* getConnection() const { return __atomic_load_n(&connection, __ATOMIC_ACQUIRE); }
    // The statement's connection replaced by a failover that holds its lock.
    void moveToConnection(BaseConnection* to) { __atomic_store_n(&connection, to, __ATOMIC_RELEASE); }
    BaseErrorList* getDiagnostics() { return errorList; }

    // Close keeping the preparation (state 1); 0 or 1.
    int resetToPrepared();
    // Back to state 0; 0 or 1 (state 0 and no preparation in both cases).
    int resetToAllocated(int dropping, int unbindFlag);
    // Back to state 0 for a preparation of the same kind: parameters and the
    // result description dropped, execKind kept; 0, or 1 when a hook fails.
    int resetForRePrepare();
    // Releases the column bindings (SQL_UNBIND): the buffers and explicit
    // precision and scale of every ARD record go, the record count stays;
    // the literal procedure arguments' descriptor is released.  0, or 1
    // when unbindFlds failed (posted).
    int unbindColumns();
    // Clears the parameter bindings (SQL_RESET_PARAMS); 0 or 1.
    int resetParams();
    // Resume stack.  Push: 0, or 1 with the memory error posted (the stack
    // keeps what it held).  Pop: the top value; 1 with HY000 when empty.
    // KO_STMT_RESUME_PENDING is set while the stack holds anything.
    int pushResume(KoSize value);
    int popResume(KoSize* value);
    void clearResume();
    bool resumePending() const { return (stmtFlags & KO_STMT_RESUME_PENDING) != 0; }
    // A UTF-16 text on the stack (length in units, SQL_NTS: terminated; a
    // null text is kept as null).  0, or 1 with the stack unchanged.
    int asyncSaveInfoStrW(const KoWChar* text, long length);
    // Pops a text saved by asyncSaveInfoStrW: a new terminated copy (free
    // with ramFreeC), null for a saved null or on failure; its length (-1
    // for null) goes into out as an integer of size bytes (1, 2, 4 or 8;
    // any other size stores nothing and yields null).
    KoWChar* asyncRestoreInfoStrW(void* out, int size);
    // Keeps a private terminated copy of text in asyncString (kept as it is
    // when text is that copy); *length in units, SQL_NTS resolved into it.
    // 0, or 1 with HY090 (a negative length other than SQL_NTS) or the
    // memory error posted and asyncString null.
    int saveAsyncString(const KoWChar* text, long* length);
    // Attributes 1053-1056 (XML persistence, export and its options):
    // the checks, then the bulk operation; 0 or 1.
    int setPersistAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    // Cursor sensitivity sensitive or unspecified: the first cursor type the
    // scroll options offer, with a concurrency its cursor attributes offer
    // (01S02 when a sensitive one has none).  0, or 1 posted.
    int sensitiveCursor(bool sensitive, SQLUINTEGER scroll);
    // Stores the cursor type and concurrency the connection grants for
    // those asked, 01S02 when either was replaced.  0, or 1 with the error.
    int grantCursor(SQLULEN cursorType, SQLULEN concurrency);
    // Rows of the current result set (attribute 1047), from numRowsCached
    // or getNumRows; 0, or 1 with a record posted.
    int getNumRowsCached(SQLULEN* rows);

    // An explicit descriptor is going away: use the implicit one instead.
    void descriptorFreed(BaseDescriptor* descriptor);


    BaseConnection* connection;
    // The page of this statement's SQL_C_WCHAR text when a run of its own
    // reads wide text otherwise than the application (0: the connection's).
    // Set on the statement, never on the connection, whose other statements
    // may run meanwhile; StatementWidePage sets it for a scope.
    std::int64_t ownWidePage() const { return ownWidePage_; }
    void setOwnWidePage(std::int64_t page);
    // The page in force: one read, whichever of the two holds it.
    std::int64_t widePage() const { return *widePageAt_; }
    // Where the page in force is kept, for the statement's conversions to
    // follow; aimed again when the own page or the connection changes.
    const std::int64_t* widePageSource() const { return widePageAt_; }
    void aimWidePage();
    BaseErrorList diagnostics;
    // The list the statement's calls post on: `diagnostics`, or a rebuild's
    // own while a failover on another thread rebuilds the statement
    // (RebuildDiagnostics).  Read and switched only under the lock the
    // statement's calls take (callLockOn), which that failover holds.
    BaseErrorList* errorList;
    KoStatementStateNumber state;
    // The one way the state number changes.  A move the table does not
    // allow is a fault of the caller's, stopped in debug builds.
    void moveState(std::int32_t to)
    {
        assert(koStatementMoveAllowed(state.value_, to) && "statement state move outside the table");
        // Values that come at execution are gone once sent: a failover
        // cannot run the statement again.
        if (to == KO_STMT_NEED_DATA)
            failover_.replayable = 0;
        state.value_ = to;
    }
    // The statement's own lock held by another call's thread, on behalf of
    // the statement's calls: a failover's hold of a THREADSAFE statement,
    // taken without waiting (nonzero: held); a descriptor's free, which
    // waits, in address order, and takes it only where the statement's
    // calls take it (false: they take the connection's; nothing taken).
    // Given back by releaseOwnLock on the same thread.
    int tryHoldOwnLock() { return outsideHold_.tryTake(&statementLock) ? 1 : 0; }
    bool holdOwnLockForCalls()
    {
        if (callLockOn(getConnection()) != &statementLock)
            return false;
        outsideHold_.take(&statementLock);
        return true;
    }
    void releaseOwnLock() { outsideHold_.release(); }

private:
    friend struct StmtAccess;  // the tests' reading of the locks
    // Taken by the statement's calls when the connection's mode gives them
    // no lock (THREADSAFE, or locking switched off): calls on one handle,
    // diagnostics reads included, never overlap.
    KoHandleLock statementLock{KoLockRank::Statement, "BaseStatement::statementLock"};
    // tryHoldOwnLock's and holdOwnLockForCalls' hold (touched by its holder).
    KoHandleHold outsideHold_;

public:
    // The connection's mode at the statement's making was THREADSAFE: its
    // calls take statementLock and read nothing of the connection before
    // they hold it (a failover moves the statement to another connection
    // under that lock).
    const bool ownLockOnly;
    // Left on its connection by a failover that could not hold it (its
    // call ran on past the failover's wait), with that failover's outcome
    // (KoLeftBehind): its next call moves it to the handle's connection, or
    // takes the failed state, before anything else (moveLeftBehind).
    // Written under the handle's failover lock; read first without it.
    std::atomic<int> failoverLeftBehind{KO_LEFT_BEHIND_NONE};
    // Made by allocOwn for another statement's call: it never starts a
    // failover.  Its link failure is on the owner's list, and the owner's
    // exit, with the owner's lock given back, fails over with the owner as
    // the statement that failed; a failover started from here would wait
    // for the owner's lock this thread holds, and move the owner mid-call.
    bool servesOwnersCall = false;
    // Allocated by the application (takeConnectionDefaults): a failover
    // gives it the new connection's statement defaults again.
    bool takesConnectionDefaults = false;
    // The entry points' calls in flight; shut by a drop or a disconnect
    // that goes ahead.
    KoCallGate callGate;

private:
    // Held by SQLCancel while it decides, and by the exit while it ends the
    // call, so that a cancel from another thread never interleaves with
    // either.
    KoHandleQuickLock exitLock{KoLockRank::Exit, "BaseStatement::exitLock"};

public:

    BaseAXD* ard = nullptr;  // in use: the implicit one or an explicit one
    BaseAXD* apd = nullptr;
    BaseIRD* ird = nullptr;
    BaseIPD* ipd = nullptr;
    BaseIPD* describeIpd = nullptr;  // parameter descriptions
    BaseCofC* literalProcIPD = nullptr;  // literal procedure arguments as parameters
    BaseAXD* implicitArd = nullptr;
    BaseAXD* implicitApd = nullptr;
    std::uint32_t bindFlags = 0;  // bit 1: column bindings changed
    std::int32_t execKind = KO_EXEC_NONE;  // KoExecKind
    BaseStmtOptions options;

    // ---- prepare, execute, results and cursor names ----

    // The prepare pipeline over sql; 0, or 1 with the records posted (the
    // statement back in state 0 when the failure came after the escapes).
    int prepare(BaseSqlStringW* sql);
    // The same for SQLPrepareW, whose compile may go on asynchronously:
    // resuming, it goes on at the step it stopped at; stopping again, that
    // step is pushed on the resume stack.
    int prepare(BaseSqlStringW* sql, bool resumable);
    // SQLPrepareW's end: with a resume pending the text is kept (sql owned
    // or copied) and the call answers SQL_STILL_EXECUTING, else success.
    SQLRETURN suspendOrFinishPrepare(BaseSqlStringW* sql, bool owned);
    SQLRETURN resumePrepare();
    // A preparation whose compile goes on: the text as prepare left it kept
    // in suspendedPrepare (sql itself when owned, else a copy) for the call
    // that goes on; 0, or 1 posted (sql deleted when owned).
    int keepSuspendedPrepare(BaseSqlStringW* sql, bool owned);
    // Goes on with the preparation kept by keepSuspendedPrepare: 0 (with a
    // resume pending again when the compile still goes on), or 1 posted.
    int continueSuspendedPrepare();
    // Column-size probe (stmtprobe.cpp): 0 when the execution may go on,
    // also when the check does not apply; 1 refused or failed, posted.
    int notTruncateOversizedColumnValuesW();
    // Numeric-precision rewrite of text (length units) into *output, a
    // zero-filled ram buffer of *capacity units that grows (a new buffer and
    // capacity) when the rewrite needs more room; the result is terminated.
    // *unchanged is 1 unless a literal was replaced.  0, or 1 after a memory
    // error (posted).
    int parseSQLForNumericPrecisionGreaterThan38(const KoWChar* text, KoSize length, KoWChar** output,
                                                 KoSize* capacity, std::uint32_t* unchanged);
    // State 5 or 6 after an execution or a further result.
    void executeFinalize();
    // Precision and scale of the described columns by their SQL type.
    void calcPrecisionAndScale();
    // The statement gets a generated cursor name; 0, or 1 (memory error).
    int genDfltCursorName();
    // The read-only downgrade after an execution (warning 01S02); always 0.
    int changeCursorConcurrency();
    // A prepared UPDATE or DELETE ... WHERE CURRENT OF cursor's name: kept
    // to be emulated at each execution, where the cursor and its table are
    // checked again.  0, or 1 posted.
    int prepareCurrentOf(BaseSqlStringW* sql, BaseStatement* cursor);
    // Runs it: the clause becomes a predicate on the key of the cursor's
    // current row, run on a hidden statement, once per parameter set.
    // *needData 1 when the change waits for a value at execution (cofcChild
    // holds it).  0, or 1 posted.
    int executeCurrentOf(unsigned short* needData, unsigned short* rowsAffected);
    // The cursor a positioned statement names, as its execution finds it
    // (rebuilt first where a silent failover left it to): open, then not
    // read-only.  Null posted when it is not.
    BaseStatement* positionedCursorForExecution();
    // SQLParamData and SQLPutData while that change waits.
    SQLRETURN cofcParamData(SQLPOINTER* value);
    SQLRETURN cofcPutData(SQLPOINTER data, SQLLEN length);
    void dropCofcChild();
    // The work of SQLSetPos and SQLBulkOperations for setPosRowNumber and
    // setPosOperation.  0, or 1 posted.
    // resumeColumn: 0 for a new call, else the value just supplied by
    // SQLParamData; *needData 1 when the call waits for data at execution
    // (setPosStmt holds the generated statement that waits).
    int baseSetPos(SQLUSMALLINT resumeColumn, unsigned short* needData);
    // SQLParamData and SQLPutData while a positioned operation waits for data.
    // SQLBulkOperations by bookmark (update, delete, fetch) over the rows of
    // the bound arrays, each found by the bookmark bound to column 0.
    int bulkByBookmark(SQLSMALLINT operation);
    SQLRETURN setPosParamData(SQLPOINTER* value);
    SQLRETURN setPosPutData(SQLPOINTER data, SQLLEN length);
    // Abandons a positioned operation that waits for data or runs on: the
    // generated statement is dropped unrun, the cursor stays open.
    void dropSetPosWork();
    // Adds, updates or deletes rowset row `row` (0-based) by generated SQL;
    // *affected the rows changed.  0, or 1 posted.
    int emulateSqlAdd(SQLULEN row, SQLLEN* affected);
    int emulateSqlOp(SQLULEN row, SQLLEN* affected);
    // The statement of the connection whose cursor is named name (case-
    // insensitive, the whole name), or null.
    BaseStatement* findStmtByCursorName(const KoWChar* name, long units);
    // Output-parameter checks after an execution; 0, or 1 with 22002 posted.
    int completeOutputParams();
    // Checks parameter paramNumber's binding and completes it: SQL_C_DEFAULT
    // resolved, the C type against the SQL type, precision, length and scale
    // of the SQL type settled or refused, fixed C buffer sizes set.  A NULL
    // value (its length at currentParamRow) passes the size check when
    // checkNull is set.  Marks the binding validated.  0, or 1 with the
    // error posted.
    int validateParam(SQLUSMALLINT paramNumber, BaseAXDRecord* apdRecord, BaseIPDRecord* ipdRecord,
                      SQLUSMALLINT checkNull);
    // The same on the statement's own records, at most once per binding.
    int validateParam(SQLUSMALLINT paramNumber, SQLUSMALLINT checkNull);
    // SQLBindParameter's filling of both records (also the bulk load's).
    void bindParamInit(int downgrade, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                       SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator,
                       BaseAXDRecord* apdRecord, BaseIPDRecord* ipdRecord);
    // The column size a binding gets for sqlType when the application gave
    // size (0 and -1 completed by the connection's settings).
    SQLULEN effectiveColumnSize(SQLSMALLINT sqlType, SQLULEN size) const;
    // Parameter n as the service numbers them (1-based), null when none.
    BaseIPDRecord* getParam(SQLUSMALLINT n);
    // Hands application parameter p's value (records a and r, a may be null)
    // to the service as its parameter number: bindParam with every field
    // resolved, its diagnostics marked with p.  sets: the sets the request
    // carries.  0, or 1 posted.
    int handParamToService(unsigned short p, SQLUSMALLINT number, const BaseAXDRecord* a, const BaseIPDRecord* r,
                           SQLSMALLINT cType, const void* data, std::int64_t length, ParamBindChunkType kind,
                           SQLULEN sets);
    // The sets one request carries: 1 when the service takes them one by
    // one, else those the application did not ignore.
    SQLULEN setsPerRequest();
    int putOutputValue(SQLUSMALLINT number, const KoColumnDesc& desc, const void* data, std::int64_t length,
                       int internalType, bool* stored) override;
    SQLUSMALLINT serviceParamCount() const override;
    const BaseIPDRecord* serviceParam(SQLUSMALLINT n) const override;
    void resultDescribed(std::uint16_t count) override;
    // The getData hook for column read as cType, with the statement's
    // conversion settings and the application's precision.  0, or 1 posted.
    int readCell(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out);
    int valuesStream() override;
    // Parameters the service is sent.
    int getNumParams() const;
    // The description of parameter n in describeIpd, null when none.
    BaseIPDRecord* getDescribeParam(SQLUSMALLINT n);
    // Type, size, digits and nullability of a description record; always 0.
    int answerFromDescribeIpd(BaseIPDRecord* record, SQLSMALLINT* dataType, SQLULEN* size, SQLSMALLINT* digits,
                              SQLSMALLINT* nullable);
    // SQLDescribeParam of a procedure call from the catalog's procedure
    // columns (NeedEmulateDescribeParamForProcs); 0, or 1 posted.
    int describeProcEmulated(SQLUSMALLINT paramNumber, SQLSMALLINT* dataType, SQLULEN* size, SQLSMALLINT* digits,
                             SQLSMALLINT* nullable);
    // The procedure call's arguments described from the catalog's
    // procedure columns, read on an auxiliary statement, into describeIpd
    // by argument position; paramFlag marks the markers.  Unless
    // describeOnly, marker paramNumber is answered (outputs may be null).
    // 0, or 1 posted.
    int describeProcParam(SQLUSMALLINT paramNumber, SQLSMALLINT* dataType, SQLULEN* size, SQLSMALLINT* digits,
                          SQLSMALLINT* nullable, int describeOnly);
    // The call text the procedure descriptions and the literal arguments
    // read: the text the application prepared, with its markers.
    void procCallSource(const KoWChar** text, KoSize* units) const;
    // ---- literal procedure arguments (stmtlitproc.cpp) ----
    // While execFlags bit 0 is set, every argument of the call text is a
    // parameter of its own: literalProcIPD holds, in the order of the text,
    // the IPD's record 0, then per argument the next IPD record (a marker)
    // or a record of the literal's text.  0, or 1 posted.
    int replaceLiteralForStoredProcs();
    // Hands every record of literalProcIPD to bindParam for parameter set
    // `set`; diagnostics get the parameter number.  0, or 1 at the first
    // failure (posted).
    int bindLiteralStoredProcParams(SQLULEN set);
    // Frees literalProcIPD without its borrowed records; always 0.
    int cleanUpLiteralStoredProcIPD();
    // The value collected by SQLPutData for the parameter being served
    // handed to bindParam; 0, or 1 posted.
    int handOverPutData();
    // Literal substitution, for a service that takes values inside the
    // text.  Replaces the next marker of the prepared text (marker 1 starts anew)
    // by the literal of value (byteLength SQL_NULL_DATA: NULL) in sqlText;
    // fromApplication: the value is the application's own.  0, or 1 posted.
    int textualBindParam(SQLUSMALLINT paramNumber, const void* value, std::int64_t byteLength, int fromApplication);
    // The text after the last marker handled appended; 0, or 1 posted.
    int finishTextualBind();
    void dropTextualBind();
    // The quote of character literals of the connection.
    KoWChar literalQuote();
    // The prepared text the literals go into: 0, or 1 without one.
    int textSource(const KoWChar** text, KoSize* units) const;
    // Whether the text calls a procedure (a call escape or EXEC).
    bool isProcedureCallText() const;
    // One cell of the current catalog row as an integer, *isNull for NULL;
    // 0, or 1 posted.
    int readCatalogInteger(SQLUSMALLINT column, std::int64_t* value, bool* isNull);
    // The most bytes SQLPutData collects for record r sent as C type c.
    SQLLEN putDataLimit(const BaseIXDRecord* r, SQLSMALLINT c) const;
    // The page in which SQLPutData counts the characters of C type c, 0 for none.
    std::int64_t putDataCountPage(SQLSMALLINT c) const;
    // Appends a piece of a value sent at execution to r's collected bytes,
    // at most h in all (22001, or 01004 and cut under ODBC 2), and text of
    // C type c at most r's column size in characters (22001).
    SQLRETURN appendPutData(BaseIXDRecord* r, SQLSMALLINT c, SQLUSMALLINT p, const void* data, SQLLEN length,
                            SQLLEN h);
    // The checks every SQLPutData piece passes, for record r sent as C type
    // c: no piece beside a NULL (HY020), a terminated length only for text
    // with data (HY090; length becomes the text's bytes), data for a positive
    // length (HY009). 0, or 1 posted.
    int checkPutDataPiece(const BaseIXDRecord* r, SQLSMALLINT c, const void* data, SQLLEN* length);
    // One SQLPutData piece for the served parameter's records.
    SQLRETURN putDataPiece(BaseAXDRecord* a, BaseIPDRecord* r, SQLPOINTER data, SQLLEN length);
    // SQLParamData's failed continuation: buffers dropped, need-data left.
    SQLRETURN failDataAtExec();
    void discardSavedSql();
    // What a reset to state 0 drops of prepare and execute: the saved and
    // kept texts, the scan's findings, the result description.
    void forgetPreparation();

    KoExecCaps execCaps;
    std::uint32_t stmtFlags = 0;
    std::uint32_t execFlags = 0;
    std::uint32_t describeFlags = KO_DESCR_COUNT_ROWS;
    std::uint16_t numLiteralParams = 0;  // literal procedure arguments sent as parameters

    // The lasting state, each part owned by what writes it
    // (stmtenginestate.h, failover/failoverstep.h).
    const KoCursorState& cursorState() const { return cursor_; }
    const KoExecRun& execRun() const { return run_; }
    const KoPrepFindings& prepFindings() const { return prep_; }
    // The parameters as the service sees them: the IPD's first, then the
    // positioned statement's key values (an emulated return value counts
    // like any parameter).  getActualParam: null past the end.
    BaseIPDRecord* getActualParam(std::uint16_t n);
    std::uint32_t getActualNumParams() const;
    const KoPositionedState& positionedState() const { return positioned_; }
    const KoCallState& callState() const { return call_; }
    const KoStmtNames& stmtNames() const { return names_; }
    const KoFailoverState& failoverState() const { return failover_; }
    // The catalog layer's writes (odbc/catalog): the result's column count,
    // the tops of the catalog sets' stacks, and a column read afresh.
    void setResultColumnCount(std::uint16_t count) { prep_.numResultCols = count; }
    // The connection's long-type thresholds and minimum long sizes
    // (BaseConnection::describedForm) on one record of the result
    // descriptor, or on every record of the described result: every call
    // that describes a column reads its type and size from the record.
    void describeLongColumn(BaseIRDRecord* record);
    void describeLongTypes();
    void setCatalogArgs(BaseCatalogInfoW* top) { run_.catalogArgs = top; }
    void setCatalogLink(BaseCatalogInfo* top) { run_.catalogLink = top; }
    void forgetConvertedLength() { cursor_.getDataConvertedLen = -1; }
    // A service whose server scrolls the open cursor itself: positioned
    // statements naming this cursor go to the server, not the emulation.
    void serverPositionsRows()
    {
        positioned_.rowNumberFlags &= static_cast<std::uint8_t>(~KoPositionedState::ROWNUM_EMULATED_POSITIONED);
    }

    // The layer's steps that are free functions (get data, positioned
    // changes, the current-of-cursor emulation, the failover replay, the
    // bulk loader, the exporter, hidden statements) write the lasting state
    // through these operations, each the owning struct's operation of the
    // same name unless it says otherwise.  The fetch and execute engines
    // hold their own struct (friends below).
    // KoCursorState: get data's pieces, the fetch extras, kept rows.
    KoDataConverter* takeConverter() { return cursor_.takeConverter(); }
    void useConverter(KoDataConverter* converter) { cursor_.useConverter(converter); }
    void noteColumnStarted() { cursor_.noteColumnStarted(); }
    void startGetDataColumn() { cursor_.startGetDataColumn(); }
    void readColumnsAfresh() { cursor_.readColumnsAfresh(); }
    std::int64_t holdConvertedLength() { return cursor_.holdConvertedLength(); }
    void restoreConvertedLength(std::int64_t held) { cursor_.restoreConvertedLength(held); }
    void keepFetchExtras(KoFetchExtras* made) { cursor_.keepFetchExtras(made); }
    void stopKeepingRows() { cursor_.stopKeepingRows(); }
    void forgetResult() { cursor_.forgetResult(); }
    KoBoundPlan* boundPlan(std::uint16_t c, std::uint16_t last) { return cursor_.boundPlan(c, last); }
    // KoCursorState's position, moved by a positioned change.
    void moveCursorTo(std::int64_t row) { cursor_.moveTo(row); }
    void startCursorRowsetAt(std::int64_t first) { cursor_.startRowsetAt(first); }
    std::int64_t takeCursorLock() { return cursor_.takeLock(); }
    // KoExecRun: a positioned change's count and the value it waits for; a
    // generated statement's new execution.
    void startRowCount() { run_.startRowCount(); }
    void addRowCount(std::int64_t rows) { run_.addRowCount(rows); }
    void awaitDataAtExec(std::uint16_t param) { run_.awaitDataAtExec(param); }
    void startSets() { run_.startSets(); }
    // KoPositionedState and its progress (KoSetPosProgress::startRows,
    // countRow, countFailedRow, waitAtRow).
    void beginSetPos(std::uint16_t operation, std::uint16_t row) { positioned_.beginSetPos(operation, row); }
    void keepWaitingChange(BaseStatement* change) { positioned_.keepWaitingChange(change); }
    // The generated change that waited, dropped (stmtsetpos.cpp).
    void dropWaitingChange();
    // The current row's key records in place of the last (stmtcofc.cpp).
    void replaceKeyRecords(BaseCofC* keys);
    void startSetPosRows(std::int64_t current) { positioned_.setPosProgress.startRows(current); }
    void countSetPosRow() { positioned_.setPosProgress.countRow(); }
    void countFailedSetPosRow() { positioned_.setPosProgress.countFailedRow(); }
    void waitAtSetPosRow(SQLULEN row) { positioned_.setPosProgress.waitAtRow(row); }
    // KoCallState: a hidden statement posts as owner's call.
    void runInCallOf(const BaseStatement* owner) { call_.runInCallOf(owner->call_); }
    // KoFailoverState.  startFailover: the state it starts from, where the
    // cursor stands (noteCursor) and the text to prepare again
    // (stmtfailover.cpp).
    void startFailover(bool noteCursor);
    void startRebuild() { failover_.startRebuild(); }
    void startReplay(KoDList* history, bool keepFetchCount) { failover_.startReplay(history, keepFetchCount); }
    void beginOwnCalls() { failover_.beginOwnCalls(); }
    void endOwnCalls() { failover_.endOwnCalls(); }
    void replayFrom(KoDNode* event) { failover_.replayFrom(event); }
    void prepareAgainFrom(KoDNode* event) { failover_.prepareAgainFrom(event); }
    void rebuildAtNextCall(KoDNode* event) { failover_.rebuildAtNextCall(event); }
    void endReplay() { failover_.endReplay(); }
    void failoverFailed() { failover_.failoverFailed(); }
    void noteReplayable(bool reads) { failover_.noteReplayable(reads); }

private:
    // The steps of prepare: 0, or 1 posted.
    int compileText(BaseSqlStringW* sql);
    int keepSubmittedText(const BaseSqlStringW* sql);
    int scanPreparedText(BaseSqlStringW* sql);
    int settleForUpdate(BaseSqlStringW* sql, bool* added);
    int preparePositioned(BaseSqlStringW* sql, bool* asText);
    int keepPositionedCursorName(const BaseSqlStringW* sql);
    bool positionedOnServer(BaseSqlStringW* sql, BaseStatement* cursor);
    int compilePrepared(BaseSqlStringW* sql, bool addedForUpdate);
    int keepFinalText(const BaseSqlStringW* sql);
    bool keepTextToRead(const BaseSqlStringW& sql);
    void describeBookmarkColumn();
    int checkParamPresence();
    // The entry points from their preparation on (stmtexec.cpp); directText
    // is SQLExecDirectW's text (units long), null for SQLExecute.
    SQLRETURN finishExecution(const KoWChar* directText, std::int64_t units);
    int continueExecution(bool direct, SQLRETURN* rc);
    SQLRETURN prepareDirect(const KoWChar* text, std::int64_t units, bool resuming);
    SQLRETURN executeAfterPrepare(const KoWChar* directText, std::int64_t units);
    SQLRETURN suspendExecution(KoSize code, const KoWChar* directText, std::int64_t units);
    int rePrepareForExecute(bool resuming);
    SQLRETURN afterRePrepare(int failed);
    int describeColumnSize(BaseIRDRecord* record, SQLSMALLINT* type, SQLULEN* size);
    // Type name, local type name, literal prefix or suffix of a column (by
    // the SQLColAttributeW field) from its type information, null when
    // unknown; scratch (KO_LOCAL_TYPE_NAME_UNITS + 1 units) holds a text
    // read from the resources.
    const KoWChar* columnTypeText(BaseIRDRecord* record, SQLUSMALLINT field, KoWChar* scratch);
    // The column lookup of SQLDescribeColW and SQLColAttributeW: the result
    // described, *visible its visible column count, and unless countOnly the
    // IRD record of column into *record.  0, or 1 with 07005 (no result
    // columns), 07009 (no such column) or the describe's error posted.
    int describedColumn(SQLUSMALLINT column, bool countOnly, SQLSMALLINT* visible, BaseIRDRecord** record);
    // SQLColAttributeW's answer for a text field of the record of column:
    // *text (null reads as empty; invented and typeText are scratch for a
    // made-up name and a type text); false when field is no text field.
    bool colAttributeText(BaseIRDRecord* record, SQLUSMALLINT column, SQLUSMALLINT field, KoWChar* invented,
                          KoWChar* typeText, const KoWChar** text);
    // Its answer for a numeric field into *number; false for a field it
    // does not answer (the driver-defined ones beyond).
    bool colAttributeNumber(BaseIRDRecord* record, SQLUSMALLINT column, SQLUSMALLINT field, SQLLEN* number);

    // The entrance's per-thread step: 0, or 1 with the error posted.
    int registerThread();
    // standardExit's work for the call fid, inline (stmtcall.h).
    SQLRETURN exitCall(SQLRETURN rc, unsigned short fid);
    // standardEntrance's work, inline (stmtcall.h).
    int enterCall(unsigned short functionId);

    // The lock the entrance took, given back by the exit.
    KoHandleHold entranceHold_;

    // The steps of failoverIfNeeded, under the failover lock.  Whether this
    // call's loss is the failover's to handle at all.
    bool failoverStepApplies(BaseStubConnection* handle);
    // Ends a complete earlier move on the connection the call lost.
    void endCompletedMove(const BaseConnection* callConnection, const BaseStubConnection* handle);
    // By the step another failover left: moved with the cursor left to the
    // next call, that failover failed, the result lost.
    int exitMovedWithCursor(SQLRETURN* rc);
    int exitFailedMeanwhile(SQLRETURN* rc, SQLRETURN failedRc);
    int exitResultLost(SQLRETURN* rc);
    // No move yet: the failover this call runs.
    int exitWithOwnFailover(SQLRETURN* rc, unsigned short functionId, BaseStubConnection* handle,
                            SQLRETURN failedRc);
    // Moved (by this call's failover or another's): repeated, or reported.
    int exitAfterMove(SQLRETURN* rc, unsigned short functionId, SQLRETURN failedRc);
    int exitToRepeat(unsigned short functionId);

public:
    // ---- failover (stmtfailover.cpp) ----
    // Records a state change in the connection's history (one event per
    // state; a lower state drops those of higher states and the row events).
    void setStateNXAF(std::int32_t newState);
    // A call the driver makes on its own statement (a failover's rebuild):
    // the operation op, under the locks its caller holds, with the records
    // a call keeps (its list cleared, its result read from the list, a new
    // state recorded in the history).
    template <typename Op>
    SQLRETURN ownCall(unsigned short functionId, Op op);
    // The entrance's part once the list is current: due warnings and errors;
    // 0 go on, 1 refuse the call.
    int failoverEntrance(unsigned short functionId);
    // Takes the statement's lock into entrance.
    void moveLeftBehind(KoHandleHold* entrance);
    // A positioned change's cursor that a failover left to rebuild at its
    // next call is rebuilt by the change's call, as that call would.
    void rebuildNamedCursor(BaseStatement* cursor);
    // The step of the entrance that a failover under way, or a connection
    // that fails over, has work in (stmtcall.h).  0 go on, 1 refuse the call.
    int enterFailover(unsigned short functionId);
    // Whether the call that ends with rc met the lost link: a failure with
    // the link's record, or a rowset cut short by it.  Read by the exit
    // while it holds the call's lock: the replay of a failover on another
    // thread makes calls of its own on the statement, which clear its list.
    bool callLostLink(SQLRETURN rc, unsigned short functionId);
    // The exit's part, under the call's lock, for a call that met the lost
    // link (callLostLink): 1 when the call is to be repeated; may set *rc.
    // handle: the connection handle, and callConnection: the connection the
    // call ran on, both read before a wait for the failover lock could give
    // the call's lock back (callConnection is only compared).
    int failoverIfNeeded(SQLRETURN* rc, unsigned short functionId, BaseStubConnection* handle,
                         const BaseConnection* callConnection);
    // The rebuild the failover left for the statement's next call, made
    // before the call goes on (stmtcall.h).
    void rebuildIfDue(unsigned short functionId);
    // Rebuilds the statement on its (new) connection up to targetState (1
    // prepared, 5 executed, 6 open and repositioned); 0, or 1.
    int stmtFailoverCommon(BaseConnection* target, KoDList* history, std::int32_t targetState);
    int stmtFailoverLazy();
    int NXAFReposition();
    // The repositioning past rows an overflowed row check store no longer
    // holds: the statement's mismatch (40003, 6189), its result given up; 1.
    int endUncheckedReposition();
    // The repositioning that cannot put back the rowset the application
    // holds: the result is lost (40001 at the call), the statement left
    // prepared or allocated; 1.
    int endLostReposition();
    // The failover reported on the next piece of a column whose read in
    // pieces a rebuild cut (40001, as for a lost result).
    void postPieceLost();
    // The record of the result a failover lost (resultLost), posted again
    // by SQLMoreResults until the cursor is closed.
    void postResultLost();
    // The application closes the cursor: a lost result is told no more,
    // and a cursor left to the next call is given up, the settings made
    // after it opened made now (a document persisted from it is not
    // written again).
    void closeOwedCursor();
    int NXAFCleanupStmt();
    // Fills the IPD's parameter-status array from row ipdStatusSave through
    // paramRowsProcessed with value (with zeros when kind is 0), within the
    // parameter-set size; nothing without an array.
    void setIPDArrayStatus(int kind, SQLUSMALLINT value);
    // Hash of the current row; 0, or 1 with *hash -1.
    int calcRowHash(std::int64_t* hash);
    // The fetch's record of row i of the rowset (hash, counts, row event).
    int recordFetchedRow(SQLULEN i);
    // The fetch's record of a row that met the lost connection (hash -2,
    // which any row matches when the cursor is repositioned).
    void recordLostRow();
    // The parameter values of the last execution, kept for a re-run after
    // a failover (stmtexec.cpp): a descriptor of private copies (a single
    // parameter set; none for arrays or data at execution).  0, or 1 with
    // the memory error posted.
    int cacheExecuteValues();
    void dropCachedExecuteValues();
    // Executes with the kept values in place of the application's buffers;
    // useOrigVals puts the application's back.
    void useCachedExecuteVals();
    void useOrigVals();
    // A record from mark on holds the lost connection (08S01), warnings too.
    bool lostLinkSince(KoSize mark);
    // Frees what failover keeps (destruction).
    void releaseFailoverRecords();

private:
    // The lasting state: read by anyone through the accessors above,
    // written by the statement's own operations and its engines below.
    KoCursorState& writeCursor() { return cursor_; }
    KoExecRun& writeExecRun() { return run_; }
    KoPrepFindings& writePrepFindings() { return prep_; }
    KoPositionedState& writePositioned() { return positioned_; }
    KoCallState& writeCall() { return call_; }
    KoStmtNames& writeNames() { return names_; }
    KoFailoverState& writeFailover() { return failover_; }
    // The fetch engine holds the cursor state and the execute engine the
    // execution's, each its own struct (writeCursor, writeExecRun only).
    // The tests' scenario builders (tests/odbc/stmt/scenarios.h) set up the
    // states they start from.
    friend class FetchEngine;
    friend class ExecuteEngine;
    friend struct StmtScenario;
    KoFailoverState failover_;
    KoStmtNames names_;
    KoCallState call_;
    KoPositionedState positioned_;
    KoPrepFindings prep_;
    KoExecRun run_;
    KoCursorState cursor_;
    std::int64_t ownWidePage_ = 0;
    const std::int64_t* widePageAt_ = nullptr;  // &ownWidePage_ or the connection's page
};

// For its lifetime the statement's wide text is in page (0: the
// connection's); the statement's page before comes back at its end.  A
// step that reads wide text for itself switches its own statement, never
// the connection, whose other statements may be running.
class StatementWidePage {
public:
    StatementWidePage(BaseStatement* s, std::int64_t page) : s_(s), saved_(s->ownWidePage()) { s->setOwnWidePage(page); }
    ~StatementWidePage() { s_->setOwnWidePage(saved_); }
    StatementWidePage(const StatementWidePage&) = delete;
    StatementWidePage& operator=(const StatementWidePage&) = delete;

private:
    BaseStatement* s_;
    std::int64_t saved_;
};

// The application's drop of a statement, counted from its entry point on
// the statement's gate and on its connection as a call is, so that a
// disconnect meanwhile is refused, and a disconnect that shut the gate
// first leaves the drop out (not admitted: the statement is going).  While
// it lives, the drop of that statement on this thread closes the gate
// around its own count (ownCalls), and a statement deleted meanwhile
// (deleted, by its destructor) is not left again.
class KoCountedDrop {
public:
    explicit KoCountedDrop(BaseStatement* statement);
    ~KoCountedDrop();
    KoCountedDrop(const KoCountedDrop&) = delete;
    KoCountedDrop& operator=(const KoCountedDrop&) = delete;
    bool admitted() const { return statement_ != nullptr; }
    // The calls on the statement's gate that are this thread's drop of it: 0 or 1.
    static std::uint32_t ownCalls(const BaseStatement* statement);
    // The statement is deleted, and its gate with it.
    static void deleted(const BaseStatement* statement);

private:
    BaseStatement* statement_;
    BaseConnection* connection_;
    KoCountedDrop* outer_;
};


// For its lifetime a statement step reads and changes the connection's
// transaction state (autocommit, the open transaction, the written mark)
// and its statement list under the connection's call lock: a THREADSAFE
// statement's call holds only its own lock, the other modes' calls hold the
// connection's already.
class KoConnectionStep {
public:
    explicit KoConnectionStep(BaseStatement* s) : calls_(s->ownLockOnly ? s->connection : nullptr) {}
    KoConnectionStep(const KoConnectionStep&) = delete;
    KoConnectionStep& operator=(const KoConnectionStep&) = delete;

private:
    KoCallLockGuard calls_;
};

// The lock a statement's calls take, for a scope outside its calls: a read
// of its records (the diagnostic functions, the pooled retry) or a cancel
// acting as a call of its own.  The rank check names the guard's site.
class KoStatementCallGuard {
public:
    explicit KoStatementCallGuard(BaseStatement* s, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : hold_(s->callLockOn(s->getConnection()), file, line)
    {
    }
    KoStatementCallGuard(const KoStatementCallGuard&) = delete;
    KoStatementCallGuard& operator=(const KoStatementCallGuard&) = delete;

private:
    KoHandleHold hold_;
};
