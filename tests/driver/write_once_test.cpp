// The image is written once, at the end of a run, and all or nothing: faults injected into each
// step of the write, the program killed at each of its writes, and fatal errors all leave the old
// image byte for byte; a run that changes nothing leaves the file untouched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/layout.h"
#include "image/checksums.h"
#include "support/chain_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

// 1 MiB with the system BIOS at 0x80000 and components from 0x90000; an OEM2 member to release,
// an OEM0 member to extract.
Bytes edit_image()
{
    Bytes image = large_image(0x100000, 0x80000);
    std::uint32_t p = 0x90000;
    p = put_member(image, p, make_checked_member(0x4014, pattern_bytes(0x3000, 4), "oem2.bin"));
    put_member(image, p, make_checked_member(0x4012, pattern_bytes(0x2000, 5), "oem0.bin"));
    ImageLayout layout;
    find_image_layout(image, layout);
    fix_image_checksums(image, layout);
    return image;
}

const std::vector<std::string> edit_arguments = {"bios.bin", "/oem1", "oem.lzh", "/logo", "logo.lzh", "/oem2",
                                                 "release"};

struct WriteOnce : ScratchDirectory {
    Bytes before;

    void SetUp() override
    {
        ScratchDirectory::SetUp();
        before = edit_image();
        write_file(path("bios.bin"), before);
        write_file(path("oem.lzh"), make_checked_member(0x4013, pattern_bytes(0x5000, 6), "oem1.bin"));
        write_file(path("logo.lzh"), make_checked_member(0x4000, pattern_bytes(0x1800, 7), "logo.bmp"));
    }

    ProgramResult run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                      const std::string& input = {})
    {
        RunOptions options;
        options.working_directory = dir;
        options.environment = environment;
        options.standard_input = input;
        return run_program(QUILX_BINARY, arguments, options);
    }

    // Temporary files of the write that a run may have left.
    std::vector<std::string> temporary_files() const
    {
        std::vector<std::string> left;
        for (const std::string& name : directory_entries(dir)) {
            if (name.starts_with(".quilx-")) {
                left.push_back(name);
            }
        }
        return left;
    }

    // The image an uninterrupted run makes.
    Bytes edited()
    {
        ProgramResult result = run(edit_arguments);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        Bytes after = read_file(path("bios.bin"));
        write_file(path("bios.bin"), before);
        return after;
    }
};

TEST_F(WriteOnce, FaultAtEveryStepOfTheWriteKeepsTheOldImage)
{
    Bytes after = edited();
    ASSERT_NE(after, before);
    std::vector<std::pair<std::string, std::string>> faults;
    // The 1 MiB image goes out in 16 writes of 64 KiB.
    for (int n = 1; n <= 16; ++n) {
        faults.push_back({"write:" + std::to_string(n), "Input/output error"});
    }
    faults.push_back({"write:5:ENOSPC", "No space left on device"});
    faults.push_back({"sync:1", "Input/output error"});
    faults.push_back({"read_back:1", "the bytes read back differ from those written"});
    faults.push_back({"rename:1", "Input/output error"});
    for (const auto& [fault, reason] : faults) {
        SCOPED_TRACE(fault);
        ProgramResult result = run(edit_arguments, {"QUILX_FAULT=" + fault});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_TRUE(result.err.ends_with("Can't write bios.bin: " + reason + "\n")) << result.err;
        EXPECT_TRUE(same_bytes(read_file(path("bios.bin")), before));
        EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    }
    // "/err" does not change the status of a failed write.
    std::vector<std::string> with_err = edit_arguments;
    with_err.insert(with_err.begin(), "/err");
    EXPECT_EQ(run(with_err, {"QUILX_FAULT=write:1"}).exit_status, 1);
    EXPECT_TRUE(same_bytes(read_file(path("bios.bin")), before));
}

TEST_F(WriteOnce, UnchangedImageIsNotTouched)
{
    std::filesystem::file_time_type stamp = std::filesystem::last_write_time(path("bios.bin"));
    std::filesystem::last_write_time(path("bios.bin"), stamp - std::chrono::hours(24));
    stamp = std::filesystem::last_write_time(path("bios.bin"));
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"bios.bin", "/d"}, {"bios.bin", "/oem5", "release"}, {"bios.bin", "/vga", "release"}}) {
        ProgramResult result = run(arguments);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(std::filesystem::last_write_time(path("bios.bin")), stamp);
        EXPECT_EQ(read_file(path("bios.bin")), before);
    }
}

TEST_F(WriteOnce, PermissionsLinksAndHardLinksAreKept)
{
    Bytes after = edited();
    ASSERT_EQ(chmod(path("bios.bin").c_str(), 0640), 0);
    std::filesystem::create_symlink("bios.bin", path("link.bin"));
    std::vector<std::string> arguments = edit_arguments;
    arguments[0] = "link.bin";
    ASSERT_EQ(run(arguments).exit_status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.bin")));
    EXPECT_TRUE(same_bytes(read_file(path("bios.bin")), after));
    struct stat status {};
    ASSERT_EQ(stat(path("bios.bin").c_str(), &status), 0);
    if (!testing_windows_programs()) {  // Windows files have no permission bits to keep
        EXPECT_EQ(status.st_mode & 07777, 0640u);
    }

    // Two names for one file: both see the new bytes, written in place.
    write_file(path("bios.bin"), before);
    std::filesystem::remove(path("link.bin"));
    std::filesystem::create_hard_link(path("bios.bin"), path("other.bin"));
    ASSERT_EQ(run(edit_arguments).exit_status, 0);
    EXPECT_TRUE(same_bytes(read_file(path("bios.bin")), after));
    EXPECT_TRUE(same_bytes(read_file(path("other.bin")), after));
    EXPECT_EQ(std::filesystem::hard_link_count(path("bios.bin")), 2u);
}

// What a shell command prints on standard output; nothing when it fails.
std::optional<std::string> shell_output(const std::string& command)
{
    std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        text.append(buffer.data(), n);
    }
    return pclose(pipe) == 0 ? std::optional<std::string>(text) : std::nullopt;
}

// Who may use the image: its ACL and every extended attribute, owner and mode.
std::string access_of(const std::string& file)
{
    struct stat status {};
    stat(file.c_str(), &status);
    return shell_output("getfacl -cp '" + file + "'").value_or("(no getfacl)") +
           shell_output("getfattr -d -m - --absolute-names '" + file + "' | tail -n +2").value_or("(no getfattr)") +
           std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + " " +
           std::to_string(status.st_mode & 07777);
}

ino_t inode_of(const std::string& file)
{
    struct stat status {};
    stat(file.c_str(), &status);
    return status.st_ino;
}

// The commit keeps the image's ACL (the mask stays a mask, not group bits) and its extended
// attributes; where the new file cannot be given them it writes in place, and a folder that
// refuses the rename is written in place too. A folder's default ACL never reaches an image
// that had no ACL.
TEST_F(WriteOnce, TheImageKeepsItsAclAndExtendedAttributes)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "POSIX ACLs and extended attributes";
    }
    const std::string image = path("bios.bin");
    if (!shell_output("setfacl -m u:12345:rw- '" + image + "' && setfattr -n user.note -v kept '" + image + "'")) {
        GTEST_SKIP() << "setfacl and setfattr are not installed, or this file system lacks ACLs";
    }
    Bytes after = edited();
    ASSERT_EQ(chmod(image.c_str(), 0640), 0);  // group r--, mask rw- from the ACL: chmod sets the mask
    ASSERT_TRUE(shell_output("setfacl -m u:12345:rw-,m::rw- '" + image + "'"));
    ASSERT_TRUE(shell_output("setfattr -n trusted.origin -v test '" + image + "'"));
    const std::string access = access_of(image);
    ASSERT_NE(access.find("group::r--"), std::string::npos) << access;

    struct Case {
        std::string fault;
        bool in_place;
    };
    for (const Case& test : std::vector<Case>{{"", false}, {"attributes:1", true}, {"rename:1:EPERM", true},
                                              {"rename:1:EACCES", true}}) {
        SCOPED_TRACE(test.fault);
        write_file(image, before);
        ino_t inode = inode_of(image);
        ProgramResult result = run(edit_arguments, test.fault.empty() ? std::vector<std::string>{}
                                                                      : std::vector<std::string>{"QUILX_FAULT=" + test.fault});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_TRUE(same_bytes(read_file(image), after));
        EXPECT_EQ(access_of(image), access);
        EXPECT_EQ(inode_of(image) == inode, test.in_place);
        EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    }

    // A folder whose default ACL would give a new file more: the image keeps having none.
    std::filesystem::create_directory(path("shared"));
    ASSERT_TRUE(shell_output("setfacl -d -m u:12345:rwx '" + path("shared") + "'"));
    write_file(path("shared/bios.bin"), before);
    ASSERT_EQ(chmod(path("shared/bios.bin").c_str(), 0644), 0);
    std::vector<std::string> arguments = edit_arguments;
    arguments[0] = "shared/bios.bin";
    // The new file takes the folder's default ACL: the access is that of the file before it.
    ASSERT_TRUE(shell_output("setfacl -b '" + path("shared/bios.bin") + "'"));
    const std::string plain_access = access_of(path("shared/bios.bin"));
    ASSERT_EQ(run(arguments).exit_status, 0);
    EXPECT_TRUE(same_bytes(read_file(path("shared/bios.bin")), after));
    EXPECT_EQ(access_of(path("shared/bios.bin")), plain_access);
}

// A second user edits an image that the first one owns and lets others write, in a sticky
// folder (as /tmp is): the folder refuses the rename, the image is written in place and keeps
// its owner.
TEST_F(WriteOnce, AStickyFolderThatRefusesTheRenameIsWrittenInPlace)
{
    if (testing_windows_programs() || geteuid() != 0 || system("setpriv --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs root and setpriv to act as two users";
    }
    Bytes after = edited();
    const std::string shared = path("sticky");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    for (const char* name : {"bios.bin", "oem.lzh", "logo.lzh"}) {
        std::filesystem::copy_file(path(name), shared + "/" + name);
        ASSERT_EQ(chmod((shared + "/" + name).c_str(), 0666), 0);
        ASSERT_EQ(chown((shared + "/" + name).c_str(), 12345, 12345), 0);
    }
    ino_t inode = inode_of(shared + "/bios.bin");
    std::string command = "cd '" + shared + "' && setpriv --reuid=12346 --regid=12346 --clear-groups '" QUILX_BINARY "'";
    for (const std::string& argument : edit_arguments) {
        command += " '" + argument + "'";
    }
    std::optional<std::string> out = shell_output(command + " </dev/null");
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(same_bytes(read_file(shared + "/bios.bin"), after));
    struct stat status {};
    ASSERT_EQ(stat((shared + "/bios.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 12345u);
    EXPECT_EQ(status.st_mode & 07777, 0666u);
    EXPECT_EQ(status.st_ino, inode);
    for (const std::string& name : directory_entries(shared)) {
        EXPECT_FALSE(name.starts_with(".quilx-")) << name;
    }
}

TEST_F(WriteOnce, FatalErrorInALaterOptionWritesNothing)
{
    // The OEM0 member's header sum is wrong: its extract ends the run.
    Bytes damaged = before;
    std::uint32_t oem0 = 0x90000 + static_cast<std::uint32_t>(make_checked_member(0x4014, pattern_bytes(0x3000, 4),
                                                                                  "oem2.bin")
                                                                  .size());
    damaged[oem0 + 1] ^= 0x5A;
    write_file(path("bios.bin"), damaged);
    ProgramResult result = run({"bios.bin", "/oem1", "oem.lzh", "/oem0", "extract"}, {}, "out.bin\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.out.ends_with("Header sum error\n")) << result.out;
    EXPECT_TRUE(same_bytes(read_file(path("bios.bin")), damaged));
    EXPECT_TRUE(path_exists(path("FILE_BUF.BIN")));
    EXPECT_FALSE(path_exists(path("out.bin")));
}

TEST_F(WriteOnce, TerminationWhileARunWaitsLeavesTheImage)
{
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        int input[2];
        ASSERT_EQ(pipe(input), 0);
        pid_t child = fork();
        if (child == 0) {
            dup2(input[0], 0);
            close(input[1]);
            if (chdir(dir.c_str()) != 0) {
                _exit(126);
            }
            std::freopen("/dev/null", "w", stdout);
            replace_process_with(QUILX_BINARY, {"bios.bin", "/oem1", "oem.lzh", "/oem0", "extract"});
        }
        close(input[0]);
        // The run asks for the extract's name after the add; it is ended while it waits.
        usleep(300000);
        kill(child, signal_number);
        int status = 0;
        waitpid(child, &status, 0);
        close(input[1]);
        // wine ends a Windows program on SIGINT by an exit of its own, as a console's Ctrl+C does;
        // had the run gone on, the add would have changed the image.
        if (!testing_windows_programs()) {
            EXPECT_TRUE(WIFSIGNALED(status));
        }
        EXPECT_TRUE(same_bytes(read_file(path("bios.bin")), before));
        EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    }
}

// Waits up to limit for a child to end; its wait status, or nothing when it still runs.
std::optional<int> status_within(pid_t child, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            return status;
        }
        usleep(10000);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// The image is a FIFO that a writer fills once and that nobody reads afterwards: the run's
// write of the edited image waits for ever for a reader, and a stop signal still ends it at once.
TEST_F(WriteOnce, AStopSignalEndsAWriteThatWaitsForAReader)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "POSIX signals and FIFOs";
    }
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        std::filesystem::remove(path("image.fifo"));
        ASSERT_EQ(mkfifo(path("image.fifo").c_str(), 0600), 0);
        pid_t writer = fork();
        if (writer == 0) {
            int fd = open(path("image.fifo").c_str(), O_WRONLY);
            bool written = fd >= 0 && write(fd, before.data(), before.size()) == static_cast<ssize_t>(before.size());
            _exit(written ? 0 : 1);
        }
        pid_t child = start_quietly_in(dir, QUILX_BINARY, {"image.fifo", "/oem1", "oem.lzh"});
        int writer_status = 0;
        waitpid(writer, &writer_status, 0);
        EXPECT_EQ(writer_status, 0);
        usleep(500000);  // the edited image fills the FIFO's buffer, and the write waits
        ASSERT_FALSE(status_within(child, std::chrono::milliseconds(0))) << "the run did not wait";
        kill(child, signal_number);
        std::optional<int> status = status_within(child, std::chrono::milliseconds(1000));
        if (!status) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        ASSERT_TRUE(status.has_value()) << "still running a second after the signal";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number);
        EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    }
}

// A kill during the commit (strace's SIGKILL at a write of the temporary file; for a Windows
// program, which strace cannot kill apart from wine, the fault seam's end at its first write)
// leaves a temporary file beside the image; the next run on the image names it on the console,
// one line, by its path as the program sees it, and prints on standard output what it always
// prints; quilx-inspect --verify names it too.
TEST_F(WriteOnce, ATemporaryFileLeftByAKillIsReportedByTheNextRun)
{
    if (!testing_windows_programs() && system("strace -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace kills a Linux program";
    }
    ProgramResult clean_listing = run({"bios.bin", "/d"});
    ASSERT_EQ(clean_listing.err, "");
    if (testing_windows_programs()) {
        run(edit_arguments, {"QUILX_FAULT=write:1:KILL"});
    } else {
        std::string command =
            "cd '" + dir +
            "' && strace -f -qq -o /dev/null -e trace=write -e inject=write:signal=KILL:when=3 '" QUILX_BINARY "'";
        for (const std::string& argument : edit_arguments) {
            command += " '" + argument + "'";
        }
        system((command + " </dev/null >/dev/null 2>&1").c_str());
    }
    ASSERT_TRUE(same_bytes(read_file(path("bios.bin")), before));
    std::vector<std::string> left = temporary_files();
    ASSERT_EQ(left.size(), 1u) << "the kill did not fall into the commit";
    std::string left_path = resolved_path_as_seen(dir, left[0]);
    std::string line = left_path + " is left from a write that was cut short\n";

    ProgramResult listing = run({"bios.bin", "/d"});
    EXPECT_EQ(listing.out, clean_listing.out);
    EXPECT_EQ(listing.err, "quilx: " + line);
    EXPECT_EQ(listing.exit_status, 0);

    RunOptions options;
    options.working_directory = dir;
    ProgramResult verified = run_program(QUILX_INSPECT_BINARY, {"--verify", "bios.bin"}, options);
    EXPECT_EQ(verified.err, "quilx-inspect: " + line);
    EXPECT_EQ(verified.exit_status, 0);
    EXPECT_EQ(run_program(QUILX_INSPECT_BINARY, {"bios.bin"}, options).err, "");
}

// The program ended at once (QUILX_FAULT=STEP:N:KILL) at each call of each step of the file
// layer in turn, on every host: the image is each time the old one or exactly the new one.
// Unlike the strace test below this also runs the Windows programs under wine.
TEST_F(WriteOnce, EndedAtEachFileStepTheImageIsOldOrNew)
{
    const std::vector<std::string> arguments = {"bios.bin", "/oem1", "oem.lzh", "/oem0", "extract", "/oem2",
                                                "release", "/logo", "logo.lzh"};
    const std::string input = "out.bin\n";
    constexpr int killed_status = 137;
    constexpr int most_calls = 200;
    ASSERT_EQ(run(arguments, {}, input).exit_status, 0);
    Bytes after = read_file(path("bios.bin"));
    ASSERT_NE(after, before);
    int kill_points = 0;
    for (const std::string step : {"write", "sync", "read_back", "rename"}) {
        int call = 1;
        for (; call <= most_calls; ++call) {
            SCOPED_TRACE(step + ":" + std::to_string(call));
            write_file(path("bios.bin"), before);
            std::filesystem::remove(path("out.bin"));
            std::string fault = "QUILX_FAULT=" + step + ":" + std::to_string(call) + ":KILL";
            ProgramResult result = run(arguments, {fault}, input);
            Bytes image = read_file(path("bios.bin"));
            EXPECT_TRUE(image == before || image == after) << "the image is neither old nor new";
            if (result.exit_status != killed_status) {
                EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
                EXPECT_EQ(image, after);
                break;
            }
            ++kill_points;
        }
        EXPECT_GT(call, 1) << step << " was never reached";
        EXPECT_LE(call, most_calls);
    }
    RecordProperty("kill_points", kill_points);
}

// Every write system call of an edit in turn ends the program (SIGKILL, injected by strace): the
// image is each time the old one or exactly the new one.
TEST_F(WriteOnce, KilledAtEachWriteTheImageIsOldOrNew)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "strace cannot tell the writes of a Windows program from those of wine itself";
    }
    if (system("strace -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::vector<std::string> arguments = {"bios.bin", "/oem1", "oem.lzh", "/oem0", "extract", "/oem2",
                                                "release", "/logo", "logo.lzh"};
    const std::string input = "out.bin\n";
    ProgramResult plain = run(arguments, {}, input);
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    Bytes after = read_file(path("bios.bin"));
    ASSERT_NE(after, before);

    auto strace_run = [&](const std::string& inject) {
        write_file(path("bios.bin"), before);
        std::filesystem::remove(path("out.bin"));
        std::ofstream(path("answer.txt")) << input;
        std::string command = "cd '" + dir + "' && strace -f -qq -o trace.txt -e trace=write,pwrite64 " + inject +
                              " '" QUILX_BINARY "'";
        for (const std::string& argument : arguments) {
            command += " '" + argument + "'";
        }
        command += " <answer.txt >/dev/null 2>&1";
        return system(command.c_str());
    };
    strace_run("");
    std::ifstream trace(path("trace.txt"));
    int writes = 0;
    for (std::string line; std::getline(trace, line);) {
        writes += line.find("write") != std::string::npos ? 1 : 0;
    }
    ASSERT_GT(writes, 16);
    int half_written = 0;
    for (int n = 1; n <= writes; ++n) {
        strace_run("-e inject=write,pwrite64:signal=KILL:when=" + std::to_string(n));
        Bytes image = read_file(path("bios.bin"));
        if (image != before && image != after) {
            ++half_written;
            ADD_FAILURE() << "killed at write " << n << ": the image is neither old nor new";
        }
    }
    EXPECT_EQ(half_written, 0) << "of " << writes << " kill points";
    RecordProperty("kill_points", writes);
}

}  // namespace

namespace {

// Files a run leaves are written under a temporary name and renamed; an output that is a device
// is written into, never replaced (as root a rename would put a plain file in its place).
TEST_F(WriteOnce, DeviceOutputsAreWrittenIntoNotReplaced)
{
    auto is_device = [](const char* name) {
        struct stat status {};
        return stat(name, &status) == 0 && S_ISCHR(status.st_mode);
    };
    RunOptions options;
    options.working_directory = dir;
    ProgramResult packed = run_program(QUILX_MEMBER_BINARY, {"pack", "oem.lzh", "/dev/null"}, options);
    EXPECT_EQ(packed.exit_status, 0) << packed.out << packed.err;
    ProgramResult unpacked = run_program(QUILX_MEMBER_BINARY, {"unpack", "oem.lzh", "/dev/null"}, options);
    EXPECT_EQ(unpacked.exit_status, 0) << unpacked.out << unpacked.err;
    ProgramResult extracted = run({"bios.bin", "/oem0", "extract"}, {}, "/dev/null\n");
    EXPECT_EQ(extracted.exit_status, 0) << extracted.out << extracted.err;
    EXPECT_TRUE(extracted.out.ends_with("[OEM0] ROM is extracted to /dev/null")) << extracted.out;
    EXPECT_TRUE(is_device("/dev/null"));
    EXPECT_TRUE(same_bytes(read_file(path("bios.bin")), before));
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    for (const std::string& name : directory_entries(dir)) {
        EXPECT_FALSE(name.starts_with("quilx-")) << name;
    }
}

}  // namespace
