// The layout, the chain walks, the listing and its reports, the compaction and the checksum
// fix-ups over generated images: no read or write outside the image, no hang, no crash, a
// compaction that writes nothing before the removed member nor behind the entries it moves and
// the area's end, and the image keeps its length.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "driver/dos_rendering.h"
#include "fuzz_image.h"
#include "image/chain.h"
#include "image/checksums.h"
#include "image/compaction.h"
#include "platform/console.h"
#include "reports/listing.h"
#include "reports/microcode.h"
#include "reports/space_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* sink = std::fopen("/dev/null", "w");
    set_output_streams(sink, sink);
    static ImageBytes image;
    static ImageBytes before;
    fuzz_image::make_image(image, std::span<const std::uint8_t>(data, size));
    std::size_t length = image.size();
    ImageLayout layout;
    if (find_image_layout(image, layout) != LayoutStatus::found) {
        return 0;
    }
    MicrocodeCapture microcode;
    Outcome said;
    ListingTotals totals = list_components(image, layout, "fuzz.bin", microcode, said);
    if (!is_fatal(said)) {
        say_space_summary(said, layout, totals);
        say_bootblock_vga_line(said, image, layout);
        say_microcode_info(said, image, layout, microcode);
    }
    ShownMessages shown;
    show_new_messages(said, shown);
    for (const ChainRule& rule : {search_rule(layout), extension_rule(layout), compaction_rule(layout.area_end)}) {
        ChainCursor cursor = chain_from(image, layout.area_start, rule);
        for (ChainStep step = current_entry(cursor);
             step.entry == ChainEntry::member || step.entry == ChainEntry::foreign; step = current_entry(cursor)) {
            step_over(cursor, step);
        }
    }
    ChainStep first = walk_members(image, layout.area_start);
    if (first.entry == ChainEntry::member) {
        before = image;
        compact_members(image, first.position, first.span, layout.area_end);
        // Nothing before the removed member changes, nor anything behind both the area's end and
        // the last entry moved (an entry that starts in the area moves whole).
        std::uint64_t end = std::max<std::uint64_t>(first.position, layout.area_end);
        ChainCursor cursor = chain_from(before, first.position + first.span, compaction_rule(layout.area_end));
        for (ChainStep step = current_entry(cursor); step.entry == ChainEntry::member || step.entry == ChainEntry::foreign;
             step = current_entry(cursor)) {
            end = std::max<std::uint64_t>(end, static_cast<std::uint64_t>(step.position) + step.span);
            step_over(cursor, step);
        }
        end = std::min<std::uint64_t>(end, image.size());
        if (!std::equal(image.begin(), image.begin() + first.position, before.begin()) ||
            !std::equal(image.begin() + static_cast<std::ptrdiff_t>(end), image.end(),
                        before.begin() + static_cast<std::ptrdiff_t>(end))) {
            std::abort();
        }
    }
    fix_image_checksums(image, layout);
    checksum_findings(image, layout);
    if (image.size() != length) {
        std::abort();
    }
    return 0;
}
