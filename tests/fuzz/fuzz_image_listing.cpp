// The layout, the chain walks, the listing and its reports, the compaction and the checksum
// fix-ups over generated images: no read or write outside the image, no hang, no crash, a
// compaction that writes nothing outside the removed member's place and the area behind it, and
// the image keeps its length.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fuzz_image.h"
#include "image/chain.h"
#include "image/writeback.h"
#include "platform/console.h"
#include "preparation/bootblock_vga.h"
#include "reports/listing.h"
#include "reports/microcode.h"
#include "reports/space_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* sink = std::fopen("/dev/null", "w");
    set_output_streams(sink, sink);
    ImageBytes image = fuzz_image::image_from(std::span<const std::uint8_t>(data, size));
    std::size_t length = image.size();
    ImageLayout layout;
    if (find_image_layout(image, layout) != LayoutStatus::found) {
        return 0;
    }
    MicrocodeCapture microcode;
    ListingTotals totals = list_components(image, layout, "fuzz.bin", microcode);
    if (!microcode.failure) {
        print_space_summary(layout, totals);
        print_bootblock_vga_line(image, layout);
        print_microcode_info(image, layout, microcode);
    }
    for (const ChainRule& rule : {search_rule(layout), extension_rule(layout), compaction_rule(layout.area_end)}) {
        ChainCursor cursor = chain_from(image, layout.area_start, rule);
        for (ChainStep step = current_entry(cursor);
             step.entry == ChainEntry::member || step.entry == ChainEntry::foreign; step = current_entry(cursor)) {
            step_over(cursor, step);
        }
    }
    ChainStep first = walk_members(image, layout.area_start);
    if (first.entry == ChainEntry::member) {
        // The compaction writes only from the removed member up to the area's end.
        ImageBytes before = image;
        compact_members(image, first.position, first.span, layout.area_end);
        std::size_t end = std::max<std::size_t>(first.position, std::min<std::size_t>(layout.area_end, image.size()));
        if (!std::equal(image.begin(), image.begin() + first.position, before.begin()) ||
            !std::equal(image.begin() + static_cast<std::ptrdiff_t>(end), image.end(),
                        before.begin() + static_cast<std::ptrdiff_t>(end))) {
            std::abort();
        }
    }
    fix_image_checksums(image, layout);
    image_checksums(image, layout);
    if (image.size() != length) {
        std::abort();
    }
    return 0;
}
