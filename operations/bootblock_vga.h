// "/btvga": the uncompressed VGA option ROM in the boot block, in the room behind the
// "BtBkVgaRom" marker block that ends 8 KiB before the end of the image.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "operations/image_edit.h"

// Copies the ROM in rom_file into the room and fills the rest with 0xFF. The caller has checked
// banked_boot_block.
OptionOutcome place_bootblock_vga(std::span<const std::uint8_t> rom_file, const std::string& rom_file_name,
                                  ImageEdit& edit, const std::string& input_file_name);

// The failure of "/btvga" on an image without the room.
OptionOutcome no_bootblock_vga_area(const std::string& input_file_name);
