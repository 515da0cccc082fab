// The Windows programs under wine against the Linux ones built beside the tests: the same
// bytes on stdout and stderr, the same exit status and the same files for the same run; paths
// with backslashes and drive letters; answers that end in CR LF; the zip of the windows build.
// Where the tests run the Linux programs alone, the cases that need the Windows ones are skipped.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image/layout.h"
#include "image/checksums.h"
#include "support/chain_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

// 512 KiB with components from 0x50000: an OEM0 member to extract, a logo.
Bytes edit_image()
{
    Bytes image = large_image(0x80000, 0x40000);
    std::uint32_t p = put_member(image, 0x50000, make_checked_member(0x4012, pattern_bytes(0x800, 3), "oem0.bin"));
    put_member(image, p, make_checked_member(0x4000, pattern_bytes(0x400, 4), "logo.bmp"));
    ImageLayout layout;
    find_image_layout(image, layout);
    fix_image_checksums(image, layout);
    return image;
}

struct RunCase {
    std::string program;  // "quilx" or "quilx-member"
    std::vector<std::string> arguments;
    std::string input{};
    std::vector<std::string> environment{};
};

struct Outcome {
    ProgramResult result;
    std::map<std::string, Bytes> files;
};

struct WindowsPrograms : ScratchDirectory {
    void SetUp() override
    {
        ScratchDirectory::SetUp();
        if (!testing_windows_programs()) {
            GTEST_SKIP() << "the Windows programs are tested in the windows-tests preset (scripts/test-windows)";
        }
        std::string problem = wine_prefix_problem();
        if (!problem.empty()) {
            GTEST_SKIP() << problem << " (scripts/test-windows makes a prefix of the running user's own)";
        }
    }

    // Why wine cannot run here, or nothing: wine takes only a prefix of the running user's own,
    // made in a folder of the user's own.
    static std::string wine_prefix_problem()
    {
        const char* named = std::getenv("WINEPREFIX");
        const char* home = std::getenv("HOME");
        std::string prefix = named != nullptr && named[0] != '\0' ? named : std::string(home != nullptr ? home : "") + "/.wine";
        struct stat found {};
        if (stat(prefix.c_str(), &found) == 0) {
            return found.st_uid == geteuid() ? "" : "the wine prefix " + prefix + " belongs to another user";
        }
        std::string parent = std::filesystem::path(prefix).parent_path().string();
        if (stat(parent.c_str(), &found) != 0 || found.st_uid != geteuid()) {
            return "no wine prefix at " + prefix + ", and wine makes none in a folder of another user's";
        }
        return "";
    }

    // Runs one case in a folder of its own beside bios.bin, oem.lzh and a folder "sub".
    Outcome run_in(const std::string& folder, const std::string& quilx, const std::string& member, const RunCase& run)
    {
        std::string where = path(folder);
        std::filesystem::create_directories(where + "/sub");
        write_file(where + "/bios.bin", edit_image());
        write_file(where + "/oem.lzh", make_checked_member(0x4013, pattern_bytes(0x1000, 6), "oem1.bin"));
        RunOptions options;
        options.working_directory = where;
        options.standard_input = run.input;
        options.environment = run.environment;
        Outcome outcome;
        outcome.result = run_program(run.program == "quilx" ? quilx : member, run.arguments, options);
        for (const std::string& name : directory_entries(where)) {
            if (std::filesystem::is_regular_file(where + "/" + name)) {
                outcome.files[name] = read_file(where + "/" + name);
            }
        }
        return outcome;
    }
};

TEST_F(WindowsPrograms, WriteTheBytesTheLinuxProgramsWrite)
{
    const std::vector<RunCase> runs = {
        {"quilx", {"--version"}},
        {"quilx", {"--help"}},
        {"quilx", {"bios.bin", "/d"}},
        {"quilx", {"/d"}, "", {"_last=bios"}},
        {"quilx", {"/err", "/oem1", "oem.lzh"}, "", {"_LAST=bios"}},
        {"quilx", {"bios.bin", "/oem1", "oem.lzh", "/logo", "release", "/d"}},
        {"quilx", {"bios.bin", "/oem0", "extract"}, "out.bin\n"},
        {"quilx", {"/err", "bios.bin", "/oem5", "release"}},
        {"quilx", {"/err", "absent.bin", "/d"}},
        {"quilx", {"/err", "sub", "/d"}},
        {"quilx", {"/err", "bios.bin", "/oem1", "absent.lzh"}, "", {"TERM=xterm-256color"}},
        {"quilx", {"/err", "bios.bin", "/oem1", "oem.lzh"}, "", {"QUILX_FAULT=write:2:ENOSPC"}},
        {"quilx", {"/err", "bios.bin", "/oem1", "oem.lzh"}, "", {"QUILX_FAULT=sync:1:EIO"}},
        {"quilx", {"/err", "bios.bin", "/oem1", "oem.lzh"}, "", {"QUILX_FAULT=read_back:1"}},
        {"quilx", {"/err", "bios.bin", "/oem1", "oem.lzh"}, "", {"QUILX_FAULT=rename:1:EACCES"}},
        {"quilx-member", {"pack", "bios.bin", "packed.lzh", "4013:0"}},
        {"quilx-member", {"unpack", "oem.lzh", "data.bin"}},
        {"quilx-member", {"unpack", "bios.bin", "data.bin"}},
        {"quilx-member", {"pack"}},
    };
    for (const RunCase& run : runs) {
        std::string line = run.program;
        for (const std::string& argument : run.arguments) {
            line += " " + argument;
        }
        for (const std::string& variable : run.environment) {
            line += " [" + variable + "]";
        }
        SCOPED_TRACE(line);
        std::string folder = std::to_string(&run - runs.data());
        Outcome windows = run_in(folder + "-windows", QUILX_BINARY, QUILX_MEMBER_BINARY, run);
        Outcome linux = run_in(folder + "-linux", QUILX_LINUX_BINARY, QUILX_LINUX_MEMBER_BINARY, run);
        EXPECT_EQ(windows.result.out, linux.result.out);
        EXPECT_EQ(windows.result.err, linux.result.err);
        EXPECT_EQ(windows.result.exit_status, linux.result.exit_status);
        EXPECT_EQ(windows.files, linux.files);
        // Binary streams: no line feed becomes CR LF, no colour reaches a file.
        EXPECT_EQ(windows.result.out.find('\r'), std::string::npos);
        EXPECT_EQ(windows.result.err.find('\x1b'), std::string::npos);
    }
}

TEST_F(WindowsPrograms, TakePathsWithBackslashesAndDriveLetters)
{
    std::filesystem::create_directories(path("sub"));
    Bytes image = edit_image();
    write_file(path("sub/img.bin"), image);
    write_file(path("sub/oem.lzh"), make_checked_member(0x4013, pattern_bytes(0x1000, 6), "oem1.bin"));
    std::string drive_path = program_path_as_seen(path("sub/img.bin"));
    ASSERT_TRUE(drive_path.starts_with("Z:\\")) << drive_path;

    RunOptions options;
    options.working_directory = dir;
    ProgramResult listed = run_program(QUILX_BINARY, {drive_path, "/d"}, options);
    ProgramResult linux_listed = run_program(QUILX_LINUX_BINARY, {"sub/img.bin", "/d"}, options);
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    // The title centres the name as typed; the table below it is the same.
    EXPECT_NE(listed.out.find("******** " + drive_path + " BIOS component"), std::string::npos) << listed.out;
    std::string table = "\n No. Item-Name";
    ASSERT_NE(linux_listed.out.find(table), std::string::npos) << linux_listed.out;
    EXPECT_EQ(listed.out.substr(listed.out.find(table)), linux_listed.out.substr(linux_listed.out.find(table)));

    ProgramResult edited = run_program(QUILX_BINARY, {"/err", "sub\\img.bin", "/oem1", "sub\\oem.lzh"}, options);
    EXPECT_EQ(edited.exit_status, 0) << edited.out << edited.err;
    Bytes windows_edit = read_file(path("sub/img.bin"));
    write_file(path("sub/img.bin"), image);
    ASSERT_EQ(run_program(QUILX_LINUX_BINARY, {"/err", "sub/img.bin", "/oem1", "sub/oem.lzh"}, options).exit_status, 0);
    EXPECT_NE(windows_edit, image);
    EXPECT_TRUE(same_bytes(windows_edit, read_file(path("sub/img.bin"))));
    EXPECT_EQ(directory_entries(path("sub")), (std::vector<std::string>{"img.bin", "oem.lzh"}));

    // _last names the image with a backslash too.
    ProgramResult by_name = run_program(QUILX_BINARY, {"/d"}, {dir, "", {"_last=sub\\img"}, {}});
    EXPECT_NE(by_name.out.find("sub\\img.bin BIOS component"), std::string::npos) << by_name.out;
}

// Names that no ANSI code page spells reach the programs and their files whole: the arguments,
// _last and the names of the files written, in the bytes the Linux programs give. (Wine spells
// the Linux names in the charset of the locale: a UTF-8 one here.)
TEST_F(WindowsPrograms, TakeNamesInAnyScript)
{
    const std::string locale = "LC_ALL=C.UTF-8";
    const std::vector<RunCase> runs = {
        {"quilx", {"bios-日本.bin", "/d"}, "", {locale}},
        {"quilx", {"/d"}, "", {locale, "_last=bios-日本"}},
        {"quilx", {"/err", "bios-日本.bin", "/oem1", "oem-Ωμ.lzh", "/d"}, "", {locale}},
        {"quilx", {"/err", "absent-日本.bin", "/d"}, "", {locale}},
        {"quilx-member", {"pack", "bios-日本.bin", "packed-ü.lzh", "4013:0"}, "", {locale}},
        {"quilx-member", {"unpack", "oem-Ωμ.lzh", "data-日本.bin"}, "", {locale}},
    };
    for (const RunCase& run : runs) {
        SCOPED_TRACE(run.arguments.back());
        Outcome outcomes[2];
        const char* programs[2][2] = {{QUILX_BINARY, QUILX_MEMBER_BINARY},
                                      {QUILX_LINUX_BINARY, QUILX_LINUX_MEMBER_BINARY}};
        for (int host = 0; host < 2; ++host) {
            std::string folder = std::to_string(&run - runs.data()) + (host == 0 ? "-windows" : "-linux");
            std::filesystem::create_directories(path(folder));
            write_file(path(folder + "/bios-日本.bin"), edit_image());
            write_file(path(folder + "/oem-Ωμ.lzh"), make_checked_member(0x4013, pattern_bytes(0x1000, 6), "oem1.bin"));
            outcomes[host] = run_in(folder, programs[host][0], programs[host][1], run);
        }
        EXPECT_EQ(outcomes[0].result.out, outcomes[1].result.out);
        EXPECT_EQ(outcomes[0].result.err, outcomes[1].result.err);
        EXPECT_EQ(outcomes[0].result.exit_status, outcomes[1].result.exit_status);
        EXPECT_EQ(outcomes[0].files, outcomes[1].files);
        EXPECT_EQ(outcomes[0].result.out.find('?'), std::string::npos) << outcomes[0].result.out;
    }
}

// Each program carries a version resource and a manifest, and no link time stamp, so that two
// builds of one source give the same bytes.
TEST_F(WindowsPrograms, ProgramsCarryAVersionAndAManifestAndNoTimeStamp)
{
    const std::u16string version_key = u"VS_VERSION_INFO";
    const std::string version_bytes(reinterpret_cast<const char*>(version_key.data()), version_key.size() * 2);
    for (const char* program : {"quilx", "quilx-member", "quilx-sample", "quilx-inspect", "quilx-build"}) {
        SCOPED_TRACE(program);
        Bytes file = read_file(std::string(QUILX_TEST_WINDOWS_PROGRAMS) + "/" + program + ".exe");
        std::string text(file.begin(), file.end());
        ASSERT_GT(file.size(), 0x40u);
        std::uint32_t pe = file[0x3C] | file[0x3D] << 8 | file[0x3E] << 16 | static_cast<std::uint32_t>(file[0x3F]) << 24;
        ASSERT_LT(pe + 12, file.size());
        ASSERT_EQ(text.substr(pe, 4), std::string("PE\0\0", 4));
        EXPECT_EQ(text.substr(pe + 8, 4), std::string(4, '\0'));  // TimeDateStamp of the file header
        EXPECT_NE(text.find(version_bytes), std::string::npos);
        EXPECT_NE(text.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
        EXPECT_NE(text.find("<activeCodePage"), std::string::npos);
    }
}

// The lines of a text (CR LF ends) without their line ends.
std::vector<std::string> text_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = 0; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// The example commands of a page as text: the lines indented as examples (14 columns) in its
// EXAMPLES and COMMON JOBS sections.
std::vector<std::string> page_examples(const std::string& text)
{
    std::vector<std::string> examples;
    bool in_examples = false;
    const std::string indent(14, ' ');
    for (const std::string& line : text_lines(text)) {
        if (!line.empty() && line[0] != ' ') {
            in_examples = line == "EXAMPLES" || line == "COMMON JOBS";
        } else if (in_examples && line.starts_with(indent) && line.size() > indent.size() && line[indent.size()] != ' ') {
            examples.push_back(line.substr(indent.size()));
        }
    }
    return examples;
}

// The commands of README.txt: the block after "...for example:".
std::vector<std::string> readme_examples(const std::string& text)
{
    std::vector<std::string> examples;
    std::vector<std::string> lines = text_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].ends_with("example:")) {
            continue;
        }
        for (std::size_t j = i + 2; j < lines.size() && !lines[j].empty(); ++j) {
            examples.push_back(lines[j].substr(2));
        }
    }
    return examples;
}

// The Windows texts speak to the Command Prompt and PowerShell: no command of a POSIX shell is
// left, and every example, with the files it takes made first, runs in a Command Prompt batch.
TEST_F(WindowsPrograms, TheTextsExamplesRunInTheCommandPrompt)
{
    struct Text {
        std::string name;
        std::vector<std::string> setup;
    };
    // Another VGA ROM than the sample's, so that the folder examples change the image.
    const std::string new_vga =
        "copy " + program_path_as_seen("/usr/share/vgabios/vgabios.stdvga.bin") + " new-vga.rom";
    const std::vector<Text> texts = {
        {"README.txt", {}},
        {"quilx.txt", {}},
        {"quilx-sample.txt", {}},
        {"quilx-member.txt", {"quilx-sample --tour-files . sample.bin"}},
        {"quilx-inspect.txt", {"quilx-sample --tour-files . bios.bin", "quilx bios.bin /logo logo.bmp > NUL", new_vga}},
        {"quilx-build.txt", {"quilx-sample --tour-files . bios.bin", new_vga}},
    };
    const std::string programs = program_path_as_seen(QUILX_TEST_WINDOWS_PROGRAMS);
    for (const Text& text : texts) {
        SCOPED_TRACE(text.name);
        Bytes bytes = read_file(std::string(QUILX_TEST_WINDOWS_PROGRAMS) + "/packaging/" + text.name);
        std::string shown(bytes.begin(), bytes.end());
        for (const char* posix :
             {"printf", "/dev/null", "cmp ", "lhasa -", "'#", "cat ", " cp ", "sed -", "_last=sample quilx"}) {
            EXPECT_EQ(shown.find(posix), std::string::npos) << posix;
        }
        std::vector<std::string> examples = text.name == "README.txt" ? readme_examples(shown) : page_examples(shown);
        ASSERT_FALSE(examples.empty());
        std::string batch = "@echo off\r\nset PATH=" + programs + ";%PATH%\r\n";
        std::vector<std::string> commands = text.setup;
        commands.insert(commands.end(), examples.begin(), examples.end());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // A line with an "|| echo" answers its own failure (echo leaves ERRORLEVEL as it was).
            batch += commands[i] + "\r\n";
            if (commands[i].find("||") == std::string::npos) {
                batch += "if errorlevel 1 (echo failed: " + std::to_string(i) + "& exit /b 1)\r\n";
            }
        }
        batch += "echo every example ran\r\nexit /b 0\r\n";
        std::string folder = path(text.name + ".d");
        std::filesystem::create_directories(folder);
        write_file(folder + "/examples.cmd", Bytes(batch.begin(), batch.end()));
        RunOptions options;
        options.working_directory = folder;
        ProgramResult ran = run_program("cmd.exe", {"/c", "examples.cmd"}, options);
        EXPECT_EQ(ran.exit_status, 0) << batch << ran.out << ran.err;
        EXPECT_NE(ran.out.find("every example ran"), std::string::npos) << batch << ran.out << ran.err;
    }
}

// A file with the read-only attribute is never replaced (on Linux root may write any file).
TEST_F(WindowsPrograms, ReadOnlyImageIsNotWritten)
{
    Bytes image = edit_image();
    write_file(path("bios.bin"), image);
    write_file(path("oem.lzh"), make_checked_member(0x4013, pattern_bytes(0x1000, 6), "oem1.bin"));
    ASSERT_EQ(chmod(path("bios.bin").c_str(), 0444), 0);
    ProgramResult result = run_quilx(dir, {"/err", "bios.bin", "/oem1", "oem.lzh"});
    EXPECT_EQ(result.err, "Can't write bios.bin: Permission denied\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(path("bios.bin")), image);
    EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"bios.bin", "oem.lzh"}));
}

// An answer typed on a console ends in CR LF: the CR is no part of the name.
struct AnswerLines : ScratchDirectory {};

TEST_F(AnswerLines, AnswersEndingInCarriageReturnLineFeed)
{
    write_file(path("bios.bin"), edit_image());
    ProgramResult result = run_quilx(dir, {"bios.bin", "/oem0", "extract"}, "out.bin\r\n");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(path("out.bin")), pattern_bytes(0x800, 3));
    EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"bios.bin", "out.bin"}));
}

// True when every line feed of text ends a CR LF pair and no CR stands alone.
bool crlf_lines(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool pair_start = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        bool pair_end = text[i] == '\n' && i > 0 && text[i - 1] == '\r';
        if ((text[i] == '\r' && !pair_start) || (text[i] == '\n' && !pair_end)) {
            return false;
        }
    }
    return text.ends_with("\r\n");
}

TEST_F(WindowsPrograms, TheZipHoldsTheProgramsAReadmeAndThePagesAsText)
{
    RunOptions options;
    options.working_directory = dir;
    ProgramResult packed = run_program(
        QUILX_CPACK_COMMAND, {"--config", std::string(QUILX_TEST_WINDOWS_PROGRAMS) + "/CPackConfig.cmake", "-B", dir},
        options);
    ASSERT_EQ(packed.exit_status, 0) << packed.out << packed.err;
    std::string zip = "quilx-" QUILX_PROJECT_VERSION "-win64.zip";
    ASSERT_TRUE(path_exists(path(zip))) << packed.out;
    std::string root = path("unpacked");
    std::filesystem::create_directories(root);
    ProgramResult unpacked = run_program("/usr/bin/bsdtar", {"-xf", path(zip), "-C", root}, options);
    ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
    // Everything at the top of the zip, no folders.
    EXPECT_EQ(directory_entries(root),
              (std::vector<std::string>{"LICENSE.txt", "README.txt", "quilx-build.exe", "quilx-build.txt", "quilx-inspect.exe", "quilx-inspect.txt",
                                        "quilx-member.exe", "quilx-member.txt", "quilx-sample.exe",
                                        "quilx-sample.txt", "quilx.exe", "quilx.txt"}));
    for (const char* name : {"README.txt", "LICENSE.txt", "quilx.txt", "quilx-member.txt", "quilx-sample.txt",
                             "quilx-inspect.txt", "quilx-build.txt"}) {
        SCOPED_TRACE(name);
        Bytes text = read_file(root + "/" + name);
        std::string shown(text.begin(), text.end());
        EXPECT_TRUE(crlf_lines(shown));
        EXPECT_EQ(shown.find('\b'), std::string::npos);  // no overstrike of a terminal formatter
        EXPECT_EQ(shown.find('\x1b'), std::string::npos);
        if (std::string(name).starts_with("quilx")) {
            EXPECT_NE(shown.find("NAME\r\n"), std::string::npos);
        }
    }
    // The packed programs run without anything beside them.
    ProgramResult version = run_program(root + "/quilx.exe", {"--version"}, options);
    EXPECT_EQ(version.exit_status, 0) << version.err;
    EXPECT_TRUE(version.out.starts_with("quilx " QUILX_PROJECT_VERSION "\n")) << version.out;
}

}  // namespace
