// The best-compression -lh5- encoder. Where the exact encoder (lzh/encoder.h) takes the parse
// the classic encoders take, this one chooses it by what it costs: every match length at every
// position is weighed by the bits its symbol and distance take under the codes of the block it
// falls in (a shortest path over the source, repeated with the statistics of the previous
// parse), and the blocks end where new codes pay for their header. The stream it writes is one
// the exact encoder's block writer writes, so every -lh5- decoder reads it; it is never longer
// than the exact encoder's stream for the same bytes (that stream is returned when it is not
// longer).
//
// The whole source is held in memory, with about thirty bytes of work per source byte. A source
// of more than 16 MiB (far more than a BIOS component) gets the exact encoder's stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lzh/streams.h"

// The largest source parsed by cost; a larger one gets the exact encoder's stream.
inline constexpr std::size_t largest_best_source = std::size_t{16} << 20;

struct BestStream {
    std::vector<std::uint8_t> packed;  // the -lh5- stream (empty when out_of_memory)
    bool out_of_memory = false;        // the work arrays could not be had
};

// Compresses source into one -lh5- stream. Each 8192 bytes of source coded are reported to
// progress as a window_refill, each unit of code length folded as a length_folded (when
// progress is set).
BestStream encode_best(std::span<const std::uint8_t> source, const CompressProgress& progress = {});
