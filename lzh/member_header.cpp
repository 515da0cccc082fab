#include "lzh/member_header.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace {

constexpr std::uint8_t attribute_value = 0x20;
constexpr std::uint8_t level_value = 0x01;
constexpr std::uint8_t os_id_value = 0x20;

// data_crc sits 3 bytes, os_id 1 byte and extension_size 0 bytes before byte H of the member.
constexpr std::size_t data_crc_back = 3;
// The distances count back from byte H because the name before these fields varies in length. With
// an 8-byte name H is 33: the CRC is at bytes 30 and 31, os_id at 32 and extension_size at 33 and
// 34.
constexpr std::size_t os_id_back = 1;

}  // namespace

// Adds the bytes modulo 256: 0xFF and 0x02 give 0x01.
std::uint8_t header_checksum(const std::uint8_t* bytes, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

unsigned hex_digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    // Other characters count as the digit 0, so "70x0" reads as 0x7000 and no error is reported.
    return 0;
}

// Reads hexadecimal "segment:offset": "7000:0" gives segment 0x7000 and offset 0. Without a colon
// the whole number is the offset and the segment stays 0. Each part keeps its last four digits, so
// "12345" becomes 0x2345.
LoadAddress parse_load_address(std::string_view text)
{
    std::uint16_t segment = 0;
    std::uint16_t value = 0;
    for (char c : text) {
        if (c == ':') {
            segment = value;
            value = 0;
        } else {
            value = static_cast<std::uint16_t>(value * 16u + hex_digit_value(c));
        }
    }
    return LoadAddress{segment, value};
}

MemberHeader header_from_bytes(const std::uint8_t* bytes, std::size_t available)
{
    MemberHeader header;
    header.bytes.fill(0xFF);
    std::memcpy(header.bytes.data(), bytes, available < header.bytes.size() ? available : header.bytes.size());
    const std::uint8_t* b = header.bytes.data();
    header.header_size = b[member_field::header_size];
    header.header_sum = b[member_field::header_sum];
    header.packed_size = read_le32(b + member_field::packed_size);
    header.original_size = read_le32(b + member_field::original_size);
    header.load_offset = read_le16(b + member_field::load_offset);
    header.load_segment = read_le16(b + member_field::load_segment);
    // A smaller size would make the subtraction wrap and read outside the array; data_crc then
    // stays 0.
    if (header.header_size >= data_crc_back) {
        header.data_crc = read_le16(b + header.header_size - data_crc_back);
    }
    std::size_t name_length = b[member_field::name_length];
    std::size_t name_end = member_field::name + name_length;
    std::size_t limit = available < header.bytes.size() ? available : header.bytes.size();
    // The length byte can claim more than is there. With 30 bytes available and a length of 12,
    // the end moves from 34 to 30 and the name keeps 8 bytes.
    if (name_end > limit) {
        name_end = limit;
    }
    if (name_end > member_field::name) {
        header.name.assign(reinterpret_cast<const char*>(b + member_field::name), name_end - member_field::name);
    }
    return header;
}

MemberHeader start_new_header(std::string_view stored_name)
{
    MemberHeader header;
    // 230 name bytes plus the 25 others make 255, the largest value the one-byte header size can
    // hold.
    if (stored_name.size() > max_stored_name_length) {
        stored_name = stored_name.substr(0, max_stored_name_length);
    }
    header.name = std::string(stored_name);
    header.header_size = static_cast<std::uint8_t>(stored_name.size() + header_bytes_besides_name);
    header.bytes[member_field::header_size] = header.header_size;
    header.bytes[member_field::name_length] = static_cast<std::uint8_t>(stored_name.size());
    std::memcpy(header.bytes.data() + member_field::name, stored_name.data(), stored_name.size());
    set_header_method(header, compressed_method);
    return header;
}

// Copies five bytes without looking at the length, so method must have at least five.
void set_header_method(MemberHeader& header, std::string_view method)
{
    std::memcpy(header.bytes.data() + member_field::method, method.data(), member_field::method_length);
}

// The caller must have set packed_size and original_size in the header, as they are copied from
// there. The CRC and checksum bytes are left to seal_header.
void finish_new_header(MemberHeader& header, LoadAddress address, bool stored)
{
    std::uint8_t* b = header.bytes.data();
    std::size_t h = header.header_size;
    if (stored) {
        set_header_method(header, stored_method);
    }
    write_le32(b + member_field::packed_size, header.packed_size);
    write_le32(b + member_field::original_size, header.original_size);
    write_le16(b + member_field::load_offset, address.offset);
    write_le16(b + member_field::load_segment, address.segment);
    b[member_field::attribute] = attribute_value;
    b[member_field::level] = level_value;
    b[h - os_id_back] = os_id_value;
    // A zero extension size says that no extension headers follow. For the longest name it fills
    // bytes 255 and 256, the last two of the array.
    write_le16(b + h, 0);
    // Keeps the fields in step with the bytes just written.
    header.load_offset = address.offset;
    header.load_segment = address.segment;
}

std::string_view header_method(const MemberHeader& header)
{
    return std::string_view(reinterpret_cast<const char*>(header.bytes.data() + member_field::method),
                            member_field::method_length);
}

// Returns the character code, so "-lh5-" yields '5' and not the number 5.
std::uint8_t header_method_kind(const MemberHeader& header)
{
    return header.bytes[member_field::method_kind];
}

// The CRC goes in first because it lies within the summed range, bytes 2 to H+1. Changing any of
// those bytes afterwards makes the sum stale. header_size must be at least 3, which
// start_new_header guarantees.
void seal_header(MemberHeader& header)
{
    std::uint8_t* b = header.bytes.data();
    std::size_t h = header.header_size;
    write_le16(b + h - data_crc_back, header.data_crc);
    header.header_sum = header_checksum(b + member_field::method, h);
    b[member_field::header_sum] = header.header_sum;
}

MemberHeader header_with_packed_size(const MemberHeader& header, std::uint32_t packed_size,
                                     bool sum_without_load_offset)
{
    MemberHeader packed = header;
    std::uint8_t* b = packed.bytes.data();
    packed.packed_size = packed_size;
    write_le32(b + member_field::packed_size, packed_size);
    if (sum_without_load_offset) {
        write_le16(b + member_field::load_offset, 0);
    }
    seal_header(packed);
    write_le16(b + member_field::load_offset, header.load_offset);
    return packed;
}

std::size_t header_length(const MemberHeader& header)
{
    return member_field::method + header.header_size;
}

// The cut comes before parsing, so "12345:6789" is read as "12345:678", giving segment 0x2345 and
// offset 0x678.
LoadAddress load_address_of_text(std::string_view text)
{
    return parse_load_address(text.substr(0, std::min(text.size(), load_address_text_limit)));
}
