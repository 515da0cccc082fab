// Member files as quilx-member unpacks them and as an add checks them before it copies one into
// an image. The input is the member file. The streamed unpack must write exactly what the
// expansion in memory gives, with the same outcome, failure and CRC; a file the checks find
// sound must unpack whole with its header's CRC; the notices are made for every outcome.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lzh/codec.h"
#include "lzh/expansion_text.h"
#include "platform/whole_files.h"
#include "programs/member_file.h"
#include "scratch_folder.h"

namespace {

// Members that claim more than this are left alone: their expansion only runs longer.
constexpr std::uint32_t largest_original_size = 1u << 20;

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

std::string scratch_path(const char* name)
{
    return fuzz_scratch::make_folder("quilx-fuzz-member-") + "/" + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> file(data, size);
    if (size > 0 && header_from_bytes(data, size).original_size > largest_original_size) {
        return 0;
    }
    static const std::string member_path = scratch_path("member.lzh");
    static const std::string output_path = scratch_path("output.bin");
    require(write_file_replacing(member_path, file).ok());
    UnpackedFile unpacked = unpack_member_file(member_path, output_path);
    ExpandedMember expanded = expand_from_member(file);
    std::optional<std::string> problem = member_file_problem(file);
    expansion_notice(expanded, "member.lzh");
    expansion_failure_text(expanded.failure, "member.lzh");

    require(unpacked.outcome == expanded.outcome);
    require(unpacked.failure.codec == expanded.failure.code);
    if (unpacked.outcome != ExpansionEnd::no_member) {
        WholeFile output = read_whole_file(output_path, largest_original_size + 1);
        require(output.error == 0 && output.bytes == expanded.data);
        require(unpacked.computed_crc == expanded.computed_crc);
    }
    if (!problem) {
        require(unpacked.outcome == ExpansionEnd::expanded && unpacked.expanded_whole && !failed(unpacked.failure));
        require(unpacked.computed_crc == unpacked.header.data_crc);
    }
    return 0;
}
