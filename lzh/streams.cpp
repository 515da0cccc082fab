/*
 * Serves bytes held in memory, piece by piece, through a pull callback.
 */
#include "lzh/streams.h"

#include <algorithm>
#include <cstring>

ByteSource span_source(std::span<const std::uint8_t> bytes)
{
    return [bytes, position = std::size_t{0}](std::span<std::uint8_t> buffer) mutable {
        std::size_t count = std::min(buffer.size(), bytes.size() - position);
        // An empty span may hold a null pointer, which memcpy must not get.
        if (count > 0) {
            std::memcpy(buffer.data(), bytes.data() + position, count);
        }
        position += count;
        return count;
    };
}
