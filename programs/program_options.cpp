/*
 * Answers the words the programs share and settles their exit status. Work runs inside
 * run_within_memory, and its status then passes through end_program, which comes last because it
 * closes the standard streams.
 */
#include "programs/program_options.h"

#include <algorithm>
#include <new>

#include "platform/console.h"
#include "platform/files.h"

StandardOption standard_option(std::string_view word)
{
    if (word == "--help" || word == "-h" || word == "/?") {
        return StandardOption::help;
    }
    if (word == "--version") {
        return StandardOption::version;
    }
    return StandardOption::none;
}

std::string_view project_version()
{
    return QUILX_VERSION;
}

int show_help(std::string_view usage)
{
    out_write(usage);
    out_flush();
    return exit_success;
}

int show_version(std::string_view program)
{
    out_write(program);
    // The two literals join at compile time, so QUILX_VERSION must itself be a string literal.
    out_write(" " QUILX_VERSION "\n");
    out_flush();
    return exit_success;
}

int show_usage_error(std::string_view usage)
{
    console_write(usage);
    return exit_usage;
}

int show_standard_option(StandardOption option, std::string_view program, std::string_view usage)
{
    // Anything but version gives help, even none, so callers test for none first.
    return option == StandardOption::version ? show_version(program) : show_help(usage);
}

int end_program(std::string_view program, int status, int lost_status)
{
    bool closed = close_standard_streams(program);
    // With lost_status 1, a status of 0 becomes 1 and a status of 2 stays 2.
    return closed ? status : std::max(status, lost_status);
}

int run_within_memory(std::string_view program, const std::function<int()>& work, int failure_status)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        // The work's locals are already destroyed here. The returned exit_failure is dropped, so
        // that a caller's own failure_status, such as 2, holds.
        report_out_of_memory(program);
        return failure_status;
    }
}

int report_out_of_memory(std::string_view program)
{
    // Nothing here may allocate: the words go out as they are. A temporary file being filled
    // (named for the stop signals) goes with the work.
    remove_file_named_for_stop();
    console_write(program);
    console_write(": out of memory\n");
    return exit_failure;
}
