// Documents written to standard output as they are: no line break at the 80th column, and the
// console's column known again after the document's last line feed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "support/fixtures.h"

namespace {

struct RawOutput : ::testing::Test {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    void SetUp() override { set_output_streams(out, err); }
    void TearDown() override
    {
        out_reset_column();
        set_output_streams(nullptr, nullptr);
        std::fclose(out);
        std::fclose(err);
    }
};

TEST_F(RawOutput, LongLinesStayWholeAndTheColumnRestartsAfterTheLastLineFeed)
{
    std::string wide(200, 'w');
    out_write_raw(wide + "\n" + "abc\n");
    out_write(std::string(80, '='));
    out_write("x");
    EXPECT_EQ(stream_text(out), wide + "\nabc\n" + std::string(80, '=') + "\nx");
}

TEST_F(RawOutput, TextWithoutALineFeedMovesTheColumnOn)
{
    out_write("ab");
    out_write_raw("cd");
    out_move_to_column(10);
    out_write("|");
    EXPECT_EQ(stream_text(out), "abcd     |");
}

}  // namespace
