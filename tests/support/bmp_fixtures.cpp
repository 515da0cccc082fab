/*
 * Builds BMP files from pictures held as colour indices, and reads such files back for comparison.
 * In memory the rows run from the top, in the file from the bottom, so make_bmp and read_bmp both
 * flip them with the same formula. The two also share the table size and the padded row size,
 * which keeps their idea of the file layout in step. The palette helpers supply colours that stay
 * distinct when reduced to 6 bits.
 */
#include "support/bmp_fixtures.h"

#include "platform/byte_order.h"

namespace {

constexpr std::uint32_t file_header_bytes = 14;
constexpr std::uint32_t info_header_bytes = 40;

// 1, 4 and 8 bits give 2, 16 and 256 entries; 24-bit pixels carry their colour themselves and need
// no table.
std::uint32_t table_entries(std::uint16_t bits_per_pixel)
{
    return bits_per_pixel <= 8 ? (1u << bits_per_pixel) : 0;
}

// The 1-bit and 4-bit cases OR into the file, so the row has to be zero beforehand; make_bmp sees
// to that by creating the file zero-filled.
void put_packed_row(Bytes& file, std::size_t at, const BmpPicture& picture, std::uint32_t y)
{
    for (std::uint32_t x = 0; x < picture.width; ++x) {
        std::uint8_t index = picture.index(x, y);
        switch (picture.bits_per_pixel) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 goes to byte 1, bit 7 - 2 = 5.
            file[at + x / 8] = static_cast<std::uint8_t>(file[at + x / 8] | ((index & 1) << (7 - x % 8)));
            break;
        case 4:
            file[at + x / 2] = static_cast<std::uint8_t>(file[at + x / 2] | ((index & 0x0F) << (x % 2 == 0 ? 4 : 0)));
            break;
        case 8:
            file[at + x] = index;
            break;
        default: {
            // 24-bit pixels are looked up in colours, so each index used must have an entry there.
            const BmpColour& c = picture.colours[index];
            file[at + 3 * x] = c.blue;
            file[at + 3 * x + 1] = c.green;
            file[at + 3 * x + 2] = c.red;
        }
        }
    }
}

}  // namespace

BmpColour test_colour(std::uint32_t i)
{
    BmpColour c;
    // Blue carries i % 64 in its upper six bits and green carries i / 64, so colours repeat only
    // from i = 256. For i = 70, blue is 6 * 4 + 1 = 25 and green is 16 + 2 = 18.
    c.blue = static_cast<std::uint8_t>((i % 64) * 4 + 1);
    c.green = static_cast<std::uint8_t>((i / 64 % 4) * 16 + 2);
    c.red = 0x55;
    return c;
}

BmpPicture patterned_picture(std::uint32_t width, std::uint32_t height, std::uint16_t bits_per_pixel,
                             std::uint32_t colour_count)
{
    BmpPicture picture;
    picture.width = width;
    picture.height = height;
    picture.bits_per_pixel = bits_per_pixel;
    for (std::uint32_t i = 0; i < colour_count; ++i) {
        picture.colours.push_back(test_colour(i));
    }
    picture.pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // With 16 colours and height 4, the pixel at x = 3, y = 1 gets (3 + 7 * 2) % 16 = 1.
            // colour_count has to be 1 to 256 for the index to fit its byte.
            picture.pixels[y * width + x] = static_cast<std::uint8_t>((x + 7 * (height - 1 - y)) % colour_count);
        }
    }
    return picture;
}

std::uint32_t bmp_row_stride(std::uint32_t width, std::uint16_t bits_per_pixel)
{
    // Bits are rounded up to bytes, then bytes to a multiple of 4. Five pixels of 4 bits take 20
    // bits, so 3 bytes, stored as 4.
    std::uint32_t bytes = (width * bits_per_pixel + 7) / 8;
    return (bytes + 3) / 4 * 4;
}

Bytes make_bmp(const BmpPicture& picture)
{
    std::uint32_t entries = table_entries(picture.bits_per_pixel);
    std::uint32_t stride = bmp_row_stride(picture.width, picture.bits_per_pixel);
    // Pixel data follows the full table: 54 + 16 * 4 = 118 for 4 bits, 54 + 256 * 4 = 1078 for 8.
    std::uint32_t data_offset = file_header_bytes + info_header_bytes + entries * 4;
    // Zero filling also supplies the row padding, the unused table entries and the header fields
    // not set below, among them the compression field at 30 that read_bmp requires to be 0.
    Bytes file(data_offset + stride * picture.height, 0);
    file[0] = 'B';
    file[1] = 'M';
    write_le32(file.data() + 2, static_cast<std::uint32_t>(file.size()));
    write_le32(file.data() + 10, data_offset);
    write_le32(file.data() + 14, info_header_bytes);
    write_le32(file.data() + 18, picture.width);
    write_le32(file.data() + 22, picture.height);
    write_le16(file.data() + 26, 1);
    write_le16(file.data() + 28, picture.bits_per_pixel);
    write_le32(file.data() + 34, stride * picture.height);
    write_le32(file.data() + 38, 2835);
    write_le32(file.data() + 42, 2835);
    for (std::uint32_t i = 0; i < entries && i < picture.colours.size(); ++i) {
        const BmpColour& c = picture.colours[i];
        std::size_t at = file_header_bytes + info_header_bytes + 4 * i;
        file[at] = c.blue;
        file[at + 1] = c.green;
        file[at + 2] = c.red;
        file[at + 3] = c.reserved;
    }
    // Rows are stored bottom row first.
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        put_packed_row(file, data_offset + (picture.height - 1 - y) * stride, picture, y);
    }
    return file;
}

std::optional<BmpPicture> read_bmp(const Bytes& file)
{
    // The size test comes first because the fixed header offsets below are read without further
    // checks.
    if (file.size() < file_header_bytes + info_header_bytes || file[0] != 'B' || file[1] != 'M') {
        return std::nullopt;
    }
    BmpPicture picture;
    std::uint32_t data_offset = read_le32(file.data() + 10);
    picture.width = read_le32(file.data() + 18);
    picture.height = read_le32(file.data() + 22);
    picture.bits_per_pixel = read_le16(file.data() + 28);
    if ((picture.bits_per_pixel != 4 && picture.bits_per_pixel != 8) || read_le32(file.data() + 30) != 0) {
        return std::nullopt;
    }
    std::uint32_t entries = table_entries(picture.bits_per_pixel);
    std::uint32_t stride = bmp_row_stride(picture.width, picture.bits_per_pixel);
    // The table must end before the pixel data, and the pixel data within the file; together these
    // keep the table loop in bounds too. The sum is made in 64 bits so that a large height cannot
    // wrap it round.
    if (file_header_bytes + info_header_bytes + entries * 4 > data_offset ||
        data_offset + static_cast<std::uint64_t>(stride) * picture.height > file.size()) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* c = file.data() + file_header_bytes + info_header_bytes + 4 * i;
        picture.colours.push_back(BmpColour{c[0], c[1], c[2], c[3]});
    }
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = file.data() + data_offset + (picture.height - 1 - y) * stride;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            std::uint8_t index = picture.bits_per_pixel == 8
                                     ? row[x]
                                     : static_cast<std::uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
            picture.pixels[y * picture.width + x] = index;
        }
    }
    return picture;
}

std::vector<BmpColour> six_bit_palette(std::uint32_t colour_count)
{
    // Repeating the top two bits at the bottom spreads 0 to 63 over the full byte: 63 becomes 255
    // and 40 becomes 162. Dropping the low two bits gives back c.
    auto eight_bits = [](std::uint32_t c) { return static_cast<std::uint8_t>((c << 2) | (c >> 4)); };
    std::vector<BmpColour> colours;
    for (std::uint32_t i = 0; i < colour_count; ++i) {
        colours.push_back(BmpColour{eight_bits(i % 64), eight_bits(3 + (i / 64) * 13), eight_bits(40 - i % 37), 0});
    }
    // Needs at least one colour. For up to 256 colours the green formula yields 6-bit values from
    // 3 to 42, so no generated entry equals this black or the white at 15.
    colours[0] = BmpColour{0, 0, 0, 0};
    if (colour_count > 15) {
        colours[15] = BmpColour{0xFF, 0xFF, 0xFF, 0};
    }
    return colours;
}
