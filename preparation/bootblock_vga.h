// The uncompressed VGA option ROM in the boot block, in the room behind the "BtBkVgaRom" marker
// block that ends 8 KiB before the end of the image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "image/layout.h"
#include "preparation/outcome.h"

// The offset from top_base of the room behind the marker block, when there is room.
std::optional<std::uint32_t> find_vga_area(std::FILE* image, std::uint32_t top_base);

// Whether the room at area_offset from top_base begins with 0x55 0xAA.
bool vga_area_holds_rom(std::FILE* image, std::uint32_t top_base, std::uint32_t area_offset);

// "/btvga": copies the ROM in rom_file into the room and fills the rest with 0xFF. The caller
// has checked banked_boot_block and owns rom_file.
OptionOutcome place_bootblock_vga(std::FILE* rom_file, const std::string& rom_file_name, std::FILE* image,
                                  const ImageLayout& layout, const std::string& input_file_name);

// The listing's line when the room holds an option ROM.
void print_bootblock_vga_line(std::FILE* image, const ImageLayout& layout);
