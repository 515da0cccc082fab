#include "folder/unpack.h"

#include <cstdio>

#include "image/kind_ids.h"

namespace {

// The most characters of a stored name that go into a file name.
constexpr std::size_t longest_name_part = 40;
constexpr std::string_view fallback_name_part = "member";

bool keeps_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '+';
}

// The stored name as a part of a file name: letters, digits and ". - _ +" kept, every other byte
// (separators, control bytes, blanks, bytes above 0x7E) as '_', no leading or trailing dot.
std::string name_part(std::string_view stored_name)
{
    std::string part;
    for (char c : stored_name.substr(0, longest_name_part)) {
        part += keeps_character(c) ? c : '_';
    }
    std::size_t first = part.find_first_not_of('.');
    part.erase(0, first == std::string::npos ? part.size() : first);
    part.erase(part.find_last_not_of('.') + 1);
    return part.empty() ? std::string(fallback_name_part) : part;
}

ManifestEntry entry_of(const InspectedMember& member)
{
    const MemberHeader& header = member.header;
    ManifestEntry entry;
    entry.row = member.row;
    if (member.row == 0) {
        entry.kind = std::string(system_bios_kind_id);
    } else {
        MemberKindId kind = kind_id_of_segment(header.load_segment);
        entry.kind = kind.id;
        entry.slot = kind.slot;
    }
    entry.load_segment = header.load_segment;
    entry.load_offset = header.load_offset;
    entry.name = header.name;
    entry.facts.method = member.method;
    entry.facts.position = member.position;
    entry.facts.packed_size = header.packed_size;
    entry.facts.original_size = header.original_size;
    entry.facts.crc = header.data_crc;
    return entry;
}

void plan_member(UnpackPlan& plan, ImageView image, const InspectedMember& member)
{
    ManifestEntry entry = entry_of(member);
    if (member.expansion == ExpansionEnd::expanded) {
        MemberData data = expanded_member_data(image, member);
        if (data.expanded) {
            std::string name = member_file_name_of(member.row, entry.kind, member.header.name, ".bin");
            entry.file = name;
            plan.files.push_back(UnpackFile{std::move(name), std::move(data.bytes)});
        }
    }
    plan.manifest.members.push_back(std::move(entry));
}

}  // namespace

std::string member_file_name_of(unsigned row, std::string_view kind_id, std::string_view stored_name,
                                std::string_view extension)
{
    char number[16];
    std::snprintf(number, sizeof number, "%02u-", row);
    return number + name_part(kind_id) + "-" + name_part(stored_name) + std::string(extension);
}

UnpackPlan plan_unpack(ImageView image, const ImageInspection& inspection, std::string_view tool_version)
{
    UnpackPlan plan;
    plan.manifest.tool_version = std::string(tool_version);
    const ImageLayout& layout = inspection.layout;
    plan.manifest.image = ImageSummary{inspection.image_size, layout.large_image, layout.area_start, layout.area_end};
    if (inspection.system_bios) {
        plan_member(plan, image, *inspection.system_bios);
    }
    for (const InspectedMember& member : inspection.members) {
        plan_member(plan, image, member);
    }
    return plan;
}
