#include "driver/run_option.h"

#include <cerrno>
#include <string>

#include "driver/command_line.h"
#include "image/slots.h"
#include "image/writeback.h"
#include "lzh/member_header.h"
#include "operations/add.h"
#include "operations/release_extract.h"
#include "platform/console.h"
#include "platform/whole_files.h"
#include "preparation/bootblock_vga.h"
#include "preparation/default_inputs.h"
#include "reports/listing.h"
#include "reports/microcode.h"
#include "reports/space_summary.h"

namespace {

constexpr std::uint16_t listing_segment = 0xFFFF;

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct AddressDigits {
    std::uint16_t value = 0;
    bool valid = true;
};

// The value of the hexadecimal digits before the first ':' (or, when stop_at_slash, '/'); only
// the last four digits count. Reading stops at the first character that is no digit.
AddressDigits read_address_digits(std::string_view text, bool stop_at_slash)
{
    AddressDigits digits;
    for (char c : text) {
        if (c == ':' || (stop_at_slash && c == '/')) {
            break;
        }
        if (!is_hex_digit(c)) {
            digits.valid = false;
            break;
        }
        digits.value = static_cast<std::uint16_t>(digits.value * 16u + hex_digit_value(c));
    }
    return digits;
}

void report_parameter_error(const std::string& argument)
{
    out_printf("Input parameter %s error.", argument.c_str());
}

void apply_outcome(RunState& state, const OptionOutcome& outcome)
{
    if (outcome.failed) {
        mark_failed(state, state.option_code);
    }
    if (outcome.stop_requested) {
        state.stop_requested = true;
    }
    if (outcome.image_changed) {
        state.image_changed = true;
    }
    if (outcome.fatal) {
        state.fatal = outcome.fatal;
        state.stop_requested = true;
    }
}

// Sets load_address_text and target_segment for the option; false when the option ends here.
bool set_option_address(RunState& state)
{
    const ComponentKind& kind = component_kinds[state.option_code];
    switch (state.option_code) {
    case no_option:
    case option::unused:
        return false;
    case option::ncr:
    case option::aha:
        state.load_address_text = std::string(kind.load_address_text);
        state.target_segment = kind.target_segment;
        state.option_code = option::pci;
        return true;
    case option::other: {
        const std::string* address = argument_at(state, 1);
        if (address == nullptr) {
            report_parameter_error(state.arguments[state.option_index]);
            return false;
        }
        ++state.option_index;
        state.load_address_text = *address;
        AddressDigits digits = read_address_digits(*address, false);
        if (!digits.valid) {
            report_parameter_error(*address);
            return false;
        }
        state.target_segment = digits.value;
        return true;
    }
    case option::listing:
        state.target_segment = listing_segment;
        return true;
    case option::btvga:
        state.target_segment = listing_segment;
        if (!state.layout.banked_boot_block) {
            report_no_bootblock_vga_area(state.input_file_name);
            mark_failed(state, state.option_code);
            return false;
        }
        return true;
    case option::group:
        if (state.group_number < 0 || state.group_number >= group_count) {
            report_parameter_error(state.arguments[state.option_index]);
            return false;
        }
        state.load_address_text =
            std::string(group_load_addresses[static_cast<std::size_t>(state.group_number)]);
        state.target_segment = static_cast<std::uint16_t>(kind.target_segment + state.group_number);
        return true;
    default:
        state.load_address_text = std::string(kind.load_address_text);
        state.target_segment = kind.target_segment;
        return true;
    }
}

void run_listing(RunState& state)
{
    MicrocodeCapture microcode;
    ListingTotals totals = list_components(state.image, state.layout, state.input_file_name, microcode);
    if (microcode.failure) {
        state.fatal = microcode.failure;
        state.stop_requested = true;
        return;
    }
    print_space_summary(state.layout, totals);
    print_bootblock_vga_line(state.image, state.layout);
    print_microcode_info(state.image, state.layout, microcode);
}

void run_release_or_extract(RunState& state, bool extract)
{
    ReleaseRequest request;
    request.option_code = state.option_code;
    request.target_segment = state.target_segment;
    request.group_number = static_cast<std::int16_t>(state.group_number);
    request.extract = extract;
    request.display_name = std::string(component_name(state.option_code));
    request.files_in_use.push_back(state.input_file_name);
    request.files_in_use.insert(request.files_in_use.end(), state.rom_files_read.begin(), state.rom_files_read.end());
    state.last_option_without_input = false;
    ImageEdit edit = image_edit(state);
    apply_outcome(state, release_or_extract(request, edit));
}

AddRequest make_add_request(const RunState& state, const std::string& rom_file_name)
{
    AddRequest request;
    request.option_code = state.option_code;
    request.target_segment = state.target_segment;
    request.isa_address = state.isa_address;
    request.rom_file_name = rom_file_name;
    request.input_file_name = state.input_file_name;
    request.load_address_text = state.load_address_text;
    return request;
}

void report_missing_input(RunState& state)
{
    console_set_attribute(TextAttribute::bright_white);
    std::string_view missing = missing_default_input_name(state.option_code);
    if (!missing.empty()) {
        console_printf("Not found %.*s file !!!", static_cast<int>(missing.size()), missing.data());
    }
    console_set_attribute(TextAttribute::light_grey);
    console_write("\n");
    mark_failed(state, state.option_code);
}

void run_default_input(RunState& state)
{
    DefaultInput input = open_default_input(state.option_code, state.input_file_name, state.load_address_text);
    if (input.fatal) {
        apply_outcome(state, fatal_outcome(*input.fatal));
        return;
    }
    if (input.end_run) {
        state.stop_requested = true;
        return;
    }
    if (!input.member) {
        report_missing_input(state);
        return;
    }
    state.last_option_without_input = false;
    ImageEdit edit = image_edit(state);
    apply_outcome(state, insert_member(make_add_request(state, ""), *input.member, edit));
}

// The optional address after the RomFile of "/isa".
void read_isa_address(RunState& state)
{
    const std::string* address = argument_at(state, 2);
    if (address != nullptr) {
        state.load_address_text = *address;
        AddressDigits digits = read_address_digits(*address, true);
        if (!digits.valid) {
            report_parameter_error(*address);
        }
        state.isa_address = digits.value;
    }
    if (state.isa_address != 0) {
        state.target_segment = isa_with_address_segment;
    } else {
        state.target_segment = isa_without_address_segment;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04X:0", static_cast<unsigned>(state.target_segment));
    state.load_address_text = text;
}

void run_add(RunState& state, const std::string& rom_file_name)
{
    WholeFile rom_file = read_whole_file(rom_file_name, largest_image_size);
    if (rom_file.error != 0 || rom_file.device || rom_file.too_large) {
        // A missing file is just named; any other reason is given.
        std::string reason = rom_file.error == ENOENT ? "" : ": " + read_failure_text(rom_file);
        console_report_failure("Can't open " + rom_file_name + " file" + reason + "\n");
        mark_failed(state, state.option_code);
        state.stop_requested = true;
        return;
    }
    state.rom_files_read.push_back(rom_file_name);
    state.last_option_without_input = false;
    if (state.option_code == option::isa) {
        read_isa_address(state);
    }
    if (state.option_code == option::btvga) {
        apply_outcome(state, place_bootblock_vga(rom_file.bytes, rom_file_name, state.image, state.layout,
                                                 state.input_file_name));
        return;
    }
    ImageEdit edit = image_edit(state);
    apply_outcome(state, add_component(make_add_request(state, rom_file_name), rom_file.bytes, edit));
}

bool is_keyword(const std::string& argument, std::string_view keyword)
{
    return equals_ignoring_case(argument, keyword);
}

}  // namespace

void run_option(RunState& state)
{
    state.isa_address = 0;
    state.stop_requested = false;
    state.argument_follows = false;
    OptionLookup lookup = lookup_option(state.arguments[state.option_index]);
    state.option_code = lookup.code;
    state.group_number = lookup.group_number;
    if (state.option_code == no_option || state.option_code == option::unused) {
        // An argument that is no switch ends the run; it is no option of its own. "/err" makes
        // it a failure of the run.
        if (state.report_errors) {
            console_report_failure(state.arguments[state.option_index] + " is no switch: the run ends here");
            state.unknown_switch = true;
        }
        state.stop_requested = true;
        return;
    }
    state.last_option_was_listing = state.option_code == option::listing;
    state.last_option_without_input = true;
    if (!set_option_address(state)) {
        state.stop_requested = true;
        return;
    }
    const std::string* argument = argument_at(state, 1);
    // "/d" takes no argument: whatever follows it is the next option position.
    state.argument_follows =
        argument != nullptr && state.option_code != option::listing && lookup_option(*argument).code == no_option;
    if (state.argument_follows && (is_keyword(*argument, "release") || is_keyword(*argument, "extract"))) {
        if (state.option_code == option::btvga) {
            report_parameter_error(*argument);
            mark_failed(state, state.option_code);
            state.stop_requested = true;
            return;
        }
        run_release_or_extract(state, is_keyword(*argument, "extract"));
    } else if (!state.argument_follows) {
        if (state.option_code == option::listing) {
            run_listing(state);
        } else {
            run_default_input(state);
        }
    } else {
        run_add(state, *argument);
    }
    std::size_t advance = state.argument_follows ? 2 : 1;
    if (state.option_code == option::isa && state.isa_address != 0) {
        ++advance;
    }
    state.option_index += advance;
}

void finish_options(RunState& state)
{
    bool failure_report = state.report_errors && !state.failed_options.empty();
    bool quiet_end = state.last_option_was_listing || state.last_option_without_input || failure_report;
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
            std::string_view name = component_name(code);
            console_report_failure("!!! Combine " + std::string(name) + " have some error.");
        }
    }
    return failure_report || state.unknown_switch ? 1 : 0;
}
