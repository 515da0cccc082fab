#include "operations/bootblock_vga.h"

#include <algorithm>

#include "image/option_rom.h"
#include "image/vga_area.h"

namespace {

constexpr std::uint8_t fill_byte = 0xFF;

// Whether the image with the ROM placed at area (room bytes from there) is still laid out as
// before: a ROM that carries the boot-block marker's text could be found in place of the real
// record, and the compressed area, the checksums and everything else would move with it.
bool keeps_layout(const ImageEdit& edit, std::span<const std::uint8_t> placed, std::size_t area, std::size_t room)
{
    ImageBytes trial = edit.image;
    std::copy(placed.begin(), placed.end(), trial.begin() + static_cast<std::ptrdiff_t>(area));
    std::fill(trial.begin() + static_cast<std::ptrdiff_t>(area + placed.size()),
              trial.begin() + static_cast<std::ptrdiff_t>(area + room), fill_byte);
    ImageLayout before;
    ImageLayout after;
    return find_image_layout(edit.image, before) == find_image_layout(trial, after) && after == before;
}

OptionOutcome failure(Reason reason, std::string words, Ending ending)
{
    OptionOutcome outcome;
    outcome.reason = reason;
    say_failure(outcome.said, std::move(words));
    end_as(outcome.said, ending);
    return outcome;
}

}  // namespace

OptionOutcome place_bootblock_vga(std::span<const std::uint8_t> rom_file, const std::string& rom_file_name,
                                  ImageEdit& edit, const std::string& input_file_name)
{
    // A file too short to carry its length byte is no option ROM either.
    std::optional<std::uint32_t> length = option_rom_length(rom_file);
    if (!length || !starts_with_option_rom_signature(rom_file)) {
        return failure(Reason::not_option_rom, "The ROM Not VGA BIOS\n", Ending::failed_stop);
    }
    std::uint32_t rom_length = *length;

    const ImageLayout& layout = edit.layout;
    std::optional<std::uint32_t> area_offset = find_vga_area(edit.image, layout.top_base);
    if (!area_offset) {
        return no_bootblock_vga_area(input_file_name);
    }
    std::uint32_t room = vga_area_limit() - *area_offset;
    if (rom_length > room) {
        OptionOutcome outcome =
            failure(Reason::no_room, input_file_name + " have not enough space for adding ROM.", Ending::failed);
        say(outcome.said, "\n");
        return outcome;
    }

    // The ROM's own bytes first, then 0xFF where a shorter file has ended and up to the limit.
    std::size_t area_start = static_cast<std::size_t>(layout.top_base) + *area_offset;
    std::span<const std::uint8_t> placed = rom_file.first(std::min<std::size_t>(rom_length, rom_file.size()));
    if (!keeps_layout(edit, placed, area_start, room)) {
        return failure(Reason::layout_would_change, "The ROM holds the boot-block marker \"*BBSS*\": placed into the boot block it would be found "
                       "in place of the image's own, and the image's layout would change; nothing is added",
                       Ending::failed);
    }

    OptionOutcome outcome;
    say(outcome.said, "Adding " + std::string(rom_file_name.c_str()) + " into BootBlock ..... ");
    auto area = edit.image.begin() + static_cast<std::ptrdiff_t>(area_start);
    std::copy(placed.begin(), placed.end(), area);
    std::fill(area + static_cast<std::ptrdiff_t>(placed.size()), area + room, fill_byte);
    outcome.image_changed = true;
    say(outcome.said, "Success\n");
    return outcome;
}

OptionOutcome no_bootblock_vga_area(const std::string& input_file_name)
{
    return failure(Reason::no_bootblock_area, input_file_name + " has no boot-block VGA area: nothing is added",
                   Ending::failed);
}
