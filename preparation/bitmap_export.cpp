#include "preparation/bitmap_export.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/byte_order.h"

namespace {

// The stored format.
constexpr std::uint8_t stored_magic[] = {0x4B, 0x57, 0x42, 0x4D};   // "KWBM"
constexpr std::uint8_t palette_magic[] = {0x52, 0x47, 0x42, 0x20};  // "RGB "
constexpr std::size_t stored_header_bytes = 8;
constexpr std::size_t stored_width_field = 4;
constexpr std::size_t stored_height_field = 6;
constexpr std::size_t palette_magic_bytes = 4;
constexpr std::uint32_t group_pixels = 8;
constexpr std::uint32_t plane_count = 4;
constexpr std::size_t entry_bytes = 3;

// The BMP written: file header, 40-byte information header, colour table, rows bottom row first.
constexpr std::size_t file_header_bytes = 14;
constexpr std::size_t info_header_bytes = 40;
constexpr std::size_t table_entry_bytes = 4;      // blue, green, red, reserved
constexpr std::uint32_t pixels_per_metre = 2835;  // 72 dots per inch
constexpr std::uint32_t bmp_row_alignment = 4;

constexpr std::uint8_t largest_six_bit = 63;
// Leaves just under 1 MiB below the 32-bit limit, ample for the BMP headers and colour table,
// which take at most 14 + 40 + 1024 = 1078 bytes.
constexpr std::uint64_t largest_bmp_pixels = 0xFFF00000u;

// Where the two formats put things for a canvas of width x height.
struct StoredShape {
    // Also the number of palette entries, and the value that selects between byte-per-pixel and
    // bit-plane reading.
    std::uint32_t colours = 0;
    std::uint64_t row_bytes = 0;
    std::uint64_t palette_at = 0;  // the "RGB " magic
    std::uint64_t end = 0;         // behind the last palette entry
};

StoredShape shape_of(std::uint32_t width, std::uint32_t height, std::uint32_t colours)
{
    // Stored rows are padded to whole groups of 8 pixels. A width of 10 becomes 16, giving 16
    // bytes per row for 256 colours, or 8 bytes for 16 colours (four planes of 2 bytes). The
    // 64-bit arithmetic matters because 65536 * 65535 plus the palette can pass 32 bits.
    std::uint64_t whole_groups = (static_cast<std::uint64_t>(width) + group_pixels - 1) / group_pixels * group_pixels;
    StoredShape shape;
    shape.colours = colours;
    shape.row_bytes = colours == 16 ? whole_groups / 2 : whole_groups;
    shape.palette_at = stored_header_bytes + shape.row_bytes * height;
    shape.end = shape.palette_at + palette_magic_bytes + entry_bytes * colours;
    return shape;
}

bool holds_palette_magic(std::span<const std::uint8_t> stored, const StoredShape& shape)
{
    // The size test must come first: it keeps memcmp inside the data, and it also guarantees that
    // every pixel row and the whole palette are present for the later reads.
    return shape.end <= stored.size() &&
           std::memcmp(stored.data() + shape.palette_at, palette_magic, palette_magic_bytes) == 0;
}

// The shape whose palette block stands where it must; one that ends the bytes exactly is taken
// first.
std::optional<StoredShape> find_shape(std::span<const std::uint8_t> stored, std::uint32_t width, std::uint32_t height)
{
    std::array<StoredShape, 2> shapes = {shape_of(width, height, 256), shape_of(width, height, 16)};
    // Pixel data may happen to contain "RGB " at the other shape's offset, so an exact fit
    // outranks one with bytes left over. Within each pass 256 colours is tried before 16.
    for (const StoredShape& shape : shapes) {
        if (holds_palette_magic(stored, shape) && shape.end == stored.size()) {
            return shape;
        }
    }
    for (const StoredShape& shape : shapes) {
        if (holds_palette_magic(stored, shape)) {
            return shape;
        }
    }
    return std::nullopt;
}

std::uint8_t stored_index(std::span<const std::uint8_t> stored, const StoredShape& shape, std::uint32_t x,
                          std::uint32_t row)
{
    const std::uint8_t* bytes = stored.data() + stored_header_bytes + shape.row_bytes * row;
    if (shape.colours == 256) {
        return bytes[x];
    }
    // Each plane holds one bit of every pixel in the row, leftmost pixel in the highest bit. For x
    // = 10 that is byte 1, bit 5 of each plane; plane 0 supplies the lowest bit of the index, so
    // bits 1, 0, 1, 0 from planes 0 to 3 give index 5.
    std::uint64_t plane_bytes = shape.row_bytes / plane_count;
    unsigned bit = group_pixels - 1 - x % group_pixels;
    std::uint8_t index = 0;
    for (std::uint32_t p = 0; p < plane_count; ++p) {
        index = static_cast<std::uint8_t>(index | (((bytes[p * plane_bytes + x / group_pixels] >> bit) & 1u) << p));
    }
    return index;
}

// The colour table: 256-colour entries are stored red, green, blue; 16-colour ones blue, green,
// red.
void put_colour_table(std::span<const std::uint8_t> stored, const StoredShape& shape, std::uint8_t* table)
{
    const std::uint8_t* entries = stored.data() + shape.palette_at + palette_magic_bytes;
    for (std::uint32_t i = 0; i < shape.colours; ++i) {
        const std::uint8_t* entry = entries + i * entry_bytes;
        // Green is the middle byte in both orders, so only red and blue change places.
        std::uint8_t red = shape.colours == 256 ? entry[0] : entry[2];
        std::uint8_t blue = shape.colours == 256 ? entry[2] : entry[0];
        table[i * table_entry_bytes + 0] = palette_value_to_8_bits(blue);
        table[i * table_entry_bytes + 1] = palette_value_to_8_bits(entry[1]);
        table[i * table_entry_bytes + 2] = palette_value_to_8_bits(red);
        table[i * table_entry_bytes + 3] = 0;
    }
}

void put_headers(std::uint8_t* file, std::uint32_t file_size, std::uint32_t pixel_offset, std::uint32_t width,
                 std::uint32_t height, std::uint16_t bits, std::uint32_t colours, std::uint32_t pixel_bytes)
{
    file[0] = 'B';
    file[1] = 'M';
    write_le32(file + 2, file_size);
    write_le32(file + 10, pixel_offset);
    std::uint8_t* info = file + file_header_bytes;
    write_le32(info + 0, info_header_bytes);
    write_le32(info + 4, width);
    // A positive height tells BMP readers that the bottom row comes first, which matches the order
    // bmp_of writes. The reserved bytes 6 to 9 are not written here and stay zero from the
    // buffer's initial fill.
    write_le32(info + 8, height);
    write_le16(info + 12, 1);
    write_le16(info + 14, bits);
    write_le32(info + 16, 0);  // no compression
    write_le32(info + 20, pixel_bytes);
    write_le32(info + 24, pixels_per_metre);
    write_le32(info + 28, pixels_per_metre);
    write_le32(info + 32, colours);
    write_le32(info + 36, 0);
}

std::vector<std::uint8_t> bmp_of(std::span<const std::uint8_t> stored, const StoredShape& shape, std::uint32_t width,
                                 std::uint32_t height)
{
    std::uint16_t bits = shape.colours == 256 ? 8 : 4;
    // Bits are rounded up to bytes, then to a multiple of 4. A width of 10 at 4 bits is 5 bytes,
    // padded to 8. With width at most 65535 the product fits in 32 bits.
    std::uint32_t stride = ((width * bits + 7) / 8 + bmp_row_alignment - 1) / bmp_row_alignment * bmp_row_alignment;
    std::uint32_t pixel_offset =
        static_cast<std::uint32_t>(file_header_bytes + info_header_bytes + shape.colours * table_entry_bytes);
    // A BMP row never takes more bytes than a stored row, so the file is no larger than the
    // stored bitmap plus the BMP headers.
    std::uint32_t pixel_bytes = stride * height;
    // The zero fill is needed: 4-bit pixels are merged in with OR, and row padding is never
    // written.
    std::vector<std::uint8_t> file(pixel_offset + static_cast<std::size_t>(pixel_bytes), 0);
    put_headers(file.data(), static_cast<std::uint32_t>(file.size()), pixel_offset, width, height, bits, shape.colours,
                pixel_bytes);
    put_colour_table(stored, shape, file.data() + file_header_bytes + info_header_bytes);
    for (std::uint32_t row = 0; row < height; ++row) {
        std::uint8_t* out = file.data() + pixel_offset + static_cast<std::size_t>(height - 1 - row) * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t index = stored_index(stored, shape, x, row);
            if (bits == 8) {
                out[x] = index;
            } else {
                // Two pixels share a byte, the even x in the high half: indices 3 and 10 give
                // 0x3A.
                out[x / 2] = static_cast<std::uint8_t>(out[x / 2] | (x % 2 == 0 ? index << 4 : index));
            }
        }
    }
    return file;
}

BitmapExport refused(Reason reason)
{
    BitmapExport result;
    result.refusal = reason;
    say(result.said, stored_bitmap_problem(reason));
    end_as(result.said, Ending::failed);
    return result;
}

}  // namespace

std::string stored_bitmap_problem(Reason refusal)
{
    switch (refusal) {
    case Reason::not_stored_bitmap:
        return "it does not start with \"KWBM\"";
    case Reason::empty_canvas:
        return "its canvas is empty";
    case Reason::canvas_too_large:
        return "it is too large for a BMP file";
    default:
        return "no palette block (\"RGB \") follows its pixel rows";
    }
}

std::uint8_t palette_value_to_8_bits(std::uint8_t six_bit)
{
    std::uint8_t v = std::min(six_bit, largest_six_bit);
    // Copying the top two bits into the low end stretches 0..63 over the full 0..255: 63 gives 252
    // | 3 = 255, 32 gives 128 | 2 = 130. Larger inputs are first cut to 63, so the shift cannot
    // lose bits.
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

BitmapExport export_bitmap(std::span<const std::uint8_t> stored)
{
    if (stored.size() < stored_header_bytes || std::memcmp(stored.data(), stored_magic, sizeof stored_magic) != 0) {
        return refused(Reason::not_stored_bitmap);
    }
    std::uint32_t width = read_le16(stored.data() + stored_width_field);
    std::uint32_t height = read_le16(stored.data() + stored_height_field);
    if (width == 0 || height == 0) {
        return refused(Reason::empty_canvas);
    }
    std::optional<StoredShape> shape = find_shape(stored, width, height);
    // The BMP's sizes are 32-bit fields.
    if (shape && shape->end > largest_bmp_pixels) {
        return refused(Reason::canvas_too_large);
    }
    if (!shape) {
        return refused(Reason::no_palette);
    }
    BitmapExport result;
    result.width = width;
    result.height = height;
    result.colours = shape->colours;
    result.bmp = bmp_of(stored, *shape, width, height);
    return result;
}
