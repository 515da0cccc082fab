// Builders for the tests of the chain's write-back, the release and the extract: members that
// expand without complaint, compressed members made by the program's own packer, and a walk of
// an image file's chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"

// Images with the marker record rewritten at marker_distance into the last bank, above every
// area_end the tests use, with the given words.
inline constexpr std::uint32_t marker_distance = fixture_marker_distance;
// 128 KiB, system BIOS member at 0, components from 0x10000 to 0x10000 + area_end_word.
Bytes small_image(std::uint16_t checksum_word = 0xF000, std::uint16_t area_end_word = 0xA000);
// 320 KiB or more, system BIOS member at chain_origin, components from chain_origin + 0x10000.
Bytes large_image(std::uint32_t size, std::uint32_t chain_origin, std::uint16_t checksum_word = 0x6000,
                  std::uint16_t area_end_word = 0xE000);

// A stored ("-lh0-") member of data whose header carries the CRC-16 of the data.
Bytes make_checked_member(std::uint16_t segment, const Bytes& data, const std::string& name);

// The member file that adding source_name (written into directory with data) would make, with
// the given LoadAddress text; made by quilx-member in directory. Empty when it failed.
Bytes pack_member(const std::string& directory, const std::string& source_name, const Bytes& data,
                  const std::string& load_address);

// The member with its load_offset field set and its header checksum left as it was, as the add
// stores an ISA ROM given with an address.
Bytes with_load_offset(Bytes member, std::uint16_t offset);

struct ChainEntryInfo {
    std::uint32_t position = 0;
    std::uint16_t segment = 0;
    std::string name;
};

// The members of the image file's chain, from area_start on, as the walk finds them.
std::vector<ChainEntryInfo> walk_chain(const std::string& image_path);
std::vector<std::uint16_t> chain_segments(const std::string& image_path);

// Equal sizes and bytes; otherwise names the first position where they differ.
::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected);
