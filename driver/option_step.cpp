#include "driver/option_step.h"

#include "driver/command_line.h"
#include "image/component_kinds.h"
#include "image/slots.h"
#include "lzh/member_header.h"
#include "operations/bootblock_vga.h"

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
        // The cast keeps the low 16 bits: "18000" passes through 0x1800 and 0x18000 and ends as
        // 0x8000. Text with no digit before the stop character gives 0 and stays valid.
        digits.value = static_cast<std::uint16_t>(digits.value * 16u + hex_digit_value(c));
    }
    return digits;
}

// The run ends here with the parameter error.
void report_parameter_error(Outcome& said, const std::string& argument)
{
    say(said, parameter_error(argument));
    end_as(said, Ending::stop);
}

// Sets the LoadAddress text and target segment of the step; false when the run ends here (said).
bool set_option_address(const RunState& state, OptionStep& step)
{
    if (OptionCode read_as = component_kind(step.code).read_as; read_as != no_option) {
        step.code = read_as;
    }
    const ComponentKind& kind = component_kind(step.code);
    const std::string& option_switch = state.arguments[state.option_index];
    switch (step.code) {
    case no_option:
    case option::unused:
        return false;
    case option::other: {
        const std::string* address = argument_at(state, 1);
        if (address == nullptr) {
            report_parameter_error(step.said, option_switch);
            return false;
        }
        step.address_words = 1;
        step.load_address_text = *address;
        AddressDigits digits = read_address_digits(*address, false);
        if (!digits.valid) {
            report_parameter_error(step.said, *address);
            return false;
        }
        step.target_segment = digits.value;
        return true;
    }
    case option::listing:
        step.target_segment = listing_segment;
        return true;
    case option::btvga:
        step.target_segment = listing_segment;
        if (!state.layout.banked_boot_block) {
            step.said = no_bootblock_vga_area(state.input_file_name).said;
            end_as(step.said, Ending::failed_stop);
            return false;
        }
        return true;
    case option::group:
        if (step.group_number < 0 || step.group_number >= static_cast<long>(range_size(kind.segments))) {
            report_parameter_error(step.said, option_switch);
            return false;
        }
        step.target_segment = static_cast<std::uint16_t>(kind.segments.first + step.group_number);
        step.load_address_text = slot_load_address_text(step.target_segment);
        return true;
    default:
        step.load_address_text = std::string(kind.load_address_text);
        step.target_segment = kind.segments.first;
        return true;
    }
}

// The optional address after the RomFile of "/isa", which decides the slot family.
void read_isa_address(const RunState& state, OptionStep& step)
{
    if (const std::string* address = argument_at(state, step.address_words + 2)) {
        AddressDigits digits = read_address_digits(*address, true);
        if (!digits.valid) {
            step.bad_isa_address = *address;
        }
        step.isa_address = digits.value;
    }
    step.target_segment = step.isa_address != 0 ? isa_with_address_segment : isa_without_address_segment;
    step.load_address_text = slot_load_address_text(step.target_segment);
}

bool is_keyword(const std::string& argument, std::string_view keyword)
{
    return equals_ignoring_case(argument, keyword);
}

// What follows the switch decides what it does; "/d" takes no argument.
void choose_action(const RunState& state, OptionStep& step)
{
    const std::string* argument = argument_at(state, step.address_words + 1);
    // A word that is itself a switch is not taken as an argument: in "/logo /epa" the first step
    // uses its default input and "/epa" is left for the next step.
    bool argument_follows =
        argument != nullptr && step.code != option::listing && lookup_option(*argument).code == no_option;
    if (!argument_follows) {
        step.action = step.code == option::listing ? OptionAction::list : OptionAction::default_input;
        return;
    }
    step.argument_follows = true;
    step.argument = *argument;
    if (is_keyword(*argument, "release") || is_keyword(*argument, "extract")) {
        // Both keywords are refused for "/btvga". The step returns with its action still at
        // end_run, and the second ending marks the stop as a failure.
        if (step.code == option::btvga) {
            report_parameter_error(step.said, *argument);
            end_as(step.said, Ending::failed_stop);
            return;
        }
        step.action = is_keyword(*argument, "extract") ? OptionAction::extract : OptionAction::release;
        return;
    }
    step.action = OptionAction::add;
    if (step.code == option::isa) {
        read_isa_address(state, step);
    }
}

}  // namespace

std::string unknown_argument_text(const std::string& argument)
{
    if (argument.starts_with('/')) {
        return "unknown switch " + argument;
    }
    return argument + " is no switch: the run ends here";
}

std::string parameter_error(const std::string& argument)
{
    // Going through c_str() ends the text at the first NUL the argument may hold.
    return "Input parameter " + std::string(argument.c_str()) + " error.";
}

OptionStep read_option_step(const RunState& state)
{
    OptionStep step;
    OptionLookup lookup = lookup_option(state.arguments[state.option_index]);
    step.code = lookup.code;
    step.group_number = lookup.group_number;
    if (step.code == no_option || step.code == option::unused) {
        // An argument that is no switch ends the run; it is no option of its own. "/err" makes
        // it a failure of the run.
        if (state.report_errors) {
            say_failure(step.said, unknown_argument_text(state.arguments[state.option_index]));
        }
        end_as(step.said, Ending::stop);
        return step;
    }
    if (set_option_address(state, step)) {
        choose_action(state, step);
    }
    return step;
}

std::size_t option_step_length(const OptionStep& step)
{
    // "/d" takes 1 word, "/logo a.bmp" 2 and "/other 8000:0 rom.bin" 3. For "/isa" the address
    // counts only when it is not 0, so a following switch that was read as 0 is not swallowed.
    std::size_t length = 1 + step.address_words + (step.argument_follows ? 1 : 0);
    if (step.code == option::isa && step.isa_address != 0) {
        ++length;
    }
    return length;
}
