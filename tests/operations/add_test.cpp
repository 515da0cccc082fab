#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/chain.h"
#include "image/checksums.h"
#include "image/layout.h"
#include "lzh/member_header.h"
#include "operations/add.h"
#include "operations/release_extract.h"
#include "platform/byte_order.h"
#include "image/option_codes.h"
#include "support/bmp_fixtures.h"
#include "support/chain_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

const std::string banner = "QUILX V2.07  BIOS image component tool\n";

// One step of the walk through the image: position is a file offset and span the distance to the
// following member, so position + span is where the next one begins.
struct Member {
    std::uint32_t position;
    std::uint32_t span;
    MemberHeader header;
};

struct AddComponent : ScratchDirectory {
    std::string image_path() const { return path("bios.bin"); }

    // Writes the image with consistent checksums, so that a run that changes nothing leaves
    // every byte as it was.
    void write_image(const Bytes& image)
    {
        // The layout has to be found first because the checksum fix takes it. The fix works on a
        // copy, so the file can differ from the image passed in; tests that compare bytes
        // therefore take their "before" from the file.
        ImageLayout layout;
        find_image_layout(image, layout);
        Bytes fixed = image;
        fix_image_checksums(fixed, layout);
        write_file(image_path(), fixed);
    }

    // Reads the file anew at each call, so the result reflects the latest run and not the image
    // that the test wrote.
    ImageLayout layout_of() const
    {
        ImageLayout layout;
        find_image_layout(read_file(image_path()), layout);
        return layout;
    }

    // Follows the chain from the start of the area, adding each span to reach the next header.
    // Whatever is not a member ends the walk, so a broken chain shows up as too few members; tests
    // assert the size before they index the result.
    std::vector<Member> chain() const
    {
        ImageLayout layout = layout_of();
        std::vector<Member> members;
        Bytes stream = read_file(image_path());
        std::uint32_t p = layout.area_start;
        for (;;) {
            ChainStep step = walk_members(stream, p);
            if (step.entry != ChainEntry::member) {
                break;
            }
            members.push_back({p, step.span, step.header});
            p += step.span;
        }
        return members;
    }

    // Gives the load segments in chain order, so a comparison with a list checks the order and
    // number of members as well as their addresses.
    std::vector<std::uint16_t> segments() const
    {
        std::vector<std::uint16_t> result;
        for (const Member& m : chain()) {
            result.push_back(m.header.load_segment);
        }
        return result;
    }

    // The uncompressed data of a member of the image, by the independent member tool.
    Bytes expand(const Member& member) const
    {
        Bytes image = read_file(image_path());
        Bytes copy(image.begin() + member.position, image.begin() + member.position + member.span);
        // An ISA ROM member can carry an address in its load offset that its header sum does not
        // count. With 0 there the sum holds again for the tool; just the copy changes, not the
        // image.
        write_member_offset(copy, 0);
        write_file(path("member.tmp"), copy);
        RunOptions options;
        options.working_directory = dir;
        run_program(QUILX_MEMBER_BINARY, {"unpack", "member.tmp", "data.tmp"}, options);
        return read_file(path("data.tmp"));
    }

    // Expects the header at the first byte of the buffer and leaves the header sum as it is.
    static void write_member_offset(Bytes& member, std::uint16_t offset)
    {
        write_le16(member.data() + member_field::load_offset, offset);
    }

    // The program works inside the scratch directory, so tests pass bare file names and the
    // expected messages contain those same names.
    ProgramResult run(const std::vector<std::string>& arguments) { return run_quilx(dir, arguments); }
};

// Lays the members back to back from 0x10000, since put_member returns the position for the next
// one. The second argument decides where the area ends: 0x1000 makes it end at 0x11000. Checksums
// are left to write_image.
Bytes image_with(const std::vector<Bytes>& members, std::uint16_t area_end_word = 0xA000)
{
    Bytes image = small_image(0xF000, area_end_word);
    std::uint32_t p = 0x10000;
    for (const Bytes& member : members) {
        p = put_member(image, p, member);
    }
    return image;
}

// A stored member that carries an option ROM, as an earlier add of a VGA, PCI or ISA ROM left it.
Bytes rom_member(std::uint16_t segment, const Bytes& rom, const std::string& name = "old.rom")
{
    MemberSpec fields;
    fields.segment = segment;
    fields.name = name;
    fields.data = rom;
    return make_member(fields);
}

// The old logo stands first, so removing it must move the 0x4012 member down to 0x10000 without a
// gap before the new logo is appended.
TEST_F(AddComponent, SecondLogoReplacesTheFirstAndGoesLast)
{
    write_image(
        image_with({make_stored_member(0x4000, 0x300, "old.bmp", 1), make_stored_member(0x4012, 0x200, "oem.bin", 2)}));
    write_file(path("new.bin"), pattern_bytes(0x800, 9));
    ProgramResult result = run({"bios.bin", "/logo", "new.bin"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // rfind with position 0 is a test for a prefix: the rest of the line after the file name is
    // left open.
    EXPECT_EQ(result.out.rfind(banner + "Adding new.bin ", 0), 0u) << result.out;
    std::vector<Member> members = chain();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].header.load_segment, 0x4012);
    EXPECT_EQ(members[0].position, 0x10000u);
    EXPECT_EQ(members[1].header.load_segment, 0x4000);
    EXPECT_EQ(members[1].header.name, "new.bin");
    EXPECT_EQ(expand(members[1]), pattern_bytes(0x800, 9));
    EXPECT_TRUE(path_exists(path("bios.rom")));
}

// Slots are the segments from 0x4080 up. The new ROM shares the identifiers 0x3333 and 0x4444 with
// the one at 0x4082, though size and contents differ, so that one goes; the new one then takes the
// first gap, 0x4081, and not the slot just given up.
TEST_F(AddComponent, VgaRomsTakeTheFirstFreeSlotOrReplaceTheSameRom)
{
    Bytes other = make_option_rom(4, 0x1111, 0x2222, 1);
    Bytes same_ids = make_option_rom(4, 0x3333, 0x4444, 2);
    write_image(image_with({rom_member(0x4080, other), rom_member(0x4082, same_ids)}));
    write_file(path("vga.rom"), make_option_rom(8, 0x3333, 0x4444, 3));
    ProgramResult result = run({"bios.bin", "/vga", "vga.rom"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(segments(), (std::vector<std::uint16_t>{0x4080, 0x4081}));

    // These identifiers match no ROM in the image, so nothing is replaced and the next free slot,
    // 0x4082, is taken.
    write_file(path("vga2.rom"), make_option_rom(4, 0x5555, 0x6666, 4));
    run({"bios.bin", "/vga", "vga2.rom"});
    EXPECT_EQ(segments(), (std::vector<std::uint16_t>{0x4080, 0x4081, 0x4082}));
    ProgramResult listing = run({"bios.bin", "/d"});
    EXPECT_NE(listing.out.find("VGA ROM[3]      "), std::string::npos);
}

TEST_F(AddComponent, SeventhVgaRomIsRefusedAndTheImageStaysAsItWas)
{
    std::vector<Bytes> members;
    // Fills 0x4080 to 0x4085. The second identifier differs in each ROM and the new ROM matches
    // none of them, so replacing one cannot make room and a seventh slot would be needed.
    for (std::uint8_t i = 0; i < 6; ++i) {
        members.push_back(rom_member(static_cast<std::uint16_t>(0x4080 + i), make_option_rom(1, 0x1000, i, i)));
    }
    write_image(image_with(members));
    Bytes before = read_file(image_path());
    write_file(path("vga.rom"), make_option_rom(1, 0x2000, 0x7777, 9));
    // With "/err" a failed add also prints the "!!! Combine" line; the repeated ISA add further
    // down runs without it and prints just its caution.
    ProgramResult result = run({"/err", "bios.bin", "/vga", "vga.rom"});
    EXPECT_EQ(result.err, "WARNING : VGA ROM Max 6 slots.\n!!! Combine VGA have some error.\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(image_path()), before);
}

TEST_F(AddComponent, RomFileThatIsNoOptionRomEndsTheRun)
{
    write_image(image_with({}));
    Bytes before = read_file(image_path());
    Bytes swapped = make_option_rom(2);
    // An option ROM begins with the bytes 0x55 0xAA; in the wrong order the file no longer counts
    // as one.
    std::swap(swapped[0], swapped[1]);
    write_file(path("bad.rom"), swapped);
    ProgramResult result = run({"/err", "bios.bin", "/pci", "bad.rom", "/d"});
    EXPECT_EQ(result.err, "CAUTION: bad.rom file is not BIOS ROM\n!!! Combine PCI have some error.\n");
    // The "/d" after the failed add must not be carried out, so no listing may appear in the
    // output.
    EXPECT_EQ(result.out.find("BIOS component"), std::string::npos);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(image_path()), before);
}

TEST_F(AddComponent, IsaRomWithAddressCarriesItOutsideItsChecksum)
{
    write_image(image_with({}));
    Bytes rom = make_option_rom(4, 0x1234, 0x5678, 5);
    write_file(path("isa.rom"), rom);
    ProgramResult result = run({"bios.bin", "/isa", "isa.rom", "C800:0"});
    EXPECT_EQ(result.exit_status, 0);
    std::vector<Member> members = chain();
    ASSERT_EQ(members.size(), 1u);
    const MemberHeader& header = members[0].header;
    EXPECT_EQ(header.load_segment, 0x40A0);
    // The segment half of "C800:0" is kept in the load offset field, because the load segment
    // already tells which slot the ROM holds.
    EXPECT_EQ(header.load_offset, 0xC800);
    // The first two bytes, size and sum, are not counted in header_size, so the copy needs two
    // bytes more and the sum is taken from byte 2 on.
    Bytes bytes(header.bytes.begin(), header.bytes.begin() + header.header_size + 2);
    EXPECT_NE(header_checksum(bytes.data() + 2, header.header_size), header.header_sum);
    // The stored sum matches once the address is replaced by 0, which shows that it was computed
    // without the address.
    write_le16(bytes.data() + member_field::load_offset, 0);
    EXPECT_EQ(header_checksum(bytes.data() + 2, header.header_size), header.header_sum);
    EXPECT_EQ(expand(members[0]), rom);

    // The same ROM again is refused; without an address an ISA ROM goes to the second half.
    ProgramResult again = run({"bios.bin", "/isa", "isa.rom"});
    EXPECT_EQ(again.err, "CAUTION : This [isa.rom] ISA ROM Exist\n");
    write_file(path("isa2.rom"), make_option_rom(2, 0x1, 0x2, 6));
    run({"bios.bin", "/isa", "isa2.rom", "/d"});
    // 0x40A1 was free as well, so 0x40A4 shows that the second half is chosen and not simply the
    // next slot.
    EXPECT_EQ(segments(), (std::vector<std::uint16_t>{0x40A0, 0x40A4}));
}

// An input that is already a member is taken over without being packed again. A logo keeps the
// segment from its own header, while a PCI ROM has its segment replaced by that of a slot.
TEST_F(AddComponent, MemberRomFilesKeepOrGetTheirLoadAddress)
{
    write_image(image_with({}));
    Bytes logo = make_stored_member(0x4321, 0x100, "logo.lzh", 4);
    logo.pop_back();  // no end byte: 0xFF is written in its place
    write_file(path("logo.lzh"), logo);
    ProgramResult result = run({"bios.bin", "/logo", "logo.lzh"});
    EXPECT_EQ(result.out, banner + "Combine logo.lzh file to bios.bin...\n");
    std::vector<Member> members = chain();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].header.load_segment, 0x4321);
    // A stored member is written without its end byte; the next member begins one byte later.
    EXPECT_EQ(read_file(image_path())[members[0].position + members[0].span - 1], 0xFF);

    write_file(path("pci.lzh"), rom_member(0x1234, make_option_rom(2), "pci.rom"));
    run({"bios.bin", "/pci", "pci.lzh"});
    members = chain();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].position, members[0].position + members[0].span);
    EXPECT_EQ(members[1].header.load_segment, 0x4086);
    // The segment changed from 0x1234 to 0x4086, so the header sum has to be made anew or it would
    // no longer match.
    EXPECT_EQ(header_checksum(members[1].header.bytes.data() + 2, members[1].header.header_size),
              members[1].header.header_sum);
}

TEST_F(AddComponent, MemberThatDoesNotFitIsRefusedWithTheExcess)
{
    // The area ends at 0x11000; a stored member of 0x1000 bytes at 0x10000 ends past it.
    write_image(image_with({}, 0x1000));
    Bytes before = read_file(image_path());
    Bytes member = make_stored_member(0x4012, 0x1000, "big.bin", 3);
    write_file(path("big.lzh"), member);
    // With "/err" the failed run ends without the checksum fix-ups, so every byte stays.
    ProgramResult result = run({"/err", "bios.bin", "/oem0", "big.lzh"});
    // The end byte is not counted. The area offers 0x1000 bytes, so the reported excess is
    // stored_length - 0x1000, printed with at least four hex digits.
    std::uint32_t stored_length = static_cast<std::uint32_t>(member.size()) - 1;
    char expected[96];
    std::snprintf(expected, sizeof expected, "bios.bin have not enough space for adding ROM. (Over %04Xh bytes)\n",
                  static_cast<unsigned>(0x10000 + stored_length - 0x11000));
    EXPECT_EQ(result.err, std::string(expected) + "!!! Combine OEM0 have some error.\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(image_path()), before);
}

// A default member file is copied as it is, so its header's size is all there is to go by: one
// that claims nearly 4 GiB is refused for want of room before a byte of it is made. The program
// runs with 512 MiB of address space where it can (a build without the address sanitizer, on
// this host), which it would exceed if it made the member first.
TEST_F(AddComponent, DefaultMemberFileClaimingGigabytesIsRefusedBeforeItIsMade)
{
    write_image(image_with({}));
    Bytes before = read_file(image_path());
    std::filesystem::create_directory(path("eprom"));
    Bytes member = make_stored_member(0x4004, 0x40, "vsa66.bin", 5);
    // Just the claim grows; the data behind the header stays at 0x40 bytes.
    write_le32(member.data() + member_field::original_size, 0xFFFFFF00u);
    write_file(path("eprom/vsa66.bin"), member);
    RunOptions options;
    options.working_directory = dir;
    options.environment = {"QUILX_EPROM_DIR=" + path("eprom")};
    std::vector<std::string> line = {"/err", "bios.bin", "/vsa"};
    std::string program = QUILX_BINARY;
#if !defined(__SANITIZE_ADDRESS__)
    // prlimit is a Linux tool, so a Windows build of the program runs without the limit.
    if (!program.ends_with(".exe")) {
        // The limit is 512 * 1024 * 1024 bytes. The program's name has to come directly after it,
        // ahead of the program's own arguments, because prlimit starts what follows its options.
        line.insert(line.begin(), {"--as=536870912", program});
        program = "/usr/bin/prlimit";
    }
#endif
    ProgramResult result = run_program(program, line, options);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_EQ(result.err.rfind("bios.bin have not enough space for adding ROM. (Over ", 0), 0u) << result.err;
    EXPECT_EQ(read_file(image_path()), before);
}

TEST_F(AddComponent, ExecutablePayloadIsCompressedUnderTheFileName)
{
    write_image(image_with({}));
    Bytes exe = pattern_bytes(0x900, 8);
    exe[0] = 'M';
    exe[1] = 'Z';
    // The word at offset 8 of an MZ file is the header size in units of 16 bytes: 0x20 * 16 =
    // 0x200, so the payload is the 0x700 bytes from there to the end.
    write_le16(exe.data() + 8, 0x0020);
    write_file(path("oem.exe"), exe);
    ProgramResult result = run({"bios.bin", "/oem1", "oem.exe"});
    EXPECT_EQ(result.exit_status, 0);
    std::vector<Member> members = chain();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].header.name, "oem.exe");
    EXPECT_EQ(expand(members[0]), Bytes(exe.begin() + 0x200, exe.end()));
    // The input file must survive the run unchanged, and the temporary files must be gone.
    EXPECT_EQ(read_file(path("oem.exe")), exe);
    EXPECT_FALSE(path_exists(path("FILE_TEM.STV")));
    EXPECT_FALSE(path_exists(path("FILE_BUF.STV")));
}

TEST_F(AddComponent, DefaultInputsAreFoundOrReported)
{
    write_image(image_with({}));
    Bytes before = read_file(image_path());
    // This is a valid member with the segment of the ACPI table, so if the run took it for its
    // input, the image would change and the comparison below would fail.
    write_file(path("bios.rom"), make_stored_member(0x4003, 0x40));  // left by an earlier run
    ProgramResult acpi = run({"/err", "bios.bin", "/acpi"});
    EXPECT_EQ(acpi.err, "Can't open ACPITBL.BIN\nNot found ACPITBL.BIN file !!!\n!!! Combine ACPI have some error.\n");
    ProgramResult cpucode = run({"bios.bin", "/cpucode"});
    // Here the message goes to standard output, and standard error gets no more than a line break.
    EXPECT_EQ(cpucode.out, banner + "CPUCODE.EXE file open error !!!\n");
    EXPECT_EQ(cpucode.err, "\n");
    EXPECT_EQ(read_file(image_path()), before);

    Bytes exe(0x20, 0);
    exe[0] = 'M';
    exe[1] = 'Z';
    write_le16(exe.data() + 8, 2);  // the payload starts at 0x20
    Bytes payload = pattern_bytes(3000, 2);
    exe.insert(exe.end(), payload.begin(), payload.end());
    write_file(path("ACPITBL.EXE"), exe);
    Bytes dsdt = pattern_bytes(500, 3);
    write_file(path("DSDT.AML"), dsdt);
    ProgramResult acpitbl = run({"bios.bin", "/acpitbl"});
    EXPECT_EQ(acpitbl.exit_status, 0);
    EXPECT_NE(acpitbl.out.find("Combine ACPITBL.BIN file to bios.bin...\n"), std::string::npos) << acpitbl.out;
    // The payload of the EXE file and DSDT.AML are joined in that order, 3000 + 500 bytes. The
    // result stays on disk as ACPITBL.BIN and is also what the member holds.
    Bytes table = payload;
    table.insert(table.end(), dsdt.begin(), dsdt.end());
    EXPECT_EQ(read_file(path("ACPITBL.BIN")), table);
    std::vector<Member> members = chain();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].header.load_segment, 0x4003);
    EXPECT_EQ(expand(members[0]), table);
}

// Both options act in one run, so the second add must work on the chain as the first one left it,
// and must not reuse the first one's segment.
TEST_F(AddComponent, TwoAddsOnOneLineEachGetTheirOwnAddress)
{
    write_image(image_with({}));
    write_file(path("a.bin"), pattern_bytes(0x300, 1));
    write_file(path("b.bin"), pattern_bytes(0x300, 2));
    ProgramResult result = run({"bios.bin", "/fnt2", "a.bin", "/group7", "b.bin"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(segments(), (std::vector<std::uint16_t>{0x400A, 0x4030}));
}

}  // namespace

namespace {

// The folder that stands for "i:\eprom" in the default input names is named by QUILX_EPROM_DIR;
// unset, the name is used as it is (and found on no Linux system). The messages keep the name.
TEST_F(AddComponent, EpromFolderComesFromTheEnvironment)
{
    write_image(image_with({}));
    std::filesystem::create_directory(path("eprom"));
    Bytes logo = make_stored_member(0x4000, 0x300, "D4LOGO.BMP", 4);
    write_file(path("eprom/D4LOGO.BMP"), logo);
    // The run goes through run_program and not the fixture's run(), because the environment has to
    // be set in the options.
    RunOptions options;
    options.working_directory = dir;
    ProgramResult unset = run_program(QUILX_BINARY, {"bios.bin", "/logo"}, options);
    EXPECT_EQ(unset.err, "Not found i:\\eprom\\D4LOGO.BMP file !!!\n");
    EXPECT_EQ(segments(), std::vector<std::uint16_t>{});

    // The folder is accepted with and without a slash at its end.
    for (const std::string& folder : {path("eprom"), path("eprom") + "/"}) {
        SCOPED_TRACE(folder);
        // Each pass starts from an empty chain; otherwise the logo of the first pass would still
        // be there and could hide a failure of the second.
        write_image(image_with({}));
        options.environment = {"QUILX_EPROM_DIR=" + folder};
        ProgramResult found = run_program(QUILX_BINARY, {"bios.bin", "/logo"}, options);
        EXPECT_EQ(found.exit_status, 0) << found.err;
        EXPECT_EQ(found.out, banner + "Combine i:\\eprom\\D4LOGO.BMP file to bios.bin...\n");
        EXPECT_EQ(segments(), std::vector<std::uint16_t>{0x4000});
    }
}

// Why an add refused, as the value beside its DOS words: each refusal in an image that leaves
// no other reason for it (the ISA ROM whose sum is not 0 goes into an image without ISA ROMs).
TEST(AddReason, EachRefusalCarriesItsOwnReason)
{
    Bytes isa_rom = make_option_rom(2);
    Bytes bad_sum = isa_rom;
    bad_sum[0x40] ^= 1;
    Bytes not_rom = make_option_rom(2);
    std::swap(not_rom[0], not_rom[1]);
    Bytes deep_bmp = make_bmp(patterned_picture(8, 8, 8, 4));
    deep_bmp[28] = 24;  // bits per pixel
    Bytes empty_bmp = make_bmp(patterned_picture(8, 8, 8, 4));
    write_le16(empty_bmp.data() + 18, 0);  // width
    Bytes damaged_member = make_stored_member(0x4012, 0x100, "oem.bin", 3);
    damaged_member[member_field::header_sum] ^= 1;
    std::vector<Bytes> full_vga;
    for (std::uint8_t i = 0; i < 6; ++i) {
        full_vga.push_back(rom_member(static_cast<std::uint16_t>(0x4080 + i), make_option_rom(1, 0x1000, i, i)));
    }
    struct Case {
        const char* name;
        Bytes image;
        OptionCode code;
        std::uint16_t segment;
        Bytes rom_file;
        Reason reason;
    };
    const std::vector<Case> cases = {
        {"a sound add", image_with({}), option::pci, 0x4086, make_option_rom(2), Reason::none},
        {"no option ROM", image_with({}), option::pci, 0x4086, not_rom, Reason::not_option_rom},
        {"an ISA sum that is not 0", image_with({}), option::isa, 0x40A4, bad_sum, Reason::isa_sum_not_zero},
        {"the same ISA ROM", image_with({rom_member(0x40A4, isa_rom)}), option::isa, 0x40A4, isa_rom,
         Reason::same_rom_present},
        {"every VGA slot taken", image_with(full_vga), option::vga, 0x4080, make_option_rom(1, 0x2000, 7, 9),
         Reason::no_free_slot},
        {"no room", image_with({}, 0x1000), option::other, 0x4012, make_stored_member(0x4012, 0x1000, "big.bin", 3),
         Reason::no_room},
        {"a damaged member file", image_with({}), option::other, 0x4012, damaged_member, Reason::member_file_damaged},
        {"a picture of 24 bits per pixel", image_with({}), option::logo, 0x4000, deep_bmp, Reason::picture_colours},
        {"a picture without width", image_with({}), option::logo, 0x4000, empty_bmp, Reason::picture_size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = c.image;
        ImageLayout layout;
        ASSERT_EQ(find_image_layout(image, layout), LayoutStatus::found);
        OccupiedSlots occupied{};
        ImageEdit edit{image, layout, occupied};
        AddRequest request;
        request.option_code = c.code;
        request.target_segment = c.segment;
        request.rom_file_name = "new.rom";
        request.input_file_name = "bios.bin";
        request.load_address_text = "4012:0";
        OptionOutcome outcome = add_component(request, c.rom_file, edit, {});
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_EQ(has_failed(outcome.said) || outcome.said.ending == Ending::stop, c.reason != Reason::none);
        EXPECT_EQ(outcome.image_changed, c.reason == Reason::none);
    }
}

TEST(ReleaseReason, AMissingKindIsNotFound)
{
    Bytes image = image_with({make_stored_member(0x4012, 0x100, "oem.bin", 3)});
    ImageLayout layout;
    ASSERT_EQ(find_image_layout(image, layout), LayoutStatus::found);
    OccupiedSlots occupied{};
    ImageEdit edit{image, layout, occupied};
    for (OptionCode code : {option::logo, option::isa}) {
        ReleaseRequest request;
        request.option_code = code;
        request.target_segment = 0x4000;
        EXPECT_EQ(release_or_extract(request, edit, {}).reason, Reason::not_found);
    }
    ReleaseRequest oem;
    oem.option_code = option::other;
    oem.target_segment = 0x4012;
    OptionOutcome released = release_or_extract(oem, edit, {});
    EXPECT_EQ(released.reason, Reason::none);
    EXPECT_TRUE(released.image_changed);
}

}  // namespace
