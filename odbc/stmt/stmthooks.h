// The hooks a service statement overrides, with the framework's defaults.
//
// Every hook runs inside the statement's entrance and exit (the calling
// thread's current error list is the statement's), except where a hook says
// otherwise.  "Posts" names what a hook may leave on that list; a hook that
// returns failure has always posted.  Unless a hook says otherwise it returns
// 0 on success and 1 on failure, and leaves the statement's state as it
// found it: the framework moves the state (KoStatementState) around it.
// A default marked "BaseStatement's" runs the framework statement's own
// step; every default is written in stmthooks.cpp.  The hooks know the
// framework (framework()); the framework reaches a service only through
// its hooks pointer.
#pragma once

#include "odbc/stmt/stmtsite.h"

class BaseStatementHooks {
public:
    virtual ~BaseStatementHooks() = default;

    // ---- prepare and execute ----

    // Compiles the escape-expanded text on the service.  Must leave the
    // service's preparation and, where the service gives them at once, the
    // parameter and result descriptions (IPD, IRD).  Posts what the service
    // answers.  The framework sets state 1 on success and resets to 0 on
    // failure.  Default: posts HY000, 1.
    virtual int prepareCompileW(BaseSqlStringW* sql);
    // Executes the prepared statement with the parameters handed over by
    // bindParam, sets->count sets of them.  Must leave the result ready for
    // calcNumResultCols and fetchRow, or a row count for rowCount; an answer
    // per set goes into sets (statuses, row counts, reported), never into
    // the application's arrays.  Posts what the service answers (warnings
    // with success).  The framework then moves the statement to 5 or 6.
    // Default: posts IM001, 1 (a driver must supply it).
    virtual int executePreparedStmt(KoExecSets* sets);
    // Moves to the next result of the execution; *noMore = 1 when there is
    // none (the framework then leaves the cursor: state 5 or back to 1).
    // Default: *noMore = 1, 0.
    virtual int moreResults(unsigned short* noMore);
    // Describes the result into the IRD when needed and reports it with
    // one call, BaseStatementSite::resultDescribed (count and IRD).  Posts the describe's errors; may
    // leave the resume stack pending when the describe goes on
    // asynchronously.  BaseStatement's: a positioned statement has no
    // columns, otherwise the IRD is counted as it stands.
    virtual int calcNumResultCols();
    // Affected rows of the last execution (-1 unknown) into *count.  Posts
    // nothing on success.  Default: posts IM001, 1.
    virtual int rowCount(SQLLEN* count);
    // How a parameter array reaches the service: KO_PARAMS_PER_SET,
    // KO_PARAMS_COLLECTED or KO_PARAMS_WHOLE_ARRAY; KO_PARAMS_FAILED after
    // posting.  Default: KO_PARAMS_PER_SET.
    virtual int determineParamArray();

    // ---- parameters ----

    // Hands one parameter value to the service (KoParamValue); kind says
    // whether it is a single value or the last call of an array bound for
    // all sets.  Posts conversion and transport errors.  Default: posts
    // IM001, 1.
    virtual int bindParam(const KoParamValue& value);
    // Forgets the parameter values handed over (flag 1 from
    // SQL_RESET_PARAMS).  Keeps the state.  Default: 0.
    virtual int unbindParams(int flag);
    // Describes parameter paramNumber; each output may be null.  Posts HY000
    // (message 6480 names the parameter) when it is not described.
    // BaseStatement's: answers from the describe IPD.
    virtual int doDescrParam(SQLUSMALLINT paramNumber, SQLSMALLINT* dataType, SQLULEN* parameterSize,
                             SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable);
    // The escape expander of the text, null for none (markers are then
    // counted by the scan alone).  Posts nothing.  BaseStatement's: the
    // connection's escape writer (every connection has the framework's).
    virtual BaseEscapeConnection* escapeConnection();

    // ---- what the connection offers statements ----

    // An information value of the connection (SQL_CURSOR_COMMIT_BEHAVIOR,
    // SQL_PARAM_ARRAY_SELECTS, SQL_MAX_CURSOR_NAME_LEN).  0, or 1 with a
    // record posted.  BaseStatement's asks the connection (getInfo).
    virtual int getConnectionInfo(SQLUSMALLINT infoType, SQLULEN* value);

    // ---- fetch and get data ----

    // Decodes the next row of the result into the row values; *endOfRows =
    // 1 when there is none.  Posts decoding and transport errors, and
    // per-row warnings with success.  Leaves state 6.  Default: posts IM001, 1.
    virtual int fetchRow(unsigned short* endOfRows);
    // A column binding was validated for a fetch of one row (bindFld) or
    // the bindings went (unbindFlds, SQLBindCol with a null buffer and
    // SQL_UNBIND).  Posts what it refuses.  Defaults: 0.
    virtual int bindFld(SQLUSMALLINT column);
    virtual int unbindFlds();
    // Positions on absolute row `row` (1-based) of a scrollable result;
    // *status 3 when there is no such row (not an error).  Leaves state 6.
    // Default: posts HYC00, 1.
    virtual int fetchRandomRow(SQLLEN row, unsigned short* status, int lock);
    // Converts column `column` (1-based) of the current row to cType into
    // out, which reports truncation, NULL and lengths, with what read
    // hands in.  Posts the conversion errors and 01004.  Default: posts
    // IM001, 1.
    virtual int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead& read);
    // Prepares the streaming of a long value into sink: picks the source
    // and the converter (*converter, from read's pools), *isNull = 1 for
    // NULL.  Posts what opening the value posts.  Default: *isNull = 0,
    // posts HYC00, 1.
    virtual int getBinaryCharacterData(SQLUSMALLINT column, SQLSMALLINT cType, KoDataSink* sink, int* isNull,
                                       BaseIRDRecord* record, KoDataConverter** converter, const KoCellRead& read);
    // Whether a long value of the column read as cType may be streamed
    // through a converter (getBinaryCharacterData): 1 yes, 0 no.  Posts
    // nothing.  Default: 1.
    virtual int useConverterForColumn(SQLUSMALLINT column, SQLSMALLINT cType);
    // The current row's value of column as the fetch already holds it, for
    // the row hash of failover: *length its byte length (-1 NULL, -4
    // unknown), *bytes null when the bytes are not held (a streamed value
    // stays unread).  1 when the row holds an error in place of the value.
    // Posts nothing.  Default: -4 and no bytes, 0.
    virtual int heldColumnValue(SQLUSMALLINT column, std::int64_t* length, const void** bytes);
    // The current row's value of column as getData would convert it, for a
    // bound column whose conversion the fetch chose once: the bytes, their
    // length (SQL_NULL_DATA for NULL), internal type and the description
    // getData converts with.  1 when only getData can read the value (an
    // error or unusable value, a streamed one).  Posts nothing.  Default: 1.
    virtual int currentCellValue(SQLUSMALLINT column, KoCellValue* value);
    // The same for columns 1..count at once, into values[0..count-1]: a
    // column only getData can read gets a null desc.  A fetch asks once per
    // row.  Posts nothing.  Default: currentCellValue column by column.
    virtual void currentRowValues(SQLUSMALLINT count, KoCellValue* values);
    // A forward-only block: SQLGetData may read any row of the rowset, and
    // the driver stands on the last row it fetched.  Keeps what getData
    // needs to read the current row again as row `row` (0-based) of the
    // rowset, without converting it.  Posts why a row cannot be kept (the
    // fetch makes it an error row).  Default: keeps nothing, 0.
    virtual int keepRowsetRow(SQLULEN row);
    // Makes row `row` of the rowset, kept by keepRowsetRow, the current row
    // of getData and getBinaryCharacterData.  Posts HY109 when the driver
    // kept no such row.  Default: posts HY109, 1.
    virtual int restoreRowsetRow(SQLULEN row);
    // The kept rows are no longer wanted (a new rowset, the cursor closed);
    // the driver's current row is the last one it fetched again.  Posts
    // nothing.  Default: nothing.
    virtual void dropRowsetRows();

    // ---- positioned operations and changes of rows ----
    // SQLSetPos and SQLBulkOperations choose per operation from the cursor
    // capability set: an emulated bit (CURSOR_CAP_EMUL_*) runs generated
    // statements, a driver bit alone runs the row-change hooks below.

    // SQLSetPos after its checks: 0 the driver did it, 1 failed (posted), 2
    // the framework performs it.  Default: 2.
    virtual int setPosition(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
    // A change of the current row (update) or a new row (insert) starts;
    // the framework then hands each bound column over (updateColumn) and
    // ends with updateRow or insertRow.  deleteRow deletes the current row.
    // Post what they refuse.  Defaults: post HYC00, 1.
    virtual int prepareForUpdate();
    virtual int prepareForInsert();
    virtual int updateColumn(SQLUSMALLINT column, const KoRowValue& value);
    virtual int updateRow();
    virtual int insertRow();
    virtual int deleteRow();
    // A started change is given up (a column or the row failed).  Posts
    // nothing.  Default: nothing, 0.
    virtual int abortRowModification();
    // Releases the lock fetchRandomRow took on absolute row `row`.  Default: 0.
    virtual int unlockRandomRow(SQLLEN row);
    // The WHERE CURRENT OF clause of sql, which names cursor's cursor, made
    // into what the server runs: 0 done (the text is compiled as it now
    // stands), 1 failed (posted), 2 the framework emulates it (each
    // execution finds the cursor's current row by its key).  Default: 2.
    virtual int replaceCOfCClauseW(BaseStatementSite* cursor, BaseSqlStringW* sql);
    // The name of this statement's cursor towards the server, given the
    // application's (cursorName, null when none).  Posts nothing.
    // Default: cursorName.
    virtual const KoWChar* getDriverCursorName(const KoWChar* cursorName);

    // ---- resets, cancel, exit ----

    // Closes the result on the service, keeping the preparation.  Posts
    // what the service answers.  The framework then sets state 1.
    // Default: 0.
    virtual int setToPreparedState();
    // Drops the result and the preparation on the service (dropping: the
    // statement is about to be destroyed, nothing may be kept).  The
    // framework sets state 0 whatever it returns.  Default: 0.
    virtual int setToAllocatedState(int dropping);
    // SQLCancel of a suspended operation (need-data) on the service side.
    // Default: posts HY000, 1.
    virtual int cancelAsyncOp();
    // Asks the service to stop the call running on another thread.  Called
    // outside the statement's brackets, from the cancelling thread: posts
    // nothing and changes no state of the running call.  Default: nothing.
    virtual void cancelServerOp();
    // Work still under way on the server although no call runs (a result
    // not yet complete): SQLCancel treats it as a running call.  Called from
    // any thread; posts nothing.  Default: false.
    virtual bool hasPendingServerWork() const;
    // Called near the end of every exit, with the call's records posted;
    // may rewrite them.  Non-zero turns the call's result into SQL_ERROR.
    // Default: 0.
    virtual int driverStandardExit();
    // No failover carries the call's lost result on (the one it met found
    // no server, or the statement fails over no more): record `linkRecord`
    // of the current list is the call's record of the lost link, to which
    // the driver adds what the loss cut, as it does at once with failover
    // off.  Posts nothing else.  Default: nothing.
    virtual void resultLostForGood(KoSize linkRecord);

    // ---- catalog requests ----
    // Each asks the service for the rows of one catalog function whose
    // arguments the framework has stored (catalogArgs); the answer's head is
    // read and its rows wait for fetchRow.  The framework builds the result
    // description and leaves state 6 on success.  Posts what the service
    // answers.  Defaults: post HYC00, 1, except where noted.

    virtual int executeColumns();
    // *noRows = 1: no request made, the framework builds the rows itself.
    // Default: *noRows = 1, 0.
    virtual int executeSpecial(unsigned short* noRows);
    // internal: asked by the driver itself (the positioned changes' key).
    virtual int executeStatistics(int internal);
    // types: the table types asked for, null for all.  Default: posts HY000, 1.
    virtual int executeTablesW(const KoWChar* types);
    virtual int executeColPriv();
    virtual int executeForeign();
    virtual int executePrimary();
    virtual int executeProcCols();
    virtual int executeProcedures();
    virtual int executeTablePriv();
    // SQLGetTypeInfo without a type table: the driver's rows for dataType
    // (0 all), read by fetchRow in the columns of SQLGetTypeInfo.
    virtual int getTypeInfo(SQLSMALLINT dataType);
    // The driver's extra result columns of a catalog function: count first,
    // then their numbers; null for none.  Posts nothing.  Default: null.
    virtual const std::uint16_t* getCatalogExtendedColumns(DataDictionaryType kind);
    // The connection's type table for SQLGetTypeInfo: its size (0: none)
    // and entry index with borrowed texts.  Posts nothing.  Default: no table.
    virtual KoSize typeTableSize();
    virtual void typeTableEntry(KoSize index, BaseTypeInfoW* entry);

    // ---- bulk export and validation ----

    // The type code a bulk description gives the column: the integer types
    // split by signedness (INTEGER -16/-18, SMALLINT -15/-17, TINYINT
    // -26/-28, BIGINT -25/-27); others keep their SQL type.  Posts nothing.
    virtual SQLSMALLINT mapDataType(const BaseIRDRecord* record);
    // The code page of a character column's LOB files when the column's page
    // differs from the export's and the character threshold is not negative.
    // widePage: the connection's wide-character code page.  Default:
    // threshold 0: the column's page when it is UTF-8, widePage when it is a
    // UTF-16 page or its characters take more than one byte at least, else
    // the column's page; any other threshold: for a UTF-16 or UTF-8 export,
    // the export's page when the column's characters take more than one byte
    // at least, else the column's; for any other export, the export's.
    // Posts nothing.
    virtual long determineExtFileCodePage(long exportPage, long columnPage, std::int64_t threshold,
                                          const BaseIRDRecord* record, long widePage);
    // The number of rows of parameters the bulk load sends at once.
    // Default: does nothing, 0.
    virtual int setParameterArraySize(SQLULEN rows);
    // One validation message into the log buffer (8-bit log8 or UTF-16
    // log, logSize units); *count + 1 when written.  The framework's: the
    // message text filled from the column's table and file descriptions.
    virtual int addMessage(unsigned char* log8, KoWChar* log, long logSize, long* count, unsigned short message,
                           const BaseIRDRecord* record, const BulkLoadColumn* column, unsigned long value);
    // Compares result column `column` with its file description, writing a
    // message per difference; *status non-zero for a type the bulk load
    // cannot take.  The framework's.
    virtual int validateColumnFromFile(unsigned short column, const BulkLoadColumn* description,
                                       unsigned char* log8, KoWChar* log, long logSize, long* count,
                                       unsigned short* status);
    // Whether the parameter needs its full size before its value is sent.
    // Posts nothing.  Default: 1.
    virtual int paramNeedsRequiredSize(BaseIPDRecord* record, ParamBindChunkType kind);
    // Whether the bulk load's describe of its table ("SELECT * FROM")
    // needs a full prepare rather than the compile step alone; non-zero
    // asks for it.  Default: 0.
    virtual int BulkDoFullPrepareForSelect();

    // ---- the framework's replaceable steps ----
    // A default marked "the framework's" is the statement's own step: it
    // runs BaseStatement's version (named "base" before the hook's name,
    // baseExecute for execute, baseColumnsInternalW for SQLColumnsInternalW)
    // on the statement these hooks serve, so an override may do its part
    // and call the default for the rest.

    // Completes a new statement: the descriptors (allocIPD, allocIRD) and
    // the connection's statement attributes.  0, or 1 posted (the caller
    // destroys the statement).  The framework's.
    virtual int initialize();
    // The statement's descriptors of each kind, owned by the statement: a
    // driver brings its own descriptor and record classes here.  0, or 1
    // with the memory error posted and *out untouched.  The framework's:
    // BaseIRDWR, BaseIPDWR, BaseCofC.
    virtual int allocIRD(BaseIRD** out);
    virtual int allocIPD(BaseIPD** out);
    virtual int allocCofC(BaseCofC** out);
    // Called at the end of every entrance, with the call's error list
    // installed; non-zero refuses the call (posted).  Default: 0.
    virtual int driverStandardEntrance();
    // SQLCancel as a whole, from any thread: the framework's decides
    // between a running call (cancelServerOp) and an idle statement.
    // Returns the call's result.
    virtual SQLRETURN SQLCancel();
    // The ODBC statement functions as a whole, one per exported function,
    // which calls it through hooks.  Unlike the other hooks they run outside
    // the entrance: the framework's is the statement's operation named
    // with "odbc" for "SQL" (BaseStatement::odbcFetch: entrance, work,
    // exit), so an override stands for the whole call and may run the
    // default for the rest.  SQLFreeStmt with SQL_DROP destroys
    // the statement and these hooks with it.
    virtual SQLRETURN SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                 SQLLEN* indicator);
    virtual SQLRETURN SQLBindParameter(SQLUSMALLINT parameter, SQLSMALLINT ioType, SQLSMALLINT cType,
                                       SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value,
                                       SQLLEN bufferLength, SQLLEN* indicator);
    virtual SQLRETURN SQLBulkOperations(SQLSMALLINT operation);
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
    virtual SQLRETURN SQLDescribeParam(SQLUSMALLINT parameter, SQLSMALLINT* dataType, SQLULEN* size,
                                       SQLSMALLINT* digits, SQLSMALLINT* nullable);
    virtual SQLRETURN SQLExecDirectW(SQLWCHAR* text, SQLINTEGER length);
    virtual SQLRETURN SQLExecute();
    virtual SQLRETURN SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                       SQLUSMALLINT* rowStatus);
    virtual SQLRETURN SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset);
    virtual SQLRETURN SQLFetch();
    virtual SQLRETURN SQLForeignKeysW(SQLWCHAR* pkCatalog, SQLSMALLINT l1, SQLWCHAR* pkSchema, SQLSMALLINT l2,
                                      SQLWCHAR* pkTable, SQLSMALLINT l3, SQLWCHAR* fkCatalog, SQLSMALLINT l4,
                                      SQLWCHAR* fkSchema, SQLSMALLINT l5, SQLWCHAR* fkTable, SQLSMALLINT l6);
    virtual SQLRETURN SQLFreeStmt(SQLUSMALLINT option);
    virtual SQLRETURN SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                 SQLLEN* indicator);
    virtual SQLRETURN SQLGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);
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
    virtual SQLRETURN SQLTablesW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2, SQLWCHAR* table,
                                 SQLSMALLINT l3, SQLWCHAR* type, SQLSMALLINT l4);
    // Failover moved the statement to newConnection.  Default: 0.
    virtual int changeOwnerCon(BaseConnection* newConnection);
    // The execution engine of SQLExecute, SQLExecDirectW and SQLParamData:
    // binds the parameter sets from startParam on, calls
    // executePreparedStmt, collects counts and statuses; *needData 1 when
    // data at execution stops it (state 2), else state 5 or 6.  rowsAffected
    // may be null.  0, or 1 posted.  The framework's.
    virtual int execute(SQLUSMALLINT startParam, unsigned short* needData, unsigned short* rowsAffected);
    // Standard statement attributes: answers one into value (an SQLULEN or
    // a pointer), and checks, substitutes (01S02) and stores one.  0, or 1
    // posted.  The framework's.
    virtual int getStmtOption(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                              SQLINTEGER* stringLength);
    virtual int setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length);
    // SQLSetScrollOptions' work: cursor type, concurrency, keyset and
    // rowset size.  0, or 1 posted.  The framework's.
    virtual int setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize);
    // Rows of a scrollable result (attribute 1047 when not cached).  0, or
    // 1 posted.  The framework's: probes with fetchRandomRow.
    virtual int getNumRows(SQLULEN* count);
    // The 8-bit forms of prepareCompileW and executeTablesW, for a driver
    // that works in its 8-bit code page.  Defaults: post HY000, 1.
    virtual int prepareCompile(BaseSqlString* sql);
    virtual int executeTables(const unsigned char* types);
    // Called before an extended fetch moves the cursor.  Default: 0.
    virtual int extendedFetch(SQLUSMALLINT orientation, SQLLEN offset);
    // A field of a result column that the IRD does not know (a driver-
    // defined SQLColAttribute or SQLGetDescField field) into value (text in
    // bytes, UTF-16).  Default: posts HY091, 1.
    virtual int nonStdColAttributes(SQLSMALLINT column, SQLSMALLINT field, SQLPOINTER value,
                                    SQLINTEGER bufferLength, SQLINTEGER* stringLength);
    // Literal substitution of parameter values into the text: the NULL
    // literal of a type (default "NULL"), and a character value written as
    // a literal, quoted and with the quote doubled (writeTextParam), or
    // taken as it stands (copyTextParam).  The last two: 0, or 1 posted;
    // the framework's.
    virtual const KoWChar* getNullLiteral(SQLSMALLINT sqlType);
    virtual int writeTextParam(SQLSMALLINT sqlType, const KoWChar* text, std::uint64_t byteLength);
    virtual int copyTextParam(SQLSMALLINT sqlType, const KoWChar* text, std::uint64_t byteLength);
    // SQLBindParameter's own check of a binding; non-zero refuses it
    // (posted).  Default: 0.
    virtual int verifyBindInfo(SQLUSMALLINT paramNumber, SQLSMALLINT ioType, SQLSMALLINT valueType,
                               SQLSMALLINT parameterType, SQLULEN columnSize, SQLSMALLINT decimalDigits,
                               SQLLEN bufferLength);
    // A parameter bound before the execution; the framework does not call
    // it.  Default: 0.
    virtual int earlyBindParam(SQLUSMALLINT paramNumber);
    // The static cursor the framework emulates with its spool: the spool
    // filled with the whole result (cacheStaticRows), a row of it made
    // current (fetchStaticRow, as fetchRandomRow), a cell of the current
    // spooled row converted (getStaticData), a cell of the result's current
    // row read in its internal form to be spooled (getDataAsInternal), and
    // the C type the spool keeps a column as.  The framework's, except
    // StaticCursorMapSqlTypeToCType: the SQL type's default C type.
    virtual int cacheStaticRows();
    virtual int fetchStaticRow(SQLLEN row, unsigned short* status, int lock);
    virtual int getStaticData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out);
    virtual int getDataAsInternal(SQLUSMALLINT column, BaseOutString* out, void* valueBuffer,
                                  std::int64_t valueBufferSize, std::int64_t* valueLength,
                                  std::int32_t* internalType, int* truncated);
    virtual SQLSMALLINT StaticCursorMapSqlTypeToCType(SQLSMALLINT sqlType, SQLUSMALLINT column,
                                                      const BaseIRDRecord* record);
    // Catalog helpers of the procedure-parameter description: the catalog
    // rows put back in their own order once in (SQLProcedureColumns;
    // default: re-sorted, 0), and the rows [first, last) of procStmt's
    // procedure columns that describe the procedure being called (the
    // framework's: 0, or 1 with 6172 or 6171 posted).
    virtual int sortCatalogRows(BaseCatalogInfoW* rows);
    virtual int searchForParameterRows(BaseStatement* procStmt, int hasReturnMarker, short markers, short literals,
                                       std::uint32_t& first, std::uint32_t& last);

    // The export of the open result to a file (BaseStatement::baseExportToFile),
    // the default schema of an unqualified procedure name and whether
    // procedure parameters are described by emulation (the parameter
    // description of a call), and the ten catalog functions' work after
    // their entry points (each builds the catalog result set, state 6 on
    // success; 0, or 1 posted).  A service may do any of them its own way;
    // the framework's by default.  SQLStatisticsInternalW's internal is 1
    // when SQLSpecialColumns asks for the unique indexes.
    virtual int exportToFile(const unsigned char* file8, const KoWChar* file, long codePage, long errorTolerance,
                             long warningTolerance, const unsigned char* log8, const KoWChar* log);
    virtual int getSchemaName(KoWChar** text, std::int32_t* type, std::uint32_t* length);
    virtual int NeedEmulateDescribeParamForProcs();
    virtual int SQLColumnsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                    SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    virtual int SQLSpecialColumnsInternalW(SQLUSMALLINT type, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                           SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT scope,
                                           SQLUSMALLINT nullable);
    virtual int SQLStatisticsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                       SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT unique, SQLUSMALLINT reserved,
                                       int internal);
    virtual int SQLTablesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                   SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* type, SQLSMALLINT l4,
                                   unsigned short allTypes);
    virtual int SQLColumnPrivilegesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                             SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    virtual int SQLForeignKeysInternalW(SQLWCHAR* pkCatalog, SQLSMALLINT l1, SQLWCHAR* pkSchema, SQLSMALLINT l2,
                                        SQLWCHAR* pkTable, SQLSMALLINT l3, SQLWCHAR* fkCatalog, SQLSMALLINT l4,
                                        SQLWCHAR* fkSchema, SQLSMALLINT l5, SQLWCHAR* fkTable, SQLSMALLINT l6);
    virtual int SQLPrimaryKeysInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                        SQLWCHAR* table, SQLSMALLINT l3);
    virtual int SQLProcedureColumnsInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                             SQLWCHAR* procedure, SQLSMALLINT l3, SQLWCHAR* column,
                                             SQLSMALLINT l4);
    virtual int SQLProceduresInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                       SQLWCHAR* procedure, SQLSMALLINT l3);
    virtual int SQLTablePrivilegesInternalW(SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                            SQLWCHAR* table, SQLSMALLINT l3);

    // The framework's statement these hooks serve (the defaults run its
    // steps); set before any hook is called.
    BaseStatement* framework() const { return framework_; }

private:
    friend class BaseStatement;
    friend BaseStatement* koNewStatement(BaseConnection*, BaseStatementHooks* (*)(BaseStatementSite*));
    BaseStatement* framework_ = nullptr;
};
