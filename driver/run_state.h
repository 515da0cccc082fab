// Everything that lives for one run of the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "driver/component_kinds.h"
#include "image/layout.h"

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
    bool image_changed = false;
    std::FILE* image_stream = nullptr;
    std::FILE* component_stream = nullptr;
    ImageLayout layout;
    WorkBuffer work_buffer;
    // What finish_run needs to know of the last option performed.
    bool last_option_was_listing = false;
    bool last_option_without_input = false;
};

// Records a failed option when "/err" was given.
void mark_failed(RunState& state, OptionCode code);

// The argument at option_index + offset, or nullptr past the end.
const std::string* argument_at(const RunState& state, std::size_t offset);
