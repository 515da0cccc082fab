// Performing one option switch of the command line, and the end of the run.
#pragma once

#include "driver/run_state.h"

void run_option(RunState& state);
int finish_run(RunState& state);
