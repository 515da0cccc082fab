// The folder workflow against a hostile folder and hostile outputs: quilx-build reads only the
// regular files of DIR (never through a link, never waiting on a FIFO), never writes a file it
// reads nor anything in DIR, and refuses a manifest nested too deep or with a field twice;
// quilx-inspect --unpack makes its folder whole or not at all; statuses of lost output; the
// texts of an image shown escaped on a terminal and in the manifest.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Runs the real programs as child processes in a scratch directory and judges them by exit status,
// messages and the bytes left on disk. Before each test the fixture makes image.bin, keeps its
// bytes in memory and unpacks it into the folder "unpacked", the known good state that tests copy,
// spoil or compare with. Programs run with the scratch directory as working directory, so they get
// relative names, while the test code itself turns names into full paths. A build from the
// unspoiled folder must give back the kept bytes exactly.
struct HostileFolder : ScratchDirectory {
    Bytes image;

    // The assertions are fatal on purpose: googletest skips the test body when SetUp fails this
    // way, so no test runs on a half-made folder.
    void SetUp() override
    {
        ScratchDirectory::SetUp();
        // An image with a logo, so that the folder holds a picture too.
        ASSERT_EQ(run(QUILX_SAMPLE_BINARY, {"--tour-files", ".", "image.bin"}).exit_status, 0);
        ASSERT_EQ(run_quilx(dir, {"image.bin", "/logo", "logo.bmp"}).exit_status, 0);
        // Clears away by-products so that later directory listings hold little besides the image
        // and its folder. fs::remove only returns false for a name that does not exist, so a
        // missing one is no failure.
        for (const char* made : {"logo.bmp", "vga.rom", "bios.rom", "original.tmp"}) {
            fs::remove(path(made));
        }
        // Read after the logo went in, so these are the bytes that "unpacked" describes and that a
        // build from it has to reproduce.
        image = read_file(path("image.bin"));
        ProgramResult unpacked = run(QUILX_INSPECT_BINARY, {"--unpack", "unpacked", "image.bin"});
        ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
    }

    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {})
    {
        RunOptions options;
        options.working_directory = dir;
        options.environment = environment;
        return run_program(program, arguments, options);
    }

    // The exit status of a shell line run in dir.
    int shell_status(const std::string& line)
    {
        int status = std::system(("cd '" + dir + "' && " + line).c_str());
        // std::system gives a wait status, not an exit status, so it has to be decoded. A shell
        // ended by a signal gives -1, which no expected status can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Every file of a folder with its bytes (a link as the text of its target).
    std::vector<std::pair<std::string, Bytes>> contents(const std::string& folder)
    {
        std::vector<std::pair<std::string, Bytes>> files;
        for (const std::string& name : directory_entries(path(folder))) {
            fs::path at = path(folder + "/" + name);
            // The link test has to come first, since is_regular_file follows links: a link to a
            // regular file would otherwise be recorded with its target's bytes, and swapping the
            // link for a copy would go unnoticed.
            if (fs::is_symlink(at)) {
                std::string target = fs::read_symlink(at).string();
                files.emplace_back(name, Bytes(target.begin(), target.end()));
            } else {
                // A FIFO is recorded by name with no bytes, because opening it for reading would
                // block the test itself. A subdirectory is recorded the same way.
                files.emplace_back(name, fs::is_regular_file(at) ? read_file(at.string()) : Bytes{});
            }
        }
        return files;
    }
};

// The unpack joins the image's entry, a dash, the stored name and an extension: the member
// oemcode.bin of /oem0 becomes oem0-oemcode.bin.bin, and the picture below follows the same
// pattern.
std::string first_member_file()
{
    return "oem0-oemcode.bin.bin";
}

constexpr const char* picture_file = "logo-logo.bmp.bmp";

// Each case spoils its own copy of the folder, and the build must refuse with the reason given
// while folder and outside file stay as they were. A build that waited on a FIFO would show as a
// hang, not as a failed comparison.
TEST_F(HostileFolder, TheBuildReadsOnlyTheFoldersRegularFilesAndNeverWritesWhatItReads)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "symbolic links, FIFOs and hard links of POSIX";
    }
    write_file(path("outside.bin"), pattern_bytes(1024, 5));
    struct Case {
        std::string name;
        // Gets the folder's name relative to the scratch directory. It returns void because the
        // ASSERT macros used in some of these functions need that; a failed one leaves only the
        // function, not the test.
        std::function<void(const std::string& folder)> plant;  // makes the folder hostile
        std::string out;                                       // OUT, with FOLDER for the folder
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a member file that is a link to a file outside",
         [&](const std::string& folder) {
             fs::remove(path(folder + "/" + first_member_file()));
             // The target exists and can be read, so the refusal must come from the link itself
             // and not from a missing file.
             fs::create_symlink(path("outside.bin"), path(folder + "/" + first_member_file()));
         },
         "out.bin", "it is a symbolic link"},
        {"a member file that is a link to the environment",
         [&](const std::string& folder) {
             fs::remove(path(folder + "/" + first_member_file()));
             // /proc/self is resolved by whichever process opens it, so a build that followed this
             // link would pack its own environment into the image.
             fs::create_symlink("/proc/self/environ", path(folder + "/" + first_member_file()));
         },
         "out.bin", "it is a symbolic link"},
        {"a manifest that is a link",
         [&](const std::string& folder) {
             // The manifest is moved out, not deleted, so the link leads to a valid manifest and
             // being a link is the only thing wrong with it. The folder's name in the new file
             // name keeps cases apart.
             fs::rename(path(folder + "/manifest.json"), path("manifest-" + folder + ".json"));
             fs::create_symlink(path("manifest-" + folder + ".json"), path(folder + "/manifest.json"));
         },
         "out.bin", "it is a symbolic link"},
        {"a FIFO for the manifest",
         [&](const std::string& folder) {
             fs::remove(path(folder + "/manifest.json"));
             // Nobody ever opens this FIFO for writing, so a plain blocking open for reading would
             // never return.
             ASSERT_EQ(mkfifo(path(folder + "/manifest.json").c_str(), 0600), 0);
         },
         "out.bin", "it is no regular file"},
        {"a FIFO for a member file",
         [&](const std::string& folder) {
             fs::remove(path(folder + "/" + first_member_file()));
             ASSERT_EQ(mkfifo(path(folder + "/" + first_member_file()).c_str(), 0600), 0);
         },
         "out.bin", "it is no regular file"},
        {"a FIFO for the picture",
         [&](const std::string& folder) {
             // The removal is asserted because mkfifo would succeed even if no picture had been
             // there, and the case would then test a stray extra file instead of the picture.
             ASSERT_TRUE(fs::remove(path(folder + "/" + picture_file)));
             ASSERT_EQ(mkfifo(path(folder + "/" + picture_file).c_str(), 0600), 0);
         },
         "out.bin", "it is no regular file"},
        {"OUT the base", [](const std::string&) {}, "FOLDER/base.bin", "lies in the folder"},
        {"OUT the manifest", [](const std::string&) {}, "FOLDER/manifest.json", "lies in the folder"},
        {"OUT a new file in the folder", [](const std::string&) {}, "FOLDER/new.bin", "lies in the folder"},
        {"OUT a link to the base",
         [&](const std::string& folder) { fs::create_symlink(path(folder + "/base.bin"), path("link-" + folder)); },
         "link-FOLDER", "lies in the folder"},
        {"OUT a hard link of the base",
         [&](const std::string& folder) { fs::create_hard_link(path(folder + "/base.bin"), path("hard-" + folder)); },
         "hard-FOLDER", "base.bin, which the build reads"},
        {"OUT a hard link of a member file",
         [&](const std::string& folder) {
             // A hard link lies outside the folder and is no symbolic link, so its path gives
             // nothing away. Only comparing the identity of the files shows that OUT is one of the
             // build's inputs, which is why the message names that input.
             fs::create_hard_link(path(folder + "/" + first_member_file()), path("hard-" + folder));
         },
         "hard-FOLDER", first_member_file() + ", which the build reads"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        SCOPED_TRACE(test.name);
        std::string folder = "folder" + std::to_string(i);
        // Without options fs::copy takes the files directly in the folder and does not descend,
        // which is enough for a flat folder.
        fs::copy(path("unpacked"), path(folder));
        test.plant(folder);
        std::string out = test.out;
        out.replace(out.find("FOLDER") == std::string::npos ? out.size() : out.find("FOLDER"),
                    out.find("FOLDER") == std::string::npos ? 0 : 6, folder);
        // Taken after planting, so the hostile change is part of the baseline and only what the
        // build does can make a difference.
        auto before = contents(folder);
        Bytes outside = read_file(path("outside.bin"));
        ProgramResult result = run(QUILX_BUILD_BINARY, {folder, out});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.err.find(test.reason), std::string::npos) << result.err;
        // This also covers the OUT cases that are links: writing through a symbolic or hard link
        // would change the bytes of base.bin or of the member file seen here.
        EXPECT_EQ(contents(folder), before);
        EXPECT_EQ(read_file(path("outside.bin")), outside);
        EXPECT_FALSE(path_exists(path("out.bin")));
    }
}

TEST_F(HostileFolder, AManifestNestedTooDeepOrWithAFieldTwiceIsRefused)
{
    // The untouched text is kept in memory because each case overwrites the manifest on disk;
    // every variant is derived from this one and not from the case before.
    std::string manifest_text = [&] {
        Bytes bytes = read_file(path("unpacked/manifest.json"));
        return std::string(bytes.begin(), bytes.end());
    }();
    // The new field goes right after the first brace, ahead of the manifest's own tool_version. A
    // value of "x" thus gives {"tool_version": "x", and later the real field, a duplicate in one
    // object. With a nested value the parser meets the depth first, so that is the error expected.
    auto with_members_field = [&](const std::string& value) {
        std::string text = manifest_text;
        text.insert(text.find('{') + 1, "\"tool_version\": " + value + ",");
        return text;
    };
    // The brackets are balanced, so the depth is refused and not a syntax error. A parser that
    // recursed once per level with no limit could run out of stack on input like this.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {with_members_field(std::string(100000, '[') + std::string(100000, ']')), "nests deeper than 64 levels"},
        {with_members_field(std::string(50000, '[') + std::string(50000, ']')), "nests deeper than 64 levels"},
        {with_members_field("\"x\""), "holds the field \"tool_version\" twice in one object"},
        {[&] {
             std::string text = manifest_text;
             std::size_t kind = text.find("\"kind\"");
             // Puts a second "kind" directly before the first one found, hence in the same object,
             // here one further down than the top level.
             text.insert(kind, "\"kind\": \"oem5\", ");
             return text;
         }(),
         "holds the field \"kind\" twice in one object"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(reason);
        write_file(path("unpacked/manifest.json"), Bytes(text.begin(), text.end()));
        ProgramResult result = run(QUILX_BUILD_BINARY, {"unpacked", "out.bin"});
        EXPECT_EQ(result.exit_status, 1);
        // Compared whole and not searched, so the reason must be the only thing printed.
        EXPECT_EQ(result.err, "quilx-build: unpacked/manifest.json: " + reason + "\n");
        EXPECT_FALSE(path_exists(path("out.bin")));
    }
}

TEST_F(HostileFolder, AnUnpackIsWholeOrLeavesNothingAndOfTwoAtOnceOneWins)
{
    // A write that fails part-way (a full disk): no folder, no temporary folder; the retry works.
    const std::vector<std::string> before = directory_entries(dir);
    // Makes the first, second, third and fourth write fail in turn. The unpack must need at least
    // four writes, or a run would succeed and leave "new" behind.
    for (int call = 1; call <= 4; ++call) {
        SCOPED_TRACE(call);
        ProgramResult full = run(QUILX_INSPECT_BINARY, {"--unpack", "new", "image.bin"},
                                 {"QUILX_FAULT=write:" + std::to_string(call) + ":ENOSPC"});
        EXPECT_EQ(full.exit_status, 1);
        EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
        // An unchanged listing shows that neither "new" nor a temporary folder stayed, and lets
        // the next round use the same name.
        EXPECT_EQ(directory_entries(dir), before);
    }
    ASSERT_EQ(run(QUILX_INSPECT_BINARY, {"--unpack", "new", "image.bin"}).exit_status, 0);
    EXPECT_EQ(contents("new"), contents("unpacked"));

    // Returns instead of skipping, so the part already run still counts as passed or failed.
    if (testing_windows_programs()) {
        return;
    }
    // A link in DIR's place is refused: nothing is written where it points.
    fs::create_directories(path("target"));
    // The target is a real, empty directory, one an unpack could fill if it followed the link.
    fs::create_symlink(path("target"), path("linked"));
    ProgramResult linked = run(QUILX_INSPECT_BINARY, {"--unpack", "linked", "image.bin"});
    EXPECT_EQ(linked.exit_status, 1);
    EXPECT_EQ(linked.err, "quilx-inspect: linked: is a symbolic link: the unpack makes its folder itself\n");
    EXPECT_TRUE(directory_entries(path("target")).empty());

    // An empty folder of the user keeps its permissions.
    fs::create_directories(path("mine"));
    // chmod is not subject to the umask, unlike the mode given to mkdir, so the folder has exactly
    // 0750 before the unpack.
    ASSERT_EQ(chmod(path("mine").c_str(), 0750), 0);
    ASSERT_EQ(run(QUILX_INSPECT_BINARY, {"--unpack", "mine", "image.bin"}).exit_status, 0);
    struct stat mine {};
    ASSERT_EQ(stat(path("mine").c_str(), &mine), 0);
    EXPECT_EQ(mine.st_mode & 07777, 0750u);

    // Whether two runs really overlap is up to the scheduler, hence several rounds. The
    // expectation holds for any timing: a run that starts after the other has finished finds a
    // filled folder and must fail too.
    for (int round = 0; round < 5; ++round) {
        std::string folder = "race" + std::to_string(round);
        std::vector<pid_t> runs;
        for (int i = 0; i < 2; ++i) {
            // Both are started before either is waited for; waiting inside this loop would run
            // them one after the other.
            runs.push_back(start_quietly_in(dir, QUILX_INSPECT_BINARY, {"--unpack", folder, "image.bin"}));
        }
        int won = 0;
        for (pid_t pid : runs) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // The exit status means something only if the process exited by itself, so a run ended
            // by a signal counts as not having won.
            won += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
        }
        EXPECT_EQ(won, 1) << folder;
        EXPECT_EQ(contents(folder), contents("unpacked"));
    }
    // Looks at the traces of every run in this test, the failed writes and the losers of the races
    // included.
    for (const std::string& name : directory_entries(dir)) {
        EXPECT_FALSE(name.starts_with(".quilx-")) << name << " is left";
    }
}

TEST_F(HostileFolder, LostOutputIsTroubleForTheDiffAndAFailureForEveryOtherPath)
{
    if (testing_windows_programs() || !fs::exists("/dev/full")) {
        GTEST_SKIP() << "needs /dev/full and a POSIX program";
    }
    // One byte shorter than the image, so the second diff compares files that differ.
    write_file(path("other.bin"), Bytes(image.begin(), image.end() - 1));
    // Diff tools commonly use 1 for "the files differ", so lost output needs the separate status 2
    // there. The other paths have no such meaning for 1 and report a plain failure.
    const std::vector<std::pair<std::string, int>> cases = {
        {std::string(QUILX_INSPECT_BINARY) + " --diff image.bin image.bin", 2},
        {std::string(QUILX_INSPECT_BINARY) + " --diff image.bin --text other.bin", 2},
        {std::string(QUILX_BUILD_BINARY) + " --help", 1},
        {std::string(QUILX_BUILD_BINARY) + " --version", 1},
        {std::string(QUILX_INSPECT_BINARY) + " --help", 1},
        {std::string(QUILX_MEMBER_BINARY) + " --version", 1},
    };
    for (const auto& [line, status] : cases) {
        SCOPED_TRACE(line);
        // Every write to /dev/full fails with ENOSPC. Short output may sit in a buffer until the
        // end, so a program sees the loss only if it checks the final flush too. Messages are
        // discarded, as only the status counts.
        EXPECT_EQ(shell_status(line + " >/dev/full 2>/dev/null"), status);
    }
}

TEST_F(HostileFolder, ControlBytesOfAFileNameAreEscapedOnATerminalAndInTheManifest)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "wine's console redraws a terminal with cursor sequences of its own";
    }
    if (std::optional<std::string> reason = no_pseudo_terminal()) {
        GTEST_SKIP() << *reason;
    }
    // ESC ] 0 ; text BEL is the sequence that sets a terminal's title. In C++ a \x escape swallows
    // all hex digits after it, so the character following each one here must not be a hex digit.
    const std::string name = "t\x1b]0;x\x07.bin";
    fs::copy_file(path("image.bin"), path(name));
    std::string shown = run_on_terminal(QUILX_INSPECT_BINARY, dir, {"--text", name});
    EXPECT_NE(shown.find("t\\x1B]0;x\\x07.bin"), std::string::npos) << shown;
    // Checked over the whole output, so nothing else the program prints on a terminal may hold a
    // raw ESC or BEL either.
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown.find('\x07'), std::string::npos);
    // Redirected, the bytes stay as they are.
    EXPECT_NE(run(QUILX_INSPECT_BINARY, {"--text", name}).out.find(name), std::string::npos);

    // A stored name with the C1 control 0x9B and DEL: escaped in the manifest, the same bytes back.
    const std::string stored = "o\x9b\x7f.bin";
    write_file(path(stored), {'a', 'b', 'c'});
    fs::copy_file(path("image.bin"), path("renamed.bin"));
    // The member is stored under the name of the file it comes from, which is how the control
    // bytes get into the image.
    ASSERT_EQ(run_quilx(dir, {"renamed.bin", "/oem1", stored}).exit_status, 0);
    Bytes renamed = read_file(path("renamed.bin"));
    ASSERT_EQ(run(QUILX_INSPECT_BINARY, {"--unpack", "controls", "renamed.bin"}).exit_status, 0);
    Bytes manifest = read_file(path("controls/manifest.json"));
    std::string text(manifest.begin(), manifest.end());
    EXPECT_NE(text.find("\"o\\u009b\\u007f.bin\""), std::string::npos) << text;
    // C2 9B is the UTF-8 form of U+009B, the shape an unescaped control would take in the
    // manifest.
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(text.find('\x7f'), std::string::npos);
    ProgramResult built = run(QUILX_BUILD_BINARY, {"controls", "built.bin"});
    EXPECT_EQ(built.exit_status, 0) << built.err;
    EXPECT_EQ(read_file(path("built.bin")), renamed);
}

}  // namespace

namespace {

// Other writers beside the folder fronts: quilx-member keeps an existing OUTPUT's access, and
// quilx's extract never writes through a link planted under the name it writes.
TEST_F(HostileFolder, AnOutputKeepsItsAccessAndALinkIsNeverWrittenThrough)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "POSIX permissions, extended attributes and symbolic links";
    }
    write_file(path("in.txt"), pattern_bytes(3000, 9));
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"pack", "in.txt", "out.lzh"}, std::vector<std::string>{"unpack", "packed.lzh", "out.lzh"}}) {
        SCOPED_TRACE(line[0]);
        // The unpack round needs a packed input, made here under another name so that out.lzh
        // stays purely the output under test.
        if (line[0] == "unpack") {
            ASSERT_EQ(run(QUILX_MEMBER_BINARY, {"pack", "in.txt", "packed.lzh"}).exit_status, 0);
        }
        write_file(path("out.lzh"), {1});
        // Others may read but the group may not, a mode that a newly created file would hardly get
        // from a usual umask. A replaced output that lost its mode therefore shows.
        ASSERT_EQ(chmod(path("out.lzh").c_str(), 0604), 0);
        // Not every file system takes user attributes, so a failure here only drops the check
        // below. Three bytes are stored without a terminator; the zeroed buffer further down
        // supplies it.
        bool attribute = setxattr(path("out.lzh").c_str(), "user.kept", "yes", 3, 0) == 0;
        ProgramResult result = run(QUILX_MEMBER_BINARY, line);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        struct stat out {};
        ASSERT_EQ(stat(path("out.lzh").c_str(), &out), 0);
        EXPECT_EQ(out.st_mode & 07777, 0604u);
        char value[8] = {};
        if (attribute) {
            EXPECT_EQ(getxattr(path("out.lzh").c_str(), "user.kept", value, sizeof value), 3);
            EXPECT_EQ(std::string(value), "yes");
        }
        // Shows that the output was really rewritten; an untouched file would keep its mode and
        // attribute trivially.
        EXPECT_NE(read_file(path("out.lzh")), Bytes{1});
    }

    write_file(path("victim.txt"), {'k'});
    fs::create_symlink(path("victim.txt"), path("oemcode.bin"));  // the member's stored name
    ProgramResult extract = run_quilx(dir, {"image.bin", "/oem0", "extract"}, "\n");
    EXPECT_NE(extract.err.find("Can't extract to oemcode.bin: it is a symbolic link"), std::string::npos)
        << extract.err;
    EXPECT_EQ(read_file(path("victim.txt")), Bytes{'k'});
}

}  // namespace

namespace {

// quilx-build ended at each write (QUILX_FAULT=write:N:KILL): OUT is each time the old one or
// exactly the new one, and the next run names each temporary file the kills left by its path as
// the program sees it. A hard-linked OUT, which no rename can replace, is written in place, and
// the run says so.
TEST_F(HostileFolder, OutIsOldOrNewWhereverABuildIsKilledAndSaysWhenItIsWrittenInPlace)
{
    // 128 + 9, the shell's way of reporting a process ended by SIGKILL.
    constexpr int killed_status = 137;
    const Bytes old_out = pattern_bytes(4096, 1);
    int kills = 0;
    // Kills the build one write later each round until it gets through. With five writes, for
    // example, rounds 1 to 5 are killed and round 6 completes and ends the loop; 64 is only an
    // upper bound.
    for (int call = 1; call <= 64; ++call) {
        SCOPED_TRACE(call);
        // Restored each round, so that "old" always means these bytes and not the result of an
        // earlier round.
        write_file(path("out.bin"), old_out);
        ProgramResult result =
            run(QUILX_BUILD_BINARY, {"unpacked", "out.bin"}, {"QUILX_FAULT=write:" + std::to_string(call) + ":KILL"});
        Bytes out = read_file(path("out.bin"));
        // Compared inside EXPECT_TRUE, so a failure prints the short message and not two dumps of
        // bytes.
        EXPECT_TRUE(out == old_out || out == image) << "OUT is neither old nor new";
        if (result.exit_status != killed_status) {
            EXPECT_EQ(result.exit_status, 0) << result.err;
            EXPECT_TRUE(out == image);
            break;
        }
        ++kills;
    }
    // If the fault setting had no effect, the first round would finish normally and the loop would
    // prove nothing.
    EXPECT_GT(kills, 0);
    ProgramResult after = run(QUILX_BUILD_BINARY, {"unpacked", "out.bin"});
    EXPECT_EQ(after.exit_status, 0);
    EXPECT_NE(after.err.find("is left from a write that was cut short"), std::string::npos) << after.err;
    std::string left_lines;
    for (const std::string& name : directory_entries(dir)) {
        if (name.starts_with(".quilx-")) {
            // Builds the expected messages from what is actually on disk, in listing order, and
            // the comparison below is exact: one line for each leftover and nothing else.
            left_lines +=
                "quilx-build: " + resolved_path_as_seen(dir, name) + " is left from a write that was cut short\n";
            // Builds name the leftovers but do not remove them, so the test does. Otherwise their
            // lines would also appear in the exact message expected of the in-place build below.
            fs::remove(path(name));
        }
    }
    EXPECT_EQ(after.err, left_lines);
    if (testing_windows_programs()) {
        return;
    }
    write_file(path("linked.bin"), old_out);
    fs::create_hard_link(path("linked.bin"), path("second.bin"));
    ProgramResult in_place = run(QUILX_BUILD_BINARY, {"unpacked", "linked.bin"});
    EXPECT_EQ(in_place.exit_status, 0) << in_place.err;
    EXPECT_EQ(in_place.err, "quilx-build: linked.bin: written in place, not all or nothing (it has several hard "
                            "links, is no regular file, or its folder or owner allows no rename)\n");
    // Both names share one file. A rename would have given linked.bin a new file and left
    // second.bin with the old bytes, so the new bytes here prove the write was in place.
    EXPECT_TRUE(read_file(path("second.bin")) == image);
}

}  // namespace
