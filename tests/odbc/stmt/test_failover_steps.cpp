// The failover's step of a statement moves only by the table of allowed
// moves: every row moves, a move outside the table stops a test build with
// both steps and the event named.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "odbc/stmt/scenarios.h"
#include "odbc/stmt/failover/failoverstep.h"

namespace {

std::string moveName(const KoFailoverMove& m)
{
    return std::string(koFailoverStepName(m.from)) + " -(" + koFailoverEventName(m.event) + ")-> " +
           koFailoverStepName(m.to);
}

// The step has one writer: an assignment, a reference that could write it
// (std::exchange takes one) or a copy over it does not compile.
static_assert(!std::is_assignable<KoFailoverStepCell&, KoFailoverStep>::value, "the step is assigned only by moveStep");
static_assert(!std::is_convertible<KoFailoverStepCell&, KoFailoverStep&>::value, "no reference writes the step");
static_assert(!std::is_copy_assignable<KoFailoverStepCell>::value, "no step is copied over another");
static_assert(std::is_convertible<const KoFailoverStepCell&, KoFailoverStep>::value, "the step reads as a value");

TEST(FailoverSteps, EveryRowOfTheTableMoves)
{
    KoSize count = 0;
    const KoFailoverMove* moves = koFailoverMoves(&count);
    ASSERT_GT(count, 0u);
    for (KoSize i = 0; i < count; ++i) {
        KoFailoverState f;
        StmtScenario::placeStep(f, moves[i].from);
        f.moveStep(moves[i].event, moves[i].to);
        EXPECT_EQ(f.failoverStep(), moves[i].to) << moveName(moves[i]);
        EXPECT_TRUE(koFailoverMoveAllowed(moves[i].from, moves[i].event, moves[i].to)) << moveName(moves[i]);
    }
}

// Each step but None is reached by some row and left by some row, and no
// row is there twice.
TEST(FailoverSteps, EveryStepIsReachedAndLeft)
{
    KoSize count = 0;
    const KoFailoverMove* moves = koFailoverMoves(&count);
    std::set<std::string> rows;
    std::set<int> reached;
    std::set<int> left;
    for (KoSize i = 0; i < count; ++i) {
        EXPECT_TRUE(rows.insert(moveName(moves[i])).second) << moveName(moves[i]);
        reached.insert(static_cast<int>(moves[i].to));
        if (moves[i].from != moves[i].to)
            left.insert(static_cast<int>(moves[i].from));
    }
    for (int s = static_cast<int>(KoFailoverStep::None); s <= static_cast<int>(KoFailoverStep::GivenUp); ++s) {
        const char* name = koFailoverStepName(static_cast<KoFailoverStep>(s));
        EXPECT_TRUE(reached.count(s) != 0) << name;
        if (s != static_cast<int>(KoFailoverStep::None)) {
            EXPECT_TRUE(left.count(s) != 0) << name;
        }
    }
}

// A sample of moves the table does not hold.
const KoFailoverMove kForbidden[] = {
    {KoFailoverStep::None, KoFailoverEvent::CallArrives, KoFailoverStep::RebuildingAtCall},
    {KoFailoverStep::GivenUp, KoFailoverEvent::EntranceReports, KoFailoverStep::Rebuilt},
    {KoFailoverStep::Reported, KoFailoverEvent::ReplayEnds, KoFailoverStep::RebuiltWarningDue},
    {KoFailoverStep::Rebuilding, KoFailoverEvent::Cleared, KoFailoverStep::Rebuilt},
    {KoFailoverStep::RebuildAtNextCall, KoFailoverEvent::RebuildDone, KoFailoverStep::Rebuilt},
    {KoFailoverStep::GivenUp, KoFailoverEvent::FailoverFails, KoFailoverStep::FailedErrorDue},
    // Its call holds a statement in this step: no failed failover reaches it.
    {KoFailoverStep::RebuildingAtCall, KoFailoverEvent::FailoverFails, KoFailoverStep::FailedErrorDue},
};

TEST(FailoverSteps, MovesOutsideTheTableAreNotAllowed)
{
    for (const KoFailoverMove& m : kForbidden)
        EXPECT_FALSE(koFailoverMoveAllowed(m.from, m.event, m.to)) << moveName(m);
}

#ifndef NDEBUG
class FailoverStepsDeathTest : public ::testing::TestWithParam<KoFailoverMove> {};

TEST_P(FailoverStepsDeathTest, AMoveOutsideTheTableStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const KoFailoverMove m = GetParam();
    EXPECT_DEATH(
        {
            KoFailoverState f;
            StmtScenario::placeStep(f, m.from);
            f.moveStep(m.event, m.to);
        },
        "failover step move outside the table: " + std::string(koFailoverStepName(m.from)) + " -\\(" +
            koFailoverEventName(m.event) + "\\)-> " + koFailoverStepName(m.to));
}

INSTANTIATE_TEST_SUITE_P(Sample, FailoverStepsDeathTest, ::testing::ValuesIn(kForbidden));
#endif

} // namespace
