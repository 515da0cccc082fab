#include "driver/run.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run_option.h"
#include "driver/run_state.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/whole_files.h"

namespace {

constexpr const char* banner = "QUILX V2.07  BIOS image component tool\n";
// How long a run waits for another run that edits the same image.
constexpr int lock_wait_ms = 2000;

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

// The exit status of a run that cannot read its image: 0 as ever, 1 when "/err" asks for it.
int unreadable_image_status(const RunState& state)
{
    return state.report_errors ? 1 : 0;
}

// Reads the RomImage under a lock and finds its layout; false when the run ends here (exit
// status in status).
bool read_rom_image(RunState& state, FileLock& lock, int& status)
{
    const std::string& name = state.input_file_name;
    lock = lock_file_for_edit(name, lock_wait_ms);
    if (lock.busy) {
        console_report_failure(name + " is being edited by another process");
        status = 1;
        return false;
    }
    if (lock.fd < 0) {
        if (lock.error == ENOENT) {
            out_printf("%s file not found", name.c_str());
        } else {
            console_report_failure("Can't open " + name + ": " + system_error_text(lock.error));
        }
        status = unreadable_image_status(state);
        return false;
    }
    for (const std::string& left : leftover_temporaries(name)) {
        console_write("quilx: " + left + " is left from a write that was cut short\n");
    }
    WholeFile file = read_locked_file(lock, largest_image_size);
    if (file.too_large) {
        console_report_failure(name + " is too large for a BIOS image (" + file_size_words(file) + ", at most " +
                               std::to_string(largest_image_size) + ")");
        status = 1;
        return false;
    }
    if (file.error != 0 || file.device) {
        console_report_failure("Can't open " + name + ": " + read_failure_text(file));
        status = unreadable_image_status(state);
        return false;
    }
    state.image = std::move(file.bytes);
    LayoutStatus found = find_image_layout(state.image, state.layout);
    if (found == LayoutStatus::found) {
        state.image_as_read = state.image;
        return true;
    }
    if (found == LayoutStatus::too_small) {
        console_report_failure(name + " is too small for a BIOS image (" + std::to_string(state.image.size()) +
                               " bytes, at least " + std::to_string(smallest_image_size) + " needed)");
    } else {
        console_report_failure(name + " holds no component member: nothing to list or edit");
    }
    status = 1;
    return false;
}

// Writes the edited image back when its bytes changed; false when it could not be written.
bool commit_image(const RunState& state)
{
    if (state.image == state.image_as_read) {
        return true;
    }
    WriteResult written = replace_file_contents(state.input_file_name, state.image);
    if (written.ok()) {
        return true;
    }
    console_report_failure("Can't write " + state.input_file_name + ": " + write_failure_text(written));
    return false;
}

// The end of a run that a fatal error cut short: its text, and nothing written.
int end_fatally(const RunState& state)
{
    out_printf("%s\n", state.fatal->c_str());
    out_flush();
    return 1;
}

void perform_options(RunState& state)
{
    while (!state.stop_requested && state.option_index < state.arguments.size()) {
        run_option(state);
    }
    if (!state.fatal) {
        finish_options(state);
    }
}

// The banner and the command line; the exit status when the run ends there.
std::optional<int> start_run(RunState& state, int argc, char** argv)
{
    state.arguments.assign(argv, argv + argc);
    if (state.arguments.empty()) {
        state.arguments.emplace_back("quilx");
    }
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
    return std::nullopt;
}

}  // namespace

int run_quilx(int argc, char** argv)
{
    RunState state;
    if (std::optional<int> status = start_run(state, argc, argv)) {
        return *status;
    }
    int status = 0;
    FileLock lock;
    if (!read_rom_image(state, lock, status)) {
        release_file_lock(lock);
        out_flush();
        return status;
    }
    perform_options(state);
    if (state.fatal) {
        release_file_lock(lock);
        return end_fatally(state);
    }
    bool committed = commit_image(state);
    release_file_lock(lock);
    status = report_failed_options(state);
    out_flush();
    return committed ? status : 1;
}

MemoryRun run_on_image_bytes(int argc, char** argv, ImageBytes image)
{
    RunState state;
    MemoryRun run;
    if (std::optional<int> status = start_run(state, argc, argv)) {
        run.status = *status;
        run.image = std::move(image);
        return run;
    }
    state.image = std::move(image);
    if (find_image_layout(state.image, state.layout) != LayoutStatus::found) {
        run.status = 1;
        run.image = std::move(state.image);
        return run;
    }
    state.image_as_read = state.image;
    perform_options(state);
    run.status = state.fatal ? end_fatally(state) : report_failed_options(state);
    out_flush();
    run.image = state.fatal ? std::move(state.image_as_read) : std::move(state.image);
    return run;
}
