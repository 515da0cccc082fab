// quilx-sample: every size and layout gives an image that quilx lists whole, with checksums that
// hold, an empty boot-block VGA area where "/btvga" can fill one, and the microcode table; the
// tour files are a valid VGA option ROM and a 16-colour BMP that quilx takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

constexpr std::uint32_t kib = 1024;
const std::string boot_block_vga_line = " ****** On Board VGA ROM In BootBlock ******\n";

struct SampleCase {
    std::vector<std::string> options;
    std::uint32_t size;
    bool microcode_member;
    bool boot_block_vga;  // a banked boot block with a VGA area
};

const std::vector<SampleCase>& sample_cases()
{
    static const std::vector<SampleCase> cases = {
        {{}, 512 * kib, true, true},
        {{"--size", "128K"}, 128 * kib, true, false},
        {{"--size", "192k"}, 192 * kib, true, false},
        {{"--size=256K"}, 256 * kib, true, false},
        {{"--size", "320K"}, 320 * kib, true, true},
        {{"--size", "1M"}, 1024 * kib, true, true},
        {{"--size", "768K", "--layout", "large"}, 768 * kib, true, true},
        {{"--layout", "bios-at-zero"}, 128 * kib, true, false},
        {{"--layout", "components-at-zero"}, 256 * kib, true, false},
        {{"--layout", "components-at-zero", "--size", "192K"}, 192 * kib, true, false},
        {{"--layout=classic"}, 128 * kib, false, false},
    };
    return cases;
}

std::string shown(const std::vector<std::string>& options)
{
    std::string text = "quilx-sample";
    for (const std::string& option : options) {
        text += " " + option;
    }
    return text;
}

// The 16-bit checksum as quilx leaves it: the words of the whole image add up to 0.
void expect_word_sum_holds(const Bytes& image)
{
    unsigned word_sum = 0;
    for (std::size_t i = 0; i + 1 < image.size(); i += 2) {
        word_sum += read_le16(image.data() + i);
    }
    EXPECT_EQ(word_sum & 0xFFFFu, 0u);
}

// Both checksums of a new sample: the word sum, and the byte two before the end, which is the
// 8-bit sum of every byte before it as they stood before the 16-bit checksum word (0x1E054 above
// the last 128 KiB, free space in a new sample) took its value.
void expect_sample_checksums_hold(const Bytes& image)
{
    ASSERT_GE(image.size(), 0x20000u);
    expect_word_sum_holds(image);
    std::size_t word = image.size() - 0x20000 + 0x1E054;
    unsigned byte_sum = 0xFF + 0xFF - image[word] - image[word + 1];
    for (std::size_t i = 0; i + 2 < image.size(); ++i) {
        byte_sum += image[i];
    }
    EXPECT_EQ(byte_sum & 0xFFu, image[image.size() - 2]);
}

std::size_t count_matches(const std::string& text, const std::regex& pattern)
{
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                                  std::sregex_iterator()));
}

struct Sample : ScratchDirectory {
    ProgramResult sample(std::vector<std::string> arguments)
    {
        RunOptions options;
        options.working_directory = dir;
        return run_program(QUILX_SAMPLE_BINARY, arguments, options);
    }

    void write_sample(const SampleCase& c, const std::string& name)
    {
        std::vector<std::string> arguments = c.options;
        arguments.push_back(name);
        ProgramResult result = sample(arguments);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        ASSERT_EQ(result.out, "");
        ASSERT_EQ(result.err, "");
    }
};

TEST_F(Sample, EveryLayoutIsListedWholeWithChecksumsThatHold)
{
    for (const SampleCase& c : sample_cases()) {
        SCOPED_TRACE(shown(c.options));
        write_sample(c, "sample.bin");
        Bytes image = read_file(path("sample.bin"));
        EXPECT_EQ(image.size(), c.size);
        expect_sample_checksums_hold(image);

        ProgramResult listed = run_quilx(dir, {"sample.bin", "/d"});
        EXPECT_EQ(listed.exit_status, 0);
        EXPECT_EQ(listed.err, "");
        for (const char* row : {"  0. System BIOS ", "  1. VGA ROM[1] ", "  2. LOGO BitMap ", "  3. OEM0 CODE "}) {
            EXPECT_NE(listed.out.find(row), std::string::npos) << row << "\n" << listed.out;
        }
        EXPECT_EQ(listed.out.find("  4. CPU micro code ") != std::string::npos, c.microcode_member) << listed.out;
        EXPECT_EQ(listed.out.find("  5. "), std::string::npos) << listed.out;
        EXPECT_EQ(listed.out.find(boot_block_vga_line), std::string::npos);
        // One update record from the microcode area, one more from the microcode member.
        std::size_t table = listed.out.find("** Micro Code Information **");
        ASSERT_NE(table, std::string::npos);
        std::size_t records = count_matches(listed.out.substr(table), std::regex("[A-Z0-9]+ +[0-9A-F]{2}   [0-9A-F]{4}"));
        EXPECT_EQ(records, c.microcode_member ? 2u : 1u) << listed.out.substr(table);
        EXPECT_EQ(read_file(path("sample.bin")), image) << "a listing changes nothing";
    }
}

TEST_F(Sample, BtvgaFillsTheBootBlockAreaOfTheLargeLayoutsAndIsRefusedElsewhere)
{
    ASSERT_EQ(sample({"--tour-files", "."}).exit_status, 0);
    for (const SampleCase& c : sample_cases()) {
        SCOPED_TRACE(shown(c.options));
        write_sample(c, "sample.bin");
        Bytes before = read_file(path("sample.bin"));

        ProgramResult placed = run_quilx(dir, {"sample.bin", "/btvga", "vga.rom"});
        EXPECT_EQ(placed.exit_status, 0);
        EXPECT_EQ(placed.err, c.boot_block_vga ? "" : "sample.bin has no boot-block VGA area: nothing is added\n");
        Bytes after = read_file(path("sample.bin"));
        if (c.boot_block_vga) {
            EXPECT_NE(placed.out.find("Adding vga.rom into BootBlock ..... Success\n"), std::string::npos)
                << placed.out;
            EXPECT_NE(after, before);
            expect_word_sum_holds(after);
        } else {
            EXPECT_EQ(placed.out.find("BootBlock"), std::string::npos) << placed.out;
            EXPECT_EQ(after, before);
        }
        ProgramResult listed = run_quilx(dir, {"sample.bin", "/d"});
        EXPECT_EQ(listed.out.find(boot_block_vga_line) != std::string::npos, c.boot_block_vga) << listed.out;
    }
}

TEST_F(Sample, TheTourVgaRomIsAValidOptionRom)
{
    ProgramResult result = sample({"--tour-files", "."});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"code.bin", "isa.rom", "logo.bmp", "microcode.bin",
                                                                "pci.rom", "vga.rom"}));
    Bytes rom = read_file(path("vga.rom"));
    ASSERT_GE(rom.size(), 0x40u);
    EXPECT_EQ(rom[0], 0x55);
    EXPECT_EQ(rom[1], 0xAA);
    EXPECT_EQ(rom.size(), rom[2] * 512u);
    unsigned sum = 0;
    for (std::uint8_t b : rom) {
        sum += b;
    }
    EXPECT_EQ(sum & 0xFFu, 0u);
    std::size_t pcir = read_le16(rom.data() + 0x18);
    ASSERT_LE(pcir + 0x18, rom.size());
    EXPECT_EQ(std::string(rom.begin() + pcir, rom.begin() + pcir + 4), "PCIR");
    EXPECT_EQ(read_le16(rom.data() + pcir + 0x0A), 0x18u);
    EXPECT_EQ(rom[pcir + 0x0F], 0x03) << "class code of a display controller";
    EXPECT_EQ(read_le16(rom.data() + pcir + 0x10), rom[2]) << "image length in the PCI data structure";
}

TEST_F(Sample, TheTourLogoIsASixteenColourBitmap)
{
    ASSERT_EQ(sample({"--tour-files", dir}).exit_status, 0);
    Bytes bmp = read_file(path("logo.bmp"));
    ASSERT_GE(bmp.size(), 54u + 64u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(read_le32(bmp.data() + 2), bmp.size());
    EXPECT_EQ(read_le16(bmp.data() + 28), 4u);
    std::uint32_t width = read_le32(bmp.data() + 18);
    std::uint32_t height = read_le32(bmp.data() + 22);
    std::uint32_t stride = (width * 4 + 31) / 32 * 4;
    EXPECT_EQ(read_le32(bmp.data() + 10) + stride * height, bmp.size());
}

// The files of the common jobs are what their switches take: each add lists its row, and the
// microcode update appended to the member is a record the microcode table names.
TEST_F(Sample, TheCommonJobFilesAddToTheSample)
{
    ASSERT_EQ(sample({"--tour-files", ".", "sample.bin"}).exit_status, 0);
    Bytes member_records = read_file(path("microcode.bin"));
    ASSERT_EQ(member_records.size(), 2048u);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < member_records.size(); i += 4) {
        sum += read_le32(member_records.data() + i);
    }
    EXPECT_EQ(sum, 0u) << "the dwords of a microcode update add up to 0";
    for (const char* rom : {"isa.rom", "pci.rom"}) {
        Bytes bytes = read_file(path(rom));
        ASSERT_GE(bytes.size(), 512u) << rom;
        unsigned rom_sum = 0;
        for (std::uint8_t b : bytes) {
            rom_sum += b;
        }
        EXPECT_EQ(rom_sum & 0xFFu, 0u) << rom;
        EXPECT_EQ(bytes.size(), bytes[2] * 512u) << rom;
    }
    ProgramResult extracted = run_quilx(dir, {"sample.bin", "/cpucode", "extract"}, "cpucode.bin\n");
    ASSERT_EQ(extracted.exit_status, 0) << extracted.err;
    Bytes joined = read_file(path("cpucode.bin"));
    joined.insert(joined.end(), member_records.begin(), member_records.end());
    write_file(path("cpucode-new.bin"), joined);
    ProgramResult added = run_quilx(dir, {"/err", "sample.bin", "/cpucode", "cpucode-new.bin", "/pci", "pci.rom", "/isa",
                                          "isa.rom", "/oem1", "code.bin", "/d"});
    EXPECT_EQ(added.exit_status, 0) << added.out << added.err;
    for (const char* row : {"CPU micro code    01000h", "PCI driver[A]", "ISA ROM[1]", "OEM1 CODE", "2C   06A1"}) {
        EXPECT_NE(added.out.find(row), std::string::npos) << row << "\n" << added.out;
    }
}

TEST_F(Sample, TheTourAddsToTheSample)
{
    ASSERT_EQ(sample({"--tour-files", ".", "sample.bin"}).exit_status, 0);
    ProgramResult added = run_quilx(dir, {"sample.bin", "/vga", "vga.rom", "/logo", "logo.bmp"});
    EXPECT_EQ(added.exit_status, 0);
    EXPECT_NE(added.out.find("Adding vga.rom "), std::string::npos) << added.out;
    EXPECT_NE(added.out.find("Adding logo.bmp "), std::string::npos) << added.out;
    EXPECT_EQ(added.out.find("BMP"), std::string::npos) << "the logo is taken: " << added.out;
    expect_word_sum_holds(read_file(path("sample.bin")));

    ProgramResult listed = run_quilx(dir, {"sample.bin", "/d"});
    EXPECT_EQ(count_matches(listed.out, std::regex("VGA ROM\\[[12]\\] .* vga\\.rom\n")), 2u) << listed.out;
    EXPECT_EQ(count_matches(listed.out, std::regex("LOGO BitMap .* logo\\.bmp\n")), 1u) << listed.out;
}

TEST_F(Sample, AFileThatCannotBeWrittenEndsWithStatusOne)
{
    const std::vector<std::vector<std::string>> lines = {
        {"missing/sample.bin"},
        {"--tour-files", "missing"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(shown(line));
        ProgramResult result = sample(line);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("quilx-sample: can't write missing/", 0), 0u) << result.err;
    }
}

// A whole image named bios.rom begins with a member header in every layout, as a member file
// does; the add's work file takes the place of a member file only, never of such an image.
TEST_F(Sample, AnImageNamedBiosRomIsNeverTheAddsWorkFile)
{
    write_file(path("x.bin"), pattern_bytes(0x300, 4));
    for (const char* layout : {"large", "bios-at-zero", "components-at-zero", "classic"}) {
        SCOPED_TRACE(layout);
        write_sample(SampleCase{{"--layout", layout}, 0, false, false}, "bios.rom");
        write_sample(SampleCase{{"--layout", layout}, 0, false, false}, "other.bin");
        Bytes users = read_file(path("bios.rom"));

        ProgramResult added = run_quilx(dir, {"other.bin", "/oem1", "x.bin"});
        EXPECT_EQ(added.exit_status, 0) << added.err;
        EXPECT_EQ(added.err, "bios.rom is not written: it is no member file\n");
        EXPECT_EQ(read_file(path("bios.rom")), users);
    }
    // A member file that an earlier add left is the work file, and the next add writes its own.
    std::filesystem::remove(path("bios.rom"));
    ASSERT_EQ(run_quilx(dir, {"other.bin", "/oem2", "x.bin"}).exit_status, 0);
    Bytes first = read_file(path("bios.rom"));
    ASSERT_FALSE(first.empty());
    write_file(path("y.bin"), pattern_bytes(0x500, 5));
    ProgramResult again = run_quilx(dir, {"other.bin", "/oem3", "y.bin"});
    EXPECT_EQ(again.err, "");
    EXPECT_NE(read_file(path("bios.rom")), first);
}

}  // namespace
