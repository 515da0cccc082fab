#include "lzh/dictionary.h"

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

// Node numbers: 1 .. 8191 internal nodes, root_base + c the root of the strings that start with
// byte c, first_position .. end_of_window - 1 the leaves (a leaf's number is its position). Roots
// and leaves share numbers but never an array.
constexpr unsigned last_internal_node = window - 1;
constexpr unsigned root_base = window;
constexpr std::size_t node_count = window + 256;  // internal nodes and roots
constexpr std::size_t leaf_limit = end_of_window;       // internal nodes and leaves

// The first entries of the sibling chains sit behind the leaves in chain_next: slot
// hash_base + q + 16 * c for the children of node q that start with byte c.
constexpr unsigned hash_base = end_of_window;
constexpr unsigned hash_byte_stride = 16;
constexpr std::size_t chain_next_size = hash_base + node_count - 1 + hash_byte_stride * 255 + 1;

// Bit 15 of an internal node's position: the position still has to be passed up to its parent.
constexpr std::uint16_t percolate_flag = 0x8000;
constexpr std::uint16_t position_mask = 0x7FFF;

struct Dictionary {
    std::uint8_t* text_window = nullptr;
    std::uint8_t* node_level = nullptr;
    std::uint8_t* child_count = nullptr;
    std::uint16_t* node_position = nullptr;
    std::uint16_t* node_parent = nullptr;
    std::uint16_t* chain_prev = nullptr;
    std::uint16_t* chain_next = nullptr;

    unsigned free_node = 0;
    unsigned current_pos = first_position;
    unsigned match_length = 0;
    unsigned match_position = 0;
    int remaining_input = 0;  // bytes from current_pos to the end of the data read so far
};

Dictionary dict;

template <typename T>
T* allocate_array(std::size_t count)
{
    void* memory = std::malloc(count * sizeof(T));
    if (memory == nullptr) {
        codec_fatal("Out of memory.");
    }
    return static_cast<T*>(memory);
}

void allocate_dictionary()
{
    if (dict.text_window != nullptr) {
        return;
    }
    dict.text_window = allocate_array<std::uint8_t>(text_window_size);
    dict.node_level = allocate_array<std::uint8_t>(node_count);
    dict.child_count = allocate_array<std::uint8_t>(node_count);
    dict.node_position = allocate_array<std::uint16_t>(node_count);
    dict.node_parent = allocate_array<std::uint16_t>(leaf_limit);
    dict.chain_prev = allocate_array<std::uint16_t>(leaf_limit);
    dict.chain_next = allocate_array<std::uint16_t>(chain_next_size);
}

// Empties the trie and the window (window bytes past the end of the input always read as 0).
void reset_dictionary()
{
    std::memset(dict.text_window, 0, text_window_size);
    for (unsigned root = root_base; root < node_count; ++root) {
        dict.node_level[root] = 1;
        dict.node_position[root] = 0;
    }
    for (unsigned leaf = first_position; leaf < end_of_window; ++leaf) {
        dict.node_parent[leaf] = 0;
    }
    dict.free_node = 1;
    for (unsigned node = 1; node < last_internal_node; ++node) {
        dict.chain_next[node] = static_cast<std::uint16_t>(node + 1);
    }
    dict.chain_next[last_internal_node] = 0;
    std::memset(dict.chain_next + hash_base, 0, (chain_next_size - hash_base) * sizeof(std::uint16_t));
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
    unsigned r = dict.chain_next[hash_slot(q, c)];
    dict.node_parent[0] = static_cast<std::uint16_t>(q);  // sentinel: the chain ends at entry 0
    while (dict.node_parent[r] != q) {
        r = dict.chain_next[r];
    }
    return r;
}

void add_child(unsigned q, unsigned c, unsigned r)
{
    unsigned h = hash_slot(q, c);
    unsigned t = dict.chain_next[h];
    dict.chain_next[h] = static_cast<std::uint16_t>(r);
    dict.chain_next[r] = static_cast<std::uint16_t>(t);
    dict.chain_prev[t] = static_cast<std::uint16_t>(r);
    dict.chain_prev[r] = static_cast<std::uint16_t>(h);
    dict.node_parent[r] = static_cast<std::uint16_t>(q);
    ++dict.child_count[q];
}

void unlink_from_chain(unsigned node)
{
    unsigned before = dict.chain_prev[node];
    unsigned after = dict.chain_next[node];
    dict.chain_next[before] = static_cast<std::uint16_t>(after);
    dict.chain_prev[after] = static_cast<std::uint16_t>(before);
}

// Puts node into the sibling-chain place of old (parent links are left to the caller).
void take_chain_place(unsigned node, unsigned old)
{
    unsigned before = dict.chain_prev[old];
    unsigned after = dict.chain_next[old];
    dict.chain_prev[node] = static_cast<std::uint16_t>(before);
    dict.chain_next[before] = static_cast<std::uint16_t>(node);
    dict.chain_next[node] = static_cast<std::uint16_t>(after);
    dict.chain_prev[after] = static_cast<std::uint16_t>(node);
}

// The match ended inside the edge above old: a new internal node at match_length takes old's
// place, with old and the string at current_pos as its children.
void split_edge(unsigned old)
{
    unsigned n = dict.free_node;
    if (n == 0) {
        codec_fatal("Out of memory.");  // the trie never needs more internal nodes than leaves
    }
    dict.free_node = dict.chain_next[n];
    dict.child_count[n] = 0;
    take_chain_place(n, old);
    dict.node_parent[n] = dict.node_parent[old];
    dict.node_level[n] = static_cast<std::uint8_t>(dict.match_length);
    dict.node_position[n] = static_cast<std::uint16_t>(dict.current_pos);
    add_child(n, dict.text_window[dict.match_position + dict.match_length], old);
    add_child(n, dict.text_window[dict.current_pos + dict.match_length], dict.current_pos);
}

// After a match of at least resumable_match bytes the string at current_pos shares at least
// match_length - 1 bytes with the string after the previous match position: the search resumes
// at the deepest node above that many bytes, whose position (and that of the nodes above it
// still flagged) becomes current_pos.
unsigned resume_below_previous_match(unsigned& r)
{
    --dict.match_length;
    r = (dict.match_position + 1) | first_position;
    for (unsigned steps = 0; dict.node_parent[r] == 0 && steps < window; ++steps) {
        r = dict.chain_next[r];  // a leaf replaced by a newer one holds its replacement
    }
    unsigned q = dict.node_parent[r];
    while (dict.node_level[q] >= dict.match_length) {
        r = q;
        q = dict.node_parent[q];
    }
    unsigned t = q;
    while ((dict.node_position[t] & percolate_flag) != 0) {
        dict.node_position[t] = static_cast<std::uint16_t>(dict.current_pos);
        t = dict.node_parent[t];
    }
    if (t < root_base) {
        dict.node_position[t] = static_cast<std::uint16_t>(dict.current_pos | percolate_flag);
    }
    return q;
}

// A full-length match with leaf r: the string at current_pos replaces it.
void replace_leaf(unsigned q, unsigned r)
{
    take_chain_place(dict.current_pos, r);
    dict.node_parent[dict.current_pos] = static_cast<std::uint16_t>(q);
    dict.node_parent[r] = 0;
    dict.chain_next[r] = static_cast<std::uint16_t>(dict.current_pos);
}

// Adds the string at current_pos to the trie and leaves the longest earlier match in
// match_length and match_position.
void insert_position()
{
    const std::uint8_t* text = dict.text_window;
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
            limit = dict.node_level[r];
            dict.match_position = dict.node_position[r] & position_mask;
        }
        if (dict.match_position >= dict.current_pos) {
            dict.match_position -= window;
        }
        const std::uint8_t* here = text + dict.current_pos;
        const std::uint8_t* there = text + dict.match_position;
        unsigned length = dict.match_length;
        while (length < limit) {
            if (here[length] != there[length]) {
                dict.match_length = length;
                split_edge(r);
                return;
            }
            ++length;
        }
        dict.match_length = length;
        if (length >= longest_match) {
            break;
        }
        dict.node_position[r] = static_cast<std::uint16_t>(dict.current_pos);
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
    if (dict.node_parent[p] == 0) {
        return;
    }
    unlink_from_chain(p);
    unsigned r = dict.node_parent[p];
    dict.node_parent[p] = 0;
    if (r >= root_base || --dict.child_count[r] > 1) {
        return;
    }
    unsigned t = in_current_window(dict.node_position[r] & position_mask);
    unsigned s = t;
    unsigned q = dict.node_parent[r];
    unsigned u = 0;
    while (((u = dict.node_position[q]) & percolate_flag) != 0) {
        u = in_current_window(u & position_mask);
        if (u > s) {
            s = u;
        }
        dict.node_position[q] = static_cast<std::uint16_t>(s | first_position);
        q = dict.node_parent[q];
    }
    if (q < root_base) {
        u = in_current_window(u);
        if (u > s) {
            s = u;
        }
        dict.node_position[q] = static_cast<std::uint16_t>(s | first_position | percolate_flag);
    }
    s = find_child(r, dict.text_window[t + dict.node_level[r]]);
    unlink_from_chain(s);
    take_chain_place(s, r);
    dict.node_parent[s] = dict.node_parent[r];
    dict.node_parent[r] = 0;
    dict.chain_next[r] = static_cast<std::uint16_t>(dict.free_node);
    dict.free_node = r;
}

// Moves the window down by 8192 bytes and refills the look-ahead; bytes past the end of the input
// are cleared.
void slide_window(int progress)
{
    std::uint8_t* text = dict.text_window;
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
    dict.remaining_input = static_cast<int>(read_with_crc(dict.text_window + first_position, first_fill_size));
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
            buffer_symbol(dict.text_window[dict.current_pos - 1], 0);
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
