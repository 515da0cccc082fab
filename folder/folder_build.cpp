#include "folder/folder_build.h"

#include <algorithm>
#include <map>

#include "image/kind_ids.h"
#include "lzh/expansion_text.h"
#include "preparation/bitmap_export.h"
#include "reports/inspection.h"
#include "folder/build_edits.h"

namespace {

// What the build does with one entry.
struct PlannedEntry {
    std::size_t index = 0;              // in the manifest
    const InspectedMember* base = nullptr;  // the member of its row
    bool release = false;               // the base member goes
    bool add = false;                   // a member is added from rom_file
    std::vector<std::uint8_t> rom_file;
    ComponentAdd component;
};

struct Plan {
    std::vector<PlannedEntry> entries;
    std::vector<std::uint32_t> released_positions;
    std::string problem;
};

std::string refused(const ManifestEntry& entry, std::size_t index, const std::string& reason)
{
    return entry_words(entry, index) + ": " + reason;
}

struct Address {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
};

// The load address an entry asks for: its own, which must agree with its kind and slot, or the
// one of its kind and slot.
std::optional<Address> entry_address(const ManifestEntry& entry, std::string& problem)
{
    if (entry.kind == system_bios_kind_id) {
        return Address{entry.load_segment.value_or(0), entry.load_offset};
    }
    if (!is_known_kind_id(entry.kind)) {
        problem = "unknown kind \"" + entry.kind + "\"";
        return std::nullopt;
    }
    if (entry.load_segment) {
        MemberKindId kind = kind_id_of_segment(*entry.load_segment);
        if (kind.id != entry.kind || (entry.slot && kind.id != other_kind_id && *entry.slot != kind.slot)) {
            problem = "load_address " + load_address_words(*entry.load_segment, entry.load_offset) + " is kind \"" +
                      kind.id + "\" slot " + std::to_string(kind.slot) + ", not what kind and slot say";
            return std::nullopt;
        }
        return Address{*entry.load_segment, entry.load_offset};
    }
    if (entry.kind == other_kind_id) {
        problem = "a component of kind \"other\" needs its load_address";
        return std::nullopt;
    }
    std::optional<std::uint16_t> segment = segment_of_kind_id(entry.kind, entry.slot.value_or(0));
    if (!segment) {
        problem = "kind \"" + entry.kind + "\" has no slot " + std::to_string(*entry.slot);
        return std::nullopt;
    }
    return Address{*segment, 0};
}

std::optional<std::vector<std::uint8_t>> read_named(const FolderReader& read, const std::string& name,
                                                    std::string& problem)
{
    if (!stays_in_folder(name)) {
        problem = "file \"" + name + "\" is not a plain file name of the folder";
        return std::nullopt;
    }
    FolderFile file = read(name);
    if (!file.bytes) {
        problem = "file \"" + name + "\": " + file.problem;
    }
    return std::move(file.bytes);
}

// The replacement's RomFile when the entry's file or picture differs from the base member.
bool read_changed_content(const ManifestEntry& entry, const std::vector<std::uint8_t>& expansion,
                          const FolderReader& read, PlannedEntry& planned, std::string& problem)
{
    std::optional<std::vector<std::uint8_t>> file = read_named(read, *entry.file, problem);
    if (!file) {
        return false;
    }
    bool file_changed = *file != expansion;
    bool picture_changed = false;
    std::optional<std::vector<std::uint8_t>> picture;
    if (entry.bitmap) {
        picture = read_named(read, *entry.bitmap, problem);
        if (!picture) {
            return false;
        }
        picture_changed = *picture != export_bitmap(expansion).bmp;
    }
    if (file_changed && picture_changed) {
        problem = "both its file and its picture differ from the member: change one of them";
        return false;
    }
    planned.add = file_changed || picture_changed;
    planned.rom_file = picture_changed ? std::move(*picture) : std::move(*file);
    return true;
}

bool plan_row_entry(const ManifestEntry& entry, const InspectedMember& base, ImageView image, const Address& address,
                    const FolderReader& read, PlannedEntry& planned, std::string& problem)
{
    planned.base = &base;
    std::string name = entry.name.value_or(base.header.name);
    bool header_changed = name != base.header.name || address.segment != base.header.load_segment ||
                          address.offset != base.header.load_offset;
    if (!entry.file) {
        if (header_changed) {
            problem = "a member without a file keeps its name and load address (remove the entry to release it)";
            return false;
        }
        return true;
    }
    if (base.expansion == ExpansionEnd::beyond_limit) {
        problem = "its member in the base " + claim_beyond_limit(base.header.original_size, expansion_limit(image.size())) +
                  ", so its file cannot stand for it";
        return false;
    }
    MemberData data = expanded_member_data(image, base);
    if (!data.expanded) {
        problem = "its member in the base does not expand, so its file cannot stand for it";
        return false;
    }
    if (!read_changed_content(entry, data.bytes, read, planned, problem)) {
        return false;
    }
    if (!planned.add && !header_changed) {
        return true;
    }
    if (base.row == 0) {
        problem = "the system BIOS member is kept as it is: it cannot be changed";
        return false;
    }
    if (!planned.add) {
        planned.rom_file = std::move(data.bytes);
    }
    planned.add = true;
    planned.release = true;
    planned.component = ComponentAdd{entry.kind, address.segment, address.offset, name, {}};
    return true;
}

std::string last_name_part(const std::string& name)
{
    return name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
}

bool plan_new_entry(const ManifestEntry& entry, const Address& address, const FolderReader& read,
                    PlannedEntry& planned, std::string& problem)
{
    if (entry.kind == system_bios_kind_id) {
        problem = "a system BIOS member cannot be added";
        return false;
    }
    if (!entry.file) {
        problem = "a new component needs its file";
        return false;
    }
    std::optional<std::vector<std::uint8_t>> file = read_named(read, *entry.file, problem);
    if (!file) {
        return false;
    }
    planned.add = true;
    planned.rom_file = std::move(*file);
    planned.component =
        ComponentAdd{entry.kind, address.segment, address.offset, entry.name.value_or(last_name_part(*entry.file)), {}};
    return true;
}

std::map<unsigned, const InspectedMember*> members_by_row(const ImageInspection& inspection)
{
    std::map<unsigned, const InspectedMember*> rows;
    if (inspection.system_bios) {
        rows[0] = &*inspection.system_bios;
    }
    for (const InspectedMember& member : inspection.members) {
        rows[member.row] = &member;
    }
    return rows;
}

// A new entry of a kind that holds one member, while the image keeps its member of that kind:
// the add would replace that one, which the manifest does not say.
std::optional<unsigned> kept_member_of_segment(const Plan& plan, std::uint16_t segment)
{
    for (const PlannedEntry& planned : plan.entries) {
        if (planned.base != nullptr && !planned.release && planned.base->header.load_segment == segment) {
            return planned.base->row;
        }
    }
    return std::nullopt;
}

bool holds_one_member(std::string_view kind_id)
{
    return kind_id != "vga" && kind_id != "pci" && kind_id != "isa";
}

// A "bitmap" stands for the member only where the member is a picture: on any other entry the
// build would take the file for the member's bytes.
std::optional<std::string> stray_bitmap(const ManifestEntry& entry)
{
    if (entry.bitmap && !kind_holds_bitmap(entry.kind)) {
        return "a \"bitmap\" is the picture of a logo or an EPA pattern: kind \"" + entry.kind + "\" has none";
    }
    return std::nullopt;
}

// The name of a member to be made, which its header must hold whole.
std::optional<std::string> overlong_name(const PlannedEntry& planned)
{
    std::size_t length = planned.component.stored_name.size();
    if (planned.add && length > max_stored_name_length) {
        return "its name is " + std::to_string(length) + " bytes long; a member's header holds at most " +
               std::to_string(max_stored_name_length);
    }
    return std::nullopt;
}

Plan plan_build(const Manifest& manifest, const ImageInspection& inspection, ImageView image, const FolderReader& read)
{
    Plan plan;
    std::map<unsigned, const InspectedMember*> rows = members_by_row(inspection);
    std::map<unsigned, bool> used;
    for (std::size_t i = 0; i < manifest.members.size() && plan.problem.empty(); ++i) {
        const ManifestEntry& entry = manifest.members[i];
        std::string problem;
        PlannedEntry planned;
        planned.index = i;
        std::optional<Address> address = entry_address(entry, problem);
        if (std::optional<std::string> stray = stray_bitmap(entry); address && stray) {
            problem = *stray;
            address.reset();
        }
        bool planned_well = false;
        if (address && entry.row) {
            auto base = rows.find(*entry.row);
            if (base == rows.end()) {
                problem = "the base image has no row " + std::to_string(*entry.row);
            } else if (used[*entry.row]) {
                problem = "row " + std::to_string(*entry.row) + " stands twice in the manifest";
            } else if ((*entry.row == 0) != (entry.kind == system_bios_kind_id)) {
                problem = "row 0 is the system BIOS, and the system BIOS is row 0";
            } else {
                used[*entry.row] = true;
                planned_well = plan_row_entry(entry, *base->second, image, *address, read, planned, problem);
            }
        } else if (address) {
            planned_well = plan_new_entry(entry, *address, read, planned, problem);
        }
        if (std::optional<std::string> long_name = overlong_name(planned); planned_well && long_name) {
            problem = *long_name;
            planned_well = false;
        }
        if (!planned_well) {
            plan.problem = refused(entry, i, problem);
            return plan;
        }
        plan.entries.push_back(std::move(planned));
    }
    for (const auto& [row, member] : rows) {
        if (!used[row]) {
            if (row == 0) {
                plan.problem = "the manifest has no entry for the system BIOS member (row 0): it cannot be released";
                return plan;
            }
            plan.released_positions.push_back(member->position);
        }
    }
    for (const PlannedEntry& planned : plan.entries) {
        if (planned.release) {
            plan.released_positions.push_back(planned.base->position);
        }
        if (planned.add && planned.base == nullptr && holds_one_member(planned.component.kind_id)) {
            if (std::optional<unsigned> row = kept_member_of_segment(plan, planned.component.load_segment)) {
                plan.problem = refused(manifest.members[planned.index], planned.index,
                                       "row " + std::to_string(*row) +
                                           " keeps the member of this kind, which the add would replace (change "
                                           "that entry's file instead)");
                return plan;
            }
        }
    }
    return plan;
}

}  // namespace

UnpackPlan unpack_with_pictures(ImageView image, const ImageInspection& inspection, std::string_view tool_version)
{
    UnpackPlan plan = plan_unpack(image, inspection, tool_version);
    std::vector<UnpackFile> files;
    std::size_t next_file = 0;
    for (ManifestEntry& entry : plan.manifest.members) {
        if (!entry.file) {
            continue;
        }
        UnpackFile& member_file = plan.files[next_file++];
        BitmapExport picture;
        if (kind_holds_bitmap(entry.kind)) {
            picture = export_bitmap(member_file.bytes);
        }
        files.push_back(std::move(member_file));
        if (!picture.bmp.empty()) {
            entry.bitmap = member_file_name_of(*entry.row, entry.kind, entry.name.value_or(""), ".bmp");
            files.push_back(UnpackFile{*entry.bitmap, std::move(picture.bmp)});
        }
    }
    plan.files = std::move(files);
    return plan;
}

bool stays_in_folder(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

BuiltImage build_image_from_folder(const Manifest& manifest, const FolderReader& read)
{
    BuiltImage built;
    std::optional<std::vector<std::uint8_t>> base = read_named(read, manifest.base, built.problem);
    if (!base) {
        built.problem = "base: " + built.problem;
        return built;
    }
    ImageInspection inspection = inspect_image(*base);
    if (inspection.status != LayoutStatus::found) {
        built.problem = "base: " + manifest.base + " is no image to build on: " + inspection.problems.front().text;
        return built;
    }
    Plan plan = plan_build(manifest, inspection, *base, read);
    if (!plan.problem.empty()) {
        built.problem = plan.problem;
        return built;
    }
    ImageBytes image = *base;
    OccupiedSlots occupied{};
    ImageEdit edit{image, inspection.layout, occupied};
    // From the chain's end down: a release moves only the members behind it.
    std::sort(plan.released_positions.rbegin(), plan.released_positions.rend());
    for (std::uint32_t position : plan.released_positions) {
        EditResult released = release_member_of_build(edit, position);
        if (!released.done) {
            built.problem = "the member at " + std::to_string(position) + ": " + released.problem;
            return built;
        }
    }
    bool changed = !plan.released_positions.empty();
    for (PlannedEntry& planned : plan.entries) {
        if (!planned.add) {
            continue;
        }
        planned.component.rom_file = planned.rom_file;
        EditResult added = add_component_of_build(edit, planned.component);
        if (!added.done) {
            built.problem = refused(manifest.members[planned.index], planned.index, added.problem);
            return built;
        }
        changed = true;
    }
    if (changed) {
        fix_checksums_of_build(edit);
    }
    built.image = std::move(image);
    return built;
}
