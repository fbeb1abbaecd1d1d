// The state a failover keeps for a statement: its step, the events that move
// it, the row hashes of its result and the text to prepare again.
#pragma once

#include <cstdint>

#include "core/kotypes.h"
#include "odbc/stmt/failover/rowhash.h"
#include "odbc/stmt/stmtmsgno.h"

// What a statement's exit answers when the entry point is to make the call
// once more (after a failover rebuilt the statement).
constexpr short KO_STMT_RC_REPEAT = -5;

class KoDList;
class KoDNode;

// How far a failover got with one statement, and what its next call owes the
// application.
enum class KoFailoverStep : std::int32_t {
    None = 0,            // no failover pending
    Rebuilding,          // being made again on the new connection
    RebuildAtNextCall,   // its open cursor is rebuilt at its next call
    RebuildingAtCall,    // that rebuild runs, inside the call's entrance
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
    RebuildMeetsLostLink,   // that rebuild met the lost link: the call fails over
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

// A statement's failover step: read as a value anywhere, changed only by
// move, which holds each move to the table.  No assignment, no reference to
// the step and no std::exchange of it compile.
class KoFailoverStepCell {
public:
    KoFailoverStepCell() = default;
    KoFailoverStepCell(const KoFailoverStepCell&) = delete;
    KoFailoverStepCell& operator=(const KoFailoverStepCell&) = delete;
    operator KoFailoverStep() const { return step_; }

private:
    friend struct KoFailoverState;  // moveStep
    friend struct StmtScenario;     // the tests place a statement mid-failover
    // A move the table holds (a test build stops at any other, naming both
    // steps and the event).
    void move(KoFailoverEvent event, KoFailoverStep to);
    KoFailoverStep step_ = KoFailoverStep::None;
};

// Written by failover (stmtfailover.cpp) and by the fetch's record of the
// rows it read: how far a rebuild got, the state and rowset it goes back
// to, and the hashes of the rows the application already had.
struct KoFailoverState {
    KoFailoverState() = default;
    KoFailoverState(const KoFailoverState&) = delete;
    KoFailoverState& operator=(const KoFailoverState&) = delete;

    KoFailoverStep failoverStep() const { return failoverStep_; }
    // The one way the step changes: a move the table holds.
    void moveStep(KoFailoverEvent event, KoFailoverStep to) { failoverStep_.move(event, to); }
    // A failover under way or counting rows: the entrance has work in
    // failoverEntrance.
    bool engaged() const { return failoverStep_ != KoFailoverStep::None || failoverFetchCount != 0; }
    std::int32_t failoverRepeated = 0;
    std::int32_t failoverOrigState = 0;
    std::int32_t failoverMismatch = 0;   // the re-read rows differed (40003); 2: and the connection was cut off (08S01)
    std::int32_t failoverReplaying = 0;  // a rebuild runs the statement's operations
    std::int32_t failoverCursorClosed = 0;  // the rebuild closed the cursor: a close is no error
    // The result a failover could not bring back, until the application
    // closes the cursor or runs the statement again: 0 none; 1 lost with the
    // connection (40001); else the rows found different (failoverMismatch + 1).
    std::int32_t resultLost = 0;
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
    // statement gave failover up.  Ordered by BaseStubConnection::failoverLock,
    // which every caller holds (markStatementsFailed, a left-behind
    // statement's next call, the exit's failover step).  A statement in
    // RebuildingAtCall never gets here: its call rebuilds under the call's
    // lock in every mode (its own, which the hold leaves behind, or the
    // handle's, which a failover takes before it marks a statement).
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
    KoFailoverStepCell failoverStep_;
};
