#include "image/compaction.h"

#include <algorithm>
#include <cstring>

#include "image/chain.h"

namespace {

constexpr std::uint8_t free_byte = 0xFF;

// Erases the compressed area from position (the end of the moved members) to its end.
void erase_from(ImageBytes& image, std::uint64_t position, std::uint32_t area_end)
{
    std::uint64_t fill_end = std::min<std::uint64_t>(area_end, image.size());
    if (position < fill_end) {
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(position),
                  image.begin() + static_cast<std::ptrdiff_t>(fill_end), free_byte);
    }
}

}  // namespace

void compact_members(ImageBytes& image, std::uint32_t position, std::uint32_t span, std::uint32_t area_end)
{
    std::uint64_t target = position;
    ChainCursor cursor = chain_from(
        image,
        static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(position) + span, image.size())),
        compaction_rule(area_end));
    if (static_cast<std::uint64_t>(position) + span <= image.size()) {
        for (ChainStep step = current_entry(cursor);
             step.entry == ChainEntry::member || step.entry == ChainEntry::foreign; step = current_entry(cursor)) {
            // The source lies above the target, so moving in place never overwrites unread bytes.
            std::memmove(image.data() + target, image.data() + step.position, step.span);
            target += step.span;
            step_over(cursor, step);
        }
    }
    erase_from(image, target, area_end);
}

bool compact_members_at(ImageBytes& image, const std::vector<std::uint32_t>& positions, std::uint32_t area_end)
{
    if (positions.empty()) {
        return true;
    }
    // First the check that every position is a member start of the chain, then the moves.
    std::size_t met = 0;
    ChainCursor cursor = chain_from(image, positions.front(), compaction_rule(area_end));
    for (ChainStep step = current_entry(cursor);
         met < positions.size() && (step.entry == ChainEntry::member || step.entry == ChainEntry::foreign);
         step = current_entry(cursor)) {
        met += step.position == positions[met] && step.entry == ChainEntry::member ? 1 : 0;
        step_over(cursor, step);
    }
    if (met != positions.size()) {
        return false;
    }
    std::uint64_t target = positions.front();
    std::size_t next = 0;
    cursor = chain_from(image, positions.front(), compaction_rule(area_end));
    for (ChainStep step = current_entry(cursor); step.entry == ChainEntry::member || step.entry == ChainEntry::foreign;
         step = current_entry(cursor)) {
        if (next < positions.size() && step.position == positions[next]) {
            ++next;  // released: not moved
        } else {
            // The source lies at or above the target, so moving in place never overwrites unread bytes.
            std::memmove(image.data() + target, image.data() + step.position, step.span);
            target += step.span;
        }
        step_over(cursor, step);
    }
    erase_from(image, target, area_end);
    return true;
}
