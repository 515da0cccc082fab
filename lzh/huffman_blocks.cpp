#include "lzh/huffman_blocks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>

#include "platform/byte_order.h"

namespace {

constexpr std::size_t smallest_block_buffer_size = 4096;
// A group of symbols is one flag byte and up to eight symbols of one (literal) or three (match)
// bytes. A new group is only started while a whole group of matches still fits.
constexpr std::size_t group_room = 24;
constexpr unsigned symbols_per_group = 8;
constexpr std::uint8_t first_group_flag = 0x80;

// The bit writer's moving parts, copied out of the PackedWriter while a run of fields is written
// so that they stay in registers (stores into the byte array could otherwise alias them). The
// source is not read while a run lasts, so the guard's limit is fixed for it.
struct BitRun {
    std::uint64_t buffer = 0;
    unsigned count = 0;
    std::size_t fill = 0;
    std::uint32_t packed = 0;
    std::uint64_t limit = 0;  // the most bytes the guard lets the stream have
};

BitRun start_run(const PackedWriter& w)
{
    std::uint64_t limit = w.guarded ? w.source_count : UINT64_MAX;
    return BitRun{w.bit_buffer, w.bit_count, w.pending_fill, w.packed_count, limit};
}

void end_run(PackedWriter& w, const BitRun& r)
{
    w.bit_buffer = r.buffer;
    w.bit_count = r.count;
    w.pending_fill = r.fill;
    w.packed_count = r.packed;
}

// Of `whole` completed bytes the guard lets through as many as keep the count within the limit;
// any byte refused sets unpackable.
unsigned bytes_within_limit(PackedWriter& w, const BitRun& r, unsigned whole)
{
    std::uint64_t room = r.limit > r.packed ? r.limit - r.packed : 0;
    if (whole <= room) {
        return whole;
    }
    w.unpackable = true;
    return static_cast<unsigned>(room);
}

// Hands the held-back bytes to the sink; returns the new fill (0).
std::size_t flush_run(PackedWriter& w, std::size_t fill)
{
    w.pending_fill = fill;
    flush_packed_output(w);
    return w.pending_fill;
}

// Appends the low n bits of x (n in 0..56) and stores the bytes they complete, top byte first,
// as one word; fewer than 8 bits are left in the buffer. The word is stored even when no byte is
// complete (the next store overwrites what lies beyond the fill), which spares a branch that
// would be taken at random.
inline void put_bits(PackedWriter& w, BitRun& r, unsigned n, std::uint64_t x)
{
    r.buffer = (r.buffer << n) | x;
    r.count += n;
    unsigned whole = r.count / 8;
    std::uint64_t top_aligned = (r.buffer << 1) << (63 - r.count);  // count is at most 63
    r.count %= 8;
    if (r.packed + std::uint64_t{whole} > r.limit) {
        whole = bytes_within_limit(w, r, whole);
    }
    if (r.fill > w.pending.size() - pending_store_width) {
        r.fill = flush_run(w, r.fill);
    }
    write_be64(w.pending.data() + r.fill, top_aligned);
    r.fill += whole;
    r.packed += whole;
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
    write_bits(e.writer, e.short_len[t], e.short_code[t]);
}

void write_symbol_lengths(BlockEncoder& e)
{
    unsigned n = sent_symbol_lengths(e);
    write_bits(e.writer, symbol_count_width, n);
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
            write_bits(e.writer, short_run_width, run - shortest_short_run);
        } else if (run < shortest_long_run) {
            emit_length_code(e, zero_length_symbol);
            emit_length_code(e, short_run_symbol);
            write_bits(e.writer, short_run_width, longest_short_run - shortest_short_run);
        } else {
            emit_length_code(e, long_run_symbol);
            write_bits(e.writer, long_run_width, run - shortest_long_run);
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
    write_bits(e.writer, count_width, n);
    unsigned i = 0;
    while (i < n) {
        unsigned k = e.short_len[i++];
        unsigned width = short_length_field_bits(k);
        write_bits(e.writer, width, k <= longest_three_bit_length ? k : (1u << width) - 2);
        if (i == zero_run_position) {
            while (i < longest_three_bit_length && e.short_len[i] == 0) {
                ++i;
            }
            write_bits(e.writer, length_code_zero_run_width, (i - zero_run_position) & 3);
        }
    }
}

// What follows a symbol's code in the block, as one bit field: nothing for a literal; for a match
// its distance class's code and then the distance's bits below its top bit. Row 0 is the
// literal's, row 1 + k that of the distances of bit width k (of a 16-bit distance; a valid one is
// below 8192, width 13 at most).
constexpr unsigned distance_row_count = 18;
struct SymbolTails {
    std::array<std::uint8_t, distance_row_count> width{};
    std::array<std::uint32_t, distance_row_count> prefix{};  // the code, shifted above the bits
    std::array<std::uint16_t, distance_row_count> mask{};    // the distance's bits that are sent
};

SymbolTails symbol_tails(const BlockEncoder& e)
{
    SymbolTails t;
    for (unsigned k = 0; k + 1 < distance_row_count; ++k) {
        unsigned extra = distance_extra_bits(k);
        t.width[k + 1] = static_cast<std::uint8_t>(e.short_len[k] + extra);
        t.prefix[k + 1] = static_cast<std::uint32_t>(e.short_code[k]) << extra;
        t.mask[k + 1] = static_cast<std::uint16_t>((1u << extra) - 1);
    }
    return t;
}

// A code of one symbol (or none) is sent as a zero count followed by that symbol.
void emit_single_symbol_code(BlockEncoder& e, unsigned count_width, unsigned symbol)
{
    write_bits(e.writer, count_width, 0);
    write_bits(e.writer, count_width, symbol);
}

// The buffered symbols, a literal or a match each (as the group's flag says) with its code and
// tail in one field. Literals and matches come in no order a branch could foresee, so both are
// read alike: the two distance bytes a literal lacks read as the literal's own byte and go
// unused.
void emit_buffered_symbols(BlockEncoder& e, unsigned count)
{
    const SymbolTails tails = symbol_tails(e);
    const std::uint8_t* buffer = e.symbol_buffer.get();
    const std::size_t fill = e.buffer_fill;
    BitRun r = start_run(e.writer);
    std::size_t at = 0;
    unsigned flags = 0;
    for (unsigned i = 0; i < count && at < fill; ++i) {
        if (i % symbols_per_group == 0) {
            flags = buffer[at++];
            if (at == fill) {
                break;
            }
        } else {
            flags <<= 1;
        }
        unsigned is_match = (flags & first_group_flag) != 0 ? 1 : 0;
        std::size_t high_at = at + 1 < fill ? at + 1 : at;
        std::size_t low_at = at + 2 < fill ? at + 2 : at;
        unsigned distance = static_cast<unsigned>(buffer[high_at] << 8) | buffer[low_at];
        unsigned row = is_match != 0 ? 1 + significant_bits(distance) : 0;
        unsigned symbol = buffer[at] + is_match * literal_count;
        unsigned n = e.symbol_len[symbol] + tails.width[row];
        std::uint64_t x = static_cast<std::uint64_t>(e.symbol_code[symbol]) << tails.width[row] | tails.prefix[row] |
                          (distance & tails.mask[row]);
        put_bits(e.writer, r, n, x);
        at += 1 + 2 * is_match;
        if (e.writer.unpackable) {
            break;
        }
    }
    end_run(e.writer, r);
}

// Starts the next group of eight symbols with its flag byte, after writing the block when the
// buffer has no room for a whole group of matches. False when that block made the stream
// unpackable.
bool start_group(BlockEncoder& e)
{
    e.flag_mask = first_group_flag;
    if (e.buffer_fill >= e.buffer_size - group_room) {
        write_block(e);
        if (e.writer.unpackable) {
            return false;
        }
        e.buffer_fill = 0;
    }
    e.flag_slot = e.buffer_fill;
    e.symbol_buffer[e.buffer_fill++] = 0;
    return true;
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
    if (e.flag_mask == 0 && !start_group(e)) {
        return;
    }
    // Locals, as the byte stores could otherwise alias the fields.
    std::uint8_t* buffer = e.symbol_buffer.get();
    std::size_t fill = e.buffer_fill;
    buffer[fill] = static_cast<std::uint8_t>(symbol & 0xFF);
    ++e.symbol_freq[symbol];
    if (symbol >= literal_count) {
        buffer[e.flag_slot] |= e.flag_mask;
        buffer[fill + 1] = static_cast<std::uint8_t>(distance >> 8);
        buffer[fill + 2] = static_cast<std::uint8_t>(distance & 0xFF);
        ++e.distance_freq[significant_bits(distance)];
        fill += 3;
    } else {
        fill += 1;
    }
    e.buffer_fill = fill;
}

void write_block(BlockEncoder& e)
{
    unsigned root =
        build_huffman(e.huffman, symbol_alphabet_size, e.symbol_freq, e.symbol_len, e.symbol_code, e.progress);
    unsigned count = e.symbol_freq[root];
    write_bits(e.writer, block_count_width, count);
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
        write_bits(e.writer, padding_bits, 0);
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
    w.bit_buffer = 0;
    w.bit_count = 0;
}

void write_bits(PackedWriter& w, unsigned n, std::uint64_t x)
{
    BitRun r = start_run(w);
    put_bits(w, r, n, x);
    end_run(w, r);
}

void flush_packed_output(PackedWriter& w)
{
    if (w.pending_fill != 0 && w.sink != nullptr && *w.sink && !w.sink_failed) {
        w.sink_failed = !(*w.sink)(std::span<const std::uint8_t>(w.pending.data(), w.pending_fill));
    }
    w.pending_fill = 0;
}
