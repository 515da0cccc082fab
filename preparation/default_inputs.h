// The inputs that the switches without a RomFile take from fixed file names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "image/layout.h"

struct DefaultInput {
    std::FILE* member_file = nullptr;  // open on the member file; nullptr: no input
    bool end_run = false;              // a bitmap was refused: the run ends
};

// The name printed with "Not found %s file !!!" when the switch ends up without input; empty
// for the switches that print nothing.
std::string_view missing_default_input_name(std::uint8_t option_code);

DefaultInput open_default_input(std::uint8_t option_code, const std::string& input_file_name,
                                const ImageLayout& layout);
