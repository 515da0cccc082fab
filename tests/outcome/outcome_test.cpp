#include <gtest/gtest.h>

#include "outcome/outcome.h"

namespace {

// A later ending takes the place of an earlier one only when it is at least as grave: an
// operation that was fatal stays fatal, whatever its callers add.
TEST(Outcome, EndingsOnlyGrowGraver)
{
    struct Case {
        Ending first;
        Ending then;
        Ending result;
    };
    const Case cases[] = {
        {Ending::done, Ending::failed, Ending::failed},
        {Ending::failed, Ending::done, Ending::failed},
        {Ending::failed, Ending::stop, Ending::stop},
        {Ending::stop, Ending::failed_stop, Ending::failed_stop},
        {Ending::failed_stop, Ending::stop, Ending::failed_stop},
        {Ending::fatal, Ending::failed, Ending::fatal},
        {Ending::failed_stop, Ending::fatal, Ending::fatal},
    };
    for (const Case& c : cases) {
        Outcome outcome;
        end_as(outcome, c.first);
        end_as(outcome, c.then);
        EXPECT_EQ(outcome.ending, c.result) << static_cast<int>(c.first) << " then " << static_cast<int>(c.then);
    }
}

TEST(Outcome, FailedStopAndFatalAreWhatTheRunActsOn)
{
    struct Case {
        Ending ending;
        bool failed;
        bool stops;
    };
    const Case cases[] = {
        {Ending::done, false, false},      {Ending::failed, true, false}, {Ending::stop, false, true},
        {Ending::failed_stop, true, true}, {Ending::fatal, true, true},
    };
    for (const Case& c : cases) {
        Outcome outcome;
        outcome.ending = c.ending;
        EXPECT_EQ(has_failed(outcome), c.failed) << static_cast<int>(c.ending);
        EXPECT_EQ(stops_run(outcome), c.stops) << static_cast<int>(c.ending);
    }
}

}  // namespace
