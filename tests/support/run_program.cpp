#include "support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const RunOptions& options)
{
    char pattern[] = "/tmp/quilx-run-XXXXXX";
    std::string capture = mkdtemp(pattern);
    std::string in_path = capture + "/in";
    std::string out_path = capture + "/out";
    std::string err_path = capture + "/err";
    {
        std::ofstream in(in_path, std::ios::binary);
        in << options.standard_input;
    }
    std::string path = options.program_path.empty() ? program : options.program_path;
    std::vector<std::string> argument_texts{path};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment_texts = options.environment;
    environment_texts.emplace_back("PATH=/usr/bin:/bin");

    pid_t child = fork();
    if (child == 0) {
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
            _exit(126);
        }
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        for (auto& text : argument_texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& text : environment_texts) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ProgramResult result;
    int status = 0;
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
