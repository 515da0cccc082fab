#include "image/chain.h"

#include <algorithm>
#include <cstring>

namespace {

// The listing walks while fewer than one header read remain before the end of the area.
constexpr std::uint32_t listing_reserve = 0x40;
// An add never starts a member in the last 64 bytes of the area.
constexpr std::uint64_t extension_reserve = 64;

}  // namespace

std::uint64_t member_span(const MemberHeader& header)
{
    return static_cast<std::uint64_t>(header.header_size) + 3 + header.packed_size;
}

bool has_member_method(const MemberHeader& header)
{
    return std::memcmp(header.bytes.data() + member_field::method, "-lh", 3) == 0;
}

bool is_bios_image(ImageView image, const ImageLayout& layout)
{
    return layout.boot_marker_found || walk_members(image, layout.chain_origin).entry == ChainEntry::member;
}

ChainStep walk_members(ImageView image, std::uint32_t position)
{
    ChainStep step;
    step.position = position;
    step.header = header_at(image, position);
    // Free space (all 0xFF) is told by its size field before the method bytes are looked at.
    if (step.header.packed_size == free_space_size_field) {
        step.entry = ChainEntry::free_space;
        return step;
    }
    if (!has_member_method(step.header)) {
        step.entry = ChainEntry::no_member;
        return step;
    }
    std::uint64_t span = member_span(step.header);
    if (static_cast<std::uint64_t>(position) + span > image.size()) {
        step.entry = ChainEntry::damaged;
        return step;
    }
    step.entry = ChainEntry::member;
    step.span = static_cast<std::uint32_t>(span);
    return step;
}

ChainRule listing_rule(const ImageLayout& layout)
{
    // The limit is taken in 32 bits: an area ending below 0x40 walks to the end of the chain.
    return ChainRule{static_cast<std::uint32_t>(layout.area_end - listing_reserve), true, false};
}

ChainRule extension_rule(const ImageLayout& layout)
{
    std::uint64_t end = layout.area_end;
    return ChainRule{end > extension_reserve ? end - extension_reserve : 0, false, false};
}

ChainRule search_rule(const ImageLayout& layout)
{
    return ChainRule{std::min(layout.area_end, layout.image_size), false, false};
}

ChainRule compaction_rule(std::uint32_t area_end)
{
    return ChainRule{area_end, false, true};
}

ChainCursor chain_from(ImageView image, std::uint32_t position, const ChainRule& rule)
{
    return ChainCursor{image, rule, position, false};
}

ChainStep current_entry(const ChainCursor& cursor)
{
    bool exempt = cursor.rule.first_entry_exempt && !cursor.started;
    if (!exempt && cursor.position >= cursor.rule.limit) {
        ChainStep step;
        step.entry = ChainEntry::limit;
        step.position = cursor.position;
        return step;
    }
    ChainStep step = walk_members(cursor.image, cursor.position);
    if (step.entry == ChainEntry::no_member && cursor.rule.walks_foreign_entries) {
        std::uint64_t span = member_span(step.header);
        if (static_cast<std::uint64_t>(cursor.position) + span > cursor.image.size()) {
            step.entry = ChainEntry::damaged;
        } else {
            step.entry = ChainEntry::foreign;
            step.span = static_cast<std::uint32_t>(span);
        }
    }
    return step;
}

void step_over(ChainCursor& cursor, const ChainStep& step)
{
    cursor.started = true;
    cursor.position += step.span;
}
