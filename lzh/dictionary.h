// The LZ side of the -lh5- encoder: an 8 KiB sliding window with a 256-byte look-ahead, a trie of
// all window strings (compressed edges, children found through a hash table, node positions kept
// up to date by a percolating update) that finds the longest earlier match at every position,
// and a one-step lazy choice between a literal and a match. Every decision goes to the block
// encoder (lzh/huffman_blocks.h). The parse runs on a stream read as it goes (the encoder on one
// thread, lzh/encoder.h) and on segments of a stream held in memory (the threaded encoder's
// workers, lzh/parallel_encoder.h).
//
// The compressed size is what the image's space accounting sees, so the finder's choices (the
// longest match, the most recent position among equals, the lazy rule) are part of the
// program's behaviour.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "lzh/huffman_blocks.h"
#include "lzh/stream_format.h"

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

// The children of an internal node or a root hang in sibling chains whose first entries (the hash
// slots) sit behind the leaves in chain_next; the child of node q whose edge starts with byte c is
// in the chain of slot q + 16c. The roots' children share the chains too: a direct table of them
// would cost 128 KiB per dictionary, of which the threaded encoder holds four. Children of one
// node never share a slot; children of different nodes may, so a search checks the parent.
//
// The chains' order never decides a match: a resumed search starts at a leaf in the trie or at
// one replaced by a newer leaf (which names its replacement), never at a removed one whose old
// chain link it would follow, since a node's position never falls behind every string below it
// and so no search ends on the string removed in its own step. A table of every (parent, byte)
// pair would give the same matches, more slowly.
constexpr unsigned hash_base = end_of_window;
constexpr unsigned hash_byte_stride = 16;
constexpr std::size_t chain_next_size = hash_base + (node_count - 1) + hash_byte_stride * 255 + 1;

// Bit 15 of an internal node's position: the position still has to be passed up to its parent.
constexpr std::uint16_t percolate_flag = 0x8000;
constexpr std::uint16_t position_mask = 0x7FFF;

// What an internal node or a root has of its own string, read together by every search and
// deletion that passes it.
struct NodeStrings {
    std::uint16_t position = 0;      // a window position of its string, with percolate_flag
    std::uint8_t level = 0;          // the string's length
    std::uint8_t child_count = 0;
    std::uint16_t children_xor = 0;  // its children's numbers XORed: a node left with one child names it
    std::uint16_t unused = 0;
};

struct NodeLinks {
    std::uint16_t parent = 0;  // 0: not in the trie
    std::uint16_t next = 0;    // the next entry of its chain (a free internal node: the next free one)
    std::uint16_t prev = 0;    // the entry before it in its chain
    std::uint8_t edge_byte = 0;  // the first byte of its edge from its parent
};

// The arrays live in one block, allocated by an encoder's first compression and kept with it. A
// fresh block is all zeros from the allocator (pages the system maps zeroed are not written), so a
// short stream touches only the pages it uses.
struct DictionaryArrays {
    std::uint8_t text_window[text_window_size + compare_width];
    NodeStrings strings[node_count];
    // What a chain step and an unlink read of one node, side by side in one cache line: entries
    // below leaf_limit are internal nodes and leaves, those from hash_base on the hash slots
    // (whose next alone is used).
    NodeLinks links[chain_next_size];
};

}  // namespace trie_layout

struct DictionaryArraysDeleter {
    void operator()(trie_layout::DictionaryArrays* arrays) const;
};

// Aligned to a cache line of its own: the parallel encoder's workers each update one all the time.
struct alignas(64) Dictionary {
    std::unique_ptr<trie_layout::DictionaryArrays, DictionaryArraysDeleter> arrays;
    bool arrays_clean = false;  // the arrays are as allocated: no stream has used them
    unsigned free_node = 0;     // the last internal node freed, 0 for none
    unsigned unused_node = 1;   // the internal nodes from here up have not been used since the reset
    unsigned current_pos = trie_layout::first_position;
    std::uint64_t position = 0;  // the stream offset of the byte at current_pos
    unsigned match_length = 0;
    unsigned match_position = 0;
    int remaining_input = 0;  // bytes from current_pos to the end of the data read so far
    bool exhausted = false;   // no internal node was free (never happens; the stream then stops)
};

// Gets d's arrays unless it has them; false when they cannot be had.
bool allocate_dictionary(Dictionary& d);

// ---------------------------------------------------------------------------------------------
// The parse of a stream read as it goes (the encoder on one thread).

// Puts up to count bytes of the stream into to and returns how many it put (fewer at its end).
using WindowFill = std::function<std::size_t(std::uint8_t* to, std::size_t count)>;

// Starts d (whose arrays are had) on a new stream: an empty trie and the first window, 8192 + 256
// bytes at most, from fill.
void start_stream_parse(Dictionary& d, const WindowFill& fill);

// Parses on from d's position, each symbol to blocks, the window's refills from fill, until the
// input ends, the trie has no free node or the blocks' writer finds the stream unpackable.
void parse_into_blocks(Dictionary& d, BlockEncoder& blocks, const WindowFill& fill);

// ---------------------------------------------------------------------------------------------
// The parse of one stretch of a stream held in memory, as the threaded encoder's workers run it.

// Stream bytes from offset base on; reads beyond them give nothing, as at the end of a stream.
struct SegmentInput {
    std::span<const std::uint8_t> bytes;
    std::uint64_t base = 0;
};

// The symbols of a parse as the block encoder takes them: the low byte of each literal or match
// symbol in codes, a bit per symbol in match_flags (set for a match), each match's distance minus
// one in distances.
struct SegmentSymbols {
    std::vector<std::uint8_t> codes;
    std::vector<std::uint64_t> match_flags;
    std::vector<std::uint16_t> distances;
};

void clear_symbols(SegmentSymbols& symbols);
// Makes room for count symbols without allocating again.
void reserve_symbols(SegmentSymbols& symbols, std::size_t count);

// Called at the first symbol (the dictionary's position) at or past the stream offset it last
// returned; returns the next such offset, or end_segment to stop the parse there.
using SegmentEvent = std::function<std::uint64_t(const Dictionary& d)>;
inline constexpr std::uint64_t end_segment = 0;

// Starts d afresh as if a stream began at offset start (a multiple of the window size) of input.
// False when its arrays cannot be had.
bool start_segment(Dictionary& d, const SegmentInput& input, std::uint64_t start);

// Parses on from d's position, reading the window's refills from input and appending the symbols,
// until the input ends or event stops it (first called at next_event).
void run_segment(Dictionary& d, const SegmentInput& input, SegmentSymbols& symbols, std::uint64_t next_event,
                 const SegmentEvent& event);

// A digest of everything in d that decides the parse from its position on (the trie's shape, its
// nodes' positions and marks, the replaced leaves, the last match, the input left), the same for
// two dictionaries whatever numbers their nodes got: equal digests at the same position mean
// the same parse from there on (but for a chance agreement, see lzh/parallel_encoder.h).
using TrieDigest = std::array<std::uint64_t, 2>;
TrieDigest trie_digest(const Dictionary& d);
