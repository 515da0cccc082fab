// The images the image-level fuzz targets work on: the fuzzer's bytes steer a generator that
// builds a small image of one of the sizes the layout tells apart, with or without a boot-block
// marker record (in either bank, its words from the input), a system BIOS member or components
// from the image's start, a chain of members (sound ones made by the codec, stored ones of input
// bytes, damaged headers), a microcode area of processor and bridge records, the image flag bit
// and the boot-block VGA area. Whatever input bytes are left then damage the image at places
// the input picks. Every input makes an image; most images are the smallest (128 KiB), which
// keeps the whole-image passes short.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "image/layout.h"
#include "lzh/codec.h"
#include "platform/byte_order.h"
#include "preparation/bitmap.h"
#include "reports/microcode.h"

namespace fuzz_image {

// The input read front to back; past its end every value is 0.
struct InputBytes {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;

    std::uint8_t byte() { return at < bytes.size() ? bytes[at++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::span<const std::uint8_t> take(std::size_t count)
    {
        count = std::min(count, bytes.size() - at);
        std::span<const std::uint8_t> part = bytes.subspan(at, count);
        at += count;
        return part;
    }
    bool empty() const { return at >= bytes.size(); }
};

// Too small, the small sizes (128 KiB weighted most, an odd length among them) and the large
// ones from five banks on, where the chain starts at the first member found.
inline constexpr std::array<std::uint32_t, 8> image_sizes = {0x1FFFF, 0x20000, 0x20000, 0x20000,
                                                            0x30001, 0x40000, 0x50000, 0x60000};
// Load segments of the component kinds the programs tell apart (several slots of each option
// ROM family, so that a release or extract asks which), and two that none is.
inline constexpr std::array<std::uint16_t, 18> member_segments = {
    0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4080, 0x4081, 0x4086, 0x4087,
    0x409F, 0x40A0, 0x40A4, 0x40A7, 0x400F, 0x4012, 0x4013, 0x1234, 0x5000};

inline constexpr std::uint32_t system_bios_segment = 0x5000;
inline constexpr std::uint32_t marker_bytes = 6;
inline constexpr std::uint32_t usual_marker_distance = 0xF800;
inline constexpr std::uint32_t record_span = 35;  // the marker and its words up to the microcode word
inline constexpr std::uint32_t image_flag_distance = 0x1FA6;
inline constexpr std::uint32_t vga_search_blocks = 0x1E010 / 16;

inline void put_bytes(ImageBytes& image, std::uint64_t position, std::span<const std::uint8_t> bytes)
{
    if (position >= image.size()) {
        return;
    }
    std::size_t count = std::min<std::uint64_t>(bytes.size(), image.size() - position);
    std::copy_n(bytes.begin(), count, image.begin() + static_cast<std::ptrdiff_t>(position));
}

inline void put_word(ImageBytes& image, std::uint64_t position, std::uint16_t word)
{
    std::uint8_t bytes[2];
    write_le16(bytes, word);
    put_bytes(image, position, bytes);
}

inline std::vector<std::uint8_t> member_of(std::span<const std::uint8_t> data, std::string_view name,
                                           std::uint16_t segment, bool store_only)
{
    // A member in the chain takes the bytes of its member file: header, data and the end byte.
    CompressRequest request{data, name, LoadAddress{segment, 0}, store_only};
    return compress_to_member(request).bytes;
}

// A 16-colour BMP of 8 x 2 pixels.
inline std::vector<std::uint8_t> small_bmp()
{
    std::vector<std::uint8_t> bmp(14 + 40 + 64 + 8, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    write_le32(bmp.data() + 2, static_cast<std::uint32_t>(bmp.size()));
    write_le32(bmp.data() + 10, 14 + 40 + 64);
    write_le32(bmp.data() + 14, 40);
    write_le32(bmp.data() + 18, 8);
    write_le32(bmp.data() + 22, 2);
    write_le16(bmp.data() + 26, 1);
    write_le16(bmp.data() + 28, 4);
    write_le32(bmp.data() + 46, 16);
    for (std::size_t colour = 0; colour < 16; ++colour) {
        std::uint8_t level = static_cast<std::uint8_t>(colour * 16);
        bmp[54 + 4 * colour] = level;
        bmp[55 + 4 * colour] = static_cast<std::uint8_t>(255 - level);
        bmp[56 + 4 * colour] = level;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        bmp[118 + i] = static_cast<std::uint8_t>(0x10 * i + 15 - i);
    }
    return bmp;
}

// One processor update record (its dwords add up to 0) or one bridge record (its sum dword
// holds the sum of its body), filled from seed.
inline std::vector<std::uint8_t> microcode_record(bool bridge, std::uint16_t seed)
{
    std::vector<std::uint8_t> record(microcode_record_size, 0);
    for (std::size_t at = 0; at < record.size(); at += 4) {
        write_le32(record.data() + at, static_cast<std::uint32_t>(seed) * 0x9E3779B1u + static_cast<std::uint32_t>(at) + 1);
    }
    std::uint32_t sum = 0;
    if (bridge) {
        for (std::size_t at = 0x40; at < 0x740; at += 4) {
            sum += read_le32(record.data() + at);
        }
        write_le32(record.data() + 12, sum);
        return record;
    }
    for (std::size_t at = 0; at + 4 < record.size(); at += 4) {
        sum += read_le32(record.data() + at);
    }
    write_le32(record.data() + record.size() - 4, 0u - sum);
    return record;
}

// The sound members made once: a compressed text, a stored logo, a microcode member of two
// records, a VGA ROM and a compressed member too large to be anything but the system BIOS.
struct SoundMembers {
    std::vector<std::vector<std::uint8_t>> members;
};

inline const SoundMembers& sound_members()
{
    static const SoundMembers made = [] {
        SoundMembers sound;
        std::vector<std::uint8_t> text;
        for (int line = 0; line < 40; ++line) {
            std::string_view words = "component data, repeated so that the codec finds matches; ";
            text.insert(text.end(), words.begin(), words.end());
            text.push_back(static_cast<std::uint8_t>('0' + line % 10));
        }
        sound.members.push_back(member_of(text, "text.bin", 0x4012, false));
        BitmapConversion logo = convert_bitmap(small_bmp(), BitmapKind::logo, 0);
        sound.members.push_back(member_of(logo.bytes, "logo.bmp", 0x4000, true));
        std::vector<std::uint8_t> microcode = microcode_record(false, 7);
        std::vector<std::uint8_t> bridge = microcode_record(true, 9);
        microcode.insert(microcode.end(), bridge.begin(), bridge.end());
        sound.members.push_back(member_of(microcode, "cpucode.bin", 0x4001, false));
        std::vector<std::uint8_t> rom(1024, 0x11);
        rom[0] = 0x55;
        rom[1] = 0xAA;
        rom[2] = 2;
        sound.members.push_back(member_of(rom, "vga.rom", 0x4080, false));
        return sound;
    }();
    return made;
}

// A system BIOS member header whose sizes come from the input (its data is whatever follows).
inline void put_system_bios(ImageBytes& image, std::uint32_t position, InputBytes& in)
{
    MemberHeader header = start_new_header("sys.bin");
    std::uint32_t packed = in.word() & 0x3FFFu;
    header.packed_size = packed;
    header.original_size = packed;
    finish_new_header(header, LoadAddress{static_cast<std::uint16_t>(system_bios_segment), 0}, true);
    set_header_method(header, (in.byte() & 1) != 0 ? stored_method : compressed_method);
    seal_header(header);
    put_bytes(image, position, std::span(header.bytes.data(), header_length(header)));
}

inline void put_marker_record(ImageBytes& image, std::uint32_t top, InputBytes& in)
{
    std::uint8_t where = in.byte();
    if ((where & 3) == 0) {
        return;
    }
    std::uint32_t bank = top + ((where & 3) == 1 ? 0 : bank_size);
    std::uint32_t distance = (where & 4) != 0 ? usual_marker_distance : in.word() % (bank_size - 8);
    std::uint32_t marker = bank + distance;
    put_bytes(image, marker, std::span(reinterpret_cast<const std::uint8_t*>("*BBSS*"), marker_bytes));
    put_word(image, marker + 8, in.word());
    put_word(image, marker + 12, in.word());
    put_word(image, marker + 33, in.word());
}

// Records where the marker's microcode word points, when it names an area in the image.
inline void put_microcode_area(ImageBytes& image, InputBytes& in)
{
    std::uint8_t count = in.byte() % 6;
    ImageLayout layout;
    if (count == 0 || find_image_layout(image, layout) != LayoutStatus::found) {
        return;
    }
    std::optional<std::uint32_t> area = image_microcode_area(image, layout);
    if (!area) {
        return;
    }
    std::uint64_t at = *area;
    for (std::uint8_t record = 0; record < count; ++record) {
        std::uint8_t kind = in.byte();
        std::vector<std::uint8_t> bytes = microcode_record((kind & 1) != 0, in.word());
        if ((kind & 2) != 0) {
            bytes[kind % bytes.size()] ^= 0x40;  // a record that fails its sum
        }
        put_bytes(image, at, bytes);
        at += bytes.size();
    }
}

inline void put_vga_area(ImageBytes& image, std::uint32_t top, InputBytes& in)
{
    std::uint8_t choice = in.byte();
    if ((choice & 1) == 0) {
        return;
    }
    std::uint32_t block = (choice & 2) != 0 ? 0x10000 / 16 : in.word() % (vga_search_blocks + 1);
    std::uint64_t marker = static_cast<std::uint64_t>(top) + 16 * block;
    put_bytes(image, marker, std::span(reinterpret_cast<const std::uint8_t*>("BtBkVgaRom"), 10));
    if ((choice & 4) != 0) {
        const std::uint8_t rom[3] = {0x55, 0xAA, static_cast<std::uint8_t>(in.byte() % 0x40)};
        put_bytes(image, marker + 16, rom);
    }
}

// The chain of members from the area's start: each entry a sound member, a stored member of
// input bytes under a chosen load segment, an option ROM in a chosen slot, or a header of raw
// input bytes.
inline void put_members(ImageBytes& image, InputBytes& in)
{
    ImageLayout layout;
    if (find_image_layout(image, layout) != LayoutStatus::found) {
        return;
    }
    std::uint64_t at = layout.area_start;
    std::uint8_t count = in.byte() % 7;
    for (std::uint8_t entry = 0; entry < count && at < image.size(); ++entry) {
        std::uint8_t kind = in.byte();
        std::vector<std::uint8_t> bytes;
        const std::vector<std::vector<std::uint8_t>>& sound = sound_members().members;
        if (kind < 0x80) {
            bytes = sound[kind % sound.size()];
        } else if (kind < 0xC0) {
            std::span<const std::uint8_t> data = in.take(in.byte());
            bytes = member_of(data, "input.bin", member_segments[kind % member_segments.size()], true);
        } else if (kind < 0xE0) {
            // An option ROM of 512 bytes in any slot of the option ROM families.
            std::vector<std::uint8_t> rom(512, in.byte());
            rom[0] = 0x55;
            rom[1] = 0xAA;
            rom[2] = 1;
            auto slot = static_cast<std::uint16_t>(0x4080 + in.byte() % 0x28);
            bytes = member_of(rom, "slot.rom", slot, true);
        } else {
            std::span<const std::uint8_t> raw = in.take(22 + in.byte() % 40);
            bytes.assign(raw.begin(), raw.end());
        }
        put_bytes(image, at, bytes);
        at += bytes.size();
    }
}

// The rest of the input: (base, offset, length, bytes) patches over the image.
inline void put_damage(ImageBytes& image, InputBytes& in)
{
    ImageLayout layout;
    bool found = find_image_layout(image, layout) == LayoutStatus::found;
    while (!in.empty()) {
        std::uint8_t base_choice = in.byte();
        std::uint64_t base = 0;
        if (found) {
            const std::uint64_t bases[4] = {layout.area_start, layout.boot_marker_position, layout.top_base,
                                            layout.chain_origin};
            base = bases[base_choice & 3];
        }
        std::uint64_t position = base + in.word();
        put_bytes(image, position, in.take(1 + in.byte() % 64));
    }
}

// The generator reads the low five bits of the input's first byte; the top three (0 to 7) are
// the target's own, for a choice among the things it does with the image.
inline unsigned target_choice(std::span<const std::uint8_t> input)
{
    return input.empty() ? 0 : input[0] >> 5;
}

// Makes the image of input in image, whose storage is kept: a target that keeps its images from
// input to input spares the allocator a fresh mapping of each (and its page faults), a good part
// of a run's time under the address checks.
inline void make_image(ImageBytes& image, std::span<const std::uint8_t> input)
{
    InputBytes in{input};
    std::uint8_t shape = in.byte();
    std::uint32_t size = image_sizes[shape & 7];
    image.assign(size, 0xFF);
    std::uint32_t top = size >= boot_block_size ? size - boot_block_size : 0;
    bool large = size / bank_size > 4;
    if (large) {
        // The first member in one of the banks, or none at all.
        std::uint8_t bank = in.byte();
        if (bank % 8 != 7) {
            put_system_bios(image, (bank % (size / bank_size)) * bank_size + (bank & 0x30), in);
        }
    } else if ((shape & 0x10) == 0) {
        put_system_bios(image, 0, in);
    }
    put_marker_record(image, top, in);
    if (size > image_flag_distance) {
        image[size - image_flag_distance] = static_cast<std::uint8_t>(in.byte() | 0xFE);
    }
    put_vga_area(image, top, in);
    put_microcode_area(image, in);
    put_members(image, in);
    put_damage(image, in);
}

inline ImageBytes image_from(std::span<const std::uint8_t> input)
{
    ImageBytes image;
    make_image(image, input);
    return image;
}

}  // namespace fuzz_image
