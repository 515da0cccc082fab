// The program's two output streams.
//
// Standard output behaves as an 80-column text console: the current column (1-based) is kept,
// a line break follows the 80th character of a line, and "move to column n" pads with spaces.
// The console proper (failure messages, progress dots) is stderr; bright white is written as an
// SGR sequence only on a colour-capable terminal. stdout is flushed before stderr is written so
// that both appear in the order the program wrote them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

inline constexpr int console_width = 80;

enum class TextAttribute { light_grey = 7, bright_white = 15 };

// The bytes with every byte outside 0x20 to 0x7E written as \xNN, a line feed kept as it is when
// keep_line_feeds: text from an image made harmless for a terminal (escape sequences that set a
// title or the clipboard, bells).
std::string printable_bytes(std::string_view bytes, bool keep_line_feeds);

// Standard output (the 80-column console). On a terminal, out_write and console_write show the
// text as printable_bytes gives it (line feeds kept); redirected output keeps its bytes.
void out_write(std::string_view text);
void out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out_move_to_column(int column);
int out_column();
// Writes text as it is (on a terminal as printable_bytes gives it), without the console's column
// tracking or line breaks: for documents (JSON, SVG, wide tables) that are read by programs or
// put in files. The column is then unknown,
// so it restarts at 1 after a line feed, as after out_write.
void out_write_raw(std::string_view text);
void out_flush();
// At the end of a run on a terminal: a line break when the cursor is not at column 1, so that the
// shell's prompt starts on its own line. Redirected output keeps its exact bytes.
void out_end_on_own_line();
// After a question was answered on a terminal the user's Enter moved the cursor to column 1.
void out_reset_column();

// The console on stderr.
void console_write(std::string_view text);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_set_attribute(TextAttribute attribute);
// Whether attributes are shown: on a terminal (a console on Windows) whose TERM is not "dumb",
// with NO_COLOR unset or empty. term and no_colour may be nullptr (unset).
bool colour_wanted(bool terminal, const char* term, const char* no_colour);

// Redirects both streams (tests); nullptr restores stdout and stderr. Colour is decided again.
void set_output_streams(std::FILE* standard_output, std::FILE* console);

// Flushes and closes standard output and the console at the end of a program; false when
// anything written to either was lost (a full disk, /dev/full, a closed pipe). A lost standard
// output is reported on the console as "PROGRAM: standard output: REASON".
bool close_standard_streams(std::string_view program);

// A failure message as every operation writes it: bright white text on the console, the
// attribute back to light grey, then a separate line feed.
void console_report_failure(std::string_view message);
