// The process environment, standard input and the program path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The environment strings in order ("NAME=value"), ending with nullptr.
const char* const* host_environment();

// Reads one line of standard input without its line end, cut to max_length characters (the
// rest of the line is consumed). End of input gives an empty answer. stdout is flushed first,
// so the question is visible; on a terminal the column of stdout starts again at 1 afterwards.
std::string read_answer_line(std::size_t max_length);

// The part of a program path after its last "\\" or "/" (the whole path when it has neither).
std::string_view path_file_part(std::string_view path);
