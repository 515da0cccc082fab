// Where things are in a RomImage: the boot-block marker record, the compressed area, the system
// BIOS member, and the walk along the chain of component members.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "lzh/member_header.h"

inline constexpr std::uint32_t bank_size = 0x10000;
inline constexpr std::uint32_t boot_block_size = 0x20000;  // the last 128 KiB
inline constexpr std::uint32_t smallest_image_size = boot_block_size;
inline constexpr std::uint32_t area_end_without_marker = 0xB000;
inline constexpr std::uint32_t free_space_size_field = 0xFFFFFFFF;
// Headers are read this many bytes at a time; the walk tests only their first bytes.
inline constexpr std::uint32_t header_read_size = 0x40;

// The 64 KiB buffer that the walks and the reports share for one run.
using WorkBuffer = std::vector<std::uint8_t>;
WorkBuffer make_work_buffer();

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
};

struct BootMarkerScan {
    bool found = false;
    std::uint32_t distance = 0;  // from the start of its bank
    bool upper_half = false;     // in the upper 64 KiB of the last 128 KiB
};

// Searches "*BBSS*" in the last 128 KiB, lower bank first. A match whose record words would
// reach beyond its bank is no record and the search goes on. On return buffer holds the bank in
// which the search ended.
BootMarkerScan scan_boot_marker(std::FILE* image, std::uint32_t top_base, WorkBuffer& buffer);

// The 16-bit word at distance from the first byte of the marker record.
std::uint16_t boot_marker_word(std::FILE* image, const ImageLayout& layout, std::uint32_t distance);

enum class LayoutStatus { found, too_small, no_member };

// Fills layout from the open RomImage. too_small: shorter than 128 KiB (nothing is read);
// no_member: an image of 320 KiB or more without any member.
LayoutStatus find_image_layout(std::FILE* image, WorkBuffer& buffer, ImageLayout& layout);

// What stands at one position of the chain.
enum class ChainEntry {
    member,      // a member; the next one starts span bytes further on
    free_space,  // a size field of 0xFFFFFFFF: the first free position of the area
    no_member,   // the bytes there are no member header
    damaged,     // a member header whose span passes the end of the image
};

struct ChainStep {
    ChainEntry entry = ChainEntry::no_member;
    std::uint32_t span = 0;
    MemberHeader header;  // as read at the position (bytes beyond the file count as 0xFF)
};

// The bytes a member occupies in the image: its header, its data and the end byte behind them.
std::uint64_t member_span(const MemberHeader& header);

bool has_member_method(const MemberHeader& header);

// Reads the header at position and tells what stands there.
ChainStep walk_members(std::FILE* image, std::uint32_t position, std::uint32_t image_size);
