#include "reports/repack_room.h"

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
    std::vector<ChainStep> steps = repackable_members(image, inspection);
    return room_of_repacks(inspection, plan_member_repacks(image, steps, helpers));
}

std::uint64_t bytes_freed(const RepackRoom& room)
{
    return room.bytes_before - room.bytes_after;
}

std::vector<std::string> repack_room_lines(const RepackRoom& room)
{
    std::vector<std::string> lines;
    for (const MemberRoom& member : room.members) {
        std::string words = "row " + std::to_string(member.row) + " \"" + printable_name(member.name) + "\" (" +
                            member.kind_id + "): ";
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
