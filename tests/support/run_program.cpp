/*
 * Starts programs by fork and exec and brings back what they did, through files in a temporary
 * folder, over a pseudo-terminal, or as a bare process id. Each start builds an argument list
 * whose first entry is the file to execute, either the launcher or the program itself, so callers
 * need not know which kind they run. The lists are strings first and become null-terminated
 * pointer arrays just before the exec. A child leaves only by exec or _exit: status 126 means its
 * setup failed, 127 that the exec did.
 */
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

#ifdef QUILX_TEST_LAUNCHER
constexpr const char* launcher = QUILX_TEST_LAUNCHER;
#else
constexpr const char* launcher = "";
#endif

// A file that cannot be opened reads as empty text, so a child that stopped before creating its
// output files yields empty output and no error here.
std::string slurp(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Whether path is run through wine: a Windows program while the Windows programs are tested
// (the other programs that tests run, such as the LHA archivers, are Linux ones).
bool launched(const std::string& path)
{
    return testing_windows_programs() && path.ends_with(".exe");
}

// The arguments of the exec call: the launcher first when there is one.
std::vector<std::string> command_line(const std::string& path, const std::vector<std::string>& arguments)
{
    std::vector<std::string> line;
    if (launched(path)) {
        line.emplace_back(launcher);
    }
    // The program's path stays in the list behind the launcher: "/b/quilx.exe" with argument "a"
    // gives launcher, "/b/quilx.exe", "a", while "/b/lha" gives just "/b/lha", "a".
    line.push_back(path);
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

// The pointers borrow from texts, which must outlive them and stay unchanged until the exec. The
// closing null is how exec finds the end of the list.
std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What wine needs of the test's own environment: its prefix, its debug channels, the home folder.
void add_launcher_environment(const std::string& path, std::vector<std::string>& environment)
{
    if (!launched(path)) {
        return;
    }
    // run_program hands execve a new environment, so these variables reach the child only by being
    // copied here. The "=" in "HOME=" keeps longer names such as HOMEDRIVE out.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        if (text.starts_with("WINE") || text.starts_with("HOME=") || text.starts_with("USER=")) {
            environment.emplace_back(text);
        }
    }
}

}  // namespace

bool testing_windows_programs()
{
    return launcher[0] != '\0';
}

std::string program_path_as_seen(const std::string& path)
{
    if (!testing_windows_programs()) {
        return path;
    }
    // Made absolute and normalized by text alone, without following links: "out/../quilx.exe" seen
    // from /work becomes "Z:\work\quilx.exe".
    std::string seen = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
    for (char& c : seen) {
        c = c == '/' ? '\\' : c;
    }
    return seen;
}

std::string resolved_path_as_seen(const std::string& folder, const std::string& name)
{
    // Only the folder is resolved on disk and has to exist, since canonical throws otherwise; name
    // is appended as given and may belong to a file that is already gone.
    return program_path_as_seen(std::filesystem::canonical(folder).string()) +
           (testing_windows_programs() ? "\\" : "/") + name;
}

void replace_process_with(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> line = command_line(program, arguments);
    std::vector<char*> argv = pointers_to(line);
    execv(line.front().c_str(), argv.data());
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the test
    // process, which would otherwise print its pending output a second time.
    _exit(127);
}

std::optional<std::string> no_pseudo_terminal()
{
    int leader = -1;
    int follower = -1;
    if (openpty(&leader, &follower, nullptr, nullptr, nullptr) != 0) {
        return std::string("no pseudo-terminal can be opened here: ") + std::strerror(errno);
    }
    close(leader);
    close(follower);
    return std::nullopt;
}

std::string run_on_terminal(const std::string& program, const std::string& directory,
                            const std::vector<std::string>& arguments, const std::string& input)
{
    int terminal = -1;
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return {};
    }
    if (child == 0) {
        // Changing folder comes before the exec, so a relative program path is looked up from
        // directory.
        if (chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        replace_process_with(program, arguments);
    }
    if (!input.empty() && write(terminal, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        ADD_FAILURE() << "the input could not be typed";
    }
    std::string text;
    char buffer[4096];
    // On Linux, reading the terminal fails with EIO once the child's side is closed, where a pipe
    // would return 0; both end the loop. Reading precedes waitpid because a child blocked on a
    // full terminal buffer would never exit.
    for (ssize_t n = 0; (n = read(terminal, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    waitpid(child, nullptr, 0);
    close(terminal);
    return text;
}

// Returns without waiting, so the caller has to reap the child; the id is negative when fork
// fails.
pid_t start_quietly_in(const std::string& folder, const std::string& program, const std::vector<std::string>& arguments)
{
    pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "r", stdin);
        replace_process_with(program, arguments);
    }
    return child;
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const RunOptions& options)
{
    char pattern[] = "/tmp/quilx-run-XXXXXX";
    std::string capture = mkdtemp(pattern);
    std::string in_path = capture + "/in";
    std::string out_path = capture + "/out";
    std::string err_path = capture + "/err";
    {
        // The inner scope closes the stream, and so writes its buffer out, before the child opens
        // the file.
        std::ofstream in(in_path, std::ios::binary);
        in << options.standard_input;
    }
    std::string path = options.program_path.empty() ? program : options.program_path;
    std::vector<std::string> argument_texts = command_line(path, arguments);
    std::vector<std::string> environment_texts = options.environment;
    environment_texts.emplace_back("PATH=/usr/bin:/bin");
    add_launcher_environment(path, environment_texts);

    pid_t child = fork();
    if (child == 0) {
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
            _exit(126);
        }
        // The capture paths are absolute, so the change of folder above does not affect them.
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        // Merged, descriptors 1 and 2 share one open file and its offset, which keeps the writes
        // in order; opening the file twice would let them overwrite each other.
        dup2(options.streams_merged ? out : err, 2);
        std::vector<char*> argv = pointers_to(argument_texts);
        std::vector<char*> envp = pointers_to(environment_texts);
        execve(argument_texts.front().c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ProgramResult result;
    int status = 0;
    // exit_status stays -1 when fork fails or a signal ends the child, so a crash cannot be
    // mistaken for a status the program chose.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    }
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    std::filesystem::remove_all(capture);
    return result;
}

ProgramResult run_quilx(const std::string& directory, const std::vector<std::string>& arguments,
                        const std::string& standard_input)
{
    RunOptions options;
    options.working_directory = directory;
    options.standard_input = standard_input;
    return run_program(QUILX_BINARY, arguments, options);
}

std::string imagemagick_convert()
{
    std::string convert = QUILX_IMAGEMAGICK_CONVERT;
    // Other programs are also called convert, so the version text has to name ImageMagick. One
    // that cannot be started leaves out empty and fails the same test.
    if (convert.empty() || convert.ends_with("NOTFOUND") ||
        run_program(convert, {"-version"}).out.find("ImageMagick") == std::string::npos) {
        return {};
    }
    return convert;
}
