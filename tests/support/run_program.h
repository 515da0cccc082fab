// Runs a program of the project in a directory of its own and captures what it does.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int exit_status = -1;
    std::string out;  // standard output
    std::string err;  // standard error (the console)
};

struct RunOptions {
    std::string working_directory;           // empty: the current directory
    std::string standard_input;              // fed to the program, then end of input
    std::vector<std::string> environment{};  // "NAME=value"; PATH is always added
    std::string program_path;                // argv[0] and the path executed; empty: program
};

ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const RunOptions& options = {});

// quilx itself, run in directory with the given arguments.
ProgramResult run_quilx(const std::string& directory, const std::vector<std::string>& arguments,
                        const std::string& standard_input = {});
