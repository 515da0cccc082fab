// On a terminal a run that ends with the cursor behind the first column ends with a line break,
// so that the shell prompt starts on its own line, and bytes from the image that a terminal
// would act on are shown escaped; redirected output keeps its exact bytes.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

// A pseudo-terminal can be opened only where the system has them (/dev/pts mounted, as a
// container or chroot may not have it); elsewhere the tests are skipped with the reason.
struct TerminalEnd : ScratchDirectory {
    void SetUp() override
    {
        ScratchDirectory::SetUp();
        if (std::optional<std::string> reason = no_pseudo_terminal()) {
            GTEST_SKIP() << *reason;
        }
    }
};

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
        std::string shown = run_on_terminal(QUILX_BINARY, dir, c.arguments);
        EXPECT_TRUE(shown.ends_with(c.terminal_end)) << shown.substr(shown.size() > 60 ? shown.size() - 60 : 0);
        EXPECT_FALSE(shown.ends_with("\r\n\r\n"));
    }
}

TEST_F(TerminalEnd, ControlBytesOfAStoredNameAreEscapedOnATerminalOnly)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "wine's console redraws a terminal with cursor sequences of its own, so its bytes are not the program's";
    }
    // A name that would set the terminal's title, ring its bell and colour what follows.
    const std::string name = "\x1b]0;x\x07\x1b[1mt\x01";
    const std::string shown = "\\x1B]0;x\\x07\\x1B[1mt\\x01";
    Bytes image = image_bios_at_zero();
    put_member(image, 0x10000, make_stored_member(0x4012, 0x40, name));
    write_file(path("bios.bin"), image);
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string shown_as;  // the line that shows the name
    };
    const Case cases[] = {
        {{"bios.bin", "/d"}, "", "OEM0 CODE"},
        {{"bios.bin", "/oem0", "extract"}, "x.out\n", "Enter an extract file Name :("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        ProgramResult redirected = run_quilx(dir, c.arguments, c.input);
        EXPECT_NE(redirected.out.find(name), std::string::npos) << redirected.out;
        std::string on_terminal = run_on_terminal(QUILX_BINARY, dir, c.arguments, c.input);
        EXPECT_EQ(on_terminal.find('\x1b'), std::string::npos) << on_terminal;
        EXPECT_EQ(on_terminal.find('\x07'), std::string::npos) << on_terminal;
        std::size_t line = on_terminal.find(c.shown_as);
        ASSERT_NE(line, std::string::npos) << on_terminal;
        EXPECT_NE(on_terminal.find(shown, line), std::string::npos) << on_terminal;
    }
}

}  // namespace
