#include "support/reference_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "lzh/crc16.h"

namespace reference_encoder {

namespace {

constexpr std::size_t smallest_block_buffer_size = 4096;
// A group of symbols is one flag byte and up to eight symbols of one (literal) or three (match)
// bytes. A new group is only started while a whole group of matches still fits.
constexpr std::size_t group_room = 24;
constexpr unsigned symbols_per_group = 8;
constexpr std::uint8_t first_group_flag = 0x80;
constexpr unsigned literal_count = 256;

// Runs of zero lengths in the symbol lengths, sent with the length code.
constexpr unsigned zero_length_symbol = 0;
constexpr unsigned short_run_symbol = 1;  // 4 more bits: a run of 3..18
constexpr unsigned long_run_symbol = 2;   // 9 more bits: a run of 20..531
constexpr unsigned short_run_width = 4;
constexpr unsigned long_run_width = 9;
constexpr unsigned shortest_short_run = 3;
constexpr unsigned longest_short_run = 18;
constexpr unsigned shortest_long_run = 20;
constexpr unsigned length_symbol_bias = 2;  // a length k > 0 is sent as symbol k + 2
// A short length up to 6 takes 3 bits; a longer one k takes k - 3 bits (k - 4 ones and a zero).
constexpr unsigned longest_three_bit_length = 6;
constexpr unsigned zero_run_field_width = 2;
constexpr unsigned padding_bits = 7;

void put_packed_byte(PackedWriter& w, unsigned value)
{
    if (w.guarded && w.packed_count >= w.source_count) {
        w.unpackable = true;
        return;
    }
    if (w.pending_fill == w.pending.size()) {
        flush_packed_output(w);
    }
    w.pending[w.pending_fill++] = static_cast<std::uint8_t>(value);
    ++w.packed_count;
}

unsigned significant_bits(unsigned value)
{
    return static_cast<unsigned>(std::bit_width(value));
}

bool allocate_block_buffer(BlockEncoder& e)
{
    if (e.symbol_buffer != nullptr) {
        return true;
    }
    for (std::size_t size = first_block_buffer_size; size != 0; size = next_block_buffer_size(size)) {
        e.symbol_buffer.reset(new (std::nothrow) std::uint8_t[size]);
        if (e.symbol_buffer != nullptr) {
            e.buffer_size = size;
            return true;
        }
    }
    return false;
}

void clear_block_frequencies(BlockEncoder& e)
{
    std::fill_n(e.symbol_freq.begin(), symbol_alphabet_size, std::uint16_t{0});
    std::fill_n(e.distance_freq.begin(), distance_alphabet_size, std::uint16_t{0});
}

// Moves the heap entry at index i down until neither child has a smaller frequency; on equal
// frequencies the left child is taken, and the entry stops above an equal child.
void sift_down(HuffmanScratch& h, std::span<const std::uint16_t> freq, unsigned i)
{
    std::uint16_t k = h.heap_entries[i];
    while (2 * i <= h.heap_count) {
        unsigned j = 2 * i;
        if (j < h.heap_count && freq[h.heap_entries[j]] > freq[h.heap_entries[j + 1]]) {
            ++j;
        }
        if (freq[k] <= freq[h.heap_entries[j]]) {
            break;
        }
        h.heap_entries[i] = h.heap_entries[j];
        i = j;
    }
    h.heap_entries[i] = k;
}

// Counts the leaves of the tree under root by depth, depths beyond 16 counted as 16.
void count_leaf_depths(HuffmanScratch& h, unsigned root, unsigned alphabet)
{
    struct Visit {
        std::uint16_t node;
        std::uint16_t depth;
    };
    std::array<Visit, tree_node_count> pending{};
    std::size_t top = 0;
    pending[top++] = Visit{static_cast<std::uint16_t>(root), 0};
    while (top > 0) {
        Visit visit = pending[--top];
        if (visit.node < alphabet) {
            ++h.depth_count[visit.depth < max_code_length ? visit.depth : max_code_length];
        } else if (top + 2 <= pending.size()) {
            auto child_depth = static_cast<std::uint16_t>(visit.depth + 1);
            pending[top++] = Visit{h.tree_right[visit.node], child_depth};
            pending[top++] = Visit{h.tree_left[visit.node], child_depth};
        }
    }
}

// Folds depths above 16 back to 16 (one "17" on the console per unit of excess) and hands out
// the lengths along leaf_order, least frequent leaves first: the first h.depth_count[16] leaves get
// 16 bits, the next h.depth_count[15] get 15, and so on.
void limit_code_lengths(HuffmanScratch& h, unsigned root, unsigned alphabet, std::span<std::uint8_t> lengths,
                        std::span<const std::uint16_t> leaf_order, std::size_t leaf_count,
                        const CompressProgress* progress)
{
    h.depth_count.fill(0);
    count_leaf_depths(h, root, alphabet);
    std::uint16_t excess = 0;
    for (unsigned t = 1; t <= max_code_length; ++t) {
        excess = static_cast<std::uint16_t>(excess + (h.depth_count[t] << (max_code_length - t)));
    }
    while (excess != 0) {
        if (progress != nullptr && *progress) {
            (*progress)(CompressEvent::length_folded);
        }
        --h.depth_count[max_code_length];
        for (unsigned t = max_code_length - 1; t >= 1; --t) {
            if (h.depth_count[t] != 0) {
                --h.depth_count[t];
                h.depth_count[t + 1] += 2;
                break;
            }
        }
        --excess;
    }
    std::size_t next_leaf = 0;
    for (unsigned t = max_code_length; t >= 1; --t) {
        for (unsigned count = h.depth_count[t]; count > 0 && next_leaf < leaf_count; --count) {
            lengths[leaf_order[next_leaf++]] = static_cast<std::uint8_t>(t);
        }
    }
}

// Canonical codes: shorter codes take the smaller values, and within one length the codes follow
// the symbol order.
void assign_codes(const HuffmanScratch& h, unsigned alphabet, std::span<const std::uint8_t> lengths,
                  std::span<std::uint16_t> codes)
{
    std::array<std::uint16_t, max_code_length + 2> start{};
    for (unsigned t = 1; t <= max_code_length; ++t) {
        start[t + 1] = static_cast<std::uint16_t>((start[t] + h.depth_count[t]) << 1);
    }
    for (unsigned i = 0; i < alphabet; ++i) {
        if (lengths[i] != 0) {
            codes[i] = start[lengths[i]]++;
        }
    }
}

// The number of symbol lengths that are sent: the trailing zero lengths are left out.
unsigned sent_symbol_lengths(const BlockEncoder& e)
{
    unsigned n = symbol_alphabet_size;
    while (n > 0 && e.symbol_len[n - 1] == 0) {
        --n;
    }
    return n;
}

// Length of the run of zero lengths that starts at i, counted up to n.
unsigned zero_run_at(const BlockEncoder& e, unsigned i, unsigned n)
{
    unsigned run = 0;
    while (i + run < n && e.symbol_len[i + run] == 0) {
        ++run;
    }
    return run;
}

void count_length_codes(BlockEncoder& e)
{
    std::fill(e.lencode_freq.begin(), e.lencode_freq.begin() + length_code_alphabet_size, std::uint16_t{0});
    unsigned n = sent_symbol_lengths(e);
    unsigned i = 0;
    while (i < n) {
        unsigned k = e.symbol_len[i];
        if (k != 0) {
            ++e.lencode_freq[k + length_symbol_bias];
            ++i;
            continue;
        }
        unsigned run = zero_run_at(e, i, n);
        i += run;
        if (run < shortest_short_run) {
            e.lencode_freq[zero_length_symbol] = static_cast<std::uint16_t>(e.lencode_freq[zero_length_symbol] + run);
        } else if (run <= longest_short_run) {
            ++e.lencode_freq[short_run_symbol];
        } else if (run < shortest_long_run) {
            ++e.lencode_freq[zero_length_symbol];
            ++e.lencode_freq[short_run_symbol];
        } else {
            ++e.lencode_freq[long_run_symbol];
        }
    }
}

void emit_length_code(BlockEncoder& e, unsigned t)
{
    emit_bits(e.writer, e.short_len[t], e.short_code[t]);
}

void write_symbol_lengths(BlockEncoder& e)
{
    unsigned n = sent_symbol_lengths(e);
    emit_bits(e.writer, symbol_count_width, n);
    unsigned i = 0;
    while (i < n) {
        unsigned k = e.symbol_len[i];
        if (k != 0) {
            emit_length_code(e, k + length_symbol_bias);
            ++i;
            continue;
        }
        unsigned run = zero_run_at(e, i, n);
        i += run;
        if (run < shortest_short_run) {
            for (unsigned r = 0; r < run; ++r) {
                emit_length_code(e, zero_length_symbol);
            }
        } else if (run <= longest_short_run) {
            emit_length_code(e, short_run_symbol);
            emit_bits(e.writer, short_run_width, run - shortest_short_run);
        } else if (run < shortest_long_run) {
            emit_length_code(e, zero_length_symbol);
            emit_length_code(e, short_run_symbol);
            emit_bits(e.writer, short_run_width, longest_short_run - shortest_short_run);
        } else {
            emit_length_code(e, long_run_symbol);
            emit_bits(e.writer, long_run_width, run - shortest_long_run);
        }
    }
}

// Writes the lengths of the length code (alphabet 19, special position 3) or of the distance
// code (alphabet 14, no special position). After the length at the special position a 2-bit
// field skips up to three zero lengths, as far as position 6.
void write_short_lengths(BlockEncoder& e, unsigned alphabet, unsigned count_width, unsigned zero_run_position)
{
    unsigned n = alphabet;
    while (n > 0 && e.short_len[n - 1] == 0) {
        --n;
    }
    emit_bits(e.writer, count_width, n);
    unsigned i = 0;
    while (i < n) {
        unsigned k = e.short_len[i++];
        if (k <= longest_three_bit_length) {
            emit_bits(e.writer, 3, k);
        } else {
            emit_bits(e.writer, k - 3, (1u << (k - 3)) - 2);
        }
        if (i == zero_run_position) {
            while (i < longest_three_bit_length && e.short_len[i] == 0) {
                ++i;
            }
            emit_bits(e.writer, zero_run_field_width, (i - zero_run_position) & 3);
        }
    }
}

void emit_symbol(BlockEncoder& e, unsigned symbol)
{
    emit_bits(e.writer, e.symbol_len[symbol], e.symbol_code[symbol]);
}

void emit_distance(BlockEncoder& e, unsigned distance)
{
    unsigned k = significant_bits(distance);
    emit_bits(e.writer, e.short_len[k], e.short_code[k]);
    if (k > 1) {
        emit_bits(e.writer, k - 1, distance & ((1u << (k - 1)) - 1));
    }
}

// A code of one symbol (or none) is sent as a zero count followed by that symbol.
void emit_single_symbol_code(BlockEncoder& e, unsigned count_width, unsigned symbol)
{
    emit_bits(e.writer, count_width, 0);
    emit_bits(e.writer, count_width, symbol);
}

void emit_buffered_symbols(BlockEncoder& e, unsigned count)
{
    std::size_t at = 0;
    unsigned flags = 0;
    for (unsigned i = 0; i < count && at < e.buffer_fill; ++i) {
        if (i % symbols_per_group == 0) {
            flags = e.symbol_buffer[at++];
        } else {
            flags <<= 1;
        }
        if ((flags & first_group_flag) != 0) {
            emit_symbol(e, e.symbol_buffer[at] + literal_count);
            emit_distance(e, static_cast<unsigned>(e.symbol_buffer[at + 1] << 8) | e.symbol_buffer[at + 2]);
            at += 3;
        } else {
            emit_symbol(e, e.symbol_buffer[at++]);
        }
        if (e.writer.unpackable) {
            return;
        }
    }
}

}  // namespace

std::size_t next_block_buffer_size(std::size_t size)
{
    std::size_t next = size / 10 * 9;
    return next < smallest_block_buffer_size ? 0 : next;
}

bool start_blocks(BlockEncoder& e)
{
    if (!allocate_block_buffer(e)) {
        return false;
    }
    e.symbol_buffer[0] = 0;
    clear_block_frequencies(e);
    e.buffer_fill = 0;
    e.flag_mask = 0;
    start_bit_writer(e.writer);
    return true;
}

void buffer_symbol(BlockEncoder& e, unsigned symbol, unsigned distance)
{
    e.flag_mask = static_cast<std::uint8_t>(e.flag_mask >> 1);
    if (e.flag_mask == 0) {
        e.flag_mask = first_group_flag;
        if (e.buffer_fill >= e.buffer_size - group_room) {
            write_block(e);
            if (e.writer.unpackable) {
                return;
            }
            e.buffer_fill = 0;
        }
        e.flag_slot = e.buffer_fill;
        e.symbol_buffer[e.buffer_fill++] = 0;
    }
    e.symbol_buffer[e.buffer_fill++] = static_cast<std::uint8_t>(symbol & 0xFF);
    ++e.symbol_freq[symbol];
    if (symbol >= literal_count) {
        e.symbol_buffer[e.flag_slot] |= e.flag_mask;
        e.symbol_buffer[e.buffer_fill++] = static_cast<std::uint8_t>(distance >> 8);
        e.symbol_buffer[e.buffer_fill++] = static_cast<std::uint8_t>(distance & 0xFF);
        ++e.distance_freq[significant_bits(distance)];
    }
}

void write_block(BlockEncoder& e)
{
    unsigned root =
        build_huffman(e.huffman, symbol_alphabet_size, e.symbol_freq, e.symbol_len, e.symbol_code, e.progress);
    unsigned count = e.symbol_freq[root];
    emit_bits(e.writer, block_count_width, count);
    if (root >= symbol_alphabet_size) {
        count_length_codes(e);
        root =
            build_huffman(e.huffman, length_code_alphabet_size, e.lencode_freq, e.short_len, e.short_code, e.progress);
        if (root >= length_code_alphabet_size) {
            write_short_lengths(e, length_code_alphabet_size, length_code_count_width, length_code_zero_run_position);
        } else {
            emit_single_symbol_code(e, length_code_count_width, root);
        }
        write_symbol_lengths(e);
    } else {
        emit_single_symbol_code(e, length_code_count_width, 0);
        emit_single_symbol_code(e, symbol_count_width, root);
    }
    root = build_huffman(e.huffman, distance_alphabet_size, e.distance_freq,
                         std::span(e.short_len).first(distance_alphabet_size),
                         std::span(e.short_code).first(distance_alphabet_size), e.progress);
    if (root >= distance_alphabet_size) {
        write_short_lengths(e, distance_alphabet_size, distance_count_width, no_zero_run_position);
    } else {
        emit_single_symbol_code(e, distance_count_width, root);
    }
    emit_buffered_symbols(e, count);
    if (e.writer.unpackable) {
        return;
    }
    clear_block_frequencies(e);
}

void finish_blocks(BlockEncoder& e)
{
    if (!e.writer.unpackable) {
        write_block(e);
        emit_bits(e.writer, padding_bits, 0);
    }
    flush_packed_output(e.writer);
}

unsigned build_huffman(HuffmanScratch& h, unsigned alphabet, std::span<std::uint16_t> freq,
                       std::span<std::uint8_t> lengths, std::span<std::uint16_t> codes,
                       const CompressProgress* progress)
{
    unsigned next_node = alphabet;
    h.heap_count = 0;
    h.heap_entries[1] = 0;
    for (unsigned i = 0; i < alphabet; ++i) {
        lengths[i] = 0;
        if (freq[i] != 0) {
            h.heap_entries[++h.heap_count] = static_cast<std::uint16_t>(i);
        }
    }
    if (h.heap_count < 2) {
        codes[h.heap_entries[1]] = 0;
        return h.heap_entries[1];
    }
    for (unsigned i = h.heap_count / 2; i >= 1; --i) {
        sift_down(h, freq, i);
    }
    // While the tree is built the code array lists the leaves in the order they leave the heap.
    std::span<std::uint16_t> leaf_order = codes;
    std::size_t leaf_count = 0;
    unsigned k = 0;
    while (h.heap_count > 1) {
        std::uint16_t i = h.heap_entries[1];
        if (i < alphabet) {
            leaf_order[leaf_count++] = i;
        }
        h.heap_entries[1] = h.heap_entries[h.heap_count--];
        sift_down(h, freq, 1);
        std::uint16_t j = h.heap_entries[1];
        if (j < alphabet) {
            leaf_order[leaf_count++] = j;
        }
        k = next_node++;
        freq[k] = static_cast<std::uint16_t>(freq[i] + freq[j]);
        h.heap_entries[1] = static_cast<std::uint16_t>(k);
        sift_down(h, freq, 1);
        h.tree_left[k] = i;
        h.tree_right[k] = j;
    }
    limit_code_lengths(h, k, alphabet, lengths, leaf_order, leaf_count, progress);
    assign_codes(h, alphabet, lengths, codes);
    return k;
}

void start_bit_writer(PackedWriter& w)
{
    w.out_byte = 0;
    w.out_free = 8;
}

void emit_bits(PackedWriter& w, unsigned n, unsigned x)
{
    if (n < w.out_free) {
        w.out_free -= n;
        w.out_byte = static_cast<std::uint8_t>(w.out_byte | (x << w.out_free));
        return;
    }
    n -= w.out_free;
    put_packed_byte(w, w.out_byte | (x >> n));
    if (n < 8) {
        w.out_free = 8 - n;
    } else {
        put_packed_byte(w, x >> (n - 8));
        w.out_free = 16 - n;
    }
    w.out_byte = static_cast<std::uint8_t>(x << w.out_free);
}

void flush_packed_output(PackedWriter& w)
{
    if (w.pending_fill != 0 && w.sink != nullptr && *w.sink && !w.sink_failed) {
        w.sink_failed = !(*w.sink)(std::span<const std::uint8_t>(w.pending.data(), w.pending_fill));
    }
    w.pending_fill = 0;
}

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
        d.arrays->node_level[root] = 1;
        d.arrays->node_position[root] = 0;
    }
    for (unsigned leaf = first_position; leaf < end_of_window; ++leaf) {
        d.arrays->node_parent[leaf] = 0;
    }
    d.free_node = 1;
    for (unsigned node = 1; node < last_internal_node; ++node) {
        d.arrays->chain_next[node] = static_cast<std::uint16_t>(node + 1);
    }
    d.arrays->chain_next[last_internal_node] = 0;
    std::memset(d.arrays->chain_next + hash_base, 0, (chain_next_size - hash_base) * sizeof(std::uint16_t));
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

// The child of q whose edge starts with byte c, or 0.
unsigned find_child(Dictionary& d, unsigned q, unsigned c)
{
    unsigned r = d.arrays->chain_next[hash_slot(q, c)];
    d.arrays->node_parent[0] = static_cast<std::uint16_t>(q);  // sentinel: the chain ends at entry 0
    while (d.arrays->node_parent[r] != q) {
        r = d.arrays->chain_next[r];
    }
    return r;
}

void add_child(Dictionary& d, unsigned q, unsigned c, unsigned r)
{
    unsigned h = hash_slot(q, c);
    unsigned t = d.arrays->chain_next[h];
    d.arrays->chain_next[h] = static_cast<std::uint16_t>(r);
    d.arrays->chain_next[r] = static_cast<std::uint16_t>(t);
    d.arrays->chain_prev[t] = static_cast<std::uint16_t>(r);
    d.arrays->chain_prev[r] = static_cast<std::uint16_t>(h);
    d.arrays->node_parent[r] = static_cast<std::uint16_t>(q);
    ++d.arrays->child_count[q];
}

void unlink_from_chain(Dictionary& d, unsigned node)
{
    unsigned before = d.arrays->chain_prev[node];
    unsigned after = d.arrays->chain_next[node];
    d.arrays->chain_next[before] = static_cast<std::uint16_t>(after);
    d.arrays->chain_prev[after] = static_cast<std::uint16_t>(before);
}

// Puts node into the sibling-chain place of old (parent links are left to the caller).
void take_chain_place(Dictionary& d, unsigned node, unsigned old)
{
    unsigned before = d.arrays->chain_prev[old];
    unsigned after = d.arrays->chain_next[old];
    d.arrays->chain_prev[node] = static_cast<std::uint16_t>(before);
    d.arrays->chain_next[before] = static_cast<std::uint16_t>(node);
    d.arrays->chain_next[node] = static_cast<std::uint16_t>(after);
    d.arrays->chain_prev[after] = static_cast<std::uint16_t>(node);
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
    d.free_node = d.arrays->chain_next[n];
    d.arrays->child_count[n] = 0;
    take_chain_place(d, n, old);
    d.arrays->node_parent[n] = d.arrays->node_parent[old];
    d.arrays->node_level[n] = static_cast<std::uint8_t>(d.match_length);
    d.arrays->node_position[n] = static_cast<std::uint16_t>(d.current_pos);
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
    for (unsigned steps = 0; d.arrays->node_parent[r] == 0 && steps < window; ++steps) {
        r = d.arrays->chain_next[r];  // a leaf replaced by a newer one holds its replacement
    }
    unsigned q = d.arrays->node_parent[r];
    while (d.arrays->node_level[q] >= d.match_length) {
        r = q;
        q = d.arrays->node_parent[q];
    }
    unsigned t = q;
    while ((d.arrays->node_position[t] & percolate_flag) != 0) {
        d.arrays->node_position[t] = static_cast<std::uint16_t>(d.current_pos);
        t = d.arrays->node_parent[t];
    }
    if (t < root_base) {
        d.arrays->node_position[t] = static_cast<std::uint16_t>(d.current_pos | percolate_flag);
    }
    return q;
}

// A full-length match with leaf r: the string at current_pos replaces it.
void replace_leaf(Dictionary& d, unsigned q, unsigned r)
{
    take_chain_place(d, d.current_pos, r);
    d.arrays->node_parent[d.current_pos] = static_cast<std::uint16_t>(q);
    d.arrays->node_parent[r] = 0;
    d.arrays->chain_next[r] = static_cast<std::uint16_t>(d.current_pos);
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
            limit = d.arrays->node_level[r];
            d.match_position = d.arrays->node_position[r] & position_mask;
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
        d.arrays->node_position[r] = static_cast<std::uint16_t>(d.current_pos);
        q = r;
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
    if (d.arrays->node_parent[p] == 0) {
        return;
    }
    unlink_from_chain(d, p);
    unsigned r = d.arrays->node_parent[p];
    d.arrays->node_parent[p] = 0;
    if (r >= root_base || --d.arrays->child_count[r] > 1) {
        return;
    }
    unsigned t = in_current_window(d, d.arrays->node_position[r] & position_mask);
    unsigned s = t;
    unsigned q = d.arrays->node_parent[r];
    unsigned u = 0;
    while (((u = d.arrays->node_position[q]) & percolate_flag) != 0) {
        u = in_current_window(d, u & position_mask);
        if (u > s) {
            s = u;
        }
        d.arrays->node_position[q] = static_cast<std::uint16_t>(s | first_position);
        q = d.arrays->node_parent[q];
    }
    if (q < root_base) {
        u = in_current_window(d, u);
        if (u > s) {
            s = u;
        }
        d.arrays->node_position[q] = static_cast<std::uint16_t>(s | first_position | percolate_flag);
    }
    s = find_child(d, r, d.arrays->text_window[t + d.arrays->node_level[r]]);
    unlink_from_chain(d, s);
    take_chain_place(d, s, r);
    d.arrays->node_parent[s] = d.arrays->node_parent[r];
    d.arrays->node_parent[r] = 0;
    d.arrays->chain_next[r] = static_cast<std::uint16_t>(d.free_node);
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

}  // namespace reference_encoder
