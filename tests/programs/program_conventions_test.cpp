// The conventions the programs share: --help, -h, /? and --version, and what a command line
// that does not fit does. quilx keeps its own DOS-style usage for everything but a sole
// --help, -h or --version.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "programs/program_options.h"

namespace {

struct Program {
    std::string name;
    std::string path;
};

const std::vector<Program>& programs()
{
    static const std::vector<Program> all = {
        {"quilx", QUILX_BINARY},
        {"quilx-member", QUILX_MEMBER_BINARY},
        {"quilx-sample", QUILX_SAMPLE_BINARY},
        {"quilx-inspect", QUILX_INSPECT_BINARY},
        {"quilx-build", QUILX_BUILD_BINARY},
    };
    return all;
}

struct ProgramConventions : ScratchDirectory {
    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments)
    {
        RunOptions options;
        options.working_directory = dir;
        return run_program(program, arguments, options);
    }
};

bool starts_with(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

TEST_F(ProgramConventions, HelpPrintsTheUsageOnStandardOutput)
{
    for (const Program& program : programs()) {
        for (const std::string word : {"--help", "-h", "/?"}) {
            SCOPED_TRACE(program.name + " " + word);
            ProgramResult result = run(program.path, {word});
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_TRUE(starts_with(result.out, "Usage: " + program.name + " ")) << result.out;
            EXPECT_NE(result.out.find(program.name + " --help | --version\n"), std::string::npos) << result.out;
            EXPECT_EQ(result.err, "");
        }
    }
    EXPECT_TRUE(directory_entries(dir).empty());
}

TEST_F(ProgramConventions, HelpLinesFitTheEightyColumnConsole)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        std::string out = run(program.path, {"--help"}).out;
        std::size_t start = 0;
        while (start < out.size()) {
            std::size_t end = out.find('\n', start);
            ASSERT_NE(end, std::string::npos) << "the usage ends with a line feed";
            EXPECT_LT(end - start, 80u) << out.substr(start, end - start);
            start = end + 1;
        }
    }
}

TEST_F(ProgramConventions, VersionPrintsTheNameAndTheProjectVersion)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        ProgramResult result = run(program.path, {"--version"});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, program.name + " " QUILX_PROJECT_VERSION "\n");
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(ProgramConventions, TheBannerOfQuilxShowsTheProjectVersion)
{
    EXPECT_TRUE(starts_with(run(QUILX_BINARY, {}).out, "QUILX V" QUILX_PROJECT_VERSION " "));
}

struct UsageError {
    std::string program;
    std::vector<std::string> arguments;
};

TEST_F(ProgramConventions, ALineThatDoesNotFitPrintsTheUsageOnTheConsoleWithStatusTwo)
{
    const std::vector<UsageError> lines = {
        {"quilx-member", {}},
        {"quilx-member", {"--bogus"}},
        {"quilx-member", {"pack", "--help"}},
        {"quilx-member", {"--version", "x"}},
        {"quilx-sample", {}},
        {"quilx-sample", {"-o"}},
        {"quilx-sample", {"-"}},
        {"quilx-sample", {"--frobnicate", "x.bin"}},
        {"quilx-sample", {"x.bin", "-v"}},
        {"quilx-sample", {"a.bin", "b.bin"}},
        {"quilx-sample", {"--size"}},
        {"quilx-sample", {"--size", "--layout", "x.bin"}},
        {"quilx-sample", {"--size=", "x.bin"}},
        {"quilx-sample", {"--size", "3K", "x.bin"}},
        {"quilx-sample", {"--size", "100K", "x.bin"}},
        {"quilx-sample", {"--size", "2M", "x.bin"}},
        {"quilx-sample", {"--size", "1088K", "x.bin"}},
        {"quilx-sample", {"--size", "512", "x.bin"}},
        {"quilx-sample", {"--size", "512KB", "x.bin"}},
        {"quilx-sample", {"--layout", "round", "x.bin"}},
        {"quilx-sample", {"--layout", "classic", "--size", "512K", "x.bin"}},
        {"quilx-sample", {"--layout=large", "--size=256K", "x.bin"}},
        {"quilx-sample", {"--layout", "components-at-zero", "--size", "128K", "x.bin"}},
        {"quilx-sample", {"--tour-files"}},
        {"quilx-sample", {"--tour-files", "-d"}},
    };
    for (const UsageError& line : lines) {
        std::string shown = line.program;
        for (const std::string& argument : line.arguments) {
            shown += " " + argument;
        }
        SCOPED_TRACE(shown);
        std::string path = line.program == "quilx-member" ? QUILX_MEMBER_BINARY : QUILX_SAMPLE_BINARY;
        ProgramResult result = run(path, line.arguments);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("Usage: " + line.program + " "), std::string::npos) << result.err;
        EXPECT_TRUE(directory_entries(dir).empty());
    }
}

TEST_F(ProgramConventions, QuilxKeepsItsOwnUsageForEveryOtherLine)
{
    const std::vector<std::vector<std::string>> lines = {{}, {"--help", "x"}, {"x", "--version"}, {"--bogus"}, {"-v"}};
    std::string dos_usage = run(QUILX_BINARY, {}).out;
    ASSERT_NE(dos_usage.find("Syntax:\n"), std::string::npos);
    for (const auto& line : lines) {
        SCOPED_TRACE(line.empty() ? std::string("(none)") : line.front());
        ProgramResult result = run(QUILX_BINARY, line);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, dos_usage);
        EXPECT_EQ(result.err, "");
    }
}

// A failed write to either standard stream (here /dev/full) is reported and ends the program
// with a failure status, whatever it did besides.
TEST_F(ProgramConventions, AnOutputThatLosesWhatIsWrittenEndsWithAFailureStatus)
{
    if (testing_windows_programs() || !std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "needs /dev/full and a POSIX program";
    }
    ASSERT_EQ(run(QUILX_SAMPLE_BINARY, {"s.bin"}).exit_status, 0);
    write_file(path("in.txt"), Bytes(20000, 'a'));
    struct Case {
        std::string line;      // run in dir by the shell
        std::string full;      // the stream that goes to /dev/full: "1" or "2"
        std::string program;   // the name in the report on the console
    };
    const std::vector<Case> cases = {
        {std::string(QUILX_BINARY) + " s.bin /d", "1", "quilx"},
        {std::string(QUILX_BINARY) + " /err s.bin /d", "1", "quilx"},
        {std::string(QUILX_BINARY) + " --version", "1", "quilx"},
        {std::string(QUILX_INSPECT_BINARY) + " --verify s.bin", "1", "quilx-inspect"},
        {std::string(QUILX_INSPECT_BINARY) + " --text s.bin", "1", "quilx-inspect"},
        {std::string(QUILX_MEMBER_BINARY) + " pack in.txt out.lzh", "1", "quilx-member"},
        {std::string(QUILX_SAMPLE_BINARY) + " --help", "1", "quilx-sample"},
        // The console: the progress marks of a pack, and quilx's message for a missing image.
        {std::string(QUILX_MEMBER_BINARY) + " pack in.txt out2.lzh", "2", ""},
        {std::string(QUILX_BINARY) + " s.bin /oem0 missing.bin", "2", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line + " " + test.full + ">/dev/full");
        std::string other = test.full == "1" ? "2" : "1";
        std::string command = "cd '" + dir + "' && " + test.line + " " + test.full + ">/dev/full " + other +
                              ">other.txt </dev/null";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        Bytes other_bytes = read_file(path("other.txt"));
        std::string other_text(other_bytes.begin(), other_bytes.end());
        if (!test.program.empty()) {
            EXPECT_TRUE(other_text.ends_with(test.program + ": standard output: No space left on device\n"))
                << other_text;
        }
    }
}

}  // namespace

namespace {

// Every program's main runs its work under this policy.
TEST(MemoryPolicy, WorkThatRunsOutOfMemoryEndsWithItsWordsOnTheConsoleAndStatusOne)
{
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    set_output_streams(out, err);
    int failed = run_within_memory("quilx-member", []() -> int { throw std::bad_alloc(); });
    int finished = run_within_memory("quilx-member", [] { return 2; });
    set_output_streams(nullptr, nullptr);

    EXPECT_EQ(failed, 1);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(stream_text(err), "quilx-member: out of memory\n");
    EXPECT_EQ(stream_text(out), "");
    std::fclose(out);
    std::fclose(err);
}

}  // namespace
