// Expanding a member of the image the way the add and the extract do: strictly (a member whose
// data cannot hold what it claims ends the run), the notice on the console, and the expansion
// left in the expansion file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image/layout.h"

struct Expansion {
    std::optional<ImageBytes> data;    // the expanded bytes
    std::optional<std::string> fatal;  // the text the run ends with
};

// member_name is the member file the notice and the failure speak of.
Expansion expand_into_expansion_file(std::span<const std::uint8_t> member, std::string_view member_name);

// The same expansion without the notice and without the file.
Expansion expand_quietly(std::span<const std::uint8_t> member, std::string_view member_name);
