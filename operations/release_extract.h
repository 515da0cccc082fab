// Releasing (removing) one component from the chain, or extracting it uncompressed to a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preparation/outcome.h"

struct ReleaseRequest {
    std::uint8_t option_code = 0;  // after "/ncr" and "/aha" became 13
    std::uint16_t target_segment = 0;
    std::int16_t group_number = 0;
    bool extract = false;      // the keyword "extract"; otherwise "release"
    std::string display_name;  // the kind's display name ("VGA", "Logo", "GROUP", ...)
    // The image (first) and the other files the run reads: an extract never writes over one.
    std::vector<std::string> files_in_use;
};

// Performs the keyword for the option. An invalid slot choice ends the run (stop_requested);
// "not found" is reported but is no failure.
OptionOutcome release_or_extract(const ReleaseRequest& request, ImageEdit& edit);
