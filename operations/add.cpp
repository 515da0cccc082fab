#include "operations/add.h"

#include <array>
#include <cstring>
#include <vector>

#include "image/writeback.h"
#include "lzh/codec_settings.h"
#include "lzh/member_file.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"
#include "platform/console.h"
#include "platform/files.h"
#include "preparation/option_codes.h"
#include "preparation/packaged_inputs.h"

namespace {

constexpr std::uint16_t first_slot_segment = 0x4080;
constexpr std::uint16_t last_vga_segment = 0x4085;
constexpr std::uint16_t last_slot_segment = 0x40A7;
constexpr int compared_slots = 39;  // 0x4080 .. 0x40A6; a member at 0x40A7 is not compared
constexpr std::size_t slot_count = 50;

constexpr std::size_t rom_compare_size = 32768;
constexpr std::size_t pci_data_pointer = 0x18;
constexpr std::size_t pci_identifiers = 4;  // vendor and device within the PCI data structure
constexpr std::size_t pci_identifier_bytes = 4;
constexpr std::uint32_t reserve_below_area_end = 64;

const std::string slot_copy_file = "FILE_BUF.STV";

std::array<bool, slot_count> occupied_slots{};

bool is_slot_kind(std::uint8_t code)
{
    return code == option::vga || code == option::pci || code == option::isa;
}

struct RomImage {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(rom_compare_size, 0);
    std::size_t length = 0;
    std::uint16_t pci_data_offset = 0;
};

OptionOutcome failed_outcome(bool stop)
{
    OptionOutcome outcome;
    outcome.failed = true;
    outcome.stop_requested = stop;
    return outcome;
}

std::size_t read_start_of(const std::string& name, RomImage& rom)
{
    std::FILE* stream = open_file(name, "rb");
    rom.length = read_bytes(stream, rom.bytes.data(), rom.bytes.size());
    close_file(stream);
    return rom.length;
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

// Reads the new option ROM (from the RomFile, or the expansion of a member RomFile) and checks it.
bool check_option_rom(const AddRequest& request, bool member_rom_file, RomImage& rom)
{
    if (member_rom_file) {
        codec_settings.member_file_name = request.rom_file_name;
        expand_member();
        read_start_of(std::string(expansion_file_name), rom);
    } else {
        read_start_of(request.rom_file_name, rom);
    }
    bool valid = option_rom_signature(rom) && (request.option_code != option::isa || isa_checksum_holds(rom));
    if (!valid) {
        console_report_failure("CAUTION: " + request.rom_file_name + " file is not BIOS ROM");
        return false;
    }
    rom.pci_data_offset = read_le16(rom.bytes.data() + pci_data_pointer);
    return true;
}

// The vendor and device identifiers of a ROM's PCI data structure; nothing when it points
// outside the bytes read.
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

// Copies a slot member out of the image and expands it, with its load_offset zeroed so that
// the header checksum of an ISA ROM added with an address holds again.
bool read_slot_member(std::FILE* image, std::uint32_t position, std::uint32_t span, RomImage& present)
{
    std::vector<std::uint8_t> member(span);
    if (!seek_to(image, position) || read_bytes(image, member.data(), span) != span) {
        return false;
    }
    write_le16(member.data() + member_field::load_offset, 0);
    std::FILE* copy = open_file(slot_copy_file, "wb");
    bool written = copy != nullptr && write_bytes(copy, member.data(), member.size());
    if (!close_file(copy) || !written) {
        return false;
    }
    codec_settings.member_file_name = slot_copy_file;
    expand_member();
    remove_file(slot_copy_file);
    read_start_of(std::string(expansion_file_name), present);
    present.pci_data_offset =
        present.length >= pci_data_pointer + 2 ? read_le16(present.bytes.data() + pci_data_pointer) : 0;
    return true;
}

struct NewMember {
    std::vector<std::uint8_t> header;  // the member's header bytes as stored
    std::uint32_t length = 0;          // the bytes written into the image
    bool readable = false;
};

NewMember read_new_member(std::FILE* member_source)
{
    NewMember member;
    std::uint8_t bytes[max_member_header_bytes];
    std::size_t got = seek_to(member_source, 0) ? read_bytes(member_source, bytes, sizeof bytes) : 0;
    if (got < member_field::name) {
        return member;
    }
    MemberHeader header = header_from_bytes(bytes, got);
    std::size_t header_length = std::min<std::size_t>(header.header_size + 2u, got);
    member.header.assign(bytes, bytes + header_length);
    std::uint64_t length = header_has_stored_method(bytes)
                               ? static_cast<std::uint64_t>(header.header_size) + 2 + header.original_size
                               : member_span(header);
    member.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFFFFFFu));
    member.readable = true;
    return member;
}

OptionOutcome report_no_space(const AddRequest& request, std::uint64_t over)
{
    char figure[8];
    std::snprintf(figure, sizeof figure, "%04X", static_cast<unsigned>(over & 0xFFFF));
    console_report_failure(request.input_file_name + " have not enough space for adding ROM. (Over " + figure +
                           "h bytes)");
    out_write("\n");
    return failed_outcome(false);
}

// Stamps the chosen slot into the header and, for an ISA ROM with an address, that address;
// the checksum covers the header as it was compressed (load_offset 0).
void stamp_slot(NewMember& member, std::uint16_t target, const AddRequest& request)
{
    if (member.header.size() < member_field::name) {
        return;
    }
    write_le16(member.header.data() + member_field::load_segment, target);
    std::size_t h = member.header[member_field::header_size];
    std::size_t summed = std::min<std::size_t>(h, member.header.size() - member_field::method);
    member.header[member_field::header_sum] = header_checksum(member.header.data() + member_field::method, summed);
    if (request.option_code == option::isa && request.isa_address != 0) {
        write_le16(member.header.data() + member_field::load_offset, request.isa_address);
    }
}

bool write_member(std::FILE* image, std::uint32_t position, const NewMember& member, std::FILE* member_source)
{
    std::vector<std::uint8_t> bytes(member.length, 0xFF);
    if (seek_to(member_source, 0)) {
        read_bytes(member_source, bytes.data(), bytes.size());
    }
    std::memcpy(bytes.data(), member.header.data(), std::min<std::size_t>(member.header.size(), bytes.size()));
    return seek_to(image, position) && write_bytes(image, bytes.data(), bytes.size()) && std::fflush(image) == 0;
}

struct Walk {
    std::uint32_t position = 0;
    std::uint16_t target = 0;
    bool reached_free_space = false;
};

OptionOutcome write_at_free_space(const AddRequest& request, std::FILE* member_source, std::FILE* image,
                                  const ImageLayout& layout, const Walk& walk, OptionOutcome outcome)
{
    NewMember member = read_new_member(member_source);
    if (!member.readable) {
        console_report_failure("The member file of " + request.rom_file_name + " holds no member");
        outcome.failed = true;
        return outcome;
    }
    // A member must end inside the compressed area: what lies behind area_end is not ours.
    std::uint64_t end = static_cast<std::uint64_t>(walk.position) + member.length;
    bool room =
        walk.reached_free_space && static_cast<std::uint64_t>(walk.position) + reserve_below_area_end < layout.area_end;
    if (!room || end > layout.area_end) {
        OptionOutcome refused = report_no_space(request, end - std::min<std::uint64_t>(end, layout.area_end));
        refused.image_changed = outcome.image_changed;
        return refused;
    }
    if (walk.target >= first_slot_segment && walk.target <= last_slot_segment) {
        stamp_slot(member, walk.target, request);
    }
    if (!write_member(image, walk.position, member, member_source)) {
        console_report_failure("Can't write " + request.input_file_name);
        outcome.failed = true;
        return outcome;
    }
    outcome.image_changed = true;
    return outcome;
}

// Raises the target past the slots occupied by other ROMs.
std::uint16_t next_free_slot(std::uint16_t target, int slot_index)
{
    std::uint16_t raised = target;
    for (std::size_t k = static_cast<std::size_t>(slot_index) + 1; k < slot_count && occupied_slots[k]; ++k) {
        ++raised;
    }
    return static_cast<std::uint16_t>(raised + 1);
}

bool slot_limit_passed(const AddRequest& request, std::uint16_t target)
{
    if (request.option_code == option::vga && target > last_vga_segment) {
        console_report_failure("WARNING : VGA ROM Max 6 slots.");
        return true;
    }
    if (request.option_code == option::isa && target > last_slot_segment) {
        console_report_failure("WARNING : ISA ROM Max 8 slots.");
        return true;
    }
    return false;
}

// The walk: members of the new one's kind are removed, the slot is chosen, and the chain's end
// is found; then the write.
OptionOutcome insert_member_with_rom(const AddRequest& request, std::FILE* member_source, std::FILE* image,
                                     const ImageLayout& layout, const RomImage* added)
{
    OptionOutcome outcome;
    Walk walk;
    walk.position = layout.area_start;
    walk.target = request.target_segment;
    // Every pass either removes a member or moves on by its span, and never starts at or
    // behind the reserve below area_end: the walk always ends.
    while (static_cast<std::uint64_t>(walk.position) + reserve_below_area_end < layout.area_end) {
        ChainStep step = walk_members(image, walk.position, layout.image_size);
        if (step.entry == ChainEntry::free_space) {
            walk.reached_free_space = true;
            break;
        }
        if (step.entry != ChainEntry::member) {
            char position[16];
            std::snprintf(position, sizeof position, "%X", walk.position);
            console_report_failure(request.input_file_name + " holds no member chain to extend at " + position +
                                   "h: nothing is added");
            outcome.failed = true;
            return outcome;
        }
        std::uint16_t segment = step.header.load_segment;
        int slot_index = static_cast<int>(segment) - first_slot_segment;
        bool same_rom = false;
        if (added != nullptr && slot_index >= 0 && slot_index < compared_slots) {
            RomImage present;
            if (read_slot_member(image, walk.position, step.span, present)) {
                same_rom = same_option_rom(request.option_code, *added, present);
            }
            if (!same_rom) {
                occupied_slots[static_cast<std::size_t>(slot_index)] = true;
            }
            if (segment == walk.target && !same_rom) {
                walk.target = next_free_slot(walk.target, slot_index);
            }
            if (slot_limit_passed(request, walk.target)) {
                outcome.failed = true;
                return outcome;
            }
        }
        if (segment == walk.target || same_rom) {
            if (request.option_code == option::isa) {
                console_report_failure("CAUTION : This [" + request.rom_file_name + "] ISA ROM Exist");
                outcome.failed = true;
                return outcome;
            }
            compact_members(image, walk.position, step.span, layout.area_end, layout.image_size);
            outcome.image_changed = true;
            continue;
        }
        walk.position += step.span;
    }
    return write_at_free_space(request, member_source, image, layout, walk, outcome);
}

}  // namespace

void clear_occupied_slots()
{
    occupied_slots.fill(false);
}

OptionOutcome insert_member(const AddRequest& request, std::FILE* member_source, std::FILE* image,
                            const ImageLayout& layout)
{
    return insert_member_with_rom(request, member_source, image, layout, nullptr);
}

OptionOutcome add_component(const AddRequest& request, std::FILE*& component_stream, std::FILE* image,
                            const ImageLayout& layout)
{
    std::uint8_t first[header_read_size] = {};
    std::size_t got = seek_to(component_stream, 0) ? read_bytes(component_stream, first, sizeof first) : 0;
    bool member_rom_file = got >= 5 && std::memcmp(first + member_field::method, "-lh", 3) == 0;
    if (member_rom_file) {
        seek_to(component_stream, 0);
        out_printf("Combine %s file to %s...\n", request.rom_file_name.c_str(), request.input_file_name.c_str());
    } else {
        close_file(component_stream);
        component_stream = nullptr;
        PreparedMember prepared =
            prepare_component(request.rom_file_name, request.option_code, first, layout.image_flag_bit);
        if (prepared.end_run) {
            OptionOutcome outcome;
            outcome.stop_requested = true;
            return outcome;
        }
        if (prepared.member_file == nullptr) {
            console_write("\n");
            return failed_outcome(false);
        }
        component_stream = prepared.member_file;
    }
    if (!is_slot_kind(request.option_code)) {
        return insert_member_with_rom(request, component_stream, image, layout, nullptr);
    }
    RomImage added;
    if (!check_option_rom(request, member_rom_file, added)) {
        return failed_outcome(true);
    }
    return insert_member_with_rom(request, component_stream, image, layout, &added);
}
