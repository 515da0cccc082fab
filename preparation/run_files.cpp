/*
 * Hands bytes to write_file_replacing under a std::string copy of name.
 */
#include "preparation/run_files.h"

#include <string>

WriteResult leave_file(std::string_view name, std::span<const std::uint8_t> bytes)
{
    return write_file_replacing(std::string(name), bytes);
}
