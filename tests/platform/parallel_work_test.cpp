// Work shared out over threads: every index once, whatever the number of helpers, and a call's
// exception thrown again on the calling thread.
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

TEST(ParallelWork, AnExceptionOfACallReachesTheCallerAndEndsTheCallsNotStarted)
{
    std::atomic<std::size_t> started{0};
    EXPECT_THROW(for_each_index_in_parallel(10000, 3,
                                            [&started](std::size_t i) {
                                                ++started;
                                                if (i == 5) {
                                                    throw std::runtime_error("call 5");
                                                }
                                            }),
                 std::runtime_error);
    EXPECT_LT(started, 10000u);
}

}  // namespace
