// Writing the RomImage back: closing the gap of a removed member and fixing the checksums.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/layout.h"

// Removes the member of span bytes at position: the members behind it move down by span, and
// the freed bytes up to area_end become 0xFF. A damaged header (one whose span passes the end
// of the image) ends the moving; nothing is read from beyond the file. False when a read or
// write of the image failed.
bool compact_members(std::FILE* image, std::uint32_t position, std::uint32_t span, std::uint32_t area_end,
                     std::uint32_t image_size);

// Rewrites the 8-bit checksum pair (when the image has a boot-block marker) and then the 16-bit
// checksum word of the RomImage named image_name. False when the file could not be updated.
bool fix_image_checksums(const std::string& image_name, const ImageLayout& layout);
