#include "platform/parallel_work.h"

#include <algorithm>
#include <exception>

#ifndef QUILX_NO_THREADS
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#endif

std::size_t available_helpers()
{
#ifdef QUILX_NO_THREADS
    return 0;
#else
    std::size_t cores = std::thread::hardware_concurrency();
    return std::min<std::size_t>(cores > 1 ? cores - 1 : 0, largest_helper_count);
#endif
}

#ifdef QUILX_NO_THREADS

void for_each_index_in_parallel(std::size_t count, std::size_t, const std::function<void(std::size_t)>& work)
{
    for (std::size_t i = 0; i < count; ++i) {
        work(i);
    }
}

#else

void for_each_index_in_parallel(std::size_t count, std::size_t wanted_helpers,
                                const std::function<void(std::size_t)>& work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::exception_ptr thrown;
    std::mutex thrown_guard;
    auto worker = [&] {
        for (std::size_t i = next++; i < count && !stopped; i = next++) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(thrown_guard);
                if (!thrown) {
                    thrown = std::current_exception();
                }
                stopped = true;
            }
        }
    };
    std::size_t helpers = std::min({available_helpers(), wanted_helpers, count > 1 ? count - 1 : 0});
    std::vector<std::thread> threads;
    try {
        threads.reserve(helpers);
        for (std::size_t i = 0; i < helpers; ++i) {
            threads.emplace_back(worker);
        }
    } catch (const std::exception&) {
        // Fewer helpers than asked for (no thread or no room for one): the calling thread takes
        // the rest.
    }
    worker();
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
}

#endif
