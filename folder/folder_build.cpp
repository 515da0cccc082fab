#include "folder/folder_build.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "image/component_kinds.h"
#include "image/option_rom.h"
#include "image/slots.h"
#include "platform/byte_order.h"
#include "lzh/expansion_text.h"
#include "platform/parallel_work.h"
#include "preparation/bitmap_export.h"
#include "reports/inspection.h"
#include "reports/inspection_json.h"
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
    std::vector<std::string> notes;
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

std::string last_name_part(const std::string& name)
{
    return name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
}

// The stored name of a row entry: a name edited in the manifest; otherwise the name of the file
// it points at when that is another file than the one the unpack wrote for the member; otherwise
// the member's own.
std::string stored_name_of(const ManifestEntry& entry, const InspectedMember& base)
{
    if (entry.name && *entry.name != base.header.name) {
        return *entry.name;
    }
    if (entry.file && base.row != 0) {
        std::string unpacked =
            member_file_name_of(base.row, kind_id_of_segment(base.header.load_segment).id, base.header.name, ".bin");
        if (*entry.file != unpacked) {
            return last_name_part(*entry.file);
        }
    }
    return base.header.name;
}

// The note of a row entry whose content changed under the member's own stored name: the name no
// longer says what the file is, and the user is to know that it stays.
std::string kept_name_note(const std::string& name, const InspectedMember& base)
{
    if (name != base.header.name) {
        return {};
    }
    return "its file changed and the stored name \"" + printable_name(name) + "\" is kept";
}

bool plan_row_entry(const ManifestEntry& entry, const InspectedMember& base, ImageView image, const Address& address,
                    const FolderReader& read, PlannedEntry& planned, std::string& problem, std::string& note)
{
    planned.base = &base;
    std::string name = stored_name_of(entry, base);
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
    if (planned.add) {
        note = kept_name_note(name, base);
    }
    if (!planned.add) {
        planned.rom_file = std::move(data.bytes);
    }
    planned.add = true;
    planned.release = true;
    planned.component = ComponentAdd{entry.kind, address.segment, address.offset, name, {}, entry.accept_damaged};
    return true;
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
    std::string name = entry.name.value_or(last_name_part(*entry.file));
    planned.component = ComponentAdd{entry.kind, address.segment, address.offset, name, {}, entry.accept_damaged};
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

bool is_slot_kind(std::string_view kind_id)
{
    const ComponentKind* kind = kind_of_id(kind_id);
    return kind != nullptr && kind->slots != nullptr;
}

bool holds_one_member(std::string_view kind_id)
{
    return !is_slot_kind(kind_id);
}

// Why the entry's option ROM is not added as it is: damaged and not accepted so; empty when it
// may be. A file that is no option ROM at all is left to the add, which refuses it.
std::string damage_refusal(const ManifestEntry& entry, const PlannedEntry& planned)
{
    OptionRomIdentity rom = option_rom_identity(planned.rom_file);
    if (entry.accept_damaged || !rom.signature) {
        return {};
    }
    // An ISA ROM whose sum is not 0 is refused by the add whatever the entry says.
    if (planned.component.kind_id == "isa" && rom.sum != 0) {
        return {};
    }
    std::vector<std::string> faults = option_rom_faults(rom, planned.component.kind_id != "isa");
    if (faults.empty()) {
        return {};
    }
    std::string words = "its file is a damaged option ROM: " + faults.front();
    for (std::size_t i = 1; i < faults.size(); ++i) {
        words += "; " + faults[i];
    }
    return words + " (\"accept_damaged\": true in the entry adds it as it is)";
}

// The option ROMs in the slots an add compares when the adds reach the entry until: those of the
// kept members, and the files of the entries added before it.
struct SlotRom {
    std::size_t index = 0;
    std::vector<std::uint8_t> bytes;
};

std::vector<SlotRom> slot_roms_met_by(const Plan& plan, const PlannedEntry& until, ImageView image)
{
    std::vector<SlotRom> roms;
    auto compared = [](std::uint16_t segment) { return segment >= first_slot_segment && segment < compared_slot_end; };
    bool added_before = true;
    for (const PlannedEntry& planned : plan.entries) {
        added_before = added_before && &planned != &until;
        if (planned.add && added_before && compared(planned.component.load_segment)) {
            roms.push_back(SlotRom{planned.index, planned.rom_file});
        } else if (!planned.add && planned.base != nullptr && compared(planned.base->header.load_segment)) {
            roms.push_back(SlotRom{planned.index, expanded_member_data(image, *planned.base).bytes});
        }
    }
    return roms;
}

// A VGA or PCI ROM replaces the slot member whose vendor and device are its own: in a build that
// is another entry's ROM, which the manifest keeps, so the build is refused naming both.
std::string collision_refusal(const Manifest& manifest, const Plan& plan, const PlannedEntry& planned, ImageView image)
{
    if (planned.component.kind_id != "vga" && planned.component.kind_id != "pci") {
        return {};
    }
    std::span<const std::uint8_t> ids = compared_pci_identifiers(planned.rom_file);
    if (ids.empty()) {
        return {};
    }
    for (const SlotRom& rom : slot_roms_met_by(plan, planned, image)) {
        std::span<const std::uint8_t> other = compared_pci_identifiers(rom.bytes);
        if (!other.empty() && std::equal(ids.begin(), ids.end(), other.begin())) {
            char words[64];
            std::snprintf(words, sizeof words, "its ROM (vendor %04x, device %04x)", read_le16(ids.data()),
                          read_le16(ids.data() + 2));
            return std::string(words) + " would replace the ROM of the same vendor and device of " +
                   entry_words(manifest.members[rom.index], rom.index) +
                   ", which the manifest keeps: give one of them other identifiers or remove it";
        }
    }
    return {};
}

std::string option_rom_refusal(const Manifest& manifest, const Plan& plan, const PlannedEntry& planned, ImageView image)
{
    if (!planned.add || !is_slot_kind(planned.component.kind_id)) {
        return {};
    }
    std::string damage = damage_refusal(manifest.members[planned.index], planned);
    return damage.empty() ? collision_refusal(manifest, plan, planned, image) : damage;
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
        std::string note;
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
                planned_well = plan_row_entry(entry, *base->second, image, *address, read, planned, problem, note);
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
        if (!note.empty()) {
            plan.notes.push_back(entry_words(entry, i) + ": " + note);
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
        if (std::string problem = option_rom_refusal(manifest, plan, planned, image); !problem.empty()) {
            plan.problem = refused(manifest.members[planned.index], planned.index, problem);
            return plan;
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

// The members of the plan's adds, made on the calling thread and options.helpers further threads,
// one for each entry in the plan's order (none for an entry that adds nothing).
std::vector<MadeComponent> make_components(const Manifest& manifest, Plan& plan, const ImageLayout& layout,
                                           const BuildOptions& options)
{
    for (PlannedEntry& planned : plan.entries) {
        planned.component.rom_file = planned.rom_file;
        planned.component.packing = options.best ? Packing::best : manifest.members[planned.index].pack;
    }
    std::vector<MadeComponent> made(plan.entries.size());
    for_each_index_in_parallel(plan.entries.size(), options.helpers, [&plan, &made, &layout](std::size_t i) {
        if (plan.entries[i].add) {
            made[i] = make_component_of_build(layout, plan.entries[i].component);
        }
    });
    return made;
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

BuiltImage build_image_from_folder(const Manifest& manifest, const FolderReader& read, const BuildOptions& options)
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
    built.notes = plan.notes;
    if (!plan.problem.empty()) {
        built.problem = plan.problem;
        return built;
    }
    std::vector<MadeComponent> made = make_components(manifest, plan, inspection.layout, options);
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
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        PlannedEntry& planned = plan.entries[i];
        if (!planned.add) {
            continue;
        }
        EditResult added = add_made_component_of_build(edit, planned.component, made[i]);
        if (!added.done) {
            built.problem = refused(manifest.members[planned.index], planned.index, added.problem);
            return built;
        }
        changed = true;
    }
    if (options.repack) {
        built.repack = repack_image(image, options.helpers);
        if (!built.repack->room.refusal.empty()) {
            built.problem = "--repack: " + built.repack->room.refusal;
            return built;
        }
        changed = changed || built.repack->changed;
    }
    if (changed) {
        fix_checksums_of_build(edit);
    }
    built.image = std::move(image);
    return built;
}
