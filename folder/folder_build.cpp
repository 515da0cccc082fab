#include "folder/folder_build.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "image/chain.h"
#include "image/component_kinds.h"
#include "image/option_rom.h"
#include "image/slots.h"
#include "lzh/expansion_text.h"
#include "platform/byte_order.h"
#include "platform/parallel_work.h"
#include "preparation/bitmap_export.h"
#include "reports/inspection.h"
#include "reports/inspection_json.h"
#include "folder/build_edits.h"
#include "folder/sha256.h"
#include "folder/unpack.h"

namespace {

constexpr std::string_view lh5_method = "-lh5-";
constexpr std::string_view lh0_method = "-lh0-";

// What the build does with one entry.
struct PlannedEntry {
    std::size_t index = 0;                  // in the manifest
    const InspectedMember* base = nullptr;  // the member of its row
    bool release = false;                   // the base member goes
    bool add = false;                       // a member is added from rom_file
    bool exact = false;                     // written at the chain's end, no other member removed
    bool slot_asked = false;                // its slot is the entry's own (a row's, or one it names)
    std::vector<std::uint8_t> rom_file;
    ComponentAdd component;
};

struct Plan {
    std::vector<PlannedEntry> entries;
    std::vector<std::uint32_t> released_positions;
    std::vector<const InspectedMember*> released_rows;  // the rows the manifest no longer names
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

// The load address that fits the entry's kind and slot, for a message: "; kind "vga" slot "1"
// loads at 4080:0000 (or leave load_address out)".
std::string fitting_address_words(const ManifestEntry& entry)
{
    std::optional<std::uint16_t> segment = segment_of_kind_id(entry.kind, entry.slot.value_or(0));
    if (!segment) {
        return "; kind \"" + entry.kind + "\" has no segment of its own: its load_address names it";
    }
    std::string slot = entry.slot ? " slot \"" + slot_words(entry.kind, *entry.slot) + "\"" : std::string();
    return "; kind \"" + entry.kind + "\"" + slot + " loads at " + load_address_words(*segment, 0) +
           " (or leave load_address out)";
}

// The load address an entry asks for: its own, which must agree with its kind and slot, or the
// one of its kind and slot.
std::optional<Address> entry_address(const ManifestEntry& entry, std::string& problem)
{
    if (entry.kind == system_bios_kind_id) {
        return Address{entry.load_segment.value_or(0), entry.load_offset};
    }
    if (!is_known_kind_id(entry.kind)) {
        problem = "unknown kind \"" + entry.kind + "\" (the kinds: " + known_kind_ids_words() + ")";
        return std::nullopt;
    }
    if (entry.load_segment) {
        MemberKindId kind = kind_id_of_segment(*entry.load_segment);
        if (kind.id != entry.kind || (entry.slot && kind.id != other_kind_id && *entry.slot != kind.slot)) {
            problem = "load_address " + load_address_words(*entry.load_segment, entry.load_offset) + " is kind \"" +
                      kind.id + "\" slot " + std::to_string(kind.slot) + ", not what kind and slot say" +
                      fitting_address_words(entry);
            return std::nullopt;
        }
        return Address{*entry.load_segment, entry.load_offset};
    }
    if (entry.kind == other_kind_id) {
        problem = "a component of kind \"other\" needs its load_address";
        return std::nullopt;
    }
    std::optional<std::uint16_t> segment = segment_of_kind_id(entry.kind, entry.slot.value_or(0));
    if (!entry.slot && segment == slot_family(SlotKind::isa).base) {
        segment = isa_without_address_segment;  // where quilx's add puts an ISA ROM without an address
    }
    if (!segment) {
        problem = "kind \"" + entry.kind + "\" has no slot " + slot_words(entry.kind, *entry.slot);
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

// The words of an image fact of the entry that disagrees with the base.
std::string fact_disagrees(std::string_view field, const std::string& stated, const std::string& held, unsigned row)
{
    return "its field \"" + std::string(field) + "\" says " + stated + " but row " + std::to_string(row) +
           " of the base holds " + held +
           ": the image facts are informational (what the base holds), a build never changes them; put the field "
           "back, or unpack the image that base.bin now holds";
}

template <typename Number>
std::string number_disagrees(std::string_view field, const std::optional<Number>& stated, std::uint64_t held,
                             unsigned row)
{
    return stated && *stated != held ? fact_disagrees(field, std::to_string(*stated), std::to_string(held), row)
                                     : std::string();
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

template <typename Text>
std::string text_disagrees(std::string_view field, const std::optional<std::string>& stated, const Text& held,
                           unsigned row)
{
    return stated && *stated != held ? fact_disagrees(field, quoted(*stated), quoted(held), row) : std::string();
}

// The first option-ROM fact of the entry that disagrees with the base member's option ROM; a fact
// stated for a member that holds none disagrees too.
std::string option_rom_disagreement(const MemberFacts& facts, const InspectedMember& base)
{
    if (!base.option_rom) {
        std::pair<std::string_view, bool> stated[] = {
            {"rom_length", facts.rom_length.has_value()},
            {"rom_sum", facts.rom_sum.has_value()},
            {"pci_id", facts.pci_id.has_value()},
            {"pci_class_code", facts.pci_class_code.has_value()},
            {"product_name", facts.product_name.has_value()},
        };
        for (const auto& [field, present] : stated) {
            if (present) {
                return fact_disagrees(field, "an option ROM", "none", base.row);
            }
        }
        return {};
    }
    const OptionRomIdentity& rom = *base.option_rom;
    bool pci = !rom.pci_images.empty();
    for (std::string words :
         {number_disagrees("rom_length", facts.rom_length, rom.length, base.row),
          number_disagrees("rom_sum", facts.rom_sum, rom.sum, base.row),
          text_disagrees("pci_id", facts.pci_id, pci ? pci_identifier_text(rom) : std::string("none"), base.row),
          text_disagrees("pci_class_code", facts.pci_class_code, pci ? pci_class_code_text(rom) : std::string("none"),
                         base.row),
          text_disagrees("product_name", facts.product_name,
                         rom.product_name.empty() ? std::string("none") : std::string(rom.product_name), base.row)}) {
        if (!words.empty()) {
            return words;
        }
    }
    return {};
}

// The first image fact of the entry that disagrees with its member in the base, in words; "" when
// all that the entry states hold.
std::string facts_disagreement(const MemberFacts& facts, const InspectedMember& base)
{
    if (!facts.method.empty() && facts.method != base.method) {
        return fact_disagrees("method", "\"" + facts.method + "\"", "\"" + base.method + "\"", base.row);
    }
    for (std::string words :
         {number_disagrees("position", facts.position, base.position, base.row),
          number_disagrees("packed_size", facts.packed_size, base.header.packed_size, base.row),
          number_disagrees("original_size", facts.original_size, base.header.original_size, base.row),
          number_disagrees("crc", facts.crc, base.header.data_crc, base.row)}) {
        if (!words.empty()) {
            return words;
        }
    }
    return option_rom_disagreement(facts, base);
}

// The facts of the member's expansion (the file the unpack wrote) against the base's.
std::string expansion_disagreement(const MemberFacts& facts, const InspectedMember& base,
                                   const std::vector<std::uint8_t>& expansion)
{
    if (std::string words = number_disagrees("file_size", facts.file_size, expansion.size(), base.row);
        !words.empty()) {
        return words;
    }
    if (facts.sha256) {
        std::string held = sha256_hex(expansion);
        if (*facts.sha256 != held) {
            return fact_disagrees("sha256", "\"" + *facts.sha256 + "\"", "\"" + held + "\"", base.row);
        }
    }
    return {};
}

// Whether the entry's method can be built: "-lh5-" or "-lh0-", or none (as the add packs).
std::string method_refusal(const ManifestEntry& entry)
{
    if (!entry.method || *entry.method == lh5_method || *entry.method == lh0_method) {
        return {};
    }
    return "method \"" + *entry.method + "\" cannot be built: a build packs \"" + std::string(lh5_method) +
           "\" (stored \"" + std::string(lh0_method) + "\" where compression does not pay) or \"" +
           std::string(lh0_method) + "\"";
}

// The packing of the member an entry makes: the add's ("-lh5-", stored where compression does not
// pay) unless the entry asks for another method than its base member's (a new entry: than
// none).
void choose_packing(ComponentAdd& component, const ManifestEntry& entry, std::string_view base_method)
{
    bool asked = entry.method && *entry.method != base_method;
    component.store_only = asked && *entry.method == lh0_method;
    component.compressed = asked && *entry.method == lh5_method && !base_method.empty();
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
        MemberKindId kind = kind_id_of_segment(base.header.load_segment);
        if (!is_member_file_name(*entry.file, kind.id, kind.slot, base.header.name)) {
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
    if (entry.file && base.expansion == ExpansionEnd::beyond_limit) {
        problem = "its member in the base " +
                  claim_beyond_limit(base.header.original_size, expansion_limit(image.size())) +
                  ", so its file cannot stand for it";
        return false;
    }
    problem = facts_disagreement(entry.facts, base);
    if (problem.empty()) {
        problem = method_refusal(entry);
    }
    if (!problem.empty()) {
        return false;
    }
    std::string name = stored_name_of(entry, base);
    bool method_changed = entry.method && *entry.method != base.method;
    bool header_changed = name != base.header.name || address.segment != base.header.load_segment ||
                          address.offset != base.header.load_offset || method_changed;
    if (!entry.file) {
        if (header_changed) {
            problem =
                "a member without a file keeps its name, load address and method (remove the entry to release "
                "it)";
            return false;
        }
        return true;
    }
    MemberData data = expanded_member_data(image, base);
    if (!data.expanded) {
        problem = "its member in the base does not expand, so its file cannot stand for it";
        return false;
    }
    problem = expansion_disagreement(entry.facts, base, data.bytes);
    if (!problem.empty()) {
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
    planned.component = ComponentAdd{entry.kind, address.segment, address.offset, name, {}};
    planned.component.accept_damaged = entry.accept_damaged;
    choose_packing(planned.component, entry, base.method);
    return true;
}

bool plan_new_entry(const ManifestEntry& entry, const Address& address, const FolderReader& read, PlannedEntry& planned,
                    std::string& problem)
{
    if (entry.kind == system_bios_kind_id) {
        problem = "a system BIOS member cannot be added";
        return false;
    }
    if (!entry.facts.empty()) {
        problem = "a new entry has no image facts (method, position, sizes, crc): the base holds no member of it";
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
    if (problem = method_refusal(entry); !problem.empty()) {
        return false;
    }
    planned.add = true;
    planned.slot_asked = entry.slot || entry.load_segment;
    planned.rom_file = std::move(*file);
    planned.component =
        ComponentAdd{entry.kind, address.segment, address.offset, entry.name.value_or(last_name_part(*entry.file)), {}};
    planned.component.accept_damaged = entry.accept_damaged;
    choose_packing(planned.component, entry, {});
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

// How the base's size and layout disagree with the manifest's image summary; "" when they agree
// (or the manifest has none).
std::string layout_disagreement(const Manifest& manifest, const ImageInspection& inspection)
{
    if (!manifest.image) {
        return {};
    }
    const ImageSummary& stated = *manifest.image;
    const ImageLayout& layout = inspection.layout;
    auto differs = [](std::string_view field, std::uint64_t stated_value, std::uint64_t held) {
        return "its " + std::string(field) + " is " + std::to_string(held) + ", the manifest's image says " +
               std::to_string(stated_value);
    };
    if (stated.size != inspection.image_size) {
        return differs("size", stated.size, inspection.image_size);
    }
    if (stated.large_image != layout.large_image) {
        return std::string("its large_image is ") + (layout.large_image ? "true" : "false") +
               ", the manifest's image says " + (stated.large_image ? "true" : "false");
    }
    if (stated.area_start != layout.area_start) {
        return differs("area_start", stated.area_start, layout.area_start);
    }
    if (stated.area_end != layout.area_end) {
        return differs("area_end", stated.area_end, layout.area_end);
    }
    return {};
}

// The segment a planned entry's member has in the built image.
std::uint16_t built_segment(const PlannedEntry& planned)
{
    return planned.add ? planned.component.load_segment : planned.base->header.load_segment;
}

// Whether the add writes its member in place of every other member of its segment: every kind
// but the slot kinds (VGA, PCI, ISA), whose add takes a free slot instead.
bool add_replaces_its_segment(std::uint16_t segment)
{
    return !takes_a_slot(segment);
}

// An add that moves a member onto a segment another entry keeps (a new entry, or a row whose
// kind or address changed): the add would remove that member, which the manifest keeps.
bool moves_onto_segment(const PlannedEntry& planned)
{
    return planned.add &&
           (planned.base == nullptr || planned.base->header.load_segment != planned.component.load_segment);
}

// The members that share one segment of a kind that holds one member: rows of the base that
// hold it already may be kept and replaced each on its own (their replacements are written
// without the add's removal of the others); a member moved onto it is refused, naming both
// entries.
std::string plan_shared_segments(Plan& plan, const Manifest& manifest)
{
    std::map<std::uint16_t, std::vector<PlannedEntry*>> by_segment;
    for (PlannedEntry& planned : plan.entries) {
        if (add_replaces_its_segment(built_segment(planned))) {
            by_segment[built_segment(planned)].push_back(&planned);
        }
    }
    for (auto& [segment, sharing] : by_segment) {
        if (sharing.size() < 2) {
            continue;
        }
        for (PlannedEntry* planned : sharing) {
            if (!moves_onto_segment(*planned)) {
                planned->exact = planned->add;
                continue;
            }
            const PlannedEntry& other = *(sharing.front() == planned ? sharing[1] : sharing.front());
            const ManifestEntry& entry = manifest.members[planned->index];
            const ManifestEntry& kept = manifest.members[other.index];
            std::string holder = other.base != nullptr && !other.add
                                     ? "row " + std::to_string(other.base->row) + " keeps the member of this kind"
                                     : "it is the segment of " + entry_words(kept, other.index) + " too";
            return refused(entry, planned->index,
                           holder + " (" + entry_words(kept, other.index) + ", load address " +
                               load_address_words(segment, 0) +
                               "), which the add would replace: a kind holds one member, so change that entry's file "
                               "instead, or remove one of the two entries");
        }
    }
    return {};
}

// The members of the slots (VGA, PCI, ISA): an entry whose slot is its own (a row's, or one that
// a new entry names) is never moved by the add to another slot, so a slot that another member
// holds is refused.
std::string plan_shared_slots(const Plan& plan, const Manifest& manifest)
{
    std::map<std::uint16_t, std::vector<const PlannedEntry*>> by_segment;
    for (const PlannedEntry& planned : plan.entries) {
        if ((planned.base != nullptr || planned.slot_asked) && !add_replaces_its_segment(built_segment(planned))) {
            by_segment[built_segment(planned)].push_back(&planned);
        }
    }
    for (const auto& [segment, sharing] : by_segment) {
        for (const PlannedEntry* planned : sharing) {
            if (sharing.size() < 2 || !planned->add) {
                continue;
            }
            const PlannedEntry& other = *(sharing.front() == planned ? sharing[1] : sharing.front());
            const ManifestEntry& entry = manifest.members[planned->index];
            return refused(entry, planned->index,
                           "slot \"" + slot_words(entry.kind, kind_id_of_segment(segment).slot) + "\" (" +
                               load_address_words(segment, 0) + ") holds " +
                               entry_words(manifest.members[other.index], other.index) +
                               ": a slot an entry names is never moved; name a free slot, or leave slot and "
                               "load_address out and the add takes the next free one");
        }
    }
    return {};
}

bool is_slot_kind(std::string_view kind_id)
{
    const ComponentKind* kind = kind_of_id(kind_id);
    return kind != nullptr && kind->slots != nullptr;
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
            plan.released_rows.push_back(member);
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
    }
    plan.problem = plan_shared_segments(plan, manifest);
    if (plan.problem.empty()) {
        plan.problem = plan_shared_slots(plan, manifest);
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

// The member count of an image's chain, the system BIOS member among them.
std::size_t member_count(const ImageInspection& inspection)
{
    return inspection.members.size() + (inspection.system_bios ? 1 : 0);
}

// The built image holds the base's members less the released ones and plus the added ones: an
// add that removed another member too (the same ROM in another slot) is refused, not written.
std::string lost_members_words(const ImageInspection& built, const Plan& plan, const ImageInspection& base)
{
    std::size_t added = static_cast<std::size_t>(
        std::count_if(plan.entries.begin(), plan.entries.end(), [](const PlannedEntry& e) { return e.add; }));
    std::size_t expected = member_count(base) - plan.released_positions.size() + added;
    std::size_t members = member_count(built);
    if (members == expected) {
        return {};
    }
    return "the built image would hold " + std::to_string(members) + " members where the manifest keeps " +
           std::to_string(expected) +
           ": an add replaced a member that the manifest keeps (a VGA or PCI ROM with the same PCI ids in another "
           "slot: remove that entry, or change its file instead); nothing is written";
}

// A member in a line of the plan: its kind, its slot where the kind has slots, and its stored
// name ("vga slot \"2\" \"vga.rom\"").
std::string plan_member_words(std::uint16_t segment, const std::string& name)
{
    MemberKindId kind = kind_id_of_segment(segment);
    std::string slot =
        segment_of_kind_id(kind.id, 1) ? " slot \"" + slot_words(kind.id, kind.slot) + "\"" : std::string();
    return kind.id + slot + " \"" + name + "\"";
}

std::string sizes_words(const MemberHeader& header)
{
    return std::to_string(header.packed_size) + " bytes packed, " + std::to_string(header.original_size) +
           " expanded, " + std::string(header_method(header));
}

std::string changed_words(std::string_view field, const std::string& old_value, const std::string& new_value)
{
    return old_value == new_value ? std::string() : ", " + std::string(field) + " " + old_value + " -> " + new_value;
}

// The identity of an option ROM: its first PCI image's vendor and device ("PCI 8086:100E"), or
// its size where it has no PCI data structure; "" for bytes that are no option ROM.
std::string identity_words(const OptionRomIdentity& rom)
{
    if (!rom.signature) {
        return {};
    }
    if (rom.pci_images.empty()) {
        return "option ROM of " + std::to_string(rom.held) + " bytes";
    }
    char words[32];
    std::snprintf(words, sizeof words, "PCI %04X:%04X", rom.pci_images.front().vendor, rom.pci_images.front().device);
    return words;
}

// The identity of the option ROM a member of a slot kind is made from; "" for the other kinds.
std::string identity_words(std::uint16_t segment, std::span<const std::uint8_t> rom)
{
    return takes_a_slot(segment) ? identity_words(option_rom_identity(rom)) : std::string();
}

std::string member_identity(const InspectedMember& member)
{
    return takes_a_slot(member.header.load_segment) && member.option_rom ? identity_words(*member.option_rom)
                                                                         : std::string();
}

std::string release_line(const InspectedMember& member)
{
    std::string identity = member_identity(member);
    return "release  " + plan_member_words(member.header.load_segment, member.header.name) + " (row " +
           std::to_string(member.row) + "): " + sizes_words(member.header) +
           (identity.empty() ? std::string() : ", " + identity);
}

std::string added_line(const PlannedEntry& planned, const MemberHeader& added)
{
    std::string identity = identity_words(added.load_segment, planned.rom_file);
    if (planned.base == nullptr) {
        return "add      " + plan_member_words(added.load_segment, planned.component.stored_name) + ": " +
               sizes_words(added) + (identity.empty() ? std::string() : ", " + identity);
    }
    const MemberHeader& old = planned.base->header;
    return "replace  " + plan_member_words(old.load_segment, old.name) + " (row " + std::to_string(planned.base->row) +
           "): packed " + std::to_string(old.packed_size) + " -> " + std::to_string(added.packed_size) +
           " bytes, expanded " + std::to_string(old.original_size) + " -> " + std::to_string(added.original_size) +
           " bytes" + changed_words("method", planned.base->method, std::string(header_method(added))) +
           changed_words("name", "\"" + old.name + "\"", "\"" + planned.component.stored_name + "\"") +
           changed_words("load address", load_address_words(old.load_segment, old.load_offset),
                         load_address_words(added.load_segment, planned.component.load_offset)) +
           changed_words("identity", member_identity(*planned.base), identity);
}

std::string free_space_line(const ImageInspection& before, const ImageInspection& after)
{
    return "free space " + std::to_string(before.free_space.size) + " -> " + std::to_string(after.free_space.size) +
           " bytes";
}

// The picture beside a member file: its stem and ".bmp".
std::string picture_file_name(const std::string& member_file)
{
    return member_file.substr(0, member_file.rfind('.')) + ".bmp";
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
            entry.bitmap = picture_file_name(*entry.file);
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
    if (!is_bios_image(*base, inspection.layout)) {
        built.problem = "base: " + manifest.base + " is not a BIOS image: nothing is written";
        return built;
    }
    if (std::string words = layout_disagreement(manifest, inspection); !words.empty()) {
        built.problem = "base: " + manifest.base + " is not the image this manifest describes: " + words +
                        " (put back the image it was unpacked from, or unpack the new image)";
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
    EditResult released = release_members_of_build(edit, plan.released_positions);
    if (!released.done) {
        built.problem = released.problem;
        return built;
    }
    for (const InspectedMember* member : plan.released_rows) {
        built.plan.push_back(release_line(*member));
    }
    bool changed = !plan.released_positions.empty();
    ChainEndCursor chain_end;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        PlannedEntry& planned = plan.entries[i];
        if (!planned.add) {
            continue;
        }
        // Where no other member holds its segment (the plan saw to it) the add of a kind without
        // slots writes at the chain's end; that is done without the add's walk of the chain.
        bool append = planned.exact || !takes_a_slot(planned.component.load_segment);
        EditResult added = append ? append_component_of_build(edit, made[i], chain_end)
                                  : add_component_of_build(edit, planned.component, made[i]);
        chain_end.known = chain_end.known && append;
        if (!added.done) {
            built.problem = refused(manifest.members[planned.index], planned.index, added.problem);
            return built;
        }
        built.plan.push_back(added_line(planned, added.added));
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
    if (!changed) {
        built.plan.push_back(free_space_line(inspection, inspection));
        built.image = std::move(image);
        return built;
    }
    ImageInspection result = inspect_image(image);
    if (std::string lost = lost_members_words(result, plan, inspection); !lost.empty()) {
        built.problem = lost;
        return built;
    }
    built.plan.push_back(free_space_line(inspection, result));
    fix_checksums_of_build(edit);
    built.image = std::move(image);
    return built;
}
