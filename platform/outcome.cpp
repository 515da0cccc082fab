/*
 * Collects what an operation has to say and how it ended in an Outcome that the caller owns and
 * passes to each call. Messages are appended in call order, while the ending only moves up the
 * ranking in gravity, so steps can report in turn without hiding a graver result. The queries at
 * the end read that state and change nothing.
 */
#include "platform/outcome.h"

#include <utility>

namespace {

void add(Outcome& outcome, Stream stream, Tone tone, std::string text)
{
    outcome.messages.push_back(Message{stream, tone, std::move(text)});
}

// fatal outranks a failed stop, which outranks a stop, which outranks failed, then done.
int gravity(Ending ending)
{
    switch (ending) {
    case Ending::done:
        return 0;
    case Ending::failed:
        return 1;
    case Ending::stop:
        return 2;
    case Ending::failed_stop:
        return 3;
    case Ending::fatal:
        return 4;
    }
    // Reached only by a value outside the enumerators; it ranks as done.
    return 0;
}

}  // namespace

void say(Outcome& outcome, std::string text)
{
    add(outcome, Stream::output, Tone::plain, std::move(text));
}

void say_on_console(Outcome& outcome, std::string text)
{
    add(outcome, Stream::console, Tone::plain, std::move(text));
}

void say_at_column(Outcome& outcome, int column, std::string text)
{
    outcome.messages.push_back(Message{Stream::output, Tone::plain, std::move(text), column});
}

void say_failure(Outcome& outcome, std::string text)
{
    add(outcome, Stream::console, Tone::failure, std::move(text));
}

void add_messages(Outcome& outcome, const Outcome& from)
{
    // The ending and left files of from are not carried over.
    outcome.messages.insert(outcome.messages.end(), from.messages.begin(), from.messages.end());
}

void leave_work_file(Outcome& outcome, std::string_view name, std::vector<std::uint8_t> bytes)
{
    for (LeftFile& file : outcome.left_files) {
        if (file.name == name) {
            // A replaced file keeps its place in the list.
            file.bytes = std::move(bytes);
            return;
        }
    }
    outcome.left_files.push_back(LeftFile{std::string(name), std::move(bytes)});
}

void end_as(Outcome& outcome, Ending ending)
{
    // With failed (1) recorded, stop (2) replaces it; with failed_stop (3) recorded, stop leaves
    // it.
    if (gravity(ending) >= gravity(outcome.ending)) {
        outcome.ending = ending;
    }
}

void end_fatally(Outcome& outcome, std::string text)
{
    // The line feed is added here, so text comes without one.
    say(outcome, std::move(text) + "\n");
    end_as(outcome, Ending::fatal);
}

std::string said_text(const Outcome& outcome)
{
    std::string text;
    for (const Message& message : outcome.messages) {
        // Both streams are joined with no separator.
        text += message.text;
    }
    return text;
}

bool is_fatal(const Outcome& outcome)
{
    return outcome.ending == Ending::fatal;
}

bool has_failed(const Outcome& outcome)
{
    return outcome.ending == Ending::failed || outcome.ending == Ending::failed_stop || is_fatal(outcome);
}

bool stops_run(const Outcome& outcome)
{
    return outcome.ending == Ending::failed_stop || outcome.ending == Ending::stop || is_fatal(outcome);
}
