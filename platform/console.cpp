#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/native.h"

namespace {

struct OutputState {
    std::FILE* standard_output = nullptr;
    std::FILE* console = nullptr;
    int column = 1;
    bool colour_decided = false;
    native::ColourMethod colour = native::ColourMethod::none;
    bool streams_prepared = false;
    int output_error = 0;  // errno of the first write to standard output that was lost
    // Whether each stream is a terminal, decided at its first write.
    bool terminals_decided = false;
    bool output_is_terminal = false;
    bool console_is_terminal = false;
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

void decide_terminals()
{
    if (!output_state.terminals_decided) {
        output_state.output_is_terminal = native::is_terminal(standard_output_stream());
        output_state.console_is_terminal = native::is_terminal(console_stream());
        output_state.terminals_decided = true;
    }
}

// The length of the UTF-8 sequence at the start of text that encodes a printable character from
// U+00A0 up (no control character of either range, no surrogate, no overlong form); 0 for none.
std::size_t printable_unicode_length(std::string_view text)
{
    auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    std::size_t length = byte(0) >= 0xF0 ? 4 : byte(0) >= 0xE0 ? 3 : byte(0) >= 0xC2 ? 2 : 0;
    if (length == 0 || byte(0) > 0xF4 || text.size() < length) {
        return 0;
    }
    std::uint32_t code = byte(0) & (0x7Fu >> length);
    for (std::size_t at = 1; at < length; ++at) {
        if ((byte(at) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(at) & 0x3Fu);
    }
    constexpr std::uint32_t shortest[] = {0, 0, 0xA0, 0x800, 0x10000};
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code >= shortest[length] && code <= 0x10FFFF && !surrogate ? length : 0;
}

// The text as a terminal is to be shown it: printable ASCII and line feeds, the other bytes as
// \xNN, but the printable characters of UTF-8 text kept on a terminal that shows them.
std::string shown_on(bool terminal, std::string_view text)
{
    if (!terminal) {
        return std::string(text);
    }
    if (!native::terminal_shows_unicode()) {
        return printable_bytes(text, true);
    }
    std::string shown;
    while (!text.empty()) {
        std::size_t length = printable_unicode_length(text);
        std::size_t taken = length != 0 ? length : 1;
        shown += length != 0 ? std::string(text.substr(0, length)) : printable_bytes(text.substr(0, 1), true);
        text.remove_prefix(taken);
    }
    return shown;
}

// Whether a byte written to a terminal starts a character that takes a column (a UTF-8
// continuation byte reaches a terminal only where the terminal shows the character).
bool takes_column(char c, bool terminal)
{
    return !(terminal && native::terminal_shows_unicode() && (static_cast<unsigned char>(c) & 0xC0) == 0x80);
}

void console_write_bytes(std::string_view text)
{
    out_flush();
    std::FILE* stream = console_stream();
    native::write_text(stream, text.data(), text.size());
    std::fflush(stream);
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

// Remembers why a write to standard output was lost, for the report when the program ends.
void note_output_result(bool written)
{
    if (!written && output_state.output_error == 0) {
        output_state.output_error = errno != 0 ? errno : EIO;
    }
}

}  // namespace

std::string printable_bytes(std::string_view bytes, bool keep_line_feeds)
{
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte < 0x7F) || (keep_line_feeds && c == '\n')) {
            text += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        }
    }
    return text;
}

void out_write(std::string_view text)
{
    decide_terminals();
    bool terminal = output_state.output_is_terminal;
    std::string written;
    for (char c : shown_on(terminal, text)) {
        written += c;
        if (c == '\n') {
            output_state.column = 1;
            continue;
        }
        if (!takes_column(c, terminal)) {
            continue;
        }
        ++output_state.column;
        if (output_state.column > console_width) {
            written += '\n';
            output_state.column = 1;
        }
    }
    note_output_result(native::write_text(standard_output_stream(), written.data(), written.size()));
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
    decide_terminals();
    std::string shown = shown_on(output_state.output_is_terminal, text);
    note_output_result(native::write_text(standard_output_stream(), shown.data(), shown.size()));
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
    note_output_result(std::fflush(standard_output_stream()) == 0);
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
    decide_terminals();
    console_write_bytes(shown_on(output_state.console_is_terminal, text));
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
        console_write_bytes(attribute == TextAttribute::bright_white ? "\x1b[1;97m" : "\x1b[0m");
        return;
    case native::ColourMethod::console_calls:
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
    output_state.terminals_decided = false;
}

namespace {

// Flushes and closes a stream; 0, or the errno of the write that was lost (EIO when none is
// known). A stream whose descriptor was closed before the program started (EBADF at the close)
// lost nothing when nothing was left to write to it.
int close_stream(std::FILE* stream, int earlier_error)
{
    errno = 0;
    bool lost = std::fflush(stream) != 0 || std::ferror(stream) != 0;
    int error = earlier_error != 0 ? earlier_error : errno;
    errno = 0;
    bool closed = std::fclose(stream) == 0;
    if (!closed && errno != EBADF) {
        lost = true;
        error = error != 0 ? error : errno;
    }
    lost = lost || earlier_error != 0;
    return lost ? (error != 0 ? error : EIO) : 0;
}

}  // namespace

bool close_standard_streams(std::string_view program)
{
    int output_error = close_stream(standard_output_stream(), output_state.output_error);
    if (output_error != 0) {
        console_write(std::string(program) + ": standard output: " + native::error_text(output_error) + "\n");
    }
    int console_error = close_stream(console_stream(), 0);
    return output_error == 0 && console_error == 0;
}

void console_report_failure(std::string_view message)
{
    console_set_attribute(TextAttribute::bright_white);
    console_write(message);
    console_set_attribute(TextAttribute::light_grey);
    console_write("\n");
}
