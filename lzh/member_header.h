// The level-1 LZH member header, its checksum, the LoadAddress rule, and the state shared by the
// codec's layers while one member is compressed or expanded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Field offsets, counted from the first byte of the member. The image layer reads headers in the
// image through these same offsets.
namespace member_field {
inline constexpr std::size_t header_size = 0;
inline constexpr std::size_t header_sum = 1;
inline constexpr std::size_t method = 2;
inline constexpr std::size_t method_length = 5;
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

// The state of one compression or one expansion (one instance at a time).
struct CodecContext {
    std::FILE* input = nullptr;
    std::FILE* output = nullptr;
    std::uint16_t crc = 0;
    std::uint32_t original_count = 0;
    std::uint32_t packed_count = 0;
    bool unpackable = false;
};

extern CodecContext codec_context;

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
bool header_has_stored_method(const std::uint8_t* bytes);

std::size_t read_with_crc(std::uint8_t* buffer, std::size_t count);
void write_with_crc(const std::uint8_t* buffer, std::size_t count);

enum class HeaderRead { member, no_member, cut_short };

// Reads a header from codec_context.input: no_member for a first byte 0, cut_short when the
// input ends inside the header (nothing of it may then be used). A wrong header checksum ends
// the run with "Header sum error".
HeaderRead read_member_header(MemberHeader& header);
void write_member_header(MemberHeader& header);

// Prints the message on standard output and ends the program with status 1; the exit clean-up
// of the member-file driver runs.
[[noreturn]] void codec_fatal(std::string_view message);
