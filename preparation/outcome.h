// What one option did, as the operations report it back to the command driver, and the image an
// option edits.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "image/layout.h"
#include "image/slots.h"

struct OptionOutcome {
    bool failed = false;          // the option is recorded as failed (for "/err")
    bool stop_requested = false;  // the run ends after this option
    bool image_changed = false;   // the image bytes were changed
    // The run ends at once with this text on standard output and exit status 1; the image is not
    // written.
    std::optional<std::string> fatal;
};

// The slots that earlier adds of this run found holding a different ROM.
using OccupiedSlots = std::array<bool, slot_count>;

// The image bytes of the run, their layout and what earlier options of the run learnt of them.
struct ImageEdit {
    ImageBytes& image;
    const ImageLayout& layout;
    OccupiedSlots& occupied_slots;
};

inline OptionOutcome fatal_outcome(std::string message)
{
    OptionOutcome outcome;
    outcome.fatal = std::move(message);
    return outcome;
}
