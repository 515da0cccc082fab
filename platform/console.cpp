#include "platform/console.h"

#include <unistd.h>
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct OutputState {
    std::FILE* standard_output = nullptr;
    std::FILE* console = nullptr;
    int column = 1;
    int colour = -1;  // -1: not decided yet
};

OutputState output_state;

std::FILE* standard_output_stream()
{
    return output_state.standard_output != nullptr ? output_state.standard_output : stdout;
}

std::FILE* console_stream()
{
    return output_state.console != nullptr ? output_state.console : stderr;
}

bool console_wants_colour()
{
    if (output_state.colour < 0) {
        const char* term = std::getenv("TERM");
        const char* no_colour = std::getenv("NO_COLOR");
        bool terminal = isatty(fileno(console_stream())) != 0;
        bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
        bool disabled = no_colour != nullptr && no_colour[0] != '\0';
        output_state.colour = (terminal && !dumb && !disabled) ? 1 : 0;
    }
    return output_state.colour == 1;
}

std::string format_text(const char* format, std::va_list arguments)
{
    std::va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

void out_write(std::string_view text)
{
    std::FILE* stream = standard_output_stream();
    for (char c : text) {
        std::fputc(c, stream);
        if (c == '\n') {
            output_state.column = 1;
            continue;
        }
        ++output_state.column;
        if (output_state.column > console_width) {
            std::fputc('\n', stream);
            output_state.column = 1;
        }
    }
}

void out_printf(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = format_text(format, arguments);
    va_end(arguments);
    out_write(text);
}

void out_move_to_column(int column)
{
    if (column > console_width) {
        return;
    }
    if (output_state.column < column) {
        out_write(std::string(static_cast<std::size_t>(column - output_state.column), ' '));
    } else if (output_state.column > column) {
        out_write(" ");
    }
}

void out_write_raw(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), standard_output_stream());
    std::size_t line_feed = text.rfind('\n');
    std::size_t after = line_feed == std::string_view::npos ? text.size() : text.size() - line_feed - 1;
    int start = line_feed == std::string_view::npos ? output_state.column : 1;
    output_state.column =
        std::min(console_width, start + static_cast<int>(std::min<std::size_t>(after, console_width)));
}

int out_column()
{
    return output_state.column;
}

void out_flush()
{
    std::fflush(standard_output_stream());
}

void out_end_on_own_line()
{
    std::FILE* stream = standard_output_stream();
    if (output_state.column != 1 && isatty(fileno(stream)) != 0) {
        out_write("\n");
    }
    out_flush();
}

void out_reset_column()
{
    output_state.column = 1;
}

void console_write(std::string_view text)
{
    out_flush();
    std::FILE* stream = console_stream();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void console_printf(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = format_text(format, arguments);
    va_end(arguments);
    console_write(text);
}

void console_set_attribute(TextAttribute attribute)
{
    if (!console_wants_colour()) {
        return;
    }
    console_write(attribute == TextAttribute::bright_white ? "\x1b[1;97m" : "\x1b[0m");
}

void set_output_streams(std::FILE* standard_output, std::FILE* console)
{
    output_state.standard_output = standard_output;
    output_state.console = console;
    output_state.column = 1;
    output_state.colour = -1;
}

void console_report_failure(std::string_view message)
{
    console_set_attribute(TextAttribute::bright_white);
    console_write(message);
    console_set_attribute(TextAttribute::light_grey);
    console_write("\n");
}
