// The uncompressed VGA option ROM in the boot block, in the room behind the "BtBkVgaRom" marker
// block that ends 8 KiB before the end of the image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/layout.h"
#include "preparation/outcome.h"

// The offset from top_base of the room behind the marker block, when there is room.
std::optional<std::uint32_t> find_vga_area(ImageView image, std::uint32_t top_base);

// Whether the room at area_offset from top_base begins with 0x55 0xAA.
bool vga_area_holds_rom(ImageView image, std::uint32_t top_base, std::uint32_t area_offset);

// The last offset from top_base that the room reaches (exclusive).
std::uint32_t vga_area_limit();

// "/btvga": copies the ROM in rom_file into the room and fills the rest with 0xFF. The caller
// has checked banked_boot_block.
OptionOutcome place_bootblock_vga(std::span<const std::uint8_t> rom_file, const std::string& rom_file_name,
                                  ImageBytes& image, const ImageLayout& layout, const std::string& input_file_name);

// The failure of "/btvga" on an image without the room.
void report_no_bootblock_vga_area(const std::string& input_file_name);

// The listing's line when the room holds an option ROM.
void print_bootblock_vga_line(ImageView image, const ImageLayout& layout);
