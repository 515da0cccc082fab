// The picture reader behind every front: each form of a picture converts to the stored bitmap
// that its 40-byte, bottom-up, uncompressed BMP converts to, and what cannot be read or does not
// fit is refused with its reason.
#include "preparation/picture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "preparation/bitmap.h"
#include "image/option_codes.h"
#include "preparation/packaged_inputs.h"
#include "support/bmp_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

// The starting set for both fronts: build_rules copies it and changes two fields, so a difference
// between the fronts in these tests comes from those fields alone.
PictureRules dos_rules()
{
    return dos_picture_rules(option::logo);
}

// The logo rules with true colour allowed and the classic limit on bit depths lifted. The tests
// below read 24-bit and 1-bit BMPs under these rules and expect dos_rules to refuse the same
// pictures.
PictureRules build_rules()
{
    PictureRules rules = dos_rules();
    rules.true_colour = true;
    rules.classic_bit_depths = false;
    return rules;
}

// The result of one conversion. A refusal leaves bytes empty and puts the words in said, so check
// bytes before dereferencing it and print said when the check fails.
struct Stored {
    std::optional<ImageBytes> bytes;
    Outcome said;
};

// The logo stored for a picture file (flag 0: the 16-colour presets are taken).
Stored stored_logo(const Bytes& file, const PictureRules& rules)
{
    Stored stored;
    stored.bytes = converted_bitmap(file, false, 0, rules, stored.said).bytes;
    return stored;
}

// Writes the picture with make_bmp and converts it under the DOS rules, which makes the expected
// bytes. EXPECT is used because an ASSERT cannot stand in a function that returns a value; after a
// failure the caller gets an empty image and its own comparison fails too.
ImageBytes reference_logo(const BmpPicture& picture)
{
    Stored stored = stored_logo(make_bmp(picture), dos_rules());
    EXPECT_TRUE(stored.bytes) << said_text(stored.said);
    return stored.bytes.value_or(ImageBytes{});
}

// How a hand-made BMP stores its rows.
struct BmpForm {
    // 12 selects the core layout in hand_made_bmp. The larger sizes share the field offsets of the
    // 40-byte header, and their extra bytes stay zero.
    std::uint32_t header_bytes = 40;
    // Written as a negative height, which the 12-byte header has no room to express, so leave it
    // false with that size.
    bool top_down = false;
    bool run_length = false;  // RLE4 for 4 bits a pixel, RLE8 for 8
};

// Writes encoded runs and the end of row, with no literal run or delta;
// RunLengthCodesPlaceEveryPixel supplies those as bytes of its own.
void put_run_length_row(Bytes& data, const BmpPicture& picture, std::uint32_t y)
{
    bool four_bits = picture.bits_per_pixel == 4;
    for (std::uint32_t x = 0; x < picture.width;) {
        std::uint32_t run = 1;
        // The count is a single byte and a run may not cross the end of the row. A row of 300
        // equal pixels becomes runs of 255 and 45.
        while (x + run < picture.width && run < 255 && picture.index(x + run, y) == picture.index(x, y)) {
            ++run;
        }
        std::uint8_t index = picture.index(x, y);
        data.push_back(static_cast<std::uint8_t>(run));
        // An RLE4 run alternates between the two halves of its byte, so both halves carry the
        // index: 5 becomes 0x55 and the run has one colour whether its length is odd or even.
        data.push_back(four_bits ? static_cast<std::uint8_t>(index << 4 | index) : index);
        x += run;
    }
    data.insert(data.end(), {0, 0});  // end of row
}

// A BMP of picture (4 or 8 bits a pixel) with the header size and row form given: the core
// header has 16-bit sizes and 3-byte colour entries; the others give colours used.
Bytes hand_made_bmp(const BmpPicture& picture, const BmpForm& form)
{
    bool core = form.header_bytes == 12;
    std::uint32_t entry_bytes = core ? 3 : 4;
    std::uint32_t entries = static_cast<std::uint32_t>(picture.colours.size());
    // With 16 colours the rows start at 14 + 40 + 16 * 4 = 118 after a 40-byte header, and at 14 +
    // 12 + 16 * 3 = 74 after the core header.
    std::uint32_t pixel_data = 14 + form.header_bytes + entries * entry_bytes;
    // Zero filling matters: the header fields not written below, and the fourth byte of a 4-byte
    // colour entry, keep this 0.
    Bytes file(pixel_data, 0);
    file[0] = 'B';
    file[1] = 'M';
    write_le32(file.data() + 10, pixel_data);
    write_le32(file.data() + 14, form.header_bytes);
    if (core) {
        write_le16(file.data() + 18, static_cast<std::uint16_t>(picture.width));
        write_le16(file.data() + 20, static_cast<std::uint16_t>(picture.height));
        write_le16(file.data() + 22, 1);
        write_le16(file.data() + 24, picture.bits_per_pixel);
    } else {
        auto height = static_cast<std::int32_t>(picture.height);
        write_le32(file.data() + 18, picture.width);
        // The sign gives the row order. A top-down height of 21 is stored as -21, which is
        // 0xFFFFFFEB as an unsigned value.
        write_le32(file.data() + 22, static_cast<std::uint32_t>(form.top_down ? -height : height));
        write_le16(file.data() + 26, 1);
        write_le16(file.data() + 28, picture.bits_per_pixel);
        // Compression 1 is RLE8, 2 is RLE4 and 0 is uncompressed; the code has to agree with the
        // bits a pixel.
        write_le32(file.data() + 30, form.run_length ? (picture.bits_per_pixel == 8 ? 1 : 2) : 0);
        // A count of 0 would mean a full table, 256 entries at 8 bits, so a table of 200 colours
        // must state its size.
        write_le32(file.data() + 46, entries);
    }
    for (std::uint32_t i = 0; i < entries; ++i) {
        const BmpColour& c = picture.colours[i];
        // Colours are stored blue first. Three bytes are copied for both entry sizes, and
        // entry_bytes alone moves the position on to the next entry.
        std::copy_n(std::begin({c.blue, c.green, c.red}), 3, file.begin() + 14 + form.header_bytes + i * entry_bytes);
    }
    // Uncompressed rows are padded to a multiple of 4 bytes: 37 pixels at 4 bits take 19 bytes and
    // are stored in 20, 45 pixels at 8 bits are stored in 48.
    std::uint32_t stride = bmp_row_stride(picture.width, picture.bits_per_pixel);
    for (std::uint32_t s = 0; s < picture.height; ++s) {
        // s counts rows in file order and y in picture order. In a bottom-up file of 21 rows the
        // first stored row is y = 20.
        std::uint32_t y = form.top_down ? s : picture.height - 1 - s;
        // Coded rows vary in length and take no padding, so they bypass the stride.
        if (form.run_length) {
            put_run_length_row(file, picture, y);
            continue;
        }
        std::size_t at = file.size();
        // The new row starts as zeros, which supplies the padding and lets the 4-bit case below OR
        // two pixels into one byte.
        file.resize(at + stride, 0);
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            std::uint8_t index = picture.index(x, y);
            if (picture.bits_per_pixel == 8) {
                file[at + x] = index;
            } else {
                // The even pixel takes the high half: x = 2 and x = 3 share byte 1, with x = 3 in
                // its low half.
                file[at + x / 2] = static_cast<std::uint8_t>(file[at + x / 2] | (x % 2 == 0 ? index << 4 : index));
            }
        }
    }
    if (form.run_length) {
        file.insert(file.end(), {0, 1});  // end of picture
    }
    return file;
}

TEST(PictureReading, EveryBmpFormConvertsToTheLogoOfItsFortyByteBmp)
{
    // Top-down rows combined with run-length coding are among the forms the reader has to accept.
    const BmpForm forms[] = {
        {12, false, false}, {40, true, false},  {40, false, true},  {40, true, true},
        {52, false, false}, {56, false, false}, {108, true, false}, {124, false, true},
    };
    // Widths that leave padding at the end of every row, in 16 and 200 colours.
    const BmpPicture pictures[] = {patterned_picture(37, 21, 4, 16), patterned_picture(45, 23, 8, 200)};
    for (const BmpPicture& picture : pictures) {
        ImageBytes expected = reference_logo(picture);
        for (const BmpForm& form : forms) {
            SCOPED_TRACE(std::to_string(picture.bits_per_pixel) + " bits, header " + std::to_string(form.header_bytes) +
                         (form.top_down ? ", top-down" : "") + (form.run_length ? ", run-length coded" : ""));
            Stored stored = stored_logo(hand_made_bmp(picture, form), dos_rules());
            ASSERT_TRUE(stored.bytes) << said_text(stored.said);
            EXPECT_EQ(*stored.bytes, expected);
        }
    }
}

// The examples of run-length coded rows: runs, a literal run, a delta and the ends of row and
// picture; the pixels a delta or an early end skips are index 0.
TEST(PictureReading, RunLengthCodesPlaceEveryPixel)
{
    struct Case {
        std::uint16_t bits;
        std::uint32_t width;
        Bytes codes;
        // A row may be listed short; the check below fills it with index 0 up to the width.
        std::vector<std::vector<std::uint8_t>> stored_rows;  // first stored row first
    };
    // RLE8 traced: 03 04 and 05 06 give three 4s and five 6s; 00 03 is a literal run of three with
    // a padding byte; 02 78 brings x to 13. The delta 00 02 05 01 moves five right and one row on,
    // so the next two pixels land at 18 and 19. After the end of row come nine 1Es and the end of
    // picture. In RLE4 the counts are pixels, not bytes: the literal 00 06 takes three bytes and
    // one of padding, x reaches 18, and the delta leads to 23.
    const Case cases[] = {
        {8,
         20,
         {0x03, 0x04, 0x05, 0x06, 0x00, 0x03, 0x45, 0x56, 0x67, 0x00, 0x02, 0x78,
          0x00, 0x02, 0x05, 0x01, 0x02, 0x78, 0x00, 0x00, 0x09, 0x1E, 0x00, 0x01},
         {{4, 4, 4, 6, 6, 6, 6, 6, 0x45, 0x56, 0x67, 0x78, 0x78},
          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x78},
          {0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E}}},
        {4,
         27,
         {0x03, 0x04, 0x05, 0x06, 0x00, 0x06, 0x45, 0x56, 0x67, 0x00, 0x04, 0x78,
          0x00, 0x02, 0x05, 0x01, 0x04, 0x78, 0x00, 0x00, 0x09, 0x1E, 0x00, 0x01},
         {{0, 4, 0, 0, 6, 0, 6, 0, 4, 5, 5, 6, 6, 7, 7, 8, 7, 8},
          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 7, 8},
          {1, 0xE, 1, 0xE, 1, 0xE, 1, 0xE, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("RLE" + std::to_string(c.bits));
        // This picture supplies the header and a full colour table, so that no index in the codes
        // lies past the table.
        BmpPicture picture = patterned_picture(c.width, 3, c.bits, 1u << c.bits);
        Bytes file = hand_made_bmp(picture, BmpForm{40, false, true});
        // Offset 10 holds the start of the pixel data. Cutting there drops the generated rows and
        // leaves room for the codes of the case.
        file.resize(read_le32(file.data() + 10));
        file.insert(file.end(), c.codes.begin(), c.codes.end());
        PictureReading reading = read_picture(file);
        ASSERT_TRUE(reading.picture) << reading.refusal;
        for (std::uint32_t s = 0; s < 3; ++s) {
            std::vector<std::uint8_t> row(c.stored_rows[s]);
            row.resize(c.width, 0);
            // The indices run from the top row down while the file runs from the bottom up: stored
            // row 0 of three is picture row 2, at index 40 for a width of 20.
            auto begin = reading.picture->indices.begin() + (2 - s) * c.width;
            EXPECT_EQ(std::vector<std::uint8_t>(begin, begin + c.width), row) << "stored row " << s;
        }
    }
}

// Takes the file by value, so a case can change a field, or nest two changes, without touching the
// file that other cases share.
Bytes with_field(Bytes file, std::size_t at, std::uint32_t value)
{
    write_le32(file.data() + at, value);
    return file;
}

// The bits a pixel at offset 28 need a 16-bit write; a 32-bit one would run over the compression
// at offset 30.
Bytes with_half_field(Bytes file, std::size_t at, std::uint16_t value)
{
    write_le16(file.data() + at, value);
    return file;
}

// The size must not exceed the file's own, since resize would then append zeros instead of
// cutting.
Bytes cut(Bytes file, std::size_t size)
{
    file.resize(size);
    return file;
}

// The zeros after the given bytes bring the file to the wanted size; a size below the length of
// start would cut those bytes off.
Bytes bytes_of(std::initializer_list<std::uint8_t> start, std::size_t size)
{
    Bytes file(start);
    file.resize(size, 0);
    return file;
}

TEST(PictureReading, WhatCannotBeReadOrDoesNotFitIsRefusedWithItsReason)
{
    BmpPicture small = patterned_picture(9, 4, 8, 200);
    Bytes v5 = hand_made_bmp(small, BmpForm{124, false, false});
    // Dropping six bytes from this file removes the end of picture, the end of the last row and
    // that row's last run, two bytes apiece.
    Bytes coded = hand_made_bmp(small, BmpForm{40, false, true});
    // Six colours give indices up to 5, so lowering the colours used to 3 leaves pixels that point
    // past the table.
    BmpPicture two = patterned_picture(9, 4, 8, 6);
    Bytes few = hand_made_bmp(two, BmpForm{108, false, false});
    BmpPicture one_bit = patterned_picture(9, 4, 1, 2);
    struct Case {
        const char* what;
        Bytes file;
        // Matched as a part of the refusal, so a case may quote just the words that matter.
        std::string reason;
        bool dos_words = false;  // the DOS front refuses it with the conversion's words
    };
    // The BMP cases alter one thing in a readable file: offset 14 is the header size, 18 the
    // width, 22 the height, 28 the bits a pixel, 30 the compression and 46 the colours used. The
    // order of checks shows too: the 100,000 by 100,000 file holds the rows of a 9 by 4 picture,
    // yet the pixel limit must be the reason given, not the missing rows.
    const Case cases[] = {
        {"unknown header size", with_field(v5, 14, 20), "an information header of 20 bytes"},
        {"rows cut short", cut(v5, v5.size() - 9), "the BMP file ends before its pixel rows do"},
        {"coded rows cut short", cut(coded, coded.size() - 6), "run-length coded rows end before the picture does"},
        {"JPEG inside a BMP", with_field(v5, 30, 4), "compression 4 with 8 bits a pixel is not read"},
        {"RLE4 with 8 bits", with_field(v5, 30, 2), "compression 2 with 8 bits a pixel"},
        {"index past the table", with_field(few, 46, 3), "a pixel takes colour 5 of a colour table of 3"},
        {"empty", with_field(v5, 18, 0), "the picture is 0 by 4 pixels: it is empty"},
        {"too many pixels", with_field(with_field(v5, 18, 100000), 22, 100000), "at most 16,777,216 pixels are read"},
        {"12 bits a pixel", with_half_field(v5, 28, 12), "12 bits a pixel, none of", true},
        {"PNG without its header chunk", bytes_of({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, 40),
         "the PNG file has no header chunk"},
        {"damaged PNG",
         bytes_of({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I',
                   'H',  'D', 'R', 0,   0,    0,    4,    0,    0, 0, 4, 8,  3},
                  60),
         "the PNG file cannot be decoded"},
        {"PNG chunk longer than the file",
         bytes_of(
             {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I',  'H',  'D',  'R',  0,   0,   0,   4,  0,
              0,    0,   4,   8,   3,    0,    0,    0,    0, 0, 0, 0,  0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T'},
             60),
         "chunk IDAT claims 2,147,483,647 bytes, more than the file holds"},
        {"GIF", bytes_of({'G', 'I', 'F', '8', '9', 'a'}, 40), "a GIF file, which is not read: save it as BMP or PNG"},
        {"JPEG", bytes_of({0xFF, 0xD8, 0xFF, 0xE0}, 40), "a JPEG file, which is not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PictureSource source = picture_source(c.file, build_rules());
        EXPECT_EQ(source.form, PictureSource::Form::refused);
        EXPECT_NE(source.refusal.find(c.reason), std::string::npos) << source.refusal;
        // The DOS front fails the option with the words on the console and stores nothing.
        Stored stored = stored_logo(c.file, dos_rules());
        EXPECT_FALSE(stored.bytes);
        if (c.dos_words) {
            // Here the two fronts differ in their words, so the comparison with source.refusal
            // below is skipped.
            EXPECT_EQ(said_text(stored.said), bitmap_colours_refused);
            continue;
        }
        EXPECT_EQ(stored.said.ending, Ending::failed_stop);
        // ASSERT, because the next lines index the first message.
        ASSERT_EQ(stored.said.messages.size(), 1u);
        EXPECT_EQ(stored.said.messages[0].stream, Stream::console);
        EXPECT_EQ(stored.said.messages[0].text, source.refusal);
    }
    // A 1-bit picture: the DOS front refuses it as it always has, quilx-build reads it.
    Bytes one_bit_file = make_bmp(one_bit);
    Stored dos = stored_logo(one_bit_file, dos_rules());
    EXPECT_FALSE(dos.bytes);
    EXPECT_EQ(said_text(dos.said), bitmap_colours_refused);
    // A depth refused by the classic rule ends with stop, whereas the refusals in the table above
    // that share the reader's words end with failed_stop.
    EXPECT_EQ(dos.said.ending, Ending::stop);
    Stored built = stored_logo(one_bit_file, build_rules());
    ASSERT_TRUE(built.bytes) << said_text(built.said);
    // The DOS rules refuse 1 bit, so the reference is the same two-colour picture at 4 bits. The
    // 1-bit file has to be made before this change.
    one_bit.bits_per_pixel = 4;
    EXPECT_EQ(*built.bytes, reference_logo(one_bit));
}

TEST(PictureReading, TrueColourIsConvertedWhereTheFrontAllowsItAndItsColoursFit)
{
    BmpPicture fits = patterned_picture(30, 20, 8, 256);
    BmpPicture beyond = patterned_picture(30, 20, 8, 256);
    // 256 colours and 44 more make the 300 that the refusal must count.
    for (std::uint32_t i = 0; i < 44; ++i) {
        beyond.colours.push_back(BmpColour{static_cast<std::uint8_t>(i), 0x11, 0x22, 0});
    }
    for (std::uint32_t i = 0; i < beyond.pixels.size(); ++i) {
        // A pixel index is one byte and cannot reach the 44 added colours. The indices cycle
        // through all 256 values, and the added colours are written straight into the file below.
        beyond.pixels[i] = static_cast<std::uint8_t>(i % 256);
    }
    // 300 colours: the first 44 pixels stored take colours of their own.
    BmpPicture true_beyond = beyond;
    true_beyond.bits_per_pixel = 24;
    Bytes beyond_file = make_bmp(true_beyond);
    for (std::uint32_t i = 0; i < 44; ++i) {
        // 54 is the 14-byte file header plus the 40-byte one. A row of 30 pixels takes 90 bytes,
        // padded to 92, so pixel 31 is at 54 + 92 + 3 = 149. The 44 pixels replaced lie in the two
        // bottom rows, and the other 556 still show all 256 first colours.
        std::size_t at = 54 + static_cast<std::size_t>(i / 30) * bmp_row_stride(30, 24) + 3 * (i % 30);
        std::copy_n(std::begin({std::uint8_t(i), std::uint8_t(0x11), std::uint8_t(0x22)}), 3, beyond_file.begin() + at);
    }
    BmpPicture true_fits = fits;
    true_fits.bits_per_pixel = 24;
    Stored built = stored_logo(make_bmp(true_fits), build_rules());
    ASSERT_TRUE(built.bytes) << said_text(built.said);
    // The same picture written with 24 bits and with 8 bits must give identical stored bytes.
    EXPECT_EQ(*built.bytes, reference_logo(fits));

    PictureSource refused = picture_source(beyond_file, build_rules());
    EXPECT_EQ(refused.form, PictureSource::Form::refused);
    EXPECT_EQ(refused.refusal, "the picture has 300 colours; a logo holds at most 256");
    PictureRules epa = build_rules();
    // The refusal names the kind of picture from this field, so the words change while the limit
    // of 256 stays.
    epa.kind_words = "an EPA pattern";
    EXPECT_EQ(picture_source(beyond_file, epa).refusal,
              "the picture has 300 colours; an EPA pattern holds at most 256");
    // The DOS front keeps its words for every true-colour BMP, whatever its header.
    BmpForm v5{124, false, false};
    // Only the bits a pixel change: the rows are still 8-bit ones, too short for 24 bits. The DOS
    // front must therefore refuse the depth before it looks at the length of the rows.
    Bytes v5_true = with_half_field(hand_made_bmp(fits, v5), 28, 24);
    for (const Bytes& file : {make_bmp(true_fits), v5_true}) {
        Stored dos = stored_logo(file, dos_rules());
        EXPECT_FALSE(dos.bytes);
        EXPECT_EQ(said_text(dos.said), bitmap_colours_refused);
    }
}

// PNG stores its numbers high byte first, unlike BMP: 13 is appended as 0, 0, 0, 13.
void put_be32(Bytes& bytes, std::uint32_t value)
{
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                               static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

// A PNG chunk: length, type, data and CRC.
void put_png_chunk(Bytes& png, const std::string& type, const Bytes& data)
{
    // The CRC covers the type and the data but not the length, so those two are joined first. For
    // IHDR the length says 13 and the CRC runs over 17 bytes.
    Bytes typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    png.insert(png.end(), typed.begin(), typed.end());
    put_be32(png, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A grey picture of one pixel whose data inflates to 300 MiB: the decoder gives up at its bound
// on memory instead of following the data.
TEST(PictureReading, PngDataThatInflatesPastItsPictureIsRefused)
{
    // One block of 1 MiB, fed 300 times, stands in for the whole input, so the test never holds
    // 300 MiB of zeros itself.
    Bytes zeros(1 << 20, 0);
    Bytes deflated(1 << 20);
    Bytes idat;
    z_stream stream{};
    ASSERT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
    // Passes 0 to 299 feed a block; pass 300 feeds nothing and finishes the stream, which would
    // otherwise lack its end.
    for (int block = 0; block <= 300; ++block) {
        bool last = block == 300;
        stream.next_in = zeros.data();
        stream.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
        // A full output buffer means that deflate may have more to deliver, so it is called again.
        // Once it leaves room it has taken all its input, and the next pass may reset next_in.
        do {
            stream.next_out = deflated.data();
            stream.avail_out = static_cast<uInt>(deflated.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            // avail_out is the part of the buffer left unused, so this appends just the bytes
            // written by this call.
            idat.insert(idat.end(), deflated.begin(), deflated.end() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Width 1, height 1, 8 bits, grey. Such a picture inflates to two bytes, the filter byte of
    // its row and one pixel, so the data below runs far past it.
    put_png_chunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    put_png_chunk(png, "IDAT", idat);
    put_png_chunk(png, "IEND", {});
    PictureReading reading = read_picture(png);
    EXPECT_FALSE(reading.picture);
    EXPECT_EQ(reading.refusal, "the PNG file cannot be decoded: its data inflates to more than its picture holds");
}

// Pictures written by ImageMagick, each against the 40-byte BMP of the same picture.
struct ImageMagickPictures : ScratchDirectory {
    // Empty when the program is not found, which SetUp turns into a skip before the test body
    // runs.
    std::string convert = imagemagick_convert();

    void SetUp() override
    {
        ScratchDirectory::SetUp();
        if (convert.empty()) {
            GTEST_SKIP() << "ImageMagick's convert is not installed (Debian package imagemagick)";
        }
    }
    // A picture of width by height in colour_count colours, as a PPM file.
    void write_source(const std::string& name, std::uint32_t width, std::uint32_t height, std::uint32_t colour_count)
    {
        // The PPM header ends with a single newline after the highest sample value; raw red, green
        // and blue bytes follow directly.
        std::string head = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
        Bytes file(head.begin(), head.end());
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // The colours repeat in a cycle of colour_count. Red tells 256 of them apart, and
                // green separates the rest: 0 gives green 40 and 256 gives green 130 with the same
                // red and blue. At 45 by 23 there are 1,035 pixels, enough to show all 300.
                std::uint32_t i = (y * width + x) % colour_count;
                file.insert(file.end(),
                            {static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(40 + 90 * (i / 256)),
                             static_cast<std::uint8_t>(i * 7 % 256)});
            }
        }
        write_file(path(name), file);
    }
    Bytes converted(const std::string& source, const std::vector<std::string>& options, const std::string& output)
    {
        std::vector<std::string> arguments{source};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(output);
        RunOptions in_dir;
        // The source and output names are relative, so the program has to run in the scratch
        // directory where write_source puts its files.
        in_dir.working_directory = dir;
        ProgramResult result = run_program(convert, arguments, in_dir);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        // Strips a format prefix such as BMP3: to get the file name. Without a colon find returns
        // npos, and npos + 1 wraps to 0, which keeps the whole name.
        std::string name = output.substr(output.find(':') + 1);
        return read_file(path(name));
    }
};

TEST_F(ImageMagickPictures, EachFileConvertsToTheLogoOfItsFortyByteBmpOrIsRefused)
{
    write_source("c16.ppm", 37, 21, 16);
    write_source("c200.ppm", 45, 23, 200);
    write_source("c300.ppm", 45, 23, 300);
    struct Case {
        const char* source;
        std::vector<std::string> options;
        const char* output;
        bool build;           // quilx-build's rules, else the DOS front's
        std::uint16_t bits;   // of the equivalent 40-byte BMP; 0: refused
        std::string refusal;  // its words
    };
    const std::vector<Case> cases = {
        {"c16.ppm", {"-type", "Palette"}, "v5.bmp", false, 4, {}},
        {"c16.ppm", {"-type", "Palette"}, "BMP2:core.bmp", false, 4, {}},
        {"c16.ppm", {}, "PNG8:palette8.png", false, 8, {}},
        {"c16.ppm", {"-define", "png:bit-depth=4"}, "PNG8:palette4.png", false, 4, {}},
        {"c16.ppm", {}, "PNG24:rgb.png", true, 8, {}},
        {"c16.ppm", {}, "PNG24:rgb-dos.png", false, 0, "the picture is true colour (24 bits a pixel)"},
        {"c16.ppm", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"}, "PNG32:rgba.png", true, 8, {}},
        {"c200.ppm", {"-type", "Palette"}, "BMP3:rle8.bmp", false, 8, {}},
        {"c200.ppm", {"-type", "Palette"}, "v5-rle8.bmp", false, 8, {}},
        {"c200.ppm", {"-type", "Palette", "-compress", "None"}, "v5.bmp", false, 8, {}},
        {"c200.ppm", {}, "PNG8:palette.png", false, 8, {}},
        {"c200.ppm", {}, "PNG24:rgb.png", true, 8, {}},
        {"c300.ppm", {}, "PNG24:rgb.png", true, 0, "the picture has 300 colours; a logo holds at most 256"},
        {"c300.ppm", {}, "v5.bmp", false, 0, std::string(bitmap_colours_refused)},
        {"c16.ppm", {"-colorspace", "Gray", "-depth", "8"}, "PNG:grey8.png", false, 8, {}},
    };
    for (const Case& c : cases) {
        std::string stem = std::string(c.source).substr(0, std::string(c.source).find('.'));
        SCOPED_TRACE(stem + " " + c.output);
        std::string output = c.output;
        // Puts the stem after the prefix, or at the start when there is none: BMP2:core.bmp
        // becomes BMP2:c16-core.bmp. This keeps apart the outputs of different sources that share
        // a name, such as v5.bmp.
        output.insert(output.find(':') + 1, stem + "-");
        Bytes file = converted(c.source, c.options, output);
        Stored stored = stored_logo(file, c.build ? build_rules() : dos_rules());
        if (c.bits == 0) {
            EXPECT_FALSE(stored.bytes);
            EXPECT_NE(said_text(stored.said).find(c.refusal), std::string::npos) << said_text(stored.said);
            continue;
        }
        // A grey picture's reference is made from the 8-bit grey PNG file, taken as it is:
        // ImageMagick's palette reduction would move its levels.
        bool grey = std::find(c.options.begin(), c.options.end(), "Gray") != c.options.end();
        // The grey file read here is the one the conversion above has just written for this case,
        // so that call must come first.
        std::string reference_source = grey ? stem + "-grey8.png" : std::string(c.source);
        std::vector<std::string> reference_options{"-compress", "None"};
        if (!grey) {
            // The type goes in front of the compression option and asks for a palette picture; the
            // grey case leaves it out to keep its levels.
            reference_options.insert(reference_options.begin(), {"-type", "Palette"});
        }
        Bytes reference_file = converted(reference_source, reference_options, "BMP3:" + stem + "-reference.bmp");
        // The reference must be a BMP that the reader passes on unchanged; otherwise the expected
        // bytes would rest on the conversion under test.
        EXPECT_EQ(picture_source(reference_file, dos_rules()).form, PictureSource::Form::as_given);
        std::optional<BmpPicture> reference = read_bmp(reference_file);
        ASSERT_TRUE(reference);
        // The reference is written again at the depth the case expects. The 16-colour picture is
        // thus compared at 4 bits for palette4.png and at 8 bits for palette8.png, whatever depth
        // the reference file has.
        reference->bits_per_pixel = c.bits;
        ASSERT_TRUE(stored.bytes) << said_text(stored.said);
        EXPECT_EQ(*stored.bytes, reference_logo(*reference));
    }
}

}  // namespace
