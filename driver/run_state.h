// Everything that lives for one run of the program (the option being performed is an
// OptionStep of its own).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "image/layout.h"
#include "image/option_codes.h"
#include "operations/image_edit.h"

struct RunState {
    std::vector<std::string> arguments;  // the command line, the program path first
    std::string input_file_name;
    bool report_errors = false;
    std::set<OptionCode> failed_options;
    std::size_t option_index = 0;  // where the next option switch stands
    bool stop_requested = false;   // the run ends after the option performed
    // With "/err": the run met an error that fails no option (an unknown switch, a bad address,
    // a refused bitmap), and ends with status 1.
    bool run_error = false;
    bool image_changed = false;
    // The run ends at once with status 1, and writes nothing.
    bool ended_fatally = false;
    // The image as read, and as the options edit it; written back once at the end of the run.
    ImageBytes image_as_read;
    ImageBytes image;
    ImageLayout layout;
    OccupiedSlots occupied_slots{};
    // The image (first) and every other file named on the command line: no work file and no
    // extract is written over one of them.
    std::vector<std::string> named_files;
    // What finish_options needs to know of the last option performed.
    bool last_option_was_listing = false;
    bool last_option_without_input = false;
};

// Records a failed option when "/err" was given.
void mark_failed(RunState& state, OptionCode code);

// The argument at option_index + offset, or nullptr past the end.
const std::string* argument_at(const RunState& state, std::size_t offset);

// The image, its layout and the slots, as an option edits them.
ImageEdit image_edit(RunState& state);
