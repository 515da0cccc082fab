// When the console shows text attributes: on a terminal (on Windows a console, never a pipe or
// a file) whose TERM is not "dumb", with NO_COLOR unset or empty.
#include <gtest/gtest.h>

#include "platform/console.h"

namespace {

TEST(ConsoleColour, OnlyATerminalThatIsNotDumbWithoutNoColorShowsAttributes)
{
    struct Case {
        bool terminal;
        const char* term;
        const char* no_colour;
        bool wanted;
    };
    const Case cases[] = {
        {true, "xterm-256color", nullptr, true},
        {true, nullptr, nullptr, true},  // a Windows console sets no TERM
        {true, "dumb", nullptr, false},
        {true, "xterm", "", true},
        {true, "xterm", "1", false},
        {true, nullptr, "yes", false},
        {false, "xterm-256color", nullptr, false},  // redirected to a pipe or a file
        {false, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal ? "terminal" : "redirected") + " TERM=" + (c.term ? c.term : "(unset)") +
                     " NO_COLOR=" + (c.no_colour ? c.no_colour : "(unset)"));
        EXPECT_EQ(colour_wanted(c.terminal, c.term, c.no_colour), c.wanted);
    }
}

}  // namespace
