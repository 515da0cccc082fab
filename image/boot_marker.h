// The boot-block marker record: the six bytes "*BBSS*" at any byte position of the last 128 KiB
// of an image and, at fixed distances from its first byte, the 16-bit little-endian words that
// place the checksum pair, the end of the compressed area and the microcode area.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::string_view boot_marker_text = "*BBSS*";

// Distances of the record's words from the marker's first byte.
namespace boot_marker_field {
// Bits 12-15: the 4 KiB block of the checksum pair within a bank; bits 0-3, in a large image, the
// bank counted from the top of the image (0xF the last 64 KiB, 0xE the one below, ...).
inline constexpr std::uint32_t checksum_word = 8;
// Bits 12-15: the 4 KiB block of the marker's bank at which the compressed area ends.
inline constexpr std::uint32_t area_end_word = 12;
// Where the microcode area stands (reports/microcode.h reads it).
inline constexpr std::uint32_t microcode_word = 33;
}  // namespace boot_marker_field

// The bytes from the marker's first byte through the last word the layout reads: a match closer
// than this to the end of its bank is no record.
inline constexpr std::uint32_t boot_marker_layout_bytes = boot_marker_field::area_end_word + 2;
// The bytes from the marker's first byte through its last word.
inline constexpr std::uint32_t boot_marker_record_bytes = boot_marker_field::microcode_word + 2;

struct BootMarkerWords {
    std::uint16_t checksum_word = 0;
    std::uint16_t area_end_word = 0;
    std::uint16_t microcode_word = 0;
};

// Writes the marker and its words at position; the record's other bytes stay as they are. False,
// with nothing written, when the record would not end within the image.
bool write_boot_marker(std::span<std::uint8_t> image, std::uint64_t position, const BootMarkerWords& words);
