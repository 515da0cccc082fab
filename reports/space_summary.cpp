#include "reports/space_summary.h"

#include <cstdint>
#include <string>

#include "reports/formatted.h"

namespace {

std::uint32_t high_half(std::uint32_t value)
{
    return value >> 16;
}

std::uint32_t low_half(std::uint32_t value)
{
    return value & 0xFFFFu;
}

// The kilobyte figure of a value taken as a signed 32-bit number, in single precision.
double kilobytes(std::uint32_t value)
{
    return static_cast<double>(static_cast<float>(static_cast<std::int32_t>(value) / 1024.0));
}

std::uint32_t compressed_area_space(const ImageLayout& layout, const ListingTotals& totals)
{
    // With the components from offset 0 the system BIOS member lies outside the chain's area.
    if (layout.area_start == 0) {
        return totals.system_bios_span + layout.area_end;
    }
    return layout.area_end - layout.chain_origin;
}

}  // namespace

void say_space_summary(Outcome& said, const ImageLayout& layout, const ListingTotals& totals)
{
    std::uint32_t space = compressed_area_space(layout, totals);
    std::uint32_t used = totals.listed_total;
    std::uint32_t remaining = space - used;

    std::string text = formatted("\n  Total compress code space  = %1X%04Xh(%.2fK)\n", high_half(space),
                                 low_half(space), kilobytes(space));
    text +=
        formatted("  Total compressed code size = %1X%04Xh(%.2fK)\n", high_half(used), low_half(used), kilobytes(used));
    text += formatted("  Remain compress code space = %1X%04Xh(%.2fK)\n", high_half(remaining), low_half(remaining),
                      kilobytes(remaining));
    say(said, std::move(text));
}
