/*
 * Writes an uncompressed VGA option ROM into its room in the boot block, and prints a listing line
 * when one is there. place_bootblock_vga tests the ROM file first, then looks for the room, then
 * compares sizes, and touches the image only after these checks have passed. Offsets from
 * find_vga_area count from layout.top_base, so that base is added before the image is indexed.
 */
#include "preparation/bootblock_vga.h"

#include <algorithm>

#include "platform/console.h"

namespace {

constexpr std::uint8_t option_rom_first_byte = 0x55;
constexpr std::uint8_t option_rom_second_byte = 0xAA;
constexpr std::size_t option_rom_length_byte = 2;
constexpr std::uint32_t option_rom_unit = 512;
constexpr std::uint8_t fill_byte = 0xFF;

bool starts_as_option_rom(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 2 && bytes[0] == option_rom_first_byte && bytes[1] == option_rom_second_byte;
}

}  // namespace

OptionOutcome place_bootblock_vga(std::span<const std::uint8_t> rom_file, const std::string& rom_file_name,
                                  ImageBytes& image, const ImageLayout& layout, const std::string& input_file_name)
{
    OptionOutcome outcome;
    // A file too short to carry its length byte is no option ROM either.
    if (rom_file.size() <= option_rom_length_byte || !starts_as_option_rom(rom_file)) {
        console_report_failure("The ROM Not VGA BIOS\n");
        outcome.failed = true;
        // A file that is no ROM ends the run, while a missing or too small room further down only
        // marks this option as failed.
        outcome.stop_requested = true;
        return outcome;
    }
    // The length byte counts units of 512 bytes: 0x40 gives 64 * 512 = 32768 bytes.
    std::uint32_t rom_length = rom_file[option_rom_length_byte] * option_rom_unit;

    std::optional<std::uint32_t> area_offset = find_vga_area(image, layout.top_base);
    if (!area_offset) {
        report_no_bootblock_vga_area(input_file_name);
        outcome.failed = true;
        return outcome;
    }
    // Both offsets count from top_base; the unsigned subtraction needs an area offset no larger
    // than the limit.
    std::uint32_t room = vga_area_limit() - *area_offset;
    if (rom_length > room) {
        console_report_failure(input_file_name + " have not enough space for adding ROM.");
        out_write("\n");
        outcome.failed = true;
        return outcome;
    }

    out_printf("Adding %s into BootBlock ..... ", rom_file_name.c_str());
    // The ROM's own bytes first, then 0xFF where a shorter file has ended and up to the limit.
    auto area = image.begin() + static_cast<std::ptrdiff_t>(layout.top_base + *area_offset);
    // The smaller size bounds the copy: with 32768 bytes declared, a file of 40000 bytes gives
    // 32768 and one of 30000 gives 30000.
    std::size_t copied = std::min<std::size_t>(rom_length, rom_file.size());
    std::copy_n(rom_file.begin(), copied, area);
    std::fill(area + static_cast<std::ptrdiff_t>(copied), area + room, fill_byte);
    outcome.image_changed = true;
    out_write("Success\n");
    return outcome;
}

void report_no_bootblock_vga_area(const std::string& input_file_name)
{
    console_report_failure(input_file_name + " has no boot-block VGA area: nothing is added");
}

void print_bootblock_vga_line(ImageView image, const ImageLayout& layout)
{
    std::optional<std::uint32_t> area_offset = find_vga_area(image, layout.top_base);
    if (area_offset && vga_area_holds_rom(image, layout.top_base, *area_offset)) {
        out_write("\n ****** On Board VGA ROM In BootBlock ******\n");
    }
}
