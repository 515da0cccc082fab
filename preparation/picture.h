// The pictures a user hands over for a logo or an EPA pattern, read into one indexed form:
// Windows BMP files of every header size that Windows, GIMP and ImageMagick write (the 12-byte
// core header with 3-byte colour entries; 40, 52, 56, 64, 108 and 124 bytes), rows bottom-up or
// top-down, uncompressed, RLE8 or RLE4, 1 to 32 bits a pixel; and PNG files (palette, grey and
// true colour) when the build has the PNG decoder. A picture that cannot be read is refused with
// its reason: whatever the bytes, the reading stays inside them and ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class PictureFormat { none, bmp, png, gif, jpeg };

// The format the bytes start like (their signature), whether or not they can be read.
PictureFormat picture_format(std::span<const std::uint8_t> bytes);

// Blue, green, red, 0: the order and form of a BMP colour table entry.
using PictureColour = std::array<std::uint8_t, 4>;

inline constexpr std::uint32_t picture_palette_limit = 256;
// The most pixels a picture may have: far above any screen's, and a bound on the memory a
// hostile header can make the reading take.
inline constexpr std::uint64_t picture_pixel_limit = 1u << 24;

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stored_bits = 0;  // bits a pixel as the file stores it (PNG: depth times channels)
    bool true_colour = false;       // colours stored per pixel rather than as indices of a palette
    // Distinct colours of a true-colour picture, else the size of its palette.
    std::uint32_t colour_count = 0;
    // Up to 256 colours; empty for a true-colour picture of more than 256 colours.
    std::vector<PictureColour> palette;
    std::vector<std::uint8_t> indices;  // width times height, top row first; empty with the palette
};

struct PictureReading {
    std::optional<Picture> picture;
    std::string refusal;  // why there is no picture, in plain words
};

// Reads a BMP or PNG picture. Alpha is not kept: a pixel is its colour whatever its opacity.
PictureReading read_picture(std::span<const std::uint8_t> bytes);

// How a front takes pictures.
struct PictureRules {
    // The component is a logo or an EPA pattern: a PNG, GIF or JPEG file given for it is taken
    // as a picture (a BMP file is taken as one for any component).
    bool picture_kind = false;
    // A true-colour picture is converted when its distinct colours fit in 256; else refused.
    bool true_colour = false;
    // A BMP of other than 4 or 8 bits a pixel is refused with the conversion's own words (the DOS
    // front's message, which scripts match); else it is read.
    bool classic_bit_depths = true;
    std::string_view kind_words = "a logo";  // what the picture is to become, for the refusals
    std::string_view file_name;              // what the refusals call the file; empty: no name
};

// What convert_bitmap is to be given for a picture file.
struct PictureSource {
    enum class Form {
        as_given,       // the file itself: a 40-byte-header, bottom-up, uncompressed BMP, converted as always
        read,           // bmp holds the picture written as such a BMP of 4 or 8 bits a pixel
        depth_refused,  // a BMP of other than 4 or 8 bits a pixel, refused as the conversion refuses it
        refused,        // the picture cannot be used: refusal says why
    };
    Form form = Form::as_given;
    std::vector<std::uint8_t> bmp;
    std::string refusal;
};

// The source of the conversion for bytes that start like a picture.
PictureSource picture_source(std::span<const std::uint8_t> bytes, const PictureRules& rules);

// A picture of 256 colours at most as a 40-byte-header, bottom-up, uncompressed BMP: 4 bits a
// pixel when its palette is of 16 colours or fewer and it was stored with 4 bits or fewer, else 8.
std::vector<std::uint8_t> picture_as_bmp(const Picture& picture);

// A count with a comma between thousands: 70,000.
std::string count_words(std::uint64_t count);
