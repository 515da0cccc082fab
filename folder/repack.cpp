#include "folder/repack.h"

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

RepackReport repack_image(ImageBytes& image, std::size_t helpers)
{
    RepackReport report;
    ImageInspection inspection = inspect_image(image);
    if (inspection.status != LayoutStatus::found) {
        return report;
    }
    std::vector<ChainStep> steps = repackable_members(image, inspection);
    std::vector<MemberRepack> repacks = plan_member_repacks(image, steps, helpers);
    report.changed = apply_member_repacks(image, repacks, inspection.layout.area_end);
    for (std::size_t i = 0, m = 0; i < inspection.members.size() && m < repacks.size(); ++i) {
        const InspectedMember& member = inspection.members[i];
        if (member.position != repacks[m].position) {
            continue;
        }
        RepackedMember repacked{member.row, member.header.name, kind_id_of_segment(member.header.load_segment).id,
                                std::move(repacks[m++])};
        repacked.repack.bytes.clear();
        if (repacked.repack.end != RepackEnd::left) {
            report.bytes_before += repacked.repack.span_before;
            report.bytes_after += repacked.repack.span_after;
        }
        report.members.push_back(std::move(repacked));
    }
    return report;
}

std::vector<std::string> repack_report_lines(const RepackReport& report)
{
    std::vector<std::string> lines;
    for (const RepackedMember& member : report.members) {
        std::string words = "row " + std::to_string(member.row) + " \"" + printable_name(member.name) + "\" (" +
                            member.kind_id + "): ";
        const MemberRepack& repack = member.repack;
        switch (repack.end) {
        case RepackEnd::smaller:
            words += std::to_string(repack.span_before) + " -> " + std::to_string(repack.span_after) + " bytes, " +
                     std::to_string(repack.span_before - repack.span_after) + " freed";
            break;
        case RepackEnd::not_smaller:
            words += std::to_string(repack.span_before) + " bytes, kept: its best stream is not smaller";
            break;
        case RepackEnd::left:
            words += "left as it is: " + repack.reason;
            break;
        }
        lines.push_back(std::move(words));
    }
    lines.push_back("members repacked: " + std::to_string(report.bytes_before) + " -> " +
                    std::to_string(report.bytes_after) + " bytes, " +
                    std::to_string(report.bytes_before - report.bytes_after) + " freed");
    return lines;
}
