// On a terminal a run that ends with the cursor behind the first column ends with a line break,
// so that the shell prompt starts on its own line; redirected output keeps its exact bytes.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

struct TerminalEnd : ScratchDirectory {};

// Everything a program writes to a pseudo-terminal, until it exits.
std::string run_on_terminal(const std::string& directory, const std::vector<std::string>& arguments)
{
    int terminal = -1;
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        replace_process_with(QUILX_BINARY, arguments);
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n = 0; (n = read(terminal, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    waitpid(child, nullptr, 0);
    close(terminal);
    return text;
}

TEST_F(TerminalEnd, RunEndingBehindTheFirstColumnGetsALineBreakOnATerminalOnly)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "wine's console redraws a terminal with cursor sequences of its own, so its bytes are not the program's";
    }
    write_file(path("bios.bin"), image_bios_at_zero());
    // The missing-image message and a release message end without a line feed of their own; a
    // listing ends at the first column.
    struct Case {
        std::vector<std::string> arguments;
        std::string redirected_end;
        std::string terminal_end;
    };
    const Case cases[] = {
        {{"absent.bin", "/d"}, "absent.bin file not found", "absent.bin file not found\r\n"},
        {{"bios.bin", "/logo", "release"}, "Can't found [Logo] ROM...\n", "Can't found [Logo] ROM...\r\n"},
        {{"bios.bin", "/d"}, "-------------------\n", "-------------------\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        ProgramResult redirected = run_quilx(dir, c.arguments);
        EXPECT_TRUE(redirected.out.ends_with(c.redirected_end)) << redirected.out;
        std::string shown = run_on_terminal(dir, c.arguments);
        EXPECT_TRUE(shown.ends_with(c.terminal_end)) << shown.substr(shown.size() > 60 ? shown.size() - 60 : 0);
        EXPECT_FALSE(shown.ends_with("\r\n\r\n"));
    }
}

}  // namespace
