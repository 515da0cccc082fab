/*
 * Checks how console output tracks its column, wraps at 80 characters and pads to a column, by
 * sending both streams to temporary files and reading them back. Ordinary and raw writes share one
 * column count, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "support/fixtures.h"

namespace {

struct ConsoleCapture : ::testing::Test {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    void SetUp() override { set_output_streams(out, err); }
    void TearDown() override
    {
        // The console must let go of the files before they are closed, or later output would go to
        // a closed stream.
        set_output_streams(nullptr, nullptr);
        std::fclose(out);
        std::fclose(err);
    }
};

TEST_F(ConsoleCapture, EightyCharacterLineWrapsAndFollowingLineFeedIsAnEmptyLine)
{
    out_write(std::string(80, '='));
    out_write("row\n");
    out_write(std::string(80, '-'));
    out_write("\n");
    EXPECT_EQ(stream_text(out), std::string(80, '=') + "\nrow\n" + std::string(80, '-') + "\n\n");
}

TEST_F(ConsoleCapture, MoveToColumnPadsStaysOrSeparates)
{
    out_write("abc");
    // Columns count from 1: "abc" leaves the column at 4, so two spaces lead to 6.
    out_move_to_column(6);  // before: pad to column 6
    out_write("X");
    out_move_to_column(7);  // at: nothing
    out_write("Y");
    out_move_to_column(3);  // past: one space
    out_write("Z");
    out_move_to_column(81);  // beyond the screen: nothing
    out_write("\n");
    EXPECT_EQ(stream_text(out), "abc  XY Z\n");
    EXPECT_EQ(out_column(), 1);
}

TEST_F(ConsoleCapture, FailureMessageOnConsoleHasNoEscapesWhenNotATerminal)
{
    out_write("before");
    console_report_failure("Can't open x file\n");
    EXPECT_EQ(stream_text(err), "Can't open x file\n\n");
    EXPECT_EQ(stream_text(out), "before");
}

TEST_F(ConsoleCapture, RawTextKeepsLongLinesWholeAndTheColumnRestartsAfterItsLastLineFeed)
{
    std::string wide(200, 'w');
    out_write_raw(wide + "\n" + "abc\n");
    out_write(std::string(80, '='));
    out_write("x\n");
    EXPECT_EQ(stream_text(out), wide + "\nabc\n" + std::string(80, '=') + "\nx\n");
}

TEST_F(ConsoleCapture, RawTextWithoutALineFeedMovesTheColumnOn)
{
    out_write("ab");
    out_write_raw("cd");
    // The four characters leave the column at 5, so five spaces follow.
    out_move_to_column(10);
    out_write("|\n");
    EXPECT_EQ(stream_text(out), "abcd     |\n");
}

}  // namespace
