/*
 * Gives the two shared tree arrays their storage, zero-filled at start.
 */
#include "lzh/code_trees.h"

std::array<std::uint16_t, tree_node_count> tree_left{};
std::array<std::uint16_t, tree_node_count> tree_right{};
