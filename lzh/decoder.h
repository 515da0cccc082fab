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

#include "lzh/streams.h"

inline constexpr std::size_t window_size = 8192;
inline constexpr unsigned window_mask = 0x1FFF;

inline constexpr unsigned symbol_alphabet_size = 510;      // 0..255 literals, 256..509 match lengths 3..256
inline constexpr unsigned length_code_alphabet_size = 19;  // the code that carries the symbol lengths
inline constexpr unsigned distance_alphabet_size = 14;     // distance classes 0..13
inline constexpr unsigned short_alphabet_limit = 19;

inline constexpr unsigned length_code_count_width = 5;
inline constexpr unsigned symbol_count_width = 9;
inline constexpr unsigned distance_count_width = 4;
inline constexpr unsigned block_count_width = 16;
inline constexpr unsigned length_code_zero_run_position = 3;
inline constexpr unsigned no_zero_run_position = 0xFFFF;

inline constexpr unsigned symbol_lookup_width = 12;
inline constexpr unsigned short_lookup_width = 8;
inline constexpr unsigned max_code_length = 16;

inline constexpr unsigned shortest_match = 3;
// A match symbol s stands for s - match_symbol_bias bytes (256 -> 3, 509 -> 256).
inline constexpr unsigned match_symbol_bias = 256 - shortest_match;

// The overflow trees of a decoder's lookups: twice the 510-symbol alphabet less one node.
inline constexpr std::size_t tree_node_count = 2 * symbol_alphabet_size - 1;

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
    // The symbol code's lookup as the table builder leaves it: only the slots of tree roots are
    // kept up to date (and all of them for a code of one symbol).
    std::array<std::uint16_t, 1u << symbol_lookup_width> symbol_table{};
    // The symbol lookup: the symbol (or a tree root's node) in the upper half, its code length in
    // the low bits (0 for a tree root).
    std::array<std::uint32_t, 1u << symbol_lookup_width> symbol_entries{};
    // The length code while the symbol lengths are read, the distance code afterwards.
    std::array<std::uint8_t, short_alphabet_limit> short_lengths{};
    std::array<std::uint16_t, 1u << short_lookup_width> short_table{};
    // The distance code's short_table for the decoding loop, made after each block header: in
    // each entry the code length, the number of extra bits and the distance they add to, or a
    // tree root's node.
    std::array<std::uint32_t, 1u << short_lookup_width> distance_entries{};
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
// Copies the next n bytes of the member to window[0 .. n-1]. False (and d.failed) when the stream
// holds a bad table; the chunk is then not to be used.
bool decode_chunk(Decoder& d, std::size_t n, std::uint8_t* window);
// The decoder has taken bits beyond the bytes the source gave (0xFF fill or zero bits).
bool ran_past_source(const Decoder& d);

// Bit reader access, for tests of the reader itself.
void skip_bits(Decoder& d, unsigned n);           // n in 0..16
std::uint32_t take_bits(Decoder& d, unsigned n);  // n in 0..16; 0 bits give 0

// Code tables. build_decode_table fills table (2^width entries) for an alphabet of size
// alphabet_size with the given lengths; longer codes than width bits go to overflow trees in
// the tables' tree_left / tree_right. False for lengths that are no complete prefix code.
bool build_decode_table(DecoderTables& t, unsigned alphabet_size, const std::uint8_t* lengths, unsigned width,
                        std::uint16_t* table);
