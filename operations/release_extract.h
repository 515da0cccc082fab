// Releasing (removing) one component from the chain, or extracting it uncompressed to a file.
// What the operation must ask (which slot, which file name) it asks its front through
// ReleaseAnswers, so that a prompting front and a scripted one use the same operation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/slots.h"
#include "operations/image_edit.h"

struct ReleaseRequest {
    std::uint8_t option_code = 0;  // after "/ncr" and "/aha" became 13
    std::uint16_t target_segment = 0;
    std::int16_t group_number = 0;
    bool extract = false;      // the keyword "extract"; otherwise "release"
    // The image (first) and every other file named on the command line: an extract never writes
    // over one.
    std::vector<std::string> files_in_use;
};

// A member of a slot family as a choice names it.
struct SlotMember {
    unsigned index = 0;  // its slot in the family
    char character = 0;  // the slot's character ('1', 'A', ...)
    std::string name;    // its stored name, up to its first NUL
};

// The questions of a release or an extract. Each is given what the operation has said so far
// (a front that shows messages as they come shows them first).
struct ReleaseAnswers {
    // Which of the members of a slot family (more than one, in chain order) is meant: its slot
    // index, or nothing for no valid choice (the option fails and the run stops).
    std::function<std::optional<unsigned>(const Outcome& said, const SlotFamily& family,
                                          std::span<const SlotMember> members)>
        choose_slot;
    // The name of the file to extract to; empty for the member's stored name.
    std::function<std::string(const Outcome& said, std::string_view stored_name)> extract_name;
};

// The slot index a typed character names in the family, whether a member stands there or not;
// nothing for a character the family does not accept (digits from '1', letters of either case).
std::optional<unsigned> slot_index_from_answer(const SlotFamily& family, char answer);

// Performs the keyword for the option. An invalid slot choice fails and ends the run; "not
// found" is said and counts as failed.
OptionOutcome release_or_extract(const ReleaseRequest& request, ImageEdit& edit, const ReleaseAnswers& answers);
