// Runs a program of the project in a directory of its own and captures what it does.
//
// The programs under test are those of this build, or, in a build configured with
// QUILX_TEST_WINDOWS_PROGRAMS (the windows-tests preset), the Windows programs of a windows
// build, each run through wine.
#pragma once

#include <sys/types.h>

#include <optional>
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
    // Standard error into the file of standard output, as "2>&1" does: out holds both streams
    // in the order written, err stays empty.
    bool streams_merged = false;
};

ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const RunOptions& options = {});

// quilx itself, run in directory with the given arguments.
ProgramResult run_quilx(const std::string& directory, const std::vector<std::string>& arguments,
                        const std::string& standard_input = {});

// Whether the programs under test are the Windows ones, run through wine.
bool testing_windows_programs();

// The path a program started as path sees as its own (argv[0]): under wine the Windows form of
// the absolute path, on the drive that wine gives the root ("Z:\\work\\quilx.exe").
std::string program_path_as_seen(const std::string& path);

// The path of a file in folder, links resolved, as the programs under test name it (with the
// host's separator: "Z:\\tmp\\x\\.quilx-abc123" under wine).
std::string resolved_path_as_seen(const std::string& folder, const std::string& name);

// In a child process after fork: runs program with arguments in place of the child (through wine
// when testing the Windows programs), with the child's environment. Ends the child with status
// 127 when it cannot.
[[noreturn]] void replace_process_with(const std::string& program, const std::vector<std::string>& arguments);

// Starts program with arguments in folder as a child process whose standard streams are
// /dev/null, and gives its process id (for tests that signal or race runs).
pid_t start_quietly_in(const std::string& folder, const std::string& program, const std::vector<std::string>& arguments);

// Whether a pseudo-terminal can be opened here (a container or chroot without /dev/pts has
// none); the reason when not.
std::optional<std::string> no_pseudo_terminal();

// Everything program writes to a pseudo-terminal, run in directory until it exits; input is typed
// at its start. A failure to start it is added to the test's failures.
std::string run_on_terminal(const std::string& program, const std::string& directory,
                            const std::vector<std::string>& arguments, const std::string& input = {});

// ImageMagick's convert, when it is installed (Debian package imagemagick); empty when not.
std::string imagemagick_convert();
