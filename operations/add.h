// Adding a component from a file to the chain: replacing the member of its kind or taking the
// next free slot of a slot kind, and writing it at the end of the chain when it fits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/layout.h"
#include "preparation/outcome.h"

struct AddRequest {
    std::uint8_t option_code = 0;
    std::uint16_t target_segment = 0;
    std::uint16_t isa_address = 0;
    std::string rom_file_name;
    std::string input_file_name;
};

// The slots that earlier adds of this run found holding a different ROM; cleared once, when a
// run starts.
void clear_occupied_slots();

// Adds the RomFile open in component_stream. The stream may be closed and replaced by the member
// file the add made; the caller closes whatever it holds afterwards.
OptionOutcome add_component(const AddRequest& request, std::FILE*& component_stream, std::FILE* image,
                            const ImageLayout& layout);

// Writes the member at the start of member_source into the chain (the second half of an add,
// and the whole add of a default input).
OptionOutcome insert_member(const AddRequest& request, std::FILE* member_source, std::FILE* image,
                            const ImageLayout& layout);
