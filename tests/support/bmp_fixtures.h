// Builder for Windows BMP files (14-byte file header, 40-byte information header, colour table,
// rows bottom row first, each padded to a multiple of 4 bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/fixtures.h"

struct BmpColour {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;
};

struct BmpPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits_per_pixel = 8;  // 1, 4, 8 or 24
    std::vector<BmpColour> colours;    // the colour table; written with 2^bits entries (none for 24)
    std::vector<std::uint8_t> pixels;  // one colour index per pixel, top row first

    std::uint8_t index(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
    const BmpColour& colour(std::uint32_t x, std::uint32_t y) const { return colours[index(x, y)]; }
};

inline constexpr std::uint32_t bmp_headers_bytes = 54;

// Colour i of a test palette: distinct from every other in its 6-bit values, and none of them
// black, white, grey (0x80) or pure blue.
BmpColour test_colour(std::uint32_t i);

// A picture of the given size using colour_count colours of test_colour. The bottom row holds
// the indices 0, 1, 2, ... from the left (so colours are met in that order when it is read
// first); every row above is shifted by 7.
BmpPicture patterned_picture(std::uint32_t width, std::uint32_t height, std::uint16_t bits_per_pixel,
                             std::uint32_t colour_count);

Bytes make_bmp(const BmpPicture& picture);
// Reads back a BMP file of 4 or 8 bits per pixel (uncompressed, rows bottom row first): the
// picture with its colour table; nothing when the file is not one.
std::optional<BmpPicture> read_bmp(const Bytes& file);

// A palette of colour_count colours that the image's 6-bit palette keeps whole (each value
// c << 2 | c >> 4 of a 6-bit c), all distinct; entry 0 black and entry 15 white, as the 16-colour
// presets have them.
std::vector<BmpColour> six_bit_palette(std::uint32_t colour_count);

// The stored size of one row of the picture.
std::uint32_t bmp_row_stride(std::uint32_t width, std::uint16_t bits_per_pixel);
