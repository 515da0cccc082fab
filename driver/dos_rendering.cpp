/*
 * Puts the messages collected in an Outcome on the screen, and builds the callbacks through which
 * a compression marks its progress and a release asks its questions. Each callback first shows
 * what has been said so far and then writes its own text, so the screen keeps the order of events.
 * The shared ShownMessages count keeps a message from appearing twice.
 */
#include "driver/dos_rendering.h"

#include <string>

#include "platform/console.h"
#include "platform/host.h"

namespace {

// Only the first character of a choice counts; the rest of the line is read and dropped.
constexpr std::size_t choice_line_length = 1;
// Extract names may be as long as a path may be on the host.
constexpr std::size_t longest_extract_name = 4096;

}  // namespace

void show_message(const Message& message)
{
    if (message.stream == Stream::output) {
        if (message.column != 0) {
            out_move_to_column(message.column);
        }
        out_write(message.text);
    } else if (message.tone == Tone::failure) {
        console_report_failure(message.text);
    } else {
        console_write(message.text);
    }
}

void show_new_messages(const Outcome& said, ShownMessages& shown)
{
    // The count belongs to one Outcome: used with another one, it would skip that one's first
    // messages.
    for (; shown.shown < said.messages.size(); ++shown.shown) {
        show_message(said.messages[shown.shown]);
    }
}

// The hook keeps a reference to shown, which therefore has to outlive it.
ProgressHook dos_progress(ShownMessages& shown)
{
    return [&shown](const Outcome& said, CompressEvent event) {
        show_new_messages(said, shown);
        console_write(event == CompressEvent::window_refill ? "." : "17");
    };
}

ReleaseAnswers dos_release_answers(ShownMessages& shown)
{
    ReleaseAnswers answers;
    answers.choose_slot = [&shown](const Outcome& said, const SlotFamily& family,
                                   std::span<const SlotMember>) -> std::optional<unsigned> {
        show_new_messages(said, shown);
        out_write("Enter a choice:");
        std::string answer = read_answer_line(choice_line_length);
        // An empty answer picks no slot, and has to be caught before answer[0] is taken as the
        // choice.
        if (answer.empty()) {
            return std::nullopt;
        }
        return slot_index_from_answer(family, answer[0]);
    };
    answers.extract_name = [&shown](const Outcome& said, std::string_view stored_name) {
        show_new_messages(said, shown);
        out_write("Enter an extract file Name :(" + std::string(stored_name) + ") ");
        return read_answer_line(longest_extract_name);
    };
    return answers;
}
