// One option switch of the command line read into a step: what it asks for, the arguments it
// takes and the address its member gets. Reading performs nothing; run_option.h performs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/option_codes.h"
#include "driver/run_state.h"
#include "platform/outcome.h"

enum class OptionAction {
    end_run,        // nothing is performed, and the run ends (said tells why)
    list,           // "/d"
    default_input,  // a switch without a RomFile
    add,            // a RomFile follows
    release,        // the keyword "release" follows
    extract,        // the keyword "extract" follows
};

struct OptionStep {
    OptionCode code = no_option;  // "/ncr" and "/aha" are read as "/pci"
    long group_number = 0;        // the number behind "/group"
    OptionAction action = OptionAction::end_run;
    std::size_t address_words = 0;  // "/other": its address follows the switch
    bool argument_follows = false;  // a RomFile or keyword follows (the switch and its address)
    std::string argument;           // that RomFile or keyword
    std::uint16_t target_segment = 0;
    // The LoadAddress text a member made from a plain RomFile carries.
    std::string load_address_text;
    // "/isa": the address after the RomFile (0: none), and the text when it is no address.
    std::uint16_t isa_address = 0;
    std::string bad_isa_address;
    Outcome said;  // what reading the step said (a parameter error ends the run)
};

// Reads the option switch at state.option_index (which the caller has checked is in range).
OptionStep read_option_step(const RunState& state);

// The arguments the step takes, its switch included: where the next switch stands.
std::size_t option_step_length(const OptionStep& step);

// What "/err" says of an argument that stands where a switch is due: "unknown switch /foo" for a
// word that looks like one, "WORD is no switch: the run ends here" for another.
std::string unknown_argument_text(const std::string& argument);

// "Input parameter ARGUMENT error."
std::string parameter_error(const std::string& argument);
