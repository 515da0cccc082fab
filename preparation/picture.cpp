#include "preparation/picture.h"

#include <algorithm>
#include <bit>
#include <iterator>

#include "platform/byte_order.h"
#include "preparation/png_decoding.h"

namespace {

constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::string_view gif87_signature = "GIF87a";
constexpr std::string_view gif89_signature = "GIF89a";
constexpr std::uint8_t jpeg_signature[] = {0xFF, 0xD8, 0xFF};

// The BMP file header, and the information header that follows it.
constexpr std::size_t file_header_bytes = 14;
constexpr std::size_t pixel_data_field = 0x0A;
constexpr std::size_t header_size_field = 0x0E;
constexpr std::size_t width_field = 0x12;
constexpr std::size_t height_field = 0x16;
constexpr std::size_t planes_field = 0x1A;
constexpr std::size_t bits_field = 0x1C;
constexpr std::size_t compression_field = 0x1E;
constexpr std::size_t colours_used_field = 0x2E;
constexpr std::size_t masks_field = 0x36;  // red, green, blue, alpha: in the header from 52 bytes on
// The core header: 16-bit width and height, no compression, 3-byte colour entries.
constexpr std::size_t core_width_field = 0x12;
constexpr std::size_t core_height_field = 0x14;
constexpr std::size_t core_bits_field = 0x18;
constexpr std::uint32_t core_header_bytes = 12;
constexpr std::uint32_t info_header_bytes = 40;
constexpr std::uint32_t os2_header_bytes = 64;
constexpr std::uint32_t known_header_sizes[] = {
    core_header_bytes, info_header_bytes, 52, 56, os2_header_bytes, 108, 124};

constexpr std::uint32_t uncompressed = 0;
constexpr std::uint32_t rle8 = 1;
constexpr std::uint32_t rle4 = 2;
constexpr std::uint32_t bit_fields = 3;
constexpr std::uint32_t alpha_bit_fields = 6;
constexpr std::uint32_t mask_bytes = 4;

constexpr std::uint32_t max_indexed_bits = 8;

struct BmpHeader {
    std::uint32_t header_bytes = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: rows stored top row first
    std::uint32_t bits = 0;
    std::uint32_t compression = uncompressed;
    std::uint32_t colours_used = 0;
    std::uint32_t pixel_data = 0;
    std::uint32_t table = 0;               // where the colour table starts
    std::uint32_t entry_bytes = 4;         // 3 for the core header
    std::array<std::uint32_t, 3> masks{};  // red, green, blue of a 16- or 32-bit picture
};

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature)
{
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

bool starts_with_text(std::span<const std::uint8_t> bytes, std::string_view signature)
{
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

PictureReading refused(std::string reason)
{
    return PictureReading{std::nullopt, std::move(reason)};
}

bool known_header_size(std::uint32_t size)
{
    return std::find(std::begin(known_header_sizes), std::end(known_header_sizes), size) !=
           std::end(known_header_sizes);
}

std::uint32_t read_le32_at(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return read_le32(bytes.data() + at);
}

// The masks of a 16- or 32-bit picture: those the file gives with bit-field compression, else the
// fixed ones (5-5-5 for 16 bits, 8-8-8 for 32).
std::array<std::uint32_t, 3> colour_masks(std::span<const std::uint8_t> bytes, BmpHeader& header)
{
    if (header.compression == bit_fields || header.compression == alpha_bit_fields) {
        std::size_t at = masks_field;
        std::array<std::uint32_t, 3> masks{};
        for (std::uint32_t& mask : masks) {
            mask = read_le32_at(bytes, at);
            at += mask_bytes;
        }
        return masks;
    }
    if (header.bits == 16) {
        return {0x7C00, 0x03E0, 0x001F};
    }
    return {0x00FF0000, 0x0000FF00, 0x000000FF};
}

// The start of the colour table: behind the header, and behind the masks that a 40-byte header
// with bit-field compression has after it.
std::uint32_t colour_table_start(const BmpHeader& header)
{
    std::uint32_t start = static_cast<std::uint32_t>(file_header_bytes) + header.header_bytes;
    if (header.header_bytes == info_header_bytes && header.compression == bit_fields) {
        start += 3 * mask_bytes;
    }
    if (header.header_bytes == info_header_bytes && header.compression == alpha_bit_fields) {
        start += 4 * mask_bytes;
    }
    return start;
}

std::optional<std::string> check_compression(const BmpHeader& header)
{
    bool fits = false;
    switch (header.compression) {
    case uncompressed:
        fits = true;
        break;
    case rle8:
        fits = header.bits == 8;
        break;
    case rle4:
        fits = header.bits == 4;
        break;
    case bit_fields:
    case alpha_bit_fields:
        fits = (header.bits == 16 || header.bits == 32) && header.header_bytes != os2_header_bytes;
        break;
    default:
        break;
    }
    if (fits) {
        return std::nullopt;
    }
    return "the BMP picture's compression " + std::to_string(header.compression) + " with " +
           std::to_string(header.bits) + " bits a pixel is not read (uncompressed, RLE8 and RLE4 are)";
}

std::optional<BmpHeader> read_bmp_header(std::span<const std::uint8_t> bytes, std::string& refusal)
{
    BmpHeader header;
    if (bytes.size() < header_size_field + 4) {
        refusal = "the BMP file ends inside its header";
        return std::nullopt;
    }
    header.header_bytes = read_le32_at(bytes, header_size_field);
    if (!known_header_size(header.header_bytes)) {
        refusal = "the BMP file has an information header of " + std::to_string(header.header_bytes) +
                  " bytes, none of the sizes 12, 40, 52, 56, 64, 108 and 124";
        return std::nullopt;
    }
    if (bytes.size() < file_header_bytes + header.header_bytes) {
        refusal = "the BMP file ends inside its header";
        return std::nullopt;
    }
    header.pixel_data = read_le32_at(bytes, pixel_data_field);
    if (header.header_bytes == core_header_bytes) {
        header.width = read_le16(bytes.data() + core_width_field);
        header.height = read_le16(bytes.data() + core_height_field);
        header.bits = read_le16(bytes.data() + core_bits_field);
        header.entry_bytes = 3;
    } else {
        header.width = static_cast<std::int32_t>(read_le32_at(bytes, width_field));
        header.height = static_cast<std::int32_t>(read_le32_at(bytes, height_field));
        header.bits = read_le16(bytes.data() + bits_field);
        header.compression = read_le32_at(bytes, compression_field);
        header.colours_used = read_le32_at(bytes, colours_used_field);
    }
    if (auto wrong = check_compression(header)) {
        refusal = *wrong;
        return std::nullopt;
    }
    header.table = colour_table_start(header);
    if (header.compression == bit_fields || header.compression == alpha_bit_fields) {
        bool masks_held = header.header_bytes > info_header_bytes || bytes.size() >= header.table;
        if (!masks_held) {
            refusal = "the BMP file ends inside its colour masks";
            return std::nullopt;
        }
    }
    if (header.bits == 16 || header.bits == 32) {
        header.masks = colour_masks(bytes, header);
    }
    return header;
}

bool indexed_bits(std::uint32_t bits)
{
    return bits == 1 || bits == 2 || bits == 4 || bits == 8;
}

std::optional<std::string> check_size(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0) {
        return "the picture is " + std::to_string(width) + " by " + std::to_string(height) + " pixels: it is empty";
    }
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > picture_pixel_limit) {
        return "the picture is " + std::to_string(width) + " by " + std::to_string(height) + " pixels; at most " +
               count_words(picture_pixel_limit) + " pixels are read";
    }
    return std::nullopt;
}

// The colour table: the count the header gives (colours used), else 2 to the bits; entries that
// lie beyond the end of the file are not there.
std::vector<PictureColour> read_colour_table(std::span<const std::uint8_t> bytes, const BmpHeader& header)
{
    std::uint32_t full = 1u << header.bits;
    std::uint32_t count = header.colours_used != 0 && header.colours_used < full ? header.colours_used : full;
    std::vector<PictureColour> table;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t at = header.table + static_cast<std::uint64_t>(i) * header.entry_bytes;
        if (at + 3 > bytes.size()) {
            break;
        }
        auto entry = static_cast<std::size_t>(at);
        table.push_back(PictureColour{bytes[entry], bytes[entry + 1], bytes[entry + 2], 0});
    }
    return table;
}

// Where stored row s (0: the first in the file) goes in a picture read top row first.
std::uint32_t picture_row_of(const BmpHeader& header, std::uint32_t height, std::uint32_t stored)
{
    return header.height < 0 ? stored : height - 1 - stored;
}

std::uint32_t unpacked_index(std::span<const std::uint8_t> row, std::uint32_t x, std::uint32_t bits)
{
    std::uint32_t bit = x * bits;
    std::uint32_t shift = 8 - bits - bit % 8;
    return (row[bit / 8] >> shift) & ((1u << bits) - 1);
}

std::uint64_t stored_row_bytes(std::uint32_t width, std::uint32_t bits)
{
    return (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
}

// The pixel rows of an uncompressed picture, or nothing when the file does not hold them (the
// last row may miss its padding).
std::optional<std::span<const std::uint8_t>> uncompressed_rows(std::span<const std::uint8_t> bytes,
                                                               const BmpHeader& header, std::uint32_t width,
                                                               std::uint32_t height)
{
    std::uint64_t stride = stored_row_bytes(width, header.bits);
    std::uint64_t last_row = (static_cast<std::uint64_t>(width) * header.bits + 7) / 8;
    std::uint64_t needed = stride * (height - 1) + last_row;
    if (header.pixel_data > bytes.size() || bytes.size() - header.pixel_data < needed) {
        return std::nullopt;
    }
    return bytes.subspan(header.pixel_data);
}

std::uint8_t scaled_channel(std::uint32_t pixel, std::uint32_t mask)
{
    if (mask == 0) {
        return 0;
    }
    std::uint32_t shift = static_cast<std::uint32_t>(std::countr_zero(mask));
    std::uint32_t top = mask >> shift;
    std::uint32_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) * 255 + top / 2) / top);
}

std::uint32_t packed_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return static_cast<std::uint32_t>(red) << 16 | static_cast<std::uint32_t>(green) << 8 | blue;
}

std::uint32_t stored_pixel(std::span<const std::uint8_t> row, std::uint32_t x, std::uint32_t bits)
{
    std::size_t at = static_cast<std::size_t>(x) * (bits / 8);
    if (bits == 16) {
        return read_le16(row.data() + at);
    }
    if (bits == 24) {
        return packed_colour(row[at + 2], row[at + 1], row[at]);
    }
    return read_le32(row.data() + at);
}

std::uint32_t true_colour_of(std::uint32_t pixel, const BmpHeader& header)
{
    if (header.bits == 24) {
        return pixel;
    }
    return packed_colour(scaled_channel(pixel, header.masks[0]), scaled_channel(pixel, header.masks[1]),
                         scaled_channel(pixel, header.masks[2]));
}

PictureColour colour_of_packed(std::uint32_t packed)
{
    return PictureColour{static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                         static_cast<std::uint8_t>(packed >> 16), 0};
}

// A true-colour picture's pixels as indices of a palette of its distinct colours, in the order
// they are first met from the top row; the palette stays empty when there are more than 256.
Picture indexed_from_colours(std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& pixels)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.true_colour = true;
    std::vector<std::uint32_t> distinct(pixels);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    picture.colour_count = static_cast<std::uint32_t>(distinct.size());
    if (distinct.size() > picture_palette_limit) {
        return picture;
    }
    std::vector<int> entry_of(distinct.size(), -1);
    picture.indices.reserve(pixels.size());
    for (std::uint32_t pixel : pixels) {
        auto place =
            static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), pixel) - distinct.begin());
        if (entry_of[place] < 0) {
            entry_of[place] = static_cast<int>(picture.palette.size());
            picture.palette.push_back(colour_of_packed(pixel));
        }
        picture.indices.push_back(static_cast<std::uint8_t>(entry_of[place]));
    }
    return picture;
}

PictureReading read_true_colour_rows(std::span<const std::uint8_t> rows, const BmpHeader& header, std::uint32_t width,
                                     std::uint32_t height)
{
    std::uint64_t stride = stored_row_bytes(width, header.bits);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::uint32_t s = 0; s < height; ++s) {
        std::span<const std::uint8_t> row = rows.subspan(static_cast<std::size_t>(s * stride));
        std::uint32_t y = picture_row_of(header, height, s);
        for (std::uint32_t x = 0; x < width; ++x) {
            pixels[static_cast<std::size_t>(y) * width + x] = true_colour_of(stored_pixel(row, x, header.bits), header);
        }
    }
    Picture picture = indexed_from_colours(width, height, pixels);
    picture.stored_bits = header.bits;
    return PictureReading{std::move(picture), {}};
}

void read_indexed_rows(std::span<const std::uint8_t> rows, const BmpHeader& header, Picture& picture)
{
    std::uint64_t stride = stored_row_bytes(picture.width, header.bits);
    for (std::uint32_t s = 0; s < picture.height; ++s) {
        std::span<const std::uint8_t> row = rows.subspan(static_cast<std::size_t>(s * stride));
        std::uint32_t y = picture_row_of(header, picture.height, s);
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            picture.indices[static_cast<std::size_t>(y) * picture.width + x] =
                static_cast<std::uint8_t>(unpacked_index(row, x, header.bits));
        }
    }
}

// Run-length coded rows (RLE8 with 8 bits a pixel, RLE4 with 4). Pixels that no code sets (those
// a delta, an end of row or the end of the picture skips) take index 0; those beyond the width
// are dropped. Every step moves on through the data, so the decoding ends.
struct RunLengthRows {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
    std::uint32_t x = 0;
    std::uint32_t stored_row = 0;
};

void put_run_pixel(RunLengthRows& rle, const BmpHeader& header, Picture& picture, std::uint32_t index)
{
    if (rle.x < picture.width && rle.stored_row < picture.height) {
        std::uint32_t y = picture_row_of(header, picture.height, rle.stored_row);
        picture.indices[static_cast<std::size_t>(y) * picture.width + rle.x] = static_cast<std::uint8_t>(index);
    }
    ++rle.x;
}

// The pixel i of a run: a byte for RLE8, the high then the low nibble for RLE4.
std::uint32_t run_pixel(std::uint8_t value, std::uint32_t i, bool four_bits)
{
    if (!four_bits) {
        return value;
    }
    return i % 2 == 0 ? value >> 4 : value & 0x0F;
}

enum class RunEnd { ended, data_short };

// An escape: end of row (0), end of picture (1), delta (2), or a literal run of n pixels (n >= 3).
std::optional<RunEnd> run_escape(RunLengthRows& rle, std::uint8_t code, const BmpHeader& header, Picture& picture)
{
    bool four_bits = header.compression == rle4;
    switch (code) {
    case 0:
        rle.x = 0;
        ++rle.stored_row;
        return std::nullopt;
    case 1:
        return RunEnd::ended;
    case 2:
        if (rle.data.size() - rle.at < 2) {
            return RunEnd::data_short;
        }
        rle.x += rle.data[rle.at];
        rle.stored_row += rle.data[rle.at + 1];
        rle.at += 2;
        return std::nullopt;
    default:
        break;
    }
    std::size_t literal_bytes = four_bits ? (code + 1u) / 2 : code;
    std::size_t padded = (literal_bytes + 1) / 2 * 2;
    if (rle.data.size() - rle.at < literal_bytes) {
        return RunEnd::data_short;
    }
    for (std::uint32_t i = 0; i < code; ++i) {
        std::uint8_t value = rle.data[rle.at + (four_bits ? i / 2 : i)];
        put_run_pixel(rle, header, picture, run_pixel(value, i, four_bits));
    }
    rle.at = std::min(rle.data.size(), rle.at + padded);
    return std::nullopt;
}

std::optional<std::string> read_run_length_rows(std::span<const std::uint8_t> bytes, const BmpHeader& header,
                                                Picture& picture)
{
    if (header.pixel_data > bytes.size()) {
        return "the BMP picture's pixel data starts beyond the end of the file";
    }
    RunLengthRows rle{bytes.subspan(header.pixel_data)};
    bool four_bits = header.compression == rle4;
    while (rle.stored_row < picture.height) {
        if (rle.data.size() - rle.at < 2) {
            return "the BMP picture's run-length coded rows end before the picture does";
        }
        std::uint8_t count = rle.data[rle.at];
        std::uint8_t value = rle.data[rle.at + 1];
        rle.at += 2;
        if (count > 0) {
            for (std::uint32_t i = 0; i < count; ++i) {
                put_run_pixel(rle, header, picture, run_pixel(value, i, four_bits));
            }
            continue;
        }
        std::optional<RunEnd> end = run_escape(rle, value, header, picture);
        if (end == RunEnd::ended) {
            return std::nullopt;
        }
        if (end == RunEnd::data_short) {
            return "the BMP picture's run-length coded rows end before the picture does";
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_indices(const Picture& picture)
{
    std::uint8_t highest =
        picture.indices.empty() ? 0 : *std::max_element(picture.indices.begin(), picture.indices.end());
    if (highest >= picture.palette.size()) {
        return "a pixel takes colour " + std::to_string(highest) + " of a colour table of " +
               std::to_string(picture.palette.size());
    }
    return std::nullopt;
}

PictureReading read_bmp(std::span<const std::uint8_t> bytes)
{
    std::string refusal;
    std::optional<BmpHeader> header = read_bmp_header(bytes, refusal);
    if (!header) {
        return refused(refusal);
    }
    std::int64_t height = header->height < 0 ? -header->height : header->height;
    if (auto wrong = check_size(header->width, height)) {
        return refused(*wrong);
    }
    auto width = static_cast<std::uint32_t>(header->width);
    auto rows_count = static_cast<std::uint32_t>(height);
    bool indexed = indexed_bits(header->bits);
    if (!indexed && header->bits != 16 && header->bits != 24 && header->bits != 32) {
        return refused("the BMP picture has " + std::to_string(header->bits) +
                       " bits a pixel, none of 1, 2, 4, 8, 16, 24 and 32");
    }
    bool coded = header->compression == rle8 || header->compression == rle4;
    std::optional<std::span<const std::uint8_t>> rows;
    if (!coded) {
        rows = uncompressed_rows(bytes, *header, width, rows_count);
        if (!rows) {
            return refused("the BMP file ends before its pixel rows do");
        }
    }
    if (!indexed) {
        return read_true_colour_rows(*rows, *header, width, rows_count);
    }
    Picture picture;
    picture.width = width;
    picture.height = rows_count;
    picture.stored_bits = header->bits;
    picture.palette = read_colour_table(bytes, *header);
    picture.colour_count = static_cast<std::uint32_t>(picture.palette.size());
    picture.indices.assign(static_cast<std::size_t>(width) * rows_count, 0);
    if (coded) {
        if (auto wrong = read_run_length_rows(bytes, *header, picture)) {
            return refused(*wrong);
        }
    } else {
        read_indexed_rows(*rows, *header, picture);
    }
    if (auto wrong = check_indices(picture)) {
        return refused(*wrong);
    }
    return PictureReading{std::move(picture), {}};
}

// PNG: the header chunk tells the kind; the decoder gives the colours of every pixel.
constexpr std::size_t png_ihdr_bytes = 8 + 8 + 13;
constexpr std::size_t png_width_field = 16;
constexpr std::size_t png_height_field = 20;
constexpr std::size_t png_depth_field = 24;
constexpr std::size_t png_colour_type_field = 25;
constexpr std::uint8_t png_grey = 0;
constexpr std::uint8_t png_palette = 3;
constexpr std::uint8_t png_grey_alpha = 4;
constexpr std::uint8_t png_rgb = 2;
constexpr std::uint8_t png_rgb_alpha = 6;

std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::uint32_t png_channels(std::uint8_t colour_type)
{
    switch (colour_type) {
    case png_grey:
    case png_palette:
        return 1;
    case png_grey_alpha:
        return 2;
    case png_rgb:
        return 3;
    case png_rgb_alpha:
        return 4;
    default:
        return 0;
    }
}

// Every chunk (length, type, data, CRC) must lie within the file: the decoder takes a chunk's
// length on trust and would make room for it before reading it.
std::optional<std::string> check_png_chunks(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t chunk_head_bytes = 8;    // length and type
    constexpr std::size_t chunk_frame_bytes = 12;  // and the CRC behind the data
    constexpr std::string_view end_chunk = "IEND";
    std::size_t at = sizeof png_signature;
    while (bytes.size() - at >= chunk_head_bytes) {
        std::uint32_t length = read_be32(bytes, at);
        std::span<const std::uint8_t> type = bytes.subspan(at + 4, 4);
        if (bytes.size() - at < chunk_frame_bytes || length > bytes.size() - at - chunk_frame_bytes) {
            std::string name;
            for (std::uint8_t c : type) {
                name += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? static_cast<char>(c) : '?';
            }
            return "the PNG file's chunk " + name + " claims " + count_words(length) +
                   " bytes, more than the file holds";
        }
        at += chunk_frame_bytes + length;
        if (starts_with_text(type, end_chunk)) {
            break;
        }
    }
    return std::nullopt;
}

PictureReading read_png(std::span<const std::uint8_t> bytes)
{
    constexpr std::string_view ihdr = "IHDR";
    if (bytes.size() < png_ihdr_bytes || !starts_with_text(bytes.subspan(12), ihdr)) {
        return refused("the PNG file has no header chunk");
    }
    std::uint32_t width = read_be32(bytes, png_width_field);
    std::uint32_t height = read_be32(bytes, png_height_field);
    std::uint8_t depth = bytes[png_depth_field];
    std::uint8_t colour_type = bytes[png_colour_type_field];
    if (png_channels(colour_type) == 0) {
        return refused("the PNG file has colour type " + std::to_string(colour_type) + ", which PNG does not define");
    }
    if (auto wrong = check_size(width, height)) {
        return refused(*wrong);
    }
    if (auto wrong = check_png_chunks(bytes)) {
        return refused(*wrong);
    }
    if (!png_pictures_read()) {
        return refused(
            "this build reads no PNG pictures (it was built without the PNG decoder, Debian's libstb-dev): "
            "save the picture as BMP");
    }
    std::string failure;
    std::optional<std::vector<std::uint8_t>> rgb = decode_png_rgb(bytes, width, height, failure);
    if (!rgb) {
        return refused("the PNG file cannot be decoded: " + failure);
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = packed_colour((*rgb)[3 * i], (*rgb)[3 * i + 1], (*rgb)[3 * i + 2]);
    }
    Picture picture = indexed_from_colours(width, height, pixels);
    picture.stored_bits = depth * png_channels(colour_type);
    // A palette or grey picture is given its colours by a table of 2 to the depth (grey of 16 bits
    // is decoded to 256 levels); only red, green and blue pictures are true colour.
    picture.true_colour = colour_type == png_rgb || colour_type == png_rgb_alpha;
    if (!picture.true_colour) {
        picture.stored_bits = std::min<std::uint32_t>(depth, max_indexed_bits);
    }
    return PictureReading{std::move(picture), {}};
}

bool fits_sixteen_colours(const Picture& picture)
{
    return !picture.true_colour && picture.stored_bits <= 4 && picture.palette.size() <= 16;
}

constexpr std::uint32_t bmp_file_size_field = 2;
constexpr std::uint32_t image_size_field = 0x22;
constexpr std::uint32_t resolution_fields[] = {0x26, 0x2A};
constexpr std::uint32_t pixels_per_metre = 2835;  // 72 dots an inch

void put_packed_pixel(std::uint8_t* row, std::uint32_t x, std::uint32_t bits, std::uint8_t index)
{
    if (bits == 8) {
        row[x] = index;
        return;
    }
    row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | (x % 2 == 0 ? index << 4 : index));
}

std::string format_words(PictureFormat format)
{
    return format == PictureFormat::gif ? "GIF" : "JPEG";
}

std::optional<std::string> usable(const Picture& picture, const PictureRules& rules)
{
    if (picture.true_colour && !rules.true_colour) {
        return "the picture is true colour (" + std::to_string(picture.stored_bits) +
               " bits a pixel): give a picture of 16 or 256 colours (with a palette)";
    }
    if (picture.palette.empty() && picture.colour_count > picture_palette_limit) {
        return "the picture has " + count_words(picture.colour_count) + " colours; " + std::string(rules.kind_words) +
               " holds at most " + std::to_string(picture_palette_limit);
    }
    return std::nullopt;
}

// A BMP that the conversion reads as it always has: a 40-byte header, uncompressed rows stored
// bottom row first, and offsets and sizes within the 16 bits it reads of them.
bool converted_as_given(const BmpHeader& header)
{
    constexpr std::int64_t sixteen_bits = 0xFFFF;
    return header.header_bytes == info_header_bytes && header.compression == uncompressed && header.height > 0 &&
           header.height <= sixteen_bits && header.width >= 0 && header.width <= sixteen_bits &&
           header.pixel_data <= sixteen_bits;
}

// The 16 bits at the depth field of a 40-byte header, zero where the file ends before them.
std::uint32_t classic_depth_field(std::span<const std::uint8_t> bytes)
{
    std::array<std::uint8_t, 2> field{};
    for (std::size_t i = 0; i < field.size() && bits_field + i < bytes.size(); ++i) {
        field[i] = bytes[bits_field + i];
    }
    return read_le16(field.data());
}

PictureSource refused_source(std::string reason)
{
    PictureSource source;
    source.form = PictureSource::Form::refused;
    source.refusal = std::move(reason);
    return source;
}

}  // namespace

PictureFormat picture_format(std::span<const std::uint8_t> bytes)
{
    if (starts_with_text(bytes, "BM")) {
        return PictureFormat::bmp;
    }
    if (starts_with(bytes, png_signature)) {
        return PictureFormat::png;
    }
    if (starts_with_text(bytes, gif87_signature) || starts_with_text(bytes, gif89_signature)) {
        return PictureFormat::gif;
    }
    if (starts_with(bytes, jpeg_signature)) {
        return PictureFormat::jpeg;
    }
    return PictureFormat::none;
}

PictureReading read_picture(std::span<const std::uint8_t> bytes)
{
    switch (picture_format(bytes)) {
    case PictureFormat::bmp:
        return read_bmp(bytes);
    case PictureFormat::png:
        return read_png(bytes);
    case PictureFormat::gif:
    case PictureFormat::jpeg:
        return refused("the picture is a " + format_words(picture_format(bytes)) +
                       " file, which is not read: save it as BMP or PNG");
    case PictureFormat::none:
        break;
    }
    return refused("the file is no picture (neither BMP nor PNG)");
}

std::vector<std::uint8_t> picture_as_bmp(const Picture& picture)
{
    std::uint32_t bits = fits_sixteen_colours(picture) ? 4 : 8;
    std::uint32_t entries = 1u << bits;
    auto stride = static_cast<std::uint32_t>(stored_row_bytes(picture.width, bits));
    std::uint32_t table = static_cast<std::uint32_t>(file_header_bytes) + info_header_bytes;
    std::uint32_t pixel_data = table + entries * 4;
    std::vector<std::uint8_t> bmp(pixel_data + static_cast<std::size_t>(stride) * picture.height, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    write_le32(bmp.data() + bmp_file_size_field, static_cast<std::uint32_t>(bmp.size()));
    write_le32(bmp.data() + pixel_data_field, pixel_data);
    write_le32(bmp.data() + header_size_field, info_header_bytes);
    write_le32(bmp.data() + width_field, picture.width);
    write_le32(bmp.data() + height_field, picture.height);
    write_le16(bmp.data() + planes_field, 1);
    write_le16(bmp.data() + bits_field, static_cast<std::uint16_t>(bits));
    write_le32(bmp.data() + image_size_field, stride * picture.height);
    for (std::uint32_t field : resolution_fields) {
        write_le32(bmp.data() + field, pixels_per_metre);
    }
    write_le32(bmp.data() + colours_used_field, static_cast<std::uint32_t>(picture.palette.size()));
    for (std::size_t i = 0; i < picture.palette.size() && i < entries; ++i) {
        std::copy(picture.palette[i].begin(), picture.palette[i].end(),
                  bmp.begin() + static_cast<std::ptrdiff_t>(table + 4 * i));
    }
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        std::uint8_t* row = bmp.data() + pixel_data + static_cast<std::size_t>(picture.height - 1 - y) * stride;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            put_packed_pixel(row, x, bits, picture.indices[static_cast<std::size_t>(y) * picture.width + x]);
        }
    }
    return bmp;
}

PictureSource picture_source(std::span<const std::uint8_t> bytes, const PictureRules& rules)
{
    if (picture_format(bytes) == PictureFormat::bmp) {
        std::string refusal;
        std::optional<BmpHeader> header = read_bmp_header(bytes, refusal);
        // A header that cannot be read has its depth where the conversion looks for it.
        std::uint32_t bits = header ? header->bits : classic_depth_field(bytes);
        bool classic_depth = bits == 4 || bits == 8;
        if (rules.classic_bit_depths && !classic_depth) {
            PictureSource source;
            source.form = PictureSource::Form::depth_refused;
            return source;
        }
        if (header && classic_depth && converted_as_given(*header)) {
            return PictureSource{};
        }
    }
    PictureReading reading = read_picture(bytes);
    if (!reading.picture) {
        return refused_source(std::move(reading.refusal));
    }
    if (auto wrong = usable(*reading.picture, rules)) {
        return refused_source(std::move(*wrong));
    }
    PictureSource source;
    source.form = PictureSource::Form::read;
    source.bmp = picture_as_bmp(*reading.picture);
    return source;
}

std::string count_words(std::uint64_t count)
{
    std::string digits = std::to_string(count);
    std::string words;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            words += ',';
        }
        words += digits[i];
    }
    return words;
}
