// The work files a run leaves in the current directory ("bios.rom", "original.tmp",
// "FILE_BUF.BIN", the payloads of the default executables), written where they may be: never
// over or through a symbolic link, over the image, over any file named on the command line, or
// over anything but a regular file, or over an existing "bios.rom" that is no member file whole
// (one member and nothing more: a BIOS image begins with a member header too). Such
// a file is not written; the run says so in one line and goes on.
#pragma once

#include <string>
#include <vector>

#include "platform/outcome.h"

// Writes the files said leaves, each under a temporary name that is then renamed, and says what
// kept one from being written. named_files are the image (first) and the other files of the
// command line. A file that may be written but cannot be ends the run (said ends fatally).
void leave_work_files(Outcome& said, const std::vector<std::string>& named_files);
