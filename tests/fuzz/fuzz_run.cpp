// Whole runs over damaged images held in memory: the first input byte picks a command line (a
// listing, adds of every kind of RomFile, releases, extracts), the rest damages the image. The
// files a run leaves go to a scratch folder on a memory file system; answers read as empty.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/run.h"
#include "fuzz_image.h"
#include "platform/console.h"
#include "platform/whole_files.h"

namespace {

const std::vector<std::vector<std::string>> command_lines = {
    {"fuzz.bin", "/d"},
    {"fuzz.bin", "/vga", "vga.rom"},
    {"fuzz.bin", "/pci", "vga.rom"},
    {"fuzz.bin", "/isa", "isa.rom", "40A0:0"},
    {"fuzz.bin", "/oem0", "member.lzh"},
    {"fuzz.bin", "/vga", "member.lzh"},
    {"fuzz.bin", "/logo", "plain.bin", "/oem1", "release"},
    {"fuzz.bin", "/vga", "release", "/isa", "release"},
    {"fuzz.bin", "/logo", "extract"},
    {"fuzz.bin", "/cpucode", "extract", "/group3", "release"},
    {"fuzz.bin", "/btvga", "vga.rom", "/d"},
    {"/err", "fuzz.bin", "/oem2", "release", "/vga", "vga.rom"},
};

// An option ROM of 1 KiB, a stored member of one, and a plain file.
void write_inputs()
{
    std::vector<std::uint8_t> rom(1024, 0x11);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = 2;
    rom[0x18] = 0x1C;
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < rom.size(); ++i) {
        sum += rom[i];
    }
    rom.back() = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    write_file_replacing("vga.rom", rom);
    write_file_replacing("isa.rom", rom);
    std::vector<std::uint8_t> member = {33, 0, '-', 'l', 'h', '0', '-', 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0x80, 0x40, 0x20,
                                        1, 8, 'v', 'g', 'a', '1', '.', 'r', 'o', 'm', 0, 0, 0x20, 0, 0};
    member.insert(member.end(), rom.begin(), rom.end());
    member.push_back(0);
    write_file_replacing("member.lzh", member);
    write_file_replacing("plain.bin", std::vector<std::uint8_t>(3000, 0x42));
}

// The scratch folder, made once; the run goes there and back (libFuzzer names its inputs by
// paths relative to where it was started).
std::string prepare_scratch_folder()
{
    char pattern[] = "/dev/shm/quilx-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return {};
    }
    std::freopen("/dev/null", "r", stdin);
    int here = open(".", O_RDONLY | O_DIRECTORY);
    if (here < 0 || chdir(pattern) != 0) {
        return {};
    }
    write_inputs();
    if (fchdir(here) != 0) {
        return {};
    }
    close(here);
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string scratch = prepare_scratch_folder();
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (scratch.empty() || size == 0) {
        return 0;
    }
    int here = open(".", O_RDONLY | O_DIRECTORY);
    if (here < 0 || chdir(scratch.c_str()) != 0) {
        std::abort();
    }
    set_output_streams(sink, sink);
    std::vector<std::string> line = command_lines[data[0] % command_lines.size()];
    line.insert(line.begin(), "quilx");
    std::vector<char*> argv;
    for (std::string& word : line) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ImageBytes image = fuzz_image::image_from(std::span<const std::uint8_t>(data + 1, size - 1));
    std::size_t length = image.size();
    // The image is held in memory, whatever the InputFile names.
    ImageStore memory;
    memory.read = [&image](const std::string&, Outcome&) { return image; };
    memory.write = [&image](const std::string&, std::span<const std::uint8_t> edited, Outcome&) {
        image.assign(edited.begin(), edited.end());
    };
    int status = run_command_line(static_cast<int>(line.size()), argv.data(), memory);
    if (image.size() != length || status < 0 || status > 1 || fchdir(here) != 0) {
        std::abort();
    }
    close(here);
    return 0;
}
