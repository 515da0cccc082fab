// The way back from the stored bitmap format to a BMP: pictures that the conversion keeps whole
// (every colour used and met in order, the 6-bit palette's values, a canvas of their own size)
// come back with the same pixels and palette, 16 and 256 colours, logos and EPA patterns; a
// canvas the conversion changed comes back as stored; bytes that are no stored bitmap are refused.
#include <gtest/gtest.h>

#include <string>

#include "platform/byte_order.h"
#include "preparation/bitmap.h"
#include "preparation/bitmap_export.h"
#include "support/bmp_fixtures.h"

namespace {

// Makes the source for the round trips. Any depth other than 4 gets 256 colours. The palette
// swapped in has values that survive the cut to 6 bits, so the BMP that comes back can be compared
// exactly and not within a tolerance.
BmpPicture whole_picture(std::uint32_t width, std::uint32_t height, std::uint16_t bits)
{
    std::uint32_t colours = bits == 4 ? 16 : 256;
    BmpPicture picture = patterned_picture(width, height, bits, colours);
    picture.colours = six_bit_palette(colours);
    return picture;
}

// Compares all that a round trip must keep. The fourth byte of a palette entry is left out. The
// palette sizes are asserted first because the loop indexes both palettes by the source's size; a
// failed assertion leaves this helper only, not the calling test.
void expect_same_picture(const BmpPicture& back, const BmpPicture& source)
{
    EXPECT_EQ(back.width, source.width);
    EXPECT_EQ(back.height, source.height);
    EXPECT_EQ(back.bits_per_pixel, source.bits_per_pixel);
    ASSERT_EQ(back.colours.size(), source.colours.size());
    for (std::size_t i = 0; i < source.colours.size(); ++i) {
        SCOPED_TRACE("colour " + std::to_string(i));
        EXPECT_EQ(back.colours[i].red, source.colours[i].red);
        EXPECT_EQ(back.colours[i].green, source.colours[i].green);
        EXPECT_EQ(back.colours[i].blue, source.colours[i].blue);
    }
    EXPECT_EQ(back.pixels, source.pixels);
}

struct WholeCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bits;
    BitmapKind kind;
    // The conversion's last argument. For a 16-colour logo, 0 presets black at entry 0 and white
    // at entry 15, while 1 presets nothing and hands out entries as colours are met.
    int flag;
};

TEST(BitmapExport, PicturesKeptWholeComeBackWithTheirPixelsAndPalette)
{
    // Each 256-colour size is at least 640 by 480, so the logo gets no margins and no strip, and
    // its width is a multiple of 8, since a width of 1001 would come back as 1008. The 16-colour
    // rows may end in a partial group: 35 pixels are four groups of 8 and 3 more.
    const WholeCase cases[] = {
        {"16 colours, whole groups", 64, 20, 4, BitmapKind::logo, 1},
        {"16 colours, a last group of 3 pixels", 35, 9, 4, BitmapKind::logo, 0},
        {"16 colours, one row", 16, 1, 4, BitmapKind::logo, 1},
        {"256 colours, the screen", 640, 480, 8, BitmapKind::logo, 0},
        {"256 colours, wider than the screen in whole groups", 648, 481, 8, BitmapKind::logo, 0},
    };
    for (const WholeCase& c : cases) {
        SCOPED_TRACE(c.name);
        BmpPicture source = whole_picture(c.width, c.height, c.bits);
        BitmapConversion converted = convert_bitmap(make_bmp(source), c.kind, c.flag);
        // Zero colours means the conversion refused the picture, so its own message is shown here
        // rather than a later failure of the export.
        ASSERT_NE(converted.colours, 0u) << said_text(converted.said);
        BitmapExport exported = export_bitmap(converted.bytes);
        ASSERT_FALSE(has_failed(exported.said)) << said_text(exported.said);
        EXPECT_EQ(exported.colours, c.bits == 4 ? 16u : 256u);
        std::optional<BmpPicture> back = read_bmp(exported.bmp);
        ASSERT_TRUE(back.has_value());
        expect_same_picture(*back, source);
    }
}

TEST(BitmapExport, AnEpaPatternComesBackWithItsColoursAtSixBitPrecision)
{
    // The EPA presets, grey 0x80 at 7 and blue at 9, in their places; grey has no exact 6-bit value.
    BmpPicture source = patterned_picture(260, 3, 8, 256);
    // The conversion keeps entries 7 and 9 for its presets and new colours skip them. With other
    // colours here, the seventh would move to entry 8 and the pixels would no longer match.
    source.colours[7] = BmpColour{0x80, 0x80, 0x80, 0};
    // The first member is blue, so this is pure blue and not red.
    source.colours[9] = BmpColour{0xFF, 0, 0, 0};
    BitmapConversion converted = convert_bitmap(make_bmp(source), BitmapKind::epa, 0);
    ASSERT_EQ(converted.colours, 256u);
    std::optional<BmpPicture> back = read_bmp(export_bitmap(converted.bytes).bmp);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pixels, source.pixels);
    for (std::size_t i = 0; i < source.colours.size(); ++i) {
        SCOPED_TRACE("colour " + std::to_string(i));
        // The expected value takes the same loss as the stored one: grey 0x80 is 128, is stored as
        // 32 and comes back as 130, while 0xFF is stored as 63 and comes back as 255.
        EXPECT_EQ(back->colours[i].red, palette_value_to_8_bits(source.colours[i].red >> 2));
        EXPECT_EQ(back->colours[i].green, palette_value_to_8_bits(source.colours[i].green >> 2));
        EXPECT_EQ(back->colours[i].blue, palette_value_to_8_bits(source.colours[i].blue >> 2));
    }
}

TEST(BitmapExport, ACentredLogoComesBackAsItsStoredCanvasWithTheStrip)
{
    BmpPicture source = whole_picture(100, 40, 8);
    BitmapConversion converted = convert_bitmap(make_bmp(source), BitmapKind::logo, 0);
    ASSERT_EQ(converted.colours, 256u);
    std::optional<BmpPicture> back = read_bmp(export_bitmap(converted.bytes).bmp);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->width, 640u);
    ASSERT_EQ(back->height, 480u);
    // The picture at its place on the canvas, and the strip's indices in the bottom rows.
    std::uint32_t left = (640 - 100) / 2;
    // The offsets are 270 and 220, so the picture covers columns 270 to 369 and rows 220 to 259,
    // well above the strip.
    std::uint32_t top = (480 - 40) / 2;
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            const BmpColour& got = back->colour(left + x, top + y);
            const BmpColour& want = source.colour(x, y);
            // Colours are compared and not indices, because a centred logo has black preset at
            // entry 0 and the conversion may number the picture's colours differently.
            ASSERT_EQ(std::tie(got.red, got.green, got.blue), std::tie(want.red, want.green, want.blue))
                << x << "," << y;
        }
    }
    Bytes strip(footer_strip_bytes);
    expand_footer_strip(strip);
    for (std::uint32_t i = 0; i < footer_strip_bytes; ++i) {
        // The strip is 10240 bytes, 16 rows of 640, so it starts at row 464. It is stored as
        // indices, which is why the pixels are compared directly here.
        ASSERT_EQ(back->pixels[(480 - footer_strip_rows) * 640 + i], strip[i]) << i;
    }
}

TEST(BitmapExport, SixBitValuesScaleToTheFullEightBitRange)
{
    EXPECT_EQ(palette_value_to_8_bits(0), 0);
    EXPECT_EQ(palette_value_to_8_bits(1), 4);
    // A plain shift by two would give 128 here and only 252 for 63. A value above 63, such as 200,
    // is held at 255.
    EXPECT_EQ(palette_value_to_8_bits(32), 130);
    EXPECT_EQ(palette_value_to_8_bits(63), 255);
    EXPECT_EQ(palette_value_to_8_bits(200), 255);
}

TEST(BitmapExport, BytesThatAreNoStoredBitmapAreRefused)
{
    // Every case but the empty one is this good file with one thing damaged, so the problem
    // reported can come from that damage alone. It holds 8 header bytes, 2 rows of 8 bytes, the
    // 4-byte palette tag and 48 palette bytes, 76 in all.
    BitmapConversion good = convert_bitmap(make_bmp(whole_picture(16, 2, 4)), BitmapKind::logo, 1);
    ASSERT_EQ(good.colours, 16u);
    struct Case {
        const char* name;
        Bytes bytes;
        std::string problem;
    };
    Bytes no_magic = good.bytes;
    no_magic[0] = 'X';
    Bytes empty_canvas = good.bytes;
    write_le16(empty_canvas.data() + 4, 0);
    Bytes cut = good.bytes;
    // The tag is still in its place at offset 24; only the last palette byte is gone, so the
    // length has to be checked too.
    cut.resize(cut.size() - 1);
    Bytes wrong_height = good.bytes;
    // Three rows of 8 bytes would put the tag at offset 32, inside the real palette.
    write_le16(wrong_height.data() + 6, 3);
    const Case cases[] = {
        {"nothing", {}, "it does not start with \"KWBM\""},
        {"no magic", no_magic, "it does not start with \"KWBM\""},
        {"empty canvas", empty_canvas, "its canvas is empty"},
        {"palette cut short", cut, "no palette block (\"RGB \") follows its pixel rows"},
        {"height that misplaces the palette", wrong_height, "no palette block (\"RGB \") follows its pixel rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapExport exported = export_bitmap(c.bytes);
        EXPECT_TRUE(exported.bmp.empty());
        EXPECT_EQ(said_text(exported.said), c.problem);
    }
}

}  // namespace
