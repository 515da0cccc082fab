/*
 * Runs the whole program on an image file in a scratch directory and compares what a user would
 * see: output, error text and exit status. One run lists an intact image and the other stops at a
 * damaged microcode member. After both, the image must be unchanged and the only entry in the
 * directory, so a listing may neither write to its input nor leave anything behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/microcode_fixtures.h"
#include "support/run_program.h"

namespace {

const std::string banner = "QUILX V2.07  BIOS image component tool\n";

// 512 KiB: system BIOS member at 0x40000, components from 0x50000 up to area_end 0x7C000, the
// microcode area at 0x67A00 (word 0x7A06), and a VGA ROM in the boot-block room at 0x7C010.
Bytes listed_image()
{
    Bytes image = image_large(0x80000, 0x40000, 0x600E, 0xC000);
    // The word 0x7A06 stands for offset 0x7A00 in the 64 KiB block 6, which gives the microcode
    // area at 0x67A00.
    put_boot_marker(image, 0x70100, 0x600E, 0xC000, 0x7A06);
    std::uint32_t p = put_member(image, 0x50000, make_stored_member(0x4000, 0x2000, "logo.bmp"));
    MemberSpec microcode;
    microcode.segment = 0x4001;
    microcode.name = "cpucode.bin";
    microcode.data = concatenated({processor_record(0x02, 0x21, 0x0621), processor_record(0x04, 0x22, 0x0622)});
    p = put_member(image, p, make_member(microcode));
    put_member(image, p, make_stored_member(0x4081, 0x4000, "vga2.rom"));
    // Three records of 0x800 bytes end to end. The member chain ends at 0x5706F, well below, so
    // the two don't overlap.
    put_bytes(image, 0x67A00,
              concatenated({processor_record(0x10, 0x11, 0x0611), processor_record(0x01, 0x12, 0x0612),
                            processor_record(0x08, 0x13, 0x0613)}));
    std::memcpy(image.data() + 0x7C000, "BtBkVgaRom", 10);
    put_bytes(image, 0x7C010, make_option_rom(0x10));
    return image;
}

struct ListingCommandTest : ScratchDirectory {};

// Compares the output as one text, so order and spacing count too. The totals follow from the
// layout: 0x7C000 - 0x40000 = 3C000h of space, less 1706Fh for the four spans, leaves 24F91h. The
// microcode table takes the area's records first and the member's after them, four to a line, so
// the fifth starts a new line.
TEST_F(ListingCommandTest, ListingSummaryBootBlockLineAndMicrocodeTableInOrderImageUntouched)
{
    Bytes image = listed_image();
    write_file(path("image.bin"), image);

    ProgramResult result = run_quilx(dir, {"image.bin", "/d"});

    EXPECT_EQ(result.out, banner +
                              "\n              ********    image.bin BIOS component ********\n\n"
                              " No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n" +
                              std::string(80, '=') +
                              "\n"
                              "  0. System BIOS       08000h(32.00K)  10000h(64.00K)  system.bin\n"
                              "  1. LOGO BitMap       02000h(8.00K)   02024h(8.04K)   logo.bmp\n"
                              "  2. CPU micro code    01000h(4.00K)   01027h(4.04K)   cpucode.bin\n"
                              "  3. VGA ROM[2]        04000h(16.00K)  04024h(16.04K)  vga2.rom\n"
                              "\n  Total compress code space  = 3C000h(240.00K)\n"
                              "  Total compressed code size = 1706Fh(92.11K)\n"
                              "  Remain compress code space = 24F91h(147.89K)\n"
                              "\n ****** On Board VGA ROM In BootBlock ******\n"
                              "\n                          ** Micro Code Information **\n"
                              "Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID\n"
                              "------------------+--------------------+--------------------+-------------------\n"
                              "PPGA   11   0611  |  SLOT1  12   0612  |  MOBILE 13   0613  |  MOBILE 21   0621\n"
                              "SLOT2  22   0622  |  ");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(read_file(path("image.bin")) == image);
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"image.bin"});
}

TEST_F(ListingCommandTest, DamagedMicrocodeMemberEndsTheRunWithoutLeavingWorkFiles)
{
    Bytes image = image_bios_at_zero(0x20000);
    // Overwrites the start of the builder's marker, leaving the one put at 0x1F000 to describe the
    // image.
    std::fill(image.begin() + 0x10000 + fixture_marker_distance, image.begin() + 0x10000 + fixture_marker_distance + 6,
              0xFF);
    put_boot_marker(image, 0x1F000, 0xF000, 0xA000);
    MemberSpec microcode;
    microcode.segment = 0x4001;
    microcode.name = "cpucode.bin";
    microcode.method = "-lh5-";
    microcode.data = pattern_bytes(0x300, 8);
    // The pattern data is no packed stream, but the run is expected to stop at the header sum.
    microcode.original_size = 0x1000;
    Bytes member = make_member(microcode);
    member[1] ^= 1;  // wrong header checksum
    put_member(image, 0x10000, member);
    write_file(path("image.bin"), image);

    ProgramResult result = run_quilx(dir, {"image.bin", "/d"});

    EXPECT_EQ(result.exit_status, 1);
    // The row is already printed when the member is opened, so the error follows directly behind
    // its name.
    EXPECT_TRUE(result.out.ends_with("cpucode.bin\nHeader sum error\n")) << result.out;
    EXPECT_TRUE(read_file(path("image.bin")) == image);
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"image.bin"});
}

}  // namespace
