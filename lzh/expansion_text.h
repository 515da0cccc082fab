// What the program prints about an expansion: a warning when the data's CRC differs from the
// header's, the method that is not known, and the text of a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lzh/codec.h"

// The notice on the console for an expansion ("" when there is nothing to say). member_name is
// the member file the expansion is reported for.
std::string expansion_notice(const ExpandedMember& expanded, std::string_view member_name);

// The text the program ends with for a failed expansion.
std::string expansion_failure_text(const CodecFailure& failure, std::string_view member_name);

// "claims N bytes, more than this image can use (at most M)": the words of every refusal of a
// member, or of a component to be added, that would expand to more than the limit.
std::string claim_beyond_limit(std::uint64_t claimed, std::uint64_t limit);
// "holds N bytes, more than this image can use (at most M)": the same for bytes to be added.
std::string bytes_beyond_limit(std::uint64_t size, std::uint64_t limit);

// The text the program ends with for a member whose original size is above the limit of what
// the image can use (it is never expanded).
std::string expansion_refused_text(std::string_view member_name, std::uint32_t claimed, std::uint64_t limit);

// What is wrong with a member file that is to be copied into an image as it is: its header (cut
// short, sum, name length, method), its data (cut short, sizes that disagree) and its expansion
// (damaged stream, wrong length or CRC), or an original size above limit (then nothing is
// expanded). Nothing when it is sound.
std::optional<std::string> member_file_problem(std::span<const std::uint8_t> file,
                                               std::uint64_t limit = UINT64_MAX);
