// The conventions the programs share: "--help", "-h" and the DOS "/?" print the usage on standard
// output, "--version" prints the program's name and the project version, and a command line that
// does not fit prints the usage on the console (stderr) with exit status 2.
#pragma once

#include <functional>
#include <string_view>

enum class StandardOption { none, help, version };

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// The program's own main, entered from programs/program_entry.cpp with its arguments in UTF-8
// on every host.
int program_main(int argc, char** argv);

// What a word of the command line asks for: "--help", "-h" and "/?" are help, "--version" is version.
StandardOption standard_option(std::string_view word);

// The project version ("2.07").
std::string_view project_version();

// Prints the usage on standard output; returns exit_success.
int show_help(std::string_view usage);
// Prints "PROGRAM VERSION" on standard output; returns exit_success.
int show_version(std::string_view program);
// Prints the usage on the console; returns exit_usage.
int show_usage_error(std::string_view usage);
// Closes the standard streams at the end of a program that ends with status: lost_status
// instead when standard output or the console lost what was written to them (reported on the
// console as "PROGRAM: standard output: REASON" where it still can be), unless status is a
// higher failure status already.
int end_program(std::string_view program, int status, int lost_status = exit_failure);
// Answers a help or version request; returns exit_success. Only for a word that asks for one.
int show_standard_option(StandardOption option, std::string_view program, std::string_view usage);

// Runs a program's work under the policy every program has for running out of memory: the work
// ends where it stands (each file it writes is written whole or not at all, and its temporary
// files are removed as the work unwinds), "PROGRAM: out of memory" is said on the console, and
// the exit status is failure_status.
int run_within_memory(std::string_view program, const std::function<int()>& work, int failure_status = exit_failure);
// Removes the temporary file a stop would remove, says "PROGRAM: out of memory" on the console
// (allocating nothing) and returns exit_failure. For
// work that learns of it as a value.
int report_out_of_memory(std::string_view program);
