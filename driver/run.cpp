#include "driver/run.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/dos_rendering.h"
#include "driver/option_step.h"
#include "driver/run_option.h"
#include "driver/run_state.h"
#include "image/chain.h"
#include "image/component_kinds.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/whole_files.h"

namespace {

constexpr const char* banner = "QUILX V2.07  BIOS image component tool\n";
// How long a run waits for another run that edits the same image.
constexpr int lock_wait_ms = 2000;

// unknown_switch: with "/err", a word after the InputFile that looks like a switch and is none
// (the usage is printed, and the word named).
enum class CommandLine { usable, usage, unknown_switch, no_environment_name };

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
        if (!state.report_errors && only_argument && !component_kind(first_word.code).stands_without_file &&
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
            state.option_index = switch_index;
            bool named = state.report_errors && args[switch_index].starts_with('/');
            return named ? CommandLine::unknown_switch : CommandLine::usage;
        }
        bool switch_is_last = switch_index + 1 == args.size();
        if (!state.report_errors && switch_is_last && !component_kind(code).stands_without_file) {
            return CommandLine::usage;
        }
    }
    if (lookup_option(args[switch_index]).code == option::listing && switch_index + 1 < args.size()) {
        return CommandLine::usage;
    }
    state.option_index = switch_index;
    return CommandLine::usable;
}

// The exit status of a run that cannot read its image: 0, or 1 when "/err" asks for it.
int unreadable_image_status(const RunState& state)
{
    return state.report_errors ? 1 : 0;
}

void show_all(const Outcome& said)
{
    for (const Message& message : said.messages) {
        show_message(message);
    }
}

// Reads the RomImage and finds its layout; false when the run ends here (exit status in status).
bool read_rom_image(RunState& state, const ImageStore& store, int& status)
{
    const std::string& name = state.input_file_name;
    Outcome said;
    state.image = store.read(name, said);
    show_all(said);
    if (has_failed(said)) {
        status = is_fatal(said) ? 1 : unreadable_image_status(state);
        return false;
    }
    LayoutStatus found = find_image_layout(state.image, state.layout);
    if (found == LayoutStatus::found && !is_bios_image(state.image, state.layout)) {
        // Nothing of such a file is read as a chain, and nothing of it is changed.
        bool listing = lookup_option(state.arguments[state.option_index]).code == option::listing;
        console_report_failure(name + " is not a BIOS image: " + (listing ? "nothing to list" : "nothing is written"));
        status = unreadable_image_status(state);
        return false;
    }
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
bool commit_image(const RunState& state, const ImageStore& store)
{
    // The whole contents are compared, so a listing, or edits that cancel each other out, leave
    // the file untouched.
    if (state.image == state.image_as_read) {
        return true;
    }
    Outcome said;
    store.write(state.input_file_name, state.image, said);
    show_all(said);
    return !has_failed(said);
}

void perform_options(RunState& state)
{
    // The loop does not advance option_index itself; run_option has to move it on or request a
    // stop, or the loop would not end.
    while (!state.stop_requested && state.option_index < state.arguments.size()) {
        run_option(state);
    }
    if (!state.ended_fatally) {
        finish_options(state);
    }
}

// The image file, read under a lock that the caller releases.
ImageBytes read_locked_image(const std::string& name, FileLock& lock, Outcome& said)
{
    lock = lock_file_for_edit(name, lock_wait_ms);
    if (lock.busy) {
        say_failure(said, name + " is being edited by another process");
        end_as(said, Ending::fatal);
        return {};
    }
    if (lock.fd < 0) {
        if (lock.error == ENOENT) {
            say(said, name + " file not found");
        } else {
            say_failure(said, "Can't open " + name + ": " + system_error_text(lock.error));
        }
        end_as(said, Ending::failed);
        return {};
    }
    for (const std::string& left : leftover_temporaries(name)) {
        say_on_console(said, "quilx: " + left + " is left from a write that was cut short\n");
    }
    WholeFile file = read_locked_file(lock, largest_image_size);
    if (file.too_large) {
        say_failure(said, name + " is too large for a BIOS image (" + file_size_words(file) + ", at most " +
                              std::to_string(largest_image_size) + ")");
        end_as(said, Ending::fatal);
        return {};
    }
    if (file.error != 0 || file.device) {
        say_failure(said, "Can't open " + name + ": " + read_failure_text(file));
        end_as(said, Ending::failed);
        return {};
    }
    return std::move(file.bytes);
}

void write_image_file(const std::string& name, std::span<const std::uint8_t> image, Outcome& said)
{
    WriteResult written = commit_file_contents(name, image);
    if (!written.ok()) {
        say_failure(said, "Can't write " + name + ": " + write_failure_text(written));
        end_as(said, Ending::failed);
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
    case CommandLine::unknown_switch:
        print_usage(state.arguments[0]);
        console_report_failure(unknown_argument_text(state.arguments[state.option_index]));
        return 1;
    case CommandLine::no_environment_name:
        out_write("Not settype so unknow BIOS file name...");
        out_flush();
        return 0;
    case CommandLine::usable:
        break;
    }
    state.named_files.push_back(state.input_file_name);
    state.named_files.insert(state.named_files.end(), state.arguments.begin() + 1, state.arguments.end());
    return std::nullopt;
}

}  // namespace

int run_command_line(int argc, char** argv, const ImageStore& store)
{
    RunState state;
    if (std::optional<int> status = start_run(state, argc, argv)) {
        return *status;
    }
    int status = 0;
    if (!read_rom_image(state, store, status)) {
        out_flush();
        return status;
    }
    perform_options(state);
    // After a fatal ending the image is not written back, even if earlier options had already
    // changed it in memory.
    if (state.ended_fatally) {
        out_flush();
        return 1;
    }
    // A stop that is not fatal still gets here, so the edits made before it are kept. A failed
    // write gives 1 whatever the options reported.
    bool committed = commit_image(state, store);
    status = report_failed_options(state);
    out_flush();
    return committed ? status : 1;
}

int run_quilx(int argc, char** argv)
{
    FileLock lock;
    ImageStore files;
    // The lock lives in run_quilx and is captured by reference, so it stays held after the read
    // returns and covers the later write.
    files.read = [&lock](const std::string& name, Outcome& said) { return read_locked_image(name, lock, said); };
    files.write = write_image_file;
    int status = run_command_line(argc, argv, files);
    // This is also reached when the run ended before reading an image, with the lock still in its
    // initial state, so release_file_lock has to accept that.
    release_file_lock(lock);
    return status;
}
