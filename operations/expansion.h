// Expanding a member of the image the way the add and the extract do: strictly (a member whose
// data cannot hold what it claims ends the run), the notice said on the console, and the
// expansion left in the expansion file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "image/layout.h"
#include "outcome/outcome.h"

// member_name is the member file the notice and the failure speak of. Nothing when the run ends
// (said ends fatally).
std::optional<ImageBytes> expand_into_expansion_file(std::span<const std::uint8_t> member, std::string_view member_name,
                                                     Outcome& said);

// The same expansion without the notice and without the file.
std::optional<ImageBytes> expand_quietly(std::span<const std::uint8_t> member, std::string_view member_name,
                                         Outcome& said);
