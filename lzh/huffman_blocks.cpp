#include "lzh/huffman_blocks.h"

#include <array>
#include <bit>
#include <cstdlib>

#include "lzh/code_trees.h"
#include "lzh/decoder.h"
#include "lzh/member_header.h"
#include "platform/console.h"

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

constexpr std::size_t heap_capacity = symbol_alphabet_size + 1;  // used from index 1

// The block buffer and the frequencies gathered while it fills.
std::uint8_t* symbol_buffer = nullptr;
std::size_t buffer_size = 0;
std::size_t buffer_fill = 0;
std::size_t flag_slot = 0;
std::uint8_t flag_mask = 0;

std::array<std::uint16_t, 2 * symbol_alphabet_size - 1> enc_symbol_freq{};
std::array<std::uint16_t, 2 * distance_alphabet_size - 1> enc_distance_freq{};
std::array<std::uint16_t, 2 * length_code_alphabet_size - 1> enc_lencode_freq{};
std::array<std::uint8_t, symbol_alphabet_size> enc_symbol_len{};
std::array<std::uint16_t, symbol_alphabet_size> enc_symbol_code{};
// The length code while the symbol lengths are written, the distance code afterwards.
std::array<std::uint8_t, length_code_alphabet_size> enc_short_len{};
std::array<std::uint16_t, length_code_alphabet_size> enc_short_code{};

// Tree building.
std::array<std::uint16_t, heap_capacity> heap_entries{};
unsigned heap_count = 0;
std::array<unsigned, max_code_length + 1> depth_count{};

// The bit writer and the bytes it holds back before they go to the output stream.
std::uint8_t out_byte = 0;
unsigned out_free = 8;
std::array<std::uint8_t, 4096> pending_output{};
std::size_t pending_fill = 0;

void put_packed_byte(unsigned value)
{
    if (codec_context.packed_count >= codec_context.original_count) {
        codec_context.unpackable = true;
        return;
    }
    if (pending_fill == pending_output.size()) {
        flush_packed_output();
    }
    pending_output[pending_fill++] = static_cast<std::uint8_t>(value);
    ++codec_context.packed_count;
}

unsigned significant_bits(unsigned value)
{
    return static_cast<unsigned>(std::bit_width(value));
}

void allocate_block_buffer()
{
    if (symbol_buffer != nullptr) {
        return;
    }
    for (std::size_t size = first_block_buffer_size; size != 0; size = next_block_buffer_size(size)) {
        symbol_buffer = static_cast<std::uint8_t*>(std::malloc(size));
        if (symbol_buffer != nullptr) {
            buffer_size = size;
            return;
        }
    }
    codec_fatal("Out of memory.");
}

void clear_block_frequencies()
{
    std::fill_n(enc_symbol_freq.begin(), symbol_alphabet_size, std::uint16_t{0});
    std::fill_n(enc_distance_freq.begin(), distance_alphabet_size, std::uint16_t{0});
}

// Moves the heap entry at index i down until neither child has a smaller frequency; on equal
// frequencies the left child is taken, and the entry stops above an equal child.
void sift_down(std::span<const std::uint16_t> freq, unsigned i)
{
    std::uint16_t k = heap_entries[i];
    while (2 * i <= heap_count) {
        unsigned j = 2 * i;
        if (j < heap_count && freq[heap_entries[j]] > freq[heap_entries[j + 1]]) {
            ++j;
        }
        if (freq[k] <= freq[heap_entries[j]]) {
            break;
        }
        heap_entries[i] = heap_entries[j];
        i = j;
    }
    heap_entries[i] = k;
}

// Counts the leaves of the tree under root by depth, depths beyond 16 counted as 16.
void count_leaf_depths(unsigned root, unsigned alphabet)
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
            ++depth_count[visit.depth < max_code_length ? visit.depth : max_code_length];
        } else if (top + 2 <= pending.size()) {
            auto child_depth = static_cast<std::uint16_t>(visit.depth + 1);
            pending[top++] = Visit{tree_right[visit.node], child_depth};
            pending[top++] = Visit{tree_left[visit.node], child_depth};
        }
    }
}

// Folds depths above 16 back to 16 (one "17" on the console per unit of excess) and hands out
// the lengths along leaf_order, least frequent leaves first: the first depth_count[16] leaves get
// 16 bits, the next depth_count[15] get 15, and so on.
void limit_code_lengths(unsigned root, unsigned alphabet, std::span<std::uint8_t> lengths,
                        std::span<const std::uint16_t> leaf_order, std::size_t leaf_count)
{
    depth_count.fill(0);
    count_leaf_depths(root, alphabet);
    std::uint16_t excess = 0;
    for (unsigned t = 1; t <= max_code_length; ++t) {
        excess = static_cast<std::uint16_t>(excess + (depth_count[t] << (max_code_length - t)));
    }
    while (excess != 0) {
        console_write("17");
        --depth_count[max_code_length];
        for (unsigned t = max_code_length - 1; t >= 1; --t) {
            if (depth_count[t] != 0) {
                --depth_count[t];
                depth_count[t + 1] += 2;
                break;
            }
        }
        --excess;
    }
    std::size_t next_leaf = 0;
    for (unsigned t = max_code_length; t >= 1; --t) {
        for (unsigned count = depth_count[t]; count > 0 && next_leaf < leaf_count; --count) {
            lengths[leaf_order[next_leaf++]] = static_cast<std::uint8_t>(t);
        }
    }
}

// Canonical codes: shorter codes take the smaller values, and within one length the codes follow
// the symbol order.
void assign_codes(unsigned alphabet, std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes)
{
    std::array<std::uint16_t, max_code_length + 2> start{};
    for (unsigned t = 1; t <= max_code_length; ++t) {
        start[t + 1] = static_cast<std::uint16_t>((start[t] + depth_count[t]) << 1);
    }
    for (unsigned i = 0; i < alphabet; ++i) {
        if (lengths[i] != 0) {
            codes[i] = start[lengths[i]]++;
        }
    }
}

// The number of symbol lengths that are sent: the trailing zero lengths are left out.
unsigned sent_symbol_lengths()
{
    unsigned n = symbol_alphabet_size;
    while (n > 0 && enc_symbol_len[n - 1] == 0) {
        --n;
    }
    return n;
}

// Length of the run of zero lengths that starts at i, counted up to n.
unsigned zero_run_at(unsigned i, unsigned n)
{
    unsigned run = 0;
    while (i + run < n && enc_symbol_len[i + run] == 0) {
        ++run;
    }
    return run;
}

void count_length_codes()
{
    std::fill(enc_lencode_freq.begin(), enc_lencode_freq.begin() + length_code_alphabet_size, std::uint16_t{0});
    unsigned n = sent_symbol_lengths();
    unsigned i = 0;
    while (i < n) {
        unsigned k = enc_symbol_len[i];
        if (k != 0) {
            ++enc_lencode_freq[k + length_symbol_bias];
            ++i;
            continue;
        }
        unsigned run = zero_run_at(i, n);
        i += run;
        if (run < shortest_short_run) {
            enc_lencode_freq[zero_length_symbol] =
                static_cast<std::uint16_t>(enc_lencode_freq[zero_length_symbol] + run);
        } else if (run <= longest_short_run) {
            ++enc_lencode_freq[short_run_symbol];
        } else if (run < shortest_long_run) {
            ++enc_lencode_freq[zero_length_symbol];
            ++enc_lencode_freq[short_run_symbol];
        } else {
            ++enc_lencode_freq[long_run_symbol];
        }
    }
}

void emit_length_code(unsigned t)
{
    emit_bits(enc_short_len[t], enc_short_code[t]);
}

void write_symbol_lengths()
{
    unsigned n = sent_symbol_lengths();
    emit_bits(symbol_count_width, n);
    unsigned i = 0;
    while (i < n) {
        unsigned k = enc_symbol_len[i];
        if (k != 0) {
            emit_length_code(k + length_symbol_bias);
            ++i;
            continue;
        }
        unsigned run = zero_run_at(i, n);
        i += run;
        if (run < shortest_short_run) {
            for (unsigned r = 0; r < run; ++r) {
                emit_length_code(zero_length_symbol);
            }
        } else if (run <= longest_short_run) {
            emit_length_code(short_run_symbol);
            emit_bits(short_run_width, run - shortest_short_run);
        } else if (run < shortest_long_run) {
            emit_length_code(zero_length_symbol);
            emit_length_code(short_run_symbol);
            emit_bits(short_run_width, longest_short_run - shortest_short_run);
        } else {
            emit_length_code(long_run_symbol);
            emit_bits(long_run_width, run - shortest_long_run);
        }
    }
}

// Writes the lengths of the length code (alphabet 19, special position 3) or of the distance
// code (alphabet 14, no special position). After the length at the special position a 2-bit
// field skips up to three zero lengths, as far as position 6.
void write_short_lengths(unsigned alphabet, unsigned count_width, unsigned zero_run_position)
{
    unsigned n = alphabet;
    while (n > 0 && enc_short_len[n - 1] == 0) {
        --n;
    }
    emit_bits(count_width, n);
    unsigned i = 0;
    while (i < n) {
        unsigned k = enc_short_len[i++];
        if (k <= longest_three_bit_length) {
            emit_bits(3, k);
        } else {
            emit_bits(k - 3, (1u << (k - 3)) - 2);
        }
        if (i == zero_run_position) {
            while (i < longest_three_bit_length && enc_short_len[i] == 0) {
                ++i;
            }
            emit_bits(zero_run_field_width, (i - zero_run_position) & 3);
        }
    }
}

void emit_symbol(unsigned symbol)
{
    emit_bits(enc_symbol_len[symbol], enc_symbol_code[symbol]);
}

void emit_distance(unsigned distance)
{
    unsigned k = significant_bits(distance);
    emit_bits(enc_short_len[k], enc_short_code[k]);
    if (k > 1) {
        emit_bits(k - 1, distance & ((1u << (k - 1)) - 1));
    }
}

// A code of one symbol (or none) is sent as a zero count followed by that symbol.
void emit_single_symbol_code(unsigned count_width, unsigned symbol)
{
    emit_bits(count_width, 0);
    emit_bits(count_width, symbol);
}

void emit_buffered_symbols(unsigned count)
{
    std::size_t at = 0;
    unsigned flags = 0;
    for (unsigned i = 0; i < count && at < buffer_fill; ++i) {
        if (i % symbols_per_group == 0) {
            flags = symbol_buffer[at++];
        } else {
            flags <<= 1;
        }
        if ((flags & first_group_flag) != 0) {
            emit_symbol(symbol_buffer[at] + literal_count);
            emit_distance(static_cast<unsigned>(symbol_buffer[at + 1] << 8) | symbol_buffer[at + 2]);
            at += 3;
        } else {
            emit_symbol(symbol_buffer[at++]);
        }
        if (codec_context.unpackable) {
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

void start_blocks()
{
    allocate_block_buffer();
    symbol_buffer[0] = 0;
    clear_block_frequencies();
    buffer_fill = 0;
    flag_mask = 0;
    start_bit_writer();
}

void buffer_symbol(unsigned symbol, unsigned distance)
{
    flag_mask = static_cast<std::uint8_t>(flag_mask >> 1);
    if (flag_mask == 0) {
        flag_mask = first_group_flag;
        if (buffer_fill >= buffer_size - group_room) {
            write_block();
            if (codec_context.unpackable) {
                return;
            }
            buffer_fill = 0;
        }
        flag_slot = buffer_fill;
        symbol_buffer[buffer_fill++] = 0;
    }
    symbol_buffer[buffer_fill++] = static_cast<std::uint8_t>(symbol & 0xFF);
    ++enc_symbol_freq[symbol];
    if (symbol >= literal_count) {
        symbol_buffer[flag_slot] |= flag_mask;
        symbol_buffer[buffer_fill++] = static_cast<std::uint8_t>(distance >> 8);
        symbol_buffer[buffer_fill++] = static_cast<std::uint8_t>(distance & 0xFF);
        ++enc_distance_freq[significant_bits(distance)];
    }
}

void write_block()
{
    unsigned root = build_huffman(symbol_alphabet_size, enc_symbol_freq, enc_symbol_len, enc_symbol_code);
    unsigned count = enc_symbol_freq[root];
    emit_bits(block_count_width, count);
    if (root >= symbol_alphabet_size) {
        count_length_codes();
        root = build_huffman(length_code_alphabet_size, enc_lencode_freq, enc_short_len, enc_short_code);
        if (root >= length_code_alphabet_size) {
            write_short_lengths(length_code_alphabet_size, length_code_count_width, length_code_zero_run_position);
        } else {
            emit_single_symbol_code(length_code_count_width, root);
        }
        write_symbol_lengths();
    } else {
        emit_single_symbol_code(length_code_count_width, 0);
        emit_single_symbol_code(symbol_count_width, root);
    }
    root =
        build_huffman(distance_alphabet_size, enc_distance_freq, std::span(enc_short_len).first(distance_alphabet_size),
                      std::span(enc_short_code).first(distance_alphabet_size));
    if (root >= distance_alphabet_size) {
        write_short_lengths(distance_alphabet_size, distance_count_width, no_zero_run_position);
    } else {
        emit_single_symbol_code(distance_count_width, root);
    }
    emit_buffered_symbols(count);
    if (codec_context.unpackable) {
        return;
    }
    clear_block_frequencies();
}

void finish_blocks()
{
    if (!codec_context.unpackable) {
        write_block();
        emit_bits(padding_bits, 0);
    }
    flush_packed_output();
}

unsigned build_huffman(unsigned alphabet, std::span<std::uint16_t> freq, std::span<std::uint8_t> lengths,
                       std::span<std::uint16_t> codes)
{
    unsigned next_node = alphabet;
    heap_count = 0;
    heap_entries[1] = 0;
    for (unsigned i = 0; i < alphabet; ++i) {
        lengths[i] = 0;
        if (freq[i] != 0) {
            heap_entries[++heap_count] = static_cast<std::uint16_t>(i);
        }
    }
    if (heap_count < 2) {
        codes[heap_entries[1]] = 0;
        return heap_entries[1];
    }
    for (unsigned i = heap_count / 2; i >= 1; --i) {
        sift_down(freq, i);
    }
    // While the tree is built the code array lists the leaves in the order they leave the heap.
    std::span<std::uint16_t> leaf_order = codes;
    std::size_t leaf_count = 0;
    unsigned k = 0;
    while (heap_count > 1) {
        std::uint16_t i = heap_entries[1];
        if (i < alphabet) {
            leaf_order[leaf_count++] = i;
        }
        heap_entries[1] = heap_entries[heap_count--];
        sift_down(freq, 1);
        std::uint16_t j = heap_entries[1];
        if (j < alphabet) {
            leaf_order[leaf_count++] = j;
        }
        k = next_node++;
        freq[k] = static_cast<std::uint16_t>(freq[i] + freq[j]);
        heap_entries[1] = static_cast<std::uint16_t>(k);
        sift_down(freq, 1);
        tree_left[k] = i;
        tree_right[k] = j;
    }
    limit_code_lengths(k, alphabet, lengths, leaf_order, leaf_count);
    assign_codes(alphabet, lengths, codes);
    return k;
}

void start_bit_writer()
{
    out_byte = 0;
    out_free = 8;
}

void emit_bits(unsigned n, unsigned x)
{
    if (n < out_free) {
        out_free -= n;
        out_byte = static_cast<std::uint8_t>(out_byte | (x << out_free));
        return;
    }
    n -= out_free;
    put_packed_byte(out_byte | (x >> n));
    if (n < 8) {
        out_free = 8 - n;
    } else {
        put_packed_byte(x >> (n - 8));
        out_free = 16 - n;
    }
    out_byte = static_cast<std::uint8_t>(x << out_free);
}

void flush_packed_output()
{
    if (pending_fill != 0 && codec_context.output != nullptr) {
        std::fwrite(pending_output.data(), 1, pending_fill, codec_context.output);
    }
    pending_fill = 0;
}
