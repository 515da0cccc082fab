// The component listing of "/d": title, column header, the system BIOS row and one row per
// member of the chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/layout.h"
#include "reports/microcode.h"

struct ListingTotals {
    std::uint32_t system_bios_span = 0;  // the compressed size shown in row 0
    std::uint32_t listed_total = 0;      // the compressed sizes of all rows, row 0 included
};

// Says the listing on standard output. Every member of segment 0x4001 met by the walk is handed
// to capture_microcode_member (microcode); one that cannot be expanded ends the listing (said
// ends fatally).
ListingTotals list_components(ImageView image, const ImageLayout& layout, const std::string& input_file_name,
                              MicrocodeCapture& microcode, Outcome& said);

// The listing's line when the boot block's VGA room holds an option ROM.
void say_bootblock_vga_line(Outcome& said, ImageView image, const ImageLayout& layout);

// The 16-character item name of a member by its LoadAddress.
std::string item_name(std::uint16_t load_segment, std::uint16_t load_offset);

// One size column: "%01X%04Xh(%.2fK)", the kilobytes in single precision, with two leading
// blanks when asked for.
std::string size_field(std::uint32_t value, bool leading_blanks);
