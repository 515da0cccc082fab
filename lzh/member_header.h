// The level-1 LZH member header: its fields, its checksum, the LoadAddress rule, and the header
// of a new member.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Field offsets, counted from the first byte of the member. The image layer reads headers in the
// image through these same offsets.
namespace member_field {
inline constexpr std::size_t header_size = 0;
inline constexpr std::size_t header_sum = 1;
inline constexpr std::size_t method = 2;
inline constexpr std::size_t method_length = 5;
inline constexpr std::size_t method_kind = 5;  // the "5" of "-lh5-"
inline constexpr std::size_t packed_size = 7;
inline constexpr std::size_t original_size = 11;
inline constexpr std::size_t load_offset = 15;
inline constexpr std::size_t load_segment = 17;
inline constexpr std::size_t attribute = 19;
inline constexpr std::size_t level = 20;
inline constexpr std::size_t name_length = 21;
inline constexpr std::size_t name = 22;
}  // namespace member_field

// header_size counts the bytes after byte 1, so a header never holds more than 2 + 255 bytes.
inline constexpr std::size_t max_member_header_bytes = 257;
// A header holds 25 bytes besides its name.
inline constexpr std::size_t header_bytes_besides_name = 25;
inline constexpr std::size_t max_stored_name_length = 255 - header_bytes_besides_name;

struct MemberHeader {
    std::uint8_t header_size = 0;  // H: header bytes that follow byte 1
    std::uint8_t header_sum = 0;
    std::uint32_t packed_size = 0;
    std::uint32_t original_size = 0;
    std::uint16_t load_offset = 0;
    std::uint16_t load_segment = 0;
    std::uint16_t data_crc = 0;
    std::string name;
    // The header as stored, from the member's first byte: bytes 0 .. H+1.
    std::array<std::uint8_t, max_member_header_bytes> bytes{};
};

struct LoadAddress {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
};

std::uint8_t header_checksum(const std::uint8_t* bytes, std::size_t count);
unsigned hex_digit_value(char c);
LoadAddress parse_load_address(std::string_view text);

// The fields of a header whose first bytes are at hand (from an image or a member file). Bytes
// beyond available count as 0xFF, as in the free space of an image. The name is cut at the
// bytes available.
MemberHeader header_from_bytes(const std::uint8_t* bytes, std::size_t available);

// Builds the header of a new member with the given stored name (at most max_stored_name_length
// bytes are kept) and method "-lh5-"; sizes, time stamp and CRC are filled in by finish_new_header.
MemberHeader start_new_header(std::string_view stored_name);
void finish_new_header(MemberHeader& header, LoadAddress address, bool stored);
void set_header_method(MemberHeader& header, std::string_view method);
// The five method bytes ("-lh5-", "-lh0-", ...) and the fourth of them, which names the method.
std::string_view header_method(const MemberHeader& header);
std::uint8_t header_method_kind(const MemberHeader& header);
// The first three method bytes, shared by every method of the family ("-lh5-", "-lh0-", ...).
inline constexpr std::string_view method_family = "-lh";
inline constexpr std::string_view compressed_method = "-lh5-";
inline constexpr std::string_view stored_method = "-lh0-";

// Puts data_crc and the header checksum into the header's bytes, which are then final.
void seal_header(MemberHeader& header);
// The header of a member whose data is packed anew into packed_size bytes: every other field of
// header kept (name, load address, method, sizes, time stamp, CRC) and the checksum taken again.
// sum_without_load_offset: the checksum is taken with load_offset read as 0, as the stored one was
// (a member stamped with its address after it was sealed), and the field then keeps its value.
MemberHeader header_with_packed_size(const MemberHeader& header, std::uint32_t packed_size,
                                     bool sum_without_load_offset);
// The bytes of a header as stored: 2 + header_size.
std::size_t header_length(const MemberHeader& header);

// The codec keeps its own copy of a LoadAddress text in a 10-byte field: longer texts are cut to
// this many characters before they are read.
inline constexpr std::size_t load_address_text_limit = 9;
LoadAddress load_address_of_text(std::string_view text);
