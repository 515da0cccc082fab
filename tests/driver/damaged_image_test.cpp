// Images damaged at random (seeded) positions: whatever the bytes say, every operation ends
// with a status of its own (no crash, no sanitizer report, no endless loop) and the image keeps
// its length.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/chain_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

Bytes undamaged_image()
{
    Bytes image = small_image(0xF000, 0xA000);
    std::uint32_t p = 0x10000;
    p = put_member(image, p, make_member({0x4080, 0, "vga.rom", make_option_rom(4), "-lh0-", 0, std::nullopt}));
    p = put_member(image, p, make_stored_member(0x4000, 0x300, "logo.bmp", 2));
    p = put_member(image, p, make_stored_member(0x4001, 0x1000, "cpu.bin", 3));
    put_member(image, p, make_stored_member(0x40A0, 0x200, "isa.rom", 4));
    return image;
}

// Damage lands where it matters most: member headers, the marker record, and anywhere.
void damage(Bytes& image, std::mt19937& random)
{
    auto below = [&random](std::uint32_t limit) { return static_cast<std::uint32_t>(random() % limit); };
    for (std::uint32_t n = 1 + below(24); n > 0; --n) {
        std::uint32_t at = 0;
        switch (below(3)) {
        case 0:
            at = 0x10000 + below(0x1800);
            break;
        case 1:
            at = 0x10000 + fixture_marker_distance + below(marker_record_length);
            break;
        default:
            at = below(static_cast<std::uint32_t>(image.size()));
            break;
        }
        image[at] = static_cast<std::uint8_t>(below(256));
    }
}

struct DamagedImage : ScratchDirectory {};

TEST_F(DamagedImage, EveryOperationEndsCleanly)
{
    const std::vector<std::vector<std::string>> lines = {
        {"/d"},
        {"/vga", "release"},
        {"/logo", "extract"},
        {"/oem0", "add.bin", "/d"},
        {"/isa", "rom.bin", "C800:0"},
        {"/pci", "rom.bin", "/vga", "rom.bin"},
    };
    write_file(path("add.bin"), pattern_bytes(0x400, 5));
    write_file(path("rom.bin"), make_option_rom(2, 0x1234, 0x5678, 6));
    std::mt19937 random(20261218u);
    Bytes clean = undamaged_image();
    for (int round = 0; round < 60; ++round) {
        Bytes image = clean;
        damage(image, random);
        write_file(path("image.bin"), image);
        std::vector<std::string> arguments{"image.bin"};
        const auto& line = lines[static_cast<std::size_t>(round) % lines.size()];
        arguments.insert(arguments.end(), line.begin(), line.end());
        ProgramResult result = run_quilx(dir, arguments, "1\nout.bin\n");
        SCOPED_TRACE("round " + std::to_string(round) + ": " + line.front());
        EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 1) << result.exit_status << "\n" << result.err;
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
        EXPECT_EQ(read_file(path("image.bin")).size(), image.size());
    }
}

}  // namespace
