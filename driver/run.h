// The program's entry: performs one command line and returns the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "image/layout.h"
#include "outcome/outcome.h"

// Where the image of a run comes from and where the edited image goes.
struct ImageStore {
    // The bytes of the image the command line names, with what is to be said when they cannot be
    // had: failed for an image that is not there or cannot be read (the run ends with status 0,
    // 1 with "/err"), fatal for one that is refused (status 1).
    std::function<ImageBytes(const std::string& name, Outcome& said)> read;
    // Writes the edited image back, all or nothing; failed (said) when it could not be written.
    std::function<void(const std::string& name, std::span<const std::uint8_t> image, Outcome& said)> write;
};

// One command line over the image of store: read once, edited by the options, written once at
// the end of a run that changed it and did not end fatally.
int run_command_line(int argc, char** argv, const ImageStore& store);

// One command line over the image file it names, locked for the length of the run.
int run_quilx(int argc, char** argv);
