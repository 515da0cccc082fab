/*
 * Turns a 4-bit or 8-bit BMP held in memory into a file image made of an 8-byte header, pixel rows
 * and a 6-bit palette. convert_bitmap drives it: plan_bitmap settles sizes and placement once in a
 * BitmapPlan, which the later steps only read. One SourceReader position is shared by the header,
 * colour table and row reads. The rows must be converted before the palette block is written,
 * because mapping pixels through ColourMap is what fills the target palette. A footer strip, where
 * planned, goes over finished rows. A picture that cannot be planned yields a refusal instead.
 */
#include "preparation/bitmap.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"

namespace {

// The part of the BMP file and information headers that is read, and the fields used from it.
constexpr std::size_t bmp_header_read_bytes = 32;
// Byte offsets in the BMP file. The last field read, two bytes at 0x1C, ends at byte 29, so all of
// them lie inside the 32 bytes fetched; a field further on needs a larger bmp_header_read_bytes.
constexpr std::size_t pixel_data_field = 0x0A;
constexpr std::size_t width_field = 0x12;
constexpr std::size_t height_field = 0x16;
constexpr std::size_t bits_per_pixel_field = 0x1C;
// 54 bytes: the 14-byte file header and a 40-byte information header. The table is looked for here
// whatever the file says of its header size.
constexpr std::uint32_t colour_table_offset = 0x36;
constexpr std::uint32_t bmp_row_alignment = 4;

// Both row buffers hold this many bytes: a source row and an output row must fit.
constexpr std::uint32_t row_buffer_bytes = 2576;
// Eight pixels give one byte in each of the four planes, which is why 16-colour rows are handled
// in these units.
constexpr std::uint32_t group_pixels = 8;
constexpr std::uint32_t plane_count = 4;

constexpr std::uint32_t screen_width = 640;
constexpr std::uint32_t screen_height = 480;
// A full-width 256-colour logo of at least this many rows carries no strip.
constexpr std::uint32_t strip_free_height = 465;

constexpr std::uint8_t output_magic[] = {0x4B, 0x57, 0x42, 0x4D};   // "KWBM"
constexpr std::uint8_t palette_magic[] = {0x52, 0x47, 0x42, 0x20};  // "RGB "
// Four magic bytes and two 16-bit sizes; the pixel rows start right behind them.
constexpr std::uint32_t output_header_bytes = 8;
constexpr std::size_t canvas_width_field = 4;
constexpr std::size_t canvas_height_field = 6;

constexpr std::size_t colour_bytes = 4;  // blue, green, red, reserved
// Positions inside a Colour, in the order in which a BMP colour table stores the bytes.
constexpr std::size_t blue = 0;
constexpr std::size_t green = 1;
constexpr std::size_t red = 2;
constexpr std::uint8_t free_entry_byte = 0xFF;
// Scales an 8-bit component to 0..63: 0xFF becomes 63 and 0x80 becomes 32.
constexpr unsigned six_bit_shift = 2;

using Colour = std::array<std::uint8_t, colour_bytes>;
using Palette = std::vector<Colour>;

// Marks a target entry that no colour has taken. Comparisons cover all four bytes, so
// preset_white, whose reserved byte is 0, is not mistaken for a free entry.
constexpr Colour free_entry = {free_entry_byte, free_entry_byte, free_entry_byte, free_entry_byte};
constexpr Colour preset_black = {0, 0, 0, 0};
constexpr Colour preset_white = {0xFF, 0xFF, 0xFF, 0};
constexpr Colour preset_grey = {0x80, 0x80, 0x80, 0};
constexpr Colour preset_blue = {0xFF, 0, 0, 0};
constexpr std::size_t epa_grey_entry = 7;
constexpr std::size_t epa_blue_entry = 9;
constexpr std::size_t black_entry = 0;
constexpr std::size_t white_entry = 15;

// The strip: a rule across rows 1 and 14 (columns 8 to 631) framing a band of diagonal dashes,
// 5 pixels on and 3 off, over rows 3 to 12 and columns 72 to 567.
constexpr std::array<StripRun, footer_strip_run_count> footer_strip = {{
    {0, 255}, {0, 255}, {0, 138}, {1, 255}, {1, 255}, {1, 114}, {0, 255}, {0, 255}, {0, 210}, {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 147}, {1, 4},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 1},   {0, 144}, {1, 3},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 2},   {0, 144},
    {1, 2},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 3},   {0, 144}, {1, 1},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 4},   {0, 147}, {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 146}, {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 146}, {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 146}, {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 147},
    {1, 4},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},
    {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},   {0, 3},   {1, 5},
    {0, 3},   {1, 5},   {0, 3},   {1, 1},   {0, 255}, {0, 255}, {0, 210}, {1, 255}, {1, 255}, {1, 114}, {0, 255},
    {0, 255}, {0, 138},
}};

// Everything the conversion needs to know about the picture and its canvas.
struct BitmapPlan {
    // Pixels of the picture itself, before any centring; the loops over source pixels run to this
    // and not to canvas_width.
    std::uint32_t width = 0;   // v
    std::uint32_t height = 0;  // h
    bool sixteen_colours = false;
    // 16 or 256: the length of the source palette, the target palette and the table of known
    // indices alike.
    std::uint32_t colours = 0;  // N
    std::uint32_t pixel_data = 0;
    std::uint32_t canvas_width = 0;   // W
    std::uint32_t canvas_height = 0;  // C
    // Bytes of one output row. For 256 colours it can exceed canvas_width, as rows are filled up
    // to whole groups: an EPA picture 250 pixels wide has rows of 256 bytes.
    std::uint32_t row_bytes = 0;      // R
    // Bytes one row takes in the BMP, padding included. It follows the picture's width and stays
    // as it is when centring widens row_bytes to the screen.
    std::uint32_t source_row_bytes = 0;
    // Set when either dimension falls short of the screen, so an 800 by 400 logo counts too.
    bool centred = false;    // a 256-colour logo smaller than the screen
    std::uint32_t top = 0;   // first canvas row of the picture
    std::uint32_t left = 0;  // first canvas column of the picture
    bool strip = false;
};

// A multiple of unit stays as it is: with unit 8, 10 gives 17 / 8 * 8 = 16 and 16 gives 23 / 8 * 8
// = 16. Values here come from 16-bit fields, so the addition cannot wrap.
std::uint32_t round_up(std::uint32_t value, std::uint32_t unit)
{
    return (value + unit - 1) / unit * unit;
}

// The source read as a file: a seek may go past the end, and a read takes what is left there.
struct SourceReader {
    // Only a view: the caller's bytes must outlive the reader.
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

// The position is not checked here, since read_source treats one at or past the end as having
// nothing left.
void seek_source(SourceReader& source, std::uint32_t position)
{
    source.position = position;
}

// Copies up to buffer.size() bytes into the front of buffer and returns how many; the rest of
// buffer keeps what it held.
std::size_t read_source(SourceReader& source, std::span<std::uint8_t> buffer)
{
    // Must come before subspan, whose offset may not exceed the size of the span.
    if (source.position >= source.bytes.size()) {
        return 0;
    }
    std::span<const std::uint8_t> rest = source.bytes.subspan(source.position);
    std::size_t count = std::min(rest.size(), buffer.size());
    std::copy_n(rest.begin(), count, buffer.begin());
    source.position += count;
    return count;
}

// The output written as a file: a write past the end fills the gap with zeros first, and a later
// write over earlier bytes replaces them.
void write_output(std::vector<std::uint8_t>& output, std::size_t position, std::span<const std::uint8_t> bytes)
{
    // Growing first makes the copy below stay within the vector; a write that lies wholly inside
    // the output leaves its size alone.
    if (output.size() < position + bytes.size()) {
        output.resize(position + bytes.size(), 0);
    }
    std::copy(bytes.begin(), bytes.end(), output.begin() + static_cast<std::ptrdiff_t>(position));
}

// The canvas of a 256-colour logo. One smaller than the screen is centred on it: its rows on 480
// when it has fewer, its columns on 640 when it is narrower. A logo wider than the screen keeps
// its own width (rounded up to whole groups) and is centred only in height.
void plan_logo_canvas(BitmapPlan& plan)
{
    // Either dimension is enough, but each one is then centred by itself below: a logo 300 wide
    // and 600 high keeps its 600 rows and only moves sideways.
    plan.centred = plan.height < screen_height || plan.width < screen_width;
    if (plan.width > screen_width) {
        plan.canvas_width = plan.row_bytes;
    }
    if (!plan.centred) {
        return;
    }
    if (plan.height < screen_height) {
        plan.canvas_height = screen_height;
        // An odd remainder puts the spare row below the picture: 465 rows leave 15, so 7 go above
        // and 8 below.
        plan.top = (screen_height - plan.height) / 2;
    }
    if (plan.width < screen_width) {
        plan.canvas_width = screen_width;
        // The row length must grow with the canvas, or the picture shifted by left would run past
        // the output row. At width 300, left is 170 and the pixels fill columns 170 to 469 of 640.
        plan.row_bytes = screen_width;
        plan.left = (screen_width - plan.width) / 2;
    }
    // Reached only for centred logos. A narrower one has the strip at any height, while one at
    // least 640 wide has it only below 465 rows.
    plan.strip = !(plan.height >= strip_free_height && plan.width >= screen_width);
}

// Fills plan from the 32 header bytes, or returns why the picture is refused, in which case plan
// is only partly filled and must not be used. A source shorter than the header leaves zeros in the
// missing fields, so an empty one has a depth of 0 and is refused for its colours, which are
// tested before the size.
Reason plan_bitmap(const std::uint8_t* header, BitmapKind kind, BitmapPlan& plan)
{
    // These fields are taken as 16-bit values, so none exceeds 65535. With rows of at most 2576
    // bytes the pixel area stays at or below 65535 * 2576 = 168818160 bytes, which the 32-bit
    // arithmetic further down relies on.
    plan.width = read_le16(header + width_field);
    plan.height = read_le16(header + height_field);
    plan.pixel_data = read_le16(header + pixel_data_field);
    std::uint16_t bits = read_le16(header + bits_per_pixel_field);
    if (bits != 4 && bits != 8) {
        return Reason::picture_colours;
    }
    plan.sixteen_colours = bits == 4;
    plan.colours = plan.sixteen_colours ? 16 : 256;
    std::uint32_t whole_groups = round_up(plan.width, group_pixels);
    // Two pixels share a byte at 16 colours. A width of 10 rounds up to 16 pixels, which makes 8
    // bytes, or 16 bytes at 256 colours.
    plan.row_bytes = plan.sixteen_colours ? whole_groups / 2 : whole_groups;
    // The row limit allows widths up to 2576 at 256 colours and 5152 at 16 colours. As
    // source_row_bytes never exceeds row_bytes at this point, the test covers the source row as
    // well.
    if (plan.width == 0 || plan.height == 0 || plan.row_bytes > row_buffer_bytes) {
        return Reason::picture_size;
    }
    // A 16-colour row of whole groups is its stored BMP row; a 256-colour row is stored padded to
    // a multiple of 4 bytes, of which the first v bytes are the pixels.
    plan.source_row_bytes = plan.sixteen_colours ? plan.row_bytes : round_up(plan.width, bmp_row_alignment);
    // Without centring the canvas is the picture itself, and top and left stay 0. Set before
    // plan_logo_canvas, which changes only what differs.
    plan.canvas_width = plan.width;
    plan.canvas_height = plan.height;
    // EPA pictures and 16-colour logos are never centred, widened or given a strip.
    if (!plan.sixteen_colours && kind == BitmapKind::logo) {
        plan_logo_canvas(plan);
    }
    return Reason::none;
}

// Builds the target palette with its fixed colours in place and every other entry free for
// search_target to hand out. The flag matters only for 16 colours, where 0 reserves black at entry
// 0 and white at entry 15; any other value lets picture colours take those entries.
Palette preset_palette(const BitmapPlan& plan, BitmapKind kind, int flag)
{
    Palette target(plan.colours, free_entry);
    // Both entries exist in either palette size, the smaller having 16.
    if (kind == BitmapKind::epa) {
        target[epa_grey_entry] = preset_grey;
        target[epa_blue_entry] = preset_blue;
    }
    if (plan.sixteen_colours && flag == 0) {
        target[black_entry] = preset_black;
        target[white_entry] = preset_white;
    }
    // The margins around a centred picture and the background of the strip are written as index 0,
    // so that entry has to be black before the picture's colours are placed.
    if (plan.centred) {
        target[black_entry] = preset_black;
    }
    return target;
}

// The source colours, the target palette, and per source index the target index its colour was
// last given. A search depends only on the target entries, so its result holds until an entry
// is taken.
struct ColourMap {
    Palette source;
    Palette target;
    std::vector<int> known;  // -1: not searched since the target last changed
};

// Outside the range of real indices, 0 to 255, which is why known holds int and not bytes.
constexpr int not_searched = -1;

// The first entry equal to the colour; else the colour takes the first free entry; else 0.
std::uint8_t search_target(Palette& target, const Colour& colour, bool& entry_taken)
{
    // Looking for an equal colour first lets repeated source colours, and those equal to a preset,
    // share one entry. The reserved byte takes part in the comparison.
    auto found = std::find(target.begin(), target.end(), colour);
    if (found == target.end()) {
        found = std::find(target.begin(), target.end(), free_entry);
        if (found == target.end()) {
            // No entry is left, so the pixel gets index 0 whatever colour stands there. Presets
            // can bring this about: they may occupy entries with colours the picture does not use.
            return 0;
        }
        *found = colour;
        entry_taken = true;
    }
    // The target has at most 256 entries, so the index fits a byte.
    return static_cast<std::uint8_t>(found - target.begin());
}

// Looks a source index up once and remembers the answer. Target entries are therefore handed out
// in the order in which colours first appear in the pixels, bottom row first and left to right,
// and a source colour that no pixel uses takes none. The index must be below plan.colours, which a
// nibble or a byte is by its size.
std::uint8_t map_source_index(ColourMap& map, std::uint8_t source_index)
{
    if (map.known[source_index] == not_searched) {
        bool entry_taken = false;
        std::uint8_t index = search_target(map.target, map.source[source_index], entry_taken);
        if (entry_taken) {
            // A taken entry never changes again, so most answers would survive. The exception is a
            // source colour equal to free_entry: it matches the first free entry without taking
            // it, and that answer lapses once another colour moves in.
            std::fill(map.known.begin(), map.known.end(), not_searched);
        }
        // Has to follow the reset above, which would otherwise wipe the fresh answer and make the
        // return value -1 cast to a byte, 255.
        map.known[source_index] = index;
    }
    return static_cast<std::uint8_t>(map.known[source_index]);
}

// Returns exactly plan.colours entries, 64 bytes of table for 16 colours and 1024 for 256. Entries
// that the source is too short to hold stay zero, which is black. It moves the shared read
// position, so the pixel rows seek again before they are read.
Palette read_source_palette(SourceReader& source, const BitmapPlan& plan)
{
    std::vector<std::uint8_t> table(plan.colours * colour_bytes, 0);
    seek_source(source, colour_table_offset);
    read_source(source, table);
    Palette colours(plan.colours);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(i * colour_bytes), colour_bytes, colours[i].begin());
    }
    return colours;
}

// 256 colours: each source index is replaced by its target index.
void map_indexed_row(std::uint8_t* row, const BitmapPlan& plan, ColourMap& map)
{
    // Stops at the picture's width: the padding bytes of the stored row are not colours and must
    // not take target entries.
    for (std::uint32_t x = 0; x < plan.width; ++x) {
        row[x] = map_source_index(map, row[x]);
    }
}

// Writes the four plane bytes of one group side by side and clears them for the next group. The
// shift moves the pixels of an incomplete group up to the high bits; a full group uses 0.
void store_plane_group(std::uint8_t* row, std::uint32_t group, std::array<std::uint8_t, plane_count>& planes,
                       unsigned shift)
{
    for (std::uint32_t p = 0; p < plane_count; ++p) {
        row[group * plane_count + p] = static_cast<std::uint8_t>(planes[p] << shift);
        planes[p] = 0;
    }
}

// 16 colours: the nibbles (high one first) are mapped and their index bits gathered into four
// plane bytes per group of 8 pixels, stored in place of the group's four source bytes. A last,
// incomplete group has its pixels at the top bits.
void map_planar_row(std::uint8_t* row, const BitmapPlan& plan, ColourMap& map)
{
    std::array<std::uint8_t, plane_count> planes{};
    for (std::uint32_t x = 0; x < plan.width; ++x) {
        std::uint8_t packed = row[x / 2];
        std::uint8_t source_index = static_cast<std::uint8_t>((x % 2 == 0) ? (packed >> 4) : (packed & 0x0F));
        std::uint8_t index = map_source_index(map, source_index);
        for (std::uint32_t p = 0; p < plane_count; ++p) {
            // Bit p of the index goes to plane p, and earlier pixels move up. Index 5, binary
            // 0101, adds a 1 to planes 0 and 2 and a 0 to planes 1 and 3.
            planes[p] = static_cast<std::uint8_t>((planes[p] << 1) | ((index >> p) & 1));
        }
        // Storing only after the eighth pixel is what makes working in place possible: group g
        // overwrites bytes 4g to 4g + 3, whose nibbles have all been read by then.
        if (x % group_pixels == group_pixels - 1) {
            store_plane_group(row, x / group_pixels, planes, 0);
        }
    }
    std::uint32_t pending = plan.width % group_pixels;
    if (pending > 0) {
        // At a width of 10, pixels 8 and 9 are pending: they go to group 1, shifted by 6 so that
        // they fill bits 7 and 6.
        store_plane_group(row, plan.width / group_pixels, planes, group_pixels - pending);
    }
}

// The output row of a 16-colour picture: plane 0 of every group, then plane 1, 2 and 3.
void spread_planes(const std::uint8_t* groups, const BitmapPlan& plan, std::uint8_t* out)
{
    // Divides evenly, because a 16-colour row is made of whole groups of 4 bytes. At 640 pixels,
    // 320 bytes give 80 per plane, so plane 2 of group 5 lands at 2 * 80 + 5 = 165. The reordering
    // needs out to be a buffer other than groups.
    std::uint32_t plane_bytes = plan.row_bytes / plane_count;
    for (std::uint32_t g = 0; g < plane_bytes; ++g) {
        for (std::uint32_t p = 0; p < plane_count; ++p) {
            out[p * plane_bytes + g] = groups[g * plane_count + p];
        }
    }
}

// The first test guards the unsigned subtraction in the second. With top 40 and height 400, rows
// 40 to 439 belong to the picture.
bool picture_row(const BitmapPlan& plan, std::uint32_t j)
{
    return j >= plan.top && j - plan.top < plan.height;
}

// Reads and maps one source row into out (R bytes); out holds zeros where no pixel is.
void convert_row(SourceReader& source, bool& source_ended, const BitmapPlan& plan, ColourMap& map,
                 std::vector<std::uint8_t>& row, std::vector<std::uint8_t>& out)
{
    // A short source leaves in the row buffer what an earlier row put there, mapped once more.
    std::span<std::uint8_t> stored_row(row.data(), plan.source_row_bytes);
    // Once a read falls short, no later row is read. A partial read still replaces the front of
    // the buffer, and the rest holds mapped bytes of the previous row, or zeros if there was none.
    if (!source_ended && read_source(source, stored_row) < stored_row.size()) {
        source_ended = true;
    }
    // The buffer is reused for each row, so the columns beside a narrower picture have to be
    // cleared to index 0 again.
    std::fill(out.begin(), out.end(), 0);
    if (plan.sixteen_colours) {
        map_planar_row(row.data(), plan, map);
        spread_planes(row.data(), plan, out.data());
        return;
    }
    map_indexed_row(row.data(), plan, map);
    std::copy_n(row.begin(), plan.width, out.begin() + plan.left);
}

// Stores the canvas size and not the picture's own. Both values fit 16 bits: the width is at most
// 5152 and the height comes from a 16-bit field.
void write_header(std::vector<std::uint8_t>& output, const BitmapPlan& plan)
{
    std::array<std::uint8_t, output_header_bytes> header{};
    std::copy(std::begin(output_magic), std::end(output_magic), header.begin());
    write_le16(header.data() + canvas_width_field, static_cast<std::uint16_t>(plan.canvas_width));
    write_le16(header.data() + canvas_height_field, static_cast<std::uint16_t>(plan.canvas_height));
    write_output(output, 0, header);
}

// Where the rows stop and the palette block starts. It counts row_bytes and not canvas_width: a
// 640 by 480 canvas ends at 8 + 480 * 640 = 307208 for 256 colours and at 8 + 480 * 320 = 153608
// for 16.
std::uint32_t pixel_area_end(const BitmapPlan& plan)
{
    return output_header_bytes + plan.canvas_height * plan.row_bytes;
}

// Rows are read bottom row first and written at their place, top row first in the file.
void write_pixel_rows(SourceReader& source, std::vector<std::uint8_t>& output, const BitmapPlan& plan, ColourMap& map)
{
    // Kept across rows on purpose, since a source that ends early goes on using its contents;
    // starting at zero gives a source without any pixel data a defined result.
    std::vector<std::uint8_t> row(row_buffer_bytes, 0);
    std::vector<std::uint8_t> out(plan.row_bytes, 0);
    // The colour table was read last, so the position has to be set here; from now on the rows are
    // read one after another without seeking.
    seek_source(source, plan.pixel_data);
    bool source_ended = false;
    // The test comes before the decrement, so j runs from canvas_height - 1 down to 0 without an
    // unsigned wrap. Rows outside the picture consume no source bytes, which keeps the stored rows
    // in step with j.
    for (std::uint32_t j = plan.canvas_height; j-- > 0;) {
        if (picture_row(plan, j)) {
            convert_row(source, source_ended, plan, map, row, out);
        } else {
            std::fill(out.begin(), out.end(), 0);
        }
        // The first pass writes the bottom row and so brings the output to its full size at once;
        // the rows after it fill in the zeros in front.
        write_output(output, output_header_bytes + j * plan.row_bytes, out);
    }
}

// Drawn over the last rows already written.
void write_footer_strip(std::vector<std::uint8_t>& output, const BitmapPlan& plan)
{
    constexpr std::uint32_t strip_bytes = footer_strip_bytes;
    std::uint32_t end = pixel_area_end(plan);
    // Keeps the subtraction below from reaching back into the header or wrapping when the pixel
    // area is smaller than the strip.
    if (end - output_header_bytes < strip_bytes) {
        return;
    }
    std::vector<std::uint8_t> strip(strip_bytes, 0);
    expand_footer_strip(strip);
    // Both indices of the strip replace what is there, so picture rows that reach this far are
    // covered. Index 0 is the preset black, and index 1 shows whichever colour took the first free
    // entry.
    write_output(output, end - strip_bytes, strip);
}

// "RGB " and the 6-bit entries: red, green, blue for 256 colours; blue, green, red for 16.
void write_palette_block(std::vector<std::uint8_t>& output, const BitmapPlan& plan, const Palette& target)
{
    std::vector<std::uint8_t> block(palette_magic, palette_magic + sizeof palette_magic);
    // Every entry is written, used or not: the block is 4 + 3 * 256 = 772 bytes for 256 colours
    // and 52 for 16. An entry still free comes out as 63, 63, 63, which is white.
    for (const Colour& entry : target) {
        std::array<std::size_t, 3> order = plan.sixteen_colours ? std::array<std::size_t, 3>{blue, green, red}
                                                                : std::array<std::size_t, 3>{red, green, blue};
        for (std::size_t component : order) {
            block.push_back(static_cast<std::uint8_t>(entry[component] >> six_bit_shift));
        }
    }
    write_output(output, pixel_area_end(plan), block);
}

// Builds the result of a picture that is not converted: the reason, its message and a failed
// ending, with no output bytes written.
BitmapConversion refuse(Reason reason, std::string_view message)
{
    BitmapConversion refused;
    refused.refusal = reason;
    say(refused.said, std::string(message));
    end_as(refused.said, Ending::failed);
    return refused;
}

}  // namespace

// Hands out the constant table itself, which lives as long as the program, so the reference stays
// valid.
const std::array<StripRun, footer_strip_run_count>& footer_strip_runs()
{
    return footer_strip;
}

// Unpacks the runs into one palette index per byte and returns how many bytes were written. The
// first three runs add up to 255 + 255 + 138 = 648 zeros: the whole of row 0 at 640 columns and
// the first 8 columns of row 1.
std::size_t expand_footer_strip(std::span<std::uint8_t> out)
{
    std::size_t written = 0;
    for (const StripRun& run : footer_strip) {
        // Cuts a run at the end of out, so a short buffer gets the front of the strip and later
        // runs write nothing; in a longer one the bytes behind the strip are left alone.
        std::size_t count = std::min<std::size_t>(run.length, out.size() - written);
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(written), count, run.index);
        written += count;
    }
    return written;
}

// Converts one picture held whole in memory. A refusal returns before anything is written; after
// that a short source no longer stops the conversion, as missing colours and rows are filled in.
BitmapConversion convert_bitmap(std::span<const std::uint8_t> bmp, BitmapKind kind, int flag)
{
    SourceReader source{bmp};
    std::array<std::uint8_t, bmp_header_read_bytes> header{};
    read_source(source, header);
    BitmapPlan plan;
    Reason refusal = plan_bitmap(header.data(), kind, plan);
    if (refusal != Reason::none) {
        return refuse(refusal, refusal == Reason::picture_colours ? bitmap_colours_refused : bitmap_size_refused);
    }
    // The presets have to be in the target before the first pixel is mapped, or picture colours
    // could take their entries.
    ColourMap map{read_source_palette(source, plan), preset_palette(plan, kind, flag),
                  std::vector<int>(plan.colours, not_searched)};
    BitmapConversion converted;
    write_header(converted.bytes, plan);
    write_pixel_rows(source, converted.bytes, plan, map);
    // Only after the rows, which would otherwise write over the strip.
    if (plan.strip) {
        write_footer_strip(converted.bytes, plan);
    }
    // Comes last because map.target is complete only when every pixel has been mapped.
    write_palette_block(converted.bytes, plan, map.target);
    converted.colours = static_cast<std::uint32_t>(plan.colours);
    return converted;
}

