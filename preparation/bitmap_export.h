// The way back from the image's bitmap format ("KWBM", see preparation/bitmap.h) to a Windows
// BMP picture: the canvas as stored, 16 colours (four bit-planes per row) as a 4-bit BMP and 256
// colours (one index per byte) as an 8-bit BMP, the 6-bit palette entries scaled to 8 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/outcome.h"
#include "preparation/reason.h"

struct BitmapExport {
    std::vector<std::uint8_t> bmp;  // the BMP file; empty when the bytes are no stored bitmap
    Outcome said;                   // failed, with why they are not, when they are not
    Reason refusal = Reason::none;  // why they are not: not_stored_bitmap, empty_canvas, canvas_too_large
                                    // or no_palette
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t colours = 0;  // 16 or 256
};

// Reads the bytes of a stored bitmap (a logo or EPA pattern member's expansion). The palette
// block must follow the pixel rows where their size puts it; bytes behind it are ignored.
BitmapExport export_bitmap(std::span<const std::uint8_t> stored);

// Why bytes are no stored bitmap, in words ("its canvas is empty"), for one of the refusals above.
std::string stored_bitmap_problem(Reason refusal);

// A 6-bit palette value as an 8-bit one (0 -> 0, 63 -> 255); larger values count as 63.
std::uint8_t palette_value_to_8_bits(std::uint8_t six_bit);
