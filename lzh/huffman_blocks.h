// The entropy side of the -lh5- encoder. The dictionary hands over literals and matches one at a
// time; they are collected in a block buffer together with their frequencies, and when the
// buffer is nearly full (or the input ends) three Huffman codes are built and one block is
// written in the -lh5- stream format.
//
// The bit writer is also the guard that decides whether compression pays: it refuses to write a
// compressed byte once the output has caught up with the source bytes read so far
// (PackedWriter::source_count) and sets unpackable instead. From then on nothing more is
// written; the member writer stores the source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "lzh/stream_format.h"
#include "lzh/streams.h"

// The bit writer: bits fill each byte from the top. The bits of a call collect in bit_buffer,
// and every byte they complete is stored at once (whole bytes are held back in `pending` and
// handed to the sink when it is nearly full and at the end); fewer than 8 bits are left over.
inline constexpr std::size_t pending_capacity = 4096;
// A store writes a whole 64-bit word at pending_fill; the bytes beyond those completed are
// overwritten by the next store.
inline constexpr std::size_t pending_store_width = 8;
struct PackedWriter {
    std::uint64_t bit_buffer = 0;  // the left-over bits in the low bit_count bits
    unsigned bit_count = 0;        // 0..7 between calls
    std::array<std::uint8_t, pending_capacity> pending{};
    std::size_t pending_fill = 0;
    std::uint32_t packed_count = 0;  // bytes written (held back ones included)
    std::uint32_t source_count = 0;  // source bytes read so far, what the guard compares with
    bool guarded = true;             // false: the guard never stops the stream (tests, benchmarks)
    bool unpackable = false;
    const ByteSink* sink = nullptr;  // nothing is handed on without one
    bool sink_failed = false;
};

inline constexpr unsigned heap_capacity = symbol_alphabet_size + 1;  // used from index 1

// The work arrays of build_huffman, with the tree it builds.
struct HuffmanScratch {
    std::array<std::uint16_t, heap_capacity> heap_entries{};
    unsigned heap_count = 0;
    std::array<unsigned, max_code_length + 1> depth_count{};
    std::array<std::uint16_t, tree_node_count> tree_left{};
    std::array<std::uint16_t, tree_node_count> tree_right{};
};

struct BlockEncoder {
    // The block buffer and the frequencies gathered while it fills.
    std::unique_ptr<std::uint8_t[]> symbol_buffer;
    std::size_t buffer_size = 0;
    std::size_t buffer_fill = 0;
    std::size_t flag_slot = 0;
    std::uint8_t flag_mask = 0;

    std::array<std::uint16_t, 2 * symbol_alphabet_size - 1> symbol_freq{};
    std::array<std::uint16_t, 2 * distance_alphabet_size - 1> distance_freq{};
    std::array<std::uint16_t, 2 * length_code_alphabet_size - 1> lencode_freq{};
    std::array<std::uint8_t, symbol_alphabet_size> symbol_len{};
    std::array<std::uint16_t, symbol_alphabet_size> symbol_code{};
    // The length code while the symbol lengths are written, the distance code afterwards.
    std::array<std::uint8_t, length_code_alphabet_size> short_len{};
    std::array<std::uint16_t, length_code_alphabet_size> short_code{};

    HuffmanScratch huffman;
    PackedWriter writer;
    const CompressProgress* progress = nullptr;  // the "17" marks go here when set
};

// Per compression: start_blocks, any number of buffer_symbol calls, finish_blocks. start_blocks
// allocates the block buffer on first use and returns false when no size of it can be had.
bool start_blocks(BlockEncoder& e);
// symbol: 0..255 a literal byte, 256..509 a match of symbol - 253 bytes; distance: the match's
// distance minus one (0..8191), ignored for literals.
void buffer_symbol(BlockEncoder& e, unsigned symbol, unsigned distance);
// Codes and writes the buffered symbols as one block.
void write_block(BlockEncoder& e);
// Writes the last block and pads the last byte with zero bits (unless unpackable is set), then
// hands every byte still held back to the sink.
void finish_blocks(BlockEncoder& e);

// Builds the Huffman code of an alphabet of `alphabet` symbols from freq (whose entries from
// `alphabet` on take the tree's inner nodes: 2 * alphabet - 1 in all), with code lengths of at
// most 16 bits, and fills lengths and canonical codes. Each unit of depth folded back to 16 bits
// is reported to progress (when set). Returns the root: an inner node (at least `alphabet`) when
// two or more symbols occur, else the only symbol (or 0 when none occurs), whose length then
// stays 0.
unsigned build_huffman(HuffmanScratch& h, unsigned alphabet, std::span<std::uint16_t> freq,
                       std::span<std::uint8_t> lengths, std::span<std::uint16_t> codes,
                       const CompressProgress* progress);

// The bit writer, counted in packed_count.
void start_bit_writer(PackedWriter& w);
// Writes the low n bits of x (n in 0..56; the bits of x above n are zero). A byte it completes
// once packed_count has caught up with source_count (when guarded) is left out and sets
// unpackable, as is every byte after it.
void write_bits(PackedWriter& w, unsigned n, std::uint64_t x);
// Hands the bytes held back by the writer to the sink.
void flush_packed_output(PackedWriter& w);

// Sizes of the block buffer, tried in turn until one can be allocated: first_block_buffer_size,
// then nine tenths of the previous size as long as that is at least 4096; next_block_buffer_size
// returns 0 after the last one.
inline constexpr std::size_t first_block_buffer_size = 16384;
std::size_t next_block_buffer_size(std::size_t size);
