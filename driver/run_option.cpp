#include "driver/run_option.h"

#include <cerrno>
#include <string>

#include "driver/dos_rendering.h"
#include "driver/option_step.h"
#include "driver/work_files.h"
#include "image/checksums.h"
#include "image/component_kinds.h"
#include "operations/add.h"
#include "operations/bootblock_vga.h"
#include "operations/release_extract.h"
#include "platform/console.h"
#include "platform/whole_files.h"
#include "preparation/default_inputs.h"
#include "reports/listing.h"
#include "reports/microcode.h"
#include "reports/space_summary.h"

namespace {

// Takes what an option did into the run.
void apply_outcome(RunState& state, OptionCode code, const OptionOutcome& outcome)
{
    if (has_failed(outcome.said)) {
        mark_failed(state, code);
    }
    // These flags are only raised here, so a later option that succeeds does not clear an earlier
    // change or fatal end; run_option alone lowers stop_requested.
    if (stops_run(outcome.said)) {
        state.stop_requested = true;
    }
    if (outcome.image_changed) {
        state.image_changed = true;
    }
    if (is_fatal(outcome.said)) {
        state.ended_fatally = true;
    }
    // Without "/err" a stop ending still ends the run but leaves run_error alone, so it does not
    // turn the exit status to 1.
    if (outcome.said.ending == Ending::stop && state.report_errors) {
        state.run_error = true;
    }
}

// The walk over the components comes first because it fills microcode and totals, which the
// closing lines print. After a fatal walk they are left out.
OptionOutcome run_listing(RunState& state)
{
    OptionOutcome outcome;
    MicrocodeCapture microcode;
    ListingTotals totals = list_components(state.image, state.layout, state.input_file_name, microcode, outcome.said);
    if (is_fatal(outcome.said)) {
        return outcome;
    }
    say_space_summary(outcome.said, state.layout, totals);
    say_bootblock_vga_line(outcome.said, state.image, state.layout);
    say_microcode_info(outcome.said, state.image, state.layout, microcode);
    return outcome;
}

OptionOutcome run_release_or_extract(RunState& state, const OptionStep& step, ShownMessages& shown)
{
    ReleaseRequest request;
    request.option_code = step.code;
    request.target_segment = step.target_segment;
    request.group_number = static_cast<std::int16_t>(step.group_number);
    request.extract = step.action == OptionAction::extract;
    request.files_in_use = state.named_files;
    state.last_option_without_input = false;
    ImageEdit edit = image_edit(state);
    return release_or_extract(request, edit, dos_release_answers(shown));
}

// Gathers what the two adding paths share. run_default_input passes an empty rom_file_name, since
// its member comes from no file named in the switch.
AddRequest make_add_request(const RunState& state, const OptionStep& step, const std::string& rom_file_name)
{
    AddRequest request;
    request.option_code = step.code;
    request.target_segment = step.target_segment;
    request.isa_address = step.isa_address;
    request.rom_file_name = rom_file_name;
    request.input_file_name = state.input_file_name;
    request.load_address_text = step.load_address_text;
    return request;
}

// "Not found NAME file !!!" in the failure tone, or only its line feed for the switches that
// name no file.
void report_missing_input(Outcome& said, OptionCode code)
{
    std::string_view missing = missing_default_input_name(code);
    say_failure(said, missing.empty() ? std::string() : "Not found " + std::string(missing) + " file !!!");
    end_as(said, Ending::failed);
}

OptionOutcome run_default_input(RunState& state, const OptionStep& step, ShownMessages& shown)
{
    Outcome said;
    PreparedBytes member =
        open_default_input(step.code, state.input_file_name, step.load_address_text, dos_progress(shown), said);
    if (stops_run(said)) {
        return OptionOutcome{std::move(said), false, member.refusal};
    }
    if (!member.bytes) {
        report_missing_input(said, step.code);
        return OptionOutcome{std::move(said), false, member.refusal};
    }
    state.last_option_without_input = false;
    ImageEdit edit = image_edit(state);
    return insert_member(make_add_request(state, step, ""), *member.bytes, edit, std::move(said));
}

OptionOutcome run_add(RunState& state, const OptionStep& step, ShownMessages& shown)
{
    Outcome said;
    const std::string& rom_file_name = step.argument;
    WholeFile rom_file = read_whole_file(rom_file_name, largest_image_size);
    if (rom_file.error != 0 || rom_file.device || rom_file.too_large) {
        // A missing file is just named; any other reason is given.
        std::string reason = rom_file.error == ENOENT ? "" : ": " + read_failure_text(rom_file);
        say_failure(said, "Can't open " + rom_file_name + " file" + reason + "\n");
        end_as(said, Ending::failed_stop);
        return OptionOutcome{std::move(said), false, Reason::file_missing};
    }
    state.last_option_without_input = false;
    if (!step.bad_isa_address.empty()) {
        // Said, and the add goes on with the digits before the first that is none.
        say(said, parameter_error(step.bad_isa_address));
        state.run_error = state.report_errors;
    }
    ImageEdit edit = image_edit(state);
    if (step.code == option::btvga) {
        return place_bootblock_vga(rom_file.bytes, rom_file_name, edit, state.input_file_name);
    }
    return add_component(make_add_request(state, step, rom_file_name), rom_file.bytes, edit, dos_progress(shown),
                         std::move(said));
}

// Picks the handler for the step's action. For end_run there is nothing left to do: the reader of
// the switch has already put the message and the ending in step.said.
OptionOutcome perform_step(RunState& state, const OptionStep& step, ShownMessages& shown)
{
    switch (step.action) {
    case OptionAction::end_run:
        return OptionOutcome{step.said, false};
    case OptionAction::list:
        return run_listing(state);
    case OptionAction::default_input:
        return run_default_input(state, step, shown);
    case OptionAction::add:
        return run_add(state, step, shown);
    case OptionAction::release:
    case OptionAction::extract:
        return run_release_or_extract(state, step, shown);
    }
    return OptionOutcome{};
}

}  // namespace

void run_option(RunState& state)
{
    state.stop_requested = false;
    OptionStep step = read_option_step(state);
    // A step with no real option keeps what the previous option recorded, so finish_options judges
    // by the last real one.
    if (step.code != no_option && step.code != option::unused) {
        state.last_option_was_listing = step.code == option::listing;
        // Assumed until a handler has its input and clears it; this must therefore stand before
        // perform_step.
        state.last_option_without_input = true;
    }
    ShownMessages shown;
    OptionOutcome outcome = perform_step(state, step, shown);
    // Must precede the next two calls: it can add lines to outcome.said and make its ending fatal,
    // and both the display and the flags have to take that in.
    leave_work_files(outcome.said, state.named_files);
    show_new_messages(outcome.said, shown);
    apply_outcome(state, step.code, outcome);
    // Moved last, since the switch and its arguments are found relative to option_index.
    state.option_index += option_step_length(step);
}

void finish_options(RunState& state)
{
    bool failure_report = state.report_errors && !state.failed_options.empty();
    bool quiet_end = state.last_option_was_listing || state.last_option_without_input || failure_report;
    // An image changed by any option gets its checksums fixed, even when a listing came last. An
    // unchanged one gets them too, unless the run ended quietly: an extract that had its input,
    // with no failure reported, still leads to the fix-up.
    if (state.image_changed || !quiet_end) {
        fix_image_checksums(state.image, state.layout);
    }
}

int report_failed_options(const RunState& state)
{
    bool failure_report = state.report_errors && !state.failed_options.empty();
    if (failure_report) {
        out_write("\n");
        for (OptionCode code : state.failed_options) {
            console_report_failure("!!! Combine " + std::string(component_kind(code).display_name) +
                                   " have some error.");
        }
    }
    return failure_report || state.run_error ? 1 : 0;
}
