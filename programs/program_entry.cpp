// Where every program starts: its arguments, in UTF-8 on every host, go to program_main. Windows
// gives them in UTF-16 at wmain (built with -municode), so that a file name the ANSI code page
// cannot spell still reaches the program as the user typed it.
#include "platform/host.h"
#include "programs/program_options.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments = utf8_arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return program_main(static_cast<int>(arguments.size()), pointers.data());
}
#else
int main(int argc, char** argv)
{
    return program_main(argc, argv);
}
#endif
