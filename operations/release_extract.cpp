#include "operations/release_extract.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/chain.h"
#include "image/slots.h"
#include "image/writeback.h"
#include "lzh/codec.h"
#include "lzh/expansion_text.h"
#include "platform/byte_order.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "operations/expansion.h"
#include "operations/member_release.h"
#include "platform/whole_files.h"
#include "preparation/member_making.h"
#include "preparation/option_codes.h"
#include "preparation/run_files.h"

namespace {

// Only the first character of a choice counts; the rest of the line is read and dropped.
constexpr std::size_t choice_line_length = 1;
// Extract names may be as long as a path may be on the host.
constexpr std::size_t longest_extract_name = 4096;
// The highest digit a slot choice accepts (for VGA the sixth slot, for ISA two beyond the last).
constexpr char last_digit_answer = '6';

// The slot kinds of the options that keep several members in numbered slots.
struct SlotOption {
    std::uint8_t option_code;
    SlotKind kind;
    const char* listing_format;  // one line per member of the family: its character and name
};

constexpr SlotOption slot_options[] = {
    {option::vga, SlotKind::vga, "VGA ROM - - - [%c] : %s\n"},
    {option::pci, SlotKind::pci, "PCI driver - - - [%c] : %s\n"},
    {option::isa, SlotKind::isa, "ISA ROM - - - [%c] : %s\n"},
};

const SlotOption* slot_option_of(std::uint8_t option_code)
{
    for (const SlotOption& slot_option : slot_options) {
        if (slot_option.option_code == option_code) {
            return &slot_option;
        }
    }
    return nullptr;
}

bool family_takes_digits(const SlotFamily& family)
{
    return family.letter_slots < family_slot_count(family);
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

// The members of the chain from area_start, the first one whose segment matches first.
struct SlotCandidates {
    unsigned count = 0;
    unsigned last_index = 0;
};

// Lists the members of the family in chain order.
SlotCandidates slot_candidates(const SlotOption& slot_option, ImageView image, const ImageLayout& layout)
{
    const SlotFamily& family = slot_family(slot_option.kind);
    SlotCandidates candidates;
    ChainCursor cursor = chain_from(image, layout.area_start, search_rule(layout));
    for (ChainStep step = current_entry(cursor); step.entry == ChainEntry::member; step = current_entry(cursor)) {
        std::uint16_t segment = step.header.load_segment;
        if (segment >= family.base && segment <= family.last) {
            unsigned index = segment - family.base;
            out_printf(slot_option.listing_format, slot_character(family, index), c_string(step.header.name).c_str());
            ++candidates.count;
            candidates.last_index = index;
        }
        step_over(cursor, step);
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
std::optional<ChainStep> find_member_by_segment(ImageView image, const ImageLayout& layout, std::uint16_t segment)
{
    ChainCursor cursor = chain_from(image, layout.area_start, search_rule(layout));
    for (ChainStep step = current_entry(cursor); step.entry == ChainEntry::member; step = current_entry(cursor)) {
        if (step.header.load_segment == segment) {
            return step;
        }
        step_over(cursor, step);
    }
    return std::nullopt;
}

void report_not_found(const ReleaseRequest& request, const SlotFamily* family)
{
    if (family != nullptr) {
        out_printf("Can't found [%.*s] ROM...\n", static_cast<int>(family->name.size()), family->name.data());
    } else if (request.option_code == option::group) {
        out_printf("Can't found [%s%d] ROM...\n", request.display_name.c_str(), request.group_number);
    } else {
        out_printf("Can't found [%s] ROM...\n", request.display_name.c_str());
    }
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

// The member's span (header, data and the end byte behind the data). For ISA the copy's
// load_offset is cleared: an ISA ROM added with an address carries it there, and its header
// checksum was taken with the field at 0.
ImageBytes member_copy(ImageView image, const ChainStep& member, bool clear_load_offset)
{
    ImageBytes copy(image.begin() + member.position, image.begin() + member.position + member.span);
    if (clear_load_offset && copy.size() >= member_field::load_offset + 2) {
        write_le16(copy.data() + member_field::load_offset, 0);
    }
    return copy;
}

struct Extraction {
    std::optional<std::string> name;   // the file written
    std::optional<std::string> fatal;  // the run ends
};

// Expands the member into a file of its own. Its copy is left in the current directory while
// the expansion runs, and stays there when the expansion fails.
Extraction extract_member(ImageView image, const ChainStep& member, bool isa_member,
                          const std::vector<std::string>& files_in_use)
{
    Extraction extraction;
    std::optional<std::string> name = extract_name(member.header);
    if (!name) {
        return extraction;
    }
    for (std::size_t i = 0; i < files_in_use.size(); ++i) {
        if (same_file(*name, files_in_use[i])) {
            std::string what = i == 0 ? "the image being edited" : "a file this run reads";
            console_report_failure("Can't extract to " + *name + ": it is " + what);
            return extraction;
        }
    }
    const std::string copy_name(member_copy_file_name);
    ImageBytes copy = member_copy(image, member, isa_member);
    if (leave_file(copy_name, copy)) {
        console_report_failure("Can't create " + copy_name);
        return extraction;
    }
    Expansion expanded = expand_into_expansion_file(copy, copy_name);
    if (expanded.fatal) {
        extraction.fatal = std::move(expanded.fatal);
        return extraction;
    }
    const std::string expansion_name(expansion_file_name);
    remove_path(copy_name);
    if (*name == expansion_name) {
        extraction.name = name;  // the expansion already has the name asked for
        return extraction;
    }
    if (path_kind(*name) == PathKind::other) {
        // A device or a FIFO is written, never replaced.
        if (std::optional<std::string> failure = leave_file(*name, *expanded.data)) {
            console_report_failure("Can't write " + *name + ": " + *failure);
            return extraction;
        }
        remove_path(expansion_name);
    } else if (path_kind(*name) == PathKind::directory || !rename_file(expansion_name, *name)) {
        console_report_failure("Can't rename " + expansion_name + " to " + *name);
        return extraction;
    }
    extraction.name = name;
    return extraction;
}

void report_extracted(const ReleaseRequest& request, const SlotFamily* family, unsigned index, const std::string& name)
{
    if (family != nullptr) {
        out_printf("[%.*s-%c] ROM is extracted to %s\n", static_cast<int>(family->name.size()), family->name.data(),
                   slot_character(*family, index), name.c_str());
    } else {
        out_printf("[%s] ROM is extracted to %s", request.display_name.c_str(), name.c_str());
    }
}

void report_released(const ReleaseRequest& request, const SlotFamily* family, unsigned index)
{
    if (family != nullptr) {
        out_printf("[%.*s-%c] ROM is release\n", static_cast<int>(family->name.size()), family->name.data(),
                   slot_character(*family, index));
    } else {
        out_printf("[%s] ROM is release", request.display_name.c_str());
    }
}

}  // namespace

OptionOutcome release_or_extract(const ReleaseRequest& request, ImageEdit& edit)
{
    OptionOutcome outcome;
    const ImageLayout& layout = edit.layout;
    const SlotOption* slot_option = slot_option_of(request.option_code);
    const SlotFamily* family = slot_option != nullptr ? &slot_family(slot_option->kind) : nullptr;
    std::uint16_t target = request.target_segment;
    unsigned index = 0;
    if (slot_option != nullptr) {
        SlotCandidates candidates = slot_candidates(*slot_option, edit.image, layout);
        if (candidates.count == 0) {
            report_not_found(request, family);
            outcome.failed = true;
            return outcome;
        }
        std::optional<unsigned> chosen = candidates.last_index;
        if (candidates.count > 1) {
            chosen = choose_slot(*family);
        }
        if (!chosen) {
            outcome.stop_requested = true;
            outcome.failed = true;
            return outcome;
        }
        index = *chosen;
        target = static_cast<std::uint16_t>(family->base + index);
    }

    std::optional<ChainStep> member = find_member_by_segment(edit.image, layout, target);
    if (!member) {
        report_not_found(request, family);
        outcome.failed = true;
        return outcome;
    }
    if (request.extract) {
        Extraction extraction = extract_member(edit.image, *member, request.option_code == option::isa, request.files_in_use);
        if (extraction.fatal) {
            return fatal_outcome(*extraction.fatal);
        }
        if (!extraction.name) {
            outcome.failed = true;
            return outcome;
        }
        report_extracted(request, family, index, *extraction.name);
        return outcome;
    }
    release_member(edit, *member);
    outcome.image_changed = true;
    report_released(request, family, index);
    return outcome;
}
