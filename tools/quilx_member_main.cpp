// quilx-member: makes and expands single member files, as an add and an extract would.
//
//   quilx-member pack INPUT OUTPUT [LOADADDR]   member file of INPUT (LoadAddress 8000:0 by default)
//   quilx-member unpack MEMBER OUTPUT           the expansion of the member at the start of MEMBER
//
//   quilx-member --help | --version
//
// Exit status: 0 on success, 1 when the input cannot be read or the member cannot be expanded,
// 2 for a bad command line.
#include <string>
#include <string_view>

#include "lzh/codec_settings.h"
#include "lzh/member_file.h"
#include "platform/console.h"
#include "tools/program_options.h"

namespace {

constexpr std::string_view default_pack_load_address = "8000:0";

constexpr std::string_view usage_text =
    "Usage: quilx-member pack INPUT OUTPUT [LOADADDR]\n"
    "       quilx-member unpack MEMBER OUTPUT\n"
    "       quilx-member --help | --version\n"
    "pack writes the member file that adding INPUT would make (LOADADDR: 8000:0);\n"
    "unpack writes the expansion of the member at the start of MEMBER to OUTPUT.\n";

int pack(std::string input, const std::string& output, std::string_view load_address)
{
    codec_settings.member_file_name = output;
    codec_settings.load_address_text = std::string(load_address);
    compress_member(input, member_progress_flag);
    out_flush();
    return input.empty() ? exit_failure : exit_success;
}

int unpack(const std::string& member, const std::string& output)
{
    codec_settings.member_file_name = member;
    ExpandOutcome outcome = expand_member(output);
    out_flush();
    return outcome == ExpandOutcome::unknown_method ? exit_failure : exit_success;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return show_usage_error(usage_text);
    }
    std::string_view command = argv[1];
    StandardOption option = standard_option(command);
    if (argc == 2 && option != StandardOption::none) {
        return show_standard_option(option, "quilx-member", usage_text);
    }
    if (command == "pack" && (argc == 4 || argc == 5)) {
        return pack(argv[2], argv[3], argc == 5 ? std::string_view(argv[4]) : default_pack_load_address);
    }
    if (command == "unpack" && argc == 4) {
        return unpack(argv[2], argv[3]);
    }
    return show_usage_error(usage_text);
}
