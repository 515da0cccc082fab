// The files a run writes into the current directory and leaves there, each named once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/whole_files.h"

// The member an add made from a plain RomFile (or a default input).
inline constexpr std::string_view member_file_name = "bios.rom";
// The expansion of the last member a run expanded for an add or an extract.
inline constexpr std::string_view expansion_file_name = "original.tmp";
// The copy of the member an extract expands (left behind only when the expansion fails).
inline constexpr std::string_view member_copy_file_name = "FILE_BUF.BIN";

// Writes a file the run leaves behind (under a temporary name, then renamed).
WriteResult leave_file(std::string_view name, std::span<const std::uint8_t> bytes);
