// Releasing (removing) one component from the chain, or extracting it uncompressed to a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/layout.h"
#include "preparation/outcome.h"

struct ReleaseRequest {
    std::uint8_t option_code = 0;  // after "/ncr" and "/aha" became 13
    std::uint16_t target_segment = 0;
    std::int16_t group_number = 0;
    bool extract = false;      // the keyword "extract"; otherwise "release"
    std::string display_name;  // the kind's display name ("VGA", "Logo", "GROUP", ...)
};

// Performs the keyword for the option. An invalid slot choice ends the run (stop_requested);
// "not found" is reported but is no failure.
OptionOutcome release_or_extract(const ReleaseRequest& request, std::FILE* image, const ImageLayout& layout);
