// A member that claims more than an image can use (a decompression bomb: a few KiB that claim
// 4 GiB) is refused before it is expanded, and the slot comparison expands only the 32 KiB it
// compares: runs stay small under a memory limit, and write nothing after the refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "image/layout.h"
#include "image/checksums.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"
#include "support/chain_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

const std::string banner = "QUILX V2.07  BIOS image component tool\n";
constexpr std::uint32_t bomb_claim = 0xFFFFFFFF;
constexpr std::uint32_t area_start = 0x50000;

// The member with its original size set to what a bomb claims and its header sum made right.
Bytes claiming(Bytes member, std::uint32_t original_size)
{
    write_le32(member.data() + member_field::original_size, original_size);
    member[member_field::header_sum] = header_checksum(member.data() + member_field::method, member[0]);
    return member;
}

// 512 KiB with the given members from area_start on, checksums right.
Bytes image_with(const std::vector<Bytes>& members)
{
    Bytes image = large_image(0x80000, 0x40000);
    std::uint32_t p = area_start;
    for (const Bytes& member : members) {
        p = put_member(image, p, member);
    }
    ImageLayout layout;
    find_image_layout(image, layout);
    fix_image_checksums(image, layout);
    return image;
}

// Data that compresses to about half its size.
Bytes half_zeros(std::uint32_t size, std::uint8_t seed)
{
    Bytes data = pattern_bytes(size, seed);
    std::fill(data.begin() + size / 2, data.end(), 0);
    return data;
}

struct BoundedExpansion : ScratchDirectory {
    // quilx under a limit of address space (KiB), by default 256 MiB, far below what a bomb's
    // expansion needs; without a limit where none can be set.
    ProgramResult run_limited(const std::vector<std::string>& arguments, const std::string& input = {},
                              const std::string& limit_kib = "262144")
    {
        RunOptions options;
        options.working_directory = dir;
        options.standard_input = input;
        if (!can_limit_memory()) {
            return run_program(QUILX_BINARY, arguments, options);
        }
        std::vector<std::string> shell{"-c", "ulimit -v " + limit_kib + " && exec \"$0\" \"$@\"", QUILX_BINARY};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        return run_program("/bin/sh", shell, options);
    }
};

TEST_F(BoundedExpansion, MemberClaimingMoreThanTheImageCanUseIsRefusedUnexpanded)
{
    const Bytes bomb = claiming(pack_member(dir, "bomb.bin", half_zeros(0x5000, 2), "4013:0"), bomb_claim);
    const Bytes cpu_bomb = claiming(pack_member(dir, "cpu.bin", half_zeros(0x3000, 3), "4001:0"), bomb_claim);
    ASSERT_EQ(header_method(header_from_bytes(bomb.data(), bomb.size())), "-lh5-");
    ASSERT_EQ(header_method(header_from_bytes(cpu_bomb.data(), cpu_bomb.size())), "-lh5-");
    const std::string refused =
        "the member claims 4294967295 bytes, more than this image can use (at most 1048576): nothing is written\n";
    struct Case {
        const char* what;
        std::vector<Bytes> members;
        std::map<std::string, Bytes> files;
        std::vector<std::string> arguments;
        std::string input;
        std::string out_end;
        std::string err;
        int status;
    };
    const std::vector<Case> cases = {
        {"extract", {bomb}, {}, {"/err", "img.bin", "/oem1", "extract"}, "out.bin\n",
         "FILE_BUF.BIN: " + refused, "", 1},
        {"listing of a microcode member", {cpu_bomb}, {}, {"img.bin", "/d"}, "", "FILE_BUF.BIN: " + refused, "", 1},
        {"member RomFile", {}, {{"bomb.lzh", bomb}}, {"/err", "img.bin", "/oem1", "bomb.lzh"}, "", banner,
         "bomb.lzh is a damaged member file: it claims 4294967295 bytes, more than this image can use (at most "
         "1048576)\n!!! Combine OEM1 have some error.\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        const Bytes image = image_with(c.members);
        write_file(path("img.bin"), image);
        for (const auto& [name, bytes] : c.files) {
            write_file(path(name), bytes);
        }
        std::vector<std::string> before = directory_entries(dir);
        ProgramResult result = run_limited(c.arguments, c.input);
        // The 80-column console may break a long message.
        EXPECT_TRUE(without_line_breaks(result.out).ends_with(without_line_breaks(c.out_end))) << result.out;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_TRUE(same_bytes(read_file(path("img.bin")), image));
        EXPECT_EQ(directory_entries(dir), before) << "no FILE_BUF.BIN, no output, no member file";
    }
}

TEST_F(BoundedExpansion, SlotComparisonExpandsOnlyWhatItCompares)
{
    // Slot 1 holds a real -lh5- stream of a VGA ROM whose header claims 4 GiB: its first 32 KiB
    // give its identifiers, and the new ROM, another one, takes slot 2.
    Bytes present_rom = make_option_rom(120, 0x1111, 0x2222, 4);
    std::fill(present_rom.begin() + 0x4000, present_rom.end(), 0);  // so that it is compressed
    Bytes packed = pack_member(dir, "present.rom", present_rom, "4080:0");
    ASSERT_FALSE(packed.empty());
    ASSERT_EQ(header_method(header_from_bytes(packed.data(), packed.size())), "-lh5-");
    std::filesystem::remove(path("present.rom"));
    std::filesystem::remove(path("present.rom.member"));
    const Bytes image = image_with({claiming(packed, bomb_claim)});
    write_file(path("img.bin"), image);
    write_file(path("vga.rom"), make_option_rom(4, 0x3333, 0x4444, 5));

    ProgramResult result = run_limited({"/err", "img.bin", "/vga", "vga.rom"});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, banner + "Adding vga.rom  " + result.out.substr(result.out.rfind(' ') + 1));
    std::vector<ChainEntryInfo> chain = walk_chain(path("img.bin"));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].segment, 0x4080);
    EXPECT_EQ(chain[1].segment, 0x4081);
    EXPECT_FALSE(path_exists(path("original.tmp"))) << "the comparison leaves no expansion";
}

TEST_F(BoundedExpansion, AllocationFailureEndsTheRunWithStatusOneAndWritesNothing)
{
    if (!can_limit_memory()) {
        GTEST_SKIP() << "no limit of address space can be set for this build's programs";
    }
    // A 64 MiB image under 146 MiB of address space: the add cannot have the copies it needs.
    Bytes image(0x4000000 - 0x80000, 0xFF);
    Bytes top = image_with({make_checked_member(0x4012, pattern_bytes(0x400, 2), "oem0.bin")});
    image.insert(image.end(), top.begin(), top.end());
    write_file(path("img.bin"), image);
    write_file(path("code.bin"), pattern_bytes(0x2000, 3));
    ProgramResult result = run_limited({"img.bin", "/oem1", "code.bin"}, {}, "150000");
    EXPECT_TRUE(result.err.ends_with("quilx: out of memory\n")) << result.err;
    EXPECT_EQ(result.exit_status, 1);
    // Read in one piece: a byte at a time takes seconds for 64 MiB.
    Bytes after(std::filesystem::file_size(path("img.bin")));
    std::ifstream(path("img.bin"), std::ios::binary).read(reinterpret_cast<char*>(after.data()),
                                                          static_cast<std::streamsize>(after.size()));
    EXPECT_TRUE(after == image);
    EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"code.bin", "img.bin"}));
}

}  // namespace
