#include "operations/add.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "image/chain.h"
#include "image/writeback.h"
#include "lzh/codec.h"
#include "lzh/expansion_text.h"
#include "operations/expansion.h"
#include "platform/byte_order.h"
#include "platform/console.h"
#include "preparation/member_making.h"
#include "preparation/option_codes.h"
#include "preparation/packaged_inputs.h"
#include "preparation/run_files.h"

namespace {

constexpr std::size_t rom_compare_size = 32768;
constexpr std::size_t pci_data_pointer = 0x18;
constexpr std::size_t pci_identifiers = 4;  // vendor and device within the PCI data structure
constexpr std::size_t pci_identifier_bytes = 4;
constexpr std::uint32_t reserve_below_area_end = 64;
// A slot member is expanded under this name when its expansion is reported.
constexpr std::string_view slot_copy_name = "FILE_BUF.STV";

bool is_slot_kind(std::uint8_t code)
{
    return code == option::vga || code == option::pci || code == option::isa;
}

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

OptionOutcome failed_outcome(bool stop)
{
    OptionOutcome outcome;
    outcome.failed = true;
    outcome.stop_requested = stop;
    return outcome;
}

bool option_rom_signature(const RomImage& rom)
{
    return rom.length >= 2 && rom.bytes[0] == 0x55 && rom.bytes[1] == 0xAA;
}

// An ISA ROM's length byte counts 512-byte blocks; a length of 1 to 63 blocks must sum to 0.
bool isa_checksum_holds(const RomImage& rom)
{
    auto blocks = static_cast<std::int16_t>(static_cast<std::uint16_t>(rom.bytes[2] * 512u));
    if (blocks <= 0) {
        return true;
    }
    return header_checksum(rom.bytes.data(), static_cast<std::size_t>(blocks)) == 0;
}

struct AddedRom {
    std::optional<RomImage> rom;  // none: no option ROM (reported)
    std::optional<std::string> fatal;
};

// Reads the new option ROM (from the RomFile, or the expansion of a member RomFile) and checks it.
AddedRom check_option_rom(const AddRequest& request, bool member_rom_file, std::span<const std::uint8_t> rom_file)
{
    AddedRom added;
    RomImage rom;
    if (member_rom_file) {
        Expansion expansion = expand_into_expansion_file(rom_file, request.rom_file_name);
        if (expansion.fatal) {
            added.fatal = std::move(expansion.fatal);
            return added;
        }
        rom = rom_image_of(*expansion.data);
    } else {
        rom = rom_image_of(rom_file);
    }
    bool valid = option_rom_signature(rom) && (request.option_code != option::isa || isa_checksum_holds(rom));
    if (!valid) {
        console_report_failure("CAUTION: " + request.rom_file_name + " file is not BIOS ROM");
        return added;
    }
    rom.pci_data_offset = read_le16(rom.bytes.data() + pci_data_pointer);
    added.rom = std::move(rom);
    return added;
}

// The vendor and device identifiers of a ROM's PCI data structure; nothing when it points
// outside the bytes held.
const std::uint8_t* pci_identifiers_of(const RomImage& rom)
{
    std::size_t at = static_cast<std::size_t>(rom.pci_data_offset) + pci_identifiers;
    return at + pci_identifier_bytes <= rom.length ? rom.bytes.data() + at : nullptr;
}

bool same_option_rom(std::uint8_t code, const RomImage& added, const RomImage& present)
{
    if (code == option::isa) {
        return std::memcmp(added.bytes.data(), present.bytes.data(), added.length) == 0;
    }
    const std::uint8_t* a = pci_identifiers_of(added);
    const std::uint8_t* b = pci_identifiers_of(present);
    return a != nullptr && b != nullptr && std::memcmp(a, b, pci_identifier_bytes) == 0;
}

struct PresentRom {
    std::optional<RomImage> rom;
    std::optional<std::string> fatal;
};

// Expands a slot member of the image, with its load_offset zeroed so that the header checksum of
// an ISA ROM added with an address holds again. The copy is never written past its own bytes.
PresentRom read_slot_member(ImageView image, const ChainStep& step)
{
    PresentRom present;
    ImageBytes member(image.begin() + step.position, image.begin() + step.position + step.span);
    if (member.size() >= member_field::load_offset + 2) {
        write_le16(member.data() + member_field::load_offset, 0);
    }
    Expansion expansion = expand_into_expansion_file(member, slot_copy_name);
    if (expansion.fatal) {
        present.fatal = std::move(expansion.fatal);
        return present;
    }
    RomImage rom = rom_image_of(*expansion.data);
    rom.pci_data_offset = rom.length >= pci_data_pointer + 2 ? read_le16(rom.bytes.data() + pci_data_pointer) : 0;
    present.rom = std::move(rom);
    return present;
}

// The bytes of a member as they go into the image: a stored member without the end byte behind
// its data, any other with it.
struct NewMember {
    ImageBytes bytes;
};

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

OptionOutcome report_no_space(const AddRequest& request, std::uint64_t over)
{
    char figure[24];
    std::snprintf(figure, sizeof figure, "%04llX", static_cast<unsigned long long>(over));
    console_report_failure(request.input_file_name + " have not enough space for adding ROM. (Over " + figure +
                           "h bytes)");
    out_write("\n");
    return failed_outcome(false);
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

OptionOutcome write_at_free_space(const AddRequest& request, std::span<const std::uint8_t> source, ImageBytes& image,
                                  const ImageLayout& layout, const Walk& walk)
{
    std::optional<std::uint64_t> length = new_member_length(source);
    if (!length) {
        console_report_failure("The member file of " + request.rom_file_name + " holds no member");
        return failed_outcome(false);
    }
    // A member must end inside the compressed area: what lies behind area_end is not ours. The
    // room is known before the member's bytes are made.
    std::uint64_t end = static_cast<std::uint64_t>(walk.position) + *length;
    bool room =
        walk.reached_free_space && static_cast<std::uint64_t>(walk.position) + reserve_below_area_end < layout.area_end;
    if (!room || end > layout.area_end || end > image.size()) {
        return report_no_space(request, end - std::min<std::uint64_t>(end, layout.area_end));
    }
    NewMember member = new_member_of(source, *length);
    if (walk.target >= first_slot_segment && walk.target <= last_slot_segment) {
        stamp_slot(member.bytes, walk.target, request);
    }
    std::copy(member.bytes.begin(), member.bytes.end(), image.begin() + walk.position);
    OptionOutcome outcome;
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

bool slot_limit_passed(const AddRequest& request, std::uint16_t target)
{
    if (request.option_code == option::vga && target > slot_family(SlotKind::vga).last) {
        console_report_failure("WARNING : VGA ROM Max 6 slots.");
        return true;
    }
    if (request.option_code == option::isa && target > slot_family(SlotKind::isa).last) {
        console_report_failure("WARNING : ISA ROM Max 8 slots.");
        return true;
    }
    return false;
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
                                     const RomImage* added)
{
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
            console_report_failure(request.input_file_name + " holds no member chain to extend at " +
                                   hexadecimal(step.position) + "h: nothing is added");
            return failed_outcome(false);
        }
        std::uint16_t segment = step.header.load_segment;
        bool same_rom = false;
        if (added != nullptr && segment >= first_slot_segment && segment < compared_slot_end) {
            std::size_t slot_index = segment - first_slot_segment;
            PresentRom present = read_slot_member(image, step);
            if (present.fatal) {
                return fatal_outcome(*present.fatal);
            }
            same_rom = same_option_rom(request.option_code, *added, *present.rom);
            if (!same_rom) {
                edit.occupied_slots[slot_index] = true;
            }
            if (segment == walk.target && !same_rom) {
                walk.target = next_free_slot(edit.occupied_slots, walk.target, slot_index);
            }
            if (slot_limit_passed(request, walk.target)) {
                return failed_outcome(false);
            }
        }
        if (segment == walk.target || same_rom) {
            if (request.option_code == option::isa) {
                console_report_failure("CAUTION : This [" + request.rom_file_name + "] ISA ROM Exist");
                return failed_outcome(false);
            }
            compact_members(image, step.position, step.span, layout.area_end);
            continue;
        }
        step_over(cursor, step);
    }
    walk.position = cursor.position;
    OptionOutcome outcome = write_at_free_space(request, source, image, layout, walk);
    if (!outcome.failed) {
        edit.image = std::move(image);
    }
    return outcome;
}

}  // namespace

OptionOutcome insert_member(const AddRequest& request, std::span<const std::uint8_t> member, ImageEdit& edit)
{
    return insert_member_with_rom(request, member, edit, nullptr);
}

OptionOutcome add_component(const AddRequest& request, std::span<const std::uint8_t> rom_file, ImageEdit& edit)
{
    bool member_rom_file = rom_file.size() >= 5 && std::memcmp(rom_file.data() + member_field::method, "-lh", 3) == 0;
    std::optional<ImageBytes> made;
    std::span<const std::uint8_t> member = rom_file;
    if (member_rom_file) {
        // A member file goes into the image as it is: it must be sound, or the chain breaks.
        if (std::optional<std::string> problem = member_file_problem(rom_file)) {
            console_report_failure(request.rom_file_name + " is a damaged member file: " + *problem);
            return failed_outcome(false);
        }
        out_printf("Combine %s file to %s...\n", request.rom_file_name.c_str(), request.input_file_name.c_str());
    } else {
        PreparedMember prepared = prepare_component(request.rom_file_name, rom_file, request.option_code,
                                                    edit.layout.image_flag_bit, request.load_address_text);
        if (prepared.fatal) {
            return fatal_outcome(*prepared.fatal);
        }
        if (prepared.end_run) {
            OptionOutcome outcome;
            outcome.stop_requested = true;
            return outcome;
        }
        if (!prepared.member) {
            console_write("\n");
            return failed_outcome(false);
        }
        made = std::move(prepared.member);
        member = *made;
    }
    if (!is_slot_kind(request.option_code)) {
        return insert_member_with_rom(request, member, edit, nullptr);
    }
    AddedRom added = check_option_rom(request, member_rom_file, rom_file);
    if (added.fatal) {
        return fatal_outcome(*added.fatal);
    }
    if (!added.rom) {
        return failed_outcome(true);
    }
    return insert_member_with_rom(request, member, edit, &*added.rom);
}
