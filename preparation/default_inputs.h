// The inputs that the switches without a RomFile take from fixed file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/layout.h"

struct DefaultInput {
    std::optional<ImageBytes> member;  // the member to add; none: no input
    bool end_run = false;              // a bitmap was refused: the run ends
    std::optional<std::string> fatal;  // the run ends at once with this text
};

// The name printed with "Not found %s file !!!" when the switch ends up without input; empty
// for the switches that print nothing.
std::string_view missing_default_input_name(std::uint8_t option_code);

// The file a default input name stands for: the folder named by QUILX_EPROM_DIR (when set)
// takes the place of "i:\eprom" at the start of the name.
std::string default_input_path(std::string_view name);

DefaultInput open_default_input(std::uint8_t option_code, const std::string& input_file_name,
                                const std::string& load_address_text);
