#include "lzh/decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// After a refill the buffer holds at least register_load_size bytes past the reader's position.
// The bytes after the member's data are zeros (the bit stream goes on with zero bits for ever).
constexpr std::size_t register_load_size = 8;
constexpr std::uint8_t missing_source_byte = 0xFF;

constexpr unsigned register_bits = 64;
constexpr std::uint64_t top_bit = std::uint64_t{1} << (register_bits - 1);
// After a refill the register holds at least bits_after_refill bits. The decoding loop refills
// only when fewer than bits_per_symbol are left: the most one symbol can take, a 16-bit symbol
// code, a 16-bit distance code and 12 extra bits.
constexpr unsigned bits_after_refill = 56;
constexpr unsigned bits_per_symbol = 16 + 16 + 12;

// A short-code length of this or more is sent as three one bits and a unary tail.
constexpr unsigned unary_length_start = longest_three_bit_length + 1;

// A lookup entry of the decoding loop holds the code length in its low six bits, which a shift
// of the 64-bit register by the whole entry takes as they are (x86 shifts mask the count so), and
// a symbol or a tree node in its upper half. Codes are at most 16 bits long.
constexpr std::uint32_t entry_length_mask = 0x3F;
constexpr unsigned entry_symbol_shift = 16;
constexpr std::uint32_t first_match_entry = std::uint32_t{literal_count} << entry_symbol_shift;

// Takes up to room bytes of the packed data from the source into to; what the source no longer
// holds reads as 0xFF. Returns how many bytes were put there.
std::size_t take_packed_bytes(Decoder& d, std::uint8_t* to, std::size_t room)
{
    std::size_t wanted = std::min<std::size_t>(room, d.packed_left);
    std::size_t got = 0;
    if (!d.source_ended && wanted > 0) {
        got = std::min(d.source(std::span<std::uint8_t>(to, wanted)), wanted);
        d.source_ended = got < wanted;
        d.real_bytes += got;
    }
    std::memset(to + got, missing_source_byte, wanted - got);
    d.packed_left -= static_cast<std::uint32_t>(wanted);
    return wanted;
}

// Moves the bytes not yet loaded to the buffer's start and tops it up from the source, never
// past the packed size. The reader goes by value so that the decoding loop can keep it in
// registers.
BitReader refilled_input(Decoder& d, BitReader r)
{
    std::uint8_t* buffer = d.tables->input.data();
    std::size_t left = static_cast<std::size_t>(r.end - r.next);
    if (r.next != nullptr) {
        d.buffer_origin += static_cast<std::uint64_t>(r.next - buffer);
    }
    if (left > 0) {
        std::memmove(buffer, r.next, left);
    }
    std::size_t end = left;
    std::size_t room = d.tables->input.size() - end;
    std::size_t taken = take_packed_bytes(d, buffer + end, room);
    end += taken;
    room -= taken;
    if (d.packed_left == 0) {
        std::memset(buffer + end, 0, room);
        end += room;
    }
    r.next = buffer;
    r.end = buffer + end;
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
inline void refill(Decoder& d, BitReader& r)
{
    if (static_cast<std::size_t>(r.end - r.next) < register_load_size) {
        r = refilled_input(d, r);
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

// Takes the code of a lookup entry.
inline void consume_entry(BitReader& r, std::uint32_t entry)
{
    r.bits <<= (entry & entry_length_mask);
    r.count -= entry & entry_length_mask;
}

inline std::uint32_t symbol_entry(unsigned symbol, unsigned length)
{
    return (std::uint32_t{symbol} << entry_symbol_shift) | length;
}

inline unsigned take(BitReader& r, unsigned n)
{
    unsigned value = peek(r, n);
    consume(r, n);
    return value;
}

// Follows the overflow tree from node j with the bits after the first lookup_width bits. A path
// longer than 16 bits is a bad table and gives symbol 0. The register goes by value and the
// failure comes back through the result, so that the decoding loop keeps its reader and its
// output position in registers around the call.
struct TreeStep {
    unsigned symbol = 0;
    bool bad = false;
};

[[gnu::noinline]] TreeStep walk_tree(const DecoderTables& t, unsigned j, std::uint64_t bits, unsigned lookup_width,
                                     unsigned alphabet_size)
{
    std::uint64_t probe = bits << lookup_width;
    for (unsigned step = lookup_width; j >= alphabet_size; ++step) {
        if (step == max_code_length || j >= tree_node_count) {
            return TreeStep{0, true};
        }
        j = (probe & top_bit) != 0 ? t.tree_right[j] : t.tree_left[j];
        probe <<= 1;
    }
    return TreeStep{j, false};
}

inline unsigned walk_tree(Decoder& d, const DecoderTables& t, unsigned j, const BitReader& r, unsigned lookup_width,
                          unsigned alphabet_size)
{
    TreeStep step = walk_tree(t, j, r.bits, lookup_width, alphabet_size);
    if (step.bad) {
        d.failed = true;
    }
    return step.symbol;
}

inline unsigned next_short_symbol(Decoder& d, const DecoderTables& t, BitReader& r, unsigned alphabet_size)
{
    std::uint32_t entry = t.short_entries[peek(r, short_lookup_width)];
    unsigned j = entry >> entry_symbol_shift;
    if (j >= alphabet_size) [[unlikely]] {
        j = walk_tree(d, t, j, r, short_lookup_width, alphabet_size);
        entry = symbol_entry(j, t.short_lengths[j]);
    }
    consume_entry(r, entry);
    return j;
}

inline unsigned next_symbol(Decoder& d, const DecoderTables& t, BitReader& r)
{
    std::uint32_t entry = t.symbol_entries[peek(r, symbol_lookup_width)];
    unsigned j = entry >> entry_symbol_shift;
    if (j >= symbol_alphabet_size) [[unlikely]] {
        j = walk_tree(d, t, j, r, symbol_lookup_width, symbol_alphabet_size);
        entry = symbol_entry(j, t.symbol_lengths[j]);
    }
    consume_entry(r, entry);
    return j;
}

// A distance entry: the code length in the low six bits, the number of extra bits in the next
// byte, and in the upper half the distance the class starts at (1, 2, 3, 5, 9, ... 4097), to
// which the extra bits are added. A tree root has distance_root_flag and its node in the upper
// half.
constexpr std::uint32_t distance_root_flag = 0x80;
constexpr unsigned distance_extra_shift = 8;
constexpr std::uint32_t distance_extra_mask = 0xFF;
constexpr unsigned distance_start_shift = 16;

std::uint32_t distance_entry(unsigned j, unsigned length)
{
    return length | (distance_extra_bits(j) << distance_extra_shift) |
           (distance_class_start(j) << distance_start_shift);
}

// The distance code's lookup turned into distance entries for the decoding loop, after each
// block header.
void make_distance_entries(DecoderTables& t)
{
    std::array<std::uint32_t, distance_alphabet_size> of_class{};
    for (unsigned j = 0; j < distance_alphabet_size; ++j) {
        of_class[j] = distance_entry(j, t.short_lengths[j]);
    }
    for (std::uint32_t& entry : t.short_entries) {
        std::uint32_t j = entry >> entry_symbol_shift;
        entry = j < distance_alphabet_size ? of_class[j] : (j << distance_start_shift) | distance_root_flag;
    }
}

// n bits (0..63) of the register, 0 for n = 0, without a branch.
inline unsigned peek_upto(const BitReader& r, unsigned n)
{
    return static_cast<unsigned>((r.bits >> 1) >> (register_bits - 1 - n));
}

// A match distance (1..8192).
inline unsigned next_distance(Decoder& d, const DecoderTables& t, BitReader& r)
{
    std::uint32_t entry = t.short_entries[peek(r, short_lookup_width)];
    if ((entry & distance_root_flag) != 0) [[unlikely]] {
        unsigned j = walk_tree(d, t, entry >> distance_start_shift, r, short_lookup_width, distance_alphabet_size);
        entry = distance_entry(j, t.short_lengths[j]);
    }
    consume_entry(r, entry);
    unsigned extra = (entry >> distance_extra_shift) & distance_extra_mask;
    unsigned distance = (entry >> distance_start_shift) + peek_upto(r, extra);
    consume(r, extra);
    return distance;
}

// One length of the length code or the distance code (short_length_field_bits). A length above
// 16 is a bad table.
unsigned next_short_length(Decoder& d, BitReader& r)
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
            d.failed = true;
            return 0;
        }
        probe <<= 1;
    }
    consume(r, short_length_field_bits(length));
    return length;
}

// A code of one symbol: a zero count, then the symbol, which must be inside the alphabet.
bool read_single_symbol(Decoder& d, BitReader& r, unsigned alphabet_size, unsigned count_width, unsigned& only)
{
    only = take(r, count_width);
    if (only >= alphabet_size) {
        d.failed = true;
        return false;
    }
    return true;
}

BitReader read_short_lengths(Decoder& d, BitReader r, unsigned alphabet_size, unsigned count_width,
                             unsigned zero_run_position)
{
    DecoderTables& t = *d.tables;
    refill(d, r);
    unsigned n = take(r, count_width);
    if (n == 0) {
        unsigned only = 0;
        if (read_single_symbol(d, r, alphabet_size, count_width, only)) {
            std::fill_n(t.short_lengths.begin(), alphabet_size, std::uint8_t{0});
            t.short_entries.fill(symbol_entry(only, 0));
        }
        return r;
    }
    if (n > alphabet_size) {
        d.failed = true;
        return r;
    }
    unsigned i = 0;
    while (i < n) {
        refill(d, r);
        t.short_lengths[i++] = static_cast<std::uint8_t>(next_short_length(d, r));
        if (d.failed) {
            return r;
        }
        if (i == zero_run_position) {
            unsigned zeros = take(r, length_code_zero_run_width);
            if (i + zeros > alphabet_size) {
                d.failed = true;
                return r;
            }
            std::fill_n(t.short_lengths.begin() + i, zeros, std::uint8_t{0});
            i += zeros;
        }
    }
    std::fill(t.short_lengths.begin() + i, t.short_lengths.begin() + alphabet_size, std::uint8_t{0});
    if (!build_decode_table(t, alphabet_size, t.short_lengths.data(), short_lookup_width, t.short_entries.data())) {
        d.failed = true;
    }
    return r;
}

// The number of zero lengths that length code symbol t (zero_length_symbol, short_run_symbol
// or long_run_symbol) stands for.
unsigned zero_run_of(BitReader& r, unsigned t)
{
    if (t == short_run_symbol) {
        return take(r, short_run_width) + shortest_short_run;
    }
    if (t == long_run_symbol) {
        return take(r, long_run_width) + shortest_long_run;
    }
    return 1;
}

BitReader read_symbol_lengths(Decoder& d, BitReader r)
{
    DecoderTables& t = *d.tables;
    refill(d, r);
    unsigned n = take(r, symbol_count_width);
    if (n == 0) {
        unsigned only = 0;
        if (read_single_symbol(d, r, symbol_alphabet_size, symbol_count_width, only)) {
            t.symbol_lengths.fill(0);
            t.symbol_entries.fill(symbol_entry(only, 0));
        }
        return r;
    }
    if (n > symbol_alphabet_size) {
        d.failed = true;
        return r;
    }
    unsigned i = 0;
    while (i < n) {
        refill(d, r);
        unsigned c = next_short_symbol(d, t, r, length_code_alphabet_size);
        if (d.failed) {
            return r;
        }
        if (c >= first_length_symbol) {
            t.symbol_lengths[i++] = static_cast<std::uint8_t>(c - length_symbol_bias);
            continue;
        }
        unsigned zeros = zero_run_of(r, c);
        if (i + zeros > symbol_alphabet_size) {
            d.failed = true;
            return r;
        }
        std::fill_n(t.symbol_lengths.begin() + i, zeros, std::uint8_t{0});
        i += zeros;
    }
    std::fill(t.symbol_lengths.begin() + i, t.symbol_lengths.end(), std::uint8_t{0});
    if (!build_decode_table(t, symbol_alphabet_size, t.symbol_lengths.data(), symbol_lookup_width,
                            t.symbol_entries.data())) {
        d.failed = true;
    }
    return r;
}

struct BlockStart {
    BitReader reader;
    std::uint32_t symbol_count = 0;
};

// A block header: the symbol count, then the length code, the symbol code and the distance code.
// After a bad table (d.failed) the tables are not to be used. Out of line: it runs once a block,
// and the decoding loop keeps its registers for the symbols.
[[gnu::noinline]] BlockStart read_block_header(Decoder& d, BitReader r)
{
    refill(d, r);
    unsigned count = take(r, block_count_width);
    r = read_short_lengths(d, r, length_code_alphabet_size, length_code_count_width, length_code_zero_run_position);
    if (!d.failed) {
        r = read_symbol_lengths(d, r);
    }
    if (!d.failed) {
        r = read_short_lengths(d, r, distance_alphabet_size, distance_count_width, no_zero_run_position);
    }
    if (!d.failed) {
        make_distance_entries(*d.tables);
    }
    // A count of 0 stands for a full block of 65536 symbols.
    return BlockStart{r, count == 0 ? (1u << block_count_width) : count};
}

// Copies a match of length bytes from distance bytes back (1..8192) to dst. Where the distance
// allows, in 16- or 8-byte steps that may write up to copy_slack_bytes - 1 bytes past the match
// (into output not decoded yet); each step reads only bytes written before it.
inline void copy_match(std::uint8_t* dst, std::size_t distance, std::size_t length)
{
    const std::uint8_t* src = dst - distance;
    if (distance >= copy_slack_bytes) {
        for (std::size_t i = 0; i < length; i += copy_slack_bytes) {
            std::memcpy(dst + i, src + i, copy_slack_bytes);
        }
    } else if (distance >= register_load_size) {
        for (std::size_t i = 0; i < length; i += register_load_size) {
            std::memcpy(dst + i, src + i, register_load_size);
        }
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        for (std::size_t i = 0; i < length; ++i) {
            dst[i] = src[i];
        }
    }
}

// The register after a refill without the check for the input's end: the caller has made sure
// that the input holds at least register_load_size bytes past the reader's position.
inline void refill_unchecked(BitReader& r)
{
    r.bits |= load_big_endian64(r.next) >> r.count;
    r.next += (register_bits - 1 - r.count) >> 3;
    r.count |= bits_after_refill;
}

// A symbol entry that is a literal whose code fits the lookup (at most symbol_lookup_width bits).
inline bool is_table_literal(std::uint32_t entry)
{
    return entry < first_match_entry;
}

// The fast path: input for at least fast_input_margin bytes, symbols left in the block. Every
// pass refills the register once (56 bits or more), then decodes up to four literals of the
// lookup (12 bits at most each) or one literal and a match (16 + 16 + 12 bits at most). It
// stops exactly where decode_until's careful loop would have stopped: after the symbol that
// reaches stop, or at the end of the block.
constexpr std::size_t fast_input_margin = 2 * register_load_size;
constexpr unsigned literals_per_refill = 4;

struct FastState {
    BitReader r;
    std::uint8_t* at = nullptr;
    std::uint32_t block_remaining = 0;
};

// The output position the loop runs to: stop, or before it where the block would end if all
// its symbols left were literals (block_end, an offset from out).
inline std::uint8_t* fast_limit(std::uint8_t* out, std::size_t block_end, std::uint8_t* stop)
{
    return block_end < static_cast<std::size_t>(stop - out) ? out + block_end : stop;
}

inline FastState decode_fast(Decoder& d, const DecoderTables& t, FastState s, std::uint8_t* const out,
                             std::uint8_t* const stop)
{
    BitReader r = s.r;
    std::uint8_t* at = s.at;
    if (static_cast<std::size_t>(r.end - r.next) < fast_input_margin) {
        return s;
    }
    const std::uint8_t* const input_limit = r.end - fast_input_margin;
    // The symbols left in the block are block_end less the output offset: a literal takes one
    // of each, a match of n bytes one symbol for n bytes, and moves block_end n - 1 further.
    std::size_t block_end = static_cast<std::size_t>(at - out) + s.block_remaining;
    std::uint8_t* limit = fast_limit(out, block_end, stop);
    while (at < limit && r.next <= input_limit) {
        refill_unchecked(r);
        std::uint32_t entry = t.symbol_entries[peek(r, symbol_lookup_width)];
        if (is_table_literal(entry)) {
            unsigned literals = 0;
            do {
                consume_entry(r, entry);
                *at++ = static_cast<std::uint8_t>(entry >> entry_symbol_shift);
                if (at >= limit) {
                    break;
                }
                entry = t.symbol_entries[peek(r, symbol_lookup_width)];
            } while (is_table_literal(entry) && ++literals < literals_per_refill);
            // One literal leaves room for any match; after more, the next pass refills first.
            if (literals != 0 || at >= limit) {
                continue;
            }
        }
        unsigned j = entry >> entry_symbol_shift;
        if (j >= symbol_alphabet_size) [[unlikely]] {
            j = walk_tree(d, t, j, r, symbol_lookup_width, symbol_alphabet_size);
            entry = symbol_entry(j, t.symbol_lengths[j]);
        }
        consume_entry(r, entry);
        if (j < literal_count) {
            *at++ = static_cast<std::uint8_t>(j);
            continue;
        }
        std::size_t count = j - match_symbol_bias;
        copy_match(at, next_distance(d, t, r), count);
        at += count;
        block_end += count - 1;
        limit = fast_limit(out, block_end, stop);
    }
    return FastState{r, at, static_cast<std::uint32_t>(block_end - static_cast<std::size_t>(at - out))};
}

// Decodes symbols into the output until it holds the bytes before goal (a match may take it up
// to 255 bytes further). Stops early after a bad block header; a bad code met inside a block
// marks the decoder failed and the loop goes on to goal (the chunk is then refused whole). The
// fast path does the bulk; the careful loop takes the symbols near the input buffer's end and
// the block headers.
void decode_until(Decoder& d, std::size_t goal)
{
    const DecoderTables& t = *d.tables;
    std::uint8_t* const out = d.tables->output.data();
    std::uint8_t* at = out + d.decoded;
    std::uint8_t* const stop = out + goal;
    BitReader r = d.reader;
    std::uint32_t block_remaining = d.block_remaining;
    while (at < stop) {
        FastState fast = decode_fast(d, t, FastState{r, at, block_remaining}, out, stop);
        r = fast.r;
        at = fast.at;
        block_remaining = fast.block_remaining;
        if (at >= stop) {
            break;
        }
        if (block_remaining == 0) {
            BlockStart block = read_block_header(d, r);
            r = block.reader;
            block_remaining = block.symbol_count;
            if (d.failed) {
                break;
            }
        }
        --block_remaining;
        if (r.count < bits_per_symbol) {
            refill(d, r);
        }
        unsigned c = next_symbol(d, t, r);
        if (c < literal_count) {
            *at++ = static_cast<std::uint8_t>(c);
            continue;
        }
        std::size_t length = c - match_symbol_bias;
        copy_match(at, next_distance(d, t, r), length);
        at += length;
    }
    d.reader = r;
    d.block_remaining = block_remaining;
    d.decoded = static_cast<std::size_t>(at - out);
}

// Moves the history and the bytes decoded past the last chunk to the output's start when a
// chunk of n bytes (and a match past it) would not fit behind them.
void make_room(Decoder& d, std::size_t n)
{
    if (d.handed_out + n + longest_match_bytes + copy_slack_bytes <= output_buffer_size) {
        return;
    }
    std::uint8_t* out = d.tables->output.data();
    std::size_t from = d.handed_out - output_history_size;
    std::memmove(out, out + from, d.decoded - from);
    d.handed_out -= from;
    d.decoded -= from;
}

// A fresh overflow tree node in node; false when the trees are full.
bool take_tree_node(DecoderTables& t, unsigned& free_node, unsigned& node)
{
    if (free_node >= tree_node_count) {
        return false;
    }
    t.tree_left[free_node] = 0;
    t.tree_right[free_node] = 0;
    node = free_node++;
    return true;
}

// Where the next code of a long code goes: the lookup slot of its first width bits names a tree
// root, then one tree node per further bit, made as the path needs them. False when the trees
// are full.
bool place_long_code(DecoderTables& t, std::uint32_t* entries, unsigned& free_node, std::uint32_t code,
                     unsigned length, unsigned width, unsigned symbol)
{
    unsigned shift = max_code_length - width;
    std::uint32_t branch_bit = 1u << (max_code_length - 1 - width);
    std::uint32_t& root_entry = entries[code >> shift];
    unsigned node = root_entry >> entry_symbol_shift;
    if (node == 0) {
        if (!take_tree_node(t, free_node, node)) {
            return false;
        }
        root_entry = symbol_entry(node, 0);
    }
    std::uint16_t* slot = (code & branch_bit) != 0 ? &t.tree_right[node] : &t.tree_left[node];
    code <<= 1;
    for (unsigned step = width + 1; step < length; ++step) {
        if (*slot == 0) {
            if (!take_tree_node(t, free_node, node)) {
                return false;
            }
            *slot = static_cast<std::uint16_t>(node);
        }
        slot = (code & branch_bit) != 0 ? &t.tree_right[*slot] : &t.tree_left[*slot];
        code <<= 1;
    }
    *slot = static_cast<std::uint16_t>(symbol);
    return true;
}

// Fills the count entries from at with value. count is a power of two and at a multiple of it,
// so that four or more go in 16-byte stores.
inline void fill_entries(std::uint32_t* at, std::uint32_t count, std::uint32_t value)
{
    constexpr std::uint32_t per_store = 4;
    if (count < per_store) {
        std::fill_n(at, count, value);
        return;
    }
    const std::array<std::uint32_t, per_store> quad{value, value, value, value};
    for (std::uint32_t i = 0; i < count; i += per_store) {
        std::memcpy(at + i, quad.data(), sizeof quad);
    }
}

}  // namespace

void start_decoder(Decoder& d, ByteSource source, std::uint32_t packed_size)
{
    d.reader = BitReader{};
    d.source = std::move(source);
    d.packed_left = packed_size;
    d.real_bytes = 0;
    d.buffer_origin = 0;
    d.source_ended = false;
    d.block_remaining = 0;
    d.handed_out = output_history_size;
    d.decoded = output_history_size;
    d.failed = false;
    // A match reaching before the member's first byte reads zeros.
    std::fill_n(d.tables->output.begin(), output_history_size, std::uint8_t{0});
}

bool ran_past_source(const Decoder& d)
{
    const BitReader& r = d.reader;
    if (r.next == nullptr) {
        return false;
    }
    std::uint64_t loaded = d.buffer_origin + static_cast<std::uint64_t>(r.next - d.tables->input.data());
    std::uint64_t consumed_bits = loaded * 8 - r.count;
    return consumed_bits > d.real_bytes * 8;
}

bool build_decode_table(DecoderTables& t, unsigned alphabet_size, const std::uint8_t* lengths, unsigned width,
                        std::uint32_t* entries)
{
    constexpr std::uint32_t code_space = std::uint32_t{1} << max_code_length;
    std::array<std::uint32_t, max_code_length + 2> start{};
    std::array<std::uint32_t, max_code_length + 1> count{};
    std::array<std::uint32_t, max_code_length + 1> weight{};
    for (unsigned i = 0; i < alphabet_size; ++i) {
        if (lengths[i] > max_code_length) {
            return false;
        }
        ++count[lengths[i]];
    }
    for (unsigned k = 1; k <= max_code_length; ++k) {
        start[k + 1] = start[k] + (count[k] << (max_code_length - k));
    }
    if (start[max_code_length + 1] != code_space) {
        return false;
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
    std::fill(entries + first_root, entries + table_size, std::uint32_t{0});

    unsigned free_node = alphabet_size;
    for (unsigned c = 0; c < alphabet_size; ++c) {
        unsigned length = lengths[c];
        if (length == 0) {
            continue;
        }
        if (length <= width) {
            fill_entries(entries + start[length], weight[length], symbol_entry(c, length));
        } else if (!place_long_code(t, entries, free_node, start[length], length, width, c)) {
            return false;
        }
        start[length] += weight[length];
    }
    return true;
}

std::span<const std::uint8_t> decode_next(Decoder& d, std::size_t n)
{
    if (d.failed) {
        return {};
    }
    n = std::min(n, window_size);
    make_room(d, n);
    if (d.decoded < d.handed_out + n) {
        decode_until(d, d.handed_out + n);
    }
    if (d.failed) {
        return {};
    }
    std::span<const std::uint8_t> chunk(d.tables->output.data() + d.handed_out, n);
    d.handed_out += n;
    return chunk;
}
