// The contract between a front and the operations: the image an option edits, and what the
// option gives back.
#pragma once

#include <array>

#include "image/layout.h"
#include "image/slots.h"
#include "platform/outcome.h"
#include "preparation/reason.h"

// The slots that earlier adds of this run found holding a different ROM.
using OccupiedSlots = std::array<bool, slot_count>;

// The image bytes of the run, their layout and what earlier options of the run learnt of them.
struct ImageEdit {
    ImageBytes& image;
    const ImageLayout& layout;
    OccupiedSlots& occupied_slots;
};

// What one option did: how it ended and what it said, whether it changed the image bytes (an
// option changes them only when it succeeds), and why it refused or failed when it did.
struct OptionOutcome {
    Outcome said;
    bool image_changed = false;
    Reason reason = Reason::none;
};
