// Work shared out over threads: one call of a function for each index, on the calling thread and
// a bounded number of helper threads. A build with QUILX_NO_THREADS defined (a host without
// threads) runs every call on the calling thread; callers see no difference but the time.
#pragma once

#include <cstddef>
#include <functional>

// The most helper threads any call starts, whatever it asks for.
inline constexpr std::size_t largest_helper_count = 16;

// Runs work(0) .. work(count - 1) on the calling thread and at most wanted_helpers further
// threads (no more than the machine's cores less one, nor than count less one); each call must
// touch only what its own index owns. The calls are taken in index order, each exactly once. An
// exception a call throws ends the calls not yet started and is thrown again on the calling
// thread once every thread has stopped (the first one thrown when several are).
void for_each_index_in_parallel(std::size_t count, std::size_t wanted_helpers,
                                const std::function<void(std::size_t)>& work);

// The helpers a call may ask for on this host: the cores less the calling thread, at most
// largest_helper_count; 0 without threads.
std::size_t available_helpers();
