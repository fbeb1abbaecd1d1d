// Row hashes of a result set, kept so that rows read again after a failover
// can be compared with the rows the application already had.
#pragma once

#include <cstdint>

#include "core/kotypes.h"
#include "odbc/stmt/stmtmsgno.h"

class KoTmpFile;

// What a statement's exit answers when the entry point is to make the call
// once more (after a failover rebuilt the statement).
constexpr short KO_STMT_RC_REPEAT = -5;

// A row's hash chains updateCRC32 (net/koscramble.h: reflected IEEE 802.3,
// no inversion) over each column's 8-byte length and then its bytes.
// Adds one column value (length -1: NULL, no bytes) to a row's hash.
std::uint32_t koRowHashColumn(std::uint32_t crc, std::int64_t length, const void* value);
// The same with at most limit bytes of the value: the length goes in as a
// little-endian 64-bit number, then min(length, limit) bytes (none for a
// negative length or null bytes).
std::uint32_t koRowHashColumnLimited(std::uint32_t crc, std::int64_t length, const void* value, KoSize limit);

class BaseResultHash {
public:
    // disk: a temporary file (created exclusively, mode 0600, in KO_TMPDIR,
    // TMPDIR or /tmp, deleted by the store); else capacity entries in memory.
    BaseResultHash(bool disk, KoSize capacity) : disk_(disk), capacity_(capacity) {}
    ~BaseResultHash();
    BaseResultHash(const BaseResultHash&) = delete;
    BaseResultHash& operator=(const BaseResultHash&) = delete;

    // Makes the storage anew, empty; 0, or 1 with the error posted.
    int initialize();
    // fromEnd 0 appends; n > 0 replaces the n-th hash from the end.  A memory
    // store past its capacity only counts (and overflows).  0, or 1.
    int addHash(std::int64_t hash, KoSize fromEnd);
    // Hash at position (from 1); an overflowed memory store posts ODBC
    // error 27 with 6189 and gives 1.
    int getHash(KoSize position, std::int64_t* hash);
    void clearAndClose();

    KoSize count() const { return count_; }
    bool overflowed() const { return overflow_; }
    // Whether the hashes of the first n rows are all kept.
    bool holds(KoSize n) const { return file_ != nullptr || !overflow_ || n <= capacity_; }
    bool onDisk() const { return file_ != nullptr; }
    // Storage made by initialize and not yet given up by clearAndClose.
    bool hasStorage() const { return file_ != nullptr || entries_ != nullptr; }

private:
    bool disk_;
    KoSize capacity_;
    KoSize count_ = 0;
    bool overflow_ = false;
    KoTmpFile* file_ = nullptr;
    std::int64_t* entries_ = nullptr;
};

class KoDList;
class KoDNode;

// How far a failover got with one statement, and what its next call owes the
// application.
enum class KoFailoverStep : std::int32_t {
    None = 0,            // no failover pending
    Rebuilding,          // being made again on the new connection
    RebuildAtNextCall,   // its open cursor is rebuilt at its next call
    RebuildingAtCall,    // that rebuild runs, ahead of the call's lock
    RebuiltWarningDue,   // rebuilt, nothing lost: a warning is due
    Rebuilt,             // rebuilt (and repositioned): nothing further due
    ResultLostErrorDue,  // rebuilt, its result set lost: an error is due
    Reported,            // the error was reported: clean-up at the next call
    FailedErrorDue,      // the failover failed: an error is due
    GivenUp              // no more failover for this statement
};

// What a statement a failover left behind meets at its next call.
enum KoLeftBehind : int {
    KO_LEFT_BEHIND_NONE = 0,
    KO_LEFT_BEHIND_MOVE = 1,    // the failover moved the handle: the statement follows
    KO_LEFT_BEHIND_FAILED = 2,  // the failover failed: the statement reports it
};

// What moves a statement's failover step (the rows of the table in
// failoverstep.cpp, and of the failover page).
enum class KoFailoverEvent : std::uint8_t {
    FailoverBegins,         // a failover moves the statement to the new connection
    CursorLeftForNextCall,  // its open cursor is left to its next call
    RebuildDone,            // the replay made it again (and repositioned it)
    RebuildRefused,         // the new server refused its text: the failover ends
    ReplayEnds,             // the replay is over with the statement still being rebuilt
    FailoverFails,          // the connection's failover failed
    CallArrives,            // its next call rebuilds the cursor left to it
    RebuildAtCallLost,      // that rebuild failed without a row comparison
    EntranceReports,        // a call's entrance reports what is due
    ExitReports,            // a call that lost the link reports what is due
    OwnFailoverFails,       // the failover the call ran failed
    CallRepeats,            // the call is made once more on the new connection
    MoveReported,           // the call reports the move
    Cleared                 // done with: a close, or a call after the report
};

struct KoFailoverMove {
    KoFailoverStep from;
    KoFailoverEvent event;
    KoFailoverStep to;
};

// The table of allowed moves, and whether it holds one.
const KoFailoverMove* koFailoverMoves(KoSize* count);
bool koFailoverMoveAllowed(KoFailoverStep from, KoFailoverEvent event, KoFailoverStep to);
const char* koFailoverStepName(KoFailoverStep step);
const char* koFailoverEventName(KoFailoverEvent event);

// Written by failover (stmtfailover.cpp) and by the fetch's record of the
// rows it read: how far a rebuild got, the state and rowset it goes back
// to, and the hashes of the rows the application already had.
struct KoFailoverState {
    KoFailoverState() = default;
    KoFailoverState(const KoFailoverState&) = delete;
    KoFailoverState& operator=(const KoFailoverState&) = delete;

    KoFailoverStep failoverStep() const { return failoverStep_; }
    // The one way the step changes: a move the table holds (a test build
    // stops at any other, naming both steps and the event).
    void moveStep(KoFailoverEvent event, KoFailoverStep to);
    // A failover under way, replaying or counting rows: the entrance has
    // work in failoverEntrance.
    bool engaged() const
    {
        return failoverStep_ != KoFailoverStep::None || failoverReplaying != 0 || failoverFetchCount != 0;
    }
    std::int32_t failoverRepeated = 0;
    std::int32_t failoverOrigState = 0;
    std::int32_t failoverMismatch = 0;   // the re-read rows differed (40003); 2: and the connection was cut off (08S01)
    std::int32_t failoverReplaying = 0;  // a rebuild runs the statement's own calls
    std::int32_t failoverCursorClosed = 0;  // the rebuild closed the cursor: a close is no error
    std::int32_t replayable = 1;         // SELECT / WITH: may be run again
    std::int32_t stateAtEntrance = 0;
    std::int64_t rowsetAtEntrance = 0;
    std::int64_t rowsInRowsetAtEntrance = 0;
    std::int64_t rowAtEntrance = 0;  // the rowset's current row (SQLSetPos's), from 0
    BaseResultHash* rowHashes = nullptr;  // owned
    std::int64_t hashRowCount = 0;        // hashes still to replace from the end
    std::int64_t hashedRowsPosition = 0;  // rows fetched and counted
    std::int64_t failoverFetchCount = 0;  // rows fetched by the current call
    KoDList* replayHistory = nullptr;     // the previous connection's history
    KoDNode* replayCursor = nullptr;      // this statement's event to rebuild from
    KoWChar* failoverSql = nullptr;       // owned: the text to prepare again
    std::int64_t failoverSqlLength = 0;

    // Where the cursor stood when the call came in (or when another
    // statement's failover found it): its rowset and the row of it that
    // SQLSetPos named, which the rebuild puts back.
    void noteCursorAtEntrance(std::int64_t rowsetStart, std::int64_t rowsInRowset, std::int64_t row)
    {
        rowsetAtEntrance = rowsetStart;
        rowsInRowsetAtEntrance = rowsInRowset;
        rowAtEntrance = row;
    }
    // A failover of the statement in state origState starts: no rows differ yet.
    void startFailover(std::int32_t origState)
    {
        failoverOrigState = origState;
        failoverMismatch = 0;
    }
    // A copy of the text to prepare again (stmtfailover.cpp), none when
    // there is no text or no memory for it.
    void keepTextToPrepare(const KoWChar* sql, std::int64_t length);
    void startRebuild() { moveStep(KoFailoverEvent::FailoverBegins, KoFailoverStep::Rebuilding); }
    // The replay of the old connection's history starts; a statement whose
    // call met the lost connection keeps counting that call's rows.
    void startReplay(KoDList* history, bool keepFetchCount)
    {
        replayHistory = history;
        replayCursor = nullptr;
        if (!keepFetchCount)
            failoverFetchCount = 0;
    }
    // The rebuild makes the statement's own calls between these two.
    void beginOwnCalls() { failoverReplaying = 1; }
    void endOwnCalls() { failoverReplaying = 0; }
    // The statement's event the rebuild goes on from.
    void replayFrom(KoDNode* event) { replayCursor = event; }
    // A prepared statement is prepared again from event: any cursor it had
    // is gone, so the application's close is no error.
    void prepareAgainFrom(KoDNode* event)
    {
        replayCursor = event;
        failoverCursorClosed = 1;
    }
    // An open cursor rebuilt from event at the statement's next call.
    void rebuildAtNextCall(KoDNode* event)
    {
        moveStep(KoFailoverEvent::CursorLeftForNextCall, KoFailoverStep::RebuildAtNextCall);
        replayCursor = event;
    }
    // The replay is over: a statement still being rebuilt is rebuilt, its
    // result lost when it had one (stmtfailover.cpp).
    void endReplay();
    // The connection's failover failed: an error is due, unless the
    // statement gave failover up.
    void failoverFailed()
    {
        if (failoverStep_ != KoFailoverStep::GivenUp)
            moveStep(KoFailoverEvent::FailoverFails, KoFailoverStep::FailedErrorDue);
    }
    // A statement run (again) may be run again after a failover only when
    // it reads (SELECT / WITH).
    void noteReplayable(bool reads) { replayable = reads ? 1 : 0; }

private:
    friend struct StmtScenario;  // the tests place a statement mid-failover
    KoFailoverStep failoverStep_ = KoFailoverStep::None;
};
