// Reading the command line: the option switches, the RomImage name from the environment, and
// the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/option_codes.h"

struct OptionLookup {
    OptionCode code = no_option;
    long group_number = 0;  // the number written behind "/group"
};

// The OptionCode of one argument, compared without regard to case; 0 when it is no switch. An
// argument that begins with "/group" is the group switch, the rest of it its number.
OptionLookup lookup_option(std::string_view argument);

bool equals_ignoring_case(std::string_view a, std::string_view b);

// The RomImage named by the environment variable _last (any case), with ".bin" appended.
std::optional<std::string> find_input_file_from_environment(const char* const* environment);

void print_usage(std::string_view program_path);
