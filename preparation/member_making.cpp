#include "preparation/member_making.h"

#include <cerrno>

#include "lzh/codec.h"
#include "platform/console.h"
#include "platform/whole_files.h"
#include "preparation/run_files.h"

namespace {

void show_progress(CompressEvent event)
{
    console_write(event == CompressEvent::window_refill ? "." : "17");
}

}  // namespace

std::optional<std::string> leave_file(std::string_view name, std::span<const std::uint8_t> bytes)
{
    WriteResult written = write_file_replacing(std::string(name), bytes);
    if (written.ok()) {
        return std::nullopt;
    }
    return write_failure_text(written);
}

CompressRequest member_request(std::span<const std::uint8_t> source, std::string_view stored_name,
                               std::string_view load_address_text)
{
    CompressRequest request;
    request.source = source;
    request.stored_name = stored_name;
    request.address = load_address_of_text(load_address_text);
    return request;
}

MadeMember make_member(std::span<const std::uint8_t> source, std::string_view stored_name,
                       std::string_view load_address_text)
{
    CompressRequest request = member_request(source, stored_name, load_address_text);
    out_printf("Adding %.*s ", static_cast<int>(stored_name.size()), stored_name.data());
    CompressedMember compressed = compress_to_member(request, show_progress);
    unsigned ratio = compression_ratio(compressed.header.packed_size, compressed.header.original_size);
    out_printf(" %u.%u%%\n", ratio / 10, ratio % 10);
    MadeMember made;
    if (leave_file(member_file_name, compressed.bytes)) {
        made.fatal = "Can't write";
        return made;
    }
    made.member = std::move(compressed.bytes);
    return made;
}

MadeMember make_member_from_file(const std::string& source_path, std::string_view stored_name,
                                 std::string_view load_address_text)
{
    WholeFile source = read_whole_file(source_path, largest_image_size);
    if (source.error != 0 || source.device || source.too_large) {
        std::string reason = source.error == ENOENT ? "" : ": " + read_failure_text(source);
        console_printf("Can't open %s%s\n", source_path.c_str(), reason.c_str());
        return MadeMember{};
    }
    return make_member(source.bytes, stored_name, load_address_text);
}
