#include "operations/release_extract.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/chain.h"
#include "image/compaction.h"
#include "image/component_kinds.h"
#include "image/slots.h"
#include "lzh/codec.h"
#include "lzh/expansion_text.h"
#include "operations/expansion.h"
#include "operations/member_release.h"
#include "platform/files.h"
#include "platform/whole_files.h"
#include "preparation/run_files.h"

namespace {

// The highest digit a slot choice accepts (for VGA the sixth slot, for ISA two beyond the last).
constexpr char last_digit_answer = '6';

bool family_takes_digits(const SlotFamily& family)
{
    return family.letter_slots < family_slot_count(family);
}

bool family_takes_letters(const SlotFamily& family)
{
    return family.letter_slots > 0;
}

// Names are shown and used as C strings: a stored name ends at its first NUL byte.
std::string c_string(std::string_view text)
{
    return std::string(text.substr(0, text.find('\0')));
}

// The members of the family in chain order, each listed as it is met.
std::vector<SlotMember> slot_members(const ComponentKind& kind, ImageView image, const ImageLayout& layout,
                                     Outcome& said)
{
    const SlotFamily& family = *kind.slots;
    std::vector<SlotMember> members;
    ChainCursor cursor = chain_from(image, layout.area_start, search_rule(layout));
    for (ChainStep step = current_entry(cursor); step.entry == ChainEntry::member; step = current_entry(cursor)) {
        std::uint16_t segment = step.header.load_segment;
        if (segment >= family.base && segment <= family.last) {
            unsigned index = segment - family.base;
            SlotMember member{index, slot_character(family, index), c_string(step.header.name)};
            say(said, std::string(kind.listing_name) + " - - - [" + member.character + "] : " + member.name + "\n");
            members.push_back(std::move(member));
        }
        step_over(cursor, step);
    }
    return members;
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

OptionOutcome not_found(OptionOutcome outcome, const ReleaseRequest& request, const ComponentKind& kind)
{
    std::string what = std::string(kind.display_name);
    if (request.option_code == option::group) {
        what += std::to_string(request.group_number);
    }
    say(outcome.said, "Can't found [" + what + "] ROM...\n");
    end_as(outcome.said, Ending::failed);
    outcome.reason = Reason::not_found;
    return outcome;
}

// The name the extract writes: the one typed, or else the last path component of the
// member's stored name (a name from inside the image never leads out of this directory).
std::optional<std::string> extract_name(const MemberHeader& header, const ReleaseAnswers& answers, Outcome& said)
{
    std::string stored = c_string(header.name);
    std::string typed = answers.extract_name ? c_string(answers.extract_name(said, stored)) : std::string();
    if (!typed.empty()) {
        return typed;
    }
    std::optional<std::string> local = local_file_name(stored);
    if (!local) {
        say_failure(said, "Can't extract: the stored name \"" + stored + "\" is no usable file name");
    }
    return local;
}

// Expands the member into a file of its own, and gives its name; nothing when that failed (said,
// the reason in the outcome; fatal when the expansion is). The member is copied and expanded in
// memory: its copy is left in the current directory only when it cannot be expanded, and the
// expansion only when the file asked for cannot be written.
std::optional<std::string> extract_member(ImageView image, const ChainStep& member, bool isa_member,
                                          const std::vector<std::string>& files_in_use, const ReleaseAnswers& answers,
                                          OptionOutcome& outcome)
{
    Outcome& said = outcome.said;
    std::optional<std::string> name = extract_name(member.header, answers, said);
    if (!name) {
        outcome.reason = Reason::unusable_file_name;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < files_in_use.size(); ++i) {
        if (same_file(*name, files_in_use[i])) {
            std::string what = i == 0 ? "the image being edited" : "a file named on the command line";
            say_failure(said, "Can't extract to " + *name + ": it is " + what);
            outcome.reason = Reason::unusable_file_name;
            return std::nullopt;
        }
    }
    if (is_symbolic_link(*name)) {
        // A link planted under the stored name would have the expansion written where it points.
        say_failure(said, "Can't extract to " + *name + ": it is a symbolic link");
        return std::nullopt;
    }
    ImageBytes copy = member_copy(image, member, isa_member);
    MemberExpansion expanded = expand_whole_member(copy, member_copy_file_name, expansion_limit(image.size()), said);
    if (expanded.end == ExpansionEnd::damaged) {
        leave_work_file(said, member_copy_file_name, std::move(copy));
    }
    if (expanded.end != ExpansionEnd::expanded) {
        outcome.reason = expansion_failure_reason(expanded.end);
        return std::nullopt;
    }
    bool device = path_kind(*name) == PathKind::other;
    WriteResult written = leave_file(*name, expanded.data);
    if (!written.ok()) {
        // A device or a FIFO is written, never replaced; for any other file the expansion stays.
        leave_work_file(said, expansion_file_name, std::move(expanded.data));
        say_failure(said, device ? "Can't write " + *name + ": " + write_failure_text(written)
                                 : "Can't rename " + std::string(expansion_file_name) + " to " + *name);
        outcome.reason = Reason::cannot_write;
        return std::nullopt;
    }
    return name;
}

// "[VGA-2] ROM is ..." for a slot family, "[Logo] ROM is ..." for another kind.
std::string done_line(const ComponentKind& kind, unsigned index, std::string_view what)
{
    const SlotFamily* family = kind.slots;
    std::string line = "[";
    line.append(kind.display_name);
    if (family != nullptr) {
        line.append(1, '-').append(1, slot_character(*family, index));
    }
    line.append("] ROM is ").append(what);
    return family != nullptr ? line + "\n" : line;
}

}  // namespace

std::optional<unsigned> slot_index_from_answer(const SlotFamily& family, char answer)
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

OptionOutcome release_or_extract(const ReleaseRequest& request, ImageEdit& edit, const ReleaseAnswers& answers)
{
    OptionOutcome outcome;
    const ImageLayout& layout = edit.layout;
    const ComponentKind& kind = component_kind(request.option_code);
    const SlotFamily* family = kind.slots;
    std::uint16_t target = request.target_segment;
    unsigned index = 0;
    if (family != nullptr) {
        std::vector<SlotMember> members = slot_members(kind, edit.image, layout, outcome.said);
        if (members.empty()) {
            return not_found(std::move(outcome), request, kind);
        }
        std::optional<unsigned> chosen = members.back().index;
        if (members.size() > 1) {
            chosen = answers.choose_slot ? answers.choose_slot(outcome.said, *family, members) : std::nullopt;
        }
        if (!chosen) {
            end_as(outcome.said, Ending::failed_stop);
            outcome.reason = Reason::no_slot_chosen;
            return outcome;
        }
        index = *chosen;
        target = static_cast<std::uint16_t>(family->base + index);
    }

    std::optional<ChainStep> member = find_member_by_segment(edit.image, layout, target);
    if (!member) {
        return not_found(std::move(outcome), request, kind);
    }
    if (request.extract) {
        std::optional<std::string> name = extract_member(edit.image, *member, request.option_code == option::isa,
                                                         request.files_in_use, answers, outcome);
        if (!name) {
            end_as(outcome.said, Ending::failed);
            return outcome;
        }
        say(outcome.said, done_line(kind, index, "extracted to " + *name));
        return outcome;
    }
    release_member(edit, *member);
    outcome.image_changed = true;
    say(outcome.said, done_line(kind, index, "release"));
    return outcome;
}
