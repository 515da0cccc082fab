// The process environment, standard input and the program path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The environment strings in order ("NAME=value"), ending with nullptr.
const char* const* host_environment();
// The value of one environment variable; nothing when it is not set.
std::optional<std::string> host_variable(const std::string& name);

#ifdef _WIN32
// The arguments of a program entered at wmain (UTF-16, as the C runtime split the command line)
// in UTF-8, as the rest of the program takes every text.
std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv);
#endif

// Reads one line of standard input without its line end, cut to max_length characters (the
// rest of the line is consumed). End of input gives an empty answer. stdout is flushed first,
// so the question is visible; on a terminal the column of stdout starts again at 1 afterwards.
std::string read_answer_line(std::size_t max_length);

// The part of a program path after its last "\\" or "/" (the whole path when it has neither).
std::string_view path_file_part(std::string_view path);
