#include "image/chain.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/byte_order.h"

std::uint64_t member_span(const MemberHeader& header)
{
    // Summed in 64 bits, so a huge packed_size can't wrap to a small span. A header_size of 0x20
    // with 0x100 packed bytes gives 0x123.
    return static_cast<std::uint64_t>(header.header_size) + 3 + header.packed_size;
}

bool starts_with_member_method(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= member_field::method + method_family.size() &&
           std::memcmp(bytes.data() + member_field::method, method_family.data(), method_family.size()) == 0;
}

bool has_member_method(const MemberHeader& header)
{
    return starts_with_member_method(header.bytes);
}

ImageBytes member_copy(ImageView image, const ChainStep& member, bool clear_load_offset)
{
    // Needs a step whose span lies inside the image, as walk_members ensures for a member.
    ImageBytes copy(image.begin() + member.position, image.begin() + member.position + member.span);
    if (clear_load_offset && copy.size() >= member_field::load_offset + 2) {
        write_le16(copy.data() + member_field::load_offset, 0);
    }
    return copy;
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
    // A span may end exactly at the end of the image: in 0x1000 bytes, a member at 0xF00 may span
    // 0x100, while 0x101 is damaged.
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
    return ChainRule{static_cast<std::uint32_t>(layout.area_end - area_end_reserve), true, false};
}

ChainRule extension_rule(const ImageLayout& layout)
{
    std::uint64_t end = layout.area_end;
    // Held at 0 instead of wrapping: with an area_end of 0x40 or less, the walk gives limit at
    // once.
    return ChainRule{end > area_end_reserve ? end - area_end_reserve : 0, false, false};
}

bool new_member_fits(std::uint64_t position, std::uint64_t length, std::uint32_t area_end)
{
    return position + area_end_reserve < area_end && position + length <= area_end;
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
    // The exemption lasts until the first step_over.
    bool exempt = cursor.rule.first_entry_exempt && !cursor.started;
    if (!exempt && cursor.position >= cursor.rule.limit) {
        ChainStep step;
        step.entry = ChainEntry::limit;
        step.position = cursor.position;
        return step;
    }
    ChainStep step = walk_members(cursor.image, cursor.position);
    // Free space was told apart earlier, so it ends this walk too and is not carried along as
    // foreign bytes.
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
    // Only member and foreign entries have a span; after any other the cursor would stay in place,
    // so a loop must end there.
    cursor.position += step.span;
}
