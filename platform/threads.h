// Whether work may be shared out to further threads. A build for a host without them (the
// WebAssembly build for the browser) defines QUILX_NO_THREADS: the threaded encoder and the
// inspection then do all their work on the calling thread, with the same results.
#pragma once

#ifdef QUILX_NO_THREADS
inline constexpr bool helper_threads_available = false;
#else
inline constexpr bool helper_threads_available = true;
#endif
