#include "lzh/dictionary.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "lzh/crc16.h"

namespace {

using namespace trie_layout;

bool allocate_dictionary(Dictionary& d)
{
    if (d.arrays == nullptr) {
        d.arrays.reset(new (std::nothrow) DictionaryArrays());
    }
    return d.arrays != nullptr;
}

// Empties the trie and the window (window bytes past the end of the input always read as 0).
void reset_dictionary(Dictionary& d)
{
    std::memset(d.arrays->text_window, 0, sizeof d.arrays->text_window);
    for (unsigned root = root_base; root < node_count; ++root) {
        d.arrays->strings[root].level = 1;
        d.arrays->strings[root].position = 0;
    }
    for (unsigned leaf = first_position; leaf < end_of_window; ++leaf) {
        d.arrays->links[leaf].parent = 0;
    }
    d.free_node = 1;
    for (unsigned node = 1; node < last_internal_node; ++node) {
        d.arrays->links[node].next = static_cast<std::uint16_t>(node + 1);
    }
    d.arrays->links[last_internal_node].next = 0;
    for (std::size_t slot = hash_base; slot < chain_next_size; ++slot) {
        d.arrays->links[slot].next = 0;
    }
    std::memset(d.arrays->root_child, 0, sizeof d.arrays->root_child);
}

unsigned hash_slot(unsigned q, unsigned c)
{
    return q + hash_byte_stride * c + hash_base;
}

// A window position stored at or above current_pos was written before the last slide and names
// the byte 8192 lower.
unsigned in_current_window(Dictionary& d, unsigned position)
{
    return position >= d.current_pos ? position - window : position;
}

bool is_root(unsigned q)
{
    return q >= root_base;
}

unsigned root_child_slot(unsigned root, unsigned c)
{
    return (root - root_base) << 8 | c;
}

// The roots' children are held in root_child alone, by their two first bytes; every other node
// hangs in the chain of its slot.
std::uint16_t& root_child_entry(Dictionary& d, unsigned root, unsigned c)
{
    return d.arrays->root_child[root_child_slot(root, c)];
}

// The child of root q whose edge starts with byte c, or 0.
unsigned find_root_child(Dictionary& d, unsigned q, unsigned c)
{
    return root_child_entry(d, q, c);
}

// The child of internal node q whose edge starts with byte c, or 0 (the chain ends at entry 0,
// whose parent is set to q).
unsigned find_child(Dictionary& d, unsigned q, unsigned c)
{
    d.arrays->links[0].parent = static_cast<std::uint16_t>(q);
    unsigned r = d.arrays->links[hash_slot(q, c)].next;
    while (d.arrays->links[r].parent != q) {
        r = d.arrays->links[r].next;
    }
    return r;
}

// find_child for a node with one child: the same answer, without a walk along the chain.
unsigned only_child(const Dictionary& d, unsigned q, unsigned c)
{
    unsigned child = d.arrays->strings[q].children_xor;
    return d.arrays->links[child].edge_byte == c ? child : 0;
}

void add_root_child(Dictionary& d, unsigned q, unsigned c, unsigned r)
{
    root_child_entry(d, q, c) = static_cast<std::uint16_t>(r);
    d.arrays->links[r].parent = static_cast<std::uint16_t>(q);
    d.arrays->links[r].edge_byte = static_cast<std::uint8_t>(c);
}

// Makes r the child of internal node q by byte c.
void add_child(Dictionary& d, unsigned q, unsigned c, unsigned r)
{
    unsigned h = hash_slot(q, c);
    unsigned t = d.arrays->links[h].next;
    d.arrays->links[h].next = static_cast<std::uint16_t>(r);
    d.arrays->links[r].next = static_cast<std::uint16_t>(t);
    d.arrays->links[t].prev = static_cast<std::uint16_t>(r);
    d.arrays->links[r].prev = static_cast<std::uint16_t>(h);
    d.arrays->links[r].parent = static_cast<std::uint16_t>(q);
    d.arrays->links[r].edge_byte = static_cast<std::uint8_t>(c);
    ++d.arrays->strings[q].child_count;
    d.arrays->strings[q].children_xor ^= static_cast<std::uint16_t>(r);
}

void unlink_from_chain(Dictionary& d, unsigned node)
{
    unsigned before = d.arrays->links[node].prev;
    unsigned after = d.arrays->links[node].next;
    d.arrays->links[before].next = static_cast<std::uint16_t>(after);
    d.arrays->links[after].prev = static_cast<std::uint16_t>(before);
}

// Puts node into the place of old, as the child of old's parent by the same byte (the parent
// link itself is left to the caller).
void take_chain_place(Dictionary& d, unsigned node, unsigned old)
{
    unsigned parent = d.arrays->links[old].parent;
    unsigned c = d.arrays->links[old].edge_byte;
    d.arrays->links[node].edge_byte = static_cast<std::uint8_t>(c);
    if (is_root(parent)) {
        root_child_entry(d, parent, c) = static_cast<std::uint16_t>(node);
        return;
    }
    d.arrays->strings[parent].children_xor ^= static_cast<std::uint16_t>(old ^ node);
    unsigned before = d.arrays->links[old].prev;
    unsigned after = d.arrays->links[old].next;
    d.arrays->links[node].prev = static_cast<std::uint16_t>(before);
    d.arrays->links[before].next = static_cast<std::uint16_t>(node);
    d.arrays->links[node].next = static_cast<std::uint16_t>(after);
    d.arrays->links[after].prev = static_cast<std::uint16_t>(node);
}

// The match ended inside the edge above old: a new internal node at match_length takes old's
// place, with old and the string at current_pos as its children.
void split_edge(Dictionary& d, unsigned old)
{
    unsigned n = d.free_node;
    if (n == 0) {
        d.exhausted = true;  // never: the trie needs fewer internal nodes than it has leaves
        return;
    }
    d.free_node = d.arrays->links[n].next;
    d.arrays->strings[n].child_count = 0;
    d.arrays->strings[n].children_xor = 0;
    take_chain_place(d, n, old);
    d.arrays->links[n].parent = d.arrays->links[old].parent;
    d.arrays->strings[n].level = static_cast<std::uint8_t>(d.match_length);
    d.arrays->strings[n].position = static_cast<std::uint16_t>(d.current_pos);
    add_child(d, n, d.arrays->text_window[d.match_position + d.match_length], old);
    add_child(d, n, d.arrays->text_window[d.current_pos + d.match_length], d.current_pos);
}

// After a match of at least resumable_match bytes the string at current_pos shares at least
// match_length - 1 bytes with the string after the previous match position: the search resumes
// at the deepest node above that many bytes, whose position (and that of the nodes above it
// still flagged) becomes current_pos.
unsigned resume_below_previous_match(Dictionary& d, unsigned& r)
{
    --d.match_length;
    r = (d.match_position + 1) | first_position;
    for (unsigned steps = 0; d.arrays->links[r].parent == 0 && steps < window; ++steps) {
        r = d.arrays->links[r].next;  // a leaf replaced by a newer one holds its replacement
    }
    unsigned q = d.arrays->links[r].parent;
    while (d.arrays->strings[q].level >= d.match_length) {
        r = q;
        q = d.arrays->links[q].parent;
    }
    unsigned t = q;
    while ((d.arrays->strings[t].position & percolate_flag) != 0) {
        d.arrays->strings[t].position = static_cast<std::uint16_t>(d.current_pos);
        t = d.arrays->links[t].parent;
    }
    if (t < root_base) {
        d.arrays->strings[t].position = static_cast<std::uint16_t>(d.current_pos | percolate_flag);
    }
    return q;
}

// A full-length match with leaf r: the string at current_pos replaces it.
void replace_leaf(Dictionary& d, unsigned q, unsigned r)
{
    take_chain_place(d, d.current_pos, r);
    d.arrays->links[d.current_pos].parent = static_cast<std::uint16_t>(q);
    d.arrays->links[r].parent = 0;
    d.arrays->links[r].next = static_cast<std::uint16_t>(d.current_pos);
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
void insert_position(Dictionary& d)
{
    const std::uint8_t* text = d.arrays->text_window;
    unsigned q = 0;
    unsigned r = 0;
    if (d.match_length >= resumable_match) {
        q = resume_below_previous_match(d, r);
    } else {
        q = root_base + text[d.current_pos];
        unsigned c = text[d.current_pos + 1];
        r = find_root_child(d, q, c);
        if (r == 0) {
            add_root_child(d, q, c, d.current_pos);
            d.match_length = 1;
            return;
        }
        d.match_length = 2;
    }
    for (;;) {
        unsigned limit = longest_match;
        if (r >= first_position) {
            d.match_position = r;
        } else {
            limit = d.arrays->strings[r].level;
            d.match_position = d.arrays->strings[r].position & position_mask;
        }
        if (d.match_position >= d.current_pos) {
            d.match_position -= window;
        }
        const std::uint8_t* here = text + d.current_pos;
        unsigned length = common_length(here, text + d.match_position, d.match_length, limit);
        d.match_length = length;
        if (length < limit) {
            split_edge(d, r);
            return;
        }
        if (length >= longest_match) {
            break;
        }
        d.arrays->strings[r].position = static_cast<std::uint16_t>(d.current_pos);
        q = r;  // an internal node: a root is no node's child
        unsigned c = here[length];
        r = find_child(d, q, c);
        if (r == 0) {
            add_child(d, q, c, d.current_pos);
            return;
        }
        ++d.match_length;
    }
    replace_leaf(d, q, r);
}

// Removes the string at current_pos, which is about to be overwritten. An internal node left with
// one child is removed too; the newest position of its string is passed up the flagged nodes.
void delete_position(Dictionary& d)
{
    unsigned p = d.current_pos;
    if (d.arrays->links[p].parent == 0) {
        return;
    }
    unsigned r = d.arrays->links[p].parent;
    d.arrays->links[p].parent = 0;
    if (is_root(r)) {
        root_child_entry(d, r, d.arrays->links[p].edge_byte) = 0;
        return;
    }
    unlink_from_chain(d, p);
    d.arrays->strings[r].children_xor ^= static_cast<std::uint16_t>(p);
    if (--d.arrays->strings[r].child_count > 1) {
        return;
    }
    unsigned t = in_current_window(d, d.arrays->strings[r].position & position_mask);
    unsigned s = t;
    unsigned q = d.arrays->links[r].parent;
    unsigned u = 0;
    while (((u = d.arrays->strings[q].position) & percolate_flag) != 0) {
        u = in_current_window(d, u & position_mask);
        if (u > s) {
            s = u;
        }
        d.arrays->strings[q].position = static_cast<std::uint16_t>(s | first_position);
        q = d.arrays->links[q].parent;
    }
    if (q < root_base) {
        u = in_current_window(d, u);
        if (u > s) {
            s = u;
        }
        d.arrays->strings[q].position = static_cast<std::uint16_t>(s | first_position | percolate_flag);
    }
    s = only_child(d, r, d.arrays->text_window[t + d.arrays->strings[r].level]);
    unlink_from_chain(d, s);
    take_chain_place(d, s, r);
    d.arrays->links[s].parent = d.arrays->links[r].parent;
    d.arrays->links[r].parent = 0;
    d.arrays->links[r].next = static_cast<std::uint16_t>(d.free_node);
    d.free_node = r;
}

// Takes up to count source bytes into to; the guard and the CRC count them.
std::size_t read_source(Encoder& e, std::uint8_t* to, std::size_t count)
{
    std::size_t got = std::min((*e.source)(std::span<std::uint8_t>(to, count)), count);
    e.blocks.writer.source_count += static_cast<std::uint32_t>(got);
    e.crc = update_crc16(e.crc, to, got);
    return got;
}

// Moves the window down by 8192 bytes and refills the look-ahead; bytes past the end of the input
// are cleared.
void slide_window(Encoder& e)
{
    Dictionary& d = e.dictionary;
    std::uint8_t* text = d.arrays->text_window;
    std::memmove(text, text + window, text_window_size - window);
    std::size_t got = read_source(e, text + refill_offset, window);
    std::memset(text + refill_offset + got, 0, window - got);
    d.remaining_input += static_cast<int>(got);
    d.current_pos = first_position;
    if (e.progress != nullptr && *e.progress) {
        (*e.progress)(CompressEvent::window_refill);
    }
}

void advance_position(Encoder& e)
{
    Dictionary& d = e.dictionary;
    --d.remaining_input;
    ++d.current_pos;
    if (d.current_pos == end_of_window) {
        slide_window(e);
    }
    delete_position(d);
    insert_position(d);
}

void cut_match_to_input(Dictionary& d)
{
    if (d.remaining_input < 0) {
        d.match_length = 0;
    } else if (d.match_length > static_cast<unsigned>(d.remaining_input)) {
        d.match_length = static_cast<unsigned>(d.remaining_input);
    }
}

// Starts a stream: empty trie, the first 8192 + 256 bytes in the window. False when the
// encoder's arrays cannot be had.
bool start_encoding(Encoder& e)
{
    Dictionary& d = e.dictionary;
    if (!allocate_dictionary(d) || !start_blocks(e.blocks)) {
        return false;
    }
    reset_dictionary(d);
    d.remaining_input = static_cast<int>(read_source(e, d.arrays->text_window + first_position, first_fill_size));
    d.match_length = 0;
    d.current_pos = first_position;
    insert_position(d);
    cut_match_to_input(d);
    return true;
}

// The parse: a literal, or the previous position's match when this position's is no longer.
void encode_positions(Encoder& e)
{
    Dictionary& d = e.dictionary;
    const PackedWriter& w = e.blocks.writer;
    while (d.remaining_input > 0 && !w.unpackable && !d.exhausted) {
        unsigned last_length = d.match_length;
        unsigned last_position = d.match_position;
        advance_position(e);
        cut_match_to_input(d);
        if (d.match_length > last_length || last_length < shortest_match) {
            buffer_symbol(e.blocks, d.arrays->text_window[d.current_pos - 1], 0);
            continue;
        }
        buffer_symbol(e.blocks, last_length + match_symbol_bias, (d.current_pos - last_position - 2) & window_mask);
        for (unsigned i = 1; i < last_length; ++i) {
            advance_position(e);
        }
        cut_match_to_input(d);
    }
}

}  // namespace

EncodedStream encode_stream(Encoder& encoder, const ByteSource& source, const ByteSink& packed,
                            const CompressProgress& progress, Guard guard)
{
    Encoder& e = encoder;
    e.source = &source;
    e.progress = &progress;
    e.crc = 0;
    e.dictionary.exhausted = false;
    e.blocks.progress = &progress;
    e.blocks.writer = PackedWriter{};
    e.blocks.writer.guarded = guard == Guard::on;
    e.blocks.writer.sink = &packed;
    EncodedStream result;
    if (!start_encoding(e)) {
        result.out_of_memory = true;
        return result;
    }
    encode_positions(e);
    finish_blocks(e.blocks);
    const PackedWriter& w = e.blocks.writer;
    result.packed_count = w.packed_count;
    result.original_count = w.source_count;
    result.crc = e.crc;
    result.unpackable = w.unpackable;
    result.out_of_memory = e.dictionary.exhausted;
    result.sink_failed = w.sink_failed;
    e.source = nullptr;
    e.progress = nullptr;
    e.blocks.progress = nullptr;
    e.blocks.writer.sink = nullptr;
    return result;
}
