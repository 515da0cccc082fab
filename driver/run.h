// The program's entry: performs one command line and returns the exit status.
#pragma once

#include "image/layout.h"

int run_quilx(int argc, char** argv);

// One command line over image bytes held in memory, whatever the InputFile names: the image is
// neither read nor written, the other files of the run are. For the fuzz target of whole runs.
struct MemoryRun {
    int status = 0;
    ImageBytes image;  // as the run leaves it (unchanged after a fatal end)
};
MemoryRun run_on_image_bytes(int argc, char** argv, ImageBytes image);
