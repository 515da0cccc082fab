#include "driver/run.h"

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run_option.h"
#include "driver/run_state.h"
#include "lzh/codec_settings.h"
#include "operations/add.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"

namespace {

constexpr const char* banner = "QUILX V2.07  BIOS image component tool\n";

enum class CommandLine { usable, usage, no_environment_name };

// Decides which RomImage the line names and where its first option switch stands.
CommandLine read_command_line(RunState& state)
{
    const std::vector<std::string>& args = state.arguments;
    std::size_t first = 1;
    if (args.size() > 1 && equals_ignoring_case(args[1], "/err")) {
        state.report_errors = true;
        first = 2;
    }
    if (args.size() <= first) {
        return CommandLine::usage;
    }
    OptionLookup first_word = lookup_option(args[first]);
    std::size_t switch_index = first;
    if (first_word.code != no_option) {
        bool only_argument = args.size() == 2;
        if (!state.report_errors && only_argument && !is_no_file_switch(first_word.code) &&
            first_word.code != option::btvga) {
            return CommandLine::usage;
        }
        std::optional<std::string> name = find_input_file_from_environment(host_environment());
        if (!name) {
            return CommandLine::no_environment_name;
        }
        state.input_file_name = *name;
    } else {
        state.input_file_name = args[first];
        switch_index = first + 1;
        if (switch_index >= args.size()) {
            return CommandLine::usage;
        }
        OptionCode code = lookup_option(args[switch_index]).code;
        if (code == no_option) {
            return CommandLine::usage;
        }
        bool switch_is_last = switch_index + 1 == args.size();
        if (!state.report_errors && switch_is_last && !is_no_file_switch(code)) {
            return CommandLine::usage;
        }
    }
    if (lookup_option(args[switch_index]).code == option::listing && switch_index + 1 < args.size()) {
        return CommandLine::usage;
    }
    state.option_index = switch_index;
    return CommandLine::usable;
}

// Opens the RomImage and finds its layout; false when the run ends here (exit status in status).
bool open_rom_image(RunState& state, int& status)
{
    state.image_stream = open_file(state.input_file_name, "r+b");
    if (state.image_stream == nullptr) {
        out_printf("%s file not found", state.input_file_name.c_str());
        status = 0;
        return false;
    }
    state.work_buffer = make_work_buffer();
    LayoutStatus found = find_image_layout(state.image_stream, state.work_buffer, state.layout);
    if (found == LayoutStatus::found) {
        return true;
    }
    if (found == LayoutStatus::too_small) {
        console_report_failure(state.input_file_name + " is too small for a BIOS image (" +
                               std::to_string(state.layout.image_size) + " bytes, at least " +
                               std::to_string(smallest_image_size) + " needed)");
    } else {
        console_report_failure(state.input_file_name + " holds no component member: nothing to list or edit");
    }
    close_file(state.image_stream);
    state.image_stream = nullptr;
    status = 1;
    return false;
}

}  // namespace

int run_quilx(int argc, char** argv)
{
    RunState state;
    state.arguments.assign(argv, argv + argc);
    if (state.arguments.empty()) {
        state.arguments.emplace_back("quilx");
    }
    clear_occupied_slots();
    out_write(banner);
    switch (read_command_line(state)) {
    case CommandLine::usage:
        print_usage(state.arguments[0]);
        out_flush();
        return 0;
    case CommandLine::no_environment_name:
        out_write("Not settype so unknow BIOS file name...");
        out_flush();
        return 0;
    case CommandLine::usable:
        break;
    }
    int status = 0;
    if (!open_rom_image(state, status)) {
        out_flush();
        return status;
    }
    bool first_option = true;
    while (!state.stop_requested && state.option_index < state.arguments.size()) {
        if (!first_option) {
            reset_member_file_name();
        }
        first_option = false;
        run_option(state);
    }
    return finish_run(state);
}
