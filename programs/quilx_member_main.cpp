// quilx-member: makes and expands single member files, as an add and an extract would.
//
//   quilx-member pack [--best] INPUT OUTPUT [LOADADDR]
//                                               member file of INPUT (LoadAddress 8000:0 by default),
//                                               --best: with the best-compression encoder
//   quilx-member unpack MEMBER OUTPUT           the expansion of the member at the start of MEMBER
//
//   quilx-member --help | --version
//
// Exit status: 0 on success, 1 when the input cannot be read or the member cannot be expanded,
// 2 for a bad command line.
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "lzh/codec.h"
#include "platform/console.h"
#include "platform/files.h"
#include "programs/member_file.h"
#include "programs/program_options.h"

namespace {

constexpr std::string_view default_pack_load_address = "8000:0";

constexpr std::string_view usage_text =
    "Usage: quilx-member pack INPUT OUTPUT [LOADADDR]\n"
    "       quilx-member unpack MEMBER OUTPUT\n"
    "       quilx-member pack --best INPUT OUTPUT [LOADADDR]\n"
    "       quilx-member --help | --version\n"
    "pack writes the member file that adding INPUT would make (LOADADDR: 8000:0);\n"
    "with --best its data is compressed as small as the best encoder can make it;\n"
    "unpack writes the expansion of the member at the start of MEMBER to OUTPUT.\n";

// A failure that ends the run: its message on standard output, status 1.
int fail_with(const MemberFileFailure& failure)
{
    out_printf("%s\n", failure.message.c_str());
    out_flush();
    return exit_failure;
}

void write_ratio(const MemberHeader& header)
{
    unsigned ratio = compression_ratio(header.packed_size, header.original_size);
    out_printf(" %d.%d%%\n", static_cast<int>(ratio / 10), static_cast<int>(ratio % 10));
}

void write_progress(CompressEvent event)
{
    console_write(event == CompressEvent::window_refill ? "." : "17");
}

constexpr std::string_view best_flag = "--best";

int pack(const std::string& input, const std::string& output, std::string_view load_address, Packing packing)
{
    PackFileRequest request;
    request.packing = packing;
    request.source_path = input;
    request.member_path = output;
    request.stored_name = input;
    request.address = load_address_of_text(load_address);
    PackFileEvents events;
    events.source_opened = [&input] { out_printf("Adding %s ", input.c_str()); };
    events.progress = write_progress;
    events.member_written = write_ratio;
    PackedFile packed = pack_member_file(request, events);
    if (packed.failure.code == MemberFileError::cannot_open || packed.failure.code == MemberFileError::too_large ||
        packed.failure.code == MemberFileError::output_is_input) {
        console_printf("%s\n", packed.failure.message.c_str());
        out_flush();
        return exit_failure;
    }
    if (packed.failure.codec == CodecError::out_of_memory) {
        return report_out_of_memory("quilx-member");
    }
    if (failed(packed.failure)) {
        return fail_with(packed.failure);
    }
    out_flush();
    return exit_success;
}

int unpack(const std::string& member, const std::string& output)
{
    UnpackedFile unpacked = unpack_member_file(member, output);
    if (unpacked.failure.code == MemberFileError::output_is_input) {
        console_printf("%s\n", unpacked.failure.message.c_str());
        out_flush();
        return exit_failure;
    }
    if (unpacked.outcome == ExpansionEnd::unknown_method) {
        console_printf("Unknown method: %u\n", static_cast<unsigned>(header_method_kind(unpacked.header)));
    }
    if (unpacked.expanded_whole && unpacked.computed_crc != unpacked.header.data_crc) {
        console_printf("Warning: %s: CRC %04X, header says %04X\n", member.c_str(),
                       static_cast<unsigned>(unpacked.computed_crc), static_cast<unsigned>(unpacked.header.data_crc));
    }
    if (failed(unpacked.failure)) {
        return fail_with(unpacked.failure);
    }
    out_flush();
    return unpacked.outcome == ExpansionEnd::unknown_method ? exit_failure : exit_success;
}

int run_program(int argc, char** argv)
{
    if (argc < 2) {
        return show_usage_error(usage_text);
    }
    std::string_view command = argv[1];
    StandardOption option = standard_option(command);
    if (argc == 2 && option != StandardOption::none) {
        return show_standard_option(option, "quilx-member", usage_text);
    }
    if (command == "pack") {
        // --best may stand anywhere among pack's operands.
        std::vector<std::string_view> operands(argv + 2, argv + argc);
        auto flag = std::find(operands.begin(), operands.end(), best_flag);
        Packing packing = flag == operands.end() ? Packing::exact : Packing::best;
        if (flag != operands.end()) {
            operands.erase(flag);
        }
        if (operands.size() == 2 || operands.size() == 3) {
            return pack(std::string(operands[0]), std::string(operands[1]),
                        operands.size() == 3 ? operands[2] : default_pack_load_address, packing);
        }
    }
    if (command == "unpack" && argc == 4) {
        return unpack(argv[2], argv[3]);
    }
    return show_usage_error(usage_text);
}

}  // namespace

int program_main(int argc, char** argv)
{
    int status = run_within_memory("quilx-member", [argc, argv] { return run_program(argc, argv); });
    return end_program("quilx-member", status);
}
