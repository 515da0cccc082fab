#include "preparation/bitmap.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "platform/console.h"
#include "support/bmp_fixtures.h"
#include "support/fixtures.h"

namespace {

using Rgb = std::array<std::uint8_t, 3>;

const std::string colours_refused = " !! BMP colors not support (Only support 16 & 256 colors) !!\n";
const std::string size_refused = " !! BMP size not support !!\n";

Rgb six_bit(const BmpColour& c)
{
    return {static_cast<std::uint8_t>(c.red >> 2), static_cast<std::uint8_t>(c.green >> 2),
            static_cast<std::uint8_t>(c.blue >> 2)};
}

// A converted file, read back: canvas, rows and palette.
struct Kwbm {
    Bytes file;
    std::uint32_t colours = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_bytes = 0;

    std::uint32_t pixel_bytes() const { return height * row_bytes; }
    std::uint8_t byte_at(std::uint32_t k) const { return file[8 + k]; }
    // The palette index of pixel x of row j (top row 0), decoding the planes of a 16-colour row.
    std::uint8_t index_at(std::uint32_t x, std::uint32_t j) const
    {
        if (colours == 256) {
            return byte_at(j * row_bytes + x);
        }
        std::uint32_t plane_bytes = row_bytes / 4;
        std::uint8_t index = 0;
        for (std::uint32_t p = 0; p < 4; ++p) {
            std::uint8_t plane = byte_at(j * row_bytes + p * plane_bytes + x / 8);
            index = static_cast<std::uint8_t>(index | (((plane >> (7 - x % 8)) & 1) << p));
        }
        return index;
    }
    // Entry i as red, green, blue, whatever order the block stores it in.
    Rgb entry(std::uint32_t i) const
    {
        const std::uint8_t* e = file.data() + 8 + pixel_bytes() + 4 + 3 * i;
        return colours == 256 ? Rgb{e[0], e[1], e[2]} : Rgb{e[2], e[1], e[0]};
    }
    Rgb colour_at(std::uint32_t x, std::uint32_t j) const { return entry(index_at(x, j)); }
};

std::uint32_t whole_groups(std::uint32_t width)
{
    return (width + 7) / 8 * 8;
}

// Checks the frame of the file and reads it back.
Kwbm parse_kwbm(const Bytes& file, std::uint32_t colours, std::uint32_t row_bytes)
{
    Kwbm k;
    k.file = file;
    k.colours = colours;
    k.row_bytes = row_bytes;
    EXPECT_GE(file.size(), 8u);
    if (file.size() < 8) {
        return k;
    }
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "KWBM");
    k.width = read_le16(file.data() + 4);
    k.height = read_le16(file.data() + 6);
    EXPECT_EQ(file.size(), 8 + k.pixel_bytes() + 4 + 3 * colours);
    if (file.size() == 8 + k.pixel_bytes() + 4 + 3 * colours) {
        EXPECT_EQ(std::string(file.begin() + 8 + k.pixel_bytes(), file.begin() + 12 + k.pixel_bytes()), "RGB ");
    }
    return k;
}

struct Placement {
    std::uint32_t top = 0;
    std::uint32_t left = 0;
    bool strip = false;
};

// Every byte of the rows: the strip where it lies, the picture's colours at its place, and index
// 0 everywhere else (margins, blank rows, the padding of a row).
void expect_canvas(const Kwbm& k, const BmpPicture& picture, Placement at)
{
    Bytes strip(footer_strip_bytes, 0);
    expand_footer_strip(strip);
    std::uint32_t strip_start =
        at.strip ? k.pixel_bytes() - static_cast<std::uint32_t>(footer_strip_bytes) : k.pixel_bytes();
    int faults = 0;
    for (std::uint32_t j = 0; j < k.height && faults < 5; ++j) {
        for (std::uint32_t x = 0; x < k.row_bytes && faults < 5; ++x) {
            std::uint32_t position = j * k.row_bytes + x;
            bool in_picture = j >= at.top && j - at.top < picture.height && x >= at.left && x - at.left < picture.width;
            if (position >= strip_start) {
                faults += k.byte_at(position) != strip[position - strip_start];
                EXPECT_EQ(k.byte_at(position), strip[position - strip_start]) << "strip, row " << j << " byte " << x;
            } else if (in_picture) {
                Rgb want = six_bit(picture.colour(x - at.left, j - at.top));
                faults += k.colour_at(x, j) != want;
                EXPECT_EQ(k.colour_at(x, j), want) << "row " << j << " column " << x;
            } else {
                faults += k.byte_at(position) != 0;
                EXPECT_EQ(k.byte_at(position), 0) << "row " << j << " byte " << x;
            }
        }
    }
}

// Converts bytes, keeping the last converted file and the messages given since they were last
// taken. A conversion prints nothing itself: standard output is captured to check that.
struct BitmapTest : ::testing::Test {
    std::FILE* out = nullptr;
    BitmapConversion last;
    std::string messages;

    void SetUp() override
    {
        out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        set_output_streams(out, nullptr);
    }
    void TearDown() override
    {
        set_output_streams(nullptr, nullptr);
        EXPECT_EQ(stream_text(out), "");
        std::fclose(out);
    }
    // The messages the conversions gave since the last call.
    std::string take_printed() { return std::exchange(messages, std::string()); }
    // The picture's colours (0: refused).
    std::uint32_t convert(const Bytes& source, BitmapKind kind, int flag)
    {
        last = convert_bitmap(source, kind, flag);
        for (const Message& message : last.said.messages) {
            messages += message.text;
        }
        return last.colours;
    }
    const Bytes& output() const { return last.bytes; }
};

TEST(FooterStrip, ExpandsFrom1267RunsToSixteenRowsOfIndices0And1)
{
    const auto& runs = footer_strip_runs();
    ASSERT_EQ(runs.size(), 1267u);
    std::size_t total = 0;
    for (const StripRun& run : runs) {
        EXPECT_GE(run.length, 1);
        EXPECT_LE(run.index, 1);
        total += run.length;
    }
    EXPECT_EQ(total, 10240u);

    Bytes strip(10240, 0xEE);
    EXPECT_EQ(expand_footer_strip(strip), 10240u);
    EXPECT_EQ(std::count(strip.begin(), strip.end(), 0xEE), 0);
    EXPECT_GT(std::count(strip.begin(), strip.end(), 1), 0);
    EXPECT_GT(std::count(strip.begin(), strip.end(), 0), 0);

    Bytes short_buffer(100, 0xEE);
    EXPECT_EQ(expand_footer_strip(std::span<std::uint8_t>(short_buffer.data(), 99)), 99u);
    EXPECT_EQ(short_buffer[99], 0xEE);
}

struct SixteenColourCase {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t colours;
};

// Flag 1: no presets, entries handed out in the order colours are met from the bottom row up.
TEST_F(BitmapTest, SixteenColourPicturesArePlanarRowsTopFirstWithBlueGreenRedPalette)
{
    const SixteenColourCase cases[] = {{640, 480, 16}, {13, 5, 6}, {1, 1, 1}, {5152, 2, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        BmpPicture picture = patterned_picture(c.width, c.height, 4, c.colours);
        ASSERT_EQ(convert(make_bmp(picture), BitmapKind::logo, 1), 16u);
        std::uint32_t row_bytes = whole_groups(c.width) / 2;
        Kwbm k = parse_kwbm(output(), 16, row_bytes);
        EXPECT_EQ(k.width, c.width);
        EXPECT_EQ(k.height, c.height);
        expect_canvas(k, picture, {});
        // The bottom-left pixel is met first; entries no colour took are white.
        EXPECT_EQ(k.entry(0), six_bit(picture.colour(0, c.height - 1)));
        for (std::uint32_t i = c.colours; i < 16; ++i) {
            EXPECT_EQ(k.entry(i), (Rgb{63, 63, 63})) << "entry " << i;
        }
        // The block is stored blue, green, red.
        const std::uint8_t* first = k.file.data() + 8 + k.pixel_bytes() + 4;
        EXPECT_EQ(first[0], test_colour(0).blue >> 2);
        EXPECT_EQ(first[2], test_colour(0).red >> 2);
    }
    EXPECT_EQ(take_printed(), "");
}

TEST_F(BitmapTest, SixteenColourFlag0PresetsBlackAndWhiteAndDrawsColoursWithoutEntryAs0)
{
    BmpPicture picture = patterned_picture(640, 480, 4, 16);
    ASSERT_EQ(convert(make_bmp(picture), BitmapKind::logo, 0), 16u);
    Kwbm k = parse_kwbm(output(), 16, 320);
    EXPECT_EQ(k.entry(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(k.entry(15), (Rgb{63, 63, 63}));
    // Colours 0 to 13 are met first and take entries 1 to 14; 14 and 15 find none.
    for (std::uint32_t i = 0; i < 14; ++i) {
        EXPECT_EQ(k.entry(i + 1), six_bit(test_colour(i))) << "entry " << i + 1;
    }
    int unmapped = 0;
    for (std::uint32_t j = 0; j < 480; ++j) {
        for (std::uint32_t x = 0; x < 640; ++x) {
            std::uint8_t source = picture.index(x, j);
            std::uint8_t want = source >= 14 ? 0 : static_cast<std::uint8_t>(source + 1);
            if (k.index_at(x, j) != want) {
                ASSERT_EQ(k.index_at(x, j), want) << "row " << j << " column " << x;
            }
            unmapped += want == 0;
        }
    }
    EXPECT_EQ(unmapped, 2 * 480 * 640 / 16);
}

struct LogoCase {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t canvas_width;
    std::uint32_t canvas_height;
    Placement at;
};

TEST_F(BitmapTest, Logo256ColoursIsCentredUnderTheScreenSizeWithStrip)
{
    const LogoCase cases[] = {
        {640, 480, 640, 480, {0, 0, false}},   {320, 200, 640, 480, {140, 160, true}},
        {600, 500, 640, 500, {0, 20, true}},   {640, 470, 640, 480, {5, 0, false}},
        {640, 464, 640, 480, {8, 0, true}},    {317, 3, 640, 480, {238, 161, true}},  // width not a multiple of 4 or 8
        {1001, 300, 1008, 480, {90, 0, true}},  // wider than the screen: own width, centred in height
        {1001, 480, 1008, 480, {0, 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        BmpPicture picture = patterned_picture(c.width, c.height, 8, 200);
        ASSERT_EQ(convert(make_bmp(picture), BitmapKind::logo, 1), 256u);
        Kwbm k = parse_kwbm(output(), 256, whole_groups(c.canvas_width));
        EXPECT_EQ(k.width, c.canvas_width);
        EXPECT_EQ(k.height, c.canvas_height);
        expect_canvas(k, picture, c.at);
        bool centred = c.width < 640 || c.height < 480;
        EXPECT_EQ(k.entry(0), (centred ? Rgb{0, 0, 0} : six_bit(test_colour(0))));
        EXPECT_EQ(k.entry(255), (Rgb{63, 63, 63}));
    }
    EXPECT_EQ(take_printed(), "");
}

TEST_F(BitmapTest, EpaPatternKeepsItsSizeWithGreyAndBluePresets)
{
    const std::uint32_t sizes[][2] = {{136, 126}, {10, 4}, {2576, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        BmpPicture picture = patterned_picture(size[0], size[1], 8, 200);
        ASSERT_EQ(convert(make_bmp(picture), BitmapKind::epa, 0), 256u);
        Kwbm k = parse_kwbm(output(), 256, whole_groups(size[0]));
        EXPECT_EQ(k.width, size[0]);
        EXPECT_EQ(k.height, size[1]);
        expect_canvas(k, picture, {});
        EXPECT_EQ(k.entry(7), (Rgb{32, 32, 32}));
        EXPECT_EQ(k.entry(9), (Rgb{0, 0, 63}));
        // New colours skip the preset entries.
        EXPECT_EQ(k.entry(0), six_bit(test_colour(0)));
        EXPECT_EQ(k.entry(8), six_bit(test_colour(7)));
        EXPECT_EQ(k.entry(10), six_bit(test_colour(8)));
    }

    BmpPicture sixteen = patterned_picture(40, 10, 4, 12);
    ASSERT_EQ(convert(make_bmp(sixteen), BitmapKind::epa, 0), 16u);
    Kwbm k = parse_kwbm(output(), 16, 20);
    expect_canvas(k, sixteen, {});
    EXPECT_EQ(k.entry(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(k.entry(7), (Rgb{32, 32, 32}));
    EXPECT_EQ(k.entry(9), (Rgb{0, 0, 63}));
    EXPECT_EQ(k.entry(15), (Rgb{63, 63, 63}));
    EXPECT_EQ(k.entry(1), six_bit(test_colour(0)));
    EXPECT_EQ(k.entry(8), six_bit(test_colour(6)));
    EXPECT_EQ(k.entry(10), six_bit(test_colour(7)));
}

// A source colour whose four bytes are all 0xFF equals every free entry: it is drawn with the
// first free one without taking it, and so moves on each time a new colour takes that entry.
TEST_F(BitmapTest, ColourEqualToAFreeEntryTakesNone)
{
    BmpPicture picture;
    picture.width = 4;
    picture.height = 1;
    picture.colours = {{0xFF, 0xFF, 0xFF, 0xFF}, test_colour(0), test_colour(1)};
    picture.pixels = {0, 1, 0, 2};
    ASSERT_EQ(convert(make_bmp(picture), BitmapKind::epa, 0), 256u);
    Kwbm k = parse_kwbm(output(), 256, 8);
    EXPECT_EQ(Bytes(k.file.begin() + 8, k.file.begin() + 12), (Bytes{0, 0, 1, 1}));
    EXPECT_EQ(k.entry(0), six_bit(test_colour(0)));
    EXPECT_EQ(k.entry(1), six_bit(test_colour(1)));
}

struct RefusedCase {
    const char* name;
    std::uint16_t bits;
    std::uint32_t width;
    std::uint32_t height;
    const std::string& message;
};

TEST_F(BitmapTest, RefusedPicturesSayWhyAndGiveAnEmptyOutput)
{
    const RefusedCase cases[] = {
        {"24 bits", 24, 64, 48, colours_refused},
        {"1 bit", 1, 64, 48, colours_refused},
        {"no width", 8, 0, 5, size_refused},
        {"no height", 4, 8, 0, size_refused},
        {"256 colours too wide", 8, 2577, 1, size_refused},
        {"16 colours too wide", 4, 5153, 1, size_refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpPicture picture = patterned_picture(c.width, c.height, c.bits, 2);
        EXPECT_EQ(convert(make_bmp(picture), BitmapKind::logo, 1), 0u);
        EXPECT_EQ(take_printed(), c.message);
        EXPECT_EQ(output().size(), 0u);
    }

    // A file that ends inside the header reads as zeros there: no bit depth.
    Bytes cut = make_bmp(patterned_picture(8, 8, 8, 2));
    cut.resize(20);
    EXPECT_EQ(convert(cut, BitmapKind::epa, 0), 0u);
    EXPECT_EQ(take_printed(), colours_refused);
}

// Rows and colours beyond the end of the file are not read: the row buffer keeps what it holds
// (zeros at first) and a missing colour-table entry is black.
TEST_F(BitmapTest, ShortSourceIsConvertedFromWhatTheFileHolds)
{
    BmpPicture picture = patterned_picture(16, 4, 8, 5);
    Bytes file = make_bmp(picture);
    std::uint32_t data = bmp_headers_bytes + 1024;
    file.resize(data + 16 + 8);  // the bottom row and half of the next
    ASSERT_EQ(convert(file, BitmapKind::epa, 0), 256u);
    Kwbm k = parse_kwbm(output(), 256, 16);
    for (std::uint32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(k.colour_at(x, 3), six_bit(picture.colour(x, 3))) << "column " << x;
    }
    for (std::uint32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(k.colour_at(x, 2), six_bit(picture.colour(x, 2))) << "column " << x;
    }

    file.resize(bmp_headers_bytes + 2);  // inside the colour table
    ASSERT_EQ(convert(file, BitmapKind::epa, 0), 256u);
    k = parse_kwbm(output(), 256, 16);
    for (std::uint32_t position = 0; position < k.pixel_bytes(); ++position) {
        ASSERT_EQ(k.byte_at(position), 0) << position;
    }
    EXPECT_EQ(k.entry(0), (Rgb{0, static_cast<std::uint8_t>(test_colour(0).green >> 2),
                               static_cast<std::uint8_t>(test_colour(0).blue >> 2)}));

    BmpPicture sixteen = patterned_picture(13, 5, 4, 6);
    Bytes planar = make_bmp(sixteen);
    planar.resize(bmp_headers_bytes + 64 + 8);  // the bottom row only
    ASSERT_EQ(convert(planar, BitmapKind::logo, 1), 16u);
    k = parse_kwbm(output(), 16, 8);
    for (std::uint32_t x = 0; x < 13; ++x) {
        EXPECT_EQ(k.colour_at(x, 4), six_bit(sixteen.colour(x, 4))) << "column " << x;
    }
    EXPECT_EQ(take_printed(), "");
}

// Once the source has ended, each row maps again what the row buffer holds: the target indices
// the row below was given, now read as source indices. The bottom row {5, 6} of seven colours
// gives c5, c6 entries 0 and 1, so the next row draws c0, c1 (entries 2 and 3), the next c2, c3,
// and so on round the seven colours, never settling.
TEST_F(BitmapTest, RowsAfterTheEndOfTheSourceMapTheRowBelowAgain)
{
    BmpPicture picture = patterned_picture(2, 10, 8, 7);
    picture.pixels[9 * 2] = 5;
    picture.pixels[9 * 2 + 1] = 6;
    Bytes file = make_bmp(picture);
    file.resize(bmp_headers_bytes + 1024 + bmp_row_stride(2, 8));  // the bottom row only
    ASSERT_EQ(convert(file, BitmapKind::epa, 0), 256u);
    Kwbm k = parse_kwbm(output(), 256, 8);
    const std::uint32_t drawn[10][2] = {{2, 3}, {0, 1}, {5, 6}, {3, 4}, {1, 2},
                                        {6, 0}, {4, 5}, {2, 3}, {0, 1}, {5, 6}};  // top row first
    for (std::uint32_t j = 0; j < 10; ++j) {
        for (std::uint32_t x = 0; x < 2; ++x) {
            EXPECT_EQ(k.colour_at(x, j), six_bit(test_colour(drawn[j][x]))) << "row " << j << " column " << x;
        }
    }
}

}  // namespace
