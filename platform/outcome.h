// The library's one vocabulary for what an operation did: how it ended and what is to be said
// about it, in the order it is to be said. The library never prints; a front renders the
// messages (the DOS front byte for byte on its two streams) or builds its own words from the
// structured values (a reason among them) that operations return beside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where a message goes.
enum class Stream {
    output,   // standard output, the 80-column console
    console,  // the console on stderr
};

// How a message is shown.
enum class Tone {
    plain,    // as it is
    failure,  // bright white, the attribute back to light grey, then a line feed of its own
};

struct Message {
    Stream stream = Stream::output;
    Tone tone = Tone::plain;
    std::string text;
    int column = 0;  // standard output: the text starts at this column of the console (0: where it stands)
};

// How an operation ended. Every ending but fatal keeps what the operation did; fatal ends the
// run at once with status 1, and nothing the run changed is written.
enum class Ending {
    done,         // it did its work, or found nothing to do; the run goes on
    failed,       // it failed (counted for "/err"); the run goes on
    failed_stop,  // it failed, and the run stops after it
    stop,         // the run stops after it, and it did not fail (a refused bitmap)
    fatal,        // the run ends now: status 1, nothing written
};

// A work file an operation leaves in the current directory ("bios.rom", "original.tmp", ...):
// the front writes it after the operation, where it may (never over the image, a file named on
// the command line or through a symbolic link), whatever the ending.
struct LeftFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

struct Outcome {
    Ending ending = Ending::done;
    std::vector<Message> messages;
    std::vector<LeftFile> left_files;  // one per name, the latest bytes
};

// Adds a message.
void say(Outcome& outcome, std::string text);             // standard output
void say_on_console(Outcome& outcome, std::string text);  // stderr, plain
// Standard output from a column of the console: blanks up to it, or one blank when the text
// before has passed it (the columns of the tables).
void say_at_column(Outcome& outcome, int column, std::string text);
void say_failure(Outcome& outcome, std::string text);  // stderr, failure tone

// Appends the messages of from, in their order.
void add_messages(Outcome& outcome, const Outcome& from);

// Leaves a work file with bytes (in the place of one of that name left before).
void leave_work_file(Outcome& outcome, std::string_view name, std::vector<std::uint8_t> bytes);

// Sets the ending; a later ending never takes the place of a graver one.
void end_as(Outcome& outcome, Ending ending);
// Ends fatally with text (a line on standard output).
void end_fatally(Outcome& outcome, std::string text);

// The texts of all messages, in order (without the blanks of their columns): the words as one
// text, for a log or a test. A front learns why an operation failed from the reason the
// operation returns, never from these words.
std::string said_text(const Outcome& outcome);

bool is_fatal(const Outcome& outcome);
bool has_failed(const Outcome& outcome);  // failed, failed_stop or fatal
bool stops_run(const Outcome& outcome);   // failed_stop, stop or fatal
