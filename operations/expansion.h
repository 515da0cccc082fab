// Expanding a member of the image the way the add and the extract do: strictly (a member whose
// data cannot hold what it claims ends the run), the notice said on the console, and never more
// than the caller can use. Nothing here writes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "image/layout.h"
#include "lzh/codec.h"
#include "platform/outcome.h"
#include "preparation/reason.h"

struct MemberExpansion {
    // expanded; damaged: it cannot be expanded (said: the run ends); beyond_limit: it claims more
    // than the limit (said: the run ends), and nothing was expanded.
    ExpansionEnd end = ExpansionEnd::damaged;
    ImageBytes data;
};

// Why an expansion that did not end expanded failed: damaged_member or too_large.
Reason expansion_failure_reason(ExpansionEnd end);

// The whole expansion of member, whose header must claim at most limit bytes. member_name is the
// member file the notice and the failure speak of.
MemberExpansion expand_whole_member(std::span<const std::uint8_t> member, std::string_view member_name,
                                    std::uint64_t limit, Outcome& said);

// The first count bytes of the member's expansion (all of it when it holds fewer); the rest is
// never expanded, so its CRC is checked only for a member of at most count bytes. Nothing when
// the member cannot be expanded (said ends fatally).
std::optional<ImageBytes> expand_member_start(std::span<const std::uint8_t> member, std::string_view member_name,
                                              std::size_t count, Outcome& said);
