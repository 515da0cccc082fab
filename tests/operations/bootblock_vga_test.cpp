#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "driver/dos_rendering.h"
#include "image/vga_area.h"
#include "operations/bootblock_vga.h"
#include "platform/files.h"
#include "reports/listing.h"
#include "support/fixtures.h"
#include "support/microcode_fixtures.h"
#include "support/run_program.h"

namespace {

constexpr std::uint32_t image_size = 0x80000;
// With these sizes top_base is 0x60000 and the limit 0x7E000. A marker at 0x70000 thus gives the
// room from 0x70010 up to the limit, 0xDFF0 bytes.
constexpr std::uint32_t top_base = image_size - 0x20000;
constexpr std::uint32_t vga_area_limit = image_size - 0x2000;
const std::string listing_line = "\n ****** On Board VGA ROM In BootBlock ******\n";

// Copies the 16 characters without the terminating zero, so the room begins right behind the
// marker. The caller must leave 16 bytes at the position; nothing checks it.
void put_vga_marker(Bytes& image, std::uint32_t position)
{
    std::memcpy(image.data() + position, "BtBkVgaRomMARKER", 16);
}

// 512 KiB with a banked boot block; the "*BBSS*" record sits in the lower half of the last
// 128 KiB, and the upper half holds a pattern so that every byte written shows.
Bytes banked_image()
{
    Bytes image = image_large(image_size, 0x40000, 0x600E, 0xE000);
    std::fill(image.begin() + 0x70000 + fixture_marker_distance, image.begin() + 0x70000 + fixture_marker_distance + 6,
              0xFF);
    put_boot_marker(image, top_base + 0x100, 0x600E, 0xE000);
    // The pattern runs from 0x70000 to the end of the image, so it also covers the 0x2000 bytes
    // above the limit, where a write past the room would show. The VGA marker must be put in
    // afterwards, or the pattern would overwrite it.
    put_bytes(image, top_base + 0x10000, pattern_bytes(0x10000, 11));
    return image;
}

struct BootBlockVgaTest : ReportTest {
    // Places the ROM and shows what the placement says as the DOS front does.
    OptionOutcome place(const Bytes& rom)
    {
        write_file(path("vga.rom"), rom);
        OccupiedSlots occupied{};
        ImageEdit edit{image, layout, occupied};
        OptionOutcome outcome = place_bootblock_vga(read_file(path("vga.rom")), "vga.rom", edit, "image.bin");
        // The placement returns its messages in the outcome; they must be shown here for output()
        // and console() to have something to compare.
        ShownMessages shown;
        show_new_messages(outcome.said, shown);
        // Closing comes before image_bytes() reads the file. A test that needs the image again
        // afterwards has to load it anew.
        close_image();
        return outcome;
    }
    Bytes image_bytes() { return read_file(path("image.bin")); }
};

struct PlacementCase {
    const char* what;
    std::uint32_t marker_offset;  // from top_base
    Bytes rom;
};

TEST_F(BootBlockVgaTest, RomIsCopiedBehindTheMarkerAndTheRoomFilledUpToTheLimit)
{
    Bytes short_file = make_option_rom(1);
    short_file[2] = 4;  // says 2048 bytes, holds 512
    // In the second case the room runs from 0x70000 to 0x7E000, which is 0xE000 bytes or 0x70
    // blocks of 512, so not one fill byte remains.
    const PlacementCase cases[] = {
        {"48 KiB ROM behind a marker at top_base + 0x10000", 0x10000, make_option_rom(0x60)},
        {"ROM exactly as long as the room", 0xFFF0, make_option_rom(0x70)},
        {"file shorter than its length byte says", 0x10000, short_file},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes before = banked_image();
        put_vga_marker(before, top_base + c.marker_offset);
        load_image(before);
        ASSERT_TRUE(layout.banked_boot_block);
        discard_output();

        OptionOutcome outcome = place(c.rom);

        EXPECT_EQ(outcome.said.ending, Ending::done);
        EXPECT_TRUE(outcome.image_changed);
        EXPECT_EQ(output(), "Adding vga.rom into BootBlock ..... Success\n");
        EXPECT_EQ(console(), "");
        std::uint32_t room_start = top_base + c.marker_offset + 16;
        std::uint32_t length = c.rom[2] * 512u;
        Bytes expected = before;
        // The fill goes first and the ROM over it. The copy stops at the shorter of file and
        // stated length: the short file gives 512 of its 2048 bytes, and the other 1536 stay 0xFF.
        std::fill(expected.begin() + room_start, expected.begin() + vga_area_limit, 0xFF);
        std::copy(c.rom.begin(), c.rom.begin() + std::min<std::size_t>(c.rom.size(), length),
                  expected.begin() + room_start);
        EXPECT_TRUE(image_bytes() == expected);
    }
}

TEST_F(BootBlockVgaTest, FortyEightKilobyteRomLeavesExactly0x1FF0FillBytesBeforeTheLimit)
{
    Bytes before = banked_image();
    put_vga_marker(before, top_base + 0x10000);
    load_image(before);
    Bytes rom = make_option_rom(0x60);

    place(rom);

    Bytes after = image_bytes();
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), after.begin() + top_base + 0x10010));
    // The ROM ends at 0x70010 + 0xC000 = 0x7C010, which leaves 0x1FF0 bytes up to 0x7E000.
    std::uint32_t fill_start = top_base + 0x10010 + 0xC000;
    EXPECT_EQ(vga_area_limit - fill_start, 0x1FF0u);
    EXPECT_TRUE(std::all_of(after.begin() + fill_start, after.begin() + vga_area_limit,
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(after.begin() + vga_area_limit, after.end(), before.begin() + vga_area_limit));
}

// The ROM is 16 bytes too long here; the same size fits in the test above, where the marker lies
// 16 bytes lower.
TEST_F(BootBlockVgaTest, RomLongerThanTheRoomIsRefusedAndTheImageUnchanged)
{
    Bytes before = banked_image();
    put_vga_marker(before, top_base + 0x10000);
    load_image(before);
    discard_output();

    OptionOutcome outcome = place(make_option_rom(0x70));  // 0xE000 bytes, room 0xDFF0

    EXPECT_EQ(outcome.said.ending, Ending::failed);
    EXPECT_FALSE(outcome.image_changed);
    EXPECT_EQ(console(), "image.bin have not enough space for adding ROM.\n");
    EXPECT_EQ(output(), "\n");
    EXPECT_TRUE(image_bytes() == before);
}

TEST_F(BootBlockVgaTest, RomCarryingTheBootMarkerBeforeTheRealRecordIsRefused)
{
    // The record sits at the end of the last bank, behind the room: a copy of its text in the
    // ROM would be found first.
    Bytes before = image_large(image_size, 0x40000, 0x600E, 0xE000);
    put_vga_marker(before, top_base + 0x10000);
    load_image(before);
    discard_output();
    Bytes rom = make_option_rom(0x10);
    std::memcpy(rom.data() + 0x100, "*BBSS*", 6);

    OptionOutcome outcome = place(rom);

    EXPECT_EQ(outcome.said.ending, Ending::failed);
    EXPECT_FALSE(outcome.image_changed);
    EXPECT_EQ(output(), "");
    EXPECT_NE(console().find("boot-block marker"), std::string::npos) << console();
    EXPECT_TRUE(image_bytes() == before);

    // The same ROM without the text is placed.
    std::memcpy(rom.data() + 0x100, "*BBSX*", 6);
    load_image(before);
    discard_output();
    EXPECT_EQ(place(rom).said.ending, Ending::done);
}

TEST_F(BootBlockVgaTest, FileThatIsNoOptionRomEndsTheRun)
{
    Bytes swapped = make_option_rom(4);
    std::swap(swapped[0], swapped[1]);
    // The first case has the signature bytes in the wrong order; the second has them right but
    // ends before the length byte at offset 2.
    const Bytes cases[] = {swapped, Bytes{0x55, 0xAA}};
    for (const Bytes& rom : cases) {
        Bytes before = banked_image();
        put_vga_marker(before, top_base + 0x10000);
        load_image(before);
        discard_output();

        OptionOutcome outcome = place(rom);

        // A file of the wrong kind gives failed_stop, while a ROM that is too long or a missing
        // marker gives failed.
        EXPECT_EQ(outcome.said.ending, Ending::failed_stop);
        EXPECT_FALSE(outcome.image_changed);
        EXPECT_EQ(console(), "The ROM Not VGA BIOS\n\n");
        EXPECT_EQ(output(), "");
        EXPECT_TRUE(image_bytes() == before);
    }
}

TEST_F(BootBlockVgaTest, WithoutMarkerNothingIsPrintedOrChanged)
{
    Bytes before = banked_image();
    load_image(before);
    discard_output();

    OptionOutcome outcome = place(make_option_rom(4));

    EXPECT_EQ(outcome.said.ending, Ending::failed);
    EXPECT_FALSE(outcome.image_changed);
    EXPECT_EQ(output(), "");
    // The reason goes to the console, while the regular output stays empty.
    EXPECT_EQ(console(), "image.bin has no boot-block VGA area: nothing is added\n");
    EXPECT_TRUE(image_bytes() == before);
}

TEST_F(BootBlockVgaTest, MarkerBlocksAreFoundOnSixteenByteBoundariesBelowTheLimit)
{
    struct Case {
        std::uint32_t marker_offset;
        // The area is the offset of the first byte behind the marker, counted from top_base like
        // the marker's own. The limit is 0x1E000 on this scale: a marker at 0x1DFE0 leaves 16
        // bytes of room, one at 0x1DFF0 leaves none and so gives no area.
        std::optional<std::uint32_t> area;
    };
    const Case cases[] = {
        {0x0, 0x10},
        {0x1DFE0, 0x1DFF0},
        {0x1DFF0, std::nullopt},  // right below the limit: no room
        {0x1E000, std::nullopt},  // at the limit
        {0x10008, std::nullopt},  // not on a block boundary
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker_offset);
        Bytes bytes = banked_image();
        put_vga_marker(bytes, top_base + c.marker_offset);
        load_image(bytes);

        EXPECT_EQ(find_vga_area(image, layout.top_base), c.area);
    }
}

TEST_F(BootBlockVgaTest, ListingLineOnlyWhenTheRoomBeginsWithAnOptionRom)
{
    // Before a ROM is placed, the room begins with the pattern of banked_image(), which is no
    // option ROM, so the marker alone must not bring up the line.
    Bytes bytes = banked_image();
    put_vga_marker(bytes, top_base + 0x10000);
    load_image(bytes);
    discard_output();
    Outcome without_rom;
    say_bootblock_vga_line(without_rom, image, layout);
    show(without_rom);
    EXPECT_EQ(output(), "");

    place(make_option_rom(4));
    // place() has closed the image, so the listing needs it loaded again with the ROM in it.
    load_image(image_bytes());
    discard_output();
    Outcome with_rom;
    say_bootblock_vga_line(with_rom, image, layout);
    show(with_rom);
    EXPECT_EQ(output(), listing_line);
}

}  // namespace

namespace {

struct BootBlockVgaCommandTest : ScratchDirectory {};

TEST_F(BootBlockVgaCommandTest, PlacedRomShowsInALaterListing)
{
    Bytes image = banked_image();
    put_vga_marker(image, top_base + 0x10000);
    write_file(path("image.bin"), image);
    write_file(path("vga.rom"), make_option_rom(0x60));

    ProgramResult placed = run_quilx(dir, {"image.bin", "/btvga", "vga.rom"});
    ProgramResult listed = run_quilx(dir, {"image.bin", "/d"});

    EXPECT_EQ(placed.exit_status, 0);
    EXPECT_NE(placed.out.find("Adding vga.rom into BootBlock ..... Success\n"), std::string::npos);
    std::size_t summary_line = listed.out.find("  Remain compress code space = ");
    ASSERT_NE(summary_line, std::string::npos);
    std::size_t summary_end = listed.out.find("\n", summary_line);
    // The line has to follow directly after the summary line, not just appear somewhere in the
    // listing.
    EXPECT_EQ(listed.out.substr(summary_end + 1, listing_line.size()), listing_line);
    // Above the room only the image's 16-bit checksum word, fixed at the end of the run, changes.
    Bytes after = read_file(path("image.bin"));
    // The word lies at 0x7E054, above the limit. Its old value is put back into the copy, so the
    // comparison covers all the other bytes up there.
    std::uint32_t checksum_word = image_size - 0x1FAC;
    std::copy(image.begin() + checksum_word, image.begin() + checksum_word + 2, after.begin() + checksum_word);
    EXPECT_TRUE(std::equal(after.begin() + vga_area_limit, after.end(), image.begin() + vga_area_limit));
}

TEST_F(BootBlockVgaCommandTest, ImageWithoutBankedBootBlockEndsTheRunWithAMessage)
{
    // Here 0x6000 stands where banked_image() has 0x600E, which gives an image without a banked
    // boot block. The marker is put in all the same, so its absence cannot be the reason for the
    // refusal.
    Bytes image = image_large(image_size, 0x40000, 0x6000, 0xE000);
    put_vga_marker(image, top_base + 0x10000);
    write_file(path("image.bin"), image);
    write_file(path("vga.rom"), make_option_rom(0x10));

    ProgramResult result = run_quilx(dir, {"image.bin", "/btvga", "vga.rom", "/d"});

    // Nothing but the banner appears, so the "/d" after the refused option was not carried out;
    // the exit status is still 0.
    EXPECT_EQ(result.out, "QUILX V2.07  BIOS image component tool\n");
    EXPECT_EQ(result.err, "image.bin has no boot-block VGA area: nothing is added\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(read_file(path("image.bin")) == image);
}

}  // namespace
