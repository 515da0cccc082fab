// The -lh5- decoder: LZ77 over an 8 KiB window with static Huffman codes sent per block.
//
// A Decoder value reads the data of one member from a byte source and never takes more than
// the member's packed size from it. Bytes within that budget that the source no longer holds
// read as 0xFF; once the budget is spent, zero bits follow for ever. It produces the member's
// bytes in chunks of at most window_size bytes, decoded into an output buffer of its own that
// keeps the sliding window behind them.
//
// A code table that is not a complete prefix code, or a block header that does not fit the
// decoder's tables, is a bad table: the decoder stops and keeps the failure in `failed`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "lzh/stream_format.h"
#include "lzh/streams.h"

inline constexpr unsigned symbol_lookup_width = 12;
inline constexpr unsigned short_lookup_width = 8;

// The decoder's output: the 8 KiB of history behind the bytes being produced, room for several
// chunks ahead of it, the longest match that may run past a chunk's end, and slack for copies in
// 16-byte steps that write up to 15 bytes past a match. Once a chunk would not fit before the
// end, the history (and what was decoded past the last chunk) moves down to the start.
inline constexpr std::size_t output_history_size = window_size;
inline constexpr std::size_t output_run_size = 4 * window_size;
inline constexpr std::size_t longest_match_bytes = 256;
inline constexpr std::size_t copy_slack_bytes = 16;
inline constexpr std::size_t output_buffer_size =
    output_history_size + output_run_size + longest_match_bytes + copy_slack_bytes;

// Bits of the stream, first bit in the top position. The register holds count valid bits; the
// bits below them are zero or already the stream's next bits. next .. end are the bytes of the
// input buffer not yet loaded into the register.
struct BitReader {
    std::uint64_t bits = 0;
    unsigned count = 0;
    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;
};

// The member's data is read in blocks; after a refill the buffer holds at least eight bytes
// past the reader's position, so a refill of the bit register is one unaligned load.
inline constexpr std::size_t decoder_input_block_size = 16384;

struct DecoderTables {
    std::array<std::uint8_t, decoder_input_block_size> input{};
    std::array<std::uint8_t, output_buffer_size> output{};
    std::array<std::uint8_t, symbol_alphabet_size> symbol_lengths{};
    // The symbol code's lookup: the symbol (or a tree root's node) in the upper half, its code
    // length in the low bits (0 for a tree root, and for the symbol of a code of one symbol).
    std::array<std::uint32_t, 1u << symbol_lookup_width> symbol_entries{};
    // The length code while the symbol lengths are read, the distance code afterwards.
    std::array<std::uint8_t, short_alphabet_limit> short_lengths{};
    // The lookup of the short code: for the length code as symbol_entries holds the symbol code;
    // for the distance code, remade after each block header, the code length, the number of
    // extra bits and the distance they add to, or a tree root's node.
    std::array<std::uint32_t, 1u << short_lookup_width> short_entries{};
    std::array<std::uint16_t, tree_node_count> tree_left{};
    std::array<std::uint16_t, tree_node_count> tree_right{};
};

struct Decoder {
    BitReader reader;
    std::unique_ptr<DecoderTables> tables = std::make_unique<DecoderTables>();
    ByteSource source;
    std::uint32_t packed_left = 0;      // bytes of the packed data not yet taken from the source
    std::uint64_t real_bytes = 0;       // bytes the source gave
    std::uint64_t buffer_origin = 0;    // stream offset of the input buffer's first byte
    bool source_ended = false;          // the source gave fewer bytes than asked
    std::uint32_t block_remaining = 0;  // symbols left in the current block
    std::size_t handed_out = 0;         // output index of the next chunk's first byte
    std::size_t decoded = 0;            // output index past the last byte decoded
    bool failed = false;                // a bad table was met; the output is not to be used
};

// Before the first chunk of a member: the data comes from source, packed_size bytes at most.
void start_decoder(Decoder& d, ByteSource source, std::uint32_t packed_size);
// The next n bytes of the member (n in 1..window_size, at most window_size) as a view of the
// decoder's output, valid until the next call. Empty (and d.failed) when the stream holds a bad
// table.
std::span<const std::uint8_t> decode_next(Decoder& d, std::size_t n);
// The decoder has taken bits beyond the bytes the source gave (0xFF fill or zero bits).
bool ran_past_source(const Decoder& d);

// Code tables. build_decode_table fills entries (2^width of them) for an alphabet of size
// alphabet_size with the given lengths: each slot holds the symbol in its upper half and the
// code length in its low bits; a code longer than width bits goes to an overflow tree in the
// tables' tree_left / tree_right, whose root's node fills its slot with a length of 0. False for
// lengths that are no complete prefix code.
bool build_decode_table(DecoderTables& t, unsigned alphabet_size, const std::uint8_t* lengths, unsigned width,
                        std::uint32_t* entries);
