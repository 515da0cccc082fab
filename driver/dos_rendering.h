// How the DOS front shows what the library says: each message on its stream, byte for byte, in
// the order said, and the prompts and progress marks of an operation where they fall among them.
#pragma once

#include <cstddef>

#include "operations/release_extract.h"
#include "outcome/outcome.h"
#include "preparation/member_making.h"

// Shows one message.
void show_message(const Message& message);

// What of one option's outcome has been shown: its messages before shown are on the screen.
struct ShownMessages {
    std::size_t shown = 0;
};

// Shows the messages of said that have not been shown yet.
void show_new_messages(const Outcome& said, ShownMessages& shown);

// The progress marks of a compression on the console ("." per window refill, "17" per folded
// length), after what was said before them.
ProgressHook dos_progress(ShownMessages& shown);

// The questions of a release or extract, asked on standard output and answered on stdin.
ReleaseAnswers dos_release_answers(ShownMessages& shown);
