// The unpacked folder kept in git: a newer image of the same board unpacked into the same folder
// changes only the files of the members that changed (no file renamed), its manifest diff names
// them, and the folder's own entries (.git, the user's files) stay; the unpack says what it
// changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* git_program = "/usr/bin/git";

struct FolderInGit : ScratchDirectory {
    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& where = {})
    {
        RunOptions options;
        options.working_directory = where.empty() ? dir : path(where);
        options.environment = {"HOME=" + dir,          "GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=t",
                               "GIT_AUTHOR_EMAIL=t@t", "GIT_COMMITTER_NAME=t",  "GIT_COMMITTER_EMAIL=t@t"};
        return run_program(program, arguments, options);
    }

    ProgramResult git(const std::vector<std::string>& arguments)
    {
        ProgramResult result = run(git_program, arguments, "board");
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result;
    }

    // The image of the sample board with quilx's edit applied.
    void board_image(const std::string& name, const std::vector<std::string>& quilx_arguments)
    {
        ASSERT_EQ(run(QUILX_SAMPLE_BINARY, {"--tour-files", ".", name}).exit_status, 0);
        std::vector<std::string> line{name};
        line.insert(line.end(), quilx_arguments.begin(), quilx_arguments.end());
        ProgramResult edited = run_quilx(dir, line);
        ASSERT_EQ(edited.exit_status, 0) << edited.out << edited.err;
        for (const char* work : {"bios.rom", "original.tmp"}) {
            fs::remove(path(work));
        }
    }
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(FolderInGit, ANewerImageUnpackedIntoTheFolderChangesOnlyTheFilesOfChangedMembers)
{
    if (testing_windows_programs() || !path_exists(git_program)) {
        GTEST_SKIP() << "git is not installed (or the programs are the Windows ones)";
    }
    write_file(path("pci.rom"), make_option_rom(4, 0x8086, 0x100E));
    write_file(path("oemcode.bin"), pattern_bytes(0x1200, 1));
    board_image("old.bin", {"/logo", "logo.bmp", "/oem0", "oemcode.bin", "/pci", "pci.rom"});
    write_file(path("oemcode.bin"), pattern_bytes(0x1400, 2));  // the same stored name, new bytes
    board_image("new.bin", {"/logo", "logo.bmp", "/oem0", "oemcode.bin", "/pci", "pci.rom"});

    ASSERT_EQ(run(QUILX_INSPECT_BINARY, {"--unpack", "board", "old.bin"}).exit_status, 0);
    git({"init", "-q"});
    write_file(path("board/notes.txt"), {'n'});
    git({"add", "-A"});
    git({"commit", "-q", "-m", "old"});
    std::vector<std::string> before = directory_entries(path("board"));

    ProgramResult unpacked = run(QUILX_INSPECT_BINARY, {"--unpack", "board", "new.bin"});
    ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
    EXPECT_EQ(lines_of(unpacked.err), (std::vector<std::string>{
                                          "quilx-inspect: board/base.bin: replaced",
                                          "quilx-inspect: board/oem0-oemcode.bin.bin: replaced",
                                          "quilx-inspect: board/manifest.json: replaced",
                                      }));
    EXPECT_EQ(directory_entries(path("board")), before);  // .git and notes.txt kept, nothing renamed
    EXPECT_EQ(git({"status", "--porcelain"}).out, " M base.bin\n M manifest.json\n M oem0-oemcode.bin.bin\n");

    // The manifest's diff: the oem0 entry's sizes, CRC and hash, and the positions of the members
    // behind it; no file name.
    std::set<std::string> changed_fields;
    for (const std::string& line : lines_of(git({"diff", "-U0", "manifest.json"}).out)) {
        if ((line[0] == '+' || line[0] == '-') && line.rfind("+++", 0) != 0 && line.rfind("---", 0) != 0) {
            std::size_t quote = line.find('"');
            changed_fields.insert(line.substr(quote + 1, line.find('"', quote + 1) - quote - 1));
        }
    }
    EXPECT_EQ(changed_fields.count("file"), 0u);
    for (const char* field : {"sha256", "file_size", "crc", "packed_size"}) {
        EXPECT_EQ(changed_fields.count(field), 1u) << field;
    }
    ProgramResult sha_lines = run("/bin/sh", {"-c", "git diff -U0 manifest.json | grep -c sha256"}, "board");
    EXPECT_EQ(sha_lines.out, "2\n");  // one member's hash, old and new

    // The same image again changes nothing and says nothing.
    ProgramResult again = run(QUILX_INSPECT_BINARY, {"--unpack", "board", "new.bin"});
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_EQ(again.err, "");
    // The folder builds the new image.
    ProgramResult built = run(QUILX_BUILD_BINARY, {"board", "built.bin"});
    ASSERT_EQ(built.exit_status, 0) << built.err;
    EXPECT_TRUE(read_file(path("built.bin")) == read_file(path("new.bin")));
}

TEST_F(FolderInGit, AnUpdateInPlaceKeepsWhatItDidNotWriteAndRefusesToReplaceIt)
{
    ASSERT_EQ(run(QUILX_SAMPLE_BINARY, {"image.bin"}).exit_status, 0);
    // A folder that holds only .git takes an unpack.
    fs::create_directories(path("board/.git"));
    write_file(path("board/.git/HEAD"), {'h'});
    ProgramResult first = run(QUILX_INSPECT_BINARY, {"--unpack", "board", "image.bin"});
    ASSERT_EQ(first.exit_status, 0) << first.err;
    EXPECT_NE(first.err.find("quilx-inspect: board/manifest.json: added"), std::string::npos) << first.err;
    EXPECT_EQ(read_file(path("board/.git/HEAD")), Bytes{'h'});
    // A name it would write that holds a link, or a file no unpack wrote, is never replaced.
    std::vector<std::string> entries = directory_entries(path("board"));
    std::string member = "oem0-oemcode.bin.bin";
    write_file(path("changed.bin"), read_file(path("image.bin")));
    write_file(path("oemcode.bin"), pattern_bytes(0x100, 4));
    ASSERT_EQ(run_quilx(dir, {"changed.bin", "/oem0", "oemcode.bin"}).exit_status, 0);
    // A POSIX symbolic link is the file it names to the Windows programs under wine.
    if (!testing_windows_programs()) {
        fs::remove(path("board/" + member));
        fs::create_symlink(path("image.bin"), path("board/" + member));
        ProgramResult linked = run(QUILX_INSPECT_BINARY, {"--unpack", "board", "changed.bin"});
        EXPECT_EQ(linked.exit_status, 1);
        EXPECT_NE(linked.err.find(member + ": it is a symbolic link"), std::string::npos) << linked.err;
        EXPECT_TRUE(fs::is_symlink(path("board/" + member)));
        EXPECT_EQ(directory_entries(path("board")), entries);
    }

    fs::remove(path("board/manifest.json"));
    write_file(path("board/notes.txt"), {'n'});
    ProgramResult foreign = run(QUILX_INSPECT_BINARY, {"--unpack", "board", "image.bin"});
    EXPECT_EQ(foreign.exit_status, 1);
    EXPECT_EQ(foreign.err, "quilx-inspect: board: exists and is not an empty folder\n");
}

}  // namespace
