// Whole runs of quilx over generated images. The input spells the command line (words from a
// table: the switches, RomFiles of every kind, release, extract, addresses), the header fields
// of the RomFiles it varies, the answers the run reads from standard input, and then the image
// (fuzz_image.h). Each run finds a scratch folder
// on a memory file system that holds exactly its RomFiles, all small so that runs stay short (a
// few milliseconds): a plain file, a 16-colour BMP picture and two BMP headers that are refused,
// an MZ executable, a MIB text, an option ROM, sound member files made by the codec (stored and
// compressed), a few of their header fields given values from the input, and when the input
// asks for them the files read in place of a RomFile the line does not name. The image is held in memory or, when the input
// asks for it, in a file the run reads and writes. Beyond the sanitizers' checks: the exit
// status is 0 or 1, the image keeps its length, and a run that only lists, or whose line asks
// for nothing, leaves the image as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "scratch_folder.h"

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
    "plain.bin", "vga.rom", "isa.rom", "logo16.bmp", "rgb24.bmp", "prog.exe", "doc.mib", "stored.lzh",
    "packed.lzh", "damaged.lzh", "missing.bin", "wide.bmp",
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

// A BMP header alone with the given pixel depth and width: 24 bits a pixel is refused for its
// colours, a row wider than the converter's row buffer for its size. (Every 256-colour logo fills
// a canvas of at least 640 x 480, whose compression would take most of the fuzzer's time; the
// conversion itself is fuzzed on its own, and a converted logo takes the same way into the
// image whatever its colours.)
std::vector<std::uint8_t> refused_bmp(std::uint16_t bits, std::uint32_t width)
{
    std::vector<std::uint8_t> bmp(14 + 40, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    write_le32(bmp.data() + 2, static_cast<std::uint32_t>(bmp.size()));
    write_le32(bmp.data() + 10, 14 + 40);
    write_le32(bmp.data() + 14, 40);
    write_le32(bmp.data() + 18, width);
    write_le32(bmp.data() + 22, 2);
    write_le16(bmp.data() + 26, 1);
    write_le16(bmp.data() + 28, bits);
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
    std::vector<std::uint8_t> text(800);
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<std::uint8_t>("option data "[i % 12]);
    }
    return {
        {"vga.rom", rom},
        {"isa.rom", option_rom(2048)},
        {"plain.bin", std::vector<std::uint8_t>(600, 0x42)},
        {"logo16.bmp", fuzz_image::small_bmp()},
        {"rgb24.bmp", refused_bmp(24, 8)},
        {"wide.bmp", refused_bmp(4, 60000)},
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

// The header fields of the RomFiles that an input may give other values, one byte each: an
// option ROM's length byte and PCI data pointer, a BMP picture's size, data offset, width,
// height (its top byte: a picture stored top down), planes, depth, compression and colours, an
// executable's header length. A few bytes of the input say which and to what.
struct VariedField {
    std::string_view file;
    std::size_t offset;
};
constexpr std::array<VariedField, 22> varied_fields = {{
    {"vga.rom", 2},     {"vga.rom", 0x18},   {"vga.rom", 0x19},    {"isa.rom", 2},      {"isa.rom", 0x18},
    {"logo16.bmp", 2},  {"logo16.bmp", 10},  {"logo16.bmp", 14},   {"logo16.bmp", 18},  {"logo16.bmp", 22},
    {"logo16.bmp", 25}, {"logo16.bmp", 26},  {"logo16.bmp", 28},   {"logo16.bmp", 30},  {"logo16.bmp", 46},
    {"rgb24.bmp", 28},  {"wide.bmp", 18},    {"wide.bmp", 19},     {"prog.exe", 8},     {"prog.exe", 9},
    {"stored.lzh", 0},  {"packed.lzh", 7},
}};
constexpr std::size_t most_varied_fields = 3;

// A file the scratch folder holds as it was written: it is kept for the next input while its
// inode, size and change time are the same (a run that writes, replaces or renames it changes one).
// Its path is the RomFile's name, which lives as long as the tables.
struct KeptFile {
    std::string_view path;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};
};

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool still_as_written(const KeptFile& file)
{
    struct stat now {};
    return lstat(std::string(file.path).c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_ino == file.inode &&
           now.st_size == file.size && same_time(now.st_ctim, file.changed);
}

void write_plain_file(const std::string& path, std::span<const std::uint8_t> bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || close(fd) != 0) {
        std::abort();
    }
}

// The scratch folder between inputs: every input finds in it exactly the files it asks for, as
// they were first written. Rather than making the folder anew (a dozen files written each time),
// whatever a run added is removed, whatever it changed is written again, and the rest is kept.
// Its list has room for every RomFile from the start: what a run keeps for the next one is no
// allocation of its own, which libFuzzer would take for a leak and check the whole heap for.
struct ScratchFolder {
    std::vector<KeptFile> kept;
};

bool is_wanted(const std::vector<const RomFile*>& wanted, const std::string& path)
{
    return std::any_of(wanted.begin(), wanted.end(), [&path](const RomFile* file) { return file->name == path; });
}

bool holds_wanted(const std::vector<const RomFile*>& wanted, const std::string& folder)
{
    return std::any_of(wanted.begin(), wanted.end(), [&folder](const RomFile* file) {
        return file->name.size() > folder.size() && file->name.starts_with(folder) && file->name[folder.size()] == '/';
    });
}

// Removes every entry under folder that is not a wanted file kept as written, but for the
// folders that hold wanted files (whose entries are looked at likewise).
void remove_unwanted(ScratchFolder& scratch, const std::vector<const RomFile*>& wanted, const std::string& folder)
{
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
        std::string path = entry.path().lexically_relative(".").string();
        if (entry.is_directory() && !entry.is_symlink() && holds_wanted(wanted, path)) {
            remove_unwanted(scratch, wanted, path);
            continue;
        }
        auto kept = std::find_if(scratch.kept.begin(), scratch.kept.end(),
                                 [&path](const KeptFile& file) { return file.path == path; });
        if (kept != scratch.kept.end() && is_wanted(wanted, path) && still_as_written(*kept)) {
            continue;
        }
        std::filesystem::remove_all(entry.path());
        if (kept != scratch.kept.end()) {
            scratch.kept.erase(kept);
        }
    }
}

void prepare_scratch(ScratchFolder& scratch, const std::vector<const RomFile*>& wanted)
{
    remove_unwanted(scratch, wanted, ".");
    for (const RomFile* file : wanted) {
        std::string path(file->name);
        auto kept = std::find_if(scratch.kept.begin(), scratch.kept.end(),
                                 [&path](const KeptFile& entry) { return entry.path == path; });
        if (kept != scratch.kept.end()) {
            if (still_as_written(*kept)) {
                continue;
            }
            scratch.kept.erase(kept);  // removed with its folder by an earlier input
        }
        std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (!folder.empty()) {
            std::filesystem::create_directories(folder);
        }
        write_plain_file(path, file->bytes);
        struct stat written {};
        if (lstat(path.c_str(), &written) != 0) {
            std::abort();
        }
        scratch.kept.push_back(KeptFile{file->name, written.st_ino, written.st_size, written.st_ctim});
    }
}

// What every run uses, made before the first: the RomFiles, the scratch folder with room for
// all of them, the output sink and the sound members of the image generator. A run then
// allocates nothing that outlives it (libFuzzer checks the whole heap for leaks after any run
// that does).
struct FuzzSetup {
    std::vector<RomFile> pristine = make_rom_files();
    std::vector<RomFile> files = pristine;  // as this input varies them
    std::vector<char> varied_before = std::vector<char>(pristine.size(), 0);
    std::vector<RomFile> defaults = make_default_inputs();
    ScratchFolder scratch;
    std::filesystem::path root;
    std::FILE* sink = nullptr;
};

// Gives the RomFiles the field values the input asks for; a file that differs from what the
// scratch folder holds (varied now, or by the input before) is written again.
void vary_rom_files(FuzzSetup& fuzz, fuzz_image::InputBytes& in)
{
    for (std::size_t i = 0; i < fuzz.files.size(); ++i) {
        fuzz.files[i].bytes = fuzz.pristine[i].bytes;  // the same size: no allocation
    }
    std::size_t count = in.byte() % (most_varied_fields + 1);
    for (std::size_t k = 0; k < count; ++k) {
        const VariedField& field = varied_fields[in.byte() % varied_fields.size()];
        std::uint8_t value = in.byte();
        for (RomFile& file : fuzz.files) {
            if (file.name == field.file && field.offset < file.bytes.size()) {
                file.bytes[field.offset] = value;
            }
        }
    }
    for (std::size_t i = 0; i < fuzz.files.size(); ++i) {
        bool varied = fuzz.files[i].bytes != fuzz.pristine[i].bytes;
        if (varied || fuzz.varied_before[i] != 0) {
            std::erase_if(fuzz.scratch.kept,
                          [&](const KeptFile& kept) { return kept.path == fuzz.files[i].name; });
        }
        fuzz.varied_before[i] = varied ? 1 : 0;
    }
}

void write_rom_files(FuzzSetup& fuzz, const CommandLine& line)
{
    std::vector<const RomFile*> wanted;
    for (const RomFile& file : fuzz.files) {
        wanted.push_back(&file);
    }
    if (line.default_inputs) {
        for (const RomFile& file : fuzz.defaults) {
            wanted.push_back(&file);
        }
    }
    prepare_scratch(fuzz.scratch, wanted);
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

// The answers the run reads, as a file its standard input comes from, read through a buffer of
// the harness's own rather than one the C library allocates at the first read and keeps. An
// answer may be the name of a file to extract to, which the run writes where it says: the
// answers hold no path separator, so that every such file is a name within the scratch folder.
void write_answers(fuzz_image::InputBytes& in)
{
    static char buffer[BUFSIZ];
    static std::array<std::uint8_t, most_answer_bytes> answers;
    std::span<const std::uint8_t> taken = in.take(in.byte() % (most_answer_bytes + 1));
    std::transform(taken.begin(), taken.end(), answers.begin(),
                   [](std::uint8_t byte) { return byte == '/' ? std::uint8_t{'_'} : byte; });
    write_plain_file("answers", std::span<const std::uint8_t>(answers.data(), taken.size()));
    if (std::freopen("answers", "r", stdin) == nullptr || std::setvbuf(stdin, buffer, _IOFBF, sizeof buffer) != 0) {
        std::abort();
    }
}

// The one place that runs a command line over the image: held in memory, or as the file the
// line names (read back after the run). The image is left as the run leaves it; the exit status
// is returned.
int run_line(CommandLine& line, ImageBytes& image)
{
    std::vector<char*> argv;
    for (std::string& word : line.arguments) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(line.arguments.size());
    if (!line.image_in_file) {
        // The image is held in memory, whatever the InputFile names.
        ImageStore memory;
        memory.read = [&image](const std::string&, Outcome&) { return image; };
        memory.write = [&image](const std::string&, std::span<const std::uint8_t> edited, Outcome&) {
            image.assign(edited.begin(), edited.end());
        };
        return run_command_line(argc, argv.data(), memory);
    }
    write_plain_file(std::string(image_name), image);
    int status = run_quilx(argc, argv.data());
    image = read_whole_file(std::string(image_name)).bytes;
    return status;
}

FuzzSetup& setup()
{
    static FuzzSetup made = [] {
        FuzzSetup first;
        first.scratch.kept.reserve(first.files.size() + first.defaults.size());
        first.root = fuzz_scratch::make_folder("quilx-fuzz-run-");
        first.sink = std::fopen("/dev/null", "w");
        fuzz_image::sound_members();
        // The environment's first change of the eprom variable allocates its entry for good.
        setenv("QUILX_EPROM_DIR", "eprom", 1);
        unsetenv("QUILX_EPROM_DIR");
        return first;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzSetup& fuzz = setup();
    int here = open(".", O_RDONLY | O_DIRECTORY);
    if (here < 0 || chdir(fuzz.root.c_str()) != 0) {
        std::abort();
    }
    set_output_streams(fuzz.sink, fuzz.sink);
    fuzz_image::InputBytes in{std::span<const std::uint8_t>(data, size)};
    CommandLine line = command_line_from(in);
    vary_rom_files(fuzz, in);
    write_rom_files(fuzz, line);
    write_answers(in);
    // Kept from input to input, as the image targets keep theirs.
    static ImageBytes image;
    static ImageBytes before;
    fuzz_image::make_image(image, in.bytes.subspan(in.at));
    before = image;
    int status = run_line(line, image);
    bool status_known = status == 0 || status == 1;
    bool unchanged_when_due = line.edits || image == before;
    if (!status_known || image.size() != before.size() || !unchanged_when_due || fchdir(here) != 0) {
        std::abort();
    }
    close(here);
    return 0;
}
