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
#include "core/kolock.h"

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

    std::uint64_t handleTag = KO_TAG_STMT;
    BaseConnection* connection;
    BaseErrorList diagnostics;
    BaseErrorList* errorList;
    std::int32_t state = 0;
    KoCriticalSection statementLock;  // threading mode THREADSAFE

private:
    KoCriticalSection* lockedByEntrance_ = nullptr;
};

enum BaseDescriptorKind { KO_DESC_IMPLICIT = 1, KO_DESC_EXPLICIT = 2 };

class BaseDescriptor : public KoNode {
public:
    BaseDescriptor(BaseConnection* connection, BaseDescriptorKind kind);
    ~BaseDescriptor() override;

    virtual SQLRETURN SQLCopyDesc(BaseDescriptor* source);
    // SQL_SUCCESS means the caller may destroy the descriptor.
    virtual SQLRETURN SQLFreeDesc();
    virtual SQLRETURN SQLGetDescFieldW(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                       SQLINTEGER bufferLength, SQLINTEGER* stringLength);
    virtual SQLRETURN SQLGetDescRecW(SQLSMALLINT record, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                     SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                     SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                     SQLSMALLINT* nullable);
    virtual SQLRETURN SQLSetDescFieldW(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                       SQLINTEGER bufferLength);
    virtual SQLRETURN SQLSetDescRec(SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                    SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                                    SQLLEN* indicator);

    int standardEntrance(unsigned short functionId);
    SQLRETURN standardExit(SQLRETURN rc);
    SQLRETURN notAvailable(unsigned short functionId);

    BaseConnection* getConnection() const { return connection; }
    BaseErrorList* getDiagnostics() { return &diagnostics; }

    std::uint64_t handleTag = KO_TAG_DESC;
    BaseConnection* connection;
    BaseErrorList diagnostics;
    BaseDescriptorKind allocationKind;

private:
    KoCriticalSection* lockedByEntrance_ = nullptr;
};

// The application descriptor that SQLAllocHandle makes on request.
class BaseAXDWR : public BaseDescriptor {
public:
    explicit BaseAXDWR(BaseConnection* owner) : BaseDescriptor(owner, KO_DESC_EXPLICIT) {}
    ~BaseAXDWR() override = default;
};
