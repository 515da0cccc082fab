// Turning a plain RomFile into the member of an add: converted bitmaps and MIB texts, the
// payload of an executable, or the file as it is, compressed into the member file "bios.rom".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/layout.h"
#include "platform/outcome.h"
#include "preparation/member_making.h"
#include "preparation/reason.h"

// The bytes a preparation gives, or why it gave none.
struct PreparedBytes {
    std::optional<ImageBytes> bytes;
    Reason refusal = Reason::none;  // when there are none: picture_colours or picture_size
};

// The bytes a plain RomFile is compressed from for the option: a BMP picture converted, an MIB
// text made a document, an executable's payload, or the file as it is. Nothing when a bitmap is
// refused (its words said, said stops the run).
PreparedBytes component_source(std::span<const std::uint8_t> rom_file, std::uint8_t option_code,
                               std::uint8_t image_flag_bit, Outcome& said);

// The bitmap of bmp converted for the option kind (epa patterns take no 16-colour presets);
// nothing when it is refused (its words said, said stops the run).
PreparedBytes converted_bitmap(std::span<const std::uint8_t> bmp, bool epa, std::uint8_t image_flag_bit, Outcome& said);

// What follows the header of an "MZ" executable (nothing when the header claims the whole file).
ImageBytes exe_payload(std::span<const std::uint8_t> executable);

bool starts_with_bytes(std::span<const std::uint8_t> bytes, char a, char b);

// EPA patterns ("/epa", "/epa1" and "/epa2" to "/epa7") are converted as such, every other
// bitmap as a logo.
bool is_epa_pattern(std::uint8_t option_code);
