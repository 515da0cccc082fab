// The boot-block VGA area: the room behind the "BtBkVgaRom" marker block that ends 8 KiB before
// the end of the image, where an uncompressed VGA option ROM may sit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "image/layout.h"

// The first bytes of the marker block, which starts at a multiple of 16 bytes from top_base.
inline constexpr std::string_view vga_area_marker = "BtBkVgaRom";

// The offset from top_base of the room behind the marker block, when there is room.
std::optional<std::uint32_t> find_vga_area(ImageView image, std::uint32_t top_base);

// Whether the room at area_offset from top_base begins with 0x55 0xAA.
bool vga_area_holds_rom(ImageView image, std::uint32_t top_base, std::uint32_t area_offset);

// The offset from top_base that the room reaches (exclusive).
std::uint32_t vga_area_limit();
