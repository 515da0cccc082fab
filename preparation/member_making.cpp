/*
 * Compresses a source into a member while building up the console line that goes with it.
 * make_member says the name, runs the compression with the progress hook attached, then says the
 * ratio and leaves the member as a work file. make_member_from_file only adds the reading and its
 * failure message in front.
 */
#include "preparation/member_making.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "lzh/codec.h"
#include "platform/whole_files.h"
#include "preparation/run_files.h"

CompressRequest member_request(std::span<const std::uint8_t> source, std::string_view stored_name,
                               std::string_view load_address_text)
{
    CompressRequest request;
    request.source = source;
    request.stored_name = stored_name;
    request.address = load_address_of_text(load_address_text);
    return request;
}

// Each return here carries a member; only make_member_from_file gives an empty optional.
std::optional<ImageBytes> make_member(std::span<const std::uint8_t> source, std::string_view stored_name,
                                      std::string_view load_address_text, const ProgressHook& progress, Outcome& said)
{
    CompressRequest request = member_request(source, stored_name, load_address_text);
    // The name is shown up to its first NUL, while the request keeps the full view. The line stays
    // open until the ratio closes it.
    say(said, "Adding " + std::string(stored_name.substr(0, stored_name.find('\0'))) + " ");
    CompressProgress marks;
    if (progress) {
        // The hook and said are captured by reference, so marks must not be called after this
        // function returns.
        marks = [&progress, &said](CompressEvent event) { progress(said, event); };
    }
    CompressedMember compressed = compress_to_member(request, marks);
    if (compressed.failure.code == CodecError::out_of_memory) {
        // Out of memory ends every program the same way, from its main.
        throw std::bad_alloc();
    }
    unsigned ratio = compression_ratio(compressed.header.packed_size, compressed.header.original_size);
    char figure[32];
    // The ratio is in tenths of a percent: 457 prints as " 45.7%".
    std::snprintf(figure, sizeof figure, " %u.%u%%\n", ratio / 10, ratio % 10);
    say(said, figure);
    leave_work_file(said, member_file_name, compressed.bytes);
    return std::move(compressed.bytes);
}

std::optional<ImageBytes> make_member_from_file(const std::string& source_path, std::string_view stored_name,
                                                std::string_view load_address_text, const ProgressHook& progress,
                                                Outcome& said)
{
    WholeFile source = read_whole_file(source_path, largest_image_size);
    if (source.error != 0 || source.device || source.too_large) {
        // A missing file gets the bare message; a device or an oversized file has another error
        // value and so gets its reason too.
        std::string reason = source.error == ENOENT ? "" : ": " + read_failure_text(source);
        say_on_console(said, "Can't open " + std::string(source_path.c_str()) + reason + "\n");
        return std::nullopt;
    }
    return make_member(source.bytes, stored_name, load_address_text, progress, said);
}
