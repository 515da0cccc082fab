// How bytes and progress reach the codec and leave it: plain callbacks the caller owns, so that
// the codec itself never touches a file or the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// Pulls up to buffer.size() bytes into buffer and returns how many it gave; fewer only at the end.
using ByteSource = std::function<std::size_t(std::span<std::uint8_t> buffer)>;

// Takes the next bytes of an output; false when they could not be kept (the codec then stops).
using ByteSink = std::function<bool(std::span<const std::uint8_t> bytes)>;

// What a compression reports while it runs; the caller writes "." or "17" on the console.
enum class CompressEvent {
    window_refill,  // one more 8192-byte refill of the window
    length_folded,  // one unit of code-length excess folded back to 16 bits
};
using CompressProgress = std::function<void(CompressEvent)>;

// A source over bytes in memory; it keeps a view of them and its own read position.
ByteSource span_source(std::span<const std::uint8_t> bytes);
