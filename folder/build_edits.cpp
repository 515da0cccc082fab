#include "folder/build_edits.h"

#include <new>

#include "image/chain.h"
#include "image/checksums.h"
#include "image/option_rom.h"
#include "lzh/codec.h"
#include "lzh/expansion_text.h"
#include "operations/add.h"
#include "operations/member_release.h"
#include "preparation/member_making.h"
#include "image/component_kinds.h"
#include "preparation/packaged_inputs.h"
#include "folder/manifest.h"

namespace {

// The switch whose add a kind's add is; an id outside the table is added as "/other" adds.
OptionCode option_of_kind(std::string_view kind_id)
{
    const ComponentKind* kind = kind_of_id(kind_id);
    return kind != nullptr ? kind->code : option::other;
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

// The words of a member that does not fit: its size and the room the chain leaves.
std::string no_room_words(const ImageEdit& edit, std::size_t member_size)
{
    std::optional<std::uint32_t> free = free_position(edit);
    if (!free) {
        return "it does not fit: the chain leaves no free space before the end of the compressed area";
    }
    std::uint32_t room = edit.layout.area_end > *free ? edit.layout.area_end - *free : 0;
    return "it does not fit: its member takes " + std::to_string(member_size) + " bytes, " + std::to_string(room) +
           " are free before the end of the compressed area";
}

// Why the add refused, in the build's words.
std::string add_refusal(const ImageEdit& edit, Reason reason, std::size_t member_size)
{
    switch (reason) {
    case Reason::picture_colours:
        return "the BMP picture has neither 16 nor 256 colours";
    case Reason::picture_size:
        return "the BMP picture's size is not supported";
    case Reason::not_option_rom:
        return "the file is no option ROM (it does not start with 55 AA)";
    case Reason::isa_sum_not_zero:
        return "the ISA ROM's bytes do not sum to 0";
    case Reason::no_free_slot:
        return "no slot of its kind is free";
    case Reason::same_rom_present:
        return "the same ISA ROM is in the image already";
    case Reason::no_chain_end:
        return "the chain does not end in free space: there is nowhere to add it";
    case Reason::no_room:
        return no_room_words(edit, member_size);
    case Reason::damaged_member:
        return "a member of the image cannot be expanded to compare it with the new ROM";
    case Reason::too_large:
        return "a member claims more bytes than the image can use";
    case Reason::member_file_damaged:
        return "its member is not sound";
    default:
        return "the add refused it";
    }
}

}  // namespace

EditResult release_member_of_build(ImageEdit& edit, std::uint32_t position)
{
    if (!release_member_at(edit, position)) {
        return EditResult{false, "no member starts at its position"};
    }
    return EditResult{true, {}};
}

MadeComponent make_component_of_build(const ImageLayout& layout, const ComponentAdd& add)
{
    MadeComponent made;
    OptionCode code = option_of_kind(add.kind_id);
    if (starts_with_member_method(add.rom_file)) {
        made.refusal = Reason::member_file_damaged;
        made.refusal_words = "the file is a member file: give the component's own bytes";
        return made;
    }
    Outcome said;
    PreparedBytes source =
        component_source(add.rom_file, code, layout.image_flag_bit, said, build_picture_rules(add.kind_id, code));
    if (!source.bytes) {
        made.refusal = source.refusal;
        made.refusal_words = source.refusal == Reason::picture_unusable ? source.refusal_words : std::string();
        return made;
    }
    // Its member would claim more than the image can use, and every reader would refuse it.
    std::uint64_t limit = expansion_limit(layout.image_size);
    if (source.bytes->size() > limit) {
        made.refusal = Reason::too_large;
        made.refusal_words = "its component " + bytes_beyond_limit(source.bytes->size(), limit);
        return made;
    }
    // An ISA ROM's address goes into its header after the compression, as the add stamps it.
    made.load_address_text = load_address_words(add.load_segment, code == option::isa ? 0 : add.load_offset);
    CompressRequest compression = member_request(*source.bytes, add.stored_name, made.load_address_text);
    compression.packing = add.packing;
    made.member = compress_to_member(compression);
    return made;
}

EditResult add_made_component_of_build(ImageEdit& edit, const ComponentAdd& add, const MadeComponent& made)
{
    if (!made.member) {
        return EditResult{false, made.refusal_words.empty() ? add_refusal(edit, made.refusal, 0) : made.refusal_words};
    }
    const CompressedMember& member = *made.member;
    if (failed(member.failure)) {
        throw std::bad_alloc();  // the program's one way to end for want of memory
    }
    OptionCode code = option_of_kind(add.kind_id);
    AddRequest request;
    request.option_code = code;
    request.target_segment = add.load_segment;
    request.isa_address = code == option::isa ? add.load_offset : 0;
    request.rom_file_name = add.stored_name;
    request.load_address_text = made.load_address_text;
    request.damage_accepted = add.accept_damaged;
    OptionOutcome outcome = add_made_member(request, member.bytes, add.rom_file, edit);
    if (has_failed(outcome.said) || !outcome.image_changed) {
        return EditResult{false, add_refusal(edit, outcome.reason, member.bytes.size())};
    }
    return EditResult{true, {}};
}

void fix_checksums_of_build(ImageEdit& edit)
{
    fix_image_checksums(edit.image, edit.layout);
}
