// Closing the gap of a removed member in the chain.
#pragma once

#include <cstdint>
#include <vector>

#include "image/layout.h"

// Removes the member of span bytes at position: the entries behind it move down by span, and
// the freed bytes up to area_end become 0xFF. A header whose span passes the end of the image
// ends the moving; nothing is taken from beyond the image.
void compact_members(ImageBytes& image, std::uint32_t position, std::uint32_t span, std::uint32_t area_end);

// Removes the members that start at the positions (ascending) in one pass: what compact_members
// makes of them one after the other from the highest down. False, and the image unchanged, when
// a position is no member start on the chain from the lowest of them.
bool compact_members_at(ImageBytes& image, const std::vector<std::uint32_t>& positions, std::uint32_t area_end);
