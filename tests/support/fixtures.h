// Builders for the files the tests hand to the program: RomImages in the three layouts, LZH
// members, option ROMs, and a scratch directory per test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t system_bios_segment = 0x5000;

// A member as a member file holds it: header, data and the end byte 0. In an image the same
// bytes occupy the member's span (header_size + 3 + packed_size).
struct MemberSpec {
    std::uint16_t segment = 0x4000;
    std::uint16_t offset = 0;
    std::string name = "member.bin";
    Bytes data;  // the stored bytes (packed data for a compressed method)
    std::string method = "-lh0-";
    std::uint32_t original_size = 0;        // for "-lh0-" the data size is used
    std::optional<std::uint16_t> data_crc;  // none: the CRC-16 of the data of a "-lh0-" member
};

Bytes make_member(const MemberSpec& fields);
// A stored member of the given segment whose data is size bytes of a repeating pattern.
Bytes make_stored_member(std::uint16_t segment, std::uint32_t size, const std::string& name = "member.bin",
                         std::uint8_t seed = 1);
Bytes pattern_bytes(std::uint32_t size, std::uint8_t seed);

// An image of size bytes, all 0xFF.
Bytes blank_image(std::uint32_t size);
// Writes the "*BBSS*" record at position with its words at distances 8, 12 and 33.
void put_boot_marker(Bytes& image, std::uint32_t position, std::uint16_t checksum_word, std::uint16_t area_end_word,
                     std::uint16_t microcode_word = 0xFFFF);
// Where the image builders below put the marker record: this far into the last bank, above the
// compressed area of every layout they make.
inline constexpr std::uint32_t fixture_marker_distance = 0xF800;
inline constexpr std::uint32_t marker_record_length = 35;

// Copies a member into the image at position; returns the position behind it (its span).
std::uint32_t put_member(Bytes& image, std::uint32_t position, const Bytes& member);
void put_bytes(Bytes& image, std::uint32_t position, const Bytes& bytes);

// The usual test images.
// Under 320 KiB, system BIOS member at 0 (span below 64 KiB), components from 0x10000,
// marker in the upper bank with area_end at upper bank + area_end_word.
Bytes image_bios_at_zero(std::uint32_t size = 0x20000, std::uint16_t area_end_word = 0xA000);
// Under 320 KiB, components from 0, system BIOS member at top_base.
Bytes image_components_at_zero(std::uint32_t size = 0x40000);
// 320 KiB or more: system BIOS member at chain_origin, components 64 KiB after it.
Bytes image_large(std::uint32_t size = 0x80000, std::uint32_t chain_origin = 0x40000,
                  std::uint16_t checksum_word = 0x6000, std::uint16_t area_end_word = 0xE000);

// An option ROM: 0x55 0xAA, length byte (512-byte units), body from a seed, PCI data structure
// at 0x1C with the given vendor and device ids (its offset stored at 0x18), last byte fixing the
// 8-bit sum to 0; the structure gives the ROM's length as its image length and marks it the last
// image.
Bytes make_option_rom(std::uint8_t blocks, std::uint16_t vendor = 0x1234, std::uint16_t device = 0x5678,
                      std::uint8_t seed = 7);
// Makes rom (a whole number of 512-byte blocks, at least one) such an option ROM over its own
// bytes.
void seal_option_rom(Bytes& rom, std::uint16_t vendor = 0x1234, std::uint16_t device = 0x5678);

void write_file(const std::string& path, const Bytes& bytes);
// Everything written to a capture stream (a tmpfile) so far.
std::string stream_text(std::FILE* stream);
Bytes read_file(const std::string& path);
bool path_exists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> directory_entries(const std::string& dir);

// A fresh scratch directory for each test, removed afterwards.
struct ScratchDirectory : ::testing::Test {
    std::string dir;
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return dir + "/" + name; }
};
