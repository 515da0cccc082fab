// Whole runs of quilx over generated images. The input spells the command line (words from a
// table: the switches, RomFiles of every kind, release, extract, addresses), the answers the run
// reads from standard input, and then the image (fuzz_image.h). Each run has a fresh scratch
// folder on a memory file system with its RomFiles: a plain file, 16-colour and 256-colour BMP
// pictures, an MZ executable, a MIB text, an option ROM, sound member files made by the codec
// (stored and compressed), and when the input asks for them the files read in place of a
// RomFile the line does not name. The image is held in memory or, when the input asks for it,
// in a file the run reads and writes. Beyond the sanitizers' checks: the exit status is 0 or 1,
// the image keeps its length, and a run that only lists, or whose line asks for nothing, leaves
// the image as it was.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.h"
#include "fuzz_image.h"
#include "lzh/codec.h"
#include "platform/console.h"
#include "platform/whole_files.h"
#include "preparation/bitmap.h"

namespace {

constexpr std::string_view image_name = "fuzz.bin";

// The words a command line is made of. The first ones are those that edit nothing.
constexpr std::array<std::string_view, 65> words = {
    "/d", "/D", "nothing", "/err",
    // switches that add, release or extract
    "/vga", "/ncr", "/aha", "/other", "/logo", "/cpucode", "/epa", "/acpi", "/acpitbl", "/vsa", "/pci", "/hpm",
    "/hpc", "/vrs", "/isa", "/fnt0", "/fnt5", "/ygroup", "/mib", "/epa1", "/logo1", "/oem0", "/oem3", "/oem7",
    "/xgroup", "/group0", "/group3", "/group9", "/group", "/btvga", "/VGA", "/Logo",
    // RomFiles
    "plain.bin", "vga.rom", "isa.rom", "logo16.bmp", "logo256.bmp", "prog.exe", "doc.mib", "stored.lzh",
    "packed.lzh", "damaged.lzh", "missing.bin", "fuzz.bin",
    // what follows a switch
    "release", "RELEASE", "extract", "Extract", "40A0:0", "C800:0", "E000:0", "4012:0", "0:0", "C800", "zz:0",
    "E0000", "4000:0010", "out.bin", "7000:0", "extract", "release"};
constexpr std::size_t first_editing_word = 4;
constexpr std::size_t most_words = 8;
constexpr std::size_t most_answer_bytes = 64;

std::vector<std::uint8_t> option_rom(std::size_t size)
{
    std::vector<std::uint8_t> rom(size, 0x11);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = static_cast<std::uint8_t>(size / 512);
    rom[0x18] = 0x1C;
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < rom.size(); ++i) {
        sum += rom[i];
    }
    rom.back() = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    return rom;
}

// An 8-bit BMP of 16 x 4 pixels with a palette of 256 colours.
std::vector<std::uint8_t> indexed_bmp()
{
    const std::size_t pixels_at = 14 + 40 + 1024;
    std::vector<std::uint8_t> bmp(pixels_at + 64, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    write_le32(bmp.data() + 2, static_cast<std::uint32_t>(bmp.size()));
    write_le32(bmp.data() + 10, static_cast<std::uint32_t>(pixels_at));
    write_le32(bmp.data() + 14, 40);
    write_le32(bmp.data() + 18, 16);
    write_le32(bmp.data() + 22, 4);
    write_le16(bmp.data() + 26, 1);
    write_le16(bmp.data() + 28, 8);
    for (std::size_t colour = 0; colour < 256; ++colour) {
        bmp[54 + 4 * colour] = static_cast<std::uint8_t>(colour);
        bmp[55 + 4 * colour] = static_cast<std::uint8_t>(colour * 3);
        bmp[56 + 4 * colour] = static_cast<std::uint8_t>(255 - colour);
    }
    for (std::size_t i = 0; i < 64; ++i) {
        bmp[pixels_at + i] = static_cast<std::uint8_t>(i * 5);
    }
    return bmp;
}

std::vector<std::uint8_t> mz_executable()
{
    std::vector<std::uint8_t> exe(64 + 700, 0x90);
    exe[0] = 'M';
    exe[1] = 'Z';
    write_le16(exe.data() + 8, 4);  // a header of 4 paragraphs
    return exe;
}

std::vector<std::uint8_t> member_file(std::span<const std::uint8_t> data, std::string_view name, bool store_only)
{
    return compress_to_member(CompressRequest{data, name, LoadAddress{0x4012, 0}, store_only}).bytes;
}

// A member file whose data does not match its CRC: one byte of its packed data flipped.
std::vector<std::uint8_t> damaged_member_file(std::vector<std::uint8_t> file)
{
    if (file.size() > 40) {
        file[file.size() - 20] ^= 0x5A;
    }
    return file;
}

struct RomFile {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
};

// The RomFiles, made once and written into each run's scratch folder.
std::vector<RomFile> make_rom_files()
{
    std::vector<std::uint8_t> rom = option_rom(1024);
    std::string_view mib = "Board\tinformation\r\nline two\twith a tab\r\n\x1A";
    std::vector<std::uint8_t> text(4000);
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<std::uint8_t>("option data "[i % 12]);
    }
    return {
        {"vga.rom", rom},
        {"isa.rom", option_rom(2048)},
        {"plain.bin", std::vector<std::uint8_t>(3000, 0x42)},
        {"logo16.bmp", fuzz_image::small_bmp()},
        {"logo256.bmp", indexed_bmp()},
        {"prog.exe", mz_executable()},
        {"doc.mib", std::vector<std::uint8_t>(mib.begin(), mib.end())},
        {"stored.lzh", member_file(rom, "vga1.rom", true)},
        {"packed.lzh", member_file(text, "oem.bin", false)},
        {"damaged.lzh", damaged_member_file(member_file(text, "oem.bin", false))},
    };
}

struct CommandLine {
    std::vector<std::string> arguments;  // the program path first
    bool edits = false;                  // a word that may edit the image
    bool default_inputs = false;         // the files read when no RomFile is named are there
    bool image_in_file = false;          // the run reads and writes the image as a file
    bool eprom_folder = false;           // QUILX_EPROM_DIR names the folder eprom/
};

// The files the switches read when the line names no RomFile, under the names they look for.
std::vector<RomFile> make_default_inputs()
{
    std::vector<std::uint8_t> microcode = fuzz_image::microcode_record(false, 3);
    std::vector<std::uint8_t> packaged = mz_executable();
    packaged.insert(packaged.end(), microcode.begin(), microcode.end());
    std::vector<std::uint8_t> logo = convert_bitmap(fuzz_image::small_bmp(), BitmapKind::logo, 0).bytes;
    std::vector<std::uint8_t> pattern = mz_executable();
    std::vector<std::uint8_t> bmp = fuzz_image::small_bmp();
    pattern.insert(pattern.end(), bmp.begin(), bmp.end());
    return {
        {"CPUCODE.EXE", packaged},
        {"KWERTEPA.EXE", pattern},
        {"HPM.EXE", packaged},
        {"ACPITBL.BIN", std::vector<std::uint8_t>(600, 0x41)},
        {"ACPITBL.EXE", packaged},
        {"DSDT.AML", std::vector<std::uint8_t>(300, 0x44)},
        {"SMI.BIN", std::vector<std::uint8_t>(500, 0x53)},
        {"i:\\eprom\\D4LOGO.BMP", member_file(logo, "D4LOGO.BMP", true)},
        {"i:\\eprom\\vsa66.bin", member_file(std::vector<std::uint8_t>(900, 0x66), "vsa66.bin", false)},
        {"eprom/D4LOGO.BMP", member_file(logo, "D4LOGO.BMP", true)},
        {"eprom/vsa66.bin", std::vector<std::uint8_t>(900, 0x66)},
    };
}

void write_files(const std::vector<RomFile>& files)
{
    for (const RomFile& file : files) {
        write_file_replacing(std::string(file.name), file.bytes);
    }
}

void write_rom_files(const CommandLine& line)
{
    static const std::vector<RomFile> files = make_rom_files();
    static const std::vector<RomFile> defaults = make_default_inputs();
    write_files(files);
    if (line.default_inputs) {
        std::filesystem::create_directory("eprom");
        write_files(defaults);
    }
    if (line.eprom_folder) {
        setenv("QUILX_EPROM_DIR", "eprom", 1);
    } else {
        unsetenv("QUILX_EPROM_DIR");
    }
}

CommandLine command_line_from(fuzz_image::InputBytes& in)
{
    CommandLine line;
    line.arguments.emplace_back("quilx");
    std::uint8_t shape = in.byte();
    line.default_inputs = (shape & 0x20) != 0;
    line.image_in_file = (shape & 0x10) != 0;
    line.eprom_folder = (shape & 0x08) != 0;
    if ((shape & 0x80) != 0) {
        line.arguments.emplace_back("/err");
    }
    if ((shape & 0x40) == 0) {
        line.arguments.emplace_back(image_name);
    }
    std::size_t count = 1 + shape % most_words;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t word = in.byte() % words.size();
        line.edits = line.edits || word >= first_editing_word;
        line.arguments.emplace_back(words[word]);
    }
    return line;
}

// The answers the run reads, as a file its standard input comes from.
void write_answers(fuzz_image::InputBytes& in)
{
    std::span<const std::uint8_t> answers = in.take(in.byte() % (most_answer_bytes + 1));
    write_file_replacing("answers", answers);
    if (std::freopen("answers", "r", stdin) == nullptr) {
        std::abort();
    }
}

// The one place that runs a command line over the image: held in memory, or as the file the
// line names (read back after the run).
// The exit status of a run and the image as the run leaves it.
struct MemoryRun {
    int status = 0;
    ImageBytes image;
};

MemoryRun run_line(CommandLine& line, ImageBytes image)
{
    std::vector<char*> argv;
    for (std::string& word : line.arguments) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(line.arguments.size());
    if (!line.image_in_file) {
        // The image is held in memory, whatever the InputFile names.
        MemoryRun run;
        run.image = std::move(image);
        ImageStore memory;
        memory.read = [&run](const std::string&, Outcome&) { return run.image; };
        memory.write = [&run](const std::string&, std::span<const std::uint8_t> edited, Outcome&) {
            run.image.assign(edited.begin(), edited.end());
        };
        run.status = run_command_line(argc, argv.data(), memory);
        return run;
    }
    write_file_replacing(std::string(image_name), image);
    MemoryRun run;
    run.status = run_quilx(argc, argv.data());
    run.image = read_whole_file(std::string(image_name)).bytes;
    return run;
}

std::filesystem::path scratch_root()
{
    char pattern[] = "/dev/shm/quilx-fuzz-run-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::abort();
    }
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path root = scratch_root();
    static std::FILE* sink = std::fopen("/dev/null", "w");
    std::filesystem::path scratch = root / "run";
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directory(scratch);
    int here = open(".", O_RDONLY | O_DIRECTORY);
    if (here < 0 || chdir(scratch.c_str()) != 0) {
        std::abort();
    }
    set_output_streams(sink, sink);
    fuzz_image::InputBytes in{std::span<const std::uint8_t>(data, size)};
    CommandLine line = command_line_from(in);
    write_rom_files(line);
    write_answers(in);
    ImageBytes image = fuzz_image::image_from(in.bytes.subspan(in.at));
    ImageBytes before = image;
    MemoryRun run = run_line(line, std::move(image));
    bool status_known = run.status == 0 || run.status == 1;
    bool unchanged_when_due = line.edits || run.image == before;
    if (!status_known || run.image.size() != before.size() || !unchanged_when_due || fchdir(here) != 0) {
        std::abort();
    }
    close(here);
    return 0;
}
