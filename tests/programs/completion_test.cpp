// The bash completion of the programs: sourced into bash, each case sets COMP_WORDS and
// COMP_CWORD as bash does, calls the program's completion function and reads COMPREPLY.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

struct CompletionCase {
    std::vector<std::string> words;  // the command line, the word being completed last
    std::string offered;             // COMPREPLY, sorted, one word a line
};

const std::vector<CompletionCase> completion_cases = {
    // Switches in any case, then what the switch takes; files where a file fits.
    {{"quilx", "bi"}, "bios.bin\n"},
    {{"quilx", "bios.bin", "/oem"}, "/oem0\n/oem1\n/oem2\n/oem3\n/oem4\n/oem5\n/oem6\n/oem7\n"},
    {{"quilx", "bios.bin", "/VGA", ""}, "bios.bin\nextract\nrelease\nroms\nvga.rom\n"},
    {{"quilx", "bios.bin", "/oem0", "ex"}, "extract\n"},
    {{"quilx", "bios.bin", "/btvga", "v"}, "vga.rom\n"},
    {{"quilx", "--v"}, "--version\n"},
    // A word that starts as a switch is completed as one, in the case it is typed; a path from
    // the root only where no switch starts so; nothing but a switch after /d.
    {{"quilx", "bios.bin", "/v"}, "/vga\n/vrs\n/vsa\n"},
    {{"quilx", "bios.bin", "/VG"}, "/VGA\n"},
    {{"quilx", "bios.bin", "/Ep"}, "/Epa\n/Epa1\n/Epa2\n/Epa3\n/Epa4\n/Epa5\n/Epa6\n/Epa7\n"},
    {{"quilx", "bios.bin", "/group2"}, "/group2\n/group20\n/group21\n/group22\n/group23\n/group24\n/group25\n"
                                       "/group26\n/group27\n/group28\n"},
    {{"quilx", "bios.bin", "/d", "/logo"}, "/logo\n/logo1\n/logo2\n/logo3\n/logo4\n/logo5\n/logo6\n/logo7\n"},
    {{"quilx", "bios.bin", "/d", "b"}, ""},
    {{"quilx", "bios.bin", "/vga", "/dev/nul"}, "/dev/null\n"},
    {{"quilx-member", ""}, "--help\n--version\npack\nunpack\n"},
    {{"quilx-member", "pack", "vga.rom", ""}, "bios.bin\nroms\nvga.rom\n"},
    {{"quilx-member", "pack", "vga.rom", "vga.lzh", ""}, "8000:0\n"},
    {{"quilx-member", "pack", "--"}, "--best\n"},
    {{"quilx-member", "pack", "--best", "vga.rom", "vga.lzh", ""}, "8000:0\n"},
    {{"quilx-inspect", "--"},
     "--diff\n--extract\n--help\n--logo\n--map\n--repack-room\n--text\n--unpack\n--verify\n--version\n"},
    {{"quilx-inspect", "--extract", ""}, ""},  // a member is named by segment or row, not a file
    {{"quilx-inspect", "--extract", "4012", "v"}, "vga.rom\n"},
    {{"quilx-inspect", "--map", "map.svg", "b"}, "bios.bin\n"},
    {{"quilx-sample", "--size", "1"}, "128K\n192K\n1M\n"},
    {{"quilx-sample", "--size", "=", "1"}, "128K\n192K\n1M\n"},
    {{"quilx-sample", "--layout", "="}, "bios-at-zero\nclassic\ncomponents-at-zero\nlarge\n"},
    {{"quilx-sample", "--tour-files", "=", ""}, "roms\n"},
    {{"quilx-sample", "--layout", ""}, "bios-at-zero\nclassic\ncomponents-at-zero\nlarge\n"},
    {{"quilx-sample", "--tour-files", ""}, "roms\n"},
    {{"quilx-build", ""}, "roms\n"},
    {{"quilx-build", "roms", "b"}, "bios.bin\n"},
    {{"quilx-build", "-"}, "--best\n--help\n--plan\n--repack\n--verbose\n--version\n"},
    {{"quilx-build", "--repack", ""}, "roms\n"},
    {{"quilx-build", "--best", "roms", "--repack", "b"}, "bios.bin\n"},
    {{"quilx-build", "--plan", ""}, "roms\n"},
    {{"quilx-build", "--verbose", "roms", "b"}, "bios.bin\n"},
    {{"quilx-build", "--plan", "roms", ""}, ""},
};

std::string quoted(const std::string& word)
{
    return "'" + word + "'";
}

struct Completion : ScratchDirectory {};

TEST_F(Completion, OffersSwitchesKindsOptionsAndFileNames)
{
    if (!path_exists("/bin/bash")) {
        GTEST_SKIP() << "bash is missing";
    }
    write_file(path("bios.bin"), Bytes(16, 0));
    write_file(path("vga.rom"), Bytes(16, 0));
    std::filesystem::create_directories(path("roms"));
    const std::string script = std::string(QUILX_SOURCE_DIR) + "/packaging/quilx.bash-completion";
    for (const CompletionCase& completion : completion_cases) {
        std::string line;
        for (const std::string& word : completion.words) {
            line += " " + quoted(word);
        }
        SCOPED_TRACE(line);
        // The function bash would call for the command: the one that complete -p names.
        std::string command =
            "source " + quoted(script) + " && COMP_WORDS=(" + line +
            ") && COMP_CWORD=" + std::to_string(completion.words.size() - 1) + " && function=$(complete -p " +
            quoted(completion.words.front()) +
            " | sed 's/.*-F \\([^ ]*\\) .*/\\1/') && $function && printf '%s\\n' \"${COMPREPLY[@]}\" | "
            "sed '/^$/d' | LC_ALL=C sort";
        RunOptions options;
        options.working_directory = dir;
        ProgramResult result = run_program("/bin/bash", {"-c", command}, options);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, completion.offered);
    }
}

}  // namespace
