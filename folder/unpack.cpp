#include "folder/unpack.h"

#include <algorithm>
#include <map>
#include <optional>

#include "image/component_kinds.h"
#include "image/slots.h"
#include "folder/sha256.h"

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

void add_option_rom_facts(MemberFacts& facts, const OptionRomIdentity& rom)
{
    facts.rom_length = rom.length;
    facts.rom_sum = rom.sum;
    if (!rom.pci_images.empty()) {
        facts.pci_id = pci_identifier_text(rom);
        facts.pci_class_code = pci_class_code_text(rom);
    }
    if (!rom.product_name.empty()) {
        facts.product_name = rom.product_name;
    }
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
    if (member.option_rom) {
        add_option_rom_facts(entry.facts, *member.option_rom);
    }
    return entry;
}

// The file name stems given so far, without regard to case (a host may not tell "A" from "a"),
// each with the number of members that took it.
using StemCounts = std::map<std::string, unsigned>;

std::string lower_case(std::string text)
{
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

// The stem of a member's files, "+2" and on for the second and later members that would get one
// stem: the same in every image that holds the same members in the same order among equals.
std::string unique_stem(StemCounts& stems, const ManifestEntry& entry)
{
    std::string stem = member_file_stem(entry.kind, entry.slot.value_or(0), entry.name.value_or(""));
    unsigned taken = ++stems[lower_case(stem)];
    return taken == 1 ? stem : stem + "+" + std::to_string(taken);
}

constexpr std::string_view packing_methods[] = {"-lh5-", "-lh0-"};

void plan_member(UnpackPlan& plan, StemCounts& stems, ImageView image, const InspectedMember& member)
{
    ManifestEntry entry = entry_of(member);
    if (std::find(std::begin(packing_methods), std::end(packing_methods), member.method) != std::end(packing_methods)) {
        entry.method = member.method;
    }
    if (member.expansion == ExpansionEnd::expanded) {
        MemberData data = expanded_member_data(image, member);
        if (data.expanded) {
            std::string name = unique_stem(stems, entry) + ".bin";
            entry.file = name;
            entry.facts.file_size = data.bytes.size();
            entry.facts.sha256 = sha256_hex(data.bytes);
            plan.files.push_back(UnpackFile{std::move(name), std::move(data.bytes)});
        }
    }
    plan.manifest.members.push_back(std::move(entry));
}

}  // namespace

bool is_member_file_name(std::string_view file, std::string_view kind_id, unsigned slot, std::string_view stored_name)
{
    std::string stem = member_file_stem(kind_id, slot, stored_name);
    constexpr std::string_view extension = ".bin";
    if (file.size() < stem.size() + extension.size() || file.substr(0, stem.size()) != stem ||
        file.substr(file.size() - extension.size()) != extension) {
        return false;
    }
    std::string_view tail = file.substr(stem.size(), file.size() - stem.size() - extension.size());
    if (tail.empty()) {
        return true;
    }
    return tail.size() > 1 && tail.front() == '+' && tail.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

std::string member_file_stem(std::string_view kind_id, unsigned slot, std::string_view stored_name)
{
    std::string kind = name_part(kind_id);
    if (std::optional<std::uint16_t> segment = segment_of_kind_id(kind_id, slot);
        segment && segment_of_kind_id(kind_id, 1)) {
        const SlotFamily* family = slot_family_of_segment(*segment);
        kind += family != nullptr ? std::string(1, slot_character(*family, slot)) : std::to_string(slot);
    }
    return kind + "-" + name_part(stored_name);
}

UnpackPlan plan_unpack(ImageView image, const ImageInspection& inspection, std::string_view tool_version)
{
    UnpackPlan plan;
    plan.manifest.tool_version = std::string(tool_version);
    const ImageLayout& layout = inspection.layout;
    plan.manifest.image = ImageSummary{inspection.image_size, layout.large_image, layout.area_start, layout.area_end};
    StemCounts stems;
    if (inspection.system_bios) {
        plan_member(plan, stems, image, *inspection.system_bios);
    }
    for (const InspectedMember& member : inspection.members) {
        plan_member(plan, stems, image, member);
    }
    return plan;
}
