// The vocabulary of component kinds: one row per option switch, indexed by its OptionCode.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "preparation/option_codes.h"

inline constexpr OptionCode no_option = 0;
inline constexpr OptionCode highest_option_code = 53;

struct ComponentKind {
    OptionCode code = 0;
    std::string_view option_switch;      // "/vga"; empty for a code without a switch
    std::string_view display_name;       // the name failures and releases speak of
    std::string_view load_address_text;  // empty where the option sets its own (or none)
    std::uint16_t target_segment = 0;
    std::string_view default_input;  // the input taken when no RomFile is given; may be empty
};

// Rows 0 .. 53; row 0 and row 6 are empty.
extern const std::array<ComponentKind, highest_option_code + 1> component_kinds;

// The entry of component_names for a code (empty outside 1 .. 53).
std::string_view component_name(OptionCode code);

inline constexpr int group_count = 29;
// The LoadAddress texts of the group numbers 0 .. 28: "4029:0" .. "4045:0".
extern const std::array<std::string_view, group_count> group_load_addresses;

// The switches that may stand without a RomFile.
bool is_no_file_switch(OptionCode code);
