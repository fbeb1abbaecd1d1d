// Fetch, column binding and get data: the operations the three fetch calls,
// SQLBindCol and SQLGetData share, and the statement's fetch-time state
// (the get-data position, the stream pools, the static cursor's spool).
//
// All return 0, or 1 with the error posted on the statement's list.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>

#include "core/cpconv.h"
#include "odbc/convert/basestr.h"
#include "odbc/convert/convbound.h"
#include "odbc/convert/convcto.h"
#include "odbc/convert/convctx.h"
#include "odbc/conn/baseconn.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmtpools.h"
#include "odbc/stmt/stmtspool.h"

// Which call runs a fetch.
enum FetchOp : int { FETCH_OP_FETCH = 1, FETCH_OP_FETCH_SCROLL = 2, FETCH_OP_EXTENDED_FETCH = 3 };

// Capabilities of a cursor type: CURSOR_CAP_* of odbc/conn/baseconn.h,
// the connection's mask for the statement's cursor type.

// A C type of the framework's own: catalog text read as UTF-16LE, whatever
// wide code page the application set.
const SQLSMALLINT CONVERTED_TEXT_TYPE = 32767;

// The longest value the spool keeps of one cell, in its spool C type, when
// the connection gives no StaticCursorLongColBuffLen.
const std::int64_t KO_STATIC_LONG_COL_BUFF_LEN = 4096;

// Conversion settings of a statement: the application's code pages as the
// connection gives them (UTF-8 narrow text, UTF-16 wide text here).
class KoStmtConvertContext : public KoConvertContext {
public:
    KoStmtConvertContext();
    std::int64_t getAppCodePage() const override { return appCodePage; }
    unsigned long getAppMaxCharSize() const override { return appMaxCharSize; }
    unsigned long getAppCharWidth() const override { return 1; }
    int getCodePageKind() const override { return KO_CPKIND_UTF16; }
    KoICUHandleCache* getICUHandleCache() override { return &icuCache; }
    CharacterConverter* getCharacterConverter() override { return &characterConverter; }
    KoPCU8Cache* getLeadByteCache() override { return &leadBytes; }
    int isAnsiApplication() const override { return connection != nullptr ? connection->ansiMapping() : 0; }
    // The wide page is the one in force at the time of the conversion: the
    // statement's own while a run of its own sets one, else the connection's.
    const KoConvertSettings& getConvertSettings() const override
    {
        if (*widePage != settings.wideCodePage)
            followWidePage();
        return settings;
    }
    void followWidePage() const;
    // The statement's connection, also when a failover moves it to another,
    // and where the statement keeps its page in force (null: the connection's).
    void attach(BaseConnection* c, const std::int64_t* page = nullptr);
    int isBinaryCTypeHandled(short sqlType) const override
    {
        return connection != nullptr ? connection->isBinaryCTypeHandled(sqlType) : 0;
    }

    std::int64_t appCodePage = KO_PAGE_UTF8;
    unsigned long appMaxCharSize = 4;
    BaseConnection* connection = nullptr;  // the statement's, asked for its hooks
    mutable KoConvertSettings settings;    // the connection's conversion keys
    // The statement's wide page in force (BaseStatement::widePageSource),
    // the connection's, or this context's own without either.
    const std::int64_t* widePage = &settings.wideCodePage;
    KoICUHandleCache icuCache;
    CharacterConverter characterConverter;
    KoPCU8Cache leadBytes;
};

// What a statement keeps for fetching, made on first use.
struct KoFetchExtras {
    KoFetchExtras() : pools(nullptr, &context.icuCache, KO_PAGE_UTF8) {}
    KoFetchExtras(const KoFetchExtras&) = delete;
    KoFetchExtras& operator=(const KoFetchExtras&) = delete;

    KoStmtConvertContext context;
    KoGetDataState getData;  // the position inside the column SQLGetData reads
    KoStreamPools pools;     // the statement's own (threading mode 0)
    StaticSpool spool;
    std::int64_t rowCounter = 0;     // the row whose diagnostics are being posted (0-based)
    unsigned short columnCounter = 0;
    // Character and binary values go through getBinaryCharacterData's
    // converter instead of getData (a driver that streams sets it).
    bool streamValues = false;
    // Pieces in a row that the value being streamed returned empty because
    // the buffer had no room for the next character.
    unsigned emptyPieces = 0;
    // The spool holds the current result (built by execute or the first scroll).
    bool spoolReady = false;
    // The longest value the spool keeps of one cell (at least 1000).
    std::int64_t staticLongColBuffLen = KO_STATIC_LONG_COL_BUFF_LEN;
    // The current row's values of the bound columns, asked of the driver
    // once per row (grown to the widest binding; owned).
    std::unique_ptr<KoCellValue[]> rowValues;
    std::uint16_t rowValueCount = 0;
    std::uint16_t boundInRow = 0;  // bound columns the last row filled
};

// The statement's extras; null with the memory error posted.
KoFetchExtras* fetchExtras(BaseStatement* stmt);

// Capabilities of the statement's current cursor type.
std::uint64_t cursorCapabilities(BaseStatement* stmt);

// The fetch engine of one call on a statement: the bindings checked, the
// rowset positioned, its rows pulled from the driver or the spool and bound,
// per-row failures turned into row statuses and warnings.  It lives for one
// call; the cursor position stays in the statement's KoCursorState
// (rowsetStart, rowsInRowset, rowInRowset, lockedRow), which it moves
// through that state's operations as SQLSetPos and failover do; a fetch
// that a driver's asynchronous step interrupted keeps the engine's own
// bookkeeping there for the next call.
class FetchEngine {
public:
    explicit FetchEngine(BaseStatement* stmt) : s_(stmt), cur_(stmt->writeCursor()) {}
    FetchEngine(const FetchEngine&) = delete;
    FetchEngine& operator=(const FetchEngine&) = delete;

    // A whole fetch by op of rowsetSize rows (0 taken as 1); *noData 1 when
    // no rowset results.
    int fetch(SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowsetSize, FetchOp op, SQLULEN* rowsFetched,
              unsigned short* noData);
    // The column bindings checked against the result (also before a
    // positioned operation) and the get-data position dropped.
    int checkBindings();
    // The next row of a forward-only result; *endOfRows 1 past the last
    // (or MAX_ROWS).
    int nextRow(unsigned short* endOfRows);
    // Row `row` (1-based) of a scrollable result, locked when lock is set.
    int randomRow(SQLLEN row, unsigned short* status, int lock);

private:
    enum Position { POS_ROWSET, POS_NO_DATA, POS_BEFORE_START };
    // How a row of the rowset came out.
    enum RowStep { ROW_STORED, ROW_END, ROW_SUSPENDED };

    bool forwardOnly() const;
    bool retrieveData() const;
    bool extendedMode() const;
    bool odbc2() const;
    void setRowStatus(SQLULEN i, SQLUSMALLINT status);
    SQLUSMALLINT rowStatus(SQLULEN i) const;
    int unlockLockedRow();

    int positionRowset(SQLSMALLINT orientation, SQLLEN offset, unsigned short* noData);
    bool nextRowOnly(SQLSMALLINT orientation) const;
    bool steadyForNextRow() const;
    int fetchNextRow(SQLLEN offset, unsigned short* noData);
    int rowsetTarget(SQLSMALLINT orientation, SQLLEN offset, Position* where, int* warnBefore);
    int bookmarkTarget(SQLLEN offset, std::int64_t* target);
    int resume();
    void suspend();
    int fetchRows(unsigned short* noData);
    int fetchRow(RowStep* step);
    void settleRow(KoSize rowMark, unsigned short status, int rowFailed);
    void markRowErrors(KoSize rowMark);
    int finish(unsigned short* noData);

    BaseStatement* s_;
    KoCursorState& cur_;  // the statement's cursor, which this engine moves
    KoFetchExtras* x_ = nullptr;
    FetchOp op_ = FETCH_OP_FETCH;
    SQLULEN rowsetSize_ = 1;
    SQLULEN* rowsFetched_ = nullptr;
    SQLULEN row_ = 0;                  // the rowset row being fetched (0-based)
    std::int64_t firstErrorMark_ = -1; // the first error row's first record, -1 none
    bool allFailed_ = true;
    bool lockRows_ = false;
    bool lostMet_ = false;  // a row of this call met the lost link
};

// The engine's operations for one call each (FetchEngine).
int baseFetch(BaseStatement* stmt, SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowsetSize, FetchOp op,
              SQLULEN* rowsFetched, unsigned short* noData);
int fetchPreamble(BaseStatement* stmt);
int baseFetchRow(BaseStatement* stmt, unsigned short* endOfRows);
int baseFetchRandomRow(BaseStatement* stmt, SQLLEN row, unsigned short* status, int lock);
// Fills row `row` of the bound buffers from the current row; the bookmark
// column gets bookmark when it is not 0, else the rowset's row number.
int baseGetBoundColumns(BaseStatement* stmt, SQLULEN row, std::int64_t bookmark = 0);
// SQLGetData's read of one column; continuing = 1 goes on from the last piece.
int baseGetData(BaseStatement* stmt, SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, int continuing,
                int bound);
// Drops the get-data position and the active converter (new row or column).
void resetGetDataState(BaseStatement* stmt);
// The statement's pools follow it to connection to (a failover).
void moveStreamPools(BaseStatement* stmt, BaseConnection* to);
// The converter of a value being streamed goes back to its pool (a
// cancelled call's exit).
void releaseActiveConverter(BaseStatement* stmt);
// A closed cursor gives back its converter and deletes its spool's files.
void releaseCursorResources(BaseStatement* stmt);
// The rows a forward-only block kept are dropped (a new rowset or none).
void dropKeptRows(BaseStatement* stmt);
// The statement's rows are a catalog result the framework holds whole.
bool catalogHeld(const BaseStatement* stmt);
// The conversion's view of an implementation record (the IRD record of a
// result column).
KoColumnDesc describeColumn(const BaseRecord* rec);
// The application's precisions for a read of column as cType (into *app):
// SQL_C_NUMERIC takes the ARD record's precision and scale; an interval type
// the record's leading and seconds precisions when the column is bound as
// that type, else ODBC's defaults.  Null for the other types.
const KoAppPrecision* applicationPrecision(BaseStatement* stmt, SQLUSMALLINT column, SQLSMALLINT cType,
                                           KoAppPrecision* app);
// What the driver's getData and getBinaryCharacterData get for a read of
// column as cType; *precision holds the application's precision it points at.
void cellRead(BaseStatement* stmt, KoFetchExtras* x, SQLUSMALLINT column, SQLSMALLINT cType,
              KoAppPrecision* precision, KoCellRead* read);
