// Making the member of an add: the source compressed with the progress shown ("Adding NAME ",
// the dots and "17" marks on the console, the ratio), and written to the member file the run
// leaves behind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image/layout.h"
#include "lzh/codec.h"

struct MadeMember {
    std::optional<ImageBytes> member;  // the member's bytes; none when the source could not be read
    std::optional<std::string> fatal;  // the run ends: the member file could not be written
};

// The compression request of a member: source under stored_name with the LoadAddress text.
CompressRequest member_request(std::span<const std::uint8_t> source, std::string_view stored_name,
                               std::string_view load_address_text);

// Compresses source under stored_name with the LoadAddress text (only its first nine
// characters count) and writes the member file.
MadeMember make_member(std::span<const std::uint8_t> source, std::string_view stored_name,
                       std::string_view load_address_text);

// The same for a file: "Can't open NAME" on the console when it cannot be read.
MadeMember make_member_from_file(const std::string& source_path, std::string_view stored_name,
                                 std::string_view load_address_text);

// Writes a file the run leaves behind; the failure text when it could not be written.
std::optional<std::string> leave_file(std::string_view name, std::span<const std::uint8_t> bytes);
