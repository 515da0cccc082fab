#include "lzh/decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lzh/code_trees.h"
#include "lzh/member_header.h"
#include "platform/files.h"

DecoderState decoder_state;

namespace {

// The member's data is read in blocks; after a refill the buffer holds at least eight bytes
// past the reader's position, so a refill of the bit register is one unaligned load. The bytes
// after the member's data are zeros (the bit stream goes on with zero bits for ever).
constexpr std::size_t input_block_size = 16384;
constexpr std::size_t register_load_size = 8;
constexpr std::uint8_t missing_file_byte = 0xFF;

std::array<std::uint8_t, input_block_size> input_bytes{};

constexpr unsigned register_bits = 64;
constexpr std::uint64_t top_bit = std::uint64_t{1} << (register_bits - 1);
// After a refill the register holds at least bits_after_refill bits. The decoding loop refills
// only when fewer than bits_per_symbol are left: the most one symbol can take, a 16-bit symbol
// code, a 16-bit distance code and 12 extra bits.
constexpr unsigned bits_after_refill = 56;
constexpr unsigned bits_per_symbol = 16 + 16 + 12;

constexpr unsigned long_zero_run_base = 20;
constexpr unsigned short_zero_run_base = 3;
constexpr unsigned short_zero_run_width = 4;
constexpr unsigned long_zero_run_width = 9;
constexpr unsigned length_code_zero_run_width = 2;
// Length code symbols 0..2 stand for zero runs; symbol t >= 3 for the length t - 2.
constexpr unsigned first_length_symbol = 3;
// A length code length of 7 or more is sent as three one bits and a unary tail.
constexpr unsigned unary_length_start = 7;
constexpr unsigned length_field_width = 3;

constexpr unsigned entry_length_shift = 16;
constexpr std::uint32_t entry_symbol_mask = 0xFFFF;

[[noreturn]] void bad_table()
{
    codec_fatal("Bad table");
}

// Moves the bytes not yet loaded to the buffer's start and tops it up from the member file,
// never past codec_context.packed_count bytes. The reader goes by value so that the decoding
// loop can keep it in registers.
BitReader refilled_input(BitReader r)
{
    std::size_t left = static_cast<std::size_t>(r.end - r.next);
    if (left > 0) {
        std::memmove(input_bytes.data(), r.next, left);
    }
    std::size_t end = left;
    std::size_t room = input_bytes.size() - end;
    if (codec_context.packed_count > 0) {
        std::size_t wanted = std::min<std::size_t>(room, codec_context.packed_count);
        std::size_t got = read_bytes(codec_context.input, input_bytes.data() + end, wanted);
        std::memset(input_bytes.data() + end + got, missing_file_byte, wanted - got);
        end += wanted;
        room -= wanted;
        codec_context.packed_count -= static_cast<std::uint32_t>(wanted);
    }
    if (codec_context.packed_count == 0) {
        std::memset(input_bytes.data() + end, 0, room);
        end += room;
    }
    r.next = input_bytes.data();
    r.end = input_bytes.data() + end;
    return r;
}

inline std::uint64_t load_big_endian64(const std::uint8_t* bytes)
{
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::little) {
        value = __builtin_bswap64(value);
    }
    return value;
}

// Brings the register to at least bits_after_refill valid bits.
inline void refill(BitReader& r)
{
    if (static_cast<std::size_t>(r.end - r.next) < register_load_size) {
        r = refilled_input(r);
    }
    r.bits |= load_big_endian64(r.next) >> r.count;
    r.next += (register_bits - 1 - r.count) >> 3;
    r.count |= bits_after_refill;
}

inline unsigned peek(const BitReader& r, unsigned n)
{
    return n == 0 ? 0u : static_cast<unsigned>(r.bits >> (register_bits - n));
}

inline void consume(BitReader& r, unsigned n)
{
    r.bits <<= n;
    r.count -= n;
}

inline unsigned take(BitReader& r, unsigned n)
{
    unsigned value = peek(r, n);
    consume(r, n);
    return value;
}

// Follows the overflow tree from node j with the bits after the first lookup_width bits.
inline unsigned walk_tree(unsigned j, const BitReader& r, unsigned lookup_width, unsigned alphabet_size)
{
    std::uint64_t probe = r.bits << lookup_width;
    for (unsigned step = lookup_width; j >= alphabet_size; ++step) {
        if (step == max_code_length) {
            bad_table();
        }
        j = (probe & top_bit) != 0 ? tree_right[j] : tree_left[j];
        probe <<= 1;
    }
    return j;
}

inline unsigned next_short_symbol(BitReader& r, unsigned alphabet_size)
{
    const DecoderState& d = decoder_state;
    unsigned j = d.short_table[peek(r, short_lookup_width)];
    if (j >= alphabet_size) {
        j = walk_tree(j, r, short_lookup_width, alphabet_size);
    }
    consume(r, d.short_lengths[j]);
    return j;
}

inline unsigned next_symbol(BitReader& r)
{
    const DecoderState& d = decoder_state;
    std::uint32_t entry = d.symbol_entries[peek(r, symbol_lookup_width)];
    unsigned j = entry & entry_symbol_mask;
    unsigned length = entry >> entry_length_shift;
    if (j >= symbol_alphabet_size) {
        j = walk_tree(j, r, symbol_lookup_width, symbol_alphabet_size);
        length = d.symbol_lengths[j];
    }
    consume(r, length);
    return j;
}

// The symbol lookup with the code lengths beside the symbols, for the decoding loop.
void fill_symbol_entries()
{
    DecoderState& d = decoder_state;
    for (std::size_t i = 0; i < d.symbol_table.size(); ++i) {
        std::uint32_t j = d.symbol_table[i];
        d.symbol_entries[i] =
            j < symbol_alphabet_size ? j | (std::uint32_t{d.symbol_lengths[j]} << entry_length_shift) : j;
    }
}

inline unsigned next_distance(BitReader& r)
{
    unsigned j = next_short_symbol(r, distance_alphabet_size);
    if (j == 0) {
        return 0;
    }
    return (1u << (j - 1)) + take(r, j - 1);
}

// One length of the length code or the distance code: three bits, or for a length L of 7 and
// more three one bits, L - 7 further one bits and a zero bit (L - 3 bits in all).
unsigned next_short_length(BitReader& r)
{
    unsigned length = peek(r, length_field_width);
    if (length < unary_length_start) {
        consume(r, length_field_width);
        return length;
    }
    std::uint64_t probe = r.bits << length_field_width;
    while ((probe & top_bit) != 0) {
        ++length;
        if (length > max_code_length) {
            bad_table();
        }
        probe <<= 1;
    }
    consume(r, length - length_field_width);
    return length;
}

BitReader read_short_lengths_from(BitReader r, unsigned alphabet_size, unsigned count_width, unsigned zero_run_position)
{
    DecoderState& d = decoder_state;
    refill(r);
    unsigned n = take(r, count_width);
    if (n == 0) {
        unsigned only = take(r, count_width);
        if (only >= alphabet_size) {
            bad_table();
        }
        std::fill_n(d.short_lengths.begin(), alphabet_size, std::uint8_t{0});
        d.short_table.fill(static_cast<std::uint16_t>(only));
        return r;
    }
    if (n > alphabet_size) {
        bad_table();
    }
    unsigned i = 0;
    while (i < n) {
        refill(r);
        d.short_lengths[i++] = static_cast<std::uint8_t>(next_short_length(r));
        if (i == zero_run_position) {
            unsigned zeros = take(r, length_code_zero_run_width);
            if (i + zeros > alphabet_size) {
                bad_table();
            }
            std::fill_n(d.short_lengths.begin() + i, zeros, std::uint8_t{0});
            i += zeros;
        }
    }
    std::fill(d.short_lengths.begin() + i, d.short_lengths.begin() + alphabet_size, std::uint8_t{0});
    build_decode_table(alphabet_size, d.short_lengths.data(), short_lookup_width, d.short_table.data());
    return r;
}

BitReader read_symbol_lengths_from(BitReader r)
{
    DecoderState& d = decoder_state;
    refill(r);
    unsigned n = take(r, symbol_count_width);
    if (n == 0) {
        unsigned only = take(r, symbol_count_width);
        if (only >= symbol_alphabet_size) {
            bad_table();
        }
        d.symbol_lengths.fill(0);
        d.symbol_table.fill(static_cast<std::uint16_t>(only));
        fill_symbol_entries();
        return r;
    }
    if (n > symbol_alphabet_size) {
        bad_table();
    }
    unsigned i = 0;
    while (i < n) {
        refill(r);
        unsigned t = next_short_symbol(r, length_code_alphabet_size);
        if (t >= first_length_symbol) {
            d.symbol_lengths[i++] = static_cast<std::uint8_t>(t - (first_length_symbol - 1));
            continue;
        }
        unsigned zeros = 1;
        if (t == 1) {
            zeros = take(r, short_zero_run_width) + short_zero_run_base;
        } else if (t == 2) {
            zeros = take(r, long_zero_run_width) + long_zero_run_base;
        }
        if (i + zeros > symbol_alphabet_size) {
            bad_table();
        }
        std::fill_n(d.symbol_lengths.begin() + i, zeros, std::uint8_t{0});
        i += zeros;
    }
    std::fill(d.symbol_lengths.begin() + i, d.symbol_lengths.end(), std::uint8_t{0});
    build_decode_table(symbol_alphabet_size, d.symbol_lengths.data(), symbol_lookup_width, d.symbol_table.data());
    fill_symbol_entries();
    return r;
}

struct BlockStart {
    BitReader reader;
    std::uint32_t symbol_count = 0;
};

// A block header: the symbol count, then the length code, the symbol code and the distance code.
BlockStart read_block_header(BitReader r)
{
    refill(r);
    unsigned count = take(r, block_count_width);
    r = read_short_lengths_from(r, length_code_alphabet_size, length_code_count_width, length_code_zero_run_position);
    r = read_symbol_lengths_from(r);
    r = read_short_lengths_from(r, distance_alphabet_size, distance_count_width, no_zero_run_position);
    // A count of 0 stands for a full block of 65536 symbols.
    return BlockStart{r, count == 0 ? (1u << block_count_width) : count};
}

// Copies a match whose bytes do not wrap and fit the chunk. Byte by byte where the source
// overlaps the bytes being written (a short distance repeats them).
inline void copy_match_inside(std::uint8_t* window, std::size_t pos, std::size_t from, std::size_t length)
{
    std::uint8_t* dst = window + pos;
    const std::uint8_t* src = window + from;
    std::size_t gap = pos > from ? pos - from : from - pos;
    if (gap >= register_load_size) {
        std::size_t i = 0;
        for (; i + register_load_size <= length; i += register_load_size) {
            std::memcpy(dst + i, src + i, register_load_size);
        }
        for (; i < length; ++i) {
            dst[i] = src[i];
        }
    } else if (gap == 1 && from < pos) {
        std::memset(dst, *src, length);
    } else {
        for (std::size_t i = 0; i < length; ++i) {
            dst[i] = src[i];
        }
    }
}

// Copies up to length bytes of a match to window positions pos.., wrapping the source at the
// window's end and stopping at n; what is left of the match waits for the next chunk.
std::size_t copy_match_wrapping(std::uint8_t* window, std::size_t pos, std::size_t n, std::uint32_t from,
                                std::uint32_t length)
{
    while (length > 0 && pos < n) {
        window[pos++] = window[from];
        from = (from + 1) & window_mask;
        --length;
    }
    decoder_state.copy_remaining = length;
    decoder_state.copy_from = from;
    return pos;
}

}  // namespace

void start_bit_reader()
{
    decoder_state.reader = BitReader{};
}

void skip_bits(unsigned n)
{
    BitReader& r = decoder_state.reader;
    refill(r);
    consume(r, n);
}

std::uint32_t take_bits(unsigned n)
{
    BitReader& r = decoder_state.reader;
    refill(r);
    return take(r, n);
}

void build_decode_table(unsigned alphabet_size, const std::uint8_t* lengths, unsigned width, std::uint16_t* table)
{
    constexpr std::uint32_t code_space = std::uint32_t{1} << max_code_length;
    std::array<std::uint32_t, max_code_length + 2> start{};
    std::array<std::uint32_t, max_code_length + 1> count{};
    std::array<std::uint32_t, max_code_length + 1> weight{};
    for (unsigned i = 0; i < alphabet_size; ++i) {
        if (lengths[i] > max_code_length) {
            bad_table();
        }
        ++count[lengths[i]];
    }
    for (unsigned k = 1; k <= max_code_length; ++k) {
        start[k + 1] = start[k] + (count[k] << (max_code_length - k));
    }
    if (start[max_code_length + 1] != code_space) {
        bad_table();
    }
    unsigned shift = max_code_length - width;
    for (unsigned k = 1; k <= width; ++k) {
        start[k] >>= shift;
        weight[k] = 1u << (width - k);
    }
    for (unsigned k = width + 1; k <= max_code_length; ++k) {
        weight[k] = 1u << (max_code_length - k);
    }
    std::uint32_t table_size = 1u << width;
    std::uint32_t first_root = start[width + 1] >> shift;
    std::fill(table + first_root, table + table_size, std::uint16_t{0});

    unsigned free_node = alphabet_size;
    std::uint32_t branch_bit = 1u << (max_code_length - 1 - width);
    for (unsigned c = 0; c < alphabet_size; ++c) {
        unsigned length = lengths[c];
        if (length == 0) {
            continue;
        }
        std::uint32_t next = start[length] + weight[length];
        if (length <= width) {
            std::fill(table + start[length], table + next, static_cast<std::uint16_t>(c));
        } else {
            std::uint32_t code = start[length];
            std::uint16_t* slot = &table[code >> shift];
            for (unsigned step = width; step < length; ++step) {
                if (*slot == 0) {
                    if (free_node >= tree_node_count) {
                        bad_table();
                    }
                    tree_left[free_node] = 0;
                    tree_right[free_node] = 0;
                    *slot = static_cast<std::uint16_t>(free_node++);
                }
                slot = (code & branch_bit) != 0 ? &tree_right[*slot] : &tree_left[*slot];
                code <<= 1;
            }
            *slot = static_cast<std::uint16_t>(c);
        }
        start[length] = next;
    }
}

void read_short_lengths(unsigned alphabet_size, unsigned count_width, unsigned zero_run_position)
{
    if (alphabet_size > short_alphabet_limit) {
        bad_table();
    }
    decoder_state.reader = read_short_lengths_from(decoder_state.reader, alphabet_size, count_width, zero_run_position);
}

void read_symbol_lengths()
{
    decoder_state.reader = read_symbol_lengths_from(decoder_state.reader);
}

unsigned decode_symbol()
{
    DecoderState& d = decoder_state;
    if (d.block_remaining == 0) {
        BlockStart block = read_block_header(d.reader);
        d.reader = block.reader;
        d.block_remaining = block.symbol_count;
    }
    --d.block_remaining;
    refill(d.reader);
    return next_symbol(d.reader);
}

unsigned decode_distance()
{
    refill(decoder_state.reader);
    return next_distance(decoder_state.reader);
}

void start_decoder()
{
    start_bit_reader();
    decoder_state.block_remaining = 0;
    decoder_state.copy_remaining = 0;
}

void decode_chunk(std::size_t n, std::uint8_t* window_buffer)
{
    DecoderState& d = decoder_state;
    n = std::min(n, window_size);
    std::size_t pos = 0;
    if (d.copy_remaining > 0) {
        pos = copy_match_wrapping(window_buffer, pos, n, d.copy_from, d.copy_remaining);
    }
    BitReader r = d.reader;
    std::uint32_t block_remaining = d.block_remaining;
    while (pos < n) {
        if (block_remaining == 0) {
            BlockStart block = read_block_header(r);
            r = block.reader;
            block_remaining = block.symbol_count;
        }
        --block_remaining;
        if (r.count < bits_per_symbol) {
            refill(r);
        }
        unsigned c = next_symbol(r);
        if (c < 256) {
            window_buffer[pos++] = static_cast<std::uint8_t>(c);
            continue;
        }
        std::uint32_t length = c - match_symbol_bias;
        std::uint32_t from = static_cast<std::uint32_t>(pos - next_distance(r) - 1) & window_mask;
        if (length <= n - pos && from + length <= window_size) {
            copy_match_inside(window_buffer, pos, from, length);
            pos += length;
        } else {
            pos = copy_match_wrapping(window_buffer, pos, n, from, length);
        }
    }
    d.reader = r;
    d.block_remaining = block_remaining;
}
