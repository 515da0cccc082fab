#include "preparation/bootblock_vga.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"

namespace {

constexpr char vga_marker[] = "BtBkVgaRom";
constexpr std::size_t vga_marker_length = 10;
constexpr std::uint32_t marker_block_size = 16;
// The room ends 8 KiB before the end of the image, this far above top_base.
constexpr std::uint32_t vga_area_limit_offset = 0x1E000;
// Marker blocks are looked for up to and including the one at the limit.
constexpr std::uint32_t marker_search_bytes = vga_area_limit_offset + marker_block_size;

constexpr std::uint8_t option_rom_first_byte = 0x55;
constexpr std::uint8_t option_rom_second_byte = 0xAA;
constexpr std::size_t option_rom_length_byte = 2;
constexpr std::uint32_t option_rom_unit = 512;
constexpr std::uint8_t fill_byte = 0xFF;
constexpr std::uint32_t copy_chunk = 0x8000;

bool starts_as_option_rom(const std::uint8_t* bytes, std::size_t available)
{
    return available >= 2 && bytes[0] == option_rom_first_byte && bytes[1] == option_rom_second_byte;
}

// The room from top_base + area_offset up to the limit.
std::uint32_t vga_room(std::uint32_t area_offset)
{
    return vga_area_limit_offset - area_offset;
}

// The ROM's own bytes first, then 0xFF where a shorter file has ended.
bool copy_rom_into_room(std::FILE* rom_file, std::FILE* image, std::uint32_t rom_length)
{
    std::vector<std::uint8_t> chunk(copy_chunk);
    bool rom_ended = !seek_to(rom_file, 0);
    while (rom_length > 0) {
        std::uint32_t wanted = std::min(rom_length, copy_chunk);
        std::size_t got = rom_ended ? 0 : read_bytes(rom_file, chunk.data(), wanted);
        if (got < wanted) {
            rom_ended = true;
            std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(got), chunk.begin() + wanted, fill_byte);
        }
        if (!write_bytes(image, chunk.data(), wanted)) {
            return false;
        }
        rom_length -= wanted;
    }
    return true;
}

bool fill_room(std::FILE* image, std::uint32_t count)
{
    std::vector<std::uint8_t> chunk(copy_chunk, fill_byte);
    while (count > 0) {
        std::uint32_t wanted = std::min(count, copy_chunk);
        if (!write_bytes(image, chunk.data(), wanted)) {
            return false;
        }
        count -= wanted;
    }
    return true;
}

std::string not_enough_space_message(const std::string& input_file_name)
{
    return input_file_name + " have not enough space for adding ROM.";
}

}  // namespace

std::optional<std::uint32_t> find_vga_area(std::FILE* image, std::uint32_t top_base)
{
    std::vector<std::uint8_t> blocks(marker_search_bytes);
    std::size_t got = seek_to(image, top_base) ? read_bytes(image, blocks.data(), blocks.size()) : 0;
    for (std::uint32_t offset = 0; offset + marker_block_size <= got; offset += marker_block_size) {
        if (std::memcmp(blocks.data() + offset, vga_marker, vga_marker_length) == 0) {
            std::uint32_t area_offset = offset + marker_block_size;
            // A marker at or just below the limit leaves no room.
            if (area_offset >= vga_area_limit_offset) {
                return std::nullopt;
            }
            return area_offset;
        }
    }
    return std::nullopt;
}

bool vga_area_holds_rom(std::FILE* image, std::uint32_t top_base, std::uint32_t area_offset)
{
    std::uint8_t bytes[2] = {0, 0};
    std::size_t got = seek_to(image, top_base + area_offset) ? read_bytes(image, bytes, sizeof bytes) : 0;
    return starts_as_option_rom(bytes, got);
}

OptionOutcome place_bootblock_vga(std::FILE* rom_file, const std::string& rom_file_name, std::FILE* image,
                                  const ImageLayout& layout, const std::string& input_file_name)
{
    OptionOutcome outcome;
    std::uint8_t start[option_rom_length_byte + 1] = {0, 0, 0};
    std::size_t got = seek_to(rom_file, 0) ? read_bytes(rom_file, start, sizeof start) : 0;
    // A file too short to carry its length byte is no option ROM either.
    if (got < sizeof start || !starts_as_option_rom(start, got)) {
        console_report_failure("The ROM Not VGA BIOS\n");
        outcome.failed = true;
        outcome.stop_requested = true;
        return outcome;
    }
    std::uint32_t rom_length = start[option_rom_length_byte] * option_rom_unit;

    std::optional<std::uint32_t> area_offset = find_vga_area(image, layout.top_base);
    if (!area_offset) {
        return outcome;
    }
    std::uint32_t room = vga_room(*area_offset);
    if (rom_length > room) {
        console_report_failure(not_enough_space_message(input_file_name));
        out_write("\n");
        outcome.failed = true;
        return outcome;
    }

    out_printf("Adding %s into BootBlock ..... ", rom_file_name.c_str());
    outcome.image_changed = true;
    bool written = seek_to(image, layout.top_base + *area_offset) && copy_rom_into_room(rom_file, image, rom_length) &&
                   fill_room(image, room - rom_length) && !stream_has_error(image);
    if (!written) {
        console_report_failure("Unable to write " + input_file_name);
        outcome.failed = true;
        return outcome;
    }
    out_write("Success\n");
    return outcome;
}

void print_bootblock_vga_line(std::FILE* image, const ImageLayout& layout)
{
    std::optional<std::uint32_t> area_offset = find_vga_area(image, layout.top_base);
    if (area_offset && vga_area_holds_rom(image, layout.top_base, *area_offset)) {
        out_write("\n ****** On Board VGA ROM In BootBlock ******\n");
    }
}
