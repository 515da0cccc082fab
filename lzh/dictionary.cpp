#include "lzh/dictionary.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>


namespace {

using namespace trie_layout;

// Empties the trie and the window (window bytes past the end of the input always read as 0). The
// free internal nodes are those freed since (a stack through their next links) and those from
// unused_node up, taken in that order.
void reset_dictionary(Dictionary& d)
{
    if (!d.arrays_clean) {
        std::memset(d.arrays->text_window, 0, sizeof d.arrays->text_window);
        for (unsigned node = 0; node < end_of_window; ++node) {
            d.arrays->links[node].parent = 0;  // internal nodes too: a digest tells the used ones by it
        }
        for (std::size_t slot = hash_base; slot < chain_next_size; ++slot) {
            d.arrays->links[slot].next = 0;
        }
    }
    d.arrays_clean = false;
    for (unsigned root = root_base; root < node_count; ++root) {
        d.arrays->strings[root].level = 1;
        d.arrays->strings[root].position = 0;
    }
    d.free_node = 0;
    d.unused_node = 1;
}

// A free internal node, 0 when none is left.
unsigned take_free_node(Dictionary& d)
{
    unsigned n = d.free_node;
    if (n != 0) {
        d.free_node = d.arrays->links[n].next;
        return n;
    }
    if (d.unused_node > last_internal_node) {
        return 0;
    }
    return d.unused_node++;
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

// The child of node q whose edge starts with byte c, or 0 (the chain ends at entry 0, whose
// parent is set to q).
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

// Makes r the child of node q by byte c.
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
    unsigned n = take_free_node(d);
    if (n == 0) {
        d.exhausted = true;  // never: the trie needs fewer internal nodes than it has leaves
        return;
    }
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
        r = find_child(d, q, c);
        if (r == 0) {
            add_child(d, q, c, d.current_pos);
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
    unlink_from_chain(d, p);
    d.arrays->strings[r].children_xor ^= static_cast<std::uint16_t>(p);
    if (is_root(r) || --d.arrays->strings[r].child_count > 1) {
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

// Moves the window down by 8192 bytes and refills the look-ahead with what refill(to, count)
// gives; bytes past the end of the input are cleared.
template <typename Refill>
void slide_window(Dictionary& d, Refill& refill)
{
    std::uint8_t* text = d.arrays->text_window;
    std::memmove(text, text + window, text_window_size - window);
    std::size_t got = refill(text + refill_offset, window);
    std::memset(text + refill_offset + got, 0, window - got);
    d.remaining_input += static_cast<int>(got);
    d.current_pos = first_position;
}

template <typename Refill>
void advance_position(Dictionary& d, Refill& refill)
{
    --d.remaining_input;
    ++d.current_pos;
    ++d.position;
    if (d.current_pos == end_of_window) {
        slide_window(d, refill);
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

// The first search of a stream whose first `got` bytes (at most 8192 + 256) are in the window.
void start_window(Dictionary& d, std::size_t got)
{
    d.remaining_input = static_cast<int>(got);
    d.match_length = 0;
    d.current_pos = first_position;
    insert_position(d);
    cut_match_to_input(d);
}

// The parse: a literal, or the previous position's match when this position's is no longer. Each
// symbol goes to emit(symbol, distance); go_on() is asked at every symbol's first position (the
// dictionary's current one) whether to go on.
template <typename Refill, typename Emit, typename GoOn>
void parse_positions(Dictionary& d, Refill& refill, Emit& emit, GoOn& go_on)
{
    while (d.remaining_input > 0 && !d.exhausted && go_on()) {
        unsigned last_length = d.match_length;
        unsigned last_position = d.match_position;
        advance_position(d, refill);
        cut_match_to_input(d);
        if (d.match_length > last_length || last_length < shortest_match) {
            emit(d.arrays->text_window[d.current_pos - 1], 0U);
            continue;
        }
        emit(last_length + match_symbol_bias, (d.current_pos - last_position - 2) & window_mask);
        for (unsigned i = 1; i < last_length; ++i) {
            advance_position(d, refill);
        }
        cut_match_to_input(d);
    }
}

// Copies the input bytes from stream offset `from` on into to, as many as the input holds up to
// count.
std::size_t copy_input(const SegmentInput& input, std::uint64_t from, std::uint8_t* to, std::size_t count)
{
    std::uint64_t end = input.base + input.bytes.size();
    if (from < input.base || from >= end) {
        return 0;
    }
    std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(count, end - from));
    std::memcpy(to, input.bytes.data() + (from - input.base), got);
    return got;
}

std::uint64_t mix_bits(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ULL;
    x ^= x >> 33;
    return x;
}

void add_to_digest(TrieDigest& digest, std::uint64_t value)
{
    digest[0] += mix_bits(value ^ 0x9E3779B97F4A7C15ULL);
    digest[1] += mix_bits(value + 0x2545F4914F6CDD1DULL);
}

// What names an internal node or a root whatever its number: its string's length and stored
// position (no two nodes share both, as every stored position holds the node's string), or the
// root's byte.
std::uint64_t node_key(const DictionaryArrays& a, unsigned node)
{
    if (is_root(node)) {
        return std::uint64_t{1} << 24 | node;
    }
    return std::uint64_t{a.strings[node].level} << 16 | a.strings[node].position;
}

}  // namespace

void start_stream_parse(Dictionary& d, const WindowFill& fill)
{
    reset_dictionary(d);
    d.exhausted = false;
    d.position = 0;
    start_window(d, fill(d.arrays->text_window + first_position, first_fill_size));
}

void parse_into_blocks(Dictionary& d, BlockEncoder& blocks, const WindowFill& fill)
{
    auto emit = [&blocks](unsigned symbol, unsigned distance) { buffer_symbol(blocks, symbol, distance); };
    auto go_on = [&blocks] { return !blocks.writer.unpackable; };
    parse_positions(d, fill, emit, go_on);
}

bool allocate_dictionary(Dictionary& d)
{
    if (d.arrays == nullptr) {
        d.arrays.reset(static_cast<DictionaryArrays*>(std::calloc(1, sizeof(DictionaryArrays))));
        d.arrays_clean = true;
    }
    return d.arrays != nullptr;
}

void DictionaryArraysDeleter::operator()(DictionaryArrays* arrays) const
{
    std::free(arrays);
}

bool start_segment(Dictionary& d, const SegmentInput& input, std::uint64_t start)
{
    if (!allocate_dictionary(d)) {
        return false;
    }
    reset_dictionary(d);
    d.exhausted = false;
    d.position = start;
    start_window(d, copy_input(input, start, d.arrays->text_window + first_position, first_fill_size));
    return true;
}

void run_segment(Dictionary& d, const SegmentInput& input, SegmentSymbols& symbols, std::uint64_t next_event,
                 const SegmentEvent& event)
{
    auto refill = [&d, &input](std::uint8_t* to, std::size_t count) {
        return copy_input(input, d.position + (refill_offset - first_position), to, count);
    };
    auto emit = [&symbols](unsigned symbol, unsigned distance) {
        std::size_t index = symbols.codes.size();
        if (index % 64 == 0) {
            symbols.match_flags.push_back(0);
        }
        symbols.codes.push_back(static_cast<std::uint8_t>(symbol));
        if (symbol >= literal_count) {
            symbols.match_flags.back() |= std::uint64_t{1} << (index % 64);
            symbols.distances.push_back(static_cast<std::uint16_t>(distance));
        }
    };
    auto go_on = [&d, &next_event, &event] {
        if (d.position < next_event) {
            return true;
        }
        next_event = event(d);
        return next_event != end_segment;
    };
    parse_positions(d, refill, emit, go_on);
}

void clear_symbols(SegmentSymbols& symbols)
{
    symbols.codes.clear();
    symbols.match_flags.clear();
    symbols.distances.clear();
}

void reserve_symbols(SegmentSymbols& symbols, std::size_t count)
{
    symbols.codes.reserve(count);
    symbols.match_flags.reserve(count / 64 + 1);
    symbols.distances.reserve(count / shortest_match + 1);
}

TrieDigest trie_digest(const Dictionary& d)
{
    const DictionaryArrays& a = *d.arrays;
    TrieDigest digest{};
    for (unsigned node = 1; node <= last_internal_node; ++node) {
        unsigned parent = a.links[node].parent;
        if (parent != 0) {
            add_to_digest(digest, node_key(a, node) | node_key(a, parent) << 25 |
                                      std::uint64_t{a.strings[node].child_count} << 50 | std::uint64_t{1} << 58);
        }
    }
    for (unsigned leaf = first_position; leaf < end_of_window; ++leaf) {
        unsigned parent = a.links[leaf].parent;
        if (parent != 0) {
            add_to_digest(digest, leaf | node_key(a, parent) << 16 | std::uint64_t{2} << 58);
        } else {
            // a leaf replaced by a newer one with the same 256 bytes names it
            add_to_digest(digest, leaf | std::uint64_t{a.links[leaf].next} << 16 | std::uint64_t{3} << 58);
        }
    }
    add_to_digest(digest, d.match_length | std::uint64_t{d.match_position} << 16 |
                              std::uint64_t{d.current_pos} << 32 | std::uint64_t{4} << 58);
    add_to_digest(digest, static_cast<std::uint32_t>(d.remaining_input) | std::uint64_t{5} << 58);
    return digest;
}
