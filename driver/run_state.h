// Everything that lives for one run of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/component_kinds.h"
#include "image/layout.h"
#include "preparation/outcome.h"

inline constexpr std::string_view initial_load_address_text = "7000:0";

struct RunState {
    std::vector<std::string> arguments;  // the command line, the program path first
    std::string input_file_name;
    bool report_errors = false;
    std::set<OptionCode> failed_options;
    long group_number = 0;
    std::size_t option_index = 0;
    OptionCode option_code = no_option;
    bool argument_follows = false;
    std::uint16_t target_segment = 0;
    std::uint16_t isa_address = 0;
    bool stop_requested = false;
    bool unknown_switch = false;  // with "/err": an argument that is no switch ended the run
    bool image_changed = false;
    // The image as read, and as the options edit it; written back once at the end of the run.
    ImageBytes image_as_read;
    ImageBytes image;
    ImageLayout layout;
    OccupiedSlots occupied_slots{};
    // The LoadAddress text the next member made from a plain RomFile carries.
    std::string load_address_text{initial_load_address_text};
    // The RomFiles the run has read (an extract never writes over one of them).
    std::vector<std::string> rom_files_read;
    // A fatal end: the text printed, after which the run ends with status 1 and writes nothing.
    std::optional<std::string> fatal;
    // What finish_run needs to know of the last option performed.
    bool last_option_was_listing = false;
    bool last_option_without_input = false;
};

// Records a failed option when "/err" was given.
void mark_failed(RunState& state, OptionCode code);

// The argument at option_index + offset, or nullptr past the end.
const std::string* argument_at(const RunState& state, std::size_t offset);

// The image, its layout and the slots, as an option edits them.
ImageEdit image_edit(RunState& state);
