#include "folder/build_edits.h"

#include <algorithm>
#include <new>

#include "image/chain.h"
#include "image/compaction.h"
#include "image/slots.h"
#include "platform/byte_order.h"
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

// What ends the chain from where the add walks it: free space where the add writes.
ChainStep chain_end_from(const ImageEdit& edit, std::uint32_t position)
{
    ChainCursor cursor = chain_from(edit.image, position, extension_rule(edit.layout));
    for (ChainStep step = current_entry(cursor); step.entry == ChainEntry::member; step = current_entry(cursor)) {
        step_over(cursor, step);
    }
    return current_entry(cursor);
}

// Where the add would write: the free space at the end of the chain.
std::optional<std::uint32_t> free_position(const ImageEdit& edit)
{
    ChainStep end = chain_end_from(edit, edit.layout.area_start);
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

EditResult release_members_of_build(ImageEdit& edit, std::vector<std::uint32_t> positions)
{
    std::sort(positions.begin(), positions.end());
    if (compact_members_at(edit.image, positions, edit.layout.area_end)) {
        return EditResult{true, {}, {}};
    }
    // From the chain's end down: a release moves only the members behind it.
    for (auto position = positions.rbegin(); position != positions.rend(); ++position) {
        if (!release_member_at(edit, *position)) {
            return EditResult{false, "the member at " + std::to_string(*position) + ": no member starts there", {}};
        }
    }
    return EditResult{true, {}, {}};
}

bool takes_a_slot(std::uint16_t segment)
{
    return segment >= first_slot_segment && segment <= last_slot_segment;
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
    compression.store_only = add.store_only;  // "-lh0-" whatever the packing
    compression.packing = add.packing;
    made.member = compress_to_member(compression);
    if (!failed(made.member->failure) && add.compressed && made.member->stored) {
        made.member.reset();
        made.refusal = Reason::none;
        made.refusal_words =
            "its method is \"-lh5-\", but compression does not pay for this file: the member would be "
            "stored (\"-lh0-\")";
    }
    return made;
}

namespace {

// The made member, or why there is none (the words of a refusal said against the edited image).
const CompressedMember* made_member(const ImageEdit& edit, const MadeComponent& made, std::string& problem)
{
    if (!made.member) {
        problem = made.refusal_words.empty() ? add_refusal(edit, made.refusal, 0) : made.refusal_words;
        return nullptr;
    }
    if (failed(made.member->failure)) {
        throw std::bad_alloc();  // the program's one way to end for want of memory
    }
    return &*made.member;
}

}  // namespace

EditResult add_component_of_build(ImageEdit& edit, const ComponentAdd& add, const MadeComponent& made)
{
    std::string problem;
    const CompressedMember* member = made_member(edit, made, problem);
    if (member == nullptr) {
        return EditResult{false, problem, {}};
    }
    OptionCode code = option_of_kind(add.kind_id);
    // A slot kind's add may take another slot than the one asked for: its member is read back
    // from where the add writes it.
    std::optional<std::uint32_t> free = takes_a_slot(add.load_segment) ? free_position(edit) : std::nullopt;
    bool read_back = free.has_value();
    std::uint32_t written_at = free.value_or(0);
    AddRequest request;
    request.option_code = code;
    request.target_segment = add.load_segment;
    request.isa_address = code == option::isa ? add.load_offset : 0;
    request.rom_file_name = add.stored_name;
    request.load_address_text = made.load_address_text;
    request.damage_accepted = add.accept_damaged;
    OptionOutcome outcome = add_made_member(request, member->bytes, add.rom_file, edit);
    if (has_failed(outcome.said) || !outcome.image_changed) {
        return EditResult{false, add_refusal(edit, outcome.reason, member->bytes.size()), {}};
    }
    EditResult done{true, {}, member->header};
    if (read_back && std::uint64_t{written_at} + member_field::name <= edit.image.size()) {
        done.added.load_segment = read_le16(edit.image.data() + written_at + member_field::load_segment);
    }
    return done;
}

EditResult append_component_of_build(ImageEdit& edit, const MadeComponent& made, ChainEndCursor& end)
{
    std::string problem;
    const CompressedMember* member = made_member(edit, made, problem);
    if (member == nullptr) {
        return EditResult{false, problem, {}};
    }
    const std::vector<std::uint8_t>& bytes = member->bytes;
    if (!end.known) {
        end = ChainEndCursor{true, chain_end_from(edit, edit.layout.area_start)};
    }
    std::optional<std::uint32_t> position =
        end.end.entry == ChainEntry::free_space ? std::optional(end.end.position) : std::nullopt;
    std::optional<std::uint64_t> length = new_member_length(bytes);
    if (!position || !length) {
        Reason reason = position                             ? Reason::member_file_damaged
                        : end.end.entry == ChainEntry::limit ? Reason::no_room
                                                             : Reason::no_chain_end;
        return EditResult{false, add_refusal(edit, reason, bytes.size()), {}};
    }
    if (!new_member_fits(*position, *length, edit.layout.area_end) || *position + *length > edit.image.size()) {
        return EditResult{false, add_refusal(edit, Reason::no_room, static_cast<std::size_t>(*length)), {}};
    }
    auto start = edit.image.begin() + *position;
    std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(*length, bytes.size()));
    std::fill_n(start, static_cast<std::size_t>(*length), 0xFF);  // as the add writes a short member
    std::copy_n(bytes.begin(), kept, start);
    end.end = chain_end_from(edit, static_cast<std::uint32_t>(*position));  // the new member, and what follows
    return EditResult{true, {}, member->header};
}

void fix_checksums_of_build(ImageEdit& edit)
{
    fix_image_checksums(edit.image, edit.layout);
}
