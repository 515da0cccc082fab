// Writes a small synthetic RomImage to try the tool on: a 128 KiB image with the system BIOS
// member at 0, a boot-block marker record, three stored component members, one microcode update
// record in the microcode area, and consistent checksums.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "image/layout.h"
#include "image/writeback.h"
#include "lzh/crc16.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"
#include "platform/files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t sample_image_size = 0x20000;
constexpr std::uint32_t marker_position = 0x1F800;  // above the compressed area
constexpr std::uint16_t checksum_word = 0xF000;     // checksum pair at 0x1FFFE
constexpr std::uint16_t area_end_word = 0x8000;     // the compressed area ends at 0x18000
constexpr std::uint16_t microcode_word = 0xC000;    // the microcode area starts at 0x1C000
constexpr std::uint32_t microcode_record_size = 0x800;

Bytes pattern(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// A stored ("-lh0-") member as a member file holds it: header, data and the end byte.
Bytes stored_member(const std::string& name, const char* load_address, const Bytes& data)
{
    MemberHeader header = start_new_header(name);
    header.packed_size = static_cast<std::uint32_t>(data.size());
    header.original_size = header.packed_size;
    header.data_crc = update_crc16(0, data.data(), data.size());
    finish_new_header(header, parse_load_address(load_address), true);
    std::size_t h = header.header_size;
    write_le16(header.bytes.data() + h - 3, header.data_crc);
    header.bytes[member_field::header_sum] = header_checksum(header.bytes.data() + member_field::method, h);
    Bytes member(header.bytes.begin(), header.bytes.begin() + static_cast<std::ptrdiff_t>(h + 2));
    member.insert(member.end(), data.begin(), data.end());
    member.push_back(0);
    return member;
}

Bytes option_rom(std::uint8_t blocks, std::uint16_t vendor, std::uint16_t device)
{
    Bytes rom = pattern(blocks * 512u, vendor);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = blocks;
    write_le16(rom.data() + 0x18, 0x1C);
    std::memcpy(rom.data() + 0x1C, "PCIR", 4);
    write_le16(rom.data() + 0x20, vendor);
    write_le16(rom.data() + 0x22, device);
    rom.back() = 0;
    rom.back() = static_cast<std::uint8_t>(0x100 - header_checksum(rom.data(), rom.size()));
    return rom;
}

// One processor microcode update record: its header dwords are non-zero and all its dwords add
// up to 0 (the last one balances the sum).
Bytes microcode_record()
{
    Bytes record = pattern(microcode_record_size, 0x0633);
    const std::uint32_t header[] = {1, 0x2A, 0x19990101, 0x0633, 0x100, 1};
    for (std::size_t i = 0; i < std::size(header); ++i) {
        write_le32(record.data() + 4 * i, header[i]);
    }
    record[24] = 0x10;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 < microcode_record_size; i += 4) {
        sum += read_le32(record.data() + i);
    }
    write_le32(record.data() + microcode_record_size - 4, 0u - sum);
    return record;
}

void put(Bytes& image, std::uint32_t position, const Bytes& bytes)
{
    std::memcpy(image.data() + position, bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quilx-sample OUTPUT\n");
        return 2;
    }
    Bytes image(sample_image_size, 0xFF);
    put(image, 0, stored_member("system.bin", "5000:0", pattern(0x6000, 1)));
    std::uint32_t position = 0x10000;
    const Bytes members[] = {
        stored_member("vga.rom", "4080:0", option_rom(16, 0x1234, 0x5678)),
        stored_member("logo.bmp", "4000:0", pattern(0x900, 2)),
        stored_member("oemcode.bin", "4012:0", pattern(0x400, 3)),
    };
    for (const Bytes& member : members) {
        put(image, position, member);
        position += static_cast<std::uint32_t>(member.size());
    }
    std::memcpy(image.data() + marker_position, "*BBSS*", 6);
    write_le16(image.data() + marker_position + 8, checksum_word);
    write_le16(image.data() + marker_position + 12, area_end_word);
    write_le16(image.data() + marker_position + 33, microcode_word);
    put(image, 0x10000 + microcode_word, microcode_record());

    std::string name = argv[1];
    std::FILE* out = open_file(name, "wb");
    bool written = out != nullptr && write_bytes(out, image.data(), image.size());
    if (!close_file(out) || !written) {
        std::fprintf(stderr, "quilx-sample: can't write %s\n", name.c_str());
        return 1;
    }
    std::FILE* in = open_file(name, "rb");
    WorkBuffer buffer = make_work_buffer();
    ImageLayout layout;
    bool found = find_image_layout(in, buffer, layout) == LayoutStatus::found;
    close_file(in);
    if (!found || !fix_image_checksums(name, layout)) {
        std::fprintf(stderr, "quilx-sample: can't fix the checksums of %s\n", name.c_str());
        return 1;
    }
    return 0;
}
