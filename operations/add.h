// Adding a component from a file to the chain.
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

// Adds the RomFile open in rom_file (the caller owns the stream).
OptionOutcome add_component(const AddRequest& request, std::FILE* rom_file, std::FILE* image,
                            const ImageLayout& layout);

// Writes the member at the start of member_source into the chain (the second half of an add,
// and the whole add of a default input).
OptionOutcome insert_member(const AddRequest& request, std::FILE* member_source, std::FILE* image,
                            const ImageLayout& layout);
