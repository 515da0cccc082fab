// Builds small -lh5- bit streams by hand for the decoder's tests: raw bit fields, and whole
// blocks from code lengths chosen by the test (canonical codes computed here), so that a test
// states the tables and symbols it wants and the stream follows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/fixtures.h"

namespace hand_made {

struct BitWriter {
    Bytes bytes;
    unsigned free_bits = 0;  // free low bits of the last byte

    // Appends the low n bits of value, most significant first.
    void put(unsigned n, std::uint32_t value)
    {
        for (unsigned i = n; i-- > 0;) {
            if (free_bits == 0) {
                bytes.push_back(0);
                free_bits = 8;
            }
            --free_bits;
            if (((value >> i) & 1u) != 0) {
                bytes.back() = static_cast<std::uint8_t>(bytes.back() | (1u << free_bits));
            }
        }
    }
};

// Canonical codes: shorter codes first, within one length in symbol order.
inline std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t>& lengths)
{
    std::array<std::uint32_t, 18> next{};
    std::array<std::uint32_t, 17> count{};
    for (std::uint8_t length : lengths) {
        ++count[length];
    }
    count[0] = 0;
    for (unsigned k = 1; k <= 16; ++k) {
        next[k + 1] = (next[k] + count[k]) << 1;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] != 0) {
            codes[i] = next[lengths[i]]++;
        }
    }
    return codes;
}

struct Symbol {
    unsigned c = 0;         // 0..255 literal, 256..509 match of c - 253 bytes
    unsigned distance = 0;  // distance minus one, for matches
};

// One code: either lengths for every symbol of the alphabet, or a single symbol sent as a
// count of 0 (its symbols then take no bits).
struct Code {
    std::vector<std::uint8_t> lengths;
    std::optional<unsigned> only;
};

struct Block {
    std::optional<std::uint32_t> count;  // symbols in the block; default the number given
    Code length_code;                    // 19 symbols
    Code symbol_code;                    // 510 symbols
    Code distance_code;                  // 14 symbols
    std::vector<Symbol> symbols;
};

// Complete codes over the whole alphabets, so that any symbol can be sent.
inline Code full_length_code()
{
    // 13 codes of 4 bits and 6 of 5 bits.
    std::vector<std::uint8_t> lengths(19, 4);
    for (std::size_t i = 13; i < 19; ++i) {
        lengths[i] = 5;
    }
    return Code{lengths, std::nullopt};
}

inline Code full_symbol_code()
{
    // 2 codes of 8 bits and 508 of 9 bits.
    std::vector<std::uint8_t> lengths(510, 9);
    lengths[0] = 8;
    lengths[1] = 8;
    return Code{lengths, std::nullopt};
}

inline Code full_distance_code()
{
    // 2 codes of 3 bits and 12 of 4 bits.
    std::vector<std::uint8_t> lengths(14, 4);
    lengths[0] = 3;
    lengths[1] = 3;
    return Code{lengths, std::nullopt};
}

inline std::size_t used_count(const std::vector<std::uint8_t>& lengths)
{
    std::size_t n = lengths.size();
    while (n > 0 && lengths[n - 1] == 0) {
        --n;
    }
    return n;
}

// Lengths of the length code or the distance code: a count, then 3 bits per length, 7 and more
// as a unary tail; after position zero_run_position a 2-bit count of zero lengths.
inline void put_short_lengths(BitWriter& w, const Code& code, unsigned count_width, unsigned zero_run_position)
{
    if (code.only) {
        w.put(count_width, 0);
        w.put(count_width, *code.only);
        return;
    }
    std::size_t n = used_count(code.lengths);
    w.put(count_width, static_cast<std::uint32_t>(n));
    std::size_t i = 0;
    while (i < n) {
        unsigned k = code.lengths[i++];
        if (k <= 6) {
            w.put(3, k);
        } else {
            w.put(k - 3, (1u << (k - 3)) - 2);
        }
        if (i == zero_run_position) {
            std::size_t zeros = 0;
            while (i < n && i < 6 && code.lengths[i] == 0) {
                ++i;
                ++zeros;
            }
            w.put(2, static_cast<std::uint32_t>(zeros));
        }
    }
}

inline void put_length_symbol(BitWriter& w, const Code& length_code, const std::vector<std::uint32_t>& codes,
                              unsigned t)
{
    if (!length_code.only) {
        w.put(length_code.lengths[t], codes[t]);
    }
}

// The symbol lengths through the length code: 0 for a single zero, 1 + 4 bits for 3..18 zeros,
// 2 + 9 bits for 20.. zeros, t >= 3 for the length t - 2.
inline void put_symbol_lengths(BitWriter& w, const Code& symbol_code, const Code& length_code)
{
    if (symbol_code.only) {
        w.put(9, 0);
        w.put(9, *symbol_code.only);
        return;
    }
    std::vector<std::uint32_t> codes =
        length_code.only ? std::vector<std::uint32_t>(19, 0) : canonical_codes(length_code.lengths);
    std::size_t n = used_count(symbol_code.lengths);
    w.put(9, static_cast<std::uint32_t>(n));
    std::size_t i = 0;
    while (i < n) {
        if (symbol_code.lengths[i] != 0) {
            put_length_symbol(w, length_code, codes, symbol_code.lengths[i] + 2u);
            ++i;
            continue;
        }
        std::size_t run = 0;
        while (i + run < n && symbol_code.lengths[i + run] == 0) {
            ++run;
        }
        i += run;
        if (run >= 20) {
            put_length_symbol(w, length_code, codes, 2);
            w.put(9, static_cast<std::uint32_t>(run - 20));
        } else if (run == 19) {
            put_length_symbol(w, length_code, codes, 0);
            put_length_symbol(w, length_code, codes, 1);
            w.put(4, 15);
        } else if (run >= 3) {
            put_length_symbol(w, length_code, codes, 1);
            w.put(4, static_cast<std::uint32_t>(run - 3));
        } else {
            for (std::size_t z = 0; z < run; ++z) {
                put_length_symbol(w, length_code, codes, 0);
            }
        }
    }
}

inline unsigned significant_bits(unsigned value)
{
    unsigned bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

inline void put_block(BitWriter& w, const Block& block)
{
    w.put(16, block.count.value_or(static_cast<std::uint32_t>(block.symbols.size())));
    put_short_lengths(w, block.length_code, 5, 3);
    put_symbol_lengths(w, block.symbol_code, block.length_code);
    put_short_lengths(w, block.distance_code, 4, 0xFFFF);
    std::vector<std::uint32_t> symbol_codes =
        block.symbol_code.only ? std::vector<std::uint32_t>(510, 0) : canonical_codes(block.symbol_code.lengths);
    std::vector<std::uint32_t> distance_codes =
        block.distance_code.only ? std::vector<std::uint32_t>(14, 0) : canonical_codes(block.distance_code.lengths);
    for (const Symbol& s : block.symbols) {
        if (!block.symbol_code.only) {
            w.put(block.symbol_code.lengths[s.c], symbol_codes[s.c]);
        }
        if (s.c < 256) {
            continue;
        }
        unsigned k = significant_bits(s.distance);
        if (!block.distance_code.only) {
            w.put(block.distance_code.lengths[k], distance_codes[k]);
        }
        if (k > 1) {
            w.put(k - 1, s.distance & ((1u << (k - 1)) - 1));
        }
    }
}

// A stream that expands to much from little: a literal 0, then blocks of 65535 matches of 256
// bytes at distance 1 whose codes are single symbols (no bits per symbol), so that each block of
// 7 bytes gives 16 MiB of zeros. blocks of them give 1 + blocks * 16 MiB bytes.
inline Bytes zero_bomb_stream(unsigned blocks)
{
    BitWriter w;
    put_block(w, Block{std::nullopt, Code{{}, 0}, Code{{}, 0}, Code{{}, 0}, {Symbol{0, 0}}});
    for (unsigned i = 0; i < blocks; ++i) {
        put_block(w, Block{65535, Code{{}, 0}, Code{{}, 509}, Code{{}, 0}, {}});
    }
    return w.bytes;
}
inline constexpr std::uint64_t zero_bomb_block_bytes = 65535u * 256u;

// What the symbols stand for, by a plain model of the window (distance counted from the end).
inline void expand_symbols(const std::vector<Symbol>& symbols, Bytes& out)
{
    for (const Symbol& s : symbols) {
        if (s.c < 256) {
            out.push_back(static_cast<std::uint8_t>(s.c));
            continue;
        }
        for (unsigned i = 0; i < s.c - 253; ++i) {
            std::size_t from = out.size() - s.distance - 1;
            out.push_back(out[from]);
        }
    }
}

}  // namespace hand_made
