// The overflow trees of the decoder's lookups and the encoder's Huffman trees share these two
// arrays (twice the 510-symbol alphabet less one); compression and expansion never overlap.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::size_t literal_alphabet_size = 510;
inline constexpr std::size_t tree_node_count = 2 * literal_alphabet_size - 1;

extern std::array<std::uint16_t, tree_node_count> tree_left;
extern std::array<std::uint16_t, tree_node_count> tree_right;
