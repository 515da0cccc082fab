#include "support/fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lzh/crc16.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"

Bytes make_member(const MemberSpec& fields)
{
    std::size_t n = fields.name.size();
    // The size byte leaves out itself and the checksum byte, hence the h + 2 bytes allocated. h
    // must fit in one byte, which limits the name's length.
    std::size_t h = n + header_bytes_besides_name;
    Bytes member(h + 2, 0);
    member[member_field::header_size] = static_cast<std::uint8_t>(h);
    std::memcpy(member.data() + member_field::method, fields.method.data(), member_field::method_length);
    std::uint32_t original =
        fields.method == "-lh0-" ? static_cast<std::uint32_t>(fields.data.size()) : fields.original_size;
    write_le32(member.data() + member_field::packed_size, static_cast<std::uint32_t>(fields.data.size()));
    write_le32(member.data() + member_field::original_size, original);
    write_le16(member.data() + member_field::load_offset, fields.offset);
    write_le16(member.data() + member_field::load_segment, fields.segment);
    member[member_field::attribute] = 0x20;
    member[member_field::level] = 0x01;
    member[member_field::name_length] = static_cast<std::uint8_t>(n);
    std::memcpy(member.data() + member_field::name, fields.name.data(), n);
    // A given CRC wins, even a wrong one. Without it, a compressed member gets 0, because the data
    // here is already packed and the CRC of its original is unknown.
    std::uint16_t crc = fields.data_crc.value_or(
        fields.method == "-lh0-" ? update_crc16(0, fields.data.data(), fields.data.size()) : std::uint16_t{0});
    write_le16(member.data() + h - 3, crc);
    member[h - 1] = 0x20;
    // Must follow every write to the header, since the sum covers the h bytes from the method on.
    member[member_field::header_sum] = header_checksum(member.data() + member_field::method, h);
    member.insert(member.end(), fields.data.begin(), fields.data.end());
    member.push_back(0);
    return member;
}

Bytes pattern_bytes(std::uint32_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    // Adding 1 keeps seed 0 from starting at state 0. The arithmetic wraps at 32 bits, and the top
    // byte is used because the low bits of such a generator repeat after short periods.
    std::uint32_t state = 0x9E3779B9u * (seed + 1u);
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

Bytes make_stored_member(std::uint16_t segment, std::uint32_t size, const std::string& name, std::uint8_t seed)
{
    MemberSpec fields;
    fields.segment = segment;
    fields.name = name;
    fields.data = pattern_bytes(size, seed);
    return make_member(fields);
}

Bytes blank_image(std::uint32_t size)
{
    return Bytes(size, 0xFF);
}

void put_bytes(Bytes& image, std::uint32_t position, const Bytes& bytes)
{
    std::copy(bytes.begin(), bytes.end(), image.begin() + position);
}

void put_boot_marker(Bytes& image, std::uint32_t position, std::uint16_t checksum_word, std::uint16_t area_end_word,
                     std::uint16_t microcode_word)
{
    // Bytes 10, 11 and 14 to 32 of the record keep what the image held. The word at 33 ends it at
    // marker_record_length, 35.
    std::memcpy(image.data() + position, "*BBSS*", 6);
    image[position + 6] = 0;
    image[position + 7] = 0;
    write_le16(image.data() + position + 8, checksum_word);
    write_le16(image.data() + position + 12, area_end_word);
    write_le16(image.data() + position + 33, microcode_word);
}

std::uint32_t put_member(Bytes& image, std::uint32_t position, const Bytes& member)
{
    put_bytes(image, position, member);
    return position + static_cast<std::uint32_t>(member.size());
}

Bytes image_bios_at_zero(std::uint32_t size, std::uint16_t area_end_word)
{
    Bytes image = blank_image(size);
    put_member(image, 0, make_stored_member(system_bios_segment, 0x4000, "system.bin", 3));
    // For a size of 0x20000 the record lands at 0x10000 + 0xF800 = 0x1F800.
    put_boot_marker(image, size - 0x10000 + fixture_marker_distance, 0xF000, area_end_word);
    return image;
}

Bytes image_components_at_zero(std::uint32_t size)
{
    Bytes image = blank_image(size);
    // The member starts two 64 KiB banks below the end, at 0x20000 in a 0x40000 image, so size
    // must be at least 0x20000.
    put_member(image, size - 0x20000, make_stored_member(system_bios_segment, 0x4000, "system.bin", 3));
    put_boot_marker(image, size - 0x10000 + fixture_marker_distance, 0xF000, 0xA000);
    return image;
}

Bytes image_large(std::uint32_t size, std::uint32_t chain_origin, std::uint16_t checksum_word,
                  std::uint16_t area_end_word)
{
    Bytes image = blank_image(size);
    put_member(image, chain_origin, make_stored_member(system_bios_segment, 0x8000, "system.bin", 3));
    put_boot_marker(image, size - 0x10000 + fixture_marker_distance, checksum_word, area_end_word);
    return image;
}

Bytes make_option_rom(std::uint8_t blocks, std::uint16_t vendor, std::uint16_t device, std::uint8_t seed)
{
    Bytes rom = pattern_bytes(blocks * 512u, seed);
    seal_option_rom(rom, vendor, device);
    return rom;
}

void seal_option_rom(Bytes& rom, std::uint16_t vendor, std::uint16_t device)
{
    auto blocks = static_cast<std::uint8_t>(rom.size() / 512);
    std::uint32_t length = blocks * 512u;
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = blocks;
    write_le16(rom.data() + 0x18, 0x1C);
    std::memcpy(rom.data() + 0x1C, "PCIR", 4);
    write_le16(rom.data() + 0x1C + 4, vendor);
    write_le16(rom.data() + 0x1C + 6, device);
    write_le16(rom.data() + 0x1C + 0x10, blocks);  // the image length
    rom[0x1C + 0x15] = 0x80;                       // the last image
    rom[length - 1] = 0;
    rom[length - 1] = static_cast<std::uint8_t>(0x100 - header_checksum(rom.data(), length));
}

void write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string stream_text(std::FILE* stream)
{
    // Flushing first brings buffered writes into the reading. Reading to the end leaves the
    // position there, so the test can go on writing and later calls return the whole text again.
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    int c = 0;
    while ((c = std::fgetc(stream)) != EOF) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

Bytes read_file(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

bool path_exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

std::vector<std::string> directory_entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so sorting lets tests compare against a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

void ScratchDirectory::SetUp()
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array; dir takes
    // its own copy of the finished name.
    char pattern[] = "/tmp/quilx-test-XXXXXX";
    dir = mkdtemp(pattern);
}

void ScratchDirectory::TearDown()
{
    std::filesystem::remove_all(dir);
}
