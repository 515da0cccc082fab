// The files a run writes into the current directory and leaves there, each named once. The
// library leaves them in its outcomes (leave_work_file); the front writes them where it may.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/whole_files.h"

// The member an add made from a plain RomFile (or a default input).
inline constexpr std::string_view member_file_name = "bios.rom";
// The expansion of a member RomFile an add checked, or of an extract whose file could not be
// written.
inline constexpr std::string_view expansion_file_name = "original.tmp";
// The copy of the member an extract expands (left behind only when it cannot be expanded).
inline constexpr std::string_view member_copy_file_name = "FILE_BUF.BIN";

// Writes a file (under a temporary name, then renamed; a device or a FIFO is written into).
WriteResult leave_file(std::string_view name, std::span<const std::uint8_t> bytes);
