#include "lzh/dictionary.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lzh/decoder.h"
#include "lzh/huffman_blocks.h"
#include "lzh/member_header.h"
#include "platform/console.h"

namespace {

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

// The arrays live in one block, allocated by the first compression of a run and kept.
struct DictionaryArrays {
    std::uint8_t text_window[text_window_size + compare_width];
    std::uint8_t node_level[node_count];
    std::uint8_t child_count[node_count];
    std::uint16_t node_position[node_count];
    std::uint16_t node_parent[leaf_limit];
    std::uint16_t chain_prev[leaf_limit];
    std::uint16_t chain_next[chain_next_size];
};

struct Dictionary {
    DictionaryArrays* arrays = nullptr;
    unsigned free_node = 0;
    unsigned current_pos = first_position;
    unsigned match_length = 0;
    unsigned match_position = 0;
    int remaining_input = 0;  // bytes from current_pos to the end of the data read so far
};

Dictionary dict;

void allocate_dictionary()
{
    if (dict.arrays != nullptr) {
        return;
    }
    dict.arrays = static_cast<DictionaryArrays*>(std::malloc(sizeof(DictionaryArrays)));
    if (dict.arrays == nullptr) {
        codec_fatal("Out of memory.");
    }
}

// Empties the trie and the window (window bytes past the end of the input always read as 0).
void reset_dictionary()
{
    std::memset(dict.arrays->text_window, 0, sizeof dict.arrays->text_window);
    for (unsigned root = root_base; root < node_count; ++root) {
        dict.arrays->node_level[root] = 1;
        dict.arrays->node_position[root] = 0;
    }
    for (unsigned leaf = first_position; leaf < end_of_window; ++leaf) {
        dict.arrays->node_parent[leaf] = 0;
    }
    dict.free_node = 1;
    for (unsigned node = 1; node < last_internal_node; ++node) {
        dict.arrays->chain_next[node] = static_cast<std::uint16_t>(node + 1);
    }
    dict.arrays->chain_next[last_internal_node] = 0;
    std::memset(dict.arrays->chain_next + hash_base, 0, (chain_next_size - hash_base) * sizeof(std::uint16_t));
}

unsigned hash_slot(unsigned q, unsigned c)
{
    return q + hash_byte_stride * c + hash_base;
}

// A window position stored at or above current_pos was written before the last slide and names
// the byte 8192 lower.
unsigned in_current_window(unsigned position)
{
    return position >= dict.current_pos ? position - window : position;
}

// The child of q whose edge starts with byte c, or 0.
unsigned find_child(unsigned q, unsigned c)
{
    unsigned r = dict.arrays->chain_next[hash_slot(q, c)];
    dict.arrays->node_parent[0] = static_cast<std::uint16_t>(q);  // sentinel: the chain ends at entry 0
    while (dict.arrays->node_parent[r] != q) {
        r = dict.arrays->chain_next[r];
    }
    return r;
}

void add_child(unsigned q, unsigned c, unsigned r)
{
    unsigned h = hash_slot(q, c);
    unsigned t = dict.arrays->chain_next[h];
    dict.arrays->chain_next[h] = static_cast<std::uint16_t>(r);
    dict.arrays->chain_next[r] = static_cast<std::uint16_t>(t);
    dict.arrays->chain_prev[t] = static_cast<std::uint16_t>(r);
    dict.arrays->chain_prev[r] = static_cast<std::uint16_t>(h);
    dict.arrays->node_parent[r] = static_cast<std::uint16_t>(q);
    ++dict.arrays->child_count[q];
}

void unlink_from_chain(unsigned node)
{
    unsigned before = dict.arrays->chain_prev[node];
    unsigned after = dict.arrays->chain_next[node];
    dict.arrays->chain_next[before] = static_cast<std::uint16_t>(after);
    dict.arrays->chain_prev[after] = static_cast<std::uint16_t>(before);
}

// Puts node into the sibling-chain place of old (parent links are left to the caller).
void take_chain_place(unsigned node, unsigned old)
{
    unsigned before = dict.arrays->chain_prev[old];
    unsigned after = dict.arrays->chain_next[old];
    dict.arrays->chain_prev[node] = static_cast<std::uint16_t>(before);
    dict.arrays->chain_next[before] = static_cast<std::uint16_t>(node);
    dict.arrays->chain_next[node] = static_cast<std::uint16_t>(after);
    dict.arrays->chain_prev[after] = static_cast<std::uint16_t>(node);
}

// The match ended inside the edge above old: a new internal node at match_length takes old's
// place, with old and the string at current_pos as its children.
void split_edge(unsigned old)
{
    unsigned n = dict.free_node;
    if (n == 0) {
        codec_fatal("Out of memory.");  // the trie never needs more internal nodes than leaves
    }
    dict.free_node = dict.arrays->chain_next[n];
    dict.arrays->child_count[n] = 0;
    take_chain_place(n, old);
    dict.arrays->node_parent[n] = dict.arrays->node_parent[old];
    dict.arrays->node_level[n] = static_cast<std::uint8_t>(dict.match_length);
    dict.arrays->node_position[n] = static_cast<std::uint16_t>(dict.current_pos);
    add_child(n, dict.arrays->text_window[dict.match_position + dict.match_length], old);
    add_child(n, dict.arrays->text_window[dict.current_pos + dict.match_length], dict.current_pos);
}

// After a match of at least resumable_match bytes the string at current_pos shares at least
// match_length - 1 bytes with the string after the previous match position: the search resumes
// at the deepest node above that many bytes, whose position (and that of the nodes above it
// still flagged) becomes current_pos.
unsigned resume_below_previous_match(unsigned& r)
{
    --dict.match_length;
    r = (dict.match_position + 1) | first_position;
    for (unsigned steps = 0; dict.arrays->node_parent[r] == 0 && steps < window; ++steps) {
        r = dict.arrays->chain_next[r];  // a leaf replaced by a newer one holds its replacement
    }
    unsigned q = dict.arrays->node_parent[r];
    while (dict.arrays->node_level[q] >= dict.match_length) {
        r = q;
        q = dict.arrays->node_parent[q];
    }
    unsigned t = q;
    while ((dict.arrays->node_position[t] & percolate_flag) != 0) {
        dict.arrays->node_position[t] = static_cast<std::uint16_t>(dict.current_pos);
        t = dict.arrays->node_parent[t];
    }
    if (t < root_base) {
        dict.arrays->node_position[t] = static_cast<std::uint16_t>(dict.current_pos | percolate_flag);
    }
    return q;
}

// A full-length match with leaf r: the string at current_pos replaces it.
void replace_leaf(unsigned q, unsigned r)
{
    take_chain_place(dict.current_pos, r);
    dict.arrays->node_parent[dict.current_pos] = static_cast<std::uint16_t>(q);
    dict.arrays->node_parent[r] = 0;
    dict.arrays->chain_next[r] = static_cast<std::uint16_t>(dict.current_pos);
}

// The number of equal bytes at a and b from offset `from` on, up to limit (the words read may
// reach past limit, never past the window's padding).
unsigned common_length(const std::uint8_t* a, const std::uint8_t* b, unsigned from, unsigned limit)
{
    unsigned length = from;
    if constexpr (std::endian::native == std::endian::little) {
        while (length < limit) {
            std::uint64_t x = 0;
            std::uint64_t y = 0;
            std::memcpy(&x, a + length, compare_width);
            std::memcpy(&y, b + length, compare_width);
            if (x != y) {
                length += static_cast<unsigned>(std::countr_zero(x ^ y)) / 8;
                return length < limit ? length : limit;
            }
            length += static_cast<unsigned>(compare_width);
        }
        return limit;
    } else {
        while (length < limit && a[length] == b[length]) {
            ++length;
        }
        return length;
    }
}

// Adds the string at current_pos to the trie and leaves the longest earlier match in
// match_length and match_position.
void insert_position()
{
    const std::uint8_t* text = dict.arrays->text_window;
    unsigned q = 0;
    unsigned r = 0;
    if (dict.match_length >= resumable_match) {
        q = resume_below_previous_match(r);
    } else {
        q = root_base + text[dict.current_pos];
        unsigned c = text[dict.current_pos + 1];
        r = find_child(q, c);
        if (r == 0) {
            add_child(q, c, dict.current_pos);
            dict.match_length = 1;
            return;
        }
        dict.match_length = 2;
    }
    for (;;) {
        unsigned limit = longest_match;
        if (r >= first_position) {
            dict.match_position = r;
        } else {
            limit = dict.arrays->node_level[r];
            dict.match_position = dict.arrays->node_position[r] & position_mask;
        }
        if (dict.match_position >= dict.current_pos) {
            dict.match_position -= window;
        }
        const std::uint8_t* here = text + dict.current_pos;
        unsigned length = common_length(here, text + dict.match_position, dict.match_length, limit);
        dict.match_length = length;
        if (length < limit) {
            split_edge(r);
            return;
        }
        if (length >= longest_match) {
            break;
        }
        dict.arrays->node_position[r] = static_cast<std::uint16_t>(dict.current_pos);
        q = r;
        unsigned c = here[length];
        r = find_child(q, c);
        if (r == 0) {
            add_child(q, c, dict.current_pos);
            return;
        }
        ++dict.match_length;
    }
    replace_leaf(q, r);
}

// Removes the string at current_pos, which is about to be overwritten. An internal node left with
// one child is removed too; the newest position of its string is passed up the flagged nodes.
void delete_position()
{
    unsigned p = dict.current_pos;
    if (dict.arrays->node_parent[p] == 0) {
        return;
    }
    unlink_from_chain(p);
    unsigned r = dict.arrays->node_parent[p];
    dict.arrays->node_parent[p] = 0;
    if (r >= root_base || --dict.arrays->child_count[r] > 1) {
        return;
    }
    unsigned t = in_current_window(dict.arrays->node_position[r] & position_mask);
    unsigned s = t;
    unsigned q = dict.arrays->node_parent[r];
    unsigned u = 0;
    while (((u = dict.arrays->node_position[q]) & percolate_flag) != 0) {
        u = in_current_window(u & position_mask);
        if (u > s) {
            s = u;
        }
        dict.arrays->node_position[q] = static_cast<std::uint16_t>(s | first_position);
        q = dict.arrays->node_parent[q];
    }
    if (q < root_base) {
        u = in_current_window(u);
        if (u > s) {
            s = u;
        }
        dict.arrays->node_position[q] = static_cast<std::uint16_t>(s | first_position | percolate_flag);
    }
    s = find_child(r, dict.arrays->text_window[t + dict.arrays->node_level[r]]);
    unlink_from_chain(s);
    take_chain_place(s, r);
    dict.arrays->node_parent[s] = dict.arrays->node_parent[r];
    dict.arrays->node_parent[r] = 0;
    dict.arrays->chain_next[r] = static_cast<std::uint16_t>(dict.free_node);
    dict.free_node = r;
}

// Moves the window down by 8192 bytes and refills the look-ahead; bytes past the end of the input
// are cleared.
void slide_window(int progress)
{
    std::uint8_t* text = dict.arrays->text_window;
    std::memmove(text, text + window, text_window_size - window);
    std::size_t got = read_with_crc(text + refill_offset, window);
    std::memset(text + refill_offset + got, 0, window - got);
    dict.remaining_input += static_cast<int>(got);
    dict.current_pos = first_position;
    if (progress != 0) {
        console_write(".");
    }
}

void advance_position(int progress)
{
    --dict.remaining_input;
    ++dict.current_pos;
    if (dict.current_pos == end_of_window) {
        slide_window(progress);
    }
    delete_position();
    insert_position();
}

void cut_match_to_input()
{
    if (dict.remaining_input < 0) {
        dict.match_length = 0;
    } else if (dict.match_length > static_cast<unsigned>(dict.remaining_input)) {
        dict.match_length = static_cast<unsigned>(dict.remaining_input);
    }
}

}  // namespace

void compress_stream(int progress)
{
    allocate_dictionary();
    reset_dictionary();
    start_blocks();
    dict.remaining_input = static_cast<int>(read_with_crc(dict.arrays->text_window + first_position, first_fill_size));
    dict.match_length = 0;
    dict.current_pos = first_position;
    insert_position();
    cut_match_to_input();
    while (dict.remaining_input > 0 && !codec_context.unpackable) {
        unsigned last_length = dict.match_length;
        unsigned last_position = dict.match_position;
        advance_position(progress);
        cut_match_to_input();
        if (dict.match_length > last_length || last_length < shortest_match) {
            buffer_symbol(dict.arrays->text_window[dict.current_pos - 1], 0);
            continue;
        }
        buffer_symbol(last_length + match_symbol_bias, (dict.current_pos - last_position - 2) & window_mask);
        for (unsigned i = 1; i < last_length; ++i) {
            advance_position(progress);
        }
        cut_match_to_input();
    }
    finish_blocks();
}
