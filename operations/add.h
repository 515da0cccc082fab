// Adding a component to the chain: replacing the member of its kind or taking the next free slot
// of a slot kind, and writing it at the end of the chain when it fits. An add changes the image
// only when it succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "operations/image_edit.h"
#include "preparation/member_making.h"

struct AddRequest {
    std::uint8_t option_code = 0;
    std::uint16_t target_segment = 0;
    std::uint16_t isa_address = 0;
    std::string rom_file_name;
    std::string input_file_name;
    std::string load_address_text;  // the LoadAddress of a member made from a plain RomFile
    // A damaged option ROM (cut short, its sum not 0) is meant: it is said on stderr but fails
    // nothing.
    bool damage_accepted = false;
};

// Adds the RomFile whose bytes are rom_file; progress sees the compression of a plain RomFile.
// said holds what was said before the add, and goes on in the outcome.
OptionOutcome add_component(const AddRequest& request, std::span<const std::uint8_t> rom_file, ImageEdit& edit,
                            const ProgressHook& progress, Outcome said = {});

// Adds a member made from a plain RomFile (rom_file: the file's own bytes, which a slot kind
// checks and compares as an option ROM), as add_component adds the member it makes.
OptionOutcome add_made_member(const AddRequest& request, std::span<const std::uint8_t> member,
                              std::span<const std::uint8_t> rom_file, ImageEdit& edit);

// Writes a ready member into the chain (the second half of an add, and the whole add of a
// default input). said holds what was said in making the member, and goes on in the outcome.
OptionOutcome insert_member(const AddRequest& request, std::span<const std::uint8_t> member, ImageEdit& edit,
                            Outcome said = {});

// The bytes a ready member takes in the image, as its header gives them; nothing when the source
// is too short to hold a header.
std::optional<std::uint64_t> new_member_length(std::span<const std::uint8_t> source);
