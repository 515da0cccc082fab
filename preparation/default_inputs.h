// The inputs that the switches without a RomFile take from fixed file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/layout.h"
#include "platform/outcome.h"
#include "preparation/member_making.h"
#include "preparation/packaged_inputs.h"

// The name printed with "Not found %s file !!!" when the switch ends up without input; empty
// for the switches that print nothing.
std::string_view missing_default_input_name(std::uint8_t option_code);

// The file a default input name stands for: the folder named by QUILX_EPROM_DIR (when set)
// takes the place of "i:\eprom" at the start of the name.
std::string default_input_path(std::string_view name);

// The member the switch adds without a RomFile, with "Combine NAME file to IMAGE..." said. Nothing
// when there is no input (said as the switch says it; the refusal file_missing) or its bitmap is
// refused (said, the run stops; the refusal picture_colours or picture_size).
PreparedBytes open_default_input(std::uint8_t option_code, const std::string& input_file_name,
                                 const std::string& load_address_text, const ProgressHook& progress, Outcome& said);
