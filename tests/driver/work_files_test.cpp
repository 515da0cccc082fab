// The work files a run leaves in the current directory (bios.rom, original.tmp, FILE_BUF.BIN, the
// payloads of the default executables) never take the place of the image, of a file named on the
// command line, of a file behind a symbolic link or of a bios.rom of the user's: the run says so
// and goes on without it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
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

// 512 KiB with an OEM0 member and room behind it; its checksums are right, so a run that only
// fixes them again changes nothing.
Bytes base_image()
{
    Bytes image = large_image(0x80000, 0x40000);
    put_member(image, 0x50000, make_checked_member(0x4012, pattern_bytes(0x800, 3), "oem0.bin"));
    ImageLayout layout;
    find_image_layout(image, layout);
    fix_image_checksums(image, layout);
    return image;
}

// The image with the OEM0 member's header sum broken: its extract ends the run.
Bytes damaged_image()
{
    Bytes image = base_image();
    image[0x50000 + member_field::header_sum] ^= 0x5A;
    return image;
}

const Bytes vga_rom = make_option_rom(4);
const Bytes code = pattern_bytes(0x900, 8);
const Bytes users_file = pattern_bytes(3000, 9);

struct WorkFiles : ScratchDirectory {
    ProgramResult run(const std::vector<std::string>& arguments, const std::string& input = {})
    {
        return run_quilx(dir, arguments, input);
    }
};

struct Case {
    const char* what;
    Bytes image;
    std::string image_name;
    std::map<std::string, Bytes> files;  // besides the image
    std::vector<std::string> options;    // after the image's name
    std::string input;
    std::string err_end;  // the last line of stderr
    std::vector<std::string> kept;  // files that must keep their bytes (the image among them)
    bool fifo_as_original_tmp = false;  // a FIFO that no one reads stands where original.tmp is left
};

TEST_F(WorkFiles, NoWorkFileTakesThePlaceOfTheImageOrOfAFileNamedOnTheLine)
{
    const Bytes vga_member = make_checked_member(0x4080, vga_rom, "vga.rom");
    const Bytes big = pattern_bytes(0x40000, 10);  // does not fit
    const std::vector<Case> cases = {
        {"image named bios.rom, add that does not fit", base_image(), "bios.rom", {{"big.bin", big}},
         {"/oem1", "big.bin"}, "", "bios.rom is not written: it is the image\n", {"bios.rom"}},
        {"image named FILE_BUF.BIN, damaged member", damaged_image(), "FILE_BUF.BIN", {}, {"/oem0", "extract"},
         "x.out\n", "FILE_BUF.BIN is not written: it is the image\n", {"FILE_BUF.BIN"}},
        {"RomFile named bios.rom", base_image(), "img.bin", {{"bios.rom", users_file}}, {"/oem1", "bios.rom"}, "",
         "bios.rom is not written: it is named on the command line\n", {"bios.rom"}},
        {"RomFile named bios.rom later on the line", base_image(), "img.bin",
         {{"code.bin", code}, {"bios.rom", users_file}}, {"/oem1", "code.bin", "/oem2", "bios.rom"}, "",
         "bios.rom is not written: it is named on the command line\n", {"bios.rom"}},
        {"member RomFile named original.tmp", base_image(), "img.bin", {{"original.tmp", vga_member}},
         {"/vga", "original.tmp"}, "", "original.tmp is not written: it is named on the command line\n",
         {"original.tmp"}},
        {"bios.rom of the user's", base_image(), "img.bin", {{"code.bin", code}, {"bios.rom", users_file}},
         {"/oem1", "code.bin"}, "", "bios.rom is not written: it is no member file\n", {"bios.rom"}},
        {"FIFO named original.tmp", base_image(), "img.bin", {{"vga.lzh", vga_member}}, {"/vga", "vga.lzh"}, "",
         "original.tmp is not written: it is no regular file\n", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fifo_as_original_tmp && testing_windows_programs()) {
            continue;  // wine has FIFOs of its own kind
        }
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        write_file(path(c.image_name), c.image);
        for (const auto& [name, bytes] : c.files) {
            write_file(path(name), bytes);
        }
        if (c.fifo_as_original_tmp) {
            ASSERT_EQ(mkfifo(path("original.tmp").c_str(), 0600), 0);
        }
        std::map<std::string, Bytes> before;
        for (const std::string& name : c.kept) {
            before[name] = read_file(path(name));
        }
        ProgramResult result = run([&c] {
            std::vector<std::string> line{c.image_name};
            line.insert(line.end(), c.options.begin(), c.options.end());
            return line;
        }(), c.input);
        EXPECT_TRUE(result.err.ends_with(c.err_end)) << result.err;
        for (const auto& [name, bytes] : before) {
            EXPECT_TRUE(same_bytes(read_file(path(name)), bytes)) << name;
        }
    }
}

TEST_F(WorkFiles, ImageNamedAsAWorkFileIsEditedAsAnyOther)
{
    // The same add on an image named original.tmp and on one named img.bin: the same image, and
    // the expansion of the member RomFile is left only beside img.bin.
    const Bytes vga_member = make_checked_member(0x4080, vga_rom, "vga.rom");
    write_file(path("vga.lzh"), vga_member);
    write_file(path("img.bin"), base_image());
    ProgramResult control = run({"img.bin", "/vga", "vga.lzh"});
    ASSERT_EQ(control.exit_status, 0) << control.err;
    EXPECT_EQ(read_file(path("original.tmp")), vga_rom);
    std::filesystem::remove(path("original.tmp"));

    write_file(path("original.tmp"), base_image());
    ProgramResult result = run({"/err", "original.tmp", "/vga", "vga.lzh"});
    EXPECT_EQ(result.out, banner + "Combine vga.lzh file to original.tmp...\n");
    EXPECT_EQ(control.out, banner + "Combine vga.lzh file to img.bin...\n");
    EXPECT_EQ(result.err, "original.tmp is not written: it is the image\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(same_bytes(read_file(path("original.tmp")), read_file(path("img.bin"))));
}

TEST_F(WorkFiles, DamagedMemberLeavesItsCopy)
{
    write_file(path("img.bin"), damaged_image());
    ProgramResult damaged = run({"/err", "img.bin", "/oem0", "extract"}, "x.out\n");
    EXPECT_EQ(damaged.out, banner + "Enter an extract file Name :(oem0.bin) Header sum error\n");
    EXPECT_EQ(damaged.exit_status, 1);
    Bytes copy = damaged_image();
    copy.erase(copy.begin(), copy.begin() + 0x50000);
    copy.resize(make_checked_member(0x4012, pattern_bytes(0x800, 3), "oem0.bin").size());
    EXPECT_TRUE(same_bytes(read_file(path("FILE_BUF.BIN")), copy));
    EXPECT_FALSE(path_exists(path("x.out")));
}

TEST_F(WorkFiles, LinksAreNeverWrittenThrough)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "wine shows a Unix symbolic link to a Windows program as the file it names";
    }
    // Links planted where the run leaves bios.rom and a payload point at a file of someone else's.
    std::filesystem::create_directory(path("victim"));
    std::filesystem::create_directory(path("work"));
    write_file(path("victim/notes.txt"), users_file);
    std::filesystem::create_symlink("../victim/notes.txt", path("work/bios.rom"));
    std::filesystem::create_symlink("../victim/notes.txt", path("work/CPUCODE.BIN"));
    write_file(path("victim/img.bin"), base_image());
    write_file(path("work/code.bin"), code);
    Bytes exe(0x20, 0);
    exe[0] = 'M';
    exe[1] = 'Z';
    write_le16(exe.data() + 8, 2);  // the payload starts at 0x20
    exe.insert(exe.end(), code.begin(), code.end());
    write_file(path("work/CPUCODE.EXE"), exe);

    ProgramResult result = run_quilx(path("work"), {"../victim/img.bin", "/oem1", "code.bin", "/cpucode"});
    EXPECT_EQ(result.exit_status, 0);
    // Each add leaves its member file and /cpucode its payload: all three are refused.
    EXPECT_TRUE(result.err.ends_with("bios.rom is not written: it is a symbolic link\n"
                                     "CPUCODE.BIN is not written: it is a symbolic link\n"
                                     "bios.rom is not written: it is a symbolic link\n"))
        << result.err;
    EXPECT_EQ(read_file(path("victim/notes.txt")), users_file);
    EXPECT_TRUE(std::filesystem::is_symlink(path("work/bios.rom")));
    EXPECT_TRUE(std::filesystem::is_symlink(path("work/CPUCODE.BIN")));
    // The adds themselves are made.
    EXPECT_EQ(chain_segments(path("victim/img.bin")), (std::vector<std::uint16_t>{0x4012, 0x4013, 0x4001}));
}

TEST_F(WorkFiles, MemberFileOfAnEarlierRunIsReplaced)
{
    write_file(path("img.bin"), base_image());
    write_file(path("bios.rom"), make_stored_member(0x4003, 0x40));
    write_file(path("code.bin"), code);
    ProgramResult result = run({"img.bin", "/oem1", "code.bin"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err.find("not written"), std::string::npos) << result.err;
    Bytes member = read_file(path("bios.rom"));
    Bytes image = read_file(path("img.bin"));
    std::uint32_t behind_oem0 = 0x50000 + static_cast<std::uint32_t>(
                                              make_checked_member(0x4012, pattern_bytes(0x800, 3), "oem0.bin").size());
    ASSERT_GT(member.size(), 1u);
    EXPECT_TRUE(same_bytes(Bytes(image.begin() + behind_oem0, image.begin() + behind_oem0 + member.size() - 1),
                           Bytes(member.begin(), member.end() - 1)));
}

TEST_F(WorkFiles, ExtractNeverWritesOverAFileNamedLaterOnTheLine)
{
    write_file(path("img.bin"), base_image());
    Bytes later = make_checked_member(0x4013, code, "later.bin");
    later[member_field::header_sum] ^= 0x11;  // refused as damaged: the line changes nothing
    write_file(path("myinput.bin"), later);
    ProgramResult result = run({"/err", "img.bin", "/oem0", "extract", "/oem1", "myinput.bin"}, "myinput.bin\n");
    EXPECT_TRUE(result.err.starts_with("Can't extract to myinput.bin: it is a file named on the command line\n"))
        << result.err;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(path("myinput.bin")), later);
    EXPECT_TRUE(same_bytes(read_file(path("img.bin")), base_image()));
}

}  // namespace
