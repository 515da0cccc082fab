// Turning a plain RomFile into the member of an add: converted bitmaps and MIB texts, the
// payload of an executable, or the file as it is, compressed into the member file "bios.rom".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/layout.h"

struct PreparedMember {
    std::optional<ImageBytes> member;  // none: no input
    bool end_run = false;              // a bitmap was refused: the run ends
    std::optional<std::string> fatal;  // the run ends at once with this text
};

// The bytes a plain RomFile is compressed from for the option: a BMP picture converted, an MIB
// text made a document, an executable's payload, or the file as it is. Nothing when a bitmap is
// refused; refusal is then the line the DOS front prints.
struct ComponentSource {
    std::optional<ImageBytes> bytes;
    std::string refusal;
};
ComponentSource component_source(std::span<const std::uint8_t> rom_file, std::uint8_t option_code,
                                 std::uint8_t image_flag_bit);

// Makes the member of rom_file (the bytes of the file named rom_file_name) for the option.
PreparedMember prepare_component(const std::string& rom_file_name, std::span<const std::uint8_t> rom_file,
                                 std::uint8_t option_code, std::uint8_t image_flag_bit,
                                 const std::string& load_address_text);

// What follows the header of an "MZ" executable (nothing when the header claims the whole file).
ImageBytes exe_payload(std::span<const std::uint8_t> executable);

bool starts_with_bytes(std::span<const std::uint8_t> bytes, char a, char b);

// EPA patterns ("/epa", "/epa1" and "/epa2" to "/epa7") are converted as such, every other
// bitmap as a logo.
bool is_epa_pattern(std::uint8_t option_code);
