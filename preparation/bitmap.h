// Conversion of a Windows BMP picture (16 or 256 colours) into the image's own bitmap format:
// "KWBM", the canvas width and height, the pixel rows top row first (one index per byte for 256
// colours, four bit-planes per row for 16 colours), then "RGB " and a palette of 6-bit values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/outcome.h"
#include "preparation/reason.h"

enum class BitmapKind { logo, epa };

// What a conversion gives: the picture's colours and the converted file, or the refusal.
struct BitmapConversion {
    std::uint32_t colours = 0;        // 256 or 16; 0 when refused
    std::vector<std::uint8_t> bytes;  // the converted file; empty when refused
    Outcome said;                     // a refusal: failed, with its line for standard output
    Reason refusal = Reason::none;    // a refusal: picture_colours or picture_size
};

inline constexpr std::string_view bitmap_colours_refused =
    " !! BMP colors not support (Only support 16 & 256 colors) !!\n";
inline constexpr std::string_view bitmap_size_refused = " !! BMP size not support !!\n";

// Converts the bytes of a BMP file; it never prints and never touches a file. A short file is
// read as the file itself would be: what lies beyond its end is not there (the header and the
// colour table read as zeros there, and a row buffer keeps what the previous row left in it).
// flag matters only for 16-colour pictures: 0 presets entry 0 to black and entry 15 to white.
BitmapConversion convert_bitmap(std::span<const std::uint8_t> bmp, BitmapKind kind, int flag);

// The strip drawn into the bottom of a 256-colour logo smaller than the screen: 16 rows of 640
// indices (0 or 1), top row first, kept as (index, run length) pairs.
struct StripRun {
    std::uint8_t index;
    std::uint8_t length;  // 1 to 255
};

inline constexpr std::size_t footer_strip_width = 640;
inline constexpr std::size_t footer_strip_rows = 16;
inline constexpr std::size_t footer_strip_bytes = footer_strip_width * footer_strip_rows;
inline constexpr std::size_t footer_strip_run_count = 1267;

const std::array<StripRun, footer_strip_run_count>& footer_strip_runs();
// Expands the runs into out, never past its end; returns the number of bytes written.
std::size_t expand_footer_strip(std::span<std::uint8_t> out);
