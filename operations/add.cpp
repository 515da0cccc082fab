#include "operations/add.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "image/chain.h"
#include "image/compaction.h"
#include "image/component_kinds.h"
#include "image/option_rom.h"
#include "lzh/codec.h"
#include "lzh/expansion_text.h"
#include "operations/expansion.h"
#include "platform/byte_order.h"
#include "preparation/member_making.h"
#include "preparation/packaged_inputs.h"
#include "preparation/run_files.h"

namespace {

constexpr std::size_t rom_compare_size = option_rom_compared_size;
// A slot member is expanded under this name when its expansion is reported.
constexpr std::string_view slot_copy_name = "FILE_BUF.STV";

// The first 32 KiB of an option ROM, zeros behind what it holds.
struct RomImage {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(rom_compare_size, 0);
    std::size_t length = 0;
    std::uint16_t pci_data_offset = 0;
};

RomImage rom_image_of(std::span<const std::uint8_t> bytes)
{
    RomImage rom;
    rom.length = std::min(bytes.size(), rom_compare_size);
    std::copy_n(bytes.begin(), rom.length, rom.bytes.begin());
    return rom;
}

// Ends the outcome as failed for the reason, with words on the console.
OptionOutcome failed_with(OptionOutcome outcome, Reason reason, std::string words)
{
    outcome.reason = reason;
    say_failure(outcome.said, std::move(words));
    end_as(outcome.said, Ending::failed);
    return outcome;
}

std::span<const std::uint8_t> held(const RomImage& rom)
{
    return std::span<const std::uint8_t>(rom.bytes.data(), rom.length);
}

// An ISA ROM's bytes must sum to 0 over its length, taken as a signed 16-bit count: a length of
// 1 to 63 blocks is checked, 64 to 128 blocks are not, and from 129 blocks on the length less
// 64 KiB is.
bool isa_checksum_holds(const RomImage& rom)
{
    auto length = static_cast<std::int16_t>(static_cast<std::uint16_t>(option_rom_length(rom.bytes).value_or(0)));
    if (length <= 0) {
        return true;
    }
    return option_rom_sum(std::span<const std::uint8_t>(rom.bytes).first(static_cast<std::size_t>(length))) == 0;
}

// Why the new option ROM is refused; none when it is sound.
Reason option_rom_refusal(const AddRequest& request, const RomImage& rom)
{
    if (!starts_with_option_rom_signature(held(rom))) {
        return Reason::not_option_rom;
    }
    if (request.option_code == option::isa && !isa_checksum_holds(rom)) {
        return Reason::isa_sum_not_zero;
    }
    return Reason::none;
}

// A damaged ROM (cut short, its sum not 0) is added, said on stderr, and fails the add for "/err"
// (scripts that add such ROMs keep working). A ROM without a PCI data structure is no damaged
// one: the add takes such a ROM into any slot kind.
void warn_of_damage(const AddRequest& request, const OptionRomIdentity& identity, Outcome& said)
{
    std::vector<std::string> faults = option_rom_faults(identity, false);
    if (faults.empty()) {
        return;
    }
    std::string words = "WARNING: " + request.rom_file_name + " is a damaged option ROM: " + faults.front();
    for (std::size_t i = 1; i < faults.size(); ++i) {
        words += "; " + faults[i];
    }
    say_failure(said, words);
    if (!request.damage_accepted) {
        end_as(said, Ending::failed);
    }
}

// Reads the new option ROM (from the RomFile, or the expansion of a member RomFile) and checks
// it. Nothing when it is refused (said, the run stops) or the expansion is fatal; the outcome
// then holds the reason. The expansion of a member RomFile is left in the expansion file.
std::optional<RomImage> check_option_rom(const AddRequest& request, bool member_rom_file,
                                         std::span<const std::uint8_t> rom_file, const ImageLayout& layout,
                                         OptionOutcome& outcome)
{
    Outcome& said = outcome.said;
    RomImage rom;
    OptionRomIdentity identity;
    if (member_rom_file) {
        MemberExpansion expansion =
            expand_whole_member(rom_file, request.rom_file_name, expansion_limit(layout.image_size), said);
        if (expansion.end != ExpansionEnd::expanded) {
            outcome.reason = expansion_failure_reason(expansion.end);
            return std::nullopt;
        }
        rom = rom_image_of(expansion.data);
        identity = option_rom_identity(expansion.data);
        leave_work_file(said, expansion_file_name, std::move(expansion.data));
    } else {
        rom = rom_image_of(rom_file);
        identity = option_rom_identity(rom_file);
    }
    outcome.reason = option_rom_refusal(request, rom);
    if (outcome.reason != Reason::none) {
        say_failure(said, "CAUTION: " + request.rom_file_name + " file is not BIOS ROM");
        end_as(said, Ending::failed_stop);
        return std::nullopt;
    }
    warn_of_damage(request, identity, said);
    rom.pci_data_offset = pci_data_offset(rom.bytes);
    return rom;
}

bool same_option_rom(std::uint8_t code, const RomImage& added, const RomImage& present)
{
    if (code == option::isa) {
        return std::memcmp(added.bytes.data(), present.bytes.data(), added.length) == 0;
    }
    // Identifiers that lie outside the bytes held match nothing.
    std::span<const std::uint8_t> a = pci_identifiers(held(added), added.pci_data_offset);
    std::span<const std::uint8_t> b = pci_identifiers(held(present), present.pci_data_offset);
    return !a.empty() && !b.empty() && std::equal(a.begin(), a.end(), b.begin());
}

// Names on stderr the member that a ROM of the same vendor and device replaces, wherever it
// stood: the replacement is silent on the console's own lines.
void say_replaced(Outcome& said, const AddRequest& request, const MemberHeader& replaced, const RomImage& added)
{
    std::span<const std::uint8_t> ids = pci_identifiers(held(added), added.pci_data_offset);
    char words[96];
    std::snprintf(words, sizeof words, " (%04X:%04X, vendor %04x device %04x)\n", replaced.load_segment,
                  replaced.load_offset, read_le16(ids.data()), read_le16(ids.data() + 2));
    say_on_console(said, request.rom_file_name + " replaces the member " + replaced.name +
                             " of the same vendor and device" + words);
}

// Expands the first 32 KiB of a slot member of the image (all the comparison reads), with its
// load_offset zeroed so that the header checksum of an ISA ROM added with an address holds
// again. The copy is never written past its own bytes. Nothing when the expansion is fatal.
std::optional<RomImage> read_slot_member(ImageView image, const ChainStep& step, Outcome& said)
{
    ImageBytes member = member_copy(image, step, true);
    std::optional<ImageBytes> expansion = expand_member_start(member, slot_copy_name, rom_compare_size, said);
    if (!expansion) {
        return std::nullopt;
    }
    RomImage rom = rom_image_of(*expansion);
    rom.pci_data_offset = pci_data_offset(held(rom));
    return rom;
}

// The bytes of a member as they go into the image: a stored member without the end byte behind
// its data, any other with it.
struct NewMember {
    ImageBytes bytes;
};

// The member's bytes, length of them (a length that fits in the image: a header may claim up
// to 4 GiB).
NewMember new_member_of(std::span<const std::uint8_t> source, std::uint64_t length)
{
    NewMember member;
    // Bytes a short member source does not hold read as free space.
    member.bytes.assign(static_cast<std::size_t>(length), 0xFF);
    std::copy_n(source.begin(), std::min<std::uint64_t>(length, source.size()), member.bytes.begin());
    return member;
}

OptionOutcome report_no_space(OptionOutcome outcome, const AddRequest& request, std::uint64_t over)
{
    char figure[24];
    std::snprintf(figure, sizeof figure, "%04llX", static_cast<unsigned long long>(over));
    outcome =
        failed_with(std::move(outcome), Reason::no_room,
                    request.input_file_name + " have not enough space for adding ROM. (Over " + figure + "h bytes)");
    say(outcome.said, "\n");
    return outcome;
}

// Stamps the chosen slot into the header and, for an ISA ROM with an address, that address;
// the checksum covers the header as it was compressed (load_offset 0).
void stamp_slot(ImageBytes& member, std::uint16_t target, const AddRequest& request)
{
    if (member.size() < member_field::name) {
        return;
    }
    write_le16(member.data() + member_field::load_segment, target);
    std::size_t h = member[member_field::header_size];
    std::size_t summed = std::min<std::size_t>(h, member.size() - member_field::method);
    member[member_field::header_sum] = header_checksum(member.data() + member_field::method, summed);
    if (request.option_code == option::isa && request.isa_address != 0) {
        write_le16(member.data() + member_field::load_offset, request.isa_address);
    }
}

struct Walk {
    std::uint32_t position = 0;
    std::uint16_t target = 0;
    bool reached_free_space = false;
};

OptionOutcome write_at_free_space(OptionOutcome outcome, const AddRequest& request,
                                  std::span<const std::uint8_t> source, ImageBytes& image, const ImageLayout& layout,
                                  const Walk& walk)
{
    std::optional<std::uint64_t> length = new_member_length(source);
    if (!length) {
        return failed_with(std::move(outcome), Reason::member_file_damaged,
                           "The member file of " + request.rom_file_name + " holds no member");
    }
    // A member must end inside the compressed area: what lies behind area_end is not ours. The
    // room is known before the member's bytes are made.
    std::uint64_t end = static_cast<std::uint64_t>(walk.position) + *length;
    if (!walk.reached_free_space || !new_member_fits(walk.position, *length, layout.area_end) || end > image.size()) {
        return report_no_space(std::move(outcome), request, end - std::min<std::uint64_t>(end, layout.area_end));
    }
    NewMember member = new_member_of(source, *length);
    if (walk.target >= first_slot_segment && walk.target <= last_slot_segment) {
        stamp_slot(member.bytes, walk.target, request);
    }
    std::copy(member.bytes.begin(), member.bytes.end(), image.begin() + walk.position);
    outcome.image_changed = true;
    return outcome;
}

// Raises the target past the slots occupied by other ROMs.
std::uint16_t next_free_slot(const OccupiedSlots& occupied, std::uint16_t target, std::size_t slot_index)
{
    std::uint16_t raised = target;
    for (std::size_t k = slot_index + 1; k < slot_count && occupied[k]; ++k) {
        ++raised;
    }
    return static_cast<std::uint16_t>(raised + 1);
}

// The warning when the target has run past the last slot of the kind; nothing while it has not.
std::optional<std::string> slot_limit_passed(const AddRequest& request, std::uint16_t target)
{
    if (request.option_code == option::vga && target > slot_family(SlotKind::vga).last) {
        return "WARNING : VGA ROM Max 6 slots.";
    }
    if (request.option_code == option::isa && target > slot_family(SlotKind::isa).last) {
        return "WARNING : ISA ROM Max 8 slots.";
    }
    return std::nullopt;
}

std::string hexadecimal(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// The walk over a copy of the image: members of the new one's kind are removed, the slot is
// chosen and the chain's end is found; then the write. The image takes the copy only when the
// whole add succeeded.
OptionOutcome insert_member_with_rom(const AddRequest& request, std::span<const std::uint8_t> source, ImageEdit& edit,
                                     const RomImage* added, Outcome said)
{
    OptionOutcome outcome;
    outcome.said = std::move(said);
    const ImageLayout& layout = edit.layout;
    ImageBytes image = edit.image;
    Walk walk;
    walk.target = request.target_segment;
    // Every pass either removes a member or moves on by its span, and never starts at or
    // behind the reserve below area_end: the walk always ends.
    ChainCursor cursor = chain_from(image, layout.area_start, extension_rule(layout));
    for (ChainStep step = current_entry(cursor); step.entry != ChainEntry::limit; step = current_entry(cursor)) {
        if (step.entry == ChainEntry::free_space) {
            walk.reached_free_space = true;
            break;
        }
        if (step.entry != ChainEntry::member) {
            return failed_with(std::move(outcome), Reason::no_chain_end,
                               request.input_file_name + " holds no member chain to extend at " +
                                   hexadecimal(step.position) + "h: nothing is added");
        }
        std::uint16_t segment = step.header.load_segment;
        bool same_rom = false;
        if (added != nullptr && segment >= first_slot_segment && segment < compared_slot_end) {
            std::size_t slot_index = segment - first_slot_segment;
            std::optional<RomImage> present = read_slot_member(image, step, outcome.said);
            if (!present) {
                outcome.reason = Reason::damaged_member;
                return outcome;
            }
            same_rom = same_option_rom(request.option_code, *added, *present);
            if (!same_rom) {
                edit.occupied_slots[slot_index] = true;
            }
            if (segment == walk.target && !same_rom) {
                walk.target = next_free_slot(edit.occupied_slots, walk.target, slot_index);
            }
            if (std::optional<std::string> warning = slot_limit_passed(request, walk.target)) {
                return failed_with(std::move(outcome), Reason::no_free_slot, *warning);
            }
        }
        if (segment == walk.target || same_rom) {
            if (request.option_code == option::isa) {
                return failed_with(std::move(outcome), Reason::same_rom_present,
                                   "CAUTION : This [" + request.rom_file_name + "] ISA ROM Exist");
            }
            if (same_rom) {
                say_replaced(outcome.said, request, step.header, *added);
            }
            compact_members(image, step.position, step.span, layout.area_end);
            continue;
        }
        step_over(cursor, step);
    }
    walk.position = cursor.position;
    outcome = write_at_free_space(std::move(outcome), request, source, image, layout, walk);
    if (outcome.image_changed) {
        edit.image = std::move(image);
    }
    return outcome;
}

// The member of a RomFile into the chain: checked and compared as an option ROM first for a slot
// kind.
OptionOutcome insert_member_of_rom_file(const AddRequest& request, std::span<const std::uint8_t> member,
                                        bool member_rom_file, std::span<const std::uint8_t> rom_file, ImageEdit& edit,
                                        Outcome said)
{
    if (component_kind(request.option_code).slots == nullptr) {
        return insert_member_with_rom(request, member, edit, nullptr, std::move(said));
    }
    OptionOutcome checked{std::move(said)};
    std::optional<RomImage> added = check_option_rom(request, member_rom_file, rom_file, edit.layout, checked);
    if (!added) {
        return checked;
    }
    return insert_member_with_rom(request, member, edit, &*added, std::move(checked.said));
}

}  // namespace

OptionOutcome add_made_member(const AddRequest& request, std::span<const std::uint8_t> member,
                              std::span<const std::uint8_t> rom_file, ImageEdit& edit)
{
    return insert_member_of_rom_file(request, member, false, rom_file, edit, {});
}

OptionOutcome insert_member(const AddRequest& request, std::span<const std::uint8_t> member, ImageEdit& edit,
                            Outcome said)
{
    return insert_member_with_rom(request, member, edit, nullptr, std::move(said));
}

OptionOutcome add_component(const AddRequest& request, std::span<const std::uint8_t> rom_file, ImageEdit& edit,
                            const ProgressHook& progress, Outcome said)
{
    bool member_rom_file = starts_with_member_method(rom_file);
    PreparedBytes made;
    std::span<const std::uint8_t> member = rom_file;
    if (member_rom_file) {
        // A member file goes into the image as it is: it must be sound, or the chain breaks.
        if (std::optional<std::string> problem = member_file_problem(rom_file, expansion_limit(edit.image.size()))) {
            say_failure(said, request.rom_file_name + " is a damaged member file: " + *problem);
            end_as(said, Ending::failed);
            return OptionOutcome{std::move(said), false, Reason::member_file_damaged};
        }
        say(said, "Combine " + request.rom_file_name + " file to " + request.input_file_name + "...\n");
    } else {
        PictureRules rules = dos_picture_rules(request.option_code);
        rules.file_name = request.rom_file_name;
        PreparedBytes source = component_source(rom_file, request.option_code, edit.layout.image_flag_bit, said, rules);
        if (!source.bytes) {
            return OptionOutcome{std::move(said), false, source.refusal};
        }
        // A member that claims more than the image can use is refused by every reader of the
        // image: it is never made.
        std::uint64_t limit = expansion_limit(edit.image.size());
        if (source.bytes->size() > limit) {
            return failed_with(
                OptionOutcome{std::move(said)}, Reason::too_large,
                request.rom_file_name + " " + bytes_beyond_limit(source.bytes->size(), limit) + ": nothing is added");
        }
        made.bytes = make_member(*source.bytes, request.rom_file_name, request.load_address_text, progress, said);
        member = *made.bytes;
    }
    return insert_member_of_rom_file(request, member, member_rom_file, rom_file, edit, std::move(said));
}

// The bytes the member takes in the image, as its header gives them; nothing when the source is
// too short to hold a header.
std::optional<std::uint64_t> new_member_length(std::span<const std::uint8_t> source)
{
    if (source.size() < member_field::name) {
        return std::nullopt;
    }
    MemberHeader header = header_from_bytes(source.data(), std::min(source.size(), max_member_header_bytes));
    std::uint64_t length = header_method(header) == stored_method
                               ? static_cast<std::uint64_t>(header.header_size) + 2 + header.original_size
                               : member_span(header);
    return std::min<std::uint64_t>(length, 0xFFFFFFFFu);
}
