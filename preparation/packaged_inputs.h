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
#include "preparation/picture.h"
#include "preparation/reason.h"

// The bytes a preparation gives, or why it gave none.
struct PreparedBytes {
    std::optional<ImageBytes> bytes;
    Reason refusal = Reason::none;  // when there are none: picture_colours, picture_size, picture_unusable
    std::string refusal_words = {};  // picture_unusable: why, in plain words
};

// The bytes a plain RomFile is compressed from for the option: a picture converted, an MIB text
// made a document, an executable's payload, or the file as it is. A file that starts like a
// BMP picture is converted for every option but the flash tool's; one that starts like a PNG, GIF
// or JPEG file only for the picture kinds of rules. Nothing when a picture is refused (its words
// said, said stops the run).
PreparedBytes component_source(std::span<const std::uint8_t> rom_file, std::uint8_t option_code,
                               std::uint8_t image_flag_bit, Outcome& said, const PictureRules& rules);

// The DOS front's rules for the option: its logos and EPA patterns are its picture kinds; a BMP
// of other than 4 or 8 bits a pixel is refused with the conversion's words, and so is no
// true-colour picture converted.
PictureRules dos_picture_rules(std::uint8_t option_code);

// The picture converted for the option kind (epa patterns take no 16-colour presets); nothing
// when it is refused: a BMP that the conversion refuses with its words on standard output (said
// stops the run), or a picture that cannot be read or used, with the reason on the console (said
// fails and stops the run).
PreparedBytes converted_bitmap(std::span<const std::uint8_t> picture, bool epa, std::uint8_t image_flag_bit,
                               const PictureRules& rules, Outcome& said);

// What follows the header of an "MZ" executable (nothing when the header claims the whole file).
ImageBytes exe_payload(std::span<const std::uint8_t> executable);

bool starts_with_bytes(std::span<const std::uint8_t> bytes, char a, char b);

// EPA patterns ("/epa", "/epa1" and "/epa2" to "/epa7") are converted as such, every other
// bitmap as a logo.
bool is_epa_pattern(std::uint8_t option_code);
// The logos ("/logo", "/logo1" to "/logo7") and the EPA patterns.
bool is_picture_option(std::uint8_t option_code);
