// Work shared out over threads: every index once, whatever the number of helpers, and a call's
// exception thrown again on the calling thread once every call has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/parallel_work.h"

namespace {

TEST(ParallelWork, EveryIndexRunsOnceWhateverTheHelpers)
{
    for (std::size_t helpers : {std::size_t{0}, std::size_t{1}, std::size_t{7}, largest_helper_count + 5}) {
        for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{100}}) {
            std::vector<std::atomic<int>> calls(count);
            for_each_index_in_parallel(count, helpers, [&calls](std::size_t i) { ++calls[i]; });
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_EQ(calls[i], 1) << "index " << i << " of " << count << ", " << helpers << " helpers";
            }
        }
    }
}

// Every thread has stopped when the exception reaches the caller: no call is still running.
TEST(ParallelWork, AnExceptionOfACallReachesTheCallerOnceEveryCallHasEnded)
{
    std::atomic<int> running{0};
    std::atomic<int> ended{0};
    auto work = [&running, &ended](std::size_t i) {
        ++running;
        volatile std::size_t spin = 0;
        for (std::size_t k = 0; k < 20000; ++k) {
            spin = spin + k;
        }
        --running;
        ++ended;
        if (i == 5) {
            throw std::runtime_error("call 5");
        }
    };
    EXPECT_THROW(for_each_index_in_parallel(64, 3, work), std::runtime_error);
    EXPECT_EQ(running, 0);
    EXPECT_GE(ended, 6);
}

}  // namespace
