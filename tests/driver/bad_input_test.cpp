// Damaged inputs and a hostile environment, through the real program: each case gets a clear
// message, the exit status a script needs, and leaves every file as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "image/chain.h"
#include "image/layout.h"
#include "image/checksums.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"
#include "support/bmp_fixtures.h"
#include "support/chain_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

const std::string banner = "QUILX V2.07  BIOS image component tool\n";

Bytes with_fixed_checksums(Bytes image)
{
    ImageLayout layout;
    find_image_layout(image, layout);
    fix_image_checksums(image, layout);
    return image;
}

// 512 KiB, components from 0x50000 to 0x7E000: an OEM0 member stored as "bios.bin" and a logo.
// The checksum word lies outside the 8-bit sum's block, so a run that fixes the checksums of
// these bytes again changes nothing.
constexpr std::uint32_t area_start = 0x50000;
constexpr std::uint32_t area_end = 0x7E000;

Bytes base_image()
{
    Bytes image = large_image(0x80000, 0x40000);
    std::uint32_t p =
        put_member(image, area_start, make_checked_member(0x4012, pattern_bytes(0x800, 3), "bios.bin"));
    put_member(image, p, make_checked_member(0x4000, pattern_bytes(0x400, 4), "logo.bmp"));
    return with_fixed_checksums(image);
}

Bytes member_with_packed_size(std::uint32_t packed)
{
    Bytes member = make_checked_member(0x4013, pattern_bytes(0x100, 5), "oem1.bin");
    write_le32(member.data() + member_field::packed_size, packed);
    member[member_field::header_sum] = header_checksum(member.data() + 2, member[0]);
    return member;
}

struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
    std::map<std::string, Bytes> files;  // besides bios.bin (base_image)
    std::string expected_err;
    int expected_status;
};

std::vector<Case> cases()
{
    Bytes good = make_checked_member(0x4013, pattern_bytes(0x100, 5), "oem1.bin");
    Bytes bad_sum = good;
    bad_sum[member_field::header_sum] ^= 0x11;
    Bytes cut = good;
    cut.resize(cut.size() - 40);
    Bytes bad_crc = good;
    bad_crc[40] ^= 0x01;
    const std::string damaged = " is a damaged member file: ";
    const Bytes noise = pattern_bytes(0x40000, 7);  // no boot-block record, no member at 0
    const Bytes png_cut_short = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'};
    const Bytes gif = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0};
    return {
        {"extract over the image", {"bios.bin", "/oem0", "extract"}, "\n", {},
         "Can't extract to bios.bin: it is the image being edited\n", 0},
        {"extract over the image, /err", {"/err", "bios.bin", "/oem0", "extract"}, "./bios.bin\n", {},
         "Can't extract to ./bios.bin: it is the image being edited\n!!! Combine OEM0 have some error.\n", 1},
        {"packed size past the file", {"/err", "bios.bin", "/oem1", "x.lzh"}, "", {{"x.lzh", member_with_packed_size(0x7FFFFFF0)}},
         "x.lzh" + damaged + "its data is cut short (its header needs 2147483667 bytes, the file holds 292)\n"
         "!!! Combine OEM1 have some error.\n", 1},
        {"header sum", {"bios.bin", "/oem1", "x.lzh"}, "", {{"x.lzh", bad_sum}},
         "x.lzh" + damaged + "its header sum does not hold\n", 0},
        {"cut short", {"bios.bin", "/oem1", "x.lzh"}, "", {{"x.lzh", cut}},
         "x.lzh" + damaged + "its data is cut short (its header needs 291 bytes, the file holds 252)\n", 0},
        {"data CRC", {"bios.bin", "/oem1", "x.lzh"}, "", {{"x.lzh", bad_crc}},
         "x.lzh" + damaged + "its data CRC is " , 0},
        {"RomFile is a directory", {"/err", "bios.bin", "/oem1", "adir"}, "", {},
         "Can't open adir file: Is a directory\n\n!!! Combine OEM1 have some error.\n", 1},
        {"RomFile is a device", {"bios.bin", "/oem1", "/dev/zero"}, "", {},
         "Can't open /dev/zero file: it is a device, not a file\n\n", 0},
        {"image cannot be opened, /err", {"/err", "nope.bin", "/d"}, "", {}, "", 1},
        // A device that gives no size is never read (/dev/zero would give 4 GiB first).
        {"image is a device without a size", {"/dev/zero", "/d"}, "", {},
         "Can't open /dev/zero: it is a device, not a file\n", 0},
        {"image is a device without a size, /err", {"/err", "/dev/zero", "/d"}, "", {},
         "Can't open /dev/zero: it is a device, not a file\n", 1},
        {"no boot-block VGA area", {"/err", "bios.bin", "/btvga", "vga.rom"}, "", {{"vga.rom", make_option_rom(4)}},
         "bios.bin has no boot-block VGA area: nothing is added\n!!! Combine  have some error.\n", 1},
        {"not found, /err", {"/err", "bios.bin", "/oem5", "release"}, "", {}, "!!! Combine OEM5 have some error.\n", 1},
        {"no switch, /err", {"/err", "bios.bin", "/oem5", "release", "garbage"}, "", {},
         "garbage is no switch: the run ends here\n!!! Combine OEM5 have some error.\n", 1},
        {"unknown switch", {"bios.bin", "/foo", "x"}, "", {}, "", 0},
        {"unknown switch, /err", {"/err", "bios.bin", "/foo", "x"}, "", {}, "unknown switch /foo\n", 1},
        {"unknown later switch, /err", {"/err", "bios.bin", "/oem5", "release", "/foo"}, "", {},
         "unknown switch /foo\n!!! Combine OEM5 have some error.\n", 1},
        {"refused bitmap, /err", {"/err", "bios.bin", "/logo", "pic.bmp", "/oem1", "x.lzh"}, "",
         {{"pic.bmp", make_bmp(patterned_picture(64, 48, 24, 2))}, {"x.lzh", good}}, "", 1},
        {"picture that cannot be read, /err", {"/err", "bios.bin", "/logo", "pic.png", "/oem1", "x.lzh"}, "",
         {{"pic.png", png_cut_short}, {"x.lzh", good}},
         "pic.png: the PNG file has no header chunk\n!!! Combine Logo have some error.\n", 1},
        {"GIF picture", {"bios.bin", "/epa", "pic.gif"}, "", {{"pic.gif", gif}},
         "pic.gif: the picture is a GIF file, which is not read: save it as BMP or PNG\n", 0},
        {"not a BIOS image", {"data.bin", "/vga", "vga.rom"}, "", {{"data.bin", noise}, {"vga.rom", make_option_rom(4)}},
         "data.bin is not a BIOS image: nothing is written\n", 0},
        {"not a BIOS image, /err", {"/err", "data.bin", "/oem1", "x.lzh", "/logo", "release"}, "",
         {{"data.bin", noise}, {"x.lzh", good}}, "data.bin is not a BIOS image: nothing is written\n", 1},
        {"not a BIOS image, listing", {"data.bin", "/d"}, "", {{"data.bin", noise}},
         "data.bin is not a BIOS image: nothing to list\n", 0},
    };
}

struct BadInput : ScratchDirectory {
    ProgramResult run(const std::vector<std::string>& arguments, const std::string& input = {})
    {
        return run_quilx(dir, arguments, input);
    }
    std::map<std::string, Bytes> snapshot() const
    {
        std::map<std::string, Bytes> files;
        for (const std::string& name : directory_entries(dir)) {
            if (std::filesystem::is_regular_file(path(name))) {
                files[name] = read_file(path(name));
            }
        }
        return files;
    }
};

TEST_F(BadInput, AnImageLargerThanAnImageCanBeIsRefusedWithItsSize)
{
    write_file(path("big.bin"), {});
    std::filesystem::resize_file(path("big.bin"), std::uintmax_t{5} << 30);  // sparse: no disk used
    ProgramResult result = run({"/err", "big.bin", "/d"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "big.bin is too large for a BIOS image (5368709120 bytes, at most 4294967295)\n");
}

TEST_F(BadInput, EveryCaseIsReportedAndLeavesEveryFileAsItWas)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::filesystem::create_directory(path("adir"));
        write_file(path("bios.bin"), base_image());
        for (const auto& [name, bytes] : c.files) {
            write_file(path(name), bytes);
        }
        std::map<std::string, Bytes> before = snapshot();
        ProgramResult result = run(c.arguments, c.input);
        EXPECT_TRUE(result.err.starts_with(c.expected_err)) << result.err;
        EXPECT_EQ(result.exit_status, c.expected_status) << result.out << result.err;
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(BadInput, ReplacingAddThatDoesNotFitKeepsTheOldMember)
{
    Bytes image = base_image();
    write_file(path("bios.bin"), image);
    // The new OEM0 member, which would go behind the logo, is 0x1A96A bytes too long for the area:
    // the whole excess is shown.
    const std::string name = "big.bin";
    std::uint32_t logo_span = 0x400 + 8 + 25 + 3;
    std::uint32_t data = 0x1A96A + (area_end - area_start - logo_span) - static_cast<std::uint32_t>(name.size() + 25 + 2);
    write_file(path("big.lzh"), make_checked_member(0x4012, pattern_bytes(data, 6), name));
    ProgramResult result = run({"/err", "bios.bin", "/oem0", "big.lzh"});
    EXPECT_EQ(result.err,
              "bios.bin have not enough space for adding ROM. (Over 1A96Ah bytes)\n!!! Combine OEM0 have some error.\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(same_bytes(read_file(path("bios.bin")), image));
    EXPECT_EQ(chain_segments(path("bios.bin")), (std::vector<std::uint16_t>{0x4012, 0x4000}));
}

TEST_F(BadInput, ReadOnlyImageIsListed)
{
    Bytes image = base_image();
    write_file(path("bios.bin"), image);
    ASSERT_EQ(chmod(path("bios.bin").c_str(), 0444), 0);
    ProgramResult result = run({"bios.bin", "/d"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find("OEM0 CODE"), std::string::npos) << result.out;
    EXPECT_EQ(read_file(path("bios.bin")), image);
}

TEST_F(BadInput, InvalidChoiceWithErrFails)
{
    Bytes image = small_image();
    std::uint32_t p = put_member(image, 0x10000, make_checked_member(0x4080, make_option_rom(2, 1, 1), "a.rom"));
    put_member(image, p, make_checked_member(0x4081, make_option_rom(2, 2, 2), "b.rom"));
    image = with_fixed_checksums(image);
    write_file(path("bios.bin"), image);
    ProgramResult result = run({"/err", "bios.bin", "/vga", "release"}, "9\n");
    EXPECT_EQ(result.err, "!!! Combine VGA have some error.\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(path("bios.bin")), image);
}

// A header whose span is 3 bytes in the slot range: an add of a slot kind compares it without
// writing past its copy (the address sanitizer build checks it).
TEST_F(BadInput, SlotMemberShorterThanItsHeaderIsComparedSafely)
{
    Bytes image = small_image();
    Bytes damaged(0x16, 0x00);
    std::memcpy(damaged.data() + 2, "-lh0-", 5);
    write_le16(damaged.data() + member_field::load_segment, 0x4080);
    put_bytes(image, 0x10000, damaged);
    write_file(path("bios.bin"), with_fixed_checksums(image));
    write_file(path("vga.rom"), make_option_rom(2));
    ProgramResult result = run({"bios.bin", "/vga", "vga.rom"});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
}

// A compressed microcode member that claims 4 GiB: the listing stops at the damage and writes
// nothing at all.
TEST_F(BadInput, MemberClaimingMoreThanItsDataHoldsIsNotExpanded)
{
    Bytes image = small_image();
    MemberSpec fields;
    fields.segment = 0x4001;
    fields.name = "cpu.bin";
    fields.method = "-lh5-";
    fields.data = Bytes(40, 0x00);
    fields.original_size = 0xFFFFFFFF;
    put_member(image, 0x10000, make_member(fields));
    write_file(path("bios.bin"), with_fixed_checksums(image));
    ProgramResult result = run({"bios.bin", "/d"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_LT(result.out.size(), 4096u);
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"bios.bin"});
}

// Two runs at once on one image: the second waits for the first or is turned away; the image is
// never written by both.
TEST_F(BadInput, ConcurrentRunsAreLockedOut)
{
    write_file(path("a.lzh"), make_checked_member(0x4013, pattern_bytes(0x3000, 7), "a.bin"));
    write_file(path("b.lzh"), make_checked_member(0x4014, pattern_bytes(0x3000, 8), "b.bin"));
    const std::vector<std::vector<std::uint16_t>> possible = {
        {0x4012, 0x4000, 0x4013, 0x4014}, {0x4012, 0x4000, 0x4014, 0x4013}, {0x4012, 0x4000, 0x4013},
        {0x4012, 0x4000, 0x4014}};
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        write_file(path("bios.bin"), base_image());
        auto start = [&](const char* switch_name, const char* rom) {
            return start_quietly_in(dir, QUILX_BINARY, {"bios.bin", switch_name, rom});
        };
        pid_t first = start("/oem1", "a.lzh");
        pid_t second = start("/oem2", "b.lzh");
        int status_a = 0;
        int status_b = 0;
        waitpid(first, &status_a, 0);
        waitpid(second, &status_b, 0);
        std::vector<std::uint16_t> segments = chain_segments(path("bios.bin"));
        EXPECT_NE(std::find(possible.begin(), possible.end(), segments), possible.end());
        // A run that was turned away says so with status 1; both may have run one after the other.
        EXPECT_EQ(segments.size() == 4, WEXITSTATUS(status_a) == 0 && WEXITSTATUS(status_b) == 0);
    }
}

// A run that holds the image while it waits for an answer keeps a second run out, on every host
// (under wine both are Windows programs, so this is the LockFileEx path).
TEST_F(BadInput, ImageHeldByAWaitingRunIsReportedBusy)
{
    write_file(path("bios.bin"), base_image());
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    pid_t holder = fork();
    if (holder == 0) {
        dup2(input[0], 0);
        close(input[1]);
        if (chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        std::freopen("/dev/null", "w", stdout);
        replace_process_with(QUILX_BINARY, {"bios.bin", "/oem0", "extract"});
    }
    close(input[0]);
    // The holder asks for the extract's name; a listing made meanwhile waits and is turned away.
    usleep(testing_windows_programs() ? 1500000 : 300000);
    ProgramResult result = run({"bios.bin", "/d"});
    EXPECT_EQ(result.err, "bios.bin is being edited by another process\n");
    EXPECT_EQ(result.exit_status, 1);
    ASSERT_EQ(write(input[1], "out.bin\n", 8), 8);
    close(input[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(run({"bios.bin", "/d"}).exit_status, 0);  // the lock went with the holder
}

TEST_F(BadInput, BusyImageIsReported)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "flock(1) takes a Linux lock, which the LockFileEx of a Windows program under wine does not see";
    }
    write_file(path("bios.bin"), base_image());
    // A process that holds the lock for longer than a run waits.
    pid_t holder = fork();
    if (holder == 0) {
        execl("/usr/bin/flock", "flock", path("bios.bin").c_str(), "sleep", "4", nullptr);
        _exit(127);
    }
    usleep(300000);
    ProgramResult result = run({"bios.bin", "/oem5", "release"});
    EXPECT_EQ(result.err, "bios.bin is being edited by another process\n");
    EXPECT_EQ(result.exit_status, 1);
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
}

}  // namespace
