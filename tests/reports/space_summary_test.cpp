/*
 * Checks the three-line space summary against hand-worked totals. A case supplies the positions of
 * the chain's area and the listing's totals; say_space_summary turns them into text, which is
 * shown and compared whole.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "reports/space_summary.h"
#include "support/microcode_fixtures.h"

namespace {

struct SummaryCase {
    const char* what;
    std::uint32_t area_start;
    std::uint32_t chain_origin;
    std::uint32_t area_end;
    ListingTotals totals;
    const char* text;
};

struct SpaceSummaryTest : ReportTest {};

TEST_F(SpaceSummaryTest, SpaceUsedAndRemainingForBothPlacesOfTheSystemBios)
{
    // The first total is 0x20000 of area plus the 0x10000 system BIOS outside it. In the second
    // case the BIOS lies inside, so the total is just 0x7E000 - 0x40000 = 0x3E000.
    const SummaryCase cases[] = {
        {"components from 0: the system BIOS lies outside the chain's area",
         0,
         0,
         0x20000,
         {0x10000, 0x10000},
         "\n  Total compress code space  = 30000h(192.00K)\n"
         "  Total compressed code size = 10000h(64.00K)\n"
         "  Remain compress code space = 20000h(128.00K)\n"},
        {"system BIOS opening the area at chain_origin",
         0x50000,
         0x40000,
         0x7E000,
         {0x10000, 0x2A000},
         "\n  Total compress code space  = 3E000h(248.00K)\n"
         "  Total compressed code size = 2A000h(168.00K)\n"
         "  Remain compress code space = 14000h(80.00K)\n"},
        {"members taking more than the area",
         0x10000,
         0,
         0x10000,
         {0x10000, 0x10100},
         "\n  Total compress code space  = 10000h(64.00K)\n"
         "  Total compressed code size = 10100h(64.25K)\n"
         "  Remain compress code space = FFFFFF00h(-0.25K)\n"},
    };
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Output is cleared on each pass, as the comparison covers everything shown since.
        discard_output();
        ImageLayout area;
        area.area_start = c.area_start;
        area.chain_origin = c.chain_origin;
        area.area_end = c.area_end;

        Outcome said;
        say_space_summary(said, area, c.totals);
        show(said);

        EXPECT_EQ(output(), c.text);
    }
}

}  // namespace
