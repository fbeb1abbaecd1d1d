// Statement and descriptor objects behind ODBC statement and descriptor
// handles: kept in their connection's lists, each with its own diagnostics.
// The ODBC operations answer "not supported" until the statement layer
// fills them in.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>

#include "core/koobject.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/handletag.h"
#include "odbc/diag/baseerr.h"
#include "odbc/stmt/basedesc.h"
#include "odbc/stmt/stmtoptions.h"
#include "odbc/stmt/stmtexec.h"
#include "core/kolock.h"
#include "odbc/sqltext/sqlstr.h"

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

class BaseEscapeConnection;

class BaseStatement : public KoNode {
public:
    explicit BaseStatement(BaseConnection* connection);
    ~BaseStatement() override;

    // Completes a new statement; 0, or non-zero with a record posted.
    virtual int initialize();

    virtual SQLRETURN SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                 SQLLEN* indicator);
    virtual SQLRETURN SQLBindParameter(SQLUSMALLINT parameter, SQLSMALLINT ioType, SQLSMALLINT cType,
                                       SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value,
                                       SQLLEN bufferLength, SQLLEN* indicator);
    virtual SQLRETURN SQLBulkOperations(SQLSMALLINT operation);
    virtual SQLRETURN SQLCancel();
    virtual SQLRETURN SQLCloseCursor();
    virtual SQLRETURN SQLColAttributeW(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charAttr,
                                       SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numAttr);
    virtual SQLRETURN SQLColumnPrivilegesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                           SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    virtual SQLRETURN SQLColumnsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                  SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    virtual SQLRETURN SQLDescribeColW(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                      SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                                      SQLSMALLINT* digits, SQLSMALLINT* nullable);
    // Always given four valid output pointers.
    virtual SQLRETURN SQLDescribeParam(SQLUSMALLINT parameter, SQLSMALLINT* dataType, SQLULEN* size,
                                       SQLSMALLINT* digits, SQLSMALLINT* nullable);
    virtual SQLRETURN SQLExecDirectW(SQLWCHAR* text, SQLINTEGER length);
    virtual SQLRETURN SQLExecute();
    virtual SQLRETURN SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                       SQLUSMALLINT* rowStatus);
    virtual SQLRETURN SQLFetch();
    virtual SQLRETURN SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset);
    virtual SQLRETURN SQLForeignKeysW(SQLWCHAR* pkCatalog, SQLSMALLINT l1, SQLWCHAR* pkSchema, SQLSMALLINT l2,
                                      SQLWCHAR* pkTable, SQLSMALLINT l3, SQLWCHAR* fkCatalog, SQLSMALLINT l4,
                                      SQLWCHAR* fkSchema, SQLSMALLINT l5, SQLWCHAR* fkTable, SQLSMALLINT l6);
    // Option SQL_DROP destroys the statement.
    virtual SQLRETURN SQLFreeStmt(SQLUSMALLINT option);
    virtual SQLRETURN SQLGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);
    virtual SQLRETURN SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                 SQLLEN* indicator);
    virtual SQLRETURN SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                      SQLINTEGER* stringLength);
    virtual SQLRETURN SQLGetTypeInfo(SQLSMALLINT dataType);
    virtual SQLRETURN SQLMoreResults();
    virtual SQLRETURN SQLNumParams(SQLSMALLINT* count);
    virtual SQLRETURN SQLNumResultCols(SQLSMALLINT* count);
    virtual SQLRETURN SQLParamData(SQLPOINTER* value);
    virtual SQLRETURN SQLPrepareW(SQLWCHAR* text, SQLINTEGER length);
    virtual SQLRETURN SQLPrimaryKeysW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                      SQLWCHAR* table, SQLSMALLINT l3);
    virtual SQLRETURN SQLProcedureColumnsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                           SQLWCHAR* procedure, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    virtual SQLRETURN SQLProceduresW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                     SQLWCHAR* procedure, SQLSMALLINT l3);
    virtual SQLRETURN SQLPutData(SQLPOINTER data, SQLLEN length);
    virtual SQLRETURN SQLRowCount(SQLLEN* count);
    virtual SQLRETURN SQLSetCursorNameW(SQLWCHAR* name, SQLSMALLINT length);
    virtual SQLRETURN SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
    virtual SQLRETURN SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize);
    virtual SQLRETURN SQLSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    virtual SQLRETURN SQLSpecialColumnsW(SQLUSMALLINT type, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                         SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT scope,
                                         SQLUSMALLINT nullable);
    virtual SQLRETURN SQLStatisticsW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                     SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT unique, SQLUSMALLINT reserved);
    virtual SQLRETURN SQLTablePrivilegesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                          SQLWCHAR* table, SQLSMALLINT l3);
    virtual SQLRETURN SQLTablesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                 SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* type, SQLSMALLINT l4);

    // 0: go on; non-zero: refused with a record.  The exit is called in every case.
    int standardEntrance(unsigned short functionId);
    SQLRETURN standardExit(SQLRETURN rc);
    // Posts IM001 for an operation the statement layer does not offer yet.
    SQLRETURN notAvailable(unsigned short functionId);

    BaseConnection* getConnection() const { return connection; }
    BaseErrorList* getDiagnostics() { return errorList; }

    // Hook: the number of result columns, describing the result into the
    // IRD when needed.  Output: *count.  May post any error of the
    // description; 0, or 1 with a record posted.  Leaves the state as it was.
    virtual int getNumResultCols(SQLSMALLINT* count);
    // Hook: a descriptor field of a result column that the IRD does not know
    // (driver-defined).  Output into value (text in bytes, UTF-16).  The base
    // posts HY091 and returns 1.  Leaves the state as it was.
    virtual int nonStdColAttributes(SQLSMALLINT column, SQLSMALLINT field, SQLPOINTER value,
                                    SQLINTEGER bufferLength, SQLINTEGER* stringLength);
    // Hook: forget the parameter bindings kept by the service (flag 1 from
    // SQL_RESET_PARAMS).  0, or 1 with a record posted; the state is kept.
    virtual int unbindParams(int flag);
    // Hook: close the result on the service side, keeping the preparation.
    // 0, or 1 with a record posted; the framework then sets state 1.
    virtual int setToPreparedState();
    // Hook: drop the result and the preparation on the service side
    // (dropping: the statement is about to be destroyed).  0, or 1 with a
    // record posted; the framework sets state 0 in both cases.
    virtual int setToAllocatedState(int dropping);

    // Close keeping the preparation (state 1); 0 or 1.
    int resetToPrepared();
    // Back to state 0; 0 or 1 (state 0 and no preparation in both cases).
    int resetToAllocated(int dropping, int unbindFlag);
    // Releases the column bindings (SQL_UNBIND).
    void unbindColumns();
    // Clears the parameter bindings (SQL_RESET_PARAMS); 0 or 1.
    int resetParams();

    // Hook: whether the connection supports a statement attribute; a
    // non-zero *maximum caps its value.  Posts nothing; the state is kept.
    virtual bool getStmtCanDo(SQLINTEGER attribute, SQLULEN* maximum);
    // Hook: SQL_SCROLL_OPTIONS and SQL_SCROLL_CONCURRENCY of the connection.
    virtual SQLUINTEGER getScrollOptions() { return SQL_SO_FORWARD_ONLY | SQL_SO_STATIC; }
    virtual SQLUINTEGER getScrollConcurrency() { return SQL_SCCO_READ_ONLY; }
    // Hook: whether the current cursor type can give bookmarks.
    virtual bool cursorHasBookmarks() { return false; }
    // Hook: rows of the current result set (attribute 1047).  0, or 1 with
    // a record posted; the base refuses outside an open result (24000).
    virtual int getNumRowsCached(SQLULEN* rows);
    // Checks, substitutes (01S02) and stores one standard attribute; 0 or 1.
    virtual int setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length);
    // Answers one standard attribute into value (SQLULEN or a pointer); 0 or 1.
    virtual int getStmtOption(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                              SQLINTEGER* stringLength);

    // An explicit descriptor is going away: use the implicit one instead.
    void descriptorFreed(BaseDescriptor* descriptor);


    std::uint64_t handleTag = KO_TAG_STMT;
    BaseConnection* connection;
    BaseErrorList diagnostics;
    BaseErrorList* errorList;
    std::int32_t state = KO_STMT_ALLOCATED;
    KoCriticalSection statementLock;  // threading mode THREADSAFE

    BaseAXD* ard = nullptr;  // in use: the implicit one or an explicit one
    BaseAXD* apd = nullptr;
    BaseIRD* ird = nullptr;
    BaseIPD* ipd = nullptr;
    BaseIPD* describeIpd = nullptr;  // parameter descriptions
    BaseAXD* implicitArd = nullptr;
    BaseAXD* implicitApd = nullptr;
    std::uint32_t bindFlags = 0;  // bit 1: column bindings changed
    std::int32_t execKind = 0;    // 1: prepared, executed through SQLExecute
    BaseStmtOptions options;
    SQLLEN attr1061 = 0;
    SQLLEN attr1062 = 0;
    SQLLEN attr1063 = 0;
    SQLLEN attr1064 = 0;

    // ---- prepare, execute, results and cursor names ----

    // Hook: compiles the final UTF-16 text of a prepare.  May set the result
    // description (describeFlags KO_DESCR_DESCRIBED, IRD records).  0, or 1
    // with a record posted; the base posts HY000 and fails.
    virtual int prepareCompileW(BaseSqlStringW* sql);
    // Hook: runs the prepared statement with the parameters bound so far,
    // describing its first result.  0, or 1 with a record posted; the base
    // posts HY000 and fails.
    virtual int executePreparedStmt();
    // Hook: moves to the next result; *noMore 1 when there is none.  0, or 1
    // with a record posted.  The base: *noMore 1, 0.
    virtual int moreResults(unsigned short* noMore);
    // Hook: the affected-row count of the current result, -1 unknown.  0, or
    // 1 with a record posted.  The base: -1, 0.
    virtual int rowCount(SQLLEN* count);
    // Hook: describes the result into the IRD (numResultCols, describeFlags
    // KO_DESCR_DESCRIBED).  0, or 1 with a record posted.  The base gives a
    // positioned statement no columns and takes the IRD as it stands.
    virtual int calcNumResultCols();
    // Hook: hands parameter number's value to the service; chunkType 0 one
    // value, 5 the whole array.  0, or 1 with a record posted; the base posts
    // HY000 and fails.
    virtual int bindParam(unsigned short number, SQLPOINTER data, SQLLEN length, int chunkType);
    // Hook: the parameter-array mode (KO_PARAMS_*); KO_PARAMS_FAILED with a
    // record posted.  The base: KO_PARAMS_PER_SET.
    virtual int determineParamArray();
    // Hook: the number of parameter sets the service will see after ignored
    // sets were left out.  0, or 1 with a record posted.  The base: 0.
    virtual int setParameterArraySize(SQLULEN sets);
    // Hook: an information value of the connection (SQL_CURSOR_COMMIT_BEHAVIOR,
    // SQL_PARAM_ARRAY_SELECTS, SQL_MAX_CURSOR_NAME_LEN).  0, or 1 with a
    // record posted.  The base asks the connection (getInfo).
    virtual int getConnectionInfo(SQLUSMALLINT infoType, SQLULEN* value);
    // Hook: the escape expander of the connection, null for none (markers
    // are then counted by the scan alone).  The base: the connection itself
    // when it is one.
    virtual BaseEscapeConnection* escapeConnection();
    // Hook: spools the rows of a static cursor the driver emulates.  0, or 1
    // with a record posted.  The base: nothing to do, 0.
    virtual int cacheStaticRows();

    // The prepare pipeline over sql; 0, or 1 with the records posted (the
    // statement back in state 0 when the failure came after the escapes).
    int prepare(BaseSqlStringW* sql);
    // Binds and runs every parameter set.  startParam 0 for a new execution,
    // else the parameter after which binding goes on; *needData 1 when the
    // statement waits for data at execution; *rowsAffected (may be null) 1
    // when some execution changed rows.  0, or 1 with the records posted.
    virtual int execute(unsigned short startParam, unsigned short* needData, unsigned short* rowsAffected);
    // State 5 or 6 after an execution or a further result.
    void executeFinalize();
    // Precision and scale of the described columns by their SQL type.
    void calcPrecisionAndScale();
    // The statement gets a generated cursor name; 0, or 1 (memory error).
    int genDfltCursorName();
    // The read-only downgrade after an execution (warning 01S02); always 0.
    int changeCursorConcurrency();
    // The statement of the connection whose cursor is named name (case-
    // insensitive over units), or null.
    BaseStatement* findStmtByCursorName(const KoWChar* name, long units);
    // Output-parameter checks after an execution; 0, or 1 with 22002 posted.
    int completeOutputParams();
    void discardSavedSql();
    // What a reset to state 0 drops of prepare and execute: the saved and
    // kept texts, the scan's findings, the result description.
    void forgetPreparation();

    KoExecCaps execCaps;
    KoWChar* cursorName = nullptr;
    KoWChar* savedSql1 = nullptr;
    std::int64_t savedSql2 = 0;
    BaseSqlStringW* keptSql = nullptr;
    std::int32_t sqlVerb = 0;
    std::int32_t sqlNoun = 0;
    std::int32_t sqlPositioned = 0;
    std::int32_t sqlGroupBy = 0;
    std::int32_t sqlUnion = 0;
    std::int32_t sqlIntersect = 0;
    std::int32_t sqlHaving = 0;
    std::int32_t sqlFromComma = 0;
    std::uint64_t sqlSelectListMarkers = 0;
    std::uint32_t sqlCall = 0;
    std::uint16_t numParams = 0;
    std::uint16_t numResultCols = 0;
    std::uint16_t hiddenColumns = 0;
    std::uint8_t describeFlags = KO_DESCR_COUNTS_ROWS;
    std::uint8_t execFlags = 0;
    std::int64_t affectedRowCount = 0;
    std::int32_t rowCountValid = 0;
    std::int64_t paramRowsProcessed = 0;
    std::int64_t currentParamRow = 0;
    std::uint16_t dataAtExecParam = 0;
    std::uint16_t describeParamDone = 0;
    BaseStatement* cofcStmt = nullptr;

private:
    int compileText(BaseSqlStringW* sql);
    int bindOneSet(unsigned short startParam, int bump, SQLULEN setIndex, unsigned short* needData);
    int bindWholeArray(SQLULEN sets, unsigned short* needData, int* fellBack);
    int checkRedefinition(unsigned short p, BaseIPDRecord* record);
    void spreadStatuses(SQLULEN sets, const unsigned char* ignored, SQLULEN executed, int failed);
    SQLRETURN executeEntry(unsigned short functionId);
    int describeColumnSize(BaseIRDRecord* record, SQLSMALLINT* type, SQLULEN* size);
    // Type name, local type name, literal prefix or suffix of a column (by
    // the SQLColAttributeW field), null when its type information is unknown.
    const KoWChar* columnTypeText(BaseIRDRecord* record, SQLUSMALLINT field);
    int paramRedefinitionSaved_ = 0;

    KoCriticalSection* lockedByEntrance_ = nullptr;
};

