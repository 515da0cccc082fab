// Where things are in a RomImage: the boot-block marker record, the compressed area and the
// system BIOS member. Everything here reads the image bytes as they are held in memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lzh/member_header.h"

inline constexpr std::uint32_t bank_size = 0x10000;
inline constexpr std::uint32_t boot_block_size = 0x20000;  // the last 128 KiB
inline constexpr std::uint32_t smallest_image_size = boot_block_size;
inline constexpr std::uint32_t area_end_without_marker = 0xB000;
inline constexpr std::uint32_t free_space_size_field = 0xFFFFFFFF;
// Positions in an image are 32-bit values: a larger file is no image of this format.
inline constexpr std::uint64_t largest_image_size = 0xFFFFFFFFu;

using ImageBytes = std::vector<std::uint8_t>;
using ImageView = std::span<const std::uint8_t>;

struct ImageLayout {
    std::uint32_t image_size = 0;
    std::uint32_t top_base = 0;
    bool large_image = false;
    std::uint8_t image_flag_bit = 0;
    bool boot_marker_found = false;
    std::uint32_t boot_marker_position = 0;
    std::uint32_t boot_marker_bank_start = 0;
    bool banked_boot_block = false;
    std::uint32_t checksum_block = 0;  // meaningful only when boot_marker_found
    std::uint32_t area_end = 0;
    std::uint32_t chain_origin = 0;
    std::uint32_t area_start = 0;
    std::uint32_t system_bios_offset = 0;

    bool operator==(const ImageLayout&) const = default;
};

struct BootMarkerScan {
    bool found = false;
    std::uint32_t distance = 0;  // from the start of its bank
    bool upper_half = false;     // in the upper 64 KiB of the last 128 KiB
};

// Searches "*BBSS*" in the two banks from top_base, lower bank first. A match whose record words
// would reach beyond its bank is no record and the search goes on.
BootMarkerScan scan_boot_marker(ImageView image, std::uint32_t top_base);

// The 16-bit little-endian word at position; 0xFFFF where the image ends before it.
std::uint16_t image_word(ImageView image, std::uint64_t position);

enum class LayoutStatus { found, too_small, no_member };

// Fills layout from the image bytes. too_small: shorter than 128 KiB; no_member: an image of
// 320 KiB or more without any member.
LayoutStatus find_image_layout(ImageView image, ImageLayout& layout);

// The most bytes a member of the image may expand to: a component is loaded at a real-mode
// LoadAddress, so one beyond the first MiB (or beyond the image itself, for larger images) is
// of no use to the image. Expansions that claim more are refused before anything is expanded.
std::uint64_t expansion_limit(std::uint64_t image_size);

// The header at position as far as the image holds it (bytes beyond its end count as 0xFF).
MemberHeader header_at(ImageView image, std::uint64_t position);
