// A plain -lh5- encoder (one thread, a simple trie), kept whole (its block encoder and its trie)
// in a namespace of its own: the differential tests compare the program's encoder with it byte
// for byte. It is not to be changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "lzh/decoder.h"
#include "lzh/streams.h"

namespace reference_encoder {

// The bit writer: bits fill each byte from the top; whole bytes are held back in `pending` and
// handed to the sink when it is full and at the end.
struct PackedWriter {
    std::uint8_t out_byte = 0;
    unsigned out_free = 8;
    std::array<std::uint8_t, 4096> pending{};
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
// Writes the low n bits of x (n in 0..16; the bits of x above n are zero).
void emit_bits(PackedWriter& w, unsigned n, unsigned x);
// Hands the bytes held back by the writer to the sink.
void flush_packed_output(PackedWriter& w);

// Sizes of the block buffer, tried in turn until one can be allocated: first_block_buffer_size,
// then nine tenths of the previous size as long as that is at least 4096; next_block_buffer_size
// returns 0 after the last one.
inline constexpr std::size_t first_block_buffer_size = 16384;
std::size_t next_block_buffer_size(std::size_t size);

namespace trie_layout {

// The window size as the unsigned position arithmetic below uses it.
constexpr unsigned window = static_cast<unsigned>(window_size);
constexpr unsigned longest_match = 256;
// Matches of this length or more let the next search start below the root.
constexpr unsigned resumable_match = 4;

// The window proper sits at first_position .. end_of_window - 1 with the look-ahead behind it;
// positions 0 .. first_position - 1 hold the previous window after a slide.
constexpr unsigned first_position = window;
constexpr unsigned end_of_window = 2 * window;
constexpr std::size_t text_window_size = 2 * window + longest_match;
constexpr std::size_t first_fill_size = window + longest_match;
constexpr std::size_t refill_offset = window + longest_match;
// Bytes are compared eight at a time; the window is followed by that many zero bytes.
constexpr std::size_t compare_width = 8;

// Node numbers: 1 .. 8191 internal nodes, root_base + c the root of the strings that start with
// byte c, first_position .. end_of_window - 1 the leaves (a leaf's number is its position). Roots
// and leaves share numbers but never an array.
constexpr unsigned last_internal_node = window - 1;
constexpr unsigned root_base = window;
constexpr std::size_t node_count = window + 256;   // internal nodes and roots
constexpr std::size_t leaf_limit = end_of_window;  // internal nodes and leaves

// The children of a node hang in sibling chains whose first entries (the hash slots) sit behind
// the leaves in chain_next; the child of node q whose edge starts with byte c is in the chain of
// slot q + 16c. Children of one node never share a slot; children of different nodes may, so a
// search checks the parent. The chains' order is part of the method: a search that resumes at a
// removed leaf follows its old chain link.
constexpr unsigned hash_base = end_of_window;
constexpr unsigned hash_byte_stride = 16;
constexpr std::size_t chain_next_size = hash_base + (node_count - 1) + hash_byte_stride * 255 + 1;

// Bit 15 of an internal node's position: the position still has to be passed up to its parent.
constexpr std::uint16_t percolate_flag = 0x8000;
constexpr std::uint16_t position_mask = 0x7FFF;

// The arrays live in one block, allocated by an encoder's first compression and kept with it.
struct DictionaryArrays {
    std::uint8_t text_window[text_window_size + compare_width];
    std::uint8_t node_level[node_count];
    std::uint8_t child_count[node_count];
    std::uint16_t node_position[node_count];
    std::uint16_t node_parent[leaf_limit];
    std::uint16_t chain_prev[leaf_limit];
    std::uint16_t chain_next[chain_next_size];
};

}  // namespace trie_layout

struct Dictionary {
    std::unique_ptr<trie_layout::DictionaryArrays> arrays;
    unsigned free_node = 0;
    unsigned current_pos = trie_layout::first_position;
    unsigned match_length = 0;
    unsigned match_position = 0;
    int remaining_input = 0;  // bytes from current_pos to the end of the data read so far
    bool exhausted = false;   // no internal node was free (never happens; the stream then stops)
};

// One encoder: the dictionary, the block encoder with its bit writer, and the source being read.
// A value can compress any number of streams, one after the other; each starts afresh.
struct Encoder {
    Dictionary dictionary;
    BlockEncoder blocks;
    const ByteSource* source = nullptr;
    const CompressProgress* progress = nullptr;
    std::uint16_t crc = 0;
};

enum class Guard { on, off };

struct EncodedStream {
    std::uint32_t packed_count = 0;    // bytes handed to the sink
    std::uint32_t original_count = 0;  // source bytes read
    std::uint16_t crc = 0;             // CRC-16 of the source bytes read
    bool unpackable = false;           // stopped: the stream caught up with the source
    bool out_of_memory = false;        // the encoder's arrays could not be had
    bool sink_failed = false;          // the sink did not take the packed bytes
};

// Compresses what source gives into packed. Each 8192-byte refill of the window is reported to
// progress as a window_refill, each unit of code length folded as a length_folded (when
// progress is set). With Guard::on the stream stops once it stops paying (unpackable); with
// Guard::off it always runs to the end of the source (tests and benchmarks).
EncodedStream encode_stream(Encoder& encoder, const ByteSource& source, const ByteSink& packed,
                            const CompressProgress& progress, Guard guard = Guard::on);

}  // namespace reference_encoder
