#include "platform/host.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/native.h"

const char* const* host_environment()
{
    return native::environment();
}

std::optional<std::string> host_variable(const std::string& name)
{
    return native::variable(name);
}

#ifdef _WIN32
std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv)
{
    std::vector<std::string> arguments;
    for (int index = 0; index < argc && argv[index] != nullptr; ++index) {
        arguments.push_back(native::utf8_of(argv[index]));
    }
    return arguments;
}
#endif

std::string read_answer_line(std::size_t max_length)
{
    out_flush();
    native::prepare_standard_streams();
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
        if (line.size() < max_length) {
            line.push_back(static_cast<char>(c));
        }
    }
    // The loop stops only at '\n' or the end of input, so a line ended by "\r\n" still carries its
    // '\r'.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (native::is_terminal(stdin)) {
        out_reset_column();
    }
    return line;
}

std::string_view path_file_part(std::string_view path)
{
    std::size_t separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}
