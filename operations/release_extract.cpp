#include "operations/release_extract.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/writeback.h"
#include "lzh/codec_settings.h"
#include "lzh/member_file.h"
#include "lzh/member_header.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "preparation/option_codes.h"

namespace {

// The member is copied into this file and expanded from it into the expansion file
// ("original.tmp"), which then takes the extract name.
constexpr const char* member_copy_name = "FILE_BUF.BIN";
constexpr std::size_t copy_chunk = 0x8000;

// Only the first character of a choice counts; the rest of the line is read and dropped.
constexpr std::size_t choice_line_length = 1;
// Extract names may be as long as a path may be on the host.
constexpr std::size_t longest_extract_name = 4096;
// The highest digit a slot choice accepts (for VGA the sixth slot, for ISA two beyond the last).
constexpr char last_digit_answer = '6';
constexpr unsigned letter_count = 26;

// The three kinds that keep several members in numbered slots, one segment per slot. A slot
// is shown by a letter ('A' + index) while its index is below letter_slots, and by a digit
// ('1' + index - letter_slots) from there on; the answers to the choice follow the same rule.
struct SlotFamily {
    std::uint8_t option_code;
    const char* name;            // in the done and not-found messages
    const char* listing_format;  // one line per member of the family: its character and name
    std::uint16_t base;
    std::uint16_t last;
    unsigned letter_slots;
};

constexpr SlotFamily slot_families[] = {
    {option::vga, "VGA", "VGA ROM - - - [%c] : %s\n", 0x4080, 0x4085, 0},
    {option::pci, "PCI", "PCI driver - - - [%c] : %s\n", 0x4086, 0x409F, letter_count},
    {option::isa, "ISA", "ISA ROM - - - [%c] : %s\n", 0x40A0, 0x40A7, 4},
};

const SlotFamily* slot_family_of(std::uint8_t option_code)
{
    for (const SlotFamily& family : slot_families) {
        if (family.option_code == option_code) {
            return &family;
        }
    }
    return nullptr;
}

char slot_character(const SlotFamily& family, unsigned index)
{
    if (index < family.letter_slots) {
        return static_cast<char>('A' + index);
    }
    return static_cast<char>('1' + (index - family.letter_slots));
}

bool family_takes_digits(const SlotFamily& family)
{
    return family.letter_slots < static_cast<unsigned>(family.last - family.base + 1);
}

bool family_takes_letters(const SlotFamily& family)
{
    return family.letter_slots > 0;
}

// The slot index an answer names, whether a member stands there or not; nothing for a
// character the family does not accept.
std::optional<unsigned> index_from_answer(const SlotFamily& family, char answer)
{
    if (family_takes_digits(family) && answer >= '1' && answer <= last_digit_answer) {
        return family.letter_slots + static_cast<unsigned>(answer - '1');
    }
    if (family_takes_letters(family)) {
        if (answer >= 'A' && answer <= 'Z') {
            return static_cast<unsigned>(answer - 'A');
        }
        if (answer >= 'a' && answer <= 'z') {
            return static_cast<unsigned>(answer - 'a');
        }
    }
    return std::nullopt;
}

// Names are shown and used as C strings: a stored name ends at its first NUL byte.
std::string c_string(std::string_view text)
{
    return std::string(text.substr(0, text.find('\0')));
}

struct MemberPlace {
    std::uint32_t position = 0;
    std::uint32_t span = 0;
    MemberHeader header;
};

// The member at position, or nothing where the chain ends: at free space, at bytes that are no
// member, at a header whose span passes the end of the file, and at area_end, below which every
// member must start. A span is at least 3 bytes, so a walk always moves on and ends.
std::optional<MemberPlace> member_at(std::FILE* image, const ImageLayout& layout, std::uint32_t position)
{
    if (position >= layout.area_end || position >= layout.image_size) {
        return std::nullopt;
    }
    ChainStep step = walk_members(image, position, layout.image_size);
    if (step.entry != ChainEntry::member) {
        return std::nullopt;
    }
    return MemberPlace{position, step.span, step.header};
}

std::optional<MemberPlace> next_member(std::FILE* image, const ImageLayout& layout, const MemberPlace& member)
{
    return member_at(image, layout, member.position + member.span);
}

struct SlotCandidates {
    unsigned count = 0;
    unsigned last_index = 0;
};

// Lists the members of the family in chain order.
SlotCandidates slot_candidates(const SlotFamily& family, std::FILE* image, const ImageLayout& layout)
{
    SlotCandidates candidates;
    for (std::optional<MemberPlace> member = member_at(image, layout, layout.area_start); member;
         member = next_member(image, layout, *member)) {
        std::uint16_t segment = member->header.load_segment;
        if (segment >= family.base && segment <= family.last) {
            unsigned index = segment - family.base;
            out_printf(family.listing_format, slot_character(family, index), c_string(member->header.name).c_str());
            ++candidates.count;
            candidates.last_index = index;
        }
    }
    return candidates;
}

// Asks which slot is meant. Nothing for an invalid answer, an empty line or the end of input.
std::optional<unsigned> choose_slot(const SlotFamily& family)
{
    out_write("Enter a choice:");
    std::string answer = read_answer_line(choice_line_length);
    if (answer.empty()) {
        return std::nullopt;
    }
    return index_from_answer(family, answer[0]);
}

// The first member of the chain whose segment is the target; the offset is not compared.
std::optional<MemberPlace> find_member_by_segment(std::FILE* image, const ImageLayout& layout, std::uint16_t segment)
{
    for (std::optional<MemberPlace> member = member_at(image, layout, layout.area_start); member;
         member = next_member(image, layout, *member)) {
        if (member->header.load_segment == segment) {
            return member;
        }
    }
    return std::nullopt;
}

void report_not_found(const ReleaseRequest& request, const SlotFamily* family)
{
    if (family != nullptr) {
        out_printf("Can't found [%s] ROM...\n", family->name);
    } else if (request.option_code == option::group) {
        out_printf("Can't found [%s%d] ROM...\n", request.display_name.c_str(), request.group_number);
    } else {
        out_printf("Can't found [%s] ROM...\n", request.display_name.c_str());
    }
}

// A member's position as the messages give it: eight hexadecimal digits and "h".
std::string position_text(std::uint32_t position)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08Xh", static_cast<unsigned>(position));
    return text;
}

// The name the extract writes: the one typed, or else the last path component of the
// member's stored name (a name from inside the image never leads out of this directory).
std::optional<std::string> extract_name(const MemberHeader& header)
{
    std::string stored = c_string(header.name);
    out_printf("Enter an extract file Name :(%s) ", stored.c_str());
    std::string typed = c_string(read_answer_line(longest_extract_name));
    if (!typed.empty()) {
        return typed;
    }
    std::optional<std::string> local = local_file_name(stored);
    if (!local) {
        console_report_failure("Can't extract: the stored name \"" + stored + "\" is no usable file name");
    }
    return local;
}

// Copies the member's span (header, data and the end byte behind the data) into the copy.
// For ISA the copy's load_offset is cleared: an ISA ROM added with an address carries it
// there, and its header checksum was taken with the field at 0.
bool copy_member(std::FILE* image, const MemberPlace& member, bool clear_load_offset, std::FILE* copy)
{
    std::vector<std::uint8_t> chunk(copy_chunk);
    if (!seek_to(image, member.position)) {
        return false;
    }
    std::uint32_t copied = 0;
    while (copied < member.span) {
        std::size_t piece = std::min<std::size_t>(copy_chunk, member.span - copied);
        if (read_bytes(image, chunk.data(), piece) != piece) {
            return false;
        }
        if (clear_load_offset && copied == 0 && piece >= member_field::load_offset + 2) {
            chunk[member_field::load_offset] = 0;
            chunk[member_field::load_offset + 1] = 0;
        }
        if (!write_bytes(copy, chunk.data(), piece)) {
            return false;
        }
        copied += static_cast<std::uint32_t>(piece);
    }
    return true;
}

bool write_member_copy(std::FILE* image, const MemberPlace& member, bool clear_load_offset)
{
    std::FILE* copy = open_file(member_copy_name, "wb");
    if (copy == nullptr) {
        console_report_failure(std::string("Can't create ") + member_copy_name);
        return false;
    }
    bool copied = copy_member(image, member, clear_load_offset, copy);
    bool closed = close_file(copy);
    if (!copied || !closed) {
        remove_file(member_copy_name);
        console_report_failure("Can't copy the member at " + position_text(member.position) + " into " +
                               member_copy_name);
        return false;
    }
    return true;
}

// Expands the member into a file of its own; gives the name written, nothing on failure.
std::optional<std::string> extract_member(std::FILE* image, const MemberPlace& member, bool isa_member)
{
    std::optional<std::string> name = extract_name(member.header);
    if (!name || !write_member_copy(image, member, isa_member)) {
        return std::nullopt;
    }
    // A stale expansion of an earlier run must never become the extract.
    remove_file(std::string(expansion_file_name));
    codec_settings.member_file_name = member_copy_name;
    expand_member();
    remove_file(member_copy_name);
    if (*name == expansion_file_name) {
        return name;  // the expansion already has the name asked for
    }
    remove_file(*name);
    if (!rename_file(std::string(expansion_file_name), *name)) {
        console_report_failure("Can't rename " + std::string(expansion_file_name) + " to " + *name);
        return std::nullopt;
    }
    return name;
}

void report_extracted(const ReleaseRequest& request, const SlotFamily* family, unsigned index, const std::string& name)
{
    if (family != nullptr) {
        out_printf("[%s-%c] ROM is extracted to %s\n", family->name, slot_character(*family, index), name.c_str());
    } else {
        out_printf("[%s] ROM is extracted to %s", request.display_name.c_str(), name.c_str());
    }
}

void report_released(const ReleaseRequest& request, const SlotFamily* family, unsigned index)
{
    if (family != nullptr) {
        out_printf("[%s-%c] ROM is release\n", family->name, slot_character(*family, index));
    } else {
        out_printf("[%s] ROM is release", request.display_name.c_str());
    }
}

}  // namespace

OptionOutcome release_or_extract(const ReleaseRequest& request, std::FILE* image, const ImageLayout& layout)
{
    OptionOutcome outcome;
    const SlotFamily* family = slot_family_of(request.option_code);
    std::uint16_t target = request.target_segment;
    unsigned index = 0;
    if (family != nullptr) {
        SlotCandidates candidates = slot_candidates(*family, image, layout);
        if (candidates.count == 0) {
            report_not_found(request, family);
            return outcome;
        }
        std::optional<unsigned> chosen = candidates.last_index;
        if (candidates.count > 1) {
            chosen = choose_slot(*family);
        }
        if (!chosen) {
            outcome.stop_requested = true;
            return outcome;
        }
        index = *chosen;
        target = static_cast<std::uint16_t>(family->base + index);
    }

    std::optional<MemberPlace> member = find_member_by_segment(image, layout, target);
    if (!member) {
        report_not_found(request, family);
        return outcome;
    }
    if (request.extract) {
        std::optional<std::string> name = extract_member(image, *member, request.option_code == option::isa);
        if (!name) {
            outcome.failed = true;
            return outcome;
        }
        report_extracted(request, family, index, *name);
        return outcome;
    }
    outcome.image_changed = true;
    if (!compact_members(image, member->position, member->span, layout.area_end, layout.image_size)) {
        console_report_failure("Can't release the member at " + position_text(member->position) +
                               ": the image could not be written");
        outcome.failed = true;
        return outcome;
    }
    report_released(request, family, index);
    return outcome;
}
