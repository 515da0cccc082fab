#include "folder/build_edits.h"

#include <new>

#include "image/chain.h"
#include "image/kind_ids.h"
#include "image/checksums.h"
#include "lzh/codec.h"
#include "operations/add.h"
#include "operations/member_release.h"
#include "preparation/bitmap.h"
#include "preparation/member_making.h"
#include "preparation/option_codes.h"
#include "preparation/packaged_inputs.h"
#include "folder/manifest.h"

namespace {

constexpr std::uint32_t add_reserve_bytes = 64;  // the add writes no member that starts closer to area_end

struct KindOption {
    std::string_view kind_id;
    OptionCode code;
};

// The kinds whose add differs from the plain one (slots, conversions); every other kind is added
// as "/other" adds it.
constexpr KindOption kind_options[] = {
    {"vga", option::vga},       {"pci", option::pci},  {"isa", option::isa},
    {"mib", option::mib},       {"flash", option::kwtflash}, {"epa", option::epa},
    {"epa1", option::epa1},     {"epa2", option::epa2},      {"epa3", option::epa2 + 1},
    {"epa4", option::epa2 + 2}, {"epa5", option::epa2 + 3},  {"epa6", option::epa2 + 4},
    {"epa7", option::epa7},
};

OptionCode option_of_kind(std::string_view kind_id)
{
    for (const KindOption& kind : kind_options) {
        if (kind.kind_id == kind_id) {
            return kind.code;
        }
    }
    return option::other;
}

bool is_slot_option(OptionCode code)
{
    return code == option::vga || code == option::pci || code == option::isa;
}

std::string refusal_words(const Outcome& said)
{
    if (said_text(said) == bitmap_colours_refused) {
        return "the BMP picture has neither 16 nor 256 colours";
    }
    if (said_text(said) == bitmap_size_refused) {
        return "the BMP picture's size is not supported";
    }
    return said_text(said);
}

// quilx-build reads a picture of any depth and converts a true-colour one whose colours fit.
PictureRules build_picture_rules(std::string_view kind_id, OptionCode code)
{
    PictureRules rules;
    rules.picture_kind = kind_holds_bitmap(kind_id);
    rules.true_colour = true;
    rules.classic_bit_depths = false;
    rules.kind_words = is_epa_pattern(code) ? "an EPA pattern" : "a logo";
    return rules;
}

// Where the add would write: the free space at the end of the chain.
std::optional<std::uint32_t> free_position(const ImageEdit& edit)
{
    ChainCursor cursor = chain_from(edit.image, edit.layout.area_start, extension_rule(edit.layout));
    for (ChainStep step = current_entry(cursor); step.entry == ChainEntry::member; step = current_entry(cursor)) {
        step_over(cursor, step);
    }
    ChainStep end = current_entry(cursor);
    return end.entry == ChainEntry::free_space ? std::optional(end.position) : std::nullopt;
}

// Why the add refused, as far as the image and the member tell.
std::string add_refusal(const ImageEdit& edit, OptionCode code, std::span<const std::uint8_t> rom_file,
                        std::size_t member_size)
{
    if (is_slot_option(code) && (rom_file.size() < 2 || rom_file[0] != 0x55 || rom_file[1] != 0xAA)) {
        return "the file is no option ROM (it does not start with 55 AA)";
    }
    std::optional<std::uint32_t> free = free_position(edit);
    if (!free) {
        return "the chain does not end in free space: there is nowhere to add it";
    }
    std::uint64_t end = static_cast<std::uint64_t>(*free) + member_size;
    if (end > edit.layout.area_end || static_cast<std::uint64_t>(*free) + add_reserve_bytes >= edit.layout.area_end) {
        std::uint32_t room = edit.layout.area_end > *free ? edit.layout.area_end - *free : 0;
        return "it does not fit: its member takes " + std::to_string(member_size) + " bytes, " +
               std::to_string(room) + " are free before the end of the compressed area";
    }
    if (is_slot_option(code)) {
        return "no slot of its kind is free (or, for ISA, the same ROM is there)";
    }
    return "the add refused it";
}

}  // namespace

EditResult release_member_of_build(ImageEdit& edit, std::uint32_t position)
{
    if (!release_member_at(edit, position)) {
        return EditResult{false, "no member starts at its position"};
    }
    return EditResult{true, {}};
}

EditResult add_component_of_build(ImageEdit& edit, const ComponentAdd& add)
{
    OptionCode code = option_of_kind(add.kind_id);
    if (starts_with_member_method(add.rom_file)) {
        return EditResult{false, "the file is a member file: give the component's own bytes"};
    }
    Outcome said;
    std::optional<ImageBytes> source =
        component_source(add.rom_file, code, edit.layout.image_flag_bit, said, build_picture_rules(add.kind_id, code));
    if (!source) {
        return EditResult{false, refusal_words(said)};
    }
    // An ISA ROM's address goes into its header after the compression, as the add stamps it.
    std::string address = load_address_words(add.load_segment, code == option::isa ? 0 : add.load_offset);
    CompressedMember member = compress_to_member(member_request(*source, add.stored_name, address));
    if (failed(member.failure)) {
        throw std::bad_alloc();  // the program's one way to end for want of memory
    }
    AddRequest request;
    request.option_code = code;
    request.target_segment = add.load_segment;
    request.isa_address = code == option::isa ? add.load_offset : 0;
    request.rom_file_name = add.stored_name;
    request.load_address_text = address;
    OptionOutcome outcome = add_made_member(request, member.bytes, add.rom_file, edit);
    if (is_fatal(outcome.said)) {
        return EditResult{false, said_text(outcome.said)};
    }
    if (has_failed(outcome.said) || !outcome.image_changed) {
        return EditResult{false, add_refusal(edit, code, add.rom_file, member.bytes.size())};
    }
    return EditResult{true, {}};
}

void fix_checksums_of_build(ImageEdit& edit)
{
    fix_image_checksums(edit.image, edit.layout);
}
