// Images damaged at random (seeded) positions: whatever the bytes say, every operation ends
// with a status of its own (no crash, no sanitizer report, no endless loop) and the image keeps
// its length.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/damaged_images.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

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
    std::mt19937 random(damaged_corpus_seed);
    Bytes clean = undamaged_corpus_image();
    for (int round = 0; round < 60; ++round) {
        Bytes image = clean;
        damage_corpus_image(image, random);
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
