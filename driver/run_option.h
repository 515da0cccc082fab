// Performing one option switch of the command line, and the end of the run.
#pragma once

#include "driver/run_state.h"

// Reads the option switch at state.option_index, performs it, shows what it says and moves
// option_index to the next switch.
void run_option(RunState& state);
// The checksum fix-ups at the end of a run that did not end fatally.
void finish_options(RunState& state);
// The "/err" report of the failed options; gives the exit status of the options.
int report_failed_options(const RunState& state);
