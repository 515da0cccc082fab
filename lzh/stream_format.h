// The -lh5- stream format, as the encoder writes it and the decoder reads it.
//
// Bits fill each byte from the top. The stream is a sequence of blocks; each block is
//   a 16-bit symbol count (0 stands for 65536),
//   the length code (the code that carries the symbol code's lengths),
//   the symbol code's lengths, sent with the length code, zero lengths in runs,
//   the distance code's lengths,
//   the symbols: a literal's or a match's code, after a match its distance class's code and the
//   distance's bits below its top bit.
// A code of one symbol (or none) is sent as a zero count followed by that symbol. After the last
// block the last byte is filled with zero bits.
#pragma once

#include <cstddef>

// LZ77 over an 8 KiB window.
inline constexpr std::size_t window_size = 8192;
inline constexpr unsigned window_mask = 0x1FFF;

inline constexpr unsigned symbol_alphabet_size = 510;      // 0..255 literals, 256..509 match lengths 3..256
inline constexpr unsigned length_code_alphabet_size = 19;  // the code that carries the symbol lengths
inline constexpr unsigned distance_alphabet_size = 14;     // distance classes 0..13
// The larger of the two short alphabets (length code and distance code).
inline constexpr unsigned short_alphabet_limit = 19;

// Symbols below this are literal bytes, the others matches.
inline constexpr unsigned literal_count = 256;
inline constexpr unsigned shortest_match = 3;
// A match symbol s stands for s - match_symbol_bias bytes (256 -> 3, 509 -> 256).
inline constexpr unsigned match_symbol_bias = literal_count - shortest_match;

inline constexpr unsigned max_code_length = 16;
// The Huffman tree of the largest alphabet: 510 leaves and 509 inner nodes.
inline constexpr std::size_t tree_node_count = 2 * symbol_alphabet_size - 1;

// Field widths of a block header.
inline constexpr unsigned block_count_width = 16;
inline constexpr unsigned length_code_count_width = 5;
inline constexpr unsigned symbol_count_width = 9;
inline constexpr unsigned distance_count_width = 4;

// Lengths of the length code and the distance code. A length up to longest_three_bit_length is a
// 3-bit field; a longer length L is three one bits, L - 7 further one bits and a zero bit (L - 3
// bits in all).
inline constexpr unsigned length_field_width = 3;
inline constexpr unsigned longest_three_bit_length = 6;

// The bits a short-code length takes in the stream.
constexpr unsigned short_length_field_bits(unsigned length)
{
    return length <= longest_three_bit_length ? length_field_width : length - length_field_width;
}

// In the length code's lengths, the length at position 3 is followed by a 2-bit field: that many
// zero lengths (up to three) follow it. The distance code has no such position.
inline constexpr unsigned length_code_zero_run_position = 3;
inline constexpr unsigned length_code_zero_run_width = 2;
inline constexpr unsigned no_zero_run_position = 0xFFFF;

// The symbol code's lengths as length code symbols: a length k > 0 is symbol k + 2; symbols 0..2
// stand for runs of zero lengths.
inline constexpr unsigned zero_length_symbol = 0;  // one zero length
inline constexpr unsigned short_run_symbol = 1;    // 4 more bits: a run of 3..18
inline constexpr unsigned long_run_symbol = 2;     // 9 more bits: a run of 20..531
inline constexpr unsigned short_run_width = 4;
inline constexpr unsigned long_run_width = 9;
inline constexpr unsigned shortest_short_run = 3;
inline constexpr unsigned longest_short_run = 18;
inline constexpr unsigned shortest_long_run = 20;
inline constexpr unsigned length_symbol_bias = 2;
inline constexpr unsigned first_length_symbol = length_symbol_bias + 1;

// A match distance d (1..8192) is sent as its class j, the bit width of d - 1, and the bits of
// d - 1 below its top bit: distance_extra_bits(j) of them.
constexpr unsigned distance_extra_bits(unsigned distance_class)
{
    return distance_class <= 1 ? 0 : distance_class - 1;
}

// The smallest distance (1..4097) of class j.
constexpr unsigned distance_class_start(unsigned distance_class)
{
    return (distance_class <= 1 ? distance_class : 1u << (distance_class - 1)) + 1;
}

// The zero bits that fill the stream's last byte (seven, whatever the bits in it).
inline constexpr unsigned padding_bits = 7;
