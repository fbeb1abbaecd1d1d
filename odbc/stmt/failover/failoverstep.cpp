// The failover's steps of one statement: the one table of the moves a step
// may make, and the one function that makes them.
#include "odbc/stmt/failover/failoverstep.h"

#include <cstdio>
#include <cstdlib>

namespace {

using S = KoFailoverStep;
using E = KoFailoverEvent;

// (from, event, to).  The failover page (docs/internals/failover.md) holds
// the same rows; the internals check compares the two.
const KoFailoverMove kMoves[] = {
    // A failover moves the statement: it is made again on the new connection.
    {S::None, E::FailoverBegins, S::Rebuilding},
    {S::RebuildAtNextCall, E::FailoverBegins, S::Rebuilding},
    {S::RebuiltWarningDue, E::FailoverBegins, S::Rebuilding},
    {S::Rebuilt, E::FailoverBegins, S::Rebuilding},
    {S::ResultLostErrorDue, E::FailoverBegins, S::Rebuilding},
    {S::Reported, E::FailoverBegins, S::Rebuilding},
    {S::FailedErrorDue, E::FailoverBegins, S::Rebuilding},
    {S::GivenUp, E::FailoverBegins, S::Rebuilding},
    // Its open cursor is left to its next call.
    {S::Rebuilding, E::CursorLeftForNextCall, S::RebuildAtNextCall},
    {S::Rebuilt, E::CursorLeftForNextCall, S::RebuildAtNextCall},
    // The replay rebuilt it (prepared, executed, repositioned).
    {S::Rebuilding, E::RebuildDone, S::Rebuilt},
    {S::Rebuilt, E::RebuildDone, S::Rebuilt},
    {S::RebuildingAtCall, E::RebuildDone, S::Rebuilt},
    // The new server refuses its text where every statement must come back.
    {S::Rebuilding, E::RebuildRefused, S::GivenUp},
    {S::RebuildingAtCall, E::RebuildRefused, S::GivenUp},
    // The replay is over with the statement still being rebuilt.
    {S::Rebuilding, E::ReplayEnds, S::RebuiltWarningDue},
    {S::Rebuilding, E::ReplayEnds, S::ResultLostErrorDue},
    // The connection's failover failed: an error is due.
    {S::None, E::FailoverFails, S::FailedErrorDue},
    {S::Rebuilding, E::FailoverFails, S::FailedErrorDue},
    {S::RebuildAtNextCall, E::FailoverFails, S::FailedErrorDue},
    {S::RebuiltWarningDue, E::FailoverFails, S::FailedErrorDue},
    {S::Rebuilt, E::FailoverFails, S::FailedErrorDue},
    {S::ResultLostErrorDue, E::FailoverFails, S::FailedErrorDue},
    {S::Reported, E::FailoverFails, S::FailedErrorDue},
    {S::FailedErrorDue, E::FailoverFails, S::FailedErrorDue},
    // The statement's next call: the cursor left to it is rebuilt first,
    // and a rebuild that cannot compare rows loses the result.
    {S::RebuildAtNextCall, E::CallArrives, S::RebuildingAtCall},
    {S::RebuildingAtCall, E::RebuildAtCallLost, S::ResultLostErrorDue},
    {S::RebuildingAtCall, E::RebuildMeetsLostLink, S::RebuildAtNextCall},
    // The entrance reports what is due.
    {S::RebuildingAtCall, E::EntranceReports, S::GivenUp},
    {S::RebuiltWarningDue, E::EntranceReports, S::Rebuilt},
    {S::ResultLostErrorDue, E::EntranceReports, S::Reported},
    {S::FailedErrorDue, E::EntranceReports, S::GivenUp},
    // A call that lost the link reports what is due without a failover of
    // its own.
    {S::FailedErrorDue, E::ExitReports, S::GivenUp},
    {S::ResultLostErrorDue, E::ExitReports, S::Reported},
    // The failover the call ran failed.
    {S::None, E::OwnFailoverFails, S::GivenUp},
    {S::FailedErrorDue, E::OwnFailoverFails, S::GivenUp},
    // The failover the call ran (or waited for) moved it: the call is made
    // once more, or reports the move.
    {S::Rebuilt, E::CallRepeats, S::Reported},
    {S::RebuiltWarningDue, E::CallRepeats, S::Reported},
    {S::None, E::MoveReported, S::Reported},
    {S::Rebuilt, E::MoveReported, S::Reported},
    {S::RebuiltWarningDue, E::MoveReported, S::Reported},
    {S::ResultLostErrorDue, E::MoveReported, S::Reported},
    // Done with: a close, or a call after the report.
    {S::None, E::Cleared, S::None},
    {S::Rebuilding, E::Cleared, S::None},
    {S::RebuildAtNextCall, E::Cleared, S::None},
    {S::RebuildingAtCall, E::Cleared, S::None},
    {S::RebuiltWarningDue, E::Cleared, S::None},
    {S::Rebuilt, E::Cleared, S::None},
    {S::ResultLostErrorDue, E::Cleared, S::None},
    {S::Reported, E::Cleared, S::None},
    {S::FailedErrorDue, E::Cleared, S::None},
    {S::GivenUp, E::Cleared, S::None},
};

} // namespace

const KoFailoverMove* koFailoverMoves(KoSize* count)
{
    *count = sizeof kMoves / sizeof kMoves[0];
    return kMoves;
}

bool koFailoverMoveAllowed(KoFailoverStep from, KoFailoverEvent event, KoFailoverStep to)
{
    for (const KoFailoverMove& m : kMoves)
        if (m.from == from && m.event == event && m.to == to)
            return true;
    return false;
}

const char* koFailoverStepName(KoFailoverStep step)
{
    switch (step) {
    case S::None: return "None";
    case S::Rebuilding: return "Rebuilding";
    case S::RebuildAtNextCall: return "RebuildAtNextCall";
    case S::RebuildingAtCall: return "RebuildingAtCall";
    case S::RebuiltWarningDue: return "RebuiltWarningDue";
    case S::Rebuilt: return "Rebuilt";
    case S::ResultLostErrorDue: return "ResultLostErrorDue";
    case S::Reported: return "Reported";
    case S::FailedErrorDue: return "FailedErrorDue";
    case S::GivenUp: return "GivenUp";
    }
    return "?";
}

const char* koFailoverEventName(KoFailoverEvent event)
{
    switch (event) {
    case E::FailoverBegins: return "FailoverBegins";
    case E::CursorLeftForNextCall: return "CursorLeftForNextCall";
    case E::RebuildDone: return "RebuildDone";
    case E::RebuildRefused: return "RebuildRefused";
    case E::ReplayEnds: return "ReplayEnds";
    case E::FailoverFails: return "FailoverFails";
    case E::CallArrives: return "CallArrives";
    case E::RebuildAtCallLost: return "RebuildAtCallLost";
    case E::RebuildMeetsLostLink: return "RebuildMeetsLostLink";
    case E::EntranceReports: return "EntranceReports";
    case E::ExitReports: return "ExitReports";
    case E::OwnFailoverFails: return "OwnFailoverFails";
    case E::CallRepeats: return "CallRepeats";
    case E::MoveReported: return "MoveReported";
    case E::Cleared: return "Cleared";
    }
    return "?";
}

void KoFailoverStepCell::move(KoFailoverEvent event, KoFailoverStep to)
{
#if !defined(NDEBUG)
    if (!koFailoverMoveAllowed(step_, event, to)) {
        std::fprintf(stderr, "failover step move outside the table: %s -(%s)-> %s\n",
                     koFailoverStepName(step_), koFailoverEventName(event), koFailoverStepName(to));
        std::abort();
    }
#endif
    step_ = to;
}
