// quilx-member run as a program: what pack and unpack write, and every way an expansion or a
// compression stops the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/member_test_support.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

using member_test::member_fields;

// The program runs with the scratch folder as its working directory, so its arguments are bare
// names, while the test's own file access has to go through path().
struct MemberTool : ScratchDirectory {
    ProgramResult run(const std::vector<std::string>& arguments)
    {
        RunOptions options;
        options.working_directory = dir;
        return run_program(QUILX_MEMBER_BINARY, arguments, options);
    }

    std::vector<std::string> directory_names() const { return directory_entries(dir); }
};

// Builds the end of the "Adding" line from the sizes in the member itself. The ratio counts tenths
// of a percent: 473 gives " 47.3%" and 1000 gives " 100.0%". The leading space follows the one
// after the file name, so the line shows two.
std::string ratio_text(const Bytes& member_file)
{
    auto f = member_fields(member_file);
    unsigned ratio = compression_ratio(f.packed_size, f.original_size);
    return " " + std::to_string(ratio / 10) + "." + std::to_string(ratio % 10) + "%\n";
}

TEST_F(MemberTool, PackWritesTheMemberOfAnAddAndUnpackGivesTheSourceBack)
{
    Bytes source = member_test::rom_like_bytes(100000);
    write_file(path("in.bin"), source);
    ProgramResult packed = run({"pack", "in.bin", "in.lzh"});
    ASSERT_EQ(packed.exit_status, 0) << packed.out << packed.err;
    Bytes member = read_file(path("in.lzh"));
    EXPECT_EQ(packed.out, "Adding in.bin " + ratio_text(member));
    // One dot for each whole 8192 bytes: 100000 / 8192 is 12, and the rest of 1696 bytes adds
    // none.
    EXPECT_EQ(packed.err, std::string(100000 / 8192, '.'));
    EXPECT_EQ(member_fields(member).method, "-lh5-");
    // Bytes 15 to 18 hold the load address, offset word first and each word low byte first.
    // Without a LOADADDR argument this reads 8000:0000.
    EXPECT_EQ(Bytes(member.begin() + 15, member.begin() + 19), (Bytes{0x00, 0x00, 0x00, 0x80}));

    ProgramResult unpacked = run({"unpack", "in.lzh", "out.bin"});
    EXPECT_EQ(unpacked.exit_status, 0);
    EXPECT_EQ(unpacked.out, "");
    EXPECT_EQ(unpacked.err, "");
    EXPECT_EQ(read_file(path("out.bin")), source);
    // The list also shows that neither run left a temporary file behind.
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"in.bin", "in.lzh", "out.bin"}));
}

// --best, before the operands or after them, makes the same member but for its data: smaller,
// and expanded to the same source.
TEST_F(MemberTool, PackBestWritesASmallerMemberOfTheSameSource)
{
    Bytes source = member_test::rom_like_bytes(100000);
    write_file(path("in.bin"), source);
    // The plain member gets the same explicit address as the best ones, since the header
    // comparison below covers the address too.
    ASSERT_EQ(run({"pack", "in.bin", "plain.lzh", "4080:0"}).exit_status, 0);
    Bytes plain = read_file(path("plain.lzh"));
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"pack", "--best", "in.bin", "best.lzh", "4080:0"},
          std::vector<std::string>{"pack", "in.bin", "best.lzh", "4080:0", "--best"}}) {
        ProgramResult packed = run(line);
        ASSERT_EQ(packed.exit_status, 0) << packed.out << packed.err;
        Bytes member = read_file(path("best.lzh"));
        EXPECT_EQ(packed.out, "Adding in.bin " + ratio_text(member));
        EXPECT_EQ(packed.err, std::string(100000 / 8192, '.'));
        auto best_fields = member_fields(member);
        auto plain_fields = member_fields(plain);
        EXPECT_EQ(best_fields.method, "-lh5-");
        EXPECT_LT(best_fields.packed_size, plain_fields.packed_size);
        // What is left of the file after taking off the packed data and the one end byte behind it
        // is the length of the header.
        std::size_t header = plain.size() - plain_fields.packed_size - 1;
        // The comparison starts at byte 11 because the header sum in byte 1 and the packed size in
        // bytes 7 to 10 have to differ when the data gets smaller.
        EXPECT_EQ(Bytes(member.begin() + 11, member.begin() + static_cast<std::ptrdiff_t>(header)),
                  Bytes(plain.begin() + 11, plain.begin() + static_cast<std::ptrdiff_t>(header)))
            << "the header after the packed size is the plain member's";
        ASSERT_EQ(run({"unpack", "best.lzh", "out.bin"}).exit_status, 0);
        EXPECT_EQ(read_file(path("out.bin")), source);
    }
    // The option does not count as an operand, so this line lacks its OUTPUT and ends as a usage
    // error.
    EXPECT_EQ(run({"pack", "--best", "in.bin"}).exit_status, 2);
    // Too large a source is refused as a plain pack refuses it, without being held in memory.
    write_file(path("big.bin"), {});
    // 5 << 30 is 5368709120, above the 4294967295 that a four-byte size field can hold. Extending
    // the file by its size spares the test from writing 5 GiB.
    std::filesystem::resize_file(path("big.bin"), std::uintmax_t{5} << 30);
    ProgramResult big = run({"pack", "--best", "big.bin", "big.lzh"});
    EXPECT_EQ(big.exit_status, 1);
    EXPECT_EQ(big.err, "big.bin is too large for a member (5368709120 bytes, at most 4294967295)\n");
    EXPECT_FALSE(path_exists(path("big.lzh")));
}

// A device output takes the expansion as it comes: a device that refuses the bytes fails the
// run with the write failure, and nothing is left beside the member.
TEST_F(MemberTool, UnpackIntoADeviceWritesIntoItAndReportsAFailedWrite)
{
    write_file(path("in.bin"), member_test::rom_like_bytes(50000));
    ASSERT_EQ(run({"pack", "in.bin", "in.lzh"}).exit_status, 0);
    ProgramResult into_null = run({"unpack", "in.lzh", "/dev/null"});
    EXPECT_EQ(into_null.exit_status, 0) << into_null.out << into_null.err;
    EXPECT_EQ(into_null.out, "");
    // /dev/full is a Linux device that fails each write as if the disk were full; a system without
    // it skips this part.
    if (std::filesystem::exists("/dev/full")) {
        ProgramResult into_full = run({"unpack", "in.lzh", "/dev/full"});
        EXPECT_EQ(into_full.exit_status, 1);
        EXPECT_EQ(into_full.out, "Unable to write\n");
    }
    // A device is written directly, so neither a temporary file nor an output file may appear in
    // the folder.
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"in.bin", "in.lzh"}));
}

TEST_F(MemberTool, PackTakesTheLoadAddressGiven)
{
    write_file(path("vga.rom"), member_test::text_bytes(3000));
    ProgramResult packed = run({"pack", "vga.rom", "bios.rom", "4080:0"});
    ASSERT_EQ(packed.exit_status, 0);
    Bytes member = read_file(path("bios.rom"));
    // The range below reaches up to byte 19, so a shorter file has to stop the test here.
    ASSERT_GT(member.size(), 19u);
    // 4080:0 is stored as offset 0000, then segment 4080 with its low byte first: 00 00 80 40.
    EXPECT_EQ(Bytes(member.begin() + 15, member.begin() + 19), (Bytes{0x00, 0x00, 0x80, 0x40}));
}

// The open fails before the "Adding" line is begun, so stdout stays empty and the message goes to
// stderr.
TEST_F(MemberTool, PackOfAMissingInputWritesNothing)
{
    ProgramResult packed = run({"pack", "absent.bin", "out.lzh"});
    EXPECT_EQ(packed.exit_status, 1);
    EXPECT_EQ(packed.out, "");
    EXPECT_EQ(packed.err, "Can't open absent.bin\n");
    EXPECT_TRUE(directory_names().empty());
}

TEST_F(MemberTool, PackThatCannotReplaceTheMemberFileStopsAndRemovesItsTemporaryFile)
{
    write_file(path("in.bin"), Bytes{1, 2, 3, 4});
    // A folder that holds a file cannot be replaced by the finished member, so the run gets
    // through all its work and fails at the last step.
    std::filesystem::create_directory(path("busy"));
    write_file(path("busy/keep"), Bytes{1});
    ProgramResult packed = run({"pack", "in.bin", "busy"});
    EXPECT_EQ(packed.exit_status, 1);
    // Four bytes gain nothing from compression and count as 100.0%. The line is complete before
    // the failure because the ratio is reported ahead of putting the file in place.
    EXPECT_EQ(packed.out, "Adding in.bin  100.0%\nCan't write\n");
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"busy", "in.bin"}));
}

// A pack or unpack ended by a stop signal while it fills its temporary output removes it: the
// folder holds what it held before.
TEST_F(MemberTool, AStopSignalRemovesTheTemporaryOutput)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "POSIX signals and FIFOs";
    }
    write_file(path("in.bin"), member_test::rom_like_bytes(300000));
    ASSERT_EQ(run({"pack", "in.bin", "in.lzh"}).exit_status, 0);
    Bytes member = read_file(path("in.lzh"));
    struct Case {
        std::string command;
        Bytes fed;  // the part of the input that the FIFO gives before it stalls
    };
    // Each input stops short of its end: 200000 bytes of a source, or half of a 300000-byte
    // source's member, so the program is still waiting for more when the signal comes.
    const std::vector<Case> cases = {{"pack", member_test::rom_like_bytes(200000)},
                                     {"unpack", Bytes(member.begin(), member.begin() + member.size() / 2)}};
    signal(SIGPIPE, SIG_IGN);  // a run that ends early closes the FIFO on the writer
    for (const Case& test : cases) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(test.command + " " + std::to_string(signal_number));
            // mkfifo fails on an existing name, and the FIFO of the previous round is still there.
            std::filesystem::remove(path("input.fifo"));
            ASSERT_EQ(mkfifo(path("input.fifo").c_str(), 0600), 0);
            // The child has to be started before the FIFO is opened here: opening it for writing
            // blocks until a reader has opened the other end.
            pid_t child = start_quietly_in(dir, QUILX_MEMBER_BINARY, {test.command, "input.fifo", "out.bin"});
            int fifo = open(path("input.fifo").c_str(), O_WRONLY);
            ASSERT_GE(fifo, 0);
            ASSERT_EQ(write(fifo, test.fed.data(), test.fed.size()), static_cast<ssize_t>(test.fed.size()));
            usleep(300000);  // the output is being filled, and the input has no more for now
            // The names are taken before the signal. Four of them means in.bin, in.lzh, input.fifo
            // and the temporary output, which proves that there was something to remove.
            std::vector<std::string> during = directory_names();
            kill(child, signal_number);
            int status = 0;
            // The FIFO stays open until the child is gone. Closing it earlier would show the child
            // an end of input, and it could finish or fail by itself instead of by the signal.
            waitpid(child, &status, 0);
            close(fifo);
            EXPECT_EQ(during.size(), 4u) << "no temporary output while it ran: " << testing::PrintToString(during);
            // The program has to die of the signal itself, so that its parent sees a killed
            // process; an ordinary exit after the cleanup would not pass.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
            EXPECT_EQ(directory_names(), (std::vector<std::string>{"in.bin", "in.lzh", "input.fifo"}));
        }
    }
    // The setting belongs to the whole test process, so it is put back for the tests that follow.
    signal(SIGPIPE, SIG_DFL);
}

// An output that is the input, under any of its names, is refused before anything is written;
// so is an input larger than a member holds (a sparse file of 5 GiB), with its size.
TEST_F(MemberTool, AnOutputThatIsTheInputAndATooLargeInputAreRefused)
{
    write_file(path("in.bin"), member_test::rom_like_bytes(20000));
    ASSERT_EQ(run({"pack", "in.bin", "in.lzh"}).exit_status, 0);
    // A relative link target is resolved from the link's own folder, so the bare name is right
    // here, whereas the hard link needs full paths.
    std::filesystem::create_symlink("in.bin", path("link.bin"));
    std::filesystem::create_hard_link(path("in.lzh"), path("hard.lzh"));
    const Bytes input = read_file(path("in.bin"));
    const Bytes member = read_file(path("in.lzh"));
    struct Case {
        std::vector<std::string> arguments;
        std::string named;
    };
    // The rows reach the same file by equal names, a symbolic link on either side, a "./" prefix
    // and a hard link, so comparing the spelling would not be enough. The message names the output
    // as it was typed.
    const std::vector<Case> cases = {
        {{"pack", "in.bin", "in.bin"}, "in.bin"},
        {{"pack", "in.bin", "link.bin"}, "link.bin"},
        {{"pack", "link.bin", "./in.bin"}, "./in.bin"},
        {{"unpack", "in.lzh", "hard.lzh"}, "hard.lzh"},
        {{"unpack", "in.lzh", "in.lzh"}, "in.lzh"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[1] + " " + test.arguments[2]);
        ProgramResult result = run(test.arguments);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, test.named + " is the input; nothing is written\n");
        // Both files are read again after each row, since an output opened too early would already
        // have emptied the input.
        EXPECT_EQ(read_file(path("in.bin")), input);
        EXPECT_EQ(read_file(path("in.lzh")), member);
    }
    write_file(path("big.bin"), {});
    std::filesystem::resize_file(path("big.bin"), std::uintmax_t{5} << 30);
    ProgramResult big = run({"pack", "big.bin", "big.lzh"});
    EXPECT_EQ(big.exit_status, 1);
    EXPECT_EQ(big.out, "");
    EXPECT_EQ(big.err, "big.bin is too large for a member (5368709120 bytes, at most 4294967295)\n");
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"big.bin", "hard.lzh", "in.bin", "in.lzh", "link.bin"}));
}

TEST_F(MemberTool, BadCommandLinesShowTheUsage)
{
    // Too few and too many operands for each command, no command at all, and an unknown command.
    // Four operands are too many for pack, as LOADADDR is its last.
    const std::vector<std::vector<std::string>> lines = {
        {},           {"pack"}, {"pack", "a"}, {"pack", "a", "b", "c", "d"}, {"unpack", "a"}, {"unpack", "a", "b", "c"},
        {"list", "a"}};
    for (const auto& line : lines) {
        ProgramResult result = run(line);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        // rfind with position 0 can match only at the start, so this checks a prefix; further
        // usage text may follow it.
        EXPECT_EQ(result.err.rfind("Usage: quilx-member pack INPUT OUTPUT [LOADADDR]\n"
                                   "       quilx-member unpack MEMBER OUTPUT\n",
                                   0),
                  0u);
    }
}

// One expansion that ends with status 1 and its message on stdout. The absent flag keeps a file
// that does not exist apart from one that is empty, as member_file is empty for both.
struct FatalExpansion {
    const char* name;
    Bytes member_file;  // written as "in.lzh" unless empty and absent
    bool absent;
    const char* output;
    std::string message;
};

std::vector<FatalExpansion> fatal_expansions()
{
    MemberSpec stored;
    stored.data = member_test::text_bytes(100);
    Bytes good = make_member(stored);

    Bytes damaged = good;
    // Byte 9 lies in the packed size, which the header sum covers. The stored sum is left as it
    // was, so the header no longer adds up, and that is reported before the wrong size has any
    // effect.
    damaged[9] ^= 0x01;

    Bytes short_data = good;
    // The header still promises 100 bytes of data, and the last 20 bytes of the file are gone.
    short_data.resize(good.size() - 20);

    MemberSpec garbage;
    garbage.method = "-lh5-";
    garbage.data = Bytes(64, 0xFF);
    garbage.original_size = 1000;

    // An empty file counts as a header cut short, unlike a file whose first byte is zero, which
    // unpacks to nothing without an error. The last row has a good member, so its output alone
    // causes the failure.
    return {
        {"Missing", {}, true, "out.bin", "Can't open in.lzh\n"},
        {"EmptyFile", {}, false, "out.bin", "in.lzh: member header is cut short\n"},
        {"CutInsideHeader", Bytes(good.begin(), good.begin() + 20), false, "out.bin",
         "in.lzh: member header is cut short\n"},
        {"HeaderSum", damaged, false, "out.bin", "Header sum error\n"},
        {"StoredDataShort", short_data, false, "out.bin", "Can't read\n"},
        {"BadTable", make_member(garbage), false, "out.bin", "Bad table\n"},
        {"OutputNotCreated", good, false, "a-directory", "Can't create a-directory\n"},
    };
}

TEST_F(MemberTool, FatalExpansionsStopWithTheirMessage)
{
    // The folder occupies the output name of the last case, so no file can be created there.
    std::filesystem::create_directory(path("a-directory"));
    for (const FatalExpansion& c : fatal_expansions()) {
        SCOPED_TRACE(c.name);
        // The member of the previous case would otherwise still be there for a case that wants it
        // absent.
        std::filesystem::remove(path("in.lzh"));
        if (!c.absent) {
            write_file(path("in.lzh"), c.member_file);
        }
        ProgramResult result = run({"unpack", "in.lzh", c.output});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, c.message);
        EXPECT_EQ(result.err, "");
    }
}

// The number in the message is the character code of the method's digit: '6' is 54. The output has
// been created by then and stays, empty.
TEST_F(MemberTool, UnknownMethodLeavesAnEmptyOutputAndFails)
{
    MemberSpec fields;
    fields.method = "-lh6-";
    fields.data = Bytes(10, 0);
    fields.original_size = 10;
    write_file(path("in.lzh"), make_member(fields));
    ProgramResult result = run({"unpack", "in.lzh", "out.bin"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Unknown method: 54\n");
    EXPECT_EQ(read_file(path("out.bin")), Bytes{});
}

TEST_F(MemberTool, CrcMismatchIsAWarningAndTheBytesAreStillWritten)
{
    MemberSpec fields;
    fields.data = Bytes{'a', 'b', 'c'};
    // A wrong CRC is put into the header on purpose; the CRC-16 of "abc" is 9738 in hexadecimal,
    // as the warning shows.
    fields.data_crc = 0x1234;
    write_file(path("in.lzh"), make_member(fields));
    ProgramResult result = run({"unpack", "in.lzh", "out.bin"});
    // The mismatch does not change the exit status, so a caller that cares has to look at stderr.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Warning: in.lzh: CRC 9738, header says 1234\n");
    EXPECT_EQ(read_file(path("out.bin")), fields.data);
}

TEST_F(MemberTool, MemberWithoutAMemberUnpacksToAnEmptyFile)
{
    // A single zero byte is a complete file without members. The two old bytes in the output have
    // to disappear all the same.
    write_file(path("in.lzh"), Bytes{0});
    write_file(path("out.bin"), Bytes{1, 2});
    ProgramResult result = run({"unpack", "in.lzh", "out.bin"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(read_file(path("out.bin")), Bytes{});
}

}  // namespace
