// The Tessaline service client's statement: prepare keeps the final text,
// describe and execute are exchanges on "execute?stmt_id=", and the rows of
// a result are decoded one at a time where they stand in the response.
//
// A statement holds at most one exchange buffer between calls: the response
// whose rows are being fetched.  Everything it posts goes on the calling
// thread's current error list (the statement's, inside a call).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "odbc/convert/convcto.h"
#include "odbc/convert/valtypes.h"
#include "odbc/stmt/basedesc.h"
#include "odbc/stmt/stmthooks.h"
#include "odbc/stmt/stmtoptions.h"
#include "service/cloudmsg.h"
#include "service/cloudrow.h"
#include "service/cloudstream.h"
#include "service/cloudwire.h"
#include "service/cloudwriter.h"

class CloudConnection;
class CloudWireReader;
struct CloudColumnInfo;
struct CloudMetaOptions;
struct HttpData;

// What the value encoding of a parameter needs of its connection.
struct CloudParamSettings {
    std::uint16_t protocolVersion = 13;
    unsigned char typeFlags[4] = {};  // kCloudIntegerAsBigint .. kCloudTinyintUnsigned
    bool truncateFractions = false;   // TimestampTruncationBehavior 1
    bool odbc2 = false;               // an ODBC 2 application: time overflow is 22008
    bool leapSeconds = false;
};

// The SQL type a parameter of IPD type sqlType is described and sent as.
int cloudParamWireType(int sqlType, const unsigned char typeFlags[4]);
// Writes one parameter value: col is the IPD record (SQL type, column size,
// scale, unsigned flag), cType the C type of the binding, length the
// application's (SQL_NULL_DATA, SQL_NTS or bytes).  0, or 1 after posting.
int cloudWriteParamValue(CloudWireWriter& w, KoConvertContext* ctx, const CloudParamSettings& settings,
                         const KoColumnDesc& col, int cType, const void* data, std::int64_t length,
                         const KoAppPrecision* app, std::int64_t parameter);
// The unscaled value of a decimal as a big-endian two's-complement integer
// ending at buffer[size - 1]; the index of its first byte, 0 when it does
// not fit.
KoSize cloudConvertToDecimal(const InternalDecimal& decimal, unsigned char* buffer, KoSize size);

// The service's half of a statement: the framework's statement (site) calls
// these hooks and answers what the service may read of it.
class CloudStatement : public BaseStatementHooks {
public:
    explicit CloudStatement(BaseStatementSite* statement);
    ~CloudStatement() override;

    // ---- hooks (odbc/stmt/stmthooks.h) ----
    int prepareCompileW(BaseSqlStringW* sql) override;
    int executePreparedStmt(KoExecSets* sets) override;
    int moreResults(unsigned short* noMore) override;
    int calcNumResultCols() override;
    int fetchRow(unsigned short* endOfRows) override;
    int fetchRandomRow(SQLLEN row, unsigned short* status, int lock) override;
    int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead& read) override;
    int getBinaryCharacterData(SQLUSMALLINT column, SQLSMALLINT cType, KoDataSink* sink, int* isNull,
                               BaseIRDRecord* record, KoDataConverter** converter, const KoCellRead& read) override;
    int useConverterForColumn(SQLUSMALLINT column, SQLSMALLINT cType) override;
    int heldColumnValue(SQLUSMALLINT column, std::int64_t* length, const void** bytes) override;
    int currentCellValue(SQLUSMALLINT column, KoCellValue* value) override;
    void currentRowValues(SQLUSMALLINT count, KoCellValue* values) override;
    // A forward-only block keeps each row's bytes as they came (rowStore);
    // a row is decoded again only when the application reads it.
    int keepRowsetRow(SQLULEN row) override;
    int restoreRowsetRow(SQLULEN row) override;
    void dropRowsetRows() override;
    int rowCount(SQLLEN* count) override;
    int setToPreparedState() override;
    int setToAllocatedState(int dropping) override;
    int cancelAsyncOp() override { return 0; }
    // The service's descriptor classes (service/clouddesc.h).
    int allocIRD(BaseIRD** out) override;
    int allocIPD(BaseIPD** out) override;
    int allocCofC(BaseCofC** out) override;
    // Messages of a Pellan service carry the Pellan brand.  Both ends of a
    // call forget what an earlier call met at an unreachable server.
    int driverStandardEntrance() override;
    int driverStandardExit() override;
    void resultLostForGood(KoSize linkRecord) override;
    // ---- cancel (service/cloudcancel.cpp) ----
    // A result the service still holds counts as a running call.
    bool hasPendingServerWork() const override { return !responseComplete.load(); }
    // "cancel?stmt_id=" for the request under way, on the connection's
    // cancel channel; what it posts is dropped.
    void cancelServerOp() override;
    // The same cancel after a call of this statement timed out (HYT00),
    // sent once with a short bound of its own, so that a service that no
    // longer answers does not hold the application a second time.
    void cancelAfterTimeOut();
    // The sets go one after another into one request.
    int determineParamArray() override { return KO_PARAMS_COLLECTED; }
    // ---- catalog requests (service/cloudcatalog.cpp) ----
    int executeColumns() override;
    int executeSpecial(unsigned short* noRows) override;
    int executeStatistics(int internal) override;
    int executeTablesW(const KoWChar* types) override;
    int executeColPriv() override;
    int executeForeign() override;
    int executePrimary() override;
    int executeProcCols() override;
    int executeProcedures() override;
    int executeTablePriv() override;
    const std::uint16_t* getCatalogExtendedColumns(DataDictionaryType kind) override;
    KoSize typeTableSize() override;
    void typeTableEntry(KoSize index, BaseTypeInfoW* view) override;
    // One catalog request: kind, its argument strings (null entries are the
    // null string), a table-type list when list is given, two option bytes
    // when options is given.  The answer's head is read; its rows wait for
    // fetchRow.  0, or 1 with the error posted.
    int executeCatalog(unsigned char kind, const KoWChar* const* strings, int count, const KoWChar* const* list,
                       int listCount, const unsigned char* options);
    // The columns answer's extra result columns: count, then their numbers.
    std::uint16_t catalogExtendedColumns[128] = {};
    // How the current catalog answer's columns are read: a schema list and a
    // table-type list stand in the places of the tables result; columns,
    // procedure columns and special columns get the type mapping of query
    // descriptions (wide character types, MaxVarcharSize, octet lengths).
    enum CatalogLayout : unsigned char {
        CATALOG_PLAIN = 0,
        CATALOG_SCHEMAS,
        CATALOG_TABLE_TYPES,
        CATALOG_COLUMNS,
        CATALOG_PROCEDURE_COLUMNS,
        CATALOG_SPECIAL_COLUMNS
    };
    CatalogLayout catalogLayout = CATALOG_PLAIN;
    // A value of a catalog answer as the catalog functions read it.  true
    // when written (*result its 0 or 1); false: read *column (perhaps another
    // than asked for) as any value.
    bool catalogCell(SQLUSMALLINT* column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead& read,
                     int* result);

    // ---- parameters (service/cloudparam.cpp) ----
    // A value of any length (data at execution included) is handed over
    // whole, in one call: once the request reaches the service's request
    // size, the values go ahead in upload pieces of at most that size.
    int bindParam(const KoParamValue& value) override;
    int unbindParams(int) override { return 0; }
    // The parameter name "@P" and n in decimal, as UTF-16 with a
    // terminating zero; buffer holds at least kParamNameUnits units.  Its
    // length in units, the zero not counted.
    static const int kParamNameUnits = 13;
    static int formatParameter(KoWChar* buffer, std::uint32_t n);
    int doDescrParam(SQLUSMALLINT paramNumber, SQLSMALLINT* dataType, SQLULEN* parameterSize,
                     SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) override;
    BaseEscapeConnection* escapeConnection() override;

    // ---- the exchanges (service/cloudexec.cpp) ----
    // The describe request: result columns into the IRD, parameter
    // descriptions into the IPD.  0, or 1 after posting.
    int getParameterAndColumnDescriptions();
    // One column description (token 10 read) into the IRD and the row area.
    int processMetadata(CloudWireReader& reader);
    // After token 12: the next piece of the response into buffer, decoding
    // restarts at 0.  timeout: seconds, null for the transport's own.
    int getMoreData(HttpData* buffer, CloudWireReader& reader, const std::int64_t* timeout);
    // Ends the current result and releases what the service holds for it.
    int clearResults();
    // Everything of the current result and a pending upload; 0 or 1.
    int cleanup();
    // Token 62 (read): the values of the output parameters into the
    // application's buffers.  *failed is set when a value failed (posted);
    // 1 when the answer cannot be read further.
    int processOutputParameters(CloudWireReader& reader, bool* failed);
    // The request size the service takes: database information integer 30,
    // 64 KiB when the login gave 0 or nothing.
    KoSize maxRequestSize() const;
    void releaseContinueSources();
    // 1 when the UTF-16 text holds any of ' ( + | - / *.
    static int isExpression(const KoWChar* text);

    CloudConnection* cloud() const;
    // The framework's statement these hooks serve.
    BaseStatementSite* site;

    // ---- state ----
    std::int64_t serviceRowCount = -1;
    // The framework's arrays for the answer per set, during an execute.
    KoExecSets* execSets = nullptr;
    std::uint64_t rowsFetched = 0;
    // When the fetch call whose rows fetchRow reads began (for its query
    // time-out), and the rowset row that read it last.  A catalog call holds
    // its request's start for the rows it loads, until the call's exit.
    std::chrono::steady_clock::time_point fetchCallStart;
    std::int64_t fetchCallRow = -1;
    bool callClockHeld = false;
    // This call's request timed out and the transport cancelled it already.
    bool timeOutCancelled = false;
    HttpData* exchange = nullptr;
    KoSize responseOffset = 0;
    std::int32_t execId = 0;
    // Both read by a cancel from another thread.
    std::atomic<std::uint64_t> stmtId{0};
    std::int32_t verb = 0;
    std::atomic<bool> responseComplete{true};
    bool endOfRows = false;
    // The result's next rows were lost (08S01) or their request failed
    // (HY000): every later fetch fails so until a new result starts.
    unsigned short resultCut = 0;
    // The cut (a lost link's) was not told yet: a failover was to carry the
    // result on.
    bool cutUntold = false;
    bool paramsDescribed = false;
    bool describeAllParams = false;
    bool resultsAdvanced = false;
    KoWChar* ownSqlText = nullptr;
    KoSize ownSqlCapacity = 0;
    KoSize ownSqlLength = 0;
    bool useOwnSqlText = false;
    // exchange holds an execute request that bindParam is writing; for a
    // parameter array (kind 52) every set starts with 53.
    bool paramRequest = false;
    bool paramArrayRequest = false;
    // A parameter request that outgrew the request size: its head waits in
    // savedRequest while the values go ahead in upload pieces from exchange.
    // paramValuesStart: where the values (kind 48) or the current set (kind
    // 52) begin in the request, the place an upload takes over from.
    HttpData* savedRequest = nullptr;
    KoUpload* upload = nullptr;
    KoSize paramValuesStart = 0;
    const KoWChar* preparedText = nullptr;  // the framework's text when useOwnSqlText is clear
    KoSize preparedLength = 0;

    // The current row's values, column i at columns[i - 1]: the ODBC fields
    // live in the IRD's records, the values in one contiguous array that the
    // row decoder walks.
    CloudRowColumn* columns = nullptr;
    unsigned columnCapacity = 0;
    CloudRowArea rowArea;
    // Streamed values of the current row, one source per column that has one.
    KoContinueSource** sources = nullptr;
    unsigned sourcesMade = 0;  // of sources, not null: none spares each row the walk
    // The rows of the current forward-only block (keepingRows), the bytes of
    // the row fetchRow decoded last in the response, and the kept row the
    // columns hold (-1: the fetched one).  The streams of a block's rows are
    // cleared on the service when the block is dropped, not as rows pass.
    CloudRowStore rowStore;
    // The streamed text being read, judged as inline text is (one read at a time).
    CloudTextSource textSource;
    KoSize rowStart = 0;
    KoSize rowEnd = 0;
    bool rowSelfContained = true;
    // The current row's values may point into the exchange's answer (set by
    // fetchRow, cleared when that answer is replaced or let go).
    bool rowInAnswer = false;
    bool keepingRows = false;
    std::int64_t storeRow = -1;
    std::int32_t* deferredClears = nullptr;  // execution and stream number pairs
    KoSize deferredCount = 0;
    KoSize deferredCapacity = 0;
    // What the conversions need of each column, taken from the IRD at the
    // first value of a result (the framework settles precision and scale
    // after the description).
    KoColumnDesc* columnDescs = nullptr;
    bool columnDescsValid = false;
    // The last description block read, with what it decoded to (texts point
    // into metaBytes): a statement answered again with the same layout sends
    // the same bytes, which are then compared rather than decoded again.
    unsigned char* metaBytes = nullptr;
    KoSize metaLength = 0;
    CloudColumnInfo* metaInfos = nullptr;
    unsigned metaCount = 0;      // 0: nothing kept
    unsigned metaCapacity = 0;
    bool metaWide = false;       // the decoding options the kept block was read with
    std::int64_t metaMaxVarchar = 0;
    // Keeps the block that began at start and decoded to metaInfos[0..n).
    void keepMetadata(const CloudWireReader& reader, KoSize start, unsigned n, const CloudMetaOptions& options);
    // Fills columnDescs once per result.
    void describeColumns();

private:
    // The text requests carry.
    void requestText(const KoWChar** text, KoSize* units) const;
    // Room for count columns (values and sources); 0, or 1 after posting.
    int growColumns(unsigned count);
    // Applies the parameter descriptions after token 50.
    int applyParamDescriptions(CloudWireReader& reader);
    // Decodes the rest of an execute's response; see executePreparedStmt.
    int runExecute();
    int readExecuteResponse(std::int64_t timeout, bool* retry);
    int readRowCounts(CloudWireReader& reader, bool countStatuses, bool* rowsCounted);
    // Returns the exchange buffer to the pool.
    void releaseExchange();
    void markDescribed(std::uint16_t count);
    // Binds the continuation sources of the streamed values of the row just
    // decoded.  0, or 1 after posting.
    int openStreams(bool owned = true);
    // Decodes a kept row of the block into the columns; 0, or 1 after posting.
    int decodeKeptRow(KoSize row);
    // Before the exchange's answer is replaced or let go while the current
    // row may still be read: the row store borrows the answer (a rowset of
    // one outside a block).  0, or 1 after posting.
    int holdCurrentRow();
    // Streams whose clearing waits for the block's end; flushDeferredClears
    // clears them (what the service answers is discarded).
    void deferClear(std::int32_t exec, std::int32_t stream);
    void flushDeferredClears();
    // A value of an earlier row of the block that cannot be read: HY109.
    int postResultCut();
    int postGone(SQLUSMALLINT column, BaseOutString* out, SQLSMALLINT cType, const char* reason);
    // Reads a streamed value whole into the column's saved copy.
    int loadStreamedValue(CloudRowColumn& value, KoContinueSource* inner);
    // A streamed value loaded whole for a read that needs all of it; a kept
    // row's value the service no longer gives is named (HY109 first).
    int loadOrName(CloudRowColumn& value, SQLUSMALLINT column, SQLSMALLINT cType);
    void dropSources();
    // The head of the execute request with the parameter descriptions, for
    // a request of sets parameter sets.
    int startParamRequest(SQLULEN sets);
    int failParamRequest();
    // After a value: moves the request's values into an upload once the
    // request reaches the request size, and sends every full piece.  0, or 1
    // after posting.
    int feedUpload();
    // Sends what the upload buffer holds as the last piece and puts the
    // request back in exchange with the upload's reference.
    int finishUpload();
    // Forgets the upload and the saved request; clearOnService releases an
    // upload the service named (diagnostics discarded).
    void dropUpload(bool clearOnService);
};
