#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "image/checksums.h"
#include "image/layout.h"
#include "lzh/member_header.h"
#include "operations/release_extract.h"
#include "platform/byte_order.h"
#include "platform/files.h"
#include "support/chain_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

const std::string banner = "QUILX V2.07  BIOS image component tool\n";

// 128 KiB, components from 0x10000 to 0x1A000; the checksum block at 0x1B000 lies above the
// area and its 8-bit range ends below the 16-bit word at 0x1E054.
constexpr std::uint32_t area_start = 0x10000;
// This and checksum_block name the same place: 0x10000, where the last 64 KiB of the 128 KiB image
// start, plus 0xB000 is 0x1B000. Changing one without the other makes the checksum test read the
// wrong bytes.
constexpr std::uint16_t checksum_word = 0xB000;
constexpr std::uint32_t checksum_block = 0x1B000;

// A component before it is packed. The same value builds the image and serves as the expected
// content of an extracted file.
struct Member {
    std::uint16_t segment;
    std::string name;
    Bytes data;
};

Member member(std::uint16_t segment, const std::string& name, std::uint8_t seed)
{
    // Length and content both follow from the seed: seed 1 gives 0x341 bytes and seed 7 gives
    // 0x4C7. Members with different seeds therefore differ in size, and a release that removes the
    // wrong one cannot match the expected image.
    return {segment, name, pattern_bytes(0x300 + seed * 0x41u, seed)};
}

struct ReleaseExtract : ScratchDirectory {
    std::string image_path() const { return path("image.bin"); }

    // The image with its checksums fixed, as a run that changed it leaves it.
    Bytes fixed(const Bytes& image)
    {
        ImageLayout layout;
        // An ASSERT macro returns without a value and would not compile in a function that returns
        // Bytes, so a layout that is not found is recorded here and the test goes on.
        EXPECT_EQ(find_image_layout(image, layout), LayoutStatus::found);
        Bytes result = image;
        fix_image_checksums(result, layout);
        return result;
    }

    // The chain from area_start, checksums fixed: the image before a run and the one expected
    // after it.
    Bytes image_of(const std::vector<Bytes>& members)
    {
        Bytes image = small_image(checksum_word);
        std::uint32_t position = area_start;
        for (const Bytes& m : members) {
            // put_member returns the position behind the member it wrote, so the chain has no
            // gaps. A release has to close its gap to the same packing, or the byte comparison
            // fails.
            position = put_member(image, position, m);
        }
        return fixed(image);
    }

    // Packs plain members, then hands them to the overload above. An empty pair of braces would
    // fit both overloads, so a test that wants an empty chain has to spell out the vector type.
    Bytes image_of(const std::vector<Member>& members)
    {
        std::vector<Bytes> bytes;
        for (const Member& m : members) {
            bytes.push_back(make_checked_member(m.segment, m.data, m.name));
        }
        return image_of(bytes);
    }

    // The default input is empty, so a prompt that a test did not expect meets the end of input
    // instead of waiting for a key.
    ProgramResult run(const std::vector<std::string>& arguments, const std::string& input = {})
    {
        return run_quilx(dir, arguments, input);
    }

    // Only the image and what the test put there remain: no work files.
    void expect_no_work_files()
    {
        // FILE_BUF.BIN takes the copy of the packed member and original.tmp its expansion, which
        // is then renamed to the chosen name. A successful extraction leaves neither behind.
        EXPECT_FALSE(path_exists(path("FILE_BUF.BIN")));
        EXPECT_FALSE(path_exists(path("original.tmp")));
        EXPECT_FALSE(path_exists(path("bios.rom")));
    }
};

// ---- The slot kinds: listing, choice, and the member acted on ----

struct SlotCase {
    const char* name;
    std::vector<Member> members;
    std::vector<std::string> arguments;
    // Typed answers, each with its line feed; empty where the tool must not ask.
    std::string input;
    std::string output;                  // after the banner
    // The members that must still be in the image afterwards, in chain order. A case that releases
    // nothing lists all of its indexes.
    std::vector<std::size_t> remaining;  // indexes into members
};

// The segment decides the kind and the slot character. VGA counts from 0x4080 as slot 1, so 0x4082
// is slot 3; PCI counts from 0x4086 as A, so 0x4088 is C; for ISA, 0x40A1 is B and 0x40A5 is 2.
const Member vga1 = member(0x4080, "vga1.rom", 1);
const Member vga3 = member(0x4082, "vga3.rom", 2);
const Member pci_a = member(0x4086, "pcia.rom", 3);
const Member pci_c = member(0x4088, "pcic.rom", 4);
const Member isa_b = member(0x40A1, "isab.rom", 5);
const Member isa_2 = member(0x40A5, "isa2.rom", 6);
const Member logo = member(0x4000, "logo.bmp", 7);

// The prompt ends without a line feed, and typed input is not echoed when it is redirected, so the
// next message follows the colon on the same line.
const std::string two_vga_listing = "VGA ROM - - - [1] : vga1.rom\nVGA ROM - - - [3] : vga3.rom\nEnter a choice:";
const std::string two_pci_listing = "PCI driver - - - [A] : pcia.rom\nPCI driver - - - [C] : pcic.rom\nEnter a choice:";
const std::string two_isa_listing = "ISA ROM - - - [B] : isab.rom\nISA ROM - - - [2] : isa2.rom\nEnter a choice:";

// The table copies the members and listing strings above when it is initialised, so it has to stay
// below them. An answer that names a valid but empty slot, such as 2 with VGA slots 1 and 3
// filled, is a normal "not found": nothing changes and the exit status is 0. A single member of
// the kind is listed and taken without a question.
const SlotCase slot_cases[] = {
    {"VgaAnswerNamingAnEmptySlot",
     {logo, vga1, vga3},
     {"/vga", "release"},
     "2\n",
     two_vga_listing + "Can't found [VGA] ROM...\n",
     {0, 1, 2}},
    {"VgaAnswerThree",
     {logo, vga1, vga3},
     {"/vga", "release"},
     "3\n",
     two_vga_listing + "[VGA-3] ROM is release\n",
     {0, 1}},
    {"VgaAnswerOne",
     {vga1, vga3, logo},
     {"/vga", "release"},
     "1\n",
     two_vga_listing + "[VGA-1] ROM is release\n",
     {1, 2}},
    {"SinglePciDriverWithoutPrompt",
     {logo, pci_c, vga1},
     {"/pci", "release"},
     "",
     "PCI driver - - - [C] : pcic.rom\n[PCI-C] ROM is release\n",
     {0, 2}},
    {"NcrIsAPciDriver",
     {logo, pci_c},
     {"/ncr", "release"},
     "",
     "PCI driver - - - [C] : pcic.rom\n[PCI-C] ROM is release\n",
     {0}},
    {"PciAnswerUpperCase",
     {pci_a, pci_c},
     {"/pci", "release"},
     "C\n",
     two_pci_listing + "[PCI-C] ROM is release\n",
     {0}},
    {"PciAnswerLowerCase",
     {pci_a, pci_c},
     {"/pci", "release"},
     "c\n",
     two_pci_listing + "[PCI-C] ROM is release\n",
     {0}},
    {"PciAnswerLowerCaseA",
     {pci_a, pci_c},
     {"/pci", "release"},
     "a\n",
     two_pci_listing + "[PCI-A] ROM is release\n",
     {1}},
    {"IsaAnswerFive",
     {isa_b, isa_2},
     {"/isa", "release"},
     "5\n",
     two_isa_listing + "Can't found [ISA] ROM...\n",
     {0, 1}},
    {"IsaAnswerSix",
     {isa_b, isa_2},
     {"/isa", "release"},
     "6\n",
     two_isa_listing + "Can't found [ISA] ROM...\n",
     {0, 1}},
    {"IsaAnswerDigit", {isa_b, isa_2}, {"/isa", "release"}, "2\n", two_isa_listing + "[ISA-2] ROM is release\n", {0}},
    {"IsaAnswerLetter", {isa_b, isa_2}, {"/isa", "release"}, "b\n", two_isa_listing + "[ISA-B] ROM is release\n", {1}},
    {"NoMemberOfTheKind", {logo, pci_c}, {"/vga", "release"}, "", "Can't found [VGA] ROM...\n", {0, 1}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SlotCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SlotCase& c, std::ostream* stream)
{
    *stream << c.name;
}

class SlotChoice : public ReleaseExtract, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotChoice, ListsTheKindAndActsOnTheSlotNamed)
{
    const SlotCase& c = GetParam();
    write_file(image_path(), image_of(c.members));
    std::vector<Member> remaining;
    for (std::size_t i : c.remaining) {
        // Indexing keeps the chain order, which matters because the expected image is compared
        // byte for byte.
        remaining.push_back(c.members[i]);
    }

    std::vector<std::string> arguments{"image.bin"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProgramResult result = run(arguments, c.input);

    EXPECT_EQ(result.out, banner + c.output);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    // The expected image is built from scratch, so this one comparison covers the removal, the
    // moving up of the members behind it, the refilling of the freed space and both checksums.
    EXPECT_TRUE(same_bytes(read_file(image_path()), image_of(remaining)));
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and wants each name
// once, which new entries in slot_cases must respect.
std::string slot_case_name(const ::testing::TestParamInfo<SlotCase>& case_info)
{
    return case_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SlotChoice, ::testing::ValuesIn(slot_cases), slot_case_name);

TEST_F(ReleaseExtract, InvalidChoiceEndsTheRunAndFailsWithErr)
{
    // The logo is here for the second option on the command line: if the run went on after the bad
    // answer, the logo would be released and the image would differ.
    const Bytes image = image_of(std::vector<Member>{vga1, vga3, logo});
    // A letter for VGA, a digit beyond 6, an empty line and the end of input.
    for (const char* answer : {"A\n", "7\n", "0\n", "\n", ""}) {
        SCOPED_TRACE(answer);
        // Written anew for each answer, so that a change made by one run cannot carry over into
        // the next.
        write_file(image_path(), image);
        ProgramResult result = run({"/err", "image.bin", "/vga", "release", "/logo", "release"}, answer);
        // The line feed after the prompt comes from the tool, which closes the open line before
        // the error goes to the other stream.
        EXPECT_EQ(result.out, banner + two_vga_listing + "\n");
        EXPECT_EQ(result.err, "!!! Combine VGA have some error.\n");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_TRUE(same_bytes(read_file(image_path()), image));  // the logo is still there
    }
}

// ---- Kinds without slots ----

TEST_F(ReleaseExtract, OnlyTheFirstMemberOfASegmentIsReleased)
{
    // Both members have segment 0x4000 and another kind lies between them. One release takes the
    // first and must leave the second, even though it matches too.
    Member first_logo = member(0x4000, "first.bmp", 8);
    Member second_logo = member(0x4000, "second.bmp", 9);
    write_file(image_path(), image_of({vga1, first_logo, pci_c, second_logo}));

    ProgramResult result = run({"image.bin", "/logo", "release"});

    EXPECT_EQ(result.out, banner + "[Logo] ROM is release");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(same_bytes(read_file(image_path()), image_of({vga1, pci_c, second_logo})));
}

TEST_F(ReleaseExtract, OnlyTheSegmentIsCompared)
{
    Member other = member(0x4050, "other.bin", 10);
    // The stored offset is 0x1234 while the command line asks for 4050:0. The release must still
    // find the member, since the offset takes no part in the match.
    Bytes with_offset = with_load_offset(make_checked_member(other.segment, other.data, other.name), 0x1234);
    write_file(image_path(), image_of(std::vector<Bytes>{with_offset}));

    ProgramResult result = run({"image.bin", "/other", "4050:0", "release"});

    EXPECT_EQ(result.out, banner + "[Other] ROM is release");
    EXPECT_TRUE(same_bytes(read_file(image_path()), image_of(std::vector<Bytes>{})));
}

TEST_F(ReleaseExtract, NotFoundMessagesNameTheKind)
{
    const Bytes image = image_of({vga1, pci_c});
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
    };
    // The message uses the display name of the kind, which need not be the option's spelling:
    // /acpitbl reports ACPI. A missing member is no failure, so the error stream stays empty and
    // the exit status is 0.
    const Case cases[] = {
        {{"image.bin", "/logo", "release"}, "Can't found [Logo] ROM...\n"},
        {{"image.bin", "/group5", "extract"}, "Can't found [GROUP5] ROM...\n"},
        {{"image.bin", "/isa", "extract"}, "Can't found [ISA] ROM...\n"},
        {{"image.bin", "/acpitbl", "release"}, "Can't found [ACPI] ROM...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        write_file(image_path(), image);
        ProgramResult result = run(c.arguments);
        EXPECT_EQ(result.out, banner + c.output);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(same_bytes(read_file(image_path()), image));
    }
}

TEST_F(ReleaseExtract, ChainEndsAtADamagedHeaderAndAtAreaEnd)
{
    // A VGA header whose span passes the end of the file: the walk ends before it.
    Bytes damaged = make_checked_member(vga1.segment, vga1.data, vga1.name);
    // The walk steps by the packed size, and 0x7FFFFFF0 would carry it almost 2 GiB on, far past
    // the 128 KiB file. The intact logo in front gives the walk one good member to pass first.
    write_le32(damaged.data() + member_field::packed_size, 0x7FFFFFF0);
    Bytes image = image_of(std::vector<Bytes>{make_checked_member(logo.segment, logo.data, logo.name), damaged});
    write_file(image_path(), image);
    ProgramResult result = run({"image.bin", "/vga", "release"});
    EXPECT_EQ(result.out, banner + "Can't found [VGA] ROM...\n");
    EXPECT_TRUE(same_bytes(read_file(image_path()), image));

    // A member that starts at area_end lies outside the area: the walk ends there.
    std::string fill_name = "fill.bin";
    // Header and name take 28 + 8 = 36 bytes, so 0x9FDC bytes of data make the member exactly
    // 0xA000 long. From 0x10000 it ends at 0x1A000, the end of the area, and the logo behind it
    // starts just outside.
    Bytes fill = make_checked_member(0x4012, Bytes(0xA000 - (fill_name.size() + 28), 0x5A), fill_name);
    image = image_of(std::vector<Bytes>{fill, make_checked_member(logo.segment, logo.data, logo.name)});
    write_file(image_path(), image);
    result = run({"image.bin", "/logo", "release"});
    EXPECT_EQ(result.out, banner + "Can't found [Logo] ROM...\n");
    EXPECT_TRUE(same_bytes(read_file(image_path()), image));
}

TEST_F(ReleaseExtract, ListingAfterAReleaseShowsTheSameMembersInOrderOneRowFewer)
{
    Member oem = member(0x4012, "oem0.bin", 11);
    write_file(image_path(), image_of({vga1, logo, pci_c, oem}));
    auto member_rows = [&] {
        // The rows of the listing without their numbers.
        std::vector<std::string> rows;
        std::string text = run({"image.bin", "/d"}).out;
        std::size_t start = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            std::string line = text.substr(start, end - start);
            // A row has the last digit of its number at index 2 and a full stop at index 3; the
            // text starts at index 5. Cutting the number off lets rows be compared after a release
            // has renumbered them.
            bool row = line.size() > 5 && line[2] >= '0' && line[2] <= '9' && line[3] == '.';
            // The System BIOS row is no member of the chain built here and would upset the count
            // of four.
            if (row && line.compare(5, 11, "System BIOS") != 0) {
                rows.push_back(line.substr(5));
            }
            start = end + 1;
        }
        return rows;
    };
    std::vector<std::string> before = member_rows();
    // This has to stop the test on failure, because before is indexed up to 3 further down.
    ASSERT_EQ(before.size(), 4u);

    ASSERT_EQ(run({"image.bin", "/logo", "release"}).out, banner + "[Logo] ROM is release");

    std::vector<std::string> after = member_rows();
    EXPECT_EQ(after, (std::vector<std::string>{before[0], before[2], before[3]}));
    // Reads the chain straight from the image file, so the order is also checked without relying
    // on the tool's own listing.
    EXPECT_EQ(chain_segments(image_path()), (std::vector<std::uint16_t>{0x4080, 0x4088, 0x4012}));

    // The checksums hold after the release.
    Bytes image = read_file(image_path());
    unsigned byte_sum = 0;
    // The 8-bit sum covers everything below 0x1BFFE and is stored in that byte.
    for (std::uint32_t i = 0; i < checksum_block + 0xFFE; ++i) {
        byte_sum += image[i];
    }
    EXPECT_EQ(image[checksum_block + 0xFFE], byte_sum & 0xFF);
    unsigned word_sum = 0;
    // The 16-bit sum runs over the whole file, the 8-bit checksum included, and must come to zero
    // modulo 0x10000. A fix therefore has to set the byte first and the word after it.
    for (std::uint32_t i = 0; i < image.size(); i += 2) {
        word_sum += read_le16(image.data() + i);
    }
    EXPECT_EQ(word_sum & 0xFFFF, 0u);
}

// ---- Extract ----

TEST_F(ReleaseExtract, EmptyNameUsesTheStoredNameAndReplacesAnExistingFile)
{
    const Bytes image = image_of({vga1, logo});
    write_file(image_path(), image);
    // Ten bytes that differ from the logo in length and content, so a file left in place or only
    // partly overwritten would be noticed.
    write_file(path("logo.bmp"), Bytes(10, 0x11));

    ProgramResult result = run({"image.bin", "/logo", "extract"}, "\n");

    EXPECT_EQ(result.out, banner + "Enter an extract file Name :(logo.bmp) [Logo] ROM is extracted to logo.bmp");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(path("logo.bmp")), logo.data);
    EXPECT_TRUE(same_bytes(read_file(image_path()), image));
    expect_no_work_files();
}

TEST_F(ReleaseExtract, TypedNameIsUsedAsTypedWhateverItsLength)
{
    const Bytes image = image_of({vga1, vga3});
    write_file(image_path(), image);
    std::filesystem::create_directory(path("sub"));
    const std::string long_name = "sub/" + std::string(60, 'n') + ".rom";

    // The answers are read in the order of the questions: first the slot, then the file name.
    ProgramResult result = run({"image.bin", "/vga", "extract"}, "3\n" + long_name + "\n");

    // Prompt and message share the 80-column line: it wraps after the 80th character.
    std::string line = "Enter a choice:Enter an extract file Name :(vga3.rom) [VGA-3] ROM is extracted to " + long_name;
    EXPECT_EQ(result.out, banner + "VGA ROM - - - [1] : vga1.rom\nVGA ROM - - - [3] : vga3.rom\n" + line.substr(0, 80) +
                              "\n" + line.substr(80) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path(long_name)), vga3.data);
    EXPECT_TRUE(same_bytes(read_file(image_path()), image));
    expect_no_work_files();
}

// A compressible option ROM, so that the member is "-lh5-".
Bytes compressible_rom()
{
    Bytes rom(0x2000);
    const std::string text = "An option ROM with a little text that repeats. ";
    for (std::size_t i = 0; i < rom.size(); ++i) {
        // The added i / 997 shifts the text by one every 997 bytes, up to 8 at the end, so the
        // data repeats enough to compress without being one endless copy.
        rom[i] = static_cast<std::uint8_t>(text[i % text.size()] + (i / 997));
    }
    // An option ROM starts with 55 AA and its length in 512-byte blocks: 0x10 blocks are 0x2000
    // bytes, the size of the vector.
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = 0x10;
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < rom.size(); ++i) {
        sum += rom[i];
    }
    // Makes all bytes add up to zero modulo 256, as an option ROM must. If the sum is already
    // zero, 0x100 is cut to 0 by the cast.
    rom.back() = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    return rom;
}

TEST_F(ReleaseExtract, IsaRomAddedWithAnAddressExtractsToItsOriginalBytes)
{
    const Bytes rom = compressible_rom();
    Bytes packed = pack_member(dir, "isa.rom", rom, "40A0:0");
    ASSERT_FALSE(packed.empty());
    // The method name stands at bytes 2 to 6 of the member header. Without this check a member
    // stored uncompressed would let the test pass without any expansion.
    ASSERT_EQ(std::string(packed.begin() + 2, packed.begin() + 7), "-lh5-");
    // The input file bears the very name the extraction will use. Left in place, it would satisfy
    // the content check even if the tool wrote nothing.
    std::filesystem::remove(path("isa.rom"));
    std::filesystem::remove(path("isa.rom.member"));
    // As the add stores it: header sum taken with load_offset 0, then the address set.
    const Bytes image = image_of(std::vector<Bytes>{with_load_offset(packed, 0xC800)});
    write_file(image_path(), image);

    ProgramResult result = run({"image.bin", "/isa", "extract"}, "\n");

    EXPECT_EQ(result.out, banner +
                              "ISA ROM - - - [A] : isa.rom\n"
                              "Enter an extract file Name :(isa.rom) [ISA-A] ROM is extracted to isa.rom\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(path("isa.rom")), rom);
    EXPECT_TRUE(same_bytes(read_file(image_path()), image));
    expect_no_work_files();
}

TEST_F(ReleaseExtract, StoredNameNeverLeadsOutOfTheCurrentDirectory)
{
    struct Case {
        std::string stored;
        std::string written;  // empty: refused
    };
    // Both kinds of slash separate components, and the part behind the last one is used. Where
    // that part is empty, "." or "..", no file is written and the option fails.
    const Case cases[] = {
        {"../evil", "evil"}, {"dir/x", "x"}, {"a\\b", "b"}, {"/etc/y", "y"},
        {"..", ""},          {".", ""},      {"", ""},      {"d/..", ""},
    };
    // The tool runs one level below the scratch directory, so that "../evil", if followed, would
    // land where the test can look for it.
    std::filesystem::create_directory(path("work"));
    std::string work = path("work");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Member stored = member(0x4000, c.stored, 12);
        const Bytes image = image_of({stored});
        write_file(work + "/image.bin", image);

        ProgramResult result = run_quilx(work, {"/err", "image.bin", "/logo", "extract"}, "\n");

        std::string prompt = "Enter an extract file Name :(" + c.stored + ") ";
        if (c.written.empty()) {
            EXPECT_EQ(result.out, banner + prompt + "\n");
            EXPECT_EQ(result.err, "Can't extract: the stored name \"" + c.stored +
                                      "\" is no usable file name\n!!! Combine Logo have some error.\n");
            EXPECT_EQ(result.exit_status, 1);
        } else {
            EXPECT_EQ(result.out, banner + prompt + "[Logo] ROM is extracted to " + c.written);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(read_file(work + "/" + c.written), stored.data);
        }
        // Nothing but the image and the one extracted file, and nothing outside the directory.
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(work)) {
            files.push_back(entry.path().filename().string());
        }
        // A directory is iterated in no particular order, so both lists are sorted before they are
        // compared.
        std::sort(files.begin(), files.end());
        std::vector<std::string> expected_files{"image.bin"};
        if (!c.written.empty()) {
            expected_files.push_back(c.written);
            std::sort(expected_files.begin(), expected_files.end());
            // The next case must start with the image alone. The list of files has been taken by
            // now, so the removal does not affect the comparison below.
            std::filesystem::remove(work + "/" + c.written);
        }
        EXPECT_EQ(files, expected_files);
        EXPECT_FALSE(path_exists(path("evil")));
        EXPECT_TRUE(same_bytes(read_file(work + "/image.bin"), image));
    }
}

TEST_F(ReleaseExtract, MemberCopyAndExpansionAreKeptInMemory)
{
    // A FILE_BUF.BIN and an original.tmp of the user's are not touched by an extract that succeeds.
    const Bytes image = image_of({logo});
    write_file(image_path(), image);
    std::filesystem::create_directory(path("FILE_BUF.BIN"));
    write_file(path("original.tmp"), Bytes{1, 2, 3});

    ProgramResult result = run({"/err", "image.bin", "/logo", "extract"}, "out.bmp\n");

    EXPECT_EQ(result.out, banner + "Enter an extract file Name :(logo.bmp) [Logo] ROM is extracted to out.bmp");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(path("out.bmp")), logo.data);
    EXPECT_TRUE(std::filesystem::is_directory(path("FILE_BUF.BIN")));
    EXPECT_EQ(read_file(path("original.tmp")), (Bytes{1, 2, 3}));
    EXPECT_TRUE(same_bytes(read_file(image_path()), image));
}

TEST_F(ReleaseExtract, RenameThatFailsIsReportedAndKeepsTheExpansion)
{
    const Bytes image = image_of({logo});
    write_file(image_path(), image);

    ProgramResult result = run({"/err", "image.bin", "/logo", "extract"}, "no_such_dir/out.bmp\n");

    EXPECT_EQ(result.out, banner + "Enter an extract file Name :(logo.bmp) \n");
    EXPECT_EQ(result.err, "Can't rename original.tmp to no_such_dir/out.bmp\n!!! Combine Logo have some error.\n");
    EXPECT_EQ(result.exit_status, 1);
    // The member has already been expanded when the rename fails, so its data stays available
    // under the temporary name, while the packed copy is removed.
    EXPECT_EQ(read_file(path("original.tmp")), logo.data);
    EXPECT_FALSE(path_exists(path("FILE_BUF.BIN")));
    EXPECT_TRUE(same_bytes(read_file(image_path()), image));
}

TEST_F(ReleaseExtract, MemberOf64KiBAndMoreIsExtractedWhole)
{
    // 1 MiB: components from 0x90000 to 0xFE000.
    Member big = {0x4012, "big.bin", pattern_bytes(0x2345B, 13)};
    // image_of cannot be used here: its area holds 0xA000 bytes, less than this member needs. The
    // chain is laid by hand and the checksums are fixed at the end, once all members are in place.
    Bytes image = large_image(0x100000, 0x80000);
    std::uint32_t behind_logo = put_member(image, 0x90000, make_checked_member(logo.segment, logo.data, logo.name));
    put_member(image, behind_logo, make_checked_member(big.segment, big.data, big.name));
    image = fixed(image);
    write_file(image_path(), image);

    ProgramResult result = run({"image.bin", "/oem0", "extract"}, "big.out\n");

    EXPECT_EQ(result.out, banner + "Enter an extract file Name :(big.bin) [OEM0] ROM is extracted to big.out");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path("big.out")), big.data);
    EXPECT_TRUE(same_bytes(read_file(image_path()), image));
    expect_no_work_files();
}

}  // namespace

namespace {

// A front that answers from a script (as a build from a manifest does): no prompt, no stdin.
struct ScriptedRelease : ReleaseExtract {
    // Taken while the fixture is constructed, before SetUp changes the directory. The working
    // directory belongs to the whole process, so TearDown has to put it back for the tests that
    // follow.
    std::filesystem::path previous = std::filesystem::current_path();
    Bytes image;
    ImageLayout layout;
    OccupiedSlots occupied{};

    void SetUp() override
    {
        ReleaseExtract::SetUp();
        // release_or_extract is called in this process and writes to relative names, so the
        // process itself must stand in the scratch directory, which the base SetUp has to prepare
        // first.
        std::filesystem::current_path(dir);
        image = image_of(std::vector<Member>{logo, vga1, vga3});
        ASSERT_EQ(find_image_layout(image, layout), LayoutStatus::found);
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    OptionOutcome perform(bool extract, const ReleaseAnswers& answers)
    {
        ReleaseRequest request;
        request.option_code = 1;  // "/vga"
        request.target_segment = 0x4080;
        request.extract = extract;
        request.files_in_use = {"image.bin"};
        ImageEdit edit{image, layout, occupied};
        return release_or_extract(request, edit, answers);
    }
};

TEST_F(ScriptedRelease, ChoiceByRowAndNameFromTheScriptAreUsedAsGiven)
{
    std::vector<std::string> offered;
    std::size_t said_before_choice = 0;
    ReleaseAnswers answers;
    answers.choose_slot = [&](const Outcome& said, const SlotFamily&, std::span<const SlotMember> members) {
        said_before_choice = said.messages.size();
        for (const SlotMember& m : members) {
            offered.push_back(std::string(1, m.character) + " " + m.name);
        }
        // The answer is the member's index, neither its row number nor its slot character.
        return std::optional<unsigned>(members[1].index);  // the second row
    };
    answers.extract_name = [](const Outcome&, std::string_view stored) {
        EXPECT_EQ(stored, "vga3.rom");
        return std::string("from-script.bin");
    };

    OptionOutcome extracted = perform(true, answers);

    EXPECT_EQ(offered, (std::vector<std::string>{"1 vga1.rom", "3 vga3.rom"}));
    EXPECT_EQ(said_before_choice, 2u);  // the two listing lines, said before the question
    EXPECT_EQ(extracted.said.ending, Ending::done);
    EXPECT_FALSE(extracted.image_changed);
    EXPECT_EQ(extracted.said.messages.back().text, "[VGA-3] ROM is extracted to from-script.bin\n");
    EXPECT_TRUE(read_file(path("from-script.bin")) == vga3.data);

    // The extraction left both VGA members in place, so the same answers fit again and the release
    // also takes the second row.
    Bytes before = image;
    OptionOutcome released = perform(false, answers);
    EXPECT_EQ(released.said.ending, Ending::done);
    EXPECT_TRUE(released.image_changed);
    EXPECT_FALSE(image == before);
}

TEST_F(ScriptedRelease, NoAnswerFailsStopsAndLeavesTheImage)
{
    Bytes before = image;
    // Two VGA members are present, so a choice is needed. With no callback to make it, the request
    // must fail and stop the run rather than fall back to one of them.
    ReleaseAnswers none;  // a front without answers chooses nothing
    OptionOutcome outcome = perform(false, none);

    EXPECT_EQ(outcome.said.ending, Ending::failed_stop);
    EXPECT_FALSE(outcome.image_changed);
    EXPECT_TRUE(image == before);
}

}  // namespace
