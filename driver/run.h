// The program's entry: performs one command line and returns the exit status.
#pragma once

int run_quilx(int argc, char** argv);
