/*
 * Writes text to two stdio streams and tracks the column that standard output has reached. The
 * printf forms build the whole text with format_text and pass it to out_write or console_write, so
 * formatted text gets the same line breaks and flushing as plain text. The functions share
 * output_state without a lock, so they belong on one thread. Colour is chosen when an attribute is
 * first set and kept until set_output_streams is called.
 */
#include "platform/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/native.h"

namespace {

// A null stream stands for stdout or stderr. Between calls column stays within 1 to console_width,
// as a full line is broken at once and raw text is capped.
struct OutputState {
    std::FILE* standard_output = nullptr;
    std::FILE* console = nullptr;
    int column = 1;
    bool colour_decided = false;
    native::ColourMethod colour = native::ColourMethod::none;
    bool streams_prepared = false;
};

OutputState output_state;

// The standard streams are set to binary mode before their first use.
void prepare_streams()
{
    if (!output_state.streams_prepared) {
        native::prepare_standard_streams();
        output_state.streams_prepared = true;
    }
}

std::FILE* standard_output_stream()
{
    prepare_streams();
    return output_state.standard_output != nullptr ? output_state.standard_output : stdout;
}

std::FILE* console_stream()
{
    prepare_streams();
    return output_state.console != nullptr ? output_state.console : stderr;
}

native::ColourMethod console_colour()
{
    if (!output_state.colour_decided) {
        native::ColourMethod method = native::colour_method(console_stream());
        bool wanted = colour_wanted(method != native::ColourMethod::none, std::getenv("TERM"), std::getenv("NO_COLOR"));
        output_state.colour = wanted ? method : native::ColourMethod::none;
        output_state.colour_decided = true;
    }
    return output_state.colour;
}

std::string format_text(const char* format, std::va_list arguments)
{
    // Measuring uses up an argument list, so it runs on a copy and the original is left for the
    // second call.
    std::va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) {
        return {};
    }
    // One more character gives vsnprintf room for its closing 0 byte, and the resize takes it off
    // again: "abc" needs 4, then 3.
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
        // The character written at column 80 makes the count 81 and breaks the line; a '\n' right
        // after it therefore gives an empty line.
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
    // Padding to column 81 would fill the line and trigger its break, so such a target is ignored.
    if (column > console_width) {
        return;
    }
    // From column 5 to column 12 this writes 7 spaces. A position already past the target gets one
    // space, which keeps two fields apart.
    if (output_state.column < column) {
        out_write(std::string(static_cast<std::size_t>(column - output_state.column), ' '));
    } else if (output_state.column > column) {
        out_write(" ");
    }
}

void out_write_raw(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), standard_output_stream());
    // For "ab\ncde" the last line feed is at 2, so after is 6 - 2 - 1 = 3, start is 1 and the
    // column becomes 4. The length is capped before the cast, so a huge text cannot overflow the
    // int.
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
    if (output_state.column != 1 && native::is_terminal(stream)) {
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

bool colour_wanted(bool terminal, const char* term, const char* no_colour)
{
    bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
    bool disabled = no_colour != nullptr && no_colour[0] != '\0';
    return terminal && !dumb && !disabled;
}

void console_set_attribute(TextAttribute attribute)
{
    switch (console_colour()) {
    case native::ColourMethod::none:
        return;
    case native::ColourMethod::sequences:
        console_write(attribute == TextAttribute::bright_white ? "\x1b[1;97m" : "\x1b[0m");
        return;
    case native::ColourMethod::console_calls:
        // The call colours what is written from then on, so text still in a buffer has to reach
        // the console first.
        out_flush();
        std::fflush(console_stream());
        native::set_console_colour(console_stream(), static_cast<int>(attribute));
        return;
    }
}

void set_output_streams(std::FILE* standard_output, std::FILE* console)
{
    output_state.standard_output = standard_output;
    output_state.console = console;
    output_state.column = 1;
    output_state.colour_decided = false;
}

void console_report_failure(std::string_view message)
{
    console_set_attribute(TextAttribute::bright_white);
    console_write(message);
    console_set_attribute(TextAttribute::light_grey);
    console_write("\n");
}
