// The picture reader over arbitrary bytes, and the source it makes for the conversion under the
// DOS front's rules and quilx-build's. Beyond what the sanitizers catch, every result must hang
// together: a refusal has its reason; a picture has one index per pixel, each within its palette
// of at most 256 colours; and the BMP made from it reads back as the same colours pixel for
// pixel and converts (or is refused for its width, as any BMP is).
//
// The one change made to the bytes: the width and height fields of a BMP or PNG header are
// taken modulo 701. A larger picture only runs the same loops longer (its pixels are allocated
// before the data is read), and a few such inputs would otherwise take most of a run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/byte_order.h"
#include "preparation/bitmap.h"
#include "preparation/picture.h"

namespace {

constexpr std::uint32_t size_bound = 701;
constexpr std::size_t bmp_width_field = 0x12;
constexpr std::size_t bmp_height_field = 0x16;
constexpr std::size_t png_width_field = 16;
constexpr std::size_t png_height_field = 20;

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

void bound_bmp_field(std::vector<std::uint8_t>& bytes, std::size_t at)
{
    if (bytes.size() >= at + 4) {
        auto value = static_cast<std::int32_t>(read_le32(bytes.data() + at));
        write_le32(bytes.data() + at, static_cast<std::uint32_t>(value % static_cast<std::int32_t>(size_bound)));
    }
}

void bound_png_field(std::vector<std::uint8_t>& bytes, std::size_t at)
{
    if (bytes.size() >= at + 4) {
        std::uint32_t value = (std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                               std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3]) %
                              size_bound;
        for (std::size_t i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
        }
    }
}

void check_picture(const Picture& picture)
{
    require(picture.width > 0 && picture.height > 0);
    if (picture.palette.empty()) {
        require(picture.true_colour && picture.colour_count > picture_palette_limit && picture.indices.empty());
        return;
    }
    require(picture.palette.size() <= picture_palette_limit);
    require(picture.indices.size() == std::size_t{picture.width} * picture.height);
    for (std::uint8_t index : picture.indices) {
        require(index < picture.palette.size());
    }
    // The BMP made of it is read back as the same colours.
    PictureReading again = read_picture(picture_as_bmp(picture));
    require(again.picture.has_value());
    require(again.picture->width == picture.width && again.picture->height == picture.height);
    for (std::size_t i = 0; i < picture.indices.size(); ++i) {
        require(again.picture->palette[again.picture->indices[i]] == picture.palette[picture.indices[i]]);
    }
}

void check_source(std::span<const std::uint8_t> bytes, const PictureRules& rules)
{
    PictureSource source = picture_source(bytes, rules);
    switch (source.form) {
    case PictureSource::Form::refused:
        require(!source.refusal.empty());
        break;
    case PictureSource::Form::read: {
        BitmapConversion converted = convert_bitmap(source.bmp, BitmapKind::logo, 0);
        require(converted.colours == 16 || converted.colours == 256 ||
                said_text(converted.said) == bitmap_size_refused);
        break;
    }
    case PictureSource::Form::as_given:
        require(bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M');
        break;
    case PictureSource::Form::depth_refused:
        require(rules.classic_bit_depths);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    if (picture_format(bytes) == PictureFormat::bmp) {
        bound_bmp_field(bytes, bmp_width_field);
        bound_bmp_field(bytes, bmp_height_field);
    } else if (picture_format(bytes) == PictureFormat::png) {
        bound_png_field(bytes, png_width_field);
        bound_png_field(bytes, png_height_field);
    }
    PictureReading reading = read_picture(bytes);
    require(reading.picture.has_value() != !reading.refusal.empty());
    if (reading.picture) {
        check_picture(*reading.picture);
    }
    PictureRules dos;
    PictureRules build;
    build.true_colour = true;
    build.classic_bit_depths = false;
    check_source(bytes, dos);
    check_source(bytes, build);
    return 0;
}
