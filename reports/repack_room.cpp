#include "reports/repack_room.h"

#include <algorithm>

#include "image/component_kinds.h"
#include "reports/inspection_json.h"

std::vector<ChainStep> repackable_members(ImageView image, const ImageInspection& inspection)
{
    std::vector<ChainStep> steps;
    for (const InspectedMember& member : inspection.members) {
        ChainStep step = walk_members(image, member.position);
        if (member.row != 0 && step.entry == ChainEntry::member) {
            steps.push_back(step);
        }
    }
    return steps;
}

namespace {

constexpr std::uint8_t free_byte = 0xFF;

// Whether position holds one of the checksum bytes the fix-ups write.
bool is_checksum_byte(const ImageInspection& inspection, std::uint64_t position)
{
    const ImageChecksums& sums = inspection.checksums;
    bool word = position == sums.word_position || position == static_cast<std::uint64_t>(sums.word_position) + 1;
    bool pair = sums.has_byte_pair && (position == sums.sum_byte_position ||
                                       position == static_cast<std::uint64_t>(sums.sum_byte_position) + 1);
    return inspection.checksums_known && (word || pair);
}

// The free space is 0xFF but for the checksum bytes.
bool free_space_erased(ImageView image, const ImageInspection& inspection)
{
    const FreeSpace& free = inspection.free_space;
    std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(free.position) + free.size, image.size());
    for (std::uint64_t i = free.position; i < end; ++i) {
        if (image[static_cast<std::size_t>(i)] != free_byte && !is_checksum_byte(inspection, i)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string repack_refusal(ImageView image, const ImageInspection& inspection)
{
    if (inspection.status != LayoutStatus::found) {
        return "the image has no layout to repack";
    }
    if (inspection.chain_end.entry != ChainEntry::free_space || !inspection.free_space.found) {
        return "the chain does not end in free space, and closing it up would overwrite what follows it";
    }
    if (!free_space_erased(image, inspection)) {
        return "the free space behind the chain holds bytes other than 0xFF, which closing the chain up "
               "would overwrite";
    }
    const ImageLayout& layout = inspection.layout;
    if (inspection.system_bios && !inspection.members.empty() &&
        inspection.system_bios->position > inspection.members.front().position &&
        inspection.system_bios->position < layout.area_end) {
        return "the system BIOS member lies in the chain behind other members, and closing it up would move it";
    }
    return {};
}

RepackRoom room_of_repacks(const ImageInspection& inspection, const std::vector<MemberRepack>& repacks)
{
    RepackRoom room;
    std::size_t next = 0;
    for (const InspectedMember& member : inspection.members) {
        if (next == repacks.size() || member.position != repacks[next].position || member.row == 0) {
            continue;
        }
        const MemberRepack& repack = repacks[next++];
        room.members.push_back(MemberRoom{member.row, member.header.name,
                                          kind_id_of_segment(member.header.load_segment).id, repack.end,
                                          repack.span_before, repack.span_after, repack.reason});
        if (repack.end != RepackEnd::left) {
            room.bytes_before += repack.span_before;
            room.bytes_after += repack.span_after;
        }
    }
    return room;
}

RepackRoom measure_repack_room(ImageView image, const ImageInspection& inspection, std::size_t helpers)
{
    if (std::string refusal = repack_refusal(image, inspection); !refusal.empty()) {
        return RepackRoom{refusal, {}, 0, 0};
    }
    std::vector<ChainStep> steps = repackable_members(image, inspection);
    return room_of_repacks(inspection, plan_member_repacks(image, steps, inspection.layout.area_end, helpers));
}

std::uint64_t bytes_freed(const RepackRoom& room)
{
    return room.bytes_before - room.bytes_after;
}

std::vector<std::string> repack_room_lines(const RepackRoom& room)
{
    if (!room.refusal.empty()) {
        return {"no member is packed again: " + room.refusal};
    }
    std::vector<std::string> lines;
    for (const MemberRoom& member : room.members) {
        std::string words =
            "row " + std::to_string(member.row) + " \"" + printable_name(member.name) + "\" (" + member.kind_id + "): ";
        switch (member.end) {
        case RepackEnd::smaller:
            words += std::to_string(member.span_before) + " -> " + std::to_string(member.span_after) + " bytes, " +
                     std::to_string(member.span_before - member.span_after) + " freed";
            break;
        case RepackEnd::not_smaller:
            words += std::to_string(member.span_before) + " bytes, kept: its best stream is not smaller";
            break;
        case RepackEnd::left:
            words += "left as it is: " + member.reason;
            break;
        }
        lines.push_back(std::move(words));
    }
    lines.push_back("members repacked: " + std::to_string(room.bytes_before) + " -> " +
                    std::to_string(room.bytes_after) + " bytes, " + std::to_string(bytes_freed(room)) + " freed");
    return lines;
}
