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
#include "core/kolock.h"

// ODBC statement states (S1 .. S12 less one).
enum KoStatementState : std::int32_t {
    KO_STMT_ALLOCATED = 0,
    KO_STMT_PREPARED = 1,      // prepared, no result set
    KO_STMT_PREPARED_RS = 2,   // prepared, a result set will come
    KO_STMT_EXECUTED = 3,      // executed, no result set
    KO_STMT_CURSOR = 4,        // cursor open, not positioned
    KO_STMT_FETCHED = 5,       // cursor positioned by SQLFetch/SQLFetchScroll
    KO_STMT_EXT_FETCHED = 6,   // positioned by SQLExtendedFetch
    KO_STMT_NEED_DATA = 7,
    KO_STMT_NEED_PUT = 8,
    KO_STMT_PUT_DATA = 9,
    KO_STMT_EXECUTING = 10,
    KO_STMT_CANCELLED = 11
};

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

private:
    KoCriticalSection* lockedByEntrance_ = nullptr;
};

